// The jump list: following the focused split's typed line, asking the jump worker, taking its
// answers, the card's fade, keys, picking a folder and drawing with the typed words marked.
// Covered by src/histpanel/test/histpanel_test.cpp and
// src/app/program/test/kivoterm_window_input_test.cpp.
#include "src/app/history/jump_list.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "base/clock.h"
#include "history/jump_worker.h"
#include "reducemotion/reducemotion.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/history/panel_view.h"
#include "src/app/history/recorder.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"
#include "uikit/paint.h"

namespace app {

// The jump list of the program, held by the App: the line it follows and its rows.
struct Jump_List {
    // Compared with the typed line at each tick; a difference is what sends a new question to the
    // worker.
    std::string query; // the typed line the rows belong to; empty when none
    int64_t split = 0; // the split whose typed line is followed
    std::vector<std::string> words, rows;
    // Index into rows; -1 while none is chosen, and then Enter is left to the shell.
    int64_t selection = -1;
    bool shown = false;
    // Monotonic nanoseconds. A hide_at of 0 means that no fade-out is running; shown stays true
    // until the fade has ended.
    int64_t shown_at = 0, hide_at = 0, activity = 0;
    // The typed line closed by Escape or a pick. The list stays closed while the line still reads
    // the same, and a different jump line clears it.
    std::string dismissed;
    // The worker's number for the current question, by which its answers are collected.
    uint64_t ask = 0;
    int64_t asked_at = 0, answers_taken = 0;
    float card[4] = {}; // as last drawn; zero when not drawn
};

namespace {

// The length of the fade-in and of the fade-out.
constexpr int64_t fade_ns = 140'000'000;
// Counted from the last new query or handled key, and applied only while no row is chosen.
constexpr int64_t idle_hide_ns = 5'000'000'000;

Jump_List& list(App& app) { return held_get(app.jump_list); }

float rnd(float v) { return std::round(v); }

// Looks the split up by its id at each use instead of keeping a pointer, so a split that is no
// longer in the list gives null.
Pane* list_pane(App& app) {
    for (Pane* p : app.wins.panes)
        if (p->id == list(app).split) return p;
    return nullptr;
}

Typed_Line typed_of(App& app, const Pane& p) {
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, p) : nullptr;
    return snap ? typed_line(*snap) : Typed_Line{};
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first call starts the fade-out and later ones leave its start alone. jump_list_tick calls
// this again at each tick while the line is no jump, so restarting the clock would keep the card
// from ever fading.
void hide(Jump_List& l, int64_t now) {
    if (l.shown && l.hide_at == 0) l.hide_at = now;
}

// Replaces the typed line with "j" and the quoted folder, then presses Enter, all as keys and text
// sent to the shell.
void jump_pick(App& app, Window& w, int64_t index) {
    Jump_List& l = list(app);
    Pane* p = list_pane(app);
    term::Session* s = p ? p->session.load() : nullptr;
    if (!s || index < 0 || index >= int64_t(l.rows.size())) return;
    Typed_Line typed = typed_of(app, *p);
    // Quoted for the program running in the split. All the checks come before the first key is
    // sent, so a pick that cannot be done leaves the typed line untouched.
    std::optional<std::string> folder = shell_quote_for(p->program_name, l.rows[size_t(index)]);
    if (!typed.known || !folder) return;
    // The cursor may stand inside the line, and Backspace removes only what is to its left, so End
    // goes first.
    term::session_key(*s, {term::Key::End, 0}, {0, 0});
    for (int64_t i = 0; i < typed.count; ++i)
        term::session_key(*s, {term::Key::Backspace, 0}, {0, 0});
    term::session_text(*s, "j " + *folder);
    term::session_key(*s, {term::Key::Enter, 0}, {0, 0});
    // Keeps the next ticks from opening the list again while the old line is still on the screen.
    l.dismissed = l.query;
    hide(l, base::monotonic_ns());
    w.last_activity = base::monotonic_ns();
    // The jump was the person's: the split's beacon stops, quietly.
    if (app.hooks.input_seen) app.hooks.input_seen(app, w);
}

// Draws the text with every occurrence of a word (ASCII case folded, the earliest first, the
// first word on a tie) in the mark colour; returns the x where it ends.
float path_draw(App& app, render::UI_Batch& b, std::string_view text, float x, float baseline,
                float px, render::UI_Color ink, render::UI_Color mark,
                const std::vector<std::string>& words) {
    auto label = [&](std::string_view t, render::UI_Color c) {
        if (!t.empty() && app.wins.view.label)
            x += app.wins.view.label(app, b, x, baseline, px, t, c);
    };
    auto lower = [](char c) { return char(std::tolower((unsigned char)c)); };
    // Each round draws the plain text before the nearest match, then the match, and goes on with
    // the rest. Matches therefore never overlap: with the words "src" and "rc", "src" is marked
    // once, whole.
    while (!text.empty()) {
        size_t best = std::string_view::npos, best_len = 0;
        for (const std::string& w : words) {
            // An empty word would match at 0 with no length and the loop would never move on.
            if (w.empty() || w.size() > text.size()) continue;
            auto it = std::search(text.begin(), text.end(), w.begin(), w.end(),
                                  [&](char a, char c) { return lower(a) == lower(c); });
            size_t at = size_t(it - text.begin());
            // The strict comparison keeps the earlier word when two match at the same place.
            if (it != text.end() && (best == std::string_view::npos || at < best)) {
                best = at;
                best_len = w.size();
            }
        }
        if (best == std::string_view::npos) {
            label(text, ink);
            break;
        }
        label(text.substr(0, best), ink);
        label(text.substr(best, best_len), mark);
        text.remove_prefix(best + best_len);
    }
    return x;
}

render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

} // namespace

// Reads "j" or "jc" followed by a blank, then the words split at blanks: "jc foo bar" gives child
// and two words. "json" and a bare "j" are no jumps, while "j " is one without words.
Jump_Line jump_line_parse(std::string_view typed) {
    Jump_Line out;
    while (!typed.empty() && is_blank(typed.front())) typed.remove_prefix(1);
    std::string_view rest;
    bool child = false;
    if (typed.size() >= 3 && typed.starts_with("jc") && is_blank(typed[2])) {
        child = true;
        rest = typed.substr(3);
    } else if (typed.size() >= 2 && typed[0] == 'j' && is_blank(typed[1])) {
        rest = typed.substr(2);
    } else {
        return out;
    }
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    // A leading dash means an option and not a folder, so no list is offered.
    if (rest.starts_with("-")) return out;
    out.is_jump = true;
    out.child = child;
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end])) ++end;
        out.words.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    }
    return out;
}

