// The executor of control requests on the main thread. Covered by
// src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/exec.h"
#include "src/app/account/account.h"
#include "src/app/cards/notifications.h"
#include "src/app/ctl/fx_verbs.h"
#include "src/app/ctl/verbs.h"
#include "src/app/effects/background.h"
#include "src/app/jobs/job_card.h"
#include "src/app/watchdog/watchdog.h"
#include "src/app/windows/scroll_bar.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "base/json.h"
#include "base/text.h"
#include "ctl/keys.h"
#include "ctl/status_words.h"
#include "ctl/words.h"
#include "proc/platform.h"
#include "render/vk/vk.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/ctl/blocks.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/ctl/desk_verbs.h"
#include "src/app/ctl/mouse_verb.h"
#include "src/app/ctl/play.h"
#include "src/app/ctl/trigger_verb.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/history/icon_menu.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/jobs.h"
#include "src/app/jobs/keep_going.h"
#include "src/app/jobs/ssh.h"
#include "src/app/jobs/watch_rules.h"
#include "src/app/links/hints.h"
#include "src/app/links/links.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/people/people.h"
#include "src/app/platform/platform.h"
#include "src/app/port/consent.h"
#include "src/app/port/port.h"
#include "src/app/prefs/window.h"
#include "src/app/prompt/repo.h"
#include "src/app/scenes/scenes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/status_line.h"
#include "term/host/snapshot.h"
#include "term/session/find.h"
#include "term/session/session.h"
#include "term/terminal.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::Words;

// screen --lines: at least one line, at most this many.
constexpr int64_t screen_lines_max = 100'000;
constexpr int64_t screen_lines_default = 100;

using ctl::done;
using ctl::failed;

Answer not_built(std::string_view word) {
    return failed("the " + std::string(word) + " command is not built into this KivoTerm yet");
}

bool among(std::string_view w, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), w) != list.end();
}

Window* focused_window(App& app) {
    if (app.wins.focused) return app.wins.focused;
    return app.wins.windows.empty() ? nullptr : app.wins.windows.front();
}

// The words after the split, joined by blanks, with their escapes undone.
std::string text_of(const Words& w) {
    std::string joined;
    for (size_t i = 2; i < w.size(); ++i) {
        if (i > 2) joined += ' ';
        joined += w[i];
    }
    return ctl::unescape(joined);
}

std::string pane_state(const Pane* p) {
    if (p->ended.load()) {
        std::string code = ctl::exit_text(p->exit_code);
        return "ended " + code.substr(5);
    }
    return p->session.load() ? "running" : "starting";
}

std::string pane_title(Pane* p) {
    term::Session* s = p->session.load();
    if (!s) return {};
    std::lock_guard<std::mutex> held(s->terminal_lock);
    return s->terminal.text.title;
}

// ---- commands that need no split ----

Answer splits_text(App& app) {
    Window* fw = focused_window(app);
    std::string out;
    for (Pane* p : app.wins.panes) {
        Grid_Size g = split_grid_size(app, *p);
        bool focused = fw && fw->focused == p;
        std::string state = pane_state(p);
        if (term::Session* s = p->session.load()) {
            if (s->remote) state += ", in host";
            else if (app.settings.vars.sessions_host) state += ", no host";
        }
        if (p->keep_running) state += ", kept";
        out += base::str_printf("%lld%s\t%s\t%s\t%lldx%lld\t%s\t-\t%s\t-\n", (long long)p->id,
                                focused ? "*" : "", p->program_name.c_str(), p->folder.c_str(),
                                (long long)g.columns, (long long)g.rows, state.c_str(),
                                pane_title(p).c_str());
    }
    return done(out);
}

Answer ctl_action(App& app, Window& w, const Words& words) {
    if (words.size() != 2) return failed("action NAME");
    const std::string& name = words[1];
    Command c = name == "new_window"        ? Command::New_Window
                : name == "new_tab"         ? Command::New_Tab
                : name == "arrange_windows" ? Command::Arrange_Windows
                : name == "preferences"     ? Command::Preferences
                                            : Command::None;
    if (c == Command::None) return failed("no action " + ctl::quoted(name));
    command_run(app, w, c);
    return done("done");
}

Answer ctl_display(App& app, Window& w, const Words& words) {
    if (words.size() >= 2) {
        if (!test_run())
            return failed("display: off, on, lock and unlock are for test runs only (KIVO_TEST "
                          "with KIVOTERM_HOME)");
        const std::string& what = words[1];
        if (what == "off" || what == "on") display_rest_set(app, what == "off", -1);
        else if (what == "lock" || what == "unlock") display_rest_set(app, -1, what == "lock");
        else return failed("usage: display [off | on | lock | unlock]");
    }
    const Display_Rest& r = app.wins.rest;
    double resting_for = r.since_ns ? (double)(monotonic_ns() - r.since_ns) / 1e9 : 0;
    return done(base::str_printf(
        "display: %s\nsession: %s\nresting: %s\nresting_for: %.1f s\nheld: %lld\nrests: "
        "%lld\nframes: %lld",
        r.displays_off ? "off" : "on", r.locked ? "locked" : "unlocked",
        display_resting(app) ? "yes" : "no", resting_for, (long long)r.held, (long long)r.rests,
        (long long)w.frames));
}

Answer gpu_text() {
    const render::vk::GPU_Counts& c = render::vk::gpu_counts;
    return done(base::str_printf(
        "swapchains rebuilt %lld; buffers %lld, textures %lld, swapchains %lld, surfaces %lld, "
        "image views %lld, semaphores %lld, fences %lld, command buffers %lld, descriptor sets "
        "%lld",
        (long long)c.swapchain_rebuilds.load(), (long long)c.buffers.load(),
        (long long)c.textures.load(), (long long)c.swapchains.load(), (long long)c.surfaces.load(),
        (long long)c.image_views.load(), (long long)c.semaphores.load(), (long long)c.fences.load(),
        (long long)c.command_buffers.load(), (long long)c.descriptor_sets.load()));
}

