// ps: lists processes from one sample of /proc. Reads UNIX (-ef), BSD (aux) and long (--sort)
// options mixed, selects records, builds the column list (built-in styles or -o keywords),
// sorts, arranges a tree, adds thread rows and prints each line within the output width.
// Entry point ps_main; rows in tools/cmd/test/ps_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/civil.h"
#include "base/clock.h"
#include "base/number.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/run.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"
#include "tools/cmd/kt/top/top_linux.h"

namespace kt {

namespace {

// Takes one sample of the process list and turns it into lines of text in a single pass through
// ps_main. ps_parse records the arguments in a Ps_Opts, and nothing is sampled until all of them
// have been accepted. From then on the rows are pointers into the sample, which has to stay alive
// and unchanged while they are filtered, ordered and printed. ps_keyword is the one way from a
// column name to a Ps_Col, for -o lists, built-in styles and sort keys alike. ps_value is the one
// source of cell text, so sorting compares what the columns show.
constexpr char ps_help[] =
    "Usage:\n"
    " ps [options]\n"
    "\n"
    " Try 'ps --help <simple|list|output|threads|misc|all>'\n"
    "  or 'ps --help <s|l|o|t|m|a>'\n"
    " for additional help text.\n"
    "\n"
    "Basic options:\n"
    " -A, -e               all processes\n"
    "  a                   all with a terminal, including other users\n"
    "  x                   processes without a controlling terminal\n"
    " -a                   all with a terminal, except session leaders\n"
    " -N, --deselect       negate the selection\n"
    " -p, --pid <list>     processes with these ids\n"
    " -C <names>           processes by command name\n"
    " -u, --user <list>    processes of these users\n"
    " -t, --tty <list>     processes on these terminals\n"
    "\n"
    "Output:\n"
    " -f, -F, -l, -j, u, l, v   the usual formats\n"
    " -o, o, --format <fmt>     your own columns (pid,user,%cpu,%mem,comm=NAME ...)\n"
    " --sort <keys>             sort by columns, +key or -key\n"
    " -H, f, --forest           show the process tree\n"
    " -L, -T, H                 show threads\n"
    " -w, w                     do not cut lines to the screen's width\n"
    " --no-headers, h           leave out the header line\n"
    " -V, --version             show the version and exit\n"
    "      --help               show this help and exit\n"
    "\n";

// One output column. `keyword` is the canonical name taken from the table, not the typed text, so
// it outlives the argument and ps_value can compare it directly. `header` is an owned string
// because -o may replace it. A width of 0 means the column has no fixed width.
struct Ps_Col {
    std::string_view keyword;
    std::string header;
    int64_t width = 0;
    bool left = false;
};

// The constant form of a column: `width` is the least number of characters, a longer value is not
// cut to it, and `left` selects left alignment. `left` also makes ps_stable_sort compare the
// column as text.
struct Key_Row {
    std::string_view keyword, header;
    int width;
    bool left;
};

// Canonical keywords in lower case, since ps_keyword lowers the typed name before it looks here. A
// keyword needs its row here and its branch in ps_value, which otherwise yields an empty cell.
// Several keywords share a header but differ in width or content, as "uid" (a number, 5 wide) and
// "uidn" (a name, 8 wide). "@addr" and "@sz" are the narrow variants of the -l style, and ps_line
// treats the header of "@sz" specially.
constexpr Key_Row key_rows_source[] = {
    {"pid", "PID", 7, false},
    {"ppid", "PPID", 7, false},
    {"pgid", "PGID", 7, false},
    {"sid", "SID", 7, false},
    {"lwp", "LWP", 7, false},
    {"tid", "TID", 7, false},
    {"spid", "SPID", 7, false},
    {"tpgid", "TPGID", 7, false},
    {"user", "USER", 8, true},
    {"uid", "UID", 5, false},
    {"uidn", "UID", 8, true},
    {"euser", "EUSER", 8, true},
    {"ruser", "RUSER", 8, true},
    {"group", "GROUP", 8, true},
    {"gid", "GID", 5, false},
    {"%cpu", "%CPU", 4, false},
    {"%mem", "%MEM", 4, false},
    {"vsz", "VSZ", 6, false},
    {"rss", "RSS", 5, false},
    {"sz", "SZ", 5, false},
    {"@sz", "SZ", 5, false},
    {"tty", "TTY", 8, true},
    {"stat", "STAT", 4, true},
    {"s", "S", 1, true},
    {"start", "START", 5, true},
    {"stime", "STIME", 5, true},
    {"lstart", "STARTED", 24, false},
    {"time", "TIME", 8, false},
    {"bsdtime", "TIME", 6, false},
    {"etime", "ELAPSED", 11, false},
    {"etimes", "ELAPSED", 7, false},
    {"cputimes", "TIME", 7, false},
    {"nlwp", "NLWP", 4, false},
    {"ni", "NI", 3, false},
    {"pri", "PRI", 3, false},
    {"priority", "PRI", 3, false},
    {"intpri", "PRI", 3, false},
    {"c", "C", 2, false},
    {"f", "F", 1, false},
    {"class", "CLS", 3, true},
    {"cls", "CLS", 3, false},
    {"policy", "POL", 3, true},
    {"sched", "SCH", 3, false},
    {"psr", "PSR", 3, false},
    {"wchan", "WCHAN", 6, true},
    {"addr", "ADDR", 4, false},
    {"@addr", "ADDR", 1, true},
    {"pending", "PENDING", 16, false},
    {"blocked", "BLOCKED", 16, false},
    {"ignored", "IGNORED", 16, false},
    {"caught", "CAUGHT", 16, false},
    {"majflt", "MAJFL", 6, false},
    {"trs", "TRS", 5, false},
    {"drs", "DRS", 5, false},
    {"command", "COMMAND", 0, true},
    {"cmd", "CMD", 0, true},
    {"comm", "COMMAND", 0, true},
    {"ucmd", "CMD", 0, true},
};
constexpr auto key_rows = base::text_rows<key_rows_source, &Key_Row::keyword, &Key_Row::header>();
// Pins the number of rows, so adding or dropping one has to be done here as well.
static_assert(std::size(key_rows) == 58);

using Alias = std::pair<std::string_view, std::string_view>;
// Other spellings and the canonical keyword each stands for. No target is itself an alias, so one
// replacement is enough. Both sides are written in lower case to match the lowered name.
constexpr Alias aliases_source[] = {
    {"tt", "tty"},
    {"pcpu", "%cpu"},
    {"pmem", "%mem"},
    {"uname", "user"},
    {"vsize", "vsz"},
    {"rsz", "rss"},
    {"state", "stat"},
    {"start_time", "stime"},
    {"cputime", "time"},
    {"args", "command"},
    {"ucomm", "ucmd"},
    {"signal", "pending"},
    {"sig", "pending"},
    {"sigmask", "blocked"},
    {"sigignore", "ignored"},
    {"sigcatch", "caught"},
    {"opri", "intpri"},
    {"thcount", "nlwp"},
    {"sess", "sid"},
    {"session", "sid"},
    {"nice", "ni"},
    {"pgrp", "pgid"},
    {"uid_hack", "uid"},
    {"euid", "uid"},
    {"egid", "gid"},
    {"fuser", "user"},
    {"suser", "user"},
    {"svuser", "user"},
    {"rgroup", "group"},
    {"egroup", "group"},
    {"cp", "c"},
    {"util", "c"},
    {"flag", "f"},
    {"flags", "f"},
    {"min_flt", "majflt"},
    {"maj_flt", "majflt"},
    {"vsz_", "vsz"},
};
constexpr auto aliases = base::text_rows<aliases_source, &Alias::first, &Alias::second>();

// Each character of the text through `map` (Unicode lower case or case fold); bytes that are
// not UTF-8 stay as they are.
std::string map_chars(std::string_view s, int32_t (*map)(int32_t)) {
    // Decodes one sequence at a time and appends the mapped character, which may take a different
    // number of bytes than the original. The reserved size is therefore a first estimate and not a
    // limit.
    std::string out;
    out.reserve(s.size());
    for (size_t at = 0; at < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, at);
        if (d.valid) base::utf8_append(out, uint32_t(map(int32_t(d.cp))));
        else out.append(s.substr(at, d.len));
        // `len` also covers an invalid sequence, so the loop moves past bytes that were copied
        // unchanged.
        at += d.len;
    }
    return out;
}

// Lower case is for names that are looked up in the tables; the case fold below is for comparing
// two texts that both come from outside, such as a user name and a -u entry.
std::string lower_text(std::string_view s) { return map_chars(s, regex::simple_lower); }
std::string folded(std::string_view s) { return map_chars(s, regex::fold); }

// Resolves a typed name to its column: lowered, then replaced if it is an alias, then searched
// among the rows. "PCPU" becomes "pcpu", then "%cpu", and gives a column 4 wide. On success all of
// `col` is overwritten, including a header set before; on failure it is left untouched.
bool ps_keyword(std::string_view typed, Ps_Col& col) {
    std::string name = lower_text(typed);
    for (const auto& [alias, key] : aliases)
        if (name == alias) name = std::string(key);
    for (const Key_Row& r : key_rows)
        if (r.keyword == name) {
            col = {r.keyword, std::string(r.header), r.width, r.left};
            return true;
        }
    return false;
}

// What the arguments asked for, before any combination is resolved. The same letter can mean
// different things with and without a dash, hence the separate unix_ and bsd_ flags: -a sets
// unix_a, a plain "a" sets bsd_a. Selection reads the flags in ps_selected_chain, and the styles
// are settled in ps_columns.
struct Ps_Opts {
    bool select_all = false, bsd_a = false, unix_a = false, bsd_x = false, deselect = false;
    bool forest = false, thread_mode = false, full_fmt = false, long_fmt = false, jobs_fmt = false;
    bool wide = false, no_headers = false, bsd_u = false, bsd_l = false, bsd_v = false;
    bool bsd_j = false, unix_y = false, signal_fmt = false, unix_f = false, unix_F = false;
    // `lwp_col` asks for the LWP column and `thread_mode` for a sample with one row per thread.
    // The BSD letter H sets only the second, so its rows are threads without that column. `bsd`
    // records that some BSD-style option was seen, which changes both the default selection and
    // the default columns.
    bool lwp_col = false, bsd = false, bsd_c = false, bsd_e = false, thread_rows = false;
    bool unix_c = false, unix_T = false, running_only = false, bsd_T = false;
    // Entries are kept as typed. Each matcher decides whether an entry is a number or a name, so
    // one -u list can mix both.
    std::vector<std::string> session_list, pid_list, ppid_list, user_list, tty_list, command_list;
    std::vector<Ps_Col> format_cols;
    bool format_given = false;
    std::vector<std::string> sort_keys;
    // Width from --width, --cols or --columns. 0 means none was given, or the text was not a
    // number; ps_main then falls back to the terminal.
    int64_t out_width = 0;
};

// Appends the pieces between commas and spaces, dropping empty ones: "1,,2 3" adds "1", "2" and
// "3". The end of the text counts as a separator, which closes the last piece. Repeated options
// add to the same list.
void ps_split_list(std::vector<std::string>& list, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == ',' || text[i] == ' ') {
            if (i > start) list.emplace_back(text.substr(start, i - start));
            start = i + 1;
        }
}

