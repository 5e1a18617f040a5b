// seq: rows {args, stdin, stdout, stderr, status} run against kivotool and, to check each row
// itself, against coreutils' seq (whose long double is the same 64-bit significand model on
// x86-64); rows marked ours_only differ on purpose. Then random decimal triples against
// coreutils, and the operand reader at the edges of its range and against strtold.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/seq.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

const std::string Try = "Try 'seq --help' for more information.\n";

const std::vector<Diff_Row>& seq_rows() {
    static const std::vector<Diff_Row> r = {
        // Counting: defaults, steps, nothing to count, the first number past LAST.
        {{"3"}, "", "1\n2\n3\n", "", 0},
        {{"3", "1"}, "", "", "", 0},
        {{"5", "-2", "1"}, "", "5\n3\n1\n", "", 0},
        {{"1", "5", "3"}, "", "1\n", "", 0},
        {{"0", "10", "5"}, "", "0\n", "", 0},
        {{"-3", "-1"}, "", "-3\n-2\n-1\n", "", 0},
        {{"-1"}, "", "", "", 0},
        {{"--", "-1"}, "", "", "", 0},
        {{"-0", "1"}, "", "-0\n1\n", "", 0},
        {{"1", "0.5", "2"}, "", "1.0\n1.5\n2.0\n", "", 0},
        {{"0", "0.1", "0.3"}, "", "0.0\n0.1\n0.2\n0.3\n", "", 0},
        {{"0", "0.3", "0.9"}, "", "0.0\n0.3\n0.6\n0.9\n", "", 0},
        {{"0", "0.000001", "0.000003"}, "", "0.000000\n0.000001\n0.000002\n0.000003\n", "", 0},
        {{"1e3", "1e3"}, "", "1000\n", "", 0},
        {{"1.", "2"}, "", "1\n2\n", "", 0},
        {{".5e1", "6"}, "", "5\n6\n", "", 0},
        {{"5E-1", "1"}, "", "0.5\n", "", 0},
        {{"1", "1.500e2", "200"}, "", "1.0\n151.0\n", "", 0},
        {{"0x10", "0x11"}, "", "16\n17\n", "", 0},
        // A hexadecimal operand makes the format %g (coreutils 9.1 prints these integers whole).
        {{"0x100000", "0x100001"}, "", "1.04858e+06\n1.04858e+06\n", "", 0, true},
        {{"0x1.8p1", "4"}, "", "3\n4\n", "", 0},
        {{"1", "inf", "5"}, "", "1\n", "", 0},
        {{"inf", "1"}, "", "", "", 0},
        {{"--", "-inf", "-1", "1"}, "", "", "", 0},
        // Big integers: digit strings and the 128-bit loop.
        {{"123456789012345678901", "123456789012345678903"},
         "",
         "123456789012345678901\n123456789012345678902\n123456789012345678903\n",
         "",
         0},
        {{"18446744073709551614", "18446744073709551617"},
         "",
         "18446744073709551614\n18446744073709551615\n18446744073709551616\n18446744073709551617\n",
         "",
         0},
        {{"-s", ",", "99999999999999999998", "2", "100000000000000000004"},
         "",
         "99999999999999999998,100000000000000000000,100000000000000000002,"
         "100000000000000000004\n",
         "",
         0},
        {{"-9223372036854775809", "-9223372036854775807"},
         "",
         "-9223372036854775809\n-9223372036854775808\n-9223372036854775807\n",
         "",
         0},
        {{"4611686018427387902", "4611686018427387905"},
         "",
         "4611686018427387902\n4611686018427387903\n4611686018427387904\n4611686018427387905\n",
         "",
         0},
        {{"1", "3", "10"}, "", "1\n4\n7\n10\n", "", 0},
        {{"10", "-3", "1.5"}, "", "10\n7\n4\n", "", 0},
        // Separators and equal width.
        {{"-s,", "1", "3"}, "", "1,2,3\n", "", 0},
        {{"-s", "", "1", "3"}, "", "123\n", "", 0},
        {{"--s=:", "1", "2"}, "", "1:2\n", "", 0},
        {{"--sep", ":", "1", "2"}, "", "1:2\n", "", 0},
        {{"-s", "--", "1", "3"}, "", "1--2--3\n", "", 0},
        {{"-w", "8", "10"}, "", "08\n09\n10\n", "", 0},
        {{"-w", "-1", "1"}, "", "-1\n00\n01\n", "", 0},
        {{"-w", "007", "9"}, "", "007\n008\n009\n", "", 0},
        {{"-ws,", "0.5", "0.5", "1"}, "", "0.5,1.0\n", "", 0},
        {{"-w", "1", "0.5", "2"}, "", "1.0\n1.5\n2.0\n", "", 0},
        // Formats.
        {{"-f", "%.25f", "0.1", "0.1"}, "", "0.1000000000000000000013553\n", "", 0},
        {{"-f", "%.2f", "1", "2"}, "", "1.00\n2.00\n", "", 0},
        {{"-f", "%e", "1"}, "", "1.000000e+00\n", "", 0},
        {{"-f", "%g", "100000", "900000", "1000000"}, "", "100000\n1e+06\n", "", 0},
        // A number past LAST that prints as LAST is printed once, and only when the one
        // before it printed otherwise.
        {{"-f", "%g", "1000000", "1000000"}, "", "1e+06\n", "", 0},
        {{"-f", "%g", "999999", "1000000"}, "", "999999\n1e+06\n", "", 0},
        // A step too small to move the number ends at LAST, printed once.
        {{"1e40", "1e40"}, "", "9999999999999999999783686092270256259072\n", "", 0},
        {{"1e40", "1", "1e40"}, "", "9999999999999999999783686092270256259072\n", "", 0},
        {{"-f", "%g", "1e30", "1", "1e30"}, "", "1e+30\n", "", 0, true},
        {{"-f", "%g", "-1e30", "-1", "-1e30"}, "", "-1e+30\n", "", 0, true},
        {{"-f", "%.2g", "99", "101"}, "", "99\n1e+02\n1e+02\n", "", 0},
        {{"-f", "%#g", "1"}, "", "1.00000\n", "", 0},
        {{"-f", "%a", "1", "3"}, "", "0x8p-3\n0x8p-2\n0xcp-2\n", "", 0},
        {{"-f", "%.2a", "0.5", "0.5"}, "", "0x8p-4\n", "", 0, true},
        {{"-f", "%A", "0.1", "0.1"}, "", "0XC.CCCCCCCCCCCCCCDP-7\n", "", 0},
        {{"-f", "%+.1f", "0", "0"}, "", "+0.0\n", "", 0},
        {{"-f", "%05.1f", "-1", "-1"}, "", "-01.0\n", "", 0},
        {{"-f", "%-5g|", "1", "1"}, "", "1    |\n", "", 0},
        {{"-f", "%%%.0f%%", "5", "5"}, "", "%5%\n", "", 0},
        {{"-f", "%Lf", "1"}, "", "1.000000\n", "", 0},
        {{"-f", "%.1e", "1", "0.04", "1.1"}, "", "1.0e+00\n1.0e+00\n1.1e+00\n", "", 0},
        // Errors.
        {{}, "", "", "seq: missing operand\n" + Try, 1},
        {{"1", "2", "3", "4"}, "", "", "seq: extra operand '4'\n" + Try, 1},
        {{"1", "0", "5"}, "", "", "seq: invalid Zero increment value: '0'\n" + Try, 1},
        {{"1", "-0.0", "5"}, "", "", "seq: invalid Zero increment value: '-0.0'\n" + Try, 1},
        {{"1", "nan"}, "", "", "seq: invalid 'not-a-number' argument: 'nan'\n" + Try, 1},
        {{"1", "x"}, "", "", "seq: invalid floating point argument: 'x'\n" + Try, 1},
        {{"1", "0x", "3"}, "", "", "seq: invalid floating point argument: '0x'\n" + Try, 1},
        {{"1", "1e4933"}, "", "", "seq: invalid floating point argument: '1e4933'\n" + Try, 1},
        {{"1e-4940", "1"}, "", "", "seq: invalid floating point argument: '1e-4940'\n" + Try, 1},
        {{"1", "1 "}, "", "", "seq: invalid floating point argument: '1 '\n" + Try, 1},
        {{"-w", "-f", "%g", "1", "2"},
         "",
         "",
         "seq: format string may not be specified when printing equal width strings\n" + Try,
         1},
        {{"-f", "%d", "1"}, "", "", "seq: format '%d' has unknown %d directive\n", 1},
        {{"-f", "%lf", "1"}, "", "", "seq: format '%lf' has unknown %l directive\n", 1},
        {{"-f", "x", "1"}, "", "", "seq: format 'x' has no % directive\n", 1},
        {{"-f", "%", "1"}, "", "", "seq: format '%' ends in %\n", 1},
        {{"-f", "%5", "1"}, "", "", "seq: format '%5' ends in %\n", 1},
        {{"-f", "%f %f", "1"}, "", "", "seq: format '%f %f' has too many % directives\n", 1},
        {{"-f", "%f%", "1"}, "", "", "seq: format '%f%' has too many % directives\n", 1},
        {{"-q", "1"}, "", "", "seq: invalid option -- 'q'\n" + Try, 1},
        {{"-f"}, "", "", "seq: option requires an argument -- 'f'\n" + Try, 1},
        {{"--format"}, "", "", "seq: option '--format' requires an argument\n" + Try, 1},
        {{"--bogus", "1"}, "", "", "seq: unrecognized option '--bogus'\n" + Try, 1},
        {{"--equal-width=3", "1"},
         "",
         "",
         "seq: option '--equal-width' doesn't allow an argument\n" + Try,
         1},
        // Subnormal operands are out of range here (coreutils reads them), also one that
        // strtold's shorter subnormal significand rounds up to the least normal number.
        {{"0x1p-16446", "1"},
         "",
         "",
         "seq: invalid floating point argument: '0x1p-16446'\n" + Try,
         1,
         true},
        {{"0x0.ffffffffffffffffp-16382", "0x0.ffffffffffffffffp-16382"},
         "",
         "",
         "seq: invalid floating point argument: '0x0.ffffffffffffffffp-16382'\n" + Try,
         1,
         true},
        {{"0x0.ffffffffffffffff8p-16382", "0x1p-16382"}, "", "3.3621e-4932\n", "", 0},
    };
    return r;
}

