// Scroll traces: the recorder's lines, when frame lines stop, when the text is written, the
// file's mode, a second run's header, the limit on text kept while the file cannot be
// written; and the reader's handling of times, phases, states, notes and bad numbers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "test/support/run.h"
#include "touchscroll/trace.h"

namespace {

using namespace touchscroll;

struct Temp {
    std::string dir;
    Temp() {
        char t[] = "/tmp/kivo-trace-XXXXXX";
        dir = mkdtemp(t) ? t : "";
    }
    ~Temp() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

Scroll_Event wheel(double dy, double t) {
    Scroll_Event e;
    e.dy = dy;
    e.t = t;
    return e;
}

TEST(Trace, Recorder) {
    Temp tmp;
    std::string path = tmp.dir + "/trace";
    Recorder r;
    recorder_open(r, path);
    record_frame(r, 0.5, 0, State::Rest); // nothing before the first event
    record_event(r, wheel(-60, 100.0));
    record_frame(r, 100.016, 12.5, State::Wheel);
    record_frame(r, 103.0, 0, State::Rest);      // 3 s after: still written
    record_frame(r, 103.01, 0, State::Rest);     // past 3 s: not
    EXPECT_FALSE(recorder_flush(r, 100.9, 1.0)); // not a second after the last event yet
    EXPECT_TRUE(recorder_flush(r, 101.0, 1.0));
    EXPECT_EQ(kivo_test::file_text(path), std::string(trace_header) +
                                              "\nE 0.0000 0.000 -60.000 0 0 0\n"
                                              "F 0.0160 12.500 wheel\nF 3.0000 0.000 rest\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second run appends its own header with times from 0.
    Recorder again;
    recorder_open(again, path);
    Scroll_Event e = wheel(0, 7.0);
    e.precise = true;
    e.phase = 1;
    e.dx = 1.5;
    record_event(again, e);
    EXPECT_TRUE(recorder_flush(again, 1e18, 0));
    std::string text = kivo_test::file_text(path);
    EXPECT_NE(text.find(std::string(trace_header) + "\nE 0.0000 1.500 0.000 1 1 0\n", 10),
              std::string::npos)
        << text;
}

TEST(Trace, BufferLimitWhileTheFileCannotBeWritten) {
    Temp tmp;
    Recorder r;
    recorder_open(r, tmp.dir + "/missing/trace");
    for (int i = 0; i < 200000; ++i) record_event(r, wheel(-60, 1.0 + i * 0.001));
    EXPECT_FALSE(recorder_flush(r, 1e18, 0));
    EXPECT_LE(r.buffer.size(), recorder_buffer_max);
    EXPECT_GT(r.dropped_lines, 0);
    // Once the file can be written, the newest lines go out after a note of the lost ones.
    r.path = tmp.dir + "/trace";
    EXPECT_TRUE(recorder_flush(r, 1e18, 0));
    std::string text = kivo_test::file_text(r.path);
    EXPECT_TRUE(text.starts_with("# ")) << text.substr(0, 80);
    EXPECT_NE(text.find("lines dropped"), std::string::npos);
    char last[64];
    std::snprintf(last, sizeof last, "E %.4f", 199999 * 0.001);
    EXPECT_NE(text.find(last), std::string::npos);
}

TEST(Trace, Parse) {
    Trace t = trace_parse("# a comment\n"
                          "S back 300\n"
                          "S top 5\n"
                          "E 10.5 0 -60 0 0 0\n"
                          "F 10.6 12.5 wheel\n"
                          "E 11.0 0 -3.25 1 9 2\n"
                          "E 11.1 0 nan 1 2 0\n"
                          "E 11.2 inf 1 1 2 0\n"
                          "F 11.3 4 bouncing\n"
                          "F 11.4\n"
                          "E 11.5 0 1\n"
                          "\n"
                          "X 1 2 3\n");
    EXPECT_EQ(t.note, "back 300");
    ASSERT_EQ(t.events.size(), 2u);
    EXPECT_DOUBLE_EQ(t.events[0].t, 0);
    EXPECT_DOUBLE_EQ(t.events[0].dy, -60);
    EXPECT_FALSE(t.events[0].precise);
    EXPECT_NEAR(t.events[1].t, 0.5, 1e-12);
    EXPECT_TRUE(t.events[1].precise);
    EXPECT_EQ(t.events[1].phase, 5); // 9 reads as 5
    EXPECT_EQ(t.events[1].momentum, 2);
    ASSERT_EQ(t.frames.size(), 2u);
    EXPECT_NEAR(t.frames[0].t, 0.1, 1e-12);
    EXPECT_EQ(t.frames[0].state, State::Wheel);
    EXPECT_TRUE(t.frames[0].state_known);
    EXPECT_FALSE(t.frames[1].state_known);
    EXPECT_TRUE(trace_parse("# touchscroll trace 1\nF 0 0 rest\n").events.empty());
}

} // namespace
