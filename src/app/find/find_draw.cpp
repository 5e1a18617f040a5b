// The find bar's geometry and drawing, its buttons' tips, and the pointer over the bar (hover,
// press, release). Entry points: find_layout, find_bars_draw, find_tip_text, find_tip_hover,
// find_tip_due, find_pointer_move, find_pointer_press, find_pointer_release.
// Covered by src/app/find/test/find_bar_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/find/find_bar.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "uikit/paint.h"

namespace app {

namespace {

constexpr const char* placeholder = "Find in scroll-back";

// Rounds to a whole pixel. Sizes are scaled and rounded one by one before they are added up, so
// edges stay on pixel boundaries at fractional scales.
float rnd(float v) { return std::round(v); }
// alpha multiplies the colour's own alpha, so a translucent theme colour stays translucent at the
// default of 1.
render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

// Measures through the view's hook. Without one it estimates 0.6 of the text size per code point:
// the 12 characters of "9999 of 9999" at 13 px come to 93.6 px. Layout therefore works with no
// font behind it.
float text_width(App& app, float px, std::string_view t) {
    if (app.wins.view.label_width) return app.wins.view.label_width(app, px, t);
    return 0.6f * px * (float)base::utf8_count(t);
}

// Draws nothing and returns 0 when the view has no label hook.
float label(App& app, render::UI_Batch& b, float x, float baseline, float px, std::string_view t,
            Colour c) {
    return app.wins.view.label ? app.wins.view.label(app, b, x, baseline, px, t, ui(c)) : 0;
}

// Four strips along the inside edge of the box grown by `out`. The gap left around the box is out
// - width: 1 px with the 3 and 2 px that the focus ring uses at scale 1. The strips overlap in the
// corners, so a translucent colour would be denser there.
void box_outline(render::UI_Batch& b, const Find_Box& r, float out, float width, Colour c) {
    render::ui_rect(b, r.x0 - out, r.y0 - out, r.x1 + out, r.y0 - out + width, ui(c));
    render::ui_rect(b, r.x0 - out, r.y1 + out - width, r.x1 + out, r.y1 + out, ui(c));
    render::ui_rect(b, r.x0 - out, r.y0 - out, r.x0 - out + width, r.y1 + out, ui(c));
    render::ui_rect(b, r.x1 + out - width, r.y0 - out, r.x1 + out, r.y1 + out, ui(c));
}

// The text area's left edge and the padding of a split, as its view draws them.
float split_inset(App& app, const Window& w) {
    return rnd((float)app.settings.vars.padding * w.ui_scale);
}

// Only setting value 2 reserves room for the scroll bar. The width follows the cell height: 21 px
// cells give 12 px, and the floor of 8 px also covers a view without a cell_size hook, where the
// height stays 0.
float scrollbar_room(App& app, const Window& w, const Pane& p) {
    if (app.settings.vars.scrollbar != 2) return 0;
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    return std::max(8.0f, rnd((float)ch * 12 / 21));
}

Find_Layout layout_of(App& app, const Window& w, const Pane& p, float status_w) {
    const arrange::Rect& r = p.rect;
    float inset = split_inset(app, w);
    return find_layout(r.x1, r.y0, inset, r.x0, w.ui_scale, status_w, scrollbar_room(app, w, p));
}

// At least the width of "9999 of 9999" is reserved, so the buttons and the field do not shift
// while the counts change. A longer status still widens the bar.
float status_width(App& app, const Window& w, const Find_State& f) {
    float px = rnd(13 * w.ui_scale);
    return std::max(text_width(app, px, find_status_text(f)), text_width(app, px, "9999 of 9999"));
}

// Keeps the layout for the pointer functions and the tip. The field is slot 0 and the buttons are
// slots 1 to 6, so the control c lies at controls[(int)c - 1]. The order of Find_Ctl, of the
// buttons and of these slots must change together.
void store_layout(Find_State& f, const Find_Layout& l) {
    f.card = l.card;
    f.controls[0] = l.field;
    for (int i = 0; i < 6; ++i) f.controls[i + 1] = l.buttons[i];
}

// Tests against the boxes stored by the last bar_draw, not a fresh layout, so the pointer hits
// what is on screen. The status text and the gaps inside the card give None, which callers tell
// from a point outside by testing the card themselves.
Find_Ctl ctl_at(const Find_State& f, float x, float y) {
    if (!f.card.holds(x, y)) return Find_Ctl::None;
    for (int i = 0; i < find_ctl_count; ++i)
        if (f.controls[i].holds(x, y)) return (Find_Ctl)(i + 1);
    return Find_Ctl::None;
}

// The field's text: from the start, characters dropped until the text up to the caret fits;
// then from the end while it is still too wide and the end lies after the caret.
void field_text_draw(App& app, render::UI_Batch& b, const Find_State& f, const Find_Box& r,
                     float pad, float px, Colour ink, Colour muted, bool caret_on, float s) {
    float room = r.x1 - r.x0 - 2 * pad;
    float baseline = rnd((r.y0 + r.y1) / 2 + 0.36f * px);
    if (f.text.empty()) {
        label(app, b, r.x0 + pad, baseline, px, placeholder, muted);
    } else {
        // The caret is clamped to the text first, because the substr calls below throw when they
        // start past the end.
        size_t caret = (size_t)std::clamp<int64_t>(f.caret, 0, (int64_t)f.text.size());
        size_t from = 0, to = f.text.size();
        // Say ten characters fit, the text has thirty and the caret is after the twentieth. This
        // loop moves the start to ten, then the next one pulls the end back from thirty to twenty.
        // With the caret after the fifth, the start stays at zero and only the end moves, to ten.
        while (from < caret &&
               text_width(app, px, std::string_view(f.text).substr(from, caret - from)) > room)
            from += base::utf8_decode(f.text, from).len;
        while (to > caret &&
               text_width(app, px, std::string_view(f.text).substr(from, to - from)) > room) {
            int len = 0;
            char_len_at(f.text, (int64_t)to, &len);
            // At least one byte goes each time, so a reported length of 0 cannot keep the loop
            // running.
            to -= (size_t)std::max(len, 1);
        }
        label(app, b, r.x0 + pad, baseline, px, std::string_view(f.text).substr(from, to - from),
              ink);
        // The caret is measured from the same start as the visible text, so it stays in place when
        // leading characters have been dropped.
        if (caret_on) {
            float cx = r.x0 + pad +
                       text_width(app, px, std::string_view(f.text).substr(from, caret - from));
            float cwid = std::max(1.0f, rnd(1.5f * s));
            render::ui_rect(b, cx, r.y0 + rnd(8 * s), cx + cwid, r.y1 - rnd(8 * s), ui(ink));
        }
        return;
    }
    // With no text the caret stands at the start of the placeholder.
    if (caret_on) {
        float cwid = std::max(1.0f, rnd(1.5f * s));
        render::ui_rect(b, r.x0 + pad, r.y0 + rnd(8 * s), r.x0 + pad + cwid, r.y1 - rnd(8 * s),
                        ui(ink));
    }
}

// Lays the bar out, stores the boxes and paints from back to front. Later shapes cover earlier
// ones, so the order of the calls below matters. The split must have a find state.
void bar_draw(App& app, Window& w, Pane& p, render::UI_Batch& b, const Theme& t) {
    Find_State& f = *p.find;
    const float s = w.ui_scale, px = rnd(13 * s);
    std::string status = find_status_text(f);
    Find_Layout l = layout_of(app, w, p, status_width(app, w, f));
    // Stored before anything is drawn; tip_draw, which runs after every bar is painted, reads
    // these boxes in the same frame.
    store_layout(f, l);
    const Colour fg = t.foreground, bg = t.background;
    // The floating card every panel gets: shadow, outline and face.
    const uikit::Ui_Colours uc{t.dark, ui(bg), ui(fg), ui(t.accent), ui(t.faint)};
    uikit::panel_shadow(b, uc, s, l.card.x0, l.card.y0, l.card.x1, l.card.y1);
    // No rectangle of the card is filled with this here. It is the backdrop colour that the focus
    // ring is hollowed out with and that the button fills and text contrast start from.
    const Colour face = colour_mix(bg, fg, t.dark ? 0.07f : 0.035f);
    const float radius = rnd(8 * s);
    // The field: a fill a little toward the text colour and a border that stands out from it.
    Colour fill = colour_mix(bg, fg, t.dark ? 0.035f : 0.07f);
    Colour border = t.faint;
    // Moves the border towards the text colour in steps of 5% until its contrast with the fill
    // reaches 3.01. Each step mixes from t.faint again rather than from the last result, so the
    // twentieth is the text colour itself and the loop ends there at the latest.
    for (int i = 1; i <= 20 && contrast_ratio(border, fill) < 3.01f; ++i)
        border = colour_mix(t.faint, fg, 0.05f * (float)i);
    if (f.hovered == Find_Ctl::Field) {
        border = colour_mix(border, fg, 0.4f);
        fill = colour_mix(fill, fg, 0.07f);
    }
    const Find_Box& fr = l.field;
    float bw = std::max(1.0f, rnd(2 * s));
    // The ring and the caret need all three: the bar has the keyboard, the field is the focused
    // control and the window has focus.
    const bool field_focused = f.keyboard && f.focused == Find_Ctl::Field && w.has_focus;
    if (field_focused) {
        // The focus ring follows the field's round corners, 3s outside it.
        const float out = rnd(3 * s), ring_r = radius + out;
        // The ring is a filled shape with a smaller one in the face colour on top. At scale 1 it
        // reaches 3 px out and is 2 px thick, which leaves 1 px of face before the field's border.
        // It has to be drawn before the field, which the inner shape would otherwise cover.
        render::ui_round_rect(b, fr.x0 - out, fr.y0 - out, fr.x1 + out, fr.y1 + out, ring_r,
                              ui(t.accent));
        render::ui_round_rect(b, fr.x0 - out + bw, fr.y0 - out + bw, fr.x1 + out - bw,
                              fr.y1 + out - bw, std::max(0.0f, ring_r - bw), ui(face));
    }
    // The border is made the same way: the full box in the border colour, then the fill inset by
    // the border's width with a radius reduced to match.
    render::ui_round_rect(b, fr.x0, fr.y0, fr.x1, fr.y1, radius, ui(border));
    render::ui_round_rect(b, fr.x0 + bw, fr.y0 + bw, fr.x1 - bw, fr.y1 - bw,
                          std::max(0.0f, radius - bw), ui(fill));
    Colour ink = contrast_fix(fg, fill, 5),
           muted = contrast_fix(colour_mix(fg, fill, 0.45f), fill, 5);
    field_text_draw(app, b, f, fr, rnd(12 * s), px, ink, muted, field_focused && w.blink_drawn_on,
                    s);
    // The status.
    Colour face_ink = contrast_fix(fg, face, 5);
    label(app, b, l.status.x0, rnd((l.status.y0 + l.status.y1) / 2 + 0.36f * px), px, status,
          face_ink);
    // The buttons.
    const bool matches = !f.order.empty();
    static const char* const option_labels[3] = {"Aa", ".*", "W"};
    for (int i = 0; i < 6; ++i) {
        const Find_Box& r = l.buttons[i];
        // Button 0 is Case, which is value 2 of Find_Ctl, after None and Field.
        Find_Ctl c = (Find_Ctl)(i + 2);
        bool disabled = (c == Find_Ctl::Prev || c == Find_Ctl::Next) && !matches;
        // The first three buttons are the options, and button i stands for bit i: Case 1, Regex 2,
        // Word 4. tip_draw derives the same bit from the control.
        bool on = i < 3 && (f.options & (1 << i));
        bool hovered = !disabled && f.hovered == c;
        // A held button looks pressed only while the pointer is over it, in line with
        // find_pointer_release, which acts only when the release lands on the pressed control.
        bool pressed = hovered && f.pressed == c;
        Colour button_fill = face;
        // The tints stack: an option that is on takes 45% of the accent, and hovering adds 10% of
        // the text colour to that, or 20% while pressed. A button that is neither on nor hovered
        // gets no fill and shows the card.
        if (on) button_fill = colour_mix(face, t.accent, 0.45f);
        if (hovered) button_fill = colour_mix(button_fill, fg, pressed ? 0.2f : 0.1f);
        if (on || hovered)
            render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, radius, ui(button_fill));
        // The outline depends on focus_ring as well as on focus. A pointer press clears that flag,
        // so clicking a button focuses it without an outline.
        if (f.keyboard && f.focus_ring && f.focused == c)
            box_outline(b, r, rnd(3 * s), bw, t.accent);
        Colour mark = contrast_fix(fg, button_fill, disabled ? 1.5f : 5);
        if (disabled) mark = colour_mix(button_fill, fg, 0.35f);
        float cx = (r.x0 + r.x1) / 2, cy = (r.y0 + r.y1) / 2;
        if (i < 3) {
            float tw = text_width(app, px, option_labels[i]);
            label(app, b, rnd(cx - tw / 2), rnd(cy + 0.36f * px), px, option_labels[i], mark);
            continue;
        }
        float rr = rnd(5 * s), lw = std::max(1.5f, rnd(2 * s));
        if (c == Find_Ctl::Close) {
            render::Vec2 a[2] = {{cx - 0.8f * rr, cy - 0.8f * rr},
                                 {cx + 0.8f * rr, cy + 0.8f * rr}};
            render::Vec2 d[2] = {{cx - 0.8f * rr, cy + 0.8f * rr},
                                 {cx + 0.8f * rr, cy - 0.8f * rr}};
            render::ui_line(b, a, false, 1, lw, ui(mark));
            render::ui_line(b, d, false, 1, lw, ui(mark));
        } else {
            // y grows downwards, so with dir 1 the middle point lies above the two ends and Prev
            // points up; -1 turns the same shape over for Next.
            float dir = c == Find_Ctl::Prev ? 1.0f : -1.0f;
            render::Vec2 v[3] = {{cx - rr, cy + dir * rr / 2},
                                 {cx, cy - dir * rr / 2},
                                 {cx + rr, cy + dir * rr / 2}};
            render::ui_line(b, v, false, 1, lw, ui(mark));
        }
    }
}

// The tip of the hovered button, below or beside it inside the window, once it is due; a frame
// is asked for while it is still to come.
void tip_draw(App& app, Window& w, Pane& p, render::UI_Batch& b, const Theme& t) {
    Find_State& f = *p.find;
    const Find_Ctl c = f.hovered;
    const std::string text = find_tip_text(c);
    // The text is empty for None and the field, so this return also keeps the index below from
    // being -1. A key of 0 means that no hover has been recorded.
    if (text.empty() || f.tip.key == 0) return;
    const float s = w.ui_scale, px = rnd(13 * s), pad = rnd(12 * s), line = rnd(18 * s);
    const Find_Box& r = f.controls[(int)c - 1];
    int fb_w = 0, fb_h = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fb_w, &fb_h);
    const uikit::Vec2 size{text_width(app, px, text) + 2 * pad, line + 2 * pad};
    const uikit::Box target{r.x0, r.y0, r.x1, r.y1};
    const uikit::Box bounds{0, 0, (float)fb_w, (float)fb_h};
    // Below the bar or beside it, never above: the tab strip, drawn later, stands there. The
    // bar's column up to the window's top is what the tip keeps clear of.
    const uikit::Box bar{f.card.x0, bounds.y0, f.card.x1, f.card.y1};
    const uikit::Box strip = w.ui.strip.bounds;
    const std::span<const uikit::Box> obstacles(&strip, strip.empty() ? 0 : 1);
    const uikit::Placed placed =
        uikit::label_box_place(obstacles, size, target, bar, bounds, rnd(6 * s));
    const bool option_on = c >= Find_Ctl::Case && c <= Find_Ctl::Word &&
                           (f.options & (1 << ((int)c - (int)Find_Ctl::Case)));
    // The tip has to be placed before its time is known, since a place in the grid has the longer
    // delay. The call can also change the state: it suppresses the tip of an option that is on.
    const int64_t due =
        find_tip_due(f.tip, w.mouse.buttons != 0, option_on, placed.by == uikit::Placed_By::Grid);
    if (due == 0) return;
    if (monotonic_ns() < due) {
        w.redraw_again = true; // drawn again until it is due
        return;
    }
    const uikit::Box& k = placed.box;
    const Colour edge = colour_mix(t.background, t.foreground, 0.2f);
    const uikit::Ui_Colours uc{t.dark, ui(t.background), ui(t.foreground), ui(t.accent), ui(edge)};
    uikit::panel_shadow(b, uc, s, k.x0, k.y0, k.x1, k.y1);
    // Serves only to pick a readable text colour here.
    const Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    label(app, b, k.x0 + pad, rnd((k.y0 + k.y1) / 2 + 0.36f * px), px, text,
          contrast_fix(t.foreground, face, 5));
}

} // namespace

