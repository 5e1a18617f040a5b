// Format sniffing, the common tail of decoding (size limits, premultiplication), the bounded
// zlib inflater, including decompression bombs and giant headers, and the decoders' kept
// working memory.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <thread>

#include "base/arena.h"
#include "image/core/work.h"
#include "image/image.h"
#include "image/test/support.h"

namespace {

using namespace image_test;
using image::Picture_Format;

Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }

TEST(Image, Sniff) {
    struct Case {
        Bytes data;
        Picture_Format want;
    };
    const Case cases[] = {
        {{}, Picture_Format::Unknown},
        {{'B'}, Picture_Format::Unknown},
        {{'B', 'M'}, Picture_Format::BMP},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Picture_Format::PNG},
        {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, Picture_Format::Unknown},
        {{0xFF, 0xD8, 0xFF}, Picture_Format::JPEG},
        {text("GIF87a", 6), Picture_Format::GIF},
        {text("GIF89a", 6), Picture_Format::GIF},
        {text("GIF90a", 6), Picture_Format::Unknown},
        {text("RIFF\0\0\0\0WEBP", 12), Picture_Format::WebP},
        {text("RIFF\0\0\0\0WAVE", 12), Picture_Format::Unknown},
        {text("BMRIFF\0\0WEBP", 12), Picture_Format::BMP},
    };
    for (const Case& c : cases) EXPECT_EQ(image::sniff(c.data), c.want) << c.data.size();
    // "BM" alone sniffs as BMP and then fails to decode.
    EXPECT_TRUE(decode({'B', 'M'}).rgba.empty());
}

TEST(Image, PremultipliesAndChecksSize) {
    // A 2x1 RGBA PNG made by our writer: (255, 10, 10, 0) and (255, 255, 255, 128).
    Bytes px = {255, 10, 10, 0, 255, 255, 255, 128};
    Bytes png = take(image::png_encode_rgba(px, 2, 1, base::heap_allocator()));
    ASSERT_FALSE(png.empty());
    Pixels p = decode(png);
    EXPECT_EQ(p.rgba, (Bytes{0, 0, 0, 0, 128, 128, 128, 128}));
    // Every colour value against every alpha, with opaque runs and a width that leaves a tail
    // after the groups of four pixels.
    const int64_t w = 259, h = 256;
    Bytes all(size_t(4 * w * h));
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            uint8_t* q = &all[size_t(4 * (y * w + x))];
            q[0] = uint8_t(x), q[1] = uint8_t(255 - x), q[2] = uint8_t(x * 7),
            q[3] = uint8_t(x < 8 ? 255 : y);
        }
    png = take(image::png_encode_rgba(all, w, h, base::heap_allocator()));
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(decode(png).rgba, premultiply(all));
    // 16,385 pixels wide: refused as too large.
    Bytes wide(size_t(4 * 16385), 0xFF);
    png = take(image::png_encode_rgba(wide, 16385, 1, base::heap_allocator()));
    ASSERT_FALSE(png.empty());
    Pixels refused = decode(png);
    EXPECT_TRUE(refused.rgba.empty());
    EXPECT_EQ(refused.error, base::Decode_Error::Too_Large);
    base::arena_reset(base::scratch());
}

Bytes zlib(const Bytes& in) {
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    compress2(out.data(), &n, in.data(), uLong(in.size()), 9);
    out.resize(n);
    return out;
}

TEST(Image, InflateBounded) {
    Bytes data(5000, 'x');
    Bytes z = zlib(data);
    const base::Allocator heap = base::heap_allocator();
    EXPECT_EQ(take(image::inflate_bounded(z, 5000, heap)), data);
    // Over the limit, a preset dictionary, another method, a bad header check: refused.
    EXPECT_EQ(image::inflate_bounded(z, 4999, heap).error(), base::Decode_Error::Too_Large);
    Bytes dict = z;
    dict[1] |= 0x20;
    dict[1] = uint8_t(dict[1] + (31 - (dict[0] * 256 + dict[1]) % 31) % 31);
    EXPECT_EQ(image::inflate_bounded(dict, 5000, heap).error(), base::Decode_Error::Bad_Data);
    Bytes method = z;
    method[0] = 0x79;
    EXPECT_EQ(image::inflate_bounded(method, 5000, heap).error(), base::Decode_Error::Bad_Data);
    Bytes check = z;
    check[1] ^= 1;
    EXPECT_EQ(image::inflate_bounded(check, 5000, heap).error(), base::Decode_Error::Bad_Data);
    // A wrong Adler-32 is not read.
    Bytes adler = z;
    adler.back() ^= 0xFF;
    EXPECT_EQ(take(image::inflate_bounded(adler, 5000, heap)), data);
}

