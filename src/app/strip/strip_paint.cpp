// The strip's text with a soft end and its icons. Declared in strip_paint.h; covered by
// src/app/strip/test/strip_window_test.py.
#include "src/app/strip/strip_paint.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "src/app/core/app.h"
#include "src/app/strip/tab_items.h"
#include "src/app/windows/manage.h"
#include "uikit/paint.h"

namespace app {

// Draws the strip's text, icons and title editor into the batch held by a Strip_Paint, and turns a
// window's tabs into items. Text is measured and drawn through function pointers in app.wins.view;
// with no measurer, a width of 7 units per byte at size 13 stands in, so 10 bytes at size 26 count
// as 140. Both editors place their selection and caret by strip_measure and record their box in
// w.ui.rename_box. Code that narrows the batch's clip puts it back before it returns, because
// later drawing shares that batch.
float strip_measure(App& app, std::string_view text, float size, bool) {
    return app.wins.view.label_width ? app.wins.view.label_width(app, size, text)
                                     : 7 * (float)text.size() * size / 13;
}

Strip_Text strip_text(Strip_Paint& p, std::string_view text, bool bold, float x, float baseline,
                      float max_width, float size, Colour colour) {
    // Without room nothing is drawn, but non-empty text still reports itself as cut.
    if (max_width <= 1) return {!text.empty(), 0};
    const View_Api& v = p.app.wins.view;
    // A view without a bold drawer gets the regular one.
    auto draw = bold && v.label_bold ? v.label_bold : v.label;
    if (!draw) return {};
    // Rounding comes before the limit is worked out, so the clip edge and the fade are measured
    // from the x the text is really drawn at.
    x = std::round(x);
    baseline = std::round(baseline);
    const float w = strip_measure(p.app, text, size, bold);
    // Half a unit of overflow is tolerated: text 100.4 wide in a limit of 100 is drawn whole,
    // without a fade.
    if (w <= max_width + 0.5f) {
        draw(p.app, p.b, x, baseline, size, text, ui_of(colour));
        return {false, w};
    }
    render::UI_Batch& b = p.b;
    float clip[4];
    std::copy(b.clip, b.clip + 4, clip);
    // Only the right edge moves, and never outwards, so a tighter clip set by the caller still
    // holds.
    b.clip[2] = std::min(clip[2], x + max_width);
    // The vertex count before drawing marks where this text begins; the loop below must leave
    // earlier glyphs in the batch alone.
    const int64_t first = b.glyph_verts.len;
    draw(p.app, b, x, baseline, size, text, ui_of(colour));
    // The glyphs fade out over the last stretch before the limit.
    const float to = x + max_width, span = std::min(max_width, 24 * p.k);
    // With k = 1 and max_width 100 the fade runs from x + 76 to x + 100, and a vertex at x + 88
    // keeps half its alpha. With max_width 10 the whole text fades.
    const float from = to - span;
    for (int64_t i = first; i < b.glyph_verts.len; ++i) {
        render::UI_Glyph_Vertex& g = b.glyph_verts[i];
        // The clamp gives full alpha before the fade and zero past the limit; the floor of 1 keeps
        // a tiny scale from dividing by almost nothing.
        const float keep = 1 - std::clamp((g.pos.x - from) / std::max(span, 1.0f), 0.0f, 1.0f);
        g.color.a = (uint8_t)std::lround(g.color.a * keep);
    }
    // Left narrowed, the clip would cut whatever is drawn into the batch next at this text's
    // limit.
    std::copy(clip, clip + 4, b.clip);
    return {true, max_width};
}

namespace {

// The span only views the caller's braced points, which live until the end of the call.
void polyline(render::UI_Batch& b, std::initializer_list<render::Vec2> pts, bool closed,
              float width, render::UI_Color c) {
    render::ui_line(b, std::span<const render::Vec2>(pts.begin(), pts.size()), closed, 1, width, c);
}

} // namespace

void strip_icon(Strip_Paint& p, Strip_Icon kind, render::Vec2 c, render::UI_Color colour,
                float phase) {
    render::UI_Batch& b = p.b;
    // Offsets below are multiplied by the scale so the shapes keep their proportions, but strokes
    // have a floor: at k = 0.5 the line would be 0.75 wide and is held at 1.2.
    const float s = p.k, lw = std::max(1.5f * s, 1.2f);
    switch (kind) {
    case Strip_Icon::Close: {
        const float d = 4.2f * s;
        polyline(b, {{c.x - d, c.y - d}, {c.x + d, c.y + d}}, false, lw, colour);
        polyline(b, {{c.x - d, c.y + d}, {c.x + d, c.y - d}}, false, lw, colour);
        break;
    }
    case Strip_Icon::Pin:
        render::ui_round_rect(b, c.x - 3 * s, c.y - 5.5f * s, c.x + 3 * s, c.y + 0.5f * s, 3 * s,
                              colour);
        polyline(b, {{c.x, c.y}, {c.x, c.y + 5.5f * s}}, false, lw, colour);
        break;
    case Strip_Icon::Left:
    case Strip_Icon::Right: {
        // The sign of dx mirrors one chevron into the other: for Left the ends stand to the right
        // of the centre and the tip to the left.
        const float dx = (kind == Strip_Icon::Left ? 2.5f : -2.5f) * s, dy = 4.5f * s;
        polyline(b, {{c.x + dx, c.y - dy}, {c.x - dx, c.y}, {c.x + dx, c.y + dy}}, false, lw,
                 colour);
        break;
    }
    case Strip_Icon::Down:
        polyline(b,
                 {{c.x - 4.5f * s, c.y - 2.5f * s},
                  {c.x, c.y + 2.5f * s},
                  {c.x + 4.5f * s, c.y - 2.5f * s}},
                 false, lw, colour);
        break;
    case Strip_Icon::Plus:
        polyline(b, {{c.x - 5 * s, c.y}, {c.x + 5 * s, c.y}}, false, lw, colour);
        polyline(b, {{c.x, c.y - 5 * s}, {c.x, c.y + 5 * s}}, false, lw, colour);
        break;
    case Strip_Icon::Bell:
        render::ui_round_rect(b, c.x - 4 * s, c.y - 5.5f * s, c.x + 4 * s, c.y + 2.5f * s, 4 * s,
                              colour);
        render::ui_round_rect(b, c.x - 5.5f * s, c.y + s, c.x + 5.5f * s, c.y + 3 * s, s, colour);
        render::ui_round_rect(b, c.x - 1.5f * s, c.y + 3.5f * s, c.x + 1.5f * s, c.y + 6 * s,
                              1.5f * s, colour);
        break;
    case Strip_Icon::Spinner: {
        render::Vec2 arc[15];
        // The 15 points make 14 segments over 1.6 pi, which is 288 degrees and leaves a gap of 72.
        // Phases 0 and 1 give the same picture, so the turn repeats without a jump.
        const double a0 = 2 * M_PI * phase, sweep = 1.6 * M_PI, r = 5.5 * s;
        for (int i = 0; i < 15; ++i) {
            const double a = a0 + sweep * i / 14;
            arc[i] = {c.x + (float)(r * std::cos(a)), c.y + (float)(r * std::sin(a))};
        }
        render::ui_line(b, arc, false, 1, std::max(1.8f * s, 1.4f), colour);
        break;
    }
    case Strip_Icon::Dot: render::ui_circle(b, c, 3 * s, colour); break;
    case Strip_Icon::Magnifier: {
        render::Vec2 ring[16];
        // The ring sits up and left of the centre to leave room for the handle, which starts about
        // 4.67 units from the ring's centre, just outside its radius of 4.5.
        const float r = 4.5f * s, cx = c.x - 1.5f * s, cy = c.y - 1.5f * s;
        // The line is closed, so the points stop one short of the full turn and the first is not
        // repeated.
        for (int i = 0; i < 16; ++i) {
            const double a = 2 * M_PI * i / 16;
            ring[i] = {cx + r * (float)std::cos(a), cy + r * (float)std::sin(a)};
        }
        render::ui_line(b, ring, true, 1, lw, colour);
        polyline(b, {{c.x + 1.8f * s, c.y + 1.8f * s}, {c.x + 5.5f * s, c.y + 5.5f * s}}, false, lw,
                 colour);
        break;
    }
    }
}

std::vector<uikit::Tab_Item> strip_items(App& app, const Window& w, bool* animating) {
    std::vector<uikit::Tab_Item> items(w.tabs.size());
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        // The key is the tab's index at this moment, so it names another tab once the order
        // changes.
        items[i].key = (int64_t)i;
        // The fill has to stand before the null test, or callers that pass no flag would get empty
        // items. The flag is only ever raised, so the caller clears it first.
        if (tab_item_fill(app, w, w.tabs[i], items[i], &items[i].tip) && animating)
            *animating = true;
    }
    return items;
}

