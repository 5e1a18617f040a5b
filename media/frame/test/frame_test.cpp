// The hand-over conversion: output sizes under a width limit, nearest-neighbour sampling of
// luma and chroma, the colour factors and ranges, GBR planes, packed pixels and the byte order;
// uncompressed AVI pictures in every layout with their refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/frame/frame.h"

namespace {

// to_pixels takes its result from this allocator, so convert must hand the memory back to the same
// one.
const base::Allocator heap = base::heap_allocator();

// A conversion's result copied into a vector, so no test has to free anything. An empty px stands
// for null pixels, which is how the tests recognise a refused picture.
struct Out {
    std::vector<uint8_t> px;
    int64_t w = 0, h = 0;
};
Out convert(const frame::Video_Picture& p, int64_t max_w, bool bgra = false) {
    sysdecode::Converted c = frame::to_pixels(p, max_w, bgra, heap);
    Out o;
    // Copied before the memory goes back below; with null pixels the vector stays empty while w
    // and h still carry what was returned.
    if (c.pixels) o.px.assign(c.pixels, c.pixels + c.bytes);
    o.w = c.width;
    o.h = c.height;
    base::mem_free(heap, c.pixels, size_t(c.bytes));
    return o;
}

// A 4:2:0 picture whose planes hold the given values everywhere.
struct Planes {
    // The vectors own the samples and pic only holds spans into them. A test that reassigns a
    // vector must set the matching span again, and a copied Planes would still point into the
    // vectors it was copied from.
    std::vector<uint8_t> y, u, v;
    frame::Video_Picture pic;
    Planes(int64_t w, int64_t h, uint8_t Y, uint8_t U, uint8_t V) {
        // Rounded up, so the last column or row of an odd size has a chroma sample too: 641 × 3
        // luma gets 321 × 2 chroma.
        const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
        y.assign(size_t(w * h), Y);
        u.assign(size_t(cw * ch), U);
        v.assign(size_t(cw * ch), V);
        pic.y = y;
        pic.u = u;
        pic.v = v;
        pic.y_stride = w;
        pic.chroma_stride = cw;
        pic.width = w;
        pic.height = h;
        pic.chroma_x_shift = pic.chroma_y_shift = 1;
        // BT.601 limited range is the starting point; a test that wants other factors calls
        // set_colour again on pic, which replaces them.
        frame::set_colour(pic, false, false);
    }
};

// The limit only ever shrinks: 0, -5 and a limit above the width all keep the size. The scaled
// height is cut, not rounded, so 3 × 640 / 641 = 2.995 gives 2, yet it never falls to nothing: 1 ×
// 1 / 3 is 0 and the row expected is 1.
TEST(Frame, OutputSizeUnderTheWidthLimit) {
    struct Case {
        int64_t w, h, max_w, ow, oh;
    } cases[] = {
        {1920, 1080, 640, 640, 360},
        {1920, 1080, 0, 1920, 1080},
        {1920, 1080, 4000, 1920, 1080},
        {1920, 1080, -5, 1920, 1080},
        {3, 1, 1, 1, 1},
        {641, 3, 640, 640, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " max " +
                     std::to_string(c.max_w));
        Planes p(c.w, c.h, 16, 128, 128);
        const Out o = convert(p.pic, c.max_w);
        EXPECT_EQ(o.w, c.ow);
        EXPECT_EQ(o.h, c.oh);
        EXPECT_EQ(o.px.size(), size_t(c.ow * c.oh * 4));
    }
}

// The full-range rows are the limited ones times 224 / 255 with the fraction cut: 100 × 224 / 255
// = 87.8 is expected as 87, and 516 × 224 / 255 = 453.3 as 453. Rounding to nearest instead would
// break the green factors of BT.601.
TEST(Frame, ColourFactorsAndRanges) {
    struct Case {
        bool bt709, full;
        int64_t crr, cbg, crg, cbb;
    } cases[] = {
        {false, false, 409, 100, 208, 516},
        {true, false, 459, 55, 136, 541},
        {false, true, 359, 87, 182, 453},
        {true, true, 403, 48, 119, 475},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bt709 ? "709" : "601") + (c.full ? " full" : " limited"));
        frame::Video_Picture p;
        frame::set_colour(p, c.bt709, c.full);
        EXPECT_EQ(p.cr_to_red, c.crr);
        EXPECT_EQ(p.cb_to_green, c.cbg);
        EXPECT_EQ(p.cr_to_green, c.crg);
        EXPECT_EQ(p.cb_to_blue, c.cbb);
        EXPECT_EQ(p.full_range, c.full);
    }
}

