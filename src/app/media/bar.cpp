// A film's control bar: its layout inset in the text area (play, time, seek line, volume, the
// size button), its drawing with hover and press highlights and knobs, fading out 2.5 s after
// the last pointer motion into a thin progress line, the volume toast; and the pointer on it:
// the hit test, presses, drags and hover. Declared in view.h; covered by
// src/app/media/test/view_test.cpp and src/app/strip/test/strip_window_test.py.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/media/view.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/stamps.h"

namespace app {

namespace {

// Turns a film pane's area into a set of rectangles and uses them both to draw the bar and to find
// the part under the pointer, so what is seen and what is pressed agree. Drawing, hit test and
// drags get them through layout_of. They share the state in Media_View: presses and motion set
// input_at, from which the bar's opacity follows, and pressed and hovered choose the highlights. A
// press on the seek or volume line also records the pane in Media_State, which media_pointer_move
// follows until media_drag_end clears it.
render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// In seconds: an untouched bar is fully shown until 2.5 s and gone at 2.75 s.
constexpr double bar_shown_s = 2.5, bar_fade_s = 0.25, toast_s = 1.2;

float text_w(App& app, float px, std::string_view t) {
    // Without a measuring callback the width is guessed at 7 pixels per byte at size 13: the 19
    // bytes of the time sample at size 12 give about 123.
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, t)
                                     : 7 * (float)t.size() * px / 13;
}

Media_Bar_Layout layout_of(App& app, const Pane& p, const Window& w) {
    const Media_Rect a = media_area(app, p, w);
    const float s = w.ui_scale;
    // A fixed sample is measured, not the current time, so the seek line's start does not shift as
    // digits are added. The size must stay the one media_bar_draw uses for the time.
    return media_bar_layout(a.x0, a.y0, a.x1, a.y1, s,
                            text_w(app, std::round(12 * s), "00:00:00 / 00:00:00"));
}

// A film with its bar (a sound has its card, a picture no bar).
bool is_film(const Media_View& v) {
    return !v.player && !media_is_sound(v.path) && !media_is_still(v);
}

float bar_alpha_now(const Media_View& v, int64_t now) {
    // A `now` earlier than input_at counts as no time passed.
    return media_bar_alpha(media_state(v), v.pressed != Media_Part::None,
                           (double)std::max<int64_t>(0, now - v.input_at) / 1e9);
}

// A rounded line across r's width at its vertical centre, 2k high.
void track(render::UI_Batch& b, float x0, float x1, float cy, float k, render::UI_Color c) {
    // An empty span draws nothing, so a film at its start shows no stub of played line. k is both
    // half the thickness and the corner radius, which makes the ends round.
    if (x1 > x0) render::ui_round_rect(b, x0, cy - k, x1, cy + k, k, c);
}

// The highlight behind a hovered or pressed button.
void button_ground(render::UI_Batch& b, const Media_View& v, Media_Part part, const Media_Rect& r,
                   Colour fg, Colour ground, float radius, float alpha) {
    const bool pressed = v.pressed == part, hovered = v.hovered == part;
    if (!pressed && !hovered) return;
    // Pressed is tested first, so a button both pressed and hovered gets the pressed shade.
    const Colour c = colour_mix(fg, ground, pressed ? 0.72f : 0.84f);
    render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, radius, ui(c, alpha));
}

// Four corner brackets around c: pointing out, or in while the film fills the window.
void size_icon(render::UI_Batch& b, render::Vec2 c, float s, bool full, render::UI_Color ink) {
    const float th = std::max(1.0f, std::round(2 * s)), arm = std::round(7 * s),
                off = std::round(3 * s);
    for (int dx = -1; dx <= 1; dx += 2)
        for (int dy = -1; dy <= 1; dy += 2) {
            // The bracket's corner and the direction its arms go from it.
            const float r = full ? off : off + arm, sx = full ? (float)dx : (float)-dx,
                        sy = full ? (float)dy : (float)-dy;
            // At scale 1 off is 3 and arm is 7. Pointing out, a corner lies 10 from the centre and
            // its arms run back to 3; pointing in, it lies 3 away and they run out to 10. Both
            // icons so fill the same square.
            const float px = c.x + (float)dx * r, py = c.y + (float)dy * r;
            const float hx = px + sx * arm, vy = py + sy * arm;
            // An arm may run either way from its corner, hence min and max; the half thickness
            // added at the ends closes the corner.
            render::ui_rect(b, std::min(px, hx) - th / 2, py - th / 2, std::max(px, hx) + th / 2,
                            py + th / 2, ink);
            render::ui_rect(b, px - th / 2, std::min(py, vy) - th / 2, px + th / 2,
                            std::max(py, vy) + th / 2, ink);
        }
}

