// Heap of one machine: allocation, texts, lists, maps, comparisons and the collector.
// Entry points in heap.h; covered by tools/zerk/core/test/heap_test.cpp.
#include "tools/zerk/core/heap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include "base/mem.h"

namespace zerk_core {

// Running out of memory ends the program: the machine has no way to go on without the block,
// and every caller of the heap relies on getting one. It is the script's failure, not the
// runtime's crash: a message and the status of an uncaught error, no crash record.
void out_of_memory() {
    // The message goes straight to descriptor 2 from a static array, which needs no allocation;
    // sizeof counts the closing zero, hence the - 1.
    static const char msg[] = "zerk: out of memory\n";
    (void)!write(2, msg, sizeof msg - 1);
    // _exit runs no exit handlers or static destructors, so nothing after this point can ask for
    // memory again.
    _exit(1);
}

namespace {

constexpr size_t k_chunk_size = 1 << 20;
// Sizes up to 512 bytes are cut from chunks in classes of 16 bytes (class 1 is 16, class 32 is
// 512); anything larger goes to the system allocator. Allocation, freeing and heap_destroy must
// all split at this same limit.
constexpr size_t k_small_limit = 512;
// 2^64 divided by the golden ratio: multiplying by it spreads nearby keys over the whole word.
constexpr uint64_t k_hash_mul = 0x9e3779b97f4a7c15ull;
// == goes this deep into lists and maps; deeper ones (or a list inside itself) are refused
// instead of overflowing the stack.
constexpr int k_max_compare_depth = 200;

size_t round16(size_t n) { return (n + 15) & ~size_t(15); }

// The system allocator's blocks are 16-byte aligned on the machines we run on.
static_assert(alignof(std::max_align_t) >= 16);

// Blocks past the size classes, and the chunks the classes are cut from, come from the
// process heap through the shared memory kit.
const base::Allocator k_system = base::heap_allocator();

// Never returns null. The rounding is repeated in sys_free, so a caller may free with either the
// size it asked for or the rounded one: 100 and 112 name the same block.
void* sys_alloc(size_t size) {
    size_t rounded = round16(size == 0 ? 16 : size);
    void* p = base::mem_alloc(k_system, rounded);
    if (!p) out_of_memory();
    return p;
}

void sys_free(void* p, size_t size) { base::mem_free(k_system, p, round16(size == 0 ? 16 : size)); }

// Blocks this large are mostly mapped fresh by the system for each request and unmapped when
// freed, so each page is faulted in again every time: a loop making a 100 MB text a round
// faulted 24,000 pages a round. The last one freed is kept for the next request of the same size,
// and given back at once when a large request of another size comes, so it never adds to the peak.
constexpr size_t k_spare_least = size_t(16) << 20;

// A large block given back to the system, and the room it held under a server's cap.
void large_release(Heap& h, void* p, size_t size) {
    sys_free(p, size);
    // Room is tracked only for blocks of at least k_room_least, the same test large_alloc makes
    // when it claims it. The min keeps room_held from going below zero.
    if (h.room && size >= Heap::k_room_least && h.room_held > 0) {
        int64_t n = std::min(int64_t(round16(size)), h.room_held);
        h.room_held -= n;
        h.room(h, -n);
    }
}

// Whatever the outcome, the spare slot is empty afterwards: the spare is either handed out or
// released before new memory is taken. A reused block still holds its old bytes.
void* large_alloc(Heap& h, size_t size) {
    if (h.spare) {
        void* p = h.spare;
        size_t had = h.spare_size;
        h.spare = nullptr;
        h.spare_size = 0;
        // large_free stores the spare's size rounded, so the request is rounded before the two are
        // compared.
        if (had == round16(size)) return p; // its room is held already
        large_release(h, p, had);
    }
    if (h.room && size >= Heap::k_room_least) {
        h.room(h, int64_t(round16(size)));
        h.room_held += int64_t(round16(size));
    }
    return sys_alloc(size);
}

// A block under 16 MB goes back at once. A larger one becomes the spare and keeps its claim on
// room until large_release runs for it.
void large_free(Heap& h, void* p, size_t size) {
    if (size < k_spare_least) {
        large_release(h, p, size);
        return;
    }
    // At most one block is kept, so the older spare has to leave before its pointer is
    // overwritten.
    if (h.spare) large_release(h, h.spare, h.spare_size);
    h.spare = p;
    h.spare_size = round16(size);
}

} // namespace

// Does nothing when there is no spare. Clearing the pointer afterwards matters, since large_alloc
// and heap_destroy would otherwise use or free the same block again.
void heap_give_back_spare(Vm* vm) {
    Heap& h = vm->heap;
    if (!h.spare) return;
    large_release(h, h.spare, h.spare_size);
    h.spare = nullptr;
    h.spare_size = 0;
}

namespace {

// cls is the block size in units of 16 bytes. A freed block of that class is taken first; only
// when there is none is a new one cut from the current chunk.
void* class_alloc(Heap& h, size_t cls) {
    if (void* p = h.free_lists[cls]) {
        // The first word of a free block holds the pointer to the next free block of its class, so
        // the lists need no memory of their own.
        void* next = *static_cast<void**>(p);
        h.free_lists[cls] = next;
        // Freed blocks lie scattered; fetching the next one now hides most of that miss.
        __builtin_prefetch(next, 1);
        return p;
    }
    size_t need = cls * 16;
    // What is left of the old chunk is abandoned when it is too short, at most 496 bytes. The
    // chunk itself stays in h.chunks until heap_destroy.
    if (h.chunk_left < need) {
        char* c = static_cast<char*>(sys_alloc(k_chunk_size));
        h.chunks.push_back(c);
        h.chunk_next = c;
        h.chunk_left = k_chunk_size;
    }
    void* p = h.chunk_next;
    h.chunk_next += need;
    h.chunk_left -= need;
    return p;
}

// Passing the threshold only raises a flag; no collection runs from here. That is why code in this
// heap can allocate while holding objects that no root refers to yet.
void note_growth(Heap& h, int64_t delta) {
    h.bytes += delta;
    if (h.bytes > h.threshold) h.collect_wanted = true;
}

// The block size an object was counted with when it was made; the same is subtracted when it
// is freed, so the live byte count never drifts.
int64_t block_bytes(const Obj* o) {
    // A size of 0 marks an object of 2 GiB or more, whose size doesn't fit the test in obj_new. It
    // is worked out again from the text's length, so len must stay as it was when the object was
    // counted.
    if (o->size != 0) return o->size;
    const Text_Obj* t = static_cast<const Text_Obj*>(o);
    return static_cast<int64_t>(sizeof(Text_Obj)) + t->len;
}

bool is_large(const Obj* o) { return o->size == 0 || o->size > k_small_limit; }

// Texts hash by their bytes and boxed ints by their number, because equal ones can be separate
// objects. Other values hash by the word itself.
uint64_t key_hash(Value k) {
    if (is_text(k)) return text_hash(as_text(k));
    uint64_t w = is_big_int(k) ? static_cast<uint64_t>(as_big_int(k)->value) : k;
    uint64_t h = w * k_hash_mul;
    // Callers keep only the low bits, while the multiplication mixes best into the high ones, so
    // the high half is folded down.
    return h ^ (h >> 32);
}

// Linear probing: with icap 8 a key whose slot 7 is taken goes on to slot 0. Entry numbers start
// at 1 because 0 means an empty slot. Duplicates aren't looked for, so the key must be new, and
// icap must be a power of two with at least one slot free.
void index_insert(uint32_t* index, int64_t icap, Value key, uint32_t entry_number) {
    uint64_t mask = static_cast<uint64_t>(icap) - 1;
    uint64_t slot = key_hash(key) & mask;
    while (index[slot] != 0) slot = (slot + 1) & mask;
    index[slot] = entry_number;
}

// Makes fresh tables for the live entries, which drops removed ones and keeps the order of
// insertion. Sizes follow count, not used: 8 live entries give ecap 16 and icap 32, while 8 used
// with 3 live stay at ecap 8 and only get compacted.
void map_rebuild(Vm* vm, Map_Obj* m) {
    Heap& h = vm->heap;
    int64_t ecap = m->count * 2 < 8 ? 8 : m->count * 2;
    // The index is a power of two, for masking, and at least twice ecap. So half its slots or more
    // stay empty, which is what ends every probe.
    int64_t icap = 8;
    while (icap < 2 * ecap) icap *= 2;
    auto* entries = static_cast<Map_Entry*>(block_alloc(h, static_cast<size_t>(ecap) * 16));
    auto* index = static_cast<uint32_t*>(block_alloc(h, static_cast<size_t>(icap) * 4));
    std::memset(index, 0, static_cast<size_t>(icap) * 4);
    int64_t n = 0;
    for (int64_t i = 0; i < m->used; ++i) {
        if (m->entries[i].key == k_removed) continue;
        entries[n] = m->entries[i];
        index_insert(index, icap, entries[n].key, static_cast<uint32_t>(n + 1));
        ++n;
    }
    // The old tables were read by the loop above and can go only now. A capacity of 0 means no
    // table was ever made.
    if (m->ecap) block_free(h, m->entries, static_cast<size_t>(m->ecap) * 16);
    if (m->icap) block_free(h, m->index, static_cast<size_t>(m->icap) * 4);
    // The difference can be zero or negative, when many entries had been removed and the new
    // tables are no larger.
    note_growth(h, (ecap - m->ecap) * 16 + (icap - m->icap) * 4);
    m->entries = entries;
    m->index = index;
    m->ecap = ecap;
    m->icap = icap;
    m->used = n;
    m->count = n;
}

// -1, 0 or 1 for i against f; 2 when f is NaN.
int cmp_int_float(int64_t i, double f) {
    if (f != f) return 2;
    // This is 2^63, one past the largest int64. Both range tests must come before the cast below,
    // which is undefined for a double that doesn't fit; -2^63 itself does fit and passes.
    if (f >= 9223372036854775808.0) return -1;
    if (f < -9223372036854775808.0) return 1;
    double t = std::trunc(f);
    int64_t ti = static_cast<int64_t>(t);
    // Whole parts are compared as ints, so no digit of a large i is lost by turning it into a
    // double. For 3 against 3.5 they tie at 3 and the fraction 0.5 gives -1; for -3 against -3.5
    // the fraction -0.5 gives 1.
    if (i != ti) return i < ti ? -1 : 1;
    double frac = f - t;
    if (frac > 0) return -1;
    if (frac < 0) return 1;
    return 0;
}

// Comparing the words rather than the kinds makes a small int and a boxed one the same type.
bool same_type_word(Value a, Value b) { return std::strcmp(type_word(a), type_word(b)) == 0; }

void gray(Vm* vm, Value v) {
    if (!is_obj(v)) return;
    Obj* o = as_obj(v);
    // Objects of another owner are neither marked nor followed. Stopping at marked ones puts each
    // object on the work list at most once, so cycles end.
    if (o->mark || o->owner != vm->owner) return;
    o->mark = 1;
    // Only these kinds refer to other values. The rest are finished as soon as they are marked.
    if (o->kind == Obj_Kind::List || o->kind == Obj_Kind::Map || o->kind == Obj_Kind::Function)
        vm->heap.gray.push_back(o);
}

// The object must already be off h.objects, since its first word is reused as a free-list link.
// Its tables go first, then its own block, because their pointers and capacities are read from it.
void obj_release(Vm* vm, Obj* o) {
    Heap& h = vm->heap;
    switch (o->kind) {
    case Obj_Kind::Secret: {
        Text_Obj* t = static_cast<Text_Obj*>(o);
        // Done before the block can be handed out again. Unlike a plain memset, explicit_bzero
        // isn't dropped by the compiler as a write nobody reads.
        explicit_bzero(t->bytes(), static_cast<size_t>(t->len));
        break;
    }
    case Obj_Kind::List: {
        List_Obj* l = static_cast<List_Obj*>(o);
        if (l->cap) {
            block_free(h, l->items, static_cast<size_t>(l->cap) * 8);
            h.bytes -= l->cap * 8;
        }
        break;
    }
    case Obj_Kind::Map: {
        Map_Obj* m = static_cast<Map_Obj*>(o);
        if (m->ecap) {
            block_free(h, m->entries, static_cast<size_t>(m->ecap) * 16);
            h.bytes -= m->ecap * 16;
        }
        if (m->icap) {
            block_free(h, m->index, static_cast<size_t>(m->icap) * 4);
            h.bytes -= m->icap * 4;
        }
        break;
    }
    default: break;
    }
    h.bytes -= block_bytes(o);
    if (is_large(o)) {
        large_free(h, o, static_cast<size_t>(block_bytes(o)));
        return;
    }
    // Read before the block is overwritten below. obj_new stored a multiple of 16 here, so
    // dividing by 16 gives the exact class.
    size_t size = o->size;
#ifdef KIVO_TEST_BUILD
    // A stale value pointing here shows at once in tests (a secret's bytes stay zero).
    std::memset(o, 0xdb, o->kind == Obj_Kind::Secret ? sizeof(Text_Obj) : size);
#endif
    *reinterpret_cast<void**>(o) = h.free_lists[size / 16];
    h.free_lists[size / 16] = o;
}

} // namespace

// The block's contents are undefined and it isn't added to h.bytes; callers report table growth
// themselves through note_growth.
void* block_alloc(Heap& h, size_t size) {
    if (size > k_small_limit) return large_alloc(h, size);
    return class_alloc(h, (size + 15) / 16);
}

// Blocks carry no size of their own. The caller must pass the size it allocated with, or the block
// lands in the wrong class or with the wrong allocator.
void block_free(Heap& h, void* p, size_t size) {
    if (size > k_small_limit) {
        large_free(h, p, size);
        return;
    }
    size_t cls = (size + 15) / 16;
    *static_cast<void**>(p) = h.free_lists[cls];
    h.free_lists[cls] = p;
}

// Fills in the header and links the object at the head of h.objects, where the sweep finds it.
// Everything past the header is left for the caller to set, before the next collection reads it.
Obj* obj_new(Vm* vm, size_t size, Obj_Kind kind) {
    Heap& h = vm->heap;
    Obj* o;
    int64_t counted;
    if (size > k_small_limit) {
        o = static_cast<Obj*>(large_alloc(h, size));
        o->size = size < (size_t(1) << 31) ? static_cast<uint32_t>(size) : 0;
        counted = static_cast<int64_t>(size);
    } else {
        // Small objects are counted at their class size: 40 bytes fall in class 3 and count as 48.
        // Large ones count at the exact size asked for.
        size_t cls = (size + 15) / 16;
        o = static_cast<Obj*>(class_alloc(h, cls));
        o->size = static_cast<uint32_t>(cls * 16);
        counted = o->size;
    }
    o->kind = kind;
    o->mark = 0;
    o->owner = vm->owner;
    o->pad_ = 0;
    o->link = h.objects;
    h.objects = o;
    note_growth(h, counted);
    return o;
}

// The text's bytes are not set; the caller fills all len of them. A hash of 0 means it hasn't been
// computed yet.
Text_Obj* text_alloc(Vm* vm, size_t len) {
    auto* t = static_cast<Text_Obj*>(obj_new(vm, sizeof(Text_Obj) + len, Obj_Kind::Text));
    t->hash = 0;
    t->count1 = 0;
    t->len = static_cast<int64_t>(len);
    return t;
}

// cap counts text bytes, without the header that space is kept for at the front of the block. The
// block isn't on h.objects or in h.bytes until text_build_finish turns it into an object.
void text_build_reserve(Text_Build& b, size_t cap) {
    if (cap <= b.cap) return;
    size_t old_size = b.block ? round16(sizeof(Text_Obj) + b.cap) : 0;
    size_t size = round16(sizeof(Text_Obj) + cap);
    void* p = base::mem_resize(k_system, b.block, old_size, size);
    if (!p) out_of_memory();
    b.block = static_cast<char*>(p);
    // Rounding may give a little more than was asked for. Since header plus cap is now a multiple
    // of 16, the old size can be recovered exactly at the next resize.
    b.cap = size - sizeof(Text_Obj);
}

void text_build_free(Text_Build& b) {
    if (b.block) sys_free(b.block, sizeof(Text_Obj) + b.cap);
    // The reset makes a second call harmless and leaves the builder ready for use again.
    b = Text_Build{};
}

// Turns the builder's block into a text and leaves the builder empty. len must not exceed the
// reserved capacity, and must be 0 when nothing was reserved.
Value text_build_finish(Vm* vm, Text_Build& b, size_t len) {
    size_t size = sizeof(Text_Obj) + len;
    // A small text has to be copied into a class block: obj_release picks the allocator by size
    // and would put a system block of 512 bytes or less on a free list.
    if (size <= k_small_limit || !b.block) {
        Value v = text_new(vm, b.block ? text_build_bytes(b) : "", len);
        text_build_free(b);
        return v;
    }
    // Shrinking a large block keeps it where it is; the object is then made as obj_new would.
    void* p = base::mem_resize(k_system, b.block, round16(sizeof(Text_Obj) + b.cap), round16(size));
    if (!p) out_of_memory();
    auto* t = static_cast<Text_Obj*>(p);
    // The heap owns the block from here on, so the builder must forget it or text_build_free would
    // free a live object.
    b = Text_Build{};
    Heap& h = vm->heap;
    t->size = size < (size_t(1) << 31) ? static_cast<uint32_t>(size) : 0;
    t->kind = Obj_Kind::Text;
    t->mark = 0;
    t->owner = vm->owner;
    t->pad_ = 0;
    t->link = h.objects;
    h.objects = t;
    t->hash = 0;
    t->count1 = 0;
    t->len = static_cast<int64_t>(len);
    note_growth(h, static_cast<int64_t>(size));
    return obj_value(t);
}

// The bytes are copied, so the source may go away afterwards; with len 0 it isn't read at all.
Value text_new(Vm* vm, const char* bytes, size_t len) {
    Text_Obj* t = text_alloc(vm, len);
    if (len) std::memcpy(t->bytes(), bytes, len);
    return obj_value(t);
}

uint32_t hash_bytes(const char* p, size_t n) {
    // Starting from the length tells apart texts that differ only in trailing zero bytes, which
    // the zero-padded tail would otherwise make alike.
    uint64_t h = static_cast<uint64_t>(n) * k_hash_mul;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8); // little-endian on the machines we run on
        h = (h ^ w) * k_hash_mul;
        h ^= h >> 29;
    }
    // The last 1 to 7 bytes are packed in the same byte order as the full words. Of 11 bytes, 8 go
    // through the loop above and 3 are placed here at shifts 0, 8 and 16.
    if (i < n) {
        uint64_t w = 0;
        for (size_t j = 0; i + j < n; ++j)
            w |= static_cast<uint64_t>(static_cast<uint8_t>(p[i + j])) << (8 * j);
        h = (h ^ w) * k_hash_mul;
        h ^= h >> 29;
    }
    uint64_t x = h ^ (h >> 32);
    x *= k_hash_mul;
    // Setting the top bit keeps the result from ever being 0, the value text_hash takes for "not
    // computed".
    return static_cast<uint32_t>(x ^ (x >> 29)) | 0x80000000u;
}

