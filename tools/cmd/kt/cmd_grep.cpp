// grep: prints the lines of its inputs that match patterns, with the usual selection, context,
// prefix and colour options, over files, standard input and folder trees.
//
// Every input is read (never mapped, so a file cut short under us cannot raise SIGBUS) and
// searched a window at a time: the window holds whole lines, plus the lines a before-context may
// still need, so a pipe is searched as it arrives (`tail -f log | grep ERR` prints at once) and
// memory stays bounded by the longest line. Many plain strings (-F, or patterns that are all
// literals) are searched together by the engine's literal-set automaton, other patterns become
// one alternation, a lone literal is searched with a needle, and everything else goes to the
// engine's buffer-wide line search.
// Rows in tools/cmd/test/grep_test.cpp.
#include <charconv>
#include <fnmatch.h>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/number.h"
#include "base/text_rows.h"
#include "base/utf8.h"
#include "regex/litset.h"
#include "regex/needle.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/filters.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/opt.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/rx/rx.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

enum Grep_Opt {
    O_Extended = 1,
    O_Fixed,
    O_Basic,
    O_Perl,
    O_Regexp,
    O_File,
    O_Icase,
    O_Y,
    O_No_Icase,
    O_Word,
    O_Line,
    O_Null_Data,
    O_No_Messages,
    O_Invert,
    O_V,
    O_Max_Count,
    O_Byte_Offset,
    O_Line_Number,
    O_Line_Buffered,
    O_With_Filename,
    O_No_Filename,
    O_Label,
    O_Only_Matching,
    O_Quiet,
    O_Silent,
    O_Binary_Files,
    O_Text,
    O_Binary_Skip,
    O_Directories,
    O_Devices,
    O_Recursive,
    O_Deref_Recursive,
    O_Include,
    O_Exclude,
    O_Exclude_From,
    O_Exclude_Dir,
    O_Files_Without,
    O_Files_With,
    O_Count,
    O_Initial_Tab,
    O_Null,
    O_Before,
    O_Context_Digits,
    O_After,
    O_Context,
    O_Group_Sep,
    O_No_Group_Sep,
    O_Color,
    O_Colour,
    O_Binary,
    O_Unix_Offsets,
};

constexpr Opt_Spec grep_opts[] = {
    {'E', "extended-regexp", Opt_Arg::None, O_Extended},
    {'F', "fixed-strings", Opt_Arg::None, O_Fixed},
    {'G', "basic-regexp", Opt_Arg::None, O_Basic},
    {'P', "perl-regexp", Opt_Arg::None, O_Perl},
    {'e', "regexp", Opt_Arg::Required, O_Regexp},
    {'f', "file", Opt_Arg::Required, O_File},
    {'i', "ignore-case", Opt_Arg::None, O_Icase},
    {'y', {}, Opt_Arg::None, O_Y},
    {0, "no-ignore-case", Opt_Arg::None, O_No_Icase},
    {'w', "word-regexp", Opt_Arg::None, O_Word},
    {'x', "line-regexp", Opt_Arg::None, O_Line},
    {'z', "null-data", Opt_Arg::None, O_Null_Data},
    {'s', "no-messages", Opt_Arg::None, O_No_Messages},
    {'v', "invert-match", Opt_Arg::None, O_Invert},
    {'V', {}, Opt_Arg::None, O_V},
    {'m', "max-count", Opt_Arg::Required, O_Max_Count},
    {'b', "byte-offset", Opt_Arg::None, O_Byte_Offset},
    {'n', "line-number", Opt_Arg::None, O_Line_Number},
    {0, "line-buffered", Opt_Arg::None, O_Line_Buffered},
    {'H', "with-filename", Opt_Arg::None, O_With_Filename},
    {'h', "no-filename", Opt_Arg::None, O_No_Filename},
    {0, "label", Opt_Arg::Required, O_Label},
    {'o', "only-matching", Opt_Arg::None, O_Only_Matching},
    {'q', "quiet", Opt_Arg::None, O_Quiet},
    {0, "silent", Opt_Arg::None, O_Silent},
    {0, "binary-files", Opt_Arg::Required, O_Binary_Files},
    {'a', "text", Opt_Arg::None, O_Text},
    {'I', {}, Opt_Arg::None, O_Binary_Skip},
    {'d', "directories", Opt_Arg::Required, O_Directories},
    {'D', "devices", Opt_Arg::Required, O_Devices},
    {'r', "recursive", Opt_Arg::None, O_Recursive},
    {'R', "dereference-recursive", Opt_Arg::None, O_Deref_Recursive},
    {0, "include", Opt_Arg::Required, O_Include},
    {0, "exclude", Opt_Arg::Required, O_Exclude},
    {0, "exclude-from", Opt_Arg::Required, O_Exclude_From},
    {0, "exclude-dir", Opt_Arg::Required, O_Exclude_Dir},
    {'L', "files-without-match", Opt_Arg::None, O_Files_Without},
    {'l', "files-with-matches", Opt_Arg::None, O_Files_With},
    {'c', "count", Opt_Arg::None, O_Count},
    {'T', "initial-tab", Opt_Arg::None, O_Initial_Tab},
    {'Z', "null", Opt_Arg::None, O_Null},
    {'B', "before-context", Opt_Arg::Required, O_Before},
    {'A', "after-context", Opt_Arg::Required, O_After},
    {'C', "context", Opt_Arg::Required, O_Context},
    {0, "group-separator", Opt_Arg::Required, O_Group_Sep},
    {0, "no-group-separator", Opt_Arg::None, O_No_Group_Sep},
    {0, "color", Opt_Arg::Optional, O_Color},
    {0, "colour", Opt_Arg::Optional, O_Colour},
    {'U', "binary", Opt_Arg::None, O_Binary},
    {'u', "unix-byte-offsets", Opt_Arg::None, O_Unix_Offsets},
    {0, "help", Opt_Arg::None, Opt_Help},
    {0, "version", Opt_Arg::None, Opt_Version},
};

