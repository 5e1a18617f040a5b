// Code-point width, the grapheme pool and the text of a cell.
// Entry points: codepoint_width, grapheme_intern, cell_text_utf8. Tests: term/test/cell_test.cpp.
#include "term/cell.h"

#include <cstring>

#include "base/utf8.h"

namespace term {

// Classifies code points by column width and stores multi-code-point characters so that a cell can
// refer to them by number. Widths come from ordered range checks, where the first match decides,
// and are remembered in a table shared by all terminals. Clusters go into fixed pages of slots,
// and a hash index over those slots makes equal clusters share one number. A slot's number and
// address stay the same until the pool is freed, which lets cells hold the number and readers hold
// the address.
int codepoint_width(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return 0;
    if (cp == 0xAD) return 1;
    // Hangul vowels and final consonants join the leading consonant before them, which already
    // takes the columns.
    if ((cp >= 0x1160 && cp <= 0x11FF) || (cp >= 0xD7B0 && cp <= 0xD7FF)) return 0;
    if (base::in_ranges(grapheme_extend_ranges, grapheme_extend_count, cp)) return 0;
    if (cp >= 0x1F3FB && cp <= 0x1F3FF) return 0;
    if (cp == 0x200B || cp == 0x200D || cp == 0x2060 || cp == 0xFEFF) return 0;
    if (cp >= 0xFE00 && cp <= 0xFE0F) return 0;
    if (cp >= 0x1F1E6 && cp <= 0x1F1FF) return 2;
    // Wide characters begin at U+1100, so this range needs no table search; its zero-width marks
    // have returned above.
    if (cp >= 0xA0 && cp <= 0x10FF) return 1;
    return base::in_ranges(base::wide_ranges, base::wide_count, cp) ? 2 : 1;
}

uint8_t width_cache[width_cache_size];

int codepoint_width_fill(uint32_t cp) {
    int w = codepoint_width(cp);
    // The 1 added keeps width 0 apart from "not yet known": a combining mark is stored as 1. cp
    // must be below width_cache_size.
    __atomic_store_n(&width_cache[cp], (uint8_t)(w + 1), __ATOMIC_RELAXED);
    return w;
}

// ---- grapheme pool ----

// 32-bit FNV-1a: clusters are a few bytes long, so a simple byte hash is enough.
constexpr uint32_t fnv_offset = 2166136261u;
constexpr uint32_t fnv_prime = 16777619u;
// Must be a power of two: probes wrap with cap - 1 as a mask, and doubling preserves this.
constexpr uint32_t index_first_cap = 256; // slots of the index when the first cluster arrives

static uint32_t hash_bytes(const uint8_t* p, size_t n) {
    uint32_t h = fnv_offset;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * fnv_prime;
    return h;
}

const uint8_t* grapheme_slot(const Grapheme_Pool& pool, uint32_t index) {
    if (index >= pool_max) return nullptr;
    // Searches read the pool without the terminal lock: pages are published with release.
    const uint8_t* page = __atomic_load_n(&pool.pages[index >> 10], __ATOMIC_ACQUIRE);
    if (!page) return nullptr;
    // Index 2500 is page 2, slot 452, at byte 14464 of the page.
    return page + (size_t)(index & 0x3FF) * pool_slot_bytes;
}

// The slot must already be filled, since its bytes are the key. The caller has ruled out
// duplicates and left free entries, so the probe ends.
static void index_insert(Grapheme_Pool& pool, uint32_t index) {
    const uint8_t* slot = grapheme_slot(pool, index);
    uint32_t mask = pool.index_cap - 1;
    uint32_t h = hash_bytes(slot + 1, slot[0]) & mask;
    while (pool.index[h]) h = (h + 1) & mask;
    pool.index[h] = index + 1;
}

// Rebuilds the index at twice the size; false (index unchanged) when memory runs out.
static bool index_grow(Grapheme_Pool& pool) {
    uint32_t cap = pool.index_cap ? pool.index_cap * 2 : index_first_cap;
    uint32_t* index = base::mem_alloc_array<uint32_t>(pool.alloc, cap);
    if (!index) return false;
    std::memset(index, 0, sizeof(uint32_t) * cap);
    // Freed only once the new array exists, so a failed allocation leaves the old index working.
    base::mem_free_array(pool.alloc, pool.index, pool.index_cap);
    pool.index = index;
    pool.index_cap = cap;
    for (uint32_t i = 0; i < pool.count; ++i) index_insert(pool, i);
    return true;
}

bool grapheme_intern(Grapheme_Pool& pool, const char* bytes, size_t len, uint32_t* out_index) {
    // Cut before hashing, so clusters that share their first 31 bytes get the same index.
    if (len > grapheme_max_bytes) len = grapheme_max_bytes;
    const uint8_t* key = reinterpret_cast<const uint8_t*>(bytes);
    uint32_t h = hash_bytes(key, len);
    if (pool.index_cap) {
        uint32_t mask = pool.index_cap - 1;
        for (uint32_t i = h & mask; pool.index[i]; i = (i + 1) & mask) {
            const uint8_t* slot = grapheme_slot(pool, pool.index[i] - 1);
            if (slot[0] == len && (len == 0 || std::memcmp(slot + 1, key, len) == 0)) {
                *out_index = pool.index[i] - 1;
                return true;
            }
        }
    }
    // Checked after the search, so clusters already stored are still found when the pool is full.
    if (pool.count >= pool_max) {
        *out_index = 0;
        return false;
    }
    *out_index = 0;
    // Keep the load at most one half so probes stay short.
    if ((uint64_t)(pool.count + 1) * 2 > pool.index_cap && !index_grow(pool)) return false;
    uint32_t index = pool.count;
    uint8_t* page = pool.pages[index >> 10];
    if (!page) {
        page = base::mem_alloc_array<uint8_t>(pool.alloc, pool_page_slots * pool_slot_bytes);
        if (!page) return false;
        std::memset(page, 0, pool_page_slots * pool_slot_bytes);
        // Published only after it is zeroed, so a reader without the lock sees either no page or a
        // page with initialised slots.
        __atomic_store_n(&pool.pages[index >> 10], page, __ATOMIC_RELEASE);
    }
    uint8_t* slot = page + (size_t)(index & 0x3FF) * pool_slot_bytes;
    slot[0] = (uint8_t)len;
    if (len) std::memcpy(slot + 1, key, len);
    pool.count++;
    index_insert(pool, index);
    *out_index = index;
    return true;
}

Grapheme_Pool::~Grapheme_Pool() { grapheme_pool_free(*this); }

// Resets pointers and counts as well, so the destructor can run after an explicit call without
// freeing anything twice. Slot addresses handed out earlier become invalid.
void grapheme_pool_free(Grapheme_Pool& pool) {
    for (uint8_t*& p : pool.pages) {
        base::mem_free_array(pool.alloc, p, pool_page_slots * pool_slot_bytes);
        p = nullptr;
    }
    pool.count = 0;
    base::mem_free_array(pool.alloc, pool.index, pool.index_cap);
    pool.index = nullptr;
    pool.index_cap = 0;
}

// For a single code point the result points into buf, otherwise into the pool, so it lasts only as
// long as that storage.
std::string_view cell_text_utf8(int32_t cp, const Grapheme_Pool& pool, char* buf, size_t cap) {
    if (cp == 0) return {};
    if (cp > 0) {
        char tmp[4];
        size_t n = base::utf8_encode((uint32_t)cp, tmp);
        if (n > cap) return {};
        std::memcpy(buf, tmp, n);
        return {buf, n};
    }
    const uint8_t* slot = grapheme_slot(pool, cell_pool_index(cp));
    if (!slot) return {};
    return {reinterpret_cast<const char*>(slot + 1), slot[0]};
}

// Decodes the first character by its lead byte, checking that the slot holds enough bytes: C3 A9
// gives 0xE9. An empty cell gives 0, not a space.
uint32_t cell_base_codepoint(int32_t cp, const Grapheme_Pool& pool) {
    if (cp >= 0) return (uint32_t)cp;
    const uint8_t* slot = grapheme_slot(pool, cell_pool_index(cp));
    if (!slot || slot[0] == 0) return 0x20;
    size_t n = slot[0];
    const uint8_t* s = slot + 1;
    uint8_t b = s[0];
    if (b < 0x80) return b;
    if ((b & 0xE0) == 0xC0 && n >= 2) return ((b & 0x1Fu) << 6) | (s[1] & 0x3Fu);
    if ((b & 0xF0) == 0xE0 && n >= 3)
        return ((b & 0x0Fu) << 12) | ((s[1] & 0x3Fu) << 6) | (s[2] & 0x3Fu);
    if ((b & 0xF8) == 0xF0 && n >= 4)
        return ((b & 0x07u) << 18) | ((s[1] & 0x3Fu) << 12) | ((s[2] & 0x3Fu) << 6) |
               (s[3] & 0x3Fu);
    return 0xFFFD;
}

} // namespace term
