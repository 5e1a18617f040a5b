// cmp: rows {args, stdin, stdout, stderr, status} over small fixture files, run against kivotool
// and, to check each row itself, against GNU cmp 3.8 under LC_ALL=C; rows marked ours_only are
// where we differ on purpose. Also a difference past the first 256 KiB piece.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

// Owns a fresh temporary directory holding the input files; the destructor deletes the whole tree,
// so nothing else should be kept there.
struct Cmp_Fixture {
    std::string dir;
    Cmp_Fixture() {
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/kt-cmp-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("a", "abc\ndef\nghi\n");
        put("b", "abc\ndxf\nghi\n");
        // A five-byte prefix of a that stops in mid-line, for end-of-file messages that name a
        // byte and a line.
        put("c", "abc\nd");
        put("e", "");
        // The explicit length 5 keeps the bytes after the embedded NUL, where a plain literal
        // would end. All five positions differ from bin2, and between them they need the ^, M- and
        // M-^ spellings of -b.
        put("bin1", std::string("a\0\377\177x", 5));
        put("bin2", std::string("b\1\200\176y", 5));
        std::string big(300000, 'x');
        for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
        put("big1", big);
        big[270000] = 'y';
        put("big2", big);
    }
    ~Cmp_Fixture() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call, shared by both tests and removed at process exit. Rows name the files
// without a path, so the programs must run in this directory.
const std::string& fixture() {
    static Cmp_Fixture f;
    return f.dir;
}

// Ends the expected error of each usage mistake; a file that can't be opened gets its message
// without it.
const std::string Try = "cmp: Try 'cmp --help' for more information.\n";

const std::vector<Diff_Row>& cmp_rows() {
    static const std::vector<Diff_Row> r = {
        // Differences and ends of input.
        {{"a", "b"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"a", "a"}, "", "", "", 0},
        {{"-s", "a", "b"}, "", "", "", 1},
        {{"-b", "a", "b"}, "", "a b differ: byte 6, line 2 is 145 e 170 x\n", "", 1},
        {{"-l", "a", "b"}, "", " 6 145 170\n", "", 1},
        {{"-lb", "a", "b"}, "", " 6 145 e    170 x\n", "", 1},
        {{"-lb", "bin1", "bin2"},
         "",
         "1 141 a    142 b\n2   0 ^@     1 ^A\n3 377 M-^? 200 M-^@\n4 177 ^?   176 ~\n5 170 x    "
         "171 y\n",
         "",
         1},
        {{"-b", "bin1", "bin2"}, "", "bin1 bin2 differ: byte 1, line 1 is 141 a 142 b\n", "", 1},
        {{"a", "c"}, "", "", "cmp: EOF on c after byte 5, in line 2\n", 1},
        {{"c", "a"}, "", "", "cmp: EOF on c after byte 5, in line 2\n", 1},
        {{"-n", "4", "c", "a"}, "", "", "", 0},
        {{"a", "c", "4", "4"}, "", "", "cmp: EOF on c after byte 1, in line 1\n", 1},
        {{"c", "a", "0", "1"}, "", "c a differ: char 1, line 1\n", "", 1},
        {{"-n", "4", "a", "c"}, "", "", "", 0},
        {{"a", "b", "0", "0"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"c", "c", "1", "0"}, "", "c c differ: char 1, line 1\n", "", 1},
        {{"a", "-"}, "abc\n", "", "cmp: EOF on - after byte 4, line 1\n", 1},
        {{"e", "a"}, "", "", "cmp: EOF on e which is empty\n", 1},
        {{"-l", "a", "c"}, "", "", "cmp: EOF on c after byte 5\n", 1},
        {{"big1", "big2"}, "", "big1 big2 differ: char 270001, line 2701\n", "", 1},
        // Skips, limits and counts with suffixes.
        {{"-i", "4", "a", "b"}, "", "a b differ: char 2, line 1\n", "", 1},
        {{"-i", "4:5", "a", "b"}, "", "a b differ: char 1, line 1\n", "", 1},
        {{"a", "b", "5"}, "", "a b differ: char 1, line 1\n", "", 1},
        {{"a", "b", "5", "5"}, "", "a b differ: char 1, line 1\n", "", 1},
        {{"-i", "1:1", "a", "b", "5"}, "", "a b differ: char 1, line 1\n", "", 1},
        {{"-n", "5", "a", "b"}, "", "", "", 0},
        {{"-n", "0", "a", "b"}, "", "", "", 0},
        {{"-n", "2K", "a", "b"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"-n", "2kB", "a", "b"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"-n", "010", "-n", "0x10", "a", "b"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"-n", "1E", "a", "b"}, "", "a b differ: char 6, line 2\n", "", 1},
        {{"--bytes=3", "a", "b"}, "", "", "", 0},
        // An octal count with an 8 reads its leading digits (GNU cmp 3.8 refuses it).
        {{"-n", "08", "a", "b"}, "", "a b differ: char 6, line 2\n", "", 1, true},
        // Standard input.
        {{"a", "-"}, "abc\ndxf\n", "a - differ: char 6, line 2\n", "", 1},
        {{"-"}, "x", "", "", 0},
        {{"-", "-"}, "x", "", "", 0},
        {{"--print-chars", "a", "b"}, "", "a b differ: byte 6, line 2 is 145 e 170 x\n", "", 1},
        {{"--si", "a", "b"}, "", "", "", 1},
        // Usage errors.
        {{"-i", "10:x", "a", "b"}, "", "", "cmp: invalid --ignore-initial value 'x'\n" + Try, 2},
        {{"-n", "1Z", "a", "b"}, "", "", "cmp: invalid --bytes value '1Z'\n" + Try, 2},
        {{"--bytes", "a", "b"}, "", "", "cmp: invalid --bytes value 'a'\n" + Try, 2},
        {{"--ver", "a", "b"},
         "",
         "",
         "cmp: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n" + Try,
         2},
        {{"-l", "-s", "a", "b"}, "", "", "cmp: options -l and -s are incompatible\n" + Try, 2},
        {{"a", "b", "c", "d", "e"}, "", "", "cmp: invalid --ignore-initial value 'c'\n" + Try, 2},
        {{"a", "b", "1", "2", "e"}, "", "", "cmp: extra operand 'e'\n" + Try, 2},
        {{"--foo", "a", "b"}, "", "", "cmp: unrecognized option '--foo'\n" + Try, 2},
        {{"-q", "a", "b"}, "", "", "cmp: invalid option -- 'q'\n" + Try, 2},
        {{"--verbose=1", "a", "b"},
         "",
         "",
         "cmp: option '--verbose' doesn't allow an argument\n" + Try,
         2},
        {{"-n"}, "", "", "cmp: option requires an argument -- 'n'\n" + Try, 2},
        {{"-s"}, "", "", "cmp: missing operand after '-s'\n" + Try, 2},
        {{"nosuch", "a"}, "", "", "cmp: nosuch: No such file or directory\n", 2},
        {{"-s", "nosuch", "a"}, "", "", "", 2},
    };
    return r;
}

TEST(Cmp, Rows) { kt_test::check_rows("cmp", cmp_rows(), fixture()); }

// A changed expectation has to hold for both programs, unless its row ends in true.
TEST(Reference, CmpRows) { kt_test::check_rows_reference("/usr/bin/cmp", cmp_rows(), fixture()); }

} // namespace
