// The literal-set searcher: a trie of the literals over byte classes, failure links made
// breadth first, and, when it fits, the whole automaton as one table of transitions.
// Covered by regex/test/litset_test.cpp; speed in regex/bench/regex_bench.cpp.
//
// Why Aho-Corasick and not the lazy DFA: an alternation of a thousand words gives automaton
// states of a thousand instructions each, so every transition the lazy DFA builds costs
// thousands of steps and its cache of states overflows on ordinary text. The trie has one
// state per distinct prefix, all built up front in time linear in the literals.
//
// Why leftmost matches need changed failure links: a plain Aho-Corasick automaton reports every
// occurrence in the order they end, but a search wants the one that begins first (and, of
// those, the first listed or the longest). So a state that completes a literal gets no failure
// link (a "dead" transition instead): once a match has been seen, a failing byte ends the search
// with the match seen last, rather than starting over on a suffix that begins later. States
// below it inherit the dead link through the usual construction. A state that does not complete
// a literal but whose failure link does inherits that literal's match: it begins later than
// the path in hand, which may still end in a match of its own that begins earlier and replaces
// it. For leftmost-first, a literal that runs through the end of an earlier-listed literal can
// never win and is left out of the trie.
#include "regex/litset.h"

#include <algorithm>
#include <new>

#include "regex/needle.h"

