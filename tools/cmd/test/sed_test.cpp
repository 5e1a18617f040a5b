// sed as users run it: rows {args, stdin, stdout, stderr, status} run against kivotool and, to
// check each row itself, against GNU sed under LC_ALL=C (rows marked ours_only are where we
// differ on purpose; each says why). Then what rows cannot show: w files, editing in place
// (backups, modes, links, failures that must leave the file as it was), and hosted runs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;
namespace fs = std::filesystem;

void put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string make_dir(const char* tag) {
    std::string tmpl = std::string("/tmp/kt-sed-") + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) std::abort();
    return tmpl;
}

struct Sed_Fixture {
    std::string dir = make_dir("rows");
    Sed_Fixture() {
        put(dir + "/f1", "a\nb\nc\n");
        put(dir + "/f2", "x\ny\n");
        put(dir + "/nonl", "p\nq");
        put(dir + "/rf", "L1\nL2");
        put(dir + "/badprog", "1d\n\ns/b/B/\nk\n");
        put(dir + "/quietprog", "#n\n2p\n");
        put(dir + "/prog", "s/a/A/\n");
        put(dir + "/crlfprog", "s/a/A/\r\n1,2p\r\n");
        fs::create_directory(dir + "/dir");
    }
    ~Sed_Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const std::string& fixture() {
    static Sed_Fixture f;
    return f.dir;
}

// Scripts over standard input.
const std::vector<Diff_Row>& rows() {
    static const std::vector<Diff_Row> r = {
        // Substitution: empty matches, occurrences, global, groups, case conversion.
        {{"s/x*/-/g"}, "abc\n", "-a-b-c-\n", "", 0},
        {{"s/a*/x/g"}, "baaac\n", "xbxcx\n", "", 0},
        {{"s/a/b/2"}, "aaaa\n", "abaa\n", "", 0},
        {{"s/a/b/2g"}, "aaaa\n", "abbb\n", "", 0},
        {{"s/\\(a\\)\\(b\\)/\\2\\1/"}, "abab\n", "baab\n", "", 0},
        {{"s/b/[\\0&]/"}, "abc\n", "a[bb]c\n", "", 0},
        {{"-E", "s/(a|b)+/<&>/g"}, "xaabbx ab\n", "x<aabb>x <ab>\n", "", 0},
        {{"s/[a-z][a-z]*/\\u&/g"}, "hello big world\n", "Hello Big World\n", "", 0},
        {{"s/\\(.*\\)-\\(.*\\)/\\U\\1\\E-\\2/"}, "abc-def\n", "ABC-def\n", "", 0},
        {{"s/x/\\U\\lAB/"}, "x\n", "aB\n", "", 0},
        {{"s/x/\\l\\UAB/"}, "x\n", "AB\n", "", 0},
        {{"s/.*/\\L&/;s/^./\\u&/"}, "HELLO World\n", "Hello world\n", "", 0},
        // A one-shot case change leaves the rest of the text as it is.
        {{"s/\\w\\+/\\u&/g"}, "HeLLo wOrld\n", "HeLLo WOrld\n", "", 0},
        {{"s/x/\\lABC/"}, "x\n", "aBC\n", "", 0},
        {{"s/o/0/3"}, "foo boo zoo\n", "foo b0o zoo\n", "", 0},
        {{"-n", "s/o/0/gp"}, "foo\nbar\n", "f00\n", "", 0},
        // Two p flags print twice; only --posix refuses them (GNU sed refuses them always).
        {{"-n", "s/o/0/pp"}, "foo\n", "f0o\nf0o\n", "", 0, true},
        {{"s/A/x/Ig"}, "aAa\n", "xxx\n", "", 0},
        {{"s|/|\\||g"}, "a/b/c\n", "a|b|c\n", "", 0},
        // An escaped byte that is special stays literal (GNU sed 4.9 lets \x2e match any byte).
        {{"s/\\x2e/X/g"}, "a.b*c\n", "aXb*c\n", "", 0, true},
        {{"s/\\x2a/X/g"}, "a.b*c\n", "a.bXc\n", "", 0, true},
        {{"s/\\t/T/;s/\\n//"}, "a\tb\n", "aTb\n", "", 0},
        {{"N;s/\\n/+/"}, "a\nb\nc\n", "a+b\nc\n", "", 0},
        {{"N;s/[\\n]/X/"}, "a\nb\n", "aXb\n", "", 0},
        {{"N;N;s/^b$/B/M"}, "a\nb\nc\n", "a\nB\nc\n", "", 0},
        {{"N;s/a.b/X/"}, "a\nb\n", "X\n", "", 0},
        {{"s/^/>/"}, "\nx\n", ">\n>x\n", "", 0},
        {{"s/$/</"}, "\nx\n", "<\nx<\n", "", 0},
        {{"s/b*$/X/"}, "abb\n", "aX\n", "", 0},
        {{"s/\\bw/W/g"}, "we will wow\n", "We Will Wow\n", "", 0},
        {{"s/\\<./\\u&/g"}, "one two-three\n", "One Two-Three\n", "", 0},
        {{"s/\\w\\+/[&]/2"}, "ab cd ef\n", "ab [cd] ef\n", "", 0},
        {{"-E", "s/(x)?y/[\\1]/"}, "y\n", "[]\n", "", 0},
        {{"s/a/\\n/;s/b/\\\n/"}, "ab\n", "\n\n\n", "", 0},
        {{"/a/s//X/g"}, "banana\nxyz\n", "bXnXnX\nxyz\n", "", 0},
        {{"s/a\\{2\\}/X/"}, "aaa\n", "Xa\n", "", 0},
        {{"-E", "s/a{2,}/X/"}, "a aa aaa\n", "a X aaa\n", "", 0},
        {{"s/a\\|b/X/g"}, "abc\n", "XXc\n", "", 0},
        {{"s/.*/&&/;s/\\(.\\)\\1/<\\1>/"}, "xy\n", "xyxy\n", "", 0},
        {{"-z", "s/\\n/,/g"}, "a\nb\nc\n", "a,b,c,", "", 0},
        {{"s/x/y/w /dev/stdout"}, "x\nz\n", "y\ny\nz\n", "", 0},
        // Addresses and ranges.
        {{"-n", "2,4p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nthree\nfour\n", "", 0},
        {{"-n", "4,2p"}, "one\ntwo\nthree\nfour\nfive\n", "four\n", "", 0},
        {{"-n", "2,+2p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nthree\nfour\n", "", 0},
        {{"-n", "2,+0p"}, "one\ntwo\nthree\nfour\nfive\n", "two\n", "", 0},
        {{"-n", "2,~4p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nthree\nfour\n", "", 0},
        {{"-n", "5,~4p"}, "one\ntwo\nthree\nfour\nfive\n6\n7\n8\n9\n", "five\n6\n7\n8\n", "", 0},
        {{"-n", "0~2p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nfour\n", "", 0},
        {{"-n", "1~0p"}, "one\ntwo\nthree\nfour\nfive\n", "one\n", "", 0},
        {{"-n", "2~3p"}, "one\ntwo\nthree\nfour\nfive\n6\n7\n8\n", "two\nfive\n8\n", "", 0},
        {{"-n", "0,/o/p"}, "foo\nbar\nboo\n", "foo\n", "", 0},
        {{"-n", "1,/o/p"}, "foo\nbar\nboo\nx\n", "foo\nbar\nboo\n", "", 0},
        {{"-n", "/two/,/four/p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nthree\nfour\n", "", 0},
        {{"-n", "/t/,3p"}, "one\ntwo\nthree\nfour\nfive\n", "two\nthree\n", "", 0},
        {{"-n", "/four/,2p"}, "one\ntwo\nthree\nfour\nfive\n", "four\n", "", 0},
        {{"-n", "$p"}, "a\nb\n", "b\n", "", 0},
        {{"-n", "$p"}, "a\nb", "b", "", 0},
        {{"-n", "2,3!p"}, "one\ntwo\nthree\nfour\nfive\n", "one\nfour\nfive\n", "", 0},
        {{"-n", "/^t/!p"}, "one\ntwo\nthree\nfour\nfive\n", "one\nfour\nfive\n", "", 0},
        {{"-n", "\\,o,p"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\nfour\n", "", 0},
        {{"-n", "/O/Ip"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\nfour\n", "", 0},
        {{"2,3c\\\nX"}, "one\ntwo\nthree\nfour\nfive\n", "one\nX\nfour\nfive\n", "", 0},
        {{"2,3!c\\\nX"}, "one\ntwo\nthree\nfour\nfive\n", "X\ntwo\nthree\nX\nX\n", "", 0},
        {{"$!N;P;D"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\nthree\nfour\nfive\n", "", 0},
        {{"-n", "/e$/{n;p}"}, "one\ntwo\nthree\nfour\nfive\n", "two\nfour\n", "", 0},
        {{"-n", "2{p;p}"}, "one\ntwo\nthree\nfour\nfive\n", "two\ntwo\n", "", 0},
        {{"2,4{/h/d}"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\nfour\nfive\n", "", 0},
        {{"1!G;h;$!d"}, "one\ntwo\nthree\nfour\nfive\n", "five\nfour\nthree\ntwo\none\n", "", 0},
        {{"-n", "1!G;h;$p"},
         "one\ntwo\nthree\nfour\nfive\n",
         "five\nfour\nthree\ntwo\none\n",
         "",
         0},
        // Commands.
        {{"="}, "a\nb\n", "1\na\n2\nb\n", "", 0},
        {{"-n", "$="}, "one\ntwo\nthree\nfour\nfive\n", "5\n", "", 0},
        {{"-s", "-n", "$="}, "", "", "", 0},
        {{"a\\\nappended"}, "x\ny\n", "x\nappended\ny\nappended\n", "", 0},
        {{"a   hello"}, "x\n", "x\nhello\n", "", 0},
        {{"1i\\\n  lead\\\nsecond"}, "x\n", "  lead\nsecond\nx\n", "", 0},
        {{"$a end"}, "x\ny", "x\ny\nend\n", "", 0},
        {{"-e", "a\\", "-e", "text"}, "x\n", "x\ntext\n", "", 0},
        // "a\" with nothing after it appends an empty line (GNU sed only ends an unfinished
        // last line).
        {{"$a\\"}, "x\ny", "x\ny\n\n", "", 0, true},
        {{"$a\\"}, "x\n", "x\n\n", "", 0, true},
        {{"c changed"}, "x\ny\n", "changed\nchanged\n", "", 0},
        {{"2q"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\n", "", 0},
        // Quitting prints the last line as it came, without a newline when it had none (GNU
        // sed adds one).
        {{"$q"}, "a\nb", "a\nb", "", 0, true},
        {{"q"}, "a", "a", "", 0, true},
        {{"-n", "p;q"}, "b", "b", "", 0, true},
        {{"-n", "$!d;q"}, "a\nb", "", "", 0},
        {{"2Q"}, "one\ntwo\nthree\nfour\nfive\n", "one\n", "", 0},
        // Q quits without printing the line, but what a queued goes out (GNU sed drops it).
        {{"-e", "1a\\X", "-e", "1Q"}, "a\nb\n", "X\n", "", 0, true},
        {{"q7"}, "one\ntwo\nthree\nfour\nfive\n", "one\n", "", 7},
        {{"-n", "q"}, "one\ntwo\nthree\nfour\nfive\n", "", "", 0},
        {{"2q3"}, "one\ntwo\nthree\nfour\nfive\n", "one\ntwo\n", "", 3},
        {{"G"}, "a\nb\n", "a\n\nb\n\n", "", 0},
        {{"-z", "G"}, std::string("a\000b\000", 4), std::string("a\000\000b\000\000", 6), "", 0},
        // Under -z the texts of i, c and a end in the newline they were written with (GNU sed:
        // those of i and c in a NUL).
        {{"-z", "i\\foo"},
         std::string("x\000y\000", 4),
         std::string("foo\nx\000foo\ny\000", 12),
         "",
         0,
         true},
        {{"-z", "$!c\\foo"}, std::string("x\000y", 3), std::string("foo\ny", 5), "", 0, true},
        {{"-z", "a\\foo"}, std::string("x\000", 2), std::string("x\000foo\n", 6), "", 0},
        {{"h;s/.*/X/;G;x;g"}, "a\nb\n", "X\na\nX\nb\n", "", 0},
        {{"H;$!d;x"}, "a\nb\n", "\na\nb\n", "", 0},
        {{"N;D"}, "a\nb\n", "b\n", "", 0},
        {{"N"}, "a\nb\nc\n", "a\nb\nc\n", "", 0},
        {{"--posix", "N"}, "a\nb\nc\n", "a\nb\n", "", 0},
        // --posix changes only the one-line a, i and c, a second p flag and the last n and N:
        // patterns read as without it, the operators \+, \? and \| and the escapes \< \w \b
        // included (GNU sed takes them as their characters there).
        {{"--posix", "s/x\\+/y/"}, "xx\n", "y\n", "", 0, true},
        {{"--posix", "s/x\\+/y/"}, "x+\n", "y+\n", "", 0, true},
        {{"--posix", "s/a\\?\\|b/Z/"}, "a?|b\n", "Z?|b\n", "", 0, true},
        {{"--posix", "s/\\</Z/;s/\\w/W/;s/\\t/T/"}, "xw<\t\n", "Wxw<T\n", "", 0, true},
        {{"--posix", "-E", "s/\\b/B/;s/a|c+/Z/g"}, "bacc\n", "BbZZ\n", "", 0, true},
        {{"$!N;P;D"}, "a\nb\nc\n", "a\nb\nc\n", "", 0},
        {{"n;d"}, "one\ntwo\nthree\nfour\nfive\n", "one\nthree\nfive\n", "", 0},
        {{"y/abc/xyz/"}, "aabbcc\n", "xxyyzz\n", "", 0},
        {{"y/a\\/b/x\\/y/"}, "a/b\n", "x/y\n", "", 0},
        {{"y/\\n/ /;N;y/\\n/-/"}, "a\nb\n", "a-b\n", "", 0},
        {{"-n", "l"}, "a\tb\\c\001\177\351\n", "a\\tb\\\\c\\001\\177\\351$\n", "", 0},
        {{"-n", "l 10"},
         "abcdefghijklmnopqrstuvwxyz\n",
         "abcdefghi\\\njklmnopqr\\\nstuvwxyz$\n",
         "",
         0},
        {{"-n", "l 0"},
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa$\n",
         "",
         0},
        {{"-n", "-l", "6", "l"}, "abcdefghij\n", "abcde\\\nfghij$\n", "", 0},
        {{"-n", "l 1"}, "abc\n", "\\\na\\\nb\\\nc$\n", "", 0},
        {{"-n", "$!{N};l"}, "a\nb\n", "a\\nb$\n", "", 0},
        {{":a;s/^\\(x*\\)y/\\1x/;ta"}, "yyyy\n", "xxxx\n", "", 0},
        {{"s/a/A/;T;s/$/!/"}, "a\nb\n", "A!\nb\n", "", 0},
        {{"s/a/A/;t end;s/$/?/;:end"}, "a\nb\n", "A\nb?\n", "", 0},
        {{"b end; s/a/X/; :end"}, "a\n", "a\n", "", 0},
        {{"-n", "/a/b skip;p;:skip"}, "a\nb\n", "b\n", "", 0},
        {{"z;s/^$/empty/"}, "abc\n", "empty\n", "", 0},
        {{"F"}, "a\n", "-\na\n", "", 0},
        {{"1e echo hi"}, "x\ny\n", "hi\nx\ny\n", "", 0},
        {{"s/.*/echo &/e"}, "one\ntwo\n", "one\ntwo\n", "", 0},
        {{"-n", "/x/{p;q}"}, "a\nx\nx\n", "x\n", "", 0},
        {{"{p};p"}, "a\n", "a\na\na\n", "", 0},
        {{"p # comment"}, "a\n", "a\na\n", "", 0},
        {{"s/x/y/;#c"}, "x\n", "y\n", "", 0},
        {{"v 4.2"}, "a\n", "a\n", "", 0},
        {{"p;:a;:a"}, "a\n", "a\na\n", "", 0},
        {{"1 ! p"}, "a\nb\n", "a\nb\nb\n", "", 0},
        {{"#n\np"}, "a\n", "a\n", "", 0},
        // Only "#n" alone on the first line means -n.
        {{"#nope\np"}, "a\n", "a\na\n", "", 0, true},
        {{"-n", "-e", "p", "-e", "p"}, "a\n", "a\na\n", "", 0},
        {{"p"}, "a\nb", "a\na\nb\nb", "", 0},
        {{"-u", "p"}, "a\nb\n", "a\na\nb\nb\n", "", 0},
        // --debug and -b are accepted and change nothing.
        {{"--debug", "-b", "s/a/b/"}, "a\n", "b\n", "", 0, true},
        {{"-E", "s/(a)|b/\\1/g"}, "abab\n", "aa\n", "", 0},
        {{"-r", "s/^(.)(.*)$/\\2\\1/"}, "hello\n", "elloh\n", "", 0},
        {{"--expression=s/a/b/", "--quiet", "--expression=p"}, "a\n", "b\n", "", 0},
        // Classic one-line scripts.
        {{"1!G;h;$!d"}, "one\ntwo\nthree\nfour\nfive\n", "five\nfour\nthree\ntwo\none\n", "", 0},
        {{"/\\n/!G;s/\\(.\\)\\(.*\\n\\)/&\\2\\1/;//D;s/.//"},
         "abc\nhello\n",
         "cba\nolleh\n",
         "",
         0},
        {{"="}, "x\n", "1\nx\n", "", 0},
        {{"-n", "$="}, "a\nb\nc\n", "3\n", "", 0},
        {{"/./,/^$/!d"}, "\n\na\n\n\nb\n\n", "a\n\nb\n\n", "", 0},
        {{"/^$/d;G"}, "a\n\nb\n", "a\n\nb\n\n", "", 0},
        {{"n;d"}, "1\n2\n3\n4\n", "1\n3\n", "", 0},
        {{"$!N;s/\\n/ /"}, "1\n2\n3\n4\n5\n", "1 2\n3 4\n5\n", "", 0},
        {{":a;s/\\B[0-9]\\{3\\}\\>/,&/;ta"}, "1234567\n12\n", "1,234,567\n12\n", "", 0},
        {{"-e", ":a", "-e", "$!N;s/\\n//;ta"}, "a\nb\nc\n", "abc\n", "", 0},
        {{"$!d"}, "one\ntwo\nthree\nfour\nfive\n", "five\n", "", 0},
        {{"-n", "$!{h;d};x;G;p"}, "one\ntwo\nthree\nfour\nfive\n", "four\nfive\n", "", 0},
        {{":a;$q;N;3,$D;ba"}, "one\ntwo\nthree\nfour\nfive\n", "four\nfive\n", "", 0},
        {{"-e", ":a", "-e", "s/^.\\{1,9\\}$/ &/;ta"},
         "abc\n12345\n",
         "       abc\n     12345\n",
         "",
         0},
        {{"s/^[ \\t]*//;s/[ \\t]*$//"}, "  x y \t\n", "x y\n", "", 0},
        {{"-n", "/start/,/end/{//!p}"}, "a\nstart\nb\nc\nend\nd\n", "b\nc\n", "", 0},
        {{"/^$/N;/\\n$/D"}, "a\n\n\n\nb\n", "a\n\nb\n", "", 0},
        {{"-e", "/./{H;$!d;}", "-e", "x;/AAA/!d;"},
         "p1\nAAA\n\np2\nx\n\np3 AAA\n",
         "\np1\nAAA\n\np3 AAA\n",
         "",
         0},
        // Script errors with their positions.
        {{"k"}, "", "", "sed: -e expression #1, char 1: unknown command: `k'\n", 1},
        {{"1,p"}, "", "", "sed: -e expression #1, char 3: unexpected `,'\n", 1},
        {{"s/a/b"}, "", "", "sed: -e expression #1, char 5: unterminated `s' command\n", 1},
        {{"s/a"}, "", "", "sed: -e expression #1, char 3: unterminated `s' command\n", 1},
        {{"{p"}, "", "", "sed: -e expression #1, char 0: unmatched `{'\n", 1},
        {{"p}"}, "", "", "sed: -e expression #1, char 2: unexpected `}'\n", 1},
        {{"p;}"}, "", "", "sed: -e expression #1, char 3: unexpected `}'\n", 1},
        {{"1!!p"}, "", "", "sed: -e expression #1, char 3: multiple `!'s\n", 1},
        {{"0p"}, "", "", "sed: -e expression #1, char 2: invalid usage of line address 0\n", 1},
        {{"0,5p"}, "", "", "sed: -e expression #1, char 4: invalid usage of line address 0\n", 1},
        {{"y/abc/xy/"},
         "",
         "",
         "sed: -e expression #1, char 9: strings for `y' command are different lengths\n",
         1},
        {{"y/abc"}, "", "", "sed: -e expression #1, char 5: unterminated `y' command\n", 1},
        {{"--posix", "a hello"},
         "",
         "",
         "sed: -e expression #1, char 2: expected \\ after `a', `c' or `i'\n",
         1,
         true},
        {{"a"}, "", "", "sed: -e expression #1, char 1: expected \\ after `a', `c' or `i'\n", 1},
        {{"w"}, "", "", "sed: -e expression #1, char 1: missing filename in r/R/w/W commands\n", 1},
        {{"r"}, "", "", "sed: -e expression #1, char 1: missing filename in r/R/w/W commands\n", 1},
        {{"--sandbox", "e ls"},
         "",
         "",
         "sed: -e expression #1, char 1: e/r/w commands disabled in sandbox mode\n",
         1},
        {{"--sandbox", "r /etc/passwd"},
         "",
         "",
         "sed: -e expression #1, char 1: e/r/w commands disabled in sandbox mode\n",
         1},
        {{"--sandbox", "s/a/b/w x"},
         "",
         "",
         "sed: -e expression #1, char 7: e/r/w commands disabled in sandbox mode\n",
         1},
        {{"--sandbox", "s/a/b/e"},
         "",
         "",
         "sed: -e expression #1, char 7: e/r/w commands disabled in sandbox mode\n",
         1},
        {{":"}, "", "", "sed: -e expression #1, char 1: \":\" lacks a label\n", 1},
        {{"1:a"}, "", "", "sed: -e expression #1, char 2: : doesn't want any addresses\n", 1},
        {{"1#x"},
         "",
         "",
         "sed: -e expression #1, char 2: comments don't accept any addresses\n",
         1},
        {{"1}"}, "", "", "sed: -e expression #1, char 2: } doesn't want any addresses\n", 1, true},
        {{"1,2q"}, "", "", "sed: -e expression #1, char 4: command only uses one address\n", 1},
        {{"s/a/b/0"},
         "",
         "",
         "sed: -e expression #1, char 7: number option to `s' command may not be zero\n",
         1},
        {{"s/a/b/gg"},
         "",
         "",
         "sed: -e expression #1, char 8: multiple `g' options to `s' command\n",
         1},
        {{"s/a/b/1g2"},
         "",
         "",
         "sed: -e expression #1, char 9: multiple number options to `s' command\n",
         1},
        {{"s/a/b/k"}, "", "", "sed: -e expression #1, char 7: unknown option to `s'\n", 1},
        {{"s/a/\\1/"},
         "",
         "",
         "sed: -e expression #1, char 7: invalid reference \\1 on `s' command's RHS\n",
         1},
        {{"s/\\(a\\)/\\2/"},
         "",
         "",
         "sed: -e expression #1, char 11: invalid reference \\2 on `s' command's RHS\n",
         1},
        {{"pq"}, "", "", "sed: -e expression #1, char 2: extra characters after command\n", 1},
        {{"1"}, "", "", "sed: -e expression #1, char 1: missing command\n", 1},
        // An address before ";" lacks its command.
        {{"1;p"}, "", "", "sed: -e expression #1, char 1: missing command\n", 1, true},
        {{"1,"}, "", "", "sed: -e expression #1, char 2: unexpected `,'\n", 1},
        {{"1,+p"},
         "",
         "",
         "sed: -e expression #1, char 3: expected newer version of sed\n",
         1,
         true},
        {{"/abc"}, "", "", "sed: -e expression #1, char 4: unterminated address regex\n", 1},
        // An empty pattern takes no flags.
        {{"/x/I,//Mp"},
         "",
         "",
         "sed: -e expression #1, char 8: no previous regular expression\n",
         1,
         true},
        {{"s//x/I"},
         "",
         "",
         "sed: -e expression #1, char 6: no previous regular expression\n",
         1,
         true},
        {{"s/\\(/x/"}, "", "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1},
        {{"/a\\{1/p"}, "", "", "sed: -e expression #1, char 6: Unmatched \\{\n", 1},
        {{"s/*a/x/"}, "*a\n", "x\n", "", 0},
        // An extended "*" with nothing before it is dropped and a lone ")" is plain (GNU sed
        // refuses both).
        {{"-E", "s/*a/x/"}, "*a\n", "*x\n", "", 0, true},
        {{"-E", "s/a)/x/"}, "a)\n", "x\n", "", 0, true},
        {{"-E", "s/(a/x/"}, "", "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1},
        {{"s/[a/x/"}, "", "", "sed: -e expression #1, char 7: unterminated `s' command\n", 1},
        {{"s/a\\{1,0\\}/x/"},
         "",
         "",
         "sed: -e expression #1, char 13: Invalid content of \\{\\}\n",
         1},
        {{"s/[[:foo:]]/x/"},
         "",
         "",
         "sed: -e expression #1, char 14: Invalid character class name\n",
         1},
        // A star after a star repeats the repetition (GNU sed refuses it).
        {{"s/a**/x/"}, "aaa\n", "x\n", "", 0, true},
        {{"s//x/"},
         "a\n",
         "",
         "sed: -e expression #1, char 0: no previous regular expression\n",
         1},
        {{"-e", "p", "-e", "k"},
         "",
         "",
         "sed: -e expression #2, char 1: unknown command: `k'\n",
         1},
        {{"-n", "-e", "p", "-e", "s/a/b/;x;  k"},
         "",
         "",
         "sed: -e expression #2, char 12: unknown command: `k'\n",
         1},
        {{"bx;:y"}, "", "", "sed: can't find label for jump to `x'\n", 4},
        {{"-l", "x", "p"}, "", "", "sed: invalid line length: x\n", 1, true},
        {{"--posix", "s/a/b/pp"},
         "",
         "",
         "sed: -e expression #1, char 8: multiple `p' options to `s' command\n",
         1},
        // Errors found at a command's end point past the ';' or newline that ends it, and
        // never past the end of the expression.
        {{"w\n"},
         "",
         "",
         "sed: -e expression #1, char 2: missing filename in r/R/w/W commands\n",
         1},
        {{"W \n"},
         "",
         "",
         "sed: -e expression #1, char 3: missing filename in r/R/w/W commands\n",
         1},
        {{"r"}, "", "", "sed: -e expression #1, char 1: missing filename in r/R/w/W commands\n", 1},
        {{"s/x/y/w\n"},
         "",
         "",
         "sed: -e expression #1, char 8: missing filename in r/R/w/W commands\n",
         1},
        // Errors found once the flags are read point where the flags end (GNU sed points past
        // the blanks and the ';' after them).
        {{"s/\\(/x/;p"}, "", "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1, true},
        {{"s/\\(/x/g ;p"}, "", "", "sed: -e expression #1, char 8: Unmatched ( or \\(\n", 1, true},
        {{"s/\\(/x/"}, "", "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1},
        {{"s/\\(/x/}"}, "", "", "sed: -e expression #1, char 7: Unmatched ( or \\(\n", 1},
        {{"s/\\(/x/w f"}, "", "", "sed: -e expression #1, char 10: Unmatched ( or \\(\n", 1},
        {{"/\\(/ p"}, "", "", "sed: -e expression #1, char 4: Unmatched ( or \\(\n", 1, true},
        {{"s/x/\\1/;p"},
         "",
         "",
         "sed: -e expression #1, char 7: invalid reference \\1 on `s' command's RHS\n",
         1,
         true},
        // 0~0 is a step address (line 0, so nothing), not the address 0 of a range.
        {{"-n", "0~0p"}, "1\n2\n", "", "", 0, true},
        {{"0,1r x"}, "", "", "sed: -e expression #1, char 4: invalid usage of line address 0\n", 1},
        // A numeric first line starts a range only on that very line: one that N read past
        // starts nothing (GNU sed starts it at the next cycle). An end line read past ends
        // the range without that cycle's line.
        {{"-n", "N;3,4p"}, "1\n2\n3\n4\n5\n6\n", "", "", 0, true},
        {{"-n", "N;N;3,1p"}, "1\n2\n3\n4\n5\n6\n", "1\n2\n3\n", "", 0},
        {{"-n", "N;2,3p"}, "1\n2\n3\n4\n5\n6\n", "1\n2\n", "", 0},
        {{"-n", "2,3p"}, "1\n2\n3\n4\n5\n6\n", "2\n3\n", "", 0},
        // A label ends at ';' or a newline only: a '}' after it is part of it.
        {{"-n", "/S/{:a;n;p;ba\n}"}, "S\n1\n2\n", "1\n2\n", "", 0},
        {{"-n", "{:a};p"}, "x\n", "", "sed: -e expression #1, char 0: unmatched `{'\n", 1, true},
        {{"-n", "b x}"}, "x\n", "", "sed: can't find label for jump to `x}'\n", 4, true},
        // l ends its lines, and breaks them, with a newline also under -z.
        {{"-z", "-n", "l;l 3"},
         std::string("a\nb\0c\0", 6),
         "a\\nb$\na\\\n\\n\\\nb$\nc$\nc$\n",
         "",
         0,
         true},
        // Address 0 stands only before a pattern that ends a range.
        {{"0r /dev/null"},
         "a\n",
         "",
         "sed: -e expression #1, char 2: invalid usage of line address 0\n",
         1,
         true},
    };
    return r;
}

// Scripts under C.UTF-8: characters rather than bytes.
const std::vector<Diff_Row>& utf8_rows() {
    static const std::vector<std::string> u = {"LC_ALL=C.UTF-8"};
    static const std::vector<Diff_Row> r = {
        {{"s/.*/\\U&/"}, "\u00e9a\n", "\u00c9A\n", "", 0, false, u},
        {{"s/.*/\\L&/;s/^./\\u&/"}, "\u00c9A\n", "\u00c9a\n", "", 0, false, u},
        {{"s/.*/\\u&/"}, "\u00e9\u00c9\n", "\u00c9\u00c9\n", "", 0, false, u},
        {{"y/\u00e9a/Eb/"}, "\u00e9a\n", "Eb\n", "", 0, false, u},
        {{"s/./X/g"}, "a\u00e9\n", "XX\n", "", 0, false, u},
        {{"s/\u00e9*/-/g"}, "x\u00e9y\n", "-x-y-\n", "", 0, false, u},
        {{"y/abc/xyz/"}, "abc\u00e9\n", "xyz\u00e9\n", "", 0, false, u},
        // Bytes that are no UTF-8 (a Latin-1 letter, an encoded surrogate, a cut sequence) pass
        // through a map of characters unchanged.
        {{"y/\u00e9a/Zb/"}, "a\xff\u00e9\n", "b\xffZ\n", "", 0, false, u},
        {{"y/\u00e9/z/"}, "\xed\xa0\x80\u00e9\n", "\xed\xa0\x80z\n", "", 0, false, u},
        // GNU sed takes a sequence cut short by the line's end for the letter it begins.
        {{"y/\u00e9/E/"}, "\u00e9\xc3\n", "E\xc3\n", "", 0, true, u},
        // l shows printable Latin-1 letters as they are (GNU sed shows every byte past ASCII
        // in octal).
        {{"-n", "l"}, "\u00e9\u20ac\n", "\u00e9\\342\\202\\254$\n", "", 0, true, u},
    };
    return r;
}

// Scripts over the fixture's files.
const std::vector<Diff_Row>& file_rows() {
    static const std::vector<Diff_Row> r = {
        // Several inputs: one stream, or separate with -s.
        {{"-n", "$p", "f1", "f2"}, "", "y\n", "", 0},
        {{"-s", "-n", "$p", "f1", "f2"}, "", "c\ny\n", "", 0},
        {{"-s", "-n", "1p", "f1", "f2"}, "", "a\nx\n", "", 0},
        {{"=", "f1", "f2"}, "", "1\na\n2\nb\n3\nc\n4\nx\n5\ny\n", "", 0},
        {{"-s", "=", "f1", "f2"}, "", "1\na\n2\nb\n3\nc\n1\nx\n2\ny\n", "", 0},
        {{"p", "nonl", "f2"}, "", "p\np\nq\nq\nx\nx\ny\ny\n", "", 0},
        {{"N", "f1", "f2"}, "", "a\nb\nc\nx\ny\n", "", 0},
        // With -s, N on the last line of a file ends the whole run.
        {{"-s", "N", "f1", "f2"}, "", "a\nb\nc\n", "", 0, true},
        {{"F", "f1", "-"}, "in\n", "f1\na\nf1\nb\nf1\nc\n-\nin\n", "", 0},
        {{"-n", "$p", "f1", "-", "nonl"}, "in\n", "q", "", 0},
        {{"1d", "nofile"}, "", "", "sed: can't read nofile: No such file or directory\n", 2},
        {{"p", "nofile", "f2"},
         "",
         "x\nx\ny\ny\n",
         "sed: can't read nofile: No such file or directory\n",
         2},
        {{"1d", "dir", "f1"}, "", "", "sed: read error on dir: Is a directory\n", 4},
        // The exit code of q wins over an earlier unreadable input.
        {{"q5", "nofile", "f2"},
         "",
         "x\n",
         "sed: can't read nofile: No such file or directory\n",
         5,
         true},
        // Read files and w files.
        {{"R f2", "f1"}, "", "a\nx\nb\ny\nc\n", "", 0},
        // The last line of an R file gets a newline when it has none.
        {{"R rf", "f1"}, "", "a\nL1\nb\nL2\nc\n", "", 0, true},
        {{"r f2", "f1"}, "", "a\nx\ny\nb\nx\ny\nc\nx\ny\n", "", 0},
        {{"r missing", "f1"}, "", "a\nb\nc\n", "", 0},
        {{"$r nonl", "f2"}, "", "x\ny\np\nq", "", 0},
        // "r -" reads standard input (all of it, the first time).
        {{"1r -", "f1"}, "stdin text\n", "a\nstdin text\nb\nc\n", "", 0, true},
        {{"a\\\nX", "nonl"}, "", "p\nX\nq\nX\n", "", 0},
        {{"w /dev/stdout", "f2"}, "", "x\nx\ny\ny\n", "", 0},
        {{"-n", "W /dev/stdout\nN;W /dev/stdout", "f1"}, "", "a\na\nc\n", "", 0},
        {{"R missing", "f2"}, "", "x\ny\n", "", 0},
        // Scripts from files, and from several pieces.
        {{"-f", "prog", "f1"}, "", "A\nb\nc\n", "", 0},
        {{"-f", "quietprog", "f1"}, "", "b\n", "", 0},
        {{"-f", "badprog", "f1"}, "", "", "sed: file badprog line 4: unknown command: `k'\n", 1},
        {{"-e", "p", "-f", "badprog", "f1"},
         "",
         "",
         "sed: file badprog line 4: unknown command: `k'\n",
         1},
        {{"-f", "missing", "f1"},
         "",
         "",
         "sed: couldn't open file missing: No such file or directory\n",
         4},
        // In place without files, standard input is the one input and cannot be edited.
        {{"-i", "p"}, "", "", "sed: can't read -: No such file or directory\n", 2, true},
        {{"-n", "-i", "p", "-"}, "", "", "sed: can't read -: No such file or directory\n", 2},
        // Ranges carry on from one file of its own to the next: 0,/re/ starts once, a range
        // open at the end of a file goes on in the next one (GNU sed starts afresh).
        {{"-s", "-n", "0,/b/p;2,3p;/x/,/nothing/p", "f1", "f2", "f1"},
         "",
         "a\nb\nb\nc\nx\ny\ny\na\na\nb\nb\nc\nc\n",
         "",
         0,
         true},
        // A script file is taken byte for byte: the CR of a CR LF line end is a byte of it
        // (GNU sed stops at the second line instead).
        {{"-n", "-f", "crlfprog", "f1"},
         "",
         "",
         "sed: file crlfprog line 1: unknown option to `s'\n",
         1,
         true},
    };
    return r;
}

TEST(Sed, Rows) {
    kt_test::check_rows("sed", rows(), fixture(), false);
    kt_test::check_rows("sed", file_rows(), fixture(), false);
    kt_test::check_rows("sed", utf8_rows(), fixture(), false);
}

TEST(Sed, FirstRowsWithTheLeakCheck) {
    kt_test::check_rows("sed", std::span(rows()).subspan(0, 6), fixture());
    kt_test::check_rows("sed", std::span(file_rows()).subspan(0, 6), fixture());
}

TEST(Reference, SedRows) {
    kt_test::check_rows_reference("/usr/bin/sed", rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/sed", file_rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/sed", utf8_rows(), fixture());
}

// What a run leaves of its standard input to the next reader: a seekable input is moved back
// over what was read ahead, and -u from a pipe reads no line before it is needed.
TEST(Sed, LeavesTheRestOfStandardInput) {
    const char* lines[] = {
        "($T 1q; cat) < three",
        "($T -n 2p | cat; cat) < three",
        "($T 2q; cat) < three",
        "printf '1\\n2\\n3\\n' | ($T -u 1q; cat)",
        "printf '1\\n2\\n3\\n' | ($T -u -n '2{p;q}'; cat)",
    };
    put(fixture() + "/three", "1\n2\n3\n");
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        std::string ours, gnu;
        for (const std::string& t : {kt_test::tool_path() + " sed", std::string("/usr/bin/sed")}) {
            auto r = kt_test::run_program({"/bin/bash", "-c", "T='" + t + "'; " + line}, "", {},
                                          fixture());
            (ours.empty() ? ours : gnu) = r.out + "|" + r.err;
        }
        EXPECT_EQ(ours, gnu);
    }
}

TEST(Sed, NoScriptPrintsTheUsage) {
    auto r = kt_test::run_program({kt_test::tool_path(), "sed", "-n"}, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with("Usage: sed [OPTION]... {script-only-if-no-other-script}"))
        << r.err;
    EXPECT_EQ(r.out, "");
}

// w files: created before any input is read, shared by every command naming them.
TEST(Sed, WriteFiles) {
    std::string dir = make_dir("w");
    put(dir + "/in", "a1\nb2\na3\n");
    auto r = kt_test::run_program({kt_test::tool_path(), "sed", "-n", "-e", "/a/w out", "-e",
                                   "/3/w out", "-e", "s/b/B/w sw", "in"},
                                  "", {}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kt_test::read_file(dir + "/out"), "a1\na3\na3\n");
    EXPECT_EQ(kt_test::read_file(dir + "/sw"), "B2\n");
    r = kt_test::run_program({kt_test::tool_path(), "sed", "w made", "missing"}, "", {}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(fs::exists(dir + "/made"));
    r = kt_test::run_program({kt_test::tool_path(), "sed", "w nodir/x"}, "", {}, dir);
    EXPECT_EQ(r.err, "sed: couldn't open file nodir/x: No such file or directory\n");
    EXPECT_EQ(r.status, 4);
    fs::remove_all(dir);
}

// Every line written to a w file ends with a newline, also a last line that came without one
// (GNU sed writes that one as it came).
TEST(Sed, WriteFilesEndEveryLine) {
    struct Case {
        std::vector<std::string> args;
        std::string in, out;
    };
    const Case cases[] = {
        {{"w out"}, "a", "a\n"},
        {{"-n", "w out"}, "a\nb", "a\nb\n"},
        {{"-n", "w out\nw out"}, "a", "a\na\n"},
        {{"-n", "s/a/b/w out"}, "a", "b\n"},
        {{"-n", "W out"}, "x\ny", "x\ny\n"},
        {{"-n", "N;W out"}, "x\ny", "x\n"},
        {{"-n", "$!d;w out"}, "a\nb", "b\n"},
        {{"-n", "w out"}, "a\nb\n", "a\nb\n"},
    };
    std::string dir = make_dir("wlast");
    for (const Case& c : cases) {
        std::vector<std::string> argv = {"sed"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        auto r = kt_test::run_program(argv, c.in, {}, dir, 1 << 20, kt_test::tool_path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(kt_test::read_file(dir + "/out"), c.out);
        fs::remove(dir + "/out");
    }
    fs::remove_all(dir);
}

struct In_Place_Case {
    const char* what;
    std::vector<std::string> args;
    // Files before (name, contents; a name ending in "@" is a link to the contents).
    std::vector<std::pair<std::string, std::string>> before;
    // Files after; a name ending in "@" must still be a link.
    std::vector<std::pair<std::string, std::string>> after;
    std::string err;
    int status;
    bool ours_only = false;
};

const std::vector<In_Place_Case>& in_place_cases() {
    static const std::vector<In_Place_Case> c = {
        {"plain edit", {"-i", "s/a/b/", "f"}, {{"f", "a\na\n"}}, {{"f", "b\nb\n"}}, "", 0},
        {"backup suffix",
         {"-i.bak", "s/a/b/", "f"},
         {{"f", "a\n"}},
         {{"f", "b\n"}, {"f.bak", "a\n"}},
         "",
         0},
        {"long option",
         {"--in-place=.orig", "1d", "f"},
         {{"f", "a\nb\n"}},
         {{"f", "b\n"}, {"f.orig", "a\nb\n"}},
         "",
         0},
        {"backup with * in the file's folder",
         {"-ix_*", "s/a/b/", "d/f"},
         {{"d/f", "a\n"}},
         {{"d/f", "b\n"}, {"d/x_f", "a\n"}},
         "",
         0,
         true}, // GNU sed fails to make a backup named with "*" for a file in a folder
        {"backup with * in another folder",
         {"-iold/*.b", "s/a/b/", "d/f"},
         {{"d/f", "a\n"}, {"old/keep", ""}},
         {{"d/f", "b\n"}, {"old/f.b", "a\n"}},
         "",
         0,
         true},
        // A backup name that is the file's own name keeps no backup (and loses nothing).
        {"a backup named as the file itself",
         {"-i*", "s/a/b/", "f"},
         {{"f", "a\n"}},
         {{"f", "b\n"}},
         "",
         0},
        {"a backup named as the file by its folder",
         {"-i./*", "s/a/b/", "f"},
         {{"f", "a\n"}},
         {{"f", "b\n"}},
         "",
         0},
        {"a backup named as the file in its folder",
         {"-id/*", "s/a/b/", "d/f"},
         {{"d/f", "a\n"}},
         {{"d/f", "b\n"}},
         "",
         0,
         true}, // GNU sed refuses it ("cannot rename d/f") and leaves the file unedited
        {"each file separately",
         {"-i", "$s/$/!/", "f", "g"},
         {{"f", "1\n2\n"}, {"g", "3\n"}},
         {{"f", "1\n2!\n"}, {"g", "3!\n"}},
         "",
         0},
        {"q keeps the first line", {"-i", "q", "f"}, {{"f", "1\n2\n3\n"}}, {{"f", "1\n"}}, "", 0},
        {"N at the end of a file ends the run",
         {"-i", "-s", "N", "f", "g"},
         {{"f", "1\n2\n3\n"}, {"g", "4\n5\n"}},
         {{"f", "1\n2\n3\n"}, {"g", "4\n5\n"}},
         "",
         0,
         true},
        {"w /dev/stdout goes to standard output",
         {"-i", "-n", "w /dev/stdout", "f"},
         {{"f", "a\n"}},
         {{"f", ""}},
         "",
         0},
        {"empty file", {"-i", "s/a/b/", "f"}, {{"f", ""}}, {{"f", ""}}, "", 0},
        {"missing file, the next still edited",
         {"-i", "s/a/b/", "nofile", "f"},
         {{"f", "a\n"}},
         {{"f", "b\n"}},
         "sed: can't read nofile: No such file or directory\n",
         2},
        {"a folder is refused",
         {"-i", "1d", "d"},
         {{"d/f", "a\n"}},
         {{"d/f", "a\n"}},
         "sed: couldn't edit d: not a regular file\n",
         4},
        {"a link is replaced by a file",
         {"-i", "s/a/b/", "l"},
         {{"t", "a\n"}, {"l@", "t"}},
         {{"t", "a\n"}, {"l", "b\n"}},
         "",
         0},
        {"--follow-symlinks edits the target",
         {"-i", "--follow-symlinks", "s/a/b/", "l"},
         {{"t", "a\n"}, {"l@", "t"}},
         {{"t", "b\n"}, {"l@", "t"}},
         "",
         0},
    };
    return c;
}

void run_in_place(const std::string& program, bool ours) {
    for (const In_Place_Case& c : in_place_cases()) {
        if (!ours && c.ours_only) continue;
        SCOPED_TRACE(c.what);
        std::string dir = make_dir("ip");
        for (const auto& [name, bytes] : c.before) {
            fs::create_directories(fs::path(dir + "/" + name).parent_path());
            if (name.ends_with('@'))
                fs::create_symlink(bytes, dir + "/" + name.substr(0, name.size() - 1));
            else put(dir + "/" + name, bytes);
        }
        std::vector<std::string> argv = {ours ? program : "sed"};
        if (ours) argv.push_back("sed");
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = kt_test::run_program(argv, "", {}, dir, 1 << 20, ours ? "" : program);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        for (const auto& [name, bytes] : c.after) {
            if (name.ends_with('@')) {
                EXPECT_TRUE(fs::is_symlink(dir + "/" + name.substr(0, name.size() - 1))) << name;
                continue;
            }
            EXPECT_FALSE(fs::is_symlink(dir + "/" + name)) << name;
            EXPECT_EQ(kt_test::read_file(dir + "/" + name), bytes) << name;
        }
        // No temporary file is left behind.
        for (auto& e : fs::recursive_directory_iterator(dir))
            EXPECT_FALSE(e.path().filename().string().starts_with("sed")) << e.path();
        fs::remove_all(dir);
    }
}

TEST(Sed, InPlace) { run_in_place(kt_test::tool_path(), true); }
TEST(Reference, SedInPlace) { run_in_place("/usr/bin/sed", false); }

// The edited file keeps its mode and extended attributes; a failed write, or a run that ends
// early, leaves the file as it was and no temporary file behind.
TEST(Sed, InPlaceKeepsModeAndNeverLosesTheFile) {
    std::string dir = make_dir("mode");
    put(dir + "/f", "a\n");
    chmod((dir + "/f").c_str(), 0640);
    bool xattrs = setxattr((dir + "/f").c_str(), "user.kt", "v1", 2, 0) == 0;
    auto r =
        kt_test::run_program({kt_test::tool_path(), "sed", "-i.bak", "s/a/b/", "f"}, "", {}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(kt_test::read_file(dir + "/f"), "b\n");
    EXPECT_EQ(kt_test::read_file(dir + "/f.bak"), "a\n");
    struct stat st {};
    stat((dir + "/f").c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
        char v[8] = {};
        EXPECT_EQ(getxattr((dir + "/f").c_str(), "user.kt", v, sizeof v), 2);
        EXPECT_STREQ(v, "v1");
    }

    // A file larger than the file-size limit cannot be written in full.
    std::string big(200000, 'x');
    big += "\n";
    put(dir + "/big", big);
    r = kt_test::run_program(
        {"/bin/bash", "-c",
         "trap '' XFSZ; ulimit -f 64; exec " + kt_test::tool_path() + " sed -i s/x/y/ big"},
        "", {}, dir);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(r.err.starts_with("sed: couldn't write ")) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(kt_test::read_file(dir + "/big"), big);
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("sed")) << e.path();

    // A script that fails at run time leaves the file and no temporary file.
    put(dir + "/g", "a\n");
    r = kt_test::run_program({kt_test::tool_path(), "sed", "-i", "s//x/", "g"}, "", {}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(kt_test::read_file(dir + "/g"), "a\n");
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_FALSE(e.path().filename().string().starts_with("sed")) << e.path();
    fs::remove_all(dir);
}

// Hosted in the shell, sed prints and ends as it does alone.
TEST(Hosted, SedInTheShell) {
    for (const Diff_Row& row : std::span(file_rows()).subspan(0, 12)) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        kt_test::Hosted_Options opt;
        opt.in = row.in;
        opt.folder = fixture();
        auto r = kt_test::run_hosted("sed", row.args, opt);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
        EXPECT_FALSE(r.crashed);
    }
}

} // namespace
