// The history panel's drawing: the colours it derives from the theme, the demonstration's rows,
// the anchor beside the prompt, the layout of the frame, the glide toward the chosen row, the
// scroll bar's activity, and the painting of the frame, header, chips, rows, scroll bar, foot,
// filter menu and tooltip, with every text handed on to the text hook and noted for the
// tooltip's placement. Covered by src/app/history/test/panel_view_test.cpp.
#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/clock.h"
#include "base/utf8.h"
#include "reducemotion/reducemotion.h"
#include "src/app/core/app.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/history/panel_internal.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/stamps.h"
#include "term/host/snapshot.h"
#include "uikit/paint.h"

namespace app {

namespace {

using histpanel::Rect;

// Snaps a scaled length to a whole pixel so edges and baselines stay sharp. Halves go away from
// zero: a 2-unit inset at scale 1.25 is 2.5 and becomes 3.
float rnd(float v) { return std::round(v); }
// The alpha multiplies the colour's own alpha rather than replacing it, so a translucent theme
// colour stays translucent at full strength.
render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// Half-open test: the right and bottom edges are outside, so two boxes that share an edge never
// both claim the pointer, and an empty box claims nothing.
bool inside(const Rect& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// The colour roles of the theme and the colours the panel derives from them.
struct Colours {
    bool dark = true;
    Colour bg, text, accent, outline, surface, error, success;
    Colour panel;                        // the panel's background
    Colour primary, secondary, tertiary; // text tones on the panel background
    Colour button_outline;               // the filter-menu button's outline
};

// The three text tones over a background, each made readable (5:1) on it.
struct Tones {
    Colour primary, secondary, tertiary;
};
// The second and third tones are mixed twice, and the mixes compound: 30% and then 6% toward the
// background leave 0.70 x 0.94, about 66%, of the text colour. The contrast fix has to come last,
// because each mix takes contrast away.
Tones tones_on(const Colours& c, Colour over) {
    Tones t;
    t.primary = contrast_fix(colour_mix(c.text, over, 0.06f), over, 5);
    t.secondary = contrast_fix(colour_mix(colour_mix(c.text, over, 0.30f), over, 0.06f), over, 5);
    t.tertiary = contrast_fix(colour_mix(colour_mix(c.text, over, 0.42f), over, 0.06f), over, 5);
    return t;
}

// The order of the assignments matters: the panel colour needs the background and text, and the
// tones, the status colours and the button outline are all fitted against the finished panel
// colour.
Colours colours_of(const Theme& t) {
    Colours c;
    c.dark = t.dark;
    c.bg = t.background;
    c.text = t.foreground;
    c.accent = t.accent;
    c.outline = colour_mix(t.faint, t.background, 0.2f);
    c.surface = colour_mix(t.background, t.foreground, t.dark ? 0.16f : 0.08f);
    // A dark theme lifts the panel slightly toward the text colour; a light one goes 70% of the
    // way to white instead, since moving toward its dark text would make the panel darker than the
    // terminal around it.
    c.panel =
        t.dark ? colour_mix(c.bg, c.text, 0.095f) : colour_mix(c.bg, Colour{1, 1, 1, 1}, 0.70f);
    Tones tn = tones_on(c, c.panel);
    c.primary = tn.primary, c.secondary = tn.secondary, c.tertiary = tn.tertiary;
    c.error = contrast_fix(t.palette[1], c.panel, 4.5f);
    c.success = contrast_fix(t.palette[2], c.panel, 4.5f);
    c.button_outline = c.outline;
    // Walks the outline toward the text colour in 5% steps until it stands out from the panel. The
    // cap of 20 steps ends the loop for themes whose text colour cannot reach the ratio either, so
    // the result may then stay below it.
    for (int i = 0; i < 20 && contrast_ratio(c.button_outline, c.panel) < 3.01f; ++i)
        c.button_outline = colour_mix(c.button_outline, c.text, 0.05f);
    return c;
}

// Text on a chip: the text colour 6% toward the chip, 8:1 when the chip is on.
Colour chip_ink(const Colours& c, Colour chip, bool on) {
    if (on) return contrast_fix(colour_mix(c.text, chip, 0.06f), chip, 8);
    // The secondary tone was made readable on the panel colour, and a chip's fill changes with
    // hover and press, so it is fitted again to the fill passed in.
    return contrast_fix(c.secondary, chip, 5);
}

// Pixel size of a text by its role, rounded after scaling: a command at scale 1.5 is 13 x 1.5 =
// 19.5, drawn at 20. Roles not named here get the 12-unit size.
float text_px(const histpanel::Panel_Layout& l, uint8_t role) {
    using namespace histpanel;
    float k = 12;
    switch (role) {
    case Role_Query:
    case Role_Command:
    case Role_Empty:
    case Role_Menu_Label:
    case Role_Snippet: k = 13; break;
    case Role_Chip_Key:
    case Role_Key_Cap:
    case Role_Menu_Key: k = 11; break;
    default: break;
    }
    return rnd(k * l.scale);
}

histpanel::Text_Size measure(float size, void* user, std::string_view text, bool mono, bool) {
    App& app = *static_cast<App*>(user);
    if (mono) return {float(histpanel::columns(text)) * rnd(size * 0.6f), rnd(size * 1.3f)};
    float wd = app.wins.view.label_width ? app.wins.view.label_width(app, size, text)
                                         : 0.6f * size * float(base::utf8_count(text));
    return {wd, rnd(size * 1.3f)};
}

// A label vertically centred in its box (the baseline 0.36 size below the middle).
float label_in(App& app, render::UI_Batch& b, float x, float y0, float y1, float px,
               std::string_view text, Colour c, bool bold = false) {
    // The baseline is rounded after centring: in a box from 10 to 30 at size 12 it is 20 + 4.32,
    // drawn at 24.
    return panel_label(app, b, x, rnd((y0 + y1) / 2 + 0.36f * px), px, text, ui(c), bold);
}

// The soft shadow under a rounded rectangle: four black layers, each spread further.
void hpn_shadow(render::UI_Batch& b, bool dark, const Rect& r, float radius, float scale) {
    static constexpr float spreads[4] = {2, 5, 8, 11};
    for (int i = 0; i < 4; ++i) {
        float f = rnd(spreads[i] * scale);
        // Outer layers are fainter: on a dark theme the four alphas are 0.12, 0.06, 0.04 and 0.03.
        // Each layer reaches further below the box than above it, so the shadow falls downward.
        // Callers paint it before the box, which then covers its middle.
        float a = (dark ? 0.12f : 0.05f) / float(i + 1);
        render::ui_round_rect(b, r.x0 - f / 2, r.y0 - 0.2f * f, r.x1 + f / 2, r.y1 + f, radius + f,
                              {0, 0, 0, a});
    }
}

void tick_mark(render::UI_Batch& b, float cx, float cy, float half, float width, Colour c) {
    // Left end, low point, right end; y grows downward, so the larger y of the middle point makes
    // the dip of the tick.
    render::Vec2 pts[3] = {
        {cx - half, cy}, {cx - half / 3, cy + half * 2 / 3}, {cx + half, cy - half * 2 / 3}};
    render::ui_line(b, pts, false, 1, width, ui(c));
}

void pin_mark(render::UI_Batch& b, const Rect& r, float s, Colour c) {
    float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
    float head = rnd(3 * s);
    render::ui_round_rect(b, cx - head, cy - rnd(5 * s), cx + head, cy - rnd(1 * s), rnd(1.5f * s),
                          ui(c));
    // The crossbar lies on the head's lower edge and the needle starts there, so the three shapes
    // join. Line widths are kept at one pixel or more so the mark survives small scales.
    render::Vec2 bar[2] = {{cx - rnd(4 * s), cy - rnd(1 * s)}, {cx + rnd(4 * s), cy - rnd(1 * s)}};
    render::ui_line(b, bar, false, 1, std::max(1.0f, 1.4f * s), ui(c));
    render::Vec2 needle[2] = {{cx, cy - rnd(1 * s)}, {cx, cy + rnd(5 * s)}};
    render::ui_line(b, needle, false, 1, std::max(1.0f, 1.2f * s), ui(c));
}

// One byte per text byte: 1 where the bytes fall in a matched range.
std::string mask_of_positions(size_t n, const std::vector<uint16_t>& at, size_t offset) {
    std::string m(n, '\0');
    // Positions count bytes in the whole command, while the mask covers one piece starting at
    // `offset`: with offset 4 and 3 bytes, position 5 sets byte 1. Testing `p >= offset` first
    // keeps the unsigned subtraction from wrapping.
    for (uint16_t p : at)
        if (p >= offset && p - offset < n) m[p - offset] = 1;
    return m;
}
std::string mask_of_spans(size_t n, const std::vector<std::pair<int64_t, int64_t>>& spans,
                          size_t offset) {
    std::string m(n, '\0');
    // Each span is half-open and is clipped to the piece: span 2 to 6 on a piece of 5 bytes at
    // offset 4 sets bytes 0 and 1. An empty span marks nothing.
    for (auto [a, e] : spans)
        for (int64_t i = std::max<int64_t>(a, int64_t(offset)); i < e && i < int64_t(offset + n);
             ++i)
            m[size_t(i) - offset] = 1;
    return m;
}

// The demonstration's rows, made once for the mode shown.
void demo_fill(histpanel::Panel_State& st, const std::string& home) {
    if (!st.demo || st.demo_made) return;
    st.demo_made = true;
    bool output = st.output_mode == 1;
    std::vector<histpanel::Result_Row> rows =
        output ? histpanel::demo_output_rows(home) : histpanel::demo_rows(home);
    // The output mode reports the number of rows it made, while the command mode reports a fixed
    // total that need not match its rows. The size is read here because the rows are moved away on
    // the next line.
    int64_t total = output ? int64_t(rows.size()) : histpanel::demo_total;
    histpanel::set_results(st, st.generation, std::move(rows), total);
}

// The line the panel opens beside: the prompt's first line when it is on screen up to three
// lines above the cursor, else the cursor's line (the one above it for a two-line prompt
// without marks).
int64_t anchor_row(const App& app, const term::Snapshot* snap) {
    // A result of -1 tells panel_draw that there is no line to open beside; it then keeps its
    // fallback at the bottom of the split.
    if (!snap) return -1;
    int64_t cursor = snap->cursor_row;
    if (snap->prompt_line >= 0) {
        // The prompt mark counts lines from the start of the scrollback, so subtracting the top
        // line gives a screen row. With mark 120 and top 100 the row is 20: a cursor on row 22
        // anchors at 20, one on row 25 is too far below and anchors at 25. A mark scrolled off the
        // top gives a negative row and also falls back to the cursor.
        int64_t row = snap->prompt_line - int64_t(snap->top_line);
        if (row >= 0 && row <= cursor && cursor - row <= 3) return row;
        return cursor;
    }
    if (app.settings.vars.prompt == 0 && cursor > 0) return cursor - 1; // informative
    return cursor;
}

// Draws the foot's and the menu's texts, whose boxes are already in window coordinates; the texts
// of a row are relative to that row and go through rows_draw instead.
void texts_draw(App& app, render::UI_Batch& b, const histpanel::Panel_Layout& l,
                const std::vector<histpanel::Panel_Text>& texts, const Colours& c) {
    using namespace histpanel;
    const float s = l.scale;
    for (const Panel_Text& t : texts) {
        float px = text_px(l, t.role);
        Colour ink = c.tertiary;
        switch (t.role) {
        case Role_Key_Cap: {
            const Rect& k = t.cap;
            render::ui_round_rect(b, k.x0, k.y0, k.x1, k.y1, rnd(4 * s), ui(c.outline));
            render::ui_round_rect(b, k.x0 + 1, k.y0 + 1, k.x1 - 1, k.y1 - 1, rnd(3 * s),
                                  ui(colour_mix(c.panel, c.text, 0.04f)));
            // The layout gives the cap's box, so the label is measured again here to centre it.
            // The `continue` below skips the shared label call, which would draw the text a second
            // time.
            float w = measure(px, &app, t.text, false, false).w;
            label_in(app, b, (k.x0 + k.x1 - w) / 2, k.y0, k.y1, px, t.text, c.secondary);
            continue;
        }
        case Role_Undo:
        case Role_Menu_Label:
            ink = contrast_fix(colour_mix(c.text, c.panel, 0.06f), c.panel, 8);
            break;
        case Role_Empty: ink = c.secondary; break;
        default: break;
        }
        label_in(app, b, t.rect.x0, t.rect.y0, t.rect.y1, px, t.text, ink);
    }
}

void rows_draw(App& app, render::UI_Batch& b, const History_View& v, const Colours& c) {
    using namespace histpanel;
    const Panel_State& st = v.st;
    const Panel_Layout& l = v.layout;
    const float s = l.scale;
    const Rect& rr = l.rows_rect;
    // The batch's clip is shared with everything drawn later, so it is saved here and put back
    // after the loop. The new clip is intersected with the old one, never widened beyond it; it
    // leaves the row margin free at the sides but cuts exactly at the top and bottom of the rows
    // area.
    float kept[4] = {b.clip[0], b.clip[1], b.clip[2], b.clip[3]};
    b.clip[0] = std::max(kept[0], rr.x0 - l.row_margin);
    b.clip[1] = std::max(kept[1], rr.y0);
    b.clip[2] = std::min(kept[2], rr.x1 + l.row_margin);
    b.clip[3] = std::min(kept[3], rr.y1);
    const uint8_t shadow = app.settings.vars.mark_shadow;
    for (size_t i = 0; i < l.rows.size() && i < st.results.size(); ++i) {
        const Row_Box& row = l.rows[i];
        const Result_Row& r = st.results[i];
        // Row tops are stored relative to the unscrolled list: with the area at 100, a row at 80
        // and a scroll of 50, the row is drawn at 130. The overscroll shifts the rows without
        // changing the scroll position itself.
        float top = rr.y0 + row.top - st.scroll - st.overscroll;
        if (top > rr.y1 || top + row.height < rr.y0) continue;
        const bool chosen = int64_t(i) == st.chosen;
        // `under` follows whatever ends up beneath the row's text, because every ink below is
        // fitted to it. A new row background must update it too, or the text may become hard to
        // read.
        Colour under = c.panel;
        const float x0 = rr.x0, x1 = rr.x1, y1 = top + row.height, radius = rnd(6 * s);
        if (chosen) {
            render::ui_elevation_shadow(b, shadow, c.dark, {x0, top}, {x1, y1}, radius, s);
            // A row chosen by keys gets a ring, made by painting a full accent shape and a smaller
            // surface shape over it; a row chosen otherwise has just the surface. Chosen is tested
            // before hovered, so a row that is both looks chosen.
            if (st.chosen_by_keys) {
                float ring = rnd(3 * s);
                render::ui_round_rect(b, x0, top, x1, y1, radius, ui(c.accent));
                render::ui_round_rect(b, x0 + ring, top + ring, x1 - ring, y1 - ring,
                                      std::max(0.0f, radius - ring), ui(c.surface));
            } else {
                render::ui_round_rect(b, x0, top, x1, y1, radius, ui(c.surface));
            }
            under = c.surface;
        } else if (int64_t(i) == st.hovered) {
            under = colour_mix(c.panel, c.text, 0.06f);
            render::ui_round_rect(b, x0, top, x1, y1, radius, ui(under));
        }
        const Tones tn = tones_on(c, under);
        const Line_Colours marks{ui(tn.primary), ui(contrast_fix(c.accent, under, 4.5f)),
                                 ui(contrast_fix(c.accent, under, 3))};
        // A command or snippet may be split over several texts, so each search starts where the
        // last piece ended. For "ls ls" split into "ls" and "ls", the second piece is found at
        // byte 3 rather than again at 0, and gets its own match marks.
        size_t command_at = 0, snippet_at = 0;
        for (const Panel_Text& t : row.texts) {
            const float x = rr.x0 + t.rect.x0, y0 = top + t.rect.y0, ty1 = top + t.rect.y1;
            const float px = text_px(l, t.role);
            switch (t.role) {
            case Role_Command:
            case Role_Snippet: {
                const bool cmd = t.role == Role_Command;
                const std::string& whole = cmd ? r.command : r.snippet;
                size_t& from = cmd ? command_at : snippet_at;
                size_t at = whole.find(t.text, from);
                // A shown piece that does not occur in the source text is taken to begin where the
                // previous one ended, which keeps the mask's offset defined.
                if (at == std::string::npos) at = from;
                std::string mask = cmd ? mask_of_positions(t.text.size(), r.positions, at)
                                       : mask_of_spans(t.text.size(), r.spans, at);
                hpn_line_draw(app, b, t.text, mask, t.rect.y0, t.rect.y1, t.rect.x0, rr.x0, top,
                              false, marks, l.cell, s);
                from = at + t.text.size();
                break;
            }
            case Role_Pin: pin_mark(b, {x, y0, rr.x0 + t.rect.x1, ty1}, s, tn.secondary); break;
            case Role_Success:
                tick_mark(b, (x + rr.x0 + t.rect.x1) / 2, (y0 + ty1) / 2, rnd(4.5f * s), 1.7f * s,
                          contrast_fix(c.success, under, 4.5f));
                break;
            case Role_Status: {
                Colour bad = contrast_fix(c.error, under, 4.5f);
                label_in(app, b, x, y0, ty1, px, t.text, bad);
                // The same text again, a fraction of a pixel to the right, thickens the strokes so
                // a failed status stands out.
                label_in(app, b, x + 0.6f * s, y0, ty1, px, t.text, bad);
                break;
            }
            case Role_Folder:
            case Role_Time:
            case Role_Duration: label_in(app, b, x, y0, ty1, px, t.text, tn.tertiary); break;
            default: break; // parts this view does not know
            }
        }
    }
    // Restored before the fades and for the scroll bar, foot and menu, which lie outside the rows
    // area and would otherwise be cut off.
    std::copy(kept, kept + 4, b.clip);
    if (l.scrollbar)
        uikit::scroll_fades(b, s, {rr.x0, rr.y0}, {rr.x1, rr.y1}, st.content_height, st.scroll,
                            ui(c.panel));
}

// Draws the filters either as one menu button, when the layout has hidden the chips for want of
// their own row, or as separate chips; the mode chips follow in both cases.
void chips_draw(App& app, render::UI_Batch& b, History_View& v, const Colours& c) {
    const histpanel::Panel_Layout& l = v.layout;
    const histpanel::Panel_State& st = v.st;
    const float s = l.scale;
    auto hovered = [&](const Rect& r) {
        return v.pointer_in && inside(r, v.pointer_x, v.pointer_y);
    };
    if (l.chips_hidden) {
        const histpanel::Chip& m = l.filters;
        const Rect& r = m.rect;
        bool hover = hovered(r);
        // Marked, as a chip that is on, while any filter is set.
        const Colour ground = m.on ? c.surface : c.panel;
        // The first matching state wins: an open menu, then pressed, then hovered, then at rest.
        // The ink below is fitted to the fill chosen here, so it stays readable on the accent
        // colour as well.
        Colour fill = st.menu_open             ? c.accent
                      : hover && v.button_held ? colour_mix(ground, c.accent, 0.22f)
                      : hover                  ? colour_mix(ground, c.text, 0.06f)
                                               : ground;
        float radius = rnd(6 * s);
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, radius, ui(c.button_outline));
        render::ui_round_rect(b, r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1, radius - 1, ui(fill));
        Colour ink = contrast_fix(c.text, fill, 4.5f);
        label_in(app, b, m.label.rect.x0, m.label.rect.y0, m.label.rect.y1, rnd(12 * s),
                 m.label.text, ink);
        float cx = r.x1 - rnd(12 * s), cy = (r.y0 + r.y1) / 2, h = rnd(3 * s);
        render::Vec2 chevron[3] = {{cx - h, cy - h / 2}, {cx, cy + h / 2}, {cx + h, cy - h / 2}};
        render::ui_line(b, chevron, false, 1, 1.6f * s, ui(ink));
    } else {
        for (size_t i = 0; i < l.chips.size(); ++i) {
            const histpanel::Chip& ch = l.chips[i];
            const Rect& r = ch.rect;
            bool hover = hovered(r);
            // The pressed look needs the button held and the pointer still on the chip where the
            // press began; sliding off it shows the chip at rest.
            bool pressed = v.chip_press == int64_t(i) && v.button_held && hover;
            Colour fill = ch.on ? c.surface : c.panel;
            Colour edge = c.outline;
            // Setting fill and edge to the same colour makes the one-pixel border vanish. A
            // hovered chip that is off changes just its edge.
            if (pressed) fill = edge = colour_mix(fill, c.accent, 0.22f);
            else if (hover && ch.on) fill = edge = colour_mix(fill, c.accent, 0.10f);
            else if (hover) edge = colour_mix(c.outline, c.text, 0.35f);
            float radius = (r.y1 - r.y0) / 2;
            render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, radius, ui(edge));
            render::ui_round_rect(b, r.x0 + 1, r.y0 + 1, r.x1 - 1, r.y1 - 1, radius - 1, ui(fill));
            label_in(app, b, ch.label.rect.x0, ch.label.rect.y0, ch.label.rect.y1, rnd(12 * s),
                     ch.label.text, chip_ink(c, fill, ch.on));
            if (!ch.hint.text.empty())
                label_in(app, b, ch.hint.rect.x0, ch.hint.rect.y0, ch.hint.rect.y1, rnd(11 * s),
                         ch.hint.text, tones_on(c, fill).tertiary);
        }
    }
    // The mode chips on their track.
    if (l.tabs.empty()) return;
    // The track spans from the leftmost to the rightmost tab but takes its top and bottom from the
    // first, so the tabs must share one row. The empty check above is what makes `front()` valid.
    Rect track = l.tabs.front().rect;
    for (const histpanel::Mode_Tab& tab : l.tabs) {
        track.x0 = std::min(track.x0, tab.rect.x0);
        track.x1 = std::max(track.x1, tab.rect.x1);
    }
    float tr = (track.y1 - track.y0) / 2;
    render::ui_round_rect(b, track.x0, track.y0, track.x1, track.y1, tr, ui(c.outline));
    render::ui_round_rect(b, track.x0 + 1, track.y0 + 1, track.x1 - 1, track.y1 - 1, tr - 1,
                          ui(c.panel));
    for (size_t i = 0; i < l.tabs.size(); ++i) {
        const histpanel::Mode_Tab& tab = l.tabs[i];
        const Rect& r = tab.rect;
        bool hover = hovered(r);
        Colour fill = tab.on ? c.surface : c.panel;
        if (v.tab_press == int64_t(i) && v.button_held && hover)
            fill = colour_mix(fill, c.accent, 0.22f);
        else if (hover) fill = colour_mix(fill, c.accent, 0.10f);
        // A tab that is neither on nor hovered needs no shape, as the track already shows the
        // panel colour there. The inset of 2 leaves the track's outline and one more pixel visible
        // around the fill.
        if (tab.on || hover)
            render::ui_round_rect(b, r.x0 + 2, r.y0 + 2, r.x1 - 2, r.y1 - 2, (r.y1 - r.y0) / 2 - 2,
                                  ui(fill));
        label_in(app, b, tab.label.rect.x0, tab.label.rect.y0, tab.label.rect.y1, rnd(12 * s),
                 tab.label.text, chip_ink(c, fill, tab.on));
    }
}

void scroll_bar_draw(render::UI_Batch& b, const History_View& v, const Colours& c) {
    const histpanel::Panel_Layout& l = v.layout;
    const histpanel::Panel_State& st = v.st;
    // The half-pixel allowance keeps rounding in the layout from showing a bar for content that
    // really fits.
    if (!l.scrollbar || !(st.content_height > st.viewport_height + 0.5f)) return;
    const float s = l.scale;
    const Rect& r = l.scrollbar_rect;
    const bool hot = v.grip.hover || v.grip.drag;
    const float wide = rnd(8 * s), x1 = r.x1;
    Colour track = hot ? c.outline : colour_mix(c.outline, c.panel, 0.35f);
    render::ui_round_rect(b, x1 - wide, r.y0, x1, r.y1, wide / 2, ui(track));
    const float length = r.y1 - r.y0;
    // The thumb is the visible share of the track: a viewport of 300 in content of 1200 on a track
    // of 300 gives 75. Content of 6000 would give 15, raised to 28 at scale 1 so it can still be
    // grabbed; the outer minimum keeps it inside a very short track.
    const float thumb = std::min(
        std::max(st.viewport_height * length / std::max(1.0f, st.content_height), 28 * s), length);
    const float range = std::max(0.0f, st.content_height - st.viewport_height);
    const float at = range > 0 ? std::clamp(st.scroll / range, 0.0f, 1.0f) : 0;
    // The thumb travels over the track less its own length, so it touches the bottom exactly at
    // full scroll. With those figures, a scroll of 450 out of 900 puts it 112.5 down.
    const float y = r.y0 + at * (length - thumb);
    const float tw = hot ? wide : rnd(4 * s);
    Colour ink = v.grip.drag ? c.accent : colour_mix(c.outline, c.text, hot ? 0.75f : 0.55f);
    // Centres the thumb in the bar's width: at scale 1 a resting thumb of 4 in a bar of 8 runs
    // from x1 - 6 to x1 - 2, and a hovered or dragged one fills the bar.
    render::ui_round_rect(b, x1 - (wide + tw) / 2, y, x1 - (wide - tw) / 2, y + thumb, tw / 2,
                          ui(ink));
}

void menu_draw(App& app, render::UI_Batch& b, const History_View& v, const Colours& c) {
    const histpanel::Panel_Layout& l = v.layout;
    if (!l.menu_shown) return;
    const float s = l.scale;
    const Rect& m = l.menu;
    float radius = rnd(8 * s), in2 = rnd(2 * s);
    hpn_shadow(b, c.dark, m, radius, s);
    render::ui_round_rect(b, m.x0, m.y0, m.x1, m.y1, radius, ui(c.outline));
    render::ui_round_rect(b, m.x0 + in2, m.y0 + in2, m.x1 - in2, m.y1 - in2, radius - in2,
                          ui(c.panel));
    for (const histpanel::Menu_Row& r : l.menu_rows) {
        const Rect& e = r.rect;
        if (r.kind == histpanel::Menu_Heading) {
            label_in(app, b, e.x0 + rnd(12 * s), e.y0, e.y1, rnd(11 * s), r.label, c.tertiary);
        } else if (r.kind == histpanel::Menu_Separator) {
            float y = rnd((e.y0 + e.y1) / 2);
            render::ui_rect(b, e.x0 + rnd(4 * s), y, e.x1 - rnd(4 * s), y + std::max(1.0f, rnd(s)),
                            ui(c.outline));
        } else {
            // Rows with a negative filter index get no hover ground, since there is no filter
            // behind them to choose.
            if (r.filter >= 0 && v.pointer_in && inside(e, v.pointer_x, v.pointer_y))
                render::ui_round_rect(b, e.x0, e.y0, e.x1, e.y1, rnd(6 * s),
                                      ui(colour_mix(c.panel, c.text, 0.12f)));
            if (r.checked)
                tick_mark(b, e.x0 + rnd(18 * s), (e.y0 + e.y1) / 2, rnd(4.5f * s), 1.7f * s,
                          contrast_fix(c.accent, c.panel, 4.5f));
        }
    }
    // The texts come after the loop so that no hover ground covers them.
    texts_draw(app, b, l, l.menu_texts, c);
}

// The tooltip of the element under the pointer, once it has rested there long enough, placed
// clear of the panel's parts and of every text drawn this frame.
void tip_draw(App& app, render::UI_Batch& b, History_View& v, const Colours& c) {
    const histpanel::Panel_Layout& l = v.layout;
    histpanel::Tip_Pick pick;
    // With the pointer outside, the pick stays at its default, yet tip_step below is still called,
    // so the tooltip's state moves on in frames without a target too.
    if (v.pointer_in) pick = histpanel::tip_pick(v.st, l, v.pointer_x, v.pointer_y, "Alt+O");
    const float s = l.scale;
    histpanel::Tip_Inputs in;
    in.now = panel_clock_s(app);
    in.last_key = v.last_key;
    in.button_held = v.button_held;
    in.menu_open = v.st.menu_open;
    in.scroll_drag = v.grip.drag;
    Rect box;
    float px = rnd(12 * s);
    if (pick.id != 0) {
        float tw = measure(px, &app, pick.text, false, false).w;
        Rect bounds{l.panel.x0, l.inner.y0, l.panel.x1, l.inner.y1};
        std::vector<Rect> obstacles = histpanel::tip_obstacles(v.st, l);
        if (l.scrollbar) obstacles.push_back(l.scrollbar_rect);
        // Texts drawn this frame are obstacles unless they overlap the anchor: the element's own
        // label lies inside it and must not count against the tooltip. Boxes that merely touch the
        // anchor do not overlap it and still count.
        for (const Rect& r : v.notes.covered)
            if (!(r.x0 < pick.anchor.x1 && pick.anchor.x0 < r.x1 && r.y0 < pick.anchor.y1 &&
                  pick.anchor.y0 < r.y1))
                obstacles.push_back(r);
        // Also writes `in.placed_free`, so the placement has to run before tip_step reads the
        // inputs.
        box = histpanel::tip_place(pick.anchor, tw + 2 * rnd(12 * s), rnd(32.8f * s), bounds,
                                   obstacles, rnd(4 * s), &in.placed_free);
    }
    if (!histpanel::tip_step(v.tip, pick, in)) return;
    float radius = rnd(6 * s), in2 = rnd(2 * s);
    hpn_shadow(b, c.dark, box, radius, s);
    render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, radius, ui(c.outline));
    render::ui_round_rect(b, box.x0 + in2, box.y0 + in2, box.x1 - in2, box.y1 - in2,
                          std::max(0.0f, radius - in2), ui(c.panel));
    label_in(app, b, box.x0 + rnd(12 * s), box.y0, box.y1, px, pick.text,
             contrast_fix(colour_mix(c.text, c.panel, 0.06f), c.panel, 5));
}

