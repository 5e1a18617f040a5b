// Scripts' connections end to end: a zerk script serving HTTPS with a test certificate, checked
// with openssl x509, curl and openssl s_client (the refusals reported on zerk's standard error
// while serving goes on); STARTTLS from openssl s_client's side; scripts connecting with pins,
// CA files and KM_CA_FILE to openssl s_server; the messages of wrong options and handles; and
// plain connections' edges (partial lines, the end of the stream, a reset, a half-close).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";
const std::string k_here = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test/tls";

// A zerk script running in the background: its standard output is read line by line, its
// standard error goes to a file.
struct Script {
    FILE* out = nullptr;
    std::string err_path;
    Script(const std::string& script, const std::string& err, const std::string& env = "") {
        err_path = err;
        out = popen((env + " ZERK_BUS=off " + k_zerk + " " + script + " 2>" + err).c_str(), "r");
    }
    std::string line() {
        char buf[4096];
        if (!out || !std::fgets(buf, sizeof buf, out)) return {};
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int finish() {
        int st = pclose(out);
        out = nullptr;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ~Script() {
        if (out) pclose(out);
    }
};

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST(ScriptTls, HttpsServerWithTestCertificate) {
    kivo_test::Temp_Dir dir;
    Script z(k_here + "/https_server.zk", dir.path + "/err");
    std::string port = z.line(), fingerprint = z.line(), pem;
    for (std::string l = z.line(); !l.empty(); l = z.line()) pem += l + "\n";
    ASSERT_FALSE(port.empty());
    std::string c_pem = dir.path + "/c.pem";
    std::ofstream(c_pem) << pem;

    EXPECT_EQ(
        kivo_test::command_output("openssl x509 -in " + c_pem + " -noout -fingerprint -sha256"),
        "sha256 Fingerprint=" + fingerprint + "\n");
    std::string text = kivo_test::command_output("openssl x509 -in " + c_pem + " -noout -text");
    for (const char* part :
         {"Signature Algorithm: ED25519", "Public Key Algorithm: ED25519",
          "DNS:localhost, IP Address:127.0.0.1, IP Address:0:0:0:0:0:0:0:1",
          "X509v3 Extended Key Usage: \n                TLS Web Server Authentication",
          "X509v3 Key Usage: critical\n                Digital Signature",
          "Subject: CN = localhost"})
        EXPECT_TRUE(contains(text, part)) << part << "\n" << text;

    for (const char* host : {"127.0.0.1", "localhost"})
        EXPECT_EQ(kivo_test::command_output("curl -sS --max-time 10 --cacert " + c_pem +
                                            " https://" + host + ":" + port + "/ 2>&1"),
                  "hello\n")
            << host;

    struct Case {
        const char* args;
        bool connects;
        const char* output;     // a part of s_client's output
        const char* zerk_error; // the server's reason on its standard error, for a refusal
    };
    const Case cases[] = {
        {"", true, "Protocol version: TLSv1.3", ""},
        {"", true, "Ciphersuite: TLS_AES_128_GCM_SHA256", ""},
        {"", true, "Signature type: ed25519", ""},
        {"", true, "Verification: OK", ""},
        {"-groups P-256", true, "Protocol version: TLSv1.3", ""},
        {"-tls1_2", false, "",
         "TLS handshake with  failed: Version; server alert 0; ServerHello version 0x0000; "
         "suite 0x0000; offered TLS 1.3 and 1.2"},
        {"-groups P-384", false, "",
         "TLS handshake with  failed: Unsupported; server alert 0; ServerHello version 0x0000; "
         "suite 0x1301; offered TLS 1.3 and 1.2"},
        {"-sigalgs ECDSA+SHA256", false, "",
         "TLS handshake with  failed: Unsupported; server alert 0; ServerHello version 0x0000; "
         "suite 0x0000; offered TLS 1.3 and 1.2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = kivo_test::command_output(
            "printf 'GET / HTTP/1.1\\r\\n\\r\\n' | openssl s_client -brief "
            "-connect 127.0.0.1:" +
            port + " -servername localhost -verify_hostname localhost -CAfile " + c_pem + " " +
            c.args + " 2>&1");
        EXPECT_EQ(contains(out, "CONNECTION ESTABLISHED"), c.connects) << out;
        EXPECT_TRUE(contains(out, c.output)) << out;
        if (*c.zerk_error) {
            // The failure text on a line of its own, then in accept's error with the client's
            // address; each once.
            // The server writes both after the client has gone: wait for the second line.
            const std::string tls_line = "tls: " + std::string(c.zerk_error) + "\n";
            std::string err;
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (;;) {
                err = kivo_test::file_text(dir.path + "/err");
                size_t tls_at = err.find(tls_line), accept_at = err.find("accept: ", tls_at);
                if ((tls_at != std::string::npos && accept_at != std::string::npos &&
                     err.find('\n', accept_at) != std::string::npos) ||
                    std::chrono::steady_clock::now() > give_up)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            size_t at = err.find(tls_line);
            ASSERT_NE(at, std::string::npos) << err;
            EXPECT_EQ(err.find(tls_line, at + 1), std::string::npos) << err;
            size_t next = at + tls_line.size();
            EXPECT_EQ(err.find("accept: the TLS handshake with 127.0.0.1:", next), next) << err;
            EXPECT_EQ(err.find(std::string(" failed: ") + c.zerk_error + "\n", next),
                      err.find('\n', next) - std::strlen(c.zerk_error) - 9)
                << err;
            std::ofstream(dir.path + "/err", std::ios::trunc).flush(); // the next row's alone
        }
    }
    // Still serving after the refusals.
    EXPECT_EQ(kivo_test::command_output("curl -sS --max-time 10 --cacert " + c_pem +
                                        " https://localhost:" + port + "/stop 2>&1"),
              "hello\n");
    EXPECT_EQ(z.finish(), 0) << kivo_test::file_text(dir.path + "/err");
}

// Scripts as clients of a zerk HTTPS server: each case runs `zerk -e` with a program whose first
// line is `let port = ...` and `let pem = ...` (the server's certificate file).
TEST(ScriptTls, ClientsTrustAndOptions) {
    kivo_test::Temp_Dir dir;
    Script z(k_here + "/https_server.zk", dir.path + "/err");
    std::string port = z.line(), fingerprint = z.line(), pem;
    for (std::string l = z.line(); !l.empty(); l = z.line()) pem += l + "\n";
    ASSERT_FALSE(port.empty());
    std::string c_pem = dir.path + "/c.pem", empty = dir.path + "/empty.pem";
    std::ofstream(c_pem) << pem;
    std::ofstream(empty) << "nothing\n";
    std::string other_fp = fingerprint;
    other_fp[0] = other_fp[0] == 'A' ? 'B' : 'A';
    const std::string get =
        "c.write(\"GET / HTTP/1.1\\r\\n\\r\\n\"); print(c.read_line(5)); c.close()";
    struct Case {
        std::string env, code;
        std::string out; // what the program prints, or a part of its standard error
    };
    const Case cases[] = {
        {"", "let c = connect(\"127.0.0.1\", port, 5, {pin: \"" + fingerprint + "\"}); " + get,
         "HTTP/1.1 200 OK"},
        {"", "let c = connect(\"localhost\", port, 5, {ca: pem}); " + get, "HTTP/1.1 200 OK"},
        {"", "let c = connect(\"127.0.0.1\", port, 5, {ca: pem, name: \"localhost\"}); " + get,
         "HTTP/1.1 200 OK"},
        {"KM_CA_FILE=" + c_pem, "let c = connect(\"localhost\", port, 5, true); " + get,
         "HTTP/1.1 200 OK"},
        {"KM_CA_FILE=" + c_pem, "let c = connect(\"localhost\", port, 5, {}); " + get,
         "HTTP/1.1 200 OK"},
        {"", "let c = connect(\"localhost\", port, 5, {tls: 1}); print(c.peer)",
         "localhost:"}, // plain: tls is only on with true
        {"KM_CA_FILE=" + empty, "connect(\"localhost\", port, 5, true)",
         "certificate not accepted: Unknown_Authority; chain of 1 sent by the server, 0 trusted"},
        {"", "connect(\"localhost\", port, 5, {pin: \"" + other_fp + "\"})",
         "failed: TLS handshake with localhost failed: Bad_Certificate;"},
        {"", "connect(\"localhost\", port, 5, {ca: pem, name: \"example.com\"})",
         "certificate not accepted: Hostname_Mismatch"},
        {"", "connect(\"localhost\", port, 5, 7)",
         "connect: the TLS options are a map such as {tls: true, pin: id.fingerprint}, not an "
         "int"},
        {"", "connect(\"localhost\", port, 5, {1: 2})",
         "connect's options are named by texts, not an int"},
        {"", "connect(\"localhost\", port, 5, {pins: \"x\"})",
         "connect takes tls, pin, ca and name, not \"pins\""},
        {"", "connect(\"localhost\", port, 5, {pin: \"" + fingerprint.substr(1) + "\"})",
         "connect: pin is a certificate's SHA-256 as AB:CD:... (tls_test_cert's fingerprint), "
         "not \""},
        {"",
         "connect(\"localhost\", port, 5, {pin: \"" + fingerprint + "\", ca: \"" + empty + "\"})",
         "connect: ca is a PEM file of certificates to trust; " + empty +
             " has none (or can't be read)"},
        {"", "connect(\"localhost\", port, 5, {name: 3})", "connect needs a text here, not an int"},
        {"", "listen(0, \"127.0.0.1\", {tls: 5})",
         "listen's tls needs what tls_test_cert() gave, not an int"},
        {"", "listen(0, \"127.0.0.1\", {tls: {cert: \"c.pem\", key: \"k.pem\"}})",
         "listen's tls needs what tls_test_cert() gave, not a map"},
        {"", "listen(0, \"localhost\")",
         "listen: \"localhost\" is not an address (127.0.0.1, 0.0.0.0, ::1)"},
        // Ports are taken as they are: never modulo 65536.
        {"", "print(listen(70000).port)", "listen's port is 0 to 65535, not 70000"},
        {"", "print(listen(-1).port)", "listen's port is 0 to 65535, not -1"},
        {"", "connect(\"127.0.0.1\", 65536, 0)", "connect's port is 0 to 65535, not 65536"},
        {"", "connect(\"127.0.0.1\", 9223372036854775807, 0)",
         "connect's port is 0 to 65535, not 9223372036854775807"},
        {"", "tls_test_cert(\"x\")", "tls_test_cert needs a list here, not a text"},
        {"", "let id = tls_test_cert([\"a.test\", \"b.test\"]); print(len(id.fingerprint))", "95"},
        {"", "let c = connect(\"localhost\", port, 5, {ca: pem}); c.start_tls(true)",
         "start_tls: the connection is TLS already"},
        {"", "let c = connect(\"localhost\", port, 5, {ca: pem}); c.close(); c.close()",
         "close: this connection is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string program = "let port = " + port + "; let pem = \"" + c_pem + "\"; " + c.code;
        std::string out = kivo_test::command_output(c.env + " ZERK_BUS=off " + k_zerk + " -e '" +
                                                    program + "' 2>&1");
        EXPECT_TRUE(contains(out, c.out)) << out;
    }
    // A refused handshake writes its failure text on standard error as a line of its own, also
    // under try?.
    const Case quiet[] = {
        {"KM_CA_FILE=" + empty, "print(try? connect(\"localhost\", port, 5, true))",
         "tls: TLS handshake with localhost failed: Bad_Certificate; server alert 0; "
         "ServerHello version 0x0304; suite 0x1301; offered TLS 1.3 and 1.2; certificate not "
         "accepted: Unknown_Authority"},
        {"", "print(try? connect(\"localhost\", port, 5, {pin: \"" + other_fp + "\"}))",
         "tls: TLS handshake with localhost failed: Bad_Certificate; server alert 0; "
         "ServerHello version 0x0304; suite 0x1301; offered TLS 1.3 and 1.2\nnil\n"},
        {"", "let c = connect(\"127.0.0.1\", port, 5); print(try? c.start_tls(true))",
         "tls: TLS handshake with localhost failed: "},
    };
    for (const Case& c : quiet) {
        SCOPED_TRACE(c.code);
        std::string program = "let port = " + port + "; " + c.code;
        std::string out = kivo_test::command_output(c.env + " ZERK_BUS=off " + k_zerk + " -e '" +
                                                    program + "' 2>&1");
        EXPECT_EQ(out.find(c.out), 0u) << out;
        EXPECT_TRUE(out.ends_with("nil\n")) << out;
    }
    kivo_test::command_output("curl -sS --max-time 10 --cacert " + c_pem +
                              " https://localhost:" + port + "/stop");
    EXPECT_EQ(z.finish(), 0) << kivo_test::file_text(dir.path + "/err");
}

// A server that ends the connection with an alert (openssl s_server asking for a client
// certificate we don't have): each read stops at once with its connection failure.
TEST(ScriptTls, ReadsReportAnAlert) {
    kivo_test::Temp_Dir dir;
    std::string cert = dir.path + "/c.pem", key = dir.path + "/k.pem";
    kivo_test::command_output(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
        "/CN=localhost -addext subjectAltName=DNS:localhost -keyout " +
        key + " -out " + cert + " 2>/dev/null");
    std::string fp =
        kivo_test::command_output("openssl x509 -in " + cert + " -noout -fingerprint -sha256");
    fp = fp.substr(fp.find('=') + 1);
    fp.pop_back();
    const struct {
        const char* read;
        const char* message;
    } reads[] = {
        {"c.read_all(20)", "read_all: the connection failed\n"},
        {"c.read_line(20)", "read_line: the connection failed\n"},
        {"c.read(10, 20)", "read: the connection failed\n"},
    };
    for (const auto& [read, message] : reads) {
        SCOPED_TRACE(read);
        int port = 20000 + getpid() % 20000;
        std::string server = "openssl s_server -quiet -tls1_3 -Verify 1 -accept " +
                             std::to_string(port) + " -cert " + cert + " -key " + key +
                             " >/dev/null 2>&1 & sleep 1; ";
        std::string program = "let c = connect(\"127.0.0.1\", " + std::to_string(port) +
                              ", 5, {pin: \"" + fp + "\"}); " + read;
        std::string out =
            kivo_test::command_output(server + "timeout 15 env ZERK_BUS=off " + k_zerk + " -e '" +
                                      program + "' 2>&1; kill $! 2>/dev/null");
        EXPECT_TRUE(contains(out, message)) << out;
    }
}

TEST(ScriptTls, StartTlsAsTheServer) {
    kivo_test::Temp_Dir dir;
    Script z(k_here + "/smtp_starttls.zk", dir.path + "/err");
    std::string port = z.line();
    ASSERT_FALSE(port.empty());
    std::string out = kivo_test::command_output(
        "(sleep 1; echo 'hello through TLS'; sleep 1) | openssl s_client -quiet "
        "-starttls smtp -connect 127.0.0.1:" +
        port + " 2>&1");
    EXPECT_EQ(z.line(), "STARTTLS");
    EXPECT_EQ(z.line(), "start_tls: the connection is TLS already");
    EXPECT_EQ(z.line(), "over TLS: hello through TLS");
    EXPECT_EQ(z.finish(), 0) << kivo_test::file_text(dir.path + "/err");
}

// Server set-ups refused before any TLS byte is read: a listener given a hand-built identity
// past the registry takes each connection and closes it with "no such identity"; start_tls as
// the server while the client's first bytes sit unread refuses with their count and leaves the
// connection plain, those bytes still there for the next read.
TEST(ScriptTls, ServerSetUpsRefusedBeforeTheHandshake) {
    const std::string program = R"(let s = listen(0, "127.0.0.1", {tls: {"$tls_id": 999}})
let c = connect("127.0.0.1", s.port)
try { s.accept(5) } catch e { print(e.msg) }
print(c.read_line(5))
let t = listen(0)
let d = connect("127.0.0.1", t.port)
let a = t.accept(5)
d.write("STARTTLS\r\nearly")
print(a.read_line(5))
try { a.start_tls(tls_test_cert()) } catch e { print(e.msg) }
d.write("more\n")
print(a.read_line(5)))";
    std::istringstream out(
        kivo_test::command_output("ZERK_BUS=off " + k_zerk + " -e '" + program + "' 2>&1"));
    std::string line;
    std::getline(out, line);
    EXPECT_TRUE(line.starts_with("accept: the TLS handshake with 127.0.0.1:") &&
                line.ends_with(" failed: no such identity"))
        << line;
    const char* rest[] = {
        "nil", // the client's connection was closed
        "STARTTLS",
        "start_tls: 5 bytes came before the handshake (a client that sends before the server's "
        "go-ahead)",
        "earlymore",
    };
    for (const char* want : rest) {
        std::getline(out, line);
        EXPECT_EQ(line, want);
    }
    EXPECT_FALSE(std::getline(out, line)) << line;
}

// The certificates an operator makes with openssl: a root, a localhost certificate marked as a
// CA under it, and a self-signed one of nobody's.
void make_chain(const std::string& d) {
    std::string script =
        "cd " + d +
        " && export OPENSSL_CONF=/dev/null"
        " && ca=\"-addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign\""
        " && names=\"-addext subjectAltName=DNS:localhost,IP:127.0.0.1\""
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30"
        "    -subj /CN=root $ca -keyout root.key -out root.pem"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 30"
        "    -subj /CN=localhost -addext basicConstraints=critical,CA:true $names"
        "    -CA root.pem -CAkey root.key -keyout caleaf.key -out caleaf.pem"
        " && openssl req -x509 -newkey ed25519 -nodes -days 30 -subj /CN=other"
        "    -keyout other.key -out other.pem";
    ASSERT_EQ(std::system(("(" + script + ") 2>/dev/null").c_str()), 0);
}

// As a client, a server certificate (made with openssl) marked as a CA accepted through
// connect's ca option like any other, or refused as an unknown authority.
TEST(ScriptTls, CaMarkedLeaves) {
    kivo_test::Temp_Dir dir;
    make_chain(dir.path);
    const std::string& d = dir.path;
    // openssl's server with the certificate marked as a CA.
    FILE* server = popen(("exec openssl s_server -accept 127.0.0.1:0 -www -cert " + d +
                          "/caleaf.pem -key " + d + "/caleaf.key 2>&1")
                             .c_str(),
                         "r");
    char line[256];
    std::string ossl_port;
    while (ossl_port.empty() && std::fgets(line, sizeof line, server))
        if (std::string l = line; l.rfind("ACCEPT ", 0) == 0)
            ossl_port = std::to_string(std::atoi(l.substr(l.rfind(':') + 1).c_str()));
    ASSERT_FALSE(ossl_port.empty());
    const std::string get = "c.write(\"GET / HTTP/1.0\\r\\n\\r\\n\"); print(c.read_line(5))";
    for (const char* ca : {"root", "other"}) {
        SCOPED_TRACE(ca);
        std::string out = kivo_test::command_output(
            "ZERK_BUS=off " + k_zerk + " -e 'let c = connect(\"localhost\", " + ossl_port +
            ", 5, {ca: \"" + d + "/" + ca + ".pem\"}); " + get + "' 2>&1");
        if (std::string(ca) == "root") EXPECT_EQ(out, "HTTP/1.0 200 ok\n");
        else EXPECT_TRUE(contains(out, "certificate not accepted: Unknown_Authority;")) << out;
    }
    std::string pid = kivo_test::command_output(
        "pgrep -f '^openssl s_server -accept 127.0.0.1:0 -www -cert " + d + "/caleaf.pem'");
    kivo_test::command_output("kill " + pid);
    pclose(server);
}

// A client of the script's listener: sends the bytes, then half-closes, closes or resets, and
// gives what the script sent until it closed.
enum class Ending { Half_Close, Close, Reset };
std::string client(int port, const std::string& bytes, Ending how) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "(no connection)";
    (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    if (how == Ending::Half_Close) {
        shutdown(fd, SHUT_WR);
        char buf[256];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    } else if (how == Ending::Reset) {
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(fd);
    return got;
}

// read_line, read, ready, write and close at the edges of a plain connection, with a client
// that half-closes (its lines still come, and it still gets what the script writes), one that
// closes after part of what the script asks for, and one that resets; and a write to a peer
// that takes nothing waits, with no time limit of its own, until that peer resets.
TEST(Sockets, EdgesOfPlainConnections) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/edges.zk") << R"(let s = listen(0)
print(s.port)
let c = s.accept(10)
print(c.read_line(), c.read_line(), c.read(0) == "", c.read(3))
c.write("half\n")
print(c.read_line(), c.read_line(), c.ready())
try { c.read(5, 1) } catch e { print(e.msg) }
c.close()
try { c.close() } catch e { print(e.msg) }
try { c.read_line() } catch e { print(e.msg) }
let d = s.accept(10)
try { d.read(5) } catch e { print(e.msg) }
print(d.read(3))
let r = s.accept(10)
print(r.read_line(5))
try { r.write("x") } catch e { print(e.msg) }
let q = listen(0)
let free = q.port
q.close()
try { connect("127.0.0.1", free, 0) } catch e { print(e.msg) }
try { listen(0, "localhost") } catch e { print(e.msg) }
print(s.accept(0))
let six = listen(0, "::1")
let to_six = connect("::1", six.port)
print(to_six.peer == "::1:{six.port}", six.accept(1).peer.starts_with("[::1]:"))
let stuck = connect("127.0.0.1", int(env("PEER_PORT")))
let mb = repeat("x", 1 << 20)
try { for i in 0..256 { stuck.write(mb) } } catch e { print(e.msg) }
)";
    // The peer that takes nothing: the test's own listener. (serve_http's send limit, set low,
    // does not bound a script's own write.)
    int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(peer, 1), 0);
    ASSERT_EQ(getsockname(peer, reinterpret_cast<sockaddr*>(&a), &alen), 0);
    Script z(dir.path + "/edges.zk", dir.path + "/err",
             "ZERK_SEND_SECONDS=1 PEER_PORT=" + std::to_string(ntohs(a.sin_port)));
    int port = std::atoi(z.line().c_str());
    ASSERT_GT(port, 0);
    EXPECT_EQ(client(port, "a\r\nb\npartial", Ending::Half_Close), "half\n");
    EXPECT_EQ(z.line(), "a b true par");
    EXPECT_EQ(z.line(), "tial nil true"); // the last line comes whole at the end, then nil
    EXPECT_EQ(z.line(), "read: the connection ended after 0 of 5 bytes");
    EXPECT_EQ(z.line(), "close: this connection is closed");
    EXPECT_EQ(z.line(), "read_line: this connection is closed");
    client(port, "xyz", Ending::Close);
    EXPECT_EQ(z.line(), "read: the connection ended after 3 of 5 bytes");
    EXPECT_EQ(z.line(), "xyz"); // what came before the end stays for the next read
    client(port, "", Ending::Reset);
    EXPECT_EQ(z.line(), "nil");
    EXPECT_EQ(z.line(), "write: the connection failed");
    std::string refused = z.line();
    EXPECT_TRUE(contains(refused, "connect: nothing answered at 127.0.0.1 port ") &&
                contains(refused, " in 0s (Refused)"))
        << refused;
    EXPECT_EQ(z.line(), "listen: \"localhost\" is not an address (127.0.0.1, 0.0.0.0, ::1)");
    EXPECT_EQ(z.line(), "nil"); // nobody waiting: one try
    EXPECT_EQ(z.line(), "true true");
    // Once the writes have begun (a byte came), the peer resets.
    int taken = accept4(peer, nullptr, nullptr, SOCK_CLOEXEC);
    char byte;
    EXPECT_EQ(recv(taken, &byte, 1, 0), 1);
    linger l{1, 0};
    setsockopt(taken, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(taken);
    close(peer);
    EXPECT_EQ(z.line(), "write: the connection failed");
    EXPECT_EQ(z.finish(), 0);
    EXPECT_EQ(kivo_test::file_text(dir.path + "/err"), "");
}

// A time-out longer than the socket's clock can hold waits as long as it holds: after a short
// wait (ready's millisecond), a line that comes later is still read.
TEST(Sockets, TimeOutsPastTheSocketsClock) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/long.zk") << R"(let s = listen(0)
print(s.port)
let c = s.accept(10)
print(c.ready())
print(c.read_line(1e300))
)";
    Script z(dir.path + "/long.zk", dir.path + "/err");
    int port = std::atoi(z.line().c_str());
    ASSERT_GT(port, 0);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(z.line(), "false");
    // Later than ready's millisecond, which a time-out the socket refused would have left set.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(send(fd, "late\n", 5, MSG_NOSIGNAL), 5);
    EXPECT_EQ(z.line(), "late");
    close(fd);
    EXPECT_EQ(z.finish(), 0);
    EXPECT_EQ(kivo_test::file_text(dir.path + "/err"), "");
}

// A script out of descriptors, with a client waiting: accept fails as the listener's failure,
// not as nothing having come.
TEST(Sockets, AcceptWithoutDescriptors) {
    const std::string program = R"(let l = listen()
print(l.port)
var fs = []
for i in 0..100 {
  let f = try? open_file("/dev/null", "r")
  if f == nil { break }
  fs.push(f)
}
fs.pop().close()
let c = connect("127.0.0.1", l.port)
try { print(l.accept(5)) } catch e { print(e.msg) }
for f in fs { f.close() })";
    std::string out = kivo_test::command_output("ulimit -n 40; ZERK_BUS=off " + k_zerk + " -e '" +
                                                program + "' 2>&1");
    std::string port = out.substr(0, out.find('\n'));
    EXPECT_EQ(out, port + "\naccept: the listener on port " + port + " failed\n");
}

} // namespace
