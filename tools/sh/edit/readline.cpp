// Key input for the line editor: bytes become key sequences looked up in the three key maps
// (with the time-out that settles a sequence that is both bound and the start of a longer
// one), bindings run named commands or macros, and the init file sets bindings and editor
// variables. Also the default key tables and the commands about input itself (numeric
// arguments, mode switches, execute-named-command).
// Covered by tools/sh/edit/test/lineedit_test.cpp and tools/sh/edit/test/interactive_test.py.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <unistd.h>

#include "base/file.h"
#include "base/text_rows.h"
#include "tools/sh/config.h"
#include "tools/sh/edit/editor.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

#include "tools/sh/edit/rl_tables.inc"

// What every shell starts from: the function table (the same for all), the default key maps
// and the editor variables with their default values. Built once, then only read.
struct Rl_Defaults {
    // Must stay sorted by name in byte order, since function_index searches it by halves;
    // build_functions keeps the order of kFunction_Names, so that table has to be sorted. A
    // binding stores a position in this vector, not a pointer or a name.
    std::vector<Rl_Function> functions;
    // For each function index, the index that stands for its class. A function starts as its own
    // class and joins another when load_table sees the two compete for one key.
    std::vector<int64_t> fn_class;
    // Indexed by int(Rl_Map_Id). Sequences made with Meta or Ctrl+X have no map of their own: they
    // live in the Emacs map with the byte ESC or \030 in front.
    Rl_Keymap maps[3];
    std::map<std::string, std::string> vars;
};

const Rl_Defaults& defaults();

// Binary search with exact, case-sensitive comparison; gives -1 for a name that is not in the
// table. Callers that accept other spellings lower the name and ask again.
int64_t function_index(const std::vector<Rl_Function>& f, std::string_view name) {
    auto it =
        std::lower_bound(f.begin(), f.end(), name, [](const Rl_Function& a, std::string_view n) {
            return std::string_view(a.name) < n;
        });
    // lower_bound stops at the first name not less than the wanted one, which may be a different
    // name or the end, so equality still has to be checked.
    if (it == f.end() || std::string_view(it->name) != name) return -1;
    return int64_t(it - f.begin());
}

// Names are in lower case because rl_parse_line and if_test lower the name they are given before
// looking it up. The same holds for the two tables below.
constexpr const char* kSwitches_On_source[] = {"bind-tty-special-chars",
                                               "echo-control-characters",
                                               "enable-active-region",
                                               "enable-bracketed-paste",
                                               "enable-meta-key",
                                               "input-meta",
                                               "mark-directories",
                                               "match-hidden-files",
                                               "meta-flag",
                                               "output-meta",
                                               "page-completions",
                                               "prefer-visible-bell"};
constexpr auto kSwitches_On = base::text_rows<kSwitches_On_source, base::whole_row>();
constexpr const char* kSwitches_Off_source[] = {"blink-matching-paren",
                                                "byte-oriented",
                                                "colored-completion-prefix",
                                                "colored-stats",
                                                "completion-ignore-case",
                                                "completion-map-case",
                                                "convert-meta",
                                                "disable-completion",
                                                "enable-keypad",
                                                "expand-tilde",
                                                "force-meta-prefix",
                                                "history-preserve-point",
                                                "horizontal-scroll-mode",
                                                "mark-modified-lines",
                                                "mark-symlinked-directories",
                                                "menu-complete-display-prefix",
                                                "print-completions-horizontally",
                                                "revert-all-at-newline",
                                                "search-ignore-case",
                                                "show-all-if-ambiguous",
                                                "show-all-if-unmodified",
                                                "show-mode-in-prompt",
                                                "skip-completed-text",
                                                "visible-stats"};
constexpr auto kSwitches_Off = base::text_rows<kSwitches_Off_source, base::whole_row>();
// Values are kept as written, not decoded: "\\e[7m" is a backslash, an "e" and so on, not an ESC
// byte. A value of "on" or "off" here would make rl_parse_line treat the variable as a switch.
constexpr std::pair<std::string_view, std::string_view> kText_Vars_source[] = {
    {"active-region-end-color", "\\e[27m"},
    {"active-region-start-color", "\\e[7m"},
    {"bell-style", "audible"},
    {"comment-begin", "#"},
    {"completion-display-width", "-1"},
    {"completion-prefix-display-length", "0"},
    {"completion-query-items", "100"},
    {"editing-mode", "emacs"},
    {"emacs-mode-string", "@"},
    {"history-size", "-1"},
    {"keymap", "emacs"},
    {"keyseq-timeout", "500"},
    {"vi-cmd-mode-string", "(cmd)"},
    {"vi-ins-mode-string", "(ins)"}};
constexpr auto kText_Vars =
    base::text_rows<kText_Vars_source, &std::pair<std::string_view, std::string_view>::first,
                    &std::pair<std::string_view, std::string_view>::second>();

// Sequences terminals send that every map gets unless it binds them already.
using Text_Pair = std::pair<std::string_view, std::string_view>;
// Cursor and Home/End keys appear in both forms, ESC O and ESC [, because terminals send one or
// the other depending on their keypad mode.
constexpr Text_Pair kImplicit_Source[] = {{"\033[1;5C", "forward-word"},
                                          {"\033[1;3C", "forward-word"},
                                          {"\033[1;5D", "backward-word"},
                                          {"\033[1;3D", "backward-word"},
                                          {"\033[3;5~", "kill-word"},
                                          {"\033OA", "previous-history"},
                                          {"\033[A", "previous-history"},
                                          {"\033OB", "next-history"},
                                          {"\033[B", "next-history"},
                                          {"\033OC", "forward-char"},
                                          {"\033[C", "forward-char"},
                                          {"\033OD", "backward-char"},
                                          {"\033[D", "backward-char"},
                                          {"\033OH", "beginning-of-line"},
                                          {"\033[H", "beginning-of-line"},
                                          {"\033[1~", "beginning-of-line"},
                                          {"\033[7~", "beginning-of-line"},
                                          {"\033OF", "end-of-line"},
                                          {"\033[F", "end-of-line"},
                                          {"\033[4~", "end-of-line"},
                                          {"\033[8~", "end-of-line"},
                                          {"\033[3~", "delete-char"},
                                          {"\033[200~", "bracketed-paste-begin"}};
