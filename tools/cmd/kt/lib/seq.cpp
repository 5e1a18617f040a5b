// seq's numbers. See seq.h. The C library's long double is the extended format on x86-64 and its
// printf is exactly rounded (ties to even), which is what seq's output needs. Operands are read
// here rather than by strtold, which rounds values just under the least normal number with the
// subnormals' shorter significand: seq rounds every operand to 64 bits, then checks the range.
#include "tools/cmd/kt/lib/seq.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

// An unsigned integer of any size: 32-bit limbs, least significant first, no zero limbs on top
// (zero has none).
using Seq_Big = std::vector<uint32_t>;

// b = b * m + a.
void bn_mul_small(Seq_Big& b, uint32_t m, uint32_t a) {
    uint64_t carry = a;
    for (uint32_t& limb : b) {
        uint64_t t = uint64_t(limb) * m + carry;
        limb = uint32_t(t);
        carry = t >> 32;
    }
    if (carry) b.push_back(uint32_t(carry));
}

void bn_shl(Seq_Big& b, uint64_t bits) {
    if (b.empty()) return;
    if (const unsigned r = unsigned(bits % 32)) {
        uint32_t carry = 0;
        for (uint32_t& limb : b) {
            uint32_t top = limb >> (32 - r);
            limb = (limb << r) | carry;
            carry = top;
        }
        if (carry) b.push_back(carry);
    }
    b.insert(b.begin(), size_t(bits / 32), 0);
}

// b = b / d; returns the remainder.
uint32_t bn_div_small(Seq_Big& b, uint32_t d) {
    uint64_t rem = 0;
    for (size_t i = b.size(); i-- > 0;) {
        uint64_t cur = (rem << 32) | b[i];
        b[i] = uint32_t(cur / d);
        rem = cur % d;
    }
    while (!b.empty() && b.back() == 0) b.pop_back();
    return uint32_t(rem);
}

uint64_t bn_bit_length(const Seq_Big& b) {
    return b.empty() ? 0 : 32 * (b.size() - 1) + uint64_t(32 - __builtin_clz(b.back()));
}

bool bn_bit(const Seq_Big& b, uint64_t i) {
    return i / 32 < b.size() && ((b[size_t(i / 32)] >> (i % 32)) & 1);
}

// Whether any of the bits below bit n is set.
bool bn_any_below(const Seq_Big& b, uint64_t n) {
    for (size_t i = 0; i < n / 32 && i < b.size(); i++)
        if (b[i]) return true;
    const unsigned r = unsigned(n % 32);
    return r && n / 32 < b.size() && (b[size_t(n / 32)] & ((uint32_t(1) << r) - 1));
}

// The value nearest m * 2^e (m non-zero), rounded to 64 significant bits with ties to even;
// sticky: a non-zero part below m was dropped already. False when the rounded value lies
// outside the normal extended range (there are no subnormal operands).
bool bn_to_float(bool neg, const Seq_Big& m, int64_t e, bool sticky, long double* out) {
    const uint64_t len = bn_bit_length(m);
    uint64_t mant = 0;
    if (len <= 64) {
        for (size_t i = 0; i < m.size(); i++) mant |= uint64_t(m[i]) << (32 * i);
        mant <<= 64 - len;
        e -= int64_t(64 - len);
    } else {
        const uint64_t drop = len - 64;
        for (unsigned k = 0; k < 64; k++)
            if (bn_bit(m, drop + k)) mant |= uint64_t(1) << k;
        e += int64_t(drop);
        if (bn_bit(m, drop - 1) && (sticky || bn_any_below(m, drop - 1) || (mant & 1))) {
            if (++mant == 0) {
                mant = uint64_t(1) << 63;
                e++;
            }
        }
    }
    if (e + 63 < -16382 || e + 63 > 16383) return false;
    const long double v = std::ldexp(static_cast<long double>(mant), int(e));
    *out = neg ? -v : v;
    return true;
}

// Reads "exponent digits": at most one sign and at least one digit from t[k]; false without a
// digit. Digits stop counting once the value reaches Exp_Cap.
bool read_exponent(std::string_view t, size_t& k, int64_t& exp) {
    bool neg = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
    const size_t first = k;
    exp = 0;
    for (; k < t.size() && is_digit(t[k]); k++)
        if (exp < Exp_Cap) exp = exp * 10 + (t[k] - '0');
    if (neg) exp = -exp;
    return k > first;
}

