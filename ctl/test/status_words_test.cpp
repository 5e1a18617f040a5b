// Status words: exit texts, signal words, crash codes and work times.
#include "ctl/status_words.h"

#include <gtest/gtest.h>

namespace {

TEST(Status_Words, ExitsSignalsAndCodes) {
    static const struct {
        int64_t status;
        const char *exit, *words;
    } shells[] = {
        {0, "exit 0", ""},
        {1, "exit 1", ""},
        {130, "exit 130 \xC2\xB7 SIGINT", " (killed by SIGINT (interrupted, Ctrl+C))"},
        {140, "exit 140 \xC2\xB7 signal 12", " (killed by signal 12)"},
        {138, "exit 138 \xC2\xB7 SIGBUS", " (killed by SIGBUS (a bad memory access))"},
        {135, "exit 135 \xC2\xB7 SIGBUS", " (killed by SIGBUS (a bad memory access))"},
        {160, "exit 160", ""},
        {-1, "exit -1", ""},
    };
    for (const auto& c : shells) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(ctl::exit_text(c.status), c.exit);
        EXPECT_EQ(ctl::exit_words(c.status), c.words);
    }
    EXPECT_EQ(ctl::signal_words(0xC0000005, false),
              "0xC0000005: an access violation: memory it wasn't allowed to touch");
    EXPECT_EQ(ctl::signal_words(0x80000001, false), "0x80000001: a crash");
    EXPECT_EQ(ctl::signal_words(0x40000015, false), "");
    EXPECT_EQ(ctl::signal_words(0x1'0000'0005, false), "");
}

TEST(Status_Words, WorkTime) {
    const int64_t s = 1'000'000'000;
    EXPECT_EQ(ctl::work_time_text(0, 99 * s), "Working");
    EXPECT_EQ(ctl::work_time_text(10 * s, 75 * s), "at work 1:05");
    EXPECT_EQ(ctl::work_time_text(1 * s, 3726 * s), "at work 1:02:05");
}

} // namespace
