// jq as users run it: rows {args, stdin, stdout, stderr, status} run against kivotool and, to
// check each row itself, against Debian's jq 1.6 (rows marked ours_only are where we differ on
// purpose); the program corpus compared with jq 1.6 run by run; depth limits; hosted runs.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <set>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;
namespace fs = std::filesystem;

struct Jq_Fixture {
    std::string dir;
    Jq_Fixture() {
        char tmpl[] = "/tmp/kt-jq-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::ofstream(dir + "/two.json") << "{\"a\":1}\n{\"a\":\"x\"}\n";
        std::ofstream(dir + "/prog.jq") << "# adds one\n.a + 1\n";
        // Definitions written in jq reached only through others (to_entries, from_entries,
        // map; split through splits), from a program file.
        std::ofstream(dir + "/chain.jq")
            << "with_entries(.value |= tostring) | [.[] | splits(\",\")]\n";
        std::ofstream(dir + "/vals.json") << "1 [2] {\"c\":3}\n";
        // Modules under lib/: a module with metadata and a data import, a path found as
        // a/b.jq before a/b/b.jq, one importing itself, one with a main expression, one whose
        // second definition calls a name nothing defines, two defining the same name.
        fs::create_directories(dir + "/lib/a/b");
        std::ofstream(dir + "/lib/m.jq")
            << "module {whatever: 1};\nimport \"d\" as $d;\ndef f: \"m.f\";\ndef g(x): [x, f, $d];\n";
        std::ofstream(dir + "/lib/d.json") << "1 2 3\n";
        std::ofstream(dir + "/lib/empty.json") << "";
        std::ofstream(dir + "/lib/a/b.jq") << "def ab: \"a/b\";\n";
        std::ofstream(dir + "/lib/a/b/b.jq") << "def ab: \"a/b/b\";\n";
        std::ofstream(dir + "/lib/self.jq") << "import \"self\" as s;\ndef x: 1;\n";
        std::ofstream(dir + "/lib/main.jq") << "def f: 1;\n2\n";
        std::ofstream(dir + "/lib/bad.jq") << "def ok: 1;\ndef f: g;\n";
        std::ofstream(dir + "/lib/one.jq") << "def f: \"one\";\n";
        std::ofstream(dir + "/lib/two.jq") << "def f: \"two\";\n";
        std::ofstream(dir + "/outside.jq") << "def f: 1;\n";
        std::ofstream(dir + "/lib/origin.jq") << "[get_prog_origin, get_jq_origin]\n";
        fs::create_symlink("../outside.jq", dir + "/lib/link.jq");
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

const std::string& fixture_dir() { return fixture().dir; }

const std::vector<Diff_Row>& rows() {
    static const std::vector<Diff_Row> r = {
        // Sort keys: one value per item, then a filter giving some items none or two.
        {{"-c", "sort_by(.a), group_by(.a), unique_by(.a), min_by(.a), max_by(.a), "
                "sort_by(if .a == 1 then empty else .a end), group_by(if .a == 2 then (1, 2) "
                "else .a end)"},
         "[{\"a\":2,\"b\":1},{\"a\":1},{\"a\":2},{\"a\":null},{\"a\":1,\"b\":0}]\n",
         "[{\"a\":null},{\"a\":1},{\"a\":1,\"b\":0},{\"a\":2,\"b\":1},{\"a\":2}]\n"
         "[[{\"a\":null}],[{\"a\":1},{\"a\":1,\"b\":0}],[{\"a\":2,\"b\":1},{\"a\":2}]]\n"
         "[{\"a\":null},{\"a\":1},{\"a\":2,\"b\":1}]\n"
         "{\"a\":null}\n{\"a\":2}\n"
         "[{\"a\":1},{\"a\":1,\"b\":0},{\"a\":null},{\"a\":2,\"b\":1},{\"a\":2}]\n"
         "[[{\"a\":null}],[{\"a\":1},{\"a\":1,\"b\":0}],[{\"a\":2,\"b\":1},{\"a\":2}]]\n",
         "",
         0},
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
        // Calls in tail position run in constant stack: a million of them, through an if, a
        // pipe, a comma and an inner definition, with a filter argument handed down; and the
        // cartesian product of value arguments of a call that is not a tail call.
        {{"-nc", "def f($n): if $n == 0 then \"done\" else f($n - 1) end; f(1000000)"},
         "",
         "\"done\"\n",
         "",
         0},
        {{"-nc", "def f(g; $n): if $n == 0 then [g] else ($n - 1 | f(g; .)) end; f(1, 2; 1000000)"},
         "",
         "[1,2]\n",
         "",
         0},
        {{"-nc", "def f($n): def g: f($n - 1); if $n == 0 then 0 else (., g) end; [f(5)], "
                 "(def f($a; $b): [$a, $b]; f(1, 2; 3, 4))"},
         "",
         "[null,null,null,null,null,0]\n[1,3]\n[1,4]\n[2,3]\n[2,4]\n",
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
        // An input's line runs through the end of the line it ends on: values sharing a line
        // share it, blank lines after a value are not its own, and the last line stays once
        // the input is used up; the same in the messages, under --stream and --seq.
        {{"-c", "[., input_line_number]"},
         "1 2\n3\n\n\n4\n",
         "[1,1]\n[2,1]\n[3,2]\n[4,5]\n",
         "",
         0},
        {{"-c", "if . == 3 then error(\"x\") else input_line_number end"},
         "[1,\n2] 3\n",
         "2\n",
         "jq: error (at <stdin>:2): x\n",
         5},
        {{"-n", "[inputs] | input_line_number"}, "1\n2\n", "2\n", "", 0},
        {{"-c", "--stream", "[., input_line_number]"},
         "\"a\"\n\"b\"",
         "[[[],\"a\"],1]\n[[[],\"b\"],1]\n",
         "",
         0},
        {{"-c", "--seq", "[., input_line_number]"},
         "\x1e"
         "1 2\n\x1e"
         "3\n",
         "\x1e[1,1]\n\x1e[2,1]\n\x1e[3,2]\n",
         "",
         0},
        {{"-n", "$x + $y | foo(1)"},
         "",
         "",
         "jq: error: $x is not defined at <top-level>, line 1:\n$x + $y | foo(1)\njq: error: $y is "
         "not defined at <top-level>, line 1:\n$x + $y | foo(1)\njq: error: foo/1 is not defined at "
         "<top-level>, line 1:\n$x + $y | foo(1)\njq: 3 compile errors\n",
         3,
         true}, // jq 1.6 pads the line and names the end "$end",
        // A break with no label around it ends the check and is shown with the whole program,
        // after the names found before it; a label in scope, $__prog_args and the scope outside
        // a pattern for its key expressions pass the check.
        {{"-n", "$x | (label $a | break $a) |\nbreak $out | $y"},
         "",
         "",
         "jq: error: $x is not defined at <top-level>, line 1:\n$x | (label $a | break $a) |\n"
         "jq: error: $*label-out is not defined at <top-level>, line 1:\n$x | (label $a | break "
         "$a) |\nbreak $out | $y\njq: 2 compile errors\n",
         3,
         true},
        {{"-nc", "label $out | 1, break $out"}, "", "1\n", "", 0},
        {{"-nc", "(try $__prog_args catch .), ({\"k\":2} as {(\"k\"): $v} | $v)"},
         "",
         "\"$__prog_args is not defined\"\n2\n",
         "",
         0,
         true},
        {{"-nc", "1 as $a | {\"b\":2} as {($a | tostring): $b, $c} | [$a, $b, $c]"},
         "",
         "[1,null,null]\n",
         "",
         0},
        {{"-n", "{} as {($z): $z} | $z"},
         "",
         "",
         "jq: error: $z is not defined at <top-level>, line 1:\n{} as {($z): $z} | $z\njq: 1 "
         "compile error\n",
         3,
         true},
        // Members of two kinds fail containment as two values of two kinds do; elements of
        // another kind in an array are passed over.
        {{"-nc",
          "(try ({\"a\":1} | contains({\"a\":\"x\"})) catch .), (try ({\"a\":{\"b\":[1]}} | "
          "contains({\"a\":{\"b\":{}}})) catch .), ({\"a\":1} | contains({\"b\":\"x\"})), "
          "([1, \"ab\"] | contains([\"b\"])), ([[1]] | contains([1])), (true | contains(false))"},
         "",
         "\"number (1) and string (\\\"x\\\") cannot have their containment checked\"\n"
         "\"array ([1]) and object ({}) cannot have their containment checked\"\nfalse\ntrue\n"
         "false\nfalse\n",
         "",
         0,
         true}, // jq 1.6 answers false for members of two kinds and fails on true and false
        // Of a name the environment holds twice the first entry counts, for env and $ENV alike.
        {{"-nc", "[env.KT_TWICE, $ENV.KT_TWICE, (env | has(\"KT_TWICE=\"))]"},
         "",
         "[\"first\",\"first\",false]\n",
         "",
         0,
         true, // jq 1.6 keeps the last
         {"KT_TWICE=first", "KT_TWICE=second"}},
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
        // The messages of natives of one value.
        {{"-nc", "[(5 | try min catch .), (5 | try max catch .), ({} | try sort catch .), "
                 "(\"[1]\" | try tonumber catch .), (\" 12 \" | tonumber), (\"12x\" | try "
                 "tonumber catch .), (\"1 2\" | try tonumber catch .), ([] | min), ([1, \"a\"] | "
                 "max)]"},
         "",
         "[\"number (5) and number (5) cannot be iterated over\",\"number (5) and number (5) "
         "cannot be iterated over\",\"object ({}) cannot be sorted, as it is not an "
         "array\",\"string (\\\"[1]\\\") cannot be parsed as a number\",12,\"Invalid numeric "
         "literal at EOF at line 1, column 3 (while parsing '12x')\",\"Unexpected extra JSON "
         "values (while parsing '1 2')\",null,\"a\"]\n",
         "",
         0},
        // fromjson reports the fault of what follows a value; jq 1.6 agrees.
        {{"-nc", "[(\"1 x\", \"1 ]\", \"1 2\", \"  \" | try fromjson catch .)]"},
         "",
         "[\"Invalid numeric literal at EOF at line 1, column 3 (while parsing '1 x')\",\"Unmatched "
         "']' at line 1, column 3 (while parsing '1 ]')\",\"Unexpected extra JSON values (while "
         "parsing '1 2')\",\"Expected JSON value (while parsing '  ')\"]\n",
         "",
         0},
        // tonumber: an empty text is a bad number, and a value that is no number is named as
        // such whatever follows it.
        {{"-nc", "[(\"\", \"[1] 2\", \"1 x\" | try tonumber catch .)]"},
         "",
         "[\"Invalid numeric literal at EOF at line 1, column 0 (while parsing '')\",\"string "
         "(\\\"[1] 2\\\") cannot be parsed as a number\",\"Unexpected extra JSON values (while "
         "parsing '1 x')\"]\n",
         "",
         0,
         true}, // jq 1.6 reads the text as fromjson does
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
        // A word that looks like a negative number, after the filter, is an input file also
        // under --args and --jsonargs.
        {{"-nc", "--args", "$ARGS.positional", "a", "-1"}, "", "[\"a\"]\n", "", 0, true},
        {{"-c", "--jsonargs", "$ARGS.positional", "1", "-1"},
         "",
         "",
         "jq: error: Could not open file -1: No such file or directory\n",
         2,
         true},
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
        // application/json-seq input: damaged records are reported and passed over.
        {{"-c", "--seq", "."},
         "\x1e"
         "1\n\x1e[2\x1e"
         "3\n",
         "\x1e"
         "1\n\x1e"
         "3\n",
         "jq: ignoring parse error: Truncated value at line 2, column 4\n",
         0,
         true}, // jq 1.6 leaves out the "jq: " in front
        {{"-c", "--seq", "."},
         "\x1e{\"a\":1}\n\x1etrue\x1e\"x\n",
         "\x1e{\"a\":1}\n",
         "jq: ignoring parse error: Truncated value at line 2, column 6\njq: ignoring parse error: "
         "Unfinished string at EOF at line 3, column 0\n",
         0,
         true},
        {{"-c", "--seq", "."},
         "\x1e"
         "12",
         "",
         "jq: ignoring parse error: Potentially truncated top-level numeric value at EOF at line 1, "
         "column 3\n",
         0,
         true},
        {{"-c", "--seq", "."},
         "x",
         "",
         "jq: ignoring parse error: Unfinished abandoned text at EOF at line 1, column 1\n",
         0,
         true},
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
        // A slurped raw text with bad UTF-8 is repaired as a raw line is, so that the string
        // functions count and cut it as they do every other string.
        {{"-Rs", "-c", "[utf8bytelength, sub(\"b\"; \"c\")]"},
         "a\xff"
         "b\xc3",
         "[8,\"a\xef\xbf\xbd"
         "c\xef\xbf\xbd\"]\n",
         "",
         0},
        {{"-f", "prog.jq"}, "{\"a\":1}", "2\n", "", 0},
        {{"-c", "-f", "chain.jq"}, "{\"a\":\"x,y\",\"b\":2}", "[\"x\",\"y\",\"2\"]\n", "", 0},
        {{"-c", ".", "vals.json"}, "", "1\n[2]\n{\"c\":3}\n", "", 0},
        {{"-c", "[., input]"}, "1 2 3 4\n", "[1,2]\n[3,4]\n", "", 0},
        {{"-n", "[inputs] | length"}, "1 2 3\n", "3\n", "", 0},
        // `input` with nothing left fails with "break", at the last input's position (its text
        // already freed).
        {{"-nc", "[inputs | type], input"},
         "1 \"two\" [3,4] {\"five\":5} null true",
         "[\"number\",\"string\",\"array\",\"object\",\"null\",\"boolean\"]\n",
         "jq: error (at <stdin>:0): break\n",
         5,
         true}, // jq 1.6 names no position once its input is used up
        {{"-nc", "[inputs], input", "vals.json"},
         "",
         "[1,[2],{\"c\":3}]\n",
         "jq: error (at vals.json:1): break\n",
         5,
         true},
        {{"-n", "input"}, "", "", "jq: error (at <stdin>:0): break\n", 5},
        {{"-c", "[., (try input catch .)]"}, "1\n", "[1,\"break\"]\n", "", 0},
        {{"--indent", "8", "."},
         "",
         "",
         "jq: --indent takes a number between -1 and 7\njq: see 'jq --help' for the list of options.\nhttps://kivoterm.org/\n",
         2,
         true},
        // --indent reads a whole number as the other options of the tool do: a base prefix and
        // "_" between digits (jq 1.6 takes the leading decimal digits only).
        {{"--indent", "0x3", "."}, "[1]\n", "[\n   1\n]\n", "", 0, true},
        {{"--indent", "+0b1_1", "."}, "[1]\n", "[\n   1\n]\n", "", 0, true},
        {{"--indent", "1_0", "."},
         "",
         "",
         "jq: --indent takes a number between -1 and 7\njq: see 'jq --help' for the list of "
         "options.\nhttps://kivoterm.org/\n",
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
        // Specials.
        {{"-nc",
          "$__loc__, (1 | until(. > 100; . * 3)), ({\"a\":{\"b\":1}} | getpath([\"a\",\"b\"]), "
          "getpath([\"x\",\"y\"])), [first(range(5;10))], (\"a,b\" | [splits(\",\")]), [.[]?], "
          "(try error({\"x\":1}) catch .x), isempty(empty)"},
         "",
         "{\"file\":\"<top-level>\",\"line\":1}\n243\n1\nnull\n[5]\n[\"a\",\"b\"]\n[]\n1\ntrue\n",
         "",
         0},
        {{"-nc", "[1 | limit(3; repeat(. * 2))], [limit(0; 1, 2)], [\"f\", \"foobar\" | @base32], "
                 "[\"MZXW6===\", \"mzxw6\" | @base32d], (\"M1\" | try @base32d catch .)"},
         "",
         "[2,2,2]\n[]\n[\"MY======\",\"MZXW6YTBOI======\"]\n[\"foo\",\"foo\"]\n\"string "
         "(\\\"M1\\\") is not valid base32 data\"\n",
         "",
         0,
         true}, // limit(0) gives nothing; jq 1.6 gives [1], and lacks @base32d
        // Dates: fractions, the bounds and the formatter's own forms.
        {{"-nc",
          "(-1.5 | gmtime, strftime(\"%T\")), (5 * 3600 + 4 * 86400 | strftime(\"%e|%-d|%_H|%^a|%10A|%z|%q|%\")), "
          "([1970,12,1,0,0,0,0,0] | mktime), (\"10:30\" | strptime(\"%H:%M\")), (\"12:00 am\" | "
          "strptime(\"%I:%M %p\")[3]), (\"2015 10 1\" | strptime(\"%Y %U %w\")[1:3]), "
          "(\"2015-03-05 UTC\" | strptime(\"%Y-%m-%d\")[8]), (-1 | gmtime | try mktime catch .), (1e18 "
          "| try gmtime catch .), (0 | try strftime(\"\") catch .), (\"x\" | try "
          "strptime(\"%Y\") catch .)"},
         "",
         "[1969,11,31,23,59,58.5,3,364]\n\"23:59:59\"\n\" 5|5| 5|MON|    Monday|+0000|%q|%\"\n31536000\n"
         "[1900,0,0,10,30,0,8,367]\n0\n[2,9]\n\" UTC\"\n\"invalid gmtime representation\"\n\"error "
         "converting number of seconds since epoch to datetime\"\n\"strftime/1: unknown system "
         "failure\"\n\"date \\\"x\\\" does not match format \\\"%Y\\\"\"\n",
         "",
         0,
         true}, // jq 1.6 rounds fractions, pads other ways and words its errors its own way
        // A user's definition shadows the library's for the user's program only.
        {{"-nc", "def length: 1; def map_values(f): \"mine\"; def any(g; c): \"mine\"; ([1,2] | "
                 "length), ({\"a\":1} | map_values(. + 1)), ([false, true] | any)"},
         "",
         "1\n\"mine\"\ntrue\n",
         "",
         0},
        {{"-n", "{} | halt_error"}, "", "", "{}\n", 5},
        // any and all stop at the first element that decides, so a later element that fails,
        // or a generator without end, is never reached; abs leaves what is not below 0 as it is.
        {{"-nc", "([1, \"a\"] | any(. + 1 > 0), all(. + 1 < 0)), ([true, 1] | any), ([false, 1] "
                 "| all), ([1] | any(repeat(true))), (\"abc\", -0, -1.5 | abs), (null | try abs "
                 "catch .)"},
         "",
         "true\nfalse\ntrue\nfalse\ntrue\n\"abc\"\n-0\n1.5\n\"null (null) cannot be negated\"\n",
         "",
         0,
         true}, // jq 1.6 reduces over every element and lacks abs
        // Arrays made by addition, appended to again: each result stands on its own, whether it
        // filled the store of the array it grew from or had to copy it.
        {{"-nc", "([1] + [2]) as $x | ($x + [3]) as $a | ($x + [4]) as $b | ($a + [5]) as $c | "
                 "[$x, $a, $b, $c, $x + $x, $a + $a], (reduce range(4) as $i ([]; . + [$i]) | . + "
                 "., .[1:] + [9])"},
         "",
         "[[1,2],[1,2,3],[1,2,4],[1,2,3,5],[1,2,1,2],[1,2,3,1,2,3]]\n[0,1,2,3,0,1,2,3]\n[1,2,3,9]\n",
         "",
         0},
        // A reduce that sets one member changes its own copy of the accumulator in place: the
        // init it started from, a second init, keys past the size that gets an index, keys read
        // from the accumulator, a member removed, and the updates that take the general step.
        // A foreach's update sees the accumulator it started from, also after its first output.
        {{"-nc",
          "({\"a\":0} as $o | [reduce (1,2) as $i ($o; .[\"k\\($i)\"] = $i), $o]), [reduce (1,2) "
          "as $i ({}, {\"z\":0}; .a += $i)], (reduce (1,2) as $i ({}; .a //= $i)), (reduce (1,2) "
          "as $x (null; .n += $x)), (reduce range(40) as $i ({}; .[\"k\\($i % 20)\"] += 1) | "
          "[length, .k0, .k19, (keys_unsorted | .[:3])]), (reduce range(3) as $i "
          "({\"next\":\"a\"}; .[.next] = $i)), (reduce (\"a\",\"b\") as $k "
          "({\"a\":1,\"b\":2,\"c\":3}; .[$k] |= empty)), (reduce (1,2) as $i ({}; .p = .)), (try "
          "(reduce 1 as $k ({}; .[$k] = 1)) catch .), (try (reduce 1 as $x (5; .a = 1)) catch .), "
          "(try (reduce 1 as $x ({}; .a -= 1)) catch .), [foreach (1,2) as $x (0; (.+1, .+10))]"},
         "",
         "[{\"a\":0,\"k1\":1,\"k2\":2},{\"a\":0}]\n[{\"a\":3},{\"z\":0,\"a\":3}]\n{\"a\":1}\n"
         "{\"n\":3}\n[20,2,2,[\"k0\",\"k1\",\"k2\"]]\n{\"next\":\"a\",\"a\":2}\n{\"c\":3}\n"
         "{\"p\":{\"p\":{}}}\n\"Cannot index object with number\"\n\"Cannot index number with "
         "string \\\"a\\\"\"\n\"null (null) and number (1) cannot be subtracted\"\n[1,10,11,20]\n",
         "",
         0},
        // Objects large enough for a key index: lookups once it is built, a member set (sharing
        // the index), one deleted, an addition, a fold growing the object past several sizes of
        // index, and text with a repeated key.
        {{"-nc",
          "([range(40) | {key: \"k\\(.)\", value: .}] | from_entries) as $o | [$o.k0, "
          "$o.k39, $o.k40], ($o | .k5 = \"x\" | [.k5, .k39, .k6, length]), ($o | del(.k7) | "
          "[.k7, .k8, .k39, length]), ($o + {\"k3\": \"y\", \"new\": 1} | [.k3, .new, .k39, "
          "length]), (reduce range(40; 100) as $i ($o; .[\"k\\($i)\"] = $i) | [.k0, .k99, "
          ".k55, length]), (\"{\" + ([range(20) | \"\\\"k\\(.)\\\":\\(.)\"] | join(\",\")) + "
          "\",\\\"k0\\\":\\\"again\\\"}\" | fromjson | [.k0, .k19, length, "
          "keys_unsorted[0]])"},
         "",
         "[0,39,null]\n[\"x\",39,6,40]\n[null,8,39,39]\n[\"y\",1,39,41]\n[0,99,55,100]\n"
         "[\"again\",19,20,\"k0\"]\n",
         "",
         0},
        // Repeated keys in text: each key keeps its first place and takes its last value, at
        // the start, middle and end, three times over, nested inside a repeated member, among
        // records of one shape, and in objects above 16 keys (long keys, every key twice, and
        // none repeated).
        {{"-c", "[., length]"},
         "{\"a\":1,\"b\":2,\"a\":3}\n"
         "{\"a\":1,\"a\":2,\"a\":3}\n"
         "{\"x\":1,\"y\":2,\"z\":3,\"y\":4}\n"
         "{\"\":1,\"k\":{\"n\":1,\"n\":[1,{\"q\":1,\"q\":2}]},\"\":2}\n"
         "[{\"a\":1,\"b\":2},{\"a\":1,\"b\":2,\"a\":3},{\"a\":1,\"b\":2},{\"b\":1,"
         "\"a\":2,\"b\":3}]\n"
         "{\"key_number_00\":0,\"key_number_01\":1,\"key_number_02\":2,\"key_number_03\":3,"
         "\"key_number_04\":4,\"key_number_05\":5,\"key_number_06\":6,\"key_number_07\":7,"
         "\"key_number_08\":8,\"key_number_09\":9,\"key_number_10\":10,\"key_number_11\":11,"
         "\"key_number_12\":12,\"key_number_13\":13,\"key_number_14\":14,\"key_number_15\":15,"
         "\"key_number_16\":16,\"key_number_17\":17,\"key_number_18\":18,\"key_number_19\":19,"
         "\"key_number_00\":\"first again\",\"key_number_09\":\"middle again\","
         "\"key_number_19\":\"last again\"}\n"
         "{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,"
         "\"k8\":8,\"k9\":9,\"k10\":10,\"k11\":11,\"k12\":12,\"k13\":13,\"k14\":14,"
         "\"k15\":15,\"k16\":16,\"k17\":17,\"k18\":18,\"k19\":19,\"k20\":20,\"k21\":21,"
         "\"k22\":22,\"k23\":23}\n"
         "{\"r0\":0,\"r0\":100,\"r1\":1,\"r1\":101,\"r2\":2,\"r2\":102,\"r3\":3,"
         "\"r3\":103,\"r4\":4,\"r4\":104,\"r5\":5,\"r5\":105,\"r6\":6,\"r6\":106,"
         "\"r7\":7,\"r7\":107,\"r8\":8,\"r8\":108,\"r9\":9,\"r9\":109,\"r10\":10,"
         "\"r10\":110,\"r11\":11,\"r11\":111,\"r12\":12,\"r12\":112,\"r13\":13,"
         "\"r13\":113,\"r14\":14,\"r14\":114,\"r15\":15,\"r15\":115,\"r16\":16,"
         "\"r16\":116,\"r17\":17,\"r17\":117}\n",
         "[{\"a\":3,\"b\":2},2]\n"
         "[{\"a\":3},1]\n"
         "[{\"x\":1,\"y\":4,\"z\":3},3]\n"
         "[{\"\":2,\"k\":{\"n\":[1,{\"q\":2}]}},2]\n"
         "[[{\"a\":1,\"b\":2},{\"a\":3,\"b\":2},{\"a\":1,\"b\":2},{\"b\":3,\"a\":2}],"
         "4]\n"
         "[{\"key_number_00\":\"first again\",\"key_number_01\":1,\"key_number_02\":2,"
         "\"key_number_03\":3,\"key_number_04\":4,\"key_number_05\":5,\"key_number_06\":6,"
         "\"key_number_07\":7,\"key_number_08\":8,\"key_number_09\":\"middle again\","
         "\"key_number_10\":10,\"key_number_11\":11,\"key_number_12\":12,\"key_number_13\":13,"
         "\"key_number_14\":14,\"key_number_15\":15,\"key_number_16\":16,\"key_number_17\":17,"
         "\"key_number_18\":18,\"key_number_19\":\"last again\"},20]\n"
         "[{\"k0\":0,\"k1\":1,\"k2\":2,\"k3\":3,\"k4\":4,\"k5\":5,\"k6\":6,\"k7\":7,"
         "\"k8\":8,\"k9\":9,\"k10\":10,\"k11\":11,\"k12\":12,\"k13\":13,\"k14\":14,"
         "\"k15\":15,\"k16\":16,\"k17\":17,\"k18\":18,\"k19\":19,\"k20\":20,\"k21\":21,"
         "\"k22\":22,\"k23\":23},24]\n"
         "[{\"r0\":100,\"r1\":101,\"r2\":102,\"r3\":103,\"r4\":104,\"r5\":105,"
         "\"r6\":106,\"r7\":107,\"r8\":108,\"r9\":109,\"r10\":110,\"r11\":111,"
         "\"r12\":112,\"r13\":113,\"r14\":114,\"r15\":115,\"r16\":116,\"r17\":117},"
         "18]\n",
         "",
         0},
        // A read that failed inside nested containers leaves nothing behind for the next one.
        {{"-nc",
          "(try (\"[{\\\"a\\\":[1,{\\\"b\\\":2}\" | fromjson) catch \"bad\"), (\"[{\\\"a\\\":1,"
          "\\\"b\\\":[2],\\\"a\\\":[3,{\\\"c\\\":1,\\\"c\\\":4}]},[5]]\" | fromjson)"},
         "",
         "\"bad\"\n[{\"a\":[3,{\"c\":4}],\"b\":[2]},[5]]\n",
         "",
         0},
        // last keeps the path of its last output; without outputs it gives null.
        {{"-c", "path(last(.a, .b)), [path(last(.a[]))], last(empty)"},
         "{\"a\":[1,2]}\n",
         "[\"b\"]\n[[\"a\",1]]\nnull\n",
         "",
         0,
         true}, // jq 1.6's last goes through reduce, whose result is no path
        {{"-c", "strptime(\"%s\")"},
         "\"86400 x\"\n",
         "[1970,0,2,0,0,0,5,1,\" x\"]\n",
         "",
         0,
         false,
         {"TZ=UTC"}},
        // Math natives and the definitions written in jq.
        {{"-nc",
          "(3 | frexp), (3.5 | modf), ((-0.5) | lgamma_r | .[1]), ((-1.5) | lgamma_r | .[1]), "
          "([1,3,5] | bsearch(3), bsearch(4)), (2 | IN(1, 2)), ([[1,2],[3]] | transpose), "
          "({\"a\":1,\"b\":{\"c\":2,\"d\":3}} | pick(.b.c)), (INDEX({\"id\":1},{\"id\":2}; "
          ".id)), ([1,2] | fmin(.[0]; .[1]), ldexp(3; 2), copysign(3; -1)), (try pow10 catch .)"},
         "",
         "[0.75,2]\n[0.5,3]\n-1\n1\n1\n-3\ntrue\n[[1,3],[2,null]]\n{\"b\":{\"c\":2}}\n{\"1\":{"
         "\"id\":1},\"2\":{\"id\":2}}\n1\n12\n-3\n\"Error: pow10/0 not found at build time\"\n",
         "",
         0,
         true}, // jq 1.6 lacks pick
        // The streaming form: leaf and closing events, a cut-off text, slurped events.
        {{"-c", "--stream", "."},
         "[1,[2]] {\"a\":{}} 3 []",
         "[[0],1]\n[[1,0],2]\n[[1,0]]\n[[1]]\n[[\"a\"],{}]\n[[\"a\"]]\n[[],3]\n[[],[]]\n",
         "",
         0},
        {{"-c", "--stream", "."},
         "[1,2",
         "[[0],1]\n",
         "jq: parse error: Unfinished JSON term at EOF at line 1, column 4\n",
         5,
         true}, // jq 1.6 loses the message and ends with 0
        // -e looks at the results before a fault of streamed input counts: the event before
        // the fault ran (no output, or a false one).
        {{"-c", "--stream", "-e", "empty"},
         "[1,2",
         "",
         "jq: parse error: Unfinished JSON term at EOF at line 1, column 4\n",
         4,
         true},
        {{"-c", "--stream", "-e", "false"},
         "[1,2",
         "false\n",
         "jq: parse error: Unfinished JSON term at EOF at line 1, column 4\n",
         1,
         true},
        {{"-c", "--stream", "-e", "1"},
         "[1,2",
         "1\n",
         "jq: parse error: Unfinished JSON term at EOF at line 1, column 4\n",
         5,
         true},
        {{"-c", "--stream-errors", "."},
         "[1,2",
         "[[0],1]\n[\"Unfinished JSON term at EOF at line 1, column 4\",[1]]\n",
         "",
         0,
         true},
        {{"-c", "--stream", ".a"},
         "{\"a\":[1,2,}\n",
         "",
         "jq: parse error: Unmatched '}' at line 1, column 11\njq: error (at <stdin>:1): Cannot index "
         "array with string \"a\"\njq: error (at <stdin>:1): Cannot index array with string \"a\"\n",
         5,
         true}, // the events before the fault run after its message; jq 1.6 ends with 2
        {{"-c", "--stream", "-s", "."}, "[1,2]", "[[[0],1],[[1],2]]\n[[1]]\n", "", 0},
        {{"-c", "--stream", "-s", "."}, "3", "[[[],3]]\n", "", 0},
        // With -n, --slurp gathers the inputs into the one value that input takes.
        {{"-nc", "-s", "[., input, [inputs]]"}, "1 2", "[null,[1,2],[]]\n", "", 0},
        {{"-ncRs", "[inputs]"}, "a\nb", "[\"a\\nb\"]\n", "", 0},
        // input, run on an event, takes the next events of the same value before the next
        // value's.
        {{"-c", "--stream", "input"}, "[1,[2]] {\"a\":3}", "[[1,0],2]\n[[1]]\n[[\"a\"]]\n", "", 0},
        {{"-c", "--stream", "-R", "."},
         "a\nb\n",
         "[[],\"a\"]\n[[],\"b\"]\n",
         "",
         0,
         true}, // jq 1.6 passes raw lines through whole
        {{"-nc", "--stream", "[inputs]"},
         "[1,2] [3]",
         "[[[0],1],[[1],2],[[1]],[[0],3],[[0]]]\n",
         "",
         0},
        {{"-c", "[tostream], fromstream(tostream), [1 | truncate_stream([[0],1],[[1,0],2],[[1,0]],"
                "[[1]])], [1.9 | truncate_stream([[0,\"a\"],1])]"},
         "{\"a\":[1,{\"b\":2}],\"c\":{}}",
         "[[[\"a\",0],1],[[\"a\",1,\"b\"],2],[[\"a\",1,\"b\"]],[[\"a\",1]],[[\"c\"],{}],[[\"c\"]]]\n"
         "{\"a\":[1,{\"b\":2}],\"c\":{}}\n[[[0],2],[[0]]]\n[[[\"a\"],1]]\n",
         "",
         0},
        {{"-nc",
          "[fromstream(([[\"a\",0],1],[[\"a\",0]]), ([[],5]))], (try fromstream(1) catch .), "
          "(try (\"x\" | truncate_stream([[0],1])) catch .)"},
         "",
         "[5]\n\"Invalid stream event 1\"\n\"string (\\\"x\\\") number required\"\n",
         "",
         0,
         true}, // jq 1.6 words the errors its own way
        // Regular expressions: flags, code-point offsets, the capture forms, scan, split, sub.
        {{"-c", "test(\"ES\"; \"i\"), test([\"ES\", \"i\"]), [match(\"b\").offset], (.[1:] | "
                "match(\"\u00e9\")), [match(\"\"; \"gn\")]"},
         "\"a\u00e9 b\"",
         "false\nfalse\n[3]\n{\"offset\":0,\"length\":1,\"string\":\"\xc3\xa9\",\"captures\":[]}\n[]\n",
         "",
         0},
        {{"-nc", "\"xyz\" | match(\"(a)?y\"), match(\"(?<n>a*)y\"), capture(\"(?<a>x)(?<b>q)?\"), "
                 "(\"xay\" | match(\"(?<n>a)y\"))"},
         "",
         "{\"offset\":1,\"length\":1,\"string\":\"y\",\"captures\":[{\"offset\":-1,\"string\":null,"
         "\"length\":0,\"name\":null}]}\n{\"offset\":1,\"length\":1,\"string\":\"y\",\"captures\":[{"
         "\"offset\":1,\"string\":\"\",\"length\":0,\"name\":\"n\"}]}\n{\"a\":\"x\",\"b\":null}\n{"
         "\"offset\":1,\"length\":2,\"string\":\"ay\",\"captures\":[{\"offset\":1,\"length\":1,"
         "\"string\":\"a\",\"name\":\"n\"}]}\n",
         "",
         0},
        {{"-nc", "(\"a1b22\" | [scan(\"[0-9]+\")]), (\"a1b2\" | [scan(\"([a-z])([0-9])\")]), "
                 "(\"a, b,c\" | split(\", *\"; null)), (\"\" | split(\"x\"; null)), (\"a.b\" | "
                 "[splits(\"\\\\.\")]), (\"abab\" | sub(\"b\"; \"X\"), gsub(\"B\"; \"X\"; \"i\")), "
                 "(\"ab\" | [gsub(\"b\"; \"1\", \"2\")], sub(\"x\"; \"y\")), (\"aXbX\" | "
                 "[sub(\"(?<x>X)\"; \"<\\(.x)>\"; \"g\")])"},
         "",
         "[\"1\",\"22\"]\n[[\"a\",\"1\"],[\"b\",\"2\"]]\n[\"a\",\"b\",\"c\"]\n[\"\"]\n[\"a\",\"b\"]\n"
         "\"aXab\"\n\"aXaX\"\n[\"a1\",\"a2\"]\n\"ab\"\n[\"a<X>b<X>\"]\n",
         "",
         0},
        {{"-nc", "\"abc\" | [match(\"\"; \"g\") | .offset], split(\"\"; null), gsub(\"\"; \"-\"), "
                 "(\"ab\" | sub(\"b\"; empty))"},
         "",
         "[0,1,2,3]\n[\"\",\"a\",\"b\",\"c\",\"\"]\n\"-a-b-c-\"\n\"ab\"\n",
         "",
         0,
         true}, // jq 1.6 misses the empty match at the end, loops on gsub and drops sub's input
        {{"-nc",
          "\"abc\" | try test(\"b\"; \"q\") catch ., (123 | try test(\"1\") catch .), (try "
          "test(\"a\"; 1) catch .), (\"ab\" | try sub(\"b\"; 1) catch .), (try test({}) catch .)"},
         "",
         "\"q is not a valid modifier string\"\n\"number (123) cannot be matched, as it is not a "
         "string\"\n\"number (1) is not a string\"\n\"string (\\\"a\\\") and number (1) cannot be "
         "added\"\n\"object not a string or array\"\n",
         "",
         0,
         true}, // jq 1.6 words the last one "object ({}) cannot be matched, as it is not a string"
        // The searches backtrack: one that runs out of steps is an error, also where an
        // automaton would have answered.
        {{"-nc", "(\"x\" * 40 + \"z\") | (try test(\"(x|xx)+y|z\") catch .), "
                 "(try [match(\"(x|xx)+y|z\"; \"g\")] catch .), test(\"x+z\")"},
         "",
         "\"Regex failure: retry-limit-in-match over\"\n\"Regex failure: retry-limit-in-match "
         "over\"\ntrue\n",
         "",
         0},
        // Modules: -L folders, import as a name, as data, include, and their faults.
        {{"-L", "lib", "-nc", "import \"m\" as m; m::f, m::g(0)"},
         "",
         "\"m.f\"\n[0,\"m.f\",[1,2,3]]\n",
         "",
         0},
        {{"-Llib", "-nc", "include \"m\"; [f, g(1)]"},
         "",
         "[\"m.f\",[1,\"m.f\",[1,2,3]]]\n",
         "",
         0},
        {{"-L", "lib", "-nc", "import \"d\" as $d; import \"empty\" as $e; $d, $d::d, $e"},
         "",
         "[1,2,3]\n[1,2,3]\n[]\n",
         "",
         0},
        {{"-L", "lib", "-nc", "import \"a/b\" as x; x::ab"}, "", "\"a/b\"\n", "", 0},
        {{"-nc", "import \"a/b\" as x {search: \"./lib\"}; x::ab"}, "", "\"a/b\"\n", "", 0},
        {{"-nc", "include \"a/b\" {search: []}; 1"},
         "",
         "",
         "jq: error: module not found: a/b\n\njq: 1 compile error\n",
         3},
        {{"-L", "lib", "-nc", "include \"one\"; include \"two\"; f"},
         "",
         "\"two\"\n",
         "",
         0,
         true}, // the later directive's names come first; jq 1.6 takes the earlier
        {{"-L", "lib", "-nc", "import \"bad\" as b; b::ok"}, "", "1\n", "", 0},
        {{"-L", "lib", "-nc", "import \"bad\" as b; b::f"},
         "",
         "",
         "jq: error: g/0 is not defined at " + fixture_dir() +
             "/lib/bad.jq, line 2:\ndef f: g;\njq: 1 "
             "compile error\n",
         3,
         true}, // jq 1.6 pads the line
        {{"-L", "lib", "-nc", "include \"m\"; $d"},
         "",
         "",
         "jq: error: $d is not defined at <top-level>, line 1:\ninclude \"m\"; $d\njq: 1 compile error\n",
         3,
         true}, // a module's own imports stay its own; jq 1.6 pads the line
        {{"-L", "lib", "-nc", "import \"self\" as s; 1"},
         "",
         "",
         "jq: error: module imports nested too deeply\njq: 1 compile error\n",
         3,
         true}, // jq 1.6 crashes
        {{"-L", "lib", "-nc", "include \"main\"; 1"},
         "",
         "",
         "jq: error: jq: error: library should only have function definitions, not a main "
         "expression\n<unknown location>\njq: 1 compile error\n",
         3},
        {{"-L", "lib", "-nc", "import \"../outside\" as x; 1"},
         "",
         "",
         "jq: error: Relative paths to modules may not traverse to parent directories "
         "(../outside)\n\njq: 1 compile error\n",
         3,
         true}, // jq 1.6 says "module not found"
        {{"-nc", "include \"link\" {search: \"./lib\"}; f"},
         "",
         "",
         "jq: error: module not found: link\n\njq: 1 compile error\n",
         3,
         true}, // a link out of the folders searched is passed over; jq 1.6 follows it
        {{"-L", "lib", "-nc", "include \"link\"; f"}, "", "1\n", "", 0}, // "." holds its target
        {{"-L", "lib", "-nc", "import \"nope\" as x; 1"},
         "",
         "",
         "jq: error: module not found: nope\n\njq: 1 compile error\n",
         3},
        {{"-nc", "import \"\\(1)\" as x; 1"},
         "",
         "",
         "jq: error: Import path must be constant at <top-level>, line 1:\nimport \"\\(1)\" as x; "
         "1\njq: 1 compile error\n",
         3,
         true}, // jq 1.6 pads the line
        {{"-nc", "import \"\\(\"m\")\" as x; 1"},
         "",
         "",
         "jq: error: Import path must be constant at <top-level>, line 1:\nimport \"\\(\"m\")\" as "
         "x; 1\njq: 1 compile error\n",
         3,
         true}, // an interpolated string is no text piece
        {{"-nc", "include \"m\\(\"\")\"; 1"},
         "",
         "",
         "jq: error: Import path must be constant at <top-level>, line 1:\ninclude \"m\\(\"\")\"; "
         "1\njq: 1 compile error\n",
         3,
         true},
        {{"-L", "lib", "-nc",
          "get_search_list, (\"m\" | modulemeta), (try (1 | modulemeta) catch .)"},
         "",
         "[\"" + fixture_dir() +
             "/lib\"]\n{\"whatever\":1,\"deps\":[{\"as\":\"d\",\"is_data\":true,"
             "\"relpath\":\"d\"}],\"defs\":[\"f/0\",\"g/1\"]}\n\"modulemeta input module name must be a "
             "string\"\n",
         "",
         0,
         true}, // jq 1.6 leaves out "defs"
        {{"-nc", "-f", "lib/origin.jq"},
         "",
         "[\"" + fixture_dir() + "/lib\",\"" + KIVO_BIN_DIR + "\"]\n",
         "",
         0,
         true}, // jq 1.6 lacks get_prog_origin
        {{"-nc", "get_search_list"},
         "",
         "[\"~/.jq\",\"$ORIGIN/../lib/jq\",\"$ORIGIN/../lib\"]\n",
         "",
         0,
         true}, // jq 1.6 searches $ORIGIN/lib
        // Former faults: join adds an array or object element, failing as jq does; getpath
        // passes an index error on.
        {{"-nc", "[[1]]|join(\",\")"},
         "",
         "",
         "jq: error (at <unknown>): string (\"\") and array ([1]) cannot be added\n",
         5},
        {{"-nc", "[1,[2]]|join(\"-\")"},
         "",
         "",
         "jq: error (at <unknown>): string (\"1-\") and array ([2]) cannot be added\n",
         5},
        {{"-nc", "[1,\"a\",null,true,1.5]|join(\"-\")"}, "", "\"1-a--true-1.5\"\n", "", 0},
        // join and add put texts and arrays together in one buffer, and a run of objects in one
        // copy, with the answers and messages of `+` step by step.
        {{"-nc", "([] | join(\",\")), ([\"a\", \"b\"] | join(null)), ([\"a\"] | join(1)), "
                 "({\"x\": \"a\", \"y\": 2} | join(\"+\")), ([range(100000) | tostring] | "
                 "join(\",\"), add | length)"},
         "",
         "\"\"\n\"ab\"\n\"a\"\n\"a+2\"\n588889\n488890\n",
         "",
         0},
        {{"-nc", "[\"a\", \"b\"] | join(1)"},
         "",
         "",
         "jq: error (at <unknown>): string (\"a\") and number (1) cannot be added\n",
         5},
        {{"-nc", "([{\"a\": 1}, null, {\"b\": 2}, {\"a\": 3}] | add), ([[1], [], [2, 3]] | add), "
                 "({\"x\": \"a\", \"y\": \"b\"} | add), ([range(50000) | {(tostring): .}] | add | "
                 "length), ([] | add)"},
         "",
         "{\"a\":3,\"b\":2}\n[1,2,3]\n\"ab\"\n50000\nnull\n",
         "",
         0},
        {{"-nc", "[{\"a\": 1}, {\"b\": 2}, 3] | add"},
         "",
         "",
         "jq: error (at <unknown>): object ({\"a\":1,\"b\":2}) and number (3) cannot be added\n",
         5},
        {{"-nc", "1|getpath([\"a\"])"},
         "",
         "",
         "jq: error (at <unknown>): Cannot index number with string \"a\"\n",
         5},
        {{"-nc", "[1]|getpath([0,0])"},
         "",
         "",
         "jq: error (at <unknown>): Cannot index number with number\n",
         5},
        {{"-nc", "{\"a\":null}|getpath([\"a\",\"b\",0]), (null|getpath([\"a\",\"b\"]))"},
         "",
         "null\nnull\n",
         "",
         0},
        // Former faults beside jq 1.6: has on null, repeat on the same input, flatten of an
        // object's values, reverse of an empty value, the natives' messages.
        {{"-nc",
          "(null | has(\"a\")), [1 | limit(3; repeat(. * 2))], [limit(3; repeat(1))], ({\"x\":[1,[2]]} | flatten(1)), ({} | reverse), (\"\" | reverse), (try (\"ab\" | reverse) catch .), (try (1 | explode) catch .), (try (null | implode) catch .), (try nth(-1; 1, 2) catch .), [nth(1; 1, 2, 3)], (try (1 | sort_by(.)) catch .), (try (1 | fromjson) catch .), (try (1 | ascii_downcase) catch .), (try (1 | ascii_upcase) catch .), (try ([{\"key\":1}] | from_entries) catch .), (try ([1] | from_entries) catch .)"},
         "",
         "false\n[2,2,2]\n[1,1,1]\n[1,[2]]\n[]\n[]\n\"Cannot index string with number\"\n\"explode input must be a string\"\n\"implode input must be an array\"\n\"nth doesn't support negative indices\"\n[2]\n\"Cannot iterate over number (1)\"\n\"number (1) only strings can be parsed\"\n\"explode input must be a string\"\n\"explode input must be a string\"\n\"Cannot use number (1) as object key\"\n\"Cannot index number with string \\\"key\\\"\"\n",
         "",
         0},
        // Where the library's own rules differ from jq 1.6: from_entries' members, a limit
        // truncated (and ignored when it is no number), builtins without its helpers, NaN
        // remainders, the messages of implode, indices, nth and the orderings.
        {{"-nc",
          "([{\"k\":\"a\",\"v\":1}, null, {\"name\":\"b\"}, {\"key\":false,\"Key\":\"c\",\"value\":null}] | from_entries), [limit(1.9; 1, 2)], [limit(\"x\"; 1, 2)], [limit(0.5; 1, 2)], (builtins | length), [builtins[] | select(startswith(\"_\"))], [nan % 2, 2 % nan | isnan], (try ([\"a\"] | implode) catch .), (try (\"abc\" | indices(1)) catch .), (try nth(\"a\"; 1) catch .), (try ({} | sort_by(.)) catch .), (try (5 | flatten) catch .), (try ([1] | flatten(-1)) catch .)"},
         "",
         "{\"a\":1,\"b\":null,\"c\":null}\n[1]\n[1,2]\n[1]\n218\n[]\n[true,true]\n\"string (\\\"a\\\") can't be imploded, unicode codepoint needs to be numeric\"\n\"Cannot determine indices of number in string\"\n\"Cannot index with non-number\"\n\"Cannot iterate over object ({})\"\n\"Cannot iterate over number (5)\"\n\"flatten depth must not be negative\"\n",
         "",
         0,
         true},
        // A plain integer read from input compares as its digits: a longer literal of the same
        // double is another number, while a computed number equals both.
        {{"-c", "[.[0] == .[1], .[0] > .[1], .[1] == .[2], .[0] == 1, .[1] + 0 == .[0], unique]"},
         "[1.0000000000000000001, 1, 1.0]",
         "[false,true,true,false,true,[1,1.0000000000000000001]]\n",
         "",
         0,
         true},
        // indices of a value that is neither null, a string nor an array names both kinds and
        // never indexes the value.
        {{"-nc",
          "(try ({\"a\":5} | indices(\"a\")) catch .), (try (true | indices(\"a\")) catch .), "
          "(try (1 | indices([1])) catch .)"},
         "",
         "\"Cannot index object with string\"\n\"Cannot index boolean with string\"\n"
         "\"Cannot index number with array\"\n",
         "",
         0,
         true},
        // JQ_COLORS sets the first slots (null, then false and true to empty parameters); the
        // bracket colour stands before each comma and again before the closing bracket.
        {{"-Cc", "."},
         "[null,false,true]\n",
         "\x1b[1;39m[\x1b[1;31mnull\x1b[0m\x1b[1;39m,\x1b[mfalse\x1b[0m"
         "\x1b[1;39m,\x1b[mtrue\x1b[0m\x1b[1;39m\x1b[1;39m]\x1b[0m\n",
         "",
         0,
         true,
         {"JQ_COLORS=1;31::"}},
        // Pretty colour output: keys reset after their indentation, a nested object closes in
        // its own colour; a ninth JQ_COLORS field and one after a bad field are ignored.
        {{"-C", "."},
         "{\"a\":[1,{}],\"b\":{\"c\":\"s\"}}\n",
         "\x1b[1;39m{\n  \x1b[0m\x1b[1;34m\"a\"\x1b[0m\x1b[1;39m: \x1b[0m"
         "\x1b[1;39m[\n    \x1b[0;39m1\x1b[0m\x1b[1;39m,\n    \x1b[1;39m{}\x1b[0m"
         "\x1b[1;39m\n  \x1b[1;39m]\x1b[0m\x1b[1;39m,\n  \x1b[0m\x1b[1;34m\"b\"\x1b[0m"
         "\x1b[1;39m: \x1b[0m\x1b[1;39m{\n    \x1b[0m\x1b[1;34m\"c\"\x1b[0m\x1b[1;39m: "
         "\x1b[0m\x1b[0;32m\"s\"\x1b[0m\x1b[1;39m\n  \x1b[1;39m}\x1b[0m\x1b[1;39m\n"
         "\x1b[1;39m}\x1b[0m\n",
         "",
         0,
         true},
        {{"-Cc", "."},
         "[null,1]\n",
         "\x1b[1;39m[\x1b[1;31mnull\x1b[0m\x1b[1;39m,\x1b[0;39m1\x1b[0m\x1b[1;39m\x1b[1;39m]"
         "\x1b[0m\n",
         "",
         0,
         true,
         {"JQ_COLORS=1;31:0;39:0;39:0;39:0;32:1;39:1;39:1;34:9;9"}},
        {{"-Cc", "."},
         "[null,1]\n",
         "\x1b[1;39m[\x1b[1;31mnull\x1b[0m\x1b[1;39m,\x1b[0;39m1\x1b[0m\x1b[1;39m\x1b[1;39m]"
         "\x1b[0m\n",
         "",
         0,
         true,
         {"JQ_COLORS=1;31:x:1;35"}},
        // A byte that starts no UTF-8 character is read as U+FFFD, which -a then escapes.
        {{"-ac", "."},
         "[\"a\xff"
         "b\", \"\xc3\"]\n",
         "[\"a\\ufffdb\",\"\\ufffd\"]\n",
         "",
         0,
         true},
        {{"-nc", "try (1|getpath([\"a\"])) catch ."},
         "",
         "\"Cannot index number with string \\\"a\\\"\"\n",
         "",
         0},
        // A number literal that is no number is refused before the run.
        {{"-n", "[.5, 1..2]"},
         "",
         "",
         "jq: error: Invalid numeric literal at EOF at line 1, column 4 (while parsing '1..2') at "
         "<top-level>, line 1:\n[.5, 1..2]\njq: 1 compile error\n",
         3,
         true}, // jq 1.6 pads the program's line with blanks
        // Null indexed by any object is null; an array position is truncated toward zero
        // when deleting too, and NaN, the infinities and positions past 64 bits count as the
        // lowest position, so that setting there fails.
        {{"-nc",
          "[.[{}], .[{\"start\":1}], ([1] | try (.[nan] = 0) catch ., try (.[infinite] = 0) catch ., "
          "try (.[-infinite] = 0) catch ., try (.[1e300] = 0) catch .), "
          "([0,1,2,3] | del(.[-1.5]), del(.[-0.5]), del(.[nan]))]"},
         "",
         "[null,null,\"Out of bounds negative array index\",\"Out of bounds negative array "
         "index\",\"Out of bounds negative array index\",\"Out of bounds negative array "
         "index\",[0,1,2],[1,2,3],[0,1,2,3]]\n",
         "",
         0,
         true},
    };
    return r;
}

TEST(Jq, Rows) { kt_test::check_rows("jq", rows(), fixture().dir, false); }

TEST(Jq, RowsAgainstJq) { kt_test::check_rows_reference("/usr/bin/jq", rows(), fixture().dir); }

// The corpus: each program over an input, compared with jq 1.6's run (-c) on the same input.
const std::map<std::string, std::string>& corpus_inputs() {
    static const std::map<std::string, std::string> inputs = {
        {"obj", "{\"a\":1,\"b\":{\"c\":2},\"d\":\"hello\"}"},
        {"arr", "[1,2,3,4,5]"},
        {"nested", "{\"a\":[{\"b\":1},{\"b\":\"two\",\"c\":[3]}],\"x\":null}"},
        {"num", "42"},
        {"str", "\"a b c\""},
        {"null", "null"},
        {"lines", "{\"a\":1}\n[2]\n\"three\"\n4\n"},
        // Records of one shape and near it: a shorter one, a longer one, the keys in another
        // order, a repeated key, nested objects of two shapes.
        {"shapes", "{\"a\":1,\"b\":{\"x\":1,\"y\":2}}\n{\"a\":2,\"b\":{\"x\":3,\"y\":4}}\n"
                   "{\"a\":3,\"b\":{\"x\":5}}\n{\"a\":4}\n{\"a\":5,\"b\":6,\"c\":7}\n"
                   "{\"b\":8,\"a\":9}\n{\"a\":10,\"a\":11,\"b\":12}\n"
                   "{\"a\":13,\"b\":{\"y\":1,\"x\":2}}\n{\"a\":14,\"b\":{\"x\":1,\"y\":2}}\n"},
    };
    return inputs;
}

TEST(Jq, CorpusAgainstJq) {
    if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
    int ran = kt_test::check_corpus(
        "jq", kt_test::read_file(KIVO_SOURCE_DIR "/tools/cmd/test/jq/corpus.txt"), corpus_inputs(),
        "/usr/bin/jq", {}, [](const std::string& prog) {
            return std::vector<std::string>{"-c", prog};
        });
    EXPECT_GE(ran, 250);
}

// The same corpus against gojq, which always sorts keys (so ours runs with -S) and words its
// errors its own way (so only output and success are compared).
TEST(Jq, CorpusAgainstGojq) {
    if (access("/usr/bin/gojq", X_OK) != 0) GTEST_SKIP() << "gojq is not installed";
    // Where gojq differs from jq and from us, with why.
    static const std::set<std::string> gojq_differs = {
        "obj\tkeys_unsorted",                        // gojq lacks it
        "shapes\tkeys_unsorted, to_entries, length", // the same, and its keys are sorted
        "shapes\t[., inputs] | map(keys_unsorted), map(.b | objects | keys_unsorted)",
        "shapes\t[., inputs] | sort_by(.b), unique_by(keys_unsorted) | map(.a)",
        "obj\t$__loc__",                              // gojq lacks it
        "null\t$__loc__",                             // gojq lacks it
        "str\t@uri",                                  // gojq writes a blank as "+"
        "null\treduce (1,2) as $x (0; empty)",        // gojq keeps the last state, jq null
        "null\t[reduce (1,2) as $x (0, 10; . + $x)]", // gojq takes only the last init
    };
    std::istringstream corpus(kt_test::read_file(KIVO_SOURCE_DIR "/tools/cmd/test/jq/corpus.txt"));
    int ran = 0;
    for (std::string line; std::getline(corpus, line);) {
        if (line.empty() || line[0] == '#' || line.find("\tdiffers:") != std::string::npos ||
            gojq_differs.count(line))
            continue;
        size_t t = line.find('\t');
        const std::string& in = corpus_inputs().at(line.substr(0, t));
        std::string prog = line.substr(t + 1);
        SCOPED_TRACE(line);
        kt_test::Hosted_Options opt;
        opt.in = in;
        auto ours = kt_test::run_hosted("jq", {"-S", "-c", prog}, opt);
        auto ref = kt_test::run_program({"gojq", "-c", prog}, in, {}, {}, 1 << 20, "/usr/bin/gojq");
        EXPECT_EQ(ours.out, ref.out);
        EXPECT_EQ(ours.status == 0, ref.status == 0);
        ran++;
    }
    EXPECT_GE(ran, 250);
}

// The built-in names: none beginning with "_" is listed, none twice, every listed name is
// defined and leaf_paths is not; and the list is jq 1.6's but for the few named here. The two
// lists of differences were taken from jq 1.6 (Debian 12's): against another jq they would not
// hold, so the comparison skips there, as it does without jq.
TEST(Jq, BuiltinNames) {
    auto lines = [](const std::string& text) {
        std::vector<std::string> v;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) v.push_back(l);
        std::sort(v.begin(), v.end());
        return v;
    };
    auto r = kt_test::run_program({"jq", "-nr", "builtins[]"}, "", {}, {}, 1 << 20,
                                  kt_test::tool_path());
    std::vector<std::string> ours = lines(r.out);
    EXPECT_EQ(ours.size(), 218u);
    EXPECT_EQ(std::adjacent_find(ours.begin(), ours.end()), ours.end()) << "listed twice";
    std::string probe;
    for (size_t i = 0; i < ours.size(); i++) {
        const std::string& name = ours[i];
        EXPECT_NE(name[0], '_') << name;
        size_t slash = name.find('/');
        int arity = std::stoi(name.substr(slash + 1));
        probe += "def _p" + std::to_string(i) + ": " + name.substr(0, slash);
        for (int a = 0; a < arity; a++) probe += a ? "; ." : "(.";
        probe += arity ? "); " : "; ";
    }
    auto defined =
        kt_test::run_program({"jq", "-n", probe + "1"}, "", {}, {}, 1 << 20, kt_test::tool_path());
    EXPECT_EQ(defined.err, "");
    EXPECT_EQ(defined.out, "1\n");
    auto unlisted =
        kt_test::run_program({"jq", "-n", "leaf_paths"}, "", {}, {}, 1 << 20, kt_test::tool_path());
    EXPECT_EQ(unlisted.status, 3) << unlisted.err;

    constexpr char lists_from[] = "jq-1.6";
    if (access("/usr/bin/jq", X_OK) != 0) GTEST_SKIP() << "jq is not installed";
    auto version = kt_test::run_program({"jq", "--version"}, "", {}, {}, 1 << 10, "/usr/bin/jq");
    if (version.out != std::string(lists_from) + "\n")
        GTEST_SKIP() << "the lists are " << lists_from << "'s; /usr/bin/jq is " << version.out;
    auto ref =
        kt_test::run_program({"jq", "-nr", "builtins[]"}, "", {}, {}, 1 << 20, "/usr/bin/jq");
    ASSERT_EQ(ref.status, 0) << ref.err;
    std::vector<std::string> theirs = lines(ref.out), only_ours, only_theirs;
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                        std::back_inserter(only_ours));
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(),
                        std::back_inserter(only_theirs));
    // Not in jq 1.6: from later versions of jq.
    EXPECT_EQ(only_ours, (std::vector<std::string>{"abs/0", "debug/1", "pick/1", "scan/2"}));
    // In jq 1.6's list, not built here.
    EXPECT_EQ(only_theirs,
              (std::vector<std::string>{"leaf_paths/0", "recurse_down/0", "scalars_or_empty/0"}));
}

// Dates in two time zones against python3's time module on the same seconds: the broken-down
// times, every conversion of the formatter, mktime back, and strptime of formatted text.
TEST(Jq, DatesAgainstPython) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const std::string secs = "[0, 86400, -86401, 951782400, 1425599507, 1700000000, 4102444800, "
                             "-2208988800, 1710054000, 1699164000]";
    const std::string fmts =
        "[\"%Y-%m-%dT%H:%M:%SZ\", \"%a %A %b %B %h %c\", \"%C %d %D %e %F %G %g %H %I %j %k %l\", "
        "\"%m %M %p %r %R %S %T %u %U %V %w %W %x %X %y %Y %% %n%t\", \"%-d %_H %^a %10A %#p %P\"]";
    const std::string parse =
        "[\"%Y-%m-%dT%H:%M:%SZ\", \"%a, %d %b %Y %H:%M:%S\", \"%m/%d/%y %I:%M:%S %p\"]";
    const std::string py =
        "import time, json\n"
        "secs = " +
        secs + "\nfmts = " + fmts + "\nparse = " + parse +
        "\n"
        "tup = lambda t: [t.tm_year, t.tm_mon - 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, "
        "(t.tm_wday + 1) % 7, t.tm_yday - 1]\n"
        "for s in secs:\n"
        "    g, l = time.gmtime(s), time.localtime(s)\n"
        "    print(json.dumps([tup(g), tup(l), [time.strftime(f, g) for f in fmts], "
        "[time.strftime(f, l) for f in fmts], s, [tup(time.strptime(time.strftime(f, g), f)) for f in "
        "parse]], separators=(',', ':')))\n";
    const std::string prog = "$s[] as $s | [($s | gmtime), ($s | localtime), [$f[] as $f | $s | "
                             "strftime($f)], [$f[] as $f | $s | strflocaltime($f)], ($s | gmtime | "
                             "mktime), [$p[] as $p | $s | strftime($p) | strptime($p)]]";
    for (const char* tz : {"TZ=UTC", "TZ=America/New_York"}) {
        SCOPED_TRACE(tz);
        auto want =
            kt_test::run_program({"python3", "-c", py}, "", {tz}, {}, 1 << 20, "/usr/bin/python3");
        ASSERT_EQ(want.status, 0) << want.err;
        auto got = kt_test::run_program({"jq", "-nc", "--argjson", "s", secs, "--argjson", "f",
                                         fmts, "--argjson", "p", parse, prog},
                                        "", {tz}, {}, 1 << 20, kt_test::tool_path());
        EXPECT_EQ(got.err, "");
        std::istringstream w(want.out), g(got.out);
        for (std::string wl, gl; std::getline(w, wl);) {
            std::getline(g, gl);
            EXPECT_EQ(gl, wl);
        }
    }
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
    // Recursion that is not in tail position ends in the message when the stack runs low,
    // on the way down (jq 1.6 gives 1000000) or, after a try at the bottom caught it, on the
    // way up through every caller's continuation.
    for (const char* p : {"def f: 1 + f; f", "def f: if . == 0 then 0 else (. - 1 | f) + 1 end; "
                                             "1000000 | f"}) {
        auto rec = kt_test::run_program({"jq", "-n", p}, "", {}, {}, 1 << 20, tool);
        EXPECT_EQ(rec.status, 5) << p;
        EXPECT_EQ(rec.err, "jq: error (at <unknown>): program nested or recursing too deeply\n")
            << p;
    }
    auto up = kt_test::run_program(
        {"jq", "-n", "def f: try (if . == 0 then 0 else (. - 1 | f) + 1 end) catch 0; 1e7 | f"}, "",
        {}, {}, 1 << 20, tool);
    EXPECT_TRUE(up.status == 0 || up.status == 5) << up.status << up.err;
}

// The program `.` writes arrays and objects straight from the input text: under every option
// it gives the bytes, messages and status of the same values built and written (`. | .`).
TEST(Jq, IdentityFromText) {
    const std::string tool = kt_test::tool_path();
    std::string wide = "{";
    for (int i = 0; i < 70; i++)
        wide += "\"k" + std::to_string(i % 66) + "\":" + std::to_string(i) + ",";
    wide += "\"z\":0}";
    const std::string inputs[] = {
        "{\"a\":1,\"b\":[true,false,null,{}],\"a\":2}\n[{\"a\":[]},{\"a\":[[]]}]\n",
        "[\"\\u0061\\/\\\"\\\\\\b\\f\\n\\r\\t\\ud83d\\ude00\\udc00 \xc3\xa9 \xff\xfe x\"]\n",
        "[1.0, 1e2, 1E-7, 100000000000000000001, 0.00000012, -0, 0, -12, 007]\n",
        "[nan, NaN, Infinity, -Infinity]\n{\"k\":\"v\"} 3 \"s\" [1]\n",
        "\xEF\xBB\xBF[1,\n [2 , 3],\t{\"x\" :\r\n 4}]\n",
        "[1,2\n",
        "{\"a\":1,}\n",
        "[1 2]\n",
        "{\"a\":\"\x01\"}\n",
        wide + "\n" + wide + "\n",
        std::string(10001, '[') + std::string(10001, ']') + "\n",
        std::string(100, '[') + std::string(100, ']') + "\n[]{}",
    };
    const std::vector<std::string> options[] = {
        {},
        {"-c"},
        {"--tab"},
        {"--indent", "0"},
        {"--indent", "1"},
        {"--indent", "7"},
        {"-a"},
        {"-S"},
        {"-j"},
        {"--raw-output0"},
        {"-e"},
        {"-r", "-C"},
    };
    for (const std::string& in : inputs) {
        for (const auto& opt : options) {
            std::vector<std::string> fast = {"jq"}, built = {"jq"};
            fast.insert(fast.end(), opt.begin(), opt.end());
            built.insert(built.end(), opt.begin(), opt.end());
            fast.push_back(".");
            built.push_back(". | .");
            SCOPED_TRACE(in.substr(0, 40) + (opt.empty() ? "" : " " + opt[0]));
            auto a = kt_test::run_program(fast, in, {}, {}, 1 << 20, tool);
            auto b = kt_test::run_program(built, in, {}, {}, 1 << 20, tool);
            EXPECT_EQ(a.out, b.out);
            EXPECT_EQ(a.err, b.err);
            EXPECT_EQ(a.status, b.status);
        }
    }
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
