// The search driver: search (leftmost match with captures), is_match (yes or no) and
// find_line (first matching line), each picking the cheapest sufficient engine: literal
// search, prefilters, the automaton scans, the backtracker, and the Pike VM when the
// backtracker runs out of budget. Covered by regex/test/match_test.cpp, search_test.cpp and
// agree_test.cpp.
#include <algorithm>

#include "regex/chars.h"
#include "regex/dfa.h"
#include "regex/exec.h"
#include "regex/needle.h"
#include "regex/pike.h"
#include "regex/regex.h"
#include "regex/rx.h"

namespace regex {
namespace {

// Below this many bytes after the start, the candidate loop starts without a pre-scan.
constexpr int64_t prescan_min = 128;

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

// The Pike VM's answer over the whole search, for when the backtracking budget is spent.
bool pike_answer(Matcher& m, int64_t* out) {
    m.stopped = false;
    switch (pike_run(m, out)) {
    case Pike_Status::Found: return true;
    case Pike_Status::None: return false;
    case Pike_Status::Gave_Up: m.stopped = true; return false;
    }
    return false;
}

enum class Span_Found : uint8_t { Yes, No, Budget, Failed };

// The leftmost match from the two automaton readings (see search_bytes). The bytes read back
// count against the step budget, like the candidate checks of the other way.
Span_Found leftmost_span(Matcher& m, const uint8_t* text, int64_t n, int64_t start, int64_t* out) {
    const Regex& re = *m.regex;
    Span_End se = dfa_leftmost_end(m, text, n, start);
    if (se.failed) return Span_Found::Failed;
    if (!se.found) return Span_Found::No;
    int64_t read = 0;
    int64_t s = dfa_leftmost_start(m, text, n, start, se.end, &read);
    if (s < 0) return Span_Found::Failed; // out of memory (a match does end there)
    m.steps += read;
    if (m.steps > re.max_steps) return Span_Found::Budget;
    if (re.ngroups == 0) {
        out[0] = s;
        out[1] = se.end;
        return Span_Found::Yes;
    }
    m.slots[0] = s;
    m.slots[re.keep_slot] = -1;
    m.behind_end = -1;
    Run_Result r = run(m, 0, s);
    if (m.stopped) return Span_Found::Budget;
    if (!r.matched || r.end != se.end) return Span_Found::Failed;
    m.slots[1] = r.end;
    std::copy(m.slots, m.slots + caps_len(re), out);
    m.stack.len = 0;
    return Span_Found::Yes;
}

bool search_bytes(Matcher& m, const uint8_t* text, int64_t n, int64_t start, int64_t* out) {
    const Regex& re = *m.regex;
    m.stopped = false;
    if (start < 0 || start > n) return false;
    m.text = text;
    m.text_len = n;
    m.search_start = start;
    m.steps = 0;
    if (!m.slots) {
        m.stopped = true;
        return false;
    }
    std::fill(m.slots, m.slots + re.slot_len, int64_t(-1));
    m.stack.len = 0;
    if (start > 0 && re.anchored) return false;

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

    const int64_t L = caps_len(re);
    int64_t bound = n;
    bool anchored_auto = false;
    // A start inside a character: the automata would read its tail as invalid bytes while the
    // assertions see the whole character, so the backtracker decides alone.
    bool mid_char = !re.byte_mode && start < n && start > 0 && is_cont(text[start]);

    // Without a literal to skip to, many places may begin a match: rather than trying them one
    // by one, one forward reading finds where the leftmost match ends and one backward reading
    // from there where it begins; the backtracker then runs once, from that start, for the
    // groups. Short one-off searches stay on the backtracker, as below.
    if (re.back_prog && !(re.flags & Longest) && !re.anchored && !mid_char && !re.lead.len &&
        re.inner == Lit_Kind::None && !(re.end_nl && ends_nl(text, n)) &&
        (n - start >= prescan_min || m.left_dfa)) {
        Span_Found sf = leftmost_span(m, text, n, start, out);
        if (sf == Span_Found::Yes) return true;
        if (sf == Span_Found::No) return false;
        if (sf == Span_Found::Budget) return pike_answer(m, out);
        // Out of memory, or an automaton whose states do not repeat enough: the way below.
        m.steps = 0;
        m.stopped = false;
        m.stack.len = 0;
        std::fill(m.slots, m.slots + re.slot_len, int64_t(-1));
    }
    if (re.auto_prog && !(re.end_nl && ends_nl(text, n)) && !mid_char) {
        // With a literal to skip to (leading, or required a bounded distance in) the candidates
        // come straight from the literal search and each is checked on the anchored automaton:
        // a pre-scan would only read the text twice.
        bool literal_led = (re.lead.len || re.inner != Lit_Kind::None) && !(re.flags & Longest);
        if (n - start >= prescan_min && !literal_led) {
            Scan_Result sr = dfa_scan(m, text, n, start);
            if (!sr.failed) {
                if (!sr.found) return false;
                bound = sr.pos;
            }
        }
        anchored_auto = (re.flags & Longest) && re.ngroups == 0;
    }
    if (start > bound) return false;

    int64_t p = start;
    Skip sk = search_skip(re);
    // Candidates are first tried on the anchored automaton, so the backtracker runs only where
    // a match does begin.
    bool check_first =
        re.auto_prog && !anchored_auto && !mid_char && !(re.end_nl && ends_nl(text, n));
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
            Verdict r = dfa_match_at(m, text, n, p);
            if (r == Verdict::Unknown) check_first = false;
            if (m.steps > re.max_steps) {
                m.stopped = true;
                break;
            }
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
        } else {
            m.slots[0] = p;
            m.slots[re.keep_slot] = -1;
            m.behind_end = -1;
            if (re.flags & Longest) {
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
    }

    // The backtracker ran out of budget: the Pike VM answers when the pattern allows it.
    if (!re.auto_prog) return false;
    return pike_answer(m, out);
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
    if (re.pure == Lit_Kind::Exact) return needle_find(text, n, re.lit_exact) >= 0;
    if (re.pure == Lit_Kind::Fold) return needle_find_fold(text, n, re.lit_fold) >= 0;
    if (re.lit_exact.len && (n >= prefilter_min_text || re.lit_exact.rare) &&
        needle_find(text, n, re.lit_exact) < 0)
        return false;
    if (re.lit_fold.len && (n >= prefilter_min_text || re.lit_fold.rare) &&
        needle_find_fold(text, n, re.lit_fold) < 0)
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
    if (re.auto_prog && !re.lit_exact.len && !re.lit_fold.len && !re.lead.len &&
        re.pure == Lit_Kind::None && sep < 0x80 && (sep == '\n' || !re.end_nl) && start < n) {
        Line_Scan ls = dfa_line_scan(m, text, n, start, sep);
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
        Line_Scan ls = dfa_line_scan(m, bytes_of(text), n, start, sep);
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
