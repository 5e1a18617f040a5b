// Inter prediction: vectors (the chroma mean of small blocks' quarters), full- and sub-sample
// positions, vectors far outside the frame, compound averaging, scaled references and a
// reference that cannot be used. Bilinear kernels throughout: they are the built-in ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {
namespace {

// A 64×64 4:2:0 frame predicting from a reference (slot buffer 1) of a chosen size whose luma
// samples are (3x + y) & 255.
struct Scene {
    std::unique_ptr<Vp9_Decoder> d = std::make_unique<Vp9_Decoder>();
    Tile_Scratch scratch{};
    Tile_Context tile{};
    Block b{};
    Scene(int64_t ref_w = 64, int64_t ref_h = 64, int ssx = 1, int ssy = 1) {
        init(*d, base::heap_allocator());
        Vp9_Header& h = d->header;
        h.subsampling_x = ssx;
        h.subsampling_y = ssy;
        make_buffer(ref_w, ref_h); // buffer 0: the reference
        d->slots[0] = 0;
        recount_references(*d);
        make_buffer(64, 64); // buffer 1: the frame
        d->current = 1;
        h.width = h.height = 64;
        d->mi_cols = d->mi_rows = 8;
        d->ref_scale[Last_Frame] = {0,
                                    (ref_w << 14) / 64,
                                    (ref_h << 14) / 64,
                                    ((ref_w << 14) / 64 * 16) >> 14,
                                    ((ref_h << 14) / 64 * 16) >> 14,
                                    ref_w != 64 || ref_h != 64};
        d->ref_scale[Golden_Frame] = {-1, 0, 0, 0, 0, 0};
        Plane& y = d->buffers[0].planes[0];
        for (int64_t r = -32; r < y.alloc_height + 32; ++r)
            for (int64_t c = -32; c < y.alloc_width + 32; ++c)
                y.data[y.origin + r * y.stride + c] = uint8_t((3 * c + r) & 255);
        tile.decoder = d.get();
        tile.scratch = &scratch;
        b.mi.size = Block_8x8;
        b.mi.interp_filter = Filter_Bilinear;
        b.mi.ref_frame[0] = Last_Frame;
        b.mi.ref_frame[1] = -1;
        b.mi_row = b.mi_col = 2;
    }
    ~Scene() { destroy(*d); }
    void make_buffer(int64_t w, int64_t h) {
        d->header.width = w;
        d->header.height = h;
        d->sb64_cols = (((w + 7) >> 3) + 7) >> 3;
        d->sb64_rows = (((h + 7) >> 3) + 7) >> 3;
        Acquired a = acquire_frame_buffer(*d);
        ASSERT_EQ(a.result, Vp9_Result::Ok);
        d->buffers[a.index].width = w;
        d->buffers[a.index].height = h;
        d->buffers[a.index].slot_count = 1; // keep it from being handed out again
    }
    void set_mv(int16_t row, int16_t col, int list = 0) {
        for (Mv& m : b.mi.mv[list]) m = {row, col};
    }
    int out(int64_t x, int64_t y, int plane = 0) {
        Plane& p = d->buffers[1].planes[plane];
        return p.data[p.origin + y * p.stride + x];
    }
    int ref(int64_t x, int64_t y) { return (3 * x + y) & 255; }
};

TEST(Inter, WholeAndHalfSampleVectors) {
    struct Case {
        int16_t row, col; // eighth samples
        int want00;       // predicted luma at the block's first sample (16, 16)
    };
    const Case cases[] = {
        {0, 0, (3 * 16 + 16)},
        {8, 16, 3 * 18 + 17},                        // whole samples: a copy
        {0, 4, (3 * 16 + 16 + 3 * 17 + 16 + 1) / 2}, // half a sample across: the mean
        {4, 0, (3 * 16 + 16 + 3 * 16 + 17 + 1) / 2}, // half a sample down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
        Scene s;
        s.set_mv(c.row, c.col);
        predict_inter(s.tile, s.b, 0, 16, 16, 8, 8, 0);
        EXPECT_EQ(s.out(16, 16), c.want00);
        EXPECT_EQ(s.tile.corrupt, 0);
    }
}

TEST(Inter, FarVectorsRepeatTheEdges) {
    // Far up and left, clamped to the limit: every sample is the reference's corner value or
    // its edge rows and columns repeated, as an infinitely extended reference gives.
    Scene s;
    s.set_mv(-30000, -30000);
    predict_inter(s.tile, s.b, 0, 16, 16, 8, 8, 0);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(s.out(16 + c, 16 + r), s.ref(0, 0));
    Scene f;
    f.set_mv(0, 30000); // far right: the last column repeated along each row
    predict_inter(f.tile, f.b, 0, 16, 16, 8, 8, 0);
    for (int r = 0; r < 8; ++r) EXPECT_EQ(f.out(20, 16 + r), f.ref(63, 16 + r));
}

TEST(Inter, ChromaVectorOfSmallBlocks) {
    struct Case {
        int ssx, ssy, quarter;
        int16_t cols[4]; // eighth luma samples
        int want;        // predicted chroma at column 8: 16 × 8 + the vector in sixteenths
    };
    const Case cases[] = {
        {1, 1, 0, {8, 8, 8, 10}, 128 + 9},     // (34 + 2) / 4 = 9
        {1, 1, 0, {-8, -8, -8, -10}, 128 - 9}, // (-34 - 2) / 4 = -9
        {1, 0, 1, {0, 6, 10, 100}, 128 + 8},   // the second 4:2:2 block: quarters 1 and 2
        {0, 1, 1, {0, 6, 100, 10}, 128 + 16},  // 4:4:0: quarters 1 and 3, twice the scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ssx) + std::to_string(c.ssy));
        Scene s(64, 64, c.ssx, c.ssy);
        s.b.mi.size = Block_4x4;
        for (int q = 0; q < 4; ++q) s.b.mi.mv[0][q] = {0, c.cols[q]};
        // A ramp of 16 per column: bilinear prediction reads the vector off exactly.
        Plane& u = s.d->buffers[0].planes[1];
        for (int64_t r = -32; r < u.alloc_height + 32; ++r)
            for (int64_t x = -32; x < u.alloc_width + 32; ++x)
                u.data[u.origin + r * u.stride + x] = uint8_t(x < 0 ? 0 : x > 15 ? 240 : 16 * x);
        predict_inter(s.tile, s.b, 1, 8, 8, 4, 4, c.quarter);
        EXPECT_EQ(s.out(8, 8, 1), c.want);
    }
}

TEST(Inter, CompoundAveragesWithTiesUp) {
    Scene s;
    s.b.mi.ref_frame[1] = Last_Frame;
    s.set_mv(0, 0, 0);
    s.set_mv(0, 8, 1); // one sample to the right: +3
    predict_inter(s.tile, s.b, 0, 16, 16, 8, 8, 0);
    // (64 + 67 + 1) >> 1 = 66
    EXPECT_EQ(s.out(16, 16), 66);
}

TEST(Inter, ScaledReference) {
    // A reference twice the frame's size: each output sample steps two reference samples.
    Scene s(128, 128);
    s.set_mv(0, 0);
    s.b.mi.size = Block_64x64;
    s.b.mi_row = s.b.mi_col = 0;
    predict_inter(s.tile, s.b, 0, 0, 0, 64, 64, 0);
    for (int c = 0; c < 60; c += 7) EXPECT_EQ(s.out(c, 4), s.ref(2 * c, 8)) << c;
    EXPECT_EQ(s.tile.corrupt, 0);
}

TEST(Inter, UnusableReferenceMarksTheTile) {
    Scene s;
    s.b.mi.ref_frame[0] = Golden_Frame;
    predict_inter(s.tile, s.b, 0, 16, 16, 8, 8, 0);
    EXPECT_EQ(s.tile.corrupt, 1);
    // Every filter has its kernels: each sums to 128, position 0 is the unit kernel.
    for (int filter = 0; filter < 4; ++filter) {
        const int16_t(*k)[8] = subpel_kernels(filter);
        ASSERT_NE(k, nullptr);
        EXPECT_EQ(k[0][3], 128);
        for (int p = 0; p < 16; ++p) {
            int sum = 0;
            for (int t = 0; t < 8; ++t) sum += k[p][t];
            EXPECT_EQ(sum, 128) << filter << " " << p;
        }
    }
}

// The vector filter passes against the filter's definition, for every kernel of the four
// filters, every block width, one block's and a two-pass block's heights (odd), both directions,
// on random samples and on samples that put 255 under every positive tap and 0 under every
// negative one (and the reverse), where the sums reach past 16 bits.
TEST(Inter, VectorPassesGiveTheFilterSums) {
    if (!use_avx2) GTEST_SKIP() << "this processor has no AVX2";
    constexpr int64_t stride = 160;
    std::vector<uint8_t> src(stride * 96), got(64 * 80), want(64 * 80);
    uint32_t seed = 1;
    auto rnd = [&] { return (seed = seed * 1103515245 + 12345) >> 16; };
    const uint8_t* origin = src.data() + 8 * stride + 8;
    for (int filter = 0; filter < 4; ++filter)
        for (int frac = 1; frac < 16; ++frac) {
            const int16_t* k = subpel_kernels(filter)[frac];
            for (int fill = 0; fill < 3; ++fill) {
                for (size_t i = 0; i < src.size(); ++i) {
                    // Along a row and down a column alike, sample t of each 8 lies under tap t.
                    const int t = int((i % stride + i / stride) % 8);
                    src[i] = fill == 0 ? uint8_t(rnd()) : (k[t] > 0) == (fill == 1) ? 255 : 0;
                }
                for (int w : {4, 8, 16, 32, 64})
                    for (int h : {4, w, 71})
                        for (int64_t step : {int64_t(1), stride}) {
                            if (step != 1 && h > 64) continue;
                            SCOPED_TRACE(testing::Message()
                                         << "filter " << filter << " frac " << frac << " fill "
                                         << fill << " " << w << "x" << h << " step " << step);
                            std::fill(got.begin(), got.end(), 7);
                            std::fill(want.begin(), want.end(), 7);
                            for (int r = 0; r < h; ++r)
                                for (int c = 0; c < w; ++c) {
                                    int sum = 0;
                                    for (int t = 0; t < 8; ++t)
                                        sum += k[t] * origin[r * stride + c + (t - 3) * step];
                                    want[r * 64 + c] = uint8_t(std::clamp((sum + 64) >> 7, 0, 255));
                                }
                            convolve_avx2(origin, stride, step, got.data(), 64, w, h, k);
                            ASSERT_EQ(got, want);
                        }
            }
        }
}

} // namespace
} // namespace vp9
