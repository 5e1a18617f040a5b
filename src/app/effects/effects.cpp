// The split effects' registration, the settings pushed into them, and the effect pass of a
// window: dimming, the working light of each split with its fade and its "fx" events.
// Covered by src/app/effects/test/effects_test.cpp.
#include "src/app/effects/effects.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/clock.h"
#include "base/text.h"
#include "base/utf8.h"
#include "render/fx/run.h"
#include "render/soft/renderer.h"
#include "src/app/effects/styles.h"
#include "src/app/jobs/coach.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

constexpr const char* style_names[] = {
    "None",      "Sweep",         "Aurora",  "Lighthouse", "Breath", "Tide",    "Sunlight",
    "Fireflies", "Constellation", "Ripples", "Sparks",     "Embers", "Rainbow", "Automatic"};
constexpr int fx_event_kind = 6; // "fx" on the control port's event stream

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// The frame's palette by index, through the theme (the fixed palette outside a frame's pass).
render::UI_Color theme_slot(uint8_t slot) {
    const Style_Frame* f = style_frame();
    if (!f || !f->theme) return fx::fixed_palette(slot);
    return theme_role_colour(*f->theme, slot);
}

std::string_view theme_id(const App& app) {
    std::span<const Theme_Choice> e = theme_entries();
    if (e.empty()) return {};
    size_t i = std::min<size_t>(app.settings.vars.theme, e.size() - 1);
    return e[i].id;
}

Effects_State& state(App& app) { return held_get(app.effects); }

float sweep_colour_value(uint8_t c) {
    switch (c) {
    case 1: return -(float)((240 << 16 | 168 << 8 | 105) + 1);
    case 2: return -(float)((128 << 16 | 212 << 8 | 217) + 1);
    default: return 1.0f;
    }
}

// The split's command: how long it has run, < 0 when none runs.
double command_age(const term::Snapshot* snap, int64_t wall_now) {
    if (!snap || snap->blocks.empty()) return -1;
    const term::Command_Block& b = snap->blocks.back();
    if (b.output_line < 0 || b.end_line >= 0 || b.started_ns <= 0) return -1;
    return (double)(wall_now - b.started_ns) / 1e9;
}

void last_rows_of(const term::Snapshot& s, std::vector<std::string>& out) {
    out.clear();
    int64_t first = std::max<int64_t>(0, s.rows - 12);
    for (int64_t r = first; r < s.rows; ++r) {
        std::string text;
        for (int64_t c = 0; c < s.cols; ++c) {
            int32_t cp = s.cells[(size_t)(r * s.cols + c)].cp;
            if (cp < 1 || cp > 0x10FFFF) text += ' ';
            else base::utf8_append(text, cp >= 'A' && cp <= 'Z' ? (uint32_t)cp + 32 : (uint32_t)cp);
        }
        out.push_back(std::move(text));
    }
}

} // namespace

render::UI_Color theme_role_colour(const Theme& t, uint8_t role) {
    switch (role) {
    case 2: return ui(t.foreground);
    case 3: {
        const Colour muted =
            colour_mix(colour_mix(t.foreground, t.background, 0.45f), t.background, 0.06f);
        return ui(contrast_fix(muted, t.background, 5));
    }
    case 4: return ui(t.background);
    case 5: return ui(t.faint); // the interface's border colour
    default: return ui(t.accent);
    }
}

void waiting_style_effective(App& app) {
    Effects_State& e = state(app);
    Waiting_Style s = waiting_style_resolve(app.settings.vars.waiting_effect, theme_id(app));
    e.in_force = s;
    fx::set_on(e.sweep, s == Waiting_Style::Sweep);
    fx::set_on(e.aurora, s == Waiting_Style::Aurora);
    fx::set_on(e.waiting, s >= Waiting_Style::Lighthouse && s <= Waiting_Style::Rainbow);
}

