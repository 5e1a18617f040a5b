// seq's numbers. See seq.h. The C library's long double is the extended format on x86-64, and
// its strtold and printf are exactly rounded (ties to even), which is what seq's text needs.
#include "tools/cmd/kt/lib/seq.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// Exponent digits stop counting here: larger exponents change nothing but overflow.
constexpr int64_t Exp_Cap = 1000000;
// The widest field or longest precision made: more would only exhaust memory.
constexpr int64_t Field_Cap = int64_t(1) << 24;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

bool equals_lower(std::string_view s, std::string_view word) {
    if (s.size() != word.size()) return false;
    for (size_t i = 0; i < s.size(); i++)
        if (lower(s[i]) != word[i]) return false;
    return true;
}

// In range: zero, or a finite value no smaller than the least normal extended value.
bool in_range(long double v) { return v == 0 || (std::isfinite(v) && std::fabs(v) >= LDBL_MIN); }

} // namespace

locale_t seq_c_locale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

Seq_Operand seq_parse(std::string_view t) {
    Seq_Operand r;
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= 9 && t[i] <= 13))) i++;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    std::string_view rest = t.substr(i);
    if (equals_lower(rest, "inf") || equals_lower(rest, "infinity")) {
        r.value = neg ? -HUGE_VALL : HUGE_VALL;
        r.ok = true;
        return r;
    }
    if (rest.size() >= 3 && equals_lower(rest.substr(0, 3), "nan")) {
        r.is_nan = true;
        return r;
    }
    std::string text; // the validated number without sign, for strtold
    if (rest.size() >= 3 && rest[0] == '0' && lower(rest[1]) == 'x' &&
        (is_hex(rest[2]) || (rest[2] == '.' && rest.size() >= 4 && is_hex(rest[3])))) {
        size_t k = 2;
        bool point = false;
        while (k < rest.size() && (is_hex(rest[k]) || (rest[k] == '.' && !point))) {
            if (rest[k] == '.') point = true;
            k++;
        }
        if (k < rest.size() && lower(rest[k]) == 'p') {
            size_t e = k + 1;
            if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) e++;
            size_t d = e;
            while (e < rest.size() && is_digit(rest[e])) e++;
            if (e == d) return r;
            k = e;
        }
        if (k != rest.size()) return r;
        text.assign(rest);
        r.hex_form = true;
    } else {
        if (rest.empty() ||
            !(is_digit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && is_digit(rest[1]))))
            return r;
        size_t k = 0;
        bool point = false;
        int64_t after = 0, digits = 0;
        while (k < rest.size() && (is_digit(rest[k]) || (rest[k] == '.' && !point))) {
            if (rest[k] == '.') {
                point = true;
            } else {
                digits++;
                if (point) after++;
            }
            k++;
        }
        int64_t exp = 0;
        if (digits > 0 && k < rest.size() && lower(rest[k]) == 'e') {
            size_t e = k + 1;
            bool eneg = false;
            if (e < rest.size() && (rest[e] == '+' || rest[e] == '-')) eneg = rest[e++] == '-';
            size_t d = e;
            while (e < rest.size() && is_digit(rest[e])) {
                if (exp < Exp_Cap) exp = exp * 10 + (rest[e] - '0');
                e++;
            }
            if (e == d) return r;
            if (eneg) exp = -exp;
            k = e;
        }
        if (k != rest.size()) return r;
        r.precision = std::max<int64_t>(after - exp, 0);
        for (size_t z = 0; z + 1 < rest.size() && rest[z] == '0' && is_digit(rest[z + 1]); z++)
            r.lead_zeros++;
        text.assign(rest);
    }
    long double v = strtold_l(text.c_str(), nullptr, seq_c_locale());
    bool all_zero = true;
    for (size_t k = r.hex_form ? 2 : 0; k < text.size(); k++) {
        char c = lower(text[k]);
        if (c == 'p' || (!r.hex_form && c == 'e')) break;
        if (c != '0' && c != '.') all_zero = false;
    }
    if (all_zero) v = 0;
    if (!all_zero && (v == 0 || !in_range(v))) return r;
    r.value = neg ? -v : v;
    r.ok = true;
    return r;
}

