// File and path built-ins: facts about a path, whole-file writes (atomic) and appends, copies,
// moves and removals of single files, folders made, modes and times changed, programs found on
// PATH, the current folder, path texts taken apart and put together, SHA-256 of texts and files;
// and the small system facts (now, pid, cores, platform, arch). Entry points: the b_ handlers
// (handlers.h) and script_write (files.h); covered by tools/zerk/test/files_test.cpp.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/cpu.h"
#include "base/file.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/digest.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/sys.h"

namespace zerk_core {

namespace {

// read_bytes reads at most this many bytes at once.
constexpr int64_t k_max_read_bytes = 16777216;
// mkdir tries this often, so a folder another process makes at the same moment is no failure.
constexpr int k_mkdir_tries = 4;

// Follows links, so a link counts as what it leads to, and one that leads nowhere gives false.
// `st` is filled only when the result is true, which is why callers test this first and read the
// mode after it.
bool status_of(const std::string& p, struct stat* st) { return ::stat(p.c_str(), st) == 0; }

// The shared start of the built-ins that take a single path. On false the error is already pending
// under `name`, so the caller just returns nil. The path is copied into a std::string because the
// system calls need a zero-terminated name, which a text_view doesn't promise.
bool one_path_arg(Vm* vm, const char* name, Value* args, int n, std::string* path) {
    if (!check_count(vm, name, n, 1, 1) || !need_text(vm, name, args[0])) return false;
    path->assign(text_view(args[0]));
    return true;
}

// The same contract as one_path_arg for copy_file and move. Neither output is touched until both
// arguments have passed, so a false result leaves `a` and `b` as they were.
bool two_path_args(Vm* vm, const char* name, Value* args, int n, std::string* a, std::string* b) {
    if (!check_count(vm, name, n, 2, 2) || !need_text(vm, name, args[0]) ||
        !need_text(vm, name, args[1]))
        return false;
    a->assign(text_view(args[0]));
    b->assign(text_view(args[1]));
    return true;
}

// write(2) may take only part of the bytes, so the loop drops what was taken and offers the rest.
// An interrupted call is tried again, and a result of 0 counts as failure, or the loop could spin
// for ever. Empty input succeeds without a call.
bool write_fd_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t w = ::write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes.remove_prefix(size_t(w));
    }
    return true;
}

// Opens the path with the flags and writes all bytes there; 0, or the errno of what failed.
int write_opened(const std::string& path, int flags, std::string_view bytes) {
    // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal. The
    // 0666 matters only when the caller passes O_CREAT, and the umask is taken off it.
    int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    bool ok = fd >= 0 && write_fd_all(fd, bytes);
    // errno is saved before close, which may change it. The close result is looked at too, since
    // some file systems report a failed write only then, but it never replaces an earlier error.
    int err = ok ? 0 : errno;
    if (fd >= 0 && ::close(fd) != 0 && ok) err = errno;
    return err;
}

Value sha256_text(Vm* vm, std::string_view bytes) {
    // Two hex digits for each digest byte and no room for a terminating zero, so the length has to
    // go along to text_new.
    char hex[2 * k_sha256_bytes];
    sha256_hex(bytes, hex);
    return text_new(vm, hex, sizeof hex);
}

// The working folder, or an empty string when it can't be told, for instance because it was
// removed. b_abs_path turns the empty string into an error.
std::string current_folder() {
    std::vector<char> buf(4096);
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) return buf.data();
        // ERANGE means only that the buffer is too small, so it is doubled and the call repeated.
        // Another error would come back each time, so it ends the loop.
        if (errno != ERANGE) return {};
        buf.resize(buf.size() * 2);
    }
}

// POSIX lexical cleaning of an absolute path.
std::string clean(std::string_view p) {
    // Works on the text alone and never looks at the disk, so a `..` after a link drops the link's
    // name and doesn't go to the parent of its target. For example "/a/./b//../c" collects a and
    // b, drops b, adds c and gives "/a/c".
    std::vector<std::string_view> parts;
    while (!p.empty()) {
        size_t slash = p.find('/');
        std::string_view piece = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            // At the root there is nothing to drop, so "/../x" gives "/x".
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(piece);
    }
    std::string out;
    for (std::string_view piece : parts) (out += '/') += piece;
    // With no pieces left, as for "/" or "/a/..", the answer is the root and not an empty text.
    return out.empty() ? "/" : out;
}

