// rm, rmdir and unlink. rm walks a tree from folder descriptor to folder descriptor: each folder
// is opened relative to its parent without following links and checked to be the folder that
// was looked at, entries are removed relative to it, and the walk climbs back through ".."
// checked against the parent it came from. The walk keeps one descriptor and an explicit stack,
// so a link swapped in mid-walk never leads it out of the tree and no depth is too deep. The
// guard against removing "/" compares (device, inode). Covered by tools/cmd/test/rm_test.cpp.
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/arena.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/cp_settings.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/lib/walk.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/rm.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

std::atomic<const char*> root_for_tests{nullptr};

} // namespace

void rm_set_root(const char* path) { root_for_tests.store(path); }

namespace {

enum class Rm_Ask : uint8_t { Default = 0, Never = 1, Once = 2, Always = 3 };

struct Rm_Options {
    bool force = false;
    Rm_Ask interactive = Rm_Ask::Default;
    bool recursive = false, dir = false, verbose = false, one_file_system = false;
    bool preserve_root = true, preserve_root_all = false;
    bool stdin_tty = false;
    int failed = 0;
};

enum Rm_Opt {
    Opt_Force = 1,
    Opt_I_Always,
    Opt_I_Once,
    Opt_Interactive,
    Opt_One_Fs,
    Opt_No_Preserve_Root,
    Opt_Preserve_Root,
    Opt_Recursive,
    Opt_Dir,
    Opt_Verbose,
};

constexpr Opt_Spec rm_opts[] = {
    {'f', "force", Opt_Arg::None, Opt_Force},
    {'i', {}, Opt_Arg::None, Opt_I_Always},
    {'I', {}, Opt_Arg::None, Opt_I_Once},
    {0, "interactive", Opt_Arg::Optional, Opt_Interactive},
    {0, "one-file-system", Opt_Arg::None, Opt_One_Fs},
    {0, "no-preserve-root", Opt_Arg::None, Opt_No_Preserve_Root},
    {0, "preserve-root", Opt_Arg::Optional, Opt_Preserve_Root},
    {'r', "recursive", Opt_Arg::None, Opt_Recursive},
    {'R', {}, Opt_Arg::None, Opt_Recursive},
    {'d', "dir", Opt_Arg::None, Opt_Dir},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char rm_help[] =
    "Usage: rm [OPTION]... [FILE]...\n"
    "Remove files (and, with -r, folders with everything in them).\n"
    "\n"
    "  -f, --force           never ask, and say nothing about files that are not there\n"
    "  -i                    ask before each removal\n"
    "  -I                    ask once, before removing more than three files or any folder\n"
    "      --interactive[=WHEN]  when to ask: never, once (-I) or always (-i, the default WHEN)\n"
    "      --one-file-system  with -r, leave folders on another file system alone\n"
    "      --no-preserve-root  let '/' be removed too\n"
    "      --preserve-root[=all]  never remove '/' (the default); with 'all', also refuse an\n"
    "                          operand on another file system than its parent folder\n"
    "  -r, -R, --recursive   remove folders and everything in them\n"
    "  -d, --dir             remove empty folders\n"
    "  -v, --verbose         say what is removed\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "To remove a file whose name starts with '-', for example '-foo', use\n"
    "'rm -- -foo' or 'rm ./-foo'.\n";

std::string errtext(Error e) { return std::string(err_text(e)); }

// A folder being walked: where it is (its name in the parent and its identity, to check the
// climb back), its entries and how far their removal got.
struct Rm_Frame {
    size_t path_len = 0; // of the walk's shown path while this folder is the one walked
    std::string name;    // in the parent folder
    uint64_t dev = 0, ino = 0;
    std::vector<Dir_Entry> entries;
    size_t next = 0;
    bool failed = false;  // an entry was not removed
    bool writable = true; // the folder is writable (for the questions)
};

struct Rm_Run {
    Rm_Options o;
    uint64_t operand_dev = 0;

    void failure() { o.failed = 1; }

    bool lookups_needed() const {
        if (o.one_file_system) return true;
        return !o.force && o.interactive != Rm_Ask::Never &&
               (o.stdin_tty || o.interactive == Rm_Ask::Always);
    }

    // Whether a non-folder (or a folder under -d) is to be removed, asking when the options say.
    bool confirm(Tool_Ctx& cx, std::string_view path, const Stat_Info& st, bool writable) {
        if (o.force || o.interactive == Rm_Ask::Never) return true;
        if (st.kind == File_Kind::Symlink && o.interactive != Rm_Ask::Always) return true;
        bool protect = st.kind != File_Kind::Symlink && !writable;
        if (o.interactive == Rm_Ask::Always || (protect && o.stdin_tty))
            return ask_yes(cx, std::string("remove ") + (protect ? "write-protected " : "") +
                                   base::file_kind_name(st.kind, st.size) + " " +
                                   std::string(quote(path)) + "? ");
        return true;
    }

    void removed(Tool_Ctx& cx, std::string_view path, bool folder) {
        if (o.verbose) {
            out_bytes(cx, folder ? "removed directory " : "removed ");
            out_bytes(cx, quote(path));
            out_byte(cx, '\n');
        }
    }

    bool remove_at(Tool_Ctx& cx, int dir_fd, const std::string& name, std::string_view path,
                   bool folder) {
        if (unlinkat(dir_fd, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
            fail(cx, "cannot remove %s: %s", quote(path).data(), strerror(errno));
            failure();
            return false;
        }
        removed(cx, path, folder);
        return true;
    }

    bool walk(Tool_Ctx& cx, int parent_fd, const std::string& name, std::string_view path,
              const Stat_Info& st, bool writable);
    bool entry(Tool_Ctx& cx, int parent_fd, const std::string& name, std::string_view path,
               const Stat_Info& st, bool writable);
};

bool writable_at(int dir_fd, const std::string& name) {
    return faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS) == 0;
}

// Opens a folder relative to its parent without following a link, and checks that it is the
// folder (device, inode) that was looked at.
int open_folder(int parent_fd, const std::string& name, uint64_t dev, uint64_t ino) {
    int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat s {};
    if (fstat(fd, &s) != 0 || uint64_t(s.st_dev) != dev || uint64_t(s.st_ino) != ino) {
        close(fd);
        errno = ENOENT; // replaced between the look and the open: not the folder we looked at
        return -1;
    }
    return fd;
}

// The names of an open folder, "." and ".." left out. The descriptor stays open.
Error read_names(int fd, std::vector<Dir_Entry>& out) {
    int copy = dup(fd);
    if (copy < 0) return sys_err(errno);
    DIR* d = fdopendir(copy);
    if (!d) {
        int e = errno;
        close(copy);
        return sys_err(e);
    }
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        Dir_Entry de;
        de.name = e->d_name;
        de.ino = e->d_ino;
        de.kind = e->d_type == DT_DIR   ? File_Kind::Directory
                  : e->d_type == DT_LNK ? File_Kind::Symlink
                  : e->d_type == DT_REG ? File_Kind::Regular
                  : e->d_type == DT_UNKNOWN
                      ? File_Kind::Unknown
                      : File_Kind::Fifo; // any other kind is removed as a file
        out.push_back(std::move(de));
    }
    int e = errno;
    closedir(d);
    return e ? sys_err(e) : no_error;
}

// Removes one entry found relative to parent_fd (or the job's folder for an operand).
bool Rm_Run::entry(Tool_Ctx& cx, int parent_fd, const std::string& name, std::string_view path,
                   const Stat_Info& st, bool writable) {
    if (st.kind != File_Kind::Directory) {
        if (!confirm(cx, path, st, writable)) return false;
        return remove_at(cx, parent_fd, name, path, false);
    }
    if (!o.recursive) {
        if (o.dir) {
            if (!confirm(cx, path, st, writable)) return false;
            return remove_at(cx, parent_fd, name, path, true);
        }
        fail(cx, "cannot remove %s: %s", quote(path).data(), strerror(EISDIR));
        failure();
        return false;
    }
    return walk(cx, parent_fd, name, path, st, writable);
}

// Removes a folder and everything in it, by an explicit stack holding one open folder at a time.
bool Rm_Run::walk(Tool_Ctx& cx, int top_parent, const std::string& top_name,
                  std::string_view top_path, const Stat_Info& top_st, bool top_writable) {
    std::vector<Rm_Frame> stack;
    Walk_Path here;  // the shown path of the entry at hand
    int fd = -1;     // the open folder: the top of the stack
    bool ok = false; // the result of the last folder finished
    // Enters the folder `here` names: checks, questions, opening and reading. False when it is
    // done with (declined, skipped or removed without entering); `ok` then holds its result.
    auto enter = [&](int parent, const std::string& name, const Stat_Info& st,
                     bool writable) -> bool {
        std::string_view path = here.view();
        if (o.one_file_system && st.dev != operand_dev) {
            fail(cx, "skipping %s, since it's on a different device", quote(path).data());
            failure();
            ok = false;
            return false;
        }
        Rm_Frame f;
        f.path_len = path.size();
        f.name = name;
        f.dev = st.dev;
        f.ino = st.ino;
        f.writable = writable;
        int child = open_folder(parent, name, st.dev, st.ino);
        Error read = child < 0 ? sys_err(errno) : read_names(child, f.entries);
        if (o.interactive == Rm_Ask::Always && (read || !f.entries.empty()) &&
            !ask_yes(cx, std::string("descend into ") + (writable ? "" : "write-protected ") +
                             "directory " + std::string(quote(path)) + "? ")) {
            if (child >= 0) close(child);
            ok = false;
            return false;
        }
        if (read) {
            // Unreadable: it may still be an empty folder that can go.
            if (child >= 0) close(child);
            if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0) {
                removed(cx, path, true);
                ok = true;
            } else {
                fail(cx, "cannot remove %s: %s", quote(path).data(), errtext(read).c_str());
                failure();
                ok = false;
            }
            return false;
        }
        if (fd >= 0) close(fd);
        fd = child;
        stack.push_back(std::move(f));
        return true;
    };

