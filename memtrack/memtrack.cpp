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
#include <dirent.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace memtrack {

namespace {

constexpr uint8_t kGuard_Fill = 0xA5;
constexpr uint8_t kPoison_Fill = 0xDF;
// Has to be a power of two, because slot_of masks with the capacity minus one. Doubling in
// blocks_grow keeps it so.
constexpr int64_t kFirst_Blocks = 1024;
// Freed blocks above this many bytes go straight back to the parent, which bounds the memory the
// freed list can hold on to.
constexpr int64_t kLargest_Kept = 65536;
constexpr int64_t kMax_Listed_Sites = 40;
// Sites known only by their callers are named up to this many (the largest first).
constexpr int64_t kMax_Named_Sites = 400;
// Two values of Block_Info::address that no real block has. Code that walks the table takes
// anything above kRemoved as a live block, so the two must stay the lowest values.
constexpr uintptr_t kEmpty = 0, kRemoved = 1;

// The place given for checks that the tracker starts itself. Its line is above 0, so report prints
// it as the place where the damage was seen.
const Location kHere{__FILE__, __LINE__, 0, "memtrack"};

Place_Proc g_place = nullptr;

// cap must be a power of two. Aligned addresses have zero low bits, and these stay zero through
// the multiplication, so the shift drops them before the mask picks the slot.
size_t slot_of(uintptr_t address, int64_t cap) {
    uint64_t h = uint64_t(address) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 16) & size_t(cap - 1);
}

// Lock held. Doubles the table (dropping removal marks); false when memory runs out.
bool blocks_grow(Tracker& t) {
    int64_t cap = t.blocks.len ? t.blocks.len * 2 : kFirst_Blocks;
    base::Array<Block_Info> fresh;
    fresh.alloc = base::heap_allocator();
    // A failure here leaves the old table as it was. The probing below relies on the new entries
    // reading as kEmpty.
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
    // The new table holds live blocks alone, so the count starts again from them, without the
    // removal marks it included before.
    t.block_used = used;
    return true;
}

// Lock held. The probe passes over removal marks and stops at an empty slot, and there is one
// because block_insert keeps at least a quarter of the table empty. The pointer is good until the
// table next grows, so callers that let go of the lock copy the entry first.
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
    // Used slots include removal marks, since these lengthen the probes just as live blocks do.
    // With 1024 slots the table grows when the 769th would be taken: 769 * 4 = 3076 is over 3072.
    // The test also makes the first table when init could not.
    if ((t.block_used + 1) * 4 > t.blocks.len * 3 && !blocks_grow(t)) return false;
    size_t mask = size_t(t.blocks.len - 1);
    size_t i = slot_of(info.address, t.blocks.len);
    while (t.blocks[int64_t(i)].address > kRemoved) i = (i + 1) & mask;
    // A slot that carried a removal mark is in the count already. The caller must not insert an
    // address that is present, as nothing here looks for one.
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

// The guard starts right behind the bytes the caller asked for, with no rounding, so a write one
// byte too far changes it.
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

// This is asked both when a block is made and when it goes back, so the guard option must not
// change while the tracker has blocks; the parent would be given a wrong size.
size_t extra(const Tracker& t) { return t.options.guard ? kGuard_Bytes : 0; }

// Lock held: a block goes back to the parent.
void give_back(Tracker& t, uintptr_t address, int64_t size, size_t align) {
    base::Allocator& p = t.parent;
    p.resize(p.state, reinterpret_cast<void*>(address), size_t(size) + extra(t), 0, align);
}

// The plain allocator interface on top of resize. The state is one of the tracker's handles, which
// brings the tag with it. No place is known on this path, so the records get an empty Location.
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
    // The tables take their memory from the C heap and not from the parent, so the tracker's own
    // storage does not show up among the blocks it counts.
    t.blocks.alloc = t.freed.alloc = t.errors.alloc = base::heap_allocator();
    std::lock_guard<std::mutex> lock(t.lock);
    // The result may be ignored: with an empty table the first insert tries again, and it is that
    // allocation which then fails.
    blocks_grow(t);
    // Room up front for the freed blocks kept; without it the list grows as blocks are freed.
    if (options.keep_freed > 0) (void)base::array_reserve(t.freed, options.keep_freed);
    t.tags[0] = "untagged";
    t.tag_count = 1;
    // Handles are filled for every possible tag, including those not added yet. They hold the
    // tracker's address, and allocators point at them, so a tracker must stay where it is after
    // this.
    for (int i = 0; i < kMax_Tags; ++i) t.handles[i] = Tag_Handle{&t, uint16_t(i)};
}

