// Frame headers: the uncompressed header read bit by bit (with the resets that make a frame
// independent of the past), the colour configuration, and the compressed header's probability
// updates. Entry points: read_uncompressed_header, read_compressed_header. Covered by
// test/vp9_test.cpp (hostile fields) and test/stream_test.cpp (fields of encoder-made streams).
#include <cstring>

#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

constexpr uint32_t sync_code = 0x498342;

// Unfolds v into a value around m: odd v steps below it, even v above, and beyond 2 * m, where the
// lower side is used up, v stands for itself. With m = 10, v = 1, 2, 3 give 9, 11, 8, and v = 21
// gives 21. For v and m of 0 or more the result is never negative.
int inv_recenter_nonneg(int v, int m) {
    if (v > 2 * m) return v;
    if (v & 1) return m - ((v + 1) >> 1);
    return m + (v >> 1);
}

// Recentres around the old probability, measured from the nearer end of 1..255 so that the
// two-sided part of inv_recenter_nonneg is as long as possible. For prob 200, m is 199 and the
// mirrored centre is 55: a table value of 1 gives 255 - 54 = 201, and 2 gives 199.
int inv_remap_prob(int delta, int prob) {
    int v = tables::inv_map_table[delta];
    int m = prob - 1;
    if ((m << 1) <= 255) return 1 + inv_recenter_nonneg(v, m);
    return 255 - inv_recenter_nonneg(v, 255 - 1 - m);
}

// Small deltas take fewer bits: up to three prefix bits choose 0..15, 16..31, 32..63 or 64 and up.
// The result is at most 254, and inv_remap_prob uses it directly as a table index.
int decode_term_subexp(Bool_Decoder& b) {
    if (bool_read_literal(b, 1) == 0) return int(bool_read_literal(b, 4));
    if (bool_read_literal(b, 1) == 0) return int(bool_read_literal(b, 4)) + 16;
    if (bool_read_literal(b, 1) == 0) return int(bool_read_literal(b, 5)) + 32;
    int v = int(bool_read_literal(b, 7));
    // Values 0..64 stand for 64..128 in 7 bits. Larger ones take one more bit to cover two values
    // each: 65 gives 129 or 130, and 127 gives 253 or 254.
    if (v < 65) return v + 64;
    return (v << 1) - 1 + int(bool_read_literal(b, 1));
}

// Updates n consecutive bytes in place. Callers pass the first element of a multi-dimensional
// array with its total count, so the order of the dimensions in Vp9_Probs is the order in the
// stream.
void update_all(Bool_Decoder& b, uint8_t* probs, int n) {
    for (int i = 0; i < n; ++i) probs[i] = diff_update_prob(b, probs[i]);
}

void update_all_mv(Bool_Decoder& b, uint8_t* probs, int n) {
    for (int i = 0; i < n; ++i) probs[i] = update_mv_prob(b, probs[i]);
}

// Bits past the end read as zeros and would look like a wrong code, so overrun decides whether the
// data was short or simply not a valid frame.
Vp9_Result read_sync_code(Bit_Reader& r) {
    if (bits_read(r, 24) == sync_code) return Vp9_Result::Ok;
    return r.overrun ? Vp9_Result::Truncated : Vp9_Result::Invalid;
}

// Sizes are coded less one, so 16 bits cover 1..65536 and a size of zero cannot be expressed.
void read_frame_size(Vp9_Header& h, Bit_Reader& r) {
    h.width = int64_t(bits_read(r, 16)) + 1;
    h.height = int64_t(bits_read(r, 16)) + 1;
}

// The VP9 format's resets for a frame that must not depend on earlier ones.
void setup_past_independence(Vp9_Decoder& d) {
    // These resets must come before read_loop_filter and read_segmentation, which apply the
    // frame's own changes on top of the state kept in the decoder.
    std::memset(d.seg_feature_data, 0, sizeof d.seg_feature_data);
    std::memset(d.seg_feature_enabled, 0, sizeof d.seg_feature_enabled);
    d.seg_abs_delta = 0;
    // The map may not be allocated yet; when it is, it holds one byte per cell of the grid.
    if (d.prev_segment_ids) std::memset(d.prev_segment_ids, 0, size_t(d.grid_cols * d.grid_rows));
    d.lf_delta_enabled = 1;
    d.lf_ref_deltas[0] = 1;
    d.lf_ref_deltas[1] = 0;
    d.lf_ref_deltas[2] = -1;
    d.lf_ref_deltas[3] = -1;
    d.lf_mode_deltas[0] = 0;
    d.lf_mode_deltas[1] = 0;
    std::memset(d.header.ref_frame_sign_bias, 0, sizeof d.header.ref_frame_sign_bias);
    // Only the working set is reset here; read_uncompressed_header decides which saved contexts
    // receive a copy.
    default_probs(d.probs);
}

