// Keys, typed characters and the pointer on the Preferences panel: focus moves over the hit
// regions of the last drawn frame, value steps of the focused control, the search text, the
// slider drag and text-field edits. Every change goes through the one change path as a
// Preferences change (each character typed into a text field and each Backspace is one),
// except while a slider is dragged: it is applied as it goes and stored once, at the release.
// Entry points: prefs_key, prefs_char, prefs_button, prefs_pointer_move, prefs_wheel.
// Covered by src/app/prefs/test/prefs_test.cpp.

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/utf8.h"
#include "src/app/account/account.h"
#include "src/app/prefs/prefs.h"
#include "src/app/settings/change.h"

namespace app {

namespace {

// Key codes and modifier bits as the window system gives them.
enum : int {
    K_Space = 32,
    K_Slash = 47,
    K_F = 70,
    K_J = 74,
    K_K = 75,
    K_N = 78,
    K_P = 80,
    K_S = 83,
    K_Escape = 256,
    K_Enter = 257,
    K_Tab = 258,
    K_Backspace = 259,
    K_Right = 262,
    K_Left = 263,
    K_Down = 264,
    K_Up = 265,
    K_Page_Up = 266,
    K_Page_Down = 267,
    K_Kp_Enter = 335,
};
// The four bits add up to 15, the mask prefs_key uses when it wants to compare modifiers and
// ignore higher bits.
enum : int { M_Shift = 1, M_Ctrl = 2, M_Alt = 4, M_Super = 8 };

// The index is left out for a Segment, so every segment of one setting matches the focus whichever
// value it holds; other kinds must agree in kind, key and index.
bool same(const Pref_Hit& h, const Pref_Focus& f) {
    return h.kind == f.kind && h.key == f.key &&
           (h.kind == Pref_Hit_Kind::Segment || h.index == f.index);
}

void focus_set(Prefs_Ctx& p, Pref_Hit_Kind k, std::string_view key, int64_t index) {
    p.st.focus.kind = k;
    p.st.focus.key.assign(key);
    p.st.focus.index = index;
}
void focus_clear(Prefs_Ctx& p) { focus_set(p, Pref_Hit_Kind::None, {}, 0); }

// The result of setting_change is dropped, so callers in this file don't learn whether a value was
// taken; they read the setting again when they need it.
void change(Prefs_Ctx& p, std::string_view key, std::string_view value) {
    (void)setting_change(*p.env.s, key, value, Change_By::Preferences);
}

// Segment and Dropdown_Item hits, and dropdown_highlight, are indexes into this list, so its order
// must be the one the panel was drawn with.
std::vector<std::string> values_of(Prefs_Ctx& p, const Setting_Desc& d) {
    std::vector<std::string> values, labels;
    choice_list(*p.env.s, d, &values, &labels);
    return values;
}

// Puts a value into the setting's variable and into effect, without storing or logging it.
bool apply_live(Prefs_Ctx& p, const Setting_Desc& d, const std::string& text) {
    // The old value has to be read before setting_set overwrites it. A refused value returns false
    // before the apply hook is reached.
    Settings_Ctx& s = *p.env.s;
    std::string old = setting_get(s, d);
    if (!setting_set(s, d, text)) return false;
    if (d.apply) {
        // The hook gets the value as the setting reads back, which need not be spelled like the
        // text passed in.
        std::string now = setting_get(s, d);
        d.apply(s.registry, settings::Change{d.key, old, now, settings::Origin::Preferences});
    }
    return true;
}

// Closing is a request: this raises a flag for the panel's owner, and prefs_closed lowers it
// again.
void close_panel(Prefs_Ctx& p) { p.st.close_asked = true; }

// Carries out a click on a hit, or its activation by key. Rule-editor hits are offered to
// trig_hit_act first, and what it takes goes no further. Its time argument is in nanoseconds, so
// 1.5 ms becomes 1500000.
void hit_act(Prefs_Ctx& p, const Pref_Hit& h) {
    const Setting_Desc* d = h.key.empty() ? nullptr : setting_find(h.key);
    if (trig_hit_act(p, h, (int64_t)(p.env.now_ms * 1e6))) return;
    switch (h.kind) {
    case Pref_Hit_Kind::Page: {
        Pref_Page pg = (Pref_Page)h.index;
        if (!p.st.search.empty()) {
            p.st.search.clear();
            p.st.shown = false; // a page chosen from the search results starts afresh
        }
        prefs_open_at(p.st, &pg);
        focus_set(p, Pref_Hit_Kind::Page, {}, h.index);
        break;
    }
    case Pref_Hit_Kind::Search: focus_set(p, Pref_Hit_Kind::Search, {}, 0); break;
    case Pref_Hit_Kind::Close: close_panel(p); break;
    case Pref_Hit_Kind::Toggle:
        // Any value other than "on" is switched to "on".
        if (d) change(p, d->key, setting_get(*p.env.s, *d) == "on" ? "off" : "on");
        break;
    case Pref_Hit_Kind::Segment:
        if (d) {
            std::vector<std::string> v = values_of(p, *d);
            // The hit dates from the last drawn frame while the list is built now, so the index is
            // checked against the present length.
            if (h.index >= 0 && h.index < (int64_t)v.size()) change(p, d->key, v[(size_t)h.index]);
        }
        break;
    case Pref_Hit_Kind::Dropdown:
        if (!d) break;
        // A second click on the same dropdown closes it. Opening one puts the highlight on the
        // current value, or on the first entry when the current value isn't in the list.
        if (p.st.dropdown_key == d->key) {
            p.st.dropdown_key.clear();
        } else {
            p.st.dropdown_key.assign(d->key);
            std::vector<std::string> v = values_of(p, *d);
            std::string cur = setting_get(*p.env.s, *d);
            p.st.dropdown_highlight = 0;
            for (size_t i = 0; i < v.size(); ++i)
                if (v[i] == cur) p.st.dropdown_highlight = (int64_t)i;
        }
        break;
    case Pref_Hit_Kind::Dropdown_Item:
        if (d) {
            std::vector<std::string> v = values_of(p, *d);
            if (h.index >= 0 && h.index < (int64_t)v.size()) change(p, d->key, v[(size_t)h.index]);
        }
        p.st.dropdown_key.clear();
        break;
    case Pref_Hit_Kind::Account_Field: focus_set(p, h.kind, h.key, h.index); break;
    case Pref_Hit_Kind::Account_Button:
        // The index packs two numbers, the action in the hundred-thousands and its argument below:
        // 300007 gives action 3 and argument 7.
        if (p.env.account_act)
            p.env.account_act(p.env.user, int(h.index / 100000), h.index % 100000);
        break;
    case Pref_Hit_Kind::Reset_Row:
        if (d) setting_reset(*p.env.s, d->key);
        focus_clear(p);
        break;
    case Pref_Hit_Kind::Reset_Page:
        // Settings already at their default are passed over, so no reset is made for them.
        for (const Setting_Desc& r : page_table((Pref_Page)h.index))
            if (!setting_is_default(*p.env.s, r)) setting_reset(*p.env.s, r.key);
        focus_clear(p);
        break;
    default: break;
    }
}

// Searches from the end, so where regions overlap the one added last wins. The right and bottom
// edges are excluded: with x0 = 10 and x1 = 20, x = 10 hits and x = 20 doesn't, and neighbours
// don't both claim a shared edge. The pointer returned is good only until the hit list changes.
const Pref_Hit* hit_at(const Prefs_Ctx& p, float x, float y) {
    for (size_t i = p.st.hits.size(); i-- > 0;) {
        const Pref_Hit& h = p.st.hits[i];
        if (!h.hidden && h.x0 <= x && x < h.x1 && h.y0 <= y && y < h.y1) return &h;
    }
    return nullptr;
}

// Acts on the first focusable hit that matches the focus. A segmented choice moves one value on
// and stops at its last; other kinds behave as if clicked.
void activate(Prefs_Ctx& p) {
    for (const Pref_Hit& h : p.st.hits) {
        if (!h.focusable || !same(h, p.st.focus)) continue;
        if (h.kind == Pref_Hit_Kind::Segment) (void)value_step(p, 1, false);
        else hit_act(p, h);
        return;
    }
}

// Positive rows move towards the top. While a glide is running the new target counts from that
// glide's end, so quick presses add up: with 48 px rows, two Page Downs from 0 aim at 288 and then
// 576, if the page is that long.
void prefs_scroll_rows(Prefs_Ctx& p, float rows) {
    Prefs_Scroll& s = p.st.scroll;
    float start = s.glide_ms >= 0 ? s.glide_to : s.pos;
    float target = std::clamp(start - rows * px(p, 48), 0.0f, scroll_max(p.st));
    scroll_glide_to(p, target);
}

// Returns false only when no text field with a known setting has the focus, which lets prefs_key
// turn to the search text. An empty field returns true, so Backspace there leaves the search
// alone.
bool text_field_backspace(Prefs_Ctx& p) {
    if (p.st.focus.kind != Pref_Hit_Kind::Text_Field) return false;
    const Setting_Desc* d = setting_find(p.st.focus.key);
    if (!d) return false;
    std::string t = setting_get(*p.env.s, *d);
    if (t.empty()) return true;
    size_t cut = t.size() - 1;
    // Steps back over at most three continuation bytes to find where the last character starts.
    // For "aé" (61 C3 A9) i goes from 2 to 1, the decoded length 2 reaches the end exactly, and
    // cut becomes 1. If the bytes don't decode to the end, just the last byte goes.
    if ((uint8_t)t.back() >= 0x80) {
        size_t i = t.size() - 1;
        while (i > 0 && t.size() - i < 4 && ((uint8_t)t[i] & 0xC0) == 0x80) --i;
        base::Utf8_Decoded dec = base::utf8_decode(t, i);
        if (dec.valid && i + dec.len == t.size()) cut = i;
    }
    change(p, d->key, t.substr(0, cut));
    return true;
}

} // namespace

// Hidden hits stay in the list, so focus can reach rows scrolled out of view; focus_into_view then
// brings them in.
void focus_step(Prefs_Ctx& p, int d) {
    std::vector<const Pref_Hit*> list;
    for (const Pref_Hit& h : p.st.hits)
        if (h.focusable) list.push_back(&h);
    if (list.empty()) return;
    int64_t n = (int64_t)list.size(), cur = -1;
    for (int64_t i = 0; i < n; ++i)
        if (same(*list[(size_t)i], p.st.focus)) cur = i;
    // With no match for the focus, a forward step starts at the first hit and a backward one at
    // the last. Otherwise it wraps: with n = 5, cur = 0 and d = -1, (5 - 1 + 0) % 5 is 4. Adding n
    // first keeps the remainder from going negative.
    int64_t next = cur < 0 ? (d > 0 ? 0 : n - 1) : (n + d + cur) % n;
    const Pref_Hit& h = *list[(size_t)next];
    focus_set(p, h.kind, h.key, h.index);
    focus_into_view(p, h);
}

void focus_into_view(Prefs_Ctx& p, const Pref_Hit& h) {
    const Prefs_Scroll& s = p.st.scroll;
    float m = px(p, 8), T = s.view[1], B = s.view[3], S = s.pos, M = scroll_max(p.st);
    // Page entries and the search box don't move the page when they get the focus.
    if (h.kind == Pref_Hit_Kind::Page || h.kind == Pref_Hit_Kind::Search) return;
    if (!h.hidden && h.y0 >= T + m && h.y1 <= B - m) return;
    // Turns the window position into one measured from the top of the page's content: with T = 50,
    // S = 100 and y0 = 70, yc is 120. The extents below are compared on that scale.
    float yc = h.y0 - (T - S);
    if (h.hidden)
        for (auto [top, bottom] : p.st.extents_prev)
            if (top - 0.5f <= yc && yc <= bottom + 0.5f) {
                scroll_glide_to(p, std::min(M, std::max(top - m, 0.0f)));
                return;
            }
    // w is the smallest move that shows the hit, and L the least scroll allowed. With T = 50, B =
    // 450, S = 100, m = 8 and y1 = 460, both become 460 + 50 + 8 - 400 = 118.
    float L = S, w = S;
    if (h.y0 < T + m) w = yc - m;
    else if (h.y1 > B - m) w = L = h.y1 - (T - S) + m - (B - T);
    // Prefers a scroll position that puts an extent's top just under the view's top, taking the
    // one nearest to w that still keeps the hit in view. Continuing the numbers above, an extent
    // starting at 140 offers 132. If none fits, w itself is used.
    float best = w, dist = 1e30f;
    for (auto [top, bottom] : p.st.extents_prev) {
        float t = top - m;
        if (t >= L - 0.5f && t <= yc - m + 0.5f && std::fabs(t - w) < dist) {
            dist = std::fabs(t - w);
            best = t;
        }
    }
    scroll_glide_to(p, std::min(M, std::max(best, 0.0f)));
}

// Returns true when the focused control has used the key. For Up and Down, toggles and choices
// return false so that prefs_key moves the focus instead; a slider uses them to step its value.
bool value_step(Prefs_Ctx& p, int d, bool vertical) {
    const Setting_Desc* desc = setting_find(p.st.focus.key);
    if (!desc) return false;
    Settings_Ctx& s = *p.env.s;
    switch (p.st.focus.kind) {
    case Pref_Hit_Kind::Toggle:
        if (vertical) return false;
        change(p, desc->key, d > 0 ? "on" : "off");
        return true;
    case Pref_Hit_Kind::Segment:
    case Pref_Hit_Kind::Dropdown: {
        if (vertical) return false;
        std::vector<std::string> v = values_of(p, *desc);
        if (v.empty()) return true;
        std::string cur = setting_get(s, *desc);
        int64_t c = 0;
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] == cur) c = (int64_t)i;
        // Stops at the ends rather than wrapping: at the last of three values, c = 2 and d = 1
        // clamp back to 2 and no change is made. A current value missing from the list counts as
        // the first.
        int64_t n = std::clamp<int64_t>(c + d, 0, (int64_t)v.size() - 1);
        if (n != c) change(p, desc->key, v[(size_t)n]);
        if (p.st.focus.kind == Pref_Hit_Kind::Segment) p.st.focus.index = n;
        return true;
    }
    case Pref_Hit_Kind::Slider: {
        double v = 0;
        if (!parse_fraction(setting_get(s, *desc), &v)) v = 0;
        v += d * desc->step;
        // NaN is tested first because std::clamp would hand it back unchanged, its comparisons all
        // being false. Otherwise a step past an end lands on it: 9.8 + 0.5 with a maximum of 10
        // gives 10.
        v = std::isnan(v) ? desc->min : std::clamp(v, desc->min, desc->max);
        change(p, desc->key, number_text(*desc, v));
        return true;
    }
    default: return false;
    }
}

