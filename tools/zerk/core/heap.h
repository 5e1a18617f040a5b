// The heap of one machine: size-class allocation from 1 MiB chunks, texts, lists, ordered maps,
// the three comparisons (key equality, script equality, script order), and the mark-and-sweep
// collector. Covered by tools/zerk/core/test/heap_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "tools/zerk/core/ops.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Writes "zerk: out of memory" and ends the process with status 1, as an uncaught error does.
[[noreturn]] void out_of_memory();

// Raw blocks for object bodies and the arrays of lists and maps: up to 512 bytes from the size
// classes, larger ones from the system allocator. The caller passes the same size to free.
void* block_alloc(Heap& h, size_t size);
void block_free(Heap& h, void* p, size_t size);

// A new object linked on the machine's list; the fields after the header are the caller's.
Obj* obj_new(Vm* vm, size_t size, Obj_Kind kind);

Value text_new(Vm* vm, const char* bytes, size_t len);
// A new text of len bytes for the caller to fill before anything else runs.
Text_Obj* text_alloc(Vm* vm, size_t len);
inline Value text_new(Vm* vm, std::string_view s) { return text_new(vm, s.data(), s.size()); }
inline std::string_view text_view(Value v) {
    const Text_Obj* t = as_text(v);
    return {t->bytes(), static_cast<size_t>(t->len)};
}
// The text's 32-bit hash (top bit set), computed on first need and kept.
uint32_t text_hash(Text_Obj* t);
uint32_t hash_bytes(const char* p, size_t n);

// A text whose length a reader learns only as it goes (everything until a peer closes): its
// bytes are written in place into a block that grows by reallocation, with room for the text's
// header in front, and text_build_finish makes that very block the text, so the bytes are never
// copied into a second buffer. The block belongs to no machine until then.
struct Text_Build {
    char* block = nullptr;
    size_t cap = 0; // bytes the block has room for after the header
};
// Room for at least cap bytes; the bytes written so far stay.
void text_build_reserve(Text_Build& b, size_t cap);
inline char* text_build_bytes(Text_Build& b) { return b.block + sizeof(Text_Obj); }
// The first len bytes as a text of the machine; the builder is empty afterwards.
Value text_build_finish(Vm* vm, Text_Build& b, size_t len);
void text_build_free(Text_Build& b);

List_Obj* list_new(Vm* vm, int64_t cap);
void list_reserve(Vm* vm, List_Obj* l, int64_t n);
void list_append(Vm* vm, List_Obj* l, Value v);

Map_Obj* map_new(Vm* vm);
Map_Entry* map_find(Map_Obj* m, Value key);
// map_find for a text key, inline for the interpreter's field reads and writes.
__attribute__((always_inline)) inline Map_Entry* map_find_text(Map_Obj* m, Value key) {
    if (m->icap == 0) return nullptr;
    Text_Obj* kt = as_text(key);
    uint32_t h = cached_hash(kt);
    if (h == 0) h = text_hash(kt);
    uint64_t mask = static_cast<uint64_t>(m->icap) - 1;
    for (uint64_t slot = h & mask;; slot = (slot + 1) & mask) {
        uint32_t e = m->index[slot];
        if (e == 0) return nullptr;
        Map_Entry* ent = &m->entries[e - 1];
        if (ent->key == key) return ent;
        if (is_text(ent->key)) {
            Text_Obj* et = as_text(ent->key);
            if (cached_hash(et) == h && et->len == kt->len &&
                std::memcmp(et->bytes(), kt->bytes(), static_cast<size_t>(kt->len)) == 0)
                return ent;
        }
    }
}
void map_set(Vm* vm, Map_Obj* m, Value key, Value val);
void map_set_text_key(Vm* vm, Map_Obj* m, std::string_view name, Value val);
// Leaves a hole where the key was; false when it was not there.
bool map_remove(Map_Obj* m, Value key);
// Whether v may be a map's key: an int, a text or a bool.
inline bool is_key_kind(Value v) { return is_int(v) || is_text(v) || is_bool(v); }

Fn_Obj* fn_new(Vm* vm, Proto* proto, int64_t builtin, int64_t ncap);

// An int of either form: in the word when it fits 48 bits, else an Int object.
Value make_int(Vm* vm, int64_t i);

bool keys_equal(Value a, Value b);
// Script ==; false with the error pending when the values can't be compared.
bool values_equal(Vm* vm, Value a, Value b, int depth, bool* equal);
// a < b (or a <= b); false with the error pending when they can't be put in order.
bool order(Vm* vm, Value a, Value b, bool or_equal, bool* result);
// The interpreter's arithmetic (+ - * / // % ** & | ^ << >>) for every pair of values; nil
// with the error pending when the pair is refused.
Value arith(Vm* vm, Op op, Value a, Value b);
// LT, LE, GT or GE through order.
bool compare_op(Vm* vm, Op op, Value a, Value b, bool* result);

// "int", "text", ...; and with the article: "an int", "a text", "nil".
const char* type_word(Value v);
const char* a_type(Value v);

// One full collection with registers [0, live_regs) as roots beside the machine's own.
void collect(Vm* vm, int64_t live_regs);
// Gives the spare large block (kept for a next request of its size) back to the system.
void heap_give_back_spare(Vm* vm);
// Frees every object and chunk of the machine.
void heap_destroy(Vm* vm);
// Test support: the bytes the live objects and their arrays account for, walked afresh.
int64_t heap_walk_bytes(Vm* vm);

} // namespace zerk_core
