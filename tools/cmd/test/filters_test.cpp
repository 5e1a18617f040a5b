// The text filters as users run them: rows {args, stdin, stdout, stderr, status} run against
// kivotool in a folder of small fixture files and, to check each row itself, against GNU
// coreutils (util-linux for rev) under LC_ALL=C. Rows marked ours_only are where we differ on
// purpose: "'standard input'" in headers, cut's message for a delimiter without fields, tr's
// silence on octal escapes above \377, fold's backspace that never breaks a line and NUL that
// takes no column, rev -0, head's historic -5l. UTF-8 rows follow the tables these commands
// define for that locale. Then the mended faults, hosted runs of every command, and one very long
// line through the commands that must not hold it. head and tail have their own file,
// head_tail_test.cpp; cases of other suites are in suites_test.cpp.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/test/filter_fixture.h"
#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;
using kt_test::fixture_dir;

// Like the other row makers, this returns a reference to a static table that is built on the first
// call and then shared, so callers may keep references or spans into it. After the status a row
// may add ours_only and a list of environment settings.
const std::vector<Diff_Row>& cat_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"ab", "nonl", "empty"}, "", "a b\nc\td\nno newline", "", 0},
        {{"-"}, "from stdin\n", "from stdin\n", "", 0},
        {{"ab", "-", "nonl"}, "middle\n", "a b\nc\td\nmiddle\nno newline", "", 0},
        {{}, "", "", "", 0},
        {{"-n", "ab", "nonl", "ab"},
         "",
         "     1\ta b\n     2\tc\td\n     3\tno newlinea b\n     4\tc\td\n",
         "",
         0},
        {{"-b"}, "a\n\nb\n", "     1\ta\n\n     2\tb\n", "", 0},
        {{"-n"}, "a\n\nb\n", "     1\ta\n     2\t\n     3\tb\n", "", 0},
        {{"-b", "-n"}, "a\n\nb\n", "     1\ta\n\n     2\tb\n", "", 0},
        {{"-s"}, "a\n\n\n\nb\n\n", "a\n\nb\n\n", "", 0},
        {{"-sn"}, "a\n\n\n\nb\n", "     1\ta\n     2\t\n     3\tb\n", "", 0},
        {{"-E", "crlf"}, "", "one^M$\ntwo^M$\n", "", 0},
        {{"-E"}, "a\rb\r", "a\rb\r", "", 0},
        {{"-A", "crlf"}, "", "one^M$\ntwo^M$\n", "", 0},
        {{"-v"},
         std::string("\x00\t\x7f\xc2\x80\xc2\xa0\xc3\xbf\n", 10),
         "^@\t^?M-BM-^@M-BM- M-CM-?\n",
         "",
         0},
        {{"-T"}, "a\tb\x01\n", "a^Ib\x01\n", "", 0},
        {{"-e"}, "x\ty\x01\n", "x\ty^A$\n", "", 0},
        {{"-t"}, "x\ty\x01\n", "x^Iy^A\n", "", 0},
        {{"-u", "ab"}, "", "a b\nc\td\n", "", 0},
        {{"dir", "ab"}, "", "a b\nc\td\n", "cat: dir: Is a directory\n", 1},
        {{"missing", "ab"}, "", "a b\nc\td\n", "cat: missing: No such file or directory\n", 1},
        {{"-x"}, "", "", "cat: invalid option -- 'x'\nTry 'cat --help' for more information.\n", 1},
        {{"--number-nonblank", "--show-ends"}, "a\n\n", "     1\ta$\n$\n", "", 0},
    };
    return rows;
}

// The expected column width depends on the inputs. Regular files alone take the digits of their
// summed size: ab has 8 bytes and nonl 10, so 18 gives two columns. Standard input or a folder
// among the operands raises the width to 7. A single count of a single input is not padded, and
// names read through --files0-from=- give width 1.
const std::vector<Diff_Row>& wc_rows() {
    // For -L the tab after "ab" moves from column 2 to 8, so c ends at 9. In the -w row with
    // control bytes the lone \x01 has nothing printable and is no word, which leaves 2. The utf
    // file has 14 + 12 = 26 bytes; in the C locale its first line has 9 printable bytes and the
    // three Japanese characters of the second make no word, so -L is 9 and -w is 3.
    static const std::vector<Diff_Row> rows = {
        {{}, "a b\nc d\n", "      2       4       8\n", "", 0},
        {{"-l"}, "a\nb\n", "2\n", "", 0},
        {{"ab", "nonl"}, "", " 2  4  8 ab\n 0  2 10 nonl\n 2  6 18 total\n", "", 0},
        {{"ab", "-"},
         "x y\n",
         "      2       4       8 ab\n      1       2       4 -\n      3       6      12 total\n",
         "",
         0},
        {{"ab", "nonl", "empty", "dir"},
         "",
         "      2       4       8 ab\n      0       2      10 nonl\n      0       0       0 empty\n      0       0       0 dir\n      2       6      18 total\n",
         "wc: dir: Is a directory\n",
         1},
        {{"missing", "ab"},
         "",
         "2 4 8 ab\n2 4 8 total\n",
         "wc: missing: No such file or directory\n",
         1},
        {{"-c", "ab"}, "", "8 ab\n", "", 0},
        {{"-m", "ab"}, "", "8 ab\n", "", 0},
        {{"-w"}, "one  two\tthree\nfour", "4\n", "", 0},
        {{"-w"},
         "a\x01 \x01 b\xc2\x80"
         "c",
         "2\n",
         "",
         0},
        {{"-L"}, "ab\tc\nxyz\rq\n", "9\n", "", 0},
        {{"-L", "nonl"}, "", "10 nonl\n", "", 0},
        {{"-lwcmL", "utf"}, "", " 2  3 26 26  9 utf\n", "", 0},
        {{"-cl", "-"}, "x\n", "      1       2 -\n", "", 0},
        {{"--files0-from=-"},
         std::string("ab\x00nonl\x00", 8),
         "2 4 8 ab\n0 2 10 nonl\n2 6 18 total\n",
         "",
         0},
        {{"--files0-from=missing"},
         "",
         "",
         "wc: cannot open 'missing' for reading: No such file or directory\n",
         1},
        {{"--files0-from=-", "ab"},
         "",
         "",
         "wc: extra operand 'ab'\nfile operands cannot be combined with --files0-from\nTry 'wc --help' for more information.\n",
         1},
        {{"-q"}, "", "", "wc: invalid option -- 'q'\nTry 'wc --help' for more information.\n", 1},
    };
    return rows;
}

