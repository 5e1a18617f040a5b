// The key maps seen from the shell: the `bind` built-in that lists, queries, adds and removes
// bindings and editor variables, the editor commands that print the same listings below the
// line, keyboard macros, and the running of a shell command bound with `bind -x`.
// Covered by tools/sh/edit/test/bind_test.cpp and tools/sh/edit/test/interactive_test.py.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "tools/sh/edit/editor.h"
#include "tools/sh/expand.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

// "bind: ", the message and a line feed on the process's own standard error: the messages
// are the editor's, not output of the command, so the shell's redirections do not apply.
void err(std::string_view msg) {
    // The message is put together first so that it normally reaches the terminal in one write.
    std::string line = "bind: " + std::string(msg) + "\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t w = write(2, rest.data(), rest.size());
        // A signal only interrupts the write, which is tried again; a short write goes on with the
        // rest. Any other failure drops the message, as there is nowhere left to report it.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        rest.remove_prefix(size_t(w));
    }
}

// The sequences of a key map bound to a function, not implicit, sorted by their bytes; `keep`
// chooses the functions.
template <typename Keep>
std::vector<std::string> function_keys(const Rl_Keymap& m, Keep keep) {
    std::vector<std::string> out;
    for (const auto& [seq, b] : m.binds)
        if (b.kind == Rl_Bind_Kind::Function && !b.implicit && keep(b.function)) out.push_back(seq);
    std::sort(out.begin(), out.end());
    return out;
}

// At most five sequences in quotes joined by ", ", then "." or ", ..." when there were more.
std::string first_five(const std::vector<std::string>& keys) {
    std::string out;
    for (size_t i = 0; i < keys.size() && i < 5; ++i) {
        if (i) out += ", ";
        out += "\"" + rl_show(keys[i]) + "\"";
    }
    out += keys.size() > 5 ? ", ..." : ".";
    return out;
}

// The sequences of a key map bound to a macro or a shell command, sorted by their bytes.
std::vector<std::pair<std::string, const Rl_Binding*>> kind_keys(const Rl_Keymap& m,
                                                                 Rl_Bind_Kind kind) {
    // The pointers lead into the key map itself and hold only until a binding is added or removed.
    std::vector<std::pair<std::string, const Rl_Binding*>> out;
    for (const auto& [seq, b] : m.binds)
        if (b.kind == kind) out.emplace_back(seq, &b);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

} // namespace

// Writes bytes in the notation of key bindings, so that control bytes can be read and the result
// can stand between double quotes.
std::string rl_show(std::string_view bytes) {
    std::string out;
    for (char ch : bytes) {
        // Needed for the range tests: as a signed char, a byte from 128 up would be negative and
        // fall into the control range.
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0) {
            out += "\\C-@";
        } else if (c <= 26) {
            out += "\\C-";
            // 1 + 96 is 'a', so byte 1 shows as \C-a and tab, byte 9, as \C-i.
            out += char(c + 96);
        } else if (c == 27) {
            out += "\\e";
        } else if (c == 28) {
            // Byte 28 is control-backslash; its backslash is itself escaped, so the output is
            // \C-\\.
            out += "\\C-\\\\";
        } else if (c <= 31) {
            out += "\\C-";
            // 29 to 31 become ']', '^' and '_', as in \C-_ for 31.
            out += char(c + 64);
        } else if (c == 127) {
            out += "\\C-?";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c >= 128) {
            char oct[8];
            // Always three octal digits, so a digit that follows cannot be read as part of the
            // number: byte 200 gives \310.
            snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += ch;
        }
    }
    return out;
}

// Lists every function name, bound or not. Names that are aliases share a class and so show the
// same keys. The class number doubles as an index into `by_class`, which therefore has as many
// places as there are functions.
void rl_dump_funcs(std::string& out, const Edit_State& st, Rl_Map_Id map, bool descriptive) {
    const Rl_Keymap& m = st.maps[int(map)];
    const auto& fns = rl_functions();
    // Sequences by the alias class of their function, gathered in one pass over the map.
    std::vector<std::vector<std::string>> by_class(fns.size());
    for (const auto& [seq, b] : m.binds) {
        if (b.kind != Rl_Bind_Kind::Function || b.implicit) continue;
        int64_t c = rl_fn_class(b.function);
        if (c >= 0 && c < int64_t(by_class.size())) by_class[size_t(c)].push_back(seq);
    }
    for (auto& v : by_class) std::sort(v.begin(), v.end());
    out += "\n";
    for (size_t i = 0; i < fns.size(); ++i) {
        std::string_view name = fns[i].name;
        int64_t c = rl_fn_class(int64_t(i));
        const std::vector<std::string>& keys = by_class[size_t(c)];
        if (!descriptive) {
            // The plain form has the shape of an init file: names without a key become comment
            // lines starting with '#', the others a binding per key.
            if (keys.empty()) out += "# " + std::string(name) + " (not bound)\n";
            for (const std::string& k : keys)
                out += "\"" + rl_show(k) + "\": " + std::string(name) + "\n";
        } else if (keys.empty()) {
            out += std::string(name) + " is not bound to any keys\n";
        } else {
            out += std::string(name) + " can be found on " + first_five(keys) + "\n";
        }
    }
}

