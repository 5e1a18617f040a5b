// The tokenizer. Covered by kivofind/content/test/text_test.cpp.
#include "kivofind/content/tokenize.h"

#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivofind/content/text.h"

namespace content {

namespace {

// ASCII bytes by their part in a word; bytes from 0x80 on are decoded instead.
enum : uint8_t { B_None = 0, B_Alpha = 1, B_Digit = 2, B_Under = 4, B_B64 = 8, B_Join = 16 };

constexpr struct Byte_Table {
    uint8_t t[128] = {};
    constexpr Byte_Table() {
        for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 32] = B_Alpha | B_B64;
        for (int c = '0'; c <= '9'; ++c) t[c] = B_Digit | B_B64;
        t[int('_')] = B_Under;
        t[int('+')] = t[int('/')] = t[int('=')] = B_B64;
        t[int('.')] = t[int(',')] = t[int('\'')] = B_Join;
    }
} bytes;

inline uint8_t byte_kind(uint8_t b) { return b < 0x80 ? bytes.t[b] : uint8_t(0); }
inline bool ascii_word_byte(uint8_t b) { return byte_kind(b) & (B_Alpha | B_Digit | B_Under); }
inline bool ascii_alnum(uint8_t b) { return byte_kind(b) & (B_Alpha | B_Digit); }

#if defined(__SSE2__)
// Of the 16 bytes at p: bit k set when byte k is an ASCII letter or digit (alnum), or may
// start a word (a letter, a digit, the underscore or any byte from 0x80 on).
struct Masks16 {
    uint32_t alnum, start;
};
inline Masks16 masks16(const char* p) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i l = _mm_or_si128(x, _mm_set1_epi8(0x20)); // A-Z to a-z; bytes from 0x80 on
                                                            // stay negative
    // A range as one signed comparison: x - lo + 0x80 lies below 0x80 + the range's size
    // exactly when lo <= x <= hi.
    const __m128i alpha = _mm_cmplt_epi8(_mm_add_epi8(l, _mm_set1_epi8(char(0x80 - 'a'))),
                                         _mm_set1_epi8(char(0x80 + 26)));
    const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(char(0x80 - '0'))),
                                         _mm_set1_epi8(char(0x80 + 10)));
    const __m128i alnum = _mm_or_si128(alpha, digit);
    const __m128i under = _mm_cmpeq_epi8(x, _mm_set1_epi8('_'));
    return {uint32_t(_mm_movemask_epi8(alnum)),
            uint32_t(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(alnum, under), x)))};
}
#endif

// The first byte from i on that may start a word, or n: between words the text is mostly
// spaces and punctuation, passed over 16 bytes at a time.
inline size_t next_start(std::string_view s, size_t i) {
    const size_t n = s.size();
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        if (const uint32_t m = masks16(s.data() + i).start) return i + size_t(__builtin_ctz(m));
#endif
    for (; i < n; ++i) {
        const uint8_t b = uint8_t(s[i]);
        if (b >= 0x80 || (bytes.t[b] & (B_Alpha | B_Digit | B_Under))) break;
    }
    return i;
}

// The end of the run of ASCII letters and digits from i on.
inline size_t alnum_end(std::string_view s, size_t i) {
    const size_t n = s.size();
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16)
        if (const uint32_t m = ~masks16(s.data() + i).alnum & 0xFFFF)
            return i + size_t(__builtin_ctz(m));
#endif
    while (i < n && ascii_alnum(uint8_t(s[i]))) ++i;
    return i;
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

// The number of bits set in m, or 2 when there are more.
inline int at_most_two(uint32_t m) { return m ? ((m & (m - 1)) ? 2 : 1) : 0; }

// The blob test at i: a run of at least 64 Base64 bytes with two upper-case letters, two
// lower-case letters and two digits. Returns its length, or 0 with *run_end the end of the run
// of Base64 bytes from i: no blob starts inside it either (a run's tail has no more of any kind
// than the run).
size_t blob_at(std::string_view s, size_t i, size_t* run_end) {
    size_t j = i;
    int up = 0, lo = 0, dg = 0;
#if defined(__SSE2__)
    // 16 bytes at a time: paths and "key=value" texts send long runs here that are no blob.
    for (; j + 16 <= s.size(); j += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + j));
        auto in = [&](char a, char z) {
            return uint32_t(
                _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(char(a - 1))),
                                                _mm_cmplt_epi8(x, _mm_set1_epi8(char(z + 1))))));
        };
        const uint32_t u = in('A', 'Z'), l = in('a', 'z'), d = in('0', '9');
        const uint32_t sym = uint32_t(
            _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('+')),
                                                        _mm_cmpeq_epi8(x, _mm_set1_epi8('/'))),
                                           _mm_cmpeq_epi8(x, _mm_set1_epi8('=')))));
        const uint32_t stop = ~(u | l | d | sym) & 0xFFFF;
        const uint32_t keep = stop ? (1u << __builtin_ctz(stop)) - 1 : 0xFFFF;
        // Only "two or more" matters: without a processor's popcount instruction a count of
        // bits is a call, three per 16 bytes.
        up += at_most_two(u & keep);
        lo += at_most_two(l & keep);
        dg += at_most_two(d & keep);
        if (stop) {
            j += size_t(__builtin_ctz(stop));
            if (j - i >= size_t(blob_min_bytes) && up >= 2 && lo >= 2 && dg >= 2) return j - i;
            *run_end = j;
            return 0;
        }
    }
