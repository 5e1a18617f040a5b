// jq as users run it: rows {args, stdin, stdout, stderr, status} run against kivotool and, to
// check each row itself, against Debian's jq 1.6 (rows marked ours_only are where we differ on
// purpose); the program corpus compared with jq 1.6 run by run; depth limits; hosted runs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;
namespace fs = std::filesystem;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Jq_Fixture {
    std::string dir;
    Jq_Fixture() {
        char tmpl[] = "/tmp/kt-jq-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::ofstream(dir + "/two.json") << "{\"a\":1}\n{\"a\":\"x\"}\n";
        std::ofstream(dir + "/prog.jq") << "# adds one\n.a + 1\n";
        std::ofstream(dir + "/vals.json") << "1 [2] {\"c\":3}\n";
    }
    ~Jq_Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Jq_Fixture& fixture() {
    static Jq_Fixture f;
    return f;
}

const std::vector<Diff_Row>& rows() {
    static const std::vector<Diff_Row> r = {
        // Number literals are kept as written, in canonical form; computed numbers are not.
        {{"-c", "., map(.+0), (.[2] == 100000000000000000000)"},
         "[1.0, 1e2, 100000000000000000001, 0.00000012, -0]\n",
         "[1.0,1E+2,100000000000000000001,1.2E-7,-0]\n[1,100,1e+20,1.2e-07,0]\nfalse\n",
         "",
         0,
         true},
        // Generators: the right operand is the outer loop, value arguments of natives too.
        {{"-nc", "[(1,2) + (10,20)], [\"\\(1,2)-\\(3,4)\"], [range(0,1; 3,4)], [pow(2,3; 2,3)]"},
         "",
         "[11,12,21,22]\n[\"1-3\",\"2-3\",\"1-4\",\"2-4\"]\n[0,1,2,0,1,2,3,1,2,1,2,3]\n[4,9,8,27]\n",
         "",
         0},
        // Paths and update assignment.
        {{"-c", "(.a, .b) |= . + 1, .[] += (1, 10), del(.a), [paths], (.c //= 5)"},
         "{\"a\":1,\"b\":2}\n",
         "{\"a\":2,\"b\":3}\n{\"a\":2,\"b\":3}\n{\"a\":11,\"b\":12}\n{\"b\":2}\n[[\"a\"],[\"b\"]]\n{\"a\":1,"
         "\"b\":2,\"c\":5}\n",
         "",
         0},
        {{"-c", ".[] |= empty"}, "[1,2,3]\n", "[]\n", "", 0, true}, // jq 1.6 leaves [2]
        {{"-c", ".a = (1, 2), (.a.b |= 3), (.x[1] = 1)"},
         "{}\n",
         "{\"a\":1}\n{\"a\":2}\n{\"a\":{\"b\":3}}\n{\"x\":[null,1]}\n",
         "",
         0},
        {{"-c", "[path(..)], (null | path(.a[0].b)), ([1,2,3] | [path(.[1:3])])"},
         "{\"a\":[1]}\n",
         "[[],[\"a\"],[\"a\",0]]\n[\"a\",0,\"b\"]\n[[{\"start\":1,\"end\":3}]]\n",
         "",
         0},
        // Errors: the input's file and line, then the next input; a missing file is status 2.
        {{".a + 1", "two.json", "missing.json"},
         "",
         "2\n",
         "jq: error (at two.json:2): string (\"x\") and number (1) cannot be added\njq: error: Could "
         "not open file missing.json: No such file or directory\n",
         2},
        {{"-n", "$x + $y | foo(1)"},
         "",
         "",
         "jq: error: $x is not defined at <top-level>, line 1:\n$x + $y | foo(1)\njq: error: $y is "
         "not defined at <top-level>, line 1:\n$x + $y | foo(1)\njq: error: foo/1 is not defined at "
         "<top-level>, line 1:\n$x + $y | foo(1)\njq: 3 compile errors\n",
         3,
         true}, // jq 1.6 pads the line and names the end "$end",
        {{"-n", "1 +"},
         "",
         "",
         "jq: error: syntax error, unexpected end of file (Unix shell quoting issues?) at "
         "<top-level>, line 1:\n1 +\njq: 1 compile error\n",
         3,
         true}, // jq 1.6 pads the line and names the end "$end",
        {{"."},
         "[1,2",
         "",
         "jq: parse error: Unfinished JSON term at EOF at line 1, column 4\n",
         5,
         true},
        {{"-ne", "false"}, "", "false\n", "", 1},
        {{"-ne", "empty"}, "", "", "", 4},
        {{"-ne", "1, null"}, "", "1\nnull\n", "", 1},
        {{"-ne", "error(\"x\")"}, "", "", "jq: error (at <unknown>): x\n", 5},
        {{"-n", "\"bye\\n\" | halt_error(3)"}, "", "", "bye\n", 3},
        // Options.
        {{"-nc", "--arg", "x", "1", "--arg", "x", "2", "--argjson", "j", "{\"b\":[1]}",
          "$x, $ARGS"},
         "",
         "\"2\"\n{\"positional\":[],\"named\":{\"x\":\"2\",\"j\":{\"b\":[1]}}}\n",
         "",
         0,
         true}, // the last of two values of one name wins; jq 1.6 keeps the first
        {{"-nc", "$ARGS", "--args", "a", "b"},
         "",
         "{\"positional\":[\"a\",\"b\"],\"named\":{}}\n",
         "",
         0},
        {{"-r", "@csv"},
         "[1,\"a,b\",null,true,\"say \\\"hi\\\"\"]\n",
         "1,\"a,b\",,true,\"say \"\"hi\"\"\"\n",
         "",
         0},
        {{"-r", "@tsv, @sh"}, "[\"a\\tb\",\"it's\"]\n", "a\\tb\tit's\n'a\tb' 'it'\\''s'\n", "", 0},
        {{"-n", "--raw-output0", "\"a\", 1"},
         "",
         std::string("a\0"
                     "1\0",
                     4),
         "",
         0,
         true},
        {{"-nc", "--seq", "[1]"}, "", "\x1e[1]\n", "", 0},
        {{"-r", ".[]"}, "[\"a\\nb\", 1]\n", "a\nb\n1\n", "", 0},
        {{"-j", ".[]"}, "[\"a\", 1]\n", "a1", "", 0},
        {{"-a", "-c", "."},
         "[\"\xc3\xa9\xf0\x9f\x98\x80\"]\n",
         "[\"\\u00e9\\ud83d\\ude00\"]\n",
         "",
         0},
        {{"-S", "-c", "."},
         "{\"b\":{\"d\":1,\"c\":2},\"a\":0}\n",
         "{\"a\":0,\"b\":{\"c\":2,\"d\":1}}\n",
         "",
         0},
        {{"--tab", "."}, "{\"a\":[1]}\n", "{\n\t\"a\": [\n\t\t1\n\t]\n}\n", "", 0},
        {{"--indent", "1", "."}, "{\"a\":[1]}\n", "{\n \"a\": [\n  1\n ]\n}\n", "", 0},
        {{"-s", "-c", "."}, "1 2\n3\n", "[1,2,3]\n", "", 0},
        {{"-R", "-c", "."}, "a\nb", "\"a\"\n\"b\"\n", "", 0},
        {{"-Rs", "-c", "."}, "a\nb\n", "\"a\\nb\\n\"\n", "", 0},
        {{"-f", "prog.jq"}, "{\"a\":1}", "2\n", "", 0},
        {{"-c", ".", "vals.json"}, "", "1\n[2]\n{\"c\":3}\n", "", 0},
        {{"-c", "[., input]"}, "1 2 3 4\n", "[1,2]\n[3,4]\n", "", 0},
        {{"-n", "[inputs] | length"}, "1 2 3\n", "3\n", "", 0},
        {{"--indent", "8", "."},
         "",
         "",
         "jq: --indent takes a number between -1 and 7\njq: see 'jq --help' for the list of options.\nhttps://kivoterm.org/\n",
         2,
         true},
        {{"-x", "."},
         "",
         "",
         "jq: Unknown option -x\njq: see 'jq --help' for the list of options.\nhttps://kivoterm.org/\n",
         2,
         true},
        // The reader: messages with line and column; literals.
        {{"-c", "."},
         "{\"a\":1,\"a\":2} [1 2]",
         "{\"a\":2}\n",
         "jq: parse error: Expected separator between values at line 1, column 19\n",
         5,
         true},
        {{"-c", "."},
         "\"\\ud83d\\ude00\" \"\\udc00\"",
         "\"\xf0\x9f\x98\x80\"\n\"\xef\xbf\xbd\"\n",
         "",
         0},
        {{"-c", "."},
         "[.5, 01, 1e400, Infinity]",
         "[0.5,1,1E+400,1.7976931348623157e+308]\n",
         "",
         0,
         true},
        // Former bugs.
        // An exponent past 64 bits kept a literal that did not match the value.
        {{"-c", "."},
         "1e99999999999999999999 [-1e-99999999999999999999]",
         "1.7976931348623157e+308\n[-0]\n",
         "",
         0},
        {{"-c", "env | type, ($ENV | type)"}, "null", "\"object\"\n\"object\"\n", "", 0},
    };
    return r;
}

TEST(Jq, Rows) { kt_test::check_rows("jq", rows(), fixture().dir, false); }

TEST(Jq, RowsAgainstJq) { kt_test::check_rows_reference("/usr/bin/jq", rows(), fixture().dir); }

// The corpus: each program over an input, compared with jq 1.6's run (-c) on the same input.
TEST(Jq, CorpusAgainstJq) {
    if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
    std::map<std::string, std::string> inputs = {
        {"obj", "{\"a\":1,\"b\":{\"c\":2},\"d\":\"hello\"}"},
        {"arr", "[1,2,3,4,5]"},
        {"nested", "{\"a\":[{\"b\":1},{\"b\":\"two\",\"c\":[3]}],\"x\":null}"},
        {"num", "42"},
        {"str", "\"a b c\""},
        {"null", "null"},
        {"lines", "{\"a\":1}\n[2]\n\"three\"\n4\n"},
    };
    std::istringstream corpus(slurp(KIVO_SOURCE_DIR "/tools/cmd/test/jq/corpus.txt"));
    std::string line;
    int ran = 0;
    while (std::getline(corpus, line)) {
        if (line.empty() || line[0] == '#' || line.find("\tdiffers:") != std::string::npos)
            continue;
        size_t t = line.find('\t');
        ASSERT_NE(t, std::string::npos) << line;
        std::string input = line.substr(0, t), prog = line.substr(t + 1);
        ASSERT_TRUE(inputs.count(input)) << line;
        SCOPED_TRACE(line);
        kt_test::Hosted_Options opt;
        opt.in = inputs[input];
        opt.env_set = true;
        opt.env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
        auto ours = kt_test::run_hosted("jq", {"-c", prog}, opt);
        auto ref =
            kt_test::run_program({"jq", "-c", prog}, inputs[input], {}, {}, 1 << 20, "/usr/bin/jq");
        EXPECT_EQ(ours.out, ref.out);
        EXPECT_EQ(ours.err, ref.err);
        EXPECT_EQ(ours.status, ref.status);
        ran++;
    }
    EXPECT_GE(ran, 250);
}

// Nesting: 10,000 levels of input are read, 10,001 are refused; deep programs and endless
// recursion end in messages.
TEST(Jq, Depth) {
    const std::string tool = kt_test::tool_path();
    auto nest = [](int n, const std::string& mid) {
        return std::string(size_t(n), '[') + mid + std::string(size_t(n), ']');
    };
    auto ok = kt_test::run_program({"jq", "-c", "length"}, nest(10000, "1"), {}, {}, 1 << 20, tool);
    EXPECT_EQ(ok.out, "1\n");
    EXPECT_EQ(ok.status, 0);
    auto deep =
        kt_test::run_program({"jq", "-c", "length"}, nest(10001, "1"), {}, {}, 1 << 20, tool);
    EXPECT_EQ(deep.err,
              "jq: parse error: Exceeds depth limit for parsing at line 1, column 10002\n");
    auto prog =
        kt_test::run_program({"jq", "-n", std::string(20000, '(') + "1" + std::string(20000, ')')},
                             "", {}, {}, 1 << 20, tool);
    EXPECT_EQ(prog.status, 3);
    EXPECT_NE(prog.err.find("program nested too deeply"), std::string::npos);
    auto rec = kt_test::run_program({"jq", "-n", "def f: 1 + f; f"}, "", {}, {}, 1 << 20, tool);
    EXPECT_EQ(rec.status, 5);
    EXPECT_NE(rec.err.find("recursing too deeply"), std::string::npos);
}

// Hosted in the shell: the run moves to its own thread and back, output and status included.
TEST(Jq, Hosted) {
    kt_test::Hosted_Options opt;
    opt.in = "{\"a\":[1,2]}\n";
    auto r = kt_test::run_hosted("jq", {"-c", ".a | map(. * 10)"}, opt);
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.out, "[10,20]\n");
    EXPECT_EQ(r.status, 0);
    auto e = kt_test::run_hosted("jq", {"-n", "error(\"x\")"});
    EXPECT_EQ(e.err, "jq: error (at <unknown>): x\n");
    EXPECT_EQ(e.status, 5);
}

} // namespace
