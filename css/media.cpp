// Media queries: a media list read once into a tree of nodes in the sheet (parse_media_list),
// then evaluated over the nodes, three-valued: false (0), true (1) and undecided (2), which a
// query that does not parse gives, so it never matches and neither does its "not". Entry points
// parse_media_list, mq_eval, media_list_holds. Covered by svg/test/css_test.cpp (MediaQueries:
// queries against the renderer's screen) and css/test/sheet_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "css/internal.h"

namespace css {
namespace {

// ASCII only, so names compare the same whatever the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The same four kinds as is_block_opener in css/internal.h.
bool is_opener(Token_Kind k) {
    return k == Token_Kind::Function || k == Token_Kind::Open_Paren ||
           k == Token_Kind::Open_Square || k == Token_Kind::Open_Curly;
}

// Past the component at i (a bracketed block as a whole), at most to e.
size_t skip_component(const Tokens& tk, size_t i, size_t e) {
    // For an opener, `extra` is the index of its closing token. Capping at e keeps a block that
    // closes beyond the range from carrying the caller past its end.
    if (is_opener(tk.kinds[i])) return std::min<size_t>(size_t(tk.extra[i]) + 1, e);
    return i + 1;
}

size_t skip_space(const Tokens& tk, size_t i, size_t e) {
    while (i < e && tk.kinds[i] == Token_Kind::Whitespace) ++i;
    return i;
}

// [first, end) without white space at either end: the new first; end moves back.
size_t trim_space(const Tokens& tk, size_t first, size_t& end) {
    // A range of nothing but white space comes back with first == end, which query treats as an
    // empty query.
    first = skip_space(tk, first, end);
    while (end > first && tk.kinds[end - 1] == Token_Kind::Whitespace) --end;
    return first;
}

// False and true must stay 0 and 1: feature_holds and mq_eval return plain bools as these values,
// and tri_not computes 1 - v.
enum : uint8_t { F_False = 0, F_True = 1, F_Undecided = 2 };

uint8_t tri_not(uint8_t v) { return v == F_Undecided ? v : uint8_t(1 - v); }
// False wins over undecided: whatever the undecided side might be, the whole cannot become true.
// Both sides must be true for a true result.
uint8_t tri_and(uint8_t a, uint8_t b) {
    if (a == F_False || b == F_False) return F_False;
    return a == F_Undecided || b == F_Undecided ? F_Undecided : F_True;
}
// The mirror of tri_and: one true side settles it, so an undecided alternative does not spoil a
// query that holds through another.
uint8_t tri_or(uint8_t a, uint8_t b) {
    if (a == F_True || b == F_True) return F_True;
    return a == F_Undecided || b == F_Undecided ? F_Undecided : F_False;
}

// Swaps the sides of a comparison, it does not negate it: "400px <= width" becomes "width >=
// 400px". Equality reads the same both ways.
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
// Each value is the index of its name in k_features, from Width = 1 for "width" to Display_Mode =
// 29 for "display-mode". A new feature goes into both at the same place, before Feature_Count,
// which bounds the lookup loop and the checks in mq_compare and media_text.
enum Mq_Feature : uint8_t {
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
    // Five characters at least, so that something is left after the prefix. The second letter, 'i'
    // or 'a', then tells min- from max-.
    if (name.size() >= 5 &&
        (iequals(name.substr(0, 4), "min-") || iequals(name.substr(0, 4), "max-"))) {
        *prefix = lower(name[1]) == 'i' ? 1 : 2;
        name.remove_prefix(4);
    }
    // The prefix has already been cut off here, so "min--webkit-device-pixel-ratio" also arrives
    // as this name and keeps prefix 1.
    if (iequals(name, "-webkit-device-pixel-ratio")) return Resolution;
    // Here the min sits inside the name, where the cut above does not find it. With an outer
    // prefix already read, this spelling is not accepted.
    if (*prefix == 0 && iequals(name, "-webkit-min-device-pixel-ratio"))
        return *prefix = 1, Resolution;
    if (*prefix == 0 && iequals(name, "-webkit-max-device-pixel-ratio"))
        return *prefix = 2, Resolution;
    // Starts at 1 to pass over the empty entry 0, which stands for "no such feature"; an empty
    // name therefore also gives 0.
    for (uint8_t f = 1; f < Feature_Count; ++f)
        if (iequals(name, k_features[f])) return f;
    return 0;
}

// Value keywords in their table order; 0 for any other identifier.
const char* const k_keywords[] = {
    "",           "portrait", "landscape", "none",          "hover",      "fine",
    "coarse",     "light",    "dark",      "no-preference", "reduce",     "more",
    "less",       "custom",   "enabled",   "initial-only",  "slow",       "fast",
    "srgb",       "p3",       "rec2020",   "browser",       "standalone", "minimal-ui",
    "fullscreen", "scroll",   "paged",     "active",        "inverted",
};
// Runs parallel to k_keywords, from K_Portrait = 1 to K_Inverted = 28; keyword_lookup returns the
// table index as one of these values, so the two must change together.
enum Mq_Keyword : uint8_t {
    K_Portrait = 1,
    K_Landscape,
    K_None,
    K_Hover,
    K_Fine,
    K_Coarse,
    K_Light,
    K_Dark,
    K_No_Preference,
    K_Reduce,
    K_More,
    K_Less,
    K_Custom,
    K_Enabled,
    K_Initial_Only,
    K_Slow,
    K_Fast,
    K_Srgb,
    K_P3,
    K_Rec2020,
    K_Browser,
    K_Standalone,
    K_Minimal_Ui,
    K_Fullscreen,
    K_Scroll,
    K_Paged,
    K_Active,
    K_Inverted,
    Keyword_Count
};

// An unknown word gives 0. parse_mq_value still accepts it as a keyword value; mq_compare then has
// no case that fits and answers false.
uint8_t keyword_lookup(std::string_view name) {
    for (uint8_t k = 1; k < Keyword_Count; ++k)
        if (iequals(name, k_keywords[k])) return k;
    return 0;
}

// Capacity goes 8, 16, 32 and so on. Growing moves the nodes, so the parser passes indexes around
// and holds no reference to a node across an add.
uint32_t mq_new(std::vector<Media_Query>& nodes, const Media_Query& node) {
    if (nodes.size() == nodes.capacity()) nodes.reserve(std::max<size_t>(8, nodes.size() * 2));
    nodes.push_back(node);
    return uint32_t(nodes.size() - 1);
}

Media_Query kind_node(Mq_Kind k) {
    Media_Query n;
    n.kind = k;
    return n;
}

// Builds the tree bottom-up: each method adds the children first and returns the index of the node
// it added last. An attempt that fails leaves its nodes behind in `nodes`, where no root points to
// them.
struct Media_Parser {
    std::string_view t;
    const Tokens& tk;
    std::vector<Media_Query>& nodes;

