// The Pike VM: simulates every thread of the automaton program one character at a time, in
// priority order, with per-thread capture slots; linear in the text whatever the pattern.
// Leftmost-first and leftmost-longest. Covered by regex/test/match_test.cpp (forced by a
// one-step budget) and regex/test/agree_test.cpp.
#include "regex/pike.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "regex/chars.h"
#include "regex/dfa.h"
#include "regex/exec.h"

namespace regex {
namespace {

// Room the thread-exploration stack starts with.
constexpr int64_t initial_frames = 32;
// Loops a program position is tracked inside while marks are laid out; only the innermost
// pike_loop_depth of them get marks, the rest only need to be counted past.
constexpr int max_open_loops = 64;

// Follows every path from pc at pos through the non-consuming instructions, appending a thread
// per consuming instruction; returns whether Match was reached. false in *ok when out of room.
bool pike_add(Matcher& m, Pike& pk, Pike_List& list, int64_t pc, int64_t pos, bool* ok) {
    const Regex& re = *m.regex;
    const Inst* prog = re.pike_prog;
    const int64_t L = pk.L;
    const bool longest = re.flags & Longest;
    pk.stack.len = 0;
    if (!base::array_push(pk.stack, Pike_Frame{pc, -1, 0})) return *ok = false;
    bool result = false;
    while (pk.stack.len) {
        Pike_Frame f = pk.stack[--pk.stack.len];
        if (f.slot >= 0) {
            pk.work[f.slot] = f.value;
            continue;
        }
        int64_t p = f.pc;
        for (;;) {
            int64_t key = pk.mark_base[p];
            for (int i = 0; i < pk.nloops[p]; i++)
                if (pk.work[pk.loops[p * pike_loop_depth + i]] == pos) key += int64_t(1) << i;
            if (pk.marks[key] == pk.stamp) break;
            pk.marks[key] = pk.stamp;
            const Inst& in = prog[p];
            if (in.op == Op::Split) {
                if (!base::array_push(pk.stack, Pike_Frame{in.b, -1, 0})) return *ok = false;
                p = in.a;
            } else if (in.op == Op::Jmp) {
                p = in.a;
            } else if (in.op == Op::Save || in.op == Op::Loop_Mark) {
                int64_t slot = in.op == Op::Save ? in.a : re.keep_slot - 1 - in.a;
                if (slot < L) {
                    if (!base::array_push(pk.stack, Pike_Frame{0, slot, pk.work[slot]}))
                        return *ok = false;
                    pk.work[slot] = pos;
                }
                p++;
            } else if (in.op == Op::Loop_Check) {
                p = pos == pk.work[re.keep_slot - 1 - in.a] ? in.b : p + 1;
            } else if (in.op == Op::Assert) {
                if (!assert_at(m, in.a, pos)) break;
                p++;
            } else if (in.op == Op::Match) {
                if (longest && pk.matched) {
                    if (pk.work[0] < pk.best[0] || (pk.work[0] == pk.best[0] && pos > pk.best[1])) {
                        std::memcpy(pk.best, pk.work, size_t(L) * sizeof(int64_t));
                        pk.best[1] = pos;
                    }
                    result = true;
                    break;
                }
                std::memcpy(pk.best, pk.work, size_t(L) * sizeof(int64_t));
                pk.best[1] = pos;
                pk.matched = true;
                result = true;
                if (longest) break;
                pk.stack.len = 0;
                return true;
            } else {
                if (!base::array_push(list.pcs, int32_t(p))) return *ok = false;
                int64_t need = list.caps.len + L;
                if (need > list.caps.cap) {
                    int64_t grown = list.caps.cap ? list.caps.cap * 2 : L * 8;
                    if (grown < need) grown = need;
                    int64_t other = (&list == &pk.cur ? pk.next : pk.cur).caps.cap;
                    if ((grown + other) * int64_t(sizeof(int64_t)) > pike_max_bytes)
                        return *ok = false;
                    if (!base::array_reserve(list.caps, grown)) return *ok = false;
                }
                std::memcpy(list.caps.data + list.caps.len, pk.work, size_t(L) * sizeof(int64_t));
                list.caps.len += L;
                break;
            }
        }
    }
    return result;
}

void free_list(Pike_List& l) {
    base::array_free(l.pcs);
    base::array_free(l.caps);
}

} // namespace

Pike* pike_new(const Matcher& m) {
    const base::Allocator& a = m.allocator;
    const Regex& re = *m.regex;
    auto* pk = static_cast<Pike*>(base::mem_alloc(a, sizeof(Pike)));
    if (!pk) return nullptr;
    new (pk) Pike();
    pk->allocator = a;
    pk->cur.pcs.alloc = pk->cur.caps.alloc = pk->next.pcs.alloc = pk->next.caps.alloc = a;
    pk->stack.alloc = a;
    // Captures, then the loop marks (every slot but the \K one, which has no automaton).
    pk->L = re.keep_slot;
    pk->prog_len = re.pike_len;
    pk->work = base::mem_alloc_array<int64_t>(a, size_t(pk->L));
    pk->best = base::mem_alloc_array<int64_t>(a, size_t(pk->L));
    const int64_t np = pk->prog_len;
    pk->mark_base = base::mem_alloc_array<int64_t>(a, size_t(np));
    pk->loops = base::mem_alloc_array<int32_t>(a, size_t(np) * pike_loop_depth);
    pk->nloops = base::mem_alloc_array<uint8_t>(a, size_t(np));
    if (!pk->work || !pk->best || !pk->mark_base || !pk->loops || !pk->nloops ||
        !base::array_reserve(pk->stack, initial_frames)) {
        pike_destroy(pk);
        return nullptr;
    }
    // The body of loop k lies between its Loop_Mark and its Loop_Check (which depends on the
    // mark too); bodies nest, so a stack of open loops gives each instruction its loops.
    const Inst* prog = re.pike_prog;
    int32_t open[max_open_loops];
    int depth = 0;
    for (int64_t pc = 0; pc < np; pc++) {
        // A loop check is still inside its loop: it decides by that loop's mark.
        int n = 0;
        for (int i = depth - 1; i >= 0 && n < pike_loop_depth; i--)
            pk->loops[pc * pike_loop_depth + n++] = open[i];
        pk->nloops[pc] = uint8_t(n);
        pk->mark_base[pc] = pk->nmarks;
        pk->nmarks += int64_t(1) << n;
        if (prog[pc].op == Op::Loop_Mark && depth < max_open_loops)
            open[depth++] = int32_t(re.keep_slot - 1 - prog[pc].a);
        if (prog[pc].op == Op::Loop_Check && depth > 0) depth--;
    }
    pk->marks = base::mem_alloc_array<uint32_t>(a, size_t(pk->nmarks));
    if (!pk->marks) {
        pike_destroy(pk);
        return nullptr;
    }
    std::fill(pk->marks, pk->marks + pk->nmarks, 0u);
    return pk;
}

void pike_destroy(Pike* pk) {
    if (!pk) return;
    const base::Allocator a = pk->allocator;
    free_list(pk->cur);
    free_list(pk->next);
    base::array_free(pk->stack);
    base::mem_free_array(a, pk->work, size_t(pk->L));
    base::mem_free_array(a, pk->best, size_t(pk->L));
    base::mem_free_array(a, pk->marks, size_t(pk->nmarks));
    base::mem_free_array(a, pk->mark_base, size_t(pk->prog_len));
    base::mem_free_array(a, pk->loops, size_t(pk->prog_len) * pike_loop_depth);
    base::mem_free_array(a, pk->nloops, size_t(pk->prog_len));
    pk->~Pike();
    base::mem_free(a, pk, sizeof(Pike));
}

Pike_Status pike_run(Matcher& m, int64_t from, int64_t last_start, int64_t stop_at, int64_t* out) {
    if (!m.pike) m.pike = pike_new(m);
    Pike* pk = m.pike;
    if (!pk) return Pike_Status::Gave_Up;
    const Regex& re = *m.regex;
    const Inst* prog = re.pike_prog;
    const int64_t L = pk->L;
    const bool longest = re.flags & Longest;
    const uint8_t* text = m.text;
    const int64_t n = stop_at < m.text_len ? stop_at : m.text_len;
    bool ok = true;
    pk->matched = false;
    pk->cur.pcs.len = pk->cur.caps.len = 0;
    std::fill(pk->marks, pk->marks + pk->nmarks, 0u);
    pk->stamp = 1;
    int64_t pos = from;
    for (;;) {
        if (!pk->matched && pos <= last_start) {
            std::fill(pk->work, pk->work + L, int64_t(-1));
            pk->work[0] = pos;
            pike_add(m, *pk, pk->cur, 0, pos, &ok);
            if (!ok) return Pike_Status::Gave_Up;
        }
        int64_t threads = pk->cur.pcs.len;
        if (pos >= n || (threads == 0 && (pk->matched || pos >= last_start))) break;
        Decoded dc = code_at(text + pos, n - pos, re.byte_mode);
        pk->next.pcs.len = pk->next.caps.len = 0;
        if (++pk->stamp == 0) {
            std::fill(pk->marks, pk->marks + pk->nmarks, 0u);
            pk->stamp = 1;
        }
        for (int64_t i = 0; i < threads; i++) {
            const int64_t* caps = pk->cur.caps.data + i * L;
            if (longest && pk->matched && caps[0] > pk->best[0]) continue;
            int32_t pc = pk->cur.pcs[i];
            if (!inst_accepts(re, prog[pc], dc.cp)) continue;
            std::memcpy(pk->work, caps, size_t(L) * sizeof(int64_t));
            bool r = pike_add(m, *pk, pk->next, pc + 1, pos + dc.len, &ok);
            if (!ok) return Pike_Status::Gave_Up;
            if (r && !longest) break;
        }
        std::swap(pk->cur, pk->next);
        pos += dc.len;
    }
    if (!pk->matched) return Pike_Status::None;
    std::memcpy(out, pk->best, size_t(2 * (re.ngroups + 1)) * sizeof(int64_t));
    return Pike_Status::Found;
}

} // namespace regex
