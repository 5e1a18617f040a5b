// The split memory readout's tree sum, text, growth test and feed numbers, and the status
// line's giving up of its right-hand readouts when the left text needs the room.
#include <gtest/gtest.h>

#include "src/app/activity/activity.h"
#include "src/app/core/app.h"
#include "src/app/settings/desc.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

sysmon::Proc_Row row(int64_t pid, int64_t ppid, int64_t mem) {
    sysmon::Proc_Row r;
    r.pid = pid;
    r.ppid = ppid;
    r.mem = mem;
    r.name = "p";
    return r;
}

TEST(SplitMem, TreeSums) {
    struct Case {
        const char* what;
        std::vector<sysmon::Proc_Row> rows;
        int64_t root, bytes, programs;
    };
    // The sum covers the root's own row, if present, and everything below it at any depth. In the
    // second row 30 hangs under 21 and 21 under 20, giving 7 + 100 + 10 = 117 whatever the listing
    // order. In the third, 41 and 42 still count by their parent numbers although 40 has no row,
    // while 43 belongs elsewhere.
    const Case cases[] = {
        {"shell and two children", {row(10, 1, 100), row(11, 10, 20), row(12, 10, 3)}, 10, 123, 3},
        {"a grandchild listed before its parent",
         {row(30, 21, 7), row(20, 1, 100), row(21, 20, 10)},
         20,
         117,
         3},
        {"the shell's own row gone", {row(41, 40, 5), row(42, 41, 6), row(43, 1, 99)}, 40, 11, 2},
        {"nothing below", {row(50, 1, 5)}, 60, 0, 0},
    };
    for (const Case& c : cases) {
        app::Activity_State a;
        a.rows = c.rows;
        // Starting from -1 shows that tree_sum writes both results even when it finds nothing, as
        // the last row expects 0 and 0.
        int64_t bytes = -1, programs = -1;
        app::tree_sum(a, c.root, bytes, programs);
        EXPECT_EQ(bytes, c.bytes) << c.what;
        EXPECT_EQ(programs, c.programs) << c.what;
    }
}

TEST(SplitMem, Texts) {
    // One byte short of 1024 MB is cut down to 1023, not rounded up; the next byte switches the
    // unit.
    EXPECT_EQ(app::mem_text(1073741823), "1023 MB");
    EXPECT_EQ(app::mem_text(1073741824), "1.0 GB");
    EXPECT_EQ(app::mem_text(0), "0 MB");
    struct Num {
        const char* word;
        uint64_t want;
    };
    // The prefixes pick the base: 0z10 is 12 because it is read in base twelve. Underscores
    // between digits are passed over, reading stops at the first character that is no digit (12ab
    // gives 12), and a word without leading digits gives 0.
    const Num nums[] = {{"200", 200}, {"+7", 7},    {"0x1f", 31}, {"0b101", 5},
                        {"0o17", 15}, {"0d12", 12}, {"0z10", 12}, {"1_000", 1000},
                        {"12ab", 12}, {"abc", 0},   {"", 0},      {"0", 0}};
    for (const Num& n : nums) EXPECT_EQ(app::feed_number(n.word), n.want) << n.word;
}

TEST(SplitMem, GrowthAlarm) {
    const uint64_t mib = 1 << 20;
    // Values from `from` MiB to `to` MiB in n steps, `falls` of them downwards.
    auto series = [&](int n, double from, double to, int falls) {
        app::Split_Mem m;
        for (int i = 0; i < n; ++i) {
            // A straight line that reaches `to` exactly at the last value; n must be at least 2,
            // or the division is by zero.
            double v = from + (to - from) * i / (n - 1);
            if (i >= 1 && i <= falls) v = from - i; // early dips below the start
            app::mem_push(m, (uint64_t)(v * (double)mib));
        }
        return m;
    };
    struct Case {
        int n;
        double from, to;
        int falls;
        bool want;
    };
    // Twelve values are the fewest that can raise the alarm, and the growth must pass two bars.
    // 100 to 149 gains 49 MiB and misses the first; 300 to 351 gains 51 MiB but only 17 %, where
    // 20 % would take 60.
    const Case cases[] = {
        {11, 100, 200, 0, false}, // too few values
        {12, 100, 151, 0, true},  {12, 100, 151, 1, true},  {12, 100, 149, 0, false},
        {30, 100, 300, 0, true},  {12, 300, 351, 0, false}, // 50 MiB but not 20 %
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::mem_keeps_growing(series(c.n, c.from, c.to, c.falls)), c.want)
            << c.n << " " << c.from << "->" << c.to << " falls " << c.falls;
    // Three of eleven steps down is too many, two is not.
    auto zigzag = [&](int falls) {
        app::Split_Mem m;
        uint64_t v = 100 * mib;
        for (int i = 0; i < 12; ++i) {
            app::mem_push(m, v);
            // Falls sit on the even steps from the start, so three of them are steps 0, 2 and 4.
            // The value is pushed before it changes, so twelve pushes make eleven steps and the
            // last change goes unused.
            v = (i < 2 * falls && i % 2 == 0) ? v - mib : v + 8 * mib;
        }
        return m;
    };
    // Both series grow far enough, to 170 and 161 MiB from 100, so only the number of falls
    // decides between them.
    EXPECT_TRUE(app::mem_keeps_growing(zigzag(2)));
    EXPECT_FALSE(app::mem_keeps_growing(zigzag(3)));
}

