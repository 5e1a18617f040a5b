// ls: the options and the listing plan, gathering and sorting the entries of folders (with -R
// by an explicit stack of folders and a check of every folder against the ones it lies in), and
// the output formats: long lines, columns down or across, comma lists, one per line, with
// colours, hyperlinks and dired offsets. Covered by tools/cmd/test/ls_test.cpp.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "base/text_rows.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_color.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr int Status_Minor = 1; // trouble below a named folder
constexpr int Status_Major = 2; // a named file could not be used, or a bad option
// A file is recent when its time lies within the last half year: 365.2425 / 2 days.
constexpr int64_t Six_Months = 15778476;
constexpr int64_t Tab_Size_Max = int64_t(1) << 30;
constexpr int64_t Width_Max = int64_t(1) << 40;
// Column fitting tries every column count up to the width / 3 (the narrowest column: one
// character and two blanks); this caps the candidates, so a huge width costs bounded time and
// memory (the count's square in column widths).
constexpr size_t Column_Candidates_Max = 4096;
// A comma list leaves the line buffer in pieces of about this size.
constexpr size_t Comma_Flush = 60000;

enum class Ls_Format : uint8_t { Long, Columns, Across, Commas, One_Per_Line };
enum class Ls_Sort : uint8_t { Name, None, Time, Size, Version, Extension, Width };
enum class Ls_Time : uint8_t { Mtime, Ctime, Atime, Birth };
enum class Ls_Indicator : uint8_t { None, Slash, File_Type, Classify };
enum class Ls_Deref : uint8_t { Unset, Never, Dir_Links, Command_Line, Always };
enum class Ls_Hidden : uint8_t { Default, Almost_All, All };
enum class Ls_Time_Style : uint8_t { Locale, Full_Iso, Long_Iso, Iso, Custom };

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

struct Ls_Opts {
    Ls_Format format = Ls_Format::Long;
    bool format_given = false;
    Ls_Sort sort = Ls_Sort::Name;
    bool sort_given = false;
    bool reverse = false;
    Ls_Time time = Ls_Time::Mtime;
    Ls_Indicator indicator = Ls_Indicator::None;
    Ls_Quote quoting = Ls_Quote::Literal;
    bool quoting_given = false;
    bool hide_control = false, hide_given = false;
    Colour_When colour_when = Colour_When::Never;
    Colour_When hyperlink_when = Colour_When::Never;
    Ls_Deref deref = Ls_Deref::Unset;
    bool directory = false, recursive = false;
    Ls_Hidden hidden = Ls_Hidden::Default;
    bool ignore_backups = false;
    std::vector<std::string> hide_patterns, ignore_patterns;
    bool inode = false, size_blocks = false, author = false, context = false;
    bool no_owner = false, no_group = false, numeric_ids = false;
    bool group_dirs_first = false, dired = false, zero = false;
    int64_t width = 80;
    bool width_given = false;
    int64_t tab_size = 8;
    bool tab_given = false;
    Size_Spec size_spec, block_spec;
    bool block_given = false;
    Ls_Time_Style time_style = Ls_Time_Style::Locale;
    std::string old_format = "%b %e  %Y", recent_format = "%b %e %H:%M";
    std::string time_style_text;
    bool time_style_given = false;
};

constexpr Stat_Info No_Stat{};

// Entries are small and plain (copied freely while sorting); what only some listings need lives
// in the run's buffers: a listing that never looks at status, link targets or quoting touches
// no memory for them, and on a folder of 100,000 files fresh pages cost more than the listing.
struct Ls_Entry {
    std::string_view name;   // in the run's name store, or a command line word
    Stat_Info* st = nullptr; // in a status pool of the run, when stat_ok
    bool stat_ok = false, stat_failed = false;
    File_Kind kind = File_Kind::Unknown;
    bool command_line = false;
    uint64_t inode = 0;
    File_Kind target_kind = File_Kind::Unknown; // what a link leads to, when target_ok
    bool target_ok = false, target_tried = false, link_done = false;
    uint32_t target_perm = 0;
    bool quoted = false;
    bool shown_is_name = false; // the name shows as it is; else shown_at in the run's buffer
    uint32_t link_len = 0;
    size_t link_at = 0, shown_at = 0, shown_len = 0;
    int64_t name_width = 0;
    int64_t item_width = 0;
    size_t extension = 0; // where the name's extension starts (its size when it has none)

    const Stat_Info& stat() const { return st ? *st : No_Stat; }
};

// Status records with addresses that stay put while more are added; reset() keeps the memory
// for the next folder.
struct Stat_Pool {
    static constexpr size_t Chunk = 1024;
    std::vector<std::unique_ptr<Stat_Info[]>> chunks;
    size_t used = 0;

    Stat_Info* take(const Stat_Info& s) {
        if (used == chunks.size() * Chunk) chunks.push_back(std::make_unique<Stat_Info[]>(Chunk));
        Stat_Info* p = &chunks[used / Chunk][used % Chunk];
        used++;
        *p = s;
        return p;
    }
    void reset() { used = 0; }
};

// A name as the folder lists it, until its entry is made.
struct Ls_Found {
    std::string_view name; // in the run's name store
    uint64_t ino;
    File_Kind kind;
};

// The names of the folder being listed, in blocks that never move: a growing buffer would copy
// them all again each time it doubled. clear() keeps the blocks for the next folder.
class Name_Store {
public:
    std::string_view add(std::string_view name) {
        while (cur_ < blocks_.size() && used_ + name.size() > blocks_[cur_].size) {
            cur_++;
            used_ = 0;
        }
        if (cur_ == blocks_.size()) {
            size_t size = std::max(Block, name.size());
            blocks_.push_back({std::make_unique_for_overwrite<char[]>(size), size});
            used_ = 0;
        }
        char* at = blocks_[cur_].data.get() + used_;
        std::memcpy(at, name.data(), name.size());
        used_ += name.size();
        return {at, name.size()};
    }
    void clear() {
        cur_ = 0;
        used_ = 0;
    }

private:
    static constexpr size_t Block = 256 * 1024;
    struct Block_Mem {
        std::unique_ptr<char[]> data;
        size_t size;
    };
    std::vector<Block_Mem> blocks_;
    size_t cur_ = 0, used_ = 0;
};

struct Ls_Widths {
    int64_t inode = 0, blocks = 0, links = 0, owner = 0, group = 0, author = 0, size = 0, major = 0,
            minor = 0, time = 0;
    bool any_quoted = false;
};

