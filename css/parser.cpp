// The CSS engine: a sheet's tokens into style rules (selector lists and declarations) with
// @media conditions applied while reading, and the matching of a selector against an element
// through the adaptor, right to left with bounded backtracking. Entry points sheet_parse,
// parse_selector_list, match_selector. Covered by svg/test/css_test.cpp.
#include "css/css.h"

#include "css/tokenizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace css {
namespace {

// Limits for hostile sheets: nesting of blocks and selector lists, and the work one match may
// take (descendant combinators backtrack).
constexpr int k_max_nesting = 32;
constexpr int k_max_match_depth = 200;
constexpr int k_max_match_steps = 100000;

bool ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || uint8_t(c) >= 0x80 || c == '\\';
}

// Reads an identifier with escapes resolved (a backslash takes the next byte as it is, or a
// hexadecimal code point up to six digits).
std::string read_ident(std::string_view t, size_t* p) {
    std::string out;
    while (*p < t.size() && name_char(t[*p])) {
        if (t[*p] == '\\' && *p + 1 < t.size()) {
            ++*p;
            size_t s = *p;
            while (*p < t.size() && *p - s < 6 && std::isxdigit(uint8_t(t[*p]))) ++*p;
            if (*p > s) {
                unsigned long cp =
                    std::strtoul(std::string(t.substr(s, *p - s)).c_str(), nullptr, 16);
                if (cp < 0x80) out += char(cp);
                if (*p < t.size() && ws(t[*p])) ++*p;
            } else {
                out += t[(*p)++];
            }
            continue;
        }
        out += t[(*p)++];
    }
    return out;
}

// The position of the next top-level byte of `stops` outside strings, brackets and
// parentheses, or t.size().
size_t find_top(std::string_view t, size_t p, std::string_view stops) {
    int depth = 0;
    char quote = 0;
    for (; p < t.size(); ++p) {
        char c = t[p];
        if (quote) {
            if (c == '\\') ++p;
            else if (c == quote) quote = 0;
            continue;
        }
        if (c == '"' || c == '\'') quote = c;
        else if (c == '(' || c == '[') ++depth;
        else if ((c == ')' || c == ']') && depth > 0) --depth;
        else if (depth == 0 && stops.find(c) != std::string_view::npos) return p;
    }
    return t.size();
}

bool parse_nth(std::string_view t, int* a, int* b) {
    std::string s;
    for (char c : t)
        if (!ws(c)) s += lower(c);
    if (s == "odd") return *a = 2, *b = 1, true;
    if (s == "even") return *a = 2, *b = 0, true;
    size_t n = s.find('n');
    char* end;
    if (n == std::string::npos) {
        long v = std::strtol(s.c_str(), &end, 10);
        if (s.empty() || *end) return false;
        *a = 0, *b = int(std::clamp(v, -1000000L, 1000000L));
        return true;
    }
    std::string as = s.substr(0, n), bs = s.substr(n + 1);
    if (as.empty() || as == "+") *a = 1;
    else if (as == "-") *a = -1;
    else {
        long v = std::strtol(as.c_str(), &end, 10);
        if (*end) return false;
        *a = int(std::clamp(v, -1000000L, 1000000L));
    }
    if (bs.empty()) return *b = 0, true;
    long v = std::strtol(bs.c_str(), &end, 10);
    if (*end || (bs[0] != '+' && bs[0] != '-')) return false;
    *b = int(std::clamp(v, -1000000L, 1000000L));
    return true;
}

// What a selector is read against: the nearest enclosing style rule's selector list (for "&"),
// whether the selector is a nested style rule's own (it may then start with a combinator and
// gets the parent in front unless it names "&"), and the count of "&" read so far.
struct Nest {
    std::shared_ptr<const std::vector<Selector>> parent;
    bool nested = false;
    int* amps = nullptr;
};

uint32_t list_max_specificity(const std::vector<Selector>& list) {
    uint32_t most = 0;
    for (const Selector& s : list) most = std::max(most, s.specificity);
    return most;
}

// "&" and the implicit parent: an :is() of the parent list with its highest specificity, or,
// outside any style rule, the scope, which a drawing never has.
Simple parent_simple(const Nest& nest, uint32_t* ids, uint32_t* classes, uint32_t* types) {
    Simple s;
    if (!nest.parent) {
        s.kind = Simple_Kind::Never;
        ++*classes;
        return s;
    }
    s.kind = Simple_Kind::Is;
    s.parent = nest.parent;
    uint32_t most = list_max_specificity(*nest.parent);
    *ids += most >> 20;
    *classes += (most >> 10) & 1023;
    *types += most & 1023;
    return s;
}

