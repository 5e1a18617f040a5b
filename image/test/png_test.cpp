// PNG decoding of every colour type, bit depth, palette, transparency chunk and interlacing
// against the expected samples; faults; the writer's output re-decoded and checked by pngcheck.
#include <gtest/gtest.h>

#include "base/arena.h"
#include "flate/inflate.h"
#include "image/decoders.h"
#include "image/test/support.h"

namespace {

using namespace image_test;

TEST(Png, DecodesEveryColourTypeDepthAndInterlace) {
    std::vector<Fixture> fx = fixtures("png-");
    ASSERT_GT(fx.size(), 50u);
    for (const Fixture& f : fx) {
        SCOPED_TRACE(f.name);
        Pixels got = decode(read_file(f.file));
        if (f.expected == "-") {
            EXPECT_TRUE(got.rgba.empty());
            continue;
        }
        Pixels want = read_expected(f.expected);
        want.rgba = premultiply(want.rgba);
        EXPECT_EQ(max_difference(got, want), 0);
    }
}

TEST(Png, WriterOutputRedecodesExactlyAndPassesPngcheck) {
    struct Size {
        int64_t w, h;
    };
    const Size sizes[] = {{1, 1}, {2, 1}, {3, 7}, {64, 33}, {1000, 3}};
    uint32_t x = 99;
    for (image::Png_Filter filter : {image::Png_Filter::Sub, image::Png_Filter::Up})
        for (const Size& s : sizes) {
            SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " filter " +
                         std::to_string(int(filter)));
            Bytes px(size_t(4 * s.w * s.h));
            for (uint8_t& b : px) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
            Bytes file = take(image::png_encode_rgba(px, s.w, s.h, base::heap_allocator(), filter));
            ASSERT_FALSE(file.empty());
            // Straight pixels back through the PNG decoder itself.
            image::Picture_Result pic = image::png_decode(file);
            ASSERT_TRUE(pic);
            image::Image_Result img = image::png_decode_rgba(*pic, base::heap_allocator());
            ASSERT_TRUE(img);
            EXPECT_EQ(Bytes(img->pixels.begin(), img->pixels.end()), px);
            image::decoded_image_free(*img);
            base::arena_reset(base::scratch());
            std::string path = temp_dir() + "/written.png";
            write_file(path, file);
            EXPECT_EQ(run("pngcheck -q " + path + " >/dev/null"), 0);
        }
}

TEST(Png, WriterFixedBytes) {
    // Two pixels: the Sub filter gives 01 0A 14 1E 28 05 00 FB D7.
    Bytes px = {10, 20, 30, 40, 15, 20, 25, 255};
    Bytes file = take(image::png_encode_rgba(px, 2, 1, base::heap_allocator()));
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Bytes(file.end() - 4, file.end()), (Bytes{0xAE, 0x42, 0x60, 0x82}));
    // The IDAT payload starts at offset 41 and runs to the IEND chunk.
    int64_t idat_len = (file[33] << 24) | (file[34] << 16) | (file[35] << 8) | file[36];
    base::Array<uint8_t> raw{};
    ASSERT_TRUE(flate::inflate_zlib({file.data() + 41, size_t(idat_len)}, raw, 100));
    EXPECT_EQ(Bytes(raw.begin(), raw.end()),
              (Bytes{0x01, 0x0A, 0x14, 0x1E, 0x28, 0x05, 0x00, 0xFB, 0xD7}));
    base::array_free(raw);
    // Refused for empty or short input.
    EXPECT_EQ(image::png_encode_rgba(px, 0, 1, base::heap_allocator()).error(),
              base::Decode_Error::Bad_Data);
    EXPECT_EQ(image::png_encode_rgba(px, 3, 1, base::heap_allocator()).error(),
              base::Decode_Error::Truncated);
    base::arena_reset(base::scratch());
}

TEST(Png, StructuralFaults) {
    Bytes good = read_file(fixtures("png-c2-d8-i0-5x3")[0].file);
    ASSERT_FALSE(decode(good).rgba.empty());
    // Truncated inside the last IDAT: the chunk length check fails.
    size_t iend = good.size() - 12;
    Pixels cut = decode(Bytes(good.begin(), good.begin() + long(iend) - 3));
    EXPECT_TRUE(cut.rgba.empty());
    EXPECT_EQ(cut.error, base::Decode_Error::Truncated);
    // Without IEND after complete IDATs: decodes.
    EXPECT_FALSE(decode(Bytes(good.begin(), good.begin() + long(iend))).rgba.empty());
    // Extra bytes after IEND are ignored.
    Bytes extra = good;
    extra.insert(extra.end(), {1, 2, 3, 4, 5});
    EXPECT_FALSE(decode(extra).rgba.empty());
    // Too short, wrong signature.
    EXPECT_TRUE(decode(Bytes(good.begin(), good.begin() + 32)).rgba.empty());
    Bytes sig = good;
    sig[1] = 'Q';
    EXPECT_TRUE(decode(sig).rgba.empty());
    // A broken chunk checksum is corrupt data.
    Bytes crc = good;
    crc[29] ^= 1;
    Pixels bad = decode(crc);
    EXPECT_TRUE(bad.rgba.empty());
    EXPECT_EQ(bad.error, base::Decode_Error::Bad_Data);
}

} // namespace