struct Ls_Run {
    Ls_Opts o;
    bool stdout_tty = false, utf8 = false;
    bool colours_on = false, colour_used = false, hyperlinks_on = false;
    Ls_Colours colours;
    bool need_stat = false, need_kind = false;
    char eol = '\n';
    bool align_quotes = false, print_folder_names = false;
    int status = 0;
    bool first = true;
    int64_t bytes_out = 0, colour_bytes = 0;
    std::vector<int64_t> dired_spans, subdired_spans;
    bool common_widths = true;
    int64_t now = 0, six_months_ago = 0;
    std::vector<std::pair<uint64_t, uint64_t>> visited;
    // Lists kept from folder to folder: fresh memory for each folder's entries cost more in
    // page faults than listing them.
    std::vector<Ls_Entry> entries;
    std::deque<Ls_Found> found; // in blocks, for the same reason as the names
    Name_Store names;
    std::string_view folder;    // the folder being listed, empty for command line entries
    std::string shown, links;   // entries' quoted names and link targets
    Stat_Pool stats, arg_stats; // of the folder being listed; of command line entries
    std::string host_name;
    std::string line;
    Time_Zone tz;
    Id_Names ids;
    Quote_Opts quote_opts() const { return {o.quoting, o.hide_control, utf8}; }

    void raise(int s) {
        if (s > status) status = s;
    }
};

std::string err_string(Error e) { return std::string(err_text(e)); }

// Names in messages: always shell-quoted with escapes.
std::string quoteaf(const Ls_Run& r, std::string_view name) {
    std::string out;
    quote_name(out, name, {Ls_Quote::Shell_Escape_Always, false, r.utf8});
    return out;
}

void usage_tail() {
    err_write("Try '" + std::string(t_out.prog) + " --help' for more information.\n");
}

// ---- Word arguments --------------------------------------------------------------------------

struct Word {
    std::string_view word;
    int value;
};

// The word's value, or -1 after reporting (status 1).
// Over an array of words or a block of them (base::text_rows).
template <class Words>
int argmatch(std::string_view arg, std::string_view option, const Words& words) {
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
    fail("%s", msg.c_str());
    usage_tail();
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

// ---- Entries ---------------------------------------------------------------------------------

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return std::string(path_join_shown(folder, name));
}

std::string entry_path(const Ls_Run& r, const Ls_Entry& e) {
    if (e.command_line || r.folder.empty() || r.folder == ".") return std::string(e.name);
    return join_path(r.folder, e.name);
}

std::string_view shown_name(const Ls_Run& r, const Ls_Entry& e) {
    return e.shown_is_name ? e.name : std::string_view(r.shown).substr(e.shown_at, e.shown_len);
}

std::string_view link_target(const Ls_Run& r, const Ls_Entry& e) {
    return std::string_view(r.links).substr(e.link_at, e.link_len);
}

Stat_Pool& stat_pool(Ls_Run& r, const Ls_Entry& e) {
    return e.command_line ? r.arg_stats : r.stats;
}

int64_t select_time(const Ls_Run& r, const Stat_Info& st) {
    switch (r.o.time) {
    case Ls_Time::Ctime: return st.ctime;
    case Ls_Time::Atime: return st.atime;
    case Ls_Time::Birth: return st.btime;
    default: return st.mtime;
    }
}

void fill_birth(Ls_Run& r, Ls_Entry& e) {
    if (r.o.time != Ls_Time::Birth || !e.stat_ok ||
        !(r.o.format == Ls_Format::Long || r.o.sort == Ls_Sort::Time))
        return;
    int64_t birth = 0;
    if (!fs_birth_time(entry_path(r, e), false, &birth)) birth = 0;
    e.st->btime = birth;
}

void prepare(Ls_Run& r, std::vector<Ls_Entry>& entries) {
    for (Ls_Entry& e : entries) {
        if (!e.stat_ok && !e.stat_failed) {
            bool examine =
                r.need_stat || (r.need_kind && e.kind == File_Kind::Unknown) ||
                (r.need_kind && e.kind == File_Kind::Symlink && r.o.deref == Ls_Deref::Always);
            if (examine) {
                bool follow = r.o.deref == Ls_Deref::Always ||
                              (r.o.deref == Ls_Deref::Command_Line && e.command_line);
                auto st = fs_stat_at(fs_dir_fd(), entry_path(r, e), follow);
                if (!st) {
                    e.stat_failed = true;
                    fail("cannot access %s: %s", quoteaf(r, entry_path(r, e)).c_str(),
                         err_string(st.error()).c_str());
                    r.raise(e.command_line ? Status_Major : Status_Minor);
                } else {
                    e.st = stat_pool(r, e).take(*st);
                    e.stat_ok = true;
                    e.kind = st->kind;
                    if (!e.inode) e.inode = st->ino;
                }
            }
        }
        fill_birth(r, e);
        if (e.kind == File_Kind::Symlink && !e.link_done && !e.stat_failed) {
            const Ls_Colours& c = r.colours;
            bool colour_needs_target =
                r.colours_on && (c.ln_target || colour_is_set(c.or_) || colour_is_set(c.mi));
            bool want = r.o.format == Ls_Format::Long
                            ? colour_needs_target || r.o.indicator != Ls_Indicator::None ||
                                  r.o.group_dirs_first
                            : colour_needs_target || r.o.group_dirs_first;
            if (want || r.o.format == Ls_Format::Long) {
                e.link_done = true;
                if (r.o.format == Ls_Format::Long) {
                    auto t = fs_read_link(entry_path(r, e));
                    if (t) {
                        e.link_at = r.links.size();
                        e.link_len = uint32_t(t->size());
                        r.links.append(*t);
                    }
                }
                if (want) {
                    e.target_tried = true;
                    auto st = fs_stat_at(fs_dir_fd(), entry_path(r, e), true);
                    if (st) {
                        e.target_kind = st->kind;
                        e.target_perm = st->perm;
                        e.target_ok = true;
                    }
                }
            }
        }
        if (r.o.sort == Ls_Sort::Extension) {
            size_t dot = e.name.rfind('.');
            e.extension = dot == std::string::npos ? e.name.size() : dot;
        }
    }
}

