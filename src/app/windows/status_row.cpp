// The controls at the right end of a split's status row (keep running, time stamps, notes,
// the calendar button and the beacon lamp): their squares, their drawing and a press on them
// and on the watch bar's buttons;
// the next calendar item's words; and the split's notice line.
// Entry points in scroll_bar.h. Covered by src/app/find/test/find_bar_test.cpp and
// src/app/windows/test/status_line_test.cpp.
#include <cmath>
#include <cstring>

#include "base/clock.h"
#include "src/app/core/app.h"
#include "src/app/settings/change.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"
#include "src/app/windows/status_line.h"
#include "term/draw/view.h"
#include "term/session/session.h"
#include "uikit/paint.h"

namespace app {

namespace {

// `alpha` scales the colour's own alpha and does not replace it.
render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// Indexed by the button's number, which is also its place from the right. The press handler looks
// up entries 1 and 2 here and toggles keep running directly for button 0.
constexpr Command button_commands[3] = {Command::Keep_Running, Command::Toggle_Timestamps,
                                        Command::Notepad};

} // namespace

// The button's enum value is its place counted from the right: squares of 24 on a pitch of 32. At
// scale 1 with the split's right edge at 1000 and a padding of 10, button 0 spans 966 to 990 and
// button 1 spans 934 to 958. Drawing, hover and press all call this, so they agree on the places.
Find_Box status_button_rect(Status_Button b, const arrange::Rect& split, float scale, int padding,
                            bool status_line) {
    if (!status_line) return {};
    float h = std::round(24 * scale), pad = std::round((float)padding * scale);
    float left = split.x1 - pad - h - (float)b * std::round(32 * scale);
    return {left, split.y1 - h, left + h, split.y1};
}

namespace {

// What the buttons' look depends on besides the split's place.
struct Buttons_Look {
    // keep_on is the split's own flag; keep_possible says that its session is remote, without
    // which the button is dimmed and a press on it changes nothing.
    bool keep_on = false, keep_possible = false;
    bool lit[3] = {}, hover[3] = {};
    bool badge = false; // on the notepad
};

Buttons_Look buttons_look(App& app, const Window& w, const Pane& p) {
    Buttons_Look l;
    const Setting_Vars& v = app.settings.vars;
    // Loaded once into a local, so that the null test and the read of `remote` see the same
    // session.
    term::Session* s = p.session.load();
    l.keep_on = p.keep_running;
    l.keep_possible = s && s->remote;
    l.lit[0] = l.keep_on;
    // Setting 2 lights the clock for every split, 1 only for a split flagged as an agent's.
    l.lit[1] = v.timestamps == 2 || (v.timestamps == 1 && p.fx.agent_split);
    l.lit[2] = p.notes_lit;
    l.badge = p.notes_badge;
    for (int i = 0; i < 3; ++i) {
        Find_Box r = status_button_rect((Status_Button)i, p.rect, w.ui_scale, v.padding, true);
        l.hover[i] = r.holds(w.pointer_x, w.pointer_y);
    }
    return l;
}

// The key of what the buttons' strokes depend on.
uint64_t icons_key(const Pane& p, float scale, int padding, const Buttons_Look& l, Colour a,
                   Colour b) {
    // A running hash over the bits of the values: each one is xored in before the multiplication,
    // so the same values in another order give another key.
    uint64_t h = 0xcbf29ce484222325ull;
    auto put = [&](float f) {
        uint32_t u;
        // Copying the bytes reads the float's bits without breaking the aliasing rules.
        std::memcpy(&u, &f, sizeof u);
        h = (h ^ u) * 0x100000001b3ull;
    };
    // The squares hang from the split's bottom right corner, so x1 and y1 are enough to place
    // them; moving the left or top edge alone keeps the strokes.
    for (float f :
         {p.rect.x1, p.rect.y1, scale, (float)padding, a.r, a.g, a.b, a.a, b.r, b.g, b.b, b.a,
          l.keep_on ? 1.0f : 0.0f, l.keep_possible ? 1.0f : 0.0f, l.badge ? 1.0f : 0.0f})
        put(f);
    // One number from 0 to 3 for each combination: hovered alone is 1, lit alone 2, both 3.
    for (int i = 0; i < 3; ++i) put((float)(l.lit[i] * 2 + l.hover[i]));
    return h;
}

// The three buttons' grounds and icons at their places.
void icons_stroke(render::UI_Batch& b, const Pane& p, const Status_Colours& c, bool dark, float s,
                  int padding, const Buttons_Look& l) {
    const Colour ground = c.ground, slot5 = c.slot[5];
    // The floor of 1 keeps the strokes from vanishing at small scales; at scale 1 the width is 1.5
    // rounded up to 2.
    const float lw = std::max(1.0f, std::round(1.5f * s)), r6 = std::round(6 * s);
    for (int i = 0; i < 3; ++i) {
        Find_Box r = status_button_rect((Status_Button)i, p.rect, s, padding, true);
        const float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
        // `back` has to follow whatever ground ends up under the icon, because the clock and the
        // page are made hollow by painting a smaller shape in that colour over a filled one.
        Colour back = ground, ink = c.text;
        // Lit comes before hovered, so a lit button looks the same under the pointer.
        if (l.lit[i]) {
            if (i == 0) {
                // Two soft layers under the lit ground.
                const Colour tint =
                    dark ? Colour{0, 0, 0, 1} : Colour{20 / 255.f, 18 / 255.f, 14 / 255.f, 1};
                for (int k = 1; k <= 2; ++k) {
                    // Each layer reaches k further out on every side and is shifted down, which
                    // makes the shadow fall below the button; the outer layer is the fainter one.
                    const float g = std::round((float)k * s), dy = std::round(1.5f * s);
                    render::ui_round_rect(b, r.x0 - g, r.y0 - g + dy, r.x1 + g, r.y1 + g + dy,
                                          r6 + g, ui(tint, k == 1 ? 0.1f : 0.06f));
                }
            }
            render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, r6, ui(slot5));
            back = slot5;
            // The accent is adjusted for a contrast of 4.5 against the selection colour it now
            // lies on, not against the line's ground.
            ink = contrast_fix(c.slot[2], slot5, 4.5f);
        } else if (l.hover[i] && (i != 0 || l.keep_possible)) {
            back = colour_mix(slot5, ground, i == 0 ? 0.4f : 0.5f);
            render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, r6, ui(back));
            if (i == 0) ink = c.slot[1];
        }
        if (i == 0) {
            // Dimming comes after the choice of ink, so it also applies to a lit button whose
            // session cannot be kept.
            if (!l.keep_possible) ink = colour_mix(ink, ground, 0.5f);
            // An infinity sign: kept running by the session host when the window goes.
            render::Vec2 pts[48];
            const float a = std::round(8 * s);
            for (int k = 0; k < 48; ++k) {
                // A lemniscate: at k = 0 the point is the right tip (cx + a, cy), at k = 12 the
                // cosine is 0 and the curve crosses the centre. k stops at 47 because 48 would
                // repeat the first point.
                const float t = 2 * 3.14159265f * (float)k / 48, sn = std::sin(t);
                const float d = 1 + sn * sn;
                pts[k] = {cx + a * std::cos(t) / d, cy + 1.1f * a * sn * std::cos(t) / d};
            }
            render::ui_line(b, pts, true, 1, std::max(std::round(1.75f * s), 1.5f), ui(ink));
        } else if (i == 1) {
            // A clock: a ring and its hands.
            const float rr = std::round(7 * s);
            render::ui_circle(b, {cx, cy}, rr, ui(ink));
            // The ring is what remains of the ink circle around this smaller one, `lw` wide.
            render::ui_circle(b, {cx, cy}, rr - lw, ui(back));
            // One stroke through three points: the tip of the upright hand, the centre, then the
            // tip of the hand pointing right and a little down.
            render::Vec2 hands[3] = {
                {cx, cy - 0.6f * rr}, {cx, cy}, {cx + 0.45f * rr, cy + 0.3f * rr}};
            render::ui_line(b, hands, false, 1, lw, ui(ink));
        } else {
            // A page with three lines, the last one shorter.
            const float x0 = r.x0 + std::round(7 * s), y0 = r.y0 + std::round(5 * s);
            const float x1 = r.x1 - std::round(7 * s), y1 = r.y1 - std::round(5 * s);
            const float rad = std::round(2.5f * s);
            render::ui_round_rect(b, x0, y0, x1, y1, rad, ui(ink));
            render::ui_round_rect(b, x0 + lw, y0 + lw, x1 - lw, y1 - lw, rad - lw, ui(back));
            for (int k = 0; k < 3; ++k) {
                // At scale 1 the lines lie 4, 7 and 10 below the top of the page.
                const float y = y0 + std::round(4 * s) + std::round(3 * s) * (float)k;
                const float end = x1 - std::round(3 * s) - (k == 2 ? std::round(3 * s) : 0);
                render::ui_rect(b, x0 + std::round(3 * s), y, end, y + lw, ui(ink));
            }
            // Notes changed unseen or a message unread: a dot at the top right.
            if (l.badge)
                render::ui_round_rect(b, r.x1 - std::round(8 * s), r.y0 + std::round(3 * s),
                                      r.x1 - std::round(3 * s), r.y0 + std::round(8 * s), rad,
                                      ui(c.slot[2]));
        }
    }
}

