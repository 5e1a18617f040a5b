// Hostile style sheets: tokenized with every token's value decoded, parsed into rules (their
// records checked for consistency), dumped, every media list evaluated and every selector
// matched against a small fixed tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "css/css.h"

namespace {

// A chain of ten elements, each the first child of the one before.
uint32_t parent(const void*, uint32_t e) { return e > 0 ? e - 1 : css::No_Element; }
uint32_t none(const void*, uint32_t) { return css::No_Element; }
uint32_t child(const void*, uint32_t e) { return e < 9 ? e + 1 : css::No_Element; }
bool is_type(const void*, uint32_t e, std::string_view n) { return n == (e % 2 ? "g" : "rect"); }
bool has(const void*, uint32_t e, std::string_view n) {
    return n.size() == 1 && n[0] == char('a' + e);
}
bool get_attr(const void*, uint32_t e, std::string_view n, std::string_view* v) {
    *v = "x y";
    return n == "data-k" && e % 3 == 0;
}
bool state(const void*, uint32_t e, css::Pseudo_Class pc) {
    return pc == css::Pseudo_Class::Root ? e == 0 : pc == css::Pseudo_Class::Empty && e == 9;
}
bool same(const void*, uint32_t a, uint32_t b) { return a % 2 == b % 2; }
std::string_view lang(const void*, uint32_t e) { return e % 2 ? "en-GB" : ""; }
bool rtl(const void*, uint32_t e) { return e == 3; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    css::Tokens t = css::tokenize(text);
    if (t.size() == 0 || t.kinds.back() != css::Token_Kind::Eof) __builtin_trap();
    for (size_t i = 0; i < t.size(); ++i) {
        if (t.starts[i] > t.ends[i] || t.ends[i] > size) __builtin_trap();
        if (i > 0 && t.starts[i] < t.ends[i - 1]) __builtin_trap();
        std::string store;
        (void)css::token_value(text, t, i, store);
        (void)css::token_is(text, t, i, "important");
    }
    std::unique_ptr<css::Sheet> sheet = css::parse_sheet(text);
    const css::Sheet& s = *sheet;
    for (size_t r = 0; r < s.rules.size(); ++r) {
        const css::Rule& rule = s.rules[r];
        // Pre-order: descendants follow their rule and end inside its subtree.
        if (rule.end <= r || rule.end > s.rules.size()) __builtin_trap();
        if (rule.parent >= int32_t(r)) __builtin_trap();
        if (rule.parent >= 0 && s.rules[size_t(rule.parent)].end < rule.end) __builtin_trap();
        if (rule.decl_start > rule.decl_end || rule.decl_end > s.decls.size()) __builtin_trap();
    }
    (void)css::dump_sheet(s);
    css::Media_Env env{100, 100, false};
    // Media nodes refer only to nodes before them; every list's roots are stored.
    for (size_t n = 0; n < s.media_nodes.size(); ++n) {
        const css::Media_Query& q = s.media_nodes[n];
        if (q.a < 0 || q.b < 0 || (q.a && size_t(q.a) >= n) || (q.b && size_t(q.b) >= n))
            __builtin_trap();
    }
    for (size_t m = 0; m < s.media_lists.size(); ++m) {
        const css::Media_List& l = s.media_lists[m];
        if (l.count < 1 || l.first + size_t(l.count) > s.media_queries.size()) __builtin_trap();
        (void)css::media_list_holds(s, int32_t(m), env);
    }
    css::Element_Adaptor a{nullptr, parent,   none,  none, child, is_type, has,
                           has,     get_attr, state, same, lang,  rtl,     css::No_Element};
    for (const css::Rule& r : s.rules) {
        if (r.kind != css::Rule_Kind::Style) continue;
        const css::Span& l = s.selector_lists[size_t(r.selectors)];
        for (uint32_t k = l.first; k < l.first + l.count; ++k)
            for (uint32_t e = 0; e < 10; ++e) (void)css::selector_matches(s, a, k, e);
    }
    return 0;
}
