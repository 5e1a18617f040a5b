// sort, uniq, comm and join as users run them: rows {args, stdin, stdout, stderr, status} run
// against kivotool in a folder of small sorted and unsorted files and, to check each row itself,
// against GNU coreutils under LC_ALL=C. Rows marked ours_only are where we differ on purpose:
// a key that names only b still inherits the global ordering options, "0K" ranks above "0"
// under -h, -d with -i drops tabs, blanks are space and tab only (not a newline inside a -z
// record), a global -b skips leading blanks of whole lines only for the text order, --check
// words and --parallel values must be exact, join's -e fills only missing fields and its order
// check starts with the first unpairable line, and join -1/-j and a second -o replace earlier
// values, and sort holds its whole input in memory, so -S, -T, --batch-size, --compress-program
// and --random-source take any argument and change nothing. Then what rows cannot show: the
// same bytes as GNU for every key mode on 100,000 lines with 1 and 8 threads, the same bytes
// whatever the threads around the sizes where threads start, inputs of every shape read whole,
// -o that never truncates its file, and hosted runs.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// Small files the rows name, made once per test process.
struct Fixture {
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/kt-sort-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto put = [&](const char* name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("abc", "a\nb\nc\n");
        put("bd", "b\nd\n");
        put("cab", "c\na\nb\n");
        put("ba", "b\na\n");
        put("j1", "1 a\n2 b\n");
        put("j2", "1 x\n3 y\n");
        put("k2", "k 1\nk 2\n");
        put("k3", "k x\nk y\nk z\n");
        put("list", std::string("abc\0bd\0", 7));
        put("nuls", std::string("\0\0", 2));
        std::filesystem::create_directory(dir + "/dir");
    }
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& fixture() {
    static Fixture f;
    return f.dir;
}

// The lines 1 to n, in order.
std::string numbers(int n) {
    std::string s;
    for (int i = 1; i <= n; i++) s += std::to_string(i) + "\n";
    return s;
}

const std::vector<Diff_Row>& sort_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"-s", "-k1,1"}, "b 2\na 1\nb 1\n", "a 1\nb 2\nb 1\n", "", 0},
        {{"-k1,1"}, "b 2\na 1\nb 1\n", "a 1\nb 1\nb 2\n", "", 0},
        {{"-h"}, "2K\n1M\n-1G\n0\n1K\n1\n-1K\n", "-1G\n-1K\n0\n1\n1K\n2K\n1M\n", "", 0},
        {{"-u", "-f"}, "b\nB\na\n", "a\nb\n", "", 0},
        {{"-c"}, "a\nc\nb\n", "", "sort: -:3: disorder: b\n", 1},
        {{"-k", "0"}, "", "", "sort: field number is zero: invalid field specification '0'\n", 2},
        {{"-n", "-g"}, "", "", "sort: options '-gn' are incompatible\n", 2},
        // Whole lines, numbers and the last resort.
        {{}, "", "", "", 0},
        {{}, "b\na", "a\nb\n", "", 0},
        {{"-n"}, "10\n9\n-1\n0.5\n1.0\n1\n-0\nabc\n", "-1\n-0\nabc\n0.5\n1\n1.0\n9\n10\n", "", 0},
        {{"-n"}, "1,000\n+5\n.5\n", "+5\n.5\n1,000\n", "", 0},
        // Integers of up to 15 digits compare by value, longer ones and fractions by digits.
        {{"-n"},
         "12345678901234567\n999999999999999.9\n1234567890123456\n-1.5\n-1\n-1.25\n0.5\n-0.5\n"
         "999999999999999\n-12345678901234567\n",
         "-12345678901234567\n-1.5\n-1.25\n-1\n-0.5\n0.5\n999999999999999\n999999999999999.9\n"
         "1234567890123456\n12345678901234567\n",
         "",
         0},
        {{"-g"},
         "1e3\n0x10\n-inf\ninf\nfoo\n  1.5e2\nnan\n-1e3\n",
         "foo\nnan\n-inf\n-1e3\n0x10\n  1.5e2\n1e3\ninf\n",
         "",
         0},
        {{"-g", "-s"}, "-0\n0\n+0\n", "-0\n0\n+0\n", "", 0},
        {{"-g", "-u"}, "-0\n0\n", "-0\n", "", 0},
        {{"-M"}, "feb\n  JAN\nfoo\nJan\nDEC\n", "foo\n  JAN\nJan\nfeb\nDEC\n", "", 0},
        // "~" sorts before the end of a text, so before an empty line too (GNU puts that first).
        {{"-V"}, "~\n\na\n~a\n1\n", "~\n~a\n\n1\na\n", "", 0, true},
        {{"-V"},
         "a10\na2\nfoo.tar.gz\nfoo-1.tar.gz\n",
         "a2\na10\nfoo.tar.gz\nfoo-1.tar.gz\n",
         "",
         0},
        {{"-f"}, "b\nA\na\nB\n", "A\na\nB\nb\n", "", 0},
        {{"-d", "-f"}, "b-c\na.d\nB+b\n", "a.d\nB+b\nb-c\n", "", 0},
        {{"-r"}, "a\nc\nb\n", "c\nb\na\n", "", 0},
        {{"-b"}, "  b\na  \n b\n", "a  \n  b\n b\n", "", 0},
        {{"-z"}, std::string("b\0a\0c", 5), std::string("a\0b\0c\0", 6), "", 0},
        {{"-R", "-u"}, "x\nx\nx\n", "x\n", "", 0},
        // Keys.
        {{"-t", ",", "-k", "3"}, "a,,b\na,b\nc,c,a\n", "a,b\nc,c,a\na,,b\n", "", 0},
        {{"-k", "2,2"}, "x  b y\nx a z\n", "x  b y\nx a z\n", "", 0},
        {{"-k", "2b,2"}, "x  b y\nx a z\n", "x a z\nx  b y\n", "", 0},
        {{"-k", "1.3,1.3"}, "abz\nxya\nmmb\n", "xya\nmmb\nabz\n", "", 0},
        {{"-k", "1,1.0", "-k", "2n"}, "a 10\na 9\n", "a 9\na 10\n", "", 0},
        {{"-k", "2n", "-r"}, "x 1\ny 2\n", "x 1\ny 2\n", "", 0},
        {{"-k", "2,2", "-r"}, "x 1\ny 2\n", "y 2\nx 1\n", "", 0},
        {{"-k", "2b", "-n"}, "x  10\ny 9\n", "y 9\nx  10\n", "", 0, true},
        {{"-t", "\\0", "-k", "2"},
         std::string("a\0b\nb\0a\n", 8),
         std::string("b\0a\na\0b\n", 8),
         "",
         0},
        {{"-k", "99999999999"}, "b\na\n", "a\nb\n", "", 0},
        {{"-h", "-s"}, "0K\n0\n", "0\n0K\n", "", 0, true},
        {{"-d", "-i"}, "a\tb\na c\n", "a c\na\tb\n", "", 0, true},
        // Blanks are space and tab only: a newline inside a -z record belongs to its field.
        {{"-z", "-k2,2"},
         std::string("y\na b\0x\nb a\0", 12),
         std::string("x\nb a\0y\na b\0", 12),
         "",
         0,
         true},
        // A global -b skips leading blanks of whole lines only for the text order.
        {{"-b", "-V"}, " 1\n2\n", "2\n 1\n", "", 0, true},
        // Check, merge, output.
        {{"-c", "abc"}, "", "", "", 0},
        {{"-C", "cab"}, "", "", "", 1},
        {{"-c", "cab"}, "", "", "sort: cab:2: disorder: a\n", 1},
        {{"-cu"}, "a\na\n", "", "sort: -:2: disorder: a\n", 1},
        {{"-c"}, "a\na\n", "", "", 0},
        {{"-c", "abc", "bd"}, "", "", "sort: extra operand 'bd' not allowed with -c\n", 2},
        {{"-m", "abc", "bd"}, "", "a\nb\nb\nc\nd\n", "", 0},
        {{"-m", "cab", "bd"}, "", "b\nc\na\nb\nd\n", "", 0},
        {{"-m", "-u", "abc", "bd"}, "", "a\nb\nc\nd\n", "", 0},
        {{"-m", "-", "bd"}, "c", "b\nc\nd\n", "", 0},
        {{"-c"}, "a\nc\nb", "", "sort: -:3: disorder: b\n", 1},
        // Every input is read before the -o file is opened.
        {{"-m", "abc", "missing", "-o", "nodir/x"},
         "",
         "",
         "sort: cannot read: missing: No such file or directory\n",
         2,
         true},
        {{"-m", "abc", "dir", "-o", "nodir/x"},
         "",
         "",
         "sort: read failed: dir: Is a directory\n",
         2,
         true},
        {{"-m", "abc", "bd", "-o", "nodir/x"},
         "",
         "",
         "sort: open failed: nodir/x: No such file or directory\n",
         2},
        // GNU sort -c says "open failed" here.
        {{"-c", "missing"},
         "",
         "",
         "sort: cannot read: missing: No such file or directory\n",
         2,
         true},
        {{"-c", "dir"}, "", "", "sort: read failed: dir: Is a directory\n", 2},
        {{"abc", "-", "bd"}, "e\n0\n", "0\na\nb\nb\nc\nd\ne\n", "", 0},
        {{"--files0-from=list"}, "", "a\nb\nb\nc\nd\n", "", 0},
        {{"--files0-from=-"}, std::string("bd\0cab", 6), "a\nb\nb\nc\nd\n", "", 0},
        {{"--files0-from=nuls"}, "", "", "sort: no input from 'nuls'\n", 2, true},
        {{"--files0-from=list", "abc"},
         "",
         "",
         "sort: extra operand 'abc'\nfile operands cannot be combined with --files0-from\nTry 'sort "
         "--help' for more information.\n",
         2},
        {{"--files0-from=missing"},
         "",
         "",
         "sort: cannot open 'missing' for reading: No such file or directory\n",
         2,
         true},
        {{"abc", "missing"}, "", "", "sort: cannot read: missing: No such file or directory\n", 2},
        {{"dir"}, "", "", "sort: read failed: dir: Is a directory\n", 2},
        {{"-o", "dir", "abc"}, "", "", "sort: open failed: dir: Is a directory\n", 2, true},
        // Option errors.
        {{"-k", "1.0"},
         "",
         "",
         "sort: character offset is zero: invalid field specification '1.0'\n",
         2},
        {{"-k", "1,0"},
         "",
         "",
         "sort: field number is zero: invalid field specification '1,0'\n",
         2},
        {{"-k", "1."}, "", "", "sort: invalid number after '.': invalid count at start of ''\n", 2},
        {{"-k", "1,"}, "", "", "sort: invalid number after ',': invalid count at start of ''\n", 2},
        {{"-k", "x"},
         "",
         "",
         "sort: invalid number at field start: invalid count at start of 'x'\n",
         2},
        {{"-k", "1x"},
         "",
         "",
         "sort: stray character in field spec: invalid field specification '1x'\n",
         2},
        {{"-k", "1,2,3"},
         "",
         "",
         "sort: stray character in field spec: invalid field specification '1,2,3'\n",
         2},
        {{"-t", "ab"}, "", "", "sort: multi-character tab 'ab'\n", 2},
        {{"-t", ""}, "", "", "sort: empty tab\n", 2},
        {{"-t", "a", "-t", "b"}, "", "", "sort: incompatible tabs\n", 2},
        {{"-o", "a", "-o", "b"}, "", "", "sort: multiple output files specified\n", 2},
        {{"-M", "-n", "-R"}, "", "", "sort: options '-MnR' are incompatible\n", 2},
        {{"--sort=x"},
         "",
         "",
         "sort: invalid argument 'x' for '--sort'\nValid arguments are:\n  - 'general-numeric'\n  - "
         "'human-numeric'\n  - 'month'\n  - 'numeric'\n  - 'random'\n  - 'version'\nTry 'sort "
         "--help' for more information.\n",
         1},
        {{"--check=x"},
         "",
         "",
         "sort: invalid argument 'x' for '--check'\nValid arguments are:\n  - 'quiet', 'silent'\n  "
         "- 'diagnose-first'\nTry 'sort --help' for more information.\n",
         1},
        {{"--parallel=0"}, "", "", "sort: invalid number of threads: '0'\n", 2, true},
        // Any count of at least 1 is taken, however large: the threads stop at 64 (GNU runs out
        // of memory on the longest count).
        {{"--parallel=1000"}, "b\na\n", "a\nb\n", "", 0},
        {{"--parallel=99999999999999999999999"}, "b\na\n", "a\nb\n", "", 0, true},
        {{"--parallel=00000000000000000000001"}, "b\na\n", "a\nb\n", "", 0},
        // Accepted with any argument, and without effect: nothing goes to temporary files and
        // --random-source is not opened (GNU refuses these arguments, or reads the file).
        {{"-S", "abc"}, "b\na\n", "a\nb\n", "", 0, true},
        {{"--buffer-size=5y", "--batch-size=1"}, "b\na\n", "a\nb\n", "", 0, true},
        {{"-n", "-S", "1", "-T", "/nonexistent", "--compress-program=/nonexistent"},
         numbers(20000),
         numbers(20000),
         "",
         0,
         true},
        {{"-R", "--random-source=/nonexistent"}, "a\na\n", "a\na\n", "", 0, true},
        {{"--debug"}, "b\na\n", "a\nb\n", "", 0, true},
        {{"-x"},
         "",
         "",
         "sort: invalid option -- 'x'\nTry 'sort --help' for more information.\n",
         2},
    };
    return rows;
}

