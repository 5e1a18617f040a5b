// chmod: changes the permission bits of files from a mode text or a reference file, with -R
// walking folders by descriptors (links named on the command line followed with -H, every link
// with -L, none with -P). Entry point chmod_main; scenarios in tools/cmd/test/owner_test.cpp.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/attr.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/help_text.h"
#include "tools/cmd/kt/lib/mode.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/lib/walk.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Turns the command line into a mode and a list of paths, then sends each path through one
// function that stats it, applies the link rules, computes the new mode and sets it. That function
// serves both the paths named by the user and the entries met in a walk, and its boolean result
// says whether to descend. One state object carries the options, the mode and the exit status,
// which a failure sets to 1 while the work goes on. Mode and umask must be settled before the walk
// callbacks are built, because the short path for leaves computes its mode once.
constexpr auto chmod_help =
    help_join("Usage: chmod [OPTION]... MODE[,MODE]... FILE...\n"
              "  or:  chmod [OPTION]... OCTAL-MODE FILE...\n"
              "  or:  chmod [OPTION]... --reference=RFILE FILE...\n"
              "Change the mode of each FILE to MODE.\n"
              "With --reference, change the mode of each FILE to that of RFILE.\n"
              "\n",
              attr_help_reports, attr_help_root,
              "  --reference=RFILE\n"
              "         use RFILE's mode instead of specifying MODE values.\n"
              "         RFILE is always dereferenced if a symbolic link.\n"
              "  -R, --recursive\n"
              "         change files and directories recursively\n",
              attr_help_traversal_head, "-H is the default.\n", attr_help_traversal_tail,
              "\n"
              "Each MODE is of the form '[ugoa]*([-+=]([rwxXst]*|[ugo]))+|[-+=][0-7]+'.\n");

// spec is read only when no reference file was given, reference_mode only when one was.
struct Chmod_State : Attr_Opts {
    Mode_Spec spec;
    uint32_t reference_mode = 0;
    uint32_t umask = 0;
};

// Gives octal digits and letters together: 0644 becomes "0644 (rw-r--r--)". substr(1) drops the
// type character in front of the nine permission letters.
std::string fmt_mode(uint32_t mode) {
    Stat_Info st;
    st.perm = mode & 07777;
    char digits[8];
    snprintf(digits, sizeof digits, "%04o", unsigned(mode & 07777));
    return std::string(digits) + " (" + mode_string(st).substr(1) + ")";
}

void could_not_access(Tool_Ctx& cx, const Chmod_State& s, const std::string& path) {
    if (s.verbose) out_printf(cx, "%s could not be accessed\n", quote(path).data());
}

