// BMP variants against PIL's decoding, and hand-made files for row order, masks, RLE and
// palette edge cases.
#include <gtest/gtest.h>

#include "image/test/support.h"

namespace {

using namespace image_test;

TEST(Bmp, MatchesReferenceDecoding) {
    std::vector<Fixture> fx = fixtures("bmp-");
    ASSERT_GE(fx.size(), 6u);
    for (const Fixture& f : fx) {
        SCOPED_TRACE(f.name);
        Pixels want = read_expected(f.expected);
        want.rgba = premultiply(want.rgba);
        EXPECT_LE(max_difference(decode(read_file(f.file)), want), f.tolerance);
    }
}

void le32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A BMP with a 40-byte header (or a 124-byte one when masks are given) and the given pixel data.
Bytes make_bmp(int32_t w, int32_t h, int bits, uint32_t compression, const Bytes& palette,
               const Bytes& pixels, const std::vector<uint32_t>& masks = {}) {
    const uint32_t header = masks.empty() ? 40 : 124;
    Bytes b(14 + header, 0);
    b[0] = 'B', b[1] = 'M';
    le32(b, 10, uint32_t(14 + header + palette.size()));
    le32(b, 14, header);
    le32(b, 18, uint32_t(w));
    le32(b, 22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bits);
    le32(b, 30, compression);
    le32(b, 46, uint32_t(palette.size() / 4));
    for (size_t i = 0; i < masks.size(); ++i) le32(b, 54 + 4 * i, masks[i]);
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

TEST(Bmp, HandMadeVariants) {
    // 24-bit, 3 pixels wide: rows of 12 bytes (9 used). Bottom-up and top-down give the same
    // picture when the rows are swapped in the file.
    Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0};
    Bytes swapped(rows.begin() + 12, rows.end());
    swapped.insert(swapped.end(), rows.begin(), rows.begin() + 12);
    Pixels up = decode(make_bmp(3, 2, 24, 0, {}, rows));
    Pixels down = decode(make_bmp(3, -2, 24, 0, {}, swapped));
    ASSERT_EQ(up.width, 3);
    EXPECT_EQ(up.rgba, down.rgba);
    EXPECT_EQ(Bytes(up.rgba.begin(), up.rgba.begin() + 4), (Bytes{12, 11, 10, 255}));
    // One byte short fails rather than decoding partly.
    EXPECT_TRUE(
        decode(make_bmp(3, 2, 24, 0, {}, Bytes(rows.begin(), rows.end() - 4))).rgba.empty());
    // 32-bit BI_RGB with zero fourth bytes is opaque.
    Pixels rgb32 = decode(make_bmp(1, 1, 32, 0, {}, {10, 20, 30, 0}));
    EXPECT_EQ(rgb32.rgba, (Bytes{30, 20, 10, 255}));
    // 32-bit bit fields with an alpha mask keep alpha (premultiplied on output).
    Pixels argb = decode(
        make_bmp(1, 1, 32, 3, {}, {255, 255, 255, 0x80}, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
    EXPECT_EQ(argb.rgba, (Bytes{128, 128, 128, 128}));
    // 16-bit 5-6-5: green 63 and red 31 become 255.
    Pixels rgb565 = decode(make_bmp(1, 1, 16, 3, {}, {0xE0, 0xFF, 0, 0}, {0xF800, 0x07E0, 0x001F}));
    EXPECT_EQ(rgb565.rgba, (Bytes{255, 255, 0, 255}));
    // A 4-bit picture whose palette has 2 entries shows index 3 as transparent black.
    Bytes pal = {0, 0, 255, 0, 0, 255, 0, 0};
    Pixels four = decode(make_bmp(2, 1, 4, 0, pal, {0x13, 0, 0, 0}));
    EXPECT_EQ(four.rgba, (Bytes{0, 255, 0, 255, 0, 0, 0, 0}));
    // RLE8: a run, an end of line, literals; a picture whose first pair is end-of-picture is
    // fully transparent.
    Pixels rle = decode(make_bmp(3, 2, 8, 1, pal, {2, 1, 0, 0, 0, 3, 0, 1, 1, 0, 0, 1}));
    ASSERT_EQ(rle.width, 3);
    EXPECT_EQ(Bytes(rle.rgba.begin() + 12, rle.rgba.begin() + 16),
              (Bytes{0, 255, 0, 255})); // bottom row
    EXPECT_EQ(Bytes(rle.rgba.begin() + 20, rle.rgba.begin() + 24),
              (Bytes{0, 0, 0, 0})); // never written
    EXPECT_EQ(Bytes(rle.rgba.begin(), rle.rgba.begin() + 4),
              (Bytes{255, 0, 0, 255})); // top row literal 0
    Pixels empty = decode(make_bmp(2, 2, 8, 1, pal, {0, 1}));
    EXPECT_EQ(empty.rgba, Bytes(16, 0));
    // Embedded PNG (compression 5) and unknown compressions fail.
    EXPECT_TRUE(decode(make_bmp(1, 1, 24, 5, {}, {1, 2, 3, 0})).rgba.empty());
    EXPECT_TRUE(decode(make_bmp(1, 1, 24, 9, {}, {1, 2, 3, 0})).rgba.empty());
}

} // namespace
