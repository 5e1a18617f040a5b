// Automaton scans: where a match first becomes certain (dfa_scan), where the longest match from
// a start ends (dfa_longest), which line holds a match (dfa_line_scan), where the leftmost match
// ends and, read back from there, where it begins (dfa_leftmost_end, dfa_leftmost_start), and
// the cached yes/no walk. ASCII-only programs first try a fast walk over cached byte
// transitions checked by the UTF-8 check automaton. Covered by regex/test/dfa_test.cpp and
// search_test.cpp.
#include "regex/chars.h"
#include "regex/dfa.h"
#include "regex/exec.h"
#include "regex/needle.h"

namespace regex {
namespace {

struct Utf8_Table {
    uint8_t t[9][256];
    constexpr Utf8_Table() : t() {
        for (int b = 0; b < 256; b++) {
            uint8_t ready = Utf8_Reject;
            if (b < 0x80) ready = Utf8_Ready;
            else if (b >= 0xC2 && b <= 0xDF) ready = Utf8_Need1;
            else if (b == 0xE0) ready = Utf8_E0;
            else if (b == 0xED) ready = Utf8_ED;
            else if (b >= 0xE1 && b <= 0xEF) ready = Utf8_Need2;
            else if (b == 0xF0) ready = Utf8_F0;
            else if (b >= 0xF1 && b <= 0xF3) ready = Utf8_Need3;
            else if (b == 0xF4) ready = Utf8_F4;
            bool cont = b >= 0x80 && b < 0xC0;
            t[Utf8_Ready][b] = ready;
            t[Utf8_Need1][b] = cont ? Utf8_Ready : Utf8_Reject;
            t[Utf8_Need2][b] = cont ? Utf8_Need1 : Utf8_Reject;
            t[Utf8_Need3][b] = cont ? Utf8_Need2 : Utf8_Reject;
            t[Utf8_Reject][b] = Utf8_Reject;
            t[Utf8_E0][b] = (b >= 0xA0 && b < 0xC0) ? Utf8_Need1 : Utf8_Reject;
            t[Utf8_ED][b] = (b >= 0x80 && b < 0xA0) ? Utf8_Need1 : Utf8_Reject;
            t[Utf8_F0][b] = (b >= 0x90 && b < 0xC0) ? Utf8_Need2 : Utf8_Reject;
            t[Utf8_F4][b] = (b >= 0x80 && b < 0x90) ? Utf8_Need2 : Utf8_Reject;
        }
    }
};
constexpr Utf8_Table utf8_table;

Dfa* scan_dfa_of(Matcher& m) {
    if (!m.scan_dfa) m.scan_dfa = dfa_new(m.regex, Dfa_Mode::Scan, m.allocator);
    return m.scan_dfa;
}

// The kind of each ASCII character.
struct Ascii_Kinds {
    CK k[128];
    constexpr Ascii_Kinds() : k() {
        for (int a = 0; a < 128; a++) {
            bool word =
                (a >= '0' && a <= '9') || ((a | 0x20) >= 'a' && (a | 0x20) <= 'z') || a == '_';
            k[a] = a == '\n' ? CK::Nl : word ? CK::Word : CK::Other;
        }
    }
};
constexpr Ascii_Kinds ascii_kinds;

Dfa_State* first_state(Dfa* d, const Regex& re, const uint8_t* text, int64_t n, int64_t p) {
    CK k = p == 0               ? CK::Edge
           : text[p - 1] < 0x80 ? ascii_kinds.k[text[p - 1]]
                                : char_kind_before(re, text, n, p);
    if (Dfa_State* s = d->start[int(k)]) return s;
    return dfa_start(d, k);
}

// Line bounds around q, within [from, n].
Line_Scan line_around(const uint8_t* text, int64_t n, int64_t from, int64_t q, uint8_t sep) {
    if (q < from) q = from;
    if (q > n) q = n;
    Line_Scan r;
    r.outcome = Line_Outcome::Found;
    int64_t k = find_byte_last(text + from, q - from, sep);
    r.start = k < 0 ? from : from + k + 1;
    int64_t e = find_byte(text + q, n - q, sep);
    r.end = e < 0 ? n : q + e;
    return r;
}

// The skip of the scan automaton: worth its set-up on long texts or with a rare literal.
Skip scan_skip(const Regex& re, int64_t remaining) {
    Skip sk;
    bool big = remaining >= prefilter_min_text;
    if (re.lead.len) {
        if (big || re.lead.rare) sk.kind = Skip_Kind::Lead;
    } else if (re.inner != Lit_Kind::None) {
        const Needle& nd = re.inner == Lit_Kind::Exact ? re.lit_exact : re.lit_fold;
        if (big || nd.rare) sk.kind = Skip_Kind::Inner;
    } else if (re.first_count > 0 && big) {
        sk.kind = Skip_Kind::First_Bytes;
    }
    return sk;
}

Scan_Result general_walk(Matcher& m, Dfa* d, const uint8_t* text, int64_t n, int64_t s, Skip sk) {
    const bool prefilter = sk.kind != Skip_Kind::None;
    const Regex& re = *m.regex;
    Scan_Result fail;
    fail.failed = true;
    int64_t pos = s;
    Dfa_State* N = first_state(d, re, text, n, s);
    if (!N) return fail;
    const Dfa_State* always = d->always;
    const bool bytes = re.byte_mode;
    const bool ascii = d->ascii_utf8;
    for (;;) {
        if (N == always) return {true, pos, false};
        if (prefilter && N->is_start && pos < n) {
            int64_t next = skip_next(re, sk, text, n, pos);
            if (next < 0) return {false, n, false};
            if (next > pos) {
                pos = next;
                N = first_state(d, re, text, n, pos);
                if (!N) return fail;
                if (N == always) return {true, pos, false};
            }
        }
        // Cached transitions without decoding.
        bool restart = false;
        while (pos < n) {
            uint8_t b = text[pos];
            Dfa_State* t;
            int64_t w = 1;
            if (bytes || b < 0x80) {
                t = N->next[b];
            } else if (ascii) {
                t = N->next_wide;
                w = char_len(text + pos, n - pos);
            } else {
                break;
            }
            if (!t || t == always) break;
            N = t;
            pos += w;
            if (prefilter && N->is_start) {
                restart = true; // back to the literal search
                break;
            }
        }
        if (restart) continue;
        if (pos >= n) break;
        Dfa_Move mv = dfa_move(d, N, text, n, pos);
        if (!mv.state) return fail;
        pos += mv.width;
        N = mv.state;
        if (N == always) return {true, pos, false};
        if (pos >= n) break;
    }
    bool acc = dfa_state_accepts(d, N);
    if (d->oom) return fail;
    return {acc, n, false};
}

// Each character an anchored walk reads, and each instruction visited to build the states it
// meets, counts against the step budget of the search: candidates that fail late, or on states
// of a large program, soon send the search to a route linear in the text. Checked where a state
// is built, so a single long walk stops too; the steps then stand past the budget.
bool over_budget(Matcher& m, const Dfa* d, int64_t p, int64_t pos, int64_t work) {
    if (m.steps + (pos - p) + (d->work - work) <= m.step_limit) return false;
    m.steps += pos - p + d->work - work;
    return true;
}

} // namespace

const uint8_t utf8_check[9][256] = {
#define ROW(s)                                                                                     \
    {                                                                                              \
        S16(s, 0), S16(s, 16), S16(s, 32), S16(s, 48), S16(s, 64), S16(s, 80), S16(s, 96),         \
            S16(s, 112), S16(s, 128), S16(s, 144), S16(s, 160), S16(s, 176), S16(s, 192),          \
            S16(s, 208), S16(s, 224), S16(s, 240)                                                  \
    }
#define S(s, i) utf8_table.t[s][i]
#define S4(s, i) S(s, i), S(s, i + 1), S(s, i + 2), S(s, i + 3)
#define S16(s, i) S4(s, i), S4(s, i + 4), S4(s, i + 8), S4(s, i + 12)
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8),
#undef S16
#undef S4
#undef S
#undef ROW
};