// Adds the columns of one -o list to those already collected, so several -o options build one row
// of columns. The text is split first, so a header given after '=' cannot contain a comma or a
// space. An unknown name fails the whole command.
bool ps_add_format(Tool_Ctx& cx, Ps_Opts& o, std::string_view text) {
    // Set before the names are looked at: from here on ps_columns ignores the built-in styles.
    o.format_given = true;
    std::vector<std::string> pieces;
    ps_split_list(pieces, text);
    for (const std::string& piece : pieces) {
        size_t eq = piece.find('=');
        // With no '=' the position is npos and the whole piece is the name.
        std::string_view name = std::string_view(piece).substr(0, eq);
        Ps_Col col;
        if (!ps_keyword(name, col)) {
            fail(cx, "error: unknown user-defined format specifier \"%.*s\"", int(name.size()),
                 name.data());
            return false;
        }
        // "pid=ID" sets the header to "ID" and "pid=" sets it to nothing. If no column keeps a
        // header, ps_line leaves out the header line altogether.
        if (eq != std::string::npos) col.header = piece.substr(eq + 1);
        else if (folded(name) == "tty" || folded(name) == "tt") col.header = "TT";
        o.format_cols.push_back(std::move(col));
    }
    return true;
}

// What a parser tells its caller. Go continues with the next argument. Done means help or version
// was already printed, and the run ends with status 0. Failed means a message was already given,
// and the run ends with status 1.
enum class Parse { Go, Done, Failed };

// Takes a letter's argument: the rest of the cluster, else the next argument.
bool take_arg(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i,
              std::string_view cluster, size_t& k, std::string_view& value) {
    // Text behind the letter wins over the next argument: "-p12" takes "12", "-p 12" steps `i` on
    // to the following argument so that ps_parse does not read it a second time.
    if (k + 1 < cluster.size()) {
        value = cluster.substr(k + 1);
    } else if (i + 1 < args.size()) {
        value = args[++i];
    } else {
        fail(cx, "option requires an argument -- '%c'", cluster[k]);
        return false;
    }
    // Puts the caller's index past the cluster, because the rest of it was the argument and not
    // more letters. The failure message above needs the old `k`, so this comes last.
    k = cluster.size();
    return true;
}

// Handles one "--name" or "--name=value" argument. Names have to be written in full. Options with
// a value also accept it as the next argument, in which case `i` is moved past it. Where an option
// takes no value, one given after '=' is ignored.
Parse parse_long(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, Ps_Opts& o) {
    std::string_view body = args[i].substr(2);
    size_t eq = body.find('=');
    std::string_view name = body.substr(0, eq);
    bool has_value = eq != std::string_view::npos;
    std::string_view value = has_value ? body.substr(eq + 1) : std::string_view{};
    // Fetches the value on demand, so the next argument is consumed by options that need one and
    // by no others. An empty value after '=' counts as given.
    auto need = [&]() {
        if (has_value) return true;
        if (i + 1 < args.size()) {
            value = args[++i];
            return true;
        }
        fail(cx, "option '--%.*s' requires an argument", int(name.size()), name.data());
        return false;
    };
    // The options that just collect a list share one path; a null pointer means the name is none
    // of them. Sort keys are split like ids, so "--sort=user,-rss" gives the keys "user" and
    // "-rss" with their signs still attached.
    std::vector<std::string>* list = name == "pid"                      ? &o.pid_list
                                     : name == "ppid"                   ? &o.ppid_list
                                     : name == "tty"                    ? &o.tty_list
                                     : name == "user" || name == "User" ? &o.user_list
                                     : name == "sort"                   ? &o.sort_keys
                                                                        : nullptr;
    if (list) {
        if (!need()) return Parse::Failed;
        ps_split_list(*list, value);
    } else if (name == "format") {
        if (!need() || !ps_add_format(cx, o, value)) return Parse::Failed;
    } else if (name == "width" || name == "cols" || name == "columns") {
        if (!need()) return Parse::Failed;
        int64_t w;
        // A width that does not parse is no error and counts as not given.
        o.out_width = base::parse_int(value, &w) ? w : 0;
    } else if (name == "forest") {
        o.forest = true;
    } else if (name == "deselect") {
        o.deselect = true;
    } else if (name == "headers") {
        // Undoes an earlier --no-headers; of the two, the later one decides.
        o.no_headers = false;
    } else if (name == "no-headers" || name == "no-heading") {
        o.no_headers = true;
    } else {
        fail(cx, "unrecognized option '--%.*s'", int(name.size()), name.data());
        return Parse::Failed;
    }
    return Parse::Go;
}