// These rows cover only the copy to standard output and the argument checks; files and broken
// pipes have tests of their own below. An empty mode is ambiguous, not invalid, because it is a
// prefix of every mode name. That row has input and expects no output, so arguments must be
// refused before anything is copied.
const std::vector<Diff_Row>& tee_rows() {
    static const std::vector<Diff_Row> rows = {
        {{}, "copied\n", "copied\n", "", 0},
        {{"-x"}, "", "", "tee: invalid option -- 'x'\nTry 'tee --help' for more information.\n", 1},
        {{"--output-error=bogus"},
         "",
         "",
         "tee: invalid argument 'bogus' for '--output-error'\nValid arguments are:\n  - 'warn'\n  - 'warn-nopipe'\n  - 'exit'\n  - 'exit-nopipe'\nTry 'tee --help' for more information.\n",
         1},
        {{"--output-error="},
         "kept\n",
         "",
         "tee: ambiguous argument '' for '--output-error'\nValid arguments are:\n  - 'warn'\n  - 'warn-nopipe'\n  - 'exit'\n  - 'exit-nopipe'\nTry 'tee --help' for more information.\n",
         1},
    };
    return rows;
}

// The second set is stretched to the first by repeating its last character, so abc to x turns all
// three into x. With -t the first set is cut instead: abc to xy leaves c alone. "[x*]" fills up to
// the length of the first set, so a-f becomes six x and g stays.
const std::vector<Diff_Row>& tr_rows() {
    // Squeezing comes after deleting or translating: with -ds a b, "aabbba" first becomes "bbb"
    // and then "b", and with -s ab xx, "aabb" becomes "xxxx" and then "x". A complement includes
    // the newline, hence "axxx" without one. "\\400" is read as \40, a space, followed by the
    // digit 0, so both map to x. In the last row -s follows an operand and is taken as the second
    // set, so a becomes "-".
    static const std::vector<Diff_Row> rows = {
        {{"a-z", "A-Z"}, "hello, World\n", "HELLO, WORLD\n", "", 0},
        {{"[:lower:]", "[:upper:]"}, "hello\n", "HELLO\n", "", 0},
        {{"[:upper:]", "[:lower:]"}, "HeLLo\n", "hello\n", "", 0},
        {{"abc", "x"}, "aabbcc\n", "xxxxxx\n", "", 0},
        {{"-t", "abc", "xy"}, "abc\n", "xyc\n", "", 0},
        {{"a-f", "[x*]"}, "abcdefg\n", "xxxxxxg\n", "", 0},
        {{"ab", "[x*2]y"}, "ab\n", "xx\n", "", 0},
        {{"a-c", "[x*010]"}, "abc\n", "xxx\n", "", 0},
        {{"-d", "a-c"}, "abcdabcd\n", "dd\n", "", 0},
        {{"-s", "a"}, "aaabaa\n", "aba\n", "", 0},
        {{"-s", "ab", "xx"}, "aabb\n", "x\n", "", 0},
        {{"-ds", "a", "b"}, "aabbba\n", "b\n", "", 0},
        {{"-cd", "a\\n"}, "abcabc\n", "aa\n", "", 0},
        {{"-c", "a", "x"}, "abc\n", "axxx", "", 0},
        {{"\\400", "x"}, "  0\n", "xxx\n", "", 0, true},
        {{"\\101\\n", "xy"}, "A\n", "xy", "", 0},
        {{"a\\", "x"},
         "a\\\n",
         "xx\n",
         "tr: warning: an unescaped backslash at end of string is not portable\n",
         0},
        {{"\\t\\v\\f\\a\\b\\r", "123456"}, "\t\x0b\x0c\x07\x08\r", "123456", "", 0},
        {{"[:digit:][:punct:]", "x"}, "a1!b\n", "axxb\n", "", 0},
        {{"-d", "[:space:]"}, "a b\tc\nd", "abcd", "", 0},
        {{"-d", "[=a=]"}, "banana\n", "bnn\n", "", 0},
        {{}, "", "", "tr: missing operand\nTry 'tr --help' for more information.\n", 1},
        {{"a"},
         "",
         "",
         "tr: missing operand after 'a'\nTwo strings must be given when translating.\nTry 'tr --help' for more information.\n",
         1},
        {{"-ds", "a"},
         "",
         "",
         "tr: missing operand after 'a'\nTwo strings must be given when both deleting and squeezing repeats.\nTry 'tr --help' for more information.\n",
         1},
        {{"-d", "a", "b"},
         "",
         "",
         "tr: extra operand 'b'\nOnly one string may be given when deleting without squeezing repeats.\nTry 'tr --help' for more information.\n",
         1},
        {{"a", "b", "c"},
         "",
         "",
         "tr: extra operand 'c'\nTry 'tr --help' for more information.\n",
         1},
        {{"z-a", "x"},
         "",
         "",
         "tr: range-endpoints of 'z-a' are in reverse collating sequence order\n",
         1},
        {{"[:foo:]", "x"}, "", "", "tr: invalid character class 'foo'\n", 1},
        {{"[=ab=]", "x"},
         "",
         "",
         "tr: ab: equivalence class operand must be a single character\n",
         1},
        {{"[a*x]", "y"}, "", "", "tr: invalid repeat count 'x' in [c*n] construct\n", 1},
        {{"a[b*]", "x"}, "", "", "tr: the [c*] repeat construct may not appear in string1\n", 1},
        {{"a", "[=a=]"},
         "",
         "",
         "tr: [=c=] expressions may not appear in string2 when translating\n",
         1},
        {{"a", "[:digit:]"},
         "",
         "",
         "tr: when translating, the only character classes that may appear in\nstring2 are 'upper' and 'lower'\n",
         1},
        {{"a", "[x*][y*]"},
         "",
         "",
         "tr: only one [c*] repeat construct may appear in string2\n",
         1},
        {{"abc", ""}, "", "", "tr: when not truncating set1, string2 must be non-empty\n", 1},
        {{"abc", "[:upper:]"}, "", "", "tr: misaligned [:upper:] and/or [:lower:] construct\n", 1},
        {{"a-z", "[:upper:]"}, "", "", "tr: misaligned [:upper:] and/or [:lower:] construct\n", 1},
        {{"-c", "[:lower:]", "ab"},
         "",
         "",
         "tr: when translating with complemented character classes,\nstring2 must map all characters in the domain to one\n",
         1},
        {{"a", "-s"}, "a\n", "-\n", "", 0},
    };
    return rows;
}

