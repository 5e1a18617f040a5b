// find: walks the folder trees below its starting points and evaluates an expression of tests,
// actions, options and operators for every file. This file holds the run and the parser: the
// leading options, the starting points, the four precedence levels, every primary with its
// argument checks, and the rewrite that puts cheap tests first. The walk, tests and actions
// are in find_eval.cpp; lookups and the read-ahead in find_posix.cpp.
// Rows in tools/cmd/test/find_test.cpp.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"
#include "base/text_rows.h"
#include "tools/cmd/kt/find/cmd_find.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/mode.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/ls/ls_text.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace find {

namespace {

constexpr char find_help[] =
    "Usage: find [-H] [-L] [-P] [-Olevel] [-D debugopts] [path...] [expression]\n"
    "\n"
    "Searches the folder trees at each starting point (the current folder when none\n"
    "is given) and evaluates the\n"
    "expression for every file, left to right; with no action in it, the files for\n"
    "which it is true are printed.\n"
    "\n"
    "Operators (in order of precedence):\n"
    "  ( EXPR )   ! EXPR   -not EXPR   EXPR1 -a EXPR2   EXPR1 -and EXPR2\n"
    "  EXPR1 -o EXPR2   EXPR1 -or EXPR2   EXPR1 , EXPR2\n"
    "\n"
    "Positional options (always true):\n"
    "  -daystart  -follow  -nowarn  -regextype TYPE  -warn\n"
    "\n"
    "Global options (always true):\n"
    "  -d  -depth -ignore_readdir_race -maxdepth LEVELS -mindepth LEVELS -mount\n"
    "      -noignore_readdir_race\n"
    "  -noleaf  -xdev  --help  --version\n"
    "\n"
    "Tests (N can be +N for more than N, -N for less than N, N for exactly N):\n"
    "  -amin N  -anewer FILE -atime N -cmin N -cnewer FILE -ctime N -empty\n"
    "           -executable -false\n"
    "  -fstype TYPE  -gid N -group NAME -ilname PATTERN -iname PATTERN -inum N -ipath\n"
    "                PATTERN\n"
    "  -iregex PATTERN  -iwholename PATTERN -links N -lname PATTERN -mmin N -mtime N\n"
    "                   -name PATTERN\n"
    "  -newer FILE  -newerXY REFERENCE -nogroup -nouser -path PATTERN -perm [-/]MODE\n"
    "               -readable\n"
    "  -regex PATTERN  -samefile FILE -size N[bcwkMG] -true -type [bcdpflsD] -uid N\n"
    "                  -used N -user NAME\n"
    "  -wholename PATTERN  -writable  -xtype [bcdpfls]\n"
    "\n"
    "Actions:\n"
    "  -delete  -print0 -printf FORMAT -fprintf FILE FORMAT -print -fprint0 FILE\n"
    "           -fprint FILE -ls\n"
    "  -fls FILE  -prune -quit -exec COMMAND ; -exec COMMAND {} + -ok COMMAND ;\n"
    "             -execdir COMMAND ;\n"
    "  -execdir COMMAND {} +  -okdir COMMAND ;\n"
    "\n"
    "Folders that are only in the cloud are listed but not searched. Nothing is\n"
    "downloaded.\n";

// The depth options stop growing here.
constexpr int64_t Depth_Max = 1073741824;

struct Parsed {
    Node* node = nullptr;
    bool ok = true;
};

Node* node(State& s, Kind k) {
    s.nodes.emplace_back();
    s.nodes.back().kind = k;
    return &s.nodes.back();
}

bool at_end(const State& s) { return s.pos >= s.words.size(); }
std::string_view peek(const State& s) { return s.words[s.pos]; }

bool take_arg(Tool_Ctx& cx, State& s, std::string_view primary, std::string_view* out) {
    if (at_end(s)) {
        fail(cx, "missing argument to `%s'", std::string(primary).c_str());
        return false;
    }
    *out = s.words[s.pos++];
    return true;
}

bool fail_false(Tool_Ctx& cx, const char* fmt, std::string_view a = {}, std::string_view b = {}) {
    fail(cx, fmt, std::string(a).c_str(), std::string(b).c_str());
    return false;
}

// The comparison a leading "+" (more than: 2) or "-" (less than: 1) asks for, taken off `t`;
// 0 (exactly) without one.
uint8_t take_sign(std::string_view& t) {
    if (t.empty() || (t[0] != '+' && t[0] != '-')) return 0;
    uint8_t cmp = t[0] == '+' ? 2 : 1;
    t.remove_prefix(1);
    return cmp;
}

// [+-]digits, underscores after the first digit passed over.
bool parse_count(Tool_Ctx& cx, std::string_view primary, std::string_view text, uint8_t* cmp,
                 int64_t* number) {
    std::string_view t = text;
    *cmp = take_sign(t);
    if (t.empty() || t[0] < '0' || t[0] > '9')
        return fail_false(cx, "invalid argument `%s' to `%s'", text, primary);
    uint64_t v = 0;
    for (char c : t) {
        if (c == '_') continue;
        if (c < '0' || c > '9')
            return fail_false(cx, "invalid argument `%s' to `%s'", text, primary);
        if (v > (uint64_t(INT64_MAX) - uint64_t(c - '0')) / 10)
            return fail_false(cx, "invalid argument `%s' to `%s'", text, primary);
        v = v * 10 + uint64_t(c - '0');
    }
    *number = int64_t(v);
    return true;
}

// Digits with at most one ".", at least one digit, then an optional exponent: the decimal form
// only, where strtod would also take hexadecimal ("0x10") and "nan".
bool decimal_float(std::string_view t) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, digits = 0;
    while (i < t.size() && digit(t[i])) i++, digits++;
    if (i < t.size() && t[i] == '.')
        for (i++; i < t.size() && digit(t[i]); i++) digits++;
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        i++;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) i++;
        size_t exp_start = i;
        while (i < t.size() && digit(t[i])) i++;
        if (i == exp_start) return false;
    }
    return i == t.size();
}