constexpr auto kImplicit =
    base::text_rows<kImplicit_Source, &Text_Pair::first, &Text_Pair::second>();

// Changes ASCII letters alone and ignores the locale, so names compare alike everywhere and UTF-8
// bytes pass through untouched.
std::string lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

// The carriage return is dropped at the end but not at the front, which lets init files with CRLF
// line ends parse like others. The result is a view into the argument and lives no longer than it
// does.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A variable set to the empty string counts as unset, so INPUTRC="" leads to the home folder's
// file rather than to an empty path.
const char* env_or_null(const char* name) {
    const char* v = getenv(name);
    return v && *v ? v : nullptr;
}

// ---- commands of this file ----

Rl_End f_digit_argument(Editor& e, int64_t, unsigned char key) {
    // Gathers the argument over several calls, one key each. From an arg_value of 0, "4" makes 4
    // and then "2" makes 4 * 10 + 2 = 42; the minus sign is kept apart in arg_negative.
    e.arg_keep = true;
    if (key == '-') {
        // Each minus flips the sign, so a second one cancels the first.
        e.arg_negative = !e.arg_negative;
        e.arg_given = true;
    } else if (key >= '0' && key <= '9') {
        // The cap keeps the product far from overflow: at most 1000000000 * 10 + 9 is computed,
        // which an int64_t holds easily.
        e.arg_value = std::min<int64_t>(e.arg_value * 10 + (key - '0'), 1000000000);
        e.arg_given = true;
    }
    return Rl_End::Go;
}

Rl_End f_vi_arg_digit(Editor& e, int64_t count, unsigned char key) {
    // Zero has two meanings: with no argument begun it moves to the start of the line, otherwise
    // it is a digit. So "1" then "0" gives the argument 10, while "0" alone moves the cursor.
    if (key == '0' && !e.arg_given) {
        e.cursor = 0;
        return Rl_End::Go;
    }
    return f_digit_argument(e, count, key);
}

Rl_End f_universal_argument(Editor& e, int64_t, unsigned char) {
    e.arg_keep = true;
    // Multiplies what earlier presses left: 0 or 1 becomes 4, 4 becomes 16, 16 becomes 64. The cap
    // of 1 << 30 also bounds the next multiplication.
    e.arg_multiplier = std::min<int64_t>(4 * std::max<int64_t>(e.arg_multiplier, 1), 1 << 30);
    // Reads on at once, without a time limit, because digits typed right after this key replace
    // the multiplier. End of input here ends the edit.
    Rl_Byte b = rl_byte(e, -1);
    if (!b.ok) return Rl_End::Eof;
    bool digits = false;
    int64_t v = 0;
    while (b.byte >= '0' && b.byte <= '9') {
        digits = true;
        v = std::min<int64_t>(v * 10 + (b.byte - '0'), 1000000000);
        b = rl_byte(e, -1);
        if (!b.ok) return Rl_End::Eof;
    }
    // The byte that ended the digits belongs to the next command, so it goes to the front of the
    // queue, where the next rl_byte call finds it.
    rl_push(e, std::string(1, char(b.byte)));
    e.arg_given = true;
    // Typed digits win over the multiplier: this key followed by 1 and 2 gives 12, while the key
    // alone gives 4.
    e.arg_value = digits ? v : e.arg_multiplier;
    return Rl_End::Go;
}

// The shell option is set in any case, but ed_mode_changed is called just when the key map really
// changes.
Rl_End f_emacs_mode(Editor& e, int64_t, unsigned char) {
    e.shell->opt.vi = false;
    if (e.map != Rl_Map_Id::Emacs) {
        e.map = Rl_Map_Id::Emacs;
        ed_mode_changed(e);
    }
    return Rl_End::Go;
}

// Enters vi mode in its insert map, also when called from the vi command map.
Rl_End f_vi_mode(Editor& e, int64_t, unsigned char) {
    e.shell->opt.vi = true;
    if (e.map != Rl_Map_Id::Vi_Insert) {
        e.map = Rl_Map_Id::Vi_Insert;
        ed_mode_changed(e);
    }
    return Rl_End::Go;
}

// Runs the binding of the same sequence with its last letter in lower case: ESC F does what ESC f
// is bound to now, so it follows later rebinding. Nothing happens if the lower-case sequence is
// unbound.
Rl_End f_do_lowercase(Editor& e, int64_t count, unsigned char key) {
    std::string k = e.keys;
    if (!k.empty() && k.back() >= 'A' && k.back() <= 'Z') k.back() = char(k.back() - 'A' + 'a');
    Rl_Keymap& m = rl_map(ed_state(e), e.map);
    auto it = m.binds.find(k);
    if (it == m.binds.end()) return Rl_End::Go;
    // A copy, because the command may change the map while it runs; re-read-init-file, for one,
    // can replace this very entry.
    Rl_Binding b = it->second;
    return rl_run_binding(e, b, count, key);
}

Rl_End f_shell_version(Editor& e, int64_t, unsigned char) {
    std::string v;
    if (!dynamic_var(*e.shell, "BASH_VERSION", &v)) var_lookup(*e.shell, "BASH_VERSION", &v);
    rl_newline_out(e, "GNU bash, version " + v + "\r\n");
    return Rl_End::Go;
}

Rl_End f_nothing(Editor&, int64_t, unsigned char) { return Rl_End::Go; }

// Commands whose features this shell does not offer (vi mode, completion, the external
// editor): bound as in the tables, they ring the bell.
Rl_End f_unavailable(Editor& e, int64_t, unsigned char) {
    bell(e);
    return Rl_End::Go;
}

// Reads a name in the minibuffer and runs that command.
Rl_End f_execute_named(Editor& e, int64_t count, unsigned char key);

// Declared here because own_command needs its address, while its body needs rl_read_file, defined
// further down.
Rl_End f_reread_init(Editor& e, int64_t, unsigned char);

// Returns null for a name this file does not implement, which sends build_functions on to the next
// group of commands.
Rl_Command own_command(std::string_view n) {
    if (n == "digit-argument") return f_digit_argument;
    if (n == "vi-arg-digit") return f_vi_arg_digit;
    if (n == "universal-argument") return f_universal_argument;
    if (n == "emacs-editing-mode") return f_emacs_mode;
    if (n == "vi-editing-mode") return f_vi_mode;
    if (n == "do-lowercase-version") return f_do_lowercase;
    if (n == "display-shell-version") return f_shell_version;
    if (n == "tty-status") return f_nothing;
    if (n == "execute-named-command") return f_execute_named;
    if (n == "re-read-init-file") return f_reread_init;
    return nullptr;
}

