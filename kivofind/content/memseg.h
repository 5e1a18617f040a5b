// The in-memory segment of an index writer: the documents added since the last commit with
// their analysed terms (a hash-indexed term dictionary, a byte pool of term texts and a flat
// list of postings), written out as one segment file by the commit.
// Running out of memory is an answer (Seg_No_Memory from ms_begin_doc, ms_add and ms_add_text,
// the document refused whole), never an exception.
// Entry points: ms_emit, ms_begin_doc, ms_add, ms_add_alias, ms_doc_name, ms_add_text,
// ms_delete_doc, ms_clear, ms_free, ms_write, sink_term_at, sink_term. Covered by
// kivofind/content/test/memseg_test.cpp and kivofind/content/test/index_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "kivofind/content/analyze.h"
#include "kivofind/content/fp.h"
#include "kivofind/content/segment.h"

namespace content {

// A term's (document, position) pairs are varints in a chain of slices of the posting pool,
// each slice twice the size of the one before up to a cap, its last 4 bytes giving the next:
// two or three bytes a pair where a flat list took twelve, and already grouped by term.
struct Term_Entry {
    uint32_t offset = 0, hash = 0;
    uint32_t last_doc = 0; // last document + 1, 0 = none yet
    uint32_t last_pos = 0;
    uint32_t head = 0;      // the first slice in the posting pool
    uint32_t tail = 0;      // where the next byte goes
    uint32_t slice_end = 0; // where the current slice's link to the next begins
    uint16_t length = 0;    // ms_emit takes none longer; the analyzer's are 66 bytes at most
    uint8_t level = 0;      // size class of the current slice
};
// Two to a cache line: at 36 bytes one entry in nine lay across two lines.
static_assert(sizeof(Term_Entry) == 32);
static_assert(max_term_bytes + 2 <= UINT16_MAX);

// 2 MiB blocks, each one huge page where the system gives them; slices never cross one.
inline constexpr uint32_t pool_block_bits = 21;

// A growable array of plain values in pages mapped for it alone. Growing moves page tables
// instead of copying, capacity never written costs no memory, and what is released goes back
// to the system at once. Held in the allocator's heap, the segment's arrays left holes there
// at every doubling that the writer's later buffers did not fill: indexing 200 MB held about
// 44 MiB of heap for a 32 MiB budget whose arrays used 14 MiB.
// Growing reports failure (false, the array as it was) when the system has no room for the
// mapping or it would pass max_bytes.
template <class T>
struct Page_Array {
    T* data = nullptr;
    size_t size = 0;
    size_t cap = 0; // elements the mapping holds
    // The most the mapping may take; tests lower it to see a failed growth handled.
    size_t max_bytes = std::numeric_limits<size_t>::max();

    // Held in huge pages from 2 MiB on, where the system gives them: for the arrays read at
    // random places, whose 4 KiB pages missed the address translation cache.
    bool huge = false;

    Page_Array() = default;
    explicit Page_Array(bool huge_pages) : huge(huge_pages) {}
    Page_Array(const Page_Array&) = delete;
    Page_Array& operator=(const Page_Array&) = delete;
    ~Page_Array() { release(); }

