// Backward adaptation: after a frame, each probability of its context moves from its value
// before the frame towards the frequency its symbols showed, weighted by how many were seen.
// Entry points: adapt_coef_probs, adapt_noncoef_probs, merge_probs. Covered by
// test/adapt_test.cpp.
#include "media/vp9/internal.h"
#include "media/vp9/trees.h"

namespace vp9 {

namespace {

// Observations beyond the saturation count add no further weight. A coefficient probability seen
// 24 times or more moves 112/256 of the way to the observed frequency, or 128/256 when the
// longer-named factor applies.
constexpr uint32_t coef_count_sat = 24;
constexpr uint32_t coef_update_factor = 112;
constexpr uint32_t coef_update_factor_after_key = 128;
constexpr uint32_t mode_count_sat = 20;
constexpr uint32_t mode_update_factor = 128;

// The counts are a pair: counts[0] for the zero branch, whose probability is stored, and counts[1]
// for the other.
uint8_t merge_one(uint8_t pre, const uint32_t* counts, uint32_t sat, uint32_t factor_max) {
    return merge_prob(pre, counts[0], counts[1], sat, factor_max);
}

void merge_tree(const int8_t* tree, uint8_t* probs, const uint8_t* pre, const uint32_t* counts,
                uint32_t sat, uint32_t factor_max) {
    merge_probs(tree, 0, probs, pre, counts, sat, factor_max);
}

} // namespace

// Blends in 1/256 steps. With pre 128, counts 3 and 1, saturation 20 and factor 128, the observed
// value is 770 / 4 = 192, the weight 128 * 4 / 20 = 25, and the result (128 * 231 + 192 * 25 +
// 128) >> 8 = 134. With no observations the weight is 0 and pre comes back unchanged.
uint8_t merge_prob(uint8_t pre, uint32_t ct0, uint32_t ct1, uint32_t count_sat,
                   uint32_t max_update_factor) {
    uint64_t den = uint64_t(ct0) + ct1;
    uint64_t prob = 128;
    if (den) {
        // The 64-bit product keeps large counts from overflowing, and den / 2 rounds to nearest.
        prob = (uint64_t(ct0) * 256 + den / 2) / den;
        // Counts 5 and 0 give 256, which does not fit a byte, and a frequency of 0 would claim the
        // branch is impossible, so both ends are clamped.
        prob = prob < 1 ? 1 : prob > 255 ? 255 : prob;
    }
    uint64_t factor = max_update_factor * (den < count_sat ? den : count_sat) / count_sat;
    // The subtraction is unsigned, so factor must not exceed 256; the callers here pass at most
    // 128.
    return uint8_t((pre * (256 - factor) + prob * factor + 128) >> 8);
}

// Works bottom-up and returns the total count below this node, which its parent uses as a branch
// count. For a tree {0, 2, -1, -2} with counts {5, 2, 1}, the pair at 2 merges 2 against 1 into
// probs[1] and returns 3, then the root merges 5 against 3 into probs[0].
uint32_t merge_probs(const int8_t* tree, int index, uint8_t* probs, const uint8_t* pre_probs,
                     const uint32_t* counts, uint32_t count_sat, uint32_t max_update_factor) {
    auto side = [&](int8_t entry) {
        // A positive entry is the index of a child pair; zero or below is a negated symbol, so 0
        // is the leaf for symbol 0.
        return entry <= 0 ? counts[-entry]
                          : merge_probs(tree, entry, probs, pre_probs, counts, count_sat,
                                        max_update_factor);
    };
    uint32_t left = side(tree[index]);
    uint32_t right = side(tree[index + 1]);
    probs[index / 2] = merge_prob(pre_probs[index / 2], left, right, count_sat, max_update_factor);
    return left + right;
}

void adapt_coef_probs(Vp9_Decoder& d) {
    check(d.header.frame_context_idx >= 0 && d.header.frame_context_idx < 4,
          "frame context out of range");
    // The saved context is only read; the results go to d.probs.
    const Vp9_Probs& pre = d.saved_probs[d.header.frame_context_idx];
    // Intra frames take the first branch whatever last_key_frame says, so the larger factor
    // reaches only non-intra frames.
    uint32_t factor = d.header.frame_is_intra ? coef_update_factor
                      : d.last_key_frame      ? coef_update_factor_after_key
                                              : coef_update_factor;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 6; ++k)
                    for (int l = 0; l < (k == 0 ? 3 : 6); ++l) {
                        uint8_t* p = d.probs.coef_probs[t][i][j][k][l];
                        const uint8_t* q = pre.coef_probs[t][i][j][k][l];
                        // Starting at pair 2 makes p[1] the first probability merged and leaves
                        // p[0] to the separate counts below.
                        merge_probs(token_tree, 2, p, q, d.counts.token[t][i][j][k][l],
                                    coef_count_sat, factor);
                        // The end-of-block check is not coded after a zero token, so its counts
                        // cannot be derived from the token totals.
                        p[0] = merge_one(q[0], d.counts.more_coefs[t][i][j][k][l], coef_count_sat,
                                         factor);
                    }
}

