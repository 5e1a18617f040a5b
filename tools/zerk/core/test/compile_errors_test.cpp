// Compile errors: every message with its line, column, length, hint and replacement; the cap
// of 50 errors; recovery after a failed statement; the register and jump limits.
#include <gtest/gtest.h>

#include <string>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

// Compiles on a machine of its own and gives back the errors alone; the code isn't run and top
// isn't looked at. An empty result means that the source compiled.
std::vector<Compile_Error> errors_of(std::string_view src) {
    testing::Test_Vm t;
    Proto* top = nullptr;
    return compile(t.get(), src, "t.zk", &top);
}

struct Error_Case {
    const char* src;
    int line;
    // Columns count from 0, while lines count from 1: in "let x = 1 |> 5" the 5 is at column 13.
    // -1, together with a length of 0, marks an error that has no place on its line, such as a
    // missing bracket at the end of the file.
    int64_t column;
    // How much of the line is marked. A call with a wrong count marks the function's name alone (4
    // for send), a bad escape marks just the escape, and a command marks what follows the $, so "$
    // a && b" gives column 1 and length 7.
    int64_t length;
    const char* message;
    const char* hint;
    // Text that can stand exactly where column and length point: at column 12, length 4, cont
    // becomes count. It is empty when the hint describes a way of writing and not a single name.
    const char* replacement;
};