Answer menu_text(App& app, Window& w, const Words& words) {
    if (words.size() >= 2 && words[1] == "--focus") return done(menu_focus_text(app, w));
    if (words.size() >= 2 && words[1] == "--entries") return done(menu_entries_text(app, w));
    return done(w.ui.menu_open ? "open" : "closed");
}

// The note the window shows: the open note of its panel's Notes tab; empty when none shows.
std::string shown_note_text(App& app, const Window& w) {
    if (!notepad_shown(app, w) || !app.notepanel.p) return {};
    const Notes_Panel& np = *app.notepanel.p;
    if (np.msgs.tab_messages || np.pad.open < 0) return {};
    return textedit::contents(np.pad.buf);
}

Answer restart_text(App& app, const Words& words) {
    std::string message;
    bool ok = restart_keeping(app, words.size() >= 2 && words[1] == "--even-unkept", &message);
    return {message, ok};
}

Answer shot_text(App& app, Window& w, const Words& words) {
    if (words.size() < 2 || words[1].starts_with("--")) return failed("shot FILE [--window W]");
    if (!app.wins.gfx.shot) return failed("shots are taken of the CPU renderer's frames");
    auto [text, ok] = app.wins.gfx.shot(app, w, words[1]);
    return {text, ok};
}

// ---- commands on a split ----

Answer drop(App& app, Pane* p, const Words& words) {
    term::Session* s = p->session.load();
    if (!s) return failed("the split's shell is not running");
    if (words.size() < 3) return failed("drop SPLIT PATH...");
    std::vector<std::string> paths(words.begin() + 2, words.end());
    if (ssh_drop(app, *p, paths))
        return done(base::str_printf("asked whether to send %zu files to %s", paths.size(),
                                     split_ctl(app.ctl.splits, p->id).remote_host.c_str()));
    term::session_paste(*s, drop_text(paths));
    return done(base::str_printf("dropped %zu paths", paths.size()));
}

Answer pictures_text(App& app, Pane* p) {
    const term::Snapshot* v = app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
    if (!v || v->pictures.empty()) return done("no pictures in view");
    std::string out;
    for (const term::Snapshot_Picture& pic : v->pictures) {
        int64_t pw = pic.picture ? pic.picture->width : 0,
                ph = pic.picture ? pic.picture->height : 0;
        int64_t sw = pic.display_w > 0 ? pic.display_w : pic.columns * pic.cell_w;
        int64_t sh = pic.display_h > 0 ? pic.display_h : pic.rows * pic.cell_h;
        out += base::str_printf(
            "row %lld\tcol %lld\trows %lld\tcols %lld\tpicture %lldx%lld\tshown "
            "%lldx%lld\n",
            (long long)pic.row, (long long)pic.column, (long long)pic.rows, (long long)pic.columns,
            (long long)pw, (long long)ph, (long long)sw, (long long)sh);
    }
    return done(out);
}

// The rows of the split's view that are masked as secrets, a row number (from 0 at the top) a
// line; none while secrets are shown.
Answer secrets_text(App& app, Pane* p) {
    const term::Snapshot* v = app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
    if (!v || !app.settings.vars.hide_secrets || v->cells.len < v->rows * v->cols) return done("");
    std::vector<uint8_t> masked;
    secret_rows_of(*v, patterns_of(app.settings.vars.hist_patterns), masked);
    std::string out;
    for (int64_t row = 0; row < v->rows && row < (int64_t)masked.size(); ++row) {
        const term::Cell* cells = v->cells.data + row * v->cols;
        bool text = std::any_of(cells, cells + v->cols,
                                [](const term::Cell& c) { return c.cp != 0 && c.cp != ' '; });
        if (masked[(size_t)row] && text) out += std::to_string(row) + "\n";
    }
    return done(out);
}

Answer fs_owner(Pane* p, const Words& words) {
    if (words.size() >= 3 && test_run()) return done(proc::fs_owner_of(words[2]));
    return done(fs_owner_cached(p->folder));
}

// The last n lines of text (each ending in a line feed, the last one perhaps not).
std::string last_lines(const std::string& text, int64_t n) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (int64_t seen = 0; at > 0; --at)
        if (text[at - 1] == '\n' && ++seen == n) break;
    return text.substr(at);
}

Answer screen(App& app, Pane* p, const Words& words) {
    term::Session* s = p->session.load();
    if (ctl::args_has(words, "--back")) {
        // How far the view is scrolled back, and how far it could be.
        const term::Snapshot* v =
            app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
        return done(base::str_printf("%lld of %lld", (long long)(v ? v->scroll_offset : 0),
                                     (long long)(v ? v->sb_lines : 0)));
    }
    if (auto n = ctl::arg_value(words, "--lines")) {
        if (!s) return failed("the split is not running");
        int64_t lines = ctl::whole_number(*n).value_or(screen_lines_default);
        lines = std::clamp<int64_t>(lines, 1, screen_lines_max);
        // The tail leaves out the blank rows under the text: asked for a screen more, it still
        // has the last lines of text when they stand at the top of the screen.
        int64_t rows = std::max<int64_t>(split_grid_size(app, *p).rows, 1);
        std::string text = term::remote_tail_text(*s, std::min(lines + rows, screen_lines_max));
        return done(ctl_redact(app, last_lines(text, lines)));
    }
    return done(
        ctl_redact(app, s ? screen_text(*s, split_grid_size(app, *p).rows) : std::string()));
}