constexpr char grep_help[] =
    "Usage: grep [OPTION]... PATTERNS [FILE]...\n"
    "Print the lines of each FILE that match PATTERNS.\n"
    "PATTERNS may hold several patterns, one per line.\n"
    "\n"
    "Patterns:\n"
    "  -E, --extended-regexp     extended regular expressions\n"
    "  -F, --fixed-strings       plain strings\n"
    "  -G, --basic-regexp        basic regular expressions (the default)\n"
    "  -P, --perl-regexp         Perl-like regular expressions\n"
    "  -e, --regexp=PATTERNS     search for PATTERNS (may be repeated)\n"
    "  -f, --file=FILE           read PATTERNS from FILE, one per line\n"
    "  -i, --ignore-case         letters match either case\n"
    "      --no-ignore-case      letters match only their own case\n"
    "  -w, --word-regexp         a match must be a whole word\n"
    "  -x, --line-regexp         a match must be a whole line\n"
    "  -z, --null-data           lines end with a NUL byte\n"
    "\n"
    "Messages and output:\n"
    "  -s, --no-messages         say nothing about unreadable files\n"
    "  -v, --invert-match        select the lines that do not match\n"
    "  -V, --version             show the version\n"
    "      --help                show this help\n"
    "  -m, --max-count=NUM       stop after NUM selected lines per file\n"
    "  -b, --byte-offset         show the byte offset of each line\n"
    "  -n, --line-number         show the number of each line\n"
    "      --line-buffered       accepted; lines leave as they are found anyway\n"
    "  -H, --with-filename       show the file name of each line\n"
    "  -h, --no-filename         never show file names\n"
    "      --label=LABEL         the name shown for standard input\n"
    "  -o, --only-matching       show only the matching parts, one per line\n"
    "  -q, --quiet, --silent     print nothing; the status tells\n"
    "      --binary-files=TYPE   what to do with files holding NUL bytes:\n"
    "                            'binary', 'text' or 'without-match'\n"
    "  -a, --text                same as --binary-files=text\n"
    "  -I                        same as --binary-files=without-match\n"
    "  -d, --directories=ACTION  folder operands: 'read', 'recurse' or 'skip'\n"
    "  -D, --devices=ACTION      devices, pipes and sockets: 'read' or 'skip'\n"
    "  -r, --recursive           search folders and everything below them\n"
    "  -R, --dereference-recursive  the same, following symbolic links\n"
    "      --include=GLOB        in folders, search only files named like GLOB\n"
    "      --exclude=GLOB        skip files named like GLOB\n"
    "      --exclude-from=FILE   skip files named like the globs in FILE\n"
    "      --exclude-dir=GLOB    skip folders named like GLOB\n"
    "  -L, --files-without-match  show only the names of files without a match\n"
    "  -l, --files-with-matches  show only the names of files with a match\n"
    "  -c, --count               show only the number of selected lines\n"
    "  -T, --initial-tab         line the text up after a tab\n"
    "  -Z, --null                end file names with a NUL byte\n"
    "\n"
    "Context:\n"
    "  -B, --before-context=NUM  show NUM lines before each selected line\n"
    "  -A, --after-context=NUM   show NUM lines after each selected line\n"
    "  -C, --context=NUM         show NUM lines before and after\n"
    "  -NUM                      same as --context=NUM\n"
    "      --group-separator=SEP  the line between context groups (default --)\n"
    "      --no-group-separator  nothing between context groups\n"
    "      --color[=WHEN], --colour[=WHEN]\n"
    "                            colour the matches: 'always', 'never' or 'auto'\n"
    "  -U, --binary              accepted; changes nothing\n"
    "\n"
    "FILE '-' is standard input; with no FILE, standard input is searched, or '.'\n"
    "with -r. Names are shown when there are two FILEs or more, or with -r.\n"
    "Exit status: 0 when a line is selected, 1 when none is, 2 on an error (0 with\n"
    "-q and a match).\n";

enum class Binary_Files : uint8_t { Binary = 0, Text = 1, Without_Match = 2 };
enum class Dir_Action : uint8_t { Read = 0, Skip = 1, Recurse = 2 };

// Bytes asked of each read; a pipe hands over what it holds, so lines leave as they come.
constexpr size_t Grep_Read = 262144;

// A literal prepared for repeated search, compared ignoring ASCII case when `fold`.
struct Finder {
    regex::Needle needle{};
    bool fold = false;
    base::Allocator alloc{};
    Finder() = default;
    Finder(Tool_Ctx& cx, std::string_view text, bool fold_case) : fold(fold_case), alloc(cx.alloc) {
        std::string lower(text);
        if (fold)
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
        needle = regex::needle_make(reinterpret_cast<const uint8_t*>(lower.data()),
                                    int64_t(lower.size()), alloc);
        if (!lower.empty() && needle.len == 0) throw std::bad_alloc();
    }
    Finder(Finder&& o) noexcept : needle(o.needle), fold(o.fold), alloc(o.alloc) {
        o.needle = regex::Needle{};
    }
    Finder& operator=(Finder&& o) noexcept {
        std::swap(needle, o.needle);
        std::swap(fold, o.fold);
        std::swap(alloc, o.alloc);
        return *this;
    }
    ~Finder() { regex::needle_free(needle, alloc); }
    Finder(const Finder&) = delete;
    Finder& operator=(const Finder&) = delete;

    // The first occurrence at or after `from`, or -1; an empty literal is found at `from`.
    int64_t find(std::string_view hay, int64_t from) const {
        if (from > int64_t(hay.size())) return -1;
        auto* p = reinterpret_cast<const uint8_t*>(hay.data()) + from;
        int64_t n = int64_t(hay.size()) - from;
        int64_t i = fold ? regex::needle_find_fold(p, n, needle) : regex::needle_find(p, n, needle);
        return i < 0 ? -1 : from + i;
    }
};

// Many plain strings searched in one pass: the literal-set automaton finds the leftmost start
// (and the longest string there); the strings themselves, folded under -i, answer which other
// lengths also match at a start, for the word and line rules.
struct String_Set {
    regex::Lit_Set* set = nullptr;
    std::unordered_set<std::string_view> words; // views into `folded` or the fixed strings
    std::vector<std::string> folded;
    size_t shortest = 0, longest = 0;
    std::string probe; // a folded candidate under -i
    String_Set() = default;
    String_Set(const String_Set&) = delete;
    String_Set& operator=(const String_Set&) = delete;
    ~String_Set() { regex::lit_set_free(set); }
};

struct Grep {
    // Options.
    rx::Syntax syntax = rx::Syntax::Basic;
    bool fixed = false;
    std::vector<std::string> patterns;
    bool patterns_given = false;
    bool ignore_case = false, invert = false;
    rx::Whole whole = rx::Whole::Any;
    bool count_only = false;
    int list_files = 0;
    int64_t max_count = -1;
    bool only_matching = false, quiet = false, no_messages = false, byte_offset = false;
    int with_filename = -1;
    std::string label = "(standard input)";
    bool line_number = false, initial_tab = false, null_after_name = false, null_data = false;
    int64_t after_context = 0, before_context = 0;
    bool colour = false;
    std::string group_separator = "--";
    bool no_group_separator = false;
    Binary_Files binary_files = Binary_Files::Binary;
    Dir_Action directories = Dir_Action::Read;
    bool dereference = false, skip_devices = false;
    std::vector<std::string> include, exclude, exclude_dir;
    bool utf8 = false;
    char eol = '\n';

    // Compiled patterns.
    std::vector<rx::Rx_Owner> regexes;
    std::vector<std::string> fixed_strings;
    std::vector<Finder> fixed_finders; // one per fixed string
    bool match_all = false;
    bool finder_ready = false, finder_decides = false;
    String_Set strings; // its `set` is made for two fixed strings or more

    std::string colour_ms = "01;31", colour_fn = "35", colour_ln = "32", colour_bn = "32",
                colour_se = "36";

    bool matched = false, failed = false;
    Byte_Buf buf;                                         // the window of the current input
    std::vector<std::pair<uint64_t, uint64_t>> dir_stack; // (device, inode) of open folders
    explicit Grep(Tool_Ctx& cx) : buf(cx) {}
};

// One input being searched. Offsets are from the start of the input; the window g.buf starts at
// `base`.
struct Scan {
    std::string_view name;
    int64_t base = 0;
    int64_t pos = 0;       // next line to search
    int64_t last_end = -1; // end of the last printed line, -1 before any
    int64_t owed = 0;      // after-context lines still to print
    int64_t selected = 0;
    int64_t pad_width = 0;
    int64_t counted_pos = 0, counted_line = 1; // line-number cache
    bool printing = true;                      // lines are printed (not -c, -l, -L)
    bool out_quiet = false;                    // nothing of this input is printed
    bool stop_on_match = false;                // one selected line ends the input
    bool binary = false;
    int64_t selected_at_binary = -1; // selected lines when the input turned out binary
    bool encoding_error = false;     // a line was held back for ill-formed UTF-8
    bool max_reached = false;
    int64_t after_last_selected = 0; // where standard input is left after -m
    // The next matching line at or after pos, for -v.
    bool cache_filled = false, cache_found = false;
    int64_t cache_start = 0, cache_end = 0;
};

// ---- options -------------------------------------------------------------------------------

void split_lines(std::string_view text, std::vector<std::string>& out) {
    for (;;) {
        size_t nl = text.find('\n');
        out.emplace_back(text.substr(0, nl));
        if (nl == std::string_view::npos) return;
        text.remove_prefix(nl + 1);
    }
}

std::string cstr(std::string_view s) { return std::string(s); }