const std::vector<Diff_Row>& uniq_rows() {
    static const std::vector<Diff_Row> rows = {
        {{}, "", "", "", 0},
        {{}, "a\na\nb", "a\nb\n", "", 0},
        {{"-c"}, "a\na\nb\n", "      2 a\n      1 b\n", "", 0},
        {{"-d"}, "a\na\nb\nc\nc\n", "a\nc\n", "", 0},
        {{"-u"}, "a\na\nb\nc\nc\n", "b\n", "", 0},
        {{"-d", "-u"}, "a\na\nb\n", "", "", 0},
        {{"-D"}, "a\na\nb\nc\nc\n", "a\na\nc\nc\n", "", 0},
        {{"-D", "--all-repeated=separate"}, "a\na\nb\nc\nc\n", "a\na\n\nc\nc\n", "", 0},
        {{"--all-repeated=prepend"}, "a\na\nb\nc\nc\n", "\na\na\n\nc\nc\n", "", 0},
        {{"--all-repeated=p"}, "a\na\n", "\na\na\n", "", 0},
        {{"--group=both"}, "a\na\nb\n", "\na\na\n\nb\n\n", "", 0},
        {{"--group=append"}, "a\na\nb\n", "a\na\n\nb\n\n", "", 0},
        {{"--group"}, "a\na\nb\n", "a\na\n\nb\n", "", 0},
        {{"-i"}, "A\na\n\xc3\x84\n\xc3\xa4\n", "A\n\xc3\x84\n\xc3\xa4\n", "", 0},
        {{"-f", "1"}, "x a\ny a\nz  a\n", "x a\nz  a\n", "", 0},
        {{"-s", "2", "-w", "1"}, "abc\nxyc\nabd\n", "abc\nabd\n", "", 0},
        {{"-w", "0"}, "a\nb\n", "a\n", "", 0},
        {{"-f", "+3"}, "a b c d\nx y z d\n", "a b c d\n", "", 0},
        {{"-f", "99999999999999999999"}, "a\nb\n", "a\n", "", 0},
        {{"-z"}, std::string("a\0a\0b", 5), std::string("a\0b\0", 4), "", 0},
        {{"-", "out"}, "a\na\n", "", "", 0},
        {{"-f", "-3"}, "", "", "uniq: -3: invalid number of fields to skip\n", 1},
        {{"-s", "3x"}, "", "", "uniq: 3x: invalid number of bytes to skip\n", 1},
        {{"-w", "x"}, "", "", "uniq: x: invalid number of bytes to compare\n", 1},
        {{"a", "b", "c"},
         "",
         "",
         "uniq: extra operand 'c'\nTry 'uniq --help' for more information.\n",
         1},
        {{"--group", "-c"},
         "",
         "",
         "uniq: --group is mutually exclusive with -c/-d/-D/-u\nTry 'uniq --help' for more "
         "information.\n",
         1},
        {{"-c", "-D"},
         "",
         "",
         "uniq: printing all duplicated lines and repeat counts is meaningless\nTry 'uniq --help' "
         "for more information.\n",
         1},
        {{"--all-repeated=x"},
         "",
         "",
         "uniq: invalid argument 'x' for '--all-repeated'\nValid arguments are:\n  - 'none'\n  - "
         "'prepend'\n  - 'separate'\nTry 'uniq --help' for more information.\n",
         1},
        {{"missing"}, "", "", "uniq: missing: No such file or directory\n", 1},
        {{"dir"}, "", "", "uniq: error reading 'dir': Is a directory\n", 1, true},
    };
    return rows;
}

