// The conversion of system-decoded pictures: the sizes a width limit gives, the 1920 x 1080
// examples (averaged 2 x 2 to 960 x 540, sampled to 1280 x 720) pixel by pixel, byte orders,
// frames too short for their rows, and pictures large enough to be cut in bands.
#include <gtest/gtest.h>

#include <vector>

#include "media/sysdecode/convert.h"

namespace {

// Checks the converter against expectations recomputed from a synthetic picture, with no fixture
// files. Picture supplies the input and the Sys_Frame describing it, convert() makes the output,
// and Out reads it and frees it. The pixel loops count mismatches and assert once per picture, so
// a broken conversion gives one number, not a message for each pixel. The same heap has to serve
// convert() and the release in Out.
const base::Allocator heap = base::heap_allocator();

// A BGRx picture whose every pixel differs from its neighbours.
struct Picture {
    int64_t w, h;
    std::vector<uint8_t> px;
    Picture(int64_t w_, int64_t h_) : w(w_), h(h_), px(size_t(w_ * h_ * 4)) {
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                uint8_t* p = &px[size_t((y * w + x) * 4)];
                // The three channels follow different formulas, wrapped to 8 bits, so a swapped
                // channel or a shifted row or column shows up. Pixel (1, 0) is 7, 13, 1 and pixel
                // (0, 1) is 3, 5, 11.
                p[0] = uint8_t(x * 7 + y * 3);
                p[1] = uint8_t(x * 13 ^ y * 5);
                p[2] = uint8_t(x + y * 11);
                // A filler other than 255, so the checks on the fourth byte prove that it is
                // written and not copied.
                p[3] = 0x55;
            }
    }
    // The frame borrows px, so the Picture must outlive every use of it.
    sysdecode::Sys_Frame frame() const {
        sysdecode::Sys_Frame f;
        f.pixels = px.data();
        f.size = int64_t(px.size());
        f.stride = w * 4;
        f.width = w;
        f.height = h;
        return f;
    }
    const uint8_t* at(int64_t x, int64_t y) const { return &px[size_t((y * w + x) * 4)]; }
};

// Owns the converted pixels and frees them with the byte count the conversion reported. It is
// built in place and not copied, since two owners would free the same block.
struct Out {
    sysdecode::Converted c;
    explicit Out(sysdecode::Converted cv) : c(cv) {}
    ~Out() {
        if (c.pixels) base::mem_free(heap, c.pixels, size_t(c.bytes));
    }
    const uint8_t* at(int64_t x, int64_t y) const { return c.pixels + (y * c.width + x) * 4; }
};

TEST(Convert, OutputSizes) {
    // A limit of 0, below 0 or above the width leaves the size alone. Otherwise the height is
    // scaled and rounded down, but to no less than 1: 480 x 639 / 640 = 479.25 gives 479, and 1 x
    // 10 / 1000 gives 1.
    struct Case {
        int64_t w, h, max_w, want_w, want_h;
    } cases[] = {
        {1920, 1080, 960, 960, 540},    {1920, 1080, 1280, 1280, 720}, {1920, 1080, 0, 1920, 1080},
        {1920, 1080, 4000, 1920, 1080}, {1920, 1080, -3, 1920, 1080},  {3, 1, 1, 1, 1},
        {1000, 1, 10, 10, 1},           {640, 480, 639, 639, 479},
    };
    for (const Case& c : cases) {
        int64_t w = 0, h = 0;
        sysdecode::output_size(c.w, c.h, c.max_w, &w, &h);
        EXPECT_EQ(w, c.want_w) << c.w << "x" << c.h << " limit " << c.max_w;
        EXPECT_EQ(h, c.want_h) << c.w << "x" << c.h << " limit " << c.max_w;
    }
}

TEST(Convert, HalvedPicturesAreAveraged) {
    const Picture in(1920, 1080);
    for (bool bgra : {false, true}) {
        SCOPED_TRACE(bgra);
        Out out(sysdecode::convert(in.frame(), 960, bgra, heap));
        ASSERT_EQ(out.c.width, 960);
        ASSERT_EQ(out.c.height, 540);
        ASSERT_EQ(out.c.bytes, 960 * 540 * 4);
        int bad = 0;
        for (int64_t y = 0; y < 540; ++y)
            for (int64_t x = 0; x < 960; ++x) {
                const uint8_t* o = out.at(x, y);
                for (int c = 0; c < 3; ++c) {
                    // The sum is divided with truncation, so rounding to nearest would fail. At
                    // output (0, 0) green is 0 + 13 + 5 + 8 = 26, which must give 6.
                    const int sum = in.at(2 * x, 2 * y)[c] + in.at(2 * x + 1, 2 * y)[c] +
                                    in.at(2 * x, 2 * y + 1)[c] + in.at(2 * x + 1, 2 * y + 1)[c];
                    // Green stays in the middle. Blue lands in byte 0 and red in byte 2 when bgra
                    // is set, and they trade places when it is not.
                    const int where = c == 1 ? 1 : (c == 0) == bgra ? 0 : 2;
                    bad += o[where] != sum / 4;
                }
                bad += o[3] != 255;
            }
        EXPECT_EQ(bad, 0);
    }
}

