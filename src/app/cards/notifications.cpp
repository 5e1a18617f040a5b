// The notifications list and the bell tip. Covered by src/app/cards/test/notifications_test.cpp.
#include "src/app/cards/notifications.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/json_read.h"
#include "base/text.h"
#include "keymap/keymap.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/scroll_bar.h"

namespace app {

namespace {

using ctl::done;
using ctl::failed;

// The two colour types carry the same four channels; `ui` and `of` convert between the theme's
// Colour, which the contrast and mix helpers take, and the batch's, which the drawing calls take.
render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }
Colour of(render::UI_Color c) { return {c.r, c.g, c.b, c.a}; }

// Sizes are scaled and then rounded to whole pixels, so edges stay sharp at a fractional scale: 30
// points at scale 1.25 are 37.5, drawn as 38.
float rnd(float v) { return std::round(v); }

constexpr char usage[] = "notifications [list] | open | close | act N | dismiss N | dismiss-all | "
                         "state | point|press action N|dismiss N|all|outside|words";

// The string member `name` of a JSON object, on one line: line feeds and tabs become spaces,
// other control characters go. Empty when absent or not a string.
std::string json_member(std::string_view json, std::string_view name) {
    // Data that does not parse also gives the empty string, so a broken notification still gets
    // its title from the fallbacks in notif_texts. Keeping the text on one line matters to the
    // `list` command, which separates its fields with tabs and its records with line feeds.
    base::Json v;
    base::Json_Options top;
    top.build_depth = 1;
    if (!base::json_read(json, &v, top)) return {};
    const base::Json* m = v.member(name);
    if (!m || m->kind != base::Json::Kind::String) return {};
    std::string out;
    // The cast to unsigned keeps the bytes of non-ASCII UTF-8 characters: where char is signed
    // they are negative and would fail the comparison with 0x20.
    for (char ch : m->text)
        if (ch == '\n' || ch == '\t') out += ' ';
        else if ((unsigned char)ch >= 0x20) out += ch;
    return out;
}

// The state holds the window's id and not a pointer, so a window that has closed since simply
// isn't found; callers have to take the null.
Window* list_window(App& app) {
    for (Window* w : app.wins.windows)
        if (w->id == notif_state(app).window) return w;
    return nullptr;
}

void redraw(App& app) {
    if (Window* w = list_window(app)) w->dirty = true;
}

// Half open: the left and top edges belong to the box, the right and bottom ones do not, so of two
// boxes that touch only one takes a point on their common edge.
bool inside(const uikit::Box& b, float x, float y) {
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

// The anchor the list hangs from: the bell given, else the focused split's top edge.
uikit::Box anchor_of(App& app, Window& w, const uikit::Box& given) {
    // An empty box is how the `open` command and notices_tick's click ask for the list without a
    // bell. With no focused split either, a small box at the window's top left serves, so
    // notif_place has something to hang from in every case.
    if (!given.empty()) return given;
    if (Pane* p = w.focused; p && !p->rect.empty()) {
        float pad = rnd(8 * w.ui_scale);
        return {p->rect.x0 + pad, p->rect.y0, p->rect.x0 + pad + 1, p->rect.y0 + pad};
    }
    (void)app;
    return {8, 0, 9, 8};
}

// A button: as wide as its label plus 24, an outer rounded rectangle in a border colour and
// the fill inside it, lighter under the pointer and more so while pressed.
float button(uikit::Painter& p, Notif_State& st, std::string_view label, bool primary,
             Notif_Hit_Kind kind, int64_t index, float x, float y, bool right_aligned,
             bool record) {
    // When `right_aligned`, `x` is the button's right edge, otherwise its left. The width is
    // returned so that the caller can set the next button beside it. With `record`, the box goes
    // into st.hits, which is what notif_mouse searches; a button drawn without it can't be
    // pressed.
    float s = p.scale, bh = rnd(30 * s), px = 12.5f * s;
    float bw = rnd(uikit::paint_measure(p, label, px) + 24 * s);
    float x0 = right_aligned ? x - bw : x, x1 = x0 + bw;
    uikit::Box box{x0, y, x1, y + bh};
    bool hover = inside(box, p.pointer.x, p.pointer.y);
    // Kind and index together name a button, since each row has its own Dismiss. The state is
    // compared rather than the mouse, so only the button the press began on looks held, and only
    // while the pointer is over it.
    bool held = st.pressed && st.pressed_kind == kind && st.pressed_index == index;
    uikit::UI_Color fg = p.colours.foreground, bg = p.colours.background;
    uikit::UI_Color face = uikit::mix(bg, fg, p.colours.dark ? 0.07f : 0.035f);
    uikit::UI_Color border = primary ? p.colours.accent : uikit::mix(face, fg, 0.2f);
    uikit::UI_Color fill = primary ? uikit::mix(face, p.colours.accent, 0.3f)
                                   : uikit::mix(face, fg, p.colours.dark ? 0.1f : 0.07f);
    if (hover) fill = uikit::mix(fill, fg, held ? 0.2f : 0.1f);
    float r = rnd(9 * s), in = std::max(rnd(2 * s), 2.0f);
    uikit::paint_rect(p, {x0, y}, {x1, y + bh}, r, border);
    // The border is what stays visible of the outer rectangle. The inner radius is smaller by the
    // border's width, which keeps the ring equally thick around the corners.
    uikit::paint_rect(p, {x0 + in, y + in}, {x1 - in, y + bh - in}, r - in, fill);
    Colour ink = contrast_fix_2(colour_mix(of(fg), of(fill), 0.06f), of(fill), 8);
    // 0.36 of the text size below the middle puts the baseline where the letters look centred; the
    // title and the tip are placed by the same measure.
    uikit::paint_text_at(p, label, x0 + rnd(12 * s), rnd(y + bh / 2 + 0.36f * px), px, ui(ink));
    if (record) st.hits.push_back({box, kind, index});
    return bw;
}

} // namespace

// One state serves all windows of the program: `window` in it tells which one has the list, and
// the hover fields follow one bell at a time.
Notif_State& notif_state(App& app) { return held_get(app.notif); }

// An empty label means the kind has no action: notif_draw leaves the button out and Enter does
// nothing on such a row. The `act` command doesn't ask for a label.
std::string_view notif_action_label(std::string_view kind) {
    if (kind == "conv_added") return "Open";
    if (kind == "contact_request") return "Accept";
    if (kind == "contact_accepted") return "Message";
    if (kind == "device_added" || kind == "key_granted" || kind == "recovery_mode" ||
        kind == "recovery_code")
        return "Review";
    return {};
}

// The title is the first that is not empty of the data's own, the table's for the kind, and the
// kind itself, so an unknown kind without a title still shows something. The body has no fallback
// and may be empty.
Notif_Texts notif_texts(const Notif_Item& item) {
    struct Known {
        std::string_view kind, title;
    };
    static constexpr Known known[] = {
        {"conv_added", "New conversation"},       {"contact_request", "Contact request"},
        {"contact_accepted", "Request accepted"}, {"device_added", "New computer added"},
        {"key_granted", "Key granted"},           {"recovery_mode", "Recovery mode"},
        {"recovery_code", "Recovery code"}};
    Notif_Texts t;
    t.title = json_member(item.data, "title");
    for (const Known& k : known)
        if (t.title.empty() && k.kind == item.kind) t.title = k.title;
    if (t.title.empty()) t.title = item.kind;
    t.body = json_member(item.data, "body");
    return t;
}

float notif_width(float W, float scale) {
    // The list is 420 points wide at most and leaves 32 free in a narrower window: at scale 1 a
    // window of 400 gives 368. The floor of 1 keeps the width positive in a tiny window.
    return std::max(1.0f, std::min({rnd(420 * scale), W - rnd(32 * scale), W - rnd(16 * scale)}));
}

// Measures the rows before anything is drawn, because the card's height and place depend on their
// sum. The lines are wrapped here at the size and room notif_draw writes them with, so a change to
// the size or padding has to be made in both.
std::vector<Notif_Row> notif_rows(uikit::Painter& p, const std::vector<Notif_Item>& items,
                                  float width) {
    const float s = p.scale;
    std::vector<Notif_Row> rows;
    for (const Notif_Item& it : items) {
        Notif_Row r;
        r.texts = notif_texts(it);
        r.lines = card_word_lines(p, r.texts.body, 12.5f * s, width - rnd(32 * s));
        r.action = notif_action_label(it.kind);
        r.height = rnd(24 * s) + rnd(18 * s) + (float)r.lines.size() * rnd(18 * s) + rnd(10 * s) +
                   rnd(32 * s);
        rows.push_back(std::move(r));
    }
    return rows;
}

// Hangs the list under its anchor if it fits there, else above it if it fits or has more room that
// way, else below, cut to the room. `wanted` must be at least 1, as the lower bound of the clamps.
uikit::Box notif_place(const uikit::Box& anchor, float wanted, float width, float W, float H,
                       float scale) {
    float margin = rnd(8 * scale), gap = rnd(6 * scale);
    float top = anchor.y1 + gap, room = H - margin - top;
    float y0, h;
    if (wanted <= room) {
        y0 = top;
        h = wanted;
    } else {
        float bottom = anchor.y0 - gap, above = bottom - margin;
        // For example, H 600 at scale 1, an anchor from 500 to 516 and 300 wanted: below there are
        // 600 - 8 - 522 = 70, above 494 - 8 = 486, so the list goes from 194 to 494. What is cut
        // off here is reached by scrolling.
        if (wanted <= above || above > room) {
            h = std::clamp(above, 1.0f, wanted);
            y0 = bottom - h;
        } else {
            y0 = top;
            h = std::clamp(room, 1.0f, wanted);
        }
    }
    width = std::min(width, std::max(W - 2 * margin, 1.0f));
    // The left edge follows the anchor but is pushed in from either side, so the card keeps its
    // margin to the window's right edge as well.
    float x0 = std::min(std::max(anchor.x0, margin), W - margin - width);
    return {x0, y0, x0 + width, y0 + h};
}

// Names a bell by where it is: the bits of its four edges hashed in the FNV manner, a word at a
// time. A bell that moves or resizes gets another key, which starts the tip's delay again.
uint64_t notif_bell_key(const uikit::Box& bell) {
    uint64_t h = 0x14650fb0739d0383ull;
    const float words[4] = {bell.x0, bell.y0, bell.x1, bell.y1};
    for (float f : words) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        h ^= u;
        h *= 0x100000001b3ull;
    }
    // 0 stands for "no bell" in hover_key and hint_shut, so a real bell must not hash to it.
    return h == 0 ? 1 : h;
}

