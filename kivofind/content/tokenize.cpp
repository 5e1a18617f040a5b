// The tokenizer. Covered by kivofind/content/test/text_test.cpp.
#include "kivofind/content/tokenize.h"

#include <vector>

#include "kivofind/content/text.h"

namespace content {

namespace {

inline bool ascii_word_byte(uint8_t b) {
    return (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z') || b == '_';
}

inline bool b64_byte(uint8_t b) {
    return ascii_word_byte(b) ? b != '_' : (b == '+' || b == '/' || b == '=');
}

// Class at i with the underscore as a letter; invalid bytes are Other with length 1.
inline Class class_at(std::string_view s, size_t i, uint32_t* len, uint32_t* cp) {
    const uint8_t b = uint8_t(s[i]);
    if (b < 0x80) {
        *len = 1;
        *cp = b;
        return b == '_' ? Class::Letter : class_of(b);
    }
    Decoded d = decode_utf8(s, i);
    *len = d.len;
    *cp = d.cp;
    return d.ok ? class_of(d.cp) : Class::Other;
}

// The blob test at i: a run of at least 64 Base64 bytes with two upper-case letters, two
// lower-case letters and two digits. Returns its length, or 0.
size_t blob_at(std::string_view s, size_t i) {
    size_t j = i;
    int up = 0, lo = 0, dg = 0;
    while (j < s.size() && b64_byte(uint8_t(s[j]))) {
        uint8_t b = uint8_t(s[j]);
        up += b >= 'A' && b <= 'Z';
        lo += b >= 'a' && b <= 'z';
        dg += b >= '0' && b <= '9';
        ++j;
    }
    if (j - i >= size_t(blob_min_bytes) && up >= 2 && lo >= 2 && dg >= 2) return j - i;
    return 0;
}

} // namespace

void tokenize(std::string_view s, void* user, Token_Emit emit) {
    const size_t n = s.size();
    uint32_t p = 0;
    size_t i = 0;
    std::vector<uint32_t> run; // byte offsets of the current ideographic run
    while (i < n) {
        const uint8_t b = uint8_t(s[i]);
        uint32_t len, cp;
        Class c;
        if (b < 0x80) {
            if (!ascii_word_byte(b)) {
                ++i;
                continue;
            }
            if (n - i >= size_t(blob_min_bytes)) {
                if (size_t blob = blob_at(s, i)) {
                    i += blob;
                    ++p;
                    continue;
                }
            }
            len = 1;
            c = b >= '0' && b <= '9' ? Class::Digit : Class::Letter;
        } else {
            c = class_at(s, i, &len, &cp);
            if (c == Class::Other || c == Class::Mark) {
                i += len;
                continue;
            }
        }
        if (c == Class::Ideo) {
            run.clear();
            size_t j = i;
            while (j < n && int64_t(run.size()) < max_ideo_run) {
                uint32_t l2, cp2;
                if (uint8_t(s[j]) < 0x80) break;
                Class c2 = class_at(s, j, &l2, &cp2);
                if (c2 != Class::Ideo) break;
                run.push_back(uint32_t(j));
                j += l2;
                // Marks that follow a character belong to it.
                while (j < n && uint8_t(s[j]) >= 0x80) {
                    Class c3 = class_at(s, j, &l2, &cp2);
                    if (c3 != Class::Mark) break;
                    j += l2;
                }
            }
            const size_t m = run.size();
            for (size_t k = 0; k < m; ++k) {
                if (p > max_position) return;
                Token t;
                t.pos = p;
                t.start = run[k];
                if (k + 1 < m) {
                    t.end = k + 2 < m ? int64_t(run[k + 2]) : int64_t(j);
                    t.kind = Token_Kind::Pair;
                } else {
                    t.end = int64_t(j);
                    t.kind = Token_Kind::Single;
                }
                ++p;
                if (!emit(user, t)) return;
            }
            i = j;
            continue;
        }
        // A word: letters, digits, marks and underscores, with connectors that join.
        const size_t start = i;
        Class kind = c;
        i += len;
        while (i < n) {
            uint32_t l2, cp2;
            Class c2 = class_at(s, i, &l2, &cp2);
            if (c2 == Class::Letter || c2 == Class::Digit) {
                kind = c2;
                i += l2;
                continue;
            }
            if (c2 == Class::Mark) {
                i += l2;
                continue;
            }
            const bool apostrophe = cp2 == '\'' || cp2 == 0x2019;
            if ((apostrophe || cp2 == '.' || cp2 == ',') && i + l2 < n) {
                uint32_t l3, cp3;
                Class c3 = class_at(s, i + l2, &l3, &cp3);
                const bool joins =
                    ((apostrophe || cp2 == '.') && kind == Class::Letter && c3 == Class::Letter) ||
                    ((cp2 == '.' || cp2 == ',') && kind == Class::Digit && c3 == Class::Digit);
                if (joins) {
                    i += l2;
                    continue;
                }
            }
            break;
        }
        if (int64_t(i - start) > max_token_bytes) continue;
        if (p > max_position) return;
        Token t{int64_t(start), int64_t(i), p, Token_Kind::Word};
        ++p;
        if (!emit(user, t)) return;
    }
}

} // namespace content
