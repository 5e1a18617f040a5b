// The media view's drawing (the film's picture fitted into the split, or the sound's card)
// with the media bar under it, and the bar's hit tests and drags. All text goes through the
// interface text path. Covered by src/app/media/test/view_test.cpp and
// src/app/program/test/media_window_test.py.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text.h"
#include "media/confined/pump.h"
#include "media/player/player.h"
#include "reducemotion/reducemotion.h"
#include "render/fx/film_fx.h"
#include "src/app/core/app.h"
#include "src/app/media/view.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

const render::UI_Color bar_ground{0.08f, 0.08f, 0.09f, 0.92f}, line_back{0.35f, 0.35f, 0.38f, 1},
    line_done{0.30f, 0.62f, 0.95f, 1}, ink{0.92f, 0.92f, 0.94f, 1};
const Colour black{0, 0, 0, 1};

render::UI_Color ui_of(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// The opening's backdrop and cover over the first third of a second.
constexpr double backdrop_s = 0.1, cover_s = 0.22;

std::string clock_text(double s) {
    int64_t t = (int64_t)std::max(0.0, s);
    if (t >= 3600)
        return base::str_printf("%lld:%02lld:%02lld", (long long)(t / 3600),
                                (long long)(t / 60 % 60), (long long)(t % 60));
    return base::str_printf("%lld:%02lld", (long long)(t / 60), (long long)(t % 60));
}

void label(App& app, render::UI_Batch& b, float x, float baseline, float px, const std::string& t,
           render::UI_Color c) {
    if (app.wins.view.label) app.wins.view.label(app, b, x, baseline, px, media_shown_text(t), c);
}

float label_width(App& app, float px, const std::string& t) {
    return app.wins.view.label_width ? app.wins.view.label_width(app, px, media_shown_text(t)) : 0;
}

// The film's edge colours glow into the bars the fitted picture leaves inside the area: full
// along the picture's edge, nothing at the area's edge.
void ambient_draw(render::UI_Batch& b, const Media_View& v, float ax0, float ay0, float ax1,
                  float ay1, render::Fx_Rect f, float amount) {
    auto colour = [&](int side, float alpha) {
        return render::UI_Color{v.edges[side][0], v.edges[side][1], v.edges[side][2], alpha};
    };
    auto quad = [&](render::Vec2 a, render::Vec2 bb, render::Vec2 c, render::Vec2 d, int side) {
        // a, b on the picture's edge; c, d on the area's.
        render::UI_Color in = colour(side, amount), out = colour(side, 0);
        render::ui_triangle_gradient(b, a, bb, c, in, in, out);
        render::ui_triangle_gradient(b, c, bb, d, out, in, out);
    };
    if (f.x0 > ax0) quad({f.x0, f.y0}, {f.x0, f.y1}, {ax0, f.y0}, {ax0, f.y1}, 0);
    if (f.x1 < ax1) quad({f.x1, f.y0}, {f.x1, f.y1}, {ax1, f.y0}, {ax1, f.y1}, 1);
    if (f.y0 > ay0) quad({f.x0, f.y0}, {f.x1, f.y0}, {f.x0, ay0}, {f.x1, ay0}, 2);
    if (f.y1 < ay1) quad({f.x0, f.y1}, {f.x1, f.y1}, {f.x0, ay1}, {f.x1, ay1}, 3);
}

// The vignette and the grain over the picture, through the film look's Pixel program (made the
// first time it is wanted; the CPU renderer runs its twin).
void film_look_draw(App& app, render::UI_Batch& b, Media_View& v, render::Fx_Rect f, float s) {
    const auto& set = app.settings.vars;
    if (set.media_vignette <= 0 && set.media_grain <= 0) return;
    Media_State& ms = held_get(app.media);
    if (!ms.film_fx_made)
        ms.film_fx = render::fx_make_start(fx::film_fx_desc()), ms.film_fx_made = true;
    if (!ms.film_fx) return;
    render::Pixel_Block k{};
    k.slot = ms.film_fx;
    f = {std::round(f.x0), std::round(f.y0), std::round(f.x1), std::round(f.y1)};
    k.region[0] = f.x0, k.region[1] = f.y0, k.region[2] = f.x1 - f.x0, k.region[3] = f.y1 - f.y0;
    k.amount = 1, k.scale = s;
    k.p0[0] = (float)set.media_vignette / 100, k.p0[1] = (float)set.media_grain / 100;
    k.p0[2] = (float)(v.frames % 97) * 0.37f;
    if (render::ui_pixel(b, k, {&f, 1})) ++v.fx_frames;
}

// A film steps back while another split has the keyboard: black over the split at the
// dimming, eased towards media_dim.
void dim_draw(App& app, Window& w, render::UI_Batch& b, Pane& p) {
    Media_View& v = *p.media;
    const int64_t now = monotonic_ns();
    const float target = w.focused == &p ? 0 : (float)app.settings.vars.media_dim / 100;
    if (v.dim != target) {
        double dt = v.dim_step_at ? (double)(now - v.dim_step_at) / 1e9 : 1;
        v.dim = media_dim_step(v.dim, target, dt, reducemotion::platform_reduced());
        if (v.dim != target) w.redraw_again = true;
    }
    v.dim_step_at = now;
    if (v.dim > 0) render::ui_rect(b, p.rect.x0, p.rect.y0, p.rect.x1, p.rect.y1, {0, 0, 0, v.dim});
}

} // namespace