Answer status(Pane* p) {
    if (!p->ended.load()) return done(p->session.load() ? "running" : "starting");
    std::string note = p->exit_message.empty() ? std::string() : ": " + p->exit_message;
    return done(base::str_printf("ended %lld%s%s", (long long)p->exit_code, note.c_str(),
                                 ctl::exit_words(p->exit_code).c_str()));
}

// A watching split is fed by the friend's screen only: typing there would go nowhere.
bool watching(const Verb_Call& c) { return watch_split_watching(c.app, *c.p); }

Answer type_or_paste(const Verb_Call& c) {
    if (watching(c)) return failed(watching_no_typing);
    Pane* p = c.p;
    const ctl::Ctl_Request& r = c.r;
    term::Session* s = p->session.load();
    if (!s) return failed("the split's shell is not running");
    bool paste = r.words[0] == "paste";
    std::string text = paste && (!r.payload.empty() || ctl::args_has(r.words, "--file"))
                           ? r.payload
                           : text_of(r.words);
    if (paste) term::session_paste(*s, text);
    else term::session_text(*s, text);
    return done(base::str_printf("%s %zu bytes", paste ? "pasted" : "typed", text.size()));
}

void pane_show(App& app, Pane* p) {
    Window* w = window_of(p);
    if (w && p->tab != w->current_tab) tab_select(app, p->tab);
    split_focus(app, p);
}

Answer split_command(App& app, Pane* p, const Words& words) {
    Window* w = window_of(p);
    if (!w) return failed("no split " + words[1]);
    std::string_view dir = words.size() >= 3 ? std::string_view(words[2]) : "right";
    if (dir != "right" && dir != "down") return failed("split SPLIT [right|down]");
    pane_show(app, p);
    Pane* before = w->focused;
    split_focused(app, *w, dir == "down" ? arrange::Split::Down : arrange::Split::Right);
    if (w->focused == before) return failed("the split could not be divided");
    return done(std::to_string(w->focused->id));
}

Answer get_or_set(const Verb_Call& c) {
    const std::string& first = c.words[0];
    if (c.words.size() != (first == "get" ? 2u : 3u))
        return failed(first == "get" ? "get KEY" : "set KEY VALUE");
    return ctl_config(c.app, c.r.caller, c.words);
}

Answer panel(const Verb_Call& c) {
    const Words& words = c.words;
    if (words.size() >= 3 && among(words[2], {"chat", "people"}) &&
        among(words[1], {"open", "close", "type", "shot", "click"}))
        return ctl_panel_people(c.app, words);
    if (words.size() == 3 && words[1] == "focus" && words[2] == "people")
        return ctl_panel_people(c.app, words);
    return ctl_panel(c.app, words);
}

Answer palette_state(const Window& w) {
    return done(base::str_printf("open %s\nsel %lld\nquery %s",
                                 w.ui.palette_open ? "true" : "false",
                                 (long long)w.ui.palette_selected, w.ui.palette_query.c_str()));
}

Answer scene(const Verb_Call& c) {
    if (c.words.size() >= 3 && c.words[1] == "at") {
        std::string answer;
        const bool ok = scene_at(c.app, c.words[2], answer);
        return ok ? done(std::move(answer)) : failed(std::move(answer));
    }
    return done(sea_text(c.app));
}

Answer keys(const Verb_Call& c) {
    if (watching(c)) return failed(watching_no_typing);
    return ctl_keys(c.p, c.words);
}

Answer selection(const Verb_Call& c) {
    Answer a = ctl_selection(c.p);
    if (a.ok) a.text = ctl_redact(c.app, a.text);
    return a;
}

Answer focus_split(const Verb_Call& c) {
    pane_show(c.app, c.p);
    return done("focused");
}

Answer close_split(const Verb_Call& c) {
    split_close(c.app, c.p);
    return done("closed");
}

Answer ssh(const Verb_Call& c) {
    return ctl_ssh(c.app, *c.p, c.words, (c.r.scopes & ctl::scope_bit(ctl::Scope::Run)) != 0);
}

constexpr ctl::Command_Scope read{ctl::Scope_Need::Needs, ctl::Scope::Read},
    type{ctl::Scope_Need::Needs, ctl::Scope::Type}, run{ctl::Scope_Need::Needs, ctl::Scope::Run},
    rules{ctl::Scope_Need::Needs, ctl::Scope::Rules},
    config{ctl::Scope_Need::Needs, ctl::Scope::Config},
    history{ctl::Scope_Need::Needs, ctl::Scope::History}, unscoped{};

