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
#include "ctl/exec.h"
#include "ctl/keys.h"
#include "ctl/status_words.h"
#include "ctl/wait.h"
#include "ctl/words.h"
#include "proc/platform.h"
#include "render/vk/vk.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/ctl/blocks.h"
#include "src/app/ctl/client.h"
#include "src/app/ctl/command_verb.h"
#include "src/app/ctl/desk_verbs.h"
#include "src/app/ctl/mouse_verb.h"
#include "src/app/ctl/play.h"
#include "src/app/ctl/trigger_verb.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/find/find_bar.h"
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
#include "term/host/link.h"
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
    return s ? term::session_title(*s) : std::string();
}

// ---- commands that need no split ----

Answer splits_text(App& app) {
    Window* fw = focused_window(app);
    std::string out;
    // Splits in a host that does not answer (stopped, stuck) are said to be so.
    bool hosted = false;
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load(); s && s->remote) hosted = true;
    const bool host_answers = !hosted || term::link_answering(app.links, term::ask_silent_ns);
    for (Pane* p : app.wins.panes) {
        Grid_Size g = split_grid_size(app, *p);
        bool focused = fw && fw->focused == p;
        std::string state = pane_state(p);
        if (term::Session* s = p->session.load()) {
            if (s->remote) state += host_answers ? ", in host" : ", in host, not answering";
            else if (app.settings.vars.sessions_host) state += ", no host";
        }
        if (p->keep_running) state += ", kept";
        const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p->id);
        const bool agent = sc && sc->agent != termagent::Agent::None;
        if (sc && sc->keep_going) state += ", keeps going";
        else if (agent && p->fx.busy) state += ", working";
        std::string model = agent ? agent_model_shown(*sc) : std::string("-");
        if (model.empty()) model = "unknown";
        out += base::str_printf("%lld%s\t%s\t%s\t%lldx%lld\t%s\t%s\t%s\t%s\n", (long long)p->id,
                                focused ? "*" : "", p->program_name.c_str(), p->folder.c_str(),
                                (long long)g.columns, (long long)g.rows, state.c_str(),
                                agent ? agent_program(sc->agent).data() : "-",
                                pane_title(p).c_str(), model.c_str());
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
    if (!command_can_run(app, w, c)) return failed(name + " cannot run now");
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
    return done(ctl_redact(app, s ? screen_text(*s) : std::string()));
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
    App& app = c.app;
    if (words.size() < 2 || words[1] == "list") {
        std::string out = prefs_panel_line(app);
        out += app.hooks.question_panel_ctl
                   ? app.hooks.question_panel_ctl(app, {"panel", "list"}).first
                   : "question\tclosed\n";
        return done(out + people_panel_line(app, true) + people_panel_line(app, false));
    }
    if (words.size() >= 3 && among(words[2], {"chat", "people"}) &&
        among(words[1], {"open", "close", "type", "shot", "click", "move", "focus"}))
        return ctl_panel_people(app, words);
    return ctl_panel(app, words);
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
    if (!split_close_asked(c.app, c.p, ctl::args_has(c.words, "--force")))
        return done("asked the person (this split has programs running; --force closes it)");
    return done("closed");
}

Answer ssh(const Verb_Call& c) {
    return ctl_ssh(c.app, *c.p, c.words, (c.r.scopes & ctl::scope_bit(ctl::Scope::Run)) != 0);
}

// The words served on the main thread before the executor.
bool find_start(App& app, ctl::Ctl_Request* r);
bool find_bar_start(App& app, ctl::Ctl_Request* r);
bool answered(ctl::Ctl_Request* r, Answer a) {
    r->answer = std::move(a.text);
    r->ok = a.ok;
    return true;
}
constexpr char no_window[] = "KivoTerm has no window open";

// What a key needs for most words: one scope whatever follows. A word with no scope here
// (exec's steps, kivoterm ctl's own words) is refused to every key request.
constexpr ctl::Command_Scope read = ctl::needs(ctl::Scope::Read),
                             type = ctl::needs(ctl::Scope::Type), run = ctl::needs(ctl::Scope::Run),
                             rules = ctl::needs(ctl::Scope::Rules),
                             config = ctl::needs(ctl::Scope::Config),
                             history = ctl::needs(ctl::Scope::History);

// A line the usage text leaves out: the word's help shows it.
constexpr bool help_only = true;

// The doors of the words that a second start of the program asks for: a new tab or window.
bool second_is_new(const ctl::Words& w) { return ctl::second_is(w, {"new"}); }

constexpr Usage_Line window_lines[] = {
    {"window outline [--json]", "how the window's outline is drawn"},
};

constexpr Usage_Line fx_lines[] = {
    {"fx get|set|reset KEY [VALUE]",
     "an effect's setting read or changed (config scope to change)"},
    {"fx play SPLIT [SECONDS]", "lights the split's working light for a while (config scope)"},
    {"fx lit SPLIT", "whether the split's working light is lit, and its agent working"},
};

