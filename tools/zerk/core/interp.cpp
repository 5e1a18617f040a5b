// The interpreter loop: run_from decodes one word of a function's running form (prepare_code)
// at a time and dispatches on its operation, with the int and float fast paths in the loop and
// the general cases out of line; the error path (handlers, exits through defers), call_value
// and run_script.
// Covered by tools/zerk/core/test/interp_test.cpp and the script files under tools/zerk/test/.
#include <climits>
#include <cmath>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/text.h"
#include "tools/zerk/core/vm.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

const char* op_word(Op op) {
    switch (op) {
    case Op::ADD: return "+";
    case Op::SUB: return "-";
    case Op::MUL: return "*";
    case Op::DIV: return "/";
    case Op::IDIV: return "//";
    case Op::MOD: return "%";
    case Op::POW: return "**";
    case Op::BAND: return "&";
    case Op::BOR: return "|";
    case Op::BXOR: return "^";
    case Op::SHL: return "<<";
    case Op::SHR: return ">>";
    default: return "this";
    }
}

void overflow(Vm* vm) { set_err(vm, "this number no longer fits in 64 bits"); }

// The double nearest to a / b for ints too wide to convert first (b != 0).
double exact_quotient(int64_t a, int64_t b) {
    bool neg = (a < 0) != (b < 0);
    unsigned __int128 n = a < 0 ? static_cast<uint64_t>(-(a + 1)) + 1ull : static_cast<uint64_t>(a);
    unsigned __int128 d = b < 0 ? static_cast<uint64_t>(-(b + 1)) + 1ull : static_cast<uint64_t>(b);
    if (n == 0) return neg ? -0.0 : 0.0;
    int nbits =
        128 - (static_cast<uint64_t>(n >> 64) ? __builtin_clzll(static_cast<uint64_t>(n >> 64))
                                              : 64 + __builtin_clzll(static_cast<uint64_t>(n)));
    int shift = 128 - nbits; // n << shift has its top bit at bit 127
    unsigned __int128 num = n << shift;
    unsigned __int128 q = num / d;
    bool sticky = num % d != 0;
    uint64_t hi = static_cast<uint64_t>(q >> 64);
    int qbits = hi ? 128 - __builtin_clzll(hi) : 64 - __builtin_clzll(static_cast<uint64_t>(q));
    int drop = qbits - 53;
    uint64_t m = static_cast<uint64_t>(q >> drop);
    unsigned __int128 rest = q & ((static_cast<unsigned __int128>(1) << drop) - 1);
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
    if (rest > half || (rest == half && (sticky || (m & 1)))) ++m;
    double r = std::ldexp(static_cast<double>(m), drop - shift);
    return neg ? -r : r;
}

Value int_arith(Vm* vm, Op op, int64_t a, int64_t b) {
    int64_t r;
    switch (op) {
    case Op::ADD:
        if (__builtin_add_overflow(a, b, &r)) break;
        return make_int(vm, r);
    case Op::SUB:
        if (__builtin_sub_overflow(a, b, &r)) break;
        return make_int(vm, r);
    case Op::MUL:
        if (__builtin_mul_overflow(a, b, &r)) break;
        return make_int(vm, r);
    case Op::DIV: {
        if (b == 0) {
            set_err(vm, "division by zero");
            return k_nil;
        }
        const int64_t lim = int64_t(1) << 53;
        if (a >= -lim && a <= lim && b >= -lim && b <= lim)
            return make_float(static_cast<double>(a) / static_cast<double>(b));
        return make_float(exact_quotient(a, b));
    }
    case Op::IDIV:
    case Op::MOD: {
        if (b == 0) {
            set_err(vm, "division by zero");
            return k_nil;
        }
        if (b == -1) {
            if (op == Op::MOD) return make_small_int(0);
            if (a == INT64_MIN) break;
            return make_int(vm, -a);
        }
        int64_t q = a / b, m = a % b;
        if (m != 0 && ((m < 0) != (b < 0))) {
            m += b;
            --q;
        }
        return make_int(vm, op == Op::MOD ? m : q);
    }
    case Op::POW: {
        if (b < 0) return make_float(std::pow(static_cast<double>(a), static_cast<double>(b)));
        int64_t result = 1, base = a;
        uint64_t e = static_cast<uint64_t>(b);
        bool big = false;
        while (e) {
            if (e & 1) {
                if (big || __builtin_mul_overflow(result, base, &result)) {
                    overflow(vm);
                    return k_nil;
                }
            }
            e >>= 1;
            if (e && !big && __builtin_mul_overflow(base, base, &base)) big = true;
        }
        return make_int(vm, result);
    }
    case Op::BAND: return make_int(vm, a & b);
    case Op::BOR: return make_int(vm, a | b);
    case Op::BXOR: return make_int(vm, a ^ b);
    case Op::SHL:
    case Op::SHR:
        if (b < 0 || b > 63) {
            set_err(vm, "a shift is by 0 to 63 places, not %d", {b});
            return k_nil;
        }
        if (op == Op::SHR) return make_int(vm, a >> b);
        r = static_cast<int64_t>(static_cast<uint64_t>(a) << b);
        if ((r >> b) != a) break;
        return make_int(vm, r);
    default: break;
    }
    overflow(vm);
    return k_nil;
}

Value float_arith(Vm* vm, Op op, double a, double b) {
    switch (op) {
    case Op::ADD: return make_float(a + b);
    case Op::SUB: return make_float(a - b);
    case Op::MUL: return make_float(a * b);
    case Op::DIV: return make_float(a / b);
    case Op::IDIV:
    case Op::MOD: {
        if (b == 0) {
            set_err(vm, "division by zero");
            return k_nil;
        }
        double r = std::fmod(a, b);
        double q = (a - r) / b;
        if (r != 0) {
            if ((r < 0) != (b < 0)) {
                r += b;
                q -= 1;
            }
        } else {
            r = std::copysign(0.0, b);
        }
        if (op == Op::MOD) return make_float(r);
        double fq;
        if (q != 0) {
            fq = std::floor(q);
            if (q - fq > 0.5) fq += 1;
        } else {
            fq = std::copysign(0.0, a / b);
        }
        return make_float(fq);
    }
    case Op::POW: return make_float(std::pow(a, b));
    default: set_err(vm, "%s is only for whole numbers", {op_word(op)}); return k_nil;
    }
}

