// BI_RLE8 chunks into the persistent frame of palette indices (see msrle.h). Each chunk is
// decoded into a copy of the frame, which replaces it only when the whole chunk was sound.
// Covered by media/msrle/test/msrle_test.cpp.
#include "media/msrle/msrle.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "media/avi/avi.h"

namespace msrle {

void init(Msrle_State& s, const avi::Avi_Stream& stream, const base::Allocator& allocator) {
    init(s, {stream.format.data, size_t(stream.format.len)}, stream.width, stream.height,
         allocator);
}

void init(Msrle_State& s, std::span<const uint8_t> format, int64_t width, int64_t height,
          const base::Allocator& allocator) {
    destroy(s);
    s.allocator = allocator;
    const int64_t n = int64_t(format.size());
    if (n < 40) return;
    const int64_t header = base::load_le32(format.data());
    if (header < 40 || header > n) return;
    if (width <= 0 || height <= 0 || width > max_pixels / height) return;
    const uint32_t used = base::load_le32(format.data() + 32);
    int64_t colours = used >= 1 && used <= 256 ? used : 256;
    if (colours > (n - header) / 4) colours = (n - header) / 4;
    for (int64_t i = 0; i < colours; ++i) {
        const uint8_t* e = format.data() + header + 4 * i; // B, G, R, reserved
        s.palette[i][0] = e[2];
        s.palette[i][1] = e[1];
        s.palette[i][2] = e[0];
    }
    s.frame = static_cast<uint8_t*>(base::mem_alloc(allocator, size_t(width * height)));
    if (!s.frame) return;
    std::memset(s.frame, 0, size_t(width * height));
    s.width = width;
    s.height = height;
    s.ready = true;
}

namespace {

// Decodes the pairs into work; false when the chunk breaks the coding.
bool run_pairs(const Msrle_State& s, uint8_t* work, const uint8_t* p, const uint8_t* end) {
    const int64_t w = s.width, h = s.height;
    int64_t x = 0, row = 0; // row 0 is the bottom row of the picture
    auto at = [&](int64_t xx, int64_t rr) { return work + (h - 1 - rr) * w + xx; };
    while (end - p >= 2) {
        const int count = p[0], value = p[1];
        p += 2;
        if (count > 0) {
            if (x + count > w || row >= h) return false;
            std::memset(at(x, row), value, size_t(count));
            x += count;
        } else if (value == 0) { // end of line
            ++row;
            x = 0;
        } else if (value == 1) { // end of bitmap
            return true;
        } else if (value == 2) { // delta
            if (end - p < 2) return false;
            const int dx = p[0], dy = p[1];
            p += 2;
            if (x + dx > w || row + dy > h) return false;
            x += dx;
            row += dy;
        } else { // a literal run of `value` bytes, padded to an even length
            if (x + value > w || row >= h || end - p < value) return false;
            std::memcpy(at(x, row), p, size_t(value));
            x += value;
            p += value;
            if (value & 1 && p < end) ++p; // the padding byte
        }
    }
    return true; // out of pairs: as the end of the bitmap
}

} // namespace

bool decode(Msrle_State& s, std::span<const uint8_t> chunk) {
    if (!s.ready) return false;
    const size_t size = size_t(s.width * s.height);
    uint8_t* work = static_cast<uint8_t*>(base::mem_alloc(s.allocator, size));
    if (!work) return false;
    std::memcpy(work, s.frame, size);
    if (chunk.size() >= 2 && !run_pairs(s, work, chunk.data(), chunk.data() + chunk.size())) {
        base::mem_free(s.allocator, work, size);
        return false;
    }
    base::mem_free(s.allocator, s.frame, size);
    s.frame = work;
    return true;
}

base::Result<base::Array<uint8_t>, base::Decode_Error> to_rgba(const Msrle_State& s,
                                                               const base::Allocator& allocator) {
    base::Array<uint8_t> out;
    out.alloc = allocator;
    const int64_t n = s.width * s.height;
    uint8_t* px = base::array_extend(out, 4 * n);
    if (!px && n > 0) return base::decode_fail(base::Decode_Error::No_Memory);
    for (int64_t i = 0; i < n; ++i) {
        const uint8_t* c = s.palette[s.frame[i]];
        px[4 * i] = c[0];
        px[4 * i + 1] = c[1];
        px[4 * i + 2] = c[2];
        px[4 * i + 3] = 255;
    }
    return out;
}

int64_t seek_start(const avi::Avi_Stream& s, int64_t n) {
    if (s.chunks.len == 0) return 0;
    n = std::clamp<int64_t>(n, 0, s.chunks.len - 1);
    for (int64_t i = n; i >= 0 && i > n - seek_reach; --i)
        if (s.chunks.data[i].keyframe) return i;
    return n < seek_reach ? 0 : n;
}

void destroy(Msrle_State& s) {
    if (s.frame) base::mem_free(s.allocator, s.frame, size_t(s.width * s.height));
    s = Msrle_State();
}

} // namespace msrle
