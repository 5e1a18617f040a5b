// shuf: the error and edge rows (checked against GNU shuf 9.1 where its texts agree; GNU quotes
// only the offending part of a bad -i range), every kind of record giving back exactly its input
// in some order, a fixed random source giving the same bytes every run, in place with -o, the
// sparse draw from a huge range, and a chi-square check of the permutations of four items.
#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/cmd/kt/table.h"
#include "tools/cmd/test/capture.h"
#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

std::string fixture() {
    std::string dir = kt_test::scratch_root() + "/shuf";
    kt_test::run_program({"/bin/sh", "-c",
                          "mkdir -p " + dir + " && cd " + dir +
                              " && seq 10 > ten && head -c 4096 /dev/zero > zeros && : > empty"},
                         "");
    return dir;
}

std::vector<kt_test::Diff_Row> shuf_rows() {
    return {
        {{"-i", "5-4"}, "", "", "", 0},
        {{"-i", "5-3"}, "", "", "shuf: invalid input range: '5-3'\n", 1},
        {{"-i", "7-7"}, "", "7\n", "", 0},
        {{"-i", "0-18446744073709551615"},
         "",
         "",
         "shuf: invalid input range: '0-18446744073709551615'\n",
         1},
        {{"-i", "18446744073709551615-18446744073709551615"}, "", "18446744073709551615\n", "", 0},
        // Every number of the widest range, shuffled whole, needs more memory than there is.
        {{"-i", "1-18446744073709551615"}, "", "", "shuf: memory exhausted\n", 1, true},
        {{"-i", " +3- +3"}, "", "3\n", "", 0},
        {{"-i", "3 -5"}, "", "", "shuf: invalid input range: '3 -5'\n", 1, true},
        {{"-i", "-3"}, "", "", "shuf: invalid input range: '-3'\n", 1, true},
        {{"-i", "1-18446744073709551616"},
         "",
         "",
         "shuf: invalid input range: '1-18446744073709551616': Value too large for defined data "
         "type\n",
         1,
         true},
        {{"-i", "1-3", "-i", "2-4"}, "", "", "shuf: multiple -i options specified\n", 1},
        {{"-e", "-i", "1-2"},
         "",
         "",
         "shuf: cannot combine -e and -i options\nTry 'shuf --help' for more information.\n",
         1},
        {{"-i", "1-2", "x"},
         "",
         "",
         "shuf: extra operand 'x'\nTry 'shuf --help' for more information.\n",
         1},
        {{"ten", "ten"},
         "",
         "",
         "shuf: extra operand 'ten'\nTry 'shuf --help' for more information.\n",
         1},
        {{"-n", "-1"}, "", "", "shuf: invalid line count: '-1'\n", 1},
        {{"-n", "3 "}, "", "", "shuf: invalid line count: '3 '\n", 1},
        {{"-n", "5", "-n", "0", "ten"}, "", "", "", 0},
        {{"-o", "a", "-o", "b"}, "", "", "shuf: multiple output files specified\n", 1},
        {{"-e"}, "", "", "", 0},
        {{"-r", "-e"}, "", "", "shuf: no lines to repeat\n", 1},
        {{"-r", "-n", "0", "-e"}, "", "", "", 0},
        {{"-r", "-n", "3", "-e", "x"}, "", "x\nx\nx\n", "", 0},
        {{"--random-source=empty", "-e", "a", "b"},
         "",
         "",
         "shuf: 'empty': end of file\n",
         1,
         true},
        {{"--random-source=empty", "-e", "a"}, "", "a\n", "", 0},
        // Bytes that keep giving a number the fair choice must reject end the run (GNU takes
        // them otherwise); a choice between two rejects nothing.
        {{"--random-source=/dev/zero", "-i", "1-5"},
         "",
         "",
         "shuf: '/dev/zero': the bytes are not random enough to choose fairly\n",
         1,
         true},
        {{"--random-source=/dev/zero", "-r", "-n", "2", "-e", "a", "b", "c"},
         "",
         "",
         "shuf: '/dev/zero': the bytes are not random enough to choose fairly\n",
         1,
         true},
        {{"--random-source=/dev/zero", "-i", "1-2"}, "", "1\n2\n", "", 0, true},
        {{"--random-source=missing", "-e", "a"},
         "",
         "",
         "shuf: missing: No such file or directory\n",
         1},
        {{"missing"}, "", "", "shuf: missing: No such file or directory\n", 1},
        {{}, "a", "a\n", "", 0},
        {{"-z"}, std::string("a", 1), std::string("a\0", 2), "", 0},
        {{"-n", "99999999999999999999", "-"}, "x\n", "x\n", "", 0},
    };
}

