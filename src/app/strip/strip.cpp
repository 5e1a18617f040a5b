// The tab strip of a window: its items from the window's tabs, the layout (uikit/tabs.h) and its
// drawing (tabs, close crosses, the new-tab, list and scroll buttons), and the pointer on it: a
// press selects, closes, renames, opens the list or makes a tab, a drag reorders; and the tab
// list under it, drawn while open and taking every press. Entry points in strip.h. Covered by
// uikit/test/tabs_test.cpp and src/app/program/test/kivoterm_window_test.cpp.
#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/settings/change.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/tab_items.h"
#include "src/app/strip/window_menu.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

render::UI_Color ui(Colour c, float alpha = 1) { return {c.r, c.g, c.b, c.a * alpha}; }

float rnd(float v) { return std::round(v); }

// The window's tabs as the strip shows them (the title being edited in place of its label),
// their tips when asked; *animating is set when a mark moves.
std::vector<uikit::Tab_Item> strip_items(App& app, const Window& w,
                                         std::vector<std::string>* tips = nullptr,
                                         bool* animating = nullptr) {
    std::vector<uikit::Tab_Item> items(w.tabs.size());
    if (tips) tips->assign(w.tabs.size(), {});
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        items[i].key = (int64_t)i;
        bool moves = tab_item_fill(app, w, w.tabs[i], items[i], tips ? &(*tips)[i] : nullptr);
        if (animating && moves) *animating = true;
        if (w.ui.rename_index == (int64_t)i) {
            items[i].title = tab_rename_shown(w);
            items[i].subtitle.clear();
        }
    }
    return items;
}

float measure(void* user, std::string_view text, float size, bool) {
    App& app = *static_cast<App*>(user);
    return app.wins.view.label_width ? app.wins.view.label_width(app, size, text)
                                     : 7 * (float)text.size() * size / 13;
}

void lines_draw(render::UI_Batch& b, std::initializer_list<render::Vec2> pts, float width,
                render::UI_Color c) {
    render::ui_line(b, std::span<const render::Vec2>(pts.begin(), pts.size()), false, 1, width, c);
}

// Before a tab's title: its colour tag, a pin and a finished command's mark; where the title
// starts.
float tab_signs_draw(render::UI_Batch& b, const uikit::Tab_Item& it, const Tab_Style& style,
                     Colour fill, Colour ink, float x, float cy, float k) {
    const float lw = std::max(1.5f * k, 1.2f);
    if (it.tag != 0) {
        render::ui_round_rect(b, x, cy - 5 * k, x + 10 * k, cy + 5 * k, 3 * k,
                              ui(tag_colour(it.tag, style.dark, fill)));
        x += 18 * k;
    }
    if (it.pinned) {
        const float cx = x + 6 * k;
        render::ui_round_rect(b, cx - 3 * k, cy - 5.5f * k, cx + 3 * k, cy + 0.5f * k, 3 * k,
                              ui(ink));
        lines_draw(b, {{cx, cy}, {cx, cy + 5.5f * k}}, lw, ui(ink));
        x += 18 * k;
    }
    if (it.mark == uikit::Tab_Mark::Done_Ok || it.mark == uikit::Tab_Mark::Done_Failed) {
        // A tick or a cross in the colour of the green or red tag.
        const bool ok = it.mark == uikit::Tab_Mark::Done_Ok;
        const Colour c = tag_colour(ok ? (int)Tag::Green : (int)Tag::Red, style.dark, fill);
        const float cx = x + 7 * k, d = 4 * k;
        if (ok) {
            lines_draw(b, {{cx - d, cy}, {cx - d / 3, cy + d * 0.7f}, {cx + d, cy - d * 0.7f}}, lw,
                       ui(c));
        } else {
            lines_draw(b, {{cx - d, cy - d}, {cx + d, cy + d}}, lw, ui(c));
            lines_draw(b, {{cx - d, cy + d}, {cx + d, cy - d}}, lw, ui(c));
        }
        x += 22 * k;
    } else if (it.mark == uikit::Tab_Mark::Agent) {
        // A spinner: an open arc turning with the pulse.
        const float cx = x + 7 * k, rr = 5.5f * k;
        render::Vec2 arc[15];
        const double a0 = 2 * M_PI * it.pulse, sweep = 1.6 * M_PI;
        for (int i = 0; i < 15; ++i) {
            double a = a0 + sweep * i / 14;
            arc[i] = {cx + rr * (float)std::cos(a), cy + rr * (float)std::sin(a)};
        }
        render::ui_line(b, arc, false, 1, std::max(1.8f * k, 1.4f), ui(ink));
        x += 22 * k;
    } else if (it.mark == uikit::Tab_Mark::Alarm) {
        // A bell in the accent, fading with the pulse where it pulses.
        const float cx = x + 7 * k;
        render::UI_Color c =
            ui(contrast_fix(style.accent, fill, 3), std::clamp(it.pulse, 0.25f, 1.0f));
        render::ui_round_rect(b, cx - 4 * k, cy - 5.5f * k, cx + 4 * k, cy + 2.5f * k, 4 * k, c);
        render::ui_round_rect(b, cx - 5.5f * k, cy + k, cx + 5.5f * k, cy + 3 * k, k, c);
        render::ui_round_rect(b, cx - 1.5f * k, cy + 3.5f * k, cx + 1.5f * k, cy + 6 * k, 1.5f * k,
                              c);
        x += 22 * k;
    }
    return x;
}