Media_Bar media_bar_layout(float x0, float y0, float x1, float y1, float scale) {
    Media_Bar m;
    const float h = std::round(36 * scale), pad = std::round(12 * scale);
    m.x0 = x0, m.x1 = x1, m.y1 = y1, m.y0 = std::max(y0, y1 - h);
    m.line_y = std::round((m.y0 + m.y1) / 2);
    m.play_x0 = x0 + pad, m.play_x1 = std::min(x1, m.play_x0 + std::round(16 * scale));
    m.vol_x1 = std::max(m.play_x1, x1 - pad);
    m.vol_x0 = std::max(m.play_x1, m.vol_x1 - std::round(80 * scale));
    m.seek_x0 = std::min(m.vol_x0, m.play_x1 + pad + std::round(110 * scale));
    m.seek_x1 = std::max(m.seek_x0, m.vol_x0 - 2 * pad);
    return m;
}

namespace {

// The bar sits at the bottom of the split's text area, over the status row when it shows.
Media_Bar bar_of(const App& app, const Pane& p, const Window& w) {
    float y1 = p.rect.y1;
    if (app.settings.vars.status_line) y1 = std::max(p.rect.y0, y1 - std::round(24 * w.ui_scale));
    return media_bar_layout(p.rect.x0, p.rect.y0, p.rect.x1, y1, w.ui_scale);
}

// A sound's card: its title centred (smaller when it is too wide, down to a floor), the time
// played under it, and the state's words under that.
void sound_card(App& app, render::UI_Batch& b, const Media_View& v, const arrange::Rect& r, float s,
                Colour ground, Colour fg, const std::string& words) {
    const Colour text = contrast_fix(colour_mix(fg, ground, 0.06f), ground, 4.5f);
    const float w = r.x1 - r.x0, mid = r.y0 + (r.y1 - r.y0) / 2;
    auto centred = [&](const std::string& t, float px, float baseline) {
        const float tw = label_width(app, px, t);
        label(app, b, std::round(r.x0 + (w - tw) / 2), std::round(baseline), px, t, ui_of(text));
    };
    float px = std::round(20 * s);
    const float room = w - 2 * std::round(16 * s), tw = label_width(app, px, v.name);
    if (tw > room && tw > 0) px = std::max(std::round(9 * s), std::floor(px * room / tw));
    const float title_at = mid - std::round(8 * s);
    centred(v.name, px, title_at);
    centred(clock_text(media_position(v).at), std::round(12 * s), title_at + std::round(24 * s));
    if (!words.empty()) centred(words, std::round(12 * s), mid + std::round(40 * s));
}

// A film's state words in a dark chip at the top left of its area.
void film_chip(App& app, render::UI_Batch& b, const arrange::Rect& r, float s, const Theme& theme,
               const std::string& words) {
    const float px = std::round(12 * s), x = r.x0 + std::round(16 * s),
                y = r.y0 + std::round(16 * s);
    const float w = label_width(app, px, words) + std::round(24 * s);
    render::ui_round_rect(b, x, y, x + w, y + px + std::round(16 * s), std::round(8 * s),
                          {0, 0, 0, 0.62f});
    const Colour base = theme.dark ? theme.foreground : theme.background;
    const Colour text = contrast_fix(colour_mix(base, black, 0.06f), black, 4.5f);
    label(app, b, x + std::round(12 * s), y + std::round(8 * s) + px, px, words, ui_of(text));
}

} // namespace