bool parse_amount(Tool_Ctx& cx, std::string_view primary, std::string_view text, uint8_t* cmp,
                  double* amount) {
    std::string_view t = text;
    *cmp = take_sign(t);
    bool ok = decimal_float(t);
    if (ok) {
        std::string copy(t);
        char* end = nullptr;
        *amount = std::strtod(copy.c_str(), &end);
        ok = end && *end == 0 && std::isfinite(*amount);
    }
    if (!ok) return fail_false(cx, "invalid argument `%s' to `%s'", text, primary);
    return true;
}

bool parse_depth(Tool_Ctx& cx, State& s, std::string_view option, std::string_view text,
                 int64_t* out) {
    int64_t v = 0;
    bool ok = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9') ok = false;
        else if (v < Depth_Max) v = std::min<int64_t>(v * 10 + (c - '0'), Depth_Max);
    }
    if (!ok) {
        std::string q(quote(text));
        fail(cx, "Expected a positive decimal integer argument to %s, but got %s",
             std::string(option).c_str(), q.c_str());
        return false;
    }
    *out = v;
    return true;
}

void warn_global(Tool_Ctx& cx, State& s, std::string_view option) {
    if (!s.warn || s.last_test.empty()) return;
    std::string o(option), t(s.last_test);
    fail(cx,
         "warning: you have specified the global option %s after the argument %s, but global "
         "options are not positional, i.e., %s affects tests specified before it as well as "
         "those specified after it.  Please specify global options before other arguments.",
         o.c_str(), t.c_str(), o.c_str());
}

bool parse_types(Tool_Ctx& cx, Node* n, std::string_view primary, std::string_view text) {
    std::string p(primary);
    if (text.empty())
        return fail_false(cx, "Arguments to %s should contain at least one letter", p);
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        int bit;
        switch (c) {
        case 'f': bit = int(File_Kind::Regular); break;
        case 'd': bit = int(File_Kind::Directory); break;
        case 'l': bit = int(File_Kind::Symlink); break;
        case 'p': bit = int(File_Kind::Fifo); break;
        case 's': bit = int(File_Kind::Socket); break;
        case 'c': bit = int(File_Kind::Char_Device); break;
        case 'b': bit = int(File_Kind::Block_Device); break;
        case 'D': bit = -1; break;
        default: fail(cx, "Unknown argument to %s: %c", p.c_str(), c); return false;
        }
        if (bit >= 0) {
            if (n->types & (1u << bit)) {
                fail(cx, "Duplicate file type '%c' in the argument list to %s.", c, p.c_str());
                return false;
            }
            n->types |= uint8_t(1u << bit);
        }
        if (i + 1 < text.size()) {
            if (text[i + 1] != ',')
                return fail_false(cx, "Must separate multiple arguments to %s using: ','", p);
            if (i + 2 == text.size())
                return fail_false(
                    cx,
                    "Last file type in list argument to %s is missing, i.e., list is ending on: ','",
                    p);
            i++;
        }
    }
    return true;
}

// ---- Reference files, dates, patterns ------------------------------------------------------

// The status of a reference file, or the end of the command.
Stat_Info reference_status(Tool_Ctx& cx, State& s, std::string_view file) {
    auto st = fs_stat_at(fs_dir_fd(cx), file, s.symlink_mode != 0);
    if (!st) st = fs_stat_at(fs_dir_fd(cx), file, false);
    if (!st) {
        fail(cx, "%s: %s", quote(file).data(), std::string(err_text(st.error())).c_str());
        finish(cx, 1);
    }
    return *st;
}

bool ref_time(Tool_Ctx& cx, State& s, std::string_view file, char letter, int64_t* out) {
    Stat_Info st = reference_status(cx, s, file);
    switch (letter) {
    case 'a': *out = st.atime; break;
    case 'c': *out = st.ctime; break;
    case 'B':
        // The same birth time the walk's tests read, so a file is never newer than itself.
        *out = st.btime;
        if (*out == 0) {
            fail(cx, "WARNING: cannot determine birth time of file %s", quote(file).data());
            return false;
        }
        break;
    default: *out = st.mtime; break;
    }
    return true;
}

