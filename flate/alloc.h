// Caller-chosen allocator for codec and picture results, and the growing byte array the
// decoders append to. Results are freed only with the allocator that made them.
// Covered by flate/test/inflate_test.cpp (through the decoders).
#pragma once

#include <cstddef>
#include <cstdint>

namespace flate {

// One procedure does everything: resize(state, old, old_size, new_size) returns the new block
// (nullptr on failure, old block untouched); new_size 0 frees and returns nullptr.
struct Allocator {
    void* (*resize)(void* state, void* old, size_t old_size, size_t new_size) = nullptr;
    void* state = nullptr;
};

// malloc/realloc/free.
Allocator heap_allocator();
// Bump allocation in an arena (base::Arena); frees are no-ops, growth copies.
Allocator arena_allocator(void* arena);
// The calling thread's scratch arena.
Allocator scratch_allocator();

void* alloc_bytes(const Allocator& a, size_t size);
void free_bytes(const Allocator& a, void* p, size_t size);
void* resize_bytes(const Allocator& a, void* p, size_t old_size, size_t new_size);

// A growing byte array owned by its allocator.
struct Byte_Buf {
    uint8_t* data = nullptr;
    int64_t len = 0;
    int64_t cap = 0;
    Allocator alloc;
};

Byte_Buf byte_buf_make(const Allocator& a, int64_t cap); // cap 0 allowed; on failure cap 0
bool byte_buf_reserve(Byte_Buf& b, int64_t cap);         // capacity at least cap
bool byte_buf_append(Byte_Buf& b, const void* p, int64_t n);
void byte_buf_free(Byte_Buf& b);
// Gives the buffer's exact length back to the allocator (best effort).
void byte_buf_shrink(Byte_Buf& b);

} // namespace flate