// Calls f with each entry of a table of NUL-ended texts (rl_tables.inc), as a C string.
template <size_t N, class F>
void each_entry(const char (&table)[N], F f) {
    // The table ends with one extra NUL after the last entry's own. For "ab" and "cd", N is 7: p
    // takes 0 and 3, then reaches 6 = N - 1 and stops, so the extra NUL is not taken for an empty
    // entry.
    for (const char* p = table; p < table + N - 1; p += std::strlen(p) + 1) f(p);
}

// The first group that knows a name supplies its command, so the order of the lookups decides if
// two groups share a name. The last fallback guarantees a non-null proc, on which rl_run_binding
// relies when it calls without a check.
void build_functions(Rl_Defaults& d) {
    each_entry(kFunction_Names, [&](const char* n) {
        Rl_Command p = own_command(n);
        if (!p) p = rl_edit_command(n);
        if (!p) p = rl_history_command(n);
        if (!p) p = rl_bind_command(n);
        if (!p) p = rl_complete_command(n);
        if (!p) p = rl_vi_command(n);
        if (!p) p = rl_external_command(n);
        if (!p) p = f_unavailable;
        d.functions.push_back({n, p});
    });
    // Waits until all functions are listed, then puts each in a class of its own; load_table
    // merges classes afterwards.
    d.fn_class.resize(d.functions.size());
    for (size_t i = 0; i < d.fn_class.size(); ++i) d.fn_class[i] = int64_t(i);
}

template <size_t N>
void load_table(Rl_Defaults& d, Rl_Map_Id id, const char (&table)[N]) {
    // Each entry has the form of an init file line. In "\C-a": beginning-of-line, the separator
    // starts at index 5, so the key text is the 4 characters from index 1 and the name starts at
    // index 8.
    Rl_Keymap& m = d.maps[int(id)];
    each_entry(table, [&](std::string_view l) {
        size_t sep = l.find("\": ");
        if (sep == std::string_view::npos || sep == 0) return;
        std::string key = rl_unescape(l.substr(1, sep - 1));
        int64_t f = function_index(d.functions, l.substr(sep + 3));
        // An entry naming a function that is not in the table is skipped without a word. The
        // function table must therefore be complete before any key table is loaded.
        if (f < 0) return;
        // This must be looked at before map_add replaces the old binding. When one key is given to
        // two functions in turn, the later one keeps the key and takes over the class of the
        // earlier one.
        auto it = m.binds.find(key);
        if (it != m.binds.end() && it->second.kind == Rl_Bind_Kind::Function &&
            it->second.function != f)
            d.fn_class[size_t(f)] = d.fn_class[size_t(it->second.function)];
        Rl_Binding b;
        b.function = f;
        map_add(m, key, b);
    });
}

// Unlike load_table, this replaces a binding without merging classes. A name missing from the
// function table would store -1, which rl_run_binding answers by doing nothing.
void bind_bytes(Rl_Defaults& d, Rl_Map_Id id, const std::string& key, std::string_view fn) {
    Rl_Binding b;
    b.function = function_index(d.functions, fn);
    map_add(d.maps[int(id)], key, b);
}

// Within each map the order matters: the byte loops run after the table and override what it says
// for the same sequences.
void load_defaults(Rl_Defaults& d) {
    load_table(d, Rl_Map_Id::Emacs, kEmacs_Table);
    // Covers the printable ASCII range, 32 to 126. Control bytes and 127 keep what the table gave
    // them.
    for (int c = 32; c < 127; ++c)
        bind_bytes(d, Rl_Map_Id::Emacs, std::string(1, char(c)), "self-insert");
    // Input arrives byte by byte, so every byte that can be part of a UTF-8 character beyond ASCII
    // needs its own self-insert binding.
    for (int c = 128; c < 256; ++c)
        bind_bytes(d, Rl_Map_Id::Emacs, std::string(1, char(c)), "self-insert");
    for (char c = 'A'; c <= 'Z'; ++c) {
        bind_bytes(d, Rl_Map_Id::Emacs, std::string("\030") + c, "do-lowercase-version");
        // ESC O starts the arrow, Home and End sequences in kImplicit. Bound by itself, it would
        // be both a binding and a prefix, and rl_read would have to settle each such key by the
        // time-out.
        if (c != 'O')
            bind_bytes(d, Rl_Map_Id::Emacs, std::string("\033") + c, "do-lowercase-version");
    }
    load_table(d, Rl_Map_Id::Vi_Insert, kVi_Insert_Table);
    for (int c = 32; c < 127; ++c)
        bind_bytes(d, Rl_Map_Id::Vi_Insert, std::string(1, char(c)), "self-insert");
    for (int c = 128; c < 256; ++c)
        bind_bytes(d, Rl_Map_Id::Vi_Insert, std::string(1, char(c)), "self-insert");
    // Ctrl+C is not among them: it is the interrupt in every map (edit_line).
    for (char c : std::string_view("\001\002\005\006\007\013\014\017\021\030\032\034\035\036"))
        bind_bytes(d, Rl_Map_Id::Vi_Insert, std::string(1, c), "self-insert");
    // No self-insert loop follows for this map, so a printable key that the table leaves out stays
    // unbound here instead of entering text.
    load_table(d, Rl_Map_Id::Vi_Command, kVi_Command_Table);
}

// The keys stored here are also the list of known variables: rl_parse_line refuses to set a name
// that is not in the map.
void load_vars(Rl_Defaults& d) {
    for (const char* n : kSwitches_On) d.vars[n] = "on";
    for (const char* n : kSwitches_Off) d.vars[n] = "off";
    for (const auto& [n, v] : kText_Vars) d.vars[std::string(n)] = v;
}