bool read_digits(std::string_view t, size_t& i, int count, int64_t* v) {
    *v = 0;
    for (int k = 0; k < count; k++, i++) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
        *v = *v * 10 + (t[i] - '0');
    }
    return true;
}

std::string_view trim(std::string_view t) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!t.empty() && ws(t.front())) t.remove_prefix(1);
    while (!t.empty() && ws(t.back())) t.remove_suffix(1);
    return t;
}

bool parse_date(Tool_Ctx& cx, State& s, std::string_view text, int64_t* out) {
    std::string_view t = trim(text);
    if (!t.empty() && t[0] == '@') {
        std::string rest(t.substr(1));
        std::string_view unsigned_rest = rest;
        if (!unsigned_rest.empty() && (unsigned_rest[0] == '+' || unsigned_rest[0] == '-'))
            unsigned_rest.remove_prefix(1);
        if (!decimal_float(unsigned_rest)) return false;
        char* end = nullptr;
        double secs = std::strtod(rest.c_str(), &end);
        if (!end || *end || !std::isfinite(secs) || std::fabs(secs) > 9e9) return false;
        *out = int64_t(std::llround(secs * 1e9));
        return true;
    }
    size_t i = 0;
    int64_t year, month, day, hour = 0, minute = 0, second = 0, nanos = 0;
    if (!read_digits(t, i, 4, &year) || i >= t.size() || t[i++] != '-' ||
        !read_digits(t, i, 2, &month) || i >= t.size() || t[i++] != '-' ||
        !read_digits(t, i, 2, &day))
        return false;
    if (i < t.size() && (t[i] == 'T' || t[i] == ' ')) {
        i++;
        if (!read_digits(t, i, 2, &hour) || i >= t.size() || t[i++] != ':' ||
            !read_digits(t, i, 2, &minute))
            return false;
        if (i < t.size() && t[i] == ':') {
            i++;
            if (!read_digits(t, i, 2, &second)) return false;
            if (i < t.size() && t[i] == '.') {
                i++;
                int digits = 0;
                while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
                    if (digits++ < 9) nanos = nanos * 10 + (t[i] - '0');
                    i++;
                }
                for (; digits < 9; digits++) nanos *= 10;
            }
        }
    }
    if (second >= 61 || minute >= 60 || hour >= 24 || day < 1 || day > 31 || month < 1 ||
        month > 12)
        return false;
    int64_t secs = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    std::string_view zone = trim(t.substr(i));
    if (zone.empty()) {
        int64_t g1 = utc_offset(cx, s, secs);
        secs -= utc_offset(cx, s, secs - g1);
    } else if (zone == "Z" || zone == "UTC" || zone == "GMT") {
    } else if (zone[0] == '+' || zone[0] == '-') {
        std::string digits;
        for (char c : trim(zone.substr(1)))
            if (c != ':') digits += c;
        if (digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() != 4 && digits.size() != 2))
            return false;
        int64_t w = std::stoll(digits.substr(0, 2)) * 3600 +
                    (digits.size() == 4 ? std::stoll(digits.substr(2)) * 60 : 0);
        secs += zone[0] == '+' ? -w : w;
    } else {
        return false;
    }
    *out = secs * 1000000000 + nanos;
    return true;
}

