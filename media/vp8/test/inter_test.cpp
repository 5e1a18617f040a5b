// Inter prediction against a direct reading of its definition (each pixel taken with its
// coordinates clamped into the coded area, the passes as the filters define them), the vector
// forms against the portable ones, and how macroblock vectors become block vectors.
#include <gtest/gtest.h>

#include <vector>

#include "media/vp8/internal.h"
#include "media/vp8/test/support.h"

namespace {

// Draws fixed-seed noise into planes, runs the decoder's inter prediction over them and compares
// each block byte for byte with one worked out pixel by pixel. The single-block tests send
// predict_inter_block and its portable form through one wrapper, so that either can disagree with
// the definition on its own. The macroblock tests build a reference and a current picture, hand
// over vectors through Mb_Info and derive the expected block positions and fractions separately.
// Seeds must not be zero, since this generator would then return zero for ever.
uint64_t xorshift(uint64_t& seed) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    return seed;
}

// A plane laid out as the decoder's, with its coded area filled from seed.
struct Owned_Plane {
    // Declared before p because p is laid over this storage in the initializer list, and members
    // are initialized in declaration order.
    std::vector<uint8_t> bytes;
    vp8::Plane p;
    // Pixels fall in 128 - spread / 2 up to spread - 1 above that: 256 gives 0..255, 24 gives
    // 116..139, and 1 gives a flat 128. The seed is taken by value, so the caller's generator does
    // not advance.
    Owned_Plane(int64_t w, int64_t h, int64_t border, uint64_t seed, int spread = 256)
        : p(vp8_test::plane_over(bytes, w, h, border)) {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x)
                *p.at(x, y) = uint8_t(128 - spread / 2 + int(xorshift(seed) % uint64_t(spread)));
    }
};

// Indexed by the fraction in eighths of a pixel, then by tap, for the pixels at offsets -2 to 3.
// Each row sums to 128, which the shift by 7 divides out, so flat areas keep their value. Rows 5
// to 7 are rows 3 to 1 reversed.
constexpr int six[8][6] = {
    {0, 0, 128, 0, 0, 0},     {0, -6, 123, 12, -1, 0},  {2, -11, 108, 36, -8, 1},
    {0, -9, 93, 50, -6, 0},   {3, -16, 77, 77, -16, 3}, {0, -6, 50, 93, -9, 0},
    {1, -8, 36, 108, -11, 2}, {0, -1, 12, 123, -6, 0},
};

int clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The block by the definition, reading the reference through clamped coordinates.
std::vector<uint8_t> reference_block(const vp8::Plane& ref, int64_t x, int64_t y, int fx, int fy,
                                     int size, bool bilinear) {
    // Clamping here means the border around the coded area is never read: column -1000 gives
    // column 0, and row 900 of a 32-line plane gives row 31.
    auto px = [&](int64_t cx, int64_t cy) {
        cx = cx < 0 ? 0 : cx >= ref.width ? ref.width - 1 : cx;
        cy = cy < 0 ? 0 : cy >= ref.height ? ref.height - 1 : cy;
        return int(*ref.at(cx, cy));
    };
    std::vector<uint8_t> out(size_t(size * size));
    if (fx == 0 && fy == 0) {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c) out[size_t(r * size + c)] = uint8_t(px(x + c, y + r));
        return out;
    }
    if (bilinear) {
        // One row more than the block, because the second pass mixes each row with the one below.
        // Both passes always run: with fraction 0 the weights are 128 and 0, and (128v + 64) >> 7
        // gives v back.
        std::vector<int> mid(size_t((size + 1) * size));
        for (int r = 0; r <= size; ++r)
            for (int c = 0; c < size; ++c)
                mid[size_t(r * size + c)] =
                    (px(x + c, y + r) * (128 - 16 * fx) + px(x + c + 1, y + r) * 16 * fx + 64) >> 7;
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                out[size_t(r * size + c)] =
                    uint8_t((mid[size_t(r * size + c)] * (128 - 16 * fy) +
                             mid[size_t((r + 1) * size + c)] * 16 * fy + 64) >>
                            7);
        return out;
    }
    // The argument get maps an offset of -2 to 3 to a pixel or a first-pass value. The sum is
    // rounded, then clamped, because the negative taps can carry it below 0 or above 255.
    auto tap = [&](auto get, int f) {
        int v = 0;
        for (int k = 0; k < 6; ++k) v += get(k - 2) * six[f][k];
        return clamp255((v + 64) >> 7);
    };
    // One pass is enough here, as the filter for fraction 0 would return each pixel unchanged.
    if (fy == 0 || fx == 0) {
        for (int r = 0; r < size; ++r)
            for (int c = 0; c < size; ++c)
                out[size_t(r * size + c)] =
                    uint8_t(fy == 0 ? tap([&](int k) { return px(x + c + k, y + r); }, fx)
                                    : tap([&](int k) { return px(x + c, y + r + k); }, fy));
        return out;
    }
    // The vertical filter reaches two rows up and three down, hence five extra rows. Row r of mid
    // holds picture row y - 2 + r.
    std::vector<int> mid(size_t((size + 5) * size));
    for (int r = 0; r < size + 5; ++r)
        for (int c = 0; c < size; ++c)
            mid[size_t(r * size + c)] = tap([&](int k) { return px(x + c + k, y - 2 + r); }, fx);
    // The block's row r is row r + 2 of mid, so the taps read rows r to r + 5, the last being size
    // + 4.
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c)
            out[size_t(r * size + c)] =
                uint8_t(tap([&](int k) { return mid[size_t((r + 2 + k) * size + c)]; }, fy));
    return out;
}

