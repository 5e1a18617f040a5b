// touch: each command line run through kivotool and GNU touch 9.1 under TZ=Europe/Paris in fresh
// folders, comparing messages, statuses and the times stat reads back afterwards: -t stamps, -d
// dates (the free-form reader), -r with and without -d, -a/-m, -c, -h on a link, --time words,
// "-", several files and the error texts.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/test/run_program.h"

namespace {

// Holds the results of one run in a form that can be compared with another: touch's own output,
// messages and status, and the times as text read by stat.
struct Outcome {
    std::string out, err, times;
    int status;
};

// Runs one program on a folder prepared the same way for both, so a difference in the outcome
// comes from the program. The folder is removed once the times have been read.
Outcome touch_in_fresh_folder(const std::string& program, const std::vector<std::string>& args,
                              bool ours) {
    char tmpl[] = "/tmp/kt-touch-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    std::string dir = tmpl;
    std::ofstream(dir + "/old") << "x";
    std::filesystem::create_symlink("nowhere", dir + "/dangling");
    // The system's touch sets the starting time in both cases, so the program under test does not
    // prepare its own ground. A known old time shows which of the two times -a or -m left alone.
    std::vector<std::string> setup = {"/usr/bin/touch", "-d", "@1000000000.25", dir + "/old"};
    kt_test::run_program(setup, "");
    // The GNU program is also started under the bare name "touch", its path being passed
    // separately, so that error messages begin alike and can be compared whole.
    std::vector<std::string> argv =
        ours ? std::vector<std::string>{program, "touch"} : std::vector<std::string>{"touch"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"TZ=Europe/Paris"};
    auto r = ours ? kt_test::run_program(argv, "", env, dir)
                  : kt_test::run_program(argv, "", env, dir, 1 << 20, program);
    // Times of what is there now; a time of "now" shows as such, being different per run.
    auto shown = kt_test::run_program(
        {"/bin/sh", "-c",
         "now=$(date +%s); for f in old new other dangling; do [ -e $f ] || [ -L $f ] || "
         "continue; set -- $(stat -c '%X %x %Y %y' $f); a=$1; m=$(stat -c %Y $f); "
         "[ $((now - $(stat -c %X $f))) -lt 100 ] && a=now; [ $((now - m)) -lt 100 ] && m=now; "
         "echo \"$f $a $m $(stat -c '%x|%y' $f | sed 's/[0-9]*:[0-9]*:[0-9.]* //g')\"; done"},
        "", env, dir);
    std::filesystem::remove_all(dir);
    return {r.out, r.err, shown.out, r.status};
}

TEST(Touch, AgreesWithCoreutils) {
    // No expected values are stored, as GNU touch supplies them. Among the edges are 29 February
    // in a common year, the two-digit years 69 and 68 on either side of the century split, seconds
    // 60 and 61, and 02:30 on the night when Paris clocks skip that hour.
    const std::vector<std::vector<std::string>> rows = {
        {"new"},
        {"-t", "202402291200", "new"},
        {"-t", "202302291200", "new"},
        {"-t", "6901010000", "new"},
        {"-t", "6801010000", "new"},
        {"-t", "01011200.60", "new"},
        {"-t", "01011200.61", "new"},
        {"-t", "01011200.5", "new"},
        {"-t", "0101120", "new"},
        {"-t", "01011260", "new"},
        {"-t", "202403311230.07", "old"},
        {"-d", "2024-02-29 10:00", "new"},
        {"-d", "2024-02-29 10:00 +1 year", "new", "other"},
        {"-d", "@1700000000.5", "old"},
        {"-d", "2026-03-29 02:30", "new"},
        {"-d", "bad", "new"},
        {"-a", "-d", "@5", "old"},
        {"-m", "-d", "@5", "old"},
        {"-a", "-m", "-d", "@7", "old"},
        {"--time=a", "-d", "@5", "old"},
        {"--time=mod", "-d", "@5", "old"},
        {"--time=", "old"},
        {"--time=x", "old"},
        {"-r", "old", "new"},
        {"-r", "old", "-d", "+1 day", "new"},
        {"-r", "missing", "new"},
        {"-t", "202401010000", "-d", "now", "new"},
        {"-t", "202401010000", "-r", "old", "new"},
        {"-c", "new"},
        {"-c", "-d", "@5", "old", "new"},
        {"-h", "new"},
        {"-h", "-d", "@3", "dangling"},
        {"-d", "@3", "nodir/new"},
        {},
    };
    for (const auto& args : rows) {
        std::string line;
        // Brackets make an empty argument or one with blanks visible in the failure text.
        for (const std::string& a : args) line += " [" + a + "]";
        SCOPED_TRACE("touch" + line);
        Outcome ours = touch_in_fresh_folder(kt_test::tool_path(), args, true);
        Outcome gnu = touch_in_fresh_folder("/usr/bin/touch", args, false);
        EXPECT_EQ(ours.out, gnu.out);
        EXPECT_EQ(ours.err, gnu.err);
        EXPECT_EQ(ours.status, gnu.status);
        EXPECT_EQ(ours.times, gnu.times);
    }
}

// "-" is the command's standard output.
TEST(Touch, StandardOutput) {
    char tmpl[] = "/tmp/kt-touch-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string f = std::string(tmpl) + "/out";
    // The shell opens the file as touch's standard output, so the time has to be set through that
    // descriptor. stat runs after it, outside the redirection, and its answer reaches r.out.
    auto r = kt_test::run_program(
        {"/bin/sh", "-c", kt_test::tool_path() + " touch -d @4 - > " + f + "; stat -c %Y " + f},
        "");
    EXPECT_EQ(r.out, "4\n");
    std::filesystem::remove_all(tmpl);
}

} // namespace
