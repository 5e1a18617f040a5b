// Built-in lookup: the common table with its special built-ins, the extended and ksh tables,
// whether a command word is one of the tool commands run inside the shell, and the built-ins
// about lookup itself (command, type, exec, :, true, false).
// Entry points: builtin_find, bash_builtin_find, tool_command_lookup, describe.
// Covered by tools/sh/test/builtins_test.cpp.
#include <algorithm>
#include <array>
#include <optional>
#include <unistd.h>

#include "base/text_rows.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/table.h"
#include "tools/sh/config.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/hosted.h"
#include "tools/sh/jobs.h"
#include "tools/sh/options.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// One row as written in the source tables. Several names may share a handler, which then tells
// them apart by args[0], as bi_break does for `break` and `continue`.
struct Table_Row {
    std::string_view name;
    bool special;
    Builtin handler;
};

// The common table in comparison order.
constexpr Table_Row kCommon_Source[] = {
    {":", true, bi_colon},        {".", true, bi_dot},
    {"true", false, bi_colon},    {"break", true, bi_break},
    {"continue", true, bi_break}, {"eval", true, bi_eval},
    {"exec", true, bi_exec},      {"exit", true, bi_exit},
    {"export", true, bi_export},  {"readonly", true, bi_export},
    {"return", true, bi_return},  {"set", true, bi_set},
    {"shift", true, bi_shift},    {"times", true, bi_times},
    {"trap", true, bi_trap},      {"unset", true, bi_unset},
    {"false", false, bi_false},   {"echo", false, bi_echo},
    {"cd", false, bi_cd},         {"pwd", false, bi_pwd},
    {"test", false, bi_test},     {"[", false, bi_test},
    {"read", false, bi_read},     {"command", false, bi_command},
    {"type", false, bi_type},     {"getopts", false, bi_getopts},
    {"umask", false, bi_umask},   {"wait", false, bi_wait},
    {"kill", false, bi_kill},     {"local", false, bi_local},
    {"alias", false, bi_alias},   {"unalias", false, bi_unalias},
    {"hash", false, bi_colon},    {"printf", false, bi_printf},
    {"jobs", false, bi_jobs},     {"fg", false, bi_fg},
    {"bg", false, bi_bg},
};

// The bash table, looked up before the common one in bash and ksh modes.
constexpr Table_Row kExtended_Source[] = {
    {"declare", false, bi_declare},   {"typeset", false, bi_declare},
    {"local", false, bi_local_bash},  {"source", false, bi_source},
    {"let", false, bi_let},           {"shopt", false, bi_shopt},
    {"mapfile", false, bi_mapfile},   {"readarray", false, bi_mapfile},
    {"read", false, bi_read_bash},    {"printf", false, bi_printf_bash},
    {"unset", true, bi_unset_bash},   {"readonly", true, bi_export_bash},
    {"export", true, bi_export_bash},
};

// The ksh table, looked up first in ksh mode.
constexpr Table_Row kKsh_Source[] = {
    {"print", false, bi_print},
    {"whence", false, bi_whence},
    {"integer", false, bi_ksh_declare},
    {"float", false, bi_ksh_declare},
    {"nameref", false, bi_ksh_declare},
    {"functions", false, bi_ksh_declare},
    {"autoload", false, bi_ksh_declare},
    {"compound", false, bi_ksh_declare},
    {"set", true, bi_set_ksh},
    {"read", false, bi_read_ksh},
    {"type", false, bi_type_ksh},
    {"alias", false, bi_alias_ksh},
    {"builtin", false, bi_builtin},
    {"ulimit", false, bi_ulimit},
    {"hist", false, bi_hist},
};

