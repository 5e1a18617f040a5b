// The in-memory segment. Covered by kivofind/content/test/memseg_test.cpp and
// kivofind/content/test/index_test.cpp.
#include "kivofind/content/memseg.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/bytes.h"
#include "kivofind/content/seg_write.h"
#include "kivofind/content/segment.h"

namespace content {

namespace {

// Null when the system gives no room.
void* map_pages(size_t bytes) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

size_t page_round(size_t bytes) {
    const size_t page = 4096;
    return (bytes + page - 1) / page * page;
}

} // namespace

template <class T>
bool Page_Array<T>::grow(size_t min_cap) {
    // Sizes past half the address space cannot be mapped, nor doubled towards.
    const size_t most = std::min(max_bytes, std::numeric_limits<size_t>::max() / 4) / sizeof(T);
    if (min_cap > most) return false;
    size_t n = cap ? cap : 4096 / sizeof(T);
    while (n < min_cap) n *= 2;
    if (n > most) n = min_cap;
    const size_t old_bytes = page_round(cap * sizeof(T)), bytes = page_round(n * sizeof(T));
    if (bytes > max_bytes) return false;
    void* p = data ? mremap(data, old_bytes, bytes, MREMAP_MAYMOVE) : map_pages(bytes);
    if (p == MAP_FAILED || !p) return false;
    data = static_cast<T*>(p);
    cap = bytes / sizeof(T);
    if (huge && bytes >= (size_t(2) << 20)) madvise(p, bytes, MADV_HUGEPAGE);
    return true;
}

template <class T>
bool Page_Array<T>::assign_zero(size_t n) {
    // A fresh mapping reads as zeros without being written.
    release();
    if (n && !grow(n)) return false;
    size = n;
    return true;
}

template <class T>
void Page_Array<T>::fill_zero() {
    if (data) madvise(data, page_round(cap * sizeof(T)), MADV_DONTNEED);
}

template <class T>
void Page_Array<T>::discard() {
    fill_zero();
    size = 0;
}

template <class T>
void Page_Array<T>::release() {
    if (data) munmap(data, page_round(cap * sizeof(T)));
    data = nullptr;
    size = cap = 0;
}

template struct Page_Array<uint32_t>;
template struct Page_Array<Term_Entry>;
template struct Page_Array<char>;
template struct Page_Array<Mem_Doc>;

namespace {

// A block is placed on a huge page's boundary and asked to be held in one: pairs are recorded
// at random places all over the pool, and over 4 KiB pages most of them also missed the
// address translation cache. Null when the system gives no room.
uint8_t* pool_block_map() {
    const size_t bytes = size_t(1) << pool_block_bits;
    const size_t span = 2 * bytes; // bytes is a power of two
    uint8_t* const base = static_cast<uint8_t*>(map_pages(span));
    if (!base) return nullptr;
    uint8_t* const at =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(base) + bytes - 1) & ~(bytes - 1));
    if (at > base) munmap(base, size_t(at - base));
    if (at + bytes < base + span) munmap(at + bytes, size_t(base + span - (at + bytes)));
    madvise(at, bytes, MADV_HUGEPAGE);
    return at;
}

} // namespace

Pool_Block& Pool_Block::operator=(Pool_Block&& o) noexcept {
    if (this != &o) {
        this->~Pool_Block();
        p = o.p;
        o.p = nullptr;
    }
    return *this;
}

void Pool_Block::discard() {
    if (p) madvise(p, size_t(1) << pool_block_bits, MADV_DONTNEED);
}

Pool_Block::~Pool_Block() {
    if (p) munmap(p, size_t(1) << pool_block_bits);
}

