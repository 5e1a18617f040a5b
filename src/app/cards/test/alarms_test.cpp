// A split's alarm going off: the bell counted once per frame and never backwards, the match
// text in new output but not in the typed command, output after a quiet spell, one notice per
// ring, what the status line says of a ring, the snooze, the ring ending with the person's
// next key, and memory that keeps growing.
#include <gtest/gtest.h>

#include "src/app/cards/alarms.h"
#include "src/app/cards/notice_post.h"
#include "src/app/input/input.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;
using Fixture = kivo_test::One_Window;

constexpr int64_t s1 = 1'000'000'000;

// A screen of four rows by 20 columns on the main screen, no scroll-back: what the alarms read
// of every split while it is there.
struct Screen {
    static inline const term::Snapshot* shown = nullptr;
    term::Snapshot snap;
    explicit Screen(App& app) {
        snap.cols = 20, snap.rows = 4;
        EXPECT_TRUE(base::array_resize(snap.cells, snap.rows * snap.cols));
        for (term::Cell& c : snap.cells) c = term::Cell{};
        snap.generation = 1;
        shown = &snap;
        app.wins.view.screen = [](App&, Pane&) { return shown; };
    }
    ~Screen() {
        shown = nullptr;
        term::snapshot_free(snap);
    }
    void row(int64_t r, std::string_view text) {
        for (int64_t c = 0; c < snap.cols; ++c)
            snap.cells[r * snap.cols + c].cp = c < (int64_t)text.size() ? text[(size_t)c] : 0;
        snap.generation++;
    }
};

uint8_t bit(Alarm_Trigger k) { return (uint8_t)(1 << (int)k); }

size_t alarm_notices() {
    size_t n = 0;
    for (const notify::Notice& x : notifier().history) n += x.title == "An alarm went off";
    return n;
}

TEST(Alarms, BellCountsOncePerFrame) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    p.alarm_kinds = bit(Alarm_Trigger::Bell);
    Screen s(f.app);
    struct Step {
        int64_t bells;
        bool rings;
    };
    // The first look only learns the count; two bells in one frame ring once; a counter that
    // went down (a reset) rings nothing, and the next bell counts from there.
    const Step steps[] = {{3, false}, {5, true}, {5, false}, {1, false}, {2, true}};
    for (const Step& st : steps) {
        SCOPED_TRACE(st.bells);
        p.alarm_run.ringing = false;
        p.notice.clear();
        s.snap.bells = st.bells;
        alarms_tick(f.app, p, 10 * s1);
        EXPECT_EQ(p.alarm_run.ringing, st.rings);
        EXPECT_EQ(p.notice, st.rings ? "Alarm: the bell rang" : "");
    }
    // Without the trigger the bell rings nothing.
    p.alarm_kinds = bit(Alarm_Trigger::Done);
    p.alarm_run.ringing = false;
    s.snap.bells = 9;
    alarms_tick(f.app, p, 11 * s1);
    EXPECT_FALSE(p.alarm_run.ringing);
}

TEST(Alarms, MatchTextInNewOutputOnly) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    p.alarm_kinds = bit(Alarm_Trigger::Match);
    p.alarm_text = "Build OK";
    Screen s(f.app);
    s.row(0, "build ok from before");
    s.snap.cursor_row = 1;
    // The first look starts at the cursor: what stood there before does not count.
    alarms_tick(f.app, p, s1);
    EXPECT_FALSE(p.alarm_run.ringing);
    // The typed command holds the text: it does not count.
    term::Command_Block typed;
    typed.command = "make && echo build ok";
    s.snap.blocks.push_back(typed);
    s.row(1, "$ make && echo build ok");
    alarms_tick(f.app, p, 2 * s1);
    EXPECT_FALSE(p.alarm_run.ringing);
    // Printed by the program, in any case: it rings, and that line is not looked at again.
    s.row(2, "BUILD OK");
    s.snap.cursor_row = 3;
    alarms_tick(f.app, p, 3 * s1);
    EXPECT_TRUE(p.alarm_run.ringing);
    EXPECT_EQ(p.alarm_run.next_line, 3);
    p.alarm_run.ringing = false;
    p.notice.clear();
    alarms_tick(f.app, p, 4 * s1);
    EXPECT_FALSE(p.alarm_run.ringing);
    // A scrolled-back view or the alternate screen is not scanned.
    s.row(3, "build ok again");
    s.snap.alt_screen = true;
    alarms_tick(f.app, p, 5 * s1);
    EXPECT_FALSE(p.alarm_run.ringing);
    s.snap.alt_screen = false;
    alarms_tick(f.app, p, 6 * s1);
    EXPECT_TRUE(p.alarm_run.ringing);
}

