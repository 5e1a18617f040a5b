// Drawing of the Messages and Notes panel: the frame and its colours, the tab strip with the
// unread badge, the header buttons, and the Messages tab: the reader, the empty state, the
// notice card while KivoMail is away, the list under day headers with its status line, and
// the undo line after a deletion. Immediate-mode: what presses need is left in Notes_Panel.
// Entry points in notepanel.h; covered by src/app/notepanel/test/notepanel_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "markdown/markdown.h"
#include "regex/unicode.h"
#include "src/app/core/app.h"
#include "src/app/messages/msg_text.h"
#include "src/app/notepanel/ink.h"
#include "src/app/notepanel/notepanel.h"
#include "src/app/settings/themes.h"

namespace app {

namespace {

using np_ink::fix;
using np_ink::mix;
using np_ink::mix_rgb;
using np_ink::ui;
using render::UI_Color;

// Maps one code point at a time through the simple upper case, so a letter whose full upper case
// takes several letters is not expanded. Bytes that do not decode are copied as they stand, and
// the step is the decoder's length in both cases, so broken UTF-8 in a label neither stops the
// loop nor loses text.
std::string upper_text(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (d.valid) base::utf8_append(out, uint32_t(regex::simple_upper(int32_t(d.cp))));
        else out.append(s.substr(i, d.len));
        i += d.len;
    }
    return out;
}

// Drops the bold marks ("**") and the backquotes of a preview, in place.
void drop_marks(std::string& s) {
    // Most of the work is avoided for plain text: with neither mark present the string is left
    // untouched, and otherwise rewriting starts at the earlier of the two, since everything before
    // it already stands in its place.
    const char *tick = static_cast<const char*>(std::memchr(s.data(), '`', s.size())),
               *star = static_cast<const char*>(std::memchr(s.data(), '*', s.size()));
    if (!tick && !star) return;
    const char* first = tick && star ? std::min(tick, star) : tick ? tick : star;
    // The writer never overtakes the reader, so both can share the one buffer. A lone star is kept
    // as text: "**a** `b` 2*3" becomes "a b 2*3".
    char *w = s.data() + (first - s.data()), *r = w, *end = s.data() + s.size();
    while (r < end) {
        if (*r == '`') r++;
        else if (*r == '*' && r + 1 < end && r[1] == '*') r += 2;
        else *w++ = *r++;
    }
    s.resize(size_t(w - s.data()));
}

// A label centred on the line y.
float label_mid(const Np_Painter& p, float x, float y, float size, std::string_view t, UI_Color c,
                bool bold = false) {
    // The baseline goes 0.36 of the size under the middle, so at size 100 it lies 36 lower. The
    // painter's result is handed on because list_draw adds it to the left edge to learn where the
    // status text ends.
    return p.text(x, y + 0.36f * size, size, t, c, bold);
}

// An open line through the points, used for the drawn icons. The span only refers to the braces'
// points, which live until the call's full expression ends, so it must not be kept beyond the
// call.
void polyline(const Np_Painter& p, std::initializer_list<render::Vec2> pts, float width,
              UI_Color c) {
    render::ui_line(*p.b, std::span<const render::Vec2>(pts.begin(), pts.size()), false, 0, width,
                    c);
}

// Everything hangs from one centre: m halfway across the area right of cx, cy 30 scaled pixels
// above its middle, which leaves room for the title and the wrapped text under the drawing. It
// stores nothing in the panel state, as there is nothing here to press.
void empty_state(const Np_Painter& p, const Panel_Colours& c, float cx, float top, float x1,
                 float y1) {
    auto px = [&](float n) { return p.px(n); };
    const float m = (cx + x1) / 2, cy = (top + y1) / 2 - px(30);
    UI_Color s10 = c.names[1], s11 = c.names[2];
    render::ui_round_rect(*p.b, m - px(46), cy + px(22), m + px(46), cy + px(36), px(7),
                          mix(s11, c.panel, 0.55f));
    polyline(p, {{m, cy + px(24)}, {m - px(2), cy}, {m - px(6), cy - px(16)}}, px(4),
             mix(s11, c.foreground, 0.4f));
    const render::Vec2 o{m - px(6), cy - px(16)};
    for (render::Vec2 e :
         {render::Vec2{m - px(26), cy - px(10)}, render::Vec2{m + px(16), cy - px(24)},
          render::Vec2{m + px(18), cy - px(6)}})
        polyline(p, {o, e}, px(5), mix(s10, c.panel, 0.15f));
    render::ui_round_rect(*p.b, m + px(30), cy - px(34), m + px(46), cy - px(18), px(8),
                          mix(s11, UI_Color{1, 0.8f, 0.3f, 1}, 0.5f));
    const char* title = "No messages";
    float tw = p.width(px(15), title, true);
    p.text(m - tw / 2, cy + px(66), px(15), title, c.text, true);
    // The text is at most 300 scaled pixels wide, and in a narrow panel keeps 32 on either side.
    // It is measured at the size and weight it is drawn with, which the centring of each line
    // below also relies on.
    auto lines = wrap_words("When a job in KivoMail sends you a note, it shows up here. Your own "
                            "notes are in the Notes tab.",
                            std::min(px(300), (x1 - cx) - px(64)),
                            [&](std::string_view t) { return p.width(px(13), t, false); });
    float y = cy + px(92);
    for (const std::string& l : lines) {
        p.text(m - p.width(px(13), l, false) / 2, y, px(13), l, c.dim, false);
        y += px(13) * 1.5f;
    }
}

// The card over the list while KivoMail is away; gives its bottom edge.
float notice_card(const Np_Painter& p, const Panel_Colours& c, float cx, float top, float x1,
                  const std::string& detail) {
    auto px = [&](float n) { return p.px(n); };
    std::string text = "Your messages are still here. New ones come when KivoMail answers "
                       "again; nothing is lost.";
    if (!detail.empty()) text += " (" + detail + ")";
    const float l = cx + px(16), r = x1 - px(16), t = top + px(16);
    // Wrapped before anything is drawn, because the number of lines decides how tall the card is.
    auto lines = wrap_words(text, (r - l) - 2 * px(16),
                            [&](std::string_view s) { return p.width(px(13), s, false); });
    // Top padding, title line, gap, text lines, bottom padding. At scale 1 with two lines: 16 + 21
    // + 6 + 39 + 16 = 98 pixels below t. The baselines further down step by the same line height,
    // so a change to one needs the other.
    const float bottom =
        t + px(16) + px(15) * 1.4f + px(6) + float(lines.size()) * px(13) * 1.5f + px(16);
    // The border is made of two filled shapes: the outer in the line colour, the inner 2 scaled
    // pixels smaller on every side with its radius cut by as much, so the rim keeps its width
    // round the corners.
    render::ui_round_rect(*p.b, l, t, r, bottom, px(12), mix(c.line, c.panel, 0.3f));
    render::ui_round_rect(*p.b, l + px(2), t + px(2), r - px(2), bottom - px(2), px(12) - px(2),
                          mix(c.foreground, c.panel, 0.95f));
    const float tb = t + px(16) + px(15);
    p.text(l + px(16), tb, px(15), "KivoMail isn't answering", c.text, true);
    float y = tb + px(8) + px(13) * 1.5f;
    for (const std::string& s : lines) {
        p.text(l + px(16), y, px(13), s, c.dim, false);
        y += px(13) * 1.5f;
    }
    return bottom;
}

// Shown from the deletion until msgs_undo_ns has passed, over whatever the Messages tab shows.
// now_raw must come from the clock that stamped last_deleted_ns, as the age is their plain
// difference; a stamp of 0 means there is nothing to undo.
void undo_line(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c, float cx, float x1,
               float y1, float mx, float my, int64_t now_raw, bool* again) {
    const Messages& m = np.msgs;
    if (m.last_deleted_ns == 0) return;
    const int64_t age = now_raw - m.last_deleted_ns;
    // The last age still shown is msgs_undo_ns - 1. Past this point the again flag is raised in
    // each frame that shows the line, since its bar shrinks with time and the line has to go
    // without any input; the flag is never lowered here.
    if (age > msgs_undo_ns - 1) return;
    *again = true;
    auto px = [&](float n) { return p.px(n); };
    const std::string label = "Deleted \u201c" + m.last_deleted_title + "\u201d";
    const float bw = p.width(px(12.5f), "Undo", false) + px(28);
    // The title wraps in what the button leaves over: the panel's two margins, the left padding,
    // the button and a gap of 20 are taken off first.
    auto lines = wrap_words(label, ((x1 - cx) - 2 * px(16)) - px(16) - bw - px(20),
                            [&](std::string_view s) { return p.width(px(12.5f), s, false); });
    const float h = px(12.5f) * 1.45f;
    const float l = cx + px(16), r = x1 - px(16), b = y1 - px(36);
    // The bottom edge is fixed and the box grows upwards. At scale 1 the size rounds to 13 and a
    // line is 18.85 high: one line needs 42.85 and gets the minimum of 44, two lines make 61.7.
    const float height = std::max(px(44), px(24) + float(lines.size()) * h), t = b - height;
    // From here on the box's own colour T, not the panel's, is the ground that the button, the ink
    // and the bar are derived from.
    const UI_Color T = mix(c.foreground, c.panel, 0.86f);
    render::ui_shadow_blur(*p.b, l, t, r, b, px(12), px(10), {0, 0, 0, c.dark ? 0.35f : 0.14f},
                           px(4));
    render::ui_round_rect(*p.b, l, t, r, b, px(12), T);
    const float mid = (t + b) / 2;
    Np_Box btn{r - px(8) - bw, mid - px(15), r - px(8), mid + px(15)};
    // Kept for the press that follows this frame. messages_draw_with empties it before drawing, so
    // it holds an area only while the line is on screen.
    np.undo_button = btn;
    render::ui_round_rect(*p.b, btn.x0, btn.y0, btn.x1, btn.y1, px(8),
                          mix(c.foreground, T, btn.holds(mx, my) ? 0.9f : 0.84f));
    const UI_Color ink = fix(mix_rgb(c.foreground, T, 0.06f), T, 8.0f);
    label_mid(p, btn.x0 + px(14), mid, px(12.5f), "Undo", ink);
    float y = t + px(12) + h / 2 + 0.36f * px(12.5f);
    for (const std::string& s : lines) {
        p.text(l + px(16), y, px(12.5f), s, ink, false);
        y += h;
    }
    // The bar runs empty over 8 seconds: at an age of 2 s it has 0.75 of its width. The floor of 0
    // keeps it from turning inside out at a greater age.
    const float f = std::max(1.0f - float(double(age) / 1e9 / 8.0), 0.0f);
    render::ui_rect(*p.b, l + px(12), b - px(4), l + px(12) + (r - l - px(24)) * f, b - px(2),
                    mix(c.foreground, T, 0.6f));
}

// The open message: its title and where it came from, then its body read as Markdown.
void reader_draw(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c, Np_Box r, float mx,
                 float my) {
    Messages& m = np.msgs;
    auto px = [&](float n) { return p.px(n); };
    // open_index is used unchecked; messages_draw_with calls this only when it lies inside the
    // list.
    const Msg& x = m.list[size_t(m.open_index)];
    const float l = r.x0 + px(16), right = r.x1 - px(16), w = right - l;
    // The scroll and the band are both taken off the starting position, so all that follows is
    // laid out in window coordinates. The extent below has to add the same two back.
    float y = r.y0 + px(8) - m.reader.scroll - np.reader_band;
    render::UI_Batch& b = *p.b;
    // The clip is narrowed to the part of the old one inside the reader, and put back after the
    // body. A return added in between would leave the rest of the window clipped to this area.
    float keep[4];
    std::copy(b.clip, b.clip + 4, keep);
    b.clip[0] = std::max(keep[0], r.x0), b.clip[1] = std::max(keep[1], r.y0);
    b.clip[2] = std::min(keep[2], r.x1), b.clip[3] = std::min(keep[3], r.y1);
    // md_body_draw only appends links, and the hovered index it gives counts from the start of
    // this list, so last frame's entries have to go first.
    np.links.clear();
    for (const std::string& t :
         wrap_words(x.title, w, [&](std::string_view s) { return p.width(px(16), s, true); })) {
        y += px(16) * 1.4f;
        p.text(l, y, px(16), t, c.text, true);
    }
    y += px(11.5f) * 1.6f;
    std::string meta = x.job.empty() ? "from " + x.from : x.job + " \u00b7 from " + x.from;
    p.text(l, y, px(11.5f), meta + " \u00b7 " + clock_hm_text(x.at), c.dim, false);
    y += px(10);
    // Laid out whole: where the text ends bounds the scrolling.
    const float end = md_body_draw(np, p, c, markdown::md_parse(x.markdown), l, right, y, r.y1, mx,
                                   my, &m.reader.hovered_link, nullptr, true);
    std::copy(keep, keep + 4, b.clip);
    np.reader_view = r.y1 - r.y0;
    // How far the text reaches past the view when unscrolled, which is the most it can scroll.
    // With the view ending at 800, a scroll of 100, no band and the text ending at 900, scale 1
    // gives 900 + 16 + 100 - 800 = 216. A text that fits gives 0.
    np.reader_extent = std::max(end + px(16) + m.reader.scroll + np.reader_band - r.y1, 0.0f);
}

} // namespace

