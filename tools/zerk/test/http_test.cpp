// The HTTP server and client end to end: a zerk serve_http server asked by curl and by raw
// requests (limits, keep-alive, chunked bodies, the count, failing handlers, the icon, hostile
// requests while other clients are served), the same over TLS, serve's workers and count, and
// the http built-in against a python3 server (headers, cookies, redirects, time-outs, refusals).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "test/support/run.h"
#include "test/support/scratch.h"

namespace {

const std::string k_zerk = std::string(KIVO_BIN_DIR) + "/zerk";
const std::string k_here = std::string(KIVO_SOURCE_DIR) + "/tools/zerk/test/http";

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

// A program in the background: its first line of output is read at once (a port), the rest
// when it ends; its standard error goes to a file.
struct Program {
    FILE* out = nullptr;
    std::string err_path, first;
    Program(const std::string& cmd, const std::string& err) : err_path(err) {
        out = popen((cmd + " 2>" + err).c_str(), "r");
        char buf[256];
        if (out && std::fgets(buf, sizeof buf, out)) first = buf;
        while (!first.empty() && first.back() == '\n') first.pop_back();
    }
    int port() const { return std::atoi(first.c_str()); }
    // The rest of the output, and the exit status.
    std::string finish(int* status) {
        std::string rest;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, out)) > 0) rest.append(buf, n);
        int st = pclose(out);
        out = nullptr;
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return rest;
    }
    ~Program() {
        if (out) pclose(out);
    }
};

// Sends the bytes (in pieces of `step` bytes, `pause_ms` apart), closes the sending side and
// gives everything the server answered until it closed.
std::string raw(int port, const std::string& bytes, size_t step = 0, int pause_ms = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return "(no connection)";
    }
    if (step == 0) step = bytes.size();
    for (size_t at = 0; at < bytes.size(); at += step) {
        size_t n = std::min(step, bytes.size() - at);
        if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != ssize_t(n)) break;
        if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    }
    if (!pause_ms) shutdown(fd, SHUT_WR);
    std::string got;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, size_t(n));
    close(fd);
    return got;
}

// A client that keeps its connection: sends requests and reads one answer at a time.
struct Kept_Client {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    explicit Kept_Client(int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Kept_Client() {
        if (fd >= 0) close(fd);
    }
    // The answer to the request: its head and a body of its Content-Length.
    std::string ask(const std::string& request) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return "(not sent)";
        std::string got;
        char buf[4096];
        for (;;) {
            size_t end = got.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t at = got.find("Content-Length: ");
                size_t len = at < end ? std::stoul(got.substr(at + 16)) : 0;
                if (got.size() >= end + 4 + len) return got;
            }
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return got + "(ended)";
            got.append(buf, size_t(n));
        }
    }
};

// The status code of every answer in what a server sent, in order.
std::vector<int> statuses(const std::string& answers) {
    std::vector<int> codes;
    for (size_t at = answers.find("HTTP/1.1 "); at != std::string::npos;
         at = answers.find("HTTP/1.1 ", at + 1))
        codes.push_back(std::atoi(answers.c_str() + at + 9));
    return codes;
}

// What the server's once-a-second lines of closings give for a kind (a pattern of the words
// after the count: "idle connections? (was|were) closed to make room .*"): the sum of their
// counts. Every other line of standard error goes to *others.
int closings(const std::string& err, const std::string& kind, std::string* others) {
    std::regex line_of_kind("^serve_http: (\\d+) " + kind + "$");
    int sum = 0;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, line_of_kind)) sum += std::stoi(m[1]);
        else *others += line + "\n";
    }
    return sum;
}

const char* const k_room_closings = "idle connections? (was|were) closed to make room .*";

const char* const k_echo_server =
    "let s = listen(0)\n"
    "print(s.port)\n"
    "print(s.serve_http(r => {\n"
    "  if r.path == \"/fail\" { fail(\"no {r.query.q}\") }\n"
    "  if r.path == \"/favicon.ico\" { return {status: 404} }\n"
    "  if r.path == \"/nil\" { return nil }\n"
    "  if r.path == \"/seven\" { return 7 }\n"
    "  if r.path == \"/list\" { return [\"a\", \"b\"] }\n"
    "  if r.path == \"/teapot\" { return {status: 418, body: \"short\"} }\n"
    "  if r.path == \"/csv\" { return {json: 1, headers: {\"Content-Type\": \"text/csv\"}} }\n"
    "  if r.path == \"/badname\" { return {headers: {\"bad name\": 1}} }\n"
    "  if r.path == \"/stop\" { return {body: \"bye\"} }\n"
    "  if r.path == \"/conn\" { return {body: \"c\", headers: {\"Connection\": r.query.c}} }\n"
    "  if r.path == \"/status\" { return {status: int(r.query.s), body: \"abc\"} }\n"
    "  return {body: \"{r.method} {r.path} {byte_len(r.body)} {r.body} \" + to_json(r.headers)}\n"
    "}, 4, 120))\n";

