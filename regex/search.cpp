// The search driver: search (leftmost match with captures), is_match (yes or no) and
// find_line (first matching line), each picking the cheapest sufficient engine: literal
// search, prefilters, the automaton scans, the backtracker, and the Pike VM when the
// backtracker runs out of budget. Covered by regex/test/match_test.cpp, search_test.cpp and
// agree_test.cpp.
#include <algorithm>

#include "regex/chars.h"
#include "regex/dfa.h"
#include "regex/exec.h"
#include "regex/litset.h"
#include "regex/needle.h"
#include "regex/pike.h"
#include "regex/regex.h"

namespace regex {
namespace {

// Below this many bytes after the start, the candidate loop starts without a pre-scan.
constexpr int64_t prescan_min = 128;
// The candidate checks of one search may spend this many steps, plus this many per byte of the
// text after the start, before the search goes over to its routes linear in the text (whose
// cost is a few readings of the text, each step building automaton states at worst).
constexpr int64_t check_floor = int64_t(1) << 16;
constexpr int64_t check_per_byte = 32;
// Checks that have spent more than this floor and this many steps per byte the candidates have
// moved on are failing late (a run the pattern reads to its end before it fails, at every
// place in it): from there the linear routes are cheaper than the rest of the budget, and the
// matcher's later searches take them first.
constexpr int64_t late_floor = 256;
constexpr int64_t check_per_progress = 8;
// One check may always read this far.
constexpr int64_t late_reach = 4096;

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

bool ends_nl(const uint8_t* t, int64_t n) { return n > 0 && t[n - 1] == '\n'; }

int64_t caps_len(const Regex& re) { return 2 * (re.ngroups + 1); }

// The kind of each ASCII character for the automata.
struct Kind_Table {
    uint8_t k[128];
    constexpr Kind_Table() : k() {
        for (int a = 0; a < 128; a++) {
            bool word =
                (a >= '0' && a <= '9') || ((a | 0x20) >= 'a' && (a | 0x20) <= 'z') || a == '_';
            k[a] = uint8_t(a == '\n' ? CK::Nl : word ? CK::Word : CK::Other);
        }
    }
};
constexpr Kind_Table kind_table;
const uint8_t (&ascii_kind_table)[128] = kind_table.k;

bool is_match_impl(Matcher& m, const uint8_t* text, int64_t n);

// \K moves the reported start; one set inside a look-ahead may lie past the end of the match,
// which would give callers a span that ends before it starts: the start then stops at the end.
void keep_start(int64_t* out, int64_t keep) {
    if (keep >= 0) out[0] = keep < out[1] ? keep : out[1];
}

// The Pike VM's answer from `from` (see pike_run for the bounds).
bool pike_answer(Matcher& m, int64_t from, int64_t last_start, int64_t stop_at, int64_t* out) {
    m.stopped = false;
    switch (pike_run(m, from, last_start, stop_at, out)) {
    case Pike_Status::Found: return true;
    case Pike_Status::None: return false;
    case Pike_Status::Gave_Up: m.stopped = true; return false;
    }
    return false;
}

// Fresh backtracking state, with the whole budget, for another route of the same search.
void reset_run(Matcher& m) {
    m.steps = 0;
    m.step_limit = m.regex->max_steps;
    m.stopped = false;
    m.stack.len = 0;
    std::fill(m.slots, m.slots + m.regex->slot_len, int64_t(-1));
}

// Whether the automata may read this text from `start`: a start inside a character would have
// them read its tail as invalid bytes while the assertions see the whole character, and `$`
// before a final newline is decided by the other engines.
bool automata_fit(const Regex& re, const uint8_t* text, int64_t n, int64_t start) {
    if (!re.auto_prog || (re.end_nl && ends_nl(text, n))) return false;
    return re.byte_mode || start >= n || start == 0 || !is_cont(text[start]);
}

int64_t find_last_literal(const Regex& re, const uint8_t* text, int64_t n) {
    return re.last_fold ? needle_find_fold(text, n, re.lit_last)
                        : needle_find(text, n, re.lit_last);
}

// Whether every required literal occurs in text[start:]; a text that lacks one holds no match.
// One no longer than the leading literal is left to the skip to that literal, which reads the
// same bytes.
bool literals_present(const Regex& re, const uint8_t* text, int64_t n, int64_t start) {
    const uint8_t* t = text + start;
    const int64_t k = n - start;
    if (re.lit_exact.len > re.lead.len && needle_find(t, k, re.lit_exact) < 0) return false;
    if (re.lit_fold.len > re.lead.len && needle_find_fold(t, k, re.lit_fold) < 0) return false;
    return !re.lit_last.len || find_last_literal(re, t, k) >= 0;
}

enum class Span_Found : uint8_t { Yes, No, Failed };

// Where the leftmost match beginning at or after `from` starts and, leftmost-first, ends: one
// forward reading on the Leftmost automaton, one backward reading from that end on the Backward
// automaton. Both readings are linear in the text. Failed when the automata cannot tell (out of
// memory, or states that do not repeat enough to be worth building).
Span_Found leftmost_span(Matcher& m, const uint8_t* text, int64_t n, int64_t from, int64_t* s,
                         int64_t* e) {
    Span_End se = dfa_leftmost_end(m, text, n, from);
    if (se.failed) return Span_Found::Failed;
    if (!se.found) return Span_Found::No;
    int64_t read = 0;
    *s = dfa_leftmost_start(m, text, n, from, se.end, &read);
    if (*s < 0) return Span_Found::Failed; // out of memory (a match does end there)
    *e = se.end;
    return Span_Found::Yes;
}

// The match that begins at s, known to exist, with its groups: the longest-match automaton when
// that is all that is asked, else the backtracker from s alone, else (its budget spent) the Pike
// VM from s alone, reading no further than `end` when the end is known (leftmost-first).
bool match_at(Matcher& m, const uint8_t* text, int64_t n, int64_t s, int64_t end, int64_t* out) {
    const Regex& re = *m.regex;
    const bool longest = re.flags & Longest;
    if (!longest && re.ngroups == 0 && end >= 0) {
        out[0] = s;
        out[1] = end;
        return true;
    }
    reset_run(m);
    if (longest && re.ngroups == 0) {
        Longest_Result lr = dfa_longest(m, text, n, s);
        if (!lr.failed && lr.found) {
            out[0] = s;
            out[1] = lr.end;
            return true;
        }
        reset_run(m);
    }
    m.slots[0] = s;
    m.slots[re.keep_slot] = -1;
    m.behind_end = -1;
    if (longest) {
        std::fill(m.best, m.best + re.slot_len, int64_t(-1));
        run(m, 0, s);
        if (!m.stopped && m.best[1] >= 0) {
            std::copy(m.best, m.best + caps_len(re), out);
            return true;
        }
    } else {
        Run_Result r = run(m, 0, s);
        if (!m.stopped && r.matched) {
            m.slots[1] = r.end;
            std::copy(m.slots, m.slots + caps_len(re), out);
            m.stack.len = 0;
            return true;
        }
    }
    return pike_answer(m, s, s, end >= 0 ? end : n, out);
}

// The rest of a search whose candidate checks ran out of budget at candidate p (every place
// before p is known not to begin a match), by routes linear in the text: the two automaton
// readings and one anchored run, or else the Pike VM from p, starting threads no later than
// `bound`. `checked` tells that the checks were in the middle of candidate p.
bool search_linear(Matcher& m, const uint8_t* text, int64_t n, int64_t p, int64_t bound,
                   bool checked, int64_t* out) {
    const Regex& re = *m.regex;
    if (!re.auto_prog) {
        if (re.pike_prog) return pike_answer(m, p, bound, n, out);
        m.stopped = true; // nothing linear can decide it
        return false;
    }
    reset_run(m);
    if (!(re.flags & Longest) && checked) {
        // The candidate where the checks stopped may well begin the match (they spent their
        // budget reading it): the backtracker tries it first, on a budget of its own.
        m.step_limit = check_floor;
        m.slots[0] = p;
        m.slots[re.keep_slot] = -1;
        m.behind_end = -1;
        Run_Result r = run(m, 0, p);
        if (r.matched) {
            m.slots[1] = r.end;
            std::copy(m.slots, m.slots + caps_len(re), out);
            m.stack.len = 0;
            return true;
        }
        reset_run(m);
    }
    if (automata_fit(re, text, n, p)) {
        // The scan automaton's sets of instructions settle quickly even where the orders of
        // the Leftmost automaton do not: it tells cheaply whether a match remains at all, and
        // the last place one can begin.
        Scan_Result sr = dfa_scan(m, text, n, p);
        if (!sr.failed) {
            if (!sr.found) return false;
            if (sr.pos < bound) bound = sr.pos;
        }
    }
    if (re.back_prog && automata_fit(re, text, n, p)) {
        int64_t s = 0, e = 0;
        Span_Found sf = leftmost_span(m, text, n, p, &s, &e);
        if (sf == Span_Found::No) return false;
        if (sf == Span_Found::Yes)
            return match_at(m, text, n, s, (re.flags & Longest) ? -1 : e, out);
    }
    return pike_answer(m, p, bound, n, out);
}

// The leftmost match at or after start, with its groups in out, by the cheapest route that
// gives the same answer as the backtracker alone would. The routes, tried in order: the quick
// refusals (anchored, too short, a required literal missing); a pure literal or literal set,
// which needs no program; the span route (a forward automaton scan for where the leftmost match
// ends, a backward one for where it begins, then the backtracker once for the groups) when
// there is no literal to skip to; and otherwise the candidate loop, where the literal search
// or the first bytes give each place a match may begin, the anchored automaton checks it
// first (skipping what cannot begin one), and the backtracker runs only where one does. The
// loop watches its own cost: candidate checks that together read the text many times over
// (more steps than late_floor plus check_per_progress a byte) turn to search_linear, the routes
// linear in the text, and a matcher remembers that for its next search (prefer_spans). False
// with m.stopped set when even those ran out of budget, so a caller tells "no match" from "gave
// up".
bool search_bytes(Matcher& m, const uint8_t* text, int64_t n, int64_t start, int64_t* out) {
    const Regex& re = *m.regex;
    m.stopped = false;
    if (start < 0 || start > n) return false;
    m.text = text;
    m.text_len = n;
    m.search_start = start;
    m.steps = 0;
    // Candidate checks that together read the text many times over are thrashing: past this
    // budget the routes linear in the text are cheaper. Without an automaton program there is
    // no such route, and the backtracker keeps its whole budget.
    m.step_limit = re.auto_prog ? std::min(re.max_steps, check_floor + check_per_byte * (n - start))
                                : re.max_steps;
    if (!m.slots) {
        m.stopped = true;
        return false;
    }
    std::fill(m.slots, m.slots + re.slot_len, int64_t(-1));
    m.stack.len = 0;
    if (start > 0 && re.anchored) return false;
    if (n - start < re.min_bytes) return false;

    // Nor does an alternation of literals.
    if (re.pure_set) {
        Lit_Match lm = lit_set_find(*re.pure_set, text, n, start);
        if (!lm.found) return false;
        out[0] = lm.start;
        out[1] = lm.end;
        if (re.ngroups == 1) out[2] = lm.start, out[3] = lm.end;
        return true;
    }
    // A plain literal needs no program.
    if (re.pure != Lit_Kind::None) {
        const bool exact = re.pure == Lit_Kind::Exact;
        const Needle& nd = exact ? re.lit_exact : re.lit_fold;
        int64_t i = exact ? needle_find(text + start, n - start, nd)
                          : needle_find_fold(text + start, n - start, nd);
        if (i < 0) return false;
        out[0] = start + i;
        out[1] = start + i + nd.len;
        return true;
    }
    if (!literals_present(re, text, n, start)) return false;

    const int64_t L = caps_len(re);
    const bool automata = automata_fit(re, text, n, start);
    const bool longest = re.flags & Longest;

    // Without a literal to skip to, many places may begin a match: rather than trying them one
    // by one, one forward reading finds where the leftmost match ends and one backward reading
    // from there where it begins; the backtracker then runs once, from that start, for the
    // groups. Short one-off searches stay on the backtracker, as below, unless the matcher has
    // seen this pattern's candidates fail late.
    if (automata && re.back_prog && !longest && !re.anchored &&
        ((!re.lead.len && re.inner == Lit_Kind::None && (n - start >= prescan_min || m.left_dfa)) ||
         m.prefer_spans)) {
        int64_t s = 0, e = 0;
        Span_Found sf = leftmost_span(m, text, n, start, &s, &e);
        if (sf == Span_Found::Yes) return match_at(m, text, n, s, e, out);
        if (sf == Span_Found::No) return false;
        reset_run(m); // the candidates below
    }
    int64_t bound = n;
    if (automata) {
        // With a literal to skip to (leading, or required a bounded distance in) the candidates
        // come straight from the literal search and each is checked on the anchored automaton:
        // a pre-scan would only read the text twice.
        bool literal_led = (re.lead.len || re.inner != Lit_Kind::None) && !longest;
        if (n - start >= prescan_min && !literal_led) {
            Scan_Result sr = dfa_scan(m, text, n, start);
            if (!sr.failed) {
                if (!sr.found) return false;
                bound = sr.pos;
            }
        }
    }
    if (start > bound) return false;

    int64_t p = start;
    Skip sk = search_skip(re);
    bool anchored_auto = automata && longest && re.ngroups == 0;
    // Candidates are first tried on the anchored automaton, so the backtracker runs only where
    // a match does begin.
    bool check_first = automata && !anchored_auto;
    // On short texts a one-off search is cheaper on the backtracker alone than with automaton
    // states to build; a matcher that has them already uses them.
    if (check_first && n - start < prescan_min && !m.find_dfa) check_first = false;
    for (;;) {
        p = skip_next(re, sk, text, n, p);
        if (p < 0 || p > bound) return false;
        if (check_first) {
            // Past ASCII positions where no match can begin, judging by the byte and the kind
            // of the character before it.
            int64_t q = p;
            const int64_t lim = bound < n ? bound + 1 : n;
            while (q < lim) {
                uint8_t b = text[q];
                if (b >= 0x80) break;
                CK ck = CK::Edge;
                if (q > 0) {
                    if (text[q - 1] >= 0x80) break;
                    ck = CK(ascii_kind_table[text[q - 1]]);
                }
                Verdict v = m.live[int(ck)][b];
                if (v == Verdict::Unknown) v = dfa_live(m, ck, b);
                if (v != Verdict::No) break;
                q++;
            }
            if (q != p) {
                p = q;
                if (p > bound) return false;
                continue; // the skip again from there
            }
        }
        if (check_first) {
            bool far = false;
            const int64_t reach = late_floor + check_per_progress * (p - start) - m.steps;
            Verdict r = dfa_match_at(m, text, n, p, reach > late_reach ? reach : late_reach, &far);
            if (far) {
                // A check that reads on and on: every place in the run ahead would too.
                m.prefer_spans = re.back_prog != nullptr;
                return search_linear(m, text, n, p, bound, false, out);
            }
            if (r == Verdict::Unknown) check_first = false;
            if (m.steps > m.step_limit) break;
            if (r == Verdict::No) goto next_candidate;
        }

        if (anchored_auto) {
            Longest_Result lr = dfa_longest(m, text, n, p);
            if (lr.failed) {
                anchored_auto = false;
                continue; // the same candidate on the backtracker
            }
            if (lr.found) {
                out[0] = p;
                out[1] = lr.end;
                return true;
            }
            if (m.steps > m.step_limit) break;
        } else {
            m.slots[0] = p;
            m.slots[re.keep_slot] = -1;
            m.behind_end = -1;
            if (longest) {
                std::fill(m.best, m.best + re.slot_len, int64_t(-1));
                run(m, 0, p);
                if (!m.stopped && m.best[1] >= 0) {
                    std::copy(m.best, m.best + L, out);
                    keep_start(out, m.best[re.keep_slot]);
                    return true;
                }
            } else {
                Run_Result r = run(m, 0, p);
                if (r.matched) {
                    m.slots[1] = r.end;
                    std::copy(m.slots, m.slots + L, out);
                    keep_start(out, m.slots[re.keep_slot]);
                    m.stack.len = 0;
                    return true;
                }
            }
            if (m.stopped) break;
        }
    next_candidate:
        if (p >= n || re.anchored) return false;
        p += re.byte_mode ? 1 : char_len(text + p, n - p);
        if (p > bound) return false;
        if (re.auto_prog && m.steps > late_floor + check_per_progress * (p - start)) {
            m.prefer_spans = re.back_prog != nullptr;
            return search_linear(m, text, n, p, bound, false, out);
        }
    }

    // The candidate checks ran out of budget at p.
    return search_linear(m, text, n, p, bound, true, out);
}

// search from 0 into the matcher's own slots.
bool search_caps(Matcher& m, const uint8_t* text, int64_t n) {
    if (!m.caps) {
        m.stopped = true;
        return false;
    }
    std::fill(m.caps, m.caps + m.ncaps, int64_t(-1));
    return search_bytes(m, text, n, 0, m.caps);
}

bool is_match_impl(Matcher& m, const uint8_t* text, int64_t n) {
    const Regex& re = *m.regex;
    m.stopped = false;
    if (n < re.min_bytes) return false;
    if (re.pure == Lit_Kind::Exact) return needle_find(text, n, re.lit_exact) >= 0;
    if (re.pure == Lit_Kind::Fold) return needle_find_fold(text, n, re.lit_fold) >= 0;
    if (re.pure_set) return lit_set_find(*re.pure_set, text, n, 0).found;
    if (re.lit_exact.len && (n >= prefilter_min_text || re.lit_exact.rare) &&
        needle_find(text, n, re.lit_exact) < 0)
        return false;
    if (re.lit_fold.len && (n >= prefilter_min_text || re.lit_fold.rare) &&
        needle_find_fold(text, n, re.lit_fold) < 0)
        return false;
    if (re.lit_last.len && (n >= prefilter_min_text || re.lit_last.rare) &&
        find_last_literal(re, text, n) < 0)
        return false;
    if (!re.auto_prog || (re.end_nl && ends_nl(text, n))) return search_caps(m, text, n);
    if (m.scan_dfa && re.auto_ascii && !re.byte_mode && !re.lead.len) {
        Verdict r = cached_walk(m.scan_dfa, text, n, true);
        if (r != Verdict::Unknown) return r == Verdict::Yes;
    }
    Scan_Result sr = dfa_scan(m, text, n, 0);
    if (sr.failed) return search_caps(m, text, n);
    return sr.found;
}

Line line_of(int64_t s, int64_t e) { return Line{true, s, e}; }

// The line of the first match at or after start, when a set of literals begins every match:
// the literals are found first and the automaton runs only on the lines that hold them, as
// most lines hold none. Give_Up when the automaton gives up on a line.
Line_Scan lead_set_line_scan(Matcher& m, const uint8_t* text, int64_t n, int64_t start,
                             uint8_t sep) {
    // Literals closer together than this, on average, cost more to find and check line by
    // line than the automaton's walk over the bytes between them.
    constexpr int64_t min_skip = 160;
    constexpr int64_t tally_min = 64, tally_max = 4096, rest_searches = 256;
    if (m.lead_rest > 0) {
        m.lead_rest--;
        return dfa_line_scan(m, text, n, start, sep);
    }
    const Lit_Set& set = *m.regex->lead_set;
    for (int64_t from = start; from < n;) {
        if (m.lead_found >= tally_min && m.lead_skipped < m.lead_found * min_skip) {
            m.lead_found = m.lead_skipped = 0; // measured again after the rest
            m.lead_rest = rest_searches;
            return dfa_line_scan(m, text, n, from, sep);
        }
        Lit_Match lm = lit_set_find(set, text, n, from);
        if (!lm.found) break;
        m.lead_found++;
        m.lead_skipped += lm.start - from;
        if (m.lead_found >= tally_max) {
            m.lead_found /= 2;
            m.lead_skipped /= 2;
        }
        int64_t k = find_byte_last(text + from, lm.start - from, sep);
        int64_t line = k < 0 ? from : from + k + 1;
        int64_t e = find_byte(text + lm.start, n - lm.start, sep);
        int64_t stop = e < 0 ? n : lm.start + e + 1; // the line with its separator
        Line_Scan r = dfa_line_scan(m, text, stop, line, sep);
        if (r.outcome != Line_Outcome::None) return r;
        from = stop;
    }
    return Line_Scan{};
}

} // namespace

bool search(Matcher& m, std::string_view text, int64_t start, int64_t* out) {
    return search_bytes(m, bytes_of(text), int64_t(text.size()), start, out);
}

Find find_at(Matcher& m, std::string_view text, int64_t start, std::span<int64_t> slots) {
    const int64_t L = caps_len(*m.regex);
    int64_t* out = int64_t(slots.size()) >= L ? slots.data() : m.caps;
    if (!out) {
        m.stopped = true;
        return Find{};
    }
    std::fill(out, out + L, int64_t(-1));
    if (!search(m, text, start, out)) return Find{};
    return Find{out[0], out[1], true};
}

Captures captures_m(Regex* re, std::string_view text, int64_t start, base::Allocator alloc) {
    if (!re->scratch) {
        auto* m = static_cast<Matcher*>(base::mem_alloc(re->allocator, sizeof(Matcher)));
        if (!m) return Captures{};
        new (m) Matcher();
        matcher_init(*m, re);
        re->scratch = m;
    }
    const int64_t L = caps_len(*re);
    auto* slots = base::mem_alloc_array<int64_t>(alloc, size_t(L));
    if (!slots) return Captures{};
    std::fill(slots, slots + L, int64_t(-1));
    if (!search(*re->scratch, text, start, slots)) {
        base::mem_free_array(alloc, slots, size_t(L));
        return Captures{};
    }
    return Captures{slots, L, true};
}

bool is_match(Matcher& m, std::string_view text) {
    return is_match_impl(m, bytes_of(text), int64_t(text.size()));
}

Line find_line(Matcher& m, std::string_view text_sv, int64_t start, uint8_t sep) {
    const Regex& re = *m.regex;
    const uint8_t* text = bytes_of(text_sv);
    const int64_t n = int64_t(text_sv.size());
    m.stopped = false;
    if (start < 0) start = 0;
    if (re.pure_set && !lit_set_has_byte(*re.pure_set, sep)) {
        // No literal runs over a line's end: the line of the leftmost match is the first line
        // that holds one.
        Lit_Match lm = lit_set_find(*re.pure_set, text, n, start);
        if (!lm.found) return Line{};
        int64_t k = find_byte_last(text + start, lm.start - start, sep);
        int64_t e = find_byte(text + lm.end, n - lm.end, sep);
        return line_of(k < 0 ? start : start + k + 1, e < 0 ? n : lm.end + e);
    }
    if (re.auto_prog && !re.lit_exact.len && !re.lit_fold.len && !re.lead.len &&
        re.pure == Lit_Kind::None && sep < 0x80 && (sep == '\n' || !re.end_nl) && start < n) {
        Line_Scan ls = re.lead_set && !lit_set_has_byte(*re.lead_set, sep)
                           ? lead_set_line_scan(m, text, n, start, sep)
                           : dfa_line_scan(m, text, n, start, sep);
        if (ls.outcome == Line_Outcome::Found) return line_of(ls.start, ls.end);
        if (ls.outcome == Line_Outcome::None) return Line{};
    }
    if (start >= n) return Line{};
    bool gave_up = false;
    const Needle* lit = re.lit_exact.len ? &re.lit_exact : re.lit_fold.len ? &re.lit_fold : nullptr;
    const bool exact = lit == &re.lit_exact;
    int64_t from = start;
    for (;;) {
        int64_t ls = from, occ = from;
        if (lit) {
            int64_t i = exact ? needle_find(text + from, n - from, *lit)
                              : needle_find_fold(text + from, n - from, *lit);
            if (i < 0) break;
            occ = from + i;
            int64_t k = find_byte_last(text + from, occ - from, sep);
            ls = k < 0 ? from : from + k + 1;
        }
        int64_t e = find_byte(text + ls, n - ls, sep);
        int64_t le = e < 0 ? n : ls + e;
        bool ok;
        if (re.pure != Lit_Kind::None) {
            // The literal must lie inside the line, not run across its separator.
            ok = !lit || occ + lit->len <= le;
        } else {
            ok = is_match_impl(m, text + ls, le - ls);
            gave_up = gave_up || m.stopped;
        }
        if (ok) return line_of(ls, le);
        from = le + 1;
        if (from >= n) break;
    }
    m.stopped = gave_up;
    return Line{};
}

Line rx_find_line(Matcher& m, std::string_view text, int64_t start, uint8_t sep) {
    const int64_t n = int64_t(text.size());
    if (m.dfa_only && sep < 0x80 && (sep == '\n' || !m.end_nl) && start >= 0 && start < n) {
        m.stopped = false;
        const Regex& re = *m.regex;
        Line_Scan ls = re.lead_set && !lit_set_has_byte(*re.lead_set, sep)
                           ? lead_set_line_scan(m, bytes_of(text), n, start, sep)
                           : dfa_line_scan(m, bytes_of(text), n, start, sep);
        if (ls.outcome == Line_Outcome::Found) return line_of(ls.start, ls.end);
        if (ls.outcome == Line_Outcome::None) return Line{};
    }
    return find_line(m, text, start, sep);
}

bool rx_is_match(Matcher& m, std::string_view text_sv) {
    const uint8_t* text = bytes_of(text_sv);
    const int64_t n = int64_t(text_sv.size());
    if ((m.dfa_ascii || m.dfa_bytes) && (!m.has_lit || n < prefilter_min_text) &&
        (!m.end_nl || !ends_nl(text, n)) && m.scan_dfa) {
        Dfa_State* st = m.scan_dfa->start[int(CK::Edge)];
        if (st && st != m.scan_dfa->always) {
            m.stopped = false;
            Verdict r = cached_walk(m.scan_dfa, text, n, m.dfa_ascii);
            if (r != Verdict::Unknown) return r == Verdict::Yes;
        }
    }
    if (m.bt_only) return search_caps(m, text, n);
    return is_match(m, text_sv);
}

} // namespace regex
