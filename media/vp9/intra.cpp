// Intra prediction of one transform block, in place in the frame: the edge pixels gathered from
// the reconstructed neighbours (availability, the above-right rule, the frame's limits and the
// fill values 127 and 129), then the ten modes. Entry point: predict_intra. Covered by
// test/intra_test.cpp.
#include <cstring>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {

namespace {

// Both averages round to nearest with halves going up: avg2(1, 2) is 2, and avg3, which counts its
// middle sample twice, gives 9 >> 2 = 2 for (1, 2, 2). The sums are formed in int, where they
// reach at most 1022, and narrowed only after the shift.
inline uint8_t avg2(int a, int b) { return uint8_t((a + b + 1) >> 1); }
inline uint8_t avg3(int a, int b, int c) { return uint8_t((a + 2 * b + c + 2) >> 2); }

} // namespace

// The edges are copied into local buffers before the first pixel is written, so a mode can
// overwrite dst in any order without disturbing its inputs.
void predict_intra(const Intra_Block& b) {
    // The transform sizes are 4, 8, 16 and 32 (tx_size 0 to 3, all the decoder gives): the
    // buffers below hold two rows of the largest. Said here, the compiler knows it too.
    if (b.tx_size < 0 || b.tx_size > 3) return;
    const int n = 4 << b.tx_size, log2n = 2 + b.tx_size;
    uint8_t* dst = b.dst;
    const int64_t stride = b.stride;
    uint8_t above_buf[81];
    uint8_t* above = above_buf + 1; // above[-1] is the above-left pixel
    uint8_t left[64];

    const int64_t avail = b.max_x - b.x;
    if (b.have_above) {
        const uint8_t* row = dst - stride;
        // Samples at or past max_x are replaced by the last one inside. With x 56, max_x 64 and n
        // 16, inside is 8 and above[8..15] repeat above[7]. This needs x < max_x; otherwise the
        // fill would read above[-1], which is not set yet.
        int inside = int(avail < n ? avail : n);
        for (int i = 0; i < inside; ++i) above[i] = row[i];
        for (int i = inside; i < n; ++i) above[i] = above[inside - 1];
        if (b.above_right) {
            int right = int(avail < 8 ? avail : 8);
            for (int i = 4; i < 8; ++i) above[i] = i < right ? row[i] : row[right - 1];
        } else {
            // Among the modes only D45 and D63 read past above[n - 1].
            for (int i = n; i < 2 * n; ++i) above[i] = above[n - 1];
        }
        above[-1] = b.have_left ? row[-1] : 129;
    } else {
        // The corner above[-1] becomes 127 too, even when the left neighbour exists; 129 stands
        // there only if the row above exists without the left column.
        std::memset(above - 1, 127, size_t(2 * n + 1));
    }
    if (b.have_left) {
        int64_t rows = b.max_y - b.y;
        int inside = int(rows < n ? rows : n);
        for (int i = 0; i < inside; ++i) left[i] = dst[i * stride - 1];
        for (int i = inside; i < n; ++i) left[i] = left[inside - 1];
    } else {
        std::memset(left, 129, size_t(n));
    }

    auto px = [&](int r, int c) -> uint8_t& { return dst[r * stride + c]; };
    switch (b.mode) {
    case Dc_Pred: {
        int sum = 0, v = 128;
        if (b.have_above && b.have_left) {
            for (int i = 0; i < n; ++i) sum += above[i] + left[i];
            // The mean of 2n samples, rounded by half the divisor: for n = 4 a sum of 804 gives
            // 808 >> 3 = 101.
            v = (sum + n) >> (log2n + 1);
        } else if (b.have_above || b.have_left) {
            const uint8_t* e = b.have_above ? above : left;
            for (int i = 0; i < n; ++i) sum += e[i];
            // One edge has only n samples, hence the smaller shift. With neither edge v stays 128.
            v = (sum + n / 2) >> log2n;
        }
        for (int r = 0; r < n; ++r) std::memset(&px(r, 0), v, size_t(n));
        break;
    }
    case V_Pred:
        for (int r = 0; r < n; ++r) std::memcpy(&px(r, 0), above, size_t(n));
        break;
    case H_Pred:
        for (int r = 0; r < n; ++r) std::memset(&px(r, 0), left[r], size_t(n));
        break;
    // Only the bottom-right pixel takes the plain last sample, since its filter would need
    // above[2n].
    case D45_Pred:
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                px(r, c) = r + c + 2 < 2 * n
                               ? avg3(above[r + c], above[r + c + 1], above[r + c + 2])
                               : above[2 * n - 1];
        break;
    case D63_Pred:
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                // The direction moves one sample right every two rows, so rows 2 and 3 both start
                // at above[1], the even row with avg2 and the odd one with avg3.
                int i = (r >> 1) + c;
                px(r, c) = r & 1 ? avg3(above[i], above[i + 1], above[i + 2])
                                 : avg2(above[i], above[i + 1]);
            }
        break;
    case D135_Pred: {
        // One line from the bottom-left corner up the left edge and along the top; row r is
        // the window starting r back from the corner.
        uint8_t line[2 * 32];
        for (int i = 0; i < n - 2; ++i)
            line[i] = avg3(left[n - 3 - i], left[n - 2 - i], left[n - 1 - i]);
        line[n - 2] = avg3(above[-1], left[0], left[1]);
        line[n - 1] = avg3(left[0], above[-1], above[0]);
        line[n] = avg3(above[-1], above[0], above[1]);
        for (int i = 0; i < n - 2; ++i)
            line[n + 1 + i] = avg3(above[i], above[i + 1], above[i + 2]);
        // For n = 4 the line has 7 entries with the corner at line[3]: row 0 copies entries 3..6
        // and row 3 copies 0..3.
        for (int r = 0; r < n; ++r) std::memcpy(&px(r, 0), line + n - 1 - r, size_t(n));
        break;
    }
    case D117_Pred: {
        for (int c = 0; c < n; ++c) px(0, c) = avg2(above[c - 1], above[c]);
        px(1, 0) = avg3(left[0], above[-1], above[0]);
        for (int c = 1; c < n; ++c) px(1, c) = avg3(above[c - 2], above[c - 1], above[c]);
        px(2, 0) = avg3(above[-1], left[0], left[1]);
        for (int r = 3; r < n; ++r) px(r, 0) = avg3(left[r - 3], left[r - 2], left[r - 1]);
        // Each pixel repeats the one two rows up and one column left, so rows 0 and 1 and column 0
        // must be complete first, and r must ascend.
        for (int r = 2; r < n; ++r)
            for (int c = 1; c < n; ++c) px(r, c) = px(r - 2, c - 1);
        break;
    }
    case D153_Pred: {
        px(0, 0) = avg2(above[-1], left[0]);
        for (int r = 1; r < n; ++r) px(r, 0) = avg2(left[r - 1], left[r]);
        px(0, 1) = avg3(left[0], above[-1], above[0]);
        px(1, 1) = avg3(above[-1], left[0], left[1]);
        for (int r = 2; r < n; ++r) px(r, 1) = avg3(left[r - 2], left[r - 1], left[r]);
        for (int c = 2; c < n; ++c) px(0, c) = avg3(above[c - 3], above[c - 2], above[c - 1]);
        // The shift here is one row down and two columns right, so row 0 and columns 0 and 1 are
        // the seeds.
        for (int r = 1; r < n; ++r)
            for (int c = 2; c < n; ++c) px(r, c) = px(r - 1, c - 2);
        break;
    }
    case D207_Pred: {
        for (int r = 0; r < n - 1; ++r) px(r, 0) = avg2(left[r], left[r + 1]);
        px(n - 1, 0) = left[n - 1];
        for (int r = 0; r < n - 2; ++r) px(r, 1) = avg3(left[r], left[r + 1], left[r + 2]);
        // left[n] would lie past the edge, so the last sample is counted again in its place.
        px(n - 2, 1) = avg3(left[n - 2], left[n - 1], left[n - 1]);
        px(n - 1, 1) = left[n - 1];
        for (int c = 2; c < n; ++c) px(n - 1, c) = left[n - 1];
        // Rows go bottom up because each copies from the row below it; going down would copy
        // pixels not yet predicted.
        for (int r = n - 2; r >= 0; --r)
            for (int c = 2; c < n; ++c) px(r, c) = px(r + 1, c - 2);
        break;
    }
    case Tm_Pred:
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c) {
                // The sum can leave the byte range: left 200, above 180 and corner 100 give 280,
                // stored as 255.
                int v = left[r] + above[c] - above[-1];
                px(r, c) = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        break;
    default: broken_invariant("intra mode out of range");
    }
}

} // namespace vp9
