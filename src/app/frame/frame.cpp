// The frame procedure and the drawing at its end: window upkeep, the per-split steps, the
// session save, then every marked window drawn and handed to the renderer in front-to-back
// order; and the content of a window's frame (split views, dividers, tab strip, cards and the
// window's outline). Features not part of this build have no steps here yet.
// Covered by src/app/windows/test/windows_test.cpp and
// src/app/program/test/kivoterm_window_pictures_test.cpp.
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "base/text.h"
#include "src/app/account/account.h"
#include "src/app/account/notes_sync.h"
#include "src/app/activity/activity.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/alarms.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/cards/confirm.h"
#include "src/app/cards/crash.h"
#include "src/app/cards/frame_times.h"
#include "src/app/cards/note.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/notifications.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/ctl/exec.h"
#include "src/app/effects/background.h"
#include "src/app/effects/effects.h"
#include "src/app/find/find_bar.h"
#include "src/app/frame/bench.h"
#include "src/app/frame/frame.h"
#include "src/app/frame/question_panel.h"
#include "src/app/history/jump_list.h"
#include "src/app/history/panel_view.h"
#include "src/app/history/recorder.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/input/mouse.h"
#include "src/app/input/pinch.h"
#include "src/app/jobs/agents.h"
#include "src/app/jobs/coach.h"
#include "src/app/jobs/job_card.h"
#include "src/app/jobs/jobs.h"
#include "src/app/jobs/keep_going.h"
#include "src/app/jobs/ssh.h"
#include "src/app/jobs/triggers.h"
#include "src/app/jobs/watch_rules.h"
#include "src/app/links/hints.h"
#include "src/app/links/links.h"
#include "src/app/media/view.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/people/people.h"
#include "src/app/platform/platform.h"
#include "src/app/prefs/window.h"
#include "src/app/prompt/prompt.h"
#include "src/app/prompt/repo.h"
#include "src/app/scenes/scenes.h"
#include "src/app/settings/change.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/palette.h"
#include "src/app/strip/report.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/window_menu.h"
#include "src/app/watch/ask.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/command_blocks.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/host_restart.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/piped_input.h"
#include "src/app/windows/pointer_text.h"
#include "src/app/windows/quick.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/session_file.h"
#include "src/app/windows/splitmem.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/workspace.h"
#include "term/host/link.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

constexpr int64_t title_every_ns = 250'000'000;

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

float rnd(float v) { return std::round(v); }

// The signals whose end of a program is a crash worth showing instead of closing the split.
bool crash_signal(int sig) {
    return sig == 4 || sig == 5 || sig == 6 || sig == 7 || sig == 8 || sig == 10 || sig == 11 ||
           sig == 31;
}

// A split whose session ended because the session host went away (its programs' end is not
// known) stays, saying so; Enter gives it a new shell, and a new session host with it.
bool host_gone(Window& w, Pane* p, term::Session* s) {
    if (!term::session_remote_id(*s) || s->exit_status.load() != -1) return false;
    p->failure = "The session host went away. Press Enter for a new shell (a new session host "
                 "starts with it).";
    // The program ended with the host; its screen stays to be read, scrolled and searched in a
    // terminal of the window's own until the person closes the split or presses Enter.
    term::Session* left = term::session_left_behind(*s, p->failure);
    if (term::Session* gone = p->session.exchange(left)) term::session_close(gone, false);
    if (left && p->find) find_restart(*p, monotonic_ns()); // the host's search ended with it
    p->host_number = 0;
    p->host_lost = true;
    p->ended.store(true);
    w.dirty = w.state_dirty = true;
    return true;
}

