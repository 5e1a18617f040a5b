// Our client against openssl s_server (TLS 1.3 and 1.2, HelloRetryRequest, a certificate
// request, RSA and ECDSA leaves, and the refusals with their failure texts), and openssl
// s_client and curl against our server (its refusals with theirs). Each row is printed, so a run
// shows the table.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls/identity.h"
#include "tls/tcp.h"
#include "tls/test/cert_fixture.h"

using namespace tls_test;

namespace {

// openssl s_server in the background, on a port it picks.
struct S_Server {
    pid_t pid = -1;
    int port = 0;
    // Blocks until openssl has announced its port, so a nonzero port means the server is already
    // accepting. If openssl exits first, the pipe reaches end of file and port stays 0, which the
    // test asserts against.
    explicit S_Server(const std::string& args) {
        int out[2];
        if (pipe(out) != 0) std::abort();
        pid = fork();
        if (pid == 0) {
            // Both streams go to the pipe, so the ACCEPT line is found whichever one carries it.
            dup2(out[1], 1);
            dup2(out[1], 2);
            ::close(out[0]);
            // The shell's exec keeps the pid, so the destructor's SIGTERM reaches openssl itself
            // and not a shell around it. With -www the server answers a GET with a status page,
            // which the client test reads back.
            std::string cmd = "exec openssl s_server -accept 127.0.0.1:0 -www " + args;
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
            // Reached only when execl fails. _exit skips the stdio buffers copied by fork, which
            // exit would print a second time.
            _exit(127);
        }
        ::close(out[1]);
        // The parent's write end has to be closed by now, or the loop below would never see end of
        // file from an openssl that died.
        std::string line;
        char ch;
        while (read(out[0], &ch, 1) == 1) {
            if (ch != '\n') {
                line += ch;
                continue;
            }
            if (line.rfind("ACCEPT ", 0) == 0) {
                port = std::atoi(line.substr(line.rfind(':') + 1).c_str());
                break;
            }
            line.clear();
        }
        // Its later output goes to a pipe nobody reads; a thread drains it.
        std::thread([fd = out[0]] {
            // The thread is detached and may outlive the object, so it holds its own copy of the
            // descriptor and touches no member.
            char buf[4096];
            // A full pipe would block openssl in a write and stall the connection. The loop ends
            // by itself when the server exits and the last write end closes.
            while (read(fd, buf, sizeof buf) > 0) {}
            ::close(fd);
        }).detach();
    }
    ~S_Server() {
        if (pid > 0) kill(pid, SIGTERM);
        // Reaps the child, so no zombie is left and one row's server is gone before the next row
        // starts its own.
        waitpid(pid, nullptr, 0);
    }
};

// Gives a connected loopback socket that the caller must close, or -1 if the connection fails.
int connect_to(int port) {
    // Close-on-exec keeps the descriptor out of programs started later, which would otherwise hold
    // the connection open after our close.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A peer that goes silent makes a read or write fail after ten seconds rather than hang the
    // whole run.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Client_Row {
    const char* what;
    std::string server_args;
    // Fixture names of the trusted certificates; empty means that no authority is trusted.
    std::vector<std::string> roots;
    const char* name;
    // Pins the fixture "expired" whatever server_args says, so it fits only rows that serve that
    // leaf.
    bool pin;
    tls::Error err;
    // Compared only after a successful handshake; rows that expect a refusal hold 0.
    uint16_t suite;
    const char* text; // a part of the failure text
};

TEST(Interop, ClientAgainstOpensslServer) {
    // The trailing space lets a row append further options directly, as in rsa + "-groups P-256".
    auto serve = [](const char* leaf) {
        return "-cert " + cert_path(leaf) + " -key " + key_path(leaf) + " ";
    };
    std::string rsa = serve("rsa_leaf");
    std::vector<std::string> rsa_root = {"rsa_root"}, root = {"root"};
    const Client_Row rows[] = {
        {"RSA leaf, TLS 1.3", rsa, rsa_root, "localhost", false, tls::Error::None, 0x1301, ""},
        {"TLS_CHACHA20_POLY1305_SHA256", rsa + "-ciphersuites TLS_CHACHA20_POLY1305_SHA256",
         rsa_root, "localhost", false, tls::Error::None, 0x1303, ""},
        {"TLS_AES_256_GCM_SHA384", rsa + "-ciphersuites TLS_AES_256_GCM_SHA384", rsa_root,
         "127.0.0.1", false, tls::Error::None, 0x1302, ""},
        {"-groups P-256 (HelloRetryRequest)", rsa + "-groups P-256", rsa_root, "localhost", false,
         tls::Error::None, 0x1301, ""},
        {"-groups P-384 (HelloRetryRequest)", rsa + "-groups P-384", rsa_root, "localhost", false,
         tls::Error::None, 0x1301, ""},
        {"-verify 1 (certificate requested)", rsa + "-verify 1", rsa_root, "localhost", false,
         tls::Error::None, 0x1301, ""},
        {"TLS 1.2 ECDHE-RSA-AES128-GCM-SHA256", rsa + "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256",
         rsa_root, "localhost", false, tls::Error::None, 0xC02F, ""},
        {"TLS 1.2 ECDHE-RSA-AES256-GCM-SHA384", rsa + "-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384",
         rsa_root, "localhost", false, tls::Error::None, 0xC030, ""},
        {"TLS 1.2 ECDHE-RSA-CHACHA20-POLY1305", rsa + "-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305",
         rsa_root, "localhost", false, tls::Error::None, 0xCCA8, ""},
        {"TLS 1.2 rsa_pkcs1_sha256 key exchange signature",
         rsa + "-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256 -sigalgs RSA+SHA256", rsa_root,
         "localhost", false, tls::Error::None, 0xC02F, ""},
        {"TLS 1.2 -groups P-256", rsa + "-tls1_2 -groups P-256", rsa_root, "localhost", false,
         tls::Error::None, 0xC02F, ""},
        {"P-384 ECDSA leaf, ECDHE-ECDSA-AES256-GCM-SHA384",
         serve("p384_leaf") + "-tls1_2 -cipher ECDHE-ECDSA-AES256-GCM-SHA384", rsa_root,
         "localhost", false, tls::Error::None, 0xC02C, ""},
        {"P-384 ECDSA leaf, ECDHE-ECDSA-CHACHA20-POLY1305",
         serve("p384_leaf") + "-tls1_2 -cipher ECDHE-ECDSA-CHACHA20-POLY1305", rsa_root,
         "localhost", false, tls::Error::None, 0xCCA9, ""},
        {"P-384 ECDSA leaf, TLS 1.3", serve("p384_leaf"), rsa_root, "localhost", false,
         tls::Error::None, 0x1301, ""},
        // The ClientHello does not list x448, so the server refuses at once rather than ask for
        // it with a HelloRetryRequest (that path is the scripted server's in handshake_test).
        {"X448 only", rsa + "-groups X448", rsa_root, "localhost", false,
         tls::Error::Handshake_Failed, 0, "failed: Handshake_Failed; server alert 40"},
        {"TLS 1.2 without ECDHE", rsa + "-tls1_2 -cipher AES128-GCM-SHA256", rsa_root, "localhost",
         false, tls::Error::Handshake_Failed, 0, "failed: Handshake_Failed; server alert 40"},
        {"an IP against a DNS-only leaf", serve("dns_only") + "-cert_chain " + cert_path("inter"),
         root, "127.0.0.1", false, tls::Error::Bad_Certificate, 0,
         "certificate not accepted: No_SAN"},
        {"an expired leaf", serve("expired"), root, "localhost", false, tls::Error::Bad_Certificate,
         0, "certificate not accepted: Expired"},
        {"no CA",
         rsa,
         {},
         "localhost",
         false,
         tls::Error::Bad_Certificate,
         0,
         "certificate not accepted: Unknown_Authority; chain of 1 sent by the server, 0 trusted"},
        {"the expired leaf, pinned",
         serve("expired"),
         {},
         "localhost",
         true,
         tls::Error::None,
         0x1301,
         ""},
    };
    std::printf("| server | result |\n|---|---|\n");
    for (const Client_Row& row : rows) {
        SCOPED_TRACE(row.what);
        S_Server s(row.server_args);
        ASSERT_GT(s.port, 0);
        tls::Tcp tcp{connect_to(s.port)};
        ASSERT_GE(tcp.socket, 0);
        tls::Conn* c = tls::conn_new(tls::tcp_transport(&tcp));
        c->server_name = row.name;
        // Declared at row scope, so the list lives through the handshake and the reads that follow
        // it.
        std::vector<const tls::Cert*> roots;
        for (const std::string& r : row.roots) roots.push_back(cert(r));
        c->roots = roots;
        if (row.pin) {
            // The pin is the SHA-256 of the whole DER certificate. This row has no roots and an
            // expired leaf, so it succeeds only if a matching pin stands in for both the chain and
            // the date check.
            tls::hash_bytes(tls::Hash_Alg::Sha256, cert("expired")->der, c->pin);
            c->pinned = true;
        }
        tls::Error err;
        std::string reason = tls::do_handshake(c, &err);
        // Comparing names as strings compares their text and makes a mismatch readable in the
        // output.
        EXPECT_EQ(tls::error_name(err), std::string(tls::error_name(row.err))) << reason;
        if (err == tls::Error::None) {
            EXPECT_EQ(c->suite.id, row.suite);
            ASSERT_TRUE(tls::write(c, bytes(std::string_view("GET / HTTP/1.0\r\n\r\n"))));
            std::string page;
            uint8_t buf[16384];
            tls::Read_Result r;
            // An HTTP/1.0 answer ends with the connection, so the loop runs until read reports
            // something other than None. The reason for the end is not checked; the start of the
            // page is what proves the exchange.
            while ((r = tls::read(c, buf, sizeof buf)).err == tls::Error::None)
                page.append(reinterpret_cast<char*>(buf), r.count);
            // rfind from position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(page.rfind("HTTP/1.0 200 ok", 0), 0u) << page.substr(0, 200);
            std::printf("| %s | connected: %s, %s |\n", row.what, c->tls12 ? "TLS 1.2" : "TLS 1.3",
                        c->suite.name);
            tls::close(c);
        } else {
            // Only part of the text is compared. In the "no CA" row the chain is 1 because the
            // server is given just -cert, and 0 are trusted because roots is empty.
            EXPECT_NE(reason.find(row.text), std::string::npos) << reason;
            std::printf("| %s | %s |\n", row.what, reason.c_str());
        }
        ::close(tcp.socket);
    }
}

// Our server for openssl s_client and curl: each accepted connection gets the handshake and,
// when it succeeds, one HTTP answer.
struct Our_Server {
    int listener = -1;
    int port = 0;
    std::thread thread;
    // Written by the destructor's thread and read by the server's, hence atomic.
    std::atomic<bool> stop{false};
    std::mutex lock; // over failures, which the server's thread adds to
    std::vector<std::string> failures;
    tls::Server_Identity sid;