// Markdown blocks laid out from the baseline cursor y: headings, paragraphs, list items with
// their bullets or numbers, code in a tinted box, quotes and rules; strong words in the bold
// face, links in the accent colour (a press opens them through the program's link opener, which
// refuses local programs). HTML stays the text it is. Only what lies in the clip is drawn.
float md_body_draw(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c,
                   const std::vector<markdown::Block>& blocks, float l, float right, float y,
                   float bottom, float mx, float my, int64_t* hovered_link,
                   std::vector<Block_Top>* tops, bool whole) {
    auto px = [&](float n) { return p.px(n); };
    render::UI_Batch& b = *p.b;
    // Used to skip drawing calls, not layout: text outside these bounds still moves y, so line
    // breaks and the returned end do not depend on what is visible.
    const float clip_top = b.clip[1], clip_bottom = std::min(b.clip[3], bottom);
    *hovered_link = -1;
    // A line whose baseline is y shows when some of it lies in the clip.
    auto shows = [&](float base, float size) {
        // Allows a whole size above the baseline and 0.4 of it below for descenders. At size 13
        // with the clip starting at 100, a baseline at 95 reaches 100.2 and is drawn, one at 94
        // reaches 99.2 and is not.
        return base + size * 0.4f >= clip_top && base - size <= clip_bottom;
    };
    // Words of the spans laid out in lines, each word in its span's look.
    auto flow = [&](std::string_view text, float x0, float size, bool bold, UI_Color ink) {
        // y is the function's own cursor, shared by reference. It moves down one line before the
        // first word and stays on the last baseline afterwards, so the next block continues from
        // there; even an empty text takes one line.
        float cx = x0, line_h = size * 1.5f;
        y += line_h;
        const float space = p.width(size, " ", false);
        for (const markdown::Span& s : markdown::md_inlines(text)) {
            const bool strong = bold || s.kind == markdown::Span_Kind::Strong;
            const bool link = s.kind == markdown::Span_Kind::Link;
            const bool code = s.kind == markdown::Span_Kind::Code;
            const UI_Color col = link ? c.accent : code ? c.text : ink;
            std::string_view rest = s.text;
            bool first = true;
            while (!rest.empty()) {
                size_t sp = rest.find(' ');
                // Without a space left, find gives npos and the word is all that remains. A space
                // at the start of a span gives an empty word, which draws nothing but makes the
                // next word count as not the first, so its gap is still added.
                std::string_view word = rest.substr(0, sp);
                rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
                // No gap goes before a span's first word, because two spans may touch, as in a
                // bold half of a word; nor at the start of a line.
                if (!first && cx > x0) cx += space;
                first = false;
                if (word.empty()) continue;
                const float ww = p.width(size, word, strong);
                // A word breaks to a new line only when something already stands on this one. A
                // word wider than the whole line is therefore drawn from the left edge and runs
                // past the right one, instead of leaving blank lines.
                if (cx > x0 && cx + ww > right) {
                    cx = x0;
                    y += line_h;
                }
                if (shows(y, size)) {
                    if (code)
                        render::ui_round_rect(b, cx - px(2), y - size, cx + ww + px(2),
                                              y + size * 0.3f, px(3),
                                              mix(c.foreground, c.panel, 0.9f));
                    p.text(cx, y, size, word, col, strong);
                    if (link) {
                        Np_Box box{cx, y - size, cx + ww, y + size * 0.3f};
                        render::ui_rect(b, cx, y + px(2), cx + ww,
                                        y + px(2) + std::max(px(1), 1.0f), col);
                        // Each visible word of a link gets its own box with the same target, so a
                        // link broken over two lines can be pressed on both. Words outside the
                        // clip get none and cannot be hovered.
                        np.links.push_back({box, s.url});
                        if (box.holds(mx, my)) *hovered_link = int64_t(np.links.size()) - 1;
                    }
                }
                cx += ww;
            }
            // A space that ends a span leaves no word behind it to carry the gap. For "see "
            // followed by a link, this adds the space between "see" and the link's first word.
            if (!s.text.empty() && s.text.back() == ' ') cx += space;
        }
    };
    for (const markdown::Block& blk : blocks) {
        // Without whole, blocks starting well below the view are not laid out. The returned y is
        // then where the layout stopped, not the end of the text, and tops holds only the blocks
        // reached.
        if (!whole && y > bottom + px(40)) break;
        // Recorded before the block adds its own spacing, pairing a height in window coordinates
        // with the block's line.
        if (tops) tops->push_back({y, blk.line});
        switch (blk.kind) {
        case markdown::Block_Kind::Heading: {
            const float size = blk.level == 1 ? px(16) : blk.level == 2 ? px(14.5f) : px(13.5f);
            y += px(6);
            flow(blk.text, l, size, true, c.text);
            break;
        }
        case markdown::Block_Kind::Item: {
            // The indent stops growing at depth 6, 108 pixels at scale 1, so that deeply nested
            // items keep some width for their text.
            const float ix = l + px(18) * float(std::min(blk.depth, 6));
            // A negative number marks a bullet item; 0 is a real number and shows as "0.".
            const std::string mark =
                blk.number >= 0 ? std::to_string(blk.number) + "." : std::string("\u2022");
            // The mark is drawn before flow moves y, so its baseline is worked out ahead by flow's
            // own rule of 1.5 times the size. Both must use the same size, or the mark leaves the
            // line of its text.
            const float mark_y = y + px(13) * 1.5f;
            if (shows(mark_y, px(13))) p.text(ix, mark_y, px(13), mark, c.dim, false);
            flow(blk.text, ix + px(18), px(13), false, c.dim);
            break;
        }
        case markdown::Block_Kind::Code: {
            std::vector<std::string_view> lines;
            std::string_view t = blk.text;
            while (true) {
                size_t e = t.find('\n');
                // Lines are views into the block's text and are not wrapped. Empty text gives one
                // empty line, and a newline at the end gives one more, so the box is at least one
                // line tall.
                lines.push_back(t.substr(0, e));
                if (e == std::string_view::npos) break;
                t = t.substr(e + 1);
            }
            const float lh = px(12.5f) * 1.5f;
            // The box has to be drawn before its text, so its height is computed first. At scale 1
            // a line is 19.5: three lines give 58.5 + 12 = 70.5, the same as the 4 above the text,
            // the lines and the 8 below it that y passes through. Change these together.
            const float top = y + px(6), box_bottom = top + float(lines.size()) * lh + px(12);
            if (box_bottom >= clip_top && top <= clip_bottom)
                render::ui_round_rect(b, l, top, right, box_bottom, px(6),
                                      mix(c.foreground, c.panel, 0.93f));
            y = top + px(4);
            for (std::string_view cl : lines) {
                y += lh;
                if (shows(y - px(3), px(12.5f)))
                    p.text(l + px(10), y - px(3), px(12.5f), cl, c.text, false);
            }
            y += px(8);
            break;
        }
        case markdown::Block_Kind::Quote:
            if (shows(y + px(13) * 1.5f, px(13)))
                render::ui_rect(b, l, y + px(4), l + px(3), y + px(13) * 1.5f + px(4), c.border);
            flow(blk.text, l + px(12), px(13), false, c.dim);
            break;
        case markdown::Block_Kind::Rule:
            y += px(12);
            render::ui_rect(b, l, y, right, y + std::max(px(1), 1.0f), c.border);
            break;
        default:
            y += px(4);
            flow(blk.text, l, px(13), false, c.dim);
            break;
        }
    }
    // The cursor after the last block, with no margin under it; reader_draw adds its own.
    return y;
}