std::string path_tail(std::string_view path, std::string_view home,
                      const std::function<bool(std::string_view)>& too_wide) {
    // Drops slashes at the end so that a home of "/home/u/" still matches, but keeps a lone "/".
    auto trimmed = [](std::string_view t) {
        while (t.size() > 1 && t.back() == '/') t.remove_suffix(1);
        return t;
    };
    std::string out(path);
    std::string_view h = trimmed(home);
    // The character after the home must be a slash or the end: with the home "/home/u",
    // "/home/u/src" becomes "~/src" while "/home/user" stays whole. A home of "/" is not
    // shortened.
    if (!h.empty() && h != "/" && path.starts_with(h) &&
        (path.size() == h.size() || path[h.size()] == '/'))
        out = "~" + std::string(path.substr(h.size()));
    while (too_wide(out)) {
        // Searching from index 1 steps over a leading slash, so each round drops one whole folder:
        // "/usr/share/doc", then "share/doc", then "doc". The last name stays even when it is too
        // wide.
        size_t cut = out.find_first_of("/\\", 1);
        if (cut == std::string::npos) break;
        out.erase(0, cut + 1);
    }
    return out;
}

// Called repeatedly to keep the list in step with the focused split: it reads the typed line, asks
// the worker when the line has changed, takes an answer that has come, then decides on showing and
// hiding. It marks the window dirty so that the fades get their frames.
void jump_list_tick(App& app) {
    Jump_List& l = list(app);
    Window* w = app.wins.focused;
    int64_t now = base::monotonic_ns();
    Pane* p = w ? w->focused : nullptr;
    Typed_Line typed = p && app.settings.vars.jump_list ? typed_of(app, *p) : Typed_Line{};
    // With no known line the card goes at once, without a fade. Past this point w and p are set,
    // because the line is read only when there is a focused split.
    if (!typed.known) {
        if (l.shown && w) w->dirty = true;
        l.shown = false;
        l.hide_at = 0;
        l.query.clear();
        return;
    }
    Jump_Line line = jump_line_parse(typed.text);
    if (!line.is_jump) {
        if (l.shown) {
            hide(l, now);
            w->dirty = true;
        }
        l.query.clear();
        return;
    }
    if (typed.text == l.dismissed) {
        if (l.shown) w->dirty = true; // the fade after Escape or a pick runs to its end
        return;
    }
    // The same text in another split is a new question too, as the ranking is asked for with that
    // split's folder.
    if (typed.text != l.query || p->id != l.split) {
        l.query = typed.text;
        l.split = p->id;
        l.words = line.words;
        std::string folder = p->folder;
        // The folder the session reports is preferred; the split's own is used when there is no
        // session or the report is empty.
        if (term::Session* s = p->session.load())
            if (std::string f = folder_path(term::session_folder(*s)); !f.empty()) folder = f;
        l.ask = jump::jump_ask(jump_worker(app), line.words, folder, line.child);
        l.activity = l.asked_at = now;
        l.answers_taken = 0;
        l.selection = -1;
        l.dismissed.clear();
    }
    std::vector<std::string> rows;
    // One question can be answered more than once, and a later answer replaces the rows.
    if (jump::jump_answer_take(jump_worker(app), l.ask, &rows)) {
        l.rows = std::move(rows);
        // A shorter answer must not leave the choice past the end: row 4 of an answer now three
        // rows long becomes 2, and with no rows it becomes -1.
        if (l.selection >= int64_t(l.rows.size())) l.selection = int64_t(l.rows.size()) - 1;
        float ms = float(now - l.asked_at) / 1e6f;
        (l.answers_taken++ == 0 ? w->jump_first_answer_ms : w->jump_later_answer_ms) = ms;
        w->dirty = true;
    }
    // The age test keeps a list that has faded for idleness from coming straight back; a new query
    // renews the activity.
    if (!l.shown && !l.rows.empty() && now - l.activity < idle_hide_ns) {
        l.shown = true;
        l.shown_at = now;
        l.hide_at = 0;
    }
    if (l.shown && l.hide_at == 0 && l.selection < 0 && now - l.activity >= idle_hide_ns)
        l.hide_at = now;
    if (l.shown) w->dirty = true;
}