constexpr Usage_Line menu_lines[] = {
    {"menu --entries", "the entries of the menu's page, with their kinds"},
    {"menu --focus", "the menu's page and the entry the keyboard is on"},
};

constexpr Usage_Line panel_lines[] = {
    {"panel open NAME [PAGE | --search TEXT] | close NAME | move NAME X,Y,W,H",
     "shows, hides or moves a panel (run scope)"},
    {"panel click NAME X Y", "a click in a panel window at X Y (run scope)"},
    {"panel type prefs TEXT", "types into the focused field of Preferences (type scope)"},
    {"panel focus NAME | panel rows NAME", "the control the keyboard is on; the rows a page shows"},
    {"panel dropdown prefs", "the drop-down list open in Preferences, if any"},
};

constexpr Usage_Line history_lines[] = {
    {"history output ID", "what one of them printed (history scope)"},
};

constexpr Usage_Line alarm_lines[] = {
    {"alarm SPLIT stop", "stops the alarm that rings (run scope)"},
    {"alarm SPLIT snooze MINUTES", "rings it again later (run scope)"},
    {"alarm SPLIT status", "the alarm's state"},
};

// The port's words, one row each, in the order of the usage text: each row's line where it
// stands, the help-only words beside the rows they go with.
constexpr Verb verb_rows[] = {
    {.word = "splits",
     .scope = read,
     .run = [](const Verb_Call& c) { return splits_text(c.app); },
     .usage = {"splits", "every split: number, program, folder, size, state, agent, title, model"}},
    {.word = "menu",
     .scope = read,
     .run = [](const Verb_Call& c) { return menu_text(c.app, c.w, c.words); },
     .usage = {"menu", "whether the window menu is open"}},
    {.word = "palette-state",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return palette_state(c.w); },
     .usage = {"palette-state", "the command palette's state", help_only}},
    {.word = "gpu",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return gpu_text(); },
     .usage = {"gpu", "the renderer's live objects and how often it rebuilt its swapchains"}},
    {.word = "panel",
     .scope =
         [](const ctl::Words& w) {
             return ctl::second_is(w, {"type"})
                        ? ctl::needs(ctl::Scope::Type)
                        : ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "focus", "rows",
                                                                           "dropdown", "pages"}),
                                       ctl::Scope::Run);
         },
     .window = Verb_Window::Focused,
     .run = panel,
     .usage = {"panel list", "the panel windows (prefs, question, chat, people) and their state"},
     .more = panel_lines,
     .port = {.audit = ctl::Audit_Form::Panel}},
    {.word = "account",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"status", "list"}),
                                 ctl::Scope::Config);
         },
     .run = [](const Verb_Call& c) { return ctl_account(c.app, c.words); },
     .usage =
         {"account status [--json] | list [--json] | email ADDRESS | code CODE | choose easy | ack ID|all | signout",
          "the KivoTerm account: its state, its notices (ack takes them off) and the steps of signing in with a code sent by e-mail (config scope)"},
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "chat",
     .scope = config,
     .run = [](const Verb_Call& c) { return ctl_chat(c.app, c.words); },
     .usage =
         {"chat name NAME | contacts [--json] | request NAME | accept ACCOUNT | send NAME TEXT | list [--json] | read CONV [--json] | status | outbox | retry ID | drop ID",
          "the chat: your name, contacts, requests, conversations and the outbox (config scope)"},
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "people",
     .scope = config,
     .run = [](const Verb_Call& c) { return ctl_people(c.app, c.words); },
     .usage = {"people [state] [--json]", "the people panel's state (config scope)"},
     .port = {.audit = ctl::Audit_Form::Second_Word}},
    {.word = "notepad-cloud",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"take", "build"}), ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return ctl_notepad_cloud(c.app, c.words); },
     .usage = {"notepad-cloud [state | take | build]",
               "the notepad's sync between your computers (run scope for a round)"}},
    {.word = "action",
     .scope = run,
     .doors = {.open = ctl::more_words},
     .run = [](const Verb_Call& c) { return ctl_action(c.app, c.w, c.words); },
     .usage = {"action NAME | icon",
               "runs an action of the icon's menu (run scope); icon lists them"}},
    {.word = "icon",
     .scope = read,
     .run = [](const Verb_Call& c) { return done(ctl_icon(c.app)); },
     .usage = {"icon", "the actions the icon's menu offers", help_only}},
    {.word = "notices",
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_notices(c.app, c.words); },
     .usage = {"notices [--json]", "the notices told to the desktop"}},
    {.word = "notifications",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state"}),
                                 ctl::Scope::Run);
         },
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_notifications(c.app, c.w, c.words); },
     .usage = {"notifications [list] | open | close | act N | dismiss N | dismiss-all",
               "the notifications (run scope to change)", help_only}},
    {.word = "report",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"state"}), ctl::Scope::Run);
         },
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_report(c.app, c.w, c.words); },
     .usage = {"report [open | close | state | post KIND TEXT]",
               "the bug report card (run scope to change); send and post only fill it: a report "
               "leaves with your own press on Send, never at a program's word",
               help_only}},
    // The menu's further lines, where the usage text lists them.
    {.lines_of = "menu", .more = menu_lines},
    {.word = "note",
     .scope = read,
     .run = [](const Verb_Call& c) { return done(ctl_redact(c.app, shown_note_text(c.app, c.w))); },
     .usage = {"note", "the note the window shows (empty when none)"}},
    {.word = "fx",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"set", "reset", "play"}), ctl::Scope::Config);
         },
     .run = [](const Verb_Call& c) { return ctl_fx(c.app, c.r.caller, c.words); },
     .usage = {"fx [list | cost | rows]",
               "the effects, what they cost a frame, or the rows Preferences shows"},
     .more = fx_lines},
    {.word = "marks",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_marks(c.app, c.p, c.words); },
     .usage = {"marks SPLIT [--fade | --ticks | --go N]",
               "the error and warning lines; --go N scrolls to the Nth"}},
    {.word = "screen",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return screen(c.app, c.p, c.words); },
     .usage = {"screen SPLIT [--lines N | --back]",
               "the screen as text, its last N lines, or how far it is scrolled"}},
    {.word = "pictures",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return pictures_text(c.app, c.p); },
     .usage = {"pictures SPLIT", "the pictures in view, their cells and sizes"}},
    {.word = "blocks",
     .split = true,
     .scope = read,
     .run =
         [](const Verb_Call& c) {
             return ctl_blocks(c.p, patterns_of(c.app.settings.vars.hist_patterns));
         },
     .usage = {"blocks SPLIT", "the command blocks the shell marked: prompt, output, end, status"}},
    {.word = "exec",
     .split = true,
     .scope = run,
     .served = Verb_Served::Port,
     .usage =
         {"exec SPLIT [--timeout S] [--max-lines N] [--json] [--] COMMAND...",
          "types one command line at the prompt, waits for it to end and answers as last does: its status, time and output (run and type scopes)"},
     .port = {.audit = ctl::Audit_Form::Text, .on_port = ctl::exec_serve}},
    {.word = "exec-start",
     .split = true,
     .run = [](const Verb_Call& c) { return ctl_exec_start(c.p, c.words); },
     .usage = {"exec-start SPLIT COMMAND",
               "exec's first step: the command line typed at the prompt", help_only}},
    {.word = "exec-poll",
     .split = true,
     .run =
         [](const Verb_Call& c) {
             return ctl_exec_poll(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
         },
     .usage = {"exec-poll SPLIT STAMP LINES json|text",
               "exec's next steps: the command's end looked for", help_only}},
    {.word = "last",
     .split = true,
     .scope = read,
     .doors = {.split_token = ctl::more_words},
     .run =
         [](const Verb_Call& c) {
             return ctl_last(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
         },
     .usage = {"last SPLIT [N] [--max-lines M] [--json]",
               "the last finished commands with their status, time and output"}},
    {.word = "errors",
     .split = true,
     .scope = read,
     .doors = {.split_token = ctl::more_words},
     .run =
         [](const Verb_Call& c) {
             return ctl_errors(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
         },
     .usage = {"errors SPLIT [--max N] [--json]",
               "the errors and warnings the last command printed"}},
    {.word = "agents",
     .scope = read,
     .doors = {.send_token = ctl::any_words},
     .run = [](const Verb_Call& c) { return ctl_agents(c.app, c.words); },
     .usage = {"agents [--json]", "the splits running AI agents: agent, model, state, folder"}},
    {.word = "links",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_links(c.app, c.p); },
     .usage = {"links SPLIT", "the links on the screen: addresses, and paths with lines"}},
    {.word = "git",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_git(c.app, c.p); },
     .usage = {"git SPLIT", "the repository of the split's folder: branch, changes, ahead"}},
    {.word = "notes",
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_notes(c.app, c.words); },
     .usage = {"notes [list|show N|cat [N]|new N|add N TEXT|find TEXT|view off|drawer|big|state]",
               "the notepad's notes: list, read, make, add to, find, show (run scope)"}},
    {.word = "toast",
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_toast(c.app, c.w, c.words); },
     .usage = {"toast", "the toasts in the window"}},
    {.word = "workspace",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list"}), ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return ctl_workspace(c.app, c.w, c.words); },
     .usage = {"workspace [list|save NAME|open NAME|save --project|open --project]",
               "the workspaces, one saved or opened (run scope)"}},
    {.word = "key-mode",
     .split = true,
     .scope = type,
     .run = [](const Verb_Call& c) { return ctl_key_mode(c.app, *c.p, c.words); },
     .usage = {"key-mode SPLIT [--on|--off|keys TEXT]",
               "the key mode's cursor, entered, left or typed into (type scope)"}},
    {.word = "fs-owner",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return fs_owner(c.p, c.words); },
     .usage = {"fs-owner SPLIT", "the system whose disk holds the split's folder"}},
    {.word = "play",
     .split = true,
     .scope = run,
     .doors = {.send_token = ctl::more_words},
     .run = [](const Verb_Call& c) { return ctl_play(c.app, *c.p, c.words); },
     .usage = {"play SPLIT FILE", "a film or a sound shown in the split (run scope)"}},
    {.word = "media",
     .split = true,
     .scope = [](const ctl::Words& w) { return ctl::read_or(w.size() < 3, ctl::Scope::Run); },
     .doors = {.send_token = ctl::more_words},
     .run = [](const Verb_Call& c) { return ctl_media(c.app, *c.p, c.words); },
     .usage = {"media SPLIT [pause|resume|seek S|volume N|mute|full|normal|luma|close]",
               "the player's state or a key of it (run scope)"}},
    {.word = "watch",
     .split = true,
     .scope = [](const ctl::Words& w) { return ctl::read_or(w.size() < 3, ctl::Scope::Run); },
     .run = [](const Verb_Call& c) { return ctl_watch(c.app, *c.p, c.words); },
     .usage =
         {"watch SPLIT [share --to NAME [--minutes N] [--no-mask] [--no-hold] [--earlier] | ask [KEY...] | stop | invites | accept [right|left|above|below] | decline | status]",
          "sharing the split with a friend, or watching the friend's (run scope)"}},
    {.word = "beacon",
     .split = true,
     .scope = [](const ctl::Words& w) { return ctl::read_or(w.size() < 3, ctl::Scope::Run); },
     .run = [](const Verb_Call& c) { return ctl_beacon(c.app, c.p, c.words); },
     .usage = {"beacon SPLIT [fire|stop]", "the split's beacon, lit or put out (run scope)"}},
    {.word = "split-mem",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_split_mem(c.app, *c.p, c.words); },
     .usage = {"split-mem SPLIT",
               "the memory the split's shell and everything it started hold, and how many "
               "programs (config split_memory)"}},
    {.word = "statusline",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_statusline(c.app, c.p); },
     .usage = {"statusline SPLIT",
               "where the split's status line label ends, its meters, what it works at",
               help_only}},
    {.word = "quick",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"toggle"}), ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return ctl_quick(c.app, c.words); },
     .usage = {"quick [toggle]",
               "the quick terminal's key and window; toggle shows it (run scope)"}},
    {.word = "calendar",
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_calendar(c.app, c.words); },
     .usage = {"calendar [--open|--close]", "the calendar card's state, opened or closed"}},
    {.word = "background",
     .scope = read,
     .run = [](const Verb_Call& c) { return done(background_text(c.app)); },
     .usage = {"background", "the background picture asked for and shown"}},
    {.word = "scene",
     .scope = [](const ctl::Words& w) { return ctl::read_or(ctl::alone(w), ctl::Scope::Run); },
     .run = scene,
     .usage = {"scene [at SECONDS | at off]",
               "the scene behind the splits, or held at a time (run scope)", help_only}},
    {.word = "activity",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"end", "renice", "click"}), ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return ctl_activity(c.app, c.words); },
     .usage = {"activity [--open|--close]", "the Activity card's state, opened or closed"}},
    {.word = "watchdog",
     .scope = read,
     .run = [](const Verb_Call& c) { return done(watchdog_text(c.app)); },
     .usage = {"watchdog", "the watchdog's state"}},
    {.word = "display",
     .scope = [](const ctl::Words& w) { return ctl::read_or(ctl::alone(w), ctl::Scope::Run); },
     .run = [](const Verb_Call& c) { return ctl_display(c.app, c.w, c.words); },
     .usage = {"display", "whether the displays rest (off, or the session locked)"}},
    {.word = "coach",
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_coach(c.app, c.words); },
     .usage = {"coach SPLIT | coach file", "what the agent coach knows of the split; its file"}},
    {.word = "restart",
     .scope = run,
     .run = [](const Verb_Call& c) { return restart_text(c.app, c.words); },
     .usage = {"restart [--even-unkept]",
               "starts KivoTerm again, every split kept running (run scope)"}},
    {.word = "host",
     .scope = [](const ctl::Words& w) { return ctl::read_or(ctl::alone(w), ctl::Scope::Run); },
     .run = [](const Verb_Call& c) { return ctl_host(c.app, c.words); },
     .usage = {"host [upgrade | restart]",
               "the session host: its program, and the last hand-over (run scope to ask one)",
               help_only}},
    {.word = "title-bar",
     .scope = read,
     .run = [](const Verb_Call& c) { return done(title_bar_text(c.app, c.w)); },
     .usage = {"title-bar", "the items of the window's title"}},
    {.word = "zoom-glide",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return done(zoom_glide_text(c.app)); },
     .usage = {"zoom-glide", "the text size glide's figures", help_only}},
    {.word = "ssh",
     .split = true,
     .scope = read,
     .run = ssh,
     .usage = {"ssh SPLIT [--answer N]",
               "the ssh session seen in the split; --answer answers its offer"}},
    {.word = "timestamps",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_timestamps(c.app, c.p); },
     .usage = {"timestamps SPLIT", "when each line of the split came"}},
    {.word = "secrets",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return secrets_text(c.app, c.p); },
     .usage = {"secrets SPLIT", "the rows of the screen masked as secrets"}},
    {.word = "hints",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return ctl_hints(c.app, c.p); },
     .usage = {"hints SPLIT", "the items on the screen a label picks"}},
    {.word = "hint",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_hint(c.app, c.p, c.words); },
     .usage = {"hint SPLIT LABEL [--paste|--open]", "copies, pastes or opens one (run scope)"}},
    {.word = "open-link",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_open_link(c.app, c.p, c.words); },
     .usage = {"open-link SPLIT ROW COL [--dry]",
               "opens the link at that place, from 1 (run scope)"}},
    {.word = "chord",
     .scope = type,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_chord(c.app, c.w, c.words); },
     .usage = {"chord ctrl+shift+l", "presses KivoTerm's own keys (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "find",
     .split = true,
     .scope = read,
     .served = Verb_Served::Main,
     .main = [](App& app, Window*, ctl::Ctl_Request* r) { return !find_start(app, r); },
     .usage = {"find SPLIT TEXT [--regex] [--case] [--word] [--json]",
               "the matches in the scroll-back"},
     .port = {.long_wait = true}},
    {.word = "find-bar",
     .split = true,
     .scope = type,
     .doors = {.send_token = ctl::more_words},
     .served = Verb_Served::Main,
     .main = [](App& app, Window*, ctl::Ctl_Request* r) { return !find_bar_start(app, r); },
     .usage = {"find-bar SPLIT [TEXT] [--regex] [--case] [--word] [--next|--prev|--close]",
               "the split's find bar, as a person uses it (type scope)"},
     .port = {.long_wait = true}},
    {.word = "selection",
     .split = true,
     .scope = read,
     .run = selection,
     .usage = {"selection SPLIT", "the selected text"}},
    {.word = "clipboard",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_clipboard(c.app, c.words); },
     .usage = {"clipboard [set TEXT]", "the clipboard of a test run"}},
    {.word = "select",
     .split = true,
     .scope = type,
     .run = [](const Verb_Call& c) { return ctl_select(c.app, c.p, c.words); },
     .usage = {"select SPLIT all | clear | ROW COL ROW COL [--block]",
               "selects text (type scope)"}},
    {.word = "mouse",
     .split = true,
     .scope = type,
     .run = [](const Verb_Call& c) { return ctl_mouse(c.app, c.p, c.words); },
     .usage =
         {"mouse SPLIT press|release|move|click COL ROW [BUTTON] | drag C1 R1 C2 R2 | wheel up|down [COL ROW] [--shift] [--alt] [--count N] [--dy CELLS]",
          "the mouse over the split (type scope)"}},
    {.word = "status",
     .split = true,
     .scope = read,
     .run = [](const Verb_Call& c) { return status(c.p); },
     .usage = {"status SPLIT", "running, starting, or how it ended"}},
    {.word = "wait",
     .split = true,
     .scope = read,
     .served = Verb_Served::Port,
     .usage = {"wait SPLIT --pattern RE [--timeout S]", "the first screen line that matches"},
     .port = {.on_port = ctl::wait_serve}},
    {.word = "events",
     .scope = ctl::any_key,
     .served = Verb_Served::Port,
     .usage = {"events [KIND...] [--split N]",
               "follows events: frame, setting, panel, split, screen, shot, fx, tab, notice",
               help_only},
     .port = {.on_port = ctl::events_serve}},
    {.word = "type",
     .split = true,
     .scope = type,
     .run = type_or_paste,
     .usage = {"type SPLIT TEXT", "types the text (\\n \\r \\t \\e \\xHH) (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "keys",
     .split = true,
     .scope = type,
     .run = keys,
     .usage = {"keys SPLIT KEY...",
               "enter, tab, esc, up, pgdn, f1-f20, ctrl+x, alt+x ... (type scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "paste",
     .split = true,
     .scope = type,
     .run = type_or_paste,
     .usage = {"paste SPLIT (TEXT | --file F)", "pastes the text (type scope)"},
     .port = {.payload = ctl::Payload::File, .audit = ctl::Audit_Form::Text}},
    {.word = "drop",
     .split = true,
     .scope = type,
     .run = [](const Verb_Call& c) { return drop(c.app, c.p, c.words); },
     .usage = {"drop SPLIT PATH...", "drops the paths on the split (type scope)"}},
    {.word = "shot",
     .scope = read,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return shot_text(c.app, c.w, c.words); },
     .usage = {"shot FILE [--window W]", "a picture of the window's next frame"}},
    {.word = "feed",
     .split = true,
     .scope = type,
     .run = [](const Verb_Call& c) { return ctl_feed(c.p, c.r); },
     .usage = {"feed SPLIT (--file F | --text T) [--prompt P] [--enter]",
               "a long text as one paste (type scope)"},
     .port = {.payload = ctl::Payload::File_Or_Text, .audit = ctl::Audit_Form::Text}},
    {.word = "run",
     .scope = run,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_run(c.app, c.w, c.words); },
     .usage = {"run [--split right|down] [--in SPLIT] COMMAND...",
               "a new split running the command (run scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "split",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return split_command(c.app, c.p, c.words); },
     .usage = {"split SPLIT right|down | close SPLIT | focus SPLIT | keep SPLIT on|off",
               "divides, closes, focuses or keeps a split (run scope)"}},
    {.word = "close",
     .split = true,
     .scope = run,
     .run = close_split,
     .usage = {"close SPLIT", "closes the split (run scope)", help_only}},
    {.word = "focus",
     .split = true,
     .scope = run,
     .run = focus_split,
     .usage = {"focus SPLIT", "gives the split the keyboard (run scope)", help_only}},
    {.word = "keep",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_keep(c.app, c.p, c.words); },
     .usage = {"keep SPLIT [on | off]",
               "keeps the split running when its window closes (run scope)", help_only}},
    {.word = "tab",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::second_is(w, {"list", "title"}), ctl::Scope::Run);
         },
     .doors = {.send_token = ctl::more_words, .open = second_is_new},
     .window = Verb_Window::Tab,
     .run = [](const Verb_Call& c) { return ctl_tab(c.app, c.w, c.r); },
     .usage =
         {"tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [-e PROGRAM ARGS...] | close TAB [--force] | select TAB\n      | next | prev | rename TAB TITLE | move TAB (--to N | left | right) | pin TAB [--off] | colour TAB NAME | duplicate TAB | arrange [--undo]",
          "the tabs, listed, opened, closed, moved or named (run scope to change)"}},
    {.word = "command",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"run"}), ctl::Scope::Run);
         },
     .doors = {.send_token = ctl::more_words},
     .run = [](const Verb_Call& c) { return ctl_command(c.app, c.w, c.r); },
     .usage = {"command list [--json] | run NAME [--split N] [--times N] | menu [--json]",
               "KivoTerm's commands and the menu's ways; run runs one (run scope)"}},
    {.word = "arrange",
     .scope = run,
     .doors = {.send_token = ctl::any_words},
     .run = [](const Verb_Call& c) { return ctl_arrange(c.app, c.words); },
     .usage = {"arrange [--screen current|all] [--gap N] [--json] | arrange --undo",
               "the windows in a grid, or put back (run scope)"}},
    {.word = "window",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::second_is(w, {"list"}), ctl::Scope::Run);
         },
     .doors = {.open = second_is_new},
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_window(c.app, c.w, c.words); },
     .usage =
         {"window list [--json] | new [--dir D] [--title T] [-e PROGRAM ARGS...] [--json] | close WINDOW [--force] | focus WINDOW",
          "the windows, listed, opened, closed or focused (run scope to change)"},
     .more = window_lines},
    {.word = "history",
     .scope = history,
     .served = Verb_Served::Port,
     .usage = {"history search QUERY [--output]", "the commands run that match (history scope)"},
     .more = history_lines,
     .port = {.on_port = port_history}},
    {.word = "resize",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_resize(c.app, c.p, c.words); },
     .usage = {"resize SPLIT PERCENT", "the split's share (10-90, or +N / -N) (run scope)"}},
    {.word = "jobs",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state"}),
                                 ctl::Scope::Run);
         },
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_jobs(c.app, c.words); },
     .usage = {"jobs list [--json] | show ID | stop ID | press ID message|stop|keep|close | state",
               "the jobs handed to agents, and their card's buttons (run scope)"}},
    {.word = "messages",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "state", "links"}),
                                 ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return ctl_messages(c.app, c.words); },
     .usage = {"messages [list | panel]", "the job messages and the panel showing them",
               help_only}},
    {.word = "send",
     .scope = type,
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .window = Verb_Window::Focused,
     .served = Verb_Served::Main,
     .main =
         [](App& app, Window* w, ctl::Ctl_Request* r) {
             return w ? send_serve(app, r) : answered(r, failed(no_window));
         },
     .usage =
         {"send [--to claude|codex|gemini|agent|SPLIT] [--cwd FOLDER] [--action NAME] [--job ID] (--file F | --text T | stdin) [--prompt P] [--enter]",
          "text to an AI agent's split, opened when none runs (type scope)"},
     .port = {.payload = ctl::Payload::Send, .audit = ctl::Audit_Form::Text, .asks_person = true}},
    {.word = "send-tail",
     .scope = read,
     .doors = {.send_token = ctl::any_words, .ask = ctl::any_words},
     .served = Verb_Served::Main,
     .main =
         [](App& app, Window* w, ctl::Ctl_Request* r) {
             return answered(r, w ? send_tail_serve(app, *r) : failed(no_window));
         },
     .usage = {"send-tail --cwd FOLDER [--to claude|codex|gemini|agent] [--lines N]",
               "what the agent's split shows"},
     .port = {.asks_person = true}},
    {.word = "send-ask",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_send_ask(c.app, c.words); },
     .usage = {"send-ask [SPLIT allow|always|deny]",
               "the questions a send to an agent asks, one answered in a test run (config scope)",
               help_only}},
    {.word = "continue",
     .split = true,
     .scope = run,
     .run = [](const Verb_Call& c) { return ctl_continue(c.app, c.p, c.words); },
     .usage =
         {"continue SPLIT [--message T] [--done-when RE] [--done-cmd CMD] [--idle S] [--rounds N] [--minutes M] | off",
          "keeps an agent going until it is done (run scope)"}},
    {.word = "rule-add",
     .split = true,
     .scope = rules,
     .run = [](const Verb_Call& c) { return ctl_rule_add(c.app.ctl.splits, c.p->id, c.words); },
     .usage =
         {"rule-add SPLIT (--when RE | --word TEXT | --preset proceed) (--answer TEXT [--enter] | --run CMD | --notify TEXT)\n           [--times N]",
          "a watch rule that answers, runs or tells (rules scope)"},
     .port = {.audit = ctl::Audit_Form::Text}},
    {.word = "rule-list",
     .split = true,
     .scope = rules,
     .run = [](const Verb_Call& c) { return ctl_rule_list(c.app.ctl.splits, c.p->id); },
     .usage = {"rule-list SPLIT | rule-remove SPLIT N | rules on|off",
               "the split's watch rules; remove one; switch all (rules scope)"}},
    {.word = "rule-remove",
     .split = true,
     .scope = rules,
     .run = [](const Verb_Call& c) { return ctl_rule_remove(c.app.ctl.splits, c.p->id, c.words); },
     .usage = {"rule-remove SPLIT N", "takes a watch rule off the split (rules scope)", help_only}},
    {.word = "rules",
     .scope = rules,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_rules_switch(c.app.ctl.splits, c.words); },
     .usage = {"rules [on | off]",
               "switches every watch rule and keep-going on or off (rules scope)", help_only}},
    {.word = "trigger",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(ctl::alone(w) || ctl::second_is(w, {"list", "show", "log", "test",
                                                                     "state", "open", "spot"}),
                                 ctl::Scope::Rules);
         },
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_trigger(c.app, c.w, c.words); },
     .usage =
         {"trigger [list] [--json] | open N | show N | add --FIELD VALUE... | set N FIELD VALUE | ...",
          "the triggers (rules scope to change)", help_only}},
    {.word = "alarm",
     .split = true,
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(w.size() >= 3 && w[2] == "status", ctl::Scope::Run);
         },
     .run = [](const Verb_Call& c) { return alarm_status(c.app, *c.p, c.words); },
     .usage =
         {"alarm SPLIT --bell | --match TEXT | --quiet SECONDS | --wake | --done | --exit | --memory",
          "sets the split's alarm (run scope)"},
     .more = alarm_lines},
    {.word = "options",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return ctl_options(c.app, c.words); },
     .usage = {"options [--json]", "every setting with its value (config scope)"}},
    {.word = "get",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = get_or_set,
     .usage = {"get KEY / set KEY VALUE",
               "a setting read or changed (config scope; some ask the person)"}},
    {.word = "set",
     .scope = config,
     .window = Verb_Window::Focused,
     .run = get_or_set,
     .usage = {"set KEY VALUE", "changes a setting (config scope; some ask the person)",
               help_only}},
    {.word = "config",
     .scope =
         [](const ctl::Words& w) {
             return ctl::read_or(!ctl::second_is(w, {"set", "reset"}), ctl::Scope::Config);
         },
     .window = Verb_Window::Focused,
     .run =
         [](const Verb_Call& c) {
             return ctl_config(c.app, c.r.caller, Words(c.words.begin() + 1, c.words.end()));
         },
     .usage = {"config list | get KEY | describe KEY",
               "the settings, as kivoterm config shows them"}},
    // Asked without a key by kivoterm config run in any shell, never by one: a setting that
    // needs consent goes to the person's card, which only the person at the window answers; and
    // the window is told that the config command wrote the settings file, which it then reads
    // (its own writes look the same, and the watcher would pass such a text over as its own).
    {.word = "consent",
     .doors = {.ask = ctl::any_words},
     .served = Verb_Served::Main,
     .main =
         [](App& app, Window*, ctl::Ctl_Request* r) {
             serve_consent(app.settings, *r);
             return true;
         },
     .usage = {"consent KEY VALUE",
               "asks the person at the window to agree to a setting kivoterm config sets",
               help_only}},
    {.word = "settings-written",
     .doors = {.ask = ctl::alone},
     .served = Verb_Served::Main,
     .main =
         [](App& app, Window*, ctl::Ctl_Request* r) {
             serve_settings_written(app.settings, *r);
             return true;
         },
     .usage = {"settings-written", "tells the window kivoterm config wrote the settings file",
               help_only}},
    {.word = "key-create",
     .served = Verb_Served::Client,
     .client = key_create_main,
     .usage = {"key-create NAME --scopes read,type,run,rules,config,history",
               "(a person at a terminal, typing yes; prints the key once)"}},
    {.word = "key-list",
     .served = Verb_Served::Client,
     .client = key_list_main,
     .usage = {"key-list | key-revoke NAME | on | off",
               "the keys, one revoked, AI control on or off (at a terminal)"}},
    {.word = "key-revoke",
     .served = Verb_Served::Client,
     .client = key_revoke_main,
     .usage = {"key-revoke NAME", "revokes a key (a person at a terminal)", help_only}},
    {.word = "on",
     .served = Verb_Served::Client,
     .client = ai_control_on_main,
     .usage = {"on", "turns AI control on (a person at a terminal, typing yes)", help_only}},
    {.word = "off",
     .served = Verb_Served::Client,
     .client = ai_control_off_main,
     .usage = {"off", "turns AI control off", help_only}},
    {.word = "version",
     .scope = read,
     .doors = {.send_token = ctl::alone, .ask = ctl::alone},
     .window = Verb_Window::Focused,
     .run = [](const Verb_Call& c) { return done(version_text()); },
     .usage = {"version", "the version", help_only},
     .port = {.at_door = ctl::version_serve}},
    {.word = "help",
     .scope = ctl::any_key,
     .served = Verb_Served::Port,
     .usage = {"help", "this text", help_only},
     .port = {.on_port = ctl::usage_serve}},
};

} // namespace

