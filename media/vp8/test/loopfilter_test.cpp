// The loop filter: the vector forms against the portable ones, the per-frame table of levels
// (segments, deltas, clamping), the parameters of a level, and which edges a row's macroblocks
// get filtered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/support.h"

namespace {

uint64_t xorshift(uint64_t& seed) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
}

using vp8_test::plane_over;

// The vector forms of the loop filter against the portable ones over whole macroblocks: pictures
// of smooth areas with noise of several strengths and steps at the block edges (so that every
// edge, interior and variance test goes both ways), for the simple and normal filters, every
// level and sharpness, with and without inner edges.
TEST(Vp8LoopFilter, VectorFormMatchesPortable) {
    uint64_t seed = 0x243F6A8885A308D3ull;
    constexpr int mbs = 3; // 3 × 3 macroblocks
    auto make = [](int64_t w, int64_t h, std::vector<uint8_t>& store) {
        return plane_over(store, w, h, 32);
    };
    for (int round = 0; round < 600; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> sa[3], sb[3];
        vp8::Plane a[3] = {make(16 * mbs, 16 * mbs, sa[0]), make(8 * mbs, 8 * mbs, sa[1]),
                           make(8 * mbs, 8 * mbs, sa[2])};
        vp8::Plane b[3] = {make(16 * mbs, 16 * mbs, sb[0]), make(8 * mbs, 8 * mbs, sb[1]),
                           make(8 * mbs, 8 * mbs, sb[2])};
        const int noise_of[] = {0, 1, 2, 4, 9, 30, 255};
        for (int k = 0; k < 3; ++k) {
            const int block = k == 0 ? 4 : 2; // steps every few pixels, some across block edges
            const int64_t side = (k == 0 ? 16 : 8) * mbs;
            const int noise = noise_of[xorshift(seed) % 7];
            std::vector<int> steps(size_t((side / block) * (side / block)));
            for (int& s : steps) s = int(xorshift(seed) % 9) - 4;
            for (int64_t y = 0; y < side; ++y)
                for (int64_t x = 0; x < side; ++x) {
                    int v = 128 + 6 * steps[size_t((y / block) * (side / block) + x / block)] +
                            int(xorshift(seed) % uint64_t(2 * noise + 1)) - noise;
                    v = v < 0 ? 0 : v > 255 ? 255 : v;
                    *a[k].at(x, y) = uint8_t(v);
                }
            std::copy(sa[k].begin(), sa[k].end(), sb[k].begin());
        }
        const int level = 1 + int(xorshift(seed) % 63), sharpness = int(xorshift(seed) % 8);
        vp8::Filter_Params f;
        f.interior = level;
        if (sharpness > 0) {
            f.interior >>= sharpness > 4 ? 2 : 1;
            f.interior = std::min(f.interior, 9 - sharpness);
        }
        f.interior = std::max(f.interior, 1);
        f.limit_mb = (level + 2) * 2 + f.interior;
        f.limit_sub = level * 2 + f.interior;
        f.hev = level >= 40 ? 2 : level >= 15 ? 1 : 0;
        const bool simple = round % 3 == 0;
        for (int64_t my = 0; my < mbs; ++my)
            for (int64_t mx = 0; mx < mbs; ++mx) {
                const bool inner = xorshift(seed) % 4 != 0;
                vp8::filter_macroblock(a[0], a[1], a[2], mx, my, simple, f, inner);
                vp8::portable::filter_macroblock(b[0], b[1], b[2], mx, my, simple, f, inner);
            }
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(sa[k] == sb[k]) << "plane " << k;
    }
}

