// Requests per second and 99th-percentile latency of a zerk serve_http hello-world with 1, 8
// and 64 connections (wrk), beside nginx serving a static file and python3's http.server in the
// same run; one worker each beside nginx with one worker process, with the resident memory of
// both after the row: 1 KB and 64 KB files with keep-alive, the 64 KB file while 8 clients that
// never read hold thousands of pipelined requests, the 1 KB file while 6,000 idle clients
// reconnect as fast as they are closed, TLS full handshakes per second (openssl s_time; the
// same kind of certificate, Ed25519), TLS keep-alive requests, and the first request on new TLS
// connections of a client that leaves Nagle's algorithm on (python3's ssl). With --memory [N],
// the resident memory of a zerk server after its first 10,000 requests and after N more
// (2,000,000 unless given; wrk with keep-alive) for "hi", a 64 KB file and "hi" over TLS, and
// over 20,000 requests with 1 MB bodies (ab). Needs wrk, nginx and ab (scripts/deps bench).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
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
    long requests = 0;
    long timeouts = 0; // requests without an answer within wrk's 2 s: connections left waiting
};

// The processors the servers and their clients run on, when given (ZERK_BENCH_SERVER_CPUS and
// ZERK_BENCH_CLIENT_CPUS, taskset lists such as 8-13): both servers get the same ones.
std::string pinned(const char* which) {
    const char* v = std::getenv(which);
    return v && *v ? std::string("taskset -c ") + v + " " : std::string();
}

