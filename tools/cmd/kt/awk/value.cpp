// awk values and what is computed from them alone: run-time messages, number and text
// conversions, truth, comparison, printf formatting, character counts, and patterns
// (translation to the extended dialect, the cache, matching). Covered by
// tools/cmd/test/awk_test.cpp.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <pthread.h>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "regex/unicode.h"
#include "tools/cmd/kt/awk/awk.h"
#include "tools/cmd/kt/lib/float_text.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::awk {

// ---- Messages --------------------------------------------------------------------------------

namespace {

std::string vformat(const char* fmt, va_list ap) {
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    std::string s(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) vsnprintf(s.data(), size_t(n) + 1, fmt, ap);
    return s;
}

std::string pos_prefix(Tool_Ctx& cx) {
    State& s = st(cx);
    if (s.line <= 0) return "awk: ";
    return "awk: " + (s.source_name.empty() ? std::string("cmd. line") : s.source_name) + ":" +
           std::to_string(s.line) + ": ";
}

[[noreturn]] void end_run(Tool_Ctx& cx, const std::string& text, int status) {
    out_flush(cx);
    flush_all(cx);
    err_write(cx, text);
    tool_exit(cx, status);
}

} // namespace

void fatal(Tool_Ctx& cx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    end_run(cx, pos_prefix(cx) + "fatal: " + msg + "\n", 2);
}

void error(Tool_Ctx& cx, const char* msg) {
    // The message still goes through the formatter, so "%%" prints one percent sign.
    std::string text;
    for (const char* p = msg; *p; p++) {
        text.push_back(*p);
        if (p[0] == '%' && p[1] == '%') p++;
    }
    end_run(cx, pos_prefix(cx) + "error: " + text + "\n", 1);
}

void warn(Tool_Ctx& cx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string msg = vformat(fmt, ap);
    va_end(ap);
    out_flush(cx);
    err_write(cx, pos_prefix(cx) + "warning: " + msg + "\n");
}

void fatal_plain(Tool_Ctx& cx, std::string_view name, std::string_view err) {
    end_run(cx,
            "awk: fatal: cannot open file `" + std::string(name) +
                "' for reading: " + std::string(err) + "\n",
            2);
}

void warn_escape(Tool_Ctx& cx, std::string_view source, int64_t line, char c) {
    out_flush(cx);
    std::string cs(1, c);
    err_write(cx, "awk: " + std::string(source) + ":" + std::to_string(line) +
                      ": warning: escape sequence `\\" + cs + "' treated as plain `" + cs + "'\n");
}

bool stack_low(Tool_Ctx& cx) {
    State& s = st(cx);
    char here;
    return s.stack_floor && uintptr_t(&here) < s.stack_floor;
}

// ---- Conversions -----------------------------------------------------------------------------

bool looks_numeric(std::string_view s, double* out) {
    auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) b++;
    while (e > b && blank(s[e - 1])) e--;
    if (b == e) return false;
    Num_Prefix p = aw_parse_num(s.substr(b, e - b));
    if (p.len != e - b) return false;
    if (out) *out = p.value;
    return true;
}

std::string num_str(Tool_Ctx& cx, std::string_view fmt, double d) {
    if (std::isnan(d)) return std::signbit(d) ? "-nan" : "+nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "+inf";
    if (d == std::trunc(d)) {
        if (std::fabs(d) < 1e18) {
            char buf[32];
            char* end = std::to_chars(buf, buf + sizeof buf, (long long)d).ptr;
            return std::string(buf, size_t(end - buf));
        }
        std::string digits = aw_float_fixed(std::fabs(d), 0);
        return d < 0 ? "-" + digits : digits;
    }
    if (fmt == "%.6g")
        return aw_float_general(std::fabs(d), 6, false, false).insert(0, d < 0 ? "-" : "");
    Value arg = num_value(d);
    std::string out;
    aw_sprintf(cx, out, fmt, &arg, 1);
    return out;
}

