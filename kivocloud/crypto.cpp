// The primitives over libcrypto and libsodium; see crypto.h.
// Covered by kivocloud/test/crypto_test.cpp.
#include "kivocloud/crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sodium.h>

#include <cstring>

namespace kivocloud {

namespace {

// libsodium picks its code for the processor once; every entry point that calls it comes here
// first (sodium_init is safe to call from many threads and again).
void sodium_ready() {
    // The initializer of a function-local static runs once; threads that arrive while it runs wait
    // for it, and later calls only test that it is done.
    static const int ok = sodium_init();
    (void)ok;
}

// The lookup by name happens on the first call and its result is kept for the life of the process,
// so callers must not free it. A failed fetch is kept too: hmac_blake2s then returns false each
// time.
EVP_MAC* hmac_mac() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

} // namespace

void wipe(void* p, size_t n) {
    if (n > 0) sodium_memzero(p, n);
}

void wipe(std::string& s) {
    // Must come before clear(), which sets the size to 0 and would leave nothing to wipe.
    wipe(s.data(), s.size());
    s.clear();
}

bool random_bytes(uint8_t* out, size_t n) { return tls::random_bytes(out, n); }

bool equal_ct(const uint8_t* a, const uint8_t* b, size_t n) { return tls::ct_equal(a, b, n); }

void sha256(std::string_view data, uint8_t out[32]) {
    tls::hash_bytes(tls::Hash_Alg::Sha256, tls::Bytes(bytes_of(data), data.size()), out);
}

// Frees a context left from an earlier run first, so one Sha256 can be started again midway. After
// a failure ctx is null, which sha256_add ignores and sha256_end reports as false.
bool sha256_start(Sha256* s) {
    sha256_free(s);
    s->ctx = EVP_MD_CTX_new();
    if (s->ctx && EVP_DigestInit_ex(s->ctx, EVP_sha256(), nullptr) > 0) return true;
    sha256_free(s);
    return false;
}

void sha256_add(Sha256* s, const uint8_t* p, size_t n) {
    if (s->ctx && n > 0) EVP_DigestUpdate(s->ctx, p, n);
}

// Releases the context whether or not it succeeds, so a second call returns false until
// sha256_start is called again.
bool sha256_end(Sha256* s, uint8_t out[32]) {
    unsigned int n = 0;
    bool ok = s->ctx && EVP_DigestFinal_ex(s->ctx, out, &n) > 0 && n == 32;
    sha256_free(s);
    return ok;
}

void sha256_free(Sha256* s) {
    EVP_MD_CTX_free(s->ctx);
    // Nulling the pointer makes a repeated free harmless, since EVP_MD_CTX_free accepts null.
    s->ctx = nullptr;
}

// Nothing marks where a ends and b begins: ("ab", "c") and ("a", "bc") give the same digest.
// Callers that need them told apart must fix the lengths themselves.
bool blake2s(std::string_view a, std::string_view b, uint8_t out[32]) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned int n = 0;
    bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_blake2s256(), nullptr) > 0 &&
              EVP_DigestUpdate(ctx, a.data(), a.size()) > 0 &&
              EVP_DigestUpdate(ctx, b.data(), b.size()) > 0 &&
              EVP_DigestFinal_ex(ctx, out, &n) > 0 && n == 32;
    EVP_MD_CTX_free(ctx);
    return ok;
}

bool hmac_blake2s(const uint8_t key[32], std::string_view a, std::string_view b, uint8_t out[32]) {
    EVP_MAC* mac = hmac_mac();
    if (!mac) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    if (!ctx) return false;
    // A length of 0 makes libcrypto measure the digest name with strlen. The cast is there because
    // the constructor takes a non-const pointer.
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                            const_cast<char*>("BLAKE2S-256"), 0),
                           OSSL_PARAM_construct_end()};
    bool ok = EVP_MAC_init(ctx, key, key_len, params) > 0;
    // An empty part adds nothing to the MAC, and skipping it avoids passing the null pointer an
    // empty view may hold.
    if (ok && !a.empty()) ok = EVP_MAC_update(ctx, bytes_of(a), a.size()) > 0;
    if (ok && !b.empty()) ok = EVP_MAC_update(ctx, bytes_of(b), b.size()) > 0;
    size_t n = 0;
    ok = ok && EVP_MAC_final(ctx, out, &n, 32) > 0 && n == 32;
    EVP_MAC_CTX_free(ctx);
    return ok;
}

bool hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, uint8_t* out,
                 size_t len) {
    uint8_t prk[32];
    bool ok = tls::hkdf_extract(tls::Hash_Alg::Sha256, tls::Bytes(bytes_of(salt), salt.size()),
                                tls::Bytes(bytes_of(ikm), ikm.size()), prk) &&
              tls::hkdf_expand(tls::Hash_Alg::Sha256, tls::Bytes(prk, 32),
                               tls::Bytes(bytes_of(info), info.size()), out, len);
    // The extracted key could derive every output for this salt and input, so it is wiped on
    // failure as well.
    wipe(prk, sizeof prk);
    return ok;
}