// The box is intersected with the clip in force, so nested guards can only narrow it.
Clip_Within::Clip_Within(render::UI_Batch& b, float x0, float y0, float x1, float y1) : b(b) {
    std::copy(b.clip, b.clip + 4, saved);
    b.clip[0] = std::max(saved[0], x0);
    b.clip[1] = std::max(saved[1], y0);
    b.clip[2] = std::min(saved[2], x1);
    b.clip[3] = std::min(saved[3], y1);
}

// Each guard restores what it found, so nested ones must end in reverse order, as locals in a
// scope do.
Clip_Within::~Clip_Within() { std::copy(saved, saved + 4, b.clip); }

int64_t current_tab_index(const Window& w) {
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) return (int64_t)i;
    return -1;
}

Colour state_ink(const Tab_Style& style, Widget_State state, bool text) {
    const Colour c = text ? style.text : style.fg;
    switch (state) {
    // Normal ink is returned as the style has it, with no contrast correction.
    case Widget_State::Normal: return c;
    case Widget_State::Disabled: return Colour{c.r, c.g, c.b, c.a * 0.35f};
    default: break;
    }
    Colour f{};
    switch (state) {
    case Widget_State::Hover: f = style.hover; break;
    case Widget_State::Pressed: f = colour_mix(style.hover, style.fg, 0.12f); break;
    case Widget_State::Selected: f = style.accent_soft; break;
    // Selected_Hover lands here: the selected fill shifted towards the accent, as Pressed shifts
    // the hover fill towards the foreground.
    default: f = colour_mix(style.accent_soft, style.accent, 0.12f); break;
    }
    // Contrast is judged against the fill laid over the strip's colour, not against the fill
    // alone.
    const Colour ground = composite(f, style.strip);
    if (!text) return contrast_fix(colour_mix(c, ground, 0.06f), ground, 8);
    if (state == Widget_State::Selected || state == Widget_State::Selected_Hover)
        return contrast_fix(style.accent, ground, 4.5f);
    return contrast_fix(colour_mix(c, ground, 0.06f), ground, 5);
}

