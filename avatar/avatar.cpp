// Avatar initials. Covered by avatar/test/avatar_test.cpp.
#include "avatar/avatar.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "regex/unicode.h"

namespace avatar {
namespace {

enum class Script : uint8_t { Default, Cjk, Rtl };

bool is_cjk(uint32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF) ||
           (c >= 0x1100 && c <= 0x11FF);
}

bool is_rtl(uint32_t c) {
    return (c >= 0x0590 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) ||
           (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// The first character at or above "A", or of the two classes, decides a word's class.
Script script_of(std::string_view word) {
    for (size_t i = 0; i < word.size();) {
        base::Utf8_Decoded d = base::utf8_decode(word, i);
        i += d.len;
        if (is_cjk(d.cp)) return Script::Cjk;
        if (is_rtl(d.cp)) return Script::Rtl;
        if (d.cp >= 'A') return Script::Default;
    }
    return Script::Default;
}

bool trimmed_char(char c) { return c == ' ' || c == '\t' || c == '"'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && trimmed_char(s.front())) s.remove_prefix(1);
    while (!s.empty() && trimmed_char(s.back())) s.remove_suffix(1);
    return s;
}

uint32_t first_char(std::string_view word) {
    return word.empty() ? '?' : base::utf8_decode(word, 0).cp;
}

} // namespace

bool initial_put(char* out, size_t capacity, size_t* at, char32_t cp) {
    uint32_t c = (uint32_t)cp;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = base::replacement_char;
    c = (uint32_t)regex::simple_upper((int32_t)c);
    char buf[4];
    size_t n = base::utf8_encode(c, buf);
    if (*at + n > capacity) return false;
    for (size_t i = 0; i < n; i++) out[*at + i] = buf[i];
    *at += n;
    return true;
}

size_t initials_of(std::string_view text, char* out, size_t capacity) {
    size_t at = 0;
    auto unknown = [&]() -> size_t {
        at = 0;
        initial_put(out, capacity, &at, '?');
        return at;
    };
    std::string_view part = text;
    if (size_t lt = text.find('<'); lt != std::string_view::npos) {
        part = trim(text.substr(0, lt));
        if (part.empty()) part = text.substr(lt + 1);
    }
    part = trim(part);
    size_t space = part.find(' ');
    size_t at_sign = part.find('@');
    bool address = at_sign != std::string_view::npos && at_sign < space;
    if (address) part = part.substr(0, at_sign);
    if (part.empty()) return unknown();

    constexpr size_t max_words = 32;
    std::vector<std::string_view> words;
    size_t start = 0;
    auto split_at = [&](char c) {
        return c == ' ' || c == '\t' || (address && (c == '+' || c == '-' || c == '.' || c == '_'));
    };
    for (size_t i = 0; i <= part.size() && words.size() < max_words; i++) {
        if (i == part.size() || split_at(part[i])) {
            if (i > start) words.push_back(part.substr(start, i - start));
            start = i + 1;
        }
    }
    if (words.empty()) return unknown();

    Script cls = script_of(words[0]);
    std::vector<std::string_view> kept;
    for (std::string_view w : words)
        if (script_of(w) == cls) kept.push_back(w);

    initial_put(out, capacity, &at, first_char(kept[0]));
    if (kept.size() >= 2) {
        if (cls == Script::Rtl) {
            size_t before = at;
            if (initial_put(out, capacity, &at, ' ') &&
                !initial_put(out, capacity, &at, first_char(kept.back())))
                at = before;
        } else if (cls == Script::Default) {
            initial_put(out, capacity, &at, first_char(address ? kept[1] : kept.back()));
        }
    }
    if (at > 0 && out[at - 1] == ' ') at--;
    if (at == 0) return unknown();
    return at;
}

} // namespace avatar
