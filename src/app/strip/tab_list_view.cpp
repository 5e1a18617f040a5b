// The tab list's drawing: its panel under the strip, the search field with its count, and the
// rows of the matching tabs (colour tag, title, the second line, mark, pin, close button,
// separators) with a scroll bar when they do not all fit. Declared in strip.h; covered by
// src/app/strip/test/strip_window_test.py.
#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "src/app/core/app.h"
#include "src/app/strip/strip.h"
#include "src/app/strip/strip_paint.h"
#include "src/app/strip/window_menu.h"
#include "uikit/paint.h"

namespace app {

namespace {

bool holds(const uikit::Box& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

} // namespace

// The tab list as one panel under the strip's list button: the search field first (its focus
// ring, the magnifier, the filter's text with its caret and selection, the count of matches),
// then the rows that match, two lines each (the title, in the accent for the current tab, with
// its colour tag, agent spinner, alarm bell and finished dots; below it the folder and the number
// of splits), separators under the plain rows, and "No tabs match." when none does. Colours
// come from the strip's style so the list reads as the strip's own; every length is scaled.
void tab_list_draw(App& app, Window& w, const Theme& theme, float width, float height) {
    uikit::Tab_List& l = w.ui.list;
    if (!l.open) return;
    render::UI_Batch& b = w.batch;
    const float k = w.ui_scale;
    const Tab_Style style = tab_style_make(theme, k);
    Strip_Paint p{app, b, k};
    const std::vector<uikit::Tab_Item> items = strip_items(app, w);
    const int64_t current = current_tab_index(w);
    uikit::tab_list_refresh(l, items, current, false);
    const uikit::Tab_Strip& s = w.ui.strip;
    uikit::tab_list_place(l, s.list_rect, width, height, s.bounds.empty() ? 0 : s.bounds.y1, k);
    const Colour line = hairline(style.line, style.strip, style.strip);
    const uikit::Ui_Colours colours{theme.dark, ui_of(theme.background), ui_of(theme.foreground),
                                    ui_of(theme.accent), ui_of(line)};
    const uikit::Box& panel = l.panel;
    uikit::panel_shadow(b, colours, k, panel.x0, panel.y0, panel.x1, panel.y1);

    // The search field with its focus ring, the magnifier, the count and the filter.
    const uikit::Box& f = l.field;
    render::ui_round_rect(b, f.x0 - 3 * k, f.y0 - 3 * k, f.x1 + 3 * k, f.y1 + 3 * k, 11 * k,
                          ui_of(style.accent));
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, 8 * k, ui_of(style.strip));
    render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, 8 * k, ui_of(style.hover));
    const Colour field = composite(style.hover, style.strip);
    const Colour muted = contrast_fix(colour_mix(style.text, field, 0.06f), field, 5);
    const Colour strong = contrast_fix(colour_mix(style.fg, field, 0.06f), field, 8);
    const float mid = (f.y0 + f.y1) / 2;
    strip_icon(p, Strip_Icon::Magnifier, {f.x0 + 16 * k, mid}, ui_of(muted));
    const uikit::Tab_Edit& filter = l.filter;
    float text_end = f.x1 - 8 * k;
    if (!filter.text.empty()) {
        const std::string count =
            base::str_printf("%d of %d", (int)l.matches.size(), (int)items.size());
        const float px = 11.5f * k, cw = strip_measure(app, count, px, false);
        (void)strip_text(p, count, false, f.x1 - 12 * k - cw, mid + 4 * k, cw + 1, px, muted);
        text_end = f.x1 - 12 * k - cw - 8 * k;
    }
    const float fx = f.x0 + 32 * k, fpx = 13.5f * k;
    if (filter.text.empty()) {
        (void)strip_text(p, "Find a tab", false, fx, mid + 4.5f * k, text_end - fx, fpx, muted);
    } else {
        const size_t at =
            (size_t)std::clamp<int64_t>(filter.cursor, 0, (int64_t)filter.text.size());
        const float limit = text_end - fx;
        const float before =
            strip_measure(app, std::string_view(filter.text).substr(0, at), fpx, false);
        // The caret stays in view: the text moves left under it when it would pass the limit.
        const float shift = before > limit ? before - limit : 0;
        if (app.wins.view.label) {
            const Clip_Within within(b, fx, f.y0, text_end, f.y1);
            app.wins.view.label(app, b, std::round(fx - shift), std::round(mid + 4.5f * k), fpx,
                                filter.text, ui_of(strong));
        }
        const float cx = fx - shift + before;
        render::ui_rect(b, cx, f.y0 + 7 * k, cx + std::max(k, 1.0f), f.y1 - 7 * k, ui_of(strong));
    }