// Computed on first use and kept in the object, so a text's bytes must not change once it has been
// hashed.
uint32_t text_hash(Text_Obj* t) {
    uint32_t h = cached_hash(t);
    if (h == 0) {
        h = hash_bytes(t->bytes(), static_cast<size_t>(t->len));
        cache_hash(t, h);
    }
    return h;
}

List_Obj* list_new(Vm* vm, int64_t cap) {
    auto* l = static_cast<List_Obj*>(obj_new(vm, sizeof(List_Obj), Obj_Kind::List));
    l->items = nullptr;
    l->len = 0;
    l->cap = 0;
    if (cap > 0) list_reserve(vm, l, cap);
    return l;
}

// n is the total capacity wanted, not the number of items to add. Capacity at least doubles: from
// 4, a wish for 5 gives 8 and one for 20 gives 20; an empty list starts at 4 or more. Pointers
// into the old items are invalid after growth.
void list_reserve(Vm* vm, List_Obj* l, int64_t n) {
    if (l->cap >= n) return;
    int64_t cap = l->cap * 2 > n ? l->cap * 2 : n;
    if (cap < 4) cap = 4;
    Heap& h = vm->heap;
    auto* items = static_cast<Value*>(block_alloc(h, static_cast<size_t>(cap) * 8));
    if (l->len) std::memcpy(items, l->items, static_cast<size_t>(l->len) * 8);
    if (l->cap) block_free(h, l->items, static_cast<size_t>(l->cap) * 8);
    note_growth(h, (cap - l->cap) * 8);
    l->items = items;
    l->cap = cap;
}