// At exactly half shown the editor stays in its tab.
bool rename_floats(App& app, const Window& w) { return strip_fraction(app, w) < 0.5f; }

namespace {

// Where the text starts so that the caret stays in view: shifted left once the caret would
// pass the limit.
float caret_shift(float before_caret, float limit) {
    // With 130 before the caret and a limit of 100 the text moves left by 30, which puts the caret
    // right at the limit.
    return before_caret > limit ? before_caret - limit : 0;
}

} // namespace

void rename_in_tab_draw(Strip_Paint& p, Window& w, const uikit::Box& r, Colour fill,
                        const Tab_Style& style) {
    render::UI_Batch& b = p.b;
    const float k = p.k, cy = (r.y0 + r.y1) / 2, dim = style.dimmed ? 0.45f : 1;
    const uikit::Tab_Edit& e = w.ui.rename;
    const uikit::Box box{r.x0 + 4 * k, r.y0 + 2 * k, r.x1 - 4 * k, r.y1 - 3 * k};
    w.ui.rename_box = box;
    render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, 5 * k, ui_of(style.accent, dim));
    const uikit::Box f{box.x0 + 2 * k, box.y0 + 2 * k, box.x1 - 2 * k, box.y1 - 2 * k};
    const Colour field = composite(style.hover, fill);
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, 3 * k, ui_of(field));
    // Holds to the end of the function, so shifted text, selection and caret cannot spill out of
    // the field.
    const Clip_Within within(b, f.x0, f.y0, f.x1, f.y1);
    const Colour ink = contrast_fix(colour_mix(style.fg, field, 0.06f), field, 8);
    const float px = 13 * k, limit = f.x1 - f.x0 - 12 * k;
    // The cursor is a byte offset. It is clamped because substr throws when its start lies past
    // the end and the caret must stay within the text.
    const size_t at = (size_t)std::clamp<int64_t>(e.cursor, 0, (int64_t)e.text.size());
    const float before = strip_measure(p.app, std::string_view(e.text).substr(0, at), px, false);
    const float x = f.x0 + 6 * k - caret_shift(before, limit);
    if (e.all && !e.text.empty()) {
        const float tw = strip_measure(p.app, e.text, px, false);
        render::ui_rect(b, x, f.y0 + 4 * k, x + tw, f.y1 - 4 * k,
                        ui_of(colour_mix(style.accent_soft, style.accent, 0.35f)));
    }
    if (p.app.wins.view.label)
        p.app.wins.view.label(p.app, b, std::round(x), std::round(cy + 4.5f * k), px, e.text,
                              ui_of(ink));
    // A full selection replaces the caret; empty text has nothing to highlight, so it shows the
    // caret even when all is set.
    if (!e.all || e.text.empty())
        render::ui_rect(b, x + before, f.y0 + 5 * k, x + before + std::max(k, 1.0f), f.y1 - 5 * k,
                        ui_of(ink));
}