// The beacon lamp: idle in the status text colour (a dotted slash with its sound off), or
// pulsing red to amber with three beams turning round it while the beacon fires.
void lamp_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Status_Colours& c) {
    const Setting_Vars& v = app.settings.vars;
    const float s = w.ui_scale, S = std::round(24 * s);
    Find_Box r = status_button_rect(Status_Button::Lamp, p.rect, s, v.padding, true);
    // Kept on the split, since presses and hover test the lamp against this stored rectangle and
    // do not compute it again.
    p.lamp_rect[0] = r.x0, p.lamp_rect[1] = r.y0, p.lamp_rect[2] = r.x1, p.lamp_rect[3] = r.y1;
    const bool firing = p.fx.beacon;
    const float top = r.y0, y1 = r.y1, cx = (r.x0 + r.x1) / 2;
    auto px = [&](float n) { return std::round(n * s); };
    if (firing || r.holds(w.pointer_x, w.pointer_y))
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, px(6),
                              ui(colour_mix(c.slot[5], c.ground, 0.5f)));
    Colour lamp = c.text;
    if (firing) {
        // Seconds since the beacon began; the pulse swings between 0 and 1 with a period of 0.45
        // s, starting at 0.5.
        const double t = (double)(base::monotonic_ns() - p.fx.beacon_since) / 1e9;
        const float pulse = 0.5f + 0.5f * (float)std::sin(2 * 3.14159265358979 * t / 0.45);
        const Colour r8 = c.slot[8];
        // A blend by `pulse` from the theme's red at 0 to the amber (1, 0.6, 0.15) at 1, then
        // strengthened against the ground so the lamp stays visible on any theme.
        lamp = status_strong({r8.r + (1 - r8.r) * pulse, r8.g + (0.6f - r8.g) * pulse,
                              r8.b + (0.15f - r8.b) * pulse, r8.a + pulse * (1 - r8.a)},
                             c.ground);
        for (int j = 0; j < 3; ++j) {
            // The beams are a third of a turn apart and move at 5 radians a second, about 1.26 s
            // for a full turn, on an ellipse 9 wide and 7 high from its centre.
            const double th = j * 2 * 3.14159265358979 / 3 + 5 * t;
            render::ui_circle(
                b, {cx + px(9) * (float)std::cos(th), top + px(10) + px(7) * (float)std::sin(th)},
                px(1.5f), ui(lamp, 0.5f + 0.5f * pulse));
        }
        // Asks for another drawing; without it the pulse and the beams would stand still until
        // something else redrew the window.
        w.dirty = true;
    }
    render::ui_round_rect(b, cx - px(4), top + px(7), cx + px(4), y1 - px(6) - px(1), px(4),
                          ui(lamp));
    render::ui_rect(b, cx - px(6), y1 - px(6) - px(1), cx + px(6), y1 - px(6) + px(1), ui(lamp));
    if (!v.beacon_sound)
        for (int k = 0; k < 10; ++k) {
            // f runs from 0 to 0.9, so the slash climbs from the lower left corner of the square
            // towards the upper right.
            const float f = (float)k / 10, x = r.x0 + px(5) + f * (S - px(10));
            const float y = y1 - px(5) - f * (S - px(10));
            render::ui_rect(b, x, y, x + px(2), y + px(2), ui(lamp));
        }
}

