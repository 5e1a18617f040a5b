// The file-system layer: removal, folder making, lexical and canonical paths, folder listings,
// file-system names, starting programs, kernel copies and /proc readers.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/test/capture.h"

namespace {

namespace stdfs = std::filesystem;

// Gives each test a fresh folder under /tmp and makes it the job's current folder, both as a
// descriptor and as text. The two have to name the same folder, since some calls are checked
// against the descriptor's view and others against the text.
class Fs : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/kt-fs-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Every path below is relative to the job's folder, never to the process's.
        cap.job.cwd_set = true;
        cap.job.cwd_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        cap.job.cwd_text = dir;
    }
    void TearDown() override {
        close(cap.job.cwd_fd);
        stdfs::remove_all(dir);
    }
    // Creates or replaces a file below the test folder; the temporary stream closes at the end of
    // the statement, so the text is on disk on return. Inside the fixture this name hides the
    // system call, which is why tests spell that one ::write.
    void write(const std::string& rel, const std::string& text) {
        std::ofstream(dir + "/" + rel) << text;
    }
    std::string dir;
    kt_test::Capture cap;
    // Bound to a part of cap, so it has to be declared after it.
    kt::Tool_Ctx& cx = cap.cx;
};

// Success comes out as an empty string, so one comparison covers both the good and the failing
// cases.
std::string text(kt::Error e) { return std::string(kt::err_text(e)); }

TEST_F(Fs, RemoveFilesAndEmptyFolders) {
    write("f", "x");
    stdfs::create_directories(dir + "/empty");
    stdfs::create_directories(dir + "/full/sub");
    struct Case {
        const char* path;
        const char* err;
    };
    // Removal does not descend: "full" holds one subfolder and is refused.
    const Case cases[] = {
        {"f", ""},
        {"empty", ""},
        {"full", "Directory not empty"},
        {"missing", "No such file or directory"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(kt::fs_remove(cx, c.path)), c.err) << c.path;
    EXPECT_FALSE(stdfs::exists(dir + "/f"));
    EXPECT_FALSE(stdfs::exists(dir + "/empty"));
}

TEST_F(Fs, MakeDirs) {
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "a/b/c")), "");
    EXPECT_TRUE(stdfs::is_directory(dir + "/a/b/c"));
    // Folders that already exist count as success, with or without a trailing slash.
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "a/b/c")), "");
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "a/b/c/")), "");
    write("plain", "x");
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "plain/b/c")), "Not a directory");
    // A backslash ends a parent name here but also stays in the final one, so this single call
    // leaves two folders, x and x\y.
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "x\\y")), "");
    EXPECT_TRUE(stdfs::is_directory(dir + "/x"));
    EXPECT_TRUE(stdfs::is_directory(dir + "/x\\y"));
    EXPECT_EQ(text(kt::fs_make_dirs(cx, "")), "");
}

