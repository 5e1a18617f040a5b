// The people panel: opening and closing, the notice with Undo, the row menu drawn over the
// rows, presses and pointer motion, and its part of the frame.
// Covered by src/app/people/test/people_test.cpp.
#include "src/app/people/people.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "kivocloud/account.h"
#include "kivocloud/conv.h"
#include "src/app/account/account.h"
#include "src/app/core/app.h"
#include "src/app/people/people_internal.h"
#include "src/app/platform/platform.h"

namespace app {

// Runs the people panel from its opening to its end, with one People_State per App holding the
// view, the stores, the notice and the hit lists. Drawing rebuilds those hit lists in painting
// order, and clicks and pointer motion are then resolved against them, the last hit containing the
// point winning. Input therefore acts on what was last drawn, and a change to the layout has to
// keep drawing and hits in step. The tick ends notices that ran out and passes on what the stores
// report. Changes mark the windows dirty through people_redraw, which also wakes the main loop.
People_State& people_state(App& app) { return held_get(app.people); }

bool account_ready(App& app) {
    Cloud_State& c = cloud_state(app);
    return c.started && kivocloud::signed_in(&c.account);
}

bool demo_allowed() { return env_set("KIVO_TEST") && env_set("KIVOTERM_PEOPLE_FAKE"); }

bool people_available(App& app) { return account_ready(app) || demo_allowed(); }

void people_redraw(App& app) {
    People_State& ps = people_state(app);
    if (ps.people_win) ps.people_win->dirty = true;
    if (ps.chat_win) ps.chat_win->dirty = true;
    if (app.wins.focused) app.wins.focused->dirty = true;
    main_wake();
}

// On a panel that is already open this neither reseeds, resets nor refreshes; it only updates the
// owner and shows the panel again.
void people_open(App& app) {
    if (!people_available(app)) return;
    People_State& ps = people_state(app);
    peopleview::People_View& v = ps.view;
    if (!v.open) {
        if (demo_allowed() && ps.store.people.empty()) fake_seed(app);
        // The view keeps pointers into People_State, so both stores have to live as long as the
        // view uses them.
        v.people = &ps.store;
        v.convs = &ps.convs;
        ps.store.want_list = true;
        peopleview::open(v);
        ps.hovered = -1;
        ps.auto_picked = false;
        // A second ask while one is on its way is only marked to go again once it is in.
        if (account_ready(app)) kivocloud::convs_refresh(&cloud_state(app).convs);
    }
    // Opening from a window that is itself a panel keeps the former owner.
    if (app.wins.focused && app.wins.focused->panel == Panel_Kind::None)
        ps.people_owner = app.wins.focused;
    people_panel_show(app, false);
}

void people_close(App& app) {
    People_State& ps = people_state(app);
    if (!ps.view.open) return;
    peopleview::close(ps.view);
    ps.notice.clear();
    ps.notice_undo = 0;
    people_redraw(app);
}

// A new notice replaces the former one together with its Undo. With an undo it stays 6 seconds,
// otherwise 4. last_undo is changed only by an undo above 0, so it outlives the notice that
// offered it.
void say(App& app, std::string_view text, int64_t undo) {
    People_State& ps = people_state(app);
    ps.notice.assign(text);
    ps.notice_undo = undo;
    ps.notice_expiry_ns = monotonic_ns() + (undo > 0 ? 6'000'000'000 : 4'000'000'000);
    if (undo > 0) ps.last_undo = undo;
    if (ps.view.open) people_redraw(app);
}

namespace {

using peopleview::Rect;

// The box takes the width of its text but leaves 16 units on each side of the panel. At scale 1 in
// a panel 300 wide, a 200 wide text with a 30 wide "Undo" gives u = 54 and content = 298, cut to
// bw = 268 at x0 = 16.
void notice_draw(App& app, render::UI_Batch& b, const Panel_Colours& c, float s, float width,
                 float height) {
    People_State& ps = people_state(app);
    float size = 13 * s;
    float w = panel_text_width(app, ps.notice, size);
    float u = ps.notice_undo > 0 ? 24 * s + panel_text_width(app, "Undo", size, true) : 0;
    float content = ps.notice_undo > 0 ? w + u + 32 * s + 12 * s : w + 32 * s;
    float bw = std::min(content, width - 32 * s);
    float x0 = std::round((width - bw) / 2), y1 = height - 16 * s, y0 = y1 - 48 * s;
    // The shadow is four stacked rectangles, each larger and fainter than the one before: the
    // alpha falls from 0.14 at e = 2 to about 0.025 at e = 11.
    float spread[4] = {2, 5, 8, 11};
    for (float e : spread)
        render::ui_round_rect(b, x0 - e * s / 2, y0 - 0.2f * e * s, x0 + bw + e * s / 2, y1 + e * s,
                              12 * s + e * s, {0, 0, 0, 0.14f / (e / 2)});
    render::ui_round_rect(b, x0, y0, x0 + bw, y1, 12 * s, c.line);
    // The border is a filled box with a smaller one on top, at least 2 pixels in. The inner radius
    // shrinks by the same inset, which keeps the border even round the corners.
    float in = std::max(std::round(2 * s), 2.0f);
    render::ui_round_rect(b, x0 + in, y0 + in, x0 + bw - in, y1 - in, 12 * s - in, c.bg);
    // The clip belongs to the batch, so it is narrowed for the text alone and put back afterwards;
    // otherwise the button would be cut away. With the numbers above, the text ends at 222, just
    // where the button begins.
    float* clip = b.clip;
    float saved[4] = {clip[0], clip[1], clip[2], clip[3]};
    clip[0] = x0, clip[1] = y0, clip[2] = x0 + bw - (ps.notice_undo > 0 ? u + 8 * s : 0),
    clip[3] = y1;
    // Notices name people ("%s is muted."): their text is other people's.
    panel_text(app, b, ps.notice, x0 + 16 * s, std::round((y0 + y1) / 2 + 0.36f * size), size,
               c.text, false, true);
    std::copy(saved, saved + 4, clip);
    if (ps.notice_undo > 0) {
        Rect r{x0 + bw - 8 * s - u, y0 + 8 * s, x0 + bw - 8 * s, y1 - 8 * s};
        render::UI_Color fill = ps.hovered == -2 ? mix(c.hover, c.accent, 0.25f) : c.hover;
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, 8 * s, fill);
        panel_text(app, b, "Undo", r.x0 + 12 * s, std::round((y0 + y1) / 2 + 0.36f * size), size,
                   c.text, true);
        ps.hits.push_back({r, -2});
    }
}

void menu_draw(App& app, render::UI_Batch& b, const Panel_Colours& c, float s, float width,
               float height) {
    People_State& ps = people_state(app);
    peopleview::People_View& v = ps.view;
    ps.menu_hits.clear();
    std::vector<uikit::Menu_Row> rows = uikit::menu_rows(v.menu);
    auto row_h = [&](const uikit::Menu_Row& r) {
        return r.kind == uikit::Menu_Row_Kind::Item      ? 30 * s
               : r.kind == uikit::Menu_Row_Kind::Heading ? 26 * s
                                                         : 9 * s;
    };
    float total = 12 * s, mw = 220 * s;
    for (const uikit::Menu_Row& r : rows) {
        total += row_h(r);
        // 58 units are the 38 before the label, where the tick goes, and 20 after it.
        if (r.kind == uikit::Menu_Row_Kind::Item)
            mw = std::max(mw, panel_text_width(app, r.item.label, 13 * s) + 58 * s);
    }
    // A menu too tall for the panel has its rows squeezed, not scrolled. At scale 1 and height
    // 200, ten items need 312, so k = 184 / 312 and each row is about 17.7 high; the text keeps
    // its size.
    float k = total > height - 16 * s ? (height - 16 * s) / total : 1;
    float mh = total * k;
    const Rect& a = v.menu_anchor;
    // The menu goes below its anchor when it fits there, otherwise above it. At scale 1 and height
    // 400, a menu 102 high under an anchor ending at 350 would reach 456, past 392, so it flips.
    float y0 = a.y1 + 4 * s + mh <= height - 8 * s ? a.y1 + 4 * s : a.y0 - 4 * s - mh;
    mw = std::min(mw, width - 16 * s);
    // The inner max keeps the upper bound from falling below the lower one in a very narrow panel,
    // which std::clamp does not allow.
    float x0 = std::clamp(a.x0, 8 * s, std::max(8 * s, width - 8 * s - mw));
    y0 = std::clamp(y0, 8 * s, std::max(8 * s, height - 8 * s - mh));
    float spread[4] = {2, 5, 8, 11};
    for (float e : spread)
        render::ui_round_rect(b, x0 - e * s / 2, y0 - 0.2f * e * s, x0 + mw + e * s / 2,
                              y0 + mh + e * s, 10 * s + e * s, {0, 0, 0, 0.12f / (e / 2)});
    render::ui_round_rect(b, x0, y0, x0 + mw, y0 + mh, 10 * s, c.line);
    float in = std::max(std::round(2 * s), 2.0f);
    render::ui_round_rect(b, x0 + in, y0 + in, x0 + mw - in, y0 + mh - in, 10 * s - in, c.card);
    // Covers the rows beneath the menu with the backdrop's value, since later hits win.
    ps.hits.push_back({{x0, y0, x0 + mw, y0 + mh}, 0});
    float y = y0 + 6 * s * k;
    for (size_t i = 0; i < rows.size(); i++) {
        const uikit::Menu_Row& r = rows[i];
        float h = row_h(r) * k;
        if (r.kind == uikit::Menu_Row_Kind::Item) {
            Rect hl{x0 + 6 * s, y, x0 + mw - 6 * s, y + h};
            if ((int64_t)i == v.menu_selected)
                render::ui_round_rect(b, hl.x0, hl.y0, hl.x1, hl.y1, 7 * s, c.hover);
            if (r.item.checked) {
                float cx = x0 + 22 * s, cy = y + h / 2, d = 4.5f * s / 2;
                render::Vec2 tick[] = {{cx - d, cy}, {cx - d / 3, cy + d}, {cx + d, cy - d}};
                render::ui_line(b, tick, false, 1, 1.7f * s, c.text);
            }
            render::UI_Color ink = r.item.disabled ? c.dim : r.item.danger ? c.error : c.text;
            panel_text(app, b, r.item.label, x0 + 38 * s, std::round(y + h / 2 + 0.36f * 13 * s),
                       13 * s, ink, false, true);
            // The index counts headings and separators too, matching menu_selected. Disabled items
            // also get a hit, so a press on one reaches menu_choose.
            ps.menu_hits.push_back({hl, (int64_t)i});
        } else if (r.kind == uikit::Menu_Row_Kind::Separator) {
            render::ui_rect(b, x0 + 10 * s, std::round(y + h / 2), x0 + mw - 10 * s,
                            std::round(y + h / 2) + 1, c.line);
        } else {
            panel_text(app, b, r.heading, x0 + 16 * s, y + 0.7f * h, 11 * s, c.dim, true, true);
        }
        y += h;
    }
}

} // namespace

