// LZ4 block decoder: token, literal run, 2-byte offset, match run. Short sequences away from both
// ends take a path without bound tests; others copy in wide pieces while both buffers have room,
// and the careful tail tests every bound.
// Covered by lz4/test/lz4_test.cpp.
#include "lz4/lz4.h"

#include <cstring>

#include "flate/match_copy.h"

namespace lz4 {
namespace {

using flate::copy_match_exact;
using flate::copy_match_wide;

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
    // Sequences whose literal run fits its nibble, starting this far from both ends, take the
    // short path: 16 literal bytes copied whatever the count, short matches in at most three
    // 8-byte pieces.
    const int64_t fast_in = n - 32, fast_out = dst_len - 64;
    while (i < n) {
        if (i <= fast_in && o <= fast_out) {
            // Pointers in this loop: fewer registers than base plus index.
            const uint8_t* ip = src + i;
            uint8_t* op = dst + o;
            const uint8_t* const ip_end = src + fast_in;
            uint8_t* const op_end = dst + fast_out;
            bool fault = false;
            do {
                uint32_t token = *ip;
                if (token >= 0xF0) break;
                uint32_t lit = token >> 4;
                std::memcpy(op, ip + 1, 16);
                // The next token's address in one step from this one: that chain of loads
                // bounds the loop.
                const uint8_t* next = ip + 3 + lit;
                uint16_t offset;
                std::memcpy(&offset, next - 2, 2); // little-endian host
                ip = next;
                op += lit;
                if (uint64_t(offset) - 1 >= uint64_t(op - dst)) {
                    fault = true;
                    break;
                }
                int64_t mlen = (token & 15) + 4;
                const uint8_t* s = op - offset;
                if (mlen == 19) {
                    int64_t at = ip - src;
                    mlen = 15;
                    if (!read_run(src, n, at, mlen, dst_len)) return false;
                    mlen += 4;
                    ip = src + at;
                    if (mlen > dst_len - (op - dst)) return false;
                    if (mlen > dst_len - (op - dst) - 16) {
                        copy_match_exact(op, offset, mlen);
                        op += mlen;
                        break;
                    }
                    copy_match_wide(op, offset, mlen);
                } else if (offset >= 8) {
                    // 8-byte pieces: a load of a recent match is then more often served whole
                    // by one earlier store (measured faster than 16-byte pieces on text).
                    std::memcpy(op, s, 8);
                    std::memcpy(op + 8, s + 8, 8);
                    if (mlen > 16) std::memcpy(op + 16, s + 16, 8);
                } else {
                    copy_match_wide(op, offset, mlen);
                }
                op += mlen;
            } while (ip <= ip_end && op <= op_end);
            if (fault) return false;
            i = ip - src;
            o = op - dst;
            if (i >= n) break;
        }
        uint8_t token = src[i];
        i++;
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
        if (o + mlen + 16 <= dst_len) {
            copy_match_wide(d, offset, mlen);
        } else {
            copy_match_exact(d, offset, mlen);
        }
        o += mlen;
    }
    // The input ran out right after a match: a block must end with literals.
    return false;
}

} // namespace

Decoded decompress_alloc(std::span<const uint8_t> src, int64_t dst_len,
                         const flate::Allocator& alloc) {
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
