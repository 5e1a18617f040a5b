// The interface's editable text area: inserting, keys, the caret at a point, line layout and
// drawing. Offsets are bytes of UTF-8 text and always stand at a character's start.
// Covered by src/app/prefs/test/text_area_test.cpp.

#include "src/app/prefs/text_area.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// Edits and shows the text held in a Text_Area, whose caret and anchor mark the selection; equal
// offsets mean there is none. Key, pointer and drawing calls first bring both offsets back inside
// the text, then have ta_layout cut it into line ranges for the caret and x searches. No layout is
// kept between calls, so ta_key, ta_caret_pos and ta_draw agree on the lines only when given the
// same rectangle width and size. Drawing also moves the scroll of a focused one-line area, which
// ta_caret_pos then reads.
enum : int {
    K_A = 65,
    K_Escape = 256,
    K_Enter = 257,
    K_Backspace = 259,
    K_Delete = 261,
    K_Right = 262,
    K_Left = 263,
    K_Down = 264,
    K_Up = 265,
    K_Home = 268,
    K_End = 269,
    K_Kp_Enter = 335,
};
enum : int { M_Shift = 1, M_Ctrl = 2 };

// True for bytes 0x80 to 0xBF, which in UTF-8 only continue a character. In "é" (C3 A9) the second
// byte is one, so next_char goes from 0 to 2 and prev_char from 2 to 0.
bool continuation(char c) { return ((uint8_t)c & 0xC0) == 0x80; }

size_t next_char(std::string_view t, size_t i) {
    if (i >= t.size()) return t.size();
    ++i;
    while (i < t.size() && continuation(t[i])) ++i;
    return i;
}
size_t prev_char(std::string_view t, size_t i) {
    if (i == 0) return 0;
    --i;
    while (i > 0 && continuation(t[i])) --i;
    return i;
}
bool word_byte(char c) { return c != ' ' && c != '\n' && c != '\t'; }
// Passes blanks first and the word after them, so it stops at a word's end: in "foo bar" 0 gives 3
// and 3 gives 7. prev_word mirrors this and stops at a word's start, 7 giving 4.
size_t next_word(std::string_view t, size_t i) {
    while (i < t.size() && !word_byte(t[i])) ++i;
    while (i < t.size() && word_byte(t[i])) ++i;
    return i;
}
size_t prev_word(std::string_view t, size_t i) {
    while (i > 0 && !word_byte(t[i - 1])) --i;
    while (i > 0 && word_byte(t[i - 1])) --i;
    return i;
}

float width_of(const Ta_Face& f, float size, std::string_view t) {
    return f.width ? f.width(f.user, size, t) : 0;
}

// Leaves caret and anchor together at the selection's start. False means nothing was selected,
// which lets Backspace and Delete go on to remove a character or word instead.
bool erase_selection(Text_Area& a) {
    if (a.caret == a.anchor) return false;
    size_t lo = std::min(a.caret, a.anchor), hi = std::max(a.caret, a.anchor);
    a.text.erase(lo, hi - lo);
    a.caret = a.anchor = lo;
    return true;
}

// The text is a public field and may have become shorter since the last call; an offset past its
// end would make the later erase, insert and substr calls throw.
void clamp_offsets(Text_Area& a) {
    a.caret = std::min(a.caret, a.text.size());
    a.anchor = std::min(a.anchor, a.text.size());
}

// The line holding offset i: the last line starting at or before it (a caret at a soft
// break belongs to the line it starts).
size_t line_of(const std::vector<std::pair<size_t, size_t>>& lines, size_t i) {
    size_t l = 0;
    for (size_t k = 0; k < lines.size(); ++k)
        if (lines[k].first <= i) l = k;
    return l;
}

// The offset in a line nearest to x (line-relative pixels).
size_t offset_at_x(std::string_view t, std::pair<size_t, size_t> line, const Ta_Face& f, float size,
                   float x) {
    // Starts from the line's first offset, whose distance is |x|, and takes a later one only when
    // strictly nearer. With 10 px characters x = 14 gives offset 1 (4 px away against 6), and x =
    // 15 also stays at 1, as a tie keeps the earlier. An empty line gives its start.
    size_t best = line.first;
    float best_d = std::fabs(x);
    for (size_t i = line.first; i < line.second;) {
        i = next_char(t, i);
        float d = std::fabs(width_of(f, size, t.substr(line.first, i - line.first)) - x);
        if (d < best_d) best = i, best_d = d;
    }
    return best;
}

} // namespace

// Takes the text as it is, without the filtering of ta_insert.
void ta_set(Text_Area& a, std::string_view text) {
    a.text.assign(text);
    a.caret = a.anchor = a.text.size();
    a.scroll = 0;
}