std::string emacs_to_basic(std::string_view p) {
    std::string out;
    for (size_t i = 0; i < p.size(); i++) {
        char c = p[i];
        if (c == '+' || c == '?') {
            out += '\\';
            out += c;
        } else if (c == '\\') {
            if (i + 1 >= p.size()) {
                out += c;
            } else if (std::strchr("+?{}", p[i + 1])) {
                out += p[++i];
            } else {
                out += c;
                out += p[++i];
            }
        } else if (c == '[') {
            size_t j = i + 1;
            if (j < p.size() && p[j] == '^') j++;
            if (j < p.size() && p[j] == ']') j++;
            while (j < p.size() && p[j] != ']') {
                if (p[j] == '[' && j + 1 < p.size() && std::strchr(":.=", p[j + 1])) {
                    char close = p[j + 1];
                    size_t k = j + 2;
                    while (k + 1 < p.size() && !(p[k] == close && p[k + 1] == ']')) k++;
                    j = k + 1 < p.size() ? k + 2 : p.size();
                    continue;
                }
                j++;
            }
            size_t end = j < p.size() ? j + 1 : p.size();
            out.append(p.substr(i, end - i));
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}

bool set_regextype(Tool_Ctx& cx, State& s, std::string_view type) {
    static constexpr std::string_view emacs_source[] = {"emacs", "findutils-default"};
    static constexpr auto emacs = base::text_rows<emacs_source, base::whole_row>();
    static constexpr std::string_view basic_source[] = {"posix-basic", "ed", "sed", "grep",
                                                        "posix-minimal-basic"};
    static constexpr auto basic = base::text_rows<basic_source, base::whole_row>();
    static constexpr std::string_view ext_source[] = {
        "posix-extended", "posix-egrep", "egrep", "awk", "posix-awk", "gnu-awk"};
    static constexpr auto ext = base::text_rows<ext_source, base::whole_row>();
    for (auto t : emacs)
        if (t == type) return s.regex_emacs = true, s.regex_extended = false, true;
    for (auto t : basic)
        if (t == type) return s.regex_emacs = false, s.regex_extended = false, true;
    for (auto t : ext)
        if (t == type) return s.regex_emacs = false, s.regex_extended = true, true;
    fail(cx, "Unknown regular expression type %s; valid types are %s.", quote(type).data(),
         "'findutils-default', 'ed', 'emacs', 'gnu-awk', 'grep', 'posix-awk', 'awk', "
         "'posix-basic', 'posix-egrep', 'egrep', 'posix-extended', 'posix-minimal-basic', 'sed'");
    return false;
}

bool compile_regex(Tool_Ctx& cx, State& s, Node* n, std::string_view pattern, bool fold) {
    std::string p = s.regex_emacs ? emacs_to_basic(pattern) : std::string(pattern);
    rx::Compiled c = rx::compile(p, s.regex_extended ? rx::Syntax::Extended : rx::Syntax::Basic,
                                 fold, s.utf8, rx::Whole::Line, rx::Mode_Dot_Newline, cx.alloc);
    if (!c.rx) {
        fail(cx, "%s", std::string(rx::error_text(c.error)).c_str());
        return false;
    }
    n->regex = rx::Rx_Owner(c.rx);
    return true;
}

// ---- Output files and exec primaries ------------------------------------------------------

Fout* fout_open(Tool_Ctx& cx, State& s, std::string_view name) {
    if (name == "/dev/stdout") return &s.std_out;
    if (name == "/dev/stderr") return &s.std_err;
    for (Fout& f : s.outputs)
        if (f.name == name) return &f;
    auto h = fs_open(cx, name, Open_Write | Open_Create | Open_Truncate, 0666);
    if (!h) {
        fail(cx, "%s: %s", quote(name).data(), std::string(err_text(h.error())).c_str());
        finish(cx, 1);
    }
    s.outputs.emplace_back();
    Fout& f = s.outputs.back();
    f.kind = 2;
    f.fd = h->release();
    f.name = std::string(name);
    return &f;
}

// Where an action writes: with `to_file` (its f-form: -fprint, -fls, -fprintf) the file the next
// argument names, else standard output; false when that argument is missing.
bool action_out(Tool_Ctx& cx, State& s, std::string_view primary, bool to_file, Fout** out) {
    if (!to_file) {
        *out = &s.std_out;
        return true;
    }
    std::string_view name;
    if (!take_arg(cx, s, primary, &name)) return false;
    *out = fout_open(cx, s, name);
    return true;
}

bool parse_exec(Tool_Ctx& cx, State& s, Node* n, std::string_view primary) {
    Exec_Rec r;
    r.name = std::string(primary);
    r.dir = primary.ends_with("dir");
    r.ok = primary.starts_with("-ok");
    for (;;) {
        if (at_end(s)) return fail_false(cx, "missing argument to `%s'", primary);
        std::string_view w = s.words[s.pos++];
        if (w == ";") {
            if (r.tmpl.empty()) return fail_false(cx, "missing argument to `%s'", primary);
            break;
        }
        if (w == "+" && !r.tmpl.empty() && r.tmpl.back() == "{}" && !r.ok) {
            r.plus = true;
            for (size_t i = 0; i + 1 < r.tmpl.size(); i++)
                if (r.tmpl[i].find("{}") != std::string::npos)
                    return fail_false(cx, "Only one instance of %s is supported with %s ... +",
                                      "{}", primary);
            break;
        }
        r.tmpl.emplace_back(w);
    }
    s.execs.push_back(std::move(r));
    n->exec = &s.execs.back();
    return true;
}

// ---- The grammar ---------------------------------------------------------------------------

Parsed parse_list(Tool_Ctx& cx, State& s);

bool stops_unary(std::string_view w) {
    return w == "-o" || w == "-or" || w == "-a" || w == "-and" || w == "," || w == ")";
}

// A word on the command line that names an existing file (for the unquoted-pattern hint).
bool names_a_file(Tool_Ctx& cx, std::string_view w) {
    return bool(fs_stat_at(fs_dir_fd(cx), w, false));
}

// Why one long chain of words rather than a table: each primary does its own work while the
// expression is parsed, and that work is not uniform. The options (-depth, -maxdepth, -xdev,
// -follow, -daystart, -regextype, ...) change the whole walk, not one node: they set the State
// and stand in the tree as a True node, warning when a global option follows a test. A test
// reads and checks its argument now (patterns compiled, numbers, dates and users read, a
// reference file's times taken once), so a bad one fails before any file is visited. An action
// notes that the command has one (no -print is implied then), and -delete turns on depth-first
// order, since a folder must be empty before it goes. -newerXY is named by its two letters, so it
// is matched by its shape. What is left is an unknown predicate or, for a word without a dash, a
// path after the expression, with the hint that the shell may have expanded a pattern.
Parsed parse_primary(Tool_Ctx& cx, State& s) {
    std::string_view w = s.words[s.pos++];
    if (w.size() > 1 && w[0] == '-') s.last_dash = w;
    std::string_view arg;
    auto option_true = [&]() { return Parsed{node(s, Kind::True), true}; };
    auto bad = Parsed{nullptr, false};
    // Options.
    if (w == "-d" || w == "-depth") {
        s.depth_first = true;
        warn_global(cx, s, w);
        return option_true();
    }
    if (w == "-maxdepth" || w == "-mindepth") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        if (!parse_depth(cx, s, w, arg, w == "-maxdepth" ? &s.max_depth : &s.min_depth)) return bad;
        warn_global(cx, s, w);
        return option_true();
    }
    if (w == "-xdev" || w == "-mount") {
        s.same_device = true;
        warn_global(cx, s, w);
        return option_true();
    }
    if (w == "-noleaf" || w == "-ignore_readdir_race" || w == "-noignore_readdir_race") {
        warn_global(cx, s, w);
        return option_true();
    }
    if (w == "-follow") {
        s.symlink_mode = 2;
        return option_true();
    }
    if (w == "-daystart") {
        s.day_start = true;
        return option_true();
    }
    if (w == "-warn" || w == "-nowarn") {
        s.warn = w == "-warn";
        return option_true();
    }
    if (w == "-regextype") {
        if (!take_arg(cx, s, w, &arg) || !set_regextype(cx, s, arg)) return bad;
        return option_true();
    }
    if (w == "-help" || w == "--help") {
        print_help(cx, find_help);
        finish(cx, 0);
    }
    if (w == "-version" || w == "--version") {
        print_version(cx);
        finish(cx, 0);
    }
    s.last_test = w;
    auto leaf = [&](Kind k) { return node(s, k); };
    if (w == "-true") return {leaf(Kind::True), true};
    if (w == "-false") return {leaf(Kind::False), true};
    if (w == "-name" || w == "-iname") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Name);
        n->text = std::string(arg);
        n->fold = w == "-iname";
        if (s.warn && arg.find('/') != std::string_view::npos && arg != "/") {
            std::string p(w);
            fail(cx,
                 "warning: '%s' matches against basenames only, but the given pattern contains "
                 "a directory separator ('/'), thus the expression will evaluate to false all "
                 "the time.  Did you mean '-wholename'?",
                 p.c_str());
        }
        return {n, true};
    }
    if (w == "-path" || w == "-ipath" || w == "-wholename" || w == "-iwholename") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Path);
        n->text = std::string(arg);
        n->fold = w[1] == 'i';
        return {n, true};
    }
    if (w == "-lname" || w == "-ilname") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Lname);
        n->text = std::string(arg);
        n->fold = w == "-ilname";
        return {n, true};
    }
    if (w == "-regex" || w == "-iregex") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Regex);
        if (!compile_regex(cx, s, n, arg, w == "-iregex")) return bad;
        return {n, true};
    }
    if (w == "-type" || w == "-xtype") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(w == "-type" ? Kind::Type : Kind::Xtype);
        if (!parse_types(cx, n, w, arg)) return bad;
        return {n, true};
    }
    if (w == "-size") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Size);
        n->unit = 512;
        std::string_view num = arg;
        if (!num.empty()) {
            char u = num.back();
            int64_t unit = u == 'b'   ? 512
                           : u == 'c' ? 1
                           : u == 'w' ? 2
                           : u == 'k' ? 1024
                           : u == 'M' ? 1048576
                           : u == 'G' ? 1073741824
                                      : 0;
            if (unit) {
                n->unit = unit;
                num.remove_suffix(1);
            } else if (u < '0' || u > '9') {
                fail(cx, "invalid -size type `%c'", u);
                return bad;
            }
        }
        if (!parse_count(cx, w, num, &n->cmp, &n->number)) return bad;
        return {n, true};
    }
    if (w == "-empty") return {leaf(Kind::Empty), true};
    if (w == "-perm") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Perm);
        std::string_view rest = arg;
        if (!rest.empty() && (rest[0] == '-' || rest[0] == '/')) {
            n->mode_prefix = rest[0];
            rest.remove_prefix(1);
        } else if (rest.size() >= 2 && rest[0] == '+' && rest[1] >= '0' && rest[1] <= '7') {
            fail(cx, "invalid mode %s", quote(arg).data());
            return bad;
        }
        Mode_Spec spec;
        if (rest.empty() || !mode_parse(rest, &spec)) {
            fail(cx, "invalid mode %s", quote(rest).data());
            return bad;
        }
        n->mode = spec.is_octal ? spec.octal : mode_apply(spec, 0, false, 0);
        if (n->mode_prefix == '/' && n->mode == 0) {
            std::string a(arg);
            fail(cx,
                 "warning: you have specified a mode pattern %s (which is equivalent to /000). "
                 "The meaning of -perm /000 has now been changed to be consistent with -perm "
                 "-000; that is, while it used to match no files, it now matches all files.",
                 a.c_str());
        }
        return {n, true};
    }
    if (w == "-links" || w == "-inum" || w == "-uid" || w == "-gid") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(w == "-links"  ? Kind::Links
                       : w == "-inum" ? Kind::Inum
                       : w == "-uid"  ? Kind::Uid
                                      : Kind::Gid);
        if (!parse_count(cx, w, arg, &n->cmp, &n->number)) return bad;
        return {n, true};
    }
    if (w == "-samefile") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Samefile);
        Stat_Info st = reference_status(cx, s, arg);
        n->same_dev = st.dev;
        n->same_ino = st.ino;
        return {n, true};
    }
    if (w == "-user" || w == "-group") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(w == "-user" ? Kind::User : Kind::Group);
        uint32_t id;
        if (!find_account_id(arg, w == "-group", &id)) {
            fail(cx,
                 w == "-user" ? "%s is not the name of a known user"
                              : "%s is not the name of an existing group",
                 quote(arg).data());
            return bad;
        }
        n->number = id;
        return {n, true};
    }
    if (w == "-nouser") return {leaf(Kind::Nouser), true};
    if (w == "-nogroup") return {leaf(Kind::Nogroup), true};
    if (w == "-amin" || w == "-cmin" || w == "-mmin" || w == "-atime" || w == "-ctime" ||
        w == "-mtime") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Age);
        n->letter = w[1];
        n->minutes = w.ends_with("min");
        if (!parse_amount(cx, w, arg, &n->cmp, &n->amount)) return bad;
        return {n, true};
    }
    if (w == "-used") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Used);
        if (!parse_amount(cx, w, arg, &n->cmp, &n->amount)) return bad;
        return {n, true};
    }
    if (w == "-newer" || w == "-anewer" || w == "-cnewer") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Newer);
        n->letter = w == "-newer" ? 'm' : w[1];
        if (!ref_time(cx, s, arg, 'm', &n->ref_time)) return bad;
        return {n, true};
    }
    if (w == "-readable" || w == "-writable" || w == "-executable") {
        Node* n = leaf(Kind::Access);
        n->letter = w[1];
        return {n, true};
    }
    if (w == "-fstype") {
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Fstype);
        n->text = std::string(arg);
        return {n, true};
    }
    if (w == "-print" || w == "-print0" || w == "-fprint" || w == "-fprint0") {
        Node* n = leaf(Kind::Print);
        n->terminator = w.ends_with("0") ? '\0' : '\n';
        if (!action_out(cx, s, w, w[1] == 'f', &n->out)) return bad;
        s.has_action = true;
        return {n, true};
    }
    if (w == "-ls" || w == "-fls") {
        Node* n = leaf(Kind::Ls);
        if (!action_out(cx, s, w, w == "-fls", &n->out)) return bad;
        s.has_action = true;
        return {n, true};
    }
    if (w == "-printf" || w == "-fprintf") {
        Node* n = leaf(Kind::Printf);
        if (!action_out(cx, s, w, w == "-fprintf", &n->out)) return bad;
        if (!take_arg(cx, s, w, &arg)) return bad;
        n->text = std::string(arg);
        check_format(cx, s, arg);
        s.has_action = true;
        return {n, true};
    }
    if (w == "-prune") return {leaf(Kind::Prune), true};
    if (w == "-quit") return {leaf(Kind::Quit), true};
    if (w == "-delete") {
        s.depth_first = true;
        s.has_action = true;
        return {leaf(Kind::Delete), true};
    }
    if (w == "-exec" || w == "-execdir" || w == "-ok" || w == "-okdir") {
        Node* n = leaf(Kind::Exec);
        if (!parse_exec(cx, s, n, w)) return bad;
        s.has_action = true;
        return {n, true};
    }
    if (w.size() == 8 && w.starts_with("-newer")) {
        if (!std::strchr("Bacm", w[6]) || !std::strchr("Bacmt", w[7])) {
            fail(cx, "invalid predicate `%s'", std::string(w).c_str());
            return bad;
        }
        if (!take_arg(cx, s, w, &arg)) return bad;
        Node* n = leaf(Kind::Newer);
        n->letter = w[6];
        if (w[7] == 't') {
            if (!parse_date(cx, s, arg, &n->ref_time)) {
                fail(cx, "I cannot figure out how to interpret %s as a date or time",
                     quote(arg).data());
                return bad;
            }
        } else if (!ref_time(cx, s, arg, w[7], &n->ref_time)) {
            return bad;
        }
        return {n, true};
    }
    if (w.size() > 1 && w[0] == '-') {
        fail(cx, "unknown predicate `%s'", std::string(w).c_str());
        return bad;
    }
    fail(cx, "paths must precede expression: `%s'", std::string(w).c_str());
    if (!s.last_dash.empty() && names_a_file(cx, w))
        fail(cx, "possible unquoted pattern after predicate `%s'?",
             std::string(s.last_dash).c_str());
    return bad;
}

