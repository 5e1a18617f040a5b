// ls: the options (words, sizes, time styles, colours and the environment's settings) and the
// run: command line entries gathered, sorted and printed, then each named folder listed
// (gather.cpp, print.cpp). Covered by tools/cmd/test/ls_test.cpp.
#include "tools/cmd/kt/ls/ls.h"

#include <memory>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace ls {

namespace {

enum Ls_Opt {
    Opt_All = 1,
    Opt_Almost_All,
    Opt_Author,
    Opt_Escape,
    Opt_Block_Size,
    Opt_Classify_Long,
    Opt_Classify,
    Opt_Color,
    Opt_Context,
    Opt_Directory,
    Opt_Dired,
    Opt_Deref_Cmdline,
    Opt_Deref_Dir_Links,
    Opt_Deref,
    Opt_Full_Time,
    Opt_File_Type,
    Opt_Format,
    Opt_Group_Dirs,
    Opt_Human,
    Opt_Hide_Control,
    Opt_Hide,
    Opt_Hyperlink,
    Opt_Inode,
    Opt_Ignore_Backups,
    Opt_Ignore,
    Opt_Indicator,
    Opt_Kibibytes,
    Opt_Literal,
    Opt_Numeric,
    Opt_No_Group,
    Opt_Quote_Name,
    Opt_Quoting_Style,
    Opt_Reverse,
    Opt_Recursive,
    Opt_Size,
    Opt_Si,
    Opt_Show_Control,
    Opt_Sort,
    Opt_Tabsize,
    Opt_Time,
    Opt_Time_Style,
    Opt_Width,
    Opt_Zero,
    Opt_c,
    Opt_C,
    Opt_f,
    Opt_g,
    Opt_l,
    Opt_m,
    Opt_o,
    Opt_p,
    Opt_S,
    Opt_t,
    Opt_u,
    Opt_U,
    Opt_v,
    Opt_x,
    Opt_X,
    Opt_1,
};

constexpr Opt_Spec ls_opts[] = {
    {'a', "all", Opt_Arg::None, Opt_All},
    {'A', "almost-all", Opt_Arg::None, Opt_Almost_All},
    {0, "author", Opt_Arg::None, Opt_Author},
    {'b', "escape", Opt_Arg::None, Opt_Escape},
    {0, "block-size", Opt_Arg::Required, Opt_Block_Size},
    {0, "classify", Opt_Arg::Optional, Opt_Classify_Long},
    {'F', {}, Opt_Arg::None, Opt_Classify},
    {0, "color", Opt_Arg::Optional, Opt_Color},
    {'Z', "context", Opt_Arg::None, Opt_Context},
    {'d', {}, Opt_Arg::None, Opt_Directory},
    {0, "directory", Opt_Arg::None, Opt_Directory},
    {'D', "dired", Opt_Arg::None, Opt_Dired},
    {'H', "dereference-command-line", Opt_Arg::None, Opt_Deref_Cmdline},
    {0, "dereference-command-line-symlink-to-dir", Opt_Arg::None, Opt_Deref_Dir_Links},
    {'L', "dereference", Opt_Arg::None, Opt_Deref},
    {0, "full-time", Opt_Arg::None, Opt_Full_Time},
    {0, "file-type", Opt_Arg::None, Opt_File_Type},
    {0, "format", Opt_Arg::Required, Opt_Format},
    {0, "group-directories-first", Opt_Arg::None, Opt_Group_Dirs},
    {'h', "human-readable", Opt_Arg::None, Opt_Human},
    {'q', "hide-control-chars", Opt_Arg::None, Opt_Hide_Control},
    {0, "hide", Opt_Arg::Required, Opt_Hide},
    {0, "hyperlink", Opt_Arg::Optional, Opt_Hyperlink},
    {'i', "inode", Opt_Arg::None, Opt_Inode},
    {'B', "ignore-backups", Opt_Arg::None, Opt_Ignore_Backups},
    {'I', "ignore", Opt_Arg::Required, Opt_Ignore},
    {0, "indicator-style", Opt_Arg::Required, Opt_Indicator},
    {'k', "kibibytes", Opt_Arg::None, Opt_Kibibytes},
    {'N', "literal", Opt_Arg::None, Opt_Literal},
    {'n', "numeric-uid-gid", Opt_Arg::None, Opt_Numeric},
    {'G', "no-group", Opt_Arg::None, Opt_No_Group},
    {'Q', "quote-name", Opt_Arg::None, Opt_Quote_Name},
    {0, "quoting-style", Opt_Arg::Required, Opt_Quoting_Style},
    {'r', "reverse", Opt_Arg::None, Opt_Reverse},
    {'R', "recursive", Opt_Arg::None, Opt_Recursive},
    {'s', "size", Opt_Arg::None, Opt_Size},
    {0, "si", Opt_Arg::None, Opt_Si},
    {0, "show-control-chars", Opt_Arg::None, Opt_Show_Control},
    {0, "sort", Opt_Arg::Required, Opt_Sort},
    {'T', "tabsize", Opt_Arg::Required, Opt_Tabsize},
    {0, "time", Opt_Arg::Required, Opt_Time},
    {0, "time-style", Opt_Arg::Required, Opt_Time_Style},
    {'w', "width", Opt_Arg::Required, Opt_Width},
    {0, "zero", Opt_Arg::None, Opt_Zero},
    {'c', {}, Opt_Arg::None, Opt_c},
    {'C', {}, Opt_Arg::None, Opt_C},
    {'f', {}, Opt_Arg::None, Opt_f},
    {'g', {}, Opt_Arg::None, Opt_g},
    {'l', {}, Opt_Arg::None, Opt_l},
    {'m', {}, Opt_Arg::None, Opt_m},
    {'o', {}, Opt_Arg::None, Opt_o},
    {'p', {}, Opt_Arg::None, Opt_p},
    {'S', {}, Opt_Arg::None, Opt_S},
    {'t', {}, Opt_Arg::None, Opt_t},
    {'u', {}, Opt_Arg::None, Opt_u},
    {'U', {}, Opt_Arg::None, Opt_U},
    {'v', {}, Opt_Arg::None, Opt_v},
    {'x', {}, Opt_Arg::None, Opt_x},
    {'X', {}, Opt_Arg::None, Opt_X},
    {'1', {}, Opt_Arg::None, Opt_1},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char ls_help[] =
    "Usage: ls [OPTION]... [FILE]...\n"
    "List the files named, and the contents of the folders named (the current folder\n"
    "when none is).\n"
    "Entries are sorted by name unless one of -c -f -S -t -u -U -v -X or --sort says\n"
    "otherwise.\n"
    "Long options take their arguments after = or as the next word; short options may\n"
    "be joined (-lah).\n"
    "\n"
    "Which entries\n"
    "  -a, --all                   include entries that start with .\n"
    "  -A, --almost-all            as -a but leave out . and ..\n"
    "  -B, --ignore-backups        leave out names that end with ~\n"
    "  -I, --ignore=PATTERN        leave out names that match the shell PATTERN\n"
    "      --hide=PATTERN          like --ignore, but -a and -A show them again\n"
    "  -d, --directory             list folders themselves, not what is in them\n"
    "  -R, --recursive             list folders below as well\n"
    "  -L, --dereference           show what a link points to, not the link\n"
    "  -H, --dereference-command-line\n"
    "                              follow links named on the command line\n"
    "      --dereference-command-line-symlink-to-dir\n"
    "                              follow command line links that point to folders\n"
    "\n"
    "Layout\n"
    "  -l                          long listing (mode, links, owner, group, size,\n"
    "                              time, name)\n"
    "  -1                          one entry per line\n"
    "  -C                          columns, filled downwards\n"
    "  -x                          columns, filled across\n"
    "  -m                          a comma separated list that fills the width\n"
    "      --format=WORD           across, commas, horizontal, long, single-column,\n"
    "                              verbose, vertical\n"
    "  -g                          like -l without the owner\n"
    "  -o                          like -l without the group\n"
    "  -G, --no-group              do not show group names in a long listing\n"
    "  -n, --numeric-uid-gid       like -l with numbers for owner and group\n"
    "      --author                show the author (the owner) in a long listing\n"
    "  -i, --inode                 show each file's inode number\n"
    "  -s, --size                  show each file's allocated size in blocks\n"
    "  -Z, --context               show the security context (? where there is none)\n"
    "  -T, --tabsize=COLS          tab stops every COLS columns (0: pad with spaces\n"
    "                              only)\n"
    "  -w, --width=COLS            output width (0: no limit)\n"
    "      --zero                  end lines with NUL instead of newline\n"
    "\n"
    "Sizes\n"
    "  -h, --human-readable        sizes as 1K 234M 2G (powers of 1024)\n"
    "      --si                    the same with powers of 1000\n"
    "  -k, --kibibytes             blocks of 1024 bytes for -s and the totals\n"
    "      --block-size=SIZE       scale sizes by SIZE: K, M, G ... (KB, MB for\n"
    "                              1000), or a number\n"
    "\n"
    "Order\n"
    "  -S                          largest first\n"
    "  -t                          newest first\n"
    "  -v                          natural order of numbers in names\n"
    "  -X                          by extension\n"
    "  -U                          as the folder lists them\n"
    "  -f                          as -a -U, and turn off -l -s and colours\n"
    "  -r, --reverse               reverse the order\n"
    "      --sort=WORD             none (-U), size (-S), time (-t), version (-v),\n"
    "                              extension (-X), width\n"
    "      --group-directories-first\n"
    "                              folders before files\n"
    "  -c, -u, --time=WORD         use ctime, access time, ... for -t and -l (atime,\n"
    "                              ctime, mtime, birth)\n"
    "      --time-style=STYLE      full-iso, long-iso, iso, locale or +FORMAT (as\n"
    "                              date(1)); also TIME_STYLE\n"
    "      --full-time             -l with --time-style=full-iso\n"
    "\n"
    "Names\n"
    "  -F, --classify[=WHEN]       append * / = @ | to entries\n"
    "      --file-type             as -F without *\n"
    "  -p                          append / to folders\n"
    "      --indicator-style=WORD  none, slash, file-type, classify\n"
    "  -b, --escape                backslash escapes for what cannot be shown\n"
    "  -N, --literal               names as they are\n"
    "  -q, --hide-control-chars    show ? for what cannot be shown\n"
    "      --show-control-chars    show it as it is\n"
    "  -Q, --quote-name            names in double quotes\n"
    "      --quoting-style=WORD    literal, locale, shell, shell-always,\n"
    "                              shell-escape, shell-escape-always, c, c-maybe,\n"
    "                              escape, clocale\n"
    "      --color[=WHEN]          colours from LS_COLORS: always, auto, never\n"
    "      --hyperlink[=WHEN]      names as links (file: addresses)\n"
    "  -D, --dired                 output for Emacs dired mode\n"
    "\n"
    "      --help                  show this help\n"
    "      --version               show the version\n"
    "\n"
    "Exit status: 0 when all was listed, 1 for a problem below a named folder,\n"
    "2 when a named file or folder could not be used.\n";

void usage_tail(Tool_Ctx& cx) {
    err_write(cx, "Try '" + std::string(cx.prog) + " --help' for more information.\n");
}

// ---- Word arguments --------------------------------------------------------------------------

struct Word {
    std::string_view word;
    int value;
};

// The word's value, or -1 after reporting (status 1).
// Over an array of words or a block of them (base::text_rows).
template <class Words>
int argmatch(Tool_Ctx& cx, std::string_view arg, std::string_view option, const Words& words) {
    for (const Word& w : words)
        if (w.word == arg) return w.value;
    int value = -1;
    bool ambiguous = arg.empty(), any = false;
    if (!arg.empty()) {
        for (const Word& w : words) {
            if (w.word.substr(0, arg.size()) != arg) continue;
            if (any && w.value != value) ambiguous = true;
            value = w.value;
            any = true;
        }
        if (any && !ambiguous) return value;
    }
    std::string msg = ambiguous ? "ambiguous" : "invalid";
    msg += " argument ";
    msg += quote(arg);
    msg += " for '";
    msg += option;
    msg += "'\nValid arguments are:";
    for (size_t i = 0; i < std::size(words); i++) {
        bool run_start = i == 0 || words[i].value != words[i - 1].value;
        msg += run_start ? "\n  - '" : ", '";
        msg += words[i].word;
        msg += "'";
    }
    fail(cx, "%s", msg.c_str());
    usage_tail(cx);
    return -1;
}

constexpr Word when_words_source[] = {
    {"always", int(Colour_When::Always)}, {"yes", int(Colour_When::Always)},
    {"force", int(Colour_When::Always)},  {"never", int(Colour_When::Never)},
    {"no", int(Colour_When::Never)},      {"none", int(Colour_When::Never)},
    {"auto", int(Colour_When::Auto)},     {"tty", int(Colour_When::Auto)},
    {"if-tty", int(Colour_When::Auto)},
};
constexpr auto when_words = base::text_rows<when_words_source, &Word::word>();

// ---- Options ---------------------------------------------------------------------------------

bool set_block_size(Tool_Ctx& cx, Ls_Run& r, std::string_view v) {
    Size_Spec s;
    switch (parse_size_spec(v, false, &s)) {
    case Spec_Error::Ok:
        r.o.size_spec = r.o.block_spec = s;
        r.o.block_given = true;
        return true;
    case Spec_Error::Too_Large:
        fail(cx, "--block-size argument %s too large", quote(v).data());
        break;
    case Spec_Error::Invalid_Suffix:
        fail(cx, "invalid suffix in --block-size argument %s", quote(v).data());
        break;
    default: fail(cx, "invalid --block-size argument %s", quote(v).data()); break;
    }
    return false;
}

// The options into r.o, one case an option, in the order they were given: a later option
// overrides an earlier one that sets the same thing (-l then -C lists in columns; -f after -l
// takes the long format back), which is why they are applied as they come rather than looked up
// by name. Options that only set a setting leave its decision open: the *_given flags tell
// derive which settings the command line fixed, and the rest it takes from the terminal and the
// environment (the format, the quoting style and QUOTING_STYLE, the width and COLUMNS, the tab
// size and TABSIZE). A bad value ends the run here: 1 for a word argmatch refused (it printed
// the choices), Status_Major for a bad number or block size; --help and --version end it with 0.
// Returns that status, or -1 to go on.
int apply_options(Tool_Ctx& cx, Ls_Run& r, const Opt_Result& parsed) {
    Ls_Opts& o = r.o;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(cx, ls_help); return 0;
        case Opt_Version: print_version(cx); return 0;
        case Opt_All: o.hidden = Ls_Hidden::All; break;
        case Opt_Almost_All: o.hidden = Ls_Hidden::Almost_All; break;
        case Opt_Author: o.author = true; break;
        case Opt_Escape:
            o.quoting = Ls_Quote::Escape;
            o.quoting_given = true;
            break;
        case Opt_Block_Size:
            if (!set_block_size(cx, r, f.value)) return Status_Major;
            break;
        case Opt_Classify_Long: {
            Colour_When w = Colour_When::Always;
            if (f.has_value) {
                int v = argmatch(cx, f.value, "--classify", when_words);
                if (v < 0) return 1;
                w = Colour_When(v);
            }
            if (colour_enabled(cx, w)) o.indicator = Ls_Indicator::Classify;
            break;
        }
        case Opt_Classify: o.indicator = Ls_Indicator::Classify; break;
        case Opt_Color: {
            o.colour_when = Colour_When::Always;
            if (f.has_value) {
                int v = argmatch(cx, f.value, "--color", when_words);
                if (v < 0) return 1;
                o.colour_when = Colour_When(v);
            }
            break;
        }
        case Opt_Context: o.context = true; break;
        case Opt_Directory: o.directory = true; break;
        case Opt_Dired: o.dired = true; break;
        case Opt_Deref_Cmdline: o.deref = Ls_Deref::Command_Line; break;
        case Opt_Deref_Dir_Links: o.deref = Ls_Deref::Dir_Links; break;
        case Opt_Deref: o.deref = Ls_Deref::Always; break;
        case Opt_Full_Time:
            o.format = Ls_Format::Long;
            o.format_given = true;
            o.time_style_text = "full-iso";
            o.time_style_given = true;
            break;
        case Opt_File_Type: o.indicator = Ls_Indicator::File_Type; break;
        case Opt_Format: {
            static constexpr Word words_source[] = {
                {"verbose", int(Ls_Format::Long)},
                {"long", int(Ls_Format::Long)},
                {"commas", int(Ls_Format::Commas)},
                {"horizontal", int(Ls_Format::Across)},
                {"across", int(Ls_Format::Across)},
                {"vertical", int(Ls_Format::Columns)},
                {"single-column", int(Ls_Format::One_Per_Line)},
            };
            static constexpr auto words = base::text_rows<words_source, &Word::word>();
            int v = argmatch(cx, f.value, "--format", words);
            if (v < 0) return 1;
            o.format = Ls_Format(v);
            o.format_given = true;
            break;
        }
        case Opt_Group_Dirs: o.group_dirs_first = true; break;
        case Opt_Human:
        case Opt_Si:
            o.size_spec = o.block_spec =
                Size_Spec{f.id == Opt_Human ? Size_Mode::Human : Size_Mode::Si, 1, {}};
            o.block_given = true;
            break;
        case Opt_Hide_Control:
            o.hide_control = true;
            o.hide_given = true;
            break;
        case Opt_Hide: o.hide_patterns.emplace_back(f.value); break;
        case Opt_Hyperlink: {
            o.hyperlink_when = Colour_When::Always;
            if (f.has_value) {
                int v = argmatch(cx, f.value, "--hyperlink", when_words);
                if (v < 0) return 1;
                o.hyperlink_when = Colour_When(v);
            }
            break;
        }
        case Opt_Inode: o.inode = true; break;
        case Opt_Ignore_Backups: o.ignore_backups = true; break;
        case Opt_Ignore: o.ignore_patterns.emplace_back(f.value); break;
        case Opt_Indicator: {
            static constexpr Word words_source[] = {
                {"none", int(Ls_Indicator::None)},
                {"slash", int(Ls_Indicator::Slash)},
                {"file-type", int(Ls_Indicator::File_Type)},
                {"classify", int(Ls_Indicator::Classify)},
            };
            static constexpr auto words = base::text_rows<words_source, &Word::word>();
            int v = argmatch(cx, f.value, "--indicator-style", words);
            if (v < 0) return 1;
            o.indicator = Ls_Indicator(v);
            break;
        }
        case Opt_Kibibytes:
            if (!o.block_given) o.block_spec = Size_Spec{Size_Mode::Block, 1024, {}};
            break;
        case Opt_Literal:
            o.quoting = Ls_Quote::Literal;
            o.quoting_given = true;
            break;
        case Opt_Numeric:
            o.format = Ls_Format::Long;
            o.format_given = true;
            o.numeric_ids = true;
            break;
        case Opt_No_Group: o.no_group = true; break;
        case Opt_Quote_Name:
            o.quoting = Ls_Quote::C;
            o.quoting_given = true;
            break;
        case Opt_Quoting_Style: {
            Word words[Quoting_Styles];
            for (int i = 0; i < Quoting_Styles; i++) words[i] = {quoting_style_name(i), i};
            int v = argmatch(cx, f.value, "--quoting-style", words);
            if (v < 0) return 1;
            o.quoting = Ls_Quote(v);
            o.quoting_given = true;
            break;
        }
        case Opt_Reverse: o.reverse = true; break;
        case Opt_Recursive: o.recursive = true; break;
        case Opt_Size: o.size_blocks = true; break;
        case Opt_Show_Control:
            o.hide_control = false;
            o.hide_given = true;
            break;
        case Opt_Sort: {
            static constexpr Word words_source[] = {
                {"none", int(Ls_Sort::None)},       {"time", int(Ls_Sort::Time)},
                {"size", int(Ls_Sort::Size)},       {"extension", int(Ls_Sort::Extension)},
                {"version", int(Ls_Sort::Version)}, {"width", int(Ls_Sort::Width)},
            };
            static constexpr auto words = base::text_rows<words_source, &Word::word>();
            int v = argmatch(cx, f.value, "--sort", words);
            if (v < 0) return 1;
            o.sort = Ls_Sort(v);
            o.sort_given = true;
            break;
        }
        case Opt_Tabsize: {
            Int_Value v = parse_int(f.value);
            if (v.too_large) {
                fail(cx, "invalid tab size: %s: Value too large for defined data type",
                     quote(f.value).data());
                return Status_Major;
            }
            if (!v.ok || v.value < 0) {
                fail(cx, "invalid tab size: %s", quote(f.value).data());
                return Status_Major;
            }
            o.tab_size = std::min(v.value, Tab_Size_Max);
            o.tab_given = true;
            break;
        }
        case Opt_Time: {
            static constexpr Word words_source[] = {
                {"atime", int(Ls_Time::Atime)},        {"access", int(Ls_Time::Atime)},
                {"use", int(Ls_Time::Atime)},          {"ctime", int(Ls_Time::Ctime)},
                {"status", int(Ls_Time::Ctime)},       {"mtime", int(Ls_Time::Mtime)},
                {"modification", int(Ls_Time::Mtime)}, {"birth", int(Ls_Time::Birth)},
                {"creation", int(Ls_Time::Birth)},
            };
            static constexpr auto words = base::text_rows<words_source, &Word::word>();
            int v = argmatch(cx, f.value, "--time", words);
            if (v < 0) return 1;
            o.time = Ls_Time(v);
            break;
        }
        case Opt_Time_Style:
            o.time_style_text = std::string(f.value);
            o.time_style_given = true;
            break;
        case Opt_Width: {
            Int_Value v = parse_int(f.value);
            if (!v.ok || v.value < 0) {
                fail(cx, "invalid line width: %s", quote(f.value).data());
                return Status_Major;
            }
            o.width = v.too_large ? 0 : std::min(v.value, Width_Max);
            o.width_given = true;
            break;
        }
        case Opt_Zero: o.zero = true; break;
        case Opt_c: o.time = Ls_Time::Ctime; break;
        case Opt_C:
            o.format = Ls_Format::Columns;
            o.format_given = true;
            break;
        case Opt_f:
            o.hidden = Ls_Hidden::All;
            o.sort = Ls_Sort::None;
            o.sort_given = true;
            o.format_given = false;
            o.size_blocks = false;
            o.colour_when = Colour_When::Never;
            break;
        case Opt_g:
            o.format = Ls_Format::Long;
            o.format_given = true;
            o.no_owner = true;
            break;
        case Opt_l:
            o.format = Ls_Format::Long;
            o.format_given = true;
            break;
        case Opt_m:
            o.format = Ls_Format::Commas;
            o.format_given = true;
            break;
        case Opt_o:
            o.format = Ls_Format::Long;
            o.format_given = true;
            o.no_group = true;
            break;
        case Opt_p: o.indicator = Ls_Indicator::Slash; break;
        case Opt_S:
            o.sort = Ls_Sort::Size;
            o.sort_given = true;
            break;
        case Opt_t:
            o.sort = Ls_Sort::Time;
            o.sort_given = true;
            break;
        case Opt_u: o.time = Ls_Time::Atime; break;
        case Opt_U:
            o.sort = Ls_Sort::None;
            o.sort_given = true;
            break;
        case Opt_v:
            o.sort = Ls_Sort::Version;
            o.sort_given = true;
            break;
        case Opt_x:
            o.format = Ls_Format::Across;
            o.format_given = true;
            break;
        case Opt_X:
            o.sort = Ls_Sort::Extension;
            o.sort_given = true;
            break;
        case Opt_1:
            o.format = Ls_Format::One_Per_Line;
            o.format_given = true;
            break;
        }
    }
    return -1;
}

