// The control words on the splits, one procedure a word. Covered by
// src/app/ctl/test/exec_test.cpp.
#include "src/app/ctl/split_verbs.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "ctl/status_words.h"
#include "ctl/words.h"
#include "proc/platform.h"
#include "src/app/cards/alarms.h"
#include "src/app/core/app.h"
#include "src/app/ctl/blocks.h"
#include "src/app/ctl/desk_verbs.h"
#include "src/app/ctl/exec.h"
#include "src/app/ctl/fx_verbs.h"
#include "src/app/ctl/mouse_verb.h"
#include "src/app/ctl/play.h"
#include "src/app/ctl/window_verbs.h"
#include "src/app/history/recorder.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/ssh.h"
#include "src/app/links/hints.h"
#include "src/app/links/links.h"
#include "src/app/platform/platform.h"
#include "src/app/port/split_state.h"
#include "src/app/prompt/repo.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/status_line.h"
#include "term/host/link.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

using ctl::Answer;
using ctl::done;
using ctl::failed;
using ctl::Words;

namespace {

// screen --lines: at least one line, at most this many.
constexpr int64_t screen_lines_max = 100'000;
constexpr int64_t screen_lines_default = 100;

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

// The last n lines of text (each ending in a line feed, the last one perhaps not).
std::string last_lines(const std::string& text, int64_t n) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (int64_t seen = 0; at > 0; --at)
        if (text[at - 1] == '\n' && ++seen == n) break;
    return text.substr(at);
}

// A watching split is fed by the friend's screen only: typing there would go nowhere.
bool watching(const Verb_Call& c) { return watch_split_watching(c.app, *c.p); }

} // namespace