const std::vector<Diff_Row>& comm_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"abc", "bd"}, "", "a\n\t\tb\nc\n\td\n", "", 0},
        {{"--total", "abc", "bd"}, "", "a\n\t\tb\nc\n\td\n2\t1\t1\ttotal\n", "", 0},
        {{"-12", "abc", "bd"}, "", "b\n", "", 0},
        {{"-3", "abc", "bd"}, "", "a\nc\n\td\n", "", 0},
        {{"-3", "--total", "abc", "bd"}, "", "a\nc\n\td\n2\t1\t1\ttotal\n", "", 0},
        {{"--output-delimiter=::", "abc", "bd"}, "", "a\n::::b\nc\n::d\n", "", 0},
        {{"--output-delimiter=", "abc", "bd"}, "", std::string("a\n\0\0b\nc\n\0d\n", 11), "", 0},
        {{"-", "bd"}, "b\n", "\t\tb\n\td\n", "", 0},
        {{"ba", "abc"},
         "",
         "\ta\n\t\tb\na\n\tc\n",
         "comm: file 1 is not in sorted order\ncomm: input is not in sorted order\n",
         1},
        {{"cab", "abc"},
         "",
         "\ta\n\tb\n\t\tc\na\nb\n",
         "comm: file 1 is not in sorted order\ncomm: input is not in sorted order\n",
         1},
        {{"--check-order", "cab", "abc"},
         "",
         "\ta\n\tb\n\t\tc\n",
         "comm: file 1 is not in sorted order\n",
         1},
        {{"--nocheck-order", "cab", "abc"}, "", "\ta\n\tb\n\t\tc\na\nb\n", "", 0},
        {{"cab", "cab"}, "", "\t\tc\n\t\ta\n\t\tb\n", "", 0},
        {{"-z", "-", "bd"}, std::string("b\0e", 3), std::string("b\0\tb\nd\n\0e\0", 10), "", 0},
        {{}, "", "", "comm: missing operand\nTry 'comm --help' for more information.\n", 1},
        {{"abc"},
         "",
         "",
         "comm: missing operand after 'abc'\nTry 'comm --help' for more information.\n",
         1},
        {{"abc", "bd", "cab"},
         "",
         "",
         "comm: extra operand 'cab'\nTry 'comm --help' for more information.\n",
         1},
        {{"abc", "missing"}, "", "", "comm: missing: No such file or directory\n", 1},
    };
    return rows;
}

