// The fuzzy matcher of history search: a typed query split into terms (fuzzy, 'exact, ^prefix,
// suffix$, ^whole$; smart case), the quick test that every term can match, and the scoring of
// one command text with the byte offsets of the matched characters. Entry points:
// query_parse, quick_match, score_term. Covered by history/test/search_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzy {

enum class Kind : uint8_t { Fuzzy = 0, Exact = 1, Prefix = 2, Suffix = 3, Whole = 4 };

// Characters of a term that fuzzy matching follows.
inline constexpr int term_chars_max = 48;

struct Term {
    std::string text; // ASCII-lowered unless case_sensitive
    Kind kind = Kind::Fuzzy;
    bool case_sensitive = false;
    int chars = 0;
    uint16_t at[term_chars_max] = {}, len[term_chars_max] = {};
};

struct Query {
    std::vector<Term> terms;
    uint64_t mask = 0;
    int64_t total_length = 0;
};

Query query_parse(std::string_view text);
// Every term passes its cheap test (characters in order, substring, prefix, suffix, equality).
bool quick_match(const Query& q, std::string_view text, std::string_view lower);
// Whether every term matches; score in (0, 1]. positions (when given) receives the byte offsets
// of the matched characters, in order.
bool score_term(const Query& q, std::string_view text, std::string_view lower,
                std::vector<uint16_t>* positions, float& score);

} // namespace fuzzy
