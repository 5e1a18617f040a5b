// Built-ins that steer execution and the shell's settings: break, continue, return, exit, eval,
// ., shift, set (with the option listings), trap, times, let and getopts.
// Covered by tools/sh/test/builtins_test.cpp and the differential table.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

void stop_script(Shell& sh) {
    if (!sh.interactive) sh.flow.ctl = Ctl_Exit;
}

// The trap slot a condition names: ERR and DEBUG in bash rules, else a signal name or number;
// -1 for none.
int trap_slot(const Shell& sh, std::string_view c) {
    if (bash_rules(sh) && c == "ERR") return kTrap_Err;
    if (bash_rules(sh) && c == "DEBUG") return kTrap_Debug;
    return signal_number(c);
}

// A decimal operand as the shell's integer reader takes it; one past the signed 64-bit range
// is no number, since wrapped it would be another count or status.
bool decimal(std::string_view s, int64_t* out) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool ok = (c >= '0' && c <= '9') || c == '_' || (i == 0 && (c == '-' || c == '+'));
        if (!ok) return false;
    }
    std::string_view digits = s;
    bool neg = false;
    if (digits[0] == '-' || digits[0] == '+') {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    uint64_t v = 0;
    bool any = false;
    for (char c : digits) {
        if (c == '_') continue;
        if (v > (uint64_t(INT64_MAX) + 1 - uint64_t(c - '0')) / 10) return false;
        v = v * 10 + uint64_t(c - '0');
        any = true;
    }
    if (!any || (!neg && v > uint64_t(INT64_MAX))) return false;
    *out = int64_t(neg ? 0 - v : v);
    return true;
}

// ksh's names the listing shows, always off.
constexpr const char* kKsh_Listed_Off[] = {"bgnice",   "gmacs",     "keyword", "log",
                                           "markdirs", "multiline", "nolog",   "showme",
                                           "trackall", "viraw",     "globstar"};

// A name the listing shows that `set` cannot change: its state (interactive, stdin and ksh's
// always-off names); false for a name that is not one.
bool listed_fixed(const Shell& sh, std::string_view name, bool* state) {
    *state = false;
    if (name == "interactive") *state = sh.interactive;
    else if (name == "stdin") return true;
    else if (!ksh_rules(sh)) return false;
    else
        return std::find(std::begin(kKsh_Listed_Off), std::end(kKsh_Listed_Off), name) !=
               std::end(kKsh_Listed_Off);
    return true;
}

void set_option_list(Shell& sh, bool table) {
    std::string out;
    if (ksh_rules(sh)) {
        for (const char* n : kKsh_Listed_Off)
            out += table ? base::str_printf("%-16s%s\n", n, "off")
                         : base::str_printf("set +o %s\n", n);
    }
    for (const char* n :
         {"histexpand", "history", "errexit", "noglob",  "ignoreeof", "interactive", "monitor",
          "noexec",     "stdin",   "xtrace",  "verbose", "vi",        "emacs",       "noclobber",
          "allexport",  "notify",  "nounset", "nolog",   "debug",     "pipefail"}) {
        std::string_view name = n;
        bool on = false;
        if (name == "interactive") {
            on = sh.interactive;
        } else if (name != "stdin") {
            Option_Flag f = set_option_flag(sh, name);
            if (f.flag) on = f.negated ? !*f.flag : *f.flag;
        }
        out += table ? base::str_printf("%-16s%s\n", n, on ? "on" : "off")
                     : base::str_printf("set %co %s\n", on ? '-' : '+', n);
    }
    fd_write(sh, 1, out);
}

// Sets a `set -o` name; false (after the message) for a name it does not know.
bool set_named_option(Shell& sh, std::string_view name, bool on, bool modes) {
    // ksh's rules include bash's: bash off leaves the POSIX rules, ksh off leaves bash's.
    if (modes && name == "bash") {
        if (on) bash_mode_on(sh);
        else sh.dialect = Dialect::Posix;
        return true;
    }
    if (modes && name == "ksh") {
        if (on) ksh_mode_on(sh);
        else if (ksh_rules(sh)) sh.dialect = Dialect::Bash;
        return true;
    }
    Option_Flag f = set_option_flag(sh, name);
    // What `set +o` lists reads back: a name it shows but nothing changes is taken when it
    // asks for the state the name has.
    bool fixed_state = false;
    if (!f.flag && listed_fixed(sh, name, &fixed_state) && fixed_state == on) return true;
    if (!f.flag) {
        shell_error(sh, "set: Illegal option -o %.*s", int(name.size()), name.data());
        stop_script(sh);
        return false;
    }
    option_flag_store(f, on);
    return true;
}