TEST(Alarms, WakeAfterFiveQuietSeconds) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    Screen s(f.app);
    alarms_tick(f.app, p, 100 * s1); // output seen before the alarm is set
    p.alarm_kinds = bit(Alarm_Trigger::Wake);
    struct Step {
        int64_t at_s;
        bool output, rings;
    };
    // Counted from the later of the last output and the setting of the alarm.
    const Step steps[] = {
        {101, false, false}, // set at 101 s, nothing printed
        {104, true, false},  // 3 s after the setting
        {108, true, false},  // 4 s after the last output
        {113, true, true},   // 5 s of quiet
        {114, false, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at_s);
        p.alarm_run.ringing = false;
        p.notice.clear();
        if (st.output) s.row(0, "tick");
        alarms_tick(f.app, p, st.at_s * s1);
        EXPECT_EQ(p.alarm_run.ringing, st.rings);
    }
}

// The quiet watch rings once the split printed nothing for its seconds (counted from the later
// of its last output and the setting), once a spell: new output arms it again. The program's
// end rings once.
TEST(Alarms, QuietSpellAndTheProgramsEnd) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    term::Session_Config bare;
    bare.bare = true;
    p.session.store(term::session_start(bare).session);
    ASSERT_NE(p.session.load(), nullptr);
    Screen s(f.app);
    p.alarm_kinds = bit(Alarm_Trigger::Quiet);
    p.alarm_number = 2;
    struct Step {
        int64_t at_s;
        bool output;
        const char* rings; // the kind that rang, or null
    };
    const Step steps[] = {
        {10, false, nullptr},                                             // set at 10 s
        {11, false, nullptr}, {12, false, "quiet"}, {13, false, nullptr}, // told once
        {14, true, nullptr}, // printed: armed again from here
        {15, false, nullptr}, {16, false, "quiet"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.at_s);
        p.alarm_run.ringing = false;
        p.notice.clear();
        if (st.output) s.row(0, "tick");
        alarms_tick(f.app, p, st.at_s * s1);
        EXPECT_EQ(p.alarm_run.ringing, st.rings != nullptr);
        if (st.rings) {
            EXPECT_EQ(alarm_kind_name((Alarm_Trigger)p.alarm_run.ringing_kind), st.rings);
        }
    }
    p.alarm_kinds = bit(Alarm_Trigger::Exit);
    p.alarm_run.ringing = false;
    alarms_tick(f.app, p, 20 * s1);
    EXPECT_FALSE(p.alarm_run.ringing) << "still running";
    p.ended.store(true);
    size_t before = alarm_notices();
    alarms_tick(f.app, p, 21 * s1);
    EXPECT_TRUE(p.alarm_run.ringing);
    EXPECT_EQ(p.notice, "Alarm: the program ended");
    EXPECT_EQ(alarm_notices(), before + 1);
    EXPECT_EQ(notifier().history.back().body, "Split " + std::to_string(p.id) + ": exit");
    p.alarm_run.ringing = false;
    p.notice.clear();
    alarms_tick(f.app, p, 22 * s1);
    EXPECT_FALSE(p.alarm_run.ringing) << "told once";
    if (term::Session* own = p.session.exchange(nullptr)) term::session_close(own, true);
}

TEST(Alarms, OneNoticeARingAndTheSnooze) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    App& a = f.app;
    // Out of sight, so the notice goes to the notifier.
    Tab* first = f.w->current_tab;
    command_run(a, *f.w, Command::New_Tab);
    Pane& p = *first->focused;
    p.alarm_kinds = bit(Alarm_Trigger::Bell) | bit(Alarm_Trigger::Done);
    size_t before = alarm_notices();
    alarm_fire(a, p, Alarm_Trigger::Bell);
    ASSERT_EQ(alarm_notices(), before + 1);
    EXPECT_EQ(notifier().history.back().body, "Split " + std::to_string(p.id) + ": bell");
    // Already ringing: a second trigger shows its line but posts nothing.
    alarm_done(a, p);
    EXPECT_EQ(alarm_notices(), before + 1);
    EXPECT_EQ(p.notice, "Alarm: the command finished");
    // The status line says what rang while it rings.
    hooks_fill(a.hooks);
    Status_Facts facts = status_facts(a, p, 0);
    EXPECT_TRUE(facts.alarm_set);
    EXPECT_TRUE(facts.alarm_rang);
    EXPECT_EQ(facts.alarm_reason, "the command finished");
    // The person's key took the line away: the ring is over at the next frame.
    Screen s(f.app);
    p.notice.clear();
    alarms_tick(a, p, s1);
    EXPECT_FALSE(p.alarm_run.ringing);
    EXPECT_FALSE(status_facts(a, p, 0).alarm_rang);
    // Snoozed: nothing rings until the snooze is over.
    p.alarm_run.snooze_until_ns = monotonic_ns() + 60 * s1;
    alarm_fire(a, p, Alarm_Trigger::Bell);
    EXPECT_FALSE(p.alarm_run.ringing);
    // A trigger that is not set rings nothing.
    p.alarm_run.snooze_until_ns = 0;
    alarm_fire(a, p, Alarm_Trigger::Match);
    EXPECT_FALSE(p.alarm_run.ringing);
}

