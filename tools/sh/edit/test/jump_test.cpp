// j, jc and jo run by the kivosh program over a jump database written here (the terminal's
// file format), with a stand-in xdg-open that notes the folder it was asked to open.
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test/support/run.h"
#include "tools/sh/edit/lineedit.h"
#include "tools/sh/test/harness.h"

namespace kivosh {
namespace {

using test::make_temp_dir;
using test::remove_tree;
using test::write_file;

// The file manager runs on its own: wait (at most five seconds) until it has noted the folder.
const std::string kWait_Opened =
    "i=0; while [ ! -s opened ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i + 1)); done; ";

class Jump : public ::testing::Test {
protected:
    void SetUp() override {
        dir = make_temp_dir();
        for (const char* d :
             {"/w", "/w/proj", "/w/proj/src", "/w/other", "/.home", "/.home/data", "/bin"})
            mkdir((dir + d).c_str(), 0755);
        db_path = dir + "/.home/data/jump.db";
        int64_t now = int64_t(time(nullptr));
        auto line = [&](const char* score, int64_t age, const std::string& path) {
            return std::string(score) + "\t" + std::to_string(now - age) + "\t" + path + "\n";
        };
        db_text = "kivoterm-jump 1\n" + line("10.000", 1800, dir + "/w/proj") +
                  line("3.000", 3 * 86400, dir + "/w/other") + line("5.000", 100, dir + "/w/gone") +
                  line("2.000", 100, dir + "/w/proj/src");
        write_file(db_path, db_text);
        write_file(dir + "/bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened\"\n");
        chmod((dir + "/bin/xdg-open").c_str(), 0755);
    }
    void TearDown() override { remove_tree(dir); }

    test::Ran run(const std::string& script) {
        return test::run_program(test::kivosh_path(), "kivosh", {"-c", script}, dir);
    }

    std::string dir, db_path, db_text;
};

TEST(JumpNum, FractionCutNotRounded) {
    struct Case {
        bool fraction;
        double value;
        const char* text;
    } cases[] = {
        {true, 40.0, "40.0"},  {true, 1.5, "1.5"}, {true, 0.99999, "0.9"}, {true, 2.25, "2.2"},
        {true, -0.75, "-0.7"}, {false, 3.0, "3"},  {false, -2.9, "-2"},    {false, 0.0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(jump_num(c.fraction, c.value), c.text);
    }
}

TEST_F(Jump, GoesToTheRankedFolder) {
    struct Case {
        std::string script, out, err;
        int64_t status;
    } cases[] = {
        // score x recency weight, in table order: 10 x 4, 3 x 0.5, 5 x 4, 2 x 4.
        {"j --stat",
         "40.0:\t" + dir + "/w/proj\n1.5:\t" + dir + "/w/other\n20.0:\t" + dir + "/w/gone\n8.0:\t" +
             dir + "/w/proj/src\n",
         "", 0},
        {"j -s | wc -l", "4\n", "", 0},
        {"j proj; pwd", dir + "/w/proj\n", "", 0},
        // The last word must fall in the base name: src, not proj.
        {"j pro sr; pwd", dir + "/w/proj/src\n", "", 0},
        // A folder that is gone is never the answer.
        {"j gone", "", "j: no folder matches 'gone'", 1},
        {"cd w/proj; jc; pwd", dir + "/w/proj/src\n", "", 0},
        {"cd w/other; jc proj", "", "jc: no folder matches 'proj'", 1},
        {"j; pwd", dir + "\n", "", 0},
        {"cd w/proj; j ..; pwd", dir + "/w\n", "", 0},
        {"cd w; j proj/src; pwd", dir + "/w/proj/src\n", "", 0},
        {"j " + dir + "/w/nope", "", "j: no folder matches '" + dir + "/w/nope'", 1},
        {"cd w; cd proj; j -; pwd", dir + "/w\n" + dir + "/w\n", "", 0},
        {"j -x", "", "j: unknown option -x (kivotool jump --help)", 2},
        {"jc -x", "", "jc: no folder matches '-x'", 1},
        {"j -- --stat", "", "j: no folder matches '--stat'", 1},
        {"PATH=$HOME/bin:$PATH; jo other; echo $?; " + kWait_Opened + "cat opened; pwd",
         "0\n" + dir + "/w/other\n" + dir + "\n", "", 0},
        // The note of the row before is taken away first, or the wait would end at once on it.
        {"rm -f opened; PATH=$HOME/bin:$PATH; cd w; jo; cd ..; " + kWait_Opened + "cat opened",
         dir + "\n", "", 0},
        {"PATH=/nowhere; jo other", "", "jo: cannot open " + dir + "/w/other", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        test::Ran r = run(c.script);
        EXPECT_EQ(r.out, c.out);
        if (c.err.empty()) EXPECT_EQ(r.err, "");
        else EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.status, c.status);
    }
    // Lookups and jumps from a script leave the database as it was.
    EXPECT_EQ(kivo_test::file_text(db_path), db_text);
}

TEST_F(Jump, PurgeDropsVanishedFolders) {
    test::Ran r = run("j --purge");
    EXPECT_EQ(r.out, "Purged 1 entry.\n");
    std::string after = kivo_test::file_text(db_path);
    EXPECT_EQ(after.find("/w/gone"), std::string::npos);
    EXPECT_NE(after.find("/w/other"), std::string::npos);
    // Nothing gone: the count 0, and the file is not written again (its old time stays).
    const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, db_path.c_str(), old_times, 0), 0);
    r = run("j --purge");
    EXPECT_EQ(r.out, "Purged 0 entries.\n");
    struct stat st;
    ASSERT_EQ(stat(db_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(kivo_test::file_text(db_path), after);
}

TEST_F(Jump, MissingOrForeignDatabaseIsEmpty) {
    for (const char* text : {"", "kivoterm-jump 2\n10.000\t1\t/tmp\n", "garbage"}) {
        SCOPED_TRACE(text);
        write_file(db_path, text);
        test::Ran r = run("j --stat; j proj");
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("j: no folder matches 'proj'"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

} // namespace
} // namespace kivosh
