// The printf built-in: one pass over the format (printf_once) appends to a buffer that is
// written once at the end; the plain form and the bash form with -v drive it. Integer, float,
// string, %b, %c, %q (bash and ksh quoting) and %T (dates) conversions.
// Entry points: bi_printf, bi_printf_bash. Covered by tools/sh/test/printf_test.cpp.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "base/text.h"
#include "tools/sh/exec.h"
#include "tools/sh/expand.h"

namespace kivosh {

namespace {

// Every field is built in memory: a width or precision past this is refused rather than
// attempted (`%999999999d` would take a gigabyte).
constexpr int64_t kMax_Field = int64_t(1) << 24;

struct Printf_State {
    Shell& sh;
    std::string& out;
    std::span<const std::string> args;
    size_t cursor = 0;
    int64_t status = 0;
    bool progress = false;
};

std::string_view take(Printf_State& st) {
    if (st.cursor >= st.args.size()) return {};
    st.progress = true;
    return st.args[st.cursor++];
}

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Reads a decimal number as the size rules do: optional sign, `_` between digits ignored,
// the value so far on a bad digit; `full` tells whether the whole text read.
int64_t read_size(std::string_view t, bool* full) {
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
    int64_t v = 0;
    *full = i < t.size();
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c == '_' && i > 0 && i + 1 < t.size()) continue;
        if (c < '0' || c > '9') {
            *full = false;
            break;
        }
        v = v <= (INT64_MAX - 9) / 10 ? v * 10 + (c - '0') : INT64_MAX;
    }
    return neg ? -v : v;
}

// Width and precision of a directive text; precision -1 without a point.
void cfmt_sizes(std::string_view d, int64_t* precision, int64_t* width) {
    size_t i = d.empty() || d[0] != '%' ? 0 : 1;
    while (i < d.size() && is_flag(d[i])) ++i;
    size_t end = d.size();
    while (end > i &&
           ((d[end - 1] >= 'a' && d[end - 1] <= 'z') || (d[end - 1] >= 'A' && d[end - 1] <= 'Z')))
        --end;
    std::string_view body = d.substr(i, end - i);
    size_t dot = body.find('.');
    bool full = false;
    int64_t w = read_size(body.substr(0, dot), &full);
    *width = w < 0 ? -w : w;
    *precision = -1;
    if (dot != std::string_view::npos) {
        int64_t p = read_size(body.substr(dot + 1), &full);
        *precision = full ? p : 0;
    }
}

std::string pad(std::string text, int64_t width, bool left) {
    if (int64_t(text.size()) >= width) return text;
    size_t n = size_t(width) - text.size();
    if (left) text.append(n, ' ');
    else text.insert(0, n, ' ');
    return text;
}

// The flags of a directive text: the run after the `%`.
std::string_view flags_of(std::string_view d) {
    size_t i = 1;
    while (i < d.size() && is_flag(d[i])) ++i;
    return d.substr(1, i - 1);
}

bool has(std::string_view s, char c) { return s.find(c) != std::string_view::npos; }

std::string cfmt_string(std::string_view d, std::string_view text) {
    int64_t precision, width;
    cfmt_sizes(d, &precision, &width);
    if (precision >= 0 && precision < int64_t(text.size()))
        text = text.substr(0, size_t(precision));
    return pad(std::string(text), width, has(d, '-'));
}

void not_numeric(Printf_State& st, std::string_view arg) {
    shell_error(st.sh, "printf: %.*s: expected numeric value", int(arg.size()), arg.data());
    st.status = 1;
}

// An integer argument for the conversion, white space trimmed: a quote gives the byte after it
// (the first byte of a character), a literal is read as the arithmetic reads one (a leading 0
// is octal; it wraps at 64 bits), and by ksh rules any other text is an expression.
int64_t integer_arg(Printf_State& st, std::string_view arg) {
    std::string_view t = trim_space(arg);
    if (t.empty()) return 0;
    if (t[0] == '\'' || t[0] == '"') return t.size() < 2 ? 0 : (unsigned char)t[1];
    int64_t v = 0;
    if (arith_parse_int(t, &v)) return v;
    if (ksh_rules(st.sh)) {
        if (arith_eval(st.sh, arg, kArith_Printf, &v)) return v;
        st.status = 1; // the expression's error has been reported
        return 0;
    }
    not_numeric(st, arg);
    return 0;
}

