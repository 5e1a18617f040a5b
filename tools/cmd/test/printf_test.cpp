// printf and echo: rows {args, stdin, stdout, stderr, status} run against kivotool and, to check
// each row itself, against coreutils under LC_ALL=C and C.UTF-8 (rows marked ours_only are
// where we differ on purpose: printf reads doubles where coreutils reads long doubles, and the
// escapes, quote constants and infinities read as the rules of our printf say). Then the float
// texts against std::to_chars and the number reader against strtod, and hosted runs.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/float_text.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

const std::string Try = "Try 'printf --help' for more information.\n";
const std::string Not_Converted = "value not completely converted";

// A literal's bytes, NULs included.
template <size_t N>
std::string bytes(const char (&s)[N]) {
    return std::string(s, N - 1);
}

std::string err(const std::string& arg, const std::string& what) {
    return "printf: '" + arg + "': " + what + "\n";
}

const std::vector<Diff_Row>& printf_rows() {
    static const std::vector<Diff_Row> r = {
        // Passes over the arguments.
        {{"%s-%s\n", "a", "b", "c"}, "", "a-b\nc-\n", "", 0},
        {{"%s"}, "", "", "", 0},
        {{"%%%d%%", "5"}, "", "%5%", "", 0},
        // Integers: precision, flags, bases.
        {{"%05.3d|%05.3x", "7", "7"}, "", "  007|  007", "", 0},
        {{"%.0d|%5.0d|", "0", "0"}, "", "|     |", "", 0},
        {{"%#o|%#x|%#X|%o|%X", "0", "0", "255", "8", "255"}, "", "0|0|0XFF|10|FF", "", 0},
        {{"%+d % d|%-+5d|% 05d|%.3d", "5", "5", "3", "-3", "-5"},
         "",
         "+5  5|+3   |-0003|-005",
         "",
         0},
        {{"%#010x|%08.3f", "255", "-1.5"}, "", "0x000000ff|-001.500", "", 0},
        // "#" keeps a zero octal that precision 0 empties.
        {{"%#.0o|%#o|%.0o|%#.3o|%#.0o", "0", "0", "0", "8", "8"}, "", "|0||010|010", "", 0, true},
        // A negative precision from "*" is kept (C and coreutils take it as none): a text is
        // cut to nothing, %f and %e give the shortest digits that read back, %g one digit,
        // %a all its digits, and an integer loses its 0 flag.
        {{"%.*s|%.*f|", "-1", "abc", "-1", "0.1"}, "", "|0.1|", "", 0, true},
        {{"%.*e|%.*g|%.*f|%.*a|%.*b|", "-1", "0.1", "-1", "0.25", "-2", "2.5e-7", "-1", "0.5", "-1",
          "a\\tb"},
         "",
         "1e-01|0.2|0.00000025|0x8p-4||",
         "",
         0,
         true},
        {{"%0*.*d|%0*.*x|%*d|", "5", "-1", "3", "5", "-1", "255", "-5", "3"},
         "",
         "    3|   ff|3    |",
         "",
         0,
         true},
        {{"%ld %lld %hhd %zu %jd", "1", "2", "3", "4", "5"}, "", "1 2 3 4 5", "", 0},
        // Numeric arguments and their warnings.
        {{"%d\n", "0x1F", "017", "'A", "+5", " 7"}, "", "31\n15\n65\n5\n7\n", "", 0},
        {{"%d", ""}, "", "0", "", 0},
        {{"%d", "--"}, "", "0", err("--", "expected a numeric value"), 1},
        {{"%d", "12abc"}, "", "12", err("12abc", Not_Converted), 1},
        {{"%d", "7 "}, "", "7", err("7 ", Not_Converted), 1},
        {{"ab%d", "x"}, "", "ab0", err("x", "expected a numeric value"), 1},
        {{"%i", "1e3"}, "", "1", err("1e3", Not_Converted), 1},
        {{"%d", "99999999999999999999"},
         "",
         "9223372036854775807",
         err("99999999999999999999", "Numerical result out of range"),
         1},
        {{"%d", "-9223372036854775808"}, "", "-9223372036854775808", "", 0},
        {{"%u|%x", "-1", "-1"}, "", "18446744073709551615|ffffffffffffffff", "", 0},
        {{"%u", "18446744073709551616"},
         "",
         "18446744073709551615",
         err("18446744073709551616", "Numerical result out of range"),
         1},
        // Floats.
        {{"%f|%f|%f", "inf", "-infinity", "0x10"}, "", "inf|-inf|16.000000", "", 0},
        {{"%f %F %e %g", "inf", "-inf", "nan", "nan"}, "", "inf -INF nan nan", "", 0},
        {{"%f", "1e-999"}, "", "0.000000", "", 0},
        {{"%.1f", "1.25x"}, "", "1.2", err("1.25x", Not_Converted), 1},
        {{"%#.0f|%.*f|%.*f", "3", "-1", "0.25", "-1", "0.1"}, "", "3.|0.25|0.1", "", 0, true},
        {{"%.2f %.2f %.0f %.0f", "0.125", "0.375", "2.5", "3.5"}, "", "0.12 0.38 2 4", "", 0},
        {{"%g %g %g %g %g", "999999.5", "100000", "1e-5", "0.0001", "123.456"},
         "",
         "1e+06 100000 1e-05 0.0001 123.456",
         "",
         0},
        {{"%e|%E|%G|%#g|%#.3g", "1e300", "1.5e-7", "1e-5", "1", "0"},
         "",
         "1.000000e+300|1.500000E-07|1E-05|1.00000|0.00",
         "",
         0},
        // "#" gives %f of precision 0 its point, keeps the trailing zeros of %g and changes
        // nothing for %e (C adds a point where no digit follows it).
        {{"%#.0e %#.3g %#.0E %#.0g %#g|%#.0f|%#.2e|%#.0e|%#.1g|%#.3e", "3", "100", "7", "5", "1e10",
          "2", "3", "0", "0", "1.5"},
         "",
         "3e+00 100 7E+00 5 1.00000e+10|2.|3.00e+00|0e+00|0.|1.500e+00",
         "",
         0,
         true},
        {{"%.500f", "1"}, "", "1." + std::string(500, '0'), "", 0},
        {{"%a %A %.1a %a", "1", "255", "1", "0"}, "", "0x8p-3 0XF.FP+4 0x8.0p-3 0x0p+0", "", 0},
        {{"%.3a|%a|%a|%A", "1", "0.5", "8", "-1.5"}, "", "0x8.000p-3|0x8p-4|0x8p+0|-0XCP-3", "", 0},
        // A precision cuts the hexadecimal digits, as written, where C rounds them; a subnormal
        // keeps its exact digits; zeros pad a precision past the last digit.
        {{"%.1a|%.0a|%.2a|%a|%A|%.15a|%012.1a", "1.99", "1.99999", "0.1", "0.1", "1e-320", "1",
          "-1.99"},
         "",
         "0xf.ep-3|0xfp-3|0xc.ccp-7|0xc.cccccccccccdp-7|0XF.DP-1067|0x8.000000000000000p-3|"
         "-0x000f.ep-3",
         "",
         0,
         true},
        // Text.
        {{"%-5s|%5s|", "ab", "ab"}, "", "ab   |   ab|", "", 0},
        {{"%.2s|%.*s|%10.4s|", "h\xc3\xa9llo", "-1", "abc", "abcdefgh"},
         "",
         "h\xc3||      abcd|",
         "",
         0,
         true},
        {{"%c|%-3c|", "xyz", "x"}, "", "x|x  |", "", 0},
        {{"%c"}, "", bytes("\0"), "", 0},
        {{"%c", ""}, "", bytes("\0"), "", 0},
        // A single quote takes double quotes where nothing in the text means anything inside
        // them ($ ` \ " !).
        {{"%q|", "a'b\"c", "a'b$c", "a'b\\c", "#a'b", "a'b#c", "a'b]c", "a'b{c"},
         "",
         "'a'\\''b\"c'|'a'\\''b$c'|'a'\\''b\\c'|\"#a'b\"|\"a'b#c\"|\"a'b]c\"|\"a'b{c\"|",
         "",
         0,
         true},
        {{"%q|", "", "a b", "it's", "a$b", "a\tb", "\xff", "~x", "a~", "#x", "a#", "!", "\x01"},
         "",
         "''|'a b'|\"it's\"|'a$b'|'a'$'\\t''b'|''$'\\377'|'~x'|a~|'#x'|a#|'!'|''$'\\001'|",
         "",
         0},
        // Escapes in the format and in %b.
        {{"a\\cb"}, "", "a", "", 0},
        {{"%b|%s", "x\\cy", "z"}, "", "x", "", 0},
        {{"\\x41\\x4a\\x4g"}, "", "AJ\x04g", "", 0},
        {{"\\101\\0101|%b|%b", "\\0101", "\\0"},
         "",
         bytes("A\x08"
               "1|A|\0"),
         "",
         0},
        {{"\\777\\q|\\"}, "", "\xff\\q|\\", "", 0},
        {{"\\u00e9"}, "", "\\u00E9", "", 0},
        {{"\\x"}, "", "", "printf: missing hexadecimal number in escape\n", 1},
        {{"\\u00e"}, "", "", "printf: missing hexadecimal number in escape\n", 1},
        // Bad directives and fields.
        {{"ab%z", "1"}, "", "ab", "printf: %z: invalid conversion specification\n", 1},
        {{"%5q", "a"}, "", "", "printf: %5q: invalid conversion specification\n", 1},
        {{"%-q", "a"}, "", "", "printf: %-q: invalid conversion specification\n", 1},
        {{"%5%"}, "", "", "printf: %5%: invalid conversion specification\n", 1},
        {{"%"}, "", "", "printf: %: invalid conversion specification\n", 1},
        {{"x%5."}, "", "x", "printf: %5.: invalid conversion specification\n", 1},
        {{"%l"}, "", "", "printf: %l: invalid conversion specification\n", 1},
        {{"%*d", "99999999999999999999", "1"},
         "",
         "",
         err("99999999999999999999", "Numerical result out of range") +
             "printf: invalid field width: '99999999999999999999'\n",
         1},
        {{"%.*f", "3000000000", "1"}, "", "", "printf: invalid precision: '3000000000'\n", 1},
        {{}, "", "", "printf: missing operand\n" + Try, 1},
        {{"--", "x%s", "1"}, "", "x1", "", 0},
        // Where we differ on purpose. Surplus arguments of a format without conversions are
        // ignored without a warning.
        {{"x\\n", "a", "b"}, "", "x\n", "", 0, true},
        // -nan prints nan.
        {{"%#.0o|%f", "0", "-nan"}, "", "|nan", "", 0, true},
        // Doubles: 0.1 to twenty places, the smallest subnormal exactly, %g at its halfway.
        {{"%.20f", "0.1"}, "", "0.10000000000000000555", "", 0, true},
        {{"%.30e", "5e-324"}, "", "4.940656458412465441765687928682e-324", "", 0, true},
        // Past the 384th significant digit the digits are still the value's own.
        {{"%.399e", "5e-324"},
         "",
         "4.9406564584124654417656879286822137236505980261432476442558568250067550727020875186"
         "529983636163599237979656469544571773092665671035593979639877479601078187812630071319"
         "031140452784581716784898210368871863605699873072305000638740915356498438731247339727"
         "316961514003171538539807412623856559117102665855668676818703956031062493194527159149"
         "24553293054565444011274801297099995419319894090804165633245247571e-324",
         "",
         0,
         true},
        {{"%g|%f", "0.00009999995", "1e999"},
         "",
         "0.0001|inf",
         err("1e999", "Numerical result out of range"),
         1,
         true},
        // Quote constants warn about what follows them; --inf is an infinity, infx none, and
        // hexadecimal fractions are not read.
        {{"%d", "'ab"}, "", "97", "printf: \"'ab\": " + Not_Converted + "\n", 1, true},
        {{"%f|%f", "--inf", "infx"},
         "",
         "-inf|0.000000",
         err("infx", "expected a numeric value"),
         1,
         true},
        {{"%f", "0x1.8p1"}, "", "1.000000", err("0x1.8p1", Not_Converted), 1, true},
        // \x without digits and \" are escapes only in the format.
        {{"%b|\\\"%b", "\\x", "\\\""}, "", "\\x|\"\\\"", "", 0, true},
        // A field width too large to hold is refused with a message.
        {{"%99999999999999999999d", "1"},
         "",
         "",
         "printf: invalid field width: '99999999999999999999'\n",
         1,
         true},
    };
    return r;
}

