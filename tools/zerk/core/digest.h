// Digests for scripts and stamps, computed by OpenSSL's libcrypto: SHA-256 and MD5 of bytes or
// of an open file, and HMAC with SHA-256. Hex is lower case, high nibble first.
// Covered by tools/zerk/core/test/reference_test.cpp (against python3's hashlib and hmac).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zerk_core {

inline constexpr size_t k_sha256_bytes = 32;
inline constexpr size_t k_md5_bytes = 16;

// The 64 hex digits of the bytes' SHA-256, written into out (no terminating zero).
void sha256_hex(std::string_view bytes, char out[2 * k_sha256_bytes]);
// The 32 hex digits of the bytes' MD5.
std::string md5_hex(std::string_view bytes);
// The MD5 of everything read from fd until its end; false when a read fails.
bool md5_hex_of_fd(int fd, std::string* hex);
// HMAC-SHA256 of the message under the key.
void hmac_sha256(std::string_view key, std::string_view message, unsigned char out[k_sha256_bytes]);
// Two lower-case hex digits per byte.
std::string hex_of(const unsigned char* p, size_t n);

} // namespace zerk_core
