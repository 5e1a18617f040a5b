// The JPEG decoder's pixel stages: the integer inverse DCT (a vector form for the common case
// and the 64-bit form that any coefficients can take) and YCbCr rows to RGBA.
// Used by image/jpeg.cpp; covered by image/test/jpeg_test.cpp.
#pragma once

#include <cstdint>

namespace image::jpeg {

// Inverse DCT of 64 dequantised coefficients (natural order) into 8 × 8 bytes at out. Every
// nonzero coefficient lies in the first rows rows and first cols columns (bounds may be loose).
// Only coef[0] is read when both are 1; otherwise only the first rows rounded up to 2, 4 or 8
// and the first cols rounded up to 4 or 8. l1 is at least the sum of the coefficients'
// magnitudes, which tells whether 32-bit lanes are wide enough. Every coefficient it may read is
// left zero, so that one buffer serves block after block.
void idct_block(int32_t* coef, int rows, int cols, int64_t l1, uint8_t* out, int64_t stride);

// One block for idct_pair: its coefficients and extent as idct_block takes them, and where its
// pixels go.
struct Idct_Block {
    int32_t* coef;
    int rows, cols;
    int64_t l1;
    uint8_t* out;
    int64_t stride;
};

// Two blocks' transforms with idct_block's results and clearing. On processors with 256-bit
// vectors, blocks of ordinary size share one transform, a block in each 128-bit half, over the
// larger of their extents.
void idct_pair(const Idct_Block& a, const Idct_Block& b);

// The same transform in 64-bit scalar arithmetic, for any coefficients.
void idct_block_exact(const int32_t* coef, uint8_t* out, int64_t stride);

// The chroma terms of a row of pixels (arrays of n), computed once per distinct chroma row and
// applied to each row of luma that shares it. G is Y + g exactly for every Y but under two chroma
// pairs, which round differently near the ends of Y: their columns are listed with G's two
// single-precision products, and the pixels that use them take the floating-point form.
struct Ycc_Terms {
    struct Tipping {
        int32_t column;
        float g_cb, g_cr; // the Cb and Cr products of G
    };
    int16_t* r = nullptr;       // R − Y
    int16_t* g = nullptr;       // G − Y (but in the tipping columns)
    int16_t* b = nullptr;       // B − Y
    Tipping* tipping = nullptr; // room for n
    int64_t tipping_count = 0;
};
void ycc_terms(const uint8_t* cb, const uint8_t* cr, int64_t n, Ycc_Terms& terms);

// n pixels of Y with their chroma terms to RGBA (alpha 255), exactly as ycc_to_rgb_pixel; with
// doubled, pixel x takes the terms of x / 2 (chroma at half width).
void ycc_terms_to_rgba(const uint8_t* y, const Ycc_Terms& terms, bool doubled, uint8_t* out,
                       int64_t n);

// n pixels of Y, Cb and Cr to RGBA (alpha 255), exactly as ycc_to_rgb_pixel, with doubled as
// for ycc_terms_to_rgba: for rows whose chroma no other row shares, the terms go straight into
// the pixels.
void ycc_to_rgba(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, bool doubled, uint8_t* out,
                 int64_t n);

// One pixel's YCbCr to RGB, the definition the row form follows.
void ycc_to_rgb_pixel(int y, int cb, int cr, uint8_t* rgb);

} // namespace image::jpeg
