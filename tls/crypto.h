// The primitives the TLS library is built on, each a thin call into libcrypto: SHA-2 hashes,
// HMAC, HKDF, the AEAD ciphers, ECDHE key shares, Ed25519, random bytes, constant-time
// comparison and wiping. Entry points: hash_bytes, hmac, hkdf_extract, hkdf_expand, aead_*,
// key_share_*, ed25519_*, random_bytes, ct_equal, wipe. Covered by tls/test/keys_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace tls {

using Bytes = std::span<const uint8_t>;

enum class Hash_Alg : uint8_t { Sha256, Sha384 };
inline constexpr int k_max_hash = 48;
inline int hash_len(Hash_Alg h) { return h == Hash_Alg::Sha384 ? 48 : 32; }

// out gets hash_len(h) bytes.
void hash_bytes(Hash_Alg h, Bytes data, uint8_t* out);
// HMAC over the parts joined; out gets hash_len(h) bytes. False only when libcrypto fails.
bool hmac(Hash_Alg h, Bytes key, std::initializer_list<Bytes> parts, uint8_t* out);

// RFC 5869. An empty salt stands for hash_len(h) zero bytes.
bool hkdf_extract(Hash_Alg h, Bytes salt, Bytes ikm, uint8_t* prk);
// At most 255 * hash_len(h) bytes.
bool hkdf_expand(Hash_Alg h, Bytes prk, Bytes info, uint8_t* out, size_t len);

enum class Aead_Alg : uint8_t { Aes128_Gcm, Aes256_Gcm, Chacha20_Poly1305 };
inline constexpr int k_tag_len = 16;
inline constexpr int k_nonce_len = 12;

// One direction's cipher with its key set once; each record only sets its nonce.
struct Aead {
    EVP_CIPHER_CTX* ctx = nullptr;
};
bool aead_init(Aead* a, Aead_Alg alg, const uint8_t* key, bool encrypt);
void aead_free(Aead* a);
// Both work in place over data; seal writes the tag, open checks it.
bool aead_seal(Aead* a, const uint8_t* nonce, Bytes aad, uint8_t* data, size_t len, uint8_t* tag);
bool aead_open(Aead* a, const uint8_t* nonce, Bytes aad, uint8_t* data, size_t len,
               const uint8_t* tag);

// Named groups.
inline constexpr uint16_t k_x25519 = 0x001D;
inline constexpr uint16_t k_secp256r1 = 0x0017;
inline constexpr uint16_t k_secp384r1 = 0x0018;
inline constexpr int k_max_share = 97;
inline constexpr int k_max_shared_secret = 48;

// The public key's length in its wire form (32, 65 or 97), 0 for a group we do not have.
int share_len(uint16_t group);

// An ECDHE private key and its public key in wire form.
struct Key_Share {
    EVP_PKEY* key = nullptr;
    uint16_t group = 0;
    uint8_t pub[k_max_share] = {};
    int pub_len = 0;
};
bool key_share_make(Key_Share* ks, uint16_t group);
// A fixed private key (X25519 raw bytes, or a big-endian scalar for the curves), for tests.
bool key_share_from_private(Key_Share* ks, uint16_t group, Bytes priv);
// The shared secret with the peer's public key (X25519: 32 bytes; P-256: 32; P-384: 48);
// false when the peer's key does not decode, is off the curve, or the result is all zeros.
bool key_share_derive(const Key_Share* ks, Bytes peer, uint8_t* out, size_t* out_len);
void key_share_free(Key_Share* ks);

bool ed25519_public(const uint8_t* seed, uint8_t* pub);
bool ed25519_sign(const uint8_t* seed, Bytes msg, uint8_t* sig);

bool random_bytes(uint8_t* out, size_t n);
// Time independent of where the bytes differ.
bool ct_equal(const uint8_t* a, const uint8_t* b, size_t n);
// Zeroes that the compiler cannot drop, followed by a full fence.
void wipe(void* p, size_t n);

} // namespace tls
