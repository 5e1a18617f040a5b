// The loop filter: its limit table, the line filter's choices on hand-made lines, and the
// record-driven 4:2:0 path against the generic path on random block layouts (odd sizes, every
// transform size, skipped inter blocks, segments whose level is 0), sample for sample.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "media/vp9/blocks.h"
#include "media/vp9/internal.h"

namespace vp9 {
namespace {

// Checks the loop filter at three depths: the limits for a level and sharpness, one line of
// samples across an edge, and whole frames. The whole-frame tests build a Frame, a decoder whose
// levels, block layout and samples come from a seeded generator, so a seed reproduces a failure.
// They take the planes with samples(), filter, compare, and call restore() where a second path
// needs the same input. In 4:2:0 each block is kept both as mode info and as loop-filter records,
// and the two have to agree before the paths are compared.
TEST(Loop_Filter, LimitTable) {
    struct Case {
        int level, sharpness, interior, edge, threshold;
    };
    // Sharpness shifts the level right (by 0 at 0, by 1 up to 4, by 2 above) and, when not 0, caps
    // the interior limit at 9 - sharpness; the limit is at least 1. The edge limit is 2 * (level +
    // 2) + interior and the threshold is level >> 4. For level 40, sharpness 5: 40 >> 2 = 10 is
    // capped to 4, the edge limit is 84 + 4 = 88, and the threshold is 2.
    const Case cases[] = {
        {63, 0, 63, 193, 3}, {32, 3, 6, 74, 2}, {63, 7, 2, 132, 3},
        {0, 0, 1, 5, 0},     {17, 1, 8, 46, 1}, {40, 5, 4, 88, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.sharpness));
        Lf_Limits t;
        build_lf_limits(c.sharpness, t);
        EXPECT_EQ(t.v[0][c.level], c.interior);
        EXPECT_EQ(t.v[1][c.level], c.edge);
        EXPECT_EQ(t.v[2][c.level], c.threshold);
    }
}

TEST(Loop_Filter, LineFilterChoices) {
    struct Case {
        const char* what;
        std::vector<int> line; // p7..p0 then q0..q7
        int size;
        std::vector<int> want;
    };
    // Level 20, sharpness 0: interior limit 20, edge limit 64, threshold 1.
    const Case cases[] = {
        {"a step too big for the edge limit is left alone",
         {10, 10, 10, 10, 10, 10, 10, 10, 200, 200, 200, 200, 200, 200, 200, 200},
         2,
         {10, 10, 10, 10, 10, 10, 10, 10, 200, 200, 200, 200, 200, 200, 200, 200}},
        {"two flat sides 16-wide take the 15-tap filter",
         {40, 40, 40, 40, 40, 40, 40, 40, 50, 50, 50, 50, 50, 50, 50, 50},
         2,
         {40, 41, 41, 42, 43, 43, 44, 44, 46, 46, 47, 48, 48, 49, 49, 50}},
        {"the same line 8-wide takes the 7-tap filter",
         {40, 40, 40, 40, 40, 40, 40, 40, 50, 50, 50, 50, 50, 50, 50, 50},
         1,
         {40, 40, 40, 40, 40, 41, 43, 44, 46, 48, 49, 50, 50, 50, 50, 50}},
        {"high edge variance: the narrow filter moves p0 and q0 only",
         {60, 60, 60, 60, 60, 60, 62, 64, 70, 72, 74, 74, 74, 74, 74, 74},
         0,
         {60, 60, 60, 60, 60, 60, 62, 65, 69, 72, 74, 74, 74, 74, 74, 74}},
    };
    // The edge test is 2 * |p0 - q0| + |p1 - q1| / 2 against 64: the step of 190 gives 475 and is
    // skipped, the step of 10 gives 25 and is filtered. In the last case |p1 - p0| = 2 exceeds the
    // threshold 1, so the narrow filter computes (62 - 72) + 3 * (70 - 64) = 8, which rounds to a
    // move of 1 on each side: 64 becomes 65 and 70 becomes 69.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t line[16];
        for (int i = 0; i < 16; ++i) line[i] = uint8_t(c.line[size_t(i)]);
        // The pointer is to q0, with the p samples at negative offsets; a step of 1 walks across
        // the edge. All 16 samples are compared, so a filter that reaches too far is caught too.
        filter_line(line + 8, 1, lf_params(20, 0, c.size));
        for (int i = 0; i < 16; ++i) EXPECT_EQ(line[i], c.want[size_t(i)]) << "sample " << i;
    }
}