// A chip of words on black like the film's state message, its right edge at `right`.
void toast_chip(App& app, render::UI_Batch& b, float right, float top, float s, const Theme& t,
                std::string_view words) {
    // media_bar_draw works out the same width (text plus 24 scaled pixels) to see whether the chip
    // would meet the state's chip; change both together.
    const float px = std::round(12 * s), w = text_w(app, px, words) + std::round(24 * s);
    const float x = right - w;
    render::ui_round_rect(b, x, top, right, top + px + std::round(16 * s), std::round(8 * s),
                          {0, 0, 0, 0.62f});
    const Colour black{0, 0, 0, 1};
    // The chip is black under every theme, so the ink starts from the foreground of a dark theme
    // or the background of a light one.
    const Colour base = t.dark ? t.foreground : t.background;
    const Colour ink = contrast_fix(colour_mix(base, black, 0.06f), black, 4.5f);
    if (app.wins.view.label)
        app.wins.view.label(app, b, x + std::round(12 * s), top + std::round(8 * s) + px, px, words,
                            ui(ink));
}

} // namespace

Media_Rect media_area(App& app, const Pane& p, const Window& w) {
    const arrange::Rect& r = p.rect;
    // Right of the time-stamp column when the split shows one, above the status row.
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    // The left edge is held at the pane's right edge, so a pane narrower than the stamp column
    // gives an empty area, not an inverted one.
    const float x0 = std::min(r.x1, r.x0 + stamp_column_width(app, p, (float)ch, w.ui_scale));
    float y1 = r.y1;
    if (app.settings.vars.status_line) y1 = std::max(r.y0, y1 - std::round(24 * w.ui_scale));
    return {x0, r.y0, r.x1, y1};
}

// Works from numbers alone. Play is placed from the left and the size button from the right, then
// volume and time take their room, and the seek line gets what is left between.
Media_Bar_Layout media_bar_layout(float x0, float y0, float x1, float y1, float scale,
                                  float time_w) {
    auto px = [scale](float v) { return std::round(v * scale); };
    Media_Bar_Layout l;
    const float pad = px(16), hb = px(44);
    // At scale 1 an area under 100 high or 160 wide gets no bar: the layout returns before `shown`
    // is set, and callers must test that first.
    if (y1 - y0 < 2 * pad + hb + px(24) || x1 - x0 < px(160)) return l;
    l.shown = true;
    l.bar = {x0 + pad, y1 - pad - hb, x1 - pad, y1 - pad};
    const float t = px(28), top = l.bar.y0 + (hb - t) / 2, bw = l.bar.x1 - l.bar.x0;
    l.play = {l.bar.x0 + px(8), top, l.bar.x0 + px(8) + t, top + t};
    l.size_button = {l.bar.x1 - px(8) - t, top, l.bar.x1 - px(8), top + t};
    float seek_end = l.size_button.x0 - pad;
    // The bar is 32 narrower than the area at scale 1, so volume needs an area 472 wide and the
    // time one of 332.
    l.has_volume = bw >= px(440);
    if (l.has_volume) {
        l.volume = {seek_end - px(84), top, seek_end, top + t};
        seek_end -= pad + px(84);
    }
    l.has_time = bw >= px(300);
    float seek_start = l.play.x1 + px(12);
    if (l.has_time) {
        l.time_x = l.play.x1 + px(12);
        seek_start = l.time_x + time_w + px(12);
    }
    // With an area from 0 to 800, scale 1 and time_w 120, the seek line runs from 64 + 120 + 12 =
    // 196 to 732 - 100 = 632. The max keeps it at least 24 scaled pixels long when wide time text
    // leaves less.
    l.seek = {seek_start, top, std::max(seek_end, seek_start + px(24)), top + t};
    return l;
}

