// Text folding and character classes. Covered by kivofind/content/test/text_test.cpp.
#include "kivofind/content/text.h"

#include "base/utf8.h"
#include "kivofind/content/text_tables.h"
#include "kivofind/fold/decompose.h"

namespace content {

namespace {

template <class T, size_t N>
const T* find_cp(const T (&table)[N], uint32_t cp) {
    // Finds the first entry not below cp, so the table must be sorted by cp. The check of lo
    // against N covers a cp past the last entry.
    size_t lo = 0, hi = N;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (table[mid].cp < cp) lo = mid + 1;
        else hi = mid;
    }
    return lo < N && table[lo].cp == cp ? &table[lo] : nullptr;
}

// Whole ranges of combining marks. Hebrew points and Arabic vowel signs are not among them;
// fold_slow drops those itself.
bool is_combining(uint32_t c) {
    return (c >= 0x300 && c <= 0x36F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

void append_ascii(std::string& out, const char* s) { out += s; }

} // namespace

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
        return;
    }
    base::utf8_append(out, cp);
}

Decoded decode_utf8_slow(std::string_view s, size_t i) {
    base::Utf8_Decoded d = base::utf8_decode(s, i);
    // Length 1 makes callers try again at the very next byte, so a broken sequence does not
    // swallow the valid text after it.
    if (!d.valid) return {0xFFFD, 1, false};
    return {d.cp, d.len, true};
}

namespace {

// The ranges include both ends and must be sorted without overlaps. A code point in none of them
// is Other.
Class class_search(uint32_t cp) {
    size_t lo = 0, hi = sizeof class_ranges / sizeof class_ranges[0];
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (cp < class_ranges[mid].lo) hi = mid;
        else if (cp > class_ranges[mid].hi) lo = mid + 1;
        else return Class(class_ranges[mid].cls);
    }
    return Class::Other;
}

// The classes of the Basic Multilingual Plane, one byte each, made once from the ranges:
// every character of an indexed text is classed, mostly from this plane.
const uint8_t* bmp_classes() {
    // The first call builds the table, and threads arriving meanwhile wait for it. It is never
    // freed, so the pointer stays good for the life of the process.
    static const uint8_t* table = [] {
        auto* t = new uint8_t[0x10000];
        for (uint32_t cp = 0; cp < 0x10000; ++cp) t[cp] = uint8_t(class_search(cp));
        return t;
    }();
    return table;
}

// The simple case folds of the Basic Multilingual Plane as a full table of targets, made once.
const uint16_t* bmp_folds() {
    static const uint16_t* table = [] {
        auto* t = new uint16_t[0x10000];
        // Every entry starts as its own target, so a character without a fold needs no special
        // case in case_fold.
        for (uint32_t cp = 0; cp < 0x10000; ++cp) t[cp] = uint16_t(cp);
        for (const Cp_Pair& p : case_folds)
            if (p.cp < 0x10000 && p.to < 0x10000) t[p.cp] = uint16_t(p.to);
        return t;
    }();
    return table;
}

} // namespace

Class class_of_table(uint32_t cp) {
    if (cp < 0x10000) return Class(bmp_classes()[cp]);
    return class_search(cp);
}

uint32_t base_letter(uint32_t cp) {
    if (cp < 0xC0) return cp;
    // Only these blocks have entries; most other text skips the search.
    if (cp > 0x24F && !(cp >= 0x370 && cp <= 0x3FF) && cp != 0x401 && cp != 0x451 &&
        !(cp >= 0x1E00 && cp <= 0x1FFF) && !(cp >= 0x2C7C && cp <= 0x2C7D) &&
        !(cp >= 0xFF10 && cp <= 0xFF5A))
        return cp;
    // An entry added to base_letters outside the blocks tested above would never be reached: the
    // condition must be widened with it.
    const Cp_Pair* p = find_cp(base_letters, cp);
    return p ? p->to : cp;
}

int digit_value(uint32_t cp) {
    if (cp >= 0xFF10 && cp <= 0xFF19) return int(cp - 0xFF10);
    // ASCII digits also end here with -1.
    if (cp < 0x660 || (cp < 0x10000 && bmp_classes()[cp] != uint8_t(Class::Digit))) return -1;
    // The zeros must be in ascending order for the early break. U+0663 lies 3 past the zero U+0660
    // and gives 3.
    for (uint32_t z : digit_zeros) {
        if (z > cp) break;
        if (cp - z < 10) return int(cp - z);
    }
    return -1;
}