// Just the first error of each source is compared, so a source may hold more mistakes. In the one
// that declares a three times, the second line is expected, which also pins that the earlier error
// comes first.
TEST(CompileErrors, FirstErrorOfEachMistake) {
    static const Error_Case cases[] = {
        {"let x = 1 |> 5", 1, 13, 1, "a function is expected after |>", "", ""},
        {"let x = 1 |> nope", 1, 13, 4, "there is no function called \"nope\"", "", ""},
        {"let m = {}\nlet y = m.true", 2, 10, 4, "a name is expected after '.'", "", ""},
        {"let x = (1 + 2", 1, -1, 0, "expected ')' here, found \"end of file\"", "", ""},
        {"let x = [1, 2", 1, -1, 0, "expected ']' here, found \"end of file\"", "", ""},
        {"let x = {a 1}", 1, 9, 1, "\"a\" is not defined here", "", ""},
        {"let x = {a: 1", 1, -1, 0, "expected '}' here, found \"end of file\"", "", ""},
        {"let x = true ? 1 2", 1, 17, 1, "expected ':' (cond ? a : b) here, found \"2\"", "", ""},
        {"let x =", 1, -1, 0, "the file ends in the middle of an expression", "", ""},
        {"let x = 1 +\nprint(x)", 2, 6, 1, "\"x\" is not defined here", "", ""},
        {"let x = )", 1, 8, 1, "an expression was expected here, found \")\"", "", ""},
        {"print(undefined_name)", 1, 6, 14, "\"undefined_name\" is not defined here", "", ""},
        {"let t = try 5", 1, 12, 1,
         "try here is for a command (try $ ...), a value (try? expr) or a block (try { } catch e { })",
         "", ""},
        {"let n = 0b102 + 9223372036854775808", 1, 8, 5,
         "\"0b102\" is not a number that fits in 64 bits", "", ""},
        {"let n = 9223372036854775808", 1, 8, 19,
         "\"9223372036854775808\" is not a number that fits in 64 bits", "", ""},
        {"let n = 0xffffffffffffffff", 1, 8, 18,
         "\"0xffffffffffffffff\" is not a number that fits in 64 bits", "", ""},
        {"let n = 0x_", 1, 8, 3, "\"0x_\" is not a number that fits in 64 bits", "", ""},
        {"let s = \"a {b\"", 1, -1, 0, "this text has no closing quote", "", ""},
        {"let s = \"a {'b} c\"", 1, 9, 8,
         "inside this text's {...}: this text has no closing quote",
         "a { in a text starts a value to put in it, as in \"hello {name}\"; for a brace itself write \\{ and \\}",
         ""},
        {"let s = \"x {1 2}\"", 1, 9, 7, "this text's {...} holds more than one expression",
         "a { in a text starts a value to put in it, as in \"hello {name}\"; for a brace itself write \\{ and \\}",
         ""},
        // A name inside a text's {...} is placed where it stands, so its replacement fits.
        {"let count = 1\nlet s = \"a {cont} b\"", 2, 12, 4, "\"cont\" is not defined here",
         "did you mean count?", "count"},
        {"let s = \"\\x1\"", 1, 9, 3, "\\x needs two hex digits, as in \\x1b", "", ""},
        {"let s = \"\\u{110000}\"", 1, 9, 10,
         "\\u needs a character's number in hex: \\u00f6 or \\u{1F642}", "", ""},
        {"let s = '\\u{1F642'", 1, 9, 8, "\\u{ needs its closing }, as in \\u{1F642}", "", ""},
        {"let s = \"\\u12\"", 1, 9, 4,
         "\\u needs a character's number in hex: \\u00f6 or \\u{1F642}", "", ""},
        {"fn send(to, subject = \"\", opts = {}) {}\nsend()", 2, 0, 4,
         "send takes 1 to 3 values, 0 given", "", ""},
        {"send(1, 2, 3, 4)\nfn send(to, subject = \"\", opts = {}) {}", 1, 0, 4,
         "send takes 1 to 3 values, 4 given", "", ""},
        {"print(len(\"a\", \"b\"))", 1, 6, 3, "len takes 1 values, 2 given (len(x))", "", ""},
        {"print(find(\"a\"))", 1, 6, 4,
         "find takes 2 to 3 values, 1 given (find(text, part, from?))", "", ""},
        {"let m = {}\nm.handler(1)", 2, 2, 7, "there is no function called \"handler\"",
         "x.handler(...) calls a function handler; to call one kept in a map, write x[\"handler\"](...)",
         ""},
        {"let x = 1\nx = 2", 2, 0, 1, "x was declared with let: use var to change it", "", ""},
        {"let f = (a, b) => a + b\nfn g(p) { p = 2 }", 2, 10, 1,
         "p was declared with let: use var to change it", "", ""},
        {"counr = 1\nvar count = 0", 1, 0, 5, "\"counr\" is not declared: use var counr = ...",
         "did you mean count?", "count"},
        {"var x = 1\nx == 1", 2, 0, 1,
         "this comparison's answer isn't used: = gives a name a value, and if ... { } acts on a comparison",
         "", ""},
        {"f() = 2", 1, 0, 1, "there is no function called \"f\"", "did you mean fn?", "fn"},
        {"1 = x", 1, 2, 1, "this can't be assigned to", "", ""},
        {"let f = (1, 2) => 3", 1, 9, 1, "a parameter name is expected here", "", ""},
        {"let f = (a, b => 3", 1, 9, 1, "\"a\" is not defined here", "", ""},
        {"let f = (a) 3", 1, 9, 1, "\"a\" is not defined here", "", ""},
        {"fn outer() {\n  var n = 0\n  return () => n\n}", 3, 15, 1,
         "n can change, so a function can't capture it: copy it first with let", "", ""},
        {"}\nprint(1)", 1, 0, 1, "this '}' closes nothing: there is no '{' open before it", "", ""},
        {"let if = 1", 1, 4, 2,
         "if is one of Zerk's own words, so it can't be a name: call it something else (if_count, my_if)",
         "", ""},
        {"let 5 = 1", 1, 4, 1, "a name is expected after let", "", ""},
        {"let x 1", 1, 6, 1, "expected '=' here, found \"1\"", "", ""},
        {"fn if() {}", 1, 3, 2,
         "if is one of Zerk's own words, so a function can't have it as its name: call it something else (if_with, my_if)",
         "", ""},
        {"fn () {}", 1, 3, 1, "a name is expected after fn", "", ""},
        {"fn f { }", 1, 5, 1, "expected '(' here, found \"{\"", "", ""},
        {"fn f(a, 2) { }", 1, 8, 1, "a parameter name is expected here", "", ""},
        {"fn f(a = 1, b) { }", 1, 13, 1,
         "b has no default but comes after one that has: put the parameters with defaults last", "",
         ""},
        {"fn f(a = 1 2) { }", 1, 11, 1,
         "a parameter's default is one value: a ',' or ')' is expected after it", "", ""},
        {"fn g() {\n  let k = 1\n  fn h() { return k + h() }\n}", 3, 22, 1,
         "h uses k from around it, so it can't call itself: pass what it needs as parameters", "",
         ""},
        {"for 1 in x { }", 1, 4, 1, "a name is expected after for", "", ""},
        {"for i 0..3 { }", 1, 6, 1, "expected in here, found \"0\"", "", ""},
        {"break", 1, 0, 5, "break is only for inside a loop", "", ""},
        {"fn f() { defer { return 1 } }", 1, 17, 6, "return can't be used inside a defer", "", ""},
        {"defer print(1)", 1, 6, 5, "defer needs a block: defer { ... }", "", ""},
        {"defer { print(1)", 1, 6, 1, "this defer has no closing '}'", "", ""},
        {"on \"x\" print(1)", 1, 7, 5,
         "on needs a name for the event: on \"build.*\" as e {{ ... }}", "", ""},
        {"on \"x\" as 5 { }", 1, 10, 1, "a name is expected after as", "", ""},
        {"$ a && b", 1, 1, 7,
         "& belongs to the language, not a command: use if, or spawn to run it in the background",
         "", ""},
        {"$ a || b", 1, 1, 7, "|| belongs to the language, not a command: use try $ ... and an if",
         "", ""},
        {"$ cat << EOF", 1, 1, 11,
         "Zerk has no heredoc or here-string (<< and <<<): put the text in a value and give it with `with stdin: text`",
         "", ""},
        {"$ cat >", 1, 1, 6, "a file name is expected after this redirection", "", ""},
        {"$ | cmd", 1, 1, 6, "this command has nothing to run", "", ""},
        {"$ with quiet: true", 1, 1, 17, "this command has nothing to run", "", ""},
        {"$ echo {x", 1, 1, 8, "this command has a '{' with no '}'", "", ""},
        {"$ echo {1 2}", 1, 1, 11, "{...} holds more than one expression", "", ""},
        {"if x { }", 1, 3, 1, "\"x\" is not defined here", "", ""},
        {"let x = 1\nlet x = 2", 2, 4, 1, "\"x\" is already declared in this block", "", ""},
        {"fn a() {}\nfn a() {}", 2, 3, 1, "a is declared twice: rename one of them", "", ""},
        {"try { } print(1)", 1, 8, 5, "expected catch here, found \"print\"", "", ""},
        {"print(sprintf(\"x\"))", 1, 6, 7, "there is no function called \"sprintf\"",
         "Zerk calls it \"{...}\" in a text", ""},
        {"print(lastIndexOf(\"a\", \"b\"))", 1, 6, 11,
         "there is no function called \"lastIndexOf\"", "Zerk calls it rfind", "rfind"},
        {"x.y.z = 1 +", 1, 0, 1, "\"x\" is not defined here", "", ""},
        {"let a = 1\nlet a = 2\nlet a = 3", 2, 4, 1, "\"a\" is already declared in this block", "",
         ""},
        {"print(merge())", 1, 6, 5, "merge takes 1 or more values, 0 given", "", ""},
        {"fn g(a) {}\ng()", 2, 0, 1, "g takes 1 values, 0 given", "", ""},
        {"on \"x\" as e print(1)", 1, 12, 5, "expected '{' here, found \"print\"", "", ""},
        {"let t = \"{\\{}\"", 1, 9, 4, "this text has a '{' with no '}'",
         "a { in a text starts a value to put in it, as in \"hello {name}\"; for a brace itself write \\{ and \\}",
         ""},
        {"fn f(a) { return () => { a = 1 } }", 1, 25, 1,
         "a was captured when this function was made and can't be changed here", "", ""},
        {"let f = (a b) => 1", 1, 11, 1, "expected ')' here, found \"b\"", "", ""},
        {"fn o() {\n  fn i() {}\n  fn i() {}\n}", 3, 5, 1, "i is already declared in this block",
         "", ""},
        {"fn f() { print(1)", 1, -1, 0, "expected '}' here, found \"end of file\"", "", ""},
        {"while true { continue }\ncontinue", 2, 0, 8, "continue is only for inside a loop", "",
         ""},
        {"fn f() { return 1 }\nlet r = f(1, 2)", 2, 8, 1, "f takes 0 values, 2 given", "", ""},
    };
    for (const Error_Case& c : cases) {
        SCOPED_TRACE(c.src);
        std::vector<Compile_Error> errors = errors_of(c.src);
        // ASSERT and not EXPECT, because errors[0] below must exist.
        ASSERT_FALSE(errors.empty());
        const Compile_Error& e = errors[0];
        EXPECT_EQ(e.line, c.line);
        EXPECT_EQ(e.column, c.column);
        EXPECT_EQ(e.length, c.length);
        EXPECT_EQ(e.message, c.message);
        EXPECT_EQ(e.hint, c.hint);
        EXPECT_EQ(e.replacement, c.replacement);
    }
}