// Per split: its news taken (a shown split's window draws again), a crash message, and the
// closing of a split whose program ended.
void splits_tick(App& app) {
    Wins& ws = app.wins;
    std::vector<Pane*> list = ws.panes;
    // The splits' screen copies are brought up to date while the renderer can take a frame (or
    // nothing is drawn at all), those out of sight at every pass: the time stamps of lines and
    // the agents' checks read them, and no drawing of a split out of sight would take them in.
    const bool busy = ws.gfx.busy && ws.gfx.busy(app);
    const bool pulled = !busy || (app.cl.bench.kind == Bench_Kind::None && display_resting(app));
    for (Pane* p : list) {
        if (std::find(ws.panes.begin(), ws.panes.end(), p) == ws.panes.end()) continue;
        Window* w = window_of(p);
        term::Session* s = p->session.load();
        if (!w || !s) continue;
        // The wake is taken before the news it announces: a message applied after this point
        // wakes the loop again, where one applied between a take and the clearing of the wake
        // would wait unseen for the split's next output.
        bool woke = s->wake_pending.exchange(0);
        const bool in_sight = p->tab == w->current_tab && !p->rect.empty();
        // Output that came after the wake was taken is in the screen copy now and its wake is
        // spent: what the copy took is news all the same (a typed key's echo among it).
        const term::Snapshot* had = ws.view.snapshot ? ws.view.snapshot(app, *p) : nullptr;
        const uint64_t seen = had ? had->generation : 0;
        if ((pulled || !in_sight) && ws.view.screen)
            if (const term::Snapshot* now = ws.view.screen(app, *p))
                woke = woke || !had || now->generation != seen;
        clipboard_from(app, *p);
        block_ops_tick(app, *p);
        history_capture(app, p->id, *s);
        stamps_split_tick(app, *p);
        if (p->tab == w->current_tab && effects_due(app, *p)) w->dirty = true;
        if (woke) {
            if (p->tab == w->current_tab) w->dirty = true;
            bench_output(app, *p);
        }
        // A session the session host kept and gave back stays kept when the window goes.
        if (p->reattached.exchange(false) && s->remote) {
            p->keep_running = true;
            (void)term::session_keep_set(*s, true);
            w->dirty = w->state_dirty = true;
        }
        // The chosen shell could not start: the split says what runs in its place.
        if (p->shell_fell_back.exchange(false)) {
            flash(app, *p,
                  app.settings.vars.shell + " could not start. This split runs " + p->program_name +
                      " instead.");
        }
        // The session host's number goes into the saved session at once: a crash of this
        // program must find the split's session again.
        if (int64_t id = term::session_remote_id(*s); id != p->host_number) {
            p->host_number = id;
            w->state_dirty = true;
        }
        if (!s->ended.load()) continue;
        if (host_gone(*w, p, s)) continue;
        p->exit_code = s->exit_status.load();
        if (!p->ended.exchange(true)) {
            split_event(app, *p, "ended");
            if (p->tab == w->current_tab) w->dirty = true; // drawn ended, once
        }
        if (p->exit_message.empty() && p->exit_code >= 129 && p->exit_code <= 159 &&
            crash_signal((int)p->exit_code - 128)) {
            std::string name = p->program_name.empty() ? "The program" : p->program_name;
            p->exit_message = name + " crashed: " + strsignal((int)p->exit_code - 128);
            w->dirty = true;
        }
        if (!p->exit_message.empty() || p->stay_open || app.cl.bench.kind != Bench_Kind::None)
            continue;
        split_close(app, p);
    }
}

// The find bars of every split take what their searches found.
void find_bars_tick(App& app) {
    for (Pane* p : app.wins.panes) {
        Window* w = window_of(p);
        if (w && p->session.load() && p->find && find_merge(app, *p, monotonic_ns()) &&
            p->tab == w->current_tab)
            w->dirty = true;
    }
}