TEST_F(Fs, OpenIsJobRelative) {
    write("notes.txt", "job notes");
    auto f = kt::fs_open(cx, "notes.txt", kt::Open_Read, 0);
    ASSERT_TRUE(f.has_value());
    char buf[64];
    EXPECT_EQ(read(f->fd(), buf, sizeof buf), 9);
    auto abs = kt::fs_open(cx, dir + "/notes.txt", kt::Open_Read, 0);
    EXPECT_TRUE(abs.has_value());
    // An empty path is refused here, whereas fs_realpath and fs_statfs take it as the job folder.
    auto empty = kt::fs_open(cx, "", kt::Open_Read, 0);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(text(empty.error()), "Invalid argument");
    auto missing = kt::fs_open(cx, "nope", kt::Open_Read, 0);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(kt::is_not_found(missing.error()));
    {
        auto w =
            kt::fs_open(cx, "new.txt", kt::Open_Write | kt::Open_Create | kt::Open_Exclusive, 0600);
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(::write(w->fd(), "hi", 2), 2);
        // Close-on-exec keeps the descriptor from leaking into programs started later.
        EXPECT_EQ(fcntl(w->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    }
    // The name exists from the block above, so the exclusive create has to fail and leave the two
    // bytes in place, as the read below confirms.
    auto again =
        kt::fs_open(cx, "new.txt", kt::Open_Write | kt::Open_Create | kt::Open_Exclusive, 0600);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(text(again.error()), "File exists");
    auto whole = kt::read_file_all(cx, "new.txt");
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(*whole, "hi");
}

TEST_F(Fs, LinksStatusAndTimes) {
    write("t", "12345");
    EXPECT_EQ(text(kt::fs_symlink(cx, "t", "l")), "");
    EXPECT_EQ(text(kt::fs_link(cx, "l", "hard")), "");
    auto link_st = kt::fs_stat(cx, "hard", false);
    ASSERT_TRUE(link_st.has_value());
    EXPECT_EQ(link_st->kind, kt::File_Kind::Symlink); // the link itself was linked
    auto st = kt::fs_stat(cx, "l", true);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(st->kind, kt::File_Kind::Regular);
    EXPECT_EQ(st->size, 5);
    EXPECT_EQ(st->btime, st->ctime);
    std::string target;
    EXPECT_TRUE(kt::read_link_target(cx, "l", target));
    EXPECT_EQ(target, "t");
    // 1000 seconds and 5 nanoseconds; the status reports one nanosecond count, 1000 * 1000000000 +
    // 5.
    kt::Time_Spec at{kt::Time_Spec::Tag::At, 1000, 5};
    EXPECT_EQ(text(kt::fs_set_times(cx, "t", at, at, false)), "");
    auto timed = kt::fs_stat(cx, "t", true);
    EXPECT_EQ(timed->mtime, 1000000000005);
    EXPECT_EQ(text(kt::fs_rename(cx, "t", "u")), "");
    EXPECT_TRUE(kt::fs_access(cx, "u", F_OK));
    EXPECT_FALSE(kt::fs_access(cx, "t", F_OK));
    EXPECT_EQ(text(kt::fs_chmod(cx, "u", 0600)), "");
    EXPECT_EQ(kt::fs_stat(cx, "u", true)->perm, 0600u);
    // The change without following: the file itself changes, a link to it is refused and its
    // target keeps its mode (what a link swapped in mid-walk must not lead to).
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(kt::fs_chmod_at_nofollow(dfd, "u", 0640), 0);
    EXPECT_EQ(kt::fs_stat(cx, "u", true)->perm, 0640u);
    EXPECT_EQ(text(kt::fs_symlink(cx, "u", "lu")), "");
    // Cleared so that the value checked below can only come from this call, which reports through
    // errno and not through an Error.
    errno = 0;
    EXPECT_EQ(kt::fs_chmod_at_nofollow(dfd, "lu", 0777), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(kt::fs_stat(cx, "u", true)->perm, 0640u);
    close(dfd);
    // The node to make is described by a status record: kind picks the type and perm the mode.
    kt::Stat_Info fifo;
    fifo.kind = kt::File_Kind::Fifo;
    fifo.perm = 0644;
    EXPECT_EQ(text(kt::fs_mknod(cx, "fifo", fifo)), "");
    EXPECT_EQ(kt::fs_stat(cx, "fifo", false)->kind, kt::File_Kind::Fifo);
}

// Where a filter refuses the kernel's no-follow mode change (EPERM as some container filters
// answer a call they do not know, or ENOSYS as an older kernel), the C library's stand-in still
// changes the file and still refuses the link. Checked in a child that installs the filter.
TEST_F(Fs, ChmodNoFollowWithoutTheKernelCall) {
    write("f", "x");
    ASSERT_EQ(symlink("f", (dir + "/l").c_str()), 0);
    for (int refusal : {EPERM, ENOSYS}) {
        SCOPED_TRACE(refusal);
        // Each round starts from 0600 again, so the 0640 found at its end was set by that round's
        // child.
        chmod((dir + "/f").c_str(), 0600);
        // An installed filter cannot be taken off again, so it has to live in a process that ends
        // with the round.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Loads the call number and compares it with 452: on a match the next instruction
            // returns the refusal as errno, otherwise one instruction is skipped and the call is
            // allowed.
            sock_filter code[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(refusal)),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog prog{uint16_t(sizeof code / sizeof code[0]), code};
            // The kernel lets an unprivileged process install a filter only after it has given up
            // gaining privileges, so this order matters.
            if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
                _exit(9);
            int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            bool file_ok = kt::fs_chmod_at_nofollow(dfd, "f", 0640) == 0;
            bool link_refused =
                kt::fs_chmod_at_nofollow(dfd, "l", 0777) != 0 && errno == EOPNOTSUPP;
            // Bit 1 reports the file and bit 2 the link, so 3 means both failed, while 9 above
            // means the filter was not installed. _exit skips the exit handlers and stream buffers
            // inherited from the parent.
            _exit((file_ok ? 0 : 1) | (link_refused ? 0 : 2));
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(kt::fs_stat(cx, "f", true)->perm, 0640u);
    }
}

TEST_F(Fs, PathsLexicalAndCanonical) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Purely textual: in "a//b/./c/.." the empty and "." parts drop out and ".." takes c away,
    // leaving a/b. At the root ".." vanishes, at the start of a relative path it stays, and an
    // empty result becomes ".".
    const Case clean[] = {
        {"a//b/./c/..", "a/b"}, {"/../x", "/x"},   {"../x", "../x"}, {"", "."},
        {"a/..", "."},          {"/a/b/", "/a/b"}, {"//", "/"},
    };
    for (const Case& c : clean) EXPECT_EQ(kt::path_clean(c.in), c.out) << c.in;

    // Only the text changes while the descriptor still points at the test folder, so the results
    // show that fs_lexabs works from the text. "../x" is joined and cleaned to /home/u/x, but an
    // absolute path comes back untouched, double slash included, and so does "c:\name".
    cap.job.cwd_text = "/home/u/p";
    const Case lexabs[] = {
        {"../x", "/home/u/x"},  {"a/./b", "/home/u/p/a/b"}, {"c:\\name", "c:\\name"},
        {"/etc//x", "/etc//x"}, {"", "/home/u/p"},
    };
    for (const Case& c : lexabs) EXPECT_EQ(*kt::fs_lexabs(cx, c.in), c.out) << c.in;
    cap.job.cwd_text = dir;
}

TEST_F(Fs, RealpathUsesTheJobFolder) {
    stdfs::create_directories(dir + "/sub");
    // The expected value is made canonical as well, since /tmp may itself be a link. fs_getcwd, in
    // contrast, returns the job's text as it was set.
    auto canon = stdfs::canonical(dir).string();
    EXPECT_EQ(*kt::fs_realpath(cx, ""), canon);
    EXPECT_EQ(*kt::fs_realpath(cx, "sub/../sub"), canon + "/sub");
    EXPECT_TRUE(kt::is_not_found(kt::fs_realpath(cx, "missing").error()));
    EXPECT_EQ(*kt::fs_getcwd(cx), dir);
}

TEST_F(Fs, FolderEntries) {
    stdfs::create_directories(dir + "/empty");
    auto none = kt::read_entries(cx, "empty", false);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    for (const char* n : {"c", "a", "b"}) write(n, n);
    auto all = kt::read_entries(cx, ".", true);
    ASSERT_TRUE(all.has_value());
    // Three files and the folder "empty"; "." and ".." are left out of this listing.
    ASSERT_EQ(all->size(), 4u);
    // With true as the last argument the entries come in inode order.
    for (size_t i = 1; i < all->size(); i++) EXPECT_LE((*all)[i - 1].ino, (*all)[i].ino);
    auto raw = kt::ls_read_dir(cx, "empty");
    EXPECT_EQ(raw->size(), 2u); // "." and ".." as the system lists them
    EXPECT_EQ(text(kt::read_entries(cx, "a", false).error()), "Not a directory");
}

TEST_F(Fs, FileSystemNames) {
    EXPECT_EQ(kt::fs_type_name(0x1021994), "tmpfs");
    EXPECT_EQ(kt::fs_type_name(0x4004), "isofs");
    // An unknown number gives an empty name, not an error.
    EXPECT_EQ(kt::fs_type_name(0x12345678), "");
    auto proc = kt::fs_statfs(cx, "/proc");
    ASSERT_TRUE(proc.has_value());
    EXPECT_EQ(proc->type_name, "proc");
    EXPECT_TRUE(kt::fs_statfs(cx, "").has_value()); // the job folder
    EXPECT_TRUE(kt::is_not_found(kt::fs_statfs(cx, "missing").error()));
}

TEST_F(Fs, StartingPrograms) {
    write("here.txt", "");
    // The result holds standard output alone: "err" is absent, and exit status 3 does not discard
    // what was printed. The ls line shows that the command runs in the job folder.
    EXPECT_EQ(kt::fs_process_exec(cx, "echo hi; echo err >&2; ls; exit 3"), "hi\nhere.txt\n");

    // Standard output given as descriptor 0 still reaches the child's descriptor 1.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Descriptor 0 of the test process is swapped for the pipe's write end during the start and
    // put back right after it, before any assertion can leave the test early.
    int saved = dup(0);
    dup2(p[1], 0);
    close(p[1]);
    kt::Process_Desc d;
    d.command = {"/bin/sh", "-c", "echo ok; pwd"};
    d.stdout_fd = 0;
    auto pid = kt::fs_process_start(cx, d);
    // This also closes the last write end held by the test process.
    dup2(saved, 0);
    close(saved);
    ASSERT_TRUE(pid.has_value());
    int status;
    // Waiting before reading works because the few bytes printed fit in the pipe, so the child
    // cannot block on a full one. The single read then finds all of its output.
    waitpid(*pid, &status, 0);
    char buf[4096];
    ssize_t n = read(p[0], buf, sizeof buf);
    close(p[0]);
    // A failed read gives -1, which is turned into length 0 before the cast to an unsigned size.
    EXPECT_EQ(std::string(buf, size_t(n > 0 ? n : 0)),
              "ok\n" + stdfs::canonical(dir).string() + "\n");

    // A program that cannot be started is reported by the start call itself, so there is no child
    // to wait for.
    kt::Process_Desc missing;
    missing.command = {"no-such-program-here"};
    EXPECT_TRUE(kt::is_not_found(kt::fs_process_start(cx, missing).error()));
    kt::Process_Desc not_exec;
    // The file exists but has no execute bit.
    not_exec.command = {dir + "/here.txt"};
    EXPECT_EQ(text(kt::fs_process_start(cx, not_exec).error()), "Permission denied");
    // An empty command list has an error of its own, not one taken from the system.
    kt::Process_Desc empty;
    EXPECT_EQ(kt::fs_process_start(cx, empty).error(),
              kt::gen_err(kt::General_Error::Invalid_Command));
}

TEST_F(Fs, KernelCopy) {
    write("src", std::string(100000, 'k'));
    write("empty", "");
    auto src = kt::fs_open(cx, "src", kt::Open_Read, 0);
    auto dst = kt::fs_open(cx, "dst", kt::Open_Write | kt::Open_Create, 0644);
    kt::Copy_Result r = kt::copy_fd_kernel(cx, src->stream(), dst->stream());
    EXPECT_TRUE(r.done);
    EXPECT_EQ(r.copied, 100000);
    // An empty source still counts as done with 0 bytes; the refused pipe below also copies 0 but
    // is not done, so callers have to look at done and not at the count.
    auto e = kt::fs_open(cx, "empty", kt::Open_Read, 0);
    kt::Copy_Result r0 = kt::copy_fd_kernel(cx, e->stream(), dst->stream());
    EXPECT_TRUE(r0.done);
    EXPECT_EQ(r0.copied, 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(::write(p[1], "abc", 3), 3);
    kt::Stream pipe_in = kt::fd_stream(p[0]);
    cx.hosted = true; // hosted: only a regular file is handed to the kernel
    kt::Copy_Result rp = kt::copy_fd_kernel(cx, &pipe_in, dst->stream());
    cx.hosted = false;
    EXPECT_FALSE(rp.done);
    EXPECT_EQ(rp.copied, 0);
    char buf[4];
    // Asking for four bytes and getting three shows that the whole "abc" is still there.
    EXPECT_EQ(read(p[0], buf, 4), 3); // nothing was taken from the pipe
    close(p[0]);
    close(p[1]);
}

TEST(Proc, ReadersGiveEmptyResultsOnFailure) {
    EXPECT_FALSE(kt::proc_read_text("/proc/self/status", 10).empty());
    EXPECT_TRUE(kt::proc_read_text("/proc/no-such", 10).empty());
    auto fds = kt::proc_list_dir("/proc/self/fd");
    // Relies on the test process having its standard input open.
    EXPECT_NE(std::find(fds.begin(), fds.end(), "0"), fds.end());
    EXPECT_TRUE(kt::proc_list_dir("/proc/no-such").empty());
    EXPECT_FALSE(kt::proc_readlink("/proc/self/exe").empty());
    EXPECT_TRUE(kt::proc_readlink("/proc/no-such").empty());
}

TEST(CpVerbose, LineAndOffloadNote) {
    kt_test::Capture cap;
    kt::Tool_Ctx& cx = cap.cx;
    // A reference to settings that outlive this test, so they are put back to their defaults at
    // the end.
    kt::Cp_Settings& cp = kt::cp_settings();
    // With verbose off the first call must print nothing, and the expected text holds no line for
    // it.
    cp.verbose = false;
    kt::cp_verbose_line(cx, "a", "b");
    // The backup note and the offload line belong to one copy: they appear with the first line
    // printed and are gone for 'c'. A name with a single quote in it is put in double quotes.
    cp = {true, true, " (backup: 'b~')", true};
    kt::cp_verbose_line(cx, "a", "it's");
    kt::cp_verbose_line(cx, "c", "d");
    // The recorder is read after the flush, so that buffered text has reached it.
    kt::out_flush(cx);
    EXPECT_EQ(cap.rec.out(),
              "'a' -> \"it's\" (backup: 'b~')\ncopy offload: yes, reflink: unsupported, sparse "
              "detection: no\n'c' -> 'd'\n");
    cp = {};
}

} // namespace