bool x25519_make(X25519_Key* k) { return tls::key_share_make(k, tls::k_x25519); }

bool x25519_from_private(X25519_Key* k, const uint8_t priv[32]) {
    return tls::key_share_from_private(k, tls::k_x25519, tls::Bytes(priv, key_len));
}

bool x25519_private(const X25519_Key& k, uint8_t out[32]) {
    // n goes in as the room in out and comes back as the number of bytes written.
    size_t n = key_len;
    bool ok = k.key && EVP_PKEY_get_raw_private_key(k.key, out, &n) == 1 && n == key_len;
    if (!ok) wipe(out, key_len);
    return ok;
}

bool x25519_shared(const X25519_Key& k, std::string_view peer, uint8_t out[32]) {
    // Sized by the TLS library's limit rather than 32, because key_share_derive takes no buffer
    // size. Only a full 32-byte result is copied, so out stays untouched on failure.
    uint8_t secret[tls::k_max_shared_secret];
    size_t n = 0;
    bool ok = peer.size() == key_len &&
              tls::key_share_derive(&k, tls::Bytes(bytes_of(peer), peer.size()), secret, &n) &&
              n == key_len;
    if (ok) std::memcpy(out, secret, key_len);
    wipe(secret, sizeof secret);
    return ok;
}

void x25519_free(X25519_Key* k) { tls::key_share_free(k); }

// The cipher works in place on out, which needs len + 16 bytes even when it is the same buffer as
// plain. With len 5 the ciphertext fills bytes 0 to 4 and the tag 5 to 20. A nonce must not be
// used twice under one key.
bool chacha_seal(const uint8_t key[32], const uint8_t nonce[12], std::string_view ad,
                 const uint8_t* plain, size_t len, uint8_t* out) {
    tls::Aead a;
    if (!tls::aead_init(&a, tls::Aead_Alg::Chacha20_Poly1305, key, true)) return false;
    if (len > 0 && out != plain) std::memmove(out, plain, len);
    bool ok = tls::aead_seal(&a, nonce, tls::Bytes(bytes_of(ad), ad.size()), out, len, out + len);
    tls::aead_free(&a); // also cleanses the key schedule
    return ok;
}

bool chacha_open(const uint8_t key[32], const uint8_t nonce[12], std::string_view ad,
                 const uint8_t* sealed, size_t len, uint8_t* out) {
    // Keeps the subtraction below from wrapping. A len of exactly 16 is an empty message: n is 0
    // and only the tag and ad are checked.
    if (len < tag_len) return false;
    size_t n = len - tag_len;
    tls::Aead a;
    if (!tls::aead_init(&a, tls::Aead_Alg::Chacha20_Poly1305, key, false)) return false;
    uint8_t tag[tag_len];
    // The tag is copied aside before the move, as out may overlap sealed. With n = 5 and out =
    // sealed + 4, the move writes bytes 4 to 8 and would overwrite the tag's start at byte 5.
    std::memcpy(tag, sealed + n, tag_len);
    if (n > 0 && out != sealed) std::memmove(out, sealed, n);
    bool ok = tls::aead_open(&a, nonce, tls::Bytes(bytes_of(ad), ad.size()), out, n, tag);
    tls::aead_free(&a);
    if (!ok) wipe(out, n); // no unauthenticated plaintext is left behind
    return ok;
}

bool xchacha_seal(const uint8_t key[32], const uint8_t nonce[24], std::string_view ad,
                  const uint8_t* plain, size_t len, uint8_t* out) {
    sodium_ready();
    unsigned long long n = 0;
    // libsodium writes the ciphertext and tag in one run, so out needs len + 16 bytes; the null
    // argument is a secret nonce this construction does not use.
    return crypto_aead_xchacha20poly1305_ietf_encrypt(out, &n, plain, len, bytes_of(ad), ad.size(),
                                                      nullptr, nonce, key) == 0 &&
           n == len + tag_len;
}

bool xchacha_open(const uint8_t key[32], const uint8_t nonce[24], std::string_view ad,
                  const uint8_t* sealed, size_t len, uint8_t* out) {
    // Without this check, len - tag_len in the comparison below would wrap for short input.
    if (len < tag_len) return false;
    sodium_ready();
    unsigned long long n = 0;
    return crypto_aead_xchacha20poly1305_ietf_decrypt(out, &n, nullptr, sealed, len, bytes_of(ad),
                                                      ad.size(), nonce, key) == 0 &&
           n == len - tag_len;
}

} // namespace kivocloud