    // Returns a copy made under the lock, so the test can look at size and back while the server
    // thread goes on adding.
    std::vector<std::string> failures_now() {
        std::lock_guard<std::mutex> hold(lock);
        return failures;
    }

    // The socket is listening before the thread starts, so clients can connect as soon as the
    // constructor returns; early ones wait in the backlog.
    explicit Our_Server(const tls::Identity& id) {
        sid = {bytes(id.der), id.seed};
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // sin_port stays zero, so the kernel picks a free port and getsockname reads it back.
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        port = ntohs(a.sin_port);
        // Started last, once the members it uses are set. It serves one connection at a time, so
        // failures are recorded in the order the connections were accepted.
        thread = std::thread([this] {
            for (;;) {
                int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                // stop is looked at after accept returns, because the destructor's own connection
                // is what wakes it; that connection is closed without a handshake.
                if (fd < 0 || stop) {
                    if (fd >= 0) ::close(fd);
                    return;
                }
                // Bounds each wait for a silent client, which would otherwise hold up later
                // clients and the join in the destructor.
                timeval tv{10, 0};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                tls::Tcp tcp{fd};
                tls::Conn* c = tls::conn_new(tls::tcp_transport(&tcp));
                // An empty reason means success.
                std::string reason = tls::do_server_handshake(c, sid);
                if (!reason.empty()) {
                    std::lock_guard<std::mutex> hold(lock);
                    failures.push_back(reason);
                } else {
                    std::string request;
                    uint8_t buf[4096];
                    tls::Read_Result r;
                    // The search comes before the read, so no read is made once the blank line has
                    // arrived; the client would be waiting for our answer by then. A client that
                    // leaves without a request, as s_client does here, gets no answer and is not
                    // counted as a failure.
                    while (request.find("\r\n\r\n") == std::string::npos &&
                           (r = tls::read(c, buf, sizeof buf)).err == tls::Error::None)
                        request.append(reinterpret_cast<char*>(buf), r.count);
                    // Content-Length 6 is "hello" and its newline.
                    if (request.find("\r\n\r\n") != std::string::npos)
                        tls::write(c, bytes(std::string_view(
                                          "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: "
                                          "close\r\n\r\nhello\n")));
                    tls::close(c);
                }
                ::close(fd);
            }
        });
    }
    ~Our_Server() {
        // Must be set before the waking connection is made, or the thread could take that
        // connection for a client and then block in the next accept.
        stop = true;
        ::close(connect_to(port)); // wakes the accept
        // The thread uses the listener and the other members, so it has to end before any of them
        // goes away.
        thread.join();
        ::close(listener);
    }
};

TEST(Interop, OpensslClientAndCurlAgainstOurServer) {
    tls::Identity id;
    ASSERT_TRUE(tls::make_test_identity({}, time(nullptr), &id));
    kivo_test::Temp_Dir dir;
    // The server's own certificate is written out as the clients' CA file, so it is the only thing
    // they need to trust.
    std::string pem_path = dir.path + "/c.pem";
    {
        // d2i_X509 advances the pointer it is given, so it gets a separate variable.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(id.der.data());
        X509* x = d2i_X509(nullptr, &p, long(id.der.size()));
        FILE* f = std::fopen(pem_path.c_str(), "w");
        PEM_write_X509(f, x);
        std::fclose(f);
        X509_free(x);
    }
    // Declared after id and so destroyed before it: the server thread has been joined by the time
    // the identity goes.
    Our_Server server(id);
    std::string port = std::to_string(server.port);
    // Input from /dev/null ends at once, so s_client leaves after the handshake instead of waiting
    // for typing. The -brief summary goes to stderr, hence 2>&1.
    auto s_client = [&](const std::string& args) {
        return run("openssl s_client -connect 127.0.0.1:" + port +
                   " -servername localhost -brief -CAfile " + pem_path + " " + args +
                   " </dev/null 2>&1");
    };
    struct Row {
        const char* args;
        // Every string must appear somewhere in the client's output; empty for refusals, which are
        // judged by the server's text.
        std::vector<const char*> want;
        // Part of the reason our server records, or null where the handshake should succeed.
        const char* server_error;
    };
    // The server's certificate is ed25519, as the first row shows, so a client offering only ECDSA
    // signatures is refused. The two spaces in "with  failed" are part of the match.
    const Row rows[] = {
        {"",
         {"Protocol version: TLSv1.3", "Ciphersuite: TLS_AES_128_GCM_SHA256", "ed25519",
          "Verification: OK", "X25519"},
         nullptr},
        {"-groups P-256",
         {"Protocol version: TLSv1.3", "Verification: OK", "ECDH, prime256v1"},
         nullptr},
        // A first share for a group of the client's own: the server asks for one of its two.
        {"-groups P-384:X25519",
         {"Protocol version: TLSv1.3", "Verification: OK", "X25519"},
         nullptr},
        {"-groups P-384:P-256", {"Verification: OK", "ECDH, prime256v1"}, nullptr},
        {"-ciphersuites TLS_CHACHA20_POLY1305_SHA256",
         {"Ciphersuite: TLS_CHACHA20_POLY1305_SHA256"},
         nullptr},
        {"-tls1_2", {}, "TLS handshake with  failed: Version; server alert 0"},
        {"-groups P-384",
         {},
         "failed: Unsupported; server alert 0; ServerHello version 0x0000; "
         "suite 0x1301; offered TLS 1.3 and 1.2"},
        {"-sigalgs ECDSA+SHA256", {}, "failed: Unsupported; server alert 0"},
        // A client that refuses the certificate sends its alert in the clear after the
        // server's flight, when its keys are on: a record that breaks the protocol.
        {"-verify_hostname other.example -verify_return_error",
         {},
         "failed: Protocol; server alert 0; ServerHello version 0x0304"},
    };
    std::printf("| openssl s_client | result |\n|---|---|\n");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        // Counted before the client runs, so this row's failure can be told from those of earlier
        // rows.
        size_t failures = server.failures_now().size();
        std::string out = s_client(row.args);
        for (const char* w : row.want) EXPECT_NE(out.find(w), std::string::npos) << out;
        // The server thread may still be finishing with the connection.
        std::vector<std::string> now = server.failures_now();
        // Waits at most 200 times 10 ms, about two seconds, and only when a failure is expected
        // and has not arrived.
        for (int i = 0; i < 200 && row.server_error && now.size() == failures; ++i) {
            usleep(10000);
            now = server.failures_now();
        }
        if (row.server_error) {
            // Exactly one new failure is allowed. It is an ASSERT because back() below would
            // otherwise show an older row's entry or read an empty vector.
            ASSERT_EQ(now.size(), failures + 1);
            EXPECT_NE(now.back().find(row.server_error), std::string::npos) << now.back();
            std::printf("| %s | ours: %s |\n", row.args, now.back().c_str());
        } else {
            std::string summary;
            for (const char* w : row.want) summary += std::string(w) + "; ";
            // The summary already ends in "; ", so the format has no space before the last bar.
            std::printf("| %s | %s|\n", *row.args ? row.args : "(defaults)", summary.c_str());
        }
    }
    // Both forms are tried, so the test certificate must cover the address as well as the name.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        // -sS hides the progress meter but keeps error messages, so a successful run gives just
        // the body.
        std::string out = run("curl -sS --max-time 10 --cacert " + pem_path + " https://" + host +
                              ":" + port + "/");
        EXPECT_EQ(out, "hello\n") << host;
        std::printf("| curl --cacert c.pem https://%s:%s/ | %s |\n", host, port.c_str(),
                    out == "hello\n" ? "hello" : out.c_str());
    }
}

} // namespace
