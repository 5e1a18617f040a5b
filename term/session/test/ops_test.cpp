// Session operations on sessions without a program: the selection queue, view scrolling,
// sizes, the wheel, typed input and its bytes, per-frame takers and the wake protocol.
#include "term/session/session.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace {

// Shared by the tests here: count_wake adds to it and ignores its user pointer. The constructor of
// Local sets it back to 0, so a count covers only what happened since the latest Local was made.
int wakes = 0;
void count_wake(void*) { wakes++; }

// A session with a terminal and an input queue but no program and no threads: what its
// operations queue for the program stays in `queue` for the test to read.
struct Local {
    term::Session* s = nullptr;
    // Starts the session bare, so no program or thread exists, and then sets the flag to what the
    // test wants. With the default false, input operations append their bytes to the queue, where
    // a session still marked bare would drop them.
    explicit Local(int64_t cols = 20, int64_t rows = 5, int64_t scrollback = 200,
                   bool bare = false) {
        term::Session_Config c;
        c.bare = true;
        c.cols = cols;
        c.rows = rows;
        c.scrollback_lines = scrollback;
        c.on_wake = count_wake;
        s = term::session_start(c).session;
        s->config.bare = bare;
        wakes = 0;
    }
    ~Local() {
        // The session was started bare, so the flag goes back to that before the free, whatever
        // the test ran with.
        s->config.bare = true;
        term::session_free(s);
    }
    // Swapping empties the queue, so each call returns just the bytes added since the one before.
    // No lock is taken because no other thread writes here.
    std::string take() {
        std::string q;
        q.swap(s->queue);
        return q;
    }
    // What the window does when it takes the view.
    void view() {
        // The wake is given back first, so a change that arrives from here on can wake again. The
        // pending operations are then applied under the terminal lock.
        term::wake_taken(*s);
        std::lock_guard<std::mutex> hold(s->terminal_lock);
        term::view_apply(*s);
    }
    // Each line ends in CR LF, so the cursor finishes on an empty row. On 5 rows the first 4 line
    // feeds only move down: 100 lines push 96 into the scrollback, or as many of them as its limit
    // keeps.
    void feed_lines(int n) {
        std::string text;
        for (int i = 0; i < n; i++) text += "line " + std::to_string(i) + "\r\n";
        term::parse(*s, text);
    }
};

term::Select_Op op(uint8_t kind, int64_t row, int64_t col) {
    term::Select_Op o;
    o.kind = kind;
    o.row = row;
    o.col = col;
    return o;
}

TEST(SelectQueue, OverflowReplacesTheNewestSlot) {
    Local l;
    // 40 operations in one frame: the first 31 apply in order, then the 40th; a Start at the
    // 32nd place is lost, so the Clear before it leaves nothing for the last Extend to extend.
    for (int i = 0; i < 40; i++) {
        uint8_t kind = i == 0    ? term::Select_Op::Start
                       : i == 30 ? term::Select_Op::Clear
                       : i == 31 ? term::Select_Op::Start
                                 : term::Select_Op::Extend;
        term::session_select(*l.s, op(kind, 2, i));
    }
    EXPECT_EQ(l.s->pending_count, 32);
    // The first operation wakes the window; the other 39 find that wake still outstanding.
    EXPECT_EQ(wakes, 1) << "one wake until the view is taken";
    l.view();
    EXPECT_FALSE(l.s->selection.active);
    EXPECT_EQ(l.s->pending_count, 0);

    term::session_select(*l.s, op(term::Select_Op::Start, 3, 4));
    term::session_select(*l.s, op(term::Select_Op::Extend, 1, 7));
    l.view();
    // The anchor stays where Start put it and the head goes where Extend points, even upwards: row
    // 3 to row 1 is not swapped into reading order.
    const term::Selection& sel = l.s->selection;
    EXPECT_TRUE(sel.active);
    EXPECT_EQ(sel.anchor_row, 3);
    EXPECT_EQ(sel.anchor_col, 4);
    EXPECT_EQ(sel.head_row, 1);
    EXPECT_EQ(sel.head_col, 7);
}