Scan_Result dfa_scan(Matcher& m, const uint8_t* text, int64_t n, int64_t s) {
    const Regex& re = *m.regex;
    Scan_Result fail;
    fail.failed = true;
    Dfa* d = scan_dfa_of(m);
    if (!d || d->oom) return fail;
    Dfa_State* N = first_state(d, re, text, n, s);
    if (!N) return fail;
    const Dfa_State* always = d->always;
    if (N == always) return {true, s, false};
    Skip sk = scan_skip(re, n - s);
    if (!d->ascii_utf8 || sk.kind != Skip_Kind::None) return general_walk(m, d, text, n, s, sk);

    // Fast walk: cached byte transitions, the check automaton following the UTF-8 alongside.
    int64_t pos = s;
    for (;;) {
        uint8_t utf = Utf8_Ready;
        while (pos < n) {
            uint8_t b = text[pos];
            Dfa_State* t = N->next[b];
            if (!t) break;
            N = t;
            utf = utf8_check[utf][b];
            pos++;
        }
        if (utf == Utf8_Reject) return general_walk(m, d, text, n, s, Skip{});
        if (N == always) return {true, pos, false};
        if (pos == n) {
            if (utf != Utf8_Ready) return general_walk(m, d, text, n, s, Skip{});
            bool acc = dfa_state_accepts(d, N);
            if (d->oom) return fail;
            return {acc, n, false};
        }
        if (utf != Utf8_Ready) return general_walk(m, d, text, n, s, Skip{});
        Dfa_Move mv = dfa_move(d, N, text, n, pos);
        if (!mv.state) return fail;
        pos += mv.width;
        N = mv.state;
        if (N == always) return {true, pos, false};
    }
}