// Selected parts come out in input order, whatever the order of the list: 2-3,1 of "abcd" gives
// "abc". A line without the delimiter passes whole unless -s is given, while a line that has the
// delimiter but not the wanted field gives an empty line, as field 3 of "a:b" does.
const std::vector<Diff_Row>& cut_rows() {
    // Strings holding a NUL carry their length, or they would end there. Literals are split after
    // a hex escape when the next character is itself a hex digit: "\x00c" in one piece would be
    // read as the single escape 0x0c. An empty output delimiter stands for one NUL byte, so "a",
    // NUL, "c" and the newline make 4 bytes. Touching byte ranges stay apart when an output
    // delimiter is given: 1-2,3-4 yields ab|cd.
    static const std::vector<Diff_Row> rows = {
        {{"-b", "2-3,1"}, "abcd\n", "abc\n", "", 0},
        {{"-b", "5-"}, "abc\n", "\n", "", 0},
        {{"-c", "1-2"},
         "\xc3\xa4"
         "b\n",
         "\xc3\xa4\n",
         "",
         0},
        {{"-f", "2", "-d", ":"}, "a:b:c\n", "b\n", "", 0},
        {{"-f", "2", "-d", ":"}, "abc\n", "abc\n", "", 0},
        {{"-s", "-f", "2", "-d", ":"}, "abc\na:b\n", "b\n", "", 0},
        {{"-f", "1,3", "-d", ":", "--output-delimiter=--"}, "a:b:c\n", "a--c\n", "", 0},
        {{"-f", "1,3", "-d", ":", "--output-delimiter="},
         "a:b:c\n",
         std::string("a\x00"
                     "c\n",
                     4),
         "",
         0},
        {{"-f", "2", "--complement", "-d", ","}, "a,b,c\n", "a,c\n", "", 0},
        {{"-f1"}, "a", "a\n", "", 0},
        {{"-f", "1-2,4-", "-d", ":", "fields"}, "", "a:b\nabc\n1:2:4\n", "", 0},
        {{"-f", "2-", "-d", ":", "fields", "nonl"}, "", "b:c\nabc\n2:3:4\nno newline\n", "", 0},
        {{"-f", "3", "-d", ":"}, "a:b\n", "\n", "", 0},
        {{"-d", "", "-f1"},
         std::string("a\x00"
                     "b\nc\n",
                     6),
         "a\nc\n",
         "",
         0},
        {{"-z", "-d", ":", "-f", "2"},
         std::string("a:b\x00"
                     "c:d",
                     7),
         std::string("b\x00"
                     "d\x00",
                     4),
         "",
         0},
        {{"-b", "1,3", "--output-delimiter=|"}, "abcd\n", "a|c\n", "", 0},
        {{"-b", "1-2,3-4", "--output-delimiter=|"}, "abcdef\n", "ab|cd\n", "", 0},
        {{"-f", "1", "crlf"}, "", "one\r\ntwo\r\n", "", 0},
        {{"-f", "1", "dir", "ab"}, "", "a b\nc\n", "cut: dir: Is a directory\n", 1},
        {{"-f", "1", "missing"}, "", "", "cut: missing: No such file or directory\n", 1},
        {{"-f", "0"},
         "",
         "",
         "cut: fields are numbered from 1\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "1,,3"},
         "",
         "",
         "cut: fields are numbered from 1\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "1,"},
         "",
         "",
         "cut: fields are numbered from 1\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "3-2"},
         "",
         "",
         "cut: invalid decreasing range\nTry 'cut --help' for more information.\n",
         1},
        {{"-b", "-"},
         "",
         "",
         "cut: invalid range with no endpoint: -\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "1-2-3"},
         "",
         "",
         "cut: invalid field range\nTry 'cut --help' for more information.\n",
         1},
        {{"-b", "1-2-3"},
         "",
         "",
         "cut: invalid byte or character range\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "x"},
         "",
         "",
         "cut: invalid field value 'x'\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "2-x"},
         "",
         "",
         "cut: invalid field value 'x'\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "99999999999999999999"},
         "",
         "",
         "cut: field number '99999999999999999999' is too large\nTry 'cut --help' for more information.\n",
         1},
        {{"-d", "ab", "-f1"},
         "",
         "",
         "cut: the delimiter must be a single character\nTry 'cut --help' for more information.\n",
         1},
        {{"-b1", "-s"},
         "",
         "",
         "cut: suppressing non-delimited lines makes sense\n\tonly when operating on fields\nTry 'cut --help' for more information.\n",
         1},
        {{"-b1", "-d", ":"},
         "",
         "",
         "cut: an input delimiter makes sense\n\tonly when operating on fields\nTry 'cut --help' for more information.\n",
         1,
         true},
        {{},
         "",
         "",
         "cut: you must specify a list of bytes, characters, or fields\nTry 'cut --help' for more information.\n",
         1},
        {{"-b", "1", "-f", "2"},
         "",
         "",
         "cut: only one list may be specified\nTry 'cut --help' for more information.\n",
         1},
        {{"-f", "1 2", "-d", ":"}, "a:b:c\n", "a:b\n", "", 0},
        {{"-n", "-b", "1"}, "xy\n", "x\n", "", 0},
    };
    return rows;
}

// Stops come from the list, and past the last one a tab becomes a single space: with 2,5 three
// tabs reach columns 2, 5 and 6. A final /8 continues at multiples of 8, so 4,/8 stops at 4, 8, 16
// and 24. A final +8 counts from the last stop, so 4,+8 stops at 4, 12 and 20. Lists given by
// repeated -t are joined.
const std::vector<Diff_Row>& expand_rows() {
    // A backspace moves the column back: a, backspace, b ends at column 1, so the tab after it
    // needs 7 spaces. Errors in the tab list are a single line, while errors in the options
    // themselves also carry the line that points to --help.
    static const std::vector<Diff_Row> rows = {
        {{}, "a\tb\n", "a       b\n", "", 0},
        {{"-t", "4"}, "\tx", "    x", "", 0},
        {{"-t", "2,5"}, "\t\t\tx\n", "      x\n", "", 0},
        {{"-t", "4,/8"}, "\t\t\t\tx\n", "                        x\n", "", 0},
        {{"-t", "4,+8"}, "\t\t\tx\n", "                    x\n", "", 0},
        {{"-i"}, "\tx\ty\n", "        x\ty\n", "", 0},
        {{"-4"}, "\tx\n", "    x\n", "", 0},
        {{"-t", "4", "-t", "8"}, "\t\tx\n", "        x\n", "", 0},
        {{"-t4,8"}, "\t\tx\n", "        x\n", "", 0},
        {{"tabs", "ab"},
         "",
         "        a       b\n  x             y\n        z\na b\nc       d\n",
         "",
         0},
        {{"-"},
         "a\x08"
         "b\tc\n",
         "a\x08"
         "b       c\n",
         "",
         0},
        {{"-t", "0"}, "", "", "expand: tab size cannot be 0\n", 1},
        {{"-t", "8,4"}, "", "", "expand: tab sizes must be ascending\n", 1},
        {{"-t", "/4,8"}, "", "", "expand: '/' specifier only allowed with the last value\n", 1},
        {{"-t", "+4,/8"}, "", "", "expand: '/' specifier is mutually exclusive with '+'\n", 1},
        {{"-t", "4x"}, "", "", "expand: tab size contains invalid character(s): 'x'\n", 1},
        {{"-t", "4/8"}, "", "", "expand: '/' specifier not at start of number: '/8'\n", 1},
        {{"-t"},
         "",
         "",
         "expand: option requires an argument -- 't'\nTry 'expand --help' for more information.\n",
         1},
        {{"--tabs"},
         "",
         "",
         "expand: option '--tabs' requires an argument\nTry 'expand --help' for more information.\n",
         1},
        {{"-x"},
         "",
         "",
         "expand: invalid option -- 'x'\nTry 'expand --help' for more information.\n",
         1},
        {{"--bogus"},
         "",
         "",
         "expand: unrecognized option '--bogus'\nTry 'expand --help' for more information.\n",
         1},
        {{"--initial=x"},
         "",
         "",
         "expand: option '--initial' doesn't allow an argument\nTry 'expand --help' for more information.\n",
         1},
        {{"missing", "ab"},
         "",
         "a b\nc       d\n",
         "expand: missing: No such file or directory\n",
         1},
    };
    return rows;
}