// Tells whether the argument after a lone -s can be a list of session ids. An empty text is no
// list.
bool digits_and_commas(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c != ',' && (c < '0' || c > '9')) return false;
    return true;
}

// Reads a cluster of letters behind one dash, from index 1 on. A letter that takes an argument
// ends the cluster, since the rest of it or the next argument belongs to that letter: in "-fp1", f
// is a flag and "1" goes to p.
Parse parse_unix(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, Ps_Opts& o) {
    std::string_view cl = args[i];
    for (size_t k = 1; k < cl.size(); ++k) {
        char c = cl[k];
        std::string_view v;
        switch (c) {
        case 'A':
        case 'e': o.select_all = true; break;
        case 'a': o.unix_a = true; break;
        // Sets the flag of -a and clears an earlier -N or -e, so here the order of the options
        // matters.
        case 'd': o.unix_a = true, o.deselect = false, o.select_all = false; break;
        case 'N': o.deselect = true; break;
        // -f and -F both set full_fmt, which stands for any full style; unix_F then picks the
        // wider one.
        case 'f': o.unix_f = true, o.full_fmt = true; break;
        case 'F': o.unix_F = true, o.full_fmt = true; break;
        case 'l': o.long_fmt = true; break;
        case 'j': o.jobs_fmt = true; break;
        case 'y': o.unix_y = true; break;
        case 'c': o.unix_c = true; break;
        case 'H': o.forest = true; break;
        case 'L': o.thread_mode = true, o.lwp_col = true; break;
        // -T builds on the -L columns: ps_columns starts with the style that has "lwp" and then
        // exchanges it for "spid".
        case 'T': o.thread_mode = true, o.unix_T = true, o.lwp_col = true; break;
        case 'm': o.thread_rows = true; break;
        case 'w': o.wide = true; break;
        // h, r and an -s without a list count as BSD options even behind a dash, so they also
        // switch the default selection and columns to the BSD ones.
        case 'h': o.no_headers = true, o.bsd = true; break;
        case 'r': o.running_only = true, o.bsd = true; break;
        case 'M':
        case 'S':
        case 'Z':
        // These four letters are accepted and change nothing.
        case 'n': break;
        case 's':
            // -s has two meanings. With text attached, or with a next argument of digits and
            // commas, it selects sessions. Otherwise it asks for the signal columns, and the next
            // argument is left for ps_parse: "-s 12,14" selects two sessions, "-s aux" shows
            // signals and then reads "aux".
            if (k + 1 < cl.size()) {
                ps_split_list(o.session_list, cl.substr(k + 1));
                k = cl.size();
            } else if (i + 1 < args.size() && digits_and_commas(args[i + 1])) {
                ps_split_list(o.session_list, args[++i]);
            } else {
                o.signal_fmt = true, o.bsd = true;
            }
            break;
        case 'C':
        case 'D':
        case 'G':
        case 'O':
        case 'U':
        case 'g':
        case 'o':
        case 'p':
        case 'q':
        case 't':
        case 'u':
            // The argument is taken before the letter is told apart. D and O accept theirs and use
            // it for nothing, but it must still be consumed or it would be read as an option of
            // its own.
            if (!take_arg(cx, args, i, cl, k, v)) return Parse::Failed;
            if (c == 'C') ps_split_list(o.command_list, v);
            else if (c == 'G' || c == 'U' || c == 'g' || c == 'u') ps_split_list(o.user_list, v);
            else if (c == 'p' || c == 'q') ps_split_list(o.pid_list, v);
            else if (c == 't') ps_split_list(o.tty_list, v);
            else if (c == 'o' && !ps_add_format(cx, o, v)) return Parse::Failed;
            break;
        default: fail(cx, "invalid option -- '%c'", c); return Parse::Failed;
        }
    }
    return Parse::Go;
}

// Reads a cluster without a dash, so the letters start at index 0. As in parse_unix, a letter with
// an argument ends the cluster. Merely getting here sets `bsd`, which selects the BSD defaults for
// the columns and for the processes shown.
Parse parse_bsd(Tool_Ctx& cx, std::span<const std::string_view> args, size_t& i, Ps_Opts& o) {
    std::string_view cl = args[i];
    o.bsd = true;
    for (size_t k = 0; k < cl.size(); ++k) {
        char c = cl[k];
        std::string_view v;
        switch (c) {
        case 'a': o.bsd_a = true; break;
        case 'x': o.bsd_x = true; break;
        case 'u': o.bsd_u = true; break;
        case 'l': o.bsd_l = true; break;
        case 'v': o.bsd_v = true; break;
        case 'j': o.bsd_j = true; break;
        case 's': o.signal_fmt = true; break;
        case 'c': o.bsd_c = true; break;
        case 'e': o.bsd_e = true; break;
        case 'f': o.forest = true; break;
        case 'h': o.no_headers = true; break;
        case 'H': o.thread_mode = true; break;
        case 'm': o.thread_rows = true; break;
        case 'r': o.running_only = true; break;
        case 'w': o.wide = true; break;
        case 'T': o.bsd_T = true; break;
        case 'S':
        case 'g':
        case 'k':
        case 'n': break;
        case 'U':
        case 'o':
        case 'p':
        case 't':
            if (!take_arg(cx, args, i, cl, k, v)) return Parse::Failed;
            if (c == 'U') ps_split_list(o.user_list, v);
            else if (c == 'p') ps_split_list(o.pid_list, v);
            else if (c == 't') ps_split_list(o.tty_list, v);
            else if (!ps_add_format(cx, o, v)) return Parse::Failed;
            break;
        default: fail(cx, "unsupported option (BSD syntax)"); return Parse::Failed;
        }
    }
    // An empty argument holds no letter to accept.
    if (cl.empty()) {
        fail(cx, "unsupported option (BSD syntax)");
        return Parse::Failed;
    }
    return Parse::Go;
}

// Sends each argument to the parser of its style and stops at the first one that is done or
// failed. The order of the tests matters: "--" has to be tried before a single dash, and a bare
// number before the BSD letters.
Parse ps_parse(Tool_Ctx& cx, std::span<const std::string_view> args, Ps_Opts& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        Parse r;
        // Compares the beginning only, so "--help=all" is help too. With "--help all" the function
        // returns before it reaches the second word.
        if (a.starts_with("--help")) {
            print_help(cx, ps_help);
            return Parse::Done;
        }
        // These forms count only as a whole argument; V inside a cluster is an invalid option.
        if (a == "--version" || a == "-V" || a == "V") {
            print_version(cx);
            return Parse::Done;
        }
        int64_t pid;
        if (a.starts_with("--")) r = parse_long(cx, args, i, o);
        else if (a.size() > 1 && a[0] == '-') r = parse_unix(cx, args, i, o);
        else if (base::parse_int(a, &pid) && pid >= 1) {
            o.pid_list.emplace_back(a);
            r = Parse::Go;
        } else {
            r = parse_bsd(cx, args, i, o);
        }
        if (r != Parse::Go) return r;
    }
    return Parse::Go;
}