// False hands the key on. That holds for a list hidden or fading out, another split, Ctrl, Alt or
// Super, keys not listed here, and Enter with nothing chosen.
bool jump_list_key(App& app, Window& w, int key, int mods) {
    Jump_List& l = list(app);
    int64_t n = int64_t(l.rows.size());
    if (!l.shown || l.hide_at != 0 || n == 0 || !w.focused || w.focused->id != l.split ||
        (mods & (glfw_mod_control | glfw_mod_alt | glfw_mod_super)))
        return false;
    int64_t& s = l.selection;
    bool shift = mods & glfw_mod_shift;
    switch (key) {
    case keymap::key_escape:
        l.dismissed = l.query;
        hide(l, base::monotonic_ns());
        break;
    case keymap::key_enter:
    case keymap::key_kp_enter:
        // Without a choice Enter belongs to the shell, which then runs the line as typed.
        if (s < 0) return false;
        jump_pick(app, w, s);
        break;
    case keymap::key_tab:
        // From no choice the step back goes to the last row. The case is apart because the formula
        // would give (-1 + 3 - 1) % 3 = 1 for three rows; from row 0 it gives 2, the last.
        if (shift) s = s < 0 ? n - 1 : (s + n - 1) % n;
        else s = (s + 1) % n;
        break;
    case keymap::key_up: s = s < 0 ? n - 1 : (s + n - 1) % n; break;
    case keymap::key_down: s = (s + 1) % n; break;
    default: return false;
    }
    l.activity = base::monotonic_ns();
    w.dirty = true;
    app.wins.suppress_char = true;
    return true;
}

