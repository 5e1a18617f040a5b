// cp: the command line into the copy settings, then the copying engine. Covered by
// tools/cmd/test/cp_test.cpp.
#include <string>

#include "tools/cmd/kt/cp/copy.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

// These ids share one number space with Opt_Help, Opt_Version and the Place_ ids, because they all
// sit in cp_opts and come back in Opt_Found::id. A new id must differ from those too: one equal to
// a Place_ id would be claimed by place_opt_take and never reach the switch in cp_main.
enum Cp_Opt {
    Opt_Archive = 1,
    Opt_Attributes_Only,
    Opt_Copy_Contents,
    Opt_D,
    Opt_Debug,
    Opt_Force,
    Opt_Interactive,
    Opt_H,
    Opt_Link,
    Opt_Dereference,
    Opt_No_Clobber,
    Opt_No_Dereference,
    Opt_P,
    Opt_Preserve,
    Opt_No_Preserve,
    Opt_Parents,
    Opt_Recursive,
    Opt_Reflink,
    Opt_Remove_Destination,
    Opt_Sparse,
    Opt_Strip,
    Opt_Symbolic,
    Opt_Update,
    Opt_U,
    Opt_Verbose,
    Opt_One_Fs,
    Opt_Z,
    Opt_Context,
};

// Rows that share an id behave alike, as -R and -r do. A short form gets its own id when it cannot
// take the long form's argument: -u beside --update, -p beside --preserve, -Z beside --context.
// Rows with a Place_ id are handled by place_opt_take, not by the switch in cp_main.
constexpr Opt_Spec cp_opts[] = {
    {'a', "archive", Opt_Arg::None, Opt_Archive},
    {0, "attributes-only", Opt_Arg::None, Opt_Attributes_Only},
    {0, "backup", Opt_Arg::Optional, Place_Backup},
    {'b', {}, Opt_Arg::None, Place_B},
    {0, "copy-contents", Opt_Arg::None, Opt_Copy_Contents},
    {'d', {}, Opt_Arg::None, Opt_D},
    {0, "debug", Opt_Arg::None, Opt_Debug},
    {'f', "force", Opt_Arg::None, Opt_Force},
    {'i', "interactive", Opt_Arg::None, Opt_Interactive},
    {'H', {}, Opt_Arg::None, Opt_H},
    {'l', "link", Opt_Arg::None, Opt_Link},
    {'L', "dereference", Opt_Arg::None, Opt_Dereference},
    {'n', "no-clobber", Opt_Arg::None, Opt_No_Clobber},
    {'P', "no-dereference", Opt_Arg::None, Opt_No_Dereference},
    {'p', {}, Opt_Arg::None, Opt_P},
    {0, "preserve", Opt_Arg::Optional, Opt_Preserve},
    {0, "no-preserve", Opt_Arg::Required, Opt_No_Preserve},
    {0, "parents", Opt_Arg::None, Opt_Parents},
    {'R', "recursive", Opt_Arg::None, Opt_Recursive},
    {'r', {}, Opt_Arg::None, Opt_Recursive},
    {0, "reflink", Opt_Arg::Optional, Opt_Reflink},
    {0, "remove-destination", Opt_Arg::None, Opt_Remove_Destination},
    {0, "sparse", Opt_Arg::Required, Opt_Sparse},
    {0, "strip-trailing-slashes", Opt_Arg::None, Opt_Strip},
    {'s', "symbolic-link", Opt_Arg::None, Opt_Symbolic},
    {'S', "suffix", Opt_Arg::Required, Place_Suffix},
    {'t', "target-directory", Opt_Arg::Required, Place_Target},
    {'T', "no-target-directory", Opt_Arg::None, Place_No_Target},
    {0, "update", Opt_Arg::Optional, Opt_Update},
    {'u', {}, Opt_Arg::None, Opt_U},
    {'v', "verbose", Opt_Arg::None, Opt_Verbose},
    {'x', "one-file-system", Opt_Arg::None, Opt_One_Fs},
    {'Z', {}, Opt_Arg::None, Opt_Z},
    {0, "context", Opt_Arg::Optional, Opt_Context},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

// Nothing here derives this text from cp_opts, so a new option needs an id, a row, a case in
// cp_main and a line here. Both --help and the table entry made by cp_cmd use it.
constexpr char cp_help[] =
    "Usage: cp [OPTION]... [-T] SOURCE DEST\n"
    "  or:  cp [OPTION]... SOURCE... FOLDER\n"
    "  or:  cp [OPTION]... -t FOLDER SOURCE...\n"
    "Copy SOURCE to DEST, or the SOURCEs into FOLDER.\n"
    "\n"
    "  -a, --archive                as -dR --preserve=all\n"
    "      --attributes-only        copy the attributes, not the data\n"
    "      --backup[=CONTROL]       keep each file about to be replaced as a backup\n"
    "  -b                           as --backup, without an argument\n"
    "      --copy-contents          with -R, read special files as if they were plain ones\n"
    "  -d                           as --no-dereference --preserve=links\n"
    "      --debug                  say how each file is copied (and -v)\n"
    "  -f, --force                  remove a destination that cannot be opened and try\n"
    "                                 again\n"
    "  -i, --interactive            ask before replacing a file\n"
    "  -H                           follow symbolic links named on the command line\n"
    "  -l, --link                   make hard links instead of copies\n"
    "  -L, --dereference            always follow symbolic links in SOURCE\n"
    "  -n, --no-clobber             never replace a file (as --update=none)\n"
    "  -P, --no-dereference         never follow symbolic links in SOURCE\n"
    "  -p                           as --preserve=mode,ownership,timestamps\n"
    "      --preserve[=ATTR_LIST]   keep these attributes (default:\n"
    "                                 mode,ownership,timestamps)\n"
    "      --no-preserve=ATTR_LIST  do not keep these attributes\n"
    "      --parents                the source's whole name under FOLDER\n"
    "  -R, -r, --recursive          copy folders and everything in them\n"
    "      --reflink[=WHEN]         clone the data where the file system can (never,\n"
    "                                 auto, always)\n"
    "      --remove-destination     remove each destination before opening it (unlike\n"
    "                                 --force)\n"
    "      --sparse=WHEN            holes in the copies: never, auto, always\n"
    "      --strip-trailing-slashes  take the slashes off the end of each SOURCE\n"
    "  -s, --symbolic-link          make symbolic links instead of copies\n"
    "  -S, --suffix=SUFFIX          the backups' suffix (not ~)\n"
    "  -t, --target-directory=FOLDER  copy every SOURCE into FOLDER\n"
    "  -T, --no-target-directory    DEST is a file name, never a folder to copy into\n"
    "      --update[=UPDATE]        which files to replace: all, none, older (the\n"
    "                                 default with -u)\n"
    "  -u                           as --update=older\n"
    "  -v, --verbose                say each file copied\n"
    "  -x, --one-file-system        stay on this file system\n"
    "  -Z, --context[=CTX]          security context (where the system has one)\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "ATTR_LIST is a list of mode, ownership, timestamps, links, context, xattr and all,\n"
    "with commas between.\n"
    "CONTROL is none or off, numbered or t, existing or nil, simple or never (also\n"
    "taken from VERSION_CONTROL). The backup suffix is ~ unless -S or\n"
    "SIMPLE_BACKUP_SUFFIX says otherwise.\n";

// Sets or clears the preserve fields a list names; false after reporting a bad word.
bool preserve_list(Tool_Ctx& cx, Cp_Options& o, std::string_view list, bool on,
                   std::string_view option) {
    // Made here, not a constant: a constant array of views is pointers the loader rewrites.
    const std::string_view preserve_words[] = {"mode",    "timestamps", "ownership", "links",
                                               "context", "xattr",      "all"};
    // Start of the current word. It never passes list.size(), so substr cannot throw: after
    // "mode," it is 5, equal to the size, and the last word is empty.
    size_t at = 0;
    for (;;) {
        size_t comma = list.find(',', at);
        // For "mode,links" the first pass finds the comma at 4 and takes 4 characters from 0; the
        // second starts at 5, finds no comma and takes the rest.
        std::string_view word =
            list.substr(at, comma == std::string_view::npos ? list.npos : comma - at);
        // The case numbers are positions in preserve_words, so reordering that array means
        // renumbering the cases. Words are applied as they are met: those before a bad one have
        // already changed o when false is returned, which is harmless only because the callers
        // that can pass a bad word then give up.
        switch (exact_word(cx, word, option, preserve_words)) {
        case 0:
            // Two fields tell a refusal from silence: --no-preserve=mode leaves preserve_mode
            // false and no_preserve_mode true, and --preserve=mode the reverse.
            o.preserve_mode = on;
            o.no_preserve_mode = !on;
            break;
        case 1: o.preserve_timestamps = on; break;
        case 2: o.preserve_ownership = on; break;
        case 3: o.preserve_links = on; break;
        case 4: // context and xattr: accepted, nothing kept
        case 5: break;
        case 6:
            // Has to set everything the single words set, the no_preserve_mode half included, so
            // that -a after --no-preserve=mode takes the refusal back.
            o.preserve_mode = o.preserve_timestamps = o.preserve_ownership = on;
            o.preserve_links = on;
            o.no_preserve_mode = !on;
            break;
        default: return false;
        }
        // Tested after the word is applied, so the last word, or the only one, counts too.
        if (comma == std::string_view::npos) return true;
        at = comma + 1;
    }
}

// Options are applied in the order given, so a later one overrides an earlier one that writes the
// same field. Choices that depend on several options together wait until the loop is over. Bad
// usage returns 1 before copy_operands is reached.
int cp_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result parsed = opts_parse(cx, args, {cp_opts});
    if (!parsed.ok) return 1;
    Cp_Options o;
    // Filled in before the loop, which passes o.backup to place_opt_take; done afterwards, it
    // would overwrite a suffix set by an option.
    o.backup.suffix = backup_suffix_from_env(cx);
    o.umask = current_umask(cx);
    // deref_given marks an explicit choice about links, so the default worked out after the loop
    // does not replace it.
    bool deref_given = false, warn_n = false;
    Place_Opts place;
    for (const Opt_Found& f : parsed.found) {
        // Has to come before the switch, where an unclaimed Place_ id would fall into default and
        // be dropped silently.
        if (place_opt_take(place, o.backup, f)) continue;
        switch (f.id) {
        case Opt_Help: print_help(cx, cp_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_Archive:
            o.recursive = true;
            o.deref = Deref_Mode::Never;
            deref_given = true;
            // The result can be ignored because "all" is one of the known words. Order still
            // matters: -a --no-preserve=links ends with links off, the other way round with links
            // on.
            preserve_list(cx, o, "all", true, "--preserve");
            break;
        case Opt_Attributes_Only: o.attributes_only = true; break;
        case Opt_Copy_Contents: o.copy_contents = true; break;
        // A later -L changes only the link-following half: -d -L ends with Always and
        // preserve_links still true.
        case Opt_D:
            o.deref = Deref_Mode::Never;
            deref_given = true;
            o.preserve_links = true;
            break;
        case Opt_Debug: o.verbose = o.debug = true; break;
        case Opt_Force: o.force = true; break;
        // -i and -n clear each other's flag, so the last one given wins.
        case Opt_Interactive:
            o.interactive = true;
            o.no_clobber = false;
            break;
        case Opt_H:
            o.deref = Deref_Mode::Command_Line;
            deref_given = true;
            break;
        case Opt_Link: o.hard_link = true; break;
        case Opt_Dereference:
            o.deref = Deref_Mode::Always;
            deref_given = true;
            break;
        case Opt_No_Clobber:
            o.no_clobber = true;
            o.interactive = false;
            warn_n = true;
            break;
        case Opt_No_Dereference:
            o.deref = Deref_Mode::Never;
            deref_given = true;
            break;
        case Opt_P: o.preserve_mode = o.preserve_ownership = o.preserve_timestamps = true; break;
        case Opt_Preserve:
            // A bare --preserve has no value and gets the default list; f.value is read only when
            // has_value is set.
            if (!preserve_list(cx, o, f.has_value ? f.value : "mode,ownership,timestamps", true,
                               "--preserve"))
                return 1;
            break;
        case Opt_No_Preserve:
            if (!preserve_list(cx, o, f.value, false, "--no-preserve")) return 1;
            break;
        case Opt_Parents: o.parents = true; break;
        case Opt_Recursive: o.recursive = true; break;
        case Opt_Reflink:
            // The word is checked; files are copied the same whatever it says.
            if (f.has_value) {
                // Only a negative result matters here, so the order of these words is free, unlike
                // in preserve_words.
                const std::string_view words[] = {"auto", "always", "never"};
                if (exact_word(cx, f.value, "--reflink", words) < 0) return 1;
            }
            break;
        case Opt_Remove_Destination: o.remove_destination = true; break;
        // Only the spelling is checked and no setting is stored. The braces are needed: without
        // them the later case labels would jump past the initialization of words, which C++
        // rejects.
        case Opt_Sparse: {
            const std::string_view words[] = {"never", "auto", "always"};
            if (exact_word(cx, f.value, "--sparse", words) < 0) return 1;
            break;
        }
        case Opt_Symbolic: o.symbolic = true; break;
        case Opt_Update:
            if (!update_option(cx, f, &o.update)) return 1;
            // An explicit --update=none takes over from an earlier -n. A -n that comes later sets
            // no_clobber again.
            if (f.has_value && o.update == Update_Mode::None) o.no_clobber = false;
            break;
        // Replaces the mode from an earlier --update, so --update=none -u ends as Older.
        case Opt_U: o.update = Update_Mode::Older; break;
        case Opt_Verbose: o.verbose = true; break;
        case Opt_One_Fs: o.one_file_system = true; break;
        default: break; // -Z, --context, --strip-trailing-slashes: nothing to do here
        }
    }
    // Waits for the whole command line because -R and -s may come in either order. With no
    // explicit choice, plain cp gives Always, -R gives Never, and -R -s gives Command_Line.
    if (!deref_given)
        o.deref = o.recursive && !o.symbolic ? Deref_Mode::Never
                  : !o.recursive             ? Deref_Mode::Always
                                             : Deref_Mode::Command_Line;
    // The control word is parsed only once the loop is done and only if backups were asked for, so
    // --help still prints and returns 0 after a bad --backup word.
    if (place.backups && !backup_type_parse(cx, place.backup_word, &o.backup.type)) return 1;
    // Printed after the loop, so repeating -n warns once and --help does not warn at all. The copy
    // then goes ahead.
    if (warn_n)
        fail(cx, "warning: behavior of -n is non-portable and may change in future; use "
                 "--update=none instead");
    // Tested here so that the order of -l and -s makes no difference, and before anything is
    // copied.
    if (o.hard_link && o.symbolic) {
        fail_usage(cx, "cannot make both hard and symbolic links");
        return 1;
    }
    // The operands are not counted or checked here, so even an empty list is passed on. The result
    // becomes cp's exit status.
    return copy_operands(cx, o, parsed.operands, place, false);
}

} // namespace

// cp_main and cp_help are local to this source file, so the rest of the program reaches them
// through this entry.
Tool_Cmd cp_cmd() { return {"cp", cp_main, "copy files and folders", false, cp_help}; }

} // namespace kt
