// The IK pattern, as the Noise Protocol Framework writes it:
//   <- s
//   ...
//   -> e, es, s, ss
//   <- e, ee, se
// with the symmetric state (chaining key ck, hash h, cipher state) of the framework's
// MixHash, MixKey, EncryptAndHash and DecryptAndHash, HKDF over HMAC-BLAKE2s.
// Covered by kivocloud/test/noise_test.cpp.
#include "kivocloud/noise.h"

#include <cstring>

#include "base/bytes.h"

namespace kivocloud {

namespace {

constexpr size_t dh_len = 32;

// For n = 258 the bytes are 00 00 00 00 02 01 00 00 00 00 00 00.
void make_nonce(uint64_t n, uint8_t nonce[12]) {
    std::memset(nonce, 0, 4);
    base::store_le64(nonce + 4, n);
}

bool mix_hash(Handshake* hs, std::string_view data) {
    // Hashed into a local first, because the old h is still part of the input.
    uint8_t h[32];
    bool ok = blake2s(view_of(hs->h, 32), data, h);
    std::memcpy(hs->h, h, 32);
    return ok;
}

// The framework's HKDF with two outputs.
bool hkdf2(const uint8_t ck[32], std::string_view ikm, uint8_t out1[32], uint8_t out2[32]) {
    // temp = HMAC(ck, ikm), out1 = HMAC(temp, 01), out2 = HMAC(temp, out1 then 02). out1 feeds
    // out2, so the order is fixed.
    uint8_t temp[32];
    const uint8_t one = 1, two = 2;
    bool ok = hmac_blake2s(ck, ikm, {}, temp) && hmac_blake2s(temp, view_of(&one, 1), {}, out1) &&
              hmac_blake2s(temp, view_of(out1, 32), view_of(&two, 1), out2);
    wipe(temp, 32);
    return ok;
}

// ck and a new cipher key from HKDF(ck, ikm).
bool mix_key(Handshake* hs, const uint8_t ikm[32]) {
    uint8_t ck[32], k[32];
    bool ok = hkdf2(hs->ck, view_of(ikm, dh_len), ck, k);
    if (ok) {
        // ck moves on only when both outputs exist. Setting the key also puts the counter back to
        // 0, so each mixed key starts with its own first nonce.
        std::memcpy(hs->ck, ck, 32);
        ok = cipher_set_key(&hs->cs, k);
    }
    wipe(ck, 32);
    wipe(k, 32);
    return ok;
}

// A failed exchange leaves ck and the cipher key as they were, and the shared secret is wiped on
// either path.
bool mix_dh(Handshake* hs, const X25519_Key& mine, const uint8_t theirs[32]) {
    uint8_t shared[32];
    bool ok = x25519_shared(mine, view_of(theirs, dh_len), shared) && mix_key(hs, shared);
    wipe(shared, sizeof shared);
    return ok;
}

bool encrypt_and_hash(Handshake* hs, std::string_view plain, std::string* out) {
    // Appends, since out already holds the ephemeral key. What gets hashed is the sealed form, tag
    // included, as the reader does it.
    size_t at = out->size();
    out->resize(at + plain.size() + (hs->cs.has_key ? tag_len : 0));
    auto* p = reinterpret_cast<uint8_t*>(out->data()) + at;
    return cipher_seal(&hs->cs, view_of(hs->h, 32), bytes_of(plain), plain.size(), p) &&
           mix_hash(hs, view_of(p, out->size() - at));
}

// The ciphertext is hashed in after it was opened with the hash before it.
bool decrypt_and_hash(Handshake* hs, std::string_view sealed, uint8_t* out) {
    return cipher_open(&hs->cs, view_of(hs->h, 32), bytes_of(sealed), sealed.size(), out) &&
           mix_hash(hs, sealed);
}

bool decrypt_payload(Handshake* hs, std::string_view sealed, std::string* payload) {
    size_t over = hs->cs.has_key ? tag_len : 0;
    // Keeps the subtraction below from wrapping. Exactly 16 bytes under a key are an empty
    // payload, which is valid.
    if (sealed.size() < over) return false;
    payload->assign(sealed.size() - over, '\0');
    if (decrypt_and_hash(hs, sealed, reinterpret_cast<uint8_t*>(payload->data()))) return true;
    payload->clear();
    return false;
}

} // namespace

bool cipher_set_key(Cipher_State* cs, const uint8_t k[32]) {
    std::memcpy(cs->k, k, 32);
    cs->n = 0;
    cs->has_key = tls::aead_init(&cs->aead, tls::Aead_Alg::Chacha20_Poly1305, k, true);
    return cs->has_key;
}

// Has to stay repeatable: when a Handshake ends, handshake_wipe calls this and the destructor of
// its cs calls it again.
void cipher_wipe(Cipher_State* cs) {
    wipe(cs->k, sizeof cs->k);
    cs->n = 0;
    cs->has_key = false;
    tls::aead_free(&cs->aead);
}

bool cipher_seal(Cipher_State* cs, std::string_view ad, const uint8_t* plain, size_t len,
                 uint8_t* out) {
    if (!cs->has_key) {
        // memmove, because the two buffers may overlap.
        if (len > 0 && out != plain) std::memmove(out, plain, len);
        return true;
    }
    if (cs->n == UINT64_MAX) return false; // the last nonce is reserved
    uint8_t nonce[12];
    make_nonce(cs->n, nonce);
    if (len > 0 && out != plain) std::memmove(out, plain, len);
    if (!tls::aead_seal(&cs->aead, nonce, tls::Bytes(bytes_of(ad), ad.size()), out, len, out + len))
        return false;
    // The counter moves only after success, and must move then: sealing two messages under one
    // nonce would break the cipher.
    ++cs->n;
    return true;
}

bool cipher_open(Cipher_State* cs, std::string_view ad, const uint8_t* sealed, size_t len,
                 uint8_t* out) {
    if (!cs->has_key) {
        if (len > 0 && out != sealed) std::memmove(out, sealed, len);
        return true;
    }
    if (len < tag_len || cs->n == UINT64_MAX) return false;
    size_t n = len - tag_len;
    uint8_t nonce[12], tag[tag_len];
    make_nonce(cs->n, nonce);
    // The tag is copied before the text is moved, so an out that overlaps sealed cannot overwrite
    // it.
    std::memcpy(tag, sealed + n, tag_len);
    if (n > 0 && out != sealed) std::memmove(out, sealed, n);
    if (!tls::aead_open(&cs->aead, nonce, tls::Bytes(bytes_of(ad), ad.size()), out, n, tag)) {
        // The buffer may hold bytes that did not authenticate; none are left for the caller. The
        // counter stays, so the next message is tried with the same nonce.
        wipe(out, n);
        return false;
    }
    ++cs->n;
    return true;
}

bool handshake_start(Handshake* hs, bool initiator, std::string_view prologue,
                     const uint8_t s_priv[32], const uint8_t* rs, const uint8_t* fixed_e) {
    handshake_wipe(hs);
    hs->initiator = initiator;
    // An initiator without the peer's key and a responder given one are both refused.
    if (initiator != (rs != nullptr)) return false;
    // The name is longer than a hash, so h starts as its hash.
    if (!blake2s(noise_protocol, {}, hs->h)) return false;
    // The name has 33 bytes against 32 for a hash. ck starts equal to h, and the two part with the
    // next mix.
    std::memcpy(hs->ck, hs->h, 32);
    if (!mix_hash(hs, prologue) || !x25519_from_private(&hs->s, s_priv)) return false;
    if (initiator) std::memcpy(hs->rs, rs, 32);
    // The pre-message: the responder's static key.
    if (!mix_hash(hs, view_of(initiator ? hs->rs : x25519_public(hs->s), 32))) return false;
    return fixed_e ? x25519_from_private(&hs->e, fixed_e) : x25519_make(&hs->e);
}

bool handshake_write(Handshake* hs, std::string_view payload, std::string* out) {
    out->clear();
    // The initiator writes message 0 and the responder message 1; a call out of turn fails and
    // changes no keys.
    if (hs->step != (hs->initiator ? 0 : 1)) return false;
    out->append(view_of(x25519_public(hs->e), 32));
    bool ok = mix_hash(hs, view_of(x25519_public(hs->e), 32));
    if (hs->initiator) {
        // The order is the pattern itself: es sets the first cipher key, so s already travels
        // encrypted. The message is 32 + 48 + payload + 16 bytes, thus 96 with an empty payload.
        ok = ok && mix_dh(hs, hs->e, hs->rs) &&                              // es
             encrypt_and_hash(hs, view_of(x25519_public(hs->s), 32), out) && // s
             mix_dh(hs, hs->s, hs->rs);                                      // ss
    } else {
        // Needs re and rs from handshake_read. With an empty payload the answer is 32 + 16 = 48
        // bytes.
        ok = ok && mix_dh(hs, hs->e, hs->re) && // ee
             mix_dh(hs, hs->e, hs->rs);         // se
    }
    ok = ok && encrypt_and_hash(hs, payload, out);
    // Counts a failed message too, so a retry needs a new handshake_start. The return value, not
    // step, tells whether it worked.
    ++hs->step;
    if (!ok) out->clear();
    return ok;
}

bool handshake_read(Handshake* hs, std::string_view msg, std::string* payload) {
    payload->clear();
    if (hs->step != (hs->initiator ? 1 : 0)) return false;
    ++hs->step;
    if (msg.size() < 32) return false;
    std::memcpy(hs->re, msg.data(), 32);
    if (!mix_hash(hs, msg.substr(0, 32))) return false;
    msg.remove_prefix(32);
    if (hs->initiator) {
        // Mirrors the responder's writing: its DH of e with our s is our DH of s with its e, so
        // both reach the same ck.
        return mix_dh(hs, hs->e, hs->re) && // ee
               mix_dh(hs, hs->s, hs->re) && // se
               decrypt_payload(hs, msg, payload);
    }
    if (!mix_dh(hs, hs->s, hs->re)) return false; // es
    // The encrypted static key is 32 bytes and a 16-byte tag; shorter input must stop before it is
    // cut up.
    if (msg.size() < 32 + tag_len) return false;
    if (!decrypt_and_hash(hs, msg.substr(0, 32 + tag_len), hs->rs)) return false; // s
    msg.remove_prefix(32 + tag_len);
    // rs has only just been decrypted, so ss cannot come earlier; the payload opens only if the
    // sender holds the private half of that key.
    return mix_dh(hs, hs->s, hs->rs) && // ss
           decrypt_payload(hs, msg, payload);
}

bool handshake_split(Handshake* hs, Cipher_State* first, Cipher_State* second) {
    // Only after both messages, as ck is final then. Both roles get the keys in the same order:
    // the initiator seals with first, the responder opens with it.
    if (hs->step != 2) return false;
    uint8_t k1[32], k2[32];
    bool ok = hkdf2(hs->ck, {}, k1, k2) && cipher_set_key(first, k1) && cipher_set_key(second, k2);
    wipe(k1, 32);
    wipe(k2, 32);
    return ok;
}

// Puts step back to 0 as well, so handshake_start can reuse the record; it calls this before
// anything else.
void handshake_wipe(Handshake* hs) {
    wipe(hs->ck, sizeof hs->ck);
    wipe(hs->h, sizeof hs->h);
    wipe(hs->rs, sizeof hs->rs);
    wipe(hs->re, sizeof hs->re);
    cipher_wipe(&hs->cs);
    x25519_free(&hs->s); // frees and cleanses the private keys
    x25519_free(&hs->e);
    hs->step = 0;
}

} // namespace kivocloud