Value join_values(Vm* vm, Value a, Value b) {
    if (is_list(a) && is_list(b)) {
        List_Obj* x = as_list(a);
        List_Obj* y = as_list(b);
        List_Obj* l = list_new(vm, x->len + y->len);
        if (x->len) std::memcpy(l->items, x->items, static_cast<size_t>(x->len) * 8);
        if (y->len) std::memcpy(l->items + x->len, y->items, static_cast<size_t>(y->len) * 8);
        l->len = x->len + y->len;
        return obj_value(l);
    }
    if (is_map(a) && is_map(b)) {
        Map_Obj* m = map_new(vm);
        for (Value src : {a, b}) {
            Map_Obj* s = as_map(src);
            for (int64_t i = 0; i < s->used; ++i)
                if (s->entries[i].key != k_removed)
                    map_set(vm, m, s->entries[i].key, s->entries[i].val);
        }
        return obj_value(m);
    }
    if (is_text(a) && is_text(b)) {
        Text_Obj* x = as_text(a);
        Text_Obj* y = as_text(b);
        size_t n = static_cast<size_t>(x->len + y->len);
        auto* t = static_cast<Text_Obj*>(obj_new(vm, sizeof(Text_Obj) + n, Obj_Kind::Text));
        t->hash = 0;
        t->count1 = 0;
        t->len = static_cast<int64_t>(n);
        std::memcpy(t->bytes(), x->bytes(), static_cast<size_t>(x->len));
        std::memcpy(t->bytes() + x->len, y->bytes(), static_cast<size_t>(y->len));
        uint32_t cx = cached_count1(x), cy = cached_count1(y);
        if (cx && cy) set_text_count(t, static_cast<int64_t>(cx - 1) + (cy - 1));
        return obj_value(t);
    }
    return k_nil;
}

} // namespace

// The general case of the arithmetic operations; nil with the error pending on failure.
Value arith(Vm* vm, Op op, Value a, Value b) {
    if (is_secret(a) || is_secret(b)) {
        set_secret_err(vm, "added or joined into a text");
        return k_nil;
    }
    if (op == Op::ADD && is_obj(a) && !is_big_int(a)) {
        Value r = join_values(vm, a, b);
        if (r != k_nil) return r;
    } else if (is_int(a) && is_int(b)) {
        return int_arith(vm, op, int_of(a), int_of(b));
    } else if (is_number(a) && is_number(b)) {
        double x = is_float(a) ? as_float(a) : static_cast<double>(int_of(a));
        double y = is_float(b) ? as_float(b) : static_cast<double>(int_of(b));
        return float_arith(vm, op, x, y);
    }
    set_err(vm, "can't use %s on %s and %s", {op_word(op), a_type(a), a_type(b)});
    return k_nil;
}