// How a listing names a slot: by the table's names for 0 to 31 and by number past them.
std::string trap_name(int slot) {
    std::string_view n = slot < 32 ? signal_name(slot) : std::string_view();
    return n.empty() ? int_text(slot) : std::string(n);
}

} // namespace

std::string set_options_on_text(Shell& sh) {
    // bash's three that are always on here, then the flags, in byte order of the names.
    std::vector<std::string_view> on = {"braceexpand", "hashall", "interactive-comments"};
    for (std::string_view n : {"allexport", "emacs", "errexit", "histexpand", "history",
                               "ignoreeof", "monitor", "noclobber", "noexec", "noglob", "notify",
                               "nounset", "pipefail", "verbose", "vi", "xtrace"}) {
        Option_Flag f = set_option_flag(sh, n);
        if (!f.flag || (f.negated ? *f.flag : !*f.flag)) continue;
        // emacs editing counts only where there is a line editor.
        if (n == "emacs" && !sh.interactive) continue;
        on.push_back(n);
    }
    std::sort(on.begin(), on.end());
    std::string out;
    for (std::string_view n : on) {
        if (!out.empty()) out += ':';
        out += n;
    }
    return out;
}

std::string trap_listing(const Shell& sh) {
    std::string out;
    for (int s = 0; s < kTrap_Slots; ++s)
        if (sh.trap.set[s])
            out += "trap -- " + shell_quote(sh.trap.text[s].view()) + " " + trap_name(s) + "\n";
    return out;
}

void set_params(Shell& sh, std::span<const std::string> words) {
    sh.params.clear();
    sh.params.reserve(words.size());
    for (const std::string& w : words) sh.params.emplace_back(w);
    sh.getopts.pos = 0;
}

int64_t bi_break(Shell& sh, std::vector<std::string>& args) {
    bool is_break = args[0] == "break";
    int64_t count = 1;
    if (args.size() > 1) {
        const std::string& a = args[1];
        if (a.empty() || a[0] == '+' || !decimal(a, &count) || count < 1) {
            shell_error(sh, "%s: Illegal number: %s", args[0].c_str(), a.c_str());
            stop_script(sh);
            return 2;
        }
    }
    if (sh.flow.loop_depth > 0) {
        sh.flow.ctl = is_break ? Ctl_Break : Ctl_Continue;
        sh.flow.ctl_count = std::min(count, sh.flow.loop_depth);
    }
    return 0;
}

int64_t bi_return(Shell& sh, std::vector<std::string>& args) {
    int64_t st = sh.status;
    if (args.size() > 1) {
        int64_t n = 0;
        if (!decimal(args[1], &n)) {
            shell_error(sh, "return: Illegal number: %s", args[1].c_str());
            stop_script(sh);
            return 2;
        }
        st = n & kStatus_Mask;
    }
    if (sh.flow.func_depth > 0 || sh.flow.source_depth > 0) {
        sh.flow.ctl = Ctl_Return;
    } else if (!sh.interactive) {
        sh.flow.ctl = Ctl_Exit;
    }
    sh.status = st;
    return st;
}

int64_t bi_exit(Shell& sh, std::vector<std::string>& args) {
    int64_t st = sh.status;
    if (args.size() > 1) {
        int64_t n = 0;
        if (!decimal(args[1], &n) || n < 0) {
            shell_error(sh, "exit: Illegal number: %s", args[1].c_str());
            sh.status = 2;
            sh.flow.ctl = Ctl_Exit;
            return 2;
        }
        st = n & kStatus_Mask;
    }
    sh.status = st;
    sh.flow.ctl = Ctl_Exit;
    return st;
}

int64_t bi_eval(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return 0;
    std::string text;
    for (size_t i = 1; i < args.size(); ++i) {
        if (i > 1) text += ' ';
        text += args[i];
    }
    sh.status = 0;
    return run_text(sh, text, sh.lineno, "eval: ");
}

