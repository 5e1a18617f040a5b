// GIF first frames against PIL's decoding, and hand-made files for canvas placement,
// transparency, code sizes and interlaced row order.
#include <gtest/gtest.h>

#include "image/test/support.h"

namespace {

using namespace image_test;

TEST(Gif, MatchesReferenceFirstFrames) {
    std::vector<Fixture> fx = fixtures("gif-");
    ASSERT_GE(fx.size(), 5u);
    for (const Fixture& f : fx) {
        SCOPED_TRACE(f.name);
        Pixels want = read_expected(f.expected);
        want.rgba = premultiply(want.rgba);
        EXPECT_EQ(max_difference(decode(read_file(f.file)), want), 0);
    }
}

// A GIF with a 4-colour global table (black, red, green, blue), an optional graphic control
// extension and one frame whose indices are LZW-coded here with clears before every code, so
// that the code width stays min + 1.
Bytes make_gif(int sw, int sh, int left, int top, int fw, int fh, const std::vector<int>& idx,
               int transparent, bool interlaced, int min_size = 2) {
    Bytes g = {'G',         'I',
               'F',         '8',
               '9',         'a',
               uint8_t(sw), uint8_t(sw >> 8),
               uint8_t(sh), uint8_t(sh >> 8),
               0x81,        0,
               0,           0,
               0,           0,
               255,         0,
               0,           0,
               255,         0,
               0,           0,
               255};
    if (transparent >= 0) g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(transparent), 0});
    g.insert(g.end(), {0x2C, uint8_t(left), 0, uint8_t(top), 0, uint8_t(fw), 0, uint8_t(fh), 0,
                       uint8_t(interlaced ? 0x40 : 0)});
    g.push_back(uint8_t(min_size));
    const int clear = 1 << min_size, width = min_size + 1;
    uint32_t acc = 0;
    int bits = 0;
    Bytes codes;
    auto put = [&](int code) {
        acc |= uint32_t(code) << bits;
        bits += width;
        while (bits >= 8) {
            codes.push_back(uint8_t(acc));
            acc >>= 8;
            bits -= 8;
        }
    };
    for (int v : idx) {
        put(clear);
        put(v);
    }
    put(clear + 1);
    if (bits) codes.push_back(uint8_t(acc));
    for (size_t i = 0; i < codes.size(); i += 255) {
        size_t n = std::min<size_t>(255, codes.size() - i);
        g.push_back(uint8_t(n));
        g.insert(g.end(), codes.begin() + long(i), codes.begin() + long(i + n));
    }
    g.push_back(0);
    g.push_back(0x3B);
    return g;
}

const uint8_t colours[4][4] = {
    {0, 0, 0, 255}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};

TEST(Gif, CanvasTransparencyAndRows) {
    // 2 × 2 frame at (1, 1) on a 4 × 3 screen; index 0 transparent.
    Pixels p = decode(make_gif(4, 3, 1, 1, 2, 2, {0, 1, 2, 3}, 0, false));
    ASSERT_EQ(p.width, 4);
    ASSERT_EQ(p.height, 3);
    auto px = [&](int x, int y) {
        return Bytes(p.rgba.begin() + 4 * (y * 4 + x), p.rgba.begin() + 4 * (y * 4 + x) + 4);
    };
    EXPECT_EQ(px(0, 0), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(px(1, 1), (Bytes{0, 0, 0, 0})); // index 0 is transparent though it has a colour
    EXPECT_EQ(px(2, 1), Bytes(colours[1], colours[1] + 4));
    EXPECT_EQ(px(1, 2), Bytes(colours[2], colours[2] + 4));
    EXPECT_EQ(px(2, 2), Bytes(colours[3], colours[3] + 4));
    EXPECT_EQ(px(3, 2), (Bytes{0, 0, 0, 0}));
    // A 0 × 0 screen takes the frame's size.
    EXPECT_EQ(decode(make_gif(0, 0, 0, 0, 3, 2, {1, 1, 1, 2, 2, 2}, -1, false)).width, 3);
    // Interlaced: 5 stored rows go to rows 0, 4, 2, 1, 3.
    Pixels il = decode(make_gif(1, 5, 0, 0, 1, 5, {0, 1, 2, 3, 1}, -1, true));
    ASSERT_EQ(il.height, 5);
    const int want_rows[5] = {0, 3, 2, 1, 1}; // colour index seen at rows 0..4
    for (int y = 0; y < 5; ++y) EXPECT_EQ(il.rgba[4 * y], colours[want_rows[y]][0]) << y;
    // Minimum code sizes 1 and 12 fail; a file of extensions and the trailer only fails.
    EXPECT_TRUE(decode(make_gif(2, 1, 0, 0, 2, 1, {1, 1}, -1, false, 1)).rgba.empty());
    EXPECT_TRUE(decode(make_gif(2, 1, 0, 0, 2, 1, {1, 1}, -1, false, 12)).rgba.empty());
    Bytes only_ext = {'G', 'I', 'F',  '8',  '9', 'a', 1, 0, 1, 0, 0,
                      0,   0,   0x21, 0xF9, 4,   1,   0, 0, 0, 0, 0x3B};
    EXPECT_TRUE(decode(only_ext).rgba.empty());
}

} // namespace