// Returns the block packed without gaps, in the layout of reference_block, so the two vectors
// compare directly. The size must stay below 24 for the columns past the block to exist.
std::vector<uint8_t> predicted(void (*predict)(vp8::Decoder&, uint8_t*, int64_t, const vp8::Plane&,
                                               int64_t, int64_t, int, int, int),
                               vp8::Decoder& d, const vp8::Plane& ref, int64_t x, int64_t y, int fx,
                               int fy, int size) {
    std::vector<uint8_t> dst(size_t(size * 24), 0xEE); // rows 24 bytes apart
    predict(d, dst.data(), 24, ref, x, y, fx, fy, size);
    std::vector<uint8_t> out;
    for (int r = 0; r < size; ++r)
        out.insert(out.end(), dst.begin() + r * 24, dst.begin() + r * 24 + size);
    // Nothing past the block is written.
    for (int r = 0; r < size; ++r)
        for (int c = size; c < 24; ++c) EXPECT_EQ(dst[size_t(r * 24 + c)], 0xEE);
    return out;
}

// Blocks of every size, fraction and version at positions inside, at and far past every edge;
// also on pixels whose six-tap sums leave 0..255 (the first pass clamps before the second).
TEST(Vp8Inter, BlocksMatchTheDefinition) {
    uint64_t seed = 0x1234567;
    for (int round = 0; round < 4000; ++round) {
        const int spread = round % 2 ? 256 : 24; // extremes, or smooth areas
        const Owned_Plane plane(48, 32, 32, seed + uint64_t(round), spread);
        vp8::Decoder d;
        // Version 0 selects the six-tap filters and 1 to 3 the bilinear ones, which every third
        // round gets.
        d.version = round % 3 == 0 ? int64_t(1 + xorshift(seed) % 3) : 0;
        const int size = 4 << (xorshift(seed) % 3);
        // Usually -60 to 59 on a plane 48 wide with a border of 32, so blocks also start beyond
        // the border; every seventh round goes 1000 further left.
        const int64_t x = int64_t(xorshift(seed) % 120) - 60 + (round % 7 == 0 ? -1000 : 0);
        const int64_t y = int64_t(xorshift(seed) % 100) - 50 + (round % 11 == 0 ? 900 : 0);
        // Every fifth round forces a zero vertical fraction, so that the horizontal-only and plain
        // copy cases come up often.
        const int fx = int(xorshift(seed) % 8), fy = round % 5 == 0 ? 0 : int(xorshift(seed) % 8);
        SCOPED_TRACE(testing::Message()
                     << "round " << round << " size " << size << " at " << x << "," << y
                     << " fractions " << fx << "," << fy << " version " << d.version);
        const std::vector<uint8_t> want =
            reference_block(plane.p, x, y, fx, fy, size, d.version != 0);
        ASSERT_EQ(predicted(vp8::predict_inter_block, d, plane.p, x, y, fx, fy, size), want);
        ASSERT_EQ(predicted(vp8::portable::predict_inter_block, d, plane.p, x, y, fx, fy, size),
                  want);
    }
}

