// The leak tracker. One mutex per tracker guards its tables and counters; the parent is asked
// for memory before the lock is taken and given blocks back while it is held, so a parent must
// never call back into the tracker. The tables live on the C heap.
// Covered by memtrack/test/memtrack_test.cpp and memtrack/test/memtrack_tsan.cpp.
#include "memtrack/memtrack.h"

#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace memtrack {

namespace {

constexpr uint8_t kGuard_Fill = 0xA5;
constexpr uint8_t kPoison_Fill = 0xDF;
constexpr int64_t kFirst_Blocks = 1024;
constexpr int64_t kLargest_Kept = 65536;
constexpr int64_t kMax_Listed_Sites = 40;
constexpr uintptr_t kEmpty = 0, kRemoved = 1;

const Location kHere{__FILE__, __LINE__, 0, "memtrack"};

size_t slot_of(uintptr_t address, int64_t cap) {
    uint64_t h = uint64_t(address) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 16) & size_t(cap - 1);
}

// Lock held. Doubles the table (dropping removal marks); false when memory runs out.
bool blocks_grow(Tracker& t) {
    int64_t cap = t.blocks.len ? t.blocks.len * 2 : kFirst_Blocks;
    base::Array<Block_Info> fresh;
    fresh.alloc = base::heap_allocator();
    if (!base::array_resize(fresh, cap)) return false;
    int64_t used = 0;
    for (const Block_Info& b : t.blocks) {
        if (b.address <= kRemoved) continue;
        size_t i = slot_of(b.address, cap);
        while (fresh[int64_t(i)].address != kEmpty) i = (i + 1) & size_t(cap - 1);
        fresh[int64_t(i)] = b;
        ++used;
    }
    base::array_free(t.blocks);
    t.blocks = fresh;
    t.block_used = used;
    return true;
}

Block_Info* block_find(Tracker& t, uintptr_t address) {
    if (t.blocks.len == 0) return nullptr;
    size_t mask = size_t(t.blocks.len - 1);
    for (size_t i = slot_of(address, t.blocks.len);; i = (i + 1) & mask) {
        Block_Info& b = t.blocks[int64_t(i)];
        if (b.address == kEmpty) return nullptr;
        if (b.address == address) return &b;
    }
}

bool block_insert(Tracker& t, const Block_Info& info) {
    if ((t.block_used + 1) * 4 > t.blocks.len * 3 && !blocks_grow(t)) return false;
    size_t mask = size_t(t.blocks.len - 1);
    size_t i = slot_of(info.address, t.blocks.len);
    while (t.blocks[int64_t(i)].address > kRemoved) i = (i + 1) & mask;
    if (t.blocks[int64_t(i)].address == kEmpty) ++t.block_used;
    t.blocks[int64_t(i)] = info;
    return true;
}

// Lock held.
void add_error(Tracker& t, Error_Kind kind, uintptr_t address, int64_t size, Location made,
               Location seen) {
    ++t.error_count;
    int64_t max = t.options.max_errors > 0 ? t.options.max_errors : 64;
    // Counted always; the record is kept while there is room and memory for it.
    if (t.errors.len < max)
        (void)base::array_push(t.errors, Track_Error{kind, address, size, made, seen});
}

bool guard_intact(uintptr_t address, int64_t size) {
    const auto* g = reinterpret_cast<const uint8_t*>(address) + size;
    for (size_t i = 0; i < kGuard_Bytes; ++i)
        if (g[i] != kGuard_Fill) return false;
    return true;
}

bool poison_intact(uintptr_t address, int64_t size) {
    const auto* p = reinterpret_cast<const uint8_t*>(address);
    for (int64_t i = 0; i < size; ++i)
        if (p[i] != kPoison_Fill) return false;
    return true;
}

size_t extra(const Tracker& t) { return t.options.guard ? kGuard_Bytes : 0; }

// Lock held: a block goes back to the parent.
void give_back(Tracker& t, uintptr_t address, int64_t size, size_t align) {
    base::Allocator& p = t.parent;
    p.resize(p.state, reinterpret_cast<void*>(address), size_t(size) + extra(t), 0, align);
}

void* tracking_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    auto* h = static_cast<Tag_Handle*>(state);
    return resize(*h->tracker, h->tag, old, old_size, new_size, align, false, Location{});
}

} // namespace

