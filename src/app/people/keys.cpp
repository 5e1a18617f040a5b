// The people panel's keys: rows, chips and tabs, the row menu, undo, and the five text fields
// with the vim and emacs navigation of key_style; typed characters and pastes.
// Covered by src/app/people/test/people_test.cpp.
#include <algorithm>

#include "base/utf8.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/people/people.h"
#include "src/app/people/people_internal.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

using peopleview::Field;
using peopleview::Hit;
using peopleview::hit_code;
using peopleview::Sheet;

// One bit for each modifier, so Shift and Alt together are 5.
constexpr int mod_shift = 1, mod_control = 2, mod_alt = 4, mod_super = 8;
// Counted in bytes of UTF-8, not in characters.
constexpr size_t field_max = 256;

// Null while no field has the focus, which people_panel_key reads as not editing. The Field value
// is the index into fields, so the two must keep the same order.
std::string* focused_field(People_State& ps) {
    return ps.view.focused ? &ps.view.fields[(size_t)ps.view.field] : nullptr;
}

// Brings the focus in line with the sheet: the search belongs to the list, the other fields to
// sheets. The new group's line must come last: with the search still focused, the line before it
// drops the focus and this one then puts it in the title.
void focus_fix(peopleview::People_View& v) {
    if (v.sheet == Sheet::None && v.field != Field::Search) v.focused = false;
    if (v.sheet != Sheet::None && v.field == Field::Search) v.focused = false;
    if (v.sheet == Sheet::New_Group && !v.focused) v.field = Field::Group_Title, v.focused = true;
}

// An unset style counts as vim. The result points into the settings, so use it before they change.
std::string_view style_of(App& app) {
    const std::string& k = app.settings.vars.key_style;
    return k.empty() ? std::string_view("vim") : std::string_view(k);
}

} // namespace

// Returns 1 for next, 2 for previous, 3 for first, 4 for last, 5 for a first g that waits for its
// second, and 0 for a key that does not navigate. Letters are compared as capitals whatever Shift
// is, so Shift shows only in mods.
int nav_key_of(App& app, int key, int mods, bool in_field) {
    std::string_view style = style_of(app);
    People_State& ps = people_state(app);
    // Drops other modifier bits, which would make the exact comparisons below fail.
    int m = mods & (mod_shift | mod_control | mod_alt | mod_super);
    if (style == "emacs") {
        if (m == (mod_shift | mod_alt) && key == keymap::key_comma) return 3;
        if (m == (mod_shift | mod_alt) && key == keymap::key_period) return 4;
        if (m == mod_control && key == 'N') return 1;
        if (m == mod_control && key == 'P') return 2;
        return 0;
    }
    if (style != "vim") return 0;
    // In a field plain letters are text, so only the chords with Control navigate.
    if (in_field) {
        if (m == mod_control && key == 'J') return 1;
        if (m == mod_control && key == 'K') return 2;
        return 0;
    }
    if (m & (mod_control | mod_alt | mod_super)) return 0;
    if (key == 'J') return 1;
    if (key == 'K') return 2;
    // Must come before the plain g, which has the same key code; otherwise Shift+G would start a
    // gg.
    if (key == 'G' && (m & mod_shift)) return 4;
    if (key == 'G') {
        int64_t now = monotonic_ns();
        // Two g within half a second go to the first row. At 300 ms the second returns 3 and
        // clears the time, so a third starts afresh; at 600 ms it counts as a new first g.
        if (ps.vim_g_ns && now - ps.vim_g_ns < 500'000'000) {
            ps.vim_g_ns = 0;
            return 3;
        }
        ps.vim_g_ns = now;
        return 5;
    }
    return 0;
}