    int32_t add(const Media_Query& n) { return int32_t(mq_new(nodes, n)); }
    // A default-built Media_Query is a Never node, which mq_eval reports as undecided.
    int32_t never() { return add(Media_Query{}); }
    // Not uses only `a`; its callers pass 0 for b, and neither mq_eval nor media_text reads it.
    int32_t pair(Mq_Kind k, int32_t a, int32_t b) {
        Media_Query n = kind_node(k);
        n.a = a, n.b = b;
        return add(n);
    }

    bool ident(size_t i, size_t e) const { return i < e && tk.kinds[i] == Token_Kind::Ident; }
    bool is(size_t i, size_t e, std::string_view word) const {
        return ident(i, e) && token_is(t, tk, i, word);
    }
    bool delim(size_t i, size_t e, char c) const {
        return i < e && tk.kinds[i] == Token_Kind::Delim && tk.extra[i] == uint8_t(c);
    }
    size_t skip_space(size_t i, size_t e) const { return css::skip_space(tk, i, e); }
    // Lower-cased so that callers can compare with ==. For a Dimension token the value is its
    // unit, which parse_mq_value relies on.
    std::string name(size_t i) const {
        std::string store;
        std::string v(token_value(t, tk, i, store));
        for (char& c : v) c = lower(c);
        return v;
    }

