// Number text. See float_text.h.
#include "tools/cmd/kt/lib/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kt {

namespace {

// Reads the number at the start of a text, and writes doubles in fixed, exponent or general form.
// Reading is one forward scan that settles how far the number extends before converting just that
// part. The three writers first turn away infinities and NaNs, then get their digits from one
// conversion helper; the general form makes the exponent text first, to learn the exponent by
// which it chooses its layout.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

// at must not exceed t.size(), or the subtraction wraps; w must be lower case, as only the text is
// folded.
bool word_at(std::string_view t, size_t at, std::string_view w) {
    if (t.size() - at < w.size()) return false;
    for (size_t i = 0; i < w.size(); i++)
        if (lower(t[at + i]) != w[i]) return false;
    return true;
}

// Infinities and NaNs: texts callers do not rely on.
std::string special(double v, bool upper) {
    if (std::isnan(v)) return upper ? "NAN" : "NaN";
    return v < 0 ? (upper ? "-INF" : "-Inf") : (upper ? "INF" : "Inf");
}

// to_chars into a buffer as long as the text needs: every digit of the exact value.
std::string chars(double v, std::chars_format fmt, int64_t precision) {
    // Digits before the point of the largest double, the point, a sign and an exponent, plus
    // what the precision asks for.
    size_t cap = 330 + size_t(precision > 0 ? precision : 0);
    std::string s(cap, '\0');
    std::to_chars_result r = precision < 0
                                 ? std::to_chars(s.data(), s.data() + cap, v, fmt)
                                 : std::to_chars(s.data(), s.data() + cap, v, fmt, int(precision));
    s.resize(size_t(r.ptr - s.data()));
    return s;
}

void upper_case(std::string& s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
}

// Drops trailing zeros after a point, then the point itself.
void trim_zeros(std::string& s) {
    // Without this test 100 would lose its zeros and read 1. The point also stops the loop below,
    // so 3.000 ends as 3.
    if (s.find('.') == std::string::npos) return;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
}

} // namespace

Num_Prefix aw_parse_num(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && blank(t[i])) i++;
    bool neg = false, sign = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        neg = t[i] == '-';
        sign = true;
        i++;
    }
    // The words count only after a sign: +inf is read, while inf falls through to the digit scan
    // and gives length 0.
    if (sign && (word_at(t, i, "inf") || word_at(t, i, "nan"))) {
        bool inf = word_at(t, i, "inf");
        size_t end = i + 3;
        if (inf && word_at(t, end, "inity")) end += 5;
        double v = inf ? std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::quiet_NaN();
        return {end, neg ? -v : v};
    }
    // Leaves the sign out, since from_chars refuses a plus; it is applied at the return, which
    // also keeps -0 negative.
    size_t digits_at = i;
    size_t n = 0;
    while (i < t.size() && digit(t[i])) i++, n++;
    if (i < t.size() && t[i] == '.') {
        i++;
        while (i < t.size() && digit(t[i])) i++, n++;
    }
    // n counts digits on both sides of the point, so .5 and 5. pass while a lone point does not.
    if (n == 0) return {};
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        size_t e = i + 1;
        if (e < t.size() && (t[e] == '+' || t[e] == '-')) e++;
        // The exponent is taken only if a digit follows: 1e+ stops after the 1, with length 1.
        if (e < t.size() && digit(t[e])) {
            while (e < t.size() && digit(t[e])) e++;
            i = e;
        }
    }
    double v = 0;
    std::from_chars_result r =
        std::from_chars(t.data() + digits_at, t.data() + i, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone out of range; strtod gives the infinity of an
        // overflow and the (correctly rounded, possibly zero) value of an underflow.
        std::string copy(t.substr(digits_at, i - digits_at));
        v = std::strtod(copy.c_str(), nullptr);
    }
    return {i, neg ? -v : v};
}

std::string aw_float_fixed(double v, int64_t precision) {
    if (!std::isfinite(v)) return special(v, false);
    return chars(v, std::chars_format::fixed, precision);
}

std::string aw_float_exp(double v, int64_t precision, bool upper) {
    if (!std::isfinite(v)) return special(v, upper);
    std::string s = chars(v, std::chars_format::scientific, precision);
    if (upper) upper_case(s);
    return s;
}

std::string aw_float_general(double v, int64_t precision, bool alt, bool upper) {
    if (!std::isfinite(v)) return special(v, upper);
    if (v == 0) {
        if (!alt) return "0";
        std::string s = "0.";
        if (precision > 1) s.append(size_t(precision - 1), '0');
        return s;
    }
    int64_t p = precision >= 2 ? precision : 1;
    // The exponent must be read after rounding: 999999.5 at precision 6 becomes 1.00000e+06, so x
    // is 6 and the exponent form is chosen, not 1000000.
    std::string e = chars(v, std::chars_format::scientific, p - 1);
    int64_t x = std::atoll(e.c_str() + e.rfind('e') + 1);
    std::string s;
    if (x >= -4 && x < p) {
        // p significant digits leave p - 1 - x after the point: 1234.5 at p 6 has x 3, which gives
        // 1234.50, trimmed to 1234.5.
        s = chars(v, std::chars_format::fixed, std::max<int64_t>(p - 1 - x, 0));
        if (!alt) trim_zeros(s);
    } else {
        // Cuts the exponent off first, so trimming works on the digits alone: 1.00000e+10 becomes
        // 1e+10 and the exponent's own zero stays.
        size_t at = e.rfind('e');
        s = e.substr(0, at);
        if (!alt) trim_zeros(s);
        s += e.substr(at);
    }
    if (upper) upper_case(s);
    return s;
}

void aw_keep_point(std::string& digits) {
    if (digits.find('.') != std::string::npos) return;
    size_t at = digits.find_first_of("eE");
    digits.insert(at == std::string::npos ? digits.size() : at, 1, '.');
}

} // namespace kt
