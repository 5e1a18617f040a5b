// One immutable segment file of the content index, opened read-only: the footer and section
// checks, document records by number and by name, the live bitmap that
// deletions clear, moves that give documents new names, and term lookup and iteration over
// the front-coded dictionary. Entry points: seg_open, seg_close, seg_doc, seg_find_name,
// seg_delete_doc, seg_move_docs, seg_term, ti_open_block, ti_next, ti_seek.
// Covered by kivofind/content/test/segment_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "kivofind/content/varint.h"

namespace content {

// File layout: nine sections, then a 192-byte footer.
inline constexpr char seg_magic[9] = "KFCSEG01";
inline constexpr int64_t seg_footer_size = 192;
inline constexpr int seg_sections = 9;
inline constexpr int seg_block_terms = 32;       // dictionary entries per block
inline constexpr uint64_t seg_max_suffix = 4096; // longer suffixes end the dictionary
inline constexpr uint16_t doc_flag_alias = 16;   // derived from the key, never stored
// Segments are written in version 3 (or 2 when asked). Version 4, which earlier builds wrote,
// is version 3 whose full blocks may carry their documents' positions' lengths: such a block
// sets pos_lengths_flag in its gap width byte, and its positions then start with a table of
// each document's positions' length in bits (a uvarint of the table's bytes, then a uvarint for
// each document but the last). Those segments are still read, merged and searched.
inline constexpr uint32_t seg_write_version = 3;
inline constexpr uint32_t seg_read_version = 4;
inline constexpr uint8_t pos_lengths_flag = 0x80;

enum Section : int {
    Sec_Docs = 0,
    Sec_Postings = 1,
    Sec_Dict = 2,
    Sec_Blocks = 3,
    Sec_First_Terms = 4,
    Sec_Doc_Offsets = 5,
    Sec_Doc_Lengths = 6,
    Sec_Names = 7,
    Sec_Keys = 8,
};

// Why seg_open refused a file, or the in-memory segment a document (the numbers callers and
// logs see).
enum Seg_Error : int {
    Seg_Ok = 0,
    Seg_No_Memory = 12,   // the in-memory segment's arrays could not grow
    Seg_Too_Small = 30,   // shorter than 200 bytes
    Seg_Bad_Tables = 33,  // section sizes that contradict the document count
    Seg_Cannot_Read = 34, // cannot be opened, sized, read or mapped, or is empty
    Seg_Bad_Magic = 38,   // magic or version
    Seg_Bad_Section = 47, // a section outside the data area
};

// FNV-1a 64 of the name, then a 64-bit mix; the probe start of the name table.
uint64_t name_hash(std::string_view name);

// Unsigned byte order, a proper prefix first.
int term_cmp(std::string_view a, std::string_view b);

struct Doc_Record {
    std::string_view name; // valid until seg_close
    uint64_t value = 0;
    uint64_t time = 0;
    uint32_t length = 0;
    uint16_t flags = 0;
    uint8_t tag = 0;
    uint64_t key[2] = {0, 0};
};

struct Doc_Move {
    uint32_t doc = 0;
    std::string_view name;
    uint64_t value = 0;
    uint64_t time = 0;
    bool has_values = false;
};

struct Term_Info {
    uint32_t df = 0;
    Slice postings;
    Slice positions;
    uint32_t version = 0;
    uint32_t docs = 0;
    Slice doc_lengths; // all of section 6
};

struct Seg_Moves {
    struct Entry {
        std::string_view name; // into Segment::move_names
        uint64_t value = 0, time = 0;
        bool has_values = false;
    };
    std::unordered_map<uint32_t, Entry> by_doc;
    std::unordered_map<std::string_view, uint32_t> by_name;
};

struct Segment {
    const uint8_t* data = nullptr;
    int64_t size = 0;
    enum Storage : uint8_t { Borrowed, Mapped, Heap } storage = Borrowed;
    std::string file_name;
    // The file opened (all 0 for bytes given): a segment of the same id may be another file.
    uint64_t file_dev = 0, file_ino = 0;
    int64_t file_mtime_ns = 0;
    int32_t id = 0, del_gen = 0, mov_gen = 0;
    uint32_t docs = 0;
    uint32_t version = 0;
    uint64_t term_count = 0;
    uint64_t total_length = 0;
    int64_t sec_off[seg_sections] = {};
    int64_t sec_len[seg_sections] = {};
    std::vector<uint64_t> live; // empty: every document is live
    uint32_t live_count = 0;
    bool deletions_changed = false;
    int64_t name_slots = 0;
    std::atomic<Seg_Moves*> moves{nullptr};
    mutable std::mutex moves_lock;
    // Every name a move ever gave, kept until close so earlier Doc_Records stay readable.
    std::deque<std::string> move_names;
    uint32_t alias_count = 0;
    uint32_t live_alias_count = 0;
    bool moves_changed = false;
    // Holders of the segment: the index's list, and a merge reading it without the index's
    // lock. seg_close frees it when the last one lets go.
    std::atomic<int32_t> refs{1};

    Slice section(int s) const { return {data + sec_off[s], size_t(sec_len[s])}; }
};

// Opens and checks a segment file; why it was refused (never Seg_Ok) when it was.
base::Result<Segment*, Seg_Error> seg_open(const std::string& path);
// Checks a segment held in memory (the bytes must outlive the segment); for tests and fuzzing.
base::Result<Segment*, Seg_Error> seg_open_bytes(const uint8_t* data, int64_t size);
// Lets the pages of a mapped segment leave this process's resident memory (they stay in the
// system's file cache and come back on the next read); nothing for a segment read into memory.
void seg_drop_pages(const Segment& s);
// One more holder; each holder lets go with seg_close.
void seg_pin(Segment* s);
void seg_close(Segment* s);

void seg_count_flagged(Segment& s);
void seg_delete_doc(Segment& s, uint32_t d);
inline bool seg_is_live(const Segment& s, uint32_t d) {
    return s.live.empty() || (d < s.docs && (s.live[d >> 6] >> (d & 63) & 1));
}
bool seg_doc(const Segment& s, uint32_t d, Doc_Record* out);
bool seg_find_name(const Segment& s, std::string_view name, uint32_t* doc);
void seg_move_docs(Segment& s, const Doc_Move* moves, size_t n);
std::vector<Doc_Move> seg_moves_list(Segment& s);

struct Term_Iter {
    const Segment* seg = nullptr;
    Slice dict, post;
    size_t dict_pos = 0;
    uint64_t post_pos = 0;
    int in_block = 0;
    int64_t block = 0;
    std::string term;
    Term_Info info;
};

int64_t seg_block_count(const Segment& s);
// Block b's dictionary offset, postings offset and first term; false when the entry lies
// beyond the block index or its first term beyond section 4 (the offsets are still given).
bool seg_block(const Segment& s, int64_t b, uint64_t* dict_off, uint64_t* post_off,
               std::string_view* first);
int64_t seg_find_block(const Segment& s, std::string_view key);
bool ti_open_block(const Segment& s, Term_Iter& it, int64_t b);
bool ti_next(Term_Iter& it);
bool ti_seek(const Segment& s, Term_Iter& it, std::string_view key);
bool seg_term(const Segment& s, std::string_view term, Term_Info* out);

} // namespace content