const std::vector<Diff_Row>& join_rows() {
    static const std::vector<Diff_Row> rows = {
        {{"j1", "j2"}, "", "1 a x\n", "", 0},
        {{"-a", "1", "j1", "j2"}, "", "1 a x\n2 b\n", "", 0},
        {{"-a", "2", "j1", "j2"}, "", "1 a x\n3 y\n", "", 0},
        {{"-v", "1", "j1", "j2"}, "", "2 b\n", "", 0},
        {{"-a1", "-a2", "-e", "E", "-o", "0,1.2,2.2", "j1", "j2"},
         "",
         "1 a x\n2 b E\n3 E y\n",
         "",
         0},
        {{"-o", "auto", "-a1", "j1", "-"}, "1 x y\n", "1 a x y\n2 b  \n", "", 0},
        {{"k2", "k3"}, "", "k 1 x\nk 1 y\nk 1 z\nk 2 x\nk 2 y\nk 2 z\n", "", 0},
        {{"-t", ",", "-"},
         "k,,z\n",
         "",
         "join: missing operand after '-'\nTry 'join --help' for more information.\n",
         1},
        {{"-t", ",", "-", "-"}, "", "", "join: both files cannot be standard input\n", 1},
        {{"-t", ",", "j1", "-"}, "1 a,,z\n", "1 a,,z\n", "", 0},
        {{"-t", ",", "-", "j1"}, "1 a,,z\n", "1 a,,z\n", "", 0},
        {{"-t", " ", "-", "j1"}, "1  q\n", "1  q a\n", "", 0},
        {{"-", "j1"}, "  1   q  \n", "1 q  a\n", "", 0},
        {{"-i", "-", "j1"}, "", "", "", 0},
        {{"-", "-"}, "", "", "join: both files cannot be standard input\n", 1},
        {{"-e", "E", "-", "j1"}, "1\n", "1 a\n", "", 0},
        {{"--header", "-", "j1"}, "h x\n1 q\n", "h x a\n", "", 0},
        {{"-z", "-", "-"}, "", "", "join: both files cannot be standard input\n", 1},
        {{"-t", ",", "-t", ";", "j1", "j2"}, "", "", "join: incompatible tabs\n", 1},
        {{"-t", "ab", "j1", "j2"}, "", "", "join: multi-character tab 'ab'\n", 1},
        {{"-a", "3", "j1", "j2"}, "", "", "join: invalid field number: '3'\n", 1},
        {{"-1", "0", "j1", "j2"}, "", "", "join: invalid field number: '0'\n", 1},
        {{"-j", "x", "j1", "j2"}, "", "", "join: invalid field number: 'x'\n", 1},
        {{"-o", "3.1", "j1", "j2"}, "", "", "join: invalid file number in field spec: '3.1'\n", 1},
        {{"-", "j1"},
         "2 q\n1 r\n",
         "2 q b\n",
         "join: -:2: is not sorted: 1 r\njoin: input is not in sorted order\n",
         1},
        // A disorder after the other input ended is still found, since it may have cost pairs
        // (2 s would have paired with 2 b).
        {{"-", "j1"},
         "1 q\n3 r\n2 s\n",
         "1 q a\n",
         "join: -:3: is not sorted: 2 s\njoin: input is not in sorted order\n",
         1},
        {{"--check-order", "-", "j1"},
         "1 q\n3 r\n2 s\n",
         "1 q a\n",
         "join: -:3: is not sorted: 2 s\n",
         1},
        {{"--nocheck-order", "-", "j1"}, "2 q\n1 r\n", "2 q b\n", "", 0},
        {{"j1", "missing"}, "", "", "join: missing: No such file or directory\n", 1},
        {{"dir", "j1"}, "", "", "join: dir: Is a directory\n", 1, true},
        // Where the design differs from GNU: only missing fields are filled, a later -o or -j
        // replaces the earlier one.
        {{"-e", "E", "-t", ",", "-", "j1"}, "1 a,,z\n", "1 a,,z\n", "", 0, true},
        {{"-o", "1.1", "-o", "2.2", "j1", "j2"}, "", "x\n", "", 0, true},
        {{"-1", "2", "-j", "1", "j1", "j2"}, "", "1 a x\n", "", 0, true},
    };
    return rows;
}

