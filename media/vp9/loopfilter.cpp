// The loop filter: the frame driver (superblock rows top to bottom), the limit table, the line
// filter (mask, edge variance, flatness; narrow, 7-tap and 15-tap filters) and the generic row
// that decides every edge from the mode information; 4:2:0 frames take the record-driven path
// of loopfilter_fast.cpp, which gives the same samples. Entry points: loop_filter_frame,
// loop_filter_row, filter_line, build_lf_limits. Covered by test/loopfilter_test.cpp.
#include <cstdlib>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {

namespace {

int clamp8(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }

// The wide filters of log2 size 3 (7 taps, rewriting p2..q2) and 4 (15 taps, p6..q6): each
// output is the mean of the window around it with the centre counted twice, the line's ends
// repeated beyond p3/q3 (p7/q7).
void wide_filter(uint8_t* q0, int64_t step, int log2) {
    // The copy in `s` is taken before any write, since each output's window reaches samples that
    // an earlier iteration has already rewritten.
    int n = 1 << (log2 - 1); // samples used on each side
    int s[16];
    for (int i = -n; i < n; ++i) s[i + n] = q0[i * step];
    for (int i = -(n - 1); i <= n - 2; ++i) {
        int sum = s[i + n];
        for (int j = -(n - 1); j <= n - 1; ++j) {
            int k = i + j < -n ? -n : i + j > n - 1 ? n - 1 : i + j;
            sum += s[k + n];
        }
        // The 2n - 1 window samples plus the extra centre make 2n = 1 << log2 weights, so the mean
        // stays within 0..255 and a constant line comes back unchanged.
        q0[i * step] = uint8_t((sum + (1 << (log2 - 1))) >> log2);
    }
}

} // namespace

// Sharpness lowers the interior limit, first by shifting, then by a cap. Level 32 with sharpness 3
// gives 32 >> 1 = 16, capped to 6, hence edge limit 2 * 32 + 6 + 4 = 74 and threshold 2.
Lf_Params lf_params(int level, int64_t sharpness, int size) {
    int shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
    int limit = level >> shift;
    if (sharpness > 0 && limit > 9 - sharpness) limit = int(9 - sharpness);
    // Small levels can shift down to 0 (level 1 with sharpness 5), so the limit is held at 1 or
    // more.
    if (limit < 1) limit = 1;
    return {level, limit, 2 * level + limit + 4, level >> 4, size};
}

void build_lf_limits(int64_t sharpness, Lf_Limits& out) {
    for (int level = 0; level < 64; ++level) {
        // The size is not stored in the table, so 0 is passed.
        Lf_Params p = lf_params(level, sharpness, 0);
        out.v[0][level] = uint16_t(p.interior);
        out.v[1][level] = uint16_t(p.edge);
        out.v[2][level] = uint16_t(p.threshold);
        // Each value fits its byte: the largest edge limit, at level 63 and sharpness 0, is 126 +
        // 63 + 4 = 193. Bits 24 to 31 stay clear because the fast row pass puts the edge code
        // there.
        out.packed[level] =
            uint32_t(p.interior) | uint32_t(p.edge) << 8 | uint32_t(p.threshold) << 16;
    }
}