int tag_add(Tracker& t, const char* name) {
    std::lock_guard<std::mutex> lock(t.lock);
    if (t.tag_count >= kMax_Tags) return -1;
    // Just the pointer is stored, so the name has to live as long as the tracker. leaks also tells
    // tags apart by this pointer, not by the text.
    t.tags[t.tag_count] = name;
    return t.tag_count++;
}

// The tag must be one that tag_add gave, or 0. The allocator points into the tracker and must not
// be used after it is gone.
base::Allocator allocator(Tracker& t, int tag) {
    return base::Allocator{tracking_resize, &t.handles[tag]};
}

void* alloc(Tracker& t, int tag, size_t size, size_t align, bool zeroed, Location at) {
    if (tag < 0 || tag >= kMax_Tags) abort(); // a broken invariant, not bad input
    if (align < 1) align = 1;
    size_t total = size + extra(t);
    // The sum wraps for sizes near the top of size_t. Without this test a huge request would get a
    // tiny block.
    if (total < size) return nullptr;
    base::Allocator& p = t.parent;
    void* mem = p.resize(p.state, nullptr, 0, total, align);
    if (!mem) return nullptr;
    if (zeroed) memset(mem, 0, size);
    auto address = reinterpret_cast<uintptr_t>(mem);
    // The fills are done before the lock is taken, while no other thread knows of the block.
    if (t.options.guard) memset(static_cast<uint8_t*>(mem) + size, kGuard_Fill, kGuard_Bytes);
    std::lock_guard<std::mutex> lock(t.lock);
    // A block that cannot be recorded is not handed out, since its later free would look like a
    // foreign pointer. The allocation fails as if the parent had refused it.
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

// The tracked size, not the caller's, decides what is checked, filled and given back. Unknown
// addresses are sorted out first; then the block leaves the table and either returns to the parent
// or waits in the freed list, where late writes and second frees can be noticed.
void free_block(Tracker& t, void* p, size_t old_size, Location at) {
    if (!p) return;
    auto address = reinterpret_cast<uintptr_t>(p);
    std::unique_lock<std::mutex> lock(t.lock);
    Block_Info* b = block_find(t, address);
    if (!b) {
        // A second free is recognised while the block is still in the freed list. Once it has been
        // given back, the same address counts as unknown.
        for (const Freed_Block& f : t.freed) {
            if (f.address != address) continue;
            add_error(t, Error_Kind::Double_Free, address, f.size, f.made_at, at);
            return;
        }
        if (t.options.strict) {
            add_error(t, Error_Kind::Foreign_Pointer, address, int64_t(old_size), Location{}, at);
            return;
        }
        // Not a block of this tracker, so the parent gets the call with the caller's own size, and
        // the lock is not needed for it.
        lock.unlock();
        t.parent.resize(t.parent.state, p, old_size, 0, 1);
        return;
    }
    Block_Info info = *b;
    // A size of 0 from the caller means that it does not know the size, and nothing is compared.
    if (old_size > 0 && int64_t(old_size) != info.size)
        add_error(t, Error_Kind::Size_Mismatch, address, info.size, info.made_at, at);
    if (t.options.guard && !guard_intact(address, info.size))
        add_error(t, Error_Kind::Overrun, address, info.size, info.made_at, at);
    // A mark and not kEmpty: an empty slot would end the probe for blocks that were placed further
    // on because this slot was taken.
    b->address = kRemoved;
    t.live_bytes -= info.size;
    --t.live_blocks;
    if (t.options.poison && info.size > 0) memset(p, kPoison_Fill, size_t(info.size));
    if (t.options.keep_freed < 1 || info.size > kLargest_Kept) {
        give_back(t, address, info.size, info.alignment);
        return;
    }
    Freed_Block fresh{address, info.size, info.alignment, info.made_at, at};
    // Until the list is full, freed blocks are simply added. If the push fails for lack of memory,
    // the block takes the place of one already in the list instead, or goes back when there is
    // none.
    if (t.freed.len < t.options.keep_freed && base::array_push(t.freed, fresh)) return;
    if (t.freed.len == 0) {
        give_back(t, address, info.size, info.alignment);
        return;
    }
    if (t.ring_next < 0 || t.ring_next >= t.freed.len) abort(); // a broken invariant
    // The full list is used as a ring. With room for 4, the fifth freed block replaces entry 0,
    // the sixth entry 1, and after entry 3 comes 0 again. The block pushed out has its fill
    // checked one last time, because after give_back its memory may no longer be read.
    Freed_Block& old = t.freed[t.ring_next];
    if (t.options.poison && old.size > 0 && !poison_intact(old.address, old.size))
        add_error(t, Error_Kind::Use_After_Free, old.address, old.size, old.made_at, old.freed_at);
    give_back(t, old.address, old.size, old.alignment);
    old = fresh;
    t.ring_next = (t.ring_next + 1) % t.freed.len;
}

// A tracked block moves on every resize, even to a smaller size: a new one is made, the contents
// copied and the old one freed with all the checks of free_block. On failure the old block stays
// valid and null is returned.
void* resize(Tracker& t, int tag, void* old, size_t old_size, size_t new_size, size_t align,
             bool zeroed, Location at) {
    if (!old) return new_size ? alloc(t, tag, new_size, align, zeroed, at) : nullptr;
    if (new_size == 0) {
        free_block(t, old, old_size, at);
        return nullptr;
    }
    // The entry is copied under the lock, because another thread's allocation may rebuild the
    // table once it is released. The lock must be free again before alloc and free_block, which
    // take it themselves.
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
    // The block keeps its first tag, whichever handle asks for the resize, and its alignment can
    // grow but not shrink. Zeroing is left for later since the copy overwrites the front anyway.
    void* fresh = alloc(t, info.tag, new_size, std::max(align, info.alignment), false, at);
    if (!fresh) return nullptr;
    // The tracked size bounds the copy, so a wrong old_size cannot make it read past the block.
    // Growing from 10 to 16 bytes copies 10 and, if asked, zeroes the last 6.
    size_t keep = std::min(new_size, size_t(info.size));
    memcpy(fresh, old, keep);
    if (zeroed && new_size > keep) memset(static_cast<uint8_t*>(fresh) + keep, 0, new_size - keep);
    free_block(t, old, size_t(info.size), at);
    return fresh;
}

void free_all(Tracker& t, Location at) {
    std::lock_guard<std::mutex> lock(t.lock);
    // Nothing is released. The request is recorded as an error, with no block to name.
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

// The records are copied to a C heap array under the lock, and the vector is made after it is
// released. The vector uses the program's operator new; if that is served by this tracker, it
// would wait for a lock its own thread holds.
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

std::vector<Leak_Site> leaks(Tracker& t, bool held_too) {
    // Grouped on the C heap under the lock (no allocation through the tracker itself), then
    // copied out.
    base::Array<Leak_Site> sites;
    sites.alloc = base::heap_allocator();
    (void)base::array_reserve(sites, 64); // a first size; the list grows below
    {
        std::lock_guard<std::mutex> lock(t.lock);
        for (const Block_Info& b : t.blocks) {
            if (b.address <= kRemoved || (b.held && !held_too)) continue;
            Leak_Site* site = nullptr;
            const char* tag = t.tags[b.tag] ? t.tags[b.tag] : "";
            // Blocks belong to one site when tag, place and the whole list of callers agree. The
            // callers matter for blocks that come without a file and line, which would otherwise
            // all fall together.
            for (Leak_Site& s : sites)
                if (s.tag == tag && s.line == b.made_at.line && s.column == b.made_at.column &&
                    strcmp(s.file, b.made_at.file) == 0 &&
                    std::equal(s.callers, s.callers + kCallers, b.made_at.callers))
                    site = &s;
            if (!site) {
                Leak_Site fresh{b.made_at.file,
                                b.made_at.line,
                                b.made_at.column,
                                b.made_at.procedure,
                                tag,
                                0,
                                0,
                                {}};
                std::copy(b.made_at.callers, b.made_at.callers + kCallers, fresh.callers);
                // Without memory for a new site this block is left out of the list, and the others
                // still go on. The pointer taken next is used before another push can move the
                // array.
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
    // Both numbers are read under one lock, so they belong to the same moment.
    std::lock_guard<std::mutex> lock(t.lock);
    *bytes = t.live_bytes;
    *blocks = t.live_blocks;
}

namespace {

// A word that points into a block: the block's place in the list sorted by address; -1 none.
int64_t block_under(const base::Array<Block_Info*>& sorted, uintptr_t word) {
    Block_Info* const* begin = sorted.data;
    Block_Info* const* end = sorted.data + sorted.len;
    // Finds the first block that starts above the word; the one before it is the sole candidate,
    // as blocks do not overlap. Pointers into the middle of a block count. With a block of 32
    // bytes at 0x1000, the word 0x1010 gives its index and 0x1020 gives -1. An empty block is
    // treated as one byte long so that its own address still finds it.
    Block_Info* const* it = std::upper_bound(
        begin, end, word, [](uintptr_t w, const Block_Info* b) { return w < b->address; });
    if (it == begin) return -1;
    const Block_Info* b = *(it - 1);
    return word < b->address + uintptr_t(std::max<int64_t>(b->size, 1)) ? (it - begin) - 1 : -1;
}

// Reads memory that is not this program's own objects (other globals, their padding): the
// address checker's red zones round them are read too, on purpose. The lists live on the C
// heap, never the tracker (whose lock is held).
[[gnu::no_sanitize_address]] void scan_words(uintptr_t from, size_t size,
                                             const base::Array<Block_Info*>& sorted,
                                             base::Array<int64_t>& found) {
    // Rounds up to the first whole aligned word: with 8-byte words 0x1003 becomes 0x1008. Pointers
    // stored at unaligned places are therefore not seen.
    const uintptr_t first = (from + sizeof(uintptr_t) - 1) & ~uintptr_t(sizeof(uintptr_t) - 1);
    for (uintptr_t at = first; at + sizeof(uintptr_t) <= from + size; at += sizeof(uintptr_t)) {
        uintptr_t word = *reinterpret_cast<const volatile uintptr_t*>(at);
        int64_t k = block_under(sorted, word);
        // The flag is set together with the push, so a block enters the work list at most once and
        // rings of blocks that point at each other come to an end. If the push fails, the block
        // stays unmarked and may be listed as a leak.
        if (k >= 0 && !sorted[k]->held && base::array_push(found, k)) sorted[k]->held = true;
    }
}

} // namespace

// Finds the blocks that can still be reached, in the manner of a marking collector: words in the
// roots lead to blocks, and words in those blocks lead to more. Any word with a fitting value
// counts as a pointer, so a chance number can keep a block marked. leaks reads the flags
// afterwards.
void mark_held(Tracker& t, const Root* roots, size_t count) {
    std::lock_guard<std::mutex> lock(t.lock);
    base::Array<Block_Info*> sorted;
    sorted.alloc = base::heap_allocator();
    base::Array<int64_t> work;
    work.alloc = base::heap_allocator();
    for (Block_Info& b : t.blocks)
        if (b.address > kRemoved) {
            // Flags from an earlier pass are cleared, since what was reachable then may not be
            // now. The pointers kept in sorted stay valid because the lock is held and the table
            // cannot grow.
            b.held = false;
            if (!base::array_push(sorted, &b)) break;
        }
    std::sort(sorted.data, sorted.data + sorted.len,
              [](const Block_Info* a, const Block_Info* b) { return a->address < b->address; });
    for (size_t i = 0; i < count; ++i) scan_words(roots[i].address, roots[i].size, sorted, work);
    while (work.len > 0) {
        const Block_Info* b = sorted[work[work.len - 1]];
        // Taken off before the scan, which pushes onto the same list. If a root points to A and A
        // to B, the scan of A adds B, and B is scanned in a later round.
        --work.len;
        scan_words(b->address, size_t(b->size), sorted, work);
    }
    base::array_free(sorted);
    base::array_free(work);
}

// An empty string means there is nothing to tell, and process_exit_leaks depends on that. With
// held_left_out true, mark_held must have run before, as the held flags come from there.
std::string report(Tracker& t, const char* name, bool held_left_out) {
    check(t, kHere);
    // The blocks held by design are neither listed nor counted.
    std::vector<Leak_Site> sites = leaks(t, !held_left_out);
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
    // The tracker's totals include held blocks, so for this form they are added up again from the
    // sites that are left.
    if (held_left_out) {
        blocks = bytes = 0;
        for (const Leak_Site& s : sites) blocks += s.blocks, bytes += s.bytes;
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
    // The sites known by their callers are named (at once, as many as kMax_Named_Sites), and
    // sites that come out at the same place are listed as one.
    const size_t named = std::min(sites.size(), size_t(kMax_Named_Sites));
    // One flat array with kCallers entries for each named site, so caller k of site i is at i *
    // kCallers + k in both addresses and places. This lets the place procedure be called once for
    // all of them.
    std::vector<const void*> addresses(named * kCallers);
    for (size_t i = 0; i < named; ++i)
        std::copy(sites[i].callers, sites[i].callers + kCallers, &addresses[i * kCallers]);
    std::vector<Place> places(addresses.size());
    Place_Proc place = __atomic_load_n(&g_place, __ATOMIC_ACQUIRE);
    if (place && !addresses.empty()) place(addresses.data(), addresses.size(), places.data());
    struct Listed {
        std::string file;
        int32_t line, column;
        const char* tag;
        int64_t bytes, blocks;
    };
    std::vector<Listed> list;
    for (size_t i = 0; i < sites.size(); ++i) {
        const Leak_Site& s = sites[i];
        Listed l{s.file, s.line, s.column, s.tag, s.bytes, s.blocks};
        if (s.line == 0 && s.callers[0]) {
            // Its first caller in the program's own code; its innermost address unnamed.
            snprintf(line, sizeof line, "%p", s.callers[0]);
            l.file = line;
            for (int k = 0; i < named && k < kCallers && s.callers[k]; ++k) {
                const Place& p = places[i * kCallers + size_t(k)];
                if (!p.own) continue;
                l.file = p.file;
                l.line = p.line;
                break;
            }
        }
        // Different call stacks can resolve to the same line, so entries are joined here and their
        // sums grow. That is why the list is sorted a second time below.
        auto same = std::find_if(list.begin(), list.end(), [&](const Listed& o) {
            return o.line == l.line && o.column == l.column && o.tag == l.tag && o.file == l.file;
        });
        if (same == list.end()) {
            list.push_back(std::move(l));
        } else {
            same->bytes += l.bytes;
            same->blocks += l.blocks;
        }
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Listed& a, const Listed& b) { return a.bytes > b.bytes; });
    for (size_t i = 0; i < list.size(); ++i) {
        // With 45 sites, 40 are printed and the line says 5 more.
        if (int64_t(i) == kMax_Listed_Sites) {
            snprintf(line, sizeof line, "  ... %lld more sites\n", (long long)(list.size() - i));
            out += line;
            break;
        }
        const Listed& l = list[i];
        snprintf(line, sizeof line, "  leak  %8lld bytes in %5lld blocks  %s:%d:%d  [%s]\n",
                 (long long)l.bytes, (long long)l.blocks, l.file.c_str(), l.line, l.column, l.tag);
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
    // More errors can be counted than recorded: with 70 counted and 64 kept, 6 are mentioned here.
    if (count > int64_t(errs.size())) {
        snprintf(line, sizeof line, "  ... %lld more errors\n",
                 (long long)(count - int64_t(errs.size())));
        out += line;
    }
    return out;
}

void destroy(Tracker& t) {
    std::lock_guard<std::mutex> lock(t.lock);
    // Just the freed blocks still kept go back to the parent. Blocks that are live remain with
    // whoever holds them, and the tracker forgets them.
    for (const Freed_Block& f : t.freed) give_back(t, f.address, f.size, f.alignment);
    base::array_free(t.freed);
    base::array_free(t.blocks);
    base::array_free(t.errors);
    t.block_used = 0;
    t.ring_next = 0;
}

// ---- the process-wide tracker ----

namespace {

// The stacks of the process's other threads as roots: from each one's stack pointer (as the
// kernel shows it for a thread waiting in a call) to the end of the mapping that holds it,
// where the thread's own thread-local data lies too. A detached thread that is still running
// holds its blocks there. Read with the C library alone (nothing made through the tracker).
void thread_stack_roots(base::Array<Root>& roots) {
    DIR* d = opendir("/proc/self/task");
    if (!d) return;
    const long self = long(syscall(SYS_gettid));
    base::Array<uintptr_t> sps;
    sps.alloc = base::heap_allocator();
    while (dirent* e = readdir(d)) {
        long tid = strtol(e->d_name, nullptr, 10);
        // The entries "." and ".." turn into 0 and are passed over. The calling thread is left out
        // as well, so a block that just its own stack points to is not taken as held.
        if (tid <= 0 || tid == self) continue;
        char path[64], text[512];
        snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, text, sizeof text - 1);
        close(fd);
        if (n <= 0) continue;
        text[n] = 0;
        // "NR A1 A2 A3 A4 A5 A6 SP PC"; a running thread has none.
        const char* fields[9] = {};
        int count = 0;
        for (char* at = text; *at && count < 9;) {
            while (*at == ' ') ++at;
            if (!*at || *at == '\n') break;
            fields[count++] = at;
            while (*at && *at != ' ' && *at != '\n') ++at;
        }
        // Field 7, counted from 0, is the stack pointer. A line with fewer than nine fields gives
        // none, and that thread's stack is not scanned.
        if (count == 9) (void)base::array_push(sps, uintptr_t(strtoull(fields[7], nullptr, 16)));
    }
    closedir(d);
    if (sps.len > 0) {
        if (FILE* maps = fopen("/proc/self/maps", "re")) {
            char line[512];
            while (fgets(line, sizeof line, maps)) {
                unsigned long lo = 0, hi = 0;
                if (sscanf(line, "%lx-%lx", &lo, &hi) != 2) continue;
                for (uintptr_t sp : sps)
                    if (sp >= lo && sp < hi) {
                        // The red zone below the pointer belongs to the stack too.
                        uintptr_t from = sp - std::min<uintptr_t>(sp - lo, 128);
                        (void)base::array_push(roots, Root{from, size_t(hi - from)});
                    }
            }
            fclose(maps);
        }
    }
    base::array_free(sps);
}

Tracker* g_process = nullptr;
bool g_list_leaks = false;

} // namespace

bool process_start(const char* value) {
    // A second call changes nothing and returns true. A missing or empty value leaves tracking
    // off.
    if (g_process || !value || !*value) return g_process != nullptr;
    // Lives until the process ends: blocks it handed out may be freed until the very last.
    auto* t = static_cast<Tracker*>(calloc(1, sizeof(Tracker)));
    if (!t) return false;
    new (t) Tracker();
    Options o;
    o.max_errors = 64;
    init(*t, base::heap_allocator(), o);
    g_list_leaks = strcmp(value, "leaks") == 0;
    // Stored last, with release order, so a thread that gets the pointer from process_tracker also
    // sees the finished tracker and g_list_leaks.
    __atomic_store_n(&g_process, t, __ATOMIC_RELEASE);
    return true;
}

Tracker* process_tracker() { return __atomic_load_n(&g_process, __ATOMIC_ACQUIRE); }

void place_proc_set(Place_Proc proc) { __atomic_store_n(&g_place, proc, __ATOMIC_RELEASE); }

// Returns the given status when nothing is reported, and 70 after printing leaks or errors. The
// order is fixed: collect the roots, mark what they reach, then report.
int process_exit_leaks(const char* name, int status) {
    Tracker* t = process_tracker();
    if (!t) return status;
    // The roots: the writable segments of the program and of every library it loaded (on the
    // C heap: nothing the report makes is in the tracker while it looks).
    base::Array<Root> roots;
    roots.alloc = base::heap_allocator();
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* out = static_cast<base::Array<Root>*>(data);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                // Writable load segments hold the globals that can contain pointers. The segment's
                // address is relative, so the object's load address is added to it.
                if (h.p_type == PT_LOAD && (h.p_flags & PF_W))
                    (void)base::array_push(
                        *out, Root{uintptr_t(info->dlpi_addr + h.p_vaddr), size_t(h.p_memsz)});
            }
            // Zero tells dl_iterate_phdr to go on to the next object.
            return 0;
        },
        &roots);
    thread_stack_roots(roots);
    mark_held(*t, roots.data, size_t(roots.len));
    base::array_free(roots);
    char title[256];
    snprintf(title, sizeof title, "%s: memtrack", name);
    std::string text = report(*t, title, true);
    if (text.empty()) return status;
    (void)base::write_all(2, text);
    return 70;
}

// Unlike process_exit_leaks, this fails the process for errors alone. Blocks still live do not
// change the status; their totals are printed when tracking was started with the value "leaks".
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