// Byte order, eight bytes at a time: names are short, and a call to the library's compare cost
// more than the comparing when sorting a big folder.
int bytes_cmp(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    auto pa = reinterpret_cast<const uint8_t*>(a.data());
    auto pb = reinterpret_cast<const uint8_t*>(b.data());
    for (; i + 8 <= n; i += 8) {
        uint64_t x = base::load_be64(pa + i), y = base::load_be64(pb + i);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; i < n; i++)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

void sort_entries(Ls_Run& r, std::vector<Ls_Entry>& entries) {
    if (r.o.sort == Ls_Sort::Width)
        for (Ls_Entry& e : entries) e.name_width = name_width(e.name, r.utf8);
    auto is_folder = [](const Ls_Entry& e) {
        return e.kind == File_Kind::Directory || (e.kind == File_Kind::Symlink && e.target_ok &&
                                                  e.target_kind == File_Kind::Directory);
    };
    auto less = [&](const Ls_Entry& a, const Ls_Entry& b) {
        if (r.o.group_dirs_first) {
            bool fa = is_folder(a), fb = is_folder(b);
            if (fa != fb) return fa;
        }
        int d = 0;
        switch (r.o.sort) {
        case Ls_Sort::Time: {
            int64_t ta = a.stat_ok ? select_time(r, *a.st) : 0,
                    tb = b.stat_ok ? select_time(r, *b.st) : 0;
            d = ta > tb ? -1 : ta < tb ? 1 : 0;
            break;
        }
        case Ls_Sort::Size: {
            int64_t sa = a.stat_ok ? a.st->size : 0, sb = b.stat_ok ? b.st->size : 0;
            d = sa > sb ? -1 : sa < sb ? 1 : 0;
            break;
        }
        case Ls_Sort::Version: d = filevercmp(a.name, b.name); break;
        case Ls_Sort::Extension:
            d = bytes_cmp(a.name.substr(a.extension), b.name.substr(b.extension));
            break;
        case Ls_Sort::Width:
            d = a.name_width < b.name_width ? -1 : a.name_width > b.name_width;
            break;
        default: break;
        }
        if (d == 0) d = bytes_cmp(a.name, b.name);
        return r.o.reverse ? d > 0 : d < 0;
    };
    // Sort positions, then move each entry once along the cycles of the permutation, in place.
    std::vector<uint32_t> order(entries.size());
    if (r.o.sort == Ls_Sort::Name && !r.o.group_dirs_first) {
        // The common order, without the general comparison's choices on every step, and with
        // each name's first eight bytes beside its position (names hold no zero byte, so the
        // zeros that fill a short one order it first): most steps compare those alone.
        struct Keyed {
            uint64_t head;
            uint32_t at;
        };
        std::vector<Keyed> keys(entries.size());
        for (size_t i = 0; i < keys.size(); i++) {
            uint8_t head[8] = {};
            std::string_view n = entries[i].name;
            std::memcpy(head, n.data(), std::min<size_t>(n.size(), 8));
            keys[i] = {base::load_be64(head), uint32_t(i)};
        }
        auto before = [&](const Keyed& a, const Keyed& b) {
            if (a.head != b.head) return a.head < b.head;
            return bytes_cmp(entries[a.at].name, entries[b.at].name) < 0;
        };
        if (r.o.reverse)
            std::sort(keys.begin(), keys.end(),
                      [&](const Keyed& a, const Keyed& b) { return before(b, a); });
        else std::sort(keys.begin(), keys.end(), before);
        for (size_t i = 0; i < keys.size(); i++) order[i] = keys[i].at;
    } else {
        for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return less(entries[a], entries[b]); });
    }
    for (size_t start = 0; start < order.size(); start++) {
        if (order[start] == start) continue;
        Ls_Entry held = std::move(entries[start]);
        size_t at = start;
        while (order[at] != start) {
            size_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = uint32_t(at);
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = uint32_t(at);
    }
}

// ---- Measuring and printing ------------------------------------------------------------------

uint64_t dev_major(uint64_t d) { return ((d >> 8) & 0xFFF) + (((d >> 44) & 0xFFFFF) << 12); }
uint64_t dev_minor(uint64_t d) { return (d & 0xFF) + ((d >> 20) << 8); }

int64_t digits(uint64_t v) {
    int64_t n = 1;
    for (; v >= 10; v /= 10) n++;
    return n;
}

// A number's digits, written at the end of `buf`.
using Num_Buf = char[24];
std::string_view num_text(Num_Buf& buf, uint64_t v) {
    char* p = buf + sizeof buf;
    do *--p = char('0' + v % 10);
    while (v /= 10);
    return {p, size_t(buf + sizeof buf - p)};
}

// The owner or group as shown: a name from the run's cache, the number with -n, "?" without
// the status.
std::string_view id_text(Ls_Run& r, const Ls_Entry& e, bool group, Num_Buf& buf) {
    if (!e.stat_ok) return "?";
    uint32_t id = group ? e.st->gid : e.st->uid;
    if (r.o.numeric_ids) return num_text(buf, id);
    return group ? r.ids.group(id) : r.ids.user(id);
}

std::string size_text(uint64_t bytes, const Size_Spec& spec) {
    std::string s;
    format_size(s, bytes, spec);
    return s;
}

std::string time_text(Ls_Run& r, int64_t ns) {
    int64_t secs = ns / Nanos_Per_Sec, rest = ns % Nanos_Per_Sec;
    if (rest < 0) {
        secs--;
        rest += Nanos_Per_Sec;
    }
    Time_Fields f = time_fields(secs, rest, r.tz);
    bool recent = r.six_months_ago < secs && secs <= r.now;
    std::string out;
    ls_strftime(out, recent ? r.o.recent_format : r.o.old_format, f);
    return out;
}

