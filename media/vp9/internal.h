// Procedures the decoder's source files share with each other (not part of the decoder's
// interface): header reading, buffers and references, tiles and the pool. Each is covered
// where its file says.
#pragma once

#include "media/vp9/vp9.h"

namespace vp9 {

// The working record of one block while it is decoded (built by the block decoder, read by
// the reconstruction and the inter prediction).
struct Block {
    int64_t mi_row, mi_col;
    int64_t size;
    uint8_t have_above, have_left;
    const Mode_Info* above;
    const Mode_Info* left;
    Mode_Info mi;
    int64_t left_ref[2], above_ref[2];
    uint8_t left_intra, above_intra, left_single, above_single;
    int64_t mode_context[4];
    Mv ref_list[2];
    int64_t ref_count;
    Mv nearest_mv[2], near_mv[2], best_mv[2];
    int64_t coded_blocks;
};

// header.cpp
Vp9_Result read_uncompressed_header(Vp9_Decoder& d, Bit_Reader& r);
Vp9_Result read_color_config(Vp9_Header& h, Bit_Reader& r);
void read_render_size(Vp9_Header& h, Bit_Reader& r);
uint8_t read_seg_prob(Bit_Reader& r);
void read_compressed_header(Vp9_Decoder& d, Bool_Decoder& b);
uint8_t diff_update_prob(Bool_Decoder& b, uint8_t probability);
uint8_t update_mv_prob(Bool_Decoder& b, uint8_t probability);
void default_probs(Vp9_Probs& p);

// adapt.cpp
uint8_t merge_prob(uint8_t pre, uint32_t ct0, uint32_t ct1, uint32_t count_sat,
                   uint32_t max_update_factor);
uint32_t merge_probs(const int8_t* tree, int index, uint8_t* probs, const uint8_t* pre_probs,
                     const uint32_t* counts, uint32_t count_sat, uint32_t max_update_factor);
void adapt_coef_probs(Vp9_Decoder& d);
void adapt_noncoef_probs(Vp9_Decoder& d);

// vp9.cpp
void setup_segment_tables(Vp9_Decoder& d);
Vp9_Result alloc(Vp9_Decoder& d);
void free_mode_info(Vp9_Decoder& d);

// frame.cpp
struct Acquired {
    Vp9_Result result;
    int64_t index;
};
Acquired acquire_frame_buffer(Vp9_Decoder& d);
bool plane_make(Vp9_Decoder& d, Plane& p, int64_t alloc_width, int64_t alloc_height);
void picture_free(Vp9_Decoder& d, Picture_Buffer& b);
void recount_references(Vp9_Decoder& d);
Vp9_Result setup_reference_scaling(Vp9_Decoder& d);
Vp9_Picture picture_of(const Vp9_Decoder& d, int64_t index);

// modes.cpp (tiles) and threads.cpp (pool)
Vp9_Result decode_tiles(Vp9_Decoder& d, const uint8_t* data, int64_t length);
void decode_tile_column(Vp9_Decoder& d, int64_t column, int64_t tile_cols, int64_t tile_rows);
void tile_free(Vp9_Decoder& d, int64_t column);
// Runs the frame's tile columns (and the trailing loop-filter job) on the pool; false when the
// pool or its row counters cannot be had, and the caller decodes on its own thread.
bool run_tile_columns(Vp9_Decoder& d);
void pool_stop(Vp9_Decoder& d);

// What the last pool run did, for tests of the pool's bookkeeping.
struct Pool_Stats {
    int64_t threads;
    int64_t jobs;
    int64_t woken;
    uint8_t lf_job;
};
Pool_Stats pool_stats(const Vp9_Decoder& d);

// The processor has AVX2 (with its register state saved), BMI1, BMI2 and FMA: the 256-bit
// builds of the hot procedures are used. Set at start-up; tests may clear it.
extern bool use_avx2;

// loopfilter.cpp and loopfilter_fast.cpp
// Interior limit, edge limit and edge-variance threshold per filter level; `packed` holds the
// three in the low three bytes of one word (each fits a byte: the edge limit is at most 193).
struct Lf_Limits {
    uint16_t v[3][64];
    uint32_t packed[64];
};
// What the line filter needs: the level's three limits and the filter size (0 4-wide, 1 8-wide,
// 2 16-wide).
struct Lf_Params {
    int64_t level, interior, edge, threshold, size;
};
Lf_Params lf_params(int level, int64_t sharpness, int size);
void build_lf_limits(int64_t sharpness, Lf_Limits& out);
void filter_line(uint8_t* q0, int64_t step, const Lf_Params& params);
int block_filter_level(const Vp9_Decoder& d, const Mode_Info& mi);
void loop_filter_frame(Vp9_Decoder& d);
void loop_filter_row(Vp9_Decoder& d, int64_t mi_row);
void loop_filter_row_fast(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits);
// The edge decisions of a decoded 4:2:0 block, per 8×8 position it covers inside the frame.
void write_lf_records(Vp9_Decoder& d, const Mode_Info& mi, int64_t mi_row, int64_t mi_col);

// intra.cpp
// One transform block to predict: its top-left pixel in the frame, its size and mode, which
// neighbours exist and the plane's limits (whole 8×8 units, in the plane's samples).
struct Intra_Block {
    uint8_t* dst;
    int64_t stride;
    int tx_size;
    int mode;
    int64_t x, y;
    bool have_left, have_above, above_right;
    int64_t max_x, max_y;
};
void predict_intra(const Intra_Block& b);

// residual.cpp: predicts, reads the coefficients of and reconstructs one decoded block in all
// three planes, counting its coded transform blocks in `coded_blocks`.
void reconstruct_block(Tile_Context& t, Block& b);

// modeinfo.cpp
void read_skip(Tile_Context& t, Block& b);
void read_tx_size(Tile_Context& t, Block& b, bool allow_select);
void read_segment_id(Tile_Context& t, Block& b);
int read_inter_mode(Tile_Context& t, int ctx); // NEARESTMV .. NEWMV
void read_interp_filter(Tile_Context& t, Block& b);
int read_mv_component(Tile_Context& t, int component, bool use_hp); // never 0
Mv read_new_mv(Tile_Context& t, Mv best); // best plus the coded difference, 16-bit wrapping

// inter.cpp
// The motion-compensated prediction of a w×h area at (x, y) of one plane, from one reference or
// the average of two; `quarter` picks the 4×4 vector of a block below 8×8.
void predict_inter(Tile_Context& tile, const Block& b, int plane, int64_t x, int64_t y, int w,
                   int h, int quarter);
// 8-tap kernels per filter (0 regular, 1 smooth, 2 sharp, 3 bilinear) and sixteenth position;
// null for a filter whose kernels are not built in.
const int16_t (*subpel_kernels(int filter))[8];

// inter_avx2.cpp: one 8-tap pass over a w×h area (w 4 or a multiple of 8), the taps `step`
// apart (1 horizontal, the stride vertical), each output (sum + 64) >> 7 clamped to 0..255.
void convolve_avx2(const uint8_t* src, int64_t src_stride, int64_t step, uint8_t* dst,
                   int64_t dst_stride, int w, int h, const int16_t* k);

// transform.cpp
// Adds the inverse transform of the coefficients (transposed: row r, column c at c·n + r) to
// the n×n prediction at dst, then zeroes the eob coefficients the scan filled. tx_type: 0
// DCT_DCT, 1 ADST_DCT (columns ADST), 2 DCT_ADST (rows ADST), 3 ADST_ADST.
void inverse_transform_add(int32_t* coef, uint8_t* dst, int64_t stride, int tx_size, int tx_type,
                           int64_t eob, int64_t nonzero_rows, bool lossless,
                           const int16_t* transposed_scan);
void inverse_transform_1d(int tx_size, int adst, const int32_t* in, int32_t* out);
// transform_avx2.cpp: the same as inverse_transform_add, bit for bit, in 256-bit vectors.
void inverse_transform_add_avx2(int32_t* coef, uint8_t* dst, int64_t stride, int tx_size,
                                int tx_type, int64_t eob, int64_t nonzero_rows, bool lossless,
                                const int16_t* transposed_scan);

// A check on an index the decoder's own logic keeps in range: failing it is a bug, not bad data.
[[noreturn]] void broken_invariant(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) broken_invariant(what);
}

} // namespace vp9
