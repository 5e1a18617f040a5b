// The executor of control requests on the main thread. Covered by
// src/app/test/ctl_exec_test.cpp and src/app/test/ctl_window_test.py.
#include "src/app/ctl_exec.h"

#include <algorithm>
#include <mutex>

#include "base/json.h"
#include "base/text.h"
#include "ctl/status_words.h"
#include "ctl/words.h"
#include "src/app/consent_port.h"
#include "src/app/ctl_port.h"
#include "src/app/input.h"
#include "src/app/start.h"
#include "src/app/windows.h"
#include "term/session/session.h"
#include "term/terminal.h"

namespace app {

namespace {

using ctl::Answer;
using ctl::Words;

// screen --lines: at least one line, at most this many.
constexpr int64_t screen_lines_max = 100'000;
constexpr int64_t screen_lines_default = 100;

Answer done(std::string text) { return {std::move(text), true}; }
Answer failed(std::string text) { return {std::move(text), false}; }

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

std::string tab_word(const Tab* t) { return base::str_printf("t%lld", (long long)t->id); }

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
        if (p->keep_running) state += ", kept";
        out += base::str_printf("%lld%s\t%s\t%s\t%lldx%lld\t%s\t-\t%s\t-\n", (long long)p->id,
                                focused ? "*" : "", p->program_name.c_str(), p->folder.c_str(),
                                (long long)g.columns, (long long)g.rows, state.c_str(),
                                pane_title(p).c_str());
    }
    return done(out);
}

int tag_by_word(std::string_view word) {
    static constexpr std::string_view shown[tag_count] = {
        "none", "cherry", "apricot", "lemon", "leaf", "teal", "sky", "lilac", "rose"};
    std::string lower;
    for (char c : word) lower += (char)std::tolower((unsigned char)c);
    if (lower.empty()) return 0;
    for (int i = 0; i < tag_count; ++i)
        if (lower == tag_name((Tag)i)) return i;
    for (int i = 0; i < tag_count; ++i)
        if (lower == shown[i]) return i;
    return -1;
}

// The command line after -e: words quoted for the shell where they need it.
std::string run_line(const Words& words, size_t from) {
    std::string line;
    for (size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (i > from) line += ' ';
        bool plain = !w.empty() && w.find_first_of(" \t\"&|<>^%()'") == std::string::npos;
        if (plain) {
            line += w;
            continue;
        }
        line += '\'';
        for (char c : w) {
            if (c == '\'') line += "'\\''";
            else line += c;
        }
        line += '\'';
    }
    return line;
}

Answer tab_new(App& app, Window& w, const Words& words) {
    // Options read among the words before a -e.
    size_t e = std::find(words.begin(), words.end(), "-e") - words.begin();
    Words opts(words.begin(), words.begin() + (ptrdiff_t)e);
    std::string dir = ctl::arg_value(opts, "--dir").value_or("");
    std::string title = ctl::arg_value(opts, "--title").value_or("");
    int tag = 0;
    if (auto c = ctl::arg_value(opts, "--colour")) {
        tag = tag_by_word(*c);
        if (tag < 0)
            return failed("no colour " + ctl::quoted(*c) +
                          " (cherry, apricot, lemon, leaf, teal, sky, lilac, rose, none)");
    }
    std::string command = e < words.size() ? run_line(words, e + 1) : std::string();
    Tab* t = tab_make(app, w, dir, title, command, !ctl::args_has(opts, "--background"));
    if (!t) return failed("Could not open a new tab.");
    if (ctl::args_has(opts, "--pin")) tab_set_pinned(app, t, true);
    if (tag > 0) {
        t->tag = (Tag)tag;
        w.state_dirty = true;
    }
    if (ctl::args_has(opts, "--json"))
        return done(base::str_printf("{\"window\":%lld,\"tab\":\"%s\"}", (long long)w.id,
                                     tab_word(t).c_str()));
    return done(tab_word(t));
}

Answer tab_list(App& app, Window& w) {
    std::string out;
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        Tab* t = w.tabs[i];
        const char* marks = "-";
        if (t != w.current_tab && t->mark == Tab_Mark::Done_Ok) marks = "done-ok";
        if (t != w.current_tab && t->mark == Tab_Mark::Done_Failed) marks = "done-failed";
        out += base::str_printf("%s%s\t%zu\t%s\t%zu\t%s\t%s\t%s\n", tab_word(t).c_str(),
                                t == w.current_tab ? "*" : "", i + 1, tab_title(w, t).c_str(),
                                panes_of(app, t).size(), t->pinned ? "pinned" : "-",
                                tag_name(t->tag), marks);
    }
    return done(out);
}

constexpr char tab_usage[] =
    "tab list [--json] | new [--dir D] [--title T] [--colour C] [--pin] [--background] [--json] "
    "[-e PROGRAM ARGS...] | close TAB [--force] | select TAB | next | prev | go N | rename TAB "
    "TITLE | move TAB (--to N | left | right | --to-window WINDOW|new [--at N]) | tear begin "
    "[TAB] | to X Y | over WINDOW [--slot N] | drop | cancel | state | pin TAB [--off] | colour "
    "TAB NAME | duplicate TAB | arrange [--undo]";

