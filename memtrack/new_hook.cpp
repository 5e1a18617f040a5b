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

} // namespace

#include "memtrack/new_operators.inc"