bool parse_list(std::string_view t, std::vector<Selector>& out, int nesting, const Nest& nest);

bool parse_selector(std::string_view t, Selector& sel, int nesting, const Nest& nest) {
    t = trim(t);
    if (t.empty()) return false;
    size_t p = 0;
    Compound cur;
    char pending = 0;
    uint32_t ids = 0, classes = 0, types = 0;
    int own_amps = 0;
    int* amps = nest.amps ? nest.amps : &own_amps;
    int amps_before = *amps;
    char lead = 0;
    if (nest.nested && (t[0] == '>' || t[0] == '+' || t[0] == '~')) {
        lead = t[0];
        p = 1;
        while (p < t.size() && ws(t[p])) ++p;
        if (p == t.size()) return false;
    }
    Nest inner_nest{nest.parent, false, amps};
    auto flush = [&] {
        if (cur.simples.empty()) return false;
        cur.combinator = sel.compounds.empty() ? 0 : pending;
        sel.compounds.push_back(std::move(cur));
        cur = Compound{};
        pending = 0;
        return true;
    };
    while (p < t.size()) {
        char c = t[p];
        if (ws(c) || c == '>' || c == '+' || c == '~') {
            char comb = ' ';
            while (p < t.size() && (ws(t[p]) || t[p] == '>' || t[p] == '+' || t[p] == '~')) {
                if (!ws(t[p])) {
                    if (comb != ' ') return false;
                    comb = t[p];
                }
                ++p;
            }
            if (!flush()) return false;
            pending = comb;
            continue;
        }
        Simple s;
        if (c == '*') {
            s.kind = Simple_Kind::Universal;
            ++p;
        } else if (c == '&') {
            ++p;
            ++*amps;
            s = parent_simple(nest, &ids, &classes, &types);
        } else if (c == '#') {
            ++p;
            s.kind = Simple_Kind::Id;
            s.name = read_ident(t, &p);
            if (s.name.empty()) return false;
            ++ids;
        } else if (c == '.') {
            ++p;
            s.kind = Simple_Kind::Class;
            s.name = read_ident(t, &p);
            if (s.name.empty()) return false;
            ++classes;
        } else if (c == '[') {
            size_t close = find_top(t, p + 1, "]");
            if (close >= t.size()) return false;
            std::string_view in = trim(t.substr(p + 1, close - p - 1));
            p = close + 1;
            size_t q = 0;
            s.kind = Simple_Kind::Attr;
            s.name = read_ident(in, &q);
            if (s.name.empty()) return false;
            while (q < in.size() && ws(in[q])) ++q;
            if (q < in.size()) {
                static const struct {
                    const char* text;
                    Attr_Op op;
                } ops[] = {{"~=", Attr_Op::Includes},  {"|=", Attr_Op::Dash},
                           {"^=", Attr_Op::Prefix},    {"$=", Attr_Op::Suffix},
                           {"*=", Attr_Op::Substring}, {"=", Attr_Op::Equals}};
                bool found = false;
                for (const auto& o : ops)
                    if (in.substr(q, std::char_traits<char>::length(o.text)) == o.text) {
                        s.op = o.op;
                        q += std::char_traits<char>::length(o.text);
                        found = true;
                        break;
                    }
                if (!found) return false;
                while (q < in.size() && ws(in[q])) ++q;
                if (q < in.size() && (in[q] == '"' || in[q] == '\'')) {
                    size_t e = in.find(in[q], q + 1);
                    if (e == std::string_view::npos) return false;
                    s.value = std::string(in.substr(q + 1, e - q - 1));
                    q = e + 1;
                } else {
                    s.value = read_ident(in, &q);
                }
                while (q < in.size() && ws(in[q])) ++q;
                if (q < in.size() && (in[q] == 'i' || in[q] == 'I')) {
                    s.ignore_case = true;
                    ++q;
                } else if (q < in.size() && (in[q] == 's' || in[q] == 'S')) {
                    ++q;
                }
                while (q < in.size() && ws(in[q])) ++q;
                if (q != in.size()) return false;
            }
            ++classes;
        } else if (c == ':') {
            ++p;
            if (p < t.size() && t[p] == ':') {
                sel.pseudo_element = true;
                ++p;
                read_ident(t, &p);
                continue;
            }
            std::string name = read_ident(t, &p);
            for (char& ch : name) ch = lower(ch);
            std::string_view arg;
            bool has_arg = p < t.size() && t[p] == '(';
            if (has_arg) {
                size_t close = find_top(t, p + 1, ")");
                if (close >= t.size()) return false;
                arg = t.substr(p + 1, close - p - 1);
                p = close + 1;
            }
            if (!has_arg && (name == "before" || name == "after" || name == "first-line" ||
                             name == "first-letter")) {
                sel.pseudo_element = true;
                continue;
            }
            ++classes;
            if (!has_arg && name == "first-child") s.kind = Simple_Kind::First_Child;
            else if (!has_arg && name == "last-child") s.kind = Simple_Kind::Last_Child;
            else if (!has_arg && name == "only-child") s.kind = Simple_Kind::Only_Child;
            else if (!has_arg && name == "first-of-type") s.kind = Simple_Kind::First_Of_Type;
            else if (!has_arg && name == "last-of-type") s.kind = Simple_Kind::Last_Of_Type;
            else if (!has_arg && name == "root") s.kind = Simple_Kind::Root;
            else if (!has_arg && name == "empty") s.kind = Simple_Kind::Empty;
            else if (has_arg && (name == "nth-child" || name == "nth-last-child")) {
                s.kind = name == "nth-child" ? Simple_Kind::Nth_Child : Simple_Kind::Nth_Last_Child;
                if (!parse_nth(arg, &s.a, &s.b)) return false;
            } else if (has_arg &&
                       (name == "not" || name == "is" || name == "where" || name == "matches")) {
                s.kind = name == "not" ? Simple_Kind::Not : Simple_Kind::Is;
                if (nesting >= k_max_nesting || !parse_list(arg, s.list, nesting + 1, inner_nest))
                    return false;
                uint32_t most = list_max_specificity(s.list);
                --classes;
                if (name != "where") {
                    ids += most >> 20;
                    classes += (most >> 10) & 1023;
                    types += most & 1023;
                }
            } else {
                // States a drawing never has (hover, focus, visited, ...) match nothing.
                s.kind = Simple_Kind::Never;
            }
        } else if (name_char(c)) {
            s.kind = Simple_Kind::Type;
            s.name = read_ident(t, &p);
            if (size_t bar = s.name.find('|'); bar != std::string::npos)
                s.name = s.name.substr(bar + 1);
            ++types;
        } else {
            return false;
        }
        cur.simples.push_back(std::move(s));
    }
    if (!flush()) return false;
    if (nest.nested && *amps == amps_before) {
        Compound front;
        front.simples.push_back(parent_simple(nest, &ids, &classes, &types));
        sel.compounds.front().combinator = lead ? lead : ' ';
        sel.compounds.insert(sel.compounds.begin(), std::move(front));
    }
    sel.specificity =
        std::min(ids, 1023u) << 20 | std::min(classes, 1023u) << 10 | std::min(types, 1023u);
    return true;
}

