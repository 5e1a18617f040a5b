// The built-in table: its rows, the count range worked out from signatures, the aliases, and
// the environment, argument, exit and waiting built-ins.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

TEST(Builtins, TableRows) {
    std::set<std::string> names;
    for (int i = 0; i < k_builtin_count; ++i) {
        EXPECT_TRUE(names.insert(builtin_table[i].name).second) << builtin_table[i].name;
        EXPECT_NE(builtin_table[i].fn, nullptr);
    }
    EXPECT_STREQ(builtin_table[0].name, "print");
    EXPECT_STREQ(builtin_table[113].name, "exit");
    EXPECT_STREQ(builtin_table[180].name, "alive");
    EXPECT_STREQ(builtin_table[205].name, "close");
    for (int row : {k_row_run, k_row_word, k_row_fail, k_row_on, k_row_wait_for}) {
        EXPECT_EQ(builtin_table[row].name[0], '$');
        EXPECT_STREQ(builtin_table[row].signature, "");
        EXPECT_EQ(find_builtin(builtin_table[row].name), row);
    }
    EXPECT_EQ(find_builtin("len"), 1);
    EXPECT_EQ(find_builtin("nope"), -1);
}

TEST(Builtins, CountRangesFromSignatures) {
    struct Case {
        const char* sig;
        int least, most;
    };
    static const Case cases[] = {
        {"print(values...)", 0, -1},
        {"merge(map, map...)", 1, -1},
        {"find(text, part, from?)", 2, 3},
        {"get(map, key, default) or get(list, i, default)", 3, 3},
        {"range(n) or range(from, to)", 1, 2},
        {"shortcut(path, target, {args, cwd, icon, description}?)", 2, 3},
        {"listen(port?, host?, {tls: ...}?)", 0, 3},
        {"h.alive()", 1, 1},
        {"srv.serve(f, workers?, count?)", 2, 4},
        {"c.start_tls(id | {pin: ...})", 2, 2},
        {"h.wait(seconds?)", 1, 2},
        {"pi()", 0, 0},
        {"", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sig);
        Arity a = signature_arity(c.sig);
        EXPECT_EQ(a.least, c.least);
        EXPECT_EQ(a.most, c.most);
    }
    EXPECT_EQ(builtin_arity(k_row_run).most, -1);
}

TEST(Builtins, MessagesNameTheBuiltin) {
    struct Case {
        const char* src;
        const char* error;
    };
    static const Case cases[] = {
        {"'x'.to_str(1)", "str takes 1 values, 2 given"},
        {"split(1)", "split needs a text here, not an int"},
        {"chr(1.0)", "chr needs a whole number here, not a float"},
        {"let f = len\nf(1, 2)", "len takes 1 values, 2 given"},
        {"reduce([1, 2], len, 0)", "len takes 1 values, 2 given"},
        {"cert_find(1)", "cert_find isn't available in this build of zerk yet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        testing::Ran r = testing::run_source(c.src, false, testing::k_counts_at_run);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(Builtins, AliasesGiveHints) {
    testing::Test_Vm t;
    Proto* top;
    auto errors =
        compile(t.get(), "lastIndexOf('a', 'b')\nsprintf('x')\nstrip(' a ')", "t.zk", &top);
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].hint, "Zerk calls it rfind");
    EXPECT_EQ(errors[0].replacement, "rfind");
    EXPECT_EQ(errors[1].hint, "Zerk calls it \"{...}\" in a text");
    EXPECT_EQ(errors[1].replacement, "");
    EXPECT_EQ(errors[2].replacement, "trim");
}

struct Env_Case {
    const char* src;
    const char* out;
    const char* error;
};

TEST(Builtins, EnvironmentAndWaiting) {
    unsetenv("ZERK_TEST_NO_SUCH");
    static const Env_Case cases[] = {
        {"env('ZERK_TEST_NO_SUCH')", "",
         "the environment has no ZERK_TEST_NO_SUCH: give env a default if it may be missing"},
        {"print(env('ZERK_TEST_NO_SUCH', nil))", "nil\n", ""},
        {"env(1)", "", "env needs a text here, not an int"},
        {"set_env('ZERK_T_STAGE', 'test')\nprint(env('ZERK_T_STAGE'))\nset_env('ZERK_T_STAGE', nil)\nprint(env('ZERK_T_STAGE', 'gone'))",
         "test\ngone\n", ""},
        {"set_env('A=B', 'x')", "",
         "set_env: \"A=B\" is not a name an environment variable can have"},
        {"set_env('', 'x')", "", "set_env: \"\" is not a name an environment variable can have"},
        {"set_env('X', 5)", "", "set_env needs a text here, not an int"},
        {"set_env('X', 'a\\0b')", "", "set_env: a value can't hold a zero byte"},
        {"print(unset_env('ZERK_TEST_NO_SUCH'))", "nil\n", ""},
        {"set_env_list('ZERK_T_TOOLS', ['/opt/a', '/opt/b'])\nprint(env('ZERK_T_TOOLS'), env_list('ZERK_T_TOOLS'))",
         "/opt/a:/opt/b [\"/opt/a\", \"/opt/b\"]\n", ""},
        {"set_env_list('ZERK_T_TOOLS', [])\nprint(env_list('ZERK_T_TOOLS'), env('ZERK_T_TOOLS') == '')",
         "[] true\n", ""},
        {"set_env('ZERK_T_L', 'a::b:')\nprint(env_list('ZERK_T_L'))", "[\"a\", \"b\"]\n", ""},
        {"set_env_list('P', ['a:b'])", "",
         "set_env_list: \"a:b\" holds \":\", the separator of this system's lists"},
        {"set_env_list('P', ['a', 1])", "",
         "set_env_list needs a list of texts, not one with an int"},
        {"set_env('ZERK_T_E', 'v')\nprint(env_all()['ZERK_T_E'])\nunset_env('ZERK_T_E')\nprint(contains(str(env_all()), 'ZERK_T_E'))",
         "v\nfalse\n", ""},
        {"print(args())", "[]\n", ""},
        {"exit('3')", "", "exit needs a whole number here, not a text"},
        {"sleep('1')", "", "sleep needs a number here, not a text"},
        {"sleep(0)\nsleep(-1)\nprint('ok')", "ok\n", ""},
        {"print(wait_until(() => 5))", "5\n", ""},
        {"var n = 0\nprint(wait_until(() => { n += 1\n return n >= 3 }, 5, 0.001), n)", "true 3\n",
         ""},
        {"wait_until(() => false, 0.05, 0.01)", "", "wait_until: still not true after 0.05s"},
        {"var calls = 0\ntry { wait_until(() => { calls += 1\n return nil }, 0) } catch e { print(calls) }",
         "1\n", ""},
        {"wait_until(() => 1, 10, 0)", "",
         "wait_until: the seconds must be 0 or more and the step more than 0"},
        {"wait_until(() => 1, -1)", "",
         "wait_until: the seconds must be 0 or more and the step more than 0"},
        {"wait_until(5)", "", "wait_until needs a function here, not an int"},
        {"print(script_path())", "t.zk\n", ""}, // no such file: the name as typed
        {"print(len(zerk_path()) > 0)", "true\n", ""},
    };
    for (const Env_Case& c : cases) {
        SCOPED_TRACE(c.src);
        testing::Ran r = testing::run_source(c.src);
        ASSERT_TRUE(r.errors.empty()) << r.errors[0].message;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.error, c.error);
    }
}

} // namespace
} // namespace zerk_core
