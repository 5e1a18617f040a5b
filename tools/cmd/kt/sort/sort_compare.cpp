// sort's order: where a key lies in a line, how two keys compare in each mode, how keys, reverse
// and the last resort combine, a line's first key read once into its Sort_Deco record, and the
// order-keeping prefix the sort moves with each line. Everything works on bytes; blanks are space
// and tab, letters, digits and case folding are ASCII. Covered by tools/cmd/test/sort_test.cpp.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/sort/sort.h"

namespace kt {

namespace {

// These helpers take unsigned char so that bytes above 127 stay positive and simply fail the range
// tests, where a plain char could turn negative. None of them consults the locale.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Bytes rank as unsigned values, and when one text is a prefix of the other the shorter comes
// first. The result may be any int, since it passes on memcmp's value, so callers that negate or
// return it go through sign_of. An empty side skips memcmp altogether.
int bytes_cmp(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int d = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (d) return d;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// ---- Key limits ------------------------------------------------------------------------------

// Moves past `n` fields from `p`: past the next separator byte each, or past a run of blanks and
// a run of non-blanks each.
size_t skip_fields(const Sort_Settings& s, std::string_view line, size_t p, int64_t n) {
    size_t len = line.size();
    const char* t = line.data();
    if (s.tab >= 0) {
        while (p < len && n-- > 0) {
            const void* hit = std::memchr(t + p, s.tab, len - p);
            // The separator belongs to the field it ends, so the next field starts one byte after
            // it. In "a:b:c" skipping one field from 0 gives 2; with no separator left, p becomes
            // the line's length and the loop stops.
            p = hit ? size_t(static_cast<const char*>(hit) - t) + 1 : len;
        }
        return p;
    }
    // Leading blanks belong to the field that follows them: skipping one field of " a  bb c" stops
    // at 2, before the two blanks in front of "bb".
    while (p < len && n-- > 0) {
        while (p < len && is_blank(t[p])) p++;
        while (p < len && !is_blank(t[p])) p++;
    }
    return p;
}

size_t skip_blanks(std::string_view line, size_t p) {
    while (p < line.size() && is_blank(line[p])) p++;
    return p;
}

// Returns a view into the line, never a copy, and deco_fill relies on that when it turns the
// view's pointer into an offset. A key that starts past the end of the line is empty and sits at
// the line's end.
std::string_view key_text(const Sort_Settings& s, std::string_view line, const Sort_Key& k) {
    size_t len = line.size();
    size_t field = skip_fields(s, line, 0, k.start_field - 1);
    // The field's own start is kept apart from the key's start, because the end is counted from
    // the field and must not move when blanks or characters are skipped at the start.
    size_t start = field;
    if (k.skip_start_blanks) start = skip_blanks(line, start);
    // The offset is compared with what remains of the line before it is added, so a huge
    // start_char gives the end of the line rather than an overflow. Only the line bounds it: a
    // start_char longer than the field runs on into the next fields.
    start = uint64_t(k.start_char - 1) < len - start ? start + size_t(k.start_char - 1) : len;
    size_t end = len;
    if (k.end_field > 0) {
        // Fields are skipped one after the other: an end field at or past the start field
        // goes on from there instead of from the start of the line.
        end = k.end_field >= k.start_field
                  ? skip_fields(s, line, field, k.end_field - k.start_field)
                  : skip_fields(s, line, 0, k.end_field - 1);
        if (k.end_char == 0) {
            // The end of that field.
            if (s.tab >= 0) {
                const void* hit =
                    end < len ? std::memchr(line.data() + end, s.tab, len - end) : nullptr;
                // With ':' as separator and a key of field 2 to field 2, "a:bb:c" has start 2, end
                // is 2 before this search, and the hit at 4 leaves "bb" without its separator.
                end = hit ? size_t(static_cast<const char*>(hit) - line.data()) : len;
            } else {
                // The end position still lies before the field's leading blanks, so these are
                // passed first; otherwise the scan for a blank would stop at once and the field
                // would look empty.
                end = skip_blanks(line, end);
                while (end < len && !is_blank(line[end])) end++;
            }
        } else {
            if (k.skip_end_blanks) end = skip_blanks(line, end);
            // end_char is 1-based and inclusive, which makes it directly the exclusive end: 3
            // covers three bytes from the field's start. Values past the line are clamped to its
            // end.
            end = uint64_t(k.end_char) < len - end ? end + size_t(k.end_char) : len;
        }
    }
    // An end that falls before the start makes an empty key; without this the subtraction below
    // would wrap and take the rest of the line.
    if (end < start) end = start;
    return line.substr(start, end - start);
}

// ---- Text ------------------------------------------------------------------------------------

bool counts(const Sort_Key& k, unsigned char c) {
    if (k.dictionary && !(is_alnum(c) || c == ' ' || c == '\t')) return false;
    if (k.printable && (c < 32 || c > 126)) return false;
    return true;
}

int text_compare(const Sort_Key& k, std::string_view a, std::string_view b) {
    if (!k.fold && !k.dictionary && !k.printable) return bytes_cmp(a, b);
    size_t i = 0, j = 0;
    // Walks both texts at once, stepping over bytes that do not count, so no filtered copy is
    // made. Under dictionary "a-b" and "ab" compare equal here.
    for (;;) {
        if (k.dictionary || k.printable) {
            while (i < a.size() && !counts(k, a[i])) i++;
            while (j < b.size() && !counts(k, b[j])) j++;
        }
        // Skipping has already moved each index to a counting byte or to the end, so a remaining
        // byte means that text is longer and sorts later; if both are used up the result is 0.
        if (i == a.size() || j == b.size()) return (i < a.size()) - (j < b.size());
        unsigned char x = a[i++], y = b[j++];
        if (k.fold) {
            x = upper(x);
            y = upper(y);
        }
        if (x != y) return x < y ? -1 : 1;
    }
}

// ---- Numbers ---------------------------------------------------------------------------------

struct Num_Parts {
    int sign = 1;          // -1 or +1 (+1 for zero)
    std::string_view ints; // significant integer digits
    std::string_view frac; // fraction digits
    bool zero = true;
};

// Splits the number at the start of the key into views of the key's own bytes, so no digit is lost
// however long it is. "-007.50" gives sign -1, ints "7" and frac "50". A leading plus, an empty
// key or plain text has no digits and counts as zero.
Num_Parts num_parts(std::string_view k) {
    Num_Parts n;
    size_t i = skip_blanks(k, 0);
    bool neg = false;
    if (i < k.size() && k[i] == '-') {
        neg = true;
        i++;
    }
    while (i < k.size() && k[i] == '0') i++;
    size_t s = i;
    while (i < k.size() && is_digit(k[i])) i++;
    n.ints = k.substr(s, i - s);
    if (i < k.size() && k[i] == '.') {
        size_t f = ++i;
        while (i < k.size() && is_digit(k[i])) i++;
        n.frac = k.substr(f, i - f);
    }
    // Zero is judged on the digits alone, and the sign is cleared for it, so "-0.00" equals "0".
    n.zero = n.ints.empty() && n.frac.find_first_not_of('0') == std::string_view::npos;
    n.sign = neg && !n.zero ? -1 : 1;
    return n;
}

// The magnitudes of two numbers, signs aside.
int magnitude_compare(const Num_Parts& a, const Num_Parts& b) {
    // Leading zeros are already gone, so more integer digits means a larger number, and digits of
    // equal length can be compared as bytes.
    if (a.ints.size() != b.ints.size()) return a.ints.size() < b.ints.size() ? -1 : 1;
    if (int d = std::memcmp(a.ints.data(), b.ints.data(), a.ints.size())) return d < 0 ? -1 : 1;
    size_t n = a.frac.size() > b.frac.size() ? a.frac.size() : b.frac.size();
    for (size_t i = 0; i < n; i++) {
        // The shorter fraction is read as if padded with zeros, which makes 1.5 and 1.50 equal.
        char x = i < a.frac.size() ? a.frac[i] : '0';
        char y = i < b.frac.size() ? b.frac[i] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// Signs first, then the magnitudes (negated for negative numbers). -h passes signs with 0 for zero.
int signed_compare(int sa, const Num_Parts& a, int sb, const Num_Parts& b) {
    if (sa != sb) return sa < sb ? -1 : 1;
    int d = magnitude_compare(a, b);
    return sa < 0 ? -d : d;
}

int numeric_compare(std::string_view a, std::string_view b) {
    Num_Parts x = num_parts(a), y = num_parts(b);
    return signed_compare(x.sign, x, y.sign, y);
}

// Suffix rank of a human-readable size: K (or k) 1 to Q 10; 0 for none.
int human_rank(std::string_view k) {
    size_t i = skip_blanks(k, 0);
    if (i < k.size() && k[i] == '-') i++;
    size_t s = i;
    bool digit = false;
    while (i < k.size() && (is_digit(k[i]) || k[i] == '.')) digit |= is_digit(k[i++]);
    if (!digit || i == k.size() || i == s) return 0;
    static constexpr std::string_view units = "KMGTPEZYRQ";
    if (k[i] == 'k') return 1;
    size_t u = units.find(k[i]);
    return u == std::string_view::npos ? 0 : int(u) + 1;
}

// Signs (0 for zero), then ranks, then magnitudes; negated for negative sizes.
int human_order(int sa, int ra, const Num_Parts& a, int sb, int rb, const Num_Parts& b) {
    if (sa != sb) return sa < sb ? -1 : 1;
    // The suffix outweighs the digits and nothing is converted: 2048K has rank 1 and sorts before
    // 1M with rank 2. For negative sizes the result flips, so -1M comes before -1K.
    int d = ra != rb ? (ra < rb ? -1 : 1) : magnitude_compare(a, b);
    return sa < 0 ? -d : d;
}

int human_compare(std::string_view a, std::string_view b) {
    Num_Parts x = num_parts(a), y = num_parts(b);
    return human_order(x.zero ? 0 : x.sign, human_rank(a), x, y.zero ? 0 : y.sign, human_rank(b),
                       y);
}

// General numbers are read as the C library reads them (hexadecimal, inf, nan and exponents
// included), in the C locale whatever the process's locale, into a 64-bit value.
locale_t c_locale() {
    // Created on the first call and kept for the life of the process; initialization of a local
    // static is thread-safe, so concurrent comparisons share one locale object.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

Gn_Kind general_value(std::string_view k, double* v) {
    char small[128];
    std::string big;
    const char* text;
    // strtold_l needs a terminated string and the key is only a slice of its line, so it is
    // copied. Keys of up to 127 bytes fit the stack buffer with their terminator; longer ones take
    // a heap string.
    if (k.size() < sizeof small) {
        std::memcpy(small, k.data(), k.size());
        small[k.size()] = 0;
        text = small;
    } else {
        big.assign(k);
        text = big.c_str();
    }
    char* end;
    *v = double(strtold_l(text, &end, c_locale()));
    // Nothing was consumed, so the key has no number at its start. Here and for a NaN the value is
    // set to 0, which keeps NaN out of the stored values and of the ordinary comparisons.
    if (end == text) {
        *v = 0;
        return Gn_Kind::Not_Number;
    }
    if (std::isnan(*v)) {
        *v = 0;
        return Gn_Kind::Nan;
    }
    if (*v == 0) *v = 0; // -0 and +0 are one value
    return Gn_Kind::Number;
}

// The enumerator values are the order: text without a number, then NaN, then numbers. Two keys
// that share a kind other than Number are equal here, whatever their text.
int general_order(Gn_Kind kx, double x, Gn_Kind ky, double y) {
    if (kx != ky) return kx < ky ? -1 : 1;
    if (kx != Gn_Kind::Number) return 0;
    return x < y ? -1 : x > y ? 1 : 0;
}

int general_compare(std::string_view a, std::string_view b) {
    double x, y;
    Gn_Kind kx = general_value(a, &x), ky = general_value(b, &y);
    return general_order(kx, x, ky, y);
}

// Looks at three bytes after the blanks, in either case, and ignores what follows: "  march" gives
// 3. Anything else gives 0 and so sorts before January.
int month_of(std::string_view k) {
    size_t i = skip_blanks(k, 0);
    if (k.size() - i < 3) return 0;
    char m[3] = {char(upper(k[i])), char(upper(k[i + 1])), char(upper(k[i + 2]))};
    static constexpr std::string_view months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    for (int n = 0; n < 12; n++)
        if (std::memcmp(months.data() + 3 * n, m, 3) == 0) return n + 1;
    return 0;
}

// ---- Random ----------------------------------------------------------------------------------

// The key as the random order sees it: the counting bytes, folded when asked.
std::string_view fold_text(const Sort_Key& k, std::string_view t, std::string& space) {
    if (!k.fold && !k.dictionary && !k.printable) return t;
    space.clear();
    for (unsigned char c : t)
        if (counts(k, c)) space.push_back(char(k.fold ? upper(c) : c));
    return space;
}

// 64-bit FNV-1a whose offset basis is the run's seed: another order on every run, equal keys
// always together.
uint64_t random_hash(uint64_t seed, std::string_view key) {
    uint64_t h = seed;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return h;
}

int random_compare(const Sort_Settings& s, const Sort_Key& k, std::string_view a,
                   std::string_view b) {
    std::string sa, sb;
    std::string_view fa = fold_text(k, a, sa), fb = fold_text(k, b, sb);
    uint64_t ha = random_hash(s.seed, fa), hb = random_hash(s.seed, fb);
    // The hash sets the order, but the bytes settle a collision, so only keys with the same
    // counting bytes compare equal and two different keys are never merged.
    if (ha != hb) return ha < hb ? -1 : 1;
    return bytes_cmp(fa, fb);
}

int sign_of(int d) { return (d > 0) - (d < 0); }

// Compares two keys already cut out of their lines and returns -1, 0 or +1 with reverse not
// applied; the callers negate the result. The fixed range makes that negation harmless whatever
// size of int the helpers return.
int key_compare(const Sort_Settings& s, const Sort_Key& k, std::string_view a, std::string_view b) {
    switch (k.mode) {
    case Sort_Mode::Text:
        // Whole lines under a global -b: leading blanks do not count.
        if (s.keys.empty() && k.skip_start_blanks) {
            a.remove_prefix(skip_blanks(a, 0));
            b.remove_prefix(skip_blanks(b, 0));
        }
        return sign_of(text_compare(k, a, b));
    case Sort_Mode::Numeric: return numeric_compare(a, b);
    case Sort_Mode::General: return general_compare(a, b);
    case Sort_Mode::Human: return human_compare(a, b);
    case Sort_Mode::Month: return sign_of(month_of(a) - month_of(b));
    case Sort_Mode::Version: return sign_of(filevercmp(a, b));
    case Sort_Mode::Random: return random_compare(s, k, a, b);
    }
    return 0;
}

// ---- Records ---------------------------------------------------------------------------------

const Sort_Key& first_key_def(const Sort_Settings& s) {
    return s.keys.empty() ? s.global : s.keys[0];
}

std::string_view span(std::string_view line, int32_t start, int32_t end) {
    return line.substr(size_t(start), size_t(end - start));
}

// An empty part may be a default view with a null pointer, such as the fraction of a number
// without a point, so its address must not be subtracted.
int32_t offset_in(std::string_view line, std::string_view part) {
    return part.empty() ? 0 : int32_t(part.data() - line.data());
}

Num_Parts stored_parts(std::string_view line, const Sort_Deco& d) {
    // Only the sign and digit spans are restored; `zero` keeps its default. The comparisons that
    // take these parts read the sign passed beside them and never look at `zero`.
    Num_Parts n;
    n.sign = d.sign;
    n.ints = span(line, d.int_start, d.int_end);
    n.frac = span(line, d.frac_start, d.frac_end);
    return n;
}

// The order of two first keys, from their records where they decide it.
int key_compare_deco(const Sort_Settings& s, std::string_view la, const Sort_Deco& da,
                     std::string_view lb, const Sort_Deco& db, const Sort_Key& k) {
    switch (k.mode) {
    case Sort_Mode::Text:
        // The stored prefix holds the raw bytes, so it can decide only when no folding or
        // filtering applies. Equal prefixes prove nothing beyond eight bytes, and the full keys
        // are compared below.
        if (!k.fold && !k.dictionary && !k.printable && da.prefix != db.prefix)
            return da.prefix < db.prefix ? -1 : 1;
        break;
    case Sort_Mode::Numeric:
        // Two exact values settle the order without touching the line. If either has a nonzero
        // fraction or more than 15 integer digits, the digit spans are compared instead.
        if (da.exact && db.exact) return da.value < db.value ? -1 : da.value > db.value ? 1 : 0;
        return signed_compare(da.sign, stored_parts(la, da), db.sign, stored_parts(lb, db));
    case Sort_Mode::General: return general_order(da.gn_kind, da.value, db.gn_kind, db.value);
    case Sort_Mode::Human:
        return human_order(da.sign, da.rank, stored_parts(la, da), db.sign, db.rank,
                           stored_parts(lb, db));
    default: break;
    }
    return key_compare(s, k, span(la, da.key_start, da.key_end),
                       span(lb, db.key_start, db.key_end));
}

// ---- Prefixes --------------------------------------------------------------------------------

// Bits of a double whose unsigned order is the numbers' order.
uint64_t ordered_bits(double v) {
    // Turns -0 into +0, which would otherwise get a different prefix from zero although the two
    // compare equal.
    if (v == 0) v = 0;
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

// The first eight bytes, the first most significant, zero-filled.
uint64_t raw_prefix(std::string_view t) {
    unsigned char b[8] = {};
    std::memcpy(b, t.data(), t.size() < 8 ? t.size() : 8);
    uint64_t p = 0;
    for (unsigned char c : b) p = p << 8 | c;
    return p;
}

// The first eight bytes that count, folded when asked.
uint64_t text_prefix(const Sort_Key& k, std::string_view t) {
    bool filter = k.dictionary || k.printable;
    if (!filter && !k.fold) return raw_prefix(t);
    uint64_t p = 0;
    int got = 0;
    // Bytes that do not count take no place in the prefix, matching text_compare. With fold and
    // dictionary "a-b" gives 0x4142000000000000, the same as "AB".
    for (size_t i = 0; i < t.size() && got < 8; i++) {
        unsigned char c = t[i];
        if (filter && !counts(k, c)) continue;
        if (k.fold) c = upper(c);
        p |= uint64_t(c) << (56 - 8 * got++);
    }
    return p;
}

// The keys after the first, then the last resort, of two lines whose first keys are equal.
int rest_compare(const Sort_Settings& s, std::string_view a, std::string_view b, bool last_resort) {
    for (size_t i = 1; i < s.keys.size(); i++) {
        const Sort_Key& k = s.keys[i];
        int d = key_compare(s, k, key_text(s, a, k), key_text(s, b, k));
        // Each later key applies its own reverse, whereas the last resort below follows only the
        // global one.
        if (d) return k.reverse ? -d : d;
    }
    // Under unique or stable, lines with equal keys must stay equal: unique drops them as
    // duplicates and stable keeps their input order.
    if (!last_resort || s.unique || s.stable) return 0;
    int d = sign_of(bytes_cmp(a, b));
    return s.global.reverse ? -d : d;
}

int line_order(const Sort_Settings& s, Sort_Line x, Sort_Line y, bool last_resort) {
    std::string_view a = line_text(s, x), b = line_text(s, y);
    if (s.keys.empty()) {
        const Sort_Key& g = s.global;
        if (s.whole_line_bytes) {
            // Lines equal as bytes are identical, so no last resort is needed on this path.
            int d = sign_of(bytes_cmp(a, b));
            return g.reverse ? -d : d;
        }
        // Records are found by the line's input index, not its current position, so they stay
        // valid while the sort moves lines around.
        int d = s.deco ? key_compare_deco(s, a, s.deco[x.index], b, s.deco[y.index], g)
                       : key_compare(s, g, a, b);
        if (d) return g.reverse ? -d : d;
        return rest_compare(s, a, b, last_resort);
    }
    const Sort_Key& k = s.keys[0];
    int d = s.deco ? key_compare_deco(s, a, s.deco[x.index], b, s.deco[y.index], k)
                   : key_compare(s, k, key_text(s, a, k), key_text(s, b, k));
    if (d) return k.reverse ? -d : d;
    return rest_compare(s, a, b, last_resort);
}

} // namespace

void sort_settings_finish(Sort_Settings& s) {
    bool any_random = s.global.mode == Sort_Mode::Random;
    for (Sort_Key& k : s.keys) {
        // A key with an ordering letter of its own takes nothing from the global options.
        // Otherwise it takes them all, except that the blank flags are merged so that a b given on
        // the key survives.
        if (!k.own_options) {
            k.mode = s.global.mode;
            k.fold = s.global.fold;
            k.dictionary = s.global.dictionary;
            k.printable = s.global.printable;
            k.reverse = s.global.reverse;
            k.skip_start_blanks |= s.global.skip_start_blanks;
            k.skip_end_blanks |= s.global.skip_end_blanks;
        }
        // Tested after inheritance, so a key that became random through the global mode also gets
        // a seed.
        any_random |= k.mode == Sort_Mode::Random;
    }
    const Sort_Key& g = s.global;
    s.whole_line_bytes = s.keys.empty() && g.mode == Sort_Mode::Text && !g.fold && !g.dictionary &&
                         !g.printable && !g.skip_start_blanks;
    if (!any_random) return;
    // Another order on every run: the clock, with the process id for runs started at once.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    s.seed = (uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec)) ^
             (uint64_t(getpid()) * 0x9E3779B97F4A7C15ull);
}

int line_compare(const Sort_Settings& s, Sort_Line a, Sort_Line b) {
    return line_order(s, a, b, true);
}

int keys_compare(const Sort_Settings& s, Sort_Line a, Sort_Line b) {
    return line_order(s, a, b, false);
}

// entry_of reads the record without a null check for these three number modes, and keyed entries
// take their span from it, so whenever this returns true the records must exist before entries are
// made.
bool needs_deco(const Sort_Settings& s) {
    Sort_Mode m = s.global.mode;
    return !s.keys.empty() || m == Sort_Mode::Numeric || m == Sort_Mode::General ||
           m == Sort_Mode::Human;
}

void deco_fill(const Sort_Settings& s, std::string_view line, Sort_Deco& d) {
    const Sort_Key& k = first_key_def(s);
    std::string_view t = s.keys.empty() ? line : key_text(s, line, k);
    d = {};
    // Offsets fit 32 bits because a line is at most Sort_Line_Max bytes long.
    d.key_start = int32_t(t.data() - line.data());
    d.key_end = d.key_start + int32_t(t.size());
    d.prefix = raw_prefix(t);
    if (k.mode == Sort_Mode::Numeric || k.mode == Sort_Mode::Human) {
        Num_Parts n = num_parts(t);
        d.int_start = offset_in(line, n.ints);
        d.int_end = d.int_start + int32_t(n.ints.size());
        d.frac_start = offset_in(line, n.frac);
        d.frac_end = d.frac_start + int32_t(n.frac.size());
        if (k.mode == Sort_Mode::Human) {
            d.sign = int8_t(n.zero ? 0 : n.sign);
            d.rank = uint8_t(human_rank(t));
        } else {
            d.sign = int8_t(n.sign);
            // Integers of up to 15 digits are below 2^53, so each step of the loop is exact in a
            // double.
            if (n.ints.size() <= 15) {
                double v = 0;
                for (char c : n.ints) v = v * 10 + (c - '0');
                // The fraction is left out of the value: 3 and 3.7 both store 3, but only the
                // first is exact. Their prefixes tie, and the digits then decide.
                d.value = n.zero ? 0 : v * n.sign;
                d.exact = n.frac.find_first_not_of('0') == std::string_view::npos;
            } else {
                // The digit count stands in for the number: 16 digits give 1.6e16, above any
                // 15-digit value, and 17 give 1.7e16. Numbers with the same count tie and are
                // compared by their digits.
                d.value = double(n.ints.size()) * 1e15 * n.sign;
            }
        }
    } else if (k.mode == Sort_Mode::General) {
        d.gn_kind = general_value(t, &d.value);
    }
}

// The prefix must never contradict the full comparison: it may tie where the keys differ, but
// where two prefixes differ their order has to be that of the lines.
Sort_Entry entry_of(const Sort_Settings& s, Sort_Line l) {
    const Sort_Key& k = first_key_def(s);
    std::string_view line = line_text(s, l);
    const Sort_Deco* d = s.deco ? &s.deco[l.index] : nullptr;
    Sort_Entry e{0, l, d ? d->key_start : 0, d ? d->key_end : 0};
    std::string_view t = d ? span(line, d->key_start, d->key_end) : line;
    uint64_t p = 0;
    switch (k.mode) {
    case Sort_Mode::Text:
        if (s.keys.empty() && k.skip_start_blanks) t.remove_prefix(skip_blanks(t, 0));
        p = text_prefix(k, t);
        break;
    case Sort_Mode::Numeric: p = ordered_bits(d->value); break;
    case Sort_Mode::General:
        // The two lowest values are kept for the other kinds, 0 for Not_Number and 1 for Nan, so
        // the prefix follows general_order.
        if (d->gn_kind == Gn_Kind::Number) p = std::max<uint64_t>(ordered_bits(d->value), 2);
        else p = d->gn_kind == Gn_Kind::Nan ? 1 : 0;
        break;
    case Sort_Mode::Human:
        // Negative sizes fall below 512, zero is 512 and positive sizes start at 768: -1M gives
        // 509, -1K 510, 0 gives 512, 5 gives 768 and 1K 769. Digits are not included, so 1K and 2K
        // tie.
        p = d->sign < 0 ? uint64_t(255 - d->rank) + 256 : d->sign == 0 ? 512 : d->rank + 768u;
        break;
    case Sort_Mode::Month: p = uint64_t(month_of(t)); break;
    case Sort_Mode::Version:
    // No prefix is worked out for these modes, so every pair ties and goes to entry_compare.
    case Sort_Mode::Random: p = 0; break;
    }
    // Inverting all bits reverses the order of unequal prefixes and leaves ties as ties, whose
    // reverse is then applied in entry_compare.
    e.prefix = k.reverse ? ~p : p;
    return e;
}

int entry_compare(const Sort_Settings& s, const Sort_Entry& a, const Sort_Entry& b) {
    // The spans carried in the entry spare a text key the lookup of its record. Every other case
    // goes through line_compare, which uses the records where there are any.
    if (s.keys.empty() || s.keys[0].mode != Sort_Mode::Text) return line_compare(s, a.line, b.line);
    const Sort_Key& k = s.keys[0];
    std::string_view la = line_text(s, a.line), lb = line_text(s, b.line);
    int d = key_compare(s, k, span(la, a.key_start, a.key_end), span(lb, b.key_start, b.key_end));
    if (d) return k.reverse ? -d : d;
    return rest_compare(s, la, lb, true);
}

} // namespace kt