TEST(ServeHttp, AsCurlAndRawClientsSeeIt) {
    kivo_test::Temp_Dir dir;
    std::string script = dir.path + "/echo.zk";
    std::ofstream(script) << k_echo_server;
    Program z("ZERK_BUS=off " + k_zerk + " " + script, dir.path + "/err");
    int port = z.port();
    ASSERT_GT(port, 0);
    std::string base = "http://127.0.0.1:" + std::to_string(port);
    // More clients than workers trickle half a request and stop, and as many keep their
    // connections open between requests: none of them holds a worker, so every other client
    // is served meanwhile. The tricklers get 400 when the 30 seconds a request may take are up.
    std::vector<std::string> trickled(6);
    std::vector<std::thread> slow;
    for (std::string& t : trickled)
        slow.emplace_back(
            [&] { t = raw(port, "GET /slow HTTP/1.1\r\nHost: a\r\nX-A: 1", 4, 300); });
    std::vector<std::unique_ptr<Kept_Client>> kept;
    for (int i = 0; i < 6; ++i) {
        kept.push_back(std::make_unique<Kept_Client>(port));
        EXPECT_TRUE(contains(kept.back()->ask("GET /k HTTP/1.1\r\nHost: a\r\n\r\n"), "GET /k 0"));
    }
    Kept_Client silent(port); // connected, and sends nothing

    std::string got = kivo_test::command_output("curl -si '" + base +
                                                "/a%20b+c?x=1&x=2&y&=z' -H 'Host:  example '");
    EXPECT_TRUE(contains(got, "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"))
        << got;
    EXPECT_TRUE(contains(got, "Connection: keep-alive\r\n\r\nGET /a b c 0  {\"host\":\"example\""))
        << got;

    const std::string bad =
        "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string request;
        std::string answer; // exact, or a part of it when `part`
        bool part;
        size_t answers = 0; // how many answers came, when not 0
    };
    const std::string two = "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n"; // sent after the first
    const std::string text_keep =
        "Content-Type: text/plain; charset=utf-8\r\nConnection: keep-alive\r\n\r\n";
    std::string many_headers = "GET /h HTTP/1.1\r\nHost: a\r\n";
    for (int i = 0; i < 10000; ++i) many_headers += "X-" + std::to_string(i) + ": 1\r\n";
    const Case cases[] = {
        {"a sign before the length", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\n", bad,
         false},
        {"a length in words", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1_0\r\n\r\n", bad,
         false},
        {"a body past 64 MiB", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 67108865\r\n\r\n",
         bad, false},
        {"a chunk past 64 MiB",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4000001\r\n", bad, false},
        // The empty first line is the request line, of fewer than three parts.
        {"an empty first line", "\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", bad, false},
        {"a request line of 1 MB",
         "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", bad, false},
        {"no Host line", "GET /nohost HTTP/1.1\r\n\r\n",
         "Connection: keep-alive\r\n\r\nGET /nohost 0  {}", true},
        {"two Host lines", "GET /hosts HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
         "GET /hosts 0  {\"host\":\"b\"}", true},
        {"a line without a colon", "GET /nc HTTP/1.1\r\nHost: a\r\nno colon\r\n\r\n",
         "GET /nc 0  {\"host\":\"a\"}", true},
        {"10,000 headers", many_headers + "\r\n", bad, false},
        {"a chunk size that is not hexadecimal",
         "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", bad, false},
        {"two requests in one send",
         "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n",
         "GET /1 0  {\"host\":\"a\"}HTTP/1.1 200 OK", true},
        {"a chunked body",
         "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\nWiki\r\n0\r\n\r\n",
         "POST /c 4 Wiki {\"host\":\"a\",\"transfer-encoding\":\"chunked\"}", true},
        {"HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", "Connection: close\r\n\r\nGET /old", true},
        {"HTTP/1.0 asking to keep", "GET /old HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "Connection: keep-alive\r\n", true},
        {"nil", "GET /nil HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: "
         "0\r\nConnection: keep-alive\r\n\r\n",
         false},
        {"a number", "GET /seven HTTP/1.1\r\nHost: a\r\n\r\n",
         "Content-Length: 1\r\nConnection: keep-alive\r\n\r\n7", true},
        {"a list", "GET /list HTTP/1.1\r\nHost: a\r\n\r\n", "\r\n\r\n[\"a\", \"b\"]", true},
        {"a status without a phrase", "GET /teapot HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 418 Status\r\n", true},
        {"a content type of the handler's", "GET /csv HTTP/1.1\r\nHost: a\r\n\r\n",
         "Content-Type: text/csv\r\nContent-Length: 1\r\n", true},
        // The handler's Connection line goes out beside the server's; its close is honoured.
        {"a handler's Connection", "GET /conn?c=keep-alive HTTP/1.1\r\nHost: a\r\n\r\n" + two,
         "Content-Length: 1\r\nConnection: keep-alive\r\nConnection: keep-alive\r\n\r\nc", true, 2},
        {"a handler's Connection: close", "GET /conn?c=close HTTP/1.1\r\nHost: a\r\n\r\n" + two,
         "Content-Length: 1\r\nConnection: close\r\nConnection: close\r\n\r\nc", true, 1},
        // A header the handler gave that can't be sent is the answer's body, and the
        // connection stays.
        {"a header name with a space", "GET /badname HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 43\r\nConnection: keep-alive\r\n\r\nserve_http: \"bad name\" is not a "
         "header name",
         false},
        {"a failing handler", "GET /fail?q=1 HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 40\r\nConnection: close\r\n\r\nthe server failed to answer this request",
         false},
        {"the icon", "GET /favicon.ico?v=2 HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 211\r\nCache-Control: "
         "max-age=86400\r\n",
         true},
        {"no icon for POST", "POST /favicon.ico HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 0\r\n",
         true},
        {"HEAD", "HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n",
         "Content-Length: 23\r\nConnection: keep-alive\r\n\r\n", true},
        // Connection is a list of tokens: "close" anywhere in it ends the connection, and a
        // keep-alive anywhere keeps an HTTP/1.0 one.
        {"close after another token",
         "GET /1 HTTP/1.1\r\nHost: a\r\nConnection: TE, close\r\n\r\n" + two,
         "Connection: close\r\n\r\nGET /1 0", true, 1},
        {"close before another token",
         "GET /1 HTTP/1.1\r\nHost: a\r\nConnection: close, foo\r\n\r\n" + two,
         "Connection: close\r\n\r\nGET /1 0", true, 1},
        {"keep-alive and close",
         "GET /1 HTTP/1.1\r\nHost: a\r\nConnection: keep-alive,CLOSE\r\n\r\n" + two,
         "Connection: close\r\n\r\nGET /1 0", true, 1},
        {"HTTP/1.0 keep-alive after another token",
         "GET /1 HTTP/1.0\r\nConnection: foo, keep-alive\r\n\r\nGET /2 HTTP/1.0\r\n\r\n",
         "Connection: keep-alive\r\n\r\nGET /1 0", true, 2},
        // 204 and 304 end at their head, whatever body the handler gave: the next answer
        // follows at once. 1xx is no answer a handler can give, nor a status outside 100-599.
        {"304 with a body", "GET /status?s=304 HTTP/1.1\r\nHost: a\r\n\r\n" + two,
         "HTTP/1.1 304 Not Modified\r\n" + text_keep + "HTTP/1.1 200 OK\r\n", true, 2},
        {"204 with a body", "GET /status?s=204 HTTP/1.1\r\nHost: a\r\n\r\n" + two,
         "HTTP/1.1 204 No Content\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Length: 0\r\nConnection: keep-alive\r\n\r\nHTTP/1.1 200 OK\r\n",
         true, 2},
        {"HEAD of a 304", "HEAD /status?s=304 HTTP/1.1\r\nHost: a\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\n" + text_keep, false},
        {"101", "GET /status?s=101 HTTP/1.1\r\nHost: a\r\n\r\n" + two,
         "HTTP/1.1 500 Internal Server Error\r\n", true, 2},
        {"99", "GET /status?s=99 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 500 ", true, 1},
        {"1000", "GET /status?s=1000 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 500 ", true, 1},
        {"599", "GET /status?s=599 HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 599 Status\r\n", true,
         1},
        // A fragment is part of the target as sent: here of the query.
        {"a fragment", "GET /frag?a=1#x?y HTTP/1.1\r\nHost: a\r\n\r\n", "\r\n\r\nGET /frag 0", true,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string answer = raw(port, c.request);
        if (c.part) EXPECT_TRUE(contains(answer, c.answer)) << answer;
        else EXPECT_EQ(answer, c.answer);
        if (c.answers) { EXPECT_EQ(statuses(answer).size(), c.answers) << answer; }
    }
    EXPECT_TRUE(
        raw(port, "HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n").ends_with("\r\n\r\n")); // no body bytes
    for (auto& k : kept)
        EXPECT_TRUE(contains(k->ask("GET /again HTTP/1.1\r\nHost: a\r\n\r\n"),
                             "GET /again 0")); // same connection
    // A handler that fails on every request writes a line for each failure.
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(
            contains(raw(port, "GET /fail?q=" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n"),
                     " 500 "));
    for (std::thread& t : slow) t.join();
    for (const std::string& t : trickled) EXPECT_EQ(t, bad);
    // The run ends at its 120th request, whose answer closes the connection.
    std::string last;
    for (int i = 0; i < 120 && !contains(last, "Connection: close"); ++i)
        last = raw(port, "GET /stop HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_TRUE(contains(last, "Connection: close\r\n\r\nbye")) << last;
    int status = -1;
    EXPECT_EQ(z.finish(&status), "120\n");
    EXPECT_EQ(status, 0);
    // A line for each failure: the table's four and the 40 above; a refused header of the
    // handler's writes none.
    std::string err = kivo_test::file_text(dir.path + "/err");
    EXPECT_FALSE(contains(err, "/badname")) << err;
    // The six clients that trickled half a request got their 400 after 30 s: said in the
    // report of closings.
    std::string failure_lines;
    EXPECT_EQ(closings(err,
                       "connections? (was|were) closed with a request unfinished after 30 s "
                       "\\(400\\)",
                       &failure_lines),
              6);
    int failures = 0;
    std::istringstream lines(failure_lines);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("serve_http: GET /") && contains(line, " failed: ")) ++failures;
        else ADD_FAILURE() << line;
    }
    EXPECT_EQ(failures, 44) << err;
    for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(contains(err, "serve_http: GET /fail?q=" + std::to_string(i) + " failed: "))
            << i;
    for (const char* line : {"serve_http: GET /status?s=101 failed: serve_http: 101 is an interim "
                             "status; a handler answers with 200 to 599\n",
                             "serve_http: GET /status?s=99 failed: serve_http: a status is 100 "
                             "to 599, not 99\n",
                             "serve_http: GET /status?s=1000 failed: serve_http: a status is 100 "
                             "to 599, not 1000\n"})
        EXPECT_TRUE(contains(err, line)) << err;
}

// Ends a server that runs without a count (its script's path is unique to the test) with
// SIGTERM, by its own id.
void end_server(const std::string& script) {
    pid_t pid = pid_t(
        std::atoi(kivo_test::command_output("pgrep -f '^" + k_zerk + " " + script + "$'").c_str()));
    if (pid > 0) kill(pid, SIGTERM);
}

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

// nginx serving a folder on 127.0.0.1 with a private configuration, when it is installed.
struct Nginx {
    int port = 0;
    pid_t pid = -1;
    explicit Nginx(const std::string& dir) {
        if (std::system("nginx -v 2>/dev/null") != 0) return;
        std::filesystem::create_directories(dir + "/logs");
        std::filesystem::create_directories(dir + "/root");
        std::ofstream(dir + "/root/index.html") << "hi\n";
        int p = free_port();
        std::ofstream(dir + "/nginx.conf")
            << "worker_processes 1; pid " << dir << "/nginx.pid; error_log " << dir
            << "/logs/error.log;\nevents { worker_connections 64; }\nhttp { access_log off; "
            << "client_body_temp_path " << dir << "; proxy_temp_path " << dir
            << "; fastcgi_temp_path " << dir << "; uwsgi_temp_path " << dir << "; scgi_temp_path "
            << dir << ";\n server { listen 127.0.0.1:" << p << "; root " << dir << "/root; } }\n";
        std::string conf = dir + "/nginx.conf", prefix = dir;
        pid = fork();
        if (pid == 0) {
            execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), "-g", "daemon off;",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && raw(p, "") == "(no connection)"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        port = p;
    }
    ~Nginx() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// Framing, each request also sent to nginx where it is installed: the requests that let two
// readers disagree on where a request ends are refused with 400 and their connection closed,
// so nothing after them is taken for a request of its own; everything else is read as the
// server's rules read it (any method, version and Host; lines without a colon passed over);
// paths are normalised before the handler sees them and refused above the root; bodies beyond
// the memory cap get 413.
TEST(ServeHttp, FramingAsRfc9112SaysBesideNginx) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/f.zk")
        << "let s = listen(0)\nprint(s.port)\ns.serve_http(r => {\n"
           "  if r.path == \"/cl\" { return {body: \"ab\", headers: {\"Content-Length\": 99, "
           "\"Transfer-Encoding\": \"chunked\"}} }\n"
           "  if r.path == \"/host\" { return \"host {r.headers.host}\" }\n"
           "  return \"{r.method} {r.path} {byte_len(r.body)}\"\n}, 4)\n";
    Program z("ZERK_BUS=off ZERK_HTTP_BODY_MEMORY=1 " + k_zerk + " " + dir.path + "/f.zk",
              dir.path + "/err");
    ASSERT_GT(z.port(), 0);
    Nginx nginx(dir.path + "/nginx");
    if (!nginx.port) std::printf("nginx is missing: the rows are checked against ours only\n");

    // How nginx's answer to the same bytes compares: the same status; accepted too (it answers a
    // static folder it may not read, so 200 and 403 to 405 all mean it took the request as
    // framed); or not
    // compared, where it answers before reading a body or where we differ on purpose.
    enum Ngx { Same, Accepts, Apart };
    struct Case {
        const char* what;
        std::string request;
        std::vector<int> answers; // ours, in order
        std::string body;         // a part of our answer, when not empty
        Ngx ngx;
    };
    const std::string host = "Host: a\r\n";
    const std::string post = "POST / HTTP/1.1\r\n" + host;
    const std::string smuggled = "GET /x HTTP/1.1\r\n" + host + "\r\n";
    const Case cases[] = {
        {"a length and a coding",
         post +
             "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n"
             "0\r\n\r\n" +
             smuggled,
         {400},
         "",
         Same},
        {"a coding and a length",
         post +
             "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n"
             "0\r\n\r\n" +
             smuggled,
         {400},
         "",
         Same},
        {"two lengths",
         post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         {400},
         "",
         Same},
        {"the same length twice",
         post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
         {400},
         "",
         Same},
        {"a list of lengths", post + "Content-Length: 5, 5\r\n\r\nhello", {400}, "", Same},
        {"white space before the colon",
         post + "Content-Length : 5\r\n\r\nhello" + smuggled,
         {400},
         "",
         Same},
        // nginx answers 501 to a coding it doesn't know.
        {"gzip", post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, {400}, "", Apart},
        {"chunked after gzip",
         post + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n",
         {200},
         "POST / 2",
         Apart},
        {"gzip after chunked",
         post + "Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"two codings",
         post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n"
                "0\r\n\r\n",
         {400},
         "",
         Same},
        {"a coding in HTTP/1.0",
         "POST / HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         {400},
         "",
         Same},
        {"Chunked in capitals",
         post + "Transfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n" + smuggled,
         {200, 200},
         "POST / 2",
         Accepts},
        {"a folded line", "GET / HTTP/1.1\r\n" + host + "X: 1\r\n  2\r\n\r\n", {400}, "", Same},
        {"a bare CR", "GET / HTTP/1.1\r\n" + host + "X: a\rb\r\n\r\n", {400}, "", Same},
        // nginx ends a head at a bare LF, and takes what follows for the next request.
        {"a head ended by a bare LF",
         "GET / HTTP/1.1\r\n" + host + "\n" + smuggled,
         {400},
         "",
         Apart},
        {"a space in a name", "GET / HTTP/1.1\r\n" + host + "X Y: 1\r\n\r\n", {400}, "", Same},
        {"a line without a colon",
         "GET / HTTP/1.1\r\n" + host + "NoColon\r\n\r\n",
         {200},
         "GET / 0",
         Accepts},
        // A line without a colon is passed over (nginx refuses this one): the length stands, and
        // what follows is the next request.
        {"a coding without its colon",
         post + "Transfer-Encoding chunked\r\nContent-Length: 0\r\n\r\n0\r\n\r\n" + smuggled,
         {200, 400},
         "POST / 0",
         Apart},
        // nginx refuses an HTTP/1.1 request without a Host, and passes over empty lines before
        // a request line.
        {"no Host", "GET / HTTP/1.1\r\n\r\n", {200}, "GET / 0", Apart},
        {"an empty line first", "\r\nGET / HTTP/1.1\r\n" + host + "\r\n", {400}, "", Apart},
        // nginx takes a bare LF for a line end.
        {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", {400}, "", Apart},
        {"an absolute-form target",
         "GET http://b/host?x=1 HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "host a",
         Apart},
        {"an absolute-form target without a path",
         "GET HTTP://b?x=1 HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "GET / 0",
         Accepts},
        // nginx takes any scheme.
        {"an absolute-form target of another scheme",
         "GET ftp://b/x HTTP/1.1\r\n" + host + "\r\n",
         {400},
         "",
         Apart},
        {"a chunk past 64 MiB",
         post + "Transfer-Encoding: chunked\r\n\r\n4000001\r\n",
         {400},
         "",
         Apart},
        // nginx refuses two Hosts, and answers 505 to a version it doesn't speak; here only
        // HTTP/1.1 keeps its connection.
        {"two Hosts", "GET /host HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", {200}, "host b", Apart},
        {"no Host in HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", {200}, "GET / 0", Accepts},
        {"HTTP/9.9", "GET / HTTP/9.9\r\n" + host + "\r\n", {200}, "Connection: close", Apart},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n" + host + "\r\n", {200}, "Connection: close", Apart},
        {"HTTP/1.2", "GET / HTTP/1.2\r\n" + host + "\r\n", {200}, "Connection: close", Accepts},
        // Only a space or a tab is white space around a value: a vertical tab belongs to it.
        {"a coding after a vertical tab",
         post + "Transfer-Encoding:\x0b" + "chunked\r\n\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a length after a vertical tab",
         post + "Content-Length:\x0b" + "3\r\n\r\nabc",
         {400},
         "",
         Same},
        {"a length after a form feed", post + "Content-Length: 3\f\r\n\r\nabc", {400}, "", Same},
        // nginx refuses a tab around a length, which RFC 9110 allows as white space.
        {"a length between tabs",
         post + "Content-Length:\t3\t\r\n\r\nabc",
         {200},
         "POST / 3",
         Apart},
        // A Host is the handler's to judge.
        {"a Host with a space",
         "GET /host HTTP/1.1\r\nHost: a b\r\n\r\n",
         {200},
         "host a b",
         Apart},
        {"a Host with a port",
         "GET /host HTTP/1.1\r\nHost: a.b:8080\r\n\r\n",
         {200},
         "host a.b:8080",
         Accepts},
        // Chunk sizes and extensions (RFC 9112 section 7.1.1); nginx answers a static folder's
        // POST before reading its body, so only ours are compared.
        {"a chunk size after a vertical tab",
         post + "Transfer-Encoding: chunked\r\n\r\n\x0b" + "3\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a chunk size between spaces",
         post + "Transfer-Encoding: chunked\r\n\r\n 3 \r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"chunk extensions",
         post +
             "Transfer-Encoding: chunked\r\n\r\n3 ; a = b;c=\"x \\\" y\";d\r\nabc\r\n0;e\r\n\r\n" +
             smuggled,
         {200, 200},
         "POST / 3",
         Apart},
        {"an extension without a name",
         post + "Transfer-Encoding: chunked\r\n\r\n3;=b\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"an extension without a value",
         post + "Transfer-Encoding: chunked\r\n\r\n3;a=\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"an unended quoted value",
         post + "Transfer-Encoding: chunked\r\n\r\n3;a=\"b\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a bare LF in an extension",
         post + "Transfer-Encoding: chunked\r\n\r\n3;a=\"b\nc\"\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a bare CR in an extension",
         post + "Transfer-Encoding: chunked\r\n\r\n3;a\rb\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a NUL in an extension",
         post + "Transfer-Encoding: chunked\r\n\r\n3;a=\"b" + std::string(1, '\0') +
             "\"\r\nabc\r\n0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a bare LF in a trailer",
         post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\n\r\n",
         {400},
         "",
         Apart},
        // nginx refuses these; the version and the method are the handler's to judge.
        {"not HTTP", "GET / HTTX/1.1\r\n" + host + "\r\n", {200}, "Connection: close", Apart},
        {"a method in small letters",
         "get / HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "get / 0",
         Apart},
        {"a method of our own",
         "PURGE / HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "PURGE / 0",
         Accepts},
        {"a method that is no token",
         "G(T / HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "G(T / 0",
         Apart},
        {"a fourth part",
         "GET / HTTP/1.1 x\r\n" + host + "\r\n",
         {200},
         "keep-alive\r\n\r\nGET / 0",
         Apart},
        {"a target without a slash", "GET x HTTP/1.1\r\n" + host + "\r\n", {400}, "", Same},
        {"above the root", "GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n", {400}, "", Same},
        {"above the root, encoded",
         "GET /%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n",
         {400},
         "",
         Same},
        {"encoded slashes",
         "GET /..%2f..%2fetc/hostname HTTP/1.1\r\n" + host + "\r\n",
         {400},
         "",
         Same},
        // nginx decodes an encoded slash inside a name; here it is refused wherever it stands.
        {"an encoded slash", "GET /a%2Fb HTTP/1.1\r\n" + host + "\r\n", {400}, "", Apart},
        {"an encoded NUL", "GET /a%00 HTTP/1.1\r\n" + host + "\r\n", {400}, "", Same},
        {"dots resolved",
         "GET /a/./b/../c HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "GET /a/c 0",
         Accepts},
        {"slashes merged",
         "GET //a//b/ HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "GET /a/b/ 0",
         Accepts},
        {"up and back", "GET /a/%2e%2e/b HTTP/1.1\r\n" + host + "\r\n", {200}, "GET /b 0", Accepts},
        // nginx answers a static folder's POST before reading its body.
        {"chunk data without its CR LF",
         post + "Transfer-Encoding: chunked\r\n\r\n4\r\nWikiXX0\r\n\r\n",
         {400},
         "",
         Apart},
        {"a trailer",
         post + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n0\r\nX-T: 1\r\n\r\n" + smuggled,
         {200, 200},
         "POST / 4",
         Apart},
        {"a body past the memory cap", post + "Content-Length: 2000000\r\n\r\n", {413}, "", Apart},
        // The refusal comes while the client is still sending: a lingering close lets it read
        // the refusal rather than a reset.
        {"a body past the memory cap, sent",
         post + "Content-Length: 4000000\r\n\r\n" + std::string(4000000, 'b'),
         {413},
         "",
         Apart},
        {"a body within it",
         post + "Content-Length: 500000\r\n\r\n" + std::string(500000, 'b'),
         {200},
         "POST / 500000",
         Apart},
        {"a handler's framing headers",
         "GET /cl HTTP/1.1\r\n" + host + "\r\n",
         {200},
         "Content-Length: 2\r\nConnection: keep-alive\r\n\r\nab",
         Apart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ours = raw(z.port(), c.request);
        EXPECT_EQ(statuses(ours), c.answers) << ours.substr(0, 400);
        if (c.answers.back() >= 400) { EXPECT_TRUE(ours.ends_with("Connection: close\r\n\r\n")); }
        if (!c.body.empty()) { EXPECT_TRUE(contains(ours, c.body)) << ours.substr(0, 400); }
        EXPECT_EQ(ours.find("Content-Length: 99"), std::string::npos);
        if (!nginx.port || c.ngx == Apart) continue;
        std::vector<int> theirs = statuses(raw(nginx.port, c.request));
        ASSERT_FALSE(theirs.empty());
        if (c.ngx == Same) EXPECT_EQ(theirs[0], c.answers[0]);
        else EXPECT_TRUE(theirs[0] == 200 || (theirs[0] >= 403 && theirs[0] <= 405)) << theirs[0];
    }
    // A client that keeps its connection: a head in bare LFs is refused at once, not when the
    // request's time is up; one that asks before sending its body gets no interim answer (its
    // body is read when it comes), and one whose body is past the cap gets 413.
    Kept_Client lf(z.port());
    EXPECT_TRUE(lf.ask("GET / HTTP/1.1\nHost: a\n\n").starts_with("HTTP/1.1 400 ")) << "bare LF";
    // So is a chunk-size line that ends in a bare LF, or a bare CR in one: the client's
    // connection is kept open, and the answer comes before its 10 seconds of waiting are up.
    for (const char* chunk : {"4\nWiki", "4\rWiki"}) {
        Kept_Client c(z.port());
        EXPECT_TRUE(
            c.ask(post + "Transfer-Encoding: chunked\r\n\r\n" + chunk).starts_with("HTTP/1.1 400 "))
            << "chunk line " << chunk;
    }
    Kept_Client asks(z.port());
    const std::string expect = "Expect: 100-continue\r\n";
    EXPECT_TRUE(contains(asks.ask(post + expect + "Content-Length: 5\r\n\r\nhello"),
                         "HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(
        asks.ask(post + expect + "Content-Length: 2000000\r\n\r\n").starts_with("HTTP/1.1 413 "));
    end_server(dir.path + "/f.zk");
    int status = -1;
    z.finish(&status);
    // A refusal by the shared memory cap, which the client can't tell from its own limit, is
    // said on the log (a line a second at most, the rest counted).
    std::string err = kivo_test::file_text(dir.path + "/err");
    EXPECT_TRUE(err.starts_with("serve_http: POST / refused (413): a body of 2000000 bytes, and "
                                "the bodies and unsent answers held now, pass "
                                "ZERK_HTTP_BODY_MEMORY (1 MiB)\n"))
        << err;
    for (size_t at = 0; at < err.size(); at = err.find('\n', at) + 1) {
        std::string line = err.substr(at, err.find('\n', at) - at);
        EXPECT_TRUE(contains(line, " refused (413): a body of ") ||
                    contains(line, " refused since the line before"))
            << line;
    }
}

// A count of six requests, the sixth closing; over TLS too, with the
// certificate's fingerprint as openssl gives it.
TEST(ServeHttp, CountAndTls) {
    kivo_test::Temp_Dir dir;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::string script =
            std::string("let id = tls_test_cert()\n") +
            (tls ? "let s = listen(0, \"127.0.0.1\", {tls: id})\n" : "let s = listen(0)\n") +
            "print(s.port)\nprint(id.fingerprint)\nprint(id.cert_pem)\n"
            "print(s.serve_http(r => {status: 201, json: {path: r.path, q: r.query, m: "
            "r.method}, headers: {\"X-T\": 1}}, 2, 6))\n";
        std::ofstream(dir.path + "/s.zk") << script;
        Program z("ZERK_BUS=off " + k_zerk + " " + dir.path + "/s.zk", dir.path + "/err");
        int port = z.port();
        ASSERT_GT(port, 0);
        char line[256];
        std::string fingerprint = std::fgets(line, sizeof line, z.out) ? line : "";
        std::string pem;
        while (std::fgets(line, sizeof line, z.out) && std::string(line) != "\n") pem += line;
        std::string pem_path = dir.path + "/c.pem";
        std::ofstream(pem_path) << pem;
        std::string url = std::string(tls ? "https" : "http") +
                          "://localhost:" + std::to_string(port) + "/a%20b+c?x=1&x=2&y&=z";
        std::string curl = "curl -si --cacert " + pem_path + " '" + url + "'";
        std::string got = kivo_test::command_output(curl);
        EXPECT_TRUE(contains(got, "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 55\r\nX-T: 1\r\nConnection: keep-alive\r\n\r\n"
                                  "{\"path\":\"/a b c\",\"q\":{\"x\":\"2\",\"y\":\"\",\"\":\"z\"},"
                                  "\"m\":\"GET\"}"))
            << got;
        if (tls) {
            EXPECT_EQ(kivo_test::command_output("openssl x509 -in " + pem_path +
                                                " -noout -fingerprint -sha256"),
                      "sha256 Fingerprint=" + fingerprint);
            std::string sc = kivo_test::command_output(
                "printf 'GET /s HTTP/1.1\\r\\nHost: a\\r\\nConnection: close\\r\\n\\r\\n' | "
                "openssl s_client -quiet "
                "-verify_return_error -CAfile " +
                pem_path + " -connect 127.0.0.1:" + std::to_string(port) + " 2>&1");
            EXPECT_TRUE(contains(sc, "HTTP/1.1 201 Created")) << sc;
            // A record longer than 2^14 + 256 bytes ends the handshake at once, and without an
            // alert; both lines say why.
            Kept_Client big(port);
            timeval tv{5, 0};
            setsockopt(big.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            EXPECT_EQ(big.ask(std::string("\x16\x03\x01\x41\x01", 5)), "(ended)");
            const std::string text = "TLS handshake with  failed: Protocol; server alert 0; "
                                     "ServerHello version 0x0000; suite 0x0000; offered TLS 1.3 "
                                     "and 1.2\n";
            std::string err = kivo_test::file_text(dir.path + "/err");
            for (int i = 0; i < 500 && !contains(err, " failed: " + text); ++i) {
                usleep(10000);
                err = kivo_test::file_text(dir.path + "/err");
            }
            EXPECT_TRUE(contains(err, "tls: " + text)) << err;
            EXPECT_TRUE(contains(err, "serve: the TLS handshake with 127.0.0.1:")) << err;
            EXPECT_TRUE(contains(err, " failed: " + text)) << err;
        }
        for (int i = tls ? 2 : 1; i < 5; ++i)
            got = kivo_test::command_output(curl); // the 5th request
        EXPECT_TRUE(contains(got, "Connection: keep-alive")) << got;
        got = kivo_test::command_output(curl);
        EXPECT_TRUE(contains(got, "Connection: close")) << got;
        int status = -1;
        EXPECT_EQ(z.finish(&status), "6\n");
        EXPECT_EQ(status, 0);
    }
}

// Clients that connect to a TLS server and send nothing, or half a hello, hold no worker: the
// handshakes wait for their flights beside each other, so a client that talks is served at once
// by the one worker there is. Past the cap of waiting connections from one address (which
// counts once three quarters of the room in all are taken) the oldest are closed to make room,
// once they have waited a few seconds with nothing sent; the ones that sent half a hello are
// not.
TEST(ServeHttp, IdleTlsClientsHoldNoWorker) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/t.zk")
        << "let id = tls_test_cert()\nwrite_file(\"" << dir.path
        << "/c.pem\", id.cert_pem)\nlet s = listen(0, \"127.0.0.1\", {tls: id})\nprint(s.port)\n"
           "s.serve_http(r => \"hi {r.path}\", 1)\n";
    Program z("ZERK_BUS=off ZERK_SERVE_CONNECTIONS=200 ZERK_SERVE_CONNECTIONS_PER_CLIENT=100 " +
                  k_zerk + " " + dir.path + "/t.zk",
              dir.path + "/err");
    ASSERT_GT(z.port(), 0);
    std::vector<std::unique_ptr<Kept_Client>> idle;
    for (int i = 0; i < 190; ++i) idle.push_back(std::make_unique<Kept_Client>(z.port()));
    const std::string half_hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<Kept_Client>(z.port()));
        send(idle.back()->fd, half_hello.data(), half_hello.size(), MSG_NOSIGNAL);
    }
    std::string got =
        kivo_test::command_output("curl -s --max-time 5 --cacert " + dir.path +
                                  "/c.pem https://localhost:" + std::to_string(z.port()) + "/x");
    EXPECT_EQ(got, "hi /x");
    // The first connections made room for the later ones once they had waited past the grace
    // of a few seconds: the server has closed them.
    timeval tv{15, 0};
    setsockopt(idle[0]->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte;
    EXPECT_EQ(recv(idle[0]->fd, &byte, 1, 0), 0);
    idle.clear();
    end_server(dir.path + "/t.zk");
    int status = -1;
    z.finish(&status);
    // The closings for room are said, a line a second at most with their count; the clients
    // that went away in their handshakes are failures of theirs (Io), each with its two lines.
    std::string err = kivo_test::file_text(dir.path + "/err"), others;
    int closed = closings(err,
                          "idle connections? (was|were) closed to make room \\(at most 200 "
                          "waiting, 100 from one address: ZERK_SERVE_CONNECTIONS, "
                          "ZERK_SERVE_CONNECTIONS_PER_CLIENT\\)",
                          &others);
    EXPECT_GE(closed, 50) << err;
    const std::string gone = "TLS handshake with  failed: Io; server alert 0;";
    std::istringstream lines(others);
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.starts_with("tls: " + gone) ||
                    (line.starts_with("serve: the TLS handshake with 127.0.0.1:") &&
                     contains(line, " failed: " + gone)))
            << line;
}

// Under a small descriptor limit the cap of waiting connections is three quarters of it: more
// idle clients than the process can hold leave a later client waiting in the listener's queue
// (the server goes on), until the oldest idle ones, past the grace, are closed to make room.
TEST(ServeHttp, TheWaitingCapFollowsTheDescriptorLimit) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/d.zk") << "let s = listen(0)\nprint(s.port)\n"
                                         "s.serve_http(r => \"hi {r.path}\", 1)\n";
    Program z("ulimit -n 64; ZERK_BUS=off " + k_zerk + " " + dir.path + "/d.zk", dir.path + "/err");
    ASSERT_GT(z.port(), 0);
    std::vector<std::unique_ptr<Kept_Client>> idle;
    for (int i = 0; i < 80; ++i) idle.push_back(std::make_unique<Kept_Client>(z.port()));
    Kept_Client late(z.port());
    EXPECT_TRUE(contains(late.ask("GET /late HTTP/1.0\r\n\r\n"), "\r\n\r\nhi /late"));
    idle.clear();
    end_server(dir.path + "/d.zk");
    int status = -1;
    z.finish(&status);
    std::string err = kivo_test::file_text(dir.path + "/err"), others;
    EXPECT_GE(
        closings(err, "idle connections? (was|were) closed to make room \\(at most 48 .*", &others),
        1)
        << err;
    EXPECT_EQ(others, "");
}

// A line of a program's output, or empty at its end.
std::string next_line(FILE* f) {
    char buf[256];
    std::string line = f && std::fgets(buf, sizeof buf, f) ? buf : "";
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

// Clients that send thousands of pipelined requests for 64 KB and never read hold no worker,
// plain or over TLS: the one worker answers curl while eight of them wait, and each of them is
// closed once it has taken nothing for the send time limit. Nor do TLS clients that stop in the
// middle of a record, or a client that sends part of a chunked body.
TEST(ServeHttp, ClientsThatStopReadingHoldNoWorker) {
    kivo_test::Temp_Dir dir;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::ofstream(dir.path + "/r.zk")
            << "let id = tls_test_cert()\nwrite_file(\"" << dir.path
            << "/c.pem\", id.cert_pem)\nlet b = repeat(\"x\", 65536)\n"
            << (tls ? "let s = listen(0, \"127.0.0.1\", {tls: id})\n" : "let s = listen(0)\n")
            << "print(s.port)\ns.serve_http(r => r.path == \"/b\" ? b : \"hi\", 1)\n";
        Program z("ZERK_BUS=off ZERK_SEND_SECONDS=2 " + k_zerk + " " + dir.path + "/r.zk",
                  dir.path + "/err");
        ASSERT_GT(z.port(), 0);
        std::string port = std::to_string(z.port());
        FILE* readers = popen(("/usr/bin/python3 " + k_here + "/hostile.py " + port + " readers 8" +
                               (tls ? " tls" : ""))
                                  .c_str(),
                              "r");
        EXPECT_EQ(next_line(readers), "sent");
        // Over TLS, clients that stop in the middle of a record hold no worker either.
        FILE* halves =
            tls ? popen(
                      ("/usr/bin/python3 " + k_here + "/hostile.py " + port + " halves 8").c_str(),
                      "r")
                : nullptr;
        if (halves) { EXPECT_EQ(next_line(halves), "sent"); }
        // Nor does a client that sends part of a chunked body and waits.
        std::unique_ptr<Kept_Client> chunked;
        if (!tls) {
            chunked = std::make_unique<Kept_Client>(z.port());
            const std::string part =
                "POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWi";
            send(chunked->fd, part.data(), part.size(), MSG_NOSIGNAL);
        }
        std::string got = kivo_test::command_output(
            "curl -s --max-time 20 --cacert " + dir.path + "/c.pem " +
            (tls ? "https://localhost:" : "http://localhost:") + port + "/x");
        EXPECT_EQ(got, "hi");
        if (chunked) { EXPECT_TRUE(contains(chunked->ask("ki\r\n0\r\n\r\n"), "\r\n\r\nhi")); }
        EXPECT_EQ(next_line(readers), "ended");
        pclose(readers);
        end_server(dir.path + "/r.zk");
        if (halves) {
            EXPECT_EQ(next_line(halves), "ended");
            pclose(halves);
        }
        int status = -1;
        z.finish(&status);
        // The eight readers were reset for taking nothing of an answer, which the server says.
        std::string others;
        EXPECT_EQ(closings(kivo_test::file_text(dir.path + "/err"),
                           "connections? (was|were) reset: the client took nothing of an answer "
                           "for 2 s \\(ZERK_SEND_SECONDS\\)",
                           &others),
                  8);
        EXPECT_EQ(others, "");
    }
}

// Whether a server's resident memory tells what it holds: ThreadSanitizer's allocator keeps
// what is freed, so the figures are checked in the other builds (the runs themselves are the
// same in all).
#if defined(__SANITIZE_THREAD__)
constexpr bool k_resident_tells = false;
#else
constexpr bool k_resident_tells = true;
#endif

// A number field of a process's status ("VmRSS:", in kB), or -1.
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
    return -1;
}

pid_t server_pid(const std::string& script) {
    return pid_t(
        std::atoi(kivo_test::command_output("pgrep -f '^" + k_zerk + " " + script + "$'").c_str()));
}

// Uploads of 20 MB at once, four of them, cost the server their size while they are read, and
// once they are answered and the workers idle the process is back to its size before them. (The
// sanitizers' own allocators keep freed blocks back for a while unless told not to.)
TEST(ServeHttp, UploadMemoryIsGivenBack) {
    kivo_test::Temp_Dir dir;
    std::string script = dir.path + "/u.zk";
    std::ofstream(script) << "let s = listen(0)\nprint(s.port)\n"
                             "s.serve_http(r => \"{byte_len(r.body)}\", 4)\n";
    Program z("ZERK_BUS=off ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0 " +
                  k_zerk + " " + script,
              dir.path + "/err");
    ASSERT_GT(z.port(), 0);
    pid_t pid = server_pid(script);
    ASSERT_GT(pid, 0);
    auto uploads = [&](size_t bytes) {
        std::string request = "POST /u HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
                              "Content-Length: " +
                              std::to_string(bytes) + "\r\n\r\n" + std::string(bytes, 'u');
        std::vector<std::string> answers(4);
        std::vector<std::thread> clients;
        for (std::string& a : answers)
            clients.emplace_back([&] { a = raw(z.port(), request, 65536); });
        for (std::thread& t : clients) t.join();
        for (const std::string& a : answers)
            EXPECT_TRUE(a.ends_with("\r\n\r\n" + std::to_string(bytes))) << a.substr(0, 200);
    };
    uploads(1000); // every worker has served a request
    long start = status_kb(pid, "VmRSS:");
    uploads(20 << 20);
    // Given back once the workers have nothing to do (until then the blocks wait for the next
    // large request): looked at until it is, for at most 20 s.
    long after = status_kb(pid, "VmRSS:");
    for (int i = 0; i < 200 && after >= start + start / 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        after = status_kb(pid, "VmRSS:");
    }
    if (k_resident_tells) { EXPECT_LT(after, start + start / 10) << "from " << start << " kB"; }
    end_server(script);
    int status = -1;
    z.finish(&status);
    EXPECT_EQ(kivo_test::file_text(dir.path + "/err"), "");
}

// A burst of clients from one address, far more than the caps of waiting connections allow, is
// served whole (none of them has waited past the grace), plain and over TLS, where each is in
// its handshake first; each client's keep-alive requests, two of them sent at once, are answered
// in order whichever worker took it. 3,000 TLS clients at once with the default caps: each
// connection is in its handshake while the client works through all of them (one thread does
// every handshake of the crowd), and none of them is closed for it.
TEST(ServeHttp, ABurstBeyondTheCapsIsServed) {
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 20000);
    setrlimit(RLIMIT_NOFILE, &files); // the server's and the client's, which start from here
    kivo_test::Temp_Dir dir;
    const struct {
        bool tls;
        int clients;
        const char* caps;
    } runs[] = {
        {false, 300, "ZERK_SERVE_CONNECTIONS=60 ZERK_SERVE_CONNECTIONS_PER_CLIENT=30 "},
        {true, 300, "ZERK_SERVE_CONNECTIONS=60 ZERK_SERVE_CONNECTIONS_PER_CLIENT=30 "},
        {true, 3000, ""},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(std::string(run.tls ? "TLS " : "plain ") + std::to_string(run.clients));
        std::ofstream(dir.path + "/b.zk")
            << (run.tls ? "let s = listen(0, \"127.0.0.1\", {tls: tls_test_cert()})\n"
                        : "let s = listen(0)\n")
            << "print(s.port)\ns.serve_http(r => r.path, 3)\n";
        Program z("ZERK_BUS=off " + std::string(run.caps) + k_zerk + " " + dir.path + "/b.zk",
                  dir.path + "/err");
        ASSERT_GT(z.port(), 0);
        std::string served = kivo_test::command_output(
            "/usr/bin/python3 " + k_here + "/hostile.py " + std::to_string(z.port()) + " burst " +
            std::to_string(run.clients) + (run.tls ? " tls" : ""));
        end_server(dir.path + "/b.zk");
        int status = -1;
        z.finish(&status);
        // Under the small caps, a client that a loaded machine keeps from its next request past
        // the grace is idle by the server's rule and may be closed for room: each such close is
        // counted in the server's report, and every other client is served.
        std::string others;
        int closed = closings(kivo_test::file_text(dir.path + "/err"), k_room_closings, &others);
        EXPECT_EQ(others, "");
        if (!*run.caps) { EXPECT_EQ(closed, 0); }
        EXPECT_EQ(served, std::to_string(run.clients - closed) + "\n") << closed << " closed";
    }
}

