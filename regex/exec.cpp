// The backtracking matcher: a depth-first interpreter of the backtracking program with an
// explicit stack of choice points and slot-restore records, bounded by the step and stack
// budgets. Also the Matcher's life cycle, the assertions and the word-character test shared by
// every engine. Covered by regex/test/match_test.cpp.
#include "regex/exec.h"
#include "regex/parse.h"

#include <cstring>

#include "regex/chars.h"
#include "regex/dfa.h"
#include "regex/pike.h"
#include "regex/regex.h"
#include "regex/unicode.h"

namespace regex {
namespace {

// Room the backtrack stack starts with.
constexpr int64_t initial_stack = 64;
// A choice point pc + count_retry gives back one byte of the run Count at pc took.
constexpr int64_t count_retry = int64_t(1) << 40;

// Whether the one-byte character instruction accepts the byte.
inline bool byte_accepts(const Inst& in, uint8_t b, bool bytes) {
    switch (in.op) {
    case Op::Lit: return b == in.text[0];
    case Op::Char_Fold: return (b < 0x80 || bytes) && fold(b) == in.c;
    case Op::Any: return true;
    case Op::Any_No_Nl: return b != '\n';
    case Op::Class: return b < 0x80 ? in.cls->ascii[b] : class_has(in.cls, b);
    default: return false;
    }
}

bool word_before(const Matcher& m, int64_t pos) {
    if (pos <= 0) return false;
    const Regex& re = *m.regex;
    int64_t j = prev_start(m.text, pos, re.byte_mode);
    Decoded d = char_at(m.text + j, pos - j, re.byte_mode);
    return is_word_char(d.cp, re.ascii_word);
}

bool word_after(const Matcher& m, int64_t pos) {
    if (pos >= m.text_len) return false;
    const Regex& re = *m.regex;
    Decoded d = char_at(m.text + pos, m.text_len - pos, re.byte_mode);
    return is_word_char(d.cp, re.ascii_word);
}

inline bool push(Matcher& m, int64_t a, int64_t b) {
    base::Array<Bt_Entry>& st = m.stack;
    if (st.len == st.cap && !base::array_reserve(st, st.len + 1)) return false;
    st.data[st.len++] = Bt_Entry{a, b};
    return true;
}

inline bool set_slot(Matcher& m, int64_t slot, int64_t value) {
    if (!push(m, ~slot, m.slots[slot])) return false;
    m.slots[slot] = value;
    return true;
}

// Entries taken off the stack by compaction or unwinding inside a run count as steps too, so
// that atomic groups and look-around cannot hide unbounded work from the budget.
inline bool charge(Matcher& m, int64_t entries) {
    m.steps += entries;
    if (m.steps > m.step_limit) {
        m.stopped = true;
        return false;
    }
    return true;
}

} // namespace

void unwind(Matcher& m, int64_t depth) {
    while (m.stack.len > depth) {
        Bt_Entry e = m.stack.data[--m.stack.len];
        if (e.a < 0) m.slots[~e.a] = e.b;
    }
}

void compact(Matcher& m, int64_t depth) {
    int64_t w = depth;
    for (int64_t r = depth; r < m.stack.len; r++) {
        if (m.stack.data[r].a < 0) m.stack.data[w++] = m.stack.data[r];
    }
    m.stack.len = w;
}

bool assert_at(const Matcher& m, int64_t kind, int64_t pos) {
    int64_t n = m.text_len;
    const uint8_t* t = m.text;
    switch (Assert_Kind(kind)) {
    case Assert_Kind::Text_Start:
    case Assert_Kind::Buf_Start: return pos == 0;
    case Assert_Kind::Text_End:
    case Assert_Kind::Buf_End: return pos == n;
    case Assert_Kind::Text_End_Nl: return pos == n || (pos == n - 1 && t[pos] == '\n');
    case Assert_Kind::Line_Start: return pos == 0 || (pos < n && t[pos - 1] == '\n');
    case Assert_Kind::Line_End: return pos == n || t[pos] == '\n';
    case Assert_Kind::Word_Boundary: return word_before(m, pos) != word_after(m, pos);
    case Assert_Kind::Not_Word_Boundary: return word_before(m, pos) == word_after(m, pos);
    case Assert_Kind::Search_Start: return pos == m.search_start;
    case Assert_Kind::Word_Start: return !word_before(m, pos) && word_after(m, pos);
    case Assert_Kind::Word_End: return word_before(m, pos) && !word_after(m, pos);
    case Assert_Kind::No_Word_Before: return !word_before(m, pos);
    case Assert_Kind::No_Word_After: return !word_after(m, pos);
    case Assert_Kind::Line_Start_Any: return pos == 0 || t[pos - 1] == '\n';
    }
    return false;
}

CK char_kind_before(const Regex& re, const uint8_t* text, int64_t len, int64_t pos) {
    if (pos < 1) return CK::Edge;
    int64_t j = prev_start(text, pos, re.byte_mode);
    int32_t c;
    if (re.byte_mode || text[j] < 0x80) {
        c = text[j];
    } else {
        Decoded d = decode_multi(text + j, pos - j);
        if (d.cp < 0) return CK::Other;
        c = d.cp;
    }
    if (c == '\n') return CK::Nl;
    if (c >= 0x80 && re.ascii_word) return CK::Other;
    return is_word_char(c, re.ascii_word) ? CK::Word : CK::Other;
}

// The backtracker's interpreter: from instruction pc at pos, the first match in priority order
// (or, with Longest, the longest, kept in m.best while every path is tried). One loop over the
// program with a goto to fail, because every instruction either advances or fails, and a fail
// pops the stack until it finds where to resume. The stack holds three kinds of entry: a choice
// point (pc, pos) pushed by Split, a slot's old value (a negative a: ~slot) pushed by set_slot,
// and a Count's retry, which gives one byte back per pop down to the least count. The sub-runs
// (look-arounds and atomic groups) recurse with the same stack: their choice points are dropped
// (compact) once they match, so nothing inside is retried from outside, while the slots they set
// stay restorable. Every pop counts as a step, and the backreferences' compared bytes, the
// look-behind's starts and the dropped entries count too, so every way of spending time meets
// the step budget; the stack's depth meets max_stack. Either budget stops the match (m.stopped,
// which the caller reports) rather than let a pattern run unbounded.
Run_Result run(Matcher& m, int64_t pc, int64_t pos) {
    const Regex& re = *m.regex;
    const Inst* prog = re.prog;
    const uint8_t* text = m.text;
    const int64_t n = m.text_len;
    int64_t* slots = m.slots;
    const bool bytes = re.byte_mode;
    const int64_t base = m.stack.len;
    auto give_up = [&]() -> Run_Result {
        m.stopped = true;
        unwind(m, base);
        return {false, 0};
    };
    for (;;) {
        const Inst& in = prog[pc];
        switch (in.op) {
        case Op::Lit:
            if (n - pos < in.text_len || std::memcmp(text + pos, in.text, size_t(in.text_len)) != 0)
                goto fail;
            pos += in.text_len;
            pc++;
            continue;
        case Op::Char: goto fail;
        case Op::Char_Fold: {
            if (pos >= n) goto fail;
            uint8_t b = text[pos];
            if (b < 0x80 || bytes) {
                if (fold(b) != in.c) goto fail;
                pos++;
            } else {
                Decoded d = char_at(text + pos, n - pos, false);
                if (fold(d.cp) != in.c) goto fail;
                pos += d.len;
            }
            pc++;
            continue;
        }
        // One character, decoded strictly like everywhere else (one invalid byte is one
        // character), so that all engines agree on texts that are not valid UTF-8.
        case Op::Any_No_Nl:
            if (pos >= n || text[pos] == '\n') goto fail;
            pos += (bytes || text[pos] < 0x80) ? 1 : decode_multi(text + pos, n - pos).len;
            pc++;
            continue;
        case Op::Any:
            if (pos >= n) goto fail;
            pos += (bytes || text[pos] < 0x80) ? 1 : decode_multi(text + pos, n - pos).len;
            pc++;
            continue;
        case Op::Class: {
            if (pos >= n) goto fail;
            uint8_t b = text[pos];
            if (b < 0x80) {
                if (!in.cls->ascii[b]) goto fail;
                pos++;
            } else {
                Decoded d = char_at(text + pos, n - pos, bytes);
                if (!class_has(in.cls, d.cp)) goto fail;
                pos += d.len;
            }
            pc++;
            continue;
        }
        case Op::Split:
            if (m.stack.len >= re.max_stack || !push(m, in.b, pos)) return give_up();
            pc = in.a;
            continue;
        case Op::Jmp: pc = in.a; continue;
        case Op::Save:
            if (!set_slot(m, in.a, pos)) return give_up();
            pc++;
            continue;
        case Op::Assert:
            if (!assert_at(m, in.a, pos)) goto fail;
            pc++;
            continue;
        case Op::Backref: {
            int64_t g = -1;
            for (int64_t k = in.a + in.b - 1; k >= in.a; k--) {
                if (slots[2 * k] >= 0 && slots[2 * k + 1] >= 0) {
                    g = k;
                    break;
                }
            }
            if (g < 0) goto fail;
            int64_t s = slots[2 * g], e = slots[2 * g + 1];
            // The bytes compared count as steps: a group as long as the text, repeated, would
            // otherwise hide quadratic work from the budget. A group longer than the rest of the
            // text is refused unread, at no cost.
            if (e > s) {
                if (!in.c) {
                    if (n - pos < e - s) goto fail;
                    if (!charge(m, e - s)) return give_up();
                    if (std::memcmp(text + pos, text + s, size_t(e - s)) != 0) goto fail;
                    pos += e - s;
                } else {
                    int64_t i = s, j = pos;
                    while (i < e && j < n) {
                        Decoded a = char_at(text + i, e - i, bytes);
                        Decoded b = char_at(text + j, n - j, bytes);
                        if (fold(a.cp) != fold(b.cp)) break;
                        i += a.len;
                        j += b.len;
                    }
                    if (!charge(m, i - s)) return give_up();
                    if (i < e) goto fail;
                    pos = j;
                }
            }
            pc++;
            continue;
        }
        case Op::Look: {
            int64_t saved = m.behind_end;
            int64_t depth = m.stack.len;
            bool matched = false;
            if (!(in.b & Look_Behind)) {
                m.behind_end = -1;
                matched = run(m, pc + 1, pos).matched;
            } else {
                m.behind_end = pos;
                int64_t start = pos, k = 0;
                while (k < in.c && start > 0) {
                    start = prev_start(text, start, bytes);
                    k++;
                }
                if (k >= in.c) {
                    for (;;) {
                        // Every start tried counts, so a look-behind cannot loop unbudgeted.
                        if (!charge(m, 1)) break;
                        if (run(m, pc + 1, start).matched) {
                            matched = true;
                            break;
                        }
                        if (m.stopped || start <= 0 || (in.d >= 0 && k >= in.d)) break;
                        start = prev_start(text, start, bytes);
                        k++;
                    }
                }
            }
            m.behind_end = saved;
            if (m.stopped) return give_up();
            if (!(in.b & Look_Negative)) {
                if (!matched) goto fail;
                int64_t before = m.stack.len;
                compact(m, depth);
                if (!charge(m, before - m.stack.len)) return give_up();
            } else {
                if (matched) {
                    int64_t before = m.stack.len;
                    unwind(m, depth);
                    if (!charge(m, before - depth)) return give_up();
                    goto fail;
                }
            }
            pc = in.a;
            continue;
        }
        case Op::Atomic: {
            int64_t saved = m.behind_end;
            int64_t depth = m.stack.len;
            m.behind_end = -1;
            Run_Result r = run(m, pc + 1, pos);
            m.behind_end = saved;
            if (m.stopped) return give_up();
            if (!r.matched) goto fail;
            int64_t before = m.stack.len;
            compact(m, depth);
            if (!charge(m, before - m.stack.len)) return give_up();
            pc = in.a;
            pos = r.end;
            continue;
        }
        case Op::Sub_End:
            if (m.behind_end < 0 || pos == m.behind_end) return {true, pos};
            goto fail;
        case Op::Loop_Mark:
            if (!set_slot(m, re.keep_slot - 1 - in.a, pos)) return give_up();
            pc++;
            continue;
        case Op::Loop_Check: pc = pos == slots[re.keep_slot - 1 - in.a] ? in.b : pc + 1; continue;
        case Op::Keep:
            if (!set_slot(m, re.keep_slot, pos)) return give_up();
            pc++;
            continue;
        case Op::Count: {
            // The longest run first; a choice point gives bytes back one at a time down to the
            // least count, whose position waits in a loop slot.
            const Inst& atom = prog[pc + 1];
            const int64_t most = in.b < 0 || in.b > n - pos ? n - pos : in.b;
            int64_t k = 0;
            while (k < most && byte_accepts(atom, text[pos + k], bytes)) k++;
            if (!charge(m, k)) return give_up();
            if (k < in.a) goto fail;
            if (k > in.a) {
                if (!set_slot(m, re.keep_slot - 1 - in.c, pos + in.a)) return give_up();
                if (m.stack.len >= re.max_stack || !push(m, pc + count_retry, pos + k))
                    return give_up();
            }
            pos += k;
            pc += 2;
            continue;
        }
        case Op::Match:
            if ((re.flags & Not_Empty) && pos == slots[0] && slots[re.keep_slot] < 0) goto fail;
            if (!(re.flags & Longest)) return {true, pos};
            if (m.best[1] < 0 || m.best[1] < pos) {
                std::memcpy(m.best, slots, size_t(re.slot_len) * sizeof(int64_t));
                m.best[1] = pos;
            }
            goto fail;
        }
    fail:
        for (;;) {
            if (m.stack.len == base) return {false, 0};
            if (++m.steps > m.step_limit) return give_up();
            Bt_Entry e = m.stack.data[--m.stack.len];
            if (e.a >= count_retry) {
                pc = e.a - count_retry;
                pos = e.b - 1;
                if (pos > slots[re.keep_slot - 1 - prog[pc].c]) {
                    // More to give back: the entry goes back on, one byte shorter.
                    m.stack.data[m.stack.len++].b = pos;
                }
                pc += 2;
                break;
            }
            if (e.a >= 0) {
                pc = e.a;
                pos = e.b;
                break;
            }
            slots[~e.a] = e.b;
            if (m.stack.len == base) return {false, 0};
        }
    }
}

void matcher_init(Matcher& m, const Regex* re) { matcher_init(m, re, re->allocator); }

void matcher_init(Matcher& m, const Regex* re, base::Allocator a) {
    m = Matcher{};
    m.regex = re;
    m.allocator = a;
    m.step_limit = re->max_steps;
    m.stack.alloc = a;
    int64_t ns = re->slot_len;
    m.slots = base::mem_alloc_array<int64_t>(a, size_t(ns));
    m.best = base::mem_alloc_array<int64_t>(a, size_t(ns));
    if (!m.slots || !m.best) {
        base::mem_free_array(a, m.slots, size_t(ns));
        base::mem_free_array(a, m.best, size_t(ns));
        m.slots = m.best = nullptr;
    } else {
        m.nslots = ns;
    }
    int64_t nc = 2 * (re->ngroups + 1);
    m.caps = base::mem_alloc_array<int64_t>(a, size_t(nc));
    if (m.caps) m.ncaps = nc;
    (void)base::array_reserve(m.stack, initial_stack);

    bool has_auto = re->auto_prog != nullptr;
    bool any_rare = (re->lead.len && re->lead.rare) || (re->lit_exact.len && re->lit_exact.rare) ||
                    (re->lit_fold.len && re->lit_fold.rare);
    m.end_nl = re->end_nl;
    m.has_lit = re->lead.len || re->lit_exact.len || re->lit_fold.len;
    const bool pure = re->pure != Lit_Kind::None || re->pure_set;
    if (has_auto && !pure && !any_rare) {
        m.dfa_ascii = re->auto_ascii && !re->byte_mode;
        m.dfa_bytes = re->byte_mode;
    }
    m.dfa_only = has_auto && !pure && !m.has_lit;
    m.bt_only = !has_auto && !pure && !re->lit_exact.len && !re->lit_fold.len;
}

void matcher_destroy(Matcher& m) {
    if (!m.regex) return;
    const base::Allocator a = m.allocator;
    base::array_free(m.stack);
    base::mem_free_array(a, m.slots, size_t(m.nslots));
    base::mem_free_array(a, m.best, size_t(m.nslots));
    base::mem_free_array(a, m.caps, size_t(m.ncaps));
    dfa_destroy(m.scan_dfa);
    dfa_destroy(m.find_dfa);
    dfa_destroy(m.line_dfa);
    dfa_destroy(m.left_dfa);
    dfa_destroy(m.back_dfa);
    pike_destroy(m.pike);
    m = Matcher{};
}

} // namespace regex