// Changes one file, `name` in the folder `dir_fd`, shown as `path`; true when it is a folder
// to walk into (`follow` set when that means following a link).
bool chmod_file(Tool_Ctx& cx, Chmod_State& s, int dir_fd, const std::string& name,
                const std::string& path, bool top, bool& follow) {
    // Looked at without following, so that a link is known as a link before any rule is applied.
    auto own = fs_stat_at(dir_fd, name, false);
    if (!own) {
        if (!s.silent)
            fail(cx, "cannot access %s: %s", quote(path).data(), err_text(own.error()).data());
        could_not_access(cx, s, path);
        s.status = 1;
        return false;
    }
    Stat_Info st = *own;
    follow = false;
    if (st.kind == File_Kind::Symlink) {
        // In a recursive walk without dereference, P leaves every link alone and H leaves those
        // below the top alone. Under the default H, a link named on the command line therefore
        // passes this test, while one found inside a folder is skipped with the status untouched.
        if (s.no_dereference ||
            (s.recursive && !s.dereference && s.traversal != 'L' && (s.traversal == 'P' || !top))) {
            if (s.verbose)
                out_printf(cx, "neither symbolic link %s nor referent has been changed\n",
                           quote(path).data());
            return false;
        }
        auto target = fs_stat_at(dir_fd, name, true);
        if (!target) {
            if (!s.recursive || !s.dereference || top) {
                if (!s.silent)
                    fail(cx, "cannot operate on dangling symlink %s", quote(path).data());
                // Only a link named by the user counts as a failure here. A dangling one met in
                // the walk without dereference gets the message but leaves the exit status as it
                // was.
                if (top) {
                    could_not_access(cx, s, path);
                    s.status = 1;
                }
            } else {
                if (!s.silent)
                    fail(cx, "cannot dereference %s: %s", quote(path).data(),
                         err_text(target.error()).data());
                could_not_access(cx, s, path);
                s.status = 1;
            }
            return false;
        }
        // From here on the old mode, the folder test and the change all concern the link's target.
        st = *target;
        follow = true;
    }
    bool folder = st.kind == File_Kind::Directory;
    uint32_t old_mode = st.perm & 07777;
    uint32_t mode =
        s.has_reference ? s.reference_mode : mode_apply(s.spec, old_mode, folder, s.umask);
    // A file looked at as no link is changed without following one: a link swapped in since
    // the look is left as a link met in the walk is.
    int rc = follow ? fchmodat(dir_fd, name.c_str(), mode, 0)
                    : fs_chmod_at_nofollow(dir_fd, name.c_str(), mode);
    // The entry was no link when looked at, but is one now. It is treated as a skipped link, so
    // the status stays as it is.
    if (rc != 0 && !follow && errno == EOPNOTSUPP) {
        if (s.verbose)
            out_printf(cx, "neither symbolic link %s nor referent has been changed\n",
                       quote(path).data());
        return false;
    }
    if (rc != 0) {
        // Saved at once, since building the message may overwrite errno.
        int err = errno;
        if (!s.silent)
            fail(cx, "changing permissions of %s: %s", quote(path).data(),
                 err_text(sys_err(err)).data());
        if (s.verbose)
            out_printf(cx, "failed to change mode of %s from %s to %s\n", quote(path).data(),
                       fmt_mode(old_mode).c_str(), fmt_mode(mode).c_str());
        s.status = 1;
    } else if (s.verbose || s.changes) {
        // The mode the file really has now, for the message.
        uint32_t now = mode;
        // The system can drop bits it was asked for, such as set-group-ID when the caller is not
        // in the file's group, so the mode is read back. If this look fails, the requested mode is
        // shown.
        if (auto again = fs_stat_at(dir_fd, name, true)) now = again->perm & 07777;
        if (now == old_mode) {
            if (s.verbose)
                out_printf(cx, "mode of %s retained as %s\n", quote(path).data(),
                           fmt_mode(old_mode).c_str());
        } else if (s.verbose || s.changes) {
            out_printf(cx, "mode of %s changed from %s to %s\n", quote(path).data(),
                       fmt_mode(old_mode).c_str(), fmt_mode(now).c_str());
        }
    }
    // A folder is walked even when its own change failed, so one refusal does not hide the entries
    // below it.
    return s.recursive && folder;
}