namespace {

inline constexpr size_t first_slots = 4096;
inline constexpr size_t blocks_keep = 4; // posting pool blocks kept across commits (8 MiB)
inline constexpr uint32_t block_bytes = 1u << pool_block_bits;
// Pool offsets are 32-bit: the last block would end at 4 GiB, past the offsets' reach.
inline constexpr size_t most_blocks = (size_t(1) << 32) / block_bytes - 1;
// A pair is two varints, ten bytes at most: with the slices at least 12 bytes beside their
// links, its rest fits one new slice (512 bytes at most), in this block or at the next one's
// start. With this much room left before a pair or a term's first slice, recording never
// needs a block it cannot have half way.
inline constexpr uint32_t record_room = 2 * 512;

// The term number given for a term that could not be added.
inline constexpr uint32_t no_term = UINT32_MAX;

uint32_t slice_bytes(uint8_t level) { return 16u << (level < 5 ? level : 5); } // 16 ... 512

uint8_t* pool_at(Mem_Seg& m, uint32_t off) {
    return m.post_blocks[off >> pool_block_bits].p + (off & (block_bytes - 1));
}

uint32_t no_memory(Mem_Seg& m) {
    m.no_memory = true;
    return no_term;
}

[[gnu::noinline]] bool add_pool_block(Mem_Seg& m) {
    // A document that lost a pair is refused whole: no more tries for the rest of it.
    if (m.no_memory || m.post_blocks.size() >= std::min(m.max_pool_blocks, most_blocks))
        return false;
    uint8_t* const block = pool_block_map();
    if (!block) return false;
    m.post_blocks.emplace_back(block);
    return true;
}

// Whether the pool has record_room after what is handed out, adding a block when not.
[[gnu::always_inline]] inline bool pool_room(Mem_Seg& m) {
    return uint64_t(m.post_used) + record_room <= uint64_t(m.post_blocks.size()) * block_bytes ||
           add_pool_block(m);
}

// A new slice of the given level; its last 4 bytes are the link to the next. The room for it
// was made by pool_room before the pair or the term that needs it.
uint32_t new_slice(Mem_Seg& m, uint8_t level) {
    const uint32_t size = slice_bytes(level);
    const uint32_t block_end = ((m.post_used >> pool_block_bits) + 1) << pool_block_bits;
    if (m.post_used + size > block_end) m.post_used = block_end; // the next block's start
    const uint32_t at = m.post_used;
    m.post_used += size;
    return at;
}

void put_byte(Mem_Seg& m, Term_Entry& e, uint8_t b) {
    if (e.tail == e.slice_end) {
        const uint8_t level = uint8_t(e.level + 1 < 6 ? e.level + 1 : 5);
        const uint32_t next = new_slice(m, level);
        uint8_t* link = pool_at(m, e.slice_end);
        for (int k = 0; k < 4; ++k) link[k] = uint8_t(next >> (8 * k));
        e.level = level;
        e.tail = next;
        e.slice_end = next + slice_bytes(level) - 4;
    }
    *pool_at(m, e.tail++) = b;
}

// A varint that may cross into the term's next slice.
[[gnu::noinline]] void put_varint_slow(Mem_Seg& m, Term_Entry& e, uint32_t v) {
    while (v >= 0x80) {
        put_byte(m, e, uint8_t(v | 0x80));
        v >>= 7;
    }
    put_byte(m, e, uint8_t(v));
}

// Inlined into the recording loop: a pair is one or two of these, and as calls their state
// went through memory.
[[gnu::always_inline]] inline void put_varint(Mem_Seg& m, Term_Entry& e, uint32_t v) {
    if (e.slice_end - e.tail >= 5) { // room for any varint: no slice check per byte
        uint8_t* p = pool_at(m, e.tail);
        if (v < 0x4000) {
            // One byte or two, written alike: the second is written either way, and a
            // one-byte code's next code goes over it.
            const uint32_t two = v >= 0x80;
            p[0] = uint8_t(v | two << 7);
            p[1] = uint8_t(v >> 7);
            e.tail += 1 + two;
            return;
        }
        uint8_t* const start = p;
        for (; v >= 0x80; v >>= 7) *p++ = uint8_t(v | 0x80);
        *p++ = uint8_t(v);
        e.tail += uint32_t(p - start);
        return;
    }
    put_varint_slow(m, e, v);
}

// Reads a term's pairs back in arrival order.
struct Pair_Reader {
    Mem_Seg* m;
    uint32_t at, end, slice_end;
    uint8_t level;
    uint32_t doc, pos;
};

Pair_Reader pairs_of(Mem_Seg& m, const Term_Entry& e) {
    return {&m, e.head, e.tail, e.head + slice_bytes(0) - 4, 0, 0, 0};
}

// Out of line and the two below inlined into the commit's loop: as calls, the reader's state
// went through memory at every pair (about a tenth of the read-back's samples).
[[gnu::noinline]] uint8_t get_byte(Pair_Reader& r) {
    if (r.at == r.slice_end) {
        const uint8_t* link = pool_at(*r.m, r.slice_end);
        r.at = uint32_t(link[0]) | uint32_t(link[1]) << 8 | uint32_t(link[2]) << 16 |
               uint32_t(link[3]) << 24;
        r.level = uint8_t(r.level + 1 < 6 ? r.level + 1 : 5);
        r.slice_end = r.at + slice_bytes(r.level) - 4;
        // The next link is read at this slice's end: asked for now, it is there by then.
        if (r.slice_end < r.end) __builtin_prefetch(pool_at(*r.m, r.slice_end));
    }
    return *pool_at(*r.m, r.at++);
}

[[gnu::always_inline]] inline uint32_t get_varint(Pair_Reader& r) {
    if (r.slice_end - r.at >= 5) { // the whole varint lies before the link: read it in place
        const uint8_t* p = pool_at(*r.m, r.at);
        const uint32_t b0 = p[0], b1 = p[1];
        if (!(b0 & b1 & 0x80)) {
            // One or two bytes, nearly every code: which of them without a branch, as the two
            // come mixed and a branch on it was mispredicted about one time in six.
            const uint32_t two = b0 >> 7;
            r.at += 1 + two;
            return (b0 & 0x7F) | ((b1 & 0x7F) << 7 & (0u - two));
        }
        uint32_t v = 0;
        int n = 0;
        for (int shift = 0;; shift += 7) {
            const uint8_t b = p[n++];
            v |= uint32_t(b & 0x7F) << shift;
            if (!(b & 0x80)) break;
        }
        r.at += uint32_t(n);
        return v;
    }
    uint32_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = get_byte(r);
        v |= uint32_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// The next pair; false at the end. A pair of a new document is its document step with the low
// bit set and then its position; a pair of the same document is its position step, zig-zag
// coded, shifted left by one.
[[gnu::always_inline]] inline bool next_pair(Pair_Reader& r) {
    if (r.at == r.end) return false;
    const uint32_t v = get_varint(r);
    if (v & 1) {
        r.doc += v >> 1;
        r.pos = get_varint(r);
    } else {
        const uint32_t z = v >> 1;
        r.pos += (z >> 1) ^ (0u - (z & 1));
    }
    return true;
}

// Terms are short: whole words compared in place beat a call to memcmp.
inline bool same_bytes(const char* a, const char* b, size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n; --n)
        if (*a++ != *b++) return false;
    return true;
}

// Every term into the (zeroed) hash index at its stored hash.
void fill_table(Mem_Seg& m) {
    const size_t n = m.slots.size;
    for (uint32_t t = 0; t < m.terms.size; ++t) {
        size_t at = m.terms[t].hash & (n - 1);
        while (m.slots[at]) at = (at + 1) & (n - 1);
        m.slots[at] = t + 1;
    }
}

// False (and no table, filled again at the next growth) when the larger one cannot be had.
bool grow_table(Mem_Seg& m) {
    if (!m.slots.assign_zero(std::max(first_slots, 2 * m.slots.size))) return false;
    fill_table(m);
    return true;
}

// The term's number, added when new; h is its term_hash. no_term when it could not be added.
uint32_t term_number_at(Mem_Seg& m, std::string_view term, uint32_t h) {
    if (m.index_dropped) {
        fill_table(m);
        m.index_dropped = false;
    }
    if ((m.slots.empty() || 2 * m.terms.size >= m.slots.size) && !grow_table(m))
        return no_memory(m);
    const size_t mask = m.slots.size - 1;
    size_t at = h & mask;
    uint32_t t;
    for (;;) {
        const uint32_t v = m.slots[at];
        if (v == 0) {
            t = uint32_t(m.terms.size);
            if (!pool_room(m) || !m.terms.push_back(Term_Entry{})) return no_memory(m);
            if (!m.pool.append(term.data(), term.size())) {
                --m.terms.size;
                return no_memory(m);
            }
            const uint32_t head = new_slice(m, 0);
            Term_Entry& e = m.terms[t];
            e.offset = uint32_t(m.pool.size - term.size());
            e.hash = h;
            e.head = e.tail = head;
            e.slice_end = head + slice_bytes(0) - 4;
            e.length = uint16_t(term.size());
            m.slots[at] = t + 1;
            m.bytes += int64_t(term.size()) + 32;
            break;
        }
        const Term_Entry& e = m.terms[v - 1];
        if (e.hash == h && e.length == term.size() &&
            same_bytes(m.pool.data + e.offset, term.data(), term.size())) {
            t = v - 1;
            break;
        }
        at = (at + 1) & mask;
    }
    return t;
}

uint32_t term_number(Mem_Seg& m, std::string_view term) {
    return term_number_at(m, term, term_hash(term));
}

// The oldest waiting look-up done: its number's term number kept, and given to its hint when
// the hint still waits for it (the entry holding the hint may have been given to another word).
void look_up_oldest(Mem_Seg& m) {
    const uint32_t s = m.look_first++;
    const Mem_Seg::Look& l = m.looks[s % Mem_Seg::look_max];
    const uint32_t t = term_number_at(m, std::string_view(l.term, l.length), l.hash);
    m.looked_seq[s % Mem_Seg::pend_max] = s;
    m.looked_term[s % Mem_Seg::pend_max] = t;
    if (l.hint && *l.hint == (Mem_Seg::look_bit | s)) *l.hint = t + 1;
}

void look_up_all(Mem_Seg& m) {
    while (m.look_first != m.look_next) look_up_oldest(m);
}

// The number of a term whose hint (if any) held v, no term number: the term number when it is
// known now, or else look_bit | the number of the look-up that gives it.
[[gnu::noinline]] uint32_t term_later(Mem_Seg& m, std::string_view term, uint32_t* hint,
                                      uint32_t v) {
    if (v & Mem_Seg::look_bit) {
        const uint32_t s = v & ~Mem_Seg::look_bit;
        if (s - m.look_first < m.look_next - m.look_first) { // still waiting
            ++m.pend_looks;
            return v;
        }
        if (m.looked_seq[s % Mem_Seg::pend_max] == s &&
            m.looked_term[s % Mem_Seg::pend_max] != no_term) {
            const uint32_t t = m.looked_term[s % Mem_Seg::pend_max];
            *hint = t + 1;
            return t;
        }
        // Done too long ago: looked up again.
    }
    // Look-up numbers stay below look_bit; a segment that would use them all (some 2^31
    // pairs) looks its terms up at once.
    if (term.size() > Mem_Seg::look_term_bytes || m.look_next == Mem_Seg::look_bit) {
        look_up_all(m); // terms are still numbered in the order they came
        const uint32_t t = term_number(m, term);
        if (hint) *hint = t + 1;
        return t;
    }
    if (m.look_next - m.look_first == Mem_Seg::look_max) look_up_oldest(m);
    const uint32_t s = m.look_next++;
    Mem_Seg::Look& l = m.looks[s % Mem_Seg::look_max];
    l.hash = term_hash(term);
    l.length = uint32_t(term.size());
    l.hint = hint;
    std::memcpy(l.term, term.data(), term.size());
    if (!m.slots.empty() && !m.index_dropped) {
        const size_t mask = m.slots.size - 1;
        __builtin_prefetch(&m.slots[l.hash & mask]);
        // Half way, the slot asked for has come: the entry it names is asked for in turn.
        if (m.look_next - m.look_first > Mem_Seg::look_max / 2) {
            const Mem_Seg::Look& h = m.looks[(s - Mem_Seg::look_max / 2) % Mem_Seg::look_max];
            if (const uint32_t v = m.slots[h.hash & mask]; v && v <= m.terms.size)
                __builtin_prefetch(&m.terms[v - 1]);
        }
    }
    if (hint) *hint = Mem_Seg::look_bit | s;
    ++m.pend_looks;
    return Mem_Seg::look_bit | s;
}

[[gnu::always_inline]] inline void record(Mem_Seg& m, uint32_t t, uint32_t pos) {
    if (!pool_room(m)) [[unlikely]] {
        m.no_memory = true;
        return;
    }
    Term_Entry& e = m.terms[t];
    if (e.last_doc == m.current_doc + 1 && e.last_pos == pos) return;
    if (e.last_doc == m.current_doc + 1) {
        const uint32_t d = pos - e.last_pos;
        put_varint(m, e, ((d << 1) ^ (0u - (d >> 31))) << 1);
    } else {
        // Documents are numbered from 0, pairs of the first start from document 0.
        put_varint(m, e, (m.current_doc + 1 - e.last_doc - (e.last_doc ? 0 : 1)) << 1 | 1);
        put_varint(m, e, pos);
    }
    e.last_doc = m.current_doc + 1;
    e.last_pos = pos;
    m.bytes += 12; // the budget counts a pair as the flat list did, so commits fall as before
}

} // namespace

