// The query parser's trees for the cases the grammar singles out, its limits, and the worker
// pool: index coverage under concurrent and nested callers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivofind/content/par.h"
#include "kivofind/content/qparse.h"

namespace content {
namespace {

struct Parsed {
    std::string tree;
    std::string error;
};

// Parses one query into its dumped tree and error text. Both are held as strings in the result, so
// the nodes can be freed before returning.
Parsed parse(std::string_view q) {
    Query_Parser p;
    p.text = q;
    Query_Node* n = parse_or(p);
    Parsed out{dump_query(n), p.error};
    node_free(n);
    return out;
}

TEST(QueryParse, Trees) {
    struct Case {
        const char* query;
        const char* tree;
    };
    // Pairs that differ by little pin the rules: a dash negates only when joined to its word, OR
    // is an operator only in capitals, and AND binds tighter than OR. Incomplete input such as a
    // trailing OR, an open bracket or an unclosed quote still gives a tree and no error.
    const Case cases[] = {
        {"error -warning", "And(error, -warning)"},
        {"error - warning", "And(error, warning)"},
        {"a OR b c", "Or(a, And(b, c))"},
        {"a or b", "And(a, or, b)"},
        {"a OR b OR c", "Or(a, b, c)"},
        {"a OR", "a"},
        {"conf*", "conf*"},
        {"x*", "x*"},
        {"*", ""},
        {"\"disk full\"", "Or(\"disk full\", parts:\"disk full\")"},
        {"\"disk 2\"", "\"disk 2\""},
        {"\"very Very\"", "\"very Very\""},
        {"foo-bar", "Or(\"foo bar\", parts:\"foo bar\")"},
        {"fooBar", "Or(fooBar, parts:\"foo Bar\")"},
        {"parseJSONHeader", "Or(parseJSONHeader, parts:\"parse JSON Header\")"},
        {"abc123", "abc123"},
        {"HTMLParser~", "HTMLParser~"},
        {"(a b", "And(a, b)"},
        {")", ""},
        {"a ) b", "a"},
        {"((a OR b) c)", "And(Or(a, b), c)"},
        {"-b", "-b"},
        {"\"unclosed phrase", "Or(\"unclosed phrase\", parts:\"unclosed phrase\")"},
        {"", ""},
        {"  \t ", ""},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.query);
        EXPECT_EQ(p.tree, c.tree) << c.query;
        EXPECT_EQ(p.error, "") << c.query;
    }
}

TEST(QueryParse, Limits) {
    // The brackets are left open on purpose, since that alone is no error; only the depth differs,
    // with eight accepted and nine refused.
    std::string eight(8, '('), nine(9, '(');
    EXPECT_EQ(parse(eight + "a").error, "");
    EXPECT_EQ(parse(nine + "a").error, "The search is nested too deeply.");
    std::string words;
    for (int i = 0; i < 33; ++i) words += "w" + std::to_string(i) + " ";
    EXPECT_EQ(parse(words).error, "The search has too many words.");
    words.clear();
    for (int i = 0; i < 32; ++i) words += "w" + std::to_string(i) + " ";
    EXPECT_EQ(parse(words).error, "");
    // A word with a parts alternative counts twice: 16 of them make the 32 leaves.
    words.clear();
    // Seventeen words at two leaves each make 34, over the limit of 32, though 17 plain words
    // would pass.
    for (int i = 0; i < 17; ++i) words += "fooBar ";
    EXPECT_EQ(parse(words).error, "The search has too many words.");
}

TEST(ParallelRunner, EveryIndexOnceUnderConcurrentAndNestedCallers) {
    // The expected counts fit one less than the argument, kept between 1 and 15: 8 gives 7, and 64
    // stops at 15.
    EXPECT_EQ(par_workers(1), 1);
    EXPECT_EQ(par_workers(8), 7);
    EXPECT_EQ(par_workers(64), 15);
    int calls = 0;
    par_run(0, &calls, [](void* d, int64_t) { ++*static_cast<int*>(d); });
    EXPECT_EQ(calls, 0);
    par_run(1, &calls, [](void* d, int64_t) { ++*static_cast<int*>(d); });
    EXPECT_EQ(calls, 1);

    struct Hits {
        // One counter per index shows both a skipped index (0) and a repeated one (2), which a
        // single total could hide. They are atomic because items may run on different threads.
        std::atomic<int> each[100];
    };
    auto run = [](Hits* h) {
        par_run(100, h, [](void* d, int64_t i) { static_cast<Hits*>(d)->each[i]++; });
    };
    // Each caller has its own counters, so an item run against the other caller's data would show
    // up as a wrong count.
    Hits a{}, b{};
    std::thread ta(run, &a), tb(run, &b);
    ta.join();
    tb.join();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(a.each[i], 1) << i;
        EXPECT_EQ(b.each[i], 1) << i;
    }
    // Each of the 8 outer items starts its own run of 8 from inside the pool, so 64 calls are due.
    // The test also hangs if a nested caller waits for workers that are all busy.
    std::atomic<int> inner{0};
    par_run(8, &inner, [](void* d, int64_t) {
        par_run(8, d, [](void* d2, int64_t) { ++*static_cast<std::atomic<int>*>(d2); });
    });
    EXPECT_EQ(inner, 64);
}

} // namespace
} // namespace content