bool parse_list(std::string_view t, std::vector<Selector>& out, int nesting, const Nest& nest) {
    size_t p = 0;
    while (p <= t.size()) {
        size_t comma = find_top(t, p, ",");
        Selector s;
        if (!parse_selector(t.substr(p, comma - p), s, nesting, nest)) {
            out.clear();
            return false;
        }
        out.push_back(std::move(s));
        p = comma + 1;
    }
    return !out.empty();
}

bool is_opener(Token_Kind k) {
    return k == Token_Kind::Function || k == Token_Kind::Open_Paren ||
           k == Token_Kind::Open_Square || k == Token_Kind::Open_Curly;
}

// The text of tokens [b, e) without the whitespace tokens at either end.
std::string_view token_span(std::string_view t, const Tokens& tk, size_t b, size_t e) {
    while (b < e && tk.kinds[b] == Token_Kind::Whitespace) ++b;
    while (e > b && tk.kinds[e - 1] == Token_Kind::Whitespace) --e;
    if (b >= e) return {};
    return t.substr(tk.starts[b], tk.ends[e - 1] - tk.starts[b]);
}

// The reading of a sheet's tokens into rules. Blocks nest at most k_max_nesting deep; what lies
// deeper is dropped.
struct Reader {
    std::string_view t;
    const Tokens& tk;
    const Media_Env& env;
    Sheet& out;
};

