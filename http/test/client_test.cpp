// The HTTP client against a small server of the test's own on 127.0.0.1: the wanted header
// (one name, its last line winning, or every line of the final answer), request header lines
// as "\n"-separated text, the body's Content-Type, redirects and their limit, and why a request
// failed.
#include "http/client.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Answers each connection by its path, then closes it; keeps every request's head and body.
class Server {
public:
    Server() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd_, 16);
        socklen_t n = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~Server() {
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string last_request() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_.empty() ? "" : requests_.back();
    }

private:
    void serve() {
        for (;;) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string in;
            char buf[4096];
            size_t head_end = std::string::npos;
            while (head_end == std::string::npos) {
                ssize_t got = read(c, buf, sizeof buf);
                if (got <= 0) break;
                in.append(buf, (size_t)got);
                head_end = in.find("\r\n\r\n");
            }
            size_t want = 0;
            if (size_t at = in.find("Content-Length: "); at != std::string::npos)
                want = std::stoul(in.substr(at + 16));
            while (head_end != std::string::npos && in.size() < head_end + 4 + want) {
                ssize_t got = read(c, buf, sizeof buf);
                if (got <= 0) break;
                in.append(buf, (size_t)got);
            }
            {
                std::lock_guard<std::mutex> g(lock_);
                requests_.push_back(in);
            }
            std::string path = in.substr(in.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            std::string out = answer(path);
            // A HEAD answer is its head alone, its Content-Length still that of the body.
            if (in.rfind("HEAD ", 0) == 0) out.resize(out.find("\r\n\r\n") + 4);
            (void)!write(c, out.data(), out.size());
            close(c);
        }
    }
    static std::string answer(const std::string& path) {
        auto reply = [](const std::string& status, const std::string& lines,
                        const std::string& body) {
            return "HTTP/1.1 " + status + "\r\n" + lines +
                   "Content-Length: " + std::to_string(body.size()) +
                   "\r\nConnection: close\r\n\r\n" + body;
        };
        if (path == "/cookies")
            return reply("200 OK", "Set-Cookie: a=1\r\nX-One: 1\r\nset-cookie:  b=2 \r\n", "ok");
        if (path == "/redirect")
            return reply("302 Found", "Location: /final\r\nX-First: yes\r\n", "");
        if (path == "/final") return reply("200 OK", "X-Final: yes\r\n", "landed");
        if (path.rfind("/loop/", 0) == 0)
            return reply(
                "302 Found",
                "Location: /loop/" + std::to_string(std::stoi(path.substr(6)) + 1) + "\r\n", "");
        return reply("404 Not Found", "", "none");
    }

    int fd_ = -1, port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

bool curl_here() {
    for (const char* name : {"libcurl.so.4", "libcurl-gnutls.so.4"})
        if (void* lib = dlopen(name, RTLD_NOW)) return dlclose(lib), true;
    return false;
}

TEST(Http, WantedHeaderAndRedirects) {
    if (!curl_here()) GTEST_SKIP() << "libcurl is not installed";
    Server s;
    struct Case {
        const char* path;
        const char* want;
        int64_t status;
        const char* body;
        const char* header;
    };
    const Case cases[] = {
        // The named header's last line wins, in any case, its value without outer blanks.
        {"/cookies", "SET-COOKIE", 200, "ok", "b=2"},
        {"/cookies", "x-one", 200, "ok", "1"},
        {"/cookies", "x-none", 200, "ok", ""},
        {"/cookies", "", 200, "ok", ""},
        // Every line of the final answer only, each ending in CR LF.
        {"/redirect", "*", 200, "landed",
         "X-Final: yes\r\nContent-Length: 6\r\nConnection: close\r\n"},
        {"/nothing", "*", 404, "none", "Content-Length: 4\r\nConnection: close\r\n"},
        // More than ten redirects fail.
        {"/loop/0", "*", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.want);
        http::Result r = http::request("GET", s.base() + c.path, "", 10000, c.want, "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header, c.header);
        EXPECT_EQ(http::last_error().empty(), c.status != 0) << http::last_error();
        http::result_free(r);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.empty() && r.header.empty());
    }
}

TEST(Http, RequestHeaderLinesAndContentType) {
    if (!curl_here()) GTEST_SKIP() << "libcurl is not installed";
    Server s;
    struct Case {
        const char* method;
        const char* headers;
        const char* body;
        std::vector<std::string> sent, not_sent;
    };
    const Case cases[] = {
        // Lines apart at "\n", a trailing CR and outer blanks dropped, empty lines skipped; a
        // Content-Type line in any case keeps the octet-stream one out.
        {"POST",
         "content-type: text/plain\nX-A: 1\r\n\n  X-B: 2  \n",
         "hello",
         {"content-type: text/plain\r\n", "X-A: 1\r\n", "X-B: 2\r\n", "\r\n\r\nhello"},
         {"application/octet-stream"}},
        {"PUT", "", "b", {"PUT /echo ", "Content-Type: application/octet-stream\r\n"}, {}},
        // "content-type:" alone is no type.
        {"POST", "content-type:", "b", {"Content-Type: application/octet-stream\r\n"}, {}},
        {"DELETE", "X-C: 3", "", {"DELETE /echo ", "X-C: 3\r\n"}, {"Content-Type"}},
        // A GET with a body stays a GET.
        {"GET", "", "q", {"GET /echo ", "\r\n\r\nq"}, {}},
        // A HEAD waits for no body (as a custom method it waited for the Content-Length's).
        {"HEAD", "", "", {"HEAD /echo "}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.headers);
        http::Result r = http::request(c.method, s.base() + "/echo", c.body, 10000, "", c.headers);
        EXPECT_EQ(r.status, 404);
        std::string got = s.last_request();
        for (const std::string& t : c.sent) EXPECT_NE(got.find(t), std::string::npos) << got;
        for (const std::string& t : c.not_sent) EXPECT_EQ(got.find(t), std::string::npos) << got;
    }
}

TEST(Http, FailuresSayWhy) {
    // Addresses that are not http:// or https:// in lower case fail before libcurl is asked.
    for (const char* url : {"ftp://x/", "HTTP://x/", "http:/x", ""}) {
        SCOPED_TRACE(url);
        http::Result r = http::request("GET", url, "", 1000, "*", "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(http::last_error(), "The address is not a web address.");
    }
    if (!curl_here()) GTEST_SKIP() << "libcurl is not installed";
    // Nobody listens: libcurl's own words for it, which name the address.
    int port = 0;
    {
        Server gone;
        port = std::stoi(gone.base().substr(gone.base().rfind(':') + 1));
    }
    http::Result r =
        http::request("GET", "http://127.0.0.1:" + std::to_string(port) + "/", "", 5000, "", "");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(http::last_error().find("127.0.0.1"), std::string::npos) << http::last_error();
    EXPECT_LE(http::last_error().size(), 256u);
    // Each thread has its own.
    std::string other = "unset";
    std::thread([&] { other = http::last_error(); }).join();
    EXPECT_EQ(other, "");
}

} // namespace