uint32_t case_fold(uint32_t cp) {
    if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    if (cp < 0x10000) return bmp_folds()[cp]; // no fold crosses the plane's edge
    const Cp_Pair* p = find_cp(case_folds, cp);
    return p ? p->to : cp;
}

namespace {

// Declared early because the table below is filled by it.
void fold_slow(std::string& out, uint32_t r, bool keep_marks);

// The folds of the two-byte characters (Latin, Greek, Cyrillic, Hebrew, Arabic), worked out
// once for both modes: most letters of indexed text that are not ASCII are among them.
struct Fold_Entry {
    uint8_t len; // 0xFF: longer than `bytes`, folded the slow way
    char bytes[4];
};
inline constexpr uint32_t two_byte_end = 0x800;

// Two tables in one array, 0x780 entries each, plain folds first and those that keep marks second.
// U+00E9 is entry 105 of either.
const Fold_Entry* two_byte_folds(bool keep_marks) {
    static const Fold_Entry* const tables = [] {
        auto* t = new Fold_Entry[2 * (two_byte_end - 0x80)];
        std::string s;
        for (int keep = 0; keep < 2; ++keep)
            for (uint32_t cp = 0x80; cp < two_byte_end; ++cp) {
                s.clear();
                // This must not be fold_into, which reads this very table and would re-enter the
                // initialisation still under way.
                fold_slow(s, cp, keep != 0);
                Fold_Entry& e = t[uint32_t(keep) * (two_byte_end - 0x80) + cp - 0x80];
                // A length of 0 is a real result: a mark that folds to nothing.
                e.len = s.size() <= sizeof e.bytes ? uint8_t(s.size()) : 0xFF;
                if (e.len != 0xFF) s.copy(e.bytes, s.size());
            }
        return t;
    }();
    return tables + (keep_marks ? two_byte_end - 0x80 : 0);
}

} // namespace

void fold_into(std::string& out, uint32_t r, bool keep_marks) {
    if (r < 0x80) {
        out += char((r >= 'A' && r <= 'Z') ? r + 32 : r);
        return;
    }
    if (r < two_byte_end) {
        const Fold_Entry& e = two_byte_folds(keep_marks)[r - 0x80];
        if (e.len != 0xFF) {
            out.append(e.bytes, e.len);
            return;
        }
    }
    fold_slow(out, r, keep_marks);
}

namespace {

// The order of the tests carries the rules: whatever stands before the keep_marks return holds in
// both modes, and what follows it only strips marks.
void fold_slow(std::string& out, uint32_t r, bool keep_marks) {
    if (r < 0x80) {
        out += char((r >= 'A' && r <= 'Z') ? r + 32 : r);
        return;
    }
    if (r == 0x130) {
        out += 'i';
        return;
    }
    // From here on only u is tested, so the cases below need to list lower-case forms only.
    const uint32_t u = case_fold(r);
    // Characters outside ASCII can fold into it: the Kelvin sign becomes "k".
    if (u < 0x80) {
        out += char(u);
        return;
    }
    // Full-width forms lie 0xFEE0 above their ASCII counterparts: Ｆ folds to U+FF46, less 0xFEE0
    // is 0x66, "f".
    if (u >= 0xFF01 && u <= 0xFF5E) {
        uint32_t a = u - 0xFEE0;
        out += char((a >= 'A' && a <= 'Z') ? a + 32 : a);
        return;
    }
    if (u >= 0xFF61 && u <= 0xFFDC) {
        std::span<const uint32_t> d = fold::decompose(u);
        if (d.empty()) {
            append_utf8(out, u);
            return;
        }
        for (size_t i = 0; i < d.size() && i < 8; ++i) {
            // A part equal to u itself is written as it is; folding it again would recurse without
            // end.
            if (d[i] == u) append_utf8(out, u);
            else fold_into(out, d[i], keep_marks);
        }
        return;
    }
    switch (u) {
    case 0xDF: return append_ascii(out, "ss");
    case 0x131: return append_ascii(out, "i");
    case 0x133: return append_ascii(out, "ij");
    case 0x3C2: return append_utf8(out, 0x3C3);
    case 0xFB00: return append_ascii(out, "ff");
    case 0xFB01: return append_ascii(out, "fi");
    case 0xFB02: return append_ascii(out, "fl");
    case 0xFB03: return append_ascii(out, "ffi");
    case 0xFB04: return append_ascii(out, "ffl");
    case 0xFB05:
    case 0xFB06: return append_ascii(out, "st");
    }
    if (!keep_marks && u == 0xE6) return append_ascii(out, "ae");
    if (!keep_marks && u == 0x153) return append_ascii(out, "oe");
    // Reached only when marks are kept, since the plain mode has returned with "ae" or "oe".
    if (u == 0xE6 || u == 0x153) return append_utf8(out, u);
    if (int v = digit_value(u); v >= 0) {
        out += char('0' + v);
        return;
    }
    if (keep_marks) return append_utf8(out, u);
    // Letters given fixed replacements here, before the lookup in base_letter; þ becomes two
    // letters.
    switch (u) {
    case 0xF0:
    case 0x111: return append_ascii(out, "d");
    case 0xF8:
    case 0x1FF: return append_ascii(out, "o");
    case 0xFE: return append_ascii(out, "th");
    case 0x127: return append_ascii(out, "h");
    case 0x142: return append_ascii(out, "l");
    case 0x167: return append_ascii(out, "t");
    }
    if (is_combining(u)) return;
    if (u >= 0x590 && u <= 0x5FF) {
        if (u >= 0x591 && u <= 0x5C7) return;
        return append_utf8(out, base_letter(u));
    }
    if ((u >= 0x600 && u <= 0x6FF) || (u >= 0x750 && u <= 0x77F) || (u >= 0xFB50 && u <= 0xFDFF) ||
        (u >= 0xFE70 && u <= 0xFEFF)) {
        // The tatweel and the vowel and reading signs add nothing, so vocalised and bare spellings
        // fold alike.
        if (u == 0x640 || (u >= 0x64B && u <= 0x65F) || u == 0x670 || (u >= 0x6D6 && u <= 0x6ED))
            return;
        // Variant letters are brought to one form: the alef variants to the bare alef, as in أحمد
        // to احمد, and three forms of yeh to U+064A.
        switch (u) {
        case 0x622:
        case 0x623:
        case 0x625:
        case 0x671: return append_utf8(out, 0x627);
        case 0x649:
        case 0x64A:
        case 0x6CC: return append_utf8(out, 0x64A);
        case 0x629: return append_utf8(out, 0x647);
        case 0x6A9: return append_utf8(out, 0x643);
        }
        return append_utf8(out, base_letter(u));
    }
    append_utf8(out, base_letter(u));
}

} // namespace

