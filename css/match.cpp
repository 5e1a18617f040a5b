// Selector matching: a compiled selector's steps run from the subject compound leftwards
// through the caller's element adaptor, recursing at each combinator so that every ancestor or
// sibling that could satisfy the rest is tried. Structural pseudo-classes, the nth family,
// :not(), :is(), :has(), :lang(), :dir() and attribute tests are decided here; the other
// pseudo-classes by the adaptor. Entry point selector_matches. Covered by css/test/match_test.cpp.
#include "css/css.h"

namespace css {
namespace {

// A call made while more than this many are in progress answers false: deep combinator chains
// and nested :is()/:not()/:has() stay bounded on the stack.
constexpr int k_max_depth = 200;
// Descendant and sibling combinators backtrack, so a hostile selector over a deep tree could
// take exponential time; past this many calls in one top-level match every call answers false
// (the drawing's operation budget does the same for its own work).
constexpr uint64_t k_max_calls = 200000;

// State of one top-level match. `calls` only grows, so nested lists and retries draw on one
// budget, while `depth` falls again as calls return. `scope` is what Scope_Anchor steps compare
// with; has_matches replaces it while it searches.
struct Context {
    const Sheet* sheet;
    const Element_Adaptor* a;
    uint32_t scope;
    int depth;
    uint64_t calls;
};

bool match_steps(Context& c, uint32_t first, uint32_t count, uint32_t from, uint32_t e);

// The selectors of a list are alternatives, each started afresh at its step 0 with e as the
// subject. An empty list matches nothing, so an Is step over it fails and a Not step passes.
bool match_list(Context& c, uint32_t list, uint32_t e) {
    const Span& l = c.sheet->selector_lists[list];
    for (uint32_t i = 0; i < l.count; ++i) {
        const Selector& s = c.sheet->selectors[l.first + i];
        if (match_steps(c, s.steps_start, s.steps_count, 0, e)) return true;
    }
    return false;
}

// Changes ASCII capitals only ('A' 65 + 32 = 'a' 97); the bytes of multi-byte UTF-8 characters
// compare as they are.
char fold(char ch, bool on) { return on && ch >= 'A' && ch <= 'Z' ? char(ch + 32) : ch; }

bool equal_fold(std::string_view a, std::string_view b, bool on) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i], on) != fold(b[i], on)) return false;
    return true;
}