// `q0` is the first sample past the edge and `step` the distance across it: 1 for a vertical edge,
// the stride for a horizontal one. Four samples on each side must be readable, eight when size is
// 2.
void filter_line(uint8_t* q0, int64_t step, const Lf_Params& prm) {
    auto s = [&](int i) { return int(q0[i * step]); }; // i >= 0: q_i; i < 0: p_(-i-1)
    int p3 = s(-4), p2 = s(-3), p1 = s(-2), p0 = s(-1);
    int qa = s(0), q1 = s(1), q2 = s(2), q3 = s(3);
    int64_t lim = prm.interior;
    if (std::abs(p3 - p2) > lim || std::abs(p2 - p1) > lim || std::abs(p1 - p0) > lim ||
        std::abs(q1 - qa) > lim || std::abs(q2 - q1) > lim || std::abs(q3 - q2) > lim)
        return;
    if (std::abs(p0 - qa) * 2 + std::abs(p1 - q1) / 2 > prm.edge) return;
    bool hev = std::abs(p1 - p0) > prm.threshold || std::abs(q1 - qa) > prm.threshold;
    bool flat = prm.size >= 1 && std::abs(p1 - p0) <= 1 && std::abs(q1 - qa) <= 1 &&
                std::abs(p2 - p0) <= 1 && std::abs(q2 - qa) <= 1 && std::abs(p3 - p0) <= 1 &&
                std::abs(q3 - qa) <= 1;
    bool flat2 = false;
    // The outer samples p4..p7 and q4..q7 are read only here, so smaller sizes never touch them.
    if (prm.size == 2 && flat) {
        flat2 = true;
        for (int i = 4; i < 8; ++i)
            flat2 = flat2 && std::abs(s(-i - 1) - p0) <= 1 && std::abs(s(i) - qa) <= 1;
    }
    if (flat2) {
        wide_filter(q0, step, 4);
    } else if (flat) {
        wide_filter(q0, step, 3);
    } else {
        // Samples are recentred to signed values so that the clamps act at -128 and 127. With p1 =
        // p0 = 100, q0 = q1 = 108 and no high variance, f = 24, f1 = f2 = 3 and f3 = 2, giving
        // 102, 103, 105, 106.
        int ps1 = p1 - 128, ps0 = p0 - 128, qs0 = qa - 128, qs1 = q1 - 128;
        int f = hev ? clamp8(ps1 - qs1) : 0;
        f = clamp8(f + 3 * (qs0 - ps0));
        // The different rounding terms keep both sides from moving by the same half step: f = 4
        // gives f1 = 1 but f2 = 0.
        int f1 = clamp8(f + 4) >> 3;
        int f2 = clamp8(f + 3) >> 3;
        q0[0] = uint8_t(clamp8(qs0 - f1) + 128);
        q0[-step] = uint8_t(clamp8(ps0 + f2) + 128);
        if (!hev) {
            int f3 = (f1 + 1) >> 1;
            q0[step] = uint8_t(clamp8(qs1 - f3) + 128);
            q0[-2 * step] = uint8_t(clamp8(ps1 + f3) + 128);
        }
    }
}

int block_filter_level(const Vp9_Decoder& d, const Mode_Info& mi) {
    int mode_class = mi.y_mode == Nearest_Mv || mi.y_mode == Near_Mv || mi.y_mode == New_Mv;
    // Blocks without a positive first reference share index 0, which also keeps a negative value
    // from indexing the table.
    int ref = mi.ref_frame[0] > 0 ? mi.ref_frame[0] : 0;
    return d.lf_levels[mi.segment_id & 7][ref][mode_class];
}

