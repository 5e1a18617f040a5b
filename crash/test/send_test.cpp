// Sending a report: the proof of work checked against one-shot SHA-256, the upload body, and
// the whole exchange against a loopback server that answers each ticket request as a case
// says (what fails must fail before the wait and without an upload).
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "crash/send.h"

namespace {

// Hashes the whole text in one call, so the search in proof_of_work is checked against a separate
// computation. The bit count still comes from leading_zero_bits, which the next test pins on its
// own.
int zero_bits_of(const std::string& text) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
    return crashreport::leading_zero_bits(d, sizeof d);
}

TEST(CrashSend, LeadingZeroBits) {
    // Whole zero bytes add 8 each and the first non-zero byte adds the zeros above its top set
    // bit: 0x00 0x40 gives 8 + 1 = 9, and 0 0 0 1 gives 24 + 7 = 31. With no set bit the count
    // ends at the length, 32 * 8 = 256.
    struct Case {
        std::vector<unsigned char> bytes;
        int bits;
    } cases[] = {{{0x80, 0}, 0},
                 {{0x01, 0xff}, 7},
                 {{0x00, 0x40}, 9},
                 {{0, 0, 0, 1}, 31},
                 {std::vector<unsigned char>(32, 0), 256}};
    for (const Case& c : cases)
        EXPECT_EQ(crashreport::leading_zero_bits(c.bytes.data(), c.bytes.size()), c.bits);
}

// The smallest qualifying number: it qualifies and none below it does.
TEST(CrashSend, ProofOfWorkIsTheSmallest) {
    // The hashed text is the ticket's raw bytes, a colon and the number, so quotes and non-ASCII
    // bytes go in unescaped and an empty ticket still has a proof.
    for (const char* ticket : {"t1", "", "a \"quoted\" ticket", "ünïcode"}) {
        // Each extra bit doubles the expected search; 12 bits take about 4096 hashes, and the loop
        // below repeats them all.
        for (int bits : {1, 4, 8, 12}) {
            const std::string nonce = crashreport::proof_of_work(ticket, bits);
            // Must stop the test here, as std::stol throws on an empty string.
            ASSERT_FALSE(nonce.empty());
            const long n = std::stol(nonce);
            EXPECT_EQ(std::to_string(n), nonce); // no sign, no leading zeros
            EXPECT_GE(zero_bits_of(std::string(ticket) + ":" + nonce), bits);
            for (long k = 0; k < n; ++k)
                ASSERT_LT(zero_bits_of(std::string(ticket) + ":" + std::to_string(k)), bits)
                    << ticket << " " << bits << " " << k;
        }
    }
}

TEST(CrashSend, Body) {
    EXPECT_EQ(crashreport::send_body("1.0.1", "t1", "7", "{\"schema\":1}"),
              "{\"kind\":\"crash\",\"version\":\"1.0.1\",\"ticket\":\"t1\",\"nonce\":\"7\","
              "\"x_ref\":\"\",\"report\":{\"schema\":1}}");
    EXPECT_EQ(crashreport::send_body("1.0.1", "a\"b\\c", "0", "{ \"x\" : \"\\u00e9\" }"),
              "{\"kind\":\"crash\",\"version\":\"1.0.1\",\"ticket\":\"a\\\"b\\\\c\",\"nonce\":"
              "\"0\",\"x_ref\":\"\",\"report\":{ \"x\" : \"\\u00e9\" }}");
}

// A loopback HTTP server: every request recorded, GET /ticket answered with the case's
// status and body, POST with the upload status.
struct Server {
    int fd = -1, port = 0;
    // A test sets these before it sends anything. The serving thread reads them without the lock,
    // so they must not change during an exchange.
    int ticket_status = 200, upload_status = 204;
    std::string ticket_body;
    std::mutex m;
    std::vector<std::string> requests; // "METHOD PATH\nBODY"
    std::atomic<bool> stop{false};
    std::thread t;