TEST(SelectQueue, AllSpansKeptLinesAndScreen) {
    Local l(20, 5, 50);
    l.feed_lines(100);
    term::session_select(*l.s, op(term::Select_Op::All, 0, 0));
    l.view();
    const term::Scrollback& sb = l.s->terminal.scrollback;
    EXPECT_EQ(l.s->selection.anchor_row, sb.first_line);
    // Selection rows are line numbers that run on from the scrollback to the screen. The top
    // screen row is next_line, so the last of 5 rows is next_line + 4, and the last of 20 columns
    // is 19.
    EXPECT_EQ(l.s->selection.head_row, sb.next_line + 4);
    EXPECT_EQ(l.s->selection.head_col, 19);

    term::parse(*l.s, "\033[?1049h"); // alternate screen: only the screen
    term::session_select(*l.s, op(term::Select_Op::All, 0, 0));
    l.view();
    EXPECT_EQ(l.s->selection.anchor_row, sb.next_line);
}

TEST(ViewScroll, Table) {
    using Step = std::function<void(term::Session&)>;
    struct Case {
        const char* what;
        bool alternate;
        std::vector<Step> steps;
        int64_t want;
    };
    auto lines = [](int64_t n) {
        return Step([n](term::Session& s) { term::session_scroll_lines(s, n); });
    };
    auto to = [](int64_t n) {
        return Step([n](term::Session& s) { term::session_scroll_to(s, n); });
    };
    Step bottom = [](term::Session& s) { term::session_scroll_bottom(s); };
    Step typed = [](term::Session& s) { term::session_send(s, "x", 0); };
    // The wanted offset counts lines back from the live screen. Line scrolls add up (30 - 10 =
    // 20), while an absolute scroll replaces what came before it (10, then to 50, gives 50) and is
    // itself added to by later lines (50 + 10 = 60).
    const Case cases[] = {
        {"1000 back with 200 kept", false, {lines(1000)}, 200},
        {"back and forth", false, {lines(30), lines(-10)}, 20},
        {"below the live screen", false, {lines(-5)}, 0},
        {"scroll to -5 is the live screen", false, {lines(10), to(-5)}, 0},
        {"scroll to, then lines", false, {to(50), lines(10)}, 60},
        {"lines, then scroll to", false, {lines(10), to(50)}, 50},
        {"bottom, then scroll to", false, {bottom, to(50)}, 50},
        {"typed input keeps a later line scroll", false, {typed, lines(7)}, 7},
        {"alternate screen does not scroll", true, {lines(10), to(50)}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Local l(20, 5, 200);
        // Far more than the limit, so exactly 200 lines are kept and the scroll by 1000 has to
        // stop there.
        l.feed_lines(1200);
        if (c.alternate) term::parse(*l.s, "\033[?1049h");
        // All steps run before the single view, so what is tested is how pending requests combine,
        // not how each applies alone.
        for (const Step& st : c.steps) st(*l.s);
        l.view();
        EXPECT_EQ(l.s->terminal.view.offset, c.want);
    }
}

TEST(ViewScroll, TypedInputReturnsToTheLiveScreen) {
    Local l;
    l.feed_lines(100);
    term::session_scroll_lines(*l.s, 40);
    // Taking the view here makes the offset of 40 real, so the typed input must undo an applied
    // scroll and not just a pending one.
    l.view();
    ASSERT_EQ(l.s->terminal.view.offset, 40);
    term::session_send(*l.s, "ls", 0);
    l.view();
    EXPECT_EQ(l.s->terminal.view.offset, 0);
}

TEST(Resize, BareSessionsApplyTheSizeWithTheView) {
    Local l(20, 5, 200, true);
    term::session_resize(*l.s, 0, 0, 9, 18);
    EXPECT_EQ(l.s->pending_resize.cols, 1);
    EXPECT_EQ(l.s->pending_resize.rows, 1);
    EXPECT_EQ(wakes, 1);
    l.view();
    EXPECT_EQ(l.s->terminal.cols, 1);
    EXPECT_EQ(l.s->terminal.rows, 1);
    EXPECT_EQ(l.s->terminal.cell_px.h, 18);
    // Zero columns marks that no resize is pending. Requested sizes are raised to at least 1, so a
    // real request cannot look like the marker.
    EXPECT_EQ(l.s->pending_resize.cols, 0);

    // Applied in a view of its own, so the selection already exists when the resize comes to clear
    // it.
    term::session_select(*l.s, op(term::Select_Op::Start, 0, 0));
    l.view();
    term::session_resize(*l.s, 30, 6, 9, 18);
    l.view();
    EXPECT_EQ(l.s->terminal.cols, 30);
    EXPECT_FALSE(l.s->selection.active) << "a new size clears the selection";
}

TEST(Wheel, ReportsArrowsOrScrolling) {
    struct Case {
        const char* what;
        const char* setup;
        int64_t lines;
        uint8_t mods;
        const char* bytes;
        int64_t scroll;
    } cases[] = {
        {"SGR reports", "\033[?1000h\033[?1006h", 3, 0, "\033[<64;5;3M\033[<64;5;3M\033[<64;5;3M",
         0},
        {"Ctrl with the reports", "\033[?1000h\033[?1006h", -1, term::Mod_Ctrl, "\033[<81;5;3M", 0},
        {"Shift scrolls the view", "\033[?1000h\033[?1006h", 3, term::Mod_Shift, "", 3},
        {"no steps", "\033[?1000h", 0, 0, "", 0},
        {"alternate scroll", "\033[?1049h\033[?1007h", -2, 0, "\033[B\033[B", 0},
        {"alternate scroll, app cursor", "\033[?1049h\033[?1007h\033[?1h", -2, 0, "\033OB\033OB",
         0},
        {"alternate screen alone", "\033[?1049h", 2, 0, "", 2},
        {"plain", "", 4, 0, "", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Local l;
        term::parse(*l.s, c.setup);
        // Drops anything the setup sequences may have queued, so the next take sees the wheel's
        // bytes alone.
        l.take();
        // Column 4 and row 2 count from 0 and are reported as 5;3. Each step sends one report: 64
        // is wheel up, for positive lines, and down with Ctrl is 65 + 16 = 81.
        term::session_wheel(*l.s, c.lines, 4, 2, term::Key_Mods{c.mods, 0});
        EXPECT_EQ(l.take(), c.bytes);
        // Read before any view is taken: this session has no kept lines, so applying the scroll
        // would bring it back to 0.
        EXPECT_EQ(l.s->pending_scroll, c.scroll);
        EXPECT_EQ(l.s->input_time.load(), 0) << "the wheel is not typed input";
    }
}

TEST(Input, BytesReachTheQueueAsTheProgramAsked) {
    Local l;
    EXPECT_TRUE(term::session_key(*l.s, {term::Key::Up, 0}, {}));
    EXPECT_EQ(l.take(), "\033[A");
    // Ctrl with é has no byte form in the plain key encoding, so the call returns false and queues
    // nothing.
    EXPECT_FALSE(term::session_key(*l.s, {term::Key::Char, 0xE9}, {term::Mod_Ctrl, 0}));
    EXPECT_EQ(l.take(), "");

    term::session_focus(*l.s, true);
    EXPECT_EQ(l.take(), "") << "focus reports are off";
    // Turns on focus reports, application cursor keys and bracketed paste, and pushes kitty flag
    // 8, which sends text keys as escape codes too. That is why "A" becomes 97;2: the code of the
    // unshifted a, and 1 + 1 for Shift.
    term::parse(*l.s, "\033[?1004h\033[?1h\033[?2004h\033[>8u");
    l.take();
    term::session_focus(*l.s, false);
    EXPECT_EQ(l.take(), "\033[O");
    EXPECT_TRUE(term::session_key(*l.s, {term::Key::Up, 0}, {}));
    EXPECT_EQ(l.take(), "\033OA");
    term::session_text(*l.s, "A");
    EXPECT_EQ(l.take(), "\033[97;2u");
    term::session_text(*l.s, "");
    EXPECT_EQ(l.take(), "");
    term::session_paste(*l.s, "a\nb");
    // The newline goes out as a carriage return, as the Enter key would send it, between the paste
    // brackets.
    EXPECT_EQ(l.take(), "\033[200~a\rb\033[201~");

    term::parse(*l.s, "\033[<u\033[?1002h\033[?1006h");
    term::Mouse_Event ev{term::Mouse_Button::Left, term::Mouse_Action::Motion, 0, 0, 0};
    EXPECT_TRUE(term::session_mouse(*l.s, ev));
    // 32 marks motion and is added to 0 for the left button; cell 0,0 is reported as 1;1.
    EXPECT_EQ(l.take(), "\033[<32;1;1M");
    ev.mods = term::Mod_Shift;
    // Shift keeps the mouse for the window. The exact "A" taken below also shows that this event
    // queued nothing.
    EXPECT_FALSE(term::session_mouse(*l.s, ev));
    term::session_text(*l.s, "A");
    EXPECT_EQ(l.take(), "A") << "the kitty flags were popped";
}

// A click the window held back goes out as press then release in one piece, in every mode that
// reports it; a mode that reports only the press, or no event at all, gives what it reports.
TEST(Input, HeldClickReportsInOrder) {
    struct Case {
        const char* modes;
        uint8_t mods;
        const char* out;
        bool reported;
    };
    // The oldest form adds 32 to each value: column 2 is reported as 3, so byte 35 '#', and row 1
    // as 2, so byte 34 '"'. A release there is button 3, again '#', since that form cannot name
    // the button. Mode 1015 adds 32 to the button only and writes decimals.
    static const Case cases[] = {
        {"\033[?1000h\033[?1006h", 0, "\033[<0;3;2M\033[<0;4;2m", true},
        {"\033[?1000h", 0, "\033[M #\"\033[M#$\"", true},
        {"\033[?1002h\033[?1015h", 0, "\033[32;3;2M\033[35;4;2M", true},
        {"\033[?9h", 0, "\033[M #\"", true}, // X10: the press alone
        {"\033[?1000h\033[?1006h", term::Mod_Shift, "", false},
        {"", 0, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modes);
        Local l;
        term::parse(*l.s, c.modes);
        l.take();
        // Press and release lie in different columns, so a swapped order or a reused position
        // would show in the bytes.
        const term::Mouse_Event click[2] = {
            {term::Mouse_Button::Left, term::Mouse_Action::Press, 2, 1, c.mods},
            {term::Mouse_Button::Left, term::Mouse_Action::Release, 3, 1, c.mods}};
        EXPECT_EQ(term::session_mouse_events(*l.s, click), c.reported);
        EXPECT_EQ(l.take(), c.out);
    }
}

TEST(Input, EchoLatencyAndReplies) {
    Local l;
    term::session_send(*l.s, "x", 12345);
    EXPECT_EQ(l.s->input_time.load(), 12345);
    EXPECT_TRUE(l.s->pending_bottom);
    EXPECT_EQ(l.take(), "x");
    term::parse(*l.s, "\033[6n"); // no printing: not the answer yet
    EXPECT_EQ(l.s->input_time.load(), 12345);
    EXPECT_EQ(l.take(), "\033[1;1R") << "answers go back to the program";
    term::parse(*l.s, "x");
    // Printed output answers the typed input: its time moves to echo_input_time, and 0 here means
    // no input is waiting for an echo.
    EXPECT_EQ(l.s->input_time.load(), 0);
    EXPECT_EQ(l.s->echo_input_time.load(), 12345);
    term::session_send(*l.s, "y", 0);
    EXPECT_GT(l.s->input_time.load(), 0) << "0 means now";
}

TEST(Takers, NeverWaitForTheLock) {
    Local l;
    term::parse(*l.s, "\033]52;c;aGVsbG8=\a\033]8;;http://example.test/\aL\033]8;;\a");
    std::atomic<bool> held{false}, release{false};
    // A second thread must hold the lock, because trying a std::mutex that the calling thread
    // already owns is undefined.
    std::thread holder([&] {
        std::lock_guard<std::mutex> hold(l.s->terminal_lock);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(term::session_clipboard_take(*l.s), "") << "busy: nothing, nothing lost";
    EXPECT_EQ(term::session_link(*l.s, 1), "");
    release = true;
    // The join guarantees the lock is free again; without it the next take could still find it
    // busy and return nothing.
    holder.join();
    EXPECT_EQ(term::session_clipboard_take(*l.s), "hello");
    // A successful take empties the clipboard text, so it is handed over once.
    EXPECT_EQ(term::session_clipboard_take(*l.s), "");
    EXPECT_EQ(term::session_link(*l.s, 1), "http://example.test/");
    // Id 0 stands for no link and 2 was not given out; both give the same empty text as a busy
    // lock.
    EXPECT_EQ(term::session_link(*l.s, 0), "");
    EXPECT_EQ(term::session_link(*l.s, 2), "");
}

TEST(Takers, TailTextOfASession) {
    // Four lines on three rows push "one" into the scrollback, so the longer tail has to join kept
    // lines and screen.
    Local l(10, 3, 100);
    term::parse(*l.s, "one\r\ntwo\r\nthree\r\nfour");
    EXPECT_EQ(term::remote_tail_text(*l.s, 2), "three\nfour\n");
    EXPECT_EQ(term::remote_tail_text(*l.s, 10), "one\ntwo\nthree\nfour\n");
}

TEST(TerminalChanges, LimitsColoursAndCapture) {
    Local l(20, 5, 500);
    l.feed_lines(300);
    term::session_scroll_lines(*l.s, 100);
    l.view();
    ASSERT_EQ(l.s->terminal.view.offset, 100);
    term::session_scrollback_limit(*l.s, 40, 0);
    EXPECT_EQ(term::sb_held(l.s->terminal.scrollback), 40);
    EXPECT_EQ(l.s->terminal.view.offset, 40);
    term::session_scrollback_limit(*l.s, 0, 0);
    EXPECT_EQ(term::sb_held(l.s->terminal.scrollback), 0);
    EXPECT_EQ(l.s->terminal.view.offset, 0);

    uint32_t palette[256];
    for (int i = 0; i < 256; i++) palette[i] = (uint32_t)i * 0x010101;
    term::session_colors_set(*l.s, 0x111111, 0x222222, 0x333333, palette);
    EXPECT_EQ(l.s->terminal.colors.default_palette[255], 0xFFFFFFu);
    EXPECT_EQ(l.s->terminal.colors.default_palette[term::palette_bg], 0x222222u);
    EXPECT_EQ(l.s->terminal.colors.default_palette[term::palette_cursor], 0x333333u);

    term::session_flag_set(*l.s, 1);
    EXPECT_TRUE(l.s->terminal.shell.capture_output);
    // Set by hand, so that switching capture off has pending output to drop.
    l.s->terminal.shell.output_pending = true;
    term::session_flag_set(*l.s, 0);
    EXPECT_FALSE(l.s->terminal.shell.capture_output);
    EXPECT_FALSE(l.s->terminal.shell.output_pending);
}

TEST(Wake, OneOutstandingUntilTheViewIsTaken) {
    Local l;
    term::parse(*l.s, "a");
    term::wake(*l.s);
    term::wake(*l.s);
    EXPECT_EQ(wakes, 1);
    term::wake_taken(*l.s);
    term::wake(*l.s);
    EXPECT_EQ(wakes, 2);
    // Gives the wake back first, so that it is the quiet flag and not an outstanding wake that
    // stops the next one.
    term::wake_taken(*l.s);
    l.s->quiet.store(1);
    term::wake(*l.s);
    EXPECT_EQ(wakes, 2) << "a closing session wakes nobody";
}

} // namespace
