// The command line's order of examination: the agent's "--", a launcher action, the --tab
// client, the dispatch loop (sub-commands, --host and the window options), the headless bench,
// and the bench and test options. Covered by src/app/program/test/cmdline_test.cpp.
#include "src/app/program/cmdline.h"
#include "src/app/input/input.h"
#include "term/host/wire.h"

#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "settings/numbers.h"
#include "settings/settings.h"
#include "src/app/platform/build_info.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// Sub-commands: recognised as the first word only, or anywhere.
struct Sub_Word {
    const char* word;
    bool anywhere;
};
constexpr Sub_Word sub_words[] = {
    {"cal", false},       {"note", false},      {"version", false}, {"messages", false},
    {"crash-run", false}, {"send-tail", false}, {"config", true},   {"ctl", true},
    {"help", false},      {"send", true},       {"find", true},     {"tab", false},
    {"command", false},   {"arrange", false},   {"play", false},    {"last", false},
    {"errors", false},    {"agents", false},
};

constexpr const char* help_lines[] = {
    "  kivoterm                 the default shell, in the folder it last had (the splits as they were)",
    "  kivoterm --fresh         a clean session once (as Shift held at start); the saved one is kept",
    "  kivoterm -e PROGRAM ...  that program instead of the shell",
    "  ... | kivoterm           shows text piped in from another program",
    "  kivoterm --from FILE     shows the text of a file",
    "  kivoterm --agent NAME    starts that agent with the text (claude, codex, gemini)",
    "  kivoterm --send          also submits the text to the agent",
    "  kivoterm --dir FOLDER    Open a new window in this folder",
    "  kivoterm --tab [--dir FOLDER] [--title TITLE] [--colour NAME] [--pin] [-e PROGRAM ARGS...]",
    "                           Open a new tab in the running KivoTerm. (from one of its splits, or with KIVOTERM_KEY; else KivoTerm starts with that tab)",
    "  kivoterm tab ...         Work with the tabs of this window. (kivoterm tab --help)",
    "  kivoterm ctl tab ...     List, open, close and change tabs by id, index or title.",
    "  kivoterm arrange [--screen current|all] [--gap N] [--json]",
    "                           Arrange KivoTerm windows in a grid on screen",
    "  kivoterm ctl arrange ... Arrange the running KivoTerm's windows in a grid",
    "  kivoterm --host         the session host (started by KivoTerm itself; keeps sessions running)",
    "  kivoterm help --llm      what an AI agent can do here, on one page (--json, --markdown)",
    "  kivoterm help --commands [WORD]   every command there is (--names, --count, --kind KIND, --json)",
    "  kivoterm last [N] [--max-lines M] [--json]   the last commands of this split that ended, with their output",
    "  kivoterm errors [--max N] [--json]   the problems the last command of this split printed",
    "  kivoterm agents [--json]   the splits an AI agent runs in",
    "  kivoterm crash-run [--json] [--] PROGRAM ARGS...   a program under KivoTerm's own debugger: where it crashed, in words",
    "  kivoterm config ...      the settings from a terminal (kivoterm config help); a running KivoTerm applies them",
    "  kivoterm note ...        the notepad's notes from a shell (kivoterm note help); a running KivoTerm shows them at once",
    "  kivoterm --install-terminfo   KivoTerm's terminfo entry into ~/.terminfo (tic; Linux and macOS)",
    "  kivoterm --bench-latency N --report FILE   N typed keys, key to screen",
    "  kivoterm --bench-cat FILE --report FILE    a large file through the shell, frame times (stopped at 30 s)",
    "  kivoterm --bench-splits N FILE --report FILE   the same in N splits at once",
    "  kivoterm --bench-headless FILE             no window: the shell, the pseudo terminal and the parser alone",
};

using Words = std::vector<std::string>;

int clamp_count(std::string_view t, int lo, int hi) {
    int64_t v;
    if (!base::parse_decimal(t, &v)) return 1;
    return (int)(v < lo ? lo : v > hi ? hi : v);
}

