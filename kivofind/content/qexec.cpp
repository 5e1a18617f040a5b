// The search entry point: parse, plan, evaluate each segment on the pool, keep and merge the
// best hits, add aliases, apply recency and weights. Covered by
// kivofind/content/test/search_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/bytes.h"
#include "kivofind/content/par.h"
#include "kivofind/content/qexec.h"

namespace content {

namespace {

struct Heap_Entry {
    uint64_t segment;
    uint32_t doc;
    float score;
};

// The entry moves through a hole rather than by swaps; the steps are the same.
void keep_hit(std::vector<Heap_Entry>& h, const Heap_Entry& e, size_t keep) {
    if (h.size() < keep) {
        if (h.capacity() < keep) h.reserve(keep);
        h.push_back(e);
        size_t i = h.size() - 1;
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!(e.score < h[parent].score)) break;
            h[i] = h[parent];
            i = parent;
        }
        h[i] = e;
        return;
    }
    if (!(e.score > h[0].score)) return;
    const size_t n = h.size();
    size_t i = 0;
    for (;;) {
        const size_t l = 2 * i + 1, r = l + 1;
        size_t m = i;
        float ms = e.score;
        if (l < n && ms > h[l].score) m = l, ms = h[l].score;
        if (r < n && ms > h[r].score) m = r;
        if (m == i) break;
        h[i] = h[m];
        i = m;
    }
    h[i] = e;
}

// keep_hit for bare scores: a min-heap of the best n.
void keep_score(std::vector<float>& h, float s, size_t n) {
    if (h.size() < n) {
        h.push_back(s);
        size_t i = h.size() - 1;
        while (i > 0 && s < h[(i - 1) / 2]) {
            h[i] = h[(i - 1) / 2];
            i = (i - 1) / 2;
        }
        h[i] = s;
        return;
    }
    size_t i = 0;
    for (;;) {
        const size_t l = 2 * i + 1, r = l + 1;
        size_t m = i;
        float ms = s;
        if (l < n && ms > h[l]) m = l, ms = h[l];
        if (r < n && ms > h[r]) m = r;
        if (m == i) break;
        h[i] = h[m];
        i = m;
    }
    h[i] = s;
}

bool better_entry(const Heap_Entry& a, const Heap_Entry& b) { return a.score > b.score; }

// Puts the entries at or above the limit-th best score first; gives how many.
size_t split_at_cut(std::vector<Heap_Entry>& v, size_t limit) {
    if (v.size() <= limit) return v.size();
    std::nth_element(v.begin(), v.begin() + int64_t(limit - 1), v.end(), better_entry);
    const float cut = v[limit - 1].score;
    return size_t(std::partition(v.begin() + int64_t(limit), v.end(),
                                 [cut](const Heap_Entry& e) { return e.score >= cut; }) -
                  v.begin());
}

// Without the merged heap, when its outcome is plain: all the segments' entries when they fit
// in it (*whole), or else, when the limit-th best of them scores above the keep-th best, the
// entries at or above the limit-th best, which are all among what merging keeps (every entry
// above its keep-th best score). False when ties at the keep-th score reach the limit-th, where
// merging decides. *read gets the number of entries at or above the cut, put first.
bool merge_by_cut(const std::vector<std::vector<Heap_Entry>>& heaps, size_t keep, size_t limit,
                  std::vector<Heap_Entry>* out, size_t* read, bool* whole) {
    size_t n = 0;
    for (const auto& h : heaps) n += h.size();
    std::vector<Heap_Entry>& v = *out;
    v.reserve(n);
    for (const auto& h : heaps) v.insert(v.end(), h.begin(), h.end());
    *whole = n <= keep;
    if (*whole) {
        *read = split_at_cut(v, limit);
        return true;
    }
    std::nth_element(v.begin(), v.begin() + int64_t(keep - 1), v.end(), better_entry);
    const float keep_cut = v[keep - 1].score;
    std::nth_element(v.begin(), v.begin() + int64_t(limit - 1), v.begin() + int64_t(keep),
                     better_entry);
    if (!(v[limit - 1].score > keep_cut)) return false;
    *read = split_at_cut(v, limit);
    return true;
}