// ---- Column values -----------------------------------------------------------------------------

std::string ps_tty_name(const Top_Proc& p) {
    if (p.tty_nr == 0) return "?";
    // Linux packs the device number: the major is in bits 8 to 19, the low byte of the minor in
    // bits 0 to 7 and the rest of it in bits 20 to 31. The unsigned copy keeps the shifts from
    // dragging in a sign.
    uint32_t t = uint32_t(p.tty_nr);
    uint32_t major = (t >> 8) & 0xfff;
    uint32_t minor = (t & 0xff) | ((t >> 12) & 0xfff00);
    char buf[32];
    // Pseudo-terminals spread over eight majors with 256 minors each. 0x8803 is major 136, minor 3
    // and gives "pts/3"; 0x8900 is major 137, minor 0 and gives "pts/256".
    if (major >= 136 && major <= 143)
        snprintf(buf, sizeof buf, "pts/%u", (major - 136) * 256 + minor);
    else if (major == 4) snprintf(buf, sizeof buf, "tty%u", minor);
    else if (major == 5) return "tty";
    else return "?";
    return buf;
}

// The state letter followed by its marks in a fixed order: '<' or 'N' for niceness, 'L' for locked
// pages, 's' for a session leader, 'l' for several threads, '+' for the terminal's foreground
// group. A session leader sleeping in the foreground is "Ss+". A state of 0 is shown as 'S'.
std::string ps_stat(const Top_Proc& p) {
    std::string s(1, p.state ? char(p.state) : 'S');
    if (p.nice < 0) s += '<';
    else if (p.nice > 0) s += 'N';
    if (top_plat_locked_pages(p)) s += 'L';
    if (p.sid != 0 && p.sid == p.id) s += 's';
    if (p.threads >= 2) s += 'l';
    if (p.tpgid != 0 && p.tpgid == p.pgrp) s += '+';
    return s;
}

// printf into a string, for short values: anything past 63 bytes is cut. The arguments go through
// C varargs, so they have to be plain numbers or C strings, of exactly the type the format names.
std::string fmt(const char* f, auto... v) {
    char buf[64];
    snprintf(buf, sizeof buf, f, v...);
    return buf;
}

// Hours are not folded into days and simply grow: 3725 seconds give "01:02:05", 360000 give
// "100:00:00", one character more than the column's 8.
std::string ps_cpu_time(int64_t s) {
    return fmt("%02lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
               (long long)(s % 60));
}