std::string one_line_trimmed(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

std::string opener_line(const Cmdline_Env& env) {
    return "open " + one_line_trimmed(env.parent_name ? env.parent_name() : std::string());
}

void exit_with(Command_Line& cl, int code, std::string out, std::string err) {
    cl.mode = Run_Mode::Exit;
    cl.exit_code = code;
    cl.out_text = std::move(out);
    cl.err_text = std::move(err);
}

// A word that takes the next one as its value, which is then no word of its own.
bool takes_value(std::string_view a) {
    return a == "--after-pid" || a == "--from" || a == "--agent" || a == "--dir" || a == "--title";
}

bool sub_word_at(std::string_view a, size_t i) {
    for (const Sub_Word& s : sub_words)
        if (a == s.word && (s.anywhere || i == 0)) return true;
    return false;
}

// Where the program's own words end: at the sub-command the dispatch loop will find, whose
// words are its own (`ctl send --action review` is no launcher action). After -e every word is
// the program's to run.
size_t own_words_end(const Words& w, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (i > 0 && (takes_value(w[i - 1]) || w[i - 1] == "--action")) continue;
        if (w[i] == "-e") return count;
        if (sub_word_at(w[i], i)) return i;
    }
    return count;
}

// What --tab read of the counted words.
struct Tab_Args {
    Start_Tab tab;
    bool dir_set = false, title_set = false, colour_set = false, run_set = false;
    Words others;
};

Tab_Args tab_args_parse(const Words& w, size_t count, const Cmdline_Env& env) {
    Tab_Args t;
    for (size_t i = 0; i < count; ++i) {
        const std::string& a = w[i];
        bool has_value = i + 1 < count;
        if (a == "--tab") continue;
        if (a == "-e") {
            t.tab.run_args.assign(w.begin() + (ptrdiff_t)i + 1, w.begin() + (ptrdiff_t)count);
            t.run_set = true;
            break;
        }
        if (a == "--dir" && has_value) {
            t.tab.dir = env.absolute ? env.absolute(w[++i]) : w[++i];
            t.dir_set = true;
        } else if (a == "--title" && has_value) {
            t.tab.title = w[++i];
            t.title_set = true;
        } else if ((a == "--colour" || a == "--color") && has_value) {
            t.tab.colour = w[++i];
            t.colour_set = true;
        } else if (a == "--pin") {
            t.tab.pinned = true;
        } else if (a == "--json") {
            t.tab.json = true;
        } else {
            t.others.push_back(a);
        }
    }
    return t;
}

// Step 9: the bench and test options and -e, each word with the next as its possible value.
void bench_args(Command_Line& cl, const Words& w, size_t count) {
    Bench_Options& b = cl.bench;
    Test_Options& t = cl.test;
    for (size_t i = 0; i < count; ++i) {
        const std::string& a = w[i];
        bool has = i + 1 < count;
        const std::string next = has ? w[i + 1] : std::string();
        auto text_value = [&](std::string* out) {
            if (!has) return;
            *out = next;
            ++i;
        };
        auto number_value = [&](int64_t* out, bool* set) {
            if (!has) return;
            int64_t v;
            if (base::parse_decimal(next, &v)) {
                *out = v;
                if (set) *set = true;
            }
            ++i;
        };
        if (a == "-e") {
            if (!has) continue; // the default shell
            cl.run.assign(w.begin() + (ptrdiff_t)i + 1, w.begin() + (ptrdiff_t)count);
            cl.run_set = true;
            return;
        }
        if (a == "--bench-latency" || a == "--bench-menu") {
            if (!has) continue;
            b.kind = a == "--bench-latency" ? Bench_Kind::Latency : Bench_Kind::Menu;
            b.count = clamp_count(next, 1, 1000);
            ++i;
        } else if (a == "--bench-cat") {
            if (!has) continue;
            b.kind = Bench_Kind::Cat;
            b.file = next;
            b.splits = 1;
            ++i;
        } else if (a == "--bench-splits") {
            if (!has) continue;
            b.kind = Bench_Kind::Splits;
            b.splits = clamp_count(next, 1, 64);
            ++i;
            if (i + 1 < count) b.file = w[++i];
        } else if (a == "--bench-local") {
            b.local = true;
        } else if (a == "--wheel-test") {
            b.kind = Bench_Kind::Wheel;
        } else if (a == "--report") {
            text_value(&b.report);
        } else if (a == "--trace") {
            text_value(&b.trace);
        } else if (a == "--keep") {
            t.keep = true;
        } else if (a == "--type") {
            text_value(&t.type_text);
        } else if (a == "--keys") {
            text_value(&t.keys);
        } else if (a == "--menu") {
            text_value(&t.menu);
        } else if (a == "--prefs") {
            text_value(&t.prefs);
        } else if (a == "--prefs-walk") {
            t.prefs_walk = true;
        } else if (a == "--history") {
            text_value(&t.history);
        } else if (a == "--palette") {
            t.palette_set = has;
            text_value(&t.palette);
        } else if (a == "--theme") {
            text_value(&t.theme);
        } else if (a == "--scroll") {
            number_value(&t.scroll, &t.scroll_set);
        } else if (a == "--glide") {
            if (!has) continue;
            double v;
            if (settings::parse_finite(next, &v)) {
                t.glide = v;
                t.glide_set = true;
            }
            ++i;
        } else if (a == "--scroll-selftest") {
            t.scroll_selftest = true;
        } else if (a == "--split") {
            if (!has) continue;
            t.split_dirs.push_back(next);
            ++i;
        } else if (a == "--shot") {
            text_value(&t.shot);
        } else if (a == "--shot-at") {
            number_value(&t.shot_at_ms, nullptr);
        } else if (a == "--exit-after") {
            number_value(&t.exit_after_ms, nullptr);
        }
    }
}

} // namespace

