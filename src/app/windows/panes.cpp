// The splits of a window: the layout of its current tab in the framebuffer, the
// terminal sizes that follow from it, splitting, closing, zooming, focusing, swapping and
// resizing, and starting a split's program on a thread of its own (the shell from the shells
// list, a command, or the program given with -e). Covered by src/app/windows/test/windows_test.cpp
// and src/app/program/test/kivoterm_window_splits_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "ctl/keys.h"
#include "kivopdf/pdf/font.h"
#include "sandbox/picture.h"
#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/port/split_state.h"
#include "src/app/prompt/prompt.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/piped_input.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/stamps.h"
#include "term/host/link.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

float round_away(float v) { return std::round(v); }

// A width of the settings in window pixels: at least 1 for widths above 1.
float scaled(float w, float s) { return w > 1 ? std::max(1.0f, round_away(w * s)) : 1; }

// The scroll-back of an unlimited split keeps this much in memory before it spills to disk.
constexpr int64_t unlimited_scrollback_memory = 33554432;
constexpr const char* failing_program = "no-such-program-at-all";

float round_half_away(float v) { return std::round(v); }

// Everything a split's start needs, worked out on the main thread; the start thread reads
// nothing else.
struct Start_Job {
    App* app = nullptr;
    Pane* pane = nullptr;
    term::Session_Config config;
    std::string name; // the program's name for titles
    bool chosen = false;
    // The default shell, when the chosen one does not start.
    std::string fallback_program, fallback_name;
    std::vector<std::string> fallback_args;
    bool capture = false;
    uint32_t attach_id = 0; // a session the session host kept for this split
    uint32_t drop_id = 0;   // one it kept that this split replaces (ended there)
    bool command = false;   // a command was given to run instead of a shell
    bool run_arg = false;   // the program given with -e
};

bool is_folder(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const Shell_Entry* shell_named(const Wins& ws, std::string_view name) {
    for (const Shell_Entry& e : ws.shells)
        if (e.name == name) return &e;
    // The setting may name a shell by its program's path.
    for (const Shell_Entry& e : ws.shells)
        if (e.program == name) return &e;
    return nullptr;
}

// The split's number and token, which its shell presents to the control port.
void shell_env(App& app, const Pane& p, std::vector<std::string>& env) {
    env.push_back("KIVOTERM_SPLIT=" + std::to_string(p.id));
    // The split's token is the send token's digest with the split's number, which the control
    // port works out again when the split's shell presents it.
    env.push_back("KIVOTERM_SPLIT_TOKEN=" +
                  ctl::split_token(ctl_send_token(app.ctl), std::to_string(p.id)));
}

} // namespace

void scrollback_limits(const App& app, int64_t* lines, int64_t* bytes) {
    const int64_t kept = app.settings.vars.scrollback;
    *lines = kept;
    *bytes = kept == INT64_MAX ? unlimited_scrollback_memory : 0;
    int64_t sb = 0;
    if (test_run() && base::parse_int(env_text("KIVOTERM_SB_MEMORY"), &sb) && sb > 0) *bytes = sb;
}

void sessions_scrollback_apply(App& app) {
    int64_t lines = 0, bytes = 0;
    scrollback_limits(app, &lines, &bytes);
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load()) term::session_scrollback_limit(*s, lines, bytes);
}

void sessions_capture_apply(App& app) {
    const Setting_Vars& v = app.settings.vars;
    for (Pane* p : app.wins.panes)
        if (term::Session* s = p->session.load())
            term::session_flag_set(*s, v.hist_keep && v.hist_capture ? 1 : 0);
}