// Writes into the target in place, so a failure midway leaves a partly written target. b_copy_file
// must rule out that both names are one file before it calls this, because opening the target
// empties it.
bool copy_file(const std::string& from, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    // open(2) lets a folder be opened for reading, so folders are refused here, before the target
    // is created or emptied.
    if (fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(in);
        return false;
    }
    // The source's permission bits, less the umask, apply only if the target is created here. A
    // target that exists is emptied and keeps its own mode.
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        // Zero is the end of the source and a good finish, while a negative result is a read
        // error. Both leave the loop, and `ok` tells them apart.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!write_fd_all(out, std::string_view(buf, size_t(got)))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // close comes first in the condition so that it runs even when the copy has failed. Its own
    // failure makes the copy fail too.
    return ::close(out) == 0 && ok;
}

} // namespace

// A stable word for an errno, for use inside messages. Errors without a word of their own give the
// C library's symbolic name, such as ENOTDIR, and a number it doesn't know gives "Unexpected". The
// strings are static, so the caller never frees them.
const char* failure_word(int err) {
    switch (err) {
    case ENOENT: return "Not_Exist";
    case EEXIST: return "Exist";
    case EACCES:
    case EPERM: return "Permission_Denied";
    case EBADF: return "Invalid_File";
    case EPIPE: return "Broken_Pipe";
    case ETIMEDOUT: return "Timeout";
    case ENOTSUP: return "Unsupported";
    case ENOMEM: return "Out_Of_Memory";
    default: {
        const char* name = strerrorname_np(err);
        return name ? name : "Unexpected";
    }
    }
}

// Gathers the settings for base::write_file_atomic: the mode the file ends up with and the name of
// the temporary file. It only works them out, and the caller does the writing.
base::Atomic_Write script_write(const std::string& path, bool owner_only) {
    // Each write's temporary file is named by the process and a count of the writes: two
    // threads or processes never take the same name, and a leftover says who left it.
    static std::atomic<uint64_t> writes{0};
    base::Atomic_Write how{0600, false, true};
    how.sync_folder = false;
    // The temporary name extends the target's own path, so both lie in the same folder and a
    // rename between them stays within one file system. The first write of process 4242 to out.txt
    // uses out.txt.zerk-tmp-4242-1.
    how.temp = path + ".zerk-tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(writes.fetch_add(1) + 1);
    struct stat st;
    // Returns before the existing file's mode is looked at, so a file that was readable by others
    // ends up 0600 once a secret is written to it.
    if (owner_only) return how;
    if (status_of(path, &st)) {
        // The new file takes the old one's place, so the old permission bits, with set-user-ID,
        // set-group-ID and sticky, are carried over by hand. Through a link these are the bits of
        // the file it leads to.
        how.mode = st.st_mode & 07777;
        return how;
    }
    // A new file gets what open(2) would give it: 0666 less the umask. The umask is read from
    // /proc, since asking umask(2) changes it for every thread meanwhile.
    mode_t mask = 022;
    std::string status = base::read_file("/proc/self/status", 1 << 20).value_or("");
    // The 8 is the length of the searched text, newline and tab included, and the digits after it
    // are octal. A line with 0022 gives mask 022 and a mode of 0644. If the file can't be read or
    // has no such line, 022 stays.
    if (size_t at = status.find("\nUmask:\t"); at != std::string::npos)
        mask = mode_t(std::strtoul(status.c_str() + at + 8, nullptr, 8));
    how.mode = 0666 & ~mask;
    return how;
}

Value b_is_file(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "is_file", args, n, &p)) return k_nil;
    return status_of(p, &st) && S_ISREG(st.st_mode) ? k_true : k_false;
}

Value b_is_dir(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "is_dir", args, n, &p)) return k_nil;
    return status_of(p, &st) && S_ISDIR(st.st_mode) ? k_true : k_false;
}

Value b_exists(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "exists", args, n, &p)) return k_nil;
    // access(2) follows links, so a link that leads nowhere doesn't exist for this built-in,
    // though is_link still gives true for it.
    return !p.empty() && ::access(p.c_str(), F_OK) == 0 ? k_true : k_false;
}

