// Bit-level encodings of the postings: an LSB-first bit stream with its writer and reader,
// Rice codes (with a 32-zero escape), gamma codes, and blocks of 128 values packed at one
// width. Decoders never read past their slice; they set an error flag instead.
// Entry points: Bit_Writer, Bit_Reader, rice_put/rice_get/rice_skip/rice_walk,
// gamma_put/gamma_get, rice_gamma_pairs, pack128, unpack128, rice_param, bit_width. Covered by
// kivofind/content/test/codec_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/bytes.h"
#include "kivofind/content/varint.h"

namespace content {

struct Bit_Writer {
    Bytes* out = nullptr;
    uint64_t acc = 0;
    int pending = 0; // 0 to 31 between calls
};

inline Bit_Writer bw_on(Bytes& out) { return Bit_Writer{&out, 0, 0}; }
// Appends the low `count` bits (0 to 32) of v.
void bw_bits(Bit_Writer& w, uint64_t v, int count);
// n zero bits, then a one bit.
void bw_unary(Bit_Writer& w, uint64_t n);
// The pending bits as whole bytes (zero-filled), so a stream ends on a byte boundary.
void bw_finish(Bit_Writer& w);

struct Bit_Reader {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t pos = 0;   // next byte to load into acc
    uint64_t acc = 0; // valid bits from bit 0 up
    int valid = 0;
    bool error = false;
};

Bit_Reader br_on(Slice s);
uint32_t br_bits(Bit_Reader& r, int count); // 0 to 32 bits; error flag when the data ends

void rice_put(Bit_Writer& w, uint32_t v, int k);
uint32_t rice_get(Bit_Reader& r, int k);
// Passes over n codes as n rice_get calls would.
void rice_skip(Bit_Reader& r, int k, uint32_t n);
// Bits left to read: no stream holds more codes than this.
inline uint64_t br_left(const Bit_Reader& r) {
    return uint64_t(r.size - r.pos) * 8 + uint64_t(r.valid);
}
void gamma_put(Bit_Writer& w, uint32_t v); // v >= 1
uint32_t gamma_get(Bit_Reader& r);
// n pairs of a Rice code (parameter k) and a gamma code, as n rice_get and gamma_get calls in
// turn would read them (a postings tail: document gaps and term frequencies); stops at an
// error. Gives how many pairs were read whole.
uint32_t rice_gamma_pairs(Bit_Reader& r, int k, uint32_t n, uint32_t* rice, uint32_t* gamma);

// Whether the processor has BMI1 and BMI2 (asked once), for the decoders built twice.
bool cpu_bmi2();

// Bit length of v: 0 for 0, else 1 + index of the highest set bit.
inline int bit_width(uint32_t v) { return v ? 32 - __builtin_clz(v) : 0; }
// k(A, C): the largest k with 4·max(C,1)·2^k <= 3·A (0 when none), at most 31.
int rice_param(uint64_t span, uint64_t count);

// Appends 16·w bytes: value i at bits i·w .. i·w+w-1 of the block.
void pack128(Bytes& out, const uint32_t* values, int w);
// Fills 128 values from 16·w bytes of s; leaves `values` untouched when w > 32 or s is too
// short. Reads through a zero-padded copy when fewer than 520 bytes remain in s.
void unpack128(Slice s, int w, uint32_t* values);

// The bit position of the next unread bit, and the reader put at one as if it had read up to
// there.
inline uint64_t br_bit_pos(const Bit_Reader& r) { return uint64_t(r.pos) * 8 - uint64_t(r.valid); }
void br_set_bit_pos(Bit_Reader& r, uint64_t bp);

// Decodes up to n codes, handing each value to f, which returns false to stop after it; the
// reader is left after the last code decoded. Stops at an error (that code is not counted).
// Gives how many codes were decoded. Inline so that a caller's f runs inside the loop: a
// search matching positions as they are decoded stores none of them.
template <class F>
inline uint32_t rice_walk(Bit_Reader& r, int k, uint32_t n, F&& f) {
    if (n == 0 || r.error) return 0;
    const uint64_t mask = (uint64_t(1) << k) - 1;
    uint64_t at = br_bit_pos(r);
    uint32_t i = 0;
    // Codes of up to 56 bits are read through a buffer topped up before each one without a
    // branch (bytes loaded past its valid bits are loaded again and or-ed in unchanged), while
    // eight bytes can be loaded at the position.
    const bool short_codes = k <= 23 && r.size >= 8;
    for (;;) {
        if (short_codes && (at >> 3) <= uint64_t(r.size - 8)) {
            const uint8_t* const data = r.data;
            const size_t end = r.size - 8;
            size_t pos = size_t(at >> 3);
            uint64_t bits = base::load_le64(data + pos) >> (at & 7);
            int valid = 56 - int(at & 7);
            pos += 7;
            bool go = true;
            while (pos <= end) {
                bits |= base::load_le64(data + pos) << valid;
                pos += size_t((63 - valid) >> 3);
                valid |= 56;
                const int z = __builtin_ctzll(bits | (uint64_t(1) << 63));
                if (z >= 32) break; // an escape or damage
                const int len = z + 1 + k;
                const uint32_t v = uint32_t((uint64_t(z) << k) | ((bits >> (z + 1)) & mask));
                bits >>= len; // at most 56
                valid -= len;
                ++i;
                if (!f(v) || i == n) {
                    go = false;
                    break;
                }
            }
            at = uint64_t(pos) * 8 - uint64_t(valid);
            if (!go) {
                br_set_bit_pos(r, at);
                return i;
            }
        }
        // One code through the refilling reader: near the end of the data, long codes, an
        // escape, damage.
        br_set_bit_pos(r, at);
        const uint32_t v = rice_get(r, k);
        if (r.error) return i;
        ++i;
        if (!f(v) || i == n) return i;
        at = br_bit_pos(r);
    }
}

} // namespace content