// A whole named file, or standard input for "-"; false after reporting the failure.
bool read_named(Tool_Ctx& cx, std::string_view name, std::string& out) {
    if (name == "-") {
        auto r = read_whole(cx, &cx.in, cx.alloc);
        if (!r) {
            fail(cx, "%s: %s", "-", cstr(err_text(r.error())).c_str());
            return false;
        }
        out.assign(*r);
        base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
        return true;
    }
    auto f = fs_open(cx, name, Open_Read, 0);
    if (!f) {
        fail(cx, "%s: %s", cstr(name).c_str(), cstr(err_text(f.error())).c_str());
        return false;
    }
    auto r = read_whole(cx, f->stream(), cx.alloc);
    if (!r) {
        fail(cx, "%s: %s", cstr(name).c_str(), cstr(err_text(r.error())).c_str());
        return false;
    }
    out.assign(*r);
    base::mem_free(cx.alloc, const_cast<char*>(r->data()), r->size());
    return true;
}

void colours_set(Tool_Ctx& cx, Grep& g) {
    auto v = run_lookup_env(cx, "GREP_COLORS");
    if (!v) return;
    std::string_view rest = *v;
    for (;;) {
        size_t colon = rest.find(':');
        std::string_view item = rest.substr(0, colon);
        if (item.find('=') == 2) {
            std::string_view key = item.substr(0, 2), val = item.substr(3);
            if (key == "mt" || key == "ms") g.colour_ms = val;
            else if (key == "fn") g.colour_fn = val;
            else if (key == "ln") g.colour_ln = val;
            else if (key == "bn") g.colour_bn = val;
            else if (key == "se") g.colour_se = val;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
}

// ---- patterns ------------------------------------------------------------------------------

bool has_high_byte(std::string_view s) {
    for (char c : s)
        if ((unsigned char)c >= 0x80) return true;
    return false;
}

// Fixed strings as one extended pattern: every special byte escaped, joined with "|".
std::string fixed_as_extended(const std::vector<std::string>& strings) {
    std::string out;
    for (size_t i = 0; i < strings.size(); i++) {
        if (i) out += '|';
        for (char c : strings[i]) {
            if (std::string_view("$()*+.?[\\]^{|}").find(c) != std::string_view::npos) out += '\\';
            out += c;
        }
    }
    return out;
}

rx::Compiled compile_one(Tool_Ctx& cx, const Grep& g, std::string_view p, rx::Syntax syntax,
                         rx::Whole whole) {
    // With NUL-ended records a newline is an ordinary byte, which "." and "[^x]" match (Perl
    // patterns keep their own reading of ".").
    uint8_t mode = g.null_data && syntax != rx::Syntax::Perl ? rx::Mode_Dot_Newline : 0;
    return rx::compile(p, syntax, g.ignore_case, g.utf8, whole, mode, cx.alloc);
}

// Whether every pattern is a plain literal (exact, or under -i of ASCII bytes only, which the
// set folds as the engine would); `out` gets the literals.
bool all_literals(Tool_Ctx& cx, const Grep& g, std::vector<std::string>& out) {
    std::vector<std::string> lits;
    for (size_t i = 0; i < g.patterns.size(); i++) {
        rx::Rx_Owner any;
        const rx::Rx* r = g.regexes[i].rx;
        if (g.whole != rx::Whole::Any) {
            any = rx::Rx_Owner(compile_one(cx, g, g.patterns[i], g.syntax, rx::Whole::Any).rx);
            r = any.rx;
        }
        if (!r || !r->pure_literal || r->literal.empty() || r->backrefs) return false;
        if (g.ignore_case && has_high_byte(r->literal)) return false;
        lits.emplace_back(r->literal);
    }
    out = std::move(lits);
    return true;
}

// Prepares g.strings for two fixed strings or more; leaves it empty where the automaton cannot
// serve (an empty string, a string holding the record end, no memory).
void make_string_set(Tool_Ctx& cx, Grep& g) {
    String_Set& st = g.strings;
    std::vector<std::string_view> views;
    for (const std::string& s : g.fixed_strings) {
        if (s.empty() || s.find(g.eol) != std::string::npos) return;
        views.push_back(s);
    }
    regex::Lit_Set_Options so;
    so.fold = g.ignore_case;
    so.longest = true;
    st.set = regex::lit_set_new(views.data(), int64_t(views.size()), so, cx.alloc);
    if (!st.set) return;
    st.shortest = SIZE_MAX;
    if (g.ignore_case) {
        st.folded.reserve(views.size());
        for (std::string_view v : views) {
            std::string f(v);
            for (char& c : f)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
            st.folded.push_back(std::move(f));
        }
        for (const std::string& f : st.folded) st.words.insert(f);
    } else {
        for (std::string_view v : views) st.words.insert(v);
    }
    for (std::string_view v : views) {
        st.shortest = std::min(st.shortest, v.size());
        st.longest = std::max(st.longest, v.size());
    }
}

// Whether the bytes are one of the set's strings.
bool set_holds(const Grep& g, String_Set& st, std::string_view bytes) {
    if (!g.ignore_case) return st.words.count(bytes) != 0;
    st.probe.assign(bytes);
    for (char& c : st.probe)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return st.words.count(st.probe) != 0;
}

// Turns the patterns into compiled patterns or plain strings; false after reporting an error.
bool compile_patterns(Tool_Ctx& cx, Grep& g) {
    if (g.fixed) {
        for (const std::string& p : g.patterns) {
            if (p.empty() && g.whole == rx::Whole::Any) g.match_all = true;
            g.fixed_strings.push_back(p);
        }
        // Ignoring case beyond ASCII takes the engine's case folding: an upper-cased copy
        // compared byte by byte would miss "é" in "É".
        bool high = false;
        for (const std::string& p : g.fixed_strings) high = high || has_high_byte(p);
        if (g.ignore_case && g.utf8 && high && !g.match_all) {
            rx::Compiled c = compile_one(cx, g, fixed_as_extended(g.fixed_strings),
                                         rx::Syntax::Extended, g.whole);
            if (c.rx) {
                g.regexes.emplace_back(c.rx);
                g.fixed = false;
                g.fixed_strings.clear();
            }
        }
    } else {
        for (const std::string& p : g.patterns) {
            rx::Compiled c = compile_one(cx, g, p, g.syntax, g.whole);
            static constexpr std::pair<uint8_t, const char*> warns_source[] = {
                {rx::Star_At_Start, "* at start of expression"},
                {rx::Plus_At_Start, "+ at start of expression"},
                {rx::Quest_At_Start, "? at start of expression"},
                {rx::Brace_At_Start, "{...} at start of expression"},
            };
            static constexpr auto warns =
                base::text_rows<warns_source, &std::pair<uint8_t, const char*>::second>();
            for (auto [bit, text] : warns)
                if (c.warnings & bit) fail(cx, "warning: %s", text);
            if (!c.rx) {
                fail(cx, "%s", cstr(rx::error_text(c.error)).c_str());
                return false;
            }
            g.regexes.emplace_back(c.rx);
        }
    }

    // One literal under -w or -x is searched as a plain string with the word or line rule.
    if (!g.fixed && g.patterns.size() == 1 && g.syntax != rx::Syntax::Perl &&
        g.whole != rx::Whole::Any) {
        rx::Compiled c = compile_one(cx, g, g.patterns[0], g.syntax, rx::Whole::Any);
        rx::Rx_Owner any(c.rx);
        if (any && any->pure_literal && !any->literal.empty()) {
            g.fixed = true;
            g.regexes.clear();
            g.fixed_strings.assign(1, std::string(any->literal));
        }
    }

    // Patterns that are all plain literals are searched as fixed strings.
    if (!g.fixed && g.patterns.size() >= 2 && g.regexes.size() == g.patterns.size() &&
        g.syntax != rx::Syntax::Perl && all_literals(cx, g, g.fixed_strings)) {
        g.fixed = true;
        g.regexes.clear();
    }
    if (g.fixed && !g.match_all && g.fixed_strings.size() >= 2) make_string_set(cx, g);

    // Many patterns become one alternation, searched in one pass.
    if (!g.match_all && g.syntax != rx::Syntax::Perl && !g.strings.set) {
        if (g.fixed && g.fixed_strings.size() >= 2) {
            rx::Compiled c = compile_one(cx, g, fixed_as_extended(g.fixed_strings),
                                         rx::Syntax::Extended, g.whole);
            if (c.rx) {
                g.regexes.clear();
                g.regexes.emplace_back(c.rx);
                g.fixed = false;
                g.fixed_strings.clear();
            }
        } else if (!g.fixed && g.regexes.size() >= 2) {
            bool mergeable = true;
            for (size_t i = 0; i < g.regexes.size(); i++) {
                mergeable = mergeable && !g.regexes[i]->backrefs;
                if (g.syntax == rx::Syntax::Extended)
                    mergeable = mergeable && !rx::stray_close_paren(g.patterns[i]);
            }
            if (mergeable) {
                bool ere = g.syntax == rx::Syntax::Extended;
                std::string all;
                for (size_t i = 0; i < g.patterns.size(); i++) {
                    if (i) all += ere ? "|" : "\\|";
                    all += ere ? "(" : "\\(";
                    all += g.patterns[i];
                    all += ere ? ")" : "\\)";
                }
                rx::Compiled c = compile_one(cx, g, all, g.syntax, g.whole);
                if (c.rx) {
                    g.regexes.clear();
                    g.regexes.emplace_back(c.rx);
                }
            }
        }
    }

    if (g.fixed && !g.strings.set) {
        for (const std::string& s : g.fixed_strings)
            g.fixed_finders.emplace_back(cx, s, g.ignore_case);
        if (!g.match_all && g.fixed_strings.size() == 1 && !g.fixed_strings[0].empty()) {
            g.finder_ready = true;
            g.finder_decides = g.whole == rx::Whole::Any;
        }
    }
    return true;
}

// ---- matching ------------------------------------------------------------------------------

bool ascii_word_byte(unsigned char c) {
    return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Whether a word character ends just before `at` / starts at `at`; beyond ASCII only in a UTF-8
// locale, where letters and digits of every script are word characters.
bool word_before(const Grep& g, std::string_view s, size_t at) {
    if (at == 0) return false;
    auto c = (unsigned char)s[at - 1];
    if (c < 0x80 || !g.utf8) return ascii_word_byte(c);
    size_t start = at - 1;
    while (start > 0 && at - start < 4 && ((unsigned char)s[start] & 0xC0) == 0x80) start--;
    base::Utf8_Decoded d = base::utf8_decode(s, start);
    return d.valid && start + d.len == at && regex::is_word_char(int32_t(d.cp), false);
}

bool word_after(const Grep& g, std::string_view s, size_t at) {
    if (at >= s.size()) return false;
    auto c = (unsigned char)s[at];
    if (c < 0x80 || !g.utf8) return ascii_word_byte(c);
    base::Utf8_Decoded d = base::utf8_decode(s, at);
    return d.valid && regex::is_word_char(int32_t(d.cp), false);
}

bool equal_fold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        auto x = (unsigned char)a[i], y = (unsigned char)b[i];
        if (x >= 'A' && x <= 'Z') x = x + 32;
        if (y >= 'A' && y <= 'Z') y = y + 32;
        if (x != y) return false;
    }
    return true;
}

// Fixed string `k` at or after `from` in a line, under the line and word rules.
bool match_at(const Grep& g, std::string_view line, size_t k, int64_t from, int64_t* s,
              int64_t* e) {
    const std::string& fs = g.fixed_strings[k];
    if (g.whole == rx::Whole::Line) {
        if (from != 0 || !(g.ignore_case ? equal_fold(line, fs) : line == fs)) return false;
        *s = 0;
        *e = int64_t(line.size());
        return true;
    }
    const Finder& f = g.fixed_finders[k];
    for (;;) {
        int64_t h = f.find(line, from);
        if (h < 0) return false;
        size_t end = size_t(h) + fs.size();
        if (g.whole == rx::Whole::Word &&
            (word_before(g, line, size_t(h)) || word_after(g, line, end))) {
            from = h + 1;
            continue;
        }
        *s = h;
        *e = int64_t(end);
        return true;
    }
}

// The leftmost (then longest) match of the string set at or after `from` in a line, under the
// line and word rules.
bool set_match(Grep& g, std::string_view line, int64_t from, int64_t* s, int64_t* e) {
    String_Set& st = g.strings;
    if (g.whole == rx::Whole::Line) {
        if (from != 0 || !set_holds(g, st, line)) return false;
        *s = 0;
        *e = int64_t(line.size());
        return true;
    }
    const auto* text = reinterpret_cast<const uint8_t*>(line.data());
    const int64_t n = int64_t(line.size());
    while (from <= n) {
        regex::Lit_Match m = regex::lit_set_find(*st.set, text, n, from);
        if (!m.found) return false;
        if (g.whole == rx::Whole::Any) {
            *s = m.start;
            *e = m.end;
            return true;
        }
        // Every string starting here, longest first, until one stands as a whole word.
        if (!word_before(g, line, size_t(m.start))) {
            for (int64_t len = m.end - m.start; len >= int64_t(st.shortest); len--) {
                if (len < m.end - m.start &&
                    !set_holds(g, st, line.substr(size_t(m.start), size_t(len))))
                    continue;
                if (word_after(g, line, size_t(m.start + len))) continue;
                *s = m.start;
                *e = m.start + len;
                return true;
            }
        }
        from = m.start + 1;
    }
    return false;
}

bool line_matches(Grep& g, std::string_view line) {
    if (g.match_all) return true;
    int64_t s, e;
    if (g.strings.set) return set_match(g, line, 0, &s, &e);
    if (g.fixed) {
        for (size_t k = 0; k < g.fixed_strings.size(); k++)
            if (match_at(g, line, k, 0, &s, &e)) return true;
        return false;
    }
    for (rx::Rx_Owner& r : g.regexes)
        if (rx::is_match(*r, line)) return true;
    return false;
}

int64_t index_eol(std::string_view text, int64_t from, char eol) {
    const void* p =
        std::memchr(text.data() + from, (unsigned char)eol, size_t(int64_t(text.size()) - from));
    return p ? static_cast<const char*>(p) - text.data() : int64_t(text.size());
}

// The first line at or after `from` (a line start) of `text` (whole lines) holding a match.
bool line_search(Grep& g, std::string_view text, int64_t from, int64_t* ls, int64_t* le) {
    const int64_t n = int64_t(text.size());
    if (from >= n) return false;
    const char eol = g.eol;
    if (g.match_all) {
        *ls = from;
        *le = index_eol(text, from, eol);
        return true;
    }
    if (g.finder_ready) {
        const Finder& f = g.fixed_finders[0];
        const int64_t len = int64_t(g.fixed_strings[0].size());
        while (from < n) {
            int64_t h = f.find(text, from);
            if (h < 0) return false;
            int64_t back = regex::find_byte_last(
                reinterpret_cast<const uint8_t*>(text.data()) + from, h - from, uint8_t(eol));
            int64_t s = back < 0 ? from : from + back + 1;
            int64_t e = index_eol(text, h, eol);
            int64_t ms, me;
            if (h + len <= e &&
                (g.finder_decides ||
                 match_at(g, text.substr(size_t(s), size_t(e - s)), 0, 0, &ms, &me))) {
                *ls = s;
                *le = e;
                return true;
            }
            from = e + 1;
        }
        return false;
    }
    if (g.strings.set && g.whole != rx::Whole::Line) {
        // Each hit of the automaton names a line that may hold a match; under -w the line is
        // checked whole.
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        while (from < n) {
            regex::Lit_Match m = regex::lit_set_find(*g.strings.set, bytes, n, from);
            if (!m.found) return false;
            int64_t back = regex::find_byte_last(bytes + from, m.start - from, uint8_t(eol));
            int64_t s = back < 0 ? from : from + back + 1;
            int64_t e = index_eol(text, m.end, eol);
            int64_t ms, me;
            if (g.whole == rx::Whole::Any ||
                set_match(g, text.substr(size_t(s), size_t(e - s)), 0, &ms, &me)) {
                *ls = s;
                *le = e;
                return true;
            }
            from = e + 1;
        }
        return false;
    }
    if (!g.fixed && g.regexes.size() == 1) {
        regex::Line l = rx::next_line_match(*g.regexes[0], text, from, uint8_t(eol));
        if (!l.found) return false;
        *ls = l.start;
        *le = l.end;
        return true;
    }
    while (from < n) {
        int64_t e = index_eol(text, from, eol);
        if (line_matches(g, text.substr(size_t(from), size_t(e - from)))) {
            *ls = from;
            *le = e;
            return true;
        }
        from = e + 1;
    }
    return false;
}

// The leftmost match at or after `from` across all patterns; among equal starts the longest.
bool first_match(Grep& g, std::string_view line, int64_t from, int64_t* s, int64_t* e) {
    bool found = false;
    auto take = [&](int64_t a, int64_t b) {
        if (!found || a < *s || (a == *s && b > *e)) {
            *s = a;
            *e = b;
            found = true;
        }
    };
    if (g.strings.set) return set_match(g, line, from, s, e);
    if (g.fixed) {
        for (size_t k = 0; k < g.fixed_strings.size(); k++) {
            int64_t a, b;
            if (match_at(g, line, k, from, &a, &b)) take(a, b);
        }
        return found;
    }
    for (rx::Rx_Owner& r : g.regexes) {
        int64_t slots[2] = {-1, -1};
        if (rx::find_caps(*r, line, from, slots)) take(slots[0], slots[1]);
    }
    return found;
}

// ---- output --------------------------------------------------------------------------------

void colored(Tool_Ctx& cx, const Grep& g, const std::string& colour, std::string_view text) {
    if (!g.colour || colour.empty()) {
        out_bytes(cx, text);
        return;
    }
    out_bytes(cx, "\33[");
    out_bytes(cx, colour);
    out_bytes(cx, "m\33[K");
    out_bytes(cx, text);
    out_bytes(cx, "\33[m\33[K");
}

void put_sep(Tool_Ctx& cx, const Grep& g, char sep) {
    colored(cx, g, g.colour_se, std::string_view(&sep, 1));
}

// Formatted on the stack: a line number per printed line must not grow any arena.
void put_number(Tool_Ctx& cx, const Grep& g, const Scan& sc, int64_t v, const std::string& colour) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    size_t n = size_t(end - digits);
    char text[48];
    size_t pad = g.initial_tab && int64_t(n) < sc.pad_width
                     ? std::min(size_t(sc.pad_width) - n, sizeof text - n)
                     : 0;
    std::memset(text, ' ', pad);
    std::memcpy(text + pad, digits, n);
    colored(cx, g, colour, std::string_view(text, pad + n));
}