bool is_ws(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\f' || ch == '\r'; }

// The operator sits in the low four bits of st.flags, the ignore-case flag in 0x10. st.value names
// the attribute; the value to compare with lies in the step after st, so match_steps passes it
// separately.
bool attr_matches(Context& c, const Step& st, uint32_t value_id, uint32_t e) {
    std::string_view name = c.sheet->strings[st.value], a;
    if (!c.a->get_attr(c.a->user, e, name, &a)) return false;
    Attr_Match m = Attr_Match(st.flags & 15);
    if (m == Attr_Match::Exists) return true;
    std::string_view v = c.sheet->strings[value_id];
    bool f = st.flags & 0x10;
    switch (m) {
    case Attr_Match::Equal: return equal_fold(a, v, f);
    case Attr_Match::Word:
        if (v.empty()) return false;
        for (size_t i = 0; i < a.size();) {
            while (i < a.size() && is_ws(a[i])) ++i;
            // [s, i) is one word. White space at the end of the attribute leaves s == i, and the i
            // > s test drops that empty word.
            size_t s = i;
            while (i < a.size() && !is_ws(a[i])) ++i;
            if (i > s && equal_fold(a.substr(s, i - s), v, f)) return true;
        }
        return false;
    case Attr_Match::Dash:
        // "en" matches "en" and "en-US" but not "english", whose third character is no dash. The
        // size test comes first to keep a[v.size()] in range.
        return equal_fold(a, v, f) || (a.size() > v.size() && a[v.size()] == '-' &&
                                       equal_fold(a.substr(0, v.size()), v, f));
    case Attr_Match::Prefix:
        return !v.empty() && a.size() >= v.size() && equal_fold(a.substr(0, v.size()), v, f);
    // The size test has to precede the subtraction: for a shorter attribute the unsigned
    // difference would wrap and substr would throw.
    case Attr_Match::Suffix:
        return !v.empty() && a.size() >= v.size() &&
               equal_fold(a.substr(a.size() - v.size()), v, f);
    case Attr_Match::Substr:
        if (v.empty() || a.size() < v.size()) return false;
        for (size_t i = 0; i + v.size() <= a.size(); ++i)
            if (equal_fold(a.substr(i, v.size()), v, f)) return true;
        return false;
    default: return false;
    }
}

bool pseudo_matches(Context& c, Pseudo_Class pc, uint32_t e) {
    const Element_Adaptor& a = *c.a;
    auto no_sibling_of_type = [&](bool later) {
        for (uint32_t s = later ? a.next_sibling(a.user, e) : a.prev_sibling(a.user, e);
             s != No_Element; s = later ? a.next_sibling(a.user, s) : a.prev_sibling(a.user, s))
            if (a.same_type(a.user, e, s)) return false;
        return true;
    };
    switch (pc) {
    case Pseudo_Class::First_Child: return a.prev_sibling(a.user, e) == No_Element;
    case Pseudo_Class::Last_Child: return a.next_sibling(a.user, e) == No_Element;
    case Pseudo_Class::Only_Child:
        return a.prev_sibling(a.user, e) == No_Element && a.next_sibling(a.user, e) == No_Element;
    case Pseudo_Class::First_Of_Type: return no_sibling_of_type(false);
    case Pseudo_Class::Last_Of_Type: return no_sibling_of_type(true);
    case Pseudo_Class::Only_Of_Type: return no_sibling_of_type(false) && no_sibling_of_type(true);
    // Compares with the adaptor's scope, not c.scope, so an enclosing :has() does not change the
    // answer.
    case Pseudo_Class::Scope: return e == a.scope;
    case Pseudo_Class::None: return false;
    default:
        // Depends on the enum's order: values above Host are refused here and never reach the
        // adaptor.
        if (uint16_t(pc) > uint16_t(Pseudo_Class::Host)) return false;
        return a.pseudo_state(a.user, e, pc);
    }
}

// Decides An+B. st.value holds the bits of B, cast back to int32_t so that negative values
// survive; A comes from the following step. st.small is 0 without a list to filter by, otherwise
// the list's index plus one.
bool nth_matches(Context& c, const Step& st, int32_t A, uint32_t e) {
    const Element_Adaptor& a = *c.a;
    if (st.small && !match_list(c, st.small - 1u, e)) return false;
    bool of_type = st.flags & 1, last = st.flags & 2;
    int64_t index = 1;
    for (uint32_t s = last ? a.next_sibling(a.user, e) : a.prev_sibling(a.user, e); s != No_Element;
         s = last ? a.next_sibling(a.user, s) : a.prev_sibling(a.user, s)) {
        if (of_type && !a.same_type(a.user, e, s)) continue;
        if (st.small && !match_list(c, st.small - 1u, s)) continue;
        ++index;
    }
    int64_t B = int32_t(st.value);
    if (A == 0) return index == B;
    // For 2n+1 at index 5, d = 4 divides evenly and 4 / 2 = 2 is a valid n. For -n+3, index 2
    // gives -1 / -1 = 1 and matches, while index 4 gives 1 / -1 = -1 and does not.
    int64_t d = index - B;
    if (A != -1 && d % A != 0) return false;
    return d / A >= 0;
}

// The range must end where the tag ends or at a dash: "en" accepts "en" and "EN-gb" but not "eng".
// An element without a language fails even for "*".
bool lang_matches(std::string_view lang, std::string_view range) {
    if (lang.empty()) return false;
    if (range == "*") return true;
    if (lang.size() < range.size()) return false;
    for (size_t i = 0; i < range.size(); ++i)
        if (fold(lang[i], true) != fold(range[i], true)) return false;
    return lang.size() == range.size() || lang[range.size()] == '-';
}

// The element and its descendants in document order, without recursion: whether one matches.
bool has_search(Context& c, const Selector& s, uint32_t top) {
    const Element_Adaptor& a = *c.a;
    // With top holding a and c, and a holding b, the order is top, a, b, c: from b the walk climbs
    // to a, the nearest one with a next sibling. Siblings of top are left to has_matches.
    for (uint32_t e = top; e != No_Element;) {
        if (match_steps(c, s.steps_start, s.steps_count, 0, e)) return true;
        uint32_t child = a.first_child(a.user, e);
        if (child != No_Element) {
            e = child;
            continue;
        }
        while (e != top && a.next_sibling(a.user, e) == No_Element) e = a.parent(a.user, e);
        if (e == top || e == No_Element) break;
        e = a.next_sibling(a.user, e);
    }
    return false;
}

bool has_matches(Context& c, uint32_t list, uint32_t e) {
    const Element_Adaptor& a = *c.a;
    uint32_t saved = c.scope;
    // Scope_Anchor steps inside the list now mean e. The loops below end through `found` instead
    // of returning, so that the outer scope is put back, which a :has() within another needs.
    c.scope = e;
    const Span& l = c.sheet->selector_lists[list];
    bool found = false;
    for (uint32_t i = 0; i < l.count && !found; ++i) {
        const Selector& s = c.sheet->selectors[l.first + i];
        bool siblings =
            s.relative == Combinator::Next_Sibling || s.relative == Combinator::Subsequent_Sibling;
        // These are only candidates: all later siblings or all children, each with its whole
        // subtree. Whether one stands in the exact relation to e is left to the selector's own
        // steps.
        for (uint32_t n = siblings ? a.next_sibling(a.user, e) : a.first_child(a.user, e);
             n != No_Element && !found; n = a.next_sibling(a.user, n))
            found = has_search(c, s, n);
    }
    c.scope = saved;
    return found;
}

bool match_steps(Context& c, uint32_t first, uint32_t count, uint32_t from, uint32_t e) {
    if (c.depth > k_max_depth || ++c.calls > k_max_calls) return false;
    // The count drops in a destructor because the switch below returns from many places.
    struct Depth {
        int& d;
        explicit Depth(int& v) : d(v) { ++d; }
        ~Depth() { --d; }
    } depth(c.depth);
    const Element_Adaptor& a = *c.a;
    const std::vector<Step>& steps = c.sheet->steps;
    for (uint32_t i = from; i < count; ++i) {
        const Step& st = steps[first + i];
        switch (st.kind) {
        case Step_Kind::Type:
            if (!a.is_type(a.user, e, c.sheet->strings[st.value])) return false;
            break;
        case Step_Kind::Id:
            if (!a.has_id(a.user, e, c.sheet->strings[st.value])) return false;
            break;
        case Step_Kind::Class:
            if (!a.has_class(a.user, e, c.sheet->strings[st.value])) return false;
            break;
        case Step_Kind::Attr:
            // An Attr step takes two entries, the second carrying the value's string id, so i
            // moves past both. Nth steps carry A the same way.
            if (!attr_matches(c, st, i + 1 < count ? steps[first + i + 1].value : 0, e))
                return false;
            ++i;
            break;
        case Step_Kind::Pseudo:
            if (!pseudo_matches(c, Pseudo_Class(st.small), e)) return false;
            break;
        case Step_Kind::Lang:
            if (!lang_matches(a.lang(a.user, e), c.sheet->strings[st.value])) return false;
            break;
        case Step_Kind::Dir:
            if (a.is_rtl(a.user, e) != (st.small == 1)) return false;
            break;
        case Step_Kind::Nth:
            if (!nth_matches(c, st, i + 1 < count ? int32_t(steps[first + i + 1].value) : 0, e))
                return false;
            ++i;
            break;
        case Step_Kind::Not:
            if (match_list(c, st.value, e)) return false;
            break;
        case Step_Kind::Is:
            if (!match_list(c, st.value, e)) return false;
            break;
        case Step_Kind::Has:
            if (!has_matches(c, st.value, e)) return false;
            break;
        case Step_Kind::Scope_Anchor:
            if (e != c.scope) return false;
            break;
        case Step_Kind::Never: return false;
        case Step_Kind::Descendant:
            // The nearest fitting ancestor may fail further left, so the others are tried too: for
            // "a > b c", an inner b outside any a must not hide an outer b that is a child of a.
            // The recursive call covers all remaining steps, hence the return either way.
            for (uint32_t p = a.parent(a.user, e); p != No_Element; p = a.parent(a.user, p))
                if (match_steps(c, first, count, i + 1, p)) return true;
            return false;
        case Step_Kind::Child: {
            uint32_t p = a.parent(a.user, e);
            return p != No_Element && match_steps(c, first, count, i + 1, p);
        }
        case Step_Kind::Next_Sibling: {
            uint32_t s = a.prev_sibling(a.user, e);
            return s != No_Element && match_steps(c, first, count, i + 1, s);
        }
        case Step_Kind::Subsequent_Sibling:
            for (uint32_t s = a.prev_sibling(a.user, e); s != No_Element;
                 s = a.prev_sibling(a.user, s))
                if (match_steps(c, first, count, i + 1, s)) return true;
            return false;
        default: break; // Data
        }
    }
    // No step objected; a selector with zero steps therefore matches.
    return true;
}

} // namespace

bool selector_matches(const Sheet& sheet, const Element_Adaptor& adaptor, uint32_t selector,
                      uint32_t element) {
    // Each top-level match starts with a full call budget. `selector` must be a valid index into
    // sheet.selectors.
    Context c{&sheet, &adaptor, 0, 0, 0};
    const Selector& s = sheet.selectors[selector];
    return match_steps(c, s.steps_start, s.steps_count, 0, element);
}

} // namespace css