Value b_is_link(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "is_link", args, n, &p)) return k_nil;
    // lstat looks at the link itself. The stat in status_of would follow it and never report a
    // link.
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? k_true : k_false;
}

Value b_link_target(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "link_target", args, n, &p)) return k_nil;
    char buf[PATH_MAX];
    ssize_t len = ::readlink(p.c_str(), buf, sizeof buf);
    if (len < 0) {
        set_err(vm, "link_target: %s is not a link that can be read", {p});
        return k_nil;
    }
    // readlink adds no terminating zero, so the length must be passed. The target is given as
    // stored: a relative one counts from the link's folder, not from the current one.
    return text_new(vm, buf, size_t(len));
}

Value b_real_path(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "real_path", args, n, &p)) return k_nil;
    char buf[PATH_MAX];
    // Unlike abs_path, this goes to the disk: links are resolved and the path has to exist.
    if (!::realpath(p.c_str(), buf)) {
        set_err(vm, "real_path: %s doesn't exist (or a link in it leads nowhere)", {p});
        return k_nil;
    }
    return text_new(vm, buf);
}

Value b_is_executable(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "is_executable", args, n, &p)) return k_nil;
    // True if any of the owner, group or other execute bits is set, which doesn't say that this
    // user may run the file. b_which uses the same test. Folders carry these bits too, hence the
    // check for a regular file.
    return status_of(p, &st) && S_ISREG(st.st_mode) && (st.st_mode & 0111) ? k_true : k_false;
}

Value b_file_size(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "file_size", args, n, &p)) return k_nil;
    if (!status_of(p, &st)) {
        set_err(vm, "there is no file %s", {p});
        return k_nil;
    }
    return make_int(vm, st.st_size);
}

Value b_modified(Vm* vm, Value* args, int n) {
    std::string p;
    struct stat st;
    if (!one_path_arg(vm, "modified", args, n, &p)) return k_nil;
    if (!status_of(p, &st)) {
        set_err(vm, "there is no file %s", {p});
        return k_nil;
    }
    int64_t ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A double holds present-day nanosecond counts only in steps of 256, so the fraction is good
    // to about a quarter of a microsecond. Setting a file's time back from this value may
    // therefore differ in the last digits.
    return make_float(double(ns) / 1e9);
}

Value b_set_modified(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "set_modified", n, 2, 2) || !need_text(vm, "set_modified", args[0]) ||
        !need_number(vm, "set_modified", args[1]))
        return k_nil;
    std::string p(text_view(args[0]));
    double seconds = is_float(args[1]) ? as_float(args[1]) : double(int_of(args[1]));
    int64_t ns = int64_t(seconds * 1e9);
    timespec t{time_t(ns / 1000000000), long(ns % 1000000000)};
    // Division rounds towards zero, so a moment before 1970 can leave a negative nanosecond part,
    // which utimensat refuses. For -1.5 the parts are -1 s and -500000000 ns, and they become -2 s
    // and 500000000 ns, the same moment.
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1000000000;
        t.tv_sec -= 1;
    }
    // The first entry is the access time and the second the modification time, so both are set to
    // the given moment.
    timespec both[2] = {t, t};
    if (::utimensat(AT_FDCWD, p.c_str(), both, 0) != 0) {
        set_err(vm, "set_modified: can't change the time of %s: %s", {p, failure_word(errno)});
        return k_nil;
    }
    return k_nil;
}

Value b_chmod(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "chmod", n, 2, 2) || !need_text(vm, "chmod", args[0])) return k_nil;
    // A number is refused because the digits are meant as octal: a script's plain 700 would be the
    // decimal number, with quite different bits.
    if (!is_text(args[1])) {
        set_err(vm, "chmod takes the mode as a text of octal digits, \"700\" or \"0644\", not %s",
                {a_type(args[1])});
        return k_nil;
    }
    std::string p(text_view(args[0]));
    std::string_view m = text_view(args[1]);
    bool ok = m.size() == 3 || m.size() == 4;
    mode_t mode = 0;
    // `ok` stays false after the first bad character, and the mode worked out from it is then
    // never used. "644" gives 6, then 52, then 420, which is 0644.
    for (char ch : m) {
        ok = ok && ch >= '0' && ch <= '7';
        mode = mode * 8 + mode_t(ch - '0');
    }
    if (!ok) {
        set_err(vm, "chmod: %q is not a mode: three or four octal digits, such as \"700\"", {m});
        return k_nil;
    }
    if (::chmod(p.c_str(), mode) != 0) set_err(vm, "chmod: can't change the mode of %s", {p});
    return k_nil;
}

