// Tiles and blocks: the tile list cut from the frame's data (sizes, areas), each tile column's
// context and scratch, the column job that walks its tiles superblock row by superblock row
// (stopping at a tile whose data ran out) and publishes its progress for the trailing loop
// filter, the partition tree, each block's mode information (contexts of the reference and
// compound choices, intra modes of key and inter frames), the motion-vector candidates and
// vectors, and the collection of damage and symbol counts. Entry points: decode_tiles,
// decode_tile_column, tile_free. Covered by test/vp9_test.cpp and test/stream_test.cpp.
#include <cstring>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/pool.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Start of tile i in 8x8 units, on a superblock boundary; i equal to the tile count gives the end
// of the last tile. With mis 45 and log2 2 there are 6 superblocks and the offsets are 0, 8, 24,
// 32 and 45, the last cut down from 48. With fewer superblocks than tiles some tiles are empty.
int64_t tile_offset(int64_t i, int64_t mis, int64_t log2) {
    int64_t sbs = (mis + 7) >> 3;
    int64_t offset = ((i * sbs) >> log2) << 3;
    return offset < mis ? offset : mis;
}

// The grid holds pool indices, not modes: decode_block writes the index of a block's top left
// position into each position it covers, so any of them leads to the same entry.
const Mode_Info* grid_at(const Vp9_Decoder& d, int64_t row, int64_t col) {
    return &d.mode_info_pool[d.mode_info_grid[row * d.mi_stride + col]];
}

bool feature(const Vp9_Decoder& d, int segment, int f) {
    return d.header.segmentation_enabled && d.seg_feature_enabled[segment & 7][f];
}

bool is_inter(const Mode_Info* m) { return m->ref_frame[0] > 0; }
// A block with one reference has -1 in the second slot, so the test must be for more than 0 and
// not for non-zero.
bool compound(const Mode_Info* m) { return m->ref_frame[1] > 0; }
bool same(Mv a, Mv b) { return a.row == b.row && a.col == b.col; }

// With both neighbours: 3 if both are intra, 1 if one is, 0 if none. A lone neighbour gives 2 if
// intra, else 0, and no neighbour gives 0.
int intra_inter_context(const Block& b) {
    if (b.above && b.left) {
        bool ai = !is_inter(b.above), li = !is_inter(b.left);
        return ai && li ? 3 : ai || li;
    }
    if (b.above || b.left) return 2 * !is_inter(b.above ? b.above : b.left);
    return 0;
}

// Contexts 0 to 4. Two single-reference neighbours give 1 when exactly one of them uses the fixed
// reference, else 0; one compound neighbour gives 2 or 3, two give 4.
int comp_mode_context(const Vp9_Decoder& d, const Block& b) {
    const int64_t fixed = d.header.comp_fixed_ref;
    const Mode_Info *a = b.above, *l = b.left;
    if (a && l) {
        if (!compound(a) && !compound(l))
            return (a->ref_frame[0] == fixed) ^ (l->ref_frame[0] == fixed);
        if (!compound(a)) return 2 + (a->ref_frame[0] == fixed || !is_inter(a));
        if (!compound(l)) return 2 + (l->ref_frame[0] == fixed || !is_inter(l));
        return 4;
    }
    if (a || l) {
        const Mode_Info* e = a ? a : l;
        return compound(e) ? 3 : e->ref_frame[0] == fixed;
    }
    return 1;
}

int comp_ref_context(const Vp9_Decoder& d, const Block& b) {
    const Vp9_Header& h = d.header;
    // A compound block keeps its fixed reference in the slot named by that reference's sign bias
    // and the variable one in the other slot. read_ref_frames stores them by the same rule; the
    // two must stay in step.
    const int fix_idx = h.ref_frame_sign_bias[h.comp_fixed_ref];
    const int var_idx = !fix_idx;
    const int64_t var0 = h.comp_var_ref[0], var1 = h.comp_var_ref[1];
    const Mode_Info *a = b.above, *l = b.left;
    if (a && l) {
        bool ai = !is_inter(a), li = !is_inter(l);
        if (ai && li) return 2;
        if (ai || li) {
            // The inter neighbour of the two decides: 1 if its single or variable reference is
            // var1, else 3.
            const Mode_Info* e = ai ? l : a;
            if (!compound(e)) return 1 + 2 * (e->ref_frame[0] != var1);
            return 1 + 2 * (e->ref_frame[var_idx] != var1);
        }
        const bool l_sg = !compound(l), a_sg = !compound(a);
        // What is compared for each neighbour: its sole reference if it has one, its variable
        // reference if it is compound.
        const int64_t vrfa = a_sg ? a->ref_frame[0] : a->ref_frame[var_idx];
        const int64_t vrfl = l_sg ? l->ref_frame[0] : l->ref_frame[var_idx];
        if (vrfa == vrfl && var1 == vrfa) return 0;
        if (l_sg && a_sg) {
            // Two single references that are not both var1: the fixed one beside var0 gives 4, two
            // equal ones 3, any other pair 1.
            if ((vrfa == h.comp_fixed_ref && vrfl == var0) ||
                (vrfl == h.comp_fixed_ref && vrfa == var0))
                return 4;
            return vrfa == vrfl ? 3 : 1;
        }
        if (l_sg || a_sg) {
            // One neighbour is compound: vrfc is its variable reference and rfs the other's sole
            // reference. Both being var1 has already returned 0, so the last return means that
            // neither is.
            const int64_t vrfc = l_sg ? vrfa : vrfl;
            const int64_t rfs = a_sg ? vrfa : vrfl;
            if (vrfc == var1 && rfs != var1) return 1;
            if (rfs == var1 && vrfc != var1) return 2;
            return 4;
        }
        return vrfa == vrfl ? 4 : 2;
    }
    if (a || l) {
        const Mode_Info* e = a ? a : l;
        if (!is_inter(e)) return 2;
        if (compound(e)) return 4 * (e->ref_frame[var_idx] != var1);
        return 3 * (e->ref_frame[0] != var1);
    }
    return 2;
}

