// The set-up around the handshakes: pin texts, fingerprints and PEM text checked by openssl,
// CA files loaded once, the default trust with KM_CA_FILE (in child processes, since it is
// chosen once per process), the identity registry, and client and server set-up over a socket
// pair with the handshake time-outs cleared afterwards.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <thread>

#include "test/support/scratch.h"
#include "tls/setup.h"
#include "tls/test/cert_fixture.h"

using namespace tls_test;

namespace {

TEST(Setup, PinTexts) {
    const std::string hex64 = "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff";
    std::string colons;
    for (size_t i = 0; i < 64; i += 2) colons += (i ? ":" : "") + hex64.substr(i, 2);
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {hex64, true},
        {colons, true},
        {"::" + colons + ":", true}, // every colon goes, wherever it stands
        {hex64.substr(1), false},    // 63 digits
        {hex64 + "0", false},        // 65
        {"0x" + hex64.substr(2), false},
        {hex64.substr(0, 62) + "g0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint8_t pin[32] = {};
        EXPECT_EQ(tls::pin_bytes(c.text, pin), c.ok);
        if (c.ok) { EXPECT_EQ(to_hex(tls::Bytes(pin, 32)), to_hex(bytes(hex(hex64)))); }
    }
}

TEST(Setup, FingerprintAndPemAsOpensslReadsThem) {
    tls::Identity id;
    ASSERT_TRUE(tls::make_test_identity({}, time(nullptr), &id));
    kivo_test::Temp_Dir dir;
    std::string path = dir.path + "/c.pem";
    std::string pem = tls::pem_text(id.der);
    std::ofstream(path) << pem;
    std::string fp = tls::fingerprint_text(id.fingerprint);
    EXPECT_EQ(fp.size(), 95u);
    EXPECT_EQ(run("openssl x509 -in " + path + " -noout -fingerprint -sha256"),
              "sha256 Fingerprint=" + fp + "\n");
    // Lines of 64 characters, the last one shorter, each ended by a line feed.
    size_t first_end = pem.find('\n', 28);
    EXPECT_EQ(first_end - 28, 64u);
    EXPECT_EQ(pem.substr(pem.size() - 26), "-----END CERTIFICATE-----\n");
}

TEST(Setup, CaFilesAndIdentities) {
    kivo_test::Temp_Dir dir;
    std::string two = dir.path + "/two.pem", none = dir.path + "/none.pem";
    std::ofstream(two) << read_file(cert_path("root")) << read_file(cert_path("other_root"));
    std::ofstream(none) << "no certificates here\n";
    EXPECT_EQ(tls::ca_load(two).size(), 2u);
    EXPECT_EQ(tls::ca_load(none).size(), 0u);
    EXPECT_EQ(tls::ca_load(dir.path + "/missing.pem").size(), 0u);
    // Read once: the file's later contents are not seen.
    std::ofstream(none) << read_file(cert_path("root"));
    EXPECT_EQ(tls::ca_load(none).size(), 0u);
    std::remove(two.c_str());
    EXPECT_EQ(tls::ca_load(two).size(), 2u);

    tls::Identity id;
    ASSERT_TRUE(tls::make_test_identity({}, time(nullptr), &id));
    int64_t at = tls::identity_add(id);
    ASSERT_NE(tls::identity_at(at), nullptr);
    EXPECT_EQ(tls::identity_at(at)->der, id.der);
    EXPECT_EQ(tls::identity_at(at + 1), nullptr);
    EXPECT_EQ(tls::identity_at(-1), nullptr);
}

// The default trust in a child process with KM_CA_FILE as given; the child's exit code is the
// number of roots (capped at 200) or 255 when the choice changed with a later KM_CA_FILE.
int default_roots_in_child(const char* km_ca_file) {
    pid_t pid = fork();
    if (pid == 0) {
        if (km_ca_file) setenv("KM_CA_FILE", km_ca_file, 1);
        else unsetenv("KM_CA_FILE");
        size_t n = tls::default_roots().size();
        setenv("KM_CA_FILE", "/nonexistent", 1);
        if (tls::default_roots().size() != n) _exit(255);
        _exit(int(n > 200 ? 200 : n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Setup, DefaultTrust) {
    kivo_test::Temp_Dir dir;
    std::string empty = dir.path + "/empty.pem";
    std::ofstream(empty) << "";
    EXPECT_EQ(default_roots_in_child(cert_path("root").c_str()), 1);
    EXPECT_EQ(default_roots_in_child(empty.c_str()), 0); // not the system roots in its place
    EXPECT_GT(default_roots_in_child(""), 50);           // empty means unset: the system roots
    EXPECT_GT(default_roots_in_child(nullptr), 50);
}

int rcvtimeo(int fd) {
    timeval tv{};
    socklen_t len = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
    return int(tv.tv_sec);
}

TEST(Setup, ClientAndServerOverASocketPair) {
    tls::Identity id;
    ASSERT_TRUE(tls::make_test_identity({}, time(nullptr), &id));
    int64_t index = tls::identity_add(id);
    struct Case {
        const char* what;
        int64_t identity;
        bool pin; // else the identity's certificate as the only root
        std::string name;
        const char* client_error; // empty: success
        const char* server_error;
    };
    const Case cases[] = {
        {"pinned", index, true, "", "", ""},
        {"by roots, default name", index, false, "", "", ""},
        // The client sends no alert: the server sees the connection end.
        {"by roots, a wrong name", index, false, "example.com", "Hostname_Mismatch",
         "TLS handshake with  failed: Io; server alert 0"},
        {"no such identity", index + 1000, true, "", "Io", "no such identity"},
    };
    tls::Cert* own = tls::cert_parse(bytes(id.der), base::heap_allocator());
    const tls::Cert* own_list[1] = {own};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0);
        tls::Tcp server_tcp, client_tcp;
        tls::Conn *server = nullptr, *client = nullptr;
        std::string server_reason;
        std::thread t([&] {
            server_reason = tls::serve_conn(fd[1], &server_tcp, c.identity, &server);
            if (!server) ::close(fd[1]), fd[1] = -1; // the client then sees the end at once
        });
        tls::Client_Options opts;
        opts.name = c.name;
        if (c.pin) opts.pin = id.fingerprint;
        else opts.roots = std::span<const tls::Cert* const>(own_list, 1);
        std::string client_reason =
            tls::client_conn(fd[0], &client_tcp, "localhost", opts, &client);
        if (!client) ::close(fd[0]), fd[0] = -1; // so a waiting server sees the end
        t.join();
        EXPECT_NE(client_reason.find(c.client_error), std::string::npos) << client_reason;
        EXPECT_NE(server_reason.find(c.server_error), std::string::npos) << server_reason;
        EXPECT_EQ(client_reason.empty(), client != nullptr);
        if (client) {
            EXPECT_EQ(rcvtimeo(fd[0]), 0);
            EXPECT_EQ(client->server_name, c.name.empty() ? "localhost" : c.name);
            ASSERT_TRUE(tls::write(client, bytes(std::string("ping"))));
            uint8_t buf[16];
            tls::Read_Result r = tls::read(server, buf, sizeof buf);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "ping");
            EXPECT_EQ(rcvtimeo(fd[1]), 0);
            tls::close(client);
            tls::close(server);
        }
        for (int f : fd)
            if (f >= 0) ::close(f);
    }
    tls::cert_release(own, base::heap_allocator());
}

} // namespace
