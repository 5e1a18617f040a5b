// Script values: one 64-bit word each (a float, a 48-bit int, nil, a bool, or a heap object),
// and the layouts of the heap objects they point to. Operations on them live in heap.h.
// Covered by tools/zerk/core/test/heap_test.cpp.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zerk_core {

// Read by its top 16 bits: below 0xfff9 a float's bit pattern; 0xfff9 an int in the low 48
// bits; 0xfffa the address of a heap object; 0xfffb nil, the booleans and two markers.
using Value = uint64_t;

inline constexpr Value k_int_tag = 0xfff9000000000000ull;
inline constexpr Value k_obj_tag = 0xfffa000000000000ull;
inline constexpr Value k_nil = 0xfffb000000000000ull;
inline constexpr Value k_false = 0xfffb000000000001ull;
inline constexpr Value k_true = 0xfffb000000000002ull;
// The key of a map entry that was removed; never a script value.
inline constexpr Value k_removed = 0xfffb000000000003ull;
// A top-level variable whose let or var has not run yet; never a script value.
inline constexpr Value k_unset = 0xfffb000000000004ull;

inline constexpr int64_t k_small_min = -(int64_t(1) << 47);
inline constexpr int64_t k_small_max = (int64_t(1) << 47) - 1;
inline constexpr uint64_t k_low48 = 0x0000ffffffffffffull;

enum class Obj_Kind : uint8_t { Text = 0, List = 1, Map = 2, Int = 3, Function = 4, Secret = 5 };

// The header of every heap object.
struct Obj {
    Obj* link;     // next object of the machine (next free block while free)
    uint32_t size; // block size: a class size, the exact size of a large block, or 0 (huge)
    Obj_Kind kind;
    uint8_t mark;  // 1 while the collector has found it alive
    uint8_t owner; // owner number of the machine that made it
    uint8_t pad_;
};

// Texts and secrets: never changed after they are made.
struct Text_Obj : Obj {
    uint32_t hash;   // 0 until computed; a computed hash has its top bit set
    uint32_t count1; // character count + 1; 0 until counted
    int64_t len;     // bytes
    char* bytes() { return reinterpret_cast<char*>(this + 1); }
    const char* bytes() const { return reinterpret_cast<const char*>(this + 1); }
};

struct List_Obj : Obj {
    Value* items; // null while cap is 0
    int64_t len;
    int64_t cap;
};

struct Map_Entry {
    Value key; // k_removed for a hole left by a removal
    Value val;
};

// A hash map that keeps the order in which keys were first added.
struct Map_Obj : Obj {
    Map_Entry* entries; // [0, used) in insertion order
    uint32_t* index;    // icap slots: 0 empty, else entry number + 1
    int64_t count;      // live keys
    int64_t used;       // entries written, holes included
    int64_t ecap;
    int64_t icap; // a power of two, or 0
};

// A whole number outside the 48-bit range of a word int.
struct Int_Obj : Obj {
    int64_t value;
};

struct Proto;

// A script function with its captured values, or a built-in used as a value.
struct Fn_Obj : Obj {
    Proto* proto;    // null for a built-in
    int64_t builtin; // the built-in row when proto is null, else -1
    int64_t ncap;
    Value* caps() { return reinterpret_cast<Value*>(this + 1); }
};

// A text's hash and character count are filled in by whichever machine needs them first, and a
// par worker may fill those of the script's texts while other workers read them: they are read
// and written as relaxed atomics, which cost nothing over plain loads and stores here.
inline uint32_t cached_hash(const Text_Obj* t) {
    return __atomic_load_n(&t->hash, __ATOMIC_RELAXED);
}
inline void cache_hash(Text_Obj* t, uint32_t h) { __atomic_store_n(&t->hash, h, __ATOMIC_RELAXED); }
inline uint32_t cached_count1(const Text_Obj* t) {
    return __atomic_load_n(&t->count1, __ATOMIC_RELAXED);
}
inline void cache_count1(Text_Obj* t, uint32_t c) {
    __atomic_store_n(&t->count1, c, __ATOMIC_RELAXED);
}

inline bool is_float(Value v) { return v < k_int_tag; }
inline bool is_small_int(Value v) { return (v >> 48) == 0xfff9; }
inline bool is_obj(Value v) { return (v >> 48) == 0xfffa; }
inline bool is_bool(Value v) { return v == k_true || v == k_false; }

inline int64_t small_int(Value v) { return static_cast<int64_t>(v << 16) >> 16; }
inline Value make_small_int(int64_t i) { return k_int_tag | (static_cast<uint64_t>(i) & k_low48); }
inline bool fits_small(int64_t i) { return i >= k_small_min && i <= k_small_max; }

inline double as_float(Value v) {
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
// The bits of d as they stand; only for results of arithmetic on values that are already
// clean (a NaN then has no payload).
inline Value float_bits(double d) {
    Value v;
    std::memcpy(&v, &d, 8);
    return v;
}
// d as a value, a NaN reduced to the quiet form without payload so it never meets a tag.
inline Value make_float(double d) {
    if (d != d) return std::signbit(d) ? 0xfff8000000000000ull : 0x7ff8000000000000ull;
    return float_bits(d);
}

inline Obj* as_obj(Value v) { return reinterpret_cast<Obj*>(v & k_low48); }
inline Value obj_value(const Obj* o) { return k_obj_tag | reinterpret_cast<uint64_t>(o); }
inline bool is_kind(Value v, Obj_Kind k) { return is_obj(v) && as_obj(v)->kind == k; }

inline bool is_text(Value v) { return is_kind(v, Obj_Kind::Text); }
inline bool is_list(Value v) { return is_kind(v, Obj_Kind::List); }
inline bool is_map(Value v) { return is_kind(v, Obj_Kind::Map); }
inline bool is_function(Value v) { return is_kind(v, Obj_Kind::Function); }
inline bool is_secret(Value v) { return is_kind(v, Obj_Kind::Secret); }
inline bool is_big_int(Value v) { return is_kind(v, Obj_Kind::Int); }
inline bool is_int(Value v) { return is_small_int(v) || is_big_int(v); }
inline bool is_number(Value v) { return is_float(v) || is_int(v); }

inline Text_Obj* as_text(Value v) { return static_cast<Text_Obj*>(as_obj(v)); }
inline List_Obj* as_list(Value v) { return static_cast<List_Obj*>(as_obj(v)); }
inline Map_Obj* as_map(Value v) { return static_cast<Map_Obj*>(as_obj(v)); }
inline Fn_Obj* as_fn(Value v) { return static_cast<Fn_Obj*>(as_obj(v)); }
inline Int_Obj* as_big_int(Value v) { return static_cast<Int_Obj*>(as_obj(v)); }

// The int of either form; call only when is_int(v).
inline int64_t int_of(Value v) { return is_small_int(v) ? small_int(v) : as_big_int(v)->value; }

} // namespace zerk_core
