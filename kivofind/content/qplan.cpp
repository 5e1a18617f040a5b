// Query planning: alternatives, prefix and fuzzy expansion, weights.
// Covered by kivofind/content/test/search_test.cpp.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "kivofind/content/par.h"
#include "kivofind/content/qexec.h"
#include "kivofind/content/text.h"

namespace content {

namespace {

// Turns a parsed query into a Plan. plan_make takes over the tree and gathers the index-wide
// figures; plan_node, called afterwards, walks the tree and stores a Leaf_Plan per leaf with the
// alternatives of each word, where each segment holds them, and a weight from their summed
// frequency. Prefix and fuzzy expansion scan the segment dictionaries in parallel, each job
// writing to its own slot, and are merged on the calling thread. The terms are views into
// plan.kept, so they live as long as the plan.
inline constexpr int fuzzy_min_points = 3, fuzzy_max_points = 40, fuzzy_max_term = 48;
inline constexpr int fallback_min_points = 4;

// A deque does not move its elements when it grows at the end, so the returned view stays valid
// while more terms are kept. A vector would move short strings, whose bytes lie inside the string
// object.
std::string_view keep(Plan& p, std::string_view s) { return p.kept.emplace_back(s); }

void add_alt(Plan& p, std::vector<std::string_view>& alts, std::string_view s) {
    // Several languages often give the same stem; a repeated alternative would have its frequency
    // counted twice.
    if (std::find(alts.begin(), alts.end(), s) == alts.end()) alts.push_back(keep(p, s));
}

std::u32string points(std::string_view s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        Decoded d = decode_utf8(s, i);
        out.push_back(d.cp);
        i += d.len;
    }
    return out;
}

// Bytes of the first n code points of s.
size_t prefix_bytes(std::string_view s, size_t n) {
    // Stops at the end of s, so a string with fewer than n code points gives its full size.
    size_t i = 0;
    for (size_t k = 0; k < n && i < s.size(); ++k) i += decode_utf8(s, i).len;
    return i;
}

// Appends to out without clearing it, which plan_node uses to put name_prefix in front. Both
// apostrophe forms are dropped, so "don't" is folded to "dont".
void fold_word(std::string& out, std::string_view w) {
    for (size_t i = 0; i < w.size();) {
        Decoded d = decode_utf8(w, i);
        i += d.len;
        if (d.cp != '\'' && d.cp != 0x2019) fold_into(out, d.cp, false);
    }
}

// Moves the iterator past every term that begins with the first n bytes of term.
bool skip_prefix(const Segment& s, Term_Iter& it, const std::string& term, size_t n) {
    if (n < 1 || term.size() < n) return ti_next(it);
    // The bound is the smallest string above everything with this prefix: for "abc" and n = 2,
    // "ab" becomes "ac". A trailing 0xFF cannot be raised without wrapping to 0, so it is dropped
    // and the byte before it raised; if nothing remains, no later term can exist.
    std::string bound = term.substr(0, n);
    while (!bound.empty() && uint8_t(bound.back()) == 0xFF) bound.pop_back();
    if (bound.empty()) return false;
    bound.back() = char(uint8_t(bound.back()) + 1);
    return ti_seek(s, it, bound);
}

// In a segment's list, df and info are that segment's own. In the merged list df is the sum over
// the segments and info stays empty, as it has a meaning only within one segment.
struct Expansion {
    std::string term;
    uint32_t df;
    Term_Info info;
};

// One list per segment, sized before the jobs start, so that job i writes to lists[i] alone and
// needs no lock.
struct Prefix_Job {
    const Index* ix;
    std::string_view key;
    std::vector<std::vector<Expansion>> lists;
};

void expand_prefix_each(void* data, int64_t i) {
    auto& j = *static_cast<Prefix_Job*>(data);
    const Segment& s = *j.ix->segs[size_t(i)];
    Term_Iter it;
    if (!ti_seek(s, it, j.key)) return;
    auto& list = j.lists[size_t(i)];
    do {
        // Terms sharing a prefix are neighbours in the dictionary, so the first one without it
        // ends the walk.
        if (list.size() >= max_prefix_terms || !it.term.starts_with(j.key)) break;
        list.push_back({it.term, it.info.df, it.info});
    } while (ti_next(it));
}

// The most frequent terms beginning with key; *df their total frequency; *terms what each
// segment holds of them.
void expand_prefix(const Index& ix, Plan& plan, std::string_view key,
                   std::vector<std::string_view>& alts, uint64_t* df,
                   std::vector<Seg_Term>* terms) {
    Prefix_Job job{&ix, key, std::vector<std::vector<Expansion>>(ix.segs.size())};
    par_run(int64_t(ix.segs.size()), &job, expand_prefix_each);
    std::vector<Expansion> merged;
    // The keys are views of the copies in plan.kept, not of the strings in merged, which move as
    // that vector grows.
    std::unordered_map<std::string_view, size_t> at;
    for (auto& list : job.lists)
        for (Expansion& e : list) {
            auto f = at.find(e.term);
            if (f != at.end()) {
                // Once merged is full, terms already in it still gain frequency from later
                // segments, while new ones are dropped.
                merged[f->second].df += e.df;
            } else if (merged.size() < max_prefix_terms) {
                std::string_view k = keep(plan, e.term);
                at.emplace(k, merged.size());
                merged.push_back({std::string(k), e.df, {}});
            }
        }
    std::sort(merged.begin(), merged.end(),
              [](const Expansion& a, const Expansion& b) { return a.df > b.df; });
    *df = 0;
    // Only the chosen terms count towards *df. A document holding two of them is counted twice, so
    // *df may exceed the number of matching documents.
    for (size_t i = 0; i < merged.size() && i < max_prefix_alts; ++i) {
        alts.push_back(plan.kept.emplace_back(merged[i].term));
        *df += merged[i].df;
    }
    // Each segment's list is in dictionary order: walked beside the chosen terms sorted alike.
    const size_t segs = ix.segs.size();
    // With 3 segments, alternative 2 in segment 1 stands at 2 * 3 + 1 = 7.
    terms->assign(alts.size() * segs, {});
    std::vector<uint32_t> order(alts.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // alts stays in order of frequency; only this list of indexes is sorted, so each result can
    // still be stored under its alternative's own number.
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return term_cmp(alts[a], alts[b]) < 0; });
    for (size_t s = 0; s < segs; ++s) {
        const std::vector<Expansion>& list = job.lists[s];
        // A full list may have stopped before the prefix's last term, so absence from it proves
        // nothing beyond its end. A shorter list is complete, and a term missing from it is known
        // to be absent without a lookup.
        const bool cut = list.size() >= max_prefix_terms;
        size_t at_list = 0;
        for (uint32_t a : order) {
            while (at_list < list.size() && term_cmp(list[at_list].term, alts[a]) < 0) ++at_list;
            Seg_Term& st = (*terms)[a * segs + s];
            if (at_list < list.size() && list[at_list].term == alts[a]) {
                st = {list[at_list].info, true};
            } else if (cut && at_list == list.size()) {
                // Beyond what the segment's walk collected: looked up.
                st.found = seg_term(*ix.segs[s], alts[a], &st.info);
            }
        }
    }
}