// An empty result means the control has no tip; tip_draw and find_pointer_move both rely on that.
// The Alt keys are written out in the text, so a change to those keys must be made here too, while
// Enter and Escape are named by keymap::label.
std::string find_tip_text(Find_Ctl c) {
    auto key = [](int32_t k, bool shift) {
        keymap::Chord ch;
        ch.key = k;
        ch.shift = shift;
        return keymap::label(ch);
    };
    switch (c) {
    case Find_Ctl::Case: return "Match upper and lower case exactly. (Alt+C)";
    case Find_Ctl::Regex: return "Read the text as a regular expression. (Alt+R)";
    case Find_Ctl::Word: return "Match only whole words. (Alt+W)";
    case Find_Ctl::Prev: return "Previous match (" + key(keymap::key_enter, true) + ")";
    case Find_Ctl::Next: return "Next match (" + key(keymap::key_enter, false) + ")";
    case Find_Ctl::Close: return "Close find (" + key(keymap::key_escape, false) + ")";
    default: return "";
    }
}

// Every call renews moved_ns, but hover_ns and the suppression change only when the key does.
// Moving within one button therefore delays the tip without starting the hover again. Leaving for
// None sets the key to 0, so coming back to the same button counts as new and lifts the
// suppression.
void find_tip_hover(Find_Tip& t, Find_Ctl c, const Find_Box& rect, int64_t now) {
    t.moved_ns = now;
    uint64_t key = 0;
    if (c != Find_Ctl::None) {
        // The rectangle names the control: a bar laid out anew is a new hover.
        const float v[4] = {rect.x0, rect.y0, rect.x1, rect.y1};
        key = 1469598103934665603ull;
        // Edges count in eighths of a pixel, so 10.5 enters as 84 and smaller rounding noise
        // mostly drops out. The multiplication makes the order of the edges matter.
        for (float x : v) key = (key ^ (uint64_t)(int64_t)std::lround(x * 8)) * 1099511628211ull;
        // 0 is kept for "over nothing", so a hash that comes out as 0 becomes 1.
        key = key ? key : 1;
    }
    if (key == t.key) return;
    t.key = key;
    t.hover_ns = now;
    t.suppressed = false;
}

