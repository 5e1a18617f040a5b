// Media queries: a media list's tokens read and evaluated in one pass, three-valued: false (0),
// true (1) and undecided (2), which a query that does not parse gives, so it never matches and
// neither does its "not". Entry point media_list_holds. Covered by svg/test/css_test.cpp
// (MediaQueries: queries against the renderer's screen).
#include <algorithm>
#include <cmath>
#include <string>

#include "css/css.h"

namespace css {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// Conditions nest inside parentheses; deeper than this a query does not parse.
constexpr int k_max_nesting = 32;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool is_opener(Token_Kind k) {
    return k == Token_Kind::Function || k == Token_Kind::Open_Paren ||
           k == Token_Kind::Open_Square || k == Token_Kind::Open_Curly;
}

// Past the component at i (a bracketed block as a whole), at most to e.
size_t skip_component(const Tokens& tk, size_t i, size_t e) {
    if (is_opener(tk.kinds[i])) return std::min<size_t>(size_t(tk.extra[i]) + 1, e);
    return i + 1;
}

size_t next_non_ws(const Tokens& tk, size_t i, size_t e) {
    while (i < e && tk.kinds[i] == Token_Kind::Whitespace) ++i;
    return i;
}
// Read and evaluated in one pass over the prelude's tokens, three-valued: false (0), true (1)
// and undecided (2), which a query that does not parse gives, so it never matches and neither
// does its "not".

enum : uint8_t { F_False = 0, F_True = 1, F_Undecided = 2 };

uint8_t tri_not(uint8_t v) { return v == F_Undecided ? v : uint8_t(1 - v); }
uint8_t tri_and(uint8_t a, uint8_t b) {
    if (a == F_False || b == F_False) return F_False;
    return a == F_Undecided || b == F_Undecided ? F_Undecided : F_True;
}
uint8_t tri_or(uint8_t a, uint8_t b) {
    if (a == F_True || b == F_True) return F_True;
    return a == F_Undecided || b == F_Undecided ? F_Undecided : F_False;
}

enum class Mq_Op : uint8_t { Eq, Lt, Le, Gt, Ge };
Mq_Op flip(Mq_Op o) {
    switch (o) {
    case Mq_Op::Lt: return Mq_Op::Gt;
    case Mq_Op::Le: return Mq_Op::Ge;
    case Mq_Op::Gt: return Mq_Op::Lt;
    case Mq_Op::Ge: return Mq_Op::Le;
    default: return o;
    }
}

// Feature ids in their table order; 0 for a name that is none of them.
const char* const k_features[] = {
    "",
    "width",
    "height",
    "aspect-ratio",
    "device-width",
    "device-height",
    "device-aspect-ratio",
    "resolution",
    "orientation",
    "hover",
    "any-hover",
    "pointer",
    "any-pointer",
    "prefers-color-scheme",
    "prefers-reduced-motion",
    "prefers-reduced-transparency",
    "prefers-reduced-data",
    "prefers-contrast",
    "color",
    "color-index",
    "monochrome",
    "color-gamut",
    "grid",
    "scripting",
    "update",
    "overflow-block",
    "overflow-inline",
    "forced-colors",
    "inverted-colors",
    "display-mode",
};
enum Feature : uint8_t {
    Width = 1,
    Height,
    Aspect_Ratio,
    Device_Width,
    Device_Height,
    Device_Aspect_Ratio,
    Resolution,
    Orientation,
    Hover,
    Any_Hover,
    Pointer,
    Any_Pointer,
    Color_Scheme,
    Reduced_Motion,
    Reduced_Transparency,
    Reduced_Data,
    Contrast,
    Color,
    Color_Index,
    Monochrome,
    Color_Gamut,
    Grid,
    Scripting,
    Update,
    Overflow_Block,
    Overflow_Inline,
    Forced_Colors,
    Inverted_Colors,
    Display_Mode,
    Feature_Count
};

// The feature of a name and its prefix (0 none, 1 min-, 2 max-).
uint8_t feature_lookup(std::string_view name, int* prefix) {
    *prefix = 0;
    if (name.size() >= 5 &&
        (iequals(name.substr(0, 4), "min-") || iequals(name.substr(0, 4), "max-"))) {
        *prefix = lower(name[1]) == 'i' ? 1 : 2;
        name.remove_prefix(4);
    }
    if (iequals(name, "-webkit-device-pixel-ratio")) return Resolution;
    if (*prefix == 0 && iequals(name, "-webkit-min-device-pixel-ratio"))
        return *prefix = 1, Resolution;
    if (*prefix == 0 && iequals(name, "-webkit-max-device-pixel-ratio"))
        return *prefix = 2, Resolution;
    for (uint8_t f = 1; f < Feature_Count; ++f)
        if (iequals(name, k_features[f])) return f;
    return 0;
}

struct Mq_Value {
    double number = 0, denominator = 1;
    std::string keyword; // lower case, for keyword values
    enum Kind : uint8_t { None, Number, Ratio, Keyword } kind = None;
};

struct Media_Reader {
    std::string_view t;
    const Tokens& tk;
    const Media_Env& env;