// Per split, with the split's window in turn: its alarm watches and the notice that its agent
// stopped working, its media, its share and the friend's view it shows, its ssh steps; then the
// closes those steps left for after the walk.
void splits_watches_tick(App& app) {
    std::vector<Pane*> list = app.wins.panes;
    const int64_t now = monotonic_ns();
    for (Pane* p : list) {
        if (std::find(app.wins.panes.begin(), app.wins.panes.end(), p) == app.wins.panes.end())
            continue;
        if (window_of(p) && p->session.load()) {
            alarms_tick(app, *p, monotonic_ns());
            if (agent_stopped_check(app, *p, monotonic_ns()))
                notice_post(app, *p, notify::Agent,
                            base::str_printf("Split %lld", (long long)p->id),
                            "An agent finished or is waiting");
        }
        media_split_tick(app, *p, now);
        watch_split_tick(app, *p);
        ssh_split_tick(app, *p);
    }
    media_closes_tick(app);
    watch_closes_tick(app);
}

void new_window_step(App& app) {
    Wins& ws = app.wins;
    if (!ws.new_window_request) return;
    Window* asker = ws.new_window_asker;
    ws.new_window_request = false;
    ws.new_window_asker = nullptr;
    if (std::find(ws.windows.begin(), ws.windows.end(), asker) == ws.windows.end())
        asker = ws.focused;
    Win_New a;
    a.from = asker;
    Window* made = nullptr;
    std::string why = win_new(app, a, &made);
    if (!why.empty()) std::fprintf(stderr, "kivoterm: %s\n", why.c_str());
}

// What the drawing keeps at its peak goes once it has kept the same for a while (a cursor's
// blink and a card's step over the same text make nothing new) and no frame is under way; a
// bench measures frames, and keeps all.
void idle_trim_tick(App& app) {
    Wins& ws = app.wins;
    if (!ws.gfx.idle_trim || !ws.gfx.kept_bytes || app.cl.bench.kind != Bench_Kind::None) return;
    const int64_t now = monotonic_ns(), kept = ws.gfx.kept_bytes(app);
    if (kept != ws.kept_bytes) {
        ws.kept_bytes = kept;
        ws.kept_since_ns = now;
        return;
    }
    if (kept < idle_trim_bytes || now - ws.kept_since_ns < idle_trim_ns ||
        (ws.gfx.busy && ws.gfx.busy(app)))
        return;
    ws.gfx.idle_trim(app);
    ws.kept_bytes = ws.gfx.kept_bytes(app);
    ws.kept_since_ns = now;
}

void close_buttons(App& app) {
    Wins& ws = app.wins;
    if (!ws.sys.should_close) return;
    // A window another program destroyed closes as a close does, without asking (there is
    // nothing left to ask on): the last one ends the program in order, the session saved.
    const bool lost = ws.sys.windows_lost && ws.sys.windows_lost();
    for (size_t i = ws.windows.size(); i-- > 0;) {
        Window* w = ws.windows[i];
        if (lost && w->handle && ws.sys.destroyed && ws.sys.destroyed(w->handle)) {
            session_hold(app, *w, true);
            continue;
        }
        if (!w->handle || !ws.sys.should_close(w->handle)) continue;
        if (ws.sys.clear_should_close) ws.sys.clear_should_close(w->handle);
        session_hold(app, *w, false);
    }
}

// A key whose frame the renderer has shown since is measured, and the frame-times card shows
// the figure at once. A renderer switch begins the renderer's counts anew: a measurement under
// way then ends without a sample.
void key_echoes_check(App& app) {
    Wins& ws = app.wins;
    if (!ws.gfx.presented) return;
    const bool dropped = ws.gfx_state && gfx_switching(app);
    const int64_t presented = ws.gfx.presented(app), now = monotonic_ns();
    for (Window* w : ws.windows)
        if (frame_record_shown(w->timing, presented, now, dropped) && app.settings.vars.frame_times)
            w->dirty = true;
}

// How a window's drawing in a pass went: a window of no size is not held back (there is
// nothing to draw until it has one).
enum class Draw_Result : uint8_t { Drawn, Skipped, Zero_Size };

struct Drawn {
    Window* w;
    Draw_Result result;
    int64_t build_ns = 0;
};

// Glyphs or fonts came: the terminal windows are drawn again (rows that waited for them are
// built again), and so is every panel window whose last drawing waited for some.
void text_news(App& app) {
    mark_all_dirty(app);
    for (Window* w : {prefs_window_record(app), question_panel_record(app),
                      people_window(app, false), people_window(app, true)})
        if (w && w->text_waiting) w->dirty = true;
}