TEST(Convert, OtherSizesAreSampled) {
    const Picture in(1920, 1080);
    Out out(sysdecode::convert(in.frame(), 1280, false, heap));
    ASSERT_EQ(out.c.width, 1280);
    ASSERT_EQ(out.c.height, 720);
    int bad = 0;
    for (int64_t y = 0; y < 720; ++y)
        for (int64_t x = 0; x < 1280; ++x) {
            // nearest: column 1920 x / 1280, row 1080 y / 720
            const uint8_t* i = in.at(x * 3 / 2, y * 3 / 2);
            // Both ratios are 3 / 2 rounded down: output column 1 reads input column 1, column 2
            // reads 3, and the last, 1279, reads 1918.
            const uint8_t* o = out.at(x, y);
            bad += o[0] != i[2] || o[1] != i[1] || o[2] != i[0] || o[3] != 255;
        }
    EXPECT_EQ(bad, 0);
}

TEST(Convert, UnshrunkPicturesAreCopiedInTheirOrder) {
    // 400 x 300 is converted by the caller alone; 1200 x 900 in bands on the pool when there
    // is one. Both give every pixel in place.
    for (int64_t w : {400, 1200}) {
        const Picture in(w, w * 3 / 4);
        // No limit, a limit equal to the width and one just above it must all avoid shrinking.
        for (int64_t limit : {int64_t(0), w, w + 1}) {
            Out out(sysdecode::convert(in.frame(), limit, true, heap));
            ASSERT_EQ(out.c.width, in.w);
            ASSERT_EQ(out.c.height, in.h);
            int bad = 0;
            for (int64_t y = 0; y < in.h; ++y)
                for (int64_t x = 0; x < in.w; ++x) {
                    const uint8_t *i = in.at(x, y), *o = out.at(x, y);
                    bad += o[0] != i[0] || o[1] != i[1] || o[2] != i[2] || o[3] != 255;
                }
            EXPECT_EQ(bad, 0) << w << " limit " << limit;
        }
    }
}

TEST(Convert, FramesThatDoNotCoverTheirRowsStayBlank) {
    const Picture in(64, 48);
    // Each case breaks one condition on a 64 x 48 picture, whose rows take 256 bytes and whose
    // whole takes 12288: a size of 12287, then strides of 252, 0 and -256.
    struct Case {
        const char* what;
        int64_t size_cut, stride;
    } cases[] = {
        {"one byte short", 1, 64 * 4},
        {"stride below a row", 0, 64 * 4 - 4},
        {"stride that does not step", 0, 0},
        {"stride backwards", 0, -64 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysdecode::Sys_Frame f = in.frame();
        f.size -= c.size_cut;
        f.stride = c.stride;
        Out out(sysdecode::convert(f, 32, false, heap));
        ASSERT_EQ(out.c.width, 32);
        ASSERT_EQ(out.c.height, 24);
        ASSERT_TRUE(out.c.pixels);
        bool blank = true;
        // The fourth byte must be 0 too, which tells an untouched output from a converted black
        // picture, where it would be 255.
        for (int64_t i = 0; i < out.c.bytes; ++i) blank &= out.c.pixels[i] == 0;
        EXPECT_TRUE(blank);
    }
    // A default frame has no pixels and no size, so the result is empty and Out has nothing to
    // free.
    sysdecode::Sys_Frame empty;
    Out none(sysdecode::convert(empty, 0, false, heap));
    EXPECT_EQ(none.c.pixels, nullptr);
    EXPECT_EQ(none.c.width, 0);
    // One row shrunk by the limit is still one row.
    const Picture row(3000, 1);
    Out thin(sysdecode::convert(row.frame(), 100, false, heap));
    EXPECT_EQ(thin.c.width, 100);
    EXPECT_EQ(thin.c.height, 1);
    // Output column 1 reads input column 1 x 3000 / 100 = 30. With bgra off, byte 0 holds red,
    // here 30, where blue would be 210.
    EXPECT_EQ(thin.at(1, 0)[0], row.at(30, 0)[2]);
}

TEST(Convert, PoolSizeFollowsTheProcessors) {
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    // One processor is left for the calling thread and the pool stops at 3: 8 processors give 3
    // threads, 2 give 1, and 1 gives none. The affinity mask counts only the processors this
    // process may use.
    EXPECT_EQ(sysdecode::pool_threads(), std::min(CPU_COUNT(&set) - 1, 3));
}

} // namespace
