// Keyboard hints. Covered by src/app/prompt/test/prompt_test.cpp and
// src/app/program/test/ctl_window_test.py.
#include "src/app/links/hints.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "keymap/keymap.h"
#include "src/app/core/app.h"
#include "src/app/core/layer.h"
#include "src/app/history/recorder.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/key_bindings.h"
#include "src/app/settings/themes.h"
#include "src/app/windows/manage.h"
#include "src/app/windows/pointer_text.h"
#include "term/session/session.h"

namespace app {

// The hints open over a split, and the short message shown over a split, held by the App.
struct Hints_State {
    Hints_Open open;
    struct Message {
        int64_t split = 0, until_ns = 0;
        std::string text;
    } message;
};

namespace {

Hints_State& hints_of(App& app) { return held_get(app.hints); }

// What ends a word: the link finder's stop characters, and round brackets, comma and equals.
bool separator(unsigned char c) {
    return c < 0x20 || c == 0x7f || std::strchr(" \"'<>[]`{}|(),=", c) != nullptr;
}

// Trailing punctuation and closing brackets without their opening ones.
std::string_view trim_end(std::string_view w) {
    for (;;) {
        if (w.empty()) return w;
        char c = w.back();
        if (std::strchr(".,:;!?", c)) {
            w.remove_suffix(1);
            continue;
        }
        const char* open = c == ')' ? "(" : c == ']' ? "[" : c == '}' ? "{" : nullptr;
        if (!open) return w;
        size_t opens = 0, closes = 0;
        for (char x : w) opens += x == *open, closes += x == c;
        if (closes <= opens) return w;
        w.remove_suffix(1);
    }
}

bool all_of(std::string_view w, int (*is)(int)) {
    for (unsigned char c : w)
        if (!is(c)) return false;
    return true;
}

bool ip_word(std::string_view w) {
    size_t colon = w.rfind(':');
    if (colon != std::string_view::npos) {
        std::string_view port = w.substr(colon + 1);
        if (port.empty() || port.size() > 9 || !all_of(port, isdigit)) return false;
        w = w.substr(0, colon);
    }
    int groups = 0;
    while (true) {
        size_t dot = w.find('.');
        std::string_view g = w.substr(0, dot);
        if (g.empty() || g.size() > 3 || !all_of(g, isdigit) || std::stoi(std::string(g)) > 255)
            return false;
        ++groups;
        if (dot == std::string_view::npos) break;
        w.remove_prefix(dot + 1);
    }
    return groups == 4;
}

bool classify(std::string_view w, Hint_Kind* kind) {
    size_t n = w.size();
    bool digit = false, letter = false;
    for (unsigned char c : w) digit |= std::isdigit(c) != 0, letter |= std::isalpha(c) != 0;
    if (n >= 7 && n <= 64 && all_of(w, isxdigit) && digit && letter) *kind = Hint_Kind::Hash;
    else if (n >= 4 && n <= 20 && all_of(w, isdigit)) *kind = Hint_Kind::Number;
    else if (ip_word(w)) *kind = Hint_Kind::Ip;
    else return false;
    return true;
}

std::string label_of(size_t i, size_t count) {
    if (count <= hint_alphabet.size()) return std::string(1, hint_alphabet[i]);
    return {hint_alphabet[i / hint_alphabet.size() % hint_alphabet.size()],
            hint_alphabet[i % hint_alphabet.size()]};
}

// The words between links that are hashes, numbers or IP addresses, and the links themselves.
void row_items(const Row_Text& row, int64_t r, std::vector<Hint>& out) {
    std::string_view text = row.text;
    std::vector<Link> links = link_find(text);
    auto add = [&](size_t start, size_t end, Hint_Kind kind, Link link) {
        if (out.size() >= hints_max || end <= start || end > row.cols.size()) return;
        Hint h;
        h.row = r;
        h.col = row.cols[start];
        h.col_end = row.cols[end - 1] + 1;
        h.kind = kind;
        link.start = start, link.end = end;
        h.link = std::move(link);
        out.push_back(std::move(h));
    };
    size_t at = 0;
    for (size_t li = 0; li <= links.size(); ++li) {
        size_t stop = li < links.size() ? links[li].start : text.size();
        while (at < stop) {
            if (separator((unsigned char)text[at])) {
                ++at;
                continue;
            }
            size_t end = at;
            while (end < stop && !separator((unsigned char)text[end])) ++end;
            std::string_view word = trim_end(text.substr(at, end - at));
            Hint_Kind kind;
            if (!word.empty() && classify(word, &kind)) {
                Link l;
                l.text = std::string(word);
                add(at, at + word.size(), kind, std::move(l));
            }
            at = std::max(end, at + 1);
        }
        if (li == links.size()) break;
        const Link& l = links[li];
        // The link finder reads "10.0.0.1:8080" as a file and a line; it is an address.
        std::string_view span = text.substr(l.start, l.end - l.start);
        if (l.kind != Link_Kind::Address && ip_word(span)) {
            Link ip;
            ip.text = std::string(span);
            add(l.start, l.end, Hint_Kind::Ip, std::move(ip));
        } else {
            add(l.start, l.end, l.kind == Link_Kind::Address ? Hint_Kind::Address : Hint_Kind::Path,
                l);
        }
        at = std::max(at, l.end);
    }
}

std::vector<Hint> pane_hints(App& app, Pane* p) {
    term::Session* s = p ? p->session.load() : nullptr;
    if (!s) return {};
    return hints_find(screen_rows(*s));
}

// The chosen item copied, pasted or opened; what was done, in the control port's words.
const char* hint_act(App& app, Pane* p, const Hint& h, Hint_Do what) {
    term::Session* s = p->session.load();
    if (what == Hint_Do::Open && (h.kind == Hint_Kind::Address || h.kind == Hint_Kind::Path)) {
        // Paths pass the same checks as a click before anything is started.
        link_open(app, p, h.link, false);
        return "opened";
    }
    if (what == Hint_Do::Paste && s) {
        term::session_paste(*s, h.link.text);
        return "pasted";
    }
    clip_set(app, h.link.text);
    return "copied";
}

void redraw(App& app, int64_t split) {
    if (Pane* p = pane_by_id(app, split))
        if (Window* w = window_of(p)) w->dirty = true;
}

} // namespace

const char* hint_kind_name(Hint_Kind k) {
    static constexpr const char* names[] = {"address", "path", "hash", "ip", "number"};
    return names[(size_t)k];
}

std::vector<Hint> hints_find(const std::vector<Row_Text>& rows) {
    std::vector<Hint> out;
    for (size_t r = 0; r < rows.size() && out.size() < hints_max; ++r)
        if (!rows[r].text.empty()) row_items(rows[r], (int64_t)r, out);
    for (size_t i = 0; i < out.size(); ++i) out[i].label = label_of(i, out.size());
    return out;
}

const Hints_Open& hints_state(App& app) { return hints_of(app).open; }

void hints_clear(App& app) {
    Hints_Open& open_hints = hints_of(app).open;
    if (open_hints.open) redraw(app, open_hints.split);
    open_hints = Hints_Open{};
}

void hints_open(App& app, Pane* p) {
    Hints_Open& open_hints = hints_of(app).open;
    hints_clear(app);
    if (!p) return;
    std::vector<Hint> found = pane_hints(app, p);
    if (found.empty()) {
        split_message(app, *p, "Nothing to label on the screen");
        return;
    }
    open_hints.open = true;
    open_hints.split = p->id;
    open_hints.hints = std::move(found);
    redraw(app, p->id);
}

bool hints_letter(App& app, uint32_t ch, bool shifted, bool open) {
    Hints_Open& open_hints = hints_of(app).open;
    if (!open_hints.open) return false;
    if (ch >= 'A' && ch <= 'Z') ch += 'a' - 'A';
    if (ch > 0x7f || hint_alphabet.find((char)ch) == std::string_view::npos) {
        hints_clear(app);
        return true;
    }
    open_hints.typed += (char)ch;
    const Hint* chosen = nullptr;
    bool more = false;
    for (const Hint& h : open_hints.hints) {
        if (h.label == open_hints.typed) chosen = &h;
        else if (h.label.starts_with(open_hints.typed)) more = true;
    }
    if (!chosen) {
        if (more) redraw(app, open_hints.split);
        else hints_clear(app);
        return true;
    }
    Hint h = *chosen;
    Pane* p = pane_by_id(app, open_hints.split);
    hints_clear(app);
    if (p)
        (void)hint_act(app, p, h, open ? Hint_Do::Open : shifted ? Hint_Do::Paste : Hint_Do::Copy);
    return true;
}

void hints_back(App& app) {
    Hints_Open& open_hints = hints_of(app).open;
    if (!open_hints.open || open_hints.typed.empty()) return;
    open_hints.typed.pop_back();
    redraw(app, open_hints.split);
}

Hints_Key hints_key(App& app, int key, int mods) {
    Hints_Open& open_hints = hints_of(app).open;
    if (!open_hints.open) return Hints_Key::Not_Taken;
    if (key == keymap::key_escape) {
        hints_clear(app);
        return Hints_Key::Taken;
    }
    if (key == keymap::key_backspace) {
        hints_back(app);
        return Hints_Key::Taken;
    }
    bool letter = key >= 'A' && key <= 'Z';
    if (letter && (mods & glfw_mod_alt) && !(mods & (glfw_mod_control | glfw_mod_super))) {
        // A letter no label begins with goes on to the takers below.
        return hints_letter(app, (uint32_t)(key - 'A' + 'a'), false, true) ? Hints_Key::Taken
                                                                           : Hints_Key::Not_Taken;
    }
    if ((letter && !(mods & (glfw_mod_control | glfw_mod_super))) ||
        key == keymap::key_left_shift || key == keymap::key_right_shift ||
        key == keymap::key_left_alt || key == keymap::key_right_alt)
        return Hints_Key::Char_Follows;
    hints_clear(app);
    return Hints_Key::Not_Taken;
}

void split_message(App& app, Pane& p, std::string_view text) {
    Hints_State::Message& message = hints_of(app).message;
    message = {p.id, monotonic_ns() + split_message_ns, std::string(text)};
    if (Window* w = window_of(&p)) w->dirty = true;
}

float hint_text_px(float ch) { return std::round(0.7f * ch); }

Hint_Place hint_place(const Hint& h, float ox, float oy, float cw, float ch, float s,
                      float label_width) {
    Hint_Place p;
    p.px = hint_text_px(ch);
    const float pad = std::round(0.35f * cw), line = std::max(1.0f, std::round(s));
    const float top = oy + (float)h.row * ch, bottom = top + ch;
    p.line_x0 = ox + (float)h.col * cw;
    p.line_x1 = ox + (float)h.col_end * cw;
    p.line_y0 = bottom - 1 - line;
    p.line_y1 = bottom - 1;
    // The chip stands a pixel inside the row at the top and at the bottom.
    p.chip_x1 = p.line_x0 + label_width + 2 * pad;
    p.chip_y0 = top + 1;
    p.chip_y1 = bottom - 1;
    p.radius = std::round(0.25f * ch);
    p.text_x = p.line_x0 + pad;
    p.baseline = std::round(top + ch / 2 + 0.35f * p.px);
    return p;
}

void hints_draw(App& app, Window& w) {
    Hints_Open& open_hints = hints_of(app).open;
    if (!open_hints.open || !w.current_tab || !app.wins.view.label) return;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    const float s = w.ui_scale;
    for (Pane* p : panes_of(app, w.current_tab)) {
        // A film or a sound covers the split's text, and the labels with it.
        if (p->rect.empty() || p->media || open_hints.split != p->id) continue;
        int cw = 0, ch = 0;
        if (app.wins.view.cell_size) app.wins.view.cell_size(app, w, *p, &cw, &ch);
        const auto [ox, oy] = split_text_origin(app, w, *p, (float)ch);
        if (cw > 0 && ch > 0) {
            const float px = hint_text_px((float)ch);
            for (const Hint& h : open_hints.hints) {
                bool live = h.label.starts_with(open_hints.typed);
                float tw = !live                       ? 0
                           : app.wins.view.label_width ? app.wins.view.label_width(app, px, h.label)
                                                       : px * (float)h.label.size();
                const Hint_Place at = hint_place(h, ox, oy, (float)cw, (float)ch, s, tw);
                Colour mark = live ? t.accent : colour_mix(t.accent, t.background, 0.7f);
                render::ui_rect(w.batch, at.line_x0, at.line_y0, at.line_x1, at.line_y1, ui(mark));
                if (!live) continue;
                render::ui_round_rect(w.batch, at.line_x0, at.chip_y0, at.chip_x1, at.chip_y1,
                                      at.radius, ui(t.accent));
                app.wins.view.label(app, w.batch, at.text_x, at.baseline, px, h.label,
                                    ui(strong_text(t.foreground, t.accent)));
            }
        }
    }
}

namespace {

// A split's passing message, over everything the split shows.
void message_draw(App& app, Window& w) {
    Hints_State::Message& message = hints_of(app).message;
    if (!w.current_tab || !app.wins.view.label) return;
    const Theme& t = theme_ui_colours_kept(app.settings.vars.theme);
    auto ui = [](Colour c) { return render::UI_Color{c.r, c.g, c.b, c.a}; };
    const float s = w.ui_scale;
    for (Pane* p : panes_of(app, w.current_tab)) {
        if (p->rect.empty()) continue;
        if (message.split == p->id && monotonic_ns() < message.until_ns) {
            // Drawn again each frame while it shows; the frame after it ends draws it away.
            w.redraw_again = true;
            const float px = std::round(13 * s), h = std::round(30 * s);
            float y1 = p->rect.y1 - std::round(8 * s), x0 = p->rect.x0 + std::round(8 * s);
            float tw = app.wins.view.label_width ? app.wins.view.label_width(app, px, message.text)
                                                 : px * (float)message.text.size() * 0.6f;
            Colour face = colour_mix(t.background, t.foreground, t.dark ? 0.14f : 0.08f);
            render::ui_round_rect(w.batch, x0, y1 - h, x0 + tw + std::round(24 * s), y1,
                                  std::round(6 * s), ui(face));
            app.wins.view.label(app, w.batch, x0 + std::round(12 * s),
                                std::round(y1 - h / 2 + 0.36f * px), px, message.text,
                                ui(strong_text(t.foreground, face)));
        } else if (message.split == p->id) {
            message = Hints_State::Message{};
        }
    }
}

} // namespace

ctl::Answer ctl_hints(App& app, Pane* p) {
    std::vector<Hint> found = pane_hints(app, p);
    if (found.empty()) return ctl::done("nothing to label on the screen");
    std::string out;
    for (const Hint& h : found)
        out += base::str_printf("%s\trow %lld\tcol %lld\t%s\t%s\n", h.label.c_str(),
                                (long long)h.row + 1, (long long)h.col + 1, hint_kind_name(h.kind),
                                ctl_redact(app, h.link.text).c_str());
    return ctl::done(out);
}

ctl::Answer ctl_hint(App& app, Pane* p, const ctl::Words& words) {
    if (words.size() < 3) return ctl::failed("hint SPLIT LABEL [--paste | --open]");
    Hint_Do what = Hint_Do::Copy;
    for (size_t i = 3; i < words.size(); ++i) {
        if (words[i] == "--open") what = Hint_Do::Open;
        else if (words[i] == "--paste" && what != Hint_Do::Open) what = Hint_Do::Paste;
    }
    for (const Hint& h : pane_hints(app, p))
        if (h.label == words[2]) return ctl::done(hint_act(app, p, h, what));
    return ctl::failed("no such label");
}

namespace {

void hints_layer_draw(App& app, Window& w, const Theme&, float, float) { message_draw(app, w); }
Take hints_layer_key(App& app, Window&, int key, int mods) {
    switch (hints_key(app, key, mods)) {
    case Hints_Key::Not_Taken: return Take::Pass;
    case Hints_Key::Taken: return Take::Taken;
    case Hints_Key::Char_Follows: return Take::Typed;
    }
    return Take::Pass;
}
bool hints_layer_char(App& app, Window& w, uint32_t cp) {
    return w.focused && hints_letter(app, cp, cp >= 'A' && cp <= 'Z', false);
}
Layer_Box hints_layer_covers(App& app, Window& w) {
    return hints_state(app).open ? splits_box(app, w) : Layer_Box{};
}

} // namespace

constexpr Layer hints_layer = {.name = "hints",
                               .draw = hints_layer_draw,
                               .key = hints_layer_key,
                               .character = hints_layer_char,
                               .covers = hints_layer_covers};

} // namespace app
