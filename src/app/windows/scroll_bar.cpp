// The scroll bar of each shown split: its alpha (the auto bar's fade after a scroll), track and
// thumb geometry, drawing, and the pointer on it. Entry points in scroll_bar.h.
// Covered by src/app/find/test/find_bar_test.cpp and
// src/app/program/test/kivoterm_window_pictures_test.cpp.
#include "src/app/windows/scroll_bar.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "src/app/core/app.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

render::UI_Color ui(Colour c, float alpha) { return {c.r, c.g, c.b, c.a * alpha}; }

struct Bar_Place {
    const term::Snapshot* snap = nullptr;
    Scrollbar_Box box;
    int cell_h = 0;
};

Bar_Place place_of(App& app, Window& w, const Pane& p) {
    Bar_Place out;
    out.snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    out.cell_h = ch;
    // A film or a sound in the split covers its text area, the bar with it.
    if (!out.snap || ch < 1 || p.rect.empty() || p.media) return out;
    const Setting_Vars& v = app.settings.vars;
    float bottom = std::max(
        p.rect.y0, p.rect.y1 - (v.status_line ? std::round(status_line_height * w.ui_scale) : 0));
    out.box = scrollbar_box(p.rect.x1, p.rect.y0, bottom, (float)ch, out.snap->rows,
                            out.snap->sb_lines, (double)out.snap->scroll_offset);
    return out;
}

void move_view(App& app, Window& w, Pane& p, const Bar_Place& at, float thumb_top) {
    term::Session* s = p.session.load();
    if (!s || !at.snap) return;
    double back = scrollbar_back_at(at.box, thumb_top, at.snap->sb_lines);
    int64_t lines = std::clamp<int64_t>(std::llround(back), 0, at.snap->sb_lines);
    if (lines != at.snap->scroll_offset) term::session_scroll_to(*s, lines);
    p.scroller_started = false; // the smooth scroller starts afresh from where the bar put it
    p.scrolled_ns = monotonic_ns();
    w.dirty = true;
}

} // namespace

float scrollbar_alpha(uint8_t setting, Scrollbar_State state, bool near, int64_t scrolled_ns,
                      int64_t now_ns, bool back) {
    if (setting == 0) return 0;
    if (setting == 2 || state != Scrollbar_State::Normal) return 1;
    float fade = 0;
    if (near) {
        fade = 1;
    } else if (scrolled_ns != 0) {
        double t = (double)(now_ns - scrolled_ns) / 1e9;
        fade = (float)std::clamp(1 - (t - 1.5) / 0.3, 0.0, 1.0);
    }
    return back ? std::max(0.6f, fade) : fade;
}

Scrollbar_Box scrollbar_box(float x1, float y0, float y1, float cell_h, int64_t rows,
                            int64_t sb_lines, double back) {
    Scrollbar_Box b;
    b.shown = sb_lines >= 1 && rows >= 1 && y1 > y0;
    float wid = std::max(8.0f, std::round(cell_h * 12 / 21));
    float m = std::max(2.0f, std::round(2 * cell_h / 21));
    b.width = wid;
    b.margin = m;
    b.track = {x1 - wid + m, y0 + m, x1 - m, y1 - m};
    float len_all = y1 - y0;
    double all = (double)(rows + std::max<int64_t>(sb_lines, 0));
    float length = std::max(2 * cell_h, all > 0 ? (float)((double)rows * len_all / all) : len_all);
    length = std::min(length, len_all);
    float top = y0 + std::min(len_all - length,
                              std::max(0.0f, (float)(len_all * (1 - ((double)rows + back) / all))));
    b.thumb = {b.track.x0, top + m, b.track.x1, top + length - m};
    return b;
}

std::vector<Scrollbar_Tick> scrollbar_ticks(const Scrollbar_Box& box, float cell_h,
                                            std::span<const term::Mark_Run> runs, uint64_t top_line,
                                            int64_t rows, int64_t sb_lines, int64_t back,
                                            bool warnings, bool errors) {
    std::vector<Scrollbar_Tick> out;
    const float y0 = box.track.y0 - box.margin, y1 = box.track.y1 + box.margin;
    const float len_all = y1 - y0;
    const double all = double(std::max<int64_t>(sb_lines, 0) + rows);
    if (!box.shown || len_all <= 0 || all <= 0) return out;
    const float h = std::max(2.0f, std::round(cell_h * 3 / 21));
    // Lines from the oldest kept one: the first row's line less what lies above it.
    const double first = double(top_line) - double(sb_lines - back);
    auto y_of = [&](double index) {
        float y = std::round(float(len_all * index / all) + y0);
        return std::clamp(y, y0, std::max(y0, y1 - h));
    };
    auto put = [&](float y, uint8_t kind) {
        if (!out.empty() && out.back().y == y && out.back().kind == kind) return;
        out.push_back({y, kind});
    };
    for (const term::Mark_Run& r : runs) {
        const uint8_t kind = r.kind;
        if (r.count <= 0 || !(kind == term::Mark_Warning ? warnings
                              : kind == term::Mark_Error ? errors
                                                         : false))
            continue;
        // Lines outside what the bar spans draw nothing.
        double a = std::max(double(r.line) - first, 0.0);
        double b = std::min(double(r.line) + double(r.count) - 1 - first, all - 1);
        if (b < a) continue;
        if (len_all / all >= 1) {
            for (double i = a; i <= b; ++i) put(y_of(i), kind);
        } else {
            // More lines than pixels: the run covers every row from its first to its last, and
            // each is visited once however long the run.
            for (float y = y_of(a), end = y_of(b); y <= end; ++y) put(y, kind);
        }
    }
    return out;
}