// The time style (long format only); -1, or the status when the style is bad.
int time_style(Tool_Ctx& cx, Ls_Run& r) {
    Ls_Opts& o = r.o;
    std::string text = o.time_style_text;
    if (!o.time_style_given) {
        auto env = run_lookup_env(cx, "TIME_STYLE");
        if (!env) {
            o.time_style = Ls_Time_Style::Locale;
            return -1;
        }
        text = *env;
    }
    if (!text.empty() && text[0] == '+') {
        o.time_style = Ls_Time_Style::Custom;
        std::string rest = text.substr(1);
        size_t nl = rest.find('\n');
        o.old_format = nl == std::string::npos ? rest : rest.substr(0, nl);
        o.recent_format = nl == std::string::npos ? rest : rest.substr(nl + 1);
        return -1;
    }
    std::string_view style = text;
    bool posix = style.substr(0, 6) == "posix-";
    if (posix) style.remove_prefix(6);
    Ls_Time_Style s;
    if (style == "full-iso") s = Ls_Time_Style::Full_Iso;
    else if (style == "long-iso") s = Ls_Time_Style::Long_Iso;
    else if (style == "iso") s = Ls_Time_Style::Iso;
    else if (style == "locale") s = Ls_Time_Style::Locale;
    else {
        std::string msg = std::string(text.empty() ? "ambiguous" : "invalid") + " argument " +
                          std::string(quote(text)) +
                          " for 'time style'\nValid arguments are:\n  - [posix-]full-iso\n  - "
                          "[posix-]long-iso\n  - [posix-]iso\n  - [posix-]locale\n  - +FORMAT "
                          "(e.g., +%H:%M) for a 'date'-style format";
        fail(cx, "%s", msg.c_str());
        usage_tail(cx);
        return Status_Major;
    }
    if (posix) {
        std::string locale;
        for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
            auto v = run_lookup_env(cx, name);
            if (v && !v->empty()) {
                locale = *v;
                break;
            }
        }
        if (locale.empty() || locale == "C" || locale == "POSIX") s = Ls_Time_Style::Locale;
    }
    o.time_style = s;
    switch (s) {
    case Ls_Time_Style::Full_Iso: o.old_format = o.recent_format = "%Y-%m-%d %H:%M:%S.%N %z"; break;
    case Ls_Time_Style::Long_Iso: o.old_format = o.recent_format = "%Y-%m-%d %H:%M"; break;
    case Ls_Time_Style::Iso:
        o.old_format = "%Y-%m-%d ";
        o.recent_format = "%m-%d %H:%M";
        break;
    default:
        o.old_format = "%b %e  %Y";
        o.recent_format = "%b %e %H:%M";
        break;
    }
    return -1;
}

