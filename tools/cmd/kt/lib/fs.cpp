// Path operations relative to the job's folder. Covered by tools/cmd/test/fs_test.cpp and
// tools/cmd/test/hosted_test.cpp.
#include "tools/cmd/kt/lib/fs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "base/arena.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

namespace {

// A NUL-terminated copy of a path for a system call; on the stack when it fits.
class Cpath {
public:
    // The path need not end in NUL, so its bytes are copied and the NUL is added here. c() may
    // point into this object, so its result is valid only while the Cpath lives; the functions
    // below build one inside the system call's argument list, where it lasts until the call has
    // returned.
    explicit Cpath(std::string_view p) {
        // The strict comparison leaves room for the NUL: with a PATH_MAX of 4096, a path of 4095
        // bytes stays on the stack and one of 4096 goes to big_.
        if (p.size() < sizeof small_) {
            std::memcpy(small_, p.data(), p.size());
            small_[p.size()] = 0;
            ptr_ = small_;
        } else {
            big_.assign(p);
            ptr_ = big_.c_str();
        }
    }
    const char* c() const { return ptr_; }

private:
    char small_[PATH_MAX];
    std::string big_;
    const char* ptr_;
};

// Null covers both no job and a job without a folder of its own; the callers then fall back to the
// process's folder.
Host_Job* job_with_folder(Tool_Ctx& cx) {
    Host_Job* job = cx.job;
    return job && job->cwd_set ? job : nullptr;
}

// The seconds are widened to 64 bits before the multiplication, so a narrower time_t cannot
// overflow in it.
int64_t nanos(const timespec& t) { return int64_t(t.tv_sec) * Nanos_Per_Sec + t.tv_nsec; }

// Which standard stream a device name means in a hosted run: 0, 1, 2, or -1.
int std_stream_name(std::string_view p) {
    if (p == "/dev/stdin") return 0;
    if (p == "/dev/stdout") return 1;
    if (p == "/dev/stderr") return 2;
    constexpr std::string_view fd_prefix = "/dev/fd/";
    if (p.substr(0, fd_prefix.size()) != fd_prefix) return -1;
    std::string_view num = p.substr(fd_prefix.size());
    // "/dev/fd/" with nothing after it names the folder, not a stream.
    if (num.empty()) return -1;
    // One character that is not a digit is enough to refuse the name: "/dev/fd/1x" gives -1 and is
    // treated as an ordinary path.
    for (char c : num)
        if (c < '0' || c > '9') return -1;
    while (num.size() > 1 && num[0] == '0') num.remove_prefix(1);
    // Leading zeros are gone by now, with the last digit kept: "/dev/fd/002" has become "2" and
    // gives 2, while "12" still has two digits and gives -1.
    if (num.size() == 1 && num[0] <= '2') return num[0] - '0';
    return -1;
}

// For Omit and Now the kernel looks only at the marker in tv_nsec, so tv_sec can stay zero.
timespec to_timespec(Time_Spec t) {
    timespec ts{};
    switch (t.tag) {
    case Time_Spec::Tag::Omit: ts.tv_nsec = UTIME_OMIT; break;
    case Time_Spec::Tag::Now: ts.tv_nsec = UTIME_NOW; break;
    case Time_Spec::Tag::At:
        ts.tv_sec = t.sec;
        ts.tv_nsec = t.nsec;
        break;
    }
    return ts;
}

} // namespace

// ---- File handles ----------------------------------------------------------------------------