Tick_Hit scrollbar_tick_at(std::span<const term::Mark_Run> runs, float cell_h, int64_t sb_lines,
                           int64_t rows, uint64_t base, float top, float bottom, float y,
                           bool warnings, bool errors) {
    Tick_Hit hit;
    if (runs.empty() || sb_lines <= 0 || rows <= 0 || !(bottom > top)) return hit;
    const double tolerance = std::max(std::round(4 * cell_h / 21), 3.0f) + 1;
    const double all = double(sb_lines + rows), span = bottom - top;
    double best = tolerance;
    for (const term::Mark_Run& r : runs) {
        if (r.count <= 0) continue;
        if (!(r.kind == term::Mark_Warning ? warnings : r.kind == term::Mark_Error && errors))
            continue;
        auto y_of = [&](double line) {
            return top + (double(sb_lines) + line - double(base)) / all * span;
        };
        // The line of the run whose tick lies nearest the press.
        double line = double(base) - double(sb_lines) + (y - top) / span * all;
        line = std::clamp(std::round(line), double(r.line), double(r.line) + r.count - 1);
        const double d = std::fabs(y_of(line) - y);
        if (d >= best) continue;
        best = d;
        hit.found = true;
        hit.offset = std::clamp<int64_t>(int64_t(base) + rows / 3 - int64_t(line), 0, sb_lines);
    }
    return hit;
}

double scrollbar_back_at(const Scrollbar_Box& box, float thumb_top, int64_t sb_lines) {
    // The thumb's travel spans the whole scroll-back, also when the thumb is held two cells
    // long: at the track's bottom the view is live, at its top the oldest line shows.
    const float y0 = box.track.y0 - box.margin, len_all = box.track.y1 + box.margin - y0;
    const float length = box.thumb.y1 - box.thumb.y0 + 2 * box.margin;
    const double f =
        std::clamp((double)(thumb_top - y0) / std::max(len_all - length, 1.0f), 0.0, 1.0);
    return (double)std::max<int64_t>(sb_lines, 0) * (1 - f);
}

bool scrollbar_fading(const Pane& p, int64_t now_ns) {
    return p.scrolled_ns != 0 && now_ns - p.scrolled_ns < scrollbar_hold_ns + scrollbar_fade_ns;
}

termdraw::Split_Bar scrollbar_of(App& app, Window& w, Pane& p, const Theme& t) {
    termdraw::Split_Bar bar;
    const Setting_Vars& v = app.settings.vars;
    if (v.scrollbar == 0 || p.rect.empty()) return bar;
    const int64_t now = monotonic_ns();
    Bar_Place at = place_of(app, w, p);
    if (!at.snap) return bar;
    // Any move of the view counts as a scroll for the fade, whatever moved it.
    if (at.snap->scroll_offset != p.bar_seen_offset) {
        if (p.bar_seen_offset >= 0) p.scrolled_ns = now;
        p.bar_seen_offset = at.snap->scroll_offset;
    }
    if (p.scrolled_ns != 0 && !scrollbar_fading(p, now)) p.scrolled_ns = 0;
    if (!at.box.shown) return bar;
    float a = scrollbar_alpha(v.scrollbar, p.bar_state, p.near_bar, p.scrolled_ns, now,
                              at.snap->scroll_offset >= 1);
    if (scrollbar_fading(p, now)) w.redraw_again = true;
    if (a <= 0.01f) return bar;
    bar.shown = true;
    const Find_Box& tr = at.box.track;
    const Find_Box& th = at.box.thumb;
    const float box[2][4] = {{tr.x0, tr.y0, tr.x1, tr.y1}, {th.x0, th.y0, th.x1, th.y1}};
    std::copy(box[0], box[0] + 4, bar.track);
    std::copy(box[1], box[1] + 4, bar.thumb);
    bar.radius = at.box.width / 2 - at.box.margin;
    bar.track_colour = ui(t.faint, a * 0.35f);
    Colour thumb = p.bar_state == Scrollbar_State::Dragging
                       ? t.accent
                       : colour_mix(t.faint, t.foreground,
                                    p.bar_state == Scrollbar_State::Hover ? 0.55f : 0.3f);
    bar.thumb_colour = ui(thumb, a);
    // Error and warning lines as ticks across the track, over the thumb.
    if (!v.scrollback_tint || !v.tint_ticks || at.snap->marks.len == 0) return bar;
    bar.tick_h = std::max(2.0f, std::round((float)at.cell_h * 3 / 21));
    for (const Scrollbar_Tick& k : scrollbar_ticks(
             at.box, (float)at.cell_h, {at.snap->marks.data, size_t(at.snap->marks.len)},
             at.snap->top_line, at.snap->rows, at.snap->sb_lines, at.snap->scroll_offset,
             v.tint_warnings && v.tint_warning_amount > 0, v.tint_error_amount > 0))
        bar.ticks.push_back({k.y, ui(k.kind == term::Mark_Error ? t.palette[1] : t.palette[3], a)});
    return bar;
}