    here.buf = top_path;
    if (!enter(top_parent, top_name, top_st, top_writable)) return ok;
    while (!stack.empty()) {
        // Quoted names of messages live in the scratch arena: gone after each entry.
        base::Arena_Scope pass(base::scratch());
        Rm_Frame& f = stack.back();
        here.cut(f.path_len);
        if (f.next < f.entries.size()) {
            Dir_Entry& de = f.entries[f.next++];
            here.add(de.name);
            std::string_view path = here.view();
            Stat_Info st;
            st.kind = de.kind;
            st.dev = operand_dev;
            if (de.kind == File_Kind::Unknown || de.kind == File_Kind::Directory ||
                lookups_needed()) {
                auto s = fs_stat_at(fd, de.name, false);
                if (!s) {
                    fail(cx, "cannot remove %s: %s", quote(path).data(),
                         errtext(s.error()).c_str());
                    failure();
                    f.failed = true;
                    continue;
                }
                st = *s;
            }
            bool writable = lookups_needed() ? writable_at(fd, de.name) : true;
            if (st.kind == File_Kind::Directory) {
                if (enter(fd, de.name, st, writable)) continue;
                if (!ok) stack.back().failed = true;
                continue;
            }
            if (!confirm(cx, path, st, writable) || !remove_at(cx, fd, de.name, path, false))
                f.failed = true;
            continue;
        }
        // Every entry is handled: climb back to the parent, checked to be the folder we came
        // from, and remove this folder there.
        Rm_Frame done = std::move(stack.back());
        stack.pop_back();
        int parent;
        if (stack.empty()) {
            parent = top_parent;
            close(fd);
            fd = -1;
        } else {
            parent = reopen_parent(fd, stack.back().dev, stack.back().ino);
            if (parent < 0) {
                // The tree was moved while we worked in it: stop rather than guess.
                fail(cx, "failed to return to the folder above %s", quote(here.view()).data());
                failure();
                close(fd);
                return false;
            }
            close(fd);
            fd = parent;
        }
        ok = false;
        if (!done.failed) {
            Stat_Info st;
            st.kind = File_Kind::Directory;
            if (o.interactive != Rm_Ask::Always ||
                ask_yes(cx, std::string("remove ") + (done.writable ? "" : "write-protected ") +
                                "directory " + std::string(quote(here.view())) + "? "))
                ok = remove_at(cx, parent, done.name, here.view(), true);
        }
        if (!ok && !stack.empty()) stack.back().failed = true;
    }
    return ok;
}

