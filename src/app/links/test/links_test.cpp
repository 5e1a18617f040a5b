// Links and hints found in a screen's text and at a screen's cells, the time stamps of a split's
// lines and screens, and the secret-looking rows masked on screen with the one shown for five
// seconds.
#include "src/app/links/hints.h"
#include "src/app/links/links.h"

#include <cmath>

#include <gtest/gtest.h>

#include "base/file.h"
#include "src/app/history/recorder.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/stamps.h"
#include "term/cell.h"
#include "term/host/snapshot.h"
#include "test/support/scratch.h"

namespace {

app::Row_Text row_of(std::string text) {
    app::Row_Text r;
    r.text = std::move(text);
    for (size_t i = 0; i < r.text.size(); ++i) r.cols.push_back((int64_t)i);
    return r;
}

TEST(Hints, FoundAndLabelled) {
    const struct {
        std::string row;
        std::string found; // "kind@col-col_end=text" per hint, joined by " "
    } cases[] = {
        {"deadbeef cafe1234 abc1234 1234 123",
         "hash@9-17=cafe1234 hash@18-25=abc1234 number@26-30=1234"},
        {"10.0.0.256 10.0.0.1:8080 1.2.3 1.2.3.4.5", "ip@11-24=10.0.0.1:8080"},
        {"(1234), key=deadbeef1 x", "number@1-5=1234 hash@12-21=deadbeef1"},
        {"see https://example.com/a?b=1. and 0a1b2c3d",
         "address@4-29=https://example.com/a?b=1 hash@35-43=0a1b2c3d"},
        {"123456789012345678901 12345678901234567890", "number@22-42=12345678901234567890"},
        {"\x1b[31m4242\x1b[0m", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        std::string found;
        for (const app::Hint& h : app::hints_find({row_of(c.row)}))
            found += std::string(found.empty() ? "" : " ") + app::hint_kind_name(h.kind) + "@" +
                     std::to_string(h.col) + "-" + std::to_string(h.col_end) + "=" + h.link.text;
        EXPECT_EQ(found, c.found);
    }
    // 24 items take the single letters in order; 25 take two letters each; an empty row none.
    auto numbers = [](int n) {
        std::string t;
        for (int i = 0; i < n; ++i) t += std::to_string(1000 + i) + " ";
        return t;
    };
    std::vector<app::Hint> one =
        app::hints_find({row_of(numbers(20)), row_of(""), row_of(numbers(4))});
    ASSERT_EQ(one.size(), 24u);
    EXPECT_EQ(one[0].label, "a");
    EXPECT_EQ(one[23].label, "m");
    EXPECT_EQ(one[23].row, 2);
    std::vector<app::Hint> two = app::hints_find({row_of(numbers(25))});
    ASSERT_EQ(two.size(), 25u);
    EXPECT_EQ(two[0].label, "aa");
    EXPECT_EQ(two[1].label, "as");
    EXPECT_EQ(two[23].label, "am");
    EXPECT_EQ(two[24].label, "sa");
    std::vector<app::Hint> most = app::hints_find({row_of(numbers(400)), row_of(numbers(400))});
    ASSERT_EQ(most.size(), app::hints_max);
    EXPECT_EQ(most.back().label, "mm");
}

TEST(Hints, LineAndChipPlaces) {
    // Cells of 10 x 20 from (100, 50); a hint on row 2 over columns 3 to 7, its label 12 wide.
    app::Hint h;
    h.row = 2, h.col = 3, h.col_end = 7;
    const struct {
        float cw, ch, s;
        float px, line_h, pad, radius;
    } cases[] = {
        {10, 20, 1, 14, 1, 4, 5},
        {10, 20, 2, 14, 2, 4, 5}, // the line follows the scale, the rest the cells
        {17, 35, 1.5f, 25, 2, 6, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        const app::Hint_Place p = app::hint_place(h, 100, 50, c.cw, c.ch, c.s, 12);
        const float top = 50 + 2 * c.ch, bottom = top + c.ch;
        EXPECT_EQ(p.px, c.px);
        EXPECT_EQ(p.line_x0, 100 + 3 * c.cw);
        EXPECT_EQ(p.line_x1, 100 + 7 * c.cw);
        EXPECT_EQ(p.line_y1, bottom - 1);
        EXPECT_EQ(p.line_y1 - p.line_y0, c.line_h);
        EXPECT_EQ(p.chip_y0, top + 1);
        EXPECT_EQ(p.chip_y1, bottom - 1);
        EXPECT_EQ(p.chip_x1, p.line_x0 + 12 + 2 * c.pad);
        EXPECT_EQ(p.text_x, p.line_x0 + c.pad);
        EXPECT_EQ(p.radius, c.radius);
        EXPECT_EQ(p.baseline, std::round(top + c.ch / 2 + 0.35f * c.px));
    }
}

TEST(Links, FoundInText) {
    using K = app::Link_Kind;
    const struct {
        std::string text;
        std::vector<std::tuple<K, std::string, int64_t, int64_t, size_t>>
            links; // kind, text, line, col, start
    } cases[] = {
        {"see https://example.com/a_(b). now",
         {{K::Address, "https://example.com/a_(b)", 0, 0, 4}}},
        {"(http://x.org/p)", {{K::Address, "http://x.org/p", 0, 0, 1}}},
        {"src/a.c:12:5: error: bad", {{K::Path, "src/a.c", 12, 5, 0}}},
        {"main.rs:7 and ~/notes.txt",
         {{K::Path, "main.rs", 7, 0, 0}, {K::Path, "~/notes.txt", 0, 0, 14}}},
        {"  File \"/srv/app.py\", line 42, in run", {{K::Traceback, "/srv/app.py", 42, 0, 8}}},
        {"plain words 12:30 v1.2 a:b", {}},
        {"/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<app::Link> got = app::link_find(c.text);
        ASSERT_EQ(got.size(), c.links.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, std::get<0>(c.links[i]));
            EXPECT_EQ(got[i].text, std::get<1>(c.links[i]));
            EXPECT_EQ(got[i].line, std::get<2>(c.links[i]));
            EXPECT_EQ(got[i].col, std::get<3>(c.links[i]));
            EXPECT_EQ(got[i].start, std::get<4>(c.links[i]));
        }
    }
    EXPECT_EQ(app::shell_word("it's").value_or(""), "'it'\\''s'");
    EXPECT_FALSE(app::shell_word("a\nb"));
    EXPECT_FALSE(app::shell_word(std::string("a\0b", 3)));
    kivo_test::Temp_Dir dir;
    std::string script = dir.path + "/tool", text = dir.path + "/notes.txt";
    FILE* f = std::fopen(script.c_str(), "w");
    std::fclose(f);
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    f = std::fopen(text.c_str(), "w");
    std::fclose(f);
    EXPECT_TRUE(app::safe_to_open(text));
    EXPECT_FALSE(app::safe_to_open(script)); // it may be run
    EXPECT_FALSE(app::safe_to_open(dir.path + "/install.SH"));
    EXPECT_FALSE(app::safe_to_open("//server/share/a.txt"));
}

// A screen of ten columns, row by row: an ideograph takes two cells, U+0001 stands for a
// grapheme cluster; a row marked wrapped continues on the next.
term::Snapshot screen_of(const std::vector<std::pair<std::u32string, bool>>& rows) {
    term::Snapshot snap;
    snap.cols = 10;
    snap.rows = (int64_t)rows.size();
    EXPECT_TRUE(base::array_resize(snap.cells, snap.rows * snap.cols));
    EXPECT_TRUE(base::array_resize(snap.row_wrapped, snap.rows));
    for (int64_t i = 0; i < snap.cells.len; ++i) snap.cells[i] = term::Cell{};
    for (int64_t r = 0; r < snap.rows; ++r) {
        term::Cell* row = snap.cells.data + r * snap.cols;
        int64_t c = 0;
        for (char32_t ch : rows[(size_t)r].first) {
            if (ch == U'\x01') row[c++].cp = (int32_t)0x80000000u;
            else if (ch >= 0x3000) {
                row[c].cp = (int32_t)ch, row[c++].attrs = term::Wide;
                row[c++].attrs = term::Wide_Tail;
            } else {
                row[c++].cp = (int32_t)ch;
            }
        }
        snap.row_wrapped[r] = rows[(size_t)r].second;
    }
    return snap;
}

TEST(Links, RowsAndCellsOfTheScreen) {
    term::Snapshot snap = screen_of({{U"see ./src/", true},
                                     {U"main.c:3 x", false},
                                     {U"\u6f22\u5b57 a/b.c", false},
                                     {U"\x01 /x/y", false}});
    // A wide character's bytes carry its first column and its right half adds nothing; a
    // cluster reads as "?"; empty cells as blanks.
    app::Row_Text wide = app::row_text(snap, 2);
    EXPECT_EQ(wide.text, "\xe6\xbc\xa2\xe5\xad\x97 a/b.c");
    EXPECT_EQ(wide.cols, (std::vector<int64_t>{0, 0, 0, 2, 2, 2, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(app::row_text(snap, 3).text, "? /x/y    ");
    EXPECT_TRUE(app::row_text(snap, 4).text.empty());
    EXPECT_TRUE(app::row_text(snap, -1).cols.empty());
    // link_at: the logical line is searched whole, from a cell on either of its rows.
    const struct {
        int64_t col, row;
        const char* found; // "text:line row,col-end_row,end_col", or "" for none
    } cells[] = {
        {6, 0, "./src/main.c:3 0,4-1,8"},
        {2, 1, "./src/main.c:3 0,4-1,8"},
        {9, 1, ""},                 // a word without a slash
        {5, 2, "a/b.c:0 2,5-2,10"}, // columns after two wide characters
        {1, 2, ""},                 // the right half of an ideograph that is no link
        {4, 3, "/x/y:0 3,2-3,6"},
        {0, 3, ""},
        {10, 0, ""},
        {0, 4, ""},
    };
    for (const auto& c : cells) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        std::optional<app::Link_Hit> h = app::link_at(snap, c.col, c.row);
        std::string found = h ? h->link.text + ":" + std::to_string(h->link.line) + " " +
                                    std::to_string(h->row) + "," + std::to_string(h->col) + "-" +
                                    std::to_string(h->end_row) + "," + std::to_string(h->end_col)
                              : "";
        EXPECT_EQ(found, c.found);
    }
    term::snapshot_free(snap);
}

// The path a path link opens: under HOME for "~/", under the split's folder for a relative one,
// with one slash between them also when the folder (or HOME) is "/" — two would make a path on
// another computer, which is refused.
TEST(Links, PathMadeAbsolute) {
    const struct {
        const char *text, *home, *folder, *path;
    } cases[] = {
        {"~/notes.txt", "/home/u", "/w", "/home/u/notes.txt"},
        {"~\\notes.txt", "/home/u/", "/w", "/home/u/notes.txt"},
        {"~/notes.txt", "/", "/w", "/notes.txt"},
        {"src/main.c", "/home/u", "/w/p", "/w/p/src/main.c"},
        {"etc/hostname", "/home/u", "/", "/etc/hostname"},
        {"src/main.c", "/home/u", "/w/", "/w/src/main.c"},
        {"src/main.c", "/home/u", "", "src/main.c"},
        {"/etc/hostname", "/home/u", "/w", "/etc/hostname"},
        {"/", "/home/u", "/w", "/"},
        {"\\\\host\\share", "/home/u", "/w", "\\\\host\\share"},
        {"C:\\a.c", "/home/u", "/w", "C:\\a.c"},
        {"~x/a.c", "/home/u", "/w", "/w/~x/a.c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(app::link_path(c.text, c.home, c.folder), c.path);
    }
}

// The "editor" choice's split command: the editor text split at blanks, the first word looked
// up on PATH (kept as it stands when not found), the extra words and the line between it and
// the quoted path.
TEST(Links, EditorSplitCommand) {
    const struct {
        const char* editor;
        const char* path;
        int64_t line;
        const char* command;
        const char* error;
    } cases[] = {
        {"no-such-editor-x -p", "/a/b.c", 10, "'no-such-editor-x' -p +10 '/a/b.c'", ""},
        {"no-such-editor-x\t -a  \"b\"", "/a/b.c", 0, "'no-such-editor-x' -a \"b\" '/a/b.c'", ""},
        {"no-such-editor-x", "/it's", 2, "'no-such-editor-x' +2 '/it'\\''s'", ""},
        {"no-such-editor-x", "/a\nb", 2, "",
         "This file's name has characters a shell would act on, so it isn't opened in a split"},
        // Blanks alone name no program: told as unset (the editor word was taken from an empty
        // list).
        {"   ", "/a/b.c", 1, "", "$EDITOR is not set"},
        {"\t", "/a/b.c", 0, "", "$EDITOR is not set"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editor);
        app::Link_Split got = app::link_editor_command(c.editor, c.path, c.line);
        EXPECT_EQ(got.command, c.command);
        EXPECT_EQ(got.error, c.error);
    }
}

} // namespace

namespace {

TEST(Stamps, LinesAndScreens) {
    constexpr int64_t s = 1'000'000'000;
    app::Line_Stamps st;
    // Each note: the cursor's line at a second; then the lines' times read back.
    app::stamps_note(st, 5, 100 * s);  // lines up to 5 came at 100 s
    app::stamps_note(st, 5, 101 * s);  // the same line again: nothing new
    app::stamps_note(st, 8, 101 * s);  // lines 6 to 8 at 101 s
    app::stamps_note(st, 9, 101 * s);  // same second: no new entry
    app::stamps_note(st, 12, 103 * s); // lines 10 to 12 at 103 s
    EXPECT_EQ(st.lines.size(), 3u);
    const struct {
        int64_t line, time;
    } reads[] = {{4, 0},        {5, 100 * s},  {6, 101 * s}, {9, 101 * s},
                 {10, 103 * s}, {12, 103 * s}, {13, 0}};
    for (const auto& r : reads) EXPECT_EQ(app::stamp_at(st, r.line), r.time) << r.line;
    // The alternate screen: a row keeps the time its content first showed.
    term::Cell cells[2 * 3] = {};
    cells[0].cp = 'a';
    app::stamps_note_screen(st, cells, 2, 3, 200 * s);
    app::stamps_note_screen(st, cells, 2, 3, 205 * s);
    EXPECT_EQ(app::stamp_of_row(st, cells, 3), 200 * s);
    EXPECT_EQ(app::stamp_of_row(st, cells + 3, 3), 0); // blank
    EXPECT_EQ(app::clock_text(0).size(), 8u);
}

TEST(Secrets, RowsMaskedOnScreen) {
    // A 12-column screen: each text fills rows from its first one; `wraps` rows continue on the
    // next. A token wrapped over two rows is masked on both, a key block from its first line
    // to its last (a blank line inside it too), plain rows and blank rows never; the user's
    // patterns count too.
    const struct {
        const char* text;
        int rows;
        bool secret;
    } lines[] = {
        {"ls -l", 1, false},
        {"ghp_abcdefghijklmnopqrstuvwxyz0123", 3, true},
        {"", 1, false},
        {"-----BEGIN OPENSSH PRIVATE KEY-----", 3, true},
        {"", 1, true},
        {"b3BlbnNzaC1r", 1, true},
        {"-----END OPENSSH PRIVATE KEY-----", 3, true},
        {"done", 1, false},
        {"stage prod", 1, true}, // an extra pattern
    };
    term::Snapshot snap;
    snap.cols = 12;
    for (const auto& l : lines) snap.rows += l.rows;
    ASSERT_TRUE(base::array_resize(snap.cells, snap.rows * snap.cols));
    ASSERT_TRUE(base::array_resize(snap.row_wrapped, snap.rows));
    for (int64_t i = 0; i < snap.cells.len; ++i) snap.cells[i] = term::Cell{};
    std::vector<uint8_t> want;
    int64_t row = 0;
    for (const auto& l : lines) {
        std::string t = l.text;
        for (int r = 0; r < l.rows; ++r, ++row) {
            for (int64_t c = 0; c < snap.cols && size_t(r * snap.cols + c) < t.size(); ++c)
                snap.cells[row * snap.cols + c].cp = t[size_t(r * snap.cols + c)];
            snap.row_wrapped[row] = r + 1 < l.rows;
            want.push_back(l.secret);
        }
    }
    std::vector<uint8_t> got;
    app::secret_rows_of(snap, {"STAGE PROD"}, got);
    EXPECT_EQ(got, want);
    // A press shows a masked row that holds text: the wrapped token's second row, the key
    // block's first; not a plain or blank row, a row outside the screen, nor the blank row
    // inside the key block.
    snap.top_line = 100;
    const struct {
        int64_t row, line;
    } presses[] = {{2, 102}, {5, 105}, {0, -1}, {4, -1}, {-1, -1}, {snap.rows, -1}, {8, -1}};
    for (const auto& p : presses) {
        SCOPED_TRACE(p.row);
        EXPECT_EQ(app::secret_line_at(snap, {}, p.row), p.line);
    }
    term::snapshot_free(snap);
}

TEST(Secrets, LineShownForFiveSeconds) {
    // Line 104 shown at 1 s, the view's top line 100: row 4 until 5 s after the press.
    const struct {
        int64_t line, now, row;
    } cases[] = {
        {104, 1'000'000'000, 4},
        {104, 5'900'000'000, 4},
        {104, 6'000'000'000, -1},
        {-1, 1'000'000'000, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        EXPECT_EQ(app::secret_shown_row(c.line, 1'000'000'000, c.now, 100), c.row);
    }
}

} // namespace