int64_t line_number_at(const Grep& g, Scan& sc, int64_t abs) {
    // Lines are printed in increasing order, so the count only ever moves forward.
    std::string_view w = g.buf.view();
    if (abs <= sc.counted_pos) return sc.counted_line;
    sc.counted_line += int64_t(count_byte(w.data() + (sc.counted_pos - sc.base),
                                          size_t(abs - sc.counted_pos), (unsigned char)g.eol));
    sc.counted_pos = abs;
    return sc.counted_line;
}

void put_prefix(Tool_Ctx& cx, const Grep& g, Scan& sc, int64_t line_abs, int64_t offset, char sep) {
    bool any = false;
    if (g.with_filename == 1) {
        colored(cx, g, g.colour_fn, sc.name);
        if (g.null_after_name) out_byte(cx, '\0');
        else put_sep(cx, g, sep);
        any = true;
    }
    if (g.line_number) {
        put_number(cx, g, sc, line_number_at(g, sc, line_abs), g.colour_ln);
        put_sep(cx, g, sep);
        any = true;
    }
    if (g.byte_offset) {
        put_number(cx, g, sc, offset, g.colour_bn);
        put_sep(cx, g, sep);
        any = true;
    }
    if (g.initial_tab && any) out_byte(cx, '\t');
}

