// Internal records and tables of the lossy (VP8 key frame) decoder shared by its source files.
#pragma once

#include <cstdint>

namespace image::vp8 {

extern const uint8_t kf_ymode_prob[4];
extern const uint8_t kf_uv_mode_prob[3];
extern const uint8_t kf_bmode_prob[10][10][9];
extern const uint8_t coeff_update_prob[4][8][3][11];
extern const uint8_t default_coeff_prob[4][8][3][11];
extern const uint8_t dc_qlookup[128];
extern const uint16_t ac_qlookup[128];

enum Luma_Mode : uint8_t { DC_Pred = 0, V_Pred = 1, H_Pred = 2, TM_Pred = 3, B_Pred = 4 };
enum Sub_Mode : uint8_t { B_DC = 0, B_TM, B_VE, B_HE, B_LD, B_RD, B_VR, B_VL, B_HD, B_HU };

// A bordered plane: row 0 and the column before the picture hold the 127 / 129 border. Each
// row starts left bytes before its first pixel (the last of them the border), so that with a
// stride of whole cache lines every macroblock's rows start on a 16-byte boundary of the row.
struct Plane {
    static constexpr int64_t left = 32;
    uint8_t* data = nullptr;
    int64_t stride = 0; // bytes from a row to the next, at least left + the width
    int64_t rows = 0;
    uint8_t* at(int64_t x, int64_t y) const { return data + (y + 1) * stride + left + x; }
};

// Whole-block prediction of a size × size block at (x, y) of the picture area.
void predict_block(const Plane& p, int64_t x, int64_t y, int size, int mode, bool has_top,
                   bool has_left);
// 4 × 4 sub-block prediction; above holds 8 pixels (4 above, 4 above-right), corner the one
// above-left.
void predict_sub_block(uint8_t* dst, int64_t stride, const uint8_t* above, uint8_t corner,
                       const uint8_t* left, int mode);
// Adds the inverse DCT of 16 dequantised coefficients to a 4 × 4 block.
void idct_add(const int16_t* in, uint8_t* dst, int64_t stride);
// The same for Blocks (2 or 4) side by side, coefficients 16 apart: those holding only DC
// coefficients, as most do, are added across the whole row at once.
template <int Blocks>
void idct_add_row(const int16_t* in, uint8_t* dst, int64_t stride);
// Inverse Walsh-Hadamard of the Y2 coefficients into the DC of the 16 luma blocks (stride 16).
void inverse_wht(const int16_t* in, int16_t* out_dc);

struct Filter_Params {
    int limit_mb = 0, limit_sub = 0, interior = 0, hev = 0;
};
// Loop-filters one macroblock's edges in the fixed order (left, inner vertical, top, inner
// horizontal); simple filters luma only.
void filter_macroblock(const Plane& y, const Plane& u, const Plane& v, int64_t mx, int64_t my,
                       bool simple, const Filter_Params& f, bool inner);

// The portable forms of the kernels above, which targets without SSE2 use; the tests hold the
// vector forms to them.
namespace portable {
void predict_sub_block(uint8_t* dst, int64_t stride, const uint8_t* above, uint8_t corner,
                       const uint8_t* left, int mode);
void filter_macroblock(const Plane& y, const Plane& u, const Plane& v, int64_t mx, int64_t my,
                       bool simple, const Filter_Params& f, bool inner);
} // namespace portable

} // namespace image::vp8
