// The interpreter: arithmetic and comparison tables, places, loops, calls and their limits,
// errors with their maps and traces, exits through defers, and call_value.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/interp.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/test/support.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {
namespace {

using testing::Ran;
using testing::run_source;
using testing::Test_Vm;

// Each case prints one expression's value, or fails with a message.
struct Expr_Case {
    const char* expr;
    const char* printed; // nullptr: it fails
    const char* message;
};

void check_exprs(const Expr_Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Expr_Case& c = cases[i];
        SCOPED_TRACE(c.expr);
        // Through a function, so constants are not folded away and locals hold the operands.
        std::string src = std::string("fn f() {\n  return ") + c.expr + "\n}\nprint(f())\n";
        Ran r = run_source(src);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        if (c.printed) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.out, std::string(c.printed) + "\n");
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c.message);
        }
    }
}

TEST(Interp, ArithmeticTable) {
    static const Expr_Case cases[] = {
        {"140737488355327 + 1", "140737488355328", ""},
        // Whole-number literals: every base, underscores anywhere after the prefix, the bound.
        {"9223372036854775807", "9223372036854775807", ""},
        {"0x_ff + 0o17 + 0b1_01 + 1__000", "1275", ""},
        {"0x7fffffffffffffff", "9223372036854775807", ""},
        {"140737488355327 + 1 - 1 == 140737488355327", "true", ""},
        {"140737488355328 * 2", "281474976710656", ""},
        {"-(-140737488355328)", "140737488355328", ""},
        {"4611686018427387904 * 4", nullptr, "this number no longer fits in 64 bits"},
        {"9223372036854775807 + 1", nullptr, "this number no longer fits in 64 bits"},
        {"10 / 4", "2.5", ""},
        {"10 / 5", "2.0", ""},
        {"10 // 4", "2", ""},
        {"10 // 5", "2", ""},
        {"-7 // 2", "-4", ""},
        {"7 % -3", "-2", ""},
        {"-7 % 3", "2", ""},
        {"7.5 // 2", "3.0", ""},
        {"-7.5 % 2", "0.5", ""},
        {"-0.0 // 1", "-0.0", ""},
        {"1 / 0", nullptr, "division by zero"},
        {"1 % 0", nullptr, "division by zero"},
        {"1.0 / 0", "inf", ""},
        {"-1.0 / 0", "-inf", ""},
        {"0.0 / 0 == 0.0 / 0", "false", ""},
        {"1.0 // 0", nullptr, "division by zero"},
        {"(-9223372036854775807 - 1) // -1", nullptr, "this number no longer fits in 64 bits"},
        {"(-9223372036854775807 - 1) % -1", "0", ""},
        {"9007199254740993 / 1", "9007199254740992.0", ""},
        {"9223372036854775807 / 3", "3.0744573456182584e+18", ""},
        {"2 ** 10", "1024", ""},
        {"2 ** -1", "0.5", ""},
        {"7 ** 0", "1", ""},
        {"2 ** 62", "4611686018427387904", ""},
        {"2 ** 63", nullptr, "this number no longer fits in 64 bits"},
        {"2.0 ** 0.5", "1.4142135623730951", ""},
        {"1 << 62", "4611686018427387904", ""},
        {"1 << 63", nullptr, "this number no longer fits in 64 bits"},
        {"1 << 64", nullptr, "a shift is by 0 to 63 places, not 64"},
        {"-8 >> 1", "-4", ""},
        {"6 & 3", "2", ""},
        {"6 | 3", "7", ""},
        {"6 ^ 3", "5", ""},
        {"~5", "-6", ""},
        {"1.5 & 1", nullptr, "& is only for whole numbers"},
        {"1.5 << 1", nullptr, "<< is only for whole numbers"},
        {"\"a\" + 1", nullptr, "can't use + on a text and an int"},
        {"1 + \"a\"", nullptr, "can't use + on a text and an int"}, // the constant goes right
        {"\"a\" - \"b\"", nullptr, "can't use - on a text and a text"},
        {"nil * 2", nullptr, "can't use * on nil and an int"},
        {"\"ab\" + \"cd\"", "abcd", ""},
        {"[1] + [2, 3]", "[1, 2, 3]", ""},
        {"{a: 1, b: 2} + {b: 3, c: 4}", "{\"a\": 1, \"b\": 3, \"c\": 4}", ""},
        {"-\"x\"", nullptr, "can't make a text negative"},
        {"!1", nullptr, "! needs true or false, not an int"},
        {"!false", "true", ""},
        {"~1.5", nullptr, "~ is only for whole numbers"},
        {"0.1 + 0.2", "0.30000000000000004", ""},
        {"1 / 0.0", "inf", ""},
        {"0 / 5", "0.0", ""},
        {"7 // 0", nullptr, "division by zero"},
        {"(-140737488355327 - 1) // -1", "140737488355328", ""},
        {"2 * 0.5 + (1 - 0.25) - 0.5 / 2", "1.5", ""},
        {"5 % 3 + 2 * 3 - 1", "7", ""},
    };
    check_exprs(cases, std::size(cases));
}