// Takes the last character or the last word off the field; an empty field stays as it is.
void field_back(std::string& buf, bool whole_word) {
    if (buf.empty()) return;
    if (whole_word) {
        // Trailing spaces go along with the word, and the space before it stays: "one two" with
        // two spaces after it becomes "one " with one. A field of a single word, or of spaces
        // alone, ends up empty.
        size_t end = buf.size();
        while (end > 0 && buf[end - 1] == ' ') end--;
        size_t start = buf.rfind(' ', end == 0 ? 0 : end - 1);
        buf.resize(start == std::string::npos || end == 0 ? 0 : start + 1);
        return;
    }
    unsigned char last = (unsigned char)buf.back();
    if (last < 0x80) {
        buf.pop_back();
        return;
    }
    // Walks back over continuation bytes to the one that starts the character, at most four bytes.
    // The character goes only if it decodes to exactly that length, so a two-byte é is removed at
    // back = 2.
    for (size_t back = 1; back <= 4 && back <= buf.size(); back++) {
        size_t at = buf.size() - back;
        if (((unsigned char)buf[at] & 0xC0) == 0x80) continue;
        base::Utf8_Decoded d = base::utf8_decode(buf, at);
        if (d.valid && d.len == back) {
            buf.resize(at);
            return;
        }
        break;
    }
    // Reached when the end is not valid UTF-8: one byte goes, so each press still shortens the
    // field.
    buf.pop_back();
}

// Control characters are left out, so pasted lines join into one: "ab", a line break and "cd" give
// "abcd".
void field_paste(std::string& buf, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        i += d.len;
        if (d.cp < 32 || d.cp == 127) continue;
        // Checked before a whole character is added, so none is cut in two. A field of 255 bytes
        // still takes a four-byte character and ends at 259.
        if (buf.size() >= field_max) return;
        base::utf8_append(buf, d.cp);
    }
}

// Action 0 confirms, 2 and 3 go to the previous and next row, and any other closes the sheet or,
// with none open, drops the focus.
void people_sheet_enter(App& app, int action) {
    People_State& ps = people_state(app);
    peopleview::People_View& v = ps.view;
    people_style(app, nullptr);
    if (action == 2 || action == 3) {
        // The search below and the hit code both use positions in v.rows, so the rows must be
        // current first.
        peopleview::rows_make(v);
        // Stays -1 with nothing chosen: a step down then starts at row 0, and a step up finds no
        // row. A chosen group counts before a chosen person.
        int64_t at = -1;
        for (size_t i = 0; i < v.rows.size(); i++)
            if ((!v.group.empty() && v.rows[i].id == v.group) ||
                (v.group.empty() && !v.person.empty() && v.rows[i].id == v.person))
                at = (int64_t)i;
        int step = action == 3 ? 1 : -1;
        // Headings are passed over: from row 2 with a heading at 3, a step down lands on 4. At
        // either end nothing is pressed, as there is no wrapping.
        for (int64_t i = at + step; i >= 0 && i < (int64_t)v.rows.size(); i += step)
            if (v.rows[(size_t)i].kind != peopleview::Row_Kind::Heading) {
                people_press(app, hit_code(Hit::Row, i));
                break;
            }
    } else if (action == 0) {
        switch (v.sheet) {
        case Sheet::Nickname:
        case Sheet::New_Group:
        case Sheet::Rename:
        case Sheet::Add_People: peopleview::save(v); break;
        case Sheet::Remove:
        case Sheet::Leave: peopleview::confirm(v); break;
        case Sheet::Add:
            if (v.add_tab == peopleview::Add_Tab::Name) peopleview::ask_by_name(v);
            break;
        case Sheet::Verify: break;
        // On the plain list only a contact is acted on. Its id is passed as a copy, which stays
        // valid even if the call changes the list that p points into.
        case Sheet::None:
            if (peopleview::Person* p = peopleview::selected_person(v);
                p && p->state == peopleview::Person_State::Contact && v.host.act)
                v.host.act(v.host.user, 0, std::string(p->account_id), "");
            break;
        }
    } else if (v.sheet != Sheet::None) {
        v.sheet = Sheet::None;
    } else {
        v.focused = false;
    }
    if (v.host.on_changed) v.host.on_changed(v.host.user);
}