Skip search_skip(const Regex& re) {
    Skip sk;
    if (re.lead.len) sk.kind = Skip_Kind::Lead;
    else if (re.inner != Lit_Kind::None) sk.kind = Skip_Kind::Inner;
    else if (re.first_ok) sk.kind = Skip_Kind::First_Bytes;
    return sk;
}

int64_t skip_next(const Regex& re, Skip& sk, const uint8_t* text, int64_t n, int64_t pos) {
    switch (sk.kind) {
    case Skip_Kind::None: return pos;
    case Skip_Kind::Lead: {
        int64_t i = needle_find(text + pos, n - pos, re.lead);
        return i < 0 ? -1 : pos + i;
    }
    case Skip_Kind::Inner: {
        if (sk.inner_at < pos) {
            int64_t i = re.inner == Lit_Kind::Exact
                            ? needle_find(text + pos, n - pos, re.lit_exact)
                            : needle_find_fold(text + pos, n - pos, re.lit_fold);
            if (i < 0) return -1; // every match holds the literal
            sk.inner_at = pos + i;
        }
        int64_t t = sk.inner_at - re.inner_dist;
        if (t > pos) {
            // Back to the start of a character, never before pos.
            if (!re.byte_mode)
                while (t > pos && is_cont(text[t])) t--;
            pos = t;
        }
        if (re.first_count > 0) {
            int64_t i = find_byte_set(text + pos, n - pos, re.first_list, re.first_count);
            return i < 0 ? -1 : pos + i;
        }
        return pos;
    }
    case Skip_Kind::First_Bytes: {
        if (re.first_count > 0) {
            int64_t i = find_byte_set(text + pos, n - pos, re.first_list, re.first_count);
            return i < 0 ? -1 : pos + i;
        }
        while (pos < n && !re.first_bytes[text[pos]]) pos++;
        return pos < n ? pos : -1;
    }
    }
    return pos;
}