// Minutes take up the hours as well: 3725 seconds give "62:05".
std::string ps_bsd_time(int64_t s) {
    return fmt("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
}

// Shows only the units that are reached: 65 seconds give "01:05", 3725 give "01:02:05" and 90061
// give "1-01:01:01".
std::string ps_elapsed(int64_t s) {
    long long d = s / 86400, h = s / 3600 % 24, m = s / 60 % 60, sec = s % 60;
    if (s >= 86400) return fmt("%lld-%02lld:%02lld:%02lld", d, h, m, sec);
    if (s / 3600 <= 0) return fmt("%02lld:%02lld", m, sec);
    return fmt("%02lld:%02lld:%02lld", h, m, sec);
}

// A moment split into calendar fields. Months and days count from 1 and weekdays from 0 for
// Sunday, which is why the month is reduced by one when it indexes a name table and the weekday is
// not.
struct Civil {
    int64_t year, month, day, hour, minute, second, weekday;
};

// Days since 1970-01-01 to a calendar date (proleptic Gregorian).
Civil civil_of(int64_t secs) {
    // Rounds down for moments before 1970 too, where plain division would round towards zero.
    // Second -1 gives day -1 and a remainder of 86399, that is 23:59:59 of the day before.
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t rem = secs - days * 86400;
    Civil c{};
    c.hour = rem / 3600, c.minute = rem / 60 % 60, c.second = rem % 60;
    // `days % 7` can be as low as -6, so 11, which is 4 plus a whole week, keeps the sum positive:
    // day -1 gives 10 % 7 = 3, a Wednesday.
    c.weekday = ((days % 7) + 11) % 7; // 1970-01-01 was a Thursday (4)
    const base::Civil_Date date = base::civil_from_days(days);
    c.year = date.year, c.month = date.month, c.day = date.day;
    return c;
}

// Short: "HH:MM" today, "MmmDD" this year or this week, else the year. Long: the whole date
// and time.
enum class Start_Form : uint8_t { Short, Long };

// The start is the present moment less the process's age; both are shown in the present
// offset of local time from UTC.
std::string ps_start_text(int64_t age_us, Start_Form form) {
    static constexpr const char* months_source[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static constexpr auto months = base::text_rows<months_source, base::whole_row>();
    static constexpr const char* days_source[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr auto days = base::text_rows<days_source, base::whole_row>();
    int64_t now_ns = base::wall_ns();
    time_t now = time_t(now_ns / base::ns_per_s);
    tm local{};
    // Called just for the offset from UTC; the fields themselves come from civil_of, so that the
    // present and the start are split in the same way.
    localtime_r(&now, &local);
    int64_t offset = local.tm_gmtoff;
    // The age is in microseconds and the clock in nanoseconds, hence the factor 1000.
    int64_t start_s = (now_ns - age_us * 1000) / base::ns_per_s;
    Civil n = civil_of(now_ns / base::ns_per_s + offset);
    Civil s = civil_of(start_s + offset);
    if (form == Start_Form::Long)
        return fmt("%s %s %2d %02d:%02d:%02d %d", days[s.weekday], months[s.month - 1], int(s.day),
                   int(s.hour), int(s.minute), int(s.second), int(s.year));
    // Compares calendar days and not ages: at 00:10 a process started 20 minutes earlier already
    // shows its date.
    if (s.year == n.year && s.month == n.month && s.day == n.day)
        return fmt("%02d:%02d", int(s.hour), int(s.minute));
    // The limit is seven days in microseconds. On January 2 a process started on December 30 still
    // shows "Dec30" although the year differs; an older one from last year shows just the year.
    if (s.year == n.year || age_us < 604800000000)
        return fmt("%s%02d", months[s.month - 1], int(s.day));
    return fmt("%d", int(s.year));
}

// The policy number is the index, in the order of Linux's SCHED_ constants, so the names must not
// be reordered. Any other number gives "-".
std::string class_text(int32_t policy) {
    static constexpr const char* names_source[] = {"TS", "FF", "RR", "B", "ISO", "IDL", "DLN"};
    static constexpr auto names = base::text_rows<names_source, base::whole_row>();
    return policy >= 0 && policy <= 6 ? names[policy] : "-";
}

// The text of one cell, without padding or cutting, which ps_line adds. Names, command lines and
// the environment pass through shown_text on their way to the output. Some branches ask the
// platform layer again for this process instead of reading the sample, so those columns cost more
// per row, and again when they serve as a sort key.
std::string ps_value(const Ps_Col& col, const Top_Proc& p, const Top_Sample& s) {
    std::string_view k = col.keyword;
    auto num = [](int64_t v) { return std::to_string(v); };
    // Falls back to the numeric id when the sample has no name for the user.
    auto user_text = [&]() { return p.user.empty() ? num(p.uid) : shown_text(p.user); };
    int64_t cpu_s = int64_t(p.cpu_us / 1000000), age_s = p.age_us / 1000000;
    // The larger of the two, so VSZ is never shown below RSS.
    uint64_t vsz = std::max(p.virt_kib, p.res_kib);
    // Gives the process id on a thread's row as well; the thread's own id is in "lwp", "tid" and
    // "spid".
    if (k == "pid") return num(p.tgid ? p.tgid : p.id);
    if (k == "ppid") return num(p.ppid);
    if (k == "pgid") return num(p.pgrp);
    if (k == "sid") return num(p.sid);
    if (k == "lwp" || k == "tid" || k == "spid") return num(p.id);
    if (k == "tpgid") return num(p.tty_nr ? p.tpgid : -1);
    if (k == "user" || k == "uidn" || k == "euser" || k == "ruser" || k == "group")
        return user_text();
    if (k == "uid" || k == "gid") return num(p.uid);
    // An average over the process's whole life, not the present load. With several busy threads it
    // can pass 100. An age below one microsecond would divide by zero or turn negative, so it
    // gives "0.0".
    if (k == "%cpu")
        return p.age_us < 1 ? "0.0" : fmt("%.1f", double(p.cpu_us) * 100 / double(p.age_us));
    if (k == "%mem")
        return s.mem_total == 0 ? "0.0"
                                : fmt("%.1f", double(p.res_kib) * 100 / double(s.mem_total));
    if (k == "vsz") return num(int64_t(vsz));
    if (k == "rss") return num(int64_t(p.res_kib));
    // Converts KiB to pages of 4 KiB: 10240 KiB are 2560 pages.
    if (k == "sz" || k == "@sz") return num(int64_t(vsz / 4));
    if (k == "tty") return ps_tty_name(p);
    if (k == "stat") return ps_stat(p);
    if (k == "s") return std::string(1, p.state ? char(p.state) : 'S');
    if (k == "start" || k == "stime") return ps_start_text(p.age_us, Start_Form::Short);
    if (k == "lstart") return ps_start_text(p.age_us, Start_Form::Long);
    if (k == "time") return ps_cpu_time(cpu_s);
    if (k == "bsdtime") return ps_bsd_time(cpu_s);
    if (k == "etime") return ps_elapsed(age_s);
    if (k == "etimes") return num(age_s);
    if (k == "cputimes") return num(cpu_s);
    if (k == "nlwp") return num(std::max(p.threads, 1));
    if (k == "ni") return num(p.nice);
    // Three views of one kernel priority. The usual value 20 shows as 19 in "pri", 20 in
    // "priority" and 80 in "intpri"; in "pri" a higher number means more urgent, in the other two
    // less.
    if (k == "pri") return num(39 - int64_t(p.priority));
    if (k == "priority") return num(p.priority);
    if (k == "intpri") return num(int64_t(p.priority) + 60);
    // The same ratio as %cpu in whole percent, rounded down and held at 99 to fit two characters.
    if (k == "c")
        return p.age_us < 1
                   ? "0"
                   : num(std::min<int64_t>(99, int64_t(p.cpu_us * 100 / uint64_t(p.age_us))));
    // Bits 6 to 8 of the kernel's flags as a single digit: 0x140 gives 5.
    if (k == "f") return num((p.flags >> 6) & 7);
    if (k == "class" || k == "cls" || k == "policy") return class_text(p.policy);
    if (k == "sched") return num(p.policy);
    if (k == "psr") return num(std::max(p.processor, 0));
    // Drops leading underscores before it takes six bytes, so they do not use up the narrow
    // column: "__do_wait" gives "do_wai". A process with no wait channel shows "-".
    if (k == "wchan") {
        std::string w = top_plat_wchan(p);
        size_t lead = w.find_first_not_of('_');
        w = lead == std::string::npos ? "" : shown_text(w.substr(lead, 6));
        return w.empty() ? "-" : w;
    }
    if (k == "addr" || k == "@addr") return "-";
    if (k == "pending" || k == "blocked" || k == "ignored" || k == "caught") {
        Top_Signals g = top_plat_signals(p);
        uint64_t m = k == "pending"   ? g.pending
                     : k == "blocked" ? g.blocked
                     : k == "ignored" ? g.ignored
                                      : g.caught;
        // Sixteen hex digits hold the full 64-bit mask, so the masks line up without padding.
        return fmt("%016llx", (unsigned long long)m);
    }
    if (k == "majflt") return "0";
    if (k == "trs") return num(int64_t(p.code_kib));
    if (k == "drs") return num(int64_t(p.data_kib));
    if (k == "command" || k == "cmd") return shown_text(top_plat_cmdline(p));
    if (k == "comm" || k == "ucmd") return shown_text(p.command);
    return {};
}

// ---- Selection -------------------------------------------------------------------------------

struct Own {
    uint32_t uid = 0;
    std::string user;
    int32_t tty = 0;
    int32_t pid = 0;
};

// Entries that are not numbers are passed over without a message, so such a list may match
// nothing.
bool any_int_equals(const std::vector<std::string>& list, int64_t v) {
    for (const std::string& e : list) {
        int64_t n;
        if (base::parse_int(e, &n) && n == v) return true;
    }
    return false;
}

// Accepts the full user name, the part after the last backslash, or the numeric id. "DOMAIN\anna"
// is found by "domain\Anna", by "ANNA" and by its id.
bool user_matches(const std::vector<std::string>& list, const Top_Proc& p) {
    std::string user = folded(p.user);
    size_t bs = user.rfind('\\');
    std::string after = bs == std::string::npos ? user : user.substr(bs + 1);
    for (const std::string& e : list) {
        std::string le = folded(e);
        int64_t n;
        if (le == user || le == after || (base::parse_int(e, &n) && n == int64_t(p.uid)))
            return true;
    }
    return false;
}

// Compares without regard to case and with a trailing ".exe" removed from the process name, in any
// case since the name is lowered first. The exact comparison at the end lets an entry with the
// suffix match as well.
bool command_matches(const std::vector<std::string>& list, const Top_Proc& p) {
    std::string low = lower_text(p.command);
    if (low.ends_with(".exe")) low.resize(low.size() - 4);
    low = folded(low);
    for (const std::string& e : list)
        if (folded(e) == low || e == p.command) return true;
    return false;
}

// Decides by the lists first and the general flags after them. A match in the pid, parent, user or
// command list accepts at once. A miss moves on to the next criterion that was given and rejects
// if there is none, so "-p 1 -C sh" shows process 1 and every sh.
bool ps_selected_chain(const Top_Proc& p, const Ps_Opts& o, const Own& own) {
    bool wide_default = o.select_all || o.bsd_a;
    // Notes which criterion follows a miss: 3 is the user list, 4 the command list, 5 the general
    // flags.
    int step = 1;
    if (!o.pid_list.empty()) {
        if (any_int_equals(o.pid_list, p.tgid)) return true;
        if (o.user_list.empty() && o.command_list.empty() && o.tty_list.empty() && !wide_default)
            return false;
    }
    if (!o.ppid_list.empty()) {
        if (any_int_equals(o.ppid_list, p.ppid)) return true;
        if (!o.user_list.empty()) step = 3;
        else if (!o.command_list.empty()) step = 4;
        else if (wide_default) step = 5;
        else return false;
    }
    if (step <= 3 && !o.user_list.empty()) {
        if (user_matches(o.user_list, p)) return true;
        if (!o.command_list.empty()) step = 4;
        else if (wide_default) step = 5;
        else return false;
    }
    if (step <= 4 && !o.command_list.empty()) {
        if (command_matches(o.command_list, p)) return true;
        if (!wide_default) return false;
    }
    // When sessions were given, this list settles the answer; the terminals and flags below are no
    // longer asked.
    if (!o.session_list.empty()) return any_int_equals(o.session_list, p.sid);
    if (!o.tty_list.empty()) {
        std::string name = ps_tty_name(p);
        for (const std::string& e : o.tty_list)
            if (e == name || "tty" + e == name || (e == "?" && p.tty_nr == 0)) return true;
        return false;
    }
    if (o.select_all) return true;
    if (o.bsd_a) return p.tty_nr != 0 || o.bsd_x;
    // A plain "x" alone widens the selection to the user's processes without a terminal, but not
    // to other users.
    if (o.bsd_x) return p.user == own.user;
    // A session leader is the process whose id is its session id.
    if (o.unix_a) return p.tty_nr != 0 && p.sid != p.id;
    // Nothing was asked for, so a default applies. T takes the whole of the own terminal, BSD
    // style takes the own user's processes on any terminal, and otherwise both the user and the
    // terminal must match.
    bool chosen;
    if (o.bsd_T) chosen = own.tty != 0 && own.tty == p.tty_nr;
    else if (o.bsd) chosen = p.tty_nr != 0 && p.uid == own.uid;
    else chosen = p.tty_nr == own.tty && p.uid == own.uid && own.tty != 0;
    // ps itself stays in the default list even when it has no terminal, as when run from a script
    // in the background.
    return chosen || p.tgid == own.pid;
}

// The running filter comes before the negation, so -N cannot bring back a process that is not
// running: with r and -N the result is the running processes that were not chosen.
bool ps_selected(const Top_Proc& p, const Ps_Opts& o, const Own& own) {
    bool chosen = ps_selected_chain(p, o, own);
    if (o.running_only && p.state != 'R') return false;
    return chosen != o.deselect;
}

// ---- Columns, order, tree ----------------------------------------------------------------------

void add(std::vector<Ps_Col>& cols, std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) {
        Ps_Col c;
        if (ps_keyword(n, c)) cols.push_back(std::move(c));
    }
}

// Places the columns before or after the first column with the keyword `anchor`. Without such a
// column they go to the end.
void ps_insert(std::vector<Ps_Col>& cols, std::string_view anchor, bool after,
               std::initializer_list<std::string_view> names) {
    size_t at = cols.size();
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].keyword == anchor) {
            at = i + (after ? 1 : 0);
            break;
        }
    std::vector<Ps_Col> add_cols;
    add(add_cols, names);
    cols.insert(cols.begin() + ptrdiff_t(at), add_cols.begin(), add_cols.end());
}