// Handlers that run long hold only their own requests, whether they wait (short sleeps in a
// loop) or compute: with one worker, three requests whose handler runs until the test lets it
// go leave the worker to other threads, also when the worker has no other connection, so new
// clients that ask once (as curl does) and a client kept on that worker are answered meanwhile,
// and the three are answered together at the end, not one after another.
TEST(ServeHttp, LongHandlersHoldNoOtherRequest) {
    kivo_test::Temp_Dir dir;
    const std::string& d = dir.path;
    for (const char* loop : {"{ sleep(0.01) }", "{ i = i + 1 }"}) {
        SCOPED_TRACE(loop);
        std::filesystem::remove(d + "/began");
        std::filesystem::remove(d + "/go");
        std::ofstream(d + "/l.zk") << "let s = listen(0)\nprint(s.port)\nlet d = \"" << d << "\"\n"
                                   << "s.serve_http(r => {\n"
                                      "  if r.path == \"/long\" {\n"
                                      "    append_file(d + \"/began\", \"x\")\n"
                                      "    var i = 0\n"
                                      "    while !exists(d + \"/go\") "
                                   << loop
                                   << "\n"
                                      "  }\n"
                                      "  return r.path\n"
                                      "}, 1)\n";
        Program z("ZERK_BUS=off " + k_zerk + " " + d + "/l.zk", d + "/err");
        ASSERT_GT(z.port(), 0);
        std::vector<std::string> longs(3);
        std::atomic<int> answered{0};
        std::vector<std::thread> waiting;
        for (std::string& l : longs)
            waiting.emplace_back([&] {
                l = raw(z.port(), "GET /long HTTP/1.1\r\nHost: a\r\n\r\n");
                ++answered;
            });
        // All three are in their handler at once.
        for (int i = 0; i < 3000 && kivo_test::file_text(d + "/began").size() < 3; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(kivo_test::file_text(d + "/began"), "xxx");
        // (Each waits 10 s at most for its answer.)
        for (int i = 0; i < 5; ++i) {
            std::string got = kivo_test::command_output(
                "curl -s --max-time 10 http://127.0.0.1:" + std::to_string(z.port()) + "/new");
            EXPECT_EQ(got, "/new");
        }
        Kept_Client kept(z.port());
        EXPECT_TRUE(kept.ask("GET /a HTTP/1.1\r\nHost: a\r\n\r\n").ends_with("\r\n\r\n/a"));
        EXPECT_TRUE(kept.ask("GET /b HTTP/1.1\r\nHost: a\r\n\r\n").ends_with("\r\n\r\n/b"));
        EXPECT_EQ(answered.load(), 0);
        std::ofstream(d + "/go").close();
        for (std::thread& t : waiting) t.join();
        for (const std::string& l : longs) EXPECT_TRUE(l.ends_with("\r\n\r\n/long")) << l;
        EXPECT_TRUE(kept.ask("GET /c HTTP/1.1\r\nHost: a\r\n\r\n").ends_with("\r\n\r\n/c"));
        end_server(d + "/l.zk");
        int status = -1;
        z.finish(&status);
        EXPECT_EQ(kivo_test::file_text(d + "/err"), "");
    }
}

// Answers of every size arrive whole, plain and over TLS, and HEAD gives the length alone; a
// map with a file name and no body is an empty answer. Clients that stop reading a large text
// answer hold its bytes, but only up to the memory cap: past it the ones holding the most are
// reset at once, long before the send time limit.
TEST(ServeHttp, LargeAnswersAndReadersThatStop) {
    kivo_test::Temp_Dir dir;
    const std::string& d = dir.path;
    for (int size : {0, 100, 16384, 16385, 1 << 20})
        kivo_test::command_output("head -c " + std::to_string(size) + " /dev/urandom > " + d +
                                  "/f" + std::to_string(size));
    kivo_test::command_output("head -c 16777216 /dev/urandom > " + d + "/big");
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::ofstream(d + "/f.zk")
            << "let id = tls_test_cert()\nwrite_file(\"" << d << "/c.pem\", id.cert_pem)\n"
            << (tls ? "let s = listen(0, \"127.0.0.1\", {tls: id})\n" : "let s = listen(0)\n")
            << "print(s.port)\nlet d = \"" << d << "\"\n"
            << "s.serve_http(r => {\n"
               "  if r.path == \"/text\" { return read_file(d + \"/big\") }\n"
               "  if r.path == \"/file\" { return {file: d + \"/f100\"} }\n"
               "  return {body: read_file(d + r.path), headers: {\"Content-Type\": "
               "\"application/octet-stream\"}}\n}, 2)\n";
        Program z("ZERK_BUS=off ZERK_HTTP_BODY_MEMORY=16 "
                  "ASAN_OPTIONS=quarantine_size_mb=0:thread_local_quarantine_size_kb=0 " +
                      k_zerk + " " + d + "/f.zk",
                  d + "/err");
        ASSERT_GT(z.port(), 0);
        std::string base =
            std::string(tls ? "https" : "http") + "://localhost:" + std::to_string(z.port());
        std::string curl = "curl -s --max-time 20 --cacert " + d + "/c.pem ";
        for (int size : {0, 100, 16384, 16385, 1 << 20}) {
            SCOPED_TRACE(size);
            std::string name = "/f" + std::to_string(size);
            EXPECT_EQ(kivo_test::command_output(curl + base + name + " | cmp - " + d + name +
                                                " && echo same"),
                      "same\n");
            std::string head = kivo_test::command_output(curl + "-I " + base + name);
            EXPECT_TRUE(contains(head, "HTTP/1.1 200 OK\r\nContent-Type: application/"
                                       "octet-stream\r\nContent-Length: " +
                                           std::to_string(size) + "\r\n"))
                << head;
        }
        EXPECT_TRUE(contains(kivo_test::command_output(curl + "-i " + base + "/file"),
                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
                             "Content-Length: 0\r\n"));
        if (!tls) {
            pid_t pid = server_pid(d + "/f.zk");
            std::string fifo = d + "/go";
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            // Clients that stop reading, each holding what the server has not sent yet, until
            // the pipe lets them go; gives how many the server closed first.
            auto stoppers = [&](const char* path, int closed, long* rss) {
                FILE* p = popen(("/usr/bin/python3 " + k_here + "/hostile.py " +
                                 std::to_string(z.port()) + " stoppers 10 " + path + " " +
                                 std::to_string(closed) + " " + fifo)
                                    .c_str(),
                                "r");
                EXPECT_EQ(next_line(p), "answering");
                std::string line = next_line(p);
                *rss = status_kb(pid, "VmRSS:");
                std::ofstream(fifo).close(); // lets them go
                pclose(p);
                return std::atoi(line.c_str() + std::strlen("closed "));
            };
            long before = status_kb(pid, "VmRSS:"), during = 0;
            // A 16 MB text: past the 16 MiB cap the ones holding the most are reset at once, so
            // one or two keep theirs, beside what each of the two workers may have in hand (a
            // text being made and its copy): far below the 140 MB the ten would hold.
            EXPECT_GE(stoppers("/text", 8, &during), 8);
            if (k_resident_tells) {
                EXPECT_LT(during, before + 5 * 16384) << "from " << before << " kB";
            }
            // Ten clients that read a 16 MB text at once all get it whole, while the texts
            // being made and the answers' unsent bytes stay near the 16 MiB cap (a handler
            // whose text finds no room left waits for it): far below the 320 MB of ten texts
            // and their copies.
            std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; // the peak
            long start = status_kb(pid, "VmRSS:");
            std::atomic<int> whole{0};
            std::vector<std::thread> readers;
            for (int i = 0; i < 10; ++i)
                readers.emplace_back([&] {
                    whole += kivo_test::command_output(curl + base + "/text | cmp - " + d +
                                                       "/big && echo same") == "same\n";
                });
            for (std::thread& t : readers) t.join();
            EXPECT_EQ(whole.load(), 10);
            if (k_resident_tells) {
                EXPECT_LT(status_kb(pid, "VmHWM:"), start + 4 * 16384) << "from " << start;
            }
        }
        end_server(d + "/f.zk");
        int status = -1;
        z.finish(&status);
        // Only the closings of the clients reset for room are said.
        const std::string err = kivo_test::file_text(d + "/err");
        EXPECT_FALSE(contains(err, " failed")) << err;
    }
}