void measure(Ls_Run& r, std::vector<Ls_Entry>& entries, Ls_Widths& w) {
    Quote_Opts q = r.quote_opts();
    r.shown.clear();
    for (Ls_Entry& e : entries) {
        size_t at = r.shown.size();
        e.quoted = quote_name(r.shown, e.name, q);
        if (e.quoted) w.any_quoted = true;
        std::string_view shown = std::string_view(r.shown).substr(at);
        e.name_width = name_width(shown, r.utf8);
        // Most names show as they are: those keep no copy.
        e.shown_is_name = shown == e.name;
        if (e.shown_is_name) r.shown.resize(at);
        e.shown_at = at;
        e.shown_len = shown.size();
    }
    bool long_format = r.o.format == Ls_Format::Long;
    for (Ls_Entry& e : entries) {
        if (r.o.inode) w.inode = std::max(w.inode, digits(e.inode));
        if (r.o.size_blocks)
            w.blocks = std::max<int64_t>(
                w.blocks,
                e.stat_ok
                    ? int64_t(size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec).size())
                    : 1);
        if (!long_format) continue;
        if (e.stat_ok) {
            w.links = std::max(w.links, digits(uint64_t(e.stat().nlink)));
            if (e.kind == File_Kind::Char_Device || e.kind == File_Kind::Block_Device) {
                w.major = std::max(w.major, digits(dev_major(e.stat().rdev)));
                w.minor = std::max(w.minor, digits(dev_minor(e.stat().rdev)));
            } else {
                w.size = std::max<int64_t>(
                    w.size, int64_t(size_text(uint64_t(e.stat().size), r.o.size_spec).size()));
            }
        } else {
            w.links = std::max<int64_t>(w.links, 1);
            w.size = std::max<int64_t>(w.size, 1);
        }
        Num_Buf ob, gb;
        std::string_view owner = r.o.no_owner && !r.o.author ? "" : id_text(r, e, false, ob);
        std::string_view group = r.o.no_group ? "" : id_text(r, e, true, gb);
        if (!r.o.no_owner) w.owner = std::max(w.owner, name_width(owner, r.utf8));
        if (!r.o.no_group) w.group = std::max(w.group, name_width(group, r.utf8));
        if (r.o.author) w.author = std::max(w.author, name_width(owner, r.utf8));
    }
    if (w.major + w.minor > 0) {
        if (w.size < w.major + w.minor + 2) w.size = w.major + w.minor + 2;
        else w.major = w.size - w.minor - 2;
    }
    if (long_format) w.time = name_width(time_text(r, r.now * Nanos_Per_Sec), r.utf8);
}

void pad_left(std::string& out, std::string_view text, int64_t width) {
    for (int64_t k = int64_t(text.size()); k < width; k++) out.push_back(' ');
    out.append(text);
}

void pad_right(std::string& out, std::string_view text, int64_t width, bool utf8) {
    out.append(text);
    for (int64_t k = name_width(text, utf8); k < width; k++) out.push_back(' ');
}

void colour_reset(Ls_Run& r) {
    const Ls_Colours& c = r.colours;
    size_t before = r.line.size();
    if (c.ec_set) r.line.append(c.ec);
    else r.line.append(c.lc).append(c.rs).append(c.rc);
    r.colour_bytes += int64_t(r.line.size() - before);
}

void colour_start(Ls_Run& r, std::string_view colour) {
    if (!r.colour_used) {
        r.colour_used = true;
        colour_reset(r);
    }
    size_t before = r.line.size();
    r.line.append(r.colours.lc).append(colour).append(r.colours.rc);
    r.colour_bytes += int64_t(r.line.size() - before);
}

const std::string& host_name(Ls_Run& r) {
    if (r.host_name.empty()) {
        char buf[256] = {};
        r.host_name = gethostname(buf, sizeof buf - 1) == 0 ? std::string(buf) : "localhost";
    }
    return r.host_name;
}

// The path with every symbolic link resolved, missing components kept as written: the address
// a hyperlink names (for a link, what it points to, as GNU ls gives it).
std::string canon_missing(std::string_view path) {
    // Links followed before giving up, as the system does for a path.
    constexpr int Link_Hops_Max = 40;
    std::string base;
    if (path.empty() || path[0] != '/') {
        auto cwd = fs_getcwd();
        base = cwd ? *cwd : "/";
    }
    std::vector<std::string> todo; // components still to walk, last first
    auto push_front = [&](std::string_view p) {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= p.size()) {
            size_t slash = p.find('/', at);
            if (slash == std::string_view::npos) slash = p.size();
            parts.emplace_back(p.substr(at, slash - at));
            at = slash + 1;
        }
        for (size_t i = parts.size(); i-- > 0;) todo.push_back(std::move(parts[i]));
    };
    push_front(path);
    std::string result = base.empty() ? "" : base;
    if (result == "/") result.clear();
    int hops = 0;
    while (!todo.empty()) {
        std::string c = std::move(todo.back());
        todo.pop_back();
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            size_t slash = result.rfind('/');
            result.resize(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string candidate = result + "/" + c;
        auto st = fs_stat_at(fs_dir_fd(), candidate, false);
        if (st && st->kind == File_Kind::Symlink && hops < Link_Hops_Max) {
            auto target = fs_read_link(candidate);
            if (target) {
                hops++;
                if (!target->empty() && (*target)[0] == '/') result.clear();
                push_front(*target);
                continue;
            }
        }
        result = std::move(candidate);
    }
    return result.empty() ? "/" : result;
}

std::string abs_dir(std::string_view path) {
    auto real = fs_realpath(path.empty() ? std::string_view(".") : path);
    return real ? *real : std::string(path);
}

char indicator(const Ls_Run& r, File_Kind kind, bool stat_ok, uint32_t mode) {
    if (r.o.indicator == Ls_Indicator::None) return 0;
    if (r.o.indicator == Ls_Indicator::Slash) return kind == File_Kind::Directory ? '/' : 0;
    switch (kind) {
    case File_Kind::Directory: return '/';
    case File_Kind::Symlink: return '@';
    case File_Kind::Fifo: return '|';
    case File_Kind::Socket: return '=';
    case File_Kind::Regular:
        return r.o.indicator == Ls_Indicator::Classify && stat_ok && (mode & 0111) ? '*' : 0;
    default: return 0;
    }
}

// Appends the name (its alignment blank, colour, hyperlink and indicator); returns the address
// of its hyperlink, empty without hyperlinks.
std::string put_name(Ls_Run& r, Ls_Entry& e, bool align, int64_t* span) {
    if (align && !e.quoted) r.line.push_back(' ');
    bool coloured = false;
    if (r.colours_on) {
        std::string_view c;
        if (e.stat_ok) {
            if (e.kind == File_Kind::Symlink && r.colours.ln_target)
                c = e.target_ok
                        ? entry_colour(r.colours, e.name, e.target_kind, e.target_perm, 0, true)
                        : std::string_view(r.colours.or_);
            else
                c = entry_colour(r.colours, e.name, e.kind, e.stat().perm, e.stat().nlink,
                                 !(e.kind == File_Kind::Symlink && e.target_tried && !e.target_ok));
        } else {
            c = entry_colour(r.colours, e.name, e.kind, 0, 0, true);
        }
        if (!c.empty()) {
            colour_start(r, c);
            coloured = true;
        }
    }
    std::string url;
    if (r.hyperlinks_on) {
        url = hyper_url(host_name(r), canon_missing(entry_path(r, e)), "");
        r.line.append("\x1b]8;;").append(url).push_back('\a');
    }
    int64_t start = int64_t(r.line.size()) - r.colour_bytes;
    r.line.append(shown_name(r, e));
    int64_t end = int64_t(r.line.size()) - r.colour_bytes;
    if (span) {
        span[0] = start;
        span[1] = end;
    }
    if (r.hyperlinks_on) r.line.append("\x1b]8;;\a");
    if (coloured) colour_reset(r);
    if (!(r.o.format == Ls_Format::Long && e.kind == File_Kind::Symlink))
        if (char c = indicator(r, e.kind, e.stat_ok, e.stat().perm)) r.line.push_back(c);
    return url;
}

