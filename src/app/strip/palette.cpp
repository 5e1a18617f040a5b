// The command palette: its rows (commands, then the pages of Preferences, then the other values
// of on/off and choice settings), ranking by the typed letters, keys, characters, presses and
// drawing. Entry points in palette.h; covered by src/app/find/test/find_bar_test.cpp.
#include "src/app/strip/palette.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"
#include "keymap/keymap.h"
#include "regex/unicode.h"
#include "src/app/account/account.h"
#include "src/app/cards/notifications.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/jobs/jobs.h"
#include "src/app/people/people.h"
#include "src/app/prefs/prefs.h"
#include "src/app/prefs/window.h"
#include "src/app/settings/change.h"
#include "src/app/settings/desc.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/status_line.h"
#include "src/app/windows/workspace.h"
#include "uikit/paint.h"

namespace app {

namespace {

// Stands for "the end of the list" where the key code does not know the list's length.
// palette_draw pulls it back to the real last row. It is far enough below the int64_t maximum that
// adding a page to it before the std::min cannot overflow.
constexpr int64_t last_row = (int64_t(1) << 62) - 1;
// The saved workspaces the palette offers, read when it opens.
std::vector<std::string> palette_workspaces;

// Folds one code point to one code point. palette_rank folds the label with the same call, so the
// two sides can be compared one by one.
std::u32string lower(std::string_view text) {
    std::u32string out;
    for (size_t at = 0; at < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, at);
        // A decode that reports no length still moves on one byte, or the loop would never end.
        at += d.len > 0 ? d.len : 1;
        out.push_back((char32_t)regex::simple_lower((int32_t)d.cp));
    }
    return out;
}

render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }

// Secondary text on a fill: the text colour taken part way to the fill, held to ratio 5.
Colour muted_on(const Theme& t, Colour fill) {
    const Colour m = colour_mix(t.foreground, fill, 0.42f);
    return contrast_fix(colour_mix(m, fill, 0.06f), fill, 5);
}

// Half open: the left and top edges are inside, the right and bottom ones are not. Rows drawn edge
// to edge therefore never both claim a point on their shared edge.
bool inside(const uikit::Box& r, float x, float y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

} // namespace

// The fixed part of the choice, which depends on the command alone; palette_offered_now adds what
// depends on the program's state. The range is tested first because the number is then cast to
// Command and used to find a label.
bool palette_offers(int command) {
    if (command <= 0 || command >= command_count || command_label(command).empty()) return false;
    Command c = (Command)command;
    if (c == Command::Tmux_Prefix || c == Command::Palette || c == Command::Tab_Go_Last)
        return false;
    // A range test on the enum's order: a command placed between these two in Command would be
    // left out of the palette as well.
    return !(c >= Command::Tab_Go_1 && c <= Command::Tab_Go_8);
}

// Keeps the labels that hold the query's letters in order, gaps allowed, taking the first place
// where each letter fits. A letter at a word's start earns 8 points, another 2, and one right
// after the previous match 3 more. "nt" on "New tab" gives 1 + 8 + 8 = 17, "ne" gives 1 + 8 + 2 +
// 3 = 14. An empty query keeps the whole list in its given order.
std::vector<Palette_Item> palette_rank(std::vector<Palette_Item> items, std::string_view query) {
    const std::u32string q = lower(query);
    for (size_t i = 0; i < items.size(); ++i) items[i].score = 1000 - (int64_t)i;
    if (q.empty()) return items;
    std::vector<Palette_Item> kept;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& label = items[i].label;
        int64_t total = 1;
        size_t at = 0;
        // As if a space came before the label, so that its first letter counts as a word's start.
        char32_t before = U' ';
        bool run = false;
        // Ends as soon as the query is used up, so what follows the last matched letter does not
        // change the score.
        for (size_t b = 0; b < label.size() && at < q.size();) {
            base::Utf8_Decoded d = base::utf8_decode(label, b);
            b += d.len > 0 ? d.len : 1;
            const char32_t c = (char32_t)regex::simple_lower((int32_t)d.cp);
            if (c == q[at]) {
                total += (before == U' ' || before == U'-' || before == U':') ? 8 : 2;
                if (run) total += 3;
                run = true;
                ++at;
            } else {
                run = false;
            }
            before = c;
        }
        // Query letters are left over, so the label does not hold them all in order and the row is
        // dropped.
        if (at < q.size()) continue;
        // Points come first, the place in the list breaks ties: 17 points at place 30 give 16970,
        // which beats 16 points at place 0 with 16000. This holds while the list has no more than
        // 1000 rows.
        items[i].score = total * 1000 - (int64_t)i;
        kept.push_back(std::move(items[i]));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Palette_Item& a, const Palette_Item& b) {
        return a.score > b.score;
    });
    return kept;
}