// The root's identity: "/" (tests name a stand-in).
bool root_identity(uint64_t* dev, uint64_t* ino) {
    const char* root = root_for_tests.load();
    struct stat s {};
    if (stat(root ? root : "/", &s) != 0) return false;
    *dev = s.st_dev;
    *ino = s.st_ino;
    return true;
}

std::string_view strip_slashes(std::string_view p) {
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.remove_suffix(1);
    return p;
}

void rm_operand(Tool_Ctx& cx, Rm_Run& r, std::string_view op) {
    std::string_view stripped = strip_slashes(op);
    std::string_view base = stripped.empty() ? op : stripped;
    size_t slash = base.rfind('/');
    std::string_view last = slash == std::string_view::npos ? base : base.substr(slash + 1);
    if (op.empty()) last = ".";
    if (last == "." || last == "..") {
        fail(cx, "refusing to remove '.' or '..' directory: skipping %s", quote(op).data());
        r.failure();
        return;
    }
    std::string path(op);
    auto st = fs_stat_at(fs_dir_fd(cx), path, false);
    if (!st) {
        if (!(r.o.force && is_not_found(st.error()))) {
            fail(cx, "cannot remove %s: %s", quote(op).data(), errtext(st.error()).c_str());
            r.failure();
        }
        return;
    }
    Stat_Info info = *st;
    if (!op.empty() && op.back() == '/' && info.kind != File_Kind::Directory) {
        auto followed = fs_stat_at(fs_dir_fd(cx), path, true);
        if (!followed || followed->kind != File_Kind::Directory) {
            fail(cx, "cannot remove %s: %s", quote(op).data(),
                 followed ? strerror(ENOTDIR) : errtext(followed.error()).c_str());
            r.failure();
            return;
        }
        info = *followed; // a link to a folder, named with its slash: its folder is walked
    }
    if (info.kind == File_Kind::Directory && r.o.recursive && r.o.preserve_root) {
        uint64_t rdev = 0, rino = 0;
        bool all_slashes = !op.empty() && op.find_first_not_of("/\\") == std::string_view::npos;
        bool same = root_identity(&rdev, &rino) && info.dev == rdev && info.ino == rino;
        if (all_slashes || same) {
            if (all_slashes)
                fail(cx, "it is dangerous to operate recursively on %s", quote(op).data());
            else
                fail(cx, "it is dangerous to operate recursively on %s (same as '/')",
                     quote(op).data());
            fail(cx, "use --no-preserve-root to override this failsafe");
            r.failure();
            return;
        }
    }
    if (info.kind == File_Kind::Directory && r.o.recursive && r.o.preserve_root_all) {
        std::string parent =
            slash == std::string_view::npos ? std::string(".") : std::string(base.substr(0, slash));
        if (parent.empty()) parent = "/";
        auto p = fs_stat_at(fs_dir_fd(cx), parent, true);
        if (p && p->dev != info.dev) {
            fail(cx, "skipping %s, since it's on a different device", quote(op).data());
            fail(cx, "and --preserve-root=all is in effect");
            r.failure();
            return;
        }
    }
    r.operand_dev = info.dev;
    bool writable = r.lookups_needed() ? fs_writable(cx, path) : true;
    r.entry(cx, fs_dir_fd(cx), path, op, info, writable);
}