File_Handle::File_Handle(int fd) : stream_(fd_stream(fd)) {}
// The source is left with an empty stream, so its destructor does not close the descriptor this
// handle now owns.
File_Handle::File_Handle(File_Handle&& o) noexcept : stream_(o.stream_) { o.stream_ = Stream{}; }
File_Handle& File_Handle::operator=(File_Handle&& o) noexcept {
    // Without this test, assigning a handle to itself would close the descriptor it is meant to
    // keep. Otherwise the descriptor held so far is closed first, since nothing would own it after
    // the overwrite.
    if (this != &o) {
        close();
        stream_ = o.stream_;
        o.stream_ = Stream{};
    }
    return *this;
}
File_Handle::~File_Handle() { close(); }
int File_Handle::release() {
    // The descriptor is read before the reset; after it, close() and the destructor find nothing
    // to close.
    int fd = stream_.fd;
    stream_ = Stream{};
    return fd;
}
void File_Handle::close() {
    // The reset below makes a second call, or the destructor after an explicit close, do nothing.
    if (stream_.fd >= 0) ::close(stream_.fd);
    stream_ = Stream{};
}

// ---- Paths -----------------------------------------------------------------------------------

int fs_dir_fd(Tool_Ctx& cx) {
    // AT_FDCWD makes the "at" calls resolve a relative path against the process's folder; an
    // absolute path ignores the descriptor either way. The descriptor remains the job's, so a
    // caller must not close it.
    Host_Job* job = job_with_folder(cx);
    return job ? job->cwd_fd : AT_FDCWD;
}

base::Result<File_Handle, Error> fs_open(Tool_Ctx& cx, std::string_view path, uint32_t flags,
                                         mode_t perm) {
    Tool_Ctx& o = cx;
    // The device names are redirected only for a job that does not have its own process. A stream
    // that is not present falls through, and its name is then opened like an ordinary path.
    if (o.job && !o.own_process) {
        int which = std_stream_name(path);
        Stream* s = which == 0 ? &o.in : which == 1 ? &o.out : which == 2 ? &o.err : nullptr;
        if (s && s->present()) {
            // Output still buffered has to go out before the caller writes through the new
            // descriptor, or the two would land in the wrong order.
            if (which == 1) out_flush(cx);
            // The caller gets a duplicate, so closing its File_Handle leaves the job's stream
            // open. The duplicate is numbered 3 or higher, so it cannot fill a free standard
            // number, and it shares its file offset with the original.
            int fd = fcntl(s->fd, F_DUPFD_CLOEXEC, 3);
            if (fd < 0) return base::err(sys_err(errno));
            return File_Handle(fd);
        }
    }
    if (path.empty()) return base::err(gen_err(General_Error::Invalid_Path));
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY stops a terminal
    // opened by name from becoming the controlling terminal.
    int mode = O_CLOEXEC | O_NOCTTY;
    // The access modes are values, not bits to be combined, so reading plus writing needs its own
    // case. With neither flag set the file is opened for reading.
    if ((flags & Open_Read) && (flags & Open_Write)) mode |= O_RDWR;
    else if (flags & Open_Write) mode |= O_WRONLY;
    else mode |= O_RDONLY;
    if (flags & Open_Append) mode |= O_APPEND;
    if (flags & Open_Create) mode |= O_CREAT;
    if (flags & Open_Exclusive) mode |= O_EXCL;
    if (flags & Open_Truncate) mode |= O_TRUNC;
    if (flags & Open_Sync) mode |= O_DSYNC;
    // perm matters only when O_CREAT makes a new file, and the umask then applies to it.
    int fd = openat(fs_dir_fd(cx), Cpath(path).c(), mode, perm);
    if (fd < 0) return base::err(sys_err(errno));
    return File_Handle(fd);
}

namespace {

Stat_Info stat_info(const struct stat& st) {
    Stat_Info s;
    s.kind = base::file_kind_of(st.st_mode);
    // The mask keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the
    // file type: 0100644 becomes 0644.
    s.perm = st.st_mode & 07777;
    s.nlink = int64_t(st.st_nlink);
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    s.size = st.st_size;
    s.blocks = st.st_blocks;
    s.blksize = st.st_blksize;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.rdev = st.st_rdev;
    s.mtime = nanos(st.st_mtim);
    s.atime = nanos(st.st_atim);
    s.ctime = nanos(st.st_ctim);
    // struct stat has no birth time, so the change time fills the field; fs_birth_time asks the
    // system for the real one.
    s.btime = s.ctime;
    return s;
}

} // namespace

