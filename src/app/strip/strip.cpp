// The tab strip of a window: its items from the window's tabs, the layout (uikit/tabs.h) and its
// drawing (tabs with their marks, badges and close buttons, the title editor, the new-tab, list
// and scroll buttons, the tips), and the pointer on it: a press selects, closes, renames, opens
// the list or makes a tab, a drag reorders; and the tab list's presses while it is open.
// Entry points in strip.h. Covered by uikit/test/tabs_test.cpp,
// src/app/strip/test/strip_window_test.py and src/app/program/test/kivoterm_window_input_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/settings/change.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/strip_paint.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

render::UI_Color ui(Colour c, float alpha = 1) { return ui_of(c, alpha); }

float rnd(float v) { return std::round(v); }

// Adapter with the signature the layout wants for its text callback. The user pointer must be the
// App, since it is cast back unchecked; tab_strip_draw hands it over together with this function,
// and the tip measures its lines through it too.
float measure(void* user, std::string_view text, float size, bool bold) {
    return strip_measure(*static_cast<App*>(user), text, size, bold);
}

// The right and bottom edges are outside, so of two boxes meeting at x = 100 the pointer at 100
// hovers the second alone. pointer_in is asked first because strip_pointer_left clears just that
// flag and leaves the last coordinates standing.
bool hovered(const uikit::Tab_Strip& s, const uikit::Box& r) {
    return s.pointer_in && s.pointer.x >= r.x0 && s.pointer.x < r.x1 && s.pointer.y >= r.y0 &&
           s.pointer.y < r.y1;
}

constexpr Colour clear_colour{0, 0, 0, 0};

// Normal and Disabled fall to the default and give a fill of alpha 0; callers test the alpha and
// then draw no box at all.
Colour state_fill(const Tab_Style& st, Widget_State state) {
    switch (state) {
    case Widget_State::Hover: return st.hover;
    case Widget_State::Pressed: return colour_mix(st.hover, st.fg, 0.12f);
    case Widget_State::Selected: return st.accent_soft;
    case Widget_State::Selected_Hover: return colour_mix(st.accent_soft, st.accent, 0.12f);
    default: return clear_colour;
    }
}

