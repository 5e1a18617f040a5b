// JPEG baseline, extended and progressive decoding within a small tolerance of djpeg (the
// inverse DCT and colour conversion are our own), and the header faults.
#include <gtest/gtest.h>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/test/support.h"

namespace {

using namespace image_test;

TEST(Jpeg, MatchesDjpegWithinTolerance) {
    std::vector<Fixture> fx = fixtures("jpeg-");
    ASSERT_GT(fx.size(), 10u);
    for (const Fixture& f : fx) {
        SCOPED_TRACE(f.name);
        Pixels got = decode(read_file(f.file));
        if (f.expected == "-") {
            EXPECT_TRUE(got.rgba.empty());
            continue;
        }
        Pixels want = read_expected(f.expected);
        EXPECT_LE(max_difference(got, want), f.tolerance);
    }
}

// Offset of the first byte of the first SOF segment's payload.
size_t sof_payload(const Bytes& j) {
    for (size_t i = 2; i + 4 < j.size(); ++i)
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC1 || j[i + 1] == 0xC2)) return i + 4;
    return 0;
}

TEST(Jpeg, HeaderVariantsAndFaults) {
    Bytes base = read_file(fixtures("jpeg-baseline-420")[0].file);
    size_t sof = sof_payload(base);
    ASSERT_GT(sof, 0u);
    // 12-bit precision fails; SOF3 (lossless) fails.
    Bytes twelve = base;
    twelve[sof] = 12;
    EXPECT_TRUE(decode(twelve).rgba.empty());
    Bytes lossless = base;
    lossless[sof - 3] = 0xC3;
    EXPECT_TRUE(decode(lossless).rgba.empty());
    // Height 0 decodes as one row.
    Bytes zero = base;
    zero[sof + 1] = zero[sof + 2] = 0;
    Pixels one = decode(zero);
    EXPECT_EQ(one.height, 1);
    // Component identifiers 'R', 'G', 'B' without an Adobe segment: taken as RGB, unconverted.
    Bytes rgb = base;
    rgb[sof + 6] = 'R', rgb[sof + 9] = 'G', rgb[sof + 12] = 'B';
    for (size_t i = 0; i + 5 < rgb.size(); ++i)   // scan selectors follow the new identifiers
        if (rgb[i] == 0xFF && rgb[i + 1] == 0xDA) rgb[i + 5] = 'R', rgb[i + 7] = 'G', rgb[i + 9] = 'B';
    image::Jpeg_State* s = image::jpeg_decode(rgb);
    ASSERT_NE(s, nullptr);
    image::Decoded_Image img;
    ASSERT_TRUE(image::jpeg_rgba(*s, flate::heap_allocator(), img));
    Pixels ycc = decode(base);
    // Unconverted, the first channel is the luma plane rather than red.
    EXPECT_NE(Bytes(img.pixels, img.pixels + 4), Bytes(ycc.rgba.begin(), ycc.rgba.begin() + 4));
    image::decoded_image_free(img, flate::heap_allocator());
    base::arena_reset(base::scratch());
    // A file cut in the middle of its scan still decodes (missing data reads as zeros).
    Bytes cut(base.begin(), base.begin() + long(base.size() * 2 / 3));
    Pixels part = decode(cut);
    EXPECT_EQ(part.width, 61);
    // No frame, or no scan: failure.
    EXPECT_TRUE(decode(Bytes(base.begin(), base.begin() + long(sof) - 4)).rgba.empty());
}

} // namespace
