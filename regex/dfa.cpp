// The lazy DFA: states made on demand from the automaton program (closures over its
// non-consuming instructions), assertions resolved against the kind of the next character,
// transitions cached per byte (and per code point beyond ASCII), and the cache emptied when it
// grows past its limits. Also its leftmost-first form (ordered lists) and its backward form
// (the backward program, assertions looking the other way). Covered by regex/test/dfa_test.cpp.
//
// Why lazy: building the whole automaton up front can take a number of states exponential in
// the program, while a text only ever visits a few of them. Made as the text asks, a search adds
// at most one state per character, and once its states repeat it costs one table load per byte.
// Why assertions wait: whether ^, $ or \b holds at a position depends on the character after it,
// which the step that reaches the position has not read yet; so a state keeps the kind of the
// character that led to it and decides its assertions on the next step. Why the cache is emptied
// whole rather than trimmed: states point at each other through their transitions, so freeing
// one would mean finding every transition into it; emptying everything and rebuilding the state
// in hand is simple and rare on ordinary patterns. The scan and longest-match automata hold at
// most 2,048 states; every automaton also keeps to a budget of bytes, since the states of a big
// program hold long instruction lists (2,048 of them could take gigabytes). The leftmost and
// backward automata have the budget alone: a word list of a thousand words visits a few
// thousand states on ordinary text, and a cache that holds them all costs one table load per
// byte, while one emptied every few hundred kilobytes rebuilds them over and over.
#include "regex/dfa.h"

#include <algorithm>
#include <initializer_list>
#include <new>

#include "regex/chars.h"
#include "regex/needle.h"
#include "regex/parse.h"
#include "regex/unicode.h"