// The calendar button of the focused split.
void calendar_button_draw(App& app, Window& w, render::UI_Batch& b, Pane& p,
                          const Status_Colours& c) {
    Calendar_Chip& cal = app.wins.calendar;
    const float s = w.ui_scale;
    auto px = [&](float n) { return std::round(n * s); };
    Find_Box r =
        status_button_rect(Status_Button::Calendar, p.rect, s, app.settings.vars.padding, true);
    // One rectangle serves the whole program, as the button is drawn for the focused split alone;
    // presses and hover read it from here.
    cal.button[0] = r.x0, cal.button[1] = r.y0, cal.button[2] = r.x1, cal.button[3] = r.y1;
    Colour ink = c.text;
    // While the calendar is open the button stays highlighted wherever the pointer is.
    if (cal.open || r.holds(w.pointer_x, w.pointer_y)) {
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, px(6),
                              ui(colour_mix(c.slot[5], c.ground, 0.5f)));
        ink = status_strong(c.slot[1], c.ground);
    }
    const float lw = std::max(std::round(1.5f * s), 1.0f);
    const float x0 = r.x0 + px(6), y0 = r.y0 + px(6), x1 = r.x1 - px(6), y1 = r.y1 - px(6);
    // The frame is four rectangles, the top one 3 thick as the sheet's header; the small square
    // drawn last stands for a day.
    render::ui_rect(b, x0, y0, x1, y0 + px(3), ui(ink));
    render::ui_rect(b, x0, y1 - lw, x1, y1, ui(ink));
    render::ui_rect(b, x0, y0, x0 + lw, y1, ui(ink));
    render::ui_rect(b, x1 - lw, y0, x1, y1, ui(ink));
    render::ui_rect(b, r.x0 + px(9), r.y0 + px(12), r.x0 + px(12), r.y0 + px(15), ui(ink));
}

} // namespace

