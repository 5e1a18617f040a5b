// The interpreter loop: run_from decodes one word of a function's running form (prepare_code)
// at a time and dispatches on its operation, with the int and float fast paths in the loop and
// the general cases out of line; the error path (handlers, exits through defers), call_value
// and run_script.
// Covered by tools/zerk/core/test/interp_test.cpp and the script files under tools/zerk/test/.
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/interp.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/text.h"
#include "tools/zerk/core/vm.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// Branch-light tests of two operands at once.
inline bool both_small_ints(Value b, Value c) {
    return (((b >> 48) ^ 0xfff9) | ((c >> 48) ^ 0xfff9)) == 0;
}
inline bool both_floats(Value b, Value c) { return (b > c ? b : c) < k_int_tag; }
inline bool any_float(Value b, Value c) { return (b < c ? b : c) < k_int_tag; }

// Registers from..n of a new frame made nil. The count is a copy: stores through r could
// otherwise be taken to change it, and it would be read again on every round. Most functions
// have few registers past their arguments: those get eight stores of a fixed count, with no
// loop to set up (the loop was a ninth of fib's instructions). The stores may reach up to eight
// registers past the frame, which nothing uses: the calls checked the frame's top against the
// end of the register file, and the file has eight spare registers beyond its end.
__attribute__((always_inline)) inline void clear_registers(Value* r, int64_t from, int64_t n) {
    if (n - from <= 8) [[likely]] {
        for (int k = 0; k < 8; ++k) r[from + k] = k_nil;
        return;
    }
    for (int64_t k = from; k < n; ++k) r[k] = k_nil;
}