Parsed parse_unary(Tool_Ctx& cx, State& s) {
    if (at_end(s) || stops_unary(peek(s))) return {};
    std::string_view w = peek(s);
    if (w == "!" || w == "-not") {
        s.pos++;
        Parsed p = parse_unary(cx, s);
        if (!p.ok) return p;
        if (!p.node) {
            fail(cx, "expected an expression after '%s'", std::string(w).c_str());
            return {nullptr, false};
        }
        Node* n = node(s, Kind::Not);
        n->left = p.node;
        return {n, true};
    }
    if (w == "(") {
        s.pos++;
        Parsed p = parse_list(cx, s);
        if (!p.ok) return p;
        if (at_end(s) || peek(s) != ")") {
            fail(cx, "invalid expression; I was expecting to find a ')' somewhere but did not see "
                     "one.");
            return {nullptr, false};
        }
        s.pos++;
        if (!p.node) {
            fail(cx, "invalid expression; empty parentheses are not allowed.");
            return {nullptr, false};
        }
        return p;
    }
    return parse_primary(cx, s);
}

Node* combine(State& s, Kind k, Node* a, Node* b) {
    Node* n = node(s, k);
    n->left = a;
    n->right = b;
    return n;
}

Parsed parse_and(Tool_Ctx& cx, State& s) {
    Parsed r = parse_unary(cx, s);
    if (!r.ok) return r;
    for (;;) {
        if (at_end(s)) return r;
        std::string_view w = peek(s);
        if (w == "-o" || w == "-or" || w == "," || w == ")") return r;
        if (w == "-a" || w == "-and") {
            s.pos++;
            if (!r.node) {
                fail(
                    cx,
                    "invalid expression; you have used a binary operator '%s' with nothing before it.",
                    std::string(w).c_str());
                return {nullptr, false};
            }
            Parsed p = parse_unary(cx, s);
            if (!p.ok) return p;
            if (!p.node) {
                fail(cx, "expected an expression after '%s'", std::string(w).c_str());
                return {nullptr, false};
            }
            r.node = combine(s, Kind::And, r.node, p.node);
            continue;
        }
        Parsed p = parse_unary(cx, s);
        if (!p.ok) return p;
        r.node = r.node ? combine(s, Kind::And, r.node, p.node) : p.node;
    }
}

