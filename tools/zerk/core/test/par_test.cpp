// par: results in the list's order whatever order the workers finish in, the first failing item
// reported with the place inside the function, the ownership rule, copies that keep sharing,
// the cases that run in the script's own machine, and all of it with every safe point
// collecting. (Run once under ThreadSanitizer as well: the workers share no writable state.)
#include <gtest/gtest.h>

#include <string>

#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

struct Par_Case {
    const char* src;
    const char* out;
    const char* error; // "" when it runs to its end
    int line = 0;      // the error's line, when it matters
};

TEST(Par, Table) {
    static const Par_Case cases[] = {
        {"print(par([], x => x), par([5], x => x + 1))", "[] [6]\n", ""},
        // Later items finish first; the results still come in the list's order.
        {"print(par(range(8), x => {\n  sleep((8 - x) * 0.005)\n  return x * x\n}, 8))",
         "[0, 1, 4, 9, 16, 25, 36, 49]\n", ""},
        {"print(par(range(100), x => x + 1, 4).sum())", "5050\n", ""},
        {"print(par(['a', 'b', 'c'], upper))", "[\"A\", \"B\", \"C\"]\n", ""},
        // The lowest failing item is reported, at the line inside the function.
        {"fn check(x) {\n  if x == 3 || x == 5 { return 1 / 0 }\n  return x\n}\n"
         "print(par(range(8), check, 8))",
         "", "par: item 3 failed: division by zero", 2},
        {"par(range(4), x => x, 0)", "", "par's workers are 1 to 1024, not 0"},
        {"par(range(4), x => x, 1025)", "", "par's workers are 1 to 1024, not 1025"},
        {"par(range(4), x => x, nil)", "", "par needs a whole number here, not nil"},
        {"par([1], 5)", "", "par needs a function to run on each item, not an int"},
        {"par(\"ab\", upper)", "", "par needs a list here, not a text"},
        // A worker reads the script's values but may not change them.
        {"let seen = []\npar([1, 2], x => seen.push(x))", "",
         "par: item 0 failed: a par worker can't change a list that belongs to the script: build "
         "a new one and return it, and the script gets it back from par"},
        {"var total = 0\npar([1, 2], x => { total = x\nreturn 0 })", "",
         "par: item 0 failed: a par worker can't change the script's top-level variables: return "
         "a value, and the script gets it back from par"},
        {"par([1, 2], x => exit(3))", "",
         "par: item 0 failed: exit can't be used inside par: return a value, or fail"},
        // One item runs in the script's own machine: its error is its own, and exit works.
        {"par([1], x => exit(4))\nprint(\"not here\")", "", ""},
        {"par([0], x => 1 / x)", "", "division by zero"},
        // Results are copied back keeping what they share; items given back are the same.
        {"let r = par([1, 2], x => {\n  let l = [x]\n  return {a: l, b: l, f: y => y + x}\n})\n"
         "r[0].a.push(9)\nlet g = r[1].f\nprint(r[0].b, r[1].a, g(10))",
         "[1, 9] [2] 12\n", ""},
        {"let items = [[1], [2]]\nlet r = par(items, x => x)\nr[0].push(3)\nprint(items[0])",
         "[1, 3]\n", ""},
        {"var l = [1]\nl.push(l)\nlet r = par([1, 2], x => { let m = [x]\nm.push(m)\nreturn m })\n"
         "print(r[0], r[1][1][1][0])",
         "[1, [...]] 2\n", ""},
        // par inside a worker runs its items one by one there.
        {"print(par([1, 2, 3], x => par([x, x * 10], y => y + 1)))",
         "[[2, 11], [3, 21], [4, 31]]\n", ""},
        // Workers read top-level values and use patterns and JSON of their own.
        {"let words = [\"a1\", \"b22\", \"c333\"]\n"
         "print(par(range(3), i => re_match(words[i], r\"\\d+\")[0].to_json()))",
         "[\"\"1\"\", \"\"22\"\", \"\"333\"\"]\n", ""}, // texts in a list print raw
    };
    for (bool stress : {false, true}) {
        for (const Par_Case& c : cases) {
            SCOPED_TRACE(std::string(c.src) + (stress ? " (collecting at every safe point)" : ""));
            testing::Ran r = testing::run_source(c.src, stress);
            ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
            EXPECT_EQ(r.out, c.out);
            if (*c.error) {
                EXPECT_FALSE(r.ok);
                EXPECT_EQ(r.error, c.error);
                if (c.line) { EXPECT_EQ(r.error_line, c.line); }
            } else {
                EXPECT_TRUE(r.ok) << r.error;
            }
        }
    }
}

} // namespace
} // namespace zerk_core
