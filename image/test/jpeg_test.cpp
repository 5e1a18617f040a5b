// JPEG baseline, extended and progressive decoding within a small tolerance of djpeg (the
// inverse DCT and colour conversion are our own), and the header faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/arena.h"
#include "image/decoders.h"
#include "image/jpeg_pixels.h"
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
        if (j[i] == 0xFF && (j[i + 1] == 0xC0 || j[i + 1] == 0xC1 || j[i + 1] == 0xC2))
            return i + 4;
    return 0;
}

TEST(Jpeg, HeaderVariantsAndFaults) {
    Bytes base = read_file(fixtures("jpeg-baseline-420")[0].file);
    size_t sof = sof_payload(base);
    ASSERT_GT(sof, 0u);
    // 12-bit precision fails; SOF3 (lossless) fails: features we do not decode.
    Bytes twelve = base;
    twelve[sof] = 12;
    EXPECT_EQ(decode(twelve).error, base::Decode_Error::Unsupported);
    Bytes lossless = base;
    lossless[sof - 3] = 0xC3;
    EXPECT_EQ(decode(lossless).error, base::Decode_Error::Unsupported);
    // A side past the limit is refused at the frame header, before the planes are allocated.
    Bytes wide = base;
    wide[sof + 3] = 0x40, wide[sof + 4] = 0x01; // 16,385 pixels wide
    base::arena_reset(base::scratch());
    EXPECT_EQ(decode(wide).error, base::Decode_Error::Too_Large);
    EXPECT_LT(base::scratch().reserved, size_t(1) << 20);
    // Height 0 decodes as one row.
    Bytes zero = base;
    zero[sof + 1] = zero[sof + 2] = 0;
    Pixels one = decode(zero);
    EXPECT_EQ(one.height, 1);
    // A sequential scan header that ends with its selectors (no spectral range or approximation
    // bytes) gives the same picture.
    Bytes short_sos;
    for (size_t i = 0; i < base.size(); ++i) {
        if (base[i] == 0xFF && i + 4 < base.size() && base[i + 1] == 0xDA) {
            const size_t len = size_t(base[i + 2]) << 8 | base[i + 3];
            short_sos.insert(short_sos.end(),
                             {0xFF, 0xDA, uint8_t((len - 3) >> 8), uint8_t(len - 3)});
            short_sos.insert(short_sos.end(), base.begin() + long(i + 4),
                             base.begin() + long(i + 2 + len - 3));
            short_sos.insert(short_sos.end(), base.begin() + long(i + 2 + len), base.end());
            break;
        }
        short_sos.push_back(base[i]);
    }
    ASSERT_EQ(short_sos.size() + 3, base.size());
    EXPECT_EQ(decode(short_sos).rgba, decode(base).rgba);
    // Component identifiers 'R', 'G', 'B' without an Adobe segment: taken as RGB, unconverted.
    Bytes rgb = base;
    rgb[sof + 6] = 'R', rgb[sof + 9] = 'G', rgb[sof + 12] = 'B';
    for (size_t i = 0; i + 5 < rgb.size(); ++i) // scan selectors follow the new identifiers
        if (rgb[i] == 0xFF && rgb[i + 1] == 0xDA)
            rgb[i + 5] = 'R', rgb[i + 7] = 'G', rgb[i + 9] = 'B';
    auto s = image::jpeg_decode(rgb);
    ASSERT_TRUE(s);
    image::Image_Result img = image::jpeg_rgba(**s, base::heap_allocator());
    ASSERT_TRUE(img);
    Pixels ycc = decode(base);
    // Unconverted, the first channel is the luma plane rather than red.
    EXPECT_NE(Bytes(img->pixels.data, img->pixels.data + 4),
              Bytes(ycc.rgba.begin(), ycc.rgba.begin() + 4));
    image::decoded_image_free(*img);
    base::arena_reset(base::scratch());
    // A file cut in the middle of its scan still decodes (missing data reads as zeros).
    Bytes cut(base.begin(), base.begin() + long(base.size() * 2 / 3));
    Pixels part = decode(cut);
    EXPECT_EQ(part.width, 61);
    // No frame, or no scan: failure.
    EXPECT_TRUE(decode(Bytes(base.begin(), base.begin() + long(sof) - 4)).rgba.empty());
}

