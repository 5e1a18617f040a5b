// Cases of the busybox and toybox test suites for cut, fold, head, tail, paste and expand,
// written as rows from their published expectations; each table is also run against GNU
// coreutils, so a row holds only where the suites, GNU and our commands agree.
#include <gtest/gtest.h>

#include "tools/cmd/test/filter_fixture.h"
#include "tools/cmd/test/run_program.h"

namespace {

using kt_test::Diff_Row;
using namespace std::string_literals;

const std::string Fox = "one:two:three:four:five:six:seven\nalpha:beta:gamma:delta:epsilon\n"
                        "the quick brown fox jumps over the lazy dog\n";
const std::string Twelve = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n";

struct Suite {
    const char* name;
    std::vector<Diff_Row> rows;
};

const std::vector<Suite>& suites() {
    static const std::vector<Suite> all = {
        {"cut",
         {
             {{"-b", "3,3,3"}, "abcd\n", "c\n", "", 0},
             {{"-b", "1-3,2-5,7-9,9-10"}, Fox, "one:to:th\nalphabeta\nthe qick \n", "", 0},
             {{"-b", "3-8,4-6"}, Fox, "e:two:\npha:be\ne quic\n", "", 0},
             {{"-c", "4-10"}, Fox, ":two:th\nha:beta\n quick \n", "", 0},
             {{"-c", "41-"}, Fox, "\n\ndog\n", "", 0},
             {{"-c", "-39"},
              Fox,
              "one:two:three:four:five:six:seven\nalpha:beta:gamma:delta:epsilon\nthe quick brown fox jumps over the lazy\n",
              "",
              0},
             {{"-c", "40"}, Fox, "\n\n \n", "", 0},
             {{"-c", "3,5-7,10"}, Fox, "etwoh\npa:ba\nequi \n", "", 0},
             {{"-d", ":", "-f", "5-"},
              Fox,
              "five:six:seven\nepsilon\nthe quick brown fox jumps over the lazy dog\n",
              "",
              0},
             {{"-d", " ", "-f", "3"},
              Fox,
              "one:two:three:four:five:six:seven\nalpha:beta:gamma:delta:epsilon\nbrown\n",
              "",
              0},
             {{"-d", ":", "-f", "3", "-s"}, Fox, "three\ngamma\n", "", 0},
             {{"-d", " ", "-f", "3", "-s"}, Fox, "brown\n", "", 0},
             {{"-d", "a", "-f", "3", "-s"}, Fox, ":bet\n\n", "", 0},
             {{"-d", ":", "-f", "1-3"}, "a::b\n", "a::b\n", "", 0},
             {{"-d", ":", "-f", "3-5"}, "a::b\n", "b\n", "", 0},
             {{"-d", " ", "-f", "2-3"}, "a b c\n", "b c\n", "", 0},
             {{"-f", "1"}, "\n", "\n", "", 0},
             {{"-d", " ", "-f", "2", "-", "ab"}, "x y\n", "y\nb\nc\td\n", "", 0},
             {{"-z", "-b", "1"}, "ab\0cd\0"s, "a\0c\0"s, "", 0},
             {{"--complement", "-b", "2"}, "abc\n", "ac\n", "", 0},
             {{"-d", ":", "--output-delimiter=_", "-f", "1,3"}, "a:b:c\n", "a_c\n", "", 0},
         }},
        {"fold",
         {
             {{"-w", "7", "-s"}, "123456\n\t\nasdf", "123456\n\t\nasdf", "", 0},
             {{"-w1"},
              "q\nqq w eee r tttt y",
              "q\nq\nq\n \nw\n \ne\ne\ne\n \nr\n \nt\nt\nt\nt\n \ny",
              "",
              0},
             {{"-b", "-w", "2"}, "abcdef\n", "ab\ncd\nef\n", "", 0},
             {{"-s", "-w", "5"}, "ab cd ef\n", "ab \ncd ef\n", "", 0},
             {{"-w", "4"}, "\tab\n", "\t\nab\n", "", 0},
             {{"-s", "-w", "10"},
              "the quick brown fox jumps over the lazy dog\n",
              "the quick \nbrown fox \njumps \nover the \nlazy dog\n",
              "",
              0},
             {{"-w", "3"}, "abcdefg", "abc\ndef\ng", "", 0},
         }},
        {"head",
         {
             {{}, Twelve, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "", 0},
             {{"-n", "2"}, Twelve, "1\n2\n", "", 0},
             {{"-n", "-9"}, Twelve, "1\n2\n3\n", "", 0},
             {{"-c", "3"}, "abcdef", "abc", "", 0},
             {{"-c", "-3"}, "abcdef", "abc", "", 0},
             {{"-n", "1", "ab", "nums"}, "", "==> ab <==\na b\n\n==> nums <==\n1\n", "", 0},
             {{"-q", "-n", "1", "ab", "nums"}, "", "a b\n1\n", "", 0},
             {{"-v", "-n", "1", "ab"}, "", "==> ab <==\na b\n", "", 0},
             {{"-3"}, Twelve, "1\n2\n3\n", "", 0},
             {{"-n", "0"}, Twelve, "", "", 0},
             {{"-c", "1", "-n", "1"}, Twelve, "1\n", "", 0},
             {{"-z", "-n", "1"}, "a\0b\0"s, "a\0"s, "", 0},
         }},
        {"tail",
         {
             {{"-c", "+55"}, "qw", "", "", 0},
             {{"-c", "+5000"}, Twelve, "", "", 0},
             {{}, Twelve, "3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n", "", 0},
             {{"-n", "3"}, Twelve, "10\n11\n12\n", "", 0},
             {{"-n", "+10"}, Twelve, "10\n11\n12\n", "", 0},
             {{"-c", "5"}, Twelve, "1\n12\n", "", 0},
             {{"-c", "+5"}, "abcdefgh", "efgh", "", 0},
             {{"-3"}, Twelve, "10\n11\n12\n", "", 0},
             {{"-n", "-1"}, "a\nb", "b", "", 0},
             {{"-c", "0"}, "abc", "", "", 0},
             {{"-z", "-n", "1"}, "a\0b\0"s, "b\0"s, "", 0},
             {{"-n", "1", "ab", "nums"}, "", "==> ab <==\nc\td\n\n==> nums <==\n12\n", "", 0},
             {{"-n", "2", "nums"}, "", "11\n12\n", "", 0},
         }},
        {"paste",
         {
             {{"ab", "nums"},
              "",
              "a b\t1\nc\td\t2\n\t3\n\t4\n\t5\n\t6\n\t7\n\t8\n\t9\n\t10\n\t11\n\t12\n",
              "",
              0},
             {{"-d", ":", "ab", "nums"},
              "",
              "a b:1\nc\td:2\n:3\n:4\n:5\n:6\n:7\n:8\n:9\n:10\n:11\n:12\n",
              "",
              0},
             {{"-s", "ab", "nums"},
              "",
              "a b\tc\td\n1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\n",
              "",
              0},
             {{"-s", "-d", ","}, "1\n2\n3\n", "1,2,3\n", "", 0},
             {{"-", "-", "-"}, "1\n2\n3\n4\n5\n", "1\t2\t3\n4\t5\t\n", "", 0},
             {{"-d", "\\n", "ab", "ab"}, "", "a b\na b\nc\td\nc\td\n", "", 0},
             {{"-z", "-", "-"}, "a\0b\0c\0"s, "a\tb\0c\t\0"s, "", 0},
             {{"-d", "", "-", "-"}, "a\nb\nc\n", "ab\nc\n", "", 0},
         }},
        {"expand",
         {
             {{}, "\t12345678\t12345678\n", "        12345678        12345678\n", "", 0},
             {{"-t", "4"}, "a\tb\tc\n", "a   b   c\n", "", 0},
             {{"-t", "2,5"}, "\ta\tb\tc\n", "  a  b c\n", "", 0},
             {{"-i"}, "\ta\tb\n", "        a\tb\n", "", 0},
             {{}, "  \t \tx\n", "                x\n", "", 0},
         }},
    };
    return all;
}

TEST(Suites, Rows) {
    for (const Suite& s : suites()) {
        SCOPED_TRACE(s.name);
        kt_test::check_rows(s.name, s.rows, kt_test::fixture_dir(), false);
    }
}

TEST(Reference, SuiteRows) {
    for (const Suite& s : suites()) {
        SCOPED_TRACE(s.name);
        kt_test::check_rows_reference(std::string("/usr/bin/") + s.name, s.rows,
                                      kt_test::fixture_dir());
    }
}

} // namespace
