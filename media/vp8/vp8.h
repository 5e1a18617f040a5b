// The VP8 video decoder (RFC 6386): one record per video track, fed one compressed frame at a
// time; five picture slots with bordered planes, the last, golden and altref references, and a
// loop-filter worker thread. Entry points: init, decode, destroy; the still-picture decoder of
// image/webp uses the same record through the steps in media/vp8/steps.h.
// Covered by media/vp8/test/frame_test.cpp and media/vp8/test/stream_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"
#include "media/vp8/bool.h"

namespace vp8 {

// Frames above this many pixels are refused (8192 × 4352).
inline constexpr int64_t max_pixels = 35651584;

enum Y_Mode : uint8_t {
    DC_Pred = 0,
    V_Pred = 1,
    H_Pred = 2,
    TM_Pred = 3,
    B_Pred = 4,
    Nearest_Mv = 5,
    Near_Mv = 6,
    Zero_Mv = 7,
    New_Mv = 8,
    Split_Mv = 9,
};
enum Sub_Mode : uint8_t { B_DC = 0, B_TM, B_VE, B_HE, B_LD, B_RD, B_VR, B_VL, B_HD, B_HU };
enum Ref_Frame : uint8_t { Intra_Frame = 0, Last_Frame = 1, Golden_Frame = 2, Altref_Frame = 3 };

// A motion vector in quarter pixels of the luma plane (positive = down, right).
struct Mv {
    int16_t row = 0, col = 0;
};
inline bool operator==(Mv a, Mv b) { return a.row == b.row && a.col == b.col; }

struct Mb_Info {
    uint8_t y_mode = 0;
    uint8_t uv_mode = 0;
    uint8_t ref_frame = 0;
    uint8_t segment = 0;
    // The skip flag as read; after the tokens, 1 when the macroblock has no residual.
    uint8_t skip = 0;
    uint8_t sub_modes[16] = {}; // 4 × 4 intra modes in raster order (intra macroblocks)
    Mv mv;                      // for SPLITMV, that of sub-block 15
    Mv sub_mvs[16] = {};        // SPLITMV only
};

// A plane with a border around its coded (whole-macroblock) area: 32 pixels for luma, 16 for
// chroma. The border holds the intra-prediction edges; inter prediction never reads it.
struct Plane {
    uint8_t* bytes = nullptr;
    int64_t size = 0;
    int64_t stride = 0;
    int64_t origin = 0; // offset of the first coded pixel
    int64_t width = 0, height = 0;
    uint8_t* at(int64_t x, int64_t y) const { return bytes + origin + y * stride + x; }
};

struct Picture {
    Plane y, u, v;
    int64_t refs = 0; // reference roles (last, golden, altref) naming this slot
};

// A decoded picture: each range runs from the plane's origin to its last visible pixel.
struct Picture_View {
    int64_t width = 0, height = 0;
    std::span<const uint8_t> y, u, v;
    int64_t y_stride = 0, uv_stride = 0;
};

// The probabilities that frames update and key frames reset, 1101 bytes in this order.
struct Probs {
    uint8_t coeff[4][8][3][11];
    uint8_t y_mode[4];  // 16 × 16 luma modes of inter frames
    uint8_t uv_mode[3]; // chroma modes of inter frames
    uint8_t mv[2][19];  // row, column: is-short, sign, short tree (7), long bits (10)
};
static_assert(sizeof(Probs) == 1101);

// The reference decisions of one frame's header.
struct Refresh {
    bool refresh_entropy_probs = false;
    bool refresh_last = false, refresh_golden = false, refresh_altref = false;
    int64_t copy_to_golden = 0, copy_to_altref = 0; // 0 none, 1 from last, 2 from the other
};

struct Worker;

// A row of the frame is reconstructed (rows 0 to row complete): the hook of a caller that uses
// rows as they come (the still-picture decoder), run on the decoding thread.
struct Row_Hook {
    void (*done)(void* ctx, int64_t row) = nullptr;
    void* ctx = nullptr;
};

enum class Outcome : uint8_t { Shown, Hidden, Refused, Damaged };

struct Decoder {
    base::Allocator allocator;
    bool worker_allowed = false;
    Worker* worker = nullptr;
    bool worker_active = false;
    int64_t width = 0, height = 0;
    int64_t mb_cols = 0, mb_rows = 0;
    bool key_frame_seen = false;
    Picture pictures[5];
    int64_t last = -1, golden = -1, altref = -1, current = -1, shown = -1;
    Mb_Info* mb_info = nullptr;       // mb_cols × mb_rows, kept from frame to frame
    uint8_t* above_context = nullptr; // mb_cols × 9 non-zero flags
    Probs probs;
    Probs saved_probs;
    // probs.coeff by coefficient position (0 to 16) rather than band, for the token reader.
    uint8_t position_probs[4][17][3][11];

