// Snapshots of sessions without a program: copying only changed rows, synchronized output,
// scrolled views with their edge rows, selection spans, resizes, line marks, command blocks,
// pictures in view, and what counts as a change.
#include "term/host/snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "term/test/helpers.h"

namespace {

// Feeds escape sequences straight into the terminal of a session that runs no program, then checks
// what a snapshot of it reports. A helper keeps one session and one snapshot together: feeding
// changes the terminal, and taking refreshes that same snapshot and returns whether anything
// changed. Because the snapshot is reused, a test can overwrite its cells with a marker and see
// from what survives which rows the next take wrote. The last test works the other way round and
// compares the reused snapshot with an empty one filled from the same state. Tests often take once
// without checking the result, to settle earlier changes before the one under test.
struct Bare {
    term::Session* s = nullptr;
    term::Snapshot snap;
    explicit Bare(int64_t cols = 20, int64_t rows = 5) {
        term::Session_Config c;
        c.bare = true;
        c.cols = cols;
        c.rows = rows;
        c.scrollback_lines = 100;
        s = term::session_start(c).session;
    }
    ~Bare() {
        term::snapshot_free(snap);
        term::session_free(s);
    }
    void feed(std::string_view bytes) { term::parse(*s, bytes); }
    bool take() { return term::session_snapshot(*s, snap); }
    // Cells lie row after row in one flat array, so with 20 columns row 1, column 3 is cell 23.
    // Empty cells and characters outside ASCII come out as spaces, and trailing spaces are cut, so
    // a blank row reads as "".
    std::string row_text(int64_t i) const {
        std::string out;
        for (int64_t x = 0; x < snap.cols; x++) {
            int32_t cp = snap.cells[i * snap.cols + x].cp;
            out.push_back(cp > 0 && cp < 128 ? (char)cp : ' ');
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }
};

// Marks every cell so that a later copy into a row shows.
void poison(term::Snapshot& snap) {
    for (term::Cell& c : snap.cells) c.cp = '#';
}

// Looks at column 0 alone: a row counts as untouched while its first cell still holds the marker.
// Text fed by a test that uses this count must therefore not begin a row with '#'.
int64_t poisoned_rows(const term::Snapshot& snap) {
    int64_t n = 0;
    for (int64_t i = 0; i < snap.rows; i++) n += snap.cells[i * snap.cols].cp == '#';
    return n;
}

TEST(Snapshot, SecondTakeWithoutOutputCopiesNothing) {
    Bare b;
    b.feed("hello\r\nworld");
    ASSERT_TRUE(b.take());
    EXPECT_EQ(b.row_text(0), "hello");
    EXPECT_EQ(b.row_text(1), "world");
    uint64_t gen = b.snap.generation;
    poison(b.snap);
    // Without new output the take must return false and leave the cells alone, so all five rows
    // keep the marker and the generation stands still.
    EXPECT_FALSE(b.take());
    EXPECT_EQ(poisoned_rows(b.snap), 5);
    EXPECT_EQ(b.snap.generation, gen);
}

TEST(Snapshot, OnlyChangedRowsAreCopied) {
    Bare b;
    b.feed("a\r\nb\r\nc");
    ASSERT_TRUE(b.take());
    poison(b.snap);
    b.feed("\033[2;1Hx"); // row 1 only
    ASSERT_TRUE(b.take());
    // The cursor also left row 2, where "c" was written, yet that row keeps its marker: moving the
    // cursor does not make a row count as changed. Only the row that got the "x" is copied, which
    // leaves four of five.
    EXPECT_EQ(poisoned_rows(b.snap), 4);
    EXPECT_EQ(b.row_text(1), "x");
}

TEST(Snapshot, WhatCountsAsAChange) {
    struct Case {
        const char* name;
        const char* bytes;
        bool changed;
    };
    const Case cases[] = {
        {"cursor moves", "\033[3;4H", true},
        {"cursor hidden", "\033[?25l", true},
        {"cursor style", "\033[6 q", true},
        {"title", "\033]2;build\007", true},
        {"folder", "\033]7;file://host/tmp\007", true},
        {"bell", "\007", true},
        {"palette entry", "\033]4;1;rgb:12/34/56\007", true},
        {"background colour", "\033]11;rgb:00/00/00\007", true},
        {"reverse video", "\033[?5h", true},
        {"same title again", "", false},
    };
    for (const Case& c : cases) {
        // A new session for each case, so that a hidden cursor or reverse video from one case
        // cannot affect the next.
        Bare b;
        b.feed("\033]2;t\007");
        // These takes use up the changes of a new session and of its first title. Without them the
        // measured take would return true whatever the case feeds.
        b.take();
        b.take();
        b.feed(c.bytes);
        EXPECT_EQ(b.take(), c.changed) << c.name;
    }
}

TEST(Snapshot, FieldsFollowTheTerminal) {
    Bare b;
    b.feed("\033]2;my title\007\033[?25l\033[4 q\033[?1000h\033[?1006h\033[3;7H\007\007");
    ASSERT_TRUE(b.take());
    EXPECT_EQ(b.snap.title, "my title");
    EXPECT_FALSE(b.snap.cursor_shown);
    EXPECT_EQ(b.snap.cursor_style, term::Cursor_Style::Underline);
    EXPECT_EQ(b.snap.mouse_mode, term::Mouse_Mode::Normal);
    EXPECT_EQ(b.snap.mouse_encoding, term::Mouse_Encoding::SGR);
    // Positions in the escape sequence count from 1 and those in the snapshot from 0, so 3;7
    // arrives as row 2, column 6.
    EXPECT_EQ(b.snap.cursor_row, 2);
    EXPECT_EQ(b.snap.cursor_col, 6);
    // Three BEL bytes were fed, but the first one ends the title sequence and does not ring, so
    // two are counted.
    EXPECT_EQ(b.snap.bells, 2);
    // The session was started without colours of its own, so this and the palette entry are the
    // terminal's built-in defaults.
    EXPECT_EQ(b.snap.default_bg, 0xFAF9F5u);
    EXPECT_EQ(b.snap.palette[1], 0xCD0000u);
}

TEST(Snapshot, SynchronizedOutputHoldsTheViewFor150ms) {
    Bare b;
    b.feed("before");
    ASSERT_TRUE(b.take());
    b.feed("\033[?2026h\r\nduring");
    // The terminal has already parsed "during", but the snapshot must go on showing the old screen
    // while the hold lasts.
    EXPECT_FALSE(b.take());
    EXPECT_EQ(b.row_text(1), "");
    // Time runs out while the mode stays on.
    b.s->terminal.modes.sync_since -= term::sync_hold_ns + 1;
    // Moving the start of the hold back by its full length plus one nanosecond makes it expire
    // without the test having to sleep. The mode itself is still on, so the time limit alone
    // releases the view.
    EXPECT_TRUE(b.take());
    EXPECT_EQ(b.row_text(1), "during");

    // Switching the mode off shows the screen at once.
    b.feed("\033[?2026l");
    // Settles the switch-off, so that the next hold starts from a snapshot that is up to date. The
    // result is not checked, as the text was already shown when the time ran out.
    b.take();
    b.feed("\033[?2026h\r\nmore");
    EXPECT_FALSE(b.take());
    b.feed("\033[?2026l");
    EXPECT_TRUE(b.take());
    // The cursor stood behind "during" on row 1, so the line feed puts "more" on row 2.
    EXPECT_EQ(b.row_text(2), "more");
}

TEST(Snapshot, ScrolledBackViewShowsHistoryWithEdgeRows) {
    Bare b(20, 3);
    for (int i = 0; i < 6; i++) b.feed("line " + std::to_string(i) + "\r\n");
    ASSERT_TRUE(b.take());
    EXPECT_TRUE(b.snap.above.present);
    EXPECT_FALSE(b.snap.below.present);
    // Six lines, each ended by a line feed, make seven with the empty one the cursor is on. Three
    // fit on the screen, so four are in the scroll-back.
    EXPECT_EQ(b.snap.sb_lines, 4);
    poison(b.snap);
    term::session_scroll_lines(*b.s, 1);
    ASSERT_TRUE(b.take());
    // Scrolling puts another line in each row, so all of them have to be copied although no output
    // arrived.
    EXPECT_EQ(poisoned_rows(b.snap), 0);
    EXPECT_EQ(b.snap.scroll_offset, 1);
    EXPECT_EQ(b.snap.top_line, 3u);
    // A row from the scroll-back is stamped with its line number plus the history bit, so the
    // stamp tells which line the row shows.
    EXPECT_EQ(b.snap.row_stamps[0], 3u | term::stamp_history_bit);
    EXPECT_EQ(b.row_text(0), "line 3");
    EXPECT_EQ(b.row_text(1), "line 4");
    EXPECT_EQ(b.row_text(2), "line 5");
    ASSERT_TRUE(b.snap.above.present);
    EXPECT_EQ(b.snap.above.cells[0].cp, 'l');
    EXPECT_EQ(b.snap.above.stamp, 2u | term::stamp_history_bit);
    ASSERT_TRUE(b.snap.below.present);
    EXPECT_EQ(b.snap.cursor_row, 3);
    EXPECT_FALSE(b.snap.cursor_shown);

    // Back at the top of what is kept: nothing above.
    term::session_scroll_lines(*b.s, 100);
    ASSERT_TRUE(b.take());
    // A request for 100 lines stops at the four that are kept.
    EXPECT_EQ(b.snap.scroll_offset, 4);
    EXPECT_FALSE(b.snap.above.present);
    EXPECT_EQ(b.row_text(0), "line 0");
}

TEST(Snapshot, SelectionSpans) {
    struct Case {
        const char* name;
        term::Select_Mode mode;
        // The selection starts at a_row, a_col and is extended to h_row, h_col, which may lie
        // before the start.
        int64_t a_row, a_col, h_row, h_col;
        // The columns expected on each row, with both ends included; S{} is a row without
        // selection.
        term::Select_Span want[5];
        const char* text = "";
    };
    using S = term::Select_Span;
    // A block has the same columns on each of its rows, ordered left to right even when dragged
    // backwards. A cell selection follows the text instead: from row 3, column 2 back to row 1,
    // column 5 it takes row 1 from 5 to the edge, all of row 2, and row 3 up to 2. In the word
    // case columns 7 to 8 lie inside "world", which fills columns 6 to 10.
    const Case cases[] = {
        {"block from column 10 back to 3",
         term::Select_Mode::Block,
         1,
         10,
         3,
         3,
         {S{}, S{3, 10}, S{3, 10}, S{3, 10}, S{}}},
        {"cells over three lines, backwards",
         term::Select_Mode::Cell,
         3,
         2,
         1,
         5,
         {S{}, S{5, 19}, S{0, 19}, S{0, 2}, S{}}},
        {"whole lines", term::Select_Mode::Line, 2, 7, 2, 9, {S{}, S{}, S{0, 19}, S{}, S{}}},
        {"columns past the edge are clamped",
         term::Select_Mode::Block,
         0,
         -4,
         0,
         50,
         {S{0, 19}, S{}, S{}, S{}, S{}}},
        {"words widen to their edges",
         term::Select_Mode::Word,
         1,
         7,
         1,
         8,
         {S{}, S{6, 10}, S{}, S{}, S{}},
         "\r\nhello world again"},
    };
    for (const Case& c : cases) {
        Bare b;
        b.feed(c.text);
        b.take();
        term::Select_Op start;
        start.kind = term::Select_Op::Start;
        start.row = c.a_row;
        start.col = c.a_col;
        start.mode = c.mode;
        term::session_select(*b.s, start);
        term::Select_Op ext;
        ext.kind = term::Select_Op::Extend;
        ext.row = c.h_row;
        ext.col = c.h_col;
        term::session_select(*b.s, ext);
        // Nothing was fed since the last take, so the selection alone has to count as a change.
        EXPECT_TRUE(b.take()) << c.name;
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(b.snap.row_select[i].first, c.want[i].first) << c.name << " row " << i;
            EXPECT_EQ(b.snap.row_select[i].last, c.want[i].last) << c.name << " row " << i;
        }
    }
}

TEST(Snapshot, SelectionOutlivesChangesOfItsText) {
    // "two" and "three" (lines 1 and 2) selected on a screen of five rows; then the program
    // writes over them: the selection stays on its lines, and its text is what they hold now.
    // Only clearing the scroll-back drops a selection (one whose start had scrolled off).
    struct Case {
        const char* name;
        const char* output;
        const char* text;
    };
    // An erased line adds no characters, but the line break between the two selected lines stays.
    // That is why the erased last row gives "two" with a break after it, and the cleared screen a
    // break alone.
    const Case cases[] = {
        {"nothing written", "", "two\nthree"},
        {"a character over it", "\033[2;1Hx", "xwo\nthree"},
        {"its last row erased", "\033[3;1H\033[2K", "two\n"},
        {"the screen cleared", "\033[H\033[2J", "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bare b;
        b.feed("one\r\ntwo\r\nthree\r\nfour");
        b.take();
        term::Select_Op op;
        op.kind = term::Select_Op::Start;
        op.row = 1;
        term::session_select(*b.s, op);
        op.kind = term::Select_Op::Extend;
        op.row = 2;
        // The end column is included: 4 is the last letter of "three".
        op.col = 4;
        term::session_select(*b.s, op);
        ASSERT_TRUE(b.take());
        b.feed(c.output);
        // The result is not checked, because the case that writes nothing gives no change.
        b.take();
        ASSERT_TRUE(term::session_selection_active(*b.s));
        EXPECT_EQ(term::remote_selection_text(*b.s), c.text);
        EXPECT_EQ(b.snap.row_select[1].first, 0);
    }
}

TEST(Snapshot, ResizeToMoreRowsFillsEveryRow) {
    Bare b(20, 5);
    b.feed("top");
    ASSERT_TRUE(b.take());
    term::session_resize(*b.s, 30, 8, 0, 0);
    ASSERT_TRUE(b.take());
    EXPECT_EQ(b.snap.cols, 30);
    EXPECT_EQ(b.snap.rows, 8);
    // 30 columns times 8 rows. The cell array must follow the new size, since readers find a row
    // by multiplying with the new column count.
    EXPECT_EQ(b.snap.cells.len, 240);
    EXPECT_EQ(b.row_text(0), "top");
    // The three added rows hold no text but need a stamp other than 0 as well.
    for (int64_t i = 0; i < 8; i++) EXPECT_NE(b.snap.row_stamps[i], 0u) << i;
}

TEST(Snapshot, BusyLockGivesNoChange) {
    Bare b;
    b.feed("x");
    b.s->wake_pending.store(1);
    b.s->terminal_lock.lock();
    // This same thread holds the lock, so a take that waited for it would never return. It has to
    // give up and report no change.
    EXPECT_FALSE(b.take());
    // The pending wake is cleared even though the take could not read the terminal.
    EXPECT_EQ(b.s->wake_pending.load(), 0);
    b.s->terminal_lock.unlock();
    // The failed attempt must not swallow the change: the "x" still arrives with the first take
    // that gets the lock.
    EXPECT_TRUE(b.take());
    EXPECT_EQ(b.row_text(0), "x");
}

TEST(Snapshot, LineMarksAndCommandBlocks) {
    Bare b(20, 5);
    term::session_mark_words_set(*b.s, std::make_shared<const term::Mark_Words>());
    b.take();
    b.feed("ok\r\nerror: one\r\n");
    ASSERT_TRUE(b.take());
    ASSERT_EQ(b.snap.marks.len, 1);
    // Marks are listed by line and row_mark by row of the view. Nothing has scrolled off here, so
    // both say 1.
    EXPECT_EQ(b.snap.marks[0].line, 1);
    EXPECT_EQ(b.snap.marks[0].kind, term::Mark_Error);
    EXPECT_EQ(b.snap.row_mark[1], term::Mark_Error);
    uint64_t gen = b.snap.marks_gen;
    EXPECT_FALSE(b.take());
    // The screen is redrawn over the marked line: the run goes with the mark.
    b.feed("\033[2J\033[Hclean");
    ASSERT_TRUE(b.take());
    EXPECT_EQ(b.snap.marks.len, 0);
    // The generation has to move when marks vanish too, or a reader that compares it would keep
    // the old list.
    EXPECT_NE(b.snap.marks_gen, gen);

    // Shell-integration marks make a block the snapshot carries.
    b.feed("\r\n\033]133;A\a$ \033]133;B\aecho hi\r\n\033]133;C\ahi\r\n\033]133;D;4\a");
    ASSERT_TRUE(b.take());
    ASSERT_EQ(b.snap.blocks.size(), 1u);
    // The command is the text between the B and C marks, so the prompt "$ " before B is not part
    // of it. The number after D is the exit code.
    EXPECT_EQ(b.snap.blocks[0].command, "echo hi");
    EXPECT_EQ(b.snap.blocks[0].exit_code, 4);
    EXPECT_EQ(b.snap.last_exit, 4);
}

TEST(Snapshot, PicturesInViewByZIndex) {
    Bare b(20, 5);
    // The cell height decides how many rows a picture covers, so it must be set before any picture
    // is fed.
    b.s->terminal.cell_px = {10, 20, true};
    // 2 x 60 pixels: three rows of 20-pixel cells; the cursor stays where it was.
    auto kitty = [](std::string keys) {
        // f=32 means four bytes per pixel, so 2 by 60 pixels need exactly 480 bytes of data before
        // base64.
        return "\033_G" + keys + ",f=32,s=2,v=60,C=1;" +
               term_test::base64(std::string(2 * 60 * 4, '\x7f')) + "\033\\";
    };
    // Made in the order z 0, z -1, z 0: drawn -1 first, the two 0s in made order.
    b.feed(kitty("a=T,i=1,z=0") + kitty("a=T,i=2,z=-1") + kitty("a=T,i=3,z=0"));
    ASSERT_TRUE(b.take());
    ASSERT_EQ(b.snap.pictures.size(), 3u);
    EXPECT_EQ(b.snap.pictures[0].z, -1);
    // The terminal keeps its placements in the order made, 0, -1, 0, while the snapshot sorts by
    // z. Its entries 1 and 2 are therefore the terminal's placements 0 and 2.
    EXPECT_EQ(b.snap.pictures[1].picture, b.s->terminal.pictures.placements[0].picture);
    EXPECT_EQ(b.snap.pictures[2].picture, b.s->terminal.pictures.placements[2].picture);
    EXPECT_EQ(b.snap.pictures[1].row, 0);
    EXPECT_FALSE(b.take()); // the same list is not rebuilt

    // Output scrolls the first picture up past the view's top; it leaves the list only once it
    // is wholly above.
    b.feed("\r\n\r\n\r\n\r\n\r\n");
    ASSERT_TRUE(b.take());
    ASSERT_EQ(b.snap.pictures.size(), 3u);
    // The cursor was still on row 0 of five, so four of the five line feeds only move it down and
    // the fifth scrolls by one. The picture now starts at row -1 with two of its rows in view.
    EXPECT_EQ(b.snap.pictures[1].row, -1);
    b.feed("\r\n\r\n");
    ASSERT_TRUE(b.take());
    // Two more line feeds move the top to row -3. The picture is three rows high, so its last row
    // is now just above the view.
    EXPECT_EQ(b.snap.pictures.size(), 0u);

    // The alternate screen shows only what was placed on it.
    b.feed("\033[?1049h" + kitty("a=T,i=4"));
    ASSERT_TRUE(b.take());
    ASSERT_EQ(b.snap.pictures.size(), 1u);
    // The list holds references: the terminal dropping its pictures leaves them drawable.
    term::Picture* p = b.snap.pictures[0].picture;
    // One reference belongs to the terminal and one to the snapshot.
    EXPECT_GE(p->refs.load(), 2);
}

TEST(Snapshot, EchoTimeIsTakenOnce) {
    Bare b;
    b.take();
    b.s->echo_input_time.store(12345);
    // A waiting echo time is enough for a change, even without output.
    EXPECT_TRUE(b.take());
    EXPECT_EQ(b.snap.echo_input_time, 12345);
    // Taking the time sets the session's copy to 0, so one key press is reported by one snapshot
    // only.
    EXPECT_EQ(b.s->echo_input_time.load(), 0);
    EXPECT_FALSE(b.take());
    // The snapshot's own copy is reset even by a take that returns false; otherwise a reader would
    // see the old time again.
    EXPECT_EQ(b.snap.echo_input_time, 0);
}

} // namespace

// A snapshot refreshed after each step holds what one taken afresh does: rows that grow,
// shrink, scroll or switch screens, a selection made and dropped, colours set and reset.
TEST(Snapshot, RefreshedEqualsTakenAfresh) {
    struct Step {
        const char* name;
        const char* bytes;
        int select = 0; // 1: select rows 1 to 2, -1: drop the selection
    };
    const Step steps[] = {
        {"a long line", "\033[1;1Habcdefghijklmnopqrstuvwxyz0123"},
        {"typed after it", "XY"},
        {"rewritten shorter", "\r\033[Kab"},
        {"coloured cells", "\033[2;1H\033[31mred\033[44m blue\033[m tail"},
        {"selected", "", 1},
        {"typed under the selection", "\033[2;2Hq"},
        {"selection dropped", "", -1},
        {"scrolled", "\033[5;1Hone\r\ntwo\r\nthree\r\n"},
        {"other screen", "\033[?1049h\033[1;1Halternate text here"},
        {"back again", "\033[?1049l"},
        {"colour set", "\033]4;1;rgb:12/34/56\007\033]4;200;rgb:ab/cd/ef\007"},
        {"same colour again", "\033]4;1;rgb:12/34/56\007"},
        {"colours reset", "\033]104\007"},
    };
    // At 8 columns the 30 characters of the first step wrap over four rows, while at 40 they fit
    // on one.
    for (int64_t cols : {8, 40}) {
        // One session goes through all the steps, so each step starts from what the earlier ones
        // left and their order matters.
        Bare b(cols, 6);
        for (const Step& st : steps) {
            SCOPED_TRACE(std::string(st.name) + ", " + std::to_string(cols) + " columns");
            b.feed(st.bytes);
            if (st.select > 0) {
                term::Select_Op op;
                op.kind = term::Select_Op::Start;
                op.row = 1;
                op.mode = term::Select_Mode::Line;
                term::session_select(*b.s, op);
                op.kind = term::Select_Op::Extend;
                op.row = 2;
                term::session_select(*b.s, op);
            } else if (st.select < 0) {
                term::Select_Op op;
                op.kind = term::Select_Op::Clear;
                term::session_select(*b.s, op);
            }
            // Not checked, since a step such as setting the same colour again may change nothing.
            b.take();
            // An empty snapshot has no rows to keep, so this take has to fill everything. Nothing
            // is fed between the two takes, so any difference is a row or colour that the refresh
            // missed.
            term::Snapshot fresh;
            term::session_snapshot(*b.s, fresh);
            // Stops the test on a different length, because the loop below indexes both arrays
            // with one count.
            ASSERT_EQ(b.snap.cells.len, fresh.cells.len);
            for (int64_t i = 0; i < fresh.cells.len; i++)
                ASSERT_TRUE(b.snap.cells[i] == fresh.cells[i]) << "cell " << i;
            for (int64_t r = 0; r < fresh.rows; r++) {
                // Stamps have to agree as well, so they may depend on the session but not on how
                // often a snapshot was refreshed.
                EXPECT_EQ(b.snap.row_stamps[r], fresh.row_stamps[r]) << "row " << r;
                EXPECT_EQ(b.snap.row_select[r], fresh.row_select[r]) << "row " << r;
            }
            for (int i = 0; i < 256; i++) ASSERT_EQ(b.snap.palette[i], fresh.palette[i]) << i;
            term::snapshot_free(fresh);
        }
    }
}