    // Writes *o and *next only on success. In "width < = 5" the space splits the operator: this
    // returns Lt, the value parser then meets "=" and fails, and the test becomes Never.
    bool parse_mq_op(size_t i, size_t e, Mq_Op* o, size_t* next) const {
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

    // On success *next is the token right after the value, with white space not yet skipped. After
    // a failure *v may be half written, so callers must drop it.
    bool parse_mq_value(size_t i, size_t e, Media_Value* v, size_t* next) const {
        if (i >= e) return false;
        Token_Kind k = tk.kinds[i];
        if (k == Token_Kind::Ident) {
            v->kind = Media_Value::Keyword;
            v->keyword = keyword_lookup(name(i));
            *next = i + 1;
            return true;
        }
        if (k == Token_Kind::Number) {
            v->number = float(number_value(tk, i));
            v->kind = Media_Value::Number;
            *next = i + 1;
            // Looks ahead for a ratio: "16 / 9" gives number 16 and denominator 9. Without a slash
            // *next stays just after the first number; a slash with no number behind it fails the
            // whole value.
            size_t s = skip_space(i + 1, e);
            if (delim(s, e, '/')) {
                size_t d = skip_space(s + 1, e);
                if (d >= e || tk.kinds[d] != Token_Kind::Number) return false;
                v->denominator = float(number_value(tk, d));
                v->kind = Media_Value::Ratio;
                *next = d + 1;
            }
            return true;
        }
        // Lengths become px and resolutions become dppx, both stored as plain numbers: 10em gives
        // 160, 1in gives 96, 192dpi gives 2. An em is a fixed 16px here, whatever the page's
        // fonts. An unknown unit falls through to the failure below.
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
                    v->kind = Media_Value::Number;
                    *next = i + 1;
                    return true;
                }
        }
        return false;
    }

    // Every single comparison is stored with the feature on the left; callers flip the operator
    // first if the source had the value there.
    int32_t compare(uint8_t f, Mq_Op o, const Media_Value& v) {
        Media_Query n = kind_node(Mq_Kind::Compare);
        n.feature = f, n.op = o, n.value1 = v;
        return add(n);
    }