bool some_window_dirty(App& app) {
    for (Window* w : app.wins.windows)
        if (w->dirty) return true;
    return false;
}

bool some_drawing_wanted(App& app) {
    return some_window_dirty(app) || prefs_dirty(app) || people_dirty(app) ||
           question_panel_dirty(app);
}

void draw_windows(App& app) {
    Wins& ws = app.wins;
    if (ws.view.news && ws.view.news(app, true)) text_news(app);
    if (ws.gfx.frames_lost) ws.gfx.frames_lost(app);
    if (scene_due(app, monotonic_ns())) mark_all_dirty(app);
    // Glyphs that will not come in time: the shot is of the window's next frame, as it is.
    if (Window* sw = ws.shot.window;
        ws.shot.wanted && sw && sw->text_waiting && !shot_waits_for_glyphs(app, *sw))
        sw->dirty = true;
    const bool any = some_window_dirty(app);
    if (!some_drawing_wanted(app) || ws.panes.empty()) return;
    // Nobody sees the windows: they are drawn again when the rest ends.
    if (display_resting(app)) {
        if (any) ++ws.rest.held;
        return;
    }
    if (ws.gfx.busy && ws.gfx.busy(app)) {
        for (Window* w : ws.windows)
            if (w->dirty) w->held_back = true;
        return;
    }
    std::vector<Drawn> drawn;
    for (Window* w : win_order(app)) {
        // The panel windows come last in the order; each panel draws its own below.
        if (w->panel != Panel_Kind::None) continue;
        if (!w->dirty || w->close_now) continue;
        if (ws.gfx.frame && !w->target) continue;
        if (w->handle && ws.sys.iconified && ws.sys.iconified(w->handle)) continue;
        int fw = 0, fh = 0;
        if (w->handle && ws.sys.framebuffer_size) ws.sys.framebuffer_size(w->handle, &fw, &fh);
        if (fw <= 0 || fh <= 0) {
            drawn.push_back({w, Draw_Result::Zero_Size});
            continue;
        }
        const int64_t began = monotonic_ns();
        w->text_missing = false;
        overlay_draw(app, *w, (float)fw, (float)fh);
        w->text_waiting = w->text_missing;
        bool ok = ws.gfx.frame ? ws.gfx.frame(app, *w, fw, fh) : true;
        drawn.push_back(
            {w, ok ? Draw_Result::Drawn : Draw_Result::Skipped, monotonic_ns() - began});
    }
    prefs_draw(app);
    people_draw(app);
    question_panel_draw(app);
    if (ws.gfx.pass_end) ws.gfx.pass_end(app);
    int64_t serial = ws.gfx.handed ? ws.gfx.handed(app) : 1;
    for (const Drawn& d : drawn) {
        Window* w = d.w;
        w->held_back = d.result == Draw_Result::Skipped;
        if (d.result != Draw_Result::Drawn) continue;
        w->frames++;
        frame_record_frame(w->timing, d.build_ns, monotonic_ns(), serial);
        w->timing.rows_built = w->timing.rows_kept = 0;
        for (const Pane* p : app.wins.panes) {
            w->timing.rows_built += p->rows_built;
            w->timing.rows_kept += p->rows_kept;
        }
        scroll_trace_frame(app, *w);
        wheel_frame_drawn(app, *w);
        if (ws.first_frame_ns == 0) {
            ws.first_frame_ns = monotonic_ns();
            memtrace("first frame");
        }
        // The first frame drawn with every glyph it asked for, and each window's 200th.
        if (!ws.whole_frame_marked && !w->text_waiting && w->frames >= 2) {
            ws.whole_frame_marked = true;
            memtrace("first frame no glyph missing");
        }
        if (w->frames == 200) memtrace("200 frames");
        bench_frame_handed(app, *w, serial);
        frame_event(app, *w);
        if (w->first_show) {
            w->first_show = false;
            // A carried tab's window hidden over a strip shows at the drop.
            const bool hidden =
                ws.tear.on && ws.tear.carried == w && ws.tear.hidden && !ws.tear.alone;
            if (!hidden && w->handle && ws.sys.show) ws.sys.show(w->handle);
            // A window opened in the background takes the focus only when it was given it
            // before it showed (a carried tab's window dropped as a window of its own).
            const bool takes = !w->background || ws.focused == w;
            if (!hidden && !test_home_set() && !ws.shot.wanted && !shot_run(app) && takes &&
                w->handle && ws.sys.focus)
                ws.sys.focus(w->handle);
            if (!w->background) {
                ws.focused = w;
                w->shown_at = monotonic_ns();
            }
            if (env_set("KIVOTERM_MEMTRACE"))
                std::fprintf(stderr,
                             "kivoterm: window w%lld shown %.1f ms after it was asked for\n",
                             (long long)w->id, (double)(monotonic_ns() - w->created_at) / 1e6);
        }
        w->dirty = w->redraw_again;
        w->redraw_again = false;
    }
    // A frame drawn on this thread is shown already.
    key_echoes_check(app);
}

} // namespace

