// Test-only IVF reader, picture MD5 and the reference decoder's MD5s (see support.h).
#include "media/vp8/test/support.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace vp8_test {

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::vector<Ivf_Frame> ivf_frames(const std::string& path) {
    std::vector<Ivf_Frame> frames;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return frames;
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    if (b.size() < 32 || b[0] != 'D' || b[1] != 'K' || b[2] != 'I' || b[3] != 'F') return frames;
    size_t at = size_t(b[6] | b[7] << 8);
    while (at + 12 <= b.size()) {
        const uint32_t len = le32(&b[at]);
        const int64_t pts = int64_t(uint64_t(le32(&b[at + 4])) | uint64_t(le32(&b[at + 8])) << 32);
        at += 12;
        if (len > b.size() - at) break;
        frames.push_back({pts, std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + len))});
        at += len;
    }
    return frames;
}

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("KIVO_MEDIA_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::string picture_md5(const vp8::Picture_View& v) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const int64_t cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
    for (int64_t r = 0; r < v.height; ++r)
        EVP_DigestUpdate(ctx, v.y.data() + r * v.y_stride, size_t(v.width));
    for (const auto& plane : {v.u, v.v})
        for (int64_t r = 0; r < ch; ++r)
            EVP_DigestUpdate(ctx, plane.data() + r * v.uv_stride, size_t(cw));
    unsigned char md[16];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

std::vector<std::string> decode_md5s(const std::vector<Ivf_Frame>& frames, bool worker) {
    vp8::Decoder d;
    vp8::init(d, base::heap_allocator());
    d.worker_allowed = worker;
    std::vector<std::string> out;
    for (const Ivf_Frame& f : frames) {
        vp8::Picture_View v;
        if (vp8::decode(d, f.data, v)) out.push_back(picture_md5(v));
    }
    vp8::destroy(d);
    return out;
}

std::vector<std::string> reference_md5s(const std::string& path) {
    std::vector<std::string> out;
    const std::string cmd = "ffmpeg -nostdin -loglevel error -c:v libvpx -i '" + path +
                            "' -f framemd5 -pix_fmt yuv420p - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        if (s.empty() || s[0] == '#') continue;
        const size_t comma = s.rfind(',');
        if (comma == std::string::npos) continue;
        std::string md5 = s.substr(comma + 1);
        while (!md5.empty() && (md5.back() == '\n' || md5.back() == ' ')) md5.pop_back();
        while (!md5.empty() && md5.front() == ' ') md5.erase(md5.begin());
        out.push_back(md5);
    }
    pclose(p);
    return out;
}

} // namespace vp8_test