void people_panel_draw(App& app, Window& w, render::UI_Batch& b, float width, float height) {
    People_State& ps = people_state(app);
    ps.hits.clear();
    if (!ps.view.open) return;
    people_style(app, &b);
    // The backdrop goes in first so that anything added later wins over it.
    ps.hits.push_back({{0, 0, width, height}, 0});
    peopleview::build_rows(ps.view, {0, 0, width, height});
    // Chooses the first person once per opening. The rows were already built without a choice,
    // hence the dirty mark for another frame. While there is no person row the flag stays false,
    // and the next draw tries again.
    if (!ps.auto_picked && ps.view.person.empty() && ps.view.group.empty()) {
        for (const peopleview::Row& r : ps.view.rows)
            if (r.kind == peopleview::Row_Kind::Person) {
                ps.view.person = r.id;
                ps.auto_picked = true;
                w.dirty = true;
                break;
            }
    }
    // The notice and the menu may cover the whole panel, so the clip is widened again; the menu
    // comes last and lies on top.
    b.clip[0] = 0, b.clip[1] = 0, b.clip[2] = width, b.clip[3] = height;
    Panel_Colours c = panel_colours(app, &w);
    float s = w.ui_scale > 0 ? w.ui_scale : 1;
    if (!ps.notice.empty()) notice_draw(app, b, c, s, width, height);
    if (ps.view.menu_open) menu_draw(app, b, c, s, width, height);
}