// Without options only blanks at the start of a line are converted. A -t list turns on conversion
// everywhere, as -a does, and --first-only takes that back. The rows with -t 4 and with -t 4
// --first-only show both sides.
const std::vector<Diff_Row>& unexpand_rows() {
    // With -t 4 the text "a   b       c" has its first blanks end at column 4, which is one tab,
    // and its second run go from 5 to 12, which is two tabs (8 and 12). Two spaces before a tab
    // are swallowed by it, as the tab reaches the same stop without them. A run that ends before a
    // stop, as in " x", stays as it is.
    static const std::vector<Diff_Row> rows = {
        {{}, "                x\n", "\t\tx\n", "", 0},
        {{}, "a               b\n", "a               b\n", "", 0},
        {{"-a"}, "a               b\n", "a\t\tb\n", "", 0},
        {{}, " x\n", " x\n", "", 0},
        {{}, "a b\n", "a b\n", "", 0},
        {{"-t", "4"}, "a   b       c\n", "a\tb\t\tc\n", "", 0},
        {{"-t", "4", "--first-only"}, "        a       b\n", "\t\ta       b\n", "", 0},
        {{"tabs"}, "", "\ta\tb\n  x\t\ty\n\tz\n", "", 0},
        {{"-a", "tabs"}, "", "\ta\tb\n  x\t\ty\n\tz\n", "", 0},
        {{}, "  \t  x\n", "\t  x\n", "", 0},
        {{"--first-only=x"},
         "",
         "",
         "unexpand: option '--first-only' doesn't allow an argument\nTry 'unexpand --help' for more information.\n",
         1},
        {{"--bogus"},
         "",
         "",
         "unexpand: unrecognized option '--bogus'\nTry 'unexpand --help' for more information.\n",
         1},
        {{"-x"},
         "",
         "",
         "unexpand: invalid option -- 'x'\nTry 'unexpand --help' for more information.\n",
         1},
        {{"missing"}, "", "", "unexpand: missing: No such file or directory\n", 1},
    };
    return rows;
}

// A line of exactly the width gets no extra break, and input without a final newline gets none
// added. A character wider than the limit still goes out on a line of its own: with -w 4 the tab
// reaches column 8, is written, and the break follows it.
const std::vector<Diff_Row>& fold_rows() {
    // With -s the break goes after the last blank that fits: "ab cd ef" at 5 becomes "ab " and "cd
    // ef". A CR sets the column back to 0, so "ab\rcdef" at 3 holds cde before it breaks. With -b
    // every byte counts as one, control bytes too, so the same limit breaks after a, tab and b.
    static const std::vector<Diff_Row> rows = {
        {{"-w", "5"}, "abcdefghij\n", "abcde\nfghij\n", "", 0},
        {{"-w", "5"}, "abcde\n", "abcde\n", "", 0},
        {{"-w", "5"}, "abcdefg", "abcde\nfg", "", 0},
        {{"-w", "5", "-s"}, "ab cd ef\n", "ab \ncd ef\n", "", 0},
        {{"-w", "4"}, "\tab\n", "\t\nab\n", "", 0},
        {{"-w", "3"}, "\t\x08x\n", "\t\x08\nx\n", "", 0, true},
        {{"-20"},
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
         "aaaaaaaaaaaaaaaaaaaa\naaaaaaaaaaaaaaaaaaaa\naaaaaaaaaa\n",
         "",
         0},
        {{"-w", " +7"}, "aaaaaaaaaa\n", "aaaaaaa\naaa\n", "", 0},
        {{"-b", "-w", "3"},
         "a\tb\rc\x08"
         "d\n",
         "a\tb\n\rc\x08\nd\n",
         "",
         0},
        {{"-w", "3"}, "ab\rcdef\n", "ab\rcde\nf\n", "", 0},
        {{"-w", "x"}, "", "", "fold: invalid number of columns: 'x'\n", 1},
        {{"-w", "-1"}, "", "", "fold: invalid number of columns: '-1'\n", 1},
        {{"missing", "ab"}, "", "a b\nc\td\n", "fold: missing: No such file or directory\n", 1},
        {{}, "", "", "", 0},
    };
    return rows;
}