bool hovered(const uikit::Tab_Strip& s, const uikit::Box& r) {
    return s.pointer_in && s.pointer.x >= r.x0 && s.pointer.x < r.x1 && s.pointer.y >= r.y0 &&
           s.pointer.y < r.y1;
}

void button_draw(render::UI_Batch& b, const uikit::Tab_Strip& s, const uikit::Box& r,
                 const Tab_Style& style, float scale, bool enabled) {
    if (enabled && hovered(s, r))
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rnd(6 * scale),
                              ui(colour_mix(style.strip, style.text, 0.1f)));
}

int64_t current_index(const Window& w) {
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) return (int64_t)i;
    return -1;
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
    int64_t row = uikit::tab_list_row_at(l, {x, y});
    if (row < 0) return;
    int64_t index = l.matches[(size_t)row];
    if (index < 0 || index >= (int64_t)w.tabs.size()) return;
    const float k = w.ui_scale;
    float mid = l.rows.y0 + ((float)row + 0.5f) * l.row_height - l.scroll;
    if (x >= l.rows.x1 - 28 * k && x < l.rows.x1 - 8 * k && std::fabs(y - mid) <= 10 * k) {
        tab_close(app, w.tabs[(size_t)index], false);
        return;
    }
    l.open = false;
    tab_select(app, w.tabs[(size_t)index]);
}

void apply(App& app, Window& w, const uikit::Tab_Event& e) {
    using K = uikit::Tab_Event_Kind;
    if (e.kind == K::None) return;
    w.dirty = true;
    const int64_t n = (int64_t)w.tabs.size();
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
            int wx = 0, wy = 0, ww = 0, fw = 0, h = 0;
            Win_Sys& sys = app.wins.sys;
            if (w.handle && sys.pos) sys.pos(w.handle, &wx, &wy);
            if (w.handle && sys.size) sys.size(w.handle, &ww, &h);
            if (w.handle && sys.framebuffer_size) sys.framebuffer_size(w.handle, &fw, &h);
            double ratio = fw > 0 && ww > 0 ? (double)fw / ww : 1.0;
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
std::string tip_target(App& app, const Window& w, const std::vector<std::string>& tips,
                       uikit::Box* anchor) {
    const uikit::Tab_Strip& s = w.ui.strip;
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
    for (size_t i = 0; i < s.tabs.size() && i < tips.size(); ++i) {
        uikit::Box t = s.tabs[i];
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
        return tips[i];
    }
    return {};
}

uint64_t box_key(const uikit::Box& b) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (float f : {b.x0, b.y0, b.x1, b.y1}) {
        h ^= (uint64_t)(int64_t)std::lround(f * 4);
        h *= 0x100000001b3ull;
    }
    return h == 0 ? 1 : h;
}