// serve: connections to the handler in workers, the count, failures reported and passed over,
// exit refused, and the argument checks.
TEST(Serve, WorkersCountsAndFailures) {
    kivo_test::Temp_Dir dir;
    std::ofstream(dir.path + "/s.zk")
        << "let s = listen(0)\nprint(s.port)\n"
           "print(s.serve(c => {\n  let l = c.read_line(5)\n  if l == \"fail\" { fail(\"asked "
           "to\") }\n  c.write(\"got \" + l + \"\\n\")\n}, 2, 3))\n";
    Program z("ZERK_BUS=off " + k_zerk + " " + dir.path + "/s.zk", dir.path + "/err");
    int port = z.port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(raw(port, "one\n"), "got one\n");
    EXPECT_EQ(raw(port, "fail\n"), "");
    EXPECT_EQ(raw(port, "three\n"), "got three\n");
    int status = -1;
    EXPECT_EQ(z.finish(&status), "3\n");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(contains(kivo_test::file_text(dir.path + "/err"),
                         "serve: a connection failed: asked to\n"));

    // Counts: a count of 0 closes the first connection without calling the handler; with more
    // clients at once than the count, exactly the count reach the handler.
    struct Count_Case {
        int workers, count, clients, served;
    };
    for (const Count_Case& c : {Count_Case{4, 0, 1, 0}, Count_Case{4, 3, 6, 3}}) {
        SCOPED_TRACE(c.count);
        std::ofstream(dir.path + "/n.zk")
            << "let s = listen(0)\nprint(s.port)\nprint(s.serve(c => { print(\"f\")\n"
               "c.write(\"ok\\n\") }, "
            << c.workers << ", " << c.count << "))\n";
        Program n("ZERK_BUS=off " + k_zerk + " " + dir.path + "/n.zk", dir.path + "/err3");
        std::vector<std::string> answers(size_t(c.clients));
        std::vector<std::thread> clients;
        for (std::string& a : answers) clients.emplace_back([&] { a = raw(n.port(), ""); });
        for (std::thread& t : clients) t.join();
        EXPECT_EQ(std::count(answers.begin(), answers.end(), "ok\n"), c.served);
        std::string expected;
        for (int i = 0; i < c.served; ++i) expected += "f\n";
        EXPECT_EQ(n.finish(&status), expected + std::to_string(c.count) + "\n");
    }

    struct Case {
        std::string code, out;
    };
    const Case cases[] = {
        {"listen(0).serve()", "serve takes 2 to 4 values, 1 given"},
        {"listen(0).serve(1)", "serve needs a function to give each connection to, not an int"},
        {"listen(0).serve_http(1)",
         "serve_http needs a function to give each request to, not an int"},
        {"listen(0).serve(c => 1, 0)", "serve's workers are 1 to 256, not 0"},
        {"listen(0).serve(c => 1, 257)", "serve's workers are 1 to 256, not 257"},
        {"listen(0).serve(c => 1, 2.0)", "serve needs a whole number here, not a float"},
        {"let s = listen(0)\npar([1, 2], x => s.serve(c => 1))",
         "serve can't be used inside par or serve"},
        {"let s = listen(0)\ns.close()\ns.serve(c => 1)", "serve: this listener is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string out = kivo_test::command_output("ZERK_BUS=off timeout 10 " + k_zerk + " -e '" +
                                                    c.code + "' 2>&1");
        EXPECT_TRUE(contains(out, c.out)) << out;
    }
    // Ctrl+C stops a run without a count, with the interrupt's status.
    int interrupted = kivo_test::run_command("ZERK_BUS=off timeout --preserve-status -s INT 1 " +
                                             k_zerk + " -e 'listen(0).serve(c => 1)'")
                          .exit_code();
    EXPECT_EQ(interrupted, 130);
    // A handler that calls exit stops the run with a message.
    std::ofstream(dir.path + "/x.zk")
        << "let s = listen(0)\nprint(s.port)\ns.serve(c => exit(3), 1)\n";
    Program x("ZERK_BUS=off " + k_zerk + " " + dir.path + "/x.zk", dir.path + "/err2");
    raw(x.port(), "hi\n");
    x.finish(&status);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(contains(kivo_test::file_text(dir.path + "/err2"),
                         "serve: exit can't be used inside a serve handler: return, or fail"));
}

