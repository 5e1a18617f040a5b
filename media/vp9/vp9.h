// The VP9 decoder: its state record and the frame driver. One decoder per stream; each call of
// decode_frame takes one packet (possibly a superframe) and gives at most one picture, which
// points into the decoder's buffers until the next call. Entry points: init, decode_frame,
// destroy. Covered by test/vp9_test.cpp (packets, buffers, hostile headers) and
// test/stream_test.cpp (streams made by the reference encoders).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mem.h"
#include "media/vp9/bool.h"

namespace vp9 {

enum class Vp9_Result : uint8_t {
    Ok = 0,
    Truncated = 1,
    Invalid = 2,
    Unsupported = 3,
    Too_Large = 4,
    Missing_Reference = 5,
    Bad_Reference = 6,
    Damaged = 7,
    Out_Of_Memory = 8,
};

const char* result_name(Vp9_Result r);

// The largest frame area: 8192 × 4352 (the buffers of a bigger one would outgrow the helper).
inline constexpr int64_t max_frame_pixels = 35651584;
inline constexpr int buffer_count = 10;
inline constexpr int slot_count = 8;
inline constexpr int max_tile_columns = 64;

enum Reference : int { Intra_Frame = 0, Last_Frame = 1, Golden_Frame = 2, Altref_Frame = 3 };
enum Interp_Filter : int {
    Filter_Regular = 0,
    Filter_Smooth = 1,
    Filter_Sharp = 2,
    Filter_Bilinear = 3,
    Filter_Switchable = 4
};
enum Tx_Mode : int {
    Only_4x4 = 0,
    Allow_8x8 = 1,
    Allow_16x16 = 2,
    Allow_32x32 = 3,
    Tx_Mode_Select = 4
};
enum Seg_Feature : int { Seg_Alt_Q = 0, Seg_Alt_L = 1, Seg_Ref_Frame = 2, Seg_Skip = 3 };

struct Vp9_Header {
    int64_t profile;
    uint8_t show_existing_frame;
    int64_t frame_to_show;
    uint8_t key_frame;
    uint8_t show_frame;
    uint8_t error_resilient_mode;
    uint8_t intra_only;
    uint8_t frame_is_intra;
    int64_t reset_frame_context;
    int64_t refresh_frame_flags;
    int64_t ref_frame_idx[3];
    uint8_t ref_frame_sign_bias[4];
    uint8_t allow_high_precision_mv;
    int64_t interp_filter;
    uint8_t refresh_frame_context;
    uint8_t frame_parallel_decoding_mode;
    int64_t frame_context_idx;
    int64_t width, height;
    int64_t render_width, render_height;
    int64_t subsampling_x, subsampling_y;
    int64_t bit_depth;
    int64_t color_space;
    uint8_t color_range;
    int64_t filter_level;
    int64_t sharpness;
    int64_t base_q_idx;
    int64_t delta_q_y_dc, delta_q_uv_dc, delta_q_uv_ac;
    uint8_t lossless;
    uint8_t segmentation_enabled;
    uint8_t segmentation_update_map;
    uint8_t segmentation_temporal_update;
    uint8_t segmentation_update_data;
    uint8_t segmentation_tree_probs[7];
    uint8_t segmentation_pred_probs[3];
    int64_t tile_cols_log2, tile_rows_log2;
    int64_t header_size_in_bytes;
    int64_t tx_mode;
    int64_t reference_mode; // 0 single, 1 compound, 2 select
    int64_t comp_fixed_ref;
    int64_t comp_var_ref[2];
};

// One probability context, members in the order the compressed header and adaptation walk.
struct Vp9_Probs {
    uint8_t tx_probs_8x8[2][1];
    uint8_t tx_probs_16x16[2][2];
    uint8_t tx_probs_32x32[2][3];
    uint8_t coef_probs[4][2][2][6][6][3];
    uint8_t skip_prob[3];
    uint8_t inter_mode_probs[7][3];
    uint8_t interp_filter_probs[4][2];
    uint8_t is_inter_prob[4];
    uint8_t comp_mode_prob[5];
    uint8_t single_ref_prob[5][2];
    uint8_t comp_ref_prob[5];
    uint8_t y_mode_probs[4][9];
    uint8_t uv_mode_probs[10][9];
    uint8_t partition_probs[16][3];
    uint8_t mv_joint_probs[3];
    uint8_t mv_sign_prob[2];
    uint8_t mv_class_probs[2][10];
    uint8_t mv_class0_bit_prob[2];
    uint8_t mv_bits_prob[2][10];
    uint8_t mv_class0_fr_probs[2][2][3];
    uint8_t mv_fr_probs[2][3];
    uint8_t mv_class0_hp_prob[2];
    uint8_t mv_hp_prob[2];
};
static_assert(sizeof(Vp9_Probs) == 2039);

struct Symbol_Counts {
    uint32_t y_mode[4][10];
    uint32_t uv_mode[10][10];
    uint32_t partition[16][4];
    uint32_t interp_filter[4][3];
    uint32_t inter_mode[7][4];
    uint32_t tx_8x8[2][2];
    uint32_t tx_16x16[2][3];
    uint32_t tx_32x32[2][4];
    uint32_t is_inter[4][2];
    uint32_t comp_mode[5][2];
    uint32_t single_ref[5][2][2];
    uint32_t comp_ref[5][2];
    uint32_t skip[3][2];
    uint32_t mv_joint[4];
    uint32_t mv_sign[2][2];
    uint32_t mv_class[2][11];
    uint32_t mv_class0_bit[2][2];
    uint32_t mv_class0_fr[2][2][4];
    uint32_t mv_class0_hp[2][2];
    uint32_t mv_bits[2][10][2];
    uint32_t mv_fr[2][4];
    uint32_t mv_hp[2][2];
    uint32_t token[4][2][2][6][6][3];
    uint32_t more_coefs[4][2][2][6][6][2];
};
static_assert(sizeof(Symbol_Counts) == 3302 * 4);

struct Plane {
    uint8_t* data;
    int64_t size;
    int64_t stride;
    int64_t origin;
    int64_t alloc_width, alloc_height;
};

struct Picture_Buffer {
    Plane planes[3];
    int64_t width, height;
    int64_t subsampling_x, subsampling_y;
    int64_t slot_count;
    int64_t color_space;
    uint8_t color_range;
    int64_t render_width, render_height;
    uint8_t key_frame;
    uint8_t intra;
};

struct Vp9_Picture {
    int64_t width, height;
    int64_t chroma_width, chroma_height;
    const uint8_t* y;
    int64_t y_length;
    const uint8_t* u;
    int64_t u_length;
    const uint8_t* v;
    int64_t v_length;
    int64_t y_stride, uv_stride;
    int64_t subsampling_x, subsampling_y;
    uint8_t key_frame;
    uint8_t intra_only;
    uint8_t shown;
    uint8_t repeated;
    int64_t color_space;
    uint8_t color_range;
    int64_t render_width, render_height;
};

struct Tile_Info {
    const uint8_t* data;
    int64_t size;
    int64_t mi_row_start, mi_row_end, mi_col_start, mi_col_end;
};

struct Ref_Scale {
    int64_t buffer; // -1: the reference cannot be scaled to this frame
    int64_t x_scale, y_scale;
    int64_t x_step, y_step;
    uint8_t scaled;
};

struct Mv {
    int16_t row, col;
};

struct Mode_Info {
    uint8_t size;
    uint8_t skip;
    uint8_t tx_size;
    uint8_t y_mode;
    uint8_t uv_mode;
    uint8_t segment_id;
    uint8_t interp_filter;
    uint8_t is_inter;
    int8_t ref_frame[2];
    uint8_t sub_modes[4];
    Mv mv[2][4];
};

struct Lf_Record {
    uint8_t bytes[9];
};

// A tile column's own working memory: its symbol counts first, then the coefficient store and
// the prediction work areas, so the column's decoding touches nothing another column writes.
struct Tile_Scratch {
    Symbol_Counts counts;
    int32_t coefficients[1024]; // transposed order; all zero between transform blocks
    uint8_t token_cache[1024];
    uint8_t second_prediction[64 * 64];
    uint8_t edge_block[71 * 71];
    uint8_t scaled_rows[64 * 144];
    uint16_t two_pass_rows[64 * 71];
};

struct Vp9_Decoder;

struct Tile_Context {
    Vp9_Decoder* decoder;
    Bool_Decoder bool_decoder;
    int64_t mi_col_start, mi_col_end, mi_row_start, mi_row_end;
    uint8_t left_nonzero_ctx[3][16];
    uint8_t left_partition_ctx[8];
    uint8_t left_seg_pred_ctx[8];
    Tile_Scratch* scratch;
    uint8_t corrupt;
};

struct Tile_Pool;

struct Vp9_Decoder {
    base::Allocator allocator;
    int64_t thread_count;
    Tile_Pool* pool;
    Picture_Buffer buffers[buffer_count];
    int64_t slots[slot_count];
    int64_t current;
    int64_t last_shown;
    Vp9_Header header;
    uint8_t have_last_frame;
    uint8_t last_key_frame;
    int64_t last_width, last_height;
    uint8_t last_show_frame;
    uint8_t use_prev_frame_mvs;
    uint8_t context_valid[4];
    uint8_t lf_delta_enabled;
    int64_t lf_ref_deltas[4];
    int64_t lf_mode_deltas[2];
    uint8_t seg_abs_delta;
    uint8_t seg_feature_enabled[8][4];
    int64_t seg_feature_data[8][4];
    Vp9_Probs probs;
    Vp9_Probs saved_probs[4];
    Symbol_Counts counts;
    uint8_t keep_counts;
    int64_t mi_cols, mi_rows;
    int64_t sb64_cols, sb64_rows;
    int64_t mi_stride;
    int64_t grid_cols, grid_rows;
    uint32_t* mode_info_grid;
    Mode_Info* mode_info_pool;
    uint32_t* prev_mode_info_grid;
    Mode_Info* prev_mode_info_pool;
    uint8_t* prev_segment_ids;
    Lf_Record* lf_records;
    uint8_t* above_nonzero_ctx[3];
    uint8_t* above_partition_ctx;
    uint8_t* above_seg_pred_ctx;
    int64_t segment_qindex[8];
    int32_t dequant[8][4];
    uint8_t lf_levels[8][4][2];
    Ref_Scale ref_scale[4];
    Tile_Context tiles[max_tile_columns];
    base::Array<Tile_Info> tile_list;
    uint8_t tile_damaged;
    uint8_t rows_counted;
    uint8_t filtered_in_pool;
};

// Fills a caller-owned record: everything zero, three pool threads wanted, all slots empty.
void init(Vp9_Decoder& d, base::Allocator allocator);
// Decodes one packet (`length` 0 repeats the last shown picture) and fills `picture`.
Vp9_Result decode_frame(Vp9_Decoder& d, const uint8_t* data, int64_t length, Vp9_Picture& picture);
// Stops the pool and releases everything; the record is zero afterwards.
void destroy(Vp9_Decoder& d);

} // namespace vp9