namespace {

std::string keys_hint(Map_Obj* m) {
    if (m->count == 0) return " (it is empty)";
    std::string s = " (it has ";
    int shown = 0;
    for (int64_t i = 0; i < m->used; ++i) {
        Value k = m->entries[i].key;
        if (k == k_removed) continue;
        if (shown == 8) {
            s += ", ...";
            break;
        }
        if (shown) s += ", ";
        write_value(s, k, false, 0);
        ++shown;
    }
    s += ")";
    return s;
}

Value neg_value(Vm* vm, Value v) {
    if (is_float(v)) return v ^ 0x8000000000000000ull;
    if (is_int(v)) {
        int64_t i = int_of(v);
        if (i == INT64_MIN) {
            overflow(vm);
            return k_nil;
        }
        return make_int(vm, -i);
    }
    set_err(vm, "can't make %s negative", {a_type(v)});
    return k_nil;
}

bool key_ok(Vm* vm, Value key) {
    if (is_key_kind(key)) return true;
    set_err(vm, "%s can't be a map's key", {a_type(key)});
    return false;
}

Value index_value(Vm* vm, Value obj, Value place) {
    if (is_map(obj)) {
        if (!key_ok(vm, place)) return k_nil;
        Map_Obj* m = as_map(obj);
        if (Map_Entry* e = map_find(m, place)) return e->val;
        set_err(vm, "this map has no %s%s: use get(key, default) or has(key) if it may be missing",
                {value_text(place), keys_hint(m)});
        return k_nil;
    }
    if (is_list(obj)) {
        if (!is_int(place)) {
            set_err(vm, "a list's place is a whole number, not %s", {a_type(place)});
            return k_nil;
        }
        List_Obj* l = as_list(obj);
        int64_t i = int_of(place);
        int64_t k = i < 0 ? i + l->len : i;
        if (k < 0 || k >= l->len) {
            set_err(vm, "place %d is outside this list of %d", {i, l->len});
            return k_nil;
        }
        return l->items[k];
    }
    if (is_text(obj)) {
        if (!is_int(place)) {
            set_err(vm, "a text's place is a whole number, not %s", {a_type(place)});
            return k_nil;
        }
        Text_Obj* t = as_text(obj);
        int64_t n = text_count(t);
        int64_t i = int_of(place);
        int64_t k = i < 0 ? i + n : i;
        if (k < 0 || k >= n) {
            set_err(vm, "place %d is outside this text of %d characters", {i, n});
            return k_nil;
        }
        int64_t off = char_to_byte(t, k);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(t->bytes()) + off;
        size_t len = char_len(p, static_cast<size_t>(t->len - off));
        return char_text(vm, t->bytes() + off, len);
    }
    set_err(vm, "%s has no places to look in", {a_type(obj)});
    return k_nil;
}

void set_index(Vm* vm, Value obj, Value place, Value v) {
    if (is_obj(obj) && as_obj(obj)->owner != vm->owner && (is_list(obj) || is_map(obj))) {
        set_err(vm,
                "a par worker can't change %s that belongs to the script: build a new one and "
                "return it, and the script gets it back from par",
                {"a list or map"});
        return;
    }
    if (is_map(obj)) {
        if (!key_ok(vm, place)) return;
        map_set(vm, as_map(obj), place, v);
        return;
    }
    if (is_list(obj)) {
        if (!is_int(place)) {
            set_err(vm, "a list's place is a whole number, not %s", {a_type(place)});
            return;
        }
        List_Obj* l = as_list(obj);
        int64_t i = int_of(place);
        int64_t k = i < 0 ? i + l->len : i;
        if (k < 0 || k >= l->len) {
            set_err(vm, "place %d is outside this list of %d", {i, l->len});
            return;
        }
        l->items[k] = v;
        return;
    }
    set_err(vm, "%s can't be changed by place", {a_type(obj)});
}

// One step of FORLIST: false when the collection is done; error pending on a wrong kind.
bool for_step(Vm* vm, Value* r) {
    Value coll = r[1];
    int64_t pos = int_of(r[2]);
    if (is_list(coll)) {
        List_Obj* l = as_list(coll);
        if (pos >= l->len) return false;
        r[0] = l->items[pos];
        r[2] = make_small_int(pos + 1);
        return true;
    }
    if (is_map(coll)) {
        Map_Obj* m = as_map(coll);
        while (pos < m->used && m->entries[pos].key == k_removed) ++pos;
        if (pos >= m->used) return false;
        r[0] = m->entries[pos].key;
        r[2] = make_small_int(pos + 1);
        return true;
    }
    if (is_text(coll)) {
        Text_Obj* t = as_text(coll);
        if (pos >= t->len) return false;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(t->bytes()) + pos;
        size_t len = char_len(p, static_cast<size_t>(t->len - pos));
        r[0] = char_text(vm, t->bytes() + pos, len);
        r[2] = make_small_int(pos + static_cast<int64_t>(len));
        return true;
    }
    set_err(vm, "can't go through %s with for", {a_type(coll)});
    return false;
}

// Branch-light tests of two operands at once.
inline bool both_small_ints(Value b, Value c) {
    return (((b >> 48) ^ 0xfff9) | ((c >> 48) ^ 0xfff9)) == 0;
}
inline bool both_floats(Value b, Value c) { return (b > c ? b : c) < k_int_tag; }
inline bool any_float(Value b, Value c) { return (b < c ? b : c) < k_int_tag; }

// The two values as doubles when each is a float or a word int (the mixed case of arithmetic).
__attribute__((always_inline)) inline bool as_doubles(Value b, Value c, double& x, double& y) {
    if (is_float(b)) x = as_float(b);
    else if (is_small_int(b)) x = static_cast<double>(small_int(b));
    else return false;
    if (is_float(c)) y = as_float(c);
    else if (is_small_int(c)) y = static_cast<double>(small_int(c));
    else return false;
    return true;
}

// The entry that the running word's guess names, when it still holds the key. A key equal to
// an entry's key word for word is that entry's key, whatever its kind.
__attribute__((always_inline)) inline Map_Entry* guessed_entry(Map_Obj* m, uint64_t ins,
                                                               Value key) {
    uint64_t g = (ins & k_guess_mask) >> k_guess_shift;
    if (g < static_cast<uint64_t>(m->used) && m->entries[g].key == key) [[likely]]
        return &m->entries[g];
    return nullptr;
}

// The lookup when the guess missed, out of line so the hit paths stay small; the entry found
// becomes the word's guess. The key must be of a kind that maps take.
__attribute__((noinline)) Map_Entry* lookup_and_guess(Map_Obj* m, Value key, uint64_t* word) {
    Map_Entry* e = is_text(key) ? map_find_text(m, key) : map_find(m, key);
    if (e) {
        uint64_t n = static_cast<uint64_t>(e - m->entries);
        if (n <= k_max_guess) *word = (*word & ~k_guess_mask) | (n << k_guess_shift);
    }
    return e;
}

// The entry of key in obj when obj is a map that holds it (the word's guess first); else null,
// and the instruction's general path decides.
__attribute__((always_inline)) inline Map_Entry* map_entry(Value obj, Value key, uint64_t ins,
                                                           uint64_t* word) {
    if (__builtin_expect(!is_obj(obj), 0) ||
        __builtin_expect(as_obj(obj)->kind != Obj_Kind::Map, 0))
        return nullptr;
    Map_Obj* m = as_map(obj);
    if (Map_Entry* e = guessed_entry(m, ins, key)) return e;
    if (!is_key_kind(key)) return nullptr;
    return lookup_and_guess(m, key, word);
}

// Registers read as doubles straight from memory, for the float fast paths below: the sum,
// difference, product or quotient of two floats is a NaN only in the rare invalid cases, while
// any other operand (an int, an object, nil) is a NaN pattern itself and gives a NaN. So one
// test of the result both checks the operands' kinds and keeps the values in float registers.
__attribute__((always_inline)) inline double reg_double(const Value* r) {
    double d;
    std::memcpy(&d, r, 8);
    return d;
}
__attribute__((always_inline)) inline void set_double(Value* r, double d) { std::memcpy(r, &d, 8); }
// The operation of a word of the running form (its low byte; guesses may lie above it), and the
// word with another operation in its place.
inline uint32_t exec_op(uint64_t ins) { return static_cast<uint32_t>(ins & 0xff); }
inline uint64_t with_exec_op(uint64_t ins, uint32_t op) { return (ins & ~uint64_t(0xff)) | op; }
inline uint32_t xop(Xop op) { return static_cast<uint32_t>(op); }
// Keeps the compiler from loading the operands as integers first and moving them across.
__attribute__((always_inline)) inline void reload_barrier() { asm volatile("" ::: "memory"); }

struct Run_State {
    int64_t depth;
    Proto* fn;
    Value* R;
    uint64_t* pc;
};

enum class After_Error { Resume, Ended_True, Ended_False };

After_Error error_path(Vm* vm, Run_State& s, int64_t entry_depth) {
    fail_at(vm, s.fn, s.pc, s.depth);
    if (exit_pending(vm)) {
        while (!vm->handlers.empty() && vm->handlers.back().depth >= entry_depth) {
            Handler h = vm->handlers.back();
            vm->handlers.pop_back();
            if (!h.is_defer) continue;
            s.depth = h.depth;
            s.fn = h.fn;
            s.R = vm->regs + h.base;
            s.pc = h.target;
            Map_Obj* m = map_new(vm);
            map_set_text_key(vm, m, "msg", text_new(vm, k_exit_message));
            s.R[h.reg] = obj_value(m);
            vm->message.clear();
            vm->err_value = k_nil;
            vm->trace.clear();
            return After_Error::Resume;
        }
        if (entry_depth == 0) {
            vm->message.clear();
            vm->err_value = k_nil;
            vm->trace.clear();
            return After_Error::Ended_True;
        }
        return After_Error::Ended_False;
    }
    vm->exiting = false;
    if (vm->handlers.empty() || vm->handlers.back().depth < entry_depth)
        return After_Error::Ended_False;
    vm->saved_trace = vm->trace;
    vm->saved_line = vm->err_line;
    vm->saved_fn = vm->err_fn;
    Handler h = vm->handlers.back();
    vm->handlers.pop_back();
    s.depth = h.depth;
    s.fn = h.fn;
    s.R = vm->regs + h.base;
    s.pc = h.target;
    Value m = build_error_map(vm);
    vm->trace.clear();
    vm->last_caught = m;
    s.R[h.reg] = m;
    vm->message.clear();
    vm->err_value = k_nil;
    return After_Error::Resume;
}

} // namespace