TEST(Interp, ComparisonTable) {
    static const Expr_Case cases[] = {
        {"1 == 1.0", "true", ""},
        {"1 < 1.5", "true", ""},
        {"[1, 2] < [1, 2, 0]", "true", ""},
        {"\"ab\" < \"b\"", "true", ""},
        {"\"b\" >= \"ab\"", "true", ""},
        {"3 > 2 && 2 >= 2", "true", ""},
        {"nil == 1", "false", ""},
        {"nil != nil", "false", ""},
        {"\"1\" == 1", nullptr, "a text and an int can't be compared"},
        {"true == 1", nullptr, "a bool and an int can't be compared"},
        {"[] == {}", nullptr, "a list and a map can't be compared"},
        {"nil < 1", nullptr, "nil and an int can't be put in order"},
        {"{x: [1, 2]} == {x: [1, 2]}", "true", ""},
        {"1 < 2 ? \"yes\" : \"no\"", "yes", ""},
        {"nil ?? 5", "5", ""},
        {"false ?? 5", "false", ""},
        {"false || true", "true", ""},
        {"1 || true", nullptr, "a condition must be true or false, not an int"},
        {"false && 1", "false", ""},
        {"1 && true", nullptr, "a condition must be true or false, not an int"},
    };
    check_exprs(cases, std::size(cases));
}

TEST(Interp, PlacesTable) {
    static const Expr_Case cases[] = {
        {"[1, 2, 3][-1]", "3", ""},
        {"[1, 2, 3][3]", nullptr, "place 3 is outside this list of 3"},
        {"[1, 2, 3][-4]", nullptr, "place -4 is outside this list of 3"},
        {"[1][\"a\"]", nullptr, "a list's place is a whole number, not a text"},
        {"\"h\xc3\xa9llo\"[1]", "\xc3\xa9", ""},
        {"\"h\xc3\xa9llo\"[-1]", "o", ""},
        {"\"abc\"[5]", nullptr, "place 5 is outside this text of 3 characters"},
        {"\"abc\"[1.0]", nullptr, "a text's place is a whole number, not a float"},
        {"5[0]", nullptr, "an int has no places to look in"},
        {"{}[\"k\"]", nullptr,
         "this map has no \"k\" (it is empty): use get(key, default) or has(key) if it may be missing"},
        {"{one: 1, \"two words\": 2}[\"nine\"]", nullptr,
         "this map has no \"nine\" (it has one, two words): use get(key, default) or has(key) if it may be missing"},
        {"{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9, j: 10}[\"z\"]", nullptr,
         "this map has no \"z\" (it has a, b, c, d, e, f, g, h, ...): use get(key, default) or has(key) if it may be missing"},
        {"{}[[1]]", nullptr, "a list can't be a map's key"},
        {"{[1]: 2}", nullptr, "a list can't be a map's key"},
        {"{1: \"x\", true: [2]}", "{1: \"x\", true: [2]}", ""},
        {"{a: 1, a: 2}", "{\"a\": 2}", ""},
    };
    check_exprs(cases, std::size(cases));
}

struct Script_Case {
    const char* what;
    const char* src;
    const char* out;
    const char* error; // "" when the script ends normally
};

void check_scripts(const Script_Case* cases, size_t n, bool stress = false) {
    for (size_t i = 0; i < n; ++i) {
        const Script_Case& c = cases[i];
        SCOPED_TRACE(c.what);
        Ran r = run_source(c.src, stress);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.ok, c.error[0] == 0);
        if (!r.ok) { EXPECT_EQ(r.error, c.error); }
    }
}

