// Block reconstruction and coefficient tokens: per plane, the inter prediction of the plane block
// (inter blocks), then the walk over its transform blocks in raster order: intra prediction,
// the tokens read from the tile's boolean decoder (contexts, bands, the Pareto tail, extra bits,
// sign, dequantisation, counts), the inverse transform and the non-zero contexts. Also the scan
// tables the walk and the transform share, built at start-up. Entry point: reconstruct_block.
// Covered by test/stream_test.cpp (streams of the reference encoders, picture by picture).
#include <cstring>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

namespace vp9 {

namespace {

// Per transform size and scan kind (0 default, 1 column, 2 row): the scan, its neighbour pairs,
// where each scan position lives in the transposed coefficient buffer, and the largest row
// reached so far along the scan.
struct Scan_Orders {
    const int16_t* scan[4][3];
    const int16_t* neighbours[4][3];
    int16_t transposed[4][3][1024];
    uint8_t max_row[4][3][1024];

    Scan_Orders() : scan(), neighbours(), transposed(), max_row() {
        namespace t = tables;
        const int16_t* scans[4][3] = {
            {t::default_scan_4x4, t::col_scan_4x4, t::row_scan_4x4},
            {t::default_scan_8x8, t::col_scan_8x8, t::row_scan_8x8},
            {t::default_scan_16x16, t::col_scan_16x16, t::row_scan_16x16},
            {t::default_scan_32x32, t::default_scan_32x32, t::default_scan_32x32}};
        const int16_t* nbs[4][3] = {
            {&t::default_scan_4x4_neighbors[0][0], &t::col_scan_4x4_neighbors[0][0],
             &t::row_scan_4x4_neighbors[0][0]},
            {&t::default_scan_8x8_neighbors[0][0], &t::col_scan_8x8_neighbors[0][0],
             &t::row_scan_8x8_neighbors[0][0]},
            {&t::default_scan_16x16_neighbors[0][0], &t::col_scan_16x16_neighbors[0][0],
             &t::row_scan_16x16_neighbors[0][0]},
            {&t::default_scan_32x32_neighbors[0][0], &t::default_scan_32x32_neighbors[0][0],
             &t::default_scan_32x32_neighbors[0][0]}};
        for (int tx = 0; tx < 4; ++tx)
            for (int kind = 0; kind < 3; ++kind) {
                const int n = 4 << tx;
                scan[tx][kind] = scans[tx][kind];
                neighbours[tx][kind] = nbs[tx][kind];
                int top = 0;
                for (int i = 0; i < n * n; ++i) {
                    int p = scans[tx][kind][i], row = p / n, col = p % n;
                    transposed[tx][kind][i] = int16_t(col * n + row);
                    top = row > top ? row : top;
                    max_row[tx][kind][i] = uint8_t(top);
                }
            }
    }
};

const Scan_Orders scan_orders;

// Token values: the base of each token ZERO .. CAT6 and the number of extra bits it reads.
constexpr int token_base[11] = {0, 1, 2, 3, 4, 5, 7, 11, 19, 35, 67};
constexpr int token_extra[11] = {0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 14};

// The tokens of one transform block into the tile's coefficient buffer; the result is eob.
// Count: the frame adapts its probabilities from the symbols read, so each is counted (a frame
// coded for parallel decoding, as the encoders make them by default, does not: the counts'
// stores are left out of the loop).
template <bool Count>
int64_t read_coefficients(Tile_Context& t, int plane, int tx, int kind, int ctx,
                          const Mode_Info& mi) {
    Vp9_Decoder& d = *t.decoder;
    // A local copy of the reader: the stores into the token cache and the counts cannot alias
    // it, so its state stays in registers; written back at the end.
    Bool_Decoder bd = t.bool_decoder;
    Tile_Scratch& s = *t.scratch;
    const int ptype = plane > 0, ref = mi.is_inter;
    const int16_t* scan = scan_orders.scan[tx][kind];
    const int16_t* nb = scan_orders.neighbours[tx][kind];
    const int16_t* transposed = scan_orders.transposed[tx][kind];
    const uint8_t* bands = tx == Tx_4x4 ? tables::coefband_4x4 : tables::coefband_8x8plus;
    const int32_t* dq = d.dequant[mi.segment_id & 7] + (plane ? 2 : 0);
    const int shift = tx == Tx_32x32;
    const int64_t end = int64_t(16) << (2 * tx);
    // The probabilities and counts of this size, type and reference, flat: entry (band, ctx)
    // at band · 6 + ctx.
    const uint8_t* probs = &d.probs.coef_probs[tx][ptype][ref][0][0][0];
    uint32_t* token_counts = &s.counts.token[tx][ptype][ref][0][0][0];
    uint32_t* more_counts = &s.counts.more_coefs[tx][ptype][ref][0][0][0];
    uint8_t* cache = s.token_cache;
    const int32_t dq_ac = dq[1];
    int32_t dqv = dq[0];
    bool check_end = true;
    int64_t c = 0;
    while (c < end) {
        const int at = bands[c] * 6 + ctx;
        const uint8_t* p = probs + 3 * at;
        if (check_end) {
            int more = bool_read(bd, p[0]);
            if constexpr (Count) ++more_counts[2 * at + more];
            if (!more) break;
        }
        uint32_t* counts = token_counts + 3 * at;
        int token;
        if (!bool_read(bd, p[1])) {
            if constexpr (Count) ++counts[0];
            cache[scan[c]] = 0;
            check_end = false;
        } else {
            check_end = true;
            if (!bool_read(bd, p[2])) {
                if constexpr (Count) ++counts[1];
                token = 1;
            } else {
                if constexpr (Count) ++counts[2];
                // The token tree after its TWO node, unrolled: each node's probability is
                // known before its boolean, so no table load waits on the one before.
                const uint8_t* q = tables::pareto_full[p[2] - 1];
                if (!bool_read(bd, q[0]))
                    token = bool_read(bd, q[1]) ? 3 + bool_read_flat(bd, q[2]) : 2;
                else if (!bool_read(bd, q[3])) token = 5 + bool_read_flat(bd, q[4]);
                else if (!bool_read(bd, q[5])) token = 7 + bool_read_flat(bd, q[6]);
                else token = 9 + bool_read_flat(bd, q[7]);
            }
            cache[scan[c]] = tables::energy_class[token];
            int value = token_base[token];
            if (token_extra[token]) {
                const uint8_t* cat = tables::cat_probs[token - 4];
                int extra = 0;
                for (int k = 0; k < token_extra[token]; ++k)
                    extra = (extra << 1) | bool_read_flat(bd, cat[k]);
                value += extra;
            }
            const int32_t sign = -int32_t(bool_read_flat(bd, 128)); // 0 or -1
            const int32_t magnitude = int32_t(value * dqv) >> shift;
            s.coefficients[transposed[c]] = (magnitude ^ sign) - sign;
        }
        dqv = dq_ac;
        ++c;
        if (c < end) ctx = (1 + cache[nb[2 * c]] + cache[nb[2 * c + 1]]) >> 1;
    }
    t.bool_decoder = bd;
    return c;
}

} // namespace

void reconstruct_block(Tile_Context& t, Block& b) {
    Vp9_Decoder& d = *t.decoder;
    const Vp9_Header& h = d.header;
    Mode_Info& mi = b.mi;
    Picture_Buffer& buf = d.buffers[d.current];
    const bool small = mi.size < Block_8x8;
    const int whole = small ? int(Block_8x8) : int(mi.size);
    for (int plane = 0; plane < 3; ++plane) {
        const int sx = plane ? int(h.subsampling_x) : 0, sy = plane ? int(h.subsampling_y) : 0;
        const int psize = ss_size_lookup[whole][sx][sy];
        check(psize != block_invalid, "plane block size");
        int tx = mi.tx_size;
        if (plane) {
            int cap = small ? 0 : max_txsize_lookup[ss_size_lookup[mi.size][sx][sy]];
            tx = tx < cap ? tx : cap;
        }
        const int w4 = num_4x4_blocks_wide_lookup[psize], h4 = num_4x4_blocks_high_lookup[psize];
        const int step = 1 << tx;
        Plane& pl = buf.planes[plane];
        const int64_t x0 = (b.mi_col * 8) >> sx, y0 = (b.mi_row * 8) >> sy;
        const int64_t max_x = (d.mi_cols * 8) >> sx, max_y = (d.mi_rows * 8) >> sy;
        const int64_t ctx_cols = (d.mi_cols * 2) >> sx, ctx_rows = (d.mi_rows * 2) >> sy;
        if (mi.is_inter) {
            if (!small) {
                predict_inter(t, b, plane, x0, y0, w4 * 4, h4 * 4, 0);
            } else {
                for (int r = 0; r < h4; ++r)
                    for (int c = 0; c < w4; ++c)
                        predict_inter(t, b, plane, x0 + 4 * c, y0 + 4 * r, 4, 4, r * w4 + c);
            }
        }
        uint8_t* above = d.above_nonzero_ctx[plane];
        uint8_t* left = t.left_nonzero_ctx[plane];
        if (mi.is_inter && mi.skip) {
            // No transform block is read: every context the plane block covers becomes zero.
            std::memset(above + (x0 >> 2), 0, size_t(w4));
            for (int i = 0; i < h4; ++i) left[((y0 >> 2) + i) & 15] = 0;
            continue;
        }
        int index = 0;
        for (int row4 = 0; row4 < h4; row4 += step) {
            for (int col4 = 0; col4 < w4; col4 += step, ++index) {
                const int64_t x = x0 + 4 * col4, y = y0 + 4 * row4;
                const int64_t cx = x >> 2, cy = y >> 2;
                uint8_t nonzero = 0;
                if (x < max_x && y < max_y) {
                    uint8_t* dst = pl.data + pl.origin + y * pl.stride + x;
                    const int mode = plane ? mi.uv_mode : small ? mi.sub_modes[index] : mi.y_mode;
                    if (!mi.is_inter)
                        predict_intra({dst, pl.stride, tx, mode, x, y, col4 > 0 || b.have_left,
                                       row4 > 0 || b.have_above, tx == Tx_4x4 && col4 + step < w4,
                                       max_x, max_y});
                    if (!mi.skip) {
                        const int type = plane || tx == Tx_32x32 || h.lossless || mi.is_inter
                                             ? 0
                                             : tables::mode2txfm_map[mode];
                        const int kind = type == 1 ? 2 : type == 2 ? 1 : 0;
                        int a = 0, l = 0;
                        for (int i = 0; i < step; ++i) {
                            if (cx + i < ctx_cols) a |= above[cx + i];
                            if (cy + i < ctx_rows) l |= left[(cy + i) & 15];
                        }
                        int64_t eob = d.keep_counts
                                          ? read_coefficients<true>(t, plane, tx, kind, a + l, mi)
                                          : read_coefficients<false>(t, plane, tx, kind, a + l, mi);
                        if (eob > 0) {
                            ++b.coded_blocks;
                            nonzero = 1;
                            (use_avx2 ? inverse_transform_add_avx2 : inverse_transform_add)(
                                t.scratch->coefficients, dst, pl.stride, tx, type, eob,
                                scan_orders.max_row[tx][kind][eob - 1] + 1, h.lossless,
                                scan_orders.transposed[tx][kind]);
                        }
                    }
                }
                for (int i = 0; i < step; ++i) {
                    above[cx + i] = nonzero;
                    left[(cy + i) & 15] = nonzero;
                }
            }
        }
    }
}

} // namespace vp9
