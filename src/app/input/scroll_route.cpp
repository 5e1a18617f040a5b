// Scroll events: the window system's bare offsets become scroll events (wheel notches or
// precise touchpad movement), which go to the window's layers top down (layers.h), then to
// the font zoom with Control, to the program under the pointer when it takes the wheel, or
// else to the split's scroller (smooth scrolling) or to plain line scrolling with the fraction
// kept. The frame ticks each split's scroller and moves the view to its line. Entry points:
// wheel_input, scroll_precise, line_remainder_step, pane_line_snap, splits_scroll_tick. Covered by
// src/app/input/test/mouse_test.cpp.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/file.h"
#include "reducemotion/reducemotion.h"
#include "src/app/cards/activity_card.h"
#include "src/app/cards/calendar_card.h"
#include "src/app/core/app.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/input/input.h"
#include "src/app/input/layers.h"
#include "src/app/input/mouse.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// A coast has come to rest long before this many seconds.
constexpr double glide_reduced_end_s = 10;

double now_seconds() { return (double)monotonic_ns() / 1e9; }

int cell_height(App& app, Window& w, const Pane* p) {
    int cw = 0, ch = 0;
    if (p && app.wins.view.cell_size) app.wins.view.cell_size(app, w, *p, &cw, &ch);
    return ch > 0 ? ch : 16;
}

const term::Snapshot* snapshot_of(App& app, const Pane& p) {
    return app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
}

// The cell under the pointer in the split, for reports: the one a click there reports.
Grid_Hit pointer_cell(App& app, Window& w, const Pane& p) {
    return cell_at(app, w, p, w.pointer_x, w.pointer_y).hit;
}

void scroller_sync(App& app, Window& w, Pane& p, const term::Snapshot& snap) {
    touchscroll::Scroller& s = p.scroller;
    double ch = std::max(cell_height(app, w, &p), 1);
    const Setting_Vars& v = app.settings.vars;
    float scale = w.ui_scale;
    double top = p.rect.y0;
    double visible =
        std::max<double>(p.rect.y1 - (v.status_line ? std::round(status_line_height * scale) : 0),
                         top) -
        top;
    s.reduced = s.g.instant = !v.smooth_scroll || reducemotion::platform_reduced();
    s.snap = v.scroll_snap ? pane_line_snap : nullptr;
    s.snap_data = &p;
    s.lo = 0;
    s.hi = s.g.extent = std::max<double>((double)snap.sb_lines * ch, 0);
    s.band_limit = std::max(visible, 1.0);
    s.g.fling = false;
    if (s.state == touchscroll::State::Rest && s.band == 0)
        s.g.pos = s.g.target = std::clamp(s.g.pos, 0.0, s.g.extent);
}

void scroller_start(App& app, Window& w, Pane& p, const term::Snapshot& snap) {
    // A running scroller goes on unless something else moved the view since it last did (a
    // view in the session host reports its line a little later: only a resting one is taken
    // back).
    if (p.scroller_started &&
        (p.scroller.state != touchscroll::State::Rest || snap.scroll_offset == p.scroller_lines ||
         snap.sb_lines != p.scroller_sb_lines ||
         view_delay_catching_up(p.view_delay, snap.scroll_offset, p.scroller_lines,
                                monotonic_ns())))
        return;
    p.scroller = touchscroll::Scroller{};
    p.scroller.invert = false;
    scroller_sync(app, w, p, snap);
    double ch = std::max(cell_height(app, w, &p), 1);
    p.scroller.g.pos = p.scroller.g.target =
        std::clamp((double)snap.scroll_offset * ch, 0.0, p.scroller.g.extent);
    p.scroller_lines = snap.scroll_offset;
    p.scroller_sb_lines = snap.sb_lines;
    p.scroller_started = true;
}