void people_press(App& app, int64_t value) {
    People_State& ps = people_state(app);
    people_style(app, nullptr);
    peopleview::press(ps.view, value);
    peopleview::People_View& v = ps.view;
    // After a press the text focus has to match what is showing: without a sheet only Search may
    // keep it, and with a sheet Search may not. The New_Group step comes last because the step
    // before it may just have taken the focus away, which then goes to the title.
    if (v.sheet == peopleview::Sheet::None && v.field != peopleview::Field::Search)
        v.focused = false;
    if (v.sheet != peopleview::Sheet::None && v.field == peopleview::Field::Search)
        v.focused = false;
    if (v.sheet == peopleview::Sheet::New_Group && !v.focused)
        v.field = peopleview::Field::Group_Title, v.focused = true;
}

bool row_menu(App& app, int64_t n, Rect anchor) {
    People_State& ps = people_state(app);
    if (n < 0 || n >= (int64_t)ps.view.rows.size() ||
        ps.view.rows[(size_t)n].kind != peopleview::Row_Kind::Person)
        return false;
    std::string id = ps.view.rows[(size_t)n].id;
    people_menu_open(app, id, anchor);
    return ps.view.menu_open;
}

// The person becomes the chosen one even when the store has no such id; in that case no menu is
// built.
void people_menu_open(App& app, std::string_view id, Rect anchor) {
    People_State& ps = people_state(app);
    people_style(app, nullptr);
    ps.view.person.assign(id);
    if (peopleview::Person* p = peopleview::find_person(&ps.store, id)) {
        peopleview::menu_build(ps.view, *p);
        peopleview::menu_open(ps.view, anchor);
        ps.menu_hovered = ps.view.menu_selected;
    }
}