bool has_col(const std::vector<Ps_Col>& cols, std::string_view k) {
    for (const Ps_Col& c : cols)
        if (c.keyword == k) return true;
    return false;
}

// Exchanges the column where it stands, with its header, width and alignment, so the order of the
// others is kept.
void replace_col(std::vector<Ps_Col>& cols, std::string_view from, std::string_view to) {
    for (Ps_Col& c : cols)
        if (c.keyword == from) ps_keyword(to, c);
}

// Turns the flags into columns in two steps: one base style, then edits for options that combine.
// An -o list is used exactly as given. In the chain the first match wins, so a combined style has
// to be tested before the simpler ones it includes, and -l comes before -F and -f, whose extra
// columns are added afterwards.
std::vector<Ps_Col> ps_columns(const Ps_Opts& o) {
    if (o.format_given) return o.format_cols;
    std::vector<Ps_Col> c;
    if (o.long_fmt && o.lwp_col)
        add(c, {"f", "s", "uid", "pid", "ppid", "lwp", "c", "intpri", "ni", "@addr", "@sz", "wchan",
                "tty", "time", "cmd"});
    else if (o.long_fmt && o.unix_y)
        add(c, {"s", "uid", "pid", "ppid", "c", "intpri", "ni", "rss", "sz", "wchan", "tty", "time",
                "cmd"});
    else if (o.long_fmt)
        add(c, {"f", "s", "uid", "pid", "ppid", "c", "intpri", "ni", "@addr", "@sz", "wchan", "tty",
                "time", "cmd"});
    else if (o.unix_F && o.lwp_col)
        add(c, {"uidn", "pid", "ppid", "lwp", "c", "nlwp", "sz", "rss", "psr", "stime", "tty",
                "time", "cmd"});
    else if (o.unix_F)
        add(c, {"uidn", "pid", "ppid", "c", "sz", "rss", "psr", "stime", "tty", "time", "cmd"});
    else if (o.full_fmt && o.lwp_col)
        add(c, {"uidn", "pid", "ppid", "lwp", "c", "nlwp", "stime", "tty", "time", "cmd"});
    else if (o.full_fmt) add(c, {"uidn", "pid", "ppid", "c", "stime", "tty", "time", "cmd"});
    else if (o.jobs_fmt) add(c, {"pid", "pgid", "sid", "tty", "time", "cmd"});
    else if (o.bsd_j)
        add(c, {"ppid", "pid", "pgid", "sid", "tty", "tpgid", "stat", "uid", "bsdtime", "command"});
    else if (o.bsd_l)
        add(c, {"f", "uid", "pid", "ppid", "priority", "ni", "vsz", "rss", "wchan", "stat", "tty",
                "bsdtime", "command"});
    else if (o.bsd_v)
        add(c, {"pid", "tty", "stat", "bsdtime", "majflt", "trs", "drs", "rss", "%mem", "command"});
    else if (o.bsd_u)
        add(c, {"user", "pid", "%cpu", "%mem", "vsz", "rss", "tty", "stat", "start", "bsdtime",
                "command"});
    else if (o.signal_fmt)
        add(c, {"uid", "pid", "pending", "blocked", "ignored", "caught", "stat", "tty", "bsdtime",
                "command"});
    else if (o.bsd) add(c, {"pid", "tty", "stat", "bsdtime", "command"});
    else if (o.lwp_col) add(c, {"pid", "lwp", "tty", "time", "cmd"});
    else add(c, {"pid", "tty", "time", "cmd"});

    // For -l with -f: the user is shown by name and the start time goes before the terminal. With
    // -F, "rss" and "psr" are placed before "stime", so that column has to be inserted first.
    if (o.long_fmt && o.full_fmt) {
        replace_col(c, "uid", "uidn");
        ps_insert(c, "tty", false, {"stime"});
        if (o.unix_F) ps_insert(c, "stime", false, {"rss", "psr"});
    }
    // Adds the job columns to a style that won over -j; "-fj" gives UID PID PPID PGID SID C and so
    // on.
    if (o.jobs_fmt && (o.full_fmt || o.long_fmt)) ps_insert(c, "ppid", true, {"pgid", "sid"});
    // -c shows the scheduling class and priority in place of the columns it removes. They take the
    // place of "c" where the style has one, else they go before the terminal: "-c" alone gives PID
    // CLS PRI TTY TIME CMD.
    if (o.unix_c && !o.bsd) {
        std::erase_if(c,
                      [](const Ps_Col& x) { return x.keyword == "intpri" || x.keyword == "ni"; });
        if (has_col(c, "c")) {
            for (size_t i = 0; i < c.size(); ++i)
                if (c[i].keyword == "c") {
                    ps_keyword("class", c[i]);
                    Ps_Col pri;
                    ps_keyword("pri", pri);
                    // The loop goes on after this insertion. That is harmless, as neither new
                    // column has the keyword "c".
                    c.insert(c.begin() + ptrdiff_t(i) + 1, pri);
                }
        } else {
            ps_insert(c, "tty", false, {"class", "pri"});
        }
    }
    // The thread's id moves directly behind the process id under the header SPID: "-fT" gives UID
    // PID SPID PPID C STIME TTY TIME CMD.
    if (o.unix_T) {
        for (std::string_view k : {"lwp", "nlwp"}) {
            auto it =
                std::find_if(c.begin(), c.end(), [&](const Ps_Col& x) { return x.keyword == k; });
            if (it != c.end()) c.erase(it);
        }
        ps_insert(c, "pid", true, {"spid"});
    }
    // The styles are written with "cmd", the full command line. Without -f or -F that becomes the
    // bare name under the same header, so this has to come after the style is built.
    if (!o.unix_f && !o.unix_F) replace_col(c, "cmd", "ucmd");
    if (o.bsd_c) replace_col(c, "command", "comm");
    return c;
}

