// The executor of control requests on the main thread. Covered by
// src/app/ctl/test/exec_test.cpp and src/app/program/test/ctl_window_test.py.
#include "src/app/ctl/exec.h"
#include "src/app/account/account.h"
#include "src/app/cards/notifications.h"
#include "src/app/ctl/fx_verbs.h"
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

// Words that need no split, and those that name one, as the port knows them.
constexpr std::string_view no_split_words[] = {
    "chord",      "splits",   "rules",         "config",        "fx",
    "options",    "menu",     "note",          "get",           "set",
    "run",        "tab",      "arrange",       "panel",         "notices",
    "workspace",  "quick",    "toast",         "calendar",      "scene",
    "background", "activity", "watchdog",      "display",       "host",
    "coach",      "notes",    "messages",      "notepad-cloud", "restart",
    "title-bar",  "action",   "icon",          "account",       "chat",
    "people",     "send-ask", "version",       "zoom-glide",    "notifications",
    "trigger",    "report",   "palette-state", "jobs",          "command",
    "gpu",        "window",   "shot",          "agents",        "clipboard"};
constexpr std::string_view split_words[] = {
    "exec-start", "exec-poll",  "last",   "errors",     "pictures", "blocks",   "links",
    "hints",      "secrets",    "ssh",    "timestamps", "git",      "hint",     "open-link",
    "screen",     "selection",  "select", "mouse",      "resize",   "continue", "play",
    "watch",      "media",      "beacon", "split-mem",  "fs-owner", "key-mode", "statusline",
    "status",     "type",       "paste",  "marks",      "drop",     "keys",     "feed",
    "split",      "close",      "focus",  "keep",       "alarm",    "find-bar", "rule-add",
    "rule-list",  "rule-remove"};

