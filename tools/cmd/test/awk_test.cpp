// awk as users run it: rows {args, stdin, stdout, stderr, status} run against kivotool and, to
// check each row itself, against gawk under LC_ALL=C (rows marked ours_only are where we differ
// on purpose); the program corpus over real inputs (passwd, ls -l, CSV, logs, prose) compared
// with gawk run by run; files, pipes and hosted runs.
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

struct Awk_Fixture {
    std::string dir;
    Awk_Fixture() {
        char tmpl[] = "/tmp/kt-awk-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        std::ofstream(dir + "/f1") << "a 1\nb 2\nc 3\n";
        std::ofstream(dir + "/f2") << "x\ny\n";
        std::ofstream(dir + "/prog.awk") << "# counts\n{ n++ }\nEND { print n }\n";
        std::ofstream(dir + "/bad.awk") << "BEGIN {\n  x = 1 +\n}\n";
        std::ofstream(dir + "/div.awk") << "BEGIN {\n  x = 0\n  print 1 / x\n}\n";
        fs::create_directory(dir + "/sub");
        // gawk named as users call this command, so its messages carry "awk: ".
        if (access("/usr/bin/gawk", X_OK) == 0) fs::create_symlink("/usr/bin/gawk", dir + "/awk");
    }
    ~Awk_Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const Awk_Fixture& fixture() {
    static Awk_Fixture f;
    return f;
}

std::string usage() {
    return "Usage: awk [POSIX or GNU style options] -f progfile [--] file ...\n"
           "Usage: awk [POSIX or GNU style options] [--] 'program' file ...\n"
           "POSIX options:\t\tGNU long options: (standard)\n"
           "\t-f progfile\t\t--file=progfile\n"
           "\t-F fs\t\t\t--field-separator=fs\n"
           "\t-v var=val\t\t--assign=var=val\n"
           "Short options:\t\tGNU long options: (extensions)\n"
           "\t-e 'program-text'\t--source='program-text'\n"
           "\t-P\t\t\t--posix\n"
           "\t-c\t\t\t--traditional\n"
           "\t-h\t\t\t--help\n"
           "\t-V\t\t\t--version\n"
           "\n"
           "To report bugs, see node 'Bugs' in 'gawk.info'.\n";
}

// `text` `n` times.
std::string repeat(const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += text;
    return out;
}

// Lines `prefix` + number, from `from` to `to`.
std::string lines(int from, int to, const std::string& prefix) {
    std::string out;
    for (int i = from; i <= to; i++) out += prefix + std::to_string(i) + "\n";
    return out;
}

const std::vector<Diff_Row>& rows() {
    static const std::vector<Diff_Row> r = {
        // Syntax errors: the source line and a caret under the token.
        {{"{ print 1 print 2 }"},
         "",
         "",
         "awk: cmd. line:1: { print 1 print 2 }\nawk: cmd. line:1:           ^ syntax error\n",
         1},
        {{"BEGIN\n{ print 1 }"},
         "",
         "",
         "awk: cmd. line:1: BEGIN\nawk: cmd. line:1:      ^ unexpected newline or end of string\n",
         1,
         true}, // gawk words it "BEGIN blocks must have an action part"
        {{"-f", "bad.awk"},
         "",
         "",
         "awk: bad.awk:2:   x = 1 +\nawk: bad.awk:2:          ^ unexpected newline or end of "
         "string\n",
         1,
         true}, // gawk names the line of the "}"
        {{"BEGIN { a < b < c }"},
         "",
         "",
         "awk: cmd. line:1: BEGIN { a < b < c }\nawk: cmd. line:1:               ^ syntax error\n",
         1},
        {{"function f(a) {} function f(b) {}"},
         "",
         "",
         "awk: cmd. line:1: function f(a) {} function f(b) {}\nawk: cmd. line:1: " +
             std::string(31, ' ') + "^ function `f' previously defined\n",
         1,
         true}, // the caret stands at the token after the parameters
        {{"BEGIN { return 1 }"},
         "",
         "",
         "awk: cmd. line:1: BEGIN { return 1 }\nawk: cmd. line:1:                ^ `return' used "
         "outside function context\n",
         1,
         true}, // found at the token after the keyword
        {{"\"a"},
         "",
         "",
         "awk: cmd. line:1: \"a\nawk: cmd. line:1:   ^ unterminated string\n",
         1,
         true}, // gawk puts the caret at the start of the line
        // Values and conversions.
        {{"BEGIN{CONVFMT=\"%.2f\"; print 3 \"\", 3.14159 \"\"; print 1e18, 1e19, -log(0)}"},
         "",
         "3 3.14\n1000000000000000000 10000000000000000000 +inf\n",
         "",
         0},
        {{"BEGIN { print 0.1 + 0.2, 1e6, 1e-5, 100/3, -0 }"},
         "",
         "0.3 1000000 1e-05 33.3333 0\n",
         "",
         0},
        {{"{ print ($1 < 9), ($1 == \" 10 \"+0), ($0 ? \"t\" : \"f\") }"},
         "10\n0\n 0.0 \n",
         "0 1 t\n1 0 f\n1 0 f\n",
         "",
         0},
        {{"BEGIN { x = \"10\"; print (x < 9), (\"0\" ? 1 : 0), (u == 0), (u == \"\") }"},
         "",
         "1 1 1 1\n",
         "",
         0},
        {{"BEGIN { print \"+inf\" + 0, \"-Infinity\" + 0, \"inf\" + 0, \"12abc\" + 0, \".5\" + 0 }"},
         "",
         "+inf -inf 0 12 0.5\n",
         "",
         0,
         true}, // "-Infinity" is a number here
        // Substitution, splitting, records.
        {{"BEGIN{v=\"abc\";n=gsub(/x*/,\"-\",v);print n,v,gensub(/(a)(b)/,\"\\\\2\\\\1\",\"g\","
          "\"abab\")}"},
         "",
         "4 -a-b-c- baba\n",
         "",
         0},
        // Which match gensub replaces, for counts past 64 bits too: only one below 1 is
        // taken as 1, with the warning.
        {{"BEGIN { print gensub(/x/, \"y\", 2, \"xx\"), gensub(/x/, \"y\", 2^63, \"xx\"), "
          "gensub(/x/, \"y\", 1e300, \"xx\"), gensub(/x/, \"y\", -2^64, \"xx\") }"},
         "",
         "xy xx xx yx\n",
         "awk: cmd. line:1: warning: gensub: third argument `-18446744073709551616' treated as "
         "1\n",
         0},
        {{"BEGIN{RS=\"\"}{printf \"[%s|%s]\",$0,RT}"},
         "\n\na\nb\n\n\nc\n",
         "[a\nb|\n\n\n][c|\n]",
         "",
         0},
        {{"BEGIN { RS = \"x+\" } { printf \"%s|%s;\", $0, RT }"},
         "1xx2xxx3",
         "1|xx;2|xxx;3|;",
         "",
         0},
        {{"BEGIN { RS = \";\" } { print NR \":\" $0 }"}, "a;b;", "1:a\n2:b\n", "", 0},
        // RS changed between records: RT follows it.
        {{"NR == 1 { RS = \";\" } { print NR \": \" $0 \"|\" RT }"},
         "a\nb;c;d\n",
         "1: a|\n\n2: b|;\n3: c|;\n4: d\n|\n",
         "",
         0},
        // Records across the reader's 256 KB blocks, one longer than a block.
        {{"{ print length($0), substr($0, length($0) - 1), NF }"},
         std::string(300000, 'x') + "yz\n" + std::string(262140, 'a') + " b\nc\n",
         "300002 yz 1\n262142  b 2\n1 c 1\n",
         "",
         0},
        {{"-F:", "{ print NF, $2 }"}, "a::b:\n", "4 \n", "", 0},
        // A bracket of one colon is a separator, not a misspelt class name.
        {{"-F[:]", "{ print NF, $2; print split($0, p, /[^:]/) }"}, "a::b\n", "3 \n3\n", "", 0},
        {{"BEGIN { RS = \"\"; FS = \":\" } { print NF, $3 }"}, "a:b\nc\n", "3 c\n", "", 0},
        {{"{ $5 = \"e\"; print; print NF }"}, "a b c\n", "a b c  e\n5\n", "", 0},
        {{"{ $2 = \"X\"; OFS = \"-\"; print }"},
         "a b c\n",
         "a-X-c\n",
         "",
         0,
         true}, // $0 is rebuilt when read, with the OFS of that moment
        {{"{ NF = 2; print; NF = 1; print $0 }"}, "a b c\n", "a b\na\n", "", 0},
        // Runs of lines no rule matches, passed over in bulk: NR, FNR, FILENAME, and $0, NF
        // and RT after the run, with IGNORECASE or RS changed by an action on the way.
        {{"/^l[0-9]*0$/ { print NR, $0 } END { print NR, $0, NF, RT == \"\\n\" }"},
         lines(1, 30, "l"),
         "10 l10\n20 l20\n30 l30\n30 l30 1 1\n",
         "",
         0},
        {{"/A/ { n++; IGNORECASE = 1 } END { print n, NR }"},
         repeat("a\n", 20) + "A\n" + repeat("a\n", 20),
         "21 41\n",
         "",
         0},
        {{"/b/ { RS = \";\" } END { print NR, $0 }"},
         repeat("a\n", 10) + "b\nc;d;e\n" + repeat("a\n", 10),
         "14 e\na\na\na\na\na\na\na\na\na\na\n\n",
         "",
         0},
        {{"/^c/ { print FILENAME, FNR, NR } END { print NR }", "-", "f1"},
         lines(0, 13, "x") + "c here\n" + repeat("y\n", 12),
         "- 15 15\nf1 3 30\n30\n",
         "",
         0},
        // "$0 ~ /re/" is the same rule; "$0 !~" and a field are not passed over.
        {{"$0 ~ /l1[05]|l2[05]/ { print NR, $0 } END { print NR, $0, NF }"},
         lines(1, 30, "l"),
         "10 l10\n15 l15\n20 l20\n25 l25\n30 l30 1\n",
         "",
         0},
        {{"$0 ~ /foo|bar/ { print NR } $0 !~ /a/ { n++ } $1 ~ /x/ { m++ } END { print NR, n, m }"},
         repeat("a\n", 20) + "bar\n" + repeat("a\n", 9) + "x foo\n",
         "21\n31\n31 1 1\n",
         "",
         0},
        {{"/q/ { n++ } /^z/ { m++ } END { print n + 0, m + 0, NR, $0 }"},
         repeat("a\n", 50) + "z1\n" + repeat("b\n", 30) + "qq\n" + repeat("c\n", 9) + "end",
         "1 1 92 end\n",
         "",
         0},
        // print takes every argument before it joins them, so one assigning OFS sets every
        // separator of its line; a print inside an argument's function comes out first.
        {{"function f() { print \"in\"; return \"x\" } "
          "BEGIN { print \"a\", f(), (OFS = \"-\"), \"b\"; print \"c\", \"d\" }"},
         "",
         "in\na-x---b\nc-d\n",
         "",
         0},
        // Fields read as numbers where they lie, before the record is split and after, past
        // NF, by a fractional index and once assigned.
        {{"-F,", "{ a += $1 + $2 + $3 + $4 + $5 + $6 + $9 + $(1.7); if (NF) b += $NF; $2 = \"5\"; "
                 "c += $2 * 2 } END { print a, b, c }"},
         " 12,3e2,0x1A,abc,,-4.5x\n7,8\n",
         "341.5 3.5 20\n",
         "",
         0},
        {{"{ s += $2 - $1 } END { print s }"}, "x 1 2\n  3  4\n", "2\n", "", 0},
        // A short record after a long one: the long one's fields never show through.
        {{"{ print NF, $2, $3 }"}, "a b c d\nx\n\ny z\n", "4 b c\n1  \n0  \n2 z \n", "", 0},
        {{"NR == 2 { NF = 4; print; $6 = \"f\"; print; print $5 \"|\" $6 }"},
         "a b c d e f g\nx y\n",
         "x y  \nx y    f\n|f\n",
         "",
         0},
        // Fields read and used as subscripts before and after one of the record's is assigned.
        {{"{ x = $2; c[$2]++; $1 = \"X\"; c[$2]++; y = $3; NF = 4; $2 = $2 \"!\"; "
          "print x, y, $0, NF; print c[\"b\"], c[\"e\"], length(c) }"},
         "a b c\nd e\n",
         "b c X b! c  4\n2  2\ne  X e!   4\n2 2 2\n",
         "",
         0},
        {{"-F,", "{ $4 = \"w\"; print }"}, "1,2,3,4,5\n6\n", "1 2 3 w 5\n6   w\n", "", 0},
        {{"{ FS = \":\"; print $1; $0 = \"p:q\"; print $1 }"}, "a:b c\n", "a:b\np\n", "", 0},
        {{"/a/,/b/"}, "a\nx\nb\na\nb\nz\n", "a\nx\nb\na\nb\n", "", 0},
        {{"BEGIN { ORS = \"|\" } 1"}, "a\nb\n", "a|b|", "", 0},
        // Arrays: for-in visits numbers in order, then texts.
        {{"BEGIN { a[10]; a[9]; a[\"b\"]; a[\"a\"]; a[-1]; for (k in a) printf \"%s \", k }"},
         "",
         "-1 9 10 a b ",
         "",
         0,
         true}, // gawk visits in hash order
        // Thousands of elements added, deleted and added again as the table grows; keys of
        // every length up to 39 bytes that differ only in their length.
        {{"BEGIN { for (i = 0; i < 3000; i++) a[i] = i; for (i = 0; i < 3000; i += 2) delete a[i]; "
          "for (i = 0; i < 3000; i += 4) a[i] = -i; for (k in a) { n++; s += a[k] } "
          "print n, s, length(a), (2 in a), (4 in a), (3 in a) }"},
         "",
         "2250 1126500 2250 0 1 1\n",
         "",
         0},
        {{"BEGIN { k = \"\"; for (i = 0; i < 40; i++) { a[k] = i; a[k \"y\"] = -1; delete a[k \"y\"]; "
          "k = k \"x\" } k = \"\"; for (i = 0; i < 40; i++) { t += a[k]; k = k \"x\" } "
          "print length(a), t, (\"\" in a), (\"xy\" in a), (\"xxxxxxxxx\" in a) }"},
         "",
         "40 780 1 0 1\n",
         "",
         0},
        {{"BEGIN { for (i = 0; i < 5; i++) a[i]; for (k in a) { delete a[k + 1]; printf k } }"},
         "",
         "024",
         "",
         0,
         true},
        {{"function fill(a) { a[\"k\"] = 1 } BEGIN { fill(x); print length(x), x[\"k\"] }"},
         "",
         "1 1\n",
         "",
         0},
        // printf.
        {{"BEGIN { printf \"%5.2f|%-5d|%05d|%x %u|%#o %#x %#x|%c%c\\n\", 3.14159, 42, -42, -1, -1, "
          "8, 255, 0, 65, \"hello\" }"},
         "",
         " 3.14|42   |-0042|ffffffffffffffff 18446744073709551615|010 0xff 0|Ah\n",
         "",
         0},
        // An input field is text for %c, also one that looks numeric (gawk: the character of
        // its code); the empty text and an unset value give nothing (gawk: a NUL byte).
        {{"{ printf \"%c|%c|%c|%c|%c|%c|%3c|\\n\", $1, $2, $3, \"65\", \"\", u, \"\" }"},
         "65 x 66.9\n",
         "6|x|6|6|||   |\n",
         "",
         0,
         true},
        // "#" marks only an octal value that is not 0, so a precision of 0 leaves 0 empty
        // (gawk: "0").
        {{"BEGIN { printf \"%#.0o|%#o|%.0o|%#o\\n\", 0, 0, 0, 8 }"}, "", "|0||010\n", "", 0, true},
        {{"BEGIN { printf \"%.0d|%.3d|%05.3d|%*d|%-*d|%d\\n\", 0, 7, 7, 4, 1, -4, 2, 1e30 }"},
         "",
         "|007|  007|   1|2   |1000000000000000019884624838656\n",
         "",
         0},
        {{"BEGIN { printf \"%e|%05f|%E\\n\", \"+inf\", \"-inf\", \"inf\" }"},
         "",
         "inf| -inf|0.000000E+00\n",
         "",
         0,
         true}, // an infinity takes "+" only with the plus flag
        {{"BEGIN { printf \"abc%\"; printf \"%5\"; printf \"%-\"; printf \"%5k|%5%\\n\" }"},
         "",
         "abc%%5%-%5k|%5%\n",
         "",
         0,
         true}, // an unknown conversion is copied whole
        {{"BEGIN { printf \"%a|%#g\\n\", 10, 1 }"}, "", "10|1.00000\n", "", 0, true},
        // "#" gives %f of precision 0 its point, keeps the trailing zeros of %g and changes
        // nothing for %e (gawk adds a point where no digit follows it).
        {{"BEGIN { printf \"%#.0e %#.3g %#.0f %#.0g %#.0E|%#.1g|%#g\\n\", 3, 100, 2, 5, 7, 20, 1 }"},
         "",
         "3e+00 100 2. 5 7E+00|2e+01|1.00000\n",
         "",
         0,
         true},
        {{"{ printf \"%X|%o|%u|%.2s|%-4s|%3s|%s\\n\", 255, 8, 3000000000, 12345, $1, $2, $3 + 1 }"},
         "ab cdef 2.5\nx\n",
         "FF|10|3000000000|12|ab  |cdef|3.5\nFF|10|3000000000|12|x   |   |1\n",
         "",
         0},
        // A width or precision from "*" is held to the same bound as one written in digits,
        // where a precision past 32 bits wrapped round to a small one and a huge width asked for
        // gigabytes.
        {{"BEGIN { print length(sprintf(\"%.*f\", 4294967297, 1)), "
          "length(sprintf(\"%*d|%99999999999d\", 1e300, 7, 8)) }"},
         "",
         "100000002 200000001\n",
         "",
         0,
         true}, // gawk builds the fields it is asked for
        // A CONVFMT that asks for the number's text takes its "%.6g" text inside, where taking
        // CONVFMT again never ended; OFMT's "%s" still takes the CONVFMT text.
        {{"BEGIN { CONVFMT = \"[%s]\"; a[0.5]; for (k in a) print k, 2.5 \"\"; "
          "CONVFMT = \"%s\"; printf \"%s|%5s\\n\", 1/4, 0.5; OFMT = \"<%s>\"; "
          "CONVFMT = \"%.2f\"; print 1.5 }"},
         "",
         "[0.5] [2.5]\n0.25|  0.5\n<1.50>\n",
         "",
         0,
         true}, // gawk dies of the same endless conversion
        // A number's text made by CONVFMT while a format is being written, and more formats in
        // turn than are kept parsed.
        {{"BEGIN { CONVFMT = \"%.2f\"; for (i = 1; i <= 2; i++) { printf \"%s|%5s|%d\\n\", "
          "3.14159 * i, 2.5, 7; printf \"[%s]\", sprintf(\"%s\", 1.125 + i) } print \"\" }"},
         "",
         "3.14| 2.50|7\n[2.12]6.28| 2.50|7\n[3.12]\n",
         "",
         0},
        {{"BEGIN { for (r = 0; r < 2; r++) for (i = 0; i < 10; i++) "
          "printf \"%\" i \"d\" (i % 3 ? \",\" : \"%%;\"), i; print \"\" }"},
         "",
         "0%;1, 2,  3%;   4,    5,     6%;      7,       8,        9%;0%;1, 2,  3%;   4,    5,     "
         "6%;      7,       8,        9%;\n",
         "",
         0},
        {{"BEGIN{printf \"%d %d\",1}"},
         "",
         "",
         "awk: cmd. line:1: fatal: not enough arguments to satisfy format string\n\t`%d %d'\n\t    "
         "^ ran out for this one\n",
         2},
        // Run-time messages and statuses.
        {{"BEGIN{print 1/0}"}, "", "", "awk: cmd. line:1: error: division by zero attempted\n", 1},
        {{"BEGIN { print 1 % 0 }"},
         "",
         "",
         "awk: cmd. line:1: error: division by zero attempted in `%'\n",
         1},
        {{"-f", "div.awk"},
         "",
         "",
         "awk: div.awk:3: error: division by zero attempted\n",
         1,
         true}, // gawk makes a division at run time fatal
        // Increments and compound assignments in loops: numbers, text and unset variables, and
        // the line of a division by zero on the third step.
        {{"BEGIN { s = \"3x\"; for (i = 0; i < 3; i++) s += i; t = \"a\"; t++; u += 0.5; "
          "for (j = 5; j > 0; j -= 2) { k--; m %= 3 } print s, t, u, i, j, k, m }"},
         "",
         "6 1 0.5 3 -1 -3 0\n",
         "",
         0},
        {{"BEGIN {\n  x = 4\n  for (i = 0; i < 3; i++) {\n    x /= i - 2\n  }\n}"},
         "",
         "",
         "awk: cmd. line:4: error: division by zero attempted in `/='\n",
         1,
         true}, // gawk makes a division at run time fatal
        {{"function f(n){return f(n+1)} BEGIN{f(0)}"},
         "",
         "",
         "awk: cmd. line:1: fatal: function call nesting is too deep\n",
         2,
         true}, // gawk runs out of memory instead
        {{"BEGIN { f() }"}, "", "", "awk: cmd. line:1: fatal: function `f' not defined\n", 2},
        {{"BEGIN { x = 5; x[1] = 1 }"},
         "",
         "",
         "awk: cmd. line:1: fatal: attempt to use scalar `x' as an array\n",
         2},
        // A function that only hands its untyped parameter on to one that fills it as an array
        // fills the caller's variable (a global, or a local of the caller's own), however deep.
        {{"function g(b) { split(\"p q\", b) } function f(a) { g(a) } "
          "function h(l) { f(l); return length(l) } function two(b, c) { b[1]; c[2] } "
          "function f2(a) { two(a, a) } "
          "BEGIN { f(x); print length(x), x[2]; print h(), h(); f2(y); print length(y) }"},
         "",
         "2 q\n2 2\n2\n",
         "",
         0},
        // A number passed where the function wants an array is not thrown away for one.
        {{"function f(a) { a[1] = 1 } BEGIN { v = 3; f(v) }"},
         "",
         "",
         "awk: cmd. line:1: fatal: attempt to use scalar `v' as an array\n",
         2,
         true}, // gawk names the parameter
        {{"BEGIN { x[1] = 1; y = x }"},
         "",
         "",
         "awk: cmd. line:1: fatal: attempt to use array `x' in a scalar context\n",
         2},
        {{"{ $(-1) = 1 }"},
         "a\n",
         "",
         "awk: cmd. line:1: fatal: attempt to access field -1\n",
         2,
         true}, // gawk adds the file name and record number
        {{"BEGIN { NF = -1 }"}, "", "", "awk: cmd. line:1: fatal: NF set to negative value\n", 2},
        // gsub and asorti with too few arguments say what sub and asort say.
        {{"BEGIN { gsub(/a/) }"},
         "",
         "",
         "awk: cmd. line:1: fatal: sub: requires at least two arguments\n",
         2,
         true}, // gawk refuses the call while parsing
        {{"BEGIN { asorti() }"},
         "",
         "",
         "awk: cmd. line:1: fatal: asort: requires at least one argument\n",
         2,
         true}, // gawk refuses the call while parsing
        {{"BEGIN { print \"x\"; print 1 / 0 }"},
         "",
         "x\n",
         "awk: cmd. line:1: error: division by zero attempted\n",
         1,
         true}, // gawk finds the constant division while parsing
        {{"{ print } END { exit 3 }", "f1", "missing"},
         "",
         "a 1\nb 2\nc 3\n",
         "awk: fatal: cannot open file `missing' for reading: No such file or directory\n",
         2,
         true}, // gawk adds the program position
        {{"{ print FILENAME }", "sub", "f2"},
         "",
         "f2\nf2\n",
         "awk: warning: command line argument `sub' is a directory: skipped\n",
         0},
        {{"NR == 2 { exit 3 } END { print NR }"}, "a\nb\nc\n", "2\n", "", 3},
        {{"{ exit 3 } END { exit 4 }"}, "a\n", "", "", 4},
        // A status past 64 bits is the largest one, whose low byte the process ends with.
        {{"BEGIN { exit 1e300 }"}, "", "", "", 255, true}, // gawk ends with 0
        {{"BEGIN { exit -1e300 }"}, "", "", "", 0},
        // The command line.
        {{}, "", "", usage(), 1, true}, // the usage text is our own
        {{"-q"}, "", "", "awk: invalid option -- 'q'\n" + usage(), 2, true}, // the usage text is
                                                                             // our own
        {{"--quiet"},
         "",
         "",
         "awk: unrecognized option '--quiet'\n" + usage(),
         2,
         true}, // the usage text is our own
        {{"-F"},
         "",
         "",
         "awk: option requires an argument -- 'F'\n" + usage(),
         2,
         true}, // the usage text is our own
        {{"-v", "1x=2", "BEGIN{}"}, "", "", "awk: fatal: `1x' is not a legal variable name\n", 2},
        {{"-v", "x", "BEGIN{}"},
         "",
         "",
         "awk: fatal: `x' is not a legal variable name\n",
         2,
         true}, // the usage text is our own
        {{"-v", "ARGV=1", "BEGIN{}"},
         "",
         "",
         "awk: fatal: cannot use array `ARGV' as a scalar\n",
         2,
         true}, // gawk names it "cannot assign to system array `ARGV'"
        {{"-v", "x=a\\tb", "-v", "y=a\\qb", "BEGIN { print x; print y }"},
         "",
         "a\tb\na\\qb\n",
         "",
         0,
         true}, // an unknown escape keeps its backslash, silently
        {{"-v", "FS=:", "-F,", "{ print $1 }"}, "a:b,c\n", "a\n", "", 0, true}, // -v is applied
                                                                                // after -F
        {{"-F", "\\t", "{ print $2 }"}, "a\tb\n", "b\n", "", 0},
        {{"-F", "t", "{ print $2 }"}, "atb\n", "b\n", "", 0},
        {{"--field-separator=:", "{ print $2 }"}, "a:b\n", "b\n", "", 0},
        {{"BEGIN { print ARGC, ARGV[0], ARGV[1] }", "a", "b"}, "", "3 awk a\n", "", 0},
        {{"-f", "prog.awk", "-e", "END { print NR }", "f1"}, "", "3\n3\n", "", 0},
        {{"{ print x, $0 }", "x=1", "f2", "x=2", "f2"}, "", "1 x\n1 y\n2 x\n2 y\n", "", 0},
        {{"{ print }", "-"}, "in\n", "in\n", "", 0},
        {{"-f", "-", "f1"}, "END { print NR }", "3\n", "", 0},
        {{"--", "-1 {print}"}, "a\n", "a\n", "", 0},
        {{"BEGIN { while ((getline line < \"f1\") > 0) n++; print n, NR }"}, "", "3 0\n", "", 0},
        {{"BEGIN { print (getline line < \"nope\") }"}, "", "-1\n", "", 0},
        {{"BEGIN { \"echo hi\" | getline x; print x; print close(\"echo hi\"), close(\"nope\") }"},
         "",
         "hi\n0 -1\n",
         "",
         0},
        {{"BEGIN { print \"b\\na\" | \"sort\"; close(\"sort\"); print \"after\" }"},
         "",
         "a\nb\nafter\n",
         "",
         0},
        {{"BEGIN { print system(\"exit 3\"), system(\"kill -9 $$\") }"},
         "",
         "3 137\n",
         "",
         0,
         true}, // a signal is 128 + its number, as shells report it
        {{"BEGIN { printf \"a\"; system(\"printf b\"); print \"c\" }"}, "", "abc\n", "", 0},
        {{"BEGIN { print \"a\"; print \"x\" > \"/dev/stderr\"; print \"b\" }"},
         "",
         "a\nb\n",
         "x\n",
         0},
        // Built-ins as the language defines them here.
        {{"BEGIN { print substr(\"hello\", 0, 2), substr(\"hello\", -1, 3), substr(\"hello\", 1.9, "
          "2.9) }"},
         "",
         "he hel he\n",
         "",
         0,
         true}, // a start below 1 keeps the length
        {{"BEGIN { print typeof(/x/), typeof(a[\"k\"]), typeof(u), typeof(1), typeof(\"s\") }"},
         "",
         "regexp unassigned untyped number string\n",
         "",
         0,
         true},
        {{"BEGIN { print strtonum(\" -0x10 \"), and(-1, 255), lshift(1, 63), compl(-1) }"},
         "",
         "-16 255 9223372036854775808 0\n",
         "",
         0,
         true}, // negative numbers are two's complement, not an error
        {{"BEGIN { print strftime(\"%Y-%m-%d %H:%M:%S %a %j %e|%I %p\", 86400 * 31 + 13 * 3600, 1) "
          "}"},
         "",
         "1970-02-01 13:00:00 Sun 032  1|01 PM\n",
         "",
         0},
        {{"BEGIN { print mktime(\"2000 13 1 0 0 0\") == mktime(\"2001 1 1 0 0 0\"), "
          "mktime(\"2000 1 1 0 0\"), strftime(\"%F\", mktime(\"2000 3 0 0 0 0\"), 1) }"},
         "",
         "1 -1 2000-02-29\n",
         "",
         0,
         true}, // gawk's mktime works in the local zone
        // Years and fields far out of range give the calendar's answer, where the sums
        // overflowed 64 bits and wrapped to another time.
        {{"BEGIN { print mktime(\"99999999999 1 1 0 0 0\"), mktime(\"-400 1 1 0 0 0\"), "
          "mktime(\"2000 99999999999999 1 0 0 0\") }"},
         "",
         "3155695137801244672 -74790000000 262974600000941326336\n",
         "",
         0,
         true}, // gawk's mktime works in the local zone and refuses such years
        {{"BEGIN { srand(5); a = rand(); srand(5); print a == rand(), srand(7) }"},
         "",
         "1 5\n",
         "",
         0},
        {{"BEGIN { print toupper(\"stra\\303\\237e\"), length(\"h\\303\\251llo\") }"},
         "",
         "STRA\303\237E 5\n",
         "",
         0,
         false,
         {"LC_ALL=C.UTF-8"}},
        {{"BEGIN { printf \"%c|%.2s|%5s|\\n\", 228, \"h\\303\\251llo\", \"\\303\\251\" }"},
         "",
         "\303\244|h\303\251|    \303\251|\n",
         "",
         0,
         false,
         {"LC_ALL=C.UTF-8"}},
        {{"BEGIN { IGNORECASE = 1; print (\"ABC\" ~ \"abc\"), (\"A\" == \"a\"); IGNORECASE = 0; "
          "print (\"ABC\" ~ \"abc\") }"},
         "",
         "1 1\n0\n",
         "",
         0},
        // An escaped "]" is a member of its bracket expression, which goes on after it.
        {{"{ print /[\\]a]/, /[^\\]a]/, /^[\\]]$/ }"},
         "]\na\n\\\nb\n",
         "1 0 1\n1 0 0\n0 1 0\n0 1 0\n",
         "",
         0},
        // A class inside a bracket does not end it: the escapes after the class are still
        // translated (a tab, a "]"), and a "t" or a backslash is not taken for one.
        {{"{ print gsub(/[[:digit:]\\t]/, \"_\"), gsub(/[[:alpha:]\\]]/, \"+\"), $0 }"},
         "t\t1\\]\n",
         "2 2 +__\\+\n",
         "",
         0},
        {{"{ print gsub(/[[:alpha:]/]/, \"_\"), $0 }"}, "a/b:\n", "3 ___:\n", "", 0},
        // An escaped "[" opens no bracket: what follows up to an escaped "]" is plain text.
        {{"{ print /\\[x\\]/, /^\\[[0-9]\\]$/, /a\\[\\]\\]/; gsub(/\\[1\\]/, \"<1>\"); print }"},
         "[x]\n[1]\na[]]\n",
         "1 0 0\n[x]\n0 1 0\n<1>\n0 0 1\na[]]\n",
         "",
         0},
        {{"BEGIN { print match(\"foobar\", /o+/, m), RSTART, RLENGTH, m[0], m[0, \"start\"] }"},
         "",
         "2 2 2 oo 2\n",
         "",
         0},
        // "." and a negated bracket match a newline inside a text or a record.
        {{"BEGIN { RS = \";\" } { print ($0 ~ /a.b/), ($0 ~ /a[^x]b/), ($0 ~ \"a\\nb\") }"},
         "a\nb;",
         "1 1 1\n",
         "",
         0},
        // Former bugs.
        {{"BEGIN { x = 1; x = x \"a\"; x = x x; print x }"}, "", "1a1a\n", "", 0},
        {{"{ print $1 ~ \"^a\" }"}, "ab\nba\n", "1\n0\n", "", 0},
    };
    return r;
}

TEST(Awk, Rows) { kt_test::check_rows("awk", rows(), fixture().dir, false); }

TEST(Awk, RowsAgainstGawk) {
    kt_test::check_rows_reference(fixture().dir + "/awk", rows(), fixture().dir);
}

// Files written by redirections: opened once, truncated once, appended, flushed before a
// fatal error, and closed at the end.
TEST(Awk, OutputFiles) {
    const std::string& d = fixture().dir;
    auto r = kt_test::run_program(
        {"awk", "BEGIN { print 1 > \"o1\"; print 2 >> \"o1\"; print 3 >> \"o2\"; printf \"x\" > "
                "\"o3\"; print 4 > \"o4\"; print 1 / 0 }"},
        "", {}, d, 1 << 20, kt_test::tool_path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(kt_test::read_file(d + "/o1"), "1\n2\n");
    EXPECT_EQ(kt_test::read_file(d + "/o2"), "3\n");
    EXPECT_EQ(kt_test::read_file(d + "/o3"), "x");
    EXPECT_EQ(kt_test::read_file(d + "/o4"), "4\n");
    // A reader that goes away early ends the run, and what went to files and commands is kept.
    auto p = kt_test::run_program(
        {"/bin/sh", "-c",
         kt_test::tool_path() +
             " awk 'BEGIN { print \"f\" > \"p1\"; print \"c\" | \"cat > p2\"; for (;;) print "
             "i++ }' | head -1"},
        "", {}, d);
    EXPECT_EQ(p.out, "0\n");
    EXPECT_EQ(kt_test::read_file(d + "/p1"), "f\n");
    EXPECT_EQ(kt_test::read_file(d + "/p2"), "c\n");
}

// The corpus: each program over a real input, compared with gawk's run on the same input.
TEST(Awk, CorpusAgainstGawk) {
    const std::string gawk = fixture().dir + "/awk";
    if (access(gawk.c_str(), X_OK) != 0) GTEST_SKIP() << "gawk is not installed";
    std::string dir = fixture().dir + "/corpus";
    fs::create_directory(dir);
    std::map<std::string, std::string> inputs;
    inputs["passwd"] = kt_test::read_file("/etc/passwd");
    inputs["ls"] = kt_test::run_program({"ls", "-l", "/usr/bin"}, "").out.substr(0, 20000);
    inputs["csv"] = kt_test::read_file("/usr/share/distro-info/debian.csv");
    inputs["log"] = kt_test::read_file("/var/log/dpkg.log").substr(0, 60000);
    inputs["text"] = kt_test::read_file("/usr/share/common-licenses/GPL-3");
    inputs["none"] = "";
    // A line's rest: options separated by blanks, a tab, the program.
    int ran = kt_test::check_corpus(
        "awk", kt_test::read_file(KIVO_SOURCE_DIR "/tools/cmd/test/awk/corpus.txt"), inputs, gawk,
        dir, [](const std::string& rest) {
            size_t t = rest.find('\t');
            std::vector<std::string> args;
            std::istringstream os(rest.substr(0, t));
            for (std::string o; os >> o;) args.push_back(o);
            args.push_back(t == std::string::npos ? std::string() : rest.substr(t + 1));
            return args;
        });
    EXPECT_GE(ran, 200);
}

// Hosted in the shell, deep recursion ends the run with the message and the shell goes on.
TEST(Awk, HostedDeepRecursion) {
    auto r = kt_test::run_hosted("awk", {"function f(n){return f(n+1)} BEGIN{f(0)}"});
    EXPECT_FALSE(r.crashed);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "awk: cmd. line:1: fatal: function call nesting is too deep\n");
    auto again = kt_test::run_hosted("awk", {"{ s += $2 } END { print s }"}, {"a 1\nb 2\n"});
    EXPECT_EQ(again.out, "3\n");
}

// Hosted, the commands of pipes and system get the job's environment, the one ENVIRON shows.
TEST(Awk, HostedCommandsGetTheJobEnvironment) {
    kt_test::Hosted_Options opt;
    opt.env_set = true;
    opt.env = {"PATH=/usr/bin:/bin", "AWK_JOB_ONLY=job"};
    auto r = kt_test::run_hosted(
        "awk",
        {"BEGIN { system(\"echo s:$AWK_JOB_ONLY\"); \"echo g:$AWK_JOB_ONLY\" | getline v; "
         "print v; print ENVIRON[\"AWK_JOB_ONLY\"] | \"cat; echo p:$AWK_JOB_ONLY\" }"},
        opt);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "s:job\ng:job\njob\np:job\n");
}

// Nesting far past what programs use gives a message, never a crash.
TEST(Awk, DeepNesting) {
    for (std::string open : {"(", "-", "!", "{"}) {
        SCOPED_TRACE(open);
        std::string prog = "BEGIN { x = ";
        if (open == "{") prog = "BEGIN ";
        for (int i = 0; i < 10000; i++) prog += open;
        prog += "1";
        auto r = kt_test::run_program({"awk", prog}, "", {}, {}, 1 << 20, kt_test::tool_path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("program nested too deeply"), std::string::npos)
            << r.err.substr(0, 200);
    }
}

} // namespace
