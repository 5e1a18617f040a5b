// sort's order: where a key lies in a line, how two keys compare in each mode, how keys, reverse
// and the last resort combine, and the order-keeping prefix of a line's first key. Everything
// works on bytes; blanks are space, tab and newline (a newline can only be inside a line under -z),
// letters, digits and case folding are ASCII. Covered by tools/cmd/test/sort_test.cpp.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <locale.h>
#include <mutex>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/sort/sort.h"

namespace kt {

namespace {

// One test per byte: field finding runs this on every byte before a key.
constexpr uint64_t Blank_Bits = uint64_t(1) << ' ' | uint64_t(1) << '\t' | uint64_t(1) << '\n';
bool is_blank(unsigned char c) { return c < 64 && (Blank_Bits >> c & 1); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
unsigned char upper(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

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
            p = hit ? size_t(static_cast<const char*>(hit) - t) + 1 : len;
        }
        return p;
    }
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

std::string_view key_text(const Sort_Settings& s, std::string_view line, const Sort_Key& k) {
    size_t len = line.size();
    size_t field = skip_fields(s, line, 0, k.start_field - 1);
    size_t start = field;
    if (k.skip_start_blanks) start = skip_blanks(line, start);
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
                end = hit ? size_t(static_cast<const char*>(hit) - line.data()) : len;
            } else {
                end = skip_blanks(line, end);
                while (end < len && !is_blank(line[end])) end++;
            }
        } else {
            if (k.skip_end_blanks) end = skip_blanks(line, end);
            end = uint64_t(k.end_char) < len - end ? end + size_t(k.end_char) : len;
        }
    }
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
    for (;;) {
        if (k.dictionary || k.printable) {
            while (i < a.size() && !counts(k, a[i])) i++;
            while (j < b.size() && !counts(k, b[j])) j++;
        }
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
    n.zero = n.ints.empty() && n.frac.find_first_not_of('0') == std::string_view::npos;
    n.sign = neg && !n.zero ? -1 : 1;
    return n;
}