namespace {

Start_Job job_for(App& app, Pane* p, const std::string& folder, Grid_Size g) {
    Wins& ws = app.wins;
    const Setting_Vars& v = app.settings.vars;
    Start_Job j;
    j.app = &app;
    j.pane = p;
    term::Session_Config& c = j.config;
    c.env = p->env;
    c.cols = std::max<int64_t>(1, g.columns);
    c.rows = std::max<int64_t>(1, g.rows);
    // The view's cell size in pixels, which programs ask for from their start (CSI 14 t and
    // 16 t, to size pictures).
    int cell_w = 0, cell_h = 0;
    if (Window* w = window_of(p); w && ws.view.cell_size) {
        ws.view.cell_size(app, *w, *p, &cell_w, &cell_h);
        c.cell_w = cell_w;
        c.cell_h = cell_h;
    }
    // The theme's colours from the start: a program may ask for them (OSC 11) before the
    // split is first drawn.
    if (ws.view.terminal_colours) {
        ws.view.terminal_colours(app, c.colors);
        c.colors_given = true;
    }
    scrollback_limits(app, &c.scrollback_lines, &c.scrollback_bytes);
    c.on_wake = [](void*) { main_wake(); };
    c.on_exit = [](void*, int64_t) { main_wake(); };
    // Picture files sent to the terminal (kitty PNG, iTerm2 inline files) are decoded by the
    // sandboxed helper of the tools folder, never in this process: without it they are refused.
    c.picture_decoder = sandbox::picture_decode;
    // Splits live in the session host and are kept there when the window goes, so a restart,
    // an upgrade or a crash of this program finds them running. A run that saves nothing
    // (--fresh) has no next start to find them: there the split's switch alone keeps it, so a
    // split shown as not kept ends with its window however the window ends. A bench's splits
    // are there too, unless --bench-local keeps them in the window.
    c.use_host = v.sessions_host && !app.exe_path.empty() &&
                 (app.cl.bench.kind == Bench_Kind::None || !app.cl.bench.local);
    c.keep = c.use_host && (run_saves_session(app) || p->keep_running);
    c.mark_words = app.wins.mark_words;
    if (c.use_host && p->host_number > 0 && p->host_number <= UINT32_MAX)
        j.attach_id = (uint32_t)p->host_number;
    // -e PROGRAM: the first split runs it, not what the host kept for it (that one ends).
    if (j.attach_id && p->first_split && app.cl.run_set && !app.cl.run.empty() &&
        p->command.empty())
        j.drop_id = std::exchange(j.attach_id, 0);
    c.dir = is_folder(folder) ? folder : env_text("HOME");
    if (!p->command.empty()) {
        c.program = "/bin/sh";
        c.args = {"-c", p->command};
        j.name = shell_name_of(p->command.substr(0, p->command.find(' ')));
        j.command = true;
    } else if (app.cl.run_set && !app.cl.run.empty()) {
        j.command = true;
        j.run_arg = true;
        c.program = app.cl.run[0];
        c.args.assign(app.cl.run.begin() + 1, app.cl.run.end());
        j.name = shell_name_of(c.program);
    } else {
        const Shell_Entry* e = v.shell.empty() ? nullptr : shell_named(ws, v.shell);
        // A shell the settings name by a path the list does not hold (as read from the file
        // before the list was made) is started from that path.
        Shell_Entry by_path;
        if (!e && v.shell.starts_with('/') && ::access(v.shell.c_str(), X_OK) == 0) {
            by_path = {shell_name_of(v.shell), v.shell, {}};
            e = &by_path;
        }
        const Shell_Entry* fallback = shell_named(ws, "kivosh");
        if (!e) e = fallback;
        if (e) {
            c.program = e->program, c.args = e->args, j.name = e->name;
        } else {
            c.program = term::default_shell(), j.name = shell_name_of(c.program);
        }
        j.chosen = !v.shell.empty() && e && (e->name == v.shell || e->program == v.shell);
        if (j.chosen && test_run() && env_text("KIVOTERM_SHELL_FAILS") == e->name)
            c.program = failing_program;
        if (fallback) {
            j.fallback_program = fallback->program, j.fallback_args = fallback->args;
            j.fallback_name = fallback->name;
        } else {
            j.fallback_program = term::default_shell();
            j.fallback_name = shell_name_of(j.fallback_program);
        }
        shell_env(app, *p, c.env);
        prompt_integration(app, c);
    }
    // colors "always": an entry without "=" takes NO_COLOR out of what the program inherits,
    // so it writes colour; "auto" leaves the person's NO_COLOR as it is.
    if (v.colors_always) c.env.push_back("NO_COLOR");
    j.capture = v.hist_keep && v.hist_capture;
    return j;
}

void start_run(Start_Job& j) {
    Pane* p = j.pane;
    term::Host_Links& links = j.app->links;
    term::Start_Result r;
    if (j.drop_id) {
        term::Start_Result old = term::session_attach_hosted(links, j.drop_id, j.config);
        if (old.session) {
            (void)term::session_keep_set(*old.session, false);
            term::session_close(old.session, false);
        }
    }
    // The session the host kept for this split; when it is gone, a new one.
    if (j.attach_id) r = term::session_attach_hosted(links, j.attach_id, j.config);
    bool attached = r.session != nullptr;
    // A program that cannot run would get a session that ends at once: the split says why
    // instead (a chosen shell gives way to the fallback).
    auto start = [&] {
        if (std::string why = term::program_problem(j.config.program); !why.empty())
            return term::Start_Result{nullptr, why};
        return term::session_start_hosted(links, j.config);
    };
    // A chosen shell whose file is missing is not tried at all.
    bool skip =
        j.chosen && j.config.program.find('/') != std::string::npos && !exists(j.config.program);
    if (!r.session && !skip) r = start();
    if (!r.session && j.chosen) {
        j.config.program = j.fallback_program;
        j.config.args = j.fallback_args;
        j.name = j.fallback_name;
        r = start();
        if (r.session) {
            p->program_name = j.fallback_name; // read by the main thread once starting clears
            p->shell_fell_back.store(true);
        }
    }
    if (!r.session) {
        p->failure = "This split could not start: " +
                     (r.error.empty() ? std::string("the program could not start") : r.error);
        // The program asked for with -e never ran: the window program says so in its status
        // when it ends (127 not found, 126 found but not runnable, as a shell says).
        if (j.run_arg)
            j.app->st.run_failed.store(r.error.find("not found") != std::string::npos ||
                                               r.error.find("no such file") != std::string::npos
                                           ? 127
                                           : 126);
        p->ended.store(true);
        p->starting.store(false);
        return;
    }
    // Asked for the session host and running outside it: the host did not start.
    if (j.config.use_host && !term::session_remote_id(*r.session))
        j.app->moves.host_failed.store(true);
    if (j.capture) term::session_flag_set(*r.session, 1);
    if (attached) p->reattached.store(true);
    // A session taken back from the session host learns this view's cell size; a new one
    // had it from its start.
    if (attached && j.config.cell_w > 0 && j.config.cell_h > 0)
        term::session_resize(*r.session, j.config.cols, j.config.rows, j.config.cell_w,
                             j.config.cell_h);
    p->session.store(r.session);
    p->starting.store(false);
}

void give_rect(void*, void* pane, arrange::Rect r) { static_cast<Pane*>(pane)->rect = r; }

// A line of the border width, at least a pixel; none while its outline is off.
float border_line(const App& app, const Window& w, bool shown) {
    return shown ? scaled((float)app.settings.vars.border_width, w.ui_scale) : 0;
}

int outline_width(App& app, const Window& w) {
    return (int)border_line(app, w, app.settings.vars.window_outline != 0);
}

// What the splits keep free around them for their outlines and the stronger focus ring.
float split_frame_width(const App& app, const Window& w) {
    const Setting_Vars& v = app.settings.vars;
    const float ring = v.split_focus_ring ? std::max(1.0f, round_half_away(3 * w.ui_scale)) : 0;
    return std::max(border_line(app, w, v.split_outline != 0), ring);
}

// Takes the split out of its tab's tree: the window's working copies for the current tab,
// the tab's own fields for another. True when the tab is empty now.
bool unlink_from(Window& w, Tab* tab, Pane* p) {
    bool current = tab == w.current_tab;
    arrange::Layout_Node** root = current ? &w.root : &tab->root;
    Pane** zoomed = current ? &w.zoomed : &tab->zoomed;
    if (*zoomed == p) *zoomed = nullptr;
    arrange::Layout_Node* leaf = arrange::find_leaf(*root, p);
    if (!leaf) return false;
    return arrange::unlink(root, leaf);
}

void focus_report(Pane* p, bool focused) {
    if (!p) return;
    if (term::Session* s = p->session.load()) term::session_focus(*s, focused);
}

} // namespace