// Bytes a UTF-8 locale cannot show as text make the input binary; such a line is held back.
bool held_back(const Grep& g, Scan& sc, std::string_view bytes) {
    if (!g.utf8 || g.binary_files == Binary_Files::Text || !has_high_byte(bytes) ||
        base::utf8_valid(bytes))
        return false;
    sc.encoding_error = true;
    return true;
}

// One line of the window ([s, e) relative to it): a selected line (sep ':') or context ('-').
void print_line(Tool_Ctx& cx, Grep& g, Scan& sc, int64_t s, int64_t e, bool selected) {
    std::string_view w = g.buf.view();
    std::string_view line = w.substr(size_t(s), size_t(e - s));
    const int64_t abs = sc.base + s;
    const char sep = selected ? ':' : '-';
    if (g.only_matching) {
        if (!selected || g.invert) return;
        int64_t from = 0, ms, me;
        while (from <= int64_t(line.size()) && first_match(g, line, from, &ms, &me)) {
            if (me == ms) {
                from = ms + 1;
                continue;
            }
            std::string_view part = line.substr(size_t(ms), size_t(me - ms));
            if (!held_back(g, sc, part)) {
                put_prefix(cx, g, sc, abs, abs + ms, sep);
                colored(cx, g, g.colour_ms, part);
                out_byte(cx, g.eol);
            }
            from = me;
        }
        return;
    }
    if (held_back(g, sc, line)) return;
    put_prefix(cx, g, sc, abs, abs, sep);
    if (g.colour && selected && !g.invert && !g.colour_ms.empty()) {
        int64_t from = 0, done = 0, ms, me;
        while (from <= int64_t(line.size()) && first_match(g, line, from, &ms, &me)) {
            if (me == ms) {
                from = ms + 1;
                continue;
            }
            out_bytes(cx, line.substr(size_t(done), size_t(ms - done)));
            colored(cx, g, g.colour_ms, line.substr(size_t(ms), size_t(me - ms)));
            from = done = me;
        }
        out_bytes(cx, line.substr(size_t(done)));
    } else {
        out_bytes(cx, line);
    }
    out_byte(cx, g.eol);
}

void put_name_line(Tool_Ctx& cx, const Grep& g, std::string_view name) {
    colored(cx, g, g.colour_fn, name);
    if (g.null_after_name) out_byte(cx, '\0');
    else out_byte(cx, '\n');
}

// Owed after-context lines from last_end up to `limit` (relative; exclusive).
void print_owed(Tool_Ctx& cx, Grep& g, Scan& sc, int64_t limit) {
    std::string_view w = g.buf.view();
    while (sc.owed > 0) {
        int64_t s = sc.last_end + 1 - sc.base;
        if (s >= limit || s >= int64_t(w.size())) return;
        int64_t e = index_eol(w, s, g.eol);
        print_line(cx, g, sc, s, e, false);
        sc.last_end = sc.base + e;
        sc.owed--;
    }
}