void prefs_key(Prefs_Ctx& p, int key, int mods) {
    Prefs_State& st = p.st;
    p.st.redraws++;
    Pref_Hit_Kind fk = st.focus.kind;
    int64_t now_ns = (int64_t)(p.env.now_ms * 1e6);
    // The rules editor sees the key before anything else here, so a key it uses reaches neither
    // the shortcuts nor the dropdown.
    if (trig_field_key(p, key, mods, now_ns)) return;
    if (trig_key(p, key, mods, now_ns)) return;
    std::string style = setting_find("key_style")
                            ? setting_get(*p.env.s, *setting_find("key_style"))
                            : std::string();
    if (style.empty()) style = "vim";
    // While a field takes typing these shortcuts are off, otherwise a "/" could not be typed into
    // it.
    if (fk != Pref_Hit_Kind::Account_Field && fk != Pref_Hit_Kind::Search &&
        fk != Pref_Hit_Kind::Text_Field && fk != Pref_Hit_Kind::Trigger_Field) {
        if (style == "vim" && key == K_Slash && mods == 0) {
            focus_set(p, Pref_Hit_Kind::Search, {}, 0);
            // The same key press also arrives as a typed character; prefs_char drops that one so
            // the search doesn't begin with "/".
            st.skip_char = true;
            return;
        }
        if (style == "emacs" && key == K_S && mods == M_Ctrl) {
            focus_set(p, Pref_Hit_Kind::Search, {}, 0);
            st.skip_char = false;
            return;
        }
    }
    // Ctrl+J/K or Ctrl+N/P is rewritten as a plain Down or Up before the switches below, so it
    // works in an open dropdown as well as on the page.
    if ((mods & 15) == M_Ctrl) {
        if (style == "vim" && (key == K_J || key == K_K))
            key = key == K_J ? K_Down : K_Up, mods = 0;
        else if (style == "emacs" && (key == K_N || key == K_P))
            key = key == K_N ? K_Down : K_Up, mods = 0;
    }
    // An open dropdown takes Escape, Enter, Space, Up and Down. Other keys fall through to the
    // normal handling and leave it open.
    if (!st.dropdown_key.empty()) {
        const Setting_Desc* d = setting_find(st.dropdown_key);
        if (!d) {
            st.dropdown_key.clear();
        } else {
            std::vector<std::string> v = values_of(p, *d);
            int64_t n = (int64_t)v.size();
            switch (key) {
            case K_Escape: st.dropdown_key.clear(); return;
            case K_Enter:
            case K_Kp_Enter:
            case K_Space:
                if (st.dropdown_highlight >= 0 && st.dropdown_highlight < n)
                    change(p, d->key, v[(size_t)st.dropdown_highlight]);
                st.dropdown_key.clear();
                return;
            case K_Down:
                // The highlight wraps, unlike value_step: with four values, Down from 3 gives 0
                // and Up from 0 gives 3. The max with 1 avoids a division by zero when the list is
                // empty.
                st.dropdown_highlight = (st.dropdown_highlight + 1) % std::max<int64_t>(n, 1);
                return;
            case K_Up:
                st.dropdown_highlight = (n + st.dropdown_highlight - 1) % std::max<int64_t>(n, 1);
                return;
            default: break;
            }
        }
    }
    switch (key) {
    case K_Escape:
        // Escape undoes one layer at a time: it leaves the field being edited, then empties the
        // search, then asks for the panel to close.
        if (fk == Pref_Hit_Kind::Account_Field || fk == Pref_Hit_Kind::Text_Field ||
            fk == Pref_Hit_Kind::Trigger_Field)
            focus_clear(p);
        else if (!st.search.empty()) {
            st.search.clear();
            scroll_set(st, 0);
        } else close_panel(p);
        return;
    case K_Enter:
    case K_Kp_Enter:
    case K_Space:
        // Space does nothing here because the typed character comes through prefs_char. Enter has
        // nothing left to store, since each edit was already made as a change, so it just drops
        // the focus.
        if (fk == Pref_Hit_Kind::Text_Field) {
            if (key != K_Space) focus_clear(p);
            return;
        }
        if (fk == Pref_Hit_Kind::Search && key == K_Space) return;
        if (fk == Pref_Hit_Kind::Account_Field) {
            // Enter in a field sends what it holds; the first group and Space only type.
            static constexpr int action_of[account_field_count] = {0, 1, 2, 10, 0, 8};
            // A 0 in the table means Enter sends nothing from that field. The range test must come
            // before the lookup.
            int f = int(st.focus.index);
            if (key != K_Space && f >= 0 && f < account_field_count && action_of[f] &&
                p.env.account_act)
                p.env.account_act(p.env.user, action_of[f], 0);
            return;
        }
        activate(p);
        return;
    case K_Tab: focus_step(p, (mods & M_Shift) ? -1 : 1); return;
    case K_Backspace:
        if (fk == Pref_Hit_Kind::Account_Field) {
            if (p.env.cloud) account_field_backspace(*p.env.cloud, Account_Field(st.focus.index));
            return;
        }
        // With no text field in focus, Backspace shortens the search from wherever the focus is,
        // by a whole UTF-8 character, and returns to the top because the results differ.
        if (!text_field_backspace(p) && !st.search.empty()) {
            size_t i = st.search.size() - 1;
            while (i > 0 && ((uint8_t)st.search[i] & 0xC0) == 0x80) --i;
            st.search.resize(i);
            scroll_set(st, 0);
        }
        return;
    case K_Right: (void)value_step(p, 1, false); return;
    case K_Left: (void)value_step(p, -1, false); return;
    case K_Down:
        if (!value_step(p, 1, true)) focus_step(p, 1);
        return;
    case K_Up:
        if (!value_step(p, -1, true)) focus_step(p, -1);
        return;
    case K_Page_Up: prefs_scroll_rows(p, 6); return;
    case K_Page_Down: prefs_scroll_rows(p, -6); return;
    case K_F:
        if (mods & M_Ctrl) focus_set(p, Pref_Hit_Kind::Search, {}, 0);
        return;
    default: return;
    }
}