void load_colours(Tool_Ctx& cx, Ls_Run& r) {
    if (!colour_enabled(cx, r.o.colour_when)) return;
    auto ls_colors = run_lookup_env(cx, "LS_COLORS");
    bool have = ls_colors && !ls_colors->empty();
    if (!have) {
        auto colorterm = run_lookup_env(cx, "COLORTERM");
        if (!(colorterm && !colorterm->empty())) {
            auto term = run_lookup_env(cx, "TERM");
            if (!term || !term_has_colours(*term)) return;
        }
    }
    Ls_Colours t = default_colours();
    if (have && !parse_ls_colors(cx, *ls_colors, t)) {
        fail(cx, "unparsable value for LS_COLORS environment variable");
        return;
    }
    r.colours = std::move(t);
    r.colours_on = true;
}

// Settings that follow from the options and the environment; -1, or the status on an error.
int derive(Tool_Ctx& cx, Ls_Run& r) {
    Ls_Opts& o = r.o;
    if (!o.format_given) o.format = r.stdout_tty ? Ls_Format::Columns : Ls_Format::One_Per_Line;
    r.eol = '\n';
    if (o.zero) {
        r.eol = '\0';
        if (o.format != Ls_Format::Long) o.format = Ls_Format::One_Per_Line;
    }
    if (!o.sort_given && o.time != Ls_Time::Mtime && o.format != Ls_Format::Long)
        o.sort = Ls_Sort::Time;
    if (o.format != Ls_Format::Long) o.dired = false;
    if (o.dired && o.zero) {
        fail(cx, "--dired and --zero are incompatible");
        return Status_Major;
    }
    if (!o.quoting_given) {
        o.quoting = r.stdout_tty && !o.zero ? Ls_Quote::Shell_Escape : Ls_Quote::Literal;
        if (auto qs = run_lookup_env(cx, "QUOTING_STYLE")) {
            int found = -1, prefixes = 0;
            for (int i = 0; i < Quoting_Styles; i++) {
                if (*qs == quoting_style_name(i)) {
                    found = i;
                    prefixes = 1;
                    break;
                }
                if (!qs->empty() && quoting_style_name(i).substr(0, qs->size()) == *qs) {
                    found = i;
                    prefixes++;
                }
            }
            if (found >= 0 && prefixes == 1) o.quoting = Ls_Quote(found);
            else
                fail(cx, "ignoring invalid value of environment variable QUOTING_STYLE: %s",
                     quote(*qs).data());
        }
    }
    if (!o.hide_given) o.hide_control = r.stdout_tty && !o.zero;
    r.align_quotes = (o.quoting == Ls_Quote::Shell || o.quoting == Ls_Quote::Shell_Escape) &&
                     (o.format == Ls_Format::Long || o.format == Ls_Format::Columns ||
                      o.format == Ls_Format::Across);
    if (!o.width_given) {
        bool from_env = false;
        if (auto cols = run_lookup_env(cx, "COLUMNS")) {
            Int_Value v = parse_int(*cols);
            if (v.ok && !v.too_large && v.value >= 0) {
                o.width = v.value;
                from_env = true;
            } else {
                fail(cx, "ignoring invalid width in environment variable COLUMNS: %s",
                     quote(*cols).data());
            }
        }
        if (!from_env) {
            o.width = 80;
            winsize ws{};
            if (cx.out.fd >= 0 && ioctl(cx.out.fd, TIOCGWINSZ, &ws) == 0)
                o.width = ws.ws_col ? ws.ws_col : 80;
        }
    }
    if (!o.tab_given) {
        if (auto ts = run_lookup_env(cx, "TABSIZE")) {
            Int_Value v = parse_int(*ts);
            if (v.ok && !v.too_large && v.value >= 0) o.tab_size = v.value;
            else
                fail(cx, "ignoring invalid tab size in environment variable TABSIZE: %s",
                     quote(*ts).data());
        }
    }
    load_colours(cx, r);
    r.hyperlinks_on = colour_enabled(cx, o.hyperlink_when);
    if (o.format == Ls_Format::Long)
        if (int st = time_style(cx, r); st >= 0) return st;
    if (o.deref == Ls_Deref::Unset)
        o.deref =
            !o.directory && o.indicator != Ls_Indicator::Classify && o.format != Ls_Format::Long
                ? Ls_Deref::Dir_Links
                : Ls_Deref::Never;
    r.need_stat = o.format == Ls_Format::Long || o.sort == Ls_Sort::Time ||
                  o.sort == Ls_Sort::Size || o.size_blocks || r.colours_on ||
                  o.indicator == Ls_Indicator::Classify;
    r.need_kind =
        r.need_stat || o.recursive || o.group_dirs_first || o.indicator != Ls_Indicator::None;
    r.now = int64_t(::time(nullptr));
    r.six_months_ago = r.now - Six_Months;
    return -1;
}