struct Command {
    const char* name;
    const std::vector<Diff_Row>& (*rows)();
};

const Command commands[] = {
    {"sort", sort_rows},
    {"uniq", uniq_rows},
    {"comm", comm_rows},
    {"join", join_rows},
};

TEST(SortJoin, Rows) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        kt_test::check_rows(c.name, c.rows(), fixture(), false);
        std::span<const Diff_Row> rows = c.rows();
        kt_test::check_rows(c.name, rows.subspan(0, 3), fixture()); // with the leak check
    }
}

TEST(Reference, SortJoinRows) {
    for (const Command& c : commands) {
        SCOPED_TRACE(c.name);
        kt_test::check_rows_reference(std::string("/usr/bin/") + c.name, c.rows(), fixture());
    }
}

// ---- Big inputs ------------------------------------------------------------------------------

// Random lines with fields for every key mode: a number, a word, a general number, a month and
// a version.
std::string random_lines(size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    auto word = [&] {
        std::string w;
        size_t len = 1 + rng() % 8;
        for (size_t i = 0; i < len; i++) w.push_back("abcdefghijklmnopqrstuvwxyzABC"[rng() % 29]);
        return w;
    };
    static const char* months[] = {"JAN", "feb", "Mar", "apr", "MAY", "jun", "Jul",
                                   "aug", "SEP", "oct", "Nov", "dec", "xyz"};
    std::string text;
    char num[64];
    for (size_t i = 0; i < n; i++) {
        if (rng() % 5) std::snprintf(num, sizeof num, "%d", int(rng() % 2001) - 1000);
        else std::snprintf(num, sizeof num, "%s", word().c_str());
        text += num;
        text += " " + word() + " ";
        switch (rng() % 4) {
        case 0:
            std::snprintf(num, sizeof num, "%g", double(int64_t(rng() % 2000001) - 1000000) / 7);
            break;
        case 1: std::snprintf(num, sizeof num, "1e%d", int(rng() % 11) - 5); break;
        case 2: std::snprintf(num, sizeof num, "-inf"); break;
        default: std::snprintf(num, sizeof num, "%s", word().c_str());
        }
        text += num;
        text += std::string(" ") + months[rng() % 13] + " ";
        std::snprintf(num, sizeof num, "%d.%d.%d", int(rng() % 4), int(rng() % 13),
                      int(rng() % 31));
        text += std::string(num) + "\n";
    }
    return text;
}