void loop_filter_row(Vp9_Decoder& d, int64_t mi_row) {
    const Vp9_Header& h = d.header;
    Picture_Buffer& buf = d.buffers[d.current];
    const int64_t sharp = h.sharpness;
    for (int64_t mi_col = 0; mi_col < d.mi_cols; mi_col += 8) {
        for (int plane = 0; plane < 3; ++plane) {
            const int ssx = plane ? int(h.subsampling_x) : 0;
            const int ssy = plane ? int(h.subsampling_y) : 0;
            Plane& pl = buf.planes[plane];
            uint8_t* origin = pl.data + pl.origin;
            // All vertical edges of the plane's superblock are done before its horizontal ones,
            // which read the samples already changed. Swapping the passes, or the superblock
            // order, changes the output.
            for (int vertical = 1; vertical >= 0; --vertical) {
                const int across = vertical ? ssx : ssy;
                const int along = vertical ? ssy : ssx;
                for (int t = 0; t < (16 >> across); ++t) {
                    for (int stretch = 0; stretch < 8; ++stretch) {
                        // `x` and `y` are luma positions for every plane; `t` counts steps of 4
                        // samples in the plane itself, so one step is 8 luma samples where the
                        // plane is subsampled.
                        int64_t x =
                            vertical ? 8 * mi_col + t * (4 << ssx) : 8 * mi_col + 8 * stretch;
                        int64_t y =
                            vertical ? 8 * mi_row + 8 * stretch : 8 * mi_row + t * (4 << ssy);
                        if (x >= 8 * d.mi_cols || y >= 8 * d.mi_rows) continue;
                        // The frame's left and top borders have no samples on their far side.
                        if ((vertical && x == 0) || (!vertical && y == 0)) continue;
                        int64_t row = y >> 3, col = x >> 3;
                        // A subsampled plane takes its decisions from the even row and column of
                        // each pair of mode-info positions.
                        if (ssy) row &= ~int64_t(1);
                        if (ssx) col &= ~int64_t(1);
                        const Mode_Info& mi =
                            d.mode_info_pool[d.mode_info_grid[row * d.mi_stride + col]];
                        int tx = mi.tx_size;
                        if (plane) {
                            // The chroma transform is capped by the chroma block: a 16x16 block
                            // with a 16x16 transform uses 8x8 in 4:2:0.
                            uint8_t uv = mi.size < Block_8x8 ? uint8_t(Block_4x4)
                                                             : ss_size_lookup[mi.size][ssx][ssy];
                            tx = uv == block_invalid || mi.size < Block_8x8
                                     ? Tx_4x4
                                     : (tx < max_txsize_lookup[uv] ? tx : max_txsize_lookup[uv]);
                        }
                        int size = mi.size;
                        // Small blocks count as 16x16 across a subsampled edge, so block edges
                        // fall every 8 chroma samples. Otherwise an 8x8 block at x = 8 would
                        // create one at chroma sample 4.
                        if (across && size < Block_16x32) size = Block_16x16;
                        bool block_edge = vertical
                                              ? x % (8 * num_8x8_blocks_wide_lookup[size]) == 0
                                              : y % (8 * num_8x8_blocks_high_lookup[size]) == 0;
                        bool tx_edge = t % (1 << tx) == 0;
                        // A skipped inter block is filtered only along its block edges, not at its
                        // inner transform edges.
                        bool inner_ok = mi.ref_frame[0] <= 0 || !mi.skip;
                        // This drops the odd 4-sample horizontal edges in the last column of an
                        // odd-width frame; `write_lf_records` applies the same rule to byte 8, and
                        // the two must agree.
                        if (!vertical && ssx == 1 && (t & 1) && (d.mi_cols & 1) &&
                            x + 8 >= 8 * d.mi_cols)
                            inner_ok = false;
                        if (!block_edge && !(tx_edge && inner_ok)) continue;
                        int level = block_filter_level(d, mi);
                        if (level == 0) continue;
                        int fsize = tx == Tx_4x4 ? (t % 8 == 0 ? 1 : 0) : tx == Tx_8x8 ? 1 : 2;
                        // At the last mode-info column or row only 4 subsampled samples remain
                        // past the edge, while the 15-tap filter reads 8, so the 7-tap size is
                        // used.
                        if (plane && fsize == 2 && across &&
                            (vertical ? (x >> 3) == d.mi_cols - 1 : (y >> 3) == d.mi_rows - 1))
                            fsize = 1;
                        Lf_Params prm = lf_params(level, sharp, fsize);
                        uint8_t* q0 = origin + (y >> ssy) * pl.stride + (x >> ssx);
                        for (int line = 0; line < (8 >> along); ++line) {
                            if (vertical) filter_line(q0 + line * pl.stride, 1, prm);
                            else filter_line(q0 + line, pl.stride, prm);
                        }
                    }
                }
            }
        }
    }
}

void loop_filter_frame(Vp9_Decoder& d) {
    if (d.header.subsampling_x == 1 && d.header.subsampling_y == 1) {
        Lf_Limits limits;
        build_lf_limits(d.header.sharpness, limits);
        for (int64_t mi_row = 0; mi_row < d.mi_rows; mi_row += 8)
            loop_filter_row_fast(d, mi_row, limits);
        return;
    }
    // Rows must run in order: the horizontal edge at the top of a row reads and rewrites samples
    // of the row above.
    for (int64_t mi_row = 0; mi_row < d.mi_rows; mi_row += 8) loop_filter_row(d, mi_row);
}

} // namespace vp9