// Has to run after all tables are loaded, since it fills just the sequences that a map does not
// bind yet. The test is made per map, so one sequence may be implicit in one map and come from the
// table in another.
void bind_implicit(Rl_Defaults& d) {
    for (const auto& [seq, fn] : kImplicit) {
        for (Rl_Keymap& km : d.maps) {
            if (km.binds.count(std::string(seq))) continue;
            Rl_Binding b;
            b.function = std::max<int64_t>(function_index(d.functions, fn), 0);
            b.implicit = true;
            map_add(km, std::string(seq), b);
        }
    }
}

// Built on first use, in an order that matters: bindings need the function indexes, and the
// implicit keys need the finished maps. The object is never deleted, so references into it stay
// valid until the process ends.
const Rl_Defaults& defaults() {
    static const Rl_Defaults* d = [] {
        auto* n = new Rl_Defaults;
        build_functions(*n);
        load_defaults(*n);
        load_vars(*n);
        bind_implicit(*n);
        return n;
    }();
    return *d;
}

// Some names stand for a part of the Emacs map. For "emacs-ctlx" the prefix is \030, so a line
// binding "x" there is stored as \030 x. On an unknown name the result is false, *id is untouched
// and *prefix has been cleared.
bool keymap_by_name(std::string_view name, Rl_Map_Id* id, std::string* prefix) {
    std::string n = lower(name);
    prefix->clear();
    if (n == "emacs" || n == "emacs-standard") *id = Rl_Map_Id::Emacs;
    else if (n == "emacs-meta") *id = Rl_Map_Id::Emacs, *prefix = "\033";
    else if (n == "emacs-ctlx") *id = Rl_Map_Id::Emacs, *prefix = "\030";
    else if (n == "vi" || n == "vi-command" || n == "vi-move") *id = Rl_Map_Id::Vi_Command;
    else if (n == "vi-insert") *id = Rl_Map_Id::Vi_Insert;
    else return false;
    return true;
}

// Decides one $if condition. The forms are tried in order: mode=, term=, version, a comparison
// with an editor variable, and last a plain program name. Text that fits none of them is false.
bool if_test(Shell& sh, std::string_view arg) {
    bool vi = sh.opt.vi;
    std::string la = lower(arg);
    if (la.rfind("mode=", 0) == 0) {
        std::string_view m = std::string_view(la).substr(5);
        return m == "emacs" ? !vi : m == "vi" ? vi : false;
    }
    if (la.rfind("term=", 0) == 0) {
        std::string_view want = arg.substr(5);
        const char* term = getenv("TERM");
        std::string_view t = term ? term : "";
        // Matches the whole terminal name or its part before the first "-": with TERM set to
        // xterm-256color, both "xterm-256color" and "xterm" are true.
        return want == t || want == t.substr(0, t.find('-'));
    }
    if (la.rfind("version", 0) == 0) {
        std::string_view rest = trim(arg.substr(7));
        // Two-character operators come first. Were ">" tried before ">=", the text ">=8" would
        // leave "=8" as the number, which strtod reads as 0.
        for (const char* op : {">=", "<=", "!=", "=", ">", "<"}) {
            std::string_view o = op;
            if (rest.substr(0, o.size()) != o) continue;
            std::string num(trim(rest.substr(o.size())));
            double v = strtod(num.c_str(), nullptr);
            double have = 8.3;
            if (o == ">=") return have >= v;
            if (o == "<=") return have <= v;
            if (o == "!=") return have != v;
            if (o == "=") return have == v;
            if (o == ">") return have > v;
            return have < v;
        }
        return false;
    }
    // The single "=" comes last for the same reason: in "bell-style == none" it would match too
    // early and leave "= none" as the value.
    for (const char* op : {"==", "!=", "="}) {
        size_t at = arg.find(op);
        if (at == std::string_view::npos || at == 0) continue;
        std::string name = lower(trim(arg.substr(0, at)));
        const auto& vars = edit_view(sh).vars;
        auto it = vars.find(name);
        // An unknown variable is not an error; the remaining operators are tried, and then the
        // text is compared as a program name.
        if (it == vars.end()) continue;
        bool eq = lower(it->second) == lower(trim(arg.substr(at + strlen(op))));
        return std::string_view(op) == "!=" ? !eq : eq;
    }
    return la == "bash" || la == "kivosh";
}

// Obeys the file line by line and returns false just when it cannot be read. A bad line or a
// failed include does not stop the rest.
bool rl_read_file(Shell& sh, const std::string& path, int depth) {
    auto read = base::read_file(path, SIZE_MAX);
    if (!read) return false;
    const std::string& text = *read;
    // A copy of the key map that binding lines go to. Each file starts from the map of the current
    // editing mode and the copy is put back at the end, so "set keymap" in an included file does
    // not leak into the file that includes it.
    const Rl_Map_Ref saved = edit_view(sh).cur;
    edit_own(sh).cur = Rl_Map_Ref{sh.opt.vi ? Rl_Map_Id::Vi_Insert : Rl_Map_Id::Emacs, ""};
    // One record per open $if: active tells whether the present branch is obeyed, taken whether
    // the first branch was, and outer whether the lines around the $if were being obeyed.
    struct If_Rec {
        bool active, taken, outer;
    };
    std::vector<If_Rec> stack;
    bool obeying = true;
    size_t pos = 0;
    // The test is <= so that a last line without a newline is still read: nl is then the text's
    // size, and pos = nl + 1 ends the loop.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::string_view l = trim(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
        if (l.empty() || l[0] == '#') continue;
        if (l[0] == '$') {
            size_t sp = l.find_first_of(" \t");
            std::string dir = lower(l.substr(0, sp));
            std::string_view arg = sp == std::string_view::npos ? "" : trim(l.substr(sp));
            if (dir == "$if") {
                if (obeying) {
                    bool r = if_test(sh, arg);
                    stack.push_back({r, r, true});
                    obeying = r;
                } else {
                    // Inside a skipped part the condition is not even evaluated. With outer false,
                    // neither branch is obeyed and $endif returns to skipping.
                    stack.push_back({false, false, false});
                }
            } else if (dir == "$else") {
                if (!stack.empty()) {
                    // The else branch needs both that the surrounding lines count and that the
                    // condition was false. An $else without an open $if is ignored.
                    stack.back().active = stack.back().outer && !stack.back().taken;
                    obeying = stack.back().active;
                }
            } else if (dir == "$endif") {
                if (!stack.empty()) {
                    obeying = stack.back().outer;
                    stack.pop_back();
                }
            } else if (dir == "$include" && obeying && depth < 16) {
                // The depth limit ends a chain of files that include each other: a file that
                // includes itself is read at depths 0 to 16, and the include at depth 16 is passed
                // over.
                std::string p(arg);
                if (p.rfind("~/", 0) == 0) {
                    const char* home = getenv("HOME");
                    // Drops just the "~", keeping the slash, so "~/x" becomes HOME followed by
                    // "/x". No other form of "~" is expanded.
                    p = std::string(home ? home : "") + p.substr(1);
                }
                rl_read_file(sh, p, depth + 1);
            }
            continue;
        }
        // The error text returned for a bad line is dropped here, so mistakes in an init file pass
        // without a message.
        if (obeying) rl_parse_line(sh, l, false);
    }
    edit_own(sh).cur = saved;
    return true;
}