int64_t find_tip_due(Find_Tip& t, bool button_held, bool option_on, bool late_layout) {
    // The suppression is stored, so switching the option off under a resting pointer does not
    // bring the tip up at once.
    if (t.key != 0 && option_on) t.suppressed = true;
    if (t.key == 0 || t.suppressed || button_held) return 0;
    const int64_t hover = t.hover_ns + (late_layout ? find_tip_late_ns : find_tip_rest_ns);
    return std::max(t.moved_ns + find_tip_rest_ns, hover);
}

// Everything but the field has a fixed width, and the field takes what is left, between 120 and
// 240 px at scale 1. There, with a 94 px status, the fixed part is 32 + 204 + 56 + 94 = 386.
// Between left 10 and right 990, 594 px remain, so the field gets 240 and the card runs from 364
// to 990.
Find_Layout find_layout(float x1, float y0, float inset, float text_x0, float scale, float status_w,
                        float scrollbar_w) {
    const float p = rnd(16 * scale), g = rnd(8 * scale), bsz = rnd(34 * scale);
    const float right = x1 - inset - scrollbar_w, left = inset + std::min(x1, text_x0);
    // Two paddings, six buttons and the seven gaps between the eight items in the row. An item
    // added below must be counted here, or the card no longer encloses the row.
    const float fixed = 2 * p + 6 * bsz + 7 * g + status_w;
    float field = std::max(right - left - fixed, rnd(120 * scale));
    field = std::min(field, rnd(240 * scale));
    Find_Layout l;
    // The card sits against the right edge, but its left edge never goes before `left`. When even
    // the smallest field does not fit, the card starts at `left` and extends beyond `right`.
    float x = rnd(std::max(left, right - fixed - field)), y = rnd(y0 + inset);
    l.card = {x, y, x + fixed + field, y + bsz + 2 * p};
    float top = y + p, bottom = top + bsz, at = x + p;
    l.field = {at, top, at + field, bottom};
    at += field + g;
    for (int i = 0; i < 3; ++i, at += bsz + g) l.buttons[i] = {at, top, at + bsz, bottom};
    l.status = {at, top, at + status_w, bottom};
    at += status_w + g;
    for (int i = 3; i < 6; ++i, at += bsz + g) l.buttons[i] = {at, top, at + bsz, bottom};
    return l;
}