bool fmt_parse(Tool_Ctx& cx, std::string_view t, Seq_Format& f) {
    bool found = false;
    auto ends = [&] {
        fail(cx, "format %s ends in %%", quote(t).data());
        return false;
    };
    for (size_t i = 0; i < t.size();) {
        char c = t[i];
        if (c != '%') {
            (found ? f.suffix : f.prefix).push_back(c);
            i++;
            continue;
        }
        if (i + 1 < t.size() && t[i + 1] == '%') {
            (found ? f.suffix : f.prefix).push_back('%');
            i += 2;
            continue;
        }
        if (found) {
            fail(cx, "format %s has too many %% directives", quote(t).data());
            return false;
        }
        i++;
        for (; i < t.size(); i++) {
            char g = t[i];
            if (g == '-') f.left = true;
            else if (g == '+') f.plus = true;
            else if (g == ' ') f.space = true;
            else if (g == '#') f.alt = true;
            else if (g == '0') f.zero = true;
            else if (g != '\'') break;
        }
        for (; i < t.size() && is_digit(t[i]); i++)
            if (f.width <= Field_Cap) f.width = f.width * 10 + (t[i] - '0');
        if (i < t.size() && t[i] == '.') {
            f.precision = 0;
            for (i++; i < t.size() && is_digit(t[i]); i++)
                if (f.precision <= Field_Cap) f.precision = f.precision * 10 + (t[i] - '0');
        }
        if (i < t.size() && t[i] == 'L') i++;
        if (i >= t.size()) return ends();
        char conv = t[i++];
        if (std::string_view("aAeEfFgG").find(conv) == std::string_view::npos) {
            fail(cx, "format %s has unknown %%%c directive", quote(t).data(), conv);
            return false;
        }
        f.conv = conv;
        found = true;
    }
    if (!found) {
        fail(cx, "format %s has no %% directive", quote(t).data());
        return false;
    }
    if (f.width > Field_Cap || f.precision > Field_Cap) {
        fail(cx, "format %s: field width or precision too large", quote(t).data());
        return false;
    }
    return true;
}

void fmt_spec(const Seq_Format& f, char (&spec)[Seq_Spec_Size]) {
    char* p = spec;
    char* const end = spec + Seq_Spec_Size;
    *p++ = '%';
    if (f.left) *p++ = '-';
    if (f.plus) *p++ = '+';
    if (f.space) *p++ = ' ';
    const bool hex = f.conv == 'a' || f.conv == 'A';
    if (f.alt && !hex) *p++ = '#';
    if (f.zero) *p++ = '0';
    p += std::snprintf(p, size_t(end - p), "%lld", (long long)f.width);
    if (f.precision >= 0 && !hex)
        p += std::snprintf(p, size_t(end - p), ".%lld", (long long)f.precision);
    *p++ = 'L';
    *p++ = f.conv;
    *p = '\0';
}

