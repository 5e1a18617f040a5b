// The terminfo entry: its exact text, compiled by Debian's tic into a home of the test's own,
// the source kept in the per-user private folder (never a fixed name in /tmp) and gone
// afterwards, and the messages when tic is missing or fails.
#include "src/app/program/terminfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "test/support/scratch.h"

namespace {

using kivo_test::Env_Scope;
using kivo_test::Temp_Dir;

bool exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

TEST(Terminfo, EntryText) {
    EXPECT_EQ(std::strlen(app::terminfo_entry), 1095u);
    std::string_view t = app::terminfo_entry;
    EXPECT_TRUE(t.starts_with("# KivoTerm's terminfo entry, written from terminfo(5)"));
    EXPECT_NE(t.find("\nkivoterm|KivoTerm terminal,\n"), std::string::npos);
    EXPECT_NE(t.find("\n\tSync=\\E[?2026%?%p1%{1}%-%tl%eh%;,\n"), std::string::npos);
    EXPECT_TRUE(t.ends_with("\n\tuse=xterm-256color,\n"));
}

TEST(Terminfo, InstallsWithTic) {
    Temp_Dir run, home;
    Env_Scope r("XDG_RUNTIME_DIR", run.path.c_str());
    Env_Scope h("HOME", home.path.c_str());
    std::string source = app::terminfo_source_path();
    EXPECT_EQ(source, run.path + "/kivoterm/kivoterm.terminfo");
    struct stat st;
    ASSERT_EQ(::stat((run.path + "/kivoterm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A link planted where the source goes is replaced, not written through.
    std::string victim = home.path + "/victim";
    ASSERT_TRUE(base::write_file_atomic(victim, "keep", 0600));
    ASSERT_EQ(::symlink(victim.c_str(), source.c_str()), 0);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app::terminfo_install();
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "kivoterm: the kivoterm entry is in " + home.path + "/.terminfo\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(exists(home.path + "/.terminfo/k/kivoterm")) << err;
    EXPECT_FALSE(exists(source));
    EXPECT_EQ(*base::read_file(victim, 100), "keep");
}

TEST(Terminfo, TicMissingOrFailing) {
    Temp_Dir run, home, bin;
    Env_Scope r("XDG_RUNTIME_DIR", run.path.c_str());
    Env_Scope h("HOME", home.path.c_str());
    std::string source = run.path + "/kivoterm/kivoterm.terminfo";
    {
        Env_Scope path("PATH", bin.path.c_str());
        testing::internal::CaptureStderr();
        app::terminfo_install();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "kivoterm: tic is not installed (ncurses' tools)\n");
        EXPECT_EQ(*base::read_file(source, 4096), app::terminfo_entry); // left behind
    }
    // A tic that fails: its target cannot be made.
    Temp_Dir other;
    Env_Scope h2("HOME", other.path.c_str());
    ASSERT_TRUE(base::write_file_atomic(other.path + "/.terminfo", "a file", 0600));
    testing::internal::CaptureStderr();
    app::terminfo_install();
    EXPECT_TRUE(testing::internal::GetCapturedStderr().ends_with("kivoterm: tic failed\n"));
    EXPECT_FALSE(exists(source));
}

} // namespace