void flush_line(Ls_Run& r) {
    r.bytes_out += int64_t(r.line.size());
    out_bytes(r.line);
    r.line.clear();
}

void print_long(Ls_Run& r, Ls_Entry& e, const Ls_Widths& w, bool align) {
    std::string& l = r.line;
    if (r.o.dired) l.append("  ");
    if (r.o.inode) {
        Num_Buf nb;
        pad_left(l, e.inode ? num_text(nb, e.inode) : std::string_view("?"), w.inode);
        l.push_back(' ');
    }
    if (r.o.size_blocks) {
        pad_left(l, e.stat_ok ? size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec) : "?",
                 w.blocks);
        l.push_back(' ');
    }
    if (e.stat_ok) l.append(mode_string(e.stat()));
    else l.append(1, kind_letter(e.kind)).append("?????????");
    l.push_back(' ');
    Num_Buf nb, ob, gb;
    pad_left(l, e.stat_ok ? num_text(nb, uint64_t(e.st->nlink)) : std::string_view("?"), w.links);
    l.push_back(' ');
    std::string_view owner = r.o.no_owner && !r.o.author ? "" : id_text(r, e, false, ob);
    if (!r.o.no_owner) {
        pad_right(l, owner, w.owner, r.utf8);
        l.push_back(' ');
    }
    if (!r.o.no_group) {
        pad_right(l, id_text(r, e, true, gb), w.group, r.utf8);
        l.push_back(' ');
    }
    if (r.o.author) {
        pad_right(l, owner, w.author, r.utf8);
        l.push_back(' ');
    }
    if (r.o.context) l.append("? ");
    if (e.stat_ok && (e.kind == File_Kind::Char_Device || e.kind == File_Kind::Block_Device)) {
        pad_left(l, num_text(nb, dev_major(e.st->rdev)), w.major);
        l.append(", ");
        pad_left(l, num_text(nb, dev_minor(e.st->rdev)), w.minor);
    } else {
        pad_left(l, e.stat_ok ? size_text(uint64_t(e.stat().size), r.o.size_spec) : "?", w.size);
    }
    l.push_back(' ');
    int64_t t = e.stat_ok ? select_time(r, e.stat()) : 0;
    if (!e.stat_ok || (r.o.time == Ls_Time::Birth && t == 0)) pad_left(l, "?", w.time);
    else l.append(time_text(r, t));
    l.push_back(' ');
    int64_t span[2];
    std::string url = put_name(r, e, align, r.o.dired ? span : nullptr);
    std::string_view target = link_target(r, e);
    if (e.kind == File_Kind::Symlink && e.stat_ok && !target.empty()) {
        l.append(" -> ");
        std::string_view c;
        if (r.colours_on && e.target_tried)
            c = e.target_ok ? entry_colour(r.colours, target, e.target_kind, e.target_perm, 0, true)
                            : std::string_view(r.colours.mi);
        if (!c.empty()) colour_start(r, c);
        if (!url.empty()) l.append("\x1b]8;;").append(url).push_back('\a');
        quote_name(l, target, r.quote_opts());
        if (!url.empty()) l.append("\x1b]8;;\a");
        if (!c.empty()) colour_reset(r);
        if (e.target_ok &&
            (r.o.indicator == Ls_Indicator::File_Type || r.o.indicator == Ls_Indicator::Classify))
            if (char ch = indicator(r, e.target_kind, true, e.target_perm)) l.push_back(ch);
    }
    l.push_back(r.eol);
    if (r.o.dired) {
        r.dired_spans.push_back(span[0] + r.bytes_out);
        r.dired_spans.push_back(span[1] + r.bytes_out);
    }
    flush_line(r);
}

std::string blocks_text(const Ls_Run& r, const Ls_Entry& e) {
    return e.stat_ok ? size_text(uint64_t(e.stat().blocks) * 512, r.o.block_spec) : "?";
}

int64_t item_width(const Ls_Run& r, const Ls_Entry& e, const Ls_Widths& w, bool align) {
    int64_t width = e.name_width;
    if (r.o.inode) width += (r.common_widths ? w.inode : e.inode ? digits(e.inode) : 1) + 1;
    if (r.o.size_blocks)
        width += (r.common_widths ? w.blocks : int64_t(blocks_text(r, e).size())) + 1;
    if (r.o.context) width += 2;
    if (align && !e.quoted) width++;
    if (indicator(r, e.kind, e.stat_ok, e.stat().perm)) width++;
    return width;
}

void put_item(Ls_Run& r, Ls_Entry& e, const Ls_Widths& w, bool align) {
    if (r.o.inode) {
        Num_Buf nb;
        std::string_view t = e.inode ? num_text(nb, e.inode) : std::string_view("?");
        if (r.common_widths) pad_left(r.line, t, w.inode);
        else r.line.append(t);
        r.line.push_back(' ');
    }
    if (r.o.size_blocks) {
        std::string t = blocks_text(r, e);
        if (r.common_widths) pad_left(r.line, t, w.blocks);
        else r.line.append(t);
        r.line.push_back(' ');
    }
    if (r.o.context) r.line.append("? ");
    put_name(r, e, align, nullptr);
}

void indent(Ls_Run& r, int64_t from, int64_t to, int64_t tab_size) {
    while (from < to) {
        if (tab_size != 0 && to / tab_size > (from + 1) / tab_size) {
            r.line.push_back('\t');
            from += tab_size - from % tab_size;
        } else {
            r.line.push_back(' ');
            from++;
        }
    }
}

