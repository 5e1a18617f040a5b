// How start-up and shutdown reach the windows: the saved session read, the first window made
// and given its tabs, the renderer and the views started for it, the splits started, the
// further saved windows opened and the state written once; at the end the session saved (a
// failure is reported), the splits' programs ended and the windows and the renderer freed.
// Covered by src/app/program/test/kivoterm_window_splits_test.cpp.
#include <cstdio>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/file.h"
#include "kivopdf/present/present.h"
#include "render/soft/soft.h"
#include "sandbox/picture.h"
#include "src/app/account/account.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/frame/bench.h"
#include "src/app/frame/frame.h"
#include "src/app/frame/question_panel.h"
#include "src/app/frame/startup_worker.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/input/mouse.h"
#include "src/app/media/view.h"
#include "src/app/people/people.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/prompt/prompt.h"
#include "src/app/settings/file.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/piped_input.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/session_file.h"
#include "term/host/link.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr int first_w = 960, first_h = 600;
// Where KIVOTERM_OFFSCREEN puts the first window: past the edge of any screen.
constexpr int offscreen_at = 20000;

App& app_of(Settings_Ctx& s) { return *static_cast<App*>(s.host.user); }

void hooks_install(App& app) {
    Settings_Host& h = app.settings.host;
    h.redraw = [](Settings_Ctx& s) { mark_all_dirty(app_of(s)); };
    h.apply = [](Settings_Ctx& s, Effect e, const settings::Change& c) {
        settings_apply(app_of(s), e, c);
    };
    // The consent card shows in the window with the keyboard: that one asks for attention.
    h.attention = [](Settings_Ctx& s) {
        App& app = app_of(s);
        Window* w = app.wins.focused           ? app.wins.focused
                    : app.wins.windows.empty() ? nullptr
                                               : app.wins.windows.front();
        if (w && w->handle && app.wins.sys.attention) app.wins.sys.attention(w->handle);
    };
    h.renderer_status = [](const Settings_Ctx& s) {
        return gfx_switch_note(*static_cast<App*>(s.host.user));
    };
    h.key_lines = [](Settings_Ctx& s) {
        const Wins& ws = app_of(s).wins;
        if (ws.keys.names.empty()) return file_key_lines(s); // not built yet
        return key_lines_text(Key_Maps{ws.keys, ws.tmux, ws.keys_refused, {}}, s.vars.tmux_keys);
    };
    h.shells = [](Settings_Ctx& s) {
        std::vector<std::string> out;
        for (const Shell_Entry& e : app_of(s).wins.shells) out.push_back(e.name);
        return out;
    };
    h.shell_paths = [](Settings_Ctx& s) {
        std::vector<std::string> out;
        for (const Shell_Entry& e : app_of(s).wins.shells) out.push_back(e.program);
        return out;
    };
}

bool win_start(App& app) {
    Wins& ws = app.wins;
    ws.sys = glfw_win_sys();
    ws.gfx = soft_gfx();
    ws.view = split_views();
    ws.tools_dir = app.exe_path.empty() ? std::string() : tools_dir_beside(app.exe_path);
    ws.pictures_sandboxed = sandbox::picture_pool_set_tools(ws.tools_dir);
    hooks_install(app);
    keys_init(app, app.settings.watch.previous_text);
    Win_New a;
    a.bare = true;
    a.w = first_w, a.h = first_h;
    double scale;
    if (!ws.saved.empty() && ws.saved[0].w >= 200 && ws.saved[0].h >= 120)
        a.w = (int)ws.saved[0].w, a.h = (int)ws.saved[0].h;
    else if (parse_fraction(env_text("KIVOTERM_SCALE"), &scale) && scale > 1 && scale <= 4)
        a.w = (int)(a.w * scale), a.h = (int)(a.h * scale); // the saved size is scaled already
    Window* w = nullptr;
    std::string why = win_new(app, a, &w);
    if (!w) {
        std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
        return false;
    }
    if (!ws.saved.empty()) win_place(app, w->handle, ws.saved[0]);
    // A test run out of sight: far off the screen, or there but not seen and not in the way.
    if (test_run() && env_set("KIVOTERM_OFFSCREEN") && w->handle) {
        if (env_text("KIVOTERM_OFFSCREEN") == "unseen") {
            if (ws.sys.unseen_set) ws.sys.unseen_set(w->handle);
        } else if (ws.sys.set_pos) {
            ws.sys.set_pos(w->handle, offscreen_at, offscreen_at);
        }
    }
    ws.focused = w;
    return true;
}