void effect_uniforms_push(App& app) {
    Effects_State& e = state(app);
    if (e.started_ns == 0) return;
    const Setting_Vars& v = app.settings.vars;
    fx::set_value(e.sweep, 0, (float)v.sweep_strength);
    fx::set_value(e.sweep, 1, (float)v.sweep_round);
    fx::set_value(e.sweep, 2, (float)v.sweep_tail);
    fx::set_value(e.sweep, 3, (float)v.sweep_glow);
    fx::set_value(e.sweep, 4, sweep_colour_value(v.sweep_colour));
    waiting_style_effective(app);
    fx::set_value(e.aurora, 0, (float)v.aurora_strength);
    fx::set_value(e.aurora, 1, (float)v.aurora_height);
    fx::set_value(e.aurora, 2, (float)v.aurora_period);
    fx::set_value(e.dim, 0, (float)v.split_dim_amount);
    fx::set_on(e.dim, v.split_dim);
    tint_rules_set(app, v.scrollback_tint, v.tint_builtin, v.tint_error_words,
                   v.tint_warning_words);
    if (app.wins.focused) app.wins.focused->dirty = true;
}

void effects_start(App& app) {
    Effects_State& e = state(app);
    if (e.started_ns != 0) return;
    e.started_ns = base::monotonic_raw_ns();
    fx::Builtin_Draws d;
    d.beacon_light = beacon_draw;
    d.sweep = sweep_draw;
    d.sweep_cost = sweep_cost;
    d.split_dim = split_dim_draw;
    d.aurora = aurora_draw;
    d.waiting = waiting_effect_draw;
    std::vector<fx::Effect> defs = fx::builtin_effects(d);
    fx::Effect_Id* ids[] = {&e.beacon, &e.sweep, &e.dim, &e.aurora, &e.waiting};
    // An effect that fails to register keeps id 0, which every fx call ignores: it is never
    // drawn, and the others go on.
    for (size_t i = 0; i < defs.size(); ++i) {
        *ids[i] = fx::lookup(defs[i].key);
        if (*ids[i] == 0) *ids[i] = fx::register_effect(defs[i]);
    }
    effect_uniforms_push(app);
}

Light_In light_in_of(App& app, const Pane& p, int64_t now) {
    Light_In li;
    li.now = now;
    li.agent_split = p.fx.agent_split;
    li.command_age = command_age(app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr,
                                 base::wall_ns());
    li.waiting_always = app.settings.vars.waiting_always;
    li.stored = app.settings.vars.waiting_effect;
    li.agent_light_ns = agent_light_ns();
    return li;
}

bool effects_due(App& app, const Pane& p) {
    const Split_Fx& f = p.fx;
    if (f.play_until != 0 && f.play_until <= base::monotonic_ns()) return true;
    if (!app.settings.vars.waiting_long_command || !app.wins.view.snapshot) return false;
    const double age = command_age(app.wins.view.snapshot(app, p), base::wall_ns());
    return (age > 2.0) != f.busy;
}

bool split_busy_update(App& app, const Window& w, Pane& p, const term::Snapshot* snap, int64_t now,
                       int64_t wall, bool* ask_frame) {
    Split_Fx& f = p.fx;
    Busy_In bi;
    bi.now = now;
    bi.agent_split = f.agent_split;
    bi.command_age = command_age(snap, wall);
    bi.long_command = app.settings.vars.waiting_long_command;
    bi.focused = &p == w.focused;
    bi.last_key_ns = w.timing.key_pending_ns;
    std::vector<std::string> rows;
    if (snap) {
        // This split's own rows: a screen that did not change is still looked at again
        // now and then, and must not be judged by the rows of another split.
        bi.screen_gen = snap->generation;
        last_rows_of(*snap, rows);
        bi.last_rows = rows;
    }
    // The agent coach's markers (lower case), its file read while the list is empty.
    Coach_Config& coach = app.ctl.splits.coach;
    if (coach.busy.empty()) coach_config_tick(app);
    bi.markers = coach.busy;
    bi.ask_frame = ask_frame;
    const bool busy = agent_busy_line(f, bi);
    if (busy && !f.busy) f.busy_since = now;
    if (!busy) f.busy_since = 0;
    f.busy = busy;
    return busy;
}

