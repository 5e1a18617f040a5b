// diff: rows against kivotool and, to check each row itself, against GNU diffutils 3.8 under
// LC_ALL=C and TZ=UTC over a fixture whose times are fixed; rows marked ours_only are where we
// differ on purpose. Then a patch round trip over random mutation pairs (hosted runs of diff,
// patch to apply them, and GNU's --minimal for the size of the change), and a folder loop.
#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

struct Diff_Fixture {
    std::string dir;
    Diff_Fixture() {
        char tmpl[] = "/tmp/kt-diff-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        namespace fs = std::filesystem;
        for (const char* d :
             {"d1/sub/deep", "d2/sub/deep", "d1/only1dir", "d2/Bdir", "d1/kind", "d3"})
            fs::create_directories(dir + "/" + d);
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("a", "1\n2\n3\n4\n5\n");
        put("b", "1\n2\n3\nx\ny\n4\n5\n");
        put("e", "");
        put("slide1", "a\nb\nb\n");
        put("slide2", "a\na\nb\na\n");
        put("f", "x\n");
        put("n1", "a");
        put("n2", "a\n");
        put("nb1", "a\nb");
        fs::create_directories(dir + "/fi1");
        fs::create_directories(dir + "/fi2");
        put("fi1/test", "\n");
        if (mkfifo((dir + "/fi2/test").c_str(), 0644) != 0) std::abort();
        put("ab", "a\nb\n");
        put("abb", "a\nb\nb\n");
        put("ws1", "a  b\n\tc d\n e\nf \t\nG\nh\n");
        put("ws2", "a b\n        c d\ne\nf\ng\nh\n");
        put("tab1", "x\ty\nab\tc\n");
        put("tab2", "x       y\nab      c\n");
        put("cr1", "a\r\nb\r\nc\n");
        put("cr2", "a\nb\nc\n");
        put("blank1", "a\nb\nc\nd\ne\n");
        put("blank2", "A\nb\n\nc\nd\ne\n");
        put("blank3", "a\n\nb\n \n");
        put("blank4", "a\nb\n");
        put("bin1", std::string("a\0b\n", 4));
        put("bin2", std::string("a\0c\n", 4));
        std::string late(40000, 'x');
        late.push_back('\n');
        put("late1", late + std::string("\0a\n", 3));
        put("late2", late + std::string("\0b\n", 3));
        std::string twenty, six_apart, seven_apart;
        for (int i = 1; i <= 20; i++) twenty += std::to_string(i) + "\n";
        put("twenty", twenty);
        auto mutate = [&](std::initializer_list<int> lines) {
            std::string out;
            for (int i = 1; i <= 20; i++) {
                bool hit = false;
                for (int l : lines) hit = hit || l == i;
                out += hit ? "X\n" : std::to_string(i) + "\n";
            }
            return out;
        };
        put("six", mutate({3, 10}));
        put("seven", mutate({3, 11}));
        put("d1/same", "s\n");
        put("d2/same", "s\n");
        put("d1/changed", "old\n");
        put("d2/changed", "new\n");
        put("d1/only1", "o\n");
        put("d2/only2", "o\n");
        put("d1/sub/deep/f", "1\n");
        put("d2/sub/deep/f", "2\n");
        put("d1/sub/x.o", "obj1\n");
        put("d2/sub/x.o", "obj2\n");
        put("d1/Bdir", "file, not a folder\n");
        put("d1/kind/f", "k\n");
        put("d2/kind", "a file\n");
        put("d1/only1dir/g", "g\n");
        put("d3/a", "1\n2\n3\n4\n5\n");
        // Fixed times for the header lines.
        for (auto& e : fs::recursive_directory_iterator(dir)) {
            timespec t[2] = {{1700000000, 0}, {1700000000, 123456789}};
            utimensat(AT_FDCWD, e.path().c_str(), t, 0);
        }
    }
    ~Diff_Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

const std::string& fixture() {
    static Diff_Fixture f;
    return f.dir;
}

const std::string Try = "diff: Try 'diff --help' for more information.\n";
const std::string Try_Opt = "Try 'diff --help' for more information.\n";
const std::string Stamp = "\t2023-11-14 22:13:20.123456789 +0000\n";
const std::string Ctx_Stamp = "\tTue Nov 14 22:13:20 2023\n";

const std::vector<Diff_Row>& diff_rows() {
    static const std::vector<Diff_Row> r = {
        // The normal format.
        {{"a", "b"}, "", "3a4,5\n> x\n> y\n", "", 1},
        {{"b", "a"}, "", "4,5d3\n< x\n< y\n", "", 1},
        {{"a", "a"}, "", "", "", 0},
        {{"ab", "abb"}, "", "2a3\n> b\n", "", 1},
        {{"n1", "n2"}, "", "1c1\n< a\n\\ No newline at end of file\n---\n> a\n", "", 1},
        {{"e", "f"}, "", "0a1\n> x\n", "", 1},
        {{"f", "e"}, "", "1d0\n< x\n", "", 1},
        // Unified and context, with labels and context lengths.
        {{"-u", "--label", "A", "--label", "B", "e", "f"},
         "",
         "--- A\n+++ B\n@@ -0,0 +1 @@\n+x\n",
         "",
         1},
        {{"-u", "--label", "A", "e", "f"},
         "",
         "--- A\n+++ f" + Stamp + "@@ -0,0 +1 @@\n+x\n",
         "",
         1},
        {{"-u", "a", "b"},
         "",
         "--- a" + Stamp + "+++ b" + Stamp + "@@ -1,5 +1,7 @@\n 1\n 2\n 3\n+x\n+y\n 4\n 5\n",
         "",
         1},
        {{"-U1", "a", "b"},
         "",
         "--- a" + Stamp + "+++ b" + Stamp + "@@ -3,2 +3,4 @@\n 3\n+x\n+y\n 4\n",
         "",
         1},
        {{"-U0", "n1", "n2"},
         "",
         "--- n1" + Stamp + "+++ n2" + Stamp +
             "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+a\n",
         "",
         1},
        {{"-c", "a", "b"},
         "",
         "*** a" + Ctx_Stamp + "--- b" + Ctx_Stamp +
             "***************\n*** 1,5 ****\n--- 1,7 ----\n  1\n  2\n  3\n+ x\n+ y\n  4\n  5\n",
         "",
         1},
        {{"-C", "0", "b", "a"},
         "",
         "*** b" + Ctx_Stamp + "--- a" + Ctx_Stamp +
             "***************\n*** 4,5 ****\n- x\n- y\n--- 3 "
             "----\n",
         "",
         1},
        {{"--context=1", "n2", "n1"},
         "",
         "*** n2" + Ctx_Stamp + "--- n1" + Ctx_Stamp +
             "***************\n*** 1 ****\n! a\n--- 1 ----\n! a\n\\ No newline at end of file\n",
         "",
         1},
        {{"--unified=3", "twenty", "six"},
         "",
         "--- twenty" + Stamp + "+++ six" + Stamp +
             "@@ -1,13 +1,13 @@\n 1\n 2\n-3\n+X\n 4\n 5\n 6\n 7\n 8\n 9\n-10\n+X\n 11\n 12\n 13\n",
         "",
         1},
        {{"-U3", "twenty", "seven"},
         "",
         "--- twenty" + Stamp + "+++ seven" + Stamp +
             "@@ -1,6 +1,6 @@\n 1\n 2\n-3\n+X\n 4\n 5\n 6\n@@ -8,7 +8,7 @@\n 8\n 9\n 10\n-11\n+X\n 12\n "
             "13\n 14\n",
         "",
         1},
        // Ignoring white space, case, tabs, carriage returns and blank lines.
        {{"-b", "ws1", "ws2"}, "", "3c3\n<  e\n---\n> e\n5c5\n< G\n---\n> g\n", "", 1},
        {{"-w", "-i", "ws1", "ws2"}, "", "", "", 0},
        {{"-Z", "ws1", "ws2"},
         "",
         "1,3c1,3\n< a  b\n< \tc d\n<  e\n---\n> a b\n>         c d\n> e\n5c5\n< "
         "G\n---\n> g\n",
         "",
         1},
        {{"-E", "tab1", "tab2"}, "", "", "", 0},
        {{"--strip-trailing-cr", "cr1", "cr2"}, "", "", "", 0},
        {{"-B", "blank1", "blank2"}, "", "1c1\n< a\n---\n> A\n", "", 1},
        {{"-B", "-u", "blank1", "blank2"},
         "",
         "--- blank1" + Stamp + "+++ blank2" + Stamp +
             "@@ -1,5 +1,6 @@\n-a\n+A\n b\n+\n c\n d\n e\n",
         "",
         1},
        {{"-B", "-u", "blank3", "blank4"},
         "",
         "--- blank3" + Stamp + "+++ blank4" + Stamp + "@@ -1,4 +1,2 @@\n a\n-\n b\n- \n",
         "",
         1},
        {{"-B", "blank3", "blank4"}, "", "4d2\n<  \n", "", 1},
        {{"-B", "-b", "blank3", "blank4"}, "", "", "", 0},
        // -t and -T.
        {{"-t", "tab1", "tab2"},
         "",
         "1,2c1,2\n< x       y\n< ab      c\n---\n> x       y\n> ab      c\n",
         "",
         1},
        {{"-T", "-u", "--label", "L", "--label", "R", "tab1", "tab2"},
         "",
         "--- L\n+++ R\n@@ -1,2 +1,2 @@\n-\tx\ty\n-\tab\tc\n+\tx       y\n+\tab      c\n",
         "",
         1},
        // Binary files, -a, -q and -s.
        {{"bin1", "bin2"}, "", "Binary files bin1 and bin2 differ\n", "", 1},
        {{"-a", "bin1", "bin2"}, "", std::string("1c1\n< a\0b\n---\n> a\0c\n", 20), "", 1},
        {{"late1", "late2"}, "", std::string("2c2\n< \0a\n---\n> \0b\n", 18), "", 1},
        {{"-q", "a", "b"}, "", "Files a and b differ\n", "", 1},
        {{"-q", "-w", "ws1", "ws2"}, "", "Files ws1 and ws2 differ\n", "", 1},
        {{"-q", "-w", "-i", "ws1", "ws2"}, "", "", "", 0},
        {{"-s", "a", "a"}, "", "Files a and a are identical\n", "", 0},
        {{"-s", "a", "d3/a"}, "", "Files a and d3/a are identical\n", "", 0},
        {{"-s", "-w", "-i", "ws1", "ws2"}, "", "Files ws1 and ws2 are identical\n", "", 0},
        // Absent files, standard input, a folder against a file.
        {{"-N", "a", "missing"}, "", "1,5d0\n< 1\n< 2\n< 3\n< 4\n< 5\n", "", 1},
        {{"-N", "missing", "f"}, "", "0a1\n> x\n", "", 1},
        {{"a", "missing"}, "", "", "diff: missing: No such file or directory\n", 2},
        {{"-", "a"}, "1\n2\n3\n4\n5\n", "", "", 0},
        {{"a", "-"}, "1\n2\n", "3,5d2\n< 3\n< 4\n< 5\n", "", 1},
        {{"d3", "a"}, "", "", "", 0},
        {{"a", "d3"}, "", "", "", 0},
        {{"d3", "b"}, "", "", "diff: d3/b: No such file or directory\n", 2},
        // Ours: with -N a missing entry of the folder is an absent file, and an absent operand
        // against a folder is a difference with nothing to print (3.8 reports the first and
        // compares the folder's entry of the same name in the second).
        {{"-N", "d3", "b"}, "", "0a1,7\n> 1\n> 2\n> 3\n> x\n> y\n> 4\n> 5\n", "", 1, true},
        {{"-N", "missing", "d3"}, "", "", "", 1, true},
        // Folders.
        {{"d1", "d2"},
         "",
         "File d1/Bdir is a regular file while file d2/Bdir is a directory\n"
         "diff d1/changed d2/changed\n1c1\n< old\n---\n> new\n"
         "File d1/kind is a directory while file d2/kind is a regular file\n"
         "Only in d1: only1\nOnly in d1: only1dir\nOnly in d2: only2\n"
         "Common subdirectories: d1/sub and d2/sub\n",
         "",
         1},
        {{"-r", "d1/", "d2"},
         "",
         "File d1/Bdir is a regular file while file d2/Bdir is a directory\n"
         "diff -r d1/changed d2/changed\n1c1\n< old\n---\n> new\n"
         "File d1/kind is a directory while file d2/kind is a regular file\n"
         "Only in d1/: only1\nOnly in d1/: only1dir\nOnly in d2: only2\n"
         "diff -r d1/sub/deep/f d2/sub/deep/f\n1c1\n< 1\n---\n> 2\n"
         "diff -r d1/sub/x.o d2/sub/x.o\n1c1\n< obj1\n---\n> obj2\n",
         "",
         1},
        {{"-r", "-x", "x.o", "-x", "k*", "-q", "d1", "d2"},
         "",
         "File d1/Bdir is a regular file while file d2/Bdir is a directory\n"
         "Files d1/changed and d2/changed differ\nOnly in d1: only1\nOnly in d1: only1dir\n"
         "Only in d2: only2\nFiles d1/sub/deep/f and d2/sub/deep/f differ\n",
         "",
         1},
        {{"-rN", "d1", "d2"},
         "",
         "File d1/Bdir is a regular file while file d2/Bdir is a directory\n"
         "diff -rN d1/changed d2/changed\n1c1\n< old\n---\n> new\n"
         "File d1/kind is a directory while file d2/kind is a regular file\n"
         "diff -rN d1/only1 d2/only1\n1d0\n< o\n"
         "diff -rN d1/only1dir/g d2/only1dir/g\n1d0\n< g\n"
         "diff -rN d1/only2 d2/only2\n0a1\n> o\n"
         "diff -rN d1/sub/deep/f d2/sub/deep/f\n1c1\n< 1\n---\n> 2\n"
         "diff -rN d1/sub/x.o d2/sub/x.o\n1c1\n< obj1\n---\n> obj2\n",
         "",
         1},
        {{"-s", "d3", "d3"}, "", "", "", 0},
        // A last line without its newline never matches one with it, also under -b, -w and -Z
        // (GNU diff takes the missing newline for white space and finds no difference).
        {{"-b", "nb1", "ab"},
         "",
         "2c2\n< b\n\\ No newline at end of file\n---\n> b\n",
         "",
         1,
         true},
        {{"-w", "ab", "nb1"},
         "",
         "2c2\n< b\n---\n> b\n\\ No newline at end of file\n",
         "",
         1,
         true},
        {{"-Z", "nb1", "ab"},
         "",
         "2c2\n< b\n\\ No newline at end of file\n---\n> b\n",
         "",
         1,
         true},
        {{"-b", "n1", "n2"}, "", "1c1\n< a\n\\ No newline at end of file\n---\n> a\n", "", 1, true},
        // Former faults: standard input on both sides is one file; a pipe in a folder walk is
        // named, never read; a run slid to the end of the file where it lines up with a change of
        // the other file stays there.
        {{"-E", "nb1", "ab"}, "", "2c2\n< b\n\\ No newline at end of file\n---\n> b\n", "", 1},
        {{"slide1", "slide2"}, "", "1a2\n> a\n3c4\n< b\n---\n> a\n", "", 1},
        {{"-U0", "--label", "1", "--label", "2", "slide1", "slide2"},
         "",
         "--- 1\n+++ 2\n@@ -1,0 +2 @@\n+a\n@@ -3 +4 @@\n-b\n+a\n",
         "",
         1},
        {{"-", "-"}, "a", "", "", 0},
        {{"-s", "-", "-"}, "a", "Files - and - are identical\n", "", 0},
        {{"-ur", "fi1", "fi2"},
         "",
         "File fi1/test is a regular file while file fi2/test is a fifo\n",
         "",
         1},
        {{"-r", "fi2", "fi1"},
         "",
         "File fi2/test is a fifo while file fi1/test is a regular file\n",
         "",
         1},
        // Messages and statuses.
        {{}, "", "", "diff: missing operand after 'diff'\n" + Try, 2},
        {{"a"}, "", "", "diff: missing operand after 'a'\n" + Try, 2},
        {{"a", "b", "c"}, "", "", "diff: extra operand 'c'\n" + Try, 2},
        {{"-C", "x", "a", "b"}, "", "", "diff: invalid context length 'x'\n" + Try, 2},
        // Ours: an empty length is refused (3.8 takes it as 0).
        {{"--unified=", "a", "b"}, "", "", "diff: invalid context length ''\n" + Try, 2, true},
        {{"-U", "99999999999", "a", "a"}, "", "", "", 0},
        {{"--context", "a", "a"}, "", "", "", 0},
        // Ours: there is no side-by-side format; its options are refused by the common option
        // parser (whose Try line has no command-name prefix), not taken silently.
        {{"-y", "a", "b"}, "", "", "diff: invalid option -- 'y'\n" + Try_Opt, 2, true},
        {{"--side-by-side", "a", "b"},
         "",
         "",
         "diff: unrecognized option '--side-by-side'\n" + Try_Opt,
         2,
         true},
        {{"-W", "80", "a", "b"}, "", "", "diff: invalid option -- 'W'\n" + Try_Opt, 2, true},
    };
    return r;
}

TEST(Diff, Rows) { kt_test::check_rows("diff", diff_rows(), fixture()); }

TEST(Reference, DiffRows) {
    kt_test::check_rows_reference("/usr/bin/diff", diff_rows(), fixture());
}

// Random mutation pairs: what diff -u, -U0 and -c print, patch applies to give the second file,
// and the number of changed lines is that of GNU diff --minimal. Where several minimal change
// lists exist, ours may place a change elsewhere than GNU's (a valid diff of the same size), so
// the text itself is not compared.
TEST(Hosted, DiffPatchRoundTrip) {
    if (access("/usr/bin/patch", X_OK) != 0) GTEST_SKIP() << "patch is not installed";
    char tmpl[] = "/tmp/kt-diffrt-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    std::mt19937 rng(12345);
    auto word = [&] { return std::string(1, char('a' + rng() % 6)); };
    for (int pair = 0; pair < 200; pair++) {
        std::vector<std::string> x;
        int n = int(rng() % 40);
        for (int i = 0; i < n; i++) x.push_back(word() + (rng() % 8 == 0 ? "\r" : ""));
        std::vector<std::string> y = x;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; e++) {
            int op = int(rng() % 3);
            if (op == 0 || y.empty()) y.insert(y.begin() + long(rng() % (y.size() + 1)), word());
            else if (op == 1) y.erase(y.begin() + long(rng() % y.size()));
            else {
                // Moves a block of lines elsewhere.
                size_t from = rng() % y.size(), len = 1 + rng() % 3;
                len = std::min(len, y.size() - from);
                std::vector<std::string> block(y.begin() + long(from),
                                               y.begin() + long(from + len));
                y.erase(y.begin() + long(from), y.begin() + long(from + len));
                y.insert(y.begin() + long(rng() % (y.size() + 1)), block.begin(), block.end());
            }
        }
        auto put = [&](const std::string& name, const std::vector<std::string>& lines, bool nl) {
            std::ofstream out(dir + "/" + name, std::ios::binary);
            for (size_t i = 0; i < lines.size(); i++)
                out << lines[i] << (i + 1 < lines.size() || nl ? "\n" : "");
        };
        put("x", x, rng() % 4 != 0);
        put("y", y, rng() % 4 != 0);
        for (const char* fmt : {"-u", "-U0", "-c"}) {
            SCOPED_TRACE("pair " + std::to_string(pair) + " " + fmt);
            kt_test::Hosted_Options opt;
            opt.folder = dir;
            auto d = kt_test::run_hosted("diff", {fmt, "x", "y"}, opt);
            ASSERT_LE(d.status, 1) << d.err;
            std::ofstream(dir + "/d", std::ios::binary) << d.out;
            auto p = kt_test::run_program({"/usr/bin/patch", "-s", "-o", "o", "x", "-i", "d"}, "",
                                          {}, dir);
            ASSERT_EQ(p.status, 0) << p.out << p.err << d.out;
            std::ifstream o(dir + "/o", std::ios::binary), want(dir + "/y", std::ios::binary);
            std::string got((std::istreambuf_iterator<char>(o)), std::istreambuf_iterator<char>());
            std::string y_text((std::istreambuf_iterator<char>(want)),
                               std::istreambuf_iterator<char>());
            EXPECT_EQ(got, y_text) << d.out;
            if (fmt[1] != 'c') {
                auto gnu = kt_test::run_program({"/usr/bin/diff", "--minimal", fmt, "x", "y"}, "",
                                                {}, dir);
                auto count = [](const std::string& t) {
                    int n = 0;
                    size_t at = 0;
                    while (at < t.size()) {
                        size_t nl = t.find('\n', at);
                        if (nl == std::string::npos) nl = t.size();
                        std::string_view l(t.data() + at, nl - at);
                        if ((l[0] == '+' || l[0] == '-') && !l.starts_with("+++ ") &&
                            !l.starts_with("--- "))
                            n++;
                        at = nl + 1;
                    }
                    return n;
                };
                EXPECT_EQ(count(d.out), count(gnu.out)) << d.out << gnu.out;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

// A link to an ancestor inside a compared tree is reported, not followed for ever; a large
// shuffled input gets a minimal change (the search has no cost limit): as many changed lines as
// GNU diff --minimal finds, where a search cut short at a cost limit finds more.
TEST(Diff, FolderLoopAndCostLimit) {
    char tmpl[] = "/tmp/kt-diffloop-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    std::filesystem::create_directories(dir + "/p/q");
    std::filesystem::create_directories(dir + "/r/q");
    std::filesystem::create_directory_symlink("..", dir + "/p/q/up");
    std::filesystem::create_directory_symlink("..", dir + "/r/q/up");
    auto r = kt_test::run_program({kt_test::tool_path(), "diff", "-r", "p", "r"}, "", {}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("recursive directory loop"), std::string::npos) << r.err;

    std::string x, y;
    std::vector<int> v(12000);
    for (int i = 0; i < 12000; i++) v[size_t(i)] = i;
    for (int i : v) x += std::to_string(i) + "\n";
    std::mt19937 rng(7);
    std::shuffle(v.begin(), v.end(), rng);
    for (int i : v) y += std::to_string(i) + "\n";
    std::ofstream(dir + "/x") << x;
    std::ofstream(dir + "/y") << y;
    r = kt_test::run_program({kt_test::tool_path(), "diff", "x", "y"}, "", {}, dir, 1 << 24);
    EXPECT_EQ(r.status, 1);
    std::ofstream(dir + "/d") << r.out;
    auto p = kt_test::run_program({"/usr/bin/patch", "-s", "-o", "o", "x", "-i", "d"}, "", {}, dir);
    EXPECT_EQ(p.status, 0);
    EXPECT_EQ(kt_test::run_program({"/usr/bin/cmp", "o", "y"}, "", {}, dir).status, 0);
    auto changed = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            if (out[at] == '<' || out[at] == '>') n++;
            if (out.find('\n', at) == std::string::npos) break;
        }
        return n;
    };
    auto gnu = kt_test::run_program({"/usr/bin/diff", "--minimal", "x", "y"}, "", {}, dir, 1 << 24);
    EXPECT_EQ(changed(r.out), changed(gnu.out));
    // The search is always the minimal one, so there is no option asking for it.
    r = kt_test::run_program({kt_test::tool_path(), "diff", "-d", "x", "y"}, "", {}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "diff: invalid option -- 'd'\nTry 'diff --help' for more information.\n");
    std::filesystem::remove_all(dir);
}

} // namespace