// A refresh rate of 1 Hz stands for no pacing.
void monitor_check(App& app) {
    Wins& ws = app.wins;
    if (ws.monitor_check_done || !ws.focused || !ws.focused->handle || !ws.sys.monitor_of) return;
    ws.monitor_check_done = true;
    Monitor m;
    if (!ws.sys.monitor_of(ws.focused->handle, &m) || m.name == ws.monitor_seen) return;
    ws.monitor_seen = m.name;
    if (m.refresh >= 1 && ws.gfx.present_interval)
        (void)ws.gfx.present_interval(app, m.refresh == 1 ? 0 : 1'000'000'000 / m.refresh);
}

bool frames_wanted(App& app) {
    Wins& ws = app.wins;
    // While the windows rest, what waits to be drawn waits for the rest's end.
    const bool resting = display_resting(app);
    for (Window* w : ws.windows)
        if (!resting && (w->dirty || w->held_back)) return true;
    if (prefs_dirty(app) || people_dirty(app) || question_panel_dirty(app)) return true;
    if (ws.view.news && ws.view.news(app, false)) return true;
    // A program's end is work until the frame has handled it once (its split closed, or drawn
    // ended); from then on the split waits like any idle one.
    const bool bench = app.cl.bench.kind != Bench_Kind::None;
    for (Pane* p : ws.panes)
        if (term::Session* s = p->session.load();
            s && (s->wake_pending.load() || (s->ended.load() && !p->ended.load() && !bench)))
            return true;
    // A shot passing over frames that lack glyphs waits for their news, as the window does.
    if (ws.shot.wanted && ws.shot.window && !ws.shot.window->dirty &&
        shot_waits_for_glyphs(app, *ws.shot.window))
        return ws.shot.in_flight;
    return ws.shot.wanted || ws.shot.in_flight;
}

namespace {

void borders_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t,
                  arrange::Layout_Node* n) {
    if (!n || n->kind == arrange::Split::None) return;
    float s = w.ui_scale, gap = split_gap(app, w);
    render::UI_Color bg = ui(t.background), c = ui(t.faint);
    arrange::Rect g;
    const arrange::Rect& first = n->first->rect;
    if (n->kind == arrange::Split::Right) g = {first.x1, n->rect.y0, first.x1 + gap, n->rect.y1};
    else g = {n->rect.x0, first.y1, n->rect.x1, first.y1 + gap};
    render::ui_rect(b, g.x0, g.y0, g.x1, g.y1, bg);
    float u = std::max(1.0f, rnd(2 * s));
    render::UI_Color line = ui(colour_mix(t.faint, t.background, 0.35f));
    float grip_t = rnd(4 * s), grip_l = rnd(28 * s);
    render::UI_Color grip = n->hovered || n == w.mouse.divider ? ui(t.accent) : c;
    if (n->kind == arrange::Split::Right) {
        float x = rnd((g.x0 + g.x1 - u) / 2), cy = (g.y0 + g.y1) / 2;
        render::ui_rect(b, x, g.y0, x + u, g.y1, line);
        float gx = (g.x0 + g.x1 - grip_t) / 2;
        render::ui_round_rect(b, gx, cy - grip_l / 2, gx + grip_t, cy + grip_l / 2, grip_t / 2,
                              grip);
    } else {
        float y = rnd((g.y0 + g.y1 - u) / 2), cx = (g.x0 + g.x1) / 2;
        render::ui_rect(b, g.x0, y, g.x1, y + u, line);
        float gy = (g.y0 + g.y1 - grip_t) / 2;
        render::ui_round_rect(b, cx - grip_l / 2, gy, cx + grip_l / 2, gy + grip_t, grip_t / 2,
                              grip);
    }
    borders_draw(app, w, b, t, n->first);
    borders_draw(app, w, b, t, n->second);
}

} // namespace

