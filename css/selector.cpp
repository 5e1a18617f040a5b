// Selectors: a comma-separated list read from a token range, checked, given specificities and
// subject keys, and each complex selector compiled into a flat run of steps (subject compound
// first, then each combinator and the compound to its left) that css/match.cpp runs. Handles
// namespace prefixes, ids, classes, attribute tests, pseudo-classes and elements, :is() and its
// kin, :not(), :has() with relative selectors, the nth family with An+B and "of", :lang(),
// :dir(), the nesting selector and forgiving lists. Entry point parse_selector_list.
// Covered by css/test/selector_test.cpp.
#include <climits>
#include <cstdio>

#include "css/internal.h"

namespace css {

// A specificity is packed as three 10-bit counts: ids from bit 20, classes and their like from bit
// 10, types from bit 0. Packed this way, two of them compare correctly as plain integers. They
// must not be added with a plain +, since a full field would carry into the more important one.
uint32_t add_specificity(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int shift : {20, 10, 0}) {
        uint32_t f = ((a >> shift) & 1023) + ((b >> shift) & 1023);
        // Each field stops at 1023. With 1023 classes in a and one in b the middle field stays
        // 1023; a carry would have turned those classes into an id.
        out |= (f > 1023 ? 1023 : f) << shift;
    }
    return out;
}

// The specificity that :is(), :not(), :has(), "of" and "&" take from their argument is that of its
// most specific member, whichever member matches. For "#a, .b" it is 1,0,0. An empty list gives 0.
uint32_t list_max_specificity(const Sheet& s, uint32_t list) {
    const Span& l = s.selector_lists[list];
    uint32_t most = 0;
    for (uint32_t i = 0; i < l.count; ++i)
        most = std::max(most, s.selectors[l.first + i].specificity);
    return most;
}

// Lets the functional pseudo-classes refuse arguments such as ":not(::before)". The index must
// come from a successful parse_selector_list, because a failed one leaves 0xFFFFFFFF there;
// callers test the parse first and rely on || to stop.
bool list_has_pseudo_element(const Sheet& s, uint32_t list) {
    const Span& l = s.selector_lists[list];
    for (uint32_t i = 0; i < l.count; ++i)
        if (s.selectors[l.first + i].pseudo_element != Pseudo_Element::None) return true;
    return false;
}

