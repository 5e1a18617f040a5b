// Setting values and their checks: every value arrives as text and leaves as the one canonical
// text of its kind, or as a refusal sentence naming the setting and quoting what it was given.
// Entry points: normalise, check, range_text, fmt_f64, quote, trim_space, fold_equal.
// Covered by settings/test/values_test.cpp.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/number.h"
#include "base/text.h"
#include "base/utf8.h"
#include "settings/casefold.h"
#include "settings/numbers.h"
#include "settings/settings.h"

namespace settings {

// ---- Unicode helpers ----

uint32_t fold_cp(uint32_t cp) {
    // ASCII is settled without the table: 'A' to 'Z' move up by 32, so 'K' (75) becomes 'k' (107),
    // and other code points below 0x80 stay as they are.
    if (cp < 'A') return cp;
    if (cp <= 'Z') return cp + 32;
    if (cp < 0x80) return cp;
    // A lower-bound search, so fold_pairs has to be sorted by from in ascending order. It leaves
    // lo at the first entry not below cp, or at fold_pair_count when cp lies past the last one.
    size_t lo = 0, hi = fold_pair_count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (fold_pairs[mid].from < cp) lo = mid + 1;
        else hi = mid;
    }
    // The bound is tested before the entry is read, since lo may be one past the end. A code point
    // without a pair folds to itself.
    return lo < fold_pair_count && fold_pairs[lo].from == cp ? fold_pairs[lo].to : cp;
}

// Compares one decoded sequence at a time without building folded copies. Each side has its own
// index because two code points that fold alike may differ in byte length.
bool fold_equal(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto da = base::utf8_decode(a, i);
        auto db = base::utf8_decode(b, j);
        if (da.valid && db.valid) {
            if (fold_cp(da.cp) != fold_cp(db.cp)) return false;
        } else if (a.substr(i, da.len) != b.substr(j, db.len)) {
            // When either side is ill-formed the raw bytes decide, so a broken sequence matches
            // nothing but the same bytes.
            return false;
        }
        i += da.len;
        j += db.len;
    }
    // Both texts must be used up: "on" against "one" leaves a letter over and is unequal, while
    // two empty texts are equal.
    return i == a.size() && j == b.size();
}

std::string_view trim_space(std::string_view t) { return base::utf8_trim_white_space(t); }

// ASCII is handled byte by byte and the rest by decoded sequence. Printable text passes through,
// and whatever could end the quotes, break the line or stay invisible is escaped.
std::string quote(std::string_view t) {
    std::string out = "\"";
    size_t i = 0;
    while (i < t.size()) {
        unsigned char c = (unsigned char)t[i];
        char buf[16];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                // Control characters without a short escape, and DEL, become two hex digits: byte
                // 0x1B is written as \x1b.
                if (c < 0x20 || c == 0x7F) {
                    std::snprintf(buf, sizeof buf, "\\x%02x", c);
                    out += buf;
                } else {
                    out += (char)c;
                }
            }
            ++i;
            continue;
        }
        auto d = base::utf8_decode(t, i);
        if (!d.valid) {
            // Each byte of an ill-formed sequence is shown as it is.
            for (uint32_t k = 0; k < d.len; ++k) {
                std::snprintf(buf, sizeof buf, "\\x%02x", (unsigned char)t[i + k]);
                out += buf;
            }
        } else if ((d.cp >= 0x80 && d.cp < 0xA0) || d.cp == 0x2028 || d.cp == 0x2029) {
            std::snprintf(buf, sizeof buf, "\\u%04x", d.cp);
            out += buf;
        } else {
            out.append(t.substr(i, d.len));
        }
        // Serves both the ill-formed and the well-formed case, and relies on utf8_decode reporting
        // a length of at least 1; a zero would loop forever.
        i += d.len;
    }
    out += '"';
    return out;
}

// Uses quote as the test for plain text: if it added just the two outer marks, the text goes out
// bare, otherwise in quoted form. So dark mode stays bare, spaces included, while a text holding a
// tab gets quotes and \t.
std::string log_text(std::string_view text) {
    std::string q = quote(text);
    if (q.size() == text.size() + 2 && q.compare(1, text.size(), text) == 0)
        return std::string(text);
    return q;
}

std::string comma_lines(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += ", ";
        else out += c;
    }
    return out;
}

// ---- numbers ----