// Prints a selected line [s, e) (relative) with its context.
void print_selected(Tool_Ctx& cx, Grep& g, Scan& sc, int64_t s, int64_t e) {
    std::string_view w = g.buf.view();
    print_owed(cx, g, sc, s);
    // Walk back over the before-context, never to a printed line.
    int64_t first = s;
    for (int64_t k = 0; k < g.before_context; k++) {
        if (first == 0 || sc.base + first - 1 <= sc.last_end) break;
        int64_t back = regex::find_byte_last(reinterpret_cast<const uint8_t*>(w.data()), first - 1,
                                             uint8_t(g.eol));
        first = back < 0 ? 0 : back + 1;
    }
    if (sc.last_end != -1 && sc.base + first > sc.last_end + 1 &&
        (g.before_context > 0 || g.after_context > 0) && !g.no_group_separator) {
        colored(cx, g, g.colour_se, g.group_separator);
        out_byte(cx, '\n');
    }
    while (first < s) {
        int64_t ce = index_eol(w, first, g.eol);
        print_line(cx, g, sc, first, ce, false);
        first = ce + 1;
    }
    print_line(cx, g, sc, s, e, true);
    sc.last_end = sc.base + e;
    sc.owed = g.after_context;
}

// ---- searching one input --------------------------------------------------------------------

// Searches the whole lines [sc.pos, lim) of the window (relative lim). Returns false when the
// input needs no more searching.
bool search_window(Tool_Ctx& cx, Grep& g, Scan& sc, int64_t lim) {
    std::string_view text = g.buf.view().substr(0, size_t(lim));
    int64_t pos = sc.pos - sc.base;
    // A line search that found nothing spoke only for the window it saw.
    if (sc.cache_filled && !sc.cache_found) sc.cache_filled = false;
    for (;;) {
        int64_t s, e;
        if (!g.invert) {
            if (!line_search(g, text, pos, &s, &e)) break;
            pos = e + 1;
        } else {
            if (pos >= lim) break;
            if (!sc.cache_filled || (sc.cache_found && sc.cache_start < sc.base + pos)) {
                int64_t ms, me;
                sc.cache_found = line_search(g, text, pos, &ms, &me);
                sc.cache_start = sc.base + ms;
                sc.cache_end = sc.base + me;
                sc.cache_filled = true;
            }
            s = pos;
            e = index_eol(text, pos, g.eol);
            pos = e + 1;
            if (sc.cache_found && sc.cache_start == sc.base + s) continue;
        }
        if (!sc.out_quiet) print_selected(cx, g, sc, s, e);
        sc.selected++;
        g.matched = true;
        sc.after_last_selected = sc.base + e + 1;
        if (sc.stop_on_match) {
            sc.pos = sc.base + pos;
            return false;
        }
        if (g.max_count > 0 && sc.selected >= g.max_count) {
            sc.pos = sc.base + pos;
            sc.max_reached = true;
            return false;
        }
    }
    sc.pos = sc.base + lim; // every line of the window is searched
    if (!sc.out_quiet) print_owed(cx, g, sc, lim);
    return true;
}

// After -m stopped the search: the owed after-context, ending before a line that would itself
// have been selected. Returns false when done.
bool trailing_context(Tool_Ctx& cx, Grep& g, Scan& sc, int64_t lim) {
    std::string_view w = g.buf.view();
    while (sc.owed > 0) {
        int64_t s = sc.last_end + 1 - sc.base;
        if (s >= lim) return true;
        int64_t e = index_eol(w, s, g.eol);
        if (line_matches(g, w.substr(size_t(s), size_t(e - s))) != g.invert) return false;
        print_line(cx, g, sc, s, e, false);
        sc.last_end = sc.base + e;
        sc.owed--;
    }
    return false;
}

// Where the kept part of the window starts: the lines a before-context may still print.
int64_t keep_from(const Grep& g, const Scan& sc) {
    int64_t keep = sc.pos;
    if (g.before_context > 0 && !sc.out_quiet) {
        std::string_view w = g.buf.view();
        int64_t rel = sc.pos - sc.base;
        for (int64_t k = 0; k < g.before_context && rel > 0; k++) {
            int64_t back = regex::find_byte_last(reinterpret_cast<const uint8_t*>(w.data()),
                                                 rel - 1, uint8_t(g.eol));
            rel = back < 0 ? 0 : back + 1;
        }
        keep = std::max(sc.base + rel, sc.last_end + 1);
        keep = std::min(keep, sc.pos);
    }
    return keep;
}

// Turns NUL bytes into line ends from `from` (relative) on: a binary input is searched as lines
// split at them.
void zap_nuls(Grep& g, int64_t from) {
    char* p = g.buf.data();
    int64_t n = int64_t(g.buf.size());
    while (from < n) {
        void* z = std::memchr(p + from, 0, size_t(n - from));
        if (!z) return;
        *static_cast<char*>(z) = g.eol;
        from = static_cast<char*>(z) - p + 1;
    }
}

// Searches one input read from `s`. `regular` tells whether it is a regular file with `size`
// bytes left to read; other inputs are searched (and their lines written) as they arrive.
void grep_stream(Tool_Ctx& cx, Grep& g, Stream* s, std::string_view name, bool regular,
                 int64_t size, bool from_stdin) {
    Scan sc;
    sc.name = name;
    sc.printing = !g.count_only && g.list_files == 0;
    sc.out_quiet = g.quiet || !sc.printing;
    sc.stop_on_match = g.quiet || g.list_files != 0;
    if (g.initial_tab) {
        // The digits of the input's length; a pipe searched as it arrives has no length yet, so
        // it takes those of the largest 64-bit number.
        int64_t num = regular ? size : INT64_MAX;
        sc.pad_width = int64_t(int_str(num).size());
    }
    if (g.max_count == 0) {
        if (g.list_files == -1 && !g.quiet) put_name_line(cx, g, name);
        return;
    }
    const int64_t start_offset = from_stdin ? stream_tell(s) : -1;
    const bool matched_before = g.matched;
    g.buf.clear();
    const bool check_binary = !g.null_data && g.binary_files != Binary_Files::Text;
    bool eof = false, searching = true, trailing = false;
    Error read_error;
    while (!eof && (searching || trailing)) {
        // Drop what no output can need any more.
        int64_t keep = keep_from(g, sc);
        if (keep > sc.base) {
            if (g.line_number && sc.counted_pos < keep) line_number_at(g, sc, keep);
            g.buf.drop_front(size_t(keep - sc.base));
            sc.base = keep;
        }
        size_t had = g.buf.size();
        char* room = g.buf.reserve_tail(Grep_Read);
        Io_Result r = in_read(cx, s, room, Grep_Read);
        if (r.count > 0) {
            g.buf.added(size_t(r.count));
        } else {
            eof = true;
            read_error = r.err;
        }
        if (check_binary && !sc.binary && r.count > 0 &&
            std::memchr(g.buf.data() + had, 0, size_t(r.count))) {
            if (g.binary_files == Binary_Files::Without_Match) {
                g.matched = matched_before; // no line of a skipped input counts
                return;
            }
            sc.binary = true;
            sc.selected_at_binary = sc.selected;
            if (!g.count_only) sc.out_quiet = sc.stop_on_match = true;
            zap_nuls(g, sc.pos - sc.base);
        } else if (sc.binary && r.count > 0) {
            zap_nuls(g, int64_t(had));
        }
        std::string_view w = g.buf.view();
        int64_t lim;
        if (eof) {
            lim = int64_t(w.size());
        } else {
            int64_t from = std::max<int64_t>(int64_t(had), sc.pos - sc.base);
            int64_t back = regex::find_byte_last(reinterpret_cast<const uint8_t*>(w.data()) + from,
                                                 int64_t(w.size()) - from, uint8_t(g.eol));
            if (back < 0) continue; // no whole line yet
            lim = from + back + 1;
        }
        if (searching) {
            searching = search_window(cx, g, sc, lim);
            if (!searching && sc.max_reached && !sc.out_quiet && sc.owed > 0) trailing = true;
        }
        if (trailing) trailing = trailing_context(cx, g, sc, lim);
        if (!regular && cx.buf.len > 0) out_flush(cx);
    }
    // Standard input too: a failed read told as "no line selected" would pass for an answer.
    if (read_error) {
        g.failed = true;
        if (!g.no_messages)
            fail(cx, "%s: %s", cstr(name).c_str(), cstr(err_text(read_error)).c_str());
    }
    if (from_stdin && sc.max_reached && start_offset >= 0)
        stream_seek(s, start_offset + sc.after_last_selected);
    if (!g.quiet && sc.printing &&
        (sc.encoding_error || (sc.binary && sc.selected > sc.selected_at_binary))) {
        out_flush(cx);
        fail(cx, "%s: binary file matches", cstr(name).c_str());
    }
    if (g.quiet) return;
    if (g.count_only) {
        if (g.with_filename == 1) {
            colored(cx, g, g.colour_fn, name);
            if (g.null_after_name) out_byte(cx, '\0');
            else put_sep(cx, g, ':');
        }
        out_bytes(cx, int_str(sc.selected));
        out_byte(cx, '\n');
    }
    if ((g.list_files == 1 && sc.selected > 0) || (g.list_files == -1 && sc.selected == 0))
        put_name_line(cx, g, name);
}