TEST(Interp, ScriptsTable) {
    static const Script_Case cases[] = {
        {"ranges stop before the end",
         "for i in 0..3 { print(i) }\nfor i in 3..3 { print(\"never\") }", "0\n1\n2\n", ""},
        {"a range of floats", "for i in 0..2.5 { print(i) }", "0\n",
         "a range is made of whole numbers"},
        {"maps are walked by their keys in order",
         "let m = {b: 1, a: 2}\nm.c = 3\nfor k in m { print(k) }", "b\na\nc\n", ""},
        {"texts are walked by characters", "for c in \"\xc3\xa9\xe6\x9d\xb1\" { print(c) }",
         "\xc3\xa9\n\xe6\x9d\xb1\n", ""},
        {"nothing to walk", "for x in 5 { }", "", "can't go through an int with for"},
        {"closures keep their loop variable",
         "var fs = []\nfor i in 0..3 { fs = fs + [() => i] }\nfor f in fs { print(f()) }",
         "0\n1\n2\n", ""},
        {"nested captures", "let add3 = a => b => c => a + b + c\nprint(add3(1)(2)(3))", "6\n", ""},
        {"default parameters",
         "fn f(a, b = a * 2) { return a + b }\nprint(f(1), f(1, nil), f(1, 5))", "3 3 6\n", ""},
        {"a closure called with the wrong count", "let f = (a, b) => a\nf(1)", "",
         "this function takes 2 values, 1 given"},
        {"a value that is not a function", "let f = 5\nf()", "",
         "an int can't be called like a function"},
        {"top-level variables are live in functions",
         "var count = 0\nlet inc = () => { count += 1 }\ninc()\ninc()\nprint(count)", "2\n", ""},
        {"a top-level variable keeps its value before a call that changes it",
         "var n = 1\nfn bump() {\n n = 5\n return 1\n}\nprint(n + bump(), n)\nn = 1\n"
         "print(n + {a: bump()}.a, n)\nn = 1\nprint(n + [{b: bump()}][0].b, n)\nn = 1\n"
         "if n < {c: 3}.c { print(\"block\") }",
         "2 5\n2 5\n2 5\nblock\n", ""},
        {"reading a top-level variable before its let",
         "print(f())\nlet later = 1\nfn f() { return later }", "",
         "later is read before its let or var has run: this function was called above that line"},
        {"endless recursion", "fn f(n) { return f(n + 1) }\nf(0)", "", "calls went too deep"},
        {"recursion caught", "fn f(n) { return f(n + 1) }\ntry { f(0) } catch e { print(e.msg) }",
         "calls went too deep\n", ""},
        {"try? gives nil on failure", "print(try? 1 / 0 ?? \"none\", try? 6 / 2)", "none 3.0\n",
         ""},
        {"the error map", "try { fail \"it broke\" } catch e { print(e) }",
         "{\"msg\": \"it broke\", \"line\": 1}\n", ""},
        {"fail with a number", "fail 42", "", "42"},
        {"fail with a map without msg", "fail {code: 1}", "", "{\"code\": 1}"},
        {"fail again with a caught error keeps its map",
         "try { try { fail {msg: \"x\", code: 3} } catch e { fail e } } catch e2 { print(e2) }",
         "{\"msg\": \"x\", \"code\": 3, \"line\": 1}\n", ""},
        {"defers run last first, also on errors",
         "fn f() {\n defer { print(1) }\n defer { print(2) }\n fail \"x\"\n}\ntry { f() } catch e { print(e.msg, e.line) }",
         "2\n1\nx 4\n", ""},
        {"return runs the defers after computing its value",
         "fn f() {\n var x = 1\n defer { print(\"bye\") }\n return x + 1\n}\nprint(f())",
         "bye\n2\n", ""},
        {"break leaves try regions",
         "for i in 0..5 {\n try { if i == 2 { break } } catch e { }\n print(i)\n}\ntry { fail \"after\" } catch e { print(e.msg) }",
         "0\n1\nafter\n", ""},
        {"an exit runs defers and is not caught by try",
         "defer { print(\"outer\") }\ntry {\n defer { print(\"inner\") }\n exit(3)\n} catch e { print(\"caught\") }\nprint(\"not here\")",
         "inner\nouter\n", ""},
        {"an error in a defer during an exit can be caught",
         "try {\n defer { fail \"in defer\" }\n exit(4)\n} catch e { print(e.msg) }\nprint(\"goes on\")",
         "in defer\ngoes on\n", ""},
        {"texts with values",
         "let x = 5\nlet m = {a: [1, \"b\"]}\nprint(\"x={x} m={m} {x * 2}{x}\")",
         "x=5 m={\"a\": [1, \"b\"]} 105\n", ""},
        {"texts with values, measured in characters",
         "let e = \"\xc3\xa9\"\nfor s in [\"{-140737488355328}{140737488355327}\", \"{e}{1}{''}x{\"ab\"}\",\n"
         "  \"{1}{2}{3}{4}{5}{6}{7}{8}{9}{10}{11}{12}{13}{14}{15}{16}{17}\", \"{1}{2.5}{e}\",\n"
         "  \"{e}{140737488355328}{nil}{true}{[1, e]}\"] { print(s, len(s)) }",
         "-140737488355328140737488355327 31\n\xc3\xa9"
         "1xab 5\n1234567891011121314151617 25\n12.5\xc3\xa9 5\n"
         "\xc3\xa9"
         "140737488355328niltrue[1, \"\xc3\xa9\"] 31\n",
         ""},
        {"a secret can't go into a text", "let s = {}\nprint(\"{s}\")", "{}\n", ""},
        {"lists and maps change in place",
         "let l = [1, 2]\nl[0] = 5\nlet m = {}\nm.a = 1\nm[\"b\"] += 1", "",
         "this map has no \"b\" (it has a): use get(key, default) or has(key) if it may be missing"},
        {"a text can't be changed by place", "let t = \"ab\"\nt[0] = \"x\"", "",
         "a text can't be changed by place"},
    };
    check_scripts(cases, std::size(cases));
}