    // The test inside one pair of parentheses, [b, e) trimmed.
    int32_t test(size_t b, size_t e, int depth) {
        // A nested condition counts only if it uses up the whole range. Otherwise the code goes on
        // to the forms below, where neither an opening parenthesis nor the name "not" can pass, so
        // the test ends as a Never node.
        if (b < e && (tk.kinds[b] == Token_Kind::Open_Paren || is(b, e, "not"))) {
            int32_t c;
            size_t next;
            if (parse_condition(b, e, true, depth, &c, &next) && skip_space(next, e) == e) return c;
        }
        if (ident(b, e)) {
            int prefix;
            uint8_t f = feature_lookup(name(b), &prefix);
            size_t i = skip_space(b + 1, e);
            // A name alone asks whether the feature is there at all. A prefix makes no sense
            // without a value, so "(min-width)" is Never.
            if (i == e) {
                if (!f || prefix) return never();
                Media_Query n = kind_node(Mq_Kind::Feature);
                n.feature = f;
                return add(n);
            }
            Media_Value v;
            size_t next;
            if (tk.kinds[i] == Token_Kind::Colon) {
                if (!parse_mq_value(skip_space(i + 1, e), e, &v, &next) ||
                    skip_space(next, e) != e || !f)
                    return never();
                // "(min-width: 600px)" is stored as width >= 600 and "(max-width: 600px)" as width
                // <= 600, so evaluation knows nothing of prefixes.
                return compare(f, prefix == 1 ? Mq_Op::Ge : prefix == 2 ? Mq_Op::Le : Mq_Op::Eq, v);
            }
            Mq_Op o;
            // The order of these calls matters: parse_mq_op moves i past the operator before the
            // value is read from there.
            if (!f || !parse_mq_op(i, e, &o, &i) ||
                !parse_mq_value(skip_space(i, e), e, &v, &next) || skip_space(next, e) != e)
                return never();
            return compare(f, o, v);
        }
        Media_Value v1;
        size_t i;
        Mq_Op o1;
        // From here the value comes first, as in "400px <= width" or "400px <= width < 700px".
        if (!parse_mq_value(b, e, &v1, &i) || v1.kind == Media_Value::Keyword ||
            !parse_mq_op(skip_space(i, e), e, &o1, &i))
            return never();
        i = skip_space(i, e);
        if (!ident(i, e)) return never();
        int prefix;
        // A min- or max- prefix is ignored here, as in the feature-first form.
        uint8_t f = feature_lookup(name(i), &prefix);
        if (!f) return never();
        i = skip_space(i + 1, e);
        // With nothing after the name, "(400px <= width)" is kept as width >= 400, the same node
        // "(width >= 400px)" gives.
        if (i == e) return compare(f, flip(o1), v1);
        Mq_Op o2;
        Media_Value v2;
        size_t next;
        if (!parse_mq_op(i, e, &o2, &i) || !parse_mq_value(skip_space(i, e), e, &v2, &next) ||
            skip_space(next, e) != e)
            return never();
        // Both operators must point the same way: "400px < width <= 700px" passes, while "400px <
        // width > 300px" and forms with "=" are Never.
        bool less1 = o1 == Mq_Op::Lt || o1 == Mq_Op::Le, less2 = o2 == Mq_Op::Lt || o2 == Mq_Op::Le;
        if (o1 == Mq_Op::Eq || o2 == Mq_Op::Eq || less1 != less2) return never();
        // Unlike in compare, the first operator stays as written, with its value on the left;
        // mq_eval flips it and media_text prints it unchanged.
        Media_Query n = kind_node(Mq_Kind::Range);
        n.feature = f, n.op = o1, n.op2 = o2, n.value1 = v1, n.value2 = v2;
        return add(n);
    }

    // A parenthesised test or condition, or a function, at i.
    bool parse_in_parens(size_t i, size_t e, int depth, int32_t* node, size_t* next) {
        // `depth` rises by one with each pair of parentheses, through test, which bounds the
        // recursion. The 33rd nested pair fails here, and the test around it turns into a Never
        // node.
        if (i >= e || depth >= k_max_nesting) return false;
        Token_Kind k = tk.kinds[i];
        // A function is read as undecided rather than as an error, so "foo(x) or (width > 1px)"
        // can still hold through its right side.
        if (k == Token_Kind::Function && tk.extra[i] < e) {
            *node = never();
            *next = tk.extra[i] + 1;
            return true;
        }
        // The block must close before e, and with a round bracket.
        if (k != Token_Kind::Open_Paren || tk.extra[i] >= e ||
            tk.kinds[tk.extra[i]] != Token_Kind::Close_Paren)
            return false;
        // Only the copy `end` is trimmed; `close` keeps the bracket's place, from which *next is
        // taken.
        size_t close = tk.extra[i], end = close, b = trim_space(tk, i + 1, end);
        *node = test(b, end, depth + 1);
        *next = close + 1;
        return true;
    }