    bool ident(size_t i, size_t e) const { return i < e && tk.kinds[i] == Token_Kind::Ident; }
    bool is(size_t i, size_t e, std::string_view word) const {
        return ident(i, e) && token_is(t, tk, i, word);
    }
    bool delim(size_t i, size_t e, char c) const {
        return i < e && tk.kinds[i] == Token_Kind::Delim && tk.extra[i] == uint8_t(c);
    }
    size_t skip(size_t i, size_t e) const { return next_non_ws(tk, i, e); }
    std::string name(size_t i) const {
        std::string store;
        std::string v(token_value(t, tk, i, store));
        for (char& c : v) c = lower(c);
        return v;
    }

    bool op(size_t i, size_t e, Mq_Op* o, size_t* next) const {
        if (delim(i, e, '=')) return *o = Mq_Op::Eq, *next = i + 1, true;
        bool lt = delim(i, e, '<');
        if (!lt && !delim(i, e, '>')) return false;
        // "<=" only when the "=" follows with nothing between.
        if (delim(i + 1, e, '=') && tk.ends[i] == tk.starts[i + 1]) {
            *o = lt ? Mq_Op::Le : Mq_Op::Ge;
            *next = i + 2;
        } else {
            *o = lt ? Mq_Op::Lt : Mq_Op::Gt;
            *next = i + 1;
        }
        return true;
    }

    bool value(size_t i, size_t e, Mq_Value* v, size_t* next) const {
        if (i >= e) return false;
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Ident) {
            v->kind = Mq_Value::Keyword;
            v->keyword = name(i);
            *next = i + 1;
            return true;
        }
        if (k == Token_Kind::Number) {
            v->number = float(number_value(tk, i));
            v->kind = Mq_Value::Number;
            *next = i + 1;
            size_t s = skip(i + 1, e);
            if (delim(s, e, '/')) {
                size_t d = skip(s + 1, e);
                if (d >= e || tk.kinds[d] != Token_Kind::Number) return false;
                v->denominator = float(number_value(tk, d));
                v->kind = Mq_Value::Ratio;
                *next = d + 1;
            }
            return true;
        }
        if (k == Token_Kind::Dimension) {
            std::string unit = name(i);
            static const struct {
                const char* unit;
                double factor;
            } units[] = {{"px", 1},         {"dppx", 1},       {"x", 1},           {"em", 16},
                         {"rem", 16},       {"pc", 16},        {"ex", 8},          {"ch", 8},
                         {"cm", 96 / 2.54}, {"mm", 96 / 25.4}, {"q", 96 / 101.6},  {"in", 96},
                         {"pt", 96.0 / 72}, {"dpi", 1.0 / 96}, {"dpcm", 2.54 / 96}};
            for (const auto& u : units)
                if (unit == u.unit) {
                    v->number = float(number_value(tk, i) * u.factor);
                    v->kind = Mq_Value::Number;
                    *next = i + 1;
                    return true;
                }
        }
        return false;
    }

    static bool compare_num(double have, Mq_Op o, double x) {
        switch (o) {
        case Mq_Op::Lt: return have < x;
        case Mq_Op::Le: return have <= x;
        case Mq_Op::Gt: return have > x;
        case Mq_Op::Ge: return have >= x;
        case Mq_Op::Eq: return std::fabs(have - x) < 0.001 * std::max(std::fabs(x), 1.0);
        }
        return false;
    }