// Field reads and writes remember where their key lay in the last map they met; each case
// sends one place maps of other layouts, or values that only look like the guessed key.
// Thousands of names in one scope, shadowed in functions and inner blocks and dropped again
// when those end: every read must find the newest declaration still in scope, and a name
// declared twice in one block is refused however many names stand beside it.
TEST(Interp, ManyNamesShadowedAndDropped) {
    const int n = 3000;
    std::string src;
    for (int i = 0; i < n; ++i)
        src += "let a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    src += "fn f() {\n";
    for (int i = 0; i < n; i += 3) src += "  let a" + std::to_string(i) + " = -1\n";
    src += "  var s = 0\n  if true {\n";
    for (int i = 0; i < n; i += 5) src += "    let a" + std::to_string(i) + " = 1000000\n";
    src += "    s = s";
    for (int i = 0; i < n; i += 5) src += " + a" + std::to_string(i);
    src += "\n  }\n  return s";
    for (int i = 0; i < n; ++i) src += " + a" + std::to_string(i);
    src += "\n}\nprint(f())\nprint(a0 + a2999)\n";
    long long expect = 0;
    for (int i = 0; i < n; i += 5) expect += 1000000;
    for (int i = 0; i < n; ++i) expect += i % 3 == 0 ? -1 : i;
    Ran r = run_source(src);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, std::to_string(expect) + "\n2999\n");

    Ran twice = run_source(src + "let a1500 = 7\n");
    ASSERT_FALSE(twice.errors.empty());
    EXPECT_EQ(twice.errors[0].message, "\"a1500\" is already declared in this block");

    // Names of 65,535 bytes or more are held apart from the short ones' slots: two that differ
    // in their last byte, two that are prefixes of them, shadowed in a function and dropped.
    std::string a = std::string(70000, 'x') + "a", b = std::string(70000, 'x') + "b";
    std::string p = std::string(65535, 'x'), q = std::string(65534, 'x');
    Ran long_names =
        run_source("let " + a + " = 1\nlet " + b + " = 2\nlet " + p + " = 4\nlet " + q +
                   " = 8\nfn g() {\n  let " + a + " = 16\n  return " + a + " + " + b + " + " + p +
                   " + " + q + "\n}\nprint(g())\nprint(" + a + " + " + p + ")\n");
    ASSERT_TRUE(long_names.errors.empty()) << long_names.errors[0].message;
    EXPECT_EQ(long_names.out, "30\n5\n");
    EXPECT_TRUE(testing::first_error("let " + p + " = 1\nlet " + p + " = 2\n")
                    .ends_with("is already declared in this block"));
}

TEST(Interp, FieldPlacesOverChangingMaps) {
    static const Script_Case cases[] = {
        {"one place over maps of different layouts",
         "fn gx(m) { return m.x }\nprint(gx({x: 1, y: 2}), gx({y: 3, x: 4}), gx({z: 0, w: 0, x: 5}), gx({x: 6, y: 2}))",
         "1 4 5 6\n", ""},
        {"compound assignment over two layouts",
         "fn bump(m) {\n  m.n += 1\n  return m.n\n}\nlet a = {n: 1}\nlet b = {k: 0, n: 10}\n"
         "print(bump(a), bump(b), bump(a), a, b)",
         "2 11 3 {\"n\": 3} {\"k\": 0, \"n\": 11}\n", ""},
        {"a field written where the guessed key is missing adds it",
         "fn sx(m) {\n  m.x = 7\n  return m\n}\nprint(sx({x: 1, y: 2}), sx({y: 2}), sx({y: 2, x: 0}))",
         "{\"x\": 7, \"y\": 2} {\"y\": 2, \"x\": 7} {\"y\": 2, \"x\": 7}\n", ""},
        {"keys past the entries a guess can name",
         "var m = {}\nfor i in 0..300 { m[\"k{i}\"] = i }\nm.k299 += 1\nvar t = 0\n"
         "for r in 0..3 { t += m.k299 + m.k0 + m[\"k{254}\"] + m[\"k{255}\"] }\nprint(t)",
         "2427\n", ""},
        {"int keys, small and past 48 bits",
         "let m = {}\nfor i in 0..5 { m[i * 100] = i\n m[i + 140737488355328] = i }\nvar t = 0\n"
         "for r in 0..2 { for i in 0..5 { t += m[i * 100] + m[i + 140737488355328] } }\nprint(t)",
         "40\n", ""},
        {"a text key made at run time finds the literal's entry",
         "let m = {ab: 1}\nlet k = \"a\" + \"b\"\nfor r in 0..2 { print(m[k], m.ab) }",
         "1 1\n1 1\n", ""},
        {"a float is refused where an equal int was found",
         "fn get(m, k) { return m[k] }\nlet m = {1: \"one\"}\nprint(get(m, 1))\nprint(get(m, 1.0))",
         "one\n", "a float can't be a map's key"},
        {"a list met where maps were", "fn gx(m) { return m.x }\nprint(gx({x: 1}))\nprint(gx([1]))",
         "1\n", "a list's place is a whole number, not a text"},
        {"a missing field after a found one",
         "fn gx(m) { return m.x }\nprint(gx({x: 1}))\nprint(gx({y: 2}))", "1\n",
         "this map has no \"x\" (it has y): use get(key, default) or has(key) if it may be missing"},
        {"a field of something that has no places",
         "fn gx(m) { return m.x }\nprint(gx({x: 1}))\nprint(gx(nil))", "1\n",
         "nil has no places to look in"},
    };
    check_scripts(cases, std::size(cases));
    check_scripts(cases, std::size(cases), true);
}