TEST(CompileErrors, LexErrorIsTheOnlyError) {
    std::vector<Compile_Error> errors = errors_of("let x = 1\nprnt(y)\nlet s = \"open");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].line, 3);
    EXPECT_EQ(errors[0].column, -1);
    EXPECT_EQ(errors[0].length, 0);
    EXPECT_EQ(errors[0].message, "this text has no closing quote");
}

TEST(CompileErrors, IndependentMistakesAreAllReportedSortedUpToFifty) {
    // The sizes stand on both sides of the cap: 49 and 50 come back in full, 51 and 60 are cut to
    // 50.
    for (int n : {3, 49, 50, 51, 60}) {
        SCOPED_TRACE(n);
        std::string src;
        // One unknown name per line, so the error at index i must be on line i + 1 and name
        // missing<i>. With 60 mistakes this also shows that the first 50 are kept, not the last.
        for (int i = 0; i < n; ++i) src += "print(missing" + std::to_string(i) + ")\n";
        std::vector<Compile_Error> errors = errors_of(src);
        ASSERT_EQ(errors.size(), static_cast<size_t>(n < 50 ? n : 50));
        for (size_t i = 0; i < errors.size(); ++i) {
            EXPECT_EQ(errors[i].line, static_cast<int32_t>(i + 1));
            EXPECT_EQ(errors[i].message,
                      "\"missing" + std::to_string(i) + "\" is not defined here");
        }
    }
}