float media_bar_alpha(uint8_t state, bool pressed, double since_s) {
    if (state == 2 || state == 3 || pressed || since_s < bar_shown_s) return 1;
    // At 2.6 s this gives 1 - 0.1 / 0.25 = 0.6.
    return (float)std::clamp(1 - (since_s - bar_shown_s) / bar_fade_s, 0.0, 1.0);
}

std::string media_time_text(double seconds) {
    // Negative times show as 0:00 and fractions are cut, not rounded: 59.9 gives 0:59, 3661 gives
    // 1:01:01.
    const int64_t t = (int64_t)std::max(0.0, seconds);
    if (t >= 3600)
        return base::str_printf("%lld:%02lld:%02lld", (long long)(t / 3600),
                                (long long)(t / 60 % 60), (long long)(t % 60));
    return base::str_printf("%lld:%02lld", (long long)(t / 60), (long long)(t % 60));
}

// p.media must be set, as it is used without a test. An empty `chip` means there is no state chip
// to avoid.
void media_bar_draw(App& app, Window& w, render::UI_Batch& b, Pane& p, const Media_Rect& chip) {
    Media_View& v = *p.media;
    const Theme& theme = theme_ui_colours_kept(app.settings.vars.theme);
    const float s = w.ui_scale;
    auto px = [s](float n) { return std::round(n * s); };
    const int64_t now = monotonic_ns();
    const Media_Rect area = media_area(app, p, w);
    // The volume toast, at the top right of the area; under the state's chip when it would
    // run into it.
    if (v.volume_at != 0 && (double)(now - v.volume_at) / 1e9 < toast_s) {
        const int value = v.muted ? 0 : (int)std::lround(std::clamp(v.volume, 0.0f, 1.0f) * 100);
        const std::string words = base::str_printf("%s %d", "Volume", value);
        const float right = area.x1 - px(16);
        const float left = right - text_w(app, px(12), words) - px(24);
        const bool meets = chip.x1 > chip.x0 && left < chip.x1 + px(8);
        toast_chip(app, b, right, meets ? chip.y1 + px(8) : area.y0 + px(16), s, theme, words);
        // Another frame is asked for while the toast shows, so that a later one can leave it out
        // when its time is over.
        w.redraw_again = true;
    }
    if (!is_film(v)) return;
    const Media_Bar_Layout l = layout_of(app, p, w);
    const float a = bar_alpha_now(v, now);
    const Media_Time t = media_position(v);
    // An unknown length of 0 counts as nothing played, which also avoids dividing by zero.
    const float played = t.length > 0 ? (float)std::clamp(t.at / t.length, 0.0, 1.0) : 0;
    if (a < 1) {
        // The thin progress line in the bar's place.
        const float h = px(4), width = area.x1 - area.x0;
        // The thin line's opacity is the complement of the bar's, so the two cross-fade. It is
        // drawn before the `shown` test and so also appears in areas too small for the bar.
        render::ui_rect(b, area.x0, area.y1 - h, area.x1, area.y1, {1, 1, 1, (1 - a) * 0.18f});
        render::ui_rect(b, area.x0, area.y1 - h, area.x0 + width * played, area.y1,
                        ui(theme.accent, 1 - a));
    }
    if (!l.shown || a <= 0) return;
    const Colour ground = theme.background, fg = theme.foreground;
    const Colour ink = contrast_fix(colour_mix(fg, ground, 0.06f), ground, 8);
    const Colour line = colour_mix(fg, ground, 0.68f);
    render::ui_round_rect(b, l.bar.x0, l.bar.y0, l.bar.x1, l.bar.y1, px(12), ui(ground, 0.88f * a));
    // Play or pause.
    button_ground(b, v, Media_Part::Play, l.play, fg, ground, px(8), a);
    const render::Vec2 c{(l.play.x0 + l.play.x1) / 2, (l.play.y0 + l.play.y1) / 2};
    const float r = px(7);
    if (media_state(v) == 1) {
        const float bw = px(2);
        render::ui_round_rect(b, c.x - r, c.y - r, c.x - bw, c.y + r, bw, ui(ink, a));
        render::ui_round_rect(b, c.x + bw, c.y - r, c.x + r, c.y + r, bw, ui(ink, a));
    } else {
        render::ui_triangle(b, {c.x - 0.7f * r, c.y - r}, {c.x + r, c.y}, {c.x - 0.7f * r, c.y + r},
                            ui(ink, a));
    }
    const float cy = (l.bar.y0 + l.bar.y1) / 2, tpx = px(12);
    if (l.has_time && app.wins.view.label)
        app.wins.view.label(app, b, l.time_x, std::round(cy + 0.35f * tpx), tpx,
                            media_time_text(t.at) + " / " + media_time_text(t.length), ui(ink, a));
    // The seek line, thicker with a knob while the pointer is on it.
    const bool seek_live = v.hovered == Media_Part::Line || v.pressed == Media_Part::Line;
    // seek_live also counts a press, so the knob stays while a drag has left the line. k is half
    // the thickness: 6 against 4 at scale 1.
    const float k = seek_live ? px(3) : px(2);
    const float sx = l.seek.x0 + played * (l.seek.x1 - l.seek.x0);
    track(b, l.seek.x0, l.seek.x1, cy, k, ui(line, a));
    track(b, l.seek.x0, sx, cy, k, ui(theme.accent, a));
    if (seek_live) render::ui_circle(b, {sx, cy}, px(7), ui(theme.accent, a));
    if (l.has_volume) {
        // Muting shows the knob at zero but leaves v.volume as it was.
        const float level = v.muted ? 0 : std::clamp(v.volume, 0.0f, 1.0f);
        const float vx = l.volume.x0 + level * (l.volume.x1 - l.volume.x0);
        track(b, l.volume.x0, l.volume.x1, cy, px(2), ui(line, a));
        track(b, l.volume.x0, vx, cy, px(2), ui(v.muted ? line : ink, a));
        render::ui_circle(b, {vx, cy}, px(6), ui(v.muted ? line : ink, a));
    }
    button_ground(b, v, Media_Part::Full, l.size_button, fg, ground, px(8), a);
    size_icon(b, {(l.size_button.x0 + l.size_button.x1) / 2, cy}, s, v.full, ui(ink, a));
}

