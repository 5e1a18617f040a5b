// Request words. Covered by ctl/test/words_test.cpp.
#include "ctl/words.h"

#include <cmath>
#include <cstdlib>

#include "base/number.h"
#include "base/text.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace ctl {

Words split_args(std::string_view text) {
    Words out;
    std::string word;
    bool quoted = false, started = false;
    auto keep = [&] {
        if (started || !word.empty()) out.push_back(word);
        word.clear();
        started = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            quoted = !quoted;
            started = true;
        } else if (quoted && c == '\\' && i + 1 < text.size()) {
            char next = text[++i];
            if (next != '\\' && next != '"') word += '\\';
            word += next;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            keep();
        } else {
            word += c;
        }
    }
    keep();
    return out;
}

namespace {

bool needs_quotes(std::string_view w) {
    if (w.empty()) return true;
    for (char c : w)
        if (c == ' ' || c == '\t' || c == '"' || c == '\r' || c == '\n' || c == '\v' || c == '\f')
            return true;
    return false;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

Words quote_all(const Words& words) {
    Words out;
    out.reserve(words.size());
    for (const std::string& w : words) {
        if (!needs_quotes(w)) {
            out.push_back(w);
            continue;
        }
        std::string q = "\"";
        for (char c : w) {
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
        q += '"';
        out.push_back(std::move(q));
    }
    return out;
}

std::string words_line(const Words& words) {
    std::string line;
    for (const std::string& q : quote_all(words)) {
        if (!line.empty()) line += ' ';
        line += q;
    }
    return line;
}

std::string unescape(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        char n = text[i + 1];
        switch (n) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'e': out += '\x1b'; break;
        case 'x':
            if (i + 3 < text.size() && hex_digit(text[i + 2]) >= 0 && hex_digit(text[i + 3]) >= 0) {
                out += (char)(hex_digit(text[i + 2]) * 16 + hex_digit(text[i + 3]));
                i += 3;
                continue;
            }
            out += "\\x";
            break;
        default: out += '\\'; out += n;
        }
        ++i;
    }
    return out;
}

std::optional<std::string> arg_value(const Words& words, std::string_view option) {
    for (size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == option) return words[i + 1];
    return std::nullopt;
}

bool args_has(const Words& words, std::string_view word) {
    for (const std::string& w : words)
        if (w == word) return true;
    return false;
}

std::optional<double> decimal_number(std::string_view word) {
    // A whole number is read as every whole number of a request is ("0x1f", "1_000").
    if (auto n = whole_number(word)) return (double)*n;
    // Otherwise digits with a fraction or an exponent; "inf" and "nan" are no numbers.
    std::string text(word);
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != 0 || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<int64_t> whole_number(std::string_view word) {
    // Underscores stand only between digits: not first (after the sign and a base prefix) nor
    // last.
    std::string_view digits = word;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.size() > 2 && digits[0] == '0' &&
        std::string_view("bodzx").find(digits[1]) != digits.npos)
        digits.remove_prefix(2);
    if (!digits.empty() && (digits.front() == '_' || digits.back() == '_')) return std::nullopt;
    auto r = base::parse_int(word);
    if (!r) return std::nullopt;
    return *r;
}

int64_t times_arg(const Words& words) {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] != "--times") continue;
        auto n = whole_number(words[i + 1]);
        if (!n) continue;
        return *n < 1 ? 1 : *n > 200 ? 200 : *n;
    }
    return 1;
}

std::string regex_quote(std::string_view text) {
    static constexpr std::string_view meta = "$()*+.?[\\]^{|}";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (meta.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string_view trim_space(std::string_view text) {
    size_t a = 0;
    while (a < text.size()) {
        base::Utf8_Decoded d = base::utf8_decode(text, a);
        if (!d.valid || !base::is_white_space(d.cp)) break;
        a += d.len;
    }
    size_t b = text.size();
    while (b > a) {
        // Step back to the start of the last character.
        size_t s = b - 1;
        while (s > a && ((unsigned char)text[s] & 0xC0) == 0x80 && b - s < 4) --s;
        base::Utf8_Decoded d = base::utf8_decode(text.substr(0, b), s);
        if (!d.valid || s + d.len != b || !base::is_white_space(d.cp)) break;
        b = s;
    }
    return text.substr(a, b - a);
}

std::string quoted(std::string_view word) {
    std::string out = "\"";
    for (unsigned char ch : word) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (ch < 0x20 || ch == 0x7f) out += base::str_printf("\\x%02x", ch);
            else out += (char)ch;
        }
    }
    return out + "\"";
}

} // namespace ctl