void list_append(Vm* vm, List_Obj* l, Value v) {
    if (l->len == l->cap) list_reserve(vm, l, l->len + 1);
    l->items[l->len++] = v;
}

Map_Obj* map_new(Vm* vm) {
    auto* m = static_cast<Map_Obj*>(obj_new(vm, sizeof(Map_Obj), Obj_Kind::Map));
    m->entries = nullptr;
    m->index = nullptr;
    // used counts the filled entries including removed ones, count only the live ones. Tables are
    // made by the first map_set; until then icap 0 tells map_find there is nothing to search.
    m->count = m->used = m->ecap = m->icap = 0;
    return m;
}

// The entry returned points into the table and is good only until a map_set rebuilds it.
Map_Entry* map_find(Map_Obj* m, Value key) {
    if (m->icap == 0) return nullptr;
    if (is_text(key)) return map_find_text(m, key);
    uint64_t mask = static_cast<uint64_t>(m->icap) - 1;
    uint64_t slot = key_hash(key) & mask;
    for (;;) {
        uint32_t e = m->index[slot];
        if (e == 0) return nullptr;
        Map_Entry* ent = &m->entries[e - 1];
        // A removed entry is stepped over, not taken for the end: keys that collided with it may
        // sit in later slots.
        if (ent->key != k_removed && keys_equal(ent->key, key)) return ent;
        slot = (slot + 1) & mask;
    }
}