// Fill bytes (FF) before the restart markers change nothing: the entropy-coded data of each
// interval is the same.
TEST(Jpeg, FillBytesBeforeRestartMarkers) {
    const Bytes plain = read_file(fixtures("jpeg-restart")[0].file);
    Bytes filled;
    int markers = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == 0xFF && i + 1 < plain.size() && plain[i + 1] >= 0xD0 &&
            plain[i + 1] <= 0xD7) {
            filled.insert(filled.end(), {0xFF, 0xFF});
            ++markers;
        }
        filled.push_back(plain[i]);
    }
    ASSERT_GE(markers, 2);
    Pixels want = decode(plain), got = decode(filled);
    ASSERT_FALSE(want.rgba.empty());
    EXPECT_EQ(got.rgba, want.rgba);
}

// A sequential frame's single scan is decoded a row of blocks at a time into the pixels, unless
// a segment that could change its tables follows it, when it is decoded whole first: both ways
// give the same pixels, whatever the sampling, with restart intervals, and for a scan cut short.
TEST(Jpeg, ScanByRowsMatchesWholeScan) {
    // Quantisation table 3, which no component uses, defined after the scan.
    Bytes dqt = {0xFF, 0xDB, 0x00, 0x43, 0x03};
    dqt.resize(dqt.size() + 64, 1);
    for (const char* name : {"jpeg-baseline-420", "jpeg-baseline-422", "jpeg-baseline-440",
                             "jpeg-baseline-444", "jpeg-restart", "jpeg-adobe-cmyk"}) {
        SCOPED_TRACE(name);
        const Bytes plain = read_file(fixtures(name)[0].file);
        size_t eoi = plain.size();
        while (eoi >= 2 && !(plain[eoi - 2] == 0xFF && plain[eoi - 1] == 0xD9)) --eoi;
        ASSERT_GE(eoi, 2u);
        Bytes followed(plain.begin(), plain.begin() + long(eoi - 2));
        followed.insert(followed.end(), dqt.begin(), dqt.end());
        followed.insert(followed.end(), plain.begin() + long(eoi - 2), plain.end());
        const Pixels by_rows = decode(plain), whole = decode(followed);
        ASSERT_FALSE(by_rows.rgba.empty());
        EXPECT_EQ(by_rows.width, whole.width);
        EXPECT_EQ(by_rows.rgba, whole.rgba);
        // Cut in its scan (not just after an FF, which the segment would turn into its own
        // fill byte): the missing data reads as zeros either way.
        size_t at = plain.size() * 2 / 3;
        while (plain[at - 1] == 0xFF) --at;
        const Bytes cut(plain.begin(), plain.begin() + long(at));
        Bytes cut_followed = cut;
        cut_followed.insert(cut_followed.end(), dqt.begin(), dqt.end());
        EXPECT_EQ(decode(cut).rgba, decode(cut_followed).rgba);
    }
}