// Context of the first single-reference bit, which tells Last_Frame (0) from the other two. It
// runs from 0 to 4 and rises with the neighbours' use of Last_Frame; 2 is the middle value for
// missing or intra neighbours.
int single_ref_p1_context(const Block& b) {
    const Mode_Info *a = b.above, *l = b.left;
    auto has_last = [](const Mode_Info* m) {
        return m->ref_frame[0] == Last_Frame || m->ref_frame[1] == Last_Frame;
    };
    if (a && l) {
        bool ai = !is_inter(a), li = !is_inter(l);
        if (ai && li) return 2;
        if (ai || li) {
            const Mode_Info* e = ai ? l : a;
            if (!compound(e)) return 4 * (e->ref_frame[0] == Last_Frame);
            return 1 + has_last(e);
        }
        const bool ac = compound(a), lc = compound(l);
        if (ac && lc) return 1 + (has_last(a) || has_last(l));
        if (ac || lc) {
            // rfs is the reference of the neighbour that has just one, c the compound neighbour. A
            // single Last_Frame beside a compound block that also uses it gives 3 + 1 = 4; if
            // neither uses it the result is 0.
            const int64_t rfs = !ac ? a->ref_frame[0] : l->ref_frame[0];
            const Mode_Info* c = ac ? a : l;
            return rfs == Last_Frame ? 3 + has_last(c) : has_last(c);
        }
        return 2 * (a->ref_frame[0] == Last_Frame) + 2 * (l->ref_frame[0] == Last_Frame);
    }
    if (a || l) {
        const Mode_Info* e = a ? a : l;
        if (!is_inter(e)) return 2;
        if (!compound(e)) return 4 * (e->ref_frame[0] == Last_Frame);
        return 1 + has_last(e);
    }
    return 2;
}

// Context of the second bit, Golden_Frame (0) or Altref_Frame (1), read once the first bit has
// ruled out Last_Frame. Higher values mostly go with neighbours that use Golden_Frame.
int single_ref_p2_context(const Block& b) {
    const Mode_Info *a = b.above, *l = b.left;
    auto has_golden = [](const Mode_Info* m) {
        return m->ref_frame[0] == Golden_Frame || m->ref_frame[1] == Golden_Frame;
    };
    if (a && l) {
        bool ai = !is_inter(a), li = !is_inter(l);
        if (ai && li) return 2;
        if (ai || li) {
            const Mode_Info* e = ai ? l : a;
            if (!compound(e)) {
                if (e->ref_frame[0] == Last_Frame) return 3;
                return 4 * (e->ref_frame[0] == Golden_Frame);
            }
            return 1 + 2 * has_golden(e);
        }
        const bool ac = compound(a), lc = compound(l);
        const int a0 = a->ref_frame[0], a1 = a->ref_frame[1], l0 = l->ref_frame[0],
                  l1 = l->ref_frame[1];
        if (ac && lc) {
            // The same pair of references in the same slots gives 3 with Golden_Frame in it and 0
            // without; differing pairs give 2.
            if (a0 == l0 && a1 == l1) return 3 * (has_golden(a) || has_golden(l));
            return 2;
        }
        if (ac || lc) {
            const int rfs = !ac ? a0 : l0;
            const Mode_Info* c = ac ? a : l;
            // The single neighbour sets the base and the compound one adds to it: Golden_Frame
            // gives 3 or 4, Altref_Frame 0 or 1, Last_Frame 1 or 3.
            if (rfs == Golden_Frame) return 3 + has_golden(c);
            if (rfs == Altref_Frame) return has_golden(c);
            return 1 + 2 * has_golden(c);
        }
        if (a0 == Last_Frame && l0 == Last_Frame) return 3;
        if (a0 == Last_Frame || l0 == Last_Frame) {
            // The neighbour that does not use Last_Frame decides: 4 for Golden_Frame, 0 for
            // Altref_Frame.
            const int edge = a0 == Last_Frame ? l0 : a0;
            return 4 * (edge == Golden_Frame);
        }
        return 2 * (a0 == Golden_Frame) + 2 * (l0 == Golden_Frame);
    }
    if (a || l) {
        const Mode_Info* e = a ? a : l;
        if (!is_inter(e) || (e->ref_frame[0] == Last_Frame && !compound(e))) return 2;
        if (!compound(e)) return 4 * (e->ref_frame[0] == Golden_Frame);
        return 3 * has_golden(e);
    }
    return 2;
}

int read_intra_mode(Bool_Decoder& bd, const uint8_t* probs) {
    return bool_read_tree(bd, tables::intra_mode_tree, probs);
}