const char* error_text(Error_Kind k) {
    switch (k) {
    case Error_Kind::Double_Free: return "freed twice";
    case Error_Kind::Foreign_Pointer:
        return "freed but never allocated here (the wrong allocator?)";
    case Error_Kind::Overrun: return "written past its end";
    case Error_Kind::Use_After_Free: return "written after it was freed";
    case Error_Kind::Size_Mismatch: return "freed or resized with a size that is not its own";
    case Error_Kind::Free_All_Asked: return "free_all asked of a tracking allocator";
    }
    return "";
}

void init(Tracker& t, base::Allocator parent, const Options& options) {
    if (!parent.resize) parent = base::heap_allocator();
    t.parent = parent;
    t.options = options;
    t.blocks.alloc = t.freed.alloc = t.errors.alloc = base::heap_allocator();
    std::lock_guard<std::mutex> lock(t.lock);
    blocks_grow(t);
    // Room up front for the freed blocks kept; without it the list grows as blocks are freed.
    if (options.keep_freed > 0) (void)base::array_reserve(t.freed, options.keep_freed);
    t.tags[0] = "untagged";
    t.tag_count = 1;
    for (int i = 0; i < kMax_Tags; ++i) t.handles[i] = Tag_Handle{&t, uint16_t(i)};
}

int tag_add(Tracker& t, const char* name) {
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.tag_count >= kMax_Tags) return -1;
    t.tags[t.tag_count] = name;
    return t.tag_count++;
}

base::Allocator allocator(Tracker& t, int tag) {
    return base::Allocator{tracking_resize, &t.handles[tag]};
}

void* alloc(Tracker& t, int tag, size_t size, size_t align, bool zeroed, Location at) {
    if (tag < 0 || tag >= kMax_Tags) abort(); // a broken invariant, not bad input
    if (align < 1) align = 1;
    size_t total = size + extra(t);
    if (total < size) return nullptr;
    base::Allocator& p = t.parent;
    void* mem = p.resize(p.state, nullptr, 0, total, align);
    if (!mem) return nullptr;
    if (zeroed) memset(mem, 0, size);
    auto address = reinterpret_cast<uintptr_t>(mem);
    if (t.options.guard) memset(static_cast<uint8_t*>(mem) + size, kGuard_Fill, kGuard_Bytes);
    std::lock_guard<std::mutex> lock(t.lock);
    if (!block_insert(t, Block_Info{address, int64_t(size), align, uint16_t(tag), at})) {
        give_back(t, address, int64_t(size), align);
        return nullptr;
    }
    ++t.allocations;
    t.live_bytes += int64_t(size);
    ++t.live_blocks;
    t.peak_bytes = std::max(t.peak_bytes, t.live_bytes);
    return mem;
}

void free_block(Tracker& t, void* p, size_t old_size, Location at) {
    if (!p) return;
    auto address = reinterpret_cast<uintptr_t>(p);
    std::unique_lock<std::mutex> lock(t.lock);
    Block_Info* b = block_find(t, address);
    if (!b) {
        for (const Freed_Block& f : t.freed) {
            if (f.address != address) continue;
            add_error(t, Error_Kind::Double_Free, address, f.size, f.made_at, at);
            return;
        }
        if (t.options.strict) {
            add_error(t, Error_Kind::Foreign_Pointer, address, int64_t(old_size), Location{}, at);
            return;
        }
        lock.unlock();
        t.parent.resize(t.parent.state, p, old_size, 0, 1);
        return;
    }
    Block_Info info = *b;
    if (old_size > 0 && int64_t(old_size) != info.size)
        add_error(t, Error_Kind::Size_Mismatch, address, info.size, info.made_at, at);
    if (t.options.guard && !guard_intact(address, info.size))
        add_error(t, Error_Kind::Overrun, address, info.size, info.made_at, at);
    b->address = kRemoved;
    t.live_bytes -= info.size;
    --t.live_blocks;
    if (t.options.poison && info.size > 0) memset(p, kPoison_Fill, size_t(info.size));
    if (t.options.keep_freed < 1 || info.size > kLargest_Kept) {
        give_back(t, address, info.size, info.alignment);
        return;
    }
    Freed_Block fresh{address, info.size, info.alignment, info.made_at, at};
    if (t.freed.len < t.options.keep_freed && base::array_push(t.freed, fresh)) return;
    if (t.freed.len == 0) {
        give_back(t, address, info.size, info.alignment);
        return;
    }
    if (t.ring_next < 0 || t.ring_next >= t.freed.len) abort(); // a broken invariant
    Freed_Block& old = t.freed[t.ring_next];
    if (t.options.poison && old.size > 0 && !poison_intact(old.address, old.size))
        add_error(t, Error_Kind::Use_After_Free, old.address, old.size, old.made_at, old.freed_at);
    give_back(t, old.address, old.size, old.alignment);
    old = fresh;
    t.ring_next = (t.ring_next + 1) % t.freed.len;
}