// The usage text's lines are the rows' own, in this order.
constexpr Verb verb_rows[] = {
    {"splits", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return splits_text(c.app); }, "splits",
     "every split: number, program, folder, size, state",
     "  splits                                     every split: number, program, folder, size, state\n"},
    {"screen", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return screen(c.app, c.p, c.words); },
     "screen SPLIT [--lines N | --back]", "the screen as text, or the last N lines",
     "  screen SPLIT [--lines N]                   the screen as text, or the last N lines\n"},
    {"status", true, read, Verb_Served::Executor, [](const Verb_Call& c) { return status(c.p); },
     "status SPLIT", "running, starting, or how it ended",
     "  status SPLIT                               running, starting, or how it ended\n"},
    {"wait", true, read, Verb_Served::Port, nullptr, "wait SPLIT --pattern RE [--timeout S]",
     "the first screen line that matches",
     "  wait SPLIT --pattern RE [--timeout S]      the first screen line that matches\n"},
    {"find", true, read, Verb_Served::Main, nullptr,
     "find SPLIT TEXT [--regex] [--case] [--word] [--json]", "matches in the scroll-back",
     "  find SPLIT TEXT [--regex] [--case] [--word] [--json]   matches in the scroll-back\n"},
    {"last", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) {
         return ctl_last(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
     },
     "last SPLIT [N] [--max-lines M] [--json]", "the last finished commands and their output",
     "  last SPLIT [N] [--max-lines M] [--json]    the last finished commands and their output\n"},
    {"errors", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) {
         return ctl_errors(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
     },
     "errors SPLIT [--max N] [--json]", "the problems the last command printed",
     "  errors SPLIT [--max N] [--json]            the problems the last command printed\n"},
    {"exec", true, run, Verb_Served::Port, nullptr,
     "exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...",
     "runs one command line at the prompt (run and type scopes)",
     "  exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...\n"
     "                                             runs one command line at the prompt (run and type scopes)\n"},
    {"type", true, type, Verb_Served::Executor, type_or_paste, "type SPLIT TEXT",
     "types the text (\\n \\r \\t \\e \\xHH)",
     "  type SPLIT TEXT                            types the text (\\n \\r \\t \\e \\xHH)\n"},
    {"keys", true, type, Verb_Served::Executor, keys, "keys SPLIT KEY...",
     "enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ...",
     "  keys SPLIT KEY...                          enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ...\n"},
    {"paste", true, type, Verb_Served::Executor, type_or_paste, "paste SPLIT (TEXT | --file F)",
     "pastes the text", "  paste SPLIT (TEXT | --file F)              pastes the text\n"},
    {"feed", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_feed(c.p, c.r); },
     "feed SPLIT (--file F | --text T) [--prompt P] [--enter]", "a long text as one paste",
     "  feed SPLIT (--file F | --text T) [--prompt P] [--enter]   a long text as one paste\n"},
    {"select", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_select(c.app, c.p, c.words); },
     "select SPLIT all | clear | ROW COL ROW COL [--block]", "selects text",
     "  select SPLIT all | clear / selection SPLIT the selection, and its text\n"},
    {"chord", false, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_chord(c.app, c.w, c.words); },
     "chord KEYS [--hold | --let-go] [--panel NAME]",
     "presses the terminal's own keys (type scope)",
     "  chord ctrl+shift+l                         the terminal's own keys (type scope)\n"},
    {"run", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_run(c.app, c.w, c.words); },
     "run [--split right|down] [--in SPLIT] COMMAND...", "a new split running the command",
     "  run [--split right|down] [--in SPLIT] COMMAND...   a new split running the command\n"},
    {"split", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return split_command(c.app, c.p, c.words); },
     "split SPLIT [right | down]", "a new split beside it",
     "  split SPLIT right|down | close SPLIT | focus SPLIT | keep SPLIT on|off\n"},
    {"resize", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_resize(c.app, c.p, c.words); }, "resize SPLIT PERCENT",
     "the split's share (10-90, or +N / -N)",
     "  resize SPLIT PERCENT                       the split's share (10-90, or +N / -N)\n"},
    {"tab", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_tab(c.app, c.w, c.r); },
     "tab list [--json] | new ... | close TAB [--force] | select TAB | rename TAB TITLE | ...",
     "the tabs (kivoterm tab --help says more)",
     "  tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e PROGRAM ARGS...]\n"
     "      | close TAB [--force] | select TAB | next | prev | rename TAB TITLE | move TAB (--to N | left | right | --to-window WINDOW|new [--at N])\n"
     "      | pin TAB [--off] | colour TAB NAME | duplicate TAB | arrange [--undo]\n"},
    {"window", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_window(c.app, c.w, c.words); },
     "window list | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW [--force] | focus WINDOW | size WxH",
     "the windows",
     "  window list | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW [--force] | focus WINDOW | size WxH\n"},
    {"command", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_command(c.app, c.w, c.r); },
     "command list [--json] | run NAME [--split N] [--times N]", "KivoTerm's commands",
     "  command list [--json] | run NAME [--split N] [--times N]\n"},
    {"action", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_action(c.app, c.w, c.words); },
     "action new_window|new_tab|arrange_windows|preferences", "runs the action",
     "  action new_window|new_tab|arrange_windows|preferences\n"},
    {"hints", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_hints(c.app, c.p); }, "hints SPLIT",
     "the items on the screen a label picks",
     "  hints SPLIT                                the items on the screen a label picks\n"},
    {"hint", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_hint(c.app, c.p, c.words); },
     "hint SPLIT LABEL [--paste | --open]", "copies, pastes or opens one (run scope)",
     "  hint SPLIT LABEL [--paste | --open]        copies, pastes or opens one (run scope)\n"},
    {"notices", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_notices(c.app, c.words); }, "notices [--json]",
     "the notices told to the desktop",
     "  notices [--json]                           the notices told to the desktop\n"},
    {"agents", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_agents(c.app, c.words); }, "agents [--json]",
     "the splits running AI agents",
     "  agents [--json]                            the splits running AI agents\n"},
    {"options", false, config, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_options(c.app, c.words); }, "options [--json]",
     "every setting with its value",
     "  options / get KEY / set KEY VALUE          settings (config scope; some ask the person)\n"},
    {"config", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) {
         return ctl_config(c.app, c.r.caller, Words(c.words.begin() + 1, c.words.end()));
     },
     "config list | get KEY | describe KEY | set KEY VALUE | reset KEY",
     "the settings, as kivoterm config has them",
     "  config list | get KEY | describe KEY | set KEY VALUE | reset KEY\n"},
    {"events", false, unscoped, Verb_Served::Port, nullptr, "events [KIND...] [--split N]",
     "follows events: frame, setting, panel, split, screen, shot, fx, tab, notice",
     "  events [KIND...] [--split N]               follows events: frame, setting, panel, split, screen, shot, fx, tab, notice\n"},
    {"version", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(version_text()); }, "version", "the version",
     "  version | help\n"},
    {"key-create", false, unscoped, Verb_Served::Client, nullptr,
     "key-create NAME --scopes read,type,run,rules,config,history",
     "makes a key (a person at a terminal, typing yes; prints the key once)",
     "  key-create NAME --scopes read,type,run,rules,config,history   (a person at a terminal, typing yes; prints the key once)\n"},
    {"key-list", false, unscoped, Verb_Served::Client, nullptr, "key-list", "the keys",
     "  key-list | key-revoke NAME | on | off\n"},
    {"rules", false, rules, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_rules_switch(c.app.ctl.splits, c.words); },
     "rules [on|off]", "the watch rules switched on or off", ""},
    {"fx", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_fx(c.app, c.r.caller, c.words); },
     "fx [list | cost | rows] | fx get KEY | fx set KEY VALUE | fx reset",
     "the effects' state, or a change", ""},
    {"clipboard", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_clipboard(c.app, c.words); }, "clipboard [set TEXT...]",
     "the clipboard of a test run", ""},
    {"menu", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return menu_text(c.app, c.w, c.words); },
     "menu [--focus | --entries]", "whether the window menu is open; its focus; its entries", ""},
    {"note", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(ctl_redact(c.app, shown_note_text(c.app, c.w))); },
     "note", "the note the window shows (empty when none)", ""},
    {"get", false, config, Verb_Served::Executor, get_or_set, "get KEY", "a setting's value", ""},
    {"set", false, config, Verb_Served::Executor, get_or_set, "set KEY VALUE",
     "changes a setting (config scope; some ask the person)", ""},
    {"arrange", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_arrange(c.app, c.words); },
     "arrange [--screen current|all] [--gap N] [--undo]", "arranges the windows in a grid", ""},
    {"panel", false, read, Verb_Served::Executor, panel,
     "panel open|close|type|shot|click|focus NAME ...",
     "the panel windows (prefs, question, chat, people)", ""},
    {"workspace", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_workspace(c.app, c.w, c.words); },
     "workspace [list | save NAME | save --project | open NAME | open --project]", "the workspaces",
     ""},
    {"quick", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_quick(c.app, c.words); }, "quick [toggle]",
     "the quick terminal's state, or shows and hides it", ""},
    {"toast", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_toast(c.app, c.w, c.words); },
     "toast TEXT... | toast press ...", "a toast in the window", ""},
    {"calendar", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_calendar(c.app, c.words); },
     "calendar [--open | --close ...]", "the calendar card's state", ""},
    {"scene", false, read, Verb_Served::Executor, scene, "scene [at SECONDS | at off]",
     "the scene behind the splits", ""},
    {"background", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(background_text(c.app)); }, "background",
     "the background's state", ""},
    {"activity", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_activity(c.app, c.words); }, "activity [...]",
     "the Activity card", ""},
    {"watchdog", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(watchdog_text(c.app)); }, "watchdog",
     "the watchdog's state", ""},
    {"display", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_display(c.app, c.w, c.words); },
     "display [off | on | lock | unlock]", "the display's rest state", ""},
    {"host", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_host(c.app, c.words); }, "host [upgrade | restart]",
     "the session host's state", ""},
    {"coach", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_coach(c.app, c.words); }, "coach SPLIT | coach file",
     "the coach's state", ""},
    {"notes", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_notes(c.app, c.words); }, "notes [...]", "the notepad",
     ""},
    {"messages", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_messages(c.app, c.words); }, "messages [list | panel]",
     "the job messages", ""},
    {"notepad-cloud", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_notepad_cloud(c.app, c.words); },
     "notepad-cloud [state | take | build]", "the notepad's sync between your computers",
     "  notepad-cloud [state | take | build]       the notepad's sync between your computers\n"},
    {"restart", false, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return restart_text(c.app, c.words); }, "restart [--even-unkept]",
     "starts the program again, keeping the splits", ""},
    {"title-bar", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(title_bar_text(c.app, c.w)); }, "title-bar",
     "the title's items", ""},
    {"icon", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(ctl_icon(c.app)); }, "icon", "the icon menu's offers",
     ""},
    {"account", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_account(c.app, c.words); },
     "account status [--json] | email ADDRESS | code CODE | choose easy | list [--json] | ack "
     "ID|all | signout",
     "the KivoTerm account: signing in, its notifications, signing out",
     "  account status [--json] | email ADDRESS | code CODE | choose easy | list [--json]\n"
     "      | ack ID|all | signout                 the KivoTerm account\n"},
    {"chat", false, config, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_chat(c.app, c.words); },
     "chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send NAME TEXT | list "
     "[--json] | read CONV [--json] | status | outbox | retry ID | drop ID",
     "contacts and conversations (config scope)",
     "  chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send NAME TEXT\n"
     "      | list [--json] | read CONV [--json] | status | outbox | retry ID | drop ID\n"
     "                                             contacts and conversations (config scope)\n"},
    {"people", false, config, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_people(c.app, c.words); }, "people [state] [--json]",
     "the people panel's state",
     "  people [state] [--json]                    the people panel's state\n"},
    {"send-ask", false, config, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_send_ask(c.app, c.words); },
     "send-ask [SPLIT allow|always|deny]", "the question a send to an agent asks", ""},
    {"zoom-glide", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return done(zoom_glide_text(c.app)); }, "zoom-glide",
     "the zoom glide's figures", ""},
    {"notifications", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_notifications(c.app, c.w, c.words); },
     "notifications [list] | open | close | act N | dismiss N | dismiss-all", "the notifications",
     ""},
    {"trigger", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_trigger(c.app, c.w, c.words); },
     "trigger [list] [--json] | open N | show N | add --FIELD VALUE... | set N FIELD VALUE | ...",
     "the triggers", ""},
    {"report", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_report(c.app, c.w, c.words); },
     "report open | close | state | type TEXT | kind bug|wish | field text|email | send | post KIND "
     "TEXT [EMAIL]",
     "the bug report card; send and post only fill it: a report leaves with your own press on "
     "Send, never at a program's word",
     ""},
    {"palette-state", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return palette_state(c.w); }, "palette-state",
     "the command palette's state", ""},
    {"jobs", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_jobs(c.app, c.words); }, "jobs [...]", "the jobs", ""},
    {"gpu", false, read, Verb_Served::Executor, [](const Verb_Call& c) { return gpu_text(); },
     "gpu", "the drawing's state", ""},
    {"shot", false, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return shot_text(c.app, c.w, c.words); }, "shot FILE [--window W]",
     "a picture of the window", ""},
    {"history", false, history, Verb_Served::Port, nullptr, "history QUERY [--limit N]",
     "searches the command history (history scope)", ""},
    {"send", true, type, Verb_Served::Main, nullptr, "send SPLIT TEXT",
     "sends text to the agent in a split", ""},
    {"send-tail", true, read, Verb_Served::Main, nullptr, "send-tail SPLIT",
     "the text sent to an agent lately", ""},
    {"exec-start", true, unscoped, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_exec_start(c.p, c.words); }, "exec-start SPLIT ...",
     "starts a command line at the prompt", ""},
    {"exec-poll", true, unscoped, Verb_Served::Executor,
     [](const Verb_Call& c) {
         return ctl_exec_poll(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
     },
     "exec-poll SPLIT ...", "the started command line's state", ""},
    {"pictures", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return pictures_text(c.app, c.p); }, "pictures SPLIT",
     "the pictures in view", ""},
    {"blocks", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) {
         return ctl_blocks(c.p, patterns_of(c.app.settings.vars.hist_patterns));
     },
     "blocks SPLIT", "the command blocks", ""},
    {"links", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_links(c.app, c.p); }, "links SPLIT",
     "the links on the screen", ""},
    {"secrets", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return secrets_text(c.app, c.p); }, "secrets SPLIT",
     "the rows masked as secrets", ""},
    {"ssh", true, read, Verb_Served::Executor, ssh, "ssh SPLIT [--answer N]",
     "the ssh state of the split", ""},
    {"timestamps", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_timestamps(c.app, c.p); }, "timestamps SPLIT",
     "the lines' times", ""},
    {"git", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_git(c.app, c.p); }, "git SPLIT",
     "the repository of the split's folder", ""},
    {"open-link", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_open_link(c.app, c.p, c.words); },
     "open-link SPLIT ROW COL [--dry]", "opens the link at that place (from 1)", ""},
    {"selection", true, read, Verb_Served::Executor, selection, "selection SPLIT",
     "the selected text", ""},
    {"mouse", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_mouse(c.app, c.p, c.words); },
     "mouse SPLIT press|release|move|click|drag|wheel|pinch|icon ...", "the mouse over the split",
     ""},
    {"continue", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_continue(c.app, c.p, c.words); },
     "continue SPLIT [...] | continue SPLIT off", "keeps an agent going", ""},
    {"play", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_play(c.app, *c.p, c.words); },
     "play SPLIT [--beside] FILE", "a film or a sound in the split", ""},
    {"watch", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_watch(c.app, *c.p, c.words); },
     "watch SPLIT share [--to NAME] ... | stop | ask | invites | accept [ROOM] | decline [ROOM] | "
     "status",
     "sharing the split with a friend, or watching a friend's",
     "  watch SPLIT share [--to NAME] | stop | ask | invites | accept | decline | status\n"
     "                                             sharing a split with a friend, or watching one\n"},
    {"media", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_media(c.app, *c.p, c.words); }, "media SPLIT [...]",
     "the player's state", ""},
    {"beacon", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_beacon(c.app, c.p, c.words); },
     "beacon SPLIT [fire | stop]", "the split's beacon", ""},
    {"split-mem", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_split_mem(c.app, *c.p, c.words); }, "split-mem SPLIT",
     "the split's memory", ""},
    {"fs-owner", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return fs_owner(c.p, c.words); }, "fs-owner SPLIT [PATH]",
     "the system that owns the folder", ""},
    {"key-mode", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_key_mode(c.app, *c.p, c.words); }, "key-mode SPLIT [...]",
     "the key mode's state", ""},
    {"statusline", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_statusline(c.app, c.p); }, "statusline SPLIT",
     "the split's status line: where its label ends, its meters, what it works at", ""},
    {"marks", true, read, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_marks(c.app, c.p, c.words); },
     "marks SPLIT [--fade | --ticks | --go N]", "the lines marked as errors and warnings", ""},
    {"drop", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return drop(c.app, c.p, c.words); }, "drop SPLIT PATH...",
     "drops the paths on the split", ""},
    {"close", true, run, Verb_Served::Executor, close_split, "close SPLIT", "closes the split", ""},
    {"focus", true, run, Verb_Served::Executor, focus_split, "focus SPLIT",
     "gives the split the keyboard", ""},
    {"keep", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_keep(c.app, c.p, c.words); }, "keep SPLIT [on | off]",
     "keeps the split running after the window closes", ""},
    {"alarm", true, run, Verb_Served::Executor,
     [](const Verb_Call& c) { return alarm_status(c.app, *c.p, c.words); },
     "alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory\n  alarm SPLIT stop | snooze MINUTES | status",
     "the split's alarm: set, stopped, snoozed, or its state", ""},
    {"find-bar", true, type, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_find_bar(c.app, *c.p, c.words); },
     "find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next | --prev | --close]",
     "the split's find bar, as the person uses it", ""},
    {"rule-add", true, rules, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_rule_add(c.app.ctl.splits, c.p->id, c.words); },
     "rule-add SPLIT ...", "adds a watch rule to the split", ""},
    {"rule-list", true, rules, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_rule_list(c.app.ctl.splits, c.p->id); }, "rule-list SPLIT",
     "the split's watch rules", ""},
    {"rule-remove", true, rules, Verb_Served::Executor,
     [](const Verb_Call& c) { return ctl_rule_remove(c.app.ctl.splits, c.p->id, c.words); },
     "rule-remove SPLIT N", "removes a watch rule", ""},
    {"key-revoke", false, unscoped, Verb_Served::Client, nullptr, "key-revoke NAME",
     "revokes a key", ""},
    {"on", false, unscoped, Verb_Served::Client, nullptr, "on", "turns AI control on", ""},
    {"off", false, unscoped, Verb_Served::Client, nullptr, "off", "turns AI control off", ""},
};