// The arithmetic of one place meets floats, ints and other values by turns: the order in which
// it tries them changes as it goes, never the results.
TEST(Interp, ArithmeticPlacesOverChangingKinds) {
    static const Script_Case cases[] = {
        {"two operands",
         "fn add(a, b) { return a + b }\nfn sub(a, b) { return a - b }\nfn mul(a, b) { return a * b }\n"
         "let inf = 1.0 / 0\n"
         "for v in [[1.5, 2.25], [3, 4], [1.5, 2], [2, 0.5], [inf, inf], [140737488355327, 1], [0.1, 0.2], [1.5, 2.5]] {\n"
         "  print(add(v[0], v[1]), sub(v[0], v[1]), mul(v[0], v[1]))\n}\n"
         "print(add(\"a\", \"b\"), add([1], [2]))\nprint(sub(1.5, \"b\"))",
         "3.75 -0.75 3.375\n7 -1 12\n3.5 -0.5 3.0\n2.5 1.5 1.0\ninf nan inf\n"
         "140737488355328 140737488355326 140737488355327\n0.30000000000000004 -0.1 0.020000000000000004\n"
         "4.0 -1.0 3.75\nab [1, 2]\n",
         "can't use - on a float and a text"},
        {"an operand and a small whole number",
         "fn imm(x) { return [x + 1, x - 1, x * 3] }\nlet inf = 1.0 / 0\n"
         "for x in [1.5, 2, -0.0, inf, 140737488355327, 0.5] { print(imm(x)) }\nprint(imm(\"t\"))",
         "[2.5, 0.5, 4.5]\n[3, 1, 6]\n[1.0, -1.0, -0.0]\n[inf, inf, inf]\n"
         "[140737488355328, 140737488355326, 422212465065981]\n[1.5, -0.5, 1.5]\n",
         "can't use + on a text and an int"},
    };
    check_scripts(cases, std::size(cases));
}

// Code written by hand, for what the compiler never emits but the machine must still run.
struct Hand_Proto {
    Proto p;
    Hand_Proto(std::initializer_list<uint64_t> words) {
        p.name = "t";
        p.code = words;
        p.lines.assign(p.code.size(), 1);
        p.reg_count = 8;
        prepare_code(&p);
    }
};

// Runs the function with arg in R[0]; its result, or the message it failed with.
std::string run_hand(Vm* vm, Hand_Proto& h, Value arg) {
    for (int k = 0; k < 8; ++k) vm->regs[k] = k_nil;
    vm->regs[0] = arg;
    if (!run_from(vm, {0, &h.p, 0}, 0)) {
        std::string m = vm->message;
        vm->message.clear();
        vm->trace.clear();
        return "error: " + m;
    }
    return value_text(vm->regs[0]);
}

