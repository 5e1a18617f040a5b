// Shared byte strings and the name hash of the shell's tables. Covered by
// tools/sh/test/state_test.cpp.
#include "tools/sh/str.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kivosh {

Str::Str(std::string_view s) {
    if (s.empty()) return;
    void* mem = std::malloc(sizeof(Rep) + s.size() + 1);
    if (!mem) throw std::bad_alloc();
    rep_ = new (mem) Rep{{1}, s.size(), s.size()};
    std::memcpy(bytes(rep_), s.data(), s.size());
    bytes(rep_)[s.size()] = 0;
}

bool Str::try_append(std::string_view more) {
    if (!rep_ || rep_->refs.load(std::memory_order_acquire) != 1) return false;
    size_t len = rep_->len, need = len + more.size();
    if (need > rep_->cap) {
        size_t cap = std::max(need, len * 2);
        void* mem = std::realloc(static_cast<void*>(rep_), sizeof(Rep) + cap + 1);
        if (!mem) throw std::bad_alloc();
        rep_ = static_cast<Rep*>(mem);
        rep_->cap = cap;
    }
    std::memcpy(bytes(rep_) + len, more.data(), more.size());
    rep_->len = need;
    bytes(rep_)[need] = 0;
    return true;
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
