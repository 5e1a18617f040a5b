// printf and echo: a format applied to the arguments (repeated while arguments are left), and
// the words given, with the backslash escapes both share. Numbers are read as C does (with
// warnings for text that is no clean number) and printed without any locale; floating values
// are doubles, written with every exact digit asked for. Rows in
// tools/cmd/test/printf_test.cpp.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/float_text.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"
#include "tools/cmd/kt/table.h"

namespace kt {

namespace {

constexpr char printf_help[] = "Usage: printf FORMAT [ARGUMENT]...\n"
                               "  or:  printf OPTION\n"
                               "Print ARGUMENT(s) using FORMAT, or do what OPTION says:\n"
                               "\n"
                               "      --help        show this help and exit\n"
                               "      --version     show the version and exit\n";

constexpr char echo_help[] =
    "Usage: echo [SHORT-OPTION]... [STRING]...\n"
    "  or:  echo LONG-OPTION\n"
    "Print the STRING(s) to standard output.\n"
    "\n"
    "  -n             do not output the trailing newline\n"
    "  -e             enable interpretation of backslash escapes\n"
    "  -E             disable interpretation of backslash escapes (default)\n"
    "      --help     show this help and exit\n"
    "      --version  show the version and exit\n";

struct Pass_Out;

// The run, reached through the context: a warning was given (status 1), echo is running (\u and
// \U are no escapes), \c stopped the output, the locale's text is UTF-8; and the running pass's
// output, handed on before a warning so that the two come in order.
struct Pf_Run {
    bool error = false, echo_mode = false, stop = false, utf8 = false;
    Pass_Out* pass = nullptr;
};
Pf_Run& pf(Tool_Ctx& cx) { return *static_cast<Pf_Run*>(cx.cmd_run); }

// Makes the run the context's for as long as the command runs.
struct Run_Here {
    Tool_Ctx& cx;
    void* before;
    Run_Here(Tool_Ctx& c, Pf_Run* run) : cx(c), before(c.cmd_run) { c.cmd_run = run; }
    ~Run_Here() { cx.cmd_run = before; }
};

// Widths and precisions beyond this are refused (C's printf takes them as int).
constexpr int64_t Field_Max = std::numeric_limits<int>::max();
// The pass's output goes on to the output layer once it holds this much, so a huge field is
// never held whole.
constexpr size_t Pass_Flush = 1 << 20;
// Exact digits of a double end within this many places after the point (the smallest subnormal
// has 1074) and within this many significant digits (767): beyond, every digit is 0.
constexpr int64_t Fixed_Exact_Max = 1100;
constexpr int64_t Exp_Exact_Max = 800;

enum class Esc_Mode : uint8_t { Format, Argument };

// The output of a pass, handed on in pieces when it grows large.
struct Pass_Out {
    std::string buf;
    void add(Tool_Ctx& cx, std::string_view s) {
        buf.append(s);
        if (buf.size() >= Pass_Flush) hand_on(cx);
    }
    void add(char c) { buf.push_back(c); }
    void fill(Tool_Ctx& cx, char c, uint64_t n) {
        while (n > 0) {
            size_t k = size_t(std::min<uint64_t>(n, Pass_Flush));
            buf.append(k, c);
            n -= k;
            if (buf.size() >= Pass_Flush) hand_on(cx);
        }
    }
    void hand_on(Tool_Ctx& cx) {
        out_bytes(cx, buf);
        buf.clear();
    }
};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }
bool is_oct(char c) { return c >= '0' && c <= '7'; }

[[noreturn]] void missing_hex(Tool_Ctx& cx) {
    fail(cx, "missing hexadecimal number in escape");
    finish(cx, 1);
}

void put_code_point(Tool_Ctx& cx, Pass_Out& out, uint32_t cp) {
    if (pf(cx).utf8) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        char b[4];
        out.add(cx, std::string_view(b, base::utf8_encode(cp, b)));
    } else if (cp <= 127) {
        out.add(char(cp));
    } else {
        char b[16];
        int n = cp < 0x10000 ? snprintf(b, sizeof b, "\\u%04X", cp)
                             : snprintf(b, sizeof b, "\\U%08X", cp);
        out.add(cx, std::string_view(b, size_t(n)));
    }
}