void strip_tip_draw(App& app, Window& w, const Tab_Style& style,
                    const std::vector<std::string>& tips, float width, float) {
    const uikit::Tab_Strip& s = w.ui.strip;
    uikit::Box anchor;
    std::string text = tip_target(app, w, tips, &anchor);
    const Ui_Block& u = w.ui;
    bool hidden = style.dimmed || s.drag_moved || u.rename_index >= 0 || u.menu_open ||
                  u.list.open || u.palette_open || u.alarm_open;
    double now = app.wins.sys.time ? app.wins.sys.time() : (double)base::monotonic_ns() / 1e9;
    Strip_Tip& st = strip_tip(app);
    uint64_t key = text.empty() ? 0 : box_key(anchor);
    bool shows = strip_tip_step(st, key, now, false, hidden);
    if (key != 0 && !shows && !hidden && st.dismissed != key) w.redraw_again = true;
    if (!shows) return;
    const float k = w.ui_scale, px = rnd(12 * k), lh = rnd(18 * k), m = rnd(8 * k);
    std::vector<std::string> lines;
    for (size_t at = 0;;) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    float widest = 0;
    for (const std::string& l : lines) widest = std::max(widest, measure(&app, l, px, false));
    float bw = std::min(widest + 2 * m, width - 2 * rnd(8 * k));
    float bh = (float)lines.size() * lh + 2 * m - rnd(2 * k);
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    const uikit::Box obstacles[1] = {s.bounds};
    uikit::Placed p = uikit::label_box_place(obstacles, {bw, bh}, anchor, s.bounds,
                                             {0, 0, width, (float)std::max(fh, 1)}, rnd(8 * k));
    const uikit::Box& bx = p.box;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Ui_Colours colours{t.dark, ui(t.background), ui(t.foreground), ui(t.accent),
                              ui(hairline(style.line, style.strip, style.strip))};
    render::UI_Batch& b = w.batch;
    uikit::panel_shadow(b, colours, k, bx.x0, bx.y0, bx.x1, bx.y1);
    float clip[4];
    std::copy(b.clip, b.clip + 4, clip);
    b.clip[0] = std::max(clip[0], bx.x0 + m);
    b.clip[2] = std::min(clip[2], bx.x1 - m);
    for (size_t i = 0; i < lines.size(); ++i) {
        Colour c = i == 0 ? contrast_fix_2(colour_mix(style.fg, style.strip, 0.06f), style.strip, 8)
                          : contrast_fix(colour_mix(colour_mix(t.foreground, t.background, 0.3f),
                                                    style.strip, 0.06f),
                                         style.strip, 5);
        if (app.wins.view.label)
            app.wins.view.label(app, b, bx.x0 + m, bx.y0 + m + rnd(12 * k) + (float)i * lh, px,
                                lines[i], ui(c));
    }
    std::copy(clip, clip + 4, b.clip);
}

} // namespace