// ---- files and folders ----------------------------------------------------------------------

// fnmatch on the whole name; a leading "." is matched only by a glob that starts with one.
bool glob_ok(const std::string& glob, const std::string& name) {
    if (!name.empty() && name[0] == '.' && !glob.starts_with('.') && !glob.starts_with("\\."))
        return false;
    return fnmatch(glob.c_str(), name.c_str(), 0) == 0;
}

bool name_passes(const Grep& g, const std::string& name) {
    for (const std::string& x : g.exclude)
        if (glob_ok(x, name)) return false;
    if (g.include.empty()) return true;
    for (const std::string& x : g.include)
        if (glob_ok(x, name)) return true;
    return false;
}

void report(Tool_Ctx& cx, Grep& g, std::string_view what, Error e) {
    g.failed = true;
    if (!g.no_messages) fail(cx, "%s: %s", cstr(what).c_str(), cstr(err_text(e)).c_str());
}

void grep_file(Tool_Ctx& cx, Grep& g, const std::string& path, const std::string& display) {
    auto f = fs_open(cx, path, Open_Read, 0);
    if (!f) {
        report(cx, g, display, f.error());
        return;
    }
    auto st = stream_stat(f->stream());
    bool regular = st && st->kind == File_Kind::Regular;
    if (st && st->kind == File_Kind::Directory) {
        // A folder reached through a name that looked like a file.
        report(cx, g, display, sys_err(EISDIR));
        return;
    }
    grep_stream(cx, g, f->stream(), display, regular, regular ? st->size : 0, false);
}