template <size_t N>
bool listed(const std::string_view (&list)[N], std::string_view w) {
    return std::find(std::begin(list), std::end(list), w) != std::end(list);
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

Answer type_or_paste(Pane* p, const ctl::Ctl_Request& r) {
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

} // namespace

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
    if (first == "clipboard") return ctl_clipboard(app, words);
    if (listed(no_split_words, first)) {
        if (first == "version") return done(version_text());
        if (first == "zoom-glide") return done(zoom_glide_text(app));
        if (first == "splits") return splits_text(app);
        if (first == "tab") return ctl_tab(app, w, r);
        if (first == "window") return ctl_window(app, w, words);
        if (first == "config")
            return ctl_config(app, r.caller, Words(words.begin() + 1, words.end()));
        if (first == "get" || first == "set") {
            if (words.size() != (first == "get" ? 2u : 3u))
                return failed(first == "get" ? "get KEY" : "set KEY VALUE");
            return ctl_config(app, r.caller, words);
        }
        if (first == "options") return ctl_options(app, words);
        if (first == "action") return ctl_action(app, w, words);
        if (first == "icon") return done(ctl_icon(app));
        if (first == "command") return ctl_command(app, w, r);
        if (first == "run") return ctl_run(app, w, words);
        if (first == "agents") return ctl_agents(app, words);
        if (first == "jobs") return ctl_jobs(app, words);
        if (first == "trigger") return ctl_trigger(app, w, words);
        if (first == "coach") return ctl_coach(app, words);
        if (first == "send-ask") return ctl_send_ask(app, words);
        if (first == "rules") return ctl_rules_switch(app.ctl.splits, words);
        if (first == "chord") return ctl_chord(app, w, words);
        if (first == "notices") return ctl_notices(app, words);
        if (first == "toast") return ctl_toast(app, w, words);
        if (first == "watchdog") return done(watchdog_text());
        if (first == "notifications") return ctl_notifications(app, w, words);
        if (first == "panel") {
            if (words.size() >= 3 && among(words[2], {"chat", "people"}) &&
                among(words[1], {"open", "close", "type", "shot", "click"}))
                return ctl_panel_people(app, words);
            return ctl_panel(app, words);
        }
        if (first == "chat") return ctl_chat(app, words);
        if (first == "workspace") return ctl_workspace(app, w, words);
        if (first == "arrange") return ctl_arrange(app, words);
        if (first == "quick") return ctl_quick(app, words);
        if (first == "activity") return ctl_activity(app, words);
        if (first == "messages") return ctl_messages(app, words);
        if (first == "notes") return ctl_notes(app, words);
        if (first == "calendar") return ctl_calendar(app, words);
        if (first == "notepad-cloud") return ctl_notepad_cloud(app, words);
        if (first == "title-bar") return done(title_bar_text(app, w));
        if (first == "host") return ctl_host(app, words);
        if (first == "restart") return restart_text(app, words);
        if (first == "display") return ctl_display(app, w, words);
        if (first == "gpu") return gpu_text();
        if (first == "menu") return menu_text(app, w, words);
        if (first == "shot") return shot_text(app, w, words);
        if (first == "note") return done(ctl_redact(app, shown_note_text(app, w)));
        if (first == "palette-state")
            return done(base::str_printf(
                "open %s\nsel %lld\nquery %s", w.ui.palette_open ? "true" : "false",
                (long long)w.ui.palette_selected, w.ui.palette_query.c_str()));
        if (first == "account") return ctl_account(app, words);
        if (first == "fx") return ctl_fx(app, r.caller, words);
        if (first == "background") return done(background_text(app));
        if (first == "report") return ctl_report(app, w, words);
        if (first == "scene" && words.size() >= 3 && words[1] == "at") {
            std::string answer;
            const bool ok = scene_at(app, words[2], answer);
            return ok ? done(std::move(answer)) : failed(std::move(answer));
        }
        if (first == "scene") return done(sea_text(app));
        return not_built(first);
    }
    if (words.size() < 2) return failed(first + " needs a split's number (kivoterm ctl splits)");
    Pane* p = split_by_word(app, words[1]);
    if (!p) return failed("no split " + words[1]);
    if (first == "screen") return screen(app, p, words);
    if (first == "status") return status(p);
    // A watching split is fed by the friend's screen only: typing there would go nowhere.
    if ((first == "type" || first == "paste" || first == "keys") && watch_split_watching(app, *p))
        return failed(watching_no_typing);
    if (first == "type" || first == "paste") return type_or_paste(p, r);
    if (first == "last") return ctl_last(p, words, patterns_of(app.settings.vars.hist_patterns));
    if (first == "errors")
        return ctl_errors(p, words, patterns_of(app.settings.vars.hist_patterns));
    if (first == "exec-start") return ctl_exec_start(p, words);
    if (first == "exec-poll")
        return ctl_exec_poll(p, words, patterns_of(app.settings.vars.hist_patterns));
    if (first == "resize") return ctl_resize(app, p, words);
    if (first == "keep") return ctl_keep(app, p, words);
    if (first == "keys") return ctl_keys(p, words);
    if (first == "feed") return ctl_feed(p, r);
    if (first == "select") return ctl_select(app, p, words);
    if (first == "selection") {
        Answer a = ctl_selection(p);
        if (a.ok) a.text = ctl_redact(app, a.text);
        return a;
    }
    if (first == "focus") {
        pane_show(app, p);
        return done("focused");
    }
    if (first == "close") {
        split_close(app, p);
        return done("closed");
    }
    if (first == "split") return split_command(app, p, words);
    if (first == "continue") return ctl_continue(app, p, words);
    if (first == "git") return ctl_git(app, p);
    if (first == "statusline") return ctl_statusline(app, p);
    if (first == "split-mem") return ctl_split_mem(app, *p, words);
    if (first == "links") return ctl_links(app, p);
    if (first == "timestamps") return ctl_timestamps(app, p);
    if (first == "hints") return ctl_hints(app, p);
    if (first == "find-bar") return ctl_find_bar(app, *p, words);
    if (first == "hint") return ctl_hint(app, p, words);
    if (first == "mouse") return ctl_mouse(app, p, words);
    if (first == "play") return ctl_play(app, *p, words);
    if (first == "media") return ctl_media(app, *p, words);
    if (first == "open-link") return ctl_open_link(app, p, words);
    if (first == "marks") return ctl_marks(app, p, words);
    if (first == "beacon") return ctl_beacon(app, p, words);
    if (first == "blocks") return ctl_blocks(p, patterns_of(app.settings.vars.hist_patterns));
    if (first == "rule-add") return ctl_rule_add(app.ctl.splits, p->id, words);
    if (first == "rule-list") return ctl_rule_list(app.ctl.splits, p->id);
    if (first == "rule-remove") return ctl_rule_remove(app.ctl.splits, p->id, words);
    if (first == "ssh")
        return ctl_ssh(app, *p, words, (r.scopes & ctl::scope_bit(ctl::Scope::Run)) != 0);
    if (first == "drop") return drop(app, p, words);
    if (first == "pictures") return pictures_text(app, p);
    if (first == "fs-owner") return fs_owner(p, words);
    if (first == "secrets") return secrets_text(app, p);
    if (first == "watch") return ctl_watch(app, *p, words);
    if (first == "alarm") return alarm_status(app, *p, words);
    if (first == "key-mode") return ctl_key_mode(app, *p, words);
    if (listed(split_words, first)) return not_built(first);
    return failed("unknown command");
}

} // namespace app