namespace {

// These answers can change while the palette is open, so a row's index is good only for a list
// built in the same state.
bool palette_offered_now(App& app, const Window& w, Command c) {
    switch (c) {
    case Command::Jobs: return !job_list(app).jobs.empty();
    case Command::Notifications: return !notif_items(app).empty() || account_unread(app) > 0;
    case Command::Watch_Share: return watch_can_share(app, w.focused);
    case Command::Watch_Stop: return watch_any_busy(app);
    case Command::Watch_Accept:
    case Command::Watch_Decline: return watch_invite_waiting(app);
    default: return true;
    }
}

} // namespace

// Builds the list anew on each call and ranks it by the window's query. palette_draw and
// palette_run both come here, which is what makes an index on the screen name the same row when it
// is run. The order of the blocks below is the order shown for an empty query, and it settles ties
// for a typed one.
std::vector<Palette_Item> palette_items(App& app, const Window& w) {
    std::vector<Palette_Item> items;
    for (int c = 1; c < command_count; ++c) {
        if (!palette_offers(c) || !command_built((Command)c)) continue;
        // The people and chat panels need the account (or the demo people).
        if ((c == (int)Command::Chat || c == (int)Command::People) && !people_available(app))
            continue;
        // These only while they have something to do.
        if (!palette_offered_now(app, w, (Command)c)) continue;
        Palette_Item it;
        it.label = std::string(command_label(c));
        it.command = c;
        keymap::Chord chord = key_binding_first(app.wins.keys, (Command)c);
        // A key of 0 means the command has no binding; keys then stays empty and the drawing
        // leaves out the shortcut.
        if (chord.key != 0) it.keys = keymap::label(chord);
        items.push_back(std::move(it));
    }
    for (const std::string& name : palette_workspaces) {
        Palette_Item it;
        it.kind = Palette_Item_Kind::Workspace;
        it.label = "Open workspace: " + name;
        it.value = name;
        items.push_back(std::move(it));
    }
    // Account has no settings of its own but is a page all the same.
    for (Pref_Page page : pages_listed()) {
        Palette_Item it;
        it.kind = Palette_Item_Kind::Page;
        it.label = "Preferences: " + std::string(page_name(page));
        it.page = page;
        items.push_back(std::move(it));
    }
    settings::Registry& r = app.settings.registry;
    for (const Setting_Desc& d : setting_table()) {
        if (!app.settings.bridge_ready) break; // no settings to read yet
        // Without a getter the present value is unknown, so it could not be left out of the rows
        // on offer.
        if (!d.get || (d.kind != settings::Kind::Bool && d.kind != settings::Kind::Choice))
            continue;
        const std::string now = d.get(r, d);
        // The label is only for show and for matching; key and value are what palette_run hands to
        // setting_change.
        auto add = [&](std::string_view what, std::string_view value) {
            Palette_Item it;
            it.kind = Palette_Item_Kind::Setting;
            it.label = std::string(d.title) + ": " + std::string(what);
            it.key = std::string(d.key);
            it.value = std::string(value);
            items.push_back(std::move(it));
        };
        if (d.kind == settings::Kind::Bool) {
            if (now == "on") add("turn off", "off");
            else add("turn on", "on");
            continue;
        }
        // Choices worked out from the registry take the place of the fixed lists. Values and
        // labels are parallel, and the loops stop at the shorter one. A setting with three
        // choices, one of them current, gives two rows.
        if (d.choices_of) {
            settings::Text_List values;
            settings::Text_List labels = d.choices_of(r, &values);
            for (size_t i = 0; i < values.size() && i < labels.size(); ++i)
                if (values[i] != now) add(labels[i], values[i]);
        } else {
            for (size_t i = 0; i < d.choices.size() && i < d.labels.size(); ++i)
                if (d.choices[i] != now) add(d.labels[i], d.choices[i]);
        }
    }
    return palette_rank(std::move(items), w.ui.palette_query);
}

