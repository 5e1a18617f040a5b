// Segment reader: open and check, documents, names, deletions, moves, dictionary.
// Covered by kivofind/content/test/segment_test.cpp.
#include "kivofind/content/segment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

namespace content {

// Opens a segment held in one read-only byte range and answers lookups on it. The footer gives the
// offset and length of each section, and opening checks these once so that later reads can index
// the tables directly. Names are found by hashing into an open-addressed slot table, terms by a
// binary search over dictionary blocks and then a walk through one front-coded block. Deletions
// and moves never touch the bytes: they live in memory beside them, and document and name lookups
// consult the moves first or lay them over the stored record. Returned names and postings are
// views, so a reader must hold its reference until it is done with them.
uint64_t name_hash(std::string_view name) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : name) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    uint64_t x = h ^ (h >> 32);
    x *= 0xd6e8feb86659fd93ull;
    return x ^ (x >> 32);
}

// Order is by unsigned bytes, then the shorter term first: "ab" sorts before "abc". The dictionary
// is searched in this order, so it must match the one it was written in. The test on n keeps
// memcmp away from the null pointer an empty view may carry.
int term_cmp(std::string_view a, std::string_view b) {
    size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (c) return c;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Reads at explicit offsets, so the descriptor's own position does not matter. A return of 0
// before n bytes means the file is shorter than its stat said, and counts as failure like an error
// does.
static bool read_whole(int fd, uint8_t* p, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, p + got, size_t(n - got), got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += r;
    }
    return true;
}

// Undoes whichever way the bytes were obtained. For any other storage value only the pointer is
// dropped, since the bytes are not this segment's to free.
static void release_data(Segment* s) {
    if (!s->data) return;
    if (s->storage == Segment::Mapped) munmap(const_cast<uint8_t*>(s->data), size_t(s->size));
    else if (s->storage == Segment::Heap) delete[] s->data;
    s->data = nullptr;
}

// The footer and the section table; the CRC is the writer's, and not read here: opening maps
// the file and touches only its footer.
static int check_layout(Segment& s) {
    const int64_t size = s.size;
    if (size < 200) return Seg_Too_Small;
    // The footer has a fixed size and ends the file, so it is found from the end. The magic stands
    // at both its start and its last 8 bytes, which catches a file cut short or extended.
    const uint8_t* f = s.data + size - seg_footer_size;
    if (std::memcmp(f, seg_magic, 8) || std::memcmp(s.data + size - 8, seg_magic, 8))
        return Seg_Bad_Magic;
    s.version = base::load_le32(f + 8);
    if (s.version < 1 || s.version > seg_read_version) return Seg_Bad_Magic;
    s.docs = base::load_le32(f + 12);
    s.term_count = base::load_le64(f + 16);
    s.total_length = base::load_le64(f + 24);
    // Version 1 footers hold one section pair fewer; the loop leaves the absent one at offset and
    // length 0, so it reads as empty.
    const int pairs = s.version == 1 ? 8 : 9;
    const uint64_t area = uint64_t(size - seg_footer_size);
    for (int i = 0; i < seg_sections; ++i) {
        s.sec_off[i] = s.sec_len[i] = 0;
        if (i >= pairs) continue;
        uint64_t off = base::load_le64(f + 32 + 16 * i);
        uint64_t len = base::load_le64(f + 40 + 16 * i);
        // Written as a subtraction because off + len could wrap in 64 bits. With area 1000, off
        // 900 and len 200, the room is 100 and the section is refused.
        if (off > area || len > area - off) return Seg_Bad_Section;
        s.sec_off[i] = int64_t(off);
        s.sec_len[i] = int64_t(len);
    }
    const int64_t docs = s.docs;
    // Exact lengths here are what let other functions index these tables by document number after
    // checking only d < docs.
    if (s.sec_len[Sec_Doc_Offsets] != 8 * docs || s.sec_len[Sec_Doc_Lengths] != 4 * docs ||
        s.sec_len[Sec_Blocks] % 32)
        return Seg_Bad_Tables;
    // Slots are 4 bytes and their count must be a power of two, at least 4, because seg_find_name
    // wraps with a mask. A count of 12 fails, as 12 & 11 is 8.
    int64_t slots = s.sec_len[Sec_Names] / 4;
    if (s.sec_len[Sec_Names] < 16 || s.sec_len[Sec_Names] % 4 || (slots & (slots - 1)))
        return Seg_Bad_Tables;
    // Keys are all or nothing: either no section, or two 8-byte words for every document.
    if (s.sec_len[Sec_Keys] != 0 && s.sec_len[Sec_Keys] != 16 * docs) return Seg_Bad_Tables;
    s.name_slots = slots;
    s.live_count = s.docs;
    seg_count_flagged(s);
    return Seg_Ok;
}

