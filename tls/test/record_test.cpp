// The record layer: the protected records of RFC 8448's trace sealed and opened byte for byte
// (fed whole and in chunks of every small size), then the edges: length limits,
// change_cipher_spec, padding, alerts, reassembly of handshake messages, KeyUpdate, splitting of
// application data, time-outs, TLS 1.2 records and their change of keys.
#include <gtest/gtest.h>

#include <cstring>

#include "base/arena.h"
#include "base/bytes.h"
#include "tls/test/tls_test_util.h"
#include "tls/tls.h"

using namespace tls_test;

namespace {

std::map<std::string, Buf>& trace() {
    static std::map<std::string, Buf> t = read_trace("test/data/rfc8448.txt");
    return t;
}
const Buf& tv(const char* name) { return trace()[name]; }

Buf app_data() {
    Buf b;
    for (int i = 0; i <= 0x31; ++i) b.push_back(uint8_t(i));
    return b;
}

const tls::Suite& aes128() { return *tls::find_suite(0x1301); }

struct Peer {
    Mem mem;
    tls::Conn* c;
    base::Arena arena;
    explicit Peer(uint16_t suite = 0x1301) {
        c = tls::conn_new(mem_transport(&mem));
        c->suite = *tls::find_suite(suite);
    }
    ~Peer() {
        if (c) tls::destroy(c);
    }
    void read_with(const char* secret) {
        ASSERT_TRUE(tls::set_traffic_keys(&c->read_keys, c->suite, bytes(tv(secret)), false));
        std::memcpy(c->read_secret, tv(secret).data(), 32);
    }
    void write_with(const char* secret) {
        ASSERT_TRUE(tls::set_traffic_keys(&c->write_keys, c->suite, bytes(tv(secret)), true));
    }
    tls::Message message() { return tls::read_handshake(c, base::arena_allocator(arena)); }
    // Reads application data until the connection reports something other than data.
    tls::Error read_all(Buf* got) {
        uint8_t buf[100];
        for (;;) {
            tls::Read_Result r = tls::read(c, buf, sizeof buf);
            if (r.err != tls::Error::None) return r.err;
            got->insert(got->end(), buf, buf + r.count);
        }
    }
};

// A TLS 1.3 record sealed with the keys of a secret at a sequence number, with the inner
// plaintext given whole (content, type, padding).
Buf seal13(const Buf& secret, uint64_t seq, const Buf& inner) {
    tls::Traffic_Keys k;
    EXPECT_TRUE(tls::set_traffic_keys(&k, aes128(), bytes(secret), true));
    k.seq = seq;
    Buf rec = {23, 3, 3, 0, 0};
    base::store_be16(rec.data() + 3, uint16_t(inner.size() + 16));
    rec.insert(rec.end(), inner.begin(), inner.end());
    rec.resize(rec.size() + 16);
    uint8_t nonce[12];
    std::memcpy(nonce, k.iv, 12);
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= uint8_t(seq >> (56 - 8 * i));
    EXPECT_TRUE(tls::aead_seal(&k.aead, nonce, {rec.data(), 5}, rec.data() + 5, inner.size(),
                               rec.data() + 5 + inner.size()));
    tls::keys_wipe(&k);
    return rec;
}

Buf plain(uint8_t type, const Buf& payload) {
    Buf rec = {type, 3, 3, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    rec.insert(rec.end(), payload.begin(), payload.end());
    return rec;
}

TEST(Rfc8448Records, SealedByteForByte) {
    Peer server;
    server.write_with("server_handshake_traffic");
    ASSERT_TRUE(tls::write_record(server.c, tls::k_handshake, bytes(tv("server_flight"))));
    EXPECT_EQ(to_hex(bytes(server.mem.written())), to_hex(bytes(tv("server_flight_record"))));

    Peer client;
    client.write_with("client_handshake_traffic");
    ASSERT_TRUE(tls::write_record(client.c, tls::k_handshake, bytes(tv("client_finished"))));
    EXPECT_EQ(client.mem.written(), tv("client_finished_record"));
    client.mem.writes.clear();
    client.write_with("client_application_traffic");
    ASSERT_TRUE(tls::write(client.c, bytes(app_data())));
    EXPECT_EQ(client.mem.written(), tv("client_application_record"));
    client.mem.writes.clear();
    tls::close(client.c); // the close_notify at sequence 1
    client.c = nullptr;
    EXPECT_EQ(client.mem.written(), tv("client_alert_record"));
}

// The client's side of the trace: the server's flight gives its four messages, and after the
// session ticket (dropped) come the application data and the close_notify. Every chunk size of
// the transport gives the same.
TEST(Rfc8448Records, OpenedWholeAndInChunks) {
    const Buf& flight = tv("server_flight");
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(17), SIZE_MAX}) {
        SCOPED_TRACE(chunk);
        Peer client;
        client.mem.chunk = chunk;
        client.mem.feed(tv("server_flight_record"));
        client.read_with("server_handshake_traffic");
        size_t at = 0;
        for (uint8_t type : {8, 11, 15, 20}) {
            tls::Message m = client.message();
            ASSERT_EQ(m.err, tls::Error::None);
            EXPECT_EQ(m.type, type);
            ASSERT_LE(at + m.whole.size(), flight.size());
            EXPECT_EQ(Buf(m.whole.begin(), m.whole.end()),
                      Buf(flight.begin() + long(at), flight.begin() + long(at + m.whole.size())));
            at += m.whole.size();
        }
        EXPECT_EQ(at, flight.size());

        client.mem.feed(tv("server_ticket_record"));
        client.mem.feed(tv("server_application_record"));
        client.mem.feed(tv("server_alert_record"));
        client.read_with("server_application_traffic");
        Buf got;
        EXPECT_EQ(client.read_all(&got), tls::Error::Closed);
        EXPECT_EQ(got, app_data());
        EXPECT_EQ(client.c->last_alert, 0);
        uint8_t one[1];
        EXPECT_EQ(tls::read(client.c, one, 1).err, tls::Error::Closed); // and stays so
    }
}