Value b_mkdir(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "mkdir", args, n, &p)) return k_nil;
    struct stat st;
    for (int i = 0; i < k_mkdir_tries; ++i) {
        // A folder that is already there is success, so calling mkdir twice is no error.
        if (status_of(p, &st) && S_ISDIR(st.st_mode)) return k_nil;
        // Each missing folder from the top down.
        for (size_t at = 1; at <= p.size(); ++at)
            if (at == p.size() || p[at] == '/') ::mkdir(p.substr(0, at).c_str(), 0777);
        if (status_of(p, &st) && S_ISDIR(st.st_mode)) return k_nil;
    }
    set_err(vm, "can't make the folder %s", {p});
    return k_nil;
}

Value b_write_file(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "write_file", n, 2, 2)) return k_nil;
    // Both plain texts and secrets may be written, so this argument gets its own check in place of
    // need_text. The path still has to be a plain text.
    if (!is_text(args[1]) && !is_secret(args[1])) {
        set_err(vm, "%s needs a text here, not %s", {"write_file", a_type(args[1])});
        return k_nil;
    }
    if (!need_text(vm, "write_file", args[0])) return k_nil;
    std::string p(text_view(args[0]));
    // A secret is laid out like a text, as b_hmac_sha256 makes one by changing only the object's
    // kind, so one cast serves both.
    const Text_Obj* t = static_cast<const Text_Obj*>(as_obj(args[1]));
    std::string_view bytes(t->bytes(), size_t(t->len));
    // A device, a FIFO or a socket is written where it is: a rename over it would put a plain
    // file in its place. A symbolic link is itself replaced by the new file, so the file it led
    // to is never written through a name someone else may have planted.
    struct stat st;
    if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        // The flags are 0, so nothing is created or cut short: the bytes just go to the device,
        // pipe or socket that is there.
        if (write_opened(p, 0, bytes)) set_err(vm, "can't write %s", {p});
        return k_nil;
    }
    // A secret's file is its owner's alone.
    auto written = base::write_file_atomic(p, bytes, script_write(p, is_secret(args[1])));
    if (!written) set_err(vm, "can't write %s", {p});
    return k_nil;
}

Value b_append_file(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "append_file", n, 2, 2)) return k_nil;
    if (!need_text(vm, "append_file", args[1]) || !need_text(vm, "append_file", args[0]))
        return k_nil;
    std::string p(text_view(args[0]));
    // O_APPEND makes the system place each write at the current end, even when another process
    // appends too. Unlike write_file this changes the file in place, and a new file gets 0666 less
    // the umask.
    if (write_opened(p, O_APPEND | O_CREAT, text_view(args[1]))) set_err(vm, "can't write %s", {p});
    return k_nil;
}

Value b_read_bytes(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read_bytes", n, 3, 3) || !need_text(vm, "read_bytes", args[0]) ||
        !need_whole(vm, "read_bytes", args[1]) || !need_whole(vm, "read_bytes", args[2]))
        return k_nil;
    std::string p(text_view(args[0]));
    int64_t offset = int_of(args[1]), count = int_of(args[2]);
    // Checked before the buffer is made, so a script can't ask for more than k_max_read_bytes at
    // once. Each byte also becomes a list item, which takes more room than the byte did.
    if (offset < 0 || count < 0 || count > k_max_read_bytes) {
        set_err(vm,
                "read_bytes: the offset and count are 0 or more (count at most 16 MB), not %d "
                "and %d",
                {offset, count});
        return k_nil;
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        set_err(vm, "read_bytes: can't open %s", {p});
        return k_nil;
    }
    std::string buf(size_t(count), '\0');
    // pread gives fewer bytes when the file ends first: offset 8 and count 5 in a file of 10 bytes
    // give 2 items. At or past the end the list is empty.
    ssize_t got = count ? ::pread(fd, buf.data(), size_t(count), offset) : 0;
    ::close(fd);
    if (got < 0) got = 0;
    List_Obj* l = list_new(vm, got);
    // The cast to uint8_t is needed because char may be signed, and byte 255 would otherwise come
    // out as -1.
    for (ssize_t i = 0; i < got; ++i) list_append(vm, l, make_small_int(uint8_t(buf[size_t(i)])));
    return obj_value(l);
}