namespace {

// The gathered pairs without those of terms that could not be added; how many are left.
[[gnu::noinline]] uint32_t drop_lost_terms(Mem_Seg& m, uint32_t n) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (m.pend_term[i] != no_term) {
            m.pend_term[kept] = m.pend_term[i];
            m.pend_pos[kept++] = m.pend_pos[i];
        }
    return kept;
}

} // namespace

void ms_flush_pairs(Mem_Seg& m) {
    uint32_t n = m.pend_n;
    m.pend_n = 0;
    if (m.pend_looks) {
        look_up_all(m);
        for (uint32_t i = 0; i < n; ++i)
            if (const uint32_t v = m.pend_term[i]; v & Mem_Seg::look_bit)
                m.pend_term[i] = m.looked_term[(v & ~Mem_Seg::look_bit) % Mem_Seg::pend_max];
        m.pend_looks = 0;
    }
    if (m.no_memory) [[unlikely]]
        n = drop_lost_terms(m, n);
    // An entry is asked for 32 pairs ahead; 16 ahead, its entry is (nearly always) there and
    // the place its next pair goes is asked for. At 8 and 4 the entry had often not come when
    // its tail was read: recording took about 15% more samples.
    constexpr uint32_t entry_ahead = 32, tail_ahead = 16;
    for (uint32_t i = 0; i < n && i < entry_ahead; ++i)
        __builtin_prefetch(&m.terms[m.pend_term[i]]);
    for (uint32_t i = 0; i < n; ++i) {
        if (i + entry_ahead < n) __builtin_prefetch(&m.terms[m.pend_term[i + entry_ahead]]);
        if (i + tail_ahead < n)
            __builtin_prefetch(pool_at(m, m.terms[m.pend_term[i + tail_ahead]].tail), 1);
        record(m, m.pend_term[i], m.pend_pos[i]);
    }
}