bool ta_insert(Text_Area& a, std::string_view text) {
    clamp_offsets(a);
    // The filtered text is built apart before the area is touched, so a refused insert leaves the
    // selection standing, and the argument may even be a view into the area's own text.
    std::string put;
    put.reserve(text.size());
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n' && !a.multi_line) c = ' ';
        // Looked at after a line feed has become a blank, so a line feed is refused here in
        // one-line areas too; a carriage return is already gone by now.
        if (a.digits_only && (c < '0' || c > '9')) return false;
        put += c;
    }
    bool changed = erase_selection(a);
    // Nothing left to insert, as with an empty text, still deletes the selection, and that counts
    // as a change.
    if (put.empty()) return changed;
    a.text.insert(a.caret, put);
    a.caret += put.size();
    a.anchor = a.caret;
    return true;
}

std::vector<std::pair<size_t, size_t>> ta_layout(std::string_view t, bool multi_line,
                                                 const Ta_Face& f, float size, float width) {
    std::vector<std::pair<size_t, size_t>> lines;
    if (!multi_line) {
        lines.push_back({0, t.size()});
        return lines;
    }
    // Each pass takes one paragraph up to its line feed, which belongs to no range. "a\n" gives
    // {0,1} and {2,2}: the empty last line is there for the caret to stand on.
    size_t start = 0;
    while (true) {
        size_t nl = t.find('\n', start);
        size_t end = nl == std::string_view::npos ? t.size() : nl;
        // Wrap [start, end) greedily.
        size_t s = start;
        while (s < end) {
            size_t fit = s, last_break = std::string_view::npos;
            for (size_t i = s; i < end;) {
                size_t n = next_char(t, i);
                // The width is measured from the line's start each time, not added up by
                // character. The test i > s lets the first character stay however narrow the area
                // is; without it a line could be empty and the loop would not end.
                if (width_of(f, size, t.substr(s, n - s)) > width && i > s) break;
                if (t[i] == ' ') last_break = n;
                fit = i = n;
            }
            if (fit >= end) break;
            // Cuts after the last blank that fitted, or at the last fitting character when there
            // was none. With 10 px characters and a width of 80, "hello world" fits up to "hello
            // wo", the last blank ends at 6, and the lines are {0,6} and {6,11}.
            size_t cut = last_break != std::string_view::npos && last_break > s ? last_break : fit;
            lines.push_back({s, cut});
            s = cut;
        }
        lines.push_back({s, end});
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

int64_t ta_lines(std::string_view text, const Ta_Face& f, float size, float width) {
    return (int64_t)ta_layout(text, true, f, size, width).size();
}

int ta_key(Text_Area& a, int key, int mods, const Ta_Face& f, const float rect[4], float size) {
    clamp_offsets(a);
    const std::string& t = a.text;
    bool shift = mods & M_Shift, ctrl = mods & M_Ctrl;
    // With shift the anchor stays behind, so the moved caret extends or shrinks the selection.
    auto move = [&](size_t to) {
        a.caret = to;
        if (!shift) a.anchor = to;
        return Ta_Taken;
    };
    // Made before the key acts. The cases that change the text do not read these ranges
    // afterwards, as they would be stale.
    auto lines = ta_layout(t, a.multi_line, f, size, rect[2] - rect[0]);
    switch (key) {
    case K_Escape: return Ta_Leave;
    case K_Enter:
    case K_Kp_Enter:
        if (!a.multi_line || ctrl) return Ta_Commit;
        (void)ta_insert(a, "\n");
        return Ta_Taken;
    case K_Left:
        // A selection collapses to its near edge without a further step: with 2 to 5 selected,
        // Left gives 2 and Right gives 5, with ctrl as well.
        if (!shift && a.caret != a.anchor) return move(std::min(a.caret, a.anchor));
        return move(ctrl ? prev_word(t, a.caret) : prev_char(t, a.caret));
    case K_Right:
        if (!shift && a.caret != a.anchor) return move(std::max(a.caret, a.anchor));
        return move(ctrl ? next_word(t, a.caret) : next_char(t, a.caret));
    case K_Home:
        if (ctrl) return move(0);
        return move(lines[line_of(lines, a.caret)].first);
    case K_End:
        if (ctrl) return move(t.size());
        return move(lines[line_of(lines, a.caret)].second);
    case K_Up:
    case K_Down: {
        if (!a.multi_line) return Ta_Not_Taken;
        size_t l = line_of(lines, a.caret);
        if ((key == K_Up && l == 0) || (key == K_Down && l + 1 >= lines.size()))
            return Ta_Not_Taken;
        // The x is measured anew from the caret on each press, so passing through a short line
        // loses the former column.
        float x =
            width_of(f, size, std::string_view(t).substr(lines[l].first, a.caret - lines[l].first));
        return move(offset_at_x(t, lines[key == K_Up ? l - 1 : l + 1], f, size, x));
    }
    case K_Backspace:
    case K_Delete: {
        // A selection is removed alone; the character or word beside it goes only when nothing was
        // selected.
        if (erase_selection(a)) return Ta_Taken;
        size_t lo = a.caret, hi = a.caret;
        if (key == K_Backspace) lo = ctrl ? prev_word(t, a.caret) : prev_char(t, a.caret);
        else hi = ctrl ? next_word(t, a.caret) : next_char(t, a.caret);
        a.text.erase(lo, hi - lo);
        a.caret = a.anchor = lo;
        return Ta_Taken;
    }
    case K_A:
        if (ctrl && !shift) {
            a.anchor = 0;
            a.caret = t.size();
            return Ta_Taken;
        }
        return Ta_Not_Taken;
    default: return Ta_Not_Taken;
    }
}

void ta_caret_pos(Text_Area& a, bool extend, const Ta_Face& f, float x, float y,
                  const float rect[4], float size, float line_h) {
    clamp_offsets(a);
    auto lines = ta_layout(a.text, a.multi_line, f, size, rect[2] - rect[0]);
    int64_t l = line_h > 0 ? (int64_t)std::floor((y - rect[1]) / line_h) : 0;
    l = std::clamp<int64_t>(l, 0, (int64_t)lines.size() - 1);
    // Adds back what ta_draw takes off, so that the point is measured from the text's start.
    float lx = x - rect[0] + (a.multi_line ? 0 : a.scroll);
    a.caret = offset_at_x(a.text, lines[(size_t)l], f, size, lx);
    if (!extend) a.anchor = a.caret;
}

void ta_draw(render::UI_Batch& b, Text_Area& a, std::string_view placeholder, const float rect[4],
             const Ta_Face& f, const Ta_Look& look) {
    clamp_offsets(a);
    float w = rect[2] - rect[0];
    float keep[4];
    // The batch's clip is narrowed to what it shares with the rectangle, 2 px wider at both sides,
    // and put back at the end. An early return added between would leave it narrowed for later
    // drawing.
    std::copy(b.clip, b.clip + 4, keep);
    b.clip[0] = std::max(b.clip[0], rect[0] - 2), b.clip[1] = std::max(b.clip[1], rect[1]);
    b.clip[2] = std::min(b.clip[2], rect[2] + 2), b.clip[3] = std::min(b.clip[3], rect[3]);
    float baseline_off = std::round(look.line_h / 2 + 0.36f * look.size);
    if (a.text.empty()) {
        if (!placeholder.empty() && f.label)
            f.label(f.user, b, rect[0], rect[1] + baseline_off, look.size, placeholder,
                    look.placeholder, false);
    }
    auto lines = ta_layout(a.text, a.multi_line, f, look.size, w);
    std::string_view t = a.text;
    // Keep a one-line area's caret in sight.
    if (!a.multi_line && look.focused) {
        float cx = width_of(f, look.size, t.substr(0, a.caret));
        // Scrolls only as far as needed. In a width of 100 a caret at 130 with scroll 0 gives
        // scroll 31, which shows it at 99; going back to 20 then gives scroll 20.
        if (cx - a.scroll < 0) a.scroll = cx;
        else if (cx - a.scroll > w - 1) a.scroll = cx - w + 1;
        a.scroll = std::max(a.scroll, 0.0f);
    }
    float sx = a.multi_line ? 0 : a.scroll;
    size_t lo = std::min(a.caret, a.anchor), hi = std::max(a.caret, a.anchor);
    size_t caret_line = line_of(lines, a.caret);
    for (size_t k = 0; k < lines.size(); ++k) {
        auto [s, e] = lines[k];
        float top = rect[1] + look.line_h * (float)k, x0 = rect[0] - sx;
        // Lines that merely touch the selection pass too. The test also ensures a0 <= a1, so the
        // lengths below cannot wrap round.
        if (look.focused && lo < hi && lo <= e && hi >= s) {
            size_t a0 = std::max(lo, s), a1 = std::min(hi, e);
            float sx0 = x0 + width_of(f, look.size, t.substr(s, a0 - s));
            float sx1 = x0 + width_of(f, look.size, t.substr(s, a1 - s));
            // This also makes an empty line inside the selection visible, whose own width is 0.
            if (hi > e && k + 1 < lines.size()) sx1 += look.size / 3; // the line's end is chosen
            if (sx1 > sx0) render::ui_rect(b, sx0, top, sx1, top + look.line_h, look.selection);
        }
        if (e > s && f.label)
            f.label(f.user, b, x0, top + baseline_off, look.size, t.substr(s, e - s), look.text,
                    false);
        // At a soft break the offset ends one line and starts the next; comparing with caret_line
        // draws the caret once, on the line it starts.
        if (look.focused && look.caret_on && k == caret_line) {
            float cx = std::round(x0 + width_of(f, look.size, t.substr(s, a.caret - s)));
            float cw = std::max(1.0f, std::round(look.size / 13));
            render::ui_rect(b, cx, top + 2, cx + cw, top + look.line_h - 2, look.text);
        }
    }
    std::copy(keep, keep + 4, b.clip);
}

} // namespace app