void rename_floating_draw(Strip_Paint& p, Window& w, const Tab_Style& style, const Theme& theme,
                          float width, float a, float t) {
    render::UI_Batch& b = p.b;
    const float k = p.k;
    auto r = [k](float v) { return std::round(v * k); };
    const uikit::Tab_Edit& e = w.ui.rename;
    // The box is 360 scaled units wide where that fits. In a window 300 wide, with k = 1 and a =
    // 0, it runs from 12 to 288, keeping the same margin on both sides.
    const uikit::Box box{a + r(12), t + r(8), std::min(width - a - r(12), a + r(12) + r(360)),
                         t + r(8) + r(36)};
    w.ui.rename_box = box;
    const uikit::Ui_Colours colours{theme.dark, ui_of(theme.background), ui_of(theme.foreground),
                                    ui_of(theme.accent), ui_of(theme.faint)};
    uikit::panel_shadow(b, colours, k, box.x0, box.y0, box.x1, box.y1);
    render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, r(8), ui_of(theme.accent));
    // Inset and radius shrink by the same 2 units, so the accent ring keeps an even width round
    // the corners.
    render::ui_round_rect(b, box.x0 + r(2), box.y0 + r(2), box.x1 - r(2), box.y1 - r(2),
                          r(8) - r(2), ui_of(style.strip));
    const Colour ink =
        contrast_fix_2(colour_mix(theme.foreground, style.strip, 0.06f), style.strip, 8);
    const float px = r(14), limit = box.x1 - box.x0 - 2 * r(12), x = box.x0 + r(12);
    const float base = std::round((box.y0 + box.y1) / 2 + 0.35f * px);
    const float tw = strip_measure(p.app, e.text, px, false);
    if (e.all && !e.text.empty())
        render::ui_rect(b, x, box.y0 + r(6), x + std::min(tw, limit), box.y1 - r(6),
                        ui_of(colour_mix(style.strip, theme.accent, 0.3f)));
    (void)strip_text(p, e.text, false, x, base, limit, px, ink);
    if (!e.all || e.text.empty()) {
        const size_t at = (size_t)std::clamp<int64_t>(e.cursor, 0, (int64_t)e.text.size());
        // This editor does not shift its text: strip_text fades it at the limit, and the selection
        // and caret are held there too.
        const float before = std::min(
            strip_measure(p.app, std::string_view(e.text).substr(0, at), px, false), limit);
        render::ui_rect(b, x + before, box.y0 + r(8), x + before + std::max(r(1), 1.0f),
                        box.y1 - r(8), ui_of(ink));
    }
}

} // namespace app