// A decoder with a current buffer and per-8×8 arrays for a frame of the given size.
struct Frame {
    std::unique_ptr<Vp9_Decoder> d = std::make_unique<Vp9_Decoder>();
    std::mt19937 rng;
    // Draws are taken in a fixed order (levels, deltas, layout, samples), so inserting one changes
    // every later choice for all seeds.
    Frame(int64_t w, int64_t h, int ssx, int ssy, uint32_t seed) : rng(seed) {
        init(*d, base::heap_allocator());
        Vp9_Header& hd = d->header;
        hd.width = w;
        hd.height = h;
        hd.subsampling_x = ssx;
        hd.subsampling_y = ssy;
        // The level stays in 1..63, because a frame level of 0 would leave nothing to compare.
        hd.filter_level = 1 + rng() % 63;
        hd.sharpness = rng() % 8;
        hd.segmentation_enabled = 1;
        d->lf_delta_enabled = 1;
        d->lf_ref_deltas[0] = 1;
        d->lf_ref_deltas[2] = -1;
        d->lf_mode_deltas[1] = int64_t(rng() % 5) - 2;
        d->seg_feature_enabled[5][Seg_Alt_L] = 1; // segment 5 switches the filter off
        // In absolute mode a segment's value replaces the frame level; as a delta, a value of 0
        // would leave the level as it was.
        d->seg_abs_delta = 1;
        // Sizes round up to whole 8×8 units and then to whole superblocks. A width of 97 gives 13
        // columns, 2 superblocks and a stride of 16, so the grid has cells to the right of the
        // frame.
        d->mi_cols = (w + 7) >> 3;
        d->mi_rows = (h + 7) >> 3;
        d->sb64_cols = (d->mi_cols + 7) >> 3;
        d->sb64_rows = (d->mi_rows + 7) >> 3;
        d->mi_stride = d->sb64_cols * 8;
        // EXPECT is used here because gtest's ASSERT macros return from the function, which a
        // constructor does not allow.
        EXPECT_EQ(alloc(*d), Vp9_Result::Ok);
        Acquired a = acquire_frame_buffer(*d);
        EXPECT_EQ(a.result, Vp9_Result::Ok);
        d->current = a.index;
        setup_segment_tables(*d);
        for (int64_t r = 0; r < d->mi_rows; r += 8)
            for (int64_t c = 0; c < d->mi_cols; c += 8) place(r, c, Block_64x64);
        paint();
    }
    ~Frame() { destroy(*d); }

    // Stores one random block: a single pool entry at its top-left cell, with every grid cell it
    // covers inside the frame holding that entry's index. Both paths thus see the same block,
    // whichever of its cells they look at.
    void block(int64_t r, int64_t c, int size) {
        Mode_Info mi{};
        mi.size = uint8_t(size);
        // The transform never exceeds the block: 64x64 draws from all four sizes, while blocks
        // under 8x8 are held to the smallest.
        mi.tx_size = size < Block_8x8 ? 0 : uint8_t(rng() % (max_txsize_lookup[size] + 1));
        bool inter = rng() % 2;
        mi.ref_frame[0] = int8_t(inter ? 1 + rng() % 3 : 0);
        mi.ref_frame[1] = -1;
        mi.y_mode = uint8_t(inter ? Nearest_Mv + rng() % 4 : rng() % 10);
        mi.skip = rng() % 3 == 0;
        mi.segment_id = uint8_t(rng() % 8);
        int64_t at = r * d->mi_stride + c;
        d->mode_info_pool[at] = mi;
        for (int64_t y = r; y < r + num_8x8_blocks_high_lookup[size] && y < d->mi_rows; ++y)
            for (int64_t x = c; x < c + num_8x8_blocks_wide_lookup[size] && x < d->mi_cols; ++x)
                d->mode_info_grid[y * d->mi_stride + x] = uint32_t(at);
        // Records exist for 4:2:0 only; with other subsamplings the mode info is all the filter
        // has.
        if (d->header.subsampling_x && d->header.subsampling_y) write_lf_records(*d, mi, r, c);
    }

