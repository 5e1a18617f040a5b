// The Linux side of the file-system layer: file-system status and names, /proc readers, starting
// programs, and kernel copies between descriptors. Covered by tools/cmd/test/fs_test.cpp.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

// The process's own environment, which proc_spawn hands to a child when the caller's env list is
// empty. Both fs_process_start and fs_process_exec reach proc_spawn through start_with_fds, which
// fills in missing descriptors and turns a failed start into an Error; the first leaves waiting
// for the child to its caller, the second waits itself.
extern char** environ;

namespace kt {

bool fs_birth_time(Tool_Ctx& cx, std::string_view path, bool follow, int64_t* ns) {
    std::string p(path);
    struct statx sx {};
    int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    // statx may succeed without knowing the birth time, so the returned mask has to be tested as
    // well. On false, *ns is left unchanged.
    if (statx(fs_dir_fd(cx), p.c_str(), flags, STATX_BTIME, &sx) != 0 ||
        !(sx.stx_mask & STATX_BTIME))
        return false;
    *ns = int64_t(sx.stx_btime.tv_sec) * Nanos_Per_Sec + sx.stx_btime.tv_nsec;
    return true;
}

namespace {

struct Fs_Name {
    uint64_t magic;
    std::string_view name;
};

// Searched in order; several magics share a name.
constexpr Fs_Name fs_names_source[] = {
    {0x6969, "nfs"},
    {0xef53, "ext2/ext3"},
    {0x1021994, "tmpfs"},
    {0x9fa0, "proc"},
    {0x62656572, "sysfs"},
    {0x58465342, "xfs"},
    {0x9123683e, "btrfs"},
    {0x794c7630, "overlayfs"},
    {0x65735546, "fuseblk"},
    {0x1021997, "v9fs"},
    {0x4d44, "msdos"},
    {0x5346544e, "ntfs"},
    {0x137f, "minix"},
    {0x138f, "minix (30 char.names)"},
    {0x2468, "minix v2"},
    {0x2478, "minix v2 (30 char.names)"},
    {0x4d5a, "minix3"},
    {0x73717368, "squashfs"},
    {0x28cd3d45, "cramfs"},
    {0x858458f6, "ramfs"},
    {0x1cd1, "devpts"},
    {0x1373, "devfs"},
    {0x42494e4d, "binfmt_misc"},
    {0x64626720, "debugfs"},
    {0x27e0eb, "cgroupfs"},
    {0x63677270, "cgroup2fs"},
    {0x74726163, "tracefs"},
    {0x6e736673, "nsfs"},
    {0xcafe4a11, "bpf_fs"},
    {0x15013346, "udf"},
    {0x9660, "isofs"},
    {0x4244, "hfs"},
    {0x482b, "hfsplus"},
    {0x3153464a, "jfs"},
    {0x52654973, "reiserfs"},
    {0xf2f52010, "f2fs"},
    {0x2fc12fc1, "zfs"},
    {0xde5e81e4, "efivarfs"},
    {0x50495045, "pipefs"},
    {0x534f434b, "sockfs"},
    {0x9041934, "anon-inode FS"},
    {0x19800202, "mqueue"},
    {0x958458f6, "hugetlbfs"},
    {0x73636673, "securityfs"},
    {0xf97cff8c, "selinux"},
    {0x6165676c, "pstorefs"},
    {0x24051905, "ubifs"},
    {0x62646576, "bdevfs"},
    {0x1badface, "bfs"},
    {0xc36400, "ceph"},
    {0xff534d42, "cifs"},
    {0x73757245, "coda"},
    {0x414a53, "efs"},
    {0x137d, "ext"},
    {0xef51, "ext2"},
    {0x7461636f, "ocfs2"},
    {0x7c7c6673, "prl_fs"},
    {0x9fa1, "openprom"},
    {0x517b, "smb"},
    {0x12ff7b7, "coh"},
    {0x12ff7b4, "xenix"},
    {0x12ff7b5, "sysv4"},
    {0x12ff7b6, "sysv2"},
    {0x11954, "ufs"},
    {0x54190100, "ufs byteswapped"},
    {0x13111a8, "ibrix"},
    {0x3434, "nilfs"},
    {0x7655821, "rdt"},
    {0x13661366, "balloon-kvm"},
    {0x5a3c69f0, "aafs"},
    {0x4004, "isofs"},
    {0x4000, "isofs"},
    {0x7c0, "isofs"},
    {0x72b6, "jffs2"},
    {0x187, "autofs"},
    {0x93a, "autofs"},
    {0xad7a2f2a, "autofs"},
};
constexpr auto fs_names = base::text_rows<fs_names_source, &Fs_Name::name>();
// The build stops when the number of rows changes, so this count has to be updated together with
// the table.
static_assert(std::size(fs_names) == 77);

// Copies are asked for in chunks of at most this much.
constexpr size_t Kernel_Copy_Max = 1u << 30;

// An empty text means that there is no job folder, and the callers then leave a path as it was
// given.
std::string job_folder_text(Tool_Ctx& cx) {
    Host_Job* job = cx.job;
    return job && job->cwd_set ? job->cwd_text : std::string();
}

// The pointers refer to the strings in v, so v must outlive the list and stay unchanged while it
// is used. The closing null is how the spawn calls find the end.
std::vector<char*> c_list(const std::vector<std::string>& v) {
    std::vector<char*> out;
    out.reserve(v.size() + 1);
    for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// Starts a program with descriptors already checked (none needs moving away from 0 to 2).
base::Result<pid_t, Error> start_with_fds(const Process_Desc& d, std::string dir, int in, int out,
                                          int err) {
    if (d.command.empty()) return base::err(gen_err(General_Error::Invalid_Command));
    int null_fd = -1;
    // One descriptor serves every stream that was not given. It is opened before the checks below
    // because it may itself get a number from 0 to 2 when one of those is free, and then it has to
    // be moved like a given one.
    if (in < 0 || out < 0 || err < 0) null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (in < 0) in = null_fd;
    if (out < 0) out = null_fd;
    if (err < 0) err = null_fd;
    // A given descriptor that an earlier move onto 0..2 would overwrite is first copied away.
    int dups[3] = {-1, -1, -1};
    if (in == 1 || in == 2) in = dups[0] = fcntl(in, F_DUPFD_CLOEXEC, 3);
    // proc_spawn fills 0, 1 and 2 in that order. With out at 0, the input would already have been
    // moved onto 0 when out is copied onto 1, and the program would write to its input; a
    // duplicate at 3 or higher avoids that.
    if (out == 0 || out == 2) out = dups[1] = fcntl(out, F_DUPFD_CLOEXEC, 3);
    if (err == 0 || err == 1) err = dups[2] = fcntl(err, F_DUPFD_CLOEXEC, 3);
    pid_t pid = -1;
    bool ok = proc_spawn(d.command, d.env, dir, in, out, err, &pid);
    // The reason is saved before the closes below, which may overwrite errno.
    int why = ok ? 0 : errno;
    // The child has its own copies by now, so the null device and the duplicates are closed here
    // whether or not the start worked. Descriptors given by the caller stay open.
    if (null_fd >= 0) close(null_fd);
    for (int fd : dups)
        if (fd >= 0) close(fd);
    if (!ok) {
        // A start refused for its arguments or memory is told as such; a path search answers
        // "not found" or "not allowed" as below, whichever folder of PATH it tried last.
        if (why != 0 && why != ENOENT && why != ENOTDIR && why != EACCES)
            return base::err(sys_err(why));
        const std::string& prog = d.command[0];
        struct stat st;
        // A command written with a "/" that stat finds is reported as refused; otherwise the
        // answer is that it does not exist, also for a bare name sought along PATH.
        if (prog.find('/') != std::string::npos && stat(prog.c_str(), &st) == 0)
            return base::err(sys_err(EACCES));
        return base::err(gen_err(General_Error::Not_Exist));
    }
    return pid;
}

} // namespace

// The result refers to the constant table, so it stays valid for the whole run.
std::string_view fs_type_name(uint64_t magic) {
    for (const Fs_Name& n : fs_names)
        if (n.magic == magic) return n.name;
    return {};
}

base::Result<Fs_Stat, Error> fs_statfs(Tool_Ctx& cx, std::string_view path) {
    std::string full(path);
    std::string folder = job_folder_text(cx);
    // statfs takes no folder descriptor, so a relative path is joined to the job's folder as text:
    // "a" in "/work" becomes "/work/a".
    if (!folder.empty() && (path.empty() || path[0] != '/')) {
        full = folder;
        full.push_back('/');
        full.append(path);
    }
    if (full.empty()) full.push_back('.');
    struct statfs st;
    if (statfs(full.c_str(), &st) != 0) return base::err(sys_err(errno));
    Fs_Stat s;
    // f_type can be a signed type; keeping the low 32 bits lets a magic with its top bit set, such
    // as 0x9123683e, match the table even after sign extension.
    s.type = uint64_t(st.f_type) & 0xffffffffu;
    s.type_name = fs_type_name(s.type);
    s.bsize = st.f_bsize;
    s.frsize = st.f_frsize;
    s.blocks = int64_t(st.f_blocks);
    s.bfree = int64_t(st.f_bfree);
    s.bavail = int64_t(st.f_bavail);
    s.files = int64_t(st.f_files);
    s.ffree = int64_t(st.f_ffree);
    int halves[2];
    std::memcpy(halves, &st.f_fsid, sizeof halves);
    // The first half becomes the high 32 bits: halves 1 and 2 give 0x0000000100000002. The casts
    // to uint32_t keep a negative half from spreading ones into the other.
    s.fsid = (uint64_t(uint32_t(halves[0])) << 32) | uint32_t(halves[1]);
    s.namelen = st.f_namelen;
    return s;
}

std::vector<std::string> proc_list_dir(std::string_view path) {
    std::vector<std::string> out;
    std::string p(path);
    // No job is involved here: the path goes to the system as given.
    int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    DIR* d = fdopendir(fd);
    // A failed fdopendir leaves fd with this function; after a successful one, closedir closes it.
    if (!d) {
        close(fd);
        return out;
    }
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    closedir(d);
    return out;
}

std::string proc_readlink(std::string_view path) {
    char buf[4096];
    std::string p(path);
    ssize_t n = readlink(p.c_str(), buf, sizeof buf);
    // readlink writes no NUL, so the text is built from the returned length; failure and an empty
    // text give the same result.
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string proc_read_text(std::string_view path, size_t limit) {
    std::string p(path), out;
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[65536];
    // Files in /proc commonly report a size of zero, so the text is read until read returns
    // nothing. An interrupted read is repeated; another error ends the loop and keeps what was
    // read so far.
    while (out.size() < limit) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(fd);
    return out;
}

// The program a name without "/" starts, looked up along the PATH of `env` ("/usr/bin:/bin"
// when it has none): the first executable regular file; empty when there is none.
static std::string search_path(const std::string& name, const std::vector<std::string>& env) {
    std::string path = "/usr/bin:/bin";
    for (const std::string& e : env)
        if (e.starts_with("PATH=")) {
            // The five characters of "PATH=" are cut off, and the first such entry wins.
            path = e.substr(5);
            break;
        }
    size_t at = 0;
    for (;;) {
        size_t colon = path.find(':', at);
        // For "/usr/bin:/bin" the first round takes "/usr/bin" and the second, finding no further
        // colon, takes the rest.
        std::string dir =
            path.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // An empty element, as at the start of ":/bin", means the current folder.
        std::string full = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        // A folder may carry execute permission too, so the test for a regular file is needed
        // besides access.
        if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
            return full;
        if (colon == std::string::npos) return {};
        at = colon + 1;
    }
}

int fs_chmod_at_nofollow(int dir_fd, const char* name, mode_t mode) {
    // The kernel's own call (Linux 6.6) is one system call; the C library's stand-in for older
    // kernels opens the file by a path-only descriptor and changes it through /proc, four.
    constexpr long Sys_Fchmodat2 = 452;
    // Some container filters answer a call they do not know with EPERM, not ENOSYS: the stand-in
    // decides then, and once it succeeds where the kernel's call was refused, that one is not
    // tried again.
    static std::atomic<bool> missing{false};
    // Relaxed order is enough: the flag guards no other data, and a thread that misses an update
    // makes one more attempt at the kernel's call.
    if (!missing.load(std::memory_order_relaxed)) {
        if (syscall(Sys_Fchmodat2, dir_fd, name, unsigned(mode), AT_SYMLINK_NOFOLLOW) == 0)
            return 0;
        if (errno != ENOSYS && errno != EPERM) return -1;
        bool refused = errno == EPERM;
        int rc = fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW);
        if (!refused || rc == 0) missing.store(true, std::memory_order_relaxed);
        return rc;
    }
    return fchmodat(dir_fd, name, mode, AT_SYMLINK_NOFOLLOW);
}

bool proc_spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                const std::string& dir, int in_fd, int out_fd, int err_fd, pid_t* pid) {
    if (argv.empty()) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order they are added, so a source numbered 0 to 2 can be
    // overwritten by an earlier one; start_with_fds moves such sources away first. A copy made by
    // dup2 stays open across the start even when its source is marked close-on-exec.
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal actions and no blocked signals, whatever the
    // calling thread (a hosted task blocks SIGPIPE) had.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // args and envp point into argv and env, which stay unchanged until the spawn call has
    // returned.
    std::vector<char*> args = c_list(argv);
    std::vector<char*> envp = env.empty() ? std::vector<char*>() : c_list(env);
    pid_t child = -1;
    int r;
    // posix_spawnp would search the PATH of the calling process, so it is used only when env is
    // empty or the name holds a "/" and needs no search.
    if (!env.empty() && argv[0].find('/') == std::string::npos) {
        // Looked up along the PATH of the environment the child gets (a hosted job's own),
        // not the process's.
        std::string program = search_path(argv[0], env);
        r = program.empty()
                ? ENOENT
                : posix_spawn(&child, program.c_str(), &fa, &attr, args.data(), envp.data());
    } else {
        r = posix_spawnp(&child, argv[0].c_str(), &fa, &attr, args.data(),
                         env.empty() ? environ : envp.data());
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The spawn calls return the error number and do not report it through errno. *pid is written
    // only on success.
    if (r != 0) {
        errno = r; // why the start failed, for the caller's message
        return false;
    }
    *pid = child;
    return true;
}

base::Result<pid_t, Error> fs_process_start(Tool_Ctx& cx, const Process_Desc& d) {
    std::string dir = d.working_dir;
    std::string folder = job_folder_text(cx);
    if (!folder.empty()) {
        // An empty working directory means the job's folder, and a relative one is taken from it:
        // "sub" in "/work" starts in "/work/sub". Without a job folder, the text is passed on as
        // given.
        if (dir.empty()) dir = folder;
        else if (!path_is_abs(dir)) dir = folder + "/" + dir;
    }
    return start_with_fds(d, dir, d.stdin_fd, d.stdout_fd, d.stderr_fd);
}

std::string fs_process_exec(Tool_Ctx& cx, std::string_view command_line) {
    // Output the command has buffered is written before the line runs, so whatever the line writes
    // to the same place comes after it.
    out_flush(cx);
    std::string out;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return out;
    Process_Desc d;
    d.command = {"/bin/sh", "-c", std::string(command_line)};
    // The line reads from and sends its errors to "/dev/null"; only its standard output comes back
    // through the pipe.
    auto pid = start_with_fds(d, job_folder_text(cx), -1, p[1], -1);
    // The writing end must be closed here before reading: while this process held it open, read
    // would never see the end of the pipe.
    close(p[1]);
    if (!pid) {
        close(p[0]);
        return out;
    }
    char buf[4096];
    // The pipe is emptied before the wait below. Waiting first could hang, because a child that
    // fills the pipe blocks until somebody reads.
    for (;;) {
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    close(p[0]);
    int status;
    // The child has to be waited for or it stays as a zombie. Its exit status is not passed on, so
    // a failed line shows only in the text it wrote.
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {}
    return out;
}

Copy_Result copy_fd_kernel(Tool_Ctx& cx, Stream* src, Stream* dst) {
    Copy_Result r;
    if (!src || !dst || src->fd < 0 || dst->fd < 0) return r;
    // In a hosted run only a regular file is copied this way. For other sources the result has
    // done false and no error, which tells the caller to copy the data itself.
    if (cx.hosted) {
        struct stat st;
        if (fstat(src->fd, &st) != 0 || !S_ISREG(st.st_mode)) return r;
    }
    bool first = true;
    for (;;) {
        // The null offsets make the call use and advance both descriptors' own positions, so a
        // later round, sendfile or the caller carries on where the last chunk ended.
        ssize_t n = copy_file_range(src->fd, nullptr, dst->fd, nullptr, Kernel_Copy_Max, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            r.copied += n;
            first = false;
            continue;
        }
        if (n == 0) {
            r.done = true;
            return r;
        }
        // An error before the first byte may only mean that this pair of descriptors is not
        // supported, so sendfile gets a try. Once bytes have moved, the error is returned, with
        // copied telling how far it got.
        if (!first) {
            r.err = sys_err(errno);
            return r;
        }
        break;
    }
    for (;;) {
        // sendfile takes the destination first, the reverse of copy_file_range.
        ssize_t n = sendfile(dst->fd, src->fd, nullptr, Kernel_Copy_Max);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            r.copied += n;
            continue;
        }
        if (n == 0) {
            r.done = true;
            return r;
        }
        r.err = sys_err(errno);
        return r; // not done; the caller copies the rest itself
    }
}

Cp_Settings& cp_settings() {
    // The settings last as long as the thread, so what one copy leaves here is seen by the next
    // copy on the same thread, but not by other threads.
    thread_local Cp_Settings settings;
    return settings;
}

void cp_verbose_line(Tool_Ctx& cx, std::string_view source, std::string_view dest) {
    Cp_Settings& cp = cp_settings();
    if (!cp.verbose) return;
    std::string line(quote(source));
    line.append(" -> ").append(quote(dest)).append(cp.note).push_back('\n');
    out_bytes(cx, line);
    // The note belongs to one copy; left in place, it would show up again on the next file's line.
    cp.note.clear();
    if (cp.debug && cp.offload)
        out_bytes(cx, "copy offload: yes, reflink: unsupported, sparse detection: no\n");
    // Reset after the debug line has used it, so the next copy reports an offload only if it sets
    // the flag itself.
    cp.offload = false;
}

} // namespace kt