// The nearest enclosing style rule: its index, and its selector list made shareable on first
// use by a nested rule.
struct Style_Parent {
    size_t rule;
    std::shared_ptr<const std::vector<Selector>> list;
};

const std::shared_ptr<const std::vector<Selector>>& list_of(Reader& r, Style_Parent& sp) {
    if (!sp.list)
        sp.list = std::make_shared<const std::vector<Selector>>(r.out.rules[sp.rule].selectors);
    return sp.list;
}

bool is_custom_name(Reader& r, size_t i) {
    std::string store;
    std::string_view v = token_value(r.t, r.tk, i, store);
    return v.size() >= 3 && v.substr(0, 2) == "--";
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

// ---- media queries ----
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
bool media_list_holds(Reader& r, size_t b, size_t e) {
    Media_Reader m{r.t, r.tk, r.env};
    b = m.skip(b, e);
    if (b == e) return true;
    bool any = false;
    for (size_t i = b;;) {
        size_t q = i;
        while (q < e && r.tk.kinds[q] != Token_Kind::Comma) q = skip_component(r.tk, q, e);
        size_t qb = m.skip(i, q), qe = q;
        while (qe > qb && r.tk.kinds[qe - 1] == Token_Kind::Whitespace) --qe;
        if (m.query(qb, qe) == F_True) any = true;
        if (q >= e) break;
        i = q + 1;
    }
    return any;
}

void read_rules(Reader& r, size_t b, size_t e, int depth, bool top);
void read_nested(Reader& r, long owner, size_t b, size_t e, Style_Parent& sp, int depth);

// A declaration starting at token i, ending before the ';' or '}' of its level (or e). Returns
// false, leaving *end alone, when the tokens are not a declaration; *keep is false for one whose
// value holds a bad string or URL.
bool read_declaration(Reader& r, size_t i, size_t e, Declaration* dc, size_t* end, bool* keep) {
    const Tokens& tk = r.tk;
    if (tk.kinds[i] != Token_Kind::Ident) return false;
    size_t colon = next_non_ws(tk, i + 1, e);
    if (colon >= e || tk.kinds[colon] != Token_Kind::Colon) return false;
    size_t vb = next_non_ws(tk, colon + 1, e), m = vb;
    bool curly = false, broken = false;
    int components = 0;
    while (m < e && tk.kinds[m] != Token_Kind::Semicolon &&
           tk.kinds[m] != Token_Kind::Close_Curly) {
        Token_Kind k = tk.kinds[m];
        if (k == Token_Kind::Bad_String || k == Token_Kind::Bad_Url) broken = true;
        if (k == Token_Kind::Open_Curly) curly = true;
        if (k != Token_Kind::Whitespace) ++components;
        m = skip_component(tk, m, e);
    }
    size_t ve = m;
    while (ve > vb && tk.kinds[ve - 1] == Token_Kind::Whitespace) --ve;
    bool custom = is_custom_name(r, i);
    // 'foo: 1 {b}' reads as a nested rule, not as a declaration (custom properties take blocks).
    if (curly && !custom && components >= 2) return false;
    dc->important = false;
    if (ve - vb >= 2 && token_is(r.t, tk, ve - 1, "important")) {
        size_t bang = ve - 1;
        while (bang > vb && tk.kinds[bang - 1] == Token_Kind::Whitespace) --bang;
        if (bang > vb && tk.kinds[bang - 1] == Token_Kind::Delim && tk.extra[bang - 1] == '!') {
            dc->important = true;
            ve = bang - 1;
        }
    }
    dc->name = r.t.substr(tk.starts[i], tk.ends[i] - tk.starts[i]);
    dc->value = token_span(r.t, tk, vb, ve);
    *end = m;
    *keep = !broken;
    return true;
}

// A qualified rule at i: a style rule, filed after its parent and before its nested rules.
// in_block: inside a block, where a '}' ends the prelude (and a ';' does too when
// semicolon_ends). *added tells whether a rule was taken; returns the position after it.
size_t read_qualified(Reader& r, size_t i, size_t e, Style_Parent* sp, int depth, bool in_block,
                      bool semicolon_ends, bool* added) {
    const Tokens& tk = r.tk;
    *added = false;
    size_t j = i;
    for (;;) {
        if (j >= e) return e;
        Token_Kind k = tk.kinds[j];
        if (k == Token_Kind::Open_Curly) break;
        if ((k == Token_Kind::Semicolon && semicolon_ends) ||
            (k == Token_Kind::Close_Curly && in_block))
            return j;
        j = skip_component(tk, j, e);
    }
    size_t close = std::min<size_t>(tk.extra[j], e);
    size_t after = std::min(close + 1, e);
    size_t first = next_non_ws(tk, i, j);
    if (first < j && tk.kinds[first] == Token_Kind::Ident && is_custom_name(r, first)) {
        size_t second = next_non_ws(tk, first + 1, j);
        if (second < j && tk.kinds[second] == Token_Kind::Colon) {
            if (!in_block) return after;
            // A custom property written like a rule: passed over to its ';'.
            for (size_t m = j; m < e; m = skip_component(tk, m, e)) {
                if (tk.kinds[m] == Token_Kind::Semicolon) return m + 1;
                if (tk.kinds[m] == Token_Kind::Close_Curly) return m;
            }
            return e;
        }
    }
    if (depth >= k_max_nesting) return after;
    Rule rule;
    Nest nest;
    if (sp) {
        nest.parent = list_of(r, *sp);
        nest.nested = true;
    }
    if (!parse_list(token_span(r.t, tk, i, j), rule.selectors, 0, nest)) return after;
    Style_Parent own{r.out.rules.size(), nullptr};
    r.out.rules.push_back(std::move(rule));
    *added = true;
    read_nested(r, long(own.rule), j + 1, close, own, depth + 1);
    return after;
}

// An at-rule at i. Group rules (@media whose queries hold, @supports, @layer, @container,
// @scope, @starting-style) give their style rules; every other at-rule gives none. *added
// tells whether the rule stands (a group rule whose media fail stands, with nothing filed).
size_t read_atrule(Reader& r, size_t i, size_t e, Style_Parent* sp, int depth, bool in_block,
                   bool* added) {
    const Tokens& tk = r.tk;
    *added = false;
    size_t j = i + 1;
    bool block = false;
    for (;;) {
        if (j >= e) break;
        Token_Kind k = tk.kinds[j];
        if (k == Token_Kind::Open_Curly) {
            block = true;
            break;
        }
        if (k == Token_Kind::Semicolon) break;
        if (k == Token_Kind::Close_Curly && in_block) break;
        j = skip_component(tk, j, e);
    }
    size_t after = j >= e                                 ? e
                   : block                                ? std::min<size_t>(tk.extra[j] + 1, e)
                   : tk.kinds[j] == Token_Kind::Semicolon ? j + 1
                                                          : j;
    size_t pb = next_non_ws(tk, i + 1, j), pe = j;
    while (pe > pb && tk.kinds[pe - 1] == Token_Kind::Whitespace) --pe;
    bool media = token_is(r.t, tk, i, "media");
    bool group = media || token_is(r.t, tk, i, "supports") || token_is(r.t, tk, i, "container") ||
                 token_is(r.t, tk, i, "layer") || token_is(r.t, tk, i, "scope") ||
                 token_is(r.t, tk, i, "starting-style");
    if (!group || !block) return after; // a layer statement names layers only
    if (token_is(r.t, tk, i, "supports") && pb == pe) return after;
    // A layer block is anonymous or has one plain name: "a.b" there is invalid.
    if (token_is(r.t, tk, i, "layer") &&
        !(pb == pe || (pe == pb + 1 && tk.kinds[pb] == Token_Kind::Ident)))
        return after;
    *added = true;
    if (depth >= k_max_nesting) return after;
    if (media && !media_list_holds(r, pb, pe)) return after;
    size_t close = std::min<size_t>(tk.extra[j], e);
    if (sp) read_nested(r, -1, j + 1, close, *sp, depth + 1);
    else read_rules(r, j + 1, close, depth + 1, false);
    return after;
}

// A list of rules: the sheet itself (top) or a group rule's block outside any style rule.
void read_rules(Reader& r, size_t b, size_t e, int depth, bool top) {
    const Tokens& tk = r.tk;
    size_t i = b;
    while (i < e) {
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Whitespace ||
            (top && (k == Token_Kind::Cdo || k == Token_Kind::Cdc)) ||
            (!top && k == Token_Kind::Semicolon)) {
            ++i;
            continue;
        }
        bool added;
        size_t next = k == Token_Kind::At_Keyword
                          ? read_atrule(r, i, e, nullptr, depth, !top, &added)
                          : read_qualified(r, i, e, nullptr, depth, !top, !top, &added);
        i = next > i ? next : i + 1;
    }
}

