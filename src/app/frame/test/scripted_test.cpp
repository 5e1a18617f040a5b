// The scroll self-test's end: all seven notches read back as sent end the run with PASS (and no
// FAIL follows once 3 s have passed), a notch read otherwise ends it with FAIL and status 1, and
// 3 s after start without all of them it fails with "0 of 7".
#include <gtest/gtest.h>

#include <vector>

#include "src/app/core/app.h"
#include "src/app/frame/frame.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

struct Selftest_Window : kivo_test::One_Window {
    Selftest_Window() { app.cl.test.scroll_selftest = true; }
    // One pass of the scripted steps `since_ms` after start.
    void pass_at(int64_t since_ms) {
        app.st.start_ns = app::monotonic_ns() - since_ms * 1'000'000;
        app::scripted_tick(app);
    }
};

TEST(ScrollSelftest, Ends) {
    struct Case {
        const char* what;
        std::vector<float> read; // the wheel offsets read back, after the notches were sent
        int64_t then_ms;         // a pass this long after start
        const char* fail_line;   // null: the run goes on (or ended with PASS)
    };
    const Case cases[] = {
        {"all as sent", {1, -1, -1, 1, -1, 1, 1}, 3500, nullptr},
        {"one read the other way",
         {1, -1, -1, 1, 1, 1, 1},
         1000,
         "scroll selftest: 6 of 7 events read as sent: FAIL"},
        {"none yet at 2.9 s", {}, 2900, nullptr},
        {"none at 3.1 s", {}, 3100, "scroll selftest: 0 of 7 events read as sent: FAIL"},
        {"three at 3.1 s", {1, -1, -1}, 3100, "scroll selftest: 0 of 7 events read as sent: FAIL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&c] {
            Selftest_Window f;
            f.pass_at(0); // sends the notches
            for (float dy : c.read) EXPECT_TRUE(app::scroll_selftest_take(f.app, dy));
            f.pass_at(c.then_ms);
            return f.app.st.quit_requested;
        };
        if (c.fail_line) {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), c.fail_line);
        } else {
            EXPECT_EQ(run(), c.read.size() == 7);
        }
    }
}

} // namespace