void menu_for_chosen(App& app) {
    People_State& ps = people_state(app);
    peopleview::Person* p = peopleview::find_person(&ps.store, ps.view.person);
    if (!p || p->state != peopleview::Person_State::Contact) return;
    float s = ps.people_win && ps.people_win->ui_scale > 0 ? ps.people_win->ui_scale : 1;
    Rect a = ps.view.last_row;
    // An all-zero rectangle counts as no row, and the menu then hangs from a fixed point, scaled
    // like the rest.
    if (a.x0 == 0 && a.y0 == 0 && a.x1 == 0 && a.y1 == 0) a = {280 * s, 120 * s, 280 * s, 120 * s};
    people_menu_open(app, p->account_id, a);
}

void people_click(App& app, int button, int action) {
    People_State& ps = people_state(app);
    if (action != 1 || !ps.view.open) return;
    Window* w = ps.people_win;
    float x = w ? w->pointer_x : 0, y = w ? w->pointer_y : 0;
    constexpr int left = 0, right = 1;
    // An open menu takes every press. A left press on an item chooses it, anything else just
    // closes the menu, and nothing reaches the rows below.
    if (ps.view.menu_open) {
        int64_t row = -1;
        for (const auto& h : ps.menu_hits)
            if (h.r.contains(x, y)) row = h.row;
        if (button == left && row >= 0) {
            people_style(app, nullptr);
            peopleview::menu_choose(ps.view, row);
        } else {
            ps.view.menu_open = false;
        }
        people_redraw(app);
        return;
    }
    int64_t value = -1;
    for (const People_Hit& h : ps.hits)
        if (h.r.contains(x, y)) value = h.value;
    if (value == -1) return;
    if (value == -2) {
        if (button == left) {
            // The view gets the undo of the notice now showing, which may differ from last_undo.
            ps.view.undo_request = ps.notice_undo;
            people_style(app, nullptr);
            peopleview::undo(ps.view);
        }
    } else if (button == left) {
        people_press(app, value);
        int64_t now = monotonic_ns();
        // Row hits are Row × 100000 + index: for index 7 the division gives back Row and the
        // remainder 7.
        bool row = value / 100000 == (int64_t)peopleview::Hit::Row;
        // Two presses on the same row within 400 ms enter the sheet. A press on anything but a row
        // stores -1, so row, button, row does not count as a double.
        if (row && ps.last_row_press == value && now - ps.last_row_press_ns < 400'000'000)
            people_sheet_enter(app, 0);
        ps.last_row_press = row ? value : -1;
        ps.last_row_press_ns = now;
    } else if (button == right && value / 100000 == (int64_t)peopleview::Hit::Row) {
        (void)row_menu(app, value % 100000, {x, y, x, y});
    }
    people_redraw(app);
}