int rm_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {rm_opts});
    if (!parsed.ok) return 1;
    Rm_Run r;
    bool force_flag = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, rm_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Force:
            r.o.force = true;
            r.o.interactive = Rm_Ask::Never;
            force_flag = true;
            break;
        case Opt_I_Always:
            r.o.force = false;
            r.o.interactive = Rm_Ask::Always;
            force_flag = false;
            break;
        case Opt_I_Once:
            r.o.force = false;
            r.o.interactive = Rm_Ask::Once;
            force_flag = false;
            break;
        case Opt_Interactive: {
            std::string_view w = f.has_value ? f.value : std::string_view("always");
            if (w == "never" || w == "no" || w == "none") {
                r.o.interactive = Rm_Ask::Never;
            } else if (w == "once") {
                r.o.interactive = Rm_Ask::Once;
                r.o.force = force_flag = false;
            } else if (w == "always" || w == "yes") {
                r.o.interactive = Rm_Ask::Always;
                r.o.force = force_flag = false;
            } else {
                fail(cx, "invalid argument %s for %s", std::string(quote(w)).c_str(),
                     quote("--interactive").data());
                out_flush(cx);
                err_write(cx, "Valid arguments are:\n  - 'never', 'no', 'none'\n  - 'once'\n  - "
                              "'always', 'yes'\nTry 'rm --help' for more information.\n");
                return 1;
            }
            break;
        }
        case Opt_One_Fs: r.o.one_file_system = true; break;
        case Opt_No_Preserve_Root: r.o.preserve_root = r.o.preserve_root_all = false; break;
        case Opt_Preserve_Root:
            if (f.has_value && f.value != "all") {
                fail(cx, "unrecognized --preserve-root argument: %s", quote(f.value).data());
                return 1;
            }
            r.o.preserve_root = true;
            r.o.preserve_root_all = f.has_value;
            break;
        case Opt_Recursive: r.o.recursive = true; break;
        case Opt_Dir: r.o.dir = true; break;
        case Opt_Verbose: r.o.verbose = true; break;
        }
    }
    if (parsed.operands.empty()) {
        if (force_flag) return 0;
        fail_usage(cx, "missing operand");
        return 1;
    }
    r.o.stdin_tty = stdin_is_tty(cx);
    size_t n = parsed.operands.size();
    if (r.o.interactive == Rm_Ask::Once && (r.o.recursive || n >= 4)) {
        std::string q = "remove " + std::to_string(n) + " argument" + (n == 1 ? "" : "s") +
                        (r.o.recursive ? " recursively? " : "? ");
        if (!ask_yes(cx, q)) return 0;
    }
    for (std::string_view op : parsed.operands) rm_operand(cx, r, op);
    return r.o.failed;
}

