// Reading characters out of texts, the way every matcher of the engine does it: strict UTF-8
// decoding with one invalid byte per bad character, character lengths, the UTF-8 check
// automaton and stepping back over a character. Internal to regex/.
#pragma once

#include <cstdint>

namespace regex {

inline bool is_cont(uint8_t b) { return (b & 0xC0) == 0x80; }

struct Decoded {
    int32_t cp;  // -1 when the bytes do not start a valid sequence
    int32_t len; // 1 for an invalid byte
};

// Standard UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. p[0] >= 0x80.
inline Decoded decode_multi(const uint8_t* p, int64_t n) {
    uint8_t b0 = p[0];
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (n >= 2 && is_cont(p[1])) return {int32_t((b0 & 0x1F) << 6 | (p[1] & 0x3F)), 2};
        return {-1, 1};
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (n < 3 || !is_cont(p[1]) || !is_cont(p[2])) return {-1, 1};
        if (b0 == 0xE0 && p[1] < 0xA0) return {-1, 1};
        if (b0 == 0xED && p[1] >= 0xA0) return {-1, 1};
        return {int32_t((b0 & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F)), 3};
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (n < 4 || !is_cont(p[1]) || !is_cont(p[2]) || !is_cont(p[3])) return {-1, 1};
        if (b0 == 0xF0 && p[1] < 0x90) return {-1, 1};
        if (b0 == 0xF4 && p[1] >= 0x90) return {-1, 1};
        return {
            int32_t((b0 & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F)),
            4};
    }
    return {-1, 1};
}

// The character at p as the backtracker and the class tests see it: the byte in byte mode or
// below 0x80, else the decoded sequence, an invalid byte being U+FFFD of width 1.
inline Decoded char_at(const uint8_t* p, int64_t n, bool bytes) {
    if (bytes || p[0] < 0x80) return {p[0], 1};
    Decoded d = decode_multi(p, n);
    if (d.cp < 0) d.cp = 0xFFFD;
    return d;
}

// The character at p as the automata and the Pike VM see it: an invalid byte b is the code
// 0x110000 + b.
inline Decoded code_at(const uint8_t* p, int64_t n, bool bytes) {
    if (bytes || p[0] < 0x80) return {p[0], 1};
    Decoded d = decode_multi(p, n);
    if (d.cp < 0) d.cp = 0x110000 + p[0];
    return d;
}

// Length of the character at p: a valid UTF-8 sequence, else 1 (an invalid byte, and any byte
// below 0x80).
inline int32_t char_len(const uint8_t* p, int64_t n) {
    return p[0] < 0x80 ? 1 : decode_multi(p, n).len;
}

// Start of the character that ends at i (i > 0), as a left-to-right reading sees it: i - 1 in
// byte mode, for an ASCII byte or for an invalid byte; else the lead byte of the well-formed
// sequence that ends exactly at i.
inline int64_t prev_start(const uint8_t* text, int64_t i, bool bytes) {
    int64_t j = i - 1;
    if (bytes || text[j] < 0x80) return j;
    for (int k = 0; k < 3 && j > 0 && is_cont(text[j]); k++) j--;
    if (j == i - 1) return j;
    Decoded d = decode_multi(text + j, i - j);
    return (d.cp >= 0 && d.len == i - j) ? j : i - 1;
}

// UTF-8 check automaton: each state is a row of 256 successors; state 0 (Ready, between
// characters) accepts and Reject absorbs. It accepts exactly the well-formed UTF-8 that
// decode_multi accepts, so walks that use it see the same characters as every matcher.
enum Utf8_State : uint8_t {
    Utf8_Ready = 0,
    Utf8_Need1 = 1,
    Utf8_Need2 = 2,
    Utf8_Need3 = 3,
    Utf8_Reject = 4,
    Utf8_E0 = 5, // after E0: A0..BF
    Utf8_ED = 6, // after ED: 80..9F (no surrogates)
    Utf8_F0 = 7, // after F0: 90..BF
    Utf8_F4 = 8, // after F4: 80..8F (nothing past U+10FFFF)
};
extern const uint8_t utf8_check[9][256];

// Encodes cp as UTF-8 (surrogates and values past U+10FFFF as U+FFFD); returns the length.
inline int utf8_put(int32_t cp, uint8_t out[4]) {
    uint32_t c = uint32_t(cp);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out[0] = uint8_t(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = uint8_t(0xC0 | (c >> 6));
        out[1] = uint8_t(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = uint8_t(0xE0 | (c >> 12));
        out[1] = uint8_t(0x80 | ((c >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | (c >> 18));
    out[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (c & 0x3F));
    return 4;
}

} // namespace regex