Answer ctl_tab(App& app, Window& w, const Words& words) {
    std::string_view sub = words.size() >= 2 ? std::string_view(words[1]) : std::string_view();
    if (sub == "new") return tab_new(app, w, words);
    if (sub == "list") return tab_list(app, w);
    if (sub == "select" || sub == "go") {
        if (words.size() < 3) return failed("tab select TAB");
        Tab* t = tab_by_ref(app, w, words[2]);
        if (!t) return failed("no tab " + words[2] + " (tab list shows them)");
        tab_select(app, t);
        return done(tab_word(t));
    }
    if (sub == "next" || sub == "prev") {
        tab_index_step(app, w, sub == "next" ? 1 : -1);
        return done(w.current_tab ? tab_word(w.current_tab) : std::string());
    }
    if (sub == "close") {
        Tab* t = words.size() >= 3 && words[2] != "--force" ? tab_by_ref(app, w, words[2])
                                                            : w.current_tab;
        if (!t) return failed("no tab " + words[2] + " (tab list shows them)");
        if (!ctl::args_has(words, "--force") && tab_busy(app, t)) {
            tab_close(app, t, false);
            return done("asked the person (this tab has programs running; --force closes it)");
        }
        tab_close(app, t, true);
        return done("closed");
    }
    if (among(sub, {"title", "rename", "move", "pin", "colour", "color", "duplicate", "tear",
                    "arrange"}))
        return failed("tab " + std::string(sub) + " is not built into this KivoTerm yet");
    return failed(tab_usage);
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

// ---- commands on a split ----

Answer screen(App&, Pane* p, const Words& words) {
    term::Session* s = p->session.load();
    if (auto n = ctl::arg_value(words, "--lines")) {
        if (!s) return failed("the split is not running");
        int64_t lines = ctl::whole_number(*n).value_or(screen_lines_default);
        lines = std::clamp<int64_t>(lines, 1, screen_lines_max);
        return done(term::remote_tail_text(*s, lines));
    }
    if (!s) return done("");
    std::lock_guard<std::mutex> held(s->terminal_lock);
    return done(screen_text(s->terminal));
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

std::string screen_text(term::Terminal& t) {
    std::string s = term::dump_screen(t);
    // Rows after the last one with text are left out.
    while (s.size() >= 2 && s[s.size() - 1] == '\n' && s[s.size() - 2] == '\n') s.pop_back();
    if (s == "\n") s.clear();
    return s;
}

Pane* split_by_word(App& app, std::string_view word) {
    auto n = ctl::whole_number(word);
    if (!n) return nullptr;
    for (Pane* p : app.wins.panes)
        if (p->id == *n) return p;
    return nullptr;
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

void split_event(const Pane& p, std::string_view state) {
    ctl::Event_Hub& hub = ctl::events_hub();
    if (!ctl::events_listened(hub)) return;
    std::string extra = "\"state\":\"" + std::string(state) + "\"";
    if (state == "ended") extra += base::str_printf(",\"code\":%lld", (long long)p.exit_code);
    ctl::event(hub, ctl::Event_Kind::Split, p.id, extra);
}

void tab_event(const Window& w, const Tab& t, std::string_view state) {
    ctl::Event_Hub& hub = ctl::events_hub();
    if (!ctl::events_listened(hub)) return;
    std::string extra = "\"tab\":\"" + tab_word(&t) + "\",\"state\":\"" + std::string(state) +
                        "\",\"title\":" + base::json_quote(tab_title(w, &t));
    if (state == "opened" && t.focused)
        extra += base::str_printf(",\"first_split\":%lld", (long long)t.focused->id);
    ctl::event(hub, ctl::Event_Kind::Tab, 0, extra);
}

void frame_event(const Window& w) {
    ctl::Event_Hub& hub = ctl::events_hub();
    if (!ctl::events_listened(hub)) return;
    ctl::event(hub, ctl::Event_Kind::Frame, 0, base::str_printf("\"n\":%lld", (long long)w.frames));
}

bool ctl_serve(void* user, ctl::Ctl_Request* r) {
    App& app = *static_cast<App*>(user);
    const std::string& first = r->words.empty() ? std::string() : r->words[0];
    if (first == "consent") {
        serve_consent(app.settings, *r);
        return true;
    }
    Window* w = request_window(app, r->words);
    Answer a;
    if (!w) a = failed("KivoTerm has no window open");
    else if (first == "find" || first == "send" || first == "send-tail") a = not_built(first);
    else a = ctl_do(app, *w, *r);
    r->answer = std::move(a.text);
    r->ok = a.ok;
    if (w) w->dirty = true;
    return true;
}

Answer ctl_do(App& app, Window& w, const ctl::Ctl_Request& r) {
    const Words& words = r.words;
    const std::string& first = words[0];
    if (listed(no_split_words, first)) {
        if (first == "version") return done(version_text());
        if (first == "splits") return splits_text(app);
        if (first == "tab") return ctl_tab(app, w, words);
        if (first == "action") return ctl_action(app, w, words);
        return not_built(first);
    }
    if (words.size() < 2) return failed(first + " needs a split's number (kivoterm ctl splits)");
    Pane* p = split_by_word(app, words[1]);
    if (!p) return failed("no split " + words[1]);
    if (first == "screen") return screen(app, p, words);
    if (first == "status") return status(p);
    if (first == "type" || first == "paste") return type_or_paste(p, r);
    if (first == "focus") {
        pane_show(app, p);
        return done("focused");
    }
    if (first == "close") {
        split_close(app, p);
        return done("closed");
    }
    if (first == "split") return split_command(app, p, words);
    if (listed(split_words, first)) return not_built(first);
    return failed("unknown command");
}

} // namespace app