void split_borders_draw(App& app, Window& w, render::UI_Batch& b, arrange::Layout_Node* n) {
    borders_draw(app, w, b, theme_ui_colours_kept(app.settings.vars.theme), n);
}

void overlay_draw(App& app, Window& w, float width, float height) {
    Wins& ws = app.wins;
    render::UI_Batch& b = w.batch;
    render::ui_batch_reset(b, width, height);
    // The font size glide and the splits' places first: the scene and the views follow them.
    glide_frame(app, w, frame_time_ns(app));
    layout_apply(app, w);
    background_tick(app);
    background_draw(app, w, b);
    if (scene_draw(app, w, b, width, height))
        scene_wants_frame(app, w, !app.sub.render.state || app.sub.render.state(app).cpu,
                          monotonic_ns());
    // The frame takes the theme afresh every frame, so a change of theme shows at the next one.
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    const float o = outline_width(app, w);
    if (ws.view.draw) ws.view.draw(app, w, b);
    // The bars end where the status lines begin; the hint labels lie over the text and the bar.
    scrollbars_draw(app, w, b, t);
    hints_draw(app, w);
    status_grounds_draw(app, w, b, t);
    status_lines_draw(app, w, b, t);
    job_card_draw(app, w, width);
    notices_draw(app, w, b, t);
    // A find bar wider than its split, and its tips, lie over the dividers.
    if (!w.zoomed) borders_draw(app, w, b, t, w.root);
    find_bars_draw(app, w, b, t);
    split_rings_draw(app, w, b, t);
    // The layers over the splits, bottom to top (input/layers.h).
    layers_draw(app, w, t, width, height);
    // The window's outline: a line of the border width along the edges.
    // With the outline inset the top line is left out and the others are a pixel thinner.
    const float line = w.edge ? o - 1 : o, top = w.edge ? 0 : line;
    if (app.settings.vars.window_outline == 0 || line <= 0) return;
    render::UI_Color edge = ui(outline_colour(t, app.settings.vars.window_outline == 2));
    if (top > 0) render::ui_rect(b, 0, 0, width, top, edge);
    render::ui_rect(b, 0, height - line, width, height, edge);
    render::ui_rect(b, 0, top, line, height - line, edge);
    render::ui_rect(b, width - line, top, width, height - line, edge);
}

bool blink_phase_on(const Window& w, int64_t blink_ms, int64_t now) {
    if (blink_ms < 1 || w.shown_at == 0) return true;
    const int64_t since = std::max<int64_t>(0, now - std::max(w.shown_at, w.blink_start));
    return since / (blink_ms * 1000000) % 2 == 0;
}

// Keys whose frames were shown since are measured, and a window whose cursor blinks is drawn
// again at each edge of the blink phase.
static void blink_tick(App& app) {
    key_echoes_check(app);
    const int64_t now = monotonic_ns();
    for (Window* w : app.wins.windows)
        if (w->cursor_blinking &&
            blink_phase_on(*w, app.settings.vars.blink_ms, now) != w->blink_drawn_on)
            w->dirty = true;
}

