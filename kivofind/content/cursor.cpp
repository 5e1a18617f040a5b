// Posting cursors. Covered by kivofind/content/test/segment_test.cpp.
#include "kivofind/content/cursor.h"

#include <algorithm>

#include "base/bytes.h"
#include "kivofind/content/posread.h"

namespace content {

void pc_open(Posting_Cursor& c, const Term_Info& t) {
    c = Posting_Cursor{};
    c.postings = t.postings;
    c.positions = t.positions;
    c.df = t.df;
    c.version = t.version;
    c.docs = t.docs;
    c.doc_lengths = t.doc_lengths;
    c.full_left = t.df / 128;
    c.tail_left = t.df % 128;
}

static bool fail(Posting_Cursor& c) {
    c.done = true;
    return false;
}

// Versions 1 and 2: the 11-byte header at the read position.
struct V2_Header {
    uint32_t count, last, area, pos_len;
};
static bool v2_header(const Posting_Cursor& c, V2_Header* h) {
    if (c.post_pos > c.postings.size() || c.postings.size() - c.post_pos < 11) return false;
    const uint8_t* p = c.postings.data() + c.post_pos;
    h->count = p[0];
    h->last = base::load_le32(p + 1);
    h->area = base::load_le16(p + 5);
    h->pos_len = base::load_le32(p + 7);
    if (h->count == 0 || h->count > 128) return false;
    if (h->area > c.postings.size() - c.post_pos - 11) return false;
    if (h->pos_len > c.positions.size() - c.positions_start) return false;
    return true;
}

// Version 3: the header of the next full block; *size is its length with both packed arrays.
struct V3_Header {
    uint32_t last;
    uint64_t pos_len;
    int wg, wf;
    bool has_lengths;
    size_t head, size;
};
static bool v3_header(const Posting_Cursor& c, V3_Header* h) {
    size_t p = c.post_pos;
    uint64_t rel, pos_len;
    if (!get_uvarint(c.postings, &p, &rel) || !get_uvarint(c.postings, &p, &pos_len)) return false;
    if (c.postings.size() - p < 2) return false;
    h->has_lengths = c.version >= 4 && (c.postings[p] & pos_lengths_flag) != 0;
    h->wg = h->has_lengths ? c.postings[p] & ~pos_lengths_flag : c.postings[p];
    h->wf = c.postings[p + 1];
    p += 2;
    if (h->wg > 32 || h->wf > 32) return false;
    if (uint64_t(c.base) + rel > 0xFFFFFFFFu) return false;
    if (c.postings.size() - p < 16 * size_t(h->wg + h->wf)) return false;
    if (pos_len > c.positions.size() - c.positions_start) return false;
    h->last = uint32_t(c.base + rel);
    h->pos_len = pos_len;
    h->head = p - c.post_pos;
    h->size = h->head + 16 * size_t(h->wg + h->wf);
    return true;
}

bool pc_next_block(Posting_Cursor& c) {
    if (c.done) return false;
    if (c.version < 3) {
        if (c.post_pos >= c.postings.size()) return fail(c);
        V2_Header h;
        if (!v2_header(c, &h)) return fail(c);
        Slice area = c.postings.subspan(c.post_pos + 11, h.area);
        size_t p = 0;
        uint64_t v;
        uint32_t doc = c.prev_last;
        for (uint32_t i = 0; i < h.count; ++i) {
            if (!get_uvarint(area, &p, &v)) return fail(c);
            doc += uint32_t(v);
            c.docs_buf[i] = doc;
        }
        for (uint32_t i = 0; i < h.count; ++i) {
            if (!get_uvarint(area, &p, &v)) return fail(c);
            c.tfs[i] = uint32_t(v);
        }
        c.block_count = h.count;
        c.index = -1;
        c.block_last = h.last;
        c.prev_last = h.last;
        c.post_pos += 11 + h.area;
        c.pos_read = c.positions_start;
        c.next_pos_index = 0;
        c.positions_start += h.pos_len;
        return true;
    }
    if (c.full_left > 0) {
        V3_Header h;
        if (!v3_header(c, &h)) return fail(c);
        const uint8_t* p = c.postings.data() + c.post_pos + h.head;
        // Unpacked in place (the header has checked both widths and sizes, so every value is
        // written), the gaps then summed into documents: they only increase, so the last one
        // alone tells of an overflow.
        unpack128({p, size_t(16 * h.wg)}, h.wg, c.docs_buf);
        unpack128({p + 16 * h.wg, size_t(16 * h.wf)}, h.wf, c.tfs);
        uint64_t doc = uint64_t(c.base) + c.docs_buf[0];
        c.docs_buf[0] = uint32_t(doc);
        for (int i = 1; i < 128; ++i) {
            doc += uint64_t(c.docs_buf[i]) + 1;
            c.docs_buf[i] = uint32_t(doc);
        }
        for (int i = 0; i < 128; ++i) c.tfs[i] += 1;
        if (doc > 0xFFFFFFFFu || c.docs_buf[127] != h.last) return fail(c);
        c.block_count = 128;
        c.index = -1;
        c.block_last = h.last;
        c.base = h.last + 1;
        --c.full_left;
        Slice pos = c.positions.subspan(c.positions_start, size_t(h.pos_len));
        c.has_lengths = h.has_lengths;
        c.starts_read = false;
        if (h.has_lengths) {
            size_t at = 0;
            uint64_t n;
            if (!get_uvarint(pos, &at, &n) || n > pos.size() - at) return fail(c);
            c.lengths = pos.subspan(at, size_t(n));
            pos = pos.subspan(at + size_t(n));
        }
        c.pos_reader = br_on(pos);
        c.pending = 0;
        c.next_pos_index = 0;
        c.saved_index = -1;
        c.positions_start += size_t(h.pos_len);
        c.post_pos += h.size;
        return true;
    }
    if (c.tail_left > 0) {
        const int64_t n = c.tail_left;
        c.tail_left = 0;
        if (c.post_pos > c.postings.size()) return fail(c);
        c.pos_reader = br_on(c.postings.subspan(c.post_pos));
        c.pending = 0;
        c.has_lengths = false;
        const int k_doc = rice_param(c.docs, c.df);
        // The gaps first, then made documents in place.
        if (rice_gamma_pairs(c.pos_reader, k_doc, uint32_t(n), c.docs_buf, c.tfs) != n)
            return fail(c);
        uint64_t base = c.base;
        for (int64_t i = 0; i < n; ++i) {
            const uint64_t doc = base + c.docs_buf[i];
            if (doc > 0xFFFFFFFFu) return fail(c);
            c.docs_buf[i] = uint32_t(doc);
            base = doc + 1;
        }
        c.block_count = n;
        c.index = -1;
        c.block_last = c.docs_buf[n - 1];
        c.next_pos_index = 0;
        c.saved_index = -1;
        return true;
    }
    return fail(c);
}

bool pc_next(Posting_Cursor& c) {
    if (c.done) return false;
    if (c.index + 1 < c.block_count) {
        ++c.index;
    } else {
        if (!pc_next_block(c)) return false;
        c.index = 0;
    }
    c.doc = c.docs_buf[c.index];
    c.tf = c.tfs[c.index];
    return true;
}

bool pc_seek_far(Posting_Cursor& c, uint32_t target) {
    if (c.done) return false;
    if (c.index >= 0 && c.block_count > 0) {
        if (c.doc >= target) return true;
        if (c.block_last >= target) {
            while (c.index + 1 < c.block_count) {
                ++c.index;
                if (c.docs_buf[c.index] >= target) break;
            }
            c.doc = c.docs_buf[c.index];
            c.tf = c.tfs[c.index];
            return c.doc >= target || fail(c);
        }
    }
    // Skip the following blocks whose last document is below the target, by headers alone.
    if (c.version < 3) {
        for (;;) {
            if (c.post_pos >= c.postings.size()) return fail(c);
            V2_Header h;
            if (!v2_header(c, &h)) return fail(c);
            if (h.last >= target) break;
            c.prev_last = h.last;
            c.post_pos += 11 + h.area;
            c.positions_start += h.pos_len;
        }
    } else {
        while (c.full_left > 0) {
            V3_Header h;
            if (!v3_header(c, &h)) return fail(c);
            if (h.last >= target) break;
            c.base = h.last + 1;
            c.post_pos += h.size;
            c.positions_start += size_t(h.pos_len);
            --c.full_left;
        }
    }
    if (!pc_next_block(c)) return false;
    for (int64_t i = 0; i < c.block_count; ++i) {
        if (c.docs_buf[i] >= target) {
            c.index = i;
            c.doc = c.docs_buf[i];
            c.tf = c.tfs[i];
            return true;
        }
    }
    // A version 3 tail, the only block that may end below the target, exhausts the list.
    return fail(c);
}

static int k_pos_of(const Posting_Cursor& c, uint32_t doc, uint32_t tf) {
    uint32_t len = 0;
    if (doc < c.docs && size_t(doc) * 4 + 4 <= c.doc_lengths.size())
        len = base::load_le32(c.doc_lengths.data() + size_t(doc) * 4);
    return rice_param(len, tf);
}

// The block's documents' first bits from its table of lengths, read once. A table that does
// not give 127 lengths within the stream is not used (the documents are then passed over).
static bool doc_starts(Posting_Cursor& c) {
    if (c.starts_read) return true;
    const uint64_t bits = uint64_t(c.pos_reader.size) * 8;
    size_t at = 0;
    uint64_t sum = 0, n;
    c.starts[0] = 0;
    for (int i = 1; i < 128; ++i) {
        if (!get_uvarint(c.lengths, &at, &n) || n > bits - sum || sum + n > UINT32_MAX) {
            c.has_lengths = false;
            return false;
        }
        sum += n;
        c.starts[i] = uint32_t(sum);
    }
    c.starts_read = true;
    return true;
}

// The positions' reader at the cursor's document: put back where it was saved for it, or moved
// over the positions of the documents before it in the block (and saved there).
static Bit_Reader& pos_reader_at_doc(Posting_Cursor& c) {
    Bit_Reader& r = c.pos_reader;
    if (c.index == c.saved_index) {
        r = c.saved_reader;
    } else {
        // Straight to the document where the block gives its documents' lengths.
        int64_t from = c.next_pos_index;
        if (c.has_lengths && (from < c.index || c.pending) && doc_starts(c)) {
            br_set_bit_pos(r, c.starts[c.index]);
            c.pending = 0;
            from = c.index;
            c.next_pos_index = from;
        }
        // What a stopped read left of its document, then the documents before this one, in
        // one pass, each with its own parameter.
        if (from < c.index || c.pending) {
            uint8_t ks[129];
            uint32_t ns[129], runs = 0;
            if (c.pending) {
                ks[0] = uint8_t(c.pending_k);
                ns[0] = c.pending;
                runs = 1;
            }
            for (int64_t i = from; i < c.index; ++i, ++runs) {
                ks[runs] = uint8_t(k_pos_of(c, c.docs_buf[i], c.tfs[i]));
                ns[runs] = c.tfs[i];
            }
            pos_skip_runs(r, ks, ns, runs);
            if (from < c.index) c.next_pos_index = c.index;
        }
        c.saved_reader = r;
        c.saved_index = c.index;
    }
    c.pending = 0;
    return r;
}

uint32_t pc_positions_into(Posting_Cursor& c, std::vector<uint32_t>* buf) {
    if (c.index < 0 || c.index >= c.block_count) return 0;
    if (c.version < 3) {
        uint64_t v;
        for (; c.next_pos_index < c.index; ++c.next_pos_index)
            for (uint32_t j = 0; j < c.tfs[c.next_pos_index]; ++j)
                if (!get_uvarint(c.positions, &c.pos_read, &v)) return 0;
        size_t p = c.pos_read;
        uint32_t pos = 0, n = 0;
        for (uint32_t j = 0; j < c.tfs[c.index]; ++j) {
            if (!get_uvarint(c.positions, &p, &v)) break;
            pos += uint32_t(v);
            if (buf) {
                if (buf->size() <= n) buf->resize(size_t(n) + 1);
                (*buf)[n] = pos;
            }
            ++n;
        }
        return buf ? n : 0;
    }
    Bit_Reader& r = pos_reader_at_doc(c);
    const int k = k_pos_of(c, c.doc, c.tf);
    c.next_pos_index = c.index + 1;
    if (!buf) {
        const uint8_t kk = uint8_t(k);
        pos_skip_runs(r, &kk, &c.tf, 1);
        return 0;
    }
    // Every code takes at least a bit: a count beyond the data cannot make a huge buffer.
    const uint64_t left = br_left(r);
    const uint32_t want = uint32_t(std::min<uint64_t>(c.tf, left));
    if (buf->size() < want) buf->resize(want);
    const uint32_t n = pos_sums(r, k, want, buf->data());
    if (c.tf > left) r.error = true;
    return n;
}

bool pc_pos_stream(Posting_Cursor& c, Pos_Stream* s) {
    if (c.version < 3 || c.index < 0 || c.index >= c.block_count) return false;
    Bit_Reader& r = pos_reader_at_doc(c);
    // The cursor's reader stays at the document's first position: a later document skips
    // this one's positions from there.
    c.next_pos_index = c.index;
    s->r = r;
    s->k = k_pos_of(c, c.doc, c.tf);
    // Every code takes at least a bit: a count beyond the data is cut to it.
    s->left = uint32_t(std::min<uint64_t>(c.tf, br_left(r)));
    s->last = 0;
    return true;
}

uint32_t ps_take(Pos_Stream& s, uint32_t* out, uint32_t n) {
    n = std::min(n, s.left);
    if (n == 0) return 0;
    const uint32_t got = pos_sums(s.r, s.k, n, out, s.last);
    s.left = got == n ? s.left - n : 0;
    if (got) s.last = out[got - 1];
    return got;
}

void ps_finish(Posting_Cursor& c, Pos_Stream& s) {
    const uint32_t left = s.left;
    s.left = 0;
    if (c.version < 3 || c.index != c.saved_index || c.next_pos_index != c.index) return;
    // The positions not taken are passed over only if a later document's are asked for.
    c.pos_reader = s.r;
    c.pending = left;
    c.pending_k = s.k;
    c.next_pos_index = c.index + 1;
}

void pc_positions(Posting_Cursor& c, std::vector<uint32_t>* out) {
    if (out) out->clear();
    const uint32_t n = pc_positions_into(c, out);
    if (out) out->resize(n);
}

} // namespace content