// What is read at run time of a table: its names and flags as a block of texts, and its
// handlers picked by code, so the loader rewrites nothing of it at start.
struct Name_Row {
    std::string_view name;
    bool special;
};
// Rows is a reference to one source table, so each table gets a type of its own with static
// members only. Row numbers belong to that table: an index from one must not be used with another.
template <auto& Rows>
struct Packed_Table {
    // Copies name and flag in source order and leaves the handler out. Entry i here stays row i of
    // Rows, which is what lets handler(i) take an index found through names.
    static constexpr auto names_source = [] {
        std::array<Name_Row, std::size(Rows)> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = {Rows[i].name, Rows[i].special};
        return a;
    }();
    static constexpr auto names = base::text_rows<names_source, &Name_Row::name>();
    static constexpr size_t size() { return std::size(Rows); }
    static Builtin handler(size_t i) { return base::row_member<Rows, &Table_Row::handler>(i); }
    // The row named so, or -1; its handler, or null.
    static int row_of(std::string_view name) {
        // A linear scan where the first match wins, so a name entered twice would answer with its
        // earlier row.
        for (size_t i = 0; i < size(); ++i)
            if (names[i].name == name) return int(i);
        return -1;
    }
    static Builtin find(std::string_view name) {
        int row = row_of(name);
        return row < 0 ? nullptr : handler(size_t(row));
    }
};
using Common_Table = Packed_Table<kCommon_Source>;
using Extended_Table = Packed_Table<kExtended_Source>;
using Ksh_Table = Packed_Table<kKsh_Source>;

// The common table is looked up for every simple command: an open-addressed index of its
// rows, built by the compiler, so a start neither allocates nor fills one.
constexpr uint32_t row_hash(std::string_view s) {
    // The same function fills the index and probes it, so a change here moves both together. The
    // cast to uint8_t gives the same hash whether char is signed or not, and the unsigned product
    // simply wraps at 32 bits.
    uint32_t h = 2166136261u;
    for (char c : s) h = (h ^ uint8_t(c)) * 16777619u;
    return h;
}
// Being a power of two lets `& (kIndex_Slots - 1)` stand for the remainder, here the low seven
// bits of the hash.
constexpr size_t kIndex_Slots = 128; // a power of two, over three times the rows
// With 37 rows, 37 * 3 = 111 passes; the check holds up to 42 rows (126) and stops the build at 43
// (129). The empty slots it guarantees are also what ends the probe loops, since a lookup of an
// unknown name stops only at an empty one.
static_assert(Common_Table::size() * 3 < kIndex_Slots);
// Zero marks an empty slot, so rows are stored one higher: row 0 is kept as 1. A byte is wide
// enough because the slot count bounds the rows.
struct Row_Index {
    uint8_t row_plus_one[kIndex_Slots] = {};
};
constexpr Row_Index make_index() {
    Row_Index ix;
    for (size_t r = 0; r < Common_Table::size(); ++r) {
        // A taken slot passes the row on to the next one, wrapping from 127 to 0. For example ":"
        // is row 0 and its hash ends in the low bits 109, so slot 109 holds 1.
        size_t at = row_hash(kCommon_Source[r].name) & (kIndex_Slots - 1);
        while (ix.row_plus_one[at]) at = (at + 1) & (kIndex_Slots - 1);
        ix.row_plus_one[at] = uint8_t(r + 1);
    }
    return ix;
}
// As a constexpr value it must be computed during the build, and it follows any change to the
// common table by itself.
constexpr Row_Index kCommon_Index = make_index();

constexpr std::string_view kKeywords_source[] = {"if",   "then", "else", "elif",  "fi",    "do",
                                                 "done", "case", "esac", "while", "until", "for",
                                                 "in",   "{",    "}",    "!"};
constexpr auto kKeywords = base::text_rows<kKeywords_source, base::whole_row>();
// Kept apart from the common keywords because describe checks these only in bash rules, and only
// after the aliases.
constexpr std::string_view kBash_Keywords_source[] = {"[[",     "]]",   "function",
                                                      "select", "time", "coproc"};