namespace {

// One unit of each field: k_a for an id, k_b for a class, attribute test or pseudo-class, k_c for
// a type or pseudo-element.
constexpr uint32_t k_a = 1u << 20, k_b = 1u << 10, k_c = 1u;

// The position is the numeric value of Pseudo_Element: parse_pseudo casts an index to the enum and
// dump_selector indexes with the enum. The order must follow the enum, with the empty first entry
// standing for None.
const char* const k_pseudo_elements[] = {
    "",          "before",     "after",        "marker",   "placeholder",
    "selection", "first-line", "first-letter", "backdrop", "file-selector-button"};

// Several spellings may share one value, as the three link names do. Names are compared with text
// that is already lower-cased, so they must be in lower case here.
const struct {
    const char* name;
    Pseudo_Class pc;
} k_pseudo_classes[] = {
    {"root", Pseudo_Class::Root},
    {"empty", Pseudo_Class::Empty},
    {"first-child", Pseudo_Class::First_Child},
    {"last-child", Pseudo_Class::Last_Child},
    {"only-child", Pseudo_Class::Only_Child},
    {"first-of-type", Pseudo_Class::First_Of_Type},
    {"last-of-type", Pseudo_Class::Last_Of_Type},
    {"only-of-type", Pseudo_Class::Only_Of_Type},
    {"link", Pseudo_Class::Link},
    {"any-link", Pseudo_Class::Link},
    {"-webkit-any-link", Pseudo_Class::Link},
    {"visited", Pseudo_Class::Visited},
    {"hover", Pseudo_Class::Hover},
    {"active", Pseudo_Class::Active},
    {"focus", Pseudo_Class::Focus},
    {"focus-visible", Pseudo_Class::Focus_Visible},
    {"focus-within", Pseudo_Class::Focus_Within},
    {"target", Pseudo_Class::Target},
    {"checked", Pseudo_Class::Checked},
    {"disabled", Pseudo_Class::Disabled},
    {"enabled", Pseudo_Class::Enabled},
    {"placeholder-shown", Pseudo_Class::Placeholder_Shown},
    {"required", Pseudo_Class::Required},
    {"optional", Pseudo_Class::Optional},
    {"read-only", Pseudo_Class::Read_Only},
    {"read-write", Pseudo_Class::Read_Write},
    {"indeterminate", Pseudo_Class::Indeterminate},
    {"default", Pseudo_Class::Default},
    {"valid", Pseudo_Class::Valid},
    {"invalid", Pseudo_Class::Invalid},
    {"in-range", Pseudo_Class::In_Range},
    {"out-of-range", Pseudo_Class::Out_Of_Range},
    {"defined", Pseudo_Class::Defined},
    {"scope", Pseudo_Class::Scope},
    {"fullscreen", Pseudo_Class::Fullscreen},
    {"modal", Pseudo_Class::Modal},
    {"popover-open", Pseudo_Class::Popover_Open},
    {"autofill", Pseudo_Class::Autofill},
    {"host", Pseudo_Class::Host},
};

// On a miss *out is left untouched, and parse_pseudo passes an uninitialised variable, so the
// result has to be tested before the value is used.
bool pseudo_class_from_name(std::string_view lower, Pseudo_Class* out) {
    for (const auto& p : k_pseudo_classes)
        if (lower == p.name) return *out = p.pc, true;
    return false;
}

// These four names are accepted after a single colon as well as two. Other pseudo-elements need
// both colons: ":marker" is looked up as a pseudo-class, not found, and makes the selector
// invalid.
bool is_legacy_pseudo_element(std::string_view lower) {
    return lower == "before" || lower == "after" || lower == "first-line" ||
           lower == "first-letter";
}

// The prefix is compared without folding case, so a declared "svg" does not admit "SVG|a".
bool prefix_declared(const Parser& p, uint32_t token) {
    std::string store;
    std::string_view v = value_of(p, token, store);
    for (std::string_view d : p.prefixes)
        if (d == v) return true;
    return false;
}

// One compound while its complex selector is read.
struct Compound {
    // Steps are kept here in source order and not written to the sheet at once, because an
    // argument list inside the compound writes its own steps to the sheet while this one is still
    // being read.
    std::vector<Step> parts;
    Combinator combinator = Combinator::None; // to the next compound, on its right
    uint32_t specificity = 0;
    // Interned string numbers, with -1 for absent. They feed the choice of key when this compound
    // turns out to be the subject.
    int32_t type_name = -1, last_id = -1, first_class = -1;
    Pseudo_Element pseudo_element = Pseudo_Element::None;
    // True also when "&" stands deep inside an argument, as in ":is(& .x)".
    bool used_nest = false;
};

// The context of one list: the enclosing rule's selector list, for "&".
struct List_Context {
    // An index into the sheet's selector_lists, or negative when there is no enclosing rule, in
    // which case "&" is treated as :scope.
    int32_t parent_list;
};

// The range is tested on the double because converting an out-of-range or NaN double to int32_t is
// undefined. NaN, the one value unequal to itself, gives 0; 1e12 gives 2147483647.
int32_t clamp_i32(double v) {
    if (!(v == v)) return 0;
    if (v >= double(INT32_MAX)) return INT32_MAX;
    if (v <= double(INT32_MIN)) return INT32_MIN;
    return int32_t(v);
}

// Used after a sign that was a token or token ending of its own. "n + 3" passes, while "n + +3"
// would have two signs and is refused.
bool is_plain_integer(const Parser& p, uint32_t i, uint32_t end) {
    return i < end && kind_at(p, i) == Token_Kind::Number && (p.tokens->flags[i] & Integer) &&
           !(p.tokens->flags[i] & Signed);
}

// The part of An+B after the "n": `rest` is what followed it inside the same token.
bool parse_anb_tail(const Parser& p, uint32_t* i, uint32_t end, std::string_view rest, int32_t* b) {
    // The tokenizer takes a hyphen into the name, so "2n- 3" arrives as unit "n-" and then the
    // number 3. The minus is already spent, which is why the number must be unsigned; b becomes
    // -3.
    if (rest == "-") {
        uint32_t j = skip_ws(p, *i, end);
        if (!is_plain_integer(p, j, end)) return false;
        *b = clamp_i32(-number_value(*p.tokens, j));
        *i = j + 1;
        return true;
    }
    // With no space, "n-3" is a single name and the digits have to be read from its text: rest is
    // "-3" and b becomes -3. A letter among the digits makes the whole expression invalid.
    if (!rest.empty()) {
        if (rest[0] != '-' || rest.size() < 2) return false;
        int64_t v = 0;
        for (char c : rest.substr(1)) {
            if (c < '0' || c > '9') return false;
            // The cap at 2^40 keeps a long run of digits from overflowing 64 bits, and is still
            // far outside the int32 range, so clamp_i32 gives the same answer as for the true
            // value.
            v = std::min<int64_t>(v * 10 + (c - '0'), int64_t(1) << 40);
        }
        *b = clamp_i32(double(-v));
        return true;
    }
    uint32_t j = skip_ws(p, *i, end);
    if (j == end) {
        *b = 0;
        *i = j;
        return true;
    }
    // The sign stands alone, as in "2n + 1", with spaces allowed after it. The sign is applied to
    // the number by hand.
    if (is_delim(p, j, end, '+') || is_delim(p, j, end, '-')) {
        bool minus = is_delim(p, j, end, '-');
        uint32_t k = skip_ws(p, j + 1, end);
        if (!is_plain_integer(p, k, end)) return false;
        double v = number_value(*p.tokens, k);
        *b = clamp_i32(minus ? -v : v);
        *i = k + 1;
        return true;
    }
    // In "2n +1" the sign belongs to the number token, so the value already carries it. An
    // unsigned number here, as in "2n 1", is not taken.
    if (kind_at(p, j) == Token_Kind::Number && (p.tokens->flags[j] & Integer) &&
        (p.tokens->flags[j] & Signed)) {
        *b = clamp_i32(number_value(*p.tokens, j));
        *i = j + 1;
        return true;
    }
    *b = 0; // the token stays unread
    // parse_nth looks at the unread token next and accepts nothing but "of", so "2n of .x" goes on
    // while "2n 1" fails there.
    return true;
}

// Reads An+B and an optional "of" list between first and end, then appends two steps. The
// tokenizer splits An+B in different ways depending on its spelling, hence one branch for each
// kind of first token.
bool parse_nth(Parser& p, uint32_t first, uint32_t end, std::string_view name,
               const List_Context& lc, Compound& c) {
    bool last = name == "nth-last-child" || name == "nth-last-of-type";
    bool of_type = name == "nth-of-type" || name == "nth-last-of-type";
    uint32_t i = skip_ws(p, first, end);
    if (i == end) return false;
    int32_t a = 0, b = 0;
    std::string store;
    Token_Kind k = kind_at(p, i);
    uint8_t fl = p.tokens->flags[i];
    if (k == Token_Kind::Ident) {
        std::string v = to_lower(value_of(p, i, store));
        ++i;
        // "odd" is 2n+1 and "even" is 2n+0, so matching needs no special case for them.
        if (v == "odd") {
            a = 2, b = 1;
        } else if (v == "even") {
            a = 2, b = 0;
        } else if (v.size() >= 1 && v[0] == 'n') {
            a = 1;
            if (!parse_anb_tail(p, &i, end, std::string_view(v).substr(1), &b)) return false;
        } else if (v.size() >= 2 && v[0] == '-' && v[1] == 'n') {
            // A leading minus is part of the name: "-n+3" is the name "-n" and the number +3,
            // giving a = -1 and b = 3, which selects the first three.
            a = -1;
            if (!parse_anb_tail(p, &i, end, std::string_view(v).substr(2), &b)) return false;
        } else {
            return false;
        }
    } else if (is_delim(p, i, end, '+') && i + 1 < end && kind_at(p, i + 1) == Token_Kind::Ident) {
        // A leading plus is a token of its own, and the name must follow it directly: "+n" passes,
        // "+ n" does not. The name must begin with n, so "+-n" and "+odd" are refused too.
        std::string v = to_lower(value_of(p, i + 1, store));
        if (v.empty() || v[0] != 'n') return false;
        a = 1;
        i += 2;
        if (!parse_anb_tail(p, &i, end, std::string_view(v).substr(1), &b)) return false;
    } else if (k == Token_Kind::Number && (fl & Integer)) {
        // A bare integer such as 5 leaves a at 0, so b alone names the position.
        b = clamp_i32(number_value(*p.tokens, i));
        ++i;
    } else if (k == Token_Kind::Dimension && (fl & Integer)) {
        // "2n+1" is a dimension of 2 with unit "n", followed by the number +1. In "2n-1" the unit
        // is "n-1" and its tail holds b.
        std::string unit = to_lower(value_of(p, i, store));
        if (unit.empty() || unit[0] != 'n') return false;
        a = clamp_i32(number_value(*p.tokens, i));
        ++i;
        if (!parse_anb_tail(p, &i, end, std::string_view(unit).substr(1), &b)) return false;
    } else {
        return false;
    }
    i = skip_ws(p, i, end);
    // Zero means that no "of" list was given; a list is stored as its index plus one.
    uint16_t small = 0;
    if (i == end) {
        c.specificity = add_specificity(c.specificity, k_b);
    } else {
        // The -of-type forms take no "of" list, so anything left after their An+B is an error.
        if (of_type || kind_at(p, i) != Token_Kind::Ident ||
            !token_is(p.source, *p.tokens, i, "of"))
            return false;
        uint32_t list;
        // The list is strict: one bad selector in it fails the whole pseudo-class. The limit keeps
        // index + 1 inside 16 bits, the largest accepted index being 65534.
        if (!parse_selector_list(p, i + 1, end, -1, false, false, lc.parent_list, false, &list) ||
            list_has_pseudo_element(*p.sheet, list) || list >= 65535)
            return false;
        small = uint16_t(list + 1);
        // The list's highest specificity is added to the pseudo-class's own unit: ":nth-child(2 of
        // #x, .y)" counts 1,1,0.
        c.specificity = add_specificity(c.specificity,
                                        add_specificity(list_max_specificity(*p.sheet, list), k_b));
    }
    // Flag bit 1 selects counting by type and bit 2 counting from the end, so nth-last-of-type has
    // 3. b travels as its unsigned bit pattern and is cast back to int32_t by the reader.
    c.parts.push_back(
        {Step_Kind::Nth, uint8_t((of_type ? 1 : 0) | (last ? 2 : 0)), small, uint32_t(b)});
    // One step has room for a single 32-bit value, so a goes in a Data step that must directly
    // follow its Nth step.
    c.parts.push_back({Step_Kind::Data, 0, 0, uint32_t(a)});
    return true;
}

// A functional pseudo-class at i (a Function token); i moves past its ')'.
bool parse_functional(Parser& p, uint32_t* i, uint32_t end, std::string_view name,
                      const List_Context& lc, Compound& c) {
    // For a Function token, extra gives the index of the token that closes it. An index outside
    // this range, or one that is not a ')', means the function was not closed here.
    uint32_t close = p.tokens->extra[*i];
    if (close >= end || kind_at(p, close) != Token_Kind::Close_Paren) return false;
    uint32_t first = *i + 1;
    *i = close + 1;
    Sheet& s = *p.sheet;
    uint32_t list;
    if (name == "is" || name == "where" || name == "matches" || name == "-webkit-any" ||
        name == "-moz-any") {
        // Forgiving: members that do not parse are dropped and the rest stay. The enclosing
        // parent_list is handed down so that "&" means the same inside the parentheses.
        if (!parse_selector_list(p, first, close, -1, true, false, lc.parent_list, false, &list) ||
            list_has_pseudo_element(s, list))
            return false;
        // When no member survives, the selector is still valid but has nothing to match. A Never
        // step records that, and adds no specificity.
        if (s.selector_lists[list].count == 0) {
            c.parts.push_back({Step_Kind::Never, 0, 0, 0});
            return true;
        }
        // :where() matches like :is() but counts for nothing, so it has a flag for the dump and
        // skips the addition.
        bool where = name == "where";
        c.parts.push_back({Step_Kind::Is, uint8_t(where ? 1 : 0), 0, list});
        if (!where) c.specificity = add_specificity(c.specificity, list_max_specificity(s, list));
        return true;
    }
    // Both take a strict list, so one bad member invalidates the selector. For :has() the members
    // are read as relative selectors, which may begin with a combinator.
    if (name == "not" || name == "has") {
        bool has = name == "has";
        if (!parse_selector_list(p, first, close, -1, false, has, lc.parent_list, false, &list) ||
            list_has_pseudo_element(s, list))
            return false;
        c.parts.push_back({has ? Step_Kind::Has : Step_Kind::Not, 0, 0, list});
        c.specificity = add_specificity(c.specificity, list_max_specificity(s, list));
        return true;
    }
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
        name == "nth-last-of-type")
        return parse_nth(p, first, close, name, lc, c);
    uint32_t a = skip_ws(p, first, close);
    if (name == "lang") {
        if (a == close ||
            (kind_at(p, a) != Token_Kind::Ident && kind_at(p, a) != Token_Kind::String))
            return false;
        c.parts.push_back({Step_Kind::Lang, 0, 0, intern_token(p, a)});
        c.specificity = add_specificity(c.specificity, k_b);
        return true;
    }
    if (name == "dir") {
        if (a == close || kind_at(p, a) != Token_Kind::Ident) return false;
        // The direction is stored in small as 0 for ltr and 1 for rtl. Other names fail here.
        bool ltr = token_is(p.source, *p.tokens, a, "ltr");
        if (!ltr && !token_is(p.source, *p.tokens, a, "rtl")) return false;
        c.parts.push_back({Step_Kind::Dir, 0, uint16_t(ltr ? 0 : 1), 0});
        c.specificity = add_specificity(c.specificity, k_b);
        return true;
    }
    return false;
}