namespace {

// The first folder of PATH (an empty entry is the current folder) holding a regular file of
// that name, joined to it; empty when none does.
std::string path_search_file(Shell& sh, const std::string& name) {
    std::string p;
    if (!var_lookup(sh, "PATH", &p)) p.clear();
    size_t i = 0;
    for (;;) {
        size_t e = p.find(':', i);
        std::string dir = p.substr(i, e == std::string::npos ? std::string::npos : e - i);
        std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st;
        if (stat(sh_path(sh, cand).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return cand;
        if (e == std::string::npos) return {};
        i = e + 1;
    }
}

// Runs a file's parsed text in the current shell for `.` and `source`: the words after the
// name are its positional parameters for the run, and a `return` in it ends it.
int64_t run_file_here(Shell& sh, std::vector<std::string>& args, Tree_Ref tree) {
    const std::string& name = args[1];
    std::vector<Str> outer;
    bool swap = args.size() > 2;
    if (swap) {
        outer.swap(sh.params);
        for (size_t i = 2; i < args.size(); ++i) sh.params.emplace_back(args[i]);
    }
    // Errors in the file name it: by the bash rules in place of the script's name, by the
    // POSIX rules after the line.
    Str outer_name = sh.err_name, outer_file = sh.err_file;
    if (bash_rules(sh)) sh.err_name = Str(name);
    else sh.err_file = Str(name);
    int64_t outer_line = sh.lineno;
    ++sh.flow.source_depth;
    sh.source_files.emplace_back(name);
    sh.source_lines.push_back(outer_line);
    sh.status = 0;
    int64_t st = run_tree(sh, std::move(tree), 1, "");
    sh.source_files.pop_back();
    sh.source_lines.pop_back();
    --sh.flow.source_depth;
    sh.err_name = outer_name;
    sh.err_file = outer_file;
    sh.lineno = outer_line;
    if (swap) sh.params.swap(outer);
    if (sh.flow.ctl == Ctl_Return) {
        sh.flow.ctl = Ctl_None;
        st = sh.status;
    }
    return st;
}

} // namespace

int64_t bi_dot(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) return 0;
    const std::string& name = args[1];
    std::string path = name.find('/') != std::string::npos ? name : path_search_file(sh, name);
    Tree_Ref tree;
    if (!path.empty()) tree = tree_from_file(sh_path(sh, path));
    if (!tree) {
        shell_error(sh, "%s: cannot open %s: No such file", args[0].c_str(), name.c_str());
        stop_script(sh);
        return 2;
    }
    return run_file_here(sh, args, std::move(tree));
}

// bash's `source`: like `.`, but a name found on no PATH folder is taken as it stands
// (relative to the current folder), and a file that cannot be read fails only the command.
int64_t bi_source(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) {
        shell_error(sh, "source: filename argument required");
        fd_write(sh, 2, "source: usage: source filename [arguments]\n");
        return 2;
    }
    const std::string& name = args[1];
    std::string path;
    if (name.find('/') == std::string::npos) path = path_search_file(sh, name);
    if (path.empty()) path = name;
    Tree_Ref tree = tree_from_file(sh_path(sh, path));
    if (!tree) {
        shell_error(sh, "%s: No such file or directory", name.c_str());
        return 1;
    }
    return run_file_here(sh, args, std::move(tree));
}

int64_t bi_shift(Shell& sh, std::vector<std::string>& args) {
    int64_t count = 1;
    if (args.size() > 1) {
        const std::string& a = args[1];
        if (a.empty() || a[0] == '+' || !decimal(a, &count) || count < 0) {
            shell_error(sh, "shift: Illegal number: %s", a.c_str());
            stop_script(sh);
            return 2;
        }
    }
    if (count > int64_t(sh.params.size())) {
        shell_error(sh, "shift: can't shift that many");
        stop_script(sh);
        return 2;
    }
    sh.params.erase(sh.params.begin(), sh.params.begin() + count);
    return 0;
}