struct Search_Job {
    const Index* ix;
    const Plan* plan;
    size_t keep;
    size_t top;  // the hits shown, when the merged heaps' order alone decides them; else 0
    bool bounds; // the plan has a leaf of several words
    std::vector<std::vector<Heap_Entry>> heaps;
    std::vector<int64_t> counts;
};

Name_Key key_of(const Segment& s, uint32_t d) {
    if (s.sec_len[Sec_Keys] == 0) return {};
    const uint8_t* k = s.data + s.sec_off[Sec_Keys] + 16 * int64_t(d);
    return {base::load_le64(k), base::load_le64(k + 8)};
}

int64_t live_aliases(const Index& ix, Name_Key k) {
    k.w0 &= ~uint64_t(1);
    Reg_Iter it = reg_walk(ix.registry, k);
    Segment* s;
    uint32_t d;
    bool alias;
    int64_t n = 0;
    while (reg_next_live(ix.registry, ix.segs, it, &s, &d, &alias)) n += alias;
    return n;
}

// One segment's matches in order: counted, and kept by score.
struct Taker {
    Search_Job& job;
    int64_t seg;
    bool bounds; // scores below the floor may be bounds
    std::vector<Heap_Entry>& heap;
    std::vector<float> best; // a min-heap of the segment's top best scores
    float floor = -1;
    void take(uint32_t d, float score) {
        // Most documents of a long list score no higher than the lowest kept: no call for them.
        // A score below the floor may be a bound: it is never kept. Nothing below it could be
        // among the hits shown (see below) or enter a full heap.
        const float at = floor;
        if (score >= at && (heap.size() < job.keep || score > heap[0].score)) {
            keep_hit(heap, {uint64_t(seg), d, score}, job.keep);
            // Only entries above the lowest kept get in once the heap is full: documents that
            // cannot reach it need not be scored exactly.
            if (bounds && heap.size() == job.keep) floor = std::max(floor, heap[0].score);
        }
        // A plain search shows the best `top` hits: a document below the top-th best score of
        // its own segment has that many above it in every merge, so its score need not be
        // exact either. Every document at or above the floor is still kept as before, so ties
        // at the last hit shown are settled as they were.
        if (bounds && job.top > 0 && score >= at && (best.size() < job.top || score > best[0])) {
            keep_score(best, score, job.top);
            if (best.size() == job.top) floor = std::max(floor, best[0]);
        }
    }
};

void search_job(void* data, int64_t i) {
    auto& job = *static_cast<Search_Job*>(data);
    const Segment& s = *job.ix->segs[size_t(i)];
    Eval* e = eval_make(s, *job.plan, job.plan->root);
    // The sum of an AND is not split among its children: its scores are all exact.
    // Floors only serve where some scores may be left out: a word of an OR below the best
    // hits, or (under eval_next) a leaf of several words.
    // The whole-segment form scores a word's documents only where they can reach the floor,
    // one word alone included: it counts every match itself and hands on only those at or above
    // the floor.
    Taker t{job, i, true, job.heaps[size_t(i)], {}};
    t.best.reserve(job.top);
    if (job.ix->registry.aliases == 0 &&
        eval_union(
            e, &t.floor,
            [](void* user, uint32_t d, float score) { static_cast<Taker*>(user)->take(d, score); },
            &t, &job.counts[size_t(i)])) {
        eval_free(e);
        return;
    }
    // An AND gives scores below its floor where its words cannot reach it; its children get no
    // floor, so the sum of those it works out is exact.
    t.bounds = job.bounds || e->kind == Node_Kind::And;
    for (bool more = eval_next(e, 0); more;) {
        const uint32_t d = e->doc;
        ++job.counts[size_t(i)];
        if (job.ix->registry.aliases > 0) {
            Name_Key k = key_of(s, d);
            if (k.w0 | k.w1) job.counts[size_t(i)] += live_aliases(*job.ix, k);
        }
        t.take(d, e->score);
        e->floor = t.floor;
        if (d == UINT32_MAX) break;
        more = eval_next(e, d + 1);
    }
    eval_free(e);
}