constexpr auto kBash_Keywords = base::text_rows<kBash_Keywords_source, base::whole_row>();
// The reserved words whence knows.
constexpr std::string_view kKsh_Keywords_source[] = {
    "!",  "[[", "]]", "case", "do",   "done",     "elif",   "else", "esac",  "fi",   "for",
    "if", "in", "}",  "{",    "then", "function", "select", "time", "until", "while"};
constexpr auto kKsh_Keywords = base::text_rows<kKsh_Keywords_source, base::whole_row>();

void write_out(Shell& sh, std::string_view text) { fd_write(sh, 1, text); }

// " (part of KivoTerm)" for programs that sit beside the shell program.
std::string kivo_suffix(std::string_view path) {
    const std::string& self = self_path();
    // Cuts a path at its last separator after turning backslashes into slashes, so "C:\bin\sh"
    // gives "C:/bin". A path without a separator, or one directly under "/", gives an empty
    // folder.
    auto folder = [](std::string_view p) {
        std::string s(p);
        for (char& c : s)
            if (c == '\\') c = '/';
        size_t cut = s.rfind('/');
        return cut == std::string::npos ? std::string() : s.substr(0, cut);
    };
    if (self.empty()) return {};
    std::string a = folder(self), b = folder(path);
    // The folders are compared as text: two spellings of the same folder do not match. The check
    // on `a` keeps two paths without a folder from counting as neighbours.
    return !a.empty() && a == b ? " (part of KivoTerm)" : "";
}

} // namespace

Builtin_Found builtin_find(const Shell& sh, std::string_view name) {
    // The longest names in the common table, `continue` and `readonly`, have 8 characters, so
    // longer words skip the hash. A longer name added to the table would not be found until this
    // bound is raised.
    if (!name.empty() && name.size() <= 8)
        for (size_t at = row_hash(name) & (kIndex_Slots - 1); kCommon_Index.row_plus_one[at];
             at = (at + 1) & (kIndex_Slots - 1)) {
            // Undoes the offset of one; the loop condition has already ruled out zero, so the
            // subtraction cannot wrap.
            size_t row = kCommon_Index.row_plus_one[at] - 1;
            Name_Row r = Common_Table::names[row];
            if (r.name == name) return Builtin_Found{Common_Table::handler(row), r.special};
        }
    // The hook is asked only after the table has failed, so it can add names but not replace a
    // common built-in.
    if (auto more = sh.services.interactive_builtin) return more(name);
    return {};
}

// Does not look at the mode; bash_builtin_find checks ksh_rules before it calls this.
Builtin ksh_builtin_find(std::string_view name) { return Ksh_Table::find(name); }

// Null means neither table has the name, and callers then go on to builtin_find. `read` thus
// resolves to bi_read_ksh in ksh mode, bi_read_bash in bash mode and bi_read otherwise. The bash
// rules themselves are for the caller to check.
Builtin bash_builtin_find(Shell& sh, std::string_view name) {
    if (ksh_rules(sh))
        if (Builtin b = ksh_builtin_find(name)) return b;
    return Extended_Table::find(name);
}

bool tool_command_lookup(Shell& sh, std::string_view word) {
    // A word with a slash names a file, so it is never taken as a tool command.
    if (word.empty() || word.find('/') != std::string_view::npos || tools_off()) return false;
    // When the variable exists it decides alone and the configuration is not asked: the value "1"
    // allows the tool commands, while "0", "yes" or a variable without a value turns them off.
    if (const Var* v = sh.vars.find("KIVOTERM_OUR_COMMANDS")) {
        if (!v->set || v->value.view() != "1") return false;
    } else if (!config_tool_commands()) {
        return false;
    }
    return kt::tool_find_hosted(word).has_value();
}