// Memory that keeps growing rings the split's alarm with its reason, once: the test then needs
// twelve fresh values; a split whose alarm does not watch memory is left alone.
TEST(Alarms, MemoryThatKeepsGrowing) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    auto grow = [&] {
        for (int k = 0; k < 12; ++k) p.mem.history[18 + k] = (100 + 5 * (uint64_t)k) << 20;
        p.mem.samples = 12;
    };
    grow();
    alarms_memory_check(f.app);
    EXPECT_FALSE(p.alarm_run.ringing);
    EXPECT_EQ(p.mem.samples, 12);
    p.alarm_kinds = bit(Alarm_Trigger::Memory);
    size_t before = alarm_notices();
    alarms_memory_check(f.app);
    EXPECT_TRUE(p.alarm_run.ringing);
    EXPECT_EQ(p.notice, "Alarm: its memory keeps growing");
    EXPECT_EQ(p.mem.samples, 0);
    EXPECT_EQ(alarm_notices(), before + 1);
    alarms_memory_check(f.app); // no fresh values: nothing more
    EXPECT_EQ(alarm_notices(), before + 1);
}

TEST(Alarms, RowText) {
    term::Cell row[6] = {};
    row[0].cp = 'A';
    row[2].cp = 0x4E2D; // a wide character and its tail
    row[2].attrs = term::Wide;
    row[3].attrs = term::Wide_Tail;
    row[4].cp = 'Z';
    EXPECT_EQ(alarm_row_text(row, 6, nullptr), "a \xE4\xB8\xAD"
                                               "z ");
}

} // namespace

namespace {

// The control command: triggers added, refused forms, stop and snooze.
TEST(Alarms, ControlCommand) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    Fixture f;
    Pane& p = *f.w->focused;
    const std::string n = std::to_string(p.id);
    struct Row {
        ctl::Words words;
        bool ok;
        const char* answer; // the start of it
    };
    const Row rows[] = {
        {{"alarm", n, "--bell"}, true, "alarm bell"},
        {{"alarm", n, "--match", " Done\x01 ", "--done"}, true, "alarm bell,match,done"},
        {{"alarm", n, "--match"}, false, "alarm SPLIT --bell"},
        {{"alarm", n, "--quiet", "0"}, false, "alarm SPLIT --bell"},
        {{"alarm", n, "--fly"}, false, "alarm SPLIT --bell"},
        {{"alarm", n, "snooze", "x"}, false, "alarm SPLIT --bell"},
        {{"alarm", n, "status"}, true, "kinds bell,match,done\nringing false\nkind -\ntext Done\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.words[2]);
        ctl::Answer a = alarm_status(f.app, p, r.words);
        EXPECT_EQ(a.ok, r.ok) << a.text;
        EXPECT_TRUE(a.text.starts_with(r.answer)) << a.text;
    }
    alarm_fire(f.app, p, Alarm_Trigger::Bell);
    EXPECT_TRUE(alarm_status(f.app, p, {"alarm", n, "status"})
                    .text.starts_with("kinds bell,match,done\nringing true\nkind bell\n"));
    EXPECT_EQ(alarm_status(f.app, p, {"alarm", n, "stop"}).text, "stopped");
    EXPECT_FALSE(p.alarm_run.ringing);
    EXPECT_EQ(p.notice, "");
    EXPECT_EQ(alarm_status(f.app, p, {"alarm", n, "snooze", "5"}).text, "snoozed for 5 minutes");
    alarm_fire(f.app, p, Alarm_Trigger::Bell);
    EXPECT_FALSE(p.alarm_run.ringing);
}

} // namespace
