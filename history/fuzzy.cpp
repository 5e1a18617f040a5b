// The fuzzy matcher of history search: query terms, the quick test and scoring. A fuzzy term
// is placed on the shortest window of the text that holds its characters in order (a forward
// pass finds the first end, a backward pass the latest start); the score rewards characters at
// word starts, runs of adjacent characters and a tight window.
// Covered by history/test/search_test.cpp.
#include "history/fuzzy.h"

#include <algorithm>
#include <cstring>

#include "history/index.h"

namespace fuzzy {

namespace {

int lead_length(uint8_t b) { return b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1; }

bool word_start(std::string_view text, size_t at) {
    if (at == 0) return true;
    switch (text[at - 1]) {
    case ' ':
    case '/':
    case '-':
    case '_':
    case '.':
    case ':':
    case '=':
    case ',':
    case ';':
    case '@':
    case '|':
    case '\t':
    case '\'':
    case '"':
    case '(': return true;
    default: return false;
    }
}

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The first place at or after from where character i of the term starts a character.
size_t find_char(std::string_view hay, const Term& t, int i, size_t from) {
    if (t.len[i] == 1) {
        if (from >= hay.size()) return std::string_view::npos;
        const void* p = memchr(hay.data() + from, t.text[t.at[i]], hay.size() - from);
        return p ? size_t(static_cast<const char*>(p) - hay.data()) : std::string_view::npos;
    }
    std::string_view c(t.text.data() + t.at[i], t.len[i]);
    for (size_t p = hay.find(c, from); p != std::string_view::npos; p = hay.find(c, p + 1))
        if (!is_continuation(uint8_t(hay[p]))) return p;
    return std::string_view::npos;
}

// The last place ending at or before end where character i starts.
size_t rfind_char(std::string_view hay, const Term& t, int i, size_t end) {
    std::string_view c(t.text.data() + t.at[i], t.len[i]);
    if (end < c.size()) return std::string_view::npos;
    for (size_t p = hay.rfind(c, end - c.size()); p != std::string_view::npos;
         p = p ? hay.rfind(c, p - 1) : std::string_view::npos)
        if (!is_continuation(uint8_t(hay[p]))) return p;
    return std::string_view::npos;
}

bool chars_in_order(std::string_view hay, const Term& t) {
    // One pass over the text when every character of the term is one byte (an ASCII byte
    // always starts a character): cheaper on command-sized texts than a search per character.
    if (size_t(t.chars) == t.text.size()) {
        size_t k = 0, n = t.text.size();
        for (char c : hay)
            if (c == t.text[k] && ++k == n) return true;
        return n == 0;
    }
    size_t from = 0;
    for (int i = 0; i < t.chars; i++) {
        size_t p = find_char(hay, t, i, from);
        if (p == std::string_view::npos) return false;
        from = p + t.len[i];
    }
    return true;
}

bool term_quick(const Term& t, std::string_view hay) {
    switch (t.kind) {
    case Kind::Fuzzy: return chars_in_order(hay, t);
    case Kind::Exact: return hay.find(t.text) != std::string_view::npos;
    case Kind::Prefix: return hay.starts_with(t.text);
    case Kind::Suffix: return hay.ends_with(t.text);
    case Kind::Whole: return hay == t.text;
    }
    return false;
}

void add_range(std::vector<uint16_t>* positions, std::string_view text, size_t from, size_t to) {
    if (!positions) return;
    for (size_t p = from; p < to && p <= 0xFFFF; p++)
        if (!is_continuation(uint8_t(text[p]))) positions->push_back(uint16_t(p));
}

// The score of one term in (0, 1]; false when it does not match.
bool term_score(const Term& t, std::string_view text, std::string_view hay,
                std::vector<uint16_t>* positions, float& score) {
    if (t.kind != Kind::Fuzzy) {
        size_t at = t.kind == Kind::Exact    ? hay.find(t.text)
                    : t.kind == Kind::Suffix ? (hay.ends_with(t.text) ? hay.size() - t.text.size()
                                                                      : std::string_view::npos)
                    : (t.kind == Kind::Whole ? hay == t.text : hay.starts_with(t.text))
                        ? 0
                        : std::string_view::npos;
        if (at == std::string_view::npos) return false;
        score = word_start(text, at) ? 1.0f : 0.85f;
        add_range(positions, text, at, at + t.text.size());
        return true;
    }
    if (t.chars == 0) {
        score = 1.0f;
        return true;
    }
    size_t end = 0;
    size_t at[term_chars_max];
    if (size_t(t.chars) == t.text.size()) {
        // Every character one byte: plain passes over the bytes, forward to the first end,
        // then backward to the latest start (the tightest window).
        int k = 0;
        for (size_t p = 0; p < hay.size() && k < t.chars; p++)
            if (hay[p] == t.text[size_t(k)] && ++k == t.chars) end = p + 1;
        if (k < t.chars) return false;
        k = t.chars - 1;
        for (size_t p = end; p-- > 0 && k >= 0;)
            if (hay[p] == t.text[size_t(k)]) at[k--] = p;
    } else {
        size_t from = 0;
        for (int i = 0; i < t.chars; i++) {
            size_t p = find_char(hay, t, i, from);
            if (p == std::string_view::npos) return false;
            from = end = p + t.len[i];
        }
        size_t limit = end;
        for (int i = t.chars - 1; i >= 0; i--) {
            at[i] = rfind_char(hay, t, i, limit);
            limit = at[i];
        }
    }
    float points = 0;
    for (int i = 0; i < t.chars; i++) {
        points += 1.0f;
        if (word_start(text, at[i])) points += 1.0f;
        if (i > 0 && at[i] == at[i - 1] + t.len[i - 1]) points += 1.0f;
        else if (i == 0) points += 0.5f;
    }
    float span = float(end - at[0]);
    float tight = float(t.at[t.chars - 1] + t.len[t.chars - 1]) / std::max(span, 1.0f);
    score = std::clamp(0.5f * points / (3.0f * float(t.chars)) + 0.5f * tight, 0.01f, 1.0f);
    if (positions)
        for (int i = 0; i < t.chars; i++)
            if (at[i] <= 0xFFFF) positions->push_back(uint16_t(at[i]));
    return true;
}

} // namespace

Query query_parse(std::string_view text) {
    Query q;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) i++;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') i++;
        std::string_view w = text.substr(start, i - start);
        if (w.empty()) continue;
        Term t;
        bool prefix = w[0] == '^';
        if (prefix) t.kind = Kind::Prefix, w.remove_prefix(1);
        else if (w[0] == '\'') t.kind = Kind::Exact, w.remove_prefix(1);
        if (w.size() > 1 && w.back() == '$') {
            t.kind = prefix ? Kind::Whole : Kind::Suffix;
            w.remove_suffix(1);
        } else if (w == "$" && prefix) {
            t.kind = Kind::Whole;
            w = {};
        }
        if (w.empty()) continue;
        t.case_sensitive =
            std::any_of(w.begin(), w.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
        t.text = w;
        if (!t.case_sensitive)
            for (char& c : t.text)
                if (c >= 'A' && c <= 'Z') c = char(c + 32);
        for (size_t b = 0; b < t.text.size() && t.chars < term_chars_max;) {
            size_t n = std::min<size_t>(size_t(lead_length(uint8_t(t.text[b]))), t.text.size() - b);
            t.at[t.chars] = uint16_t(b);
            t.len[t.chars] = uint16_t(n);
            t.chars++;
            b += n;
        }
        q.mask |= history::char_mask(t.text);
        q.total_length += int64_t(t.text.size());
        q.terms.push_back(std::move(t));
    }
    return q;
}

bool quick_match(const Query& q, std::string_view text, std::string_view lower) {
    for (const Term& t : q.terms)
        if (!term_quick(t, t.case_sensitive ? text : lower)) return false;
    return true;
}

bool score_term(const Query& q, std::string_view text, std::string_view lower,
                std::vector<uint16_t>* positions, float& score) {
    if (positions) positions->clear();
    if (q.terms.empty()) {
        score = 1.0f;
        return true;
    }
    float sum = 0;
    for (const Term& t : q.terms) {
        float s = 0;
        if (!term_score(t, text, t.case_sensitive ? text : lower, positions, s)) return false;
        sum += s;
    }
    if (positions) {
        std::sort(positions->begin(), positions->end());
        positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
    }
    score = std::clamp(sum / float(q.terms.size()), 0.001f, 1.0f);
    return true;
}

} // namespace fuzzy