// A tab drawn over the strip: its fill, colour tag, pin, mark, title, subtitle, badge and close
// button, or the title editor in place of the title when it is the tab being renamed.
void tab_draw(Strip_Paint& p, Window& w, const std::vector<uikit::Tab_Item>& items, size_t i,
              int64_t current, const Tab_Style& style, bool lifted, bool* current_cut) {
    render::UI_Batch& b = p.b;
    const uikit::Tab_Strip& s = w.ui.strip;
    const uikit::Tab_Item& it = items[i];
    const float k = p.k;
    const uikit::Box& r = s.tabs[i];
    const float cy = (r.y0 + r.y1) / 2, rr = 6 * k;
    // In a scrolled strip a tab can reach past the viewport. The part that counts for hover is cut
    // to the viewport, so a pointer on a scroll button does not light the tab lying under it.
    uikit::Box seen = r;
    if (s.mode == uikit::Tab_Mode::Scroll) {
        seen.x0 = std::max(seen.x0, s.viewport.x0);
        seen.x1 = std::min(seen.x1, s.viewport.x1);
    }
    // A lifted tab gives up its current look: it takes the lifted fill and is not drawn as joined
    // to the page.
    const bool is_current = (int64_t)i == current && !lifted;
    const bool hover = !style.dimmed && !lifted && !s.drag_moved && hovered(s, seen);
    const bool pressed = hover && s.pointer_down;
    const bool focused = w.ui.strip_focus && w.ui.strip_cursor == (int64_t)i;
    const float dim = style.dimmed ? 0.45f : 1;
    // The keyboard ring is the whole tab filled with accent and then covered by a fill set in by
    // 3k. The inner radius is 6k - 3k = 3k, which keeps the ring equally thick around the corners.
    const float in = focused ? 3 * k : 0, ri = focused ? 3 * k : rr;
    if (focused) render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rr, ui(style.accent));
    // fill is also the ground that the ink, the tag and the mark are matched to further down, so
    // it must hold the colour behind the text even when no branch below draws a box.
    Colour fill = style.strip;
    if (is_current) {
        render::ui_elevation_shadow(b, p.app.settings.vars.mark_shadow, style.dark, {r.x0, r.y0},
                                    {r.x1, r.y1}, rr, k);
        fill = composite(hover ? colour_mix(style.accent_soft, style.accent, 0.12f)
                               : style.accent_soft,
                         style.base);
        // Round top corners and square bottom ones: the tab joins the page below the strip.
        render::ui_round_rect(b, r.x0 + in, r.y0 + in, r.x1 - in, r.y1, ri, ui(fill));
        // Covers the lowest rr of the rounded box with a plain rectangle, which squares the two
        // bottom corners.
        render::ui_rect(b, r.x0 + in, r.y1 - rr, r.x1 - in, r.y1, ui(fill));
    } else if (lifted) {
        render::ui_elevation_shadow(b, p.app.settings.vars.mark_shadow, style.dark, {r.x0, r.y0},
                                    {r.x1, r.y1}, rr, k);
        fill = style.lifted;
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rr, ui(fill));
    } else if (hover) {
        fill = composite(pressed ? colour_mix(style.hover, style.fg, 0.12f) : style.hover,
                         style.strip);
        // Stops 3k above the tab's bottom, so a hovered tab stays clear of the strip's bottom
        // line, unlike the current one.
        render::ui_round_rect(b, r.x0 + in, r.y0 + in, r.x1 - in, r.y1 - 3 * k - in, ri, ui(fill));
    } else if (focused) {
        // A focused tab that is neither current nor hovered still needs the strip's colour painted
        // inside the ring; without it the whole tab would stay solid accent.
        render::ui_round_rect(b, r.x0 + in, r.y0 + in, r.x1 - in, r.y1 - in, ri, ui(fill));
    }
    const Colour t = tab_ink(style, fill);
    // x is where the next piece starts, and each piece present moves it on: tag 18k, pin 18k, mark
    // 22k. With k = 1 and a tab at 100 the title starts at 114, or at 172 when all three are
    // there.
    float x = r.x0 + 14 * k;
    if (it.tag != 0) {
        render::ui_round_rect(b, x, cy - 5 * k, x + 10 * k, cy + 5 * k, 3 * k,
                              ui(tag_colour(it.tag, style.dark, fill)));
        x += 18 * k;
    }
    if (it.pinned) {
        strip_icon(p, Strip_Icon::Pin, {x + 6 * k, cy}, ui(t));
        x += 18 * k;
    }
    if (it.mark != uikit::Tab_Mark::None) {
        const render::Vec2 c{x + 7 * k, cy};
        switch (it.mark) {
        case uikit::Tab_Mark::Done_Ok:
        case uikit::Tab_Mark::Done_Failed: {
            const Tag tag = it.mark == uikit::Tab_Mark::Done_Ok ? Tag::Green : Tag::Red;
            strip_icon(p, Strip_Icon::Dot, c, ui(tag_colour((int)tag, style.dark, fill), dim));
            break;
        }
        // The pulse goes to the icon itself here, while for the bell below it sets the alpha.
        case uikit::Tab_Mark::Agent: strip_icon(p, Strip_Icon::Spinner, c, ui(t), it.pulse); break;
        default:
            // Any mark not named above is drawn as the bell. Its pulse is held between 0.25 and 1,
            // so it fades without vanishing.
            strip_icon(
                p, Strip_Icon::Bell, c,
                ui(contrast_fix(style.accent, fill, 3), dim * std::clamp(it.pulse, 0.25f, 1.0f)));
            break;
        }
        x += 22 * k;
    }
    // Room for the close button is taken from the title just while the button shows, so the same
    // title may be cut on hover and whole otherwise.
    const bool close_shown = is_current || hover || focused || lifted;
    const float kept = close_shown ? 24 * k : 0;
    // The editor replaces all that would follow: title, subtitle, badge and close button. The
    // early return leaves current_cut as the caller set it. An editor that floats is drawn
    // elsewhere, and the tab then keeps its title.
    if (w.ui.rename_index == (int64_t)i && !rename_floats(p.app, w)) {
        rename_in_tab_draw(p, w, r, fill, style);
        return;
    }
    // The limit for title, subtitle and badge. With k = 1 a tab from 100 to 300 ends its text at
    // 292, or at 268 with the close button shown.
    const float end = r.x1 - 8 * k - kept;
    const float px = 13 * k, base = cy + 4.5f * k;
    Strip_Text title = strip_text(p, it.title, is_current, x, base, end - x, px, t);
    // Reports whether the current tab's title was shortened. The lifted tab is drawn with a null
    // pointer here, so it reports nothing.
    if (is_current && current_cut) *current_cut = title.cut;
    float e = std::round(x) + title.width;
    bool cut = title.cut;
    // Title, subtitle and badge give way from the right: the subtitle is tried when the title
    // fitted whole, and the badge when nothing before it was cut.
    if (!cut && !it.subtitle.empty()) {
        Strip_Text sub = strip_text(p, it.subtitle, false, e, base, end - e, px, t);
        e += sub.width;
        cut = sub.cut;
    }
    if (!cut && !it.badge.empty()) {
        const float bw = strip_measure(p.app, it.badge, 11 * k, false);
        const float x0 = e + 8 * k, x1 = x0 + bw + 12 * k;
        // A badge is drawn whole or left out. With k = 1, text ending at 200 and a badge 20 wide,
        // the pill runs from 208 to 240 and needs end to be at least 240.
        if (x1 <= end) {
            Colour pill = t;
            pill.a = (style.dark ? 0.08f : 0.07f) * dim;
            render::ui_round_rect(b, x0, cy - 9 * k, x1, cy + 9 * k, 9 * k, ui(pill));
            (void)strip_text(p, it.badge, false, x0 + 6 * k, cy + 0.35f * 11 * k, bw + 1, 11 * k,
                             t);
        }
    }
    if (close_shown) {
        const uikit::Box cr = uikit::tab_close_rect(s, (int64_t)i);
        Colour ink = t;
        // The disc is composited over the tab's own fill first, because the cross's ink is then
        // matched for contrast against that result.
        if (!style.dimmed && hovered(s, cr)) {
            const Colour disc =
                composite(colour_mix(style.hover, style.fg, s.pointer_down ? 0.14f : 0.07f), fill);
            render::ui_round_rect(b, cr.x0, cr.y0, cr.x1, cr.y1, 5 * k, ui(disc));
            ink = contrast_fix(colour_mix(style.text, disc, 0.06f), disc, 5);
        }
        // The ink carries the dimmed strip's alpha already.
        strip_icon(p, Strip_Icon::Close, {(cr.x0 + cr.x1) / 2, (cr.y0 + cr.y1) / 2}, ui(ink));
    }
}