std::string fmt_f64(double x) {
    if (x == 0) return "0"; // also -0
    // The shortest digits that read back as x, then written out without an exponent: large
    // numbers end in zeros rather than in the digits of their exact binary value.
    char buf[64];
    // For a finite x this gives a mantissa with one digit before the point, then 'e' and a signed
    // exponent, such as 1.5e+03. The steps below take that layout apart, so they need the 'e' to
    // be there.
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    if (r.ec != std::errc()) return "0";
    std::string_view sci(buf, (size_t)(r.ptr - buf));
    size_t e = sci.find('e');
    std::string_view mant = sci.substr(0, e);
    // atoi needs a terminated string, which a view into buf is not, hence the copy.
    int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    std::string out;
    if (mant[0] == '-') {
        out += '-';
        mant.remove_prefix(1);
    }
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    // For 1500 the digits are 15 and exp is 3, so point is 4 and two zeros are appended. For 0.05
    // the digit is 5 and exp is -2, so point is -1 and one zero goes between "0." and the 5. For
    // 12.5 point is 2, inside 125.
    int point = exp + 1; // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string((size_t)-point, '0') + digits;
    } else if ((size_t)point >= digits.size()) {
        out += digits + std::string((size_t)point - digits.size(), '0');
    } else {
        out += digits.substr(0, (size_t)point) + "." + digits.substr((size_t)point);
    }
    return out;
}

// Scans the whole text against its own grammar before converting, so words such as inf and nan,
// which from_chars would take, are refused. "5." and ".5" pass. On false, *out is left untouched.
bool parse_finite(std::string_view t, double* out) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    // Conversion starts after the sign because from_chars does not accept a leading '+'; the sign
    // is put back at the end.
    size_t mant = i;
    long int_digits = 0, lead_zeros = 0; // for telling overflow from underflow
    bool seen_nonzero = false, any_digit = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        any_digit = true;
        if (t[i] != '0') seen_nonzero = true;
        // Leading zeros are not counted, so 007 has one integer digit.
        if (seen_nonzero) ++int_digits;
        ++i;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            any_digit = true;
            if (t[i] != '0') seen_nonzero = true;
            else if (!seen_nonzero) ++lead_zeros;
            ++i;
        }
    }
    // Refuses texts such as ".", "+" and "e5", which have no digit in the mantissa.
    if (!any_digit) return false;
    long exp10 = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool eneg = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) eneg = t[i++] == '-';
        if (i == t.size()) return false;
        for (; i < t.size(); ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            // Growth stops once the exponent reaches six digits, so a long one cannot overflow the
            // long, yet the remaining characters are still checked to be digits.
            if (exp10 < 100000) exp10 = exp10 * 10 + (t[i] - '0');
        }
        if (eneg) exp10 = -exp10;
    }
    if (i != t.size()) return false;
    double v = 0;
    auto r = std::from_chars(t.data() + mant, t.data() + t.size(), v, std::chars_format::general);
    if (r.ptr != t.data() + t.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // A zero mantissa is zero whatever its exponent, so it is not refused as too large.
        if (!seen_nonzero) v = 0;
        else {
            // from_chars reports overflow and underflow with the same error, so the decimal size
            // tells them apart: 1e400 gives 1 + 400 = 401 and is refused, 1e-400 gives 1 - 400 =
            // -399 and becomes 0.
            long magnitude = (int_digits > 0 ? int_digits : -lead_zeros) + exp10;
            if (magnitude > 0) return false; // too large to be finite
            v = 0;                           // too small: rounds to zero
        }
    } else if (r.ec != std::errc()) {
        return false;
    }
    if (!std::isfinite(v)) return false;
    *out = neg ? -v : v;
    return true;
}

// min below max marks a setting with limits; otherwise there is no range to name. Limits 0 and 500
// with unit ms give "0 to 500 ms".
std::string range_text(const Setting_Desc& s) {
    std::string suffix = s.unit.empty() ? std::string() : " " + std::string(s.unit);
    if (s.min < s.max) return fmt_f64(s.min) + " to " + fmt_f64(s.max) + suffix;
    return "a number" + suffix;
}

static Checked refuse(std::string message) {
    return Checked{std::string(), false, std::move(message)};
}
static Checked accept(std::string text) { return Checked{std::move(text), true, std::string()}; }

static std::string key_text(const Setting_Desc& s) { return std::string(s.key); }

// The range rule shared by Int and Float: true when v may stand (possibly clamped).
static bool in_range(const Setting_Desc& s, double* v) {
    // Without min below max there are no limits and every value stands. With limits 0 to 10 and
    // clamp set, 12 is changed to 10 through v; without clamp it is refused and v is unchanged.
    if (!(s.min < s.max)) return true;
    if (*v >= s.min && *v <= s.max) return true;
    if (!s.clamp) return false;
    *v = *v < s.min ? s.min : s.max;
    return true;
}