int64_t run_hosted_command(Shell& sh, std::vector<std::string>& args,
                           std::span<const std::string> assignments, Seq<Redir> redirs) {
    // Assignments go in first and come out last, with the redirections nested inside them. Every
    // path below runs on to the two restore calls, so an early return here would leave the
    // caller's variables and descriptors changed.
    std::vector<Saved_Var> temps = temp_assign(sh, assignments);
    Save_List saved;
    int64_t status;
    // A failed redirection gives status 2 without running the command, and what `saved` holds is
    // still restored below.
    if (!redirs_apply(sh, redirs, true, &saved)) {
        status = 2;
    } else if (!hosted_call(sh, args, &status)) {
        // Declined: the redirections are on the slots and the assignments exported already.
        status = run_program(sh, args, {}, {});
    }
    redirs_restore(sh, saved);
    vars_restore(sh, temps);
    return status;
}

// Checks the kinds of command in a fixed order and reports only the first match. With `verbose` it
// prints a sentence, as for `type` and `command -V`; without it, the short form of `command -v`.
// False means nothing was found, and the callers choose the exit status.
bool describe(Shell& sh, std::string_view name, bool verbose) {
    auto out = [&](std::string text) { write_out(sh, text); };
    std::string n(name);
    for (std::string_view k : kKeywords)
        if (k == name) {
            out(verbose ? n + " is a shell keyword\n" : n + "\n");
            return true;
        }
    // Aliases come after the common keywords but before the bash ones: an alias named `if` is
    // still reported as a keyword, one named `time` as an alias.
    if (const Str* a = sh.aliases.find(name)) {
        out(verbose ? n + " is an alias for " + std::string(a->view()) + "\n"
                    : "alias " + n + "=" + shell_quote(a->view()) + "\n");
        return true;
    }
    if (bash_rules(sh))
        for (std::string_view k : kBash_Keywords)
            if (k == name) {
                out(verbose ? n + " is a shell keyword\n" : n + "\n");
                return true;
            }
    if (sh.functions.find(name)) {
        out(verbose ? n + " is a shell function\n" : n + "\n");
        return true;
    }
    // This answers before builtin_find, so in bash rules `export` is described as a plain shell
    // builtin, while in POSIX rules the branch below calls it special.
    if (bash_rules(sh) && bash_builtin_find(sh, name)) {
        out(verbose ? n + " is a shell builtin (built into KivoTerm)\n" : n + "\n");
        return true;
    }
    Builtin_Found b = builtin_find(sh, name);
    if (b.handler) {
        out(verbose ? n + " is a " + (b.special ? "special " : "") +
                          "shell builtin (built into KivoTerm)\n"
                    : n + "\n");
        return true;
    }
    // Comes before the remembered paths and the PATH search, matching bi_command, which also tries
    // the tool command before a program.
    if (tool_command_lookup(sh, name)) {
        out(verbose ? word("{cmd} is a built-in of kivosh, from KivoTerm's commands.\n", name)
                    : n + "\n");
        return true;
    }
    // A remembered path is answered without searching PATH again.
    if (const Str* p = sh.cmd_hash.find(name)) {
        std::string path(p->view());
        out(verbose ? n + " is a tracked alias for " + path + kivo_suffix(path) + "\n"
                    : path + "\n");
        return true;
    }
    std::string path = command_path(sh, name);
    // A name with a slash gets an extra check here, since a path that is not executable must count
    // as not found.
    if (path.empty() ||
        (name.find('/') != std::string_view::npos && !is_executable(path.c_str()))) {
        if (verbose) out(n + ": not found\n");
        return false;
    }
    if (verbose) {
        out(n + " is " + path + kivo_suffix(path) + "\n");
    } else {
        out(path + "\n");
        // Only the short form remembers a path, and only for a name without a slash. After
        // `command -v ls` has found a file, `type ls` therefore reports a tracked alias.
        if (name.find('/') == std::string_view::npos) sh.cmd_hash.put(name, Str(path));
    }
    return true;
}

namespace {

// What whence found for a name: its kind word, the verbose text and the plain value.
struct Whence_Match {
    // The view does not own its text, so `kind` must point at something that outlives the match;
    // the literals used below do.
    std::string_view kind;
    std::string text, value;
};

// An alias value as whence shows it: as it is when made only of safe characters.
std::string whence_value(std::string_view v) {
    // One character outside the set sends the whole value to shell_quote: `vi` is shown as it is,
    // `ls -l` is quoted because of the space. An empty value is quoted too.
    bool plain = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("%+-./:=_").find(c) != std::string_view::npos;
    });
    return plain ? std::string(v) : shell_quote(v);
}