Window* window_of(const Pane* p) { return p && p->tab ? p->tab->window : nullptr; }

bool stat_foreground_other(std::string_view stat) {
    // The command name may hold blanks and parentheses: the fields follow the last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return false;
    std::string_view rest = stat.substr(close + 1);
    // state, parent, process group, session, terminal, terminal's foreground process group
    int64_t field[6] = {};
    for (int i = 0; i < 6; ++i) {
        size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        rest.remove_prefix(start);
        size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        if (i > 0 && !base::parse_int(word, &field[i])) return false;
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    int64_t group = field[2], foreground = field[5];
    return foreground > 0 && foreground != group;
}

bool split_busy(App& app, const Pane& p) {
    term::Session* s = p.session.load();
    if (!s || p.ended.load()) return false;
    // An AI agent works in it, or keep-going drives one: also when the agent is the split's
    // program itself (`exec claude`), where no shell marks a command or hands over a job.
    if (const Split_Ctl* sc = split_ctl_find(app.ctl.splits, p.id);
        sc && (sc->agent != termagent::Agent::None || sc->keep_going))
        return true;
    // Started with a command, the program is the command itself: busy while it runs.
    if (p.runs_command) return true;
    // A shell that marks its commands runs one between the start and end marks, whether in a
    // process of its own or as one of its built-in commands (kivosh runs those in-process).
    term::Blocks_Copy marks = term::session_blocks(*s);
    if (!marks.blocks.empty() && marks.blocks.back().output_line >= 0 &&
        marks.blocks.back().end_line < 0)
        return true;
    int32_t pid = s->pid.load();
    if (pid <= 0) return false;
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    auto text = base::read_file(path, 4096);
    return text && stat_foreground_other(*text);
}

std::vector<Pane*> panes_of(App& app, const Tab* tab) {
    std::vector<Pane*> out;
    for (Pane* p : app.wins.panes)
        if (p->tab == tab) out.push_back(p);
    return out;
}

std::string shell_name_of(std::string_view program) {
    if (program.empty()) return "shell";
    while (!program.empty() && (program.front() == '"' || program.front() == '\''))
        program.remove_prefix(1);
    while (!program.empty() && (program.back() == '"' || program.back() == '\''))
        program.remove_suffix(1);
    size_t slash = program.find_last_of("/\\");
    if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
    std::string name(program);
    std::string lower = name;
    for (char& c : lower) c = (char)std::tolower((unsigned char)c);
    if (lower.size() > 3 && lower.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

std::string pane_folder(App&, Pane* p) {
    if (!p) return {};
    if (term::Session* s = p->session.load()) {
        int32_t pid = s->pid.load();
        if (pid > 0) {
            char link[64], buf[4096];
            std::snprintf(link, sizeof link, "/proc/%d/cwd", pid);
            ssize_t n = ::readlink(link, buf, sizeof buf - 1);
            if (n > 0) p->folder.assign(buf, (size_t)n);
        }
    }
    return p->folder;
}

Pane* pane_new(App& app, Tab* tab) {
    auto* p = new Pane;
    p->id = ++app.wins.split_counter;
    p->tab = tab;
    p->env = std::exchange(app.wins.pending_env, {});
    app.wins.panes.push_back(p);
    // Told once, when made: a split started again later (its host gone) is the same split.
    split_event(app, *p, "opened");
    return p;
}

arrange::Layout_Node* layout_parse_splits(App& app, Tab* tab, std::string_view text, size_t* pos) {
    struct Maker {
        App* app;
        Tab* tab;
    } maker{&app, tab};
    return arrange::layout_parse(
        text, pos, nullptr,
        [](void* m) -> void* {
            auto* k = static_cast<Maker*>(m);
            return pane_new(*k->app, k->tab);
        },
        &maker);
}

void pane_start(App& app, Pane* p, const std::string& folder, int64_t host_number) {
    // A split starts once: showing a new tab has started its splits already. (A finished
    // start's thread may still be joinable: Enter after the host went away starts it again.)
    if (p->starting.load() || p->session.load()) return;
    p->folder = folder;
    p->host_number = host_number;
    if (!app.wins.start_sessions || piped_input_first_split(app, p)) return;
    // A split started again (Enter after its session host went away) still holds the thread
    // of its first start, which has finished.
    if (p->starter.joinable()) p->starter.join();
    p->starting.store(true);
    auto* job = new Start_Job(job_for(app, p, folder, split_grid_size(app, *p)));
    p->program_name = job->name;
    p->runs_command = job->command;
    p->first_split = false;
    try {
        p->starter = std::thread([job] {
            Thread_Start started("split-start");
            start_run(*job);
            delete job;
            main_wake();
        });
    } catch (...) {
        start_run(*job); // no thread to be had: start it here
        delete job;
    }
}

namespace {

void splits_start(App& app, Window& w, bool every) {
    for (Pane* p : app.wins.panes)
        if (window_of(p) == &w && w.current_tab && !p->session.load() && !p->starting.load() &&
            !p->ended.load() && !p->starter.joinable() &&
            // A session the host kept is taken back at once, shown or not: its program runs.
            (every || p->tab == w.current_tab || p->host_number > 0))
            pane_start(app, p, p->folder, p->host_number);
}

} // namespace

void splits_start_shown(App& app, Window& w) { splits_start(app, w, false); }

void splits_start_all(App& app, Window& w) { splits_start(app, w, true); }

void pane_free(App& app, Pane* p) {
    if (p->media && app.hooks.media_close) app.hooks.media_close(app, *p);
    if (app.hooks.watch_close) app.hooks.watch_close(app, *p);
    if (p->starter.joinable()) p->starter.join();
    if (term::Session* s = p->session.exchange(nullptr)) term::session_close(s, false);
    auto& list = app.wins.panes;
    list.erase(std::remove(list.begin(), list.end(), p), list.end());
    delete p;
}

float split_gap(App& app, const Window& w) {
    const float gap = round_half_away(8 * w.ui_scale), f = split_frame_width(app, w);
    return f > 0 ? std::max(gap, 2 * f + round_half_away(4 * w.ui_scale)) : gap;
}

// The rectangle the current tab's tree divides: the splits' area less the splits' outlines.
arrange::Rect tree_area(App& app, const Window& w, arrange::Rect r) {
    const float pad = split_frame_width(app, w);
    return {r.x0 + pad, r.y0 + pad, r.x1 - pad, r.y1 - pad};
}

// The part of the window the current tab's splits share.
arrange::Rect splits_area(App& app, Window& w) {
    Wins& ws = app.wins;
    int fb_w = 0, fb_h = 0;
    if (w.handle && ws.sys.framebuffer_size) ws.sys.framebuffer_size(w.handle, &fb_w, &fb_h);
    float o = (float)outline_width(app, w);
    float b = w.edge ? std::max(0.0f, o - 1) : o;
    float top_inset = w.edge ? 0 : o;
    float strip =
        round_half_away(round_half_away(tab_strip_height * w.ui_scale) * strip_visibility(app, w));
    arrange::Rect content{b, top_inset + strip, (float)fb_w - b, (float)fb_h - b};
    if (app.hooks.job_card_height) // a job's card stands over the splits
        content.y0 += app.hooks.job_card_height(app, w);
    if (app.hooks.panel_reserve) // a side panel at the right
        content.x1 = std::max(content.x0, content.x1 - app.hooks.panel_reserve(app, w));
    return content;
}

// The box a split of a tab not shown would have once its tab is shown (empty: not laid out).
arrange::Rect hidden_split_rect(App& app, Window& w, const Pane& p) {
    if (!p.tab || p.tab == w.current_tab || w.panel != Panel_Kind::None) return {};
    arrange::Rect content = splits_area(app, w);
    if (p.tab->zoomed) return p.tab->zoomed == &p ? content : arrange::Rect{};
    struct Wanted {
        const Pane* pane;
        arrange::Rect rect;
    } wanted{&p, {}};
    arrange::divide(
        p.tab->root, tree_area(app, w, content), split_gap(app, w),
        [](void* user, void* pane, arrange::Rect r) {
            auto* want = static_cast<Wanted*>(user);
            if (pane == want->pane) want->rect = r;
        },
        &wanted);
    return wanted.rect;
}

void layout_apply(App& app, Window& w) {
    Wins& ws = app.wins;
    if (w.panel != Panel_Kind::None) return;
    arrange::Rect content = splits_area(app, w);
    for (Pane* p : ws.panes)
        if (window_of(p) == &w && p->tab != w.current_tab) p->rect = {};
    if (w.zoomed) {
        for (Pane* p : panes_of(app, w.current_tab)) p->rect = {};
        w.zoomed->rect = content;
        return;
    }
    arrange::divide(w.root, tree_area(app, w, content), split_gap(app, w), give_rect, nullptr);
}

Grid_Size split_grid_size(App& app, const Pane& p) {
    Window* w = window_of(&p);
    if (!w) return {};
    const Setting_Vars& v = app.settings.vars;
    float s = w->ui_scale;
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, *w, p, &cw, &ch);
    if (cw < 1 || ch < 1) {
        pdf::Font_Metrics m = pdf::font_metrics(nullptr, v.font_px * s, v.line_height);
        cw = (int)m.cell_w, ch = (int)m.cell_h;
    }
    float width, height;
    arrange::Rect rect = p.rect.empty() ? hidden_split_rect(app, *w, p) : p.rect;
    if (rect.empty()) {
        int fb_w = 0, fb_h = 0;
        if (w->handle && app.wins.sys.framebuffer_size)
            app.wins.sys.framebuffer_size(w->handle, &fb_w, &fb_h);
        width = (float)fb_w;
        height = (float)fb_h -
                 round_half_away(round_half_away(tab_strip_height * s) * strip_visibility(app, *w));
    } else {
        width = rect.x1 - rect.x0 - stamp_column_width(app, p, (float)ch, s);
        const float bar = v.status_line ? round_half_away(status_line_height * s) : 0;
        height = std::max(0.0f, rect.y1 - rect.y0 - bar);
    }
    // The split's box counts as a window without outlines, borders or strip of its own; a
    // scroll bar shown always takes its width from the text.
    Grid_Rules rules;
    rules.scale = s;
    rules.padding = v.padding;
    rules.scrollbar_always = v.scrollbar == 2;
    return grid_size_for_window(cw, ch, (int)width, (int)height, rules);
}

void layout_refresh(App& app, Window& window) {
    Wins& ws = app.wins;
    Window* w = &window;
    layout_apply(app, window);
    for (Pane* p : ws.panes) {
        term::Session* s = p->session.load();
        if (!s || window_of(p) != w || p->tab != w->current_tab || p->rect.empty()) continue;
        Grid_Size g = split_grid_size(app, *p);
        int cw = 0, ch = 0;
        if (ws.view.cell_size) ws.view.cell_size(app, *w, *p, &cw, &ch);
        term::session_resize(*s, g.columns, g.rows, cw, ch);
    }
    w->dirty = true;
}

void split_focus(App& app, Pane* p) {
    Window* w = window_of(p);
    if (!w) return;
    if (p->tab != w->current_tab) {
        // The split's tab is shown with the split already its focused one (and the one shown
        // when the tab is zoomed), so its program hears one focus change, not two.
        Tab& tab = *p->tab;
        tab.focused = p;
        if (tab.zoomed) tab.zoomed = p;
        w->mouse.held = w->mouse.drag_became_selection = false;
        tab_select(app, &tab);
        return;
    }
    if (w->focused == p) return;
    focus_report(w->focused, false);
    // A press held back for the old split's program is its own, not the new one's.
    w->mouse.held = w->mouse.drag_became_selection = false;
    w->focused = p;
    focus_report(p, w->has_focus);
    w->blink_start = monotonic_ns();
    // A zoomed window shows the split that has the keyboard.
    if (w->zoomed && w->zoomed != p) {
        w->zoomed = p;
        layout_refresh(app, *w);
    }
    title_update(app, *w);
    w->dirty = w->state_dirty = true;
}

void split_focused(App& app, Window& w, arrange::Split direction) {
    if (!w.focused || direction == arrange::Split::None) return;
    w.zoomed = nullptr;
    arrange::Layout_Node* leaf = arrange::find_leaf(w.root, w.focused);
    if (!leaf) return;
    std::string folder = pane_folder(app, w.focused);
    Pane* p = pane_new(app, w.current_tab);
    p->folder = folder;
    p->command = std::exchange(app.wins.pending_command, std::string());
    if (!arrange::split_leaf(leaf, direction, p)) {
        pane_free(app, p);
        return;
    }
    w.focused = p;
    layout_apply(app, w);
    pane_start(app, p, folder, 0);
    layout_refresh(app, w);
    w.state_dirty = true;
}

bool pane_unlink(App&, Window& w, Pane* p) { return unlink_from(w, w.current_tab, p); }

void split_close(App& app, Pane* p) {
    if (!p) return;
    Window* w = window_of(p);
    if (p->session.load()) pane_folder(app, p);
    if (!w) {
        pane_free(app, p);
        return;
    }
    Tab* tab = p->tab;
    split_event(app, *p, "closed");
    bool empty = unlink_from(*w, tab, p);
    // A close question about this split, or about the tab it emptied, has its answer.
    Ui_Block& ui = w->ui;
    if (ui.confirm_open && !ui.confirm_window &&
        (ui.confirm_split == p->id || (empty && ui.confirm_tab == tab->id))) {
        ui.confirm_open = false;
        ui.confirm_split = 0;
    }
    bool was_focused = tab == w->current_tab ? w->focused == p : tab->focused == p;
    pane_free(app, p);
    if (was_focused) {
        std::vector<Pane*> left = panes_of(app, tab);
        Pane* next = left.empty() ? nullptr : left.back();
        if (tab == w->current_tab) w->focused = next;
        else tab->focused = next;
    }
    if (empty) {
        if (!tab->closed_told) tab_event(app, *w, *tab, "closed");
        int64_t at = tab_index(*w, tab);
        bool shown = tab == w->current_tab;
        w->tabs.erase(w->tabs.begin() + at);
        w->ui.rename_index = -1;
        w->ui.list.open = false;
        w->ui.strip_focus = false;
        w->ui.strip_cursor = -1;
        delete tab;
        if (shown) {
            w->current_tab = nullptr;
            w->root = nullptr;
            w->focused = w->zoomed = nullptr;
            if (!w->tabs.empty())
                tab_select(app,
                           w->tabs[(size_t)std::min<int64_t>(at, (int64_t)w->tabs.size() - 1)]);
        }
        if (w->tabs.empty()) {
            if (app.wins.windows.size() > 1) w->close_now = true;
            else app.st.quit_requested = true;
            main_wake();
        }
    }
    layout_refresh(app, *w);
    w->state_dirty = true;
}

void split_zoom_toggle(App& app, Window& w) {
    if (panes_of(app, w.current_tab).size() > 1) {
        w.zoomed = w.zoomed ? nullptr : w.focused;
    } else if (w.zoomed) {
        w.zoomed = nullptr;
    } else {
        return;
    }
    layout_refresh(app, w);
}

void focus_dir(App& app, Window& w, int dx, int dy) {
    if (!w.focused || w.zoomed) return;
    std::vector<Pane*> list = panes_of(app, w.current_tab);
    std::vector<arrange::Rect> rects;
    int from = -1;
    for (size_t i = 0; i < list.size(); ++i) {
        rects.push_back(list[i]->rect);
        if (list[i] == w.focused) from = (int)i;
    }
    int pick = arrange::focus_pick(rects, from, dx, dy);
    if (pick >= 0) split_focus(app, list[(size_t)pick]);
}

void focus_next(App& app, Window& w, int step) {
    std::vector<Pane*> list = panes_of(app, w.current_tab);
    int n = (int)list.size();
    if (n < 2) return;
    int i = 0;
    for (int k = 0; k < n; ++k)
        if (list[(size_t)k] == w.focused) i = k;
    split_focus(app, list[(size_t)((((step + i) % n) + n) % n)]);
}

void swap_next(App& app, Window& w, int step) {
    if (!w.focused) return;
    std::vector<arrange::Layout_Node*> leaves = arrange::leaves(w.root);
    int n = (int)leaves.size();
    if (n < 2) return;
    int i = 0;
    for (int k = 0; k < n; ++k)
        if (leaves[(size_t)k]->pane == w.focused) i = k;
    int j = (((i + step) % n) + n) % n;
    std::swap(leaves[(size_t)i]->pane, leaves[(size_t)j]->pane);
    layout_refresh(app, w);
    w.state_dirty = true;
}

void grow(App& app, Window& w, int dx, int dy) {
    arrange::Layout_Node* leaf = arrange::find_leaf(w.root, w.focused);
    if (!arrange::grow(leaf, dx, dy, round_half_away(32 * w.ui_scale))) return;
    layout_refresh(app, w);
    w.state_dirty = true;
}

bool run_saves_session(const App& app) {
    return !app.st.fresh_start && app.cl.bench.kind == Bench_Kind::None;
}

void keep_running_toggle(App& app, Pane* p) {
    term::Session* s = p ? p->session.load() : nullptr;
    if (!s) return;
    // Only the session host can keep a program running: a local session stays as it is.
    if (s->remote) {
        const bool keep = !p->keep_running;
        // A run that saves its session leaves every split in the host for the next start to
        // find (as a crash does); the switch decides what outlives its window's close or a run
        // that saves nothing. So switching it off there leaves the host's keep as it was.
        if (keep || !run_saves_session(app)) term::session_keep_set(*s, keep);
        p->keep_running = keep;
    }
    Window* w = window_of(p);
    if (w) w->dirty = w->state_dirty = true;
}

std::string current_layout_text(const Window& w) { return arrange::layout_text(w.root); }

std::string screen_text(const term::Cell* cells, int64_t rows, int64_t cols,
                        const term::Grapheme_Pool& pool) {
    std::string out;
    size_t kept = 0; // the text up to the end of the last row with text
    char buf[64];
    for (int64_t r = 0; r < rows; ++r) {
        const term::Cell* row = cells + r * cols;
        size_t start = out.size();
        for (int64_t c = 0; c < cols; ++c) {
            if (row[c].attrs & term::Wide_Tail) continue;
            std::string_view t = row[c].cp == 0
                                     ? std::string_view(" ")
                                     : term::cell_text_utf8(row[c].cp, pool, buf, sizeof buf);
            out += t.empty() ? std::string_view(" ") : t;
        }
        while (out.size() > start && out.back() == ' ') out.pop_back();
        bool has_text = out.size() > start;
        out += '\n';
        if (has_text) kept = out.size();
    }
    out.resize(kept);
    return out;
}

void view_copy(term::Session& s, term::Snapshot& snap) {
    bool held = true;
    for (int tries = 0; held && tries < 200; ++tries) {
        (void)term::snapshot_refresh(s, snap, {}, &held);
        if (held) std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
}

int64_t view_top_line(term::Session& s) {
    term::Snapshot snap;
    view_copy(s, snap);
    int64_t top = (int64_t)snap.top_line;
    term::snapshot_free(snap);
    return top;
}

std::string screen_text(term::Session& s) {
    term::Snapshot snap;
    view_copy(s, snap);
    static const term::Grapheme_Pool no_clusters;
    std::string text;
    if (snap.cells.len >= snap.rows * snap.cols)
        text = screen_text(snap.cells.data, snap.rows, snap.cols,
                           snap.graphemes ? *snap.graphemes : no_clusters);
    term::snapshot_free(snap);
    return text;
}

Pane* pane_by_id(App& app, int64_t id) {
    for (Pane* p : app.wins.panes)
        if (p->id == id) return p;
    return nullptr;
}

Pane* split_by_word(App& app, std::string_view word) {
    auto n = ctl::whole_number(word);
    return n ? pane_by_id(app, *n) : nullptr;
}

void split_event(App& app, const Pane& p, std::string_view state) {
    ctl::Event_Hub& hub = app.ctl.hub;
    if (!ctl::events_listened(hub)) return;
    std::string extra = "\"state\":\"" + std::string(state) + "\"";
    if (state == "ended") extra += base::str_printf(",\"code\":%lld", (long long)p.exit_code);
    ctl::event(hub, ctl::Event_Kind::Split, p.id, extra);
}

Grid_Size grid_size_for_window(int cell_w, int cell_h, int fb_w, int fb_h, const Grid_Rules& r) {
    const float s = r.scale;
    const float p = round_away((float)r.padding * s);
    const float o = r.window_outline ? scaled((float)r.border_width, s) : 0;
    // A flush window has no outline at its top and one pixel less at the other sides.
    const float side = r.flush ? std::max(o - 1, 0.0f) : o;
    const float top = r.flush ? 0 : o;
    const float b = std::max(r.split_outline ? scaled((float)r.border_width, s) : 0,
                             r.split_gap ? std::max(1.0f, round_away(3 * s)) : 0);
    const float sb = r.scrollbar_always ? std::max(round_away(12 * (float)cell_h / 21), 8.0f) : 0;
    const float t = r.strip ? round_away(24 * s) : 0;
    const float width = (float)fb_w - 2 * p - 2 * side - 2 * b - sb;
    const float height = (float)fb_h - 2 * p - top - side - 2 * b - t;
    Grid_Size g;
    g.columns = std::max<int64_t>(1, (int64_t)(std::max(width, 1.0f) / (float)std::max(cell_w, 1)));
    g.rows = std::max<int64_t>(1, (int64_t)(std::max(height, 1.0f) / (float)std::max(cell_h, 1)));
    return g;
}

Grid_Hit grid_cell_at(float cell_w, float cell_h, int64_t columns, int64_t rows, float left,
                      float top, float right, float bottom, float x, float y) {
    Grid_Hit h;
    if (!(cell_w > 0) || !(cell_h > 0) || !std::isfinite(x) || !std::isfinite(y)) return h;
    double col = std::trunc((double(x) - left) / cell_w);
    double row = std::floor((double(y) - top) / cell_h);
    h.column = (int64_t)std::clamp(col, 0.0, double(std::max<int64_t>(columns - 1, 0)));
    h.row = (int64_t)std::clamp(row, 0.0, double(std::max<int64_t>(rows - 1, 0)));
    h.inside = left <= x && x < right && top <= y && y < bottom;
    return h;
}

Text_Origin split_text_origin(App& app, const Window& w, const Pane& p, float cell_h) {
    const float pad = round_away((float)app.settings.vars.padding * w.ui_scale);
    const arrange::Rect& r = p.rect;
    return {std::min(r.x1, r.x0 + stamp_column_width(app, p, cell_h, w.ui_scale)) + pad,
            r.y0 + pad};
}

Cell_Place cell_at(App& app, Window& w, const Pane& p, float x, float y) {
    Cell_Place out;
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    if (!snap || cw < 1 || ch < 1) return out;
    const Setting_Vars& v = app.settings.vars;
    const arrange::Rect& r = p.rect;
    const Text_Origin o = split_text_origin(app, w, p, (float)ch);
    float bottom =
        std::max(o.y, r.y1 - (v.status_line ? round_away(status_line_height * w.ui_scale) : 0.0f));
    out.hit =
        grid_cell_at((float)cw, (float)ch, snap->cols, snap->rows, o.x, o.y, r.x1, bottom, x, y);
    out.known = true;
    out.top_line = (int64_t)snap->top_line;
    out.alt_screen = snap->alt_screen;
    out.snap = snap;
    return out;
}

} // namespace app