// One step of the tip's state, taken from notif_draw with the key of the bell under the pointer.
// The result is also kept in st.hint, which notif_waiting and the `state` command read. While the
// list is open the pointer counts as being on no bell.
bool notif_tip_step(Notif_State& st, uint64_t bell, double now, bool left_down, bool menu_open) {
    if (st.open) bell = 0;
    // Coming to another bell, or leaving, restarts the clock and forgets that the tip was shut;
    // staying on the bell changes neither. A pointer that arrives at 10.0 s gets the tip from 10.6
    // s on.
    if (bell != st.hover_key) {
        st.hover_key = bell;
        st.hover_since = now;
        if (st.hint_shut != bell) st.hint_shut = 0;
    }
    st.hint = false;
    if (bell == 0) return false;
    // A press shuts the tip for this bell until the pointer has left it; without the mark it would
    // come back as soon as the button is up, the 0.6 s being long over.
    if (left_down) {
        st.hint_shut = bell;
        return false;
    }
    st.hint = !menu_open && st.hint_shut != bell && now >= st.hover_since + 0.6;
    return st.hint;
}

// Empty when the status line is off or no count was drawn, and callers take an empty box as no
// bell. The rectangle is in the window's pixels already, so the scale passed in isn't used.
uikit::Box notif_bell_rect(const App& app, const Pane& p, float) {
    // The count of notifications on the split's status line, as it was last drawn.
    if (!app.settings.vars.status_line) return {};
    const float* r = p.notif_rect;
    if (r[2] <= r[0]) return {};
    return {r[0], r[1], r[2], r[3]};
}