// The luma modes of an intra block: one for 8x8 and more, else one per sub-block, each filling
// the quarters it covers. `probs_of` gives the probabilities for the above and left modes.
template <class Probs>
void read_luma_modes(Tile_Context& t, Block& b, Probs probs_of) {
    Mode_Info& mi = b.mi;
    Bool_Decoder& bd = t.bool_decoder;
    if (mi.size >= Block_8x8) {
        // Quarters are numbered 0 1 over 2 3. The touching ones are the bottom left of the block
        // above and the top right of the block to the left; a missing neighbour counts as Dc_Pred.
        int a = b.above ? b.above->sub_modes[2] : int(Dc_Pred);
        int l = b.left ? b.left->sub_modes[1] : int(Dc_Pred);
        int m = read_intra_mode(bd, probs_of(a, l));
        mi.y_mode = uint8_t(m);
        // All four quarters are filled so that later neighbours can look up any of them without
        // asking for the block size.
        std::memset(mi.sub_modes, m, sizeof mi.sub_modes);
        return;
    }
    // Both counts are 1 or 2 here and serve as loop steps. A block one wide and two high runs idy
    // once and idx twice, reads modes for quarters 0 and 1, and copies them to 2 and 3.
    const int n4w = num_4x4_blocks_wide_lookup[mi.size], n4h = num_4x4_blocks_high_lookup[mi.size];
    int m = int(Dc_Pred);
    for (int idy = 0; idy < 2; idy += n4h)
        for (int idx = 0; idx < 2; idx += n4w) {
            // Inside the block the context comes from the quarter just decoded, so the copies
            // below must be made before the next pass; on the top row it comes from the bottom row
            // of the block above.
            int a = idy ? mi.sub_modes[idx] : b.above ? b.above->sub_modes[2 + idx] : int(Dc_Pred);
            int l = idx      ? mi.sub_modes[2 * idy]
                    : b.left ? b.left->sub_modes[1 + 2 * idy]
                             : int(Dc_Pred);
            m = read_intra_mode(bd, probs_of(a, l));
            const int ib = idy * 2 + idx;
            mi.sub_modes[ib] = uint8_t(m);
            if (n4h == 2) mi.sub_modes[ib + 2] = uint8_t(m);
            if (n4w == 2) mi.sub_modes[ib + 1] = uint8_t(m);
        }
    // The last sub-block's mode stands for the whole block, and the callers choose the chroma
    // mode's probabilities by it.
    mi.y_mode = uint8_t(m);
}

// The segment id has to come first, since read_skip looks up that segment's features. The modes
// use the fixed key-frame tables and are not counted.
void intra_frame_mode_info(Tile_Context& t, Block& b) {
    Mode_Info& mi = b.mi;
    read_segment_id(t, b);
    read_skip(t, b);
    read_tx_size(t, b, true);
    mi.ref_frame[0] = Intra_Frame;
    mi.ref_frame[1] = -1;
    read_luma_modes(t, b, [](int a, int l) { return tables::kf_y_mode_probs[a][l]; });
    mi.uv_mode = uint8_t(read_intra_mode(t.bool_decoder, tables::kf_uv_mode_probs[mi.y_mode]));
}

// The candidate of position i of the block's search, or null outside the frame's rows and the
// tile's columns.
const Mode_Info* candidate(const Tile_Context& t, const Block& b, int i) {
    const Vp9_Decoder& d = *t.decoder;
    const int8_t* pos = tables::mv_ref_blocks[b.mi.size][i];
    // Offsets are row, then column. The column is held to the tile because tile columns may be
    // decoded at the same time; the row has just the frame as its limit, so a candidate may lie in
    // the tile row above.
    const int64_t r = b.mi_row + pos[0], c = b.mi_col + pos[1];
    return r >= 0 && r < d.mi_rows && c >= t.mi_col_start && c < t.mi_col_end ? grid_at(d, r, c)
                                                                              : nullptr;
}

// The inter-mode context: from the modes of the two nearest candidates only, so the same for
// every reference frame.
int mode_context(const Tile_Context& t, const Block& b) {
    // An absent candidate adds nothing to the sum.
    int counter = 0;
    for (int i = 0; i < 2; ++i)
        if (const Mode_Info* c = candidate(t, b, i)) counter += tables::mode_2_counter[c->y_mode];
    return tables::counter_to_context[counter];
}