Value b_copy_file(Vm* vm, Value* args, int n) {
    std::string from, to;
    if (!two_path_args(vm, "copy_file", args, n, &from, &to)) return k_nil;
    // The same file twice would be emptied before it is read: refused.
    struct stat a, b;
    // Device and inode numbers together identify a file, so two spellings of a path, a hard link
    // and a symbolic link to the source are all recognised. A target that doesn't exist yet can't
    // be the same file.
    bool same =
        status_of(from, &a) && status_of(to, &b) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    if (same || !copy_file(from, to)) set_err(vm, "can't copy %s to %s", {from, to});
    return k_nil;
}

Value b_move(Vm* vm, Value* args, int n) {
    std::string from, to;
    if (!two_path_args(vm, "move", args, n, &from, &to)) return k_nil;
    // Within one file system this is the whole move: it replaces an existing target in one step
    // and works for folders too.
    if (::rename(from.c_str(), to.c_str()) == 0) return k_nil;
    // Across file systems: a copy, then the original goes.
    struct stat st;
    bool ok = false;
    // Any failed rename gets here, but only a regular file is copied, so a folder can't move
    // between file systems. The order matters: the original is unlinked only after the new file is
    // written and has the original's mode. If a step fails, the original is still there.
    if (status_of(from, &st) && S_ISREG(st.st_mode))
        if (auto bytes = base::read_file(from, SIZE_MAX))
            ok = base::write_file_atomic(to, *bytes, script_write(to, false)) &&
                 ::chmod(to.c_str(), st.st_mode & 07777) == 0 && ::unlink(from.c_str()) == 0;
    if (!ok) set_err(vm, "can't move %s to %s", {from, to});
    return k_nil;
}

Value b_remove_file(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "remove_file", args, n, &p)) return k_nil;
    // Removing what isn't there is no error, so scripts needn't ask first.
    if (p.empty() || ::access(p.c_str(), F_OK) != 0) return k_nil;
    // remove(3) also takes away an empty folder, while one with anything in it fails.
    if (::remove(p.c_str()) != 0) set_err(vm, "can't remove %s", {p});
    return k_nil;
}

Value b_which(Vm* vm, Value* args, int n) {
    std::string prog;
    if (!one_path_arg(vm, "which", args, n, &prog)) return k_nil;
    auto runnable = [](const std::string& c) {
        struct stat st;
        return ::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
    };
    // A name with a slash or backslash is a path already: it is checked and given back as it is,
    // without a search of PATH. Not finding a program gives nil and no error, here and at the end.
    if (prog.find_first_of("/\\") != std::string::npos)
        return runnable(prog) ? text_new(vm, prog) : k_nil;
    const char* env = std::getenv("PATH");
    std::string_view path = env ? env : "";
    while (!path.empty()) {
        size_t colon = path.find(':');
        std::string_view piece = path.substr(0, colon);
        path = colon == std::string_view::npos ? std::string_view{} : path.substr(colon + 1);
        while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
        while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
        // A shell takes an empty PATH entry for the current folder. Here it is skipped, so a
        // program lying in the current folder isn't found through one.
        if (piece.empty()) continue;
        std::string candidate = std::string(piece) + "/" + prog;
        if (runnable(candidate)) return text_new(vm, candidate);
    }
    return k_nil;
}

Value b_cwd(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "cwd", n, 0, 0)) return k_nil;
    return text_new(vm, current_folder());
}

Value b_cd(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "cd", args, n, &p)) return k_nil;
    // The current folder belongs to the whole process, so this changes what relative paths mean in
    // every thread from here on.
    if (::chdir(p.c_str()) != 0) set_err(vm, "can't go to the folder %s", {p});
    return k_nil;
}

Value b_basename(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "basename", args, n, &p)) return k_nil;
    std::string_view s = p;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // Trailing slashes are gone by now, so "/usr/lib/" gives "lib". A path of slashes alone gives
    // an empty text.
    size_t slash = s.rfind('/');
    return text_new(vm, slash == std::string_view::npos ? s : s.substr(slash + 1));
}