void first_layout(App& app) {
    Wins& ws = app.wins;
    if (ws.windows.empty()) return;
    Window* w = ws.windows.front();
    int64_t active = 0;
    if (!app.st.fresh_start && !ws.saved.empty()) {
        for (const Saved_Tab& t : ws.saved[0].tabs) tab_restore(app, *w, t);
        active = ws.saved[0].tab_active;
    }
    layout_restore(app, *w, active);
    if (!ws.saved.empty() && ws.saved[0].maximized && !app.st.fresh_start && ws.sys.maximize)
        ws.sys.maximize(w->handle);
    // Folders given on the command line go to the first split.
    if (!app.st.start_folder.empty() && w->focused && !w->focused->session.load())
        w->focused->folder = app.st.start_folder;
    layout_apply(app, *w);
}

void first_splits(App& app) {
    Wins& ws = app.wins;
    if (ws.windows.empty()) return;
    Window& w = *ws.windows.front();
    layout_refresh(app, w);
    splits_start_all(app, w);
    for (const std::string& dir : app.cl.test.split_dirs)
        split_focused(app, w, dir == "right" ? arrange::Split::Right : arrange::Split::Down);
    if (app.cl.bench.kind == Bench_Kind::Splits) bench_layout(app, w, app.cl.bench.splits);
}

void other_windows(App& app) {
    Wins& ws = app.wins;
    bool bench = app.cl.bench.kind != Bench_Kind::None;
    if (!app.st.fresh_start && !bench) {
        for (size_t k = 1; k < ws.saved.size(); ++k) {
            if (ws.saved[k].tabs.empty()) continue;
            Win_New a;
            a.restore = &ws.saved[k];
            a.background = (int64_t)k != ws.front;
            a.from = ws.windows.empty() ? nullptr : ws.windows.front();
            Window* w = nullptr;
            std::string why = win_new(app, a, &w);
            if (!w) {
                // The ones after it are not tried either.
                std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
                break;
            }
            if ((int64_t)k == ws.front) ws.focused = w;
        }
    }
    if (ws.focused) ws.focused->dirty = true;
    if (!app.st.fresh_start && !bench) {
        std::string why = state_save_now(app);
        if (!why.empty())
            std::fprintf(stderr, "kivoterm: could not save %s: %s\n", session_path().c_str(),
                         why.c_str());
    }
}

void session_save(App& app) {
    // Closing the last window or split leaves a session that is saved here, and a failure is
    // said, not passed over.
    std::string why = state_save_now(app);
    if (!why.empty())
        std::fprintf(stderr, "kivoterm: could not save %s: %s\n", session_path().c_str(),
                     why.c_str());
}

void splits_stop(App& app) {
    // A run that saves no session (a clean one, a bench, a second window program beside the one
    // that has the saved session) leaves nothing in the session host that no start would find
    // again: only the splits it was told to keep running stay there.
    const bool saved = run_saves_session(app);
    std::vector<term::Session*> sessions;
    for (Pane* p : app.wins.panes) {
        if (p->starter.joinable()) p->starter.join();
        if (term::Session* s = p->session.exchange(nullptr)) {
            if (!saved && !p->keep_running && !p->restart_kept)
                (void)term::session_keep_set(*s, false);
            sessions.push_back(s);
        }
    }
    // Sessions in the session host stay there for the next start; the others end, side by
    // side: a program that ignores the hang-up costs its grace time once, not once a split.
    std::vector<std::thread> closers;
    for (term::Session* s : sessions) {
        try {
            closers.emplace_back(term::session_let_go, s, true);
        } catch (...) {
            term::session_let_go(s, true); // no thread to be had: here, one after another
        }
    }
    for (std::thread& t : closers) t.join();
}