constexpr std::string_view usage_head =
    "kivoterm ctl: KivoTerm from scripts and AI agents (a key with scopes; every call in "
    "the audit log)\n"
    "\n"
    "A person makes a key once: kivoterm ctl key-create NAME --scopes read,type,run. Give "
    "it to the program in KIVOTERM_KEY. AI control must be on (the menu, Preferences > AI, "
    "or kivoterm ctl on).\n"
    "\n"
    "Scopes: read (look), type (keys and text into splits), run (open, close and arrange), "
    "rules (watch rules), config (settings), history (the command history).\n"
    "\n"
    "Splits are named by their numbers (KIVOTERM_SPLIT in their shells; kivoterm ctl splits "
    "lists them), tabs by t and a number, windows by w and a number.\n"
    "\n"
    "Commands:\n";
constexpr std::string_view usage_tail =
    "\n"
    "Answers are text; a failure begins \"error: \". Add --window W or --split N to aim a "
    "request at a window.\n";

} // namespace

std::span<const Verb> verbs() { return verb_rows; }

const Verb* verb_of(std::string_view word) {
    for (const Verb& v : verb_rows)
        if (v.word == word) return &v;
    return nullptr;
}

const std::string& ctl_usage_text() {
    static const std::string text = [] {
        std::string t(usage_head);
        for (const Verb& v : verb_rows) t += v.usage;
        return t += usage_tail;
    }();
    return text;
}

