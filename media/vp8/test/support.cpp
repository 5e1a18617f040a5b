// Test-only IVF reader, picture MD5 and the reference decoder's MD5s (see support.h).
#include "media/vp8/test/support.h"

#include <cstdio>
#include <cstdlib>

#include "media/test/md5.h"

namespace vp8_test {

namespace {

// Built from shifts, so the result does not depend on the host's byte order; each byte is widened
// first because p[3] << 24 could overflow a signed int.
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
    // Frames start where the header's own length field says, not at a fixed 32.
    size_t at = size_t(b[6] | b[7] << 8);
    while (at + 12 <= b.size()) {
        const uint32_t len = le32(&b[at]);
        const int64_t pts = int64_t(uint64_t(le32(&b[at + 4])) | uint64_t(le32(&b[at + 8])) << 32);
        at += 12;
        // Compared with the bytes remaining; the loop condition keeps at within b.size(), so the
        // subtraction cannot wrap.
        if (len > b.size() - at) break;
        frames.push_back(
            {pts, std::vector<uint8_t>(b.begin() + long(at), b.begin() + long(at + len))});
        at += len;
    }
    return frames;
}

// The plane borrows store's buffer, so store must outlive it and not be resized. With w = h = 16
// and border = 32, stride is 80, size 6400 and origin 32 * 80 + 32 = 2592.
vp8::Plane plane_over(std::vector<uint8_t>& store, int64_t w, int64_t h, int64_t border) {
    vp8::Plane p;
    p.width = w;
    p.height = h;
    p.stride = w + 2 * border;
    p.size = p.stride * (h + 2 * border);
    p.origin = border * p.stride + border;
    store.assign(size_t(p.size), 0);
    p.bytes = store.data();
    return p;
}

std::string fixture(const std::string& name) {
    const char* dir = std::getenv("KIVO_MEDIA_FIXTURES");
    return std::string(dir ? dir : ".") + "/" + name;
}

std::string picture_md5(const vp8::Picture_View& v) {
    media_test::Md5 md5;
    // Chroma rounds up for odd sizes: 321 × 241 gives 161 × 121.
    const int64_t cw = (v.width + 1) / 2, ch = (v.height + 1) / 2;
    for (int64_t r = 0; r < v.height; ++r) md5.add(v.y.data() + r * v.y_stride, size_t(v.width));
    for (const auto& plane : {v.u, v.v})
        for (int64_t r = 0; r < ch; ++r) md5.add(plane.data() + r * v.uv_stride, size_t(cw));
    return md5.hex();
}

std::vector<std::string> decode_md5s(const std::vector<Ivf_Frame>& frames, bool worker,
                                     bool extended_isa) {
    vp8::Decoder d;
    vp8::init(d, base::heap_allocator());
    d.worker_allowed = worker;
    // The and can only clear the flag, so passing true never enables instructions that were off.
    d.extended_isa &= extended_isa;
    std::vector<std::string> out;
    for (const Ivf_Frame& f : frames) {
        vp8::Picture_View v;
        // A frame for which decode returns false adds no entry, so list positions count pictures,
        // not frames.
        if (vp8::decode(d, f.data, v)) out.push_back(picture_md5(v));
    }
    vp8::destroy(d);
    return out;
}

std::vector<std::string> reference_md5s(const std::string& path) {
    // Planar 4:2:0 output matches the Y, U, V order that picture_md5 hashes.
    return media_test::ffmpeg_frame_md5s(path, "yuv420p", "libvpx");
}

} // namespace vp8_test