// Works out the card's rectangle and shortened rows without drawing anything. The card hangs below
// the cursor's row, starts at the column where the input begins, and is moved left or above when
// it would leave the text area.
Jump_Card jump_card_place(App& app, Window& w, const Pane& p, const term::Snapshot& snap,
                          const std::vector<std::string>& folders) {
    int cw = 0, ch = 0;
    if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, p, &cw, &ch);
    const float s = w.ui_scale;
    // At scale 1, three rows take 3 * 28 + 2 * 8 = 100 pixels of height.
    const float px = rnd(13 * s), row_h = rnd(28 * s), pad = rnd(8 * s), gap = rnd(4 * s);
    // The split's text area: inside its padding, right of its time-stamp column, above its
    // status line.
    const arrange::Rect& r = p.rect;
    const float inset = rnd((float)app.settings.vars.padding * s);
    const float bar = app.settings.vars.status_line ? rnd(status_line_height * s) : 0;
    const auto [ox, oy] = split_text_origin(app, w, p, (float)ch);
    // Never less than the origin, so a split smaller than its padding gives an empty area and not
    // a negative one.
    const float rx = std::max(ox, r.x1 - inset), ry = std::max(oy, r.y1 - bar - inset);
    // Room is what a row's text may take: the card's greatest width less its padding and 12 scaled
    // pixels on either side of the text.
    float avail = rx - ox - rnd(16 * s), room = avail - 2 * pad - rnd(24 * s);
    auto width = [&](std::string_view text) {
        return app.wins.view.label_width ? app.wins.view.label_width(app, px, text)
                                         : 0.6f * px * float(text.size());
    };
    const char* home = std::getenv("HOME");
    Jump_Card c;
    float widest = 0;
    for (const std::string& row : folders) {
        c.rows.push_back(path_tail(row, home ? home : "",
                                   [&](std::string_view text) { return width(text) > room; }));
        widest = std::max(widest, width(c.rows.back()));
    }
    // At least 240 scaled pixels wide, unless the split itself has less to give.
    float wd = std::min(avail, std::max(rnd(240 * s), widest + 2 * pad + rnd(24 * s)));
    float ht = float(c.rows.size()) * row_h + 2 * pad;
    float x = rnd(ox + float(cw) * float(snap.input_col));
    if (x + wd > rx) x = std::max(ox, rx - wd);
    float y = rnd(oy + float(ch) * float(snap.cursor_row + 1) + gap);
    // Too low, so it goes above. With cells 17 high, an origin of 0 and the cursor in row 30, a
    // card 100 high would span 531 to 631; if the area ends at 600, it starts at 510 - 100 - 4 =
    // 406.
    if (y + ht > ry) {
        // A prompt that starts one to three rows above the cursor is cleared as well, so the card
        // does not cover it.
        int64_t anchor = snap.cursor_row;
        int64_t prompt_row = snap.prompt_line - int64_t(snap.top_line);
        // The prompt's first row counts only while it is on the screen.
        if (snap.prompt_line >= 0 && prompt_row >= 0 && prompt_row >= snap.cursor_row - 3 &&
            prompt_row <= snap.cursor_row - 1)
            anchor = prompt_row;
        y = rnd(oy + float(ch) * float(anchor) - ht - gap);
    }
    c.x0 = x, c.y0 = y, c.x1 = x + wd, c.y1 = y + ht;
    c.scale = s;
    return c;
}

void jump_list_draw(App& app, Window& w, render::UI_Batch& b, const Theme& t) {
    Jump_List& l = list(app);
    if (!l.shown || &w != app.wins.focused) return;
    // Emptied first, so that the returns below leave no old rectangle behind for jump_list_rect.
    std::fill(l.card, l.card + 4, 0.0f);
    int64_t now = base::monotonic_ns();
    bool reduced = reducemotion::platform_reduced();
    float alpha = reduced ? 1 : std::clamp(float(now - l.shown_at) / float(fade_ns), 0.0f, 1.0f);
    if (l.hide_at != 0) {
        float out = float(now - l.hide_at) / float(fade_ns);
        // The fade-out ends here, in drawing, and until then the tick has to keep asking for
        // frames. With reduced motion the card goes at once.
        if (out >= 1 || reduced) {
            l.shown = false;
            l.hide_at = 0;
            return;
        }
        // The lower of the two fades counts: 70 ms after showing and 35 ms after hiding began, 0.5
        // and 0.75 give 0.5.
        alpha = std::min(alpha, 1 - out);
    }
    Pane* p = w.focused;
    if (alpha <= 0 || !p || p->id != l.split || l.rows.empty()) return;
    const term::Snapshot* snap = app.wins.view.snapshot ? app.wins.view.snapshot(app, *p) : nullptr;
    if (!snap) return;
    Jump_Card c = jump_card_place(app, w, *p, *snap, l.rows);
    l.card[0] = c.x0, l.card[1] = c.y0, l.card[2] = c.x1, l.card[3] = c.y1;
    c.alpha = alpha;
    c.selection = l.selection;
    c.words = l.words;
    jump_card_paint(app, b, t, c);
}