// The base order: by process, and by thread id among the threads of one process.
bool ps_less(const Top_Proc* a, const Top_Proc* b) {
    return a->tgid != b->tgid ? a->tgid < b->tgid : a->id < b->id;
}

// True when the entire text is a number: "12.5" is one, "00:12" is not, because strtod stops at
// the colon.
bool whole_number(const std::string& t, double* v) {
    if (t.empty()) return false;
    char* end = nullptr;
    *v = strtod(t.c_str(), &end);
    return end == t.c_str() + t.size();
}

// Sorts the rows by the shown text of one column. A key starting with '-' sorts downwards; '+' or
// no sign sorts upwards. An unknown key leaves the order alone and gives no message. Equal rows
// keep their order in both directions, which ps_main relies on for several keys.
void ps_stable_sort(std::vector<const Top_Proc*>& rows, std::string_view key, const Top_Sample& s) {
    bool ascending = true;
    if (!key.empty() && (key[0] == '-' || key[0] == '+')) {
        ascending = key[0] == '+';
        key.remove_prefix(1);
    }
    Ps_Col col;
    if (!ps_keyword(key, col)) return;
    // Holds each value beside its row, so it is worked out once per row and not at each
    // comparison.
    struct Item {
        const Top_Proc* p;
        std::string text;
        double num;
    };
    std::vector<Item> items;
    items.reserve(rows.size());
    // Left-aligned columns are compared as text and the others as numbers. One non-empty value
    // that is no number turns the whole column to text, so all pairs are compared in the same way;
    // times such as "00:01:05" sort like this.
    bool texts = col.left;
    for (const Top_Proc* p : rows) {
        Item it{p, ps_value(col, *p, s), 0};
        if (!whole_number(it.text, &it.num)) {
            it.num = 0;
            if (!it.text.empty()) texts = true;
        }
        items.push_back(std::move(it));
    }
    auto before = [&](const Item& a, const Item& b) {
        if (texts) return ascending ? a.text < b.text : a.text > b.text;
        return ascending ? a.num < b.num : a.num > b.num; // NaN compares false: never moves
    };
    std::stable_sort(items.begin(), items.end(), before);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = items[i].p;
}

// The parent links among the selected rows and what walk leaves behind, all keyed by process id.
// `prefix` holds the branch drawing that is put before each command.
struct Tree {
    std::unordered_map<int32_t, const Top_Proc*> by_pid;
    std::unordered_map<int32_t, std::vector<const Top_Proc*>> children;
    std::unordered_map<int32_t, bool> visited;
    std::unordered_map<int32_t, std::string> prefix;
};

void walk(const Top_Proc* row, const std::string& handed, int depth, bool last,
          std::vector<const Top_Proc*>& out, Tree& t) {
    // An explicit stack keeps a deep chain of processes off the call stack.
    struct Frame {
        const Top_Proc* row;
        std::string handed;
        int depth;
        bool last;
    };
    std::vector<Frame> stack{{row, handed, depth, last}};
    // Lists the row and everything below it, a parent before its children. A process already
    // listed is skipped, so a loop in the parent links cannot keep this running.
    while (!stack.empty()) {
        Frame f = std::move(stack.back());
        stack.pop_back();
        if (t.visited[f.row->tgid]) continue;
        t.visited[f.row->tgid] = true;
        out.push_back(f.row);
        std::string own, down;
        // Each level adds four characters. The first child of a root gets " \_ "; if it has later
        // siblings, it hands down " |  ", so its own child gets " |   \_ ". A last child hands
        // down blanks instead, as no line continues below it.
        if (f.depth > 0) {
            own = f.handed + " \\_ ";
            down = f.handed + (f.last ? "    " : " |  ");
        }
        t.prefix[f.row->tgid] = own;
        auto it = t.children.find(f.row->tgid);
        if (it == t.children.end()) continue;
        const auto& kids = it->second;
        // Pushed from last to first, so the first child is popped next and siblings keep the order
        // of the rows.
        for (size_t i = kids.size(); i-- > 0;)
            stack.push_back({kids[i], down, f.depth + 1, i + 1 == kids.size()});
    }
}

// ---- Lines -----------------------------------------------------------------------------------

size_t char_count(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xc0) != 0x80;
    return n;
}

// The text cut to its first `chars` characters.
void cut_chars(std::string& s, size_t chars) {
    size_t n = 0, i = 0;
    // Stops at the first byte of the character after the last one kept, so a multi-byte character
    // is never split. A text that is short enough runs to the end and stays whole.
    for (; i < s.size(); ++i)
        if ((s[i] & 0xc0) != 0x80 && n++ == chars) break;
    s.resize(i);
}

bool in(std::string_view k, std::initializer_list<std::string_view> set) {
    for (std::string_view s : set)
        if (k == s) return true;
    return false;
}

