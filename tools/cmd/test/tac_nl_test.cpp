// tac and nl as users run them: rows {args, stdin, stdout, stderr, status} run against kivotool
// and, to check each row itself, against GNU tac and nl under LC_ALL=C. Then tac over files
// larger than its backward-reading piece, compared with GNU tac on the same files.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;

struct Fixture {
    std::string dir;
    Fixture() {
        char tmpl[] = "/tmp/kt-tacnl-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        auto put = [&](const std::string& name, const std::string& bytes) {
            std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
        };
        put("abc", "a\nb\nc\n");
        put("nonl", "x\ny");
        put("empty", "");
        put("two", "one\ntwo\n");
        // Larger than one backward piece, with a record spanning the piece boundary and the
        // file's bytes from real text.
        std::string big;
        for (int i = 0; big.size() < 3u << 20; i++) {
            big += "line " + std::to_string(i) + " of the big file\n";
            if (i == 20000) big += std::string(300000, 'L') + "\n";
        }
        put("big", big);
        put("big_nonl", big + "tail without newline");
        put("big_rec", std::string(1 << 20, 'x') + "\n" + std::string(5000, 'y'));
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

const std::vector<Diff_Row>& tac_rows() {
    static const std::vector<Diff_Row> r = {
        {{}, "a\nb\nc\n", "c\nb\na\n", "", 0},
        {{}, "a\nb\nc", "cb\na\n", "", 0},
        {{"-b"}, "a\nb\nc\n", "\n\nc\nba", "", 0},
        {{}, "", "", "", 0},
        {{"abc", "nonl", "empty", "-"}, "in\n", "c\nb\na\nyx\nin\n", "", 0},
        {{"-b", "nonl"}, "", "\nyx", "", 0},
        // Separators: a string, the empty one (NUL), patterns.
        {{"-s", "::"}, "a::b::c", "cb::a::", "", 0},
        {{"-b", "-s", "::"}, "a::b::c", "::c::ba", "", 0},
        {{"-s", ""}, std::string("a\0b\0", 4), std::string("b\0a\0", 4), "", 0},
        {{"-s", "xyz"}, "ab", "ab", "", 0},
        {{"-r", "-s", "xx"}, "1xx2xx3", "32xx1xx", "", 0},
        {{"-r", "-s", "x{2}"}, "1x{2}2", "21x{2}", "", 0},
        {{"-r", "-s", "[0-9]"}, "a1b22c", "c2b2a1", "", 0},
        // A plain "+" or "?" repeats and a backslash makes it literal; "\\{" is no interval.
        // Matches are taken from the end backwards, so a run can split into several.
        {{"-r", "-s", "[0-9]\\+"}, "a1b22c", "a1b22c", "", 0},
        {{"-r", "-s", "[0-9]+"}, "a1b22c", "c2b2a1", "", 0},
        {{"-r", "-s", "a+"}, "1a+2aa3", "3a+2a1a", "", 0},
        {{"-r", "-s", "a\\+"}, "1a+2aa3", "2aa31a+", "", 0},
        {{"-r", "-s", "a\\{1,"}, "a{1,x", "xa{1,", "", 0},
        {{"-r", "-b", "-s", "x."}, "1xa2xb3", "xb3xa21", "", 0},
        // A pattern that can match empty: only non-empty matches separate (GNU tac cuts these
        // records inside the matches, giving "3baba2ba1").
        {{"-r", "-s", "\\(ab\\)*"}, "1ab2abab3", "3ab2ab1ab", "", 0, true},
        {{"-r", "-s", "\\("}, "", "", "tac: Unmatched ( or \\(\n", 1},
        // Failures: a missing file is reported, the others still written.
        {{"missing", "two"},
         "",
         "two\none\n",
         "tac: failed to open 'missing' for reading: No such file or directory\n",
         1},
        // A folder is read as a stream and fails with the system's words for it.
        {{"dir"}, "", "", "tac: dir: read error: Is a directory\n", 1, true},
    };
    return r;
}

const std::vector<Diff_Row>& nl_rows() {
    static const std::vector<Diff_Row> r = {
        {{}, "a\n\nb\n", "     1\ta\n       \n     2\tb\n", "", 0},
        {{"-ba"}, "a\n\nb\n", "     1\ta\n     2\t\n     3\tb\n", "", 0},
        {{"-ba", "-l2"}, "\n\n\n", "       \n     1\t\n       \n", "", 0},
        {{"-ba", "-l2"}, "\n\nx\n\n", "       \n     1\t\n     2\tx\n       \n", "", 0},
        {{"-n", "ln", "-w", "3"}, "a\n", "1  \ta\n", "", 0},
        {{"-n", "rz", "-w", "3"}, "a\n", "001\ta\n", "", 0},
        {{"-n", "rz", "-w", "3", "-v", "-5"}, "a\nb\n", "-05\ta\n-04\tb\n", "", 0},
        {{"-n", "ln", "-v", "-5", "-w", "4"}, "a\n", "-5  \ta\n", "", 0},
        {{"-w", "2", "-v", "100"}, "a\n", "100\ta\n", "", 0},
        {{"-s", ""}, "a\n", "     1a\n", "", 0},
        {{"-s", "::", "-w1"}, "a\n\n", "1::a\n   \n", "", 0},
        {{"-i", "0"}, "a\nb\n", "     1\ta\n     1\tb\n", "", 0},
        {{"-i", "-2", "-v", "1"}, "a\nb\n", "     1\ta\n    -1\tb\n", "", 0},
        {{"-bp"}, "a\n\n", "     1\ta\n     2\t\n", "", 0},
        {{"-bp^#"}, "#a\nb\n#c\n", "     1\t#a\n       b\n     2\t#c\n", "", 0},
        {{"-bn"}, "a\n", "       a\n", "", 0},
        {{}, "no newline", "     1\tno newline\n", "", 0},
        {{"two", "-", "two"},
         "x\n",
         "     1\tone\n     2\ttwo\n     3\tx\n     4\tone\n     5\ttwo\n",
         "",
         0},
        // Sections: delimiter lines become empty lines and restart the numbers.
        {{"-ha", "-fa"},
         "\\:\\:\\:\nh\n\\:\\:\nb\n\\:\nf\n",
         "\n     1\th\n\n     1\tb\n\n     1\tf\n",
         "",
         0},
        {{"-p", "-ha"},
         "a\n\\:\\:\\:\nh\n\\:\\:\nb\n",
         "     1\ta\n\n     2\th\n\n     3\tb\n",
         "",
         0},
        {{"-d", "X"}, "a\nX:X:\nb\nX:\nc\n", "     1\ta\n\n     1\tb\n\n       c\n", "", 0},
        {{"-d", "ab"}, "abab\nx\n", "\n     1\tx\n", "", 0},
        {{"-d", "abc"}, "abcabc\nx\n", "\n     1\tx\n", "", 0},
        {{"-d", ""}, "\\:\\:\na\n", "     1\t\\:\\:\n     2\ta\n", "", 0},
        // Errors.
        {{"-w", "0"},
         "",
         "",
         "nl: invalid line number field width: '0': Numerical result out of range\n",
         1},
        {{"-w", "2147483648"},
         "",
         "",
         "nl: invalid line number field width: '2147483648': Value too large for defined data "
         "type\n",
         1},
        {{"-i", "abc"}, "", "", "nl: invalid line number increment: 'abc'\n", 1},
        {{"-l", "0"},
         "",
         "",
         "nl: invalid line number of blank lines: '0': Numerical result out of range\n",
         1},
        {{"-v", "99999999999999999999"},
         "",
         "",
         "nl: invalid starting line number: '99999999999999999999': Value too large for "
         "defined data type\n",
         1},
        {{"-v", "9223372036854775807"},
         "a\nb\n",
         "9223372036854775807\ta\n",
         "nl: line number overflow\n",
         1},
        {{"-b", "x"},
         "",
         "",
         "nl: invalid body numbering style: 'x'\nTry 'nl --help' for more information.\n",
         1},
        {{"-h", "ab"},
         "",
         "",
         "nl: invalid header numbering style: 'ab'\nTry 'nl --help' for more information.\n",
         1,
         true}, // a style is one letter or p and a pattern; nothing may trail it
        {{"-n", "lz"},
         "",
         "",
         "nl: invalid line numbering format: 'lz'\nTry 'nl --help' for more information.\n",
         1},
        {{"-bp\\(a"}, "", "", "nl: Unmatched ( or \\(\n", 1},
        {{"missing", "two"},
         "",
         "     1\tone\n     2\ttwo\n",
         "nl: missing: No such file or directory\n",
         1},
    };
    return r;
}

TEST(Tac, Rows) { kt_test::check_rows("tac", tac_rows(), fixture()); }
TEST(Nl, Rows) { kt_test::check_rows("nl", nl_rows(), fixture()); }

TEST(Reference, TacNlRows) {
    kt_test::check_rows_reference("/usr/bin/tac", tac_rows(), fixture());
    kt_test::check_rows_reference("/usr/bin/nl", nl_rows(), fixture());
}

// Files beyond one backward piece, and the same bytes through a pipe (read whole), give what
// GNU tac gives.
TEST(Tac, LargeFilesMatchTheReference) {
    const std::vector<std::vector<std::string>> cases = {
        {"big"},
        {"-b", "big"},
        {"big_nonl"},
        {"-b", "big_nonl"},
        {"big_rec"},
        {"-s", "e", "big"},
        {"-r", "-s", "[0-9]\\+", "big"},
        {"-s", "of the", "big_nonl"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> ours = {kt_test::tool_path(), "tac"}, ref = {"/usr/bin/tac"};
        ours.insert(ours.end(), args.begin(), args.end());
        ref.insert(ref.end(), args.begin(), args.end());
        auto want = kt_test::run_program(ref, "", {}, fixture(), 64 << 20);
        auto got =
            kt_test::run_program(ours, "", {"ASAN_OPTIONS=detect_leaks=0"}, fixture(), 64 << 20);
        EXPECT_EQ(got.status, want.status);
        EXPECT_TRUE(got.out == want.out)
            << "output differs, " << got.out.size() << " bytes vs " << want.out.size();
    }
    // A pipe is read whole: the same bytes as standard input.
    std::ifstream in(fixture() + "/big_nonl", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto want = kt_test::run_program({"/usr/bin/tac"}, bytes, {}, {}, 64 << 20);
    auto got = kt_test::run_program({kt_test::tool_path(), "tac"}, bytes,
                                    {"ASAN_OPTIONS=detect_leaks=0"}, {}, 64 << 20);
    EXPECT_TRUE(got.out == want.out);
}

// A record far longer than a piece is written as its start is found, the part past the piece in
// memory read again from the file: memory stays small whatever the length of the line (a 96 MiB
// line once took three times its size).
TEST(Tac, LongRecordsStayInBoundedMemory) {
    if (access("/usr/bin/time", X_OK) != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
    std::string t = kt_test::tool_path();
    std::string make = "{ echo first; head -c 100663296 /dev/zero | tr '\\0' x; echo; echo last; }";
    const std::string lines[] = {
        make + " > " + fixture() + "/long; /usr/bin/time -q -f %M -o peak " + t + " tac " +
            fixture() + "/long | md5sum; tac " + fixture() + "/long | md5sum; cat peak",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        auto r =
            kt_test::run_program({"/bin/bash", "-c", line}, "",
                                 {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=1"}, fixture());
        std::istringstream in(r.out);
        std::string ours, dash1, gnu, dash2;
        long peak_kb = 0;
        in >> ours >> dash1 >> gnu >> dash2 >> peak_kb;
        EXPECT_EQ(ours, gnu);
        EXPECT_GT(peak_kb, 0);
        EXPECT_LT(peak_kb, 80 * 1024); // below the 96 MiB line, above a loaded machine's peaks
    }
    std::filesystem::remove(fixture() + "/long");
}

// Standard input is read from where it stands, also when it is a regular file: what a command
// before tac read of it is not written again.
TEST(Tac, StandardInputFromItsOffset) {
    std::string line = "{ read x; " + kt_test::tool_path() + " tac; } < abc";
    auto r = kt_test::run_program({"/bin/bash", "-c", line}, "", {}, fixture());
    EXPECT_EQ(r.out, "c\nb\n");
    EXPECT_EQ(r.status, 0);
}

} // namespace