void block_size_env(Tool_Ctx& cx, Ls_Run& r) {
    Ls_Opts& o = r.o;
    o.size_spec = Size_Spec{Size_Mode::Block, 1, {}};
    o.block_spec = Size_Spec{Size_Mode::Block, 1024, {}};
    if (auto p = run_lookup_env(cx, "POSIXLY_CORRECT"); p && !p->empty()) o.block_spec.block = 512;
    auto ls = run_lookup_env(cx, "LS_BLOCK_SIZE");
    auto bs = run_lookup_env(cx, "BLOCK_SIZE");
    std::optional<std::string> v = ls && !ls->empty() ? ls : bs && !bs->empty() ? bs : std::nullopt;
    if (v) {
        Size_Spec s;
        if (parse_size_spec(*v, true, &s) == Spec_Error::Ok) o.size_spec = o.block_spec = s;
        else o.block_spec = Size_Spec{Size_Mode::Block, 1024, {}};
        return;
    }
    if (auto b = run_lookup_env(cx, "BLOCKSIZE"); b && !b->empty()) {
        Size_Spec s;
        if (parse_size_spec(*b, true, &s) == Spec_Error::Ok) o.block_spec = s;
    }
}

void dired_trailer(Tool_Ctx& cx, Ls_Run& r) {
    std::string t;
    auto list = [&](const char* tag, const std::vector<int64_t>& spans) {
        if (spans.empty()) return;
        t.append(tag);
        for (int64_t v : spans) t.append(" ").append(int_str(v));
        t.push_back('\n');
    };
    list("//DIRED//", r.dired_spans);
    list("//SUBDIRED//", r.subdired_spans);
    t.append("//DIRED-OPTIONS// --quoting-style=")
        .append(quoting_style_name(int(r.o.quoting)))
        .push_back('\n');
    out_bytes(cx, t);
}