const std::vector<Diff_Row>& paste_rows() {
    // The delimiter list is used in turn and starts again with each output line, so of newline,
    // tab, backslash and x three inputs use only the first two. "\\0" means no delimiter at all.
    // Parallel mode prints nothing when an input cannot be opened, while -s reports it and goes on
    // with the next. The last record of zero has no NUL but gets one on output, which makes 12
    // bytes.
    static const std::vector<Diff_Row> rows = {
        {{"-", "nums"},
         "a\nb\n",
         "a\t1\nb\t2\n\t3\n\t4\n\t5\n\t6\n\t7\n\t8\n\t9\n\t10\n\t11\n\t12\n",
         "",
         0},
        {{"-d", ",;", "ab", "ab", "ab"}, "", "a b,a b;a b\nc\td,c\td;c\td\n", "", 0},
        {{"-s", "-d", ",;"}, "1\n2\n3\n4\n", "1,2;3,4\n", "", 0},
        {{"-s", "empty"}, "", "\n", "", 0},
        {{"-s", "nonl", "ab"}, "", "no newline\na b\tc\td\n", "", 0},
        {{"-", "-"}, "1\n2\n3\n", "1\t2\n3\t\n", "", 0},
        {{"-d", "\\0", "ab", "nums"}, "", "a b1\nc\td2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "", 0},
        {{"-d", "\\n\\t\\\\x", "ab", "ab", "ab"}, "", "a b\na b\ta b\nc\td\nc\td\tc\td\n", "", 0},
        {{"-z", "zero", "zero"}, "", std::string("x\tx\x00y\ty\x00z\tz\x00", 12), "", 0},
        {{"-d", "a\\"}, "", "", "paste: delimiter list ends with an unescaped backslash: a\\\n", 1},
        {{"missing", "ab"}, "", "", "paste: missing: No such file or directory\n", 1},
        {{"-s", "missing", "ab"},
         "",
         "a b\tc\td\n",
         "paste: missing: No such file or directory\n",
         1},
        {{"-d", ""}, "a\nb\n", "a\nb\n", "", 0},
        // A read error ends that input and is reported; it is not a success.
        {{"dir"}, "", "", "paste: dir: Is a directory\n", 1},
        {{"dir", "ab"}, "", "\ta b\n\tc\td\n", "paste: dir: Is a directory\n", 1},
        {{"-s", "dir", "ab"}, "", "\na b\tc\td\n", "paste: dir: Is a directory\n", 1},
    };
    return rows;
}

// Here "-" is an ordinary file name and not standard input, and the message for a missing file has
// its own wording, "cannot open". Only the newline stays in place, so the CR of a CRLF line moves
// to the front. A last line without a newline is reversed and gets none.
const std::vector<Diff_Row>& rev_rows() {
    static const std::vector<Diff_Row> rows = {
        {{}, "abc\n", "cba\n", "", 0},
        {{}, "abc", "cba", "", 0},
        {{}, "abc\r\n", "\rcba\n", "", 0},
        {{"-0"},
         std::string("ab\x00"
                     "cd",
                     5),
         std::string("ba\x00"
                     "dc",
                     5),
         "",
         0,
         true},
        {{"missing", "ab"},
         "",
         "b a\nd\tc\n",
         "rev: cannot open missing: No such file or directory\n",
         1},
        {{"-"}, "", "", "rev: cannot open -: No such file or directory\n", 1},
        {{"ab", "nonl"}, "", "b a\nd\tc\nenilwen on", "", 0},
        {{}, "", "", "", 0},
    };
    return rows;
}

// Rows of our own: options GNU coreutils 9.1 lacks or words differently.
const std::vector<Diff_Row>& own_rows_cut() {
    // With -w a run of blanks is one delimiter, but blanks at the start still end an empty first
    // field: in "  x   y" field 2 is x. The trimmed form drops those blanks first, which makes y
    // field 2. -F joins its fields with a space, so "a  b\tc" gives "a b". When -d is given as
    // well it decides the split, and blanks are then plain text: "a:b c" gives "b c".
    static const std::vector<Diff_Row> rows = {
        {{"-w", "-f", "2"}, "  x   y\n", "x\n", "", 0, true},
        {{"--whitespace-delimited=trimmed", "-f", "2"}, "  x   y\n", "y\n", "", 0, true},
        {{"-F", "1,2"}, "a  b\tc\n", "a b\n", "", 0, true},
        {{"-F", "2", "-d", ":"}, "a:b c\n", "b c\n", "", 0, true},
        {{"-w", "-f", "2", "-s"}, "nothing\nx y\n", "y\n", "", 0, true},
        {{"-w", "-f", "1-", "-O", "+"}, "a b  c\n", "a+b+c\n", "", 0, true},
        {{"-w", "-d", ":", "-f1"},
         "",
         "",
         "cut: -d and -w are mutually exclusive\nTry 'cut --help' for more information.\n",
         1,
         true},
        {{"--whitespace-delimited=x", "-f1"},
         "",
         "",
         "cut: invalid argument 'x' for '--whitespace-delimited'\nValid arguments are:\n"
         "  - 'trimmed'\nTry 'cut --help' for more information.\n",
         1,
         true},
    };
    return rows;
}

// The total line can be forced, left out or printed alone. Alone it has neither padding nor the
// word total. Under never the columns are still as wide as the sum needs, two digits for 18 bytes,
// although the sum is not shown.
const std::vector<Diff_Row>& own_rows_wc() {
    // The 9 bytes of the list with the empty name are the 8 written ones plus the literal's own
    // closing NUL, which ends the name nonl.
    static const std::vector<Diff_Row> rows = {
        {{"--total=only", "ab", "nonl"}, "", "2 6 18\n", "", 0, true},
        {{"--total=always", "ab"}, "", "2 4 8 ab\n2 4 8 total\n", "", 0, true},
        {{"--total=never", "ab", "nonl"}, "", " 2  4  8 ab\n 0  2 10 nonl\n", "", 0, true},
        {{"--total=foo"},
         "",
         "",
         "wc: invalid argument 'foo' for '--total'\nValid arguments are:\n  - 'auto'\n  - 'always'\n"
         "  - 'only'\n  - 'never'\nTry 'wc --help' for more information.\n",
         1,
         true},
        // An empty name in the list is skipped.
        {{"--files0-from=-"},
         std::string("ab\0\0nonl", 9),
         "2 4 8 ab\n0 2 10 nonl\n2 6 18 total\n",
         "",
         0,
         true},
    };
    return rows;
}

// The first two rows fold the same bytes by different measures. Under -c the NUL is a character,
// so a, NUL and b fill a width of 3. By columns it takes no room, so c still fits on the first
// line.
const std::vector<Diff_Row>& own_rows_fold() {
    // Width 0 and a width too large for the number type get the same range message, unlike text
    // that is no number at all, which fold_rows covers.
    static const std::vector<Diff_Row> rows = {
        {{"-c", "-w", "3"}, std::string("a\0bcd\n", 6), std::string("a\0b\ncd\n", 7), "", 0, true},
        {{"-w", "3"}, std::string("a\0bcd\n", 6), std::string("a\0bc\nd\n", 7), "", 0, true},
        {{"-w", "0"},
         "",
         "",
         "fold: invalid number of columns: '0': Numerical result out of range\n",
         1,
         true},
        {{"-w", "99999999999999999999"},
         "",
         "",
         "fold: invalid number of columns: '99999999999999999999': Numerical result out of range\n",
         1,
         true},
        {{"dir"}, "", "", "fold: dir: read error: Is a directory\n", 1, true},
    };
    return rows;
}

// The locale tables: characters, widths and white space of UTF-8 text.
const std::vector<Diff_Row>& utf8_rows(std::string_view cmd) {
    // The environment of the rows that end in u. Several inputs appear twice, with u and without
    // it, so that the same bytes are checked once as UTF-8 characters and once as single bytes.
    // The tables below copy it when they are first built.
    const std::vector<std::string> u = {"LC_ALL=C.UTF-8"};
    // Three two-byte letters at width 2 give two letters on the first line in UTF-8, but one
    // letter a line when bytes are counted, be it by -b or by the C locale. A byte that is no
    // valid UTF-8 takes one column, so a and \xff fill the width together.
    static const std::vector<Diff_Row> fold = {
        {{"-w", "2"}, "\xc3\xa4\xc3\xb6\xc3\xbc\n", "\xc3\xa4\xc3\xb6\n\xc3\xbc\n", "", 0, true, u},
        {{"-b", "-w", "2"},
         "\xc3\xa4\xc3\xb6\xc3\xbc\n",
         "\xc3\xa4\n\xc3\xb6\n\xc3\xbc\n",
         "",
         0,
         true,
         u},
        {{"-w", "2"}, "\xc3\xa4\xc3\xb6\xc3\xbc\n", "\xc3\xa4\n\xc3\xb6\n\xc3\xbc\n", "", 0, true},
        {{"-w", "2"},
         "a\xff"
         "bc\n",
         "a\xff\nbc\n",
         "",
         0,
         true,
         u},
    };
    // The letter takes one column in UTF-8 and the tab adds 7 spaces; as two bytes in the C locale
    // it takes two and the tab adds 6.
    static const std::vector<Diff_Row> expand = {
        {{}, "\xc3\xa4\tb\n", "\xc3\xa4       b\n", "", 0, true, u},
        {{}, "\xc3\xa4\tb\n", "\xc3\xa4      b\n", "", 0, true},
    };
    // The reverse of the expand rows: the same 7 or 6 spaces end exactly at column 8 and so become
    // one tab.
    static const std::vector<Diff_Row> unexpand = {
        {{"-a"}, "\xc3\xa4       b\n", "\xc3\xa4\tb\n", "", 0, true, u},
        {{"-a"}, "\xc3\xa4      b\n", "\xc3\xa4\tb\n", "", 0, true},
    };
    // An invalid byte is no character: é, \xff and a newline count as 2, or as 4 bytes in the C
    // locale. For -L the two Japanese characters take 2 columns each, the combining accent none
    // and x one; the tab goes from 5 to 8 and z ends at 9. In the -w row the no-break space U+00A0
    // keeps a and b in one word, while U+2003 parts c from d, which makes 3.
    static const std::vector<Diff_Row> wc = {
        {{"-m"}, "\xc3\xa9\xff\n", "2\n", "", 0, true, u},
        {{"-m"}, "\xc3\xa9\xff\n", "4\n", "", 0, true},
        {{"-L"}, "\xe6\x97\xa5\xe6\x9c\xac\xcc\x81x\tz\n", "9\n", "", 0, true, u},
        {{"-w"},
         "a\xc2\xa0"
         "b c\xe2\x80\x83"
         "d\n",
         "3\n",
         "",
         0,
         true,
         u},
        {{"-lwmL"},
         "\xe2\x80\x83\n\xc2\x85x\n",
         "      2       1       5       2\n",
         "",
         0,
         true,
         u},
    };
    // Characters keep their bytes in order when the locale is UTF-8, and the two rows with false
    // there are checked against the reference tool too. A line with an invalid byte is reversed
    // byte by byte as a whole: c3 a9 a9 becomes a9 a9 c3, although it starts with a valid é. The
    // line before it is not affected.
    static const std::vector<Diff_Row> rev = {
        {{}, "h\xc3\xa9llo\n", "oll\xc3\xa9h\n", "", 0, false, u},
        {{}, "h\xc3\xa9llo\n", "oll\xa9\xc3h\n", "", 0, true},
        {{}, "\xc3\xa9\n\xc3\xa9\xa9\n", "\xc3\xa9\n\xa9\xa9\xc3\n", "", 0, true, u},
        {{},
         "a\xe6\x97\xa5"
         "b\xf0\x9f\x98\x80\n",
         "\xf0\x9f\x98\x80"
         "b\xe6\x97\xa5"
         "a\n",
         "",
         0,
         false,
         u},
    };
    // The delimiter list "é," has two entries in UTF-8 but three in the C locale, where each byte
    // of é is a delimiter of its own. Three inputs need two delimiters, so the second row uses up
    // c3 and a9 and never reaches the comma.
    static const std::vector<Diff_Row> paste = {
        {{"-d", "\xc3\xa9,", "-", "-", "-"},
         "1\n2\n3\n",
         "1\xc3\xa9"
         "2,3\n",
         "",
         0,
         true,
         u},
        {{"-d", "\xc3\xa9,", "-", "-", "-"},
         "1\n2\n3\n",
         "1\xc3"
         "2\xa9"
         "3\n",
         "",
         0,
         false},
    };
    // Commands without locale rows (cat, tee, tr and cut) get this empty table. It is static like
    // the others because the function returns a reference.
    static const std::vector<Diff_Row> none;
    if (cmd == "fold") return fold;
    if (cmd == "expand") return expand;
    if (cmd == "unexpand") return unexpand;
    if (cmd == "wc") return wc;
    if (cmd == "rev") return rev;
    if (cmd == "paste") return paste;
    return none;
}

// Ties a command's name to its rows and to the tool they are checked against. The rows are held as
// a function, not as a table, so nothing is built before a test asks for it.
struct Command {
    const char* name;
    const std::vector<Diff_Row>& (*rows)();
    const char* reference;
};

// Three tests walk this list: the rows against our program, the first rows with the leak check,
// and the rows against the reference tools. A command added here joins all three; its UTF-8 rows
// also need a branch in utf8_rows.
const Command commands[] = {
    {"cat", cat_rows, "/usr/bin/cat"},
    {"wc", wc_rows, "/usr/bin/wc"},
    {"tee", tee_rows, "/usr/bin/tee"},
    {"tr", tr_rows, "/usr/bin/tr"},
    {"cut", cut_rows, "/usr/bin/cut"},
    {"expand", expand_rows, "/usr/bin/expand"},
    {"unexpand", unexpand_rows, "/usr/bin/unexpand"},
    {"fold", fold_rows, "/usr/bin/fold"},
    {"paste", paste_rows, "/usr/bin/paste"},
    {"rev", rev_rows, "/usr/bin/rev"},
};

TEST(Filters, RowsOfEachCommand) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // The last argument turns off the leak check at exit, which would be paid for once per row
        // in these large tables.
        kt_test::check_rows(c.name, c.rows(), fixture_dir(), false);
        kt_test::check_rows(c.name, utf8_rows(c.name), fixture_dir(), false);
    }
    // These tables are named here and not in the command list because that list also feeds the
    // reference run, and every row in them is ours_only.
    kt_test::check_rows("cut", own_rows_cut(), fixture_dir(), false);
    kt_test::check_rows("wc", own_rows_wc(), fixture_dir(), false);
    kt_test::check_rows("fold", own_rows_fold(), fixture_dir(), false);
}

