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

} // namespace

#include "memtrack/new_operators.inc"