// Applies the file on top of the present bindings and variables; nothing goes back to its default
// first, so a binding since deleted from the file stays in force. Unlike rl_init, it does not turn
// to /etc/inputrc.
Rl_End f_reread_init(Editor& e, int64_t, unsigned char) {
    std::string path;
    if (const char* ir = env_or_null("INPUTRC")) {
        path = ir;
    } else {
        const char* home = getenv("HOME");
        path = std::string(home ? home : "") + "/.inputrc";
    }
    rl_read_file(*e.shell, path, 0);
    return Rl_End::Go;
}

// Key names of binding lines: "Control-a", "M-x", "rubout" and the like.
bool key_name(std::string_view text, std::string* out) {
    // Strips modifier names from the front in any order and number, then reads what remains as a
    // key name or a single character. "Control-Meta-a" and "M-C-a" both give ESC followed by byte
    // 1.
    std::string_view rest = text;
    bool ctrl = false, meta = false;
    for (;;) {
        std::string l = lower(rest.substr(0, 8));
        // The short forms "c-" and "m-" need at least one more character, so that a bare "c-" is
        // not taken for a modifier with no key.
        if (l.rfind("control-", 0) == 0) ctrl = true, rest.remove_prefix(8);
        else if (l.rfind("c-", 0) == 0 && rest.size() > 2) ctrl = true, rest.remove_prefix(2);
        else if (l.rfind("meta-", 0) == 0) meta = true, rest.remove_prefix(5);
        else if (l.rfind("m-", 0) == 0 && rest.size() > 2) meta = true, rest.remove_prefix(2);
        else break;
    }
    static constexpr std::pair<const char*, int> kNamed_source[] = {
        {"rubout", 127}, {"del", 127}, {"return", 13}, {"ret", 13}, {"newline", 10}, {"lfd", 10},
        {"escape", 27},  {"esc", 27},  {"space", 32},  {"spc", 32}, {"tab", 9}};
    static constexpr auto kNamed =
        base::text_rows<kNamed_source, &std::pair<const char*, int>::first>();
    int byte = -1;
    bool named = false;
    std::string lr = lower(rest);
    for (const auto& [n, v] : kNamed)
        if (lr == n) byte = v, named = true;
    if (byte < 0) {
        if (rest.size() != 1) return false;
        // Taken from the text as written, not from its lower-case copy: "M-X" gives ESC X and
        // "M-x" gives ESC x.
        byte = static_cast<unsigned char>(rest[0]);
    }
    // Control keeps the low five bits: "a" is 0x61 and becomes 1, and "space" is 32 and becomes 0.
    // "Control-?" is the exception and means 127.
    if (ctrl) byte = (!named && byte == '?') ? 127 : (byte & 0x1f);
    out->clear();
    // Meta is not a high bit but an ESC byte in front, the form in which the maps hold such keys.
    if (meta) *out += '\033';
    *out += char(byte);
    return true;
}

} // namespace

// ---- the tables ----

const std::vector<Rl_Function>& rl_functions() { return defaults().functions; }

int64_t rl_function_index(std::string_view name) {
    return function_index(defaults().functions, name);
}

// Writes straight into *out. When the name is unknown, out->prefix has already been emptied while
// out->map is unchanged, so a caller that wants to keep its old value should pass a temporary.
bool rl_keymap_by_name(std::string_view name, Rl_Map_Ref* out) {
    return keymap_by_name(name, &out->map, &out->prefix);
}

bool rl_read_init_file(Shell& sh, const std::string& path) { return rl_read_file(sh, path, 0); }

// An index outside the table comes back unchanged, so -1 for "no function" stays -1.
int64_t rl_fn_class(int64_t index) {
    const auto& c = defaults().fn_class;
    return index >= 0 && index < int64_t(c.size()) ? c[size_t(index)] : index;
}

// Lists the switches of both tables merged and sorted, then the text variables in their table's
// order; the whole list is not in one alphabetical order. Values come from the given state, not
// the defaults.
std::vector<std::pair<std::string, std::string>> rl_var_list(const Edit_State& st) {
    std::vector<std::string> switches(std::begin(kSwitches_On), std::end(kSwitches_On));
    switches.insert(switches.end(), std::begin(kSwitches_Off), std::end(kSwitches_Off));
    std::sort(switches.begin(), switches.end());
    std::vector<std::pair<std::string, std::string>> out;
    for (const std::string& n : switches) out.emplace_back(n, rl_var(st, n));
    for (const auto& [n, v] : kText_Vars) out.emplace_back(n, rl_var(st, n));
    return out;
}

// An unknown name and a variable set to nothing both give an empty string.
std::string rl_var(const Edit_State& st, std::string_view name) {
    auto it = st.vars.find(std::string(name));
    return it == st.vars.end() ? std::string() : it->second;
}

std::string rl_var(Shell& sh, std::string_view name) { return rl_var(edit_view(sh), name); }

// Compares with "on" exactly. That is enough because rl_parse_line stores a switch as "on" or
// "off", however the user spelled it.
bool rl_var_on(const Edit_State& st, std::string_view name) { return rl_var(st, name) == "on"; }