std::span<const Verb> verbs() { return verb_rows; }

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

Window* request_window(App& app, const Words& words, const Verb* v) {
    Window* focused = focused_window(app);
    if (auto w = ctl::arg_value(words, "--window")) {
        Window* named = window_by_word(app, *w);
        return named ? named : focused;
    }
    if (auto s = ctl::arg_value(words, "--split")) {
        Pane* p = split_by_word(app, *s);
        Window* named = p ? window_of(p) : nullptr;
        return named ? named : focused;
    }
    if (words.empty()) return focused;
    switch (v ? v->window : Verb_Window::Split) {
    case Verb_Window::Focused: return focused;
    case Verb_Window::Tab:
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string& t = words[i];
            if (t.size() < 2 || t[0] != 't') continue;
            for (Window* w : app.wins.windows)
                for (Tab* tab : w->tabs)
                    if (tab_word(tab) == t) return w;
        }
        return focused;
    case Verb_Window::Split:
        if (words.size() >= 2)
            if (Pane* p = split_by_word(app, words[1]))
                if (Window* w = window_of(p)) return w;
        return focused;
    }
    return focused;
}

Window* request_window(App& app, const Words& words) {
    return request_window(app, words, words.empty() ? nullptr : verb_of(words[0]));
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

// Drives the split's find bar; false when answered at once, true when the answer waits for the
// bar's search to be done.
bool find_bar_start(App& app, ctl::Ctl_Request* r) {
    Pane* p = r->words.size() >= 2 ? split_by_word(app, r->words[1]) : nullptr;
    if (!p) {
        r->answer = r->words.size() < 2 ? "find-bar needs a split's number (kivoterm ctl splits)"
                                        : "no split " + r->words[1];
        r->ok = false;
        return false;
    }
    Answer a = ctl_find_bar(app, *p, r->words);
    r->answer = std::move(a.text);
    r->ok = a.ok;
    if (!a.ok || !p->find || (p->find->done && !p->find->edit_pending)) return false;
    Port_Find f;
    f.request = r;
    f.split = p->id;
    f.session = p->session.load();
    f.bar = true;
    f.started_ns = monotonic_ns();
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

// Every split, shown or not: a hosted one out of sight keeps its window copy current (its
// command blocks, for exec and last, its title, for the agent list), and a screen that changed
// is told as a "screen" event with its size.
void screens_tick(App& app) {
    ctl::Event_Hub& hub = app.ctl.hub;
    for (Pane* p : app.wins.panes) {
        term::Session* s = p->session.load();
        if (!s) continue;
        term::session_keep_up(*s);
        Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
        const uint64_t stamp = term::session_output_stamp(*s);
        const Grid_Size g = split_grid_size(app, *p);
        if (stamp == sc.screen_stamp && g.rows == sc.screen_rows && g.columns == sc.screen_cols)
            continue;
        sc.screen_stamp = stamp;
        sc.screen_rows = g.rows;
        sc.screen_cols = g.columns;
        if (ctl::events_listened(hub))
            ctl::event(hub, ctl::Event_Kind::Screen, p->id,
                       base::str_printf("\"rows\":%lld,\"cols\":%lld", (long long)g.rows,
                                        (long long)g.columns));
    }
}

} // namespace

void ctl_frame_tick(App& app) {
    ctl_finds_check(app);
    screens_tick(app);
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
        if (f.bar) {
            // The bar takes its own results each frame; its report is ready once it is done.
            const bool timed_out = monotonic_ns() - f.started_ns > find_answer_ns;
            if (p->find && (!p->find->done || p->find->edit_pending) && !timed_out) {
                ++i;
                continue;
            }
            f.request->answer = find_bar_report(*p);
            f.request->ok = true;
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
    const Verb* v = verb_of(*r);
    Window* w = request_window(app, r->words, v);
    const bool now = v && v->main ? v->main(app, w, r)
                                  : answered(r, w ? ctl_do(app, *w, *r) : failed(no_window));
    if (w) w->dirty = true;
    return now;
}

Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    const std::string& first = words[0];
    const Verb* v = verb_of(r);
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