std::string ctl_word_help(std::string_view word) {
    const Verb* v = verb_of(word);
    if (!v || v->form.empty()) return {};
    return "kivoterm ctl " + std::string(v->form) + "\n  " + std::string(v->meaning) + "\n";
}

Window* window_by_word(App& app, std::string_view word) {
    if (word == "active" || word == "focused") return focused_window(app);
    const std::vector<Window*>& ws = app.wins.windows;
    if (word.size() >= 2 && word[0] == 'w') {
        auto n = ctl::whole_number(word.substr(1));
        if (!n) return nullptr;
        for (Window* w : ws)
            if (w->id == *n) return w;
        return nullptr;
    }
    auto n = ctl::whole_number(word);
    if (n && *n >= 1 && *n <= (int64_t)ws.size()) return ws[(size_t)*n - 1];
    return nullptr;
}

Window* request_window(App& app, const Words& words) {
    Window* focused = focused_window(app);
    if (auto v = ctl::arg_value(words, "--window")) {
        Window* w = window_by_word(app, *v);
        return w ? w : focused;
    }
    if (auto v = ctl::arg_value(words, "--split")) {
        Pane* p = split_by_word(app, *v);
        Window* w = p ? window_of(p) : nullptr;
        return w ? w : focused;
    }
    if (words.empty()) return focused;
    const std::string& first = words[0];
    if (among(first,
              {"gpu",           "run",       "send",    "jobs",     "panel",      "window",
               "report",        "version",   "trigger", "send-ask", "zoom-glide", "palette-state",
               "notifications", "history",   "options", "get",      "set",        "config",
               "rules",         "clipboard", "chord",   "shot",     "help"}))
        return focused;
    if (first == "tab") {
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string& t = words[i];
            if (t.size() < 2 || t[0] != 't') continue;
            for (Window* w : app.wins.windows)
                for (Tab* tab : w->tabs)
                    if (tab_word(tab) == t) return w;
        }
        return focused;
    }
    if (words.size() >= 2)
        if (Pane* p = split_by_word(app, words[1]))
            if (Window* w = window_of(p)) return w;
    return focused;
}

