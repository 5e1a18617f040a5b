// VP8 loop filter: simple filter, normal macroblock-edge and sub-block-edge filters with the
// edge-limit, interior-limit and high-edge-variance tests. Covered by image/webp/test/webp_test.cpp.
#include <cstdlib>

#include "image/webp/vp8.h"

namespace image::vp8 {
namespace {

inline int c8(int v) { return v < -128 ? -128 : v > 127 ? 127 : v; }   // clamp to a signed byte
inline uint8_t u8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// p points at q0; step crosses the edge.
inline bool simple_ok(const uint8_t* p, int64_t step, int limit) {
    // The step across the edge counts double and the outer pair half. For pixels 100, 104 | 112,
    // 114 the sum is 16 + 7 = 23, so the edge is filtered only when limit is at least 23.
    return std::abs(p[-step] - p[0]) * 2 + (std::abs(p[-2 * step] - p[step]) >> 1) <= limit;
}

inline bool normal_ok(const uint8_t* p, int64_t step, int limit, int interior) {
    // Four pixels are read on each side, so an edge 4 pixels into a block looks back exactly to
    // the previous edge.
    const int p3 = p[-4 * step], p2 = p[-3 * step], p1 = p[-2 * step], p0 = p[-step];
    const int q0 = p[0], q1 = p[step], q2 = p[2 * step], q3 = p[3 * step];
    return std::abs(p0 - q0) * 2 + (std::abs(p1 - q1) >> 1) <= limit && std::abs(p3 - p2) <= interior &&
           std::abs(p2 - p1) <= interior && std::abs(p1 - p0) <= interior && std::abs(q3 - q2) <= interior &&
           std::abs(q2 - q1) <= interior && std::abs(q1 - q0) <= interior;
}

inline bool high_variance(const uint8_t* p, int64_t step, int thresh) {
    return std::abs(p[-2 * step] - p[-step]) > thresh || std::abs(p[step] - p[0]) > thresh;
}

// Adjusts p0 and q0; returns the amount taken from q0.
inline int common_adjust(uint8_t* p, int64_t step, bool outer) {
    // Subtracting 128 gives signed values, so c8 limits the differences as the format requires;
    // adding 128 back precedes u8.
    const int p1 = p[-2 * step] - 128, p0 = p[-step] - 128, q0 = p[0] - 128, q1 = p[step] - 128;
    int a = c8((outer ? c8(p1 - q1) : 0) + 3 * (q0 - p0));
    // b must be taken before a is overwritten. The two roundings differ on purpose: with a = 4, q0
    // drops by 8 >> 3 = 1 while p0 gains 7 >> 3 = 0.
    const int b = c8(a + 3) >> 3;
    a = c8(a + 4) >> 3;
    p[0] = u8(q0 - a + 128);
    p[-step] = u8(p0 + b + 128);
    return a;
}

void simple_edge(uint8_t* p, int64_t step, int64_t along, int n, int limit) {
    for (int i = 0; i < n; ++i, p += along)
        if (simple_ok(p, step, limit)) common_adjust(p, step, true);
}

void sub_edge(uint8_t* p, int64_t step, int64_t along, int n, const Filter_Params& f) {
    for (int i = 0; i < n; ++i, p += along) {
        if (!normal_ok(p, step, f.limit_sub, f.interior)) continue;
        // Variance is measured before common_adjust changes p0 and q0. It also picks the formula:
        // the outer pair p1 - q1 feeds the adjustment only where variance is high, and is itself
        // moved only where it is low.
        const bool hv = high_variance(p, step, f.hev);
        // Half of q0's adjustment, rounded up: 3 gives 2, -3 gives -1.
        const int a = (common_adjust(p, step, hv) + 1) >> 1;
        if (!hv) {
            p[step] = u8(p[step] - a);
            p[-2 * step] = u8(p[-2 * step] + a);
        }
    }
}

void mb_edge(uint8_t* p, int64_t step, int64_t along, int n, const Filter_Params& f) {
    for (int i = 0; i < n; ++i, p += along) {
        if (!normal_ok(p, step, f.limit_mb, f.interior)) continue;
        // A strong step beside the edge is likely picture detail, so only p0 and q0 change here.
        if (high_variance(p, step, f.hev)) {
            common_adjust(p, step, true);
            continue;
        }
        // All six pixels are read before the first write, because every output is built from
        // unfiltered values.
        const int p2 = p[-3 * step] - 128, p1 = p[-2 * step] - 128, p0 = p[-step] - 128;
        const int q0 = p[0] - 128, q1 = p[step] - 128, q2 = p[2 * step] - 128;
        const int w = c8(c8(p1 - q1) + 3 * (q0 - p0));
        // The correction fades with distance from the edge, by about 27/128, 18/128 and 9/128 of
        // w. For w = 64 the three pairs move by 13, 9 and 4.
        int a = c8((27 * w + 63) >> 7);
        p[0] = u8(q0 - a + 128);
        p[-step] = u8(p0 + a + 128);
        a = c8((18 * w + 63) >> 7);
        p[step] = u8(q1 - a + 128);
        p[-2 * step] = u8(p1 + a + 128);
        a = c8((9 * w + 63) >> 7);
        p[2 * step] = u8(q2 - a + 128);
        p[-3 * step] = u8(p2 + a + 128);
    }
}

} // namespace

void filter_macroblock(const Plane& y, const Plane& u, const Plane& v, int64_t mx, int64_t my, bool simple,
                       const Filter_Params& f, bool inner) {
    uint8_t* py = y.at(16 * mx, 16 * my);
    const int64_t ys = y.stride;
    if (simple) {
        // The picture's left and top edges have no neighbouring macroblock, and filtering there
        // would alter the border pixels. Each group of edges works on the output of the one
        // before, so the groups cannot be reordered.
        if (mx > 0) simple_edge(py, 1, ys, 16, f.limit_mb);
        if (inner)
            for (int x = 4; x < 16; x += 4) simple_edge(py + x, 1, ys, 16, f.limit_sub);
        if (my > 0) simple_edge(py, ys, 1, 16, f.limit_mb);
        if (inner)
            for (int r = 4; r < 16; r += 4) simple_edge(py + r * ys, ys, 1, 16, f.limit_sub);
        return;
    }
    uint8_t* pu = u.at(8 * mx, 8 * my);
    uint8_t* pv = v.at(8 * mx, 8 * my);
    // The u stride also steps through v, so both chroma planes must share one stride.
    const int64_t cs = u.stride;
    if (mx > 0) {
        mb_edge(py, 1, ys, 16, f);
        mb_edge(pu, 1, cs, 8, f);
        mb_edge(pv, 1, cs, 8, f);
    }
    if (inner) {
        for (int x = 4; x < 16; x += 4) sub_edge(py + x, 1, ys, 16, f);
        // An 8 × 8 chroma block has a single inner edge, at 4, where luma has three.
        sub_edge(pu + 4, 1, cs, 8, f);
        sub_edge(pv + 4, 1, cs, 8, f);
    }
    if (my > 0) {
        // This reads four rows of the macroblock above and can rewrite the last three, so those
        // rows are not final until this macroblock is filtered.
        mb_edge(py, ys, 1, 16, f);
        mb_edge(pu, cs, 1, 8, f);
        mb_edge(pv, cs, 1, 8, f);
    }
    if (inner) {
        for (int r = 4; r < 16; r += 4) sub_edge(py + r * ys, ys, 1, 16, f);
        sub_edge(pu + 4 * cs, cs, 1, 8, f);
        sub_edge(pv + 4 * cs, cs, 1, 8, f);
    }
}

} // namespace image::vp8