Command_Id action_command(std::string_view name) {
    if (name == "new_window") return Command_Id::New_Window;
    if (name == "new_tab") return Command_Id::New_Tab;
    if (name == "arrange_windows") return Command_Id::Arrange_Windows;
    if (name == "preferences") return Command_Id::Preferences;
    return Command_Id::None;
}

std::string version_text_of() {
    return base::str_printf("KivoTerm %s  %s\nBuilt with %s (KivoTerm %s, kivolib %s)\n",
                            build_version, build_web_page, build_tag, build_revision,
                            build_lib_revision);
}

std::string help_text() {
    std::string out = base::str_printf("KivoTerm %s: a terminal, from kivolib/term.  %s\n",
                                       build_version, build_web_page);
    for (const char* line : help_lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// What this start of the program is to do, decided from the words alone (env brings the few
// outside answers it needs: the port, the parent's name, the split), in passes whose order
// matters. The agent's own arguments after "--" are cut off first, so no later pass reads them
// as ours. Then the two client forms, --action and --tab, which ask a running terminal through
// the port and end this process with its answer; only when no terminal answers does the new
// window do the work itself. Then one dispatch loop over the rest: --version and --help end at
// once, a sub-command takes every word after it, --host and --install-terminfo choose their
// mode, and the rest set fields; a word that takes a value skips it at the next turn, and -e
// ends the loop, as what follows belongs to the program to run. The bench and test options are
// read last, up to that -e.
Command_Line cmdline_decide(const Words& all, const Cmdline_Env& env) {
    Command_Line cl;
    Words w = all;
    size_t count = w.size();

    // The agent's own arguments: everything after a "--" that follows the first --agent.
    for (size_t i = 0; i < count; ++i) {
        if (w[i] != "--agent") continue;
        for (size_t j = i + 1; j < count; ++j) {
            if (w[j] != "--") continue;
            cl.agent.args.assign(w.begin() + (ptrdiff_t)j + 1, w.end());
            count = j;
            break;
        }
        break;
    }

    bool client_first = !w.empty() && (w[0] == "send" || w[0] == "send-tail");
    // --action and --tab are looked for among the program's own words only.
    size_t own = client_first ? 0 : own_words_end(w, count);
    if (!client_first) {
        // A launcher action: the running terminal does it, else the new window does.
        for (size_t i = 0; i + 1 < own && w[i] != "-e"; ++i) {
            if (w[i] != "--action") continue;
            const std::string& name = w[i + 1];
            Command_Id cmd = action_command(name);
            if (cmd == Command_Id::None) {
                exit_with(cl, 2, {}, "kivoterm: no action " + settings::quote(name) + "\n");
                return cl;
            }
            Port_Answer a =
                env.port_call ? env.port_call(opener_line(env), {"action", name}) : Port_Answer{};
            if (a.connected) {
                if (a.ok) exit_with(cl, 0, {}, {});
                else exit_with(cl, 1, {}, "kivoterm: " + a.text + "\n");
                return cl;
            }
            cl.startup_command = cmd;
            count = own = 0;
            break;
        }
        // The --tab client: the running terminal opens the tab, else the program starts with it.
        bool tab_asked = false;
        for (size_t i = 0; i < own; ++i) tab_asked = tab_asked || w[i] == "--tab";
        if (tab_asked) {
            Tab_Args t = tab_args_parse(w, own, env);
            std::string first = env.port_header ? env.port_header() : std::string();
            if (first.empty()) first = opener_line(env);
            Words req = {"tab", "new"};
            if (t.dir_set) req.insert(req.end(), {"--dir", t.tab.dir});
            if (t.title_set) req.insert(req.end(), {"--title", t.tab.title});
            if (t.colour_set) req.insert(req.end(), {"--colour", t.tab.colour});
            if (t.tab.pinned) req.push_back("--pin");
            if (t.tab.json) req.push_back("--json");
            if (t.run_set) {
                req.push_back("-e");
                req.insert(req.end(), t.tab.run_args.begin(), t.tab.run_args.end());
            }
            std::string split = env.split_env ? env.split_env() : std::string();
            if (!split.empty()) req.insert(req.end(), {"--split", split});
            Port_Answer a = env.port_call ? env.port_call(first, req) : Port_Answer{};
            if (a.connected) {
                if (a.ok) exit_with(cl, 0, a.text + "\n", {});
                else exit_with(cl, 1, {}, "kivoterm: " + a.text + "\n");
                return cl;
            }
            cl.tab = t.tab;
            cl.tab.set = true;
            if (t.title_set) {
                cl.title = t.tab.title;
                cl.title_set = true;
            }
            if (t.dir_set) {
                cl.dir = t.tab.dir;
                cl.dir_set = true;
            } else {
                cl.fresh = true;
            }
            // The sub-command and its words follow the words --tab passed over.
            t.others.insert(t.others.end(), w.begin() + (ptrdiff_t)own,
                            w.begin() + (ptrdiff_t)count);
            w = t.others;
            count = w.size();
        }
    }

    // The dispatch loop.
    for (size_t i = 0; i < count; ++i) {
        const std::string& a = w[i];
        bool has = i + 1 < count;
        if (i > 0) {
            if (takes_value(w[i - 1])) continue; // the previous word's value
        }
        if (a == "-V" || a == "--version") {
            exit_with(cl, 0, version_text_of(), {});
            return cl;
        }
        if (a == "-h" || a == "--help") {
            exit_with(cl, 0, help_text(), {});
            return cl;
        }
        if (sub_word_at(a, i)) {
            cl.mode = Run_Mode::Sub_Command;
            cl.sub = a;
            cl.sub_args.assign(w.begin() + (ptrdiff_t)i + 1, w.begin() + (ptrdiff_t)count);
            return cl;
        }
        if (a == "--after-pid") {
            if (has) cl.after_pids.push_back(w[i + 1]);
        } else if (a == "--workspace") {
            if (has) cl.workspace = w[i + 1]; // the value is examined again as a word
        } else if (a == "--wire-version") {
            exit_with(cl, 0, std::to_string(term::wire_version) + "\n", {});
            return cl;
        } else if (a == "--install-terminfo") {
            cl.mode = Run_Mode::Install_Terminfo;
            return cl;
        } else if (a == "--host") {
            cl.mode = Run_Mode::Host;
            for (size_t k = i + 1; k + 1 < count; ++k) {
                if (w[k] == "--tools") {
                    cl.host_tools = w[k + 1];
                    cl.host_tools_set = true;
                } else if (w[k] == "--resume") {
                    cl.host_resume = w[k + 1];
                } else if (w[k] == "--resume-check") {
                    cl.mode = Run_Mode::Host_Resume_Check;
                    cl.host_resume_check = w[k + 1];
                    return cl;
                }
            }
            return cl;
        } else if (a == "--fresh") {
            cl.fresh = true;
        } else if (a == "--from") {
            if (has) cl.from_file = w[i + 1];
        } else if (a == "--agent") {
            if (has) cl.agent.name = w[i + 1];
        } else if (a == "--send") {
            cl.agent.send = true;
        } else if (a == "--dir") {
            if (has) {
                cl.dir = w[i + 1];
                cl.dir_set = true;
            }
        } else if (a == "--overlay") {
            cl.overlay = true;
        } else if (a == "--title") {
            if (has && !cl.title_set) {
                cl.title = w[i + 1];
                cl.title_set = true;
            }
        } else if (a == "-e" && has) {
            break; // the rest belongs to the program (read with the bench and test options)
        }
    }

    for (size_t i = 0; i + 1 < count; ++i) {
        if (w[i] == "-e") break;
        if (w[i] != "--bench-headless") continue;
        cl.mode = Run_Mode::Bench_Headless;
        cl.bench_headless_file = w[i + 1];
        return cl;
    }
    bench_args(cl, w, count);
    return cl;
}

Cmdline_Env cmdline_env() {
    Cmdline_Env env;
    env.port_call = [](std::string_view first, const std::vector<std::string>& words) {
        return port_call(first, words);
    };
    env.parent_name = parent_process_name;
    env.port_header = port_header;
    env.split_env = [] { return env_text("KIVOTERM_SPLIT"); };
    env.absolute = absolute_path;
    return env;
}

} // namespace app