const std::vector<std::string> U = {"LC_ALL=C.UTF-8"};

const std::vector<Diff_Row>& printf_utf8_rows() {
    static const std::vector<Diff_Row> r = {
        {{"\\u00e9|\\U0001F600"}, "", "\xc3\xa9|\xf0\x9f\x98\x80", "", 0, false, U},
        // A surrogate is written as U+FFFD (coreutils refuses it).
        {{"\\ud800"}, "", "\xef\xbf\xbd", "", 0, true, U},
        {{"%d|%d", "'\xc3\xa9", "\"\xe2\x82\xac"}, "", "233|8364", "", 0, false, U},
        // Widths count characters, and %c takes a whole character.
        {{"%3s|%-3s|%c|", "\xc3\xa9", "\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
         "",
         "  \xc3\xa9|\xc3\xa9  |\xc3\xa9|",
         "",
         0,
         true,
         U},
    };
    return r;
}

const std::vector<Diff_Row>& echo_rows() {
    static const std::vector<Diff_Row> r = {
        {{}, "", "\n", "", 0},
        {{"-n"}, "", "", "", 0},
        {{"-n", "-e", "a\\tb"}, "", "a\tb", "", 0},
        {{"-ne", "a\\tb"}, "", "a\tb", "", 0},
        {{"-eE", "a\\tb"}, "", "a\\tb\n", "", 0},
        {{"-e", "a\\cb", "c"}, "", "a", "", 0},
        {{"-e", "\\x41\\x", "\\0101"}, "", "A\\x A\n", "", 0},
        {{"-e", "\\u00e9|\\a\\b\\e\\f\\n\\r\\t\\v|\\\\|\\q|\\\"|\\0"},
         "",
         bytes("\\u00e9|\a\b\33\f\n\r\t\v|\\|\\q|\\\"|\0\n"),
         "",
         0},
        {{"--", "-n"}, "", "-- -n\n", "", 0},
        {{"-nx", "a"}, "", "-nx a\n", "", 0},
        {{"--help", "x"}, "", "--help x\n", "", 0},
        {{"-e", "end\\"}, "", "end\\\n", "", 0},
        {{"a", "", "b"}, "", "a  b\n", "", 0},
        // \1 to \7 start no escape in coreutils' echo; ours reads them as octal as printf's %b
        // does.
        {{"-e", "\\101"}, "", "A\n", "", 0, true},
    };
    return r;
}

TEST(Printf, Rows) { kt_test::check_rows("printf", printf_rows()); }
TEST(Printf, Utf8Rows) { kt_test::check_rows("printf", printf_utf8_rows()); }
TEST(Echo, Rows) { kt_test::check_rows("echo", echo_rows()); }

TEST(Reference, PrintfEchoRows) {
    kt_test::check_rows_reference("/usr/bin/printf", printf_rows());
    kt_test::check_rows_reference("/usr/bin/printf", printf_utf8_rows());
    kt_test::check_rows_reference("/usr/bin/echo", echo_rows());
}

// A huge field is written in pieces, never held whole.
TEST(Printf, HugeFieldsAreStreamed) {
    auto r =
        kt_test::run_program({kt_test::tool_path(), "printf", "%300000000d|%.300000000f", "7", "1"},
                             "", {"ASAN_OPTIONS=detect_leaks=0"}, {}, 64);
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---- Float texts and the number reader ---------------------------------------------------------

std::string to_chars_text(double v, std::chars_format f, int precision) {
    std::string s(2000, '\0');
    auto r = std::to_chars(s.data(), s.data() + s.size(), v, f, precision);
    s.resize(size_t(r.ptr - s.data()));
    return s;
}

TEST(FloatText, FixedAndExpAgreeWithToCharsAtEveryPrecision) {
    std::mt19937_64 rng(7);
    std::vector<double> values = {
        0.0,     1.0,      0.1,          0.125, 2.5, 1e20, 1e-320, 5e-324, 1.7976931348623157e308,
        123.456, 999999.5, 0.00009999995};
    for (int i = 0; i < 200; i++) {
        uint64_t bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(std::fabs(v));
    }
    for (double v : values) {
        SCOPED_TRACE(v);
        for (int p = 0; p <= 40; p++) {
            EXPECT_EQ(kt::aw_float_fixed(v, p), to_chars_text(v, std::chars_format::fixed, p));
            EXPECT_EQ(kt::aw_float_exp(v, p, false),
                      to_chars_text(v, std::chars_format::scientific, p));
        }
        for (int p : {100, 400, 767, 1100}) {
            EXPECT_EQ(kt::aw_float_fixed(v, p), to_chars_text(v, std::chars_format::fixed, p));
            EXPECT_EQ(kt::aw_float_exp(v, p, false),
                      to_chars_text(v, std::chars_format::scientific, p));
        }
        char c[64];
        snprintf(c, sizeof c, "%.17g", v);
        EXPECT_EQ(std::strtod(kt::aw_float_fixed(v, -1).c_str(), nullptr), v);
        EXPECT_EQ(std::strtod(kt::aw_float_exp(v, -1, false).c_str(), nullptr), v);
    }
}

TEST(FloatText, GeneralTable) {
    struct Case {
        double v;
        int64_t p;
        bool alt;
        const char* want;
        bool like_c = true; // C's printf adds a point that no digit follows
    };
    const Case cases[] = {
        {0, 6, false, "0"},
        {0, 6, true, "0.00000"},
        {0, 1, true, "0."},
        {100, 2, false, "1e+02"},
        {100, 3, false, "100"},
        {0.0001, 6, false, "0.0001"},
        {0.00001, 6, false, "1e-05"},
        {1.5, 0, false, "2"},
        {2.5, 1, false, "2"},
        {1, 6, true, "1.00000"},
        {1e-05, 6, true, "1.00000e-05"},
        {999999.5, 6, false, "1e+06"},
        {0.00009999995, 6, false, "0.0001"},
        {123.456, 4, false, "123.5"},
        {1234567, 6, false, "1.23457e+06"},
        {100000000, 6, false, "1e+08"},
        {0.125, 2, false, "0.12"},
        {0.375, 2, false, "0.38"},
        {100, 3, true, "100", false},
        {100, 1, true, "1e+02", false},
        {5, 0, true, "5", false},
        {123456, 6, true, "123456", false},
        {1.5, 3, true, "1.50"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " P=" + std::to_string(c.p));
        EXPECT_EQ(kt::aw_float_general(c.v, c.p, c.alt, false), c.want);
        if (!c.like_c) continue;
        char buf[64];
        snprintf(buf, sizeof buf, c.alt ? "%#.*g" : "%.*g", int(c.p), c.v);
        EXPECT_EQ(kt::aw_float_general(c.v, c.p, c.alt, false), buf) << "C's printf";
    }
    EXPECT_EQ(kt::aw_float_general(1e8, 6, false, true), "1E+08");
    EXPECT_EQ(kt::aw_float_exp(0, 6, false), "0.000000e+00");
    EXPECT_EQ(kt::aw_float_exp(1e300, 2, false), "1.00e+300");
}

TEST(FloatText, ParseNumPrefixes) {
    struct Case {
        const char* text;
        size_t len;
        double value;
    };
    const Case cases[] = {
        {"12abc", 2, 12},
        {"  -3.5e2x", 8, -350},
        {"1e", 1, 1},
        {"1e+", 1, 1},
        {".5", 2, 0.5},
        {"5.", 2, 5},
        {".", 0, 0},
        {"+", 0, 0},
        {"-.", 0, 0},
        {"0x1A", 1, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"", 0, 0},
        {"   ", 0, 0},
        {"1e999", 5, HUGE_VAL},
        {"-Infinity", 9, -HUGE_VAL},
        {"+inf", 4, HUGE_VAL},
        {"+infinit", 4, HUGE_VAL},
        {"1e-400", 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kt::Num_Prefix p = kt::aw_parse_num(c.text);
        EXPECT_EQ(p.len, c.len);
        EXPECT_EQ(p.value, c.value);
    }
    EXPECT_TRUE(std::isnan(kt::aw_parse_num("+NaN").value));
    EXPECT_EQ(kt::aw_parse_num("+NaN").len, 4u);
    // Random decimal texts read as strtod reads them.
    std::mt19937_64 rng(11);
    for (int i = 0; i < 2000; i++) {
        std::string t = std::to_string(rng() % 100000) + "." + std::to_string(rng() % 1000000) +
                        "e" + std::to_string(int(rng() % 700) - 350);
        SCOPED_TRACE(t);
        kt::Num_Prefix p = kt::aw_parse_num(t);
        EXPECT_EQ(p.len, t.size());
        EXPECT_EQ(p.value, std::strtod(t.c_str(), nullptr));
    }
}

// %q quotes for the shell: bash (and kivosh, where it is built) read every byte 1-255 and
// invalid UTF-8 back as it was, in both locales.
TEST(Printf, QuotedTextReadsBackInShells) {
    std::vector<std::string> args = {"%q\n"};
    std::string want;
    for (int b = 1; b < 256; b++) args.push_back(std::string(1, char(b)));
    for (const char* s :
         {"a\x80"
          "b",
          "\xc3", "\xe2\x82", "x\xff\xfey", "\xc3\xa9", "a b'c\"d$e\\", "\x1b[0m", "~user", "#x"})
        args.push_back(s);
    for (size_t i = 1; i < args.size(); i++) want += args[i] + '\0';
    // kivosh reads $'...' in its bash mode, which a link named bash starts.
    std::vector<std::string> shells = {"/bin/bash"};
    std::string own = std::string(KIVO_BIN_DIR) + "/kivosh";
    char dir[] = "/tmp/kt-printf-q-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string link = std::string(dir) + "/bash";
    if (access(own.c_str(), X_OK) == 0 && symlink(own.c_str(), link.c_str()) == 0)
        shells.push_back(link);
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        std::vector<std::string> argv = {kt_test::tool_path(), "printf"};
        argv.insert(argv.end(), args.begin(), args.end());
        auto q = kt_test::run_program(argv, "", {locale});
        ASSERT_EQ(q.status, 0) << q.err;
        std::string script;
        size_t from = 0;
        for (size_t nl; (nl = q.out.find('\n', from)) != std::string::npos; from = nl + 1)
            script += "printf '%s\\0' " + q.out.substr(from, nl - from) + "\n";
        for (const std::string& sh : shells) {
            SCOPED_TRACE(sh + " " + locale);
            auto r = kt_test::run_program({sh, "-c", script}, "", {locale});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, want);
        }
    }
    unlink(link.c_str());
    rmdir(dir);
}

// Hosted in the shell, printf and echo print and end as they do alone.
TEST(Hosted, PrintfAndEchoInTheShell) {
    for (const auto* rows : {&printf_rows(), &echo_rows()}) {
        for (const Diff_Row& row : *rows) {
            SCOPED_TRACE(testing::PrintToString(row.args));
            kt_test::Hosted_Options opt;
            opt.env_set = true;
            opt.env = {"LC_ALL=C"};
            auto r = kt_test::run_hosted(rows == &echo_rows() ? "echo" : "printf", row.args, opt);
            EXPECT_EQ(r.out, row.out);
            EXPECT_EQ(r.err, row.err);
            EXPECT_EQ(r.status, row.status);
        }
    }
}

} // namespace