// The deltas live in the decoder and carry over between frames: one changes only when its own
// update bit is set, to a value in -63..63.
void read_loop_filter(Vp9_Decoder& d, Bit_Reader& r) {
    Vp9_Header& h = d.header;
    h.filter_level = bits_read(r, 6);
    h.sharpness = bits_read(r, 3);
    d.lf_delta_enabled = uint8_t(bits_read(r, 1));
    // The second bit is in the stream only when the first is 1, so the short circuit is part of
    // the parsing.
    if (d.lf_delta_enabled && bits_read(r, 1)) {
        for (int64_t& delta : d.lf_ref_deltas)
            if (bits_read(r, 1)) delta = bits_read_signed(r, 6);
        for (int64_t& delta : d.lf_mode_deltas)
            if (bits_read(r, 1)) delta = bits_read_signed(r, 6);
    }
}

// A single 0 bit means no delta; otherwise four magnitude bits and a sign give -15..15.
int64_t read_delta_q(Bit_Reader& r) { return bits_read(r, 1) ? bits_read_signed(r, 4) : 0; }

void read_segmentation(Vp9_Decoder& d, Bit_Reader& r) {
    Vp9_Header& h = d.header;
    h.segmentation_enabled = uint8_t(bits_read(r, 1));
    // Cleared before the early return, so a frame without segmentation doesn't keep the flags of
    // the frame before.
    h.segmentation_update_map = 0;
    h.segmentation_temporal_update = 0;
    h.segmentation_update_data = 0;
    if (!h.segmentation_enabled) return;
    h.segmentation_update_map = uint8_t(bits_read(r, 1));
    if (h.segmentation_update_map) {
        for (uint8_t& p : h.segmentation_tree_probs) p = read_seg_prob(r);
        h.segmentation_temporal_update = uint8_t(bits_read(r, 1));
        // Without temporal update no bits are read for these, and each is set to 255.
        for (uint8_t& p : h.segmentation_pred_probs)
            p = h.segmentation_temporal_update ? read_seg_prob(r) : 255;
    }
    h.segmentation_update_data = uint8_t(bits_read(r, 1));
    // Without a data update the features of earlier frames stay in force, since they are kept in
    // the decoder and not in the header.
    if (!h.segmentation_update_data) return;
    d.seg_abs_delta = uint8_t(bits_read(r, 1));
    // An update replaces the whole table: a feature whose enabled bit is 0 is switched off and its
    // value set to 0, not left as it was. The sign bit follows the magnitude and exists only for
    // signed features.
    for (int s = 0; s < 8; ++s) {
        for (int f = 0; f < 4; ++f) {
            uint8_t enabled = uint8_t(bits_read(r, 1));
            int64_t value = 0;
            if (enabled) {
                value = bits_read(r, tables::segmentation_feature_bits[f]);
                if (tables::segmentation_feature_signed[f] && bits_read(r, 1)) value = -value;
            }
            d.seg_feature_enabled[s][f] = enabled;
            d.seg_feature_data[s][f] = value;
        }
    }
}

