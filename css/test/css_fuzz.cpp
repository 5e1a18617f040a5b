// Hostile style sheets: tokenized with every token's value decoded, parsed, then every
// selector matched against a small fixed tree.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "css/css.h"
#include "css/tokenizer.h"

namespace {

// A chain of ten elements, each the first child of the one before.
int32_t parent(const void*, int32_t e) { return e > 0 ? e - 1 : -1; }
int32_t none(const void*, int32_t) { return -1; }
int32_t child(const void*, int32_t e) { return e < 9 ? e + 1 : -1; }
bool is_type(const void*, int32_t e, std::string_view n) { return n == (e % 2 ? "g" : "rect"); }
bool has(const void*, int32_t e, std::string_view n) {
    return n.size() == 1 && n[0] == char('a' + e);
}
bool get_attr(const void*, int32_t e, std::string_view n, std::string_view* v) {
    *v = "x y";
    return n == "data-k" && e % 3 == 0;
}
bool is_root(const void*, int32_t e) { return e == 0; }
bool is_empty(const void*, int32_t e) { return e == 9; }
bool same(const void*, int32_t a, int32_t b) { return a % 2 == b % 2; }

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
    css::Sheet sheet;
    css::sheet_parse({reinterpret_cast<const char*>(data), size}, css::Media_Env{100, 100, false},
                     sheet);
    css::Element_Adaptor a{nullptr, parent, none,     none,    child,    is_type,
                           has,     has,    get_attr, is_root, is_empty, same};
    for (const css::Rule& r : sheet.rules)
        for (const css::Selector& s : r.selectors)
            for (int32_t e = 0; e < 10; ++e) (void)css::match_selector(s, a, e);
    return 0;
}