void ms_emit(Mem_Seg& m, std::string_view term, uint32_t pos) {
    if (term.size() > UINT16_MAX) return; // no analyzer makes one; its length would not fit
    if (m.pend_n) ms_flush_pairs(m);
    const uint32_t t = term_number(m, term);
    if (t != no_term) record(m, t, pos);
}

base::Result<void, Seg_Error> ms_begin_doc(Mem_Seg& m) {
    if (m.pend_n) ms_flush_pairs(m); // left by an analysis that did not finish, as before
    m.current_doc = uint32_t(m.docs.size);
    m.positions = 0;
    m.no_memory = false;
    if (!m.docs.reserve(m.docs.size + 1)) {
        m.no_memory = true;
        return base::err(Seg_No_Memory);
    }
    return {};
}

std::string_view ms_doc_name(const Mem_Seg& m, uint32_t d) {
    return {m.name_pool.data + m.docs[d].name_off, m.docs[d].name_len};
}

namespace {

// The name table's slot for a name: the one holding it, or the empty one where it goes.
size_t name_slot(const Mem_Seg& m, std::string_view name, uint32_t h) {
    const size_t mask = m.name_slots.size / 2 - 1;
    for (size_t at = h & mask;; at = (at + 1) & mask) {
        const uint32_t d = m.name_slots[2 * at + 1];
        if (d == 0) return at;
        if (m.name_slots[2 * at] == h && ms_doc_name(m, d - 1) == name) return at;
    }
}

// False, the table as it was, when the larger one cannot be had.
bool grow_names(Mem_Seg& m) {
    const size_t n = std::max<size_t>(1024, m.name_slots.size); // slots, twice as many words
    Page_Array<uint32_t> old;
    std::swap(old.data, m.name_slots.data);
    std::swap(old.size, m.name_slots.size);
    std::swap(old.cap, m.name_slots.cap);
    if (!m.name_slots.assign_zero(2 * n)) {
        std::swap(old.data, m.name_slots.data);
        std::swap(old.size, m.name_slots.size);
        std::swap(old.cap, m.name_slots.cap);
        return false;
    }
    const size_t mask = n - 1;
    for (size_t i = 0; i < old.size; i += 2) {
        if (!old[i + 1]) continue;
        size_t at = old[i] & mask;
        while (m.name_slots[2 * at + 1]) at = (at + 1) & mask;
        m.name_slots[2 * at] = old[i];
        m.name_slots[2 * at + 1] = old[i + 1];
    }
    return true;
}

} // namespace