// Waking a pool worker costs it and the caller a few microseconds of processor time, as much
// as a few hundred postings take to evaluate (one-word searches over 200 MB of documentation
// spent two fifths of their time in those wake-ups), and over 1 GB, where one merged segment
// holds most documents, the pool saved no wall-clock time below this either: a search that may
// touch fewer postings than this evaluates its segments one after the other on the calling
// thread.
inline constexpr uint64_t serial_postings_max = 262144;

// The postings a search may touch: the document frequencies of every planned term in every
// segment, NOT branches included.
uint64_t planned_postings(const Plan& plan) {
    uint64_t n = 0;
    for (const auto& [node, lp] : plan.leaves)
        for (const std::vector<Seg_Term>& terms : lp.terms)
            for (const Seg_Term& t : terms) n += t.found ? t.info.df : 0;
    return n;
}

void add_result(Search_Result& r, const Search_Options& o, int64_t segment, uint32_t doc,
                const Doc_Record& rec, float score) {
    if (o.filter && !o.filter(o.user_data, rec.name, rec.value, rec.time)) {
        --r.total;
        return;
    }
    if (o.now > 0 && rec.time > 0) {
        uint64_t t = rec.time;
        if (t >= 1000000000000ull) t /= 1000000000ull;
        const double age = (double(o.now) - double(t)) / 86400.0;
        const double factor = age < 0 ? 1.25 : 1 + 0.25 * std::exp2(-age / 30);
        score = float(double(score) * factor);
    }
    if (o.weight) score *= o.weight(o.user_data, rec.name);
    Hit h;
    h.name.assign(rec.name);
    h.value = rec.value;
    h.time = rec.time;
    h.score = score;
    h.flags = uint16_t(rec.flags & ~doc_flag_alias);
    h.tag = rec.tag;
    h.segment = segment;
    h.doc = doc;
    r.hits.push_back(std::move(h));
}

bool hit_less(const Hit& a, const Hit& b) {
    if (a.score != b.score) return a.score > b.score;
    return term_cmp(a.name, b.name) < 0;
}

void collect_words(const Query_Node* n, std::vector<std::string>& out) {
    if (n->kind == Node_Kind::Not) return;
    if (n->kind == Node_Kind::Leaf) out.insert(out.end(), n->words.begin(), n->words.end());
    for (const Query_Node* c : n->children) collect_words(c, out);
}

} // namespace