TEST(Interp, HandWrittenCode) {
    Test_Vm t;
    Vm* vm = t.get();
    vm->constants = {text_new(vm, "x"), text_new(vm, "y")};
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "x", make_small_int(1));
    map_set_text_key(vm, m, "y", make_small_int(2));
    map_set_text_key(vm, m, "z", make_small_int(3));
    vm->kept.push_back(obj_value(m));
    Value mv = obj_value(m);

    // A jump that lands on the INDEX of a field read runs it with the key already loaded.
    Hand_Proto into_pair({make_ins(Op::LOADK, 1, 1, 0), make_ins(Op::JMP, 0, 1, 0),
                          make_ins(Op::LOADK, 1, 0, 0), make_ins(Op::INDEX, 2, 0, 1),
                          make_ins(Op::RET, 2, 0, 0)});
    EXPECT_EQ(run_hand(vm, into_pair, mv), "2");

    // Operation numbers the machine does not know are skipped, whatever their low bits (130
    // ends in the bits of LOADI, which would load 9).
    Hand_Proto unknown({make_ins(Op::LOADI, 0, 5, 0), static_cast<uint64_t>(k_op_count), 127,
                        130 | (uint64_t(9) << 32), 0x1248, make_ins(Op::RET, 0, 0, 0)});
    EXPECT_EQ(run_hand(vm, unknown, k_nil), "5");

    // The guess of a field read goes stale when its key moves to the end of the entries, and
    // again when a rebuild packs them.
    Hand_Proto read_y(
        {make_ins(Op::LOADK, 1, 1, 0), make_ins(Op::INDEX, 1, 0, 1), make_ins(Op::RET, 1, 0, 0)});
    EXPECT_EQ(run_hand(vm, read_y, mv), "2");
    ASSERT_TRUE(map_remove(m, vm->constants[1]));
    EXPECT_EQ(
        run_hand(vm, read_y, mv),
        "error: this map has no \"y\" (it has x, z): use get(key, default) or has(key) if it may be missing");
    map_set(vm, m, vm->constants[1], make_small_int(20));
    EXPECT_EQ(run_hand(vm, read_y, mv), "20");
    ASSERT_TRUE(map_remove(m, vm->constants[0]));
    for (int i = 0; i < 20; ++i) map_set(vm, m, make_small_int(i), make_small_int(i));
    EXPECT_EQ(run_hand(vm, read_y, mv), "20");
}

TEST(Interp, ErrorTraceGoesThroughCallsAndCallbacks) {
    Ran r = run_source(
        "fn a() { return b() }\nfn b() { return c() }\nfn c() {\n  return 1 / 0\n}\na()");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "division by zero");
    EXPECT_EQ(r.error_line, 4);
    Ran w = run_source(
        "fn check() { return 1 / 0 }\ntry { wait_until(check) } catch e { print(e.line, e.msg) }");
    EXPECT_EQ(w.out, "1 division by zero\n");
}

TEST(Interp, ExitCodeAndExitingAreLeftForTheCommandLine) {
    Ran r = run_source("exit(3)");
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.exiting);
    EXPECT_EQ(r.exit_code, 3);
    Ran z = run_source("print(1)");
    EXPECT_FALSE(z.exiting);
    EXPECT_EQ(z.exit_code, 0);
}

// Ctrl+C while a built-in calls a function over and over: the next call is never made.
TEST(Interp, InterruptStopsBetweenCallbacks) {
    for (const char* src :
         {"var n = 0\nre_replace(\"x\".repeat(1000), \"x\", m => { n += 1\nreturn \"y\" })\n"
          "print(n)",
          "var n = 0\nsort(range(1000), x => { n += 1\nreturn -x })\nprint(n)"}) {
        SCOPED_TRACE(src);
        g_interrupted.store(1);
        Ran r = run_source(src);
        g_interrupted.store(0);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.exiting);
        EXPECT_EQ(r.exit_code, 130);
    }
}

// An error raised while a stop waits for the next interrupt point is an error like any other:
// its try catches it (an exit would pass the try), and the loop after it then stops the script.
TEST(Interp, ErrorBeforeAPendingStopIsCaught) {
    g_interrupted.store(1);
    Ran r = run_source(
        "defer { print(\"defer\") }\ntry { fail \"boom\" } catch e { print(\"caught\", e.msg) }\n"
        "while true { }\nprint(\"not here\")");
    g_interrupted.store(0);
    EXPECT_EQ(r.out, "caught boom\ndefer\n");
    EXPECT_TRUE(r.exiting);
    EXPECT_EQ(r.exit_code, 130);
}