TEST(Vp8Inter, FirstPassClampsBeforeTheSecond) {
    // Columns 10 and 11 at 255 on even lines, 0 elsewhere: the horizontal pass makes 307 at
    // column 10 of an even line, kept as 255; the vertical pass then gives (102 × 255 + 64) >> 7
    // = 203 there (from 307 it would give 245).
    Owned_Plane plane(32, 32, 32, 1, 1);
    for (int64_t y = 0; y < 32; ++y)
        for (int64_t x = 0; x < 32; ++x)
            *plane.p.at(x, y) = (x == 10 || x == 11) && y % 2 == 0 ? 255 : 0;
    vp8::Decoder d;
    for (auto predict : {vp8::predict_inter_block, vp8::portable::predict_inter_block}) {
        const std::vector<uint8_t> got = predicted(predict, d, plane.p, 8, 8, 4, 2, 8);
        EXPECT_EQ(got, reference_block(plane.p, 8, 8, 4, 2, 8, false));
        EXPECT_EQ(got[2], 203);
    }
}

// A decoder with two 2 × 2-macroblock pictures, the reference noisy, for whole macroblocks.
struct Two_Pictures {
    // Each plane has its own seed, so a block that was left unwritten, or taken from the wrong
    // plane, does not match by chance.
    Owned_Plane ry{32, 32, 32, 3}, ru{16, 16, 16, 4}, rv{16, 16, 16, 5};
    Owned_Plane cy{32, 32, 32, 6}, cu{16, 16, 16, 7}, cv{16, 16, 16, 8};
    vp8::Picture ref, cur;
    vp8::Decoder d;
    Two_Pictures() {
        ref.y = ry.p, ref.u = ru.p, ref.v = rv.p;
        cur.y = cy.p, cur.u = cu.p, cur.v = cv.p;
    }
    std::vector<uint8_t> block(const vp8::Plane& p, int64_t x, int64_t y, int size) {
        std::vector<uint8_t> out;
        for (int r = 0; r < size; ++r) out.insert(out.end(), p.at(x, y + r), p.at(x, y + r) + size);
        return out;
    }
};

