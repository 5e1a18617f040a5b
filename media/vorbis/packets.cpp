// The Vorbis decoder's buffers and windows, made once when a stream opens, and their release.
// Entry points in media/vorbis/decode.h; covered by media/vorbis/test/decode_test.cpp.
#include <cmath>
#include <cstring>

#include <numbers>
#include "media/vorbis/decode.h"

namespace vorbis {

namespace {

template <class T>
T* zeroed(const base::Allocator& a, int64_t n) {
    T* p = base::mem_alloc_array<T>(a, size_t(n));
    if (p) std::memset(p, 0, size_t(n) * sizeof(T));
    return p;
}

} // namespace

void slope(float* out, int64_t m) {
    for (int64_t i = 0; i < m; ++i) {
        double s = std::sin((double(i) + 0.5) / double(m) * std::numbers::pi / 2);
        out[i] = float(std::sin(std::numbers::pi / 2 * s * s));
    }
}

bool alloc_buffers(Vorbis_Decoder& d) {
    const base::Allocator& a = d.allocator;
    const int64_t ch = d.ident.channels, b0 = d.ident.blocksize_0, b1 = d.ident.blocksize_1;
    d.half_long = b1 / 2;
    if (!mdct_init(d.mdct[0], b0, a) || !mdct_init(d.mdct[1], b1, a)) return false;
    d.spectrum = zeroed<float>(a, ch * d.half_long);
    d.blocks[0] = zeroed<float>(a, ch * b1);
    d.blocks[1] = zeroed<float>(a, ch * b1);
    d.imdct_scratch = zeroed<float>(a, b1);
    d.residue_scratch = zeroed<float>(a, ch * d.half_long);
    d.class_scratch = zeroed<uint8_t>(a, ch * d.half_long);
    d.output = zeroed<float>(a, ch * d.half_long);
    const int64_t lens[3] = {b0 / 2, b1 / 2, b1 / 2};
    for (int k = 0; k < 3; ++k) {
        d.rise[k] = zeroed<float>(a, lens[k]);
        d.fall[k] = zeroed<float>(a, lens[k]);
    }
    if (!d.spectrum || !d.blocks[0] || !d.blocks[1] || !d.imdct_scratch || !d.residue_scratch ||
        !d.class_scratch || !d.output || !d.rise[0] || !d.fall[0] || !d.rise[1] || !d.fall[1] ||
        !d.rise[2] || !d.fall[2])
        return false;
    slope(d.rise[0], b0 / 2);
    slope(d.rise[2], b1 / 2);
    // A long block next to a short one: flat, then the short slope, then flat.
    const int64_t flat = b1 / 4 - b0 / 4;
    for (int64_t i = 0; i < b1 / 2; ++i) {
        int64_t j = i - flat;
        d.rise[1][i] = j < 0 ? 0.0f : j < b0 / 2 ? d.rise[0][j] : 1.0f;
    }
    for (int k = 0; k < 3; ++k)
        for (int64_t i = 0; i < lens[k]; ++i) d.fall[k][i] = d.rise[k][lens[k] - 1 - i];
    d.current_block = 0;
    d.previous_size = 0;
    return true;
}

void decoder_release(Vorbis_Decoder& d) {
    const base::Allocator& a = d.allocator;
    const int64_t ch = d.ident.channels, b0 = d.ident.blocksize_0, b1 = d.ident.blocksize_1;
    setup_destroy(d.setup, a);
    mdct_destroy(d.mdct[0], a);
    mdct_destroy(d.mdct[1], a);
    const int64_t lens[3] = {b0 / 2, b1 / 2, b1 / 2};
    for (int k = 0; k < 3; ++k) {
        base::mem_free_array(a, d.rise[k], size_t(lens[k]));
        base::mem_free_array(a, d.fall[k], size_t(lens[k]));
        d.rise[k] = d.fall[k] = nullptr;
    }
    base::mem_free_array(a, d.spectrum, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.blocks[0], size_t(ch * b1));
    base::mem_free_array(a, d.blocks[1], size_t(ch * b1));
    base::mem_free_array(a, d.imdct_scratch, size_t(b1));
    base::mem_free_array(a, d.residue_scratch, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.class_scratch, size_t(ch * (b1 / 2)));
    base::mem_free_array(a, d.output, size_t(ch * (b1 / 2)));
    d.spectrum = d.imdct_scratch = d.residue_scratch = d.output = nullptr;
    d.blocks[0] = d.blocks[1] = nullptr;
    d.class_scratch = nullptr;
}

} // namespace vorbis
