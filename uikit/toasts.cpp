// The toast stack. Covered by uikit/test/toasts_test.cpp.
#include "uikit/toasts.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"

namespace uikit {

namespace {

// Keeps a stack of timed cards and turns it into painted cards and hit rectangles. Pushing,
// dismissing and ticking change the toasts and their clock; drawing wraps each shown body, works
// out the heights, then paints. The two sides meet in hover_id: drawing sets it from the pointer
// and the next tick spares that toast, so a tick acts on the pointer as it was at the last
// drawing. The hit rectangles likewise describe the last drawing, not later changes to the stack.
constexpr std::string_view ellipsis = "\xe2\x80\xa6";

// Takes a decoded code point, not a byte. The no-break spaces 0xa0 and 0x202f count too, so a line
// may break at them.
bool white(uint32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The results are views into `text`, which must outlive them. Runs of white space give no empty
// words and a newline is only a separator: "a \n b" gives "a" and "b".
std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0, start = std::string_view::npos;
    while (i < text.size()) {
        base::Utf8_Decoded d = base::utf8_decode(text, i);
        if (white(d.cp)) {
            if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += d.len;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

// The line cut back, a whole character at a time, until it fits with "…" after it; white space
// before the "…" is dropped.
std::string with_ellipsis(Painter& p, std::string_view line, float size, float max_width) {
    size_t keep = line.size();
    while (keep > 0 && paint_measure(p, std::string(line.substr(0, keep)) + std::string(ellipsis),
                                     size) > max_width) {
        // Dropping one byte may land inside a character, so the loop below backs up to its lead
        // byte. For a two-byte "é" at the end, keep goes from 2 to 1, finds a continuation byte
        // there and goes on to 0.
        --keep;
        while (keep > 0 && ((uint8_t)line[keep] & 0xc0) == 0x80) --keep;
    }
    std::string_view kept = line.substr(0, keep);
    // Cutting "foo bar" back to "foo " would leave a gap before the mark; this makes it "foo…". If
    // nothing is left, the result is the mark alone.
    while (!kept.empty()) {
        size_t at = kept.size() - 1;
        while (at > 0 && ((uint8_t)kept[at] & 0xc0) == 0x80) --at;
        if (!white(base::utf8_decode(kept, at).cp)) break;
        kept = kept.substr(0, at);
    }
    return std::string(kept) + std::string(ellipsis);
}

// Only the first slot is tested, so a label in the second slot alone gives no button. Lifetime,
// card height and drawing all rely on this same test and must agree.
bool has_buttons(const Toast& t) { return !t.actions[0].label.empty(); }

} // namespace

void toast_push(Toast_Stack& st, std::string_view key, std::string_view title,
                const Toast_Action (&actions)[2], std::string_view body, std::string_view who) {
    auto same = std::find_if(st.toasts.begin(), st.toasts.end(),
                             [&](const Toast& t) { return t.key == key; });
    // The replacement gets a new id, the newest place and a full lifetime. The old toast is gone
    // before the arguments are copied, so they must not be views into its strings.
    if (same != st.toasts.end()) st.toasts.erase(same);
    Toast t;
    // Ids start at 1, which leaves 0 free to mean "no toast" in hover_id.
    t.id = ++st.next_id;
    t.key = key;
    t.title = title;
    t.body = body;
    t.who = who;
    // This copies a view of the label, not its text.
    t.actions[0] = actions[0];
    t.actions[1] = actions[1];
    t.remaining = has_buttons(t) ? toast_life_buttons_ms : toast_life_ms;
    st.toasts.push_back(std::move(t));
}

void toast_dismiss(Toast_Stack& st, int64_t id) {
    auto it = std::find_if(st.toasts.begin(), st.toasts.end(),
                           [&](const Toast& t) { return t.id == id; });
    if (it != st.toasts.end()) st.toasts.erase(it);
}

// next_id is kept, so an id from before the clearing matches no later toast.
void toasts_clear(Toast_Stack& st) { st.toasts.clear(); }

bool toasts_tick(Toast_Stack& st, double now_ms) {
    if (st.toasts.empty()) {
        st.last_tick = 0; // time with nothing shown never counts against the next toast
        return false;
    }
    // The first tick after an empty spell only sets the clock. With last_tick 1000 and now_ms
    // 1016, each toast not under the pointer loses 16 ms.
    double dt = st.last_tick > 0 ? now_ms - st.last_tick : 0;
    st.last_tick = now_ms;
    // Walking from the back lets an erase shift only toasts already visited. Toasts hidden behind
    // the "more" card age here as well.
    for (size_t i = st.toasts.size(); i-- > 0;) {
        Toast& t = st.toasts[i];
        if (t.id == st.hover_id) continue;
        t.remaining -= dt;
        if (t.remaining <= 0) st.toasts.erase(st.toasts.begin() + (ptrdiff_t)i);
    }
    if (!st.toasts.empty()) return false;
    st.last_tick = 0;
    return true;
}

std::vector<std::string> toast_lines(Painter& p, std::string_view text, float size,
                                     float max_width) {
    std::vector<std::string> out;
    std::string line;
    for (std::string_view word : words_of(text)) {
        std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
        if (paint_measure(p, candidate, size) <= max_width) {
            line = std::move(candidate);
        } else if (line.empty()) {
            // Without this case a too-wide first word would push an empty line.
            line = std::string(word); // a word wider than the box stays whole
        } else if (out.size() < 2) {
            out.push_back(std::move(line));
            line = std::string(word);
        } else {
            out.push_back(with_ellipsis(p, line, size, max_width));
            return out;
        }
    }
    if (!line.empty()) out.push_back(std::move(line));
    return out;
}

void toasts_draw(Toast_Stack& st, Painter& p, const Toast_Place& place) {
    st.hits.clear();
    st.hover_id = 0;
    if (st.toasts.empty()) return;
    const float s = p.scale;
    const float w = std::min(360 * s, place.width - 32 * s);
    const float x1 = place.width - 16 * s, x0 = x1 - w;
    // The text column starts past the avatar and ends 16 units before the card's edge. At scale 1
    // in a window 1000 wide, the card spans 624 to 984 and the text starts at 692, 276 wide.
    const float tx = x0 + 68 * s, tw = w - 84 * s;
    const size_t n = st.toasts.size();
    const bool more = n > 3;
    std::vector<const Toast*> shown;
    // Three toasts all show; with five, indices 4 and 3 show and three are hidden. The pointers
    // hold because drawing never changes st.toasts.
    for (size_t i = n; i-- > (more ? n - 2 : 0);) shown.push_back(&st.toasts[i]); // newest first
    std::vector<std::vector<std::string>> lines;
    std::vector<float> heights;
    float total = 0;
    for (const Toast* t : shown) {
        lines.push_back(toast_lines(p, t->body, 13 * s, tw));
        // An empty body still takes the room of one line. At scale 1, one line without buttons
        // gives a height of 64, and three lines with buttons give 136.
        float l = (float)std::max<size_t>(1, lines.back().size());
        float h = 24 * s + std::max(40 * s, l * 18 * s + 20 * s + (has_buttons(*t) ? 38 * s : 0));
        heights.push_back(h);
        total += h + 8 * s;
    }
    if (more) total += 64 * s + 8 * s;
    const float bottom = place.height - (place.status_line ? scaled(24, s) : 0);
    // The total counts a gap after every card, so the last one is taken off. Cards run downwards
    // from here, newest at the top, ending 16 units above the bottom.
    float y = bottom - 16 * s - (total - 8 * s);

    const UI_Color fg = p.colours.foreground;
    const UI_Color card = mix(p.colours.background, fg, 0.08f);
    const UI_Color hover = mix(card, fg, 0.05f);
    // Both text colours are worked out against the resting card and stay the same on a hovered
    // one.
    const UI_Color title = render::contrast_fix_2(mix(fg, card, 0.06f), card, 8);
    const UI_Color body = render::contrast_fix_2(mix(fg, card, 0.45f), card, 5);
    auto inside = [&](float y0, float y1) {
        return x0 <= p.pointer.x && p.pointer.x < x1 && y0 <= p.pointer.y && p.pointer.y < y1;
    };
    auto hit = [&](float a, float b, float c, float d, Toast_Hit h, int64_t id) {
        st.hits.push_back({a, b, c, d, h, id});
    };
    // The avatar: the program's, else a disc in the accent colour with the name's first letter.
    auto avatar = [&](std::string_view who, float cx, float cy, float size) {
        if (place.avatar) {
            place.avatar(place.avatar_user, *p.batch, who, cx, cy, size);
            return;
        }
        paint_rect(p, {cx - size, cy - size}, {cx + size, cy + size}, size, p.colours.accent);
        if (who.empty()) return;
        // Decoding gives the byte length of the first character, so a multi-byte letter is not
        // split.
        std::string_view first = who.substr(0, base::utf8_decode(who, 0).len);
        float fs = std::round(size * 0.9f);
        paint_text_at(p, first, cx - paint_measure(p, first, fs) / 2, cy + 0.35f * fs, fs,
                      render::contrast_fix_2(fg, p.colours.accent, 5));
    };
    for (size_t i = 0; i < shown.size(); ++i) {
        const Toast& t = *shown[i];
        const float h = heights[i];
        const bool under = inside(y, y + h);
        if (under) st.hover_id = t.id;
        paint_shadow(p, {x0, y}, {x1, y + h}, 12 * s);
        paint_rect(p, {x0, y}, {x1, y + h}, 12 * s, under ? hover : card);
        // The body region goes in before the buttons and the close mark, so that they win where
        // they overlap it.
        hit(x0, y, x1, y + h, Toast_Hit::Body, t.id);
        avatar(t.who.empty() ? t.title : t.who, x0 + 36 * s, y + 32 * s, 20 * s);
        paint_text_at(p, t.title, tx, y + 27 * s, 14 * s, title);
        for (size_t k = 0; k < lines[i].size(); ++k)
            paint_text_at(p, lines[i][k], tx, y + 46 * s + (float)k * 18 * s, 13 * s, body);
        if (has_buttons(t)) {
            float bx = tx, by = y + h - 42 * s;
            for (int b = 0; b < 2 && !t.actions[b].label.empty(); ++b) {
                float bw = paint_measure(p, t.actions[b].label, 12.5f * s) + 24 * s;
                paint_button(p, t.actions[b].label, t.actions[b].primary, {bx, by},
                             {bx + bw, by + 30 * s});
                hit(bx, by, bx + bw, by + 30 * s,
                    b == 0 ? Toast_Hit::Action_0 : Toast_Hit::Action_1, t.id);
                bx += bw + 8 * s;
            }
        }
        if (under) {
            paint_text_at(p, "\xc3\x97", x1 - 25 * s, y + 25 * s, 16 * s, body);
            hit(x1 - 32 * s, y + 8 * s, x1 - 8 * s, y + 32 * s, Toast_Hit::Close, t.id);
        }
        // The time left, on every card: an accent bar that shortens as the toast ages.
        const double life = has_buttons(t) ? toast_life_buttons_ms : toast_life_ms;
        const float f = (float)std::clamp(t.remaining / life, 0.0, 1.0);
        if (f > 0)
            paint_rect(p, {tx, y + h - 7 * s}, {tx + f * tw, y + h - 4 * s}, 1.5f * s,
                       p.colours.accent);
        y += h + 8 * s;
    }
    if (more) {
        const float h = 64 * s;
        // The "more" card appears from four toasts on, so this is at least 2. Hovering it leaves
        // hover_id at 0 and holds no toast's time.
        const int64_t hidden = (int64_t)n - 2;
        bool under = inside(y, y + h);
        paint_shadow(p, {x0, y}, {x1, y + h}, 12 * s);
        paint_rect(p, {x0, y}, {x1, y + h}, 12 * s, under ? hover : card);
        hit(x0, y, x1, y + h, Toast_Hit::More, 0);
        std::string count = base::str_printf("+%lld", (long long)hidden);
        if (place.avatar) {
            avatar(count, x0 + 36 * s, y + 32 * s, 20 * s);
        } else {
            // An empty name paints the bare disc, leaving room for the count, of which avatar
            // would draw only the "+".
            avatar({}, x0 + 36 * s, y + 32 * s, 20 * s);
            paint_text_at(p, count, x0 + 36 * s - paint_measure(p, count, 14 * s) / 2, y + 37 * s,
                          14 * s, render::contrast_fix_2(fg, p.colours.accent, 5));
        }
        paint_text_at(p, base::str_printf("%lld more", (long long)hidden), tx, y + 27 * s, 14 * s,
                      title);
        paint_text_at(p, "Open chat to read them", tx, y + 46 * s, 13 * s, body);
    }
    st.last_drawn = place.now_ns;
}

} // namespace uikit
