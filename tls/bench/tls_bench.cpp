// Handshakes per second and bulk throughput of our client and our server, each printed beside
// openssl's own in the same run: our client and openssl s_time against one openssl s_server;
// openssl s_time against our server and against that s_server. Bulk is a 4 MB file fetched
// over one connection after another, with AES-128-GCM and with ChaCha20-Poly1305. The client
// bulk runs alternate ours, s_time, s_time, ours, so a change of the shared machine's load between
// runs weighs on both sides alike; the client's processor time per MB is printed too (our
// client's thread; the s_time process), which the load moves far less than the rates.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "tls/identity.h"
#include "tls/tcp.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int k_seconds = 3;
constexpr size_t k_file_size = 4 << 20;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

int listen_on(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("listen");
        std::exit(1);
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// With TCP_NODELAY, as the scripts' connections have it: a flight written as several records
// does not wait for the peer's delayed acknowledgement.
int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A free port for openssl s_server: bound once, then released.
int free_port() {
    int port = 0;
    ::close(listen_on(&port));
    return port;
}

struct Server_Process {
    pid_t pid = -1;
    Server_Process(const std::string& dir, int port, const std::string& suite) {
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(127);
            std::string accept = "127.0.0.1:" + std::to_string(port);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-WWW",
                   "-cert", "c.pem", "-key", "k.pem", "-ciphersuites", suite.c_str(),
                   (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100; ++i) { // until it listens
            int fd = connect_to(port);
            if (fd >= 0) {
                ::close(fd);
                return;
            }
            usleep(20000);
        }
    }
    ~Server_Process() {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

double thread_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of the children waited for so far, user and system.
double children_cpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Connections, bytes, wall-clock seconds and the client's processor seconds of one or more runs.
struct Rate {
    double conns = 0, bytes = 0, seconds = 0, cpu = 0;
    double per_second() const { return conns / seconds; }
    double mb_per_second() const { return bytes / seconds / 1e6; }
    double cpu_ms_per_mb() const { return cpu * 1e3 / (bytes / 1e6); }
    Rate& operator+=(const Rate& r) {
        conns += r.conns, bytes += r.bytes, seconds += r.seconds, cpu += r.cpu;
        return *this;
    }
};

// openssl s_time for k_seconds, timed by the wall clock; its processor time is that of the
// children reaped by pclose (the shell and s_time).
Rate s_time(int port, const std::string& suite, bool fetch) {
    std::string cmd = "openssl s_time -connect 127.0.0.1:" + std::to_string(port) + " -new -time " +
                      std::to_string(k_seconds) + " -ciphersuites " + suite +
                      (fetch ? " -www /big.bin" : "") + " 2>/dev/null";
    double cpu0 = children_cpu();
    Clock::time_point t0 = Clock::now();
    FILE* p = popen(cmd.c_str(), "r");
    char line[4096];
    long conns = 0, per_conn = 0;
    while (p && std::fgets(line, sizeof line, p))
        if (std::strstr(line, "real seconds"))
            std::sscanf(line, "%ld connections in %*d real seconds, %ld", &conns, &per_conn);
    if (p) pclose(p);
    double t = since(t0);
    return {double(conns), double(conns) * double(per_conn), t, children_cpu() - cpu0};
}

// Our client against a server: new connections, each a pinned handshake and, when fetching,
// the file read to its end.
Rate our_client(int port, const uint8_t* pin, bool fetch) {
    long conns = 0;
    double bytes = 0;
    static uint8_t buf[16384];
    double cpu0 = thread_cpu();
    Clock::time_point t0 = Clock::now();
    while (since(t0) < k_seconds) {
        int fd = connect_to(port);
        tls::Tcp tcp{fd};
        tls::Conn* c = tls::conn_new(tls::tcp_transport(&tcp));
        c->server_name = "localhost";
        std::memcpy(c->pin, pin, 32);
        c->pinned = true;
        if (std::string why = tls::do_handshake(c); !why.empty()) {
            std::fprintf(stderr, "tls: %s\n", why.c_str());
            std::exit(1);
        }
        if (fetch) {
            static const char get[] = "GET /big.bin HTTP/1.0\r\n\r\n";
            tls::write(c, tls::Bytes(reinterpret_cast<const uint8_t*>(get), sizeof get - 1));
            for (;;) {
                tls::Read_Result r = tls::read(c, buf, sizeof buf);
                if (r.err != tls::Error::None) break;
                bytes += double(r.count);
            }
        }
        tls::close(c);
        ::close(fd);
        ++conns;
    }
    double t = since(t0);
    return {double(conns), bytes, t, thread_cpu() - cpu0};
}

// Our server: each connection gets the handshake; a request gets the file.
struct Our_Server {
    int fd, port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
    Our_Server(const tls::Identity& id, const std::string& file) {
        fd = listen_on(&port);
        thread = std::thread([this, &id, &file] {
            tls::Server_Identity sid{
                tls::Bytes(reinterpret_cast<const uint8_t*>(id.der.data()), id.der.size()),
                id.seed};
            static uint8_t buf[16384];
            for (;;) {
                int s = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
                int one = 1;
                setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (stop) {
                    if (s >= 0) ::close(s);
                    return;
                }
                if (s < 0) continue;
                tls::Tcp tcp{s};
                tls::Conn* c = tls::conn_new(tls::tcp_transport(&tcp));
                if (tls::do_server_handshake(c, sid).empty()) {
                    tls::Read_Result r = tls::read(c, buf, sizeof buf);
                    if (r.err == tls::Error::None && r.count > 4 &&
                        std::memcmp(buf, "GET ", 4) == 0) {
                        static const char head[] = "HTTP/1.0 200 ok\r\n\r\n";
                        tls::write(
                            c, tls::Bytes(reinterpret_cast<const uint8_t*>(head), sizeof head - 1));
                        tls::write(c, tls::Bytes(reinterpret_cast<const uint8_t*>(file.data()),
                                                 file.size()));
                    }
                    tls::close(c);
                }
                ::close(s);
            }
        });
    }
    ~Our_Server() {
        stop = true;
        ::close(connect_to(port));
        thread.join();
        ::close(fd);
    }
};

bool write_identity(const tls::Identity& id, const std::string& dir) {
    const auto* der = reinterpret_cast<const uint8_t*>(id.der.data());
    X509* x = d2i_X509(nullptr, &der, long(id.der.size()));
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, id.seed, 32);
    FILE* c = std::fopen((dir + "/c.pem").c_str(), "w");
    FILE* kf = std::fopen((dir + "/k.pem").c_str(), "w");
    bool ok = x && k && c && kf && PEM_write_X509(c, x) &&
              PEM_write_PrivateKey(kf, k, nullptr, nullptr, 0, nullptr, nullptr);
    if (c) std::fclose(c);
    if (kf) std::fclose(kf);
    X509_free(x);
    EVP_PKEY_free(k);
    return ok;
}

} // namespace

int main() {
    signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/tls-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    tls::Identity id;
    std::string file(k_file_size, '\0');
    for (size_t i = 0; i < file.size(); ++i) file[i] = char(i * 2654435761u >> 24);
    FILE* f = std::fopen((std::string(dir) + "/big.bin").c_str(), "w");
    if (!tls::make_test_identity({}, time(nullptr), &id) || !write_identity(id, dir) || !f ||
        std::fwrite(file.data(), 1, file.size(), f) != file.size())
        return 1;
    std::fclose(f);

    std::printf("%-58s %12s %12s\n", "TLS 1.3, Ed25519 certificate, X25519, loopback", "ours",
                "openssl");
    for (const char* suite : {"TLS_AES_128_GCM_SHA256", "TLS_CHACHA20_POLY1305_SHA256"}) {
        int port = free_port();
        Server_Process ref(dir, port, suite);
        Our_Server ours(id, file);
        Rate client = our_client(port, id.fingerprint, false);
        Rate client_ref = s_time(port, suite, false);
        Rate server = s_time(ours.port, suite, false);
        Rate bulk = our_client(port, id.fingerprint, true);
        Rate bulk_ref = s_time(port, suite, true);
        bulk_ref += s_time(port, suite, true);
        bulk += our_client(port, id.fingerprint, true);
        Rate server_bulk = s_time(ours.port, suite, true);
        std::printf("%s\n", suite);
        std::printf("  %-56s %12.0f %12.0f\n", "client handshakes/s (against s_server)",
                    client.per_second(), client_ref.per_second());
        std::printf("  %-56s %12.0f %12.0f\n", "server handshakes/s (s_time as client)",
                    server.per_second(), client_ref.per_second());
        std::printf("  %-56s %12.1f %12.1f\n", "client bulk MB/s (4 MB files from s_server)",
                    bulk.mb_per_second(), bulk_ref.mb_per_second());
        std::printf("  %-56s %12.2f %12.2f\n", "client bulk processor ms per MB (lower is better)",
                    bulk.cpu_ms_per_mb(), bulk_ref.cpu_ms_per_mb());
        std::printf("  %-56s %12.1f %12.1f\n", "server bulk MB/s (4 MB files to s_time)",
                    server_bulk.mb_per_second(), bulk_ref.mb_per_second());
        std::fflush(stdout);
    }
    std::system((std::string("rm -rf ") + dir).c_str());
    return 0;
}
