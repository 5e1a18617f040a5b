// LZ4 block decoder: token, literal run, 2-byte offset, match run; a fast loop copies in 16-byte
// pieces while both buffers have room, the careful tail tests every bound.
// Covered by lz4/test/lz4_test.cpp.
#include "lz4/lz4.h"

#include <cstring>

namespace lz4 {
namespace {

// Reads the extension bytes of a run whose nibble was 15. False when the input ends inside the
// run or the value exceeds limit.
inline bool read_run(const uint8_t* src, int64_t n, int64_t& i, int64_t& value, int64_t limit) {
    for (;;) {
        if (i >= n) return false;
        uint8_t b = src[i++];
        value += b;
        if (value > limit) return false;
        if (b != 255) return true;
    }
}

bool decode(const uint8_t* src, int64_t n, uint8_t* dst, int64_t dst_len) {
    if (n == 0) return false;
    int64_t i = 0, o = 0;
    while (i < n) {
        uint8_t token = src[i++];
        int64_t lit = token >> 4;
        if (lit == 15 && !read_run(src, n, i, lit, dst_len)) return false;
        if (lit > n - i || lit > dst_len - o) return false;
        // Common case: short literals and room in both buffers, copied as one 16-byte piece.
        if (lit <= 16 && i + 16 <= n && o + 16 <= dst_len) std::memcpy(dst + o, src + i, 16);
        else std::memcpy(dst + o, src + i, size_t(lit));
        i += lit;
        o += lit;
        if (i == n) return o == dst_len;
        if (n - i < 2) return false;
        int64_t offset = src[i] | (src[i + 1] << 8);
        i += 2;
        if (offset == 0 || offset > o) return false;
        int64_t mlen = token & 15;
        if (mlen == 15 && !read_run(src, n, i, mlen, dst_len)) return false;
        mlen += 4;
        if (mlen > dst_len - o) return false;
        uint8_t* d = dst + o;
        const uint8_t* s = d - offset;
        if (o + mlen + 16 <= dst_len) {
            // Room for 16-byte pieces past the match (rewritten later). Short offsets first
            // double their pattern until the gap reaches 16 bytes.
            uint8_t* p = d;
            uint8_t* end = d + mlen;
            while (p - s < 16 && p < end) {
                int64_t n = p - s;
                std::memcpy(p, s, size_t(n));
                p += n;
            }
            const int64_t gap = p - s;
            while (p < end) {
                std::memcpy(p, p - gap, 16);
                p += 16;
            }
        } else {
            // Exact copy: the pattern doubles with every piece, so long runs take few copies.
            uint8_t* p = d;
            uint8_t* end = d + mlen;
            while (p < end) {
                int64_t n = p - s < end - p ? p - s : end - p;
                std::memcpy(p, s, size_t(n));
                p += n;
            }
        }
        o += mlen;
    }
    // The input ran out right after a match: a block must end with literals.
    return false;
}

} // namespace

Decoded decompress_alloc(std::span<const uint8_t> src, int64_t dst_len, const flate::Allocator& alloc) {
    if (dst_len < 0 || dst_len > max_block) return {};
    auto* dst = static_cast<uint8_t*>(flate::alloc_bytes(alloc, size_t(dst_len)));
    if (!dst) return {};
    if (!decode(src.data(), int64_t(src.size()), dst, dst_len)) {
        flate::free_bytes(alloc, dst, size_t(dst_len));
        return {};
    }
    return Decoded{dst, dst_len, true};
}

} // namespace lz4
