// mv: renames, and across file systems a copy by the copying engine followed by the removal of
// what was copied. Covered by tools/cmd/test/cp_test.cpp.
#include <string>

#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// Turns an mv command line into settings for the copying engine and passes the operands on, doing
// no file work itself. The ids, the option table and the help text describe the same options, so a
// change to one has to be carried to the others. mv_main parses the words against the table, fills
// one Cp_Options and one Place_Opts in the order the options were given, and ends in copy_operands
// with the move flag set. A bad option ends the run with 1 before any operand is touched.
enum Mv_Opt {
    Opt_Force = 1,
    Opt_Interactive,
    Opt_No_Clobber,
    Opt_Strip,
    Opt_Update,
    Opt_U,
    Opt_Verbose,
    Opt_Z,
    Opt_Context,
};

// A 0 means that there is no short letter and {} that there is no long name. --backup and -b, like
// --update and -u, are rows of their own because the long form takes an optional argument and the
// letter takes none.
constexpr Opt_Spec mv_opts[] = {
    {0, "backup", Opt_Arg::Optional, Place_Backup},
    {'b', {}, Opt_Arg::None, Place_B},
    {'f', "force", Opt_Arg::None, Opt_Force},
    {'i', "interactive", Opt_Arg::None, Opt_Interactive},
    {'n', "no-clobber", Opt_Arg::None, Opt_No_Clobber},
    {0, "strip-trailing-slashes", Opt_Arg::None, Opt_Strip},
    {'S', "suffix", Opt_Arg::Required, Place_Suffix},
    {'t', "target-directory", Opt_Arg::Required, Place_Target},
    {'T', "no-target-directory", Opt_Arg::None, Place_No_Target},
    {0, "update", Opt_Arg::Optional, Opt_Update},
    {'u', {}, Opt_Arg::None, Opt_U},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose},
    {'Z', {}, Opt_Arg::None, Opt_Z},
    {0, "context", Opt_Arg::Optional, Opt_Context},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char mv_help[] =
    "Usage: mv [OPTION]... [-T] SOURCE DEST\n"
    "  or:  mv [OPTION]... SOURCE... FOLDER\n"
    "  or:  mv [OPTION]... -t FOLDER SOURCE...\n"
    "Rename SOURCE to DEST, or move the SOURCEs into FOLDER.\n"
    "\n"
    "      --backup[=CONTROL]       keep each file about to be replaced as a backup\n"
    "  -b                           as --backup, without an argument\n"
    "  -f, --force                  never ask before replacing a file\n"
    "  -i, --interactive            ask before replacing a file\n"
    "  -n, --no-clobber             never replace a file\n"
    "      --strip-trailing-slashes  take the slashes off the end of each SOURCE\n"
    "  -S, --suffix=SUFFIX          the backups' suffix (not ~)\n"
    "  -t, --target-directory=FOLDER  move every SOURCE into FOLDER\n"
    "  -T, --no-target-directory    DEST is a name, never a folder to move into\n"
    "      --update[=UPDATE]        which files to replace: all, none, older (the\n"
    "                                 default with -u)\n"
    "  -u                           as --update=older\n"
    "  -v, --verbose                say each file moved\n"
    "  -Z, --context                security context (where the system has one)\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "CONTROL is none or off, numbered or t, existing or nil, simple or never (also\n"
    "taken from VERSION_CONTROL). The backup suffix is ~ unless -S or\n"
    "SIMPLE_BACKUP_SUFFIX says otherwise.\n";

int mv_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {mv_opts});
    if (!parsed.ok) return 1;
    Cp_Options o;
    // A rename carries a whole tree along with its owner, mode, times and links, so the copy that
    // stands in for it across file systems is set to keep them as well. Symbolic links are moved
    // as links, hence Deref_Mode::Never.
    o.recursive = true;
    o.deref = Deref_Mode::Never;
    o.preserve_mode = o.preserve_ownership = o.preserve_timestamps = true;
    o.preserve_links = true;
    o.backup.suffix = backup_suffix_from_env(cx);
    o.umask = current_umask(cx);
    Place_Opts place;
    for (const Opt_Found& f : parsed.found) {
        // Options about placement and backups are consumed here and do not reach the switch.
        if (place_opt_take(place, o.backup, f)) continue;
        switch (f.id) {
        case Opt_Help: print_help(cx, mv_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Force:
            // -f, -i and -n each clear the other two, so the last one given wins: "-n -i" ends
            // with interactive alone.
            o.move_force = true;
            o.interactive = o.no_clobber = false;
            break;
        case Opt_Interactive:
            o.interactive = true;
            o.no_clobber = o.move_force = false;
            break;
        case Opt_No_Clobber:
            o.no_clobber = true;
            o.interactive = o.move_force = false;
            break;
        case Opt_Update:
            if (!update_option(cx, f, &o.update)) return 1;
            break;
        case Opt_U: o.update = Update_Mode::Older; break;
        case Opt_Verbose: o.verbose = true; break;
        default: break; // -Z, --context, --strip-trailing-slashes: nothing to do here
        }
    }
    // The backup word is judged once the whole line has been read, and not at all when no backups
    // were asked for.
    if (place.backups && !backup_type_parse(cx, place.backup_word, &o.backup.type)) return 1;
    return copy_operands(cx, o, parsed.operands, place, true);
}

} // namespace

Tool_Cmd mv_cmd() { return {"mv", mv_main, "move or rename files", false, mv_help}; }

} // namespace kt