// The notifications are addressed by their position in this vector, in the rows, the hits and the
// commands alike; erasing one moves those after it down by one.
std::vector<Notif_Item>& notif_items(App& app) { return notif_state(app).test; }

bool notif_open(App& app, Window& w, const uikit::Box& anchor) {
    Notif_State& st = notif_state(app);
    // There is no empty list: opening is refused here, and both notif_drop and notif_draw close
    // the list once nothing is left.
    if (notif_items(app).empty()) return false;
    st.open = true;
    st.window = w.id;
    st.anchor = anchor_of(app, w, anchor);
    st.chosen = 0;
    st.scroll = 0;
    // A key pressed before the list was last closed leaves this set (Escape does), and the new
    // list would begin with a scroll to its chosen row.
    st.keys_used = false;
    st.pressed = false;
    w.dirty = true;
    return true;
}

// Does no harm when the list is shut already. The hits go with it, so a box of the old list can't
// be found by a later press. `window` is kept, which lets notif_drop ask for the same window's
// redraw afterwards.
void notif_close(App& app) {
    Notif_State& st = notif_state(app);
    redraw(app);
    st.open = false;
    st.pressed = false;
    st.hits.clear();
}

void notif_drop(App& app, int64_t index) {
    Notif_State& st = notif_state(app);
    std::vector<Notif_Item>& items = notif_items(app);
    // An index out of range is ignored, so notif_key may pass the chosen row without checking it
    // first.
    if (index < 0 || index >= (int64_t)items.size()) return;
    items.erase(items.begin() + index);
    int64_t n = (int64_t)items.size();
    // Keeps the choice on a row that exists: with the last of three rows chosen and dropped, 2
    // becomes 1. For an empty list it is 0, not -1.
    st.chosen = std::min(std::max(st.chosen, (int64_t)0), std::max(n - 1, (int64_t)0));
    if (n == 0) notif_close(app);
    redraw(app);
}

void notif_drop_all(App& app) {
    notif_items(app).clear();
    notif_close(app);
}

// Acting on a test item only dismisses it: the account's actions belong to the service.
void notif_act(App& app, int64_t index) { notif_drop(app, index); }