void prefs_char(Prefs_Ctx& p, uint32_t cp) {
    Prefs_State& st = p.st;
    // Swallows one character, the one belonging to the "/" that opened the search.
    if (st.skip_char) {
        st.skip_char = false;
        return;
    }
    if (cp < 32) return;
    std::string enc;
    base::utf8_append(enc, cp);
    if (st.focus.kind == Pref_Hit_Kind::Account_Field) {
        // Account fields take the code point itself, while the other fields take its UTF-8 bytes.
        if (p.env.cloud) account_field_type(*p.env.cloud, Account_Field(st.focus.index), cp);
        return;
    }
    if (st.focus.kind == Pref_Hit_Kind::Trigger_Field) {
        (void)trig_field_insert(p, enc, (int64_t)(p.env.now_ms * 1e6));
        return;
    }
    if (st.focus.kind == Pref_Hit_Kind::Text_Field) {
        if (const Setting_Desc* d = setting_find(st.focus.key)) {
            change(p, d->key, setting_get(*p.env.s, *d) + enc);
            st.redraws++;
            return;
        }
    }
    // Space activates the focused control in prefs_key, so it must not start a search too. Other
    // printable characters start or extend the search from any control that isn't a field.
    if (cp == ' ' && st.focus.kind != Pref_Hit_Kind::Search) return;
    st.search += enc;
    focus_set(p, Pref_Hit_Kind::Search, {}, 0);
    scroll_set(st, 0);
    st.redraws++;
}