std::string join_shown(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

bool done_early(const Grep& g) { return g.quiet && g.matched; }

void grep_dir(Tool_Ctx& cx, Grep& g, const std::string& path, const std::string& display) {
    auto st = fs_stat(cx, path, true);
    if (!st) {
        report(cx, g, display.empty() ? path : display, st.error());
        return;
    }
    std::pair<uint64_t, uint64_t> id{st->dev, st->ino};
    for (const auto& d : g.dir_stack)
        if (d == id) {
            // A link back to a folder on our own path: descending would never end.
            fail(cx, "%s: warning: recursive directory loop",
                 cstr(display.empty() ? path : display).c_str());
            return;
        }
    auto entries = read_entries(cx, path, false);
    if (!entries) {
        report(cx, g, display.empty() ? path : display, entries.error());
        return;
    }
    g.dir_stack.push_back(id);
    for (const Dir_Entry& ent : *entries) {
        if (done_early(g)) break;
        job_check_cancel(cx);
        std::string child = path == "." && display.empty() ? ent.name : join_shown(path, ent.name);
        std::string shown = display.empty() ? ent.name : join_shown(display, ent.name);
        File_Kind kind = ent.kind;
        if (kind == File_Kind::Unknown) {
            auto cs = fs_stat(cx, child, false);
            if (!cs) {
                report(cx, g, shown, cs.error());
                continue;
            }
            kind = cs->kind;
        }
        if (kind == File_Kind::Symlink) {
            // -r passes links by; -R looks at what they lead to (a dangling one is no input).
            if (!g.dereference) continue;
            auto cs = fs_stat(cx, child, true);
            if (!cs) continue;
            kind = cs->kind;
        }
        if (kind == File_Kind::Directory) {
            bool skip = false;
            for (const std::string& x : g.exclude_dir) skip = skip || glob_ok(x, ent.name);
            if (!skip) grep_dir(cx, g, child, shown);
            continue;
        }
        if (!name_passes(g, ent.name)) continue;
        if (kind == File_Kind::Fifo || kind == File_Kind::Socket ||
            kind == File_Kind::Char_Device || kind == File_Kind::Block_Device)
            continue;
        grep_file(cx, g, child, shown);
    }
    g.dir_stack.pop_back();
}

void grep_operand(Tool_Ctx& cx, Grep& g, std::string_view op) {
    if (op == "-") {
        // A regular file as standard input is searched from where it stands to its end.
        auto st = stream_stat(&cx.in);
        int64_t at = stream_tell(&cx.in);
        bool regular = st && st->kind == File_Kind::Regular && at >= 0;
        grep_stream(cx, g, &cx.in, g.label, regular,
                    regular ? std::max<int64_t>(0, st->size - at) : 0, true);
        return;
    }
    std::string path(op);
    auto st = fs_stat(cx, path, true);
    if (!st) {
        report(cx, g, op, st.error());
        return;
    }
    if (st->kind == File_Kind::Directory) {
        if (g.directories == Dir_Action::Read) {
            g.failed = true;
            if (!g.no_messages) fail(cx, "%s: Is a directory", path.c_str());
        } else if (g.directories == Dir_Action::Recurse) {
            grep_dir(cx, g, path, path);
        }
        return;
    }
    if (g.skip_devices &&
        (st->kind == File_Kind::Fifo || st->kind == File_Kind::Socket ||
         st->kind == File_Kind::Char_Device || st->kind == File_Kind::Block_Device))
        return;
    if (!g.include.empty() || !g.exclude.empty()) {
        size_t slash = path.rfind('/');
        if (!name_passes(g, slash == std::string::npos ? path : path.substr(slash + 1))) return;
    }
    grep_file(cx, g, path, path);
}

// ---- the command ----------------------------------------------------------------------------

// The options into `g` and *when; -1 to go on, otherwise the exit status (0 after --help or
// --version, 2 for a bad value). One case an option, applied in the order given, because grep's
// options override one another by position (-E then -F searches fixed strings, -i then
// --no-ignore-case does not fold) and -e and -f add to the patterns in their order, which
// decides nothing about matching but everything about -o's output. A value is checked where its
// option stands, so the first bad one is the one reported, with GNU grep's words for it; the
// pattern and exclusion files are read here, whole, since their lines are options too. What
// needs every option at once (whether to show file names, the colours of --colour=auto) is
// decided after, by grep_run.
int grep_options(Tool_Ctx& cx, const Opt_Result& r, Grep& g, Colour_When* when) {
    auto context_arg = [&](const Opt_Found& f, int64_t* v) {
        if (!base::parse_int(f.value, v) || *v < 0) {
            fail(cx, "%s: invalid context length argument", cstr(f.value).c_str());
            return false;
        }
        return true;
    };
    for (const Opt_Found& f : r.found) {
        switch (f.id) {
        case O_Extended: g.syntax = rx::Syntax::Extended, g.fixed = false; break;
        case O_Fixed: g.fixed = true; break;
        case O_Basic: g.syntax = rx::Syntax::Basic, g.fixed = false; break;
        case O_Perl: g.syntax = rx::Syntax::Perl, g.fixed = false; break;
        case O_Regexp:
            split_lines(f.value, g.patterns);
            g.patterns_given = true;
            break;
        case O_File: {
            std::string text;
            if (!read_named(cx, f.value, text)) return 2;
            g.patterns_given = true;
            if (!text.empty()) {
                if (text.back() == '\n') text.pop_back();
                split_lines(text, g.patterns);
            }
            break;
        }
        case O_Icase:
        case O_Y: g.ignore_case = true; break;
        case O_No_Icase: g.ignore_case = false; break;
        case O_Word: g.whole = rx::Whole::Word; break;
        case O_Line: g.whole = rx::Whole::Line; break;
        case O_Null_Data: g.null_data = true; break;
        case O_No_Messages: g.no_messages = true; break;
        case O_Invert: g.invert = true; break;
        case O_V:
        case Opt_Version: print_version(cx); return 0;
        case Opt_Help: print_help(cx, grep_help); return 0;
        case O_Max_Count: {
            int64_t v;
            if (!base::parse_int(f.value, &v)) {
                fail(cx, "invalid max count");
                return 2;
            }
            g.max_count = v < 0 ? -1 : v;
            break;
        }
        case O_Byte_Offset: g.byte_offset = true; break;
        case O_Line_Number: g.line_number = true; break;
        case O_Line_Buffered: break;
        case O_With_Filename: g.with_filename = 1; break;
        case O_No_Filename: g.with_filename = 0; break;
        case O_Label: g.label = f.value; break;
        case O_Only_Matching: g.only_matching = true; break;
        case O_Quiet:
        case O_Silent: g.quiet = true; break;
        case O_Binary_Files:
            if (f.value == "binary") g.binary_files = Binary_Files::Binary;
            else if (f.value == "text") g.binary_files = Binary_Files::Text;
            else if (f.value == "without-match") g.binary_files = Binary_Files::Without_Match;
            else {
                fail(cx, "unknown binary-files type");
                return 2;
            }
            break;
        case O_Text: g.binary_files = Binary_Files::Text; break;
        case O_Binary_Skip: g.binary_files = Binary_Files::Without_Match; break;
        case O_Directories: {
            const std::string_view words[] = {"read", "recurse", "skip"};
            if (f.value == "read") g.directories = Dir_Action::Read;
            else if (f.value == "skip") g.directories = Dir_Action::Skip;
            else if (f.value == "recurse") g.directories = Dir_Action::Recurse;
            else {
                bad_argument(cx, f.value, "--directories", words);
                return 2;
            }
            break;
        }
        case O_Devices:
            if (f.value == "read") g.skip_devices = false;
            else if (f.value == "skip") g.skip_devices = true;
            else {
                fail(cx, "unknown devices method");
                return 2;
            }
            break;
        case O_Recursive: g.directories = Dir_Action::Recurse; break;
        case O_Deref_Recursive:
            g.directories = Dir_Action::Recurse;
            g.dereference = true;
            break;
        case O_Include: g.include.emplace_back(f.value); break;
        case O_Exclude: g.exclude.emplace_back(f.value); break;
        case O_Exclude_From: {
            auto file = fs_open(cx, f.value, Open_Read, 0);
            if (!file) {
                fail(cx, "%s: %s", cstr(f.value).c_str(), cstr(err_text(file.error())).c_str());
                return 2;
            }
            auto all = read_whole(cx, file->stream(), cx.alloc);
            if (!all) {
                fail(cx, "%s: %s", cstr(f.value).c_str(), cstr(err_text(all.error())).c_str());
                return 2;
            }
            std::vector<std::string> lines;
            split_lines(*all, lines);
            base::mem_free(cx.alloc, const_cast<char*>(all->data()), all->size());
            for (std::string& l : lines) {
                if (!l.empty() && l.back() == '\r') l.pop_back();
                if (!l.empty()) g.exclude.push_back(std::move(l));
            }
            break;
        }
        case O_Exclude_Dir: g.exclude_dir.emplace_back(f.value); break;
        case O_Files_Without: g.list_files = -1; break;
        case O_Files_With: g.list_files = 1; break;
        case O_Count: g.count_only = true; break;
        case O_Initial_Tab: g.initial_tab = true; break;
        case O_Null: g.null_after_name = true; break;
        case O_Before:
            if (!context_arg(f, &g.before_context)) return 2;
            break;
        case O_After:
            if (!context_arg(f, &g.after_context)) return 2;
            break;
        case O_Context:
        case O_Context_Digits:
            if (!context_arg(f, &g.before_context)) return 2;
            g.after_context = g.before_context;
            break;
        case O_Group_Sep:
            g.group_separator = f.value;
            g.no_group_separator = false;
            break;
        case O_No_Group_Sep: g.no_group_separator = true; break;
        case O_Color:
        case O_Colour: {
            std::string_view v = f.value;
            if (!f.has_value || v == "always" || v == "yes" || v == "force") {
                *when = Colour_When::Always;
            } else if (v == "never" || v == "no" || v == "none") {
                *when = Colour_When::Never;
            } else if (v == "auto" || v == "tty" || v == "if-tty") {
                *when = Colour_When::Auto;
            } else {
                const std::string_view words[] = {"always|yes|force", "never|no|none",
                                                  "auto|tty|if-tty"};
                bad_argument(cx, v, "--color", words);
                return 2;
            }
            break;
        }
        case O_Binary: break;
        case O_Unix_Offsets: fail(cx, "warning: --unix-byte-offsets (-u) is obsolete"); break;
        }
    }
    return -1;
}

// The patterns (the first operand when no -e or -f gave them) compiled, then every operand
// searched (the working folder for a walk without operands, otherwise standard input).
int grep_run(Tool_Ctx& cx, Grep& g, Colour_When when, std::span<const std::string_view> ops) {
    std::vector<std::string_view> operands(ops.begin(), ops.end());
    if (!g.patterns_given) {
        if (operands.empty()) {
            out_flush(cx);
            std::string p(cx.prog);
            err_write(cx, "Usage: " + p + " [OPTION]... PATTERNS [FILE]...\nTry '" + p +
                              " --help' for more information.\n");
            return 2;
        }
        split_lines(operands[0], g.patterns);
        operands.erase(operands.begin());
    }
    // Listing names decides per input at the first selected line: there is nothing to count.
    if (g.list_files != 0) g.count_only = false;
    g.utf8 = locale_is_utf8(cx);
    g.eol = g.null_data ? '\0' : '\n';
    g.colour = colour_enabled(cx, when);
    if (g.colour) colours_set(cx, g);
    if (!compile_patterns(cx, g)) return 2;

    // Names are shown for several operands, and with -r whatever the operands are.
    if (g.with_filename == -1)
        g.with_filename = operands.size() >= 2 || g.directories == Dir_Action::Recurse ? 1 : 0;
    if (operands.empty()) {
        if (g.directories == Dir_Action::Recurse) grep_dir(cx, g, ".", "");
        else grep_operand(cx, g, "-");
    }
    for (std::string_view op : operands) {
        if (done_early(g)) break;
        grep_operand(cx, g, op);
        if (cx.write_failed) break;
    }
    out_flush(cx);
    if (g.failed) return g.quiet && g.matched ? 0 : 2;
    return g.matched ? 0 : 1;
}

int grep_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Opt_Result r = opts_parse(cx, args, {grep_opts, O_Context_Digits});
    if (!r.ok) return 2;
    Grep g(cx);
    Colour_When when = Colour_When::Never;
    int status = grep_options(cx, r, g, &when);
    if (status >= 0) return status;
    return grep_run(cx, g, when, r.operands);
}

} // namespace

Tool_Cmd grep_cmd() {
    return {"grep", grep_main, "print lines that match patterns", false, grep_help, 2};
}

} // namespace kt