void rl_dump_vars(std::string& out, const Edit_State& st, bool descriptive) {
    for (const auto& [name, value] : rl_var_list(st)) {
        if (descriptive) out += name + " is set to `" + value + "'\n";
        else out += "set " + name + " " + value + "\n";
    }
}

void rl_dump_macros(std::string& out, const Edit_State& st, Rl_Map_Id map, bool descriptive) {
    for (const auto& [seq, b] : kind_keys(st.maps[int(map)], Rl_Bind_Kind::Macro)) {
        if (descriptive) out += rl_show(seq) + " outputs " + rl_show(b->text) + "\n";
        else out += "\"" + rl_show(seq) + "\": \"" + rl_show(b->text) + "\"\n";
    }
}

// Options are handled from left to right and act at once, so `-m` governs only what comes after it
// in the same call. Errors set `stop` instead of returning, because the key map chosen before the
// call has to be restored at the end.
int64_t bi_bind(Shell& sh, std::vector<std::string>& args) {
    rl_init(sh);
    // No shell code runs here, so the state stays this shell's own object throughout.
    Edit_State& st = edit_own(sh);
    // `-m` changes the map for this call only; the shell's own choice is put back on the way out.
    const Rl_Map_Ref saved = st.cur;
    st.cur = Rl_Map_Ref{sh.opt.vi ? Rl_Map_Id::Vi_Insert : Rl_Map_Id::Emacs, ""};
    int64_t status = 0;
    // Asked afresh at each use, so a map picked by an earlier `-m` is the one that counts.
    auto cur = [&] { return st.cur.map; };
    auto list = [&](void (*fn)(std::string&, const Edit_State&, Rl_Map_Id, bool),
                    bool descriptive) {
        // Gathered whole and written once through the shell's slot 1, so redirections of the
        // command apply to listings, unlike to the messages of err().
        std::string out;
        fn(out, st, cur(), descriptive);
        if (!out.empty()) fd_write(sh, 1, out);
    };
    size_t i = 1, n = args.size();
    bool stop = false;
    while (!stop && i < n) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        // A lone "-" is no option; it ends the options and is read as a binding line.
        if (a.size() < 2 || a[0] != '-') break;
        // Values come from the following words, never from the rest of the same word. In `-mq
        // vi-insert yank`, `m` takes the first word after the options and `q` the second; `i` then
        // moves past both.
        size_t next = i + 1; // the word the next option with a value takes
        for (size_t k = 1; k < a.size() && !stop; ++k) {
            char c = a[k];
            const std::string* value = nullptr;
            if (std::string_view("fmqurx").find(c) != std::string_view::npos) {
                if (next >= n) {
                    err(std::string("-") + c + ": option requires an argument");
                    status = 2;
                    stop = true;
                    break;
                }
                value = &args[next++];
            }
            switch (c) {
            case 'p': list(rl_dump_funcs, false); break;
            case 'P': list(rl_dump_funcs, true); break;
            case 's': list(rl_dump_macros, false); break;
            case 'S': list(rl_dump_macros, true); break;
            case 'v':
            case 'V': {
                std::string out;
                rl_dump_vars(out, st, c == 'V');
                fd_write(sh, 1, out);
                break;
            }
            case 'X': {
                std::string out;
                // The command is printed as it stands, without rl_show, as it is shell text and
                // not a key sequence.
                for (const auto& [seq, b] :
                     kind_keys(rl_map(st, cur()), Rl_Bind_Kind::Shell_Command))
                    out += "\"" + rl_show(seq) + "\" \"" + b->text + "\"\n";
                if (!out.empty()) fd_write(sh, 1, out);
                break;
            }
            case 'l': {
                std::string out;
                for (const Rl_Function& f : rl_functions()) out += std::string(f.name) + "\n";
                fd_write(sh, 1, out);
                break;
            }
            case 'f':
                if (!rl_read_init_file(sh, *value)) {
                    err(*value + ": cannot read: No such file or directory");
                    status = 1;
                }
                break;
            case 'm': {
                Rl_Map_Ref ref;
                if (!rl_keymap_by_name(*value, &ref)) {
                    err("`" + *value + "': invalid keymap name");
                    status = 1;
                    // `break` leaves only the switch; `stop` is what ends both option loops and
                    // keeps the remaining words from being read as bindings.
                    stop = true;
                    break;
                }
                st.cur = ref;
                break;
            }
            case 'q':
            case 'u': {
                int64_t f = rl_function_index(*value);
                if (f < 0) {
                    err("`" + *value + "': unknown function name");
                    status = 1;
                    stop = true;
                    break;
                }
                Rl_Keymap& m = rl_map(st, cur());
                if (c == 'u') {
                    // Collected first and removed afterwards, since removing from the map while
                    // walking through it would upset the loop. Implicit bindings go as well,
                    // though `-q` does not list them.
                    std::vector<std::string> drop;
                    for (const auto& [seq, b] : m.binds)
                        if (b.kind == Rl_Bind_Kind::Function && b.function == f)
                            drop.push_back(seq);
                    for (const std::string& seq : drop) map_remove(m, seq);
                    break;
                }
                std::vector<std::string> keys = function_keys(m, [f](int64_t g) { return g == f; });
                if (keys.empty()) {
                    fd_write(sh, 1, *value + " is not bound to any keys.\n");
                    // A known function without keys is reported on standard output and gives
                    // status 1, but the options after it are still handled.
                    status = 1;
                } else {
                    fd_write(sh, 1, *value + " can be invoked via " + first_five(keys) + "\n");
                }
                break;
            }
            case 'r': {
                std::string_view v = *value;
                // At most one quote is taken from each end, so the sequence may be given with or
                // without them.
                if (!v.empty() && v.front() == '"') v.remove_prefix(1);
                if (!v.empty() && v.back() == '"') v.remove_suffix(1);
                // The prefix is that of the chosen key map; it is empty unless `-m` selected a map
                // that has one.
                map_remove(rl_map(st, cur()), st.cur.prefix + rl_unescape(v));
                break;
            }
            case 'x': {
                // The parser returns its message as text, and an empty one means success. The last
                // argument marks the binding as one to a shell command.
                std::string e = rl_parse_line(sh, *value, true);
                if (!e.empty()) {
                    err(e);
                    status = 1;
                }
                break;
            }
            default:
                err(std::string("-") + c + ": invalid option");
                err("usage: bind [-lpsvPSVX] [-m keymap] [-f filename] [-q name] [-u name] "
                    "[-r keyseq] [-x keyseq:shell-command] "
                    "[keyseq:readline-function or readline-command]");
                status = 2;
                stop = true;
            }
        }
        i = next;
    }
    // The words left are bindings in init file form. A bad one is reported with its own text and
    // sets status 1, and those after it are still read.
    for (; !stop && i < n; ++i) {
        std::string e = rl_parse_line(sh, args[i], false);
        if (!e.empty()) {
            err(args[i] + ": " + e);
            status = 1;
        }
    }
    st.cur = saved;
    return status;
}