// ---- rmdir -----------------------------------------------------------------------------------

enum Rmdir_Opt { Opt_Ignore_Non_Empty = 1, Opt_Parents, Opt_Rmdir_Verbose };

constexpr Opt_Spec rmdir_opts[] = {
    {0, "ignore-fail-on-non-empty", Opt_Arg::None, Opt_Ignore_Non_Empty},
    {'p', "parents", Opt_Arg::None, Opt_Parents},
    {'v', "verbose", Opt_Arg::None, Opt_Rmdir_Verbose},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char rmdir_help[] =
    "Usage: rmdir [OPTION]... DIRECTORY...\n"
    "Remove the DIRECTORY(ies), if they are empty.\n"
    "\n"
    "      --ignore-fail-on-non-empty\n"
    "                    ignore each failure to remove a non-empty directory\n"
    "  -p, --parents     remove DIRECTORY and its ancestors; e.g., 'rmdir -p a/b' is similar\n"
    "                    to 'rmdir a/b a'\n"
    "  -v, --verbose     output a diagnostic for every directory processed\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

bool rmdir_one(Tool_Ctx& cx, std::string_view path, bool ignore, bool verbose, bool is_parent) {
    if (verbose) {
        out_bytes(cx, "rmdir: removing directory, ");
        out_bytes(cx, quote(path));
        out_byte(cx, '\n');
    }
    std::string_view bare = path;
    while (bare.size() > 1 && bare.back() == '/') bare.remove_suffix(1);
    auto st = fs_stat_at(fs_dir_fd(cx), bare, false);
    if (st && st->kind != File_Kind::Directory) {
        bool link_slash = st->kind == File_Kind::Symlink && !path.empty() && path.back() == '/';
        fail(cx, "failed to remove %s: %s", quote(path).data(),
             link_slash ? "Symbolic link not followed" : strerror(ENOTDIR));
        return false;
    }
    Error e = fs_unlink_at(cx, path, true);
    if (!e) return true;
    if (ignore && (e == sys_err(EEXIST) || e == sys_err(ENOTEMPTY))) return true;
    fail(cx, "failed to remove %s%s: %s", is_parent ? "directory " : "", quote(path).data(),
         errtext(e).c_str());
    return false;
}

int rmdir_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {rmdir_opts});
    if (!parsed.ok) return 1;
    bool ignore = false, parents = false, verbose = false;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, rmdir_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Ignore_Non_Empty: ignore = true; break;
        case Opt_Parents: parents = true; break;
        case Opt_Rmdir_Verbose: verbose = true; break;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    int status = 0;
    for (std::string_view op : parsed.operands) {
        if (!rmdir_one(cx, op, ignore, verbose, false)) {
            status = 1;
            continue;
        }
        if (!parents) continue;
        std::string_view p = op;
        for (;;) {
            while (!p.empty() && p.back() == '/') p.remove_suffix(1);
            size_t slash = p.rfind('/');
            if (slash == std::string_view::npos) break;
            p = p.substr(0, slash);
            while (!p.empty() && p.back() == '/') p.remove_suffix(1);
            if (p.empty()) break; // never "/"
            if (!rmdir_one(cx, p, ignore, verbose, true)) {
                status = 1;
                break;
            }
        }
    }
    return status;
}