// The transform in 32-bit lanes (with its shortcuts for blocks whose coefficients stay in the
// first rows and columns) against the 64-bit form, on random blocks from small to the largest
// the lanes take and beyond, where the 64-bit form must take over.
TEST(Jpeg, LaneTransformMatchesExactForm) {
    struct Case {
        int rows, cols;           // where nonzero coefficients may lie
        int pass_rows, pass_cols; // the bounds given to the transform (may be loose)
        int64_t magnitude;        // largest coefficient
        int64_t sum;              // scale every block to this magnitude sum (0: leave)
    };
    const Case cases[] = {
        {1, 1, 1, 1, 2047 * 255, 0},
        {1, 1, 8, 8, 1000, 0},
        {2, 2, 2, 2, 3000, 0},
        {2, 1, 2, 2, 500, 0},
        {1, 2, 4, 4, 500, 0},
        {4, 4, 4, 4, 2000, 0},
        {4, 2, 4, 2, 2000, 0},
        {2, 4, 2, 4, 2000, 0},
        {3, 7, 4, 8, 2000, 0},
        {7, 3, 8, 4, 2000, 0},
        {8, 8, 8, 8, 1000, 0},
        {8, 8, 8, 8, 24576, 24576},
        {4, 4, 4, 4, 24576, 24576},
        {2, 2, 2, 2, 24576, 24576},
        {8, 8, 8, 8, 30000, 24577},
        {8, 8, 8, 8, 2147450880, 0},
        {2, 2, 2, 2, 2147450880, 0},
        // Around the largest sum that passes 16-bit values between the two passes.
        {8, 8, 8, 8, 5900, 5900},
        {8, 8, 8, 8, 5901, 5901},
        {2, 2, 2, 2, 5900, 5900},
        {4, 8, 4, 8, 5900, 5900},
        {8, 4, 8, 4, 5900, 5900},
        {2, 8, 2, 8, 5900, 5900},
        {8, 2, 8, 2, 5900, 5900},
        {8, 8, 8, 8, 40, 0},
    };
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols << " up to " << c.magnitude);
        for (int n = 0; n < 400; ++n) {
            int32_t coef[64] = {};
            for (int r = 0; r < c.rows; ++r)
                for (int k = 0; k < c.cols; ++k)
                    if (next() % 3 || (r == 0 && k == 0))
                        coef[r * 8 + k] =
                            int32_t(int64_t(next() % uint64_t(2 * c.magnitude + 1)) - c.magnitude);
            int64_t l1 = 0;
            for (int32_t v : coef) l1 += v < 0 ? -int64_t(v) : v;
            if (c.sum && l1) {
                for (int32_t& v : coef) v = int32_t(int64_t(v) * c.sum / l1);
                l1 = 0;
                for (int32_t v : coef) l1 += v < 0 ? -int64_t(v) : v;
            }
            uint8_t want[64], got[64];
            image::jpeg::idct_block_exact(coef, want, 8);
            // Outside the extent given (rounded up as documented), the transform must not look.
            const bool dc = c.pass_rows == 1 && c.pass_cols == 1;
            const int read_rows = dc ? 1 : c.pass_rows <= 2 ? 2 : c.pass_rows <= 4 ? 4 : 8;
            const int read_cols = dc ? 1 : c.pass_cols <= 4 ? 4 : 8;
            int32_t given[64];
            for (int i = 0; i < 64; ++i)
                given[i] = i / 8 < read_rows && i % 8 < read_cols ? coef[i] : int32_t(next());
            image::jpeg::idct_block(given, c.pass_rows, c.pass_cols, l1, got, 8);
            ASSERT_EQ(0, std::memcmp(want, got, 64)) << "block " << n;
            // The decoder reuses one buffer and relies on the transform to clear what it read.
            for (int i = 0; i < 64; ++i)
                if (i / 8 < read_rows && i % 8 < read_cols) {
                    ASSERT_EQ(0, given[i]) << "at " << i;
                }
        }
    }
    // One coefficient anywhere with the whole sum in it: the largest values each pass meets.
    for (int64_t sum : {5900, 5901, 24576}) {
        for (int pos = 0; pos < 64; ++pos)
            for (int sign : {1, -1}) {
                SCOPED_TRACE(testing::Message()
                             << "single coefficient at " << pos << " of " << sign * sum);
                int32_t coef[64] = {};
                coef[pos] = int32_t(sign * sum);
                uint8_t want[64], got[64];
                image::jpeg::idct_block_exact(coef, want, 8);
                image::jpeg::idct_block(coef, pos / 8 + 1, pos % 8 + 1, sum, got, 8);
                ASSERT_EQ(0, std::memcmp(want, got, 64));
            }
    }
}