int ls_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    auto run = std::make_unique<Ls_Run>();
    Ls_Run& r = *run;
    Opt_Result parsed = opts_parse(cx, args, {ls_opts});
    if (!parsed.ok) return Status_Major;
    r.tz.load(cx);
    r.stdout_tty = stdout_is_tty(cx);
    r.utf8 = locale_is_utf8(cx);
    block_size_env(cx, r);
    if (int st = apply_options(cx, r, parsed); st >= 0) return st;
    if (int st = derive(cx, r); st >= 0) return st;

    std::vector<std::string_view> operands(parsed.operands.begin(), parsed.operands.end());
    bool none = operands.empty();
    if (none) operands.push_back(".");
    std::vector<Ls_Entry> files, folders;
    for (std::string_view op : operands) {
        Ls_Entry e;
        e.name = op;
        e.command_line = true;
        bool follow = r.o.deref == Ls_Deref::Command_Line || r.o.deref == Ls_Deref::Always;
        auto st = fs_stat_at(fs_dir_fd(cx), op, follow);
        if (!st) {
            fail(cx, "cannot access %s: %s", quoteaf(r, op).c_str(),
                 err_string(st.error()).c_str());
            r.raise(Status_Major);
            continue;
        }
        e.st = r.arg_stats.take(*st);
        if (st->kind == File_Kind::Symlink && r.o.deref == Ls_Deref::Dir_Links) {
            auto t = fs_stat_at(fs_dir_fd(cx), op, true);
            if (t && t->kind == File_Kind::Directory) *e.st = *t;
        }
        e.stat_ok = true;
        e.kind = e.st->kind;
        e.inode = e.st->ino;
        if (e.kind == File_Kind::Directory && !r.o.directory) folders.push_back(std::move(e));
        else files.push_back(std::move(e));
    }
    r.print_folder_names = !(operands.size() < 2 && files.empty() && folders.size() < 2);
    prepare(cx, r, files);
    prepare(cx, r, folders);
    if (r.o.sort != Ls_Sort::None) {
        sort_entries(r, files);
        sort_entries(r, folders);
    }
    if (!files.empty()) {
        Ls_Widths w;
        std::vector<Ls_Entry> all = files;
        all.insert(all.end(), folders.begin(), folders.end());
        measure(r, all, w);
        for (size_t i = 0; i < files.size(); i++) files[i] = std::move(all[i]);
        print_group(cx, r, files, w, false);
        r.first = false;
    }
    for (Ls_Entry& f : folders)
        list_dir(cx, r, std::string(f.name), none ? std::string_view(".") : f.name, true);
    if (r.o.dired) dired_trailer(cx, r);
    out_flush(cx);
    return r.status;
}

} // namespace

} // namespace ls

Tool_Cmd ls_cmd() { return {"ls", ls::ls_main, "list folder contents", false, ls::ls_help, 2}; }

} // namespace kt