// D * 10^q for the significant decimal digits D, rounded; q + digits lies in -4934..4935.
bool decimal_to_float(bool neg, Seq_Big d, int64_t q, long double* out) {
    if (q >= 0) {
        for (; q >= 9; q -= 9) bn_mul_small(d, 1000000000, 0);
        uint32_t p = 1;
        for (; q > 0; q--) p *= 10;
        bn_mul_small(d, p, 0);
        return bn_to_float(neg, d, 0, false, out);
    }
    // Enough bits that the quotient keeps 64 and a rounding bit: 2.322 > log2(5).
    const int64_t s =
        std::max<int64_t>(0, (999 - 2322 * q) / 1000 + 68 - int64_t(bn_bit_length(d)));
    bn_shl(d, uint64_t(s));
    bool sticky = false;
    for (int64_t n = -q; n > 0;) {
        const int64_t k = std::min<int64_t>(n, 13);
        uint32_t p = 1;
        for (int64_t i = 0; i < k; i++) p *= 5;
        if (bn_div_small(d, p) != 0) sticky = true;
        n -= k;
    }
    return bn_to_float(neg, d, q - s, sticky, out);
}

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
    long double v = 0;
    if (rest.size() >= 3 && rest[0] == '0' && lower(rest[1]) == 'x' &&
        (is_hex(rest[2]) || (rest[2] == '.' && rest.size() >= 4 && is_hex(rest[3])))) {
        Seq_Big m;
        size_t k = 2;
        bool point = false;
        int64_t after = 0;
        uint32_t chunk = 0; // up to 7 digits gathered before they join m
        int pending = 0;
        for (; k < rest.size() && (is_hex(rest[k]) || (rest[k] == '.' && !point)); k++) {
            if (rest[k] == '.') {
                point = true;
                continue;
            }
            const char c = lower(rest[k]);
            chunk = chunk * 16 + uint32_t(is_digit(c) ? c - '0' : c - 'a' + 10);
            if (point) after++;
            if (++pending == 7) {
                bn_mul_small(m, uint32_t(1) << 28, chunk);
                chunk = 0;
                pending = 0;
            }
        }
        if (pending) bn_mul_small(m, uint32_t(1) << (4 * pending), chunk);
        int64_t exp = 0;
        if (k < rest.size() && lower(rest[k]) == 'p' && !read_exponent(rest, ++k, exp)) return r;
        if (k != rest.size()) return r;
        r.hex_form = true;
        if (!m.empty() && !bn_to_float(neg, m, exp - 4 * after, false, &v)) return r;
    } else {
        if (rest.empty() ||
            !(is_digit(rest[0]) || (rest[0] == '.' && rest.size() > 1 && is_digit(rest[1]))))
            return r;
        size_t k = 0;
        bool point = false;
        int64_t after = 0, digits = 0;
        size_t first_sig = std::string_view::npos, last_sig = 0; // positions in rest
        int64_t last_index = 0; // digits up to and including the last significant one
        for (; k < rest.size() && (is_digit(rest[k]) || (rest[k] == '.' && !point)); k++) {
            if (rest[k] == '.') {
                point = true;
                continue;
            }
            digits++;
            if (point) after++;
            if (rest[k] != '0') {
                if (first_sig == std::string_view::npos) first_sig = k;
                last_sig = k;
                last_index = digits;
            }
        }
        int64_t exp = 0;
        if (digits > 0 && k < rest.size() && lower(rest[k]) == 'e' &&
            !read_exponent(rest, ++k, exp))
            return r;
        if (k != rest.size()) return r;
        r.precision = std::max<int64_t>(after - exp, 0);
        for (size_t z = 0; z + 1 < rest.size() && rest[z] == '0' && is_digit(rest[z + 1]); z++)
            r.lead_zeros++;
        if (first_sig != std::string_view::npos) {
            Seq_Big d;
            int64_t count = 0;
            uint32_t chunk = 0, scale = 1; // up to 9 digits gathered before they join d
            for (size_t i = first_sig; i <= last_sig; i++) {
                if (rest[i] == '.') continue;
                count++;
                chunk = chunk * 10 + uint32_t(rest[i] - '0');
                scale *= 10;
                if (scale == 1000000000) {
                    bn_mul_small(d, scale, chunk);
                    chunk = 0;
                    scale = 1;
                }
            }
            if (scale > 1) bn_mul_small(d, scale, chunk);
            // The decimal exponent of the last significant digit.
            const int64_t q = exp - after + (digits - last_index);
            if (q + count < -4934 || q + count > 4935) return r;
            if (!decimal_to_float(neg, std::move(d), q, &v)) return r;
        }
    }
    r.value = v != 0 ? v : neg ? -0.0L : 0.0L;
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