    bool compare(uint8_t f, Mq_Op o, const Mq_Value& v) const {
        if (f == 0 || f >= Feature_Count) return false;
        double w = env.width, h = env.height;
        double dw = env.device_width ? env.device_width : w;
        double dh = env.device_height ? env.device_height : h;
        const std::string& kw = v.keyword;
        bool keyword = v.kind == Mq_Value::Keyword && o == Mq_Op::Eq;
        auto numeric = [&](double have) {
            return v.kind == Mq_Value::Number && compare_num(have, o, v.number);
        };
        auto ratio = [&](double a, double b) {
            if (v.kind != Mq_Value::Number && v.kind != Mq_Value::Ratio) return false;
            if (b == 0 || v.denominator == 0) return false;
            return compare_num(a / b, o, v.number / v.denominator);
        };
        auto none_or = [&](bool on, const char* word) {
            return keyword && ((kw == "none" && !on) || (kw == word && on));
        };
        bool screen = env.type == Media_Env::Screen, print = env.type == Media_Env::Print;
        switch (f) {
        case Width: return numeric(w);
        case Height: return numeric(h);
        case Device_Width: return numeric(dw);
        case Device_Height: return numeric(dh);
        case Resolution: return numeric(env.resolution);
        case Color: return numeric(env.color);
        case Monochrome: return numeric(env.monochrome);
        case Color_Index: return numeric(0);
        case Aspect_Ratio: return ratio(w, h);
        case Device_Aspect_Ratio: return ratio(dw, dh);
        case Orientation:
            return keyword && ((kw == "portrait" && w <= h) || (kw == "landscape" && w > h));
        case Grid:
            return v.kind == Mq_Value::Number &&
                   ((v.number == 0 && !env.grid) || (v.number == 1 && env.grid));
        case Hover: return none_or(env.hover, "hover");
        case Any_Hover: return none_or(env.any_hover, "hover");
        case Pointer:
        case Any_Pointer: {
            uint8_t p = f == Pointer ? env.pointer : env.any_pointer;
            return keyword && ((kw == "none" && p == 0) || (kw == "coarse" && p == 1) ||
                               (kw == "fine" && p == 2));
        }
        case Color_Scheme:
            return keyword && ((kw == "light" && !env.dark) || (kw == "dark" && env.dark));
        case Reduced_Motion:
        case Reduced_Transparency:
        case Reduced_Data: {
            bool on = f == Reduced_Motion         ? env.reduced_motion
                      : f == Reduced_Transparency ? env.reduced_transparency
                                                  : env.reduced_data;
            return keyword && ((kw == "no-preference" && !on) || (kw == "reduce" && on));
        }
        case Contrast:
            return keyword &&
                   ((kw == "no-preference" && env.contrast == 0) ||
                    (kw == "more" && env.contrast == 1) || (kw == "less" && env.contrast == 2) ||
                    (kw == "custom" && env.contrast == 3));
        case Color_Gamut: return keyword && (kw == "srgb" || (kw == "p3" && env.wide_gamut));
        case Scripting:
            return keyword && ((kw == "none" && env.scripting == 0) ||
                               (kw == "enabled" && env.scripting != 0));
        case Update:
            if (!keyword) return false;
            if (screen)
                return (kw == "fast" && !env.slow_update) || (kw == "slow" && env.slow_update);
            return kw == "none" || (kw == "slow" && env.slow_update);
        case Overflow_Block:
            return keyword && ((kw == "scroll" && screen) || (kw == "paged" && print));
        case Overflow_Inline:
            return keyword && ((kw == "scroll" && screen) || (kw == "none" && print));
        case Forced_Colors: return none_or(env.forced_colors, "active");
        case Inverted_Colors: return none_or(env.inverted_colors, "inverted");
        case Display_Mode:
            return keyword &&
                   ((kw == "browser" && !env.standalone) || (kw == "standalone" && env.standalone));
        }
        return false;
    }