// Lines to the view or the program, the window's fraction of a line kept; the view's own
// scrolling shows its scroll bar.
void line_scroll(App& app, Window& w, Pane& p, term::Session& s, const touchscroll::Scroll_Event& e,
                 bool program, uint8_t mods) {
    double lines = e.dy / std::max(cell_height(app, w, &p), 1);
    if (e.precise && e.phase == 1) w.mouse.line_rest = 0;
    int64_t whole = line_remainder_step(w.mouse.line_rest, lines);
    if (whole == 0) return;
    Grid_Hit c = pointer_cell(app, w, p);
    // Shift goes along: it is what keeps the wheel from a program that asked for the mouse.
    term::session_wheel(s, whole, c.column, c.row, term::Key_Mods{mods, 0});
    if (!program) p.scrolled_ns = monotonic_ns();
    w.dirty = true;
}

void font_zoom(App& app, Window& w, const touchscroll::Scroll_Event& e, double notches) {
    // A touchpad's fractions move the glide's target as a gesture, rounded when it ends.
    if (e.precise) {
        if (notches != 0)
            text_size_set(app, std::clamp(text_size_now(app) + (float)notches, 8.0f, 48.0f), true);
        if (e.phase == 3 || e.phase == 4) glide_gesture_end(app);
        return;
    }
    float base = text_size_now(app);
    w.mouse.zoom_rest += notches;
    while (std::fabs(w.mouse.zoom_rest) >= 1) {
        float step = w.mouse.zoom_rest > 0 ? 1.0f : -1.0f;
        w.mouse.zoom_rest -= step;
        base = std::clamp(base + step, 8.0f, 48.0f);
    }
    text_size_set(app, base);
}

} // namespace

int64_t line_remainder_step(double& rest, double lines) {
    if (!std::isfinite(lines)) return 0;
    if (rest != 0 && (rest > 0) != (lines > 0)) rest = 0; // a reversal drops the fraction
    double sum = rest + lines;
    double whole = std::trunc(sum);
    rest = sum - whole;
    return (int64_t)whole;
}

double pane_line_snap(void* split, void* context, double position, double direction) {
    (void)context;
    auto* p = static_cast<Pane*>(split);
    double ch = std::max<double>(p ? p->scroller_cell_h : 1, 1);
    double u = position / ch;
    double nearest = std::round(u);
    if (std::fabs(u - nearest) <= 0.001) return nearest * ch;
    return (direction >= 0 ? std::ceil(u) : std::floor(u)) * ch;
}

void wheel_input(App& app, Window& w, float y, bool precise) {
    if (!std::isfinite(y) || y == 0) return;
    double t = now_seconds();
    double c = cell_height(app, w, w.focused);
    int64_t n = std::max<int64_t>(app.settings.vars.wheel_lines, 1);
    touchscroll::Scroll_Event e;
    e.precise = scroll_precise(y, t, &app.wins.last_fraction_time) || precise;
    e.dy = (double)y * (double)n * c;
    e.t = t;
    scroll_route(app, w, e);
}