// The candidate list of one reference frame for the whole block (quarter -1) or one quarter.
// The search stops once `need` vectors are found (1 when only the first is used, else 2): the
// later steps could only drop what they find.
void find_mv_refs(Tile_Context& t, Block& b, int ref_frame, int quarter, int need) {
    const Vp9_Decoder& d = *t.decoder;
    const uint8_t* bias = d.header.ref_frame_sign_bias;
    b.ref_list[0] = Mv{0, 0};
    b.ref_list[1] = Mv{0, 0};
    b.ref_count = 0;
    // The second vector is kept only if it differs from the first, so the list holds at most two
    // distinct vectors and ref_count stops at 2. Entries that are not found stay zero.
    auto add = [&](Mv v) {
        if (b.ref_count == 0) b.ref_list[b.ref_count++] = v;
        else if (b.ref_count == 1 && !same(v, b.ref_list[0])) b.ref_list[b.ref_count++] = v;
    };
    auto add_same = [&](const Mode_Info* c) {
        if (c->ref_frame[0] == ref_frame) add(c->mv[0][3]);
        else if (c->ref_frame[1] == ref_frame) add(c->mv[1][3]);
    };
    // A vector to a reference with the other sign bias points the opposite way in time, so it is
    // negated: (5, -3) becomes (-5, 3).
    auto scaled = [&](const Mode_Info* c, int list) {
        Mv v = c->mv[list][3];
        if (bias[c->ref_frame[list] & 3] != bias[ref_frame])
            v = Mv{int16_t(-v.row), int16_t(-v.col)};
        return v;
    };
    // Used once the passes for equal references have left the list short. The two vectors of a
    // compound candidate are compared as stored, before any sign change.
    auto add_other = [&](const Mode_Info* c) {
        if (c->ref_frame[0] > 0 && c->ref_frame[0] != ref_frame) add(scaled(c, 0));
        if (c->ref_frame[1] > 0 && c->ref_frame[1] != ref_frame && !same(c->mv[1][3], c->mv[0][3]))
            add(scaled(c, 1));
    };
    const int8_t(*pos)[2] = tables::mv_ref_blocks[b.mi.size];
    // Each candidate is looked up when the search first reaches it: once the search stops, no
    // later step reads the rest.
    const Mode_Info* cand[8];
    // Set once a candidate exists; without one, the pass over other references has nothing to look
    // at.
    bool different = false;
    for (int i = 0; i < 2 && b.ref_count < need; ++i) {
        const Mode_Info* c = cand[i] = candidate(t, b, i);
        if (!c) continue;
        different = true;
        // For a sub-block, the candidate's quarter depends on whether it lies at column offset 0
        // or elsewhere; the whole-block search takes quarter 3, its last one.
        const int q = quarter >= 0 ? tables::idx_n_column_to_subblock[quarter][pos[i][1] == 0] : 3;
        if (c->ref_frame[0] == ref_frame) add(c->mv[0][q]);
        else if (c->ref_frame[1] == ref_frame) add(c->mv[1][q]);
    }
    for (int i = 2; i < 8 && b.ref_count < need; ++i)
        if ((cand[i] = candidate(t, b, i))) {
            different = true;
            add_same(cand[i]);
        }
    const Mode_Info* prev =
        d.use_prev_frame_mvs
            ? &d.prev_mode_info_pool[d.prev_mode_info_grid[b.mi_row * d.mi_stride + b.mi_col]]
            : nullptr;
    if (prev && b.ref_count < need) add_same(prev);
    // cand has no initial values, but ref_count never falls: if it is still below need here, both
    // loops above ran to their end and filled the eight entries, null ones included.
    if (different)
        for (int i = 0; i < 8 && b.ref_count < need; ++i)
            if (cand[i]) add_other(cand[i]);
    if (prev && b.ref_count < need) add_other(prev);

    const int64_t n8h = num_8x8_blocks_high_lookup[b.mi.size];
    const int64_t n8w = num_8x8_blocks_wide_lookup[b.mi.size];
    // Vectors are in eighths of a sample, 64 to an 8x8 position, and may point up to 16 samples
    // (128) further than the frame's edge. At mi_row 2 the lowest row is -2 * 64 - 128 = -256.
    for (Mv& v : b.ref_list) {
        v.row =
            int16_t(clamp(v.row, -b.mi_row * 64 - 128, (d.mi_rows - b.mi_row - n8h) * 64 + 128));
        v.col =
            int16_t(clamp(v.col, -b.mi_col * 64 - 128, (d.mi_cols - b.mi_col - n8w) * 64 + 128));
    }
}

bool use_hp(Mv v) { return v.row < 64 && v.row > -64 && v.col < 64 && v.col > -64; }

// The whole block's nearest, near and best vectors of list j (near only when need is 2).
void best_mvs(Tile_Context& t, Block& b, int j, int need) {
    const Vp9_Decoder& d = *t.decoder;
    find_mv_refs(t, b, b.mi.ref_frame[j], -1, need);
    const int64_t n8h = num_8x8_blocks_high_lookup[b.mi.size];
    const int64_t n8w = num_8x8_blocks_wide_lookup[b.mi.size];
    for (Mv& v : b.ref_list) {
        // Without the extra precision odd components move one step towards zero: 5 becomes 4 and
        // -5 becomes -4. Both components of a vector must be below 64 in size to keep it.
        if (!(d.header.allow_high_precision_mv && use_hp(v))) {
            if (v.row & 1) v.row = int16_t(v.row + (v.row > 0 ? -1 : 1));
            if (v.col & 1) v.col = int16_t(v.col + (v.col > 0 ? -1 : 1));
        }
        v.row =
            int16_t(clamp(v.row, -b.mi_row * 64 - 1248, (d.mi_rows - b.mi_row - n8h) * 64 + 1248));
        v.col =
            int16_t(clamp(v.col, -b.mi_col * 64 - 1248, (d.mi_cols - b.mi_col - n8w) * 64 + 1248));
    }
    // With need 1 the near vector is just the zero left in the list. best_mv is the base for New
    // vectors; sub_block_mvs replaces nearest and near but leaves it alone, so sub-blocks add
    // their differences to the whole block's vector.
    b.nearest_mv[j] = b.ref_list[0];
    b.near_mv[j] = b.ref_list[1];
    b.best_mv[j] = b.ref_list[0];
}