// The new-tab and list buttons: their state's fill (a ring when the keyboard is on them) and
// the icon in the state's ink.
void tabs_button_draw(Strip_Paint& p, const uikit::Tab_Strip& s, Strip_Icon icon, bool selected,
                      bool disabled, bool focused, const Tab_Style& style, const uikit::Box& r) {
    // An empty box means the button has no place in this layout.
    if (r.empty()) return;
    render::UI_Batch& b = p.b;
    const float k = p.k, dim = style.dimmed ? 0.45f : 1;
    Widget_State state = selected ? Widget_State::Selected : Widget_State::Normal;
    // Disabled is decided before hover. tab_strip_draw passes the dimmed state as disabled, which
    // is how a covered strip keeps its buttons from reacting to the pointer.
    if (disabled) state = Widget_State::Disabled;
    else if (hovered(s, r))
        state = s.pointer_down ? Widget_State::Pressed
                : selected     ? Widget_State::Selected_Hover
                               : Widget_State::Hover;
    const Colour f = state_fill(style, state);
    if (focused) {
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, 6 * k, ui(style.accent, dim));
        // The strip's colour goes inside the ring before the state's fill; a see-through fill laid
        // straight on the accent would take on its colour.
        render::ui_round_rect(b, r.x0 + 3 * k, r.y0 + 3 * k, r.x1 - 3 * k, r.y1 - 3 * k, 3 * k,
                              ui(style.strip));
        if (f.a > 0)
            render::ui_round_rect(b, r.x0 + 3 * k, r.y0 + 3 * k, r.x1 - 3 * k, r.y1 - 3 * k, 3 * k,
                                  ui(f, dim));
    } else if (f.a > 0) {
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, 6 * k, ui(f, dim));
    }
    strip_icon(p, icon, {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}, ui(state_ink(style, state, true)));
}