// The number a float argument's text holds: a decimal number with an optional point, fraction
// and exponent, or a hexadecimal one after "0x"; words such as "inf" and "nan" are none, nor is
// a quoted character.
bool float_text(std::string_view t) {
    size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
    auto run = [&](std::string_view set) {
        size_t from = i;
        while (i < t.size() && set.find(t[i]) != std::string_view::npos) ++i;
        return i - from;
    };
    constexpr std::string_view dec = "0123456789", hex = "0123456789abcdefABCDEF";
    bool is_hex = t.substr(i, 2) == "0x" || t.substr(i, 2) == "0X";
    if (is_hex) i += 2;
    std::string_view digits = is_hex ? hex : dec;
    size_t n = run(digits);
    if (i < t.size() && t[i] == '.') {
        ++i;
        n += run(digits);
    }
    if (n == 0) return false;
    char e = is_hex ? 'p' : 'e';
    if (i < t.size() && (t[i] == e || t[i] == e - 32)) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (run(dec) == 0) return false;
    }
    return i == t.size();
}

double float_arg(Printf_State& st, std::string_view arg) {
    std::string t(trim_space(arg));
    if (t.empty()) return 0;
    std::string plain; // `_` between digits dropped
    for (size_t i = 0; i < t.size(); ++i) {
        bool digit_before = i > 0 && std::isxdigit((unsigned char)t[i - 1]);
        bool digit_after = i + 1 < t.size() && std::isxdigit((unsigned char)t[i + 1]);
        if (t[i] == '_' && digit_before && digit_after) continue;
        plain += t[i];
    }
    if (!float_text(plain)) {
        not_numeric(st, arg);
        return 0;
    }
    // A value past the range reads as an infinity of its sign.
    return std::strtod(plain.c_str(), nullptr);
}

std::string integer_field(std::string_view d, char conv, int64_t value) {
    int64_t precision, width;
    cfmt_sizes(d, &precision, &width);
    std::string_view flags = flags_of(d);
    bool is_signed = conv == 'd' || conv == 'i';
    uint64_t mag = is_signed && value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    const char* fmt = conv == 'o' ? "%llo" : conv == 'x' ? "%llx" : conv == 'X' ? "%llX" : "%llu";
    std::string digits = base::str_printf(fmt, (unsigned long long)mag);
    if (precision >= 0) {
        if (precision == 0 && value == 0) digits.clear();
        if (int64_t(digits.size()) < precision)
            digits.insert(0, size_t(precision) - digits.size(), '0');
    }
    if (has(flags, '#')) {
        if (conv == 'o' && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
        if ((conv == 'x' || conv == 'X') && value != 0) digits.insert(0, conv == 'x' ? "0x" : "0X");
    }
    std::string sign;
    if (is_signed) sign = value < 0 ? "-" : has(flags, '+') ? "+" : has(flags, ' ') ? " " : "";
    if (has(flags, '0') && !has(flags, '-') && precision < 0 &&
        int64_t(sign.size() + digits.size()) < width)
        digits.insert(0, size_t(width) - sign.size() - digits.size(), '0');
    return pad(sign + digits, width, has(flags, '-'));
}

} // namespace

std::string cfmt_float(std::string_view d, char conv, double value) {
    if (!has("eEfFgG", conv)) return {};
    int64_t precision, width;
    cfmt_sizes(d, &precision, &width);
    if (precision < 0) precision = 6;
    bool upper = conv == 'E' || conv == 'G';
    std::string text;
    if (std::isnan(value)) {
        text = upper ? "NAN" : "NaN";
    } else if (std::isinf(value)) {
        text = value < 0 ? (upper ? "-INF" : "-Inf") : (upper ? "+INF" : "+Inf");
    } else {
        const char fmt[] = {'%', '.', '*', conv, 0};
        text = base::str_printf(fmt, int(precision), value);
    }
    std::string_view flags = flags_of(d);
    if (has(flags, '+') && !std::isnan(value) && text[0] != '-' && text[0] != '+')
        text.insert(0, "+");
    if (has(flags, '0') && !has(flags, '-')) {
        std::string sign;
        if (text[0] == '+' || text[0] == '-') {
            sign = text.substr(0, 1);
            text.erase(0, 1);
        }
        if (int64_t(text.size() + sign.size()) < width)
            text.insert(0, size_t(width) - text.size() - sign.size(), '0');
        return sign + text;
    }
    return pad(std::move(text), width, has(flags, '-'));
}

namespace {

// bash's %q: a backslash before each character the shell would read specially.
std::string bash_quote(std::string_view t) {
    if (t.empty()) return "''";
    for (unsigned char c : t)
        if (c < 0x20 || c == 0x7F) return shell_quote_q(t);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (has(" '\"\\|&;()<>!{}*?$,[]^`", c) || (i == 0 && (c == '#' || c == '~'))) out += '\\';
        out += c;
    }
    return out;
}