// Laid out afresh rather than read from the stored card, so it does not depend on the bar having
// been drawn. Without a bar the box is empty.
Find_Box find_bar_card(App& app, const Window& w, const Pane& p) {
    if (!p.find) return {};
    return layout_of(app, w, p, status_width(app, w, *p.find)).card;
}

void find_bars_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    auto shown = [&](const Pane* p) {
        return p->tab == w.current_tab && p->find && !p->rect.empty();
    };
    for (Pane* p : app.wins.panes)
        if (shown(p)) bar_draw(app, w, *p, b, t);
    // A tip over every bar, its neighbour's too.
    for (Pane* p : app.wins.panes)
        if (shown(p)) tip_draw(app, w, *p, b, t);
}

// Every bar of the current tab is told, including those not under the pointer. They get None,
// which ends their hover and clears their highlight when the pointer moves to another split.
void find_pointer_move(App& app, Window& w, float x, float y) {
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || !p->find) continue;
        Find_Ctl c = ctl_at(*p->find, x, y);
        find_tip_hover(p->find->tip, c,
                       c == Find_Ctl::None ? Find_Box{} : p->find->controls[(int)c - 1],
                       monotonic_ns());
        // A tip that shows goes while the pointer moves.
        if (!find_tip_text(c).empty()) w.dirty = true;
        if (c != p->find->hovered) {
            p->find->hovered = c;
            w.dirty = true;
        }
    }
}