void tab_strip_draw(App& app, Window& w, const Theme& theme, float width, float inset) {
    Wins& ws = app.wins;
    render::UI_Batch& b = w.batch;
    uikit::Tab_Strip& s = w.ui.strip;
    const float k = w.ui_scale;
    // The cap's spring and the slide of dragged-over tabs move with the frames.
    int64_t now = base::monotonic_ns();
    if (w.ui.strip_drawn_ns != 0 &&
        uikit::tabs_glide_step(s, (double)(now - w.ui.strip_drawn_ns) / 1e9))
        w.redraw_again = true;
    w.ui.strip_drawn_ns = now;
    // While it slides in or out the strip stands partly above the window's top edge.
    const float f = strip_fraction(app, w), full = rnd(tab_strip_height * k);
    if (f <= 0.001f) {
        s.bounds = {};
        return;
    }
    const float top = rnd(inset - (1 - f) * full), h = top + full;
    Tab_Style style = tab_style_make(theme, k);
    // A card over the window holds the keyboard: the strip steps back.
    style.dimmed =
        w.ui.confirm_open || w.ui.alarm_open || (confirm_shown(app.settings) && &w == ws.focused);
    render::ui_rect(b, 0, std::max(top, inset), width, h, ui(style.strip));
    std::vector<std::string> tips;
    bool marks_move = false;
    std::vector<uikit::Tab_Item> items = strip_items(app, w, &tips, &marks_move);
    if (marks_move) w.redraw_again = true;
    int64_t current = -1;
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) current = (int64_t)i;
    s.pointer = {w.pointer_x, w.pointer_y};
    uikit::tabs_layout(s, items, current, {0, top, width, h}, k, measure, &app);
    const bool scroll = s.mode == uikit::Tab_Mode::Scroll;
    // The bottom line, open under the current tab so that it joins the page below.
    Colour line = hairline(style.line, style.strip, style.strip);
    float gap0 = 0, gap1 = 0;
    if (current >= 0) {
        const uikit::Box& c = s.tabs[(size_t)current];
        float lo = scroll ? s.viewport.x0 : 0, hi = scroll ? s.viewport.x1 : width;
        gap0 = std::clamp(c.x0, lo, hi);
        gap1 = std::clamp(c.x1, gap0, hi);
    }
    if (gap1 > gap0 && !style.flat) {
        render::ui_rect(b, 0, h - 1, gap0, h, ui(line));
        render::ui_rect(b, gap1, h - 1, width, h, ui(line));
    } else {
        render::ui_rect(b, 0, h - 1, width, h, ui(line));
    }
    const float px = rnd(13 * k), r = rnd(6 * k), lw = std::max(1.5f * k, 1.2f);
    float clip[4];
    std::copy(b.clip, b.clip + 4, clip);
    auto clip_to = [&](float x0, float x1) {
        b.clip[0] = std::max(clip[0], x0);
        b.clip[2] = std::min(clip[2], x1);
    };
    const Ui_Block& ui_state = w.ui;
    for (size_t i = 0; i < w.tabs.size(); ++i) {
        const uikit::Box& t = s.tabs[i];
        if (scroll && (t.x1 <= s.viewport.x0 || t.x0 >= s.viewport.x1)) continue;
        if (scroll) clip_to(s.viewport.x0, s.viewport.x1);
        bool is_current = (int64_t)i == current;
        bool focused = ui_state.strip_focus && ui_state.strip_cursor == (int64_t)i;
        Colour fill = is_current ? tab_current_fill(style) : style.strip;
        float in = focused ? rnd(3 * k) : 0;
        if (is_current)
            render::ui_elevation_shadow(b, app.settings.vars.mark_shadow, style.dark, {t.x0, t.y0},
                                        {t.x1, t.y1}, r, k);
        // A tab under the pointer lightens, and a little more while pressed.
        if (!is_current && !focused && !style.dimmed && !s.drag_moved && hovered(s, t)) {
            Colour h = s.pointer_down ? colour_mix(style.hover, style.fg, 0.12f) : style.hover;
            fill = composite(h, style.strip);
            render::ui_round_rect(b, t.x0, t.y0, t.x1, t.y1 - rnd(3 * k), r, ui(fill));
        }
        if (focused) render::ui_round_rect(b, t.x0, t.y0, t.x1, t.y1, r, ui(style.accent));
        if (is_current || focused) {
            // Round top corners, square bottom ones.
            render::ui_round_rect(b, t.x0 + in, t.y0 + in, t.x1 - in, t.y1 - in, r - in, ui(fill));
            if (is_current) render::ui_rect(b, t.x0 + in, t.y1 - r, t.x1 - in, t.y1, ui(fill));
        }
        Colour ink = tab_ink(style, fill);
        bool close_shown = is_current || hovered(s, t) || focused;
        uikit::Box cr = uikit::tab_close_rect(s, (int64_t)i);
        // The title stops where the close button begins.
        clip_to(t.x0, close_shown ? cr.x0 : t.x1 - rnd(8 * k));
        if (scroll) clip_to(std::max(t.x0, s.viewport.x0), std::min(cr.x0, s.viewport.x1));
        float baseline = rnd(t.y0 + (t.y1 - t.y0) / 2 + 0.36f * px);
        const float tx =
            tab_signs_draw(b, items[i], style, fill, ink, t.x0 + rnd(14 * k), (t.y0 + t.y1) / 2, k);
        if (app.wins.view.label) {
            float end = tx + app.wins.view.label(app, b, tx, baseline, px, items[i].title, ui(ink));
            // The subtitle follows only a title shown whole.
            float room = (close_shown ? cr.x0 : t.x1 - rnd(8 * k)) - end;
            if (!items[i].subtitle.empty() && measure(&app, items[i].subtitle, px, false) <= room)
                app.wins.view.label(app, b, end, baseline, px, items[i].subtitle, ui(ink));
        }
        clip_to(scroll ? s.viewport.x0 : clip[0], scroll ? s.viewport.x1 : clip[2]);
        if (close_shown && !style.dimmed) {
            float cx = (cr.x0 + cr.x1) / 2, cy = (cr.y0 + cr.y1) / 2, d = 4.2f * k;
            if (hovered(s, cr))
                render::ui_round_rect(b, cr.x0, cr.y0, cr.x1, cr.y1, rnd(5 * k),
                                      ui(colour_mix(fill, style.text, 0.1f)));
            lines_draw(b, {{cx - d, cy - d}, {cx + d, cy + d}}, lw, ui(ink));
            lines_draw(b, {{cx - d, cy + d}, {cx + d, cy - d}}, lw, ui(ink));
        }
        std::copy(clip, clip + 4, b.clip);
    }
    // A tab carried over this strip: the mark where it would land.
    if (ws.tear.on && ws.tear.target == &w) {
        const float x = ws.tear.slot_x, half = std::max(1.0f, rnd(1.5f * k));
        render::ui_rect(b, x - half, s.bounds.y0 + rnd(6 * k), x + half, s.bounds.y1 - rnd(4 * k),
                        ui(style.accent));
    }
    const Colour text = style.text;
    const float alpha = style.dimmed ? 0.45f : 1;
    // The new-tab button: a plus.
    if (!s.new_rect.empty()) {
        const uikit::Box& n = s.new_rect;
        button_draw(b, s, n, style, k, !style.dimmed);
        float cx = (n.x0 + n.x1) / 2, cy = (n.y0 + n.y1) / 2, d = rnd(5 * k);
        lines_draw(b, {{cx - d, cy}, {cx + d, cy}}, lw, ui(text, alpha));
        lines_draw(b, {{cx, cy - d}, {cx, cy + d}}, lw, ui(text, alpha));
    }
    // The list button: three rows.
    if (!s.list_rect.empty()) {
        const uikit::Box& l = s.list_rect;
        button_draw(b, s, l, style, k, !style.dimmed);
        float cx = (l.x0 + l.x1) / 2, cy = (l.y0 + l.y1) / 2, d = rnd(5 * k);
        for (int row = -1; row <= 1; ++row)
            lines_draw(b,
                       {{cx - d, cy + (float)row * d * 0.8f}, {cx + d, cy + (float)row * d * 0.8f}},
                       lw, ui(text, alpha));
    }
    // The scroll buttons: chevrons, faint when they cannot scroll that way.
    if (scroll) {
        for (int side = 0; side < 2; ++side) {
            const uikit::Box& sb = side == 0 ? s.left_rect : s.right_rect;
            bool can = side == 0 ? s.can_left : s.can_right;
            button_draw(b, s, sb, style, k, can && !style.dimmed);
            float cx = (sb.x0 + sb.x1) / 2, cy = (sb.y0 + sb.y1) / 2;
            float dx = (side == 0 ? 2.5f : -2.5f) * k, dy = 4.5f * k;
            lines_draw(b, {{cx + dx, cy - dy}, {cx - dx, cy}, {cx + dx, cy + dy}}, lw,
                       ui(text, can ? alpha : 0.45f * alpha));
        }
    }
    strip_tip_draw(app, w, style, tips, width, 0);
}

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
        if (s.drag_armed) w.dirty = true;
        uikit::tabs_release(s);
        return ours;
    }
    if (s.bounds.empty() || button < 0 || button > 2) return false;
    // A press on a tip's target puts that tip away until the pointer moves to another.
    if (strip_tip(app).key != 0) strip_tip(app).dismissed = strip_tip(app).key;
    s.pointer = {w.pointer_x, w.pointer_y};
    s.pointer_in = true;
    int64_t current = -1;
    for (size_t i = 0; i < w.tabs.size(); ++i)
        if (w.tabs[i] == w.current_tab) current = (int64_t)i;
    // A title being edited is kept when the press lands anywhere but on that tab.
    if (w.ui.rename_index >= 0) {
        uikit::Tab_Hit hit = uikit::tabs_hit(s, s.pointer);
        if (hit.kind != uikit::Tab_Hit_Kind::Body || hit.index != w.ui.rename_index) {
            int64_t at = w.ui.rename_index;
            w.ui.rename_index = -1;
            if (at < (int64_t)w.tabs.size())
                tab_rename_commit(app, w, w.tabs[(size_t)at], w.ui.rename_text);
            w.dirty = true;
            if (hit.kind == uikit::Tab_Hit_Kind::Outside) return false;
            w.ui.pressed_in_strip = true;
            return true;
        }
    }
    // Without a title bar the empty strip is where the window is held to move it.
    if (button == button_left && uikit::tabs_hit(s, s.pointer).kind == uikit::Tab_Hit_Kind::Empty)
        window_drag_strip(app, w);
    bool taken = false;
    uikit::Tab_Event e =
        uikit::tabs_press(s, button, (double)base::monotonic_ns() / 1e9, current, &taken);
    if (!taken) {
        w.ui.strip_focus = false;
        return false;
    }
    w.ui.strip_focus = false;
    w.ui.pressed_in_strip = true;
    apply(app, w, e);
    w.dirty = true;
    return true;
}