    // A random partition tree with the decoder's rules at the frame's edges.
    void place(int64_t r, int64_t c, int size) {
        if (r >= d->mi_rows || c >= d->mi_cols) return;
        int64_t half = num_8x8_blocks_wide_lookup[size] / 2;
        if (size == Block_8x8) {
            const int subs[4] = {Block_8x8, Block_8x4, Block_4x8, Block_4x4};
            block(r, c, subs[rng() % 4]);
            return;
        }
        // Each flag says whether the second half begins inside the frame. A 30-wide frame has 4
        // columns, so for a 64x64 root at column 0 the test 0 + 4 < 4 fails, and only a vertical
        // partition or a split remains.
        bool rows = r + half < d->mi_rows, cols = c + half < d->mi_cols;
        int choice = rng() % 4; // none, horizontal, vertical, split
        if (!rows && !cols) choice = 3;
        else if (!rows) choice = choice % 2 ? 1 : 3;
        else if (!cols) choice = choice % 2 ? 2 : 3;
        int sub = size - 3; // the next square size down
        switch (choice) {
        case 0: block(r, c, size); break;
        case 1:
            // The block sizes are ordered so that size - 1 is the full-width, half-height shape
            // and size - 2 the half-width, full-height one. The second half is stored only when it
            // starts inside the frame.
            block(r, c, size - 1);
            if (r + half < d->mi_rows) block(r + half, c, size - 1);
            break;
        case 2:
            block(r, c, size - 2);
            if (c + half < d->mi_cols) block(r, c + half, size - 2);
            break;
        default:
            // Quadrants outside the frame need no test here, since place() returns at once for
            // them.
            place(r, c, sub);
            place(r, c + half, sub);
            place(r + half, c, sub);
            place(r + half, c + half, sub);
        }
    }

    // Smooth areas with small steps (the wide filters' case) and noisy ones (the narrow).
    void paint() {
        // The whole allocation is painted, padding included. Values run from 100 to 105 in smooth
        // areas and up to 143 in noisy ones, so the cast to a byte cannot wrap.
        Picture_Buffer& b = d->buffers[d->current];
        for (Plane& p : b.planes) {
            for (int64_t i = 0; i < p.size; ++i) {
                int64_t y = i / p.stride, x = i % p.stride;
                bool noisy = ((x / 24) + (y / 20)) % 3 == 0;
                int v = 100 + int((x / 8 + y / 8) % 5) + int(rng() % (noisy ? 40 : 2));
                p.data[i] = uint8_t(v);
            }
        }
    }

    // Copies whole planes rather than visible rows, so a stray write into the padding also shows
    // up as a difference.
    std::vector<uint8_t> samples() const {
        std::vector<uint8_t> out;
        for (const Plane& p : d->buffers[d->current].planes)
            out.insert(out.end(), p.data, p.data + p.size);
        return out;
    }
    // Expects a snapshot of this same frame, since the planes are laid back by their sizes in the
    // order samples() joined them.
    void restore(const std::vector<uint8_t>& s) {
        size_t at = 0;
        for (Plane& p : d->buffers[d->current].planes) {
            std::memcpy(p.data, s.data() + at, size_t(p.size));
            at += size_t(p.size);
        }
    }
};

