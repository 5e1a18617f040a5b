// Internal records of the lossless decoder shared by its two source files.
#pragma once

#include <cstdint>

#include "flate/alloc.h"

namespace image::vp8l {

enum class Failure : uint8_t {
    None,
    Header,
    Size,
    Transform,
    Cache_Bits,
    Prefix_Code,
    Symbol,
    Backward_Ref,
    Cache_Index,
    Group_Index,
    Predictor_Mode,
    Truncated,
    Memory
};

struct Bit_Reader {
    const uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t pos = 0;
    uint64_t buf = 0;
    int cnt = 0;
    int64_t consumed = 0; // bits
    Failure failure = Failure::None;

    void fail(Failure f) {
        if (failure == Failure::None) failure = f;
    }
    bool overrun() const { return consumed > 8 * len; }
};

inline void refill(Bit_Reader& b) {
    while (b.cnt <= 56) {
        uint64_t v = b.pos < b.len ? b.data[b.pos] : 0;
        b.buf |= v << b.cnt;
        b.cnt += 8;
        b.pos++;
    }
}

inline uint32_t read_bits(Bit_Reader& b, int n) {
    if (n == 0) return 0;
    if (b.cnt < 32) refill(b);
    uint32_t v = uint32_t(b.buf & ((uint64_t(1) << n) - 1));
    b.buf >>= n;
    b.cnt -= n;
    b.consumed += n;
    return v;
}

enum Transform_Kind : uint8_t { Predictor = 0, Color = 1, Subtract_Green = 2, Color_Indexing = 3 };

struct Transform {
    Transform_Kind kind = Predictor;
    int bits = 0;             // block size bits, or packing bits for colour indexing
    uint32_t* data = nullptr; // sub-image or palette table
    int64_t data_len = 0;     // words
    int64_t width = 0;        // width of the image it applies to (before packing)
};

// Inverse transforms on pixels of `width` (coded width for colour indexing) × height, in place;
// colour indexing expands into out (full width). False on an invalid predictor mode.
bool apply_transform(const Transform& t, uint32_t* pixels, int64_t height, uint32_t* out);

} // namespace image::vp8l
