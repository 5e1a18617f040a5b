// The "Share this split" sheet: its state and keys (pure, tested alone), and the program's
// side that opens it, draws it and takes its presses. Covered by
// src/app/watch/test/ask_test.cpp.
#include "src/app/watch/ask.h"

#include <algorithm>
#include <cmath>

#include "keymap/keymap.h"
#include "kivocloud/people.h"
#include "render/ui/ui_draw.h"
#include "src/app/account/account.h"
#include "src/app/cards/note.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/watch/watch.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

constexpr const char* stop_texts[] = {"Never", "15 minutes", "1 hour", "4 hours", "8 hours"};
constexpr const char* earlier_texts[] = {"From now on", "Include the screen now"};
constexpr const char* labels[] = {"With", "Hide secrets", "Pause at password prompts",
                                  "Earlier output", "Stop after"};
constexpr const char* descriptions[] = {
    "One friend. They must accept first.",
    "Lines that look like keys or passwords are hidden before they are sent.",
    "Your friend's view pauses while a program asks for a password.",
    "What was on your screen before you started.", "Sharing ends by itself."};
constexpr const char* notes[] = {
    "Look only: your screen is sent, and your friend's typing never reaches your terminal.",
    "Only you and your friend can read it. Our server passes it on and keeps nothing."};

bool has_list(const Watch_Ask& a, int place) {
    return place == Stop_After || place == Earlier || (place == With && !a.friends.empty());
}

int choice_of(const Watch_Ask& a, int place) {
    return place == With ? a.selected : place == Earlier ? (a.earlier ? 1 : 0) : a.stop_after;
}

void choice_set(Watch_Ask& a, int place, int v) {
    if (v < 0 || v >= ask_choices(a, place)) return;
    if (place == With) a.selected = v;
    else if (place == Earlier) a.earlier = v == 1;
    else if (place == Stop_After) a.stop_after = v;
}

std::string choice_text(const Watch_Ask& a, int place, int i) {
    if (place == With) return a.friends.empty() ? "No friends yet" : a.friends[(size_t)i];
    return place == Earlier ? earlier_texts[i] : stop_texts[i];
}

int step_focus(const Watch_Ask& a, int delta) {
    int f = a.focus;
    do f = (f + delta + ask_places) % ask_places;
    while (f == Share && a.friends.empty());
    return f;
}

Ask_Do toggle(Watch_Ask& a) {
    switch (a.focus) {
    case Hide: a.hide = !a.hide; break;
    case Pause: a.pause = !a.pause; break;
    case Share: return a.friends.empty() ? Ask_Do::None : Ask_Do::Share;
    case Cancel: return Ask_Do::Close;
    default:
        if (has_list(a, a.focus)) {
            a.open_list = a.focus;
            a.highlight = choice_of(a, a.focus);
        }
        break;
    }
    return Ask_Do::None;
}

void keep_highlight_shown(Watch_Ask& a) {
    int vis = std::max(a.visible, 1);
    if (a.highlight < a.scroll) a.scroll = a.highlight;
    if (a.highlight >= a.scroll + vis) a.scroll = a.highlight - vis + 1;
    a.scroll = std::max(a.scroll, 0);
}

} // namespace

void ask_open(Watch_Ask& a, std::vector<std::string> friends, bool hide, bool pause, bool earlier,
              int64_t minutes) {
    std::string remembered = a.remembered;
    a = Watch_Ask{};
    a.remembered = remembered;
    a.open = true;
    a.friends = std::move(friends);
    a.hide = hide;
    a.pause = pause;
    a.earlier = earlier;
    a.stop_after = 2;
    for (int i = 0; i < 5; i++)
        if (stop_minutes[i] == minutes) a.stop_after = i;
    for (size_t i = 0; i < a.friends.size(); i++)
        if (a.friends[i] == a.remembered) a.selected = (int)i;
    a.focus = a.friends.empty() ? Cancel : a.friends.size() == 1 ? Share : With;
}

int ask_choices(const Watch_Ask& a, int place) {
    return place == With         ? (int)a.friends.size()
           : place == Earlier    ? 2
           : place == Stop_After ? 5
                                 : 0;
}