double to_num(const Value& v) {
    if (v.flags & F_Num) return v.num;
    return aw_parse_num(v.str).value;
}

static std::string_view fmt_of(Tool_Ctx& cx, int64_t slot) {
    Var& g = st(cx).globals[size_t(slot)];
    if (g.value.flags & F_Str) return g.value.str;
    return "%.6g";
}

// A number's CONVFMT text. A CONVFMT that asks for the number's text ("%s", "%c") gets its
// "%.6g" text: taking CONVFMT again would never end.
static std::string conv_str(Tool_Ctx& cx, double d) {
    State& s = st(cx);
    if (s.in_convfmt) return num_str(cx, "%.6g", d);
    s.in_convfmt = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{s.in_convfmt};
    return num_str(cx, fmt_of(cx, V_CONVFMT), d);
}

std::string to_str(Tool_Ctx& cx, const Value& v) {
    if (v.flags & F_Str) return v.str;
    return conv_str(cx, v.num);
}

std::string to_str(Tool_Ctx& cx, Value&& v) {
    if (v.flags & F_Str) return std::move(v.str);
    return conv_str(cx, v.num);
}

std::string out_str(Tool_Ctx& cx, const Value& v) {
    if (v.flags & F_Str) return v.str;
    return num_str(cx, fmt_of(cx, V_OFMT), v.num);
}

std::string global_str(Tool_Ctx& cx, int64_t slot) {
    return to_str(cx, st(cx).globals[size_t(slot)].value);
}

bool truth_slow(const Value& v) {
    if (v.flags & F_Maybe) {
        double d;
        if (looks_numeric(v.str, &d)) return d != 0;
    }
    if ((v.flags & F_Strnum) || (v.flags & (F_Num | F_Str)) == F_Num) return v.num != 0;
    if (!v.str.empty()) return true;
    if ((v.flags & (F_Num | F_Str)) != F_Str) return v.num != 0;
    return false;
}

void classify(Value& v) {
    if (!(v.flags & F_Maybe)) return;
    double d;
    if (looks_numeric(v.str, &d)) {
        v.flags = F_Num | F_Str | F_Strnum;
        v.num = d;
    } else {
        v.flags &= uint8_t(~F_Maybe);
    }
}

namespace {

bool numeric_side(const Value& v) {
    if (is_uninit(v)) return true;
    if (!(v.flags & F_Num)) return false;
    if ((v.flags & F_Str) && !(v.flags & F_Strnum)) return false;
    return true;
}

std::string lower_text(std::string_view s, bool utf8) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        unsigned char c = uint8_t(s[i]);
        if (c < 128 || !utf8) {
            out.push_back(c >= 'A' && c <= 'Z' ? char(c + 32) : char(c));
            i++;
            continue;
        }
        base::Utf8_Decoded d = base::utf8_decode(s, i);
        if (!d.valid) {
            out.push_back(char(c));
            i++;
            continue;
        }
        base::utf8_append(out, uint32_t(regex::simple_lower(int32_t(d.cp))));
        i += d.len;
    }
    return out;
}

} // namespace