Value b_dirname(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "dirname", args, n, &p)) return k_nil;
    std::string_view s = p;
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    size_t slash = s.rfind('/');
    if (slash == std::string_view::npos) return text_new(vm, ".");
    // The only slash left is the root's, as in "/a", and cutting before it would give an empty
    // text.
    if (slash == 0) return text_new(vm, "/");
    return text_new(vm, s.substr(0, slash));
}

Value b_ext(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "ext", args, n, &p)) return k_nil;
    std::string_view s = p;
    size_t slash = s.rfind('/');
    std::string_view last = slash == std::string_view::npos ? s : s.substr(slash + 1);
    size_t dot = last.rfind('.');
    // The dot belongs to the answer: "a.tar.gz" gives ".gz". A dot at the start marks a hidden
    // file, so ".bashrc" has no extension. Only the last piece is searched, so the dot in
    // "v1.2/readme" doesn't count.
    return text_new(vm, dot == std::string_view::npos || dot == 0 ? std::string_view{}
                                                                  : last.substr(dot));
}

Value b_join_path(Vm* vm, Value* args, int n) {
    if (n == 0) {
        set_err(vm, "join_path needs at least one piece");
        return k_nil;
    }
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (!need_text(vm, "join_path", args[i])) return k_nil;
        std::string_view piece = text_view(args[i]);
        if (piece.empty()) {
            set_err(vm, "join_path was given an empty piece");
            return k_nil;
        }
        // An absolute piece, or one that starts with a drive such as "C:", throws away what was
        // joined before it: "a", "/etc", "x" give "/etc/x". The first piece is taken as it is.
        if (i == 0 || piece[0] == '/' || (piece.size() >= 2 && piece[1] == ':')) {
            out.assign(piece);
            continue;
        }
        while (!out.empty() && out.back() == '/') out.pop_back();
        (out += '/') += piece;
    }
    return text_new(vm, out);
}

Value b_abs_path(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "abs_path", args, n, &p)) return k_nil;
    // An empty path becomes the current folder, because clean drops the slash added after it.
    // Nothing here asks whether the path exists.
    if (p.empty() || p[0] != '/') {
        std::string here = current_folder();
        if (here.empty()) {
            set_err(vm, "can't work out the full path of %s", {p});
            return k_nil;
        }
        p = here + "/" + p;
    }
    return text_new(vm, clean(p));
}

Value b_sha256(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "sha256", n, 1, 1) || !need_text(vm, "sha256", args[0])) return k_nil;
    return sha256_text(vm, text_view(args[0]));
}

Value b_sha256_file(Vm* vm, Value* args, int n) {
    std::string p;
    if (!one_path_arg(vm, "sha256_file", args, n, &p)) return k_nil;
    std::string bytes;
    // read_whole sets no size limit and holds the entire file in memory while it is hashed.
    if (!read_whole(p, &bytes)) {
        set_err(vm, "can't read %s", {p});
        return k_nil;
    }
    return sha256_text(vm, bytes);
}

Value b_shortcut(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "shortcut", n, 2, 3) || !need_text(vm, "shortcut", args[0]) ||
        !need_text(vm, "shortcut", args[1]))
        return k_nil;
    // The options are checked in full although the call ends in an error in any case, so a wrong
    // option gets its own message before the general one.
    if (n == 3 && args[2] != k_nil) {
        if (!is_map(args[2])) {
            set_err(vm,
                    "shortcut's third value is a map of args, cwd, icon and description, not %s",
                    {a_type(args[2])});
            return k_nil;
        }
        Map_Obj* m = as_map(args[2]);
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            // A removed entry keeps its slot, and `used` counts such slots too, so they have to be
            // stepped over.
            if (e.key == k_removed) continue;
            if (!is_text(e.key)) {
                set_err(vm, "%s's options are named by texts, not %s", {"shortcut", a_type(e.key)});
                return k_nil;
            }
            std::string_view k = text_view(e.key);
            if (k != "args" && k != "cwd" && k != "icon" && k != "description") {
                set_err(vm, "shortcut takes args, cwd, icon and description, not %q", {k});
                return k_nil;
            }
            if (!need_text(vm, "shortcut", e.val)) return k_nil;
        }
    }
    set_err(vm, "shortcut %s: %s",
            {text_view(args[0]), "shortcut is Windows' (here a .desktop file does that)"});
    return k_nil;
}