// The glide toward the chosen row when the layout asks for it, and the scroll bar's activity.
void scrolling_step(App& app, Window& w, History_View& v) {
    // Runs after the layout, whose content height, viewport height and glide target it uses, and
    // before painting, so the rows and the thumb show the new position in the same frame.
    histpanel::Panel_State& st = v.st;
    const histpanel::Panel_Layout& l = v.layout;
    const double now = panel_clock_s(app);
    const float range = std::max(0.0f, st.content_height - st.viewport_height);
    if (st.glide) {
        // The request is used up at once, or every later frame would restart the glide. The range,
        // position and instant flag are set before the reset, which starts the movement from them.
        st.glide = false;
        touchscroll::Scroller& g = v.glide;
        g.lo = 0;
        g.hi = range;
        g.g.extent = range;
        g.g.pos = st.scroll;
        g.g.instant = !app.settings.vars.smooth_scroll || reducemotion::platform_reduced();
        touchscroll::glide_reset(g, std::clamp(st.glide_target, 0.0f, range), now, 160);
        v.gliding = true;
        w.dirty = true;
    }
    if (v.gliding) {
        // Starts from the current scroll, so the list stays put if the tick writes nothing. The
        // result is clamped because the content may have shrunk while the glide was under way.
        double out = st.scroll;
        v.gliding = touchscroll::tick(v.glide, &out, nullptr, now);
        st.scroll = std::clamp(float(out), 0.0f, range);
        if (v.gliding) w.dirty = true;
    }
    if (!l.scrollbar) {
        v.bar_offset = st.scroll;
        // A time far in the past makes the bar count as inactive when it next appears, rather than
        // flashing as if it had just been scrolled.
        v.bar_changed_ms = -1e9;
        v.bar_idle = true;
        return;
    }
    const double ms = now * 1000;
    if (std::fabs(st.scroll - v.bar_offset) > 0.01f) {
        v.bar_offset = st.scroll;
        v.bar_changed_ms = ms;
    }
    // The bar stays active for 120 ms after the last movement. Marking the window dirty meanwhile
    // keeps frames coming, so the moment the time runs out is noticed even when nothing else
    // changes.
    const bool active = v.grip.drag || ms - v.bar_changed_ms < 120;
    if (active && !v.grip.drag) w.dirty = true;
    const bool at_end = st.scroll <= 0.5f || st.scroll >= range - 0.5f;
    // Resting at either end makes the bar idle at once, without waiting out the 120 ms, unless it
    // is being dragged or a glide is running.
    v.bar_idle = !active || (!v.grip.drag && !v.gliding && at_end);
}

} // namespace

