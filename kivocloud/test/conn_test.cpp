// Frames between two ends of a socket pair: the payload limit, sending while closed, frames
// arriving together and in pieces, a length of 0, time-outs against a closed peer, opening
// short, damaged and mistyped frames; connecting: addresses that do not dial, peers that do not
// finish the handshake, and a name resolved to the loopback service.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "base/base64.h"
#include "base/bytes.h"
#include "kivocloud/conn.h"
#include "kivocloud/testserver/server.h"

namespace kivocloud {
namespace {

struct Pair {
    std::unique_ptr<Cloud_Conn> a = std::make_unique<Cloud_Conn>(); // the client's end
    std::unique_ptr<Cloud_Conn> b = std::make_unique<Cloud_Conn>(); // the service's end
};

// Two connected ends sharing a pair of keys, as a handshake would leave them.
Pair make_pair() {
    Pair p;
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    uint8_t k1[32], k2[32];
    for (int i = 0; i < 32; ++i) k1[i] = uint8_t(i), k2[i] = uint8_t(100 + i);
    for (Cloud_Conn* c : {p.a.get(), p.b.get()}) {
        c->socket = c == p.a.get() ? fds[0] : fds[1];
        cipher_set_key(&c->first, k1);
        cipher_set_key(&c->second, k2);
        c->connected = true;
        set_receive_timeout(c, 20);
    }
    p.a->initiator = true;
    return p;
}

// What is waiting on the socket, read without the frame layer.
std::string pending_bytes(Cloud_Conn* c) {
    std::string out;
    char buf[70000];
    ssize_t n;
    while ((n = recv(c->socket, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, size_t(n));
    return out;
}

bool read_open(Cloud_Conn* c, uint8_t* type, std::string* payload) {
    std::string frame;
    bool ok = false;
    read_frame_or_timeout(c, &frame, &ok);
    return ok && open_frame(c, frame, type, payload);
}

TEST(ConnTest, PayloadLimitAndClosedSends) {
    Pair p = make_pair();
    EXPECT_EQ(send(p.a.get(), 1, std::string(65518, 'x')), Error::None);
    std::string raw = pending_bytes(p.b.get());
    ASSERT_EQ(raw.size(), 2u + 65535u);
    EXPECT_EQ(base::load_be16(bytes_of(raw)), 65535);
    EXPECT_EQ(send(p.a.get(), 1, std::string(65519, 'x')), Error::Too_Large);
    EXPECT_EQ(send_chunk(p.a.get(), bytes_of(std::string(16, 't')), 0, std::string(60001, 'd')),
              Error::Too_Large);
    EXPECT_EQ(pending_bytes(p.b.get()), "");
    p.a->connected = false;
    EXPECT_EQ(send(p.a.get(), 3, {}), Error::Closed);
    EXPECT_EQ(pending_bytes(p.b.get()), "");
}

TEST(ConnTest, FramesTogetherAndInPieces) {
    Pair p = make_pair();
    ASSERT_EQ(send(p.a.get(), 1, "first"), Error::None);
    ASSERT_EQ(send_chunk(p.a.get(), bytes_of(std::string(16, 'T')), 0x0102030405, "data"),
              Error::None);
    std::string both = pending_bytes(p.b.get());
    // Both frames in one read, the peer gone before the second is asked for: it comes from the
    // buffer without a socket read.
    Pair q = make_pair();
    ASSERT_TRUE(send_all(q.a->socket, bytes_of(both), both.size()));
    shutdown(q.a->socket, SHUT_WR);
    uint8_t type = 0;
    std::string payload;
    ASSERT_TRUE(read_open(q.b.get(), &type, &payload));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(payload, "first");
    EXPECT_FALSE(q.b->receive.empty());
    ASSERT_TRUE(read_open(q.b.get(), &type, &payload));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(payload,
              std::string(16, 'T') + std::string("\0\0\0\x01\x02\x03\x04\x05", 8) + "data");
    std::string frame;
    bool ok = true;
    EXPECT_FALSE(read_frame_or_timeout(q.b.get(), &frame, &ok)); // the peer closed: no time-out
    EXPECT_FALSE(ok);

    // One frame in three writes: the first two reads time out, keeping what came.
    Pair r = make_pair();
    std::string one = both.substr(0, 2 + 5 + 1 + 16);
    for (size_t at : {size_t(1), size_t(9)}) {
        std::string part = one.substr(at == 1 ? 0 : 1, at == 1 ? 1 : 8);
        ASSERT_TRUE(send_all(r.a->socket, bytes_of(part), part.size()));
        EXPECT_TRUE(read_frame_or_timeout(r.b.get(), &frame, &ok));
        EXPECT_FALSE(ok);
    }
    ASSERT_TRUE(send_all(r.a->socket, bytes_of(one) + 9, one.size() - 9));
    ASSERT_TRUE(read_open(r.b.get(), &type, &payload));
    EXPECT_EQ(payload, "first");
}

TEST(ConnTest, ReceivedFramesThatEndTheConnection) {
    struct Case {
        const char* name;
        bool timed_out; // read_frame_or_timeout's answer; otherwise opening fails
    };
    // Each case writes its bytes from the service's end (or closes it) and reads at the client.
    const Case cases[] = {
        {"length 0", false},     {"15 bytes", false},    {"damaged tag", false},
        {"type 0", false},       {"type 5", false},      {"empty plaintext", false},
        {"nothing comes", true}, {"peer closes", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p = make_pair();
        Cloud_Conn* b = p.b.get();
        std::string name = c.name, raw;
        auto sealed = [&](std::string_view plain, bool damage) {
            std::string s(plain.size() + tag_len, '\0');
            auto* q = reinterpret_cast<uint8_t*>(s.data());
            cipher_seal(&b->second, {}, bytes_of(plain), plain.size(), q);
            if (damage) s.back() ^= 1;
            uint8_t len[2];
            base::store_be16(len, uint16_t(s.size()));
            return std::string(view_of(len, 2)) + s;
        };
        if (name == "length 0") raw = std::string(2, '\0');
        else if (name == "15 bytes") raw = std::string("\0\x0f", 2) + std::string(15, 'x');
        else if (name == "damaged tag") raw = sealed("\x01{}", true);
        else if (name == "type 0") raw = sealed(std::string(1, '\0') + "{}", false);
        else if (name == "type 5") raw = sealed("\x05{}", false);
        else if (name == "empty plaintext") raw = sealed("", false);
        if (name == "peer closes") shutdown(b->socket, SHUT_WR);
        if (!raw.empty()) { ASSERT_TRUE(send_all(b->socket, bytes_of(raw), raw.size())); }
        std::string frame, payload;
        bool ok = false;
        uint8_t type = 0;
        EXPECT_EQ(read_frame_or_timeout(p.a.get(), &frame, &ok), c.timed_out);
        EXPECT_FALSE(ok && open_frame(p.a.get(), frame, &type, &payload));
    }
    // The four types the service may send all open.
    Pair p = make_pair();
    for (uint8_t t = 1; t <= 4; ++t) {
        ASSERT_EQ(send(p.b.get(), t, "x"), Error::None);
        uint8_t type = 0;
        std::string payload;
        ASSERT_TRUE(read_open(p.a.get(), &type, &payload));
        EXPECT_EQ(type, t);
    }
}

TEST(ConnTest, TakeNeedsAWholeFrame) {
    Cloud_Conn c;
    std::string frame = "kept";
    for (std::string buf : {std::string("\0", 1), std::string("\0\x0a", 2) + std::string(9, 'x')}) {
        c.receive = buf;
        EXPECT_FALSE(take(&c, &frame));
        EXPECT_EQ(c.receive, buf);
    }
    c.receive = std::string("\0\x03", 2) + "abc" + std::string(1, '\0');
    ASSERT_TRUE(take(&c, &frame));
    EXPECT_EQ(frame, "abc");
    EXPECT_EQ(c.receive, std::string(1, '\0'));
}

TEST(ConnTest, ConnectFailures) {
    uint8_t device[32] = {1}, server[32];
    X25519_Key k;
    ASSERT_TRUE(x25519_make(&k));
    std::memcpy(server, x25519_public(k), 32);
    x25519_free(&k);
    int closed_port = 0;
    close(testserver::listen_loopback(0, &closed_port)); // nothing listens there any more
    const std::string dial_cases[] = {
        "nohost",          "127.0.0.1",
        "127.0.0.1:",      "127.0.0.1:0",
        "127.0.0.1:99999", "127.0.0.1:+80",
        ":7843",           "127.0.0.1:" + std::to_string(closed_port)};
    auto c = std::make_unique<Cloud_Conn>();
    for (const std::string& a : dial_cases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(connect(c.get(), a, device, server, "{}"), Error::Dial);
        EXPECT_EQ(c->socket, -1);
    }
    // A peer that takes the connection and then closes it, or answers with junk: not the
    // service that key names. One that says nothing within the time-out is only out of reach;
    // with the cancel descriptor readable, nothing is waited for.
    struct Peer {
        const char* name;
        std::string answer;
        bool silent;
        Error want;
        bool cancelled = false;
    };
    const Peer peers[] = {{"closes", "", false, Error::Handshake},
                          {"junk", std::string("\0\x05hello", 7), false, Error::Handshake},
                          {"silent", "", true, Error::Silent},
                          {"cancelled", "", true, Error::Cancelled, true}};
    const int cancel = eventfd(1, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    for (const Peer& p : peers) {
        SCOPED_TRACE(p.name);
        int port = 0, fd = testserver::listen_loopback(0, &port);
        // A cancelled connect may end before the peer takes it: nobody waits to take it.
        std::thread peer([&] {
            if (p.cancelled) return;
            int sock = accept(fd, nullptr, nullptr);
            char buf[512];
            ssize_t got = recv(sock, buf, sizeof buf, 0);
            while (p.silent && got > 0) got = recv(sock, buf, sizeof buf, 0); // until it gives up
            send_all(sock, bytes_of(p.answer), p.answer.size());
            close(sock);
        });
        c->cancel_fd = p.cancelled ? cancel : -1;
        EXPECT_EQ(connect(c.get(), "127.0.0.1:" + std::to_string(port), device, server, "{}",
                          nullptr, p.cancelled ? 3'600'000 : 300),
                  p.want);
        EXPECT_FALSE(c->connected);
        EXPECT_EQ(c->socket, -1);
        peer.join();
        close(fd);
    }
    close(cancel);
}

TEST(ConnTest, ConnectsByName) {
    testserver::Server s;
    ASSERT_TRUE(testserver::server_start(&s));
    uint8_t device[32] = {7}, server[32];
    ASSERT_TRUE(base::base64_decode(s.public_key_b64, base::Base64_Mode::Strict, server, 32));
    auto c = std::make_unique<Cloud_Conn>();
    ASSERT_EQ(connect(c.get(), "localhost:" + std::to_string(s.port), device, server, "{\"v\":1}"),
              Error::None);
    EXPECT_TRUE(c->connected);
    EXPECT_TRUE(testserver::server_wait(&s, 2000, [&] { return s.handshakes == 1; }));
    EXPECT_EQ(s.hellos.at(0), "{\"v\":1}");
    conn_close(c.get());
    testserver::server_stop(&s);
}

} // namespace
} // namespace kivocloud
