// The arrange note. Covered by src/app/windows/test/windows_test.cpp.
#include "src/app/cards/note.h"

#include <algorithm>
#include <cmath>

#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/arrange.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// Shows a short message near the bottom of a window, with an optional button that undoes or
// changes an arrangement. One note is shared by the whole app: drawing it stores the rectangles of
// the card and its button, and presses are tested against those, so hit testing follows the last
// draw. The note ends when its time runs out, noticed by either the tick or the draw, or when its
// button is pressed. The painter and word-wrapping helpers at the top do not depend on the note
// and serve any card.
render::UI_Color ui(Colour c) { return {c.r, c.g, c.b, c.a}; }

float rnd(float v) { return v < 0 ? -std::round(-v) : std::round(v); }

} // namespace

// The painter keeps pointers to the window's batch and to the app, so it must not outlive either.
// Colours and pointer position are copied at this moment, which is why a painter is made afresh
// for a draw.
uikit::Painter card_painter(App& app, Window& w) {
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    uikit::Painter p;
    p.batch = &w.batch;
    p.scale = w.ui_scale;
    p.colours.dark = t.dark;
    p.colours.background = ui(t.background);
    p.colours.foreground = ui(t.foreground);
    p.colours.accent = ui(t.accent);
    p.colours.border = ui(t.faint);
    p.pointer = {w.pointer_x, w.pointer_y};
    p.user = &app;
    // The lambda captures nothing and reaches the app through the user pointer. It also reorders
    // the arguments for the label hook; with no hook it draws nothing and reports a width of 0.
    p.text = [](void* u, render::UI_Batch& b, std::string_view text, float x, float y, float size,
                render::UI_Color c) {
        App& a = *static_cast<App*>(u);
        return a.wins.view.label ? a.wins.view.label(a, b, x, y, size, text, c) : 0.0f;
    };
    p.measure = [](void* u, std::string_view text, float size) {
        App& a = *static_cast<App*>(u);
        return a.wins.view.label_width ? a.wins.view.label_width(a, size, text) : 0.0f;
    };
    return p;
}

// Text and measure are replaced as a pair so that widths are taken in the weight that is drawn.
// Each falls back to the regular hook when its bold one is not set, and to 0 when neither is.
uikit::Painter card_painter_bold(App& app, Window& w) {
    uikit::Painter p = card_painter(app, w);
    p.text = [](void* u, render::UI_Batch& b, std::string_view text, float x, float y, float size,
                render::UI_Color c) {
        App& a = *static_cast<App*>(u);
        auto draw = a.wins.view.label_bold ? a.wins.view.label_bold : a.wins.view.label;
        return draw ? draw(a, b, x, y, size, text, c) : 0.0f;
    };
    p.measure = [](void* u, std::string_view text, float size) {
        App& a = *static_cast<App*>(u);
        auto width =
            a.wins.view.label_width_bold ? a.wins.view.label_width_bold : a.wins.view.label_width;
        return width ? width(a, size, text) : 0.0f;
    };
    return p;
}

// Fills each line with as many words as fit. Runs of spaces shrink to one, and line breaks in the
// text are kept. If the room holds seven equally wide characters, "one two three" becomes "one
// two" and "three".
std::vector<std::string> card_word_lines(uikit::Painter& p, std::string_view text, float size,
                                         float room) {
    std::vector<std::string> lines;
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        const size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') ++i;
        if (i > start) {
            std::string word(text.substr(start, i - start));
            std::string joined = line.empty() ? word : line + " " + word;
            // An empty line takes its word whatever the width, so a word wider than the room
            // stands whole on its own line and runs past the edge.
            if (line.empty() || uikit::paint_measure(p, joined, size) <= room) {
                line = std::move(joined);
            } else {
                lines.push_back(std::move(line));
                line = std::move(word);
            }
        }
        // A line break pushes the line even when it is empty, so "a", two breaks and "b" give
        // three lines. A single break at the very end adds no empty line.
        if (i < text.size() && text[i] == '\n') {
            lines.push_back(std::move(line));
            // A moved-from string has no guaranteed content, so it is cleared before the next word
            // is tested against it.
            line.clear();
            ++i;
        }
    }
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

std::vector<std::string> arrange_note_lines(uikit::Painter& p, std::string_view text, float room) {
    return card_word_lines(p, text, 14 * p.scale, room);
}

// Returns 0 when no note is shown, which callers must tell apart from a real end time. A note with
// a button has a lifetime of its own.
int64_t arrange_note_end_ns(const App& app) {
    const Arrange_Note& note = app.wins.note;
    if (!note.shown) return 0;
    return note.shown_at + (note.action.empty() ? note_life_ns : note_life_button_ns);
}

void arrange_note_tick(App& app, int64_t now) {
    const int64_t end = arrange_note_end_ns(app);
    if (end == 0 || now < end) return;
    app.wins.note.shown = false;
    // All windows are redrawn, since the note may have stood over whichever one had the focus.
    for (Window* w : app.wins.windows) w->dirty = true;
}