namespace {

// Whether folding cp without its marks differs from folding it with them in the way the
// analyzer cares about.
bool marked(uint32_t cp) {
    const uint32_t c = cp == 0x130 ? 'i' : case_fold(cp);
    // Tested on the case-folded letter, so capitals count as their lower case does. Sigma is
    // excluded by name and never counts as marked.
    if (((c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1FFF) ||
         (c >= 0x370 && c <= 0x3FF && c != 0x3C3)) &&
        base_letter(c) != c)
        return true;
    if (is_combining(c)) return true;
    // Letters that count as marked without needing an entry in base_letter. ß is one of them
    // although both modes fold it to "ss".
    switch (c) {
    case 0xDF:
    case 0xE6:
    case 0xF0:
    case 0xF8:
    case 0xFE:
    case 0x111:
    case 0x142:
    case 0x153: return true;
    }
    return false;
}

// marked() of the two-byte characters, one bit each, worked out once.
const uint64_t* two_byte_marked() {
    static const uint64_t* const bits = [] {
        // The parentheses zero the 32 words, which the |= below depends on. U+00E9 is 233, so its
        // bit is number 41 of word 3.
        auto* b = new uint64_t[two_byte_end / 64]();
        for (uint32_t cp = 0x80; cp < two_byte_end; ++cp)
            if (marked(cp)) b[cp / 64] |= uint64_t(1) << (cp % 64);
        return b;
    }();
    return bits;
}

} // namespace

bool has_marks(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const uint8_t b = uint8_t(text[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        Decoded d = decode_utf8(text, i);
        i += d.len;
        // Invalid bytes count as unmarked.
        if (!d.ok) continue;
        if (d.cp < two_byte_end ? (two_byte_marked()[d.cp / 64] >> (d.cp % 64) & 1) : marked(d.cp))
            return true;
    }
    return false;
}

bool is_plain_word(std::string_view text) {
    int letters = 0;
    for (size_t i = 0; i < text.size();) {
        Decoded d = decode_utf8(text, i);
        i += d.len;
        Class c = d.ok ? class_of(d.cp) : Class::Other;
        if (c == Class::Digit) return false;
        // Marks, ideographs and everything of class Other neither count nor disqualify.
        if (c == Class::Letter) ++letters;
    }
    return letters >= 2;
}

} // namespace content