void print_columns(Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w, bool align) {
    size_t n = entries.size();
    for (Ls_Entry& e : entries) e.item_width = item_width(r, e, w, align);
    int64_t tab_size = r.colours_on ? 0 : r.o.tab_size;
    if (n == 1 || r.o.width == 0) {
        for (size_t i = 0; i < n; i++) {
            if (i) r.line.append("  ");
            put_item(r, entries[i], w, align);
        }
        r.line.push_back('\n');
        flush_line(r);
        return;
    }
    bool across = r.o.format == Ls_Format::Across;
    size_t max_cols = size_t((r.o.width + 2) / 3);
    max_cols = std::max<size_t>(1, std::min({max_cols, n, Column_Candidates_Max}));
    struct Candidate {
        bool valid = true;
        int64_t line_len;
        std::vector<int64_t> widths;
    };
    std::vector<Candidate> cand(max_cols);
    for (size_t c = 0; c < max_cols; c++) {
        cand[c].line_len = int64_t(3 * (c + 1));
        cand[c].widths.assign(c + 1, 3);
    }
    size_t valid = max_cols;
    for (size_t i = 0; i < n && valid > 0; i++) {
        for (size_t c = 0; c < max_cols; c++) {
            Candidate& k = cand[c];
            if (!k.valid) continue;
            size_t cols = c + 1;
            size_t rows = (n + cols - 1) / cols;
            size_t col = across ? i % cols : i / rows;
            int64_t need = entries[i].item_width + (col == cols - 1 ? 0 : 2);
            if (k.widths[col] < need) {
                k.line_len += need - k.widths[col];
                k.widths[col] = need;
                if (k.line_len >= r.o.width) {
                    k.valid = false;
                    valid--;
                }
            }
        }
    }
    size_t cols = 1;
    for (size_t c = max_cols; c-- > 0;)
        if (cand[c].valid) {
            cols = c + 1;
            break;
        }
    const std::vector<int64_t>& widths = cand[cols - 1].widths;
    size_t rows = (n + cols - 1) / cols;
    for (size_t row = 0; row < rows; row++) {
        int64_t pos = 0, target = 0;
        for (size_t j = 0; j < cols; j++) {
            size_t i = across ? row * cols + j : j * rows + row;
            if (i >= n) break;
            put_item(r, entries[i], w, align);
            size_t next = across ? i + 1 : i + rows;
            bool last = j + 1 == cols || next >= n || (across && j + 1 >= cols);
            target += widths[j];
            if (!last) {
                indent(r, pos + entries[i].item_width, target, tab_size);
                pos = target;
            }
        }
        r.line.push_back('\n');
        flush_line(r);
    }
}

void print_commas(Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w, bool align) {
    r.common_widths = false;
    int64_t pos = 0;
    for (size_t i = 0; i < entries.size(); i++) {
        int64_t wd = item_width(r, entries[i], w, align);
        if (i > 0) {
            if (r.o.width != 0 && pos + wd + 3 > r.o.width) {
                r.line.append(",\n");
                pos = 0;
            } else {
                r.line.append(", ");
                pos += 2;
            }
        }
        put_item(r, entries[i], w, align);
        pos += wd;
        if (r.line.size() > Comma_Flush) flush_line(r);
    }
    r.line.push_back('\n');
    flush_line(r);
    r.common_widths = true;
}

void print_group(Ls_Run& r, std::vector<Ls_Entry>& entries, const Ls_Widths& w, bool in_folder) {
    if (in_folder && (r.o.format == Ls_Format::Long || r.o.size_blocks)) {
        uint64_t total = 0;
        for (const Ls_Entry& e : entries)
            if (e.stat_ok) total += uint64_t(e.stat().blocks) * 512;
        if (r.o.dired) r.line.append("  ");
        r.line.append("total ");
        format_size(r.line, total, r.o.block_spec);
        r.line.push_back(r.eol);
        flush_line(r);
    }
    if (entries.empty()) return;
    bool align = r.align_quotes && w.any_quoted;
    switch (r.o.format) {
    case Ls_Format::Long:
        for (Ls_Entry& e : entries) print_long(r, e, w, align);
        break;
    case Ls_Format::Columns:
    case Ls_Format::Across: print_columns(r, entries, w, align); break;
    case Ls_Format::Commas: print_commas(r, entries, w, align); break;
    case Ls_Format::One_Per_Line:
        for (Ls_Entry& e : entries) {
            put_item(r, e, w, align);
            r.line.push_back(r.eol);
            flush_line(r);
        }
        break;
    }
}

void print_header(Ls_Run& r, std::string_view path, std::string_view shown) {
    if (!r.first) {
        out_byte('\n');
        r.bytes_out++;
    }
    r.first = false;
    if (r.o.dired) r.line.append("  ");
    if (r.hyperlinks_on)
        r.line.append("\x1b]8;;")
            .append(hyper_url(host_name(r), abs_dir(path), ""))
            .push_back('\a');
    int64_t start = int64_t(r.line.size());
    quote_name(r.line, shown, r.quote_opts());
    int64_t end = int64_t(r.line.size());
    if (r.hyperlinks_on) r.line.append("\x1b]8;;\a");
    r.line.append(":\n");
    if (r.o.dired) {
        r.subdired_spans.push_back(start + r.bytes_out);
        r.subdired_spans.push_back(end + r.bytes_out);
    }
    flush_line(r);
}

// ---- Folders ---------------------------------------------------------------------------------

bool hidden_by(const std::vector<std::string>& patterns, std::string_view name, bool utf8) {
    for (const std::string& p : patterns) {
        if (name[0] == '.' &&
            !(p.size() > 0 && (p[0] == '.' || (p.size() > 1 && p[0] == '\\' && p[1] == '.'))))
            continue;
        if (glob_match(p, name, utf8)) return true;
    }
    return false;
}

