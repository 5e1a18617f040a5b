// Digests through libcrypto's one-shot and streaming interfaces. Entry points in digest.h.
#include "tools/zerk/core/digest.h"

#include <cerrno>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

namespace zerk_core {

namespace {

// Files are digested in pieces this large.
constexpr size_t k_read_piece = 65536;
const char k_hex[] = "0123456789abcdef";

void digest(const EVP_MD* md, std::string_view bytes, unsigned char* out) {
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr);
}

} // namespace

std::string hex_of(const unsigned char* p, size_t n) {
    std::string s(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = k_hex[p[i] >> 4];
        s[2 * i + 1] = k_hex[p[i] & 15];
    }
    return s;
}

void sha256_hex(std::string_view bytes, char out[2 * k_sha256_bytes]) {
    unsigned char d[k_sha256_bytes];
    digest(EVP_sha256(), bytes, d);
    for (size_t i = 0; i < k_sha256_bytes; ++i) {
        out[2 * i] = k_hex[d[i] >> 4];
        out[2 * i + 1] = k_hex[d[i] & 15];
    }
}

std::string md5_hex(std::string_view bytes) {
    unsigned char d[k_md5_bytes];
    digest(EVP_md5(), bytes, d);
    return hex_of(d, k_md5_bytes);
}

bool md5_hex_of_fd(int fd, std::string* hex) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return false;
    }
    char buf[k_read_piece];
    bool ok = true;
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        EVP_DigestUpdate(ctx, buf, static_cast<size_t>(got));
    }
    unsigned char d[k_md5_bytes];
    unsigned int len = 0;
    if (ok) ok = EVP_DigestFinal_ex(ctx, d, &len) == 1;
    EVP_MD_CTX_free(ctx);
    if (ok) *hex = hex_of(d, k_md5_bytes);
    return ok;
}

void hmac_sha256(std::string_view key, std::string_view message,
                 unsigned char out[k_sha256_bytes]) {
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
}

} // namespace zerk_core