int compare(Tool_Ctx& cx, const Value& a_in, const Value& b_in) {
    if (a_in.flags == F_Num && b_in.flags == F_Num && !std::isnan(a_in.num) &&
        !std::isnan(b_in.num))
        return a_in.num < b_in.num ? -1 : a_in.num > b_in.num ? 1 : 0;
    Value a = a_in, b = b_in;
    classify(a);
    classify(b);
    if (numeric_side(a) && numeric_side(b)) {
        double x = a.num, y = b.num;
        bool xn = std::isnan(x), yn = std::isnan(y);
        if (xn || yn) return xn && yn ? 0 : xn ? 1 : -1;
        return x < y ? -1 : x > y ? 1 : 0;
    }
    std::string sa = to_str(cx, a), sb = to_str(cx, b);
    if (truth(st(cx).globals[V_IGNORECASE].value)) {
        sa = lower_text(sa, st(cx).utf8);
        sb = lower_text(sb, st(cx).utf8);
    }
    int c = sa.compare(sb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- Characters ------------------------------------------------------------------------------

namespace {

size_t char_len_at(std::string_view s, size_t i) {
    if (uint8_t(s[i]) < 0x80) return 1;
    base::Utf8_Decoded d = base::utf8_decode(s, i);
    return d.valid ? d.len : 1;
}

} // namespace

size_t char_count(Tool_Ctx& cx, std::string_view s) {
    if (!st(cx).utf8) return s.size();
    size_t n = 0;
    for (size_t i = 0; i < s.size(); i += char_len_at(s, i)) n++;
    return n;
}

size_t char_offset(Tool_Ctx& cx, std::string_view s, int64_t n) {
    if (n < 1) return 0;
    if (!st(cx).utf8) return size_t(n) < s.size() ? size_t(n) : s.size();
    size_t i = 0;
    for (int64_t k = 0; k < n && i < s.size(); k++) i += char_len_at(s, i);
    return i;
}

// ---- printf ----------------------------------------------------------------------------------

// Widths and precisions above this are taken as this, however they are given: a field is built
// whole in memory.
constexpr int64_t Max_Field = 100000000;

namespace {

std::string arg_text(Tool_Ctx& cx, const Value& v) {
    if (v.flags & F_Str) return v.str;
    return conv_str(cx, v.num);
}

double arg_num(const Value& v) { return to_num(v); }

uint64_t to_u64(double d) {
    if (std::isnan(d)) return UINT64_MAX;
    d = std::trunc(d);
    if (d >= 18446744073709551616.0) return UINT64_MAX;
    if (d >= 0) return uint64_t(d);
    if (d <= -9223372036854775808.0) return uint64_t(1) << 63;
    return uint64_t(int64_t(d));
}

} // namespace

namespace {

// One conversion of a format, or text alone (`conv` 0): `text` is written first. Text alone
// may still take arguments for stars, as a malformed conversion does.
struct Fmt_Piece {
    std::string text;
    char conv = 0;
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    bool star_width = false, star_prec = false;
    int64_t width = -1, prec = -1;
    size_t conv_at = 0; // where the conversion letter stands, for the message
};

struct Fmt_Parsed {
    std::string source;
    std::vector<Fmt_Piece> pieces;
    bool valid = false;
    int uses = 0; // formattings in progress: a number's text inside one formats again
};

void parse_format(std::string_view fmt, std::vector<Fmt_Piece>& pieces) {
    pieces.clear();
    Fmt_Piece cur;
    auto flush_text = [&] {
        if (!cur.text.empty()) {
            pieces.push_back(std::move(cur));
            cur = Fmt_Piece{};
        }
    };
    size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            size_t j = fmt.find('%', i);
            if (j == std::string_view::npos) j = fmt.size();
            cur.text.append(fmt.substr(i, j - i));
            i = j;
            continue;
        }
        if (i + 1 >= fmt.size()) {
            cur.text.push_back('%');
            break;
        }
        if (fmt[i + 1] == '%') {
            cur.text.push_back('%');
            i += 2;
            continue;
        }
        size_t start = i++;
        Fmt_Piece& p = cur;
        for (; i < fmt.size(); i++) {
            char f = fmt[i];
            if (f == '-') p.minus = true;
            else if (f == '+') p.plus = true;
            else if (f == ' ') p.space = true;
            else if (f == '#') p.alt = true;
            else if (f == '0') p.zero = true;
            else if (f == '\'') {
            } else if (f == '*') {
                p.star_width = true;
                i++;
                break;
            } else break;
        }
        if (!p.star_width) {
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                p.width = (p.width < 0 ? 0 : p.width) * 10 + (fmt[i] - '0');
                if (p.width > Max_Field) p.width = Max_Field;
                i++;
            }
        }
        if (i < fmt.size() && fmt[i] == '.') {
            i++;
            if (i < fmt.size() && fmt[i] == '*') {
                p.star_prec = true;
                i++;
            } else {
                p.prec = 0;
                while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                    p.prec = p.prec * 10 + (fmt[i] - '0');
                    if (p.prec > Max_Field) p.prec = Max_Field;
                    i++;
                }
            }
        }
        while (i < fmt.size() && strchr("hlLqjzt", fmt[i])) i++;
        if (i >= fmt.size()) {
            // Cut short: written as it stands, its stars still taken.
            p.text.append(fmt.substr(start));
            pieces.push_back(std::move(cur));
            cur = Fmt_Piece{};
            break;
        }
        char conv = fmt[i++];
        if (!strchr("cdiouxXeEfFgGaAs", conv)) {
            Fmt_Piece raw;
            raw.text = std::move(p.text);
            raw.text.append(fmt.substr(start, i - start));
            raw.star_width = p.star_width;
            raw.star_prec = p.star_prec;
            pieces.push_back(std::move(raw));
            cur = Fmt_Piece{};
            continue;
        }
        p.conv = conv;
        p.conv_at = i - 1;
        pieces.push_back(std::move(cur));
        cur = Fmt_Piece{};
    }
    flush_text();
}