bool inside(const uikit::Box& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

// A press while the tab list is open: a row opens its tab (its close button closes it and
// keeps the list), outside the panel the list closes; the press reaches nothing under it.
void list_press(App& app, Window& w, float x, float y) {
    uikit::Tab_List& l = w.ui.list;
    w.dirty = true;
    if (!inside(l.panel, x, y)) {
        l.open = false;
        return;
    }
    // A point in the panel but on no row gives a negative row; the press is then swallowed and the
    // list stays open.
    int64_t row = uikit::tab_list_row_at(l, {x, y});
    if (row < 0) return;
    // Rows count the filtered matches, not the tabs: if the filter leaves tabs 2 and 5, row 1 is
    // tab 5. The index is checked against the window's tabs before use, since the matches were
    // gathered earlier and the number of tabs may have changed.
    int64_t index = l.matches[(size_t)row];
    if (index < 0 || index >= (int64_t)w.tabs.size()) return;
    const float k = w.ui_scale;
    // The row's middle on screen. With rows starting at 100, a row height of 30 and a scroll of
    // 20, row 2 has its middle at 100 + 75 - 20 = 155.
    float mid = l.rows.y0 + ((float)row + 0.5f) * l.row_height - l.scroll;
    // The close button's target is 20k square: from 28k to 8k short of the rows' right edge, and
    // 10k above and below the middle. It is worked out from these numbers and not from a stored
    // box, so it has to agree with where the list draws its cross.
    if (x >= l.rows.x1 - 28 * k && x < l.rows.x1 - 8 * k && std::fabs(y - mid) <= 10 * k) {
        tab_close(app, w.tabs[(size_t)index], false);
        return;
    }
    l.open = false;
    tab_select(app, w.tabs[(size_t)index]);
}

// Carries out what the strip's press and motion handling decided. The uikit side returns an event,
// and the changes to tabs and window are made from here; None leaves the window untouched and asks
// for no redraw.
void apply(App& app, Window& w, const uikit::Tab_Event& e) {
    using K = uikit::Tab_Event_Kind;
    if (e.kind == K::None) return;
    w.dirty = true;
    const int64_t n = (int64_t)w.tabs.size();
    // Null when the event names no existing tab. Open, Close, Rename_Begin and Tear_Start then do
    // nothing.
    Tab* t = e.index >= 0 && e.index < n ? w.tabs[(size_t)e.index] : nullptr;
    switch (e.kind) {
    case K::Open:
        if (t) tab_select(app, t);
        break;
    case K::Close:
        if (t) tab_close(app, t, false);
        break;
    case K::Rename_Begin:
        if (t) tab_rename_begin(app, w, e.index);
        break;
    case K::Move:
        if (e.to >= 0 && e.to < n) tab_reorder(app, w, e.index, e.to);
        break;
    case K::New: tab_make(app, w, {}, {}, {}, true); break;
    case K::Empty_Double: {
        // The setting: automatic (maximise without a title bar, else a new tab), a new tab,
        // maximise, nothing.
        uint8_t how = app.settings.vars.tab_double_click;
        // Replaces automatic by the choice it stands for, so the code below deals with 1 and 2
        // alone; any other value does nothing.
        if (how == 0) how = app.settings.vars.window_frame == Window_Frame::None ? 2 : 1;
        Win_Sys& sys = app.wins.sys;
        if (how == 1) {
            tab_make(app, w, {}, {}, {}, true);
        } else if (how == 2 && sys.maximized && sys.maximize && sys.restore) {
            if (sys.maximized(w.handle)) sys.restore(w.handle);
            else sys.maximize(w.handle);
        }
        break;
    }
    case K::List_Toggle: tab_list_toggle(app, w); break;
    case K::Menu: menu_open_tab(app, w, e.index, e.at.x, e.at.y, w.ui.strip.bounds.y1); break;
    case K::Tear_Start:
        if (t) {
            // The pointer in screen pixels: the window's position and the point in its own.
            int wx = 0, wy = 0;
            Win_Sys& sys = app.wins.sys;
            // Without a handle or a position call the window counts as standing at 0, 0.
            if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
            // The pointer is kept in the window's pixels and is divided by the ratio before the
            // position is added: a window at 100, the pointer at 300 and a ratio of 1.5 give 100 +
            // 200 = 300.
            const double ratio = window_pixel_ratio(app, w);
            // The strip gives up its press before the tear begins; otherwise strip_button would
            // still claim the coming release as its own.
            w.ui.pressed_in_strip = false;
            tab_tear_begin(app, w, e.index, wx + w.pointer_x / ratio, wy + w.pointer_y / ratio,
                           w.pointer_x, false);
        }
        break;
    default: break;
    }
}

// The hovered target's anchor and tip: a tab, its close button, the new-tab, list and scroll
// buttons.
std::string tip_target(App& app, const Window& w, const std::vector<uikit::Tab_Item>& items,
                       uikit::Box* anchor) {
    // The order of the tests decides which tip wins: buttons come before tabs, and a tab's close
    // button before the tab around it. An empty result means no tip, and the anchor is then left
    // as it was.
    const uikit::Tab_Strip& s = w.ui.strip;
    // Adds the command's first key binding in brackets after the sentence. A command with no
    // binding, or one whose label is empty, gets the bare sentence.
    auto with_keys = [&](std::string_view sentence, Command c) {
        keymap::Chord k = key_binding_first(app.wins.keys, c);
        std::string label = k.key != 0 ? keymap::label(k) : std::string();
        return label.empty() ? std::string(sentence) : std::string(sentence) + " (" + label + ")";
    };
    if (!s.pointer_in) return {};
    if (hovered(s, s.new_rect)) {
        *anchor = s.new_rect;
        return with_keys("Open a new tab.", Command::New_Tab);
    }
    if (hovered(s, s.list_rect)) {
        *anchor = s.list_rect;
        return with_keys("Show all tabs and search them.", Command::Tab_List);
    }
    if (s.mode == uikit::Tab_Mode::Scroll)
        for (const uikit::Box* r : {&s.left_rect, &s.right_rect})
            if (hovered(s, *r)) {
                *anchor = *r;
                return "Scroll the tabs left or right.";
            }
    for (size_t i = 0; i < s.tabs.size() && i < items.size(); ++i) {
        uikit::Box t = s.tabs[i];
        // The same cut to the viewport as in tab_draw, so that a tip belongs to what can be seen
        // under the pointer.
        if (s.mode == uikit::Tab_Mode::Scroll) {
            t.x0 = std::max(t.x0, s.viewport.x0);
            t.x1 = std::min(t.x1, s.viewport.x1);
        }
        if (!hovered(s, t)) continue;
        uikit::Box cr = uikit::tab_close_rect(s, (int64_t)i);
        bool close_shown = w.tabs[i] == w.current_tab || hovered(s, t);
        if (close_shown && hovered(s, cr)) {
            *anchor = cr;
            return "Close this tab.";
        }
        *anchor = t;
        return items[i].tip;
    }
    return {};
}

// Gives a tip's target an identity from its place, there being no other id for buttons and tabs
// alike. Corners are rounded to quarter pixels, so 10.0 and 10.1 both count as 40 and tiny layout
// differences do not start a new tip. Zero is kept for "no target", so a hash of 0 becomes 1.
uint64_t box_key(const uikit::Box& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (float f : {b.x0, b.y0, b.x1, b.y1}) {
        h ^= (uint64_t)(int64_t)std::lround(f * 4);
        h *= 0x100000001b3ull;
    }
    return h == 0 ? 1 : h;
}

// Runs on every drawn strip, even when no tip is due, because the step below has to see the target
// change or go away. Relies on the layout made earlier in the same frame.
void strip_tip_draw(App& app, Window& w, const Tab_Style& style,
                    const std::vector<uikit::Tab_Item>& items, float width) {
    const uikit::Tab_Strip& s = w.ui.strip;
    uikit::Box anchor;
    std::string text = tip_target(app, w, items, &anchor);
    const Ui_Block& u = w.ui;
    // A dimmed strip, a drag, a title being edited or any open menu, list, palette or alarm keeps
    // the tip away.
    bool hidden = style.dimmed || s.drag_moved || u.rename_index >= 0 || u.menu_open ||
                  u.list.open || u.palette_open || u.alarm_open;
    double now = app.wins.sys.time ? app.wins.sys.time() : (double)base::monotonic_ns() / 1e9;
    Strip_Tip& st = strip_tip(app);
    uint64_t key = text.empty() ? 0 : box_key(anchor);
    bool shows = strip_tip_step(st, key, now, false, hidden);
    // The pointer may rest without sending events, so while a tip is still waiting the window
    // keeps asking for frames until the step lets it show. A dismissed target is left out, or it
    // would redraw without end.
    if (key != 0 && !shows && !hidden && st.dismissed != key) w.redraw_again = true;
    if (!shows) return;
    const float k = w.ui_scale, px = rnd(12 * k), lh = rnd(18 * k), m = rnd(8 * k);
    std::vector<std::string> lines;
    // Splits at line breaks. Text without one gives a single line, and a break at the very end
    // gives an empty last line.
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    float widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, measure(&app, l, px, false));
    // Leaves 8k free at each side of the window: with k = 1 and a width of 400 the box is at most
    // 384, and longer lines are faded by the text drawing.
    float bw = std::min(widest + 2 * m, width - 2 * rnd(8 * k));
    float bh = (float)lines.size() * lh + 2 * m - rnd(2 * k);
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    // The strip itself is the obstacle, which keeps the tip from being placed over the tabs it
    // describes.
    const uikit::Box obstacles[1] = {s.bounds};
    const uikit::Placed placed = uikit::label_box_place(
        obstacles, {bw, bh}, anchor, s.bounds, {0, 0, width, (float)std::max(fh, 1)}, rnd(8 * k));
    const uikit::Box& bx = placed.box;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Ui_Colours colours{t.dark, ui(t.background), ui(t.foreground), ui(t.accent),
                              ui(hairline(style.line, style.strip, style.strip))};
    render::UI_Batch& b = w.batch;
    Strip_Paint p{app, b, k};
    uikit::panel_shadow(b, colours, k, bx.x0, bx.y0, bx.x1, bx.y1);
    const Clip_Within within(b, bx.x0 + m, bx.y0, bx.x1 - m, bx.y1);
    for (size_t i = 0; i < lines.size(); ++i) {
        // The first line is the tip's heading and asks for the stronger contrast, 8; the lines
        // after it are mixed 30% toward the background and ask for 5.
        Colour c = i == 0 ? contrast_fix_2(colour_mix(style.fg, style.strip, 0.06f), style.strip, 8)
                          : contrast_fix(colour_mix(colour_mix(t.foreground, t.background, 0.3f),
                                                    style.strip, 0.06f),
                                         style.strip, 5);
        // A line too long for the box fades out at its end.
        (void)strip_text(p, lines[i], false, bx.x0 + m, bx.y0 + m + rnd(12 * k) + (float)i * lh,
                         bx.x1 - bx.x0 - 2 * m, px, c);
    }
}

} // namespace