// The bytes are not copied, so they must outlive the segment. On failure they are left untouched
// and stay with the caller.
base::Result<Segment*, Seg_Error> seg_open_bytes(const uint8_t* data, int64_t size) {
    auto* s = new Segment;
    s->data = data;
    s->size = size;
    auto why = data && size > 0 ? Seg_Error(check_layout(*s)) : Seg_Cannot_Read;
    if (why != Seg_Ok) {
        s->data = nullptr;
        delete s;
        return base::err(why);
    }
    s->size = size;
    return s;
}

base::Result<Segment*, Seg_Error> seg_open(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return base::err(Seg_Cannot_Read);
    struct stat st;
    // An empty file is refused here, before mmap, which does not accept a length of 0.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        close(fd);
        return base::err(Seg_Cannot_Read);
    }
    auto* s = new Segment;
    s->size = st.st_size;
    s->file_dev = uint64_t(st.st_dev);
    s->file_ino = uint64_t(st.st_ino);
    s->file_mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // A mapping turns a truncation by someone else into SIGBUS in whichever thread reads next.
    // Only files nobody else can write are mapped; the others are read into memory.
    const bool private_file = st.st_uid == geteuid() && !(st.st_mode & (S_IWGRP | S_IWOTH));
    if (private_file) {
        void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (m != MAP_FAILED) {
            s->data = static_cast<const uint8_t*>(m);
            s->storage = Segment::Mapped;
        }
    }
    // Reached for files others can write, and also when mmap failed, so a failed mapping falls
    // back to a heap copy.
    if (!s->data) {
        auto* buf = new (std::nothrow) uint8_t[size_t(st.st_size)];
        if (buf && read_whole(fd, buf, st.st_size)) {
            s->data = buf;
            s->storage = Segment::Heap;
        } else {
            delete[] buf;
        }
    }
    // A mapping stays valid after its descriptor is closed, so neither kind of storage needs fd
    // any longer.
    close(fd);
    if (!s->data) {
        delete s;
        return base::err(Seg_Cannot_Read);
    }
    if (auto why = Seg_Error(check_layout(*s)); why != Seg_Ok) {
        release_data(s);
        delete s;
        return base::err(why);
    }
    return s;
}

// Only a mapping may be treated this way: its dropped pages are read again from the file at the
// next access, while heap pages would lose their contents.
void seg_drop_pages(const Segment& s) {
    if (s.storage == Segment::Mapped)
        madvise(const_cast<uint8_t*>(s.data), size_t(s.size), MADV_DONTNEED);
}

// Relaxed order is enough because the caller must already hold a reference, which keeps the
// segment alive during the call.
void seg_pin(Segment* s) { s->refs.fetch_add(1, std::memory_order_relaxed); }