// Keeps binds and prefixes in step; rl_read depends on both, so bindings should be added and
// removed through this pair of functions. A sequence that is already bound gets its new binding
// without touching the counts, since its prefixes were counted when it first came in.
void map_add(Rl_Keymap& m, const std::string& seq, Rl_Binding b) {
    auto it = m.binds.find(seq);
    if (it != m.binds.end()) {
        it->second = std::move(b);
        return;
    }
    m.binds.emplace(seq, std::move(b));
    // Counts each proper prefix: adding ESC [ A raises the counts of ESC and of ESC [, but not of
    // the full sequence.
    for (size_t n = 1; n < seq.size(); ++n) m.prefixes[seq.substr(0, n)]++;
}

void map_remove(Rl_Keymap& m, const std::string& seq) {
    // Returns before the counts are touched if the sequence was not bound; lowering them anyway
    // would make rl_read forget prefixes that other sequences still need.
    if (!m.binds.erase(seq)) return;
    for (size_t n = 1; n < seq.size(); ++n) {
        auto it = m.prefixes.find(seq.substr(0, n));
        // A prefix at zero must be erased, not kept, because rl_read asks whether the entry exists
        // and not what its count is.
        if (it != m.prefixes.end() && --it->second < 1) m.prefixes.erase(it);
    }
}

// Sets up the editor state once; later calls return at once. The defaults must be copied before an
// init file is read, since its lines look up variables and replace bindings in them.
void rl_init(Shell& sh) {
    Edit_State& st = edit_own(sh);
    if (st.maps_ready) return;
    st.maps_ready = true;
    const Rl_Defaults& d = defaults();
    // Each state gets its own copy, so that rebinding a key leaves the shared defaults as they
    // were.
    for (int m = 0; m < 3; ++m) st.maps[m] = d.maps[m];
    st.vars = d.vars;
    // A set INPUTRC is the sole file tried, even if it cannot be read. Otherwise the home folder's
    // file is used if it exists, and /etc/inputrc if it does not.
    if (const char* ir = env_or_null("INPUTRC")) {
        rl_read_file(sh, ir, 0);
    } else {
        const char* home = getenv("HOME");
        std::string p = std::string(home ? home : "") + "/.inputrc";
        if (access(p.c_str(), F_OK) == 0) rl_read_file(sh, p, 0);
        else rl_read_file(sh, "/etc/inputrc", 0);
    }
    // shell.ini's editing mode wins over the init file's.
    std::string keys = config_keys();
    // Any other value, the empty one included, leaves the mode as the init file or the shell's
    // options set it.
    if (keys == "emacs") sh.opt.vi = false;
    else if (keys == "vi") sh.opt.vi = true;
}

// Turns the backslash notation of key sequences and macros into raw bytes. It does not fail: what
// it cannot decode stays in the output, so the result may hold any byte, NUL included.
std::string rl_unescape(std::string_view t) {
    std::string out;
    size_t i = 0, n = t.size();
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    auto hexv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // One escape at t[i] (a backslash), its bytes appended; i moves past it.
    auto one = [&](auto& self, std::string& o) -> void {
        // A lone backslash at the end stands for itself.
        if (i + 1 >= n) {
            o += '\\';
            ++i;
            return;
        }
        char c = t[i + 1];
        i += 2;
        switch (c) {
        case '\\':
        case '"':
        case '\'': o += c; return;
        case 'a': o += '\a'; return;
        case 'b': o += '\b'; return;
        case 'd': o += char(127); return;
        case 'e': o += '\033'; return;
        case 'f': o += '\f'; return;
        case 'n': o += '\n'; return;
        case 'r': o += '\r'; return;
        case 't': o += '\t'; return;
        case 'v': o += '\v'; return;
        case 'x': {
            // Takes at most two hex digits, so "\x414" is byte 0x41 followed by the character "4".
            // Without any digit the result is a NUL byte.
            int v = 0, k = 0;
            while (k < 2 && i < n && hexv(t[i]) >= 0) v = v * 16 + hexv(t[i++]), ++k;
            o += char(v);
            return;
        }
        case 'C':
        case 'M': {
            // Without the "-" this is no modifier, and the letter is output without its backslash.
            if (i >= n || t[i] != '-') {
                o += c;
                return;
            }
            ++i;
            bool meta = c == 'M';
            bool ctrl = c == 'C';
            // "\C-\M-" and "\M-\C-" combine.
            if (i + 2 < n + 0 && t[i] == '\\' && (t[i + 1] == (meta ? 'C' : 'M')) &&
                t[i + 2] == '-') {
                // Both modifiers apply to the one key that follows, in whichever order they were
                // written: "\M-\C-x" and "\C-\M-x" both give ESC and then 0x78 & 0x1f = 0x18.
                i += 3;
                meta = ctrl = true;
            }
            std::string inner;
            if (i >= n) {
                inner = std::string(1, '\0');
                ctrl = false; // the byte is already 0
            } else if (t[i] == '\\') {
                // The key may itself be an escape, as in "\C-\e"; it is decoded into a string of
                // its own so that the modifier can still change the byte before output.
                self(self, inner);
            } else {
                inner = t[i++];
            }
            if (inner.empty()) inner = std::string(1, '\0');
            // An inner escape can produce two bytes, as "\M-a" does; just the last one is used, so
            // "\M-\M-a" gives a single ESC and "a".
            unsigned char b = static_cast<unsigned char>(inner.back());
            if (ctrl) b = b == '?' ? 127 : (b & 0x1f);
            if (meta) o += '\033';
            o += char(b);
            return;
        }
        default:
            if (octal(c)) {
                // Up to three octal digits: "\101" is 65, the letter A. Three digits can exceed a
                // byte, and the mask then keeps the low eight bits: "\777" is 511 and becomes 255.
                int v = c - '0', k = 1;
                while (k < 3 && i < n && octal(t[i])) v = v * 8 + (t[i++] - '0'), ++k;
                o += char(v & 0xff);
                return;
            }
            // An unknown escape keeps its backslash: "\q" stays two characters.
            o += '\\';
            o += c;
        }
    };
    while (i < n) {
        if (t[i] != '\\') {
            out += t[i++];
            continue;
        }
        one(one, out);
    }
    return out;
}