// Paints a card already placed, taking its rows, choice and opacity from the Jump_Card and not
// from the list's state.
void jump_card_paint(App& app, render::UI_Batch& b, const Theme& t, const Jump_Card& c) {
    const float s = c.scale;
    const float px = rnd(13 * s), row_h = rnd(28 * s), pad = rnd(8 * s);
    // What the card adds from here on fades with it, its shadow and its text too.
    const int64_t verts_from = b.verts.len, glyphs_from = b.glyph_verts.len;
    const Colour line = t.faint;
    const uikit::Ui_Colours uc{t.dark, ui(t.background), ui(t.foreground), ui(t.accent), ui(line)};
    uikit::panel_shadow(b, uc, s, c.x0, c.y0, c.x1, c.y1);
    // The rows' ground; the three inks are made against it, the chosen row's tint included.
    const Colour card = colour_mix(t.background, t.foreground, t.dark ? 0.07f : 0.035f);
    // The inks are corrected after mixing, because the contrast has to hold against the card's
    // ground and not the window's.
    const Colour leaf = contrast_fix(colour_mix(t.foreground, card, 0.06f), card, 8);
    Colour dim = colour_mix(colour_mix(t.foreground, t.background, 0.42f), card, 0.06f);
    dim.a = 1;
    const Colour folder = contrast_fix(dim, card, 5);
    const Colour mark = contrast_fix(t.accent, card, 4.5f);
    for (size_t i = 0; i < c.rows.size(); ++i) {
        const float top = c.y0 + pad + float(i) * row_h;
        const float x0 = c.x0 + pad, x1 = c.x1 - pad;
        if (int64_t(i) == c.selection) {
            render::ui_elevation_shadow(b, app.settings.vars.mark_shadow, t.dark, {x0, top},
                                        {x1, top + row_h}, rnd(6 * s), s);
            render::ui_round_rect(b, x0, top, x1, top + row_h, rnd(6 * s),
                                  ui(colour_mix(card, t.accent, 0.16f)));
        }
        std::string_view text = c.rows[i];
        // The folders up to the last slash are drawn dimmer than the name: "~/src/app" splits into
        // "~/src/" and "app". Without a slash the whole text is the name.
        const size_t cut = text.find_last_of("/\\");
        const size_t split = cut == std::string_view::npos ? 0 : cut + 1;
        const float baseline = rnd(top + row_h / 2 + 0.36f * px);
        const float tx = path_draw(app, b, text.substr(0, split), x0 + rnd(12 * s), baseline, px,
                                   ui(folder), ui(mark), c.words);
        path_draw(app, b, text.substr(split), tx, baseline, px, ui(leaf), ui(mark), c.words);
    }
    if (c.alpha >= 1) return;
    // Scales colour and opacity together over the vertices added since the start; those already in
    // the batch keep theirs. At 0.5 a channel of 200 becomes 100.
    const float a = std::max(c.alpha, 0.0f);
    auto fade = [a](render::UI_Rgba8& k) {
        k.r = uint8_t(float(k.r) * a), k.g = uint8_t(float(k.g) * a);
        k.b = uint8_t(float(k.b) * a), k.a = uint8_t(float(k.a) * a);
    };
    for (int64_t i = verts_from; i < b.verts.len; ++i) fade(b.verts[i].color);
    for (int64_t i = glyphs_from; i < b.glyph_verts.len; ++i) fade(b.glyph_verts[i].color);
}

// Four zeros for a window that does not show the list, else the rectangle of the last drawn frame.
void jump_list_rect(App& app, const Window& w, float out[4]) {
    const Jump_List& l = list(app);
    const bool here = l.shown && &w == app.wins.focused;
    for (int i = 0; i < 4; ++i) out[i] = here ? l.card[i] : 0.0f;
}

namespace {

void jump_list_layer_draw(App& app, Window& w, const Theme& t, float, float) {
    jump_list_draw(app, w, w.batch, t);
}
// A key the list does not use is passed on, so typing still reaches the shell while the card is
// open.
Take jump_list_layer_key(App& app, Window& w, int key, int mods) {
    return jump_list_key(app, w, key, mods) ? Take::Typed : Take::Pass;
}
Layer_Box jump_list_layer_covers(App& app, Window& w) {
    float b[4];
    jump_list_rect(app, w, b);
    return layer_box(b);
}

} // namespace

constexpr Layer jump_list_layer = {.name = "jump list",
                                   .draw = jump_list_layer_draw,
                                   .key = jump_list_layer_key,
                                   .covers = jump_list_layer_covers};

} // namespace app
