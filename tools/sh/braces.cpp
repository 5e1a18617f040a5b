// Brace expansion of the bash and ksh rules: `a{b,c}d`, nested groups, and sequences of
// numbers and letters with steps and leading zeros, on the raw word before any other
// expansion; each word it makes then goes through split_fields.
// Entry point: brace_expand. Covered by tools/sh/test/bashexpand_test.cpp.
#include <cctype>
#include <cstdlib>

#include "base/number.h"
#include "tools/sh/expand.h"
#include "tools/sh/parse.h"

namespace kivosh {

namespace {

// Nesting of groups followed in one word; deeper groups stay as text.
constexpr int kMax_Brace_Depth = 65;
// Elements of one sequence; a longer sequence stays as text.
constexpr int64_t kMax_Sequence = 4194304;
// Words one word may expand to: {1..4000000}{1..4000000} would otherwise take all memory.
constexpr size_t kMax_Brace_Words = 4194304;
// Digits of a sequence number: more could not be added to without overflow.
constexpr size_t kMax_Sequence_Digits = 18;

struct Group {
    size_t open = std::string_view::npos;
    size_t close = 0;
    std::vector<size_t> commas;
};

struct Expansion {
    std::vector<std::string> words;
    bool too_many = false;
    Dialect mode;
};

bool parse_number(std::string_view s, int64_t* out) {
    size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-');
    return s.size() - sign <= kMax_Sequence_Digits && base::parse_decimal(s, out);
}

bool is_letter(std::string_view s) {
    return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

// The elements of a sequence body `a..b` or `a..b..step`; false when it is not one. Without
// `out` it only counts them (into `count`).
bool brace_sequence(std::string_view body, std::vector<std::string>* out,
                    int64_t* count_out = nullptr) {
    std::vector<std::string_view> parts;
    for (size_t i = 0;;) {
        size_t dots = body.find("..", i);
        parts.push_back(body.substr(i, dots == std::string_view::npos ? body.npos : dots - i));
        if (dots == std::string_view::npos) break;
        i = dots + 2;
    }
    if (parts.size() != 2 && parts.size() != 3) return false;
    int64_t step = 1;
    if (parts.size() == 3) {
        if (!parse_number(parts[2], &step)) return false;
        step = std::llabs(step);
        if (step == 0) step = 1;
    }
    int64_t a = 0, b = 0;
    if (parse_number(parts[0], &a) && parse_number(parts[1], &b)) {
        int64_t count = (a > b ? a - b : b - a) / step + 1;
        if (count > kMax_Sequence) return false;
        if (count_out) *count_out = count;
        if (!out) return true;
        auto padded = [](std::string_view t) {
            return t.size() >= 2 && (t[0] == '0' || (t[0] == '-' && t[1] == '0'));
        };
        size_t width = 0;
        if (padded(parts[0]) || padded(parts[1]))
            width = std::max(parts[0].size(), parts[1].size());
        out->reserve(size_t(count));
        for (int64_t k = 0, v = a; k<count; ++k, v = a> b ? v - step : v + step) {
            std::string digits = std::to_string(v < 0 ? -v : v);
            size_t want = v < 0 ? (width > 0 ? width - 1 : 0) : width;
            if (digits.size() < want) digits.insert(0, want - digits.size(), '0');
            out->push_back(v < 0 ? "-" + digits : digits);
        }
        return true;
    }
    if (is_letter(parts[0]) && is_letter(parts[1])) {
        int a_c = (unsigned char)parts[0][0], b_c = (unsigned char)parts[1][0];
        int64_t count = (a_c > b_c ? a_c - b_c : b_c - a_c) / step + 1;
        if (count_out) *count_out = count;
        if (!out) return true;
        // The walk from Z to a passes [ \ ] ^ _ and `: each element is that byte itself, so
        // the word's later expansion must not read it as a quote or substitution.
        for (int64_t k = 0, v = a_c; k<count; ++k, v = a_c> b_c ? v - step : v + step)
            out->push_back(std::isalpha(int(v)) ? std::string(1, char(v))
                                                : std::string{'\\', char(v)});
        return true;
    }
    return false;
}

// Skips a quoted part or a $ construct at t[i]; the index after it, or npos when a quote does
// not end.
size_t skip_part(std::string_view t, size_t i, Dialect mode) {
    char c = t[i];
    if (c == '\\') return i + 2;
    if (c == '"') {
        size_t e = dquote_end(t, i + 1, mode);
        return e < t.size() ? e + 1 : t.size();
    }
    if (c == '\'' || c == '`') {
        size_t e = t.find(c, i + 1);
        return e == std::string_view::npos ? std::string_view::npos : e + 1;
    }
    if (c == '$' && i + 1 < t.size() && (t[i + 1] == '{' || t[i + 1] == '(')) {
        size_t e = dollar_end(t, i, mode);
        return e > i ? e : i + 1;
    }
    return i + 1;
}

Group brace_find(std::string_view w, Dialect mode) {
    Group none;
    for (size_t i = 0; i < w.size();) {
        char c = w[i];
        if (c != '{') {
            size_t next = skip_part(w, i, mode);
            if (next == std::string_view::npos) return none;
            i = next;
            continue;
        }
        Group g;
        g.open = i;
        int depth = 0;
        size_t j = i + 1;
        bool closed = false;
        while (j < w.size()) {
            char d = w[j];
            if (d == '{') {
                ++depth;
                ++j;
            } else if (d == '}') {
                if (depth == 0) {
                    closed = true;
                    break;
                }
                --depth;
                ++j;
            } else if (d == ',' && depth == 0) {
                g.commas.push_back(j);
                ++j;
            } else {
                size_t next = skip_part(w, j, mode);
                j = next == std::string_view::npos ? w.size() : next;
            }
        }
        if (!closed) return none;
        g.close = j;
        std::string_view body = w.substr(i + 1, j - i - 1);
        if (!g.commas.empty() ||
            (body.find("..") != std::string_view::npos && brace_sequence(body, nullptr)))
            return g;
        ++i; // not a group: look for one after this brace
    }
    return none;
}

// How many words the expansion of a word makes, at most cap + 1: counted without making them,
// so a word that would make too many is refused before it takes any memory.
int64_t brace_count(std::string_view word, int depth, int64_t cap, Dialect mode) {
    Group g = depth >= kMax_Brace_Depth ? Group{} : brace_find(word, mode);
    if (g.open == std::string_view::npos) return 1;
    std::string_view suffix = word.substr(g.close + 1);
    if (g.commas.empty()) {
        int64_t n = 0;
        brace_sequence(word.substr(g.open + 1, g.close - g.open - 1), nullptr, &n);
        int64_t rest = brace_count(suffix, depth + 1, cap, mode);
        return n > 0 && rest > (cap + 1) / n ? cap + 1 : n * rest;
    }
    int64_t total = 0;
    size_t start = g.open + 1;
    g.commas.push_back(g.close);
    for (size_t end : g.commas) {
        std::string alt = std::string(word.substr(start, end - start)) + std::string(suffix);
        total += brace_count(alt, depth + 1, cap, mode);
        if (total > cap) return cap + 1;
        start = end + 1;
    }
    return total;
}

void brace_into(Expansion& x, const std::string& word, int depth) {
    if (x.too_many) return;
    Group g = depth >= kMax_Brace_Depth ? Group{} : brace_find(word, x.mode);
    if (g.open == std::string_view::npos) {
        if (x.words.size() >= kMax_Brace_Words) {
            x.too_many = true;
            return;
        }
        x.words.push_back(word);
        return;
    }
    std::string prefix = word.substr(0, g.open);
    std::string suffix = word.substr(g.close + 1);
    if (!g.commas.empty()) {
        size_t start = g.open + 1;
        g.commas.push_back(g.close);
        for (size_t end : g.commas) {
            brace_into(x, prefix + word.substr(start, end - start) + suffix, depth + 1);
            start = end + 1;
        }
        return;
    }
    std::vector<std::string> seq;
    brace_sequence(std::string_view(word).substr(g.open + 1, g.close - g.open - 1), &seq);
    for (const std::string& e : seq) brace_into(x, prefix + e + suffix, depth + 1);
}

} // namespace

bool brace_expand(Shell& sh, std::string_view word, std::vector<std::string>& out) {
    if (!bash_rules(sh) || word.find('{') == std::string_view::npos)
        return split_fields(sh, word, out);
    Expansion x;
    x.mode = sh.dialect;
    if (brace_count(word, 0, int64_t(kMax_Brace_Words), x.mode) > int64_t(kMax_Brace_Words))
        x.too_many = true;
    else brace_into(x, std::string(word), 0);
    if (x.too_many) {
        command_error(sh, "%.*s: brace expansion makes more than %zu words", int(word.size()),
                      word.data(), kMax_Brace_Words);
        return false;
    }
    if (x.words.size() == 1 && x.words[0] == word) return split_fields(sh, word, out);
    for (const std::string& w : x.words) {
        // The empty word of an empty alternative (`{,}`) holds no quoted part: it makes no field.
        if (w.empty()) continue;
        if (!split_fields(sh, w, out) || sh.flow.expand_error) return false;
    }
    return true;
}

} // namespace kivosh
