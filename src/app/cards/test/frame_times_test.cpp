// The frame-times card's lines: frames and keys recorded in their rings (the newest slot, the
// typical time the upper middle), the texts before anything was measured and without a split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/cards/frame_times.h"
#include "src/app/core/app.h"

namespace {

using namespace app;

constexpr int64_t ms = 1'000'000;

TEST(FrameTimes, Lines) {
    Frame_Times_In in;
    in.renderer = "Software";
    in.device = "the processor";
    // A fresh window: nothing measured, no focused split.
    Frame_Record r;
    std::vector<std::string> lines = frame_times_lines(r, in);
    ASSERT_EQ(lines.size(), 8u);
    const std::vector<std::string> fresh = {"Frame 0.00 ms to build (worst 0.00), 0.0 ms apart",
                                            "Rows 0 drawn afresh, 0 kept",
                                            "Effects no frames yet",
                                            "Swapchains made since the start: 0",
                                            "Key to screen: type to measure",
                                            "Software",
                                            "Scroll-back 0 lines, 0.0 MB in memory, 0 MB on disk",
                                            "the processor"};
    EXPECT_EQ(lines, fresh);
    // Four frames whose drawing begins 10 ms apart, taking 1, 4, 2 and 3 ms, the renderer's
    // first to fourth: the typical one is the upper middle. A key 6 ms before the second frame
    // is measured once the renderer has shown that frame, 11 ms after the key (a second key
    // before then does not count); one 6 ms before the fourth frame still waits while the
    // renderer has shown only the third, and is measured 7 ms after it once the fourth is out.
    int64_t now = 1000 * ms;
    frame_record_frame(r, 1 * ms, now, 1);
    frame_record_key(r, now + 7 * ms);
    frame_record_key(r, now + 8 * ms);
    frame_record_frame(r, 4 * ms, now += 13 * ms, 2);
    EXPECT_FALSE(frame_record_shown(r, 1, now, false));
    EXPECT_TRUE(frame_record_shown(r, 2, now + 5 * ms, false));
    frame_record_frame(r, 2 * ms, now += 8 * ms, 3);
    frame_record_key(r, now + 5 * ms);
    frame_record_frame(r, 3 * ms, now += 11 * ms, 4);
    EXPECT_FALSE(frame_record_shown(r, 3, now, false));
    EXPECT_TRUE(frame_record_shown(r, 4, now + 1 * ms, false));
    EXPECT_FALSE(frame_record_shown(r, 4, now + 1 * ms, false)) << "measured twice";
    r.rows_built = 3, r.rows_kept = 37;
    in.split = true;
    in.cols = 80, in.rows = 24, in.cell_w = 9, in.cell_h = 18, in.splits = 2;
    in.sb_lines = 1200, in.sb_memory = 2'500'000, in.sb_disk = 7'600'000;
    lines = frame_times_lines(r, in);
    // The first frame has no time apart.
    EXPECT_EQ(lines[0], "Frame 3.00 ms to build (worst 4.00), 7.5 ms apart");
    EXPECT_EQ(lines[1], "Rows 3 drawn afresh, 37 kept");
    EXPECT_EQ(lines[4], "Key to screen 7.0 ms (last), 9.0 ms (2 keys)");
    EXPECT_EQ(lines[6], "Scroll-back 1200 lines, 2.5 MB in memory, 8 MB on disk");
    EXPECT_EQ(lines[7], "the processor, 80 x 24 cells of 9 x 18 px, 2 splits");
    // A key whose frame was drawn by a renderer since replaced is not measured.
    frame_record_key(r, now + 1 * ms);
    frame_record_frame(r, 5 * ms, now += 16 * ms, 5);
    EXPECT_TRUE(frame_record_shown(r, 0, now + 2 * ms, true));
    EXPECT_EQ(frame_times_lines(r, in)[4], "Key to screen 7.0 ms (last), 9.0 ms (2 keys)");
    // Past the ring's size only the newest 64 frames count.
    for (int i = 0; i < 64; ++i) frame_record_frame(r, 5 * ms, now += 16 * ms, 6 + i);
    EXPECT_EQ(frame_times_lines(r, in)[0], "Frame 5.00 ms to build (worst 5.00), 16.0 ms apart");
}

} // namespace