// Nearest and near vectors of sub-block k of list j for its mode, from the quarters already
// assigned and, where they are needed, the sub-block's candidates.
void sub_block_mvs(Tile_Context& t, Block& b, int k, int j, int mode) {
    const Mv* q = b.mi.mv[j];
    // The nearest vector is that of a quarter already decoded: quarter 0 for quarters 1 and 2,
    // quarter 2 for quarter 3. Quarter 0 has none before it and takes its vectors from the search.
    const Mv nearest = k == 0 ? Mv{0, 0} : k == 3 ? q[2] : q[0];
    if (k > 0 && mode == Nearest_Mv) {
        b.nearest_mv[j] = nearest;
        return;
    }
    find_mv_refs(t, b, b.mi.ref_frame[j], k, mode == Near_Mv ? 2 : 1);
    if (k == 0) {
        b.nearest_mv[j] = b.ref_list[0];
        b.near_mv[j] = b.ref_list[1];
        return;
    }
    b.nearest_mv[j] = nearest;
    b.near_mv[j] = Mv{0, 0};
    // The near vector is the first option that differs from nearest, or zero if none does. Quarter
    // 3 tries quarters 1 and 0 first, the others start at the search results. For quarter 3 with
    // q[2] and q[1] both (4, 0) and q[0] (0, 8), near is (0, 8).
    const Mv options[4] = {q[1], q[0], b.ref_list[0], b.ref_list[1]};
    for (int i = k == 3 ? 0 : 2; i < 4; ++i)
        if (!same(options[i], nearest)) {
            b.near_mv[j] = options[i];
            break;
        }
}

// Writes one vector per reference, so callers clear out[1] beforehand for blocks with a single
// one. The default case reads bits, list 0 before list 1, and needs best_mv to be set.
void assign_mv(Tile_Context& t, Block& b, int mode, Mv out[2]) {
    for (int i = 0; i < 1 + compound(&b.mi); ++i) {
        switch (mode) {
        case Nearest_Mv: out[i] = b.nearest_mv[i]; break;
        case Near_Mv: out[i] = b.near_mv[i]; break;
        case Zero_Mv: out[i] = Mv{0, 0}; break;
        default: out[i] = read_new_mv(t, b.best_mv[i]); break;
        }
    }
}

void read_ref_frames(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    const Vp9_Header& h = d.header;
    Mode_Info& mi = b.mi;
    Bool_Decoder& bd = t.bool_decoder;
    Symbol_Counts& n = t.scratch->counts;
    const Vp9_Probs& p = d.probs;
    // Set first, so that the paths below that store one reference leave the block marked as not
    // compound.
    mi.ref_frame[1] = -1;
    // The segment fixes the reference: no bits are read and nothing is counted.
    if (feature(d, mi.segment_id, Seg_Ref_Frame)) {
        mi.ref_frame[0] = int8_t(d.seg_feature_data[mi.segment_id & 7][Seg_Ref_Frame] & 3);
        return;
    }
    // Reference mode 1 makes each block compound, 2 lets a bit decide for the block, and other
    // values mean a single reference.
    bool comp = h.reference_mode == 1;
    if (h.reference_mode == 2) {
        int ctx = comp_mode_context(d, b);
        int bit = bool_read(bd, p.comp_mode_prob[ctx]);
        ++n.comp_mode[ctx][bit];
        comp = bit;
    }
    if (comp) {
        // The fixed reference goes into the slot of its own sign bias. With bias 1, slot 1 holds
        // the fixed reference and slot 0 the one of the two variable references that the bit
        // chose.
        const int idx = h.ref_frame_sign_bias[h.comp_fixed_ref];
        int ctx = comp_ref_context(d, b);
        int bit = bool_read(bd, p.comp_ref_prob[ctx]);
        ++n.comp_ref[ctx][bit];
        mi.ref_frame[idx] = int8_t(h.comp_fixed_ref);
        mi.ref_frame[!idx] = int8_t(h.comp_var_ref[bit]);
        return;
    }
    int ctx1 = single_ref_p1_context(b);
    int bit1 = bool_read(bd, p.single_ref_prob[ctx1][0]);
    ++n.single_ref[ctx1][0][bit1];
    if (!bit1) {
        mi.ref_frame[0] = Last_Frame;
        return;
    }
    int ctx2 = single_ref_p2_context(b);
    int bit2 = bool_read(bd, p.single_ref_prob[ctx2][1]);
    ++n.single_ref[ctx2][1][bit2];
    mi.ref_frame[0] = int8_t(bit2 ? Altref_Frame : Golden_Frame);
}

void inter_block_mode_info(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    Mode_Info& mi = b.mi;
    read_ref_frames(t, b);
    const int lists = 1 + compound(&mi);
    // The candidate searches read no bits, so each runs once its need is known: for a whole
    // block after its mode (none for ZEROMV, the first vector for NEARESTMV and NEWMV), for a
    // block below 8x8 the first vector before its sub-blocks (for their NEWMV).
    const int ctx = mode_context(t, b);
    b.mode_context[mi.ref_frame[0]] = ctx;
    const bool seg_skip = feature(d, mi.segment_id, Seg_Skip);
    // A whole block's mode precedes the interpolation filter in the data, while modes below 8x8
    // follow it, one per sub-block. A segment with the skip feature implies Zero_Mv without a
    // read.
    if (mi.size >= Block_8x8)
        mi.y_mode = seg_skip ? uint8_t(Zero_Mv) : uint8_t(read_inter_mode(t, ctx));
    read_interp_filter(t, b);
    if (mi.size >= Block_8x8) {
        if (mi.y_mode != Zero_Mv)
            for (int j = 0; j < lists; ++j) best_mvs(t, b, j, mi.y_mode == Near_Mv ? 2 : 1);
        Mv v[2] = {};
        assign_mv(t, b, mi.y_mode, v);
        // All four quarters get the vector, since candidate searches read quarter 3, or another
        // one for sub-blocks, whatever the block's size.
        for (int j = 0; j < 2; ++j)
            for (Mv& q : mi.mv[j]) q = v[j];
        return;
    }
    for (int j = 0; j < lists; ++j) best_mvs(t, b, j, 1);
    const int n4w = num_4x4_blocks_wide_lookup[mi.size], n4h = num_4x4_blocks_high_lookup[mi.size];
    for (int idy = 0; idy < 2; idy += n4h)
        for (int idx = 0; idx < 2; idx += n4w) {
            const int k = idy * 2 + idx;
            const int mode = read_inter_mode(t, ctx);
            // Overwritten by each sub-block, so the last mode remains; mode_context later reads it
            // from here for neighbouring blocks.
            mi.y_mode = uint8_t(mode);
            if (mode == Nearest_Mv || mode == Near_Mv)
                for (int j = 0; j < lists; ++j) sub_block_mvs(t, b, k, j, mode);
            Mv v[2] = {};
            assign_mv(t, b, mode, v);
            for (int j = 0; j < 2; ++j) {
                // The covered quarters must be filled before the next sub-block, because
                // sub_block_mvs takes vectors from the quarters before it.
                mi.mv[j][k] = v[j];
                if (n4h == 2) mi.mv[j][k + 2] = v[j];
                if (n4w == 2) mi.mv[j][k + 1] = v[j];
            }
        }
}