TEST(Vp8LoopFilter, LevelsBySegmentReferenceAndMode) {
    // Sets of reference deltas (intra, last, golden, altref) and mode deltas (B_PRED, ZEROMV,
    // other vectors, SPLITMV); set 0: deltas off.
    const int64_t deltas[4][2][4] = {{},
                                     {{5, 1, 2, 3}, {7, 8, 9, 10}},
                                     {{5, 0, 0, 0}, {-10, 0, 0, 0}},
                                     {{0, -20, 0, 0}, {0, 0, 0, 0}}};
    struct Case {
        const char* name;
        int64_t level;
        bool segmentation, absolute;
        int64_t segment_level; // of segment 0
        int deltas;
        int ref_frame, mode_class, want;
    };
    const Case cases[] = {
        {"plain", 30, false, false, 0, 0, 0, 1, 30},
        {"segment delta clamped high", 60, true, false, 10, 0, 0, 1, 63},
        {"segment delta clamped low", 60, true, false, -70, 0, 0, 1, 0},
        {"segment absolute", 60, true, true, 20, 0, 1, 2, 20},
        {"intra 16x16: reference delta only", 30, false, false, 0, 1, 0, 1, 35},
        {"B_PRED: reference and mode deltas", 30, false, false, 0, 1, 0, 0, 42},
        {"golden ZEROMV", 30, false, false, 0, 1, 2, 1, 40},
        {"altref NEWMV", 30, false, false, 0, 1, 3, 2, 42},
        {"last SPLITMV", 30, false, false, 0, 1, 1, 3, 41},
        {"only the final sum clamped", 62, false, false, 0, 2, 0, 0, 57},
        {"sum below zero", 10, false, false, 0, 3, 1, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vp8::Decoder d;
        d.filter_level = c.level;
        d.segmentation_enabled = c.segmentation;
        d.segment_absolute = c.absolute;
        d.segment_filter_level[0] = c.segment_level;
        d.filter_deltas_enabled = c.deltas != 0;
        for (int i = 0; i < 4; ++i) {
            d.ref_filter_deltas[i] = deltas[c.deltas][0][i];
            d.mode_filter_deltas[i] = deltas[c.deltas][1][i];
        }
        vp8::filter_levels_compute(d);
        EXPECT_EQ(d.filter_levels[0][c.ref_frame][c.mode_class], c.want);
    }
}

TEST(Vp8LoopFilter, ParametersOfALevel) {
    struct Case {
        int level;
        int64_t sharpness;
        bool key_frame;
        int interior, hev;
    };
    const Case cases[] = {
        {40, 5, true, 4, 2}, // 40 >> 2 = 10, capped at 9 - 5
        {40, 0, true, 40, 2},  {39, 0, true, 39, 1},  {15, 0, true, 15, 1},  {14, 0, true, 14, 0},
        {40, 0, false, 40, 3}, {20, 0, false, 20, 2}, {19, 0, false, 19, 1}, {15, 0, false, 15, 1},
        {14, 0, false, 14, 0}, {3, 3, true, 1, 0}, // 3 >> 1 = 1
        {1, 7, true, 1, 0},                        // raised to at least 1
        {63, 7, false, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " sharpness " << c.sharpness
                                        << (c.key_frame ? " key" : " inter"));
        vp8::Decoder d;
        d.sharpness = c.sharpness;
        d.key_frame = c.key_frame;
        const vp8::Filter_Params f = vp8::filter_params(d, c.level);
        EXPECT_EQ(f.interior, c.interior);
        EXPECT_EQ(f.hev, c.hev);
        EXPECT_EQ(f.limit_mb, (c.level + 2) * 2 + c.interior);
        EXPECT_EQ(f.limit_sub, c.level * 2 + c.interior);
    }
}

// A row of two macroblocks filtered by filter_row against filter_macroblock called with the
// edges the rules name: inner edges only for B_PRED, SPLITMV or a macroblock with residual; the
// simple filter never touches chroma; the first column and row get no left or top edge.
TEST(Vp8LoopFilter, RowFiltersTheEdgesTheModesCallFor) {
    struct Case {
        const char* name;
        uint8_t y_mode, ref_frame, skip, filter_type;
        int64_t row;
        bool inner;
    };
    const Case cases[] = {
        {"inter, no residual: macroblock edges only", vp8::Nearest_Mv, 1, 1, 0, 1, false},
        {"inter with residual", vp8::New_Mv, 1, 0, 0, 1, true},
        {"SPLITMV without residual", vp8::Split_Mv, 2, 1, 0, 1, true},
        {"B_PRED without residual", vp8::B_Pred, 0, 1, 0, 1, true},
        {"intra 16x16 without residual", vp8::TM_Pred, 0, 1, 0, 1, false},
        {"simple filter", vp8::New_Mv, 1, 0, 1, 1, true},
        {"first row", vp8::Zero_Mv, 3, 0, 0, 0, true},
    };
    uint64_t seed = 77;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vp8::Decoder d;
        d.mb_cols = 2;
        d.mb_rows = 2;
        d.filter_level = 36;
        d.filter_type = c.filter_type;
        d.key_frame = false;
        vp8::Mb_Info mbs[4];
        for (vp8::Mb_Info& m : mbs) {
            m.y_mode = c.y_mode;
            m.ref_frame = c.ref_frame;
            m.skip = c.skip;
        }
        d.mb_info = mbs;
        vp8::filter_levels_compute(d);
        std::vector<uint8_t> s[3], t[3];
        vp8::Picture a, b;
        a.y = plane_over(s[0], 32, 32, 32);
        a.u = plane_over(s[1], 16, 16, 16);
        a.v = plane_over(s[2], 16, 16, 16);
        for (std::vector<uint8_t>& v : s)
            for (uint8_t& p : v) p = uint8_t(120 + xorshift(seed) % 16);
        for (int k = 0; k < 3; ++k) t[k] = s[k];
        const std::vector<uint8_t> u_before = s[1], v_before = s[2];
        b = a;
        b.y.bytes = t[0].data();
        b.u.bytes = t[1].data();
        b.v.bytes = t[2].data();
        vp8::filter_row(d, a, c.row);
        const vp8::Filter_Params f = vp8::filter_params(d, 36);
        for (int64_t col = 0; col < 2; ++col)
            vp8::portable::filter_macroblock(b.y, b.u, b.v, col, c.row, c.filter_type == 1, f,
                                             c.inner);
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(s[k] == t[k]) << "plane " << k;
        if (c.filter_type == 1) { EXPECT_TRUE(s[1] == u_before && s[2] == v_before); }
    }
    // A picture of one macroblock without inner edges has no edge to filter.
    vp8::Decoder d;
    d.mb_cols = d.mb_rows = 1;
    d.filter_level = 63;
    vp8::Mb_Info m;
    m.y_mode = vp8::Zero_Mv;
    m.ref_frame = 1;
    m.skip = 1;
    d.mb_info = &m;
    vp8::filter_levels_compute(d);
    std::vector<uint8_t> s[3];
    vp8::Picture p;
    p.y = plane_over(s[0], 16, 16, 32);
    p.u = plane_over(s[1], 8, 8, 16);
    p.v = plane_over(s[2], 8, 8, 16);
    for (std::vector<uint8_t>& v : s)
        for (uint8_t& x : v) x = uint8_t(xorshift(seed) % 8 * 30);
    const std::vector<uint8_t> before[3] = {s[0], s[1], s[2]};
    vp8::filter_row(d, p, 0);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(s[k] == before[k]) << "plane " << k;
}

} // namespace
