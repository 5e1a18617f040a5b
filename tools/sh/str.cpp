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

namespace {

// Never reaches one (shared, so never changed in place) nor zero (never freed) however many
// copies come and go.
constexpr uint32_t kForever_Refs = uint32_t(1) << 31;

// The blocks of every pool, each one's first word pointing to the one before, so they stay
// reachable (a leak checker sees them held) for the life of the process.
std::atomic<void*> g_pool_blocks{nullptr};

} // namespace

Str::Pool::Pool(size_t bytes) {
    if (bytes == 0) return;
    size_t link = pool_bytes(1); // room for the link, keeping the strings aligned
    char* mem = static_cast<char*>(std::malloc(link + bytes));
    if (!mem) return; // every string is then allocated on its own
    void* prev = g_pool_blocks.load(std::memory_order_relaxed);
    do std::memcpy(mem, &prev, sizeof prev);
    while (!g_pool_blocks.compare_exchange_weak(prev, mem, std::memory_order_acq_rel));
    at_ = mem + link;
    end_ = at_ + bytes;
}

Str Str::Pool::make(std::string_view s) {
    size_t need = pool_bytes(s.size());
    if (need == 0 || size_t(end_ - at_) < need) return Str(s);
    Str out;
    out.rep_ = new (at_) Rep{{kForever_Refs}, s.size(), s.size()};
    std::memcpy(bytes(out.rep_), s.data(), s.size());
    bytes(out.rep_)[s.size()] = 0;
    at_ += need;
    return out;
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
    uint64_t h = kName_Hash_Seed;
    for (unsigned char c : s) h = name_hash_step(h, c);
    return name_hash_mix(h);
}

} // namespace kivosh