void scroll_route(App& app, Window& w, const touchscroll::Scroll_Event& e) {
    Pane* under = pane_at(app, w, w.pointer_x, w.pointer_y);
    double c = cell_height(app, w, w.focused);
    int64_t n = std::max<int64_t>(app.settings.vars.wheel_lines, 1);
    double notches = e.dy / std::max(c * (double)n, 1.0);
    // The calendar card's list and the Activity card's table take it first, untraced: what
    // they show is no split's scrolling.
    if (calendar_wheel(app, w, e)) return;
    if (activity_wheel(app, w, e)) return;
    Wins& ws = app.wins;
    if (!ws.trace_decided) {
        ws.trace_decided = true;
        std::string path = scroll_trace_path(std::getenv("KIVOTERM_SCROLL_TRACE"),
                                             app_dir_parts(App_Dir_Kind::Config));
        if (!path.empty()) touchscroll::recorder_open(ws.trace, path);
    }
    touchscroll::record_event(ws.trace, e);
    // The layers over the splits, top down (those that move through the physics read the
    // event itself).
    w.mouse.wheel_event = e;
    if (layers_wheel(app, w, notches, e.dy / std::max(c, 1.0))) return;
    // The modifiers held, as the last key event left them (the wheel's own event has none).
    uint8_t mods = w.mods;
    if (mods & term::Mod_Ctrl) {
        font_zoom(app, w, e, notches);
        return;
    }
    if (!under) return;
    term::Session* s = under->session.load();
    const term::Snapshot* snap = snapshot_of(app, *under);
    if (!s || !snap) return;
    bool shift = mods & term::Mod_Shift;
    bool program = (snap->mouse_mode != term::Mouse_Mode::Off && !shift) ||
                   (snap->alt_screen && (snap->modes & term::Mode_Alt_Scroll));
    if (program || !app.settings.vars.smooth_scroll) {
        line_scroll(app, w, *under, *s, e, program, mods);
        return;
    }
    if (e.dy == 0 && e.phase == 0 && e.momentum == 0) return;
    under->scroller_cell_h = cell_height(app, w, under);
    scroller_start(app, w, *under, *snap);
    scroller_sync(app, w, *under, *snap);
    touchscroll::feed(under->scroller, e, &app);
    // The scroll bar shows also when the view is at an end and cannot move.
    under->scrolled_ns = monotonic_ns();
    w.dirty = true;
}

void glide_start(App& app, Window& w, Pane& p, double speed) {
    const term::Snapshot* snap = snapshot_of(app, p);
    if (!snap || !std::isfinite(speed)) return;
    p.scroller_cell_h = cell_height(app, w, &p);
    scroller_start(app, w, p, *snap);
    scroller_sync(app, w, p, *snap);
    // A coast from here at that speed, as fingers let go of at that speed start one (a
    // positive speed goes back into the scroll-back); the scroll range stops it. With motion
    // reduced it ends at once where it would have come to rest.
    const double now = frame_time(app);
    touchscroll::Scroller& s = p.scroller;
    touchscroll::Glide& g = s.g;
    s.dir = speed > 0 ? 1 : speed < 0 ? -1 : 0;
    s.release_vel = speed;
    s.release_time = s.input_time = now;
    g.velocity = speed;
    g.momentum = true;
    g.momentum_time = now;
    s.state = touchscroll::State::Coast;
    if (s.reduced) (void)touchscroll::step(g, now + glide_reduced_end_s);
    w.dirty = true;
}

std::string scroll_trace_path(const char* variable, const std::string& config_folder) {
    if (variable && *variable) return variable;
    if (config_folder.empty()) return {};
    auto text = base::read_file(config_folder + "/scroll_trace", 4096);
    if (!text) return {};
    std::string_view line = *text;
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && std::isspace((unsigned char)line.front())) line.remove_prefix(1);
    while (!line.empty() && std::isspace((unsigned char)line.back())) line.remove_suffix(1);
    return std::string(line);
}

void scroll_trace_frame(App& app, Window& w) {
    touchscroll::Recorder& r = app.wins.trace;
    if (r.path.empty() || !r.started) return;
    Pane* p = pane_at(app, w, w.pointer_x, w.pointer_y);
    if (!p) p = w.focused;
    if (!p) return;
    const term::Snapshot* snap = snapshot_of(app, *p);
    // Whole lines and the part of a line the view is shifted by, as drawn.
    const double cell_h = std::max(cell_height(app, w, p), 1);
    const double shown =
        snap ? (double)snap->scroll_offset * cell_h + pane_scroll_px(*p, *snap, cell_h) : 0;
    touchscroll::record_frame(r, now_seconds(), shown, p->scroller.state);
}

void scroll_trace_flush(App& app, bool at_exit) {
    if (!app.wins.trace_decided) return;
    touchscroll::recorder_flush(app.wins.trace, at_exit ? 1e18 : now_seconds(), at_exit ? 0 : 1);
}