    uint8_t feature(uint8_t f) const {
        switch (f) {
        case Width: return env.width != 0;
        case Height: return env.height != 0;
        case Device_Width: return (env.device_width ? env.device_width : env.width) != 0;
        case Device_Height: return (env.device_height ? env.device_height : env.height) != 0;
        case Resolution: return env.resolution != 0;
        case Hover: return env.hover;
        case Any_Hover: return env.any_hover;
        case Pointer: return env.pointer != 0;
        case Any_Pointer: return env.any_pointer != 0;
        case Reduced_Motion: return env.reduced_motion;
        case Reduced_Transparency: return env.reduced_transparency;
        case Reduced_Data: return env.reduced_data;
        case Contrast: return env.contrast != 0;
        case Color: return env.color != 0;
        case Monochrome: return env.monochrome != 0;
        case Grid: return env.grid;
        case Scripting: return env.scripting != 0;
        case Forced_Colors: return env.forced_colors;
        case Inverted_Colors: return env.inverted_colors;
        case Update: return env.type == Media_Env::Screen;
        case Aspect_Ratio:
        case Device_Aspect_Ratio:
        case Orientation:
        case Color_Scheme:
        case Color_Gamut:
        case Overflow_Block:
        case Overflow_Inline:
        case Display_Mode: return F_True;
        default: return F_False;
        }
    }

    // The test inside one pair of parentheses, [b, e) trimmed.
    uint8_t test(size_t b, size_t e, int depth) const {
        if (b < e && (tk.kinds[b] == Token_Kind::Open_Paren || is(b, e, "not"))) {
            uint8_t v;
            size_t next;
            if (condition(b, e, true, depth, &v, &next) && skip(next, e) == e) return v;
        }
        if (ident(b, e)) {
            int prefix;
            uint8_t f = feature_lookup(name(b), &prefix);
            size_t i = skip(b + 1, e);
            if (i == e) return f && !prefix ? feature(f) : uint8_t(F_Undecided);
            Mq_Value v;
            size_t next;
            if (tk.kinds[i] == Token_Kind::Colon) {
                if (!value(skip(i + 1, e), e, &v, &next) || skip(next, e) != e || !f)
                    return F_Undecided;
                Mq_Op o = prefix == 1 ? Mq_Op::Ge : prefix == 2 ? Mq_Op::Le : Mq_Op::Eq;
                return compare(f, o, v);
            }
            Mq_Op o;
            if (!f || !op(i, e, &o, &i) || !value(skip(i, e), e, &v, &next) || skip(next, e) != e)
                return F_Undecided;
            return compare(f, o, v);
        }
        Mq_Value v1;
        size_t i;
        Mq_Op o1;
        if (!value(b, e, &v1, &i) || v1.kind == Mq_Value::Keyword || !op(skip(i, e), e, &o1, &i))
            return F_Undecided;
        i = skip(i, e);
        if (!ident(i, e)) return F_Undecided;
        int prefix;
        uint8_t f = feature_lookup(name(i), &prefix);
        if (!f || prefix) return F_Undecided;
        i = skip(i + 1, e);
        if (i == e) return compare(f, flip(o1), v1);
        Mq_Op o2;
        Mq_Value v2;
        size_t next;
        if (!op(i, e, &o2, &i) || !value(skip(i, e), e, &v2, &next) || skip(next, e) != e)
            return F_Undecided;
        bool less1 = o1 == Mq_Op::Lt || o1 == Mq_Op::Le, less2 = o2 == Mq_Op::Lt || o2 == Mq_Op::Le;
        if (o1 == Mq_Op::Eq || o2 == Mq_Op::Eq || less1 != less2) return F_Undecided;
        return tri_and(compare(f, flip(o1), v1), compare(f, o2, v2));
    }