void seg_close(Segment* s) {
    // The caller that takes the count from 1 to 0 frees everything. The acquire and release order
    // makes the other holders' earlier writes visible to it before the delete.
    if (!s || s->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    release_data(s);
    delete s->moves.load();
    delete s;
}

// The alias mark is the lowest bit of a document's first key word; the word is little-endian, so
// it sits in the byte at 16 * d. Recounts from zero, so it can be called again after the live bits
// change.
void seg_count_flagged(Segment& s) {
    s.alias_count = s.live_alias_count = 0;
    if (s.sec_len[Sec_Keys] == 0) return;
    const uint8_t* keys = s.data + s.sec_off[Sec_Keys];
    for (uint32_t d = 0; d < s.docs; ++d) {
        if (!(keys[16 * size_t(d)] & 1)) continue;
        ++s.alias_count;
        if (seg_is_live(s, d)) ++s.live_alias_count;
    }
}

static bool is_alias(const Segment& s, uint32_t d) {
    return s.sec_len[Sec_Keys] && (s.data[s.sec_off[Sec_Keys] + 16 * int64_t(d)] & 1);
}

void seg_delete_doc(Segment& s, uint32_t d) {
    if (d >= s.docs) return;
    // An empty bitmap means every document is live, so it is allocated at the first deletion with
    // all bits set. For 70 documents that is 2 words, and document 70 - 1 is bit 5 of word 1.
    if (s.live.empty()) s.live.assign((size_t(s.docs) + 63) / 64, ~uint64_t(0));
    uint64_t& w = s.live[d >> 6];
    const uint64_t bit = uint64_t(1) << (d & 63);
    // Deleting a document twice must not lower the counts twice.
    if (!(w & bit)) return;
    w &= ~bit;
    --s.live_count;
    s.deletions_changed = true;
    if (is_alias(s, d)) --s.live_alias_count;
}

// A record is 28 fixed bytes followed by the name. On false, out is left as it was.
bool seg_doc(const Segment& s, uint32_t d, Doc_Record* out) {
    if (d >= s.docs) return false;
    uint64_t off = base::load_le64(s.data + s.sec_off[Sec_Doc_Offsets] + 8 * int64_t(d));
    const uint64_t sec0 = uint64_t(s.sec_len[Sec_Docs]);
    // The first test keeps the subtraction from wrapping; after it, the 28 fixed bytes are known
    // to lie inside the section, and the name length is checked against what remains.
    if (off > sec0 || sec0 - off < 28) return false;
    const uint8_t* r = s.data + s.sec_off[Sec_Docs] + off;
    uint32_t name_len = base::load_le32(r);
    if (name_len > sec0 - off - 28) return false;
    Doc_Record rec;
    rec.name = {reinterpret_cast<const char*>(r + 28), name_len};
    rec.value = base::load_le64(r + 4);
    rec.time = base::load_le64(r + 12);
    rec.length = base::load_le32(r + 20);
    // The stored alias bit is masked out because the key section alone decides it; it is set again
    // below from the key's lowest bit.
    rec.flags = uint16_t(base::load_le16(r + 24) & ~doc_flag_alias);
    rec.tag = r[26];
    // A move replaces the name, but value and time only when it carries them. The pointer is
    // tested first so that a segment without moves takes no lock.
    if (Seg_Moves* m = s.moves.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s.moves_lock);
        auto it = m->by_doc.find(d);
        if (it != m->by_doc.end()) {
            rec.name = it->second.name;
            if (it->second.has_values) {
                rec.value = it->second.value;
                rec.time = it->second.time;
            }
        }
    }
    if (s.sec_len[Sec_Keys]) {
        const uint8_t* k = s.data + s.sec_off[Sec_Keys] + 16 * int64_t(d);
        rec.key[0] = base::load_le64(k);
        rec.key[1] = base::load_le64(k + 8);
        if (rec.key[0] & 1) rec.flags |= doc_flag_alias;
    }
    *out = rec;
    return true;
}