void strip_pointer_left(Window& w) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (!s.pointer_in || s.drag_armed) return;
    s.pointer_in = false;
    w.dirty = true;
}

bool strip_motion(App& app, Window& w, float x, float y) {
    uikit::Tab_Strip& s = w.ui.strip;
    if (w.ui.list.open) {
        int64_t row = uikit::tab_list_row_at(w.ui.list, {x, y});
        if (row >= 0 && row != w.ui.list.row) {
            w.ui.list.row = row;
            w.dirty = true;
        }
    }
    if (s.bounds.empty()) {
        cursor_shape_set(app, w, 0);
        return false;
    }
    uikit::Tab_Hit before = uikit::tabs_hit(s, s.pointer);
    if (s.drag_armed) {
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
    return w.ui.pressed_in_strip;
}

void tab_list_toggle(App& app, Window& w) {
    uikit::Tab_List& l = w.ui.list;
    w.dirty = true;
    // A title being edited is kept first.
    if (w.ui.rename_index >= 0) {
        int64_t at = w.ui.rename_index;
        w.ui.rename_index = -1;
        if (at < (int64_t)w.tabs.size())
            tab_rename_commit(app, w, w.tabs[(size_t)at], w.ui.rename_text);
    }
    if (l.open) {
        l.open = false;
        return;
    }
    l.open = true;
    l.filter.clear();
    l.last_filter.clear();
    l.scroll = 0;
    l.last_count = -1;
    uikit::tab_list_refresh(l, strip_items(app, w), current_index(w), true);
}

void tab_list_draw(App& app, Window& w, const Theme& theme, float width, float height) {
    uikit::Tab_List& l = w.ui.list;
    if (!l.open) return;
    render::UI_Batch& b = w.batch;
    const float k = w.ui_scale;
    const Tab_Style style = tab_style_make(theme, k);
    std::vector<uikit::Tab_Item> items = strip_items(app, w);
    const int64_t current = current_index(w);
    uikit::tab_list_refresh(l, items, current, false);
    const uikit::Tab_Strip& s = w.ui.strip;
    uikit::tab_list_place(l, s.list_rect, width, height, s.bounds.empty() ? 0 : s.bounds.y1, k);
    auto draw_text = [&](float x, float baseline, float px, std::string_view t, Colour c) {
        return app.wins.view.label ? app.wins.view.label(app, b, x, baseline, px, t, ui(c)) : 0;
    };
    auto text_w = [&](float px, std::string_view t) { return measure(&app, t, px, false); };
    // The panel and its search field with the focus ring.
    uikit::Ui_Colours colours{theme.dark, ui(theme.background), ui(theme.foreground),
                              ui(theme.accent), ui(hairline(style.line, style.strip, style.strip))};
    const uikit::Box& p = l.panel;
    uikit::panel_shadow(b, colours, k, p.x0, p.y0, p.x1, p.y1);
    const uikit::Box& f = l.field;
    render::ui_round_rect(b, f.x0 - 3 * k, f.y0 - 3 * k, f.x1 + 3 * k, f.y1 + 3 * k, rnd(11 * k),
                          ui(style.accent));
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, rnd(8 * k), ui(style.strip));
    const Colour muted = contrast_fix(colour_mix(style.text, style.strip, 0.06f), style.strip, 5);
    const Colour strong = contrast_fix(colour_mix(style.fg, style.strip, 0.06f), style.strip, 8);
    const float mid = (f.y0 + f.y1) / 2, lw = std::max(1.5f * k, 1.2f);
    // The magnifier.
    {
        float cx = f.x0 + 16 * k - 1.5f * k, cy = mid - 1.5f * k, r = 4.5f * k;
        render::Vec2 ring[32];
        const render::Vec2* unit = render::ui_unit_circle32();
        for (int j = 0; j < 32; ++j) ring[j] = {cx + unit[j].x * r, cy + unit[j].y * r};
        render::ui_line(b, ring, true, 1, lw, ui(muted));
        lines_draw(b,
                   {{f.x0 + 16 * k + 1.8f * k, mid + 1.8f * k},
                    {f.x0 + 16 * k + 5.5f * k, mid + 5.5f * k}},
                   lw, ui(muted));
    }
    float text_end = f.x1 - 8 * k;
    if (!l.filter.empty()) {
        std::string count = base::str_printf("%d of %d", (int)l.matches.size(), (int)items.size());
        float cw = text_w(rnd(11.5f * k), count);
        draw_text(f.x1 - 12 * k - cw, rnd(mid + 4 * k), rnd(11.5f * k), count, muted);
        text_end = f.x1 - 12 * k - cw - 8 * k;
    }
    float clip[4];
    std::copy(b.clip, b.clip + 4, clip);
    b.clip[2] = std::min(clip[2], text_end);
    const float fx = f.x0 + 32 * k, fpx = rnd(13.5f * k);
    if (l.filter.empty()) {
        draw_text(fx, rnd(mid + 4.5f * k), fpx, "Find a tab", muted);
    } else {
        float tw = draw_text(fx, rnd(mid + 4.5f * k), fpx, l.filter, strong);
        render::ui_rect(b, fx + tw, f.y0 + 7 * k, fx + tw + std::max(k, 1.0f), f.y1 - 7 * k,
                        ui(strong));
    }
    // The rows.
    const uikit::Box& rows = l.rows;
    std::copy(clip, clip + 4, b.clip);
    b.clip[0] = std::max(clip[0], rows.x0);
    b.clip[1] = std::max(clip[1], rows.y0);
    b.clip[2] = std::min(clip[2], rows.x1);
    b.clip[3] = std::min(clip[3], rows.y1);
    const float rh = l.row_height;
    if (l.matches.empty()) {
        draw_text(rows.x0 + 12 * k, rows.y0 + 24 * k, rnd(13 * k), "No tabs match.", muted);
    }
    for (size_t r = 0; r < l.matches.size(); ++r) {
        float y0 = rows.y0 + (float)r * rh - l.scroll;
        if (y0 + rh <= rows.y0 || y0 >= rows.y1) continue;
        int64_t index = l.matches[r];
        if (index < 0 || index >= (int64_t)items.size()) continue;
        bool chosen = (int64_t)r == l.row, is_current = index == current;
        Colour fill = style.strip;
        if (is_current) fill = tab_current_fill(style);
        else if (chosen) fill = colour_mix(style.strip, style.fg, 0.08f);
        if (is_current || chosen)
            render::ui_round_rect(b, rows.x0, y0 + 2 * k, rows.x1, y0 + rh - 2 * k, rnd(8 * k),
                                  ui(fill));
        Colour ink = tab_ink(style, fill);
        float x = rows.x0 + 12 * k;
        const Tab* t = w.tabs[(size_t)index];
        if (t->tag != Tag::None) {
            render::ui_round_rect(b, x, y0 + 16 * k, x + 10 * k, y0 + 26 * k, 3 * k,
                                  ui(tag_colour((int)t->tag, style.dark, fill)));
            x += 18 * k;
        }
        // At the right, before the close button: a finished command's dot, then the pin.
        const float cy = y0 + rh / 2;
        float end = rows.x1 - 32 * k;
        const uikit::Tab_Mark mark = items[(size_t)index].mark;
        if (mark == uikit::Tab_Mark::Done_Ok || mark == uikit::Tab_Mark::Done_Failed) {
            const Tag tag = mark == uikit::Tab_Mark::Done_Ok ? Tag::Green : Tag::Red;
            render::ui_circle(b, {end - 7 * k, cy}, 3 * k,
                              ui(tag_colour((int)tag, style.dark, fill)));
        }
        if (mark != uikit::Tab_Mark::None) end -= 22 * k;
        if (t->pinned) {
            const float px = end - 6 * k;
            const Colour pin = contrast_fix(colour_mix(style.text, fill, 0.06f), fill, 5);
            render::ui_round_rect(b, px - 3 * k, cy - 5.5f * k, px + 3 * k, cy + 0.5f * k, 3 * k,
                                  ui(pin));
            lines_draw(b, {{px, cy}, {px, cy + 5.5f * k}}, lw, ui(pin));
        }
        draw_text(x, rnd(y0 + rh / 2 + 4.5f * k), rnd(13 * k), items[(size_t)index].title, ink);
        if (chosen) {
            float cx = rows.x1 - 18 * k, cy = y0 + rh / 2, d = 4.2f * k;
            lines_draw(b, {{cx - d, cy - d}, {cx + d, cy + d}}, lw, ui(ink));
            lines_draw(b, {{cx - d, cy + d}, {cx + d, cy - d}}, lw, ui(ink));
        }
    }
    std::copy(clip, clip + 4, b.clip);
    // A scroll bar when the rows do not all fit.
    const float content = rh * (float)l.matches.size(), shown = rows.y1 - rows.y0;
    if (content > shown + 0.5f) {
        float th = std::max(24 * k, shown * shown / content);
        float top = rows.y0 + (shown - th) * l.scroll / (content - shown);
        render::ui_round_rect(b, rows.x1 + 5 * k, top, rows.x1 + 9 * k, top + th, 2 * k,
                              ui(hairline(style.line, style.strip, style.strip)));
    }
}

} // namespace app