// Takes a key in stages, and the first that claims it ends the work: the open row menu, navigation
// in the list, the key for the row menu, chords with Control or Super, then plain keys.
void people_panel_key(App& app, int key, int mods) {
    People_State& ps = people_state(app);
    peopleview::People_View& v = ps.view;
    if (!v.open) return;
    people_style(app, nullptr);
    // Only the page keys use the scale; without a window it is 1.
    float s = ps.people_win && ps.people_win->ui_scale > 0 ? ps.people_win->ui_scale : 1;
    if (v.menu_open) {
        // Indexed by the codes of nav_key_of, so j moves in the menu as the down arrow does. Codes
        // 0 and 5 have no step, and the key itself is passed on.
        const int step_keys[5] = {0, keymap::key_down, keymap::key_up, keymap::key_home,
                                  keymap::key_end};
        int n = nav_key_of(app, key, mods, false);
        peopleview::menu_key(v, n >= 1 && n <= 4 ? step_keys[n] : key);
        ps.menu_hovered = v.menu_selected;
        people_redraw(app);
        return;
    }
    // Asked as if in a field even when none has the focus, because a letter typed on the list
    // starts a search in people_menu_char. A plain j therefore does not navigate here.
    int nav = nav_key_of(app, key, mods, true);
    if (nav >= 1 && nav <= 4 && v.sheet == Sheet::None) {
        if (nav == 1) people_sheet_enter(app, 3);
        if (nav == 2) people_sheet_enter(app, 2);
        people_redraw(app);
        return;
    }
    if (key == keymap::key_menu || (key == keymap::key_f10 && (mods & mod_shift))) {
        menu_for_chosen(app);
        people_redraw(app);
        return;
    }
    std::string* field = focused_field(ps);
    bool editing = field != nullptr;
    bool ctrl = (mods & (mod_control | mod_super)) != 0;
    if (ctrl) {
        bool handled = true;
        if (key >= '1' && key <= '9') {
            // '1' gives 0. Chips and tabs answer to the first four digits, the picks of a group to
            // all nine.
            int n = key - '1';
            if (v.sheet == Sheet::None && n < 4) people_press(app, hit_code(Hit::Chip, n));
            else if (v.sheet == Sheet::Add && n < 4) people_press(app, hit_code(Hit::Tab, n));
            else if (v.sheet == Sheet::New_Group || v.sheet == Sheet::Add_People)
                people_press(app, hit_code(Hit::Pick, n));
        } else if (key == 'C') {
            // Left alone while the focused field holds text. On the code tab the code is copied;
            // on the others, or with no code yet, the link.
            if (v.sheet == Sheet::Add && !(editing && !field->empty())) {
                if (v.add_tab == peopleview::Add_Tab::Code && !v.code.empty()) {
                    if (app.wins.sys.clip_set) app.wins.sys.clip_set(v.code);
                    say(app, "Code copied.", 0);
                } else if (!v.link.empty()) {
                    people_press(app, hit_code(Hit::Copy_Link));
                }
            }
        } else if (key == 'F') {
            if (v.sheet == Sheet::None) v.field = Field::Search, v.focused = true;
        } else if (key == 'G') {
            if (v.sheet == Sheet::None) people_press(app, hit_code(Hit::New_Group));
        } else if (key == 'N') {
            if (v.sheet == Sheet::None) people_press(app, hit_code(Hit::Add));
        } else if (key == 'U') {
            if (editing) field->clear();
        } else if (key == 'V') {
            if (editing && app.wins.sys.clip_get) field_paste(*field, app.wins.sys.clip_get());
        } else if (key == 'Z') {
            // Undo works on the list's last action, so it is held back while a field other than
            // the search is being edited.
            if (!editing || v.field == Field::Search) {
                v.undo_request = ps.last_undo;
                peopleview::undo(v);
            }
        } else {
            // Other chords go on to the switch below, which is how Control+Backspace gets there
            // and deletes a whole word.
            handled = false;
        }
        if (handled) {
            people_redraw(app);
            return;
        }
    }
    switch (key) {
    case keymap::key_escape:
        // Escape undoes one layer at a time. With text in the search the first press clears it,
        // the second drops the focus and the third closes the panel.
        if (v.sheet != Sheet::None) {
            v.sheet = Sheet::None;
            if (v.host.on_changed) v.host.on_changed(v.host.user);
        } else if (editing) {
            if (v.field == Field::Search && !field->empty()) field->clear();
            else v.focused = false;
        } else {
            people_close(app);
        }
        focus_fix(v);
        break;
    case keymap::key_enter:
    case keymap::key_kp_enter: {
        // Enter first looks for an invitation being typed, then for a person who asked to be a
        // contact, whom it accepts; the rest is left to people_sheet_enter.
        peopleview::Person* p = peopleview::selected_person(v);
        if (v.sheet == Sheet::Add && editing && v.field == Field::Use_Invite)
            people_press(app, hit_code(Hit::Use_Invite));
        else if (v.sheet == Sheet::None && p && p->state == peopleview::Person_State::Asked_You) {
            if (v.host.ops.contact_accept)
                v.host.ops.contact_accept(v.host.ops.user, std::string(p->account_id));
        } else people_sheet_enter(app, 0);
        focus_fix(v);
        break;
    }
    case keymap::key_tab: {
        int d = (mods & mod_shift) ? -1 : 1;
        if (v.sheet == Sheet::None) {
            // Adding 4 keeps the remainder from going negative: Shift+Tab on chip 0 gives (0 - 1 +
            // 4) % 4 = 3.
            people_press(app, hit_code(Hit::Chip, ((int)v.filter + d + 4) % 4));
        } else if (v.sheet == Sheet::Add) {
            // While a field on the name tab is being edited, Tab moves between its two fields and
            // stops at the ends; otherwise it changes the tab.
            if (v.add_tab == peopleview::Add_Tab::Name && editing) {
                if (d > 0 && v.field == Field::Kivo_Name) v.field = Field::Use_Invite;
                else if (d < 0 && v.field == Field::Use_Invite) v.field = Field::Kivo_Name;
            } else {
                people_press(app, hit_code(Hit::Tab, ((int)v.add_tab + d + 4) % 4));
            }
        }
        break;
    }
    case keymap::key_backspace:
        if (editing) field_back(*field, ctrl);
        break;
    case keymap::key_up:
    case keymap::key_down:
        // The arrows also work from the search field, so the results can be walked while typing.
        if (v.sheet == Sheet::None && (!editing || v.field == Field::Search))
            people_sheet_enter(app, key == keymap::key_up ? 2 : 3);
        break;
    // A page is 240 logical pixels, 360 at a scale of 1.5. Here only the top is a limit.
    case keymap::key_page_up: v.scroll = std::max(0.0f, v.scroll - 240 * s); break;
    case keymap::key_page_down: v.scroll = std::max(0.0f, v.scroll + 240 * s); break;
    // A key with no meaning here returns without asking for a redraw.
    default: return;
    }
    people_redraw(app);
}

