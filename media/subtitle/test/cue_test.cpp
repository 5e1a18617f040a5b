// Markup into runs and cue-wide looks (tags, references, escapes, override blocks), the
// placement of Matroska cues and the cues shown at a time, over media/subtitle/cue.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/subtitle/subtitle.h"
#include "media/subtitle/test/model_dump.h"

namespace {

using subtitle::Text_Markup;
using subtitle_test::dump;
using subtitle_test::dump_cue;
using subtitle_test::Model;
using subtitle_test::ms;

constexpr Text_Markup Srt = Text_Markup::Srt, Vtt = Text_Markup::Vtt, Ass = Text_Markup::Ass;

// The cue-wide values that differ from the base look.
std::string overrides(const subtitle::Look& l, const subtitle::Look& base) {
    // Fields print only when they differ from the base, so an untouched look gives an empty
    // string. Expected strings must follow the order of the tests here: {\bord3.5\shad1} reads
    // "bord=3.5 shad=1". Bold, italic, underline and the primary colour are absent because they
    // belong to the runs, where dump_cue shows them.
    std::string out;
    char buf[96];
    // Copies the text into out at once, since buf is overwritten by the next field that differs.
    auto add = [&](const char* s) { out += (out.empty() ? "" : " ") + std::string(s); };
    if (l.alignment != base.alignment)
        std::snprintf(buf, sizeof buf, "a=%d", l.alignment), add(buf);
    // has_position alone decides here. The base is not consulted, so a base with a position of its
    // own would print it for its cues.
    if (l.has_position) std::snprintf(buf, sizeof buf, "pos=%g,%g", l.pos_x, l.pos_y), add(buf);
    if (l.font_size != base.font_size)
        std::snprintf(buf, sizeof buf, "fs=%g", l.font_size), add(buf);
    if (l.outline != base.outline) std::snprintf(buf, sizeof buf, "bord=%g", l.outline), add(buf);
    if (l.shadow != base.shadow) std::snprintf(buf, sizeof buf, "shad=%g", l.shadow), add(buf);
    // All four bytes are compared, so alpha counts too. In ASS the blue byte is written first:
    // {\4c&HFF0000&} is blue and prints 4c=0,0,255,128, where 128 is the alpha the style already
    // had.
    if (std::memcmp(l.outline_colour, base.outline_colour, 4)) {
        std::snprintf(buf, sizeof buf, "3c=%d,%d,%d,%d", l.outline_colour[0], l.outline_colour[1],
                      l.outline_colour[2], l.outline_colour[3]);
        add(buf);
    }
    if (std::memcmp(l.back_colour, base.back_colour, 4)) {
        std::snprintf(buf, sizeof buf, "4c=%d,%d,%d,%d", l.back_colour[0], l.back_colour[1],
                      l.back_colour[2], l.back_colour[3]);
        add(buf);
    }
    return out;
}

// An ASS style look whose primary colour is partly transparent, to see which colours keep it.
subtitle::Look styled_look() {
    // 200 is C8 in hex and marks the style's alpha in a dump. In a styled row {\1c&H0000FF&} gives
    // #FF0000C8: red from the override, C8 from here. The unstyled SRT row with {\c&H00FF00&} ends
    // in FF instead.
    subtitle::Look l = subtitle::ass_default_look();
    l.primary[3] = 200;
    return l;
}

TEST(SubtitleCue, MarkupRuns) {
    struct Case {
        Text_Markup markup;
        // Picks the base that the cue starts from and is later compared with: styled_look() when
        // true, a plain Look when false.
        bool styled;
        std::string text;
        const char* runs;      // the cue as dumped, times left out; "" for no cue
        const char* overrides; // cue-wide values changed
    };
    // A new run is expected only where attributes really change: {\b1}A{\b0}B{\r}C gives "[b]A
    // []BC", since \r after \b0 alters nothing. A value out of range is passed over and the one
    // before it stays, so {\fs30} followed by {\fs0} and {\fs10000} still ends at 30.
    static const Case cases[] = {
        // HTML-like tags (SRT and WebVTT).
        {Srt, false, "<b>Hi</b> there", "[b]Hi [] there", ""},
        {Srt, false, "<b></b>x", "[]x", ""},
        {Srt, false, "<b></b>", "", ""},
        {Srt, false, "<i>x", "[i]x", ""},
        {Srt, false, "<u>u</u><B>B</B><I>I", "[u]u [b]B [i]I", ""},
        {Srt, false, "a < b", "[]a < b", ""},
        {Srt, false, "x<y<z", "[]x<y<z", ""},
        {Srt, false, "a < b <i>c", "[]a c", ""}, // the tag runs from the first "<"
        {Srt, false, "<b.loud id=1>x</b>", "[b]x", ""},
        {Srt, false, "<font color=\"#f00\">R</font>G", "[#FF0000FF]R []G", ""},
        {Srt, false, "<font color='#00FF00'>g", "[#00FF00FF]g", ""},
        {Srt, false, "<font color=orange>o", "[]o", ""},
        {Srt, false, "<FONT COLOR=RED>r", "[#FF0000FF]r", ""},
        {Srt, false, "<font bgcolor=red>r", "[#FF0000FF]r", ""},
        {Srt, false, "<font color=\" green \" size=3>g", "[#00FF00FF]g", ""},
        {Srt, false, "<font color=#12345>x", "[]x", ""},
        {Srt, false, "<font color=red>a<font>b", "[#FF0000FF]a []b", ""},
        {Srt, false, "<c.yellow>c</c><v Bob>v</v><ruby>r</ruby><00:01.000>t", "[]cvrt", ""},
        {Srt, false, "\r\n\nTwo\r\nlines\n\r", "[]Two\nlines", ""},
        {Srt, false, "caf\xC3\xA9 \xE2\x99\xAA", "[]caf\xC3\xA9 \xE2\x99\xAA", ""},
        // Override blocks, in every markup.
        {Srt, false, "{\\an8}Top", "[]Top", "a=8"},
        {Srt, false, "{note}x", "[]x", ""},
        {Srt, false, "a { b", "[]a { b", ""},
        {Vtt, false, "{\\b1}x", "[b]x", ""},
        // WebVTT character references.
        {Vtt, false, "&amp;lt;", "[]&lt;", ""},
        {Vtt, false, "&copy; &lt;&gt;", "[]&copy; <>", ""},
        {Vtt, false, "a&nbsp;b&lrm;&rlm;",
         "[]a\xC2\xA0"
         "b\xE2\x80\x8E\xE2\x80\x8F",
         ""},
        {Vtt, false, "&amp", "[]&amp", ""},
        {Vtt, false, "&verylongname;", "[]&verylongname;", ""},
        {Srt, false, "&amp;", "[]&amp;", ""},
        // ASS escapes and overrides.
        {Ass, true, "Line\\NNext\\nthird", "[]Line\nNext\nthird", ""},
        {Ass, true, "a\\hb \\q end\\", "[]a b \\q end\\", ""},
        {Ass, true, "<b>x</b>", "[]<b>x</b>", ""}, // no tags in ASS
        {Ass, true, "{\\b1}A{\\r}B", "[b]A []B", ""},
        {Ass, true, "{\\b1}A{\\b0}B{\\r}C", "[b]A []BC", ""},
        {Ass, true, "{\\b700}A{\\b0}B", "[b]A []B", ""},
        {Ass, true, "{\\i1\\u1}A{\\i0}B{\\u0}C", "[iu]A [u]B []C", ""},
        {Ass, true, "{\\i2\\u}A", "[]A", ""},
        {Ass, true, "A{\\fs30}B", "[]AB", "fs=30"},
        {Ass, true, "{\\fs30}A{\\fs0}{\\fs10000}{\\fsp5}B", "[]AB", "fs=30"},
        {Ass, true, "{\\pos(10.5, 20)}x", "[]x", "pos=10.5,20"},
        {Ass, true, "{\\pos(10,20,30)}{\\pos(a,1)}x", "[]x", ""},
        {Ass, true, "{\\pos(1,2)\\r}x", "[]x", ""},
        {Ass, true, "{\\an9}{\\an7}x", "[]x", "a=7"},
        {Ass, true, "{\\an0}{\\an10}x", "[]x", ""},
        {Ass, true, "{\\a5}x", "[]x", "a=7"},  // legacy: top left
        {Ass, true, "{\\a10}x", "[]x", "a=5"}, // middle centre
        {Ass, true, "{\\a3}x", "[]x", "a=3"},
        {Ass, true, "{\\alpha&H80&}x", "[]x", ""},
        {Ass, true, "{\\bord3.5\\shad1}x", "[]x", "bord=3.5 shad=1"},
        {Ass, true, "{\\bord1000\\shad-1}x", "[]x", ""},
        {Ass, true, "{\\1c&H0000FF&}r{\\c&HFF0000&}b", "[#FF0000C8]r [#0000FFC8]b", ""},
        {Srt, false, "{\\c&H00FF00&}g", "[#00FF00FF]g", ""},
        {Ass, true, "{\\c&Hzz&}x", "[]x", ""},
        {Ass, true, "{\\3c&H0000FF&\\4c&HFF0000&}x", "[]x", "3c=255,0,0,255 4c=0,0,255,128"},
        {Ass, true, "{\\fs40\\an8\\r}x", "[]x", ""},
        {Ass, true, "{\\B1\\I1}x", "[]x", ""}, // overrides are case-sensitive
        {Ass, true, "{\\b1}{\\b0}x", "[]x", ""},
        {Ass, true, "a{\\b1", "[]a{\\b1", ""},
        {Ass, true, "{\\an8}", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Model m;
        const subtitle::Look base = c.styled ? styled_look() : subtitle::Look{};
        subtitle::add_cue(m.s, 1000 * ms, 2000 * ms, c.text, c.markup, base);
        // Markup with nothing to show must leave no cue. Runs and text are checked too, because
        // anything left there would stay in the model with no cue owning it.
        if (!*c.runs) {
            EXPECT_EQ(m.s.cues.len, 0);
            EXPECT_EQ(m.s.runs.len, 0);
            EXPECT_EQ(m.s.text.len, 0);
            continue;
        }
        // cues[0] is read next, so a wrong count has to stop here. ASSERT leaves the whole test,
        // so the rows after the failing one are then not run.
        ASSERT_EQ(m.s.cues.len, 1);
        EXPECT_EQ(dump_cue(m.s, m.s.cues[0]), std::string("1000-2000 ") + c.runs);
        // Compared with the same base that add_cue received. \r takes back cue-wide values as
        // well, so {\fs40\an8\r}x and {\pos(1,2)\r}x both expect an empty string.
        EXPECT_EQ(overrides(m.s.cues[0].look, base), c.overrides);
    }
}

TEST(SubtitleCue, StyleDefaultsStartTheRuns) {
    Model m;
    subtitle::Look base = styled_look();
    base.bold = base.italic = true;
    // The first run is bold and italic from the base, with no tag asking for it. \b0 clears bold
    // alone, and \r goes back to the base rather than to plain text, which is why C is [bi] again.
    subtitle::add_cue(m.s, 0, ms, "A{\\b0}B{\\r}C", Ass, base);
    EXPECT_EQ(dump(m.s), "0-1 [bi]A [i]B [bi]C");
}

TEST(SubtitleCue, Times) {
    Model m;
    // An end before the start is refused, while an end equal to the start is stored, so only the
    // second call adds a cue.
    subtitle::add_cue(m.s, 2000 * ms, 1000 * ms, "backwards", Srt, {});
    EXPECT_EQ(m.s.cues.len, 0);
    subtitle::add_cue(m.s, 1000 * ms, 1000 * ms, "never shown", Srt, {});
    ASSERT_EQ(m.s.cues.len, 1);
    int64_t shown[subtitle::max_active];
    // A cue is shown from its start up to but not including its end, so a cue of 1000-1000 ms is
    // already over at 1000 ms.
    EXPECT_EQ(subtitle::active(m.s, 1000 * ms, shown), 0);
}

// Matroska blocks through place_last: order, repeats, default durations.
TEST(SubtitleCue, Placement) {
    // Blocks are fed in the order listed, which need not be the order of their starts.
    struct Block {
        std::string text;
        int64_t start_ms, end_ms;
    };
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        const char* cues;
    };
    // A length of 5000 ms is what counts as a default duration: a at 1000-6000 is cut to 3000 when
    // b starts there, but a at 1000-5000 lasts 4000 ms and may overlap b. The end plays no part in
    // finding a repeat: the second a, at 1000-2500, is dropped and the first keeps its end of
    // 2000.
    static const Case cases[] = {
        {"in order", {{"a", 1000, 2000}, {"b", 3000, 4000}}, "1000-2000 []a | 3000-4000 []b"},
        {"out of order",
         {{"b", 3000, 4000}, {"a", 1000, 2000}, {"c", 2000, 2500}},
         "1000-2000 []a | 2000-2500 []c | 3000-4000 []b"},
        {"an equal start goes first",
         {{"a", 1000, 2000}, {"b", 1000, 3000}},
         "1000-3000 []b | 1000-2000 []a"},
        {"a repeat with the same start is dropped",
         {{"a", 1000, 2000}, {"b", 1000, 2000}, {"a", 1000, 2500}},
         "1000-2000 []b | 1000-2000 []a"},
        {"equal text but other colours and looks is a repeat",
         {{"<font color=red>a</font>", 1000, 2000}, {"{\\an8}a", 1000, 2000}},
         "1000-2000 [#FF0000FF]a"},
        {"other attributes are no repeat",
         {{"a", 1000, 2000}, {"<b>a</b>", 1000, 2000}},
         "1000-2000 [b]a | 1000-2000 []a"},
        {"other runs are no repeat",
         {{"<b>a</b>b", 1000, 2000}, {"<b>ab</b>", 1000, 2000}},
         "1000-2000 [b]ab | 1000-2000 [b]a []b"},
        {"equal text at another start is no repeat",
         {{"a", 1000, 2000}, {"a", 3000, 4000}},
         "1000-2000 []a | 3000-4000 []a"},
        {"a default duration before is cut",
         {{"a", 1000, 6000}, {"b", 3000, 4000}},
         "1000-3000 []a | 3000-4000 []b"},
        {"a default duration after is cut",
         {{"b", 3000, 4000}, {"a", 1000, 6000}},
         "1000-3000 []a | 3000-4000 []b"},
        {"a default duration reaching no further cue stays",
         {{"a", 1000, 6000}, {"b", 7000, 8000}},
         "1000-6000 []a | 7000-8000 []b"},
        {"a real duration is never cut",
         {{"a", 1000, 5000}, {"b", 3000, 4000}},
         "1000-5000 []a | 3000-4000 []b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        for (const Block& b : c.blocks) {
            const int64_t before = m.s.cues.len;
            subtitle::add_cue(m.s, b.start_ms * ms, b.end_ms * ms, b.text, Srt, {});
            // place_last works on the newest cue. If add_cue kept nothing, the last cue is an
            // older one already in its place, so the call must be left out.
            if (m.s.cues.len > before) subtitle::place_last(m.s);
        }
        EXPECT_EQ(dump(m.s), c.cues);
        // A dropped repeat takes its runs and text with it.
        int64_t runs = 0;
        for (const subtitle::Cue& q : m.s.cues) runs += q.run_count;
        EXPECT_EQ(runs, m.s.runs.len);
        if (m.s.runs.len > 0) {
            // The last run in the pool has to end exactly where the text ends, otherwise bytes of
            // a dropped cue would remain behind it.
            const subtitle::Text_Run& last = m.s.runs[m.s.runs.len - 1];
            EXPECT_EQ(last.text_offset + last.text_len, m.s.text.len);
        }
    }
}

// Blocks sharing one start: a cue placed in front of 64 others that start with it could never be
// shown, so it is not kept.
TEST(SubtitleCue, SixtyFourSharingAStart) {
    // Each round feeds one cue more than this number. With 63 the last one still fits and 64 are
    // kept; with 64 or 1000 the cues after the first 64 are refused.
    for (int before : {63, 64, 1000}) {
        SCOPED_TRACE(before);
        Model m;
        for (int i = 0; i <= before; ++i) {
            const int64_t had = m.s.cues.len;
            // The number makes each text different. Equal texts at an equal start would be dropped
            // as repeats, and the count would say nothing about the limit of 64.
            subtitle::add_cue(m.s, 1000 * ms, 2000 * ms, "cue " + std::to_string(i), Srt, {});
            if (m.s.cues.len > had) subtitle::place_last(m.s);
        }
        EXPECT_EQ(m.s.cues.len, std::min(before + 1, 64));
        int64_t out[subtitle::max_active];
        // 1500 ms lies inside all of these cues, so every cue that was kept must also be found.
        EXPECT_EQ(subtitle::active(m.s, 1500 * ms, out), std::min(before + 1, 64));
        // Each cue is one plain run, so equal counts show that refused cues gave their runs back.
        EXPECT_EQ(m.s.runs.len, m.s.cues.len);
    }
}

// Lines of 10 MB: brackets that never close are searched for once, not once each, and the
// model holds no more than the text and its runs.
TEST(SubtitleCue, TenMegabyteLines) {
    // No clock is read. With "<{" repeated there are over five million openings, and a search to
    // the end of the text from each would read some 27 trillion bytes, so the test would not
    // finish in useful time.
    const size_t ten = size_t(10) << 20;
    struct Case {
        const char* what;
        Text_Markup markup;
        std::string unit;
        // 0 stands for a single run over the whole text, for units in which no attribute changes.
        int64_t runs_per_unit;
        std::string shown_unit;
    };
    static const Case cases[] = {
        {"brackets that never close", Srt, "<{", 0, "<{"},
        {"references that are none", Vtt, "&amp;&x", 0, "&&x"},
        {"tags around every byte", Srt, "<b>x</b>y", 2, "xy"},
        {"override blocks around every byte", Ass, "{\\b1}a{\\b0}b", 2, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text;
        // Whole units only, so no tag is cut at the end. "<b>x</b>y" has 9 bytes: 10,485,760 / 9
        // gives 1,165,084 units, hence 2,330,168 bytes of text and as many runs.
        const size_t units = ten / c.unit.size();
        text.reserve(units * c.unit.size());
        for (size_t i = 0; i < units; ++i) text += c.unit;
        Model m;
        subtitle::add_cue(m.s, 0, ms, text, c.markup,
                          c.markup == Ass ? styled_look() : subtitle::Look{});
        ASSERT_EQ(m.s.cues.len, 1);
        EXPECT_EQ(m.s.text.len, int64_t(units * c.shown_unit.size()));
        EXPECT_EQ(m.s.runs.len, c.runs_per_unit ? int64_t(units) * c.runs_per_unit : 1);
        // Compares only the first unit; the length checked above stands for the rest.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.s.text.data), c.shown_unit.size()),
                  c.shown_unit);
    }
}

TEST(SubtitleCue, ActiveCues) {
    Model m;
    // a 0-10 s, b 2-4 s, c 3-3.5 s, d 4-6 s, e 8-9 s
    static const struct {
        const char* text;
        int64_t start, end;
    } cues[] = {{"a", 0, 10000},
                {"b", 2000, 4000},
                {"c", 3000, 3500},
                {"d", 4000, 6000},
                {"e", 8000, 9000}};
    // Added by ascending start, because place_last is not called here to put them in order.
    for (const auto& c : cues) subtitle::add_cue(m.s, c.start * ms, c.end * ms, c.text, Srt, {});
    struct Case {
        int64_t t_ms;
        const char* shown;
    };
    // At 4000 b gives way to d in the same instant, since a start counts as shown and an end does
    // not. At 8500 a is still found behind b, c and d, which have all ended.
    static const Case cases[] = {
        {-1, ""},      {0, "a"},     {1999, "a"},  {2000, "ab"}, {3000, "abc"},
        {3499, "abc"}, {3500, "ab"}, {4000, "ad"}, {7000, "a"},  {8500, "ae"},
        {9000, "a"},   {10000, ""},  {20000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t_ms);
        int64_t out[subtitle::max_active];
        const int64_t n = subtitle::active(m.s, c.t_ms * ms, out);
        std::string shown;
        // Each cue is a single run of one letter, so the text of its first run names it.
        for (int64_t i = 0; i < n; ++i)
            shown += subtitle_test::run_text(m.s, m.s.runs[m.s.cues[out[i]].first_run]);
        EXPECT_EQ(shown, c.shown);
    }
}

// A long cue is found only while fewer than 64 later-starting cues have started.
TEST(SubtitleCue, ActiveLooksBack64Cues) {
    // With 62 and 63 later cues the long one is still in reach, and 63 and 64 cues are shown. From
    // 64 on it drops out and the count stays at 64.
    for (int later : {62, 63, 64, 100}) {
        SCOPED_TRACE(later);
        Model m;
        subtitle::add_cue(m.s, 0, 1000000 * ms, "long", Srt, {});
        // Starts lie between 1 and 100 ms and the ends at 1,000,000 ms, so at 500,000 ms all cues
        // are running and only the look-back limits the result.
        for (int i = 0; i < later; ++i)
            subtitle::add_cue(m.s, (1 + i) * ms, 1000000 * ms, "x", Srt, {});
        int64_t out[subtitle::max_active];
        const int64_t n = subtitle::active(m.s, 500000 * ms, out);
        EXPECT_EQ(n, std::min(later + 1, 64));
        // Index 0 is the long cue, and it can only come first because the indices are ascending,
        // which the next line checks.
        EXPECT_EQ(out[0] == 0, later < 64);
        for (int64_t i = 1; i < n; ++i) EXPECT_LT(out[i - 1], out[i]);
    }
}

} // namespace
