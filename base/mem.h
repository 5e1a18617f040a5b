// The memory kit every library shares: one allocator interface (a single procedure that
// allocates, grows and frees, and reports failure by returning null) and one growable array.
// Entry points: heap_allocator, heap_give_back, arena_allocator, scratch_allocator, mem_*, Array
// and array_*. Covered by base/test/mem_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace base {

struct Arena;

// resize(state, old, old_size, new_size, align): returns a block of new_size bytes holding the
// first min(old_size, new_size) bytes of `old`, or nullptr with `old` untouched when memory runs
// out. new_size 0 frees `old` and returns nullptr. `old` may be null (old_size 0).
using Resize_Proc = void* (*)(void* state, void* old, size_t old_size, size_t new_size,
                              size_t align);

// A zero Allocator is the process heap, so records that hold one need no set-up.
struct Allocator {
    Resize_Proc resize = nullptr;
    void* state = nullptr;
};

// malloc/realloc/free (aligned_alloc past 16-byte alignment).
Allocator heap_allocator();
// Gives the heap's free memory back to the system (malloc_trim); any number of threads may at
// once.
void heap_give_back();
// Bump allocation in `arena`: frees are no-ops, growth copies, and a size the arena cannot
// take fails instead of aborting.
Allocator arena_allocator(Arena& arena);
// The calling thread's scratch arena.
Allocator scratch_allocator();

inline constexpr size_t default_align = 16;

void* mem_alloc(const Allocator& a, size_t size, size_t align = default_align);
void* mem_resize(const Allocator& a, void* p, size_t old_size, size_t new_size,
                 size_t align = default_align);
void mem_free(const Allocator& a, void* p, size_t size);

// n elements of T, uninitialised; null when n * sizeof(T) overflows or memory runs out.
template <class T>
T* mem_alloc_array(const Allocator& a, size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(
        mem_alloc(a, n * sizeof(T), alignof(T) > default_align ? alignof(T) : default_align));
}
template <class T>
void mem_free_array(const Allocator& a, T* p, size_t n) {
    mem_free(a, p, n * sizeof(T));
}

// Growth shared by every Array<T>: makes room for `need` elements of `elem` bytes (capacity
// doubles, at least `need`); false when memory runs out or the size overflows, data untouched.
[[nodiscard]] bool array_grow_bytes(void** data, int64_t* cap, const Allocator& a, int64_t need,
                                    size_t elem, size_t align);
// Frees the elements and zeroes the fields.
void array_free_bytes(void** data, int64_t* len, int64_t* cap, const Allocator& a, size_t elem);
// Gives capacity past `len` back (best effort: keeps the block when the allocator fails).
void array_shrink_bytes(void** data, int64_t len, int64_t* cap, const Allocator& a, size_t elem,
                        size_t align);

// A growable array of trivially copyable T that remembers its allocator. Every call that may
// allocate returns false (or null) on failure and leaves the array as it was; the result must
// be looked at ([[nodiscard]]), since a dropped failure loses data without a trace.
//
// Array or std::vector: what outside input (a file, a font, a picture, a wire message, an escape
// sequence) makes a reader allocate goes into an Array, and running out of memory comes back as
// an error of the reader's own (Decode_Error::No_Memory), never as the end of the program. So
// does any array an allocator other than the heap must hold (an arena, scratch). Elsewhere, for
// sizes the program itself sets, std::vector is as good and throws nothing anyone catches.
// Libraries do not throw: a failure is a Result with the library's error enum (base/result.h).
template <class T>
struct Array {
    static_assert(std::is_trivially_copyable_v<T>, "Array holds plain records only");
    T* data = nullptr;
    int64_t len = 0;
    int64_t cap = 0;
    Allocator alloc{};

    T& operator[](int64_t i) { return data[i]; }
    const T& operator[](int64_t i) const { return data[i]; }
    T* begin() { return data; }
    T* end() { return data + len; }
    const T* begin() const { return data; }
    const T* end() const { return data + len; }
    bool empty() const { return len == 0; }
    T& back() { return data[len - 1]; }
};

template <class T>
constexpr size_t array_align() {
    return alignof(T) > default_align ? alignof(T) : default_align;
}

template <class T>
[[nodiscard]] bool array_reserve(Array<T>& v, int64_t need) {
    if (need <= v.cap) return true;
    return array_grow_bytes(reinterpret_cast<void**>(&v.data), &v.cap, v.alloc, need, sizeof(T),
                            array_align<T>());
}

// Appends n elements left uninitialised and returns the first; null on failure.
template <class T>
[[nodiscard]] T* array_extend(Array<T>& v, int64_t n) {
    if (n < 0 || (n > v.cap - v.len && !array_reserve(v, v.len + n))) return nullptr;
    T* p = v.data + v.len;
    v.len += n;
    return p;
}

template <class T>
[[nodiscard]] bool array_push(Array<T>& v, const T& x) {
    if (v.len == v.cap && !array_reserve(v, v.len + 1)) return false;
    v.data[v.len++] = x;
    return true;
}

template <class T>
[[nodiscard]] bool array_append(Array<T>& v, const T* p, int64_t n) {
    T* dst = array_extend(v, n);
    if (!dst) return n == 0;
    for (int64_t i = 0; i < n; ++i) dst[i] = p[i];
    return true;
}

// Length n: new elements are zeroed; false on failure.
template <class T>
[[nodiscard]] bool array_resize(Array<T>& v, int64_t n) {
    if (n < 0 || !array_reserve(v, n)) return false;
    for (int64_t i = v.len; i < n; ++i) v.data[i] = T{};
    v.len = n;
    return true;
}

template <class T>
void array_free(Array<T>& v) {
    array_free_bytes(reinterpret_cast<void**>(&v.data), &v.len, &v.cap, v.alloc, sizeof(T));
}

template <class T>
void array_shrink(Array<T>& v) {
    array_shrink_bytes(reinterpret_cast<void**>(&v.data), v.len, &v.cap, v.alloc, sizeof(T),
                       array_align<T>());
}

} // namespace base