// The compare-jumps test word ints inline and leave the rest to the general comparison; the
// value of the same comparison (LT, LE, GT, GE, which have one path) is the reference for every
// pair of operand kinds, with the right side both in a register and as a constant.
TEST(Interp, CompareJumpsAgreeWithComparisonValues) {
    static const char* const ops[] = {"<", "<=", ">", ">="};
    static const char* const pairs[][2] = {
        {"1", "2"},
        {"2", "2"},
        {"-3", "2"},
        {"140737488355327", "5"},
        {"-140737488355328", "-5"},
        {"140737488355328", "7"},
        {"1.5", "2"},
        {"2", "1.5"},
        {"0.0/0.0", "1"},
        {"-0.0", "0"},
        {"\"a\"", "\"b\""},
        {"[1]", "[1, 0]"},
    };
    for (const char* op : ops) {
        for (const auto& pair : pairs) {
            for (bool constant : {false, true}) {
                std::string right = constant ? pair[1] : "y";
                std::string src = std::string("fn f(x, y) {\n  let v = x ") + op + " " + right +
                                  "\n  if x " + op + " " + right +
                                  " { return [v, true] }\n  return [v, false]\n}\nprint(f(" +
                                  pair[0] + ", " + pair[1] + "))\n";
                SCOPED_TRACE(src);
                Ran r = run_source(src);
                ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
                EXPECT_TRUE(r.ok) << r.error;
                EXPECT_TRUE(r.out == "[true, true]\n" || r.out == "[false, false]\n") << r.out;
            }
        }
    }
    // Kinds that can't be put in order fail in the jump as in the value.
    Ran r = run_source("fn f(x) {\n  if x < 3 { return 1 }\n  return 0\n}\nprint(f(nil))\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "nil and an int can't be put in order");
}

// Floor division and remainder of word ints, by powers of two (shifted and masked) and by other
// divisors, against the floor of the exact quotient.
TEST(Interp, FloorDivisionAndRemainderOfWordInts) {
    static const int64_t dividends[] = {0, 1, 7, -1, -7, -8, 9, 140737488355327, -140737488355328};
    static const int64_t divisors[] = {1, 2, 4, 8, 1 << 20, 3, -2, -4, 7, -1};
    for (int64_t x : dividends) {
        for (int64_t y : divisors) {
            int64_t q = x / y, m = x % y;
            if (m != 0 && ((m < 0) != (y < 0))) {
                m += y;
                --q;
            }
            std::string src = "fn f(x, y) { return [x // y, x % y] }\nprint(f(" +
                              std::to_string(x) + ", " + std::to_string(y) + "))\n";
            SCOPED_TRACE(src);
            Ran r = run_source(src);
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.out, "[" + std::to_string(q) + ", " + std::to_string(m) + "]\n");
        }
    }
}

// Sums, differences and products of word ints at the edges of the 48-bit range, through
// registers and immediates, against 128-bit arithmetic: a result past the range is a larger int.
TEST(Interp, WordIntArithmeticAtTheEdges) {
    const int64_t top = (int64_t(1) << 47) - 1, bottom = -(int64_t(1) << 47);
    static const int64_t values[] = {0,       1,      -1,         2,       top,
                                     top - 1, bottom, bottom + 1, 1 << 24, -(1 << 24)};
    for (int64_t x : values) {
        for (int64_t y : values) {
            std::string src = "fn f(x, y) { return [x + y, x - y, x * y, x + 3, x - 3, x * 3] }\n"
                              "print(f(" +
                              std::to_string(x) + ", " + std::to_string(y) + "))\n";
            SCOPED_TRACE(src);
            __int128 want[] = {__int128(x) + y, __int128(x) - y, __int128(x) * y,
                               __int128(x) + 3, __int128(x) - 3, __int128(x) * 3};
            std::string out = "[";
            for (size_t k = 0; k < std::size(want); ++k) {
                if (k) out += ", ";
                out += std::to_string(static_cast<int64_t>(want[k]));
            }
            Ran r = run_source(src);
            // A product past 64 bits is an error (the largest pairs here).
            if (__int128(x) * y > INT64_MAX || __int128(x) * y < INT64_MIN) {
                EXPECT_FALSE(r.ok);
                continue;
            }
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.out, out + "]\n");
        }
    }
}

// x ** 0.5 takes sqrt where it must equal pow's result: every double the fast path gives is
// pow's own, over random magnitudes, roots of whole squares and their neighbours (whose roots
// lie nearest the rounding midpoints), and the values outside its range.
TEST(Interp, SquareRootPowerMatchesPow) {
    auto same = [](double x) {
        double want = std::pow(x, 0.5), got = float_pow(x, 0.5);
        uint64_t a, b;
        std::memcpy(&a, &want, 8);
        std::memcpy(&b, &got, 8);
        return a == b;
    };
    static const double edges[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   4.0,
                                   0x1p-900,
                                   0x1p900,
                                   0x1p-901,
                                   0x1p901,
                                   0x1p-1074,
                                   DBL_MAX,
                                   DBL_MIN,
                                   HUGE_VAL,
                                   -HUGE_VAL,
                                   NAN,
                                   2.0,
                                   0.30000000000000004};
    for (double x : edges) EXPECT_TRUE(same(x)) << x;
    uint64_t state = 0x9e3779b97f4a7c15ull;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    int wrong = 0;
    for (int i = 0; i < 1000000 && wrong < 5; ++i) {
        uint64_t bits = next() & 0x000fffffffffffffull;
        bits |= uint64_t(1023 - 900 + next() % 1800) << 52;
        double x;
        std::memcpy(&x, &bits, 8);
        double m = static_cast<double>(next() >> 11); // below 2^53
        for (double v : {x, m * m, std::nextafter(m * m, 0.0), std::nextafter(m * m, HUGE_VAL)}) {
            if (same(v)) continue;
            ADD_FAILURE() << v;
            ++wrong;
        }
    }
}