// The macroblock at row 1, column 1 starts at luma 16,16 and chroma 8,8. A vector is row first, in
// quarter luma pixels: luma moves by v >> 2 with fraction (v & 3) * 2, chroma by v >> 3 with
// fraction v & 7. So -6 gives luma -2 and 4, chroma -1 and 2.
TEST(Vp8Inter, MacroblockVectors) {
    struct Case {
        const char* name;
        int version;
        vp8::Mv mv;
        // Luma block: position and fractions; chroma the same.
        int64_t lx, ly;
        int lfx, lfy;
        int64_t cx, cy;
        int cfx, cfy;
    };
    const Case cases[] = {
        {"zero vector: a copy", 0, {0, 0}, 16, 16, 0, 0, 8, 8, 0, 0},
        {"(-1, 0): a pixel up, fraction 6", 0, {-1, 0}, 16, 15, 0, 6, 8, 7, 0, 7},
        {"1000 pixels left", 0, {0, -4000}, -984, 16, 0, 0, -492, 8, 0, 0},
        {"version 3: chroma whole pixels only", 3, {0, 5}, 17, 16, 2, 0, 8, 8, 0, 0},
        {"version 1 keeps chroma fractions", 1, {3, 5}, 17, 16, 2, 6, 8, 8, 5, 3},
        {"negative fractions round down", 0, {-6, -7}, 14, 14, 2, 4, 7, 7, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that no prediction from an earlier case is left in the
        // current picture.
        Two_Pictures t;
        t.d.version = c.version;
        vp8::Mb_Info m;
        m.y_mode = vp8::New_Mv;
        m.ref_frame = 1;
        m.mv = c.mv;
        vp8::predict_inter_mb(t.d, m, 1, 1, t.ref, t.cur);
        const bool bilinear = c.version != 0;
        EXPECT_EQ(t.block(t.cur.y, 16, 16, 16),
                  reference_block(t.ref.y, c.lx, c.ly, c.lfx, c.lfy, 16, bilinear));
        EXPECT_EQ(t.block(t.cur.u, 8, 8, 8),
                  reference_block(t.ref.u, c.cx, c.cy, c.cfx, c.cfy, 8, bilinear));
        EXPECT_EQ(t.block(t.cur.v, 8, 8, 8),
                  reference_block(t.ref.v, c.cx, c.cy, c.cfx, c.cfy, 8, bilinear));
    }
}

// The macroblock sits at 0,0, so vectors of up to five pixels also reach past the top and left
// edges.
TEST(Vp8Inter, SplitVectorsAndTheirChromaAverages) {
    Two_Pictures t;
    vp8::Mb_Info m;
    m.y_mode = vp8::Split_Mv;
    m.ref_frame = 1;
    uint64_t seed = 9;
    for (vp8::Mv& v : m.sub_mvs)
        v = {int16_t(int(xorshift(seed) % 41) - 20), int16_t(int(xorshift(seed) % 41) - 20)};
    // The top-left chroma block's four vectors: columns 1, 1, 1, 2 average to (2·5 + 4) / 8 = 1;
    // rows -1, -1, -1, -2 to (−10 − 4) / 8 = −1.
    m.sub_mvs[0] = m.sub_mvs[1] = m.sub_mvs[4] = {-1, 1};
    // Set after the random fill, which would otherwise overwrite these chosen vectors.
    m.sub_mvs[5] = {-2, 2};
    vp8::predict_inter_mb(t.d, m, 0, 0, t.ref, t.cur);
    for (int j = 0; j < 16; ++j) {
        const vp8::Mv v = m.sub_mvs[j];
        const int64_t x = 4 * (j & 3), y = 4 * (j >> 2);
        EXPECT_EQ(t.block(t.cur.y, x, y, 4),
                  reference_block(t.ref.y, x + (v.col >> 2), y + (v.row >> 2), (v.col & 3) * 2,
                                  (v.row & 3) * 2, 4, false))
            << "block " << j;
    }
    // A quarter of the sum, rounded to nearest with halves away from zero: 6 gives 16 / 8 = 2 and
    // -6 gives -2. Division truncates toward zero, so negative sums need -4; with +4, a sum of -5
    // would give 0 instead of -1.
    auto average = [](int s) { return s >= 0 ? (2 * s + 4) / 8 : (2 * s - 4) / 8; };
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k) {
            // The first of the four luma blocks that cover the same area as this chroma block: 0,
            // 2, 8 or 10. The others lie one to the right, one row down (+4) and diagonally (+5).
            const int b = 8 * i + 2 * k;
            const vp8::Mv* v = m.sub_mvs;
            const int r = average(v[b].row + v[b + 1].row + v[b + 4].row + v[b + 5].row);
            const int c = average(v[b].col + v[b + 1].col + v[b + 4].col + v[b + 5].col);
            // Checks the test's own averaging against the values worked out by hand above.
            if (b == 0) {
                EXPECT_EQ(c, 1);
                EXPECT_EQ(r, -1);
            }
            // U and V share one averaged vector. It counts eighths of a chroma pixel, so -1 means
            // one pixel back with fraction 7.
            for (const auto& [cur, ref] :
                 {std::pair{t.cur.u, t.ref.u}, std::pair{t.cur.v, t.ref.v}})
                EXPECT_EQ(t.block(cur, 4 * k, 4 * i, 4),
                          reference_block(ref, 4 * k + (c >> 3), 4 * i + (r >> 3), c & 7, r & 7, 4,
                                          false))
                    << "chroma block " << i << "," << k;
        }
}

} // namespace