// Draws one frame of the strip and also lays it out: the boxes that strip_button and strip_motion
// test against come from here, so the pointer acts on what was last drawn. The order inside is
// ground, bottom line, tabs, edge fades, buttons, the dragged tab, the landing mark and last the
// tip, each over the ones before.
void tab_strip_draw(App& app, Window& w, const Theme& theme, float width, float outline,
                    bool covered) {
    Wins& ws = app.wins;
    render::UI_Batch& b = w.batch;
    uikit::Tab_Strip& s = w.ui.strip;
    const float k = w.ui_scale;
    // The strip stands inside the window's outline: under its top line and between its sides,
    // as the splits do; a window at a screen edge draws no top line and a side a pixel thinner.
    const float inset = w.edge ? 0 : outline;
    const float side = w.edge ? std::max(0.0f, outline - 1) : outline;
    // The cap's spring and the slide of dragged-over tabs move with the frames.
    const int64_t now = frame_time_ns(app);
    // Zero means the strip has not been drawn yet, so there is no elapsed time to step by. While
    // something still glides another frame is asked for.
    if (w.ui.strip_drawn_ns != 0 &&
        uikit::tabs_glide_step(s, (double)(now - w.ui.strip_drawn_ns) / 1e9))
        w.redraw_again = true;
    w.ui.strip_drawn_ns = now;
    Tab_Style style = tab_style_make(theme, k);
    // Something that holds the keyboard covers the window: the strip steps back, with no hover,
    // press or tips.
    const Ui_Block& u = w.ui;
    // The confirmation is not tied to a window by its own flag, so it dims the strip of the
    // focused window alone.
    style.dimmed = covered || u.confirm_open || u.alarm_open || u.menu_open || u.palette_open ||
                   (confirm_shown(app.settings) && &w == ws.focused);
    Strip_Paint p{app, b, k};
    // While it slides in or out the strip stands partly above the window's top edge.
    const float f = strip_fraction(app, w), full = rnd(tab_strip_height * k);
    // Clearing the bounds is what tells strip_button and strip_motion that no strip is there. A
    // title may still be edited then, in the floating editor.
    if (f <= 0.001f) {
        s.bounds = {};
        if (u.rename_index >= 0) rename_floating_draw(p, w, style, theme, width, side, inset);
        return;
    }
    // The strip keeps its full height and is moved up instead of being squeezed. With an inset of
    // 1, a height of 36 and a quarter shown, top is 1 - 27 = -26 and the bottom edge stands at 10.
    const float top = rnd(inset - (1 - f) * full), h = top + full;
    float clip[4];
    std::copy(b.clip, b.clip + 4, clip);
    // Cuts against the clip saved on entry and not the one in force, so a later call can widen the
    // area again but cannot leave what the caller allowed.
    auto clip_to = [&](float x0, float y0, float x1, float y1) {
        b.clip[0] = std::max(clip[0], x0);
        b.clip[1] = std::max(clip[1], y0);
        b.clip[2] = std::min(clip[2], x1);
        b.clip[3] = std::min(clip[3], y1);
    };
    bool marks_move = false;
    std::vector<uikit::Tab_Item> items = strip_items(app, w, &marks_move);
    if (marks_move) w.redraw_again = true;
    const int64_t current = current_tab_index(w);
    s.pointer = {w.pointer_x, w.pointer_y};
    // Fills in the strip's boxes, mode and viewport from the items. Everything below reads them,
    // hover included, so the pointer is set before and nothing is drawn from them until this is
    // done.
    uikit::tabs_layout(s, items, current, {side, top, width - side, h}, k, measure, &app);
    const uikit::Box& bd = s.bounds;
    // Nothing of the strip, the current tab's lift shadow included, reaches into the page.
    clip_to(bd.x0, std::max(bd.y0, inset), bd.x1, bd.y1);
    render::ui_rect(b, bd.x0, std::max(top, inset), bd.x1, h, ui(style.strip));
    const bool scroll = s.mode == uikit::Tab_Mode::Scroll;
    // The bottom line, open under the current tab so that it joins the page below.
    const Colour line = hairline(style.line, style.strip, style.strip);
    float gap0 = 0, gap1 = 0;
    if (current >= 0) {
        // The gap is held to the visible part. With a viewport from 40 to 400 and the current tab
        // scrolled away to -100..20, both ends become 40, the gap is empty and the line runs
        // unbroken.
        const uikit::Box& c = s.tabs[(size_t)current];
        float lo = scroll ? s.viewport.x0 : bd.x0, hi = scroll ? s.viewport.x1 : bd.x1;
        gap0 = std::clamp(c.x0, lo, hi);
        gap1 = std::clamp(c.x1, gap0, hi);
    }
    if (gap1 > gap0 && !style.flat) {
        render::ui_rect(b, bd.x0, h - 1, gap0, h, ui(line));
        render::ui_rect(b, gap1, h - 1, bd.x1, h, ui(line));
    } else {
        render::ui_rect(b, bd.x0, h - 1, bd.x1, h, ui(line));
    }
    // The drag's index is checked against this frame's items, since tabs may have gone while the
    // button was held.
    const bool dragging = s.drag_moved && s.drag_index >= 0 && (size_t)s.drag_index < items.size();
    if (scroll) clip_to(s.viewport.x0, bd.y0, s.viewport.x1, bd.y1);
    bool cut = false;
    for (size_t i = 0; i < items.size() && i < s.tabs.size(); ++i) {
        const uikit::Box& t = s.tabs[i];
        // The dragged tab is left for the end, after the buttons, so that it lies over its
        // neighbours.
        if (dragging && (int64_t)i == s.drag_index) continue;
        if (scroll && (t.x1 <= s.viewport.x0 || t.x0 >= s.viewport.x1)) continue;
        tab_draw(p, w, items, i, current, style, false, &cut);
    }
    // Stays false when the current tab was not drawn by the loop, being dragged or scrolled out of
    // sight.
    s.current_cut = cut;
    if (scroll) {
        // The cut edges fade into the strip.
        const Colour none{style.strip.r, style.strip.g, style.strip.b, 0};
        const float v0 = s.viewport.x0, v1 = s.viewport.x1, fw = 24 * k;
        // The clear end is the strip's own colour at alpha 0 and not clear_colour, so the blend
        // passes through no darker tone. The fades stop one pixel above the bottom to leave the
        // line whole.
        const render::UI_Color on = ui(style.strip), off = ui(none);
        if (s.can_left)
            render::ui_gradient_rect(b, v0, bd.y0, v0 + fw, bd.y1 - 1, on, off, off, on);
        if (s.can_right)
            render::ui_gradient_rect(b, v1 - fw, bd.y0, v1, bd.y1 - 1, off, on, on, off);
    }
    clip_to(bd.x0, std::max(bd.y0, inset), bd.x1, bd.y1);
    const float dim = style.dimmed ? 0.45f : 1;
    if (scroll) {
        for (int side = 0; side < 2; ++side) {
            const uikit::Box& sb = side == 0 ? s.left_rect : s.right_rect;
            if (sb.empty()) continue;
            const bool can = side == 0 ? s.can_left : s.can_right;
            // A scroll button with nothing further on its side is disabled even under the pointer,
            // and a dimmed strip shows no hover.
            Widget_State st = !can           ? Widget_State::Disabled
                              : style.dimmed ? Widget_State::Normal
                              : hovered(s, sb)
                                  ? (s.pointer_down ? Widget_State::Pressed : Widget_State::Hover)
                                  : Widget_State::Normal;
            const Colour fill = state_fill(style, st);
            if (fill.a > 0 && (st == Widget_State::Hover || st == Widget_State::Pressed))
                render::ui_round_rect(b, sb.x0, sb.y0, sb.x1, sb.y1, 6 * k, ui(fill, dim));
            strip_icon(p, side == 0 ? Strip_Icon::Left : Strip_Icon::Right,
                       {(sb.x0 + sb.x1) / 2, (sb.y0 + sb.y1) / 2},
                       ui(state_ink(style, st, true), dim));
        }
    }
    // The keyboard's cursor counts on past the tabs: with three tabs 0 to 2 are tabs, 3 is the
    // new-tab button and 4 the list button.
    const int64_t n = (int64_t)items.size();
    const bool keyed = u.strip_focus;
    tabs_button_draw(p, s, Strip_Icon::Plus, false, style.dimmed, keyed && u.strip_cursor == n,
                     style, s.new_rect);
    tabs_button_draw(p, s, Strip_Icon::Down, u.list.open, style.dimmed,
                     keyed && u.strip_cursor == n + 1, style, s.list_rect);
    if (dragging) {
        // Opened by 8k at each side, so a tab dragged to the end of the strip keeps its shadow
        // there.
        clip_to(bd.x0 - 8 * k, std::max(bd.y0, inset), bd.x1 + 8 * k, bd.y1);
        tab_draw(p, w, items, (size_t)s.drag_index, current, style, true, nullptr);
    }
    clip_to(bd.x0, std::max(bd.y0, inset), bd.x1, bd.y1);
    // A tab carried over this strip: the strip lit, and a mark where it would land.
    if (ws.tear.on && ws.tear.target == &w && bd.x1 - bd.x0 >= 12 * k && bd.y1 - bd.y0 >= 10 * k) {
        render::ui_round_rect(b, bd.x0 + 2 * k, bd.y0 + 2 * k, bd.x1 - 2 * k, bd.y1 - 2 * k, 6 * k,
                              ui(style.accent_soft));
        const float x = std::clamp(ws.tear.slot_x, bd.x0 + 12 * k, bd.x1 - 12 * k);
        render::ui_round_rect(b, x - 8 * k, bd.y1 - 9 * k, x + 8 * k, bd.y1 - 6 * k, 1.5f * k,
                              ui(style.accent));
    }
    // The caller's clip comes back before the floating editor and the tip, which both reach
    // outside the strip.
    std::copy(clip, clip + 4, b.clip);
    if (u.rename_index >= 0 && f < 0.5f)
        rename_floating_draw(p, w, style, theme, width, side, inset);
    strip_tip_draw(app, w, style, items, width);
}