// While the list is open every key is taken, those without a meaning here included, so none of
// them reaches the terminal. Style keys are first turned into the arrow or End key they stand for,
// and one chain then handles both.
bool notif_key(App& app, Window& w, int key, int mods) {
    Notif_State& st = notif_state(app);
    if (!st.open) return false;
    // -1 when there are no items; the uses below bound it so that the choice never goes below 0.
    int64_t last = (int64_t)notif_items(app).size() - 1;
    // The key style's steps first: j and k (G for the last) in vim's, Ctrl+N and Ctrl+P in
    // emacs'.
    const std::string& style = app.settings.vars.key_style;
    const bool plain = (mods & (glfw_mod_control | glfw_mod_alt | glfw_mod_super)) == 0;
    if ((style.empty() || style == "vim") && plain) {
        // Letter keys come with their upper-case code whether Shift is down or not, so Shift has
        // to be tested separately: j moves down, J does nothing, and only a shifted g goes to the
        // end. An unset style counts as vim's.
        if (key == 'J' && !(mods & glfw_mod_shift)) key = keymap::key_down;
        else if (key == 'K' && !(mods & glfw_mod_shift)) key = keymap::key_up;
        else if (key == 'G' && (mods & glfw_mod_shift)) key = keymap::key_end;
    } else if (style == "emacs" && mods == glfw_mod_control) {
        if (key == 'N') key = keymap::key_down;
        else if (key == 'P') key = keymap::key_up;
    }
    if (key == keymap::key_escape) {
        notif_close(app);
    } else if (key == keymap::key_enter || key == keymap::key_kp_enter) {
        if (last >= 0 && st.chosen <= last &&
            !notif_action_label(notif_items(app)[(size_t)st.chosen].kind).empty())
            notif_act(app, st.chosen);
    } else if (key == keymap::key_backspace || key == keymap::key_delete) {
        notif_drop(app, st.chosen);
    } else if (key == keymap::key_down) {
        st.chosen = std::max<int64_t>(0, std::min(st.chosen + 1, last));
    } else if (key == keymap::key_up) {
        st.chosen = std::max<int64_t>(st.chosen - 1, 0);
    } else if (key == keymap::key_home) {
        st.chosen = 0;
    } else if (key == keymap::key_end) {
        st.chosen = std::max<int64_t>(last, 0);
    }
    // Tells the next notif_draw to bring the chosen row into view. The wheel doesn't set it, so
    // scrolling by hand can move the chosen row out of sight.
    st.keys_used = true;
    w.dirty = true;
    return true;
}

// True when the event is the list's and must go no further. Open, the list takes every press and
// release; shut, only a left press on a bell and a release it still has to swallow.
bool notif_mouse(App& app, Window& w, int button, bool press) {
    Notif_State& st = notif_state(app);
    float x = w.pointer_x, y = w.pointer_y;
    if (!st.open) {
        if (!press && st.swallow_release) {
            st.swallow_release = false;
            return true;
        }
        // A press on a bell opens the list and shuts the tip.
        if (press && button == button_left && !notif_items(app).empty())
            for (Pane* p : panes_of(app, w.current_tab)) {
                uikit::Box bell = notif_bell_rect(app, *p, w.ui_scale);
                if (!bell.empty() && inside(bell, x, y)) {
                    st.hint_shut = notif_bell_key(bell);
                    notif_open(app, w, bell);
                    st.swallow_release = true;
                    return true;
                }
            }
        return false;
    }
    if (press) {
        // The last hit drawn is tried first. notif_draw records the panel before the buttons that
        // lie on it, so searching from the front would find the panel for every press.
        for (size_t i = st.hits.size(); i-- > 0;) {
            const Notif_Hit& h = st.hits[i];
            if (!inside(h.box, x, y)) continue;
            // A press on the card itself, or with another button, is taken without effect: it must
            // neither close the list nor reach the split underneath.
            if (button != button_left || h.kind == Notif_Hit_Kind::Panel) return true;
            st.pressed = true;
            st.pressed_kind = h.kind;
            st.pressed_index = h.index;
            w.dirty = true;
            return true;
        }
        // The press outside closes the list, so its release arrives when the list is shut. The
        // mark makes the branch above take it; otherwise the split would see a release without a
        // press.
        st.swallow_release = true;
        notif_close(app);
        return true;
    }
    // A button acts on release, and only when the pointer is still on the one pressed: moving off
    // before letting go cancels it. Kind and index are compared, not boxes, since a redraw in
    // between has rebuilt the hits.
    if (button != button_left || !st.pressed) return true;
    st.pressed = false;
    w.dirty = true;
    for (size_t i = st.hits.size(); i-- > 0;) {
        const Notif_Hit& h = st.hits[i];
        if (!inside(h.box, x, y) || h.kind != st.pressed_kind || h.index != st.pressed_index)
            continue;
        if (h.kind == Notif_Hit_Kind::Action) notif_act(app, h.index);
        else if (h.kind == Notif_Hit_Kind::Dismiss) notif_drop(app, h.index);
        else if (h.kind == Notif_Hit_Kind::Dismiss_All) notif_drop_all(app);
        // The search must end here: dropping the last item closes the list, which clears st.hits
        // and leaves `h` referring to nothing.
        break;
    }
    return true;
}