namespace regex {
namespace {

// 2^64 and 2^32 divided by the golden ratio. The first seeds the key hash with bits all over
// the word. The second is odd, so modulo a power-of-two table it permutes the codes: a run of
// neighbouring code points (one script's letters) lands in scattered slots rather than a block
// of adjacent ones, which keeps linear probing short.
constexpr uint64_t golden64 = 0x9E3779B97F4A7C15ull;
constexpr uint32_t golden32 = 0x9E3779B1u;
// Multipliers of a widely used 64-bit finaliser: after multiply and shift every input bit
// affects every output bit, so state keys hash evenly into the index.
constexpr uint64_t mix_mul1 = 0xFF51AFD7ED558CCDull;
constexpr uint64_t mix_mul2 = 0xC4CEB9FE1A85EC53ull;

// Tables start this small and double.
constexpr int64_t index_initial_cap = 64;
constexpr int32_t wide_initial_cap = 8;

uint64_t hash_key(const int32_t* pcs, int64_t n, CK ck, bool accept, bool before, bool stop) {
    uint64_t h = golden64 ^ uint64_t(n);
    for (int64_t i = 0; i < n; i++) {
        h ^= uint32_t(pcs[i]);
        h *= mix_mul1;
        h ^= h >> 29;
    }
    // The kind takes the low 2 bits; the flags sit above them.
    h ^= uint64_t(uint8_t(ck)) | (accept ? 16 : 0) | (before ? 32 : 0) | (stop ? 64 : 0);
    h *= mix_mul2;
    return h ^ (h >> 31);
}

// The first slot to probe for a code in a wide map of mask + 1 slots.
inline uint32_t wide_slot(uint32_t c, uint32_t mask) { return (c * golden32) & mask; }

bool same_key(const Dfa_State* s, const int32_t* pcs, int64_t n, CK ck, bool accept, bool before,
              bool stop) {
    return s->npcs == n && s->ck == ck && s->accept == accept && s->accept_before == before &&
           s->stop == stop && std::equal(pcs, pcs + n, s->pcs);
}

// Blocks hold this much (more for a state that needs more); one stays for reuse when the cache
// is emptied.
constexpr int64_t dfa_block_bytes = 64 * 1024;
constexpr int64_t block_header = (sizeof(Dfa_Block) + 15) & ~int64_t(15);

uint8_t* block_data(Dfa_Block* b) { return reinterpret_cast<uint8_t*>(b) + block_header; }

// Room for a state with n instructions (the list right after the record); nullptr when memory
// runs out.
Dfa_State* state_alloc(Dfa* d, int64_t n) {
    int64_t bytes = (int64_t(sizeof(Dfa_State)) + n * 4 + 15) & ~int64_t(15);
    Dfa_Block* b = d->blocks;
    if (!b || b->size - b->used < bytes) {
        int64_t size = bytes > dfa_block_bytes ? bytes : dfa_block_bytes;
        b = static_cast<Dfa_Block*>(base::mem_alloc(d->allocator, size_t(block_header + size)));
        if (!b) return nullptr;
        b->next = d->blocks;
        b->size = size;
        b->used = 0;
        d->blocks = b;
        d->bytes_used += size;
    }
    auto* s = reinterpret_cast<Dfa_State*>(block_data(b) + b->used);
    b->used += bytes;
    return s;
}

// Frees every block but one of the usual size, which is kept empty.
void release_blocks(Dfa* d, bool keep_one) {
    Dfa_Block* kept = nullptr;
    for (Dfa_Block* b = d->blocks; b;) {
        Dfa_Block* next = b->next;
        if (keep_one && !kept && b->size == dfa_block_bytes) {
            kept = b;
            kept->next = nullptr;
            kept->used = 0;
        } else {
            base::mem_free(d->allocator, b, size_t(block_header + b->size));
        }
        b = next;
    }
    d->blocks = kept;
}

void free_wide(Dfa* d, Dfa_State* s) {
    base::mem_free_array(d->allocator, s->wide_keys, size_t(s->wide_cap));
    base::mem_free_array(d->allocator, s->wide_vals, size_t(s->wide_cap));
}

void new_stamp(Dfa* d) {
    if (++d->stamp == 0) {
        std::fill(d->marks, d->marks + d->prog_len, 0u);
        d->stamp = 1;
    }
}

// Adds to `out` every instruction reachable from p without consuming; sets *match at Match.
// The scratch lists have room for every instruction (see Dfa), so nothing here can fail.
void closure(Dfa* d, int64_t p, base::Array<int32_t>& out, bool* match) {
    int64_t* st = d->closure_stack.data;
    int64_t sp = 0;
    st[sp++] = p;
    int64_t work = 0;
    while (sp) {
        int64_t q = st[--sp];
        for (;;) {
            work++;
            if (d->marks[q] == d->stamp) break;
            d->marks[q] = d->stamp;
            const Inst& in = d->prog[q];
            if (in.op == Op::Split) {
                st[sp++] = in.b;
                q = in.a;
            } else if (in.op == Op::Jmp) {
                q = in.a;
            } else if (in.op == Op::Save || in.op == Op::Loop_Mark || in.op == Op::Loop_Check) {
                q++; // positions are not recorded; the loop's exit stays reachable from its Split
            } else if (in.op == Op::Match) {
                *match = true;
                // What the depth-first walk would meet later is less preferred than this match.
                if (d->mode == Dfa_Mode::Leftmost) sp = 0;
                break;
            } else {
                out.data[out.len++] = int32_t(q);
                break;
            }
        }
    }
    d->work += work;
}

bool assert_holds(int64_t kind, CK prev, CK next) {
    switch (Assert_Kind(kind)) {
    case Assert_Kind::Text_Start:
    case Assert_Kind::Buf_Start: return prev == CK::Edge;
    case Assert_Kind::Text_End:
    case Assert_Kind::Text_End_Nl:
    case Assert_Kind::Buf_End: return next == CK::Edge;
    case Assert_Kind::Line_Start: return prev == CK::Edge || (prev == CK::Nl && next != CK::Edge);
    case Assert_Kind::Line_End: return next == CK::Nl || next == CK::Edge;
    case Assert_Kind::Word_Boundary: return (prev == CK::Word) != (next == CK::Word);
    case Assert_Kind::Not_Word_Boundary: return (prev == CK::Word) == (next == CK::Word);
    case Assert_Kind::Word_Start: return prev != CK::Word && next == CK::Word;
    case Assert_Kind::Word_End: return prev == CK::Word && next != CK::Word;
    case Assert_Kind::No_Word_Before: return prev != CK::Word;
    case Assert_Kind::No_Word_After: return next != CK::Word;
    case Assert_Kind::Line_Start_Any: return prev == CK::Nl || prev == CK::Edge;
    default: return false;
    }
}

// Decides the waiting assertions of s against the kind of the next character; `out` gets the
// surviving instructions. Returns whether Match was reached.
bool resolve(Dfa* d, const Dfa_State* s, CK k, base::Array<int32_t>& out) {
    new_stamp(d);
    out.len = 0;
    int64_t* st = d->resolve_stack.data;
    int64_t sp = 0;
    bool matched = false;
    for (int32_t i = s->npcs - 1; i >= 0; i--) st[sp++] = s->pcs[i];
    int64_t work = 0;
    while (sp) {
        int64_t q = st[--sp];
        for (;;) {
            work++;
            if (d->marks[q] == d->stamp) break;
            d->marks[q] = d->stamp;
            const Inst& in = d->prog[q];
            if (in.op == Op::Assert) {
                // Read backward, the character before a position is the one read next.
                bool holds = d->mode == Dfa_Mode::Backward ? assert_holds(in.a, k, s->ck)
                                                           : assert_holds(in.a, s->ck, k);
                if (!holds) break;
                q++;
            } else if (in.op == Op::Split) {
                st[sp++] = in.b;
                q = in.a;
            } else if (in.op == Op::Jmp) {
                q = in.a;
            } else if (in.op == Op::Save || in.op == Op::Loop_Mark || in.op == Op::Loop_Check) {
                q++;
            } else if (in.op == Op::Match) {
                matched = true;
                if (d->mode == Dfa_Mode::Leftmost) sp = 0; // the rest is less preferred
                break;
            } else {
                out.data[out.len++] = int32_t(q);
                break;
            }
        }
    }
    d->work += work;
    return matched;
}

bool index_insert(Dfa* d, Dfa_State* s);

bool index_grow(Dfa* d) {
    int64_t cap = d->index_cap ? d->index_cap * 2 : index_initial_cap;
    Dfa_State** t = base::mem_alloc_array<Dfa_State*>(d->allocator, size_t(cap));
    if (!t) return false;
    std::fill(t, t + cap, nullptr);
    Dfa_State** old = d->index;
    int64_t old_cap = d->index_cap;
    d->index = t;
    d->index_cap = cap;
    for (int64_t i = 0; i < old_cap; i++)
        if (old[i]) index_insert(d, old[i]);
    base::mem_free_array(d->allocator, old, size_t(old_cap));
    return true;
}

bool index_insert(Dfa* d, Dfa_State* s) {
    if ((d->states.len + 1) * 2 > d->index_cap && !index_grow(d)) return false;
    uint64_t mask = uint64_t(d->index_cap - 1);
    uint64_t i = s->hash & mask;
    while (d->index[i]) i = (i + 1) & mask;
    d->index[i] = s;
    return true;
}

Dfa_State* wide_get(const Dfa_State* s, uint32_t c) {
    if (!s->wide_cap) return nullptr;
    uint32_t mask = uint32_t(s->wide_cap - 1);
    uint32_t i = wide_slot(c, mask);
    while (s->wide_keys[i]) {
        if (s->wide_keys[i] == c) return s->wide_vals[i];
        i = (i + 1) & mask;
    }
    return nullptr;
}

// Codes are 0x80 and above here, so 0 marks an empty slot.
bool wide_put(Dfa* d, Dfa_State* s, uint32_t c, Dfa_State* t) {
    if ((s->wide_len + 1) * 2 > s->wide_cap) {
        int32_t cap = s->wide_cap ? s->wide_cap * 2 : wide_initial_cap;
        auto* keys = base::mem_alloc_array<uint32_t>(d->allocator, size_t(cap));
        auto* vals = base::mem_alloc_array<Dfa_State*>(d->allocator, size_t(cap));
        if (!keys || !vals) {
            base::mem_free_array(d->allocator, keys, size_t(cap));
            base::mem_free_array(d->allocator, vals, size_t(cap));
            return false;
        }
        std::fill(keys, keys + cap, 0u);
        uint32_t mask = uint32_t(cap - 1);
        for (int32_t i = 0; i < s->wide_cap; i++) {
            if (!s->wide_keys[i]) continue;
            uint32_t j = wide_slot(s->wide_keys[i], mask);
            while (keys[j]) j = (j + 1) & mask;
            keys[j] = s->wide_keys[i];
            vals[j] = s->wide_vals[i];
        }
        d->bytes_used +=
            int64_t(cap - s->wide_cap) * int64_t(sizeof(uint32_t) + sizeof(Dfa_State*));
        base::mem_free_array(d->allocator, s->wide_keys, size_t(s->wide_cap));
        base::mem_free_array(d->allocator, s->wide_vals, size_t(s->wide_cap));
        s->wide_keys = keys;
        s->wide_vals = vals;
        s->wide_cap = cap;
    }
    uint32_t mask = uint32_t(s->wide_cap - 1);
    uint32_t i = wide_slot(c, mask);
    while (s->wide_keys[i]) i = (i + 1) & mask;
    s->wide_keys[i] = c;
    s->wide_vals[i] = t;
    s->wide_len++;
    return true;
}

// The cached state with this identity, made when new. The list is sorted in place.
// Leftmost lists keep their order of preference.
Dfa_State* intern(Dfa* d, base::Array<int32_t>& list, CK ck, bool accept, bool before, bool stop) {
    if (d->mode == Dfa_Mode::Scan && (accept || before)) return d->always;
    const bool ordered = d->mode == Dfa_Mode::Leftmost;
    if (!ordered) std::sort(list.data, list.data + list.len);
    uint64_t h = hash_key(list.data, list.len, ck, accept, before, stop);
    if (d->index_cap) {
        uint64_t mask = uint64_t(d->index_cap - 1);
        for (uint64_t i = h & mask; d->index[i]; i = (i + 1) & mask) {
            Dfa_State* s = d->index[i];
            if (s->hash == h && same_key(s, list.data, list.len, ck, accept, before, stop))
                return s;
        }
    }
    Dfa_State* s = state_alloc(d, list.len);
    if (!s) {
        d->oom = true;
        return nullptr;
    }
    d->built++;
    std::memset(static_cast<void*>(s), 0, sizeof(Dfa_State));
    s->pcs = reinterpret_cast<int32_t*>(s + 1);
    if (list.len) std::memcpy(s->pcs, list.data, size_t(list.len) * 4);
    s->npcs = int32_t(list.len);
    s->ck = ck;
    s->accept = accept;
    s->accept_copy = accept;
    s->accept_before = before;
    s->stop = stop;
    // Leftmost lists of the start come in the order of the start's own walk.
    s->is_start = !accept && !before && !stop && list.len == d->start_key.len &&
                  std::equal(list.data, list.data + list.len, d->start_key.data);
    s->special = accept || before || (stop && list.len == 0) || (s->is_start && d->skip_starts);
    s->hash = h;
    if (d->ascii_utf8)
        for (int b = 0x80; b < 0xC0; b++) s->next[b] = s;
    if (!base::array_push(d->states, s) || !index_insert(d, s)) {
        if (d->states.len && d->states[d->states.len - 1] == s) d->states.len--;
        d->oom = true; // the state's room stays in its block until the cache is emptied
        return nullptr;
    }
    return s;
}

// A step of the Leftmost automaton: the surviving threads in order of preference, each
// continued over c until one reaches Match (the rest are less preferred and dropped), then the
// matches that may begin after c while no match has been seen.
Dfa_State* leftmost_step(Dfa* d, Dfa_State* s, int32_t c) {
    const Regex& re = *d->regex;
    CK k = code_kind(re, c);
    bool f = resolve(d, s, k, d->resolve_out);
    new_stamp(d);
    d->step_list.len = 0;
    bool h = false;
    for (int64_t i = 0; i < d->resolve_out.len && !h; i++) {
        int32_t q = d->resolve_out[i];
        if (inst_accepts(re, d->prog[q], c)) closure(d, q + 1, d->step_list, &h);
    }
    bool stop = s->stop || f || h;
    if (!stop) closure(d, 0, d->step_list, &h);
    return intern(d, d->step_list, k, h, f, stop || h);
}

// Up to 4 ranges of first bytes to skip to, when they are worth it: every ASCII byte of them
// is rare in ordinary text, and a skip cannot land inside a character (continuation bytes only
// with every byte past ASCII).
void first_ranges(Dfa* d, const Regex& re) {
    for (int b = 0; b < 0x80; b++)
        if (re.first_bytes[b] && byte_rank[b] >= rare_rank) return;
    if (!re.byte_mode) {
        bool any_cont = false, all_high = true;
        for (int b = 0x80; b < 0x100; b++) {
            if (b < 0xC0) any_cont = any_cont || re.first_bytes[b];
            all_high = all_high && re.first_bytes[b];
        }
        if (any_cont && !all_high) return;
    }
    int k = 0;
    for (int b = 0; b < 256;) {
        if (!re.first_bytes[b]) {
            b++;
            continue;
        }
        int e = b;
        while (e + 1 < 256 && re.first_bytes[e + 1]) e++;
        if (k == 4) return;
        d->skip_lo[k] = uint8_t(b);
        d->skip_hi[k] = uint8_t(e);
        k++;
        b = e + 1;
    }
    if (k == 0) return;
    d->skip_nranges = k;
    d->skip_starts = true;
}

} // namespace

CK code_kind(const Regex& re, int32_t c) {
    if (c == '\n') return CK::Nl;
    if (c <= 0x7F) return is_word_char(c, true) ? CK::Word : CK::Other;
    if (c <= 0x10FFFF) {
        if (re.ascii_word) return CK::Other;
        return is_word_char(c, false) ? CK::Word : CK::Other;
    }
    return CK::Other;
}

bool inst_accepts(const Regex& re, const Inst& in, int32_t c) {
    switch (in.op) {
    case Op::Char:
        if (in.a >= 0) return c == in.a;
        {
            int32_t b = int32_t((~in.a) & 0xFF);
            return re.byte_mode ? c == b : c == 0x110000 + b;
        }
    case Op::Char_Fold: return c <= 0x10FFFF && fold(c) == in.c;
    case Op::Any_No_Nl: return c != '\n';
    case Op::Any: return true;
    case Op::Class:
        if (c > 0x10FFFF) return class_has(in.cls, 0xFFFD);
        if (c <= 0x7F) return in.cls->ascii[c];
        return class_has(in.cls, c);
    default: return false;
    }
}

Dfa* dfa_new(const Regex* re, Dfa_Mode mode, base::Allocator a) {
    auto* d = static_cast<Dfa*>(base::mem_alloc(a, sizeof(Dfa)));
    if (!d) return nullptr;
    new (d) Dfa();
    d->regex = re;
    d->prog = mode == Dfa_Mode::Backward ? re->back_prog : re->auto_prog;
    d->prog_len = mode == Dfa_Mode::Backward ? re->back_len : re->auto_len;
    d->mode = mode;
    d->allocator = a;
    d->ascii_utf8 = re->auto_ascii && !re->byte_mode;
    d->states.alloc = a;
    bool room = true;
    for (base::Array<int32_t>* v : {&d->start_key, &d->resolve_out, &d->end_list, &d->step_list,
                                    &d->start_list, &d->trim_buf}) {
        v->alloc = a;
        room = room && base::array_reserve(*v, d->prog_len);
    }
    for (base::Array<int64_t>* v : {&d->closure_stack, &d->resolve_stack}) {
        v->alloc = a;
        room = room && base::array_reserve(*v, 2 * d->prog_len + 1);
    }
    d->marks = base::mem_alloc_array<uint32_t>(a, size_t(d->prog_len));
    d->always = static_cast<Dfa_State*>(base::mem_alloc(a, sizeof(Dfa_State)));
    if (!room || !d->marks || !d->always) {
        dfa_destroy(d);
        return nullptr;
    }
    std::fill(d->marks, d->marks + d->prog_len, 0u);
    std::memset(static_cast<void*>(d->always), 0, sizeof(Dfa_State));
    d->always->accept = d->always->accept_copy = d->always->accept_before = true;
    d->always->end_state = End_State::Yes;
    new_stamp(d);
    bool m = false;
    closure(d, 0, d->start_key, &m);
    if (mode != Dfa_Mode::Leftmost)
        std::sort(d->start_key.data, d->start_key.data + d->start_key.len);
    if (mode == Dfa_Mode::Leftmost && re->first_ok) {
        d->skip_high = !re->byte_mode;
        for (int b = 0; b < 0x80; b++) d->skip_high = d->skip_high && !re->first_bytes[b];
        // Worth it for bytes rare in ordinary text; a skip to a continuation byte could land
        // inside a character.
        bool list_ok = re->first_count > 0;
        for (int i = 0; i < re->first_count; i++) {
            uint8_t b = re->first_list[i];
            list_ok = list_ok && byte_rank[b] < rare_rank && (re->byte_mode || !is_cont(b));
        }
        d->skip_starts = list_ok || d->skip_high;
        if (!d->skip_starts) first_ranges(d, *re);
    }
    return d;
}

void dfa_clear(Dfa* d) {
    for (Dfa_State* s : d->states) free_wide(d, s);
    d->states.len = 0;
    release_blocks(d, true);
    if (d->index) std::fill(d->index, d->index + d->index_cap, nullptr);
    for (auto& s : d->start) s = nullptr;
    d->bytes_used = d->blocks ? d->blocks->size : 0;
}

void dfa_destroy(Dfa* d) {
    if (!d) return;

    const base::Allocator a = d->allocator;
    dfa_clear(d);
    release_blocks(d, false);
    base::array_free(d->states);
    base::mem_free_array(a, d->index, size_t(d->index_cap));
    base::mem_free_array(a, d->marks, size_t(d->prog_len));
    for (base::Array<int32_t>* v : {&d->start_key, &d->resolve_out, &d->end_list, &d->step_list,
                                    &d->start_list, &d->trim_buf})
        base::array_free(*v);
    base::array_free(d->closure_stack);
    base::array_free(d->resolve_stack);
    base::mem_free(a, d->always, sizeof(Dfa_State));
    d->~Dfa();
    base::mem_free(a, d, sizeof(Dfa));
}

int64_t dfa_state_count(const Dfa* d) { return d->states.len; }

Dfa_State* dfa_start(Dfa* d, CK k) {
    Dfa_State*& s = d->start[int(k)];
    if (s) return s;
    new_stamp(d);
    d->start_list.len = 0;
    bool m = false;
    closure(d, 0, d->start_list, &m);
    s = intern(d, d->start_list, k, m, false, d->mode == Dfa_Mode::Leftmost && m);
    return s;
}

Dfa_State* dfa_step(Dfa* d, Dfa_State* s, int32_t c) {
    const Regex& re = *d->regex;
    if (d->sep >= 0 && c == d->sep) {
        bool f = resolve(d, s, CK::Edge, d->resolve_out);
        if (f) return d->always;
        return dfa_start(d, CK::Edge);
    }
    if (d->mode == Dfa_Mode::Leftmost) return leftmost_step(d, s, c);
    CK k = code_kind(re, c);
    bool f = resolve(d, s, k, d->resolve_out);
    if (d->mode == Dfa_Mode::Scan && f) return d->always;
    new_stamp(d);
    d->step_list.len = 0;
    bool h = false;
    for (int64_t i = 0; i < d->resolve_out.len; i++) {
        int32_t q = d->resolve_out[i];
        if (inst_accepts(re, d->prog[q], c)) closure(d, q + 1, d->step_list, &h);
    }
    if (d->mode == Dfa_Mode::Scan) closure(d, 0, d->step_list, &h);
    return intern(d, d->step_list, k, h, f, false);
}

Dfa_State* dfa_trim(Dfa* d, Dfa_State* s) {
    const bool counted = d->mode == Dfa_Mode::Scan || d->mode == Dfa_Mode::Anchored;
    if (d->bytes_used < dfa_max_bytes && !(counted && d->states.len >= dfa_max_states)) return s;
    if (s == d->always) return s;
    std::memcpy(d->trim_buf.data, s->pcs, size_t(s->npcs) * 4);
    d->trim_buf.len = s->npcs;
    CK ck = s->ck;
    bool accept = s->accept_copy, before = s->accept_before, stop = s->stop;
    dfa_clear(d);
    d->trims++;
    return intern(d, d->trim_buf, ck, accept, before, stop);
}

bool dfa_accepts_before(Dfa* d, Dfa_State* s, CK k) {
    if (k == CK::Edge) return dfa_state_accepts(d, s);
    return resolve(d, s, k, d->end_list);
}

bool dfa_state_accepts(Dfa* d, Dfa_State* s) {
    if (s->accept) return true;
    if (s->end_state == End_State::Unknown) {
        bool f = resolve(d, s, CK::Edge, d->end_list);
        s->end_state = f ? End_State::Yes : End_State::No;
    }
    return s->end_state == End_State::Yes;
}

Dfa_Move dfa_move(Dfa* d, Dfa_State* s, const uint8_t* text, int64_t n, int64_t i) {
    uint8_t b = text[i];
    const Regex& re = *d->regex;
    if (re.byte_mode || b < 0x80) {
        if (Dfa_State* t = s->next[b]) return {untagged(t), 1};
        Dfa_State* s2 = dfa_trim(d, s);
        if (!s2) return {nullptr, 1};
        Dfa_State* t = dfa_step(d, s2, b);
        if (t && s2 == s) s->next[b] = d->mode == Dfa_Mode::Leftmost && t->special ? tagged(t) : t;
        return {t, 1};
    }
    if (d->ascii_utf8) {
        int64_t w = char_len(text + i, n - i);
        if (Dfa_State* t = s->next_wide) return {t, w};
        Dfa_State* s2 = dfa_trim(d, s);
        if (!s2) return {nullptr, w};
        Dfa_State* t = dfa_step(d, s2, w > 1 ? 256 : 0x110000 + b);
        if (t && s2 == s) {
            s->next_wide = t;
            for (int k = 0xC0; k < 0x100; k++) s->next[k] = t;
        }
        return {t, w};
    }
    Decoded dc = code_at(text + i, n - i, false);
    if (Dfa_State* t = wide_get(s, uint32_t(dc.cp))) return {t, dc.len};
    Dfa_State* s2 = dfa_trim(d, s);
    if (!s2) return {nullptr, dc.len};
    Dfa_State* t = dfa_step(d, s2, dc.cp);
    if (t && s2 == s && !wide_put(d, s, uint32_t(dc.cp), t)) {
        // Not cached; the transition is still right.
    }
    return {t, dc.len};
}

Dfa_Move dfa_move_back(Dfa* d, Dfa_State* s, const uint8_t* text, int64_t i) {
    uint8_t b = text[i - 1];
    const Regex& re = *d->regex;
    if (re.byte_mode || b < 0x80) return dfa_move(d, s, text + i - 1, 1, 0);
    int64_t j = prev_start(text, i, false);
    int64_t w = i - j;
    if (d->ascii_utf8) {
        // Every character past ASCII is alike to an ASCII-only program.
        if (Dfa_State* t = s->next_wide) return {t, w};
        Dfa_State* s2 = dfa_trim(d, s);
        if (!s2) return {nullptr, w};
        Dfa_State* t = dfa_step(d, s2, w > 1 ? 256 : 0x110000 + b);
        if (t && s2 == s) {
            s->next_wide = t;
            for (int k = 0xC0; k < 0x100; k++) s->next[k] = t;
        }
        return {t, w};
    }
    Decoded dc = code_at(text + j, w, false);
    if (Dfa_State* t = wide_get(s, uint32_t(dc.cp))) return {t, w};
    Dfa_State* s2 = dfa_trim(d, s);
    if (!s2) return {nullptr, w};
    Dfa_State* t = dfa_step(d, s2, dc.cp);
    if (t && s2 == s && !wide_put(d, s, uint32_t(dc.cp), t)) {
        // Not cached; the transition is still right.
    }
    return {t, w};
}

} // namespace regex
