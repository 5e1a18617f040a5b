// Text: text and tspan elements laid out on one line per chunk (absolute x or y starts a new
// one) with white space collapsed, dx and dy shifts and text-anchor, the glyph outlines coming
// from the caller's outliner, and each run painted with the style of its element. Entry points
// text_paths, draw_text. Covered by svg/test/text_test.cpp.
#include <cmath>

#include "svg/internal.h"

namespace svg {
namespace {

// tspan levels laid out below a text element.
constexpr int k_max_text_nesting = 17;

// State carried through the whole walk of one text element, tspans included. A chunk is the
// segments from chunk_first on and the pen travel from chunk_x. after_space starts true so leading
// white space is dropped, and it persists across tspan borders.
struct Text_State {
    double pen_x = 0, pen_y = 0;
    size_t chunk_first = 0;
    double chunk_x = 0;
    uint8_t anchor = 0;
    bool after_space = true;
    std::vector<Text_Run> runs;
};

// Aligns the finished chunk once its width is known: anchor 2 moves it back by the full width, 1
// by half. A chunk from 100 to 106 shifts by -6 or -3.
void end_chunk(Text_State& s, Path& segs) {
    double shift = s.anchor == 2   ? -(s.pen_x - s.chunk_x)
                   : s.anchor == 1 ? -(s.pen_x - s.chunk_x) / 2
                                   : 0;
    if (shift != 0)
        for (size_t i = s.chunk_first; i < segs.size(); ++i) {
            segs[i].p0[0] += shift;
            segs[i].p1[0] += shift;
            segs[i].p2[0] += shift;
        }
    s.chunk_first = segs.size();
    s.chunk_x = s.pen_x;
}

// Reads only the first entry of a list: "10 90" gives 10. False when the attribute is missing or
// has no entry.
bool first_length(Document& doc, int32_t el, uint8_t id, double base, double fs, double* out) {
    std::string_view t = attr(doc.xml, el, id);
    size_t p = 0;
    skip_separator(t, &p);
    size_t e = p;
    while (e < t.size() && t[e] != ' ' && t[e] != ',') ++e;
    if (e == p) return false;
    return parse_length(doc, t.substr(p, e - p), out, base, fs);
}

void text_walk(Document& doc, int32_t el, const Style& st, Text_State& s, Path& segs, int nesting) {
    if (nesting >= k_max_text_nesting) return;
    double nx, ny;
    bool has_x = first_length(doc, el, prop::x, doc.vw, st.font_size, &nx);
    bool has_y = first_length(doc, el, prop::y, doc.vh, st.font_size, &ny);
    if (has_x || has_y) {
        // The old chunk must be closed before the pen moves, since its width is measured from
        // pen_x.
        end_chunk(s, segs);
        if (has_x) s.pen_x = nx;
        if (has_y) s.pen_y = ny;
        s.chunk_x = s.pen_x;
        s.anchor = st.text_anchor;
    }
    double d;
    // The shift comes after chunk_x is set, so it counts towards the width: x 100, dx 5 and an
    // advance of 6 with an end anchor shift by -11, ending at 100.
    if (first_length(doc, el, prop::dx, doc.vw, st.font_size, &d)) s.pen_x += d;
    if (first_length(doc, el, prop::dy, doc.vh, st.font_size, &d)) s.pen_y += d;
    const Text_Outliner& out = doc.options.text_outliner;
    for (int32_t c = doc.xml.elements[el].first_child; c >= 0;
         c = doc.xml.elements[c].next_sibling) {
        const Element& ch = doc.xml.elements[c];
        if (ch.tag == Tag::Tspan) {
            Style cs;
            style_make(cs, doc, c, st);
            // A hidden tspan is not walked, so it moves neither pen nor white-space state.
            if (!cs.display_none) text_walk(doc, c, cs, s, segs, nesting + 1);
            continue;
        }
        if (ch.tag != Tag::Text_Run) continue;
        std::string run;
        for (char b : ch.text) {
            if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
                if (!s.after_space) run += ' ';
                s.after_space = true;
            } else {
                run += b;
                s.after_space = false;
            }
        }
        if (run.empty()) continue;
        Text_Request req;
        req.text = run;
        req.family = st.font_family;
        req.weight = st.font_weight;
        req.italic = st.italic;
        req.size = st.font_size;
        req.letter_spacing = st.letter_spacing;
        req.word_spacing = st.word_spacing;
        req.x = s.pen_x;
        req.y = s.pen_y;
        size_t before = segs.size();
        double advance = out.outline(out.user, req, segs);
        // Costs one unit per 16 segments, rounded down.
        doc.op_budget -= int64_t((segs.size() - before) / 16);
        // A NaN would spoil every later pen position.
        if (!std::isnan(advance)) s.pen_x += advance;
        // A run without outlines, such as a space, still advances the pen but has nothing to
        // paint.
        if (segs.size() > before) s.runs.push_back({before, segs.size(), st});
    }
}

} // namespace

std::vector<Text_Run> text_paths(Document& doc, int32_t el, const Style& st, Path& segs) {
    if (!doc.options.text_outliner.outline) return {};
    Text_State s;
    // Serves text without x or y, whose first chunk starts at 0.
    s.anchor = st.text_anchor;
    text_walk(doc, el, st, s, segs, 0);
    end_chunk(s, segs);
    return std::move(s.runs);
}

void draw_text(Document& doc, int32_t el, const Style& st) {
    if (!doc.options.text_outliner.outline) return;
    Path segs;
    segs.reserve(256);
    // Painting waits for the whole layout, because end_chunk still moves segments after they are
    // outlined.
    std::vector<Text_Run> runs = text_paths(doc, el, st, segs);
    for (const Text_Run& r : runs) {
        Path part(segs.begin() + std::ptrdiff_t(r.first), segs.begin() + std::ptrdiff_t(r.end));
        paint_path(doc, Tag::Text, r.style, part);
    }
}

} // namespace svg