Vp9_Result read_tile_info(Vp9_Header& h, Bit_Reader& r) {
    // Rounds up to 8-sample units, then to superblocks: a width of 1920 gives 240, then 30.
    int64_t sb64_cols = (((h.width + 7) >> 3) + 7) >> 3;
    // The lower bound keeps tile columns to about 64 superblocks at most, the upper one to at
    // least 4. For 30 superblocks, 30 >> 2 is 7 but 30 >> 3 is 3, so the logarithm may be 0..2.
    int64_t min_log2 = 0;
    while ((int64_t(64) << min_log2) < sb64_cols) ++min_log2;
    int64_t max_log2 = 1;
    while ((sb64_cols >> max_log2) >= 4) ++max_log2;
    --max_log2;
    h.tile_cols_log2 = min_log2;
    // A unary code: each 1 adds one and a 0 ends it, but at the maximum no ending bit is coded, so
    // reading one there would shift the rest of the header.
    while (h.tile_cols_log2 < max_log2) {
        if (!bits_read(r, 1)) break;
        ++h.tile_cols_log2;
    }
    // Reachable only for very wide frames: from 512 superblocks the upper bound is 7 or more,
    // which would allow over 64 columns.
    if (h.tile_cols_log2 > 6) return Vp9_Result::Invalid;
    // One or two bits: 0 gives one tile row, 10 gives two and 11 gives four.
    h.tile_rows_log2 = bits_read(r, 1);
    if (h.tile_rows_log2) h.tile_rows_log2 += bits_read(r, 1);
    return Vp9_Result::Ok;
}

// Inter frames: the references, the frame size (possibly a reference's) and motion settings.
Vp9_Result read_inter_setup(Vp9_Decoder& d, Bit_Reader& r) {
    Vp9_Header& h = d.header;
    h.refresh_frame_flags = bits_read(r, 8);
    for (int i = 0; i < 3; ++i) {
        h.ref_frame_idx[i] = bits_read(r, 3);
        h.ref_frame_sign_bias[Last_Frame + i] = uint8_t(bits_read(r, 1));
    }
    // One bit per reference asks whether to take its size, and the first 1 ends the questions. An
    // explicit size follows only when all three bits are 0. The render size is coded separately in
    // both cases.
    bool found = false;
    for (int i = 0; i < 3 && !found; ++i) {
        if (!bits_read(r, 1)) continue;
        int64_t slot = d.slots[h.ref_frame_idx[i]];
        if (slot < 0) return Vp9_Result::Missing_Reference;
        h.width = d.buffers[slot].width;
        h.height = d.buffers[slot].height;
        found = true;
    }
    if (!found) read_frame_size(h, r);
    read_render_size(h, r);
    h.allow_high_precision_mv = uint8_t(bits_read(r, 1));
    if (bits_read(r, 1)) h.interp_filter = Filter_Switchable;
    else h.interp_filter = tables::literal_to_type[bits_read(r, 2)];
    // Inter frames carry no colour configuration, so it is taken from the first reference, which
    // must therefore exist. setup_reference_scaling later refuses references whose subsampling
    // differs from it.
    int64_t last = d.slots[h.ref_frame_idx[0]];
    if (last < 0) return Vp9_Result::Missing_Reference;
    const Picture_Buffer& b = d.buffers[last];
    h.subsampling_x = b.subsampling_x;
    h.subsampling_y = b.subsampling_y;
    h.color_space = b.color_space;
    h.color_range = b.color_range;
    // Profiles 2 and 3 have already been refused for inter frames, which leaves only 8 bits.
    h.bit_depth = 8;
    return Vp9_Result::Ok;
}

} // namespace

// The table is a byte image of Vp9_Probs, so the member order must match it as well. The assertion
// notices a change of size, not two members of equal size swapped.
void default_probs(Vp9_Probs& p) {
    static_assert(sizeof tables::default_probs_image == sizeof p);
    std::memcpy(&p, tables::default_probs_image, sizeof p);
}

Vp9_Result read_color_config(Vp9_Header& h, Bit_Reader& r) {
    // 10 and 12 bits (profiles 2 and 3) are refused at once, with the depth the header gives.
    if (h.profile >= 2) {
        h.bit_depth = bits_read(r, 1) ? 12 : 10;
        return Vp9_Result::Unsupported;
    }
    h.bit_depth = 8;
    const bool odd_profile = h.profile == 1; // profile 1 codes its chroma sampling
    h.color_space = bits_read(r, 3);
    if (h.color_space != 7) {
        h.color_range = uint8_t(bits_read(r, 1));
        if (odd_profile) {
            h.subsampling_x = bits_read(r, 1);
            h.subsampling_y = bits_read(r, 1);
            if (bits_read(r, 1)) return Vp9_Result::Unsupported; // the reserved bit
            // Subsampling in both directions is what profile 0 implies without coding it, so
            // profile 1 may not state it.
            if (h.subsampling_x == 1 && h.subsampling_y == 1) return Vp9_Result::Invalid;
        } else {
            h.subsampling_x = 1;
            h.subsampling_y = 1;
        }
    } else {
        // Colour space 7 has no range or subsampling bits: range 1 and full-size chroma are
        // implied. Profile 0 cannot have full-size chroma, so it is refused.
        h.color_range = 1;
        if (!odd_profile) return Vp9_Result::Invalid;
        h.subsampling_x = 0;
        h.subsampling_y = 0;
        if (bits_read(r, 1)) return Vp9_Result::Unsupported; // the reserved bit
    }
    return Vp9_Result::Ok;
}