// The first item that is running or still to come decides the answer, so the rows have to be in
// order of start. Headings and ended items are passed over; an item counts as running at its start
// but no longer at its end.
std::string soon_text(const std::vector<Calendar_Row>& rows, int64_t now) {
    for (const Calendar_Row& r : rows) {
        if (r.heading) continue;
        if (r.start <= now && now < r.end) return r.title + " now";
        if (r.start > now) {
            // More than an hour away ends the search with no words, since later rows start later
            // still. Exactly 3600 seconds still gives "in 60 min".
            if (r.start - now > 3600) return {};
            // Adding 59 rounds up to whole minutes: 61 seconds gives 2, and a single second gives
            // 1, never 0.
            return r.title + " in " + std::to_string((r.start - now + 59) / 60) + " min";
        }
    }
    return {};
}

void status_rows_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    for (Pane* p : app.wins.panes)
        if (p->tab == w.current_tab && !p->rect.empty()) status_row_draw(app, w, b, *p, t);
}

void status_row_draw(App& app, Window& w, render::UI_Batch& b, Pane& pane, const Theme& t) {
    const Setting_Vars& v = app.settings.vars;
    if (!v.status_line) return;
    const float s = w.ui_scale;
    const Status_Colours c = status_colours(t);
    Pane* p = &pane;
    {
        // A split lower than the line itself gets no controls.
        if (p->rect.y1 - std::round(24 * s) < p->rect.y0) return;
        // Stroking the round joins costs more than copying the triangles: the strokes are kept
        // until the split moves or the look changes.
        const Buttons_Look look = buttons_look(app, w, *p);
        Kept_Geometry& kept = p->status_icons;
        // The key is built from the look taken just above, so a pointer entering or leaving a
        // button is enough to cause new strokes.
        const uint64_t key = icons_key(*p, s, v.padding, look, c.slot[2], c.text);
        if (!kept.valid || kept.key != key) {
            render::ui_batch_reset(kept.batch, render::ui_no_clip, render::ui_no_clip);
            icons_stroke(kept.batch, *p, c, t.dark, s, v.padding, look);
            kept.key = key;
            // A batch that still has glyph requests is not marked valid and is stroked again at
            // the next drawing.
            kept.valid = kept.batch.glyph_reqs.len == 0;
        }
        termdraw::batch_append(b, kept.batch, 0, kept.batch.cmds.len, 0, 0);
        // The lamp and the calendar button stay out of the kept strokes: the lamp moves while it
        // fires, and both have to refresh their stored rectangles.
        lamp_draw(app, w, b, *p, c);
        if (w.focused == p) calendar_button_draw(app, w, b, *p, c);
        if (look.hover[0]) {
            // What the keep-running button does, over the line.
            const char* tip = !look.keep_possible
                                  ? "This shell runs inside KivoTerm and cannot be kept running"
                              : look.keep_on ? "Keeps running when KivoTerm closes"
                                             : "Keep running when KivoTerm closes";
            const float px12 = std::round(12 * s), px8 = std::round(8 * s);
            const float tw =
                app.wins.view.label_width ? app.wins.view.label_width(app, px12, tip) : 0;
            const float R = p->rect.x1 - std::round((float)v.padding * s);
            const float top = p->rect.y1 - std::round(24 * s);
            // The tip floats 4 above the line and is 24 high: at scale 1 with the split's bottom
            // at 600 it spans 548 to 572. Its right edge is fixed at the row's right inset, so
            // longer words extend it to the left.
            const float y0 = top - std::round(4 * s) - std::round(24 * s),
                        y1 = top - std::round(4 * s);
            uikit::Ui_Colours uc{t.dark, ui(t.background), ui(t.foreground), ui(t.accent),
                                 ui(colour_mix(t.background, t.foreground, 0.2f))};
            uikit::panel_shadow(b, uc, s, R - tw - 2 * px8, y0, R, y1);
            status_say(app, b, R - tw - 2 * px8 + px8, std::round((y0 + y1) / 2 + px12 * 0.35f),
                       px12, tip, c.slot[1]);
        }
    }
}

