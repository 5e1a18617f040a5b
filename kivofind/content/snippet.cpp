// Snippets. Covered by kivofind/content/test/search_test.cpp.
#include "kivofind/content/snippet.h"

#include "kivofind/content/lang.h"

namespace content {

namespace {

inline constexpr int64_t lead = 40, width = 160, cluster = 140;
inline constexpr size_t max_ranges = 5000;

struct Match {
    int64_t start, end;
};

struct Collect {
    const Term_Set* set;
    std::vector<Match> matches;
};

// Keeps a token whose term is in the set. Only the last match is compared, so several terms with
// the same start give one match only if they arrive one after another.
void each(void* u, std::string_view term, const Token& t, Term_Role) {
    auto& c = *static_cast<Collect*>(u);
    if (!c.set->count(std::string(term))) return;
    if (!c.matches.empty() && c.matches.back().start == t.start) return;
    c.matches.push_back({t.start, t.end});
}

inline bool ws(uint8_t b) { return b == ' ' || (b >= 9 && b <= 13); }

} // namespace

Term_Set snippet_terms(const Plan& plan) {
    Term_Set s;
    for (const auto& [node, lp] : plan.leaves)
        for (const auto& alts : lp.words)
            for (std::string_view a : alts) s.emplace(a);
    return s;
}

Snippet make_snippet(std::string_view text, const Term_Set& set) {
    Snippet out;
    Collect c{&set, {}};
    Analyzer a;
    analyze(a, text, guess_lang(text), each, &c);
    analyzer_free(a);
    if (c.matches.empty()) return out;
    std::vector<Match> ranges;
    // Matches that overlap or touch become one range: {3,7} and {7,9} give {3,9}. Only the last
    // range is compared, so matches must come in order of start.
    for (const Match& m : c.matches) {
        if (!ranges.empty() && m.start <= ranges.back().end) {
            ranges.back().end = std::max(ranges.back().end, m.end);
        } else {
            if (ranges.size() == max_ranges) break;
            ranges.push_back(m);
        }
    }
    size_t best = 0, best_count = 0;
    // For each range, count the ranges that start at most 140 bytes after it; the strict
    // comparison leaves a tie with the earliest.
    for (size_t i = 0; i < ranges.size(); ++i) {
        size_t n = 0;
        for (size_t j = i; j < ranges.size() && ranges[j].start <= ranges[i].start + cluster; ++j)
            ++n;
        if (n > best_count) best = i, best_count = n;
    }
    const int64_t len = int64_t(text.size());
    const int64_t s = ranges[best].start, e = ranges[best].end;
    // Offsets count bytes: a range starting at 100 in a long text gives the window 60 to 220,
    // before the edges move to fit characters and words.
    int64_t from = std::max<int64_t>(0, s - lead);
    int64_t to = std::min(from + width, len);
    if (s > lead) {
        while (from > 0 && (uint8_t(text[size_t(from)]) & 0xC0) == 0x80) --from;
        // Start at the first whitespace before the match, so no word is cut; the copy below drops
        // that space.
        for (int64_t k = from; k < s; ++k)
            if (text[size_t(k)] == ' ' || text[size_t(k)] == '\t' || text[size_t(k)] == '\n') {
                from = k;
                break;
            }
    }
    if (to < len) {
        while (to < len && (uint8_t(text[size_t(to)]) & 0xC0) == 0x80) ++to;
        // The search backwards ends at e, so trimming to a whole word cannot cut into the chosen
        // range.
        for (int64_t k = to - 1; k >= e; --k)
            if (text[size_t(k)] == ' ' || text[size_t(k)] == '\t' || text[size_t(k)] == '\n') {
                to = k;
                break;
            }
    }
    // Copy with whitespace runs collapsed, keeping a map from text offsets to snippet offsets.
    std::vector<int64_t> map(size_t(to - from + 1), 0);
    if (from > 0) out.text += "\xe2\x80\xa6 ";
    bool pending = false;
    for (int64_t k = from; k < to; ++k) {
        // A pending space is not written yet, so the next byte lands one further on.
        map[size_t(k - from)] = int64_t(out.text.size()) + (pending ? 1 : 0);
        const uint8_t ch = uint8_t(text[size_t(k)]);
        if (ws(ch)) {
            // The leading ellipsis and its space take 4 bytes; whitespace before any copied text
            // is dropped.
            pending = out.text.size() > (from > 0 ? 4u : 0u);
            continue;
        }
        if (pending) out.text += ' ';
        pending = false;
        out.text += char(ch);
    }
    map[size_t(to - from)] = int64_t(out.text.size());
    if (to < len) out.text += " \xe2\x80\xa6";
    for (const Match& r : ranges) {
        if (r.start < from || r.end > to) continue;
        const int64_t a0 = map[size_t(r.start - from)];
        const int64_t a1 = std::min<int64_t>(map[size_t(r.end - from)], int64_t(out.text.size()));
        if (a1 > a0) out.highlights.push_back({a0, a1});
    }
    return out;
}

// Needs marks in ascending order without overlap, as the merged ranges of make_snippet give: "red
// fox" with {4,7} becomes "red [fox]".
std::string dump_snippet(const Snippet& s) {
    std::string out;
    size_t at = 0;
    for (const Snippet::Mark& m : s.highlights) {
        out += s.text.substr(at, size_t(m.start) - at) + "[" +
               s.text.substr(size_t(m.start), size_t(m.end - m.start)) + "]";
        at = size_t(m.end);
    }
    return out + s.text.substr(at);
}

} // namespace content