void inter_frame_mode_info(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    Mode_Info& mi = b.mi;
    Bool_Decoder& bd = t.bool_decoder;
    Symbol_Counts& n = t.scratch->counts;
    read_segment_id(t, b);
    read_skip(t, b);
    // The segment's reference also settles intra or inter: 0 means intra, and no bit is read.
    if (feature(d, mi.segment_id, Seg_Ref_Frame)) {
        mi.is_inter = d.seg_feature_data[mi.segment_id & 7][Seg_Ref_Frame] != 0;
    } else {
        int ctx = intra_inter_context(b);
        mi.is_inter = uint8_t(bool_read(bd, d.probs.is_inter_prob[ctx]));
        ++n.is_inter[ctx][mi.is_inter];
    }
    // A skipped inter block reads no transform size and takes the largest allowed; intra blocks
    // may choose one even when skipped.
    read_tx_size(t, b, !mi.is_inter || !mi.skip);
    if (mi.is_inter) {
        inter_block_mode_info(t, b);
        return;
    }
    mi.ref_frame[0] = Intra_Frame;
    mi.ref_frame[1] = -1;
    if (mi.size >= Block_8x8) {
        const int group = tables::size_group_lookup[mi.size];
        int m = read_intra_mode(bd, d.probs.y_mode_probs[group]);
        ++n.y_mode[group][m];
        mi.y_mode = uint8_t(m);
        std::memset(mi.sub_modes, m, sizeof mi.sub_modes);
    } else {
        // The neighbours' modes are ignored here, unlike in intra frames: each sub-block uses
        // probability group 0.
        read_luma_modes(t, b, [&](int, int) { return d.probs.y_mode_probs[0]; });
        const int n4w = num_4x4_blocks_wide_lookup[mi.size];
        const int n4h = num_4x4_blocks_high_lookup[mi.size];
        // read_luma_modes does not count. Stepping as it did counts a mode once per sub-block
        // read, not once per quarter it fills.
        for (int idy = 0; idy < 2; idy += n4h)
            for (int idx = 0; idx < 2; idx += n4w) ++n.y_mode[0][mi.sub_modes[idy * 2 + idx]];
    }
    mi.uv_mode = uint8_t(read_intra_mode(bd, d.probs.uv_mode_probs[mi.y_mode]));
    ++n.uv_mode[mi.y_mode][mi.uv_mode];
}

void decode_block(Tile_Context& t, int64_t mi_row, int64_t mi_col, int size) {
    Vp9_Decoder& d = *t.decoder;
    const Vp9_Header& h = d.header;
    Block b{};
    b.mi_row = mi_row;
    b.mi_col = mi_col;
    b.size = size;
    // Above reaches across tile rows, but left stops at the tile's first column, whose neighbour
    // belongs to another tile column and may not be decoded yet.
    b.have_above = mi_row > 0;
    b.have_left = mi_col > t.mi_col_start;
    b.above = b.have_above ? grid_at(d, mi_row - 1, mi_col) : nullptr;
    b.left = b.have_left ? grid_at(d, mi_row, mi_col - 1) : nullptr;
    b.mi.size = uint8_t(size);
    if (h.frame_is_intra) intra_frame_mode_info(t, b);
    else inter_frame_mode_info(t, b);

    // A size with no chroma block under this subsampling marks the tile as damaged and skips
    // reconstruction. The mode information is still stored below, as later blocks read it for
    // their contexts.
    if (size >= Block_8x8 &&
        ss_size_lookup[size][h.subsampling_x][h.subsampling_y] == block_invalid) {
        t.corrupt = 1;
    } else {
        b.coded_blocks = 0;
        reconstruct_block(t, b);
    }
    // An inter block of 8x8 or more that turned out to have nothing coded is treated as skipped.
    // This must come before the filter records and the pool entry are written, since both take
    // b.mi.
    if (size >= Block_8x8 && b.mi.is_inter && b.coded_blocks == 0) b.mi.skip = 1;
    if (h.filter_level != 0 && h.subsampling_x == 1 && h.subsampling_y == 1)
        write_lf_records(d, b.mi, mi_row, mi_col);

    const int64_t at = mi_row * d.mi_stride + mi_col;
    d.mode_info_pool[at] = b.mi;
    // The block may hang over the frame's edge; only positions inside it get grid entries. Without
    // the cut, entries past the right edge could spill into the next row.
    int64_t rows = num_8x8_blocks_high_lookup[size], cols = num_8x8_blocks_wide_lookup[size];
    if (rows > d.mi_rows - mi_row) rows = d.mi_rows - mi_row;
    if (cols > d.mi_cols - mi_col) cols = d.mi_cols - mi_col;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            d.mode_info_grid[at + r * d.mi_stride + c] = uint32_t(at);
}