// The leak check the large tables leave out: the first rows of every command (main paths,
// errors and a missing file) with the sanitizer's check at exit on.
TEST(Filters, FirstRowsWithTheLeakCheck) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        // A span takes the front of the table without copying its rows.
        std::span<const Diff_Row> rows = c.rows();
        // The minimum keeps the count within the table, since a subspan longer than its span is
        // undefined behaviour. Leaving out the last argument keeps the leak check on.
        kt_test::check_rows(c.name, rows.subspan(0, std::min<size_t>(rows.size(), 3)),
                            fixture_dir());
    }
}

// Checks the expectations, not our program: a row that fails here but passes above means that the
// table and the installed tool disagree. The tools are named by full path, so PATH has no say in
// which one runs.
TEST(Reference, FilterRows) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.reference);
        kt_test::check_rows_reference(c.reference, c.rows(), fixture_dir());
        kt_test::check_rows_reference(c.reference, utf8_rows(c.name), fixture_dir());
    }
}

// Commands run by a shell line, for what rows cannot show: redirections onto the input itself
// and standard input shared between commands. The same line is run with GNU's tool to check
// the expectation.
struct Shell_Case {
    // The exit status has no field of its own, so a line that cares about it prints $? into the
    // output.
    std::string line; // $T is the command, run as kivotool or as the reference
    std::string out, err;
};

// Runs each line twice against one expectation, first with our program and then with the tool that
// PATH finds under the same name. Both must give the same text, down to the command name at the
// start of a message.
void check_shell_cases(const std::vector<Shell_Case>& cases, const std::string& cmd) {
    for (const Shell_Case& c : cases) {
        for (bool ours : {true, false}) {
            std::string t = ours ? kt_test::tool_path() + " " + cmd : cmd;
            // The lines grow or empty g, so each run starts from a fresh copy of ab with its 8
            // bytes. $T stands unquoted in the lines so that the shell splits it into the program
            // path and the command name.
            std::string line = "cp ab g; T='" + t + "'; " + c.line;
            SCOPED_TRACE((ours ? "ours: " : "reference: ") + line);
            auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture_dir());
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.err, c.err);
        }
    }
}