// A pseudo-class or pseudo-element from the Colon at *i.
bool parse_pseudo(Parser& p, uint32_t* i, uint32_t end, const List_Context& lc, Compound& c) {
    uint32_t j = *i + 1;
    // A second Colon straight after the first marks a pseudo-element; from here j is at the name.
    bool two = j < end && kind_at(p, j) == Token_Kind::Colon;
    if (two) ++j;
    if (j >= end) return false;
    Token_Kind k = kind_at(p, j);
    if (k != Token_Kind::Ident && k != Token_Kind::Function) return false;
    std::string store;
    std::string name = to_lower(value_of(p, j, store));
    if (two || (k == Token_Kind::Ident && is_legacy_pseudo_element(name))) {
        // A compound holds at most one pseudo-element, and none of the known ones takes arguments.
        if (k == Token_Kind::Function || c.pseudo_element != Pseudo_Element::None) return false;
        Pseudo_Element pe = Pseudo_Element::None;
        // Starts at 1 to pass over the empty name that stands for None.
        for (size_t n = 1; n < sizeof k_pseudo_elements / sizeof *k_pseudo_elements; ++n)
            if (name == k_pseudo_elements[n]) pe = Pseudo_Element(n);
        if (pe == Pseudo_Element::None) return false;
        // No step is added for it. The choice is kept beside the steps and ends up in the
        // Selector, so the steps describe just the element it belongs to.
        c.pseudo_element = pe;
        c.specificity = add_specificity(c.specificity, k_c);
        *i = j + 1;
        return true;
    }
    if (k == Token_Kind::Ident) {
        Pseudo_Class pc;
        if (!pseudo_class_from_name(name, &pc)) return false;
        // After a pseudo-element just the five user-action states are accepted: "::before:hover"
        // passes, "::before:first-child" fails.
        if (c.pseudo_element != Pseudo_Element::None && pc != Pseudo_Class::Hover &&
            pc != Pseudo_Class::Active && pc != Pseudo_Class::Focus &&
            pc != Pseudo_Class::Focus_Visible && pc != Pseudo_Class::Focus_Within)
            return false;
        c.parts.push_back({Step_Kind::Pseudo, 0, uint16_t(pc), 0});
        c.specificity = add_specificity(c.specificity, k_b);
        *i = j + 1;
        return true;
    }
    if (c.pseudo_element != Pseudo_Element::None) return false;
    *i = j;
    return parse_functional(p, i, end, name, lc, c);
}

