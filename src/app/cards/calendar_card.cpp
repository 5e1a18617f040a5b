// The calendar card: layout, drawing, keys, typing and presses (calendar_card.h).
// Covered by src/app/cards/test/calendar_card_test.cpp.
#include "src/app/cards/calendar_card.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/clock.h"
#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/calendar/calendar.h"
#include "src/app/cards/notice_post.h"
#include "src/app/cards/toasts.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/core/panel_scroll.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "touchscroll/slots.h"
#include "uikit/paint.h"
#include "uikit/toasts.h"

namespace app {

namespace {

// Six seconds in nanoseconds, measured on the monotonic clock that stamps status_ns. calendar_draw
// stops showing the status at this age and calendar_tick keeps frames coming slightly past it, so
// both must use the same constant.
constexpr int64_t status_ns = 6'000'000'000;

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Drawing helper made for one pass; it holds references to the app and the batch, so it must not
// outlive them. Both label hooks may be unset: widths then fall back to 0.6 of the size per byte
// (5 bytes at size 10 give 30), and text draws nothing and reports no advance.
struct Pen {
    App& app;
    render::UI_Batch& b;
    float s;
    float px(float n) const { return std::round(n * s); }
    float width(float size, std::string_view t) const {
        return app.wins.view.label_width ? app.wins.view.label_width(app, size, t)
                                         : 0.6f * size * (float)t.size();
    }
    float text(float x, float base, float size, std::string_view t, Colour c) const {
        return app.wins.view.label ? app.wins.view.label(app, b, x, base, size, t, ui(c)) : 0;
    }
};

// Drawing, wheel range and press test all add up row heights through this function; a height
// worked out differently in one of them would put presses on the wrong row.
float row_height(const Cal_Row& r, const Cal_Card_Layout& l) {
    return r.heading.empty() ? l.row_h : l.head_h;
}

// The selection on an event row: a heading moves it to the next row; none without rows.
void selection_fix(Calendar_State& c) {
    // Runs in each draw under the calendar lock, since a new reading may have shortened the rows.
    // The -1 left by calendar_toggle is clamped to 0, and if row 0 is a heading the selection
    // lands on row 1. The min keeps the index inside the rows when the heading is the last one.
    const int64_t n = int64_t(c.rows.size());
    if (n == 0) {
        c.selected = -1;
        return;
    }
    c.selected = std::clamp<int64_t>(c.selected, 0, n - 1);
    if (!c.rows[size_t(c.selected)].heading.empty()) c.selected = std::min(c.selected + 1, n - 1);
}

void say(Calendar_State& c, std::string text) {
    // The caller holds the calendar lock. The time stamp starts the six seconds of display, and a
    // stamp of 0 counts as no status.
    c.status = std::move(text);
    c.status_ns = base::monotonic_raw_ns();
}

// A job for the calendar thread while the calendar lock is held.
void ask_held(Calendar_State& c, int kind, std::string text) {
    // The lock is not taken here because std::mutex can't be locked twice by one thread. In this
    // card kind 0 carries the typed line of an event to add and kind 1 the uid of an event to
    // remove.
    c.jobs.emplace_back(kind, std::move(text));
    c.wake.notify_all();
}

void redraw_all(App& app) {
    for (Window* w : app.wins.windows) w->dirty = true;
}

// The rows as the status line reads them for its next-item chip, copied after each reading.
void chip_rows_fill(App& app, Calendar_State& c) {
    // The copy is built under the calendar lock and swapped in under the chip's lock, one after
    // the other, so the two are not held together here and need no lock order. The vector is
    // declared outside both scopes, so the chip's old rows are freed after its lock is released.
    std::vector<Calendar_Row> rows;
    {
        std::lock_guard<std::mutex> l(c.lock);
        rows.reserve(c.rows.size());
        for (const Cal_Row& r : c.rows)
            rows.push_back({r.start_utc, r.end_utc, r.title, !r.heading.empty()});
    }
    Calendar_Chip& chip = app.wins.calendar;
    std::lock_guard<std::mutex> l(chip.lock);
    chip.rows.swap(rows);
}

} // namespace

// Pure geometry, shared by drawing, wheel, presses and the layer's box so that they agree. For
// 1280 x 800 at scale 1 the card is 560 x 480 with its corner at (360, 48), the footer line is at
// 492, the field spans 444 to 480, and the list runs from 100 to 484, or to 436 with the field
// open. In a small window the card shrinks to leave 32 px of width and 96 px of height.
Cal_Card_Layout calendar_card_rect(float W, float H, float s, bool field_open) {
    auto px = [s](float n) { return std::round(n * s); };
    Cal_Card_Layout l;
    const float w = std::min(px(560), W - px(32)), h = std::min(px(480), H - px(96));
    const float x0 = std::round((W - w) / 2), y0 = px(48);
    l.card = {x0, y0, x0 + w, y0 + h};
    l.head_h = px(28);
    l.row_h = px(36);
    const float footer = l.card.y1 - px(16) - px(20);
    l.field = {x0 + px(16), footer - px(12) - px(36), l.card.x1 - px(16), footer - px(12)};
    const float list_bottom = field_open ? l.field.y0 - px(8) : footer - px(8);
    l.list = {x0 + px(16), y0 + px(16) + px(28) + px(8), l.card.x1 - px(16), list_bottom};
    return l;
}

Calendar_State& calendar_state(App& app) { return held_get(app.calendar); }

// Takes UTC in whole seconds. Each due alarm is posted as a notice whether or not a window has
// focus; the toast inside the program is added only when one does.
void calendar_alarms_fire(App& app, int64_t now_utc) {
    Calendar_State& c = calendar_state(app);
    for (const Cal_Alarm& a : cal_alarms_due(c, now_utc)) {
        notice_post_alarm(app, a.title, a.body);
        uikit::Toast_Action none[2] = {};
        if (app.wins.focused)
            uikit::toast_push(toasts(app), "cal:" + a.key, a.title, none, a.body, "Calendar");
        redraw_all(app);
    }
}

void calendar_tick(App& app) {
    Calendar_State& c = calendar_state(app);
    // The order of dates typed in the card, looked up again when the setting changes.
    if (c.date_order_for != app.settings.vars.calendar_date_order) {
        c.date_order_for = app.settings.vars.calendar_date_order;
        c.date_order.store(cal_date_order(c.date_order_for));
    }
    // A thread object that was never started is not joinable, so the first tick starts the worker
    // and later ticks leave it alone.
    if (!c.worker.joinable()) cal_start(c, cal_folder(), main_wake);
    // The exchange reads and clears the flag in one step: a reading that finishes just afterwards
    // sets it again and is picked up by the next tick instead of being lost.
    if (c.fresh.exchange(0)) {
        chip_rows_fill(app, c);
        redraw_all(app);
    }
    calendar_alarms_fire(app, base::wall_ns() / base::ns_per_s);
    if (c.open.load())
        if (Window* w = app.wins.focused) {
            std::lock_guard<std::mutex> l(c.lock);
            // Frames are asked for until 6.05 s although the status is drawn only up to 6 s.
            // Stopping at exactly 6 s could leave a last frame drawn at 5.99 s with the old status
            // still on it.
            if (c.status_ns && base::monotonic_raw_ns() - c.status_ns < status_ns + 50'000'000)
                w->redraw_again = true; // the status gives way to the keys' hint on time
        }
}

// Must be called without the calendar lock, which it takes itself. The selection and the field are
// reset on closing as well as on opening, and an unfinished edit is dropped without harm to its
// event, because nothing is queued until Enter.
void calendar_toggle(App& app) {
    Calendar_State& c = calendar_state(app);
    bool open = !c.open.load();
    c.open.store(open);
    app.wins.calendar.open = open;
    if (open) cal_ask(c, 2, {});
    std::lock_guard<std::mutex> l(c.lock);
    c.selected = -1; // shown again from its first event
    c.field_open = false;
    c.field_text.clear();
    c.editing_uid.clear();
    c.delete_armed = false;
    redraw_all(app);
}

// Returns false when the pointer is off the card, leaving the wheel to others. Over the card the
// event is taken even if the list fits, where the largest offset is 0. The step is three event
// rows, 108 px at scale 1.
bool calendar_wheel(App& app, Window& w, const touchscroll::Scroll_Event& e) {
    if (!app.calendar.p || !app.calendar.p->open.load()) return false;
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    Calendar_State& c = *app.calendar.p;
    std::lock_guard<std::mutex> g(c.lock);
    const Cal_Card_Layout l = calendar_card_rect((float)fw, (float)fh, w.ui_scale, c.field_open);
    if (!l.card.holds(w.pointer_x, w.pointer_y)) return false;
    float content = 0;
    for (const Cal_Row& r : c.rows) content += row_height(r, l);
    const float visible = l.list.y1 - l.list.y0;
    panel_scroll(app, w, &c.scroll, e, 3 * l.row_h, std::max(0.0f, content - visible), visible);
    return true;
}

// The lock is held for the whole pass because rows are read by reference while the calendar thread
// may replace them. The pass also corrects state: the selection is moved onto a valid row and a
// scroll offset beyond the end is pulled back.
void calendar_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float W, float H) {
    if (!app.calendar.p || !app.calendar.p->open.load()) return;
    Calendar_State& c = *app.calendar.p;
    const Pen p{app, b, w.ui_scale};
    std::lock_guard<std::mutex> g(c.lock);
    const Cal_Card_Layout l = calendar_card_rect(W, H, p.s, c.field_open);
    const Act_Box& k = l.card;
    const Colour fill = colour_mix(t.background, t.foreground, 0.05f);
    const Colour title = contrast_fix(colour_mix(t.foreground, fill, 0.06f), fill, 8);
    const Colour m = colour_mix(t.foreground, fill, 0.45f);
    const Colour muted = contrast_fix(colour_mix(m, fill, 0.06f), fill, 5);
    // Lengths are the card's at scale 1, in whole pixels at the window's scale.
    const float r12 = p.px(12), r16 = p.px(16);
    // The shadow is four growing rectangles, spread 2, 5, 8 and 11 px at scale 1, with opacity
    // falling from 0.14 to 0.035. They overlap, so it is darkest near the card, and they reach
    // further below than above.
    for (int i = 1; i <= 4; i++) {
        const float e = std::round(float(3 * i - 1) * p.s);
        render::ui_round_rect(b, k.x0 - e / 2, k.y0 - 0.2f * e, k.x1 + e / 2, k.y1 + e, r12 + e,
                              {0, 0, 0, 0.14f / float(i)});
    }
    const float tt = p.px(2);
    // The border is a full rectangle in the faint colour with the fill laid over it, inset by 2
    // px. The inner radius shrinks by the same amount, which keeps the border even around the
    // corners.
    render::ui_round_rect(b, k.x0, k.y0, k.x1, k.y1, r12, ui(t.faint));
    render::ui_round_rect(b, k.x0 + tt, k.y0 + tt, k.x1 - tt, k.y1 - tt, r12 - tt, ui(fill));
    p.text(k.x0 + r16, k.y0 + r16 + p.px(14), p.px(14), "Upcoming", title);
    selection_fix(c);
    float content = 0;
    for (const Cal_Row& r : c.rows) content += row_height(r, l);
    const float list_h = l.list.y1 - l.list.y0;
    // Rows that went leave no offset below the end, nor a glide heading past it.
    if (c.scroll > std::max(0.0f, content - list_h))
        touchscroll::set_drop(app.wins.scrollers, &c.scroll, std::max(0.0f, content - list_h));
    if (c.rows.empty())
        p.text(l.list.x0 + r12, l.list.y0 + p.px(20), p.px(12), "Nothing coming in the next week",
               muted);
    // The clip is narrowed to the list so that half-scrolled rows are cut at its edges, and must
    // be put back after the loop or the field and the footer would be cut away too.
    float keep[4];
    std::copy(b.clip, b.clip + 4, keep);
    b.clip[0] = l.list.x0, b.clip[1] = l.list.y0, b.clip[2] = l.list.x1, b.clip[3] = l.list.y1;
    float y = l.list.y0 - c.scroll - std::round(panel_band(app, &c.scroll));
    for (size_t i = 0; i < c.rows.size(); i++) {
        const Cal_Row& r = c.rows[i];
        const float h = row_height(r, l), y0 = y, y1 = y + h;
        // Advanced before the visibility test, so that skipped rows still push the later ones
        // down.
        y = y1;
        if (y1 < l.list.y0 || y0 > l.list.y1) continue;
        const float base = std::round(y0 + h / 2 + 4 * p.s);
        if (!r.heading.empty()) {
            p.text(l.list.x0 + r12, base, p.px(11), r.heading, muted);
            continue;
        }
        Colour bg = fill;
        const bool selected = int64_t(i) == c.selected;
        // Both tests are needed: a row cut by the list's edge reaches beyond it, and would
        // otherwise light up with the pointer over the title or the footer.
        const bool hovered =
            l.list.holds(w.pointer_x, w.pointer_y) && w.pointer_y >= y0 && w.pointer_y < y1;
        const float inset = std::round(1 * p.s);
        if (selected) {
            render::ui_elevation_shadow(b, app.settings.vars.mark_shadow, t.dark,
                                        {l.list.x0, y0 + inset}, {l.list.x1, y1 - inset}, p.px(6),
                                        p.s);
            bg = colour_mix(t.tint, fill, 0.25f);
        } else if (hovered) {
            bg = colour_mix(t.foreground, fill, 0.93f);
        }
        if (selected || hovered)
            render::ui_round_rect(b, l.list.x0, y0 + inset, l.list.x1, y1 - inset, p.px(6), ui(bg));
        // Text colours are worked out against this row's own background, since a selected or
        // hovered row no longer has the card's fill behind it.
        const Colour rt = contrast_fix(colour_mix(t.foreground, bg, 0.06f), bg, 8);
        const Colour rm =
            contrast_fix(colour_mix(colour_mix(t.foreground, bg, 0.4f), bg, 0.06f), bg, 5);
        p.text(l.list.x0 + r12, base, p.px(12), r.time, rm);
        p.text(l.list.x0 + r12 + p.px(100), base, p.px(12), r.title, rt);
        if (!r.right.empty())
            p.text(l.list.x1 - r12 - p.width(p.px(11), r.right), base, p.px(11), r.right, rm);
    }
    std::copy(keep, keep + 4, b.clip);
    uikit::scroll_fades(b, p.s, {l.list.x0, l.list.y0}, {l.list.x1, l.list.y1}, content, c.scroll,
                        ui(fill));
    // The hint shown in an empty field does not move the caret, which stays at the left edge;
    // typed text moves it by the advance that drawing returned. The caret is kept at least one
    // pixel wide, as rounding could make it vanish at small scales.
    if (c.field_open) {
        const Act_Box& f = l.field;
        const float r8 = p.px(8);
        render::ui_round_rect(b, f.x0, f.y0, f.x1, f.y1, r8, ui(t.accent));
        render::ui_round_rect(b, f.x0 + tt, f.y0 + tt, f.x1 - tt, f.y1 - tt, r8 - tt,
                              ui(colour_mix(t.background, t.foreground, 0.02f)));
        const float base = std::round((f.y0 + f.y1) / 2 + 4 * p.s);
        float end = f.x0 + r12;
        if (c.field_text.empty()) p.text(f.x0 + r12, base, 12 * p.s, "Dentist fri 14:00 1h", muted);
        else end += p.text(f.x0 + r12, base, 12 * p.s, c.field_text, title);
        const float cx = end + 1 * p.s;
        render::ui_rect(b, cx, f.y0 + r8, cx + std::max(std::round(1.5f * p.s), 1.0f), f.y1 - r8,
                        ui(t.accent));
    }
    const float fb = k.y1 - r16 - p.px(4);
    // One footer line serves three uses in order of urgency: the removal question hides a status,
    // and a status hides the keys' hint.
    if (c.delete_armed)
        p.text(k.x0 + r16, fb, p.px(11), "Press Del again to remove it",
               contrast_fix(colour_mix(t.palette[1], fill, 0.06f), fill, 8));
    else if (c.status_ns && base::monotonic_raw_ns() - c.status_ns < status_ns)
        p.text(k.x0 + r16, fb, p.px(11), c.status, title);
    else
        p.text(k.x0 + r16, fb, p.px(11),
               "A adds  \u00b7  E edits  \u00b7  Del removes  \u00b7  Esc closes", muted);
}