    // Reads as far as it can and returns true with *next at the first token it has no use for;
    // callers must check that nothing but white space is left. "(a) and (b) and (c)" becomes
    // And(And(a, b), c).
    bool parse_condition(size_t i, size_t e, bool allow_or, int depth, int32_t* node,
                         size_t* next) {
        // "not" takes a single operand and no chain: in "not (a) and (b)" reading stops before
        // "and", and the callers' check for leftovers rejects the condition.
        if (is(i, e, "not")) {
            int32_t inner;
            if (!parse_in_parens(skip_space(i + 1, e), e, depth, &inner, next)) return false;
            *node = pair(Mq_Kind::Not, inner, 0);
            return true;
        }
        if (!parse_in_parens(i, e, depth, node, next)) return false;
        // The first word fixes the chain: "(a) and (b) or (c)" fails, as the two need parentheses
        // to be mixed.
        int word = 0; // 1 and, 2 or
        for (;;) {
            size_t w = skip_space(*next, e);
            if (w == e || !ident(w, e)) return true;
            // With allow_or false, "or" counts as an unknown word. The loop then ends with true,
            // and the caller fails on what is left.
            int this_word = is(w, e, "and") ? 1 : allow_or && is(w, e, "or") ? 2 : 0;
            if (this_word == 0) return true;
            if (word && word != this_word) return false;
            word = this_word;
            if (w + 1 >= e || tk.kinds[w + 1] != Token_Kind::Whitespace) return false;
            int32_t right;
            if (!parse_in_parens(skip_space(w + 1, e), e, depth, &right, next)) return false;
            *node = pair(word == 1 ? Mq_Kind::And : Mq_Kind::Or, *node, right);
        }
    }

