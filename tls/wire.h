// Reading and building handshake messages: a cursor that checks every length before it takes
// bytes (base's bounded reader underneath), and a growable message builder with length
// prefixes filled in afterwards. Used by client.cpp, tls12.cpp and server.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/mem.h"
#include "base/reader.h"
#include "tls/crypto.h"
#include "tls/tls.h"

namespace tls {

// A cursor over a message, on base's bounded reader: a read past the end fails the reader and
// gives zero or nothing, and the failure sticks, so a run of reads is checked once with ok().
struct Reader {
    base::Byte_Reader r;

    explicit Reader(Bytes b) : r(base::byte_reader(b)) {}
    bool ok() const { return !r.failed; }
    size_t left() const { return ok() ? base::reader_left(r) : 0; }
    bool done() const { return base::reader_done(r); }
    size_t at() const { return r.pos; }
    uint8_t u8() { return base::read_u8(r).value_or(0); }
    uint16_t u16() { return base::read_be16(r).value_or(0); }
    uint32_t u24() { return base::read_be24(r).value_or(0); }
    Bytes take(size_t k) { return base::read_bytes(r, k).value_or(Bytes{}); }
};

struct Writer {
    base::Array<uint8_t> b;
    bool ok = true;

    explicit Writer(base::Allocator a) { b.alloc = a; }
    ~Writer() { base::array_free(b); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void put(Bytes bytes) { ok = ok && base::array_append(b, bytes.data(), int64_t(bytes.size())); }
    void u8(uint8_t v) { put(Bytes(&v, 1)); }
    void u16(uint16_t v) {
        uint8_t x[2];
        base::store_be16(x, v);
        put(Bytes(x, 2));
    }
    void u24(uint32_t v) {
        uint8_t x[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        put(Bytes(x, 3));
    }
    // A length prefix of `width` bytes to be filled by end() once its contents are written.
    size_t begin(int width) {
        size_t at = size_t(b.len);
        for (int i = 0; i < width; ++i) u8(0);
        return at;
    }
    void end(size_t at, int width) {
        if (!ok) return;
        size_t len = size_t(b.len) - at - size_t(width);
        for (int i = 0; i < width; ++i) b.data[at + i] = uint8_t(len >> (8 * (width - 1 - i)));
    }
    Bytes bytes() const { return Bytes(b.data, size_t(b.len)); }
};

// A handshake message goes out in as many records as it needs and joins the transcript unless
// told otherwise.
inline bool send_message(Conn* c, Bytes msg, bool add_to_transcript = true) {
    if (add_to_transcript && !transcript_add(c, msg)) return false;
    for (size_t at = 0; at < msg.size(); at += k_max_payload) {
        size_t n = msg.size() - at < k_max_payload ? msg.size() - at : k_max_payload;
        if (!write_record(c, k_handshake, msg.subspan(at, n))) return false;
    }
    return true;
}

// The signed content of a TLS 1.3 CertificateVerify.
inline size_t certificate_verify_content(const uint8_t* th, size_t hl, uint8_t* out) {
    static const char label[] = "TLS 1.3, server CertificateVerify";
    std::memset(out, 0x20, 64);
    std::memcpy(out + 64, label, sizeof label); // with its terminating zero byte
    std::memcpy(out + 64 + sizeof label, th, hl);
    return 64 + sizeof label + hl;
}
inline constexpr size_t k_cv_content_max = 64 + 34 + k_max_hash;

// The random value of RFC 8446 section 4.1.3 that marks a ServerHello as a HelloRetryRequest.
inline constexpr uint8_t k_hrr_random[32] = {
    0xCF, 0x21, 0xAD, 0x74, 0xE5, 0x9A, 0x61, 0x11, 0xBE, 0x1D, 0x8C, 0x02, 0x1E, 0x65, 0xB8, 0x91,
    0xC2, 0xA2, 0x11, 0x16, 0x7A, 0xBB, 0x8C, 0x5E, 0x07, 0x9E, 0x09, 0xE2, 0xC8, 0xA8, 0x33, 0x9C};

// After a HelloRetryRequest the transcript restarts with the hash of the first ClientHello in
// its place (RFC 8446 section 4.4.1); the connection's suite gives the hash.
inline bool transcript_restart(Conn* c) {
    const size_t hl = size_t(hash_len(c->suite.hash));
    uint8_t hashed[4 + k_max_hash] = {254, 0, 0, uint8_t(hl)};
    transcript_hash(c, hashed + 4);
    c->transcript.len = 0;
    return transcript_add(c, Bytes(hashed, 4 + hl));
}

// The client's ClientHello for the key share, with the cookie of a HelloRetryRequest when there
// was one (client.cpp).
bool client_hello(const Conn* c, const Key_Share& ks, const uint8_t* random,
                  const uint8_t* session_id, Bytes cookie, Writer& w);

// The client's TLS 1.2 path after a TLS 1.2 ServerHello (already in the transcript).
Error handshake12(Conn* c, const uint8_t* client_random, const uint8_t* server_random,
                  bool extended_master_secret, base::Allocator a);

} // namespace tls
