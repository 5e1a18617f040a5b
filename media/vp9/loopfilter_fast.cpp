// The 4:2:0 loop filter: block decoding leaves each 8×8 position's edge decisions in a 9-byte
// record (write_lf_records), and the row pass reads only those records and the limit table,
// taking edges in groups of lines along 8×8 blocks, each block with its own level and code; its
// baseline build is here (from loopfilter_fast_body.h), its AVX2 build in
// loopfilter_fast_avx2.cpp. It gives the samples of the generic path. Entry points:
// write_lf_records, loop_filter_row_fast. Covered by test/loopfilter_test.cpp.
#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {

namespace {

enum Lf_Code : uint8_t { Code_None = 0, Code_4 = 1, Code_8 = 2, Code_16 = 3 };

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
        int cap = max_txsize_lookup[ss_size_lookup[size][1][1]];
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

void loop_filter_row_fast_baseline(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits);
void loop_filter_row_fast_avx2(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits);

void loop_filter_row_fast(Vp9_Decoder& d, int64_t mi_row, const Lf_Limits& limits) {
    if (use_avx2) loop_filter_row_fast_avx2(d, mi_row, limits);
    else loop_filter_row_fast_baseline(d, mi_row, limits);
}

} // namespace vp9

#define LF_ROW_NAME loop_filter_row_fast_baseline
#include "media/vp9/loopfilter_fast_body.h"