#endif
    while (j < s.size() && (byte_kind(uint8_t(s[j])) & B_B64)) {
        uint8_t b = uint8_t(s[j]);
        up += b >= 'A' && b <= 'Z';
        lo += b >= 'a' && b <= 'z';
        dg += b >= '0' && b <= '9';
        ++j;
    }
    if (j - i >= size_t(blob_min_bytes) && up >= 2 && lo >= 2 && dg >= 2) return j - i;
    *run_end = j;
    return 0;
}

// The end of the word whose characters up to i are already taken, kind being the class of its
// last character that is not a mark: letters, digits, marks and underscores, with connectors
// that join. Runs of ASCII letters, digits and underscores take one table lookup a byte.
size_t word_end(std::string_view s, size_t i, Class kind) {
    const size_t n = s.size();
    while (i < n) {
        const uint8_t b = uint8_t(s[i]);
        if (b < 0x80) {
            const uint8_t k = bytes.t[b];
            if (k & (B_Alpha | B_Digit | B_Under)) {
                size_t j = i + 1;
                while (j < n && ascii_word_byte(uint8_t(s[j]))) ++j;
                kind = (bytes.t[uint8_t(s[j - 1])] & B_Digit) ? Class::Digit : Class::Letter;
                i = j;
                continue;
            }
            if (!(k & B_Join) || i + 1 >= n) break;
        }
        uint32_t l2, cp2;
        const Class c2 = class_at(s, i, &l2, &cp2);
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
            const Class c3 = class_at(s, i + l2, &l3, &cp3);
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
    return i;
}

} // namespace

void tokenize(std::string_view s, void* user, Token_Emit emit) {
    const size_t n = s.size();
    uint32_t p = 0;
    size_t i = 0;
    std::vector<uint32_t> run; // byte offsets of the current ideographic run
    size_t no_blob_until = 0;  // no blob starts before this offset
    while (i < n) {
        const uint8_t b = uint8_t(s[i]);
        size_t start = i, end;
        if (b < 0x80) {
            if (!ascii_word_byte(b)) {
                i = next_start(s, i + 1);
                continue;
            }
            // The letters and digits first: a blob is one run of Base64 bytes, so only a run
            // of 64 of them, or one going on with "+", "/" or "=", can be one.
            // Each word of a long path would otherwise test the rest of the path again.
            size_t j;
            uint32_t starts = 0; // bytes that may start a word, of the 16 from i, when read
#if defined(__SSE2__)
            if (i + 16 <= n) {
                // One look at the 16 bytes finds the word's end and, for most words of running
                // text, the start of the next one as well.
                const Masks16 m = masks16(s.data() + i);
                const uint32_t stop = ~m.alnum & 0xFFFF;
                j = stop ? i + size_t(__builtin_ctz(stop)) : alnum_end(s, i + 16);
                starts = stop ? m.start : 0;
            } else
#endif
                j = alnum_end(s, i);
            // The test that fails for most words first: a blank follows them.
            const uint8_t after_run = j < n ? uint8_t(s[j]) : 0;
            if ((j - i >= size_t(blob_min_bytes) || (byte_kind(after_run) & B_B64)) &&
                i >= no_blob_until && n - i >= size_t(blob_min_bytes)) {
                if (size_t blob = blob_at(s, i, &no_blob_until)) {
                    i += blob;
                    ++p;
                    continue;
                }
            }
            const Class kind =
                j > i && (bytes.t[uint8_t(s[j - 1])] & B_Digit) ? Class::Digit : Class::Letter;
            // Most words end at a blank or a mark that joins nothing: no call for those.
            const size_t at = j > i ? j : i + 1;
            const uint8_t next = at < n ? uint8_t(s[at]) : 0;
            // A connector joins only a letter or digit after it: "word. " and "word, " end
            // where a blank would.
            auto joins_nothing = [&] {
                const uint8_t after = at + 1 < n ? uint8_t(s[at + 1]) : 0;
                return after < 0x80 && !(bytes.t[after] & (B_Alpha | B_Digit | B_Under));
            };
            const uint8_t next_kind = next < 0x80 ? bytes.t[next] : uint8_t(B_Alpha);
            if (at >= n) {
                end = i = at;
            } else if (!(next_kind & (B_Alpha | B_Digit | B_Under | B_Join)) ||
                       (next_kind == B_Join && joins_nothing())) {
                // The word ends at a byte that starts none: the next word is the next start
                // past it, found in the bytes already read when it lies among them.
                // (starts is 0 unless the word ended within the 16 bytes read: the shift is
                // then at most 16.)
                end = at;
                const uint32_t rest = starts & (~0u << ((at + 1 - i) & 31));
                i = rest ? i + size_t(__builtin_ctz(rest)) : next_start(s, at + 1);
            } else {
                end = i = word_end(s, at, kind);
            }
        } else {
            uint32_t len, cp;
            const Class c = class_at(s, i, &len, &cp);
            if (c == Class::Other || c == Class::Mark) {
                i += len;
                continue;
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
            end = i = word_end(s, i + len, c);
        }
        if (int64_t(end - start) > max_token_bytes) continue;
        if (p > max_position) return;
        Token t{int64_t(start), int64_t(end), p, Token_Kind::Word};
        ++p;
        if (!emit(user, t)) return;
    }
}

} // namespace content