Verdict dfa_live(Matcher& m, CK ck, uint8_t b) {
    if (!m.find_dfa) m.find_dfa = dfa_new(m.regex, Dfa_Mode::Anchored, m.allocator);
    Dfa* d = m.find_dfa;
    if (!d || d->oom) return Verdict::Unknown;
    Dfa_State* N = dfa_start(d, ck);
    if (!N) return Verdict::Unknown;
    Dfa_Move mv = dfa_move(d, N, &b, 1, 0);
    if (!mv.state) return Verdict::Unknown;
    // N may have been emptied out of the cache by the step; its flag was read by then only
    // when it is still the start state.
    const Dfa_State* t = mv.state;
    bool live = t->accept || t->accept_before || t->npcs > 0;
    Dfa_State* again = dfa_start(d, ck);
    if (again && again->accept) live = true;
    Verdict v = live ? Verdict::Yes : Verdict::No;
    m.live[int(ck)][b] = v;
    return v;
}

Verdict dfa_match_at(Matcher& m, const uint8_t* text, int64_t n, int64_t p, int64_t reach,
                     bool* far) {
    const Regex& re = *m.regex;
    if (!m.find_dfa) m.find_dfa = dfa_new(m.regex, Dfa_Mode::Anchored, m.allocator);
    Dfa* d = m.find_dfa;
    if (!d || d->oom) return Verdict::Unknown;
    const int64_t work = d->work;
    Dfa_State* N = first_state(d, re, text, n, p);
    if (!N) return Verdict::Unknown;
    if (N->accept) return Verdict::Yes;
    int64_t pos = p;
    bool decided = false;
    Verdict result = Verdict::No;
    const int64_t end = reach < n - p ? p + reach : n;
    while (pos < end) {
        if (N->npcs == 0) {
            decided = true;
            break;
        }
        uint8_t b = text[pos];
        Dfa_State* t = (re.byte_mode || b < 0x80) ? N->next[b] : nullptr;
        int64_t w = 1;
        if (!t) {
            if (over_budget(m, d, p, pos, work)) return Verdict::Unknown;
            Dfa_Move mv = dfa_move(d, N, text, n, pos);
            if (!mv.state) return Verdict::Unknown;
            t = mv.state;
            w = mv.width;
        }
        pos += w;
        if (t->accept || t->accept_before) {
            decided = true;
            result = Verdict::Yes;
            break;
        }
        N = t;
    }
    m.steps += pos - p + d->work - work;
    if (decided) return result;
    if (pos < n) {
        *far = true;
        return Verdict::Unknown;
    }
    bool acc = dfa_state_accepts(d, N);
    if (d->oom) return Verdict::Unknown;
    return acc ? Verdict::Yes : Verdict::No;
}

Longest_Result dfa_longest(Matcher& m, const uint8_t* text, int64_t n, int64_t p) {
    const Regex& re = *m.regex;
    Longest_Result fail;
    fail.failed = true;
    if (!m.find_dfa) m.find_dfa = dfa_new(m.regex, Dfa_Mode::Anchored, m.allocator);
    Dfa* d = m.find_dfa;
    if (!d || d->oom) return fail;
    const int64_t work = d->work;
    Dfa_State* N = first_state(d, re, text, n, p);
    if (!N) return fail;
    Longest_Result r;
    if (N->accept) r.found = true, r.end = p;
    int64_t pos = p;
    bool dead = false;
    while (pos < n) {
        if (N->npcs == 0 && !N->accept) {
            dead = true;
            break;
        }
        Dfa_State* t = N->next[text[pos]];
        int64_t w = 1;
        if (!t || (!re.byte_mode && text[pos] >= 0x80)) {
            if (over_budget(m, d, p, pos, work)) return fail;
            Dfa_Move mv = dfa_move(d, N, text, n, pos);
            if (!mv.state) return fail;
            t = mv.state;
            w = mv.width;
        }
        if (t->accept) r.found = true, r.end = pos + w;
        else if (t->accept_before) r.found = true, r.end = pos;
        N = t;
        pos += w;
    }
    if (!dead) {
        bool acc = dfa_state_accepts(d, N);
        if (d->oom) return fail;
        if (acc) r.found = true, r.end = n;
    }
    m.steps += pos - p + d->work - work; // as in dfa_match_at
    return r;
}