// Why the loop is shaped as it is. Scripts spend most of their time in a few operations on
// ints, floats and map fields, so those run inline here with their common case first and
// everything else (bigger ints, texts, errors) is a call out of line: the loop's working set
// stays in registers and the instruction cache. The running state (pc, the frame's registers R,
// the depth) lives in locals and is written back to the machine only where someone else may
// look at it: a call, an error, a collection. Nothing is thrown: an operation that fails leaves
// its message pending and jumps to `error`, which finds a handler or leaves with false, so the
// host stack never unwinds through script frames. Collections and Ctrl+C are looked at only at
// the safe points (backward jumps, loop steps, calls), where every live value is in a register
// below the frame's top, so no value can be lost and a loop without calls still stops.
//
// Each handler keeps its own dispatch jump (threaded code), which the tail merging of GCC would
// fold back into one shared jump that predicts far worse.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping", "no-gcse")))
#endif
bool run_from(Vm* vm, Run_Start start, int64_t entry_depth) {
    Value* const regs = vm->regs;
    Frame* const frames = vm->frames;
    Proto* const* const F = vm->functions.data();
    const Value* const K = vm->constants.data();
    Heap& heap = vm->heap;

    int64_t depth = start.depth;
    Proto* fn = start.fn;
    Value* R = regs + start.base;
    uint64_t* pc = fn->exec.data(); // the running form (prepare_code)
    uint64_t ins;

    static const void* const dispatch[] = {
        &&op_MOVE,
        &&op_LOADK,
        &&op_LOADI,
        &&op_LOADNIL,
        &&op_LOADTRUE,
        &&op_LOADFALSE,
        &&op_ADD,
        &&op_SUB,
        &&op_MUL,
        &&op_DIV,
        &&op_IDIV,
        &&op_MOD,
        &&op_POW,
        &&op_ADDI,
        &&op_SUBI,
        &&op_MULI,
        &&op_MODI,
        &&op_BAND,
        &&op_BOR,
        &&op_BXOR,
        &&op_SHL,
        &&op_SHR,
        &&op_NEG,
        &&op_NOT,
        &&op_BNOT,
        &&op_LT,
        &&op_LE,
        &&op_GT,
        &&op_GE,
        &&op_EQ,
        &&op_NE,
        &&op_JMP,
        &&op_LOOP,
        &&op_JF,
        &&op_JT,
        &&op_JLT,
        &&op_JNLT,
        &&op_JLE,
        &&op_JNLE,
        &&op_JGT,
        &&op_JNGT,
        &&op_JGE,
        &&op_JNGE,
        &&op_JEQ,
        &&op_JNE,
        &&op_JLTI,
        &&op_JNLTI,
        &&op_JLEI,
        &&op_JNLEI,
        &&op_JGTI,
        &&op_JNGTI,
        &&op_JGEI,
        &&op_JNGEI,
        &&op_JEQI,
        &&op_JNEI,
        &&op_FORI,
        &&op_FORLIST,
        &&op_GETM,
        &&op_SETM,
        &&op_CALLF,
        &&op_CALLB,
        &&op_RET,
        &&op_RET0,
        &&op_TRY,
        &&op_TRYD,
        &&op_ENDTRY,
        &&op_RERAISE,
        &&op_JNN,
        &&op_CALLV,
        &&op_CLOSURE,
        &&op_GETC,
        &&op_NEWLIST,
        &&op_NEWMAP,
        &&op_INDEX,
        &&op_SETINDEX,
        &&op_CONCAT,
        // The machine-only forms, in the order of Xop.
        &&skip,
        &&op_GETFIELD,
        &&op_GETFIELDK,
        &&op_ADDF,
        &&op_SUBF,
        &&op_MULF,
        // The rest of the byte's values: prepare_code never makes them.
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
        &&skip,
    };
    static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == 256,
                  "every value of the low byte has a label");
    static_assert(k_op_count == 76 && k_exec_op_count == 82,
                  "the labels above follow Op, then Xop");

// Fetches the next instruction and jumps to its handler.
#define NEXT()                                                                                     \
    do {                                                                                           \
        ins = *pc++;                                                                               \
        goto* dispatch[ins & 0xff];                                                                \
    } while (0)

    NEXT();

skip:
    NEXT();

op_MOVE:
    R[ins_a(ins)] = R[ins_b(ins)];
    NEXT();
op_LOADK:
    R[ins_a(ins)] = K[ins_sbx(ins)];
    NEXT();