void render_stop(App& app) {
    scroll_trace_flush(app, true); // what the trace still holds
    if (render::Renderer* r = gfx_renderer(app)) render::soft_wait_idle(*r);
    prefs_window_release(app);
    people_windows_release(app);
    question_panel_release(app);
    windows_free_all(app);
    gfx_stop(app);
    win_dying_poll(app); // a window a slow device still drew when let go: its target went with it
}

} // namespace

void windows_hooks_fill(Subsystems& s) {
    s.windows.state_load = state_load;
    s.windows.win_start = win_start;
    s.windows.layout_restore = first_layout;
    // The recorder runs before the first split starts, so every split is told it records
    // (the start-up worker starts it before the first split; here for a start without one).
    s.windows.splits_start = [](App& app) {
        history_rec_start(app);
        first_splits(app);
    };
    // The shells' scripts and style are in the prompt folder before any split starts.
    s.features.prompt_files_write = prompt_files_write;
    s.features.fonts_ahead = fonts_ahead_start;
    s.features.startup_worker = startup_worker_start;
    s.features.startup_worker_join = startup_worker_join;
    s.features.workers_stop = history_rec_stop;
    s.features.account_end = account_end;
    s.features.panels_free = piped_input_end;
    s.windows.other_windows = other_windows;
    s.windows.session_save = session_save;
    s.windows.hide_all = [](App& app) {
        for (Window* w : app.wins.windows)
            if (w->handle && app.wins.sys.hide) app.wins.sys.hide(w->handle);
    };
    s.windows.frame = [](App& app) {
        frame(app);
        placement_tick(app);
        scripted_tick(app);
        bench_tick(app);
        writes_report(app);
        // What the history could not save is said once, where the person is.
        if (std::string t = history_trouble_take(app); !t.empty()) arrange_note_show(app, t, {});
    };
    s.windows.frames_wanted = frames_wanted;
    s.windows.loop_state = [](App& app, std::vector<Loop_Window>* windows,
                              std::vector<Loop_Split>* splits) {
        int64_t now = monotonic_ns();
        for (Pane* p : app.wins.panes) {
            Loop_Split l;
            if (p->find && p->find->edit_pending) {
                // The find bar searches once typing pauses.
                l.timer_armed = true;
                l.timer_ns = p->find->edited_at;
            }
            // A search under way is polled for its results a frame apart; the scroll bar
            // fades by frames.
            if ((p->find && p->find->search_id != 0 && !p->find->done) || scrollbar_fading(*p, now))
                l.second_timer_ns = now + 16'000'000;
            // A film's next picture is looked for at 200 a second (it is drawn when it came).
            if (media_polled(*p)) l.second_timer_ns = now + 5'000'000;
            // An alarm waiting for a quiet spell is looked at while nothing happens.
            l.quiet_alarm =
                (p->alarm_kinds >> (int)Alarm_Trigger::Quiet & 1) && !p->alarm_run.quiet_told;
            if (l.timer_armed || l.second_timer_ns || l.quiet_alarm) splits->push_back(l);
        }
        for (Window* w : app.wins.windows) {
            Loop_Window l;
            l.shown = !w->first_show;
            l.needs_drawing = w->dirty || w->held_back;
            l.shown_ns = std::max(w->shown_at, w->blink_start);
            l.cursor_blinking = w->cursor_blinking;
            l.change_ns = arrange_note_end_ns(app);
            windows->push_back(l);
        }
    };
    s.host.splits_stop = splits_stop;
    s.host.link_retire = [](App& app) {
        host_moves_end(app);
        if (app.host_warm.joinable()) app.host_warm.join();
        term::link_shutdown(app.links);
    };
    s.render.start = [](App& app, std::string* line) {
        bool ok = !app.wins.windows.empty() && gfx_start(app, *app.wins.windows.front(), line);
        // A GPU back end presents without it: the connection opened ahead goes.
        present::x11_ahead_drop();
        return ok;
    };
    s.render.views_init = views_start;
    s.render.views_destroy = views_stop;
    s.render.glyph_trace = views_glyph_trace;
    s.render.state = gfx_loop_state;
    s.render.stop = render_stop;
}

} // namespace app
