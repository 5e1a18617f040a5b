// Bytecode shapes through the disassembler: folding, immediates, fused compare-jumps, the
// register discipline around jumps, loops, defers, closures, commands and pipes. Registers past
// the parameters are compared by where they are used, not by their numbers, except where the
// number is the point.
#include <gtest/gtest.h>

#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

using testing::dump_of;

struct Shape_Case {
    const char* what;
    // Name of the function whose listing is compared. The closure row asks for "function", the
    // name its unnamed inner function is listed under, and the top-level row asks for "t.zk", the
    // script's own code outside any fn.
    const char* fn;
    const char* src;
    const char* dump; // registers renumbered (shape_of) unless exact
    // Left out of a row it stays false, so the row is compared by shape. The last row sets it
    // because there register 0 has to be the variable total itself.
    bool exact = false;
};

// Each row pins the whole listing as text, so a changed operation, operand, constant or jump
// target fails it. A deliberate change to what the compiler emits has to be carried into these
// listings by hand.
TEST(Compile, BytecodeShapes) {
    // Some rows pin what must not be folded: 300 * 300 becomes 90000, but 9223372036854775807 + 1
    // would overflow and stays an ADDI, and x % 0 keeps a plain MOD while x % 7 gets MODI. The
    // defer row expects the deferred print three times, before the return, on falling off the end
    // and ahead of RERAISE, with the return value copied first. In the last row total (0) is
    // copied to register 2 before bump sets it to 1, so n is 0 + 1 = 1; reading total after the
    // call would give 2.
    static const Shape_Case cases[] = {
        {"constant folding and immediates", "f",
         "fn f(x) {\n"
         "  let a = -9223372036854775807 - 1\n"
         "  let b = 9223372036854775807 + 1\n"
         "  let c = 300 * 300\n"
         "  let d = 40000 * 2\n"
         "  let e = 1 + x\n"
         "  let g = 1 - x\n"
         "  let h = x % 0\n"
         "  let i = x % 7\n"
         "  return (1 + 2) * 3\n"
         "}",
         "  0 LOADK    1 -9223372036854775808\n"
         "  1 LOADK    2 9223372036854775807\n"
         "  2 ADDI     3 2 1\n"
         "  3 LOADI    2 90000\n"
         "  4 LOADI    4 40000\n"
         "  5 MULI     5 4 2\n"
         "  6 ADDI     4 0 1\n"
         "  7 LOADI    6 1\n"
         "  8 SUB      7 6 0\n"
         "  9 LOADI    8 0\n"
         " 10 MOD      6 0 8\n"
         " 11 MODI     8 0 7\n"
         " 12 LOADI    9 9\n"
         " 13 RET      9\n"
         " 14 RET0\n"
         ""},
        {"fused compare-jumps and comparisons as values", "f",
         "fn f(x) {\n"
         "  if 3 < x { return 1 }\n"
         "  if x == 70000 { return 2 }\n"
         "  let b = x < 3\n"
         "  return b\n"
         "}",
         "  0 JNGTI    0 3 -> 3\n"
         "  1 LOADI    1 1\n"
         "  2 RET      1\n"
         "  3 LOADI    1 70000\n"
         "  4 JNE      0 1 -> 7\n"
         "  5 LOADI    1 2\n"
         "  6 RET      1\n"
         "  7 LOADI    2 3\n"
         "  8 LT       1 0 2\n"
         "  9 RET      1\n"
         " 10 RET0\n"
         ""},
        {"short-circuit and conditional keep both paths", "f",
         "fn f(x, y) {\n"
         "  let a = x && y\n"
         "  let b = x ?? 5\n"
         "  let c = x ? 1 : 2\n"
         "  var z = 0\n"
         "  z = x ? 1 : 2\n"
         "  return -2 ** 2\n"
         "}",
         "  0 MOVE     2 0\n"
         "  1 JF       2 -> 3\n"
         "  2 MOVE     2 1\n"
         "  3 MOVE     3 2\n"
         "  4 MOVE     4 0\n"
         "  5 JNN      4 -> 7\n"
         "  6 LOADI    4 5\n"
         "  7 MOVE     2 4\n"
         "  8 JF       0 -> 11\n"
         "  9 LOADI    5 1\n"
         " 10 JMP      -> 12\n"
         " 11 LOADI    5 2\n"
         " 12 MOVE     4 5\n"
         " 13 LOADI    5 0\n"
         " 14 JF       0 -> 17\n"
         " 15 LOADI    6 1\n"
         " 16 JMP      -> 18\n"
         " 17 LOADI    6 2\n"
         " 18 MOVE     5 6\n"
         " 19 LOADI    6 2\n"
         " 20 LOADI    7 2\n"
         " 21 POW      6 6 7\n"
         " 22 NEG      6 6\n"
         " 23 RET      6\n"
         " 24 RET0\n"
         ""},
        {"range and list loops with break and continue", "f",
         "fn f(l) {\n"
         "  for i in 0..10 { print(i) }\n"
         "  for x in l { if x == 3 { break } continue }\n"
         "}",
         "  0 LOADI    1 0\n"
         "  1 LOADI    2 10\n"
         "  2 JNLT     1 2 -> 6\n"
         "  3 MOVE     3 1\n"
         "  4 CALLB    3 print 1\n"
         "  5 FORI     1 2 -> 3\n"
         "  6 MOVE     2 0\n"
         "  7 LOADI    3 0\n"
         "  8 FORLIST  1 -> 13\n"
         "  9 JNEI     1 3 -> 11\n"
         " 10 JMP      -> 13\n"
         " 11 JMP      -> 8\n"
         " 12 LOOP     -> 8\n"
         " 13 RET0\n"
         ""},
        {"defaults, defer, try and try?", "f",
         "fn g(a, b = a) { return a + b }\n"
         "fn f(x) {\n"
         "  defer { print(1) }\n"
         "  try { g(x) } catch e { print(e.msg) }\n"
         "  let v = try? g(1)\n"
         "  return x\n"
         "}",
         "  0 TRYD     1 -> 28\n"
         "  1 TRY      2 -> 7\n"
         "  2 MOVE     3 0\n"
         "  3 LOADNIL  4\n"
         "  4 CALLF    3 g 2\n"
         "  5 ENDTRY\n"
         "  6 JMP      -> 10\n"
         "  7 LOADK    3 \"msg\"\n"
         "  8 INDEX    3 2 3\n"
         "  9 CALLB    3 print 1\n"
         " 10 TRY      3 -> 17\n"
         " 11 LOADI    5 1\n"
         " 12 LOADNIL  6\n"
         " 13 CALLF    5 g 2\n"
         " 14 MOVE     4 5\n"
         " 15 ENDTRY\n"
         " 16 JMP      -> 18\n"
         " 17 LOADNIL  4\n"
         " 18 MOVE     2 4\n"
         " 19 MOVE     1 0\n"
         " 20 ENDTRY\n"
         " 21 LOADI    3 1\n"
         " 22 CALLB    3 print 1\n"
         " 23 RET      1\n"
         " 24 ENDTRY\n"
         " 25 LOADI    3 1\n"
         " 26 CALLB    3 print 1\n"
         " 27 JMP      -> 31\n"
         " 28 LOADI    3 1\n"
         " 29 CALLB    3 print 1\n"
         " 30 RERAISE  1\n"
         " 31 RET0\n"
         ""},
        {"closure capturing a parameter", "function", "fn f(by) { return x => x + by }",
         "  0 GETC     1 0\n"
         "  1 ADD      1 0 1\n"
         "  2 RET      1\n"
         ""},
        {"field updates", "h",
         "fn h() {\n"
         "  let m = {a: 1}\n"
         "  m.a += 1\n"
         "  m[\"b\"] = 2\n"
         "  return m.a\n"
         "}",
         "  0 LOADK    0 \"a\"\n"
         "  1 LOADI    1 1\n"
         "  2 NEWMAP   2 0 1\n"
         "  3 LOADK    0 \"a\"\n"
         "  4 INDEX    1 2 0\n"
         "  5 ADDI     1 1 1\n"
         "  6 SETINDEX 2 0 1\n"
         "  7 LOADK    0 \"b\"\n"
         "  8 LOADI    1 2\n"
         "  9 SETINDEX 2 0 1\n"
         " 10 LOADK    0 \"a\"\n"
         " 11 INDEX    0 2 0\n"
         " 12 RET      0\n"
         " 13 RET0\n"
         ""},
        {"commands as stage lists", "f",
         "fn f(files) {\n"
         "  $ a b | c > out.txt 2>&1\n"
         "  let r = try $ tool -e {files} \"x y\" id{2} with timeout: 5s\n"
         "  return r\n"
         "}",
         "  0 LOADNIL  1\n"
         "  1 LOADNIL  2\n"
         "  2 LOADNIL  3\n"
         "  3 LOADK    4 \"a\"\n"
         "  4 LOADK    5 \"b\"\n"
         "  5 NEWLIST  6 4 2\n"
         "  6 LOADI    7 0\n"
         "  7 NEWLIST  8 6 5\n"
         "  8 LOADNIL  2\n"
         "  9 LOADNIL  3\n"
         " 10 LOADNIL  7\n"
         " 11 LOADK    5 \"c\"\n"
         " 12 LOADK    3 \"out.txt\"\n"
         " 13 NEWLIST  1 5 1\n"
         " 14 LOADI    4 4\n"
         " 15 NEWLIST  6 1 5\n"
         " 16 NEWLIST  9 8 2\n"
         " 17 LOADNIL  10\n"
         " 18 LOADI    11 0\n"
         " 19 CALLB    9 $run 3\n"
         " 20 LOADNIL  2\n"
         " 21 LOADNIL  3\n"
         " 22 LOADNIL  7\n"
         " 23 LOADK    5 \"tool\"\n"
         " 24 LOADK    12 \"-e\"\n"
         " 25 MOVE     13 0\n"
         " 26 LOADK    14 \"x y\"\n"
         " 27 LOADK    15 \"id\"\n"
         " 28 LOADI    16 2\n"
         " 29 CALLB    15 $word 2\n"
         " 30 MOVE     17 15\n"
         " 31 NEWLIST  1 5 5\n"
         " 32 LOADI    4 0\n"
         " 33 NEWLIST  6 1 5\n"
         " 34 NEWLIST  10 6 1\n"
         " 35 LOADK    1 \"timeout\"\n"
         " 36 LOADK    2 5.0\n"
         " 37 NEWMAP   11 1 1\n"
         " 38 LOADI    8 3\n"
         " 39 CALLB    10 $run 3\n"
         " 40 MOVE     9 10\n"
         " 41 RET      9\n"
         " 42 RET0\n"
         ""},
        {"pipes, methods and texts with values", "f",
         "fn add(a, b) { return a + b }\n"
         "fn f(x) {\n"
         "  let p = 5 |> add\n"
         "  let q = x |> add(1)\n"
         "  let s = x.add(2)\n"
         "  return \"a{x}b\"\n"
         "}",
         "  0 LOADI    1 5\n"
         "  1 CALLF    1 add 1\n"
         "  2 MOVE     2 1\n"
         "  3 MOVE     3 0\n"
         "  4 LOADI    4 1\n"
         "  5 CALLF    3 add 2\n"
         "  6 MOVE     1 3\n"
         "  7 MOVE     4 0\n"
         "  8 LOADI    5 2\n"
         "  9 CALLF    4 add 2\n"
         " 10 MOVE     3 4\n"
         " 11 LOADK    4 \"a\"\n"
         " 12 MOVE     5 0\n"
         " 13 LOADK    6 \"b\"\n"
         " 14 CONCAT   4 4 3\n"
         " 15 RET      4\n"
         " 16 RET0\n"
         ""},
        {"top-level variable copied before a call that may change it", "t.zk",
         "var total = 0\n"
         "fn bump() {\n"
         "  total += 1\n"
         "  return 1\n"
         "}\n"
         "let n = total + bump()\n"
         "print(n, total)",
         "  0 LOADI    0 0\n"
         "  1 MOVE     2 0\n"
         "  2 CALLF    3 bump 0\n"
         "  3 ADD      1 2 3\n"
         "  4 MOVE     2 1\n"
         "  5 MOVE     3 0\n"
         "  6 CALLB    2 print 2\n"
         "  7 RET0\n"
         "",
         true}, // the top-level names are the first registers
    };
    for (const Shape_Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so several rows can fail in one run; the
        // trace tells which row each failure belongs to.
        SCOPED_TRACE(c.what);
        // An exact row compares real register numbers, the others the renumbered ones, so a change
        // in how registers are handed out need not break rows that care only about which value
        // flows where.
        EXPECT_EQ(c.exact ? dump_of(c.src, c.fn) : testing::shape_of(c.src, c.fn), c.dump);
    }
}