Parsed parse_or(Tool_Ctx& cx, State& s) {
    Parsed r = parse_and(cx, s);
    if (!r.ok) return r;
    while (!at_end(s) && (peek(s) == "-o" || peek(s) == "-or")) {
        std::string_view w = s.words[s.pos++];
        if (!r.node) {
            fail(cx,
                 "invalid expression; you have used a binary operator '%s' with nothing before it.",
                 std::string(w).c_str());
            return {nullptr, false};
        }
        Parsed p = parse_and(cx, s);
        if (!p.ok) return p;
        if (!p.node) {
            fail(cx, "expected an expression after '%s'", std::string(w).c_str());
            return {nullptr, false};
        }
        r.node = combine(s, Kind::Or, r.node, p.node);
    }
    return r;
}

Parsed parse_list(Tool_Ctx& cx, State& s) {
    Parsed r = parse_or(cx, s);
    if (!r.ok) return r;
    while (!at_end(s) && peek(s) == ",") {
        s.pos++;
        Parsed p = parse_or(cx, s);
        if (!p.ok) return p;
        if (!p.node) {
            fail(cx, "expected an expression after '%s'", ",");
            return {nullptr, false};
        }
        r.node = combine(s, Kind::Comma, r.node ? r.node : node(s, Kind::True), p.node);
    }
    return r;
}