// A record of 16640 bytes (2^14 + 256) is read, in the clear or protected, whatever its content
// length; one of 16641 is refused. A handshake record with nothing in it is read as one.
TEST(Records, LengthLimits) {
    Buf full(16384, 0);
    Buf over(16385, 0);
    Buf padded = full;
    padded.push_back(23);
    padded.resize(16640 - 16, 0); // the largest a record may be, mostly padding
    Buf inner_over = over;
    inner_over.push_back(23);
    struct Case {
        const char* what;
        bool sealed;
        Buf bytes; // the record, or with `sealed` its inner plaintext
        tls::Error err;
        size_t payload;
    };
    const Case cases[] = {
        {"2^14 in the clear", false, full, tls::Error::None, 16384},
        {"2^14 + 1 in the clear", false, over, tls::Error::None, 16385},
        {"2^14 + 256 in the clear", false, Buf(16640, 0), tls::Error::None, 16640},
        {"2^14 + 257 in the clear", false, Buf(16641, 0), tls::Error::Protocol, 0},
        {"2^14 protected, padded to the limit", true, padded, tls::Error::None, 16384},
        {"2^14 + 1 protected", true, inner_over, tls::Error::None, 16385},
        {"an empty handshake record", false, {}, tls::Error::None, 0},
        {"an empty handshake record, protected", true, {22}, tls::Error::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer p;
        if (c.sealed) {
            p.read_with("server_application_traffic");
            p.mem.feed(seal13(tv("server_application_traffic"), 0, c.bytes));
        } else {
            p.mem.feed(plain(tls::k_handshake, c.bytes));
        }
        tls::Record r = tls::read_record(p.c);
        EXPECT_EQ(r.err, c.err);
        if (c.err == tls::Error::None) { EXPECT_EQ(r.payload.size(), c.payload); }
        EXPECT_TRUE(p.mem.writes.empty()); // no alert
    }
    Peer big; // a protected record's own limit
    big.read_with("server_application_traffic");
    Buf rec = {23, 3, 3, 0x41, 0x01}; // 16641
    rec.resize(5 + 16641, 0);
    big.mem.feed(rec);
    EXPECT_EQ(tls::read_record(big.c).err, tls::Error::Protocol);
    Peer p;
    p.mem.feed({22, 3, 3, 0, 10, 1, 2, 3}); // the stream ends inside the record
    EXPECT_EQ(tls::read_record(p.c).err, tls::Error::Io);
}

TEST(Records, ChangeCipherSpecOfTls13IsSkipped) {
    Peer p;
    Buf ccs = plain(tls::k_change_cipher_spec, {1});
    p.mem.feed(ccs);
    p.mem.feed(plain(tls::k_handshake, {1, 2, 3}));
    tls::Record r = tls::read_record(p.c);
    EXPECT_EQ(r.type, tls::k_handshake);
    // Also once the keys are on.
    p.read_with("server_application_traffic");
    p.mem.feed(ccs);
    p.mem.feed(seal13(tv("server_application_traffic"), 0, {'h', 'i', 23}));
    r = tls::read_record(p.c);
    ASSERT_EQ(r.err, tls::Error::None);
    EXPECT_EQ(r.type, tls::k_application_data);
    EXPECT_EQ(Buf(r.payload.begin(), r.payload.end()), Buf({'h', 'i'}));
}

TEST(Records, PaddingAndInnerTypes) {
    struct Case {
        Buf inner;
        tls::Error err;
        uint8_t type;
        Buf content;
    };
    const Case cases[] = {
        {{'o', 'k', 23, 0, 0, 0, 0}, tls::Error::None, 23, {'o', 'k'}},
        {{'o', 'k', 0, 23}, tls::Error::None, 23, {'o', 'k', 0}},
        {{0, 0, 0, 0}, tls::Error::Protocol, 0, {}},
        {{1, 40, 21}, tls::Error::Handshake_Failed, 0, {}}, // any other alert, level ignored
        {{2, 0, 21, 0}, tls::Error::Closed, 0, {}},         // close_notify at any level
        {{7, 21}, tls::Error::None, 21, {7}},               // a one-byte alert is plain content
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(to_hex(bytes(c.inner)));
        Peer p;
        p.read_with("server_application_traffic");
        p.mem.feed(seal13(tv("server_application_traffic"), 0, c.inner));
        tls::Record r = tls::read_record(p.c);
        EXPECT_EQ(r.err, c.err);
        if (c.err == tls::Error::None) {
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(Buf(r.payload.begin(), r.payload.end()), c.content);
        }
    }
    Peer p; // a tag that does not match
    p.read_with("server_application_traffic");
    Buf rec = seal13(tv("server_application_traffic"), 0, {'x', 23});
    rec.back() ^= 1;
    p.mem.feed(rec);
    EXPECT_EQ(tls::read_record(p.c).err, tls::Error::Protocol);
    Peer q; // a handshake record where only protected ones may come
    q.read_with("server_application_traffic");
    q.mem.feed(plain(tls::k_handshake, {1}));
    EXPECT_EQ(tls::read_record(q.c).err, tls::Error::Protocol);
}

TEST(Records, AlertsEndReading) {
    Peer p;
    p.mem.feed(plain(tls::k_alert, {2, 40}));
    Buf got;
    EXPECT_EQ(p.read_all(&got), tls::Error::Handshake_Failed);
    EXPECT_EQ(p.c->last_alert, 40);
    EXPECT_EQ(p.c->failure_text, "the other side sent TLS alert 40 (handshake_failure)");
    EXPECT_EQ(p.read_all(&got), tls::Error::Handshake_Failed);
    Peer q;
    q.mem.feed(plain(tls::k_alert, {1}));
    tls::Record r = tls::read_record(q.c);
    EXPECT_EQ(r.err, tls::Error::None);
    EXPECT_EQ(r.type, tls::k_alert);
    Peer s;
    s.mem.feed(plain(tls::k_alert, {1}));
    EXPECT_EQ(s.read_all(&got), tls::Error::Protocol);
    // Nothing is sent on close after a failure.
    tls::close(s.c);
    s.c = nullptr;
    EXPECT_TRUE(s.mem.writes.empty());
}

TEST(Records, HandshakeReassembly) {
    Buf a = {1, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'};
    Buf b = {2, 0, 0, 1, 'z'};
    Peer p; // one message over three records, then two in one
    p.mem.feed(plain(tls::k_handshake, Buf(a.begin(), a.begin() + 2)));
    p.mem.feed(plain(tls::k_handshake, Buf(a.begin() + 2, a.begin() + 6)));
    p.mem.feed(plain(tls::k_handshake, Buf(a.begin() + 6, a.end())));
    Buf ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    p.mem.feed(plain(tls::k_handshake, ab));
    for (const Buf* want : {&a, &a, &b}) {
        tls::Message m = p.message();
        ASSERT_EQ(m.err, tls::Error::None);
        EXPECT_EQ(Buf(m.whole.begin(), m.whole.end()), *want);
        EXPECT_EQ(m.type, (*want)[0]);
        EXPECT_EQ(m.body.size(), want->size() - 4);
    }
    Peer q; // a body longer than 0x40000 bytes, and a record of another type
    q.mem.feed(plain(tls::k_handshake, {1, 4, 0, 1}));
    EXPECT_EQ(q.message().err, tls::Error::Protocol);
    Peer r;
    r.mem.feed(plain(tls::k_application_data, {1}));
    EXPECT_EQ(r.message().err, tls::Error::Protocol);
    Peer s;
    s.mem.feed(plain(tls::k_handshake, {1, 4, 0, 0}));
    s.mem.feed(plain(tls::k_handshake, Buf(16000, 7)));
    EXPECT_EQ(s.message().err, tls::Error::Io); // 0x40000 is allowed; the stream ends first
}

Buf next_secret(const Buf& secret) {
    uint8_t next[32];
    EXPECT_TRUE(
        tls::expand_label(tls::Hash_Alg::Sha256, bytes(secret), "traffic upd", {}, next, 32));
    return Buf(next, next + 32);
}

// A KeyUpdate of one byte moves the read keys on, whether it asks for an update in return or
// not: nothing is sent back, and our later records keep our keys. One of another length is
// dropped and leaves the keys as they were.
TEST(Records, KeyUpdate) {
    const Buf& secret = tv("server_application_traffic");
    const Buf& ours = tv("client_application_traffic");
    struct Case {
        Buf message;
        bool moves;
    };
    const Case cases[] = {{{24, 0, 0, 1, 0}, true},
                          {{24, 0, 0, 1, 1}, true},
                          {{24, 0, 0, 1, 2}, true},
                          {{24, 0, 0, 2, 0, 0}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.message));
        Peer p;
        p.read_with("server_application_traffic");
        p.write_with("client_application_traffic");
        Buf update = c.message;
        update.push_back(22);
        p.mem.feed(seal13(secret, 0, update));
        const Buf next = c.moves ? next_secret(secret) : secret;
        Buf inner = app_data();
        inner.push_back(23);
        p.mem.feed(seal13(next, c.moves ? 0 : 1, inner));
        uint8_t buf[100];
        tls::Read_Result r = tls::read(p.c, buf, sizeof buf);
        ASSERT_EQ(r.err, tls::Error::None);
        EXPECT_EQ(Buf(buf, buf + r.count), app_data());
        EXPECT_EQ(Buf(p.c->read_secret, p.c->read_secret + 32), next);
        ASSERT_TRUE(tls::write(p.c, bytes(std::string("x"))));
        EXPECT_EQ(p.mem.writes, std::vector<Buf>{seal13(ours, 0, {'x', 23})});
    }
}

TEST(Records, WritesSplitAt16384) {
    Peer p;
    p.write_with("client_application_traffic");
    ASSERT_TRUE(tls::write(p.c, bytes(Buf(40000, 'x'))));
    ASSERT_EQ(p.mem.writes.size(), 3u);
    size_t sizes[3] = {16384, 16384, 7232};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p.mem.writes[i].size(), 5 + sizes[i] + 1 + 16);
    EXPECT_TRUE(tls::write(p.c, {}));
    EXPECT_EQ(p.mem.writes.size(), 3u);
}

