// Mode-information readers that need nothing but the frame's probabilities: the skip flag, the
// transform size, the segment id, the inter mode, the interpolation filter and motion-vector
// differences, each counting what it reads in the tile column's symbol counts. Entry points:
// read_skip, read_tx_size, read_segment_id, read_inter_mode, read_interp_filter,
// read_mv_component, read_new_mv. Covered by test/modeinfo_test.cpp.
#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/trees.h"

namespace vp9 {

namespace {

// These counters sit in the tile column's own scratch, so columns decoded at the same time do not
// write to shared ones; decode_tiles adds them up afterwards.
Symbol_Counts& counts(Tile_Context& t) { return t.scratch->counts; }

// False whenever segmentation is off, whatever the feature table holds; the mask keeps the segment
// index within 0 to 7.
bool feature(const Vp9_Decoder& d, int segment, int f) {
    return d.header.segmentation_enabled && d.seg_feature_enabled[segment & 7][f];
}

} // namespace

void read_skip(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    if (feature(d, b.mi.segment_id, Seg_Skip)) {
        b.mi.skip = 1;
        return;
    }
    // The context is the number of present neighbours with the flag set, 0 to 2. decode_block can
    // still set the flag after this read, for an inter block without coded blocks, and later
    // neighbours see that value.
    int ctx = (b.have_above && b.above->skip) + (b.have_left && b.left->skip);
    b.mi.skip = uint8_t(bool_read(t.bool_decoder, d.probs.skip_prob[ctx]));
    ++counts(t).skip[ctx][b.mi.skip];
}

void read_tx_size(Tile_Context& t, Block& b, bool allow_select) {
    Vp9_Decoder& d = *t.decoder;
    const int max = max_txsize_lookup[b.mi.size];
    // No bit is read on this path. A skipped inter block takes it too, since inter_frame_mode_info
    // then passes allow_select as false.
    if (!(allow_select && d.header.tx_mode == Tx_Mode_Select && b.mi.size >= Block_8x8)) {
        int biggest = tables::tx_mode_to_biggest_tx_size[d.header.tx_mode];
        b.mi.tx_size = uint8_t(max < biggest ? max : biggest);
        return;
    }
    // -1 marks a missing neighbour, which then copies the other one; with both missing, max + max
    // gives context 1. With max 2, neighbours of 1 and 1 give 2 > 2, context 0, while 1 and 2 give
    // context 1.
    int above = b.have_above ? (b.above->skip ? max : b.above->tx_size) : -1;
    int left = b.have_left ? (b.left->skip ? max : b.left->tx_size) : -1;
    if (above < 0) above = left < 0 ? max : left;
    if (left < 0) left = above;
    const int ctx = above + left > max;
    Bool_Decoder& bd = t.bool_decoder;
    int tx;
    if (max == Tx_32x32) {
        tx = bool_read_tree(bd, tx_size_32_tree, d.probs.tx_probs_32x32[ctx]);
        ++counts(t).tx_32x32[ctx][tx];
    } else if (max == Tx_16x16) {
        tx = bool_read_tree(bd, tx_size_16_tree, d.probs.tx_probs_16x16[ctx]);
        ++counts(t).tx_16x16[ctx][tx];
    } else {
        tx = bool_read(bd, d.probs.tx_probs_8x8[ctx][0]);
        ++counts(t).tx_8x8[ctx][tx];
    }
    b.mi.tx_size = uint8_t(tx);
}

void read_segment_id(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    const Vp9_Header& h = d.header;
    Bool_Decoder& bd = t.bool_decoder;
    b.mi.segment_id = 0;
    if (!h.segmentation_enabled) return;
    if (h.frame_is_intra) {
        if (h.segmentation_update_map)
            b.mi.segment_id = uint8_t(bool_read_tree(bd, segment_tree, h.segmentation_tree_probs));
        return;
    }
    // The previous frame's map, the minimum over the block's positions inside the frame.
    const int64_t rows = num_8x8_blocks_high_lookup[b.mi.size];
    const int64_t cols = num_8x8_blocks_wide_lookup[b.mi.size];
    // Starts at the highest segment id, so the first position inside the frame already replaces it
    // or equals it.
    int predicted = 7;
    for (int64_t r = b.mi_row; r < b.mi_row + rows && r < d.mi_rows; ++r)
        for (int64_t c = b.mi_col; c < b.mi_col + cols && c < d.mi_cols; ++c) {
            int v = d.prev_segment_ids[r * d.mi_stride + c];
            predicted = v < predicted ? v : predicted;
        }
    if (!h.segmentation_update_map) {
        b.mi.segment_id = uint8_t(predicted);
        return;
    }
    if (!h.segmentation_temporal_update) {
        b.mi.segment_id = uint8_t(bool_read_tree(bd, segment_tree, h.segmentation_tree_probs));
        return;
    }
    // Both entries are 0 or 1, so the context is 0 to 2. The left array covers the eight rows of
    // one superblock, hence the mask.
    int ctx = t.left_seg_pred_ctx[b.mi_row & 7] + d.above_seg_pred_ctx[b.mi_col];
    uint8_t hit = uint8_t(bool_read(bd, h.segmentation_pred_probs[ctx]));
    b.mi.segment_id = hit ? uint8_t(predicted)
                          : uint8_t(bool_read_tree(bd, segment_tree, h.segmentation_tree_probs));
    // Written over the block's whole width and height, also past the frame's edge.
    for (int64_t i = 0; i < cols; ++i) d.above_seg_pred_ctx[b.mi_col + i] = hit;
    for (int64_t i = 0; i < rows; ++i) t.left_seg_pred_ctx[(b.mi_row + i) & 7] = hit;
}

int read_inter_mode(Tile_Context& t, int ctx) {
    // The tree yields an offset from Nearest_Mv: the counts are indexed by the offset, while
    // callers get the mode itself.
    int offset =
        bool_read_tree(t.bool_decoder, inter_mode_tree, t.decoder->probs.inter_mode_probs[ctx]);
    ++counts(t).inter_mode[ctx][offset];
    return Nearest_Mv + offset;
}

void read_interp_filter(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    if (d.header.interp_filter != Filter_Switchable) {
        b.mi.interp_filter = uint8_t(d.header.interp_filter);
        return;
    }
    // 3 stands for a neighbour that is missing or intra. Equal values are the context themselves,
    // a lone usable neighbour decides alone, and two different filters give 3: left 1 with above 3
    // gives 1, left 0 with above 2 gives 3.
    int left = b.have_left && b.left->is_inter ? b.left->interp_filter : 3;
    int above = b.have_above && b.above->is_inter ? b.above->interp_filter : 3;
    int ctx = left == above ? left : left == 3 ? above : above == 3 ? left : 3;
    int f = bool_read_tree(t.bool_decoder, interp_filter_tree, d.probs.interp_filter_probs[ctx]);
    ++counts(t).interp_filter[ctx][f];
    b.mi.interp_filter = uint8_t(f);
}

int read_mv_component(Tile_Context& t, int c, bool use_hp) {
    const Vp9_Probs& p = t.decoder->probs;
    Symbol_Counts& n = counts(t);
    Bool_Decoder& bd = t.bool_decoder;
    int sign = bool_read(bd, p.mv_sign_prob[c]);
    ++n.mv_sign[c][sign];
    int cls = bool_read_tree(bd, mv_class_tree, p.mv_class_probs[c]);
    ++n.mv_class[c][cls];
    int magnitude;
    if (cls == 0) {
        int bit = bool_read(bd, p.mv_class0_bit_prob[c]);
        ++n.mv_class0_bit[c][bit];
        int fr = bool_read_tree(bd, mv_fr_tree, p.mv_class0_fr_probs[c][bit]);
        ++n.mv_class0_fr[c][bit][fr];
        // An unread precision bit is taken as 1, which makes the magnitude even, and is counted
        // all the same.
        int hp = use_hp ? bool_read(bd, p.mv_class0_hp_prob[c]) : 1;
        ++n.mv_class0_hp[c][hp];
        // Class 0 covers 1 to 16: bit 1, fr 2, hp 1 give 8 + 4 + 1 + 1 = 14.
        magnitude = ((bit << 3) | (fr << 1) | hp) + 1;
    } else {
        int dbits = 0;
        for (int i = 0; i < cls; ++i) {
            int bit = bool_read(bd, p.mv_bits_prob[c][i]);
            ++n.mv_bits[c][i][bit];
            dbits |= bit << i;
        }
        int fr = bool_read_tree(bd, mv_fr_tree, p.mv_fr_probs[c]);
        ++n.mv_fr[c][fr];
        int hp = use_hp ? bool_read(bd, p.mv_hp_prob[c]) : 1;
        ++n.mv_hp[c][hp];
        // Each class starts where the one below ends: class 1 spans 17 to 32, class 2 spans 33 to
        // 64.
        magnitude = (8 << cls) + ((dbits << 3) | (fr << 1) | hp) + 1;
    }
    return sign ? -magnitude : magnitude;
}

Mv read_new_mv(Tile_Context& t, Mv best) {
    const Vp9_Decoder& d = *t.decoder;
    // One decision for both components: a single component of 64 or more in size drops the extra
    // bit for row and column alike.
    bool use_hp = d.header.allow_high_precision_mv && best.row < 64 && best.row > -64 &&
                  best.col < 64 && best.col > -64;
    int joint = bool_read_tree(t.bool_decoder, mv_joint_tree, d.probs.mv_joint_probs);
    ++counts(t).mv_joint[joint];
    int row = 0, col = 0;
    // Joint 0 changes neither component, 1 the column, 2 the row, 3 both. The row's symbols come
    // first in the data.
    if (joint == 2 || joint == 3) row = read_mv_component(t, 0, use_hp);
    if (joint == 1 || joint == 3) col = read_mv_component(t, 1, use_hp);
    // A sum beyond 16 bits wraps instead of saturating: 32767 + 1 becomes -32768.
    return {int16_t(uint16_t(best.row + row)), int16_t(uint16_t(best.col + col))};
}

} // namespace vp9