// The http built-in against python3's HTTP server.
TEST(Http, AgainstPython) {
    kivo_test::Temp_Dir dir;
    Program peer("/usr/bin/python3 " + k_here + "/peer.py", dir.path + "/peer_err");
    ASSERT_GT(peer.port(), 0);
    std::string base = "http://127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        std::string code, out;
    };
    const Case cases[] = {
        {"let a = http(\"GET\", \"" + base +
             "/final\")\nprint(a.status, a.ok, a.body, "
             "a.headers[\"x-final\"], keys(a))",
         "200 true landed yes [\"status\", \"body\", \"ok\", \"headers\"]"},
        {"let a = http(\"GET\", \"" + base +
             "/cookies\")\nprint(a.headers[\"set-cookie\"], "
             "a.headers.vary)",
         "[\"a=1\", \"b=2\"] Accept, Origin"},
        {"let a = http(\"GET\", \"" + base +
             "/redirect\")\nprint(a.status, a.body, "
             "has(a.headers, \"x-first\"))",
         "200 landed false"},
        {"print(http(\"GET\", \"" + base + "/none\").ok, http(\"GET\", \"" + base + "/same\").ok)",
         "true false"},
        {"print(http(\"GET\", \"" + base + "/nope\").status)", "404"},
        {"print(http(\"POST\", \"" + base + "/echo\", {json: {a: 1}, headers: {X: 5}}).body)",
         "POST|application/json|5|{\"a\":1}"},
        {"print(http(\"PUT\", \"" + base + "/echo\", {body: \"b\"}).body)",
         "PUT|application/octet-stream|None|b"},
        {"let a = http(\"GET\", \"" + base +
             "/slow\", {timeout: 0.25})\nprint(a.status, a.ok, "
             "len(a.error) > 0)",
         "0 false true"},
        {"let a = http(\"GET\", \"ftp://x/\")\nprint(a.status, a.error)",
         "0 The address is not a web address."},
        {"http(\"GET\")", "http takes 2 to 3 values, 1 given"},
        {"http(\"GET\", \"" + base + "\", {timeout: \"5\"})",
         "http needs a number here, not a text"},
        {"http(\"GET\", \"" + base + "\", {method: 1})",
         "http takes body, json, headers and timeout, not \"method\""},
        {"http(\"GET\", \"" + base + "\", {headers: {X: \"a\\nb\"}})",
         "http: the X header's value holds a line end"},
        {"http(\"GET\", \"" + base + "\", {body: secret(\"s\")})",
         "http needs a text here, not a secret"},
        {"http(\"GET\", \"" + base + "\", 1)",
         "http's third value is a map of body, json, headers and timeout, not an int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::string out =
            kivo_test::command_output("ZERK_BUS=off " + k_zerk + " -e '" + c.code + "' 2>&1");
        EXPECT_TRUE(contains(out, c.out)) << out;
    }
    kivo_test::command_output("curl -s " + base + "/quit");
}

