// Sets of literals searched together in one pass: an Aho-Corasick automaton over byte classes,
// with leftmost-first matches (of the literals that begin at the leftmost place, the one listed
// first wins, as in the alternation of the same literals) or leftmost-longest ones, ASCII case
// optionally ignored. The search driver uses it for patterns that are alternations of literals;
// tools use it for word lists (grep -F -f). Entry points: lit_set_new, lit_set_find,
// lit_set_free. Covered by regex/test/litset_test.cpp; speed in regex/bench/regex_bench.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mem.h"

namespace regex {

struct Lit_Set;

struct Lit_Set_Options {
    bool fold = false;    // ASCII letters match in either case
    bool longest = false; // leftmost-longest instead of leftmost-first
};

// Whole automata up to this many transition cells (4 bytes each) are made as one table, one
// load per byte of text; larger sets keep the trie with failure links, a few loads per byte.
inline constexpr int64_t lit_set_table_cells = int64_t(4) << 20;

// The set of `count` literals, or nullptr when memory runs out or a literal is empty (an empty
// literal matches everywhere: callers treat that case themselves).
Lit_Set* lit_set_new(const std::string_view* lits, int64_t count, Lit_Set_Options opts,
                     base::Allocator a = {});
void lit_set_free(Lit_Set* s);

struct Lit_Match {
    bool found = false;
    int64_t start = 0, end = 0;
    int64_t index = 0; // the literal's place in the list given to lit_set_new
};

// The leftmost match beginning at or after `from` (from <= n).
Lit_Match lit_set_find(const Lit_Set& s, const uint8_t* text, int64_t n, int64_t from);

// Whether some literal holds the byte (either case of a letter when folding): a caller that
// searches line by line needs literals that cannot run over a line's end.
bool lit_set_has_byte(const Lit_Set& s, uint8_t b);
// Whether the automaton is one table (see lit_set_table_cells); bytes it holds.
bool lit_set_is_table(const Lit_Set& s);
int64_t lit_set_bytes(const Lit_Set& s);

} // namespace regex