float pane_scroll_px(const Pane& p, const term::Snapshot& snap, double cell_h) {
    if (!p.scroller_started || !std::isfinite(p.scroll_pos)) return 0;
    const double ch = std::max(cell_h, 1.0), offset = (double)snap.scroll_offset;
    // Up to a line toward a neighbouring row the view holds; past the scroll-back's top or
    // its live end a bounce shows whole.
    constexpr double open = std::numeric_limits<double>::infinity();
    const double lo = snap.scroll_offset <= 0 ? -open : offset - (snap.below.present ? 0.999 : 0);
    const double hi =
        snap.scroll_offset >= snap.sb_lines ? open : offset + (snap.above.present ? 0.999 : 0);
    return (float)std::round((std::clamp(p.scroll_pos / ch, lo, hi) - offset) * ch);
}

void view_delay_asked(View_Delay& d, int64_t offset, int64_t now) {
    if (d.asked_count > 0 && d.asked[(d.asked_count - 1) % View_Delay::asked_kept] == offset)
        return;
    const int64_t slot = d.asked_count++ % View_Delay::asked_kept;
    d.asked[slot] = offset;
    d.asked_ns[slot] = now;
}

void view_delay_seen(View_Delay& d, int64_t offset, int64_t now) {
    if (offset == d.seen) return;
    d.seen = offset;
    const int64_t kept = std::min<int64_t>(d.asked_count, View_Delay::asked_kept);
    for (int64_t i = 1; i <= kept; ++i) { // the newest first
        const int64_t slot = (d.asked_count - i) % View_Delay::asked_kept;
        if (d.asked[slot] != offset) continue;
        const double took = double(now - d.asked_ns[slot]) / 1e9;
        const double e = d.estimate + (took - d.estimate) * 0.3;
        d.estimate = (float)std::clamp(e, 0.0, (double)view_delay_max_s);
        return;
    }
}

bool view_delay_catching_up(const View_Delay& d, int64_t shown, int64_t asked, int64_t now) {
    if (shown == asked) return false;
    const int64_t kept = std::min<int64_t>(d.asked_count, View_Delay::asked_kept);
    bool shown_asked = false;
    int64_t asked_ns = -1;
    for (int64_t i = 1; i <= kept; ++i) { // the newest first
        const int64_t slot = (d.asked_count - i) % View_Delay::asked_kept;
        if (d.asked[slot] == shown) shown_asked = true;
        if (d.asked[slot] == asked && asked_ns < 0) asked_ns = d.asked_ns[slot];
    }
    constexpr int64_t longest_ns = int64_t(2 * double(view_delay_max_s) * 1e9);
    return shown_asked && asked_ns >= 0 && now - asked_ns < longest_ns;
}

double view_velocity_step(View_Delay& d, double t, double lines) {
    constexpr int n = View_Delay::samples_kept;
    if (d.sample_count > 0) {
        const int64_t last = (d.sample_count - 1) % n;
        const double dt = t - d.sample_t[last];
        if (dt > 0) {
            const double v = (lines - d.sample_lines[last]) / dt;
            d.smoothed += (1 - std::exp(-dt / 0.04)) * (v - d.smoothed);
        }
    }
    const int64_t slot = d.sample_count++ % n;
    d.sample_t[slot] = t;
    d.sample_lines[slot] = lines;
    double ring = 0;
    for (int64_t i = 2; i <= std::min<int64_t>(d.sample_count, n); ++i) {
        const int64_t k = (d.sample_count - i) % n;
        if (t - d.sample_t[k] >= 0.05) {
            ring = (lines - d.sample_lines[k]) / (t - d.sample_t[k]);
            break;
        }
    }
    const bool same_sign = (ring > 0 && d.smoothed > 0) || (ring < 0 && d.smoothed < 0);
    return same_sign && std::fabs(ring) >= std::fabs(d.smoothed) ? d.smoothed : ring;
}