// Judges the trimmed text but quotes the untrimmed one in refusals. r may be null, in which case a
// Choice is checked against its fixed list alone.
Checked normalise(const Setting_Desc& s, std::string_view text, Registry* r) {
    std::string_view t = trim_space(text);
    const std::string key = key_text(s);
    switch (s.kind) {
    case Kind::Bool: {
        // Only ASCII letters lower-case into these words, so ASCII lowering decides exactly as
        // full Unicode lowering would.
        std::string low(t);
        for (char& c : low)
            if (c >= 'A' && c <= 'Z') c = char(c + 32);
        if (low == "true" || low == "yes" || low == "on" || low == "1") return accept("on");
        if (low == "false" || low == "no" || low == "off" || low == "0") return accept("off");
        return refuse(key + " takes on or off, not " + quote(text));
    }
    case Kind::Int: {
        int64_t v;
        if (!base::parse_int(t, &v))
            return refuse(key + " takes a whole number (" + range_text(s) + "), not " +
                          quote(text));
        // The double is used for comparing with the limits; an accepted value is printed from the
        // integer, so large numbers keep digits a double would round away.
        double dv = (double)v;
        if (s.min < s.max && (dv < s.min || dv > s.max)) {
            if (!s.clamp) return refuse(key + " takes " + range_text(s) + ", not " + quote(text));
            v = (int64_t)std::trunc(dv < s.min ? s.min : s.max);
        }
        return accept(base::str_printf("%lld", (long long)v));
    }
    case Kind::Float: {
        double v;
        if (!parse_finite(t, &v))
            return refuse(key + " takes a number (" + range_text(s) + "), not " + quote(text));
        if (!in_range(s, &v))
            return refuse(key + " takes " + range_text(s) + ", not " + quote(text));
        return accept(fmt_f64(v));
    }
    case Kind::Choice: {
        // Owns the strings that allowed points to after the hook has run, so it must live as long
        // as allowed.
        Text_List computed;
        std::vector<std::string_view> allowed(s.choices.begin(), s.choices.end());
        if (r && s.choices_of) {
            (void)s.choices_of(*r, &computed);
            // The computed list replaces the fixed choices instead of adding to them.
            allowed.assign(computed.begin(), computed.end());
        }
        // The answer is the spelling in the list, not the one given: DARK against a listed dark is
        // stored as dark. The first match wins.
        for (std::string_view c : allowed)
            if (fold_equal(c, t)) return accept(std::string(c));
        std::string joined;
        for (size_t i = 0; i < allowed.size(); ++i) {
            if (i) joined += ", ";
            joined += allowed[i];
        }
        return refuse(key + " takes one of " + joined + ", not " + quote(text));
    }
    case Kind::Text:
        // Trimming has already happened, so this looks for breaks inside the text. Empty text is
        // accepted here, unlike for List.
        if (t.find_first_of("\r\n") != std::string_view::npos)
            return refuse(key + " takes one line of text");
        return accept(std::string(t));
    case Kind::Colour: {
        std::string digits;
        bool ok = !t.empty() && t[0] == '#';
        if (ok) {
            for (char c : t.substr(1)) {
                if (c >= 'A' && c <= 'F') c = char(c + 32);
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                    ok = false;
                    break;
                }
                digits += c;
            }
        }
        // Short colours are widened by doubling each digit, so #1AF is stored as #11aaff. Lengths
        // other than 3, 6 and 8 are refused.
        if (ok && digits.size() == 3) {
            std::string out = "#";
            for (char c : digits) out.append(2, c);
            return accept(out);
        }
        if (ok && (digits.size() == 6 || digits.size() == 8)) return accept("#" + digits);
        return refuse(key + " takes a colour as #rrggbb or #rrggbbaa, not " + quote(text));
    }
    case Kind::List:
        if (t.empty() || t.find_first_of("\r\n") != std::string_view::npos)
            return refuse(key + " takes one non-empty line per item");
        return accept(std::string(t));
    }
    return refuse("unknown kind");
}

// Runs the rules of the kind first, then the setting's own hook, which therefore sees the
// canonical text and not what was typed.
Checked check(Registry& r, const Setting_Desc& s, std::string_view text) {
    Checked c = normalise(s, text, &r);
    if (!c.ok && s.kind == Kind::Choice && s.validate) {
        // A choice whose owner takes more than the listed values (a wider number range, other
        // spellings of a choice): the hook decides, and the text is kept as written.
        bool ok = false;
        std::string_view t = trim_space(text);
        // ok starts false, so the hook has to accept actively. Its message is dropped, and on
        // refusal the sentence listing the choices stands.
        s.validate(r, s, t, &ok);
        if (ok) return accept(std::string(t));
        return c;
    }
    if (!c.ok || !s.validate) return c;
    // Here ok starts true, so the hook has to object actively.
    bool ok = true;
    std::string message = s.validate(r, s, c.text, &ok);
    if (ok) return c;
    // A hook may refuse without giving a reason; the caller still gets a sentence, quoting the
    // text as given.
    if (message.empty()) message = key_text(s) + " does not take " + quote(text);
    return refuse(std::move(message));
}

} // namespace settings