void frame_event(App& app, const Window& w) {
    ctl::Event_Hub& hub = app.ctl.hub;
    if (!ctl::events_listened(hub)) return;
    ctl::event(hub, ctl::Event_Kind::Frame, 0, base::str_printf("\"n\":%lld", (long long)w.frames));
}

namespace {

constexpr char find_usage[] = "find SPLIT TEXT [--regex] [--case] [--word] [--json]";
// A search is answered with what it has by then; the connection waits 30 s in all.
constexpr int64_t find_answer_ns = 28 * base::ns_per_s;

// Starts a search for a find request; false when it was answered at once.
bool find_start(App& app, ctl::Ctl_Request* r) {
    const Words& w = r->words;
    auto refuse = [&](std::string text) {
        r->answer = std::move(text);
        r->ok = false;
        return false;
    };
    if (w.size() < 2) return refuse(find_usage);
    Pane* p = split_by_word(app, w[1]);
    if (!p) return refuse("no split " + w[1]);
    if (w.size() < 3) return refuse(find_usage);
    term::Session* s = p->session.load();
    if (!s) return refuse("that split has no terminal yet");
    uint8_t flags = term::Find_Line_Text;
    bool json = false;
    std::string text;
    for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "--case") flags |= term::Find_Match_Case;
        else if (w[i] == "--regex") flags |= term::Find_Use_Regex;
        else if (w[i] == "--word") flags |= term::Find_Whole_Word;
        else if (w[i] == "--json") json = true;
        else if (text.empty()) text = w[i];
    }
    if (text.empty()) return refuse("find needs the text to look for");
    Port_Find f;
    f.request = r;
    f.split = p->id;
    f.session = s;
    f.json = json;
    f.started_ns = monotonic_ns();
    f.generation = term::session_find(*s, text, flags, term::Find_Slot::Port);
    app.ctl.finds.push_back(std::move(f));
    return true;
}