// ---- The rewrite ---------------------------------------------------------------------------

bool pure(const Node* n) {
    if (!n) return true;
    if (side_effect(n->kind)) return false;
    return pure(n->left) && pure(n->right);
}

int cost(const Node* n) {
    switch (n->kind) {
    case Kind::True:
    case Kind::False:
    case Kind::Name:
    case Kind::Path:
    case Kind::Regex:
    case Kind::Type: return 0;
    case Kind::Lname:
    case Kind::Xtype:
    case Kind::Empty:
    case Kind::Fstype: return 2;
    case Kind::And:
    case Kind::Or:
    case Kind::Comma: return std::max(cost(n->left), cost(n->right));
    case Kind::Not: return cost(n->left);
    default: return 1;
    }
}

void sort_by_cost(Node* n) {
    if (!n) return;
    sort_by_cost(n->left);
    sort_by_cost(n->right);
    if (n->kind == Kind::And && pure(n->left) && pure(n->right) && cost(n->right) < cost(n->left))
        std::swap(n->left, n->right);
}

bool has_kind(const Node* n, Kind a, Kind b) {
    if (!n) return false;
    return n->kind == a || n->kind == b || has_kind(n->left, a, b) || has_kind(n->right, a, b);
}

// Read-ahead workers end with the run, whichever way it ends.
struct Ahead_Guard {
    Tool_Ctx& cx;
    State& s;
    ~Ahead_Guard() { ahead_stop(cx, s); }
};