    T& operator[](size_t i) { return data[i]; }
    const T& operator[](size_t i) const { return data[i]; }
    bool empty() const { return size == 0; }
    [[nodiscard]] bool push_back(const T& v) {
        if (size == cap && !grow(size + 1)) return false;
        data[size++] = v;
        return true;
    }
    [[nodiscard]] bool append(const T* p, size_t n) {
        if (size + n > cap && !grow(size + n)) return false;
        for (size_t i = 0; i < n; ++i) data[size + i] = p[i];
        size += n;
        return true;
    }
    [[nodiscard]] bool reserve(size_t n) { return n <= cap || grow(n); }
    // n elements of value zero; none (size 0) when that much cannot be had.
    [[nodiscard]] bool assign_zero(size_t n);
    // Every element to zero (size kept), or none left (size 0); either way the mapping stays
    // and its pages go back until written again, zeros when read before.
    void fill_zero();
    void discard();
    [[nodiscard]] bool grow(size_t min_cap);
    void release();
};

// One block of the posting pool, mapped alone for the same reason (by pool_block_map).
struct Pool_Block {
    uint8_t* p = nullptr;
    explicit Pool_Block(uint8_t* block) : p(block) {}
    Pool_Block(Pool_Block&& o) noexcept : p(o.p) { o.p = nullptr; }
    Pool_Block& operator=(Pool_Block&& o) noexcept;
    ~Pool_Block();
    void discard(); // the pages go back until written again
};

// A document's record. Its name lies in the segment's name pool: with a string and a map node
// of its own, every document left small blocks in the heap between the adders' texts, which
// then could not merge when freed (indexing 1 GB held 26 MiB of free heap at one commit).
struct Mem_Doc {
    uint32_t name_off = 0, name_len = 0; // in Mem_Seg::name_pool
    uint64_t value = 0, time = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
    Lang lang = Lang::None;
    bool deleted = false;
    uint64_t key[2] = {0, 0};
    bool alias = false;
};

struct Mem_Seg {
    Page_Array<uint32_t> slots{true}; // 0 empty, else term number + 1
    bool index_dropped = false; // slots let go by a commit's write; filled at the next look-up
    Page_Array<Term_Entry> terms{true};
    Page_Array<char> pool;
    std::vector<Pool_Block> post_blocks; // the posting pool
    uint32_t post_used = 0;              // bytes handed out in the pool
    Page_Array<Mem_Doc> docs;
    Page_Array<char> name_pool;
    // Names by hash, as pairs (hash, newest document of that name + 1); (0, 0) is empty.
    Page_Array<uint32_t> name_slots;
    size_t names = 0; // distinct names in name_slots
    int64_t bytes = 0;
    int64_t live_docs = 0;
    // Some growth failed since the document began: its pairs are incomplete, and ms_add
    // refuses it (the pairs it did record stay with a deleted document's number).
    bool no_memory = false;
    // Blocks the posting pool may hold; tests lower it. Offsets into the pool are 32-bit, so
    // it never holds more than 2047.
    size_t max_pool_blocks = std::numeric_limits<size_t>::max();
    Analyzer analyzer;
    uint32_t current_doc = 0;
    uint32_t positions = 0;
    // The primary document of each name key here, and the keys the commit's alias claims wait
    // on; both emptied with the segment.
    std::unordered_map<Name_Key, uint32_t, Name_Key_Hash> keys;
    std::vector<Name_Key> pending_keys;
    // The current document's (term number, position) pairs not yet recorded. Recording one
    // waits on its term's entry and on the end of its postings, both anywhere in the segment;
    // gathered first, the entries of the pairs a few ahead are fetched while one is recorded.
    static constexpr uint32_t pend_max = 1024;
    uint32_t pend_n = 0;
    uint32_t pend_term[pend_max]; // or look_bit | a waiting look-up's number, until flushed
    uint32_t pend_pos[pend_max];
    // Terms whose number is not known yet wait a few turns before they are looked up in the
    // dictionary: the hash slot of each is asked for when it comes, so that the look-up seldom
    // waits on memory. Until then a term's hint holds look_bit | its look-up's number, and its
    // pairs wait with that number; looked up, the hint gets the term number.
    static constexpr uint32_t look_bit = 0x80000000u;
    static constexpr uint32_t look_max = 8;         // look-ups waiting at most
    static constexpr uint32_t look_term_bytes = 72; // longer terms are looked up at once
    struct Look {
        uint32_t hash, length;
        uint32_t* hint; // null without one
        char term[look_term_bytes];
    };
    Look looks[look_max];
    uint32_t look_first = 0; // number of the oldest waiting look-up
    uint32_t look_next = 0;  // number of the next one
    uint32_t pend_looks = 0; // pairs gathered with a look-up's number
    // Term numbers of the recent look-ups, by look-up number modulo pend_max (each waiting
    // pair's look-up is among the last pend_max), with that number to tell them apart.
    uint32_t looked_seq[pend_max];
    uint32_t looked_term[pend_max];
};

std::string_view ms_doc_name(const Mem_Seg& m, uint32_t d);
// Records the gathered pairs; ms_emit, ms_add and ms_write do so first.
void ms_flush_pairs(Mem_Seg& m);
void ms_emit(Mem_Seg& m, std::string_view term, uint32_t pos);
// Before analysing a document: its number is the number of documents so far, and the room for
// its record is made now (Seg_No_Memory when it cannot be), so its pairs always have one.
base::Result<void, Seg_Error> ms_begin_doc(Mem_Seg& m);
// Ends the document begun: Seg_No_Memory when some of its pairs, its name or its record could
// not be kept (it is then deleted, and a document of its name already here stays found).
base::Result<void, Seg_Error> ms_add(Mem_Seg& m, std::string_view name, uint64_t value,
                                     uint64_t time, uint16_t flags, Lang lang);
// A whole document: its text's terms at their positions and its name's terms, then ms_add.
base::Result<void, Seg_Error> ms_add_text(Mem_Seg& m, std::string_view name, std::string_view text,
                                          uint64_t value, uint64_t time, uint16_t flags, Lang lang);
// A document that gives its name to content stored elsewhere under the same name key: no text,
// length 0, written with the key's alias bit set.
base::Result<void, Seg_Error> ms_add_alias(Mem_Seg& m, std::string_view name, uint64_t value,
                                           uint64_t time, uint16_t flags, Lang lang, Name_Key key);
void ms_delete_doc(Mem_Seg& m, uint32_t d);
// The newest live document of this name, or -1.
int64_t ms_find_name(const Mem_Seg& m, std::string_view name);
void ms_clear(Mem_Seg& m);
void ms_free(Mem_Seg& m);
// Writes the live documents as a segment file (format version 3) at path. False when the
// writer failed; *written tells how many documents went out.
bool ms_write(Mem_Seg& m, const std::string& path, uint32_t* written);

// Sinks for the analyzer: a document's terms at their positions, and name terms at 0.
void sink_term_at(void* mem_seg, std::string_view term, const Token& t, Term_Role role);
void sink_term(void* mem_seg, std::string_view term, const Token& t, Term_Role role);

} // namespace content
