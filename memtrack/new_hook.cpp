// A program's `operator new` and `operator delete` in front of the process-wide leak tracker:
// while it is on, every block the program takes with new goes through it, made at the return
// addresses of the calls that asked for it (the report names them); otherwise straight to the C
// heap. Linked into the terminal program only (the shell has its own, without the callers).
// Covered by src/app/program/test/startup_window_test.py.
#include <cstdlib>
#include <new>
#include <unwind.h>

#include "memtrack/memtrack.h"

namespace {

struct Walk {
    memtrack::Location* at;
    int n;
};

// Every frame from here on is kept: the report names a block at the first one in the
// program's own code, past this file's (however the compiler inlined them).
_Unwind_Reason_Code one_frame(_Unwind_Context* c, void* data) {
    auto* w = static_cast<Walk*>(data);
    const uintptr_t ip = _Unwind_GetIP(c);
    if (ip == 0 || w->n >= memtrack::kCallers) return _URC_END_OF_STACK;
    w->at->callers[w->n++] = reinterpret_cast<const void*>(ip);
    return _URC_NO_REASON;
}

[[gnu::noinline]] void* take(size_t n, size_t align, bool nothrow) {
    if (n == 0) n = 1;
    void* p;
    if (memtrack::Tracker* t = memtrack::process_tracker()) {
        memtrack::Location at;
        Walk w{&at, 0};
        _Unwind_Backtrace(one_frame, &w);
        p = memtrack::alloc(*t, 0, n, align, false, at);
    } else if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
        p = aligned_alloc(align, (n + align - 1) / align * align);
    } else {
        p = malloc(n);
    }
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