// Takes the descriptor itself, so a callback of each_dir_entry can look at an entry by its bare
// name. With follow false, a link gives its own status.
base::Result<Stat_Info, Error> fs_stat_at(int dir_fd, std::string_view path, bool follow) {
    struct stat st;
    if (fstatat(dir_fd, Cpath(path).c(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return base::err(sys_err(errno));
    return stat_info(st);
}

base::Result<Stat_Info, Error> stream_stat(const Stream* s) {
    if (!s || s->fd < 0) return base::err(stream_err(Stream_Error::Unsupported));
    struct stat st;
    if (fstat(s->fd, &st) != 0) return base::err(sys_err(errno));
    return stat_info(st);
}

int64_t stream_tell(const Stream* s) {
    if (!s || s->fd < 0) return -1;
    // Moving by zero from the current position changes nothing and reports the offset.
    off_t at = lseek(s->fd, 0, SEEK_CUR);
    return at < 0 ? -1 : int64_t(at);
}

bool stream_seek(const Stream* s, int64_t offset) {
    // lseek returns the new offset, so the comparison also turns its -1 into false.
    return s && s->fd >= 0 && offset >= 0 && lseek(s->fd, off_t(offset), SEEK_SET) == offset;
}

Io_Result stream_pread(const Stream* s, char* buf, size_t n, int64_t offset) {
    if (!s || s->fd < 0) return {0, stream_err(Stream_Error::Unsupported)};
    for (;;) {
        // The read may give fewer bytes than n, and gives 0 at the end of the file.
        ssize_t r = pread(s->fd, buf, n, off_t(offset));
        if (r >= 0) return {r, no_error};
        if (errno != EINTR) return {0, sys_err(errno)};
    }
}

base::Result<Stat_Info, Error> fs_stat(Tool_Ctx& cx, std::string_view path, bool follow) {
    return fs_stat_at(fs_dir_fd(cx), path, follow);
}

base::Result<std::string, Error> fs_read_link(Tool_Ctx& cx, std::string_view path) {
    char buf[Link_Text_Max];
    // readlinkat writes no NUL, so the length of the text comes from its return value alone.
    ssize_t n = readlinkat(fs_dir_fd(cx), Cpath(path).c(), buf, sizeof buf);
    if (n < 0) return base::err(sys_err(errno));
    return std::string(buf, size_t(n));
}

// For callers that do not need the reason of a failure: out is changed only on success.
bool read_link_target(Tool_Ctx& cx, std::string_view path, std::string& out) {
    auto r = fs_read_link(cx, path);
    if (!r) return false;
    out = std::move(*r);
    return true;
}

bool fs_access(Tool_Ctx& cx, std::string_view path, int mode) {
    // With flags 0 the check uses the real user and group, not the effective ones.
    return faccessat(fs_dir_fd(cx), Cpath(path).c(), mode, 0) == 0;
}

bool fs_writable(Tool_Ctx& cx, std::string_view path) { return fs_access(cx, path, W_OK); }

Error fs_mkdir(Tool_Ctx& cx, std::string_view path, mode_t mode) {
    return mkdirat(fs_dir_fd(cx), Cpath(path).c(), mode) == 0 ? no_error : sys_err(errno);
}

Error fs_chmod(Tool_Ctx& cx, std::string_view path, mode_t mode) {
    // This follows a link; fs_chmod_at_nofollow is the counterpart that does not.
    return fchmodat(fs_dir_fd(cx), Cpath(path).c(), mode, 0) == 0 ? no_error : sys_err(errno);
}

Error fs_sync_file(Tool_Ctx& cx, std::string_view path, Sync_Kind kind) {
    // O_NONBLOCK keeps the open from waiting, for example on a FIFO without a writer.
    int fd = openat(fs_dir_fd(cx), Cpath(path).c(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return sys_err(errno);
    int r = kind == Sync_Kind::File_System ? syncfs(fd)
            : kind == Sync_Kind::Data      ? fdatasync(fd)
                                           : fsync(fd);
    // The error is saved before close, which may overwrite errno.
    int e = r == 0 ? 0 : errno;
    close(fd);
    if (kind != Sync_Kind::File_System && (e == EINVAL || e == EBADF)) e = 0;
    return sys_err(e);
}

Error fs_rename(Tool_Ctx& cx, std::string_view from, std::string_view to) {
    int d = fs_dir_fd(cx);
    return renameat(d, Cpath(from).c(), d, Cpath(to).c()) == 0 ? no_error : sys_err(errno);
}

Error fs_unlink_at(Tool_Ctx& cx, std::string_view path, bool is_folder) {
    return unlinkat(fs_dir_fd(cx), Cpath(path).c(), is_folder ? AT_REMOVEDIR : 0) == 0
               ? no_error
               : sys_err(errno);
}

Error fs_remove(Tool_Ctx& cx, std::string_view path) {
    Error e = fs_unlink_at(cx, path, false);
    // Linux answers EISDIR when asked to unlink a folder, and POSIX names EPERM. Either one leads
    // to a second try as a folder, whose own result is returned, such as ENOTEMPTY.
    if (e == sys_err(EPERM) || e == sys_err(EISDIR)) return fs_unlink_at(cx, path, true);
    return e;
}

Error fs_link(Tool_Ctx& cx, std::string_view existing, std::string_view new_path) {
    int d = fs_dir_fd(cx);
    // Flags 0 gives a symbolic link itself a second name, not the file it points to.
    return linkat(d, Cpath(existing).c(), d, Cpath(new_path).c(), 0) == 0 ? no_error
                                                                          : sys_err(errno);
}

Error fs_symlink(Tool_Ctx& cx, std::string_view target, std::string_view link_path) {
    // The target is stored as given and not resolved against the job's folder: the system reads a
    // relative target from the folder that holds the link.
    return symlinkat(Cpath(target).c(), fs_dir_fd(cx), Cpath(link_path).c()) == 0 ? no_error
                                                                                  : sys_err(errno);
}

int fs_lchown(Tool_Ctx& cx, std::string_view path, const Stat_Info& st) {
    // Hands back the raw 0 or -1 with the reason in errno, and changes a link itself, not its
    // target.
    return fchownat(fs_dir_fd(cx), Cpath(path).c(), st.uid, st.gid, AT_SYMLINK_NOFOLLOW);
}

int fs_utimens(Tool_Ctx& cx, std::string_view path, const Stat_Info& st, bool no_follow) {
    timespec ts[2];
    ts[0].tv_sec = st.atime / Nanos_Per_Sec;
    ts[0].tv_nsec = st.atime % Nanos_Per_Sec;
    ts[1].tv_sec = st.mtime / Nanos_Per_Sec;
    ts[1].tv_nsec = st.mtime % Nanos_Per_Sec;
    return utimensat(fs_dir_fd(cx), Cpath(path).c(), ts, no_follow ? AT_SYMLINK_NOFOLLOW : 0);
}

Error fs_set_times(Tool_Ctx& cx, std::string_view path, Time_Spec atime, Time_Spec mtime,
                   bool no_follow, File_Handle* file) {
    // The calls expect the access time first, then the modification time. When file is given, path
    // and no_follow are not used.
    timespec ts[2] = {to_timespec(atime), to_timespec(mtime)};
    int r =
        file ? futimens(file->fd(), ts)
             : utimensat(fs_dir_fd(cx), Cpath(path).c(), ts, no_follow ? AT_SYMLINK_NOFOLLOW : 0);
    return r == 0 ? no_error : sys_err(errno);
}

Error fs_mknod(Tool_Ctx& cx, std::string_view path, const Stat_Info& st) {
    // A kind without a case below creates a regular file; st.rdev matters only for the two device
    // kinds.
    mode_t type = S_IFREG;
    switch (st.kind) {
    case File_Kind::Fifo: type = S_IFIFO; break;
    case File_Kind::Socket: type = S_IFSOCK; break;
    case File_Kind::Char_Device: type = S_IFCHR; break;
    case File_Kind::Block_Device: type = S_IFBLK; break;
    default: break;
    }
    return mknodat(fs_dir_fd(cx), Cpath(path).c(), type | (st.perm & 07777), dev_t(st.rdev)) == 0
               ? no_error
               : sys_err(errno);
}

base::Result<std::string, Error> fs_realpath(Tool_Ctx& cx, std::string_view path) {
    std::string full(path);
    // realpath takes no folder descriptor, so the job's folder is put in front as text: "a" in
    // "/work" becomes "/work/a". An empty path means the folder itself.
    if (Host_Job* job = job_with_folder(cx); job && (path.empty() || path[0] != '/')) {
        full = job->cwd_text;
        if (full.empty() || full.back() != '/') full.push_back('/');
        full.append(path);
    }
    if (full.empty()) full = ".";
    // Given a null buffer, realpath allocates the result, which must go back through free once it
    // is copied.
    char* r = realpath(full.c_str(), nullptr);
    if (!r) return base::err(sys_err(errno));
    std::string out(r);
    std::free(r);
    return out;
}

base::Result<std::string, Error> fs_getcwd(Tool_Ctx& cx) {
    if (Host_Job* job = job_with_folder(cx)) return job->cwd_text;
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return base::err(sys_err(errno));
    return std::string(buf);
}

std::string_view path_join_shown(std::string_view folder, std::string_view name) {
    bool slash = !folder.empty() && folder.back() == '/';
    base::Arena& a = base::scratch();
    // !slash counts as 1 or 0: "a" and "b" need 1 + 1 + 1 = 3 bytes, "a/" and "b" need 2 + 0 + 1 =
    // 3. The extra byte allocated holds a NUL that the returned length leaves out.
    size_t n = folder.size() + !slash + name.size();
    char* p = base::arena_array<char>(a, n + 1);
    std::memcpy(p, folder.data(), folder.size());
    if (!slash) p[folder.size()] = '/';
    std::memcpy(p + n - name.size(), name.data(), name.size());
    p[n] = 0;
    return {p, n};
}

bool path_is_abs(std::string_view p) {
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    // Accepts a drive form such as "C:/x"; "C:x", with no separator after the colon, is not
    // absolute.
    return p.size() >= 3 && p[1] == ':' && (p[2] == '/' || p[2] == '\\');
}

std::string path_clean(std::string_view p) {
    if (p.empty()) return ".";
    bool rooted = p[0] == '/';
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        std::string_view el = p.substr(i, j - i);
        i = j + 1;
        if (el.empty() || el == ".") continue;
        if (el == "..") {
            // A ".." that was kept cannot be cancelled by the next one, so "a/../../b" gives
            // "../b". Nothing lies above the root, so "/../b" gives "/b".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(el);
            continue;
        }
        parts.push_back(el);
    }
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out.push_back('/');
        out.append(parts[k]);
    }
    // The elements may have cancelled out, as in "a/..", which leaves nothing to name the folder.
    return out.empty() ? "." : out;
}

base::Result<std::string, Error> fs_lexabs(Tool_Ctx& cx, std::string_view path) {
    // An absolute path comes back as given; path_clean is applied only to a joined one.
    if (path_is_abs(path)) return std::string(path);
    auto cwd = fs_getcwd(cx);
    if (!cwd) return base::err(cwd.error());
    std::string full = *cwd;
    // When the folder is "/" this doubles the separator, and path_clean drops the empty element
    // between the two.
    full.push_back('/');
    full.append(path);
    return path_clean(full);
}

Error fs_make_dirs(Tool_Ctx& cx, std::string_view path) {
    if (path.empty()) return no_error;
    auto is_dir = [&cx](std::string_view p) {
        auto st = fs_stat(cx, p, true);
        return st && st->kind == File_Kind::Directory;
    };
    // Starting at 1 keeps a leading "/" from giving an empty parent. For "a/b/c" the parents "a"
    // and "a/b" are handled in turn, and the full path after the loop.
    for (size_t i = 1; i < path.size(); i++) {
        if (path[i] != '/' && path[i] != '\\') continue;
        std::string_view parent = path.substr(0, i);
        // The result is dropped because a parent that is still missing makes the last fs_mkdir
        // fail, and that error is returned.
        if (!is_dir(parent)) (void)fs_mkdir(cx, parent, 0777);
    }
    if (is_dir(path)) return no_error;
    Error e = fs_mkdir(cx, path, 0777);
    // Another process may have made the folder between the test and the call, which is no failure.
    if (e == sys_err(EEXIST) && is_dir(path)) return no_error;
    return e;
}

Error each_dir_entry(Tool_Ctx& cx, std::string_view path,
                     const std::function<void(int dir_fd, Dir_Entry&)>& take) {
    int fd = openat(fs_dir_fd(cx), Cpath(path).c(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sys_err(errno);
    // On success the DIR owns fd and closedir closes it; only a failed fdopendir leaves it to be
    // closed here.
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return sys_err(e);
    }
    // One entry serves the whole listing. take may move the name out, as ls_read_dir does, because
    // the fields are set again for the next entry.
    Dir_Entry de;
    while (dirent* e = readdir(d)) {
        de.name = e->d_name;
        de.ino = e->d_ino;
        switch (e->d_type) {
        case DT_REG: de.kind = File_Kind::Regular; break;
        case DT_DIR: de.kind = File_Kind::Directory; break;
        case DT_LNK: de.kind = File_Kind::Symlink; break;
        case DT_FIFO: de.kind = File_Kind::Fifo; break;
        case DT_SOCK: de.kind = File_Kind::Socket; break;
        case DT_CHR: de.kind = File_Kind::Char_Device; break;
        case DT_BLK: de.kind = File_Kind::Block_Device; break;
        // Some file systems report no type; a caller that needs the kind then has to stat the
        // entry.
        default: de.kind = File_Kind::Unknown; break;
        }
        // The descriptor belongs to the DIR, so take must not close it or use it after the listing
        // has ended.
        take(dirfd(d), de);
    }
    closedir(d);
    return no_error;
}

base::Result<std::vector<Dir_Entry>, Error> ls_read_dir(Tool_Ctx& cx, std::string_view path) {
    std::vector<Dir_Entry> out;
    if (Error e = each_dir_entry(cx, path, [&](int, Dir_Entry& d) { out.push_back(std::move(d)); }))
        return base::err(e);
    return out;
}

base::Result<std::vector<Dir_Entry>, Error> read_entries(Tool_Ctx& cx, std::string_view path,
                                                         bool by_inode) {
    auto r = ls_read_dir(cx, path);
    if (!r) return r;
    std::vector<Dir_Entry>& v = *r;
    std::erase_if(v, [](const Dir_Entry& e) { return e.name == "." || e.name == ".."; });
    // The sort is stable, so entries with the same inode number, such as hard links, keep the
    // order in which they were listed.
    if (by_inode && v.size() > 1)
        std::stable_sort(v.begin(), v.end(),
                         [](const Dir_Entry& a, const Dir_Entry& b) { return a.ino < b.ino; });
    return r;
}

base::Result<std::string, Error> read_file_all(Tool_Ctx& cx, std::string_view path) {
    // Going through fs_open lets a name such as "/dev/stdin" mean the job's input.
    auto f = fs_open(cx, path, Open_Read, 0777);
    if (!f) return base::err(f.error());
    auto bytes = read_whole(cx, f->stream(), {});
    if (!bytes) return base::err(bytes.error());
    // bytes only refers to the block read_whole returned, so the copy has to come before mem_free.
    std::string out(*bytes);
    base::mem_free({}, const_cast<char*>(bytes->data()), bytes->size());
    return out;
}

} // namespace kt