// One escape: `rest` holds the bytes after the backslash. Returns how many of them it used; 0
// means only a backslash was written.
size_t pf_escape(Tool_Ctx& cx, Pass_Out& out, std::string_view rest, Esc_Mode mode) {
    if (rest.empty()) {
        out.add('\\');
        return 0;
    }
    char c = rest[0];
    if (const char* f = std::strchr("abefnrtv", c); f && c) {
        out.add("\a\b\33\f\n\r\t\v"[f - "abefnrtv"]);
        return 1;
    }
    switch (c) {
    case '\\': out.add('\\'); return 1;
    case '"':
        if (mode == Esc_Mode::Format) {
            out.add('"');
            return 1;
        }
        break;
    case 'c': pf(cx).stop = true; return 1;
    case 'x': {
        size_t n = 0;
        int v = 0;
        while (n < 2 && 1 + n < rest.size() && is_hex(rest[1 + n]))
            v = v * 16 + hex_value(rest[1 + n++]);
        if (n == 0) {
            if (mode == Esc_Mode::Format) missing_hex(cx);
            out.add(cx, "\\x");
            return 1;
        }
        out.add(char(v));
        return 1 + n;
    }
    case 'u':
    case 'U': {
        if (pf(cx).echo_mode) break;
        size_t want = c == 'u' ? 4 : 8;
        uint32_t v = 0;
        for (size_t i = 0; i < want; i++) {
            if (1 + i >= rest.size() || !is_hex(rest[1 + i])) missing_hex(cx);
            v = v * 16 + uint32_t(hex_value(rest[1 + i]));
        }
        put_code_point(cx, out, v);
        return 1 + want;
    }
    default:
        if (is_oct(c)) {
            // In a format the escape is the digit and up to two more; in an argument "\0" is
            // followed by up to three more, "\1" to "\7" by up to two.
            size_t first = mode == Esc_Mode::Argument && c == '0' ? 1 : 0;
            size_t limit = first + 3, n = first;
            unsigned v = 0;
            while (n < limit && n < rest.size() && is_oct(rest[n]))
                v = v * 8 + unsigned(rest[n++] - '0');
            out.add(char(v & 0xFF));
            return n;
        }
        break;
    }
    out.add('\\');
    return 0;
}

// The text with its escapes done (Argument mode); stops at \c.
void escape_all(Tool_Ctx& cx, Pass_Out& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size() && !pf(cx).stop) {
        const void* bs = std::memchr(s.data() + i, '\\', s.size() - i);
        size_t end = bs ? size_t(static_cast<const char*>(bs) - s.data()) : s.size();
        out.add(cx, s.substr(i, end - i));
        if (!bs) return;
        if (end + 1 >= s.size()) {
            out.add('\\');
            return;
        }
        i = end + 1 + pf_escape(cx, out, s.substr(end + 1), Esc_Mode::Argument);
    }
}

// ---- Numeric arguments ----------------------------------------------------------------------