// "%f" with a precision up to 27 from the exact binary value in 128-bit integers: the
// significand times 5^p, shifted by the exponent plus p, rounded half to even. It gives the C
// library's digits at a fraction of its cost; false where it does not apply.
bool fixed_fast(const Seq_Format& f, long double v, std::string& out) {
    const int p = f.precision < 0 ? 6 : int(f.precision);
    if (p > 27 || !std::isfinite(v)) return false;
    using U128 = unsigned __int128;
    int e2 = 0;
    long double frac = std::frexp(std::fabs(v), &e2);
    const uint64_t mant = uint64_t(std::ldexp(frac, 64));
    const int exp = e2 - 64;
    U128 five = 1;
    for (int i = 0; i < p; i++) five *= 5;
    U128 q = U128(mant) * five;
    const int sh = exp + p;
    if (sh >= 0) {
        if (sh >= 128 || (q >> (127 - sh)) != 0) return false;
        q <<= sh;
    } else if (-sh >= 128) {
        q = 0; // below a half of the last place: the product is under 2^127
    } else {
        const int r = -sh;
        const U128 rem = q & ((U128(1) << r) - 1), half = U128(1) << (r - 1);
        q >>= r;
        if (rem > half || (rem == half && (q & 1))) q++;
    }
    char digits[64];
    char* end = digits + sizeof digits;
    char* d = end;
    do {
        *--d = char('0' + int(q % 10));
        q /= 10;
    } while (q);
    while (end - d < p + 1) *--d = '0';
    char body[96];
    size_t n = 0;
    const size_t int_len = size_t(end - d) - size_t(p);
    std::memcpy(body, d, int_len);
    n = int_len;
    if (p > 0 || f.alt) body[n++] = '.';
    std::memcpy(body + n, d + int_len, size_t(p));
    n += size_t(p);
    char sign = std::signbit(v) ? '-' : f.plus ? '+' : f.space ? ' ' : 0;
    const size_t len = n + (sign ? 1 : 0);
    const size_t pad = f.width > int64_t(len) ? size_t(f.width) - len : 0;
    out += f.prefix;
    if (pad && !f.left && !f.zero) out.append(pad, ' ');
    if (sign) out.push_back(sign);
    if (pad && !f.left && f.zero) out.append(pad, '0');
    out.append(body, n);
    if (pad && f.left) out.append(pad, ' ');
    out += f.suffix;
    return true;
}

bool fmt_value_spec(Tool_Ctx& cx, const Seq_Format& f, const char* spec, long double v,
                    std::string& out) {
    if ((f.conv == 'f' || f.conv == 'F') && fixed_fast(f, v, out)) return true;
    out += f.prefix;
    char text[128];
    int n = std::snprintf(text, sizeof text, spec, v);
    if (n < 0) {
        fail(cx, "cannot format a number");
        return false;
    }
    if (size_t(n) < sizeof text) {
        out.append(text, size_t(n));
    } else {
        size_t at = out.size();
        out.resize(at + size_t(n) + 1);
        std::snprintf(out.data() + at, size_t(n) + 1, spec, v);
        out.resize(at + size_t(n));
    }
    out += f.suffix;
    return true;
}

bool fmt_value(Tool_Ctx& cx, const Seq_Format& f, long double v, std::string& out) {
    char spec[Seq_Spec_Size];
    fmt_spec(f, spec);
    return fmt_value_spec(cx, f, spec, v, out);
}

bool seq_reads_as(Tool_Ctx& cx, const Seq_Format& f, long double x, long double last,
                  int64_t need_precision) {
    if (f.conv == 'a' || f.conv == 'A' || x == 0 || std::isinf(x)) return false;
    bool fixed_or_exp = std::string_view("eEfF").find(f.conv) != std::string_view::npos;
    if (fixed_or_exp && f.precision >= 0 && f.precision < need_precision) return false;
    Seq_Format g;
    g.conv = f.conv;
    g.precision = f.precision;
    g.alt = f.alt;
    std::string text;
    if (!fmt_value(cx, g, x, text)) return false;
    Seq_Operand back = seq_parse(text);
    return back.ok && !back.is_nan && back.value == last;
}

bool seq_exact_int(long double v, __int128* out) {
    if (!std::isfinite(v) || v != std::trunc(v) || std::fabs(v) >= 0x1p124L) return false;
    *out = static_cast<__int128>(v);
    return true;
}

Seq_Bound seq_bound_int(long double v, bool up) {
    Seq_Bound b;
    if (!std::isfinite(v) || std::fabs(v) >= 0x1p126L) {
        b.side = (v > 0) == up ? Seq_Side::Beyond : Seq_Side::Behind;
        return b;
    }
    b.value = static_cast<__int128>(up ? std::floor(v) : std::ceil(v));
    return b;
}

} // namespace kt
