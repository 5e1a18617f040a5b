// The handshake against an independent responder (kivocloud/test/noise_responder.py): fixed
// statics and ephemerals, every message byte-equal to what the pattern gives; our responder
// answering the same first message as it does; the transport's connect against it; damaged
// and short messages and keys of small order refused.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/bytes.h"
#include "kivocloud/conn.h"
#include "kivocloud/json.h"

namespace kivocloud {
namespace {

// The bytes are read as unsigned char, so a byte of 0x80 or above cannot become a negative index
// into d. 0xab gives "ab"; the report is compared as text, so the case of the digits matters.
std::string hex(std::string_view s) {
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) out += {d[c >> 4], d[c & 15]};
    return out;
}

// Gives 32 consecutive byte values, the length of an X25519 key: range(0x41) runs from 0x41 to
// 0x60.
std::string range(int first) {
    std::string s;
    for (int i = 0; i < 32; ++i) s += char(first + i);
    return s;
}

// The keys of the published Noise test vectors.
const std::string init_static = range(0x00), resp_static = range(0x01),
                  init_ephemeral = range(0x20), resp_ephemeral = range(0x41);

// priv must hold 32 bytes, since only its pointer is passed on. The public key is copied into p
// before k is freed. A failure is noted with EXPECT, because ASSERT cannot be used in a function
// that returns a value.
std::string public_of(const std::string& priv) {
    X25519_Key k;
    EXPECT_TRUE(x25519_from_private(&k, bytes_of(priv)));
    std::string p(view_of(x25519_public(k), 32));
    x25519_free(&k);
    return p;
}

// The python responder: started with the keys, it prints its port, serves one connection and
// prints what it saw as JSON.
struct Peer {
    // Stays null when popen fails; port stays 0 when no number was read, which the tests check
    // before they dial.
    FILE* out = nullptr;
    int port = 0;
};

// The arguments are positional and go through the shell. Hex digits need no quoting, but an empty
// payload would vanish from the command line, so '' stands in for it.
Peer start_peer(std::string_view payload1) {
    std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/kivocloud/test/noise_responder.py " +
                      hex(cloud_prologue) + " " + hex(init_static) + " " + hex(init_ephemeral) +
                      " " + hex(resp_static) + " " + hex(resp_ephemeral) + " " + hex(payload1) +
                      (payload1.empty() ? "''" : "");
    Peer p;
    p.out = popen(cmd.c_str(), "r");
    // Waits for the child's first line. If none comes, or it is not a number, port is 0.
    char line[64] = {};
    if (p.out && std::fgets(line, sizeof line, p.out)) p.port = std::atoi(line);
    return p;
}

// The peer's report, and whether it exited cleanly.
bool finish_peer(Peer& p, Json* report) {
    // The port line was already taken from this stream by start_peer, so what is left is the JSON.
    // It is read to the end before pclose, which waits for the child and returns its exit status.
    std::string text;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p.out)) text += buf;
    int status = pclose(p.out);
    return status == 0 && json_parse(text, report);
}