// Two blocks through one transform, a block in each half of a 256-bit vector (and in turn, with
// 128-bit vectors), against the 64-bit form: blocks of different extents share the larger, the
// one read beyond its own extent must still come out right, and both buffers must come back
// zero. Sums past the 16-bit form's limit send the pair to the single-block forms.
TEST(Jpeg, PairedTransformMatchesExactForm) {
    struct Side {
        int rows, cols;    // where nonzero coefficients lie
        int64_t magnitude; // largest coefficient
    };
    const Side sides[] = {{1, 1, 1000}, {2, 2, 1500}, {1, 2, 800}, {4, 3, 1200},
                          {3, 7, 900},  {8, 2, 700},  {8, 8, 600}, {8, 8, 5000}};
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    auto fill = [&](const Side& side, int32_t* coef) {
        std::memset(coef, 0, 64 * sizeof(int32_t));
        int64_t l1 = 0;
        for (int r = 0; r < side.rows; ++r)
            for (int k = 0; k < side.cols; ++k)
                if (next() % 3 || (r == 0 && k == 0)) {
                    const int64_t v =
                        int64_t(next() % uint64_t(2 * side.magnitude + 1)) - side.magnitude;
                    coef[r * 8 + k] = int32_t(v);
                    l1 += v < 0 ? -v : v;
                }
        return l1;
    };
    for (const Side& a : sides)
        for (const Side& b : sides)
            for (bool narrow_only : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << a.rows << "x" << a.cols << " with " << b.rows << "x" << b.cols
                             << " up to " << a.magnitude << " and " << b.magnitude
                             << (narrow_only ? " in 128-bit vectors" : ""));
                Narrow_Vectors narrow(narrow_only);
                for (int n = 0; n < 50; ++n) {
                    alignas(32) int32_t coef[2][64], given[2][64];
                    const int64_t l1[2] = {fill(a, coef[0]), fill(b, coef[1])};
                    std::memcpy(given, coef, sizeof given);
                    // Outputs with different strides, side by side in one plane.
                    uint8_t plane[16 * 24] = {}, want[2][64];
                    image::jpeg::idct_block_exact(coef[0], want[0], 8);
                    image::jpeg::idct_block_exact(coef[1], want[1], 8);
                    image::jpeg::idct_pair({given[0], a.rows, a.cols, l1[0], plane, 16},
                                           {given[1], b.rows, b.cols, l1[1], plane + 16 * 8, 24});
                    for (int r = 0; r < 8; ++r) {
                        ASSERT_EQ(0, std::memcmp(want[0] + 8 * r, plane + 16 * r, 8))
                            << "first block, row " << r;
                        ASSERT_EQ(0, std::memcmp(want[1] + 8 * r, plane + 16 * 8 + 24 * r, 8))
                            << "second block, row " << r;
                    }
                    for (int i = 0; i < 64; ++i) {
                        ASSERT_EQ(0, given[0][i]) << "first block at " << i;
                        ASSERT_EQ(0, given[1][i]) << "second block at " << i;
                    }
                }
            }
}