// True while the pointer is on a bell whose tip is neither up nor shut. A resting pointer sends no
// events, so notif_draw asks for further frames on this answer until the delay has passed.
bool notif_waiting(const App& app) {
    const Notif_State* st = app.notif.p; // none yet: nothing waits
    return st && st->hover_key != 0 && !st->hint && st->hint_shut != st->hover_key && !st->open;
}

namespace {

// The tip over a bell the pointer rests on: one line in a small panel beside the bell, within
// its split's width and the window.
void notif_tip_draw(App& app, Window& w, uikit::Painter& p, const Theme& t, const uikit::Box& bell,
                    const arrange::Rect& split, float W, float H) {
    static constexpr std::string_view tip = "Show your notifications";
    const float s = w.ui_scale, px = 12 * s, m = rnd(8 * s);
    const float bw = rnd(uikit::paint_measure(p, tip, px)) + 2 * m,
                bh = rnd(18 * s) + 2 * m - rnd(2 * s);
    // Limited to the split's width from side to side but to the whole window in height, so the tip
    // may lie outside the split above or below the bell.
    const uikit::Box bounds{std::max(0.0f, split.x0), 0, std::min(W, split.x1), H};
    const uikit::Box b = uikit::label_box_place({}, {bw, bh}, bell, bell, bounds, m).box;
    uikit::panel_shadow(w.batch, p.colours, s, b.x0, b.y0, b.x1, b.y1);
    uikit::paint_text_at(p, tip, b.x0 + m, rnd((b.y0 + b.y1) / 2 + 0.36f * px), px,
                         ui(t.foreground));
}

// Over the list's edges where more rows lie beyond them: bands of the card's colour a pixel
// or so high, 20 points deep in all, strongest at the edge.
void list_fades(render::UI_Batch& b, float s, const uikit::Box& list, const Notif_State& st,
                Colour face) {
    // At scale 1 these are 20 bands of one pixel, their opacity falling from 0.92 at the edge to
    // 0.46 at the eleventh. At scale 2 they are 20 of two pixels. A scale so small that n is 0
    // draws none, and the division by n isn't reached.
    const float h = std::max(rnd(s), 1.0f);
    const int n = (int)(rnd(20 * s) / h);
    for (int i = 0; i < n; ++i) {
        Colour band = face;
        band.a = (1 - (float)i / (float)n) * 0.92f;
        const float d = (float)i * h;
        // The bottom fades while there is more below, the top while there is more above; in the
        // middle of a long list both do.
        if (st.scroll < st.scroll_max)
            render::ui_rect(b, list.x0, list.y1 - d - h, list.x1, list.y1 - d, ui(band));
        if (st.scroll > 0)
            render::ui_rect(b, list.x0, list.y0 + d, list.x1, list.y0 + d + h, ui(band));
    }
}

} // namespace

bool notif_wheel(App& app, Window& w, double notches) {
    Notif_State& st = notif_state(app);
    if (!st.open || st.window != w.id) return false;
    w.dirty = true;
    // Off the card the wheel is still taken, without moving the list, so what lies under it
    // doesn't scroll while it is open.
    if (!inside(st.card, w.pointer_x, w.pointer_y)) return true;
    const double now = (double)monotonic_ns() / 1e9;
    if (uikit::Glide_Slot* slot = uikit::set_slot(st.glides, &st.scroll, st.scroll_max))
        uikit::glide_notch(*slot, -notches * rnd(48 * w.ui_scale), now);
    return true;
}

