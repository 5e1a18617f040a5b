// Scratch arena: bump allocation for short-lived text and records, released all at once.
// Each thread has one (`scratch()`), reset by its owner after each frame or request.
// Covered by base/test/arena_test.cpp.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

struct Arena_Block;

struct Arena {
    Arena_Block* head = nullptr; // newest block first
    size_t used = 0;             // bytes handed out from head
    size_t reserved = 0;         // bytes held in all blocks
    size_t keep = 64 * 1024;     // a reset keeps one block up to this size for reuse

    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    ~Arena();
};

// Null when memory runs out or the size cannot be held; for sizes that come from outside.
void* arena_try_alloc(Arena& a, size_t size, size_t align = alignof(std::max_align_t));
// For short text of known size: running out of memory ends the program.
void* arena_alloc(Arena& a, size_t size, size_t align = alignof(std::max_align_t));
// Frees every block but one of at most `keep` bytes; earlier allocations become invalid.
void arena_reset(Arena& a);
// Frees every block.
void arena_release(Arena& a);

// A point to go back to: what the arena handed out after it is taken back at once, so a long
// loop can use the arena for each pass without growing with the number of passes.
struct Arena_Mark {
    Arena_Block* head = nullptr;
    size_t used = 0;
};
Arena_Mark arena_mark(const Arena& a);
// Frees the blocks taken after the mark; what was handed out after it becomes invalid.
void arena_rewind(Arena& a, Arena_Mark m);

// Goes back, when the scope ends, to where the arena stood when it began.
class Arena_Scope {
public:
    explicit Arena_Scope(Arena& a) : a_(a), mark_(arena_mark(a)) {}
    ~Arena_Scope() { arena_rewind(a_, mark_); }
    Arena_Scope(const Arena_Scope&) = delete;
    Arena_Scope& operator=(const Arena_Scope&) = delete;

private:
    Arena& a_;
    Arena_Mark mark_;
};

// A copy of s in the arena, NUL-terminated.
std::string_view arena_copy(Arena& a, std::string_view s);
// printf into the arena; the result is NUL-terminated.
std::string_view arena_printf(Arena& a, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
std::string_view arena_vprintf(Arena& a, const char* fmt, va_list ap);

// n elements of T; null when n * sizeof(T) overflows or memory runs out.
template <class T>
T* arena_array(Arena& a, size_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return static_cast<T*>(arena_try_alloc(a, n * sizeof(T), alignof(T)));
}

// This thread's scratch arena.
Arena& scratch();

} // namespace base