base::Result<void, Seg_Error> ms_add(Mem_Seg& m, std::string_view name, uint64_t value,
                                     uint64_t time, uint16_t flags, Lang lang) {
    if (m.pend_n) ms_flush_pairs(m);
    Mem_Doc d;
    d.name_off = uint32_t(m.name_pool.size);
    d.name_len = uint32_t(name.size());
    d.value = value;
    d.time = time;
    d.length = m.positions;
    d.flags = flags;
    d.lang = lang;
    // The newest document of a name is the one found by it.
    const size_t name_at = m.name_pool.size;
    const bool table_room = !m.name_slots.empty() && 4 * (m.names + 1) <= m.name_slots.size;
    const bool kept = !m.no_memory && (table_room || grow_names(m)) &&
                      m.name_pool.append(name.data(), name.size());
    if (!kept) {
        // Deleted, nameless: its pairs, recorded with its number, are never written.
        d.name_off = d.name_len = 0;
        d.deleted = true;
    }
    const uint32_t number = uint32_t(m.docs.size);
    if (!m.docs.push_back(d)) {
        m.name_pool.size = name_at; // ms_begin_doc was not asked first
        m.no_memory = true;
    }
    if (!kept || m.no_memory) return base::err(Seg_No_Memory);
    const uint32_t h = term_hash(name);
    const size_t at = name_slot(m, name, h);
    if (!m.name_slots[2 * at + 1]) ++m.names;
    m.name_slots[2 * at] = h;
    m.name_slots[2 * at + 1] = number + 1;
    m.bytes += int64_t(name.size()) + 64;
    ++m.live_docs;
    return {};
}