// Falls back to the frame size, so h.width and h.height must be set before the call.
void read_render_size(Vp9_Header& h, Bit_Reader& r) {
    if (bits_read(r, 1)) {
        h.render_width = int64_t(bits_read(r, 16)) + 1;
        h.render_height = int64_t(bits_read(r, 16)) + 1;
    } else {
        h.render_width = h.width;
        h.render_height = h.height;
    }
}

uint8_t read_seg_prob(Bit_Reader& r) { return bits_read(r, 1) ? uint8_t(bits_read(r, 8)) : 255; }

// Fills d.header and also changes state that outlasts the frame, such as the saved probabilities
// and loop filter deltas. An error can leave either partly updated. Ok does not show that the data
// was long enough: missing bits read as zeros, and r.overrun records it.
Vp9_Result read_uncompressed_header(Vp9_Decoder& d, Bit_Reader& r) {
    Vp9_Header& h = d.header;
    if (bits_read(r, 2) != 2) return Vp9_Result::Invalid;
    // The low bit of the profile comes first: bits 0 then 1 mean profile 2.
    h.profile = bits_read(r, 1);
    h.profile += 2 * int64_t(bits_read(r, 1));
    if (h.profile == 3 && bits_read(r, 1)) return Vp9_Result::Unsupported; // the reserved bit
    h.show_existing_frame = uint8_t(bits_read(r, 1));
    // Beyond the key frame's colour config (which tells the bit depth) nothing of a 10 or
    // 12-bit stream is read: every frame of it is refused alike.
    if (h.profile >= 2 && h.show_existing_frame) return Vp9_Result::Unsupported;
    // Nothing more is read for a repeated frame, so the other header fields still hold what an
    // earlier frame left.
    if (h.show_existing_frame) {
        h.frame_to_show = bits_read(r, 3);
        return Vp9_Result::Ok;
    }
    h.key_frame = bits_read(r, 1) == 0;
    h.show_frame = uint8_t(bits_read(r, 1));
    h.error_resilient_mode = uint8_t(bits_read(r, 1));
    if (h.profile >= 2 && !h.key_frame) return Vp9_Result::Unsupported;
    Vp9_Result res;
    if (h.key_frame) {
        if ((res = read_sync_code(r)) != Vp9_Result::Ok) return res;
        if ((res = read_color_config(h, r)) != Vp9_Result::Ok) return res;
        read_frame_size(h, r);
        read_render_size(h, r);
        // A key frame codes no flags: it refreshes all eight slots.
        h.refresh_frame_flags = 0xFF;
        h.intra_only = 0;
        h.frame_is_intra = 1;
    } else {
        // The bit is coded only for a frame that is not shown; a shown one counts as not
        // intra-only.
        h.intra_only = h.show_frame ? 0 : uint8_t(bits_read(r, 1));
        h.frame_is_intra = h.intra_only;
        h.reset_frame_context = h.error_resilient_mode ? 0 : bits_read(r, 2);
        if (h.intra_only) {
            if ((res = read_sync_code(r)) != Vp9_Result::Ok) return res;
            if (h.profile > 0) {
                if ((res = read_color_config(h, r)) != Vp9_Result::Ok) return res;
            } else {
                // Profile 0 codes no colour configuration in an intra-only frame, so these fixed
                // values replace it.
                h.color_space = 1;
                h.color_range = 0;
                h.subsampling_x = 1;
                h.subsampling_y = 1;
                h.bit_depth = 8;
            }
            h.refresh_frame_flags = bits_read(r, 8);
            read_frame_size(h, r);
            read_render_size(h, r);
        } else if ((res = read_inter_setup(d, r)) != Vp9_Result::Ok) {
            return res;
        }
    }
    // Tested once here, after every way of setting the size. Each side can reach 65536, so the
    // product needs the 64-bit fields.
    if (h.width * h.height > max_frame_pixels) return Vp9_Result::Too_Large;
    if (!h.error_resilient_mode) {
        h.refresh_frame_context = uint8_t(bits_read(r, 1));
        h.frame_parallel_decoding_mode = uint8_t(bits_read(r, 1));
    } else {
        // Error-resilient frames don't code these two bits; their values are implied.
        h.refresh_frame_context = 0;
        h.frame_parallel_decoding_mode = 1;
    }
    h.frame_context_idx = bits_read(r, 2);
    if (h.frame_is_intra || h.error_resilient_mode) {
        setup_past_independence(d);
        // reset_frame_context is not read for a key frame and may be left over from an earlier
        // one, so key_frame has to be able to decide by itself.
        if (h.key_frame || h.error_resilient_mode || h.reset_frame_context == 3) {
            for (int i = 0; i < 4; ++i) {
                d.saved_probs[i] = d.probs;
                d.context_valid[i] = 1;
            }
        } else if (h.reset_frame_context == 2) {
            d.saved_probs[h.frame_context_idx] = d.probs;
            d.context_valid[h.frame_context_idx] = 1;
        }
        // Set to 0 only after the coded index has chosen which context to reset above.
        h.frame_context_idx = 0;
    }
    read_loop_filter(d, r);
    h.base_q_idx = bits_read(r, 8);
    h.delta_q_y_dc = read_delta_q(r);
    h.delta_q_uv_dc = read_delta_q(r);
    h.delta_q_uv_ac = read_delta_q(r);
    // read_compressed_header relies on this: a lossless frame codes no transform mode and uses
    // Only_4x4.
    h.lossless =
        h.base_q_idx == 0 && h.delta_q_y_dc == 0 && h.delta_q_uv_dc == 0 && h.delta_q_uv_ac == 0;
    read_segmentation(d, r);
    if ((res = read_tile_info(h, r)) != Vp9_Result::Ok) return res;
    h.header_size_in_bytes = bits_read(r, 16);
    // The header ends on a byte boundary, padded with zero bits.
    while (r.pos & 7)
        if (bits_read(r, 1)) return Vp9_Result::Invalid;
    return Vp9_Result::Ok;
}

