// Reading and building handshake messages: a cursor that checks every length before it takes
// bytes (a failed take sets ok to false and gives nothing), and a growable message builder with
// length prefixes filled in afterwards. Used by client.cpp, tls12.cpp and server.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "base/bytes.h"
#include "base/mem.h"
#include "tls/crypto.h"
#include "tls/tls.h"

namespace tls {

struct Reader {
    const uint8_t* p;
    size_t n;
    size_t at = 0;
    bool ok = true;

    explicit Reader(Bytes b) : p(b.data()), n(b.size()) {}
    size_t left() const { return ok ? n - at : 0; }
    bool done() const { return ok && at == n; }
    bool need(size_t k) {
        if (ok && n - at >= k) return true;
        ok = false;
        return false;
    }
    uint8_t u8() { return need(1) ? p[at++] : 0; }
    uint16_t u16() {
        if (!need(2)) return 0;
        uint16_t v = base::load_be16(p + at);
        at += 2;
        return v;
    }
    uint32_t u24() {
        if (!need(3)) return 0;
        uint32_t v = base::load_be24(p + at);
        at += 3;
        return v;
    }
    Bytes take(size_t k) {
        if (!need(k)) return {};
        Bytes b(p + at, k);
        at += k;
        return b;
    }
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

// The client's ClientHello for the key share, with the cookie of a HelloRetryRequest when there
// was one (client.cpp).
bool client_hello(const Conn* c, const Key_Share& ks, const uint8_t* random,
                  const uint8_t* session_id, Bytes cookie, Writer& w);

// The client's TLS 1.2 path after a TLS 1.2 ServerHello (already in the transcript).
Error handshake12(Conn* c, const uint8_t* client_random, const uint8_t* server_random,
                  bool extended_master_secret, base::Allocator a);

} // namespace tls
