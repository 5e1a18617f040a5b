// Scratch arena blocks: a singly linked list of malloc'd blocks, newest first.
#include "base/arena.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace base {

struct Arena_Block {
    Arena_Block* next;
    size_t size; // usable bytes after the header
};

// Blocks grow so that a busy frame settles on a few large blocks.
static constexpr size_t min_block = 16 * 1024;

static uint8_t* block_data(Arena_Block* b) {
    return reinterpret_cast<uint8_t*>(b) + sizeof(Arena_Block);
}

static bool new_block(Arena& a, size_t need) {
    size_t size = min_block;
    if (a.head && a.head->size * 2 > size) size = a.head->size * 2;
    if (size < need) size = need;
    auto* b = static_cast<Arena_Block*>(std::malloc(sizeof(Arena_Block) + size));
    if (!b && size > need) {
        size = need; // doubling asked too much; the exact size may still fit
        b = static_cast<Arena_Block*>(std::malloc(sizeof(Arena_Block) + size));
    }
    if (!b) return false;
    b->next = a.head;
    b->size = size;
    a.head = b;
    a.used = 0;
    a.reserved += size;
    return true;
}

void* arena_try_alloc(Arena& a, size_t size, size_t align) {
    if (size == 0) size = 1;
    if (a.head) {
        uintptr_t base = reinterpret_cast<uintptr_t>(block_data(a.head));
        uintptr_t p = (base + a.used + align - 1) & ~(uintptr_t)(align - 1);
        // Compared as room left, so a huge size cannot wrap the address sum.
        size_t offset = p - base;
        if (offset <= a.head->size && size <= a.head->size - offset) {
            a.used = offset + size;
            return reinterpret_cast<void*>(p);
        }
    }
    if (size > SIZE_MAX - align - sizeof(Arena_Block) - 4096) return nullptr;
    if (!new_block(a, size + align)) return nullptr;
    uintptr_t base = reinterpret_cast<uintptr_t>(block_data(a.head));
    uintptr_t p = (base + align - 1) & ~(uintptr_t)(align - 1);
    a.used = p + size - base;
    return reinterpret_cast<void*>(p);
}

void* arena_alloc(Arena& a, size_t size, size_t align) {
    void* p = arena_try_alloc(a, size, align);
    if (!p) std::abort();
    return p;
}

void arena_reset(Arena& a) {
    // Keep the largest block that is within `keep`, free the rest.
    Arena_Block* kept = nullptr;
    for (Arena_Block* b = a.head; b;) {
        Arena_Block* next = b->next;
        if (!kept && b->size <= a.keep) {
            kept = b;
        } else {
            std::free(b);
        }
        b = next;
    }
    a.head = kept;
    a.used = 0;
    a.reserved = 0;
    if (kept) {
        kept->next = nullptr;
        a.reserved = kept->size;
    }
}

void arena_release(Arena& a) {
    for (Arena_Block* b = a.head; b;) {
        Arena_Block* next = b->next;
        std::free(b);
        b = next;
    }
    a.head = nullptr;
    a.used = 0;
    a.reserved = 0;
}

Arena::~Arena() { arena_release(*this); }

Arena_Mark arena_mark(const Arena& a) { return {a.head, a.used}; }

void arena_rewind(Arena& a, Arena_Mark m) {
    while (a.head && a.head != m.head) {
        Arena_Block* next = a.head->next;
        a.reserved -= a.head->size;
        std::free(a.head);
        a.head = next;
    }
    a.used = m.used;
}

std::string_view arena_copy(Arena& a, std::string_view s) {
    char* p = static_cast<char*>(arena_alloc(a, s.size() + 1, 1));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = 0;
    return {p, s.size()};
}

std::string_view arena_vprintf(Arena& a, const char* fmt, va_list ap) {
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return {};
    }
    char* p = static_cast<char*>(arena_alloc(a, (size_t)n + 1, 1));
    if ((size_t)n < sizeof small) std::memcpy(p, small, (size_t)n + 1);
    else std::vsnprintf(p, (size_t)n + 1, fmt, again);
    va_end(again);
    return {p, (size_t)n};
}

std::string_view arena_printf(Arena& a, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string_view s = arena_vprintf(a, fmt, ap);
    va_end(ap);
    return s;
}

Arena& scratch() {
    thread_local Arena arena;
    return arena;
}

} // namespace base