TEST(Seq, Rows) { kt_test::check_rows("seq", seq_rows()); }

TEST(Reference, SeqRows) { kt_test::check_rows_reference("/usr/bin/seq", seq_rows()); }

// Random decimal triples: ours and coreutils print the same bytes.
TEST(Seq, RandomDecimalTriplesAgreeWithCoreutils) {
    if (access("/usr/bin/seq", X_OK) != 0) GTEST_SKIP() << "/usr/bin/seq is not installed";
    std::mt19937_64 rng(29);
    auto number = [&](bool nonzero) {
        std::string s;
        do {
            s.clear();
            if (rng() % 4 == 0) s += '-';
            s += std::to_string(rng() % (rng() % 2 ? 20 : 100000));
            if (rng() % 2) {
                s += '.';
                int places = 1 + int(rng() % 5);
                for (int i = 0; i < places; i++) s += char('0' + rng() % 10);
            }
            if (rng() % 8 == 0) s += "e" + std::to_string(int(rng() % 5) - 2);
        } while (nonzero && std::strtold(s.c_str(), nullptr) == 0);
        return s;
    };
    std::string script, ours;
    std::vector<std::vector<std::string>> cases;
    for (int i = 0; i < 300; i++) {
        std::string a = number(false), b = number(true), c = number(false);
        // Keep each run short: at most about 200 numbers.
        long double count = (std::strtold(c.c_str(), nullptr) - std::strtold(a.c_str(), nullptr)) /
                            std::strtold(b.c_str(), nullptr);
        if (count > 200) continue;
        cases.push_back({a, b, c});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0] + " " + c[1] + " " + c[2]);
        auto want =
            kt_test::run_program({"seq", c[0], c[1], c[2]}, "", {}, {}, 1 << 20, "/usr/bin/seq");
        auto got = kt_test::run_program({kt_test::tool_path(), "seq", c[0], c[1], c[2]}, "",
                                        {"ASAN_OPTIONS=detect_leaks=0"});
        EXPECT_EQ(got.out, want.out);
        EXPECT_EQ(got.status, want.status);
    }
}