// Builds and prints one line in the buffer `line`, which the caller passes in again for each row.
// A null `p` asks for the header. Mode 0 is a plain row. With thread rows, 1 is the process's row,
// with "-" in the columns that belong to a thread, and 2 is a thread's row, with "-" in those that
// belong to the process. A `limit` of 0 means no cut.
void ps_line(Tool_Ctx& cx, std::string& line, const std::vector<Ps_Col>& cols, const Top_Proc* p,
             const Top_Sample& s, const Ps_Opts& o, std::string_view prefix, size_t limit,
             int mode) {
    line.clear();
    bool header = p == nullptr;
    if (header) {
        // If every header is empty, as with "-o pid=,comm=", not even a blank line is printed.
        bool any = false;
        for (const Ps_Col& c : cols) any = any || !c.header.empty();
        if (!any) return;
    }
    for (size_t i = 0; i < cols.size(); ++i) {
        const Ps_Col& c = cols[i];
        std::string text;
        if (header) text = c.header;
        else if (mode == 1 && in(c.keyword, {"s", "stat", "pri", "priority", "intpri", "ni",
                                             "wchan", "class", "cls", "policy", "sched", "psr",
                                             "blocked", "ignored", "caught", "lwp", "tid", "spid"}))
            text = "-";
        else if (mode == 2 && in(c.keyword, {"pid", "ppid", "pgid", "sid", "tpgid", "tty", "vsz",
                                             "rss", "sz", "@sz", "%mem", "trs", "drs", "command",
                                             "cmd", "ucmd", "comm", "nlwp"}))
            text = "-";
        else text = ps_value(c, *p, s);
        if (!header) {
            // A long name keeps its first 7 bytes and "+", at the end of the line too.
            if (in(c.keyword, {"user", "uidn", "euser", "ruser", "group"}) && char_count(text) >= 9)
                text = text.substr(0, 7) + "+";
            if (in(c.keyword, {"cmd", "command", "ucmd", "comm"})) {
                if (!prefix.empty()) text = std::string(prefix) + text;
                // The environment follows the command and is left out on thread rows, whose
                // command is just "-".
                if (o.bsd_e && mode != 2) {
                    std::string env = shown_text(top_plat_environ(*p));
                    if (!env.empty()) text += " " + env;
                }
            }
        }
        if (i > 0) line += ' ';
        bool last = i + 1 == cols.size();
        // The last column is not padded if it is left-aligned or has no width. The "SZ" header of
        // the -l style also goes unpadded, since "ADDR" before it is wider than its column of 1:
        // "ADDR SZ" takes 7 characters, as do "-", a space and a size of 5.
        if ((last && (c.left || c.width == 0)) || (header && c.keyword == "@sz")) {
            line += text;
            continue;
        }
        // A command column that is not the last still needs a width, and 15 is used. A longer
        // value is not cut; it pushes the rest of its line to the right.
        size_t field = c.width ? size_t(c.width) : 15;
        size_t n = char_count(text);
        size_t pad = n < field ? field - n : 0;
        if (c.left) line += text, line.append(pad, ' ');
        else line.append(pad, ' '), line += text;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // Cuts the finished line, so the limit counts the branch drawing and all padding between
    // columns.
    if (limit) cut_chars(line, limit);
    out_bytes(cx, line);
    out_byte(cx, '\n');
}

// Runs the stages in a fixed order: options, sample, own process, selection, sorting, tree, thread
// rows, output. Sorting precedes the tree because siblings keep the order the rows have by then.
int ps_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ps_Opts o;
    Parse r = ps_parse(cx, args, o);
    if (r == Parse::Done) return 0;
    if (r == Parse::Failed) return 1;
    // Plain "a" and "x" each limit the selection, but together, as in "aux", they mean every
    // process.
    if (o.bsd_a && o.bsd_x) o.select_all = true;
    top_plat_reset();
    Top_Sample sample;
    Top_Sample_Opts so;
    // With thread rows asked for, the main sample stays one row per process; the threads come from
    // a second sample further down.
    so.per_thread = o.thread_mode && !o.thread_rows;
    std::string proc_root = "/proc";
#ifdef KIVO_TEST_BUILD
    // Test builds can be pointed at a canned process tree, as top can.
    if (auto root = run_lookup_env(cx, "KIVOTOOL_TOP_PROC"); root && !root->empty())
        proc_root = *root;
#endif
    if (!top_plat_sample_at(sample, so, proc_root, {})) {
        fail(cx, "cannot read the process list");
        return 1;
    }
    Own own;
    own.pid = int32_t(getpid());
    // Looks for ps itself by id or by process id, as a sample with one row per thread has several
    // rows for it. If it is not there, the fields keep their zeros.
    for (const Top_Proc& p : sample.procs)
        if (p.id == own.pid || p.tgid == own.pid)
            own.uid = p.uid, own.user = p.user, own.tty = p.tty_nr;
    std::vector<const Top_Proc*> rows;
    for (const Top_Proc& p : sample.procs)
        if (ps_selected(p, o, own)) rows.push_back(&p);
    std::vector<Ps_Col> cols = ps_columns(o);
    // Gives the rows a defined order before the sort keys, so rows that are equal under all keys
    // end up by process id.
    if (rows.size() >= 2) std::stable_sort(rows.begin(), rows.end(), ps_less);
    // Applies the keys from last to first. As each sort is stable, the first key decides and later
    // ones break ties: "user,-rss" sorts by size first and then by user, so each user's processes
    // stay largest first.
    for (size_t k = o.sort_keys.size(); k-- > 0;) ps_stable_sort(rows, o.sort_keys[k], sample);

    Tree tree;
    if (o.forest) {
        // Has to be complete before the parents are looked up, because a child can come before its
        // parent in the rows.
        for (const Top_Proc* p : rows) tree.by_pid[p->tgid] = p;
        std::vector<const Top_Proc*> roots;
        for (const Top_Proc* p : rows) {
            // A row whose parent was not selected, or that is its own parent, starts a tree of its
            // own.
            auto it = tree.by_pid.find(p->ppid);
            if (it == tree.by_pid.end() || it->second == p || p->ppid == p->tgid)
                roots.push_back(p);
            else tree.children[p->ppid].push_back(p);
        }
        std::vector<const Top_Proc*> out;
        for (const Top_Proc* p : roots) walk(p, "", 0, true, out, tree);
        rows = std::move(out);
    }

    Top_Sample threads;
    std::unordered_map<int32_t, std::vector<const Top_Proc*>> thread_map;
    std::vector<Top_Proc> adjusted; // process rows that take their main thread's CPU time
    if (o.thread_rows) {
        Top_Sample_Opts to;
        to.per_thread = true;
        if (top_plat_sample(threads, to)) {
            for (const Top_Proc& t : threads.procs) thread_map[t.tgid].push_back(&t);
            // The rows are about to point into this vector, so it must not grow past its capacity:
            // a reallocation would leave them dangling. There is at most one copy per row.
            adjusted.reserve(rows.size());
            for (const Top_Proc*& p : rows) {
                auto it = thread_map.find(p->tgid);
                if (it == thread_map.end()) continue;
                for (const Top_Proc* t : it->second)
                    if (t->id == p->tgid) {
                        adjusted.push_back(*p);
                        adjusted.back().cpu_us = t->cpu_us;
                        // `p` is a reference into the rows, so this redirects the row to the copy.
                        // The sample itself stays unchanged.
                        p = &adjusted.back();
                    }
            }
        }
    }

    // A given width wins over both -w and the terminal. Without one, lines are cut only when
    // output goes to a terminal and -w is absent, so a pipe or a file gets them whole.
    size_t limit = 0;
    if (o.out_width >= 1) limit = size_t(o.out_width);
    else if (!o.wide && stdout_is_tty(cx)) limit = size_t(term_columns(cx));
    std::string line;
    if (!o.no_headers) ps_line(cx, line, cols, nullptr, sample, o, {}, limit, 0);
    for (const Top_Proc* p : rows) {
        std::string_view prefix;
        if (o.forest) {
            auto it = tree.prefix.find(p->id);
            if (it != tree.prefix.end()) prefix = it->second;
        }
        ps_line(cx, line, cols, p, sample, o, prefix, limit, o.thread_rows ? 1 : 0);
        if (!o.thread_rows) continue;
        // The threads of the process follow its row, the main thread among them. Without a second
        // sample the map is empty and just the process rows are printed.
        auto it = thread_map.find(p->tgid);
        if (it == thread_map.end()) continue;
        for (const Top_Proc* t : it->second) ps_line(cx, line, cols, t, sample, o, {}, limit, 2);
    }
    // Selecting no process is no error: the header alone says so.
    return 0;
}

} // namespace

// The table's row for ps. process_only is false, so tool_find_hosted gives it to the shell as
// well. The status after a failed write keeps its default of 1.
Tool_Cmd ps_cmd() { return {"ps", ps_main, "list the processes", false, ps_help}; }

} // namespace kt