// True means the key was taken. Chords with Super or with Ctrl+Shift pass through, while Ctrl
// alone does not. Closing is only noted while the lock is held and carried out after it is
// released.
bool calendar_key(App& app, Window& w, int key, int mods) {
    if (!app.calendar.p || !app.calendar.p->open.load()) return false;
    if ((mods & glfw_mod_super) || ((mods & glfw_mod_control) && (mods & glfw_mod_shift)))
        return false;
    Calendar_State& c = *app.calendar.p;
    bool close = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        w.dirty = true;
        const int64_t n = int64_t(c.rows.size());
        // Moves to the nearest event in the given direction, passing over headings, and leaves the
        // selection alone if there is none. With heading, event, heading, event, Down from row 1
        // goes to row 3, and Down from row 3 changes nothing.
        auto step = [&](int64_t d) {
            int64_t i = c.selected;
            for (int64_t k = 0; k < n; k++) {
                i += d;
                if (i < 0 || i >= n) return;
                if (c.rows[size_t(i)].heading.empty()) {
                    c.selected = i;
                    return;
                }
            }
        };
        // Removal takes two presses of Delete with no other key between them; any other key
        // disarms it, even one that does nothing else.
        if (key != keymap::key_delete) c.delete_armed = false;
        if (c.field_open) {
            // Escape closes the field first, and the card only on a further press. The text and
            // uid left behind do no harm, because calendar_char sets both anew whenever it opens
            // the field.
            if (key == keymap::key_escape) c.field_open = false;
            else if (key == keymap::key_enter) {
                // An edit is two jobs in this order: the old event's removal by uid, then the
                // typed line as a new event. A plain addition has no uid and queues only the
                // second.
                if (!c.editing_uid.empty()) ask_held(c, 1, c.editing_uid);
                ask_held(c, 0, c.field_text);
                c.field_open = false;
                c.editing_uid.clear();
            } else if (key == keymap::key_backspace && !c.field_text.empty()) {
                // Removes one whole UTF-8 character: continuation bytes (10xxxxxx) go first, then
                // the lead byte. For "é", stored as C3 A9, the loop drops A9 and the line after it
                // drops C3. Removing a single byte would leave broken text.
                while (!c.field_text.empty() && (uint8_t(c.field_text.back()) & 0xC0) == 0x80)
                    c.field_text.pop_back();
                if (!c.field_text.empty()) c.field_text.pop_back();
            }
            return true;
        }
        switch (key) {
        case keymap::key_escape: close = true; break;
        case keymap::key_down: step(1); break;
        case keymap::key_up: step(-1); break;
        case keymap::key_delete:
            // Checked again here because the rows may have been replaced since the last draw
            // corrected the selection.
            if (c.selected >= 0 && c.selected < n) {
                const Cal_Row& r = c.rows[size_t(c.selected)];
                if (!r.ours) say(c, "That event is in another calendar file; change it there");
                else if (!c.delete_armed) c.delete_armed = true;
                else {
                    c.delete_armed = false;
                    ask_held(c, 1, r.uid);
                }
            }
            break;
        default: break;
        }
    }
    // Outside the block on purpose: calendar_toggle takes the same lock and would deadlock if it
    // were still held.
    if (close) calendar_toggle(app);
    return true;
}

