// Commands of scripts: $run turns the compiled stage list, options and mode into a command,
// runs it (or spawns it) and gives its result map or raises its failure; $word joins a word's
// pieces; command_timeout; the command's shown form and the texts of signals. Handlers declared
// in handlers.h; covered by tools/zerk/core/test/run_test.cpp.
#include "tools/zerk/core/run.h"

#include <cstring>
#include <string_view>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/spawn.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/text.h"
#include "tools/zerk/core/write.h"

extern char** environ;

namespace zerk_core {

namespace {

// Mode bits of $run.
constexpr int64_t k_mode_capture = 1;
constexpr int64_t k_mode_keep_going = 2;
constexpr int64_t k_mode_spawn = 4;
// Redirection bits of a stage.
constexpr int64_t k_out_append = 1;
constexpr int64_t k_err_append = 2;
constexpr int64_t k_err_to_out = 4;
// A failure's message ends with at most this many lines of the command's error output.
constexpr int k_err_tail_lines = 20;

const char* const k_signal_texts[] = {
    nullptr,
    "SIGHUP (the terminal went away)",
    "SIGINT (interrupted, Ctrl+C)",
    "SIGQUIT",
    "SIGILL (an illegal instruction)",
    "SIGTRAP (a breakpoint or trap)",
    "SIGABRT (it aborted itself: a failed check or assertion)",
    "SIGBUS (a bad memory access)",
    "SIGFPE (an arithmetic fault, such as dividing by zero)",
    "SIGKILL (killed, it couldn't refuse)",
    "SIGBUS (a bad memory access)",
    "SIGSEGV (a memory access it wasn't allowed to make)",
    nullptr,
    "SIGPIPE (it wrote to a pipe nobody reads)",
    "SIGALRM",
    "SIGTERM (asked to stop)",
};

// The copies of secrets made for one command, wiped whatever happens.
struct Wipe_List {
    std::vector<std::string*> items;
    ~Wipe_List() {
        for (std::string* s : items)
            if (!s->empty()) explicit_bzero(s->data(), s->size());
    }
};

std::string_view as_view(Value v) { return text_view(v); }

// The arguments a word value gives; false with the error pending when it is refused.
bool arg_text(Vm* vm, Value v, std::vector<std::string>& out, bool inside_list = false) {
    if (is_text(v)) {
        // The program would see the argument end at the zero byte: refused, never shortened.
        if (as_view(v).find('\0') != std::string_view::npos) {
            set_err(vm, "a command's argument can't hold a zero byte: %q", {as_view(v)});
            return false;
        }
        out.emplace_back(as_view(v));
        return true;
    }
    if (is_number(v)) {
        std::string s;
        write_value(s, v, false, 0);
        out.push_back(std::move(s));
        return true;
    }
    if (is_list(v)) {
        if (inside_list) {
            set_err(vm, "a command's argument can't be a list inside a list");
            return false;
        }
        List_Obj* l = as_list(v);
        for (int64_t i = 0; i < l->len; ++i)
            if (!arg_text(vm, l->items[i], out, true)) return false;
        return true;
    }
    if (is_secret(v)) {
        set_secret_err(vm, "a command's argument (anyone on this machine can read those)");
        return false;
    }
    set_err(vm, "%s can't be a command's argument", {a_type(v)});
    return false;
}

bool opt_text(Vm* vm, Value v, const char* name, std::string* out) {
    if (!is_text(v)) {
        set_err(vm, "%s needs a text, not %s", {name, a_type(v)});
        return false;
    }
    out->assign(as_view(v));
    return true;
}

// A file or folder name: a text without a zero byte, which would cut the name short.
bool path_text(Vm* vm, Value v, const char* name, std::string* out) {
    if (!opt_text(vm, v, name, out)) return false;
    if (out->find('\0') == std::string::npos) return true;
    set_err(vm, "%s: a file name can't hold a zero byte: %q", {name, *out});
    return false;
}

bool valid_env_name(std::string_view n) {
    return !n.empty() && n.find('=') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// The command's environment from ours with the map's entries over it.
bool apply_env(Vm* vm, Map_Obj* m, Cmd_Spec& spec, Wipe_List& wipe) {
    spec.env.clear();
    for (char** e = environ; *e; ++e) {
        std::string_view entry(*e);
        size_t eq = entry.find('=');
        bool replaced = false;
        if (eq != std::string_view::npos && eq > 0) {
            std::string_view name = entry.substr(0, eq);
            for (int64_t i = 0; i < m->used && !replaced; ++i)
                if (m->entries[i].key != k_removed && is_text(m->entries[i].key) &&
                    text_view(m->entries[i].key) == name)
                    replaced = true;
        }
        if (!replaced) spec.env.emplace_back(entry);
    }
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (e.key == k_removed) continue;
        if (!is_text(e.key)) {
            set_err(vm, "an environment variable's name is a text");
            return false;
        }
        std::string_view name = text_view(e.key);
        if (!valid_env_name(name)) {
            set_err(
                vm,
                "%q can't be an environment variable's name: it is empty or holds = or a zero byte",
                {name});
            return false;
        }
        if (e.val == k_nil) continue; // removed for this command
        if ((is_text(e.val) || is_secret(e.val)) &&
            text_view(e.val).find('\0') != std::string_view::npos) {
            set_err(vm, "the environment variable %s can't hold a zero byte", {name});
            return false;
        }
        if (is_secret(e.val)) {
            spec.env.push_back(std::string(name) + "=" + std::string(text_view(e.val)));
            continue;
        }
        if (is_list(e.val)) {
            set_err(vm, "an environment variable can't hold a list");
            return false;
        }
        std::vector<std::string> one;
        if (!arg_text(vm, e.val, one)) return false;
        spec.env.push_back(std::string(name) + "=" + one[0]);
    }
    // Every entry made from a secret is wiped afterwards; wiping all of them is simplest.
    for (std::string& s : spec.env) wipe.items.push_back(&s);
    return true;
}

bool read_options(Vm* vm, Value opts, Cmd_Spec& spec, Wipe_List& wipe) {
    Map_Obj* m = as_map(opts);
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (e.key == k_removed) continue;
        if (!is_text(e.key)) {
            set_err(vm, "%s's options are named by texts, not %s", {"with", a_type(e.key)});
            return false;
        }
        std::string_view key = text_view(e.key);
        Value v = e.val;
        if (key == "cwd") {
            if (!path_text(vm, v, "cwd", &spec.cwd)) return false;
        } else if (key == "env") {
            if (!is_map(v)) {
                set_err(vm, "env needs a map, not %s", {a_type(v)});
                return false;
            }
            if (!apply_env(vm, as_map(v), spec, wipe)) return false;
        } else if (key == "stdin") {
            if (is_secret(v)) spec.stdin_text.assign(text_view(v));
            else if (!opt_text(vm, v, "stdin", &spec.stdin_text)) return false;
            spec.has_stdin = true;
        } else if (key == "timeout") {
            if (v == k_nil) spec.timeout = 0;
            else if (is_number(v))
                spec.timeout = is_float(v) ? as_float(v) : static_cast<double>(int_of(v));
            else {
                set_err(vm, "timeout needs a number of seconds or nil, not %s", {a_type(v)});
                return false;
            }
        } else if (key == "quiet") {
            if (!is_bool(v)) {
                set_err(vm, "quiet needs true or false, not %s", {a_type(v)});
                return false;
            }
            if (v == k_true) spec.capture = true;
        } else if (key == "show") {
            if (!is_bool(v)) {
                set_err(vm, "show needs true or false, not %s", {a_type(v)});
                return false;
            }
            if (v == k_true) spec.capture = false;
        } else {
            set_err(vm,
                    "%q is not an option of a command: use cwd, env, stdin, timeout, quiet or show",
                    {key});
            return false;
        }
    }
    return true;
}

// Where the last character of s starts: its lead byte when the bytes from there make one
// well-formed character, else the last byte alone.
size_t last_char_start(std::string_view s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t k = s.size() - 1;
    while (k > 0 && s.size() - k < 4 && (p[k] & 0xC0) == 0x80) --k;
    return char_len(p + k, s.size() - k) == s.size() - k ? k : s.size() - 1;
}

// The last lines of an error output, trailing white space (any of Unicode's) cut off.
std::string err_tail(std::string_view s) {
    while (!s.empty()) {
        size_t k = last_char_start(s);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data()) + k;
        if (!is_white_space(char_code(p, s.size() - k, s.size() - k))) break;
        s.remove_suffix(s.size() - k);
    }
    int found = 0;
    for (size_t i = s.size(); i-- > 0;)
        if (s[i] == '\n' && ++found == k_err_tail_lines) return std::string(s.substr(i + 1));
    return std::string(s);
}