void* resize(Tracker& t, int tag, void* old, size_t old_size, size_t new_size, size_t align,
             bool zeroed, Location at) {
    if (!old) return new_size ? alloc(t, tag, new_size, align, zeroed, at) : nullptr;
    if (new_size == 0) {
        free_block(t, old, old_size, at);
        return nullptr;
    }
    Block_Info info{};
    bool known;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        Block_Info* b = block_find(t, reinterpret_cast<uintptr_t>(old));
        known = b != nullptr;
        if (b) info = *b;
    }
    if (!known) {
        if (t.options.strict) {
            std::lock_guard<std::mutex> lock(t.lock);
            add_error(t, Error_Kind::Foreign_Pointer, reinterpret_cast<uintptr_t>(old),
                      int64_t(old_size), Location{}, at);
            return nullptr;
        }
        return t.parent.resize(t.parent.state, old, old_size, new_size, align);
    }
    void* fresh = alloc(t, info.tag, new_size, std::max(align, info.alignment), false, at);
    if (!fresh) return nullptr;
    size_t keep = std::min(new_size, size_t(info.size));
    memcpy(fresh, old, keep);
    if (zeroed && new_size > keep) memset(static_cast<uint8_t*>(fresh) + keep, 0, new_size - keep);
    free_block(t, old, size_t(info.size), at);
    return fresh;
}

void free_all(Tracker& t, Location at) {
    std::lock_guard<std::mutex> lock(t.lock);
    add_error(t, Error_Kind::Free_All_Asked, 0, 0, Location{}, at);
}

void check(Tracker& t, Location at) {
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.options.guard)
        for (const Block_Info& b : t.blocks)
            if (b.address > kRemoved && !guard_intact(b.address, b.size))
                add_error(t, Error_Kind::Overrun, b.address, b.size, b.made_at, at);
    if (t.options.poison)
        for (const Freed_Block& f : t.freed)
            if (f.size > 0 && !poison_intact(f.address, f.size))
                add_error(t, Error_Kind::Use_After_Free, f.address, f.size, f.made_at, f.freed_at);
}

std::vector<Track_Error> errors(Tracker& t) {
    base::Array<Track_Error> copy;
    copy.alloc = base::heap_allocator();
    {
        std::lock_guard<std::mutex> lock(t.lock);
        // Without memory for the copy no record is listed; the report's count stays right.
        (void)base::array_append(copy, t.errors.data, t.errors.len);
    }
    std::vector<Track_Error> out(copy.begin(), copy.end());
    base::array_free(copy);
    return out;
}

std::vector<Leak_Site> leaks(Tracker& t) {
    // Grouped on the C heap under the lock (no allocation through the tracker itself), then
    // copied out.
    base::Array<Leak_Site> sites;
    sites.alloc = base::heap_allocator();
    (void)base::array_reserve(sites, 64); // a first size; the list grows below
    {
        std::lock_guard<std::mutex> lock(t.lock);
        for (const Block_Info& b : t.blocks) {
            if (b.address <= kRemoved) continue;
            Leak_Site* site = nullptr;
            const char* tag = t.tags[b.tag] ? t.tags[b.tag] : "";
            for (Leak_Site& s : sites)
                if (s.tag == tag && s.line == b.made_at.line && s.column == b.made_at.column &&
                    strcmp(s.file, b.made_at.file) == 0)
                    site = &s;
            if (!site) {
                Leak_Site fresh{b.made_at.file,
                                b.made_at.line,
                                b.made_at.column,
                                b.made_at.procedure,
                                tag,
                                0,
                                0};
                if (!base::array_push(sites, fresh)) continue;
                site = &sites.back();
            }
            site->bytes += b.size;
            ++site->blocks;
        }
    }
    std::vector<Leak_Site> out(sites.begin(), sites.end());
    base::array_free(sites);
    std::sort(out.begin(), out.end(),
              [](const Leak_Site& a, const Leak_Site& b) { return a.bytes > b.bytes; });
    return out;
}