// LOADK A sBx and the INDEX word after it (R[INDEX.A] = R[INDEX.B][R[A]]) in one step. When the
// object is not a map holding the key, the key is loaded and the INDEX runs alone, with its
// own line for any error.
op_GETFIELD : {
    // The INDEX writes over the key's register: the key itself is stored only when it runs.
    Value k = K[ins_sbx(ins)];
    uint64_t nx = *pc;
    if (Map_Entry* e = map_entry(R[ins_b(nx)], k, ins, pc - 1)) [[likely]] {
        R[ins_a(nx)] = e->val;
        ++pc;
        NEXT();
    }
    R[ins_a(ins)] = k;
    NEXT();
}
op_GETFIELDK : {
    // The key stays in its register, for the SETINDEX of a compound assignment.
    Value k = K[ins_sbx(ins)];
    R[ins_a(ins)] = k;
    uint64_t nx = *pc;
    if (Map_Entry* e = map_entry(R[ins_b(nx)], k, ins, pc - 1)) [[likely]] {
        R[ins_a(nx)] = e->val;
        ++pc;
    }
    NEXT();
}
op_LOADI:
    R[ins_a(ins)] = make_small_int(ins_sbx(ins));
    NEXT();
op_LOADNIL:
    R[ins_a(ins)] = k_nil;
    NEXT();
op_LOADTRUE:
    R[ins_a(ins)] = k_true;
    NEXT();
op_LOADFALSE:
    R[ins_a(ins)] = k_false;
    NEXT();