// Deletion is not considered here, so a deleted document can still be returned; callers that care
// must check liveness. The moves lock is released before the probing starts, because seg_doc takes
// the same mutex.
bool seg_find_name(const Segment& s, std::string_view name, uint32_t* doc) {
    if (Seg_Moves* m = s.moves.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> g(s.moves_lock);
        auto it = m->by_name.find(name);
        if (it != m->by_name.end()) {
            *doc = it->second;
            return true;
        }
    }
    if (s.name_slots == 0) return false;
    const uint8_t* slots = s.data + s.sec_off[Sec_Names];
    const uint64_t mask = uint64_t(s.name_slots) - 1;
    uint64_t at = name_hash(name) & mask;
    // Linear probing, limited to one full turn so that a table without an empty slot still ends.
    for (int64_t probe = 0; probe < s.name_slots; ++probe, at = (at + 1) & mask) {
        uint32_t v = base::load_le32(slots + 4 * at);
        // Slots hold the document number plus 1, which leaves 0 to mark an empty slot and the end
        // of the chain.
        if (v == 0) return false;
        uint32_t d = v - 1;
        if (d >= s.docs) continue;
        Doc_Record rec;
        // seg_doc gives the moved name, so a document that was renamed no longer matches its old
        // name, though its slot is still there.
        if (seg_doc(s, d, &rec) && rec.name == name) {
            *doc = d;
            return true;
        }
    }
    return false;
}

void seg_move_docs(Segment& s, const Doc_Move* moves, size_t n) {
    Seg_Moves* m = s.moves.load(std::memory_order_acquire);
    if (!m) {
        m = new Seg_Moves;
        s.moves.store(m, std::memory_order_release);
    }
    std::lock_guard<std::mutex> g(s.moves_lock);
    for (size_t i = 0; i < n; ++i) {
        const Doc_Move& mv = moves[i];
        // The map entries hold views, so the text itself is kept in move_names.
        std::string_view name = s.move_names.emplace_back(mv.name);
        Seg_Moves::Entry e{name, mv.value, mv.time, mv.has_values};
        auto old = m->by_doc.find(mv.doc);
        if (old != m->by_doc.end()) {
            auto byn = m->by_name.find(old->second.name);
            // Erased only while the name still points to this document. If a batch first gives "x"
            // to document 2 and then moves document 1 from "x" to "y", "x" already belongs to 2
            // and must stay.
            if (byn != m->by_name.end() && byn->second == mv.doc) m->by_name.erase(byn);
            // A move without values keeps those of an earlier move; otherwise a plain rename would
            // bring back the stored value and time.
            if (!mv.has_values && old->second.has_values) {
                e.value = old->second.value;
                e.time = old->second.time;
                e.has_values = true;
            }
        }
        m->by_doc[mv.doc] = e;
        m->by_name[name] = mv.doc;
    }
    s.moves_changed = true;
}

// Gives one entry per document, its latest move, since by_doc keeps no earlier ones.
std::vector<Doc_Move> seg_moves_list(Segment& s) {
    std::vector<Doc_Move> out;
    Seg_Moves* m = s.moves.load(std::memory_order_acquire);
    if (!m) return out;
    std::lock_guard<std::mutex> g(s.moves_lock);
    out.reserve(m->by_doc.size());
    for (const auto& [doc, e] : m->by_doc)
        out.push_back(Doc_Move{doc, e.name, e.value, e.time, e.has_values});
    return out;
}

int64_t seg_block_count(const Segment& s) { return s.sec_len[Sec_Blocks] / 32; }

bool seg_block(const Segment& s, int64_t b, uint64_t* dict_off, uint64_t* post_off,
               std::string_view* first) {
    *dict_off = *post_off = 0;
    *first = {};
    if (b < 0 || b >= seg_block_count(s)) return false;
    const uint8_t* e = s.data + s.sec_off[Sec_Blocks] + 32 * b;
    *dict_off = base::load_le64(e);
    *post_off = base::load_le64(e + 8);
    uint32_t toff = base::load_le32(e + 24), tlen = base::load_le32(e + 28);
    // Added in 64 bits, since two 32-bit values could wrap and pass the test.
    if (uint64_t(toff) + tlen > uint64_t(s.sec_len[Sec_First_Terms])) return false;
    *first = {reinterpret_cast<const char*>(s.data + s.sec_off[Sec_First_Terms] + toff), tlen};
    return true;
}