// True means the event was taken by the row, false lets it go on. Within a split the watch bar's
// buttons are tried first, then the three icons, then the lamp; the calendar's rectangles come
// after all splits.
bool status_row_press(App& app, Window& w, float x, float y, int button, int action) {
    const Setting_Vars& v = app.settings.vars;
    const bool left_press = button == button_left && action == action_press;
    if (!v.status_line) return false;
    Calendar_Chip& cal = app.wins.calendar;
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        // The watch bar's buttons take left presses only; the second is tested first.
        for (int i = 2; i-- > 0 && left_press;) {
            const float* r = p->watch_rects[i];
            // A rectangle with no width belongs to a button that is not shown and is passed over.
            if (!(r[0] < r[2] && Find_Box{r[0], r[1], r[2], r[3]}.holds(x, y))) continue;
            // The hook counts the buttons from 1.
            if (app.hooks.watch_bar_press) app.hooks.watch_bar_press(app, *p, i + 1);
            w.dirty = true;
            return true;
        }
        for (int i = 0; i < 3; ++i) {
            Find_Box r = status_button_rect((Status_Button)i, p->rect, w.ui_scale, v.padding, true);
            if (!r.holds(x, y)) continue;
            // Other buttons and releases over a button go no further.
            if (!left_press) return true;
            if (i == 0) {
                term::Session* s = p->session.load();
                // Only a remote session can be kept; for any other the press is still consumed and
                // has no effect.
                if (s && s->remote) keep_running_toggle(app, p);
            } else if (app.hooks.command_run) app.hooks.command_run(app, w, button_commands[i]);
            w.dirty = true;
            return true;
        }
        // The lamp hears the left button only: the others go on to the split.
        const Find_Box lamp{p->lamp_rect[0], p->lamp_rect[1], p->lamp_rect[2], p->lamp_rect[3]};
        if (button == button_left && lamp.holds(x, y)) {
            if (!left_press) return true;
            // A firing lamp is silenced for this split alone, while an idle one switches the
            // beacon's sound setting for the whole program.
            if (p->fx.beacon) {
                if (app.hooks.split_quiet) app.hooks.split_quiet(app, p);
            } else {
                setting_change(app.settings, "beacon_sound", v.beacon_sound ? "off" : "on",
                               Change_By::Menu);
            }
            w.dirty = true;
            return true;
        }
    }
    const Find_Box calendar{cal.button[0], cal.button[1], cal.button[2], cal.button[3]};
    const Find_Box chip{cal.chip[0], cal.chip[1], cal.chip[2], cal.chip[3]};
    // These rectangles were stored by drawing and belong to the focused split, so they count only
    // while the window has one. Any button over them is consumed, but only a left press runs the
    // command.
    if (w.focused && (calendar.holds(x, y) || chip.holds(x, y))) {
        if (left_press && app.hooks.command_run) {
            app.hooks.command_run(app, w, Command::Calendar);
            w.dirty = true;
        }
        return true;
    }
    return false;
}