void notif_draw(App& app, Window& w, float W, float H) {
    Notif_State& st = notif_state(app);
    // The glides move first, so the whole frame is laid out with one scroll offset; a glide still
    // under way asks for another frame.
    if (uikit::glides_tick(st.glides, (double)monotonic_ns() / 1e9)) w.redraw_again = true;
    // The header, the titles and the buttons in the bold cut, the rest in the regular one.
    uikit::Painter p = card_painter(app, w), bold = card_painter_bold(app, w);
    const float s = w.ui_scale;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    // The pointer resting on a split's count (its bell) shows the list for that split, 0.6 s
    // after it came there, until it leaves or presses; a press on the count keeps it open.
    uikit::Box bell;
    const Pane* bell_split = nullptr;
    if (!st.open && &w == app.wins.focused)
        for (Pane* pn : panes_of(app, w.current_tab)) {
            uikit::Box r = notif_bell_rect(app, *pn, s);
            if (!notif_items(app).empty() && !r.empty() && inside(r, w.pointer_x, w.pointer_y))
                bell = r, bell_split = pn;
        }
    bool shows = false;
    // Windows without the focus find no bell above. Stepping for them would set hover_key to 0
    // each time they are drawn and restart the delay of the bell the focused window is timing.
    if (&w == app.wins.focused || st.hover_key == 0) {
        double now = app.wins.sys.time ? app.wins.sys.time() : (double)monotonic_ns() / 1e9;
        shows = notif_tip_step(st, bell.empty() ? 0 : notif_bell_key(bell), now,
                               (w.mouse.buttons & 1) != 0, w.ui.menu_open);
        if (notif_waiting(app)) w.redraw_again = true;
    }
    if (shows && !st.open && bell_split) {
        notif_tip_draw(app, w, p, t, bell, bell_split->rect, W, H);
        return;
    }
    if (!st.open || st.window != w.id) return;
    const uikit::Box anchor = st.anchor;
    std::vector<Notif_Item>& items = notif_items(app);
    if (items.empty()) {
        notif_close(app);
        return;
    }
    // The hits are built anew in each frame along with the drawing, so the boxes notif_mouse
    // searches are those last shown.
    st.hits.clear();
    const float width = notif_width(W, s), head = rnd(44 * s);
    std::vector<Notif_Row> rows = notif_rows(p, items, width);
    // The wanted height is the rows, the header and 4 points at the foot. When notif_place gives
    // less, the difference becomes the way to scroll.
    float content = 0;
    for (const Notif_Row& r : rows) content += r.height;
    uikit::Box c = notif_place(anchor, content + head + rnd(4 * s), width, W, H, s);
    st.card = c;
    Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    Colour m = colour_mix(t.foreground, face, 0.42f);
    Colour muted = contrast_fix(colour_mix(m, face, 0.06f), face, 5);
    uikit::card_shadow_draw(w.batch, p.colours, s, {c.x0, c.y0}, {c.x1, c.y1}, rnd(12 * s));
    float in = std::max(rnd(2 * s), 2.0f), r12 = rnd(12 * s);
    render::ui_round_rect(w.batch, c.x0, c.y0, c.x1, c.y1, r12, ui(t.faint));
    render::ui_round_rect(w.batch, c.x0 + in, c.y0 + in, c.x1 - in, c.y1 - in, r12 - in, ui(face));
    // Recorded first, so that the buttons pushed after it win in notif_mouse's search from the
    // back.
    st.hits.push_back({c, Notif_Hit_Kind::Panel, -1});
    float pad = rnd(16 * s);
    uikit::paint_text_at(bold, "Notifications", c.x0 + pad, rnd(c.y0 + 22 * s + 0.36f * 14 * s),
                         14 * s, ui(t.foreground));
    if (items.size() >= 2)
        button(bold, st, "Dismiss all", false, Notif_Hit_Kind::Dismiss_All, -1, c.x1 - pad,
               c.y0 + rnd(7 * s), true, true);
    // Scrolling, with the chosen row brought into view after a key.
    float top = c.y0 + head, visible = c.y1 - top;
    // With rows of 500 in all and 296 visible at scale 1, the offset goes up to 500 + 4 - 296 =
    // 208; it is 0 when everything fits.
    st.scroll_max = std::max(0.0f, content + rnd(4 * s) - visible);
    // Needs at least one row, which the return for an empty list ensures: the clamp's upper bound
    // would be -1 otherwise. The offset is bounded anew as well, because dropped rows or a resized
    // window can shrink its range between frames.
    st.chosen = std::clamp<int64_t>(st.chosen, 0, (int64_t)rows.size() - 1);
    st.scroll = std::clamp(st.scroll, 0.0f, st.scroll_max);
    // Read and cleared in one go: one key causes one scroll, and a later wheel turn isn't pulled
    // back to the chosen row.
    if (std::exchange(st.keys_used, false)) {
        float at = 0;
        for (int64_t i = 0; i < st.chosen; ++i) at += rows[(size_t)i].height;
        const float h = rows[(size_t)st.chosen].height;
        // The offset glides to the nearest one that shows the whole row.
        const float to = at < st.scroll                 ? at
                         : at + h > st.scroll + visible ? at + h - visible
                                                        : st.scroll;
        if (to != st.scroll)
            if (uikit::Glide_Slot* slot = uikit::set_slot(st.glides, &st.scroll, st.scroll_max)) {
                uikit::glide_ease(*slot, std::clamp(to, 0.0f, st.scroll_max),
                                  (double)monotonic_ns() / 1e9);
                w.redraw_again = true;
            }
    }
    // The rows are cut to the list below the header, within whatever clip was set before; it is
    // put back after the loop, or later drawing into this batch would be cut as well.
    float kept[4] = {w.batch.clip[0], w.batch.clip[1], w.batch.clip[2], w.batch.clip[3]};
    w.batch.clip[0] = std::max(kept[0], c.x0);
    w.batch.clip[1] = std::max(kept[1], top);
    w.batch.clip[2] = std::min(kept[2], c.x1);
    w.batch.clip[3] = std::min(kept[3], c.y1);
    float y = top - st.scroll;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Notif_Row& r = rows[i];
        bool chosen = (int64_t)i == st.chosen;
        if (chosen) {
            uikit::Box hl{c.x0 + rnd(8 * s), y, c.x1 - rnd(8 * s), y + r.height - rnd(4 * s)};
            render::ui_elevation_shadow(w.batch, app.settings.vars.mark_shadow, t.dark,
                                        {hl.x0, hl.y0}, {hl.x1, hl.y1}, rnd(9 * s), s);
            render::ui_round_rect(w.batch, hl.x0, hl.y0, hl.x1, hl.y1, rnd(9 * s),
                                  ui(colour_mix(face, t.accent, 0.14f)));
        }
        uikit::paint_text_at(bold, r.texts.title, c.x0 + pad, y + rnd(20 * s), 13 * s,
                             ui(t.foreground));
        for (size_t l = 0; l < r.lines.size(); ++l)
            uikit::paint_text_at(p, r.lines[l], c.x0 + pad,
                                 y + rnd(39 * s) + (float)l * rnd(18 * s), 12.5f * s, ui(muted));
        float by = y + r.height - rnd(44 * s);
        // The clip cuts what is drawn but not the hit boxes. Buttons are therefore left out unless
        // they fit whole, or one scrolled under the header could be pressed there, over "Dismiss
        // all".
        if (by >= top && by + rnd(30 * s) <= c.y1) {
            float bx = c.x0 + pad;
            // `bx` moves on only when there is an action, so Dismiss takes the first place in rows
            // without one. The chosen row's action is drawn as the primary button, the one Enter
            // works on.
            if (!r.action.empty())
                bx += button(bold, st, r.action, chosen, Notif_Hit_Kind::Action, (int64_t)i, bx, by,
                             false, true) +
                      rnd(8 * s);
            button(bold, st, "Dismiss", false, Notif_Hit_Kind::Dismiss, (int64_t)i, bx, by, false,
                   true);
        }
        y += r.height;
        // No line next to the highlight, on either side, nor after the last row.
        bool next_chosen = (int64_t)i + 1 == st.chosen;
        if (i + 1 < rows.size() && !chosen && !next_chosen)
            render::ui_rect(w.batch, c.x0 + pad, y - std::max(1.0f, rnd(s)), c.x1 - pad, y,
                            ui(t.faint));
    }
    std::copy(kept, kept + 4, w.batch.clip);
    // Drawn last, over the rows, and inside the border so that the fades don't cover it.
    if (st.scroll_max > 0) list_fades(w.batch, s, {c.x0 + in, top, c.x1 - in, c.y1 - in}, st, face);
}