TEST(Records, TimeOutLeavesTheConnectionUsable) {
    Peer p;
    p.read_with("server_application_traffic");
    Buf inner = app_data();
    inner.push_back(23);
    p.mem.feed(seal13(tv("server_application_traffic"), 0, inner));
    p.mem.timeout_at = 3; // inside the record's header
    p.mem.chunk = 3;
    uint8_t buf[100];
    tls::Read_Result r = tls::read(p.c, buf, sizeof buf);
    EXPECT_EQ(r.err, tls::Error::Io);
    EXPECT_EQ(p.c->sticky, tls::Error::None);
    r = tls::read(p.c, buf, sizeof buf);
    ASSERT_EQ(r.err, tls::Error::None);
    EXPECT_EQ(Buf(buf, buf + r.count), app_data());
    // Without the time-out flag a failed read is the end.
    r = tls::read(p.c, buf, sizeof buf);
    EXPECT_EQ(r.err, tls::Error::Io);
    EXPECT_EQ(p.c->sticky, tls::Error::Io);
    EXPECT_FALSE(tls::write(p.c, bytes(Buf(3, 'x'))));
}

// TLS 1.2 records: the writer's records, after a change_cipher_spec, open with the pending keys,
// for a suite with an explicit nonce and one without.
TEST(Records, Tls12) {
    for (uint16_t id : {uint16_t(0xC02F), uint16_t(0xCCA8), uint16_t(0xC030)}) {
        SCOPED_TRACE(id);
        const tls::Suite& s = *tls::find_suite(id);
        uint8_t key[32], iv[12] = {};
        tls::random_bytes(key, 32);
        tls::random_bytes(iv, s.fixed_iv_len);
        Peer w(id), r(id);
        w.c->tls12 = r.c->tls12 = true;
        ASSERT_TRUE(tls::set_keys12(&w.c->write_keys, s, key, iv, true));
        ASSERT_TRUE(tls::set_keys12(&r.c->pending_read, s, key, iv, false));
        r.c->pending_ready = true;
        ASSERT_TRUE(tls::write(w.c, bytes(app_data())));
        ASSERT_TRUE(tls::write(w.c, bytes(Buf(20000, 'y'))));
        Buf rec0 = w.mem.writes[0];
        EXPECT_EQ(rec0.size(), 5 + (s.fixed_iv_len == 4 ? 8 : 0) + app_data().size() + 16);
        if (s.fixed_iv_len == 4) { // the explicit nonce is the sequence number
            EXPECT_EQ(Buf(rec0.begin() + 5, rec0.begin() + 13), Buf(8, 0));
        }
        r.mem.feed(plain(tls::k_change_cipher_spec, {1}));
        r.mem.feed(w.mem.written());
        static const uint8_t close_notify[2] = {1, 0};
        w.mem.writes.clear();
        ASSERT_TRUE(tls::write_record(w.c, tls::k_alert, {close_notify, 2}));
        r.mem.feed(w.mem.written());
        Buf got;
        EXPECT_EQ(r.read_all(&got), tls::Error::Closed);
        Buf want = app_data();
        want.insert(want.end(), 20000, 'y');
        EXPECT_EQ(got, want);
    }
    struct Case {
        Buf ccs;
        bool pending;
    };
    for (Case c : {Case{{1, 1}, true}, Case{{1}, false}}) {
        Peer r(0xC02F);
        r.c->tls12 = true;
        r.c->pending_ready = c.pending;
        r.mem.feed(plain(tls::k_change_cipher_spec, c.ccs));
        EXPECT_EQ(tls::read_record(r.c).err, tls::Error::Protocol);
    }
}

} // namespace