// Appending a file to itself would feed cat its own output without end, so that operand is refused
// with status 1 and the others are still copied. With ab, g and nonl the file goes from 8 bytes to
// 8 + 8 + 10 = 26. Input by redirection is caught as well and is reported under the name "-".
TEST(Filters, CatRefusesToGrowItsOwnInput) {
    check_shell_cases(
        {
            {"$T g >> g; echo $?; cat g", "1\na b\nc\td\n", "cat: g: input file is output file\n"},
            {"$T < g >> g; echo $?; cat g", "1\na b\nc\td\n",
             "cat: -: input file is output file\n"},
            {"$T -n g >> g; echo $?; cat g", "1\na b\nc\td\n",
             "cat: g: input file is output file\n"},
            {"$T ab g nonl >> g; echo $?; wc -c < g", "1\n26\n",
             "cat: g: input file is output file\n"},
            // Truncated first, the file is empty: nothing to refuse.
            {"$T g > g; echo $?; wc -c < g", "0\n0\n", ""},
            // Read to its end already, the file adds nothing.
            {"(cat > /dev/null; $T) < g >> g; echo $?; wc -c < g", "0\n8\n", ""},
        },
        "cat");
}

// Both commands in the parentheses share one open file and so one offset. The nums file has 9
// lines of 2 bytes and 3 of 3 bytes, 27 in all, so 24 are left after head has taken 3. An offset
// at the end gives 0, not a negative count. After 11 lines only "12\n" is left, 1 line and 3
// bytes, and the columns stay two wide as for the whole file.
TEST(Filters, WcCountsAPartlyReadInputFromItsOffset) {
    check_shell_cases(
        {
            {"(head -c 3 > /dev/null; $T -c) < nums", "24\n", ""},
            {"(head -c 3 > /dev/null; $T -m) < nums", "24\n", ""},
            {"(head -c 100 > /dev/null; $T -c) < nums", "0\n", ""},
            {"(head -n 11 > /dev/null; $T -lc) < nums", " 1  3\n", ""},
            // Counted from its size, the input is not read: the next reader still has it all.
            {"($T -c; cat) < nums | head -n 2", "27\n1\n", ""},
        },
        "wc");
}

// ---- Hosted, as the shell runs them ----------------------------------------------------------