// One job per source and segment: found[source * segment count + segment].
struct Fuzzy_Job {
    const Index* ix;
    std::vector<std::string_view> sources;
    std::vector<std::vector<std::string>> found;
};

// Collects the segment's terms within d edits of one source by an edit distance table with a row
// per code point of the term. Terms come in dictionary order, so rows for a shared beginning are
// reused, and whole ranges of terms are skipped once their beginning rules them out.
void fuzzy_walk(void* data, int64_t j) {
    auto& job = *static_cast<Fuzzy_Job*>(data);
    const size_t segs = job.ix->segs.size();
    const std::string_view src = job.sources[size_t(j) / segs];
    const Segment& seg = *job.ix->segs[size_t(j) % segs];
    auto& out = job.found[size_t(j)];
    if (src.empty() || uint8_t(src[0]) < 3) return;
    const std::u32string s = points(src);
    const size_t n = s.size();
    if (n > size_t(fuzzy_max_points) || n < size_t(fuzzy_min_points)) return;
    // One edit for sources of 3 to 7 code points, two from 8 on.
    const int d = n <= 7 ? 1 : 2;
    const size_t width = n + 1;
    std::vector<int> rows(size_t(fuzzy_max_term + 2) * width);
    for (size_t i = 0; i <= n; ++i) rows[i] = int(i);
    // The first code point has to match exactly, which limits the walk to one stretch of the
    // dictionary.
    const std::string first(src.substr(0, prefix_bytes(src, 1)));
    Term_Iter it;
    if (!ti_seek(seg, it, first)) return;
    std::u32string prev; // code points of the last term whose rows are valid
    size_t valid = 0;    // rows 1..valid belong to prev
    int64_t examined = 0;
    bool more = true;
    while (more && examined++ < max_fuzzy_walk) {
        if (!it.term.starts_with(first)) break;
        const std::u32string t = points(it.term);
        if (t.size() > size_t(fuzzy_max_term)) {
            more = ti_next(it);
            continue;
        }
        if (t.size() > n + size_t(d)) {
            // A term longer than n + d needs more than d deletions, and so does every term sharing
            // its first n + d + 1 code points. With n = 5 and d = 1, an 8-point term skips all
            // that share its first 7.
            more = skip_prefix(seg, it, it.term, prefix_bytes(it.term, n + size_t(d) + 1));
            valid = 0;
            continue;
        }
        size_t common = 0;
        while (common < valid && common < t.size() && prev[common] == t[common]) ++common;
        bool pruned = false;
        // After "color", the term "colour" shares four code points, so only rows 5 and 6 are
        // computed.
        for (size_t r = common + 1; r <= t.size(); ++r) {
            int* row = &rows[r * width];
            const int* up = row - width;
            row[0] = int(r);
            int best = row[0];
            for (size_t i = 1; i <= n; ++i) {
                int v = std::min(up[i] + 1, row[i - 1] + 1);
                v = std::min(v, up[i - 1] + (t[r - 1] == s[i - 1] ? 0 : 1));
                // Two neighbouring code points swapped cost one edit, so "teh" is at distance 1
                // from "the".
                if (r >= 2 && i >= 2 && t[r - 1] == s[i - 2] && t[r - 2] == s[i - 1])
                    v = std::min(v, rows[(r - 2) * width + i - 2] + 1);
                row[i] = v;
                best = std::min(best, v);
            }
            // No continuation can come back within d. A swap reaches two rows up, but a row's
            // minimum is at most one above the previous row's, so that row holds at least d and
            // the swap adds one. For "kitten" with d = 1, the row after "kab" has minimum 2, and
            // all terms beginning with "kab" are skipped.
            if (best > d) {
                more = skip_prefix(seg, it, it.term, prefix_bytes(it.term, r));
                // The rows now hold parts of a term that prev does not describe, so the next term
                // starts again from row 1.
                valid = 0;
                pruned = true;
                break;
            }
        }
        if (pruned) continue;
        prev = t;
        valid = t.size();
        // The last cell of the last row is the distance between the whole words. The list keeps
        // the first matches in dictionary order, not the nearest.
        if (t.size() >= 2 && rows[t.size() * width + n] <= d && out.size() < max_fuzzy_alts)
            out.push_back(it.term);
        more = ti_next(it);
    }
}