// The workspace --workspace names opens once the focused window has its first split.
static void start_requests_tick(App& app) {
    std::string& name = app.st.workspace_name;
    Window* w = app.wins.focused;
    if (name.empty() || !w || !w->focused) return;
    std::string message = workspace_open(app, *w, std::exchange(name, std::string()));
    if (message.rfind("Opened", 0) != 0) {
        std::fprintf(stderr, "kivoterm: %s\n", message.c_str());
        if (w->focused) flash(app, *w->focused, message);
    }
}

void frame(App& app) {
    Wins& ws = app.wins;
    frame_sigterm(app);
    // The windows' upkeep: only in passes of the main loop, never inside a window callback.
    if (!ws.callback_frame) {
        new_window_step(app);
        // The panel windows: made, placed, shown or let go as their panels want.
        gfx_switch_panels(app);
        prefs_frame(app);
        people_frame(app);
        question_panel_frame(app);
        tab_moves_run(app);
        close_buttons(app);
        win_close_now(app);
        win_dying_poll(app);
        monitor_check(app);
    }
    if (app.st.quit_requested) return;
    // A frame is on its way: its animations step to the time it will be shown.
    if (some_drawing_wanted(app)) frame_clock_prepare(app);
    jump_list_tick(app);
    history_panel_tick(app);
    pinch_tick(app);
    splits_scroll_tick(app);
    // Titles follow programs, folders and commands within a quarter of a second.
    const int64_t now = monotonic_ns(), shown_ns = frame_time_ns(app);
    for (Window* w : ws.windows) {
        strip_step(app, *w, shown_ns);
        if (now - w->title_applied_ns >= title_every_ns) title_update(app, *w);
    }
    frame_settings(app);
    if (!ws.callback_frame) frame_control(app);
    find_bars_tick(app);
    shell_window_tick(app);
    splits_watches_tick(app);
    watch_net_tick(app);
    account_poll(app);
    jobs_tick(app);
    notices_tick(app);
    prompt_style_tick(app);
    for (Pane* p : ws.panes) osc7_split(app, p);
    prompt_git_tick(app);
    links_tick(app);
    notepanel_tick(app);
    coach_tick(app);
    rules_tick(app);
    trig_tick(app);
    alarms_memory_check(app);
    activity_tick(app);
    calendar_tick(app);
    arrange_note_tick(app, monotonic_ns());
    notes_sync_tick(app, cloud_state(app));
    quick_tick(app);
    quick_alone_tick(app);
    start_requests_tick(app);
    restart_unkeep_tick(app);
    ssh_copies_tick(app);
    agents_tick(app);
    piped_input_tick(app);
    host_update_tick(app);
    auto_tick(app);
    crash_card_tick(app);
    splits_tick(app);
    key_mode_tick(app);
    shell_names_tick(app);
    if (session_save_tick(app)) jobs_save(app);
    blink_tick(app);
    draw_windows(app);
    idle_trim_tick(app);
    scroll_trace_flush(app, false);
}

void frame_sigterm(App& app) {
    if (app.st.sigterm_seen.exchange(0) == 1) {
        app.st.quit_requested = true;
        main_wake();
    }
}

void frame_settings(App& app) {
    std::string text;
    bool legacy = false, gone = false;
    if (app.watch_started && config_watch_take(app.watch, &text, &legacy, &gone)) {
        // A deleted settings file keeps every setting and is written again.
        if (gone) settings_save(app.settings);
        else config_watch_tick(app.settings, text, legacy);
    }
}

void frame_control(App& app) {
    ctl_tick(app.ctl, ctl_serve, &app);
    ctl_requests_tick(app);
}

void frame_duties(App& app) {
    frame_sigterm(app);
    ctl_tick(app.ctl, ctl_serve, &app);
    ctl_frame_tick(app);
    frame_settings(app);
}

} // namespace app