void decode_partition(Tile_Context& t, int64_t mi_row, int64_t mi_col, int size) {
    Vp9_Decoder& d = *t.decoder;
    // Quadrants wholly outside the frame take no bits, which lets the split below recurse into all
    // four without tests.
    if (mi_row >= d.mi_rows || mi_col >= d.mi_cols) return;
    const int num8 = num_8x8_blocks_wide_lookup[size];
    const int half = num8 / 2;
    const bool has_rows = mi_row + half < d.mi_rows, has_cols = mi_col + half < d.mi_cols;
    const int bsl = mi_width_log2_lookup[size];
    // A context byte has this bit set when the neighbour's block is smaller than the current size
    // in that direction. A 16-wide block stores 15 >> 2 = 3: bits 1 and 2, tested for 64 and 32,
    // are set, while bit 4, tested for 16, is clear.
    const int bit = 1 << (3 - bsl);
    int above = 0, left = 0;
    for (int i = 0; i < num8; ++i) {
        above |= d.above_partition_ctx[mi_col + i];
        left |= t.left_partition_ctx[(mi_row + i) & 7];
    }
    const int ctx = bsl * 4 + 2 * ((left & bit) != 0) + ((above & bit) != 0);
    const uint8_t* probs =
        d.header.frame_is_intra ? tables::kf_partition_probs[ctx] : d.probs.partition_probs[ctx];
    Bool_Decoder& bd = t.bool_decoder;
    // 0 keeps the block whole, 1 cuts it into top and bottom, 2 into left and right, 3 into
    // quarters. If one half would start outside the frame, a single bool chooses between the
    // matching cut and quarters; if both would, quarters are implied. For 8x8 half is 0, so the
    // full tree is read.
    int partition;
    if (has_rows && has_cols) partition = bool_read_tree(bd, tables::partition_tree, probs);
    else if (has_cols) partition = bool_read(bd, probs[1]) ? 3 : 1;
    else if (has_rows) partition = bool_read(bd, probs[2]) ? 3 : 2;
    else partition = 3;
    // Implied partitions, for which nothing was read, are counted too.
    if (!d.header.frame_is_intra) ++t.scratch->counts.partition[ctx][partition];
    const int sub = tables::subsize_lookup[partition][size];
    // Below 8x8 one decode_block call handles the whole 8x8 area, whichever partition led to it.
    if (sub < Block_8x8 || partition == 0) {
        decode_block(t, mi_row, mi_col, sub);
    } else if (partition == 1) {
        decode_block(t, mi_row, mi_col, sub);
        if (has_rows) decode_block(t, mi_row + half, mi_col, sub);
    } else if (partition == 2) {
        decode_block(t, mi_row, mi_col, sub);
        if (has_cols) decode_block(t, mi_row, mi_col + half, sub);
    } else {
        decode_partition(t, mi_row, mi_col, sub);
        decode_partition(t, mi_row, mi_col + half, sub);
        decode_partition(t, mi_row + half, mi_col, sub);
        decode_partition(t, mi_row + half, mi_col + half, sub);
    }
    // After a split above 8x8 the recursive calls have already stored finer values, which must not
    // be overwritten. A split 8x8 does not recurse, so it stores its own.
    if (size == Block_8x8 || partition != 3) {
        for (int i = 0; i < num8; ++i) {
            // This covers the full block width even past the frame's right edge; the array's 8
            // extra entries, cleared in decode_tiles, take the overhang.
            d.above_partition_ctx[mi_col + i] = uint8_t(15 >> b_width_log2_lookup[sub]);
            t.left_partition_ctx[(mi_row + i) & 7] = uint8_t(15 >> b_height_log2_lookup[sub]);
        }
    }
}

} // namespace

// Resetting the context clears the scratch pointer, so a second call frees nothing and
// decode_tiles allocates afresh.
void tile_free(Vp9_Decoder& d, int64_t column) {
    Tile_Context& t = d.tiles[column];
    if (t.scratch) base::mem_free(d.allocator, t.scratch, sizeof(Tile_Scratch));
    t = Tile_Context{};
}

void decode_tile_column(Vp9_Decoder& d, int64_t column, int64_t tile_cols, int64_t tile_rows) {
    check(column >= 0 && column < max_tile_columns, "tile column out of range");
    Tile_Context& t = d.tiles[column];
    for (int64_t r = 0; r < tile_rows; ++r) {
        // The list is in data order, row by row, so the tiles of one column lie tile_cols entries
        // apart.
        const Tile_Info& ti = d.tile_list[column + r * tile_cols];
        t.mi_row_start = ti.mi_row_start;
        t.mi_row_end = ti.mi_row_end;
        t.mi_col_start = ti.mi_col_start;
        t.mi_col_end = ti.mi_col_end;
        // A damaged tile (its marker bit set, or its data run out) is decoded on to its end,
        // from zero bits past its data: the frame stays a reference for those after it.
        if (!bool_init(t.bool_decoder, ti.data, ti.size)) t.corrupt = 1;
        for (int64_t mi_row = t.mi_row_start; mi_row < t.mi_row_end; mi_row += 8) {
            // The three left context arrays lie back to back: one clear for all of them.
            std::memset(t.left_nonzero_ctx, 0, 64);
            for (int64_t mi_col = t.mi_col_start; mi_col < t.mi_col_end; mi_col += 8)
                decode_partition(t, mi_row, mi_col, Block_64x64);
            // Reported after this column's part of the superblock row is finished. Tile rows start
            // at multiples of 8, so the shift gives the row's number in the frame, not in the
            // tile.
            if (d.rows_counted) pool_row_done(*d.pool, mi_row >> 3);
        }
        // Any bit taken from past the data (the 64 bits the format tolerates included) or a
        // padding that is not zero means the tile is not what was coded.
        if (bool_past_data(t.bool_decoder) || !bool_padding_zero(t.bool_decoder)) t.corrupt = 1;
    }
}

