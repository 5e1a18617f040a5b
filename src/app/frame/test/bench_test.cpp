// The benches' report lines and the splits bench's grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "src/app/core/app.h"
#include "src/app/frame/bench.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/scrollback.h"
#include "term/session/session.h"

namespace {

TEST(Bench, LatencyLine) {
    struct Case {
        std::vector<float> samples;
        const char* line;
    };
    const Case cases[] = {
        {{}, "latency: no echo seen\n"},
        // Ten samples: the median is the sixth smallest, 95 % and 99 % both the largest.
        {{10, 1, 9, 2, 8, 3, 7, 4, 6, 5},
         "key to screen (echo presented), 10 moves or keys: min 1.0 ms, median 6.0 ms, mean 5.5 "
         "ms, 95% 10.0 ms, 99% 10.0 ms, max 10.0 ms\n"},
        {{2.25f},
         "key to screen (echo presented), 1 moves or keys: min 2.2 ms, median 2.2 ms, mean 2.2 "
         "ms, 95% 2.2 ms, 99% 2.2 ms, max 2.2 ms\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::bench_latency_line(c.samples, "key to screen (echo presented)"), c.line);
}

// A present more than 1.5 display intervals after the one before is a dropped frame; with no
// presents counted (the CPU renderer, OpenGL) the line says so, and a monitor that reports no
// rate counts as 60 Hz.
TEST(Bench, DroppedFramesLine) {
    struct Case {
        std::vector<double> gaps;
        double hz;
        int64_t dropped;
        const char* line;
    };
    const Case cases[] = {
        {{}, 60, 0, "dropped frames: no presents counted (the CPU or OpenGL path)\n"},
        {{16.6, 25.0, 25.1, 40.0},
         60,
         2,
         "dropped frames: 2 of 4 presents had a gap over 1.5 display intervals (display 60 Hz, "
         "16.67 ms; limit 25.00 ms), worst gap 40.0 ms\n"},
        {{8.3, 13.0},
         144,
         1,
         "dropped frames: 1 of 2 presents had a gap over 1.5 display intervals (display 144 Hz, "
         "6.94 ms; limit 10.42 ms), worst gap 13.0 ms\n"},
        {{30.0},
         0,
         1,
         "dropped frames: 1 of 1 presents had a gap over 1.5 display intervals (display 60 Hz, "
         "16.67 ms; limit 25.00 ms), worst gap 30.0 ms\n"},
    };
    for (const Case& c : cases) {
        int64_t dropped = -1;
        EXPECT_EQ(app::bench_dropped_line(c.gaps, c.hz, &dropped), c.line);
        EXPECT_EQ(dropped, c.dropped);
    }
}

// The window's last frames: the median is the sorted list's middle (the upper one of an even
// count); only the 64 frames kept count, wherever the ring's next slot stands.
TEST(Bench, FramesLine) {
    app::Frame_Record none;
    EXPECT_EQ(app::bench_frames_line(none), "");
    app::Frame_Record four;
    const float build[] = {3, 1, 4, 2}, apart[] = {0, 20, 10, 30};
    for (int i = 0; i < 4; ++i) four.build_ms[i] = build[i], four.gap_ms[i] = apart[i];
    four.count = 4;
    EXPECT_EQ(app::bench_frames_line(four), "the last 4 frames: build median 3.00 ms, max 4.00 "
                                            "ms; apart median 20.0 ms, max 30.0 ms\n");
    app::Frame_Record many;
    for (int i = 0; i < 64; ++i) many.build_ms[i] = float(i), many.gap_ms[i] = 16;
    many.count = 200;
    EXPECT_EQ(app::bench_frames_line(many), "the last 64 frames: build median 32.00 ms, max 63.00 "
                                            "ms; apart median 16.0 ms, max 16.0 ms\n");
}

// The reader's figures and its timeline from the bench's start; what did not happen is -1.
TEST(Bench, ReaderAndScrollbackLines) {
    const int64_t start = 1'000'000'000;
    term::Session_Stats s;
    s.chunks = 4, s.bytes = 2'000'000;
    s.read_ns = 1'500'000'000, s.lock_wait_ns = 2'000'000, s.locked_ns = 250'000'000;
    s.parse_wake_ns = 300'000'000, s.wake_ns = 50'000'000, s.naps = 7;
    s.first_output_ns = start + 100'000'000, s.last_output_ns = start + 2'000'000'000;
    s.exit_ns = start + 2'010'000'000;
    EXPECT_EQ(app::bench_reader_lines(s, start),
              "reader: 4 reads, 2.0 MB (500000 bytes a read); waiting for output 1.50 s, for "
              "the lock 0.002 s, parsing 0.25 s\n"
              "reader after each read: 0.30 s (notify 0.05 s), 7 naps gathering a flood\n"
              "timeline: first output 0.10 s, last 2.00 s, program ended 2.01 s, console "
              "closed -1.00 s\n");
    term::Session_Stats quiet;
    EXPECT_NE(
        app::bench_reader_lines(quiet, start).find("reader: 0 reads, 0.0 MB (0 bytes a read)"),
        std::string::npos);
    EXPECT_EQ(app::bench_scrollback_line(term::Sb_Stats{3'000'000, 1'000'000, 200'000}),
              "scroll-back: 200000 lines in 4.0 MB (2.0 MB per 100 000 lines)\n");
    EXPECT_EQ(app::bench_scrollback_line(term::Sb_Stats{}),
              "scroll-back: 0 lines in 0.0 MB (0.0 MB per 100 000 lines)\n");
}

// The splits bench's grid: rows filled from the top, only the last one short, and every split
// an equal share of the window (within the gaps between them).
TEST(Bench, SplitsGrid) {
    struct Case {
        int n;
        std::vector<int> rows; // splits in each row, from the top
    };
    const Case cases[] = {
        {1, {1}}, {2, {2}}, {5, {3, 2}}, {7, {3, 3, 1}}, {10, {4, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        kivo_test::One_Window f;
        app::bench_layout(f.app, *f.w, c.n);
        std::map<float, int> rows;
        float least = 1e30f, most = 0;
        for (const app::Pane* p : f.app.wins.panes) {
            ++rows[p->rect.y0];
            const float area = (p->rect.x1 - p->rect.x0) * (p->rect.y1 - p->rect.y0);
            least = std::min(least, area), most = std::max(most, area);
        }
        std::vector<int> got;
        for (const auto& [top, count] : rows) got.push_back(count);
        EXPECT_EQ(got, c.rows);
        EXPECT_LT(most, least * 1.05f);
    }
}

} // namespace