// Each length is rounded by itself to whole pixels, so sums may differ from the rounded sum: at
// scale 1.25, px(2) + px(2) is 6 while px(4) is 5. At small scales px(1) can become 0, which is
// why thin lines are drawn with a minimum of 1.
float Np_Painter::px(float n) const { return std::round(n * scale); }

// The order matters: the panel colour comes from background and foreground, and the text colours
// are then derived against the panel, the border from the line colour. The six name colours are
// palette entries 1 to 6, which the project pills index.
Panel_Colours panel_colours(const Theme& t) {
    Panel_Colours c;
    c.background = ui(t.background);
    c.foreground = ui(t.foreground);
    c.accent = ui(t.accent);
    c.caret = ui(t.cursor);
    c.selection = ui(t.tint);
    c.line = ui(t.faint);
    for (int i = 0; i < 6; i++) c.names[i] = ui(t.palette[i + 1]);
    c.dark = t.dark;
    c.panel = mix(c.background, c.foreground, 0.04f);
    c.border = mix(c.line, c.background, 0.3f);
    c.text = fix(mix_rgb(c.foreground, c.panel, 0.06f), c.panel, 8.0f);
    c.dim = fix(mix_rgb(mix(c.foreground, c.panel, 0.45f), c.panel, 0.06f), c.panel, 5.0f);
    return c;
}