// A word int's 48 bits moved to the top of a 64-bit int: its value times 2^16. Sums,
// differences, products by a plain int and comparisons of these overflow or order exactly as the
// 48-bit values would, so the fast paths need neither the sign extension nor the range test.
inline int64_t shifted(Value v) { return static_cast<int64_t>(v << 16); }
inline Value from_shifted(int64_t s) { return k_int_tag | (static_cast<uint64_t>(s) >> 16); }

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
    // A stop asked for while an error unwinds is left for the next interrupt point: the error
    // goes to its handler as any other, and only an exit already under way passes the trys.
    // An exit has no trace to show; building one at each defer it passes would make leaving a
    // deep stack quadratic.
    if (!exit_pending(vm)) fail_at(vm, s.fn, s.pc, s.depth);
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
    // Moved, not copied: an error unwinding through n frames with a defer in each passes every
    // one of them, and copying its n-frame trace at each would make the unwinding quadratic.
    vm->saved_trace = std::move(vm->trace);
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
    Value* const regs_end = regs + k_max_registers;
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
        &&op_FORWORDS,
        &&op_FORLINES,
        &&op_FORFILE,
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
    };
    static_assert(sizeof(dispatch) / sizeof(dispatch[0]) == 256,
                  "every value of the low byte has a label");
    static_assert(k_op_count == 76 && k_exec_op_count == 85,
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
        if (int64_t r; !__builtin_add_overflow(shifted(b), shifted(c), &r)) {
            R[ins_a(ins)] = from_shifted(r);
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
        if (int64_t r; !__builtin_sub_overflow(shifted(b), shifted(c), &r)) {
            R[ins_a(ins)] = from_shifted(r);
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
        if (int64_t r; !__builtin_mul_overflow(shifted(b), small_int(c), &r)) {
            R[ins_a(ins)] = from_shifted(r);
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
    // A float by a word int (1.0 / n), the common mixed case: exact conversion, and a float
    // divided by 0 is an infinity, not an error.
    if (is_float(b) && is_small_int(c)) {
        R[ins_a(ins)] = make_float(as_float(b) / static_cast<double>(small_int(c)));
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
        R[ins_a(ins)] = make_float(float_pow(as_float(b), as_float(c)));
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
        if (y > 0 && (y & (y - 1)) == 0) {
            // A power of two: the arithmetic shift and the mask are the floor quotient and
            // remainder, without the divide's tens of cycles.
            int64_t r = exec_op(ins) == static_cast<uint32_t>(Op::MOD) ? x & (y - 1)
                                                                       : x >> __builtin_ctzll(y);
            R[ins_a(ins)] = make_small_int(r);
            NEXT();
        }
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
        if (int64_t r; !__builtin_add_overflow(shifted(b), int64_t(ins_sc(ins)) * 65536, &r)) {
            R[ins_a(ins)] = from_shifted(r);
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
        if (int64_t r; !__builtin_sub_overflow(shifted(b), int64_t(ins_sc(ins)) * 65536, &r)) {
            R[ins_a(ins)] = from_shifted(r);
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

// The compare-jumps have a handler each, with the test of two word ints (or of one against the
// constant) inline: loops and recursion make them the most common jumps by far. Anything else
// takes the general path below.
op_JLT : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (shifted(a) < shifted(b)) pc += ins_sc(ins);
    NEXT();
}
op_JNLT : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (!(shifted(a) < shifted(b))) pc += ins_sc(ins);
    NEXT();
}
op_JLE : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (shifted(a) <= shifted(b)) pc += ins_sc(ins);
    NEXT();
}
op_JNLE : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (!(shifted(a) <= shifted(b))) pc += ins_sc(ins);
    NEXT();
}
op_JGT : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (shifted(a) > shifted(b)) pc += ins_sc(ins);
    NEXT();
}
op_JNGT : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (!(shifted(a) > shifted(b))) pc += ins_sc(ins);
    NEXT();
}
op_JGE : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (shifted(a) >= shifted(b)) pc += ins_sc(ins);
    NEXT();
}
op_JNGE : {
    Value a = R[ins_a(ins)], b = R[ins_b(ins)];
    if (!both_small_ints(a, b)) goto compare_jump;
    if (!(shifted(a) >= shifted(b))) pc += ins_sc(ins);
    NEXT();
}
op_JLTI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (small_int(a) < ins_sb(ins)) pc += ins_sc(ins);
    NEXT();
}
op_JNLTI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (!(small_int(a) < ins_sb(ins))) pc += ins_sc(ins);
    NEXT();
}
op_JLEI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (small_int(a) <= ins_sb(ins)) pc += ins_sc(ins);
    NEXT();
}
op_JNLEI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (!(small_int(a) <= ins_sb(ins))) pc += ins_sc(ins);
    NEXT();
}
op_JGTI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (small_int(a) > ins_sb(ins)) pc += ins_sc(ins);
    NEXT();
}
op_JNGTI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (!(small_int(a) > ins_sb(ins))) pc += ins_sc(ins);
    NEXT();
}
op_JGEI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (small_int(a) >= ins_sb(ins)) pc += ins_sc(ins);
    NEXT();
}
op_JNGEI : {
    Value a = R[ins_a(ins)];
    if (!is_small_int(a)) goto compare_jump;
    if (!(small_int(a) >= ins_sb(ins))) pc += ins_sc(ins);
    NEXT();
}
compare_jump : {
    uint32_t op = exec_op(ins);
    bool imm = op >= static_cast<uint32_t>(Op::JLTI);
    uint32_t rel = op - (imm ? static_cast<uint32_t>(Op::JLTI) : static_cast<uint32_t>(Op::JLT));
    // rel: 0 LT, 1 NLT, 2 LE, 3 NLE, 4 GT, 5 NGT, 6 GE, 7 NGE
    Value a = R[ins_a(ins)];
    Value b = imm ? make_small_int(ins_sb(ins)) : R[ins_b(ins)];
    static const Op cmp[4] = {Op::LT, Op::LE, Op::GT, Op::GE};
    bool res;
    if (!compare_op(vm, cmp[rel >> 1], a, b, &res)) goto error;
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
    // Going round again with word ints: the next number is below the end, so it fits a word.
    if (both_small_ints(*a, b) && shifted(*a) + 65536 < shifted(b)) [[likely]] {
        *a = from_shifted(shifted(*a) + 65536);
        pc += ins_sc(ins);
    } else if (is_small_int(*a) && is_small_int(b)) {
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
op_FORWORDS:
op_FORLINES:
op_FORFILE : {
    Value* r = &R[ins_a(ins)];
    uint32_t op = exec_op(ins);
    bool more = op == xop(Xop::FORWORDS)   ? split_step(vm, r)
                : op == xop(Xop::FORLINES) ? lines_step(vm, r)
                                           : file_lines_step(vm, r);
    if (!more) {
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
    if (depth > k_max_call_depth || nb + callee->reg_count >= regs_end) {
        set_err(vm, "calls went too deep");
        goto error;
    }
    frames[depth] = {fn, pc, R - regs};
    ++depth;
    clear_registers(nb, ins_c(ins), callee->reg_count);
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
    if (depth > k_max_call_depth || nb + callee->reg_count >= regs_end) {
        set_err(vm, "calls went too deep");
        goto error;
    }
    frames[depth] = {fn, pc, R - regs};
    ++depth;
    clear_registers(nb, argc, callee->reg_count);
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
    // Only a function with a TRY or TRYD can leave handlers of its own depth: those of deeper
    // frames went when they returned or when an error reached this frame.
    if (fn->has_handlers)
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
        vm->trace = std::move(vm->saved_trace);
        vm->saved_trace.clear();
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
    // Only the machine that made an object changes it in place; the rest is set_index's.
    if (is_obj(obj) && as_obj(obj)->owner == vm->owner) {
        if (as_obj(obj)->kind == Obj_Kind::Map) {
            Map_Obj* m = as_map(obj);
            Map_Entry* e = guessed_entry(m, ins, place);
            if (!e && is_key_kind(place)) e = lookup_and_guess(m, place, pc - 1);
            if (e) {
                e->val = R[ins_c(ins)];
                NEXT();
            }
        } else if (as_obj(obj)->kind == Obj_Kind::List && is_small_int(place)) {
            List_Obj* l = as_list(obj);
            int64_t i = small_int(place);
            if (i >= 0 && i < l->len) {
                l->items[i] = R[ins_c(ins)];
                NEXT();
            }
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