// The last few formats met, parsed: a printf in a loop parses its format once.
constexpr size_t Fmt_Cache_Size = 8;
thread_local Fmt_Parsed t_fmt_cache[Fmt_Cache_Size];
thread_local size_t t_fmt_next = 0;

// The cached parse of `fmt`, made now if need be; null when every entry is in use.
Fmt_Parsed* parsed_format(std::string_view fmt) {
    for (Fmt_Parsed& f : t_fmt_cache)
        if (f.valid && f.source == fmt) return &f;
    for (size_t k = 0; k < Fmt_Cache_Size; k++) {
        Fmt_Parsed& f = t_fmt_cache[(t_fmt_next + k) % Fmt_Cache_Size];
        if (f.uses) continue;
        t_fmt_next = (t_fmt_next + k + 1) % Fmt_Cache_Size;
        f.source.assign(fmt);
        parse_format(fmt, f.pieces);
        f.valid = true;
        return &f;
    }
    return nullptr;
}

} // namespace

// awk's printf and sprintf, formatted here rather than by the C library's snprintf: awk's
// conversions differ from C's (a %d of a huge or non-finite number, %c of a number as a
// character in UTF-8 locales, widths and precisions counted in characters there, * taking
// negative widths) and the output must not depend on the process's locale. The format is
// parsed once into pieces (literal text and one conversion each) and kept in a small cache by
// its text, as a program prints with the same format line after line; the cache entry is held
// while in use (Use), so a nested call cannot evict it. Each conversion builds a sign prefix
// and a body (numbers through the exact decimal conversions of aw_float_*, the common small
// %f straight into a stack buffer), then pads to the width: on the right for -, with zeros
// between sign and digits for 0 on numbers, else on the left. Too few arguments is awk's fatal
// error with the format shown and a caret under the conversion that ran out.
void aw_sprintf(Tool_Ctx& cx, std::string& out, std::string_view fmt, const Value* argv,
                size_t argc) {
    if (fmt.empty()) return;
    std::span<const Value> args(argv, argc);
    size_t next = 0;
    bool utf8 = st(cx).utf8;
    Fmt_Parsed* cached = parsed_format(fmt);
    std::vector<Fmt_Piece> local;
    if (!cached) parse_format(fmt, local);
    struct Use {
        Fmt_Parsed* f;
        ~Use() {
            if (f) f->uses--;
        }
    } use{cached};
    if (cached) cached->uses++;
    const std::vector<Fmt_Piece>& pieces = cached ? cached->pieces : local;
    for (const Fmt_Piece& piece : pieces) {
        out += piece.text;
        bool minus = piece.minus, plus = piece.plus, space = piece.space, alt = piece.alt,
             zero = piece.zero;
        int64_t width = piece.width, prec = piece.prec;
        if (piece.star_width) {
            double w = next < args.size() ? arg_num(args[next++]) : 0;
            int64_t wi = std::isfinite(w) ? int64_t(std::clamp(std::trunc(w), -1e9, 1e9)) : 0;
            if (wi < 0) {
                minus = true;
                wi = -wi;
            }
            width = std::min(wi, Max_Field);
        }
        if (piece.star_prec) {
            double p = next < args.size() ? arg_num(args[next++]) : 0;
            int64_t pi = std::isfinite(p) ? int64_t(std::clamp(std::trunc(p), -1e9, 1e9)) : 0;
            prec = pi < 0 ? -1 : std::min(pi, Max_Field);
        }
        char conv = piece.conv;
        if (!conv) continue;
        if (next >= args.size()) {
            fatal(cx,
                  "not enough arguments to satisfy format string\n\t`%.*s'\n\t%s^ ran out for "
                  "this one",
                  int(fmt.size()), fmt.data(), std::string(piece.conv_at, ' ').c_str());
        }
        const Value& arg = args[next++];
        std::string prefix, body;
        std::string_view shown; // what is written: `body`, or a text argument's own bytes
        bool numeric = false;
        bool counts_chars = false;
        switch (conv) {
        case 'd':
        case 'i': {
            double d = arg_num(arg);
            if (!std::isfinite(d)) {
                body = std::isnan(d) ? "nan" : "inf";
                if (std::signbit(d)) prefix = "-";
                else if (plus) prefix = "+";
                else if (space) prefix = " ";
                break;
            }
            double t = std::trunc(d);
            if (t < 0) prefix = "-";
            else if (plus) prefix = "+";
            else if (space) prefix = " ";
            double m = std::fabs(t);
            if (m < 1e18) {
                char buf[32];
                body.assign(buf,
                            size_t(std::to_chars(buf, buf + sizeof buf, uint64_t(m)).ptr - buf));
            } else {
                body = aw_float_fixed(m, 0);
            }
            if (prec >= 0) {
                zero = false;
                if (prec == 0 && m == 0) body.clear();
                if (int64_t(body.size()) < prec) body.insert(0, size_t(prec) - body.size(), '0');
            }
            numeric = true;
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t u = to_u64(arg_num(arg));
            char buf[32];
            int base = conv == 'o' ? 8 : conv == 'u' ? 10 : 16;
            char* end = std::to_chars(buf, buf + sizeof buf, u, base).ptr;
            if (conv == 'X')
                for (char* q = buf; q < end; q++)
                    if (*q >= 'a' && *q <= 'f') *q = char(*q - 32);
            body.assign(buf, size_t(end - buf));
            if (prec >= 0) {
                zero = false;
                if (prec == 0 && u == 0) body.clear();
                if (int64_t(body.size()) < prec) body.insert(0, size_t(prec) - body.size(), '0');
            }
            // "#" marks a value that is not 0: a leading 0 of an octal body, "0x" before hex.
            if (alt && u != 0) {
                if (conv == 'o' && body[0] != '0') body.insert(0, "0");
                if (conv == 'x') prefix = "0x";
                if (conv == 'X') prefix = "0X";
            }
            numeric = true;
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double d = arg_num(arg);
            if (std::signbit(d)) prefix = "-";
            else if (plus) prefix = "+";
            else if (space) prefix = " ";
            bool upper = conv == 'E' || conv == 'F' || conv == 'G' || conv == 'A';
            if (!std::isfinite(d)) {
                body = std::isnan(d) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
                break;
            }
            double m = std::fabs(d);
            int64_t p = prec < 0 ? 6 : prec;
            char quick[160];
            if ((conv == 'f' || conv == 'F') && p <= 40 && m < 1e40) {
                // Small cases straight into a buffer: the same exact conversion, no allocation.
                auto r =
                    std::to_chars(quick, quick + sizeof quick, m, std::chars_format::fixed, int(p));
                body.assign(quick, size_t(r.ptr - quick));
                if (alt && p == 0) body.push_back('.');
            } else if (conv == 'e' || conv == 'E') {
                body = aw_float_exp(m, p, conv == 'E'); // "#" changes nothing here
            } else if (conv == 'f' || conv == 'F') {
                body = aw_float_fixed(m, p);
                if (alt) aw_keep_point(body);
            } else body = aw_float_general(m, p, alt, upper);
            numeric = true;
            break;
        }
        case 'c': {
            counts_chars = true;
            // Only a number is a character code: an input field is text here, even one that
            // looks numeric (`echo 65 | awk '{printf "%c", $1}'` prints 6).
            if ((arg.flags & F_Num) && !(arg.flags & F_Str)) {
                double d = std::trunc(arg.num);
                int64_t code = std::isfinite(d) ? int64_t(d) : 0;
                if (utf8 && code >= 128) {
                    uint32_t cp = uint32_t(code);
                    if (cp < 0x800) {
                        body.push_back(char(0xC0 | (cp >> 6)));
                        body.push_back(char(0x80 | (cp & 0x3F)));
                    } else if (cp < 0x10000) {
                        body.push_back(char(0xE0 | (cp >> 12)));
                        body.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                        body.push_back(char(0x80 | (cp & 0x3F)));
                    } else {
                        body.push_back(char(0xF0 | (cp >> 18)));
                        body.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
                        body.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
                        body.push_back(char(0x80 | (cp & 0x3F)));
                    }
                } else {
                    body.push_back(char(uint8_t(code & 255)));
                }
            } else {
                // An empty text (or an unset value) gives nothing (gawk and mawk write a NUL).
                std::string s = arg_text(cx, arg);
                if (!s.empty()) body = s.substr(0, utf8 ? char_len_at(s, 0) : 1);
            }
            break;
        }
        case 's': {
            // Text is formatted from where it lies; only a number is converted first.
            counts_chars = true;
            if (arg.flags & F_Str) shown = arg.str;
            else shown = body = arg_text(cx, arg);
            if (prec >= 0 && char_offset(cx, shown, prec) < shown.size())
                shown = shown.substr(0, char_offset(cx, shown, prec));
            if (prec == 0) shown = {};
            break;
        }
        }
        if (conv != 's') shown = body;
        int64_t len = int64_t(prefix.size()) +
                      int64_t(counts_chars && utf8 ? char_count(cx, shown) : shown.size());
        if (width > len) {
            size_t pad = size_t(width - len);
            if (minus) {
                out += prefix;
                out += shown;
                out.append(pad, ' ');
            } else if (zero && numeric) {
                out += prefix;
                out.append(pad, '0');
                out += shown;
            } else {
                out.append(pad, ' ');
                out += prefix;
                out += shown;
            }
        } else {
            out += prefix;
            out += shown;
        }
    }
}