void palette_open(App& app, Window& w) {
    (void)app;
    // Read once per opening and not per keystroke, so a workspace saved while the palette is open
    // shows up at the next opening. The list is shared by all windows.
    palette_workspaces = workspace_names();
    Ui_Block& ui = w.ui;
    ui.palette_open = true;
    ui.palette_query.clear();
    ui.palette_selected = ui.palette_first_row = 0;
    // No row is held down; a press left from an earlier opening cannot pair with a release in this
    // one.
    ui.palette_pressed = -1;
    ui.menu_open = false;
    w.dirty = true;
}

// Moves the highlight without knowing how many rows there are: only the lower end is held at 0
// here, and palette_draw brings the upper end back into the list.
void palette_key(App& app, Window& w, int key, int mods) {
    Ui_Block& ui = w.ui;
    w.dirty = true;
    const std::string& style = app.settings.vars.key_style;
    const int ctrl = glfw_mod_control, alt = glfw_mod_alt, shift = glfw_mod_shift;
    // The modifiers must be Ctrl alone. An empty style behaves like "vim" here; in other styles
    // these keys fall through to the switch and do nothing.
    if ((style.empty() || style == "vim") && mods == ctrl && (key == 'J' || key == 'K')) {
        ui.palette_selected = std::max<int64_t>(0, ui.palette_selected + (key == 'J' ? 1 : -1));
        return;
    }
    if (style == "emacs") {
        if (mods == ctrl && (key == 'N' || key == 'P')) {
            ui.palette_selected = std::max<int64_t>(0, ui.palette_selected + (key == 'N' ? 1 : -1));
            return;
        }
        if (mods == (alt | shift) && (key == ',' || key == '.')) {
            ui.palette_selected = key == ',' ? 0 : last_row;
            return;
        }
    }
    // The page is the row count of the last drawing, taken as at least 1 so that a page key always
    // asks for a move.
    const int64_t page = std::max<int64_t>(1, ui.palette_page_rows);
    switch (key) {
    case keymap::key_escape: ui.palette_open = false; break;
    case keymap::key_enter:
    case keymap::key_kp_enter: palette_run(app, w, ui.palette_selected); break;
    case keymap::key_tab:
    case keymap::key_down: ui.palette_selected = std::min(last_row, ui.palette_selected + 1); break;
    case keymap::key_up: ui.palette_selected = std::max<int64_t>(0, ui.palette_selected - 1); break;
    case keymap::key_page_up:
        ui.palette_selected = std::max<int64_t>(0, ui.palette_selected - page);
        break;
    case keymap::key_page_down:
        ui.palette_selected = std::min(last_row, ui.palette_selected + page);
        break;
    case keymap::key_home: ui.palette_selected = 0; break;
    case keymap::key_end: ui.palette_selected = last_row; break;
    case keymap::key_backspace:
        if (!ui.palette_query.empty()) {
            // The last character when it is whole, else the last byte.
            size_t at = ui.palette_query.size() - 1;
            while (at > 0 && ((unsigned char)ui.palette_query[at] & 0xC0) == 0x80) --at;
            // For "né" (6E C3 A9) the walk back stops at C3, whose two bytes end exactly at the
            // string's end, so both go and "n" stays. Where the decode is invalid or ends
            // elsewhere, a single byte goes.
            base::Utf8_Decoded d = base::utf8_decode(ui.palette_query, at);
            if (!d.valid || at + d.len != ui.palette_query.size()) at = ui.palette_query.size() - 1;
            ui.palette_query.resize(at);
            ui.palette_selected = ui.palette_first_row = 0;
        }
        break;
    default: break; // every other key is the palette's and does nothing
    }
}