Value b_user_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "user_env", n, 1, 1) || !need_text(vm, "user_env", args[0])) return k_nil;
    // There is no such store here, so a well-formed call gives nil for whatever name is asked.
    // machine_env does the same.
    return k_nil;
}

Value b_set_user_env(Vm* vm, Value* args, int n) {
    // nil is accepted as the value and skips the text check, and a value of another kind is
    // refused before the platform message.
    if (!check_count(vm, "set_user_env", n, 2, 2) || !need_text(vm, "set_user_env", args[0]) ||
        (args[1] != k_nil && !need_text(vm, "set_user_env", args[1])))
        return k_nil;
    set_err(vm, "set_user_env %s: %s",
            {text_view(args[0]), "set_user_env is Windows' (here a shell profile does that)"});
    return k_nil;
}

Value b_now(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "now", n, 0, 0)) return k_nil;
    // Seconds since 1970 from the wall clock, the same sum date uses when no moment is given. The
    // clock can be set back, so the difference of two calls may be negative.
    return make_float(double(base::wall_ns()) / 1e9);
}

Value b_pid(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "pid", n, 0, 0)) return k_nil;
    return make_int(vm, getpid());
}

Value b_cores(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "cores", n, 0, 0)) return k_nil;
    const int64_t count = base::cpus_allowed();
    // The count is of the processors this process may use, and a result below 2 is given as 1, so
    // scripts can divide by it.
    return make_int(vm, count < 2 ? 1 : count);
}

Value b_platform(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "platform", n, 0, 0)) return k_nil;
    return text_new(vm, "linux");
}

Value b_arch(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "arch", n, 0, 0)) return k_nil;
#if defined(__aarch64__)
    return text_new(vm, "arm64");
#else
    return text_new(vm, "x64");
#endif
}

Value b_null_path(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "null_path", n, 0, 0)) return k_nil;
    return text_new(vm, "/dev/null");
}

Value b_is_admin(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "is_admin", n, 0, 0)) return k_nil;
    // The effective user decides, so a program started through sudo counts as admin.
    return geteuid() == 0 ? k_true : k_false;
}

Value b_machine_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "machine_env", n, 1, 1) || !need_text(vm, "machine_env", args[0]))
        return k_nil;
    return k_nil;
}

Value b_set_machine_env(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "set_machine_env", n, 2, 2) ||
        !need_text(vm, "set_machine_env", args[0]) ||
        (args[1] != k_nil && !need_text(vm, "set_machine_env", args[1])))
        return k_nil;
    set_err(vm, "set_machine_env %s: %s",
            {text_view(args[0]),
             "the machine's environment is Windows' (here /etc/environment or /etc/profile.d "
             "does that)"});
    return k_nil;
}

namespace {

// Windows keeps certificates in stores; here they are files, so these built-ins look only at how
// many values they were given and then point to the ways that exist.
Value cert_store(Vm* vm, int n, const char* name, int least, int most) {
    // The count is checked first, so a call with the wrong number of values hears about that.
    // Every other call ends in the error below, which names the built-in that was called.
    if (!check_count(vm, name, n, least, most)) return k_nil;
    set_err(vm,
            "%s works with Windows' certificate stores; on Linux and the Mac certificates are "
            "files (connect's ca option, tls_test_cert)",
            {name});
    return k_nil;
}

} // namespace

Value b_cert_find(Vm* vm, Value*, int n) { return cert_store(vm, n, "cert_find", 1, 2); }
Value b_cert_make(Vm* vm, Value*, int n) { return cert_store(vm, n, "cert_make", 1, 3); }
Value b_cert_export(Vm* vm, Value*, int n) { return cert_store(vm, n, "cert_export", 3, 3); }
Value b_cert_import(Vm* vm, Value*, int n) { return cert_store(vm, n, "cert_import", 2, 2); }
Value b_cert_remove(Vm* vm, Value*, int n) { return cert_store(vm, n, "cert_remove", 2, 2); }

} // namespace zerk_core