// The area the strip holds in the window at the moment: the floating editor's box while it is in
// use, else the bounds, which are empty while the strip is away.
uikit::Box strip_covers_box(App& app, const Window& w) {
    if (w.ui.rename_index >= 0 && rename_floats(app, w)) return w.ui.rename_box;
    return w.ui.strip.bounds;
}

// Takes a press or release at the window's pointer and returns true when it was the strip's. Each
// press it takes sets pressed_in_strip, so that the matching release is claimed too, wherever the
// pointer is by then. The open list is asked first, then the editor, then the strip.
bool strip_button(App& app, Window& w, int button, bool press) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (press && w.ui.list.open) {
        list_press(app, w, w.pointer_x, w.pointer_y);
        w.ui.pressed_in_strip = true;
        return true;
    }
    if (!press) {
        bool ours = w.ui.pressed_in_strip;
        w.ui.pressed_in_strip = false;
        // Read before tabs_release, which ends the drag; the tab then has to be redrawn in its
        // place.
        if (s.drag_armed) w.dirty = true;
        uikit::tabs_release(s);
        return ours;
    }
    if (button < 0 || button > 2) return false;
    // The floating title editor takes the presses inside it.
    if (w.ui.rename_index >= 0 && rename_floats(app, w) &&
        inside(w.ui.rename_box, w.pointer_x, w.pointer_y)) {
        w.ui.pressed_in_strip = true;
        return true;
    }
    // A strip that is away takes no press, except while a title is being edited: a press anywhere
    // must still end that edit.
    if (s.bounds.empty() && w.ui.rename_index < 0) return false;
    // A press on a tip's target puts that tip away until the pointer moves to another.
    if (strip_tip(app).key != 0) strip_tip(app).dismissed = strip_tip(app).key;
    // A press may come with no motion before it, so the strip's pointer is brought up to date
    // before the hit tests.
    s.pointer = {w.pointer_x, w.pointer_y};
    s.pointer_in = true;
    const int64_t current = current_tab_index(w);
    // A title being edited is kept when the press lands anywhere but on that tab; the press
    // does nothing more, beside the strip too.
    if (w.ui.rename_index >= 0) {
        uikit::Tab_Hit hit = uikit::tabs_hit(s, s.pointer);
        if (hit.kind != uikit::Tab_Hit_Kind::Body || hit.index != w.ui.rename_index) {
            int64_t at = w.ui.rename_index;
            // The edit is ended before the commit, so the strip no longer counts as being renamed
            // while the new title is applied. The kept index is checked after that, as the tab may
            // have closed.
            w.ui.rename_index = -1;
            if (at < (int64_t)w.tabs.size())
                tab_rename_commit(app, w, w.tabs[(size_t)at], w.ui.rename.text);
            w.ui.strip_focus = false;
            w.ui.pressed_in_strip = true;
            w.dirty = true;
            return true;
        }
    }
    // Without a title bar the empty strip is where the window is held to move it.
    if (button == button_left && uikit::tabs_hit(s, s.pointer).kind == uikit::Tab_Hit_Kind::Empty)
        window_drag_strip(app, w);
    bool taken = false;
    uikit::Tab_Event e =
        uikit::tabs_press(s, button, (double)base::monotonic_ns() / 1e9, current, &taken);
    // A press beside the strip takes the keyboard off it and is left for others to handle.
    if (!taken) {
        w.ui.strip_focus = false;
        return false;
    }
    w.ui.strip_focus = false;
    // Set before apply, because a tear started there clears it again.
    w.ui.pressed_in_strip = true;
    apply(app, w, e);
    w.dirty = true;
    return true;
}