// An existing key keeps its place and its original key object; only the value changes, and no
// rebuild happens.
void map_set(Vm* vm, Map_Obj* m, Value key, Value val) {
    if (Map_Entry* e = map_find(m, key)) {
        e->val = val;
        return;
    }
    // used includes removed entries, so a full table may be mostly dead; map_rebuild then compacts
    // instead of growing. It also makes the first tables, when both numbers are 0.
    if (m->used == m->ecap) map_rebuild(vm, m);
    m->entries[m->used] = {key, val};
    ++m->used;
    ++m->count;
    // used has just been raised, so it is the new entry's number counted from 1.
    index_insert(m->index, m->icap, key, static_cast<uint32_t>(m->used));
}

void map_set_text_key(Vm* vm, Map_Obj* m, std::string_view name, Value val) {
    // A new text is made on every call, even when the key exists; the map then keeps its old key
    // and this one is left to the collector.
    map_set(vm, m, text_new(vm, name), val);
}

bool map_remove(Map_Obj* m, Value key) {
    Map_Entry* e = map_find(m, key);
    if (!e) return false;
    // The index slot and the entry stay where they are, so probes for other keys still pass
    // through. The place is regained at the next map_rebuild, as used doesn't go down.
    e->key = k_removed;
    e->val = k_nil;
    --m->count;
    return true;
}