// Handles one "set" or binding line, from an init file or elsewhere. Returns an empty string when
// the line is accepted or ignored, otherwise the error text. With as_command, the right-hand side
// is a shell command instead of a function or macro.
std::string rl_parse_line(Shell& sh, std::string_view line, bool as_command) {
    Edit_State& s = edit_own(sh);
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') return "";
    // The blank after "set" is required, so that a line merely beginning with these letters is
    // read as a binding.
    if (line.substr(0, 3) == "set" && (line.size() == 3 || line[3] == ' ' || line[3] == '\t')) {
        std::string_view rest = trim(line.substr(3));
        if (rest.empty()) return "";
        size_t sp = rest.find_first_of(" \t");
        std::string_view name_raw = rest.substr(0, sp);
        std::string value(sp == std::string_view::npos ? "" : trim(rest.substr(sp)));
        std::string name = lower(name_raw);
        if (name == "editing-mode") {
            // Any value but "vi" selects emacs. This changes the option and the variable but not
            // s.cur, so binding lines that follow still go to the map chosen before.
            sh.opt.vi = lower(value) == "vi";
            s.vars[name] = lower(value);
            return "";
        }
        if (name == "keymap") {
            Rl_Map_Id id;
            std::string prefix;
            // Local variables take the result so that an unknown name leaves the current map and
            // prefix as they were.
            if (!keymap_by_name(value, &id, &prefix)) return value + ": invalid keymap";
            s.cur = Rl_Map_Ref{id, prefix};
            return "";
        }
        auto it = s.vars.find(name);
        if (it == s.vars.end()) return std::string(name_raw) + ": unknown variable name";
        // The present value tells the kind of variable. For a switch, an empty value, "on" and "1"
        // turn it on and everything else turns it off; other variables take the text as it is.
        if (it->second == "on" || it->second == "off") {
            std::string lv = lower(value);
            it->second = value.empty() || lv == "on" || lv == "1" ? "on" : "off";
        } else {
            it->second = value;
        }
        return "";
    }
    std::string key;
    std::string_view rhs;
    if (line[0] == '"') {
        // Looks for the closing quote, stepping over a backslash together with the character after
        // it, so \" does not end the key. A backslash as the last character moves i past the end,
        // which the >= test below also catches.
        size_t i = 1;
        while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
        if (i >= line.size()) return "no closing `\"' in key binding";
        key = rl_unescape(line.substr(1, i - 1));
        size_t j = i + 1;
        while (j < line.size() && (line[j] == ' ' || line[j] == '\t')) ++j;
        if (j >= line.size() || line[j] != ':') return "no colon";
        rhs = line.substr(j + 1);
    } else {
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return "no colon";
        std::string_view k = trim(line.substr(0, colon));
        if (!key_name(k, &key)) return "unknown key name `" + std::string(k) + "'";
        rhs = line.substr(colon + 1);
    }
    while (!rhs.empty() && (rhs[0] == ' ' || rhs[0] == '\t')) rhs.remove_prefix(1);
    Rl_Binding b;
    if (as_command) {
        std::string_view c = trim(rhs);
        // Removes one pair of matching quotes around the command. The text inside is not
        // unescaped.
        if (c.size() >= 2 && (c[0] == '"' || c[0] == '\'') && c.back() == c[0])
            c = c.substr(1, c.size() - 2);
        b.kind = Rl_Bind_Kind::Shell_Command;
        b.text = std::string(c);
    } else if (!rhs.empty() && (rhs[0] == '"' || rhs[0] == '\'')) {
        size_t i = 1;
        while (i < rhs.size() && rhs[i] != rhs[0]) i += rhs[i] == '\\' ? 2 : 1;
        // A macro without its closing quote is accepted and runs to the end of the line, and text
        // after a closing quote is ignored. The min matters when a final backslash has carried i
        // one past the end.
        b.kind = Rl_Bind_Kind::Macro;
        b.text = rl_unescape(rhs.substr(1, std::min(i, rhs.size()) - 1));
    } else {
        std::string_view fn = rhs.substr(0, rhs.find_first_of(" \t"));
        // The table's own spelling first: vi-bWord and vi-bword are two commands.
        int64_t f = rl_function_index(fn);
        if (f < 0) f = rl_function_index(lower(fn));
        // An unknown or empty function name is passed over without an error, and the key keeps the
        // binding it had.
        if (f < 0) return "";
        b.function = f;
    }
    // The prefix puts sub-map bindings in their place: after "set keymap emacs-meta", a line for
    // "x" binds ESC x in the Emacs map.
    map_add(rl_map(s, s.cur.map), s.cur.prefix + key, std::move(b));
    return "";
}

// ---- reading keys ----

void rl_record_typed(Editor& e, char c) {
    // A recording past the longest line would never be played whole; it stops growing.
    if (e.macro_defining && e.macro_keys.size() < kMax_Line) e.macro_keys += c;
    if (e.vi_capturing && e.vi_capture.size() < kMax_Line) e.vi_capture += c;
}

// Takes the next byte from the queue (macro text and bytes put back), then from typeahead, then
// from the terminal. A negative time-out waits without limit. On a time-out ok is still true and
// timed_out is set; ok is false at end of input or on a read error.
Rl_Byte rl_byte(Editor& e, int64_t timeout_ms) {
    if (!e.queued.empty()) {
        Rl_Byte b{static_cast<unsigned char>(e.queued[0]), true, false};
        e.queued.erase(0, 1);
        // Queued bytes go to the vi capture but not to macro_keys: a recording already holds the
        // typed key that started the macro, and would otherwise play its text twice.
        if (e.vi_capturing && e.vi_capture.size() < kMax_Line) e.vi_capture += char(b.byte);
        return b;
    }
    // Reaching this point means the queue has run dry, so the count that guards against endless
    // macros starts afresh.
    e.macro_runs = 0;
    unsigned char c;
    std::string& ahead = ed_state(e).typeahead;
    if (!ahead.empty()) {
        c = static_cast<unsigned char>(ahead[0]);
        ahead.erase(0, 1);
        rl_record_typed(e, char(c));
        return {c, true, false};
    }
    if (timeout_ms >= 0) {
        struct pollfd p = {0, POLLIN, 0};
        for (;;) {
            int r = poll(&p, 1, int(timeout_ms));
            // A signal restarts the wait with the full time-out. Any other poll error falls
            // through to read, which reports the failure.
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) return {0, true, true};
            break;
        }
    }
    for (;;) {
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {0, false, false};
        rl_record_typed(e, char(c));
        return {c, true, false};
    }
}