void adapt_noncoef_probs(Vp9_Decoder& d) {
    check(d.header.frame_context_idx >= 0 && d.header.frame_context_idx < 4,
          "frame context out of range");
    const Vp9_Probs& pre = d.saved_probs[d.header.frame_context_idx];
    Vp9_Probs& p = d.probs;
    const Symbol_Counts& c = d.counts;
    const uint32_t sat = mode_count_sat, f = mode_update_factor;
    for (int i = 0; i < 4; ++i)
        p.is_inter_prob[i] = merge_one(pre.is_inter_prob[i], c.is_inter[i], sat, f);
    for (int i = 0; i < 5; ++i) {
        p.comp_mode_prob[i] = merge_one(pre.comp_mode_prob[i], c.comp_mode[i], sat, f);
        for (int j = 0; j < 2; ++j)
            p.single_ref_prob[i][j] =
                merge_one(pre.single_ref_prob[i][j], c.single_ref[i][j], sat, f);
        p.comp_ref_prob[i] = merge_one(pre.comp_ref_prob[i], c.comp_ref[i], sat, f);
    }
    for (int i = 0; i < 7; ++i)
        merge_tree(inter_mode_tree, p.inter_mode_probs[i], pre.inter_mode_probs[i], c.inter_mode[i],
                   sat, f);
    for (int i = 0; i < 4; ++i)
        merge_tree(intra_mode_tree, p.y_mode_probs[i], pre.y_mode_probs[i], c.y_mode[i], sat, f);
    for (int i = 0; i < 10; ++i)
        merge_tree(intra_mode_tree, p.uv_mode_probs[i], pre.uv_mode_probs[i], c.uv_mode[i], sat, f);
    for (int i = 0; i < 16; ++i)
        merge_tree(partition_tree, p.partition_probs[i], pre.partition_probs[i], c.partition[i],
                   sat, f);
    for (int i = 0; i < 3; ++i) p.skip_prob[i] = merge_one(pre.skip_prob[i], c.skip[i], sat, f);
    // Zero counts would write back the saved value, not keep the current one, so skipping the
    // merge preserves what d.probs holds when the filter is not chosen per block.
    if (d.header.interp_filter == Filter_Switchable)
        for (int i = 0; i < 4; ++i)
            merge_tree(interp_filter_tree, p.interp_filter_probs[i], pre.interp_filter_probs[i],
                       c.interp_filter[i], sat, f);
    // Each largest allowed transform size has its own tree and counts, as the choices open to a
    // block differ.
    if (d.header.tx_mode == Tx_Mode_Select) {
        for (int i = 0; i < 2; ++i) {
            merge_tree(tx_size_8_tree, p.tx_probs_8x8[i], pre.tx_probs_8x8[i], c.tx_8x8[i], sat, f);
            merge_tree(tx_size_16_tree, p.tx_probs_16x16[i], pre.tx_probs_16x16[i], c.tx_16x16[i],
                       sat, f);
            merge_tree(tx_size_32_tree, p.tx_probs_32x32[i], pre.tx_probs_32x32[i], c.tx_32x32[i],
                       sat, f);
        }
    }
    merge_tree(mv_joint_tree, p.mv_joint_probs, pre.mv_joint_probs, c.mv_joint, sat, f);
    for (int i = 0; i < 2; ++i) {
        p.mv_sign_prob[i] = merge_one(pre.mv_sign_prob[i], c.mv_sign[i], sat, f);
        merge_tree(mv_class_tree, p.mv_class_probs[i], pre.mv_class_probs[i], c.mv_class[i], sat,
                   f);
        p.mv_class0_bit_prob[i] = merge_one(pre.mv_class0_bit_prob[i], c.mv_class0_bit[i], sat, f);
        for (int j = 0; j < 10; ++j)
            p.mv_bits_prob[i][j] = merge_one(pre.mv_bits_prob[i][j], c.mv_bits[i][j], sat, f);
        for (int j = 0; j < 2; ++j)
            merge_tree(mv_fr_tree, p.mv_class0_fr_probs[i][j], pre.mv_class0_fr_probs[i][j],
                       c.mv_class0_fr[i][j], sat, f);
        merge_tree(mv_fr_tree, p.mv_fr_probs[i], pre.mv_fr_probs[i], c.mv_fr[i], sat, f);
        // Without high precision both probabilities stay as they are in d.probs.
        if (d.header.allow_high_precision_mv) {
            p.mv_class0_hp_prob[i] = merge_one(pre.mv_class0_hp_prob[i], c.mv_class0_hp[i], sat, f);
            p.mv_hp_prob[i] = merge_one(pre.mv_hp_prob[i], c.mv_hp[i], sat, f);
        }
    }
}

} // namespace vp9