bool parse_attr(Parser& p, uint32_t* i, uint32_t end, Compound& c) {
    uint32_t close = p.tokens->extra[*i];
    if (close >= end || kind_at(p, close) != Token_Kind::Close_Square) return false;
    uint32_t j = skip_ws(p, *i + 1, close);
    if (j == close) return false;
    // "*|href" and "ns|href" have a prefix, but in "lang|=en" the bar is half of an operator. The
    // look two tokens ahead tells them apart; without it "lang" would be taken for a prefix.
    if ((kind_at(p, j) == Token_Kind::Ident || is_delim(p, j, close, '*')) &&
        is_delim(p, j + 1, close, '|') && !is_delim(p, j + 2, close, '=')) {
        if (kind_at(p, j) == Token_Kind::Ident && !prefix_declared(p, j)) return false;
        j += 2;
    } else if (is_delim(p, j, close, '|')) {
        ++j;
    }
    if (j >= close || kind_at(p, j) != Token_Kind::Ident) return false;
    uint32_t name = intern_token(p, j);
    j = skip_ws(p, j + 1, close);
    uint8_t flags = uint8_t(Attr_Match::Exists);
    uint32_t value = 0;
    if (j < close) {
        // The order must match Attr_Match from Word onwards, since the position is added to Word:
        // '~' gives Word itself and '|' the value after it.
        static const char k_ops[] = "~|^$*";
        if (is_delim(p, j, close, '=')) {
            flags = uint8_t(Attr_Match::Equal);
            ++j;
        } else {
            int op = -1;
            for (int n = 0; n < 5; ++n)
                if (is_delim(p, j, close, k_ops[n])) op = n;
            // The '=' must be the very next token, so "~ =" with a space is refused.
            if (op < 0 || !is_delim(p, j + 1, close, '=')) return false;
            flags = uint8_t(uint8_t(Attr_Match::Word) + op);
            j += 2;
        }
        j = skip_ws(p, j, close);
        // An unquoted value has to be a name: [data-n=1] is refused and [data-n="1"] accepted.
        if (j >= close ||
            (kind_at(p, j) != Token_Kind::Ident && kind_at(p, j) != Token_Kind::String))
            return false;
        value = intern_token(p, j);
        j = skip_ws(p, j + 1, close);
        if (j < close && kind_at(p, j) == Token_Kind::Ident) {
            // The low four bits hold the kind of match; 0x10 records an explicit "i" and 0x20 an
            // explicit "s". Neither bit means that no case flag was written.
            if (token_is(p.source, *p.tokens, j, "i")) flags |= 0x10;
            else if (token_is(p.source, *p.tokens, j, "s")) flags |= 0x20;
            else return false;
            j = skip_ws(p, j + 1, close);
        }
        if (j != close) return false;
    }
    c.parts.push_back({Step_Kind::Attr, flags, 0, name});
    // Added even for a bare [name], where its value has no meaning, so an Attr step has a Data
    // step after it in both cases and readers can step over two.
    c.parts.push_back({Step_Kind::Data, 0, 0, value});
    c.specificity = add_specificity(c.specificity, k_b);
    *i = close + 1;
    return true;
}

