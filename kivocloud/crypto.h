// The primitives the cloud code is built on, each a thin call into a library: wiping (libsodium),
// random bytes, SHA-256, BLAKE2s-256 and its HMAC, HKDF-SHA256, X25519 (libcrypto, through the
// TLS library's key shares), ChaCha20-Poly1305 with a 12-byte nonce (libcrypto) and with a
// 24-byte nonce (libsodium's XChaCha20-Poly1305). Entry points: wipe, random_bytes, sha256_*,
// blake2s, hmac_blake2s, hkdf_sha256, x25519_*, chacha_*, xchacha_*.
// Covered by kivocloud/test/crypto_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tls/crypto.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace kivocloud {

inline constexpr size_t key_len = 32;
inline constexpr size_t tag_len = 16;
inline constexpr size_t chacha_nonce_len = 12;
inline constexpr size_t xchacha_nonce_len = 24;

inline const uint8_t* bytes_of(std::string_view s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}
inline std::string_view view_of(const uint8_t* p, size_t n) {
    return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Zeroes that the compiler cannot drop (sodium_memzero).
void wipe(void* p, size_t n);
// Zeroes the string's bytes, then empties it.
void wipe(std::string& s);

// From the system's secure random source; false only when it fails.
bool random_bytes(uint8_t* out, size_t n);
// Time independent of where the bytes differ.
bool equal_ct(const uint8_t* a, const uint8_t* b, size_t n);

void sha256(std::string_view data, uint8_t out[32]);
// A running SHA-256 (a download's bytes as they arrive).
struct Sha256 {
    EVP_MD_CTX* ctx = nullptr;
};
bool sha256_start(Sha256* s);
void sha256_add(Sha256* s, const uint8_t* p, size_t n);
bool sha256_end(Sha256* s, uint8_t out[32]);
void sha256_free(Sha256* s);

// BLAKE2s-256 of a, then b; false only when libcrypto fails.
bool blake2s(std::string_view a, std::string_view b, uint8_t out[32]);
// HMAC-BLAKE2s over the parts joined, as the handshake's HKDF uses it.
bool hmac_blake2s(const uint8_t key[32], std::string_view a, std::string_view b, uint8_t out[32]);
// RFC 5869 extract-and-expand with SHA-256.
bool hkdf_sha256(std::string_view salt, std::string_view ikm, std::string_view info, uint8_t* out,
                 size_t len);

// An X25519 key pair held by libcrypto; `pub` has its 32-byte public key.
using X25519_Key = tls::Key_Share;
bool x25519_make(X25519_Key* k);
bool x25519_from_private(X25519_Key* k, const uint8_t priv[32]);
inline const uint8_t* x25519_public(const X25519_Key& k) { return k.pub; }
// The shared secret with a peer's 32-byte public key; false for a key of another length or one
// of small order (the secret would be all zeros).
bool x25519_shared(const X25519_Key& k, std::string_view peer, uint8_t out[32]);
// The key's 32 raw private bytes; false when libcrypto cannot give them.
bool x25519_private(const X25519_Key& k, uint8_t out[32]);
void x25519_free(X25519_Key* k);

// ChaCha20-Poly1305 (RFC 8439): `out` gets len bytes of ciphertext then the 16-byte tag.
bool chacha_seal(const uint8_t key[32], const uint8_t nonce[12], std::string_view ad,
                 const uint8_t* plain, size_t len, uint8_t* out);
// `sealed` is ciphertext then tag (len >= 16); `out` gets len - 16 bytes.
bool chacha_open(const uint8_t key[32], const uint8_t nonce[12], std::string_view ad,
                 const uint8_t* sealed, size_t len, uint8_t* out);

// XChaCha20-Poly1305: the same layout with a 24-byte nonce.
bool xchacha_seal(const uint8_t key[32], const uint8_t nonce[24], std::string_view ad,
                  const uint8_t* plain, size_t len, uint8_t* out);
bool xchacha_open(const uint8_t key[32], const uint8_t nonce[24], std::string_view ad,
                  const uint8_t* sealed, size_t len, uint8_t* out);

} // namespace kivocloud
