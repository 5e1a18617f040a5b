// Macroblock headers from the first partition: segment, skip flag, intra modes with the 4 × 4
// modes of B_PRED, reference frame, and the inter modes with their motion vectors (the search
// of the neighbours' vectors, clamping, new vectors and SPLITMV partitions).
// Entry points: read_mb_modes, read_mv_component. Covered by media/vp8/test/modes_test.cpp.
#include <cstdlib>

#include "media/vp8/internal.h"

namespace vp8 {
namespace {

// Array indices the stream could only push out of range with other tables: checked anyway.
[[gnu::always_inline]] inline void bounds_check(bool ok) {
    if (!ok) [[unlikely]]
        std::abort();
}

[[gnu::always_inline]] inline int mv_component(Bool_Decoder& b, const uint8_t* p) {
    int x;
    if (!b.bit(p[0])) {
        x = b.tree(short_mv_tree, p + 2);
    } else {
        x = 0;
        for (int i = 0; i < 3; ++i) x += b.bit(p[9 + i]) << i;
        for (int i = 9; i > 3; --i) x += b.bit(p[9 + i]) << i;
        if (x <= 15 || b.bit(p[9 + 3])) x += 8;
    }
    return x && b.bit(p[1]) ? -x : x;
}

// The implied 4 × 4 mode of each whole-block luma mode.
constexpr uint8_t implied_sub_mode[4] = {B_DC, B_VE, B_HE, B_TM};

[[gnu::always_inline]] inline void read_intra_sub_modes(Decoder& d, Bool_Decoder& b, Mb_Info& m,
                                                        const Mb_Info* above, const Mb_Info* left) {
    if (!d.key_frame) {
        for (uint8_t& s : m.sub_modes) s = uint8_t(b.tree(bmode_tree, bmode_prob));
        return;
    }
    // Each mode's probabilities hang on the modes above and to the left: held in registers (the
    // loops unrolled), not reloaded from memory just written.
    uint8_t t[4], l[4];
    for (int i = 0; i < 4; ++i) {
        t[i] = above ? above->sub_modes[12 + i] : uint8_t(B_DC);
        l[i] = left ? left->sub_modes[4 * i + 3] : uint8_t(B_DC);
    }
#pragma GCC unroll 4
    for (int by = 0; by < 4; ++by) {
        uint8_t lm = l[by];
#pragma GCC unroll 4
        for (int bx = 0; bx < 4; ++bx) {
            bounds_check(t[bx] < 10 && lm < 10);
            lm = t[bx] = uint8_t(b.tree(bmode_tree, kf_bmode_prob[t[bx]][lm]));
            m.sub_modes[4 * by + bx] = lm;
        }
    }
}

// Clamps a vector so that the predicted macroblock lies at most 16 pixels past the coded area.
struct Bounds {
    int to_top, to_bottom, to_left, to_right; // quarter pixels
};
Mv clamp_mv(Mv v, const Bounds& k) {
    int r = v.row, c = v.col;
    r = r < k.to_top ? k.to_top : r > k.to_bottom ? k.to_bottom : r;
    c = c < k.to_left ? k.to_left : c > k.to_right ? k.to_right : c;
    return {int16_t(r), int16_t(c)};
}

// The vector a neighbour's sub-block b contributes (the macroblock's own vector unless it is
// SPLITMV); none for a neighbour outside the frame.
Mv neighbour_sub_mv(const Mb_Info* n, int b) {
    if (!n) return {};
    return n->y_mode == Split_Mv ? n->sub_mvs[b] : n->mv;
}

void read_split_mvs(Decoder& d, Bool_Decoder& b, Mb_Info& m, const Mb_Info* above,
                    const Mb_Info* left, Mv best) {
    int layout;
    if (!b.bit(split_probs[0])) layout = 3;
    else if (!b.bit(split_probs[1])) layout = 2;
    else layout = b.bit(split_probs[2]);
    const uint8_t* map = split_maps[layout];
    for (int j = 0; j < split_counts[layout]; ++j) {
        const int first = split_firsts[layout][j];
        const Mv l = first & 3 ? m.sub_mvs[first - 1] : neighbour_sub_mv(left, first + 3);
        const Mv a = first >= 4 ? m.sub_mvs[first - 4] : neighbour_sub_mv(above, first + 12);
        const bool l_zero = l.row == 0 && l.col == 0, a_zero = a.row == 0 && a.col == 0;
        int ctx;
        if (l == a) ctx = a_zero ? 4 : 3;
        else if (a_zero) ctx = 2;
        else if (l_zero) ctx = 1;
        else ctx = 0;
        const uint8_t* q = sub_mv_ref_prob[ctx];
        Mv v;
        if (!b.bit(q[0])) {
            v = l;
        } else if (!b.bit(q[1])) {
            v = a;
        } else if (!b.bit(q[2])) {
            v = {};
        } else {
            const int row = best.row + mv_component(b, d.probs.mv[0]);
            const int col = best.col + mv_component(b, d.probs.mv[1]);
            v = {int16_t(row), int16_t(col)};
        }
        for (int k = 0; k < 16; ++k)
            if (map[k] == j) m.sub_mvs[k] = v;
    }
    m.mv = m.sub_mvs[15];
}

[[gnu::always_inline]] inline void read_inter_modes(Decoder& d, Bool_Decoder& b, Mb_Info& m,
                                                    int64_t row, int64_t col, const Mb_Info* above,
                                                    const Mb_Info* left,
                                                    const Mb_Info* above_left) {
    if (!b.bit(d.prob_last)) m.ref_frame = Last_Frame;
    else if (!b.bit(d.prob_golden)) m.ref_frame = Golden_Frame;
    else m.ref_frame = Altref_Frame;
    m.uv_mode = 0;

    // The neighbours' vectors: above and left weigh 2, above-left 1; intra and absent ones are
    // passed over; a vector whose reference has the other sign bias is turned round.
    const bool bias[4] = {false, false, d.sign_bias_golden, d.sign_bias_altref};
    Mv near[4] = {};
    int cnt[4] = {};
    int k = 0;
    const Mb_Info* neighbours[3] = {above, left, above_left};
    const int weights[3] = {2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        const Mb_Info* n = neighbours[i];
        if (!n || n->ref_frame == Intra_Frame) continue;
        if (n->mv.row == 0 && n->mv.col == 0) {
            cnt[0] += weights[i];
            continue;
        }
        Mv v = n->mv;
        if (bias[n->ref_frame] != bias[m.ref_frame]) v = {int16_t(-v.row), int16_t(-v.col)};
        if (k > 0 && v == near[k]) {
            cnt[k] += weights[i];
        } else {
            near[++k] = v;
            cnt[k] += weights[i];
        }
    }
    if (cnt[3] > 0 && near[3] == near[1]) cnt[1] += 1;
    cnt[3] = 0;
    for (int i = 0; i < 3; ++i)
        if (neighbours[i] && neighbours[i]->y_mode == Split_Mv) cnt[3] += weights[i];
    if (cnt[2] > cnt[1]) {
        const int c = cnt[1];
        cnt[1] = cnt[2];
        cnt[2] = c;
        const Mv v = near[1];
        near[1] = near[2];
        near[2] = v;
    }
    if (cnt[1] >= cnt[0]) near[0] = near[1];

    const Bounds bounds = {int(-(row + 1) * 64), int((d.mb_rows - row) * 64), int(-(col + 1) * 64),
                           int((d.mb_cols - col) * 64)};
    const Mv best = clamp_mv(near[0], bounds);
    for (int c : cnt) bounds_check(c < 6);
    if (!b.bit(mode_contexts[cnt[0]][0])) {
        m.y_mode = Zero_Mv;
        m.mv = {};
    } else if (!b.bit(mode_contexts[cnt[1]][1])) {
        m.y_mode = Nearest_Mv;
        m.mv = clamp_mv(near[1], bounds);
    } else if (!b.bit(mode_contexts[cnt[2]][2])) {
        m.y_mode = Near_Mv;
        m.mv = clamp_mv(near[2], bounds);
    } else if (!b.bit(mode_contexts[cnt[3]][3])) {
        m.y_mode = New_Mv;
        const int r = best.row + mv_component(b, d.probs.mv[0]);
        const int c = best.col + mv_component(b, d.probs.mv[1]);
        m.mv = {int16_t(r), int16_t(c)};
    } else {
        m.y_mode = Split_Mv;
        read_split_mvs(d, b, m, above, left, best);
    }
}

} // namespace

int read_mv_component(Bool_Decoder& b, const uint8_t* p) { return mv_component(b, p); }

namespace {

// The body of read_mb_modes, compiled twice (below).
[[gnu::always_inline]] inline void mb_modes(Decoder& d, Bool_Decoder& b, int64_t row, int64_t col) {
    Mb_Info* here = d.mb_info + row * d.mb_cols + col;
    Mb_Info& m = *here;
    const Mb_Info* above = row > 0 ? here - d.mb_cols : nullptr;
    const Mb_Info* left = col > 0 ? here - 1 : nullptr;
    const Mb_Info* above_left = row > 0 && col > 0 ? here - d.mb_cols - 1 : nullptr;
    b.fill();
    if (d.update_segment_map) m.segment = uint8_t(b.tree(segment_tree, d.segment_tree_probs));
    else if (d.key_frame) m.segment = 0;
    m.skip = d.mb_no_coeff_skip ? uint8_t(b.bit(d.prob_skip_false)) : 0;

    if (!d.key_frame && b.bit(d.prob_intra)) {
        read_inter_modes(d, b, m, row, col, above, left, above_left);
        return;
    }
    m.ref_frame = Intra_Frame;
    m.mv = {};
    m.y_mode = uint8_t(d.key_frame ? b.tree(kf_ymode_tree, kf_ymode_prob)
                                   : b.tree(ymode_tree, d.probs.y_mode));
    if (m.y_mode == B_Pred) {
        read_intra_sub_modes(d, b, m, above, left);
    } else {
        for (uint8_t& s : m.sub_modes) s = implied_sub_mode[m.y_mode];
    }
    m.uv_mode = uint8_t(d.key_frame ? b.tree(uv_mode_tree, kf_uv_mode_prob)
                                    : b.tree(uv_mode_tree, d.probs.uv_mode));
}

#if defined(__x86_64__)
// For processors with BMI2 and LZCNT, as the token reader (tokens.cpp).
[[gnu::target("bmi2,lzcnt")]] void mb_modes_bmi2(Decoder& d, Bool_Decoder& b, int64_t row,
                                                 int64_t col) {
    mb_modes(d, b, row, col);
}
#endif

} // namespace

void read_mb_modes(Decoder& d, Bool_Decoder& b, int64_t row, int64_t col) {
#if defined(__x86_64__)
    if (d.extended_isa) {
        mb_modes_bmi2(d, b, row, col);
        return;
    }
#endif
    mb_modes(d, b, row, col);
}

} // namespace vp8