int find_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    State s;
    Ahead_Guard guard{cx, s};
    s.warn = stdin_is_tty(cx);
    s.now = base::wall_ns();
    s.reference = s.now;
    s.utf8 = locale_is_utf8(cx);
    s.std_out.kind = 0;
    s.std_err.kind = 1;
    // Leading options.
    size_t i = 0;
    for (; i < args.size(); i++) {
        std::string_view w = args[i];
        if (w == "--") {
            i++;
            break;
        }
        if (w == "-D") {
            if (i + 1 >= args.size()) {
                fail(cx, "Missing argument after the -D option.");
                return 1;
            }
            i++;
            continue;
        }
        if (w.starts_with("-D") || w.starts_with("-O")) continue;
        if (w == "--version") {
            print_version(cx);
            return 0;
        }
        if (w == "--help") {
            print_help(cx, find_help);
            return 0;
        }
        if (w.size() >= 2 && w[0] == '-' &&
            w.find_first_not_of("HLP", 1) == std::string_view::npos) {
            for (char c : w.substr(1)) s.symlink_mode = c == 'H' ? 1 : c == 'L' ? 2 : 0;
            continue;
        }
        break;
    }
    // Starting points.
    std::vector<std::string_view> starts;
    for (; i < args.size(); i++) {
        std::string_view w = args[i];
        if ((w.size() >= 2 && w[0] == '-') || w == "(" || w == "," || w == "!" || w == ")") break;
        starts.push_back(w);
    }
    s.words = args.subspan(i);
    Node* parsed = nullptr;
    if (!s.words.empty()) {
        std::string_view first = s.words[0];
        if (first == "," || first == "-o" || first == "-a" || first == "-or" || first == "-and") {
            fail(cx,
                 "invalid expression; you have used a binary operator '%s' with nothing before it.",
                 std::string(first).c_str());
            return 1;
        }
        Parsed p = parse_list(cx, s);
        if (!p.ok) return 1;
        if (!at_end(s)) {
            if (peek(s) == ")") fail(cx, "you have too many ')'");
            else fail(cx, "paths must precede expression: `%s'", std::string(peek(s)).c_str());
            return 1;
        }
        parsed = p.node;
    }
    Node* print = node(s, Kind::Print);
    print->out = &s.std_out;
    if (s.words.empty()) s.root = print;
    else if (s.has_action) s.root = parsed ? parsed : node(s, Kind::True);
    else s.root = parsed ? combine(s, Kind::And, parsed, print) : print;
    sort_by_cost(s.root);
    if (starts.empty()) starts.push_back(".");
    auto serial = run_lookup_env(cx, "KIVOTOOL_FIND_SERIAL");
    s.parallel = !has_kind(s.root, Kind::Delete, Kind::Exec) && (!serial || serial->empty());
    if (s.day_start) {
        int64_t t = s.now / 1000000000;
        int64_t g = utc_offset(cx, s, t);
        int64_t d = (t + g) >= 0 ? (t + g) / 86400 * 86400 : ((t + g) - 86399) / 86400 * 86400;
        s.reference = (d - g + 86400) * 1000000000;
    }
    for (std::string_view start : starts) {
        if (s.quit) break;
        auto st = fs_stat_at(fs_dir_fd(cx), start, false);
        if (!st) {
            fail(cx, "%s: %s", quote(start).data(), std::string(err_text(st.error())).c_str());
            s.status = 1;
            continue;
        }
        Entry e;
        e.path = std::string(start);
        e.start = start;
        e.kind = st->kind;
        e.status = *st;
        e.looked_up = true;
        e.follow = s.symlink_mode != 0;
        e.name = start;
        if (s.same_device) {
            s.root_device = st->dev;
            if (st->kind == File_Kind::Symlink && s.symlink_mode != 0)
                if (auto t = fs_stat_at(fs_dir_fd(cx), start, true)) s.root_device = t->dev;
        }
        descend_into(cx, s, e);
    }
    for (Exec_Rec& r : s.execs)
        if (r.plus && !r.batch.empty()) exec_flush(cx, s, r);
    for (Fout& f : s.outputs) {
        if (!f.buffer.empty()) {
            std::string_view b = f.buffer;
            while (!b.empty()) {
                ssize_t n = write(f.fd, b.data(), b.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                b.remove_prefix(size_t(n));
            }
        }
        close(f.fd);
    }
    out_flush(cx);
    return cx.write_failed ? 1 : s.status;
}

} // namespace

} // namespace find

Tool_Cmd find_cmd() {
    return {"find", find::find_main, "search for files in a folder tree", false, find::find_help};
}

} // namespace kt