int64_t bi_set(Shell& sh, std::vector<std::string>& args) {
    if (args.size() == 1) {
        std::string out;
        for (const std::string& name : sorted_names(sh)) {
            const Var* v = sh.vars.find(name);
            if (!v || !v->set || v->kind != Var_Kind::Scalar) continue;
            out += name + "=" + shell_quote(v->value.view()) + "\n";
        }
        fd_write(sh, 1, out);
        return 0;
    }
    size_t i = 1;
    size_t next_name = 0; // the next word after an option group that an `o` may take
    while (i < args.size()) {
        const std::string& w = args[i];
        if (w == "--") {
            set_params(sh, std::span<const std::string>(args).subspan(i + 1));
            return 0;
        }
        if (w == "-") {
            // The old way to end the options: it also turns -x and -v off.
            sh.opt.xtrace = sh.opt.verbose = false;
            if (i + 1 < args.size())
                set_params(sh, std::span<const std::string>(args).subspan(i + 1));
            return 0;
        }
        if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) {
            set_params(sh, std::span<const std::string>(args).subspan(i));
            return 0;
        }
        bool on = w[0] == '-';
        if (w == "-o" || w == "+o") {
            if (i + 1 >= args.size()) {
                set_option_list(sh, on);
                return 0;
            }
            if (!set_named_option(sh, args[i + 1], on, true)) return 2;
            i += 2;
            continue;
        }
        next_name = std::max(next_name, i + 1);
        for (size_t k = 1; k < w.size(); ++k) {
            char letter = w[k];
            if (letter == 'o') {
                if (next_name >= args.size()) {
                    set_option_list(sh, on);
                    continue;
                }
                if (!set_named_option(sh, args[next_name], on, false)) return 2;
                ++next_name;
                continue;
            }
            bool* flag = opt_flag_ptr(sh, letter);
            if (!flag) {
                shell_error(sh, "set: Illegal option %c%c", w[0], letter);
                stop_script(sh);
                return 2;
            }
            *flag = on;
        }
        i = std::max(i + 1, next_name);
    }
    return 0;
}

int64_t bi_trap(Shell& sh, std::vector<std::string>& args) {
    if (args.size() == 1 || (args.size() == 2 && args[1] == "--")) {
        fd_write(sh, 1, trap_listing(sh));
        return 0;
    }
    if (ksh_rules(sh) && args[1] == "-p") {
        std::string out;
        for (size_t i = 2; i < args.size(); ++i) {
            int s = trap_slot(sh, args[i]);
            if (s >= 0 && sh.trap.set[s]) out += std::string(sh.trap.text[s].view()) + "\n";
        }
        fd_write(sh, 1, out);
        return 0;
    }
    // "--" before the action is passed over, so the listing's lines read back.
    size_t first = args[1] == "--" ? 2 : 1;
    const std::string& lead = args[first];
    // A first word that reads as a number makes every word a condition to reset; "-" resets
    // the conditions after it; any other first word is the action of the conditions after it
    // (so a lone `trap INT` sets nothing).
    int64_t number = 0;
    bool reset = lead == "-" || arith_parse_int(lead, &number);
    size_t conds = lead == "-" || !reset ? first + 1 : first;
    const std::string action = reset ? std::string() : lead;
    int64_t status = 0;
    for (size_t i = conds; i < args.size(); ++i) {
        const std::string& c = args[i];
        int slot = trap_slot(sh, c);
        if (slot < 0) {
            shell_error(sh, "trap: %s: bad trap", c.c_str());
            status = 1;
            continue;
        }
        // A script may not trap or reset a signal that was ignored when the shell started.
        if (!sh.interactive && ignored_at_entry(slot)) continue;
        bool signal_slot = slot >= 1 && slot <= kMax_Signal && !sh.copy.is_copy;
        if (slot >= 1 && slot <= kMax_Signal && sh.copy.pgroup && sh.copy.is_copy) {
            uint64_t bit = uint64_t(1) << (slot - 1);
            if (reset) sh.copy.pgroup->trapped.fetch_and(~bit);
            else sh.copy.pgroup->trapped.fetch_or(bit);
        }
        sh.trap.set[slot] = !reset;
        sh.trap.text[slot] = Str(action);
        if (signal_slot) trap_signal_install(slot, !reset && action.empty(), reset);
    }
    return status;
}

int64_t bi_times(Shell& sh, std::vector<std::string>&) {
    struct rusage self {
    }, kids{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    auto fmt = [](const timeval& tv) {
        double secs = double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
        int mins = int(secs / 60);
        return base::str_printf("%dm%.2fs", mins, secs - mins * 60.0);
    };
    fd_write(sh, 1,
             fmt(self.ru_utime) + " " + fmt(self.ru_stime) + "\n" + fmt(kids.ru_utime) + " " +
                 fmt(kids.ru_stime) + "\n");
    return 0;
}

int64_t bi_let(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 2) {
        shell_error(sh, "let: expression expected");
        return 1;
    }
    int64_t v = 0;
    for (size_t i = 1; i < args.size(); ++i)
        if (!arith_eval(sh, args[i], kArith_Let, &v)) return 1;
    return v != 0 ? 0 : 1;
}