// ---- running a shell-command binding ----

Rl_End rl_run_shell_binding(Editor& e, std::string_view command) {
    Shell& sh = *e.shell;
    // The command runs on a cooked terminal below the line.
    ed_finish(e);
    ed_write(e, "\r\n");
    tty_raw_off(sh);
    var_set(sh, "READLINE_LINE", e.line, false);
    var_set(sh, "READLINE_POINT", std::to_string(e.cursor), false);
    run_text(sh, command, 1, "");
    tty_raw_on(sh);
    ed_fresh_row(e);
    // The line comes before the cursor, because the position is limited by the length of the new
    // line.
    ed_set(e, ed_shell_var(sh, "READLINE_LINE"));
    std::string point = ed_shell_var(sh, "READLINE_POINT");
    char* end = nullptr;
    // strtoll reports an overflow only through errno, which it does not clear on success.
    errno = 0;
    long long p = strtoll(point.c_str(), &end, 10);
    // Text that is empty, has anything after the number or does not fit is ignored, and the cursor
    // stays where ed_set left it. Otherwise it is held within the line: for 5 bytes, 99 becomes 5
    // and -3 becomes 0.
    if (!point.empty() && !*end && errno == 0)
        e.cursor = std::clamp<int64_t>(p, 0, int64_t(e.line.size()));
    return Rl_End::Go;
}

