// The terminal program's leak tracker (leaks.cpp): on at start when KIVOTERM_MEMTRACK asks for
// it, its report at the process's very end. Covered by
// src/app/program/test/startup_window_test.py.
#pragma once

#include <cstddef>

namespace memtrack {
struct Place;
}

namespace app {

// Step 7 of the start: the tracker made the process's allocator of everything that follows.
void leaks_start();
// At the very end, once the program's records are gone: the report on standard error and 70
// when the tracker found misuse or blocks still held; 0 otherwise (or with the tracker off).
int leaks_exit_report();
// The places in the program's source of return addresses (the tracker's place procedure).
void leak_places(const void* const* addresses, size_t count, memtrack::Place* out);

} // namespace app
