// Test-only MD5 (OpenSSL's libcrypto) of byte ranges fed one after another, as hex: what
// ffmpeg's framemd5 prints of a picture's planes. The test target links OpenSSL::Crypto.
#pragma once

#include <openssl/evp.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace media_test {

struct Md5 {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    Md5() { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }
    Md5(const Md5&) = delete;
    ~Md5() { EVP_MD_CTX_free(ctx); }
    void add(const void* p, size_t n) { EVP_DigestUpdate(ctx, p, n); }
    std::string hex() {
        unsigned char md[16];
        unsigned len = 0;
        EVP_DigestFinal_ex(ctx, md, &len);
        std::string s;
        char two[3];
        for (unsigned i = 0; i < len; ++i) {
            std::snprintf(two, sizeof two, "%02x", md[i]);
            s += two;
        }
        return s;
    }
};

inline std::string md5_hex(const void* p, size_t n) {
    Md5 m;
    m.add(p, n);
    return m.hex();
}

// The MD5 column of ffmpeg's framemd5 output for a file decoded by ffmpeg's decoder, or (with
// decoder set) by the one named, in the pixel format asked for.
inline std::vector<std::string> ffmpeg_frame_md5s(const std::string& path, const char* pix_fmt,
                                                  const char* decoder = nullptr) {
    std::vector<std::string> out;
    std::string cmd = "ffmpeg -nostdin -loglevel error ";
    if (decoder) cmd += std::string("-c:v ") + decoder + " ";
    cmd += "-i '" + path + "' -f framemd5 -pix_fmt " + pix_fmt + " - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s.empty() || s[0] == '#') continue;
        const size_t comma = s.rfind(',');
        if (comma == std::string::npos) continue;
        size_t a = comma + 1;
        while (a < s.size() && s[a] == ' ') ++a;
        size_t b = a;
        while (b < s.size() && std::isxdigit(uint8_t(s[b]))) ++b;
        out.push_back(s.substr(a, b - a));
    }
    pclose(p);
    return out;
}

} // namespace media_test