// ---- unlink ----------------------------------------------------------------------------------

constexpr Opt_Spec unlink_opts[] = {
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char unlink_help[] = "Usage: unlink FILE\n"
                               "  or:  unlink OPTION\n"
                               "Call the unlink function to remove the specified FILE.\n"
                               "\n"
                               "      --help     display this help and exit\n"
                               "      --version  output version information and exit\n";

int unlink_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {unlink_opts});
    if (!parsed.ok) return 1;
    for (const Opt_Found& f : parsed.found) {
        if (f.id == Opt_Help) {
            print_help(cx, unlink_help);
            return 0;
        }
        if (f.id == Opt_Version) {
            print_version(cx);
            return 0;
        }
    }
    if (parsed.operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (parsed.operands.size() > 1) {
        fail_usage(cx, "extra operand %s", quote(parsed.operands[1]).data());
        return 1;
    }
    std::string_view op = parsed.operands[0];
    auto st = fs_stat_at(fs_dir_fd(cx), op, false);
    if (st && st->kind == File_Kind::Directory) {
        fail(cx, "cannot unlink %s: Is a directory", quote(op).data());
        return 1;
    }
    if (Error e = fs_unlink_at(cx, op, false)) {
        fail(cx, "cannot unlink %s: %s", quote(op).data(), errtext(e).c_str());
        return 1;
    }
    return 0;
}

} // namespace

Tool_Cmd rm_cmd() { return {"rm", rm_main, "remove files or folders", false, rm_help}; }
Tool_Cmd rmdir_cmd() { return {"rmdir", rmdir_main, "remove empty folders", false, rmdir_help}; }
Tool_Cmd unlink_cmd() {
    return {"unlink", unlink_main, "remove a file with the unlink function", false, unlink_help};
}

} // namespace kt