void arrange_note_draw(App& app, Window& w, float width, float height) {
    Arrange_Note& note = app.wins.note;
    if (!note.shown) return;
    // The draw checks the time itself, so an expired note is not painted even if the tick has not
    // run yet. The tick's time must therefore come from the same monotonic clock.
    if (monotonic_ns() >= arrange_note_end_ns(app)) {
        note.shown = false;
        return;
    }
    uikit::Painter p = card_painter(app, w);
    const float s = w.ui_scale, size = rnd(14 * s), margin = rnd(16 * s), step = rnd(20 * s);
    const float label_w = note.action.empty() ? 0 : uikit::paint_measure(p, note.action, size);
    // Without an action the button's width and the gap are both 0, and the text gets the full room
    // inside the margins.
    const float b = note.action.empty() ? 0 : label_w + rnd(24 * s);
    const float gap = note.action.empty() ? 0 : rnd(16 * s);
    // At scale 1 a window 600 wide gives a card of 568 and a text room of 536. A button with a
    // label 40 wide takes 64 plus a gap of 16, leaving 456.
    const float cw = std::min(width - 2 * margin, rnd(720 * s));
    std::vector<std::string> lines = arrange_note_lines(p, note.text, cw - 2 * margin - b - gap);
    // The inside is never lower than the button's 32, so a single line of 20 is centred with 6
    // above it, and the card is 64 high at scale 1.
    const float inner = std::max(rnd(32 * s), (float)lines.size() * step);
    const float ch = 2 * margin + inner;
    const float x0 = std::round((width - cw) * 0.5f), y1 = height - rnd(32 * s), y0 = y1 - ch;
    const float x1 = x0 + cw;
    // Kept in the window's pixels for the press test and for the area the layer reports as
    // covered.
    note.card[0] = x0, note.card[1] = y0, note.card[2] = x1, note.card[3] = y1;
    uikit::panel_shadow(w.batch, p.colours, s, x0, y0, x1, y1);
    const uikit::UI_Color card =
        uikit::mix(p.colours.background, p.colours.foreground, p.colours.dark ? 0.07f : 0.035f);
    const uikit::UI_Color ink =
        render::contrast_fix_2(uikit::mix(p.colours.foreground, card, 0.06f), card, 8);
    const float top = y0 + margin + (inner - (float)lines.size() * step) * 0.5f;
    for (size_t i = 0; i < lines.size(); ++i)
        uikit::paint_text_at(p, lines[i], x0 + margin, std::round(top + (float)i * step + size),
                             size, ink);
    // Reset before the early return, so a note without an action does not keep the button
    // rectangle of an earlier one.
    std::fill(std::begin(note.button), std::end(note.button), 0.0f);
    if (note.action.empty()) return;
    const float bh = rnd(32 * s);
    const float bx0 = x1 - margin - b, by0 = y0 + (ch - bh) * 0.5f, bx1 = x1 - margin,
                by1 = y0 + (ch + bh) * 0.5f;
    note.button[0] = bx0, note.button[1] = by0, note.button[2] = bx1, note.button[3] = by1;
    // The edges are tested as in in_box, so the button lights up exactly where a press would
    // count.
    bool under = w.pointer_x >= bx0 && w.pointer_x < bx1 && w.pointer_y >= by0 && w.pointer_y < by1;
    const uikit::UI_Color fill = uikit::mix(card, p.colours.foreground, under ? 0.14f : 0.08f);
    uikit::paint_rect(p, {bx0, by0}, {bx1, by1}, rnd(6 * s), fill);
    uikit::paint_text_at(
        p, note.action, bx0 + (b - label_w) * 0.5f, std::round(by0 + bh / 2 + 0.35f * size), size,
        render::contrast_fix_2(uikit::mix(p.colours.foreground, fill, 0.06f), fill, 8));
}

namespace {

// The note stands over the focused window only (over any while none is focused).
bool note_here(const App& app, const Window& w) {
    return app.wins.note.shown && (&w == app.wins.focused || !app.wins.focused);
}

// The right and bottom edges lie outside, so a box of zeros contains no point at all.
bool in_box(const float b[4], float x, float y) {
    return x >= b[0] && x < b[2] && y >= b[1] && y < b[3];
}

} // namespace

// True means the press belonged to the note, whether or not it did anything; false means it fell
// outside or the note is not over this window.
bool arrange_note_press(App& app, Window& w, float x, float y) {
    Arrange_Note& note = app.wins.note;
    if (!note_here(app, w) || !in_box(note.card, x, y)) return false;
    // A press on the note beside its button is the note's all the same: it does nothing.
    if (note.action.empty() || !in_box(note.button, x, y)) return true;
    // Hidden before the action runs, because a failed undo shows a new note in its place, and
    // clearing the flag afterwards would hide that one too.
    note.shown = false;
    // Kind 1 puts windows back, kind 3 turns tabs into splits, and any other value undoes a tab
    // arrangement.
    switch (note.kind) {
    case 1:
        if (!arrange_windows_undo(held_get(app.arrange)))
            arrange_note_show(app, "Nothing to put back.", "");
        break;
    case 3: arrange_tabs_as_splits(app, w); break;
    default:
        if (!arrange_tabs_undo(app)) arrange_note_show(app, "Nothing to put back.", "");
        break;
    }
    w.dirty = true;
    return true;
}

namespace {

void note_layer_draw(App& app, Window& w, const Theme&, float width, float height) {
    if (note_here(app, w)) arrange_note_draw(app, w, width, height);
}
// Anything but a left press returns false before the note is consulted, so releases and other
// buttons are not taken even over the card.
bool note_layer_pointer(App& app, Window& w, int button, int action, int, float x, float y) {
    return is_left_press(button, action) && arrange_note_press(app, w, x, y);
}
// The box is the one stored by the last draw, and it is empty for a window the note does not stand
// over.
Layer_Box note_layer_covers(App& app, Window& w) {
    return note_here(app, w) ? layer_box(app.wins.note.card) : Layer_Box{};
}

} // namespace

// Handlers not named here keep the defaults of Layer; the note sets none for keys, as it is worked
// by pointer alone.
constexpr Layer arrange_note_layer = {.name = "arrange note",
                                      .draw = note_layer_draw,
                                      .pointer = note_layer_pointer,
                                      .covers = note_layer_covers};

} // namespace app