// The lines found, each as the other answers that carry screen text show it: a line that looks
// like a secret is left out.
std::string find_answer(Port_Find& f, const history::Patterns& secrets, bool* ok) {
    for (Port_Find::Match& m : f.matches) m.text = history::redact_output(m.text, secrets);
    *ok = true;
    if (!f.error.empty()) {
        *ok = false;
        return f.json ? "{\"error\":" + base::json_quote(f.error) + ",\"total\":0,\"matches\":[]}"
                      : "Not a valid pattern: " + f.error;
    }
    std::sort(f.matches.begin(), f.matches.end(), [](const auto& a, const auto& b) {
        return a.line != b.line ? a.line < b.line : a.col < b.col;
    });
    std::string out;
    if (f.json) {
        double ms = (double)(monotonic_ns() - f.started_ns) / 1e6;
        double first = f.first_report_ns ? (double)(f.first_report_ns - f.started_ns) / 1e6 : 0;
        out = base::str_printf("{\"total\":%lld,\"listed\":%zu,\"more\":%s,\"ms\":%.1f,"
                               "\"first_ms\":%.1f,\"matches\":[",
                               (long long)f.total, f.matches.size(), f.more ? "true" : "false", ms,
                               first);
        for (size_t i = 0; i < f.matches.size(); ++i) {
            const Port_Find::Match& m = f.matches[i];
            out += base::str_printf("%s{\"line\":%lld,\"col\":%lld,\"text\":", i ? "," : "",
                                    (long long)(m.line - f.first_line + 1), (long long)m.col + 1);
            out += base::json_quote(m.text) + "}";
        }
        return out + "]}";
    }
    for (const Port_Find::Match& m : f.matches)
        out += base::str_printf("%lld\t%lld\t%s\n", (long long)(m.line - f.first_line + 1),
                                (long long)m.col + 1, m.text.c_str());
    return out + base::str_printf("total %lld", (long long)f.total);
}

} // namespace

void ctl_frame_tick(App& app) {
    ctl_finds_check(app);
    ctl_splits_tick(app);
}

void ctl_finds_check(App& app) {
    std::vector<Port_Find>& finds = app.ctl.finds;
    for (size_t i = 0; i < finds.size();) {
        Port_Find& f = finds[i];
        Pane* p = nullptr;
        for (Pane* q : app.wins.panes)
            if (q->id == f.split) p = q;
        term::Session* s = p ? p->session.load() : nullptr;
        bool answer = false;
        if (!s || s != f.session) {
            f.request->answer = "the split closed while it searched";
            f.request->ok = false;
            ctl::request_finish(app.ctl.server, f.request);
            finds.erase(finds.begin() + (ptrdiff_t)i);
            continue;
        }
        term::Find_Out out = term::session_find_take(*s, term::Find_Slot::Port);
        if (out.generation == f.generation) {
            if (f.first_report_ns == 0) f.first_report_ns = monotonic_ns();
            for (term::Find_Match& m : out.matches)
                if (!m.continued) f.matches.push_back({m.line, m.start, std::move(m.text)});
            f.first_line = out.first_line;
            f.total = out.total;
            f.more = out.limited;
            if (!out.message.empty()) f.error = out.message;
            answer = out.done;
        }
        if (monotonic_ns() - f.started_ns > find_answer_ns) answer = true;
        if (!answer) {
            ++i;
            continue;
        }
        term::session_find_stop(*s, term::Find_Slot::Port);
        bool ok = false;
        f.request->answer = find_answer(f, patterns_of(app.settings.vars.hist_patterns), &ok);
        f.request->ok = ok;
        ctl::request_finish(app.ctl.server, f.request);
        finds.erase(finds.begin() + (ptrdiff_t)i);
    }
}

bool ctl_serve(void* user, ctl::Ctl_Request* r) {
    App& app = *static_cast<App*>(user);
    const std::string& first = r->words.empty() ? std::string() : r->words[0];
    if (first == "consent") {
        serve_consent(app.settings, *r);
        return true;
    }
    if (first == "settings-written") {
        serve_settings_written(app.settings, *r);
        return true;
    }
    if (first == "find") return !find_start(app, r);
    Window* w = request_window(app, r->words);
    Answer a;
    if (!w) a = failed("KivoTerm has no window open");
    else if (first == "send") return send_serve(app, r);
    else if (first == "send-tail") a = send_tail_serve(app, *r);
    else a = ctl_do(app, *w, *r);
    r->answer = std::move(a.text);
    r->ok = a.ok;
    if (w) w->dirty = true;
    return true;
}

Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    const std::string& first = words[0];
    const Verb* v = verb_of(first);
    bool executor = v && (v->served == Verb_Served::Executor || v->served == Verb_Served::Unbuilt);
    if (executor && !v->split)
        return v->run ? v->run({app, w, nullptr, r, words}) : not_built(first);
    if (words.size() < 2) return failed(first + " needs a split's number (kivoterm ctl splits)");
    Pane* p = split_by_word(app, words[1]);
    if (!p) return failed("no split " + words[1]);
    if (!executor) return failed("unknown command");
    return v->run ? v->run({app, w, p, r, words}) : not_built(first);
}

} // namespace app