    // One query, [b, e) trimmed; its root, or `fallback` (a Never node) when it does not parse.
    int32_t query(size_t b, size_t e, int32_t fallback) {
        // Reached for an empty place between commas, as in "screen,,print".
        if (b >= e) return fallback;
        Token_Kind k = tk.kinds[b];
        // "not" can open a condition, "not (hover)", or a media type, "not screen"; the token
        // after it decides.
        if (k == Token_Kind::Open_Paren || k == Token_Kind::Function ||
            (is(b, e, "not") && skip_space(b + 1, e) < e &&
             (tk.kinds[skip_space(b + 1, e)] == Token_Kind::Open_Paren ||
              tk.kinds[skip_space(b + 1, e)] == Token_Kind::Function))) {
            int32_t c;
            size_t next;
            if (parse_condition(b, e, true, 0, &c, &next) && skip_space(next, e) == e) return c;
            return fallback;
        }
        if (!ident(b, e)) return fallback;
        bool negate = false;
        size_t i = b;
        // "only" is dropped and leaves no trace in the tree. If no type follows it, the query
        // falls back to Never.
        if (is(i, e, "not")) negate = true, i = skip_space(i + 1, e);
        else if (is(i, e, "only")) i = skip_space(i + 1, e);
        if (!ident(i, e)) return fallback;
        std::string type = name(i);
        // Stays a default node, the same as never() adds, for the old types listed below such as
        // tty; a type that is not listed makes the whole query fall back.
        Media_Query n;
        if (type == "all") n.kind = Mq_Kind::All;
        else if (type == "screen" || type == "print" || type == "speech") {
            n.kind = Mq_Kind::Type;
            n.media_type = type == "screen"  ? Media_Type::Screen
                           : type == "print" ? Media_Type::Print
                                             : Media_Type::Speech;
        } else if (type != "tty" && type != "tv" && type != "projection" && type != "handheld" &&
                   type != "braille" && type != "embossed" && type != "aural")
            return fallback;
        int32_t v = add(n);
        i = skip_space(i + 1, e);
        if (i < e) {
            if (!is(i, e, "and")) return fallback;
            int32_t c;
            size_t next;
            // "or" is not allowed after a media type: "screen and (a) or (b)" leaves "or (b)"
            // unread and falls back.
            if (!parse_condition(skip_space(i + 1, e), e, false, 0, &c, &next) ||
                skip_space(next, e) != e)
                return fallback;
            v = pair(Mq_Kind::And, v, c);
        }
        // The negation covers type and condition together: "not screen and (hover)" is
        // Not(And(screen, hover)).
        return negate ? pair(Mq_Kind::Not, v, 0) : v;
    }
};

// Ordering is exact, equality has a margin of 0.001 of x and at least 0.001. A 1366 by 768 window
// gives 1.7786, which counts as equal to 16/9 = 1.7778 since the margin there is 0.0018.
bool compare_num(double have, Mq_Op o, double x) {
    switch (o) {
    case Mq_Op::Lt: return have < x;
    case Mq_Op::Le: return have <= x;
    case Mq_Op::Gt: return have > x;
    case Mq_Op::Ge: return have >= x;
    case Mq_Op::Eq: return std::fabs(have - x) < 0.001 * std::max(std::fabs(x), 1.0);
    }
    return false;
}

// Answers a feature named without a value: true when it is neither zero nor none. Unset device
// sizes fall back to the window's, as in mq_compare. Color_Index has no case and ends as false,
// which agrees with the 0 mq_compare uses for it.
uint8_t feature_holds(uint8_t f, const Media_Env& env) {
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
    case Update: return env.type == Media_Type::Screen;
    // These have a value in every environment, so naming them is enough.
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

// media_text indexes this with the operator's value, so the order must follow Mq_Op.
const char* const k_ops[] = {"=", "<", "<=", ">", ">="};

// %g keeps six significant digits, so even a ratio fits well within the buffer. A word that
// keyword_lookup did not know prints as "?".
std::string value_text(const Media_Value& v) {
    char buf[64];
    switch (v.kind) {
    case Media_Value::Number: std::snprintf(buf, sizeof buf, "%g", double(v.number)); break;
    case Media_Value::Ratio:
        std::snprintf(buf, sizeof buf, "%g/%g", double(v.number), double(v.denominator));
        break;
    case Media_Value::Keyword: return v.keyword ? k_keywords[v.keyword] : "?";
    default: return "";
    }
    return buf;
}

} // namespace

int32_t parse_media_list(Parser& p, uint32_t first, uint32_t end) {
    const Tokens& tk = *p.tokens;
    Sheet& s = *p.sheet;
    Media_Parser m{p.source, tk, s.media_nodes};
    size_t b = m.skip_space(first, end);
    // Blank text adds nothing and yields No_List, which is not the same as a list whose queries
    // fail.
    if (b == end) return No_List;
    // The queries of a list lie next to each other in media_queries, starting at its present size.
    // Nothing called in the loop adds to that vector, which keeps the span unbroken.
    Media_List list{uint32_t(s.media_queries.size()), 0};
    for (size_t i = b;;) {
        // Blocks are stepped over whole, so a comma inside parentheses does not split a query.
        size_t q = i;
        while (q < end && tk.kinds[q] != Token_Kind::Comma) q = skip_component(tk, q, end);
        size_t qe = q, qb = trim_space(tk, i, qe);
        int32_t fallback = m.never();
        s.media_queries.push_back(m.query(qb, qe, fallback));
        ++list.count;
        if (q >= end) break;
        i = q + 1;
    }
    s.media_lists.push_back(list);
    return int32_t(s.media_lists.size() - 1);
}

// Yields plain true or false, never undecided: a value of the wrong kind for the feature, such as
// "(width: dark)", is simply false.
bool mq_compare(uint8_t f, Mq_Op o, const Media_Value& v, const Media_Env& env) {
    if (f == 0 || f >= Feature_Count) return false;
    double w = env.width, h = env.height;
    double dw = env.device_width ? env.device_width : w;
    double dh = env.device_height ? env.device_height : h;
    uint8_t kw = v.kind == Media_Value::Keyword ? v.keyword : 0;
    // Words have no order, so they compare only with ":" or "="; "(hover > none)" is false.
    bool keyword = v.kind == Media_Value::Keyword && o == Mq_Op::Eq;
    auto numeric = [&](double have) {
        return v.kind == Media_Value::Number && compare_num(have, o, v.number);
    };
    // Accepts a lone number as well as a ratio. A zero height or a zero denominator answers false
    // before anything is divided.
    auto ratio = [&](double a, double b) {
        if (v.kind != Media_Value::Number && v.kind != Media_Value::Ratio) return false;
        if (b == 0 || v.denominator == 0) return false;
        return compare_num(a / b, o, double(v.number) / double(v.denominator));
    };
    // For on/off features: "none" holds when the feature is off, `word` when it is on, and other
    // words in neither case.
    auto none_or = [&](bool on, uint8_t word) {
        return keyword && ((kw == K_None && !on) || (kw == word && on));
    };
    bool screen = env.type == Media_Type::Screen, print = env.type == Media_Type::Print;
    switch (f) {
    case Width: return numeric(w);
    case Height: return numeric(h);
    case Device_Width: return numeric(dw);
    case Device_Height: return numeric(dh);
    case Resolution: return numeric(env.resolution);
    case Color: return numeric(env.color);
    case Monochrome: return numeric(env.monochrome);
    // The screen is taken to have no colour table: "(color-index: 0)" holds, "(min-color-index:
    // 1)" does not.
    case Color_Index: return numeric(0);
    case Aspect_Ratio: return ratio(w, h);
    case Device_Aspect_Ratio: return ratio(dw, dh);
    case Orientation:
        // A square window counts as portrait, so exactly one of the two words holds at a time.
        return keyword && ((kw == K_Portrait && w <= h) || (kw == K_Landscape && w > h));
    case Grid:
        return v.kind == Media_Value::Number &&
               ((v.number == 0 && !env.grid) || (v.number == 1 && env.grid));
    case Hover: return none_or(env.hover, K_Hover);
    case Any_Hover: return none_or(env.any_hover, K_Hover);
    case Pointer:
    case Any_Pointer: {
        uint8_t p = f == Pointer ? env.pointer : env.any_pointer;
        // The environment codes a pointer as 0 for none, 1 for coarse and 2 for fine.
        return keyword &&
               ((kw == K_None && p == 0) || (kw == K_Coarse && p == 1) || (kw == K_Fine && p == 2));
    }
    case Color_Scheme:
        return keyword && ((kw == K_Light && !env.dark) || (kw == K_Dark && env.dark));
    case Reduced_Motion:
    case Reduced_Transparency:
    case Reduced_Data: {
        bool on = f == Reduced_Motion         ? env.reduced_motion
                  : f == Reduced_Transparency ? env.reduced_transparency
                                              : env.reduced_data;
        return keyword && ((kw == K_No_Preference && !on) || (kw == K_Reduce && on));
    }
    case Contrast:
        return keyword &&
               ((kw == K_No_Preference && env.contrast == 0) ||
                (kw == K_More && env.contrast == 1) || (kw == K_Less && env.contrast == 2) ||
                (kw == K_Custom && env.contrast == 3));
    // srgb holds everywhere and p3 only with wide_gamut set; rec2020 is known to the parser but
    // holds nowhere.
    case Color_Gamut: return keyword && (kw == K_Srgb || (kw == K_P3 && env.wide_gamut));
    case Scripting:
        // initial-only parses as a keyword but matches neither state.
        return keyword &&
               ((kw == K_None && env.scripting == 0) || (kw == K_Enabled && env.scripting != 0));
    case Update:
        if (!keyword) return false;
        if (screen) return (kw == K_Fast && !env.slow_update) || (kw == K_Slow && env.slow_update);
        return kw == K_None || (kw == K_Slow && env.slow_update);
    case Overflow_Block: return keyword && ((kw == K_Scroll && screen) || (kw == K_Paged && print));
    case Overflow_Inline: return keyword && ((kw == K_Scroll && screen) || (kw == K_None && print));
    case Forced_Colors: return none_or(env.forced_colors, K_Active);
    case Inverted_Colors: return none_or(env.inverted_colors, K_Inverted);
    case Display_Mode:
        // minimal-ui and fullscreen are known words that hold in neither mode.
        return keyword &&
               ((kw == K_Browser && !env.standalone) || (kw == K_Standalone && env.standalone));
    }
    return false;
}

// `node` must be a valid index into `nodes`. Recursion follows Not, right operands and the foot of
// each chain, whose nesting the parser has bounded.
uint8_t mq_eval(const std::vector<Media_Query>& nodes, int32_t node, const Media_Env& env) {
    const Media_Query& n = nodes[size_t(node)];
    switch (n.kind) {
    case Mq_Kind::Never: return F_Undecided;
    case Mq_Kind::All: return F_True;
    case Mq_Kind::Type: return n.media_type == env.type;
    case Mq_Kind::Not: return tri_not(mq_eval(nodes, n.a, env));
    case Mq_Kind::And:
    case Mq_Kind::Or: {
        // "a and b and c" nests to the left; walk that spine without recursing down it, as
        // a long chain would otherwise run deep.
        std::vector<int32_t> rights;
        // For And(And(a, b), c) this collects c, then b, and stops with left = a. Folding from the
        // back of `rights` then restores source order: a and b first, then c. The loop runs at
        // least once, since `node` itself has this kind.
        int32_t left = node;
        while (nodes[size_t(left)].kind == n.kind) {
            rights.push_back(nodes[size_t(left)].b);
            left = nodes[size_t(left)].a;
        }
        uint8_t v = mq_eval(nodes, left, env);
        for (size_t k = rights.size(); k-- > 0;) {
            uint8_t r = mq_eval(nodes, rights[k], env);
            v = n.kind == Mq_Kind::And ? tri_and(v, r) : tri_or(v, r);
        }
        return v;
    }
    case Mq_Kind::Feature: return feature_holds(n.feature, env);
    case Mq_Kind::Compare: return mq_compare(n.feature, n.op, n.value1, env);
    case Mq_Kind::Range:
        // "400px < width < 700px" at width 500: the first operator flips to give 500 > 400, the
        // second gives 500 < 700, so the range holds.
        return tri_and(mq_compare(n.feature, flip(n.op), n.value1, env),
                       mq_compare(n.feature, n.op2, n.value2, env));
    }
    return F_False;
}

// `lists` must be a count taken earlier in the same parse: resize would append empty lists for a
// larger one. Indexes at or above it are no longer valid afterwards.
void media_store_undo(Sheet& s, size_t lists) {
    // Nodes and roots added since stay, unreferenced: only the lists are taken back.
    s.media_lists.resize(lists);
}

// No list means no condition: a negative or out-of-range index holds. Otherwise one query that is
// definitely true is enough; undecided counts the same as false here.
bool media_list_holds(const Sheet& sheet, int32_t list, const Media_Env& env) {
    if (list < 0 || size_t(list) >= sheet.media_lists.size()) return true;
    const Media_List& m = sheet.media_lists[size_t(list)];
    for (int32_t q = 0; q < m.count; ++q)
        if (mq_eval(sheet.media_nodes, sheet.media_queries[m.first + size_t(q)], env) == F_True)
            return true;
    return false;
}

// Prints the stored tree, not the source: "(min-width: 10em)" comes out as "(width >= 160)". Each
// And and Or gets its own parentheses, so the nesting can be read off the dump.
std::string media_text(const Sheet& s, int32_t node) {
    const Media_Query& n = s.media_nodes[size_t(node)];
    std::string f = n.feature < Feature_Count ? k_features[n.feature] : "?";
    switch (n.kind) {
    case Mq_Kind::Never: return "never";
    case Mq_Kind::All: return "all";
    case Mq_Kind::Type:
        return n.media_type == Media_Type::Screen  ? "screen"
               : n.media_type == Media_Type::Print ? "print"
                                                   : "speech";
    case Mq_Kind::Not: return "not " + media_text(s, n.a);
    case Mq_Kind::And:
    case Mq_Kind::Or:
        return "(" + media_text(s, n.a) + (n.kind == Mq_Kind::And ? " and " : " or ") +
               media_text(s, n.b) + ")";
    case Mq_Kind::Feature: return "(" + f + ")";
    case Mq_Kind::Compare:
        return "(" + f + " " + k_ops[uint8_t(n.op)] + " " + value_text(n.value1) + ")";
    case Mq_Kind::Range:
        return "(" + value_text(n.value1) + " " + k_ops[uint8_t(n.op)] + " " + f + " " +
               k_ops[uint8_t(n.op2)] + " " + value_text(n.value2) + ")";
    }
    return "?";
}

} // namespace css