// The contents of a style rule's block, or of a group rule inside one: declarations mixed with
// nested rules. The declarations before the first nested rule are the owner's (a style rule;
// owner -1 for a group rule); a run after a nested rule belongs to no style rule.
void read_nested(Reader& r, long owner, size_t b, size_t e, Style_Parent& sp, int depth) {
    const Tokens& tk = r.tk;
    bool placed = false;
    std::vector<Declaration> pending;
    auto place = [&] {
        if (!placed && owner >= 0) r.out.rules[size_t(owner)].decls = std::move(pending);
        placed = true;
        pending.clear();
    };
    size_t i = b;
    while (i < e) {
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Whitespace || k == Token_Kind::Semicolon) {
            ++i;
            continue;
        }
        bool added = false;
        size_t next;
        if (k == Token_Kind::At_Keyword) {
            next = read_atrule(r, i, e, &sp, depth, true, &added);
        } else {
            Declaration dc;
            bool keep;
            if (read_declaration(r, i, e, &dc, &next, &keep)) {
                if (keep) pending.push_back(dc);
            } else {
                next = read_qualified(r, i, e, &sp, depth, true, true, &added);
            }
        }
        if (added) place();
        i = next > i ? next : i + 1;
    }
    if (!placed && owner >= 0) r.out.rules[size_t(owner)].decls = std::move(pending);
}

