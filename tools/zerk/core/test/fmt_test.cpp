// The formatter: a table of layouts (indentation by open brackets, the spacing rules, blank lines,
// comments, continued chains, glued tokens kept apart), its refusals, and every script of the
// tests and benchmarks formatted twice: the second pass must change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/zerk/core/fmt.h"

namespace zerk_core {
namespace {

// Each layout is checked twice over: the input must give exactly out, and formatting that result
// again must leave it alone.
TEST(Fmt, Layouts) {
    // Spaces are dropped only where the meaning survives: "a . . b" becomes "a. .b", since "a..b"
    // would read as a range. Inside commands and quoted texts the spacing is content, so "$ echo
    // a   b" keeps its double spaces and loses only those at the line's end.
    static const struct {
        const char* what;
        const char* in;
        const char* out;
    } cases[] = {
        {"a } moved to a line of its own", "if x {\n  y = 1 }\n", "if x {\n\ty = 1\n}\n"},
        {"a map's braces tight, a block's spaced", "let m = {a: 1}\nf(x => { y })\n",
         "let m = {a: 1}\nf(x => { y })\n"},
        {"operators and the ternary", "z = a?b:c\nx = {k:v}\nx = - 1\nq = a-b\n",
         "z = a ? b : c\nx = {k: v}\nx = -1\nq = a - b\n"},
        {"calls, keywords and members", "print (x)\nif(x) {}\nm . f ( )\n",
         "print(x)\nif (x) {}\nm.f()\n"},
        {"blank lines", "\n\nlet a = 1\n\n\n\nlet b = {\n\n  c: 1\n\n}\n",
         "let a = 1\n\nlet b = {\n\tc: 1\n}\n"},
        {"comments", "let k = 1   # note\nfn f() {\n# inside\n  return 1\n  # before the end\n}\n",
         "let k = 1 # note\nfn f() {\n\t# inside\n\treturn 1\n\t# before the end\n}\n"},
        {"a continued chain", "let c = l\n.where(x => x)\n|> f\n",
         "let c = l\n\t.where(x => x)\n\t|> f\n"},
        {"brackets opened on one line indent once", "f(g({\nv: 1\n}))\n", "f(g({\n\tv: 1\n}))\n"},
        {"dots that would read as ..", "x = a . . b\n", "x = a. .b\n"},
        {"a final line end added, blank lines only give nothing", "let a = 1", "let a = 1\n"},
        {"only blank lines", "\n\n  \n", ""},
        {"a command keeps its text", "$ echo  a   b   \nlet r = try $ ls\n",
         "$ echo  a   b\nlet r = try $ ls\n"},
        {"texts stay as written", "print( 'a  b' , r\"x  y\" , \"{ 1+2 }\" )\n",
         "print('a  b', r\"x  y\", \"{ 1+2 }\")\n"},
        {"a last comment without a line end", "let a = 1\n# end", "let a = 1\n# end\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fmt_Result r = format_text(c.in);
        // Stops at a refused input and shows the formatter's own message, as there is no text to
        // compare.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.text, c.out);
        Fmt_Result again = format_text(r.text);
        EXPECT_EQ(again.text, r.text);
    }
    // The text opened on the second line never closes. The formatter must refuse with a message
    // and the line where the trouble is, counted from 1, instead of returning a guess.
    Fmt_Result bad = format_text("let a = 1\nlet s = \"no end\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error_line, 2);
    EXPECT_FALSE(bad.error.empty());
}

// Every script the tests and benchmarks run, formatted twice.
TEST(Fmt, ScriptsOfTheTestsFormatOnceForAll) {
    int files = 0;
    for (const char* dir : {"/tools/zerk/test", "/tools/zerk/bench", "/tools/zerk/core/test"}) {
        std::string root = std::string(KIVO_SOURCE_DIR) + dir;
        // recursive_directory_iterator throws on a folder that doesn't exist, so a missing one is
        // passed over; the count at the end notices if too little was found.
        if (!std::filesystem::exists(root)) continue;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
            if (e.path().extension() != ".zk") continue;
            SCOPED_TRACE(e.path().string());
            // Binary mode hands the formatter the file's bytes with no line end conversion.
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            Fmt_Result once = format_text(ss.str());
            ASSERT_TRUE(once.ok) << once.error_line << ": " << once.error;
            // The first result is input for the second pass, so it must also still be accepted as
            // a script, not only come out equal.
            Fmt_Result twice = format_text(once.text);
            ASSERT_TRUE(twice.ok) << twice.error;
            EXPECT_EQ(twice.text, once.text);
            ++files;
        }
    }
    // Without this a wrong root folder would pass with no script read. At least 21 have to be
    // found.
    EXPECT_GT(files, 20);
}

} // namespace
} // namespace zerk_core