TEST(Image, DecompressionBombsAndGiantHeaders) {
    // A PNG header announcing 16 × 16 pixels with IDAT data inflating to 64 MiB: refused after
    // reading at most the announced size.
    auto chunk = [](Bytes& out, const char* type, const Bytes& body) {
        uint8_t len[4] = {uint8_t(body.size() >> 24), uint8_t(body.size() >> 16),
                          uint8_t(body.size() >> 8), uint8_t(body.size())};
        out.insert(out.end(), len, len + 4);
        Bytes crc_part(type, type + 4);
        crc_part.insert(crc_part.end(), body.begin(), body.end());
        out.insert(out.end(), crc_part.begin(), crc_part.end());
        uint32_t c = image::crc32(0, crc_part);
        out.insert(out.end(), {uint8_t(c >> 24), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    };
    auto png = [&](uint32_t w, uint32_t h, const Bytes& idat) {
        Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        chunk(out, "IHDR",
              {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
               uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), 8, 6, 0, 0, 0});
        chunk(out, "IDAT", idat);
        chunk(out, "IEND", {});
        return out;
    };
    // Refused with little memory taken: measured in the scratch arena before it is reset.
    auto refused_small = [](const Bytes& file) {
        base::arena_reset(base::scratch());
        image::work_release();
        image::Image_Result r = image::decode(file, base::heap_allocator());
        size_t taken = base::scratch().reserved + image::work_held();
        base::arena_reset(base::scratch());
        if (r) image::decoded_image_free(*r);
        return !r && taken < (size_t(16) << 20);
    };
    Bytes bomb = zlib(Bytes(64 << 20, 0));
    EXPECT_TRUE(refused_small(png(16, 16, bomb)));
    // A header of 8,192 × 8,192 16-bit RGBA (512 MiB of rows) with a few bytes of data: refused
    // before the rows' buffer is taken.
    Bytes big = png(8192, 8192, zlib(Bytes(10, 0)));
    big[24] = 16;
    uint32_t c = image::crc32(0, {big.data() + 12, 17});
    big[29] = uint8_t(c >> 24), big[30] = uint8_t(c >> 16), big[31] = uint8_t(c >> 8),
    big[32] = uint8_t(c);
    EXPECT_TRUE(refused_small(big));
    // Headers beyond the limits are refused before any pixel memory is taken, as too large; a
    // side of 1,048,576 within the pixel count, with data for every row, is refused before a
    // byte is inflated.
    EXPECT_TRUE(refused_small(png(8192, 8193, zlib(Bytes(10, 0)))));
    EXPECT_TRUE(refused_small(png(1048577, 1, zlib(Bytes(10, 0)))));
    const Bytes long_rows = png(1048576, 64, zlib(Bytes(1 << 20, 0)));
    EXPECT_TRUE(refused_small(long_rows));
    EXPECT_EQ(decode(long_rows).error, base::Decode_Error::Too_Large);
    // A BMP header of 16,384 × 16,384 (over 64 Mi pixels) and a GIF screen of 65,535 × 65,535.
    Bytes bmp(54, 0);
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[28] = 24;
    bmp[19] = 0x40, bmp[23] = 0x40; // width and height 16,384
    EXPECT_TRUE(decode(bmp).rgba.empty());
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0,
                 0,   1,   2,   3,   4,   5,   6,    0x2C, 0,    0,    0,    0,
                 1,   0,   1,   0,   0,   2,   2,    0x4C, 0x01, 0,    0x3B};
    EXPECT_TRUE(decode(gif).rgba.empty());
    base::arena_reset(base::scratch());
}

// The rows of a large PNG come from the thread's working memory, which the next picture reuses
// instead of mapping it again; a picture's memory ends with the thread or work_release.
TEST(Image, WorkingMemoryIsKeptPerThread) {
    const int64_t w = 2000, h = 1000;
    Bytes px(size_t(4 * w * h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + (i >> 12));
    Bytes png = take(image::png_encode_rgba(px, w, h, base::heap_allocator()));
    image::work_release();
    ASSERT_EQ(image::work_held(), 0u);
    EXPECT_FALSE(decode(png).rgba.empty());
    const size_t held = image::work_held();
    EXPECT_GE(held, size_t(4 * w * h));
    for (int i = 0; i < 3; ++i) {
        Pixels p = decode(png);
        ASSERT_EQ(p.rgba.size(), px.size());
        EXPECT_EQ(image::work_held(), held);
    }
    std::thread other([&] {
        EXPECT_EQ(image::work_held(), 0u);
        EXPECT_FALSE(decode(png).rgba.empty());
        EXPECT_GE(image::work_held(), size_t(4 * w * h));
    });
    other.join();
    EXPECT_EQ(image::work_held(), held);
    image::work_release();
    EXPECT_EQ(image::work_held(), 0u);
}

} // namespace

// The size read from a header alone is the size decoding gives, for every fixture other
// encoders made (PNG, JPEG, GIF, BMP and WebP, with their variants); headers that do not say
// give no size.
TEST(Image, SizeFromTheHeaderAlone) {
    int64_t checked = 0;
    for (const char* prefix : {"png-", "jpeg-", "gif-", "bmp-", "webp-"})
        for (const Fixture& f : fixtures(prefix)) {
            SCOPED_TRACE(f.name);
            const Bytes file = read_file(f.file);
            Pixels px = decode(file);
            int64_t w = 0, h = 0;
            bool said = image::picture_size(file, &w, &h);
            if (px.rgba.empty()) continue; // broken files may say anything
            ASSERT_TRUE(said);
            EXPECT_EQ(w, px.width);
            EXPECT_EQ(h, px.height);
            ++checked;
        }
    EXPECT_GT(checked, 50);
    base::arena_reset(base::scratch());
    struct Case {
        const char* name;
        Bytes file;
    } silent[] = {
        {"empty", {}},
        {"unknown", {'h', 'e', 'l', 'l', 'o'}},
        {"a PNG signature alone", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
        {"a JPEG ending before its frame", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"a JPEG whose segment runs past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0, 0}},
        {"a GIF cut in its header", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"a RIFF that is not WebP enough", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}},
    };
    for (const Case& c : silent) {
        int64_t w = -1, h = -1;
        EXPECT_FALSE(image::picture_size(c.file, &w, &h)) << c.name;
        EXPECT_EQ(w, -1) << c.name;
    }
}