void warn(Tool_Ctx& cx, std::string_view arg, const char* what) {
    if (pf(cx).pass) pf(cx).pass->hand_on(cx);
    fail(cx, "%s: %s", quote(arg).data(), what);
    pf(cx).error = true;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The value of a character constant ("'A" or "\"A"), with the warning for what follows it.
int64_t char_constant(Tool_Ctx& cx, std::string_view arg) {
    if (arg.size() < 2) return 0;
    std::string_view rest = arg.substr(1);
    int64_t v;
    size_t used = 1;
    if (pf(cx).utf8 && uint8_t(rest[0]) >= 0x80) {
        base::Utf8_Decoded d = base::utf8_decode(rest, 0);
        v = d.valid ? int64_t(d.cp) : 0xFFFD;
        used = d.valid ? size_t(d.len) : 1;
    } else {
        v = uint8_t(rest[0]);
    }
    if (used < rest.size()) warn(cx, arg, "value not completely converted");
    return v;
}

struct Int_Read {
    uint64_t magnitude = 0;
    bool neg = false, digits = false, overflow = false;
    size_t end = 0; // past the digits
};

// Blanks, a sign ("-" only when `allow_minus`), a base prefix, digits.
Int_Read read_int(std::string_view t, bool allow_minus) {
    Int_Read r;
    size_t i = 0;
    while (i < t.size() && blank(t[i])) i++;
    if (i < t.size() && (t[i] == '+' || (allow_minus && t[i] == '-'))) r.neg = t[i++] == '-';
    unsigned base = 10;
    if (i + 2 < t.size() + 1 && i + 1 < t.size() && t[i] == '0' && (t[i + 1] | 0x20) == 'x' &&
        i + 2 < t.size() && is_hex(t[i + 2])) {
        base = 16;
        i += 2;
    } else if (i < t.size() && t[i] == '0') {
        base = 8;
    }
    for (; i < t.size(); i++) {
        char c = t[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = unsigned(c - '0');
        else if (base == 16 && is_hex(c)) d = unsigned(hex_value(c));
        else break;
        if (d >= base) break;
        r.digits = true;
        if (r.magnitude > (UINT64_MAX - d) / base) r.overflow = true;
        else r.magnitude = r.magnitude * base + d;
    }
    r.end = i;
    return r;
}

struct Int_Arg {
    int64_t value = 0;
    bool ok = true;
};

Int_Arg pf_arg_int(Tool_Ctx& cx, std::string_view arg) {
    if (arg.empty()) return {};
    if (arg[0] == '\'' || arg[0] == '"') return {char_constant(cx, arg), true};
    Int_Read r = read_int(arg, true);
    if (!r.digits) {
        warn(cx, arg, "expected a numeric value");
        return {0, false};
    }
    if (r.end < arg.size()) warn(cx, arg, "value not completely converted");
    uint64_t limit = r.neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    if (r.overflow || r.magnitude > limit) {
        warn(cx, arg, strerror(ERANGE));
        return {r.neg ? INT64_MIN : INT64_MAX, false};
    }
    return {r.neg ? int64_t(0 - r.magnitude) : int64_t(r.magnitude), true};
}

uint64_t pf_arg_uint(Tool_Ctx& cx, std::string_view arg) {
    size_t i = 0;
    while (i < arg.size() && blank(arg[i])) i++;
    if (i == arg.size() || arg[i] == '-' || arg[0] == '\'' || arg[0] == '"')
        return uint64_t(pf_arg_int(cx, arg).value);
    Int_Read r = read_int(arg, false);
    if (!r.digits) {
        warn(cx, arg, "expected a numeric value");
        return 0;
    }
    if (r.end < arg.size()) warn(cx, arg, "value not completely converted");
    if (r.overflow) {
        warn(cx, arg, strerror(ERANGE));
        return UINT64_MAX;
    }
    return r.magnitude;
}

std::string lower_text(std::string_view s) {
    std::string l(s);
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return l;
}

double pf_arg_float(Tool_Ctx& cx, std::string_view arg) {
    if (arg.empty()) return 0;
    if (arg[0] == '\'' || arg[0] == '"') return double(char_constant(cx, arg));
    size_t i = 0;
    while (i < arg.size() && blank(arg[i])) i++;
    size_t j = i;
    while (j < arg.size() && (arg[j] == '+' || arg[j] == '-')) j++;
    if (arg.size() - j >= 3 && arg[j] == '0' && (arg[j + 1] | 0x20) == 'x') {
        Int_Arg v = pf_arg_int(cx, arg);
        return v.ok ? double(v.value) : 0.0;
    }
    Num_Prefix p = aw_parse_num(arg);
    std::string low = lower_text(arg);
    if (p.len == 0) {
        std::string_view rest = low;
        bool neg = !rest.empty() && rest[0] == '-';
        while (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
        if (rest == "inf" || rest == "infinity")
            return neg ? -std::numeric_limits<double>::infinity()
                       : std::numeric_limits<double>::infinity();
        if (rest == "nan") return std::numeric_limits<double>::quiet_NaN();
        warn(cx, arg, "expected a numeric value");
        return 0;
    }
    if (p.len < arg.size()) warn(cx, arg, "value not completely converted");
    if (std::isinf(p.value) && low.find("inf") == std::string::npos)
        warn(cx, arg, strerror(ERANGE));
    return p.value;
}

// ---- Conversions ----------------------------------------------------------------------------

struct Directive {
    std::string_view flags;
    int64_t width = -1;
    bool has_width = false;
    int64_t precision = -1;
    bool has_precision = false;
    char conv = 0;
    bool flag(char c) const { return flags.find(c) != std::string_view::npos; }
};

// Characters of a text for padding: UTF-8 characters in a UTF-8 locale, else bytes.
uint64_t text_width(Tool_Ctx& cx, std::string_view s) {
    if (!pf(cx).utf8) return s.size();
    uint64_t n = 0;
    for (size_t i = 0; i < s.size();) {
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        i += d.valid ? size_t(d.len) : 1;
        n++;
    }
    return n;
}

// A field's text: `head`, then `zeros` zeros, then `tail`; long runs of zeros (a huge precision)
// are never held whole.
struct Field {
    std::string head;
    uint64_t zeros = 0;
    std::string tail;
    uint64_t size() const { return head.size() + zeros + tail.size(); }
};

void pf_pad(Tool_Ctx& cx, Pass_Out& out, const Directive& d, bool numeric, const Field& f) {
    bool left = d.flag('-') || d.width < 0;
    uint64_t width = d.has_width ? uint64_t(d.width < 0 ? -d.width : d.width) : 0;
    uint64_t len = numeric ? f.size() : text_width(cx, f.head);
    uint64_t pad = len >= width ? 0 : width - len;
    size_t split = 0; // where zeros of the 0 flag go: after a sign and a "0x"
    bool zero_fill = pad > 0 && numeric && !left && d.flag('0');
    if (zero_fill) {
        std::string_view h = f.head;
        if (!h.empty() && (h[0] == ' ' || h[0] == '+' || h[0] == '-')) split = 1;
        if (h.size() >= split + 2 && h[split] == '0' && (h[split + 1] | 0x20) == 'x') split += 2;
    }
    if (!left && !zero_fill) out.fill(cx, ' ', pad);
    out.add(cx, std::string_view(f.head).substr(0, split));
    if (zero_fill) out.fill(cx, '0', pad);
    out.add(cx, std::string_view(f.head).substr(split));
    out.fill(cx, '0', f.zeros);
    out.add(cx, f.tail);
    if (left) out.fill(cx, ' ', pad);
}

void pf_pad(Tool_Ctx& cx, Pass_Out& out, const Directive& d, bool numeric, std::string_view text) {
    Field f;
    f.head = text;
    pf_pad(cx, out, d, numeric, f);
}

std::string sign_prefix(bool neg, const Directive& d) {
    if (neg) return "-";
    if (d.flag('+')) return "+";
    if (d.flag(' ')) return " ";
    return "";
}

// Digits of a magnitude, with zeros in front up to the precision; `prefix` (a sign or "0x")
// goes before the zeros.
Field pf_int_text(uint64_t m, unsigned base, const Directive& d, std::string prefix) {
    char digits[70];
    char* end = std::to_chars(digits, digits + sizeof digits, m, int(base)).ptr;
    Field f;
    f.head = std::move(prefix);
    f.tail.assign(digits, end);
    if (d.has_precision) {
        if (m == 0 && d.precision == 0) f.tail.clear();
        if (d.precision > int64_t(f.tail.size())) f.zeros = uint64_t(d.precision) - f.tail.size();
    }
    return f;
}

// Digits past what a double has exactly are all 0: the exact text at a bounded precision, and
// the zeros past it counted (before the exponent, when there is one).
Field many_digits(double v, char conv, int64_t p, bool alt) {
    bool upper = conv >= 'A' && conv <= 'Z';
    char c = char(conv | 0x20);
    int64_t bound = c == 'f' ? Fixed_Exact_Max : Exp_Exact_Max;
    Field f;
    if (p <= bound || (c == 'g' && !alt)) {
        p = std::min(p, bound);
        f.head = c == 'f'   ? aw_float_fixed(v, p)
                 : c == 'e' ? aw_float_exp(v, p, upper)
                            : aw_float_general(v, p, alt, upper);
        // "#" gives %f of precision 0 its point; it changes nothing for %e, and for %g only
        // keeps the trailing zeros.
        if (alt && c == 'f') aw_keep_point(f.head);
        return f;
    }
    std::string s = c == 'f'   ? aw_float_fixed(v, bound)
                    : c == 'e' ? aw_float_exp(v, bound, upper)
                               : aw_float_general(v, bound, true, upper);
    size_t at = s.find(upper ? 'E' : 'e');
    if (at == std::string::npos) at = s.size();
    f.head = s.substr(0, at);
    f.zeros = uint64_t(p - bound);
    f.tail = s.substr(at);
    return f;
}

// %a of a finite value v >= 0: v = m * 2^e with m in [0.5, 1), the leading hexadecimal digit
// that of 16 * m (8 to F), then the digits of the fraction left. A precision cuts the digits
// there (the rest is dropped, not rounded); without one they go on while the fraction is not 0.
Field pf_hex_float(double v, const Directive& d, bool upper) {
    Field f;
    if (v == 0) {
        f.head = upper ? "0X0P+0" : "0x0p+0";
        return f;
    }
    const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int e = 0;
    double m = std::frexp(v, &e); // exact, subnormals too
    double x = m * 16;
    int lead = int(x);
    double frac = x - lead;
    f.head = upper ? "0X" : "0x";
    f.head += hex[lead];
    // A double's fraction ends within 13 digits after the leading one; a longer precision
    // asks for zeros, which the field keeps as a count.
    int64_t want = d.has_precision && d.precision >= 0 ? d.precision : -1;
    std::string digits;
    while (frac > 0 && (want < 0 ? digits.size() < 16 : int64_t(digits.size()) < want)) {
        double y = frac * 16;
        int dig = int(y);
        digits += hex[dig];
        frac = y - dig;
    }
    if (want > int64_t(digits.size())) f.zeros = uint64_t(want - int64_t(digits.size()));
    if (!digits.empty() || f.zeros) f.head += "." + digits;
    int64_t exp = int64_t(e) - 4;
    f.tail = std::string(upper ? "P" : "p") + (exp >= 0 ? "+" : "") + std::to_string(exp);
    return f;
}

// A float conversion: sign, then the body (inf and nan padded with spaces only).
void put_float(Tool_Ctx& cx, Pass_Out& out, const Directive& d, double v) {
    bool upper = d.conv >= 'A' && d.conv <= 'Z';
    bool neg = std::signbit(v) && !std::isnan(v);
    std::string sign = sign_prefix(neg, d);
    double a = std::fabs(v);
    if (!std::isfinite(a)) {
        sign += std::isnan(a) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        return pf_pad(cx, out, d, false, sign);
    }
    int64_t p = d.has_precision ? d.precision : 6;
    Field f;
    switch (d.conv | 0x20) {
    case 'f': f = many_digits(a, 'f', p, d.flag('#')); break;
    case 'e':
    case 'g': f = many_digits(a, d.conv, p, d.flag('#')); break;
    default: f = pf_hex_float(a, d, upper); break;
    }
    f.head.insert(0, sign);
    pf_pad(cx, out, d, true, f);
}

// The first character of an argument (a NUL byte for an empty one).
std::string_view first_char(Tool_Ctx& cx, std::string_view arg) {
    if (arg.empty()) return std::string_view("\0", 1);
    if (pf(cx).utf8 && uint8_t(arg[0]) >= 0x80) {
        base::Utf8_Decoded d = base::utf8_decode(arg, 0);
        return arg.substr(0, d.valid ? size_t(d.len) : 1);
    }
    return arg.substr(0, 1);
}

// A directive printf cannot carry out, in the words coreutils' printf uses (scripts match on
// them, and the tests compare them byte for byte).
constexpr const char* bad_directive = "%s: invalid conversion specification";

// Ends the command after a bad directive or field: the pass's output goes out first.
[[noreturn]] void bad_format(Tool_Ctx& cx, Pass_Out& out, const char* fmt, std::string_view what) {
    out.hand_on(cx);
    fail(cx, fmt, std::string(what).c_str());
    finish(cx, 1);
}

// A width or precision in the format: decimal digits, refused past what C's printf takes.
int64_t field_number(Tool_Ctx& cx, Pass_Out& out, std::string_view digits, bool width) {
    uint64_t v = 0;
    for (char c : digits) {
        v = v * 10 + uint64_t(c - '0');
        if (v > uint64_t(Field_Max)) {
            std::string q(quote(digits));
            bad_format(cx, out, width ? "invalid field width: %s" : "invalid precision: %s", q);
        }
    }
    return int64_t(v);
}

// An integer conversion with a precision drops the 0 flag.
Directive int_directive(const Directive& d) {
    Directive e = d;
    if (d.has_precision) {
        thread_local std::string flags;
        flags.clear();
        for (char f : d.flags)
            if (f != '0') flags += f;
        e.flags = flags;
    }
    return e;
}

// One pass of the format over the arguments; returns how many it took.
size_t pf_format(Tool_Ctx& cx, Pass_Out& out, std::string_view fmt,
                 std::span<const std::string_view> args) {
    size_t used = 0;
    auto next = [&]() -> std::string_view {
        return used < args.size() ? args[used++] : std::string_view();
    };
    auto star = [&](bool width) {
        std::string_view a = next();
        Int_Arg v = pf_arg_int(cx, a);
        if (v.value > Field_Max || v.value < -Field_Max) {
            std::string q(quote(a));
            bad_format(cx, out, width ? "invalid field width: %s" : "invalid precision: %s", q);
        }
        return v.value;
    };
    size_t i = 0;
    while (i < fmt.size() && !pf(cx).stop) {
        char c = fmt[i];
        if (c == '\\') {
            i += 1 + pf_escape(cx, out, fmt.substr(i + 1), Esc_Mode::Format);
            continue;
        }
        if (c != '%') {
            size_t end = i;
            while (end < fmt.size() && fmt[end] != '%' && fmt[end] != '\\') end++;
            out.add(cx, fmt.substr(i, end - i));
            i = end;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out.add('%');
            i += 2;
            continue;
        }
        size_t start = i++;
        Directive d;
        size_t f0 = i;
        while (i < fmt.size() && std::strchr(" #'+-0", fmt[i]) && fmt[i]) i++;
        d.flags = fmt.substr(f0, i - f0);
        if (i < fmt.size() && fmt[i] == '*') {
            d.width = star(true);
            d.has_width = true;
            i++;
        } else if (i < fmt.size() && fmt[i] >= '1' && fmt[i] <= '9') {
            size_t w0 = i;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') i++;
            d.width = field_number(cx, out, fmt.substr(w0, i - w0), true);
            d.has_width = true;
        }
        bool precision_written = false;
        if (i < fmt.size() && fmt[i] == '.') {
            i++;
            d.has_precision = precision_written = true;
            if (i < fmt.size() && fmt[i] == '*') {
                // A negative one stays: %s prints nothing, %f and %e the shortest digits that
                // read back, %g one digit, and integers lose the 0 flag.
                d.precision = star(false);
                i++;
            } else {
                size_t p0 = i;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') i++;
                d.precision = field_number(cx, out, fmt.substr(p0, i - p0), false);
            }
        }
        while (i < fmt.size() && std::strchr("hjlLtz", fmt[i]) && fmt[i]) i++;
        if (i >= fmt.size()) bad_format(cx, out, bad_directive, fmt.substr(start));
        d.conv = fmt[i++];
        std::string_view directive = fmt.substr(start, i - start);
        switch (d.conv) {
        case 'd':
        case 'i': {
            Int_Arg v = pf_arg_int(cx, next());
            uint64_t m = v.value < 0 ? uint64_t(0) - uint64_t(v.value) : uint64_t(v.value);
            pf_pad(cx, out, int_directive(d), true,
                   pf_int_text(m, 10, d, sign_prefix(v.value < 0, d)));
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t m = pf_arg_uint(cx, next());
            unsigned base = d.conv == 'o' ? 8 : d.conv == 'u' ? 10 : 16;
            std::string prefix = d.flag('#') && m != 0 && d.conv != 'u' && d.conv != 'o'
                                     ? (d.conv == 'x' ? "0x" : "0X")
                                     : "";
            Field f = pf_int_text(m, base, d, prefix);
            // "#" makes the first octal digit of a value other than 0 a 0; a zero that
            // precision 0 took away stays away.
            if (d.conv == 'o' && d.flag('#') && m != 0 && f.zeros == 0 &&
                (f.tail.empty() || f.tail[0] != '0'))
                f.tail.insert(0, "0");
            if (d.conv == 'X')
                for (char& ch : f.tail)
                    if (ch >= 'a' && ch <= 'z') ch = char(ch - 32);
            pf_pad(cx, out, int_directive(d), true, f);
            break;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': put_float(cx, out, d, pf_arg_float(cx, next())); break;
        case 's': {
            std::string_view a = next();
            if (d.has_precision && d.precision < int64_t(a.size()))
                a = a.substr(0, size_t(std::max<int64_t>(d.precision, 0)));
            pf_pad(cx, out, d, false, a);
            break;
        }
        case 'b': {
            std::string_view a = next();
            Pass_Out text;
            escape_all(cx, text, a);
            std::string_view t = text.buf;
            if (d.has_precision && d.precision < int64_t(t.size()))
                t = t.substr(0, size_t(std::max<int64_t>(d.precision, 0)));
            pf_pad(cx, out, d, false, t);
            if (pf(cx).stop) return used;
            break;
        }
        case 'c': pf_pad(cx, out, d, false, first_char(cx, next())); break;
        case 'q':
            if (!d.flags.empty() || d.has_width || precision_written)
                bad_format(cx, out, bad_directive, directive);
            out.add(cx, quotef(cx, next()));
            break;
        default: bad_format(cx, out, bad_directive, directive);
        }
    }
    return used;
}

int printf_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Pf_Run run;
    run.utf8 = locale_is_utf8(cx);
    Run_Here here(cx, &run);
    if (args.size() == 1 && args[0] == "--help") {
        print_help(cx, printf_help);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        print_version(cx);
        return 0;
    }
    if (!args.empty() && args[0] == "--") args = args.subspan(1);
    if (args.empty()) {
        fail_usage(cx, "missing operand");
        return 1;
    }
    std::string_view fmt = args[0];
    std::span<const std::string_view> rest = args.subspan(1);
    Pass_Out out;
    pf(cx).pass = &out;
    for (;;) {
        size_t used = pf_format(cx, out, fmt, rest);
        out.hand_on(cx);
        if (pf(cx).stop || used == 0) break;
        rest = rest.subspan(used);
        if (rest.empty()) break;
    }
    return pf(cx).error ? 1 : 0;
}

int echo_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Pf_Run run;
    run.utf8 = locale_is_utf8(cx);
    Run_Here here(cx, &run);
    if (args.size() == 1 && args[0] == "--help") {
        print_help(cx, echo_help);
        return 0;
    }
    if (args.size() == 1 && args[0] == "--version") {
        print_version(cx);
        return 0;
    }
    bool newline = true, escapes = false;
    size_t k = 0;
    for (; k < args.size(); k++) {
        std::string_view a = args[k];
        if (a.size() < 2 || a[0] != '-' || a.find_first_not_of("neE", 1) != std::string_view::npos)
            break;
        for (char c : a.substr(1)) {
            if (c == 'n') newline = false;
            else escapes = c == 'e';
        }
    }
    pf(cx).echo_mode = true;
    Pass_Out out;
    for (size_t i = k; i < args.size(); i++) {
        if (i > k) out.add(' ');
        if (escapes) escape_all(cx, out, args[i]);
        else out.add(cx, args[i]);
        if (pf(cx).stop) {
            out.hand_on(cx);
            return 0;
        }
    }
    if (newline) out.add('\n');
    out.hand_on(cx);
    return 0;
}

} // namespace

Tool_Cmd printf_cmd() { return {"printf", printf_main, "print with a format", false, printf_help}; }
Tool_Cmd echo_cmd() { return {"echo", echo_main, "print the words given", false, echo_help}; }

} // namespace kt