// A 0, with a chance of 252/256, keeps the old value, so an unchanged probability costs very
// little. The clamp keeps the result in the 1..255 that bool_read requires.
uint8_t diff_update_prob(Bool_Decoder& b, uint8_t probability) {
    if (!bool_read(b, 252)) return probability;
    int p = inv_remap_prob(decode_term_subexp(b), probability);
    return uint8_t(p < 1 ? 1 : p > 255 ? 255 : p);
}

// The new value replaces the old one instead of adjusting it. Seven bits and a fixed low 1 give
// odd values from 1 to 255, so zero cannot occur: 64 gives 129.
uint8_t update_mv_prob(Bool_Decoder& b, uint8_t probability) {
    if (!bool_read(b, 252)) return probability;
    return uint8_t((bool_read_literal(b, 7) << 1) | 1);
}

// Edits d.probs in place, so the frame's starting probabilities must already be there, and the
// uncompressed header must have been read. It reports no error itself: reading past the data
// yields zeros, which shows only in the decoder's damage measure.
void read_compressed_header(Vp9_Decoder& d, Bool_Decoder& b) {
    Vp9_Header& h = d.header;
    Vp9_Probs& p = d.probs;
    if (h.lossless) {
        h.tx_mode = Only_4x4;
    } else {
        h.tx_mode = bool_read_literal(b, 2);
        // The extra bit exists only after Allow_32x32 and can raise the mode by one.
        if (h.tx_mode == Allow_32x32) h.tx_mode += bool_read_literal(b, 1);
    }
    if (h.tx_mode == Tx_Mode_Select) {
        update_all(b, &p.tx_probs_8x8[0][0], 2);
        update_all(b, &p.tx_probs_16x16[0][0], 4);
        update_all(b, &p.tx_probs_32x32[0][0], 6);
    }
    // Each transform size the mode allows has its own flag, and a 0 skips all its coefficient
    // probabilities. Index k = 0 has 3 contexts where the others have 6, so a set flag leads to 2
    // * 2 * 33 * 3 = 396 update decisions.
    for (int tx = 0; tx <= tables::tx_mode_to_biggest_tx_size[h.tx_mode]; ++tx) {
        if (!bool_read_literal(b, 1)) continue;
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 6; ++k)
                    for (int l = 0; l < (k == 0 ? 3 : 6); ++l)
                        update_all(b, p.coef_probs[tx][i][j][k][l], 3);
    }
    update_all(b, p.skip_prob, 3);
    // Intra frames end here; the fields set below, such as reference_mode, keep their earlier
    // values.
    if (h.frame_is_intra) return;
    update_all(b, &p.inter_mode_probs[0][0], 7 * 3);
    if (h.interp_filter == Filter_Switchable) update_all(b, &p.interp_filter_probs[0][0], 4 * 2);
    update_all(b, p.is_inter_prob, 4);

    // Compound prediction needs two references of differing sign bias. Without them no mode bit is
    // coded and the mode stays 0.
    const uint8_t* bias = h.ref_frame_sign_bias;
    bool compound_allowed =
        bias[Golden_Frame] != bias[Last_Frame] || bias[Altref_Frame] != bias[Last_Frame];
    h.reference_mode = 0;
    // Codes 0, 10 and 11 give modes 0, 1 and 2: single reference, compound, or a choice coded with
    // comp_mode_prob.
    if (compound_allowed && bool_read_literal(b, 1))
        h.reference_mode = bool_read_literal(b, 1) ? 2 : 1;
    // The fixed reference is the one whose bias differs from the two that agree: biases 0, 0, 1
    // for last, golden and altref make altref fixed. If all three agree this first branch also
    // runs, but compound is then not allowed.
    if (bias[Last_Frame] == bias[Golden_Frame]) {
        h.comp_fixed_ref = Altref_Frame;
        h.comp_var_ref[0] = Last_Frame;
        h.comp_var_ref[1] = Golden_Frame;
    } else if (bias[Last_Frame] == bias[Altref_Frame]) {
        h.comp_fixed_ref = Golden_Frame;
        h.comp_var_ref[0] = Last_Frame;
        h.comp_var_ref[1] = Altref_Frame;
    } else {
        h.comp_fixed_ref = Last_Frame;
        h.comp_var_ref[0] = Golden_Frame;
        h.comp_var_ref[1] = Altref_Frame;
    }
    // Mode 2 needs both sets of reference probabilities, modes 0 and 1 only their own; reading an
    // unneeded set would put every later read out of step.
    if (h.reference_mode == 2) update_all(b, p.comp_mode_prob, 5);
    if (h.reference_mode != 1) update_all(b, &p.single_ref_prob[0][0], 5 * 2);
    if (h.reference_mode != 0) update_all(b, p.comp_ref_prob, 5);
    update_all(b, &p.y_mode_probs[0][0], 4 * 9);
    update_all(b, &p.partition_probs[0][0], 16 * 3);

    update_all_mv(b, p.mv_joint_probs, 3);
    for (int i = 0; i < 2; ++i) {
        update_all_mv(b, &p.mv_sign_prob[i], 1);
        update_all_mv(b, p.mv_class_probs[i], 10);
        update_all_mv(b, &p.mv_class0_bit_prob[i], 1);
        update_all_mv(b, p.mv_bits_prob[i], 10);
    }
    // A loop of its own because the stream codes sign, class and integer bits for both vector
    // components before the fractions of either.
    for (int i = 0; i < 2; ++i) {
        update_all_mv(b, &p.mv_class0_fr_probs[i][0][0], 2 * 3);
        update_all_mv(b, p.mv_fr_probs[i], 3);
    }
    // High-precision probabilities are coded only when the uncompressed header allowed such
    // vectors; otherwise they stay unchanged.
    if (h.allow_high_precision_mv) {
        for (int i = 0; i < 2; ++i) {
            update_all_mv(b, &p.mv_class0_hp_prob[i], 1);
            update_all_mv(b, &p.mv_hp_prob[i], 1);
        }
    }
}

} // namespace vp9