base::Result<void, Seg_Error> ms_add_text(Mem_Seg& m, std::string_view name, std::string_view text,
                                          uint64_t value, uint64_t time, uint16_t flags,
                                          Lang lang) {
    if (auto begun = ms_begin_doc(m); !begun) return begun;
    m.analyzer.huge_cache = true;
    analyze(m.analyzer, text, lang, sink_term_at, &m);
    Name_Sink ns;
    ns.inner = sink_term;
    ns.user = &m;
    analyze_name(m.analyzer, name, ns);
    return ms_add(m, name, value, time, flags, lang);
}

base::Result<void, Seg_Error> ms_add_alias(Mem_Seg& m, std::string_view name, uint64_t value,
                                           uint64_t time, uint16_t flags, Lang lang, Name_Key key) {
    if (auto begun = ms_begin_doc(m); !begun) return begun;
    if (auto added = ms_add(m, name, value, time, flags, lang); !added) return added;
    Mem_Doc& d = m.docs[m.docs.size - 1];
    d.key[0] = key.w0 & ~uint64_t(1);
    d.key[1] = key.w1;
    d.alias = true;
    return {};
}

void ms_delete_doc(Mem_Seg& m, uint32_t d) {
    if (d >= m.docs.size || m.docs[d].deleted) return;
    Mem_Doc& doc = m.docs[d];
    doc.deleted = true;
    --m.live_docs;
    if (!doc.alias && (doc.key[0] | doc.key[1])) {
        auto k = m.keys.find({doc.key[0], doc.key[1]});
        if (k != m.keys.end() && k->second == d) m.keys.erase(k);
    }
}

int64_t ms_find_name(const Mem_Seg& m, std::string_view name) {
    if (m.name_slots.empty()) return -1;
    const uint32_t d = m.name_slots[2 * name_slot(m, name, term_hash(name)) + 1];
    // A deleted newest document hides the older ones of its name, as a removed entry would.
    return d == 0 || m.docs[d - 1].deleted ? -1 : int64_t(d - 1);
}