bool ask_list_below(int rows, float row_h, float below, float above) {
    return rows * row_h <= below || below > above;
}

Ask_Do ask_key(Watch_Ask& a, int key, int mods) {
    const bool shift = mods & glfw_mod_shift;
    if (a.open_list >= 0) {
        int n = ask_choices(a, a.open_list);
        if (key == keymap::key_space || key == keymap::key_enter || key == keymap::key_kp_enter) {
            choice_set(a, a.open_list, a.highlight);
            a.open_list = -1;
        } else if (key == keymap::key_escape) {
            a.open_list = -1;
        } else if (key == keymap::key_down) {
            a.highlight = std::min(a.highlight + 1, n - 1);
        } else if (key == keymap::key_up) {
            a.highlight = std::max(a.highlight - 1, 0);
        } else if (key == keymap::key_home) {
            a.highlight = 0;
        } else if (key == keymap::key_end) {
            a.highlight = n - 1;
        }
        keep_highlight_shown(a);
        return Ask_Do::None;
    }
    switch (key) {
    case keymap::key_space: return toggle(a);
    case keymap::key_enter:
    case keymap::key_kp_enter:
        // Without friends there is nobody to share with: the sheet stays as it is.
        if (a.focus == Cancel) return Ask_Do::Close;
        return a.friends.empty() ? Ask_Do::None : Ask_Do::Share;
    case keymap::key_escape: return Ask_Do::Close;
    case keymap::key_tab: a.focus = step_focus(a, shift ? -1 : 1); break;
    case keymap::key_down: a.focus = step_focus(a, 1); break;
    case keymap::key_up: a.focus = step_focus(a, -1); break;
    case keymap::key_right:
    case keymap::key_left: {
        int d = key == keymap::key_right ? 1 : -1;
        if (a.focus == Hide) a.hide = d > 0;
        else if (a.focus == Pause) a.pause = d > 0;
        else if (a.focus == Share || a.focus == Cancel)
            a.focus = d > 0 ? Cancel : a.friends.empty() ? Cancel : Share;
        else choice_set(a, a.focus, choice_of(a, a.focus) + d);
        break;
    }
    default: break;
    }
    return Ask_Do::None;
}

// ---- the program's side ----

namespace {

render::UI_Color uic(Colour c) { return {c.r, c.g, c.b, c.a}; }
float rnd(float v) { return std::round(v); }
bool inside(const uikit::Box& b, float x, float y) {
    return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1;
}

std::vector<std::string> friends_offered(App& app) {
    std::vector<std::string> out;
    // A test's list of friends (the relay folder's) stands for the contact list.
    const std::string list = env_set("KIVO_TEST") ? env_text("KIVOTERM_WATCH_FRIENDS") : "";
    if (!list.empty()) {
        size_t at = 0;
        while (at <= list.size()) {
            size_t comma = list.find(',', at);
            if (comma == std::string::npos) comma = list.size();
            if (comma > at) out.push_back(list.substr(at, comma - at));
            at = comma + 1;
        }
        return out;
    }
    // Every contact, in the list's order; one whose key has not come yet is offered too, and
    // starting a share with them says so.
    Cloud_State& cs = cloud_state(app);
    if (cs.started && kivocloud::signed_in(&cs.account))
        for (const kivocloud::Person& p : cs.people.persons)
            if (p.state == kivocloud::Person_State::Contact)
                out.push_back(kivocloud::person_name(p));
    return out;
}

void share_now(App& app, Watch_Ask& a) {
    if (a.friends.empty()) return;
    Pane* p = pane_by_id(app, a.pane);
    if (!p) {
        a.open = false;
        return;
    }
    Share_Choices c;
    c.friend_name = a.friends[(size_t)a.selected];
    c.mask = a.hide;
    c.hold = a.pause;
    c.earlier = a.earlier;
    c.minutes = stop_minutes[a.stop_after];
    bool ok;
    std::string msg = watch_share_start(app, *p, c, &ok);
    if (!ok) {
        a.error = msg;
        return;
    }
    a.remembered = c.friend_name;
    p->notice = msg;
    a.open = false;
}

void act(App& app, Watch_Ask& a, Ask_Do d) {
    if (d == Ask_Do::Share) share_now(app, a);
    else if (d == Ask_Do::Close) a.open = false;
}

} // namespace