// Needs slider_key set and the slider among the last frame's hits; without either it leaves the
// value as it is.
void slider_drag(Prefs_Ctx& p) {
    const Setting_Desc* d = setting_find(p.st.slider_key);
    if (!d) return;
    const Pref_Hit* h = nullptr;
    for (const Pref_Hit& x : p.st.hits)
        if (x.kind == Pref_Hit_Kind::Slider && x.key == p.st.slider_key) {
            h = &x;
            break;
        }
    if (!h) return;
    float pad = std::round(8 * p.env.scale), t0 = h->x0 + pad, t1 = h->x1 - pad;
    // The share of the track left of the pointer, with the width held to at least 1 so it can't
    // divide by zero. From t0 = 100 to t1 = 300 a pointer at 150 gives 0.25; on a 0 to 10 setting
    // that is 2.5, which a step of 1 rounds to 3.
    double t = std::clamp((double)(p.env.pointer_x - t0) / std::max(t1 - t0, 1.0f), 0.0, 1.0);
    double v = d->min + (d->max - d->min) * t;
    if (d->step > 0) v = d->step * std::round(v / d->step);
    // The clamp follows the rounding because rounding can pass an end: with a maximum of 10 and a
    // step of 4, 10 rounds to 12 and is brought back to 10.
    v = std::isnan(v) ? d->min : std::clamp(v, d->min, d->max);
    std::string text = number_text(*d, v);
    // Moves within one step end here, so the apply hook doesn't run again for an unchanged value.
    if (text == setting_get(*p.env.s, *d)) return;
    (void)apply_live(p, *d, text);
    p.st.redraws++;
}