Vp9_Result decode_tiles(Vp9_Decoder& d, const uint8_t* data, int64_t length) {
    const Vp9_Header& h = d.header;
    // 16 entries of 4 samples for each 64-wide superblock, plus 16 spare ones.
    int64_t ctx = 16 * d.sb64_cols + 16;
    for (uint8_t* a : d.above_nonzero_ctx) std::memset(a, 0, size_t(ctx));
    std::memset(d.above_partition_ctx, 0, size_t(d.mi_stride + 8));
    std::memset(d.above_seg_pred_ctx, 0, size_t(d.mi_stride + 8));
    // Empties the list but keeps its storage for reuse.
    d.tile_list.len = 0;

    int64_t tile_cols = int64_t(1) << h.tile_cols_log2;
    int64_t tile_rows = int64_t(1) << h.tile_rows_log2;
    int64_t left = length;
    for (int64_t r = 0; r < tile_rows; ++r) {
        for (int64_t c = 0; c < tile_cols; ++c) {
            int64_t size = left;
            // Each tile except the last is preceded by its size in 4 bytes, highest first: 0, 0,
            // 1, 44 mean 300. The last tile takes whatever is left.
            if (r != tile_rows - 1 || c != tile_cols - 1) {
                if (left < 4) return Vp9_Result::Truncated;
                size = int64_t(data[0]) << 24 | int64_t(data[1]) << 16 | int64_t(data[2]) << 8 |
                       int64_t(data[3]);
                data += 4;
                left -= 4;
                if (size > left) return Vp9_Result::Truncated;
            }
            // Also catches a last tile with no bytes left for it.
            if (size == 0) return Vp9_Result::Truncated;
            // The entry points into the frame's data without copying it, so the data must stay in
            // place until the columns are decoded.
            Tile_Info ti{data,
                         size,
                         tile_offset(r, d.mi_rows, h.tile_rows_log2),
                         tile_offset(r + 1, d.mi_rows, h.tile_rows_log2),
                         tile_offset(c, d.mi_cols, h.tile_cols_log2),
                         tile_offset(c + 1, d.mi_cols, h.tile_cols_log2)};
            if (d.tile_list.len == d.tile_list.cap &&
                !base::array_reserve(d.tile_list, d.tile_list.cap ? 2 * d.tile_list.cap : 8))
                return Vp9_Result::Out_Of_Memory;
            d.tile_list.data[d.tile_list.len++] = ti;
            data += size;
            left -= size;
        }
    }

    for (int64_t c = 0; c < tile_cols; ++c) {
        Tile_Context& t = d.tiles[c];
        // Scratch is kept from frame to frame and cleared as a whole only when allocated. If a
        // later column's allocation fails, earlier ones stay with their contexts until tile_free.
        if (!t.scratch) {
            t.scratch =
                static_cast<Tile_Scratch*>(base::mem_alloc(d.allocator, sizeof(Tile_Scratch), 16));
            if (!t.scratch) return Vp9_Result::Out_Of_Memory;
            std::memset(static_cast<void*>(t.scratch), 0, sizeof(Tile_Scratch));
        }
        t.decoder = &d;
        // (A frame that does not adapt never reads its counts.)
        if (d.keep_counts) std::memset(&t.scratch->counts, 0, sizeof t.scratch->counts);
        t.corrupt = 0;
    }

    // The columns run one after another here if there are no threads or run_tile_columns returns
    // false. The tile list and contexts are complete by now, as either way relies on them.
    if (d.thread_count < 1 || !run_tile_columns(d))
        for (int64_t c = 0; c < tile_cols; ++c) decode_tile_column(d, c, tile_cols, tile_rows);

    // Runs after the columns are finished, so their counts and damage marks can be read without
    // locking.
    for (int64_t c = 0; c < tile_cols; ++c) {
        const Tile_Context& t = d.tiles[c];
        if (t.corrupt) d.tile_damaged = 1;
        if (!d.keep_counts) continue;
        // The counts are added as one flat run of 32-bit words, so Symbol_Counts must consist of
        // such counters alone. The sums go on top of what d.counts already holds; it is not
        // cleared here.
        const uint32_t* from = reinterpret_cast<const uint32_t*>(&t.scratch->counts);
        uint32_t* to = reinterpret_cast<uint32_t*>(&d.counts);
        for (size_t i = 0; i < sizeof(Symbol_Counts) / 4; ++i) to[i] += from[i];
    }
    // Damage within a tile does not change the result: it is reported through tile_damaged, and
    // the frame is still decoded to its end.
    return Vp9_Result::Ok;
}

} // namespace vp9