void palette_char(Window& w, uint32_t cp) {
    // Printable ASCII and Latin-1. The gaps leave out the control codes 7F to 9F, the no-break
    // space A0 and the soft hyphen AD; nothing above FF is taken.
    bool taken =
        (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA1 && cp <= 0xAC) || (cp >= 0xAE && cp <= 0xFF);
    if (!taken) return;
    base::utf8_append(w.ui.palette_query, cp);
    // A changed query gives a new ranking, so the highlight goes back to the best match at the
    // top.
    w.ui.palette_selected = w.ui.palette_first_row = 0;
    w.dirty = true;
}

// The index counts in the ranked list for the present query, so the list is built again here and
// not kept from the drawing.
void palette_run(App& app, Window& w, int64_t index) {
    std::vector<Palette_Item> items = palette_items(app, w);
    // With no match, Enter arrives with index 0 and a size of 0: nothing runs and the palette
    // stays open.
    if (index < 0 || index >= (int64_t)items.size()) return;
    // Closed before the action, which thus finds the window without the palette.
    w.ui.palette_open = false;
    w.dirty = true;
    const Palette_Item& it = items[(size_t)index];
    switch (it.kind) {
    case Palette_Item_Kind::Command:
        if (app.hooks.command_run) app.hooks.command_run(app, w, (Command)it.command);
        break;
    case Palette_Item_Kind::Page: prefs_open_page(app, &it.page); break;
    case Palette_Item_Kind::Setting:
        (void)setting_change(app.settings, it.key, it.value, Change_By::Menu);
        break;
    case Palette_Item_Kind::Workspace: {
        // What came of it, on the split that has the focus now (the opened tab's).
        std::string said = workspace_open(app, w, it.value);
        // The opening can leave no split focused; the message is then dropped.
        if (w.focused) flash(app, *w.focused, said);
        break;
    }
    }
}

// Works on the rectangles of the last drawing. A row runs on release, and only when the press fell
// on the same row, so sliding to another row or off the panel before letting go runs nothing.
void palette_click(App& app, Window& w, bool press) {
    Ui_Block& ui = w.ui;
    const float x = w.pointer_x, y = w.pointer_y;
    if (!inside(ui.palette_panel, x, y)) {
        if (press) {
            ui.palette_open = false;
            w.dirty = true;
        }
        return;
    }
    int64_t row = -1;
    // The rectangles cover only the rows in view: with a base of 4, the third one (k = 2) is row
    // 6. On the query field or the margins the row stays -1.
    for (size_t k = 0; k < ui.palette_rows.size(); ++k)
        if (inside(ui.palette_rows[k], x, y)) row = ui.palette_rects_base + (int64_t)k;
    w.dirty = true;
    if (press) {
        ui.palette_pressed = row;
        return;
    }
    int64_t pressed = ui.palette_pressed;
    ui.palette_pressed = -1;
    if (row >= 0 && row == pressed) palette_run(app, w, row);
}