bool agent_stopped_check(App& app, Pane& p, int64_t now) {
    Split_Fx& f = p.fx;
    Window* w = window_of(&p);
    // A split in sight was judged by its window's effect pass; the others are judged here.
    if (f.agent_split && w && !(p.tab == w->current_tab && !p.rect.empty())) {
        const term::Snapshot* snap =
            app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
        bool ask = false;
        split_busy_update(app, *w, p, snap, now, base::wall_ns(), &ask);
        if (ask) w->redraw_again = true; // the 0.3 s rule wants another look soon
    }
    std::vector<int64_t>& was = state(app).agents_busy;
    auto at = std::find(was.begin(), was.end(), p.id);
    const bool busy = f.agent_split && f.busy, before = at != was.end();
    if (busy && !before) was.push_back(p.id);
    if (!busy && before) was.erase(at);
    return before && !busy;
}

namespace {

// Whether KL_FX_AT holds an effect's clock at a time (read once): pictures of moving lights.
bool clock_held() {
    static const bool held = [] {
        const char* v = std::getenv("KL_FX_AT");
        return v && fx::held_parse(v).has_value();
    }();
    return held;
}

} // namespace

void effects_pass(App& app, Window& w, render::UI_Batch& b) {
    Effects_State& e = state(app);
    // A beacon lit before the person turned beacons off goes out with them.
    if (!app.settings.vars.beacon)
        for (Pane* p : app.wins.panes)
            if (p->fx.beacon) beacon_stop(app, p);
    if (e.started_ns == 0 || !w.current_tab) return;
    const Setting_Vars& v = app.settings.vars;
    if (waiting_style_resolve(v.waiting_effect, theme_id(app)) != e.in_force)
        waiting_style_effective(app);
    const int64_t started = base::monotonic_ns();
    const Theme& theme = theme_ui_colours_kept(v.theme);
    fx::Fx_Frame_Ctx fc;
    fc.scale = w.ui_scale > 0 ? w.ui_scale : 1.0f;
    fc.colour_of = theme_slot;
    // Pixel effects are drawn by the CPU renderer unless the GPU draws the frame (Vulkan).
    render::Renderer* r = app.wins.gfx.renderer ? app.wins.gfx.renderer(app) : nullptr;
    fc.backend = r && !r->cpu ? r->backend : renderchoice::Backend::Software;
    // The lights stand still where the program draws with its CPU renderer; OpenGL (whose
    // pixel effects the CPU renderer makes all the same) and Vulkan draw them moving.
    const bool software = !r || r->backend == renderchoice::Backend::Software;
    Style_Frame sf;
    sf.vars = &v;
    sf.theme = &theme;
    sf.theme_id = theme_id(app);
    if (app.wins.view.label && app.wins.view.emoji_ready && app.wins.view.emoji_ready(app)) {
        sf.emoji_user = &app;
        sf.emoji = [](void* user, render::UI_Batch& b, std::string_view text, float x, float y,
                      float px, float alpha) {
            App& a = *static_cast<App*>(user);
            const int64_t drawn = b.image_verts.len;
            const float advance = a.wins.view.label(a, b, x, y, px, text, {1, 1, 1, alpha});
            // No picture queued: the emoji is still being made.
            return b.image_verts.len > drawn ? advance : 0.0f;
        };
    }
    fc.user = &sf;
    fx::frame_begin(fc);
    const bool reduced = fx::registry().frame.reduced_motion;
    // The effects' frame clock is the one no time adjustment slews.
    const double now_s = (double)(base::monotonic_raw_ns() - e.started_ns) / 1e9;
    const int64_t wall = base::wall_ns();

    std::vector<Pane*> shown;
    for (Pane* p : app.wins.panes)
        if (p->tab == w.current_tab && !p->rect.empty()) shown.push_back(p);
    const bool dimming = shown.size() >= 2 && !w.zoomed;
    bool ask_frame = false;
    for (Pane* p : shown) {
        Split_Fx& f = p->fx;
        const double dt = f.last_pass == 0 ? 0 : (double)(started - f.last_pass) / 1e9;
        f.last_pass = started;
        const arrange::Rect& r = p->rect;
        // Dimming.
        const float target = dimming && v.split_dim && p != w.focused ? 1.0f : 0.0f;
        if (f.dim != target) {
            if (reduced) f.dim = target;
            else if (f.dim < target) f.dim = std::min(target, f.dim + (float)(dt / 0.15));
            else f.dim = std::max(target, f.dim - (float)(dt / 0.15));
            ask_frame = true;
        }
        if (f.dim > 0 && v.split_dim) {
            fx::Fx_Placement at;
            at.rect[0] = r.x0, at.rect[1] = r.y0, at.rect[2] = r.x1, at.rect[3] = r.y1;
            at.amount = f.dim;
            fx::effect_draw(&b, e.dim, at, now_s);
        }
        // Busy and lit.
        const term::Snapshot* snap =
            app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
        const bool busy = split_busy_update(app, w, *p, snap, started, wall, &ask_frame);
        const Light_In li = light_in_of(app, *p, started);
        bool lit = false;
        const bool still = progress_light_state(f, busy, li, &lit);
        const bool on = lit || f.beacon;
        if (on != f.lit) {
            f.lit = on;
            if (app.settings.host.event) {
                std::string extra = base::str_printf(
                    "\"state\":\"%s\",\"effect\":\"%s\",\"working\":%s", on ? "playing" : "stopped",
                    style_names[(size_t)e.in_force], busy ? "true" : "false");
                app.settings.host.event(app.settings, fx_event_kind, (uint64_t)p->id, extra);
            }
        }
        const float before = f.light;
        if (on) f.light = std::min(1.0f, f.light + (float)(dt / 0.3));
        else f.light = std::max(0.0f, f.light - (float)(dt / 0.4));
        if (f.light != before || (on && f.light < 1)) ask_frame = true;
        if (f.light > 0 && (e.in_force != Waiting_Style::None || f.beacon)) {
            fx::Effect_Id id = f.beacon                              ? e.beacon
                               : e.in_force == Waiting_Style::Sweep  ? e.sweep
                               : e.in_force == Waiting_Style::Aurora ? e.aurora
                                                                     : e.waiting;
            fx::Fx_Placement at;
            at.rect[0] = r.x0, at.rect[1] = r.y0, at.rect[2] = r.x1, at.rect[3] = r.y1;
            at.radius = std::round(w.ui_scale * 8);
            int cw = 0, ch = 0;
            if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, *p, &cw, &ch);
            const double cursor_row = snap ? (double)snap->cursor_row : 0;
            at.anchor[0] = r.x0 + 0.5f * (r.x1 - r.x0);
            at.anchor[1] = r.y0 + (float)((cursor_row + 0.5) * ch);
            at.amount = f.light;
            at.phase = (float)(p->id % 7) / 7.0f;
            // The CPU renderer draws every light still (its frames are the processor's) unless
            // a test holds a clock; reduced motion stills every light in the runner; otherwise
            // the beacon always moves.
            at.still = (software && !clock_held()) || (still && !f.beacon);
            if (!f.beacon && !still) f.clock += std::min(dt, 0.1);
            at.clock = (float)std::fmod(f.clock, 86400.0);
            sf.snap = snap;
            sf.cell_w = (float)cw, sf.cell_h = (float)ch;
            const Text_Origin o = split_text_origin(app, w, *p, (float)ch);
            sf.text_x = o.x, sf.text_y = o.y;
            fx::effect_draw(&b, id, at, now_s);
            sf.snap = nullptr;
        }
    }
    const double wake = fx::frame_end(now_s);
    if (ask_frame || wake <= now_s + 0.05) w.redraw_again = true;
    fx::registry().frame.user = nullptr;
    effects_timing_note(e.timing, (float)((double)(base::monotonic_ns() - started) / 1e6));
}

} // namespace app