// ---- matching ----

struct Matcher {
    const Element_Adaptor& a;
    int steps = 0;
    int depth = 0;
};

bool match_complex(Matcher& m, const Selector& s, size_t index, int32_t e);

bool match_simple(Matcher& m, const Simple& s, int32_t e) {
    const Element_Adaptor& a = m.a;
    switch (s.kind) {
    case Simple_Kind::Universal: return true;
    case Simple_Kind::Never: return false;
    case Simple_Kind::Type: return a.is_type(a.user, e, s.name);
    case Simple_Kind::Id: return a.has_id(a.user, e, s.name);
    case Simple_Kind::Class: return a.has_class(a.user, e, s.name);
    case Simple_Kind::Attr: {
        std::string_view v;
        if (!a.get_attr(a.user, e, s.name, &v)) return false;
        std::string have(v), want = s.value;
        if (s.ignore_case) {
            for (char& c : have) c = lower(c);
            for (char& c : want) c = lower(c);
        }
        switch (s.op) {
        case Attr_Op::Exists: return true;
        case Attr_Op::Equals: return have == want;
        case Attr_Op::Includes: {
            if (want.empty()) return false;
            size_t p = 0;
            while (p < have.size()) {
                while (p < have.size() && ws(have[p])) ++p;
                size_t st = p;
                while (p < have.size() && !ws(have[p])) ++p;
                if (p > st && have.compare(st, p - st, want) == 0 && p - st == want.size())
                    return true;
            }
            return false;
        }
        case Attr_Op::Dash:
            return have == want ||
                   (have.size() > want.size() && have.compare(0, want.size(), want) == 0 &&
                    have[want.size()] == '-');
        case Attr_Op::Prefix: return !want.empty() && have.compare(0, want.size(), want) == 0;
        case Attr_Op::Suffix:
            return !want.empty() && have.size() >= want.size() &&
                   have.compare(have.size() - want.size(), want.size(), want) == 0;
        case Attr_Op::Substring: return !want.empty() && have.find(want) != std::string::npos;
        }
        return false;
    }
    case Simple_Kind::First_Child: return a.prev_sibling(a.user, e) < 0;
    case Simple_Kind::Last_Child: return a.next_sibling(a.user, e) < 0;
    case Simple_Kind::Only_Child:
        return a.prev_sibling(a.user, e) < 0 && a.next_sibling(a.user, e) < 0;
    case Simple_Kind::First_Of_Type:
    case Simple_Kind::Last_Of_Type: {
        bool first = s.kind == Simple_Kind::First_Of_Type;
        for (int32_t o = first ? a.prev_sibling(a.user, e) : a.next_sibling(a.user, e); o >= 0;
             o = first ? a.prev_sibling(a.user, o) : a.next_sibling(a.user, o)) {
            if (++m.steps > k_max_match_steps) return false;
            if (a.same_type(a.user, o, e)) return false;
        }
        return true;
    }
    case Simple_Kind::Root: return a.is_root(a.user, e);
    case Simple_Kind::Empty: return a.is_empty(a.user, e);
    case Simple_Kind::Nth_Child:
    case Simple_Kind::Nth_Last_Child: {
        long pos = 1;
        bool fwd = s.kind == Simple_Kind::Nth_Child;
        for (int32_t o = fwd ? a.prev_sibling(a.user, e) : a.next_sibling(a.user, e); o >= 0;
             o = fwd ? a.prev_sibling(a.user, o) : a.next_sibling(a.user, o)) {
            if (++m.steps > k_max_match_steps) return false;
            ++pos;
        }
        if (s.a == 0) return pos == s.b;
        long n = pos - s.b;
        return n % s.a == 0 && n / s.a >= 0;
    }
    case Simple_Kind::Not:
    case Simple_Kind::Is: {
        bool any = false;
        for (const Selector& inner : s.parent ? *s.parent : s.list)
            if (match_complex(m, inner, inner.compounds.size() - 1, e)) {
                any = true;
                break;
            }
        return s.kind == Simple_Kind::Not ? !any : any;
    }
    }
    return false;
}