void strip_pointer_left(Window& w) {
    uikit::Tab_Strip& s = w.ui.strip;
    // An armed drag goes on outside the strip, so the pointer counts as inside until the drag is
    // over.
    if (!s.pointer_in || s.drag_armed) return;
    s.pointer_in = false;
    w.dirty = true;
}

bool strip_motion(App& app, Window& w, float x, float y) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (w.ui.list.open) {
        int64_t row = uikit::tab_list_row_at(w.ui.list, {x, y});
        // The highlight follows the pointer from row to row; off the rows the last one stays lit,
        // so the keyboard's place is not lost.
        if (row >= 0 && row != w.ui.list.row) {
            w.ui.list.row = row;
            w.dirty = true;
        }
    }
    if (s.bounds.empty()) {
        cursor_shape_set(app, w, 0);
        return false;
    }
    // Taken before the pointer is overwritten: the two hits are compared below, and a redraw is
    // asked for when the target changes and not on every motion.
    uikit::Tab_Hit before = uikit::tabs_hit(s, s.pointer);
    if (s.drag_armed) {
        // The drag gets items with nothing but the pinned flag filled in; titles and marks are
        // left out, which spares building the full items on each motion.
        std::vector<uikit::Tab_Item> items(w.tabs.size());
        for (size_t i = 0; i < w.tabs.size(); ++i) items[i].pinned = w.tabs[i]->pinned;
        apply(app, w, uikit::tabs_motion(s, {x, y}, items));
        w.dirty = true;
        return true;
    }
    s.pointer = {x, y};
    s.pointer_in = true;
    uikit::Tab_Hit hit = uikit::tabs_hit(s, s.pointer);
    // The close crosses and the buttons follow the pointer.
    if (hit.kind != before.kind || hit.index != before.index) w.dirty = true;
    // Over a tab or a button the pointer is the hand of clickable things.
    cursor_shape_set(
        app, w,
        hit.kind == uikit::Tab_Hit_Kind::Outside || hit.kind == uikit::Tab_Hit_Kind::Empty ? 0 : 1);
    // Plain hovering is not claimed, so others see the motion too; while a press that began in the
    // strip is held, the motion belongs to it.
    return w.ui.pressed_in_strip;
}

// Opens the list fresh or closes it. Both ways come through here, from the strip's button and from
// other callers, so an edit is settled in either case.
void tab_list_toggle(App& app, Window& w) {
    uikit::Tab_List& l = w.ui.list;
    w.dirty = true;
    // A title being edited is kept first.
    if (w.ui.rename_index >= 0) {
        int64_t at = w.ui.rename_index;
        w.ui.rename_index = -1;
        if (at < (int64_t)w.tabs.size())
            tab_rename_commit(app, w, w.tabs[(size_t)at], w.ui.rename.text);
    }
    if (l.open) {
        l.open = false;
        return;
    }
    l.open = true;
    l.filter = {};
    l.last_filter.clear();
    l.scroll = 0;
    // No real count is -1, so what was remembered from the last opening cannot pass for up to
    // date.
    l.last_count = -1;
    // Fills the list at once with the filter empty, so its matches are ready before the first
    // press or motion reads them.
    uikit::tab_list_refresh(l, strip_items(app, w), current_tab_index(w), true);
}

} // namespace app
