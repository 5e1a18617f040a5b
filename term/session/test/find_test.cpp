// Searching a session: literal and regular-expression patterns, pieces over soft-wrapped rows
// and wide characters, trailing blanks, empty matches, the stored limit, bad patterns, a new
// search cancelling the old one, the view's rows first, spilled scroll-back blocks, and lines
// dropped while the search runs.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/utf8.h"
#include "regex/regex.h"
#include "term/session/session.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

struct Bare {
    Session* s = nullptr;
    Bare(int64_t cols, int64_t rows, int64_t scrollback) {
        Session_Config c;
        c.bare = true;
        c.cols = cols;
        c.rows = rows;
        c.scrollback_lines = scrollback;
        s = session_start(c).session;
    }
    ~Bare() { session_free(s); }
    void feed(std::string_view bytes) { parse(*s, bytes); }
};

// Takes until the search is done (or 20 s pass), accumulating the pieces; `batches` counts
// the takes that brought something.
Find_Out wait_done(Session& s, Find_Slot slot, uint32_t generation, int* batches = nullptr) {
    Find_Out all;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        Find_Out o = session_find_take(s, slot);
        if (o.ready) {
            EXPECT_EQ(o.generation, generation);
            if (batches) ++*batches;
            for (Find_Match& m : o.matches) all.matches.push_back(std::move(m));
            all.generation = o.generation;
            all.total = o.total;
            all.first_line = o.first_line;
            all.limited = o.limited;
            all.message = o.message;
            if (o.done) {
                all.done = true;
                return all;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the search never finished";
    return all;
}

std::string pieces(const Find_Out& o) {
    std::string s;
    for (const Find_Match& m : o.matches) {
        if (!s.empty()) s += " ";
        s += std::to_string(m.line) + ":" + std::to_string(m.start) + "-" + std::to_string(m.end) +
             (m.continued ? "+" : "");
    }
    return s;
}

// The search done the slow, plain way: every logical line from the newest up, its rows read as
// cells, each cell's text and column noted, the pattern matched in the line's text. The pieces
// of the first find_stored_max matches, and the count of all in *total.
std::string reference(Terminal& t, std::string_view pattern, uint8_t flags, int64_t* total) {
    *total = 0;
    regex::Regex_Options opts;
    if (!(flags & Find_Match_Case)) opts.flags |= regex::Icase;
    if (flags & Find_Whole_Word) opts.whole = regex::Whole::Word;
    regex::Compiled c =
        regex::compile((flags & Find_Use_Regex) ? std::string(pattern) : find_quote(pattern), opts);
    regex::Matcher m;
    regex::matcher_init(m, c.regex);
    struct Byte {
        int64_t row, col;
        bool wide;
    };
    std::string out;
    std::vector<Cell> cells((size_t)t.cols);
    int64_t bottom = t.scrollback.next_line + t.rows;
    for (int64_t last = bottom - 1; last >= t.scrollback.first_line;) {
        int64_t top = last;
        bool wrapped = false;
        while (top - 1 >= t.scrollback.first_line &&
               row_cells(t, top - 1, cells.data(), t.cols, &wrapped, nullptr) && wrapped)
            --top;
        std::string text;
        std::vector<Byte> where;
        std::vector<int64_t> kept_cols;
        for (int64_t r = top; r <= last; ++r) {
            row_cells(t, r, cells.data(), t.cols, &wrapped, nullptr);
            int64_t n = t.cols;
            while (!wrapped && n > 0 && (cells[n - 1].cp == 0 || cells[n - 1].cp == ' ') &&
                   !(cells[n - 1].attrs & Wide_Tail))
                --n;
            kept_cols.push_back(n);
            for (int64_t col = 0; col < n; ++col) {
                const Cell& cell = cells[col];
                if (cell.attrs & Wide_Tail) continue;
                char buf[256];
                std::string_view v = cell_text_utf8(cell.cp, t.graphemes, buf, sizeof buf);
                std::string piece = cell.cp == 0 || v.empty() ? " " : std::string(v);
                for (char ch : piece) {
                    text.push_back(ch);
                    where.push_back({r - top, col, (cell.attrs & Wide) != 0});
                }
            }
        }
        for (size_t at = 0; at <= text.size();) {
            regex::Find f = regex::find_at(m, text, (int64_t)at);
            if (!f.found) break;
            if (f.end == f.start) {
                at = (size_t)f.start + 1;
                while (at < text.size() && ((unsigned char)text[at] & 0xC0) == 0x80) ++at;
                continue;
            }
            at = (size_t)f.end;
            if (++*total > find_stored_max) continue;
            Byte a = where[(size_t)f.start], b = where[(size_t)f.end - 1];
            for (int64_t k = a.row; k <= b.row; ++k) {
                int64_t start = k == a.row ? a.col : 0;
                int64_t end = k == b.row ? b.col + (b.wide ? 2 : 1)
                                         : std::max(kept_cols[(size_t)k], start + 1);
                if (!out.empty()) out += " ";
                out += std::to_string(top + k) + ":" + std::to_string(start) + "-" +
                       std::to_string(end) + (k != a.row ? "+" : "");
            }
        }
        last = top - 1;
    }
    regex::matcher_destroy(m);
    regex::destroy(c.regex);
    return out;
}

} // namespace

TEST(Find, PatternsAndPieces) {
    // 10 columns, 6 rows, a scroll-back: rows 0.. hold the text below.
    Bare b(10, 4, 100);
    b.feed("a.b axb\r\n"              // line 0
           "0123456789abcdefghij\r\n" // lines 1, 2 (wrapped)
           "xy  \r\n"                 // line 3: trailing blanks
           "wide " +
           u8({0x4E2D}) +
           "x\r\n"           // line 4
           "Case case\r\n"); // line 5
    static const struct {
        std::string pattern;
        uint8_t flags;
        std::string want;
    } cases[] = {
        {"a.b", 0, "0:0-3"},
        {"a.b", Find_Use_Regex, "0:0-3 0:4-7"},
        {"89ab", 0, "1:8-10 2:0-2+"},
        {"y ", 0, ""},
        {"y", 0, "3:1-2"},
        {u8({0x4E2D}), 0, "4:5-7"},
        {u8({0x4E2D}) + "x", 0, "4:5-8"},
        {"case", 0, "5:0-4 5:5-9"},
        {"case", Find_Match_Case, "5:5-9"},
        {"cas", Find_Whole_Word, ""},
        {"case", Find_Whole_Word | Find_Match_Case, "5:5-9"},
        {"q*", Find_Use_Regex, ""},
        {"x*", Find_Use_Regex, "0:5-6 3:0-1 4:7-8"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        uint32_t g = session_find(*b.s, c.pattern, c.flags, Find_Slot::View);
        Find_Out o = wait_done(*b.s, Find_Slot::View, g);
        std::sort(o.matches.begin(), o.matches.end(), [](const Find_Match& x, const Find_Match& y) {
            return x.line != y.line ? x.line < y.line : x.start < y.start;
        });
        EXPECT_EQ(pieces(o), c.want);
        EXPECT_EQ(o.message, "");
        EXPECT_FALSE(o.limited);
    }
    // The port's slot asks for the line's text, on the first piece only.
    uint32_t g = session_find(*b.s, "cdef", Find_Line_Text, Find_Slot::Port);
    Find_Out o = wait_done(*b.s, Find_Slot::Port, g);
    ASSERT_EQ(o.matches.size(), 1u);
    EXPECT_EQ(o.matches[0].text, "0123456789abcdefghij");
    g = session_find(*b.s, "89ab", Find_Line_Text, Find_Slot::Port);
    o = wait_done(*b.s, Find_Slot::Port, g);
    ASSERT_EQ(o.matches.size(), 2u);
    EXPECT_EQ(o.matches[0].text, "0123456789abcdefghij");
    EXPECT_EQ(o.matches[1].text, "");
}

TEST(Find, BadPatternsAndQuoting) {
    Bare b(10, 3, 10);
    b.feed("(x)");
    uint32_t g = session_find(*b.s, "(x", Find_Use_Regex, Find_Slot::View);
    Find_Out o = wait_done(*b.s, Find_Slot::View, g);
    EXPECT_TRUE(o.done);
    EXPECT_TRUE(o.matches.empty());
    EXPECT_NE(o.message, "");
    g = session_find(*b.s, "(x", 0, Find_Slot::View);
    o = wait_done(*b.s, Find_Slot::View, g);
    EXPECT_EQ(pieces(o), "0:0-2");
    EXPECT_EQ(find_quote("a#$()*+.?[\\]^{|}b-"),
              "a\\#\\$\\(\\)\\*\\+\\.\\?\\[\\\\\\]\\^\\{\\|\\}b-");
}

TEST(Find, CountsOverSpilledScrollback) {
    // 12,000 matching lines among others, most of them spilled to the file.
    Bare b(80, 10, 50000);
    sb_set_limits(b.s->terminal.scrollback, 50000, 1);
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += (i % 5 < 2 ? "match " : "other ") + std::to_string(i) + " " + std::string(60, 'z') +
                "\r\n";
    b.feed(text);
    ASSERT_GT(sb_stats(b.s->terminal.scrollback).bytes_on_disk, 0);
    uint32_t g = session_find(*b.s, "match", 0, Find_Slot::View);
    Find_Out o = wait_done(*b.s, Find_Slot::View, g);
    EXPECT_EQ(o.total, 12000);
    EXPECT_EQ((int64_t)o.matches.size(), find_stored_max);
    EXPECT_TRUE(o.limited);
    EXPECT_EQ(o.first_line, b.s->terminal.scrollback.first_line);
    // Nearest first: the newest line comes first.
    EXPECT_EQ(o.matches[0].line, 29996);
}

TEST(Find, TheViewComesFirstAndNewSearchesCancelOld) {
    Bare b(40, 10, 200000);
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "needle " + std::to_string(i) + "\r\n";
    b.feed(text);
    // Scrolled back: the rows in view come in the first batch, before older rows.
    b.s->terminal.view.offset = 50000;
    uint32_t g = session_find(*b.s, "needle", 0, Find_Slot::View);
    // (A timed batch may come first with nothing in it yet.)
    Find_Out first;
    for (int i = 0; i < 20000 && first.matches.empty(); ++i) {
        first = session_find_take(*b.s, Find_Slot::View);
        if (first.ready) { EXPECT_EQ(first.generation, g); }
        if (first.matches.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(first.matches.empty());
    int64_t top = b.s->terminal.scrollback.next_line - 50000;
    EXPECT_GE(first.matches[0].line, top);
    EXPECT_LT(first.matches[0].line, top + 10);
    // A new search in the slot: results of the old one are never taken.
    uint32_t g2 = session_find(*b.s, "needle 7", 0, Find_Slot::View);
    Find_Out o = wait_done(*b.s, Find_Slot::View, g2);
    EXPECT_EQ(o.total, 11111);
    // Past the stored limit below the view, the block holding the view's bottom is read by two
    // scans, each of its part: every match is counted once.
    uint32_t g3 = session_find(*b.s, "needle", 0, Find_Slot::View);
    EXPECT_EQ(wait_done(*b.s, Find_Slot::View, g3).total, 100000);
    // A stop leaves nothing to take.
    session_find(*b.s, "needle", 0, Find_Slot::View);
    session_find_stop(*b.s, Find_Slot::View);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(session_find_take(*b.s, Find_Slot::View).ready);
}

TEST(Find, LinesDroppedWhileSearching) {
    Bare b(40, 5, 3000);
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\r\n";
    b.feed(text);
    uint32_t g = session_find(*b.s, "line", 0, Find_Slot::View);
    // Output goes on meanwhile and drops the oldest lines; the search ends without error.
    for (int i = 0; i < 20; ++i) b.feed(text);
    Find_Out o = wait_done(*b.s, Find_Slot::View, g);
    EXPECT_TRUE(o.done);
    EXPECT_EQ(o.message, "");
    EXPECT_GT(o.total, 0);
}

// Scroll-back read as whole blocks (as text, or in its stored bytes) must find exactly what
// reading every row as cells finds: long wrapped lines, wide characters, clusters, colours,
// blank cells inside and at the end of lines, over several blocks, some of them spilled; once
// with every kind of line everywhere, once with mostly short plain lines and a few others.
TEST(Find, BlocksAgreeWithRowByRow) {
    static const char* words[] = {"alpha", "Beta", "gamma", "日本語", "e\u0301t\u00e9",
                                  "x",     "café", "😀",     "zeta",   "ab",
                                  "AB",    "a.c",  "abc"};
    static const char* plain_words[] = {"alpha", "Beta", "x", "zeta", "ab", "AB", "a.c", "abc"};
    static const char* styles[] = {"", "\033[31m", "\033[0m", "\033[44m", "\033[4m"};
    static const struct {
        const char* name;
        int lines, fancy_every, max_words;
    } texts[] = {{"every kind of line", 12000, 1, 14}, {"mostly plain lines", 40000, 40, 5}};
    static const struct {
        const char* pattern;
        uint8_t flags;
    } cases[] = {
        {"ab", 0},
        {"ab", Find_Match_Case},
        {"a.c", 0},
        {"a.c", Find_Use_Regex},
        {"日本", 0},
        {"^gamma", Find_Use_Regex},
        {"zeta $", Find_Use_Regex},
        {"zeta$", Find_Use_Regex},
        {"x", Find_Whole_Word | Find_Match_Case},
        {"caf", 0},
        {"a +B", Find_Use_Regex},
        {"😀 ", 0},
        {"   ", 0},
        {"ab a", 0},
        // Patterns with a text every match holds: only the lines holding it are tried.
        {"b?eta g", Find_Use_Regex},
        {"al?pha", Find_Use_Regex | Find_Match_Case},
        {"[xz]eta\\b", Find_Use_Regex},
        {"ab +a.c$", Find_Use_Regex},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.name);
        Bare b(37, 6, 100000);
        sb_set_limits(b.s->terminal.scrollback, 100000, 300000);
        std::mt19937 rng(11);
        std::string text;
        for (int i = 0; i < t.lines; ++i) {
            bool fancy = i % t.fancy_every == 0;
            int n = (int)(rng() % (fancy ? 14 : t.max_words));
            for (int k = 0; k < n; ++k) {
                if (fancy && rng() % 6 == 0) text += styles[rng() % 5];
                text += fancy ? words[rng() % 13] : plain_words[rng() % 8];
                text += rng() % 9 == 0 ? "\t" : " ";
            }
            if (fancy && rng() % 7 == 0) text += "\033[42m   ";
            text += "\033[0m\r\n";
        }
        b.feed(text);
        ASSERT_GT(sb_stats(b.s->terminal.scrollback).bytes_on_disk, 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.pattern);
            uint32_t g = session_find(*b.s, c.pattern, c.flags, Find_Slot::View);
            Find_Out o = wait_done(*b.s, Find_Slot::View, g);
            int64_t total = 0;
            EXPECT_EQ(pieces(o), reference(b.s->terminal, c.pattern, c.flags, &total));
            EXPECT_EQ(o.total, total);
            EXPECT_EQ(o.limited, total > find_stored_max);
        }
    }
}

TEST(Find, CountsAlongALineSplitAcrossBlocks) {
    // Past the stored limit the plain lines of a block are counted at once and the others read
    // row by row: here a long line whose matches cross its rows begins in one block and ends in
    // the next, with more than the limit of matches nearer the bottom.
    Bare b(37, 2, 200000);
    Scrollback& sb = b.s->terminal.scrollback;
    const std::string plain = "ab x ab\r\n";
    std::string long_line;
    for (int k = 0; k < 8; ++k) long_line += std::string(36, 'x') + "ab"; // the first "a|b" cut
    long_line += "\r\n";
    // Fill the first block until the long line's first row fits in it and the second does not.
    for (int i = 0; i < 100000; ++i) {
        b.feed(plain);
        if (sb.blocks.len == 1 && sb.blocks.data[0]->capacity - sb.blocks.data[0]->used < 80) break;
    }
    b.feed(long_line);
    for (int i = 0; i < 8000; ++i) b.feed(plain);
    int64_t split = 0;
    std::vector<Cell> cells(37);
    for (int64_t k = 1; k < (int64_t)sb.blocks.len; ++k) {
        bool wrapped = false;
        int64_t first = sb.blocks.data[k]->first_line;
        if (row_cells(b.s->terminal, first - 1, cells.data(), 37, &wrapped, nullptr) && wrapped)
            ++split;
    }
    ASSERT_EQ(split, 1);
    static const struct {
        const char* pattern;
        uint8_t flags;
    } cases[] = {{"ab", Find_Match_Case}, {"AB", 0}, {"x", Find_Match_Case}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        uint32_t g = session_find(*b.s, c.pattern, c.flags, Find_Slot::View);
        Find_Out o = wait_done(*b.s, Find_Slot::View, g);
        int64_t total = 0;
        EXPECT_EQ(pieces(o), reference(b.s->terminal, c.pattern, c.flags, &total));
        EXPECT_EQ(o.total, total);
        EXPECT_GT(total, find_stored_max);
        EXPECT_TRUE(o.limited);
    }
}