// wrk's requests per second, 99th percentile (its "99%" line, in us, ms or s) and time-outs.
// With `fresh`, each request on a new connection (the client closes it).
Load wrk(int port, const std::string& path, int connections, bool tls = false,
         int seconds = k_seconds, int threads = 0, bool fresh = false) {
    if (threads == 0) threads = connections < 4 ? connections : 4;
    std::string out =
        output(pinned("ZERK_BENCH_CLIENT_CPUS") + "wrk --latency -t" + std::to_string(threads) +
               " -c" + std::to_string(connections) + " -d" + std::to_string(seconds) + "s " +
               (fresh ? "-H 'Connection: close' " : "") + (tls ? "https" : "http") +
               "://127.0.0.1:" + std::to_string(port) + path + " 2>&1");
    Load l;
    if (const char* r = std::strstr(out.c_str(), "requests in")) {
        const char* p = r;
        while (p > out.c_str() && p[-1] != '\n') --p;
        l.requests = std::atol(p);
    }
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
        "worker_rlimit_nofile 20000; events { worker_connections 10000; }\n"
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

// The resident memory of a process and its children (nginx's master and workers), in KiB.
long tree_rss_kib(pid_t pid) {
    long sum = rss_kib(pid);
    std::string kids = output("pgrep -P " + std::to_string(pid));
    for (const char* p = kids.c_str(); *p;) {
        long child = std::strtol(p, const_cast<char**>(&p), 10);
        if (child > 0) sum += tree_rss_kib(pid_t(child));
        while (*p == '\n') ++p;
    }
    return sum;
}

// A connection from 127.0.0.1, or from 127.0.0.`from` when given.
int connect_to(int port, int rcvbuf = 0, bool nonblocking = false, int from = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (from) {
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(0x7F000000u | uint32_t(from));
        bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

// Clients that send 2,000 pipelined requests for the path, with a small receive buffer, and
// never read: closed when the row ends.
struct Slow_Readers {
    std::vector<int> fds;
    Slow_Readers(int port, const std::string& path, int n) {
        std::string requests;
        for (int i = 0; i < 2000; ++i) requests += "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
        for (int i = 0; i < n; ++i) {
            int fd = connect_to(port, 4096);
            if (fd < 0) continue;
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            (void)send(fd, requests.data(), requests.size(), MSG_NOSIGNAL);
            fds.push_back(fd);
        }
        usleep(500000); // the servers have filled their send buffers
    }
    ~Slow_Readers() {
        for (int fd : fds) close(fd);
    }
};

// Idle clients that connect, send nothing, and connect again as soon as the server closes
// them, until the crowd ends; from 127.0.0.1, or spread over 127.0.0.2 and the `addresses` - 1
// after it.
struct Idle_Crowd {
    std::atomic<bool> stop{false};
    std::atomic<long> reconnects{0};
    std::thread loop;
    Idle_Crowd(int port, int n, int addresses = 0) {
        loop = std::thread([this, port, n, addresses] {
            int ep = epoll_create1(EPOLL_CLOEXEC);
            int made = 0;
            auto add = [&] {
                int fd = connect_to(port, 0, true, addresses ? 2 + made++ % addresses : 0);
                if (fd < 0) return;
                epoll_event ev{};
                ev.events = EPOLLRDHUP | EPOLLIN;
                ev.data.fd = fd;
                epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
            };
            for (int i = 0; i < n; ++i) add();
            epoll_event evs[256];
            while (!stop.load()) {
                int got = epoll_wait(ep, evs, 256, 50);
                for (int i = 0; i < got; ++i) {
                    close(evs[i].data.fd);
                    reconnects.fetch_add(1);
                    add();
                }
            }
            close(ep); // and every connection with the process's end of the row
        });
        usleep(1000000);
    }
    ~Idle_Crowd() {
        stop.store(true);
        loop.join();
    }
};

// The first request's time on new TLS connections of python3's ssl, which leaves Nagle's
// algorithm on: "p50 p99" in ms over 200 connections.
std::string tls_first_request(int port) {
    std::string code =
        "import socket, ssl, time\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT); ctx.check_hostname = False\n"
        "ctx.verify_mode = ssl.CERT_NONE\nts = []\n"
        "for i in range(200):\n"
        "    s = ctx.wrap_socket(socket.create_connection(('127.0.0.1', " +
        std::to_string(port) +
        ")))\n"
        "    t = time.perf_counter(); s.sendall(b'GET /hello.txt HTTP/1.1\\r\\nHost: a\\r\\n\\r\\n')\n"
        "    got = b''\n"
        "    while b'hello' not in got: got += s.recv(4096)\n"
        "    ts.append((time.perf_counter() - t) * 1000); s.close()\n"
        "ts.sort(); print('%.2f %.2f' % (ts[100], ts[197]))\n";
    std::ofstream("/tmp/zerk-http-bench-nagle.py") << code;
    std::string out = output("python3 /tmp/zerk-http-bench-nagle.py 2>&1");
    std::remove("/tmp/zerk-http-bench-nagle.py");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// ab's count of failed requests over n requests with keep-alive (8 at once); a body file POSTs.
long ab(int port, long n, const std::string& body = "") {
    std::string out = output("ab -q -k -n " + std::to_string(n) + " -c 8 " +
                             (body.empty() ? "" : "-p " + body + " -T application/octet-stream ") +
                             "http://127.0.0.1:" + std::to_string(port) + "/ 2>&1");
    const char* f = std::strstr(out.c_str(), "Failed requests:");
    return f ? std::atol(f + 16) : -1;
}

void memory_runs(const std::string& dir, const std::string& zerk, long total) {
    std::system(("head -c 1048576 /dev/urandom > " + dir + "/1m.bin").c_str());
    struct Run {
        const char* what;
        std::string handler;
        bool tls;
    };
    const Run runs[] = {
        {"\"hi\"", "r => \"hi\"", false},
        {"a 64 KB file", "r => read_file(\"" + dir + "/64k.bin\")", false},
        {"\"hi\" over TLS", "r => \"hi\"", true},
    };
    std::printf("\n%-34s %11s %11s %11s %9s\n", "resident memory, keep-alive (wrk)", "requests",
                "after 10k", "after all", "time-outs");
    for (const Run& r : runs) {
        int port = free_port();
        Server z("exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(port) +
                     (r.tls ? ", \"127.0.0.1\", {tls: tls_test_cert()}" : "") + ").serve_http(" +
                     r.handler + ")'",
                 port);
        Load warm = wrk(port, "/", 8, r.tls, 1);
        long first = rss_kib(z.pid), done = 0, timeouts = warm.timeouts;
        while (done < total) {
            Load l = wrk(port, "/", 8, r.tls, 10);
            if (l.requests <= 0) break;
            done += l.requests;
            timeouts += l.timeouts;
        }
        long last = rss_kib(z.pid);
        std::printf("%-34s %11ld %8.1f MB %8.1f MB %9ld\n", r.what, done, first / 1024.0,
                    last / 1024.0, timeouts);
        std::fflush(stdout);
    }
    int port = free_port();
    Server z("exec env ZERK_BUS=off " + zerk + " -e 'listen(" + std::to_string(port) +
                 ").serve_http(r => byte_len(r.body))'",
             port);
    long failed = ab(port, 10000, dir + "/1m.bin");
    long first = rss_kib(z.pid);
    failed += ab(port, 10000, dir + "/1m.bin");
    std::printf("%-34s %11d %8.1f MB %8.1f MB %9ld (ab failures)\n", "a 1 MB body read", 20000,
                first / 1024.0, rss_kib(z.pid) / 1024.0, failed);
}

double handshakes(int port, long* count = nullptr) {
    std::string out = output(pinned("ZERK_BENCH_CLIENT_CPUS") +
                             "openssl s_time -new -connect 127.0.0.1:" + std::to_string(port) +
                             " -time " + std::to_string(k_seconds) + " 2>/dev/null");
    long conns = 0;
    if (const char* r = std::strstr(out.c_str(), "connections in"))
        for (const char* p = r; p > out.c_str() && p[-1] != '\n'; --p)
            conns = std::atol(p - 1) ? std::atol(p - 1) : conns;
    double secs = 0;
    if (const char* r = std::strstr(out.c_str(), "connections in ")) secs = std::atof(r + 15);
    if (count) *count = conns;
    return secs > 0 ? double(conns) / secs : 0;
}

// Processor time (user and system) of a process, and of its children when `tree` (nginx's
// workers), in seconds.
double cpu_seconds(pid_t pid, bool tree) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    double t = 0;
    if (close != std::string::npos) {
        std::istringstream fields(stat.substr(close + 2));
        std::string f;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i)
            if (i == 14 || i == 15) ticks += std::atol(f.c_str());
        t = double(ticks) / double(sysconf(_SC_CLK_TCK));
    }
    if (!tree) return t;
    std::string kids = output("pgrep -P " + std::to_string(pid));
    for (const char* p = kids.c_str(); *p;) {
        long child = std::strtol(p, const_cast<char**>(&p), 10);
        if (child > 0) t += cpu_seconds(pid_t(child), false);
        while (*p == '\n') ++p;
    }
    return t;
}

double median3(double a, double b, double c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Three runs of each server, alternating (zerk, nginx, zerk, ...): the medians of requests per
// second and of the 99th percentile, and the sum of time-outs.
// And the processor time each server spent per request over all its runs, in microseconds: on
// a loaded machine it moves less than the rate does.
struct Pair {
    Load z, n;
    double z_us = 0, n_us = 0;
};
Pair alternate(int zp, pid_t zpid, const std::string& zpath, int np, pid_t npid,
               const std::string& npath, int conns, int threads, bool tls = false,
               bool fresh = false) {
    Load zs[3], ns[3];
    double z_cpu = 0, n_cpu = 0;
    long z_requests = 0, n_requests = 0;
    for (int i = 0; i < 3; ++i) {
        double t = cpu_seconds(zpid, false);
        zs[i] = wrk(zp, zpath, conns, tls, k_seconds, threads, fresh);
        z_cpu += cpu_seconds(zpid, false) - t;
        z_requests += zs[i].requests;
        t = cpu_seconds(npid, true);
        ns[i] = wrk(np, npath, conns, tls, k_seconds, threads, fresh);
        n_cpu += cpu_seconds(npid, true) - t;
        n_requests += ns[i].requests;
    }
    auto med = [](const Load* l) {
        Load m;
        m.per_second = median3(l[0].per_second, l[1].per_second, l[2].per_second);
        m.p99_ms = median3(l[0].p99_ms, l[1].p99_ms, l[2].p99_ms);
        m.timeouts = l[0].timeouts + l[1].timeouts + l[2].timeouts;
        return m;
    };
    return {med(zs), med(ns), z_requests ? z_cpu * 1e6 / double(z_requests) : 0,
            n_requests ? n_cpu * 1e6 / double(n_requests) : 0};
}

// How many of n clients connecting at once from 127.0.0.1 got all three of their keep-alive
// answers (python3's asyncio; over TLS each handshakes first).
long burst(int port, int n, bool tls) {
    return std::atol(output("/usr/bin/python3 " + std::string(KIVO_SOURCE_DIR) +
                            "/tools/zerk/test/http/hostile.py " + std::to_string(port) + " burst " +
                            std::to_string(n) + (tls ? " tls" : "") + " 2>/dev/null")
                         .c_str());
}

// The rows of six workers each, the servers on the same processors: keep-alive at 64 and 256
// connections, files of 64 KB and 1 MB, new connections, clients beside idle crowds and beside
// six handlers asleep, TLS handshakes, the memory of readers of 64 MB answers (stopped, and all
// at once), and bursts of clients (8,000 over TLS).
void six_workers(const std::string& dir, const std::string& zerk) {
    int zp = free_port(), ztp = free_port(), np = free_port(), ntp = free_port();
    nginx_conf(dir, "nginx6", "6", np, ntp);
    std::string pin = pinned("ZERK_BENCH_SERVER_CPUS");
    // Files read by the handler for each request (read_file); the text of the 1 KB file kept
    // in the script, as a handler that makes its answer; and the paths the burst clients ask
    // for. /long: a handler that sleeps 2 s.
    std::string handler = "r => r.path == \"/1\" || r.path == \"/2\" || r.path == \"/3\" ? "
                          "r.path : r.path == \"/text\" ? k : r.path == \"/text64\" ? "
                          "read_file(\"" +
                          dir +
                          "/64m.bin\") : r.path == \"/long\" ? sleep(2) ?? \"slept\" : "
                          "read_file(\"" +
                          dir + "\" + r.path)";
    std::string prelude = "let k = read_file(\"" + dir + "/1k.bin\")\n";
    Server z("exec " + pin + "env ZERK_BUS=off " + zerk + " -e '" + prelude + "listen(" +
                 std::to_string(zp) + ").serve_http(" + handler + ", 6)'",
             zp);
    Server zt("exec " + pin + "env ZERK_BUS=off " + zerk + " -e '" + prelude + "listen(" +
                  std::to_string(ztp) + ", \"127.0.0.1\", {tls: tls_test_cert()}).serve_http(" +
                  handler + ", 6)'",
              ztp);
    Server n("exec " + pin + "nginx -p " + dir + " -c " + dir + "/nginx6.conf -g 'daemon off;'",
             np);
    std::printf("\n%-44s %17s  %17s  %8s  %15s  %8s  %s\n", "six workers each, 3 alternating runs",
                "zerk req/s (p99)", "nginx req/s (p99)", "zerk/ngx", "us/request z/n", "ngx/zerk",
                "time-outs z/n");
    struct Row {
        const char* what;
        const char* path; // zerk's; nginx serves the file
        int conns, threads;
    };
    const Row rows[] = {
        {"1 KB file, keep-alive, 64 connections", "/1k.bin", 64, 2},
        {"1 KB file, keep-alive, 256 connections", "/1k.bin", 256, 4},
        {"1 KB text of the script's, 64 connections", "/text", 64, 2},
        {"1 KB text of the script's, 256 connections", "/text", 256, 4},
        {"64 KB file, 64 connections", "/64k.bin", 64, 2},
        {"1 MB file, 64 connections", "/1m.bin", 64, 2},
        {"1 MB file, 256 connections", "/1m.bin", 256, 4},
    };
    for (const Row& r : rows) {
        std::string npath = std::strcmp(r.path, "/text") == 0 ? "/1k.bin" : r.path;
        Pair p = alternate(zp, z.pid, r.path, np, n.pid, npath, r.conns, r.threads);
        std::printf("%-44s %9.0f (%5.1f)  %9.0f (%5.1f)  %8.2f  %7.1f/%7.1f  %8.2f  %ld/%ld\n",
                    r.what, p.z.per_second, p.z.p99_ms, p.n.per_second, p.n.p99_ms,
                    p.n.per_second > 0 ? p.z.per_second / p.n.per_second : 0, p.z_us, p.n_us,
                    p.z_us > 0 ? p.n_us / p.z_us : 0, p.z.timeouts, p.n.timeouts);
        std::fflush(stdout);
    }
    // A new connection for each request (the client closes it), and what 6,000 idle connections
    // from 30 addresses do to the latency of 16 keep-alive clients.
    const Row fresh_rows[] = {
        {"1 KB file, a new connection a request, 64", "/1k.bin", 64, 2},
        {"64 KB file, a new connection a request, 64", "/64k.bin", 64, 2},
    };
    for (const Row& r : fresh_rows) {
        Pair p = alternate(zp, z.pid, r.path, np, n.pid, r.path, r.conns, r.threads, false, true);
        std::printf("%-44s %9.0f (%5.1f)  %9.0f (%5.1f)  %8.2f  %7.1f/%7.1f  %8.2f  %ld/%ld\n",
                    r.what, p.z.per_second, p.z.p99_ms, p.n.per_second, p.n.p99_ms,
                    p.n.per_second > 0 ? p.z.per_second / p.n.per_second : 0, p.z_us, p.n_us,
                    p.z_us > 0 ? p.n_us / p.z_us : 0, p.z.timeouts, p.n.timeouts);
        std::fflush(stdout);
    }
    {
        Idle_Crowd zc(zp, 6000, 30), nc(np, 6000, 30);
        Pair p = alternate(zp, z.pid, "/1k.bin", np, n.pid, "/1k.bin", 16, 2);
        char what[64];
        std::snprintf(what, sizeof what, "1 KB, 16 beside 6,000 idle (%ld/%ld closed)",
                      zc.reconnects.load(), nc.reconnects.load());
        std::printf("%-44s %9.0f (%5.2f)  %9.0f (%5.2f)  %8.2f  %7.1f/%7.1f  %8.2f  %ld/%ld\n",
                    what, p.z.per_second, p.z.p99_ms, p.n.per_second, p.n.p99_ms,
                    p.n.per_second > 0 ? p.z.per_second / p.n.per_second : 0, p.z_us, p.n_us,
                    p.z_us > 0 ? p.n_us / p.z_us : 0, p.z.timeouts, p.n.timeouts);
        std::fflush(stdout);
    }
    // Six handlers that sleep 2 s at once (six workers): the latency of 8 keep-alive clients
    // asking for the 1 KB file meanwhile, beside the same clients with nothing sleeping and
    // beside nginx (which has no handler to wait for).
    {
        Load quiet = wrk(zp, "/1k.bin", 8, false, 1, 2);
        std::vector<std::thread> sleepers;
        for (int i = 0; i < 6; ++i)
            sleepers.emplace_back([zp] {
                int fd = connect_to(zp);
                const char ask[] = "GET /long HTTP/1.1\r\nHost: a\r\n\r\n";
                (void)!send(fd, ask, sizeof ask - 1, MSG_NOSIGNAL);
                char buf[256];
                (void)!recv(fd, buf, sizeof buf, 0);
                close(fd);
            });
        usleep(200000); // all six are in their handler
        Load busy = wrk(zp, "/1k.bin", 8, false, 1, 2);
        // And clients that make a new connection for each request (as curl does).
        Load fresh = wrk(zp, "/1k.bin", 8, false, 1, 2, true);
        for (std::thread& t : sleepers) t.join();
        Load ngx = wrk(np, "/1k.bin", 8, false, 1, 2);
        Load ngx_fresh = wrk(np, "/1k.bin", 8, false, 1, 2, true);
        std::printf("%-44s %9.0f (%5.2f)  %9.0f (%5.2f)  quiet zerk %.0f (%.2f)\n",
                    "1 KB, 8 beside six handlers asleep", busy.per_second, busy.p99_ms,
                    ngx.per_second, ngx.p99_ms, quiet.per_second, quiet.p99_ms);
        std::printf("%-44s %9.0f (%5.2f)  %9.0f (%5.2f)  time-outs %ld/%ld\n",
                    "the same, a new connection a request", fresh.per_second, fresh.p99_ms,
                    ngx_fresh.per_second, ngx_fresh.p99_ms, fresh.timeouts, ngx_fresh.timeouts);
        std::fflush(stdout);
    }
    double hz[3], hn[3], z_cpu = 0, n_cpu = 0;
    long z_count = 0, n_count = 0;
    for (int i = 0; i < 3; ++i) {
        long count = 0;
        double t = cpu_seconds(zt.pid, false);
        hz[i] = handshakes(ztp, &count);
        z_cpu += cpu_seconds(zt.pid, false) - t;
        z_count += count;
        t = cpu_seconds(n.pid, true);
        hn[i] = handshakes(ntp, &count);
        n_cpu += cpu_seconds(n.pid, true) - t;
        n_count += count;
    }
    double mz = median3(hz[0], hz[1], hz[2]), mn = median3(hn[0], hn[1], hn[2]);
    double z_us = z_count ? z_cpu * 1e6 / double(z_count) : 0;
    double n_us = n_count ? n_cpu * 1e6 / double(n_count) : 0;
    std::printf("%-44s %17.0f  %17.0f  %8.2f  %7.0f/%7.0f  %8.2f\n",
                "TLS 1.3 full handshakes/s (Ed25519)", mz, mn, mn > 0 ? mz / mn : 0, z_us, n_us,
                z_us > 0 ? n_us / z_us : 0);
    // Twenty clients with a 4 KB receive buffer ask for a 64 MB answer and never read: the
    // resident memory while they wait (zerk: a text its handler reads, under the 256 MiB memory
    // cap; nginx: the file).
    std::system(("head -c 67108864 /dev/zero > " + dir + "/64m.bin").c_str());
    auto stopped = [&](int port, const char* path, pid_t pid, bool tree) {
        std::vector<int> fds;
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
        long before = tree ? tree_rss_kib(pid) : rss_kib(pid);
        for (int i = 0; i < 20; ++i) {
            int fd = connect_to(port, 4096);
            if (fd >= 0 && send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0)
                fds.push_back(fd);
        }
        usleep(2000000); // the servers have answered as far as the clients let them
        long during = tree ? tree_rss_kib(pid) : rss_kib(pid);
        for (int fd : fds) close(fd);
        char text[64];
        std::snprintf(text, sizeof text, "%.0f -> %.0f MB", before / 1024.0, during / 1024.0);
        return std::string(text);
    };
    std::string zt64 = stopped(zp, "/text64", z.pid, false);
    std::string nf = stopped(np, "/64m.bin", n.pid, true);
    std::printf("%-44s %17s  %17s\n", "RSS, 20 readers that stop, 64 MB", zt64.c_str(), nf.c_str());
    // Twenty clients that read a 64 MB answer at once: how many got all of it, and the peak
    // resident memory meanwhile (zerk: the text each handler makes, under the 256 MiB cap).
    auto readers = [&](int port, const char* path, pid_t pid, bool tree) {
        std::vector<pid_t> pids = {pid};
        std::string kids = tree ? output("pgrep -P " + std::to_string(pid)) : "";
        for (const char* p = kids.c_str(); *p;) {
            pids.push_back(pid_t(std::strtol(p, const_cast<char**>(&p), 10)));
            while (*p == '\n') ++p;
        }
        for (pid_t p : pids) std::ofstream("/proc/" + std::to_string(p) + "/clear_refs") << "5";
        std::atomic<int> whole{0};
        std::vector<std::thread> clients;
        std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: a\r\n\r\n";
        for (int i = 0; i < 20; ++i)
            clients.emplace_back([&] {
                int fd = connect_to(port);
                if (fd < 0 || send(fd, request.data(), request.size(), MSG_NOSIGNAL) <= 0) return;
                std::vector<char> buf(1 << 20);
                size_t got = 0;
                for (ssize_t n; got < 67108864 && (n = recv(fd, buf.data(), buf.size(), 0)) > 0;)
                    got += size_t(n);
                whole += got >= 67108864;
                close(fd);
            });
        for (std::thread& t : clients) t.join();
        long peak = 0;
        for (pid_t p : pids) {
            std::ifstream in("/proc/" + std::to_string(p) + "/status");
            for (std::string line; std::getline(in, line);)
                if (line.rfind("VmHWM:", 0) == 0) peak += std::atol(line.c_str() + 6);
        }
        char text[64];
        std::snprintf(text, sizeof text, "%d whole, %.0f MB", whole.load(), peak / 1024.0);
        return std::string(text);
    };
    std::string zr = readers(zp, "/text64", z.pid, false);
    std::string nr = readers(np, "/64m.bin", n.pid, true);
    std::printf("%-44s %17s  %17s\n", "20 readers of 64 MB at once: peak RSS", zr.c_str(),
                nr.c_str());
    std::fflush(stdout);
    std::printf("%-44s %17s  %17s\n", "clients at once, all answered (3 each)", "zerk", "nginx");
    for (auto [count, tls] : {std::pair{10000, false}, std::pair{8000, true}}) {
        char what[64];
        std::snprintf(what, sizeof what, "%d %s clients", count, tls ? "TLS" : "plain");
        std::printf("%-44s %17ld  %17ld\n", what, burst(tls ? ztp : zp, count, tls),
                    burst(tls ? ntp : np, count, tls));
        std::fflush(stdout);
    }
}

} // namespace

pid_t lz_pid = -1; // the zerk server of the row being printed

int main(int argc, char** argv) {
    bool memory = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    // --six: the rows of six workers each alone.
    bool six_only = argc > 1 && std::strcmp(argv[1], "--six") == 0;
    long memory_total = memory && argc > 2 ? std::atol(argv[2]) : 2000000;
    // Room for the crowd of idle clients, here and in the servers started from here.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 30000);
    setrlimit(RLIMIT_NOFILE, &files);
    char tmpl[] = "/tmp/zerk-http-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl, zerk = std::string(KIVO_BIN_DIR) + "/zerk";
    if (std::system(
            ("cd " + dir +
             " && printf 'hello\\n' > hello.txt && mkdir -p logs && "
             "head -c 1024 /dev/urandom > 1k.bin && head -c 65536 /dev/urandom > 64k.bin && "
             "head -c 1048576 /dev/urandom > 1m.bin && printf /1 > 1 && printf /2 > 2 && "
             "printf /3 > 3 && openssl req -x509 -newkey ed25519 -nodes -subj /CN=localhost "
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
        if (six_only) break;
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
    six_workers(dir, zerk);
    if (six_only) {
        std::system(("rm -rf " + dir).c_str());
        return 0;
    }
    std::printf("\n%-44s %17s %8s  %17s %8s  %8s\n", "one worker each, 8 connections",
                "zerk req/s (p99)", "RSS", "nginx req/s (p99)", "RSS", "zerk/ngx");
    auto row = [&](const char* what, const Load& lz, const Load& ln) {
        std::printf("%-44s %9.0f (%5.1f) %5.1f MB  %9.0f (%5.1f) %5.1f MB  %8.2f\n", what,
                    lz.per_second, lz.p99_ms, rss_kib(lz_pid) / 1024.0, ln.per_second, ln.p99_ms,
                    tree_rss_kib(n1.pid) / 1024.0,
                    ln.per_second > 0 ? lz.per_second / ln.per_second : 0);
        std::fflush(stdout);
    };
    lz_pid = z1.pid;
    row("1 KB file", wrk(z1p, "/", 8), wrk(n1p, "/1k.bin", 8));
    row("1 KB file, a new connection a request", wrk(z1p, "/", 8, false, k_seconds, 0, true),
        wrk(n1p, "/1k.bin", 8, false, k_seconds, 0, true));
    lz_pid = z64.pid;
    row("64 KB file", wrk(z64p, "/", 8), wrk(n1p, "/64k.bin", 8));
    {
        Slow_Readers zs(z64p, "/", 8), ns(n1p, "/64k.bin", 8);
        row("64 KB file, 8 clients that never read", wrk(z64p, "/", 8), wrk(n1p, "/64k.bin", 8));
    }
    lz_pid = z1.pid;
    {
        Idle_Crowd zc(z1p, 6000), nc(n1p, 6000);
        Load lz = wrk(z1p, "/", 8), ln = wrk(n1p, "/1k.bin", 8);
        char what[64];
        std::snprintf(what, sizeof what, "1 KB file, 6,000 idle (%ld/%ld reconnects)",
                      zc.reconnects.load(), nc.reconnects.load());
        row(what, lz, ln);
    }
    lz_pid = zt.pid;
    row("TLS keep-alive, \"hello\"", wrk(ztp, "/", 8, true), wrk(n1tp, "/hello.txt", 8, true));
    // zerk's identities are Ed25519 (tls_test_cert); nginx loads one of the same kind.
    double hz = handshakes(ztp), hn = handshakes(n1tp);
    std::printf("%-44s %17.0f %5.1f MB  %17.0f %5.1f MB  %8.2f\n", "TLS 1.3 full handshakes/s", hz,
                rss_kib(zt.pid) / 1024.0, hn, tree_rss_kib(n1.pid) / 1024.0, hn > 0 ? hz / hn : 0);
    std::printf("%-44s %17s %8s  %17s\n", "TLS first request, Nagle on (ms p50 p99)",
                tls_first_request(ztp).c_str(), "", tls_first_request(n1tp).c_str());
    std::fflush(stdout);
    if (memory) memory_runs(dir, zerk, memory_total);
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
