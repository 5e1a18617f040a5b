// The shell program's allocation entry points: while the leak tracker is on (KIVOSH_MEMTRACK),
// every block the program takes with new goes through it; otherwise straight to the C heap.
// Linked into the kivosh program only. Covered by tools/sh/test/jobs_test.py.
#include <cstdlib>
#include <new>

#include "memtrack/memtrack.h"

namespace {

void* take(size_t n, size_t align, bool nothrow) {
    if (n == 0) n = 1;
    void* p;
    if (memtrack::Tracker* t = memtrack::process_tracker())
        p = memtrack::alloc(*t, 0, n, align, false, memtrack::Location{});
    else if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
        p = aligned_alloc(align, (n + align - 1) / align * align);
    else p = malloc(n);
    if (!p && !nothrow) throw std::bad_alloc();
    return p;
}

void give(void* p, size_t n) {
    if (!p) return;
    if (memtrack::Tracker* t = memtrack::process_tracker())
        memtrack::free_block(*t, p, n, memtrack::Location{});
    else free(p);
}

constexpr size_t kAlign = __STDCPP_DEFAULT_NEW_ALIGNMENT__;

} // namespace

void* operator new(size_t n) { return take(n, kAlign, false); }
void* operator new[](size_t n) { return take(n, kAlign, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return take(n, kAlign, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return take(n, kAlign, true); }
void* operator new(size_t n, std::align_val_t a) { return take(n, size_t(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return take(n, size_t(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(n, size_t(a), true);
}
void operator delete(void* p) noexcept { give(p, 0); }
void operator delete[](void* p) noexcept { give(p, 0); }
void operator delete(void* p, size_t n) noexcept { give(p, n); }
void operator delete[](void* p, size_t) noexcept { give(p, 0); }
void operator delete(void* p, std::align_val_t) noexcept { give(p, 0); }
void operator delete[](void* p, std::align_val_t) noexcept { give(p, 0); }
void operator delete(void* p, size_t n, std::align_val_t) noexcept { give(p, n); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { give(p, 0); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p, 0); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p, 0); }