int64_t error_count(Tracker& t) {
    std::lock_guard<std::mutex> lock(t.lock);
    return t.error_count;
}

void live(Tracker& t, int64_t* bytes, int64_t* blocks) {
    std::lock_guard<std::mutex> lock(t.lock);
    *bytes = t.live_bytes;
    *blocks = t.live_blocks;
}

std::string report(Tracker& t, const char* name) {
    check(t, kHere);
    std::vector<Leak_Site> sites = leaks(t);
    std::vector<Track_Error> errs = errors(t);
    int64_t blocks, bytes, count, peak, allocations;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        blocks = t.live_blocks;
        bytes = t.live_bytes;
        count = t.error_count;
        peak = t.peak_bytes;
        allocations = t.allocations;
    }
    std::string out;
    if (count == 0 && sites.empty()) return out;
    char line[1024];
    snprintf(
        line, sizeof line,
        "%s: %lld leaked blocks (%lld bytes), %lld errors; peak %lld bytes, %lld allocations\n",
        name, (long long)blocks, (long long)bytes, (long long)count, (long long)peak,
        (long long)allocations);
    out += line;
    for (size_t i = 0; i < sites.size(); ++i) {
        if (int64_t(i) == kMax_Listed_Sites) {
            snprintf(line, sizeof line, "  ... %lld more sites\n", (long long)(sites.size() - i));
            out += line;
            break;
        }
        const Leak_Site& s = sites[i];
        snprintf(line, sizeof line, "  leak  %8lld bytes in %5lld blocks  %s:%d:%d  [%s]\n",
                 (long long)s.bytes, (long long)s.blocks, s.file, s.line, s.column, s.tag);
        out += line;
    }
    for (const Track_Error& e : errs) {
        snprintf(line, sizeof line, "  error %s: block %llx of %lld bytes", error_text(e.kind),
                 (unsigned long long)e.address, (long long)e.size);
        out += line;
        if (e.made_at.line >= 1) {
            snprintf(line, sizeof line, ", made at %s:%d", e.made_at.file, e.made_at.line);
            out += line;
        }
        if (e.seen_at.line >= 1) {
            snprintf(line, sizeof line, ", seen at %s:%d", e.seen_at.file, e.seen_at.line);
            out += line;
        }
        out += '\n';
    }
    if (count > int64_t(errs.size())) {
        snprintf(line, sizeof line, "  ... %lld more errors\n",
                 (long long)(count - int64_t(errs.size())));
        out += line;
    }
    return out;
}

void destroy(Tracker& t) {
    std::lock_guard<std::mutex> lock(t.lock);
    for (const Freed_Block& f : t.freed) give_back(t, f.address, f.size, f.alignment);
    base::array_free(t.freed);
    base::array_free(t.blocks);
    base::array_free(t.errors);
    t.block_used = 0;
    t.ring_next = 0;
}

// ---- the process-wide tracker ----

namespace {

Tracker* g_process = nullptr;
bool g_list_leaks = false;

} // namespace

bool process_start(const char* value) {
    if (g_process || !value || !*value) return g_process != nullptr;
    // Lives until the process ends: blocks it handed out may be freed until the very last.
    auto* t = static_cast<Tracker*>(calloc(1, sizeof(Tracker)));
    if (!t) return false;
    new (t) Tracker();
    Options o;
    o.max_errors = 64;
    init(*t, base::heap_allocator(), o);
    g_list_leaks = strcmp(value, "leaks") == 0;
    __atomic_store_n(&g_process, t, __ATOMIC_RELEASE);
    return true;
}

Tracker* process_tracker() { return __atomic_load_n(&g_process, __ATOMIC_ACQUIRE); }

int process_exit(const char* name, int status) {
    Tracker* t = process_tracker();
    if (!t) return status;
    check(*t, kHere);
    if (error_count(*t) != 0) {
        (void)base::write_all(2, report(*t, (std::string(name) + ": memtrack").c_str()));
        return 70;
    }
    if (g_list_leaks) {
        int64_t bytes, blocks;
        live(*t, &bytes, &blocks);
        char line[256];
        snprintf(line, sizeof line, "%s: memtrack: held at exit: %lld bytes in %lld blocks\n", name,
                 (long long)bytes, (long long)blocks);
        (void)base::write_all(2, line);
    }
    return status;
}

} // namespace memtrack