// Reads one compound and moves *i past it. It fails on bad syntax and also when nothing was read,
// which is how a doubled or misplaced combinator is caught.
bool parse_compound_inner(Parser& p, uint32_t* i, uint32_t end, const List_Context& lc,
                          Compound& c) {
    uint32_t nest_before = p.nest_count;
    bool any = false;
    uint32_t j = *i;
    // A namespace prefix leaves no trace: no namespace test is made.
    if (j < end && (kind_at(p, j) == Token_Kind::Ident || is_delim(p, j, end, '*')) &&
        is_delim(p, j + 1, end, '|') && j + 2 < end && !is_delim(p, j + 2, end, '=')) {
        if (kind_at(p, j) == Token_Kind::Ident && !prefix_declared(p, j)) return false;
        j += 2;
        if (!is_delim(p, j, end, '*') && kind_at(p, j) != Token_Kind::Ident) return false;
    } else if (is_delim(p, j, end, '|')) {
        ++j;
        if (j >= end || (!is_delim(p, j, end, '*') && kind_at(p, j) != Token_Kind::Ident))
            return false;
    }
    if (is_delim(p, j, end, '*')) {
        // "*" adds no step and no specificity, but counts as having read something, so "*" alone
        // is a valid compound with an empty run of steps.
        any = true;
        ++j;
    } else if (j < end && kind_at(p, j) == Token_Kind::Ident) {
        c.type_name = int32_t(intern_token(p, j));
        c.parts.push_back({Step_Kind::Type, 0, 0, uint32_t(c.type_name)});
        c.specificity = add_specificity(c.specificity, k_c);
        any = true;
        ++j;
    }
    while (j < end) {
        Token_Kind k = kind_at(p, j);
        bool after_pe = c.pseudo_element != Pseudo_Element::None;
        if (k == Token_Kind::Hash) {
            // Hash_Id separates "#main" from a hash that is not a valid name, such as "#1a", which
            // cannot be an id selector.
            if (after_pe || !(p.tokens->flags[j] & Hash_Id)) return false;
            c.last_id = int32_t(intern_token(p, j));
            c.parts.push_back({Step_Kind::Id, 0, 0, uint32_t(c.last_id)});
            c.specificity = add_specificity(c.specificity, k_a);
            ++j;
        } else if (is_delim(p, j, end, '.')) {
            if (after_pe || j + 1 >= end || kind_at(p, j + 1) != Token_Kind::Ident) return false;
            uint32_t id = intern_token(p, j + 1);
            if (c.first_class < 0) c.first_class = int32_t(id);
            c.parts.push_back({Step_Kind::Class, 0, 0, id});
            c.specificity = add_specificity(c.specificity, k_b);
            j += 2;
        } else if (is_delim(p, j, end, '&')) {
            if (after_pe) return false;
            // The counter belongs to the parser, not to this compound, so one raised inside a
            // nested argument list is seen by the enclosing compound too.
            ++p.nest_count;
            if (lc.parent_list < 0) {
                c.parts.push_back({Step_Kind::Pseudo, 0, uint16_t(Pseudo_Class::Scope), 0});
                c.specificity = add_specificity(c.specificity, k_b);
            } else {
                // Refers to the parent's list by index instead of copying its steps, so "&" acts
                // as :is() around the parent: under "#a, .b" it counts 1,0,0 even when .b is what
                // matches.
                c.parts.push_back({Step_Kind::Is, 0, 0, uint32_t(lc.parent_list)});
                c.specificity = add_specificity(
                    c.specificity, list_max_specificity(*p.sheet, uint32_t(lc.parent_list)));
            }
            ++j;
        } else if (k == Token_Kind::Open_Square) {
            if (after_pe || !parse_attr(p, &j, end, c)) return false;
        } else if (k == Token_Kind::Colon) {
            if (!parse_pseudo(p, &j, end, lc, c)) return false;
        } else {
            // A token that cannot continue the compound is left for parse_complex, which decides
            // whether it is a combinator, a Comma or an error.
            break;
        }
        any = true;
    }
    c.used_nest = p.nest_count != nest_before;
    *i = j;
    return any;
}