// The magnitudes of two numbers, signs aside.
int magnitude_compare(const Num_Parts& a, const Num_Parts& b) {
    if (a.ints.size() != b.ints.size()) return a.ints.size() < b.ints.size() ? -1 : 1;
    if (int d = std::memcmp(a.ints.data(), b.ints.data(), a.ints.size())) return d < 0 ? -1 : 1;
    size_t n = a.frac.size() > b.frac.size() ? a.frac.size() : b.frac.size();
    for (size_t i = 0; i < n; i++) {
        char x = i < a.frac.size() ? a.frac[i] : '0';
        char y = i < b.frac.size() ? b.frac[i] : '0';
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

int numeric_compare(std::string_view a, std::string_view b) {
    Num_Parts x = num_parts(a), y = num_parts(b);
    if (x.sign != y.sign) return x.sign < y.sign ? -1 : 1;
    int d = magnitude_compare(x, y);
    return x.sign < 0 ? -d : d;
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

int human_compare(std::string_view a, std::string_view b) {
    Num_Parts x = num_parts(a), y = num_parts(b);
    int sx = x.zero ? 0 : x.sign, sy = y.zero ? 0 : y.sign;
    if (sx != sy) return sx < sy ? -1 : 1;
    int rx = human_rank(a), ry = human_rank(b);
    int d = rx != ry ? (rx < ry ? -1 : 1) : magnitude_compare(x, y);
    return sx < 0 ? -d : d;
}

// General numbers are read as the C library reads long doubles (hexadecimal, inf, nan and
// exponents included), in the C locale whatever the process's locale.
enum class Gn_Kind : uint8_t { Not_Number, Nan, Number };

locale_t c_locale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

Gn_Kind general_value(std::string_view k, long double* v) {
    char small[128];
    std::string big;
    const char* text;
    if (k.size() < sizeof small) {
        std::memcpy(small, k.data(), k.size());
        small[k.size()] = 0;
        text = small;
    } else {
        big.assign(k);
        text = big.c_str();
    }
    char* end;
    *v = strtold_l(text, &end, c_locale());
    if (end == text) return Gn_Kind::Not_Number;
    if (std::isnan(*v)) return Gn_Kind::Nan;
    if (*v == 0) *v = 0; // -0 and +0 are one value
    return Gn_Kind::Number;
}

int general_compare(std::string_view a, std::string_view b) {
    long double x, y;
    Gn_Kind kx = general_value(a, &x), ky = general_value(b, &y);
    if (kx != ky) return kx < ky ? -1 : 1;
    if (kx != Gn_Kind::Number) return 0;
    return x < y ? -1 : x > y ? 1 : 0;
}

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

// libcrypto's MD5, opened when random order is asked for (the tool links nothing else of it).
struct Md5_Api {
    int (*init)(void*) = nullptr;
    int (*update)(void*, const void*, size_t) = nullptr;
    int (*final)(unsigned char*, void*) = nullptr;
};

const Md5_Api* md5_api() {
    static Md5_Api api;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        api.init = reinterpret_cast<int (*)(void*)>(dlsym(lib, "MD5_Init"));
        api.update =
            reinterpret_cast<int (*)(void*, const void*, size_t)>(dlsym(lib, "MD5_Update"));
        api.final = reinterpret_cast<int (*)(unsigned char*, void*)>(dlsym(lib, "MD5_Final"));
        if (!api.init || !api.update || !api.final) api.init = nullptr;
    });
    return api.init ? &api : nullptr;
}

// The key as the random order sees it: the counting bytes, folded when asked.
std::string_view fold_text(const Sort_Key& k, std::string_view t, std::string& space) {
    if (!k.fold && !k.dictionary && !k.printable) return t;
    space.clear();
    for (unsigned char c : t)
        if (counts(k, c)) space.push_back(char(k.fold ? upper(c) : c));
    return space;
}

struct Digest {
    uint8_t b[16];
};

Digest random_digest(const Sort_Random& r, std::string_view key) {
    Digest d{};
    if (r.md5) {
        const Md5_Api* api = md5_api();
        alignas(16) uint8_t ctx[sizeof r.state];
        std::memcpy(ctx, r.state, sizeof ctx);
        api->update(ctx, key.data(), key.size());
        api->final(d.b, ctx);
        return d;
    }
    uint64_t h = r.fnv_seed; // FNV-1a
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    for (int i = 0; i < 8; i++) d.b[i] = uint8_t(h >> (56 - 8 * i));
    return d;
}

int random_compare(const Sort_Settings& s, const Sort_Key& k, std::string_view a,
                   std::string_view b) {
    std::string sa, sb;
    std::string_view fa = fold_text(k, a, sa), fb = fold_text(k, b, sb);
    Digest da = random_digest(s.random, fa), db = random_digest(s.random, fb);
    if (int d = std::memcmp(da.b, db.b, sizeof da.b)) return d;
    return bytes_cmp(fa, fb);
}

int key_compare(const Sort_Settings& s, const Sort_Key& k, std::string_view a, std::string_view b) {
    switch (k.mode) {
    case Sort_Mode::Text: return text_compare(k, a, b);
    case Sort_Mode::Numeric: return numeric_compare(a, b);
    case Sort_Mode::General: return general_compare(a, b);
    case Sort_Mode::Human: return human_compare(a, b);
    case Sort_Mode::Month: return month_of(a) - month_of(b);
    case Sort_Mode::Version: return filevercmp(a, b);
    case Sort_Mode::Random: return random_compare(s, k, a, b);
    }
    return 0;
}

// ---- Prefixes --------------------------------------------------------------------------------

// Bits of a double whose unsigned order is the numbers' order.
uint64_t ordered_bits(double v) {
    if (v == 0) v = 0;
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return (u >> 63) ? ~u : u | (uint64_t(1) << 63);
}

uint64_t text_prefix(const Sort_Key& k, std::string_view t) {
    uint64_t p = 0;
    bool filter = k.dictionary || k.printable;
    if (!filter && !k.fold) {
        unsigned char b[8] = {};
        std::memcpy(b, t.data(), t.size() < 8 ? t.size() : 8);
        for (unsigned char c : b) p = p << 8 | c;
        return p;
    }
    int got = 0;
    for (size_t i = 0; i < t.size() && got < 8; i++) {
        unsigned char c = t[i];
        if (filter && !counts(k, c)) continue;
        if (k.fold) c = upper(c);
        p |= uint64_t(c) << (56 - 8 * got++);
    }
    return p;
}

// A numeric key's prefix: the sign, the power of ten of its first significant digit and its
// first 12 significant digits, packed so that unsigned order is numeric order (negative numbers
// inverted). Powers beyond the 15-bit field are clamped, which only makes more prefixes equal.
constexpr int Exp_Bias = 16384;
constexpr int Exp_Max = 32767;
constexpr int Prefix_Digits = 12;

uint64_t numeric_prefix(const Num_Parts& n) {
    constexpr uint64_t top = uint64_t(1) << 63;
    if (n.zero) return top;
    int64_t e;
    std::string_view first = n.ints, second = n.frac;
    if (!n.ints.empty()) {
        e = int64_t(n.ints.size());
    } else {
        size_t z = n.frac.find_first_not_of('0');
        e = -int64_t(z);
        first = n.frac.substr(z);
        second = {};
    }
    int64_t biased = e + Exp_Bias;
    biased = biased < 1 ? 1 : biased > Exp_Max ? Exp_Max : biased;
    uint64_t digits = 0;
    int got = 0;
    for (std::string_view part : {first, second})
        for (size_t i = 0; i < part.size() && got < Prefix_Digits; i++, got++)
            digits = digits << 4 | uint64_t(part[i] - '0');
    digits <<= 4 * (Prefix_Digits - got);
    uint64_t code = top | uint64_t(biased) << (4 * Prefix_Digits) | digits;
    return n.sign < 0 ? ~code : code;
}

} // namespace

