// The text form of values: floats written exactly as Python's repr writes them (checked over a
// million doubles from a fixed seed against /usr/bin/python3), ints, nesting, quoting, secrets,
// and the printing built-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <unistd.h>

#include "test/support/run.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/test/support.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {
namespace {

std::string float_text(double d) {
    std::string s;
    write_float(s, d);
    return s;
}

TEST(Write, FloatsOfTheRules) {
    struct Case {
        double d;
        const char* text;
    };
    static const Case cases[] = {
        {2.5, "2.5"},
        {30.0, "30.0"},
        {7200.0, "7200.0"},
        {9007199254740992.0, "9007199254740992.0"},
        {1e15, "1000000000000000.0"},
        {0.25, "0.25"},
        {0.0001, "0.0001"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
        {1.2345678901234568e17, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
        {-1.5, "-1.5"},
        {123456789012345.6, "123456789012345.6"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const Case& c : cases) EXPECT_EQ(float_text(c.d), c.text) << c.text;
}

// A million doubles: random bit patterns, random decimals of every size, and values beside the
// edges of the positional form, each written and compared with Python's repr.
TEST(Write, FloatsEqualPythonReprOverAMillionDoubles) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    constexpr int k_count = 1000000;
    std::mt19937_64 rng(20240611);
    std::vector<double> values;
    values.reserve(k_count);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> exp10(-330, 310);
    for (int i = 0; i < k_count; ++i) {
        double d;
        switch (i % 4) {
        case 0:
        case 1: {
            uint64_t bits = rng();
            std::memcpy(&d, &bits, 8);
            break;
        }
        case 2: d = unit(rng) * std::pow(10.0, exp10(rng)); break;
        default: {
            int e = static_cast<int>(rng() % 8) - 6 + (rng() % 2 ? 16 : 0); // around 1e-4 and 1e16
            d = std::nextafter(std::pow(10.0, e), (rng() % 2) ? 0.0 : 1e300);
            if (rng() % 2) d = -d;
        }
        }
        values.push_back(d);
    }
    char in_path[] = "/tmp/zerk-floats-XXXXXX";
    int fd = mkstemp(in_path);
    ASSERT_GE(fd, 0);
    // Raw little-endian doubles, read by Python's array module.
    ssize_t bytes = static_cast<ssize_t>(values.size() * sizeof(double));
    ASSERT_EQ(write(fd, values.data(), static_cast<size_t>(bytes)), bytes);
    close(fd);
    std::string cmd = std::string("/usr/bin/python3 -c '") +
                      "import sys, array\n"
                      "a = array.array(\"d\")\n"
                      "a.frombytes(open(sys.argv[1], \"rb\").read())\n"
                      "sys.stdout.write(\"\\n\".join(map(repr, a)) + \"\\n\")' " +
                      in_path;
    kivo_test::Command_Run ran = kivo_test::run_command(cmd);
    ASSERT_NE(ran.status, -1);
    const std::string& expected = ran.out;
    unlink(in_path);
    std::string_view rest = expected;
    std::string got;
    int mismatches = 0;
    for (double d : values) {
        size_t nl = rest.find('\n');
        ASSERT_NE(nl, std::string_view::npos);
        std::string_view want = rest.substr(0, nl);
        rest.remove_prefix(nl + 1);
        got.clear();
        write_float(got, d);
        if (got != want && ++mismatches <= 10)
            ADD_FAILURE() << "ours " << got << " python " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Write, ValuesOfEveryKind) {
    testing::Test_Vm t;
    Vm* vm = t.get();
    List_Obj* l = list_new(vm, 0);
    list_append(vm, l, make_small_int(1));
    list_append(vm, l, text_new(vm, "b\"q"));
    Map_Obj* m = map_new(vm);
    map_set(vm, m, text_new(vm, "x"), make_float(1.5));
    map_set(vm, m, make_small_int(1), obj_value(l));
    Value s = text_new(vm, "pw");
    as_obj(s)->kind = Obj_Kind::Secret;
    List_Obj* with_secret = list_new(vm, 0);
    list_append(vm, with_secret, s);
    std::string out;
    write_value(out, obj_value(m), false, 0);
    EXPECT_EQ(out, "{\"x\": 1.5, 1: [1, \"b\"q\"]}");
    out.clear();
    write_value(out, obj_value(with_secret), false, 0);
    EXPECT_EQ(out, "[***]");
    out.clear();
    write_int(out, INT64_MIN);
    EXPECT_EQ(out, "-9223372036854775808");
    out.clear();
    write_value(out, obj_value(fn_new(vm, nullptr, 29, 0)), false, 0);
    EXPECT_EQ(out, "<function upper>");
}

TEST(Write, NestingStopsAtDepth33) {
    testing::Ran r = testing::run_source(
        "var l = []\nfor i in 0..40 { l = [l] }\nlet s = str(l)\nprint(len(s), s.find(\"...\"))");
    ASSERT_TRUE(r.ok) << r.error;
    // 33 opening brackets, the "..." inside the innermost, then 33 closing ones.
    EXPECT_EQ(r.out, "69 33\n");
}

TEST(Write, ValuesThatHoldThemselves) {
    // A list holding itself twice once doubled its text with each of 33 levels (2^33 copies);
    // now each place that would repeat an open list or map shows a short marker.
    testing::Ran r =
        testing::run_source("var l = [1, 2]\nl[0] = l\nl[1] = l\nprint(l, len(str(l)))\n"
                            "var m = {a: 1}\nm[\"b\"] = m\nm[\"c\"] = [m]\nprint(m)\n"
                            "let shared = [1]\nprint([shared, shared])");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "[[...], [...]] 14\n{\"a\": 1, \"b\": {...}, \"c\": [{...}]}\n[[1], [1]]\n");
}

TEST(Write, OneValueWritesABoundedText) {
    // Shared lists nested 30 deep stand for 2^30 leaves: the writing stops at its bound.
    testing::Test_Vm t;
    Vm* vm = t.get();
    Value v = make_small_int(7);
    for (int i = 0; i < 30; ++i) {
        List_Obj* l = list_new(vm, 2);
        list_append(vm, l, v);
        list_append(vm, l, v);
        v = obj_value(l);
    }
    std::string out = "x";
    write_value_within(out, v, false, 0, 1000);
    EXPECT_LE(out.size(), 1000u + 200u); // the open brackets still close
    EXPECT_EQ(out.substr(0, 4), "x[[[");
    EXPECT_NE(out.find("..."), std::string::npos);
    EXPECT_EQ(out.back(), ']');
}

TEST(Write, PrintingBuiltins) {
    struct Case {
        const char* src;
        const char* out;
        const char* error;
    };
    static const Case cases[] = {
        {"print()", "\n", ""},
        {"print(nil, true, 1, 1.0)", "nil true 1 1.0\n", ""},
        {"print('a', [1, 'b'], {x: 1.5})", "a [1, \"b\"] {\"x\": 1.5}\n", ""},
        {"print(-0.0, 1e16, 1e15, 1e-5, 0.0001)", "-0.0 1e+16 1000000000000000.0 1e-05 0.0001\n",
         ""},
        {"print(10 / 5, 10 // 5)", "2.0 2\n", ""},
        {"print(str('abc'), str([1, 2]), str(0.1), 'x'.to_str())", "abc [1, 2] 0.1 x\n", ""},
        {"print(str())", "", "str takes 1 values, 0 given"},
        {"print(upper)", "<function upper>\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        testing::Ran r = testing::run_source(c.src, false, testing::k_counts_at_run);
        ASSERT_TRUE(r.errors.empty());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
} // namespace zerk_core