TEST(SplitMem, SpaceNegotiation) {
    // x 10, lamp at 600, px(8) 8 and px(12) 12; memory 80, next item 60, meters 150.
    struct Case {
        const char* what;
        float label_w;
        bool ended;
        float w_mem, w_soon, w_met, meters_at;
    };
    // With all three kept they start at 600 - 150 - 60 - 80 - 8 = 302. The label must end 12 short
    // of that: at width 300 it ends at 310, so memory goes and the start moves to 382. Width 370
    // ends at 380, which is short of 382 but not by 12, so the next item goes too. With an ended
    // program, 290 already costs all three, while a running one with a 300 label gives up memory
    // alone.
    const Case cases[] = {
        {"room for all", 100, false, 80, 60, 150, 302},
        {"memory goes first", 300, false, 0, 60, 150, 382},
        {"then the next item", 370, false, 0, 0, 150, 442},
        {"then the meters", 440, false, 0, 0, 0, 600},
        {"a long label of an ended program drops all three", 290, true, 0, 0, 0, 600},
        {"an ended program that fits keeps them", 100, true, 80, 60, 150, 302},
    };
    for (const Case& c : cases) {
        app::Status_Space s = app::status_space(10, c.label_w, 0, 600, 8, 12, 80, 60, 150, c.ended);
        EXPECT_EQ(s.w_mem, c.w_mem) << c.what;
        EXPECT_EQ(s.w_soon, c.w_soon) << c.what;
        EXPECT_EQ(s.w_met, c.w_met) << c.what;
        EXPECT_EQ(s.meters_at, c.meters_at) << c.what;
    }
}

// With two windows, the focused split of each shows its memory readout; the load meters stand in
// the focused window only.
TEST(SplitMem, ReadoutsInTwoWindows) {
    kivo_test::One_Window c;
    app::Window* other = nullptr;
    app::Win_New a;
    a.folder = "/tmp";
    ASSERT_EQ(app::win_new(c.app, a, &other), "");
    // The focus is set by hand so that the result does not depend on which window win_new left
    // focused.
    c.app.wins.focused = c.w;
    c.app.settings.vars.split_memory = true;
    c.app.settings.vars.system_meters = true;
    app::Activity_State& st = app::activity_state(c.app);
    {
        // The inner block releases the lock before the width calls, since a std::mutex must not be
        // locked again by the thread that holds it.
        std::lock_guard<std::mutex> g(st.lock);
        st.sampled = true;
    }
    for (app::Window* w : {c.w, other}) {
        app::Pane& p = *w->focused;
        p.mem.samples = 1;
        p.mem.bytes = 300 << 20;
    }
    for (app::Window* w : {c.w, other})
        EXPECT_GT(app::split_mem_width(c.app, *w, *w->focused), 0)
            << (w == c.w ? "focused" : "other");
    EXPECT_GT(app::meters_width(c.app, *c.w, *c.w->focused), 0);
    EXPECT_EQ(app::meters_width(c.app, *other, *other->focused), 0);
    // The samples stay in place, so the width falling to 0 comes from the setting alone.
    c.app.settings.vars.split_memory = false;
    EXPECT_EQ(app::split_mem_width(c.app, *other, *other->focused), 0);
}

} // namespace