void media_draw(App& app, Window& w, render::UI_Batch& b, Pane& p) {
    Media_View& v = *p.media;
    const arrange::Rect& r = p.rect;
    const Theme& theme = theme_ui_colours_kept(app.settings.vars.theme);
    const bool reduced = reducemotion::platform_reduced();
    const double since = (double)std::max<int64_t>(0, monotonic_ns() - v.shown_at) / 1e9;
    // The backdrop comes in over a tenth of a second: black under a film, the theme's ground
    // under a sound.
    const double fade = v.no_fade ? 0 : backdrop_s;
    const float a = reduced || fade == 0 ? 1.0f : (float)std::min(1.0, since / fade);
    const bool sound = v.player || media_is_sound(v.path); // (a sound may have failed to open)
    render::ui_rect(b, r.x0, r.y0, r.x1, r.y1,
                    sound ? ui_of(theme.background, a) : ui_of(black, a));
    const float s = w.ui_scale, px = std::round(14 * s);
    Media_Bar bar = bar_of(app, p, w);
    // The picture, as large as the split above the bar lets it be, in its own proportions.
    if (a >= 1 && v.texture && v.frame_w > 0 && v.frame_h > 0) {
        float aw = r.x1 - r.x0, ah = bar.y0 - r.y0;
        float k = std::min(aw / (float)v.frame_w, ah / (float)v.frame_h);
        float pw = std::round((float)v.frame_w * k), ph = std::round((float)v.frame_h * k);
        float x = std::round(r.x0 + (aw - pw) / 2), y = std::round(r.y0 + (ah - ph) / 2);
        if (app.settings.vars.media_ambient > 0 && v.edges_ready)
            ambient_draw(b, v, r.x0, r.y0, r.x1, bar.y0, {x, y, x + pw, y + ph},
                         (float)app.settings.vars.media_ambient / 100);
        render::ui_image_rect(b, v.texture, x, y, x + pw, y + ph, {0, 0}, {1, 1});
        v.drawn_w = (int64_t)pw;
        film_look_draw(app, b, v, {x, y, x + pw, y + ph}, s);
        media_captions_draw(app, b, v, x, y, x + pw, y + ph, s);
    }
    dim_draw(app, w, b, p);
    const std::string words = media_state_text(v);
    if (sound) sound_card(app, b, v, r, s, theme.background, theme.foreground, words);
    else if (!words.empty()) film_chip(app, b, r, s, theme, words);
    // The cover lifts from black once the backdrop is in.
    if (!reduced) {
        const double c = std::clamp((since - fade) / cover_s, 0.0, 1.0);
        if (c < 1) render::ui_rect(b, r.x0, r.y0, r.x1, r.y1, {0, 0, 0, (float)(1 - c)});
    }
    // The bar: play or pause, the time, the seek line and the volume line.
    render::ui_rect(b, bar.x0, bar.y0, bar.x1, bar.y1, bar_ground);
    const bool playing = media_state(v) == 1;
    const float cy = bar.line_y, half = std::round(6 * s);
    if (playing) {
        render::ui_rect(b, bar.play_x0, cy - half, bar.play_x0 + std::round(5 * s), cy + half, ink);
        render::ui_rect(b, bar.play_x1 - std::round(5 * s), cy - half, bar.play_x1, cy + half, ink);
    } else {
        render::ui_triangle(b, {bar.play_x0, cy - half}, {bar.play_x0, cy + half},
                            {bar.play_x1, cy}, ink);
    }
    Media_Time t = media_position(v);
    label(app, b, bar.play_x1 + std::round(10 * s), cy + std::round(5 * s), px,
          clock_text(t.at) + " / " + clock_text(t.length), ink);
    const float lh = std::max(1.0f, std::round(2 * s));
    render::ui_rect(b, bar.seek_x0, cy - lh, bar.seek_x1, cy + lh, line_back);
    if (t.length > 0) {
        float f = (float)std::clamp(t.at / t.length, 0.0, 1.0);
        render::ui_rect(b, bar.seek_x0, cy - lh, bar.seek_x0 + f * (bar.seek_x1 - bar.seek_x0),
                        cy + lh, line_done);
    }
    float vol = v.muted ? 0 : std::clamp(v.volume, 0.0f, 1.0f);
    render::ui_rect(b, bar.vol_x0, cy - lh, bar.vol_x1, cy + lh, line_back);
    render::ui_rect(b, bar.vol_x0, cy - lh, bar.vol_x0 + vol * (bar.vol_x1 - bar.vol_x0), cy + lh,
                    line_done);
    // A picture setting just changed: its label and value.
    if (!v.notice.empty() && monotonic_ns() - v.notice_at < 1'250'000'000) {
        std::string n = v.notice == "Picture reset"
                            ? v.notice
                            : v.notice + " " + std::to_string(v.notice_value);
        label(app, b, r.x0 + std::round(16 * s), bar.y0 - std::round(12 * s), px, n, ink);
    }
}