    // A parenthesised test or condition, or a function, at i.
    bool in_parens(size_t i, size_t e, int depth, uint8_t* v, size_t* next) const {
        if (i >= e || depth >= k_max_nesting) return false;
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Function && tk.extra[i] < e) {
            *v = F_Undecided;
            *next = tk.extra[i] + 1;
            return true;
        }
        if (k != Token_Kind::Open_Paren || tk.extra[i] >= e ||
            tk.kinds[tk.extra[i]] != Token_Kind::Close_Paren)
            return false;
        size_t close = tk.extra[i], b = skip(i + 1, close), end = close;
        while (end > b && tk.kinds[end - 1] == Token_Kind::Whitespace) --end;
        *v = test(b, end, depth + 1);
        *next = close + 1;
        return true;
    }

    bool condition(size_t i, size_t e, bool allow_or, int depth, uint8_t* v, size_t* next) const {
        if (is(i, e, "not")) {
            uint8_t inner;
            if (!in_parens(skip(i + 1, e), e, depth, &inner, next)) return false;
            *v = tri_not(inner);
            return true;
        }
        if (!in_parens(i, e, depth, v, next)) return false;
        int word = 0; // 1 and, 2 or
        for (;;) {
            size_t w = skip(*next, e);
            if (w == e || !ident(w, e)) return true;
            int this_word = is(w, e, "and") ? 1 : allow_or && is(w, e, "or") ? 2 : 0;
            if (this_word == 0) return true;
            if (word && word != this_word) return false;
            word = this_word;
            if (w + 1 >= e || tk.kinds[w + 1] != Token_Kind::Whitespace) return false;
            uint8_t right;
            if (!in_parens(skip(w + 1, e), e, depth, &right, next)) return false;
            *v = word == 1 ? tri_and(*v, right) : tri_or(*v, right);
        }
    }

    uint8_t query(size_t b, size_t e) const {
        if (b >= e) return F_Undecided;
        Token_Kind k = tk.kinds[b];
        if (k == Token_Kind::Open_Paren || k == Token_Kind::Function ||
            (is(b, e, "not") && skip(b + 1, e) < e &&
             (tk.kinds[skip(b + 1, e)] == Token_Kind::Open_Paren ||
              tk.kinds[skip(b + 1, e)] == Token_Kind::Function))) {
            uint8_t v;
            size_t next;
            if (condition(b, e, true, 0, &v, &next) && skip(next, e) == e) return v;
            return F_Undecided;
        }
        if (!ident(b, e)) return F_Undecided;
        bool negate = false;
        size_t i = b;
        if (is(i, e, "not")) negate = true, i = skip(i + 1, e);
        else if (is(i, e, "only")) i = skip(i + 1, e);
        if (!ident(i, e)) return F_Undecided;
        std::string type = name(i);
        uint8_t v;
        if (type == "all") v = F_True;
        else if (type == "screen") v = env.type == Media_Env::Screen;
        else if (type == "print") v = env.type == Media_Env::Print;
        else if (type == "speech") v = env.type == Media_Env::Speech;
        else return F_Undecided;
        i = skip(i + 1, e);
        if (i < e) {
            if (!is(i, e, "and")) return F_Undecided;
            uint8_t c;
            size_t next;
            if (!condition(skip(i + 1, e), e, false, 0, &c, &next) || skip(next, e) != e)
                return F_Undecided;
            v = tri_and(v, c);
        }
        return negate ? tri_not(v) : v;
    }
};

// Whether a media list holds: one of its queries is true; a list of nothing always holds.
bool list_holds(std::string_view t, const Tokens& tk, size_t b, size_t e, const Media_Env& env) {
    Media_Reader m{t, tk, env};
    b = m.skip(b, e);
    if (b == e) return true;
    bool any = false;
    for (size_t i = b;;) {
        size_t q = i;
        while (q < e && tk.kinds[q] != Token_Kind::Comma) q = skip_component(tk, q, e);
        size_t qb = m.skip(i, q), qe = q;
        while (qe > qb && tk.kinds[qe - 1] == Token_Kind::Whitespace) --qe;
        if (m.query(qb, qe) == F_True) any = true;
        if (q >= e) break;
        i = q + 1;
    }
    return any;
}

} // namespace

bool media_list_holds(const Sheet& sheet, int32_t list, const Media_Env& env) {
    if (list < 0 || size_t(list) >= sheet.media_lists.size()) return true;
    const Media_List& m = sheet.media_lists[size_t(list)];
    return list_holds(sheet.source, sheet.tokens, m.first, m.end, env);
}

} // namespace css