// ksh's %q: as it is when made only of ASCII letters, digits and "%+-./:=_", else in single
// quotes, a quote inside as '\''. (ksh93 writes $'it\'s' for a quote or a control byte; both
// read back the same, and this form reads back in every shell.)
std::string ksh_quote(std::string_view t) {
    bool plain = !t.empty();
    for (unsigned char c : t)
        if (!(c < 0x80 && std::isalnum(c)) && !has("%+-./:=_", char(c))) plain = false;
    return plain ? std::string(t) : shell_quote(t);
}

// The moment a %T argument names; false for a text that names none.
bool parse_date(std::string_view arg, time_t* out) {
    std::string t(trim_space(arg));
    if (t.empty() || t == "now") {
        *out = time(nullptr);
        return true;
    }
    int64_t v = 0;
    auto integer = [&](std::string_view s) {
        size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
        if (i == s.size()) return false;
        for (size_t k = i; k < s.size(); ++k)
            if (s[k] < '0' || s[k] > '9') return false;
        v = std::strtoll(std::string(s).c_str(), nullptr, 10);
        return true;
    };
    if (t[0] == '@' || t[0] == '#') {
        if (!integer(std::string_view(t).substr(1))) return false;
        *out = time_t(v);
        return true;
    }
    if (integer(t)) {
        *out = time_t(v);
        return true;
    }
    std::vector<int64_t> fields;
    size_t i = 0;
    while (i < t.size()) {
        size_t e = t.find_first_of("-:T /\t\n", i);
        if (e == std::string::npos) e = t.size();
        if (e > i) {
            if (!integer(std::string_view(t).substr(i, e - i))) return false;
            fields.push_back(v);
        }
        i = e + 1;
    }
    if (fields.size() < 3 || fields.size() > 6) return false;
    fields.resize(6, 0);
    struct tm tm = {};
    tm.tm_year = int(fields[0] - 1900);
    tm.tm_mon = int(fields[1] - 1);
    tm.tm_mday = int(fields[2]);
    tm.tm_hour = int(fields[3]);
    tm.tm_min = int(fields[4]);
    tm.tm_sec = int(fields[5]);
    tm.tm_isdst = -1;
    *out = mktime(&tm);
    return true;
}

void invalid_directive(Printf_State& st, std::string_view what) {
    shell_error(st.sh, "printf: %%%.*s: invalid directive", int(what.size()), what.data());
    st.status = 1;
}