// A shortest decimal form of seconds, as messages write them (10, 0.5).
std::string seconds_text(double s) {
    std::string out;
    if (s == static_cast<double>(static_cast<int64_t>(s))) write_int(out, static_cast<int64_t>(s));
    else write_float(out, s);
    return out;
}

bool needs_quotes(std::string_view a) {
    return a.empty() || a.find_first_of(" \t\"'") != std::string_view::npos;
}

} // namespace

std::string command_text(const Cmd_Spec& spec) {
    std::string out;
    for (size_t i = 0; i < spec.stages.size(); ++i) {
        if (i) out += " | ";
        const std::vector<std::string>& args = spec.stages[i].args;
        for (size_t k = 0; k < args.size(); ++k) {
            if (k) out += ' ';
            out += needs_quotes(args[k]) ? format_message("%q", {args[k]}) : args[k];
        }
    }
    return out;
}

std::string signal_why(int64_t sig) {
    if (sig <= 0) return "";
    if (sig < static_cast<int64_t>(std::size(k_signal_texts)) && k_signal_texts[sig])
        return std::string("killed by ") + k_signal_texts[sig];
    return "killed by signal " + std::to_string(sig);
}

Value b_run(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "$run", n, 3, 3) || !need_list(vm, "$run", args[0])) return k_nil;
    Cmd_Spec spec;
    Wipe_List wipe;
    wipe.items.push_back(&spec.stdin_text);
    List_Obj* stages = as_list(args[0]);
    for (int64_t i = 0; i < stages->len; ++i) {
        Value sv = stages->items[i];
        if (!is_list(sv) || as_list(sv)->len != 5) {
            set_err(vm, "$run: a stage is a list of five values");
            return k_nil;
        }
        Value* f = as_list(sv)->items;
        Cmd_Stage st;
        if (!is_list(f[0])) {
            set_err(vm, "$run: a stage's words are a list");
            return k_nil;
        }
        for (int64_t w = 0; w < as_list(f[0])->len; ++w)
            if (!arg_text(vm, as_list(f[0])->items[w], st.args)) return k_nil;
        if (st.args.empty()) {
            set_err(vm, "this command has nothing to run: its list of arguments is empty");
            return k_nil;
        }
        if (f[1] != k_nil && !path_text(vm, f[1], "<", &st.in_path)) return k_nil;
        if (f[2] != k_nil && !path_text(vm, f[2], ">", &st.out_path)) return k_nil;
        if (f[3] != k_nil && !path_text(vm, f[3], "2>", &st.err_path)) return k_nil;
        int64_t bits = is_int(f[4]) ? int_of(f[4]) : 0;
        st.out_append = bits & k_out_append;
        st.err_append = bits & k_err_append;
        st.err_to_out = bits & k_err_to_out;
        spec.stages.push_back(std::move(st));
    }
    if (spec.stages.empty()) {
        set_err(vm, "this command has nothing to run: its list of arguments is empty");
        return k_nil;
    }
    int64_t mode = is_int(args[2]) ? int_of(args[2]) : 0;
    spec.capture = mode & k_mode_capture;
    spec.timeout = vm->cmd_timeout;
    if (args[1] != k_nil) {
        if (!is_map(args[1])) {
            set_err(vm, "%s's options are named by texts, not %s", {"with", a_type(args[1])});
            return k_nil;
        }
        if (!read_options(vm, args[1], spec, wipe)) return k_nil;
    }
    if (!flush_output(vm)) return k_nil;
    std::string cmd = command_text(spec);
    if (mode & k_mode_spawn) return spawn_start(vm, spec, cmd);

    Cmd_Result r;
    run_command(spec, r);
    bool ok = r.code == 0 && !r.timed_out && !r.interrupted && r.start_error.empty();
    std::string why = signal_why(r.signal);
    Map_Obj* m = map_new(vm);
    args[n] = obj_value(m);
    map_set_text_key(vm, m, "ok", ok ? k_true : k_false);
    map_set_text_key(vm, m, "code", make_int(vm, r.code));
    map_set_text_key(vm, m, "out", text_new(vm, r.out));
    map_set_text_key(vm, m, "err", text_new(vm, r.err));
    map_set_text_key(vm, m, "timed_out", r.timed_out ? k_true : k_false);
    map_set_text_key(vm, m, "why", text_new(vm, why));
    map_set_text_key(vm, m, "cmd", text_new(vm, cmd));
    if (r.interrupted) {
        // Ctrl+C (or the runtime's TERM or HUP) stops the script too, whatever the mode says.
        g_interrupted.store(1);
        if (check_interrupt(vm)) return k_nil;
    }
    if ((mode & k_mode_keep_going) || ok) {
        if (!r.start_error.empty()) map_set_text_key(vm, m, "err", text_new(vm, r.start_error));
        return args[n];
    }
    std::string code_text = why.empty() ? format_message("code %d", {r.code})
                                        : format_message("code %d (%s)", {r.code, why});
    if (!r.start_error.empty()) set_err(vm, "%s: %s", {cmd, r.start_error});
    else if (r.interrupted) set_err(vm, "stopped by Ctrl+C: %s", {cmd});
    else if (r.timed_out) set_err(vm, "timed out after %ss: %s", {seconds_text(spec.timeout), cmd});
    else if (r.err.empty()) set_err(vm, "failed with %s: %s", {code_text, cmd});
    else set_err(vm, "failed with %s: %s\n%s", {code_text, cmd, err_tail(r.err)});
    vm->err_value = args[n]; // a catch sees the command's code, out, err and cmd
    return k_nil;
}

Value b_word(Vm* vm, Value* args, int n) {
    std::string& tb = vm->tb;
    tb.clear();
    for (int i = 0; i < n; ++i) {
        Value v = args[i];
        if (is_secret(v)) {
            set_secret_err(vm,
                           "part of a command's argument (anyone on this machine can read those)");
            return k_nil;
        }
        if (!(is_text(v) || is_number(v))) {
            set_err(vm, "%s can't be part of a command's argument", {a_type(v)});
            return k_nil;
        }
        write_value(tb, v, false, 0);
    }
    return text_new(vm, tb);
}

Value b_command_timeout(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "command_timeout", n, 1, 1)) return k_nil;
    if (args[0] == k_nil) vm->cmd_timeout = 0;
    else if (need_number(vm, "command_timeout", args[0]))
        vm->cmd_timeout =
            is_float(args[0]) ? as_float(args[0]) : static_cast<double>(int_of(args[0]));
    return k_nil;
}

} // namespace zerk_core
