// split against GNU split 9.1 under LC_ALL=C: scenarios in fresh folders comparing output,
// messages, status and the files made (names, sizes and a digest of each). Where we differ on
// purpose (GNU adds ": Numerical result out of range" to the chunk errors; a bad K/N names the
// whole text) the expectations are rows of our own.
#include <gtest/gtest.h>
#include <string>

#include "tools/cmd/test/run_program.h"
#include "tools/cmd/test/scenario.h"

namespace {

std::string listed(const std::string& cmd) {
    return cmd + "; for f in $(ls | LC_ALL=C sort); do echo \"$f $(wc -c < $f) $(cksum < $f)\"; "
                 "done";
}

TEST(Split, SameAsGnu) {
    kt_test::scenarios_against_gnu(
        "split",
        {
            {"seq 2500 > in", listed("$T in; $T - p < /dev/null"), ""},
            {"head -c 20 /dev/zero > a; head -c 21 /dev/zero > b",
             listed("$T -b 10 a; $T -b 10 b y; $T -b 1K a k; $T -b 0x10 a; $T -b 1x a"), ""},
            {"printf '%024d\\nab\\ncd\\n%09d\\n' 0 0 > in; printf 'abcdefghijkl' > nl",
             listed("$T -C 10 in; $T -C 5 nl n"), ""},
            {"seq 300 > in", listed("$T -l 70 in; $T -77 in s; $T -l x in; $T -l '' in"), ""},
            {"printf 'a\\nb\\nc\\n' > abc; seq 100 > h",
             listed("$T -n r/2 abc; $T -n l/2/3 h | wc -l; $T -n r/3/3 h | head -3; "
                    "$T -n r/2 -e abc e; $T -n 2/3 h | wc -c"),
             ""},
            {"seq 91 > in", listed("$T -a 1 -n 27 in; $T -n 1000 in m; ls m* | head -2; rm m*"),
             ""},
            {"seq 91 > in",
             "$T -d -l 1 in; ls | tail -2; rm x*; $T -a 2 -d -l 1 in; echo $?; "
             "ls | tail -1",
             ""},
            {"seq 700 > in", "$T -l 1 in; ls | sed -n '649,652p'", ""},
            {"seq 91 > in",
             listed(
                 "$T --numeric-suffixes=99 -a 2 -l 100 in; $T --numeric-suffixes=100 -a 2 in; "
                 "$T --hex-suffixes=fe -a 2 -l 100 in h; $T --hex-suffixes=G in; "
                 "$T --numeric-suffixes=1x in; $T -x -l 30 in X; $T -d --numeric-suffixes=7 -l 50 in n"),
             ""},
            {"seq 9 > in",
             listed("$T -l 5 -b 3 in; $T -l 5 -l 6 in; $T -n 2 -n 2 in; $T a b c; $T missing; "
                    "$T --additional-suffix=/x in; "
                    "$T --additional-suffix=.txt -l 4 in s"),
             ""},
            {"seq 9 > in",
             listed("$T -a x in; $T -a 99999999999999999999 in; "
                    "$T -a 1 -l 1 in; echo $?"),
             ""},
            {"printf 'a\\0b\\0c' > z",
             listed("$T -t '\\0' -l 1 z; $T -t ab z; $T -t '' z; "
                    "$T -t a -t b z; $T -t a -t a -l 9 z t"),
             ""},
            {"seq 3 > in", "$T --verbose -l 1 in; $T -u -l 9 in u; ls u*", ""},
            {"printf abcdef > xaa", listed("$T -b 2 xaa"), ""},
            // An output name that leads to a device is written to, not refused.
            {"seq 3 > in; ln -s /dev/null xaa", listed("$T -l 2 in; echo $?"), ""},
            {"printf abcdef > in; ln in xab", listed("$T -b 2 in"), ""},
            // -n where the chunks are cut as GNU cuts them: sizes that N divides, and fewer
            // bytes than chunks.
            {"printf 0123456789 > ten; printf 012345678 > nine",
             listed("$T -n 20 ten t; $T -n 20/20 ten; $T -n 2/20 ten; $T -n 3 nine n; "
                    "$T -n l/3 nine l; $T -n 2/5 ten; $T -n 5 ten f"),
             ""},
        });
}

TEST(Split, OursWhereGnuDiffers) {
    std::string dir = kt_test::scratch_root() + "/split-ours";
    kt_test::run_program({"/bin/sh", "-c",
                          "mkdir -p " + dir + " && cd " + dir +
                              " && printf 0123456789 > ten && printf ab > two && seq 5 > five"},
                         "");
    static const kt_test::Diff_Row rows[] = {
        // N chunks of T bytes: chunk i starts at T / N * i + min(i, T mod N), so the first
        // T mod N chunks are a byte longer (GNU makes the last one longer: 3, 3, 4); whole
        // records go to the chunk where they start.
        {{"-n", "1/3", "ten"}, "", "0123", "", 0, true},
        {{"-n", "2/3", "ten"}, "", "456", "", 0, true},
        {{"-n", "3/3", "ten"}, "", "789", "", 0, true},
        {{"-n", "1/4", "-"}, "0123456789", "012", "", 0, true},
        {{"-n", "l/1/3", "five"}, "", "1\n2\n", "", 0, true},
        {{"-n", "l/2/3", "five"}, "", "3\n4\n", "", 0, true},
        {{"-n", "l/3/3", "five"}, "", "5\n", "", 0, true},
        {{"-n", "4/3", "ten"}, "", "", "split: invalid chunk number: '4'\n", 1, true},
        {{"-n", "0", "ten"}, "", "", "split: invalid number of chunks: '0'\n", 1, true},
        {{"-n", "l/2/3/4", "ten"}, "", "", "split: invalid number of chunks: 'l/2/3/4'\n", 1, true},
        // From a pipe the input is held in memory to learn its size.
        {{"-n", "2/2", "-"}, "abcd", "cd", "", 0, true},
        {{"-n", "l/2/2"}, "1\n2\n3\n", "3\n", "", 0, true},
        // GNU adds ": Numerical result out of range" to a zero size or count; an -a below zero
        // says so here; a size past 64 bits is the largest one; --filter is refused.
        {{"-b", "0", "ten"}, "", "", "split: invalid number of bytes: '0'\n", 1, true},
        {{"-l", "0", "ten"}, "", "", "split: invalid number of lines: '0'\n", 1, true},
        {{"-a", "-1", "ten"},
         "",
         "",
         "split: invalid suffix length: '-1': Numerical result out of range\n",
         1,
         true},
        {{"-b", "1Z", "two", "z"}, "", "", "", 0, true},
        {{"--filter=cat", "ten"}, "", "", "split: --filter is not supported\n", 1, true},
        // A suffix length no name can have is out of memory, not a crash.
        {{"-a", "9223372036854775807", "ten"}, "", "", "split: memory exhausted\n", 1, true},
    };
    kt_test::check_rows("split", rows, dir);
    kt_test::check_rows_reference("/usr/bin/split", rows, dir);
    // Standard input that is one of the names to write is refused before it is emptied.
    auto r = kt_test::run_program(
        {"/bin/sh", "-c", "cp two xaa && " + kt_test::tool_path() + " split -b 1 < xaa; cat xaa"},
        "", {}, dir);
    EXPECT_EQ(r.err, "split: 'xaa' would overwrite input; aborting\n");
    EXPECT_EQ(r.out.substr(0, 2), "ab");
    // The files made: 4, 3 and 3 bytes of ten; 1, 1 and 0 of two, or with -e only the two
    // that hold a byte, named xaa and xab.
    struct Files {
        std::string args, sizes;
    } files[] = {
        {"-n 3 ten", "xaa 4\nxab 3\nxac 3\n"},
        {"-n 3 two", "xaa 1\nxab 1\nxac 0\n"},
        {"-e -n 3 two", "xaa 1\nxab 1\n"},
    };
    for (const Files& f : files) {
        SCOPED_TRACE(f.args);
        auto made = kt_test::run_program(
            {"/bin/sh", "-c",
             "rm -f x* && " + kt_test::tool_path() + " split " + f.args +
                 " && for f in x*; do echo \"$f $(wc -c < $f)\"; done && rm -f x*"},
            "", {}, dir);
        EXPECT_EQ(made.out, f.sizes);
        EXPECT_EQ(made.status, 0);
    }
    // A count past 2^63 still makes its chunks in turn, empty ones too, until the five names
    // left below the largest counter run out.
    auto big = kt_test::run_program(
        {"/bin/sh", "-c",
         "rm -f x* && " + kt_test::tool_path() +
             " split -d -a 20 --numeric-suffixes=18446744073709551610 -n 18446744073709551615 "
             "-- - three < two; echo $?; for f in three*; do echo \"$f $(wc -c < $f)\"; done; "
             "rm -f three*"},
        "", {}, dir);
    EXPECT_EQ(big.err, "split: output file suffixes exhausted\n");
    EXPECT_EQ(big.out, "1\nthree18446744073709551610 1\nthree18446744073709551611 1\n"
                       "three18446744073709551612 0\nthree18446744073709551613 0\n"
                       "three18446744073709551614 0\n");
}

} // namespace