void media_bar_drag(App& app, Pane& p, Media_Part part, float x) {
    Media_View* v = p.media;
    Window* w = window_of(&p);
    if (!v || !w) return;
    Media_Bar bar = bar_of(app, p, *w);
    if (part == Media_Part::Volume) {
        float f =
            std::clamp((x - bar.vol_x0) / std::max(bar.vol_x1 - bar.vol_x0, 1.0f), 0.0f, 1.0f);
        v->volume = f;
        v->muted = false;
        media_volume_apply(*v);
    } else if (part == Media_Part::Line) {
        double length = media_position(*v).length;
        if (length > 0) {
            float f = std::clamp((x - bar.seek_x0) / std::max(bar.seek_x1 - bar.seek_x0, 1.0f),
                                 0.0f, 1.0f);
            media_seek(*v, length * f);
        }
    }
    w->dirty = true;
}

Media_Part media_part_at(App& app, Pane& p, float x, float y) {
    Window* w = window_of(&p);
    const arrange::Rect& r = p.rect;
    if (!p.media || !w || x < r.x0 || x >= r.x1 || y < r.y0 || y >= r.y1) return Media_Part::None;
    Media_Bar bar = bar_of(app, p, *w);
    if (y < bar.y0) return Media_Part::Picture;
    if (x >= bar.play_x0 && x < bar.play_x1) return Media_Part::Play;
    if (x >= bar.seek_x0 && x <= bar.seek_x1) return Media_Part::Line;
    if (x >= bar.vol_x0 && x <= bar.vol_x1) return Media_Part::Volume;
    return Media_Part::None;
}

bool media_drag_end(App& app) {
    Media_State* ms = app.media.p;
    if (!ms || !ms->dragged) return false;
    ms->dragged = nullptr;
    return true;
}

bool media_click(App& app, Pane& p, float x, float y, int64_t now) {
    Media_State& ms = held_get(app.media);
    if (!p.media) return false;
    Media_View& v = *p.media;
    v.input_at = now;
    Media_Part part = media_part_at(app, p, x, y);
    if (part != Media_Part::None) v.clicked = part;
    if (part == Media_Part::Play) media_toggle(v);
    if (part == Media_Part::Line || part == Media_Part::Volume) {
        ms.dragged = &p;
        ms.drag_part = part;
        media_bar_drag(app, p, part, x);
    }
    if (part == Media_Part::Picture) {
        if (now - v.picture_press_at < 400'000'000) media_full(app, p, !v.full), now = 0;
        v.picture_press_at = now;
    }
    return true;
}

bool media_pointer_move(App& app, float x) {
    Media_State* ms = app.media.p;
    if (!ms || !ms->dragged || !ms->dragged->media) return false;
    ms->dragged->media->input_at = monotonic_ns();
    media_bar_drag(app, *ms->dragged, ms->drag_part, x);
    return true;
}

} // namespace app
