// Searching an open index: the query is parsed, planned once for the whole index (each word's
// alternative terms: stems in every language the index holds, accent-keeping forms, prefix
// and fuzzy expansions, with BM25 weights), evaluated on every segment in parallel by leapfrog
// over the posting cursors, and the best hits of all segments merged.
// Entry points: search, search_free, plan_make, plan_node, plan_free, eval_make, eval_next,
// eval_free. Covered by kivofind/content/test/query_test.cpp and search_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivofind/content/cursor.h"
#include "kivofind/content/index.h"
#include "kivofind/content/qparse.h"

namespace content {

inline constexpr size_t max_prefix_terms = 4096; // collected per segment and merged
inline constexpr size_t max_prefix_alts = 512;   // kept per word, most frequent first
inline constexpr size_t max_fuzzy_alts = 64;     // per source term
inline constexpr int64_t max_fuzzy_walk = 400000;
inline constexpr size_t heap_group_min = 17; // a word's cursors kept in a heap from here on

// What one segment holds of a term, found while planning so that evaluation need not look the
// term up again.
struct Seg_Term {
    Term_Info info;
    bool found = false;
};

struct Leaf_Plan {
    std::vector<std::vector<std::string_view>> words; // alternatives per word
    // Per word, alternative a in segment s at a * segment count + s.
    std::vector<std::vector<Seg_Term>> terms;
    std::vector<std::string_view> name_terms;
    std::vector<std::vector<Seg_Term>> name_seg_terms; // per word, per segment
    std::vector<float> weights;
    bool fuzzy_fallback = false;
    bool parts = false;
    int word_count = 0;
};

struct Plan {
    Query_Node* root = nullptr; // owned
    std::unordered_map<const Query_Node*, Leaf_Plan> leaves;
    std::vector<Lang> languages;
    std::vector<const Segment*> segs; // the segments the plan's terms were looked up in
    double doc_count = 1;
    double avg_length = 1;
    std::deque<std::string> kept; // every term the plan refers to
};

Plan* plan_make(const Index& ix, Query_Node* root);
void plan_node(const Index& ix, Plan& plan, const Query_Node* n);
void plan_free(Plan* plan);

struct Word_Group {
    std::vector<Posting_Cursor> cursors;
    std::vector<uint32_t> heap; // cursor indexes, a min-heap on their documents
    bool heap_built = false;
    float weight = 0;
    Posting_Cursor name_cursor;
    bool has_name_cursor = false;
};

struct Eval {
    Node_Kind kind = Node_Kind::Leaf;
    const Segment* seg = nullptr;
    const Plan* plan = nullptr;
    const Leaf_Plan* leaf = nullptr;
    std::vector<Word_Group> groups;
    std::vector<Eval*> children;
    std::vector<Eval*> excluded;
    uint32_t doc = 0;
    float score = 0;
    bool positioned = false;
    bool exhausted = false;
    bool unscored = false; // under a NOT: only whether it matches counts
    // A child of an AND: a one-word leaf leaves its score pending (with its tf) until the AND
    // matches; the AND works it out. Never set on the root, whose score is always ready.
    bool lazy = false;
    bool pending = false;
    uint32_t pending_tf = 0;
    double length_scale = 0; // an AND's: k1 * b / the average length, for bounds of its words
    // Set by the caller: a match that cannot reach this score may come back with any score
    // below it (a bound, not worked out exactly). It only rises during a search, so a child
    // standing ahead keeps a valid answer. Negative: every score exact.
    float floor = -1;
    std::vector<uint32_t> order; // the leaf's groups, rarest first, for the leapfrog
    // A phrase leaf standing also for its OR sibling, the same words as identifier parts: it
    // matches where either does, with the larger tf (so the larger of the two scores).
    bool twin = false;
    std::vector<uint32_t> cand, buf;
    std::vector<uint8_t> flags;
    int64_t cost = 0;
};

Eval* eval_make(const Segment& seg, const Plan& plan, const Query_Node* n);
bool eval_next(Eval* e, uint32_t target);
// The whole segment at once, when e is one word or an OR of single words (without phrases),
// alone or with single words excluded (a -b): every match in increasing order goes to take with its
// score, exactly as eval_next gives them, except that a word whose best possible score is below
// *floor (read as it rises) is not scored and its matches come with 0 unless another word scores
// them, and a document whose score cannot reach it is not scored either. Every match is counted
// into *count; only those scoring at or above the floor go to take. False, with nothing done,
// for other trees.
bool eval_union(Eval* e, const float* floor, void (*take)(void* user, uint32_t doc, float score),
                void* user, int64_t* count);
void eval_free(Eval* e);

struct Search_Options {
    int limit = 40;
    int64_t now = 0; // seconds; above 0 applies the recency factor
    bool (*filter)(void* user, std::string_view name, uint64_t value, uint64_t time) = nullptr;
    void* user_data = nullptr;
    float (*weight)(void* user, std::string_view name) = nullptr;
};

struct Hit {
    std::string name;
    uint64_t value = 0, time = 0;
    float score = 0;
    uint16_t flags = 0;
    uint8_t tag = 0;
    int64_t segment = 0;
    uint32_t doc = 0;
};

struct Search_Result {
    std::vector<Hit> hits;
    int64_t total = 0;
    Plan* plan = nullptr;
    std::vector<std::string> words;
    bool approximate = false;
};

// Searches the committed segments; an error text (empty on success): "The search is too
// long." or the parser's message.
std::string search(const Index& ix, std::string_view query, const Search_Options& opt,
                   Search_Result* out);
void search_free(Search_Result& r);

} // namespace content