    bool segmentation_enabled = false;
    bool segment_absolute = false;
    int64_t segment_quant[4] = {};
    int64_t segment_filter_level[4] = {};
    bool update_segment_map = false;
    uint8_t segment_tree_probs[3] = {255, 255, 255};
    // The frame enabled segmentation and sent its segment values (a key frame that does not
    // leaves them to what decoders assume).
    bool segment_data_sent = false;

    uint8_t filter_type = 0; // 1 simple, 0 normal
    int64_t filter_level = 0;
    int64_t sharpness = 0;
    bool filter_deltas_enabled = false;
    int64_t ref_filter_deltas[4] = {};  // intra, last, golden, altref
    int64_t mode_filter_deltas[4] = {}; // B_PRED, ZEROMV, other vector modes, SPLITMV
    bool sign_bias_golden = false, sign_bias_altref = false;

    bool key_frame = false;
    int64_t version = 0; // 0 six-tap filters; 1 to 3 bilinear, 3 whole-pixel chroma too
    bool show_frame = false;
    // Per segment: Y DC, Y AC, Y2 DC, Y2 AC, chroma DC, chroma AC.
    int32_t dequant[4][6] = {};
    bool mb_no_coeff_skip = false;
    uint8_t prob_skip_false = 0, prob_intra = 0, prob_last = 0, prob_golden = 0;

    Bool_Decoder first_partition;
    Bool_Decoder token_partitions[8];
    int64_t partition_count = 1;
    uint8_t filter_levels[4][4][4] = {}; // [segment][reference][mode class]

    // Still pictures: watch for what no encoder writes (see Bool_Decoder::beyond).
    bool watch_encoders = false;
    // The entropy decoding uses the processor's BMI2 and LZCNT instructions (set by init where
    // the processor has them).
    bool extended_isa = false;
    Row_Hook row_hook;

    // Per-macroblock scratch, written by the decoding thread only: on cache lines of their own,
    // apart from the fields the filter worker reads while the rows are decoded.
    alignas(64) int16_t coeffs[25 * 16] = {};
    uint8_t block_end[25] = {};
    // Bit i: block i read a token other than its end. The residual's steps clear the
    // coefficients they used by it.
    uint32_t coded_blocks = 0;
    uint8_t left_context[9] = {}; // the macroblock to the left's non-zero flags
    alignas(16) uint8_t edge_area[21 * 32] = {};

    // What the last decode made of its frame: Refused (no picture: a header that does not
    // hold, an inter frame before any key frame) and Damaged (decoded, a partition read past
    // its end, so it stands as a reference but is not shown) are what a caller reports.
    Outcome outcome = Outcome::Shown;
};

void init(Decoder& d, const base::Allocator& allocator);
const char* outcome_name(Outcome o);
// Decodes one frame; true with the picture to show in view. An empty block shows the last
// picture again. A refusal is no picture; d.outcome says which it was.
bool decode(Decoder& d, std::span<const uint8_t> data, Picture_View& view);
void destroy(Decoder& d);

} // namespace vp8
