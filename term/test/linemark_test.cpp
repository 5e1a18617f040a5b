// Line marks: the word settings, the classifier (from text and from cells), the marks a
// finished output line gets on its rows, and the runs of marked lines.
#include <gtest/gtest.h>

#include "term/linemark.h"
#include "term/test/helpers.h"

using namespace term;
using namespace term_test;

namespace {

Mark_Words user_words(bool builtin, std::string_view errors, std::string_view warnings) {
    Mark_Words w;
    w.builtin = builtin;
    w.errors = mark_words_parse(errors);
    w.warnings = mark_words_parse(warnings);
    return w;
}

// A terminal that marks lines by the built-in words.
std::unique_ptr<Terminal> marking_term(int64_t cols, int64_t rows) {
    auto t = make_term(cols, rows, 100);
    t->mark_words = std::make_shared<const Mark_Words>();
    return t;
}

} // namespace

TEST(LineMark, ParsesWordSettings) {
    static const struct {
        std::string text;
        std::vector<std::tuple<std::string, bool, bool>> patterns; // text, anchored, any case
    } cases[] = {
        {" , ,^ ", {}},
        {"", {}},
        {"oops, ^Build", {{"oops", false, true}, {"Build", true, false}}},
        {"\xc2\xa0"
         "café\xe3\x80\x80,^x y ,",
         {{"café", false, true}, {"x y", true, true}}},
        {"^^a", {{"^a", true, true}}},
    };
    for (const auto& c : cases) {
        auto got = mark_words_parse(c.text);
        ASSERT_EQ(got.size(), c.patterns.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, std::get<0>(c.patterns[i])) << c.text;
            EXPECT_EQ(got[i].anchored, std::get<1>(c.patterns[i])) << c.text;
            EXPECT_EQ(got[i].any_case, std::get<2>(c.patterns[i])) << c.text;
        }
    }
}

TEST(LineMark, ClassifiesLines) {
    const Mark_Words builtin = user_words(true, "", "");
    const Mark_Words mine = user_words(false, "oops, ^Build", "^careful");
    const Mark_Words none = user_words(false, "", "");
    static const struct {
        const char* line;
        Line_Mark builtin, mine;
    } cases[] = {
        {"error: x", Mark_Error, Mark_None},
        {"  [12:00] ERROR x", Mark_Error, Mark_None},
        {"myerror: x", Mark_None, Mark_None},
        {"ERRORS", Mark_Error, Mark_None},
        {"warning: shadowed name", Mark_Warning, Mark_None},
        {"warning: shadowed name; error: x", Mark_Error, Mark_None},
        {"a WARNING here", Mark_Warning, Mark_None},
        {"12FAILED", Mark_Error, Mark_None},
        {"x|panic: y", Mark_Error, Mark_None},
        {"make: *** [all] Error 2", Mark_Error, Mark_None},
        {"Traceback (most recent call last):", Mark_Error, Mark_None},
        {"this is deprecated", Mark_Warning, Mark_None},
        {"   \xe2\x9a\xa0 careful", Mark_Warning, Mark_None},
        {"x \xe2\x9a\xa0 later", Mark_None, Mark_None},
        {"\t\xe2\x9c\x97 failed test", Mark_Error, Mark_None},
        {"\xe2\x9c\x96", Mark_Error, Mark_None},
        {"an OOPS here", Mark_None, Mark_Error},
        {"Build failed", Mark_None, Mark_Error},
        {"the Build failed", Mark_None, Mark_None},
        {"build failed", Mark_None, Mark_None},
        {"CAREFUL now", Mark_None, Mark_Warning},
        {"", Mark_None, Mark_None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mark_classify_line(c.line, builtin), c.builtin) << c.line;
        EXPECT_EQ(mark_classify_line(c.line, mine), c.mine) << c.line;
        EXPECT_EQ(mark_classify_line(c.line, none), Mark_None) << c.line;
    }
}

TEST(LineMark, PatternsFoldCase) {
    static const struct {
        const char* line;
        const char* word;
        bool match;
    } cases[] = {
        {"ÉCHEC total", "^échec", true},
        {"total ÉCHEC", "échec", true},
        {"total ÉCHEC", "^échec", false},
        // Only the capitals A to Z ask for exact case.
        {"total échec", "Échec", true},
        {"total échec", "ÉcHec", false},
        {"short", "longer than the line", false},
    };
    for (const auto& c : cases) {
        auto p = mark_words_parse(c.word);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(mark_pattern_match(c.line, p[0]), c.match) << c.line << " / " << c.word;
    }
}

