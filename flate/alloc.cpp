// Allocators (heap, arena) and the growing byte array used by every codec result.
// Covered by flate/test/inflate_test.cpp.
#include "flate/alloc.h"

#include <cstdlib>
#include <cstring>

#include "base/arena.h"

namespace flate {

static void* heap_resize(void*, void* old, size_t, size_t new_size) {
    if (new_size == 0) {
        std::free(old);
        return nullptr;
    }
    return std::realloc(old, new_size);
}

// The arena aborts when memory runs out; callers cap every size before they ask.
static void* arena_resize(void* state, void* old, size_t old_size, size_t new_size) {
    if (new_size == 0) return nullptr;
    auto* arena = static_cast<base::Arena*>(state);
    void* p = base::arena_alloc(*arena, new_size, 16);
    if (old && old_size) std::memcpy(p, old, old_size < new_size ? old_size : new_size);
    return p;
}

Allocator heap_allocator() { return Allocator{heap_resize, nullptr}; }
Allocator arena_allocator(void* arena) { return Allocator{arena_resize, arena}; }
Allocator scratch_allocator() { return arena_allocator(&base::scratch()); }

void* alloc_bytes(const Allocator& a, size_t size) {
    if (size == 0) size = 1;
    return a.resize(a.state, nullptr, 0, size);
}

void free_bytes(const Allocator& a, void* p, size_t size) {
    if (p) a.resize(a.state, p, size, 0);
}

void* resize_bytes(const Allocator& a, void* p, size_t old_size, size_t new_size) {
    if (new_size == 0) new_size = 1;
    return a.resize(a.state, p, old_size, new_size);
}

Byte_Buf byte_buf_make(const Allocator& a, int64_t cap) {
    Byte_Buf b;
    b.alloc = a;
    if (cap > 0) {
        b.data = static_cast<uint8_t*>(alloc_bytes(a, (size_t)cap));
        if (b.data) b.cap = cap;
    }
    return b;
}

bool byte_buf_reserve(Byte_Buf& b, int64_t cap) {
    if (cap <= b.cap) return true;
    if (cap < 0) return false;
    void* p = resize_bytes(b.alloc, b.data, (size_t)b.cap, (size_t)cap);
    if (!p) return false;
    b.data = static_cast<uint8_t*>(p);
    b.cap = cap;
    return true;
}

bool byte_buf_append(Byte_Buf& b, const void* p, int64_t n) {
    if (n <= 0) return true;
    if (b.len + n > b.cap) {
        int64_t want = b.cap * 2;
        if (want < b.len + n) want = b.len + n;
        if (want < 64) want = 64;
        if (!byte_buf_reserve(b, want)) return false;
    }
    std::memcpy(b.data + b.len, p, (size_t)n);
    b.len += n;
    return true;
}

void byte_buf_free(Byte_Buf& b) {
    free_bytes(b.alloc, b.data, (size_t)b.cap);
    b.data = nullptr;
    b.len = b.cap = 0;
}

void byte_buf_shrink(Byte_Buf& b) {
    if (!b.data || b.len == b.cap) return;
    if (b.len == 0) {
        byte_buf_free(b);
        return;
    }
    void* p = resize_bytes(b.alloc, b.data, (size_t)b.cap, (size_t)b.len);
    if (!p) return;
    b.data = static_cast<uint8_t*>(p);
    b.cap = b.len;
}

} // namespace flate