void scrollbars_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || std::exchange(p->bar_in_view, false)) continue;
        termdraw::split_bar_draw(b, scrollbar_of(app, w, *p, t));
    }
}

bool scrollbar_pointer_move(App& app, Window& w, float x, float y) {
    if (app.settings.vars.scrollbar == 0) return false;
    bool dragging = false;
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        Bar_Place at = place_of(app, w, *p);
        if (p->bar_state == Scrollbar_State::Dragging) {
            move_view(app, w, *p, at, y - p->bar_grab);
            dragging = true;
            continue;
        }
        bool inside = p->rect.x0 <= x && x < p->rect.x1 && p->rect.y0 <= y && y < p->rect.y1;
        bool near = inside && at.box.shown && x >= p->rect.x1 - 2 * at.box.width;
        bool over = inside && at.box.shown && x >= at.box.track.x0 - at.box.margin;
        Scrollbar_State st = over ? Scrollbar_State::Hover : Scrollbar_State::Normal;
        if (near != p->near_bar || st != p->bar_state) {
            p->near_bar = near;
            p->bar_state = st;
            w.dirty = true;
        }
    }
    return dragging;
}

bool scrollbar_press(App& app, Window& w, float x, float y) {
    const Setting_Vars& v = app.settings.vars;
    if (v.scrollbar == 0) return false;
    int64_t now = monotonic_ns();
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        if (!(p->rect.x0 <= x && x < p->rect.x1 && p->rect.y0 <= y && y < p->rect.y1)) continue;
        Bar_Place at = place_of(app, w, *p);
        // The bar's track ends above the status row: presses there are the row's.
        if (!at.box.shown || x < at.box.track.x0 - at.box.margin ||
            y > at.box.track.y1 + at.box.margin)
            return false;
        // Only a bar that shows takes the press.
        if (scrollbar_alpha(v.scrollbar, p->bar_state, p->near_bar, p->scrolled_ns, now,
                            at.snap->scroll_offset >= 1) <= 0.01f)
            return false;
        const Find_Box& th = at.box.thumb;
        float length = th.y1 - th.y0 + 2 * at.box.margin;
        p->scroller_started = false; // any smooth scroll of the view stops
        Tick_Hit tick;
        if (v.scrollback_tint && v.tint_ticks)
            tick = scrollbar_tick_at(
                {at.snap->marks.data, size_t(at.snap->marks.len)}, (float)at.cell_h,
                at.snap->sb_lines, at.snap->rows,
                at.snap->top_line + uint64_t(std::max<int64_t>(at.snap->scroll_offset, 0)),
                at.box.track.y0 - at.box.margin, at.box.track.y1 + at.box.margin, y,
                v.tint_warnings && v.tint_warning_amount > 0, v.tint_error_amount > 0);
        if (y >= th.y0 - at.box.margin && y <= th.y1 + at.box.margin) {
            p->bar_grab = y - (th.y0 - at.box.margin);
        } else if (tick.found) {
            // A press near an error or warning tick shows that line; no drag starts.
            if (term::Session* s = p->session.load()) term::session_scroll_to(*s, tick.offset);
            p->scrolled_ns = now;
            w.dirty = true;
            return true;
        } else {
            // A press on the track brings the thumb's middle there, then drags it.
            p->bar_grab = length / 2;
            move_view(app, w, *p, at, y - p->bar_grab);
        }
        p->bar_state = Scrollbar_State::Dragging;
        w.dirty = true;
        return true;
    }
    return false;
}

bool scrollbar_release(App& app, Window& w) {
    bool ended = false;
    for (Pane* p : app.wins.panes) {
        if (p->bar_state != Scrollbar_State::Dragging) continue;
        p->bar_state = Scrollbar_State::Normal;
        p->scrolled_ns = monotonic_ns();
        ended = true;
    }
    if (ended) {
        w.dirty = true;
        scrollbar_pointer_move(app, w, w.pointer_x, w.pointer_y);
    }
    return ended;
}

} // namespace app