void ms_clear(Mem_Seg& m) {
    // The arrays keep their room; their pages go back until the next documents need them, so
    // a small batch after a large one holds only its own (a few page faults a commit).
    m.terms.discard();
    m.pool.discard();
    if (m.post_blocks.size() > blocks_keep)
        m.post_blocks.erase(m.post_blocks.begin() + blocks_keep, m.post_blocks.end());
    for (Pool_Block& b : m.post_blocks) b.discard();
    m.post_used = 0;
    m.slots.fill_zero();
    m.index_dropped = false; // empty now, as the terms
    m.docs.discard();
    m.name_pool.discard();
    m.name_slots.fill_zero();
    m.names = 0;
    m.pend_n = 0;
    m.pend_looks = 0;
    m.no_memory = false;
    m.look_first = m.look_next = 0; // the hints that named look-ups are forgotten below
    m.bytes = 0;
    m.live_docs = 0;
    m.keys.clear();
    m.pending_keys.clear();
    analyzer_forget_terms(m.analyzer); // term numbers start again from 0
}

void ms_free(Mem_Seg& m) {
    ms_clear(m);
    m.slots.release();
    m.terms.release();
    m.pool.release();
    m.post_blocks.clear();
    m.post_blocks.shrink_to_fit();
    m.docs.release();
    m.name_pool.release();
    m.name_slots.release();
    std::unordered_map<Name_Key, uint32_t, Name_Key_Hash>().swap(m.keys);
    std::vector<Name_Key>().swap(m.pending_keys);
    analyzer_free(m.analyzer);
}