void rl_push(Editor& e, std::string_view bytes) {
    // A macro that feeds itself would grow the queue without end.
    if (e.queued.size() + bytes.size() > kMax_Line) return;
    // In front of the queue, so that the text of a macro started by another macro is read before
    // the rest of the outer one.
    e.queued.insert(0, bytes);
}

// Collects bytes until they settle on a binding or on none. Returns false at end of input; true
// with *found false means that the sequence is unbound and its bytes are used up. e.keys holds the
// sequence either way, which do-lowercase-version reads afterwards.
bool rl_read(Editor& e, Rl_Map_Id id, Rl_Binding* out, bool* found) {
    Rl_Keymap& m = rl_map(ed_state(e), id);
    e.keys.clear();
    *found = false;
    auto lookup = [&](const std::string& k, const Rl_Binding** bound, bool* prefix) {
        auto it = m.binds.find(k);
        *bound = it == m.binds.end() ? nullptr : &it->second;
        *prefix = m.prefixes.count(k) != 0;
    };
    for (;;) {
        Rl_Byte b = rl_byte(e, -1);
        if (!b.ok) return false;
        e.keys += char(b.byte);
        const Rl_Binding* bound;
        bool prefix;
        lookup(e.keys, &bound, &prefix);
        if (bound && !prefix) {
            *out = *bound;
            *found = true;
            return true;
        }
        // A bare prefix has nothing to fall back on, so the next byte is awaited without a time
        // limit.
        if (!bound && prefix) {
            if (e.keys.size() >= kMax_Keys) return true;
            continue;
        }
        if (bound && prefix) {
            // A copy, because the next lookup overwrites the pointer.
            Rl_Binding shorter = *bound;
            std::string tv = rl_var(ed_state(e), "keyseq-timeout");
            char* endp = nullptr;
            long t = strtol(tv.c_str(), &endp, 10);
            // An empty or non-numeric setting counts as 500 ms. A negative number is passed on as
            // it is, and rl_byte then waits without limit.
            if (tv.empty() || *endp) t = 500;
            Rl_Byte nb = rl_byte(e, t);
            if (!nb.ok || nb.timed_out) {
                *out = shorter;
                *found = true;
                return true;
            }
            std::string longer = e.keys + char(nb.byte);
            lookup(longer, &bound, &prefix);
            if (!bound && !prefix) {
                // The extra byte leads nowhere. With ESC and ESC f bound, ESC followed by "q" runs
                // the binding of ESC, and "q" is put back to be read as a key of its own.
                rl_push(e, std::string(1, char(nb.byte)));
                *out = shorter;
                *found = true;
                return true;
            }
            // The longer sequence is possible, so the shorter binding is given up from here on. If
            // later bytes match nothing, the whole sequence is reported as unbound.
            e.keys = longer;
            for (;;) {
                lookup(e.keys, &bound, &prefix);
                if (bound && !prefix) {
                    *out = *bound;
                    *found = true;
                    return true;
                }
                if (!prefix || e.keys.size() >= kMax_Keys) return true;
                Rl_Byte c = rl_byte(e, -1);
                if (!c.ok) return false;
                e.keys += char(c.byte);
            }
        }
        // Unbound: swallow the rest of a terminal sequence the map does not know, up to its
        // final byte. Past kMax_Keys the bytes are dropped as they come, so a sequence that
        // never ends costs no memory.
        if (e.keys.size() >= 2 && e.keys[0] == '\033' && e.keys[1] == '[') {
            // The final byte lies in 0x40 to 0x7e. The "[" is itself in that range, so at least
            // three bytes are required; otherwise the loop would stop at once and the rest would
            // end up in the line as text.
            while (e.keys.size() < 3 || !(e.keys.back() >= 0x40 && e.keys.back() <= 0x7e)) {
                // The short wait keeps an incomplete sequence from holding up the editor until the
                // next key press.
                Rl_Byte c = rl_byte(e, 120);
                if (!c.ok || c.timed_out) break;
                // Overwrites the last byte instead of growing, so that back() is still the newest
                // byte for the test above.
                if (e.keys.size() >= kMax_Keys) e.keys.pop_back();
                e.keys += char(c.byte);
            }
        }
        return true;
    }
}

Rl_End rl_run_binding(Editor& e, const Rl_Binding& b, int64_t count, unsigned char key) {
    switch (b.kind) {
    case Rl_Bind_Kind::Function:
        // Guards against the -1 that a failed name lookup can leave in a binding.
        if (b.function < 0 || b.function >= int64_t(rl_functions().size())) return Rl_End::Go;
        return rl_functions()[size_t(b.function)].proc(e, count, key);
    case Rl_Bind_Kind::Macro:
        // A macro whose text triggers itself keeps the queue filled, so rl_byte does not get to
        // reset the count. Past the limit the queue is emptied, which ends the loop.
        if (++e.macro_runs > kMax_Macro_Runs) {
            e.queued.clear();
            bell(e);
            return Rl_End::Go;
        }
        // The text is not run here: it is queued and comes back as keys through later rl_read
        // calls, so it can contain bound sequences as well as plain text.
        rl_push(e, b.text);
        return Rl_End::Go;
    case Rl_Bind_Kind::Shell_Command: return rl_run_shell_binding(e, b.text);
    }
    return Rl_End::Go;
}

namespace {

// The one-line reader of the searches and execute-named-command lives with the history
// commands; this file only needs it for the named-command prompt.
} // namespace

// Declared outside the unnamed namespace on purpose: inside it, this would name a separate
// function local to this file, and the call would not reach the real definition.
bool mini_read(Editor& e, std::string_view prompt, std::string* out);

namespace {

// Runs the named command with the count and key that this one was given. The name must match
// exactly, without the lower-case second try of rl_parse_line. An abandoned or empty prompt does
// nothing; an unknown name rings the bell.
Rl_End f_execute_named(Editor& e, int64_t count, unsigned char key) {
    std::string name;
    if (!mini_read(e, "! ", &name)) return Rl_End::Go;
    std::string_view n = trim(name);
    if (n.empty()) return Rl_End::Go;
    int64_t f = rl_function_index(n);
    if (f < 0) {
        bell(e);
        return Rl_End::Go;
    }
    return rl_functions()[size_t(f)].proc(e, count, key);
}

} // namespace

} // namespace kivosh