void fuzzy_expand(const Index& ix, Plan& plan, std::vector<std::string_view>& alts) {
    // sources is a copy of the alternatives as they stand now, so terms added below are not
    // expanded in turn.
    Fuzzy_Job job{&ix, alts, {}};
    const size_t segs = ix.segs.size();
    const size_t jobs = job.sources.size() * segs;
    if (jobs == 0) return;
    job.found.resize(jobs);
    par_run(int64_t(jobs), &job, fuzzy_walk);
    // Merged by source, then by segment, so the result does not depend on which job finished
    // first. The source itself is found at distance 0 and dropped here as a duplicate.
    for (size_t src = 0; src < job.sources.size(); ++src) {
        size_t added = 0;
        for (size_t g = 0; g < segs; ++g)
            for (const std::string& c : job.found[src * segs + g]) {
                if (std::find(alts.begin(), alts.end(), c) != alts.end()) continue;
                if (added == max_fuzzy_alts) continue;
                alts.push_back(keep(plan, c));
                ++added;
            }
    }
}

// Looks every alternative up in every segment; gives their total frequency.
uint64_t total_df(const Index& ix, const std::vector<std::string_view>& alts,
                  std::vector<Seg_Term>* terms) {
    // A sum over alternatives: a document holding two of them counts twice.
    uint64_t df = 0;
    const size_t segs = ix.segs.size();
    terms->assign(alts.size() * segs, {});
    for (size_t a = 0; a < alts.size(); ++a)
        for (size_t s = 0; s < segs; ++s) {
            Seg_Term& st = (*terms)[a * segs + s];
            st.found = seg_term(*ix.segs[s], alts[a], &st.info);
            if (st.found) df += st.info.df;
        }
    return df;
}

} // namespace

