// Requests per second and 99th-percentile latency of a zerk serve_http hello-world with 1, 8
// and 64 connections (wrk), beside nginx serving a static file and python3's http.server in the
// same run; 1 KB and 64 KB files with keep-alive, one worker each beside nginx with one worker
// process; TLS handshakes per second (openssl s_time) of a zerk TLS listener beside nginx with
// the same kind of certificate (Ed25519), one worker each; and, with --memory, the resident
// memory of a zerk server after the first 10,000 requests and after the last of 2,000,000 (ab
// with keep-alive) for "hi" and a 64 KB file, and over 20,000 requests with 1 MB bodies. Needs
// wrk, nginx and ab (scripts/deps bench).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int k_seconds = 3;

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// A server process, started by a shell command line that ends by exec'ing the server, so it is
// ended by its own id when done.
struct Server {
    pid_t pid = -1;
    Server(const std::string& cmd, int port) {
        std::string line = cmd + " >/dev/null 2>&1";
        const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
        posix_spawnp(&pid, "sh", nullptr, nullptr, const_cast<char**>(argv), environ);
        for (int i = 0; i < 200 && !answers(port); ++i) usleep(20000);
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

std::string output(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    if (p) pclose(p);
    return out;
}

struct Load {
    double per_second = 0, p99_ms = 0;
    long timeouts = 0; // requests without an answer within wrk's 2 s: connections left waiting
};

// wrk's requests per second, 99th percentile (its "99%" line, in us, ms or s) and time-outs.
Load wrk(int port, const std::string& path, int connections) {
    int threads = connections < 4 ? connections : 4;
    std::string out = output("wrk --latency -t" + std::to_string(threads) + " -c" +
                             std::to_string(connections) + " -d" + std::to_string(k_seconds) +
                             "s http://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
    Load l;
    if (const char* r = std::strstr(out.c_str(), "Requests/sec:")) l.per_second = std::atof(r + 13);
    if (const char* q = std::strstr(out.c_str(), " 99%")) {
        char unit[8] = {};
        double v = 0;
        if (std::sscanf(q + 4, "%lf%7s", &v, unit) == 2)
            l.p99_ms = std::strcmp(unit, "us") == 0  ? v / 1000
                       : std::strcmp(unit, "s") == 0 ? v * 1000
                                                     : v;
    }
    if (const char* t = std::strstr(out.c_str(), "timeout ")) l.timeouts = std::atol(t + 8);
    return l;
}

// dir/name.conf: nginx serving dir over plain HTTP and TLS 1.3 (the certificate c.pem).
void nginx_conf(const std::string& dir, const char* name, const char* workers, int port,
                int tls_port) {
    FILE* conf = std::fopen((dir + "/" + name + ".conf").c_str(), "w");
    const char* d = dir.c_str();
    std::fprintf(
        conf,
        "worker_processes %s; pid %s/%s.pid; error_log %s/logs/%s.log;\n"
        "events { worker_connections 1024; }\n"
        "http { access_log off; client_body_temp_path %s; proxy_temp_path %s;\n"
        "  fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;\n"
        "  server { listen 127.0.0.1:%d; root %s; }\n"
        "  server { listen 127.0.0.1:%d ssl; ssl_certificate %s/c.pem;\n"
        "    ssl_certificate_key %s/k.pem; ssl_protocols TLSv1.3; ssl_session_tickets off;\n"
        "    ssl_session_cache off; root %s; } }\n",
        workers, d, name, d, name, d, d, d, d, d, port, d, tls_port, d, d, d);
    std::fclose(conf);
}

// The resident memory of a process, in KiB.
long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// ab's count of failed requests over n requests with keep-alive (8 at once); a body file POSTs.
long ab(int port, long n, const std::string& body = "") {
    std::string out = output("ab -q -k -n " + std::to_string(n) + " -c 8 " +
                             (body.empty() ? "" : "-p " + body + " -T application/octet-stream ") +
                             "http://127.0.0.1:" + std::to_string(port) + "/ 2>&1");
    const char* f = std::strstr(out.c_str(), "Failed requests:");
    return f ? std::atol(f + 16) : -1;
}

void memory_runs(const std::string& dir, const std::string& zerk) {
    std::system(("head -c 1048576 /dev/urandom > " + dir + "/1m.bin").c_str());
    struct Run {
        const char* what;
        std::string handler, body;
        long total;
    };
    const Run runs[] = {
        {"\"hi\"", "r => \"hi\"", "", 2000000},
        {"a 64 KB file", "r => read_file(\"" + dir + "/64k.bin\")", "", 2000000},
        {"a 1 MB body read", "r => byte_len(r.body)", dir + "/1m.bin", 20000},
    };
    std::printf("\n%-34s %11s %11s %11s %9s\n", "resident memory, keep-alive (ab)", "requests",
                "after 10k", "after all", "failed");
    for (const Run& r : runs) {
        int port = free_port();
        Server z("exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(port) +
                     ").serve_http(" + r.handler + ")'",
                 port);
        long failed = ab(port, 10000, r.body);
        long first = rss_kib(z.pid);
        for (long done = 10000; done < r.total; done += 100000)
            failed += ab(port, std::min(100000L, r.total - done), r.body);
        long last = rss_kib(z.pid);
        std::printf("%-34s %11ld %8.1f MB %8.1f MB %9ld\n", r.what, r.total, first / 1024.0,
                    last / 1024.0, failed);
        std::fflush(stdout);
    }
}

double handshakes(int port) {
    std::string out = output("openssl s_time -new -connect 127.0.0.1:" + std::to_string(port) +
                             " -time " + std::to_string(k_seconds) + " 2>/dev/null");
    long conns = 0;
    if (const char* r = std::strstr(out.c_str(), "connections in"))
        for (const char* p = r; p > out.c_str() && p[-1] != '\n'; --p)
            conns = std::atol(p - 1) ? std::atol(p - 1) : conns;
    double secs = 0;
    if (const char* r = std::strstr(out.c_str(), "connections in ")) secs = std::atof(r + 15);
    return secs > 0 ? double(conns) / secs : 0;
}

} // namespace

int main(int argc, char** argv) {
    bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    char tmpl[] = "/tmp/zerk-http-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    if (std::system(
            ("cd " + dir +
             " && printf 'hello\\n' > hello.txt && mkdir -p logs && "
             "head -c 1024 /dev/urandom > 1k.bin && head -c 65536 /dev/urandom > 64k.bin && "
             "openssl req -x509 -newkey ed25519 -nodes -subj /CN=localhost "
             "-keyout k.pem -out c.pem 2>/dev/null")
                .c_str()) != 0)
        return 1;
    int zp = free_port(), np = free_port(), pp = free_port(), ztp = free_port(), ntp = free_port();
    int z1p = free_port(), z64p = free_port(), n1p = free_port(), n1tp = free_port();
    // nginx as it comes (a worker process a core), and with one worker process for the rows
    // that give each server one worker; the TLS server is that one's.
    nginx_conf(dir, "nginx", "auto", np, ntp);
    nginx_conf(dir, "nginx1", "1", n1p, n1tp);
    std::string zs = "exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(zp) +
                     ").serve_http(r => \"hello\\n\")'";
    std::string zts = "exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(ztp) +
                      ", \"127.0.0.1\", {tls: tls_test_cert()}).serve_http(r => \"hello\\n\", 1)'";
    auto file_server = [&](int port, const char* name) {
        return "exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(port) +
               ").serve_http(r => read_file(\"" + dir + "/" + name + "\"), 1)'";
    };
    Server z(zs, zp), zt(zts, ztp), z1(file_server(z1p, "1k.bin"), z1p),
        z64(file_server(z64p, "64k.bin"), z64p);
    Server n("exec nginx -p " + dir + " -c " + dir + "/nginx.conf -g 'daemon off;'", np);
    Server n1("exec nginx -p " + dir + " -c " + dir + "/nginx1.conf -g 'daemon off;'", n1p);
    Server p("cd " + dir + " && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 " +
                 std::to_string(pp),
             pp);
    std::printf("%-34s %11s %11s %11s %9s %9s  %s\n", "hello world, requests/s (p99 ms)", "zerk",
                "nginx", "python3", "ngx/zerk", "zerk/py", "time-outs z/n/p");
    for (int c : {1, 8, 64}) {
        Load lz = wrk(zp, "/", c), ln = wrk(np, "/hello.txt", c), lp = wrk(pp, "/hello.txt", c);
        char row[64];
        std::snprintf(row, sizeof row, "%d connection%s", c, c == 1 ? "" : "s");
        std::printf("%-34s %7.0f (%4.1f) %6.0f (%4.1f) %6.0f (%4.1f) %9.2f %9.2f  %ld/%ld/%ld\n",
                    row, lz.per_second, lz.p99_ms, ln.per_second, ln.p99_ms, lp.per_second,
                    lp.p99_ms, lz.per_second > 0 ? ln.per_second / lz.per_second : 0,
                    lp.per_second > 0 ? lz.per_second / lp.per_second : 0, lz.timeouts, ln.timeouts,
                    lp.timeouts);
        std::fflush(stdout);
    }
    std::printf("\n%-34s %11s %11s %9s\n", "one worker each, 8 connections", "zerk", "nginx",
                "zerk/ngx");
    struct File_Row {
        const char* what;
        int zport;
        const char* path;
    };
    for (const File_Row& f : {File_Row{"1 KB file, requests/s", z1p, "/1k.bin"},
                              File_Row{"64 KB file, requests/s", z64p, "/64k.bin"}}) {
        Load lz = wrk(f.zport, "/", 8), ln = wrk(n1p, f.path, 8);
        std::printf("%-34s %11.0f %11.0f %9.2f\n", f.what, lz.per_second, ln.per_second,
                    ln.per_second > 0 ? lz.per_second / ln.per_second : 0);
        std::fflush(stdout);
    }
    // zerk's identities are Ed25519 (tls_test_cert); nginx loads one of the same kind.
    double hz = handshakes(ztp), hn = handshakes(n1tp);
    std::printf("%-34s %11.0f %11.0f %9.2f\n", "TLS 1.3 full handshakes/s (Ed25519)", hz, hn,
                hn > 0 ? hz / hn : 0);
    std::fflush(stdout);
    if (memory) memory_runs(dir, zerk);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
