// Writing one segment file front to back with bounded memory: the segment writer (records,
// dictionary in blocks of 32 with a spill file, tables, footer with CRC) and the posting
// encoder that builds one term's postings (version 2 varint blocks or version 3 packed blocks
// with Rice-coded positions), spilling to side files past a budget.
// Entry points: sw_open, sw_doc, sw_begin_terms, sw_term, sw_finish, sw_abort, pe_bind,
// pe_reset, pe_add, pe_begin_doc, pe_position, pe_end_doc, pe_flush_block, pe_free,
// term_sort_less. Covered by kivofind/content/test/segment_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivofind/content/segment.h"
#include "kivofind/content/varint.h"

namespace content {

inline constexpr int64_t sw_buffer_limit = 262144; // output and dictionary flush at 256 KiB

struct Seg_Writer {
    int fd = -1;
    std::string path;
    Bytes buf;
    int64_t written = 0;
    uint32_t crc = crc32c_init;
    bool failed = false;
    int64_t sec_off[9] = {};
    int64_t sec_len[9] = {};
    uint32_t docs = 0;
    std::vector<uint64_t> doc_offsets;
    std::vector<uint32_t> doc_lengths;
    std::vector<uint64_t> name_hashes;
    std::vector<uint64_t> keys; // two words per document
    bool any_key = false;
    int64_t docs_start = 0;
    uint64_t total_length = 0;
    uint64_t term_count = 0;
    int64_t postings_start = 0;
    uint64_t postings_written = 0;
    int spill_fd = -1;
    std::string spill_path;
    Bytes dict;
    int64_t dict_spilled = 0;
    Bytes block_index;
    Bytes first_terms;
    std::string prev_term;
    int in_block = 0;
    uint32_t version = seg_write_version;
};

struct Posting_Encoder {
    Bytes postings;
    Bytes positions;
    uint32_t pend_docs[128] = {};
    uint32_t pend_tfs[128] = {};
    int64_t pending = 0;
    uint32_t last = 0;
    Bytes block_positions;
    Bytes block_area;
    uint32_t df = 0;
    uint32_t version = 0; // 0: not bound
    // The pending documents' position gaps, two bytes each; a gap of 65,535 or more is 0xFFFF
    // and its two halves. Four bytes each, one term of the PostScript manual of 12.7 MB, with
    // a million positions in its one document, took 4 MiB here.
    std::vector<uint16_t> pos_gaps;
    uint32_t pend_lengths[128] = {};
    uint32_t prev_pos = 0; // the last position of the document being added
    const uint32_t* doc_lengths = nullptr;
    size_t doc_lengths_n = 0;
    uint32_t docs = 0;
    std::string spill_base; // empty: never spill
    int post_fd = -1, pos_fd = -1;
    int64_t post_spilled = 0, pos_spilled = 0;
    bool failed = false;
    int64_t budget = 0; // bytes held before spilling; set by pe_bind
};

// The process-wide encoder budget: 16 MiB, or KF_CONTENT_PE_KB KiB when that is a whole
// number above 0. Read once.
int64_t pe_budget();

// Creates (replacing any old file of that name) a file only the user can read and write,
// refusing to follow a link planted at the name. -1 with errno on failure.
int create_private_file(const std::string& path);

// A writer on a new file at path; version 2 or 3 (anything else gives 3). Null when the file
// cannot be created.
Seg_Writer* sw_open(const std::string& path, uint32_t version);
void sw_begin_docs(Seg_Writer& w);
uint32_t sw_doc(Seg_Writer& w, std::string_view name, uint64_t value, uint64_t time,
                uint32_t length, uint16_t flags, uint8_t tag, uint64_t key0, uint64_t key1);
void sw_begin_terms(Seg_Writer& w);
// Terms must come in strictly increasing term order, each after pe_flush_block.
void sw_term(Seg_Writer& w, std::string_view term, Posting_Encoder& pe);
// Completes, syncs and closes the file; false (and the file removed) when anything failed.
// The writer is freed either way.
bool sw_finish(Seg_Writer* w);
void sw_abort(Seg_Writer* w);

void pe_bind(Posting_Encoder& pe, const Seg_Writer& w);
void pe_reset(Posting_Encoder& pe);
void pe_flush_block(Posting_Encoder& pe);
void pe_add(Posting_Encoder& pe, uint32_t doc, std::span<const uint32_t> positions);
// The same as pe_add one position at a time, so that a caller reading them from elsewhere
// need not gather them first.
void pe_begin_doc(Posting_Encoder& pe, uint32_t doc);
void pe_gap_long(Posting_Encoder& pe, uint32_t gap); // 0xFFFF or more, or version 2
// Inline: called for every position a commit writes.
inline void pe_position(Posting_Encoder& pe, uint32_t p) {
    const uint32_t g = p - pe.prev_pos;
    pe.prev_pos = p;
    ++pe.pend_tfs[pe.pending];
    if (g < 0xFFFF && pe.version >= 3) pe.pos_gaps.push_back(uint16_t(g));
    else pe_gap_long(pe, g);
}
void pe_end_doc(Posting_Encoder& pe);
void pe_free(Posting_Encoder& pe);

// Commit order of terms: the first 8 bytes as a big-endian key, then the full bytes; the same
// order as term_cmp.
bool term_sort_less(std::string_view a, std::string_view b);

} // namespace content