std::string search(const Index& ix, std::string_view query, const Search_Options& opt,
                   Search_Result* out) {
    *out = Search_Result{};
    if (query.size() > max_query_bytes) return "The search is too long.";
    Query_Parser p;
    p.text = query;
    Query_Node* root = parse_or(p);
    if (!p.error.empty()) {
        node_free(root);
        return p.error;
    }
    if (!root || root->kind == Node_Kind::Not) {
        node_free(root);
        return {};
    }
    Plan* plan = plan_make(ix, root);
    plan_node(ix, *plan, root);
    out->plan = plan;
    collect_words(root, out->words);
    for (const auto& [node, lp] : plan->leaves) out->approximate |= lp.fuzzy_fallback;

    // The best-hits heaps need room for at least one entry.
    const size_t keep = 4 * size_t(std::max(opt.limit, 1));
    const bool plain = !opt.filter && !opt.weight && opt.now <= 0 && ix.registry.aliases == 0;
    bool bounds = false;
    for (const auto& [node, lp] : plan->leaves) bounds |= lp.words.size() > 1;
    Search_Job job{&ix, plan, keep, plain ? size_t(std::max(opt.limit, 1)) : 0, bounds, {}, {}};
    job.heaps.resize(ix.segs.size());
    job.counts.assign(ix.segs.size(), 0);
    if (planned_postings(*plan) < serial_postings_max) {
        for (size_t i = 0; i < ix.segs.size(); ++i) search_job(&job, int64_t(i));
    } else {
        par_run(int64_t(ix.segs.size()), &job, search_job);
    }
    for (int64_t c : job.counts) out->total += c;
    const size_t limit = size_t(std::max(opt.limit, 1));
    // Without a filter, recency, weights or aliases a hit's score is its entry's: entries are
    // taken best first and those below the limit-th hit's score, which cannot be among the
    // first `limit` hits, are never read.
    // The best `keep` of all the segments' entries; among entries tied at the last place the
    // earlier segment and document go first, so the choice does not hang on how the heaps
    // happen to lie in memory (segment heaps that left out entries below their best hits
    // choose as those that kept them).
    auto merge_heaps = [&](std::vector<Heap_Entry>& merged) {
        merged.clear();
        for (const auto& h : job.heaps) merged.insert(merged.end(), h.begin(), h.end());
        if (merged.size() > keep) {
            std::nth_element(merged.begin(), merged.begin() + int64_t(keep - 1), merged.end(),
                             [](const Heap_Entry& a, const Heap_Entry& b) {
                                 if (a.score != b.score) return a.score > b.score;
                                 return a.segment != b.segment ? a.segment < b.segment
                                                               : a.doc < b.doc;
                             });
            merged.resize(keep);
        }
    };
    std::vector<Heap_Entry> merged;
    size_t read = 0;
    bool whole = true; // merged holds what merging keeps
    if (!plain || !merge_by_cut(job.heaps, keep, limit, &merged, &read, &whole)) {
        merge_heaps(merged);
        read = plain ? split_at_cut(merged, limit) : merged.size();
        whole = true;
    }
    auto read_entry = [&](const Heap_Entry& e) {
        const Segment& s = *ix.segs[e.segment];
        Doc_Record rec;
        if (!seg_doc(s, e.doc, &rec)) return;
        add_result(*out, opt, int64_t(e.segment), e.doc, rec, e.score);
        if (ix.registry.aliases > 0 && (rec.key[0] | rec.key[1]) && !(rec.key[0] & 1)) {
            Reg_Iter it = reg_walk(ix.registry, {rec.key[0], rec.key[1]});
            Segment* as;
            uint32_t ad;
            bool alias;
            while (reg_next_live(ix.registry, ix.segs, it, &as, &ad, &alias)) {
                Doc_Record ar;
                if (!alias || !seg_doc(*as, ad, &ar)) continue;
                auto at = std::find(ix.segs.begin(), ix.segs.end(), as);
                const int64_t si =
                    at == ix.segs.end() ? int64_t(e.segment) : int64_t(at - ix.segs.begin());
                add_result(*out, opt, si, ad, ar, e.score);
            }
        }
    };
    // A plain search's hits keep their entries' scores: read best first, they need sorting
    // only by name among equal scores.
    bool ordered = plain;
    if (ordered) std::sort(merged.begin(), merged.begin() + int64_t(read), better_entry);
    out->hits.reserve(read);
    for (size_t at = 0; at < read; ++at) read_entry(merged[at]);
    if (out->hits.size() < limit && read < merged.size()) {
        ordered = false;
        // A record that could not be read left fewer hits above the cut: every entry merging
        // keeps is read (only plain searches get here, so starting again changes no total).
        if (!whole || job.top > 0) {
            out->hits.clear();
            if (job.top > 0) {
                // The heaps hold no document below each segment's best hits: evaluated again
                // with every score exact.
                job.top = 0;
                for (auto& h : job.heaps) h.clear();
                for (int64_t& c : job.counts) c = 0;
                for (size_t i = 0; i < ix.segs.size(); ++i) search_job(&job, int64_t(i));
            }
            merge_heaps(merged);
            read = 0;
        }
        for (size_t at = read; at < merged.size(); ++at) read_entry(merged[at]);
    }
    if (ordered) {
        for (auto at = out->hits.begin(); at != out->hits.end();) {
            auto run = at + 1;
            while (run != out->hits.end() && run->score == at->score) ++run;
            if (run - at > 1) std::sort(at, run, hit_less);
            at = run;
        }
    } else {
        std::sort(out->hits.begin(), out->hits.end(), hit_less);
    }
    if (out->hits.size() > limit) out->hits.resize(limit);
    return {};
}

void search_free(Search_Result& r) {
    plan_free(r.plan);
    r = Search_Result{};
}

} // namespace content