bool ms_write(Mem_Seg& m, const std::string& path, uint32_t* written) {
    *written = 0;
    if (m.pend_n) ms_flush_pairs(m);
    Seg_Writer* w = sw_open(path, seg_write_version);
    if (!w) return false;
    // Writing needs no look-ups: the hash index's pages (1 MiB at 100,000 terms) go back before
    // the commit's own buffers are made, at the writer's peak. Should the documents stay for a
    // later commit (the write, the rename or the open failed), the next look-up fills it again.
    m.slots.fill_zero();
    m.index_dropped = true;
    // Documents in insertion order; deleted ones map to no number.
    std::vector<uint32_t> map(m.docs.size, UINT32_MAX);
    sw_begin_docs(*w);
    for (uint32_t d = 0; d < m.docs.size; ++d) {
        const Mem_Doc& doc = m.docs[d];
        if (doc.deleted) continue;
        map[d] = sw_doc(*w, ms_doc_name(m, d), doc.value, doc.time, doc.length, doc.flags,
                        uint8_t(doc.lang), doc.key[0] | (doc.alias ? 1 : 0), doc.key[1]);
    }
    *written = w->docs;
    auto text = [&](uint32_t t) {
        return std::string_view(m.pool.data + m.terms[t].offset, m.terms[t].length);
    };
    // Sorted by each term's first 8 bytes worked out once, the full bytes only on a tie: most
    // comparisons are then one of two numbers instead of two loads of each text and a call.
    struct Keyed {
        uint64_t key;
        uint32_t t;
    };
    std::vector<Keyed> keyed(m.terms.size);
    for (uint32_t t = 0; t < keyed.size(); ++t) {
        const std::string_view s = text(t);
        uint8_t k[8] = {};
        std::memcpy(k, s.data(), s.size() < 8 ? s.size() : 8);
        keyed[t] = {base::load_be64(k), t};
    }
    {
        // By key a byte at a time from the last (a byte all keys share is passed over), then
        // each run of equal keys by the whole text.
        const size_t n = keyed.size();
        std::vector<Keyed> spare(n);
        Keyed *from = keyed.data(), *to = spare.data();
        std::vector<uint32_t> counts(8 * 256);
        for (size_t i = 0; i < n; ++i)
            for (int b = 0; b < 8; ++b) ++counts[size_t(b) * 256 + (keyed[i].key >> (8 * b) & 255)];
        for (int b = 0; b < 8 && n; ++b) {
            uint32_t* c = counts.data() + size_t(b) * 256;
            if (c[keyed[0].key >> (8 * b) & 255] == n) continue;
            uint32_t sum = 0;
            for (int v = 0; v < 256; ++v) {
                const uint32_t x = c[v];
                c[v] = sum;
                sum += x;
            }
            for (size_t i = 0; i < n; ++i) to[c[from[i].key >> (8 * b) & 255]++] = from[i];
            std::swap(from, to);
        }
        if (from != keyed.data()) std::copy(from, from + n, keyed.data());
        for (size_t i = 0; i < n;) {
            size_t j = i + 1;
            while (j < n && keyed[j].key == keyed[i].key) ++j;
            if (j - i > 1)
                std::sort(keyed.begin() + int64_t(i), keyed.begin() + int64_t(j),
                          [&](const Keyed& a, const Keyed& b) {
                              return term_cmp(text(a.t), text(b.t)) < 0;
                          });
            i = j;
        }
    }
    std::vector<uint32_t> order(keyed.size());
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].t;
    std::vector<Keyed>().swap(keyed);
    sw_begin_terms(*w);
    Posting_Encoder pe;
    pe_bind(pe, *w);
    // Terms are visited in text order but were made in arrival order: their entries, texts
    // and first slices lie all over the pool. Each is asked for a few terms ahead, so the
    // read-back waits on fewer cache misses.
    constexpr size_t entry_ahead = 16, data_ahead = 8, link_ahead = 4;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i + entry_ahead < order.size()) __builtin_prefetch(&m.terms[order[i + entry_ahead]]);
        if (i + data_ahead < order.size()) {
            const Term_Entry& ahead = m.terms[order[i + data_ahead]];
            __builtin_prefetch(pool_at(m, ahead.head));
            __builtin_prefetch(m.pool.data + ahead.offset);
        }
        // Its first slice has come by now: a second one is asked for by the link it ends with.
        if (i + link_ahead < order.size()) {
            const Term_Entry& ahead = m.terms[order[i + link_ahead]];
            if (ahead.level) {
                const uint8_t* link = pool_at(m, ahead.head + slice_bytes(0) - 4);
                __builtin_prefetch(pool_at(m, uint32_t(link[0]) | uint32_t(link[1]) << 8 |
                                                  uint32_t(link[2]) << 16 |
                                                  uint32_t(link[3]) << 24));
            }
        }
        const uint32_t t = order[i];
        pe_reset(pe);
        Pair_Reader r = pairs_of(m, m.terms[t]);
        bool more = next_pair(r);
        while (more) {
            // Positions go to the encoder as they are read: gathered first, the one document
            // of 12.7 MB that the documentation holds had a term of a million positions.
            const uint32_t doc = r.doc, to = map[doc];
            if (to == UINT32_MAX) {
                while ((more = next_pair(r)) && r.doc == doc) {}
                continue;
            }
            pe_begin_doc(pe, to);
            do pe_position(pe, r.pos);
            while ((more = next_pair(r)) && r.doc == doc);
            pe_end_doc(pe);
        }
        pe_flush_block(pe);
        if (pe.df) sw_term(*w, text(t), pe);
    }
    const bool ok = sw_finish(w);
    pe_free(pe);
    return ok;
}

void sink_term_at(void* user, std::string_view term, const Token& t, Term_Role role) {
    auto& m = *static_cast<Mem_Seg*>(user);
    // A word seen before in this segment: its stem cache entry knows the term number, and the
    // hash and dictionary probe are saved.
    uint32_t* hint = m.analyzer.term_hint;
    if (hint || term.size() <= UINT16_MAX) { // no analyzer makes a longer one, as in ms_emit
        if (m.pend_n == Mem_Seg::pend_max) ms_flush_pairs(m);
        const uint32_t v = hint ? *hint : 0;
        const uint32_t number =
            v && !(v & Mem_Seg::look_bit) ? v - 1 : term_later(m, term, hint, v);
        m.pend_term[m.pend_n] = number;
        m.pend_pos[m.pend_n++] = t.pos;
    }
    // Without a branch: main terms and parts come mixed.
    const uint32_t end = role == Term_Role::Main ? t.pos + 1 : 0;
    m.positions = end > m.positions ? end : m.positions;
}

void sink_term(void* user, std::string_view term, const Token&, Term_Role) {
    ms_emit(*static_cast<Mem_Seg*>(user), term, 0);
}

} // namespace content