TEST(Loop_Filter, FastPathEqualsGenericPath) {
    // Both builds of the fast path: the baseline one and, where the processor has it, AVX2.
    const bool avx2 = use_avx2;
    const int64_t sizes[][2] = {{64, 64}, {97, 61}, {200, 136}, {352, 288},
                                {8, 8},   {72, 24}, {136, 40},  {30, 200}};
    for (const bool build : {false, true}) {
        if (build && !avx2) continue;
        use_avx2 = build;
        // Restarting the seed gives both builds the same 32 frames, 8 sizes with 4 rounds each.
        uint32_t seed = 1;
        for (const auto& wh : sizes) {
            for (int round = 0; round < 4; ++round, ++seed) {
                SCOPED_TRACE(std::string(build ? "AVX2 " : "baseline ") + std::to_string(wh[0]) +
                             "x" + std::to_string(wh[1]) + " seed " + std::to_string(seed));
                Frame f(wh[0], wh[1], 1, 1, seed);
                std::vector<uint8_t> before = f.samples();
                for (int64_t r = 0; r < f.d->mi_rows; r += 8) loop_filter_row(*f.d, r);
                std::vector<uint8_t> generic = f.samples();
                f.restore(before);
                loop_filter_frame(*f.d);
                std::vector<uint8_t> fast = f.samples();
                // Narrower frames may hold so few edges that an unchanged picture is legitimate,
                // so the check that something happened is kept to widths of 64 and more.
                if (wh[0] >= 64) { EXPECT_TRUE(generic != before) << "nothing was filtered"; }
                ASSERT_EQ(fast.size(), generic.size());
                size_t diffs = 0, first = 0;
                for (size_t i = 0; i < fast.size(); ++i)
                    if (fast[i] != generic[i] && diffs++ == 0) first = i;
                EXPECT_EQ(diffs, 0u) << "first at byte " << first;
            }
        }
    }
    use_avx2 = avx2;
}

TEST(Loop_Filter, OtherSubsamplingsStayInsideTheirPlanes) {
    // Generic path only; the sanitizers watch every access, including the odd column counts.
    const int ss[][2] = {{0, 0}, {1, 0}, {0, 1}};
    uint32_t seed = 100;
    for (const auto& s : ss)
        for (const int64_t w : {97, 64, 136}) {
            Frame f(w, 61, s[0], s[1], seed++);
            std::vector<uint8_t> before = f.samples();
            loop_filter_frame(*f.d);
            EXPECT_TRUE(f.samples() != before) << "nothing was filtered";
        }
}

TEST(Loop_Filter, FrameBorderAndLevelZero) {
    Frame f(64, 64, 1, 1, 7);
    // Every block in segment 5 (level 0): nothing changes.
    for (int64_t i = 0; i < f.d->mi_stride * f.d->grid_rows; ++i)
        f.d->mode_info_pool[i].segment_id = 5;
    for (int64_t r = 0; r < f.d->mi_rows; ++r)
        for (int64_t c = 0; c < f.d->mi_cols; ++c) {
            int64_t at = f.d->mode_info_grid[r * f.d->mi_stride + c];
            // A cell that holds its own index is the top-left of a block, so each block's records
            // are rewritten once. Without this the records would still describe the segments drawn
            // at construction, and the record-driven path would filter.
            if (at == r * f.d->mi_stride + c) write_lf_records(*f.d, f.d->mode_info_pool[at], r, c);
        }
    std::vector<uint8_t> before = f.samples();
    loop_filter_frame(*f.d);
    EXPECT_TRUE(f.samples() == before);
    // No restore is needed between the paths, as the first has just been shown to change nothing.
    for (int64_t r = 0; r < f.d->mi_rows; r += 8) loop_filter_row(*f.d, r);
    EXPECT_TRUE(f.samples() == before);
}

} // namespace
} // namespace vp9