op_ADD : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (both_small_ints(b, c)) {
        int64_t r = small_int(b) + small_int(c);
        if (fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (both_floats(b, c)) {
        pc[-1] = with_exec_op(ins, xop(Xop::ADDF));
        R[ins_a(ins)] = float_bits(as_float(b) + as_float(c));
        NEXT();
    } else if (double x, y; any_float(b, c) && as_doubles(b, c, x, y)) {
        R[ins_a(ins)] = make_float(x + y);
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::ADD, b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_SUB : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (both_small_ints(b, c)) {
        int64_t r = small_int(b) - small_int(c);
        if (fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (both_floats(b, c)) {
        pc[-1] = with_exec_op(ins, xop(Xop::SUBF));
        R[ins_a(ins)] = float_bits(as_float(b) - as_float(c));
        NEXT();
    } else if (double x, y; any_float(b, c) && as_doubles(b, c, x, y)) {
        R[ins_a(ins)] = make_float(x - y);
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::SUB, b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_MUL : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (both_small_ints(b, c)) {
        int64_t r;
        if (!__builtin_mul_overflow(small_int(b), small_int(c), &r) && fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (both_floats(b, c)) {
        pc[-1] = with_exec_op(ins, xop(Xop::MULF));
        R[ins_a(ins)] = float_bits(as_float(b) * as_float(c));
        NEXT();
    } else if (double x, y; any_float(b, c) && as_doubles(b, c, x, y)) {
        R[ins_a(ins)] = make_float(x * y);
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::MUL, b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_DIV : {
    if (double r = reg_double(&R[ins_b(ins)]) / reg_double(&R[ins_c(ins)]);
        __builtin_expect(r == r, 1)) {
        set_double(&R[ins_a(ins)], r);
        NEXT();
    }
    reload_barrier();
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (both_floats(b, c)) {
        R[ins_a(ins)] = float_bits(as_float(b) / as_float(c));
        NEXT();
    }
    // Word ints are exact as doubles; only int by int 0 is an error, left to arith.
    if (double x, y; as_doubles(b, c, x, y) && (any_float(b, c) || c != make_small_int(0))) {
        R[ins_a(ins)] = make_float(x / y);
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::DIV, b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_POW : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (is_float(b) && is_float(c)) {
        R[ins_a(ins)] = make_float(std::pow(as_float(b), as_float(c)));
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::POW, b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
// ADD, SUB and MUL try two word ints first; a place that meets two floats turns into ADDF,
// SUBF or MULF, which try floats first and turn back when they meet anything else.
op_ADDF:
    if (double r = reg_double(&R[ins_b(ins)]) + reg_double(&R[ins_c(ins)]);
        __builtin_expect(r == r, 1)) {
        set_double(&R[ins_a(ins)], r);
        NEXT();
    }
    ins = with_exec_op(ins, static_cast<uint32_t>(Op::ADD));
    pc[-1] = ins;
    reload_barrier();
    goto op_ADD;
op_SUBF:
    if (double r = reg_double(&R[ins_b(ins)]) - reg_double(&R[ins_c(ins)]);
        __builtin_expect(r == r, 1)) {
        set_double(&R[ins_a(ins)], r);
        NEXT();
    }
    ins = with_exec_op(ins, static_cast<uint32_t>(Op::SUB));
    pc[-1] = ins;
    reload_barrier();
    goto op_SUB;
op_MULF:
    if (double r = reg_double(&R[ins_b(ins)]) * reg_double(&R[ins_c(ins)]);
        __builtin_expect(r == r, 1)) {
        set_double(&R[ins_a(ins)], r);
        NEXT();
    }
    ins = with_exec_op(ins, static_cast<uint32_t>(Op::MUL));
    pc[-1] = ins;
    reload_barrier();
    goto op_MUL;
op_IDIV:
op_MOD : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    if (both_small_ints(b, c)) {
        int64_t x = small_int(b), y = small_int(c);
        if (y != 0) { // 48-bit operands: no overflow, only the floor to apply
            int64_t q = x / y, m = x % y;
            if (m != 0 && ((m < 0) != (y < 0))) {
                m += y;
                --q;
            }
            int64_t r = exec_op(ins) == static_cast<uint32_t>(Op::MOD) ? m : q;
            R[ins_a(ins)] = fits_small(r) ? make_small_int(r) : make_int(vm, r); // -2^47 // -1
            NEXT();
        }
    }
    R[ins_a(ins)] = arith(vm, static_cast<Op>(exec_op(ins)), b, c);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_BAND:
op_BOR:
op_BXOR:
op_SHL:
op_SHR:
    R[ins_a(ins)] = arith(vm, static_cast<Op>(exec_op(ins)), R[ins_b(ins)], R[ins_c(ins)]);
    if (err_pending(vm)) goto error;
    NEXT();

op_ADDI : {
    Value b = R[ins_b(ins)];
    if (is_small_int(b)) {
        int64_t r = small_int(b) + ins_sc(ins);
        if (fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (is_float(b)) {
        R[ins_a(ins)] = make_float(as_float(b) + static_cast<double>(ins_sc(ins)));
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::ADD, b, make_small_int(ins_sc(ins)));
    if (err_pending(vm)) goto error;
    NEXT();
}
op_SUBI : {
    Value b = R[ins_b(ins)];
    if (is_small_int(b)) {
        int64_t r = small_int(b) - ins_sc(ins);
        if (fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (is_float(b)) {
        R[ins_a(ins)] = make_float(as_float(b) - static_cast<double>(ins_sc(ins)));
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::SUB, b, make_small_int(ins_sc(ins)));
    if (err_pending(vm)) goto error;
    NEXT();
}
op_MULI : {
    Value b = R[ins_b(ins)];
    if (is_small_int(b)) {
        int64_t r = small_int(b) * ins_sc(ins); // |48-bit| * |16-bit| fits 64 bits
        if (fits_small(r)) {
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
    } else if (is_float(b)) {
        R[ins_a(ins)] = make_float(as_float(b) * static_cast<double>(ins_sc(ins)));
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::MUL, b, make_small_int(ins_sc(ins)));
    if (err_pending(vm)) goto error;
    NEXT();
}
op_MODI : {
    Value b = R[ins_b(ins)];
    int32_t c = ins_sc(ins);
    if (is_small_int(b) && c >= 1) {
        int64_t r = small_int(b) % c;
        if (r < 0) r += c;
        R[ins_a(ins)] = make_small_int(r);
        NEXT();
    }
    R[ins_a(ins)] = arith(vm, Op::MOD, b, make_small_int(c));
    if (err_pending(vm)) goto error;
    NEXT();
}

op_NEG:
    R[ins_a(ins)] = neg_value(vm, R[ins_b(ins)]);
    if (err_pending(vm)) goto error;
    NEXT();
op_NOT : {
    Value b = R[ins_b(ins)];
    if (b == k_true) R[ins_a(ins)] = k_false;
    else if (b == k_false) R[ins_a(ins)] = k_true;
    else {
        set_err(vm, "! needs true or false, not %s", {a_type(b)});
        goto error;
    }
    NEXT();
}
op_BNOT : {
    Value b = R[ins_b(ins)];
    if (!is_int(b)) {
        set_err(vm, "~ is only for whole numbers");
        goto error;
    }
    R[ins_a(ins)] = make_int(vm, ~int_of(b));
    NEXT();
}

op_LT:
op_LE:
op_GT:
op_GE : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    bool res;
    Op op = static_cast<Op>(exec_op(ins));
    if (is_small_int(b) && is_small_int(c)) {
        int64_t x = small_int(b), y = small_int(c);
        res = op == Op::LT ? x < y : op == Op::LE ? x <= y : op == Op::GT ? x > y : x >= y;
    } else if (!compare_op(vm, op, b, c, &res)) {
        goto error;
    }
    R[ins_a(ins)] = res ? k_true : k_false;
    NEXT();
}
op_EQ:
op_NE : {
    Value b = R[ins_b(ins)], c = R[ins_c(ins)];
    bool eq;
    if (is_small_int(b) && is_small_int(c)) eq = b == c;
    else if (!values_equal(vm, b, c, 0, &eq)) goto error;
    if (exec_op(ins) == static_cast<uint32_t>(Op::NE)) eq = !eq;
    R[ins_a(ins)] = eq ? k_true : k_false;
    NEXT();
}

op_JMP : {
    int32_t off = ins_sbx(ins);
    pc += off;
    if (off < 0) {
        if (heap.collect_wanted) collect(vm, (R - regs) + fn->reg_count);
        if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) goto error;
    }
    NEXT();
}
op_LOOP:
    if (heap.collect_wanted) collect(vm, (R - regs) + fn->reg_count);
    pc += ins_sbx(ins);
    if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) goto error;
    NEXT();
op_JF:
op_JT : {
    Value a = R[ins_a(ins)];
    if (!is_bool(a)) {
        set_err(vm, "a condition must be true or false, not %s", {a_type(a)});
        goto error;
    }
    if ((a == k_true) == (exec_op(ins) == static_cast<uint32_t>(Op::JT))) pc += ins_sbx(ins);
    NEXT();
}

op_JLT:
op_JNLT:
op_JLE:
op_JNLE:
op_JGT:
op_JNGT:
op_JGE:
op_JNGE:
op_JLTI:
op_JNLTI:
op_JLEI:
op_JNLEI:
op_JGTI:
op_JNGTI:
op_JGEI:
op_JNGEI : {
    uint32_t op = exec_op(ins);
    bool imm = op >= static_cast<uint32_t>(Op::JLTI);
    uint32_t rel = op - (imm ? static_cast<uint32_t>(Op::JLTI) : static_cast<uint32_t>(Op::JLT));
    // rel: 0 LT, 1 NLT, 2 LE, 3 NLE, 4 GT, 5 NGT, 6 GE, 7 NGE
    Value a = R[ins_a(ins)];
    Value b = imm ? make_small_int(ins_sb(ins)) : R[ins_b(ins)];
    bool res;
    if (is_small_int(a) && is_small_int(b)) {
        int64_t x = small_int(a), y = small_int(b);
        switch (rel >> 1) {
        case 0: res = x < y; break;
        case 1: res = x <= y; break;
        case 2: res = x > y; break;
        default: res = x >= y; break;
        }
    } else {
        static const Op cmp[4] = {Op::LT, Op::LE, Op::GT, Op::GE};
        if (!compare_op(vm, cmp[rel >> 1], a, b, &res)) goto error;
    }
    if (res != static_cast<bool>(rel & 1)) pc += ins_sc(ins);
    NEXT();
}
op_JEQ:
op_JNE:
op_JEQI:
op_JNEI : {
    uint32_t op = exec_op(ins);
    bool imm = op >= static_cast<uint32_t>(Op::JEQI);
    Value a = R[ins_a(ins)];
    Value b = imm ? make_small_int(ins_sb(ins)) : R[ins_b(ins)];
    bool eq;
    if (is_small_int(a) && is_small_int(b)) eq = a == b;
    else if (!values_equal(vm, a, b, 0, &eq)) goto error;
    bool want_eq = op == static_cast<uint32_t>(Op::JEQ) || op == static_cast<uint32_t>(Op::JEQI);
    if (eq == want_eq) pc += ins_sc(ins);
    NEXT();
}

op_FORI : {
    Value* a = &R[ins_a(ins)];
    Value b = R[ins_b(ins)];
    if (is_small_int(*a) && is_small_int(b)) {
        int64_t n = small_int(*a) + 1;
        *a = fits_small(n) ? make_small_int(n) : make_int(vm, n);
        if (n < small_int(b)) pc += ins_sc(ins);
    } else if (is_int(*a) && is_int(b)) {
        int64_t n;
        if (__builtin_add_overflow(int_of(*a), 1, &n)) {
            overflow(vm);
            goto error;
        }
        *a = make_int(vm, n);
        if (n < int_of(b)) pc += ins_sc(ins);
    } else {
        set_err(vm, "a range is made of whole numbers");
        goto error;
    }
    if (heap.collect_wanted) collect(vm, (R - regs) + fn->reg_count);
    // A range loop whose body calls nothing must still stop on Ctrl+C.
    if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) goto error;
    NEXT();
}
op_FORLIST : {
    Value* r = &R[ins_a(ins)];
    if (!for_step(vm, r)) {
        if (err_pending(vm)) goto error;
        pc += ins_sbx(ins);
    }
    NEXT();
}

op_GETM : {
    int32_t x = ins_sbx(ins);
    Value v = vm->globals[x];
    if (v == k_unset) {
        std::string_view name = static_cast<size_t>(x) < vm->global_names.size()
                                    ? std::string_view(vm->global_names[static_cast<size_t>(x)])
                                    : std::string_view("a top-level variable");
        set_err(
            vm,
            "%s is read before its let or var has run: this function was called above that line",
            {name});
        goto error;
    }
    R[ins_a(ins)] = v;
    NEXT();
}
op_SETM:
    if (vm->owner != 0) {
        set_err(vm, "a par worker can't change the script's top-level variables: return a value, "
                    "and the script gets it back from par");
        goto error;
    }
    vm->globals[ins_sbx(ins)] = R[ins_a(ins)];
    NEXT();

op_CALLF : {
    if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) goto error;
    Proto* callee = F[ins_b(ins)];
    Value* nb = R + ins_a(ins);
    if (depth > k_max_call_depth || (nb - regs) + callee->reg_count >= k_max_registers) {
        set_err(vm, "calls went too deep");
        goto error;
    }
    frames[depth] = {fn, pc, R - regs};
    ++depth;
    for (int64_t k = ins_c(ins); k < callee->reg_count; ++k) nb[k] = k_nil;
    fn = callee;
    R = nb;
    pc = callee->exec.data();
    if (heap.collect_wanted) collect(vm, (R - regs) + fn->reg_count);
    NEXT();
}
op_CALLB : {
    frames[depth] = {fn, pc, R - regs};
    vm->builtin_depth = depth + 1;
    Value* args = R + ins_a(ins);
    Value r = builtin_table[ins_b(ins)].fn(vm, args, static_cast<int>(ins_c(ins)));
    *args = r;
    if (err_pending(vm)) goto error;
    NEXT();
}
op_CALLV : {
    Value f = R[ins_a(ins)];
    int argc = static_cast<int>(ins_c(ins));
    if (!is_function(f)) {
        set_err(vm, "%s can't be called like a function", {a_type(f)});
        goto error;
    }
    Fn_Obj* fo = as_fn(f);
    Value* nb = R + ins_a(ins) + 1;
    if (!fo->proto) {
        frames[depth] = {fn, pc, R - regs};
        vm->builtin_depth = depth + 1;
        Value r = builtin_table[fo->builtin].fn(vm, nb, argc);
        *nb = r;
        if (err_pending(vm)) goto error;
        NEXT();
    }
    // The machine's own record of the function: a par worker runs copies of the script's.
    Proto* callee = F[fo->proto->index];
    if (argc < callee->fewest_args || argc > callee->most_args) {
        if (callee->fewest_args == callee->most_args)
            set_err(vm, "this function takes %d values, %d given", {callee->most_args, argc});
        else
            set_err(vm, "this function takes %d to %d values, %d given",
                    {callee->fewest_args, callee->most_args, argc});
        goto error;
    }
    if (depth > k_max_call_depth || (nb - regs) + callee->reg_count >= k_max_registers) {
        set_err(vm, "calls went too deep");
        goto error;
    }
    frames[depth] = {fn, pc, R - regs};
    ++depth;
    for (int64_t k = argc; k < callee->reg_count; ++k) nb[k] = k_nil;
    fn = callee;
    R = nb;
    pc = callee->exec.data();
    if (heap.collect_wanted) collect(vm, (R - regs) + fn->reg_count);
    NEXT();
}
op_RET : {
    Value v = R[ins_a(ins)];
    R[0] = v;
    goto do_return;
}
op_RET0:
    R[0] = k_nil;
do_return:
    while (!vm->handlers.empty() && vm->handlers.back().depth >= depth) vm->handlers.pop_back();
    if (depth == entry_depth) return true;
    --depth;
    fn = frames[depth].fn;
    pc = frames[depth].pc;
    R = regs + frames[depth].base;
    NEXT();

op_TRY:
op_TRYD:
    vm->handlers.push_back({depth, fn, R - regs, pc + ins_sbx(ins),
                            static_cast<uint16_t>(ins_a(ins)),
                            static_cast<uint8_t>(exec_op(ins) == static_cast<uint32_t>(Op::TRYD))});
    NEXT();
op_ENDTRY:
    if (!vm->handlers.empty()) vm->handlers.pop_back();
    NEXT();
op_RERAISE : {
    Value m = R[ins_a(ins)];
    Value msg = k_nil;
    if (is_map(m)) {
        Map_Entry* e = nullptr;
        Map_Obj* mo = as_map(m);
        for (int64_t k = 0; k < mo->used && !e; ++k)
            if (is_text(mo->entries[k].key) && text_view(mo->entries[k].key) == "msg")
                e = &mo->entries[k];
        if (e) msg = e->val;
    }
    vm->message =
        is_text(msg) && as_text(msg)->len > 0 ? std::string(text_view(msg)) : std::string("error");
    vm->err_value = m;
    if (m == vm->last_caught && !vm->saved_trace.empty()) {
        vm->trace = vm->saved_trace;
        vm->err_line = vm->saved_line;
        vm->err_fn = vm->saved_fn;
    }
    goto error;
}
op_JNN:
    if (R[ins_a(ins)] != k_nil) pc += ins_sbx(ins);
    NEXT();

op_CLOSURE : {
    uint32_t a = ins_a(ins), n = ins_c(ins);
    Fn_Obj* f = fn_new(vm, F[ins_b(ins)], -1, n);
    for (uint32_t k = 0; k < n; ++k) f->caps()[k] = R[a + k];
    R[a] = obj_value(f);
    NEXT();
}
op_GETC:
    R[ins_a(ins)] = as_fn(R[-1])->caps()[ins_b(ins)];
    NEXT();
op_NEWLIST : {
    uint32_t n = ins_c(ins);
    List_Obj* l = list_new(vm, n);
    if (n) std::memcpy(l->items, &R[ins_b(ins)], n * sizeof(Value));
    l->len = n;
    R[ins_a(ins)] = obj_value(l);
    NEXT();
}
op_NEWMAP : {
    uint32_t n = ins_c(ins);
    Value* kv = &R[ins_b(ins)];
    for (uint32_t k = 0; k < n; ++k)
        if (!key_ok(vm, kv[2 * k])) goto error;
    Map_Obj* m = map_new(vm);
    for (uint32_t k = 0; k < n; ++k) map_set(vm, m, kv[2 * k], kv[2 * k + 1]);
    R[ins_a(ins)] = obj_value(m);
    NEXT();
}
op_INDEX : {
    Value obj = R[ins_b(ins)], place = R[ins_c(ins)];
    if (is_list(obj) && is_small_int(place)) {
        List_Obj* l = as_list(obj);
        int64_t i = small_int(place);
        if (i >= 0 && i < l->len) {
            R[ins_a(ins)] = l->items[i];
            NEXT();
        }
    } else if (Map_Entry* e = map_entry(obj, place, ins, pc - 1)) {
        R[ins_a(ins)] = e->val;
        NEXT();
    }
    Value v = index_value(vm, obj, place);
    R[ins_a(ins)] = v;
    if (err_pending(vm)) goto error;
    NEXT();
}
op_SETINDEX : {
    Value obj = R[ins_a(ins)], place = R[ins_b(ins)];
    if (is_list(obj) && is_small_int(place) && as_obj(obj)->owner == vm->owner) {
        List_Obj* l = as_list(obj);
        int64_t i = small_int(place);
        if (i >= 0 && i < l->len) {
            l->items[i] = R[ins_c(ins)];
            NEXT();
        }
    } else if (is_map(obj) && as_obj(obj)->owner == vm->owner) {
        if (Map_Entry* e = map_entry(obj, place, ins, pc - 1)) {
            e->val = R[ins_c(ins)];
            NEXT();
        }
    }
    set_index(vm, obj, place, R[ins_c(ins)]);
    if (err_pending(vm)) goto error;
    NEXT();
}
op_CONCAT:
    R[ins_a(ins)] = interpolate(vm, &R[ins_b(ins)], static_cast<int>(ins_c(ins)));
    if (err_pending(vm)) goto error;
    NEXT();

error : {
    Run_State s{depth, fn, R, pc};
    switch (error_path(vm, s, entry_depth)) {
    case After_Error::Resume:
        depth = s.depth;
        fn = s.fn;
        R = s.R;
        pc = s.pc;
        NEXT();
    case After_Error::Ended_True: return true;
    case After_Error::Ended_False: return false;
    }
    return false;
}
#undef NEXT
}

bool run_script(Vm* vm, Proto* top) {
    signals_install();
    for (int64_t k = 0; k < top->reg_count; ++k) vm->regs[k] = k_nil;
    for (int64_t k = 0; k < top->top_count; ++k) vm->regs[k] = k_unset;
    vm->trace.clear();
    return run_from(vm, {0, top, 0}, 0);
}

bool call_value(Vm* vm, Value* scratch, Value f, const Value* args, int n, Value* out) {
    *out = k_nil;
    // A built-in calling back millions of times (re_replace with a function, sort with a key)
    // must stop on Ctrl+C between two calls: a short callback reaches no interrupt point.
    if (g_interrupted.load(std::memory_order_relaxed) && check_interrupt(vm)) return false;
    if (!is_function(f)) {
        set_err(vm, "%s can't be called like a function", {a_type(f)});
        return false;
    }
    if (vm->call_level >= k_max_callback_nesting) {
        set_err(vm, "calls went too deep");
        return false;
    }
    size_t level = static_cast<size_t>(vm->call_level);
    if (vm->call_arenas.size() <= level) vm->call_arenas.push_back(std::make_unique<base::Arena>());
    scratch[0] = f;
    for (int k = 0; k < n; ++k) scratch[1 + k] = args[k];
    Fn_Obj* fo = as_fn(f);
    bool ok;
    ++vm->call_level;
    if (!fo->proto) {
        Value r = builtin_table[fo->builtin].fn(vm, scratch + 1, n);
        ok = !err_pending(vm);
        *out = ok ? r : k_nil;
    } else {
        Proto* p = vm->functions[static_cast<size_t>(fo->proto->index)];
        int64_t d = vm->builtin_depth;
        int64_t base = (scratch + 1) - vm->regs;
        if (n < p->fewest_args || n > p->most_args) {
            if (p->fewest_args == p->most_args)
                set_err(vm, "%s takes %d values, %d given", {p->name, p->most_args, n});
            else
                set_err(vm, "%s takes %d to %d values, %d given",
                        {p->name, p->fewest_args, p->most_args, n});
            ok = false;
        } else if (d >= k_max_call_depth || base + p->reg_count >= k_max_registers) {
            set_err(vm, "calls went too deep");
            ok = false;
        } else {
            for (int64_t k = n; k < p->reg_count; ++k) scratch[1 + k] = k_nil;
            ok = run_from(vm, {d, p, base}, d);
            vm->builtin_depth = d;
            *out = ok ? scratch[1] : k_nil;
        }
    }
    --vm->call_level;
    base::arena_reset(*vm->call_arenas[level]);
    return ok;
}

} // namespace zerk_core