// Places the two header buttons from the right edge: b outermost, a left of it with a gap of 4. At
// scale 1 with x1 = 1000, a spans 932 to 958 and b 962 to 988. s must be the painter's scale,
// because the header's centre line and the top of the body are both taken from these boxes.
void list_hit_row(float x0, float y0, float x1, float s, Np_Box* a, Np_Box* b) {
    auto px = [s](float n) { return std::round(n * s); };
    const float h = px(26), e = x1 - px(12), top = y0 + px(16) + px(13) / 2 - 0.6f * h;
    *a = {e - 2 * h - px(4), top, e - h - px(4), top + h};
    *b = {e - h, top, e, top + h};
}

// A window 1280 wide at scale 1 gives 420; one 600 wide gives 360, so a narrow window keeps at
// least two fifths for the rest.
float notes_panel_width(float fw, float s) { return std::min(0.6f * fw, std::round(420 * s)); }

// The Messages list in three passes over one frame's time. First the find field, when a search
// is on, which moves the list's top down. Then the layout: every shown message as rows of
// wrapped title and two lines of preview, under a day header wherever the day changes (the
// list is newest first, so one day's span serves the rows until a message falls outside it).
// Laid-out rows are kept in np.rows by message and np.layout as the list, and made again only
// when the messages, the search, the width, the text size or the local day (the day labels)
// change; then every row that passes the filter is laid out again, from its kept lines where
// its message, width and size are the same. Last the drawing, clipped to the list: the selected,
// hovered or plain row with its unread dot, time, project pill, sender and preview, a separator
// between rows neither marked, the fades at an edge with more beyond it, and the status line with
// the key hint when it fits. The presses find their rows in np.hits, filled here for every row,
// shown or not.
void list_draw(Notes_Panel& np, const Np_Painter& p, const Panel_Colours& c, Np_Box r, float mx,
               float my, bool kivomail, uint8_t shadow, int64_t now_wall) {
    Messages& m = np.msgs;
    render::UI_Batch& b = *p.b;
    auto px = [&](float n) { return p.px(n); };
    float list_top = r.y0;
    if (m.find_active) {
        const float t = r.y0 + px(8), bt = t + px(34), l = r.x0 + px(16), rr = r.x1 - px(16);
        render::ui_round_rect(b, l, t, rr, bt, px(8), c.accent);
        render::ui_round_rect(b, l + px(2), t + px(2), rr - px(2), bt - px(2), px(8) - px(2),
                              mix(c.foreground, c.panel, 0.95f));
        const float fs = px(12.5f), mid = (t + bt) / 2;
        if (m.find_text.empty()) label_mid(p, l + px(12), mid, fs, "Find in messages", c.dim);
        else label_mid(p, l + px(12), mid, fs, m.find_text, c.text);
        // The caret follows the typed text, so with an empty field it stands at the start of the
        // placeholder. The text is measured at the size it is drawn with.
        const float cx = l + px(12) + p.width(fs, m.find_text, false) + px(1);
        render::ui_rect(b, cx, t + px(9), cx + std::max(px(1.5f), 1.0f), bt - px(9), c.accent);
        list_top = bt + px(4);
    }
    // 30 scaled pixels at the bottom are kept for the status line. list_top must already include
    // the find field here, since the view, the scroll limit and the clip all come from T and B.
    const float L = r.x0 + px(8), T = list_top, R = r.x1 - px(8), B = r.y1 - px(30);
    np.list_view = {L, T, R, B};
    // Text starts after a gutter for the unread dot. For an area from 0 to 420 at scale 1: L = 8,
    // R = 412, X = 38 and W = 362.
    const float X = L + px(12) + px(18), W = (R - px(12)) - X;
    const float ts = px(13.5f), ss = px(11.5f), ps = px(12.5f);
    // Layout of every shown message. The day labels hold while now stays in the local day
    // they were made in.
    const int64_t now_s = now_wall / 1000000000;
    const std::string find = m.find_active ? m.find_text : std::string();
    // Kept rows index into m.list without a further check, so each change of the list has to
    // change m.version too. The width and size are compared exactly, which works because the same
    // inputs give the same floats.
    const bool same = np.layout_version == m.version && np.layout_find == find &&
                      np.layout_width == W && np.layout_size == ts && np.layout_day_lo <= now_s &&
                      now_s < np.layout_day_hi;
    std::vector<List_Row>& rows = np.layout;
    float H = np.layout_height;
    const float time_w = p.width(ss, "00:00", false);
    // Rows are made in buffers kept from row to row, then copied once into the row.
    std::string text, preview;
    auto lay_out = [&](Row_Cache* rc, const Msg& x) {
        // Unread titles are bold and so wrap differently, which is why the read state is among the
        // values that decide whether a kept row still holds.
        const bool bold = !x.read;
        rc->file_time = x.file_time, rc->read = x.read, rc->width = W, rc->size = ts;
        // One string holds the whole row: the title itself, then its wrapped lines, then those of
        // the preview. The drawing starts at title_len and reads lines in that order, so the order
        // of these appends must stay.
        text.assign(x.title);
        rc->title_len = x.title.size();
        rc->title_lines = wrap_words_into(
            x.title, W - time_w - px(12), [&](std::string_view t) { return p.width(ts, t, bold); },
            0, &text);
        preview_into(x.markdown, &preview);
        drop_marks(preview);
        const size_t k = wrap_words_into(
            preview, W, [&](std::string_view t) { return p.width(ps, t, false); }, 2, &text);
        rc->text = text;
        // An empty title takes no line: the meta line moves up into its place.
        const float n = float(rc->title_lines);
        // At scale 1 the sizes round to 14, 12 and 13: one title line and two of preview give 12 +
        // 19.6 + 4 + 18 + 41.7 + 12 = 107.3, and 65.6 without a preview. The drawing steps through
        // the same amounts, so both must change together.
        rc->height = px(12) + n * ts * 1.4f + px(4) + ss * 1.5f +
                     (k > 0 ? float(k) * ps * 1.45f + px(4) : 0) + px(12);
    };
    if (!same) {
        rows.clear();
        rows.reserve(m.list.size() + 64);
        H = 0;
        // Entries of messages that are gone stay until they outnumber the list well: with 100
        // messages, the cache is emptied beyond 264 entries. This has to happen before the loop,
        // because the rows made there point into the cache; emptying np.rows elsewhere calls for a
        // new layout as well.
        if (np.rows.size() > 2 * m.list.size() + 64) np.rows.clear();
        if (np.rows.empty()) np.rows.reserve(m.list.size());
        // The list is newest first: the day of the last label made serves the rows after it
        // until one lies outside it.
        int64_t day_lo = 1, day_hi = 0;
        std::string day;
        for (size_t i = 0; i < m.list.size(); i++) {
            const Msg& x = m.list[i];
            if (!msg_matches(m, x)) continue;
            if (x.at < day_lo || x.at >= day_hi) {
                std::string label = day_label(x.at, now_wall);
                local_day_span(x.at, &day_lo, &day_hi);
                // A message from another day whose label reads the same gets no second header. The
                // test for no rows gives the list its first header whatever the label says.
                if (rows.empty() || label != day) {
                    day = std::move(label);
                    rows.push_back({-1, day, nullptr, px(36)});
                    H += px(36);
                }
            }
            // Finds the kept row of this message or makes an empty one; a fresh entry has no valid
            // values yet and is laid out at once.
            auto [found, fresh] = np.rows.try_emplace(x.id);
            Row_Cache* rc = &found->second;
            // The title is compared directly, but the body is not: a changed body shows up here
            // through its file_time.
            if (fresh || rc->file_time != x.file_time || rc->read != x.read || rc->width != W ||
                rc->size != ts || rc->title_text() != x.title)
                lay_out(rc, x);
            rows.push_back({int64_t(i), {}, rc, rc->height});
            H += rc->height;
        }
        np.layout_version = m.version, np.layout_find = find, np.layout_width = W;
        np.layout_size = ts, np.layout_height = H;
        // The labels are relative to today, so the layout is good until the local day of now ends,
        // even if no message changes.
        local_day_span(now_s, &np.layout_day_lo, &np.layout_day_hi);
    }
    np.content_height = H;
    // The furthest scroll: with rows of 1000 in a view of 600, 408 at scale 1, the 8 being space
    // under the last row. A list that fits gives 0.
    const float M = std::max(H - (B - T) + px(8), 0.0f);
    // Clamped after the layout, because only then is the height known. A caller may therefore set
    // a huge value to reach the end, or be left too far down when messages go, and this frame puts
    // it right.
    if (m.list_scroll > M) m.list_scroll = M;
    if (m.list_scroll < 0) m.list_scroll = 0;
    float keep[4];
    std::copy(b.clip, b.clip + 4, keep);
    b.clip[0] = L, b.clip[1] = T, b.clip[2] = R, b.clip[3] = B;
    float y = T - m.list_scroll - np.list_band;
    bool prev_marked = true; // the first row has no separator above it
    for (const List_Row& row : rows) {
        const float y0 = y, y1 = y + row.height;
        y = y1;
        // Rows out of view skip the drawing but still move y and record their hit area, so the
        // areas match the whole list.
        const bool visible = y1 >= T && y0 <= B;
        if (row.index < 0) {
            if (visible) {
                UI_Color hc =
                    fix(mix(mix(c.foreground, c.panel, 0.5f), c.panel, 0.06f), c.panel, 5.0f);
                p.text(L + px(8), y1 - px(10), px(11), upper_text(row.day), hc, true);
            }
            // Index -1 tells a press that this is a day header and not a message.
            np.hits.push_back({{L, y0, R, y1}, -1});
            prev_marked = true;
            continue;
        }
        np.hits.push_back({{L, y0, R, y1}, row.index});
        // The pointer must also lie in the list's view, or a row scrolled under the header or the
        // status line would light up. Rows are half open, so a point on a shared edge belongs to
        // the lower one.
        const bool hovered = L <= mx && mx < R && y0 <= my && my < y1 && T <= my && my < B;
        // The cursor counts positions in m.list, not rows on screen, so headers and filtered
        // messages do not shift it.
        const bool selected = row.index == m.cursor;
        const bool was_marked = prev_marked;
        // Updated before rows out of view are skipped, so the first visible row still knows
        // whether the one above it is marked.
        prev_marked = hovered || selected;
        if (!visible) continue;
        const Msg& x = m.list[size_t(row.index)];
        // g is the ground this row's text stands on. The text colours below are derived from it,
        // so they differ between plain, hovered and selected rows.
        UI_Color g = c.panel;
        if (selected) {
            render::ui_elevation_shadow(b, shadow, c.dark, {L, y0 + px(1)}, {R, y1 - px(1)}, px(8),
                                        p.scale);
            g = mix(c.selection, c.panel, 0.25f);
            render::ui_round_rect(b, L, y0 + px(1), R, y1 - px(1), px(8), g);
        } else if (hovered) {
            g = mix(c.foreground, c.panel, 0.94f);
            render::ui_round_rect(b, L, y0 + px(1), R, y1 - px(1), px(8), g);
        } else if (!was_marked) {
            render::ui_rect(b, X, y0, R - px(12), y0 + std::max(px(1), 1.0f),
                            mix(c.line, c.panel, 0.6f));
        }
        UI_Color tc = fix(mix_rgb(c.foreground, g, 0.06f), g, 8.0f);
        const UI_Color dc = fix(mix_rgb(mix(c.foreground, g, 0.45f), g, 0.06f), g, 5.0f);
        if (x.read) tc = mix(tc, dc, 0.35f);
        // Baseline of the first title line: the middle of the line plus 0.36 of the size. At scale
        // 1 that is 12 + 9.8 + 5.04 = 26.84 under the row's top. The dot takes the 0.36 off again
        // to sit at the middle.
        const float f = y0 + px(12) + ts * 1.4f * 0.5f + ts * 0.36f;
        if (!x.read)
            render::ui_circle(b, {L + px(12) + px(8) / 2, f - ts * 0.36f}, px(8) / 2, c.accent);
        const Row_Cache& rc = *row.cache;
        // Each call of line moves this position on: the title's lines are read first, and what
        // remains up to the end of the text is the preview.
        size_t at = rc.title_len;
        float ty = f;
        for (size_t j = 0; j < rc.title_lines; j++) {
            p.text(X, ty, ts, rc.line(&at), tc, !x.read);
            ty += ts * 1.4f;
        }
        const std::string hm = clock_hm_text(x.at);
        p.text(R - px(12) - p.width(ss, hm, false), f, ss, hm, dc, false);
        const float n = float(rc.title_lines);
        // With no title lines, n - 1 is -1 and the meta line moves up by one, matching the height
        // given in the layout.
        const float mline = f + (n - 1) * ts * 1.4f + px(4) + ss * 1.5f;
        float sx = X;
        if (!x.project.empty()) {
            const float w = p.width(ss, x.project, false);
            const float py0 = mline - ss - px(1), py1 = mline + px(5);
            render::ui_round_rect(b, X, py0, X + px(24) + w, py1, (py1 - py0) / 2,
                                  mix(c.foreground, g, 0.9f));
            // Slots are counted from 9 here and c.names has six colours filled in, so a slot must
            // lie between 9 and 14.
            render::ui_circle(b, {X + px(8) + px(7) / 2, (py0 + py1) / 2}, px(7) / 2,
                              c.names[name_colour_slot(x.project) - 9]);
            p.text(X + px(18), mline, ss, x.project, dc, false);
            sx = X + px(24) + w + px(8);
        }
        std::string sender = x.from.empty()  ? x.job
                             : x.job.empty() ? "from " + x.from
                                             : x.job + " \u00b7 from " + x.from;
        p.text(sx, mline, ss, sender, dc, false);
        float pyb = mline + px(4) + ps * 1.45f;
        while (at < rc.text.size()) {
            p.text(X, pyb, ps, rc.line(&at), dc, false);
            pyb += ps * 1.45f;
        }
    }
    std::copy(keep, keep + 4, b.clip);
    // Fades where more of the list lies beyond an edge.
    const float fade = px(18);
    // The panel's own colour at zero alpha, so only the opacity changes along the fade and no
    // other tint comes in.
    const UI_Color clear{c.panel.r, c.panel.g, c.panel.b, 0};
    // Half a pixel of slack on both tests keeps a fade from showing at an end reached up to a
    // rounding difference. When the list fits, scroll and limit are both 0 and neither fade is
    // drawn.
    if (m.list_scroll > 0.5f)
        render::ui_gradient_rect(b, L, T, R, T + fade, c.panel, c.panel, clear, clear);
    if (m.list_scroll < M - 0.5f)
        render::ui_gradient_rect(b, L, B - fade, R, B, clear, clear, c.panel, c.panel);
    // The status line and the key hint.
    std::string note;
    const Msg_Source src = messages_source(m, kivomail, &note);
    // A fetch under way is mentioned only when the source is none of the first three, so their
    // messages do not flicker with each new attempt.
    const char* status = src == Msg_Source::Setup  ? "No messages from KivoMail yet"
                         : src == Msg_Source::Away ? "KivoMail isn't answering; trying again"
                         : src == Msg_Source::Off
                             ? "KivoMail is turned off for messages (Preferences)"
                         : m.fetch_running.load() ? "Asking KivoMail\u2026"
                                                  : "Messages from KivoMail's jobs";
    const float sy = r.y1 - px(30) * 0.5f;
    const float se = r.x0 + px(16) + label_mid(p, r.x0 + px(16), sy, ss, status, c.dim);
    const char* hint = "/ finds \u00b7 Del deletes \u00b7 Enter opens";
    const float hw = p.width(ss, hint, false);
    // The status has priority: the hint is left out unless 24 scaled pixels remain between the
    // two.
    if (se + px(24) + hw <= r.x1 - px(16)) label_mid(p, r.x1 - px(16) - hw, sy, ss, hint, c.dim);
}