// Takes typed characters: the open menu uses them to find a row, a focused field adds them, and on
// the plain list they start a search. Control characters are dropped.
void people_menu_char(App& app, uint32_t cp) {
    People_State& ps = people_state(app);
    peopleview::People_View& v = ps.view;
    if (cp < 32 || !v.open) return;
    if (v.menu_open) {
        std::vector<uikit::Menu_Row> rows = uikit::menu_rows(v.menu);
        int64_t n = (int64_t)rows.size(), found = -1;
        auto fold = [](uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
        // Starts after the selected row and goes once round, ending with that row itself: with row
        // 1 of 4 selected the order is 2, 3, 0, 1. A repeated letter thus walks through the rows
        // that begin with it.
        for (int64_t k = 1; k <= n && found < 0; k++) {
            int64_t i = ((v.menu_selected < 0 ? -1 : v.menu_selected) + k) % n;
            const uikit::Menu_Row& r = rows[(size_t)i];
            if (r.kind != uikit::Menu_Row_Kind::Item || r.item.disabled || r.item.label.empty())
                continue;
            if (fold(base::utf8_decode(r.item.label, 0).cp) == fold(cp)) found = i;
        }
        // With no match found is -1, which clears the selection.
        v.menu_selected = ps.menu_hovered = found;
    } else if (!v.focused && v.sheet == Sheet::None) {
        v.field = Field::Search;
        v.focused = true;
        if (v.fields[0].size() < 256) base::utf8_append(v.fields[0], cp);
    } else if (v.focused) {
        std::string& f = v.fields[(size_t)v.field];
        if (f.size() <= 255) base::utf8_append(f, cp);
    }
    people_redraw(app);
}

} // namespace app
