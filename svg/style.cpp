// Styles: the value readers (lengths, colours, paints, opacities, url references), property
// assignment with var() substitution, and the cascade of presentation attributes and the style
// attribute into a computed style per element. Entry points parse_length, parse_color,
// parse_paint, style_make, style_for, conditions_pass. Covered by svg/test/svg_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "svg/internal.h"

namespace svg {
namespace {

// rgb packs red in bits 16 to 23, green in 8 to 15 and blue in the low byte, which is how
// parse_color takes it apart.
struct Named_Colour {
    const char* name;
    uint32_t rgb;
};
// Entries must stay sorted by name in byte order and be written in lower case: parse_color runs a
// binary search here with a lower-cased key, so a misplaced entry can hide itself or others.
const Named_Colour k_colours[] = {
#include "svg/colors.inc"
};

// NaN is tested first because std::clamp would hand it back unchanged; everything else ends up
// between 0 and 1.
float clamp01(double v) { return std::isnan(v) ? 0.f : float(std::clamp(v, 0.0, 1.0)); }

bool starts_with_i(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && iequals(s.substr(0, p.size()), p);
}

// The value of one hex digit in either case, or -1, which parse_color relies on to reject a bad
// digit before it writes any channel.
int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes h in degrees, of any size or sign, and s and l from 0 to 1, and writes three channels,
// leaving alpha to the caller. For h 120, s 1, l 0.5, q is 1 and p is 0, so red and blue come out
// as 0 and green as 1.
void hsl_to_rgb(float h, float s, float l, float out[3]) {
    h = std::fmod(h, 360.f);
    // fmod keeps the sign of its first argument, so -30 stays -30 here and becomes 330.
    if (h < 0) h += 360;
    h /= 360;
    float q = l < 0.5f ? l * (1 + s) : l + s - l * s;
    float p = 2 * l - q;
    auto hue = [&](float t) {
        // h lies between 0 and 1 and is shifted by at most a third, so one wrap in either
        // direction is enough.
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        if (t < 1.f / 6) return p + (q - p) * 6 * t;
        if (t < 0.5f) return q;
        if (t < 2.f / 3) return p + (q - p) * (2.f / 3 - t) * 6;
        return p;
    };
    out[0] = hue(h + 1.f / 3);
    out[1] = hue(h);
    out[2] = hue(h - 1.f / 3);
}

} // namespace

// The base for percentages that belong to neither axis, such as a stroke width: a viewport of 100
// by 100 gives 100, one of 300 by 400 about 353.6.
double diagonal(const Document& doc) { return std::sqrt((doc.vw * doc.vw + doc.vh * doc.vh) / 2); }

// Gives computed text an owner, so that a style can hold a view of it. A deque does not move its
// elements when it grows at the end, so earlier views stay valid. While style_for is at work the
// text goes to the cached store, next to the cached styles that refer to it.
std::string_view keep(Document& doc, std::string s) {
    std::deque<std::string>& store = doc.styling_cached ? doc.cached_strings : doc.strings;
    store.push_back(std::move(s));
    return store.back();
}

// Converts n units to pixels at 96 to the inch; 72pt is 72 * 4 / 3 = 96. An unknown unit returns
// false and leaves *px untouched.
bool unit_length(std::string_view u, double n, double fs, double* px) {
    // Factor and divisor are kept apart so that the multiplication comes first: 25.4mm is 25.4 *
    // 96 / 25.4. rem is fixed at 16 pixels and does not follow the root element's font size.
    static const struct {
        const char* name;
        double times, divisor;
    } units[] = {{"", 1, 1},       {"px", 1, 1},  {"pt", 4, 3},     {"pc", 16, 1}, {"mm", 96, 25.4},
                 {"cm", 96, 2.54}, {"in", 96, 1}, {"q", 96, 101.6}, {"rem", 16, 1}};
    for (const auto& x : units)
        if (iequals(u, x.name)) return *px = n * x.times / x.divisor, true;
    // The font-relative units take the size of this call, so they stay out of the table.
    if (iequals(u, "em")) return *px = n * fs, true;
    // No font metrics are consulted: both units count as half the font size.
    if (iequals(u, "ex") || iequals(u, "ch")) return *px = n * fs / 2, true;
    return false;
}

// base is what 100% stands for and font_size is what em, ex and ch measure against. On failure
// *value is 0, so a caller with another default has to test the result, as paint_length does.
bool parse_length(const Document& doc, std::string_view text, double* value, double base,
                  double font_size) {
    *value = 0;
    std::string_view t = trim(text);
    if (t.empty()) return false;
    size_t p = 0;
    double n;
    if (!parse_number(t, &p, &n)) return false;
    if (p == t.size()) {
        *value = n;
        return true;
    }
    if (t[p] == '%') {
        *value = base * n / 100;
        return true;
    }
    // The unit is trimmed too, so blanks between number and unit are accepted.
    std::string_view u = trim(t.substr(p));
    double v;
    // The viewport units need the document's size, which unit_length is not given, so they are
    // settled here. With a viewport 200 wide, 10vw is 20.
    if (iequals(u, "vw")) v = n * doc.vw / 100;
    else if (iequals(u, "vh")) v = n * doc.vh / 100;
    else if (iequals(u, "vmin")) v = n * std::min(doc.vw, doc.vh) / 100;
    else if (iequals(u, "vmax")) v = n * std::max(doc.vw, doc.vh) / 100;
    else if (!unit_length(u, n, font_size, &v)) return false;
    *value = v;
    return true;
}

// Writes red, green, blue and alpha from 0 to 1, colour not multiplied by alpha. Every failure
// leaves all four at 0. The text must come without surrounding blanks, since neither the # test
// nor the name lookup skips them.
bool parse_color(std::string_view t, float c[4]) {
    c[0] = c[1] = c[2] = c[3] = 0;
    if (t.empty()) return false;
    if (t[0] == '#') {
        size_t n = t.size();
        // The lengths include the #, so they stand for 3, 4, 6 or 8 digits.
        if (n != 4 && n != 5 && n != 7 && n != 9) return false;
        for (size_t i = 1; i < n; ++i)
            if (hex(t[i]) < 0) return false;
        // One digit over 15 equals the same digit doubled over 255: 8 / 15 is 0x88 / 255.
        if (n <= 5) {
            for (size_t i = 1; i < n; ++i) c[i - 1] = hex(t[i]) / 15.f;
        } else {
            // i runs over 1, 3, 5, 7, so i / 2 gives the channels 0 to 3.
            for (size_t i = 1; i + 1 < n; i += 2)
                c[i / 2] = (hex(t[i]) * 16 + hex(t[i + 1])) / 255.f;
        }
        // Without alpha digits the colour is opaque; with them, c[3] has just been filled.
        if (n == 4 || n == 7) c[3] = 1;
        return true;
    }
    // The zeros written at the start already are the answer.
    if (iequals(t, "transparent")) return true;
    size_t open = t.find('(');
    if (open == std::string_view::npos) {
        // This limit keeps the copy below inside low.
        if (t.size() > 24) return false;
        char low[32];
        for (size_t i = 0; i < t.size(); ++i)
            low[i] = (t[i] >= 'A' && t[i] <= 'Z') ? char(t[i] + 32) : t[i];
        std::string_view key(low, t.size());
        auto it =
            std::lower_bound(std::begin(k_colours), std::end(k_colours), key,
                             [](const Named_Colour& e, std::string_view k) { return e.name < k; });
        // lower_bound gives the first name not less than the key, which may be a different one, so
        // equality has to be checked.
        if (it == std::end(k_colours) || key != it->name) return false;
        c[0] = ((it->rgb >> 16) & 255) / 255.f;
        c[1] = ((it->rgb >> 8) & 255) / 255.f;
        c[2] = (it->rgb & 255) / 255.f;
        c[3] = 1;
        return true;
    }
    size_t close = t.rfind(')');
    if (close == std::string_view::npos || close < open) return false;
    std::string_view name = t.substr(0, open);
    double num[4];
    bool pct[4] = {false, false, false, false};
    int count = 0;
    size_t p = open + 1;
    // Commas, blanks and slashes all count as separators, so rgb(255,0,0,0.5) and rgb(255 0 0 /
    // 50%) go the same way. Reading stops after four numbers.
    while (count < 4) {
        while (p < close &&
               (t[p] == '\t' || t[p] == '\n' || t[p] == ' ' || t[p] == ',' || t[p] == '/'))
            ++p;
        if (p >= close) break;
        if (!parse_number(t, &p, &num[count])) return false;
        // The percent sign is remembered per number because rgb() and alpha scale differently with
        // it. Letters after a number, as in 120deg, are stepped over.
        if (p < close && t[p] == '%') {
            pct[count] = true;
            ++p;
        } else {
            while (p < close && ((t[p] >= 'a' && t[p] <= 'z') || (t[p] >= 'A' && t[p] <= 'Z'))) ++p;
        }
        ++count;
    }
    if (count < 3) return false;
    // A fourth number is the alpha, plain or in percent; with three the colour is opaque.
    float alpha = count == 4 ? clamp01(pct[3] ? num[3] / 100 : num[3]) : 1.f;
    if (iequals(name, "rgb") || iequals(name, "rgba")) {
        // Plain channels count to 255 and percentages to 100, and each number is judged alone: 50%
        // gives 0.5, 51 gives 0.2.
        for (int i = 0; i < 3; ++i) c[i] = clamp01(pct[i] ? num[i] / 100 : num[i] / 255);
    } else if (iequals(name, "hsl") || iequals(name, "hsla")) {
        // Saturation and lightness are divided by 100 with or without a percent sign.
        hsl_to_rgb(float(num[0]), clamp01(num[1] / 100), clamp01(num[2] / 100), c);
    } else if (iequals(name, "hwb")) {
        float w = clamp01(num[1] / 100), b = clamp01(num[2] / 100);
        // When white and black together fill the colour, the hue drops out and their ratio gives a
        // grey: 60% and 60% make 0.5.
        if (w + b >= 1) {
            c[0] = c[1] = c[2] = w / (w + b);
        } else {
            hsl_to_rgb(float(num[0]), 1, 0.5f, c);
            // Squeezes the pure hue into the range from w to 1 - b. With both at 0.2, a channel of
            // 1 becomes 0.8 and one of 0 becomes 0.2.
            for (int i = 0; i < 3; ++i) c[i] = c[i] * (1 - w - b) + w;
        }
    } else {
        c[0] = c[1] = c[2] = 0;
        return false;
    }
    c[3] = alpha;
    return true;
}

// Clears *out before reading, so a caller that wants to keep its old paint on failure must parse
// into a temporary, as set_prop does. "none" succeeds and leaves the default Paint.
bool parse_paint(std::string_view text, Paint* out) {
    *out = Paint{};
    std::string_view t = trim(text);
    if (t.empty()) return false;
    if (iequals(t, "none")) return true;
    if (iequals(t, "currentcolor")) {
        // Only a flag is set, because the color property may still change later in the cascade.
        out->kind = Paint_Color;
        out->current_color = true;
        return true;
    }
    if (iequals(t, "context-fill")) {
        out->kind = Context_Fill;
        return true;
    }
    if (iequals(t, "context-stroke")) {
        out->kind = Context_Stroke;
        return true;
    }
    if (starts_with_i(t, "url(")) {
        size_t close = t.find(')');
        if (close == std::string_view::npos) return false;
        // The 4 skips "url(". The quotes are cut off but a leading # stays in the reference.
        std::string_view ref = trim(t.substr(4, close - 4));
        if (ref.size() >= 2 && (ref[0] == '"' || ref[0] == '\''))
            ref = ref.substr(1, ref.size() - 2);
        Paint p;
        p.kind = Paint_Url;
        p.url = ref;
        // Whatever follows the bracket is the fallback: "url(#g) red" gets kind 1 with red in
        // fallback, and currentcolor gets kind 2, to be looked up later.
        std::string_view rest = trim(t.substr(close + 1));
        // A fallback that is no colour (none, or anything else) leaves the paint without one.
        if (iequals(rest, "currentcolor")) p.fallback_kind = 2;
        else if (!rest.empty() && parse_color(rest, p.fallback)) p.fallback_kind = 1;
        *out = p;
        return true;
    }
    float c[4];
    if (!parse_color(t, c)) return false;
    out->kind = Paint_Color;
    std::memcpy(out->color, c, sizeof c);
    return true;
}

// Accepts a number or a percentage and clamps it: "50%" gives 0.5 and "1.5" gives 1. Other text
// after the number fails, with *value at 0.
bool parse_opacity(std::string_view t, float* value) {
    *value = 0;
    size_t p = 0;
    double v;
    if (!parse_number(t, &p, &v)) return false;
    if (p < t.size()) {
        if (t[p] != '%') return false;
        v /= 100;
    }
    *value = clamp01(v);
    return true;
}

// With bbox set the result is a fraction of the box, so "50%" and "0.5" both give 0.5. Otherwise
// it is a length in pixels with percentages taken of base. Text that is empty or cannot be read
// gives def.
double paint_length(const Document& doc, std::string_view text, bool bbox, double def, double base,
                    double font_size) {
    std::string_view t = trim(text);
    if (t.empty()) return def;
    if (bbox) {
        size_t p = 0;
        double v;
        if (!parse_number(t, &p, &v)) return def;
        if (p < t.size() && t[p] == '%') v /= 100;
        return v;
    }
    double v;
    return parse_length(doc, t, &v, base, font_size) ? v : def;
}

// *element tells two failures apart: -1 when the text is no reference to an id in this document's
// form, 0 when it is one but no element has that id. On success it holds the element's index.
bool url_target(const Document& doc, std::string_view text, int32_t* element) {
    *element = -1;
    std::string_view t = trim(text);
    if (t.size() < 5 || !starts_with_i(t, "url(")) return false;
    size_t close = t.find(')');
    if (close == std::string_view::npos) return false;
    std::string_view ref = trim(t.substr(4, close - 4));
    if (ref.size() < 2) return false;
    if (ref[0] == '"' || ref[0] == '\'') {
        ref = ref.substr(1, ref.size() - 2);
        if (ref.size() < 2) return false;
    }
    if (ref[0] != '#') return false;
    auto it = doc.ids.find(ref.substr(1));
    if (it == doc.ids.end()) {
        *element = 0;
        return false;
    }
    *element = it->second;
    return true;
}

// ---- property assignment ----

namespace {

// Longest text a var() substitution may make; longer drops the declaration.
constexpr size_t k_max_substituted = 4096;

// Replaces the leftmost var() again and again until none is left, resolving each replacement by a
// recursive call. With --w set to 3, "var(--w)px" becomes "3px". An empty result means failure,
// and set_prop then drops the declaration.
std::string_view resolve_vars(Document& doc, const Style& st, std::string_view text, int depth) {
    std::string cur(text);
    for (;;) {
        // Both the recursion and each further pass raise depth, so a variable that refers to
        // itself, such as --a: var(--a), comes to an end here instead of looping.
        if (depth >= 9) return keep(doc, cur);
        size_t d = cur.find("var(");
        if (d == std::string::npos) return keep(doc, cur);
        int nest = 1;
        size_t comma = std::string::npos, e = d + 4;
        // Finds the bracket that closes this var( and the first comma at its own level. In
        // var(--c, rgb(1,2,3)) the inner commas are at a deeper level, so the fallback is the
        // whole rgb(1,2,3).
        for (; e < cur.size(); ++e) {
            char c = cur[e];
            if (c == '(') ++nest;
            else if (c == ')' && --nest == 0) break;
            else if (c == ',' && nest == 1 && comma == std::string::npos) comma = e;
        }
        // An unclosed var( makes the whole text fail.
        if (e >= cur.size()) return {};
        std::string_view name = trim(
            std::string_view(cur).substr(d + 4, (comma == std::string::npos ? e : comma) - d - 4));
        std::string_view rep;
        bool found = false;
        // The list runs from the newest declaration to the oldest, the element's own before its
        // ancestors', so the first match is the one that counts.
        for (const Style_Var* v = st.vars; v; v = v->next)
            if (v->name == name) {
                rep = v->value;
                found = true;
                break;
            }
        // The fallback is used only for an undefined name. An empty one, as in var(--x,), is
        // allowed and puts in nothing.
        if (!found) {
            if (comma == std::string::npos) return {};
            rep = trim(std::string_view(cur).substr(comma + 1, e - comma - 1));
        }
        // A replacement whose own references fail stands as nothing in the text.
        std::string_view resolved = resolve_vars(doc, st, rep, depth + 1);
        // The new text is built apart because rep may be a view into cur, which must stay intact
        // until the replacement has been resolved.
        std::string next = cur.substr(0, d);
        next += resolved;
        next += cur.substr(e + 1);
        if (next.size() > k_max_substituted) return {};
        if (next.find("var(") == std::string::npos || depth > 7) return keep(doc, next);
        cur = std::move(next);
        ++depth;
    }
}

// Relative sizes refer to the parent's font size, so it serves as both percentage base and em:
// with a parent of 20, "1.5em" and "150%" are both 30 and "larger" is 24. A negative or unreadable
// value gives current back.
double font_size_value(const Document& doc, std::string_view t, double parent, double current) {
    static const struct {
        const char* name;
        double size;
    } sizes[] = {{"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
                 {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
    for (const auto& s : sizes)
        if (iequals(t, s.name)) return s.size;
    if (iequals(t, "larger")) return parent * 1.2;
    if (iequals(t, "smaller")) return parent / 1.2;
    if (iequals(t, "inherit")) return parent;
    double v;
    if (parse_length(doc, t, &v, parent, parent) && v >= 0) return v;
    return current;
}

// Splits at white space into views of t, so t's text must outlive the result. No word is ever
// empty, which lets font_shorthand look at x[0] unchecked.
std::vector<std::string_view> words(std::string_view t) {
    std::vector<std::string_view> out;
    size_t p = 0;
    while (p < t.size()) {
        while (p < t.size() && is_ws(t[p])) ++p;
        size_t s = p;
        while (p < t.size() && !is_ws(t[p])) ++p;
        if (p > s) out.push_back(t.substr(s, p - s));
    }
    return out;
}

// Takes style and weight words until one fits neither; that word is the size and the rest is the
// family. "italic 700 12px/1.5 Open Sans" gives italic, 700, 12 and "Open Sans".
void font_shorthand(Document& doc, Style& st, const Style& parent, std::string_view v) {
    std::vector<std::string_view> w = words(v);
    size_t i = 0;
    for (; i < w.size(); ++i) {
        std::string_view x = w[i];
        if (iequals(x, "italic") || iequals(x, "oblique")) {
            st.italic = true;
        } else if (iequals(x, "normal") || iequals(x, "expanded") || iequals(x, "condensed") ||
                   iequals(x, "small-caps")) {
        } else if (iequals(x, "bold")) {
            st.font_weight = 700;
        } else {
            size_t p = 0;
            double n;
            // A bare multiple of 100 up to 1000 is a weight. "12px" is not, since the number must
            // take up the whole word, and so it ends the loop as the size.
            if (x[0] >= '0' && x[0] <= '9' && parse_number(x, &p, &n) && p == x.size() && n >= 1 &&
                n <= 1000 && n == std::floor(n) && std::fmod(n, 100) == 0) {
                st.font_weight = int32_t(n);
            } else {
                break;
            }
        }
    }
    if (i == w.size()) return;
    // The line height after the slash is dropped; without a slash, find gives npos and the whole
    // word is taken.
    std::string_view size = w[i].substr(0, w[i].find('/'));
    st.font_size = font_size_value(doc, size, parent.font_size, st.font_size);
    if (i + 1 < w.size()) {
        // A family name with blanks was split into words, so it is joined again, and keep must own
        // the new text because font_family outlives this call.
        std::string fam;
        for (size_t k = i + 1; k < w.size(); ++k) {
            if (!fam.empty()) fam += ' ';
            fam += w[k];
        }
        st.font_family = keep(doc, std::move(fam));
    }
}

// The position in this list is the number stored in blend_mode, and set_prop's loop counts to its
// 16 entries, so order and length must match those uses.
const char* const k_blend_modes[] = {"normal",     "multiply",   "screen",      "overlay",
                                     "darken",     "lighten",    "color-dodge", "color-burn",
                                     "hard-light", "soft-light", "difference",  "exclusion",
                                     "hue",        "saturation", "color",       "luminosity"};

// Why one switch holds every property's rule: the declarations arrive in cascade order
// (presentation attributes, the sheets' rules, style="", then the !important ones; font and
// font-size before the rest, since lengths in ems need them), each call overwriting what came
// before. So a property's whole rule is in one place: its keywords, "inherit" (the parent's
// computed value, which is why the parent comes in), "initial", and what a value it cannot read
// does, which is nothing: the earlier value stays, as CSS drops a declaration it cannot parse.
// var() is resolved first, so every case sees plain text; lengths are resolved here against the
// font size and the viewport's diagonal, relative keywords (bolder, lighter) against the parent.
void set_prop(Document& doc, Style& st, const Style& parent, uint8_t id, std::string_view v) {
    if (v.empty()) return;
    if (v.size() >= 6 && v.find("var(") != std::string_view::npos) {
        // An empty result means a reference could not be resolved, and the earlier value stands.
        v = trim(resolve_vars(doc, st, v, 0));
        if (v.empty()) return;
    }
    bool inherit = iequals(v, "inherit");
    double diag = diagonal(doc);
    auto kw = [&](const char* k) { return iequals(v, k); };
    switch (id) {
    case prop::fill:
    case prop::stroke: {
        Paint& p = id == prop::fill ? st.fill : st.stroke;
        // The paint is read into q first, since parse_paint clears its target even when it fails.
        // The initial fill comes from a default Style, the initial stroke from an empty Paint.
        if (inherit) p = id == prop::fill ? parent.fill : parent.stroke;
        else if (kw("initial")) p = id == prop::fill ? Style{}.fill : Paint{};
        else if (Paint q; parse_paint(v, &q)) p = q;
        break;
    }
    case prop::fill_opacity:
    case prop::stroke_opacity: {
        float& o = id == prop::fill_opacity ? st.fill_opacity : st.stroke_opacity;
        if (inherit) o = id == prop::fill_opacity ? parent.fill_opacity : parent.stroke_opacity;
        else if (float x; parse_opacity(v, &x)) o = x;
        break;
    }
    case prop::fill_rule:
    case prop::clip_rule: {
        uint8_t& r = id == prop::fill_rule ? st.fill_rule : st.clip_rule;
        if (kw("evenodd")) r = 1;
        else if (kw("nonzero")) r = 0;
        break;
    }
    case prop::stroke_width:
        if (inherit) st.stroke_width = parent.stroke_width;
        else if (double x; parse_length(doc, v, &x, diag, st.font_size) && x >= 0)
            st.stroke_width = x;
        break;
    case prop::stroke_linecap:
        if (kw("butt")) st.line_cap = 0;
        else if (kw("round")) st.line_cap = 1;
        else if (kw("square")) st.line_cap = 2;
        break;
    case prop::stroke_linejoin:
        // miter-clip and arcs are drawn as plain miter joins.
        if (kw("miter") || kw("miter-clip") || kw("arcs")) st.line_join = 0;
        else if (kw("round")) st.line_join = 1;
        else if (kw("bevel")) st.line_join = 2;
        break;
    case prop::stroke_miterlimit: {
        size_t p = 0;
        double x;
        // A limit below 1 is ignored and the earlier one stays.
        if (parse_number(v, &p, &x) && x >= 1) st.miter_limit = x;
        break;
    }
    // Kept as text: the list is not split or converted to pixels here.
    case prop::stroke_dasharray: st.dash_array = kw("none") ? std::string_view{} : v; break;
    case prop::stroke_dashoffset:
        if (double x; parse_length(doc, v, &x, diag, st.font_size)) st.dash_offset = x;
        break;
    case prop::color:
        // currentcolor on color itself refers to the inherited colour, so nothing is written for
        // it; st.color began as a copy of the parent's.
        if (inherit) std::memcpy(st.color, parent.color, sizeof st.color);
        else if (kw("currentcolor")) {
        } else if (float c[4]; parse_color(v, c)) std::memcpy(st.color, c, sizeof c);
        break;
    case prop::font_family: st.font_family = inherit ? parent.font_family : v; break;
    case prop::font_size:
        st.font_size = font_size_value(doc, v, parent.font_size, st.font_size);
        break;
    case prop::font_weight:
        // The relative words go by the parent's weight, not the one set so far: from 400, bolder
        // gives 700 and lighter 100; from 700 they give 900 and 400.
        if (kw("normal")) st.font_weight = 400;
        else if (kw("bold")) st.font_weight = 700;
        else if (kw("bolder")) st.font_weight = parent.font_weight < 600 ? 700 : 900;
        else if (kw("lighter")) st.font_weight = parent.font_weight >= 501 ? 400 : 100;
        else if (inherit) st.font_weight = parent.font_weight;
        else {
            size_t p = 0;
            double x;
            if (parse_number(v, &p, &x)) st.font_weight = int32_t(std::clamp(x, 1.0, 1000.0));
        }
        break;
    case prop::font_style:
        // Only the start is compared, so an angle may follow, as in "oblique 10deg".
        if (kw("italic") || v.substr(0, 7) == "oblique") st.italic = true;
        else if (kw("normal")) st.italic = false;
        else if (inherit) st.italic = parent.italic;
        break;
    case prop::font: font_shorthand(doc, st, parent, v); break;
    case prop::text_anchor:
        if (kw("start")) st.text_anchor = 0;
        else if (kw("middle")) st.text_anchor = 1;
        else if (kw("end")) st.text_anchor = 2;
        break;
    case prop::letter_spacing:
    case prop::word_spacing: {
        double& s = id == prop::letter_spacing ? st.letter_spacing : st.word_spacing;
        if (kw("normal")) s = 0;
        else if (double x; parse_length(doc, v, &x, 0, st.font_size)) s = x;
        break;
    }
    case prop::marker_start: st.marker_start = kw("none") ? std::string_view{} : v; break;
    case prop::marker_mid: st.marker_mid = kw("none") ? std::string_view{} : v; break;
    case prop::marker_end: st.marker_end = kw("none") ? std::string_view{} : v; break;
    case prop::marker:
        st.marker_start = st.marker_mid = st.marker_end = kw("none") ? std::string_view{} : v;
        break;
    // The layers named come first in the order given, and the others follow in the order fill,
    // stroke, markers. "stroke" gives 1, 0, 2 and "markers stroke" gives 2, 1, 0; "normal" names
    // none and gives 0, 1, 2. Repeated or unknown words are skipped.
    case prop::paint_order: {
        uint8_t order[3];
        int n = 0;
        bool seen[3] = {false, false, false};
        if (!kw("normal"))
            for (std::string_view w : words(v)) {
                int k = iequals(w, "fill")      ? 0
                        : iequals(w, "stroke")  ? 1
                        : iequals(w, "markers") ? 2
                                                : -1;
                if (k < 0 || seen[k] || n == 3) continue;
                seen[k] = true;
                order[n++] = uint8_t(k);
            }
        for (int k = 0; k < 3; ++k)
            if (!seen[k]) order[n++] = uint8_t(k);
        std::memcpy(st.paint_order, order, 3);
        break;
    }
    case prop::visibility:
        if (kw("hidden") || kw("collapse")) st.hidden = true;
        else if (kw("visible")) st.hidden = false;
        break;
    case prop::opacity:
        if (float x; parse_opacity(v, &x)) st.opacity = x;
        break;
    case prop::display: st.display_none = kw("none"); break;
    case prop::clip_path: st.clip_path = v; break;
    case prop::mask: st.mask = v; break;
    case prop::filter: st.filter = kw("none") ? std::string_view{} : v; break;
    case prop::mix_blend_mode:
        st.blend_mode = 0;
        for (uint8_t k = 0; k < 16; ++k)
            if (kw(k_blend_modes[k])) st.blend_mode = k;
        break;
    case prop::overflow: st.overflow_visible = kw("visible") || kw("auto"); break;
    case prop::stop_color:
        // The flag and the colour exclude each other: a later plain colour has to clear the flag,
        // or currentcolor would still win.
        if (kw("currentcolor")) st.stop_current_color = true;
        else if (float c[4]; parse_color(v, c)) {
            std::memcpy(st.stop_color, c, sizeof c);
            st.stop_current_color = false;
        }
        break;
    case prop::stop_opacity:
        if (float x; parse_opacity(v, &x)) st.stop_color[3] *= x;
        break;
    case prop::vector_effect:
        st.non_scaling_stroke = v.find("non-scaling-stroke") != std::string_view::npos;
        break;
    case prop::mask_type: st.mask_alpha = kw("alpha"); break;
    case prop::transform: st.transform = v; break;
    case prop::transform_origin: st.transform_origin = v; break;
    case prop::transform_box: st.transform_box = v; break;
    case prop::image_rendering:
        st.pixelated = kw("pixelated") || kw("crisp-edges") || kw("optimizespeed");
        break;
    default: break;
    }
}

// The declarations of a style attribute, normal and important apart.
void read_style_attr(std::string_view t, std::vector<Decl>& normal, std::vector<Decl>& important) {
    size_t p = 0;
    while (p < t.size()) {
        // Meeting a semicolon before a colon means the piece has no value, so it is skipped and
        // reading goes on with the next.
        size_t c = t.find_first_of(":;", p);
        if (c == std::string_view::npos) break;
        if (t[c] == ';') {
            p = c + 1;
            continue;
        }
        std::string_view name = trim(t.substr(p, c - p));
        size_t q = c + 1;
        // A semicolon ends the value only outside quotes and brackets, so that one inside
        // url(data:image/png;base64,...) does not cut it short.
        char quote = 0;
        int nest = 0;
        for (; q < t.size(); ++q) {
            char ch = t[q];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '(') {
                ++nest;
            } else if (ch == ')') {
                --nest;
            } else if (ch == ';' && nest <= 0) {
                break;
            }
        }
        std::string_view value = trim(t.substr(c + 1, q - c - 1));
        p = q < t.size() ? q + 1 : t.size();
        // An unknown name gives 0. It is kept only if it starts with -- and has at least one more
        // character; such a declaration carries its name, and id 0 marks it as a variable for
        // style_make.
        uint8_t id = prop_lookup(name);
        bool custom = id == 0 && name.size() >= 3 && name.substr(0, 2) == "--";
        if (!(id >= 1 && id <= prop::last_style) && !custom) continue;
        bool imp = false;
        // Blanks around the exclamation mark are allowed. If anything but "important" follows it,
        // the value stays whole.
        size_t bang = value.rfind('!');
        if (bang != std::string_view::npos && iequals(trim(value.substr(bang + 1)), "important")) {
            imp = true;
            value = trim(value.substr(0, bang));
        }
        (imp ? important : normal).push_back({id, custom ? name : std::string_view{}, value, imp});
    }
}

} // namespace

// Starts from a copy of the parent, so what is not reset or declared is inherited. out is written
// only at the end, so it may even be the parent itself.
void style_make(Style& out, Document& doc, int32_t el, const Style& parent) {
    Style st = parent;
    // From here to the flags below, the properties that are not inherited go back to their initial
    // values. A new property of that kind must be reset here too, or children would take it over.
    st.opacity = 1;
    float black[4] = {0, 0, 0, 1};
    std::memcpy(st.stop_color, black, sizeof black);
    st.clip_path = st.mask = st.filter = st.transform = st.transform_origin = st.transform_box = {};
    st.blend_mode = 0;
    st.display_none = st.overflow_visible = st.stop_current_color = st.non_scaling_stroke =
        st.mask_alpha = st.css_transform = false;
    // Two lists, because every important declaration must come after all the normal ones, wherever
    // it was written.
    std::vector<Decl> normal, important;
    const Element& e = doc.xml.elements[el];
    std::string_view style_attr;
    for (int32_t i = 0; i < e.attr_count; ++i) {
        const Attribute& a = doc.xml.attributes[e.attr_first + i];
        // The style attribute is only remembered here: it ranks above the sheets' rules, so it
        // must be read after them.
        if (a.id >= 1 && a.id <= prop::last_style) normal.push_back({a.id, {}, a.value, false});
        else if (a.id == prop::style) style_attr = a.value;
    }
    // Marks where the presentation attributes end, so a transform found past it is known to come
    // from CSS.
    size_t first_sheet = normal.size();
    if (doc.rules.has_sheets) sheet_decls(doc, el, normal, important);
    if (!style_attr.empty()) read_style_attr(style_attr, normal, important);
    for (size_t i = first_sheet; i < normal.size(); ++i)
        if (normal[i].id == prop::transform) st.css_transform = true;
    // Later entries overwrite earlier ones, so putting the important ones last makes them win.
    normal.insert(normal.end(), important.begin(), important.end());
    // Variables are set before any property, so a var() may refer to one declared after it. Each
    // new entry goes in front of the inherited list: it hides an older one of the same name while
    // the parent's list stays unchanged.
    for (const Decl& d : normal)
        if (d.id == 0) {
            // Styles point into this store, so it must be one that keeps its elements in place;
            // the choice follows the same flag as keep.
            std::deque<Style_Var>& store = doc.styling_cached ? doc.cached_vars : doc.vars;
            store.push_back({d.name, d.value, st.vars});
            st.vars = &store.back();
        }
    // The font size has to be final before other lengths are read: with "stroke-width:1em;
    // font-size:20", the width must come out as 20.
    for (const Decl& d : normal)
        if (d.id == prop::font || d.id == prop::font_size)
            set_prop(doc, st, parent, d.id, trim(d.value));
    for (const Decl& d : normal)
        if (d.id != 0 && d.id != prop::font && d.id != prop::font_size)
            set_prop(doc, st, parent, d.id, trim(d.value));
    out = st;
}

// Returns the cached style or computes it, the ancestors' first. The pointers in style_cache, and
// ps during this call, require that doc.styles never moves its elements as it grows.
const Style* style_for(Document& doc, int32_t el) {
    auto it = doc.style_cache.find(el);
    if (it != doc.style_cache.end()) return it->second;
    int32_t parent = doc.xml.elements[el].parent;
    const Style* ps = &doc.root_style;
    if (parent >= 1) {
        // Counts the parent's ancestors to bound the recursion. From 160 on, the parent is not
        // followed and the element is styled as if directly under root_style.
        int steps = 0;
        for (int32_t p = doc.xml.elements[parent].parent; p > 0 && steps <= 160;
             p = doc.xml.elements[p].parent)
            ++steps;
        if (steps < 160) ps = style_for(doc, parent);
    }
    doc.styles.emplace_back();
    Style& st = doc.styles.back();
    // The old value is restored, not simply cleared, so a caller that had already set the flag
    // finds it as it was. While it is set, keep and style_make put their text and variables in the
    // cached stores.
    bool was_cached = doc.styling_cached;
    doc.styling_cached = true;
    style_make(st, doc, el, *ps);
    doc.styling_cached = was_cached;
    doc.style_cache[el] = &st;
    return &st;
}

// Both attributes must pass if present; an element with neither passes.
bool conditions_pass(const Document& doc, int32_t el) {
    const Element& e = doc.xml.elements[el];
    for (int32_t i = 0; i < e.attr_count; ++i) {
        const Attribute& a = doc.xml.attributes[e.attr_first + i];
        if (a.id == prop::required_extensions) {
            // No extension is supported, so naming any fails, while a blank value passes.
            if (!trim(a.value).empty()) return false;
        } else if (a.id == prop::system_language) {
            bool match = false;
            std::string_view v = a.value;
            size_t p = 0;
            // One matching entry in the comma list is enough: "fr, en-GB" passes and "fr" fails.
            // An empty value never enters the loop and so fails.
            while (p <= v.size() && !v.empty()) {
                size_t c = v.find(',', p);
                if (c == std::string_view::npos) c = v.size();
                std::string_view item = trim(v.substr(p, c - p));
                // The size test demands something after the hyphen, so "en-" alone does not match,
                // nor does a longer word such as "eng".
                if (iequals(item, "en") || (item.size() > 3 && starts_with_i(item, "en-")))
                    match = true;
                p = c + 1;
            }
            if (!match) return false;
        }
    }
    return true;
}

} // namespace svg