bool find_pointer_press(App& app, Window& w, float x, float y, int button, int64_t now_ns) {
    (void)now_ns;
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || !p->find) continue;
        Find_State& f = *p->find;
        if (!f.card.holds(x, y)) {
            // A left press elsewhere in the bar's own split takes the keyboard from the bar but is
            // not consumed. The loop goes on, as the point may still lie on another split's card.
            if (button == button_left && p->rect.x0 <= x && x < p->rect.x1 && p->rect.y0 <= y &&
                y < p->rect.y1 && f.keyboard) {
                f.keyboard = false; // the press goes on to the split
                w.dirty = true;
            }
            continue;
        }
        // Other buttons do nothing on the card, but the press is still taken so that it does not
        // reach the split beneath.
        if (button != button_left) return true;
        if (p != w.focused) split_focus(app, p);
        Find_Ctl c = ctl_at(f, x, y);
        f.tip.suppressed = true; // until another control is hovered
        f.keyboard = true;
        f.focus_ring = false;
        // Only remembered here; the control acts in find_pointer_release.
        f.pressed = c;
        // A press on the card between the controls puts the focus in the field.
        f.focused = c == Find_Ctl::None ? Find_Ctl::Field : c;
        if (c == Find_Ctl::Field) {
            // The caret at the character boundary nearest the click.
            float px = rnd(13 * w.ui_scale);
            float x0 = f.controls[0].x0 + rnd(12 * w.ui_scale);
            int64_t best = 0;
            float best_d = std::fabs(x - x0);
            for (size_t at = 0; at < f.text.size();) {
                at += base::utf8_decode(f.text, at).len;
                float d = std::fabs(
                    x - (x0 + text_width(app, px, std::string_view(f.text).substr(0, at))));
                if (d < best_d) best_d = d, best = (int64_t)at;
            }
            f.caret = best;
        }
        w.dirty = true;
        return true;
    }
    return false;
}

bool find_pointer_release(App& app, Window& w, float x, float y, int button, int64_t now_ns) {
    for (Pane* p : app.wins.panes) {
        if (p->tab != w.current_tab || !p->find) continue;
        Find_State& f = *p->find;
        // The bar that took the press takes the release wherever it lands, but the control acts
        // only if the pointer is still on it. Dragging off before letting go cancels the press.
        if (f.pressed != Find_Ctl::None && button == button_left) {
            Find_Ctl c = f.pressed;
            // Cleared before the control acts, since Close may end the bar; `c` is a copy and `f`
            // is not used again after the call.
            f.pressed = Find_Ctl::None;
            w.dirty = true;
            if (ctl_at(f, x, y) == c) find_ctl_press(app, w, *p, c, now_ns);
            return true;
        }
        // Releases over the card with no control pressed are taken too, matching the presses taken
        // there.
        if (f.card.holds(x, y)) return true;
    }
    return false;
}

} // namespace app