void watch_ask_open(App& app, Window& w) {
    Watch_Ask& a = watch_ask_of(app);
    Pane* p = w.focused;
    if (!p || a.open || !watch_available(app) || watch_split_busy(app, *p)) return;
    const Setting_Vars& v = app.settings.vars;
    ask_open(a, friends_offered(app), v.share_mask, v.share_hold, v.share_earlier, v.share_minutes);
    a.window = &w;
    a.pane = p->id;
    w.dirty = true;
}

bool watch_ask_key(App& app, Window& w, int key, int mods) {
    Watch_Ask& a = watch_ask_of(app);
    if (!a.open || a.window != &w) return false;
    act(app, a, ask_key(a, key, mods));
    w.dirty = true;
    return true;
}

bool watch_ask_wheel(App& app, Window& w, double notches) {
    Watch_Ask& a = watch_ask_of(app);
    if (!a.open || a.window != &w) return false;
    const int rows = a.open_list >= 0 ? ask_choices(a, a.open_list) : 0;
    const int vis = std::max(a.visible, 1);
    if (rows > 0 && notches != 0) {
        a.scroll = std::clamp(a.scroll + (notches > 0 ? -1 : 1), 0, std::max(rows - vis, 0));
        // The highlight stays among the rows shown, so the drawing keeps the list where it is.
        a.highlight = std::clamp(a.highlight, a.scroll, a.scroll + vis - 1);
        w.dirty = true;
    }
    return true; // taken even when nothing moves
}

bool watch_ask_press(App& app, Window& w, float x, float y) {
    Watch_Ask& a = watch_ask_of(app);
    if (!a.open || a.window != &w) return false;
    w.dirty = true;
    if (a.open_list >= 0) {
        if (inside(a.list_box, x, y) && a.item_h > 0) {
            int i = a.scroll + (int)((y - a.list_box.y0) / a.item_h);
            if (i >= 0 && i < ask_choices(a, a.open_list)) choice_set(a, a.open_list, i);
        }
        a.open_list = -1;
        return true;
    }
    for (int i = 0; i < ask_places; i++) {
        if (!inside(a.places[i], x, y) || (i == Share && a.friends.empty())) continue;
        a.focus = i;
        act(app, a, ask_key(a, keymap::key_space, 0));
        break;
    }
    return true;
}