int64_t view_lead_target(double lines, double velocity, double estimate, bool wheel,
                         int64_t current, int64_t sb_lines, double scroller_velocity) {
    if (!std::isfinite(lines)) return current;
    const double lead = std::isfinite(velocity) ? velocity * estimate * (wheel ? 0.5 : 1.0) : 0;
    double t = std::round(lines + lead);
    t = std::clamp(t, std::floor(lines - 1), std::ceil(lines + 1));
    t = std::clamp(t, 0.0, (double)std::max<int64_t>(sb_lines, 0));
    if (t < 1 && lines > 0.001 && sb_lines >= 1) t = 1; // the live end only once there
    int64_t target = (int64_t)t;
    if (scroller_velocity > 0 && target < current && !(lines < double(current) - 0.001))
        target = current;
    if (scroller_velocity < 0 && target > current && !(lines > double(current) + 0.001))
        target = current;
    return target;
}

void splits_scroll_tick(App& app) {
    panel_scrollers_tick(app);
    const double t = frame_time(app);
    // Every split's, also those of tabs not shown: a glide goes on out of sight and has
    // ended where it should once its tab is shown again.
    for (Pane* p : app.wins.panes) {
        Window* w = window_of(p);
        if (!w || !p->scroller_started) continue;
        term::Session* s = p->session.load();
        if (!s) {
            p->scroller = touchscroll::Scroller{};
            p->scroller_started = false;
            w->dirty = true;
            continue;
        }
        const term::Snapshot* snap = snapshot_of(app, *p);
        if (!snap) continue;
        const int64_t now = monotonic_ns();
        view_delay_seen(p->view_delay, snap->scroll_offset, now);
        const bool catching_up =
            view_delay_catching_up(p->view_delay, snap->scroll_offset, p->scroller_lines, now);
        // Something else moved the view (a key, new input): the scroller lets go.
        if (snap->scroll_offset != p->scroller_lines && snap->sb_lines == p->scroller_sb_lines &&
            p->scroller.state == touchscroll::State::Rest && !catching_up) {
            p->scroller_started = false;
            continue;
        }
        p->scroller_cell_h = cell_height(app, *w, p);
        scroller_sync(app, *w, *p, *snap);
        double out = 0;
        bool moving = touchscroll::tick(p->scroller, &out, &app, t);
        double ch = std::max(p->scroller_cell_h, 1);
        // While it moves, the line asked of the session leads by how late the session's
        // view follows; at rest it is the line the scroller stands on.
        const double at = std::clamp(out, 0.0, p->scroller.hi) / ch;
        const double speed = view_velocity_step(p->view_delay, t, at);
        int64_t lines = (int64_t)std::llround(at);
        if (moving)
            lines = view_lead_target(at, speed, p->view_delay.estimate,
                                     p->scroller.state == touchscroll::State::Wheel,
                                     snap->scroll_offset, snap->sb_lines, p->scroller.g.velocity);
        if (lines != p->scroller_lines) {
            view_delay_asked(p->view_delay, lines, now);
            term::session_scroll_to(*s, lines);
            p->scroller_lines = lines;
            w->dirty = true;
        }
        p->scroller_sb_lines = snap->sb_lines;
        // The part of a line past the view's line shows as a pixel offset (pane_scroll_px).
        if (out != p->scroll_pos) w->dirty = true;
        p->scroll_pos = out;
        if (moving) {
            w->redraw_again = true;
        } else if (std::fabs(out - (double)lines * ch) > 0.005 * ch && p->scroller.band == 0) {
            // At rest between lines: brought to the nearest whole line, gliding when
            // motion is not reduced.
            double whole = std::clamp((double)lines * ch, 0.0, p->scroller.hi);
            if (p->scroller.reduced) {
                p->scroller.g.pos = p->scroller.g.target = whole;
                p->scroller.g.velocity = 0;
            } else {
                touchscroll::glide_reset(p->scroller, whole, t, 150);
            }
            w->redraw_again = true;
        } else if (view_delay_catching_up(p->view_delay, snap->scroll_offset, lines, now)) {
            // On its line, which the view does not show yet: the part of a line the view is
            // behind stays drawn until it does.
            w->redraw_again = true;
        } else {
            p->scroller_started = false;
        }
    }
}

} // namespace app