bool calendar_char(App& app, Window& w, uint32_t cp) {
    if (!app.calendar.p || !app.calendar.p->open.load()) return false;
    Calendar_State& c = *app.calendar.p;
    std::lock_guard<std::mutex> g(c.lock);
    w.dirty = true;
    if (c.field_open) {
        // Control characters are refused. The limit counts bytes and is tested before appending,
        // so a four-byte character added at 255 bytes brings the text to 259.
        if (cp >= 32 && c.field_text.size() < 256) base::utf8_append(c.field_text, cp);
        return true;
    }
    // The letter that opens the field does not land in it, since this call ends without appending.
    // Clearing the uid makes the next Enter an addition, not an edit.
    if (cp == 'a' || cp == 'A') {
        c.field_open = true;
        c.field_text.clear();
        c.editing_uid.clear();
    } else if ((cp == 'e' || cp == 'E') && c.selected >= 0 && c.selected < int64_t(c.rows.size())) {
        const Cal_Row& r = c.rows[size_t(c.selected)];
        if (!r.ours) {
            say(c, "That event is in another calendar file; change it there");
        } else {
            // The event's words again, with its day and time, to change and put back.
            time_t t = time_t(r.start_utc);
            struct tm m;
            // Converted to local time, the way a person types it. localtime_r writes to the
            // caller's own struct, unlike localtime, whose buffer is shared between threads.
            localtime_r(&t, &m);
            char when[40];
            // The row's displayed time doubles as the all-day mark, so this text must match the
            // one the rows are built with. A timed "Dentist" comes back as its title, the date and
            // then 14:00; an all-day one ends at the date.
            if (r.time == "All day")
                std::snprintf(when, sizeof when, "%04d-%02d-%02d", m.tm_year + 1900, m.tm_mon + 1,
                              m.tm_mday);
            else
                std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", m.tm_year + 1900,
                              m.tm_mon + 1, m.tm_mday, m.tm_hour, m.tm_min);
            c.field_text = r.title + " " + when;
            c.editing_uid = r.uid;
            c.field_open = true;
        }
    }
    return true;
}