struct Big_Input {
    std::string dir, path;
    Big_Input() {
        dir = fixture();
        path = dir + "/big";
        std::ofstream(path, std::ios::binary) << random_lines(100000, 7);
    }
};

const Big_Input& big_input() {
    static Big_Input b;
    return b;
}

// Runs each command line by bash in the fixture folder, four at a time, and returns their
// standard outputs in order.
std::vector<kt_test::Run_Output> run_lines(const std::vector<std::string>& lines,
                                           std::vector<std::string> env = {}) {
    std::vector<kt_test::Run_Output> out(lines.size());
    std::atomic<size_t> next{0};
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < lines.size();)
            out[i] =
                kt_test::run_program({"/bin/bash", "-c", lines[i]}, "", env, fixture(), 64 << 20);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    return out;
}

// Every key mode but the random one gives GNU's bytes with one thread and with eight.
TEST(Sort, SameBytesAsGnuWithOneAndEightThreads) {
    (void)big_input();
    const std::vector<std::string> sets = {
        "", "-n", "-k2,2 -k1,1n", "-g -k3", "-r -u -k1,1n", "-s -f -k2", "-V", "-M",
        // Keys whose first key ties often, decided by later keys or the whole line.
        "-k2,2r -k4,4 -k1,1", "-t ' ' -k3,2 -k2.2,2.3", "-b -k4.2,5.1 -k2,2n"};
    const std::vector<std::string> modes = {"--parallel=1", "--parallel=8"};
    std::vector<std::string> lines;
    for (const std::string& s : sets) {
        lines.push_back("sort " + s + " big | md5sum");
        for (const std::string& m : modes)
            lines.push_back(kt_test::tool_path() + " sort " + s + " " + m + " big | md5sum");
    }
    auto out = run_lines(lines);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        size_t gnu = i / (modes.size() + 1) * (modes.size() + 1);
        EXPECT_EQ(out[i].out, out[gnu].out);
        EXPECT_EQ(out[i].status, 0);
    }
}

