// grep as users run it: rows {args, stdin, stdout, stderr, status} run against kivotool in a
// folder of small fixture files and, to check each row itself, against GNU grep under LC_ALL=C
// (and C.UTF-8 for the UTF-8 rows). Rows marked ours_only are where we differ on purpose; each
// says why. Then what rows cannot show: input searched as it arrives, memory bounded on long
// streams, folder loops under -R, hosted runs in the shell, and the pattern layer's own facts.
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/kt/rx/rx.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

struct Grep_Fixture {
    std::string dir;
    Grep_Fixture() {
        char tmpl[] = "/tmp/kt-grep-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        namespace fs = std::filesystem;
        put("text",
            "hello world\nHello World\nfoo bar\nfoobar\n\nbaz qux\nfoo\nword-word\n_word\n");
        put("binf", std::string("line one\nline two\0bin\nline three\n", 32));
        put("nonl", "no newline at end");
        put("pats", "foo\nbar\n");
        put("crlf_globs", "*.h\r\n\r\n*.txt\r\n");
        put("empty", "");
        put("nine", "abcdefgh\n");
        put("two", "first line\nab\n");
        fs::create_directories(dir + "/tree/sub");
        fs::create_directories(dir + "/tree/skip");
        fs::create_directories(dir + "/tree/.hid");
        put("tree/a.c", "x in a\n");
        put("tree/b.h", "x in b\n");
        put("tree/.h.c", "x hidden\n");
        put("tree/sub/c.c", "x sub\n");
        put("tree/sub/d.txt", "y\n");
        put("tree/skip/e.c", "x skip\n");
        put("tree/.hid/f.c", "x\n");
        fs::create_directory_symlink("sub", dir + "/tree/lnk");
        fs::create_symlink("a.c", dir + "/tree/fl");
        fs::create_directories(dir + "/loop/in");
        put("loop/in/f", "x\n");
        fs::create_directory_symlink("..", dir + "/loop/in/up");
    }
    ~Grep_Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& fixture() {
    static Grep_Fixture f;
    return f.dir;
}

const std::string Bin = "grep: (standard input): binary file matches\n";

// Rows checked against GNU grep under LC_ALL=C.
const std::vector<Diff_Row>& rows() {
    static const std::vector<Diff_Row> r = {
        // Context: overlaps, adjacent groups, separators, numbering.
        {{"-A1", "-e", "a", "-e", "d"}, "a\nb\nc\nd\ne\n", "a\nb\n--\nd\ne\n", "", 0},
        {{"-B1", "-e", "b", "-e", "d"}, "a\nb\nc\nd\ne\n", "a\nb\nc\nd\n", "", 0},
        {{"-C1", "c"}, "a\nb\nc\nd\ne\n", "b\nc\nd\n", "", 0},
        {{"-C1", "-e", "b", "-e", "f"}, "a\nb\nc\nd\ne\nf\ng\n", "a\nb\nc\n--\ne\nf\ng\n", "", 0},
        {{"-A1", "-e", "b", "-e", "c"}, "a\nb\nc\nd\ne\n", "b\nc\nd\n", "", 0},
        {{"-B2", "-n", "-e", "d", "-e", "g"},
         "a\nb\nc\nd\ne\nf\ng\n",
         "2-b\n3-c\n4:d\n5-e\n6-f\n7:g\n",
         "",
         0},
        {{"-A1", "--group-separator=XX", "-e", "a", "-e", "e"},
         "a\nb\nc\nd\ne\nf\n",
         "a\nb\nXX\ne\nf\n",
         "",
         0},
        {{"-A1", "--no-group-separator", "-e", "a", "-e", "e"},
         "a\nb\nc\nd\ne\nf\n",
         "a\nb\ne\nf\n",
         "",
         0},
        {{"-2", "d"}, "a\nb\nc\nd\ne\nf\ng\n", "b\nc\nd\ne\nf\n", "", 0},
        {{"-nb", "-C1", "d"}, "a\nb\nc\nd\ne\n", "3-4-c\n4:6:d\n5-8-e\n", "", 0},
        {{"-v", "-C1", "[a-c]"}, "a\nb\nc\nd\ne\n", "c\nd\ne\n", "", 0},
        {{"-v", "-B1", "-n", "-e", "3", "-e", "4"},
         "1\n2\n3\n4\n5\n",
         "1:1\n2:2\n--\n4-4\n5:5\n",
         "",
         0},
        {{"--context=1", "a"}, "a\nb\n", "a\nb\n", "", 0},
        // Binary inputs: a NUL makes the input binary; its lines are split at NULs.
        {{"x"}, std::string("x\0y\n", 4), "", Bin, 0},
        {{"-c", "x"}, std::string("x\0y\n", 4), "1\n", "", 0},
        {{"-c", "a"}, std::string("a\0a\na\n", 6), "3\n", "", 0},
        {{"-c", "a.b"}, std::string("a\0b\n", 4), "0\n", "", 1},
        {{"-a", "x"}, std::string("x\0y\n", 4), std::string("x\0y\n", 4), "", 0},
        {{"-o", "x"}, std::string("x\0y\n", 4), "", Bin, 0},
        {{"-l", "x"}, std::string("x\0y\n", 4), "(standard input)\n", "", 0},
        {{"-q", "x"}, std::string("x\0y\n", 4), "", "", 0},
        {{"-z", "y"}, std::string("x\0y\n", 4), std::string("y\n\0", 3), "", 0},
        {{"line", "binf"}, "", "", "grep: binf: binary file matches\n", 0},
        {{"-n", "three", "binf"}, "", "", "grep: binf: binary file matches\n", 0},
        {{"-c", "line", "binf"}, "", "3\n", "", 0},
        {{"--binary-files=text", "two", "binf"}, "", std::string("line two\0bin\n", 13), "", 0},
        {{"-z", "-c", "."}, std::string("a\0b\0", 4), "2\n", "", 0},
        // With NUL-ended records "." and "[^x]" match a newline; "^", "$" and Perl's "." do not.
        {{"-zc", "a.b"}, "a\nb\n", "1\n", "", 0},
        {{"-zc", "a[^x]b"}, "a\nb\n", "1\n", "", 0},
        {{"-zcE", "a.b|^b"}, "a\nb\n", "1\n", "", 0},
        {{"-zc", "^b"}, "a\nb\n", "0\n", "", 1},
        {{"-zc", "a$"}, "a\nb\n", "0\n", "", 1},
        {{"-zcP", "a.b"}, "a\nb\n", "0\n", "", 1},
        // Only the matching parts.
        {{"-o", ""}, "abc\n", "", "", 0},
        {{"-o", "a*"}, "aaa\n", "aaa\n", "", 0},
        {{"-ob", "b"}, "abcabc\n", "1:b\n4:b\n", "", 0},
        {{"-on", "b\\|c"}, "abcabc\n", "1:b\n1:c\n1:b\n1:c\n", "", 0},
        {{"-b", "-o", "b"}, "ab\nab\n", "1:b\n4:b\n", "", 0},
        {{"-ov", "a"}, "a\nb\n", "", "", 0},
        {{"-o", "-e", "foo", "-e", "o b", "text"}, "", "foo\nfoo\nfoo\n", "", 0},
        {{"-o", "-e", "", "-e", "foo", "text"}, "", "foo\nfoo\nfoo\n", "", 0},
        {{"-E", "fo+|ba[rz]", "-o", "text"}, "", "foo\nbar\nfoo\nbar\nbaz\nfoo\n", "", 0},
        {{"-o", "."}, "", "", "", 1},
        {{"-o", ".", "nonl"}, "", "n\no\n \nn\ne\nw\nl\ni\nn\ne\n \na\nt\n \ne\nn\nd\n", "", 0},
        // Whole lines and words, case.
        {{"-x", "hello"}, "hello\n", "hello\n", "", 0},
        {{"-x", "hell"}, "hello\n", "", "", 1},
        {{"-ix", "hello"}, "Hello\n", "Hello\n", "", 0},
        {{"-w", "-e", ""}, "a b\n\nb\n", "\n", "", 0},
        {{"-x", "-e", ""}, "a b\n\nb\n", "\n", "", 0},
        {{"-c", ""}, "a b\n\nb\n", "3\n", "", 0},
        {{"-w", "foo"}, "foo bar\nfoobar\n", "foo bar\n", "", 0},
        {{"-ow", "foo"}, "foo foobar\n", "foo\n", "", 0},
        {{"-w", "-F", "foo"}, "xfoo foo\n", "xfoo foo\n", "", 0},
        {{"-wo", "-F", "foo"}, "xfoo foo\n", "foo\n", "", 0},
        {{"-w", "-e", "word", "text"}, "", "word-word\n", "", 0},
        {{"-ow", "-e", "word", "text"}, "", "word\nword\n", "", 0},
        {{"-E", "-w", "wo.d", "text"}, "", "word-word\n", "", 0},
        {{"-w", "a.c"}, "xabc a.c\n", "xabc a.c\n", "", 0},
        {{"-i", "-w", "hello", "text"}, "", "hello world\nHello World\n", "", 0},
        {{"-ix", "hello world", "text"}, "", "hello world\nHello World\n", "", 0},
        {{"-F", "-i", "-x", "HELLO WORLD", "text"}, "", "hello world\nHello World\n", "", 0},
        {{"-F", "-w", "-i", "HELLO", "text"}, "", "hello world\nHello World\n", "", 0},
        {{"-x", "-F", "-e", "foo", "-e", "foo bar", "text"}, "", "foo bar\nfoo\n", "", 0},
        // -x and -w: the last one given wins (fixed strings, counts and -q too; GNU grep: -x
        // wins in either order).
        {{"-xw", "ab"}, "ab\nab c\n", "ab\nab c\n", "", 0, true},
        {{"-wx", "ab"}, "ab\nab c\n", "ab\n", "", 0},
        {{"-x", "-c", "-w", "ab"}, "ab\nab c\nc ab\n", "3\n", "", 0, true},
        {{"-w", "-c", "-x", "ab"}, "ab\nab c\nc ab\n", "1\n", "", 0},
        {{"-xwF", "-e", "ab", "-e", "c"}, "ab\nab c\nc\nabc\n", "ab\nab c\nc\n", "", 0, true},
        {{"-wxF", "-e", "ab", "-e", "c"}, "ab\nab c\nc\n", "ab\nc\n", "", 0},
        {{"-wxq", "ab c"}, "ab\n", "", "", 1},
        {{"-xw", "-E", "a.|c"}, "ab\nab c\nabc\n", "ab\nab c\n", "", 0, true},
        {{"-i", "foo"}, "FOO\n", "FOO\n", "", 0},
        {{"-y", "foo"}, "FOO\n", "FOO\n", "", 0},
        {{"-i", "--no-ignore-case", "foo"}, "FOO\n", "", "", 1},
        // Patterns: lists, files, empty ones, fixed strings, back-references.
        {{"-F", "-e", "a.c"}, "abc\n", "", "", 1},
        {{"-F", "-e", "a.c", "-e", "zz"}, "a.c\nabc\n", "a.c\n", "", 0},
        {{"-e", "a.c", "-e", "zz"}, "abc\n", "abc\n", "", 0},
        {{"-e", "foo", "-e", "bar", "text"}, "", "foo bar\nfoobar\nfoo\n", "", 0},
        {{"foo\nbaz", "text"}, "", "foo bar\nfoobar\nbaz qux\nfoo\n", "", 0},
        {{"-f", "pats", "text"}, "", "foo bar\nfoobar\nfoo\n", "", 0},
        {{"-F", "-f", "pats", "text"}, "", "foo bar\nfoobar\nfoo\n", "", 0},
        {{"-f", "empty", "text"}, "", "", "", 1},
        {{"-c", "-v", "-f", "empty", "text"}, "", "9\n", "", 0},
        {{"-f", "-", "text"}, "baz\n", "baz qux\n", "", 0},
        {{"-f", "missing", "text"}, "", "", "grep: missing: No such file or directory\n", 2},
        // Several plain strings (given with -F, or literals in every pattern) are searched
        // together: leftmost then longest, a shorter string where the longer one is no whole
        // word, whole lines, folded case, the strings of a basic pattern with escapes.
        {{"-o", "-e", "ab", "-e", "abcd", "-e", "bc"}, "xabcdx abc\n", "abcd\nab\n", "", 0},
        {{"-Fo", "-e", "bc", "-e", "abc", "-e", "c"}, "abcbc\n", "abc\nbc\n", "", 0},
        {{"-wo", "-e", "ab", "-e", "ab-cd", "-e", "zz"}, "ab-cde ab\n", "ab\nab\n", "", 0},
        {{"-Fw", "-e", "foo", "-e", "bar", "-e", "baz"}, "xfoo\nbarx\nq baz\n", "q baz\n", "", 0},
        {{"-Fx", "-e", "foo", "-e", "foo bar", "-e", "x", "text"}, "", "foo bar\nfoo\n", "", 0},
        {{"-Fix", "-e", "HELLO world", "-e", "FOO"},
         "hello World\nfoo\nfoo \n",
         "hello World\nfoo\n",
         "",
         0},
        {{"-io", "-e", "WOR", "-e", "hel", "-e", "q"}, "Hello World\n", "Hel\nWor\n", "", 0},
        {{"-cv", "-e", "a\\.b", "-e", "x*y", "-e", "q"}, "a.b\naxb\nx*y\nq\nz\n", "2\n", "", 0},
        {{"-n", "-F", "-e", "foo", "-e", "qux", "-e", "zzz", "text"},
         "",
         "3:foo bar\n4:foobar\n6:baz qux\n7:foo\n",
         "",
         0},
        {{"-z", "-F", "-e", "b\nc", "-e", "zz"},
         std::string("a\nb\0q\0c\0", 8),
         std::string("a\nb\0c\0", 6),
         "",
         0},
        {{"\\(ab\\)\\1"}, "abab\nab\n", "abab\n", "", 0},
        {{"-E", "(ab)\\1"}, "abab\n", "abab\n", "", 0},
        {{"-E", "(a)(b)\\2"}, "abb\nab\n", "abb\n", "", 0},
        {{"-e", "\\(a\\)\\1", "-e", "b"}, "aa\nb\nc\n", "aa\nb\n", "", 0},
        {{"-E", "a|*b"}, "ab\n", "ab\n", "grep: warning: * at start of expression\n", 0},
        {{"-E", "+a"}, "ab\n", "ab\n", "grep: warning: + at start of expression\n", 0},
        {{"-E", "{1}a"}, "ab\n", "ab\n", "grep: warning: {...} at start of expression\n", 0},
        {{"*a"}, "*ab\n", "*ab\n", "", 0},
        // A basic interval with nothing before it repeats nothing (GNU takes it as plain text).
        {{"\\{1\\}a"}, "{1}a\n", "", "grep: Invalid preceding regular expression\n", 2, true},
        {{"x\\(\\{1\\}a\\)"},
         "x{1}a\n",
         "",
         "grep: Invalid preceding regular expression\n",
         2,
         true},
        // Compile errors.
        {{"a\\{1"}, "ab\n", "", "grep: Unmatched \\{\n", 2},
        // An unclosed bracket, also at the end (GNU: "Invalid regular expression" there).
        {{"["}, "ab\n", "", "grep: Unmatched [, [^, [:, [., or [=\n", 2, true},
        {{"a["}, "ab\n", "", "grep: Unmatched [, [^, [:, [., or [=\n", 2, true},
        {{"[a"}, "ab\n", "", "grep: Unmatched [, [^, [:, [., or [=\n", 2},
        {{"\\(a"}, "ab\n", "", "grep: Unmatched ( or \\(\n", 2},
        {{"a\\)"}, "ab\n", "", "grep: Unmatched ) or \\)\n", 2},
        {{"-E", "a)"}, "a)\n", "a)\n", "", 0},
        {{"-E", "(a"}, "ab\n", "", "grep: Unmatched ( or \\(\n", 2},
        {{"[[:foo:]]"}, "ab\n", "", "grep: Invalid character class name\n", 2},
        {{"[:space:]"},
         "ab\n",
         "",
         "grep: character class syntax is [[:space:]], not [:space:]\n",
         2},
        {{"[b-a]"}, "ab\n", "", "grep: Invalid range end\n", 2},
        {{"a\\"}, "ab\n", "", "grep: Trailing backslash\n", 2},
        {{"\\1"}, "ab\n", "", "grep: Invalid back reference\n", 2},
        {{"-E", "a{1,0}"}, "ab\n", "", "grep: Invalid content of \\{\\}\n", 2},
        {{"-E", "a{1"}, "a{1\n", "a{1\n", "", 0},
        {{"-E", "a{65536}"}, "ab\n", "", "grep: Regular expression too big\n", 2},
        {{"-P", "a(?=b)"}, "ab\nac\n", "ab\n", "", 0},
        {{"-P", "-o", "(?<=a)b"}, "ab\n", "b\n", "", 0},
        {{"-P", "-o", "\\d+"}, "a12b3\n", "12\n3\n", "", 0},
        // A reference to a group that does not exist, in the engine's words.
        {{"-P", "\\1"}, "x\n", "", "grep: invalid backref number/name\n", 2, true},
        {{"-P", "(a)\\2"}, "x\n", "", "grep: invalid backref number/name\n", 2, true},
        // Counts and limits.
        {{"-c", "-v", "a"}, "a\nb\n", "1\n", "", 0},
        {{"-m1", "[ab]"}, "a\nb\n", "a\n", "", 0},
        {{"-m1", "-c", "[ab]"}, "a\nb\nc\n", "1\n", "", 0},
        {{"-vc", "-m1", "a"}, "a\nb\nb\n", "1\n", "", 0},
        {{"-m", "0", "a"}, "a\n", "", "", 1},
        {{"-m", "0", "-c", "a"}, "a\n", "", "", 1},
        {{"-m", "-1", "a"}, "a\na\n", "a\na\n", "", 0},
        {{"-m", "abc", "a"}, "a\n", "", "grep: invalid max count\n", 2},
        {{"-m1", "-A2", "-n", "1"}, "1\n2\n3\n4\n", "1:1\n2-2\n3-3\n", "", 0},
        {{"-c", "-q", "a"}, "a\n", "", "", 0},
        {{"-l", "-c", "a"}, "a\nb\n", "(standard input)\n", "", 0},
        {{"-L", "-c", "a"}, "a\nb\n", "", "", 0},
        // Names, prefixes, numbers.
        {{"x", "tree/a.c", "tree/b.h"}, "", "tree/a.c:x in a\ntree/b.h:x in b\n", "", 0},
        {{"-H", "x", "tree/a.c"}, "", "tree/a.c:x in a\n", "", 0},
        {{"-h", "x", "tree/a.c", "tree/b.h"}, "", "x in a\nx in b\n", "", 0},
        {{"-c", "x", "tree/a.c", "tree/sub/d.txt"}, "", "tree/a.c:1\ntree/sub/d.txt:0\n", "", 0},
        {{"-l", "x", "tree/a.c", "tree/sub/d.txt"}, "", "tree/a.c\n", "", 0},
        {{"-L", "x", "tree/a.c", "tree/sub/d.txt"}, "", "tree/sub/d.txt\n", "", 0},
        {{"-lZ", "x", "tree/a.c", "tree/b.h"}, "", std::string("tree/a.c\0tree/b.h\0", 18), "", 0},
        {{"-cZ", "-H", "x", "tree/a.c"},
         "",
         std::string("tree/a.c\0"
                     "1\n",
                     11),
         "",
         0},
        {{"-Z", "-H", "b"}, "a\nb\n", std::string("(standard input)\0b\n", 19), "", 0},
        {{"-HnbT", "x", "tree/a.c"}, "", "tree/a.c:1:0:\tx in a\n", "", 0},
        {{"-n", "-T", "b"}, "a\nb\n", "                  2:\tb\n", "", 0},
        {{"-b", "-T", "b"}, "a\nb\n", "                  2:\tb\n", "", 0},
        {{"-H", "-T", "b"}, "a\nb\n", "(standard input):\tb\n", "", 0},
        {{"-T", "b"}, "a\nb\n", "b\n", "", 0},
        {{"-n", "end", "nonl"}, "", "1:no newline at end\n", "", 0},
        {{"-c", "", "nonl", "empty"}, "", "nonl:1\nempty:0\n", "", 0},
        {{"-L", "x", "empty"}, "", "empty\n", "", 1},
        {{"--label=LBL", "-H", "a", "-"}, "a\n", "LBL:a\n", "", 0},
        {{"a", "-", "-"}, "a\n", "(standard input):a\n", "", 0},
        {{"^$", "-n", "text"}, "", "5:\n", "", 0},
        {{"-v", ".", "-n", "text"}, "", "5:\n", "", 0},
        {{"-E", "^", "-c", "text"}, "", "9\n", "", 0},
        // Colours.
        {{"--color=always", "a"}, "a\n", "\33[01;31m\33[Ka\33[m\33[K\n", "", 0},
        {{"--color=always", "-n", "-H", "b", "-"},
         "ab\nxb\n",
         "\33[35m\33[K(standard input)\33[m\33[K\33[36m\33[K:\33[m\33[K\33[32m\33[K1\33[m\33[K"
         "\33[36m\33[K:\33[m\33[Ka\33[01;31m\33[Kb\33[m\33[K\n"
         "\33[35m\33[K(standard input)\33[m\33[K\33[36m\33[K:\33[m\33[K\33[32m\33[K2\33[m\33[K"
         "\33[36m\33[K:\33[m\33[Kx\33[01;31m\33[Kb\33[m\33[K\n",
         "",
         0},
        {{"--color=always", "-A1", "-e", "a", "-e", "d"},
         "a\nb\nc\nd\ne\n",
         "\33[01;31m\33[Ka\33[m\33[K\nb\n\33[36m\33[K--\33[m\33[K\n\33[01;31m\33[Kd\33[m\33[K\ne\n",
         "",
         0},
        {{"--color=always", "-e", "b", "-e", "c"},
         "abc\n",
         "a\33[01;31m\33[Kb\33[m\33[K\33[01;31m\33[Kc\33[m\33[K\n",
         "",
         0},
        {{"--color=always", "-E", "a|ab"}, "ab\n", "\33[01;31m\33[Kab\33[m\33[K\n", "", 0},
        {{"--color=always", "x*"}, "ab\n", "ab\n", "", 0},
        {{"--color=always", "-o", "-b", "foo", "text"},
         "",
         "\33[32m\33[K24\33[m\33[K\33[36m\33[K:\33[m\33[K\33[01;31m\33[Kfoo\33[m\33[K\n"
         "\33[32m\33[K32\33[m\33[K\33[36m\33[K:\33[m\33[K\33[01;31m\33[Kfoo\33[m\33[K\n"
         "\33[32m\33[K48\33[m\33[K\33[36m\33[K:\33[m\33[K\33[01;31m\33[Kfoo\33[m\33[K\n",
         "",
         0},
        {{"--color=always", "-v", "foo"}, "foo\nbar\n", "bar\n", "", 0},
        {{"--color=always", "-c", "foo"}, "foo\n", "1\n", "", 0},
        {{"--color=always", "-H", "a", "-"},
         "a\n",
         "(standard input)\33[36m\33[K:\33[m\33[K\33[01;32m\33[Ka\33[m\33[K\n",
         "",
         0,
         false,
         {"GREP_COLORS=ms=01;32:fn=:zz=1:bad"}},
        {{"--color=never", "a"}, "a\n", "a\n", "", 0},
        {{"--color=auto", "a"}, "a\n", "a\n", "", 0},
        // Files, folders and recursion.
        {{"-r", "x", "tree/sub"}, "", "tree/sub/c.c:x sub\n", "", 0},
        {{"-r", "x", "tree/sub/"}, "", "tree/sub/c.c:x sub\n", "", 0},
        {{"-R", "sub", "tree/lnk"}, "", "tree/lnk/c.c:x sub\n", "", 0},
        {{"-r", "-c", "y", "tree/sub"}, "", "tree/sub/c.c:0\ntree/sub/d.txt:1\n", "", 0},
        // With -r every line and count carries its input's name, also for one file operand or
        // standard input (GNU grep names them only in a walk of a folder).
        {{"-rc", "in", "tree/a.c"}, "", "tree/a.c:1\n", "", 0, true},
        {{"-r", "x", "tree/fl"}, "", "tree/fl:x in a\n", "", 0, true},
        {{"-r", "--include=.*", "x", "tree/.h.c"}, "", "tree/.h.c:x hidden\n", "", 0, true},
        {{"-r", "x", "-"}, "x\n", "(standard input):x\n", "", 0, true},
        {{"-r", "in", "tree/a.c", "tree/b.h"}, "", "tree/a.c:x in a\ntree/b.h:x in b\n", "", 0},
        {{"-r", "in", "tree", "--include=*.h"}, "", "tree/b.h:x in b\n", "", 0},
        {{"-r", "x", "tree", "--exclude-dir=sub", "--exclude-dir=skip", "--exclude-dir=.*",
          "--exclude=*.c", "--exclude=.*", "--exclude=fl"},
         "",
         "tree/b.h:x in b\n",
         "",
         0},
        {{"-r", "y", "tree/sub", "--exclude-from=crlf_globs"}, "", "", "", 1},
        {{"x", "tree"}, "", "", "grep: tree: Is a directory\n", 2},
        {{"-s", "x", "tree"}, "", "", "", 2},
        {{"-d", "skip", "x", "tree"}, "", "", "", 1},
        {{"-d", "recurse", "x", "tree/sub"}, "", "tree/sub/c.c:x sub\n", "", 0},
        {{"x", "missing", "tree/a.c"},
         "",
         "tree/a.c:x in a\n",
         "grep: missing: No such file or directory\n",
         2},
        {{"-s", "x", "missing", "tree/a.c"}, "", "tree/a.c:x in a\n", "", 2},
        {{"-q", "x", "missing", "tree/a.c"},
         "",
         "",
         "grep: missing: No such file or directory\n",
         0},
        {{"-q", "x", "tree/a.c", "missing"}, "", "", "", 0},
        {{"x", "tree/fl"}, "", "x in a\n", "", 0},
        {{"-R", "x", "loop"},
         "",
         "loop/in/f:x\n",
         "grep: loop/in/up: warning: recursive directory loop\n",
         0},
        // Usage and option errors.
        {{},
         "",
         "",
         "Usage: grep [OPTION]... PATTERNS [FILE]...\nTry 'grep --help' for more information.\n",
         2},
        {{"-A", "-1", "a"}, "", "", "grep: -1: invalid context length argument\n", 2},
        {{"-C", "foo", "a"}, "", "", "grep: foo: invalid context length argument\n", 2},
        {{"--binary-files=foo", "a"}, "", "", "grep: unknown binary-files type\n", 2},
        {{"-D", "foo", "a"}, "", "", "grep: unknown devices method\n", 2},
        {{"-u", "-b", "a"},
         "a\n",
         "0:a\n",
         "grep: warning: --unix-byte-offsets (-u) is obsolete\n",
         0},
        {{"-U", "--line-buffered", "a"}, "a\n", "a\n", "", 0},
        // Rows after GNU grep's own tests: only-matching with numbers, offsets and case.
        {{"-o", "w."}, "wA wB/wC/\n", "wA\nwB\nwC\n", "", 0},
        {{"-o", "-n", "w."}, "wA wB\nwC\n", "1:wA\n1:wB\n2:wC\n", "", 0},
        {{"-o", "-b", "w."}, "XwA YwB\nZwC\n", "1:wA\n5:wB\n9:wC\n", "", 0},
        {{"--color=always", "w."},
         "wA wB\nwC\n",
         "\33[01;31m\33[KwA\33[m\33[K \33[01;31m\33[KwB\33[m\33[K\n\33[01;31m\33[KwC\33[m\33[K\n",
         "",
         0},
        {{"-o", "-i", "word"}, "WordA/wordB/WORDC/\n", "Word\nword\nWORD\n", "", 0},
        {{"-o", "-i", "WORD"}, "WordA/wordB/WORDC/\n", "Word\nword\nWORD\n", "", 0},
        {{"-o", "-w", "word"}, "wordA word\n", "word\n", "", 0},
        {{"-o", "-i", "-b", "B"}, "abc\n", "1:b\n", "", 0},
        // ... empty patterns and alternatives with an empty side ...
        {{"-E", "-e", ""}, "abcd\n", "abcd\n", "", 0},
        {{"-E", "-e", "a|"}, "abcd\n", "abcd\n", "", 0},
        {{"-F", "-e", ""}, "abcd\n", "abcd\n", "", 0},
        {{"-x", "-E", "-e", "abc|"}, "abcd\n\n", "\n", "", 0},
        {{"-E", "-e", "a|"}, "\n", "\n", "", 0},
        // ... and back-references and operators after the classic regex tests.
        {{"-e", "a\\(b\\)*c\\1"}, "abc\nabbcb\nac\n", "abbcb\n", "", 0},
        {{"-e", "a\\(b*\\)c\\1"}, "abcb\nac\n", "abcb\nac\n", "", 0},
        {{"-E", "(a)(a)\\2\\1"}, "aaaa\n", "aaaa\n", "", 0},
        {{"-E", "-c", "a{0}"}, "a\n", "1\n", "", 0},
        {{"-E", "-o", "a{2}"}, "aaa\n", "aa\n", "", 0},
        {{"-E", "-o", "a?b?"}, "ab\n", "ab\n", "", 0},
        {{"-o", "a\\?b\\+"}, "abb\n", "abb\n", "", 0},
        {{"-o", "a+b"}, "a+b\n", "a+b\n", "", 0},
        {{"-o", "a|b"}, "a|b\n", "a|b\n", "", 0},
        {{"-o", "-E", "a\\|b"}, "a|b\n", "a|b\n", "", 0},
        {{"-o", "\\<w"}, "word1 word2\n", "w\nw\n", "", 0},
        {{"-o", "d\\>"}, "word1 word\n", "d\n", "", 0},
        {{"-o", "\\bw"}, "word1 word2\n", "w\nw\n", "", 0},
        {{"-c", "\\Bo"}, "word1\n", "1\n", "", 0},
        {{"-o", "\\w"}, "a-b\n", "a\nb\n", "", 0},
        {{"-o", "\\S"}, "a b\n", "a\nb\n", "", 0},
        {{"-o", "[[:upper:]]"}, "aXb\n", "X\n", "", 0},
        {{"-o", "[]]"}, "a]b\n", "]\n", "", 0},
        {{"-o", "[a-]"}, "a-b\n", "a\n-\n", "", 0},
        {{"-o", "[.]"}, "a.b\n", ".\n", "", 0},
        {{"-o", "\\\\"}, "a\\b\n", "\\\n", "", 0},
        {{"-o", "\\(a\\|b\\)*"}, "abc\n", "ab\n", "", 0},
        {{"-o", "-i", "[a-c]*"}, "Abcd\n", "Abc\n", "", 0},
    };
    return r;
}

// Rows under C.UTF-8, checked against GNU grep in that locale.
const std::vector<Diff_Row>& utf8_rows() {
    static const std::vector<Diff_Row> r = [] {
        std::vector<Diff_Row> v = {
            {{"-i", "caf\xc3\xa9"},
             "caf\xc3\xa9\nCAF\xc3\x89\n",
             "caf\xc3\xa9\nCAF\xc3\x89\n",
             "",
             0},
            // Ignoring case beyond ASCII works for plain strings too.
            {{"-iF", "caf\xc3\xa9"},
             "caf\xc3\xa9\nCAF\xc3\x89\n",
             "caf\xc3\xa9\nCAF\xc3\x89\n",
             "",
             0},
            {{"-iF", "-x", "CAF\xc3\x89"}, "caf\xc3\xa9\nCAF\xc3\x89x\n", "caf\xc3\xa9\n", "", 0},
            {{"-iF", "-e", "CAF\xc3\x89", "-e", "zz"}, "caf\xc3\xa9\n", "caf\xc3\xa9\n", "", 0},
            {{"-iF", "-o", "\xc3\xa9"}, "\xc3\x89t\xc3\xa9\n", "\xc3\x89\n\xc3\xa9\n", "", 0},
            // Letters beyond ASCII are word characters.
            {{"-w", "caf"}, "caf\xc3\xa9 x\ncaf y\n", "caf y\n", "", 0},
            {{"-wF", "caf"}, "caf\xc3\xa9 x\ncaf y\n", "caf y\n", "", 0},
            {{"-wo", "caf."}, "caf\xc3\xa9 x\n", "caf\xc3\xa9\n", "", 0},
            {{"-o", "."}, "\xc3\xa9t\n", "\xc3\xa9\nt\n", "", 0},
            {{"-c", "^.\\{3\\}$"}, "\xc3\xa9t\xc3\xa9\n", "1\n", "", 0},
            // Bytes that are no UTF-8 text make the input binary; such lines are held back.
            {{"a"}, "a\xff\n", "", Bin, 0},
            {{"-c", "a"}, "a\xff\nb\n", "1\n", "", 0},
            {{"a"}, "a\xff\na\n", "a\n", Bin, 0},
            {{"-o", "b"}, "ab\xff\n", "b\n", "", 0},
            {{"-B1", "a"}, "x\xff\na\n", "a\n", Bin, 0},
            {{"-a", "-B1", "a"}, "x\xff\na\n", "x\xff\na\n", "", 0},
            {{"-i", "\xcf\x83"}, "\xce\xa3\xcf\x83\n", "\xce\xa3\xcf\x83\n", "", 0},
            {{"-io", "\xcf\x83"}, "\xce\xa3\xcf\x83\n", "\xce\xa3\n\xcf\x83\n", "", 0},
        };
        for (Diff_Row& row : v) row.env.push_back("LC_ALL=C.UTF-8");
        return v;
    }();
    return r;
}

// Where we differ from GNU grep 3.8 on purpose, with our output.
const std::vector<Diff_Row>& own_rows() {
    static const std::vector<Diff_Row> r = {
        // The trailing context after -m stops before a line that would itself be selected.
        {{"-m1", "-A5", "[13]"}, "1\n2\n3\n4\n", "1\n2\n", "", 0, true},
        {{"-m2", "-A2", "-v", "2"}, "1\n2\n3\n4\n5\n", "1\n2\n3\n", "", 0, true},
        // A binary input skipped by -I prints nothing, not even a count or its name.
        {{"-I", "-c", "line", "binf", "text"}, "", "text:0\n", "", 1, true},
        {{"-I", "-L", "line", "binf", "text"}, "", "text\n", "", 1, true},
        // Group separators only with a positive context, and never between two inputs.
        {{"-A0", "-e", "1", "-e", "3"}, "1\n2\n3\n", "1\n3\n", "", 0, true},
        {{"-A1", "x", "tree/a.c", "tree/b.h"},
         "",
         "tree/a.c:x in a\ntree/b.h:x in b\n",
         "",
         0,
         true},
        // A glob that does not start with a dot never names a file that does.
        {{"-r", "--include=*.c", "x", "tree/.hid", "tree/.h.c", "tree/a.c"},
         "",
         "tree/.hid/f.c:x\ntree/a.c:x in a\n",
         "",
         0,
         true},
        // Numbers take a base prefix and underscores.
        {{"-A", "0x1", "1"}, "1\n2\n3\n", "1\n2\n", "", 0, true},
        {{"-m", "1_0", "-c", "x"}, std::string(12, 'x') + "\n", "1\n", "", 0, true},
        // --color alone means always; a bad value lists the good ones.
        {{"--colour", "a"}, "a\n", "\33[01;31m\33[Ka\33[m\33[K\n", "", 0, true},
        {{"--color=foo", "a"},
         "",
         "",
         "grep: invalid argument 'foo' for '--color'\nValid arguments are:\n  - 'always', 'yes', "
         "'force'\n  - 'never', 'no', 'none'\n  - 'auto', 'tty', 'if-tty'\nTry 'grep --help' "
         "for more information.\n",
         2,
         true},
        {{"-d", "foo", "a"},
         "",
         "",
         "grep: invalid argument 'foo' for '--directories'\nValid arguments are:\n  - 'read'\n  "
         "- 'recurse'\n  - 'skip'\nTry 'grep --help' for more information.\n",
         2,
         true},
        // The last of -E, -F, -G and -P wins; Perl-like errors are the engine's own words.
        {{"-E", "-P", "a\\d"}, "a1\n", "a1\n", "", 0, true},
        {{"-P", "("}, "ab\n", "", "grep: end pattern with unmatched parenthesis\n", 2, true},
        // Repeat operators stack under -P (`x*{2}` is `(x*){2}`, `a**` and `a{2}{3}` too); GNU
        // grep -P refuses a repeat of a repeat ("quantifier does not follow a repeatable item",
        // status 2).
        {{"-P", "x*{2}"}, "xx\n", "xx\n", "", 0, true},
        {{"-P", "-o", "a{2}{2}b|y**"}, "aaaaab\nyy\n", "aaaab\nyy\n", "", 0, true},
        // -T pads to the digits of a file's length (GNU grep: of the length plus one).
        {{"-nT", "a", "nine"}, "", "1:\tabcdefgh\n", "", 0, true},
    };
    return r;
}

TEST(Grep, Rows) {
    kt_test::check_rows("grep", rows(), fixture(), false);
    kt_test::check_rows("grep", utf8_rows(), fixture(), false);
    kt_test::check_rows("grep", own_rows(), fixture(), false);
}

TEST(Grep, FirstRowsWithTheLeakCheck) {
    kt_test::check_rows("grep", std::span(rows()).subspan(0, 4), fixture());
}

TEST(Reference, GrepRows) {
    kt_test::check_rows_reference("/usr/bin/grep", rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/grep", utf8_rows(), fixture());
}

// Lines leave as they arrive: a writer that has not finished (it writes for five seconds) still
// sees its matches at once.
TEST(Grep, StandardInputIsSearchedAsItArrives) {
    std::string line =
        "{ echo 'ERR one'; for i in $(seq 50); do sleep 0.1; echo . || exit; done; echo 'ERR two'; } "
        "| timeout -s KILL 3 " +
        kt_test::tool_path() + " grep ERR";
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {"ASAN_OPTIONS=detect_leaks=0"});
    EXPECT_EQ(r.out, "ERR one\n");

    // Hosted, the same line arrives while the job's input stays open; the stop request then
    // ends the run with 130.
    kt_test::Hosted_Options opt;
    opt.in = "ERR one\nok\nERR two\n";
    opt.keep_stdin_open = true;
    opt.cancel_after_out = 16;
    opt.cancel_after_ms = 20;
    auto h = kt_test::run_hosted("grep", {"-n", "ERR"}, opt);
    EXPECT_EQ(h.out, "1:ERR one\n3:ERR two\n");
    EXPECT_EQ(h.status, 130);
    EXPECT_FALSE(h.crashed);
}

// A regular file as standard input pads -T numbers to the digits of what is left of it from
// where it stands; a pipe, searched before its length is known, to those of the largest 64-bit
// number (the rows above).
TEST(Grep, InitialTabOfStandardInputFromAFile) {
    std::string t = kt_test::tool_path();
    std::string line = t + " grep -nT a < nine; { read x; " + t + " grep -nT a; } < two; " + t +
                       " grep -bT b < two";
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture());
    EXPECT_EQ(r.out, "1:\tabcdefgh\n1:\tab\n11:\tab\n");
}

