// The text-size glide: its physics (critically damped springs stepped at 120 a second, the
// request and the decision to round or end) and the program's side (measuring the cell sizes,
// the splits whose bottom row stays in place, writing `font_px` once it settled).
// Covered by src/app/windows/test/font_glide_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/clock.h"
#include "kivopdf/pdf/font.h"
#include "src/app/core/app.h"
#include "src/app/core/glide_state.h"
#include "src/app/settings/change.h"
#include "src/app/windows/font_glide.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"

namespace app {

namespace {

// The springs' stiffness and damping in one number: a larger value makes a quicker glide.
constexpr double omega = 18;                 // per second
// e^(-0.15) for 18 a second and a step of 1/120 s. It is written out, so it has to be changed
// together with `omega` or the step.
constexpr double decay = 0.8607079764250578; // e^(-omega x step)
// For the scale springs these are in logarithms of the scale: 0.0002 is about 0.02 % of the size.
// For the offset springs they are in pixels.
constexpr double snap_distance = 0.0002, snap_speed = 0.002;
constexpr double offset_rest_speed = 0.001;
constexpr float size_min = 8, size_max = 48;

} // namespace

// One step by the exact solution for critical damping, so a spring starting from rest does not
// overshoot. From value 1 at rest towards 0, `t` is 18 x 1 / 120 = 0.15, the new value 1.15 x
// 0.8607 = 0.990 and the new speed -2.32.
void glide_spring_step(Glide_Spring& s, double target) {
    s.prev = s.value;
    double d = s.value - target;
    double t = (s.vel + omega * d) * glide_step_s;
    s.value = target + (d + t) * decay;
    s.vel = (s.vel - omega * t) * decay;
    // The decay alone only comes ever closer to the target. glide_settled compares for equality,
    // so without this snap the glide would hardly end.
    if (std::fabs(s.value - target) < snap_distance && std::fabs(s.vel) < snap_speed) {
        s.value = target;
        s.vel = 0;
    }
}

// Takes a wanted size into the glide's state and tells the caller what came of it. A gesture may
// ask for fractions such as 13.4, which glide_decide rounds later; other requests are rounded
// here.
Glide_Ask glide_request(Font_Glide& g, float font_px, float px, bool gesture, bool smooth,
                        int64_t now, float* now_px) {
    if (!std::isfinite(px)) return Glide_Ask::Nothing;
    px = std::clamp(px, size_min, size_max);
    if (!gesture) px = std::round(px);
    // Without smooth movement a running glide is dropped, with its figures kept, and the size is
    // handed back whole, 13.4 as 13. No other branch writes *now_px.
    if (!smooth) {
        g = Font_Glide{.stats = g.stats};
        if (px == font_px) return Glide_Ask::Nothing;
        *now_px = std::round(px);
        return Glide_Ask::Now;
    }
    if (gesture) {
        // Has to come before the target is replaced below, as it compares with the size in force
        // until now. glide_decide rounds a fractional target this way.
        g.direction = px > glide_size(g, font_px) ? 1.0f : -1.0f;
        g.gesture_ended = false;
    }
    Glide_Ask ask = Glide_Ask::Moved;
    if (!g.on) {
        // Only a resting glide ignores the size already set. A running one has to accept it, since
        // that is a request to glide back.
        if (px == font_px) return Glide_Ask::Nothing;
        g.on = true;
        g.stats = Glide_Stats{}; // a glide's figures are its own, commits too
        ask = Glide_Ask::Started;
    }
    g.target = px;
    // Set again by each request, so the waits in glide_decide count from the last one.
    g.start_ns = now;
    return ask;
}

// Drawn between the last two steps by the time left over: with half a step left, halfway from
// `prev` to `value`. This keeps the movement even when frames and steps do not line up.
double glide_drawn(const Glide_Window& gw, const Glide_Spring& s) {
    return s.prev + (gw.acc / glide_step_s) * (s.value - s.prev);
}

// Moves a window's springs on by fixed steps, whatever the frame rate: a frame of 1/60 s makes two
// steps, and a shorter one may make none and just add to `acc`. Returns the number of steps.
int64_t glide_advance(Font_Glide& g, Glide_Window& gw, std::span<const Glide_Offset> offsets,
                      double width_ratio, double height_ratio, int64_t now) {
    double dt = double(now - gw.last_ns) / 1e9;
    if (!(dt >= 0)) dt = 0; // a clock that went back steps nothing
    // The first frame has no frame before it to measure from. The figure takes the full gap,
    // before the cap below.
    if (g.stats.frames > 0) g.stats.max_gap_s = std::max(g.stats.max_gap_s, dt);
    // After a long stall the glide goes on from where it was instead of jumping over the missed
    // time.
    gw.acc += std::min(dt, glide_gap_cap_s);
    gw.last_ns = now;
    // In logarithms, doubling and halving are equally far from 0 (+0.693 and -0.693), and 0 is the
    // unscaled size the springs start from.
    const double tw = std::log(width_ratio), th = std::log(height_ratio);
    int64_t steps = 0;
    // A hair under a step is a step: the sum of gaps that should make whole steps loses bits.
    while (gw.acc >= glide_step_s - 1e-12) {
        // The tolerance above can leave a tiny negative rest, which is made 0.
        gw.acc = std::max(0.0, gw.acc - glide_step_s);
        glide_spring_step(gw.w, tw);
        glide_spring_step(gw.h, th);
        for (const Glide_Offset& o : offsets) glide_spring_step(*o.spring, o.target);
        ++steps;
    }
    Glide_Stats& st = g.stats;
    double drawn = glide_drawn(gw, gw.h);
    if (st.frames > 0) {
        double step = drawn - st.last_drawn;
        st.max_step = std::max(st.max_step, std::fabs(step));
        if (step != 0) {
            double toward = th - drawn;
            // A step away from the target counts as a reversal, unless what remains is within
            // 0.001, where it could not be seen.
            bool moving_away = (step > 0) != (toward > 0);
            if (moving_away && std::fabs(toward) > 0.001) ++st.reversals;
        }
    }
    ++st.frames;
    st.last_drawn = drawn;
    st.last_target = th;
    st.total = std::max(st.total, std::fabs(th));
    return steps;
}

// Equality holds because glide_spring_step puts a resting spring exactly on the same logarithm.
// `prev` has to match too, or the drawn value would still be moving. Offsets need only be at rest.
bool glide_settled(const Glide_Window& gw, double width_ratio, double height_ratio,
                   std::span<const Glide_Offset> offsets) {
    const double tw = std::log(width_ratio), th = std::log(height_ratio);
    if (gw.w.value != tw || gw.w.prev != tw || gw.h.value != th || gw.h.prev != th) return false;
    for (const Glide_Offset& o : offsets)
        if (o.spring->prev != o.spring->value || std::fabs(o.spring->vel) > offset_rest_speed)
            return false;
    return true;
}

// A fractional target is first made whole in the gesture's direction, 14.3 to 15 when growing and
// to 14 when shrinking. True comes on a later call, once the springs rest there and the minimum
// time has passed.
bool glide_decide(Font_Glide& g, bool settled, int64_t now) {
    if (!g.on) return false;
    const bool whole = g.target == std::round(g.target);
    if (!whole) {
        if (g.gesture_ended || now - g.start_ns >= glide_round_ns)
            g.target = g.direction > 0 ? std::ceil(g.target) : std::floor(g.target);
        // `settled` was measured against the fractional target, so it cannot end the glide in this
        // call.
        return false;
    }
    if (!settled || now - g.start_ns < glide_min_ns) return false;
    // The target is left in place: glide_frame writes it to the settings afterwards.
    g.on = false;
    ++g.stats.commits;
    g.gesture_ended = false;
    return true;
}

// ---- the program's side ----

namespace {

// The cell size at a text size in the window's pixels.
void cell_at(App& app, const Window& w, float px, int* cw, int* ch) {
    *cw = *ch = 0;
    // The hook may be absent or leave the sizes at 0; the font's metrics then stand in, as
    // `ratios` divides by the result.
    if (app.wins.view.cell_size_at) app.wins.view.cell_size_at(app, px * w.ui_scale, cw, ch);
    if (*cw < 1 || *ch < 1) {
        pdf::Font_Metrics m =
            pdf::font_metrics(nullptr, px * w.ui_scale, app.settings.vars.line_height);
        *cw = (int)m.cell_w, *ch = (int)m.cell_h;
    }
}

// The scale ratios the window's springs head for.
void ratios(App& app, const Window& w, double* rw, double* rh, int* new_h, int* old_h) {
    const Font_Glide& g = app.wins.glide;
    const float font_px = app.settings.vars.font_px;
    int nw, nh, ow, oh;
    cell_at(app, w, g.target, &nw, &nh);
    cell_at(app, w, font_px, &ow, &oh);
    *new_h = nh, *old_h = oh;
    // Cells are whole pixels, so a whole target uses the measured cells: 14 to 15 with widths of 8
    // and 9 gives 1.125, not 1.071. The last drawn frame then matches the text laid out anew. A
    // fractional size has no layout to match.
    if (g.target != std::round(g.target)) {
        *rw = *rh = double(g.target) / double(font_px);
    } else {
        *rw = double(nw) / double(ow);
        *rh = double(nh) / double(oh);
    }
}

// Zero is a scale of 1 and no shift. `last_ns` has to be the present time, or the next frame would
// count a gap from 0.
void zero_all(App& app, int64_t now) {
    for (Window* w : app.wins.windows) {
        w->glide = Glide_Window{};
        w->glide.last_ns = now;
    }
    for (Pane* p : app.wins.panes) p->glide.offset = Glide_Spring{};
}

// Whether a split's bottom row stays in place while the size glides: it shows the live screen
// (not the scroll-back, not the alternate screen) with the cursor on one of its last two rows.
bool follows_bottom(App& app, const Pane& p) {
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    return snap && snap->rows > 0 && snap->scroll_offset == 0 && !snap->alt_screen &&
           snap->cursor_row >= snap->rows - 2;
}

} // namespace

float text_size_now(const App& app) {
    return glide_size(app.wins.glide, app.settings.vars.font_px);
}

void text_size_set_at(App& app, float px, bool gesture_step, int64_t now) {
    float set = 0;
    Glide_Ask ask = glide_request(app.wins.glide, app.settings.vars.font_px, px, gesture_step,
                                  app.settings.vars.smooth_scroll, now, &set);
    if (ask == Glide_Ask::Nothing) return;
    if (ask == Glide_Ask::Now) {
        zero_all(app, now);
        char text[16];
        std::snprintf(text, sizeof text, "%.0f", (double)set);
        setting_change(app.settings, "font_px", text, Change_By::Keys);
        mark_all_dirty(app);
        return;
    }
    // Decided once for the whole glide, so a cursor that moves meanwhile does not make the text
    // jump. A request during a glide changes the target and leaves the springs their place and
    // speed.
    if (ask == Glide_Ask::Started) {
        zero_all(app, now);
        for (Pane* p : app.wins.panes) p->glide.follows = follows_bottom(app, *p);
    }
    mark_all_dirty(app);
}

void text_size_set(App& app, float px, bool gesture_step) {
    text_size_set_at(app, px, gesture_step, base::monotonic_ns());
}

void glide_gesture_end(App& app) {
    if (app.wins.glide.on) app.wins.glide.gesture_ended = true;
}

// Moves one window's springs, then asks whether the glide, which all windows share, is to be
// rounded or ended. The first window found settled ends it for all of them.
void glide_frame(App& app, Window& w, int64_t now) {
    Font_Glide& g = app.wins.glide;
    if (!g.on) return;
    double rw, rh;
    int new_h, old_h;
    ratios(app, w, &rw, &rh, &new_h, &old_h);
    // The bottom row of a split that follows it goes where the re-laid-out split puts it.
    std::vector<Glide_Offset> offsets;
    for (Pane* p : panes_of(app, w.current_tab)) {
        if (!p->glide.follows || p->rect.empty()) continue;
        const int64_t rows = split_grid_size(app, *p).rows;
        const float s = w.ui_scale;
        const float pad = std::round((float)app.settings.vars.padding * s);
        const float bar = app.settings.vars.status_line ? std::round(status_line_height * s) : 0;
        const float avail = std::max(p->rect.y0, p->rect.y1 - bar) - p->rect.y0 - 2 * pad;
        // With 600 pixels free, cells growing from 20 to 22 pixels leave 27 of 30 rows: the bottom
        // edge goes from 600 to 594, a target of -6.
        const int64_t fit = std::max<int64_t>(1, (int64_t)(avail / (float)std::max(new_h, 1)));
        offsets.push_back({&p->glide.offset, double(fit * new_h) - double(rows * old_h)});
    }
    glide_advance(g, w.glide, offsets, rw, rh, now);
    w.dirty = true;
    // The springs move only when a frame is drawn, so the window asks for the next one itself.
    w.redraw_again = true;
    const bool settled = glide_settled(w.glide, rw, rh, offsets);
    const float before = g.target;
    if (!glide_decide(g, settled, now)) {
        if (g.target != before) mark_all_dirty(app); // rounded: every window heads there now
        return;
    }
    // The scales go back to 1 in the same call that writes the new size; between the two, a frame
    // would show the size applied twice or not at all.
    zero_all(app, now);
    char text[16];
    std::snprintf(text, sizeof text, "%.0f", (double)std::clamp(g.target, size_min, size_max));
    setting_change(app.settings, "font_px", text, Change_By::Keys);
    mark_all_dirty(app);
}

Glide_Place glide_place(const App& app, const Window& w, const Pane& p, int64_t rows,
                        float cell_h) {
    Glide_Place out;
    if (!app.wins.glide.on) return out;
    out.scale_x = (float)std::exp(glide_drawn(w.glide, w.glide.w));
    out.scale_y = (float)std::exp(glide_drawn(w.glide, w.glide.h));
    if (p.glide.follows) {
        const Glide_Spring& o = p.glide.offset;
        const double offset = glide_drawn(w.glide, o);
        // The scale works from the top, so the first part pulls the bottom edge back: 30 rows of
        // 20 pixels at 1.1 are 660 high and move up by 60. The offset then leads it to its new
        // place.
        out.shift_y = (float)((1.0 - out.scale_y) * double(rows) * cell_h + offset);
    }
    return out;
}

// `landed` is how far the last drawn height was from its target. Like `max_step` and `total` it is
// in logarithms of the scale, not in pixels.
std::string zoom_glide_text(const App& app) {
    const Font_Glide& g = app.wins.glide;
    const Glide_Stats& s = g.stats;
    char buf[512];
    std::snprintf(buf, sizeof buf,
                  "on %s\nfont %.0f\ntarget %.2f\nframes %lld\nreversals %lld\ncommits %lld\n"
                  "max_step %.5f\ntotal %.5f\nlanded %.5f\nmax_frame_ms %.1f\n",
                  g.on ? "true" : "false", (double)app.settings.vars.font_px, (double)g.target,
                  (long long)s.frames, (long long)s.reversals, (long long)s.commits, s.max_step,
                  s.total, std::fabs(s.last_drawn - s.last_target), s.max_gap_s * 1000);
    return buf;
}

} // namespace app