// The number of threads and the input's size change only how the work is shared: around the
// sizes where decoration and sorting start to use threads, and with three threads (runs that
// do not pair up evenly), the bytes are those of one thread, for first keys of every kind.
TEST(Sort, SameOrderWhateverTheThreadsAndSize) {
    (void)big_input();
    const std::vector<std::string> sets = {"-h -k1,1 -k2", "-g -r -k3", "-n -u -k1,1", "-s -k2,2",
                                           "-f -k4M -k5V"};
    std::vector<std::string> lines;
    for (int size : {32768, 65535, 65536, 100000})
        for (const std::string& s : sets)
            for (const char* threads : {"--parallel=1", "--parallel=3"})
                lines.push_back("head -n " + std::to_string(size) + " big | " +
                                kt_test::tool_path() + " sort " + threads + " " + s + " | md5sum");
    auto out = run_lines(lines);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(out[i].out, out[i / 2 * 2].out);
        EXPECT_EQ(out[i].status, 0);
    }
}

// Inputs of every shape, read from the file (size known) and from a pipe (size unknown, the
// buffer growing as it comes): every line comes out, in GNU's order. Long lines then a flood of
// one-byte lines, a very long line, a last line without its newline, short lines only, and
// records ended by NUL.
TEST(Sort, EveryLineComesOutWhateverTheirShape) {
    std::mt19937_64 rng(11);
    auto letters = [&](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) s.push_back(char('a' + rng() % 26));
        return s;
    };
    std::string long_then_short, huge_line, short_only, nul_records;
    for (int i = 0; i < 300; i++) long_then_short += letters(2000) + "\n";
    for (int i = 0; i < 200000; i++) long_then_short += letters(rng() % 2) + "\n";
    for (int i = 0; i < 3000; i++) huge_line += letters(1 + rng() % 40) + "\n";
    huge_line += letters(300000) + "\n";
    for (int i = 0; i < 3000; i++) huge_line += letters(1 + rng() % 40) + "\n";
    std::string huge_last = huge_line + letters(200000);
    for (int i = 0; i < 20000; i++) short_only += letters(1 + rng() % 2) + "\n";
    for (int i = 0; i < 20000; i++) nul_records += letters(rng() % 30) + "\n" + '\0';
    struct Case {
        const char* name;
        const std::string& text;
        const char* opts;
    };
    const Case cases[] = {
        {"long-then-short", long_then_short, ""}, {"huge-line", huge_line, "-k1.2,1.5"},
        {"huge-last", huge_last, "-r"},           {"short-only", short_only, "-u"},
        {"nul-records", nul_records, "-z"},
    };
    std::vector<std::string> lines;
    const std::string t = kt_test::tool_path();
    for (const Case& c : cases) {
        std::ofstream(fixture() + "/" + c.name, std::ios::binary) << c.text;
        std::string o = std::string(" ") + c.opts + " ";
        lines.push_back("sort" + o + c.name + " | md5sum");
        lines.push_back(t + " sort --parallel=2" + o + c.name + " | md5sum");
        lines.push_back("cat " + std::string(c.name) + " | " + t + " sort" + o + "| md5sum");
    }
    auto out = run_lines(lines);
    for (size_t i = 0; i < lines.size(); i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_EQ(out[i].out, out[i / 3 * 3].out);
        EXPECT_EQ(out[i].status, 0);
    }
    for (const Case& c : cases) std::filesystem::remove(fixture() + "/" + c.name);
}