// Draws one frame in a fixed order: gather the metrics, lay out, step the scrolling, then paint
// from back to front. Later parts cover earlier ones, so the menu comes after the rows and foot,
// and the tooltip after everything.
void panel_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, Pane& p) {
    History_View& v = history_view(app);
    histpanel::Panel_State& st = v.st;
    const float s = w.ui_scale > 0 ? w.ui_scale : 1;
    // Opens the noting of drawn texts; it must stay ahead of the first label and be closed by
    // note_end before tip_draw reads the list.
    note_begin(v.notes);
    histpanel::Panel_Metrics m;
    m.scale = s;
    m.measure = measure;
    m.user = &app;
    if (const char* home = getenv("HOME")) m.home = home;
    m.now = base::wall_ns();
    time_t now_s = time_t(m.now / 1000000000);
    struct tm local {};
    if (localtime_r(&now_s, &local))
        m.utc_offset =
            std::clamp<int64_t>(int64_t(local.tm_gmtoff), -10 * 3600, 14 * 3600) * 1000000000;
    // Overrides the real clock and zone set above, so the demonstration's ages do not depend on
    // when or where it runs. The rows are made here because they need the home folder and must
    // exist before the layout.
    if (st.demo) {
        m.now = histpanel::demo_clock_ns;
        m.utc_offset = 0;
        demo_fill(st, m.home);
    }
    m.rows_hint = app.settings.vars.hist_rows;
    m.glide = true;
    // The anchor: the prompt's first line or the cursor's, in the split's text area (inside
    // its padding, where the view draws the rows).
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    float bottom = p.rect.y1 - (app.settings.vars.status_line ? rnd(24 * s) : 0);
    float left = p.rect.x0 + stamp_column_width(app, p, float(ch), s);
    // Used when there is no anchor row or no cell height: the panel then opens beside the last
    // line of the split's free area.
    float top = bottom - float(ch), limit = bottom;
    int64_t row = anchor_row(app, snap);
    if (row >= 0 && ch > 0) {
        // Turns rows into pixels: with the text at 10, cells of 20, the anchor on row 3 and the
        // cursor on row 4, the top is 70 and the limit, the cursor line's lower edge, is 110. A
        // row of 0 or more also proves that the snapshot is not null.
        const float text_y = p.rect.y0 + rnd(float(app.settings.vars.padding) * s);
        top = rnd(text_y + float(row * ch));
        limit = rnd(text_y + float((snap->cursor_row + 1) * ch));
    }
    // A touchpad's pull past an end shows as the rows' shift (the wheel's scroller's band).
    st.overscroll = std::round(panel_band(app, &st.scroll));
    v.layout = histpanel::layout_make(st, m, left, p.rect.y0, p.rect.x1, bottom, top, limit);
    v.have_layout = true;
    scrolling_step(app, w, v);
    const histpanel::Panel_Layout& l = v.layout;
    const Colours c = colours_of(t);
    // The frame.
    const Rect whole{l.panel.x0, l.inner.y0 - rnd(2 * s), l.panel.x1, l.inner.y1 + rnd(2 * s)};
    const float radius = rnd(10 * s);
    hpn_shadow(b, c.dark, whole, radius, s);
    // The border is the outline-coloured shape left showing around the smaller panel-coloured one
    // painted over it; the inner radius is smaller so the corners stay parallel.
    render::ui_round_rect(b, whole.x0, whole.y0, whole.x1, whole.y1, radius, ui(c.outline));
    render::ui_round_rect(b, whole.x0 + rnd(2 * s), whole.y0 + rnd(2 * s), whole.x1 - rnd(2 * s),
                          whole.y1 - rnd(2 * s), rnd(8 * s), ui(c.panel));
    // The header: title, query and caret.
    label_in(app, b, l.title.rect.x0, l.title.rect.y0, l.title.rect.y1, rnd(12 * s), l.title.text,
             c.tertiary);
    label_in(app, b, l.query.rect.x0, l.query.rect.y0, l.query.rect.y1, rnd(13 * s), l.query.text,
             c.primary, true);
    // The caret's place comes from the layout, not from the width the label call returns, so it
    // can stand inside the query as well as at its end.
    render::ui_rect(b, l.caret_x, l.query.rect.y0 + rnd(2 * s), l.caret_x + rnd(2 * s),
                    l.query.rect.y1 - rnd(2 * s), ui(c.primary));
    chips_draw(app, b, v, c);
    rows_draw(app, b, v, c);
    scroll_bar_draw(b, v, c);
    // The empty block: its first line in the primary tone, the others in the secondary one.
    for (size_t i = 0; i < l.empty.size(); ++i) {
        const histpanel::Panel_Text& e = l.empty[i];
        label_in(app, b, e.rect.x0, e.rect.y0, e.rect.y1, rnd(13 * s), e.text,
                 i == 0 ? c.primary : c.secondary);
    }
    if (!l.foot_texts.empty())
        render::ui_rect(b, l.foot.x0, l.foot.y0, l.foot.x1, l.foot.y0 + rnd(2 * s), ui(c.outline));
    texts_draw(app, b, l, l.foot_texts, c);
    menu_draw(app, b, v, c);
    // The texts drawn so far are the tooltip's obstacles; the tooltip's own text is not noted.
    note_end(v.notes);
    tip_draw(app, b, v, c);
}

} // namespace app