// Every match of a name in whence's order, or only the first one.
std::vector<Whence_Match> whence_matches(Shell& sh, std::string_view name, bool all,
                                         bool skip_functions, bool path_only) {
    std::vector<Whence_Match> found;
    std::string n(name);
    // Evaluated afresh at each step: without `all`, the first match makes the remaining steps skip
    // themselves.
    auto done = [&] { return !all && !found.empty(); };
    if (!path_only) {
        for (std::string_view k : kKsh_Keywords)
            if (k == name) found.push_back({"keyword", "is a keyword", n});
        if (const Str* a = sh.aliases.find(name); a && !done()) {
            std::string v = whence_value(a->view());
            found.push_back({"alias", "is an alias for " + v, v});
        }
        if (!skip_functions && !done() && sh.functions.find(name))
            found.push_back({"function", "is a function", n});
        if (!done()) {
            bool is = false, special = false;
            // The three tables yield at most one entry between them, so `read`, which is in all of
            // them, is listed once even with -a. Only the special flag is needed, so it does not
            // matter whose handler would run.
            if (Builtin_Found b = builtin_find(sh, name); b.handler) {
                is = true;
                special = b.special;
            } else if (int row = Ksh_Table::row_of(name); row >= 0) {
                is = true;
                special = Ksh_Table::names[size_t(row)].special;
            } else if (int erow = Extended_Table::row_of(name); erow >= 0) {
                is = true;
                special = Extended_Table::names[size_t(erow)].special;
            }
            if (is)
                found.push_back(
                    {"builtin", special ? "is a special shell builtin" : "is a shell builtin", n});
        }
    }
    if (done()) return found;
    std::string path = command_path(sh, name);
    // A tool command is reported only when no file was found, unlike in describe, where it comes
    // before the PATH search.
    if (!path.empty() && (name.find('/') == std::string_view::npos || is_executable(path.c_str())))
        found.push_back({"file", "is " + path, path});
    else if (tool_command_lookup(sh, name)) found.push_back({"file", "is part of KivoTerm", n});
    return found;
}

} // namespace

int64_t bi_whence(Shell& sh, std::vector<std::string>& args) {
    bool all = false, skip_functions = false, path_only = false, quiet = false, kind = false,
         verbose = false;
    auto usage = [&] { fd_write(sh, 2, "Usage: whence [-afpqtv] name ...\n"); };
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        switch (c) {
        // -a brings -v with it, so each match is printed as a sentence rather than as a bare
        // value.
        case 'a': all = verbose = true; break;
        case 'f': skip_functions = true; break;
        case 'p': path_only = true; break;
        case 'q': quiet = true; break;
        case 't': kind = true; break;
        case 'v': verbose = true; break;
        default:
            shell_error(sh, "whence: -%c: unknown option", c);
            usage();
            return false;
        }
        return true;
    });
    if (!first) return 2;
    if (*first >= args.size()) {
        usage();
        return 2;
    }
    // One missing name makes the status 1 for the whole call, but the other names are still looked
    // up and printed.
    int64_t status = 0;
    std::string out;
    for (size_t i = *first; i < args.size(); ++i) {
        const std::string& name = args[i];
        std::vector<Whence_Match> found = whence_matches(sh, name, all, skip_functions, path_only);
        if (found.empty()) {
            status = 1;
            if (verbose && !quiet) {
                std::string_view self = sh.err_name.view();
                // Keeps what follows the last slash: "/bin/sh" gives "sh". Without a slash rfind
                // returns npos, and npos + 1 wraps to 0, which keeps the whole name.
                self = self.substr(self.rfind('/') + 1);
                fd_write(sh, 2, std::string(self) + ": " + name + ": not found\n");
            }
            continue;
        }
        if (quiet) continue;
        for (const Whence_Match& m : found) {
            // -t wins over -v when both are given.
            if (kind) out += std::string(m.kind) + "\n";
            else if (verbose) out += name + " " + m.text + "\n";
            else out += m.value + "\n";
        }
    }
    // Matches are gathered and written in one go, so the not-found messages, written at once to
    // descriptor 2, come out ahead of them.
    fd_write(sh, 1, out);
    return status;
}