// A press outside the card closes it and is still reported as taken, so it does not also act on
// what lies underneath.
bool calendar_click(App& app, Window& w, float x, float y) {
    if (!app.calendar.p || !app.calendar.p->open.load()) return false;
    Calendar_State& c = *app.calendar.p;
    int fw = 0, fh = 0;
    if (w.handle && app.wins.sys.framebuffer_size)
        app.wins.sys.framebuffer_size(w.handle, &fw, &fh);
    bool close = false;
    {
        std::lock_guard<std::mutex> g(c.lock);
        const Cal_Card_Layout l =
            calendar_card_rect(float(fw), float(fh), w.ui_scale, c.field_open);
        w.dirty = true;
        if (!l.card.holds(x, y)) close = true;
        else if (l.list.holds(x, y)) {
            // Walks the rows from the same start and with the same heights as the drawing. Each
            // row owns its top edge but not its bottom one: unscrolled at scale 1, a heading
            // covers 100 to 128, and a press at 128 selects the event below it. Presses on
            // headings or empty space keep the selection.
            float top = l.list.y0 - c.scroll;
            for (size_t i = 0; i < c.rows.size(); i++) {
                const float h = row_height(c.rows[i], l);
                if (y >= top && y < top + h && c.rows[i].heading.empty()) c.selected = int64_t(i);
                top += h;
            }
        }
    }
    if (close) calendar_toggle(app);
    return true;
}

