// A cursor over one term's postings in one segment: documents in increasing order with their
// term frequencies, block by block, skipping whole blocks by their headers, and the positions
// of the current document decoded only when asked. Reads all three postings forms (version 1
// and 2 varint blocks, version 3 packed blocks and Rice-coded tail). Damage marks it done.
// Entry points: pc_open, pc_next, pc_seek, pc_positions, pc_positions_into, pc_pos_stream,
// ps_take.
// Covered by kivofind/content/test/segment_test.cpp.
#pragma once

#include <cstdint>
#include <vector>

#include "kivofind/content/bitpack.h"
#include "kivofind/content/segment.h"

namespace content {

struct Posting_Cursor {
    Slice postings;
    Slice positions;
    size_t post_pos = 0;
    size_t positions_start = 0;
    uint32_t df = 0;
    int64_t block_count = 0;
    int64_t index = -1;
    uint32_t block_last = 0;
    uint32_t doc = 0, tf = 0;
    bool done = false;
    uint32_t prev_last = 0; // versions 1 and 2: gap base of the next block
    uint32_t version = 0, docs = 0;
    Slice doc_lengths;
    int64_t full_left = 0;
    int64_t tail_left = 0;
    uint32_t base = 0; // version 3: gap base of the next block
    int64_t next_pos_index = 0;
    size_t pos_read = 0; // versions 1 and 2
    Bit_Reader pos_reader;
    int64_t saved_index = -1;
    Bit_Reader saved_reader;
    // Codes of the document before next_pos_index still ahead of pos_reader (a streamed read
    // that stopped early), passed over only when a later document's positions are asked for.
    uint32_t pending = 0;
    int pending_k = 0;
    // Version 3 blocks with their documents' lengths: the table, and once read (when a
    // document's positions are first asked for), each document's first bit.
    bool has_lengths = false, starts_read = false;
    Slice lengths;
    uint32_t starts[128];
    uint32_t docs_buf[128];
    uint32_t tfs[128];
};

void pc_open(Posting_Cursor& c, const Term_Info& t);
bool pc_next_block(Posting_Cursor& c);
bool pc_next(Posting_Cursor& c);
bool pc_seek_far(Posting_Cursor& c, uint32_t target);
// The first document >= target; a target not above the current document keeps the cursor.
// Inline for the common cases: a cursor already at or past the target (the other alternatives
// of a word), and the step to the next document of the loaded block.
inline bool pc_seek(Posting_Cursor& c, uint32_t target) {
    if (!c.done && c.index >= 0) {
        if (c.doc >= target && c.block_count > 0) return true;
        if (c.index + 1 < c.block_count && c.docs_buf[c.index + 1] >= target) {
            ++c.index;
            c.doc = c.docs_buf[c.index];
            c.tf = c.tfs[c.index];
            return true;
        }
    }
    return pc_seek_far(c, target);
}
// pc_next with the step inside the loaded block inline.
inline bool pc_step(Posting_Cursor& c) {
    if (!c.done && c.index + 1 < c.block_count) {
        ++c.index;
        c.doc = c.docs_buf[c.index];
        c.tf = c.tfs[c.index];
        return true;
    }
    return pc_next(c);
}
// The current document's positions replace out's contents (null: decoded and dropped).
void pc_positions(Posting_Cursor& c, std::vector<uint32_t>* out);
// The same into the front of buf, which only grows (no clearing from document to document);
// gives how many were written.
uint32_t pc_positions_into(Posting_Cursor& c, std::vector<uint32_t>* buf);

// The current document's positions read a few at a time, for a caller that may stop early (a
// phrase decided before the word's last occurrence). The cursor is left as if they had not
// been read. False for the varint forms of versions 1 and 2, which pc_positions_into reads.
struct Pos_Stream {
    Bit_Reader r;
    int k = 0;
    uint32_t left = 0; // positions not yet taken
    uint32_t last = 0; // the last position taken
};
bool pc_pos_stream(Posting_Cursor& c, Pos_Stream* s);
// Up to n further positions into out; gives how many (0 once they are all taken or damaged).
uint32_t ps_take(Pos_Stream& s, uint32_t* out, uint32_t n);
// Leaves the cursor after the document's positions, as if the ones not taken had been read
// (they are passed over when a later document's positions are asked for), so that the next
// document's are not reached by skipping this one's again.
void ps_finish(Posting_Cursor& c, Pos_Stream& s);

} // namespace content