// Also serves `true` and `hash`, which therefore accept any words and do nothing.
int64_t bi_colon(Shell&, std::vector<std::string>&) { return 0; }
int64_t bi_false(Shell&, std::vector<std::string>&) { return 1; }

int64_t bi_type(Shell& sh, std::vector<std::string>& args) {
    // Every word is a name: `type -t ls` describes "-t" (not found) and ls.
    int64_t status = 0;
    // A failure sticks: later names that are found do not reset the status.
    for (size_t i = 1; i < args.size(); ++i)
        if (!describe(sh, args[i], true)) status = kStatus_Not_Found;
    return status;
}

int64_t bi_command(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return 0;
    if (args[1] == "--help") {
        write_out(sh, "-x NAME  run the separate program NAME, not the built-in.\n");
        return 0;
    }
    bool v = false, V = false, x = false;
    std::optional<size_t> first = option_letters(args, [&](char c, Option_Walk&) {
        switch (c) {
        case 'v': v = true; break;
        case 'V': V = true; break;
        // -p is accepted but changes nothing in the lookup below.
        case 'p': break;
        case 'x': x = true; break;
        default: shell_error(sh, "command: Illegal option -%c", c); return false;
        }
        return true;
    });
    if (!first) return 2;
    size_t i = *first;
    if (i >= args.size()) return 0;
    // Drops `command` and its options so that rest[0] is the command's own name, which handlers
    // such as bi_break read from args[0].
    std::vector<std::string> rest(args.begin() + std::ptrdiff_t(i), args.end());
    if (v || V) {
        int64_t status = 0;
        // With both -v and -V the sentence form is used, since only V is passed on.
        for (const std::string& name : rest)
            if (!describe(sh, name, V)) status = bash_rules(sh) ? 1 : kStatus_Not_Found;
        return status;
    }
    // Goes straight to the program, past both the built-ins and the tool commands.
    if (x) return run_program(sh, rest, {}, {});
    Builtin h = nullptr;
    // Functions and aliases are not consulted from here on. The bash table must come before the
    // common one, or `command printf` in bash rules would run bi_printf instead of bi_printf_bash.
    if (bash_rules(sh)) h = bash_builtin_find(sh, rest[0]);
    if (!h) h = builtin_find(sh, rest[0]).handler;
    if (h) return h(sh, rest);
    if (tool_command_lookup(sh, rest[0])) return run_hosted_command(sh, rest, {}, {});
    return run_program(sh, rest, {}, {});
}

int64_t bi_exec(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return 0;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    // Only command_path is asked, so `exec` does not run a built-in or a tool command by its bare
    // name.
    std::string path = command_path(sh, rest[0]);
    if (path.empty()) {
        shell_error(sh, "exec: %s: not found", rest[0].c_str());
        sh.status = kStatus_Not_Found;
        // A missing program ends the shell, interactive or not.
        sh.flow.ctl = Ctl_Exit;
        return kStatus_Not_Found;
    }
    // A task or a copy of the shell skips this step and runs the program through run_program
    // instead.
    if (!sh.copy.in_task && !sh.copy.is_copy) exec_in_place(sh, rest);
    int64_t st = run_program(sh, rest, {}, {});
    sh.status = st;
    // Asking for the exit with the program's status makes the run_program path end as `exec`
    // should: no command after it runs.
    sh.flow.ctl = Ctl_Exit;
    return st;
}

} // namespace kivosh