// None covers whitespace as well as unexpected tokens; the caller tells these apart by whether any
// whitespace was skipped.
Combinator combinator_of(const Parser& p, uint32_t i, uint32_t end) {
    if (is_delim(p, i, end, '>')) return Combinator::Child;
    if (is_delim(p, i, end, '+')) return Combinator::Next_Sibling;
    if (is_delim(p, i, end, '~')) return Combinator::Subsequent_Sibling;
    return Combinator::None;
}

Step_Kind combinator_step(Combinator c) {
    switch (c) {
    case Combinator::Child: return Step_Kind::Child;
    case Combinator::Next_Sibling: return Step_Kind::Next_Sibling;
    case Combinator::Subsequent_Sibling: return Step_Kind::Subsequent_Sibling;
    default: return Step_Kind::Descendant;
    }
}

// One complex selector from *i; on success *i is at the range's end or the Comma after it.
bool parse_complex(Parser& p, uint32_t* i, uint32_t end, bool relative, bool nested,
                   const List_Context& lc, Selector* out) {
    // Works on a copy and writes *i back on success alone, so after a failure the caller resumes
    // at the selector's start and can skip it as a whole.
    uint32_t j = *i;
    Combinator rel = Combinator::None, lead = Combinator::Descendant;
    if (relative || nested) {
        Combinator c = combinator_of(p, j, end);
        if (c != Combinator::None) {
            j = skip_ws(p, j + 1, end);
            if (j == end || kind_at(p, j) == Token_Kind::Comma) return false;
        }
        // A relative selector keeps its leading combinator for the tail of its steps, with
        // descendant as the default. A nested one keeps it to join the parent that is put in
        // front.
        if (relative) rel = c != Combinator::None ? c : Combinator::Descendant;
        else if (c != Combinator::None) lead = c;
    }
    std::vector<Compound> compounds;
    compounds.reserve(4);
    for (;;) {
        compounds.emplace_back();
        if (!parse_compound_inner(p, &j, end, lc, compounds.back())) return false;
        uint32_t k = skip_ws(p, j, end);
        if (k == end || kind_at(p, k) == Token_Kind::Comma) {
            j = k;
            break;
        }
        Combinator c = combinator_of(p, k, end);
        if (c != Combinator::None) {
            k = skip_ws(p, k + 1, end);
            if (k == end || kind_at(p, k) == Token_Kind::Comma) return false;
        } else if (k == j) {
            return false; // another token straight after the compound
        } else {
            c = Combinator::Descendant;
        }
        // Stored on the left compound of the pair; the last compound keeps None.
        compounds.back().combinator = c;
        j = k;
    }
    bool used_nest = false;
    for (const Compound& c : compounds) used_nest |= c.used_nest;
    // A nested selector without "&" gets the parent put in front: "> .x" is read as "& > .x", and
    // ".x" as "& .x". With "&" somewhere in it, it is left as written.
    if (nested && !used_nest) {
        Compound front;
        if (lc.parent_list >= 0) {
            front.parts.push_back({Step_Kind::Is, 0, 0, uint32_t(lc.parent_list)});
            front.specificity = list_max_specificity(*p.sheet, uint32_t(lc.parent_list));
        } else {
            front.parts.push_back({Step_Kind::Pseudo, 0, uint16_t(Pseudo_Class::Scope), 0});
            front.specificity = k_b;
        }
        front.combinator = lead;
        compounds.insert(compounds.begin(), std::move(front));
    }
    // Just the last compound may carry a pseudo-element, so "a::before b" is refused.
    for (size_t n = 0; n + 1 < compounds.size(); ++n)
        if (compounds[n].pseudo_element != Pseudo_Element::None) return false;
    Sheet& s = *p.sheet;
    // The start is taken after the compounds are read. Argument lists have by then appended their
    // own steps, and from here on nothing else writes, so this run stays unbroken.
    out->steps_start = uint32_t(s.steps.size());
    // Goes from right to left: "a > b c" becomes c, descendant, b, child, a. Compound n is joined
    // to its left neighbour by the combinator stored on that neighbour.
    for (size_t n = compounds.size(); n-- > 0;) {
        s.steps.insert(s.steps.end(), compounds[n].parts.begin(), compounds[n].parts.end());
        if (n > 0) s.steps.push_back({combinator_step(compounds[n - 1].combinator), 0, 0, 0});
    }
    // Ends the run at the element that :has() is tested on: for ":has(> img)" the steps are img,
    // child, scope-anchor.
    if (relative) {
        s.steps.push_back({combinator_step(rel), 0, 0, 0});
        s.steps.push_back({Step_Kind::Scope_Anchor, 0, 0, 0});
    }
    out->steps_count = uint32_t(s.steps.size()) - out->steps_start;
    uint32_t spec = 0;
    for (const Compound& c : compounds) spec = add_specificity(spec, c.specificity);
    out->specificity = spec;
    const Compound& subject = compounds.back();
    // The key comes from the subject alone, preferring id to class to type: "ul li.item#x" is
    // keyed by x. A subject with none of them, such as "*" or ":hover", leaves the key unset.
    if (subject.last_id >= 0) out->key_kind = Key_Kind::Id, out->key_string = subject.last_id;
    else if (subject.first_class >= 0)
        out->key_kind = Key_Kind::Class, out->key_string = subject.first_class;
    else if (subject.type_name >= 0)
        out->key_kind = Key_Kind::Type, out->key_string = subject.type_name;
    out->pseudo_element = subject.pseudo_element;
    out->relative = rel;
    *i = j;
    return true;
}

