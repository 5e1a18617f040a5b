// Shared byte strings and the name hash of the shell's tables. Covered by
// tools/sh/test/state_test.cpp.
#include "tools/sh/str.h"

#include <cstdlib>
#include <new>

namespace kivosh {

Str::Str(std::string_view s) {
    if (s.empty()) return;
    void* mem = std::malloc(sizeof(Rep) + s.size() + 1);
    if (!mem) throw std::bad_alloc();
    rep_ = new (mem) Rep{{1}, s.size()};
    std::memcpy(bytes(rep_), s.data(), s.size());
    bytes(rep_)[s.size()] = 0;
}

void Str::release(Rep* r) {
    if (r && r->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        r->~Rep();
        std::free(r);
    }
}

uint64_t name_hash(std::string_view s) {
    // FNV-1a, then a final mix so the low bits used as the slot index depend on every byte.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 32;
    return h;
}

} // namespace kivosh