namespace {

// ---- the editor commands of this file ----

Rl_End f_dump(Editor& e, void (*fill)(std::string&, const Edit_State&, Rl_Map_Id, bool)) {
    std::string text;
    fill(text, ed_state(e), e.map, e.arg_for_command);
    std::string out;
    for (char c : text) {
        // In raw mode a line feed alone moves down without going back to the first column.
        if (c == '\n') out += '\r';
        out += c;
    }
    rl_newline_out(e, out);
    return Rl_End::Go;
}

Rl_End f_dump_functions(Editor& e, int64_t, unsigned char) { return f_dump(e, rl_dump_funcs); }

Rl_End f_dump_macros(Editor& e, int64_t, unsigned char) { return f_dump(e, rl_dump_macros); }

Rl_End f_dump_variables(Editor& e, int64_t, unsigned char) {
    // rl_dump_vars takes no key map, so this wrapper drops that argument to fit the signature
    // f_dump expects.
    return f_dump(e, [](std::string& out, const Edit_State& st, Rl_Map_Id, bool d) {
        rl_dump_vars(out, st, d);
    });
}

Rl_End f_start_kbd_macro(Editor& e, int64_t, unsigned char) {
    // A second start while recording changes nothing: the keys so far are kept and recording goes
    // on.
    if (!e.macro_defining) {
        e.macro_defining = true;
        e.macro_keys.clear();
    }
    return Rl_End::Go;
}

Rl_End f_end_kbd_macro(Editor& e, int64_t, unsigned char) {
    if (!e.macro_defining) return Rl_End::Go;
    e.macro_defining = false;
    // The keys of this command were recorded while they were read.
    size_t drop = std::min(e.macro_keys.size(), size_t(std::max<int64_t>(e.keys_len, 0)));
    e.macro_keys.resize(e.macro_keys.size() - drop);
    // Replaces the previous macro even when nothing was typed; an empty one makes the call command
    // ring the bell.
    ed_state(e).last_macro = e.macro_keys;
    return Rl_End::Go;
}

Rl_End f_call_last_kbd_macro(Editor& e, int64_t count, unsigned char) {
    if (ed_state(e).last_macro.empty()) {
        bell(e);
        return Rl_End::Go;
    }
    // A macro that holds its own call would play itself for ever without reading the terminal
    // again: it stops as a macro binding that types its own key does.
    if (++e.macro_runs > kMax_Macro_Runs) {
        // Drops the keys still waiting as well; otherwise those left in the queue would go on
        // playing.
        e.queued.clear();
        bell(e);
        return Rl_End::Go;
    }
    // The keys are only queued here and read later like typed ones. A count of 3 queues the macro
    // three times; zero or a negative count still plays it once.
    for (int64_t k = 0; k < std::max<int64_t>(count, 1); ++k) rl_push(e, ed_state(e).last_macro);
    return Rl_End::Go;
}

Rl_End f_print_last_kbd_macro(Editor& e, int64_t, unsigned char) {
    rl_newline_out(e, rl_show(ed_state(e).last_macro) + "\r\n");
    return Rl_End::Go;
}

// Swallows the rest of a terminal control sequence so that its bytes do not end up in the line. In
// "1;5D" the bytes '1', ';' and '5' lie below 0x40 and are passed over, and 'D' ends it. A timeout
// or failed read ends it too, so a sequence cut short cannot hang the editor.
Rl_End f_skip_csi(Editor& e, int64_t, unsigned char) {
    for (;;) {
        Rl_Byte b = rl_byte(e, 120);
        if (!b.ok || b.timed_out || (b.byte >= 0x40 && b.byte <= 0x7e)) break;
    }
    return Rl_End::Go;
}

} // namespace

// Maps an editor function name to its code. Null means that the name is not one of this table, so
// the result has to be checked before it is called.
Rl_Command rl_bind_command(std::string_view name) {
    static const std::pair<std::string_view, Rl_Command> kCommands[] = {
        {"call-last-kbd-macro", f_call_last_kbd_macro},
        {"dump-functions", f_dump_functions},
        {"dump-macros", f_dump_macros},
        {"dump-variables", f_dump_variables},
        {"end-kbd-macro", f_end_kbd_macro},
        {"print-last-kbd-macro", f_print_last_kbd_macro},
        {"skip-csi-sequence", f_skip_csi},
        {"start-kbd-macro", f_start_kbd_macro},
    };
    for (const auto& [n, p] : kCommands)
        if (n == name) return p;
    return nullptr;
}

} // namespace kivosh
