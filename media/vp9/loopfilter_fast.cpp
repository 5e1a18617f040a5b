// The 4:2:0 loop filter: block decoding leaves each 8×8 position's edge decisions in a 9-byte
// record (write_lf_records), and the row pass reads only those records and the limit table,
// taking edges in groups of 16 lines (two 8×8 blocks, each half with its own level and code).
// It gives the samples of the generic path. Entry points: write_lf_records,
// loop_filter_row_fast. Covered by test/loopfilter_test.cpp.
#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {

namespace {

enum Lf_Code : uint8_t { Code_None = 0, Code_4 = 1, Code_8 = 2, Code_16 = 3 };

struct Half {
    uint8_t code;
    uint8_t level;
};

// Filters 16 lines across one edge: lines 0..7 with `a`, 8..15 with `b`. `line` steps from one
// line to the next, `step` across the edge.
void filter_group(uint8_t* q0, int64_t line, int64_t step, Half a, Half b, int lanes_a, int lanes_b,
                  const Lf_Limits& limits) {
    const Half halves[2] = {a, b};
    const int lanes[2] = {lanes_a, lanes_b};
    for (int h = 0; h < 2; ++h) {
        if (halves[h].code == Code_None) continue;
        int lvl = halves[h].level;
        Lf_Params p{lvl, limits.v[0][lvl], limits.v[1][lvl], limits.v[2][lvl], halves[h].code - 1};
        for (int i = 0; i < lanes[h]; ++i) filter_line(q0 + (8 * h + i) * line, step, p);
    }
}

Half half_of(const Lf_Record& r, int byte) { return {r.bytes[byte], r.bytes[0]}; }

} // namespace

void write_lf_records(Vp9_Decoder& d, const Mode_Info& mi, int64_t mi_row, int64_t mi_col) {
    const int size = mi.size;
    int64_t rows = num_8x8_blocks_high_lookup[size], cols = num_8x8_blocks_wide_lookup[size];
    if (rows > d.mi_rows - mi_row) rows = d.mi_rows - mi_row;
    if (cols > d.mi_cols - mi_col) cols = d.mi_cols - mi_col;
    const uint8_t level = uint8_t(block_filter_level(d, mi));
    if (level == 0) {
        for (int64_t r = 0; r < rows; ++r)
            for (int64_t c = 0; c < cols; ++c)
                d.lf_records[(mi_row + r) * d.mi_stride + mi_col + c] = Lf_Record{};
        return;
    }
    const int tx = mi.tx_size;
    int uvtx = Tx_4x4;
    if (size >= Block_8x8) {
        int cap = max_txsize_lookup[ss_size_lookup.v[size][1][1]];
        uvtx = tx < cap ? tx : cap;
    }
    const bool has_inner = mi.ref_frame[0] <= 0 || mi.skip == 0;
    const int txmask = (1 << tx) - 1, uvmask = (1 << uvtx) - 1;
    const uint8_t lcode = uint8_t((tx < 2 ? tx : 2) + 1);
    const int s2 = size < Block_16x32 ? Block_16x16 : size;
    const int64_t bw2 = num_8x8_blocks_wide_lookup[s2], bh2 = num_8x8_blocks_high_lookup[s2];
    auto luma_code = [&](int64_t pos, int64_t offset) -> uint8_t {
        if (pos == 0) return Code_None;
        if (offset == 0 || (has_inner && (txmask & (2 * (pos & 7))) == 0))
            return tx == Tx_4x4 && pos % 4 == 0 ? uint8_t(Code_8) : lcode;
        return Code_None;
    };
    auto chroma_code = [&](int64_t pos, int64_t block, int64_t last) -> uint8_t {
        if (pos == 0) return Code_None;
        if (pos % block != 0 && !(has_inner && ((pos & 7) & uvmask) == 0)) return Code_None;
        int cl = uvtx == Tx_4x4 && (pos & 7) == 0 ? 1 : (uvtx < 2 ? uvtx : 2);
        if (cl == 2 && pos == last) cl = 1;
        return uint8_t(cl + 1);
    };
    const uint8_t inner = tx == Tx_4x4 && has_inner;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t u = mi_row + r;
        for (int64_t c = 0; c < cols; ++c) {
            const int64_t w = mi_col + c;
            uint8_t* b = d.lf_records[u * d.mi_stride + w].bytes;
            b[0] = level;
            b[1] = luma_code(w, c);
            b[2] = inner;
            b[3] = luma_code(u, r);
            b[4] = inner;
            if ((u & 1) || (w & 1)) continue;
            b[5] = chroma_code(w, bw2, d.mi_cols - 1);
            b[6] = uvtx == Tx_4x4 && has_inner && w + 1 < d.mi_cols;
            b[7] = chroma_code(u, bh2, d.mi_rows - 1);
            b[8] = uvtx == Tx_4x4 && has_inner && u + 1 < d.mi_rows &&
                   !((d.mi_cols & 1) && w == d.mi_cols - 1);
        }
    }
}