void sort_settings_finish(Sort_Settings& s) {
    bool any_random = s.global.mode == Sort_Mode::Random;
    for (Sort_Key& k : s.keys) {
        if (!k.own_options) {
            k.mode = s.global.mode;
            k.fold = s.global.fold;
            k.dictionary = s.global.dictionary;
            k.printable = s.global.printable;
            k.reverse = s.global.reverse;
            k.skip_start_blanks |= s.global.skip_start_blanks;
            k.skip_end_blanks |= s.global.skip_end_blanks;
        }
        any_random |= k.mode == Sort_Mode::Random;
    }
    const Sort_Key& g = s.global;
    s.whole_line_bytes = s.keys.empty() && g.mode == Sort_Mode::Text && !g.fold && !g.dictionary &&
                         !g.printable && !g.skip_start_blanks;
    if (!any_random) return;
    // Another order on every run: the clock, with the process id for runs started at once.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t v = (uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec)) ^
                 (uint64_t(getpid()) * 0x9E3779B97F4A7C15ull);
    uint8_t seed[16] = {};
    for (size_t i = 0; i < 8; i++) seed[i] = uint8_t(v >> (8 * i));
    if (const Md5_Api* api = md5_api()) {
        api->init(s.random.state);
        api->update(s.random.state, seed, sizeof seed);
        s.random.md5 = true;
    }
    uint64_t fnv = 14695981039346656037ull;
    for (uint8_t c : seed) fnv = (fnv ^ c) * 1099511628211ull;
    s.random.fnv_seed = fnv;
}

int keys_compare(const Sort_Settings& s, std::string_view a, std::string_view b) {
    if (s.keys.empty()) {
        const Sort_Key& g = s.global;
        if (s.whole_line_bytes) return g.reverse ? -bytes_cmp(a, b) : bytes_cmp(a, b);
        std::string_view ka = a, kb = b;
        if (g.skip_start_blanks) {
            ka.remove_prefix(skip_blanks(a, 0));
            kb.remove_prefix(skip_blanks(b, 0));
        }
        int d = key_compare(s, g, ka, kb);
        return g.reverse ? -d : d;
    }
    const Sort_Key& k = s.keys[0];
    return keys_compare_keyed(s, a, key_text(s, a, k), b, key_text(s, b, k));
}

int keys_compare_keyed(const Sort_Settings& s, std::string_view a, std::string_view ka,
                       std::string_view b, std::string_view kb) {
    const Sort_Key& first = s.keys[0];
    if (int d = key_compare(s, first, ka, kb)) return first.reverse ? -d : d;
    for (size_t i = 1; i < s.keys.size(); i++) {
        const Sort_Key& k = s.keys[i];
        int d = key_compare(s, k, key_text(s, a, k), key_text(s, b, k));
        if (d) return k.reverse ? -d : d;
    }
    return 0;
}

int line_compare(const Sort_Settings& s, std::string_view a, std::string_view b) {
    int d = keys_compare(s, a, b);
    if (d || s.unique || s.stable || s.whole_line_bytes) return d;
    d = bytes_cmp(a, b);
    return s.global.reverse ? -d : d;
}

int line_compare_keyed(const Sort_Settings& s, std::string_view a, std::string_view ka,
                       std::string_view b, std::string_view kb) {
    int d = keys_compare_keyed(s, a, ka, b, kb);
    if (d || s.unique || s.stable) return d;
    d = bytes_cmp(a, b);
    return s.global.reverse ? -d : d;
}

std::string_view first_key(const Sort_Settings& s, std::string_view line) {
    return key_text(s, line, s.keys[0]);
}

uint64_t line_prefix(const Sort_Settings& s, std::string_view line) {
    const Sort_Key& k = s.keys.empty() ? s.global : s.keys[0];
    std::string_view t = line;
    if (s.keys.empty()) {
        if (k.skip_start_blanks) t.remove_prefix(skip_blanks(line, 0));
    } else {
        t = key_text(s, line, k);
    }
    uint64_t p = 0;
    switch (k.mode) {
    case Sort_Mode::Text: p = text_prefix(k, t); break;
    case Sort_Mode::Numeric: p = numeric_prefix(num_parts(t)); break;
    case Sort_Mode::General: {
        long double v;
        Gn_Kind kind = general_value(t, &v);
        if (kind == Gn_Kind::Number) {
            p = ordered_bits(double(v));
            if (p < 2) p = 2;
        } else {
            p = kind == Gn_Kind::Nan ? 1 : 0;
        }
        break;
    }
    case Sort_Mode::Human: {
        Num_Parts n = num_parts(t);
        int r = human_rank(t);
        p = n.zero ? 512 : n.sign < 0 ? uint64_t(255 - r + 256) : uint64_t(r + 768);
        break;
    }
    case Sort_Mode::Month: p = uint64_t(month_of(t)); break;
    case Sort_Mode::Version: p = 0; break;
    case Sort_Mode::Random: {
        std::string space;
        Digest d = random_digest(s.random, fold_text(k, t, space));
        for (int i = 0; i < 8; i++) p = p << 8 | d.b[i];
        break;
    }
    }
    return k.reverse ? ~p : p;
}

} // namespace kt