int chmod_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    // An argument such as "-w" or "-644" is the mode, not options: the options are what comes
    // before it.
    size_t mode_at = args.size();
    for (size_t i = 0; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a == "--") break;
        // One mode letter or octal digit after a single dash is enough. "-w" and "-644" match,
        // while "-R", "-v" and "-c" hold none of these characters and stay options.
        if (a.size() >= 2 && a[0] == '-' && a[1] != '-' &&
            a.substr(1).find_first_of("rwxXstugo01234567") != std::string_view::npos) {
            mode_at = i;
            break;
        }
    }
    Opt_Result parsed = opts_parse(cx, args.subspan(0, mode_at), Opt_Set{attr_opt_rows, 0, false});
    if (!parsed.ok) return 1;
    std::vector<std::string_view> operands = parsed.operands;
    bool mode_from_scan = mode_at < args.size();
    // The place the dash mode takes once it is appended. For "-v -w f" the parser sees only "-v"
    // and returns no operands, so the index is 0 and "-w" is the mode.
    size_t scanned_mode_index = operands.size();
    for (size_t i = mode_at; i < args.size(); i++) operands.push_back(args[i]);
    Chmod_State s;
    // Set before the options are taken, so that one of them can replace it.
    s.traversal = 'H';
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, chmod_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        default: attr_opt_take(s, f);
        }
    }
    s.umask = current_umask(cx) & 0777;
    if (operands.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    // With a reference file every operand is a file, so this stays 0. Otherwise operand 0 is the
    // mode and the files start after it.
    size_t first_file = 0;
    if (s.has_reference) {
        Stat_Info st;
        if (!attr_reference_stat(cx, s, &st)) return 1;
        s.reference_mode = st.perm & 07777;
    } else {
        std::string_view mode = operands[0];
        bool scanned = mode_from_scan && scanned_mode_index == 0;
        first_file = 1;
        // The option parser saw only what precedes the dash mode, so a "--" right after it is
        // still among the operands. "-w -- f" gives first_file 2, and "-w --" alone then fails the
        // count check below.
        if (scanned && operands.size() > 1 && operands[1] == "--") first_file = 2;
        if (operands.size() <= first_file) {
            if (scanned) fail_usage(cx, "missing operand");
            else fail_usage(cx, "missing operand after %s", quote(mode).data());
            return 1;
        }
        // Parsed after the count check, so a bad mode without files is reported as a missing
        // operand.
        if (!mode_parse(mode, &s.spec)) {
            fail_usage(cx, "invalid mode: %s", quote(mode).data());
            return 1;
        }
    }
    Tree_Walk w;
    w.visit = [&](int dir_fd, const std::string& name, const std::string& path, bool& follow) {
        return chmod_file(cx, s, dir_fd, name, path, false, follow);
    };
    // A mode that does not depend on the file's own (octal, or a reference file's) needs no look
    // at the files the listing shows as neither folders nor links: one system call each.
    if (!s.verbose && !s.changes && (s.has_reference || s.spec.is_octal)) {
        // One value serves every leaf: the old mode is passed as 0 because an octal mode does not
        // build on it, and folder is false because folders go to visit.
        uint32_t leaf_mode =
            s.has_reference ? s.reference_mode : mode_apply(s.spec, 0, false, s.umask);
        // leaf_mode is captured by value because it goes out of scope with this block, while the
        // callback runs later.
        w.visit_leaf = [&cx, &s, leaf_mode](int dir_fd, const std::string& name,
                                            const std::string& path) {
            // EOPNOTSUPP means a link has taken the file's place. It is passed over without a
            // message, as verbose is off on this path.
            if (fs_chmod_at_nofollow(dir_fd, name.c_str(), leaf_mode) == 0 || errno == EOPNOTSUPP)
                return;
            int err = errno;
            if (!s.silent)
                fail(cx, "changing permissions of %s: %s", quote(path).data(),
                     err_text(sys_err(err)).data());
            s.status = 1;
        };
    }
    w.failed = [&](const std::string& path, int err) { attr_walk_failed(cx, s, path, err); };
    attr_each_file(cx, s, operands, first_file, [&](const std::string& path) {
        bool follow = false;
        if (!chmod_file(cx, s, fs_dir_fd(cx), path, path, true, follow)) return;
        // Opened after its mode was changed, so for an ordinary user a mode such as 000 makes this
        // open fail, and the error goes to the walk's handler. O_NOFOLLOW refuses a link that
        // replaced the folder since the look, and is left out only when a link is meant to be
        // followed.
        int fd = openat(fs_dir_fd(cx), path.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            w.failed(path, errno);
            return;
        }
        tree_walk(fd, path, w);
    });
    return s.status;
}

} // namespace

Tool_Cmd chmod_cmd() {
    return {"chmod", chmod_main, "change the mode of files", false, chmod_help};
}

} // namespace kt
