// The built-in table: its rows, the count range worked out from signatures, the aliases, and
// the environment, argument, exit and waiting built-ins, and svg_to_png.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "image/image.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/test/support.h"

namespace zerk_core {
namespace {

// The table is used by position as well as by name, so the test pins both: names must be distinct,
// each row needs a function, and chosen names must stand at fixed indexes. Adding a row before one
// of those moves it and fails here.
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
    // Each of these constants must index a row whose name starts with $ and whose signature is
    // empty, and looking that name up must lead back to the same index.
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
    // A most of -1 means no upper limit. A receiver before the dot counts as a value: srv.serve(f,
    // workers?, count?) needs srv and f, so 2, and takes two more, so 4. Commas inside braces
    // don't separate values, so shortcut's {args, cwd, icon, description}? is one optional value.
    // Where two forms are joined by or, the range spans both: range(n) gives 1 and range(from, to)
    // gives 2. An empty signature allows any count, while pi() allows none.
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
    // A message uses the built-in's own name, whatever the script called it by: to_str is reported
    // as str, and f, a variable holding len, as len. In 'x'.to_str(1) the receiver is the first
    // value, so 2 are given. reduce hands len the running value and an item, which makes 2 again,
    // and the error comes from len, not from reduce.
    static const Case cases[] = {
        {"'x'.to_str(1)", "str takes 1 values, 2 given"},
        {"split(1)", "split needs a text here, not an int"},
        {"chr(1.0)", "chr needs a whole number here, not a float"},
        {"let f = len\nf(1, 2)", "len takes 1 values, 2 given"},
        {"reduce([1, 2], len, 0)", "len takes 1 values, 2 given"},
        // Windows' certificate stores: the count is checked, the values never are.
        {"cert_find(1)",
         "cert_find works with Windows' certificate stores; on Linux and the Mac certificates "
         "are files (connect's ca option, tls_test_cert)"},
        {"cert_export(\"CurrentUser/My\", \"AB\")", "cert_export takes 3 values, 2 given"},
        {"cert_export(nil, 1, [])",
         "cert_export works with Windows' certificate stores; on Linux and the Mac certificates "
         "are files (connect's ca option, tls_test_cert)"},
        {"cert_make()", "cert_make takes 1 to 3 values, 0 given"},
        {"cert_remove(1, 2)",
         "cert_remove works with Windows' certificate stores; on Linux and the Mac certificates "
         "are files (connect's ca option, tls_test_cert)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        // k_counts_at_run leaves wrong counts to the run; with the compiler's own check, the
        // sources that give a wrong count would stop as compile errors before the built-in could
        // answer.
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
    // The advice for sprintf is a way of writing, not a name, so there is nothing to put in its
    // place and the replacement stays empty.
    EXPECT_EQ(errors[1].replacement, "");
    EXPECT_EQ(errors[2].replacement, "trim");
}

struct Env_Case {
    const char* src;
    const char* out;
    const char* error;
};

TEST(Builtins, EnvironmentAndWaiting) {
    // The cases rest on this name being absent, whatever environment the tests were started in.
    unsetenv("ZERK_TEST_NO_SUCH");
    // wait_until gives back the first value that counts as true: the function that raises n yields
    // true on its third call, so the script prints true 3. With 0 seconds the function is still
    // called once, hence calls is 1. env_list drops empty items, so a::b: gives a and b. An empty
    // list is stored as an empty text, which env finds without a default. An item holding the
    // separator is refused, as it would read back as two.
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

namespace zerk_core {
namespace {

using testing::Ran;
using testing::run_source;

// A file that can't be opened gives the same empty result as an empty file; the refusal cases
// below use this to check that nothing was written.
std::string read_bytes_of(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    std::string out;
    char buf[4096];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, got);
    std::fclose(f);
    return out;
}

// Reads a big-endian number, the byte order of PNG: 00 00 00 40 gives 64. Each char goes through
// uint8_t first, as a negative char would otherwise spread its sign over the upper bits. The
// caller must make sure that at + 3 is inside the text.
uint32_t be32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
}

// svg_to_png: the size worked out from the view box, the file's layout (pngcheck agrees), the
// pixels made straight-alpha, and every refusal with nothing written.
TEST(Builtins, SvgToPng) {
    char tmpl[] = "/tmp/zerk_svg_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl, png = dir + "/a.png";
    // Dark red at half alpha: premultiplied (64, 0, 0, 128) becomes (128, 0, 0, 128).
    std::string pic =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 100'><rect width='200' "
        "height='100' fill='rgb(128,0,0)' fill-opacity='.5'/></svg>";
    // The view box is 200 x 100, so a width of 64 gives a height of 32. The SVG's attributes use
    // single quotes so that the picture can stand in a double-quoted script text.
    Ran r = run_source("svg_to_png(\"" + pic + "\", '" + png + "', 64)\nprint('ok')");
    ASSERT_TRUE(r.ok) << r.error;
    std::string file = read_bytes_of(png);
    // 33 bytes are the PNG signature (8) and the IHDR chunk (length 4, type 4, data 13, checksum
    // 4), so the reads at 16, 20 and 25 stay inside the file.
    ASSERT_GT(file.size(), 33u);
    EXPECT_EQ(be32(file, 16), 64u);
    EXPECT_EQ(be32(file, 20), 32u);
    EXPECT_EQ(file[25], 6); // colour type RGBA
    size_t idats = 0;
    // A chunk is 12 bytes (length, type, checksum) plus its data, so the walk goes from 8 to 8 +
    // 12 + 13 = 33 after IHDR, and past IEND it reaches the end of the file and stops.
    for (size_t at = 8; at + 8 <= file.size(); at += 12 + be32(file, at))
        idats += file.compare(at + 4, 4, "IDAT") == 0;
    EXPECT_EQ(idats, 1u);
    // The shell's status is that of the last command, command -v, so the layout check is skipped
    // on a machine without pngcheck.
    if (std::system("pngcheck -q /dev/null >/dev/null 2>&1; command -v pngcheck >/dev/null") == 0) {
        EXPECT_EQ(std::system(("pngcheck -q '" + png + "' >/dev/null").c_str()), 0);
    }
    auto decoded = image::decode({reinterpret_cast<const uint8_t*>(file.data()), file.size()},
                                 base::heap_allocator());
    ASSERT_TRUE(decoded);
    // The decoder premultiplies again: (128 x 128 + 127) / 255 = 64.
    EXPECT_EQ(decoded->pixels[0], 64);
    EXPECT_EQ(decoded->pixels[3], 128);
    image::Decoded_Image d = *decoded;
    // The decoder took the pixels from the heap allocator, so they are freed by hand once the
    // checks on them are done.
    base::array_free(d.pixels);
    // The stored bytes themselves are straight alpha: read back through python's PNG reader.
    std::string probe = "/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + png +
                        "').getpixel((3, 3)))\" 2>/dev/null";
    if (FILE* p = popen(probe.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, p)) { EXPECT_STREQ(line, "(128, 0, 0, 128)\n"); }
        pclose(p);
    }
    struct Case {
        std::string call, want_error;
        uint32_t w, h;
    };
    const std::string sized = "<svg width='10' height='30'/>";
    // A missing or nil height follows from the proportions: 3 wide at 200 x 100 is 1.5 high and
    // becomes 2, 1 wide is 0.5 and becomes 1, and 10 x 30 at width 100 gives 300. The limit of
    // 8192 holds for the height worked out, too. With (1, 2, 'x') the complaint is about the size,
    // so the numbers are checked before the texts. <html/> comes with both sizes, so that it gets
    // as far as the drawing.
    const Case cases[] = {
        {"svg_to_png(\"" + pic + "\", P, 3)", "", 3, 2},
        {"svg_to_png(\"" + pic + "\", P, 1)", "", 1, 1},
        {"svg_to_png(\"" + sized + "\", P, 100)", "", 100, 300},
        {"svg_to_png(\"" + sized + "\", P, 10, 7)", "", 10, 7},
        {"svg_to_png(\"" + pic + "\", P, 20, nil)", "", 20, 10},
        {"svg_to_png(\"<svg/>\", P, 10)",
         "svg_to_png: the picture has no size or viewBox to keep in proportion: give the height"},
        {"svg_to_png(\"<svg width='50%' height='9'/>\", P, 10)",
         "svg_to_png: the picture has no size or viewBox to keep in proportion: give the height"},
        {"svg_to_png(\"<svg viewBox='0 0 1 10000'/>\", P, 8000)",
         "svg_to_png: the size is 1 to 8192 pixels, not 8000 x 80000000"},
        {"svg_to_png(\"" + pic + "\", P, 0)",
         "svg_to_png: the size is 1 to 8192 pixels, not 0 x 0"},
        {"svg_to_png(\"" + pic + "\", P, 10, 9000)",
         "svg_to_png: the size is 1 to 8192 pixels, not 10 x 9000"},
        {"svg_to_png(\"<html/>\", P, 10, 10)",
         "svg_to_png: the picture can't be drawn (not SVG, or broken)"},
        {"svg_to_png(1, 2, 'x')", "svg_to_png needs a whole number here, not a text"},
        {"svg_to_png(1, 2, 3)", "svg_to_png needs a text here, not an int"},
        {"svg_to_png(1, P, 3)", "svg_to_png needs a text here, not an int"},
        {"svg_to_png(\"" + pic + "\", P, 3, 1.5)",
         "svg_to_png needs a whole number here, not a float"},
        {"svg_to_png(\"" + pic + "\", '" + dir + "/no/such/x.png', 3)",
         "svg_to_png: can't write " + dir + "/no/such/x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        std::string out = dir + "/b.png";
        // The cases share one output path, so a picture left by an earlier success would make a
        // refused call look as if it had written something.
        std::remove(out.c_str());
        Ran run = run_source("let P = '" + out + "'\n" + c.call);
        if (c.want_error.empty()) {
            ASSERT_TRUE(run.ok) << run.error;
            std::string f = read_bytes_of(out);
            ASSERT_GT(f.size(), 24u);
            EXPECT_EQ(be32(f, 16), c.w);
            EXPECT_EQ(be32(f, 20), c.h);
        } else {
            EXPECT_FALSE(run.ok);
            EXPECT_EQ(run.error, c.want_error);
            EXPECT_TRUE(read_bytes_of(out).empty());
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
} // namespace zerk_core
