// ln and link: hard and symbolic links, relative link texts, replacing existing names (removed,
// or kept as backups) after the same-file check, and questions. Covered by
// tools/cmd/test/ln_test.cpp.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tools/cmd/kt/lib/canon.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/cp_settings.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// The canonical name of `path`, missing parts kept as written.
bool canon_missing(Tool_Ctx& cx, std::string_view path, std::string& out, Error& err) {
    // Missing mode accepts names that do not exist, which both callers need: a symbolic link may
    // point at nothing, and a link name normally is not there yet.
    auto r = canon_path(cx, path, Canon_Mode::Missing, false);
    if (!r) {
        err = r.error();
        return false;
    }
    out = std::move(*r);
    return true;
}

// Cuts at the last slash without touching the disk: "a/b" gives "a", "/x" gives "/", and a bare
// "x" gives ".". Trailing slashes are not stripped, so "a/b/" gives "a/b"; a caller that wants "a"
// strips them first.
std::string_view folder_of(std::string_view p) {
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return slash == 0 ? std::string_view("/") : p.substr(0, slash);
}

// The counterpart of folder_of: "a/b" gives "b". A name that ends in a slash gives an empty view,
// which is why same_name and ln_main strip slashes from a target before calling this.
std::string_view last_of(std::string_view p) {
    size_t slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// These ids share the option table and the loop in ln_main with the Place_ ids and Opt_Help and
// Opt_Version, so their values must stay distinct from those.
enum Ln_Opt {
    Opt_Dir = 1,
    Opt_Force,
    Opt_Interactive,
    Opt_Logical,
    Opt_No_Deref,
    Opt_Physical,
    Opt_Relative,
    Opt_Symbolic,
    Opt_Verbose,
};

// A row with 0 has just a long name, and a row with {} has just a short one. The Place_ rows are
// consumed by place_opt_take, the others by the switch in ln_main; -d and -F share one id.
constexpr Opt_Spec ln_opts[] = {
    {0, "backup", Opt_Arg::Optional, Place_Backup},
    {'b', {}, Opt_Arg::None, Place_B},
    {'d', "directory", Opt_Arg::None, Opt_Dir},
    {'F', {}, Opt_Arg::None, Opt_Dir},
    {'f', "force", Opt_Arg::None, Opt_Force},
    {'i', "interactive", Opt_Arg::None, Opt_Interactive},
    {'L', "logical", Opt_Arg::None, Opt_Logical},
    {'n', "no-dereference", Opt_Arg::None, Opt_No_Deref},
    {'P', "physical", Opt_Arg::None, Opt_Physical},
    {'r', "relative", Opt_Arg::None, Opt_Relative},
    {'S', "suffix", Opt_Arg::Required, Place_Suffix},
    {'s', "symbolic", Opt_Arg::None, Opt_Symbolic},
    {'t', "target-directory", Opt_Arg::Required, Place_Target},
    {'T', "no-target-directory", Opt_Arg::None, Place_No_Target},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char ln_help[] =
    "Usage: ln [OPTION]... [-T] TARGET LINK_NAME\n"
    "  or:  ln [OPTION]... TARGET\n"
    "  or:  ln [OPTION]... TARGET... DIRECTORY\n"
    "  or:  ln [OPTION]... -t DIRECTORY TARGET...\n"
    "In the 1st form, create a link to TARGET with the name LINK_NAME.\n"
    "In the 2nd form, create a link to TARGET in the current directory.\n"
    "In the 3rd and 4th forms, create links to each TARGET in DIRECTORY.\n"
    "Create hard links by default, symbolic links with --symbolic.\n"
    "\n"
    "      --backup[=CONTROL]\n"
    "                  make a backup of each existing destination file\n"
    "  -b\n"
    "                  like --backup but does not accept an argument\n"
    "  -d, -F, --directory\n"
    "                  allow the superuser to attempt to hard link directories, if supported\n"
    "                  by the system\n"
    "  -f, --force\n"
    "                  remove existing destination files\n"
    "  -i, --interactive\n"
    "                  prompt whether to remove destinations\n"
    "  -L, --logical\n"
    "                  dereference TARGETs that are symbolic links\n"
    "  -n, --no-dereference\n"
    "                  treat LINK_NAME as a normal file if it is a symbolic link to a directory\n"
    "  -P, --physical\n"
    "                  make hard links directly to symbolic links\n"
    "  -r, --relative\n"
    "                  with -s, create links relative to link location\n"
    "  -S, --suffix=SUFFIX\n"
    "                  override the usual backup suffix\n"
    "  -s, --symbolic\n"
    "                  make symbolic links instead of hard links\n"
    "  -t, --target-directory=DIRECTORY\n"
    "                  specify the DIRECTORY in which to create the links\n"
    "  -T, --no-target-directory\n"
    "                  treat LINK_NAME as a normal file always\n"
    "  -v, --verbose\n"
    "                  print name of each linked file\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "The backup suffix is '~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
    "The version control method may be selected via the --backup option or through\n"
    "the VERSION_CONTROL environment variable.  Here are the values:\n"
    "\n"
    "  none, off       never make backups (even if --backup is given)\n"
    "  numbered, t     make numbered backups\n"
    "  existing, nil   numbered if numbered backups exist, simple otherwise\n"
    "  simple, never   always make simple backups\n"
    "\n"
    "Using -s ignores -L and -P.  Otherwise, the last option specified controls\n"
    "behavior when a TARGET is a symbolic link, defaulting to -P.\n";

// The settings of one ln run and the work on one link. ln_main fills the fields from the options,
// then calls one() for each pair of target and link name. `failed` is the exit status: every path
// on which one() returns false sets it to 1 and nothing sets it back, so callers ignore the result
// and go on with the next target.
struct Ln_Run {
    bool symbolic = false, relative = false, force = false, interactive = false;
    bool verbose = false, logical = false, no_dereference = false, allow_dir = false;
    Backup_Settings backup;
    int failed = 0;

    // Makes one system call and reports nothing, so one() can look at the error and try again.
    // `text` is what a symbolic link stores and `target` is what a hard link is made to. Symbolic
    // is tested first, so -s wins over -L.
    Error attempt(Tool_Ctx& cx, std::string_view target, const std::string& text,
                  std::string_view link) {
        if (symbolic) return fs_symlink(cx, text, link);
        if (logical) {
            // linkat needs terminated strings, which a string_view does not promise, hence the
            // copies. AT_SYMLINK_FOLLOW makes the hard link to the file a symbolic link leads to,
            // not to the symbolic link itself.
            std::string t(target), l(link);
            return linkat(fs_dir_fd(cx), t.c_str(), fs_dir_fd(cx), l.c_str(), AT_SYMLINK_FOLLOW) ==
                           0
                       ? no_error
                       : sys_err(errno);
        }
        return fs_link(cx, target, link);
    }

    // Takes `e` from attempt() and picks one of two message forms.
    void attempt_failed(Tool_Ctx& cx, std::string_view target, std::string_view link, Error e) {
        const char* kind = symbolic ? "symbolic" : "hard";
        std::string why(err_text(e));
        // The short form names just the link, because an existing link name, or nearly any
        // symbolic link failure, has nothing to do with the target. Hard link errors and an empty
        // symbolic target also show the target, which may be the cause.
        if (e == sys_err(EEXIST) || (symbolic && !target.empty()))
            fail(cx, "failed to create %s link %s: %s", kind, quote(link).data(), why.c_str());
        else
            fail(cx, "failed to create %s link %s %s %s: %s", kind,
                 std::string(quote(link)).c_str(), symbolic ? "->" : "=>", quote(target).data(),
                 why.c_str());
        failed = 1;
    }

    // The link name and the target name one file: compared by their canonical names.
    bool same_name(Tool_Ctx& cx, std::string_view target, std::string_view link) {
        // Just the folder of the link name is made canonical and its last part is put back as
        // written. If the link name is itself a symbolic link, it must count as that name, since
        // that name is what would be removed.
        std::string link_dir, t;
        Error e;
        if (!canon_missing(cx, folder_of(link), link_dir, e)) return false;
        // A root folder is dropped before the slash is added, so "/a" is compared as "/a" and not
        // as "//a".
        std::string link_full =
            (link_dir == "/" ? "" : link_dir) + "/" + std::string(last_of(link));
        // Trailing slashes go, but a lone "/" stays: "d//" becomes "d", so that folder_of and
        // last_of split it at the right place.
        std::string_view tt = target;
        while (tt.size() > 1 && tt.back() == '/') tt.remove_suffix(1);
        // With -s or -L the target is resolved through symbolic links down to its last part. A
        // plain hard link is made to the name itself, so there just the folder is resolved, as for
        // the link name.
        if (symbolic || logical) {
            if (!canon_missing(cx, tt, t, e)) return false;
        } else {
            std::string d;
            if (!canon_missing(cx, folder_of(tt), d, e)) return false;
            t = (d == "/" ? "" : d) + "/" + std::string(last_of(tt));
        }
        // Names are compared, not inodes. Two different names that are already hard links to one
        // file are not the same here, and one may replace the other without losing the data.
        return t == link_full;
    }

    // Makes one link: works out the link text, checks a hard link's target, tries, and if the name
    // is taken and the options allow it, clears the name and tries once more. Reports its own
    // errors.
    bool one(Tool_Ctx& cx, std::string_view target, std::string_view link) {
        std::string text(target);
        if (symbolic && relative) {
            std::string dir, canon_target;
            Error e;
            // Both sides must be canonical before they are compared, because ".." in a link text
            // is followed from the real folder that holds the link. For target /a/b/f and link
            // /a/c/l, dir is /a/c and the text becomes ../b/f.
            if (!canon_missing(cx, folder_of(link), dir, e) ||
                !canon_missing(cx, target, canon_target, e)) {
                fail(cx, "%s: %s", quotef(cx, target).data(), std::string(err_text(e)).c_str());
                failed = 1;
                return false;
            }
            text = canon_relative(canon_target, dir);
        }
        // A symbolic link may dangle, so just hard links have their target looked up first.
        if (!symbolic) {
            // The lookup follows a symbolic link just with -L, matching what attempt() will link
            // to. A symbolic link to a folder is therefore refused with -L unless -d is given, but
            // passes this check with -P.
            auto st = fs_stat_at(fs_dir_fd(cx), target, logical);
            if (!st) {
                fail(cx, "failed to access %s: %s", quote(target).data(),
                     std::string(err_text(st.error())).c_str());
                failed = 1;
                return false;
            }
            if (st->kind == File_Kind::Directory && !allow_dir) {
                fail(cx, "%s: hard link not allowed for directory", quotef(cx, target).data());
                failed = 1;
                return false;
            }
        }
        // The first try comes before any removal, so an existing name is touched just when it is
        // what stands in the way. Other errors skip the whole replacing block.
        Error e = attempt(cx, target, text, link);
        bool backed_up = false;
        if (e == sys_err(EEXIST) && (interactive || force || backup.type != Backup_Type::None)) {
            // The link name is examined without following it: a symbolic link to a folder can be
            // replaced, while a real folder is refused below.
            auto st = fs_stat_at(fs_dir_fd(cx), link, false);
            if (!st) {
                // The lookup failed, so nothing is known about what holds the name; the EEXIST of
                // the first try is reported, not the lookup's error.
                attempt_failed(cx, target, link, e);
                return false;
            }
            if (st->kind == File_Kind::Directory) {
                fail(cx, "%s: cannot overwrite directory", quotef(cx, link).data());
                failed = 1;
                return false;
            }
            // Must run before the removal: "ln -f a a" would otherwise delete the file it is about
            // to link to. A symbolic link with a backup is exempt, because the old file lives on
            // under its backup name.
            if (!(backup.type != Backup_Type::None && symbolic) && same_name(cx, target, link)) {
                fail(cx, "%s and %s are the same file", std::string(quote(target)).c_str(),
                     quote(link).data());
                failed = 1;
                return false;
            }
            // Asked after the checks, so no question is put about a replacement that would be
            // refused anyway. An answer other than yes leaves the file alone and still makes the
            // exit status 1.
            if (interactive && !ask_yes(cx, "replace " + std::string(quote(link)) + "? ")) {
                failed = 1;
                return false;
            }
            // A backup takes the place of the removal, even with -f. Nothing is unlinked on this
            // branch, so the second try depends on backup_name having freed the name.
            if (backup.type != Backup_Type::None) {
                if (!backup_name(cx, backup, link)) {
                    failed = 1;
                    return false;
                }
                backed_up = true;
            } else if (Error r = fs_unlink_at(cx, link, false)) {
                fail(cx, "cannot remove %s: %s", quote(link).data(),
                     std::string(err_text(r)).c_str());
                failed = 1;
                return false;
            }
            // The last try. If the name has been taken again in the meantime, EEXIST goes to the
            // report below and not into another round.
            e = attempt(cx, target, text, link);
        }
        if (e) {
            attempt_failed(cx, target, link, e);
            return false;
        }
        if (verbose) {
            // With a backup the line starts with the backup's name: "ln -sbv a b" over an existing
            // b and with suffix "~" shows b~, then " ~ ", then b -> a.
            if (backed_up && !backup.path.empty()) {
                out_bytes(cx, quote(backup.path));
                out_bytes(cx, " ~ ");
                backup.path.clear();
            }
            out_bytes(cx, quote(link));
            out_bytes(cx, symbolic ? " -> " : " => ");
            // Shows the text the symbolic link really stores, which with -r differs from the
            // target as typed.
            out_bytes(cx, quote(symbolic ? std::string_view(text) : target));
            out_byte(cx, '\n');
        }
        return true;
    }
};

// Reads the options, rejects bad combinations before anything is changed, then chooses among the
// four forms of the help text: -T, -t, a single operand, or a last operand that may be a folder.
int ln_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {ln_opts});
    if (!parsed.ok) return 1;
    Ln_Run r;
    // Set before the options are read, so that --suffix can override the environment.
    r.backup.suffix = backup_suffix_from_env(cx);
    Place_Opts place;
    for (const Opt_Found& f : parsed.found) {
        if (place_opt_take(place, r.backup, f)) continue;
        switch (f.id) {
        case Opt_Help: print_help(cx, ln_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Dir: r.allow_dir = true; break;
        case Opt_Force:
            // -f and -i clear each other, so the later one on the command line wins. -L and -P do
            // the same through the single field `logical`.
            r.force = true;
            r.interactive = false;
            break;
        case Opt_Interactive:
            r.interactive = true;
            r.force = false;
            break;
        case Opt_Logical: r.logical = true; break;
        case Opt_No_Deref: r.no_dereference = true; break;
        case Opt_Physical: r.logical = false; break;
        case Opt_Relative: r.relative = true; break;
        case Opt_Symbolic: r.symbolic = true; break;
        case Opt_Verbose: r.verbose = true; break;
        }
    }
    // The control word is checked after the loop, so a bad one stops the run before any link is
    // made, but --help and --version still answer first.
    if (place.backups && !backup_type_parse(cx, place.backup_word, &r.backup.type)) return 1;
    if (r.relative && !r.symbolic) {
        fail(cx, "cannot do --relative without --symbolic");
        return 1;
    }
    if (place.has_target && place.no_target) {
        fail(cx, "cannot combine --target-directory and --no-target-directory");
        return 1;
    }
    const auto& ops = parsed.operands;
    if (ops.empty()) {
        fail_usage(cx, "missing file operand");
        return 1;
    }
    // Links each source under its own last name inside `folder`, going on after a failure.
    auto into = [&](std::string_view folder, std::span<const std::string_view> sources) {
        for (std::string_view s : sources) {
            // The slashes are stripped just to find the name: "x/b/" is linked as folder/b, with
            // the target still passed as typed. A source of slashes alone has no name left and
            // becomes ".", which names the folder itself.
            std::string_view stripped = s;
            while (!stripped.empty() && (stripped.back() == '/' || stripped.back() == '\\'))
                stripped.remove_suffix(1);
            std::string_view last = stripped.empty() ? "." : last_of(stripped);
            r.one(cx, s, path_join_shown(folder, last));
        }
    };
    // -T never looks at whether the second operand is a folder; it is the link name itself, so
    // exactly two operands are needed.
    if (place.no_target) {
        if (ops.size() == 1) {
            fail_usage(cx, "missing destination file operand after %s", quote(ops[0]).data());
            return 1;
        }
        if (ops.size() > 2) {
            fail_usage(cx, "extra operand %s", quote(ops[2]).data());
            return 1;
        }
        r.one(cx, ops[0], ops[1]);
        return r.failed;
    }
    if (place.has_target) {
        // Followed, so a symbolic link to a folder will do. It is checked once here, so a bad
        // folder gives one message and not one for each source.
        auto st = fs_stat_at(fs_dir_fd(cx), place.target_dir, true);
        if (!st) {
            fail(cx, "failed to access %s: %s", quote(place.target_dir).data(),
                 std::string(err_text(st.error())).c_str());
            return 1;
        }
        if (st->kind != File_Kind::Directory) {
            fail(cx, "target %s is not a directory", quote(place.target_dir).data());
            return 1;
        }
        into(place.target_dir, ops);
        return r.failed;
    }
    // "ln -s ../x" makes ./x.
    if (ops.size() == 1) {
        into(".", ops);
        return r.failed;
    }
    std::string_view last = ops.back();
    auto st = fs_stat_at(fs_dir_fd(cx), last, true);
    bool folder = st && st->kind == File_Kind::Directory;
    // With -n a symbolic link to a folder is the name to replace. If `current` leads to v1, "ln
    // -sfn v2 current" replaces `current`, where without -n the link would be made inside v1. A
    // trailing slash asks for the folder, so it turns this off.
    if (folder && r.no_dereference && !last.empty() && last.back() != '/') {
        auto self = fs_stat_at(fs_dir_fd(cx), last, false);
        if (self && self->kind == File_Kind::Symlink) folder = false;
    }
    if (folder) {
        into(last, std::span<const std::string_view>(ops).first(ops.size() - 1));
        return r.failed;
    }
    // The last operand is not a folder to fill, so two operands are simply target and link name.
    if (ops.size() == 2) {
        r.one(cx, ops[0], ops[1]);
        return r.failed;
    }
    // Several sources need a folder. If the last operand exists, the reason given is that it is
    // not a folder; if the lookup failed, it is the lookup's own error.
    fail(cx, "target %s: %s", quote(last).data(),
         st ? strerror(ENOTDIR) : std::string(err_text(st.error())).c_str());
    return 1;
}

constexpr Opt_Spec link_opts[] = {
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char link_help[] =
    "Usage: link FILE1 FILE2\n"
    "  or:  link OPTION\n"
    "Call the link function to create a link named FILE2 to an existing FILE1.\n"
    "\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n";

// A bare call of fs_link on exactly two operands. Unlike ln it has no folder form, no replacing
// and no questions, so an existing second name is simply an error.
int link_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {link_opts});
    if (!parsed.ok) return 1;
    for (const Opt_Found& f : parsed.found) {
        if (f.id == Opt_Help) {
            print_help(cx, link_help);
            return 0;
        }
        if (f.id == Opt_Version) {
            print_version(cx);
            return 0;
        }
    }
    const auto& ops = parsed.operands;
    if (ops.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    if (ops.size() == 1) {
        fail_usage(cx, "missing operand after %s", quote(ops[0]).data());
        return 1;
    }
    if (ops.size() > 2) {
        fail_usage(cx, "extra operand %s", quote(ops[2]).data());
        return 1;
    }
    if (Error e = fs_link(cx, ops[0], ops[1])) {
        fail(cx, "cannot create link %s to %s: %s", std::string(quote(ops[1])).c_str(),
             std::string(quote(ops[0])).c_str(), std::string(err_text(e)).c_str());
        return 1;
    }
    return 0;
}

} // namespace

// The help text is handed over here as well as printed by ln_main, so both uses show the same
// words.
Tool_Cmd ln_cmd() { return {"ln", ln_main, "make links between files", false, ln_help}; }
Tool_Cmd link_cmd() {
    return {"link", link_main, "make a hard link with the link function", false, link_help};
}

} // namespace kt
