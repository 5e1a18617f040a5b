// The heap and arena allocators and the out-of-line half of Array.
#include "base/mem.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>

#include "base/arena.h"

namespace base {

static void* heap_resize(void*, void* old, size_t old_size, size_t new_size, size_t align) {
    if (new_size == 0) {
        std::free(old);
        return nullptr;
    }
    if (align <= default_align) return std::realloc(old, new_size);
    // realloc cannot keep a larger alignment: copy into an aligned block.
    size_t rounded = (new_size + align - 1) & ~(align - 1);
    if (rounded < new_size) return nullptr;
    void* p = std::aligned_alloc(align, rounded);
    if (!p) return nullptr;
    if (old) {
        std::memcpy(p, old, old_size < new_size ? old_size : new_size);
        std::free(old);
    }
    return p;
}

static void* arena_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    if (new_size == 0) return nullptr;
    auto* arena = static_cast<Arena*>(state);
    void* p = arena_try_alloc(*arena, new_size, align);
    if (p && old && old_size) std::memcpy(p, old, old_size < new_size ? old_size : new_size);
    return p;
}

Allocator heap_allocator() { return Allocator{heap_resize, nullptr}; }

void heap_give_back() {
    // One trim at a time: under the sanitizers, whose allocator takes the C library's place, the
    // process's first trim readies the C library's heap, and a second one meanwhile walks its
    // lists half made and crashes.
    static std::mutex one_at_a_time;
    std::lock_guard<std::mutex> hold(one_at_a_time);
    malloc_trim(0);
}
Allocator arena_allocator(Arena& arena) { return Allocator{arena_resize, &arena}; }
Allocator scratch_allocator() { return arena_allocator(scratch()); }

// No machine we run on can map more; refusing here keeps absurd sizes from ever reaching an
// allocator that would rather abort than fail.
static constexpr size_t max_block = size_t(1) << 46;

static void* call(const Allocator& a, void* old, size_t old_size, size_t new_size, size_t align) {
    if (new_size > max_block) return nullptr;
    if (!a.resize) return heap_resize(nullptr, old, old_size, new_size, align);
    return a.resize(a.state, old, old_size, new_size, align);
}

void* mem_alloc(const Allocator& a, size_t size, size_t align) {
    return call(a, nullptr, 0, size ? size : 1, align);
}

void* mem_resize(const Allocator& a, void* p, size_t old_size, size_t new_size, size_t align) {
    return call(a, p, old_size, new_size ? new_size : 1, align);
}

void mem_free(const Allocator& a, void* p, size_t size) {
    if (p) call(a, p, size, 0, default_align);
}

bool array_grow_bytes(void** data, int64_t* cap, const Allocator& a, int64_t need, size_t elem,
                      size_t align) {
    if (need <= *cap) return true;
    if (need < 0) return false;
    int64_t want = *cap < 8 ? 8 : *cap * 2;
    if (want < need || want < 0) want = need;
    if ((uint64_t)want > SIZE_MAX / elem) {
        if ((uint64_t)need > SIZE_MAX / elem) return false;
        want = need;
    }
    void* p = call(a, *data, (size_t)*cap * elem, (size_t)want * elem, align);
    if (!p) {
        if (want == need) return false;
        // Doubling asked too much; the exact size may still fit.
        p = call(a, *data, (size_t)*cap * elem, (size_t)need * elem, align);
        if (!p) return false;
        want = need;
    }
    *data = p;
    *cap = want;
    return true;
}

void array_free_bytes(void** data, int64_t* len, int64_t* cap, const Allocator& a, size_t elem) {
    mem_free(a, *data, (size_t)*cap * elem);
    *data = nullptr;
    *len = 0;
    *cap = 0;
}

void array_shrink_bytes(void** data, int64_t len, int64_t* cap, const Allocator& a, size_t elem,
                        size_t align) {
    if (len == *cap || !*data) return;
    if (len == 0) {
        mem_free(a, *data, (size_t)*cap * elem);
        *data = nullptr;
        *cap = 0;
        return;
    }
    void* p = call(a, *data, (size_t)*cap * elem, (size_t)len * elem, align);
    if (!p) return;
    *data = p;
    *cap = len;
}

} // namespace base