void loop_filter_row_fast(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits) {
    Picture_Buffer& buf = d.buffers[d.current];
    const Lf_Record* rec = d.lf_records;
    const int64_t stride_mi = d.mi_stride;
    const Half none{Code_None, 0};
    auto at = [&](int64_t r, int64_t c) -> const Lf_Record& { return rec[r * stride_mi + c]; };
    for (int64_t c = 0; c < d.mi_cols; c += 8) {
        // Luma: vertical edges 4 samples apart, then horizontal ones.
        Plane& y = buf.planes[0];
        uint8_t* yo = y.data + y.origin;
        for (int k = 0; k < 16; ++k) {
            int64_t x = 8 * c + 4 * k;
            if (x >= 8 * d.mi_cols) break;
            int byte = k & 1 ? 2 : 1;
            for (int64_t r = mi_row; r < mi_row + 8 && r < d.mi_rows; r += 2) {
                Half a = half_of(at(r, x >> 3), byte);
                Half b = r + 1 < d.mi_rows ? half_of(at(r + 1, x >> 3), byte) : none;
                if (a.code == Code_None && b.code == Code_None) continue;
                filter_group(yo + 8 * r * y.stride + x, y.stride, 1, a, b, 8, 8, limits);
            }
        }
        for (int k = 0; k < 16; ++k) {
            int64_t yy = 8 * mi_row + 4 * k;
            if (yy >= 8 * d.mi_rows) break;
            int byte = k & 1 ? 4 : 3;
            for (int64_t g = 0; g < 4 && c + 2 * g < d.mi_cols; ++g) {
                int64_t col = c + 2 * g;
                Half a = half_of(at(yy >> 3, col), byte);
                Half b = col + 1 < d.mi_cols ? half_of(at(yy >> 3, col + 1), byte) : none;
                if (a.code == Code_None && b.code == Code_None) continue;
                filter_group(yo + yy * y.stride + 8 * col, 1, y.stride, a, b, 8, 8, limits);
            }
        }
        // Chroma: each 8×8 chroma block's decisions sit in its top-left luma position's record.
        const int64_t chroma_rows = 4 * d.mi_rows, chroma_cols = 4 * d.mi_cols;
        for (int p = 1; p < 3; ++p) {
            Plane& pl = buf.planes[p];
            uint8_t* o = pl.data + pl.origin;
            for (int k = 0; k < 8; ++k) {
                int64_t col = c + (k & 6);
                if (col >= d.mi_cols) break;
                int64_t x = 4 * c + 4 * k;
                int byte = k & 1 ? 6 : 5;
                for (int64_t r = mi_row; r < mi_row + 8 && r < d.mi_rows; r += 4) {
                    Half a = half_of(at(r, col), byte);
                    Half b = r + 2 < d.mi_rows ? half_of(at(r + 2, col), byte) : none;
                    int64_t y0 = 4 * r;
                    int la = int(chroma_rows - y0 < 8 ? chroma_rows - y0 : 8);
                    int lb = int(chroma_rows - y0 - 8 < 8 ? chroma_rows - y0 - 8 : 8);
                    if (lb <= 0) b = none;
                    if (a.code == Code_None && b.code == Code_None) continue;
                    filter_group(o + y0 * pl.stride + x, pl.stride, 1, a, b, la, lb, limits);
                }
            }
            for (int k = 0; k < 8; ++k) {
                int64_t row = mi_row + (k & 6);
                if (row >= d.mi_rows) break;
                int64_t yy = 4 * mi_row + 4 * k;
                int byte = k & 1 ? 8 : 7;
                for (int64_t g = c; g < c + 8 && g < d.mi_cols; g += 4) {
                    Half a = half_of(at(row, g), byte);
                    Half b = g + 2 < d.mi_cols ? half_of(at(row, g + 2), byte) : none;
                    int64_t x0 = 4 * g;
                    int la = int(chroma_cols - x0 < 8 ? chroma_cols - x0 : 8);
                    int lb = int(chroma_cols - x0 - 8 < 8 ? chroma_cols - x0 - 8 : 8);
                    if (lb <= 0) b = none;
                    if (a.code == Code_None && b.code == Code_None) continue;
                    filter_group(o + yy * pl.stride + x0, 1, pl.stride, a, b, la, lb, limits);
                }
            }
        }
    }
}

} // namespace vp9