TEST(Shuf, Rows) {
    auto rows = shuf_rows();
    kt_test::check_rows("shuf", rows, fixture());
}

// Each option of the usage text stands on one line with its wording.
TEST(Shuf, HelpListsEachOptionOnOneLine) {
    kt_test::Run_Output r = kt_test::run_program({kt_test::tool_path(), "shuf", "--help"}, "");
    ASSERT_EQ(r.status, 0);
    const std::pair<const char*, const char*> rows[] = {
        {"-e, --echo", "treat each ARG as an input line"},
        {"-i, --input-range=LO-HI", "treat each number LO through HI as an input line"},
        {"-n, --head-count=COUNT", "output at most COUNT lines"},
        {"-o, --output=FILE", "write result to FILE instead of standard output"},
        {"--random-source=FILE", "get random bytes from FILE"},
        {"-r, --repeat", "output lines can be repeated"},
        {"-z, --zero-terminated", "line delimiter is NUL, not newline"},
    };
    for (const auto& [option, wording] : rows) {
        size_t at = r.out.find(option);
        ASSERT_NE(at, std::string::npos) << option;
        size_t end = r.out.find('\n', at);
        EXPECT_NE(r.out.substr(at, end - at).find(wording), std::string::npos) << option;
    }
}

TEST(Reference, ShufRows) {
    auto rows = shuf_rows();
    kt_test::check_rows_reference("/usr/bin/shuf", rows, fixture());
}

std::string sorted_lines(std::string text, char delim) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(delim, at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + delim;
    return out;
}