// Draws, and also settles the state the input side relies on: the highlight within the list, the
// first row in view, the page size, the panel and the row rectangles.
void palette_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t, float width,
                  float height) {
    Ui_Block& ui = w.ui;
    if (!ui.palette_open) return;
    const std::vector<Palette_Item> items = palette_items(app, w);
    const int64_t count = (int64_t)items.size();
    const float k = w.ui_scale;
    auto r = [&](float v) { return std::round(v * k); };
    // The inner max keeps the upper bound from falling below 0 on an empty list, as std::clamp
    // needs its bounds in order.
    ui.palette_selected =
        std::clamp<int64_t>(ui.palette_selected, 0, std::max<int64_t>(count - 1, 0));
    const float top = std::round(std::min(72 * k, 0.12f * height));
    // The 80 is the panel's height without its rows, the 16 a margin below it. At scale 1 and a
    // height of 400, top is 48, and 256 / 36 gives 7 rows; a height of 800 would give 17, held to
    // 10.
    const int64_t rows =
        std::clamp<int64_t>((int64_t)std::floor((height - top - r(16) - r(80)) / r(36)), 1, 10);
    ui.palette_page_rows = rows;
    if (ui.palette_selected < ui.palette_first_row) ui.palette_first_row = ui.palette_selected;
    // Scrolls just far enough: with 10 rows in view from row 0, a highlight on row 12 makes row 3
    // the first.
    if (ui.palette_selected > ui.palette_first_row + rows - 1)
        ui.palette_first_row = ui.palette_selected - rows + 1;
    // After the list has shrunk this fills the view again: 15 items with 10 rows allow a first row
    // of 5 at most.
    ui.palette_first_row =
        std::clamp<int64_t>(ui.palette_first_row, 0, std::max<int64_t>(count - rows, 0));
    // At least one row's height, which the "Nothing matches" line uses when the list is empty.
    const int64_t shown = std::max<int64_t>(1, std::min(count - ui.palette_first_row, rows));
    const float pw = std::min(r(600), width - r(32));
    const float x0 = std::round((width - pw) / 2), x1 = x0 + pw;
    const float ph = r(16) + r(40) + r(8) + r(16) + (float)shown * r(36);
    ui.palette_panel = {x0, top, x1, top + ph};
    uikit::Ui_Colours c{t.dark, uic(t.background), uic(t.foreground), uic(t.accent), uic(t.faint)};
    uikit::panel_shadow(b, c, k, x0, top, x1, top + ph);
    const Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    // The query field, focused.
    const float fx0 = x0 + r(16), fy0 = top + r(16), fx1 = x1 - r(16), fy1 = top + r(56);
    const Colour field = colour_mix(face, t.foreground, t.dark ? 0.09f : 0.06f);
    render::ui_round_rect(b, fx0, fy0, fx1, fy1, r(8), uic(t.accent));
    // Laid over the accent shape and 2 units smaller on each side, which leaves the accent showing
    // as a border.
    render::ui_round_rect(b, fx0 + r(2), fy0 + r(2), fx1 - r(2), fy1 - r(2), r(6), uic(field));
    const float px = r(14), small = r(13);
    auto label = [&](float x, float baseline, float size, std::string_view text, Colour ink) {
        return app.wins.view.label ? app.wins.view.label(app, b, x, baseline, size, text, uic(ink))
                                   : 0.0f;
    };
    auto width_of = [&](float size, std::string_view text) {
        return app.wins.view.label_width ? app.wins.view.label_width(app, size, text) : 0.0f;
    };
    const Colour typed = contrast_fix(colour_mix(t.foreground, field, 0.06f), field, 8);
    const float fbase = std::round((fy0 + fy1) / 2 + 0.36f * px);
    if (ui.palette_query.empty())
        label(fx0 + r(16), fbase, px, "Type a command or a setting", muted_on(t, field));
    else label(fx0 + r(16), fbase, px, ui.palette_query, typed);
    // The caret blinks with the split's cursor; over the placeholder it stands at its start.
    if (w.blink_drawn_on) {
        const float cx = fx0 + r(16) + width_of(px, ui.palette_query) + r(1);
        render::ui_rect(b, cx, fy0 + r(10), cx + r(1.5f), fy1 - r(10), uic(typed));
    }
    // The rows.
    ui.palette_rows.clear();
    // Must change together with palette_rows, as palette_click adds the two. Both are set before
    // the return for an empty list, so no rectangles of an earlier list stay clickable.
    ui.palette_rects_base = ui.palette_first_row;
    const float ry0 = fy1 + r(8);
    if (count == 0) {
        label(x0 + r(32), std::round(ry0 + r(36) / 2 + 0.36f * px), px,
              "Nothing matches these letters", muted_on(t, face));
        return;
    }
    for (int64_t n = 0; n < shown; ++n) {
        const int64_t i = ui.palette_first_row + n;
        const Palette_Item& it = items[(size_t)i];
        uikit::Box row{x0 + r(8), ry0 + (float)n * r(36), x1 - r(8), ry0 + (float)(n + 1) * r(36)};
        ui.palette_rows.push_back(row);
        const bool selected = i == ui.palette_selected, pressed = i == ui.palette_pressed;
        const bool under = inside(row, w.pointer_x, w.pointer_y);
        Colour fill = face;
        if (selected || under) {
            // A held row is tinted strongest, then the highlighted one, then the one under the
            // pointer. The text colours below are fitted to this fill and not to the panel's face.
            fill = colour_mix(face, t.accent, pressed ? 0.26f : selected ? 0.16f : 0.10f);
            if (selected)
                render::ui_elevation_shadow(b, app.settings.vars.mark_shadow, t.dark,
                                            {row.x0, row.y0}, {row.x1, row.y1}, r(8), k);
            render::ui_round_rect(b, row.x0, row.y0, row.x1, row.y1, r(8), uic(fill));
        }
        const float base = std::round((row.y0 + row.y1) / 2 + 0.36f * px);
        label(row.x0 + r(16), base, px, it.label,
              contrast_fix(colour_mix(t.foreground, fill, 0.06f), fill, 8));
        if (!it.keys.empty())
            label(row.x1 - r(16) - width_of(small, it.keys), base, small, it.keys,
                  muted_on(t, fill));
    }
}