namespace {

// The calendar, while open, takes every key but the window's own chords and every press; what
// it types arrives as characters.
void calendar_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    calendar_draw(app, w, w.batch, t, width, height);
}
Take calendar_layer_key(App& app, Window& w, int key, int mods) {
    return calendar_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
bool calendar_layer_char(App& app, Window& w, uint32_t cp) { return calendar_char(app, w, cp); }
bool calendar_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    // Releases and other buttons are turned down before calendar_click runs, so letting go of the
    // button can't close the card or change the selection.
    return is_left_press(button, action) && calendar_click(app, w, x, y);
}
bool calendar_up(App& app) { return app.calendar.p && app.calendar.p->open.load(); }
Layer_Box calendar_layer_covers(App& app, Window& w) {
    if (!calendar_up(app)) return {};
    Calendar_State& c = *app.calendar.p;
    bool field = false;
    {
        // The lock is held just long enough to copy the flag. An open field shortens the list but
        // not the card, so the box returned is the same either way.
        std::lock_guard<std::mutex> g(c.lock);
        field = c.field_open;
    }
    const Layer_Box all = window_box(app, w);
    const Act_Box b = calendar_card_rect(all.x1, all.y1, w.ui_scale, field).card;
    return {b.x0, b.y0, b.x1, b.y1};
}
bool calendar_layer_modal(App& app, Window&) { return calendar_up(app); }

} // namespace

// Designated initialisers must follow the order in which Layer declares its members. The wheel has
// no entry in this table; calendar_wheel is a separate entry point.
constexpr Layer calendar_layer = {.name = "calendar",
                                  .draw = calendar_layer_draw,
                                  .key = calendar_layer_key,
                                  .character = calendar_layer_char,
                                  .pointer = calendar_layer_pointer,
                                  .motion = hover_redraw,
                                  .covers = calendar_layer_covers,
                                  .modal = calendar_layer_modal};

} // namespace app