void media_bar_drag(App& app, Pane& p, Media_Part part, float x) {
    Media_View* v = p.media;
    Window* w = window_of(&p);
    if (!v || !w) return;
    const Media_Bar_Layout l = layout_of(app, p, *w);
    auto fraction = [x](const Media_Rect& r) {
        // The clamp pins a drag beyond either end, and the floor of 1 avoids dividing by zero on
        // an empty rectangle. On a line from 196 to 632, x = 414 gives 0.5, so a 120 s film seeks
        // to 60 s.
        return std::clamp((x - r.x0) / std::max(r.x1 - r.x0, 1.0f), 0.0f, 1.0f);
    };
    if (part == Media_Part::Volume) {
        v->volume = fraction(l.volume);
        // Setting a level by hand also ends muting.
        v->muted = false;
        media_volume_apply(*v);
    } else if (part == Media_Part::Line) {
        const double length = media_position(*v).length;
        if (length > 0) media_seek(*v, length * fraction(l.seek));
    }
    w->dirty = true;
}

Media_Part media_part_at(App& app, Pane& p, float x, float y) {
    Window* w = window_of(&p);
    if (!p.media || !w) return Media_Part::None;
    const Media_Rect area = media_area(app, p, *w);
    if (!area.holds(x, y)) return Media_Part::None;
    const Media_Bar_Layout l = layout_of(app, p, *w);
    // A fully faded bar is skipped, so a point on it counts as the picture.
    if (l.shown && is_film(*p.media) && bar_alpha_now(*p.media, monotonic_ns()) > 0) {
        if (l.play.holds(x, y)) return Media_Part::Play;
        if (l.seek.holds(x, y)) return Media_Part::Line;
        if (l.has_volume && l.volume.holds(x, y)) return Media_Part::Volume;
        if (l.size_button.holds(x, y)) return Media_Part::Full;
        // The gaps between the buttons are not the picture, so presses there cannot make a double
        // click.
        if (l.bar.holds(x, y)) return Media_Part::None;
    }
    return Media_Part::Picture;
}

