// The media view's drawing: the film's picture fitted into the split's text area, or the
// sound's card, with the control bar (bar.cpp) over it. All text goes through the
// interface text path. Covered by src/app/media/test/view_test.cpp and
// src/app/program/test/media_window_test.py.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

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

const render::UI_Color ink{0.92f, 0.92f, 0.94f, 1};
const Colour black{0, 0, 0, 1};

render::UI_Color ui_of(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// The opening's backdrop and cover over the first third of a second.
constexpr double backdrop_s = 0.1, cover_s = 0.22;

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

namespace {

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
    centred(media_time_text(media_position(v).at), std::round(12 * s),
            title_at + std::round(24 * s));
    if (!words.empty()) centred(words, std::round(12 * s), mid + std::round(40 * s));
}

// The words in lines of at most `room` pixels, broken between words (a word wider than the
// room stands on a line of its own).
std::vector<std::string> wrapped(App& app, float px, const std::string& words, float room) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < words.size()) {
        size_t end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        const std::string word = words.substr(at, end - at);
        const std::string longer = line.empty() ? word : line + " " + word;
        if (!line.empty() && label_width(app, px, longer) > room) {
            lines.push_back(line);
            line = word;
        } else {
            line = longer;
        }
        at = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// A film's state words in a dark chip at the top left of its area, in as many lines as the
// area's width needs; where the chip stands.
Media_Rect film_chip(App& app, render::UI_Batch& b, const Media_Rect& r, float s,
                     const Theme& theme, const std::string& words) {
    const float px = std::round(12 * s), inset = std::round(16 * s), pad = std::round(12 * s),
                lead = std::round(18 * s);
    const float x = r.x0 + inset, y = r.y0 + inset;
    const float room = std::max(px, r.x1 - inset - x - 2 * pad);
    const std::vector<std::string> lines = wrapped(app, px, words, room);
    float w = 0;
    for (const std::string& l : lines) w = std::max(w, label_width(app, px, l));
    const Media_Rect chip{x, y, x + std::min(w, room) + 2 * pad,
                          y + px + std::round(16 * s) + lead * (float)(lines.size() - 1)};
    render::ui_round_rect(b, chip.x0, chip.y0, chip.x1, chip.y1, std::round(8 * s),
                          {0, 0, 0, 0.62f});
    const Colour base = theme.dark ? theme.foreground : theme.background;
    const Colour text = contrast_fix(colour_mix(base, black, 0.06f), black, 4.5f);
    for (size_t i = 0; i < lines.size(); ++i)
        label(app, b, x + pad, y + std::round(8 * s) + px + lead * (float)i, px, lines[i],
              ui_of(text));
    return chip;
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
    const Media_Rect area = media_area(app, p, w);
    // The picture, as large as the text area lets it be, in its own proportions; the control
    // bar floats over it.
    if (a >= 1 && v.texture && v.frame_w > 0 && v.frame_h > 0) {
        float aw = area.x1 - area.x0, ah = area.y1 - area.y0;
        float k = std::min(aw / (float)v.frame_w, ah / (float)v.frame_h);
        float pw = std::round((float)v.frame_w * k), ph = std::round((float)v.frame_h * k);
        float x = std::round(area.x0 + (aw - pw) / 2), y = std::round(area.y0 + (ah - ph) / 2);
        if (app.settings.vars.media_ambient > 0 && v.edges_ready)
            ambient_draw(b, v, area.x0, area.y0, area.x1, area.y1, {x, y, x + pw, y + ph},
                         (float)app.settings.vars.media_ambient / 100);
        render::ui_image_rect(b, v.texture, x, y, x + pw, y + ph, {0, 0}, {1, 1});
        v.drawn_w = (int64_t)pw;
        film_look_draw(app, b, v, {x, y, x + pw, y + ph}, s);
        media_captions_draw(app, b, v, x, y, x + pw, y + ph, s);
    }
    dim_draw(app, w, b, p);
    const std::string words = media_state_text(v);
    Media_Rect chip;
    if (sound) sound_card(app, b, v, r, s, theme.background, theme.foreground, words);
    else if (!words.empty()) chip = film_chip(app, b, area, s, theme, words);
    // The cover lifts from black once the backdrop is in.
    if (!reduced) {
        const double c = std::clamp((since - fade) / cover_s, 0.0, 1.0);
        if (c < 1) render::ui_rect(b, r.x0, r.y0, r.x1, r.y1, {0, 0, 0, (float)(1 - c)});
    }
    media_bar_draw(app, w, b, p, chip);
    // A picture setting just changed: its label and value.
    if (!v.notice.empty() && monotonic_ns() - v.notice_at < 1'250'000'000) {
        std::string n = v.notice == "Picture reset"
                            ? v.notice
                            : v.notice + " " + std::to_string(v.notice_value);
        label(app, b, r.x0 + std::round(16 * s), area.y1 - std::round(88 * s), px, n, ink);
    }
}

} // namespace app