Fn_Obj* fn_new(Vm* vm, Proto* proto, int64_t builtin, int64_t ncap) {
    auto* f = static_cast<Fn_Obj*>(
        obj_new(vm, sizeof(Fn_Obj) + static_cast<size_t>(ncap) * 8, Obj_Kind::Function));
    f->proto = proto;
    f->builtin = builtin;
    f->ncap = ncap;
    // The slots are set to nil at once because the collector walks all ncap of them, whether or
    // not the caller has filled them.
    for (int64_t i = 0; i < ncap; ++i) f->caps()[i] = k_nil;
    return f;
}

// Ints that don't fit in the value word are boxed, a new object each time. Equal big ints can thus
// be different words and must be compared with keys_equal.
Value make_int(Vm* vm, int64_t i) {
    if (fits_small(i)) return make_small_int(i);
    auto* o = static_cast<Int_Obj*>(obj_new(vm, sizeof(Int_Obj), Obj_Kind::Int));
    o->value = i;
    return obj_value(o);
}

bool keys_equal(Value a, Value b) {
    // The same word means equal, except for NaN, which isn't equal even to itself.
    if (a == b) return !(is_float(a) && as_float(a) != as_float(a));
    bool fa = is_float(a), fb = is_float(b);
    // Compared as numbers rather than words, so 0.0 equals -0.0.
    if (fa && fb) return as_float(a) == as_float(b);
    if (!fa && !fb) {
        if (!is_obj(a) || !is_obj(b)) return false;
        Obj* oa = as_obj(a);
        Obj* ob = as_obj(b);
        if (oa->kind != ob->kind) return false;
        if (oa->kind == Obj_Kind::Int)
            return static_cast<Int_Obj*>(oa)->value == static_cast<Int_Obj*>(ob)->value;
        if (oa->kind == Obj_Kind::Text) {
            auto* ta = static_cast<Text_Obj*>(oa);
            auto* tb = static_cast<Text_Obj*>(ob);
            // The cached hashes settle most mismatches of equal length without reading the bytes;
            // memcmp still decides, as different texts can share a hash.
            return ta->len == tb->len && text_hash(ta) == text_hash(tb) &&
                   std::memcmp(ta->bytes(), tb->bytes(), static_cast<size_t>(ta->len)) == 0;
        }
        // Other kinds are equal as keys only when they are the same object, which the first line
        // has already answered.
        return false;
    }
    Value f = fa ? a : b;
    Value i = fa ? b : a;
    if (!is_int(i)) return false;
    return cmp_int_float(int_of(i), as_float(f)) == 0;
}