// Expected values follow the integer formula worked in the cases, whose shift rounds down before
// clamping. Limited luma 0 gives (0 − 4768 + 128) >> 8 = −19, so it must clamp to 0 rather than
// wrap to a bright byte.
TEST(Frame, OnePixelsColour) {
    struct Case {
        const char* what;
        uint8_t y, u, v;
        bool bt709, full, bgra;
        uint8_t r, g, b;
    } cases[] = {
        {"limited black", 16, 128, 128, false, false, false, 0, 0, 0},
        {"limited white clamps", 235, 128, 128, false, false, false, 255, 255, 255},
        {"below black clamps", 0, 128, 128, false, false, false, 0, 0, 0},
        {"full-range mid grey", 128, 128, 128, false, true, false, 128, 128, 128},
        // c = 81 × 298 − 4768 = 19370; R = (19370 + 112 × 409 + 128) >> 8 = 255 (clamped)
        {"601 red", 81, 90, 240, false, false, false, 255, 0, 0},
        // G = (19370 + 38 × 100 − 112 × 208 + 128) >> 8 = 0; B = (19370 − 38 × 516 + 128) >> 8
        {"601 red as BGRA", 81, 90, 240, false, false, true, 255, 0, 0},
        // BT.709 full range: l = 100 × 256; R = (25600 + 50 × 403 + 128) >> 8 = 179,
        // G = (25600 + 20 × 48 − 50 × 119 + 128) >> 8 = 81, B = (25600 − 20 × 475 + 128) >> 8 = 63
        {"709 full", 100, 108, 178, true, true, false, 179, 81, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At 2 × 2 a single chroma sample serves all four pixels, so each has the same colour and
        // checking the first is enough.
        Planes p(2, 2, c.y, c.u, c.v);
        frame::set_colour(p.pic, c.bt709, c.full);
        const Out o = convert(p.pic, 0, c.bgra);
        ASSERT_EQ(o.px.size(), 16u);
        // Only red and blue trade places between the two byte orders; green stays at byte 1 and
        // alpha at byte 3.
        const int ri = c.bgra ? 2 : 0, bi = c.bgra ? 0 : 2;
        EXPECT_EQ(o.px[size_t(ri)], c.r);
        EXPECT_EQ(o.px[1], c.g);
        EXPECT_EQ(o.px[size_t(bi)], c.b);
        EXPECT_EQ(o.px[3], 255);
    }
}

TEST(Frame, NearestSamplesOfLumaAndChroma) {
    // 4 × 2 luma of distinct values, chroma 2 × 1: shrunk to 2 × 1, output x reads source
    // x × 4 / 2 = 0 and 2, and chroma (x >> 1) = 0 and 1. Full range with neutral factors
    // shows the luma directly in G when chroma is neutral, so chroma is read through R.
    std::vector<uint8_t> y = {10, 20, 30, 40, 50, 60, 70, 80};
    // Cb is neutral throughout, so blue adds nothing to green; only the second Cr sample, 200 −
    // 128 = 72 above neutral, changes the result.
    std::vector<uint8_t> u = {128, 128}, v = {128, 200};
    frame::Video_Picture p;
    p.y = y;
    p.u = u;
    p.v = v;
    p.y_stride = 4;
    p.chroma_stride = 2;
    p.width = 4;
    p.height = 2;
    p.chroma_x_shift = p.chroma_y_shift = 1;
    frame::set_colour(p, false, true);
    // Halving the width also halves the height, to one row. The expected lumas 10 and 30 come from
    // source row 0; a conversion that sampled row 1 would show 50 and 70.
    const Out o = convert(p, 2);
    ASSERT_EQ(o.w, 2);
    ASSERT_EQ(o.h, 1);
    EXPECT_EQ(o.px[0], 10); // Cr 128: R = Y
    EXPECT_EQ(o.px[1], 10);
    // Luma 30 is source x 2: (7680 + 25848 + 128) >> 8 = 131. Reading the first chroma sample by
    // mistake would leave red at 30.
    EXPECT_EQ(o.px[4], (30 * 256 + 72 * 359 + 128) >> 8); // the second chroma sample
    // The sum is 7680 − 13104 + 128 = −5296, below zero, so the expected green is the clamped 0.
    EXPECT_EQ(o.px[5], std::max(0, (30 * 256 - 72 * 182 + 128) >> 8));
}

// The vector conversion gives the scalar loop's pixels, byte for byte: pictures of noise at
// film sizes and odd ones, shrunk or not, 4:2:0 and 4:4:4, both ranges and byte orders.
TEST(Frame, VectorConversionEqualsTheLoop) {
    // Without vectors both conversions would run the same scalar loop and the comparison would
    // prove nothing.
    if (!frame::use_avx2) GTEST_SKIP() << "no AVX2 here";
    struct Case {
        int64_t w, h, max_w, xs;
        bool full, bt709, bgra;
    } cases[] = {
        {1920, 1080, 960, 1, false, true, true}, {1920, 1080, 0, 1, false, false, false},
        {1280, 720, 944, 1, true, true, false},  {37, 23, 17, 1, false, false, true},
        {100, 50, 0, 0, true, false, false},     {9, 7, 8, 0, false, true, true},
    };
    // A fixed start makes the noise the same on each run, so a mismatch can be reproduced.
    uint32_t seed = 175;
    auto noise = [&](std::vector<uint8_t>& v, size_t n) {
        v.resize(n);
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        for (uint8_t& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " +
                     std::to_string(c.max_w));
        // The width is rounded up by the shift: 37 luma columns with xs 1 need 19 chroma columns,
        // while xs 0 keeps the full width. The rows are halved in either case, matching the
        // chroma_y_shift of 1 set below.
        const int64_t cw = (c.w + (1 << c.xs) - 1) >> c.xs, ch = (c.h + 1) / 2;
        std::vector<uint8_t> y, u, v;
        noise(y, size_t(c.w * c.h));
        noise(u, size_t(cw * ch));
        noise(v, size_t(cw * ch));
        frame::Video_Picture p;
        p.y = y;
        p.u = u;
        p.v = v;
        p.y_stride = c.w;
        p.chroma_stride = cw;
        p.width = c.w;
        p.height = c.h;
        p.chroma_x_shift = c.xs;
        p.chroma_y_shift = 1;
        frame::set_colour(p, c.bt709, c.full);
        const Out vec = convert(p, c.max_w, c.bgra);
        // The flag is global to the program, so the two conversions of one picture differ in
        // nothing but this switch.
        frame::use_avx2 = false;
        const Out loop = convert(p, c.max_w, c.bgra);
        // Restored before the ASSERT, which returns from the test when it fails and would
        // otherwise leave later tests on the scalar loop.
        frame::use_avx2 = true;
        // Two refused pictures would compare equal, so the scalar result must hold pixels first.
        ASSERT_FALSE(loop.px.empty());
        EXPECT_EQ(vec.w, loop.w);
        EXPECT_TRUE(vec.px == loop.px);
    }
}

TEST(Frame, GbrPlanesAreCopied) {
    Planes p(2, 2, 11, 22, 33); // G, B, R
    p.pic.planes_gbr = true;
    p.pic.chroma_x_shift = p.pic.chroma_y_shift = 0;
    // The constructor made one chroma sample for 2 × 2. With both shifts at 0 each plane needs
    // four, and since growing a vector can move its storage, the spans are taken again afterwards.
    p.u.assign(4, 22);
    p.v.assign(4, 33);
    p.pic.u = p.u;
    p.pic.v = p.v;
    p.pic.chroma_stride = 2;
    for (bool bgra : {false, true}) {
        const Out o = convert(p.pic, 0, bgra);
        ASSERT_EQ(o.px.size(), 16u);
        // The v plane is red and the u plane blue, so a swap of the two shows up in either byte
        // order.
        EXPECT_EQ(o.px[size_t(bgra ? 2 : 0)], 33);
        EXPECT_EQ(o.px[1], 11);
        EXPECT_EQ(o.px[size_t(bgra ? 0 : 2)], 22);
    }
}

TEST(Frame, PackedPixelsAndPlanesThatDoNotCover) {
    const std::vector<uint8_t> packed = {1, 2, 3, 255, 4, 5, 6, 255};
    frame::Video_Picture p;
    p.width = 2;
    p.height = 1;
    p.packed = packed;
    EXPECT_EQ(convert(p, 0, true).px, (std::vector<uint8_t>{3, 2, 1, 255, 6, 5, 4, 255}));
    // A limit of 1 keeps the first of the two pixels, and the single row survives although 1 × 1 /
    // 2 is 0.
    EXPECT_EQ(convert(p, 1).px, (std::vector<uint8_t>{1, 2, 3, 255}));
    // Three pixels need 12 bytes and the buffer has 8.
    p.width = 3; // more pixels than the buffer holds
    EXPECT_TRUE(convert(p, 0).px.empty());
    Planes q(4, 4, 16, 128, 128);
    // A 4 × 4 luma plane at stride 4 needs 16 bytes; one byte less must refuse the whole picture
    // instead of reading past the span.
    q.pic.y = std::span<const uint8_t>(q.y).first(15);
    EXPECT_TRUE(convert(q.pic, 0).px.empty());
    EXPECT_TRUE(convert(frame::Video_Picture{}, 0).px.empty());
}

// An AVI picture stream's format: a BITMAPINFOHEADER with the given size, depth and code.
avi::Avi_Stream raw_stream(std::vector<uint8_t>& fmt, int32_t w, int32_t h, uint16_t bits,
                           uint32_t compression) {
    // The stream returned points into fmt, so the caller must keep that vector alive and unchanged
    // while it uses the stream.
    fmt.assign(40, 0);
    auto le32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) fmt[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    le32(0, 40);
    le32(4, uint32_t(w));
    // The header keeps the sign of h, as a negative height marks rows stored top to bottom, while
    // s.height below carries only the magnitude.
    le32(8, uint32_t(h));
    // The depth is a 16-bit field; the depths used here fit its low byte and the high byte stays
    // zero from the assign.
    fmt[14] = uint8_t(bits);
    le32(16, compression);
    avi::Avi_Stream s;
    s.kind = 1;
    s.width = w;
    s.height = h < 0 ? -h : h;
    s.compression = compression;
    s.format = {fmt.data(), int64_t(fmt.size())};
    return s;
}

// The RGB cases store blue first, so 1, 2, 3 must come out as 3, 2, 1, 255. Two padded rows of 8
// bytes make 16, which is why 15 bytes are Corrupt, whereas a size or depth that is not handled is
// Unsupported_Codec.
TEST(Frame, UncompressedAviPictures) {
    struct Case {
        const char* what;
        int32_t w, h;
        uint16_t bits;
        uint32_t code; // 0: RGB
        std::vector<uint8_t> data;
        audio::Error want;
        std::vector<uint8_t> pixels;
    } cases[] = {
        // Rows of 2 × 3 = 6 bytes padded to 8; bottom to top with a positive height.
        {"24-bit bottom up",
         2,
         2,
         24,
         0,
         {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
         audio::Error::None,
         {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}},
        {"24-bit top down",
         2,
         -2,
         24,
         0,
         {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0},
         audio::Error::None,
         {3, 2, 1, 255, 6, 5, 4, 255, 9, 8, 7, 255, 12, 11, 10, 255}},
        {"32-bit, the fourth byte unread",
         1,
         1,
         32,
         0,
         {10, 20, 30, 99},
         audio::Error::None,
         {30, 20, 10, 255}},
        {"24-bit one row short",
         2,
         2,
         24,
         0,
         std::vector<uint8_t>(15, 0),
         audio::Error::Corrupt,
         {}},
        {"16-bit RGB",
         2,
         2,
         16,
         0,
         std::vector<uint8_t>(8, 0),
         audio::Error::Unsupported_Codec,
         {}},
        {"no width", 0, 2, 24, 0, {}, audio::Error::Unsupported_Codec, {}},
        {"too wide", 16385, 1, 24, 0, {}, audio::Error::Unsupported_Codec, {}},
        // Y 16/235 with neutral chroma: black and white; the pair shares its U and V.
        {"YUY2",
         2,
         1,
         16,
         avi::fourcc("YUY2"),
         {16, 128, 235, 128},
         audio::Error::None,
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"UYVY",
         2,
         1,
         16,
         avi::fourcc("UYVY"),
         {128, 16, 128, 235},
         audio::Error::None,
         {0, 0, 0, 255, 255, 255, 255, 255}},
        {"YUY2 of odd width",
         3,
         1,
         16,
         avi::fourcc("YUY2"),
         std::vector<uint8_t>(8, 128),
         audio::Error::Corrupt,
         {}},
        {"YUY2 short",
         2,
         2,
         16,
         avi::fourcc("YUY2"),
         std::vector<uint8_t>(7, 128),
         audio::Error::Corrupt,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> fmt;
        const avi::Avi_Stream s = raw_stream(fmt, c.w, c.h, c.bits, c.code);
        const int64_t n = int64_t(c.w) * (c.h < 0 ? -c.h : c.h) * 4;
        // At least 4 bytes, so the case without width still passes a real buffer. The 0xEE filling
        // makes a byte that was never written differ from the expected pixels.
        std::vector<uint8_t> out(size_t(std::max<int64_t>(n, 4)), 0xEE);
        EXPECT_EQ(frame::convert_raw(s, c.data, out.data(), int64_t(out.size())), c.want);
        if (c.want == audio::Error::None) { EXPECT_EQ(out, c.pixels); }
    }
    // An output buffer smaller than the picture is refused before anything is written.
    std::vector<uint8_t> fmt, small(12);
    // A 2 × 2 picture needs 16 bytes of output. The input is complete at 16 bytes, so the 12-byte
    // buffer is the only reason for a refusal.
    const avi::Avi_Stream s = raw_stream(fmt, 2, 2, 24, 0);
    EXPECT_EQ(frame::convert_raw(s, std::vector<uint8_t>(16), small.data(), 12),
              audio::Error::Unsupported_Codec);
}

} // namespace