// The caller owns the returned descriptor; -1 means that no connection was made.
int dial(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Each message goes out behind its length as two big-endian bytes, so 106 is sent as 00 6a. m must
// be at most 65535 bytes long, or the cast would cut the length.
bool send_msg(int fd, std::string_view m) {
    uint8_t len[2];
    base::store_be16(len, uint16_t(m.size()));
    return send_all(fd, len, 2) && send_all(fd, bytes_of(m), m.size());
}

// MSG_WAITALL is needed because a stream may hand over a message in pieces. A failed or short read
// gives an empty string, the same as a message of length zero.
std::string read_msg(int fd) {
    uint8_t len[2];
    if (recv(fd, len, 2, MSG_WAITALL) != 2) return {};
    std::string m(base::load_be16(len), '\0');
    if (recv(fd, m.data(), m.size(), MSG_WAITALL) != ssize_t(m.size())) return {};
    return m;
}

TEST(NoiseTest, VectorsAgainstIndependentResponder) {
    Peer peer = start_peer("test_msg_1");
    ASSERT_GT(peer.port, 0);
    int fd = dial(peer.port);
    ASSERT_GE(fd, 0);
    Handshake hs;
    std::string rs = public_of(resp_static), msg0, msg1, payload;
    // The fixed ephemeral key makes the messages repeatable, which the comparisons byte for byte
    // rely on.
    ASSERT_TRUE(handshake_start(&hs, true, cloud_prologue, bytes_of(init_static), bytes_of(rs),
                                bytes_of(init_ephemeral)));
    ASSERT_TRUE(handshake_write(&hs, "test_msg_0", &msg0));
    // 32 bytes of ephemeral key, 48 of encrypted static key with its tag, 10 of payload and its
    // 16-byte tag.
    EXPECT_EQ(msg0.size(), 106u);
    ASSERT_TRUE(send_msg(fd, msg0));
    msg1 = read_msg(fd);
    // The answer carries no static key: 32 bytes of ephemeral key, 10 of payload and a 16-byte
    // tag.
    EXPECT_EQ(msg1.size(), 58u);
    ASSERT_TRUE(handshake_read(&hs, msg1, &payload));
    EXPECT_EQ(payload, "test_msg_1");
    Cipher_State first, second;
    // The initiator seals with the first state and opens with the second. Both are used after the
    // handshake itself is wiped.
    ASSERT_TRUE(handshake_split(&hs, &first, &second));
    handshake_wipe(&hs);
    std::string t0(15 + tag_len, '\0');
    ASSERT_TRUE(cipher_seal(&first, {}, bytes_of(std::string_view("yellowsubmarine")), 15,
                            reinterpret_cast<uint8_t*>(t0.data())));
    ASSERT_TRUE(send_msg(fd, t0));
    std::string t1 = read_msg(fd), back(15, '\0');
    ASSERT_TRUE(
        cipher_open(&second, {}, bytes_of(t1), t1.size(), reinterpret_cast<uint8_t*>(back.data())));
    EXPECT_EQ(back, "yellowsubmarine");
    // Closed before the report is awaited, so a responder still reading gets end of file rather
    // than waiting while finish_peer waits for it.
    close(fd);
    Json report;
    ASSERT_TRUE(finish_peer(peer, &report));
    EXPECT_EQ(json_str(&report, "msg0"), hex(msg0));
    EXPECT_EQ(json_str(&report, "payload0"), hex("test_msg_0"));
    EXPECT_EQ(json_str(&report, "msg1"), hex(msg1));
    EXPECT_EQ(json_str(&report, "transport0"), hex(t0));
    EXPECT_EQ(json_str(&report, "plain0"), hex("yellowsubmarine"));

    // Our responder, given the same first message and ephemeral, answers with the same bytes.
    Handshake r;
    // A responder is not told who calls: the remote static key is null here, and r.rs is filled in
    // by reading msg0, as checked below.
    ASSERT_TRUE(handshake_start(&r, false, cloud_prologue, bytes_of(resp_static), nullptr,
                                bytes_of(resp_ephemeral)));
    ASSERT_TRUE(handshake_read(&r, msg0, &payload));
    EXPECT_EQ(payload, "test_msg_0");
    EXPECT_EQ(hex(view_of(r.rs, 32)), hex(public_of(init_static)));
    std::string ours;
    ASSERT_TRUE(handshake_write(&r, "test_msg_1", &ours));
    EXPECT_EQ(hex(ours), hex(msg1));
    handshake_wipe(&r);
    cipher_wipe(&first);
    cipher_wipe(&second);
}

TEST(NoiseTest, ConnectAgainstIndependentResponder) {
    Peer peer = start_peer("");
    ASSERT_GT(peer.port, 0);
    auto conn = std::make_unique<Cloud_Conn>();
    std::string rs = public_of(resp_static);
    const std::string hello = "{\"v\":1,\"app\":\"kivopdf\",\"build\":\"kivoterm-test-Linux\"}";
    ASSERT_EQ(connect(conn.get(), "127.0.0.1:" + std::to_string(peer.port), bytes_of(init_static),
                      bytes_of(rs), hello, bytes_of(init_ephemeral)),
              Error::None);
    EXPECT_TRUE(conn->connected);
    ASSERT_EQ(send(conn.get(), uint8_t(Cloud_Frame_Type::Message), "{\"id\":1}"), Error::None);
    std::string frame, payload;
    bool ok = false;
    // False is the good outcome here, as the result tells of a timeout; ok tells separately
    // whether a frame was read.
    EXPECT_FALSE(read_frame_or_timeout(conn.get(), &frame, &ok));
    ASSERT_TRUE(ok);
    uint8_t type = 0;
    ASSERT_TRUE(open_frame(conn.get(), frame, &type, &payload));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(payload, "{\"id\":1}");
    conn_close(conn.get());
    Json report;
    ASSERT_TRUE(finish_peer(peer, &report));
    EXPECT_EQ(json_str(&report, "payload0"), hex(hello));
    // On the wire the frame type comes first inside the sealed text, as one byte 0x01, followed by
    // the JSON.
    EXPECT_EQ(json_str(&report, "plain0"), hex(std::string("\x01") + "{\"id\":1}"));
}

TEST(NoiseTest, RefusesDamageAndBadKeys) {
    std::string rs = public_of(resp_static), msg0, payload;
    Handshake hs;
    ASSERT_TRUE(handshake_start(&hs, true, cloud_prologue, bytes_of(init_static), bytes_of(rs),
                                bytes_of(init_ephemeral)));
    ASSERT_TRUE(handshake_write(&hs, "hello", &msg0));
    handshake_wipe(&hs);
    struct Case {
        const char* name;
        std::string msg;
        std::string_view prologue;
    };
    // Byte 5 lies in the ephemeral key (0 to 31), byte 40 in the encrypted static key (32 to 79),
    // and the last byte in the payload's tag.
    std::string flipped_s = msg0, flipped_payload = msg0, flipped_e = msg0;
    flipped_e[5] ^= 1;
    flipped_s[40] ^= 1;
    flipped_payload.back() ^= 1;
    // The cut leaves 95 bytes, one fewer than the 32 + 48 + 16 that even an empty payload takes.
    // With another prologue the bytes are whole, but the two sides' handshake hashes differ, so
    // the tags do not verify.
    const Case cases[] = {
        {"whole", msg0, cloud_prologue}, // the control: taken
        {"ephemeral key damaged", flipped_e, cloud_prologue},
        {"static key damaged", flipped_s, cloud_prologue},
        {"payload damaged", flipped_payload, cloud_prologue},
        {"cut short", msg0.substr(0, 95), cloud_prologue},
        {"another prologue", msg0, "kivopdf/2"},
        {"small-order ephemeral key", std::string(32, '\0') + msg0.substr(32), cloud_prologue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new responder for each case, since reading a message changes the handshake state.
        Handshake r;
        ASSERT_TRUE(
            handshake_start(&r, false, c.prologue, bytes_of(resp_static), nullptr, nullptr));
        // c is a reference, so its address tells which case this is; only the first may be read
        // successfully.
        EXPECT_EQ(handshake_read(&r, c.msg, &payload), &c == &cases[0]);
        handshake_wipe(&r);
    }
    // An initiator told a service key of small order cannot even write its first message.
    ASSERT_TRUE(handshake_start(&hs, true, cloud_prologue, bytes_of(init_static),
                                bytes_of(std::string(32, '\0')), nullptr));
    // handshake_start accepts the key; the refusal comes when the write first combines the
    // ephemeral key with it.
    EXPECT_FALSE(handshake_write(&hs, "hello", &msg0));
    handshake_wipe(&hs);
}

} // namespace
} // namespace kivocloud