void people_pointer(App& app, float x, float y) {
    People_State& ps = people_state(app);
    // Stored even while the view is closed, because people_click reads the position from the
    // window.
    if (Window* w = ps.people_win) w->pointer_x = x, w->pointer_y = y;
    if (!ps.view.open) return;
    // With the menu open only its selection follows the pointer, and leaving the items keeps the
    // last one selected.
    if (ps.view.menu_open) {
        for (const auto& h : ps.menu_hits)
            if (h.r.contains(x, y) && h.row >= 0) {
                if (ps.view.menu_selected != h.row) {
                    ps.view.menu_selected = ps.menu_hovered = h.row;
                    people_redraw(app);
                }
                break;
            }
        return;
    }
    int64_t value = -1;
    for (const People_Hit& h : ps.hits)
        if (h.r.contains(x, y)) value = h.value;
    if (value != ps.hovered) {
        ps.hovered = value;
        people_redraw(app);
    } else if (ps.people_win) {
        ps.people_win->dirty = true; // hover looks follow the pointer
    }
}

void people_notice_tick(App& app) {
    People_State& ps = people_state(app);
    // Expiry runs before the store's message is taken up, so a notice set further down gets its
    // full time.
    if (!ps.notice.empty() && monotonic_ns() >= ps.notice_expiry_ns) {
        ps.notice.clear();
        ps.notice_undo = 0;
        if (ps.view.open) people_redraw(app);
    }
    if (!ps.store.say.empty()) {
        chat_say(app, ps.store.say);
        // The chat receives the code itself, the people panel the sentence for it. Clearing the
        // code afterwards makes it show once.
        if (ps.view.open) say(app, send_error_text(ps.store.say), 0);
        ps.store.say.clear();
    }
    if (ps.convs.changed) {
        // Cleared before chat_mark_read, so a change flagged during that call is kept for the next
        // tick.
        ps.convs.changed = false;
        if (ps.chat.open && !ps.chat.chosen.empty()) chat_mark_read(app, ps.chat.chosen);
        people_redraw(app);
    }
}

std::string send_error_text(std::string_view code) {
    if (code == "too_long") return "That message is too long.";
    if (code == "conflict") return "Sending again with a new key.";
    if (code == "key_changed")
        return "This contact's key changed. Compare safety codes before you trust it.";
    if (code == "not_a_contact") return "That person isn't a contact yet.";
    if (code == "rate_limited") return "Too many messages. Wait a while, then try again.";
    if (code == "history_lost")
        return "The service lost its newest messages: ours were sent again.";
    // An unknown code is shown as it came: "busy" gives "That did not work (busy)." The length is
    // passed along because a string_view need not end in a null.
    return base::str_printf("That did not work (%.*s).", (int)code.size(), code.data());
}

People_State::~People_State() {
    peopleview::close(view);
    // The program hands the windows to the windows' end (people_windows_release); a window that
    // never had a renderer's target (a test's) goes here.
    for (Window* w : {people_win, chat_win})
        if (w && !w->target) {
            render::ui_batch_free(w->batch);
            delete w;
        }
}

} // namespace app