// The http built-in over TLS against python3's server with a certificate of its own: trusted
// through KM_CA_FILE (which replaces the system's roots), refused without it or with another
// certificate, and never redirected from https to plain http.
TEST(Http, OverTlsAgainstPython) {
    kivo_test::Temp_Dir dir;
    for (const char* name : {"c", "other"})
        ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                               "-nodes -days 2 -subj /CN=localhost -addext "
                               "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                               dir.path + "/" + name + ".key -out " + dir.path + "/" + name +
                               ".pem 2>/dev/null")
                                  .c_str()),
                  0);
    Program peer("/usr/bin/python3 " + k_here + "/peer.py " + dir.path + "/c.pem " + dir.path +
                     "/c.key",
                 dir.path + "/peer_err");
    ASSERT_GT(peer.port(), 0);
    std::string base = "https://127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        std::string ca, code, out;
    };
    const Case cases[] = {
        {"c",
         "let a = http(\"GET\", \"" + base +
             "/final\")\nprint(a.status, a.body, a.headers[\"x-final\"])",
         "200 landed yes"},
        {"c", "let a = http(\"GET\", \"" + base + "/redirect\")\nprint(a.status, a.body)",
         "200 landed"},
        {"c", "print(http(\"POST\", \"" + base + "/echo\", {json: [1], headers: {X: 2}}).body)",
         "POST|application/json|2|[1]"},
        {"c",
         "let a = http(\"GET\", \"" + base +
             "/to-plain\")\nprint(a.status, a.ok, len(a.error) > 0)",
         "0 false true"},
        {"other",
         "let a = http(\"GET\", \"" + base + "/final\")\nprint(a.status, len(a.error) > 0)",
         "0 true"},
        {"", "let a = http(\"GET\", \"" + base + "/final\")\nprint(a.status, len(a.error) > 0)",
         "0 true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ca + ": " + c.code);
        std::string ca = c.ca.empty() ? "" : dir.path + "/" + c.ca + ".pem";
        std::string out = kivo_test::command_output("ZERK_BUS=off KM_CA_FILE=" + ca + " " + k_zerk +
                                                    " -e '" + c.code + "' 2>&1");
        EXPECT_TRUE(contains(out, c.out)) << out;
    }
    kivo_test::command_output("curl -s --cacert " + dir.path + "/c.pem " + base + "/quit");
}

} // namespace
