// The query language: one line of words, quoted phrases, prefixes ("conf*"), fuzzy words
// ("colour~"), negation ("-word"), OR and groups in parentheses, parsed into a tree of AND, OR
// and NOT nodes over leaves of raw words. Identifier-like words and short phrases get a parts
// alternative, so "fooBar" also finds "foo_bar". Entry points: parse_query, parse_or,
// make_leaf, node_free, dump_query. Covered by kivofind/content/test/query_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace content {

inline constexpr size_t max_query_bytes = 4096;
inline constexpr int max_query_leaves = 32;
inline constexpr int max_query_depth = 8;
inline constexpr size_t max_leaf_words = 16;

enum class Node_Kind : uint8_t { Leaf = 0, And = 1, Or = 2, Not = 3 };

struct Query_Node {
    Node_Kind kind = Node_Kind::Leaf;
    std::vector<std::string> words;
    bool prefix = false;
    bool fuzzy = false;
    bool parts = false; // identifier parts: all at one position
    bool split = false; // this word's leaf also has a parts alternative
    std::vector<Query_Node*> children;
};

struct Query_Parser {
    std::string_view text;
    size_t pos = 0;
    int leaves = 0;
    int depth = 0;
    std::string error;
};

// The whole query; null for an empty one. Errors are left in p.error.
Query_Node* parse_or(Query_Parser& p);
Query_Node* make_leaf(Query_Parser& p, std::string_view text, bool prefix, bool fuzzy);
void node_free(Query_Node* n);
// The tree as text, for tests: And(a, Or("b c", parts:"b c")), -x, conf*, colour~.
std::string dump_query(const Query_Node* n);

} // namespace content