Line_Scan dfa_line_scan(Matcher& m, const uint8_t* text, int64_t n, int64_t start, uint8_t sep) {
    const Regex& re = *m.regex;
    Line_Scan give_up;
    give_up.outcome = Line_Outcome::Give_Up;
    if (m.line_dfa && m.line_dfa->sep != sep) {
        dfa_destroy(m.line_dfa);
        m.line_dfa = nullptr;
    }
    if (!m.line_dfa) {
        m.line_dfa = dfa_new(m.regex, Dfa_Mode::Scan, m.allocator);
        if (!m.line_dfa) return give_up;
        m.line_dfa->sep = sep;
    }
    Dfa* d = m.line_dfa;
    if (d->oom) return give_up;
    const bool fast = d->ascii_utf8;
    const bool bytes = re.byte_mode;
    const Dfa_State* always = d->always;
    Dfa_State* N = dfa_start(d, CK::Edge);
    if (!N) return give_up;
    int64_t pos = start;
    int64_t q;
    for (;;) {
        uint8_t utf = Utf8_Ready;
        if (fast) {
            while (pos < n) {
                uint8_t b = text[pos];
                Dfa_State* t = N->next[b];
                if (!t) break;
                N = t;
                utf = utf8_check[utf][b];
                pos++;
            }
            if (utf == Utf8_Reject) return give_up;
        } else {
            while (pos < n) {
                uint8_t b = text[pos];
                if (!bytes && b >= 0x80) break;
                Dfa_State* t = N->next[b];
                if (!t) break;
                N = t;
                pos++;
            }
        }
        if (N == always) {
            q = pos - 1;
            break;
        }
        if (pos == n) {
            if (fast && utf != Utf8_Ready) return give_up;
            if (n > 0 && text[n - 1] == sep) return Line_Scan{};
            bool acc = dfa_state_accepts(d, N);
            if (d->oom) return give_up;
            if (!acc) return Line_Scan{};
            q = n;
            break;
        }
        if (fast && utf != Utf8_Ready) return give_up;
        Dfa_Move mv = dfa_move(d, N, text, n, pos);
        if (!mv.state) return give_up;
        if (fast && text[pos] >= 0x80 && mv.width == 1) return give_up;
        pos += mv.width;
        N = mv.state;
        if (N == always) {
            q = pos - 1;
            break;
        }
    }
    return line_around(text, n, start, q, sep);
}

Verdict cached_walk(Dfa* d, const uint8_t* text, int64_t n, bool utf_check) {
    Dfa_State* N = d->start[int(CK::Edge)];
    if (!N) return Verdict::Unknown;
    if (N == d->always) return Verdict::Yes;
    uint8_t utf = Utf8_Ready;
    int64_t pos = 0;
    while (pos < n) {
        uint8_t b = text[pos];
        Dfa_State* t = N->next[b];
        if (!t) break;
        N = t;
        utf = utf8_check[utf][b];
        pos++;
    }
    if (utf_check && utf == Utf8_Reject) return Verdict::Unknown;
    if (N == d->always) return Verdict::Yes;
    if (pos == n && (!utf_check || utf == Utf8_Ready)) {
        bool acc = dfa_state_accepts(d, N);
        if (d->oom) return Verdict::Unknown;
        return acc ? Verdict::Yes : Verdict::No;
    }
    return Verdict::Unknown;
}

