// ASS and SSA scripts over media/subtitle/ass.cpp: sections and the play area, style lines with
// their defaults and limits, colour values, dialogue fields and the style a line gets.
#include <gtest/gtest.h>

#include <string>

#include "media/subtitle/subtitle.h"
#include "media/subtitle/test/model_dump.h"

namespace {

using subtitle_test::dump;
using subtitle_test::Model;

// Twenty-three names, in the order in which the values of the Style lines below are matched to
// them: the third value is the font size, the nineteenth the alignment. The closing newline lets a
// test append the next line of a script directly.
const char* const v4_plus_format =
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n";

// Joins the four channels in memory order as decimal numbers. std::to_string takes each byte as an
// int, so 65 prints as "65" and not as a letter. The parameter is a plain pointer despite the [4],
// so the caller must pass at least four readable bytes.
std::string rgba(const uint8_t c[4]) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
           std::to_string(c[3]);
}

TEST(SubtitleAss, Colours) {
    struct Case {
        const char* text;
        bool ok;
        const char* rgba;
    };
    // The hexadecimal digits run from alpha down to red, and alpha is inverted. &H12345678 splits
    // into 0x12, 0x34, 0x56, 0x78: red is 0x78 = 120, green 86, blue 52, alpha 255 - 18 = 237.
    // Decimals are split the same way: 65280 is 0xFF00, pure green, and -1 has every bit set,
    // which gives white with alpha 0. A minus sign is accepted in a decimal but not after the H.
    static const Case cases[] = {
        {"&H000000FF", true, "255,0,0,255"}, // red, opaque
        {"&H00FF0000", true, "0,0,255,255"}, // blue
        {"&H00FFFFFF&", true, "255,255,255,255"},
        {"&H80000000&", true, "0,0,0,127"}, // half-transparent black
        {"&HFF00FF00&", true, "0,255,0,0"},
        {" &h0000ff& ", true, "255,0,0,255"},
        {"&H+FF&", true, "255,0,0,255"},
        {"&H00_00_FF", true, "255,0,0,255"},
        {"&&H12345678&&", true, "120,86,52,237"},
        {"255", true, "255,0,0,255"}, // decimal
        {"65280", true, "0,255,0,255"},
        {"-1", true, "255,255,255,0"},
        {"&H", false, "0,0,0,0"},
        {"&HGG&", false, "0,0,0,0"},
        {"&H-FF", false, "0,0,0,0"},
        {"0x10", false, "0,0,0,0"}, // decimal when no H
        {"", false, "0,0,0,0"},
        {"red", false, "0,0,0,0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with 9s so that a rejected text must itself write four zeros: the failing rows
        // expect "0,0,0,0", which an untouched array would not give.
        uint8_t out[4] = {9, 9, 9, 9};
        EXPECT_EQ(subtitle::ass_colour(c.text, out), c.ok);
        EXPECT_EQ(rgba(out), c.rgba);
    }
}

// One style line under a header; the look it gives.
TEST(SubtitleAss, StyleLines) {
    struct Case {
        const char* what;
        // Must end in a newline, because the Style line is appended straight after it.
        std::string section; // header and Format line
        std::string style;   // the Style line's value
        std::string expect;  // the look's fields that matter, see describe
    };
    // Flattens the parsed style into one string, so a failing row shows all compared fields at
    // once.
    auto describe = [](const subtitle::Subtitle& s) {
        // Any count other than one is reported as text instead of indexing the array; the row with
        // a Style line under [Events] relies on this and expects "styles: 0".
        if (s.styles.len != 1) return std::string("styles: ") + std::to_string(s.styles.len);
        const subtitle::Look& l = s.styles[0].look;
        // The name is a range in a shared byte pool with no terminator of its own, so it is built
        // from offset and length.
        const std::string name(reinterpret_cast<const char*>(s.style_names.data) +
                                   s.styles[0].name_offset,
                               size_t(s.styles[0].name_len));
        char buf[256];
        // %g drops trailing zeros, so an outline of 2.5 prints as "2.5" and a margin of 10 as
        // "10"; the expected strings must be written that way. The bools and the alignment are
        // promoted to int, which suits %d.
        std::snprintf(buf, sizeof buf, "%s fs=%g b=%d i=%d box=%d a=%d m=%g/%g/%g o=%g s=%g",
                      name.c_str(), l.font_size, l.bold, l.italic, l.opaque_box, l.alignment,
                      l.margin_l, l.margin_r, l.margin_v, l.outline, l.shadow);
        // " unstyled" is added only when the flag is missing. No row expects it, so every row that
        // yields a style also checks that styled is set.
        return std::string(buf) + " p=" + rgba(l.primary) + " oc=" + rgba(l.outline_colour) +
               " bc=" + rgba(l.back_colour) + (l.styled ? "" : " unstyled");
    };
    const std::string plus = std::string("[V4+ Styles]\n") + v4_plus_format;
    // What a style keeps for each field that is absent or refused. The row with bad values is
    // compared with this whole string: there a size of 0, an outline of 1000 (the limit is
    // exclusive), a shadow of -1 and a margin of -5 all leave the default.
    const std::string defaults = "fs=20 b=0 i=0 box=0 a=2 m=10/10/10 o=2 s=2 p=255,255,255,255 "
                                 "oc=0,0,0,255 bc=0,0,0,128";
    // Numeric V4+ alignments are cut to a whole number and clamped: 5.9 gives 5, 12 gives 9, 0
    // gives 1, while the non-number x keeps 2. Legacy ones are bit fields: 5 is binary 0101,
    // column 1 in the top row, keypad 7; 10 is 1010, column 2 in the middle row, keypad 5. In the
    // short Format row the values pair with Name, Bold and fontsize, so 44 is the size and the
    // surplus 99 is ignored.
    static const Case cases[] = {
        {"ffmpeg's default style", plus,
         "Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0",
         "Default fs=16 b=0 i=0 box=0 a=2 m=10/10/10 o=1 s=0 p=255,255,255,255 oc=0,0,0,255 "
         "bc=0,0,0,255"},
        {"bold -1, box, red primary", plus,
         "Main,Arial,30,&H000000FF,&H0,&H00FF0000,&H80000000,-1,1,0,0,100,100,0,0,3,2.5,1,8,5,6,7,0",
         "Main fs=30 b=1 i=1 box=1 a=8 m=5/6/7 o=2.5 s=1 p=255,0,0,255 oc=0,0,255,255 "
         "bc=0,0,0,127"},
        {"values out of their limits keep the defaults", plus,
         "X,Arial,0,bad,&H0,bad,bad,x,x,0,0,100,100,0,0,x,1000,-1,x,-5,x,x,0", "X " + defaults},
        {"alignment limited to 1..9: 12", plus,
         "A,Arial,20,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,12,10,10,10,0",
         "A fs=20 b=0 i=0 box=0 a=9 m=10/10/10 o=2 s=2 p=0,0,0,255 oc=0,0,0,255 bc=0,0,0,255"},
        {"alignment limited to 1..9: 0", plus,
         "A,Arial,20,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,0,10,10,10,0",
         "A fs=20 b=0 i=0 box=0 a=1 m=10/10/10 o=2 s=2 p=0,0,0,255 oc=0,0,0,255 bc=0,0,0,255"},
        {"V4+ alignment 5 is middle centre", plus,
         "A,Arial,20,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,5.9,10,10,10,0",
         "A fs=20 b=0 i=0 box=0 a=5 m=10/10/10 o=2 s=2 p=0,0,0,255 oc=0,0,0,255 bc=0,0,0,255"},
        {"V4 (legacy) alignment 5 is top left, default field list", "[V4 Styles]\n",
         "Old,Arial,20,&H0,&H0,&H00FF00,&H0,0,0,1,2,2,5,1,2,3,0,0",
         "Old fs=20 b=0 i=0 box=0 a=7 m=1/2/3 o=2 s=2 p=0,0,0,255 oc=0,255,0,255 bc=0,0,0,255"},
        {"V4 legacy alignment 10 is middle centre", "[V4 Styles]\n",
         "Old,Arial,20,&H0,&H0,&H0,&H0,0,0,1,2,2,10,1,2,3,0,0",
         "Old fs=20 b=0 i=0 box=0 a=5 m=1/2/3 o=2 s=2 p=0,0,0,255 oc=0,0,0,255 bc=0,0,0,255"},
        {"upper-case header, 23-name default list", "[V4+ STYLES]\n",
         "Up,Arial,25,&H00FFFFFF,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,7,10,10,10,0",
         "Up fs=25 b=0 i=0 box=0 a=7 m=10/10/10 o=2 s=2 p=255,255,255,255 oc=0,0,0,255 "
         "bc=0,0,0,255"},
        {"a short Format line names fewer fields", "[V4+ Styles]\nFormat: Name, Bold,  fontsize \n",
         " Short , 1 , 44 , 99",
         "Short fs=44 b=1 i=0 box=0 a=2 m=10/10/10 o=2 s=2 "
         "p=255,255,255,255 oc=0,0,0,255 bc=0,0,0,128"},
        {"fewer values than names", plus, "Few,Arial,33",
         "Few fs=33 b=0 i=0 box=0 a=2 m=10/10/10 o=2 s=2 p=255,255,255,255 oc=0,0,0,255 "
         "bc=0,0,0,128"},
        {"Style outside a style section", "[Events]\n", "S,Arial,33", "styles: 0"},
        {"the key is case-sensitive", plus + "style: x,Arial,1\n", "S,Arial,33",
         "S fs=33 b=0 i=0 box=0 a=2 m=10/10/10 o=2 s=2 p=255,255,255,255 oc=0,0,0,255 "
         "bc=0,0,0,128"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh model for each row, since describe needs exactly one style and parsing appends
        // to the list.
        Model m;
        subtitle::parse_ass(m.s, c.section + "Style: " + c.style + "\n");
        EXPECT_EQ(describe(m.s), c.expect);
    }
}

TEST(SubtitleAss, PlayArea) {
    struct Case {
        const char* info;
        float x, y;
    };
    // Width and height are judged separately, so a refused value leaves its own default (384 or
    // 288) while the other is still taken. Zero and 100000 are refused and 99999.5 is accepted.
    // The number must fill the whole value, which rules out 12px, and the key must match in case.
    static const Case cases[] = {
        {"PlayResX: 1920\nPlayResY: 1080\n", 1920, 1080},
        {"PlayResX: 640\nPlayResY: 0\n", 640, 288},
        {"PlayResX: 100000\nPlayResY: 99999.5\n", 384, 99999.5},
        {"PlayResX: 12px\nplayresy: 500\n", 384, 288},
        {" PlayResY : 500\n", 384, 288}, // the key is the bytes before the colon
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        Model m;
        subtitle::parse_ass(m.s, std::string("[Script Info]\n") + c.info);
        EXPECT_EQ(m.s.play_res_x, c.x);
        EXPECT_EQ(m.s.play_res_y, c.y);
    }
    // The same key under another section must leave the default width.
    Model outside;
    subtitle::parse_ass(outside.s, "[Events]\nPlayResX: 1920\n");
    EXPECT_EQ(outside.s.play_res_x, 384);
}

// Dialogue lines: their fields, times, text and the style their look comes from.
TEST(SubtitleAss, Dialogues) {
    struct Case {
        const char* what;
        std::string script;
        const char* cues;
        const char* look; // of the last cue: "fs/alignment/margins", or "" for none
    };
    // The font sizes tell which style was picked: 30 for Main, 31 for its twin in lower case, 40
    // for Default. Default stands last so that falling back to it (40) can be told from falling
    // back to the first style (30).
    const std::string styles = std::string("[V4+ Styles]\n") + v4_plus_format +
                               "Style: Main,Arial,30,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,8,"
                               "11,12,13,0\n"
                               "Style: main,Arial,31,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,8,"
                               "11,12,13,0\n"
                               "Style: Default,Arial,40,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,"
                               "1,1,2,3,0\n";
    // Text is the last name, so it takes the rest of the line, commas included. A row that puts
    // Text earlier expects no cue at all.
    const std::string events = "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, "
                               "MarginR, MarginV, Effect, Text\n";
    // Expected cues read as start-end in milliseconds, the attributes in brackets, then the text:
    // 1:00:00.50 is 3600500. Spaces around a time are dropped but those before the text stay,
    // hence " a,b". In the margin row over style Main (11, 12, 13), 0025 replaces the left margin
    // with 25, 0000 counts as not given and keeps 12, and 7.5 shows that fractions are taken.
    static const Case cases[] = {
        {"the default field order, commas kept",
         "[Events]\nDialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,Hello, world\n",
         "1000-3000 []Hello, world", "20/2/10,10,10"},
        {"times with centiseconds and hours",
         events + "Dialogue: 0,1:00:00.50,1:00:01.5,,,0,0,0,,x\n", "3600500-3601500 []x",
         "20/2/10,10,10"},
        {"a Format with Text before other fields adds nothing",
         "[Events]\nFormat: Text, Start, End\nDialogue: hi, 0:00:01.00, 0:00:02.00\n", "", ""},
        {"a Format without End adds nothing",
         "[Events]\nFormat: Start, Style, Text\nDialogue: 0:00:01.00,,x\n", "", ""},
        {"a Format in another order",
         "[Events]\nFormat: End, Start, Text\nDialogue: 0:00:02.00, 0:00:01.00, a,b\n",
         "1000-2000 [] a,b", "20/2/10,10,10"},
        {"fewer fields than the Format names", events + "Dialogue: 0,0:00:01.00,0:00:02.00,Main\n",
         "", ""},
        {"bad times skip the line",
         events + "Dialogue: 0,0:00:0x.00,0:00:02.00,,,0,0,0,,x\n"
                  "Dialogue: 0,0:00:03.00,0:00:02.00,,,0,0,0,,y\n",
         "", ""},
        {"Comment lines and other keys",
         events + "Comment: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n"
                  "Picture: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n",
         "", ""},
        {"dialogue outside Events", "[Fonts]\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\n", "",
         ""},
        {"two styles differing by case: the first wins",
         styles + events + "Dialogue: 0,0:00:01.00,0:00:02.00,main,,0,0,0,,x\n", "1000-2000 []x",
         "30/8/11,12,13"},
        {"a leading asterisk",
         styles + events + "Dialogue: 0,0:00:01.00,0:00:02.00,*Main,,0,0,0,,x\n", "1000-2000 []x",
         "30/8/11,12,13"},
        {"a missing style falls back to Default",
         styles + events + "Dialogue: 0,0:00:01.00,0:00:02.00,Nope,,0,0,0,,x\n", "1000-2000 []x",
         "40/1/1,2,3"},
        {"no Default: the first style",
         std::string("[V4+ Styles]\n") + v4_plus_format +
             "Style: First,Arial,50,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,9,0,0,0,0\n" +
             events + "Dialogue: 0,0:00:01.00,0:00:02.00,Nope,,0,0,0,,x\n",
         "1000-2000 []x", "50/9/0,0,0"},
        {"dialogue margins: 0025 overrides, 0000 keeps",
         styles + events + "Dialogue: 0,0:00:01.00,0:00:02.00,Main,,0025,0000,7.5,,x\n",
         "1000-2000 []x", "30/8/25,12,7.5"},
        {"styles after a dialogue are found by later ones",
         events + "Dialogue: 0,0:00:01.00,0:00:02.00,Late,,0,0,0,,a\n" + "[V4+ Styles]\n" +
             v4_plus_format +
             "Style: Late,Arial,60,&H0,&H0,&H0,&H0,0,0,0,0,100,100,0,0,1,2,2,4,0,0,0,0\n" + events +
             "Dialogue: 0,0:00:03.00,0:00:04.00,Late,,0,0,0,,b\n",
         "1000-2000 []a | 3000-4000 []b", "60/4/0,0,0"},
        {"cues sorted by the file parse",
         "[Script Info]\n" + events + "Dialogue: 0,0:00:05.00,0:00:06.00,,,0,0,0,,b\n" +
             "Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,a\n",
         "1000-2000 []a | 5000-6000 []b", "20/2/10,10,10"},
        {"a track header's own dialogue lines are put in order too",
         events + "Dialogue: 0,0:00:05.00,0:00:06.00,,,0,0,0,,b\n" +
             "Dialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,a\n",
         "1000-2000 []a | 5000-6000 []b", "20/2/10,10,10"},
        {"a byte order mark and CRLF",
         "\xEF\xBB\xBF[Script Info]\r\n[Events]\r\nDialogue: 0,0:00:01.00,0:00:02.00,,,0,0,0,,x\r\n",
         "1000-2000 []x", "20/2/10,10,10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Model m;
        // Scripts that open with [Script Info] or a byte order mark go through parse, which must
        // also recognise the format. The others go straight to parse_ass, as a track header would,
        // and must come out sorted as well.
        if (c.script.starts_with("[Script Info]") || c.script.starts_with("\xEF"))
            EXPECT_TRUE(subtitle::parse(m.s, c.script));
        else subtitle::parse_ass(m.s, c.script);
        EXPECT_EQ(dump(m.s), c.cues);
        std::string look;
        if (m.s.cues.len > 0) {
            // The last cue in start order, not in script order. For the row with a late style this
            // is the cue at 3 s, the one that can already find it.
            const subtitle::Look& l = m.s.cues[m.s.cues.len - 1].look;
            char buf[96];
            std::snprintf(buf, sizeof buf, "%g/%d/%g,%g,%g", l.font_size, l.alignment, l.margin_l,
                          l.margin_r, l.margin_v);
            look = buf;
            EXPECT_TRUE(l.styled);
        }
        EXPECT_EQ(look, c.look);
    }
}

// Matroska: the script header from the track, the dialogue lines as blocks.
TEST(SubtitleAss, MatroskaTrack) {
    Model m;
    subtitle::parse_ass(m.s, std::string("[Script Info]\nPlayResX: 1280\nPlayResY: 720\n\n"
                                         "[V4+ Styles]\n") +
                                 v4_plus_format +
                                 "Style: Sign,Arial,48,&H0000FFFF,&H0,&H0,&H0,-1,0,0,0,100,100,0,"
                                 "0,1,3,0,8,20,20,40,0\n");
    EXPECT_EQ(m.s.play_res_x, 1280);
    // Block fields begin with ReadOrder and Layer and carry no times, so the style name is the
    // third field. "sign" has to find "Sign" without regard to case. Bold comes from the style's
    // -1 and italic from the override in the text, which gives [bi].
    subtitle::add_block(m.s, "S_TEXT/ASS", "3,0,sign,,0,0,0,,{\\i1}Exit", 2000000000, 1000000000);
    // Arrives second but starts earlier, at 1 s, so it must be moved in front of the first cue.
    // Its end is 1 s + 0.5 s, the 1500 in the dump.
    subtitle::add_block(m.s, "S_TEXT/ASS", "4,0,Other,,0,0,0,,plain", 1000000000, 500000000);
    EXPECT_EQ(dump(m.s), "1000-1500 [b]plain | 2000-3000 [bi]Exit");
    // An ASSERT, because the lines below index both cues.
    ASSERT_EQ(m.s.cues.len, 2);
    EXPECT_EQ(m.s.cues[1].look.font_size, 48);
    EXPECT_EQ(m.s.cues[1].look.alignment, 8);
    // &H0000FFFF has green and red at 255, blue at 0 and a stored transparency of 0: opaque
    // yellow.
    EXPECT_EQ(rgba(m.s.cues[1].look.primary), "255,255,0,255");
    // No style of that name and no Default: the first style.
    EXPECT_EQ(m.s.cues[0].look.font_size, 48);
}

TEST(SubtitleAss, NoStylesGivesTheBuiltInLook) {
    Model m;
    // No header was parsed, so the style list is empty. The block names Default, yet there is no
    // such style and no first style either, which leaves the built-in look.
    subtitle::add_block(m.s, "S_TEXT/ASS", "0,0,Default,,0,0,0,,x", 0, 1000000000);
    ASSERT_EQ(m.s.cues.len, 1);
    const subtitle::Look& l = m.s.cues[0].look;
    EXPECT_TRUE(l.styled);
    EXPECT_EQ(l.alignment, 2);
    EXPECT_EQ(l.font_size, 20);
    EXPECT_EQ(l.outline, 2);
    EXPECT_EQ(rgba(l.primary), "255,255,255,255");
    EXPECT_EQ(rgba(l.outline_colour), "0,0,0,255");
    EXPECT_EQ(rgba(l.back_colour), "0,0,0,128");
    EXPECT_FALSE(l.has_position);
}

// Many styles: the map finds each by name without a walk of the list.
TEST(SubtitleAss, ManyStyles) {
    std::string script = "[V4+ Styles]\nFormat: Name, Fontsize\n";
    // Sizes run from 1 to 500 and then repeat, which keeps them inside the accepted range for all
    // 3000 styles.
    for (int i = 0; i < 3000; ++i)
        script += "Style: S" + std::to_string(i) + "," + std::to_string(i % 500 + 1) + "\n";
    script += "[Events]\n";
    // The lower-case s makes each lookup depend on case folding. All cues share one start time and
    // one text.
    for (int i = 0; i < 3000; i += 7)
        script += "Dialogue: 0,0:00:01.00,0:00:02.00,s" + std::to_string(i) + ",,0,0,0,,x\n";
    Model m;
    subtitle::parse_ass(m.s, script);
    // The steps 0, 7, ... 2996 make 429 lines. Every one must survive, although they are identical
    // in time and text and far more than max_active: the dropping that place_last does for blocks
    // must not happen to a parsed script.
    ASSERT_EQ(m.s.cues.len, (3000 + 6) / 7);
    // Relies on equal starts keeping script order, so that cue k belongs to style 7k. For k = 72
    // that is S504, whose size is 504 % 500 + 1 = 5.
    for (int64_t k = 0; k < m.s.cues.len; ++k)
        EXPECT_EQ(m.s.cues[k].look.font_size, float(k * 7 % 500 + 1)) << k;
    // The map is filled lazily during lookups; by the end each style has been entered once,
    // however many dialogue lines asked.
    EXPECT_EQ(m.s.styles_mapped, 3000);
}

} // namespace
