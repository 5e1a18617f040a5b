// Block reconstruction and coefficient tokens: per plane, the inter prediction of the plane block
// (inter blocks), then the walk over its transform blocks in raster order: intra prediction,
// the tokens read from the tile's boolean decoder (contexts, bands, the Pareto tail, extra bits,
// sign, dequantisation, counts), the inverse transform and the non-zero contexts; the body is
// residual_body.h, built here for the baseline processor and in residual_avx2.cpp with AVX2.
// Also the scan tables the walk and the transform share, built at start-up. Entry point:
// reconstruct_block. Covered by test/stream_test.cpp (streams of the reference encoders,
// picture by picture).
#include "media/vp9/internal.h"
#include "media/vp9/tables.h"

#define RESIDUAL_NAME reconstruct_block_baseline
#define RESIDUAL_LZCNT false
#include "media/vp9/residual_body.h"

namespace vp9 {

Scan_Orders::Scan_Orders() : scan(), neighbours(), transposed(), max_row() {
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

const Scan_Orders scan_orders;

void reconstruct_block(Tile_Context& t, Block& b) {
    if (use_avx2) reconstruct_block_avx2(t, b);
    else reconstruct_block_baseline(t, b);
}

} // namespace vp9