TEST(Shuf, GivesBackItsRecords) {
    std::string dir = fixture();
    std::string tool = kt_test::tool_path();
    struct Case {
        std::vector<std::string> args;
        std::string in, sorted;
        char delim = '\n';
    };
    const Case cases[] = {
        {{}, "c\na\n\nb", "\na\nb\nc\n"},
        {{"-e", "b", "a", "c"}, "", "a\nb\nc\n"},
        {{"-i", "8-12"}, "", "10\n11\n12\n8\n9\n"},
        {{"-z"}, std::string("b\0a\0c", 5), std::string("a\0b\0c\0", 6), '\0'},
        {{"-n", "2", "-e", "x", "x", "x"}, "", "x\nx\n"},
        {{"-r", "-n", "4", "-i", "5-5"}, "", "5\n5\n5\n5\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {tool, "shuf"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(argv.size() > 2 ? argv[2] : "(stdin)");
        auto r = kt_test::run_program(argv, c.in, {}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(sorted_lines(r.out, c.delim), c.sorted);
    }
    // A fixed source of random bytes gives the same bytes every run, hosted too.
    kt_test::run_program({"/bin/sh", "-c", "head -c 65536 /dev/urandom > " + dir + "/rs"}, "");
    auto a = kt_test::run_program({tool, "shuf", "--random-source=rs", "ten"}, "", {}, dir);
    auto b = kt_test::run_program({tool, "shuf", "--random-source=rs", "ten"}, "", {}, dir);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(sorted_lines(a.out, '\n'), sorted_lines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", '\n'));
    auto hosted = kt_test::run_program({tool, "shuf", "--random-source=rs", "ten"}, "",
                                       {"KIVOTERM_OUR_COMMANDS=1"}, dir);
    EXPECT_EQ(hosted.out, a.out);
    // In place: the input is read whole before the file is truncated.
    auto in_place = kt_test::run_program({tool, "shuf", "-o", "ten", "ten"}, "", {}, dir);
    EXPECT_EQ(in_place.status, 0);
    auto after = kt_test::run_program({"/bin/sh", "-c", "sort -n ten | tr '\\n' ' '"}, "", {}, dir);
    EXPECT_EQ(after.out, "1 2 3 4 5 6 7 8 9 10 ");
    // Three of a trillion: drawn without an index per record.
    auto few = kt_test::run_program({tool, "shuf", "-n", "3", "-i", "1-1000000000000"}, "");
    EXPECT_EQ(few.status, 0);
    EXPECT_EQ(std::count(few.out.begin(), few.out.end(), '\n'), 3);
}

TEST(Shuf, HeadCountsOfALongerInput) {
    // 40 lines, each head count a distinct subset of them: counts below, at and past the
    // window of draws made ahead of the records, and the whole input.
    std::string dir = fixture();
    std::string tool = kt_test::tool_path();
    std::string in;
    for (int i = 0; i < 40; i++) in += "line " + std::to_string(i) + "\n";
    std::vector<std::string> all;
    for (int i = 0; i < 40; i++) all.push_back("line " + std::to_string(i));
    std::sort(all.begin(), all.end());
    const std::string heads[] = {"1", "7", "8", "15", "16", "17", "24", "39", "40", "41"};
    for (const std::string& h : heads) {
        SCOPED_TRACE("-n " + h);
        auto r = kt_test::run_program({tool, "shuf", "-n", h}, in, {}, dir);
        EXPECT_EQ(r.status, 0);
        std::vector<std::string> got;
        for (size_t at = 0; at < r.out.size();) {
            size_t end = r.out.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            got.push_back(r.out.substr(at, end - at));
            at = end + 1;
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got.size(), size_t(std::min(std::stoi(h), 40)));
        EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
        EXPECT_TRUE(std::includes(all.begin(), all.end(), got.begin(), got.end()));
    }
}

TEST(Shuf, PermutationsAreEquallyLikely) {
    // 24,000 shuffles of four items: 24 orders of 1,000 expected each; a chi-square over 23
    // degrees of freedom above 60 happens by chance about once in 20,000 runs.
    std::optional<kt::Tool_Cmd> cmd = kt::tool_find("shuf");
    ASSERT_TRUE(cmd);
    kt_test::Capture cap({}, "shuf");
    kt::Tool_Ctx& cx = cap.cx;
    const std::string_view args[] = {"-e", "a", "b", "c", "d"};
    constexpr int Runs = 24000;
    for (int i = 0; i < Runs; i++)
        ASSERT_EQ(cmd->handler(cx, std::span<const std::string_view>(args)), 0);
    kt::out_flush(cx);
    std::string out = cap.rec.out();
    std::map<std::string, int> seen;
    for (size_t at = 0; at + 8 <= out.size(); at += 8) seen[out.substr(at, 8)]++;
    ASSERT_EQ(seen.size(), 24u);
    double chi = 0, expected = Runs / 24.0;
    for (const auto& [order, count] : seen)
        chi += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi, 60.0);
}

TEST(Shuf, LinesLandAnywhereEquallyOften) {
    // 4,000 shuffles of a 20-line file, longer than the window of draws made ahead: each line
    // at each place 10 times expected. A chi-square over 361 degrees of freedom above 520 is
    // about six standard deviations out.
    std::string dir = fixture();
    std::string path = dir + "/twenty";
    {
        std::ofstream f(path);
        for (int i = 0; i < 20; i++) f << char('a' + i) << '\n';
    }
    std::optional<kt::Tool_Cmd> cmd = kt::tool_find("shuf");
    ASSERT_TRUE(cmd);
    kt_test::Capture cap({}, "shuf");
    kt::Tool_Ctx& cx = cap.cx;
    const std::string_view args[] = {path};
    constexpr int Runs = 4000;
    for (int i = 0; i < Runs; i++)
        ASSERT_EQ(cmd->handler(cx, std::span<const std::string_view>(args)), 0);
    kt::out_flush(cx);
    std::string out = cap.rec.out();
    ASSERT_EQ(out.size(), size_t(Runs) * 40);
    int seen[20][20] = {};
    for (size_t at = 0; at < out.size(); at += 2) seen[out[at] - 'a'][(at / 2) % 20]++;
    double chi = 0, expected = Runs / 20.0;
    for (auto& line : seen)
        for (int count : line) chi += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi, 520.0);
}

} // namespace