TEST(LineMark, RowsAndRunsOfFinishedLines) {
    auto t = marking_term(20, 10);
    feed(*t, "ok\r\nerror: one\r\nerror: two\r\nerror: three\r\nWARN a\r\nerror: four\r\nfine\r\n");
    static const Line_Mark rows[] = {Mark_None,    Mark_Error, Mark_Error, Mark_Error,
                                     Mark_Warning, Mark_Error, Mark_None};
    for (int y = 0; y < 7; ++y) EXPECT_EQ(t->main.rows[y].mark, rows[y]) << y;
    ASSERT_EQ(t->marks.runs.len, 3);
    EXPECT_EQ(t->marks.runs[0].line, 1);
    EXPECT_EQ(t->marks.runs[0].count, 3);
    EXPECT_EQ(t->marks.runs[1].kind, Mark_Warning);
    EXPECT_EQ(t->marks.runs[2].line, 5);

    // A line that wraps is marked on all its rows; the word may sit on the second row.
    auto u = marking_term(8, 6);
    feed(*u, "xxxxxxx error: y\r\n");
    EXPECT_EQ(u->main.rows[0].mark, Mark_Error);
    EXPECT_EQ(u->main.rows[1].mark, Mark_Error);
    ASSERT_EQ(u->marks.runs.len, 1);
    EXPECT_EQ(u->marks.runs[0].count, 2);

    // Prompts and command lines are never marked, nor output on the alternate screen.
    auto v = marking_term(20, 6);
    feed(*v, "\033]133;A\aerror: prompt\r\n\033]133;B\aerror: typed\r\n\033]133;C\a");
    feed(*v, "\033[?1049herror: alt\r\n\033[?1049l");
    EXPECT_EQ(v->marks.runs.len, 0);
    feed(*v, "error: output\r\n");
    EXPECT_EQ(v->marks.runs.len, 1);
}

// Every terminal marks by its own words: several terminals with different settings (or none)
// share one process.
TEST(LineMark, EachTerminalHasItsOwnWords) {
    auto builtin = marking_term(20, 4);
    auto mine = make_term(20, 4, 100);
    mine->mark_words = std::make_shared<const Mark_Words>(user_words(false, "oops", ""));
    auto none = make_term(20, 4, 100);
    auto no_words = make_term(20, 4, 100);
    no_words->mark_words = std::make_shared<const Mark_Words>(user_words(false, "", ""));
    static const struct {
        const char* line;
        Line_Mark builtin, mine;
    } cases[] = {
        {"error: x", Mark_Error, Mark_None},
        {"an oops", Mark_None, Mark_Error},
        {"WARN y", Mark_Warning, Mark_None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (Terminal* t : {builtin.get(), mine.get(), none.get(), no_words.get()})
            feed(*t, "\033[H\033[2J" + std::string(c.line) + "\r\n");
        EXPECT_EQ(builtin->main.rows[0].mark, c.builtin);
        EXPECT_EQ(mine->main.rows[0].mark, c.mine);
        EXPECT_EQ(none->main.rows[0].mark, Mark_None);
        EXPECT_EQ(no_words->main.rows[0].mark, Mark_None);
    }
    EXPECT_EQ(none->marks.runs.len, 0);
    EXPECT_EQ(no_words->marks.runs.len, 0);
    // A new set applies to the next line; the terminal holds the set it reads.
    std::weak_ptr<const Mark_Words> old = mine->mark_words;
    mine->mark_words = std::make_shared<const Mark_Words>();
    EXPECT_TRUE(old.expired());
    feed(*mine, "error: z\r\n");
    EXPECT_EQ(mine->main.rows[1].mark, Mark_Error);
}

TEST(LineMark, RunsMergeCutAndThin) {
    auto t = make_term(10, 4, 100);
    static const struct {
        int64_t line, count;
        Line_Mark kind;
        std::vector<std::tuple<int64_t, int64_t, int>> runs;
    } steps[] = {
        {10, 1, Mark_Error, {{10, 1, 2}}},
        {11, 2, Mark_Error, {{10, 3, 2}}},
        {13, 1, Mark_Warning, {{10, 3, 2}, {13, 1, 1}}},
        {20, 1, Mark_None, {{10, 3, 2}, {13, 1, 1}}},
        // Re-marking a line inside earlier runs cuts them there.
        {11, 1, Mark_Warning, {{10, 1, 2}, {11, 1, 1}}},
        {5, 1, Mark_Error, {{5, 1, 2}}},
    };
    for (const auto& s : steps) {
        mark_note(*t, s.line, s.count, s.kind);
        ASSERT_EQ((size_t)t->marks.runs.len, s.runs.size()) << s.line;
        for (size_t i = 0; i < s.runs.size(); ++i) {
            EXPECT_EQ(t->marks.runs[(int64_t)i].line, std::get<0>(s.runs[i]));
            EXPECT_EQ(t->marks.runs[(int64_t)i].count, std::get<1>(s.runs[i]));
            EXPECT_EQ(t->marks.runs[(int64_t)i].kind, std::get<2>(s.runs[i]));
        }
    }
    mark_note(*t, 8, 4, Mark_Error);
    marks_cut_from(*t, 10);
    ASSERT_EQ(t->marks.runs.len, 2);
    EXPECT_EQ(t->marks.runs[1].count, 2);
    // Past 4096 runs the oldest half goes.
    auto u = make_term(10, 4, 100);
    for (int64_t i = 0; i < 4097; ++i) mark_note(*u, 2 * i, 1, Mark_Error);
    EXPECT_EQ(u->marks.runs.len, 2049);
    EXPECT_EQ(u->marks.runs[0].line, 2 * 2048);
}