// Gives each thing under the pointer its own number, 0 for none, so that two results can be
// compared to see whether the pointer moved to something else.
int64_t status_row_hover(App& app, const Window& w, float x, float y) {
    const Setting_Vars& v = app.settings.vars;
    if (!v.status_line) return 0;
    auto in = [x, y](const float* r) {
        // The width test leaves out rectangles that are empty because their item is not shown.
        return r[0] < r[2] && Find_Box{r[0], r[1], r[2], r[3]}.holds(x, y);
    };
    for (const Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty()) continue;
        // Sixteen numbers per split leave room for offsets 1 to 7: for the split with id 3 the
        // first button is 49 and the lamp 52. The calendar's 8 and 9 lie outside those offsets.
        const int64_t base = p->id * 16;
        for (int i = 0; i < 3; ++i)
            if (status_button_rect((Status_Button)i, p->rect, w.ui_scale, v.padding, true)
                    .holds(x, y))
                return base + 1 + i;
        if (in(p->lamp_rect)) return base + 4;
        if (in(p->watch_rects[0])) return base + 5;
        if (in(p->watch_rects[1])) return base + 6;
        if (in(p->notif_rect)) return base + 7;
    }
    const Calendar_Chip& cal = app.wins.calendar;
    if (in(cal.button)) return 8;
    if (in(cal.chip)) return 9;
    return 0;
}

void notices_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    const float k = w.ui_scale, px = std::round(13 * k);
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || p->rect.empty() || p->notice.empty()) continue;
        float tw = app.wins.view.label_width ? app.wins.view.label_width(app, px, p->notice)
                                             : 7 * (float)p->notice.size();
        // The words get 16 on either side, but the panel never exceeds the split's width less 16.
        // Words 200 wide at scale 1 in a split from 0 to 1000 give a panel of 232 starting at 384.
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
    // Covers the splits of every tab in this window, not just the current one, and asks for a
    // redraw only when a notice was really removed.
    for (Pane* p : app.wins.panes)
        if (p->tab && p->tab->window == &w && !p->notice.empty()) {
            p->notice.clear();
            w.dirty = true;
        }
}

} // namespace app