TEST(Hosted, EachFilterInTheShell) {
    // The fields follow the order of a row in the tables above, with the command name in front.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string in, out, err;
        int status;
    };
    // A few plain rows for each command, since the tables above cover the details; head and tail
    // are included although the command list leaves them out. The cat row with dir and missing
    // shows that one bad operand does not stop the next. In the fold row the tab after c would
    // pass column 2, so it moves to a line of its own and d follows on another.
    const Case cases[] = {
        {"cat", {"-n", "ab", "-"}, "x\n", "     1\ta b\n     2\tc\td\n     3\tx\n", "", 0},
        {"cat", {"nums", "ab"}, "", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\na b\nc\td\n", "", 0},
        {"cat",
         {"dir", "missing"},
         "",
         "",
         "cat: dir: Is a directory\ncat: missing: No such file or directory\n",
         1},
        {"wc",
         {"ab", "-"},
         "x y\n",
         "      2       4       8 ab\n      1       2       4 -\n      3       6      12 total\n",
         "",
         0},
        {"wc", {"-l"}, "a\nb\n", "2\n", "", 0},
        {"tr", {"a-z", "A-Z"}, "abc\n", "ABC\n", "", 0},
        {"cut", {"-d", ":", "-f", "2", "fields"}, "", "b\nabc\n2\n", "", 0},
        {"expand", {"-t", "4", "-"}, "\tx\n", "    x\n", "", 0},
        {"unexpand", {}, "        x\n", "\tx\n", "", 0},
        {"fold", {"-w", "2", "ab"}, "", "a \nb\nc\n\t\nd\n", "", 0},
        {"paste", {"-s", "nums"}, "", "1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n", "", 0},
        {"rev", {"ab", "nonl"}, "", "b a\nd\tc\nenilwen on", "", 0},
        {"tee", {}, "copied\n", "copied\n", "", 0},
        {"head", {"-n", "2", "nums"}, "", "1\n2\n", "", 0},
        {"tail", {"-n", "2"}, "a\nb\nc\n", "b\nc\n", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so no input or setting carries over from the one before.
        kt_test::Hosted_Options opt;
        opt.in = c.in;
        // The file names in the cases are relative and are resolved against this folder.
        opt.folder = fixture_dir();
        auto r = kt_test::run_hosted(c.name, c.args, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.status);
        // Checked apart from the status, so that a crash is reported as one and not just as a
        // wrong number.
        EXPECT_FALSE(r.crashed);
    }
}

// Uses a folder of its own because tee creates and changes files, and the shared fixture must stay
// as the other tests expect it.
TEST(Hosted, TeeWritesFilesInTheJobFolder) {
    char tmpl[] = "/tmp/kt-tee-XXXXXX";
    // Must stop the test on failure, as the name in tmpl would not be a folder that exists.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before tee appends to it.
    std::ofstream(dir + "/kept") << "earlier\n";
    kt_test::Hosted_Options opt;
    opt.in = "line\n";
    opt.folder = dir;
    // The -a stands after the first file name and still counts as an option for all of them. A
    // file that cannot be opened costs status 1 and a message, but the other files and the output
    // still get the whole input.
    auto r = kt_test::run_hosted("tee", {"new", "-a", "kept", "no/such/folder/x"}, opt);
    EXPECT_EQ(r.out, "line\n");
    EXPECT_EQ(r.err, "tee: no/such/folder/x: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    std::ifstream a(dir + "/new"), b(dir + "/kept");
    std::string sa((std::istreambuf_iterator<char>(a)), {}),
        sb((std::istreambuf_iterator<char>(b)), {});
    EXPECT_EQ(sa, "line\n");
    EXPECT_EQ(sb, "earlier\nline\n");
    // The checks above are EXPECTs, which let the test go on after a failure, so this removal
    // still runs.
    std::filesystem::remove_all(dir);
}

// Each command here blocks in a read that never ends by itself, so only the cancelled job can
// finish it. The status is 130, which is 128 plus 2, the number of SIGINT.
TEST(Hosted, FiltersWaitingForInputStopWithTheJob) {
    for (const char* name : {"cat", "tr", "wc", "cut", "rev", "tee"}) {
        SCOPED_TRACE(name);
        kt_test::Hosted_Options opt;
        // Without this the input would end at once and the commands would finish normally before
        // the cancel.
        opt.keep_stdin_open = true;
        opt.cancel_after_ms = 50;
        std::vector<std::string> args;
        // tr and cut refuse to run without arguments; they would return 1 for a usage error and
        // never get to wait for input.
        if (std::string(name) == "tr") args = {"a", "b"};
        if (std::string(name) == "cut") args = {"-f1"};
        auto r = kt_test::run_hosted(name, args, opt);
        EXPECT_EQ(r.status, 130);
        EXPECT_FALSE(r.crashed);
    }
}

// tee's reaction to an output that went away, per mode (the process, so SIGPIPE is real).
TEST(Filters, TeeOnABrokenPipe) {
    struct Case {
        std::string opts;
        std::string err;
        int status; // of tee; 141 = ended by SIGPIPE
    };
    // By default the signal ends tee: 128 + 13 for SIGPIPE is 141. With -p or a bare
    // --output-error the lost pipe is passed over in silence and the status stays 0. The warn and
    // exit modes both report it and return 1, and differ in whether the file still gets the rest.
    const Case cases[] = {
        {"", "", 141},
        {"-p", "", 0},
        {"--output-error", "", 0},
        {"--output-error=warn", "tee: 'standard output': Broken pipe\n", 1},
        {"--output-error=exit", "tee: 'standard output': Broken pipe\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opts);
        // The reader leaves after one byte, while 300000 bytes are far more than a pipe holds by
        // default on Linux, so tee is sure to write to the closed pipe. Index 1 of PIPESTATUS is
        // tee, after head at 0, and it must be read by the very next command. The file of the case
        // before is removed first.
        std::string line = "rm -f t.out; head -c 300000 /dev/zero | " + kt_test::tool_path() +
                           " tee " + c.opts +
                           " t.out | head -c 1 > /dev/null; echo ${PIPESTATUS[1]}; wc -c < t.out";
        auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture_dir());
        std::string out = std::to_string(c.status) + "\n";
        EXPECT_EQ(r.out.substr(0, out.size()), out);
        // In the two cases left out tee stops early, and how much the file got by then depends on
        // timing.
        if (c.status != 141 && c.opts != "--output-error=exit") {
            EXPECT_EQ(r.out.substr(out.size()), "300000\n"); // the file got everything
        }
        EXPECT_EQ(r.err, c.err);
    }
}

// What a pipe gives goes on before more arrives: the writer sends one line and waits until the
// reader at the other end has it (a command that held the line would never let that happen;
// the timeout only ends such a wait).
TEST(Filters, ALineFromAPipeGoesOnAtOnce) {
    // The field line is what the command must make of the one input line, without its newline.
    struct Case {
        std::string args, line;
    } cases[] = {
        {"cat", "{\"a\":1}"},
        {"cat -u", "{\"a\":1}"},
        {"cat -n", "     1\t{\"a\":1}"},
        {"cat -A", "{\"a\":1}$"},
        {"jq --unbuffered -c .a", "1"},
        {"jq --unbuffered -c .", "{\"a\":1}"},
        {"jq -R --unbuffered .", "\"{\\\"a\\\":1}\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // A full path, because this shell is not started in the fixture folder.
        std::string flag = fixture_dir() + "/got-line";
        // The flag of the case before must go first, or the writer would close the pipe at once
        // and a command that holds its line would pass. IFS= and -r keep the blanks in front of a
        // numbered line and the backslashes in the jq -R result.
        std::string sh = "rm -f " + flag + "; ( printf '{\"a\":1}\\n'; while [ ! -e " + flag +
                         " ]; do sleep 0.05; done ) | timeout 120 " + kt_test::tool_path() + " " +
                         c.args + " | { IFS= read -r l; touch " + flag + "; echo \"$l\"; }";
        auto r = kt_test::run_program({"/bin/sh", "-c", sh}, "");
        // If a command holds the line, the timeout ends it, read gets nothing and an empty line is
        // printed, so the failure shows up here.
        EXPECT_EQ(r.out, c.line + "\n");
        // This is the status of the last part of the pipe, the reading group, and not that of the
        // command under test.
        EXPECT_EQ(r.status, 0);
    }
}

// One line of 32 MiB through the commands that work through a line without holding it: each
// stays far below what holding the line would take, and writes what GNU's command writes. GNU
// time reports each command's own peak; the commands run side by side to keep the test short.
TEST(Filters, LongLinesStayInBoundedMemory) {
    // The shell has a time keyword of its own that cannot write the peak to a file, so the program
    // itself is needed.
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
    {
        // The text has 8 bytes and is repeated 65536 times, which makes 512 KiB; 64 such blocks
        // make 32 MiB. The inner scope closes the stream, so everything is on disk before the
        // commands start.
        std::string block;
        for (int i = 0; i < 65536; i++) block += "abc:def\t";
        std::ofstream f(fixture_dir() + "/long", std::ios::binary);
        for (int k = 0; k < 64; k++) f << block;
        f << "\n";
    }
    // Each gets " long < long" added, so the last one becomes paste with three inputs of the same
    // line, one of them from standard input.
    const std::vector<std::string> cmds = {"cut -b 2-5",   "cut -d: -f2", "fold -b -w 7",
                                           "fold -s -w 7", "expand",      "paste - long"};
    std::string line;
    for (size_t i = 0; i < cmds.size(); i++) {
        std::string n = std::to_string(i);
        // The outputs go through md5sum so that neither this test nor the disk has to hold them,
        // and only the sums are compared. %M is the largest resident size in KiB, and -o keeps it
        // out of the command's own messages. The trailing & puts each pair into the background.
        line += "( /usr/bin/time -f %M -o peak" + n + " " + kt_test::tool_path() + " " + cmds[i] +
                " long < long | md5sum > ours" + n + "; " + cmds[i] +
                " long < long | md5sum > ref" + n + " ) & ";
    }
    // The program's own size, measured in the same run: the limit is what it takes beyond that.
    line += "/usr/bin/time -f %M -o peakbase " + kt_test::tool_path() + " true; ";
    // The sums and peaks are complete only after the wait. The base is printed first and then one
    // line per command in the order of cmds, which is the order they are read back in below.
    line += "wait; cat peakbase; for i in";
    for (size_t i = 0; i < cmds.size(); i++) line += " " + std::to_string(i);
    // Prints the peak followed by "same", a word that appears only if cmp finds both sums equal.
    // The large input is removed at once; the small result files go with the folder.
    line += "; do echo $(cat peak$i) $(cmp -s ours$i ref$i && echo same); done; rm -f long";
    // In a build with the address sanitizer freed memory is held back for a while and would count
    // towards the peak, so that store is cut to 1 MB. The leak check is off too. Other builds
    // ignore the variable.
    auto r =
        kt_test::run_program({"/bin/bash", "-c", line}, "",
                             {"ASAN_OPTIONS=quarantine_size_mb=1:detect_leaks=0"}, fixture_dir());
    std::istringstream in(r.out);
    long base_kb = 0;
    in >> base_kb;
    // Zero here means that nothing was read, so the shell line or the measurement itself failed.
    EXPECT_GT(base_kb, 0);
    for (const std::string& cmd : cmds) {
        SCOPED_TRACE(cmd);
        long peak_kb = 0;
        std::string same;
        in >> peak_kb >> same;
        EXPECT_EQ(same, "same");
        // Both figures are in KiB, so the limit is 8 MiB over the base, a quarter of the line.
        EXPECT_LT(peak_kb - base_kb, 8 * 1024); // the line alone is 32 MiB
    }
}

} // namespace
