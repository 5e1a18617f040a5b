// Whole-file writes and reads: the mode asked, the old file kept whole on every failure (no
// temporary left behind), concurrent writers with and without the lock beside a reader that
// must only ever see one whole version, the read's cap and the kinds of file it refuses.
#include "base/file.h"
#include "base/file_kind.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test/support/scratch.h"

namespace {

using kivo_test::Temp_Dir;

std::string slurp(const std::string& p) {
    auto r = base::read_file(p, 1 << 30);
    return r ? *r : "<" + base::sys_error_text(r.error()) + ">";
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}
using Names = std::vector<std::string>;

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
    EXPECT_EQ(names_in(d.path), (Names{"settings", "settings.lock"}));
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
    EXPECT_EQ(names_in(d.path), (Names{"sub", "sub.lock"}));

    // A symbolic link where the lock goes is not followed.
    std::string f = d.path + "/f", victim = d.path + "/victim";
    ASSERT_TRUE(base::write_file_atomic(victim, "keep", 0600));
    ASSERT_EQ(symlink(victim.c_str(), (f + ".lock").c_str()), 0);
    r = base::write_file_atomic(f, "x", 0600);
    EXPECT_FALSE(r);
    EXPECT_EQ(slurp(victim), "keep");
    EXPECT_FALSE(exists(f));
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
    EXPECT_EQ(names_in(d.path), (Names{"data", "data.lock"}));
}

// A file's contents as the writers below make them: "<letter>:<count>\n" and count letters.
std::string whole(char letter, int count) {
    return std::string(1, letter) + ":" + std::to_string(count) + "\n" + std::string(count, letter);
}
bool is_whole(const std::string& t) {
    size_t nl = t.find('\n');
    if (t.size() < 3 || t[1] != ':' || nl == std::string::npos) return false;
    return t == whole(t[0], std::atoi(t.c_str() + 2));
}

void concurrent_writers(const base::Atomic_Write& how, const Names& left);

// Writers that take turns on the lock, and writers that each rename their own temporary file
// (without the lock or the syncs): a reader sees one whole file either way.
TEST(WriteFileAtomic, ConcurrentWritersAndAReader) {
    static const struct {
        base::Atomic_Write how;
        Names left;
    } forms[] = {
        {{0600}, {"session.ini", "session.ini.lock"}},
        {{0600, false, false}, {"session.ini"}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.how.lock ? "locked" : "unlocked");
        concurrent_writers(form.how, form.left);
    }
}

void concurrent_writers(const base::Atomic_Write& how, const Names& left) {
    Temp_Dir d;
    std::string f = d.path + "/session.ini";
    ASSERT_TRUE(base::write_file_atomic(f, whole('a', 10), how));
    const int writers = 3, writes = 60;
    std::vector<pid_t> kids;
    for (int w = 0; w < writers; ++w) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < writes; ++i)
                if (!base::write_file_atomic(f, whole((char)('b' + w), 20000 + 997 * (i % 13)),
                                             how))
                    failed++;
            _exit(failed == 0 ? 0 : 1);
        }
        kids.push_back(pid);
    }
    // Read while they write: every read sees one whole file.
    int reads = 0, torn = 0, running = writers;
    while (running > 0) {
        std::string t = slurp(f);
        reads++;
        if (!is_whole(t)) torn++;
        int status;
        while (running > 0 && waitpid(-1, &status, WNOHANG) > 0) {
            running--;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed";
        }
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_TRUE(is_whole(slurp(f)));
    EXPECT_EQ(names_in(d.path), left);
}

TEST(ReadFile, CapsAndKinds) {
    Temp_Dir d;
    std::string f = d.path + "/f";
    ASSERT_TRUE(base::write_file_atomic(f, std::string(1000, 'a'), 0600));
    EXPECT_EQ(base::read_file(f, 1000)->size(), 1000u);
    EXPECT_EQ(base::read_file(f, 999).error().code, EFBIG);
    EXPECT_EQ(base::read_file(d.path, 1000).error().code, EISDIR);
    EXPECT_EQ(base::read_file(d.path + "/none", 1000).error().code, ENOENT);
    // Neither a device nor a FIFO is read, and a FIFO without a writer is not waited for.
    std::string fifo = d.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(base::read_file(fifo, 1000).error().code, EINVAL);
    EXPECT_EQ(base::read_file("/dev/zero", 1000).error().code, EINVAL);
    // Files whose size stat does not tell (like /proc) are read to the end, within the cap.
    auto self = base::read_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(self);
    EXPECT_NE(self->find("Name:"), std::string::npos);
    EXPECT_EQ(base::read_file("/proc/self/status", 10).error().code, EFBIG);
    EXPECT_TRUE(base::read_file("/proc/self/status", self->size() + 4096));
}

// Kinds as stat reports them for real files of each kind, and their names.
TEST(FileKind, OfRealFilesAndNames) {
    Temp_Dir d;
    std::string f = d.path + "/f", l = d.path + "/l", p = d.path + "/p";
    ASSERT_TRUE(base::write_file_atomic(f, "", 0600));
    ASSERT_EQ(symlink("f", l.c_str()), 0);
    ASSERT_EQ(mkfifo(p.c_str(), 0600), 0);
    const struct {
        std::string path;
        base::File_Kind kind;
        const char* name; // for size 0
    } cases[] = {
        {"/dev/null", base::File_Kind::Char_Device, "character special file"},
        {d.path, base::File_Kind::Directory, "directory"},
        {f, base::File_Kind::Regular, "regular empty file"},
        {l, base::File_Kind::Symlink, "symbolic link"},
        {p, base::File_Kind::Fifo, "fifo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        struct stat st;
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
        EXPECT_EQ(base::file_kind_of(st.st_mode), c.kind);
        EXPECT_STREQ(base::file_kind_name(c.kind, 0), c.name);
    }
    EXPECT_STREQ(base::file_kind_name(base::File_Kind::Regular, 1), "regular file");
    EXPECT_STREQ(base::file_kind_name(base::File_Kind::Socket, 0), "socket");
    EXPECT_STREQ(base::file_kind_name(base::File_Kind::Block_Device, 0), "block special file");
    EXPECT_STREQ(base::file_kind_name(base::File_Kind::Unknown, 0), "weird file");
}

} // namespace
