// The root store: PEM text as people and tools write it, damaged blocks, the order of the list,
// files and pipes read whole, the search of bundle files with the compiled-in bundle as the last
// resort, and the system load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "tls/roots.h"
#include "tls/test/cert_fixture.h"

using namespace tls_test;

namespace {

// A store that gives its memory back when the test ends (stores of the program live for good).
struct Store : tls::Roots {
    ~Store() {
        for (tls::Cert* c : certs) tls::cert_release(c, base::heap_allocator());
        base::array_free(certs);
        base::array_free(list);
    }
};

std::string pem(const std::string& name) { return read_file(cert_path(name)); }

std::string with_crlf(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch == '\n') out += '\r';
        out += ch;
    }
    return out;
}

// The Base64 body of a PEM block on one line.
std::string one_line(const std::string& p) {
    size_t body = p.find('\n') + 1, end = p.find("-----END");
    std::string mid = p.substr(body, end - body);
    std::erase(mid, '\n');
    return p.substr(0, body) + mid + "\n" + p.substr(end);
}

TEST(Roots, PemTexts) {
    base::Allocator heap = base::heap_allocator();
    std::string a = pem("root"), b = pem("inter"), c = pem("leaf");
    std::string damaged = b;
    damaged[damaged.find("-----\n") + 20] = '*';
    std::string not_a_cert = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* what;
        std::string text;
        int64_t added;
    };
    const Case cases[] = {
        {"three blocks", a + b + c, 3},
        {"Windows line ends", with_crlf(a + b), 2},
        {"names and comments between", "## a bundle\n\nRoot\n====\n" + a + "\nNext one\n" + b, 2},
        {"Base64 on one long line", one_line(a) + one_line(c), 2},
        {"a damaged block is skipped", a + damaged + c, 2},
        {"a block that is no certificate", not_a_cert + a, 1},
        {"BEGIN without END ends the reading", a + "-----BEGIN CERTIFICATE-----\nMIIB\n" + c, 1},
        {"nothing", "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Store r;
        EXPECT_EQ(tls::roots_add_pem(&r, k.text, heap), k.added);
        EXPECT_EQ(r.certs.len, k.added);
    }
}

TEST(Roots, ListAndFiles) {
    base::Allocator heap = base::heap_allocator();
    Store other;
    ASSERT_EQ(tls::roots_add_pem(&other, pem("other_root"), heap), 1);
    Store r;
    ASSERT_EQ(tls::roots_add_pem_file(&r, cert_path("root").c_str(), heap), 1);
    EXPECT_TRUE(tls::roots_add_der(&r, cert("inter")->der, heap));
    EXPECT_FALSE(tls::roots_add_der(&r, bytes(Buf({1, 2, 3})), heap));
    r.extra = tls::roots_list(&other);
    std::span<const tls::Cert* const> list = tls::roots_list(&r);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(tls::cert_subject(list[0]), "CN=root");
    EXPECT_EQ(tls::cert_subject(list[1]), "CN=inter");
    EXPECT_EQ(list[2], other.certs[0]);
    EXPECT_EQ(tls::roots_list(&r).size(), 3u); // rebuilt, not grown
    EXPECT_EQ(tls::roots_add_pem_file(&r, "/nonexistent/bundle.pem", heap), 0);
    EXPECT_EQ(tls::roots_add_pem_file(&r, cert_dir().c_str(), heap), 0); // a folder
    // A pipe is read to its end like a file: two certificates written in pieces.
    kivo_test::Temp_Dir dir;
    std::string fifo = dir.path + "/ca";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        std::string both = pem("root") + pem("leaf");
        int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (size_t at = 0; fd >= 0 && at < both.size(); at += 100)
            if (write(fd, both.data() + at, std::min<size_t>(100, both.size() - at)) < 0) break;
        if (fd >= 0) close(fd);
    });
    Store piped;
    EXPECT_EQ(tls::roots_add_pem_file(&piped, fifo.c_str(), heap), 2);
    writer.join();
}

TEST(Roots, BundleSearch) {
    base::Allocator heap = base::heap_allocator();
    kivo_test::Temp_Dir dir;
    std::string empty = dir.path + "/empty.pem", junk = dir.path + "/junk.pem";
    std::fclose(std::fopen(empty.c_str(), "w"));
    FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("no certificates here\n", f);
    std::fclose(f);
    std::string two = cert_path("root");
    const char* found[] = {"/nonexistent/a.pem", empty.c_str(), junk.c_str(), two.c_str()};
    Store r;
    EXPECT_EQ(tls::roots_fill(&r, found, heap), 1);
    EXPECT_EQ(tls::cert_subject(r.certs[0]), "CN=root");

    // With no bundle on the machine the compiled-in roots take their place.
    const char* none[] = {"/nonexistent/a.pem", empty.c_str()};
    Store builtin;
    int64_t n = tls::roots_fill(&builtin, none, heap);
    size_t blocks = 0;
    for (size_t at = 0; (at = std::string_view(tls::k_roots_bundle).find("-----BEGIN", at)) !=
                        std::string_view::npos;
         ++at)
        ++blocks;
    EXPECT_GT(n, 100);
    EXPECT_EQ(size_t(n), blocks) << "every compiled-in root parses";
    EXPECT_EQ(std::strlen(tls::k_roots_bundle), tls::k_roots_bundle_len);
}

TEST(Roots, SystemLoad) {
    tls::roots_load();
    tls::roots_load(); // once
    std::span<const tls::Cert* const> roots = tls::system_roots();
    EXPECT_GT(roots.size(), 50u); // this machine's bundle, or the compiled-in one
    EXPECT_EQ(tls::system_roots().data(), roots.data());
}

} // namespace