ctl::Answer ctl_notifications(App& app, Window& w, const ctl::Words& words) {
    Notif_State& st = notif_state(app);
    std::vector<Notif_Item>& items = notif_items(app);
    std::string_view sub = words.size() > 1 ? std::string_view(words[1]) : "list";
    // N from the third word: digits only, an empty word counting as 0.
    auto number = [&](size_t at, int64_t* out) {
        if (words.size() <= at) return false;
        int64_t n = 0;
        for (char ch : words[at]) {
            // The limit is tested before multiplying: n is at most 1,000,000,000 there, so the
            // next value fits easily however many digits the word has.
            if (ch < '0' || ch > '9' || n > 1'000'000'000) return false;
            n = n * 10 + (ch - '0');
        }
        *out = n;
        // Also the range check: with no items even 0 is refused, and callers use the number only
        // when this is true.
        return n < (int64_t)items.size();
    };
    if (sub == "list") {
        std::string out;
        for (size_t i = 0; i < items.size(); ++i) {
            Notif_Texts t = notif_texts(items[i]);
            out += base::str_printf("%zu\t%s\t%s\t%s\t%s\n", i, items[i].kind.c_str(),
                                    t.title.c_str(), t.body.c_str(),
                                    std::string(notif_action_label(items[i].kind)).c_str());
        }
        return done(out);
    }
    if (sub == "state")
        return done(
            base::str_printf("open %s\ncount %zu\nchosen %lld\nscrolls %s\noffset %lld\nhint %s",
                             st.open ? "true" : "false", items.size(), (long long)st.chosen,
                             st.scroll_max > 0 ? "true" : "false", (long long)st.scroll,
                             st.hint ? "true" : "false"));
    if (sub == "open") return notif_open(app, w, {}) ? done("ok") : failed("none waiting");
    if (sub == "close") {
        notif_close(app);
        return done("ok");
    }
    if (sub == "act" || sub == "dismiss") {
        int64_t n = 0;
        if (!number(2, &n)) return failed("no such notification");
        if (sub == "act") notif_act(app, n);
        else notif_drop(app, n);
        return done("ok");
    }
    if (sub == "dismiss-all") {
        notif_drop_all(app);
        return done("ok");
    }
    if (sub == "seed") {
        // Adds an item by hand, in a test run only; without a fourth word its data is an empty
        // object, so its title comes from its kind.
        if (words.size() < 3 || words[2].empty() || !test_run()) return failed(usage);
        items.push_back({(int64_t)items.size() + 1, words[2], words.size() > 3 ? words[3] : "{}",
                         monotonic_ns()});
        w.dirty = true;
        return done("ok");
    }
    if ((sub == "point" || sub == "press") && words.size() > 2) {
        // The hits and the card are in the pixels of the window that shows the list, so the
        // pointer has to be set there and not in the window the command came to.
        Window* lw = st.open ? list_window(app) : &w;
        if (!lw) lw = &w;
        float x = 0, y = 0;
        bool found = false;
        auto centre = [&](const uikit::Box& b) {
            x = (b.x0 + b.x1) / 2;
            y = (b.y0 + b.y1) / 2;
            found = true;
        };
        const std::string& target = words[2];
        if (target == "outside" && st.open) {
            // 20 points left of and above the card; where that falls outside the window, 20 past
            // its right or lower edge instead. Being off on one axis is enough to be outside.
            x = st.card.x0 - rnd(20 * lw->ui_scale);
            y = st.card.y0 - rnd(20 * lw->ui_scale);
            if (x < 0) x = st.card.x1 + rnd(20 * lw->ui_scale);
            if (y < 0) y = st.card.y1 + rnd(20 * lw->ui_scale);
            found = true;
        } else if (target == "words") {
            for (Pane* p : panes_of(app, lw->current_tab))
                if (uikit::Box b = notif_bell_rect(app, *p, lw->ui_scale); !b.empty() && !found)
                    centre(b);
        } else if (target == "all") {
            // Buttons are found among the hits of the last drawing, so a target that wasn't drawn,
            // such as a row scrolled out of view, fails with the usage text.
            for (const Notif_Hit& h : st.hits)
                if (h.kind == Notif_Hit_Kind::Dismiss_All) centre(h.box);
        } else if (target == "action" || target == "dismiss") {
            int64_t n = 0;
            Notif_Hit_Kind k =
                target == "action" ? Notif_Hit_Kind::Action : Notif_Hit_Kind::Dismiss;
            if (number(3, &n))
                for (const Notif_Hit& h : st.hits)
                    if (h.kind == k && h.index == n) centre(h.box);
        }
        if (!found) return failed(usage);
        lw->pointer_x = x;
        lw->pointer_y = y;
        lw->dirty = true;
        // `press` goes through the mouse hook as a press and a release, so it takes the path of a
        // real click; `point` only moves the pointer and asks for a redraw.
        if (sub == "press" && app.hooks.mouse_button) {
            app.hooks.mouse_button(app, *lw, button_left, action_press, 0);
            app.hooks.mouse_button(app, *lw, button_left, action_release, 0);
        }
        return done("ok");
    }
    return failed(usage);
}

namespace {

void notifications_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    notif_draw(app, w, width, height);
}
Take notifications_layer_key(App& app, Window& w, int key, int mods) {
    if (!notif_key(app, w, key, mods)) return Take::Pass;
    return w.ui.alarm_open ? Take::Typed : Take::Taken; // a key that opened the alarm prompt
}
bool notifications_layer_wheel(App& app, Window& w, float, float, double notches, double) {
    return notif_wheel(app, w, notches);
}
bool notifications_layer_pointer(App& app, Window& w, int button, int action, int, float, float) {
    // Anything that isn't a press is passed on as a release.
    return notif_mouse(app, w, button, action == action_press);
}
bool notifications_layer_up(App& app, Window& w) {
    // A `window` of 0 matches any window. Both `modal` and `covers` in the table below ask this
    // function, so they agree on when the list is up.
    const Notif_State& st = notif_state(app);
    return st.open && (st.window == 0 || st.window == w.id);
}
Layer_Box notifications_layer_covers(App& app, Window& w) {
    return notifications_layer_up(app, w) ? layer_box(notif_state(app).card) : Layer_Box{};
}

} // namespace

// The row by which the window's layers reach the list. C++ wants designated members in the order
// Layer declares them, so a new one can't simply be added at the end.
constexpr Layer notifications_layer = {.name = "notifications",
                                       .draw = notifications_layer_draw,
                                       .key = notifications_layer_key,
                                       .pointer = notifications_layer_pointer,
                                       .motion = hover_redraw,
                                       .wheel = notifications_layer_wheel,
                                       .covers = notifications_layer_covers,
                                       .modal = notifications_layer_up};

} // namespace app
