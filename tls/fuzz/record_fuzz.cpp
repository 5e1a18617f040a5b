// Fuzzes the record layer: handshake messages reassembled from plain records, and the reading of
// a connection after its handshake (opening records, change_cipher_spec, alerts, post-handshake
// messages and application data). The first byte chooses the suite, the version and whether the
// records are protected; the rest is a list of items, each either raw bytes for the
// transport or a record that the harness seals with the peer's keys, so that what lies inside
// protected records (inner types, padding, alerts, KeyUpdate, handshake fragments) is reached
// and not only the failed opens.
#include <cstdint>
#include <vector>

#include "base/arena.h"
#include "base/bytes.h"
#include "tls/fuzz/fuzz_util.h"

namespace {

struct Sink {
    std::vector<uint8_t> bytes;
};

tls::Transport sink_transport(Sink* s) {
    tls::Transport t;
    t.data = s;
    t.write = [](void* d, const uint8_t* p, size_t n) {
        auto* s = static_cast<Sink*>(d);
        s->bytes.insert(s->bytes.end(), p, p + n);
        return true;
    };
    t.read = [](void*, uint8_t*, size_t, size_t* count) {
        *count = 0;
        return false;
    };
    t.timed_out = [](void*) { return false; };
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint16_t suites[] = {0x1301, 0x1302, 0x1303, 0xC02F, 0xC030, 0xCCA8};
    const tls::Suite* suite = tls::find_suite(suites[(data[0] & 0x3F) % 6]);
    bool chunked = data[0] & 0x80, plain = data[0] & 0x40;
    static const uint8_t secret[48] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const uint8_t key[32] = {9, 9, 9}, iv[12] = {7, 7, 7};

    // The peer seals; the reader opens with the same keys.
    Sink sink;
    tls::Conn* peer = tls::conn_new(sink_transport(&sink));
    if (!peer) return 0;
    peer->suite = *suite;
    peer->tls12 = suite->tls12;
    uint8_t current[48];
    std::memcpy(current, secret, sizeof current);
    size_t hl = size_t(tls::hash_len(suite->hash));
    bool ok = plain || (suite->tls12 ? tls::set_keys12(&peer->write_keys, *suite, key, iv, true)
                                     : tls::set_traffic_keys(&peer->write_keys, *suite,
                                                             tls::Bytes(secret, hl), true));
    // Items: 0: raw bytes; 1: a sealed record of the given type; 2: the change_cipher_spec
    // record that switches a TLS 1.2 reader to its keys; 3: a KeyUpdate sealed under the current
    // keys, after which the peer moves on too.
    size_t at = 1;
    while (ok && at + 4 <= size) {
        uint8_t kind = data[at] & 3, type = data[at + 1];
        size_t len = base::load_be16(data + at + 2) & 0x3FFF;
        at += 4;
        if (len > size - at) len = size - at;
        tls::Bytes payload(data + at, len);
        at += len;
        switch (kind) {
        case 0: sink.bytes.insert(sink.bytes.end(), payload.begin(), payload.end()); break;
        case 1: tls::write_record(peer, type, payload); break;
        case 2: {
            static const uint8_t one[1] = {1};
            tls::write_raw_record(peer, tls::k_change_cipher_spec, tls::Bytes(one, 1));
            break;
        }
        case 3:
            if (!suite->tls12 && !plain) {
                static const uint8_t update[5] = {24, 0, 0, 1, 0};
                tls::write_record(peer, tls::k_handshake, tls::Bytes(update, 5));
                uint8_t next[48];
                ok = tls::expand_label(suite->hash, tls::Bytes(current, hl), "traffic upd", {},
                                       next, hl) &&
                     tls::set_traffic_keys(&peer->write_keys, *suite, tls::Bytes(next, hl), true);
                std::memcpy(current, next, hl);
            }
            break;
        }
    }
    tls::destroy(peer);

    tls_fuzz::Input in{sink.bytes.data(), sink.bytes.size()};
    if (chunked) in.chunk = 7;
    tls::Conn* c = tls::conn_new(tls_fuzz::input_transport(&in));
    if (!c) return 0;
    c->suite = *suite;
    c->tls12 = suite->tls12;
    if (plain) {
        base::Arena arena;
        while (tls::read_handshake(c, base::arena_allocator(arena)).err == tls::Error::None) {}
        tls::destroy(c);
        return 0;
    }
    if (suite->tls12) {
        tls::set_keys12(&c->pending_read, *suite, key, iv, false);
        c->pending_ready = true;
    } else {
        tls::set_traffic_keys(&c->read_keys, *suite, tls::Bytes(secret, hl), false);
        std::memcpy(c->read_secret, secret, hl);
    }
    uint8_t buf[16384];
    for (;;) {
        tls::Read_Result r = tls::read(c, buf, sizeof buf);
        if (r.err != tls::Error::None) break;
    }
    tls::destroy(c);
    return 0;
}
