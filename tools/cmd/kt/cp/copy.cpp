// The copying engine of cp and mv. See copy.h.
#include "tools/cmd/kt/cp/copy.h"
#include "base/text_rows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/lib/walk.h"
#include "tools/cmd/kt/ls/ls_text.h"

namespace kt {

// Copies or moves operands one at a time: copy_operands picks the form of the target, and an
// Engine takes each source through copy_one or move_one. A move tries a rename first and turns to
// copy, sync and removal when the file systems differ. Trees are walked with explicit stacks of
// open folders; entry settles what happens to an existing destination, then open_dir or
// copy_nondir does the work. Where possible a regular file is built under a temporary name or none
// and put in place when finished. Engine and caller share one Cp_Options, whose failed flag
// gathers the errors of the run.
uint32_t current_umask(Tool_Ctx& cx) {
    // Read without changing it where the kernel says it: other threads of a hosting shell may
    // be making files meanwhile.
    auto status = read_file_all(cx, "/proc/self/status");
    // The search text is 7 characters long with its leading newline, so parsing starts right
    // behind the colon. strtoul skips the blank there and reads octal: "0022" gives 022.
    if (status) {
        size_t at = status->find("\nUmask:");
        if (at != std::string::npos)
            return uint32_t(strtoul(status->c_str() + at + 7, nullptr, 8)) & 0777;
    }
    // Without that line the mask can be learned only by setting one. The second call puts the old
    // mask back at once, but between the two the whole process runs with mask 0, which is why this
    // way comes last.
    mode_t old = umask(0);
    umask(old);
    return old & 0777;
}

namespace {

// Bytes of the user-space copy's buffer, and the block a sparse copy tests for zeros.
constexpr size_t Copy_Buffer = 1048576;
// Files from this size on are read with a hint to read further ahead.
constexpr int64_t Readahead_Hint_Min = 1 << 20;
// Tries at a fresh temporary name before giving up.
constexpr int Temp_Tries = 100;
// Folders of a walk's stack whose descriptors stay open; those further up are closed and opened
// again through ".." when the walk climbs back, so no depth runs out of descriptors.
constexpr size_t Open_Levels = 16;

std::string errtext(int e) { return std::string(err_text(sys_err(e))); }

// An owned descriptor: closed on every way out, including a stopped job's unwinding.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(int f) : fd(f) {}
    // The source is left at -1, so exactly one of the two closes the descriptor. Declaring the
    // moves also rules out copies.
    Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    // Takes over a raw descriptor and closes the one held before, so it must not be given the
    // number it already holds. Callers assign an openat result and then read errno; that works
    // because their Fd is empty at that point and no close comes in between.
    Fd& operator=(int f) {
        reset();
        fd = f;
        return *this;
    }
    ~Fd() { reset(); }
    // Goes back to -1 after closing: a second close of the same number could hit a file opened
    // since by another thread.
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    operator int() const { return fd; }
};

// A name relative to a folder descriptor, with how it is shown in messages and its path from the
// job's folder (for the hard-link map and backups; it differs from `shown` only inside the
// temporary folder a move builds).
// The two texts are views: of the operands, or of the walk's path buffers while the entry is
// the one at hand.
struct Loc {
    // Borrowed: a Loc does not close it, so the folder must stay open for as long as the Loc is
    // used.
    int dir = AT_FDCWD;
    // Looked up from dir. The *at calls ignore dir for a name that starts with a slash, so
    // absolute operands go through the same code.
    std::string name;
    std::string_view shown;
    std::string_view path;
};

// Makes the Loc of an operand as typed, looked up from the job's folder. shown and path point into
// the text behind p, which must outlive the result.
Loc top_loc(Tool_Ctx& cx, std::string_view p) {
    Loc l;
    l.dir = fs_dir_fd(cx);
    l.name = std::string(p);
    l.shown = p;
    l.path = p;
    return l;
}

// The folder holding a name, opened, and the name's last component in it.
struct Parent {
    int fd = -1;
    // False while fd is the borrowed Loc::dir, which the destructor must leave open. Copying is
    // deleted because two owners would close the same number twice.
    bool owned = false;
    std::string base;
    Parent() = default;
    Parent(const Parent&) = delete;
    Parent& operator=(const Parent&) = delete;
    ~Parent() {
        if (owned) close(fd);
    }
};

// Splits a name into an open folder and its last component, and returns 0 or an errno. "a/b/"
// gives the folder "a" and base "b"; "/b" gives "/" and "b"; a plain "b" borrows l.dir without
// opening anything, so p must not outlive that descriptor.
int parent_of(const Loc& l, Parent& p) {
    std::string n = l.name;
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    size_t slash = n.rfind('/');
    if (slash == std::string::npos) {
        p.fd = l.dir;
        p.base = n;
        return 0;
    }
    p.base = n.substr(slash + 1);
    std::string folder = slash == 0 ? "/" : n.substr(0, slash);
    // After the trailing slashes are gone, this is the case of "/" itself, which has no name
    // inside a parent that could be created or replaced.
    if (p.base.empty()) return EISDIR;
    p.fd = openat(l.dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (p.fd < 0) return errno;
    p.owned = true;
    return 0;
}

// Temporary names are ".kt-", the process id in hexadecimal, "-" and 12 hexadecimal digits.
constexpr std::string_view Temp_Prefix = ".kt-";
// temp_name writes this form and temp_owner checks it. A change has to reach both, or leftovers of
// killed runs are no longer recognised.
constexpr size_t Temp_Random_Digits = 12;

// A name no one else guesses: the process's id, then a random start per thread, counted on.
std::string temp_name() {
    thread_local uint64_t next = 0;
    // Seeds the thread's counter on first use. GRND_NONBLOCK makes getrandom fail rather than wait
    // for the kernel's pool; the process id and the address of this thread's own variable then
    // tell processes and threads apart.
    if (next == 0 && getrandom(&next, sizeof next, GRND_NONBLOCK) != sizeof next)
        next = (uint64_t(getpid()) << 32) ^ uint64_t(uintptr_t(&next));
    // Counting on means that each new try in make_temp gets another name.
    uint64_t r = next++;
    char s[48];
    // At most 4 + 8 + 1 characters come from here and 12 from the loop, 25 in all, so the 48 bytes
    // are enough.
    int n = snprintf(s, sizeof s, "%.*s%x-", int(Temp_Prefix.size()), Temp_Prefix.data(),
                     unsigned(getpid()));
    static constexpr char hex[] = "0123456789abcdef";
    // Takes the low 48 bits, lowest digit first: r = 0x2a gives "a2" followed by ten zeros.
    for (size_t i = 0; i < Temp_Random_Digits; i++) s[n++] = hex[(r >> (i * 4)) & 15];
    return std::string(s, size_t(n));
}

// The process that made a temporary name, or 0 when the name is not one of ours.
pid_t temp_owner(std::string_view name) {
    if (!name.starts_with(Temp_Prefix)) return 0;
    name.remove_prefix(Temp_Prefix.size());
    size_t dash = name.find('-');
    // The process id takes 1 to 8 digits. A missing dash yields npos, which is greater than 8, so
    // the subtraction after it is not reached with that value.
    if (dash == 0 || dash > 8 || name.size() - dash - 1 != Temp_Random_Digits) return 0;
    if (name.find_first_not_of("0123456789abcdef", 0) != dash ||
        name.find_first_not_of("0123456789abcdef", dash + 1) != std::string_view::npos)
        return 0;
    // ".kt-1f4-" followed by 12 digits gives 0x1f4, process 500.
    pid_t pid = 0;
    for (char c : name.substr(0, dash)) pid = pid * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    return pid;
}

// Removes what an earlier run that was killed left under temporary names in the folder (a
// move's half-built tree, a half-written copy): names whose process has ended.
void remove_stale_temps(int dir) {
    // closedir closes the descriptor it was given, so the listing works on a duplicate and dir
    // stays usable for the removals below.
    int copy = dup(dir);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return;
    }
    // A duplicate shares its read position with the original, so the listing is set back to the
    // start in case dir was read before.
    rewinddir(d);
    std::vector<std::string> stale;
    while (dirent* e = readdir(d)) {
        pid_t pid = temp_owner(e->d_name);
        // Signal 0 tests whether a process exists without disturbing it. ESRCH alone counts as
        // ended; EPERM means that it runs under another user. The id must be positive, because
        // kill takes 0 and negative numbers as process groups. A leftover whose id is in use again
        // simply stays.
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(e->d_name);
    }
    closedir(d);
    // Removal waits until the listing is closed, as deleting while readdir runs can make it skip
    // or repeat names.
    for (const std::string& n : stale) remove_tree_at(dir, n);
}

// Makes something under a fresh temporary name in the folder; `make` returns 0 or an errno.
template <class Make>
int make_temp(int dir, std::string& name, Make make) {
    // A taken name is the one error worth another try; any other result, success included, goes
    // straight back. After a failure name still holds the last name tried, so a caller that cleans
    // up by name has to clear it.
    for (int i = 0; i < Temp_Tries; i++) {
        name = temp_name();
        int e = make(dir, name.c_str());
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// Renames a finished temporary into place: over what is there when `replace`, else only when
// the name is still free.
int place(int dir, const std::string& tmp, const std::string& base, bool replace) {
    if (replace) return renameat(dir, tmp.c_str(), dir, base.c_str()) == 0 ? 0 : errno;
    // RENAME_NOREPLACE makes the test for a free name and the rename one step, so a file that
    // appears meanwhile is not lost.
    if (renameat2(dir, tmp.c_str(), dir, base.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These two errors mean that the kernel or file system does not know the flag. A hard link
    // also refuses a taken name, so linking and then dropping the temporary name keeps the same
    // promise.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (linkat(dir, tmp.c_str(), dir, base.c_str(), 0) != 0) return errno;
    unlinkat(dir, tmp.c_str(), 0);
    return 0;
}

// Whether a file without a name can be given one through /proc/self/fd.
bool proc_fds_usable() {
    // Asked once per process; the answer is then kept for every later file.
    static const bool usable = access("/proc/self/fd", X_OK) == 0;
    return usable;
}

// Gives a finished file without a name its name; 0 or an errno. Through the descriptor itself
// where the kernel allows that, which spares the lookup of a /proc path for every file; else
// through /proc/self/fd, and the descriptor is not tried again once that alone worked.
int link_unnamed(int fd, int dir, const std::string& name) {
    // Shared by all threads. Relaxed order is enough, since a stale value costs one more failed
    // attempt and nothing else.
    static std::atomic<bool> by_fd{true};
    bool tried = by_fd.load(std::memory_order_relaxed);
    if (tried) {
        if (linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        // These errors can mean that linking by descriptor is not allowed, so the /proc way gets
        // its turn. Others, such as EEXIST for a name taken meanwhile, would be the same there and
        // are returned.
        if (errno != ENOENT && errno != EPERM && errno != EACCES && errno != EINVAL) return errno;
    }
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
    if (tried) by_fd.store(false, std::memory_order_relaxed);
    return 0;
}

// Device and inode number together identify a file; inode numbers alone repeat across file
// systems. An inode number of 0 matches nothing, not even another 0.
bool same_file(const Stat_Info& a, const Stat_Info& b) {
    return a.ino != 0 && a.dev == b.dev && a.ino == b.ino;
}

// Copies what it can and reports nothing: an attribute that cannot be read or set is passed over.
// The first flistxattr asks for the size of the list, the second fetches it as names each ended by
// a zero byte, which the loop steps through with strlen + 1.
void copy_xattrs(int from, int to) {
    ssize_t n = flistxattr(from, nullptr, 0);
    if (n <= 0) return;
    std::vector<char> names(size_t(n) + 1);
    n = flistxattr(from, names.data(), names.size());
    if (n <= 0) return;
    std::vector<char> value;
    for (const char* name = names.data(); name < names.data() + n; name += strlen(name) + 1) {
        ssize_t v = fgetxattr(from, name, nullptr, 0);
        if (v < 0) continue;
        // One byte more than needed: a size of 0 would make fgetxattr report the length again
        // instead of reading an empty value.
        value.resize(size_t(v) + 1);
        v = fgetxattr(from, name, value.data(), value.size());
        if (v >= 0) fsetxattr(to, name, value.data(), size_t(v), 0);
    }
}

// Splits nanoseconds since the epoch into the two parts of a timespec: 1,500,000,000 becomes 1
// second and 500,000,000 nanoseconds. Access time comes first, as futimens expects.
void set_times_fd(int fd, const Stat_Info& st) {
    timespec t[2] = {{time_t(st.atime / Nanos_Per_Sec), long(st.atime % Nanos_Per_Sec)},
                     {time_t(st.mtime / Nanos_Per_Sec), long(st.mtime % Nanos_Per_Sec)}};
    futimens(fd, t);
}

// As set_times_fd, for things that are not held open. AT_SYMLINK_NOFOLLOW stamps a link itself and
// not the file it points to.
void set_times_at(int dir, const char* name, const Stat_Info& st) {
    timespec t[2] = {{time_t(st.atime / Nanos_Per_Sec), long(st.atime % Nanos_Per_Sec)},
                     {time_t(st.mtime / Nanos_Per_Sec), long(st.mtime % Nanos_Per_Sec)}};
    utimensat(dir, name, t, AT_SYMLINK_NOFOLLOW);
}

enum class Copy_Stage : uint8_t { Open_Src = 0, Create = 1, Open_Dest = 2, Read = 3, Write = 4 };

// Says which step failed and with which errno; report turns the stage into the wording and picks
// the name to blame, source or destination.
struct Copy_Error {
    Copy_Stage stage = Copy_Stage::Read;
    int err = 0;
};

struct Engine {
    // The caller's object, not a copy. link_map, made_dirs, backup and failed carry over from one
    // operand to the next, and the caller reads failed at the end.
    Cp_Options& o;
    bool is_move;
    bool in_temp_tree = false;    // a move builds a folder under a temporary name
    // Filled by copy_tree and read by remove_source. Whatever is not listed here stays in the
    // source, for instance a file added while the copy was running.
    std::set<Dev_Ino> copied;     // sources a move copied: the only ones its removal takes
    // open_dir pushes and finish_dir pops, so it holds the chain from the top folder to the
    // current one and not every folder seen.
    std::vector<Dev_Ino> walking; // source folders being walked (cycle check)
    // (source device, destination device) pairs where cloning was refused as unsupported:
    // not asked again for every file.

    void failure() { o.failed = 1; }

    // Reports an error, marks the run as failed and returns false, so a bool method can end with
    // "return deny(...)".
    bool deny(Tool_Ctx& cx, const char* fmt, auto... args) {
        fail(cx, fmt, args...);
        failure();
        return false;
    }

    void verbose_line(Tool_Ctx& cx, const Loc& src, const Loc& dst) {
        if (!o.verbose) return;
        Cp_Settings& c = cp_settings();
        c.verbose = true;
        c.debug = o.debug;
        // The backup note belongs to a single line. It is moved out and then cleared, because a
        // moved-from string need not be empty and the next file must not show it again.
        c.note = std::move(o.backup.note);
        o.backup.note.clear();
        cp_verbose_line(cx, src.shown, dst.shown);
    }

    bool follow_top() const { return o.deref != Deref_Mode::Never; }

    // ---- File data --------------------------------------------------------------------------

    // Dest states: missing (made new), existing (opened and overwritten, through a link when
    // it is one), replace (made new and renamed over what is there).
    enum class Dest { Missing, Existing, Replace };

    // Tries the cheapest way first: copy_file_range, then copy_fd_kernel, then a plain read and
    // write loop. Returns false with e filled when the last of these fails. Both descriptors are
    // expected at the start of their data.
    bool copy_data(Tool_Ctx& cx, int in, int out, const Stat_Info& st, Copy_Error& e) {
        // Read ahead further on large files, which matters when the source is not cached.
        if (st.kind == File_Kind::Regular && st.size >= Readahead_Hint_Min)
            posix_fadvise(in, 0, 0, POSIX_FADV_SEQUENTIAL);
        // A size of 0 skips this step but not the copy: some files, such as those in /proc, report
        // 0 and still have bytes to read.
        if (st.kind == File_Kind::Regular && st.size > 0) {
            // The bytes the open file holds, without a further call to find its end; a file
            // that grows meanwhile, or a kernel that cannot do this, goes on below.
            int64_t done = 0;
            while (done < st.size) {
                job_check_cancel(cx);
                // Null offsets make the call use and advance the files' own positions, so after a
                // partial copy the ways below carry on from there instead of starting over.
                ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(st.size - done), 0);
                if (n < 0 && errno == EINTR) continue;
                // An error or an early end is not reported here; the ways below try the rest and
                // find the real cause.
                if (n <= 0) break;
                done += n;
            }
            if (done == st.size) return true;
        }
        // The handles borrow in and out for this one call. The loop below and the caller still
        // need both descriptors, so release takes them back.
        File_Handle hin(in), hout(out);
        Copy_Result k = copy_fd_kernel(cx, hin.stream(), hout.stream());
        hin.release();
        hout.release();
        if (k.done) return true;
        std::vector<char> buf(Copy_Buffer);
        Stream s = fd_stream(in);
        for (;;) {
            Io_Result r = in_read(cx, &s, buf.data(), buf.size());
            if (r.err) {
                e = {Copy_Stage::Read, r.err.kind == Err_Kind::Sys ? r.err.code : EIO};
                return false;
            }
            if (r.count <= 0) return true;
            const char* p = buf.data();
            size_t n = size_t(r.count);
            // write may take fewer bytes than offered, so the rest is offered again: with 1000
            // bytes and 600 taken, p moves on by 600 and n drops to 400. A result of 0 counts as
            // EIO, as repeating it might never end.
            while (n > 0) {
                ssize_t w = write(out, p, n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    e = {Copy_Stage::Write, w < 0 ? errno : EIO};
                    return false;
                }
                p += w;
                n -= size_t(w);
            }
        }
    }

    // The access control lists of a kept mode (and a folder's default list): set before the
    // mode, which then agrees with them. A list that cannot be kept fails the run.
    void copy_acls(Tool_Ctx& cx, int from, int to, const Loc& dst, bool folder) {
        static constexpr const char* names_source[] = {"system.posix_acl_access",
                                                       "system.posix_acl_default"};
        static constexpr auto names = base::text_rows<names_source, base::whole_row>();
        std::vector<char> value;
        // A file has an access list alone; a folder also has the default list that new entries
        // inherit, hence the second round.
        for (int i = 0; i < (folder ? 2 : 1); i++) {
            ssize_t n = fgetxattr(from, names[i], nullptr, 0);
            if (n < 0) continue; // none (or none possible) on the source
            // The spare byte keeps the size above 0, which fgetxattr would take as a mere question
            // for the length.
            value.resize(size_t(n) + 1);
            n = fgetxattr(from, names[i], value.data(), value.size());
            if (n < 0 || fsetxattr(to, names[i], value.data(), size_t(n), 0) == 0) continue;
            int e = errno;
            fail(cx, "preserving permissions for %s: %s", quote(dst.shown).data(),
                 errtext(e).c_str());
            failure();
            return;
        }
    }

    // The order matters. Changing the owner can clear the set-user-ID and set-group-ID bits, so
    // the mode follows it, and the access list comes before the mode. A refused change of owner is
    // ignored, as an ordinary user may not give files away. from may be -1, which leaves the lists
    // out.
    void apply_preserved_fd(Tool_Ctx& cx, int fd, const Stat_Info& st, int from, const Loc& dst) {
        if (o.preserve_ownership) (void)!fchown(fd, st.uid, st.gid);
        if (o.preserve_mode && from >= 0) copy_acls(cx, from, fd, dst, false);
        if (o.preserve_mode) fchmod(fd, st.perm & 07777);
        if (o.preserve_timestamps) set_times_fd(fd, st);
    }

    // Returns false through deny, so a caller can report and fail in one statement. Create and
    // Open_Dest share a wording.
    bool report(Tool_Ctx& cx, const Copy_Error& e, const Loc& src, const Loc& dst) {
        const char* fmt = "";
        const Loc* who = &dst;
        switch (e.stage) {
        case Copy_Stage::Open_Src:
            fmt = "cannot open %s for reading: %s";
            who = &src;
            break;
        case Copy_Stage::Create:
        case Copy_Stage::Open_Dest: fmt = "cannot create regular file %s: %s"; break;
        case Copy_Stage::Read:
            fmt = "error reading %s: %s";
            who = &src;
            break;
        case Copy_Stage::Write: fmt = "error writing %s: %s"; break;
        }
        return deny(cx, fmt, quote(who->shown).data(), errtext(e.err).c_str());
    }

    // The mode a new file or folder is made with: the source's, or with --no-preserve=mode
    // the default.
    uint32_t new_mode(const Stat_Info& st, uint32_t plain) const {
        // With umask 022, a source of mode 0775 gives 0755, and a plain 0666 gives 0644. The &
        // 0777 leaves out the set-ID and sticky bits; these come back through the preserving steps
        // if the mode is kept.
        return (o.no_preserve_mode ? plain : st.perm & 0777) & ~o.umask;
    }

    // Creates the destination or opens it as it is, and sets attributes without copying a byte.
    // There is no O_TRUNC, so an existing file keeps its contents.
    bool attributes_only(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st,
                         Dest ds) {
        uint32_t m = new_mode(st, 0666);
        bool exists = ds != Dest::Missing;
        int fd =
            openat(dst.dir, dst.name.c_str(),
                   O_WRONLY | O_CLOEXEC | O_NOCTTY | (exists ? 0 : O_CREAT), exists ? 0777 : 0666);
        if (fd < 0) return report(cx, {Copy_Stage::Create, errno}, src, dst);
        // openat has applied the process's mask to 0666, so a new file gets its computed mode
        // outright. An existing one keeps its mode unless the mode is preserved.
        if (!exists) fchmod(fd, m);
        // The source is opened just for its access control lists. If that fails, -1 is passed on
        // and the other attributes are still set.
        int in = o.preserve_mode ? openat(src.dir, src.name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        apply_preserved_fd(cx, fd, st, in, dst);
        if (in >= 0) close(in);
        close(fd);
        return true;
    }

    // One regular file's bytes (or a special file read as one) and its preserved attributes.
    // `follow`: the source was looked at through a link; otherwise a link swapped in since is
    // not followed.
    bool copy_file(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st, Dest ds,
                   const Stat_Info* dst_st, bool follow) {
        if (o.attributes_only) return attributes_only(cx, src, dst, st, ds);
        Fd in(openat(src.dir, src.name.c_str(),
                     O_RDONLY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW)));
        if (in < 0) return report(cx, {Copy_Stage::Open_Src, errno}, src, dst);
        struct stat now {};
        // st was taken by name before the open. A different device or inode now means that another
        // file took the name, and its bytes would be stored with the attributes of the first.
        if (fstat(in, &now) != 0 || uint64_t(now.st_dev) != st.dev ||
            uint64_t(now.st_ino) != st.ino)
            return deny(cx, "skipping file %s, as it was replaced while being copied",
                        quote(src.shown).data());
        Stat_Info cur = st; // the bytes to copy are those of the file as opened
        cur.size = int64_t(now.st_size);
        cur.blocks = int64_t(now.st_blocks);
        uint32_t m = new_mode(st, 0666);
        Fd out;
        Parent p;
        std::string tmp;
        // An unfinished temporary goes on every way out, a stopped job's unwinding included.
        struct Unfinished {
            Parent& p;
            std::string& tmp;
            ~Unfinished() {
                if (!tmp.empty()) unlinkat(p.fd, tmp.c_str(), 0);
            }
        } unfinished{p, tmp};
        bool replace = ds == Dest::Replace;
        // Tells the end of the method how to finish: a non-empty tmp is renamed, an unnamed file
        // is linked in, and with neither the file already has its final name.
        bool unnamed = false;
        Copy_Error e;
        // A new file, unnamed or under a temporary name until it is finished; the mode is set at
        // creation, as the final file's.
        auto make_new = [&](uint32_t mode, Copy_Stage stage) -> bool {
            // A trailing slash names a folder. parent_of would strip it and quietly make a plain
            // file, so it is refused here.
            if (!dst.name.empty() && dst.name.back() == '/') {
                e = {stage, ENOTDIR};
                return false;
            }
            // The whole tree is renamed into place later and removed on failure, so its files need
            // no temporary names of their own. O_EXCL still refuses a name that exists.
            if (in_temp_tree) { // nothing else can see this folder yet
                out = openat(dst.dir, dst.name.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
                if (out < 0) e = {stage, errno};
                return out >= 0;
            }
            if (int err = parent_of(dst, p)) {
                e = {stage, err};
                return false;
            }
            // A new name: a file without a name until it is finished, then linked in (which
            // fails, as creating it would, when the name was taken meanwhile).
            if (!replace && proc_fds_usable()) {
                out = openat(p.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
                if (out >= 0) {
                    unnamed = true;
                    return true;
                }
            }
            int err = make_temp(p.fd, tmp, [&](int dir, const char* name) {
                out = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
                return out < 0 ? errno : 0;
            });
            if (err) {
                // Nothing was created, so the name is cleared; otherwise the guard would unlink a
                // file that belongs to someone else.
                tmp.clear();
                e = {stage, err};
                return false;
            }
            return true;
        };
        if (ds == Dest::Existing) {
            // No O_TRUNC yet: the old contents must survive until it is clear that this is not the
            // source itself.
            out = openat(dst.dir, dst.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (out < 0 && !o.force) {
                report(cx, {Copy_Stage::Open_Dest, errno}, src, dst);
                return false;
            }
            if (out < 0) {
                // With force, a destination that cannot be opened for writing is removed and made
                // anew. If the unlink fails as well, finishing under the taken name reports the
                // error.
                unlinkat(dst.dir, dst.name.c_str(), 0);
                if (!make_new(m ? m : 0644, Copy_Stage::Create)) {
                    report(cx, e, src, dst);
                    return false;
                }
            } else {
                struct stat d {};
                fstat(out, &d);
                // Checked on the open descriptor, so it also catches a destination that reaches
                // the source through a link. Cutting the file to nothing further down would
                // otherwise destroy the source.
                if (uint64_t(d.st_dev) == st.dev && uint64_t(d.st_ino) == st.ino) {
                    std::string s(quote(src.shown));
                    deny(cx, "%s and %s are the same file", s.c_str(), quote(dst.shown).data());
                    return false;
                }
                // A plain file with one name is replaced whole by a renamed copy that keeps its
                // mode, owner and extended attributes; anything else is overwritten in place.
                Fd old = std::move(out);
                replace = true; // a temporary renamed over the old file
                // The other names of a file with several hard links would keep the old bytes after
                // a rename, so nlink must be 1. dst_st describes the name itself, so a symbolic
                // link does not qualify. replace is set beforehand to make make_new choose a named
                // temporary. If that cannot be made, the old file is overwritten in place.
                bool whole = dst_st && dst_st->kind == File_Kind::Regular && d.st_nlink == 1 &&
                             !in_temp_tree && make_new(0600, Copy_Stage::Open_Dest);
                if (whole) {
                    struct stat t {};
                    fstat(out, &t);
                    // If the old owner cannot be given to the new file, the temporary is dropped
                    // and the old file overwritten instead, so its owner does not change as a side
                    // effect.
                    if ((t.st_uid != d.st_uid || t.st_gid != d.st_gid) &&
                        fchown(out, d.st_uid, d.st_gid) != 0) {
                        out.reset();
                        unlinkat(p.fd, tmp.c_str(), 0);
                        tmp.clear();
                        whole = false;
                    } else {
                        copy_xattrs(old, out);
                        // After fchown, which may clear the set-ID bits. The temporary was made
                        // with 0600, so until here no other user could open it.
                        fchmod(out, d.st_mode & 07777);
                    }
                }
                if (whole) {
                    old.reset();
                } else {
                    // A device, FIFO or pipe is written into, as it is: it is never replaced by a
                    // plain file, and only a plain file can be cut to nothing.
                    out = std::move(old);
                    if (S_ISREG(d.st_mode) && ftruncate(out, 0) != 0) {
                        report(cx, {Copy_Stage::Open_Dest, errno}, src, dst);
                        return false;
                    }
                }
            }
        } else if (!make_new(m, Copy_Stage::Create)) {
            report(cx, e, src, dst);
            return false;
        }
        // On failure a named temporary goes with the guard and an unnamed file with its
        // descriptor. A file overwritten in place stays behind partly written.
        if (!copy_data(cx, in, out, cur, e)) {
            report(cx, e, src, dst);
            return false;
        }
        // After the data, since writing changes the modification time, and before the file gets
        // its name, so that it appears there complete with its attributes.
        apply_preserved_fd(cx, out, st, in, dst);
        cp_settings().offload = true;
        if (!tmp.empty()) {
            if (int err = place(p.fd, tmp, p.base, replace)) {
                report(cx, {Copy_Stage::Create, err}, src, dst);
                return false;
            }
            // The temporary name no longer exists; clearing it leaves the guard nothing to remove.
            tmp.clear();
        } else if (unnamed) {
            if (int err = link_unnamed(out, p.fd, p.base)) {
                report(cx, {Copy_Stage::Create, err}, src, dst);
                return false;
            }
        }
        return true;
    }

    // ---- Links and special files ------------------------------------------------------------

    // Makes a link or special file: directly when the name is free, else under a temporary
    // name renamed over the old one. `make` returns 0 or an errno.
    template <class Make>
    int make_node(const Loc& dst, bool exists, Make make) {
        // symlinkat and mknodat both refuse a taken name, so a free name needs no detour. An
        // existing one gets the new node by a rename, which leaves no moment without either.
        if (!exists) return make(dst.dir, dst.name.c_str());
        Parent p;
        if (int e = parent_of(dst, p)) return e;
        std::string tmp;
        if (int e = make_temp(p.fd, tmp, make)) return e;
        if (int e = place(p.fd, tmp, p.base, true)) {
            unlinkat(p.fd, tmp.c_str(), 0);
            return e;
        }
        return 0;
    }

    // The counterpart of apply_preserved_fd for nodes that are not opened: opening a FIFO or
    // device could block or act on it. A link has no mode of its own, and fchmodat would change
    // its target, so link skips that step.
    void preserve_at(const Loc& dst, const Stat_Info& st, bool link) {
        if (o.preserve_ownership)
            (void)!fchownat(dst.dir, dst.name.c_str(), st.uid, st.gid, AT_SYMLINK_NOFOLLOW);
        if (o.preserve_mode && !link) fchmodat(dst.dir, dst.name.c_str(), st.perm & 07777, 0);
        if (o.preserve_timestamps) set_times_at(dst.dir, dst.name.c_str(), st);
    }

    bool copy_symlink(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st,
                      bool exists) {
        // Room for the reported length and 2 more bytes: a target of 5 characters gets 7.
        // readlinkat cuts a long text off without an error, so a result that fills the buffer may
        // be incomplete and is read again with twice the space. A reported size of 0 starts at 2
        // and grows the same way.
        std::vector<char> buf(size_t(std::max<int64_t>(st.size, 0)) + 2);
        ssize_t n;
        for (;;) {
            n = readlinkat(src.dir, src.name.c_str(), buf.data(), buf.size());
            if (n < 0 || size_t(n) < buf.size()) break;
            buf.resize(buf.size() * 2);
        }
        if (n < 0) return deny(cx, "cannot read symbolic link %s", quote(src.shown).data());
        std::string text(buf.data(), size_t(n));
        int e = make_node(dst, exists, [&](int dir, const char* name) {
            return symlinkat(text.c_str(), dir, name) == 0 ? 0 : errno;
        });
        if (e)
            return deny(cx, "cannot create symbolic link %s: %s", quote(dst.shown).data(),
                        errtext(e).c_str());
        preserve_at(dst, st, true);
        return true;
    }

    // Makes a node of the same kind, mode and device number. No data are read and the source is
    // not opened.
    bool copy_special(Tool_Ctx& cx, const Loc& dst, const Stat_Info& st, bool exists) {
        mode_t kind = st.kind == File_Kind::Fifo          ? S_IFIFO
                      : st.kind == File_Kind::Socket      ? S_IFSOCK
                      : st.kind == File_Kind::Char_Device ? S_IFCHR
                                                          : S_IFBLK;
        int e = make_node(dst, exists, [&](int dir, const char* name) {
            return mknodat(dir, name, kind | (st.perm & 07777), dev_t(st.rdev)) == 0 ? 0 : errno;
        });
        if (e)
            return deny(cx, "cannot create special file %s: %s", quote(dst.shown).data(),
                        errtext(e).c_str());
        preserve_at(dst, st, false);
        return true;
    }

    // Whether the folder is the job's own (relative symbolic links are made only there).
    bool in_job_folder(Tool_Ctx& cx, const Loc& dst) {
        // Compares device and inode rather than text, so "./x" and an absolute spelling of the
        // same folder both count.
        Parent p;
        if (parent_of(dst, p)) return false;
        struct stat a {
        }, b{};
        return fstatat(p.fd, ".", &a, 0) == 0 && fstatat(fs_dir_fd(cx), ".", &b, 0) == 0 &&
               a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    }

    // Step 11: a source that is not a folder.
    bool copy_nondir(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st, bool top,
                     Dest ds, const Stat_Info* dst_st) {
        bool exists = ds != Dest::Missing;
        if (o.hard_link) {
            // Under Always every link is followed; in the other modes at most the operand itself
            // is, so links inside a tree are linked as they are.
            bool follow = o.deref == Deref_Mode::Always || (top && follow_top());
            if (linkat(src.dir, src.name.c_str(), dst.dir, dst.name.c_str(),
                       follow ? AT_SYMLINK_FOLLOW : 0) != 0) {
                int e = errno;
                std::string d(quote(dst.shown));
                return deny(cx, "cannot create hard link %s to %s: %s", d.c_str(),
                            quote(src.shown).data(), errtext(e).c_str());
            }
            verbose_line(cx, src, dst);
            return true;
        }
        if (o.symbolic) {
            // The link text is the source path as given. A relative text is resolved from the
            // folder that holds the link, so it would point elsewhere if that were not the job's
            // folder.
            if (!src.path.empty() && src.path[0] != '/' && !in_job_folder(cx, dst))
                return deny(cx, "%s: can make relative symbolic links only in current directory",
                            quotef(cx, dst.shown).data());
            if (symlinkat(std::string(src.path).c_str(), dst.dir, dst.name.c_str()) != 0) {
                int e = errno;
                std::string d(quote(dst.shown));
                return deny(cx, "cannot create symbolic link %s to %s: %s", d.c_str(),
                            quote(src.shown).data(), errtext(e).c_str());
            }
            verbose_line(cx, src, dst);
            return true;
        }
        // The first copy of a file with several names records its destination path; later names of
        // the same inode become hard links to it. For a source with names a and b, a is copied and
        // b is linked to the copy of a.
        if (o.preserve_links && st.nlink >= 2 && st.kind != File_Kind::Directory) {
            auto it = o.link_map.find({st.dev, st.ino});
            if (it != o.link_map.end()) {
                // If the destination exists, or linking fails, the code falls through and makes a
                // separate copy.
                if (!exists &&
                    linkat(fs_dir_fd(cx), it->second.c_str(), dst.dir, dst.name.c_str(), 0) == 0) {
                    verbose_line(cx, src, dst);
                    return true;
                }
            } else {
                o.link_map[{st.dev, st.ino}] = std::string(dst.path);
            }
        }
        // A socket cannot be opened and read, so it is recreated in any case. FIFOs and devices
        // are recreated in a recursive copy and otherwise read like files, as copy_contents also
        // asks.
        bool special = st.kind == File_Kind::Socket ||
                       ((st.kind == File_Kind::Fifo || st.kind == File_Kind::Char_Device ||
                         st.kind == File_Kind::Block_Device) &&
                        o.recursive && !o.copy_contents);
        bool ok;
        if (st.kind == File_Kind::Symlink) {
            ok = copy_symlink(cx, src, dst, st, exists);
        } else if (special) {
            ok = copy_special(cx, dst, st, exists);
        } else {
            ok = copy_file(cx, src, dst, st, ds, dst_st,
                           o.deref == Deref_Mode::Always || (top && follow_top()));
            if (!ok) {
                if (o.verbose) {
                    std::string s(quote(src.shown));
                    out_printf(cx, "%s -> %s\n", s.c_str(), quote(dst.shown).data());
                }
                return false;
            }
        }
        if (ok) verbose_line(cx, src, dst);
        return ok;
    }

    // ---- Entries and folders ----------------------------------------------------------------

    // A folder being copied. Its shown paths are the walk's buffers cut to its lengths.
    struct Frame {
        // Either may be -1 while the folder lies far up the stack; copy_tree opens them again
        // before the folder is used.
        Fd sfd, dfd;
        uint64_t ddev = 0, dino = 0; // the folder dfd is
        size_t src_len = 0, dst_len = 0, dpath_len = 0;
        Stat_Info st;
        // True when this walk created the folder. Its entries then need no check for existing
        // names, and finish_dir may correct its mode.
        bool made = false;
        // False once something directly in this folder failed. A move then does not list the
        // folder in copied.
        bool ok = true;
        std::vector<Dir_Entry> entries;
        size_t next = 0;
    };

    // Done covers deliberate skips too. With Enter the folder has been pushed on walking, and
    // finish_dir must follow to take it off.
    enum class Outcome { Failed, Done, Enter };

    // Opens (making it when `exists` is false) the destination folder and the source folder to
    // walk; Enter with the frame filled, or what became of the folder.
    Outcome open_dir(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st, bool exists,
                     bool follow, Frame& f) {
        // A folder on another file system than the operand is skipped without a message and counts
        // as success.
        if (o.one_file_system && st.dev != 0 && st.dev != o.top_device) return Outcome::Done;
        // Followed links can lead back to a folder that is still being walked, and the walk would
        // never end. Meeting the same folder twice side by side is fine, since it has left the
        // list by then.
        if (std::find(walking.begin(), walking.end(), Dev_Ino{st.dev, st.ino}) != walking.end()) {
            deny(cx, "cannot copy cyclic symbolic link %s", quote(src.shown).data());
            return Outcome::Failed;
        }
        f.st = st;
        if (!exists) {
            // The owner gets full access for now, or nothing could be put into the copy of a
            // read-only folder: 0555 becomes 0755 here, and finish_dir sets the final mode.
            uint32_t mode = is_move ? (st.perm & 07077) | 0700 : new_mode(st, 0777) | 0700;
            if (mkdirat(dst.dir, dst.name.c_str(), mode) != 0) {
                int e = errno;
                deny(cx, "cannot create directory %s: %s", quote(dst.shown).data(),
                     errtext(e).c_str());
                return Outcome::Failed;
            }
            f.made = true;
        }
        // O_NOFOLLOW refuses a symbolic link put in place of the folder since it was made or
        // looked at.
        f.dfd = openat(dst.dir, dst.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (f.dfd < 0) {
            int e = errno;
            deny(cx, "cannot access %s: %s", quote(dst.shown).data(), errtext(e).c_str());
            return Outcome::Failed;
        }
        struct stat d {};
        if (fstat(f.dfd, &d) == 0) {
            f.ddev = uint64_t(d.st_dev);
            f.dino = uint64_t(d.st_ino);
        }
        if (f.made) {
            if (f.ddev) o.made_dirs.insert({uint64_t(d.st_dev), uint64_t(d.st_ino)});
            if (is_move) {
                if (o.verbose) out_printf(cx, "created directory %s\n", quote(dst.shown).data());
            } else if (o.verbose) {
                std::string s(quote(src.shown));
                out_printf(cx, "%s -> %s\n", s.c_str(), quote(dst.shown).data());
            }
        }
        f.sfd = openat(src.dir, src.name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        int e = f.sfd < 0 ? errno : 0;
        if (!e) {
            struct stat s {};
            // The source was examined by name earlier; the open descriptor must still be that
            // folder.
            if (fstat(f.sfd, &s) != 0 || uint64_t(s.st_dev) != st.dev ||
                uint64_t(s.st_ino) != st.ino)
                e = ENOENT; // replaced between the look and the open
        }
        if (!e) e = read_entries_fd(f.sfd, f.entries);
        if (e) {
            deny(cx, "cannot access %s: %s", quote(src.shown).data(), errtext(e).c_str());
            // Still returns Enter, with no entries, so that the folder just made gets its final
            // mode and its place on walking is given back.
            f.ok = false;
            f.entries.clear();
        }
        // The order is that of the inode numbers, which on many disk file systems saves seeking.
        // Messages therefore do not come out sorted by name.
        std::sort(f.entries.begin(), f.entries.end(),
                  [](const Dir_Entry& a, const Dir_Entry& b) { return a.ino < b.ino; });
        walking.push_back({st.dev, st.ino});
        return Outcome::Enter;
    }

    // Reads the whole listing without "." and "..", and returns 0 or an errno. fd must be freshly
    // opened: the duplicate shares its read position and is not rewound. closedir closes the
    // duplicate, and fd stays open for the lookups that follow.
    static int read_entries_fd(int fd, std::vector<Dir_Entry>& out) {
        if (fd < 0) return EBADF;
        int copy = dup(fd);
        if (copy < 0) return errno;
        DIR* d = fdopendir(copy);
        if (!d) {
            int e = errno;
            close(copy);
            return e;
        }
        // readdir returns null both at the end and on an error, and errno alone tells them apart,
        // so it has to be 0 beforehand.
        errno = 0;
        while (dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
            Dir_Entry de;
            de.name = e->d_name;
            de.ino = e->d_ino;
            out.push_back(std::move(de));
        }
        int e = errno;
        closedir(d);
        return e;
    }

    // After a folder's entries: its mode, owner and times.
    void finish_dir(Tool_Ctx& cx, Frame& f, const Loc& dst) {
        // Runs after the entries are done, because adding them changes the folder's modification
        // time and needs the write access that the final mode may take away.
        if (f.dfd >= 0) {
            if (is_move) {
                (void)!fchown(f.dfd, f.st.uid, f.st.gid);
                fchmod(f.dfd, f.st.perm & 07777);
                set_times_fd(f.dfd, f.st);
            } else {
                // Takes back the extra owner rights from open_dir: with umask 022 a 0555 source
                // was made as 0755 and returns to 0555. A folder that existed before keeps its own
                // mode.
                if (f.made && !o.preserve_mode) fchmod(f.dfd, new_mode(f.st, 0777));
                if (o.preserve_ownership) (void)!fchown(f.dfd, f.st.uid, f.st.gid);
                if (o.preserve_mode && f.sfd >= 0) copy_acls(cx, f.sfd, f.dfd, dst, true);
                if (o.preserve_mode) fchmod(f.dfd, f.st.perm & 07777);
                if (o.preserve_timestamps) set_times_fd(f.dfd, f.st);
            }
        }
        f.sfd.reset();
        f.dfd.reset();
        // Matches the push at the end of open_dir, so each frame that was entered must be finished
        // exactly once.
        if (!walking.empty()) walking.pop_back();
    }

    // One entry of any kind (the steps before the copy: existing destinations, skips,
    // questions, backups). A folder to walk gives Enter with its frame.
    // `fresh`: the destination's folder was made by this walk, so the name is free.
    Outcome entry(Tool_Ctx& cx, const Loc& src_in, const Loc& dst, const Stat_Info& st_in, bool top,
                  Frame& f, bool fresh = false) {
        Loc src = src_in;
        Stat_Info st = st_in;
        bool follow = o.deref == Deref_Mode::Always || (top && follow_top());
        auto fin = [](bool ok) { return ok ? Outcome::Done : Outcome::Failed; };
        struct stat raw {};
        // Looks at the name itself and not through a link, so a dangling link counts as existing.
        // fresh saves this call for each entry of a folder that the walk has just made.
        bool exists = !fresh && fstatat(dst.dir, dst.name.c_str(), &raw, AT_SYMLINK_NOFOLLOW) == 0;
        // ENOENT alone means that the name is free. After any other error it is unknown what is
        // there, so nothing is written.
        if (!exists && !fresh && errno != ENOENT) {
            int e = errno;
            deny(cx, "cannot stat %s: %s", quote(dst.shown).data(), errtext(e).c_str());
            return Outcome::Failed;
        }
        Stat_Info d;
        if (exists) {
            auto s = fs_stat_at(dst.dir, dst.name, false);
            if (s) d = *s;
        }
        bool src_dir = st.kind == File_Kind::Directory;
        if (!exists) {
            if (src_dir) {
                if (!o.recursive) {
                    deny(cx, "-r not specified; omitting directory %s", quote(src.shown).data());
                    return Outcome::Failed;
                }
                return open_dir(cx, src, dst, st, false, follow, f);
            }
            return fin(copy_nondir(cx, src, dst, st, top, Dest::Missing, nullptr));
        }
        if (same_file(st, d) && !o.symbolic && !o.hard_link) {
            // Copying a file onto itself with force and backup leaves a backup and a new copy: the
            // old file is moved to the backup name, which then serves as the source.
            if (o.force && o.backup.type != Backup_Type::None && st.kind == File_Kind::Regular) {
                if (!backup_name(cx, o.backup, dst.path)) {
                    failure();
                    return Outcome::Failed;
                }
                // st is kept from before the backup. copy_file compares its device and inode with
                // what it opens, so this relies on the backup being the same file under another
                // name.
                src = top_loc(cx, o.backup.path);
                src.shown = src.path = o.backup.path;
                return fin(copy_nondir(cx, src, dst, st, top, Dest::Missing, nullptr));
            }
            std::string s(quote(src.shown));
            deny(cx, "%s and %s are the same file", s.c_str(), quote(dst.shown).data());
            return Outcome::Failed;
        }
        bool dst_dir = d.kind == File_Kind::Directory;
        if (src_dir) {
            if (!o.recursive) {
                deny(cx, "-r not specified; omitting directory %s", quote(src.shown).data());
                return Outcome::Failed;
            }
            if (dst_dir) return open_dir(cx, src, dst, st, true, follow, f);
            std::string dd(quote(dst.shown));
            deny(cx, "cannot overwrite non-directory %s with directory %s", dd.c_str(),
                 quote(src.shown).data());
            return Outcome::Failed;
        }
        if (dst_dir) {
            deny(cx, "cannot overwrite directory %s with non-directory", quote(dst.shown).data());
            return Outcome::Failed;
        }
        // Skips count as success and print nothing. Older also skips on equal times, so repeating
        // a copy that kept its times does no work.
        if (o.no_clobber || o.update == Update_Mode::None ||
            (o.update == Update_Mode::Older && st.mtime <= d.mtime))
            return Outcome::Done;
        if (o.interactive) {
            std::string q;
            // AT_EACCESS asks for the effective user, whose rights count when the file is opened.
            bool writable = faccessat(dst.dir, dst.name.c_str(), W_OK, AT_EACCESS) == 0;
            if (d.kind != File_Kind::Regular || writable) {
                q = "overwrite " + std::string(quote(dst.shown)) + "? ";
            } else {
                char mode[8];
                snprintf(mode, sizeof mode, "%04o", d.perm & 07777);
                q = "unwritable " + std::string(quote(dst.shown)) + " (mode " + mode + ", " +
                    mode_string(d).substr(1) + "); try anyway? ";
            }
            if (!ask_yes(cx, q)) {
                // A refusal marks the run as failed, unlike the silent skips above.
                failure();
                return Outcome::Failed;
            }
        }
        // The backup has taken the old file away, so the name is treated as free from here on.
        if (o.backup.type != Backup_Type::None) {
            if (!backup_name(cx, o.backup, dst.path)) {
                failure();
                return Outcome::Failed;
            }
            return fin(copy_nondir(cx, src, dst, st, top, Dest::Missing, nullptr));
        }
        if (d.kind == File_Kind::Symlink && st.kind != File_Kind::Symlink && !o.symbolic &&
            !o.hard_link && !o.remove_destination) {
            // Writing through the link would write the source itself, or nowhere.
            auto target = fs_stat_at(dst.dir, dst.name, true);
            if (target && same_file(st, *target)) {
                std::string s(quote(src.shown));
                deny(cx, "%s and %s are the same file", s.c_str(), quote(dst.shown).data());
                return Outcome::Failed;
            }
            // Creating through a dangling link would make a file at a place the user did not name.
            // With Never the link itself is replaced below, so the check does not apply.
            if (!target && o.deref != Deref_Mode::Never && is_not_found(target.error())) {
                deny(cx, "not writing through dangling symlink %s", quote(dst.shown).data());
                return Outcome::Failed;
            }
        }
        // A source that is not a link is written into the existing file, also through a link. If
        // links are not followed, a destination link is replaced as a whole instead, as it is for
        // any source that is a link.
        if (!o.remove_destination && !o.hard_link && !o.symbolic && st.kind != File_Kind::Symlink) {
            if (d.kind != File_Kind::Symlink || o.deref != Deref_Mode::Never)
                return fin(copy_nondir(cx, src, dst, st, top, Dest::Existing, &d));
            return fin(copy_nondir(cx, src, dst, st, top, Dest::Replace, &d));
        }
        if (!o.remove_destination && !o.hard_link && !o.symbolic)
            return fin(copy_nondir(cx, src, dst, st, top, Dest::Replace, &d));
        if (unlinkat(dst.dir, dst.name.c_str(), 0) != 0) {
            int e = errno;
            deny(cx, "cannot remove %s: %s", quote(dst.shown).data(), errtext(e).c_str());
            return Outcome::Failed;
        }
        if (o.verbose && o.remove_destination)
            out_printf(cx, "removed %s\n", quote(dst.shown).data());
        return fin(copy_nondir(cx, src, dst, st, top, Dest::Missing, nullptr));
    }

    // The shown paths of the entry at hand, and of the folder the destination path names.
    Walk_Path src_here, dst_here, dpath_here;

    // Builds the Loc of the entry whose name was just added to the path buffers. Its views end
    // with the next add or cut, so it must not be kept past the current entry. In a move path
    // differs from shown, as it names the temporary tree.
    Loc here_loc(int dir, std::string_view name, bool src) const {
        Loc l;
        l.dir = dir;
        l.name = std::string(name);
        l.shown = src ? src_here.view() : dst_here.view();
        l.path = src ? src_here.view() : dpath_here.view();
        return l;
    }

    // Shortens the three buffers to this folder's own paths, dropping the name of the entry
    // handled last or of a subfolder just left.
    void cut_to(const Frame& f) {
        src_here.cut(f.src_len);
        dst_here.cut(f.dst_len);
        dpath_here.cut(f.dpath_len);
    }

    // Copies one entry and, for a folder, everything below it, by an explicit stack of open
    // folders. True when everything was copied.
    bool copy_tree(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st, bool top) {
        std::vector<Frame> stack;
        stack.emplace_back();
        Outcome r = entry(cx, src, dst, st, top, stack.back());
        // Anything but a folder is finished here, without the buffers or the stack.
        if (r != Outcome::Enter) return r == Outcome::Done;
        src_here.buf = src.shown;
        dst_here.buf = dst.shown;
        dpath_here.buf = dst.path;
        auto mark = [&](Frame& f) {
            f.src_len = src_here.buf.size();
            f.dst_len = dst_here.buf.size();
            f.dpath_len = dpath_here.buf.size();
        };
        mark(stack.back());
        // Folders reached through a followed link have another folder above them.
        bool may_close = o.deref != Deref_Mode::Always;
        bool all_ok = true;
        while (!stack.empty()) {
            // Quoted names of messages live in the scratch arena: gone after each entry.
            base::Arena_Scope pass(base::scratch());
            // Valid until the push_back at the end of the pass, which may move the frames; f is
            // not used after that.
            Frame& f = stack.back();
            cut_to(f);
            // o.stop ends the walk early but in order: the remaining folders take no more entries,
            // yet each is still finished and closed.
            if (f.next >= f.entries.size() || o.stop) {
                // all_ok carries a failure in a subfolder to the caller; up.ok is not touched by
                // it. A move relies on this result before it removes anything.
                all_ok &= f.ok;
                if (stack.size() > 1) {
                    Frame& up = stack[stack.size() - 2];
                    // The parent was closed when the walk went deep. It is reached through ".." of
                    // the folder being left, so this has to happen before finish_dir closes that
                    // one. The remembered device and inode numbers are passed along to identify
                    // the right folder.
                    if (up.sfd < 0) {
                        up.sfd = reopen_parent(f.sfd, up.st.dev, up.st.ino);
                        up.dfd = reopen_parent(f.dfd, up.ddev, up.dino);
                        if (up.sfd < 0 || up.dfd < 0) {
                            deny(cx, "failed to return to the folder above %s",
                                 quote(src_here.view()).data());
                            o.stop = true;
                            up.ok = false;
                        }
                    }
                }
                finish_dir(cx, f, here_loc(-1, "", false));
                // Recorded after its entries, and just for a folder without a failure of its own.
                if (is_move && f.ok) copied.insert({f.st.dev, f.st.ino});
                stack.pop_back();
                continue;
            }
            job_check_cancel(cx);
            const Dir_Entry& de = f.entries[f.next++];
            src_here.add(de.name);
            dst_here.add(de.name);
            dpath_here.add(de.name);
            Loc cs = here_loc(f.sfd, de.name, true);
            Loc cd = here_loc(f.dfd, de.name, false);
            auto cst = fs_stat_at(f.sfd, de.name, o.deref == Deref_Mode::Always);
            if (!cst) {
                deny(cx, "cannot stat %s: %s", quote(cs.shown).data(),
                     std::string(err_text(cst.error())).c_str());
                f.ok = false;
                continue;
            }
            // Catches a copy into itself. For a into a/b, a/b is made before a is listed, so it
            // turns up as an entry, and its identity is found in made_dirs. Without this the walk
            // would go down into its own output.
            if (cst->kind == File_Kind::Directory && o.made_dirs.count({cst->dev, cst->ino})) {
                std::string s(quote(o.top_source));
                deny(cx, "cannot copy a directory, %s, into itself, %s", s.c_str(),
                     quote(o.top_dest).data());
                o.stop = true;
                f.ok = false;
                continue;
            }
            Frame child;
            Outcome cr;
            // A move words its lines differently, so the engine's own line is held back during the
            // call and "copied" printed afterwards. Folders announce themselves in open_dir.
            if (is_move && cst->kind != File_Kind::Directory) {
                bool verbose = o.verbose;
                o.verbose = false;
                cr = entry(cx, cs, cd, *cst, false, child, f.made);
                o.verbose = verbose;
                if (cr == Outcome::Done) {
                    // Recorded on success only, since remove_source deletes what is listed.
                    copied.insert({cst->dev, cst->ino});
                    if (verbose) {
                        std::string s(quote(cs.shown));
                        out_printf(cx, "copied %s -> %s\n", s.c_str(), quote(cd.shown).data());
                    }
                }
            } else {
                cr = entry(cx, cs, cd, *cst, false, child, f.made);
            }
            if (cr == Outcome::Failed) f.ok = false;
            if (cr != Outcome::Enter) continue;
            if (child.sfd < 0) { // made, but the source could not be read: nothing to walk
                // open_dir has already put this folder on walking, so it is finished here although
                // it never reaches the stack.
                finish_dir(cx, child, cd);
                f.ok = false;
                continue;
            }
            mark(child);
            stack.push_back(std::move(child));
            // When the 17th folder is pushed, the one at index 0 is closed; at the 18th, index 1.
            // The 16 innermost stay open.
            if (may_close && stack.size() > Open_Levels) {
                Frame& old = stack[stack.size() - 1 - Open_Levels];
                old.sfd.reset();
                old.dfd.reset();
            }
        }
        return all_ok;
    }

    // ---- Operands ---------------------------------------------------------------------------

    int copy_one(Tool_Ctx& cx, std::string_view source, std::string_view dest) {
        auto st = fs_stat_at(fs_dir_fd(cx), source, o.deref != Deref_Mode::Never);
        if (!st) {
            deny(cx, "cannot stat %s: %s", quote(source).data(),
                 std::string(err_text(st.error())).c_str());
            return 1;
        }
        o.top_device = st->dev;
        o.top_source = std::string(source);
        o.top_dest = std::string(dest);
        // Set back for each operand, so that a copy into itself ends that operand and not the ones
        // after it.
        o.stop = false;
        copy_tree(cx, top_loc(cx, source), top_loc(cx, dest), *st, true);
        // The flag covers the run so far: it is 1 here if an earlier operand failed, even when
        // this one went well.
        return o.failed;
    }

    // Removes what a move copied, deepest first; entries it did not copy stay (and so does
    // their folder, with a message).
    bool remove_source(Tool_Ctx& cx, const Loc& src, const Stat_Info& st) {
        // Unlinks one name, with AT_REMOVEDIR for a folder, which the kernel refuses unless it is
        // empty. shown serves the messages alone.
        auto remove_at = [&](int dir, const std::string& name, std::string_view shown,
                             bool folder) {
            if (unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
                int e = errno;
                return deny(cx, "cannot remove %s: %s", quote(shown).data(), errtext(e).c_str());
            }
            if (o.verbose)
                out_printf(cx, "removed %s%s\n", folder ? "directory " : "", quote(shown).data());
            return true;
        };
        if (st.kind != File_Kind::Directory) {
            struct stat now {};
            // The name must still lead to the file that was copied; a new file saved under it
            // since would otherwise be lost.
            if (fstatat(src.dir, src.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
                uint64_t(now.st_ino) != st.ino || uint64_t(now.st_dev) != st.dev)
                return deny(cx, "cannot remove %s: %s", quote(src.shown).data(),
                            "the file was replaced while it was being copied");
            return remove_at(src.dir, src.name, src.shown, false);
        }
        // The walk's levels: the folder's descriptor (closed far up the stack, and opened
        // again through ".." on the way back), its identity, name and where its shown path
        // ends in `here`.
        struct Level {
            Fd fd;
            uint64_t dev = 0, ino = 0;
            std::string name;
            size_t path_len = 0;
            std::vector<Dir_Entry> entries;
            size_t next = 0;
            bool ok = true;
        };
        std::vector<Level> stack;
        Walk_Path here;
        here.buf = src.shown;
        // Opens a folder, checks its identity, lists it and pushes a level for it. On failure it
        // reports the error and pushes nothing. The list is complete before the first removal, so
        // deleting cannot disturb the reading.
        auto enter = [&](int dir, const std::string& name, uint64_t dev, uint64_t ino) {
            int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat s {};
            if (fd >= 0 &&
                (fstat(fd, &s) != 0 || uint64_t(s.st_dev) != dev || uint64_t(s.st_ino) != ino)) {
                close(fd);
                fd = -1;
                errno = ENOENT;
            }
            // Kept at once, because building the Level may allocate and change errno.
            int open_err = errno;
            Level lv{fd, dev, ino, name, here.buf.size()};
            int e = fd < 0 ? open_err : read_entries_fd(fd, lv.entries);
            if (e)
                return deny(cx, "cannot remove %s: %s", quote(here.view()).data(),
                            errtext(e).c_str());
            stack.push_back(std::move(lv));
            // The same limit as in copy_tree: the 16 innermost levels stay open.
            if (stack.size() > Open_Levels) stack[stack.size() - 1 - Open_Levels].fd.reset();
            return true;
        };
        if (!enter(src.dir, src.name, st.dev, st.ino)) return false;
        bool ok = true;
        while (!stack.empty()) {
            base::Arena_Scope pass(base::scratch());
            Level& lv = stack.back();
            here.cut(lv.path_len);
            if (lv.next < lv.entries.size()) {
                const Dir_Entry& de = lv.entries[lv.next++];
                here.add(de.name);
                struct stat s {};
                // An entry that is gone already needs no removal and is no error.
                if (fstatat(lv.fd, de.name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
                if (!copied.count({uint64_t(s.st_dev), uint64_t(s.st_ino)})) {
                    lv.ok = false; // not copied (new since): left alone
                    continue;
                }
                if (S_ISDIR(s.st_mode)) {
                    // A successful enter may move the levels in memory and leave lv invalid. lv is
                    // touched only after a failure, when nothing was pushed.
                    if (!enter(lv.fd, de.name, uint64_t(s.st_dev), uint64_t(s.st_ino)))
                        lv.ok = false;
                    continue;
                }
                if (!remove_at(lv.fd, de.name, here.buf, false)) lv.ok = false;
                continue;
            }
            Level done = std::move(stack.back());
            stack.pop_back();
            int parent = src.dir;
            if (!stack.empty()) {
                Level& up = stack.back();
                // ".." is looked up from the finished folder, so this must come before that folder
                // is closed and removed.
                if (up.fd < 0) up.fd = reopen_parent(done.fd, up.dev, up.ino);
                if (up.fd < 0) {
                    deny(cx, "failed to return to the folder above %s", quote(here.view()).data());
                    return false;
                }
                parent = up.fd;
            }
            done.fd.reset();
            // Fails while something is still inside, which is how entries that were not copied
            // keep their folder. The message comes from remove_at, and the levels above then fail
            // in the same way.
            bool removed = remove_at(parent, done.name, here.buf, true);
            if (!removed && !stack.empty()) stack.back().ok = false;
            if (stack.empty()) ok = removed;
        }
        return ok;
    }

    // A move across file systems: the copy, made durable, then the removal of what was copied.
    bool move_across(Tool_Ctx& cx, const Loc& src, const Loc& dst, const Stat_Info& st,
                     bool dest_exists) {
        // The list belongs to one operand; entries left from an earlier one could allow a removal
        // that this copy did not earn.
        copied.clear();
        // An interrupt takes back the half-made copy before the process ends.
        Stop_On_Signals stop_guard(cx);
        bool ok;
        if (st.kind == File_Kind::Directory) {
            // A tree is put in place by one rename that must find the name free, so an existing
            // destination folder is refused before any copying.
            if (dest_exists)
                return deny(cx, "cannot create directory %s: %s", quote(dst.shown).data(),
                            errtext(EEXIST).c_str());
            Parent p;
            if (int e = parent_of(dst, p))
                return deny(cx, "cannot create directory %s: %s", quote(dst.shown).data(),
                            errtext(e).c_str());
            // Done first, so the space taken by a killed run's half-built tree is free again
            // before this copy needs it.
            remove_stale_temps(p.fd);
            std::string tmp;
            int e = make_temp(p.fd, tmp, [](int dir, const char* name) {
                return mkdirat(dir, name, 0700) == 0 ? 0 : errno;
            });
            if (e)
                return deny(cx, "cannot create directory %s: %s", quote(dst.shown).data(),
                            errtext(e).c_str());
            // make_temp has shown that the name is free. The walk is to make the folder itself,
            // since this sets made on its frame, spares the checks for existing entries and enters
            // the folder in made_dirs.
            unlinkat(p.fd, tmp.c_str(), AT_REMOVEDIR); // taken by the walk's own mkdir
            Loc t = dst;
            t.dir = p.fd;
            t.name = tmp;
            // path has to name the temporary tree, because hard links inside it are made through
            // link_map while the tree still has that name. shown stays the final name for
            // messages. tpath is a variable of its own because t.path is only a view.
            std::string tpath(path_join_shown(dirname_of(std::string(dst.path)), tmp));
            t.path = tpath;
            // The half-built tree goes on every way out, a stopped job's unwinding included.
            struct Unfinished {
                Engine& eng;
                int dir;
                std::string& name;
                ~Unfinished() {
                    eng.in_temp_tree = false;
                    if (!name.empty()) remove_tree_at(dir, name);
                }
            } unfinished{*this, p.fd, tmp};
            in_temp_tree = true;
            ok = copy_tree(cx, src, t, st, true);
            in_temp_tree = false;
            if (ok) {
                // Called without replace: if the name was taken during the copy, the move fails
                // and the guard removes the tree, while the source is still whole.
                if (int pe = place(p.fd, tmp, p.base, false)) {
                    std::string s(quote(src.shown));
                    deny(cx, "cannot move %s to %s: %s", s.c_str(), quote(dst.shown).data(),
                         errtext(pe).c_str());
                    ok = false;
                }
            }
            if (!ok) return false;
            // From here on the tree is the finished destination, so the guard must find no name.
            tmp.clear();
            // The copy is written to disk before the source is removed; a crash between the two
            // then leaves at least one complete tree.
            syncfs(p.fd);
        } else {
            bool verbose = o.verbose;
            o.verbose = false;
            Frame unused;
            Outcome r;
            // Replace makes a new node or file and renames it over the old name, so a destination
            // that is a link is replaced and not written through, as a rename would do it.
            if (st.kind == File_Kind::Symlink || st.kind == File_Kind::Socket ||
                st.kind == File_Kind::Fifo || st.kind == File_Kind::Char_Device ||
                st.kind == File_Kind::Block_Device)
                r = copy_nondir(cx, src, dst, st, true, dest_exists ? Dest::Replace : Dest::Missing,
                                nullptr)
                        ? Outcome::Done
                        : Outcome::Failed;
            else
                r = copy_file(cx, src, dst, st, dest_exists ? Dest::Replace : Dest::Missing,
                              nullptr, false)
                        ? Outcome::Done
                        : Outcome::Failed;
            o.verbose = verbose;
            if (r != Outcome::Done) return false;
            if (verbose) {
                std::string s(quote(src.shown));
                out_printf(cx, "copied %s -> %s%s\n", s.c_str(), quote(dst.shown).data(),
                           o.backup.note.c_str());
                o.backup.note.clear();
            }
            Parent p;
            // The same order as for a tree: data to disk first, then the removal.
            if (parent_of(dst, p) == 0) syncfs(p.fd);
        }
        return remove_source(cx, src, st);
    }

    // The folder part of a path as text, ignoring trailing slashes: "a/b/" gives "a", "b" gives
    // ".", "/b" and "/" both give "/".
    static std::string dirname_of(const std::string& p) {
        std::string n = p;
        while (n.size() > 1 && n.back() == '/') n.pop_back();
        size_t slash = n.rfind('/');
        if (slash == std::string::npos) return ".";
        return slash == 0 ? "/" : n.substr(0, slash);
    }

    // Whether the source folder is the destination's folder or one above it.
    bool moves_into_itself(Tool_Ctx& cx, const Stat_Info& st, std::string_view dest) {
        // Starts at the folder that would hold the destination and climbs by identity, not by
        // text, so links and ".." do not mislead it. Moving /w/a to /w/a/b/c looks at /w/a/b, then
        // at /w/a, which is the source.
        std::string folder = dirname_of(std::string(dest));
        for (int i = 0; i < 4096; i++) {
            auto s = fs_stat_at(fs_dir_fd(cx), folder, true);
            // If a folder cannot be looked at, the answer is no, and the rename is left to report
            // what is wrong.
            if (!s) return false;
            if (same_file(*s, st)) return true;
            auto real = fs_realpath(cx, folder);
            if (!real) return false;
            std::string up = dirname_of(*real);
            // The folder part of "/" is "/" again, which marks the top.
            if (up == *real) return false;
            folder = up;
        }
        return false;
    }

    // Returns 0 or 1 for its operand. The questions and refusals come before renameat, which
    // replaces an existing file without asking.
    int move_one(Tool_Ctx& cx, std::string_view source, std::string_view dest) {
        auto st = fs_stat_at(fs_dir_fd(cx), source, false);
        if (!st)
            return deny(cx, "cannot stat %s: %s", quote(source).data(),
                        std::string(err_text(st.error())).c_str()),
                   1;
        auto ds = fs_stat_at(fs_dir_fd(cx), dest, false);
        bool exists = bool(ds);
        if (!ds && !is_not_found(ds.error()))
            return deny(cx, "cannot stat %s: %s", quote(dest).data(),
                        std::string(err_text(ds.error())).c_str()),
                   1;
        std::string qs(quote(source));
        // This includes two hard links to one file. rename does nothing for those and still
        // reports success, so both names would stay.
        if (exists && same_file(*st, *ds))
            return deny(cx, "%s and %s are the same file", qs.c_str(), quote(dest).data()), 1;
        bool src_dir = st->kind == File_Kind::Directory;
        if (src_dir && moves_into_itself(cx, *st, dest))
            return deny(cx, "cannot move %s to a subdirectory of itself, %s", qs.c_str(),
                        quote(dest).data()),
                   1;
        bool backed_up = false;
        if (exists) {
            bool dst_dir = ds->kind == File_Kind::Directory;
            if (dst_dir && !src_dir)
                return deny(cx, "cannot overwrite directory %s with non-directory",
                            quote(dest).data()),
                       1;
            if (src_dir && !dst_dir)
                return deny(cx, "cannot overwrite non-directory %s with directory %s",
                            std::string(quote(dest)).c_str(), qs.c_str()),
                       1;
            // In a move, a file kept by -n is reported and counts as a failure, whereas --update
            // skips in silence with 0. An equal time counts as not newer.
            if (o.no_clobber) return deny(cx, "not replacing %s", quote(dest).data()), 1;
            if (o.update == Update_Mode::None ||
                (o.update == Update_Mode::Older && st->mtime <= ds->mtime))
                return 0;
            // A link is replaced itself, and its mode bits mean nothing, so it raises no question.
            bool writable = ds->kind == File_Kind::Symlink || fs_writable(cx, dest);
            auto replace_q = [&] {
                char mode[8];
                snprintf(mode, sizeof mode, "%04o", ds->perm & 07777);
                return "replace " + std::string(quote(dest)) + ", overriding mode " + mode + " (" +
                       mode_string(*ds).substr(1) + ")? ";
            };
            if (o.interactive) {
                if (!ask_yes(cx, writable ? "overwrite " + std::string(quote(dest)) + "? "
                                          : replace_q())) {
                    failure();
                    return 1;
                }
            } else if (!o.move_force && !writable && stdin_is_tty(cx)) {
                if (!ask_yes(cx, replace_q())) return 0;
            }
            if (o.backup.type != Backup_Type::None) {
                if (!backup_name(cx, o.backup, dest)) {
                    failure();
                    return 1;
                }
                backed_up = true;
                // The old file now has its backup name, so the copy across file systems may treat
                // this name as free.
                exists = false;
            }
        }
        if (renameat(fs_dir_fd(cx), std::string(source).c_str(), fs_dir_fd(cx),
                     std::string(dest).c_str()) == 0) {
            if (o.verbose) {
                out_printf(cx, "renamed %s -> %s%s\n", qs.c_str(), quote(dest).data(),
                           o.backup.note.c_str());
                o.backup.note.clear();
            }
            return 0;
        }
        int e = errno;
        // EXDEV means that the two names lie on different file systems, where a rename cannot
        // work. Every other error is final and reported below.
        if (e == EXDEV) {
            if (!move_across(cx, top_loc(cx, source), top_loc(cx, dest), *st, exists)) failure();
            return o.failed;
        }
        (void)backed_up;
        // Systems differ in which of the two errors they give for a folder that is not empty; the
        // message uses one text for both.
        if (exists && src_dir && (e == ENOTEMPTY || e == EEXIST))
            return deny(cx, "cannot overwrite %s: %s", quote(dest).data(),
                        errtext(ENOTEMPTY).c_str()),
                   1;
        return deny(cx, "cannot move %s to %s: %s", qs.c_str(), quote(dest).data(),
                    errtext(e).c_str()),
               1;
    }

    int transfer(Tool_Ctx& cx, std::string_view source, std::string_view dest) {
        return is_move ? move_one(cx, source, dest) : copy_one(cx, source, dest);
    }

    // --parents: the source's folders under the target folder, then the copy.
    void with_parents(Tool_Ctx& cx, std::string_view folder, std::string_view source) {
        std::string_view stripped = source;
        while (!stripped.empty() && (stripped[0] == '/' || stripped[0] == '\\'))
            stripped.remove_prefix(1);
        // For folder "out" and source "/a/b/c.txt" the destination is "out/a/b/c.txt". prefix
        // starts as the "/" that was cut off and dir as "out"; the loop takes them to "/a" and
        // "out/a", then to "/a/b" and "out/a/b". The last component has no slash after it and is
        // left to transfer.
        std::string dest(path_join_shown(folder, stripped));
        std::string prefix(source.substr(0, source.size() - stripped.size())), dir(folder);
        bool first = true;
        size_t at = 0;
        for (;;) {
            size_t slash = stripped.find('/', at);
            if (slash == std::string_view::npos) break;
            std::string_view comp = stripped.substr(at, slash - at);
            at = slash + 1;
            // Doubled slashes give empty components, which name no folder.
            if (comp.empty()) continue;
            if (!first) prefix += "/";
            prefix += comp;
            first = false;
            dir = std::string(path_join_shown(dir, comp));
            auto d = fs_stat_at(fs_dir_fd(cx), dir, true);
            if (!d) {
                auto ps = fs_stat_at(fs_dir_fd(cx), prefix, true);
                // A new folder takes the mode of the matching source folder. If that cannot be
                // read or is 0, it gets the default: with umask 022 this is 0755.
                uint32_t mode = ps && ps->perm ? ps->perm : (~o.umask & 0777);
                if (Error e = fs_mkdir(cx, dir, mode & 07777)) {
                    deny(cx, "cannot make directory %s: %s", quote(dir).data(),
                         std::string(err_text(e)).c_str());
                    return;
                }
                if (o.verbose) out_printf(cx, "%s -> %s\n", prefix.c_str(), dir.c_str());
            } else if (d->kind != File_Kind::Directory) {
                deny(cx, "%s exists but is not a directory", quote(dir).data());
                return;
            }
        }
        transfer(cx, source, dest);
    }

    void into_folder(Tool_Ctx& cx, std::string_view folder,
                     std::span<const std::string_view> sources) {
        for (std::string_view s : sources) {
            if (o.parents) {
                with_parents(cx, folder, s);
                continue;
            }
            // The name in the folder is the last component without trailing slashes: "x/y/"
            // becomes "y". The source itself is passed on as typed. A source made up of slashes
            // has no such name and gets ".", the folder itself.
            std::string_view stripped = s;
            while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\'))
                stripped.remove_suffix(1);
            std::string_view last = stripped;
            size_t slash = stripped.rfind('/');
            if (slash != std::string_view::npos) last = stripped.substr(slash + 1);
            if (stripped.empty()) last = ".";
            transfer(cx, s, std::string(path_join_shown(folder, last)));
        }
    }
};

} // namespace

// --update without a value means the same as -u. False means that exact_word has already reported
// the bad word, and *out is then unchanged.
bool update_option(Tool_Ctx& cx, const Opt_Found& f, Update_Mode* out) {
    if (!f.has_value) {
        *out = Update_Mode::Older;
        return true;
    }
    // The order matters: the index found here is turned into the Update_Mode of the same number.
    const std::string_view words[] = {"all", "none", "older"};
    int w = exact_word(cx, f.value, "--update", words);
    if (w < 0) return false;
    *out = Update_Mode(w == 0 ? 0 : w == 1 ? 1 : 2);
    return true;
}

// Matches whole words and accepts no abbreviations. Returns the index in words, or -1 after the
// message has been printed.
int exact_word(Tool_Ctx& cx, std::string_view arg, std::string_view option,
               std::span<const std::string_view> words) {
    for (size_t i = 0; i < words.size(); i++)
        if (words[i] == arg) return int(i);
    bad_argument(cx, arg, option, words);
    return -1;
}

// Chooses between the three forms: into the folder of -t, onto an exact name with -T, and
// otherwise by looking at the last operand. Returns 1 for a usage error before anything is
// touched, else the failed flag of the whole run.
int copy_operands(Tool_Ctx& cx, Cp_Options& o, std::span<const std::string_view> ops,
                  const Place_Opts& place, bool is_move) {
    std::string_view target_dir = place.target_dir;
    bool has_target = place.has_target, no_target = place.no_target;
    if (ops.empty()) {
        fail_usage(cx, "missing file operand");
        return 1;
    }
    if (has_target && no_target) {
        fail(cx, "cannot combine --target-directory (-t) and --no-target-directory (-T)");
        return 1;
    }
    // One engine serves all operands, so files linked to each other in different sources can still
    // be linked in the copy.
    Engine eng{o, is_move};
    if (has_target) {
        // Follows links, so a link to a folder is accepted as the target. Checked once up front,
        // so a bad target gives one message and not one per source.
        auto st = fs_stat_at(fs_dir_fd(cx), target_dir, true);
        if (!st) {
            fail(cx, "target directory %s: %s", quote(target_dir).data(),
                 std::string(err_text(st.error())).c_str());
            return 1;
        }
        if (st->kind != File_Kind::Directory) {
            fail(cx, "target directory %s: %s", quote(target_dir).data(), strerror(ENOTDIR));
            return 1;
        }
        eng.into_folder(cx, target_dir, ops);
        return o.failed;
    }
    if (ops.size() == 1) {
        fail_usage(cx, "missing destination file operand after %s", quote(ops[0]).data());
        return 1;
    }
    if (no_target) {
        if (ops.size() > 2) {
            fail_usage(cx, "extra operand %s", quote(ops[2]).data());
            return 1;
        }
        eng.transfer(cx, ops[0], ops[1]);
        return o.failed;
    }
    std::string_view last = ops.back();
    // A last operand that is a folder, or a link to one, receives all the others.
    auto st = fs_stat_at(fs_dir_fd(cx), last, true);
    if (st && st->kind == File_Kind::Directory) {
        eng.into_folder(cx, last, ops.first(ops.size() - 1));
        return o.failed;
    }
    // With two operands the last may be missing or a file: it is then the new name itself.
    if (ops.size() == 2 && !o.parents) {
        eng.transfer(cx, ops[0], ops[1]);
        return o.failed;
    }
    if (o.parents) {
        fail_usage(cx, "with --parents, the destination must be a directory");
        return 1;
    }
    // Several sources need a folder. The text tells whether the last operand exists as something
    // else or could not be looked at.
    fail(cx, "target %s: %s", quote(last).data(),
         st ? strerror(ENOTDIR) : std::string(err_text(st.error())).c_str());
    return 1;
}

} // namespace kt