// Past tokens up to the next Comma at this level (blocks as wholes) or the end.
uint32_t skip_to_comma(const Parser& p, uint32_t i, uint32_t end) {
    while (i < end && kind_at(p, i) != Token_Kind::Comma) i = std::min(past_component(p, i), end);
    return i;
}

} // namespace

bool parse_selector_list(Parser& p, uint32_t first, uint32_t end, int32_t owner, bool forgiving,
                         bool relative, int32_t parent_list, bool nested, uint32_t* out) {
    *out = 0xFFFFFFFF;
    // Argument lists come back to this function through parse_functional and parse_nth, so this
    // limit bounds the recursion on deeply nested input.
    if (p.depth >= k_max_nesting) return false;
    ++p.depth;
    List_Context lc{parent_list};
    // Collected locally because nested lists append to the sheet's selectors during the loop, and
    // the members of one list have to lie next to each other there.
    std::vector<Selector> list;
    list.reserve(4);
    uint32_t i = skip_ws(p, first, end);
    bool ok = true;
    // An empty argument is acceptable to a forgiving list and an error for a strict one.
    if (i == end) ok = forgiving;
    while (ok && i < end) {
        Selector sel;
        uint32_t at = skip_ws(p, i, end);
        bool valid = at < end && kind_at(p, at) != Token_Kind::Comma &&
                     parse_complex(p, &at, end, relative, nested, lc, &sel);
        if (valid) {
            // The owner passed by the caller; lists inside a pseudo-class get -1.
            sel.rule = owner;
            list.push_back(sel);
        } else if (!forgiving) {
            ok = false;
            break;
        } else {
            at = skip_to_comma(p, at, end);
        }
        if (at == end) break;
        i = at + 1; // past the Comma
        if (skip_ws(p, i, end) == end) {
            // A Comma that ends the range is an empty, invalid selector.
            if (!forgiving) ok = false;
            break;
        }
    }
    // The loop leaves through break and not return, so the depth is lowered on failure as well.
    --p.depth;
    if (!ok) return false;
    Sheet& s = *p.sheet;
    *out = uint32_t(s.selector_lists.size());
    // The first index is the size before the insertion below, so this push has to come first.
    s.selector_lists.push_back({uint32_t(s.selectors.size()), uint32_t(list.size())});
    s.selectors.insert(s.selectors.end(), list.begin(), list.end());
    return true;
}