// ---- Patterns --------------------------------------------------------------------------------

namespace {

std::string translate(std::string_view s) {
    std::string out;
    bool in_bracket = false;
    // The bracket was opened by an escaped "[": the engine sees a plain "[" and no bracket.
    bool plain_bracket = false;
    bool after_escape = false;
    for (size_t i = 0; i < s.size(); i++) {
        char c = s[i];
        bool escaped = after_escape;
        after_escape = false;
        if (in_bracket) {
            if (c == '[' && i + 1 < s.size() &&
                (s[i + 1] == ':' || s[i + 1] == '.' || s[i + 1] == '=')) {
                // A class, collating element or equivalence class is copied whole: its "]"
                // does not end the bracket, whose escapes go on being translated after it.
                size_t close = s.find(std::string{s[i + 1], ']'}, i + 2);
                if (close != std::string_view::npos) {
                    out.append(s.substr(i, close + 2 - i));
                    i = close + 1;
                    continue;
                }
            }
            if (c == ']') {
                out.push_back(c);
                in_bracket = false;
            } else if (c == '\\' && i + 1 < s.size()) {
                char n = s[i + 1];
                if (n == '\\') {
                    out += "\\\\";
                    i++;
                } else if (n == ']') {
                    // A member "]", and the bracket goes on: the engine takes a backslash in a
                    // bracket as itself, so the "]" is given as its collating element; where the
                    // engine sees no bracket, an escaped "]" is the plain "]" already.
                    out += plain_bracket ? "\\]" : "[.].]";
                    i++;
                } else if (n == 'n' || n == 'r' || n == 't') {
                    out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : '\t');
                    i++;
                } else {
                    out.push_back(c);
                }
            } else {
                out.push_back(c);
            }
            continue;
        }
        if ((c == '*' || c == '+' || c == '?') &&
            (i == 0 || ((s[i - 1] == '|' || s[i - 1] == '(') && (i < 2 || s[i - 2] != '\\')))) {
            out.push_back('\\');
            out.push_back(c);
            continue;
        }
        if (c == '\\') {
            if (i + 1 >= s.size()) {
                out.push_back(c);
                continue;
            }
            char n = s[i + 1];
            if (n == '"' || n == '/') {
                out.push_back(n);
                i++;
                continue;
            }
            if (n == 'y') {
                out += "\\b";
                i++;
                continue;
            }
            if (n >= '0' && n <= '7') {
                int v = 0;
                size_t k = i + 1;
                int count = 0;
                while (k < s.size() && count < 3 && s[k] >= '0' && s[k] <= '7') {
                    v = v * 8 + (s[k] - '0');
                    k++;
                    count++;
                }
                char b = char(v & 255);
                if (strchr("$()*+.?[\\]^{|}", b) && b) out.push_back('\\');
                out.push_back(b);
                i = k - 1;
                continue;
            }
            out.push_back(c);
            after_escape = true;
            continue; // the next byte is translated on its own
        }
        if (c == '[') {
            out.push_back(c);
            in_bracket = true;
            plain_bracket = escaped;
            if (i + 1 < s.size() && s[i + 1] == '^') out.push_back(s[++i]);
            if (i + 1 < s.size() && s[i + 1] == ']') out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    return out;
}

} // namespace

Regex* compile_re(Tool_Ctx& cx, std::string_view source, bool icase) {
    std::string text = translate(source);
    rx::Compiled c = rx::compile(text, rx::Syntax::Extended, icase, st(cx).utf8, rx::Whole::Any,
                                 rx::Mode_Dot_Newline | rx::Mode_Gnu_Escapes, base::Allocator{});
    if (!c.rx) {
        std::string msg(rx::error_text(c.error));
        fatal(cx, "%s: /%.*s/", msg.c_str(), int(source.size()), source.data());
    }
    auto* r = new Regex;
    r->re = rx::Rx_Owner(c.rx);
    r->source.assign(source);
    if (!icase && !c.rx->literal.empty()) {
        r->literal.assign(c.rx->literal);
        r->is_literal = c.rx->pure_literal && c.rx->groups == 0;
        r->finder = finder_make(r->literal, false);
    }
    return r;
}

Regex* dyn_regex(Tool_Ctx& cx, std::string_view source) {
    State& s = st(cx);
    bool icase = truth(s.globals[V_IGNORECASE].value);
    std::string key;
    if (icase) key.assign("\0i", 2);
    key.append(source);
    auto it = s.re_cache.find(key);
    if (it != s.re_cache.end()) return it->second.get();
    Regex* r = compile_re(cx, source, icase);
    s.re_cache.emplace(std::move(key), std::unique_ptr<Regex>(r));
    return r;
}

bool re_match(Regex* r, std::string_view text) { return rx::is_match(*r->re, text); }

bool re_find(Regex* r, std::string_view text, size_t from, size_t* s, size_t* e) {
    if (from > text.size()) return false;
    if (r->is_literal) {
        int64_t at = finder_find(r->finder, text, int64_t(from));
        if (at < 0) return false;
        *s = size_t(at);
        *e = size_t(at) + r->literal.size();
        return true;
    }
    int64_t slots[2];
    if (!rx::find_caps(*r->re, text, int64_t(from), slots)) return false;
    *s = size_t(slots[0]);
    *e = size_t(slots[1]);
    return true;
}

} // namespace kt::awk
