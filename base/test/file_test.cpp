#include "base/file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

std::string slurp(const std::string& p) {
    auto r = base::read_file(p, 1 << 30);
    return r ? *r : "<" + base::sys_error_text(r.error()) + ">";
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

TEST(WriteFileAtomic, CreatesAndReplacesWithTheRequestedMode) {
    Temp_Dir d;
    std::string f = d.path + "/settings";
    mode_t old_mask = umask(077);
    ASSERT_TRUE(base::write_file_atomic(f, "one", 0644));
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u); // the umask did not narrow it
    EXPECT_EQ(slurp(f), "one");

    ASSERT_TRUE(base::write_file_atomic(f, "two", 0600));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(slurp(f), "two");
    EXPECT_FALSE(exists(f + ".tmp"));
}

TEST(WriteFileAtomic, ErrorsLeaveTheOldFileAndNoTemporary) {
    Temp_Dir d;
    // The folder does not exist.
    auto r = base::write_file_atomic(d.path + "/missing/f", "x", 0600);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_EQ(base::sys_error_text(r.error()), "open: No such file or directory");

    // The target is a folder: the rename fails after the write.
    std::string dir_target = d.path + "/sub";
    ASSERT_EQ(mkdir(dir_target.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir_target + "/x").c_str(), 0700), 0);
    r = base::write_file_atomic(dir_target, "x", 0600);
    ASSERT_FALSE(r);
    EXPECT_STREQ(r.error().op, "rename");
    EXPECT_FALSE(exists(dir_target + ".tmp"));

    // A symbolic link where the temporary file goes is not followed.
    std::string f = d.path + "/f", victim = d.path + "/victim";
    ASSERT_TRUE(base::write_file_atomic(victim, "keep", 0600));
    ASSERT_EQ(symlink(victim.c_str(), (f + ".tmp").c_str()), 0);
    r = base::write_file_atomic(f, "x", 0600);
    EXPECT_FALSE(r);
    EXPECT_EQ(slurp(victim), "keep");
}

TEST(WriteFileAtomic, FailureInTheMiddleOfTheWriteKeepsTheOldFile) {
    Temp_Dir d;
    std::string f = d.path + "/data";
    ASSERT_TRUE(base::write_file_atomic(f, "old contents", 0600));
    // In a child, cap the file size so the write of a large file fails part-way.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        auto r = base::write_file_atomic(f, std::string(100'000, 'n'), 0600);
        _exit(!r && r.error().code == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should fail with EFBIG";
    EXPECT_EQ(slurp(f), "old contents");
    EXPECT_FALSE(exists(f + ".tmp"));
}

TEST(ReadFile, CapsAndKinds) {
    Temp_Dir d;
    std::string f = d.path + "/f";
    ASSERT_TRUE(base::write_file_atomic(f, std::string(1000, 'a'), 0600));
    EXPECT_EQ(base::read_file(f, 1000)->size(), 1000u);
    EXPECT_EQ(base::read_file(f, 999).error().code, EFBIG);
    EXPECT_EQ(base::read_file(d.path, 1000).error().code, EISDIR);
    EXPECT_EQ(base::read_file(d.path + "/none", 1000).error().code, ENOENT);
    // Files whose size stat does not tell (like /proc) are read to the end, within the cap.
    auto self = base::read_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(self);
    EXPECT_NE(self->find("Name:"), std::string::npos);
}

} // namespace