// Loops over split(t), lines(t) and lines(read_file(p)) compile to the plain calls and FORLIST,
// and run without the list: the running form passes the calls over and steps through the pieces.
// A loop whose list comes some other way (a call with two values, a jump landing after the call)
// runs as written.
TEST(Compile, LoopsOverPiecesStayInTheInstructionSet) {
    // Each row holds one function f with a single loop, described twice: as the instructions
    // compiled and as the operations that really run.
    struct Case {
        const char* src;
        // Null skips the comparison, for rows where only the running form matters.
        const char* dump;
        // One word per instruction, in order, so the words line up with the numbers in dump. In
        // the split(t) row "- NOP - - FORWORDS - - - -" means that place 1 (CALLB split) is passed
        // over and place 4 (FORLIST) runs as FORWORDS. Null asks for less: that no FOR... form
        // appears at all.
        const char* run; // the running form's operation at each place, "-" where it is the code's
    };
    // With lines(read_file(p)) both calls turn into NOP, and two more registers are set up before
    // the loop (4 to nil, 5 to zero), so the body's call starts at register 6 where the other
    // loops use 4. The last two rows must keep the list: split with a separator is a call with two
    // values, and in c ? split(t) : [] the loop is also reached with a list that split never made.
    static const Case cases[] = {
        {"fn f(t) {\n  for w in split(t) { print(w) }\n}",
         "  0 MOVE     1 0\n"
         "  1 CALLB    1 split 1\n"
         "  2 MOVE     2 1\n"
         "  3 LOADI    3 0\n"
         "  4 FORLIST  1 -> 8\n"
         "  5 MOVE     4 1\n"
         "  6 CALLB    4 print 1\n"
         "  7 LOOP     -> 4\n"
         "  8 RET0\n",
         "- NOP - - FORWORDS - - - -"},
        {"fn f(p) {\n  for l in lines(read_file(p)) { print(l) }\n}",
         "  0 MOVE     1 0\n"
         "  1 CALLB    1 read_file 1\n"
         "  2 CALLB    1 lines 1\n"
         "  3 MOVE     2 1\n"
         "  4 LOADI    3 0\n"
         "  5 LOADNIL  4\n"
         "  6 LOADI    5 0\n"
         "  7 FORLIST  1 -> 11\n"
         "  8 MOVE     6 1\n"
         "  9 CALLB    6 print 1\n"
         " 10 LOOP     -> 7\n"
         " 11 RET0\n",
         "- NOP NOP - - - - FORFILE - - - -"},
        {"fn f(t) {\n  for l in lines(t) { print(l) }\n}",
         "  0 MOVE     1 0\n"
         "  1 CALLB    1 lines 1\n"
         "  2 MOVE     2 1\n"
         "  3 LOADI    3 0\n"
         "  4 FORLIST  1 -> 8\n"
         "  5 MOVE     4 1\n"
         "  6 CALLB    4 print 1\n"
         "  7 LOOP     -> 4\n"
         "  8 RET0\n",
         "- NOP - - FORLINES - - - -"},
        {"fn f(t) {\n  for w in split(t, \",\") { print(w) }\n}", nullptr, "- - - - - - - - - -"},
        {"fn f(t, c) {\n  for w in (c ? split(t) : []) { print(w) }\n}", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        if (c.dump) { EXPECT_EQ(dump_of(c.src, "f"), c.dump); }
        // A new machine for each row, so that t->functions holds nothing from the scripts compiled
        // before it.
        testing::Test_Vm t;
        Proto* top = nullptr;
        // An empty error list means the script compiled. ASSERT leaves the whole test here, since
        // the checks below need the compiled functions.
        ASSERT_TRUE(compile(t.get(), c.src, "t.zk", &top).empty());
        // The instruction set check covers every function of the script; the comparison with the
        // row's run is for f alone.
        for (Proto* p : t->functions) {
            std::string run;
            // exec is read at the same index as code: the running form replaces instructions in
            // place, with NOP for a dropped call, so jump targets stay the same in both.
            for (size_t i = 0; i < p->code.size(); ++i) {
                // The specialised loops may show up only in exec. An operation number of
                // k_op_count or above in code would mean that one leaked into the compiled form,
                // which the disassembler and this table describe with the plain set.
                EXPECT_LT(ins_op(p->code[i]), uint32_t(k_op_count));
                // The low byte of a running instruction is its operation; the mask drops the
                // operands above it.
                uint32_t op = uint32_t(p->exec[i] & 0xff);
                if (!run.empty()) run += ' ';
                // Running-only operations are numbered on from the plain ones, so number
                // k_op_count is entry 0 of xop_info. An operation equal to the code's own is
                // written "-" and never looked up there.
                run += op == ins_op(p->code[i]) ? "-" : xop_info[op - uint32_t(k_op_count)].name;
            }
            if (p->name != "f") continue;
            if (c.run) {
                EXPECT_EQ(run, c.run);
            } else {
                // A FORLIST left as it was is written "-", so finding "FOR" can only mean a
                // specialised loop such as FORWORDS. Other running forms are allowed here, which
                // is why the whole string isn't pinned.
                EXPECT_EQ(run.find("FOR"), std::string::npos) << run;
            }
        }
    }
}

// Every function's register count covers every register its code names.
TEST(Compile, RegisterCountsCoverTheCode) {
    // Small functions that need registers beyond their parameters for values in passing. In x < 3
    // the parameter, the result b and the loaded 3 take three registers, so a count of 2 would be
    // too low.
    static const char* const sources[] = {
        "fn f(a) { return [a, [a, a], {k: a}] }",
        "fn f(x) { let b = x < 3\n return b }",
        "fn f(g) { return g() }",
        "fn f(x) { return \"{x}{x}{x}\" }",
    };
    for (const char* src : sources) {
        SCOPED_TRACE(src);
        testing::Test_Vm t;
        Proto* top = nullptr;
        ASSERT_TRUE(compile(t.get(), src, "t.zk", &top).empty());
        // Every function the script produced is checked, not just f, as each has its own
        // reg_count.
        for (Proto* p : t->functions) {
            for (uint64_t ins : p->code) {
                const Op_Info& info = op_info[ins_op(ins)];
                // A bit mask of the operands that name registers for this operation. The rest are
                // plain numbers, such as the 90000 of a LOADI, and holding those against reg_count
                // would fail for no reason.
                uint8_t fields = op_register_fields(info.op);
                // Registers count from 0, so the test is strictly less: a reg_count of 3 covers
                // registers 0 to 2.
                if (fields & k_reg_a) { EXPECT_LT(int64_t(ins_a(ins)), p->reg_count) << info.name; }
                if (fields & k_reg_b) { EXPECT_LT(int64_t(ins_b(ins)), p->reg_count) << info.name; }
                if (fields & k_reg_c) { EXPECT_LT(int64_t(ins_c(ins)), p->reg_count) << info.name; }
            }
        }
    }
}

} // namespace
} // namespace zerk_core