// ---- dump ----

namespace {

const char* const k_step_names[] = {
    "type",         "id",    "class",      "attr",  "data",         "pseudo",
    "lang",         "dir",   "nth",        "not",   "is",           "has",
    "scope-anchor", "never", "descendant", "child", "next-sibling", "subsequent-sibling"};
// Catches a missing or extra name, not two names in the wrong order; the order has to follow
// Step_Kind by hand.
static_assert(sizeof k_step_names / sizeof *k_step_names ==
              size_t(Step_Kind::Subsequent_Sibling) + 1);

} // namespace

// Renders the compiled form, not the source text: ".a" gives "[class(a)] 0,1,0 key-class a". Steps
// appear in stored order, so the subject comes first.
std::string dump_selector(const Sheet& s, uint32_t selector) {
    const Selector& sel = s.selectors[selector];
    std::string out = "[";
    char buf[96];
    for (uint32_t n = 0; n < sel.steps_count; ++n) {
        const Step& st = s.steps[sel.steps_start + n];
        if (n) out += ' ';
        out += k_step_names[size_t(st.kind)];
        switch (st.kind) {
        case Step_Kind::Type:
        case Step_Kind::Id:
        case Step_Kind::Class:
        case Step_Kind::Lang: out += "(" + std::string(s.strings[st.value]) + ")"; break;
        case Step_Kind::Attr:
            std::snprintf(buf, sizeof buf, "(%s %d%s%s)", std::string(s.strings[st.value]).c_str(),
                          st.flags & 15, st.flags & 0x10 ? " i" : "", st.flags & 0x20 ? " s" : "");
            out += buf;
            if (n + 1 < sel.steps_count && (st.flags & 15) != 0)
                out += "='" + std::string(s.strings[s.steps[sel.steps_start + n + 1].value]) + "'";
            // Passes over the Data step, which would otherwise be printed as a step of its own.
            ++n; // its Data step
            break;
        case Step_Kind::Pseudo: out += "(" + std::to_string(st.small) + ")"; break;
        case Step_Kind::Dir: out += st.small ? "(rtl)" : "(ltr)"; break;
        case Step_Kind::Nth:
            // The sign in %+d joins the two numbers, so a = 2 and b = -1 print as "2n-1". a is
            // read from the Data step that follows.
            std::snprintf(buf, sizeof buf, "(%dn%+d%s%s",
                          int32_t(s.steps[sel.steps_start + n + 1].value), int32_t(st.value),
                          st.flags & 1 ? " of-type" : "", st.flags & 2 ? " last" : "");
            out += buf;
            if (st.small) out += " of " + std::to_string(st.small - 1);
            out += ")";
            ++n;
            break;
        case Step_Kind::Not:
        case Step_Kind::Is:
        case Step_Kind::Has: {
            const Span& l = s.selector_lists[st.value];
            out += st.flags & 1 ? "-where(" : "(";
            // Each member is dumped in full by recursion, with its own steps and specificity
            // inside the parentheses.
            for (uint32_t k = 0; k < l.count; ++k)
                out += (k ? ", " : "") + dump_selector(s, l.first + k);
            out += ")";
            break;
        }
        default: break;
        }
    }
    std::snprintf(buf, sizeof buf, "] %u,%u,%u", sel.specificity >> 20,
                  (sel.specificity >> 10) & 1023, sel.specificity & 1023);
    out += buf;
    static const char* const keys[] = {"", " key-type ", " key-class ", " key-id "};
    // key_string is read after the kind is checked, since it names a string just when a key was
    // chosen. The keys array has to follow the order of Key_Kind.
    if (sel.key_kind != Key_Kind::None)
        out += keys[size_t(sel.key_kind)] + std::string(s.strings[size_t(sel.key_string)]);
    if (sel.pseudo_element != Pseudo_Element::None)
        out += " ::" + std::string(k_pseudo_elements[size_t(sel.pseudo_element)]);
    return out;
}

} // namespace css
