// Evaluating a planned query on one segment: leaves of posting-cursor groups, phrases and
// identifier parts by position, AND/OR/NOT by leapfrog, BM25 scores with the name bonus; one
// word, ORs of words and ANDs of words of like frequencies also a window of documents at a time,
// scoring only what can reach the best hits.
// Covered by kivofind/content/test/search_test.cpp.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/bytes.h"
#include "kivofind/content/posread.h"
#include "kivofind/content/qexec.h"

namespace content {

namespace {

inline constexpr float name_bonus = 1.6f;
inline constexpr double k1 = 1.2, b = 0.75;

bool on(const Posting_Cursor& c, uint32_t t) { return !c.done && c.index >= 0 && c.doc == t; }

bool heap_less(const Word_Group& g, uint32_t a, uint32_t b) {
    return g.cursors[a].doc < g.cursors[b].doc;
}

void heap_down(Word_Group& g, size_t i) {
    const size_t n = g.heap.size();
    for (;;) {
        size_t l = 2 * i + 1, r = l + 1, m = i;
        if (l < n && heap_less(g, g.heap[l], g.heap[m])) m = l;
        if (r < n && heap_less(g, g.heap[r], g.heap[m])) m = r;
        if (m == i) return;
        std::swap(g.heap[i], g.heap[m]);
        i = m;
    }
}

// The group's smallest current document at or after t.
bool group_next(Word_Group& g, uint32_t t, uint32_t* doc) {
    if (g.cursors.size() >= heap_group_min) {
        if (!g.heap_built) {
            g.heap_built = true;
            for (uint32_t i = 0; i < g.cursors.size(); ++i)
                if (pc_seek(g.cursors[i], t)) g.heap.push_back(i);
            for (size_t i = g.heap.size() / 2; i-- > 0;) heap_down(g, i);
        }
        while (!g.heap.empty()) {
            Posting_Cursor& c = g.cursors[g.heap[0]];
            if (c.doc >= t) {
                *doc = c.doc;
                return true;
            }
            if (!pc_seek(c, t)) {
                g.heap[0] = g.heap.back();
                g.heap.pop_back();
            }
            heap_down(g, 0);
        }
        return false;
    }
    bool any = false;
    uint32_t best = 0;
    for (Posting_Cursor& c : g.cursors)
        if (pc_seek(c, t) && (!any || c.doc < best)) best = c.doc, any = true;
    *doc = best;
    return any;
}

// Calls f on every cursor of the group standing on t (through the heap: only below such).
template <class F>
void group_at(Word_Group& g, uint32_t t, F f) {
    if (!g.heap_built) {
        for (Posting_Cursor& c : g.cursors)
            if (on(c, t)) f(c);
        return;
    }
    struct Walk {
        Word_Group& g;
        uint32_t t;
        F& f;
        void at(size_t i) {
            if (i >= g.heap.size()) return;
            Posting_Cursor& c = g.cursors[g.heap[i]];
            if (!on(c, t)) return;
            f(c);
            at(2 * i + 1);
            at(2 * i + 2);
        }
    } w{g, t, f};
    w.at(0);
}

// The positions of g's cursors standing on t, in order in the front of e.cand; gives how many.
// Both e.cand and e.buf (a cursor's positions) only grow, so nothing is cleared from document
// to document. Each cursor's positions are sorted: merged in as they come rather than sorted
// at the end.
size_t group_positions(Eval& e, Word_Group& g, uint32_t t) {
    std::vector<uint32_t>& p = e.cand;
    size_t pn = 0;
    group_at(g, t, [&](Posting_Cursor& c) {
        const uint32_t n = pc_positions_into(c, &e.buf);
        if (p.size() < pn + n) p.resize(pn + n);
        std::copy(e.buf.begin(), e.buf.begin() + n, p.begin() + int64_t(pn));
        if (pn) std::inplace_merge(p.begin(), p.begin() + int64_t(pn), p.begin() + int64_t(pn + n));
        pn += n;
    });
    return pn;
}

uint32_t phrase_count(Eval& e, uint32_t t, uint32_t step) {
    // P lives in the front pn entries of e.cand.
    std::vector<uint32_t>& p = e.cand;
    size_t pn = group_positions(e, e.groups[0], t);
    for (size_t i = 1; i < e.groups.size() && pn > 0; ++i) {
        const uint32_t shift = step * uint32_t(i);
        Word_Group& g = e.groups[i];
        size_t standing = 0;
        group_at(g, t, [&](Posting_Cursor&) { ++standing; });
        uint32_t* const pp = p.data();
        if (standing == 1) {
            // One cursor: the entries it continues are kept in place, no flags.
            size_t out = 0;
            group_at(g, t, [&](Posting_Cursor& c) {
                const uint32_t qn = pc_positions_into(c, &e.buf);
                const uint32_t* q = e.buf.data();
                size_t k = 0;
                for (size_t j = 0; j < pn; ++j) {
                    const uint64_t want = uint64_t(pp[j]) + shift;
                    while (k < qn && q[k] < want) ++k;
                    if (k == qn) break;
                    if (q[k] == want) pp[out++] = pp[j];
                }
            });
            pn = out;
            continue;
        }
        e.flags.assign(pn, 0);
        group_at(g, t, [&](Posting_Cursor& c) {
            const uint32_t qn = pc_positions_into(c, &e.buf);
            // Raw pointers: through the vectors the sizes were reloaded at every step.
            const uint32_t* q = e.buf.data();
            uint8_t* const flags = e.flags.data();
            size_t k = 0;
            for (size_t j = 0; j < pn; ++j) {
                const uint64_t want = uint64_t(pp[j]) + shift;
                while (k < qn && q[k] < want) ++k;
                if (k == qn) break;
                flags[j] |= uint8_t(q[k] == want);
            }
        });
        size_t out = 0;
        for (size_t j = 0; j < pn; ++j)
            if (e.flags[j]) pp[out++] = pp[j];
        pn = out;
    }
    return uint32_t(pn);
}

// Whether the n positions increase, four steps at a time (a scalar loop took as long as
// the matching of a document's few positions).
bool increasing(const uint32_t* a, size_t n) {
    typedef uint32_t Four __attribute__((vector_size(16)));
    Four all_up = {~0u, ~0u, ~0u, ~0u};
    size_t j = 1;
    for (; j + 4 <= n; j += 4) {
        Four cur, prev;
        std::memcpy(&cur, a + j, sizeof cur);
        std::memcpy(&prev, a + j - 1, sizeof prev);
        all_up &= Four(cur > prev);
    }
    bool up = (all_up[0] & all_up[1] & all_up[2] & all_up[3]) != 0;
    for (; j < n; ++j) up &= a[j] > a[j - 1];
    return up;
}

// The one cursor of the group standing on t; null when none or several do.
Posting_Cursor* only_at(Word_Group& g, uint32_t t) {
    if (g.cursors.size() == 1) return on(g.cursors[0], t) ? &g.cursors[0] : nullptr;
    Posting_Cursor* one = nullptr;
    int n = 0;
    group_at(g, t, [&](Posting_Cursor& c) {
        one = &c;
        ++n;
    });
    return n == 1 ? one : nullptr;
}

// How a leaf of two words counts where its words meet: a phrase (the second word right after
// the first), identifier parts (both at one position), or both at once for a phrase that the
// parser also tries as parts (the larger count scores the larger).
struct Meet {
    uint32_t phrase = 0, parts = 0;
    // Counting every meeting: the count a document needs to reach the floor (0: none). Once
    // the meetings found and the whole word's positions still ahead cannot make it, counting
    // stops at the first meeting (cut set): the document matches, below the floor.
    uint32_t need = 0;
    bool cut = false;
};

typedef int32_t Four_I32 __attribute__((vector_size(16)));
typedef uint32_t Four_U32 __attribute__((vector_size(16)));

// How many of the four lanes hold a true comparison (all ones).
[[gnu::always_inline]] inline uint32_t lanes_set(Four_I32 m) {
#if defined(__x86_64__)
    return uint32_t(std::popcount(unsigned(_mm_movemask_ps(_mm_castsi128_ps(__m128i(m))))));
#else
    return uint32_t(-(m[0] + m[1] + m[2] + m[3]));
#endif
}

// Positions meet_codes takes: below this, so that neither they nor the padding above them
// (INT32_MAX), each moved by one, is the value a streamed position beyond them all is taken
// as (meet_beyond).
inline constexpr uint32_t meet_positions_below = uint32_t(INT32_MAX) - 4;
inline constexpr int64_t meet_beyond = INT32_MAX - 2;

// The meetings of the whole word's positions a (increasing, below meet_positions_below, then
// four of INT32_MAX) with the streamed ones, counted as they are decoded: a streamed position
// q meets as parts where q is in a, and in a phrase where q - dp is (the streamed word after
// the whole one for dp 1, before it for -1); with distinct positions on both sides that counts
// what the meetings of each of a's positions would. The codes are read four to a load, and
// each four are compared at once with the next four positions of a not yet passed, with no
// branch on what they hold (a branch at each position that could meet was mispredicted at
// about every other one). Decoding stops once no position of a is left to meet, at the first
// meeting unless All (the counts are then only told apart from 0), or once m->need is out of
// reach. False where a streamed position repeats the one before it (only damage gives that).
template <bool Phrase, bool Parts, bool All>
[[gnu::always_inline]] inline bool meet_codes(const uint32_t* a, uint32_t an, int32_t dp,
                                              Pos_Stream& s, Meet* m) {
    Bit_Reader& r = s.r;
    uint32_t todo = s.left;
    if (todo == 0 || r.error) return true;
    const int32_t* const w32 = reinterpret_cast<const int32_t*>(a);
    // a[j] is passed once the streamed positions reach a[j] + hi: neither of its meetings is
    // ahead.
    const int32_t hi = Phrase && dp > 0 ? 1 : 0;
    const int64_t last = int64_t(a[an - 1]) + hi;
    uint32_t j = 0, phrase = 0, parts = 0;
    const uint32_t need = m->need;
    bool counting = All && need > 0, cut = false;
    int64_t p = int64_t(s.last);
    // A step of 0 (a position repeating the one before) leaves the top bit of its step less one
    // in `repeats`; the first position, which may be 0, is the step from nothing.
    uint64_t repeats = 0, from_first = 0;
    // Four increasing streamed positions against a's positions from j, four of a's at a time
    // until one of those lies beyond the fourth streamed position; a streamed position cut to
    // meet_beyond meets nothing and passes all of a.
    const auto meet4 = [&](int64_t e1, int64_t e2, int64_t e3, int64_t e4)
        __attribute__((always_inline)) {
        // Only damage takes a position to meet_beyond: the four are cut to it only then.
        constexpr int64_t top = meet_beyond;
        if (e4 > top) [[unlikely]] {
            e1 = std::min(e1, top);
            e2 = std::min(e2, top);
            e3 = std::min(e3, top);
            e4 = top;
        }
        const Four_I32 q = {int32_t(e1), int32_t(e2), int32_t(e3), int32_t(e4)};
        // a's positions up to e4 - hi are passed (one beyond, to compare with one instruction).
        const int32_t reach_on = q[3] - hi + 1;
        for (;;) {
            Four_I32 w;
            std::memcpy(&w, w32 + j, sizeof w);
            // The positions after (or before) the four, where a phrase meets them (the
            // padding's, below every position or just above meet_beyond).
            const Four_I32 ahead = Four_I32(Four_U32(w) + uint32_t(dp));
            if (Phrase)
                phrase += lanes_set((ahead == q[0]) | (ahead == q[1]) | (ahead == q[2]) |
                                    (ahead == q[3]));
            if (Parts) parts += lanes_set((w == q[0]) | (w == q[1]) | (w == q[2]) | (w == q[3]));
            const uint32_t c = lanes_set(reach_on > w);
            j += c;
            if (c < 4) break;
        }
    };
    // After each step: false to stop decoding. Every later meeting is at a distinct position
    // of a from a[j] on.
    const auto go_on = [&]() __attribute__((always_inline)) {
        if (All && counting && std::max(phrase, parts) + (an - j) < need) {
            cut = true;
            counting = false;
        }
        if (p >= last) return false;
        return All && !cut ? true : (phrase | parts) == 0;
    };
    const uint64_t k = uint64_t(s.k);
    const uint64_t k1 = k + 1; // a code's bits after its zeros
    const uint64_t mask = (uint64_t(1) << k) - 1;
    // The most zeros of a code that leaves two of them within the 57 bits a load gives.
    const uint64_t zmax = 27 - k;
    const bool short_codes = k <= 23 && r.size >= 8;
    // Eight bytes can be loaded at the byte of any bit before this one.
    const uint64_t limit = r.size >= 8 ? uint64_t(r.size - 7) * 8 : 0;
    uint64_t at = br_bit_pos(r);
    bool go = true;
    while (todo && go) {
        // Codes from the 57 bits of eight bytes loaded at the code's byte: four where they
        // fit, else two of at most 28 bits each, else one (see rice_four).
        for (const uint8_t* const data = r.data; short_codes && at < limit;) {
            const uint64_t bits = base::load_le64(data + (at >> 3)) >> (at & 7);
            const Rice_Four f = rice_four(bits, k1);
            const uint64_t v1 = rice_value(f.z1, f.t1, k, mask);
            const uint64_t v2 = rice_value(f.z2, f.t2, k, mask);
            const int64_t q1 = p + int64_t(v1), q2 = q1 + int64_t(v2);
            if (f.four_fit(k1) && todo >= 4) {
                const uint64_t v3 = rice_value(f.z3, f.t3, k, mask);
                const uint64_t v4 = rice_value(f.z4, f.t4, k, mask);
                const int64_t q3 = q2 + int64_t(v3), q4 = q3 + int64_t(v4);
                repeats |= (v1 - from_first) | (v2 - 1) | (v3 - 1) | (v4 - 1);
                meet4(q1, q2, q3, q4);
                p = q4;
                at += f.used(k1);
                todo -= 4;
            } else if (f.two_fit(zmax) & (todo >= 2)) {
                repeats |= (v1 - from_first) | (v2 - 1);
                meet4(q1, q2, q2, q2);
                p = q2;
                at += f.z1 + f.z2 + 2 * k1;
                todo -= 2;
            } else {
                if (f.z1 >= 32) break; // an escape or damage
                repeats |= v1 - from_first;
                meet4(q1, q1, q1, q1);
                p = q1;
                at += f.z1 + k1;
                --todo;
            }
            from_first = 1;
            go = go_on();
            if (!go || !todo) break;
        }
        if (!go || !todo) break;
        // One code through the refilling reader: near the end, a long code, an escape, damage.
        br_set_bit_pos(r, at);
        const uint32_t v = rice_get(r, int(k));
        if (r.error) break;
        p += v;
        repeats |= uint64_t(v) - from_first;
        from_first = 1;
        meet4(p, p, p, p);
        --todo;
        at = br_bit_pos(r);
        go = go_on();
    }
    if (r.error) {
        s.left = 0;
    } else {
        br_set_bit_pos(r, at);
        s.left = todo;
    }
    s.last = uint32_t(p);
    m->phrase += phrase;
    m->parts += parts;
    m->cut |= cut;
    return (repeats >> 63) == 0 && p <= int64_t(UINT32_MAX);
}

// meet_codes in each of its forms, by pair_meet's number for it: compiled twice, once for
// processors with BMI2, whose shifts by a register's count take one instruction and any
// register (a fifth of the loop's instructions without them), and which all count bits in one.
[[gnu::always_inline]] inline bool meet_mode(int mode, const uint32_t* a, uint32_t an,
                                             Pos_Stream& st, Meet* m) {
    const int32_t dp = mode & 1 ? 1 : -1;
    switch (mode >> 1) {
    case 0: return meet_codes<true, true, false>(a, an, dp, st, m);
    case 1: return meet_codes<true, true, true>(a, an, dp, st, m);
    case 2: return meet_codes<true, false, false>(a, an, dp, st, m);
    case 3: return meet_codes<true, false, true>(a, an, dp, st, m);
    case 4: return meet_codes<false, true, false>(a, an, dp, st, m);
    default: return meet_codes<false, true, true>(a, an, dp, st, m);
    }
}
#if defined(__x86_64__)
__attribute__((target("bmi,bmi2,popcnt"))) bool
meet_mode_bmi2(int mode, const uint32_t* a, uint32_t an, Pos_Stream& st, Meet* m) {
    return meet_mode(mode, a, an, st, m);
}
#else
bool meet_mode_bmi2(int mode, const uint32_t* a, uint32_t an, Pos_Stream& st, Meet* m) {
    return meet_mode(mode, a, an, st, m);
}
#endif
bool meet_mode_plain(int mode, const uint32_t* a, uint32_t an, Pos_Stream& st, Meet* m) {
    return meet_mode(mode, a, an, st, m);
}

// The whole word's n positions made ready for meet_codes: false where it cannot take them
// (not increasing, or too large), else padded past the end.
bool meet_ready(std::vector<uint32_t>& a, size_t n) {
    if (n == 0 || n > UINT32_MAX || !increasing(a.data(), n) || a[n - 1] >= meet_positions_below)
        return false;
    if (a.size() < n + 4) a.resize(n + 4);
    std::fill(a.begin() + int64_t(n), a.begin() + int64_t(n + 4), uint32_t(INT32_MAX));
    return true;
}

// Two words, each with one cursor on the document: the positions of the word found fewer
// times are read whole and the other's matched against them as they are decoded, only as far
// as they can still meet them (see meet_codes). The counts are phrase_count's. False where
// positions repeat (only damage gives that), or where the streamed positions cannot be
// streamed: phrase_count decides then.
bool pair_meet(Eval& e, Posting_Cursor& c0, Posting_Cursor& c1, bool phrase, bool parts, bool all,
               Meet* m) {
    const bool first_whole = c0.tf <= c1.tf;
    Posting_Cursor& whole = first_whole ? c0 : c1;
    Posting_Cursor& streamed = first_whole ? c1 : c0;
    Pos_Stream st;
    if (!pc_pos_stream(streamed, &st)) return false;
    const uint32_t an = pc_positions_into(whole, &e.buf);
    bool ok = meet_ready(e.buf, an);
    // With the second word streamed a phrase's meets one ahead, with the first one back.
    if (ok) {
        const uint32_t* a = e.buf.data();
        const int mode = (phrase && parts ? 0 : phrase ? 1 : 2) * 4 + all * 2 + first_whole;
        ok = cpu_bmi2() ? meet_mode_bmi2(mode, a, an, st, m) : meet_mode_plain(mode, a, an, st, m);
    }
    ps_finish(streamed, st);
    return ok;
}

// Two words, one with several alternatives on the document (a word and its stem, say) and the
// other with one cursor: the alternatives' positions are merged and read as one word's whole,
// the other streamed against them as pair_meet streams it. The counts are phrase_count's:
// without repeats the merged positions are what it matches from. False where a position
// repeats (two alternatives at one place, or damage) or the positions cannot be streamed:
// phrase_count decides then.
bool alternatives_meet(Eval& e, uint32_t t, size_t several, Posting_Cursor& one, bool phrase,
                       bool parts, bool all, Meet* m) {
    Pos_Stream st;
    if (!pc_pos_stream(one, &st)) return false;
    std::vector<uint32_t>& a = e.cand;
    const size_t an = group_positions(e, e.groups[several], t);
    bool ok = meet_ready(a, an);
    if (ok) {
        const int mode = (phrase && parts ? 0 : phrase ? 1 : 2) * 4 + all * 2 + (several == 0);
        ok = cpu_bmi2() ? meet_mode_bmi2(mode, a.data(), uint32_t(an), st, m)
                        : meet_mode_plain(mode, a.data(), uint32_t(an), st, m);
    }
    ps_finish(one, st);
    return ok;
}

[[gnu::always_inline]] inline float leaf_score(const Eval& e, uint32_t tf, uint32_t dl, int named) {
    float w = 0;
    for (const Word_Group& g : e.groups) w += g.weight;
    const double frac =
        (2.2 * double(tf)) / (double(tf) + k1 * ((1 - b) + b * double(dl) / e.plan->avg_length));
    float score = w * float(frac);
    for (int i = 0; i < named; ++i) score *= name_bonus;
    return score;
}

uint32_t doc_length(const Segment& s, uint32_t d) {
    return base::load_le32(s.data + s.sec_off[Sec_Doc_Lengths] + 4 * int64_t(d));
}

// Words of a leaf whose name cursor stands on t.
[[gnu::always_inline]] inline int named_at(Eval& e, uint32_t t) {
    int n = 0;
    for (Word_Group& g : e.groups)
        n += g.has_name_cursor && pc_seek(g.name_cursor, t) && g.name_cursor.doc == t;
    return n;
}

// A tf below which the leaf's score on a document of length dl stays below f > 0: the least whose
// exact score reaches f a little lowered (the margin covers every rounding of the score), so never
// above the least that reaches f itself.
uint32_t least_tf(const Eval& e, uint32_t dl, int named, float f, uint32_t most) {
    float w = 0;
    for (const Word_Group& g : e.groups) w += g.weight;
    double scale = double(w);
    for (int i = 0; i < named; ++i) scale *= double(name_bonus);
    // The fraction's least value for f, against 2.2 * tf / (tf + len).
    const double g = double(f) * (1 - 1e-5) / scale;
    const double len = k1 * ((1 - b) + b * double(dl) / e.plan->avg_length);
    if (!(g < 2.2)) return most;
    const double x = g * len / (2.2 - g) * (1 - 1e-9);
    if (!(x > 0)) return 0; // nothing to stop for (or no number at all)
    return x >= double(most) ? most : uint32_t(std::ceil(x));
}

// A leaf of several words on document t: its tf by position, or 0. Where even the most the
// words' occurrences allow cannot reach the floor, only whether they meet is worked out and
// *bound gets the score of that most; where the count stops once it cannot reach the floor,
// *bound gets the score of one less than it needed (else it is left negative).
uint32_t words_tf(Eval& e, uint32_t t, uint32_t dl, int named, float* bound) {
    Posting_Cursor* c0 = only_at(e.groups[0], t);
    Posting_Cursor* c1 = e.groups.size() == 2 ? only_at(e.groups[1], t) : nullptr;
    bool all = !e.unscored;
    uint32_t need = 0;
    if (all && e.floor >= 0) {
        // Each place counted starts at a distinct position of the first word (its positions
        // repeat only through several alternatives) and, those being distinct, meets
        // distinct positions of each other word.
        uint64_t most = 0;
        if (c0) most = c0->tf;
        else group_at(e.groups[0], t, [&](Posting_Cursor& c) { most += c.tf; });
        if (c0)
            for (size_t i = 1; i < e.groups.size(); ++i) {
                uint64_t n = 0;
                if (i == 1 && c1) n = c1->tf;
                else group_at(e.groups[i], t, [&](Posting_Cursor& c) { n += c.tf; });
                most = std::min(most, n);
            }
        const uint32_t most_tf = uint32_t(std::min<uint64_t>(most, UINT32_MAX));
        const float most_score = leaf_score(e, most_tf, dl, named);
        if (most_score < e.floor) {
            all = false;
            *bound = most_score;
        } else if (e.floor > 0 && most_tf > 0) {
            need = least_tf(e, dl, named, e.floor, most_tf);
        }
    }
    const bool phrase = e.twin || !e.leaf->parts, parts = e.twin || e.leaf->parts;
    Meet m;
    m.need = need;
    const auto counted = [&] {
        if (m.cut) *bound = leaf_score(e, need - 1, dl, named);
        return std::max(m.phrase, m.parts);
    };
    if (c0 && c1 && pair_meet(e, *c0, *c1, phrase, parts, all, &m)) return counted();
    if (e.groups.size() == 2 && !c0 != !c1) {
        if (alternatives_meet(e, t, c0 ? 1 : 0, c0 ? *c0 : *c1, phrase, parts, all, &m))
            return counted();
    }
    uint32_t tf = phrase_count(e, t, phrase ? 1 : 0);
    if (e.twin && (all || tf == 0)) tf = std::max(tf, phrase_count(e, t, 0));
    return tf;
}

// The score of a lazy leaf's document, worked out once it is asked for (the name cursor moves
// only forward: documents come in increasing order).
void settle(Eval& e) {
    if (!e.pending) return;
    e.pending = false;
    e.score = leaf_score(e, e.pending_tf, doc_length(*e.seg, e.doc), named_at(e, e.doc));
}

bool leaf_next(Eval& e, uint32_t t) {
    const Segment& s = *e.seg;
    for (;;) {
        if (e.order.empty()) {
            uint32_t d;
            if (e.groups.size() != 1 || !group_next(e.groups[0], t, &d)) return false;
            t = d;
        }
        for (size_t i = 0; i < e.order.size();) {
            uint32_t d;
            if (!group_next(e.groups[e.order[i]], t, &d)) return false;
            if (d > t) {
                t = d;
                i = 0;
                continue;
            }
            ++i;
        }
        if (t >= s.docs || !seg_is_live(s, t)) {
            if (t == UINT32_MAX) return false;
            ++t;
            continue;
        }
        if (e.groups.size() == 1) {
            uint32_t tf = 0;
            group_at(e.groups[0], t, [&](Posting_Cursor& c) { tf += c.tf; });
            if (tf == 0) {
                if (t == UINT32_MAX) return false;
                ++t;
                continue;
            }
            e.doc = t;
            e.pending = e.lazy && !e.unscored;
            if (e.pending) {
                e.pending_tf = tf;
            } else {
                e.score = e.unscored ? 0 : leaf_score(e, tf, doc_length(s, t), named_at(e, t));
            }
            return true;
        }
        const uint32_t dl = doc_length(s, t);
        const int named = e.unscored ? 0 : named_at(e, t);
        float bound = -1;
        const uint32_t tf = words_tf(e, t, dl, named, &bound);
        if (tf == 0) {
            if (t == UINT32_MAX) return false;
            ++t;
            continue;
        }
        e.doc = t;
        e.score = e.unscored ? 0 : bound >= 0 ? bound : leaf_score(e, tf, dl, named);
        return true;
    }
}

} // namespace

// Marks an excluded node's tree: its scores are never read, so they are not worked out.
static void unscore(Eval* e) {
    e->unscored = true;
    for (Eval* c : e->children) unscore(c);
    for (Eval* c : e->excluded) unscore(c);
}

// Two leaves of several words, one a phrase and the other its parts form, with the same
// alternatives, weights and name terms.
static bool same_words(const Eval* a, const Eval* b) {
    if (a->kind != Node_Kind::Leaf || b->kind != Node_Kind::Leaf || !a->leaf || !b->leaf)
        return false;
    if (a->twin || b->twin || a->leaf->parts == b->leaf->parts) return false;
    const Leaf_Plan &x = *a->leaf, &y = *b->leaf;
    return x.words.size() >= 2 && x.words == y.words && x.weights == y.weights &&
           x.name_terms == y.name_terms && a->groups.size() == b->groups.size();
}

Eval* eval_make(const Segment& seg, const Plan& plan, const Query_Node* n) {
    auto* e = new Eval;
    e->kind = n->kind;
    e->seg = &seg;
    e->plan = &plan;
    switch (n->kind) {
    case Node_Kind::Leaf: {
        auto it = plan.leaves.find(n);
        if (it == plan.leaves.end()) {
            e->exhausted = true;
            break;
        }
        e->leaf = &it->second;
        const Leaf_Plan& lp = it->second;
        // The planner looked the terms up in this segment already, unless it is not one of
        // the plan's.
        const size_t segs = plan.segs.size();
        const size_t si =
            size_t(std::find(plan.segs.begin(), plan.segs.end(), &seg) - plan.segs.begin());
        e->groups.reserve(lp.words.size()); // a group holds a whole cursor: not moved twice
        for (size_t w = 0; w < lp.words.size(); ++w) {
            Word_Group& g = e->groups.emplace_back();
            g.weight = lp.weights[w];
            const std::vector<std::string_view>& alts = lp.words[w];
            const bool planned = si < segs && lp.terms[w].size() == alts.size() * segs;
            size_t opened = 0;
            for (size_t a = 0; a < alts.size(); ++a)
                opened += planned ? lp.terms[w][a * segs + si].found : 1;
            g.cursors.reserve(opened);
            for (size_t a = 0; a < alts.size(); ++a) {
                Term_Info ti;
                if (planned) {
                    const Seg_Term& st = lp.terms[w][a * segs + si];
                    if (!st.found) continue;
                    ti = st.info;
                } else if (!seg_term(seg, alts[a], &ti)) {
                    continue;
                }
                pc_open(g.cursors.emplace_back(), ti);
                e->cost += ti.df;
            }
            Term_Info ti;
            bool named;
            if (si < segs && lp.name_seg_terms[w].size() == segs) {
                const Seg_Term& nt = lp.name_seg_terms[w][si];
                named = nt.found;
                ti = nt.info;
            } else {
                named = seg_term(seg, lp.name_terms[w], &ti);
            }
            if (named) {
                pc_open(g.name_cursor, ti);
                g.has_name_cursor = true;
            }
            if (g.cursors.empty()) e->exhausted = true;
        }
        if (e->groups.empty()) e->exhausted = true;
        // The leapfrog starts from the rarest word, whose cursor jumps furthest.
        if (e->groups.size() > 1) {
            std::vector<int64_t> df(e->groups.size());
            for (size_t w = 0; w < e->groups.size(); ++w)
                for (const Posting_Cursor& c : e->groups[w].cursors) df[w] += c.df;
            e->order.resize(e->groups.size());
            for (uint32_t w = 0; w < e->order.size(); ++w) e->order[w] = w;
            std::stable_sort(e->order.begin(), e->order.end(),
                             [&](uint32_t x, uint32_t y) { return df[x] < df[y]; });
        }
        break;
    }
    case Node_Kind::And:
        for (const Query_Node* c : n->children) {
            if (c->kind == Node_Kind::Not) {
                e->excluded.push_back(eval_make(seg, plan, c->children[0]));
                unscore(e->excluded.back());
            } else {
                e->children.push_back(eval_make(seg, plan, c));
                // Most documents a child stands on are passed over by the others: a word is
                // scored only where the AND matches.
                e->children.back()->lazy = true;
            }
        }
        std::sort(e->children.begin(), e->children.end(),
                  [](const Eval* a, const Eval* b) { return a->cost < b->cost; });
        e->length_scale = k1 * b / plan.avg_length;
        if (e->children.empty()) e->exhausted = true;
        for (const Eval* c : e->children) e->exhausted |= c->exhausted;
        if (!e->children.empty()) e->cost = e->children[0]->cost;
        break;
    case Node_Kind::Or:
        for (const Query_Node* c : n->children) {
            Eval* k = eval_make(seg, plan, c);
            // A phrase and its parts form read the same positions: evaluated as one leaf.
            bool merged = false;
            for (Eval* o : e->children)
                if (!merged && same_words(o, k)) {
                    Eval* phrase = o->leaf->parts ? k : o;
                    Eval* parts = phrase == k ? o : k;
                    phrase->twin = true;
                    std::replace(e->children.begin(), e->children.end(), o, phrase);
                    eval_free(parts);
                    merged = true;
                }
            if (!merged) e->children.push_back(k);
        }
        for (const Eval* k : e->children) e->cost += k->cost;
        break;
    case Node_Kind::Not: e->exhausted = true; break;
    }
    return e;
}

// An AND standing on d whose pending words, each at the most its tf allows (a little above,
// for every rounding of the exact score), and the exact scores of its other children sum
// below its floor.
// The sum is kept as one fraction, num / den, so that no division is made; a denominator grown
// beyond the doubles (some thirty words of huge tfs) is infinite and the test fails safe.
static bool below_floor(const Eval& e, uint32_t d) {
    double num = 0, den = 1;
    bool pending = false;
    double len = -1;
    for (const Eval* c : e.children) {
        if (!c->pending) {
            num += double(c->score) * den;
            continue;
        }
        if (len < 0) len = k1 * (1 - b) + e.length_scale * double(doc_length(*e.seg, d));
        const Word_Group& g = c->groups[0];
        const double tf = double(c->pending_tf), q = tf + len;
        num = num * q +
              2.2 * double(g.weight) * (g.has_name_cursor ? double(name_bonus) : 1) * tf * den;
        den *= q;
        pending = true;
    }
    return pending && num * (1 + 1e-5) < double(e.floor) * den;
}

bool eval_next(Eval* e, uint32_t t) {
    if (e->exhausted) return false;
    if (e->positioned && e->doc >= t) return true;
    switch (e->kind) {
    case Node_Kind::Or: {
        bool any = false;
        uint32_t m = 0;
        // The larger score counts: a child that cannot reach the floor cannot lift the OR's.
        for (Eval* c : e->children) {
            c->floor = e->floor;
            if (!c->exhausted && eval_next(c, t) && (!any || c->doc < m)) m = c->doc, any = true;
        }
        if (!any) {
            e->exhausted = true;
            return false;
        }
        float best = 0;
        for (const Eval* c : e->children)
            if (!c->exhausted && c->positioned && c->doc == m) best = std::max(best, c->score);
        e->doc = m;
        e->score = best;
        break;
    }
    case Node_Kind::And: {
        for (;;) {
            if (!eval_next(e->children[0], t)) {
                e->exhausted = true;
                return false;
            }
            const uint32_t d = e->children[0]->doc;
            bool again = false;
            for (size_t i = 1; i < e->children.size() && !again; ++i) {
                if (!eval_next(e->children[i], d)) {
                    e->exhausted = true;
                    return false;
                }
                if (e->children[i]->doc > d) t = e->children[i]->doc, again = true;
            }
            if (again) continue;
            for (Eval* x : e->excluded)
                if (!again && eval_next(x, d) && x->doc == d) {
                    if (d == UINT32_MAX) {
                        e->exhausted = true;
                        return false;
                    }
                    t = d + 1;
                    again = true;
                }
            if (again) continue;
            e->doc = d;
            // Below the floor any lesser score will do: where even the most the words' tfs
            // allow at this length cannot reach it, they are not worked out.
            if (e->floor > 0 && below_floor(*e, d)) {
                e->score = 0;
                break;
            }
            float sum = 0;
            for (Eval* c : e->children) {
                settle(*c);
                sum += c->score;
            }
            e->score = sum;
            break;
        }
        break;
    }
    case Node_Kind::Leaf:
        if (!leaf_next(*e, t)) {
            e->exhausted = true;
            return false;
        }
        break;
    case Node_Kind::Not: return false;
    }
    e->positioned = true;
    return true;
}

namespace {

bool single_word(const Eval* e) {
    return e->kind == Node_Kind::Leaf && !e->unscored && (e->exhausted || e->groups.size() == 1);
}

// Matches are gathered a window of document numbers at a time: each word's postings mark
// their documents in a bitmap and score them into the window's slots (the larger score
// kept), then the marked documents go out in order. No merging of cursors document by
// document.
inline constexpr uint32_t union_window = 4096;

struct Union_Scratch {
    uint64_t bits[union_window / 64] = {};
    float score[union_window];
    uint32_t tf[union_window] = {};
    uint64_t touched[union_window / 64] = {}; // slots whose tf is being summed
};

} // namespace

// An AND of two to four single words of like frequencies, a window of document numbers at a
// time: each word's postings (its alternatives' frequencies summed) mark a bitmap of their own,
// the bitmaps are intersected, and the documents left are scored as eval_next scores them (the
// words' scores summed in the AND's order). Where the words' lists are of like lengths, the
// leapfrog decodes nearly every block of each anyway, and its seeks cost more than the steps.
inline constexpr size_t and_words_max = 4;
inline constexpr int64_t and_ratio_max = 32; // a word this many times rarer drives a leapfrog

struct And_Scratch {
    uint64_t bits[and_words_max][union_window / 64] = {};
    uint32_t tf[and_words_max][union_window] = {};
};

bool and_windows(Eval* e, const float* floor, void (*take)(void* user, uint32_t doc, float score),
                 void* user, int64_t* count) {
    if (e->kind != Node_Kind::And || e->unscored || !e->excluded.empty()) return false;
    const size_t n = e->children.size();
    if (n < 2 || n > and_words_max) return false;
    for (const Eval* c : e->children)
        if (!single_word(c) || c->exhausted) return false;
    // Children are in increasing cost.
    if (e->children[0]->cost * and_ratio_max < e->children[n - 1]->cost) return false;
    thread_local std::unique_ptr<And_Scratch> kept;
    if (!kept) kept.reset(new (std::nothrow) And_Scratch);
    if (!kept) return false;
    And_Scratch& u = *kept;
    const Segment& s = *e->seg;
    const uint8_t* lengths = s.data + s.sec_off[Sec_Doc_Lengths];
    const double len_0 = k1 * (1 - b), len_1 = k1 * b / e->plan->avg_length;
    double most[and_words_max];
    for (size_t i = 0; i < n; ++i) {
        const Word_Group& g = e->children[i]->groups[0];
        most[i] = 2.2 * double(g.weight) * (g.has_name_cursor ? double(name_bonus) : 1);
        for (Posting_Cursor& c : e->children[i]->groups[0].cursors) pc_seek(c, 0);
    }
    int64_t matched = 0;
    for (;;) {
        // The window starts where every word may have a document: the largest of their next.
        uint64_t base = 0;
        bool done = false;
        for (size_t i = 0; i < n && !done; ++i) {
            uint64_t m = UINT64_MAX;
            for (const Posting_Cursor& c : e->children[i]->groups[0].cursors)
                if (!c.done && c.index >= 0) m = std::min<uint64_t>(m, c.doc);
            done = m == UINT64_MAX;
            base = std::max(base, m);
        }
        if (done) break;
        const uint64_t end = base + union_window;
        uint32_t hi[and_words_max] = {};
        for (size_t i = 0; i < n; ++i)
            for (Posting_Cursor& c : e->children[i]->groups[0].cursors) {
                if (!pc_seek(c, uint32_t(base))) continue;
                while (c.doc < end) {
                    const uint32_t k = uint32_t(c.doc - base);
                    if (c.tf) {
                        u.bits[i][k >> 6] |= uint64_t(1) << (k & 63);
                        hi[i] = std::max(hi[i], k);
                    }
                    u.tf[i][k] += c.tf;
                    if (!pc_step(c)) break;
                }
            }
        uint32_t last = hi[0];
        for (size_t i = 1; i < n; ++i) last = std::min(last, hi[i]);
        for (uint32_t at = 0, top = last >> 6; at <= top; ++at) {
            uint64_t word = u.bits[0][at];
            for (size_t i = 1; i < n; ++i) word &= u.bits[i][at];
            while (word) {
                const uint32_t k = at * 64 + uint32_t(__builtin_ctzll(word));
                word &= word - 1;
                const uint32_t d = uint32_t(base + k);
                if (d >= s.docs || !seg_is_live(s, d)) continue;
                ++matched;
                const uint32_t dl = base::load_le32(lengths + 4 * int64_t(d));
                const float f = *floor;
                if (f > 0) {
                    // As below_floor: the words at the most their tfs allow, one fraction.
                    const double len = len_0 + len_1 * double(dl);
                    double num = 0, den = 1;
                    for (size_t i = 0; i < n; ++i) {
                        const double tf = double(u.tf[i][k]), q = tf + len;
                        num = num * q + most[i] * tf * den;
                        den *= q;
                    }
                    if (num * (1 + 1e-5) < double(f) * den) continue;
                }
                float sum = 0;
                for (size_t i = 0; i < n; ++i) {
                    Eval& c = *e->children[i];
                    sum += leaf_score(c, u.tf[i][k], dl, named_at(c, d));
                }
                if (sum >= *floor) take(user, d, sum);
            }
        }
        for (size_t i = 0; i < n; ++i)
            for (uint32_t at = 0, top = hi[i] >> 6; at <= top; ++at) {
                uint64_t word = u.bits[i][at];
                u.bits[i][at] = 0;
                while (word) {
                    u.tf[i][at * 64 + uint32_t(__builtin_ctzll(word))] = 0;
                    word &= word - 1;
                }
            }
        if (end > UINT32_MAX) break;
    }
    *count += matched;
    return true;
}

// The whole segment at once for a tree of single words (see qexec.h for what it hands out), the
// fast path of the commonest searches; and_windows takes the ANDs it can first. The words'
// posting lists are walked in windows of documents: each window's documents are marked in a
// bitmap and their best score kept per slot, the excluded words strike theirs out, and the
// marked ones go to take in document order, so the result is what eval_next would give without
// a heap or a merge of the lists. Windows start at 256 documents and double up to
// union_window, because the floor rises only as a window's matches go out and short first
// windows raise it sooner. Two bounds skip scoring: a word whose best possible score is below
// the floor is not scored at all, and a document whose term frequency and length cannot reach
// it is tested with one multiplication against the score's denominator (most_tf), not scored.
// One word of one term needs no windows: its documents come in order and go out as they come.
bool eval_union(Eval* e, const float* floor, void (*take)(void* user, uint32_t doc, float score),
                void* user, int64_t* count) {
    if (and_windows(e, floor, take, user, count)) return true;
    std::vector<Eval*> words, nots;
    Eval* top = e;
    // An AND of one such tree and excluded single words: the excluded words' documents are
    // struck out of each window (the sum of one child is its score).
    if (e->kind == Node_Kind::And && !e->unscored && e->children.size() == 1) {
        for (Eval* x : e->excluded) {
            if (x->kind != Node_Kind::Leaf || (!x->exhausted && x->groups.size() != 1))
                return false;
            if (!x->exhausted) nots.push_back(x);
        }
        top = e->children[0];
    }
    if (single_word(top)) {
        words.push_back(top);
    } else if (top->kind == Node_Kind::Or && !top->unscored) {
        for (Eval* c : top->children) {
            if (!single_word(c)) return false;
            words.push_back(c);
        }
    } else {
        return false;
    }
    std::erase_if(words, [](const Eval* w) { return w->exhausted; });
    const Segment& s = *e->seg;
    // Left clear after each window: made once per thread, on the heap at the first such
    // search. Kept in the thread's static storage, its 33 KB would be cleared on the stack of
    // every thread any program linking this makes, searching or not.
    thread_local std::unique_ptr<Union_Scratch> kept;
    if (!kept) kept.reset(new (std::nothrow) Union_Scratch);
    if (!kept) return false;
    Union_Scratch& u = *kept;
    uint32_t hi = 0; // the last slot marked in the window
    // The most each word can score: the fraction stays below 2.2, the name bonus at most once.
    // most_tf[w] * tf, a little above the most a document of that tf can score whatever its
    // length, against floor * (tf + len_0 + len_1 * dl), the fraction's denominator, tells
    // without a division or the name's cursor that a document cannot reach the floor (the
    // margin covers every rounding of the exact score).
    std::vector<float> most(words.size());
    std::vector<double> most_tf(words.size());
    for (size_t w = 0; w < words.size(); ++w) {
        const Word_Group& g = words[w]->groups[0];
        float m = (0.0f + g.weight) * 2.2f;
        if (g.has_name_cursor) m *= name_bonus;
        most[w] = m;
        most_tf[w] = 2.2 * double(0.0f + g.weight) * (g.has_name_cursor ? double(name_bonus) : 1) *
                     (1 + 1e-5);
        for (Posting_Cursor& c : words[w]->groups[0].cursors) pc_seek(c, 0);
    }
    const double len_0 = k1 * (1 - b), len_1 = k1 * b / e->plan->avg_length;
    const uint8_t* lengths = s.data + s.sec_off[Sec_Doc_Lengths];
    if (words.size() == 1 && words[0]->groups[0].cursors.size() == 1 && nots.empty()) {
        // One word of one term: its documents come in order, so each goes to take at once,
        // without windows, and the floor rises from the first best hits on (a window's
        // documents were all scored before the first of them could raise it).
        Eval& leaf = *words[0];
        Posting_Cursor& c = leaf.groups[0].cursors[0];
        const bool all_live = s.live.empty();
        int64_t n = 0;
        int64_t prev = -1; // a repeated document (only damage gives one) counts once
        while (!c.done && c.index >= 0) {
            const uint32_t d = c.doc, tf = c.tf;
            if (tf && int64_t(d) > prev && d < s.docs && (all_live || seg_is_live(s, d))) {
                prev = d;
                ++n;
                const float f = *floor;
                if (!(most[0] < f)) {
                    const uint32_t dl = base::load_le32(lengths + 4 * int64_t(d));
                    if (!(f > 0 && most_tf[0] * double(tf) <
                                       double(f) * (double(tf) + len_0 + len_1 * double(dl)))) {
                        const float score = leaf_score(leaf, tf, dl, named_at(leaf, d));
                        if (score >= *floor) take(user, d, score);
                    }
                }
            }
            if (!pc_step(c)) break;
        }
        *count += n;
        return true;
    }
    uint32_t window = 256;
    for (;;) {
        uint64_t base = UINT64_MAX;
        for (Eval* w : words)
            for (const Posting_Cursor& c : w->groups[0].cursors)
                if (!c.done && c.index >= 0) base = std::min<uint64_t>(base, c.doc);
        if (base == UINT64_MAX) break;
        const uint64_t end = base + window;
        // The first windows are short: the floor rises only as a window's matches go out.
        const uint32_t this_window = window;
        window = std::min(2 * window, union_window);
        const float f = *floor;
        for (size_t w = 0; w < words.size(); ++w) {
            Eval& leaf = *words[w];
            Word_Group& g = leaf.groups[0];
            const bool scored = !(most[w] < f);
            auto score_doc = [&](uint32_t k, uint32_t tf) {
                const uint32_t d = uint32_t(base + k);
                if (!(u.bits[k >> 6] >> (k & 63) & 1)) {
                    u.bits[k >> 6] |= uint64_t(1) << (k & 63);
                    u.score[k] = 0;
                    hi = std::max(hi, k);
                }
                if (!scored || d >= s.docs) return;
                const uint32_t dl = base::load_le32(lengths + 4 * int64_t(d));
                if (f > 0 &&
                    most_tf[w] * double(tf) < double(f) * (double(tf) + len_0 + len_1 * double(dl)))
                    return;
                u.score[k] = std::max(u.score[k], leaf_score(leaf, tf, dl, named_at(leaf, d)));
            };
            if (g.cursors.size() == 1) {
                Posting_Cursor& c = g.cursors[0];
                while (!c.done && c.index >= 0 && c.doc < end) {
                    if (c.tf) score_doc(uint32_t(c.doc - base), c.tf);
                    if (!pc_step(c)) break;
                }
                continue;
            }
            // Several alternatives: their frequencies add up first, then go in slot order.
            uint32_t top = 0;
            for (Posting_Cursor& c : g.cursors)
                while (!c.done && c.index >= 0 && c.doc < end) {
                    const uint32_t k = uint32_t(c.doc - base);
                    if (c.tf) {
                        u.touched[k >> 6] |= uint64_t(1) << (k & 63);
                        top = std::max(top, k);
                    }
                    u.tf[k] += c.tf;
                    if (!pc_step(c)) break;
                }
            for (uint32_t at = 0, last = top >> 6; at <= last; ++at) {
                uint64_t word = u.touched[at];
                u.touched[at] = 0;
                while (word) {
                    const uint32_t k = at * 64 + uint32_t(__builtin_ctzll(word));
                    word &= word - 1;
                    score_doc(k, u.tf[k]);
                    u.tf[k] = 0;
                }
            }
        }
        for (Eval* x : nots)
            for (Posting_Cursor& c : x->groups[0].cursors) {
                if (!pc_seek(c, uint32_t(base))) continue;
                while (c.doc < end) {
                    const uint32_t k = uint32_t(c.doc - base);
                    if (c.tf) u.bits[k >> 6] &= ~(uint64_t(1) << (k & 63));
                    if (!pc_step(c)) break;
                }
            }
        // Every match counts; only those that may reach the floor are handed on (the taker keeps
        // none below it).
        const bool all_live = s.live.empty() && base + this_window <= s.docs;
        int64_t n = 0;
        for (uint32_t at = 0, last = hi >> 6; at <= last; ++at) {
            uint64_t word = u.bits[at];
            u.bits[at] = 0;
            if (all_live) n += __builtin_popcountll(word);
            while (word) {
                const uint32_t k = at * 64 + uint32_t(__builtin_ctzll(word));
                word &= word - 1;
                const uint32_t d = uint32_t(base + k);
                if (!all_live) {
                    if (d >= s.docs || !seg_is_live(s, d)) continue;
                    ++n;
                }
                if (u.score[k] >= *floor) take(user, d, u.score[k]);
            }
        }
        *count += n;
        hi = 0;
        if (end > UINT32_MAX) break;
    }
    return true;
}

void eval_free(Eval* e) {
    if (!e) return;
    for (Eval* c : e->children) eval_free(c);
    for (Eval* c : e->excluded) eval_free(c);
    delete e;
}

} // namespace content