// `for x in split(t)`, `lines(t)` and `lines(read_file(p))` step through the pieces without the
// list; each case prints the loop's pieces and then the built-in's own list, which must agree,
// or fails with the built-in's own message.
TEST(Interp, LoopsOverWordsAndLinesMatchTheBuiltIns) {
    char tmpl[] = "/tmp/zerk-lines-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // A file with CR LF endings, an empty line, no final line feed and a line longer than one
    // block of the reader, so a line is split across blocks.
    std::string long_line(3 << 20, 'x');
    long_line[1 << 20] = 'y';
    std::string text = "one\r\n\ntwo words\n" + long_line + "\nlast";
    {
        FILE* f = std::fopen((dir + "/t.txt").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string file = "\"" + dir + "/t.txt\"";
    const std::string cases[][3] = {
        {"split(\" a  b\\tc\\r\\n d \")", "", ""},
        {"split(\"\")", "", ""},
        {"split(\"ö ü  é\")", "", ""},
        {"lines(\"x\\r\\ny\\n\\nz\")", "", ""},
        {"lines(\"\")", "", ""},
        {"lines(\"\\n\")", "", ""},
        {"lines(read_file(" + file + "))", "", ""},
        {"split(5)", "", "split needs a text here, not an int"},
        {"lines(nil)", "", "lines needs a text here, not nil"},
        {"lines(read_file(\"" + dir + "/missing\"))", "", "can't read " + dir + "/missing"},
        {"lines(read_file(\"" + dir + "\"))", "", "can't read " + dir},
    };
    for (const auto& c : cases) {
        // Lengths only for the long line's sake; the first letters show the order.
        std::string src = "var got = []\nfor x in " + c[0] +
                          " { got = got + [[len(x), slice(x, 0, 3)]] }\nlet want = []\n"
                          "for x in [" +
                          c[0] +
                          "][0] { want.push([len(x), slice(x, 0, 3)]) }\n"
                          "print(got == want, len(got))\n";
        SCOPED_TRACE(src);
        Ran r = run_source(src);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        if (c[2].empty()) {
            EXPECT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.out.substr(0, 5), "true ");
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.error, c[2]);
        }
    }
    // The file's pieces as they stand, and a loop left early.
    Ran r = run_source("for l in lines(read_file(" + file +
                       ")) { print(len(l), slice(l, 0, 3)) }\nfor l in lines(read_file(" + file +
                       ")) {\n  if l == \"\" { break }\n  print(l)\n}\n");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.out, "3 one\n0 \n9 two\n3145728 xxx\n4 las\none\n");
    std::remove((dir + "/t.txt").c_str());
    rmdir(dir.c_str());
}

TEST(Interp, SameResultsWhenEverySafePointCollects) {
    static const Script_Case cases[] = {
        {"lists of texts built in a loop",
         "var l = []\nfor i in 0..200 { l = l + [\"item {i}\"] }\nprint(len(l), l[199])",
         "200 item 199\n", ""},
        {"maps built in a function",
         "fn mk(i) { return {n: i, s: \"v{i}\", l: [i, [i]]} }\nvar total = 0\nfor i in 0..300 { let m = mk(i)\n total += m.n + m.l[1][0] }\nprint(total)",
         "89700\n", ""},
        {"closures and captures",
         "fn adder(n) { let k = \"{n}\"\n return x => x + len(k) }\nvar t = 0\nfor i in 0..100 { t += adder(i)(1) }\nprint(t)",
         "290\n", ""},
        {"errors caught in loops",
         "var c = 0\nfor i in 0..50 { try { fail \"e{i}\" } catch e { c += len(e.msg) } }\nprint(c)",
         "140\n", ""},
        {"words and lines stepped without their lists",
         "var t = \"\"\nfor i in 0..300 { t = t + \"w{i} x{i}\\n\" }\nlet m = {}\n"
         "for l in lines(t) { for w in split(l) { m[w] = len(w) } }\nprint(len(m), m.w299)",
         "600 4\n", ""},
        // Texts past 16 MiB reuse the last such block freed when the size is the same and give
        // it back when it is not: each round drops a text, collects, and makes a larger one.
        {"very large texts made and dropped in turn",
         "var t = 0\nfor i in 0..3 {\n var a = \"ab\".repeat(9000000)\n t += byte_len(a)\n"
         " a = nil\n for k in 0..2 { }\n let b = \"xyz\".repeat(7000000 + i)\n"
         " t += byte_len(b)\n}\nlet c = \"cd\".repeat(9000000)\n"
         "print(t, byte_len(c), c == \"cd\".repeat(9000000))",
         "117000009 18000000 true\n", ""},
    };
    check_scripts(cases, std::size(cases), false);
    check_scripts(cases, std::size(cases), true);
}

} // namespace
} // namespace zerk_core