namespace regex {

struct Lit_Set {
    base::Allocator alloc;
    uint8_t cls[256] = {};
    int32_t classes = 0;
    bool has_byte[256] = {};
    int64_t nstates = 0; // with the dead state
    // State 0 is dead in both forms: a search that reaches it is over.
    int32_t* match_len = nullptr;   // per state number; 0: records no match
    int32_t* match_index = nullptr; // per state number
    int32_t root = 0;               // state number of the root
    int32_t match_max = 0;          // table form: numbers 1..match_max record a match
    // Table form: transitions of state k at table[k * classes + class], holding state numbers
    // times `classes`, so the walk adds the class and loads.
    int32_t* table = nullptr;
    // Trie form: the children of a state hold consecutive numbers from child_base, each with
    // its class in edge_cls, in increasing class order.
    int32_t* fail = nullptr;
    int32_t* child_base = nullptr;
    int32_t* child_count = nullptr;
    uint8_t* edge_cls = nullptr;
    // With no match in progress, the walk may skip to the next of these bytes.
    uint8_t first[8] = {};
    int first_count = 0;
};

namespace {

// A trie node while the set is made.
struct Build_Node {
    int32_t first_child = -1, next_sibling = -1;
    int32_t match = -1; // index of the literal ending here
    int32_t depth = 0;
    uint8_t c = 0;
};

template <class T>
T* alloc_n(const base::Allocator& a, int64_t n) {
    return base::mem_alloc_array<T>(a, size_t(n > 0 ? n : 1));
}
template <class T>
void free_n(const base::Allocator& a, T* p, int64_t n) {
    base::mem_free_array(a, p, size_t(n > 0 ? n : 1));
}

void free_parts(Lit_Set* s) {
    const base::Allocator& a = s->alloc;
    free_n(a, s->match_len, s->nstates);
    free_n(a, s->match_index, s->nstates);
    if (s->table) free_n(a, s->table, s->nstates * s->classes);
    free_n(a, s->fail, s->nstates);
    free_n(a, s->child_base, s->nstates);
    free_n(a, s->child_count, s->nstates);
    free_n(a, s->edge_cls, s->nstates);
    s->match_len = s->match_index = s->table = s->fail = s->child_base = s->child_count = nullptr;
    s->edge_cls = nullptr;
}

// The child of state u (trie form numbering) on class c, or -1.
inline int32_t child_of(const Lit_Set& s, int32_t u, uint8_t c) {
    const int32_t base = s.child_base[u], count = s.child_count[u];
    for (int32_t i = 0; i < count; i++) {
        uint8_t e = s.edge_cls[base + i];
        if (e == c) return base + i;
        if (e > c) break;
    }
    return -1;
}

// Where state u goes on class c, following failure links.
inline int32_t trie_next(const Lit_Set& s, int32_t u, uint8_t c) {
    for (;;) {
        if (u == 0) return 0;
        int32_t v = child_of(s, u, c);
        if (v >= 0) return v;
        if (u == s.root) return u;
        u = s.fail[u];
    }
}

Lit_Match match_at(const Lit_Set& s, int32_t k, int64_t end) {
    return Lit_Match{true, end - s.match_len[k], end, s.match_index[k]};
}

// Moves the walk to the next byte a literal can begin with; false when there is none.
inline bool skip_to_first(const Lit_Set& s, const uint8_t* text, int64_t n, int64_t* at) {
    int64_t i = find_byte_set(text + *at, n - *at, s.first, s.first_count);
    if (i < 0) return false;
    *at += i;
    return true;
}

Lit_Match table_find(const Lit_Set& s, const uint8_t* text, int64_t n, int64_t at) {
    const int32_t* table = s.table;
    const uint8_t* cls = s.cls;
    const int32_t C = s.classes;
    const int32_t root = s.root * C;
    // States numbered up to here need a look: dead, recording a match, or the root when the
    // walk skips from it.
    const int32_t special = (s.first_count ? s.root : s.match_max) * C;
    Lit_Match last;
    int32_t st = root;
    if (s.first_count && !skip_to_first(s, text, n, &at)) return last;
    while (at < n) {
        st = table[st + cls[text[at++]]];
        if (st > special) continue;
        if (st == 0) return last;
        if (st == root) {
            if (!skip_to_first(s, text, n, &at)) return last;
            continue;
        }
        last = match_at(s, st / C, at);
    }
    return last;
}

Lit_Match trie_find(const Lit_Set& s, const uint8_t* text, int64_t n, int64_t at) {
    Lit_Match last;
    int32_t st = s.root;
    while (at < n) {
        if (st == s.root && s.first_count && !skip_to_first(s, text, n, &at)) return last;
        st = trie_next(s, st, s.cls[text[at++]]);
        if (st == 0) return last;
        if (s.match_len[st]) last = match_at(s, st, at);
    }
    return last;
}

// The bytes literals begin with, when there are few enough to skip to (and not so common in
// text that the skip would stop at almost every byte).
void choose_first_bytes(Lit_Set* s, const bool first_class[256]) {
    int k = 0;
    bool common = false;
    for (int b = 0; b < 256; b++) {
        if (!first_class[s->cls[b]]) continue;
        if (k == 8) return;
        s->first[k++] = uint8_t(b);
        common = common || byte_rank[b] >= 80;
    }
    if (k > 0 && !(common && k > 2)) s->first_count = k;
}

// The automaton from the literals, in the stages the opening comment's reasoning asks for,
// each needing the one before whole: the byte classes (bytes no literal holds share class 0,
// and with fold a capital takes its small letter's class), the trie in the literals' order of
// preference (for leftmost-first a literal through an earlier one's end is left out), the
// states numbered breadth first with each state's children sorted by class (the trie form's
// layout), then the failure links and inherited matches, breadth first so a state's link is
// known before its children's. When states times classes fits lit_set_table_cells the
// transitions are also flattened into one table, renumbered so the states that record a match
// come first (one comparison tells the search to look), and the trie form's arrays are freed;
// otherwise the trie form is kept. False when memory runs out, with what was made left for
// lit_set_free.
bool build(Lit_Set* s, const std::string_view* lits, int64_t count, Lit_Set_Options opts,
           base::Array<Build_Node>& nodes) {
    const base::Allocator a = s->alloc;
    // Classes: the bytes no literal holds share class 0 when there are any.
    bool used[256] = {};
    for (int64_t i = 0; i < count; i++)
        for (char ch : lits[i]) {
            uint8_t b = uint8_t(ch);
            if (opts.fold && b >= 'A' && b <= 'Z') b |= 0x20;
            used[b] = true;
            if (opts.fold && b >= 'a' && b <= 'z') used[b & ~0x20] = true;
        }
    int32_t nused = 0;
    for (int b = 0; b < 256; b++) nused += used[b];
    int32_t next_class = nused < 256 ? 1 : 0;
    for (int b = 0; b < 256; b++) {
        s->has_byte[b] = used[b];
        if (!used[b]) continue;
        if (opts.fold && b >= 'A' && b <= 'Z') continue; // takes its small letter's class
        s->cls[b] = uint8_t(next_class++);
    }
    if (opts.fold)
        for (int b = 'A'; b <= 'Z'; b++)
            if (used[b]) s->cls[b] = s->cls[b | 0x20];
    s->classes = next_class;

    // The trie, literals in their order of preference.
    if (!base::array_push(nodes, Build_Node{})) return false;
    bool first_class[256] = {};
    for (int64_t i = 0; i < count; i++) {
        int32_t u = 0;
        bool dropped = false;
        for (size_t k = 0; k < lits[i].size(); k++) {
            if (!opts.longest && u != 0 && nodes[u].match >= 0) {
                dropped = true; // an earlier literal ends here and always wins
                break;
            }
            uint8_t c = s->cls[uint8_t(lits[i][k])];
            int32_t v = nodes[u].first_child;
            while (v >= 0 && nodes[v].c != c) v = nodes[v].next_sibling;
            if (v < 0) {
                Build_Node nd;
                nd.c = c;
                nd.depth = nodes[u].depth + 1;
                nd.next_sibling = nodes[u].first_child;
                if (!base::array_push(nodes, nd)) return false;
                v = int32_t(nodes.len - 1);
                nodes[u].first_child = v;
            }
            u = v;
        }
        if (dropped) continue;
        first_class[s->cls[uint8_t(lits[i][0])]] = true;
        if (nodes[u].match < 0) nodes[u].match = int32_t(i);
    }

    // Breadth-first order, children by class: the trie form's state numbers (0 is dead).
    const int64_t N = nodes.len + 1;
    s->nstates = N;
    base::Array<int32_t> order; // build node of each state number
    order.alloc = a;
    base::Array<int32_t> kids;
    kids.alloc = a;
    s->fail = alloc_n<int32_t>(a, N);
    s->child_base = alloc_n<int32_t>(a, N);
    s->child_count = alloc_n<int32_t>(a, N);
    s->edge_cls = alloc_n<uint8_t>(a, N);
    s->match_len = alloc_n<int32_t>(a, N);
    s->match_index = alloc_n<int32_t>(a, N);
    bool ok = s->fail && s->child_base && s->child_count && s->edge_cls && s->match_len &&
              s->match_index && base::array_resize(order, N) && base::array_reserve(kids, 256);
    if (!ok) {
        base::array_free(order);
        base::array_free(kids);
        return false;
    }
    order[0] = -1;
    order[1] = 0;
    int64_t filled = 2;
    for (int64_t st = 1; st < N; st++) {
        const Build_Node& nd = nodes[order[st]];
        kids.len = 0;
        for (int32_t v = nd.first_child; v >= 0; v = nodes[v].next_sibling)
            kids.data[kids.len++] = v;
        std::sort(kids.data, kids.data + kids.len,
                  [&](int32_t x, int32_t y) { return nodes[x].c < nodes[y].c; });
        s->child_base[st] = int32_t(filled);
        s->child_count[st] = int32_t(kids.len);
        for (int32_t v : kids) {
            s->edge_cls[filled] = nodes[v].c;
            order[filled++] = v;
        }
    }
    base::array_free(kids);
    s->child_base[0] = s->child_count[0] = 0;
    s->edge_cls[0] = s->edge_cls[1] = 0;

    // Failure links and matches, breadth first: a state's link is known before its children's.
    s->root = 1;
    s->fail[0] = 0;
    s->fail[1] = 1;
    for (int64_t st = 0; st < N; st++) s->match_len[st] = s->match_index[st] = 0;
    for (int64_t st = 1; st < N; st++) {
        for (int32_t i = 0; i < s->child_count[st]; i++) {
            int32_t v = s->child_base[st] + i;
            const Build_Node& nd = nodes[order[v]];
            if (nd.match >= 0) {
                s->fail[v] = 0;
                s->match_len[v] = nd.depth;
                s->match_index[v] = nd.match;
                continue;
            }
            int32_t f = st == 1 ? 1 : trie_next(*s, s->fail[st], s->edge_cls[v]);
            s->fail[v] = f;
            if (f > 1) {
                s->match_len[v] = s->match_len[f];
                s->match_index[v] = s->match_index[f];
            }
        }
    }

    choose_first_bytes(s, first_class);
    if (N * s->classes > lit_set_table_cells) {
        base::array_free(order);
        return true; // the trie form, numbered breadth first
    }
    // The table form, renumbered: dead, the states that record a match, then the rest, so the
    // walk tells the states that need a look by one comparison.
    base::Array<int32_t> number; // new number of each breadth-first state
    number.alloc = a;
    if (!base::array_resize(number, N)) {
        base::array_free(order);
        return false;
    }
    int32_t k = 0;
    number[0] = k++;
    for (int64_t st = 1; st < N; st++)
        if (s->match_len[st]) number[st] = k++;
    s->match_max = k - 1;
    for (int64_t st = 1; st < N; st++)
        if (!s->match_len[st]) number[st] = k++;
    const int32_t C = s->classes;
    s->table = alloc_n<int32_t>(a, N * C);
    int32_t* len2 = alloc_n<int32_t>(a, N);
    int32_t* idx2 = alloc_n<int32_t>(a, N);
    if (!s->table || !len2 || !idx2) {
        free_n(a, len2, N);
        free_n(a, idx2, N);
        base::array_free(order);
        base::array_free(number);
        return false;
    }
    std::fill(s->table, s->table + C, 0); // dead stays dead
    for (int64_t st = 1; st < N; st++) {
        int32_t* row = s->table + int64_t(number[st]) * C;
        if (st == 1) std::fill(row, row + C, number[1] * C);
        else std::copy_n(s->table + int64_t(number[s->fail[st]]) * C, C, row);
        for (int32_t i = 0; i < s->child_count[st]; i++) {
            int32_t v = s->child_base[st] + i;
            row[s->edge_cls[v]] = number[v] * C;
        }
        len2[number[st]] = s->match_len[st];
        idx2[number[st]] = s->match_index[st];
    }
    len2[0] = idx2[0] = 0;
    free_n(a, s->match_len, N);
    free_n(a, s->match_index, N);
    s->match_len = len2;
    s->match_index = idx2;
    s->root = number[1];
    free_n(a, s->fail, N);
    free_n(a, s->child_base, N);
    free_n(a, s->child_count, N);
    free_n(a, s->edge_cls, N);
    s->fail = s->child_base = s->child_count = nullptr;
    s->edge_cls = nullptr;
    base::array_free(order);
    base::array_free(number);
    return true;
}

} // namespace

Lit_Set* lit_set_new(const std::string_view* lits, int64_t count, Lit_Set_Options opts,
                     base::Allocator a) {
    if (count <= 0) return nullptr;
    for (int64_t i = 0; i < count; i++)
        if (lits[i].empty()) return nullptr;
    auto* s = static_cast<Lit_Set*>(base::mem_alloc(a, sizeof(Lit_Set)));
    if (!s) return nullptr;
    new (s) Lit_Set();
    s->alloc = a;
    base::Array<Build_Node> nodes;
    nodes.alloc = a;
    bool ok = build(s, lits, count, opts, nodes);
    base::array_free(nodes);
    if (!ok) {
        lit_set_free(s);
        return nullptr;
    }
    return s;
}

void lit_set_free(Lit_Set* s) {
    if (!s) return;
    const base::Allocator a = s->alloc;
    free_parts(s);
    s->~Lit_Set();
    base::mem_free(a, s, sizeof(Lit_Set));
}

Lit_Match lit_set_find(const Lit_Set& s, const uint8_t* text, int64_t n, int64_t from) {
    if (from < 0 || from >= n) return Lit_Match{};
    return s.table ? table_find(s, text, n, from) : trie_find(s, text, n, from);
}

bool lit_set_has_byte(const Lit_Set& s, uint8_t b) { return s.has_byte[b]; }

bool lit_set_is_table(const Lit_Set& s) { return s.table != nullptr; }

int64_t lit_set_bytes(const Lit_Set& s) {
    int64_t per_state = s.table ? 8 + 4 * int64_t(s.classes) : 25;
    return int64_t(sizeof(Lit_Set)) + s.nstates * per_state;
}

} // namespace regex