// Whole rows of colour conversion, with full-width and half-width chroma through the terms and
// straight, each in 256-bit vectors where the processor has them and in 128-bit ones,
// against the pixel form for every Y and Cb and a spread of Cr
// (the single-precision sums must keep their order).
TEST(Jpeg, ColourRowsMatchPixelForm) {
    const int64_t n = 256 + 13; // groups of sixteen pixels and a tail
    std::vector<uint8_t> y(n), cb(n), cr(n), out(4 * n);
    std::vector<int16_t> r(n), g(n), b(n);
    std::vector<image::jpeg::Ycc_Terms::Tipping> tipping(n);
    image::jpeg::Ycc_Terms t{r.data(), g.data(), b.data(), tipping.data()};
    for (int cr_value = 0; cr_value < 256; cr_value += 3)
        for (int shift = 0; shift < 256; shift += 5) {
            for (int64_t x = 0; x < n; ++x) {
                y[x] = uint8_t(x + shift);
                cb[x] = uint8_t(x * 7 + shift);
                cr[x] = uint8_t(cr_value + (x & 1));
            }
            for (int form = 0; form < 8; ++form) {
                const bool doubled = form & 1, straight = form & 2;
                Narrow_Vectors narrow(form & 4);
                if (!straight) {
                    image::jpeg::ycc_terms(cb.data(), cr.data(), doubled ? (n + 1) / 2 : n, t);
                    image::jpeg::ycc_terms_to_rgba(y.data(), t, doubled, out.data(), n);
                } else {
                    image::jpeg::ycc_to_rgba(y.data(), cb.data(), cr.data(), doubled, out.data(),
                                             n);
                }
                for (int64_t x = 0; x < n; ++x) {
                    const int64_t c = doubled ? x / 2 : x;
                    uint8_t want[3];
                    image::jpeg::ycc_to_rgb_pixel(y[x], cb[c], cr[c], want);
                    ASSERT_TRUE(out[4 * x] == want[0] && out[4 * x + 1] == want[1] &&
                                out[4 * x + 2] == want[2] && out[4 * x + 3] == 255)
                        << "Y " << int(y[x]) << " Cb " << int(cb[c]) << " Cr " << int(cr[c])
                        << (doubled ? " halved" : "") << (straight ? " straight" : "")
                        << (form & 4 ? " in 128-bit vectors" : "");
                }
            }
        }
}

// Every Y, Cb and Cr: G taken as Y plus a whole term per chroma pair (and the floating-point
// form for the pixels under a pair where that does not hold) against the pixel form. Each row
// runs Y from 0 to 255 under one chroma pair, at full and at half width, through the terms and
// straight, in either vector width.
TEST(Jpeg, ColourRowsMatchPixelFormEverywhere) {
    const int64_t n = 256;
    std::vector<uint8_t> y(n), cb(n), cr(n), out(4 * n), want(4 * n);
    std::vector<int16_t> r(n), g(n), b(n);
    std::vector<image::jpeg::Ycc_Terms::Tipping> tipping(n);
    image::jpeg::Ycc_Terms t{r.data(), g.data(), b.data(), tipping.data()};
    for (int64_t x = 0; x < n; ++x) y[x] = uint8_t(x);
    int float_rows = 0;
    for (int cb_value = 0; cb_value < 256; ++cb_value)
        for (int cr_value = 0; cr_value < 256; ++cr_value) {
            std::memset(cb.data(), cb_value, n);
            std::memset(cr.data(), cr_value, n);
            for (int64_t x = 0; x < n; ++x)
                image::jpeg::ycc_to_rgb_pixel(int(x), cb_value, cr_value, &want[4 * x]);
            for (int form = 0; form < 8; ++form) {
                const bool doubled = form & 1, straight = form & 2;
                Narrow_Vectors narrow(form & 4);
                if (!straight) {
                    image::jpeg::ycc_terms(cb.data(), cr.data(), doubled ? n / 2 : n, t);
                    float_rows += form < 4 && t.tipping_count > 0;
                    image::jpeg::ycc_terms_to_rgba(y.data(), t, doubled, out.data(), n);
                } else {
                    image::jpeg::ycc_to_rgba(y.data(), cb.data(), cr.data(), doubled, out.data(),
                                             n);
                }
                bool same = true;
                for (int64_t x = 0; x < n; ++x)
                    same = same && std::memcmp(&out[4 * x], &want[4 * x], 3) == 0 &&
                           out[4 * x + 3] == 255;
                ASSERT_TRUE(same) << "Cb " << cb_value << " Cr " << cr_value
                                  << (doubled ? " halved" : "") << (straight ? " straight" : "")
                                  << (form & 4 ? " in 128-bit vectors" : "");
            }
        }
    EXPECT_EQ(float_rows, 4);
}

} // namespace