// Returns false only after setting an error; *equal has a meaning only when the result is true.
// Nil may be compared with anything.
bool values_equal(Vm* vm, Value a, Value b, int depth, bool* equal) {
    if (a == k_nil || b == k_nil) {
        *equal = a == b;
        return true;
    }
    if (is_number(a) && is_number(b)) {
        *equal = keys_equal(a, b);
        return true;
    }
    if (is_bool(a) && is_bool(b)) {
        *equal = a == b;
        return true;
    }
    if (is_obj(a) && is_obj(b) && as_obj(a)->kind == as_obj(b)->kind &&
        as_obj(a)->kind <= Obj_Kind::Secret) {
        if (depth > k_max_compare_depth) {
            set_err(vm, "these values go too deep to compare");
            return false;
        }
        switch (as_obj(a)->kind) {
        case Obj_Kind::List: {
            List_Obj* la = as_list(a);
            List_Obj* lb = as_list(b);
            *equal = false;
            if (la->len != lb->len) return true;
            for (int64_t i = 0; i < la->len; ++i) {
                bool eq;
                if (!values_equal(vm, la->items[i], lb->items[i], depth + 1, &eq)) return false;
                // The first difference ends the walk, so later items that can't be compared raise
                // no error: [1, "a"] against [2, 5] is just unequal, while [1, "a"] against [1, 5]
                // fails.
                if (!eq) return true;
            }
            *equal = true;
            return true;
        }
        case Obj_Kind::Map: {
            Map_Obj* ma = as_map(a);
            Map_Obj* mb = as_map(b);
            *equal = false;
            // With equal counts, finding every key of one map in the other is enough; the order of
            // insertion plays no part.
            if (ma->count != mb->count) return true;
            for (int64_t i = 0; i < ma->used; ++i) {
                const Map_Entry& e = ma->entries[i];
                if (e.key == k_removed) continue;
                Map_Entry* f = map_find(mb, e.key);
                if (!f) return true;
                bool eq;
                if (!values_equal(vm, e.val, f->val, depth + 1, &eq)) return false;
                if (!eq) return true;
            }
            *equal = true;
            return true;
        }
        case Obj_Kind::Function: *equal = a == b; return true;
        case Obj_Kind::Secret: {
            // Every byte is compared, so the time taken says nothing about where they differ.
            Text_Obj* ta = as_text(a);
            Text_Obj* tb = as_text(b);
            if (ta->len != tb->len) {
                *equal = false;
                return true;
            }
            unsigned diff = 0;
            // volatile makes the compiler read every byte instead of stopping early once the
            // outcome is known.
            const volatile char* pa = ta->bytes();
            const volatile char* pb = tb->bytes();
            for (int64_t i = 0; i < ta->len; ++i) diff |= static_cast<unsigned>(pa[i] ^ pb[i]);
            *equal = diff == 0;
            return true;
        }
        default: *equal = keys_equal(a, b); return true;
        }
    }
    set_err(vm, "%s and %s can't be compared", {a_type(a), a_type(b)});
    return false;
}