// Lists one folder; with -R returns the subfolders to list next, in the printed order.
std::vector<std::string> list_one(Ls_Run& r, const std::string& path, std::string_view shown,
                                  bool command_line, bool* pushed) {
    *pushed = false;
    std::vector<std::string> subdirs;
    // The names are gathered first, so the entries are made once in a list of the right size:
    // growing that list by doubling touched twice the memory, and fresh pages cost more than the
    // listing.
    std::deque<Ls_Found>& found = r.found;
    found.clear();
    r.names.clear();
    r.folder = path;
    r.links.clear();
    r.stats.reset();
    Error read = each_dir_entry(path, [&](int, Dir_Entry& d) {
        std::string_view n = d.name;
        if (r.o.hidden != Ls_Hidden::All && n[0] == '.') {
            if (r.o.hidden == Ls_Hidden::Default) return;
            if (n == "." || n == "..") return;
        }
        if (r.o.hidden == Ls_Hidden::Default && hidden_by(r.o.hide_patterns, n, r.utf8)) return;
        if (hidden_by(r.o.ignore_patterns, n, r.utf8)) return;
        if (r.o.ignore_backups && n.back() == '~') return;
        found.push_back({r.names.add(n), d.ino, d.kind});
    });
    if (read) {
        fail("cannot open directory %s: %s", quoteaf(r, shown).c_str(), err_string(read).c_str());
        r.raise(command_line ? Status_Major : Status_Minor);
        return subdirs;
    }
    if (r.o.recursive) {
        auto self = fs_stat_at(fs_dir_fd(), path, true);
        if (self && self->ino != 0) {
            std::pair<uint64_t, uint64_t> id{self->dev, self->ino};
            if (std::find(r.visited.begin(), r.visited.end(), id) != r.visited.end()) {
                fail("%s: not listing already-listed directory", quotef(shown).data());
                r.raise(Status_Major);
                return subdirs;
            }
            r.visited.push_back(id);
            *pushed = true;
        }
    }
    if (r.print_folder_names || r.o.recursive) print_header(r, path, shown);
    // Each entry is looked at (when the layout needs its status) relative to the folder.
    int dir_fd = -1;
    if (r.need_stat) dir_fd = openat(fs_dir_fd(), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool follow = r.o.deref == Ls_Deref::Always;
    std::vector<Ls_Entry>& entries = r.entries;
    entries.clear();
    entries.reserve(found.size());
    for (const Ls_Found& f : found) {
        Ls_Entry& e = entries.emplace_back();
        e.name = f.name;
        e.kind = f.kind;
        e.inode = f.ino;
        if (!r.need_stat) continue;
        auto st = dir_fd >= 0 ? fs_stat_at(dir_fd, e.name, follow)
                              : fs_stat_at(fs_dir_fd(), entry_path(r, e), follow);
        if (!st) {
            e.stat_failed = true;
            fail("cannot access %s: %s", quoteaf(r, entry_path(r, e)).c_str(),
                 err_string(st.error()).c_str());
            r.raise(Status_Minor);
            continue;
        }
        e.st = r.stats.take(*st);
        e.stat_ok = true;
        e.kind = st->kind;
        if (st->ino) e.inode = st->ino;
    }
    if (dir_fd >= 0) close(dir_fd);
    prepare(r, entries);
    if (r.o.sort != Ls_Sort::None) sort_entries(r, entries);
    Ls_Widths w;
    measure(r, entries, w);
    print_group(r, entries, w, true);
    // Each folder's listing leaves as it is done, as a reader of a pipe wants it: held back,
    // it would fill the pipe and stop the listing until the reader caught up.
    if (r.o.recursive) out_flush();
    if (r.o.recursive)
        for (Ls_Entry& e : entries)
            if (e.kind == File_Kind::Directory && e.name != "." && e.name != "..")
                subdirs.push_back(join_path(path, e.name));
    return subdirs;
}

// Lists a folder and, with -R, every folder below it, depth first in the printed order, by a
// stack of its own: depth costs memory for the names still to list, never the thread's stack.
void list_dir(Ls_Run& r, const std::string& path, std::string_view shown, bool command_line) {
    struct Frame {
        std::vector<std::string> subdirs;
        size_t next = 0;
        bool pushed = false;
    };
    std::vector<Frame> stack;
    Frame top;
    top.subdirs = list_one(r, path, shown, command_line, &top.pushed);
    stack.push_back(std::move(top));
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.subdirs.size()) {
            if (f.pushed) r.visited.pop_back();
            stack.pop_back();
            continue;
        }
        std::string sub = std::move(f.subdirs[f.next++]);
        Frame child;
        child.subdirs = list_one(r, sub, sub, false, &child.pushed);
        stack.push_back(std::move(child));
    }
}

// ---- Options ---------------------------------------------------------------------------------

bool set_block_size(Ls_Run& r, std::string_view v) {
    Size_Spec s;
    switch (parse_size_spec(v, false, &s)) {
    case Spec_Error::Ok:
        r.o.size_spec = r.o.block_spec = s;
        r.o.block_given = true;
        return true;
    case Spec_Error::Too_Large: fail("--block-size argument %s too large", quote(v).data()); break;
    case Spec_Error::Invalid_Suffix:
        fail("invalid suffix in --block-size argument %s", quote(v).data());
        break;
    default: fail("invalid --block-size argument %s", quote(v).data()); break;
    }
    return false;
}