// Finds the last block whose first term is not above key, the only one that can hold it. With
// first terms "a", "h", "p" and key "k", it tries "h" (best = 1), then "p" (too high), and returns
// 1. A key below every term gives 0, as does an empty table, where ti_open_block then fails.
int64_t seg_find_block(const Segment& s, std::string_view key) {
    int64_t lo = 0, hi = seg_block_count(s) - 1, best = 0;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        uint64_t d, p;
        std::string_view first;
        if (!seg_block(s, mid, &d, &p, &first)) break;
        if (term_cmp(first, key) <= 0) {
            best = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return best;
}

bool ti_open_block(const Segment& s, Term_Iter& it, int64_t b) {
    uint64_t d, p;
    std::string_view first;
    if (!seg_block(s, b, &d, &p, &first)) return false;
    // An offset equal to the section's length passes; ti_next then finds nothing to read.
    if (d > uint64_t(s.sec_len[Sec_Dict]) || p > uint64_t(s.sec_len[Sec_Postings])) return false;
    it.seg = &s;
    it.dict = s.section(Sec_Dict);
    it.post = s.section(Sec_Postings);
    it.dict_pos = size_t(d);
    it.post_pos = p;
    it.in_block = 0;
    it.block = b;
    // Front coding restarts in each block: with the term empty, the first entry must have prefix 0
    // or ti_next rejects it.
    it.term.clear();
    it.info = Term_Info{};
    return true;
}

// Returns false both at the end and on a malformed entry, without telling them apart. Parsing runs
// on the local p, so a rejected entry leaves the term and the positions unchanged.
bool ti_next(Term_Iter& it) {
    if (!it.seg) return false;
    if (it.in_block == seg_block_terms && !ti_open_block(*it.seg, it, it.block + 1)) return false;
    if (it.dict_pos >= it.dict.size()) return false;
    const bool v3 = it.seg->version >= 3;
    uint64_t prefix, suffix, df, plen, xlen = 0;
    size_t p = it.dict_pos;
    if (!get_uvarint(it.dict, &p, &prefix) || !get_uvarint(it.dict, &p, &suffix)) return false;
    if (prefix > it.term.size() || suffix > seg_max_suffix || suffix > it.dict.size() - p)
        return false;
    size_t suffix_at = p;
    p += size_t(suffix);
    if (!get_uvarint(it.dict, &p, &df) || !get_uvarint(it.dict, &p, &plen)) return false;
    // In version 3 a term in fewer than 128 documents stores no separate positions length; xlen
    // stays 0 and its positions span is empty.
    if (!v3 || df >= 128) {
        if (!get_uvarint(it.dict, &p, &xlen)) return false;
    }
    if (df > 0xFFFFFFFFu) return false;
    // room can wrap when post_pos is too large, but the next line tests post_pos first, so the
    // wrapped value is never relied on.
    const uint64_t room = it.post.size() - it.post_pos;
    if (it.post_pos > it.post.size() || plen > room || xlen > room - plen) return false;
    // Keeps the shared start of the previous term and adds the rest: after "index", prefix 4 and
    // suffix "nt" give "indent".
    it.term.resize(size_t(prefix));
    it.term.append(reinterpret_cast<const char*>(it.dict.data() + suffix_at), size_t(suffix));
    Term_Info& ti = it.info;
    ti.df = uint32_t(df);
    ti.postings = it.post.subspan(size_t(it.post_pos), size_t(plen));
    ti.positions = it.post.subspan(size_t(it.post_pos + plen), size_t(xlen));
    ti.version = it.seg->version;
    ti.docs = it.seg->docs;
    ti.doc_lengths = it.seg->section(Sec_Doc_Lengths);
    // Entries store lengths, not offsets: each term's postings and positions directly follow those
    // of the term before, so both must be added for every entry.
    it.post_pos += plen + xlen;
    it.dict_pos = p;
    ++it.in_block;
    return true;
}

// Stops at the first term not below key. When the chosen block has only smaller terms, ti_next
// runs on into the next block, whose first term is then the answer.
bool ti_seek(const Segment& s, Term_Iter& it, std::string_view key) {
    if (s.term_count == 0 || !ti_open_block(s, it, seg_find_block(s, key))) return false;
    while (ti_next(it))
        if (term_cmp(it.term, key) >= 0) return true;
    return false;
}

// The block is walked by its front coding alone: m is how much of the key the current entry
// shares, and an entry sharing more than m with the one before is below the key as that one
// was, so its text is never built or compared (a search's lookups were a fifth of a one-word
// search through ti_next). The entries are checked as ti_next checks them.
bool seg_term(const Segment& s, std::string_view term, Term_Info* out) {
    *out = Term_Info{};
    if (s.term_count == 0) return false;
    Term_Iter it;
    if (!ti_open_block(s, it, seg_find_block(s, term))) return false;
    const Slice dict = it.dict, post = it.post;
    const bool v3 = s.version >= 3;
    size_t p = it.dict_pos;
    uint64_t post_pos = it.post_pos;
    uint64_t cur_len = 0; // length of the current entry's term
    size_t m = 0;         // bytes of the key the current entry shares
    // One block is enough: seg_find_block has ruled out the others for an exact match.
    for (int i = 0; i < seg_block_terms; ++i) {
        if (p >= dict.size()) return false;
        uint64_t prefix, suffix, df, plen, xlen = 0;
        if (!get_uvarint(dict, &p, &prefix) || !get_uvarint(dict, &p, &suffix)) return false;
        if (prefix > cur_len || suffix > seg_max_suffix || suffix > dict.size() - p) return false;
        const size_t suffix_at = p;
        p += size_t(suffix);
        if (!get_uvarint(dict, &p, &df) || !get_uvarint(dict, &p, &plen)) return false;
        if (!v3 || df >= 128) {
            if (!get_uvarint(dict, &p, &xlen)) return false;
        }
        if (df > 0xFFFFFFFFu) return false;
        const uint64_t room = post.size() - post_pos;
        if (post_pos > post.size() || plen > room || xlen > room - plen) return false;
        const uint64_t at = post_pos;
        // Advanced before the skip below, since later entries' postings are located by this
        // running sum.
        post_pos += plen + xlen;
        cur_len = prefix + suffix;
        // For key "indent" and entries "inch", "increase", "indent": "inch" sets m to 2,
        // "increase" has prefix 3 and is skipped, and "indent" with prefix 2 is compared from
        // "dent" on and matches.
        if (prefix > m) continue; // below the key, sharing m bytes of it as before
        // This entry is the key's first `prefix` bytes, then its suffix.
        const char* sfx = reinterpret_cast<const char*>(dict.data() + suffix_at);
        // Cannot wrap: prefix is at most m here, and m never exceeds the key's length.
        const size_t rest = term.size() - size_t(prefix);
        const size_t n = std::min<size_t>(size_t(suffix), rest);
        size_t j = 0;
        while (j < n && sfx[j] == term[size_t(prefix) + j]) ++j;
        m = size_t(prefix) + j;
        int c;
        // Compared as unsigned bytes to agree with term_cmp; with plain char, bytes from 0x80 up
        // could sort below ASCII.
        if (j < n) c = uint8_t(sfx[j]) < uint8_t(term[m]) ? -1 : 1;
        else c = suffix < rest ? -1 : suffix > rest ? 1 : 0;
        // Terms ascend, so the first one above the key proves it absent.
        if (c > 0) return false;
        if (c == 0) {
            out->df = uint32_t(df);
            out->postings = post.subspan(size_t(at), size_t(plen));
            out->positions = post.subspan(size_t(at + plen), size_t(xlen));
            out->version = s.version;
            out->docs = s.docs;
            out->doc_lengths = s.section(Sec_Doc_Lengths);
            return true;
        }
    }
    return false;
}

} // namespace content