Span_End dfa_leftmost_end(Matcher& m, const uint8_t* text, int64_t n, int64_t s) {
    const Regex& re = *m.regex;
    Span_End fail;
    fail.failed = true;
    if (!m.left_dfa) m.left_dfa = dfa_new(m.regex, Dfa_Mode::Leftmost, m.allocator);
    Dfa* d = m.left_dfa;
    if (!d || d->oom || d->thrashing) return fail;
    Dfa_State* N = first_state(d, re, text, n, s);
    if (!N) return fail;
    const int64_t built_before = d->built;
    Span_End r;
    if (N->accept) r.found = true, r.end = s;
    const bool bytes = re.byte_mode;
    const bool ascii = d->ascii_utf8;
    int64_t pos = s;
    Skip sk;
    sk.kind = Skip_Kind::First_Bytes;
    for (;;) {
        if (N->stop && N->npcs == 0) return r;
        if (N->is_start && d->skip_starts && pos < n) {
            // No match in progress: on to the next byte one can begin with.
            int64_t next;
            if (d->skip_high || d->skip_nranges) {
                next = d->skip_high ? find_high_byte(text + pos, n - pos)
                                    : find_byte_ranges(text + pos, n - pos, d->skip_lo, d->skip_hi,
                                                       d->skip_nranges);
                if (next >= 0) next += pos;
            } else {
                next = skip_next(re, sk, text, n, pos);
            }
            if (next < 0) return r;
            if (next > pos) {
                pos = next;
                N = first_state(d, re, text, n, pos);
                if (!N) return fail;
            }
        }
        // Cached transitions between states of no interest. Past ASCII only ASCII-only programs
        // stay here: every such character leads to one state for them.
        while (pos < n) {
            uint8_t b = text[pos];
            Dfa_State* t;
            int64_t w = 1;
            if (b < 0x80 || bytes) {
                t = N->next[b];
                if (!t || is_tagged(t)) break;
            } else if (ascii) {
                t = N->next_wide;
                if (!t || t->special) break;
                w = char_len(text + pos, n - pos);
            } else {
                break;
            }
            N = t;
            pos += w;
        }
        if (pos >= n) break;
        Dfa_Move mv = dfa_move(d, N, text, n, pos);
        if (!mv.state) return fail;
        const int64_t built = d->built - built_before;
        if (built >= leftmost_min_states && pos - s < leftmost_bytes_per_state * built) {
            d->thrashing = true;
            return fail;
        }
        Dfa_State* t = mv.state;
        if (t->accept_before) r.found = true, r.end = pos;
        if (t->accept) r.found = true, r.end = pos + mv.width;
        pos += mv.width;
        N = t;
    }
    if (N->npcs > 0) {
        bool acc = dfa_state_accepts(d, N);
        if (d->oom) return fail;
        if (acc) r.found = true, r.end = n;
    }
    return r;
}

int64_t dfa_leftmost_start(Matcher& m, const uint8_t* text, int64_t n, int64_t lo, int64_t e,
                           int64_t* read) {
    const Regex& re = *m.regex;
    *read = 0;
    if (!m.back_dfa) m.back_dfa = dfa_new(m.regex, Dfa_Mode::Backward, m.allocator);
    Dfa* d = m.back_dfa;
    if (!d || d->oom) return -2;
    // The kind of the character after the end, which the backward reading came from.
    CK k = e < n ? code_kind(re, code_at(text + e, n - e, re.byte_mode).cp) : CK::Edge;
    Dfa_State* N = d->start[int(k)];
    if (!N) N = dfa_start(d, k);
    if (!N) return -2;
    int64_t best = N->accept ? e : -1;
    int64_t pos = e;
    while (pos > lo && N->npcs > 0) {
        uint8_t b = text[pos - 1];
        Dfa_State* t = (b < 0x80 || re.byte_mode) ? N->next[b] : nullptr;
        int64_t w = 1;
        if (!t) {
            Dfa_Move mv = dfa_move_back(d, N, text, pos);
            if (!mv.state) return -2;
            t = mv.state;
            w = mv.width;
        }
        if (t->accept_before) best = pos;
        pos -= w;
        if (t->accept) best = pos;
        N = t;
    }
    *read = e - pos;
    if (pos == lo && N->npcs > 0) {
        CK kb = char_kind_before(re, text, n, lo);
        bool acc = dfa_accepts_before(d, N, kb);
        if (d->oom) return -2;
        if (acc) best = lo;
    }
    return best;
}

} // namespace regex