TEST(CompileErrors, RecoveryGoesOnAfterTheFailedStatement) {
    struct Case {
        const char* src;
        // The line of each error, in order. The whole list is compared, so an extra error caused
        // by a bad recovery fails as much as a missing one.
        std::vector<int> lines;
    };
    static const Case cases[] = {
        // A failed let still declares its name: later uses make no new errors.
        {"let x = \nprint(x)\nprint(y)", {2, 3}},
        {"let x = )\nprint(x)\nprint(y)", {1, 3}},
        // Two functions of one name: reported at the second, and the rest is still compiled.
        {"fn a() {}\nfn a() {}\nprint(b)", {2, 3}},
        // A stray } at the top level is skipped.
        {"}\nprint(q)", {1, 2}},
        // An error inside a function body resumes at the next statement of that body.
        {"fn f() {\n  let a = )\n  print(zz)\n}\nprint(ww)", {2, 3, 5}},
        // An error inside a text's {...} resumes at the next statement.
        {"let s = \"{nope}\"\nprint(s)\nprint(zz)", {1, 3}},
        // The same error reached twice at one place is listed once (a deferred block is compiled
        // at each of its exits).
        {"fn f() {\n  defer { print(zz) }\n  return 1\n}", {2}},
        // Calls of one unknown name on lines one after another: each on its own line, none
        // taken for a repeat of the one before.
        {"prnt(1)\nprnt(2)\nprnt(3)", {1, 2, 3}},
        {"x.prnt(1)\nprnt(2)", {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        std::vector<Compile_Error> errors = errors_of(c.src);
        std::vector<int> lines;
        for (const Compile_Error& e : errors) lines.push_back(e.line);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST(CompileErrors, LimitsAreReportedJustPastThem) {
    struct Case {
        const char* what;
        // Builds a source of size n. The lambdas below capture nothing, which is what lets them
        // turn into plain function pointers.
        std::string (*source)(int n);
        int fits, too_many; // a size within the limit and one past it
        const char* message;
    };
    // Sources this long are built in code so that a limit can be met from both sides. Sizes
    // between fits and too_many aren't tested, so a small shift of a limit can go unnoticed here;
    // the test of running out of registers below pins the exact place.
    static const Case cases[] = {
        // A list literal takes one register per item: 59999 items and the result fit, 60001 not.
        {"registers: a list of n items",
         [](int items) {
             std::string src = "fn f() { return [";
             // Each item adds a comma, also the last, so the list ends in "0,]" and relies on a
             // trailing comma being accepted.
             for (int i = 0; i < items; ++i) src += "0,";
             return src + "] }";
         },
         59998, 60001, "this function needs too many values at once"},
        {"jumps: a branch over n additions",
         [](int n) {
             std::string src = "fn f(x) {\n  var y = 0\n  if x < 3 {\n";
             for (int i = 0; i < n; ++i) src += "    y = y + x\n"; // one ADD each
             return src + "  }\n  return y\n}\n";
         },
         32000, 33000, "this loop or branch is too long to jump over: split it into functions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(errors_of(c.source(c.fits)).empty());
        std::vector<Compile_Error> errors = errors_of(c.source(c.too_many));
        EXPECT_EQ(errors.empty() ? std::string("no error") : errors[0].message, c.message);
    }
}

TEST(CompileErrors, RunningOutOfRegistersIsReportedOnce) {
    // Every let past the limit fails the same way; only the first is worth telling, and the
    // function's closing brace and the code after it are still read.
    std::string src = "fn f() {\n";
    for (int i = 0; i < 60003; ++i)
        src += "  let a" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    src += "  return 0\n}\nprint(nope)\n";
    std::vector<Compile_Error> errors = errors_of(src);
    // Exactly two: the limit once, and the unknown name after the function. The second one proves
    // that the closing brace was still matched, since otherwise print(nope) would have been read
    // as part of f.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].message, "this function needs too many values at once");
    EXPECT_EQ(errors[0].line, 60002);
    EXPECT_EQ(errors[1].message, "\"nope\" is not defined here");
}

TEST(CompileErrors, DeepNestingIsRefusedNotOverflowed) {
    // The brackets are balanced, so depth is the one thing wrong with these sources. A parser that
    // went one call deeper for each of 100000 levels without a limit could use up the stack and
    // crash instead of giving an error.
    const std::string parens = std::string(100000, '(') + "1" + std::string(100000, ')');
    const std::string blocks = std::string(100000, '{') + std::string(100000, '}');
    std::string texts = "1";
    // Each round puts the text so far into the {...} of a new text: 1 becomes "{1}", then
    // "{"{1}"}". The inner quotes belong to the inner text, so every level has to be read inside
    // the one around it, and 400 levels are already past the limit.
    for (int i = 0; i < 400; ++i) texts = "\"{" + texts + "}\"";
    for (const std::string& body : {"let x = " + parens, blocks, "let t = " + texts}) {
        std::vector<Compile_Error> errors = errors_of(body);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].message,
                  "this is nested too deeply: split it into functions or smaller parts");
    }
    // Nesting well inside the limit compiles.
    EXPECT_TRUE(
        errors_of("let x = " + std::string(100, '(') + "1" + std::string(100, ')')).empty());
}

TEST(CompileErrors, BuiltinCountCheckCanWaitForTheRun) {
    // The same call stands in the table of first errors, where the compiler refuses it and adds
    // the signature, (len(x)), to the message. Here it compiles, and the built-in itself fails
    // with the bare count, so the error must be in r.error and not in r.errors.
    testing::Ran r =
        testing::run_source("print(len(\"a\", \"b\"))", false, testing::k_counts_at_run);
    EXPECT_TRUE(r.errors.empty());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "len takes 1 values, 2 given");
}

TEST(CompileErrors, NoHiddenBuiltinIsEverSuggested) {
    // Neither name is defined, so the compiler looks for a near one to suggest. The built-in table
    // also has rows whose names start with $, which a script's author isn't meant to be offered; a
    // $ in the hint or the replacement would show that one got through. An empty hint passes.
    std::vector<Compile_Error> errors = errors_of("run(1)\nfail2(1)");
    ASSERT_EQ(errors.size(), 2u);
    for (const Compile_Error& e : errors) {
        EXPECT_EQ(e.hint.find('$'), std::string::npos);
        EXPECT_EQ(e.replacement.find('$'), std::string::npos);
    }
}

} // namespace
} // namespace zerk_core