int64_t bi_getopts(Shell& sh, std::vector<std::string>& args) {
    if (args.size() < 3) {
        shell_error(sh, "Usage: getopts optstring var [arg...]");
        return 2;
    }
    std::string_view optstring = args[1];
    const std::string& var = args[2];
    if (!is_name(var, ksh_rules(sh))) {
        if (bash_rules(sh)) shell_error(sh, "getopts: `%s': not a valid identifier", var.c_str());
        else shell_error(sh, "getopts: %s: bad variable name", var.c_str());
        return 2;
    }
    std::vector<std::string> words;
    if (args.size() > 3) words.assign(args.begin() + 3, args.end());
    else
        for (const Str& p : sh.params) words.emplace_back(p.view());
    bool silent = !optstring.empty() && optstring[0] == ':';
    if (silent) optstring.remove_prefix(1);

    std::string oi;
    int64_t optind = 1;
    if (var_lookup(sh, "OPTIND", &oi)) arith_parse_int(oi, &optind);
    if (optind < 1) optind = 1;
    size_t index = size_t(optind - 1); // the word examined
    if (sh.getopts.pos == 0 || sh.getopts.optind != optind) sh.getopts.pos = 0;
    size_t pos = size_t(sh.getopts.pos);

    // An option found whose variable, OPTARG or OPTIND cannot be set (read-only) is a failure,
    // not a 0 that the caller's loop would take as the option (with OPTIND kept, for ever).
    bool stored = true;
    auto finish = [&](size_t next_index, size_t next_pos, int64_t st) {
        stored = var_set(sh, "OPTIND", int_text(int64_t(next_index + 1)), false) && stored;
        sh.getopts.optind = int64_t(next_index + 1);
        sh.getopts.pos = int64_t(next_pos);
        return stored ? st : 2;
    };
    auto optarg = [&](std::string_view value) {
        stored = var_set(sh, "OPTARG", value, false) && stored;
    };
    auto found = [&](std::string_view value) { return var_set(sh, var, value, false) ? 0 : 2; };
    auto end_opts = [&](size_t next_index) {
        var_set(sh, var, "?", false);
        var_unset(sh, "OPTARG");
        var_set(sh, "OPTIND", int_text(int64_t(next_index + 1)), false);
        sh.getopts.pos = 0;
        sh.getopts.optind = int64_t(next_index + 1);
        return int64_t(1);
    };
    if (pos == 0) {
        if (index >= words.size()) return end_opts(index);
        const std::string& w = words[index];
        if (w.size() < 2 || w[0] != '-') return end_opts(index);
        if (w == "--") return end_opts(index + 1);
        pos = 1;
    }
    const std::string& w = words[index];
    char c = w[pos];
    size_t next_index = index, next_pos = pos + 1;
    if (next_pos >= w.size()) {
        ++next_index;
        next_pos = 0;
    }
    size_t at = optstring.find(c);
    if (at == std::string_view::npos || c == ':') {
        if (silent) optarg(std::string(1, c));
        else {
            fd_write(sh, 2, base::str_printf("Illegal option -%c\n", c));
            var_unset(sh, "OPTARG");
        }
        int64_t st = found("?");
        return finish(next_index, next_pos, st);
    }
    if (at + 1 < optstring.size() && optstring[at + 1] == ':') {
        std::string arg;
        if (pos + 1 < w.size()) {
            arg = w.substr(pos + 1);
            next_index = index + 1;
        } else if (index + 1 < words.size()) {
            arg = words[index + 1];
            next_index = index + 2;
        } else {
            int64_t st;
            if (silent) {
                optarg(std::string(1, c));
                st = found(":");
            } else {
                fd_write(sh, 2, base::str_printf("No arg for -%c option\n", c));
                var_unset(sh, "OPTARG");
                st = found("?");
            }
            return finish(words.size(), 0, st);
        }
        optarg(arg);
        int64_t st = found(std::string(1, c));
        return finish(next_index, 0, st);
    }
    var_unset(sh, "OPTARG");
    int64_t st = found(std::string(1, c));
    return finish(next_index, next_pos, st);
}

} // namespace kivosh