bool media_drag_end(App& app) {
    Media_State* ms = app.media.p;
    // Every pane is cleared, since the button may be released far from the pane it was pressed on.
    for (Pane* p : app.wins.panes)
        if (p->media && p->media->pressed != Media_Part::None) {
            p->media->pressed = Media_Part::None;
            if (Window* w = window_of(p)) w->dirty = true;
        }
    // True is returned only when a seek or volume drag was under way; releasing Play gives false.
    if (!ms || !ms->dragged) return false;
    ms->dragged = nullptr;
    return true;
}

bool media_click(App& app, Pane& p, float x, float y, int64_t now) {
    Media_State& ms = held_get(app.media);
    if (!p.media) return false;
    Media_View& v = *p.media;
    Window* w = window_of(&p);
    const Media_Part part = media_part_at(app, p, x, y);
    // Set after the hit test, so a press on a hidden bar is judged by what was on screen.
    v.input_at = now;
    // A press on the bar's gaps is still taken, though it does nothing beyond waking the bar.
    if (part == Media_Part::None) return w && media_area(app, p, *w).holds(x, y);
    v.clicked = part;
    // The picture is not marked pressed, because a pressed part holds the bar fully shown.
    if (part != Media_Part::Picture) v.pressed = part;
    switch (part) {
    case Media_Part::Play: media_toggle(v); break;
    case Media_Part::Line:
    case Media_Part::Volume:
        ms.dragged = &p;
        ms.drag_part = part;
        // Applied at once, so a plain press jumps there without any motion.
        media_bar_drag(app, p, part, x);
        break;
    case Media_Part::Full: media_full(app, p, !v.full); break;
    case Media_Part::Picture: {
        // A second press within 0.4 s, close to the first, is a double click.
        const float near = std::round(6 * (w ? w->ui_scale : 1.0f));
        if (now - v.picture_press_at < 400'000'000 &&
            std::hypot(x - v.picture_press_x, y - v.picture_press_y) < near) {
            media_full(app, p, !v.full);
            // Cleared so that a quick third press starts a new pair and does not switch the size
            // back.
            v.picture_press_at = 0;
        } else {
            v.picture_press_at = now;
            v.picture_press_x = x, v.picture_press_y = y;
        }
        break;
    }
    default: break;
    }
    if (w) w->dirty = true;
    return true;
}

bool media_pointer_move(App& app, Window& w, float x, float y) {
    const int64_t now = monotonic_ns();
    for (Pane* p : app.wins.panes) {
        if (!p->media || window_of(p) != &w || p->tab != w.current_tab) continue;
        Media_View& v = *p->media;
        const bool over = media_area(app, *p, w).holds(x, y);
        if (over) {
            // The bar comes back with any motion over the film.
            if (bar_alpha_now(v, now) < 1) w.dirty = true;
            // Refreshed only after the opacity test above, which would otherwise find the bar
            // fully shown and ask for no redraw. It also precedes media_part_at, so the returning
            // bar's parts can be hit at once.
            v.input_at = now;
        }
        const Media_Part h = over ? media_part_at(app, *p, x, y) : Media_Part::None;
        // The picture has no highlight, so it counts as no part and moving between it and a gap
        // causes no redraw.
        const Media_Part hovered = h == Media_Part::Picture ? Media_Part::None : h;
        if (hovered != v.hovered) {
            v.hovered = hovered;
            w.dirty = true;
        }
    }
    Media_State* ms = app.media.p;
    if (!ms || !ms->dragged || !ms->dragged->media) return false;
    // The dragged pane is kept awake even when the pointer has left its area; only x matters to
    // the drag.
    ms->dragged->media->input_at = now;
    media_bar_drag(app, *ms->dragged, ms->drag_part, x);
    return true;
}

} // namespace app
