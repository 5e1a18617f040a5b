// Sealing shared by the cloud features: XChaCha20-Poly1305 with a fresh random nonce (seal,
// open), the 20-byte associated data of document pieces (doc_ad), anonymous sealed boxes to an
// X25519 public key (seal_to, open_sealed), and the known-answer self-test that must pass
// before the cloud client starts or connects (aead_self_test).
// Covered by kivocloud/test/crypto_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kivocloud/crypto.h"

namespace kivocloud {

// Sealed data: 24-byte nonce, ciphertext, 16-byte tag.
inline constexpr size_t seal_overhead = xchacha_nonce_len + tag_len;
// Sealed box: 32-byte ephemeral public key, then sealed data under the box key.
inline constexpr size_t box_overhead = key_len + seal_overhead;
// The HKDF info of the box key; every program that opens these boxes uses the same 12 bytes.
inline constexpr std::string_view box_label = "kivopdf/seal";
static_assert(box_label.size() == 12);

// n + 40 bytes; empty only when the random source or the cipher fails.
std::string seal(const uint8_t key[32], std::string_view ad, std::string_view plain);
// False for fewer than 40 bytes or data that does not authenticate; *plain is then empty.
bool open(const uint8_t key[32], std::string_view ad, std::string_view sealed, std::string* plain);

// Tag's first 4 bytes (zero-padded when shorter), then both numbers 64-bit little-endian.
std::string doc_ad(std::string_view tag, uint64_t first, uint64_t second);

// False when the recipient key is not 32 bytes, is of small order, or the random source fails.
bool seal_to(std::string_view recipient_pub, std::string_view plain, std::string* box);
// False for a box shorter than 72 bytes, a small-order ephemeral key, or data that does not
// authenticate.
bool open_sealed(const X25519_Key& recipient, std::string_view box, std::string* plain);

// RFC 8439's ChaCha20-Poly1305 known answer, and both ciphers' two implementations agreeing.
bool aead_self_test();

} // namespace kivocloud
