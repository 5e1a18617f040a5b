// The line and time grammar, format recognition, the SRT and WebVTT grammars and Matroska text
// blocks, each a table of cases over media/subtitle/text.cpp.
#include <gtest/gtest.h>

#include <string>

#include "media/subtitle/subtitle.h"
#include "media/subtitle/test/model_dump.h"

namespace {

using subtitle_test::dump;
using subtitle_test::Model;
using subtitle_test::ms;

// Expected values are nanoseconds, written as milliseconds times ms: a second and a half is 1500 *
// ms. A refused case carries 0 in ns, which the loop does not compare.
TEST(SubtitleText, TimeGrammar) {
    struct Case {
        const char* text;
        bool ok;
        int64_t ns;
    };
    // A number may carry a sign or underscores, so 1_0 is ten minutes, and the sign is judged by
    // value: -0 passes as zero while -1 is refused. With one colon the fields are minutes and
    // seconds, so 0:75 gives 75 s. In the case with ten fraction digits, 1:02:03 makes 3723 s and
    // the tenth digit adds nothing.
    static const Case cases[] = {
        {"00:00:01,5", true, 1500 * ms},
        {"00:00:01.5", true, 1500 * ms},
        {"00:01.500", true, 1500 * ms}, // hours left out
        {"0:75", true, 75000 * ms},     // seconds have no upper bound
        {"0:90:00", true, 5400000 * ms},
        {"1:02:03.1234567891", true, 3723123456789}, // nine fraction digits count
        {"0:00:01.", true, 1000 * ms},               // an empty fraction
        {"+1:00", true, 60000 * ms},
        {"1_0:00", true, 600000 * ms},
        {"-0:01", true, 1000 * ms},
        {"10000:00:00", true, int64_t(10000) * 3600 * 1000 * ms},
        {"10001:00:00,000", false, 0},
        {"00:00:01,5x", false, 0},
        {"00:00:01,-5", false, 0},
        {"-1:00", false, 0},
        {"0:-1", false, 0},
        {"01", false, 0}, // no colon
        {"1:2:3:4", false, 0},
        {"0:,5", false, 0},
        {":30", false, 0},
        {"0x1:00", false, 0}, // decimal only
        {" 0:01", false, 0},  // the caller trims
        {"0:01 ", false, 0},
        {"0:9223372036854775807", false, 0}, // past the nanosecond range
        {"0:99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t ns = -1;
        EXPECT_EQ(subtitle::parse_time(c.text, &ns), c.ok);
        if (c.ok) { EXPECT_EQ(ns, c.ns); }
    }
}

TEST(SubtitleText, TimingLines) {
    struct Case {
        const char* line;
        bool ok;
        int64_t start, end;
    };
    // White space around the arrow is optional and may be tabs. Equal start and end pass, an end
    // before the start does not. 1 --> 2 has an arrow but its times lack a colon, so the line is
    // refused; an arrow with nothing after it leaves an empty end time, refused for the same
    // reason.
    static const Case cases[] = {
        {"00:00:01.000 --> 00:00:02.000 align:start position:10%", true, 1000 * ms, 2000 * ms},
        {"00:00:01,000-->00:00:02,500", true, 1000 * ms, 2500 * ms},
        {" 00:01.000\t-->\t00:02.000\tline:0 ", true, 1000 * ms, 2000 * ms},
        {"00:00:03,000 --> 00:00:03,000", true, 3000 * ms, 3000 * ms},
        {"00:00:02,000 --> 00:00:01,000", false, 0, 0}, // ends before it starts
        {"00:00:01,000 -> 00:00:02,000", false, 0, 0},
        {"00:00:01,000 --> ", false, 0, 0},
        {"1 --> 2", false, 0, 0},
        // The end is cut at its first space: what follows counts as settings.
        {"00:00:01,000 --> 00:00:02,000 --> 00:00:03,000", true, 1000 * ms, 2000 * ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        int64_t a = -1, b = -1;
        EXPECT_EQ(subtitle::parse_timing(c.line, &a, &b), c.ok);
        if (c.ok) {
            EXPECT_EQ(a, c.start);
            EXPECT_EQ(b, c.end);
        }
    }
}

// A line ends at a newline only. Carriage returns are dropped just before it or at the end of the
// input, however many there are; one in the middle of a line stays part of it.
TEST(SubtitleText, Lines) {
    struct Case {
        std::string bytes, line, rest;
    };
    static const Case cases[] = {
        {"a\r\r\nb", "a", "b"},   {"a\r\nb\r\n", "a", "b\r\n"}, {"abc", "abc", ""},
        {"\n", "", ""},           {"  x \r", "  x ", ""}, // spaces kept
        {"a\rb\nc", "a\rb", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        subtitle::Line_Split l = subtitle::next_line(c.bytes);
        EXPECT_EQ(l.line, c.line);
        EXPECT_EQ(l.rest, c.rest);
    }
}

// Whole files: whether they are taken, and the cues that come out.
TEST(SubtitleText, Recognition) {
    // cues is the text dump of the model: start and end in milliseconds, the style of a run in
    // brackets, then its text, with a bar between cues. It is empty both for a refused file and
    // for one taken without cues, so taken has to be stated apart.
    struct Case {
        const char* what;
        std::string file;
        bool taken;
        const char* cues;
    };
    // The cases with 42 differ in what follows the integer: before a blank line or the file's end
    // it is text, before a timing line it is the next cue's number. After a bad timing, or a
    // white-space line that ends a cue, the loose text lines hold no arrow and are passed over.
    // The NOTE case has a timing line inside the comment, which must not become a cue.
    static const Case cases[] = {
        {"SRT",
         "1\n00:00:01,000 --> 00:00:02,000\nHello\n\n2\n00:00:03,000 --> 00:00:04,000\nBye\n", true,
         "1000-2000 []Hello | 3000-4000 []Bye"},
        {"SRT with CRLF", "1\r\n00:00:01,000 --> 00:00:02,000\r\nTwo\r\nlines\r\n\r\n", true,
         "1000-2000 []Two\nlines"},
        {"SRT with a byte order mark",
         "\xEF\xBB\xBF"
         "1\n0:01 --> 0:02\nx\n",
         true, "1000-2000 []x"},
        {"SRT after blank lines", "\n\n  \n7\n0:01 --> 0:02\nx", true, "1000-2000 []x"},
        {"SRT cue numbers in other bases", "0x1\n0:01 --> 0:02\na\n0b10\n0:03 --> 0:04\nb\n", true,
         "1000-2000 []a | 3000-4000 []b"},
        {"SRT without blank lines between cues",
         "1\n0:01 --> 0:02\nfirst\n2\n0:03 --> 0:04\nsecond", true,
         "1000-2000 []first | 3000-4000 []second"},
        {"SRT white-space line ends a cue", "1\n0:01 --> 0:02\na\n \t \nb\n", true,
         "1000-2000 []a"},
        {"SRT last text line 42 before a blank line", "1\n0:01 --> 0:02\nanswer\n42\n\n", true,
         "1000-2000 []answer\n42"},
        {"SRT last text line 42 before a timing line",
         "1\n0:01 --> 0:02\nanswer\n42\n0:03 --> 0:04\nnext\n", true,
         "1000-2000 []answer | 3000-4000 []next"},
        {"SRT integer line at the end of the file", "1\n0:01 --> 0:02\nanswer\n42", true,
         "1000-2000 []answer\n42"},
        {"SRT bad timing drops its cue", "1\n0:02 --> 0:01\nbackwards\n\n2\n0:03 --> 0:04\nok\n",
         true, "3000-4000 []ok"},
        {"SRT cues out of order, equal starts in file order",
         "1\n0:05 --> 0:06\nc\n\n2\n0:01 --> 0:02\na\n\n3\n0:05 --> 0:07\nd\n\n4\n0:01 --> 0:03\nb\n",
         true, "1000-2000 []a | 1000-3000 []b | 5000-6000 []c | 5000-7000 []d"},
        {"SRT markup only gives no cue but is taken", "1\n0:01 --> 0:02\n<b></b>\n", true, ""},
        {"a number then no timing line", "1\nhello\n0:01 --> 0:02\n", false, ""},
        {"a number in base 12 is no cue number", "0z1\n0:01 --> 0:02\nx\n", false, ""},
        {"empty", "", false, ""},
        {"plain text", "hello\nworld\n", false, ""},
        {"WebVTT", "WEBVTT\n\n00:01.000 --> 00:02.000\n<i>Hi</i>\n", true, "1000-2000 [i]Hi"},
        {"WebVTT with a byte order mark and CRLF",
         "\xEF\xBB\xBFWEBVTT - title\r\n\r\n00:01.000 --> 00:02.000 align:start\r\nA\r\nB\r\n",
         true, "1000-2000 []A\nB"},
        {"WebVTT after leading blank lines", "\n\nWEBVTT\n\n00:01.000 --> 00:02.000\nx\n", true,
         "1000-2000 []x"},
        {"WebVTT cue identifiers and settings",
         "WEBVTT\n\nintro\n00:01.000 --> 00:02.000 line:0 position:10%\nx\n\n2\n00:03.000 --> "
         "00:04.000\ny\n",
         true, "1000-2000 []x | 3000-4000 []y"},
        {"WebVTT NOTE, STYLE and REGION blocks",
         "WEBVTT\n\nNOTE a comment\n00:00.500 --> 00:09.000\nstill the note\n\nSTYLE\n::cue { "
         "color: red }\n\nREGION\nid:r1\n\n00:01.000 --> 00:02.000\nx\n",
         true, "1000-2000 []x"},
        {"WebVTT NOTE at the end", "WEBVTT\n\n00:01.000 --> 00:02.000\nx\n\nNOTE\nlast", true,
         "1000-2000 []x"},
        {"WebVTT a cue right after another's text",
         "WEBVTT\n00:01.000 --> 00:02.000\na\n00:03.000 --> 00:04.000\nb", true,
         "1000-2000 []a | 3000-4000 []b"},
        {"WebVTT hours", "WEBVTT\n\n01:00:01.000 --> 01:00:02.000\nx\n", true,
         "3601000-3602000 []x"},
        {"WebVTT header only", "WEBVTT\n", true, ""},
        {"ASS by its first section", "[Script Info]\nTitle: x\n", true, ""},
        {"SSA styles first", "[V4 Styles]\n", true, ""},
        {"ASS headers are case-sensitive here", "[script info]\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model for each case, since parse does not empty the model it is given.
        Model m;
        EXPECT_EQ(subtitle::parse(m.s, c.file), c.taken);
        // Compared for refused files too: parse must leave the model without cues when it returns
        // false.
        EXPECT_EQ(dump(m.s), c.cues);
    }
}

TEST(SubtitleText, MatroskaBlocks) {
    struct Block {
        const char* codec;
        std::string bytes;
        int64_t time, duration;
    };
    struct Case {
        const char* what;
        // Given in arrival order, which need not be time order: after a seek a block can come late
        // or twice.
        std::vector<Block> blocks;
        const char* cues;
    };
    // Only the codec's exact spelling counts, so S_TEXT/utf8 adds nothing. In the "Hello, world"
    // block the eighth comma ends the last field before the text and the ninth belongs to the
    // text. A duration below 1, here 0 or -5, becomes 5 s and is cut where the next cue starts:
    // 1000 plus 5000 would be 6000, but b at 3000 ends it there. A duration of 5 s less one
    // nanosecond is a real one, so it overlaps b and shows as 5999, the dump rounding down.
    static const Case cases[] = {
        {"UTF8 with markup",
         {{"S_TEXT/UTF8", "<b>Hi</b>\nthere", 1000 * ms, 500 * ms}},
         "1000-1500 [b]Hi []\nthere"},
        {"WebVTT track keeps references",
         {{"S_TEXT/WEBVTT", "a &amp; b", 0, 1000 * ms}},
         "0-1000 []a & b"},
        {"WebVTT in Matroska's own form drops the identifier and settings lines",
         {{"D_WEBVTT/SUBTITLES", "id\nalign:start\ntext", 0, 1000 * ms},
          {"D_WEBVTT/CAPTIONS", "\n\ncaption", 2000 * ms, 1000 * ms},
          {"D_WEBVTT/DESCRIPTIONS", "only one line", 4000 * ms, 1000 * ms}},
         "0-1000 []text | 2000-3000 []caption"},
        {"ASS block keeps commas in the text",
         {{"S_TEXT/ASS", "0,0,Default,,0,0,0,,Hello, world", 1000 * ms, 2000 * ms}},
         "1000-3000 []Hello, world"},
        {"ASS block with seven commas adds nothing",
         {{"S_TEXT/ASS", "0,0,Default,,0,0,0", 0, 1000 * ms},
          {"S_SSA", "1,0,Default,,0,0,0,,", 0, 1000 * ms}},
         ""},
        {"every ASS identifier",
         {{"S_TEXT/SSA", "0,0,,,0,0,0,,a", 0, ms},
          {"S_ASS", "0,0,,,0,0,0,,b", 2 * ms, ms},
          {"S_SSA", "0,0,,,0,0,0,,c", 4 * ms, ms}},
         "0-1 []a | 2-3 []b | 4-5 []c"},
        {"unknown codecs add nothing",
         {{"S_VOBSUB", "x", 0, ms}, {"S_TEXT/utf8", "x", 0, ms}, {"S_HDMV/PGS", "x", 0, ms}},
         ""},
        {"no duration lasts 5 s", {{"S_TEXT/UTF8", "x", 1000 * ms, 0}}, "1000-6000 []x"},
        {"no duration is cut by the next cue",
         {{"S_TEXT/UTF8", "a", 1000 * ms, 0}, {"S_TEXT/UTF8", "b", 3000 * ms, 0}},
         "1000-3000 []a | 3000-8000 []b"},
        {"a real duration is kept",
         {{"S_TEXT/UTF8", "a", 1000 * ms, 5000 * ms - 1}, {"S_TEXT/UTF8", "b", 3000 * ms, 0}},
         "1000-5999 []a | 3000-8000 []b"},
        {"a default cue arriving late is cut by the one after it",
         {{"S_TEXT/UTF8", "b", 3000 * ms, 1000 * ms}, {"S_TEXT/UTF8", "a", 1000 * ms, -5}},
         "1000-3000 []a | 3000-4000 []b"},
        {"a block read again after a seek",
         {{"S_TEXT/UTF8", "a", 1000 * ms, ms},
          {"S_TEXT/UTF8", "b", 2000 * ms, ms},
          {"S_TEXT/UTF8", "a", 1000 * ms, ms}},
         "1000-1001 []a | 2000-2001 []b"},
        {"a time at the end of the range saturates",
         {{"S_TEXT/UTF8", "x", INT64_MAX - 1, 0}},
         "9223372036854-9223372036854 []x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        for (const Block& b : c.blocks)
            subtitle::add_block(m.s, b.codec, b.bytes, b.time, b.duration);
        // In the saturation case both ends print alike: the start is INT64_MAX - 1 and the end
        // INT64_MAX, a nanosecond apart and within the same millisecond.
        EXPECT_EQ(dump(m.s), c.cues);
    }
}

// Every run and cue lies inside the model, whatever the input.
TEST(SubtitleText, ModelStaysConsistent) {
    // One input for each file grammar. The first closes its tags out of order and has two cues
    // with the same start; the second is built from references and a class tag; the third has
    // neither a Format line nor a style section.
    static const char* files[] = {
        "1\n0:01 --> 0:02\n<b>a<i>b</b>c{\\an8}d\n\n2\n0:01 --> 0:03\n<font color=red>e\n",
        "WEBVTT\n\n0:01.000 --> 0:02.000\n&lt;&amp;&gt;<c.x>y</c>\n",
        "[Script Info]\n[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,{\\b1}x{\\b0}y\n",
    };
    for (const char* f : files) {
        SCOPED_TRACE(f);
        Model m;
        // ASSERT leaves the whole test here: a refused file has no cues, and the loops below would
        // then pass without checking anything.
        ASSERT_TRUE(subtitle::parse(m.s, f));
        for (int64_t i = 0; i < m.s.cues.len; ++i) {
            const subtitle::Cue& c = m.s.cues[i];
            EXPECT_GE(c.run_count, 1);
            EXPECT_LE(c.first_run + c.run_count, m.s.runs.len);
            if (i > 0) { EXPECT_LE(m.s.cues[i - 1].start, c.start); }
        }
        for (const subtitle::Text_Run& r : m.s.runs) {
            EXPECT_GE(r.text_len, 1);
            // text_offset counts into the text pool that the runs share, so a run may end exactly
            // at the pool's length but not past it.
            EXPECT_LE(r.text_offset + r.text_len, m.s.text.len);
        }
    }
}

} // namespace
