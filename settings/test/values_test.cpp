// Value checks: every kind's canonical text and refusal sentence, numbers, quoting, trimming
// and case folding.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/number.h"
#include "settings/casefold.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "settings/test/test_registry.h"

using namespace settings;

namespace {

TEST(Values, NormaliseEveryKind) {
    Registry r;
    settings_test::fill_test_registry(r);
    struct Case {
        const char* key;
        const char* text;
        bool ok;
        const char* want; // canonical text, or the refusal sentence
    };
    static const Case cases[] = {
        // Bool
        {"term.bell", " Yes ", true, "on"},
        {"term.bell", "TRUE", true, "on"},
        {"term.bell", "1", true, "on"},
        {"term.bell", "0", true, "off"},
        {"term.bell", "No", true, "off"},
        {"term.bell", "\u00a0off\u3000", true, "off"},
        {"term.bell", "2", false, "term.bell takes on or off, not \"2\""},
        {"term.bell", "enabled", false, "term.bell takes on or off, not \"enabled\""},
        // Int
        {"window.border_width", "0x4", true, "4"},
        {"window.border_width", "+5", true, "5"},
        {"window.border_width", "0b1_1", true, "3"},
        {"window.border_width", "0o7", true, "7"},
        {"window.border_width", "0z7", true, "7"},
        {"window.border_width", " 0d8\t", true, "8"},
        {"cursor.blink_ms", "0x10", true, "16"},
        {"cursor.blink_ms", "1_000", true, "1000"},
        {"window.count", "1_0", true, "10"},
        {"window.count", "-0", true, "0"},
        {"window.count", "0X1", false, "window.count takes a whole number (0 to 10), not \"0X1\""},
        {"window.border_width", "x", false,
         "window.border_width takes a whole number (1 to 8 px), not \"x\""},
        {"window.border_width", "5.0", false,
         "window.border_width takes a whole number (1 to 8 px), not \"5.0\""},
        {"window.border_width", "", false,
         "window.border_width takes a whole number (1 to 8 px), not \"\""},
        {"window.border_width", "0x", false,
         "window.border_width takes a whole number (1 to 8 px), not \"0x\""},
        {"window.border_width", "_", false,
         "window.border_width takes a whole number (1 to 8 px), not \"_\""},
        {"window.border_width", "99999999999999999999", false,
         "window.border_width takes a whole number (1 to 8 px), not \"99999999999999999999\""},
        {"window.border_width", "9", false, "window.border_width takes 1 to 8 px, not \"9\""},
        {"window.border_width", " 0 ", false, "window.border_width takes 1 to 8 px, not \" 0 \""},
        // Clamped to the nearest bound instead of refused.
        {"window.count", "11", true, "10"},
        {"window.count", "-3", true, "0"},
        // Float
        {"text.line_height", "1.5", true, "1.5"},
        {"text.line_height", "0.50e1", false, "text.line_height takes 0.8 to 2 x, not \"0.50e1\""},
        {"text.ratio", "1e3", true, "1000"},
        {"text.ratio", "0.50", true, "0.5"},
        {"text.ratio", "-50", true, "-50"},
        {"text.ratio", ".25", true, "0.25"},
        {"text.ratio", "+2.", true, "2"},
        {"text.ratio", "-0", true, "0"},
        {"text.ratio", "1e-400", true, "0"},
        {"text.ratio", "nan", false, "text.ratio takes a number (a number), not \"nan\""},
        {"text.ratio", "inf", false, "text.ratio takes a number (a number), not \"inf\""},
        {"text.ratio", "-Infinity", false,
         "text.ratio takes a number (a number), not \"-Infinity\""},
        {"text.ratio", "1e400", false, "text.ratio takes a number (a number), not \"1e400\""},
        {"text.ratio", "0x10", false, "text.ratio takes a number (a number), not \"0x10\""},
        {"text.ratio", "1e", false, "text.ratio takes a number (a number), not \"1e\""},
        {"text.ratio", ".", false, "text.ratio takes a number (a number), not \".\""},
        // Choice: first match ignoring case, spelled as the list spells it.
        {"window.scrollbar", "HIDDEN", true, "hidden"},
        {"window.scrollbar", " Always ", true, "always"},
        {"window.scrollbar", "never", false,
         "window.scrollbar takes one of hidden, auto, always, not \"never\""},
        {"theme.name", "EMBER", true, "Ember"},
        {"theme.name", "dark", false,
         "theme.name takes one of voidlight, Ember, paper, not \"dark\""},
        // Text
        {"term.title", "", true, ""},
        {"term.title", "  my title \n", true, "my title"},
        {"term.title", "a\nb", false, "term.title takes one line of text"},
        {"term.title", "a\rb", false, "term.title takes one line of text"},
        // Colour
        {"theme.accent", "#ABC", true, "#aabbcc"},
        {"theme.accent", " #A0B1C2 ", true, "#a0b1c2"},
        {"theme.accent", "#A0B1C2D3", true, "#a0b1c2d3"},
        {"theme.accent", "#abcde", false,
         "theme.accent takes a colour as #rrggbb or #rrggbbaa, not \"#abcde\""},
        {"theme.accent", "#a0b1c2dg", false,
         "theme.accent takes a colour as #rrggbb or #rrggbbaa, not \"#a0b1c2dg\""},
        {"theme.accent", "red", false,
         "theme.accent takes a colour as #rrggbb or #rrggbbaa, not \"red\""},
        {"theme.accent", "#", false,
         "theme.accent takes a colour as #rrggbb or #rrggbbaa, not \"#\""},
        // List: one item
        {"shell.paths", " /bin/sh ", true, "/bin/sh"},
        {"shell.paths", "  ", false, "shell.paths takes one non-empty line per item"},
        {"shell.paths", "a\nb", false, "shell.paths takes one non-empty line per item"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " <- " + c.text);
        Checked got = normalise(settings_test::setting(r, c.key), c.text, &r);
        EXPECT_EQ(got.ok, c.ok);
        EXPECT_EQ(c.ok ? got.text : got.message, c.want);
        if (c.ok) { EXPECT_EQ(got.message, ""); }
    }
}

TEST(Values, ExamplesWithFlatKeys) {
    Setting_Desc s = settings_test::info("border_width", Kind::Int, "1");
    s.min = 1, s.max = 8, s.unit = "px";
    EXPECT_EQ(normalise(s, "x", nullptr).message,
              "border_width takes a whole number (1 to 8 px), not \"x\"");
    EXPECT_EQ(range_text(s), "1 to 8 px");
    s.min = s.max = 0;
    EXPECT_EQ(range_text(s), "a number px");
    s.unit = "";
    EXPECT_EQ(range_text(s), "a number");
    Setting_Desc odd = settings_test::info("odd", (Kind)9, "");
    EXPECT_EQ(normalise(odd, "x", nullptr).message, "unknown kind");
    EXPECT_FALSE(normalise(odd, "x", nullptr).ok);
}

TEST(Values, ChoiceWithoutRegistryIgnoresRunTimeChoices) {
    Registry r;
    settings_test::fill_test_registry(r);
    const Setting& theme = settings_test::setting(r, "theme.name");
    EXPECT_FALSE(normalise(theme, "paper", nullptr).ok);
    EXPECT_TRUE(normalise(theme, "paper", &r).ok);
}

TEST(Values, CheckRunsValidateHook) {
    Registry r;
    settings_test::fill_test_registry(r);
    Setting_Desc s = settings_test::setting(r, "term.title");
    s.validate = [](Registry&, const Setting_Desc&, std::string_view text, bool* ok) {
        *ok = text != "bad";
        return std::string();
    };
    EXPECT_EQ(check(r, s, " bad ").message, "term.title does not take \" bad \"");
    EXPECT_FALSE(check(r, s, " bad ").ok);
    EXPECT_EQ(check(r, s, " good ").text, "good");
    s.validate = [](Registry&, const Setting_Desc&, std::string_view, bool* ok) {
        *ok = false;
        return std::string("term.title is taken");
    };
    EXPECT_EQ(check(r, s, "x").message, "term.title is taken");
    // A refusal of the kind rules comes first; the hook is not asked.
    EXPECT_EQ(check(r, s, "a\nb").message, "term.title takes one line of text");
}

TEST(Values, FmtF64) {
    struct Case {
        double x;
        const char* want;
    };
    static const Case cases[] = {
        {2000, "2000"},
        {0.05, "0.05"},
        {1.5, "1.5"},
        {-50, "-50"},
        {1e21, "1000000000000000000000"},
        {0, "0"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-7, "0.0000001"},
        {123456.789, "123456.789"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(fmt_f64(c.x), c.want);
        EXPECT_EQ(std::stod(fmt_f64(c.x)), c.x);
    }
}

TEST(Values, ParseInt64Edges) {
    int64_t v = 0;
    EXPECT_TRUE(base::parse_int("-9223372036854775808", &v));
    EXPECT_EQ(v, std::numeric_limits<int64_t>::min());
    EXPECT_TRUE(base::parse_int("9223372036854775807", &v));
    EXPECT_EQ(v, std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(base::parse_int("9223372036854775808", &v));
    EXPECT_TRUE(base::parse_int("0xFF", &v));
    EXPECT_EQ(v, 255);
    EXPECT_TRUE(base::parse_int("0z1B", &v));
    EXPECT_EQ(v, 23);
    EXPECT_FALSE(base::parse_int("0b2", &v));
    EXPECT_FALSE(base::parse_int("+", &v));
    EXPECT_FALSE(base::parse_int("0x", &v));
    EXPECT_TRUE(base::parse_int("08", &v)); // too short for a prefix: plain decimal
    EXPECT_EQ(v, 8);
}

TEST(Values, QuoteEscapes) {
    struct Case {
        const char* in;
        const char* want;
    };
    static const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"\n\t\r\x01\x7f", "\"\\n\\t\\r\\x01\\x7f\""},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"\xff", "\"\\xff\""},
        {"\xc2\x85", "\"\\u0085\""},
        {"\xe2\x80\xa8", "\"\\u2028\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Values, TrimUnicodeSpace) {
    EXPECT_EQ(trim_space(" \t\n\v\f\r x y \r\n"), "x y");
    EXPECT_EQ(
        trim_space("\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000x\u3000\u00a0"),
        "x");
    EXPECT_EQ(trim_space("\u200bx"), "\u200bx"); // a zero-width space is no white space
    EXPECT_EQ(trim_space("   "), "");
    EXPECT_EQ(trim_space("x\xc2"), "x\xc2"); // a cut sequence stays as it is
    EXPECT_EQ(trim_space("\xa0 x"), "\xa0 x");
}

TEST(Values, CaseFolding) {
    EXPECT_TRUE(fold_equal("Appearance", "aPPEARANCE"));
    EXPECT_TRUE(fold_equal("Stra\xc3\x9f"
                           "e",
                           "STRA\xc3\x9f"
                           "E")); // ß has no simple folding to ss
    EXPECT_FALSE(fold_equal("strasse", "stra\xc3\x9f"
                                       "e"));
    EXPECT_TRUE(fold_equal("\xce\xa3\xce\xb1", "\xcf\x83\xce\x91")); // Σα = σΑ
    EXPECT_TRUE(fold_equal("\xc5\xbf", "s"));                        // long s folds to s
    EXPECT_FALSE(fold_equal("ab", "abc"));
    EXPECT_TRUE(fold_equal("\xff", "\xff"));
    EXPECT_FALSE(fold_equal("\xff", "\xfe"));
    EXPECT_EQ(fold_cp(0x212A), (uint32_t)'k'); // Kelvin sign
    EXPECT_EQ(fold_cp(0x1F600), 0x1F600u);
}

} // namespace