    Server() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is still 0 here, so the kernel picks a free one and getsockname reads it back.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        listen(fd, 8);
        // Started last, since serve uses the socket at once. The socket already listens, so a
        // client may connect as soon as the constructor returns.
        t = std::thread([this] { serve(); });
    }
    ~Server() {
        stop = true;
        // Wakes the thread out of a blocking accept, which then fails and ends serve. The
        // descriptor is closed only after the join, so its number cannot be reused while the
        // thread still holds it.
        shutdown(fd, SHUT_RDWR);
        t.join();
        close(fd);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
    void serve() {
        while (!stop) {
            int c = accept(fd, nullptr, nullptr);
            if (c < 0) return;
            std::string in;
            char buf[4096];
            size_t head_end = std::string::npos, want = 0;
            while (true) {
                // Searches all that has arrived, as the blank line may be split between two reads.
                // Without a Content-Length, want stays 0 and the request is complete at the end of
                // its head.
                if (head_end == std::string::npos &&
                    (head_end = in.find("\r\n\r\n")) != std::string::npos) {
                    head_end += 4;
                    std::string lower = in.substr(0, head_end);
                    for (char& ch : lower) ch = char(std::tolower((unsigned char)ch));
                    if (size_t p = lower.find("content-length:"); p != std::string::npos)
                        want = std::stoul(lower.substr(p + 15));
                }
                if (head_end != std::string::npos && in.size() >= head_end + want) break;
                ssize_t n = read(c, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, size_t(n));
            }
            const std::string line = in.substr(0, in.find("\r\n"));
            const std::string method = line.substr(0, line.find(' '));
            // For "GET /api/ticket HTTP/1.1" the last space is at 15, so the path is 15 - 3 - 1 =
            // 11 characters from index 4.
            const std::string path =
                line.substr(method.size() + 1, line.rfind(' ') - method.size() - 1);
            {
                // Recorded before the answer is written, so a client that has its answer can count
                // on finding its request in the list.
                std::lock_guard<std::mutex> g(m);
                requests.push_back(method + " " + path + "\n" +
                                   (head_end == std::string::npos ? "" : in.substr(head_end)));
            }
            const bool ticket = method == "GET";
            const int status = ticket ? ticket_status : upload_status;
            const std::string body = ticket ? ticket_body : "";
            // One request is served per connection; "Connection: close" makes the client open a
            // new one for the upload.
            const std::string out = "HTTP/1.1 " + std::to_string(status) +
                                    " X\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body;
            (void)!write(c, out.data(), out.size());
            close(c);
        }
    }
};

TEST(CrashSend, RefusedTicketsFailAtOnce) {
    struct Case {
        int status;
        const char* body;
    } cases[] = {
        {200, "{\"ticket\":\"t1\",\"bits\":0}"},
        {200, "{\"ticket\":\"t1\",\"bits\":31}"},
        {200, "{\"ticket\":\"t1\",\"bits\":-3}"},
        {200, "{\"ticket\":\"\",\"bits\":8}"},
        {200, "{\"bits\":8}"},
        {200, "{\"ticket\":\"t1\",\"bits\":8.5}"},
        {200, "ticket t1 bits 8"},
        {500, "{\"ticket\":\"t1\",\"bits\":8}"},
    };
    // In the 500 case the body alone would be acceptable, so only the status can cause the
    // refusal.
    for (const Case& c : cases) {
        Server s;
        s.ticket_status = c.status;
        s.ticket_body = c.body;
        crashreport::Offer o;
        o.version = "1.0.1";
        o.api = s.base();
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(crashreport::send_report(o, "{}")) << c.body;
        // A full send takes at least 5 s, as UploadStatus checks, so staying under 4 s shows the
        // wait was never entered.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4)) << c.body;
        // The server thread is still running. The guard is declared after the server, so it is
        // released before the destructor joins that thread.
        std::lock_guard<std::mutex> g(s.m);
        ASSERT_EQ(s.requests.size(), 1u) << c.body;
        EXPECT_EQ(s.requests[0], "GET /ticket\n");
    }
    crashreport::Offer nowhere;
    nowhere.api = "http://127.0.0.1:1";
    EXPECT_FALSE(crashreport::send_report(nowhere, "{}"));
}

TEST(CrashSend, UploadStatus) {
    struct Case {
        int status;
        bool ok;
    } cases[] = {{204, true}, {201, false}};
    for (const Case& c : cases) {
        Server s;
        // The unknown member with nested values must not spoil the reading of the ticket.
        s.ticket_body = "{\"ticket\":\"t1\",\"bits\":8,\"other\":[1,{}]}";
        s.upload_status = c.status;
        crashreport::Offer o;
        o.version = "1.0.1";
        // With a path in the base address, the ticket is asked for below it and the upload goes to
        // the path itself.
        o.api = s.base() + "/api";
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(crashreport::send_report(o, "{\"schema\":1}"), c.ok);
        // 8 bits need only about 256 hashes, so the 5 s come from a deliberate wait and not from
        // the work.
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        std::lock_guard<std::mutex> g(s.m);
        ASSERT_EQ(s.requests.size(), 2u);
        EXPECT_EQ(s.requests[0], "GET /api/ticket\n");
        // The smallest number is the same on every run, so the whole upload can be compared
        // exactly.
        const std::string nonce = crashreport::proof_of_work("t1", 8);
        EXPECT_EQ(s.requests[1],
                  "POST /api\n" + crashreport::send_body("1.0.1", "t1", nonce, "{\"schema\":1}"));
    }
}

} // namespace