// One pass over the format; true when output must stop.
bool printf_once(Printf_State& st, std::string_view f) {
    st.progress = false;
    for (size_t i = 0; i < f.size();) {
        char c = f[i];
        if (c == '\\') {
            // `\c` ends the output there, as in a `%b` argument.
            if (i + 1 < f.size() && f[i + 1] == 'c') {
                st.progress = true;
                return true;
            }
            if (i + 1 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '7') {
                unsigned v = 0;
                size_t k = i + 1;
                for (int n = 0; n < 3 && k < f.size() && f[k] >= '0' && f[k] <= '7'; ++n, ++k)
                    v = v * 8 + unsigned(f[k] - '0');
                st.out += char(v & 0xFF);
                i = k;
                continue;
            }
            size_t n = std::min<size_t>(2, f.size() - i);
            escapes(st.out, f.substr(i, n), false);
            i += n;
            continue;
        }
        if (c != '%') {
            st.out += c;
            ++i;
            continue;
        }
        if (i + 1 < f.size() && f[i + 1] == '%') {
            st.out += '%';
            i += 2;
            continue;
        }
        size_t start = i++;
        std::string d = "%";
        while (i < f.size() && is_flag(f[i])) d += f[i++];
        if (i < f.size() && f[i] == '*') {
            d += take(st);
            ++i;
        } else {
            while (i < f.size() && f[i] >= '0' && f[i] <= '9') d += f[i++];
        }
        if (i < f.size() && f[i] == '.') {
            d += f[i++];
            if (i < f.size() && f[i] == '*') {
                d += take(st);
                ++i;
            } else {
                while (i < f.size() && f[i] >= '0' && f[i] <= '9') d += f[i++];
            }
        }
        std::string date_format;
        bool has_date_format = false;
        if (ksh_rules(st.sh) && i < f.size() && f[i] == '(') {
            size_t close = f.find(')', i + 1);
            if (close != std::string_view::npos && close + 1 < f.size()) {
                date_format = std::string(f.substr(i + 1, close - i - 1));
                has_date_format = true;
                i = close + 1;
            }
        }
        if (i >= f.size()) {
            invalid_directive(st, f.substr(start + 1));
            return true;
        }
        char conv = f[i++];
        int64_t precision, width;
        cfmt_sizes(d, &precision, &width);
        // A string's precision only cuts it; a number's pads it with zeros.
        bool padded_by_precision =
            std::string_view("diouxXeEfFgG").find(conv) != std::string_view::npos;
        if (width > kMax_Field || (padded_by_precision && precision > kMax_Field)) {
            shell_error(st.sh, "printf: %s%c: width or precision too large", d.c_str(), conv);
            st.status = 1;
            return true;
        }
        std::string_view arg = take(st);
        switch (conv) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X': st.out += integer_field(d, conv, integer_arg(st, arg)); break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': st.out += cfmt_float(d, conv, float_arg(st, arg)); break;
        case 's': st.out += cfmt_string(d, arg); break;
        case 'c': st.out += cfmt_string(d, arg.substr(0, 1)); break;
        case 'b': {
            std::string text;
            bool go_on = escapes(text, arg, true);
            st.out += cfmt_string(d, text);
            if (!go_on) {
                st.progress = true;
                return true;
            }
            break;
        }
        case 'q':
            if (!bash_rules(st.sh)) {
                invalid_directive(st, "q");
                return true;
            }
            st.out += cfmt_string(d, ksh_rules(st.sh) ? ksh_quote(arg) : bash_quote(arg));
            break;
        case 'T': {
            time_t when = 0;
            if (!parse_date(arg, &when)) {
                shell_error(st.sh, "printf: %.*s: invalid date/time string", int(arg.size()),
                            arg.data());
                st.status = 1;
                return true;
            }
            struct tm tm;
            if (!localtime_r(&when, &tm)) {
                st.status = 1;
                return true;
            }
            char buf[512];
            std::string fmt = has_date_format && !date_format.empty()
                                  ? date_format
                                  : std::string("%a %b %e %H:%M:%S %Z %Y");
            size_t n = strftime(buf, sizeof buf, fmt.c_str(), &tm);
            st.out += cfmt_string(d, std::string_view(buf, n));
            break;
        }
        default: {
            char bad[2] = {conv, 0};
            invalid_directive(st, bad);
            return true;
        }
        }
    }
    return false;
}

int64_t run_printf(Shell& sh, std::string_view format, std::span<const std::string> args,
                   std::string* out) {
    Printf_State st{sh, *out, args};
    while (!printf_once(st, format) && st.cursor < args.size() && st.progress) {}
    return st.status;
}

} // namespace

int64_t bi_printf(Shell& sh, std::vector<std::string>& args) {
    // "--" ends the options (there are none), as every other printf has it.
    size_t first = args.size() > 1 && args[1] == "--" ? 2 : 1;
    if (args.size() <= first) {
        shell_error(sh, "printf: usage: printf format [arg ...]");
        return 2;
    }
    std::string out;
    int64_t status = run_printf(sh, args[first], std::span(args).subspan(first + 1), &out);
    fd_write(sh, 1, out);
    return status;
}

int64_t bi_printf_bash(Shell& sh, std::vector<std::string>& args) {
    size_t i = 1;
    std::string target;
    bool assign = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a.rfind("-v", 0) != 0) break;
        assign = true;
        if (a.size() > 2) {
            target = a.substr(2);
        } else if (i + 1 < args.size()) {
            target = args[++i];
        } else {
            shell_error(sh, "printf: -v: option requires an argument");
            fd_write(sh, 2, "printf: usage: printf [-v var] format [arguments]\n");
            return 2;
        }
    }
    if (i >= args.size()) {
        shell_error(sh, "printf: usage: printf [-v var] format [arguments]");
        return 2;
    }
    size_t open = target.find('[');
    bool element = open != std::string::npos && open > 0 && target.back() == ']';
    std::string_view base_name = element ? std::string_view(target).substr(0, open) : target;
    if (assign && !is_decl_name(base_name, ksh_rules(sh))) {
        shell_error(sh, "printf: `%s': not a valid identifier", target.c_str());
        return 2;
    }
    std::string out;
    int64_t status = run_printf(sh, args[i], std::span(args).subspan(i + 1), &out);
    if (!assign) {
        fd_write(sh, 1, out);
        return status;
    }
    bool stored =
        element ? elem_assign(sh, base_name,
                              std::string_view(target).substr(open + 1, target.size() - open - 2),
                              false, out)
                : var_set(sh, target, out, false);
    return stored ? status : 1;
}

} // namespace kivosh