// The plan owns root from here on, and plan_free releases both. The segment pointers are only
// borrowed, so the segments must outlive the plan.
Plan* plan_make(const Index& ix, Query_Node* root) {
    auto* p = new Plan;
    p->root = root;
    // Every word gets the form without a language first, whatever languages the index holds.
    p->languages.push_back(Lang::None);
    p->segs.assign(ix.segs.begin(), ix.segs.end());
    for (int l = 1; l < lang_count; ++l)
        if (ix.langs >> l & 1) p->languages.push_back(Lang(l));
    double n = 0, length = 0;
    for (const Segment* s : ix.segs) {
        // Alias documents are left out of the count used for the weights.
        n += double(s->live_count) - double(s->live_alias_count);
        length += double(s->total_length);
    }
    // Both figures are kept at 1 or above, so an empty index causes no division by zero.
    p->doc_count = n <= 1 ? 1 : n;
    p->avg_length = length / p->doc_count <= 1 ? 1 : length / p->doc_count;
    return p;
}

// Leaves are stored under their node's address, so the tree must stay in place while the plan is
// in use. n must not be null.
void plan_node(const Index& ix, Plan& plan, const Query_Node* n) {
    if (n->kind != Node_Kind::Leaf) {
        for (const Query_Node* c : n->children) plan_node(ix, plan, c);
        return;
    }
    Leaf_Plan lp;
    lp.parts = n->parts;
    lp.word_count = int(n->words.size());
    Analyzer a;
    a.use_cache = false;
    std::string term;
    for (size_t j = 0; j < n->words.size(); ++j) {
        const std::string& w = n->words[j];
        const std::u32string cps = points(w);
        const bool ideograph = cps.size() == 1 && class_of(cps[0]) == Class::Ideo;
        std::vector<std::string_view> alts;
        std::vector<Seg_Term> terms;
        uint64_t df = 0;
        // Only the last word of a prefix leaf is expanded; the words before it must match as whole
        // words. A single ideograph is expanded even without a '*', so it also finds longer terms
        // that begin with it.
        if ((j + 1 == n->words.size() && n->prefix) || ideograph) {
            term.clear();
            fold_word(term, w);
            if (!term.empty()) expand_prefix(ix, plan, term, alts, &df, &terms);
        } else {
            for (Lang l : plan.languages) {
                term.clear();
                base_term_into(a, term, w, l);
                if (!term.empty()) add_alt(plan, alts, term);
            }
            if (has_marks(w)) {
                term.clear();
                exact_term_into(term, w);
                add_alt(plan, alts, term);
            }
            if (n->fuzzy) fuzzy_expand(ix, plan, alts);
            df = total_df(ix, alts, &terms);
            const bool has_digit =
                std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
            // The fallback is for a plain word found nowhere: at least 4 code points, no digit,
            // not typed as prefix or fuzzy, and without a parts alternative that might match
            // instead.
            if (df == 0 && !n->prefix && !n->fuzzy && !w.empty() && !n->split &&
                cps.size() >= size_t(fallback_min_points) && !ideograph && !has_digit) {
                lp.fuzzy_fallback = true;
                fuzzy_expand(ix, plan, alts);
                // Counted anew, since the table has a row per alternative and the expansion has
                // added some.
                df = total_df(ix, alts, &terms);
            }
        }
        const double N = plan.doc_count;
        // This equals log((N + 1) / (df + 0.5)): about 4.56 for N = 1000 and df = 10. Since df may
        // count documents more than once it can exceed N, and the logarithm then turns negative: N
        // = 10 and df = 30 give about -1.02, raised to 0.01 so that a match never lowers a score.
        double idf = std::log(1 + (N - double(df) + 0.5) / (double(df) + 0.5));
        if (!(idf >= 0.01)) idf = 0.01;
        // Name terms are stored under a leading marker byte. There is one per word, folded but not
        // stemmed, and its frequency does not enter the weight.
        term.assign(1, char(name_prefix));
        fold_word(term, w);
        lp.words.push_back(std::move(alts));
        lp.terms.push_back(std::move(terms));
        lp.weights.push_back(float(idf));
        lp.name_terms.push_back(keep(plan, term));
        std::vector<Seg_Term>& names = lp.name_seg_terms.emplace_back(ix.segs.size());
        for (size_t s = 0; s < ix.segs.size(); ++s)
            names[s].found = seg_term(*ix.segs[s], lp.name_terms.back(), &names[s].info);
    }
    analyzer_free(a);
    plan.leaves[n] = std::move(lp);
}

void plan_free(Plan* plan) {
    if (!plan) return;
    node_free(plan->root);
    delete plan;
}

} // namespace content