void prefs_button(Prefs_Ctx& p, int button, int action) {
    Prefs_State& st = p.st;
    st.redraws++;
    const Pref_Hit* h = hit_at(p, p.env.pointer_x, p.env.pointer_y);
    if (button != 0) {
        if (action == 1 && h && h->kind == Pref_Hit_Kind::Backdrop) close_panel(p);
        return;
    }
    Rules_Editor& ed = rules_editor(p);
    if (action == 1) {
        // Kept as a copy, since the hit list may be rebuilt between press and release. The release
        // compares against it to decide whether this was a click.
        st.pressed = h ? *h : Pref_Hit{};
        if (h && h->focusable) focus_set(p, h->kind, h->key, h->index);
        Pref_Hit_Kind k = st.pressed.kind;
        if (k == Pref_Hit_Kind::Trigger_Field) {
            // The caret goes where the press is; a drag from there selects.
            trig_field_load(p);
            trig_field_point(p, false);
            ed.field_drag = true;
        } else if (k == Pref_Hit_Kind::Trigger && st.pressed.key == "grip") {
            ed.drag_row = st.pressed.index;
        }
        if (!st.dropdown_key.empty()) {
            // The list stays open until the release, when hit_act picks the item or closes the
            // dropdown. Closing it now would make a release on the same dropdown open it again.
            if (k == Pref_Hit_Kind::Dropdown || k == Pref_Hit_Kind::Dropdown_Item) return;
            st.dropdown_key.clear();
            // A press outside the panel closes just the list, and clearing the pressed hit keeps
            // the release from counting as a click.
            if (k == Pref_Hit_Kind::Backdrop) {
                st.pressed = {};
                return;
            }
            if (k != Pref_Hit_Kind::Slider && k != Pref_Hit_Kind::Trigger &&
                k != Pref_Hit_Kind::Trigger_Field)
                return;
        }
        if (k == Pref_Hit_Kind::Backdrop) close_panel(p);
        else if (k == Pref_Hit_Kind::Slider) {
            if (const Setting_Desc* d = setting_find(st.pressed.key)) {
                st.slider_key.assign(d->key);
                // The value before the drag is saved first, because slider_drag at once moves the
                // slider to the pointer.
                st.slider_start = setting_get(*p.env.s, *d);
                slider_drag(p);
            }
        }
        return;
    }
    // A release ends text selection and rule dragging wherever the pointer is.
    ed.field_drag = false;
    ed.drag_row = -1;
    if (st.slider_key.empty()) {
        if (h && h->kind == st.pressed.kind && h->key == st.pressed.key &&
            h->index == st.pressed.index && h->kind != Pref_Hit_Kind::None) {
            // hit_act works on a copy, so its hit stays valid even if the action changes the hit
            // list.
            Pref_Hit copy = *h;
            hit_act(p, copy);
        }
        st.pressed = {};
        return;
    }
    std::string key = std::move(st.slider_key), start = std::move(st.slider_start);
    // A moved-from string has no guaranteed content, and an empty slider_key is what tells the
    // other handlers that no drag is going on.
    st.slider_key.clear(), st.slider_start.clear();
    st.pressed = {};
    const Setting_Desc* d = setting_find(key);
    if (!d) return;
    // The variable already holds the dragged value, so the starting value is put back first. The
    // change path then sees one step from start to end: a drag from 2 to 7 is recorded as 2 to 7,
    // not 7 to 7.
    std::string now = setting_get(*p.env.s, *d);
    (void)setting_set(*p.env.s, *d, start);
    change(p, d->key, now);
}