    // The rows, each drawn within the rows' area.
    const uikit::Box& rows = l.rows;
    const float rh = l.row_height;
    if (l.matches.empty())
        (void)strip_text(p, "No tabs match.", false, rows.x0 + 12 * k, rows.y0 + 24 * k,
                         rows.x1 - rows.x0 - 24 * k, 13 * k, muted);
    const float px_ = w.pointer_x, py = w.pointer_y;
    const bool down = w.ui.pressed_in_strip;
    const int64_t first = (int64_t)std::floor(l.scroll / std::max(rh, 1.0f));
    int64_t last_visible = -1;
    for (int64_t r = std::max<int64_t>(first, 0); r < (int64_t)l.matches.size(); ++r) {
        if (rows.y0 + (float)r * rh - l.scroll >= rows.y1) break;
        last_visible = r;
    }
    {
        const Clip_Within within(b, rows.x0, rows.y0, rows.x1, rows.y1);
        for (int64_t r = std::max<int64_t>(first, 0); r <= last_visible; ++r) {
            const float y0 = rows.y0 + (float)r * rh - l.scroll, y1 = y0 + rh;
            const int64_t index = l.matches[(size_t)r];
            if (index < 0 || index >= (int64_t)items.size()) continue;
            const uikit::Tab_Item& it = items[(size_t)index];
            const uikit::Box row_box{rows.x0, y0, rows.x1, y1};
            const bool under = holds(row_box, px_, py) && holds(rows, px_, py);
            Widget_State st = Widget_State::Normal;
            if (index == current) st = Widget_State::Selected;
            else if (r == l.row) st = down && under ? Widget_State::Pressed : Widget_State::Hover;
            Colour fill{};
            if (st == Widget_State::Selected) fill = style.accent_soft;
            else if (st == Widget_State::Hover) fill = style.hover;
            else if (st == Widget_State::Pressed) fill = colour_mix(style.hover, style.fg, 0.12f);
            const Colour ground =
                st == Widget_State::Normal ? style.strip : composite(fill, style.strip);
            if (st == Widget_State::Selected)
                render::ui_elevation_shadow(b, app.settings.vars.mark_shadow, style.dark,
                                            {rows.x0, y0 + 2 * k}, {rows.x1, y1 - 2 * k}, 8 * k, k);
            if (st != Widget_State::Normal)
                render::ui_round_rect(b, rows.x0, y0 + 2 * k, rows.x1, y1 - 2 * k, 8 * k,
                                      ui_of(ground));
            const Colour title_ink =
                st == Widget_State::Normal ? style.fg
                : st == Widget_State::Selected
                    ? contrast_fix(style.accent, ground, 4.5f)
                    : contrast_fix(colour_mix(style.fg, ground, 0.06f), ground, 8);
            const Colour soft =
                st == Widget_State::Normal ? style.text : state_ink(style, st, true);
            const Colour icon_ink = contrast_fix(colour_mix(style.text, ground, 0.06f), ground, 5);
            // From the right: the close button, then the mark and the pin.
            const float cy = (y0 + y1) / 2;
            const uikit::Box close{rows.x1 - 8 * k - 20 * k, cy - 10 * k, rows.x1 - 8 * k,
                                   cy + 10 * k};
            float end = close.x0 - 8 * k;
            if (it.mark != uikit::Tab_Mark::None) {
                const render::Vec2 c{end - 7 * k, cy};
                switch (it.mark) {
                case uikit::Tab_Mark::Done_Ok:
                case uikit::Tab_Mark::Done_Failed: {
                    const Tag tag = it.mark == uikit::Tab_Mark::Done_Ok ? Tag::Green : Tag::Red;
                    strip_icon(p, Strip_Icon::Dot, c,
                               ui_of(tag_colour((int)tag, style.dark, ground)));
                    break;
                }
                case uikit::Tab_Mark::Agent:
                    strip_icon(p, Strip_Icon::Spinner, c, ui_of(icon_ink), it.pulse);
                    break;
                default:
                    strip_icon(p, Strip_Icon::Bell, c,
                               ui_of(contrast_fix(style.accent, ground, 3),
                                     std::clamp(it.pulse, 0.25f, 1.0f)));
                    break;
                }
                end -= 22 * k;
            }
            if (it.pinned) {
                strip_icon(p, Strip_Icon::Pin, {end - 6 * k, cy}, ui_of(icon_ink));
                end -= 18 * k;
            }
            // From the left: the colour tag, the title and its second line.
            float x = rows.x0 + 12 * k;
            if (it.tag != 0) {
                render::ui_round_rect(b, x, y0 + 16 * k, x + 10 * k, y0 + 26 * k, 3 * k,
                                      ui_of(tag_colour(it.tag, style.dark, ground)));
                x += 18 * k;
            }
            const float px = 13 * k;
            if (it.detail.empty()) {
                (void)strip_text(p, it.title, false, x, cy + 4.5f * k, end - x, px, title_ink);
            } else {
                (void)strip_text(p, it.title, false, x, y0 + 19 * k, end - x, px, title_ink);
                (void)strip_text(p, it.detail, false, x, y0 + 35 * k, end - x, 11.5f * k, soft);
            }
            // A line under a plain row, unless the next is the chosen one (the current tab's
            // row too, when the list opens on it) or it is the last shown.
            if (st == Widget_State::Normal && r + 1 != l.row && r != last_visible)
                render::ui_rect(b, x, y1 - std::max(k, 1.0f), rows.x1 - 8 * k, y1, ui_of(line));
            if (r == l.row || under) {
                Colour cross = soft;
                if (holds(close, px_, py)) {
                    const Colour disc =
                        composite(colour_mix(style.hover, style.fg, down ? 0.14f : 0.07f), ground);
                    render::ui_round_rect(b, close.x0, close.y0, close.x1, close.y1, 5 * k,
                                          ui_of(disc));
                    cross = contrast_fix(colour_mix(style.text, disc, 0.06f), disc, 5);
                }
                strip_icon(p, Strip_Icon::Close, {(close.x0 + close.x1) / 2, cy}, ui_of(cross));
            }
        }
    }
    // A scroll bar when the rows do not all fit.
    const float content = rh * (float)l.matches.size(), shown = rows.y1 - rows.y0;
    if (content > shown + 0.5f) {
        const float th = std::max(24 * k, shown * shown / content);
        const float top = rows.y0 + (shown - th) * l.scroll / (content - shown);
        render::ui_round_rect(b, rows.x1 + 5 * k, top, rows.x1 + 9 * k, top + th, 2 * k,
                              ui_of(line));
    }
}

} // namespace app
