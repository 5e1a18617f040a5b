// test, [ and expr: rows {args, stdin, stdout, stderr, status} run against kivotool and, to
// check each row itself, against coreutils under LC_ALL=C (and C.UTF-8 for the character rows),
// in a folder with a file, a folder, a link, a dangling link and a FIFO; then hosted runs.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/cmd/test/hosted_harness.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// The folder that the file rows name their entries in. Their expected statuses rest on the types,
// sizes, modes and times set here, so changing one entry can flip several rows, and a test that
// altered an entry would disturb the tests after it.
struct Fixture {
    std::string dir;
    Fixture() {
        // mkdtemp writes the chosen name over the six X's, so this has to be a writable array; dir
        // takes the finished name afterwards.
        char tmpl[] = "/tmp/kt-test-XXXXXX";
        // Ends the whole run, since without the folder the file rows would give answers that say
        // nothing about the command.
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        // One byte is enough to make -s true. The stream is a temporary that closes at the end of
        // the statement, so the content is written before the mode and time are set below; a later
        // write would move the time and could clear the set-user-ID bit.
        std::ofstream(dir + "/a") << "x";
        // Size zero and no execute bit, for the rows where -s and -x must fail. Its time stays at
        // the moment of creation, which makes it the newer of the two files.
        std::ofstream(dir + "/empty");
        std::filesystem::create_directory(dir + "/d");
        // The target is relative and resolves from the link's own folder, so la leads to a
        // whatever name mkdtemp chose. Both names then end at one inode, which is what -ef
        // compares.
        std::filesystem::create_symlink("a", dir + "/la");
        // Nothing of this name is created, so -e, which follows the link, gives 1 while -L, which
        // looks at the link itself, gives 0.
        std::filesystem::create_symlink("nowhere", dir + "/dangling");
        mkfifo((dir + "/fifo").c_str(), 0644);
        // 04000 is the set-user-ID bit for -u, and 0755 gives the owner read, write and execute
        // for -r, -w and -x. The set-group-ID bit stays off because a row expects "! -g a". chmod
        // is not subject to the umask, so the mode is exact.
        chmod((dir + "/a").c_str(), 04755);
        // 01000 is the sticky bit that -k asks about.
        chmod((dir + "/d").c_str(), 01777);
        // a is older than empty
        std::filesystem::last_write_time(dir + "/a", std::filesystem::file_time_type::clock::now() -
                                                         std::chrono::hours(1));
    }
    // The error_code form reports failure without throwing; an exception leaving a destructor
    // would end the program.
    ~Fixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Builds the folder on the first call and returns the same one from then on, so the tests of this
// program share it. It is removed when statics are destroyed at exit.
const std::string& fixture() {
    static Fixture f;
    return f.dir;
}

// test answers by status: 0 true, 1 false, 2 for an error with its message. How words are read
// depends on their count: "-n" alone is a non-empty string, so 0, and in "= = =" the middle word
// is the operator. Errors are not skipped by a decided -o or -a. Integers may pass 64 bits, as
// 99999999999999999999 does. A missing file counts as older than one that exists, so "a -nt nope"
// is 0 and "a -ot nope" is 1.
const std::vector<Diff_Row>& test_rows() {
    static const std::vector<Diff_Row> r = {
        {{}, "", "", "", 1},
        {{""}, "", "", "", 1},
        {{"-n"}, "", "", "", 0},
        {{"--help"}, "", "", "", 0},
        {{"!", ""}, "", "", "", 0},
        {{"!", "-e", "/nonexistent"}, "", "", "", 0},
        {{"-q", "x"}, "", "", "test: '-q': unary operator expected\n", 2},
        {{"a", "b"}, "", "", "test: missing argument after 'b'\n", 2},
        {{"a", "b", "c"}, "", "", "test: 'b': binary operator expected\n", 2},
        {{"a", "b", "c", "d", "e"}, "", "", "test: extra argument 'b'\n", 2},
        {{"007", "-eq", "7"}, "", "", "", 0},
        {{" 7 ", "-eq", "7"}, "", "", "", 0},
        {{"+7", "-eq", "7"}, "", "", "", 0},
        {{"-0", "-eq", "0"}, "", "", "", 0},
        {{"-1", "-lt", "0"}, "", "", "", 0},
        {{"99999999999999999999", "-gt", "1"}, "", "", "", 0},
        {{"-99999999999999999999", "-lt", "-99999999999999999998"}, "", "", "", 0},
        {{"x", "-eq", "1"}, "", "", "test: invalid integer 'x'\n", 2},
        {{"1", "-ne", " "}, "", "", "test: invalid integer ' '\n", 2},
        {{"-l", "abc", "-eq", "3"}, "", "", "", 0},
        {{"3", "-eq", "-l", "abc"}, "", "", "", 0},
        {{"-l", "a", "-nt", "b"}, "", "", "test: -nt does not accept -l\n", 2},
        {{"(", "a", ")"}, "", "", "", 0},
        {{"(", "a"}, "", "", "test: missing argument after 'a'\n", 2},
        {{"(", "a", "b", ")"}, "", "", "test: missing argument after ')'\n", 2},
        {{"(", "(", "a", ")", ")"}, "", "", "test: missing argument after ')'\n", 2},
        {{"a", "-a", "", "-o", "b"}, "", "", "", 0},
        {{"", "-o", "1", "-eq", "x"}, "", "", "test: invalid integer 'x'\n", 2},
        {{"!", "!", "a"}, "", "", "", 0},
        {{"!", "(", "a", ")"}, "", "", "", 1},
        {{"-n", "-a", "-z"}, "", "", "test: extra argument '-z'\n", 2},
        {{"=", "=", "="}, "", "", "", 0},
        {{"a", "=", "b", "-o", "c"}, "", "", "", 0},
        {{"a", "!=", "b"}, "", "", "", 0},
        {{"a", "==", "a"}, "", "", "", 0},
        {{"-t", "1234567890"}, "", "", "", 1},
        {{"-t", "x"}, "", "", "test: invalid integer 'x'\n", 2},
        {{"a", "b", "-a"}, "", "", "test: 'b': binary operator expected\n", 2},
        {{"x", "-a"}, "", "", "test: missing argument after '-a'\n", 2},
        {{"(", ")"}, "", "", "test: missing argument after ')'\n", 2},
        // Files.
        {{"a", "-nt", "nope"}, "", "", "", 0},
        {{"a", "-ot", "nope"}, "", "", "", 1},
        {{"a", "-ot", "empty"}, "", "", "", 0},
        {{"empty", "-nt", "a"}, "", "", "", 0},
        {{"a", "-ef", "la"}, "", "", "", 0},
        {{"a", "-ef", "empty"}, "", "", "", 1},
        {{"-f", "a", "-a", "-d", "d", "-a", "-h", "la", "-a", "-L", "dangling", "-a", "-p", "fifo"},
         "",
         "",
         "",
         0},
        {{"-e", "dangling"}, "", "", "", 1},
        {{"-f", "la", "-a", "!", "-f", "d", "-a", "!", "-d", "a"}, "", "", "", 0},
        {{"-s", "a", "-a", "!", "-s", "empty", "-a", "-u", "a", "-a", "-k", "d", "-a", "!", "-g",
          "a"},
         "",
         "",
         "",
         0},
        {{"-r", "a", "-a", "-w", "a", "-a", "-x", "a", "-a", "-O", "a", "-a", "-G", "a"},
         "",
         "",
         "",
         0},
        {{"-c", "/dev/null", "-a", "!", "-b", "/dev/null", "-a", "!", "-S", "a"}, "", "", "", 0},
        {{"-x", "empty"}, "", "", "", 1},
    };
    return r;
}

// The last word must be "]" and is taken off before the rest is read as for test. "]" alone leaves
// an empty expression, status 1; "a ] ]" leaves "a ]", two words that form no expression, so
// status 2. "--help ]" is just a non-empty string, status 0.
const std::vector<Diff_Row>& bracket_rows() {
    static const std::vector<Diff_Row> r = {
        {{"1", "=", "1"}, "", "", "[: missing ']'\n", 2},
        {{"]"}, "", "", "", 1},
        {{}, "", "", "[: missing ']'\n", 2},
        {{"--help", "]"}, "", "", "", 0},
        {{"a", "=", "a", "]"}, "", "", "", 0},
        {{"a", "]", "]"}, "", "", "[: missing argument after ']'\n", 2},
        {{"-d", "d", "]"}, "", "", "", 0},
    };
    return r;
}

// The status follows the printed value: 0 for a result that is neither empty nor zero, 1 for an
// empty or zero one, 2 for an error. So "3 & 0" prints 0 and ends with 1, although nothing went
// wrong.
const std::vector<Diff_Row>& expr_rows() {
    // Declared ahead of the table because the table's initializer reads it; function statics are
    // initialized in the order control reaches them.
    static const std::string try_expr = "Try 'expr --help' for more information.\n";
    // Values grow past 64 bits, and division truncates toward zero: -7 / 2 is -3 with remainder
    // -1. Two integers compare as numbers, otherwise as strings, so "10 < 9" is 0 but "10 < 9a" is
    // 1. The side that | or & does not need is parsed but not evaluated: "0 & 1 / 0" prints 0,
    // with no division error. ":" binds tighter than "+": "aaa : a* + 1" is 3 + 1 = 4. A leading
    // "+" makes the next word plain text, so "length + length" is 6.
    static const std::vector<Diff_Row> r = {
        {{"1", "+", "2"}, "", "3\n", "", 0},
        {{"9223372036854775807", "+", "1"}, "", "9223372036854775808\n", "", 0},
        {{"-9223372036854775807", "-", "2"}, "", "-9223372036854775809\n", "", 0},
        {{"123456789012345678901234567890", "*", "10"},
         "",
         "1234567890123456789012345678900\n",
         "",
         0},
        {{"99999999999999999999", "%", "7"}, "", "1\n", "", 0},
        {{"-99999999999999999999", "/", "7"}, "", "-14285714285714285714\n", "", 0},
        {{"-9223372036854775808", "/", "-1"}, "", "9223372036854775808\n", "", 0},
        {{"-7", "/", "2"}, "", "-3\n", "", 0},
        {{"-7", "%", "2"}, "", "-1\n", "", 0},
        {{"7", "%", "-2"}, "", "1\n", "", 0},
        {{"5", "/", "0"}, "", "", "expr: division by zero\n", 2},
        {{"5", "%", "-0"}, "", "", "expr: division by zero\n", 2},
        {{"a", "+", "1"}, "", "", "expr: non-integer argument\n", 2},
        {{"10", "<", "9"}, "", "0\n", "", 1},
        {{"10", "<", "9a"}, "", "1\n", "", 0},
        {{"-0", "=", "0"}, "", "1\n", "", 0},
        {{"007", "=", "7"}, "", "1\n", "", 0},
        {{"-10", "<", "-9"}, "", "1\n", "", 0},
        {{"b", ">=", "a", "!=", "0"}, "", "1\n", "", 0},
        {{"0", "|", ""}, "", "0\n", "", 1},
        {{"", "|", "x"}, "", "x\n", "", 0},
        {{"3", "&", "0"}, "", "0\n", "", 1},
        {{"3", "&", "4"}, "", "3\n", "", 0},
        {{"0", "&", "1", "/", "0"}, "", "0\n", "", 1},
        {{"1", "|", "1", "/", "0"}, "", "1\n", "", 0},
        {{"abcdef", ":", "abc"}, "", "3\n", "", 0},
        {{"abcdef", ":", "b"}, "", "0\n", "", 1},
        {{"abcdef", ":", "a\\(b.\\)"}, "", "bc\n", "", 0},
        {{"abc", ":", "x\\(.\\)"}, "", "\n", "", 1},
        {{"abc", ":", "a*\\|b"}, "", "1\n", "", 0},
        {{"abc", ":", "^a"}, "", "1\n", "", 0},
        {{"aaa", ":", "a*", "+", "1"}, "", "4\n", "", 0},
        {{"match", "abc", "ab"}, "", "2\n", "", 0},
        {{"a", ":", "["}, "", "", "expr: Invalid regular expression\n", 2},
        {{"a", ":", "\\("}, "", "", "expr: Unmatched ( or \\(\n", 2},
        {{"length", "+", "length"}, "", "6\n", "", 0},
        {{"length", "abc", "*", "2"}, "", "6\n", "", 0},
        {{"substr", "hello", "2", "3"}, "", "ell\n", "", 0},
        {{"substr", "hello", "0", "2"}, "", "\n", "", 1},
        {{"substr", "hello", "x", "2"}, "", "\n", "", 1},
        {{"substr", "hello", "2", "99999999999999999999"}, "", "ello\n", "", 0},
        {{"substr", "hello", "9", "1"}, "", "\n", "", 1},
        {{"index", "hello", "lo"}, "", "3\n", "", 0},
        {{"index", "hello", "z"}, "", "0\n", "", 1},
        {{"(", "1", "+", "2", ")", "*", "3"}, "", "9\n", "", 0},
        {{"+", "match"}, "", "match\n", "", 0},
        {{"+"}, "", "", "expr: syntax error: missing argument after '+'\n", 2},
        {{"1", "+"}, "", "", "expr: syntax error: missing argument after '+'\n", 2},
        {{")"}, "", "", "expr: syntax error: unexpected ')'\n", 2},
        {{"1", ")"}, "", "", "expr: syntax error: unexpected argument ')'\n", 2},
        {{"(", ")"}, "", "", "expr: syntax error: unexpected ')'\n", 2},
        {{"length"}, "", "", "expr: syntax error: missing argument after 'length'\n", 2},
        {{}, "", "", "expr: missing operand\n" + try_expr, 2},
        {{"1", "2"}, "", "", "expr: syntax error: unexpected argument '2'\n", 2},
        {{"(", "1"}, "", "", "expr: syntax error: expecting ')' after '1'\n", 2},
        {{"(", "1", "2"}, "", "", "expr: syntax error: expecting ')' instead of '2'\n", 2},
        {{"--", "-5"}, "", "-5\n", "", 0},
        {{"--help", "x"}, "", "", "expr: syntax error: unexpected argument 'x'\n", 2},
    };
    return r;
}

// Positions and lengths count characters here: the word has six bytes but length 5, because c3 a9
// is one character, and "h.l" matches 3. The false is spelled out only to reach the environment
// field after it. A hex escape takes in every hex digit that follows, so a letter from a to f
// right after \xa9 would change the byte.
const std::vector<Diff_Row>& expr_utf8_rows() {
    static const std::vector<std::string> u = {"LC_ALL=C.UTF-8"};
    static const std::vector<Diff_Row> r = {
        {{"length", "h\xc3\xa9llo"}, "", "5\n", "", 0, false, u},
        {{"substr", "h\xc3\xa9llo", "2", "2"}, "", "\xc3\xa9l\n", "", 0, false, u},
        {{"index", "h\xc3\xa9llo", "\xc3\xa9"}, "", "2\n", "", 0, false, u},
        {{"h\xc3\xa9llo", ":", "h.l"}, "", "3\n", "", 0, false, u},
    };
    return r;
}

// The file rows use relative names, so the fixture folder has to be passed along; without it "-f
// a" would look elsewhere.
TEST(Test, Rows) { kt_test::check_rows("test", test_rows(), fixture()); }
TEST(Test, BracketRows) { kt_test::check_rows("[", bracket_rows(), fixture()); }
// The expr rows name no files, so no folder is given.
TEST(Expr, Rows) {
    kt_test::check_rows("expr", expr_rows());
    kt_test::check_rows("expr", expr_utf8_rows());
}

// The same tables go to the system's programs, so a row edited to suit one side has to hold for
// the other as well.
TEST(Reference, TestExprRows) {
    kt_test::check_rows_reference("/usr/bin/test", test_rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/[", bracket_rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/expr", expr_rows());
    kt_test::check_rows_reference("/usr/bin/expr", expr_utf8_rows());
}

// Hosted: file tests see the job's folder, and -t the job's streams (pipes here).
TEST(Hosted, TestAndExprInTheShell) {
    // Repeats the whole table through the hosted path with fresh options for each row, so no
    // setting carries over from one row to the next.
    for (const Diff_Row& row : test_rows()) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        kt_test::Hosted_Options opt;
        opt.folder = fixture();
        opt.env_set = true;
        // The expected messages are those of the C locale.
        opt.env = {"LC_ALL=C"};
        auto r = kt_test::run_hosted("test", row.args, opt);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
    // Only the byte-locale table runs here; the UTF-8 rows bring an environment of their own,
    // while this loop sets LC_ALL=C for each row.
    for (const Diff_Row& row : expr_rows()) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        kt_test::Hosted_Options opt;
        opt.env_set = true;
        opt.env = {"LC_ALL=C"};
        auto r = kt_test::run_hosted("expr", row.args, opt);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(r.status, row.status);
    }
    kt_test::Hosted_Options opt;
    // Descriptor 0 exists but is no terminal, which is a plain "false", 1, and not an error, 2.
    // The table's "-t 1234567890" row covers a number with no open stream behind it.
    EXPECT_EQ(kt_test::run_hosted("test", {"-t", "0"}, opt).status, 1);
}

} // namespace
