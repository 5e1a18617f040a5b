// UTF-8 decoding after the well-formed byte table of the Unicode standard (table 3-7).
#include "base/utf8.h"

#include "base/unicode.h"

namespace base {

// The lead byte fixes how many continuation bytes follow and which second bytes are allowed; later
// bytes range over 80..BF. E2 82 AC starts with cp 0x02, then becomes 0x82 and 0x20AC as each byte
// adds six bits.
Utf8_Decoded utf8_decode(const uint8_t* p, size_t n) {
    uint8_t b0 = p[0];
    if (b0 < 0x80) return {b0, 1, true, false};
    uint32_t need;
    uint32_t cp;
    uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
    // C0 and C1 could only begin overlong forms of values below 0x80, so they fall to the last
    // branch with stray continuation bytes and F5..FF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;      // no overlong forms
        else if (b0 == 0xED) hi = 0x9F; // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        else if (b0 == 0xF4) hi = 0x8F; // nothing past U+10FFFF
    } else {
        return {replacement_char, 1, false, false};
    }
    for (uint32_t i = 1; i <= need; ++i) {
        // Tested before p[i] is read: E2 82 at the end of the input gives length 2 and incomplete.
        if (i >= n) return {replacement_char, i, false, true};
        uint8_t b = p[i];
        uint8_t l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
        // The offending byte is not consumed, as it may start the next character: E2 82 41 gives
        // length 2, and 41 then decodes as 'A'.
        if (b < l || b > h) return {replacement_char, i, false, false};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, need + 1, true, false};
}

size_t utf8_encode(uint32_t cp, char out[4]) {
    // Replaced before the size is chosen, so a surrogate takes the three-byte path and comes out
    // as EF BF BD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_char;
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (cp >> 18));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

void utf8_append(std::string& s, uint32_t cp) {
    char buf[4];
    s.append(buf, utf8_encode(cp, buf));
}

bool utf8_valid(std::string_view s) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        Utf8_Decoded d = utf8_decode(p + i, n - i);
        if (!d.valid) return false;
        i += d.len;
    }
    return true;
}

std::string utf8_sanitize(std::string_view s) {
    std::string out;
    // Only a first guess: a lone bad byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        Utf8_Decoded d = utf8_decode(s, i);
        if (d.valid) out.append(s.data() + i, d.len);
        else utf8_append(out, replacement_char);
        i += d.len;
    }
    return out;
}

size_t utf8_count(std::string_view s) {
    size_t count = 0, i = 0;
    while (i < s.size()) {
        i += utf8_decode(s, i).len;
        ++count;
    }
    return count;
}

// The result is a view into the caller's bytes. An ill-formed sequence at either end stops the
// trimming there.
std::string_view utf8_trim_white_space(std::string_view s) {
    while (!s.empty()) {
        Utf8_Decoded d = utf8_decode(s, 0);
        if (!d.valid || !is_white_space(d.cp)) break;
        s.remove_prefix(d.len);
    }
    while (!s.empty()) {
        // Back to the first byte of the last code point (at most three continuation bytes).
        size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (uint8_t(s[start]) & 0xC0) == 0x80) --start;
        Utf8_Decoded d = utf8_decode(s, start);
        // The length test rejects a character that ends before the text does: for a space followed
        // by a stray 80, start steps back to the space, but 0 + 1 is not 2, so nothing is removed.
        if (!d.valid || start + d.len != s.size() || !is_white_space(d.cp)) break;
        s.remove_suffix(d.len);
    }
    return s;
}

} // namespace base