Answer do_splits(const Verb_Call& c) {
    App& app = c.app;
    Window* fw = window_by_word(app, "focused");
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

Answer do_marks(const Verb_Call& c) { return ctl_marks(c.app, c.p, c.words); }

Answer do_screen(const Verb_Call& c) {
    App& app = c.app;
    Pane* p = c.p;
    const Words& words = c.words;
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
    return done(s ? screen_text_redacted(app, *s) : std::string());
}

Answer do_pictures(const Verb_Call& c) {
    App& app = c.app;
    Pane* p = c.p;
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

Answer do_blocks(const Verb_Call& c) {
    return ctl_blocks(c.p, patterns_of(c.app.settings.vars.hist_patterns));
}

Answer do_exec_start(const Verb_Call& c) { return ctl_exec_start(c.p, c.words); }

Answer do_exec_poll(const Verb_Call& c) {
    return ctl_exec_poll(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns),
                         split_ctl(c.app.ctl.splits, c.p->id));
}

Answer do_last(const Verb_Call& c) {
    return ctl_last(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
}

Answer do_errors(const Verb_Call& c) {
    return ctl_errors(c.p, c.words, patterns_of(c.app.settings.vars.hist_patterns));
}

Answer do_links(const Verb_Call& c) { return ctl_links(c.app, c.p); }

Answer do_git(const Verb_Call& c) { return ctl_git(c.app, c.p); }

Answer do_key_mode(const Verb_Call& c) { return ctl_key_mode(c.app, *c.p, c.words); }

Answer do_fs_owner(const Verb_Call& c) {
    Pane* p = c.p;
    const Words& words = c.words;
    if (words.size() >= 3 && test_run()) return done(proc::fs_owner_of(words[2]));
    return done(fs_owner_cached(p->folder));
}

Answer do_play(const Verb_Call& c) { return ctl_play(c.app, *c.p, c.words); }

Answer do_media(const Verb_Call& c) { return ctl_media(c.app, *c.p, c.words); }

Answer do_watch(const Verb_Call& c) { return ctl_watch(c.app, *c.p, c.words); }

Answer do_beacon(const Verb_Call& c) { return ctl_beacon(c.app, c.p, c.words); }

Answer do_split_mem(const Verb_Call& c) { return ctl_split_mem(c.app, *c.p, c.words); }

Answer do_statusline(const Verb_Call& c) { return ctl_statusline(c.app, c.p); }

Answer do_ssh(const Verb_Call& c) {
    return ctl_ssh(c.app, *c.p, c.words, (c.r.scopes & ctl::scope_bit(ctl::Scope::Run)) != 0);
}

Answer do_timestamps(const Verb_Call& c) { return ctl_timestamps(c.app, c.p); }

// The rows of the split's view that are masked as secrets, a row number (from 0 at the top) a
// line; none while secrets are shown.
Answer do_secrets(const Verb_Call& c) {
    App& app = c.app;
    Pane* p = c.p;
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

Answer do_hints(const Verb_Call& c) { return ctl_hints(c.app, c.p); }

Answer do_hint(const Verb_Call& c) { return ctl_hint(c.app, c.p, c.words); }

Answer do_open_link(const Verb_Call& c) { return ctl_open_link(c.app, c.p, c.words); }

// Answered at once, its search going on: `find-bar SPLIT` says the count the bar shows later.
Answer do_find_bar(const Verb_Call& c) { return ctl_find_bar(c.app, *c.p, c.words); }

Answer do_selection(const Verb_Call& c) {
    Answer a = ctl_selection(c.p);
    if (a.ok) a.text = ctl_redact(c.app, a.text);
    return a;
}

Answer do_select(const Verb_Call& c) { return ctl_select(c.app, c.p, c.words); }

Answer do_mouse(const Verb_Call& c) { return ctl_mouse(c.app, c.p, c.words); }

Answer do_status(const Verb_Call& c) {
    Pane* p = c.p;
    if (!p->ended.load()) return done(p->session.load() ? "running" : "starting");
    std::string note = p->exit_message.empty() ? std::string() : ": " + p->exit_message;
    return done(base::str_printf("ended %lld%s%s", (long long)p->exit_code, note.c_str(),
                                 ctl::exit_words(p->exit_code).c_str()));
}

Answer do_type(const Verb_Call& c) {
    if (watching(c)) return failed(watching_no_typing);
    Pane* p = c.p;
    const ctl::Ctl_Request& r = c.r;
    term::Session* s = p->session.load();
    if (!s) return failed("the split's shell is not running");
    bool paste = r.words[0] == "paste";
    std::string text = paste && r.carried ? r.payload : text_of(r.words);
    if (paste) term::session_paste(*s, text);
    else term::session_text(*s, text);
    return done(base::str_printf("%s %zu bytes", paste ? "pasted" : "typed", text.size()));
}

Answer do_keys(const Verb_Call& c) {
    if (watching(c)) return failed(watching_no_typing);
    return ctl_keys(c.p, c.words);
}

Answer do_drop(const Verb_Call& c) {
    App& app = c.app;
    Pane* p = c.p;
    const Words& words = c.words;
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

Answer do_feed(const Verb_Call& c) { return ctl_feed(c.p, c.r); }

Answer do_split(const Verb_Call& c) {
    App& app = c.app;
    Pane* p = c.p;
    const Words& words = c.words;
    Window* w = window_of(p);
    if (!w) return failed("no split " + words[1]);
    // Any word but "down" divides side by side.
    const bool down = words.size() >= 3 && words[2] == "down";
    split_focus(app, p);
    Pane* before = w->focused;
    split_focused(app, *w, down ? arrange::Split::Down : arrange::Split::Right);
    if (w->focused == before) return failed("the split could not be divided");
    return done(std::to_string(w->focused->id));
}

Answer do_close(const Verb_Call& c) {
    if (!split_close_asked(c.app, c.p, ctl::args_has(c.words, "--force")))
        return done("asked the person (this split has programs running; --force closes it)");
    return done("closed");
}

Answer do_focus(const Verb_Call& c) {
    split_focus(c.app, c.p);
    return done("focused");
}

Answer do_keep(const Verb_Call& c) { return ctl_keep(c.app, c.p, c.words); }

Answer do_resize(const Verb_Call& c) { return ctl_resize(c.app, c.p, c.words); }

Answer do_alarm(const Verb_Call& c) { return alarm_status(c.app, *c.p, c.words); }

} // namespace app