void watch_ask_draw(App& app, Window& w, float W, float H) {
    Watch_Ask& a = watch_ask_of(app);
    if (!a.open || a.window != &w || app.wins.question_elsewhere == &w) return;
    if (!pane_by_id(app, a.pane)) {
        a.open = false;
        return;
    }
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p = card_painter(app, w);
    render::UI_Batch& b = w.batch;
    const float u = w.ui_scale;
    float widest = 0;
    for (int place : {With, Earlier, Stop_After})
        for (int i = 0; i < std::max(1, ask_choices(a, place)); i++)
            widest = std::max(widest, uikit::paint_measure(p, choice_text(a, place, i), 14 * u));
    const float control_w = rnd(std::max(180 * u, widest + 44 * u));
    auto height_of = [&](bool compact) {
        float pad = rnd((compact ? 16 : 24) * u), pitch = rnd((compact ? 44 : 60) * u);
        float h = pad + rnd(26 * u) + 5 * pitch + rnd(16 * u) + rnd(36 * u) + pad;
        if (!compact) h += 2 * rnd(20 * u);
        if (!a.error.empty()) h += rnd(20 * u);
        return h;
    };
    float label_w = 0;
    for (const char* l : labels) label_w = std::max(label_w, uikit::paint_measure(p, l, 14 * u));
    float full_w = std::max(rnd(520 * u), label_w + rnd(32 * u) + control_w);
    for (const char* n : notes) full_w = std::max(full_w, uikit::paint_measure(p, n, 12 * u));
    bool compact = height_of(false) > H || full_w + 2 * rnd(24 * u) > W;
    const float pad = rnd((compact ? 16 : 24) * u), pitch = rnd((compact ? 44 : 60) * u);
    const float inner =
        compact ? std::max(rnd(360 * u), label_w + rnd(32 * u) + control_w) : full_w;
    const float cw = inner + 2 * pad, ch = height_of(compact);
    const float x0 = rnd((W - cw) / 2), y0 = rnd(std::max(0.f, (H - ch) / 2));
    a.card = {x0, y0, x0 + cw, y0 + ch};

    render::ui_rect(b, 0, 0, W, H, {0, 0, 0, 0.35f});
    uikit::panel_shadow(b, p.colours, u, x0, y0, x0 + cw, y0 + ch);
    Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    render::UI_Color text = uic(contrast_fix_2(colour_mix(t.foreground, face, 0.06f), face, 8));
    render::UI_Color muted = uic(contrast_fix_2(colour_mix(t.foreground, face, 0.35f), face, 5));
    float y = y0 + pad;
    uikit::paint_text_at(p, "Share this split", x0 + pad, y + rnd(13 * u + 0.36f * 18 * u), 18 * u,
                         text);
    y += rnd(26 * u);
    const float cx0 = x0 + cw - pad - control_w, cx1 = x0 + cw - pad;
    for (int row = 0; row < 5; row++) {
        float mid = y + pitch / 2;
        float label_y = compact ? mid + 0.36f * 14 * u : mid - rnd(4 * u);
        uikit::paint_text_at(p, labels[row], x0 + pad, label_y, 14 * u, text);
        if (!compact)
            uikit::paint_text_at(p, descriptions[row], x0 + pad, label_y + rnd(17 * u), 12 * u,
                                 muted);
        uikit::Box box;
        if (row == Hide || row == Pause) {
            bool on = row == Hide ? a.hide : a.pause;
            box = {cx1 - rnd(40 * u), mid - rnd(11 * u), cx1, mid + rnd(11 * u)};
            Colour track = on ? t.accent : colour_mix(face, t.foreground, 0.25f);
            render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, rnd(11 * u), uic(track));
            float kx = on ? box.x1 - rnd(20 * u) : box.x0 + rnd(2 * u);
            render::ui_round_rect(b, kx, box.y0 + rnd(2 * u), kx + rnd(18 * u), box.y1 - rnd(2 * u),
                                  rnd(9 * u), uic(t.background));
        } else {
            box = {cx0, mid - rnd(17 * u), cx1, mid + rnd(17 * u)};
            Colour fill = colour_mix(face, t.foreground, 0.07f);
            render::ui_round_rect(b, box.x0, box.y0, box.x1, box.y1, rnd(6 * u), uic(fill));
            uikit::paint_text_at(p, choice_text(a, row, choice_of(a, row)), box.x0 + rnd(12 * u),
                                 mid + 0.36f * 14 * u, 14 * u, text);
            uikit::paint_text_at(p, "\xe2\x96\xbe", box.x1 - rnd(22 * u), mid + 0.36f * 14 * u,
                                 14 * u, muted);
        }
        a.places[row] = box;
        y += pitch;
    }
    if (!compact)
        for (const char* n : notes) {
            uikit::paint_text_at(p, n, x0 + pad, y + rnd(14 * u), 12 * u, muted);
            y += rnd(20 * u);
        }
    if (!a.error.empty()) {
        uikit::paint_text_at(p, a.error, x0 + pad, y + rnd(14 * u), 12 * u, uic(t.accent));
        y += rnd(20 * u);
    }
    y += rnd(16 * u);
    const float bw = rnd(104 * u), bh = rnd(36 * u);
    a.places[Cancel] = {cx1 - bw, y, cx1, y + bh};
    a.places[Share] = {cx1 - 2 * bw - rnd(8 * u), y, cx1 - bw - rnd(8 * u), y + bh};
    for (int i : {Share, Cancel}) {
        const uikit::Box& r = a.places[i];
        bool primary = i == Share && !a.friends.empty();
        Colour fill = primary ? t.accent : colour_mix(face, t.foreground, 0.07f);
        if (i == Share && a.friends.empty()) fill = colour_mix(face, t.foreground, 0.03f);
        render::ui_round_rect(b, r.x0, r.y0, r.x1, r.y1, rnd(6 * u), uic(fill));
        const char* l = i == Share ? "Share" : "Cancel";
        float lw = uikit::paint_measure(p, l, 14 * u);
        uikit::paint_text_at(
            p, l, rnd((r.x0 + r.x1 - lw) / 2), rnd((r.y0 + r.y1) / 2 + 0.36f * 14 * u), 14 * u,
            uic(contrast_fix_2(t.foreground, fill, i == Share && a.friends.empty() ? 2.5f : 8)));
    }
    if (a.open_list < 0) {
        const uikit::Box& f = a.places[a.focus];
        float o = rnd(3 * u);
        render::ui_round_rect(b, f.x0 - o, f.y0 - o, f.x1 + o, f.y0, rnd(2 * u), uic(t.accent));
        render::ui_round_rect(b, f.x0 - o, f.y1, f.x1 + o, f.y1 + o, rnd(2 * u), uic(t.accent));
        render::ui_round_rect(b, f.x0 - o, f.y0, f.x0, f.y1, 0, uic(t.accent));
        render::ui_round_rect(b, f.x1, f.y0, f.x1 + o, f.y1, 0, uic(t.accent));
        return;
    }
    const uikit::Box& box = a.places[a.open_list];
    int n = ask_choices(a, a.open_list);
    a.item_h = rnd(30 * u);
    float below = H - box.y1, above = box.y0;
    bool down = ask_list_below(n, a.item_h, below, above);
    a.visible = std::max(1, std::min(n, (int)((down ? below : above) / a.item_h)));
    keep_highlight_shown(a);
    float lh = a.visible * a.item_h;
    a.list_box = down ? uikit::Box{box.x0, box.y1, box.x1, box.y1 + lh}
                      : uikit::Box{box.x0, box.y0 - lh, box.x1, box.y0};
    uikit::panel_shadow(b, p.colours, u, a.list_box.x0, a.list_box.y0, a.list_box.x1,
                        a.list_box.y1);
    for (int k = 0; k < a.visible && a.scroll + k < n; k++) {
        int i = a.scroll + k;
        float iy = a.list_box.y0 + k * a.item_h;
        if (i == a.highlight)
            render::ui_rect(b, a.list_box.x0, iy, a.list_box.x1, iy + a.item_h,
                            uic(colour_mix(face, t.accent, 0.35f)));
        uikit::paint_text_at(p, choice_text(a, a.open_list, i), a.list_box.x0 + rnd(12 * u),
                             iy + a.item_h / 2 + 0.36f * 14 * u, 14 * u, text);
    }
}