bool match_compound(Matcher& m, const Compound& c, int32_t e) {
    for (const Simple& s : c.simples)
        if (!match_simple(m, s, e)) return false;
    return true;
}

bool match_complex(Matcher& m, const Selector& s, size_t index, int32_t e) {
    if (++m.steps > k_max_match_steps || m.depth >= k_max_match_depth) return false;
    ++m.depth;
    struct Leave {
        Matcher& m;
        ~Leave() { --m.depth; }
    } leave{m};
    const Compound& c = s.compounds[index];
    if (!match_compound(m, c, e)) return false;
    if (index == 0) return true;
    const Element_Adaptor& a = m.a;
    switch (c.combinator) {
    case '>': {
        int32_t p = a.parent(a.user, e);
        return p >= 0 && match_complex(m, s, index - 1, p);
    }
    case '+': {
        int32_t p = a.prev_sibling(a.user, e);
        return p >= 0 && match_complex(m, s, index - 1, p);
    }
    case '~':
        for (int32_t p = a.prev_sibling(a.user, e); p >= 0; p = a.prev_sibling(a.user, p)) {
            if (match_complex(m, s, index - 1, p)) return true;
            if (m.steps > k_max_match_steps) return false;
        }
        return false;
    default:
        for (int32_t p = a.parent(a.user, e); p >= 0; p = a.parent(a.user, p)) {
            if (match_complex(m, s, index - 1, p)) return true;
            if (m.steps > k_max_match_steps) return false;
        }
        return false;
    }
}

} // namespace

bool parse_selector_list(std::string_view text, std::vector<Selector>& out) {
    return parse_list(text, out, 0, Nest{});
}

void sheet_parse(std::string_view text, const Media_Env& env, Sheet& out) {
    out.rules.clear();
    out.text.assign(text);
    if (text.size() >= (uint64_t(1) << 32)) return;
    Tokens tk = tokenize(out.text);
    // The bytes no token covers (comments, a byte-order mark) and the "<!--" and "-->" that may
    // wrap a sheet inside a style element become blanks, so declarations stay slices of one
    // text without them.
    std::string& t = out.text;
    size_t covered = 0;
    for (size_t i = 0; i < tk.size(); ++i) {
        for (size_t k = covered; k < tk.starts[i]; ++k) t[k] = ' ';
        if (tk.kinds[i] == Token_Kind::Cdo || tk.kinds[i] == Token_Kind::Cdc)
            for (size_t k = tk.starts[i]; k < tk.ends[i]; ++k) t[k] = ' ';
        covered = tk.ends[i];
    }
    Reader r{t, tk, env, out};
    read_rules(r, 0, tk.size() - 1, 0, true);
}

bool match_selector(const Selector& s, const Element_Adaptor& a, int32_t element) {
    if (s.compounds.empty() || s.pseudo_element) return false;
    Matcher m{a};
    return match_complex(m, s, s.compounds.size() - 1, element);
}

} // namespace css
