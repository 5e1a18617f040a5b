// The general paths of the interpreter's operations, out of the loop: arithmetic on every kind
// of operand (big ints, mixed kinds, joined texts, lists and maps), unary minus, reading and
// changing places, and one step of a for loop over a list, map or text. Entry points in
// interp.h and heap.h (arith); covered by tools/zerk/core/test/interp_test.cpp.
#include "tools/zerk/core/interp.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/text.h"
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

} // namespace

void overflow(Vm* vm) { set_err(vm, "this number no longer fits in 64 bits"); }

namespace {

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
    case Op::POW: return make_float(float_pow(a, b));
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

} // namespace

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

} // namespace zerk_core