namespace {

// The share sheet, while open in this window, takes every key and button event.
bool share_layer_open(App& app, Window& w) {
    return watch_ask_of(app).open && watch_ask_of(app).window == &w;
}
void share_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    watch_ask_draw(app, w, width, height);
}
Take share_layer_key(App& app, Window& w, int key, int mods) {
    return watch_ask_key(app, w, key, mods) ? Take::Taken : Take::Pass;
}
// The sheet has no text field: what is typed while it stands goes nowhere, not to the split.
bool share_layer_char(App& app, Window& w, uint32_t) { return share_layer_open(app, w); }
bool share_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    if (is_left_press(button, action)) watch_ask_press(app, w, x, y);
    return true;
}
bool share_layer_wheel(App& app, Window& w, float, float, double notches, double) {
    return watch_ask_wheel(app, w, notches);
}
Layer_Box share_layer_covers(App& app, Window& w) {
    return share_layer_open(app, w) ? window_box(app, w) : Layer_Box{};
}

} // namespace

constexpr Layer share_sheet_layer = {.name = "share sheet",
                                     .open = share_layer_open,
                                     .draw = share_layer_draw,
                                     .key = share_layer_key,
                                     .character = share_layer_char,
                                     .pointer = share_layer_pointer,
                                     .wheel = share_layer_wheel,
                                     .covers = share_layer_covers,
                                     .modal = share_layer_open};

} // namespace app
