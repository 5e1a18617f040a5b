// The steps of VP8 decoding inside media/vp8 (the steps another folder may call are in
// media/vp8/steps.h): the fixed tables, the frame header, macroblock modes and tokens, the row
// loop, prediction, transforms and the loop filter, each defined in the file named beside it.
// Covered by the tests in media/vp8/test/.
#pragma once

#include <cstdint>

#include "media/vp8/steps.h"
#include "media/vp8/vp8.h"

namespace vp8 {

// Fixed tables (tables.cpp).
extern const uint8_t kf_ymode_prob[4];
extern const uint8_t kf_uv_mode_prob[3];
extern const uint8_t kf_bmode_prob[10][10][9];
extern const uint8_t bmode_prob[9];
extern const uint8_t coeff_update_prob[4][8][3][11];
extern const uint8_t default_coeff_prob[4][8][3][11];
extern const uint8_t default_y_mode_prob[4];
extern const uint8_t default_uv_mode_prob[3];
extern const uint8_t default_mv_prob[2][19];
extern const uint8_t mv_update_prob[2][19];
extern const uint8_t mode_contexts[6][4];
extern const uint8_t split_probs[3];
extern const uint8_t split_maps[4][16];
extern const uint8_t split_counts[4];
extern const uint8_t split_firsts[4][16];
extern const uint8_t sub_mv_ref_prob[5][3];
extern const uint8_t dc_qlookup[128];
extern const uint16_t ac_qlookup[128];
extern const int8_t kf_ymode_tree[8];
extern const int8_t ymode_tree[8];
extern const int8_t uv_mode_tree[6];
extern const int8_t bmode_tree[18];
extern const int8_t segment_tree[6];
extern const int8_t short_mv_tree[14];
extern const uint8_t coeff_bands[17];
extern const uint8_t zigzag[16];

// Frame buffers (frame.cpp).
void free_pictures(Decoder& d);
Picture_View picture_view(const Decoder& d, int64_t slot);
void refs_update(Decoder& d, const Refresh& r);

// One macroblock's header from the first partition (modes.cpp).
void read_mb_modes(Decoder& d, Bool_Decoder& b, int64_t row, int64_t col);
int read_mv_component(Bool_Decoder& b, const uint8_t* p);

// One macroblock's coefficient tokens (tokens.cpp): fills coeffs and block_end, keeps the
// contexts and sets m.skip to the no-residual result.
template <bool Watch>
void read_mb_tokens(Decoder& d, Mb_Info& m, int64_t col, Bool_Decoder& b);
int read_block_tokens(Bool_Decoder& b, const uint8_t (*probs)[3][11], int ctx, int first,
                      const int32_t* dq, int16_t* out);

// The filter worker of the row loop (rows.cpp).
bool worker_begin(Decoder& d);
void worker_wait(Decoder& d);
void worker_stop(Decoder& d);

// Intra prediction and reconstruction (intra.cpp). The residual's steps leave the coefficient
// blocks they used cleared.
void borders_set(const Plane& p);
void predict_intra(uint8_t* dst, int64_t stride, int size, int mode, bool has_above, bool has_left);
void predict_subblocks(Decoder& d, const Mb_Info& m, const Plane& y, int64_t col, int64_t row);
void residual_add(Decoder& d, const Mb_Info& m, int64_t col, int64_t row, const Picture& pic,
                  bool luma_done);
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

// Inter prediction (inter.cpp).
void predict_inter_mb(Decoder& d, const Mb_Info& m, int64_t row, int64_t col, const Picture& ref,
                      const Picture& cur);
void predict_inter_block(Decoder& d, uint8_t* dst, int64_t dst_stride, const Plane& ref, int64_t x,
                         int64_t y, int fx, int fy, int size);

// The loop filter (loopfilter.cpp).
struct Filter_Params {
    int limit_mb = 0, limit_sub = 0, interior = 0, hev = 0;
};
Filter_Params filter_params(const Decoder& d, int level);
void filter_frame(Decoder& d);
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
void predict_inter_block(Decoder& d, uint8_t* dst, int64_t dst_stride, const Plane& ref, int64_t x,
                         int64_t y, int fx, int fy, int size);
} // namespace portable

} // namespace vp8
