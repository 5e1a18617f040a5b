// The three buttons at the right end of a split's status row (keep running, time stamps,
// notes): their squares, their drawing and a left press on them; and the split's notice line.
// Entry points in scroll_bar.h. Covered by src/app/find/test/find_bar_test.cpp.
#include <cmath>
#include <cstring>

#include "src/app/core/app.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "term/draw/view.h"
#include "uikit/paint.h"

namespace app {

namespace {

render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

constexpr Command button_commands[3] = {Command::Keep_Running, Command::Toggle_Timestamps,
                                        Command::Notepad};

} // namespace

Find_Box status_button_rect(Status_Button b, const arrange::Rect& split, float scale, int padding,
                            bool status_line) {
    if (!status_line) return {};
    float h = std::round(24 * scale), pad = std::round((float)padding * scale);
    float left = split.x1 - pad - h - (float)b * std::round(32 * scale);
    return {left, split.y1 - h, left + h, split.y1};
}

namespace {

// The key of what the buttons' strokes depend on.
uint64_t icons_key(const Pane& p, float scale, int padding, Colour on, Colour off) {
    uint64_t h = 0xcbf29ce484222325ull;
    auto put = [&](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        h = (h ^ u) * 0x100000001b3ull;
    };
    for (float f : {p.rect.x1, p.rect.y1, scale, (float)padding, p.keep_running ? 1.0f : 0.0f, on.r,
                    on.g, on.b, on.a, off.r, off.g, off.b, off.a})
        put(f);
    return h;
}

// The three buttons' strokes at their places.
void icons_stroke(render::UI_Batch& b, const Pane& p, const Theme& t, float s, int padding) {
    for (int i = 0; i < 3; ++i) {
        Find_Box r = status_button_rect((Status_Button)i, p.rect, s, padding, true);
        bool on = i == 0 && p.keep_running;
        Colour ink = on ? t.accent : colour_mix(t.faint, t.foreground, 0.45f);
        float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2, k = std::round(5 * s);
        float lw = std::max(1.0f, std::round(1.5f * s));
        if (i == 0) {
            // A pin: kept by the session host when the window goes.
            render::ui_circle(b, {cx, cy - k / 2}, k * 0.6f, ui(ink));
            render::Vec2 stem[2] = {{cx, cy - k / 2}, {cx, cy + k}};
            render::ui_line(b, stem, false, 1, lw, ui(ink));
        } else if (i == 1) {
            // A clock face with its hands.
            render::Vec2 ring[32];
            const render::Vec2* unit = render::ui_unit_circle32();
            for (int j = 0; j < 32; ++j) ring[j] = {cx + unit[j].x * k, cy + unit[j].y * k};
            render::ui_line(b, ring, true, 1, lw, ui(ink));
            render::Vec2 hands[3] = {{cx, cy - k * 0.6f}, {cx, cy}, {cx + k * 0.5f, cy}};
            render::ui_line(b, hands, false, 1, lw, ui(ink));
        } else {
            // A page with lines.
            for (int l = -1; l <= 1; ++l) {
                render::Vec2 row[2] = {{cx - k, cy + (float)l * k * 0.6f},
                                       {cx + k, cy + (float)l * k * 0.6f}};
                render::ui_line(b, row, false, 1, lw, ui(ink));
            }
        }
    }
}

} // namespace

void status_rows_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    const Setting_Vars& v = app.settings.vars;
    if (!v.status_line) return;
    const float s = w.ui_scale;
    const Colour off = colour_mix(t.faint, t.foreground, 0.45f);
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        // Stroking the round joins costs more than copying the triangles: the strokes are kept
        // until the split moves or the look changes.
        Kept_Geometry& kept = p->status_icons;
        const uint64_t key = icons_key(*p, s, v.padding, t.accent, off);
        if (!kept.valid || kept.key != key) {
            render::ui_batch_reset(kept.batch, render::ui_no_clip, render::ui_no_clip);
            icons_stroke(kept.batch, *p, t, s, v.padding);
            kept.key = key;
            kept.valid = kept.batch.glyph_reqs.len == 0;
        }
        termdraw::batch_append(b, kept.batch, 0, kept.batch.cmds.len, 0, 0);
    }
}

bool status_row_press(App& app, Window& w, float x, float y, bool left_press) {
    const Setting_Vars& v = app.settings.vars;
    if (!v.status_line) return false;
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        for (int i = 0; i < 3; ++i) {
            Find_Box r = status_button_rect((Status_Button)i, p->rect, w.ui_scale, v.padding, true);
            if (!r.holds(x, y)) continue;
            // Other buttons and releases over a button go no further.
            if (!left_press) return true;
            if (i == 0) keep_running_toggle(app, p);
            else if (app.hooks.command_run) app.hooks.command_run(app, w, button_commands[i]);
            w.dirty = true;
            return true;
        }
    }
    return false;
}

void notices_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    const float k = w.ui_scale, px = std::round(13 * k);
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty() || p->notice.empty()) continue;
        float tw = app.wins.view.label_width ? app.wins.view.label_width(app, px, p->notice)
                                             : 7 * (float)p->notice.size();
        float wdt = std::min(tw + 32 * k, p->rect.x1 - p->rect.x0 - 16 * k);
        float x0 = std::round((p->rect.x0 + p->rect.x1 - wdt) / 2), y0 = p->rect.y0 + 12 * k;
        uikit::Ui_Colours c{t.dark, ui(t.background), ui(t.foreground), ui(t.accent),
                            ui(colour_mix(t.background, t.foreground, 0.2f))};
        uikit::panel_shadow(b, c, k, x0, y0, x0 + wdt, y0 + 32 * k);
        if (app.wins.view.label)
            app.wins.view.label(app, b, x0 + 16 * k, std::round(y0 + 16 * k + 0.36f * px), px,
                                p->notice, ui(t.foreground));
    }
}

void notices_clear(App& app, Window& w) {
    for (Pane* p : app.wins.panes)
        if (p->tab && p->tab->window == &w && !p->notice.empty()) {
            p->notice.clear();
            w.dirty = true;
        }
}

} // namespace app