// Draws one frame of the panel and records the areas that presses are matched against. The
// background and header come first, as the body starts under the header's buttons; then one tab's
// content, and over the Messages tab the undo line. Both times are passed in: now_wall for day
// labels, now_raw for the age of a deletion.
void messages_draw_with(Notes_Panel& np, const Panel_Win& pw, const Np_Painter& p,
                        const Panel_Colours& c, Np_Box rect, float mx, float my, bool kivomail,
                        uint8_t shadow, int64_t now_wall, int64_t now_raw, bool* again) {
    // With no width nothing is drawn and the recorded areas stay as the last frame left them.
    if (rect.x1 <= rect.x0) return;
    render::UI_Batch& b = *p.b;
    auto px = [&](float n) { return p.px(n); };
    const float x0 = rect.x0, y0 = rect.y0, x1 = rect.x1, y1 = rect.y1;
    render::ui_rect(b, x0, y0, x1, y1, c.panel);
    if (pw.mode == 1) render::ui_rect(b, x0, y0, x0 + std::max(px(1), 1.0f), y1, c.border);
    Messages& m = np.msgs;
    np.sidebar = {};
    float cx = x0;
    // The wide panel has a sidebar on the Notes tab. Moving cx to its right edge shifts the tab
    // strip and the body with it, while the header buttons stay at the right.
    if (pw.mode == 2 && !m.tab_messages) {
        const float xs = x0 + px(240);
        np.sidebar = {x0, y0, xs, y1};
        render::ui_rect(b, xs, y0, xs + std::max(px(1), 1.0f), y1, c.border);
        p.text(x0 + px(12) + px(4), y0 + px(12) + px(14), px(11), "Notes", c.dim, false);
        cx = xs;
    }
    // Header: tab strip and the two buttons.
    Np_Box ba, bb;
    list_hit_row(cx, y0, x1, p.scale, &ba, &bb);
    const float cy = ba.y0 + (ba.y1 - ba.y0) / 2;
    int64_t unread = 0;
    // Counted over the whole list, so a search does not change the badge.
    for (const Msg& x : m.list) unread += !x.read;
    const std::string badge = std::to_string(unread);
    const float t = px(12.5f);
    const float wN = p.width(t, "Notes", false) + px(28);
    const float badge_w = p.width(px(11), badge, false) + px(12);
    // The tab is widened only when there is a badge. Its width follows the digits, so the strip
    // grows as the count goes from 9 to 10.
    const float wM = p.width(t, "Messages", false) + px(28) + (unread > 0 ? px(8) + badge_w : 0);
    const float L = cx + px(16), k = px(28) / 2;
    const float track_y0 = cy - k - px(3), track_y1 = cy + k + px(3);
    render::ui_round_rect(b, L, track_y0, L + wN + wM + px(6), track_y1, (track_y1 - track_y0) / 2,
                          mix(c.foreground, c.panel, 0.94f));
    // These boxes serve the drawing below and the presses later. The second starts where the first
    // ends, so no gap between the tabs swallows a press.
    np.tabs[0] = {L + px(3), cy - k, L + px(3) + wN, cy + k};
    np.tabs[1] = {np.tabs[0].x1, cy - k, np.tabs[0].x1 + wM, cy + k};
    const char* names[2] = {"Notes", "Messages"};
    for (int i = 0; i < 2; i++) {
        const Np_Box& tb = np.tabs[i];
        const bool shown = (i == 1) == m.tab_messages;
        if (shown) {
            render::ui_elevation_shadow(b, shadow, c.dark, {tb.x0, tb.y0}, {tb.x1, tb.y1}, k,
                                        p.scale);
            render::ui_round_rect(b, tb.x0, tb.y0, tb.x1, tb.y1, k, c.panel);
        } else if (tb.holds(mx, my)) {
            render::ui_round_rect(b, tb.x0, tb.y0, tb.x1, tb.y1, k,
                                  mix(c.foreground, c.panel, 0.9f));
        }
        label_mid(p, tb.x0 + px(14), cy, t, names[i], shown ? c.text : c.dim, shown);
    }
    if (unread > 0) {
        const float bx = np.tabs[1].x0 + px(14) + p.width(t, "Messages", false) + px(8);
        render::ui_round_rect(b, bx, cy - px(9), bx + badge_w, cy + px(9), px(9), c.accent);
        label_mid(p, bx + px(6), cy, px(11), badge, fix(c.accent, c.accent, 4.5f), true);
    }
    // Button 1 is the cross. Button 0 has two arrows: pointing outwards to the corners in mode 1,
    // inwards to the centre otherwise.
    for (int i = 0; i < 2; i++) {
        const Np_Box& q = i == 0 ? ba : bb;
        const bool hover = q.holds(mx, my);
        if (hover)
            render::ui_round_rect(b, q.x0, q.y0, q.x1, q.y1, px(6),
                                  mix(c.selection, c.panel, 0.4f));
        const UI_Color ic = hover ? c.text : c.dim;
        const float qx = (q.x0 + q.x1) / 2, qy = (q.y0 + q.y1) / 2, a = px(5), s3 = px(3),
                    s1 = px(1);
        const float lw = std::max(px(1.5f), 1.0f);
        if (i == 1) {
            polyline(p, {{qx - a, qy - a}, {qx + a, qy + a}}, lw, ic);
            polyline(p, {{qx - a, qy + a}, {qx + a, qy - a}}, lw, ic);
        } else if (pw.mode == 1) {
            polyline(p, {{qx + a - s3, qy - a}, {qx + a, qy - a}, {qx + a, qy - a + s3}}, lw, ic);
            polyline(p, {{qx - a + s3, qy + a}, {qx - a, qy + a}, {qx - a, qy + a - s3}}, lw, ic);
            polyline(p, {{qx + a, qy - a}, {qx + s1, qy - s1}}, lw, ic);
            polyline(p, {{qx - a, qy + a}, {qx - s1, qy + s1}}, lw, ic);
        } else {
            polyline(p, {{qx + s1, qy - s1 - s3}, {qx + s1, qy - s1}, {qx + s1 + s3, qy - s1}}, lw,
                     ic);
            polyline(p, {{qx - s1, qy + s1 + s3}, {qx - s1, qy + s1}, {qx - s1 - s3, qy + s1}}, lw,
                     ic);
            polyline(p, {{qx + a, qy - a}, {qx + s1, qy - s1}}, lw, ic);
            polyline(p, {{qx - a, qy + a}, {qx - s1, qy + s1}}, lw, ic);
        }
    }
    const float body_top = ba.y1 + px(10);
    if (!m.tab_messages) {
        notes_tab_draw(np, pw, p, c, rect, cx, np.tabs[1].x1, ba.x0, now_raw, again);
        return;
    }
    // Emptied before the choice below, since only the list fills the first two and only the undo
    // line the third. Otherwise a press in the reader could reach a row of an earlier frame.
    np.hits.clear();
    np.list_view = {};
    np.undo_button = {};
    const Np_Box body{cx, body_top, x1, y1};
    // A negative index means no message is open. One beyond the end, as after the list has shrunk,
    // falls through to the list or the empty state instead of reading outside it.
    if (m.open_index >= 0 && m.open_index < int64_t(m.list.size())) {
        reader_draw(np, p, c, body, mx, my);
    } else if (m.list.empty()) {
        empty_state(p, c, cx, body_top, x1, y1);
    } else {
        std::string note;
        Np_Box lr = body;
        // The card pushes the list down rather than covering it: its bottom edge becomes the
        // list's top, and the scroll limit follows from the smaller area.
        if (messages_source(m, kivomail, &note) == Msg_Source::Away)
            lr.y0 = notice_card(p, c, cx, body_top, x1, note);
        list_draw(np, p, c, lr, mx, my, kivomail, shadow, now_wall);
    }
    // Drawn last so that it lies over the reader, the list or the empty state, the last of which
    // is what shows after the only message was deleted.
    undo_line(np, p, c, cx, x1, y1, mx, my, now_raw, again);
}

} // namespace app