void prefs_pointer_move(Prefs_Ctx& p) {
    if (!p.st.slider_key.empty()) slider_drag(p);
    Rules_Editor& ed = rules_editor(p);
    if (ed.field_drag && p.env.left_down) trig_field_point(p, true);
    if (ed.drag_row >= 0 && p.env.left_down) {
        float y = p.env.pointer_y;
        for (size_t i = 0; i < ed.row_extents.size(); ++i) {
            auto [top, bottom] = ed.row_extents[i];
            if ((int64_t)i == ed.drag_row || !(top <= y && y < bottom)) continue;
            trig_move(ed.list, (size_t)ed.drag_row, i, (int64_t)(p.env.now_ms * 1e6));
            // The drag follows the rule to its new place. One move is made per event, as
            // row_extents still describes the order before it.
            ed.drag_row = (int64_t)i;
            break;
        }
    }
    p.st.redraws++;
}

namespace {

// One scroll event for the page through the scroll physics: the page's scroller starts from
// where the page stands, and moves jump to their end with smooth scrolling off or when the
// desktop asks for less motion; the band past an end is bounded by the visible height.
void page_feed(Prefs_Ctx& p, const touchscroll::Scroll_Event& e) {
    Prefs_Scroll& s = p.st.scroll;
    touchscroll::Scroller& sc = s.touch;
    // The first event starts a fresh scroller at the page's present position, so the page doesn't
    // jump; later events keep its motion.
    if (!s.touch_on) {
        sc = touchscroll::Scroller{};
        sc.g.pos = sc.g.target = s.pos;
        s.touch_on = true;
    }
    // A negative glide_ms means no glide, so a key-driven glide stops as soon as the wheel or
    // touchpad moves.
    s.glide_ms = -1;
    sc.reduced = sc.g.instant = (p.env.s && !p.env.s->vars.smooth_scroll) || p.env.reduced_motion;
    sc.lo = 0;
    // The limit is refreshed with each event, because the page's length can change between them.
    sc.hi = sc.g.extent = scroll_max(p.st);
    sc.band_limit = std::max(s.view[3] - s.view[1], 1.0f);
    touchscroll::feed(sc, e, nullptr);
    p.st.redraws++;
}

} // namespace

// The distance is passed on as given and marked precise, whereas prefs_wheel turns notches into
// scaled row heights.
void prefs_touch(Prefs_Ctx& p, double dy, double t) {
    touchscroll::Scroll_Event e;
    e.dy = dy;
    e.precise = true;
    e.t = t;
    page_feed(p, e);
}

void prefs_wheel(Prefs_Ctx& p, double notches, double t) {
    touchscroll::Scroll_Event e;
    e.dy = notches * px(p, 48);
    e.t = t;
    page_feed(p, e);
}

// Drops what belongs to one showing of the panel: the open dropdown, the slider drag and the close
// request. Page, search and focus are left as they were.
void prefs_closed(Prefs_State& st) {
    st.shown = false;
    st.dropdown_key.clear();
    st.slider_key.clear(), st.slider_start.clear();
    st.close_asked = false;
}

} // namespace app
