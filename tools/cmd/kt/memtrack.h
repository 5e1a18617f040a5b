// A small allocation tracker for KIVOTOOL_MEMTRACK: an allocator that records every live block
// with the place it was made, guards each block's end, poisons freed blocks, and reports misuse
// and what is still held at exit. Covered by tools/cmd/test/memtrack_test.cpp.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "tools/cmd/kt/io.h"
#include "tools/cmd/kt/out.h"

namespace kt {

struct Memtrack;

struct Memtrack_Options {
    bool check_guards = true; // 16 guard bytes after each block
    bool check_freed = true;  // freed blocks are filled and kept a while to catch late writes
    int max_errors = 1024;    // errors kept for the report
    int quarantine = 64;      // freed blocks kept before they really go
};

Memtrack* memtrack_new(base::Allocator parent, const Memtrack_Options& options);
void memtrack_free(Memtrack* t);
// The tracking allocator; each block is recorded with this thread's alloc_site().
base::Allocator memtrack_allocator(Memtrack* t);

// Checks the guard bytes of live blocks and the fill of kept freed ones; damage is recorded.
void memtrack_check(Memtrack* t);
int memtrack_error_count(Memtrack* t);

struct Leak_Site {
    const char* file;
    int line;
    int column;
    std::string_view tag;
    size_t bytes;
    int blocks;
};
// Live blocks grouped by the place they were made, largest first.
std::vector<Leak_Site> memtrack_leaks(Memtrack* t);
// The full report ("<title>: N leaked blocks (...)" and its lines) to a stream.
void memtrack_report(Memtrack* t, Stream& s, std::string_view title);

// The exit hook of a run that tracks leaks: status 70 and the report when misuse was recorded;
// with `list_leaks`, at most 10 lines of what is still held.
Exit_Hook memtrack_exit_hook(Memtrack* t, bool list_leaks = false);

} // namespace kt