namespace {

// The palette takes every key, character and button event while open.
bool palette_layer_open(App&, Window& w) { return w.ui.palette_open; }
void palette_layer_draw(App& app, Window& w, const Theme& t, float width, float height) {
    palette_draw(app, w, w.batch, t, width, height);
}
Take palette_layer_key(App& app, Window& w, int key, int mods) {
    palette_key(app, w, key, mods);
    return Take::Typed;
}
bool palette_layer_char(App&, Window& w, uint32_t cp) {
    palette_char(w, cp);
    return true;
}
// Any action but a press counts as the release, and the button is not looked at. The position
// comes from the window's stored pointer, not from the arguments.
bool palette_layer_pointer(App& app, Window& w, int, int action, int, float, float) {
    palette_click(app, w, action == action_press);
    return true;
}
// A notch up highlights the row above, a notch down the row below (the drawing keeps it in
// the list and in view).
bool palette_layer_wheel(App&, Window& w, float, float, double notches, double) {
    // One row per event whatever the number of notches; a purely sideways turn moves nothing.
    if (notches != 0)
        w.ui.palette_selected =
            std::max<int64_t>(w.ui.palette_selected - (notches > 0 ? 1 : -1), 0);
    w.dirty = true;
    return true;
}
Layer_Box palette_layer_covers(App&, Window& w) {
    return w.ui.palette_open ? layer_box(w.ui.palette_panel) : Layer_Box{};
}

} // namespace

// The same test serves as open and modal, so the layer is modal exactly while it is shown. Motion
// only needs a redraw, because palette_draw works out the row under the pointer itself.
constexpr Layer palette_layer = {.name = "palette",
                                 .open = palette_layer_open,
                                 .draw = palette_layer_draw,
                                 .key = palette_layer_key,
                                 .character = palette_layer_char,
                                 .pointer = palette_layer_pointer,
                                 .motion = hover_redraw,
                                 .wheel = palette_layer_wheel,
                                 .covers = palette_layer_covers,
                                 .modal = palette_layer_open};

} // namespace app