// Standard input that cannot be read (a folder) is trouble, told and given status 2 as for a
// named file, not "no line selected".
TEST(Grep, UnreadableStandardInputIsTrouble) {
    struct Row {
        const char* args;
        const char* err;
        int status;
    };
    const Row rows[] = {
        {"x", "grep: (standard input): Is a directory\n", 2},
        {"-s x", "", 2},
        {"-c x", "grep: (standard input): Is a directory\n", 2},
        {"--label=in x", "grep: in: Is a directory\n", 2},
        {"a - nine", "grep: (standard input): Is a directory\n", 2},
        {"-q a - nine", "grep: (standard input): Is a directory\n", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        std::string line = kt_test::tool_path() + " grep " + row.args + " < .";
        auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture());
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
}

// A long stream through grep holds a window of it, not all of it: with context kept, and when
// every line is printed with its number and offset (whose digits once went to an arena kept for
// the whole run).
TEST(Grep, LongStreamsStayInBoundedMemory) {
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
    struct Row {
        const char* args;
        const char* bytes;
        long count; // lines counted, or -1 when they are printed
    };
    const Row rows[] = {{"-c -B3 -A3 nomatch", "100663296", 0}, {"-nb line", "100663296", -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args);
        std::string line =
            std::string("yes 'a line of text that never matches' | head -c ") + row.bytes +
            " | /usr/bin/time -q -f %M -o peak " + kt_test::tool_path() + " grep " + row.args +
            (row.count < 0 ? " | tail -c 12 >/dev/null; echo -1" : "") + "; cat peak";
        auto r =
            kt_test::run_program({"/bin/bash", "-c", line}, "",
                                 {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"}, fixture());
        std::istringstream in(r.out);
        long count = -2, peak_kb = 0;
        in >> count >> peak_kb;
        EXPECT_EQ(count, row.count);
        EXPECT_GT(peak_kb, 0);
        // The input alone is 96 MiB; the sanitized program's own peak moves by some MiB with
        // the pipes' timing on a loaded machine.
        EXPECT_LT(peak_kb, 80 * 1024);
    }
}

// Hosted in the shell, grep prints and ends as it does alone.
TEST(Hosted, GrepInTheShell) {
    for (const Diff_Row& row : rows()) {
        bool files = false;
        for (const std::string& a : row.args) files = files || a == "text" || a.starts_with("tree");
        if (!files || !row.env.empty()) continue;
        SCOPED_TRACE(testing::PrintToString(row.args));
        kt_test::Hosted_Options opt;
        opt.in = row.in;
        opt.folder = fixture();
        auto r = kt_test::run_hosted("grep", row.args, opt);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        EXPECT_FALSE(r.crashed);
    }
}

} // namespace