bool order(Vm* vm, Value a, Value b, bool or_equal, bool* result) {
    if (is_text(a) && is_text(b)) {
        std::string_view x = text_view(a), y = text_view(b);
        size_t n = x.size() < y.size() ? x.size() : y.size();
        int c = n ? std::memcmp(x.data(), y.data(), n) : 0;
        // Bytes decide first and length only breaks a tie, so "ab" comes before "abc" and "b"
        // after both.
        if (c != 0) *result = c < 0;
        else *result = or_equal ? x.size() <= y.size() : x.size() < y.size();
        return true;
    }
    if (is_list(a) && is_list(b)) {
        List_Obj* la = as_list(a);
        List_Obj* lb = as_list(b);
        int64_t n = la->len < lb->len ? la->len : lb->len;
        for (int64_t i = 0; i < n; ++i) {
            Value x = la->items[i], y = lb->items[i];
            if (!same_type_word(x, y)) return order(vm, x, y, false, result);
            bool eq;
            if (!values_equal(vm, x, y, 0, &eq)) return false;
            // The first unequal pair decides for the whole list. A strict comparison is enough,
            // since the two items are known to differ.
            if (!eq) return order(vm, x, y, false, result);
        }
        *result = or_equal ? la->len <= lb->len : la->len < lb->len;
        return true;
    }
    if (is_number(a) && is_number(b)) {
        bool fa = is_float(a), fb = is_float(b);
        int c;
        if (!fa && !fb) {
            int64_t x = int_of(a), y = int_of(b);
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else if (fa && fb) {
            double x = as_float(a), y = as_float(b);
            // When either side is NaN all three tests fail and c becomes 2, which makes every
            // ordering false.
            c = x < y ? -1 : (x > y ? 1 : (x == y ? 0 : 2));
        } else if (fa) {
            c = cmp_int_float(int_of(b), as_float(a));
            // The operands were passed the other way round, so the sign is turned back. The 2 for
            // NaN must stay: as -2 it would count as less.
            if (c != 2) c = -c;
        } else {
            c = cmp_int_float(int_of(a), as_float(b));
        }
        *result = c == 2 ? false : (or_equal ? c <= 0 : c < 0);
        return true;
    }
    set_err(vm, "%s and %s can't be put in order", {a_type(a), a_type(b)});
    return false;
}

bool compare_op(Vm* vm, Op op, Value a, Value b, bool* result) {
    switch (op) {
    case Op::LT: return order(vm, a, b, false, result);
    case Op::LE: return order(vm, a, b, true, result);
    // a > b is asked as b < a instead of negating a <= b; with NaN both are false, and a negation
    // would turn one of them true.
    case Op::GT: return order(vm, b, a, false, result);
    default: return order(vm, b, a, true, result);
    }
}

const char* type_word(Value v) {
    if (is_float(v)) return "float";
    if (is_small_int(v)) return "int";
    if (v == k_nil) return "nil";
    if (is_bool(v)) return "bool";
    if (!is_obj(v)) return "?";
    switch (as_obj(v)->kind) {
    case Obj_Kind::Text: return "text";
    case Obj_Kind::List: return "list";
    case Obj_Kind::Map: return "map";
    case Obj_Kind::Int: return "int";
    case Obj_Kind::Function: return "function";
    case Obj_Kind::Secret: return "secret";
    }
    return "?";
}

const char* a_type(Value v) {
    if (is_float(v)) return "a float";
    if (is_small_int(v)) return "an int";
    if (v == k_nil) return "nil";
    if (is_bool(v)) return "a bool";
    if (!is_obj(v)) return "a ?";
    switch (as_obj(v)->kind) {
    case Obj_Kind::Text: return "a text";
    case Obj_Kind::List: return "a list";
    case Obj_Kind::Map: return "a map";
    case Obj_Kind::Int: return "an int";
    case Obj_Kind::Function: return "a function";
    case Obj_Kind::Secret: return "a secret";
    }
    return "a ?";
}

// Marks from the roots, then frees what wasn't reached. Only the first live_regs registers count
// as roots, so a value held just in a higher register, or in a local variable of native code, is
// freed here.
void collect(Vm* vm, int64_t live_regs) {
    Heap& h = vm->heap;
    for (int64_t i = 0; i < live_regs; ++i) gray(vm, vm->regs[i]);
    for (Value v : vm->constants) gray(vm, v);
    gray(vm, vm->err_value);
    gray(vm, vm->last_caught);
    for (Value v : vm->one_char) gray(vm, v);
    for (Value v : vm->http_keys) gray(vm, v);
    for (Value v : vm->kept) gray(vm, v);
    // A work list takes the place of recursion, so deeply nested lists can't overflow the stack.
    while (!h.gray.empty()) {
        Obj* o = h.gray.back();
        h.gray.pop_back();
        switch (o->kind) {
        case Obj_Kind::List: {
            List_Obj* l = static_cast<List_Obj*>(o);
            for (int64_t i = 0; i < l->len; ++i) gray(vm, l->items[i]);
            break;
        }
        case Obj_Kind::Map: {
            Map_Obj* m = static_cast<Map_Obj*>(o);
            for (int64_t i = 0; i < m->used; ++i) {
                if (m->entries[i].key == k_removed) continue;
                gray(vm, m->entries[i].key);
                gray(vm, m->entries[i].val);
            }
            break;
        }
        case Obj_Kind::Function: {
            Fn_Obj* f = static_cast<Fn_Obj*>(o);
            for (int64_t i = 0; i < f->ncap; ++i) gray(vm, f->caps()[i]);
            break;
        }
        default: break;
        }
    }
    // link is the address of the pointer that leads to the current object, so unlinking works the
    // same at the head of the list and in the middle.
    Obj** link = &h.objects;
    while (Obj* o = *link) {
        __builtin_prefetch(o->link);
        if (o->mark) {
            o->mark = 0;
            link = &o->link;
        } else {
            *link = o->link;
            // Unlinking came first because obj_release may overwrite the link or give the block
            // away.
            obj_release(vm, o);
        }
    }
    if (h.collect_always) {
        // The byte count is never below 0, so any note_growth passes a threshold of -1.
        h.threshold = -1;
        h.collect_wanted = true; // stress mode: every safe point collects
    } else {
        // h.bytes is now what survived the sweep. With 100 MB live the next collection is wanted
        // past 200 MB, provided that isn't below k_first_threshold.
        h.threshold = std::max(2 * h.bytes, Heap::k_first_threshold);
        h.collect_wanted = false;
    }
}

// Frees everything without marking. Small blocks vanish with their chunks, so only those above
// k_small_limit are freed one by one; the chunks go last because small objects are still being
// read from them.
void heap_destroy(Vm* vm) {
    Heap& h = vm->heap;
    Obj* o = h.objects;
    while (o) {
        Obj* next = o->link;
        if (o->kind == Obj_Kind::List) {
            List_Obj* l = static_cast<List_Obj*>(o);
            // The same split as in block_alloc: 64 items are 512 bytes and lie in a chunk, 65 are
            // 520 and came from the system.
            if (l->cap * 8 > static_cast<int64_t>(k_small_limit))
                sys_free(l->items, static_cast<size_t>(l->cap) * 8);
        } else if (o->kind == Obj_Kind::Map) {
            Map_Obj* m = static_cast<Map_Obj*>(o);
            if (m->ecap * 16 > static_cast<int64_t>(k_small_limit))
                sys_free(m->entries, static_cast<size_t>(m->ecap) * 16);
            if (m->icap * 4 > static_cast<int64_t>(k_small_limit))
                sys_free(m->index, static_cast<size_t>(m->icap) * 4);
        } else if (o->kind == Obj_Kind::Secret) {
            Text_Obj* t = static_cast<Text_Obj*>(o);
            explicit_bzero(t->bytes(), static_cast<size_t>(t->len));
        }
        if (is_large(o)) sys_free(o, static_cast<size_t>(block_bytes(o)));
        o = next;
    }
    for (void* c : h.chunks) sys_free(c, k_chunk_size);
    h.chunks.clear();
    if (h.spare) sys_free(h.spare, h.spare_size);
    h.spare = nullptr;
    h.spare_size = 0;
    h.objects = nullptr;
    // These lists point into the chunks just freed, and must be empty before the heap could be
    // used again.
    for (auto& f : h.free_lists) f = nullptr;
    h.chunk_next = nullptr;
    h.chunk_left = 0;
    h.bytes = 0;
    h.gray.clear();
    // The loop above used sys_free, which doesn't touch room, so all that is still held is
    // returned in one call.
    if (h.room && h.room_held > 0) h.room(h, -h.room_held);
    h.room_held = 0;
}

// Counts the live bytes afresh with the same sums obj_release subtracts, for comparison with the
// running h.bytes. Free blocks, the spare and unfinished text builders are in neither.
int64_t heap_walk_bytes(Vm* vm) {
    int64_t total = 0;
    for (Obj* o = vm->heap.objects; o; o = o->link) {
        total += block_bytes(o);
        if (o->kind == Obj_Kind::List) total += static_cast<List_Obj*>(o)->cap * 8;
        if (o->kind == Obj_Kind::Map) {
            Map_Obj* m = static_cast<Map_Obj*>(o);
            total += m->ecap * 16 + m->icap * 4;
        }
    }
    return total;
}

} // namespace zerk_core
