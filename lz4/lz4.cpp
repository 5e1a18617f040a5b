// LZ4 block decoder: token, literal run, 2-byte offset, match run. Short sequences away from both
// ends take a path without bound tests; others copy in wide pieces while both buffers have room,
// and the careful tail tests every bound.
// Covered by lz4/test/lz4_test.cpp.
#include "lz4/lz4.h"

#include <cstring>

#include "base/bytes.h"
#include "flate/match_copy.h"

namespace lz4 {
namespace {

using base::Decode_Error;
using flate::copy_match_exact;
using flate::copy_match_wide;

// How decoding ended: None for a block that filled the output exactly.
enum class Fault : uint8_t { None, Bad_Data, Truncated };

// Reads the extension bytes of a run whose nibble was 15: Truncated when the input ends inside
// the run, Bad_Data when the value exceeds limit.
inline Fault read_run(const uint8_t* src, int64_t n, int64_t& i, int64_t& value, int64_t limit) {
    for (;;) {
        if (i >= n) return Fault::Truncated;
        uint8_t b = src[i++];
        value += b;
        if (value > limit) return Fault::Bad_Data;
        if (b != 255) return Fault::None;
    }
}

Fault decode(const uint8_t* src, int64_t n, uint8_t* dst, int64_t dst_len) {
    if (n == 0) return Fault::Truncated;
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
                const uint16_t offset = base::load_le16(next - 2);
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
                    if (Fault f = read_run(src, n, at, mlen, dst_len); f != Fault::None) return f;
                    mlen += 4;
                    ip = src + at;
                    if (mlen > dst_len - (op - dst)) return Fault::Bad_Data;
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
            if (fault) return Fault::Bad_Data;
            i = ip - src;
            o = op - dst;
            if (i >= n) break;
        }
        uint8_t token = src[i];
        i++;
        int64_t lit = token >> 4;
        if (lit == 15) {
            if (Fault f = read_run(src, n, i, lit, dst_len); f != Fault::None) return f;
        }
        if (lit > dst_len - o) return Fault::Bad_Data;
        if (lit > n - i) return Fault::Truncated;
        // Common case: short literals and room in both buffers, copied as one 16-byte piece.
        if (lit <= 16 && i + 16 <= n && o + 16 <= dst_len) std::memcpy(dst + o, src + i, 16);
        else std::memcpy(dst + o, src + i, size_t(lit));
        i += lit;
        o += lit;
        // The last sequence is literals only; a block that stops short of the size it was
        // announced with was cut.
        if (i == n) return o == dst_len ? Fault::None : Fault::Truncated;
        if (n - i < 2) return Fault::Truncated;
        int64_t offset = base::load_le16(src + i);
        i += 2;
        if (offset == 0 || offset > o) return Fault::Bad_Data;
        int64_t mlen = token & 15;
        if (mlen == 15) {
            if (Fault f = read_run(src, n, i, mlen, dst_len); f != Fault::None) return f;
        }
        mlen += 4;
        if (mlen > dst_len - o) return Fault::Bad_Data;
        uint8_t* d = dst + o;
        if (o + mlen + 16 <= dst_len) {
            copy_match_wide(d, offset, mlen);
        } else {
            copy_match_exact(d, offset, mlen);
        }
        o += mlen;
    }
    // The input ran out right after a match: a block must end with literals.
    return o == dst_len ? Fault::Bad_Data : Fault::Truncated;
}

} // namespace

Decoded decompress_alloc(std::span<const uint8_t> src, int64_t dst_len,
                         const base::Allocator& alloc) {
    if (dst_len < 0) return base::decode_fail(Decode_Error::Bad_Data);
    if (dst_len > max_block) return base::decode_fail(Decode_Error::Too_Large);
    base::Array<uint8_t> out{};
    out.alloc = alloc;
    // A real block even for an empty output: copies of no bytes still point into it.
    if (!base::array_reserve(out, dst_len > 0 ? dst_len : 1))
        return base::decode_fail(Decode_Error::No_Memory);
    const Fault f = decode(src.data(), int64_t(src.size()), out.data, dst_len);
    if (f != Fault::None) {
        base::array_free(out);
        return base::decode_fail(f == Fault::Truncated ? Decode_Error::Truncated
                                                       : Decode_Error::Bad_Data);
    }
    out.len = dst_len;
    return out;
}

} // namespace lz4
