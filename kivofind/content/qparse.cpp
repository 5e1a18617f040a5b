// The query parser. Covered by kivofind/content/test/query_test.cpp.
#include "kivofind/content/qparse.h"

#include <algorithm>

#include "kivofind/content/analyze.h"
#include "kivofind/content/text.h"
#include "kivofind/content/tokenize.h"

namespace content {

namespace {

// A recursive descent over the query text: parse_or splits on OR, parse_and gathers operands until
// the end, a ')' or an OR, and parse_unary reads one operand, going back to parse_or for a group.
// All share one Query_Parser, whose pos only moves forward and whose error, once set, stops the
// loops. Leaves come from make_leaf, which may pair a leaf with a parts alternative under an Or
// node. Operands without words give null and are left out of the tree, which the caller releases
// with node_free.
inline bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(Query_Parser& p) {
    while (p.pos < p.text.size() && space(p.text[p.pos])) ++p.pos;
}

// "OR" followed by the end or a space.
bool at_or(const Query_Parser& p) {
    // substr throws when pos is beyond the text, so callers keep pos at or below its size; at the
    // very end it gives an empty view and the answer is false.
    return p.text.substr(p.pos, 2) == "OR" &&
           (p.pos + 2 == p.text.size() || p.text[p.pos + 2] == ' ');
}

Query_Node* new_node(Node_Kind k) {
    auto* n = new Query_Node;
    n->kind = k;
    return n;
}

Query_Node* parse_and(Query_Parser& p);

Query_Node* parse_unary(Query_Parser& p) {
    const std::string_view t = p.text;
    // A '-' at the end or before a space is no negation and is read as a word below. The recursion
    // lets a '-' stand before a phrase or a group, and "--a" becomes Not(Not(a)).
    if (t[p.pos] == '-' && p.pos + 1 < t.size() && t[p.pos + 1] != ' ') {
        ++p.pos;
        Query_Node* inner = parse_unary(p);
        if (!inner) return nullptr;
        Query_Node* n = new_node(Node_Kind::Not);
        n->children.push_back(inner);
        return n;
    }
    if (t[p.pos] == '"') {
        size_t end = t.find('"', p.pos + 1);
        // An unclosed quote takes the rest of the text as its phrase.
        if (end == std::string_view::npos) end = t.size();
        std::string_view phrase = t.substr(p.pos + 1, end - p.pos - 1);
        p.pos = end < t.size() ? end + 1 : end;
        return make_leaf(p, phrase, false, false);
    }
    if (t[p.pos] == '(') {
        ++p.pos;
        // depth counts the groups open at this point, so eight may nest and the ninth sets the
        // error.
        if (++p.depth > max_query_depth) {
            p.error = "The search is nested too deeply.";
            return nullptr;
        }
        Query_Node* n = parse_or(p);
        skip_space(p);
        // A missing ')' at the end of the text is accepted.
        if (p.pos < t.size() && t[p.pos] == ')') ++p.pos;
        --p.depth;
        return n;
    }
    size_t end = p.pos;
    // A quote or parenthesis ends a word without a space: foo"b c" is read as two operands.
    while (end < t.size() && !space(t[end]) && t[end] != '"' && t[end] != '(' && t[end] != ')')
        ++end;
    std::string_view w = t.substr(p.pos, end - p.pos);
    p.pos = end;
    bool prefix = false, fuzzy = false;
    // At least two bytes are needed, so that a lone '*' or '~' does not become an empty prefix or
    // fuzzy word.
    if (w.size() >= 2 && w.back() == '*') prefix = true;
    else if (w.size() >= 2 && w.back() == '~') fuzzy = true;
    if (prefix || fuzzy) w.remove_suffix(1);
    return make_leaf(p, w, prefix, fuzzy);
}

Query_Node* parse_and(Query_Parser& p) {
    std::vector<Query_Node*> ops;
    for (;;) {
        skip_space(p);
        if (p.pos >= p.text.size() || !p.error.empty() || p.text[p.pos] == ')' || at_or(p)) break;
        if (Query_Node* n = parse_unary(p)) ops.push_back(n);
    }
    if (ops.empty()) return nullptr;
    // A single operand is returned as it is, so an And node has at least two children.
    if (ops.size() == 1) return ops[0];
    Query_Node* n = new_node(Node_Kind::And);
    n->children = std::move(ops);
    return n;
}

Query_Node* parts_leaf(Query_Parser& p, std::vector<std::string> words, bool prefix) {
    Query_Node* n = new_node(Node_Kind::Leaf);
    n->words = std::move(words);
    n->parts = true;
    n->prefix = prefix;
    // The alternative counts against max_query_leaves like a typed leaf.
    ++p.leaves;
    return n;
}

Query_Node* either(Query_Node* a, Query_Node* b) {
    Query_Node* n = new_node(Node_Kind::Or);
    n->children = {a, b};
    return n;
}

} // namespace

Query_Node* parse_or(Query_Parser& p) {
    Query_Node* result = parse_and(p);
    for (;;) {
        if (!p.error.empty()) return result;
        skip_space(p);
        if (!at_or(p)) return result;
        p.pos += 2;
        Query_Node* next = parse_and(p);
        // Nothing stood after this OR. It has been consumed, so "a OR OR b" still moves on and
        // gives Or(a, b).
        if (!next) continue;
        if (!result) {
            result = next;
        } else if (result->kind == Node_Kind::Or) {
            // Or nodes are extended in place, including one made by make_leaf for a phrase and its
            // parts: "b c" OR d gives Or("b c", parts:"b c", d).
            result->children.push_back(next);
        } else {
            result = either(result, next);
        }
    }
}

Query_Node* make_leaf(Query_Parser& p, std::string_view text, bool prefix, bool fuzzy) {
    if (p.leaves >= max_query_leaves) {
        p.error = "The search has too many words.";
        return nullptr;
    }
    Query_Node* leaf = new_node(Node_Kind::Leaf);
    leaf->prefix = prefix;
    leaf->fuzzy = fuzzy;
    struct Ctx {
        std::string_view text;
        Query_Node* leaf;
    } ctx{text, leaf};
    tokenize(text, &ctx, [](void* u, const Token& t) {
        auto& c = *static_cast<Ctx*>(u);
        // The words are copied raw from the text; folding and stemming wait until planning.
        c.leaf->words.emplace_back(c.text.substr(size_t(t.start), size_t(t.end - t.start)));
        return c.leaf->words.size() < max_leaf_words;
    });
    if (leaf->words.empty()) {
        node_free(leaf);
        return nullptr;
    }
    ++p.leaves;
    // A fuzzy leaf gets no alternative, and neither does the last leaf allowed, since its partner
    // would exceed the limit.
    if (fuzzy || p.leaves >= max_query_leaves) return leaf;
    if (leaf->words.size() == 1) {
        const std::string& w = leaf->words[0];
        std::vector<uint32_t> scratch;
        std::vector<Span> spans;
        identifier_spans(w, scratch, spans);
        std::vector<std::string> parts;
        bool plain = true;
        for (const Span& s : spans) {
            // The span covering the whole word is left out, because the leaf itself already
            // searches for it.
            if (s.whole) continue;
            if (parts.size() == max_leaf_words) break;
            parts.emplace_back(w.substr(size_t(s.start), size_t(s.end - s.start)));
            plain &= is_plain_word(parts.back());
        }
        if (parts.size() >= 2 && plain) {
            // Tells the planner that this word has a second way to match, so that it does not try
            // the fuzzy fallback when the word itself is not found.
            leaf->split = true;
            return either(leaf, parts_leaf(p, std::move(parts), prefix));
        }
        return leaf;
    }
    if (leaf->words.size() <= 8) {
        std::vector<uint32_t> scratch;
        std::vector<Span> spans;
        std::vector<std::string> folded;
        for (const std::string& w : leaf->words) {
            identifier_spans(w, scratch, spans);
            // One word that has identifier spans of its own or is not plain leaves the phrase
            // without a parts alternative.
            if (!spans.empty() || !is_plain_word(w)) return leaf;
            // Parts share one position: a repeated word would stand at it twice, and
            // "very very" would match every text holding "very" once.
            std::string f;
            for (size_t i = 0; i < w.size();) {
                Decoded d = decode_utf8(w, i);
                i += d.len;
                // Compared in folded form, so that words differing only in what folding removes
                // count as repeated too.
                fold_into(f, d.cp, false);
            }
            if (std::find(folded.begin(), folded.end(), f) != folded.end()) return leaf;
            folded.push_back(std::move(f));
        }
        return either(leaf, parts_leaf(p, leaf->words, prefix));
    }
    return leaf;
}

void node_free(Query_Node* n) {
    if (!n) return;
    for (Query_Node* c : n->children) node_free(c);
    delete n;
}

std::string dump_query(const Query_Node* n) {
    if (!n) return "";
    switch (n->kind) {
    case Node_Kind::Leaf: {
        std::string s = n->parts ? "parts:" : "";
        std::string words;
        for (const std::string& w : n->words) words += (words.empty() ? "" : " ") + w;
        s += n->words.size() > 1 ? "\"" + words + "\"" : words;
        if (n->prefix) s += "*";
        if (n->fuzzy) s += "~";
        return s;
    }
    // parse_unary makes a Not node only around a non-null operand, so children[0] exists.
    case Node_Kind::Not: return "-" + dump_query(n->children[0]);
    default: {
        std::string s = n->kind == Node_Kind::And ? "And(" : "Or(";
        for (size_t i = 0; i < n->children.size(); ++i)
            s += (i ? ", " : "") + dump_query(n->children[i]);
        return s + ")";
    }
    }
}

} // namespace content