// The operand reader rounds each text once to 64 significant bits (ties to even) and then keeps
// it only in the normal extended range. Below, values are checked against strtold, which reads
// the same way everywhere except just under the least normal number.
TEST(Seq, ParseReadsOperands) {
    struct Case {
        const char* text;
        bool ok;
        int64_t precision, lead_zeros;
        bool hex;
    };
    static const Case cases[] = {
        {"1", true, 0, 0, false},       {" +1", true, 0, 0, false},
        {"1.", true, 0, 0, false},      {".5e1", true, 0, 0, false},
        {"5E-1", true, 1, 0, false},    {"1e+3", true, 0, 0, false},
        {"0.10", true, 2, 0, false},    {"1.5e1", true, 0, 0, false},
        {"1e-3", true, 3, 0, false},    {"1.500e2", true, 1, 0, false},
        {"0x1.8p1", true, 0, 0, true},  {"007", true, 0, 2, false},
        {"-0.5", true, 1, 0, false},    {"00.5", true, 1, 1, false},
        {"1e4932", true, 0, 0, false},  {"1 ", false, 0, 0, false},
        {".", false, 0, 0, false},      {"-", false, 0, 0, false},
        {"1e", false, 0, 0, false},     {"1e+", false, 0, 0, false},
        {"0x", false, 0, 0, false},     {"1.2.3", false, 0, 0, false},
        {"--1", false, 0, 0, false},    {"infinit", false, 0, 0, false},
        {"1e4933", false, 0, 0, false}, {"1e-4940", false, 0, 0, false},
        {"0x1p", false, 0, 0, false},   {"0x1.2.3", false, 0, 0, false},
        {"0x1g", false, 0, 0, false},   {"0x.8", true, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kt::Seq_Operand op = kt::seq_parse(c.text);
        EXPECT_EQ(op.ok, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(op.value, std::strtold(c.text, nullptr));
        EXPECT_EQ(op.precision, c.precision);
        EXPECT_EQ(op.lead_zeros, c.lead_zeros);
        EXPECT_EQ(op.hex_form, c.hex);
    }
    EXPECT_TRUE(kt::seq_parse("Infinity").ok);
    EXPECT_TRUE(std::isinf(kt::seq_parse("-INF").value));
    EXPECT_TRUE(kt::seq_parse("nanny").is_nan);
    EXPECT_TRUE(std::signbit(kt::seq_parse("-0").value));
    EXPECT_TRUE(std::signbit(kt::seq_parse("-0x0.0p5").value));
    EXPECT_FALSE(std::signbit(kt::seq_parse("0.000e-99999999").value));
    // 0.1 is the extended value nearest a tenth, not the nearest double.
    EXPECT_EQ(kt::seq_parse("0.1").value, 0.1L);
    EXPECT_NE(kt::seq_parse("0.1").value, static_cast<long double>(0.1));
    // Thousands of digits are read exactly and rounded once.
    std::string longest = "0." + std::string(3000, '3');
    EXPECT_EQ(kt::seq_parse(longest).value, std::strtold(longest.c_str(), nullptr));
}

// At the edges of the range: the least normal number and just under it, the largest finite
// number and just over it, subnormals and values past the decimal exponent window.
TEST(Seq, ParseRangeEdges) {
    struct Case {
        const char* text;
        long double value; // 0: out of range
    };
    static const Case cases[] = {
        {"0x1p-16382", LDBL_MIN},
        {"-0x1p-16382", -LDBL_MIN},
        {"0x8p-16385", LDBL_MIN},
        // 64 one bits and a half: the tie rounds up to the least normal number.
        {"0x0.ffffffffffffffff8p-16382", LDBL_MIN},
        // 64 one bits: just under the least normal number, which strtold rounds up to it.
        {"0x0.ffffffffffffffffp-16382", 0},
        {"-0x0.ffffffffffffffffp-16382", 0},
        {"0x0.fffffffffffffffe8p-16382", 0},
        {"3.362103143112093506262677817321752602598e-4932", LDBL_MIN},
        {"3.362103143112093506217112823173221670066e-4932", LDBL_MIN},
        {"3.362103143112093506125982834876159805003e-4932", 0},
        {"3.362103143112093505715897887539381412219e-4932", 0},
        {"0x1p-16383", 0},
        {"0x1p-16445", 0},
        {"4e-4935", 0},
        {"0x1.fffffffffffffffep16383", LDBL_MAX},
        {"1.189731495357231765021263853030970205169e4932", LDBL_MAX},
        {"0x1.ffffffffffffffffp16383", 0},
        {"1.189731495357231765052866635093518298710e4932", LDBL_MAX},
        {"1.189731495357231765054156544565459037222e4932", 0},
        {"0x1p16384", 0},
        {"1e4935", 0},
        {"0.0001e4936", 1e4932L},
        {"10000e-4935", 1e-4931L},
        {"0x1p99999999999", 0},
        {"0x1p-99999999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        kt::Seq_Operand op = kt::seq_parse(c.text);
        EXPECT_EQ(op.ok, c.value != 0);
        if (op.ok) { EXPECT_EQ(op.value, c.value); }
    }
}

// Random operands across the whole range, decimal and hexadecimal, short and long, read as
// strtold reads them (away from the band just under the least normal number).
TEST(Seq, ParseAgreesWithStrtold) {
    std::mt19937_64 rng(3);
    auto digits = [&](int n, int base) {
        std::string s;
        for (int i = 0; i < n; i++) s.push_back("0123456789abcdef"[rng() % unsigned(base)]);
        return s;
    };
    for (int i = 0; i < 4000; i++) {
        const bool hex = i % 2;
        const int base = hex ? 16 : 10;
        const int n = i % 7 == 0 ? int(rng() % 60) + 20 : int(rng() % 12) + 1;
        std::string s = (rng() % 4 == 0 ? "-" : "") + std::string(hex ? "0x" : "");
        const std::string mantissa = digits(n, base) + "." + digits(int(rng() % 8), base);
        const bool zero = mantissa.find_first_not_of("0.") == std::string::npos;
        s += mantissa;
        const int range = i % 3 == 0 ? (hex ? 16400 : 4940) : 40;
        s += (hex ? "p" : "e") + std::to_string(int(rng() % unsigned(2 * range)) - range);
        SCOPED_TRACE(s);
        const long double want = std::strtold(s.c_str(), nullptr);
        const long double mag = std::fabs(want);
        kt::Seq_Operand op = kt::seq_parse(s);
        if (!zero && (mag < LDBL_MIN || std::isinf(mag))) {
            EXPECT_FALSE(op.ok);
        } else {
            ASSERT_TRUE(op.ok);
            EXPECT_EQ(op.value, want);
        }
    }
}

// An infinite value is never zero-padded (a row cannot show it: such counts never end).
TEST(Seq, InfinityIsPaddedWithBlanks) {
    kt::Tool_Ctx cx;
    kt::Seq_Format f;
    f.conv = 'g';
    f.width = 8;
    f.zero = true;
    std::string out;
    ASSERT_TRUE(kt::fmt_value(cx, f, -HUGE_VALL, out));
    ASSERT_TRUE(kt::fmt_value(cx, f, 1.5L, out));
    EXPECT_EQ(out, "    -inf000001.5");
}

// Fixed-point text made in 128-bit integers agrees with the C library's exact digits at every
// precision up to 27 and past it, for values of every size, halfway cases and negative zero.
TEST(Seq, FixedTextAgreesWithPrintf) {
    kt::Tool_Ctx cx;
    std::mt19937_64 rng(11);
    std::vector<long double> values = {0.0L,  -0.0L, 0.5L,  1.5L,   2.5L, 0.125L, 0.375L,
                                       1e18L, 1e19L, 1e25L, 1e-30L, 0.1L, -0.05L, 123456.789L};
    for (int i = 0; i < 3000; i++) {
        long double m = static_cast<long double>(rng()) / 18446744073709551616.0L;
        values.push_back(std::ldexp(m, int(rng() % 160) - 100) * (rng() % 2 ? 1 : -1));
    }
    for (long double v : values) {
        for (int p = 0; p <= 30; p += (p < 8 ? 1 : 7)) {
            kt::Seq_Format f;
            f.conv = 'f';
            f.precision = p;
            f.width = p % 3 == 0 ? 12 : 0;
            f.zero = p % 2 == 0;
            std::string got;
            ASSERT_TRUE(kt::fmt_value(cx, f, v, got));
            char want[512];
            std::snprintf(want, sizeof want, f.zero ? "%0*.*Lf" : "%*.*Lf", int(f.width), p, v);
            ASSERT_EQ(got, want) << double(v) << " precision " << p;
        }
    }
}

// Hosted in the shell, seq prints and ends as it does alone.
TEST(Hosted, SeqInTheShell) {
    for (const Diff_Row& row : seq_rows()) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        kt_test::Hosted_Options opt;
        opt.env_set = true;
        opt.env = {"LC_ALL=C"};
        auto r = kt_test::run_hosted("seq", row.args, opt);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
}

} // namespace