// The help says what the options that need no temporary files do: nothing.
TEST(Sort, HelpNamesTheOptionsThatChangeNothing) {
    auto r = kt_test::run_program({kt_test::tool_path(), "sort", "--help"}, "", {}, fixture());
    EXPECT_EQ(r.status, 0);
    for (const char* line :
         {"\n      --compress-program=PROG  (accepted; temporary files are not needed here)\n",
          "\n      --debug                  show which part of each line was compared\n",
          "\n  -S, --buffer-size=SIZE       (accepted: the input is held in memory)\n",
          "\n  -T, --temporary-directory=DIR  (accepted)\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
}

// ---- The output file -----------------------------------------------------

// -o: the file may be an input; a failed write (here past the file-size limit) reports and ends
// with 2, leaving the file as it was; the file keeps its permissions; a link is written through.
TEST(Sort, OutputFileIsReplacedOnlyWhenComplete) {
    (void)big_input(); // the fixture's "big", whichever test of the shard runs first
    const std::string t = kt_test::tool_path();
    auto out = run_lines({
        "printf 'b\\na\\n' > oo; " + t + " sort -o oo oo; echo $?; cat oo",
        "printf 'keep\\n' > full; chmod 600 full; trap '' XFSZ; ulimit -f 1; head -c 9000 big | " +
            t + " sort -o full; echo $?; cat full",
        "printf 'x\\n' > private; chmod 600 private; printf 'b\\na\\n' | " + t +
            " sort -o private; stat -c %a private; cat private",
        "printf 'x\\n' > target; ln -sf target link; printf 'b\\na\\n' | " + t +
            " sort -o link; cat target; test -L link && echo link",
        "printf 'b\\na\\n' | " + t + " sort -o /dev/full; echo $?",
        // The file keeps its inode: its other names and its owner stay.
        "printf 'b\\na\\n' > hl; ln -f hl hl2; chown nobody hl; " + t +
            " sort -o hl hl; stat -c '%i %U' hl hl2 | uniq; cat hl2",
    });
    EXPECT_EQ(out[0].out, "0\na\nb\n");
    EXPECT_EQ(out[1].out, "2\nkeep\n");
    EXPECT_EQ(out[1].err, "sort: write failed: full: File too large\n");
    EXPECT_EQ(out[2].out, "600\na\nb\n");
    EXPECT_EQ(out[3].out, "a\nb\nlink\n");
    EXPECT_EQ(out[4].out, "2\n");
    EXPECT_EQ(out[4].err, "sort: write failed: /dev/full: No space left on device\n");
    struct stat hl {};
    ASSERT_EQ(stat((fixture() + "/hl").c_str(), &hl), 0);
    EXPECT_EQ(out[5].out, std::to_string(hl.st_ino) + " nobody\na\nb\n");
    for (const char* f : {"oo", "full", "private", "target", "link", "hl", "hl2"})
        std::filesystem::remove(fixture() + "/" + f);
}

// ---- Hosted ----------------------------------------------------------------------------------

TEST(Hosted, SortingCommandsInTheShell) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string in, out;
        int status;
    };
    const Case cases[] = {
        {"sort", {"-k1,1", "-s", "-"}, "b 2\na 1\nb 1\n", "a 1\nb 2\nb 1\n", 0},
        {"sort", {"-c", "cab"}, "", "", 1},
        {"uniq", {"-c"}, "a\na\nb\n", "      2 a\n      1 b\n", 0},
        {"comm", {"abc", "bd"}, "", "a\n\t\tb\nc\n\td\n", 0},
        {"join", {"j1", "j2"}, "", "1 a x\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kt_test::Hosted_Options opt;
        opt.in = c.in;
        opt.folder = fixture();
        auto r = kt_test::run_hosted(c.name, c.args, opt);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
    }
    // A large sort on task threads in the job's folder; the process's umask is not touched.
    (void)big_input();
    mode_t before = umask(022);
    umask(before);
    std::string want =
        kt_test::run_program({"/bin/bash", "-c", "sort -n big"}, "", {}, fixture(), 64 << 20).out;
    kt_test::Hosted_Options opt;
    opt.folder = fixture();
    opt.out_cap = 64 << 20;
    auto r = kt_test::run_hosted("sort", {"-n", "--parallel=4", "big"}, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out == want);
    mode_t after = umask(022);
    umask(after);
    EXPECT_EQ(before, after);
}

} // namespace