// Returns the status when the run ends during the options, else -1.
int apply_options(Ls_Run& r, const Opt_Result& parsed) {
    Ls_Opts& o = r.o;
    for (const Opt_Found& f : parsed.found) {
        switch (f.id) {
        case Opt_Help: print_help(ls_help); return 0;
        case Opt_Version: print_version(); return 0;
        case Opt_All: o.hidden = Ls_Hidden::All; break;
        case Opt_Almost_All: o.hidden = Ls_Hidden::Almost_All; break;
        case Opt_Author: o.author = true; break;
        case Opt_Escape:
            o.quoting = Ls_Quote::Escape;
            o.quoting_given = true;
            break;
        case Opt_Block_Size:
            if (!set_block_size(r, f.value)) return Status_Major;
            break;
        case Opt_Classify_Long: {
            Colour_When w = Colour_When::Always;
            if (f.has_value) {
                int v = argmatch(f.value, "--classify", when_words);
                if (v < 0) return 1;
                w = Colour_When(v);
            }
            if (colour_enabled(w)) o.indicator = Ls_Indicator::Classify;
            break;
        }
        case Opt_Classify: o.indicator = Ls_Indicator::Classify; break;
        case Opt_Color: {
            o.colour_when = Colour_When::Always;
            if (f.has_value) {
                int v = argmatch(f.value, "--color", when_words);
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
            int v = argmatch(f.value, "--format", words);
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
                int v = argmatch(f.value, "--hyperlink", when_words);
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
            int v = argmatch(f.value, "--indicator-style", words);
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
            int v = argmatch(f.value, "--quoting-style", words);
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
            int v = argmatch(f.value, "--sort", words);
            if (v < 0) return 1;
            o.sort = Ls_Sort(v);
            o.sort_given = true;
            break;
        }
        case Opt_Tabsize: {
            Int_Value v = parse_int(f.value);
            if (v.too_large) {
                fail("invalid tab size: %s: Value too large for defined data type",
                     quote(f.value).data());
                return Status_Major;
            }
            if (!v.ok || v.value < 0) {
                fail("invalid tab size: %s", quote(f.value).data());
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
            int v = argmatch(f.value, "--time", words);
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
                fail("invalid line width: %s", quote(f.value).data());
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
int time_style(Ls_Run& r) {
    Ls_Opts& o = r.o;
    std::string text = o.time_style_text;
    if (!o.time_style_given) {
        auto env = run_lookup_env("TIME_STYLE");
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
        fail("%s", msg.c_str());
        usage_tail();
        return Status_Major;
    }
    if (posix) {
        std::string locale;
        for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
            auto v = run_lookup_env(name);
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

void load_colours(Ls_Run& r) {
    if (!colour_enabled(r.o.colour_when)) return;
    auto ls_colors = run_lookup_env("LS_COLORS");
    bool have = ls_colors && !ls_colors->empty();
    if (!have) {
        auto colorterm = run_lookup_env("COLORTERM");
        if (!(colorterm && !colorterm->empty())) {
            auto term = run_lookup_env("TERM");
            if (!term || !term_has_colours(*term)) return;
        }
    }
    Ls_Colours t = default_colours();
    if (have && !parse_ls_colors(*ls_colors, t)) {
        fail("unparsable value for LS_COLORS environment variable");
        return;
    }
    r.colours = std::move(t);
    r.colours_on = true;
}

// Settings that follow from the options and the environment; -1, or the status on an error.
int derive(Ls_Run& r) {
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
        fail("--dired and --zero are incompatible");
        return Status_Major;
    }
    if (!o.quoting_given) {
        o.quoting = r.stdout_tty && !o.zero ? Ls_Quote::Shell_Escape : Ls_Quote::Literal;
        if (auto qs = run_lookup_env("QUOTING_STYLE")) {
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
                fail("ignoring invalid value of environment variable QUOTING_STYLE: %s",
                     quote(*qs).data());
        }
    }
    if (!o.hide_given) o.hide_control = r.stdout_tty && !o.zero;
    // c-maybe quotes only some names too, so they are aligned as GNU ls aligns them.
    r.align_quotes = (o.quoting == Ls_Quote::Shell || o.quoting == Ls_Quote::Shell_Escape ||
                      o.quoting == Ls_Quote::C_Maybe) &&
                     (o.format == Ls_Format::Long || o.format == Ls_Format::Columns ||
                      o.format == Ls_Format::Across);
    if (!o.width_given) {
        bool from_env = false;
        if (auto cols = run_lookup_env("COLUMNS")) {
            Int_Value v = parse_int(*cols);
            if (v.ok && !v.too_large && v.value >= 0) {
                o.width = v.value;
                from_env = true;
            } else {
                fail("ignoring invalid width in environment variable COLUMNS: %s",
                     quote(*cols).data());
            }
        }
        if (!from_env) {
            o.width = 80;
            winsize ws{};
            if (t_out.out.fd >= 0 && ioctl(t_out.out.fd, TIOCGWINSZ, &ws) == 0)
                o.width = ws.ws_col ? ws.ws_col : 80;
        }
    }
    if (!o.tab_given) {
        if (auto ts = run_lookup_env("TABSIZE")) {
            Int_Value v = parse_int(*ts);
            if (v.ok && !v.too_large && v.value >= 0) o.tab_size = v.value;
            else
                fail("ignoring invalid tab size in environment variable TABSIZE: %s",
                     quote(*ts).data());
        }
    }
    load_colours(r);
    r.hyperlinks_on = colour_enabled(o.hyperlink_when);
    if (o.format == Ls_Format::Long)
        if (int st = time_style(r); st >= 0) return st;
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

void block_size_env(Ls_Run& r) {
    Ls_Opts& o = r.o;
    o.size_spec = Size_Spec{Size_Mode::Block, 1, {}};
    o.block_spec = Size_Spec{Size_Mode::Block, 1024, {}};
    if (auto p = run_lookup_env("POSIXLY_CORRECT"); p && !p->empty()) o.block_spec.block = 512;
    auto ls = run_lookup_env("LS_BLOCK_SIZE");
    auto bs = run_lookup_env("BLOCK_SIZE");
    std::optional<std::string> v = ls && !ls->empty() ? ls : bs && !bs->empty() ? bs : std::nullopt;
    if (v) {
        Size_Spec s;
        if (parse_size_spec(*v, true, &s) == Spec_Error::Ok) o.size_spec = o.block_spec = s;
        else o.block_spec = Size_Spec{Size_Mode::Block, 1024, {}};
        return;
    }
    if (auto b = run_lookup_env("BLOCKSIZE"); b && !b->empty()) {
        Size_Spec s;
        if (parse_size_spec(*b, true, &s) == Spec_Error::Ok) o.block_spec = s;
    }
}

void dired_trailer(Ls_Run& r) {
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
    out_bytes(t);
}

int ls_main(std::span<const std::string_view> args) {
    auto run = std::make_unique<Ls_Run>();
    Ls_Run& r = *run;
    Opt_Result parsed = opts_parse(args, {ls_opts});
    if (!parsed.ok) return Status_Major;
    r.tz.load();
    r.stdout_tty = stdout_is_tty();
    r.utf8 = locale_is_utf8();
    block_size_env(r);
    if (int st = apply_options(r, parsed); st >= 0) return st;
    if (int st = derive(r); st >= 0) return st;

    std::vector<std::string_view> operands(parsed.operands.begin(), parsed.operands.end());
    bool none = operands.empty();
    if (none) operands.push_back(".");
    std::vector<Ls_Entry> files, folders;
    for (std::string_view op : operands) {
        Ls_Entry e;
        e.name = op;
        e.command_line = true;
        bool follow = r.o.deref == Ls_Deref::Command_Line || r.o.deref == Ls_Deref::Always;
        auto st = fs_stat_at(fs_dir_fd(), op, follow);
        if (!st) {
            fail("cannot access %s: %s", quoteaf(r, op).c_str(), err_string(st.error()).c_str());
            r.raise(Status_Major);
            continue;
        }
        e.st = r.arg_stats.take(*st);
        if (st->kind == File_Kind::Symlink && r.o.deref == Ls_Deref::Dir_Links) {
            auto t = fs_stat_at(fs_dir_fd(), op, true);
            if (t && t->kind == File_Kind::Directory) *e.st = *t;
        }
        e.stat_ok = true;
        e.kind = e.st->kind;
        e.inode = e.st->ino;
        if (e.kind == File_Kind::Directory && !r.o.directory) folders.push_back(std::move(e));
        else files.push_back(std::move(e));
    }
    r.print_folder_names = !(operands.size() < 2 && files.empty() && folders.size() < 2);
    prepare(r, files);
    prepare(r, folders);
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
        print_group(r, files, w, false);
        r.first = false;
    }
    for (Ls_Entry& f : folders)
        list_dir(r, std::string(f.name), none ? std::string_view(".") : f.name, true);
    if (r.o.dired) dired_trailer(r);
    out_flush();
    return r.status;
}

} // namespace

Tool_Cmd ls_cmd() { return {"ls", ls_main, "list folder contents", false, ls_help}; }

} // namespace kt
