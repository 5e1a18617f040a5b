// Segment writer and posting encoder. Covered by kivofind/content/test/segment_test.cpp.
#include "kivofind/content/seg_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/bytes.h"
#include "base/file.h"
#include "kivofind/content/bitpack.h"
#include "kivofind/content/segment.h"

namespace content {

// Writes one segment file, called in this order: sw_open, sw_begin_docs, sw_doc per document,
// sw_begin_terms, sw_term per term, then sw_finish or sw_abort. The sections pass through one
// buffer that feeds the checksum and gives the positions from which section offsets are taken. A
// term's postings are built first in a Posting_Encoder, bound once the documents are in, and
// copied out by sw_term. Dictionary and posting data that outgrow memory go to side files next to
// the output. Write errors only set a flag, which sw_finish turns into its result.
int64_t pe_budget() {
    static const int64_t budget = [] {
        int64_t def = 16 << 20;
        const char* v = std::getenv("KF_CONTENT_PE_KB");
        if (!v || !*v) return def;
        char* end = nullptr;
        errno = 0;
        long long kb = std::strtoll(v, &end, 10);
        // Anything but a whole positive number gives the default, "64k" included. The upper limit
        // keeps the multiplication by 1024 from overflowing.
        if (errno || *end || kb <= 0 || kb > (INT64_MAX >> 10)) return def;
        return int64_t(kb) * 1024;
    }();
    return budget;
}

int create_private_file(const std::string& path) {
    // A file left from an earlier run is removed first, because O_EXCL refuses an existing path. A
    // missing file is no error.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

static bool write_fd(int fd, const uint8_t* p, size_t n) {
    return bool(base::write_all(fd, {reinterpret_cast<const char*>(p), n}));
}

// ---- segment writer ----

static int64_t sw_pos(const Seg_Writer& w) { return w.written + int64_t(w.buf.size()); }

// The checksum is updated here and nowhere else, so it covers the bytes in file order. After a
// failed write the position still advances and the caller goes on; the flag stays set and
// sw_finish reports it.
static void sw_flush(Seg_Writer& w) {
    if (w.buf.empty()) return;
    w.crc = crc32c_update(w.crc, w.buf.data(), w.buf.size());
    if (!write_fd(w.fd, w.buf.data(), w.buf.size())) w.failed = true;
    w.written += int64_t(w.buf.size());
    w.buf.clear();
}

static void sw_write(Seg_Writer& w, const uint8_t* p, size_t n) {
    w.buf.insert(w.buf.end(), p, p + n);
    if (int64_t(w.buf.size()) >= sw_buffer_limit) sw_flush(w);
}
static void sw_write(Seg_Writer& w, const Bytes& b) { sw_write(w, b.data(), b.size()); }

// Copies the first n bytes of a side file into the output.
static void sw_copy_spilled(Seg_Writer& w, int fd, int64_t n, int64_t piece) {
    // With nothing spilled fd may still be -1, which is no error.
    if (n == 0) return;
    // Writing has left the file position at the end, so it is set back before reading.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) {
        w.failed = true;
        return;
    }
    std::vector<uint8_t> tmp(static_cast<size_t>(piece));
    while (n > 0) {
        // Never reads past n: an encoder's side files are rewound between terms but not truncated,
        // so older bytes may follow.
        ssize_t r = read(fd, tmp.data(), size_t(n < piece ? n : piece));
        if (r < 0 && errno == EINTR) continue;
        // The file ending before n bytes counts as a failure as well.
        if (r <= 0) {
            w.failed = true;
            return;
        }
        sw_write(w, tmp.data(), size_t(r));
        n -= r;
    }
}

static void sw_spill_terms(Seg_Writer& w) {
    if (w.spill_fd < 0) {
        w.spill_path = w.path + ".terms";
        w.spill_fd = create_private_file(w.spill_path);
        if (w.spill_fd < 0) {
            w.spill_path.clear();
            w.failed = true;
        }
    }
    if (w.spill_fd >= 0 && !write_fd(w.spill_fd, w.dict.data(), w.dict.size())) w.failed = true;
    // Counted even when the write failed, so dictionary offsets keep growing; the failed flag
    // already condemns the file.
    w.dict_spilled += int64_t(w.dict.size());
    w.dict.clear();
}

static void sw_drop_spill(Seg_Writer& w) {
    // The descriptor is set to -1 afterwards, so a second call, as from free_writer after
    // sw_finish, does nothing.
    if (w.spill_fd >= 0) {
        close(w.spill_fd);
        unlink(w.spill_path.c_str());
        w.spill_fd = -1;
    }
}

// Null if the file cannot be created. Otherwise the writer belongs to the caller until sw_finish
// or sw_abort, both of which delete it.
Seg_Writer* sw_open(const std::string& path, uint32_t version) {
    int fd = create_private_file(path);
    if (fd < 0) return nullptr;
    auto* w = new Seg_Writer;
    w->fd = fd;
    w->path = path;
    // Version 2 is honoured; any other number gives the current format.
    w->version = version == 2 ? 2 : seg_write_version;
    w->buf.reserve(266240);
    return w;
}

void sw_begin_docs(Seg_Writer& w) { w.docs_start = sw_pos(w); }

uint32_t sw_doc(Seg_Writer& w, std::string_view name, uint64_t value, uint64_t time,
                uint32_t length, uint16_t flags, uint8_t tag, uint64_t key0, uint64_t key1) {
    // Documents are numbered from 0 in the order of the calls, and the number indexes the offset,
    // length and hash arrays; keys holds two entries per document.
    uint32_t d = w.docs++;
    w.doc_offsets.push_back(uint64_t(sw_pos(w) - w.docs_start));
    w.doc_lengths.push_back(length);
    w.name_hashes.push_back(name_hash(name));
    w.keys.push_back(key0);
    w.keys.push_back(key1);
    // If no document has a key, sw_finish leaves the key section empty instead of writing zeros.
    if (key0 || key1) w.any_key = true;
    w.total_length += length;
    // The fixed part of a record: name size at 0, value at 4, time at 12, length at 20, flags at
    // 24, tag at 26 and a zero byte at 27. The name follows.
    uint8_t h[28];
    base::store_le32(h, uint32_t(name.size()));
    base::store_le64(h + 4, value);
    base::store_le64(h + 12, time);
    base::store_le32(h + 20, length);
    base::store_le16(h + 24, uint16_t(flags & ~16u));
    h[26] = tag;
    h[27] = 0;
    sw_write(w, h, sizeof h);
    sw_write(w, reinterpret_cast<const uint8_t*>(name.data()), name.size());
    return d;
}

// Closes the document section, so it comes after the last sw_doc and before the first sw_term. It
// is needed even for a segment without terms, as sw_finish relies on postings_start.
void sw_begin_terms(Seg_Writer& w) {
    w.sec_off[Sec_Docs] = w.docs_start;
    w.sec_len[Sec_Docs] = sw_pos(w) - w.docs_start;
    w.postings_start = sw_pos(w);
    w.postings_written = 0;
}

// The caller must have flushed the encoder with pe_flush_block: documents still pending in it are
// counted in df but are not in its postings.
void sw_term(Seg_Writer& w, std::string_view term, Posting_Encoder& pe) {
    // Every 32nd term opens a block with a 32-byte index entry: dictionary offset, postings
    // offset, two zero fields, and the offset and size of its first term. Clearing prev_term makes
    // that term be stored whole, so a block can be decoded without the one before it.
    if (w.in_block == 0) {
        put_u64(w.block_index, uint64_t(int64_t(w.dict.size()) + w.dict_spilled));
        put_u64(w.block_index, w.postings_written);
        put_u32(w.block_index, 0);
        put_u32(w.block_index, 0);
        put_u32(w.block_index, uint32_t(w.first_terms.size()));
        put_u32(w.block_index, uint32_t(term.size()));
        w.first_terms.insert(w.first_terms.end(), term.begin(), term.end());
        w.prev_term.clear();
    }
    // Only what differs from the previous term is stored: "colour" after "color" becomes 4, 2 and
    // "ur".
    size_t prefix = 0;
    while (prefix < term.size() && prefix < w.prev_term.size() &&
           term[prefix] == w.prev_term[prefix])
        ++prefix;
    const int64_t post_len = pe.post_spilled + int64_t(pe.postings.size());
    const int64_t pos_len = pe.pos_spilled + int64_t(pe.positions.size());
    put_uvarint(w.dict, prefix);
    put_uvarint(w.dict, term.size() - prefix);
    w.dict.insert(w.dict.end(), term.begin() + prefix, term.end());
    put_uvarint(w.dict, pe.df);
    put_uvarint(w.dict, uint64_t(post_len));
    // From version 3 on, a term with fewer than 128 documents has its positions inside the
    // postings, so the second length would be zero and is left out. A reader has to apply the same
    // test on df.
    if (w.version < 3 || pe.df >= 128) put_uvarint(w.dict, uint64_t(pos_len));
    w.prev_term.assign(term);
    w.in_block = (w.in_block + 1) % 32;
    ++w.term_count;
    if (pe.failed || pe.version != w.version) w.failed = true;
    // The spilled bytes are the older ones and go first. Postings come before positions, matching
    // the two lengths in the dictionary.
    sw_copy_spilled(w, pe.post_fd, pe.post_spilled, 1 << 20);
    sw_write(w, pe.postings);
    sw_copy_spilled(w, pe.pos_fd, pe.pos_spilled, 1 << 20);
    sw_write(w, pe.positions);
    w.postings_written += uint64_t(post_len + pos_len);
    if (int64_t(w.dict.size()) >= sw_buffer_limit) sw_spill_terms(w);
}

static void free_writer(Seg_Writer* w) {
    sw_drop_spill(*w);
    delete w;
}

// Writes the remaining sections, the footer and the checksum, then deletes the writer whatever the
// outcome. On failure the output file is removed and the result is false.
bool sw_finish(Seg_Writer* wp) {
    Seg_Writer& w = *wp;
    w.sec_off[Sec_Postings] = w.postings_start;
    w.sec_len[Sec_Postings] = sw_pos(w) - w.postings_start;

    w.sec_off[Sec_Dict] = sw_pos(w);
    if (w.spill_fd >= 0) {
        // The rest in memory joins the side file first, so one copy gives the whole dictionary in
        // order. dict_spilled is read only after this call has raised it.
        sw_spill_terms(w);
        sw_copy_spilled(w, w.spill_fd, w.dict_spilled, 65536);
        sw_drop_spill(w);
    } else {
        sw_write(w, w.dict);
    }
    w.sec_len[Sec_Dict] = sw_pos(w) - w.sec_off[Sec_Dict];

    w.sec_off[Sec_Blocks] = sw_pos(w);
    sw_write(w, w.block_index);
    w.sec_len[Sec_Blocks] = int64_t(w.block_index.size());
    w.sec_off[Sec_First_Terms] = sw_pos(w);
    sw_write(w, w.first_terms);
    w.sec_len[Sec_First_Terms] = int64_t(w.first_terms.size());

    Bytes stage;
    // Collects small values into pieces of about 64 KB, shared by the arrays below. Each array
    // ends with a forced write, so that its length can be taken from sw_pos.
    auto stage_out = [&](bool force) {
        if (force || int64_t(stage.size()) >= 65536) {
            sw_write(w, stage);
            stage.clear();
        }
    };
    w.sec_off[Sec_Doc_Offsets] = sw_pos(w);
    for (uint64_t off : w.doc_offsets) {
        put_u64(stage, off);
        stage_out(false);
    }
    stage_out(true);
    w.sec_len[Sec_Doc_Offsets] = sw_pos(w) - w.sec_off[Sec_Doc_Offsets];
    w.sec_off[Sec_Doc_Lengths] = sw_pos(w);
    for (uint32_t len : w.doc_lengths) {
        put_u32(stage, len);
        stage_out(false);
    }
    stage_out(true);
    w.sec_len[Sec_Doc_Lengths] = sw_pos(w) - w.sec_off[Sec_Doc_Lengths];

    // A power of two, so that a mask can replace the modulo, and at least twice the number of
    // documents, so that probing always meets an empty slot. Five documents give 16 slots.
    uint64_t slots = 4;
    while (slots < 2 * uint64_t(w.docs)) slots *= 2;
    std::vector<uint32_t> table(slots, 0);
    for (uint32_t d = 0; d < w.docs; ++d) {
        uint64_t at = w.name_hashes[d] & (slots - 1);
        while (table[at]) at = (at + 1) & (slots - 1);
        // Stored as the number plus one, because 0 marks an empty slot. Documents with equal
        // hashes take the next free slots in order of their numbers.
        table[at] = d + 1;
    }
    w.sec_off[Sec_Names] = sw_pos(w);
    for (uint32_t v : table) {
        put_u32(stage, v);
        stage_out(false);
    }
    stage_out(true);
    w.sec_len[Sec_Names] = int64_t(slots * 4);

    w.sec_off[Sec_Keys] = sw_pos(w);
    if (w.any_key) {
        for (uint64_t k : w.keys) {
            put_u64(stage, k);
            stage_out(false);
        }
        stage_out(true);
    }
    w.sec_len[Sec_Keys] = sw_pos(w) - w.sec_off[Sec_Keys];

    // The fields take 8 + 4 + 4 + 8 + 8 = 32 bytes and the nine sections 9 * 16 = 144, so 176 are
    // padded with zeros to 180. With the 12-byte tail, a reader finds the footer 192 bytes before
    // the end of the file.
    Bytes footer(seg_magic, seg_magic + 8);
    put_u32(footer, w.version);
    put_u32(footer, w.docs);
    put_u64(footer, w.term_count);
    put_u64(footer, w.total_length);
    for (int i = 0; i < 9; ++i) {
        put_u64(footer, uint64_t(w.sec_off[i]));
        put_u64(footer, uint64_t(w.sec_len[i]));
    }
    footer.resize(180, 0);
    sw_write(w, footer);
    // Flushed before the checksum is taken, since only sw_flush adds bytes to it. The tail is then
    // written directly and is not covered by the checksum.
    sw_flush(w);
    Bytes tail;
    put_u32(tail, crc32c_final(w.crc));
    tail.insert(tail.end(), seg_magic, seg_magic + 8);
    if (!write_fd(w.fd, tail.data(), tail.size())) w.failed = true;
    // Errors that the system reports late, on syncing or closing, still count before success is
    // returned.
    if (fsync(w.fd) != 0) w.failed = true;
    if (close(w.fd) != 0) w.failed = true;
    w.fd = -1;
    bool ok = !w.failed;
    if (!ok) unlink(w.path.c_str());
    free_writer(wp);
    return ok;
}

void sw_abort(Seg_Writer* w) {
    // Null is accepted. Otherwise the unfinished output is removed along with the dictionary's
    // side file.
    if (!w) return;
    if (w->fd >= 0) close(w->fd);
    unlink(w->path.c_str());
    free_writer(w);
}

// Compares the first 8 bytes as one big-endian number, which orders them as a byte by byte
// comparison would, and calls term_cmp only on a tie. Shorter terms are padded with zeros, so "ab"
// and "ab" with a zero byte added tie here and are told apart there.
bool term_sort_less(std::string_view a, std::string_view b) {
    auto key = [](std::string_view t) {
        uint8_t k[8] = {};
        std::memcpy(k, t.data(), t.size() < 8 ? t.size() : 8);
        return base::load_be64(k);
    };
    uint64_t ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    return term_cmp(a, b) < 0;
}

// ---- posting encoder ----

void pe_bind(Posting_Encoder& pe, const Seg_Writer& w) {
    pe.version = w.version;
    pe.docs = w.docs;
    // Borrowed from the writer's vector: another sw_doc could move the array, so binding comes
    // after the last document.
    pe.doc_lengths = w.doc_lengths.data();
    pe.doc_lengths_n = w.doc_lengths.size();
    pe.spill_base = w.path;
    pe.budget = pe_budget();
}

// Prepares the encoder for the next term. Side files stay open and are only rewound; the spilled
// counts tell how much of them is current. The failed flag is kept, so a failure also condemns the
// terms that follow.
void pe_reset(Posting_Encoder& pe) {
    pe.pending = 0;
    pe.last = 0;
    pe.df = 0;
    pe.postings.clear();
    pe.positions.clear();
    pe.block_positions.clear();
    pe.pos_gaps.clear();
    pe.post_spilled = pe.pos_spilled = 0;
    if (pe.post_fd >= 0) lseek(pe.post_fd, 0, SEEK_SET);
    if (pe.pos_fd >= 0) lseek(pe.pos_fd, 0, SEEK_SET);
}

static bool spill_one(Posting_Encoder& pe, int* fd, const char* ext, Bytes& buf, int64_t* spilled) {
    if (*fd < 0) {
        *fd = create_private_file(pe.spill_base + ext);
        if (*fd < 0) return false;
    }
    // Continues at the current file position, which pe_reset has put back to the start for a new
    // term.
    if (!write_fd(*fd, buf.data(), buf.size())) return false;
    *spilled += int64_t(buf.size());
    buf.clear();
    return true;
}

static void pe_check_budget(Posting_Encoder& pe) {
    // Without a base path everything stays in memory. It also does after a failure, where spilling
    // would gain nothing.
    if (pe.spill_base.empty() || pe.failed) return;
    if (int64_t(pe.postings.size() + pe.positions.size()) <= pe.budget) return;
    // Called between blocks, so both files receive whole blocks and what is still in memory
    // follows directly after them.
    if (!spill_one(pe, &pe.post_fd, ".post", pe.postings, &pe.post_spilled) ||
        !spill_one(pe, &pe.pos_fd, ".pos", pe.positions, &pe.pos_spilled))
        pe.failed = true;
}

void pe_begin_doc(Posting_Encoder& pe, uint32_t doc) {
    if (pe.version == 0) {
        std::fputs("pe_bind comes first\n", stderr);
        std::abort();
    }
    const int64_t i = pe.pending;
    pe.pend_docs[i] = doc;
    // Has to equal the number of gaps recorded by pe_end_doc, because pe_positions_v3 reads that
    // many for this document.
    pe.pend_tfs[i] = 0;
    // The length is needed at flush time to choose the Rice parameter; a document outside the
    // array counts as length 0.
    if (pe.version >= 3) pe.pend_lengths[i] = doc < pe.doc_lengths_n ? pe.doc_lengths[doc] : 0;
    pe.prev_pos = 0;
}

void pe_gap_long(Posting_Encoder& pe, uint32_t g) {
    if (pe.version < 3) {
        put_uvarint(pe.block_positions, g);
        return;
    }
    // Gaps are held in 16 bits with 0xFFFF as the escape, followed by the low and the high half:
    // 70000 becomes 0xFFFF, 0x1170, 1. The gap 65535 itself has to come this way too, or it would
    // be taken for an escape.
    pe.pos_gaps.push_back(0xFFFF);
    pe.pos_gaps.push_back(uint16_t(g));
    pe.pos_gaps.push_back(uint16_t(g >> 16));
}

void pe_end_doc(Posting_Encoder& pe) {
    ++pe.pending;
    // df is raised before the flush, which tells a term's first block by df being equal to the
    // block's size.
    ++pe.df;
    if (pe.pending == 128) pe_flush_block(pe);
}

// Documents must come in strictly increasing order, since the flush stores the differences between
// them.
void pe_add(Posting_Encoder& pe, uint32_t doc, std::span<const uint32_t> positions) {
    pe_begin_doc(pe, doc);
    for (uint32_t p : positions) pe_position(pe, p);
    pe_end_doc(pe);
}

// rice_put's and gamma_put's bits, with the writer's state in locals the compiler keeps in
// registers: codes of up to 32 bits are put here, the rest (long quotients, escapes, large
// frequencies) by the functions themselves. Whole words wait in a small buffer of its own and
// go to the output vector together: appended one by one, each was a call and a range insert,
// about a sixth of a merge's encoding.
struct Fast_Bits {
    Bit_Writer& bw;
    uint64_t acc;
    int pending;
    size_t held = 0; // words held
    // Whole words as the file's little-endian bytes (base::store_le32's order on this tree's
    // hosts). Held as bytes, every store could alias the state and the callers' arrays, which
    // were then read and written back around each one.
    static_assert(std::endian::native == std::endian::little);
    uint32_t words[64];
    explicit Fast_Bits(Bit_Writer& w) : bw(w), acc(w.acc), pending(w.pending) {}
    // Hands the held words and the remaining bits back to the Bit_Writer, so the object must go
    // out of scope before bw_finish is called.
    ~Fast_Bits() { sync(); }
    Fast_Bits(const Fast_Bits&) = delete;
    Fast_Bits& operator=(const Fast_Bits&) = delete;
    void spill() {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(words);
        bw.out->insert(bw.out->end(), p, p + 4 * held);
        held = 0;
    }
    void sync() {
        spill();
        bw.acc = acc;
        bw.pending = pending;
    }
    // Bytes written so far, the held ones counted.
    void word(uint32_t w) {
        words[held++] = w;
        if (held == sizeof words / sizeof words[0]) spill();
    }
    void put(uint64_t code, int count) {
        // Bits fill from the low end. Fewer than 32 are pending on entry and a code has at most
        // 32, so the sum fits in 64 bits and one word at most becomes complete.
        acc |= code << pending;
        pending += count;
        if (pending >= 32) {
            word(uint32_t(acc));
            acc >>= 32;
            pending -= 32;
        }
    }
    void rice(uint32_t v, int k) {
        const uint32_t q = v >> k;
        if (uint64_t(q) + uint32_t(k) + 1 <= 32) { // in 32 bits, 0xFFFFFFFF with k = 0 wrapped
            // q zeros, a one, then the low k bits of v. For v = 13 and k = 2, q is 3 and the
            // remainder 1, giving the value 24 in 6 bits.
            put((uint64_t(1) << q) | (uint64_t(v & ((uint64_t(1) << k) - 1)) << (q + 1)),
                int(q) + 1 + k);
            return;
        }
        // rice_put appends to the output itself, so the held words must get there first to keep
        // the order; afterwards its bit state is taken back.
        sync();
        rice_put(bw, v, k);
        acc = bw.acc;
        pending = bw.pending;
    }
    void gamma(uint32_t v) {
        // The position of the highest set bit; "| 1" is there because __builtin_clz is undefined
        // for 0. The value 0 would get the same code as 1, so callers pass at least 1.
        const int l = 31 - __builtin_clz(v | 1);
        // Up to l = 15 a code has at most 31 bits. The value 5 has l = 2 and becomes 12 in 5 bits.
        if (l <= 15) {
            put((uint64_t(1) << l) | (uint64_t(v & ((1u << l) - 1)) << (l + 1)), 2 * l + 1);
            return;
        }
        sync();
        gamma_put(bw, v);
        acc = bw.acc;
        pending = bw.pending;
    }
};

// Each pending document's position gaps as Rice codes with its own parameter.
static void pe_positions_v3(Posting_Encoder& pe, Fast_Bits& fb, int64_t n) {
    const uint16_t* g = pe.pos_gaps.data();
    // The bit state in locals, so that it stays in registers through the loop.
    uint64_t acc = fb.acc;
    int pending = fb.pending;
    for (int64_t i = 0; i < n; ++i) {
        // The parameter is not written to the file: a reader has to derive it from the same
        // document length and frequency.
        const int k = rice_param(pe.pend_lengths[i], pe.pend_tfs[i]);
        const uint64_t low_mask = (uint64_t(1) << k) - 1;
        for (uint32_t j = 0, tf = pe.pend_tfs[i]; j < tf; ++j) {
            uint32_t v = *g++;
            if (v == 0xFFFF) {
                // Puts the two halves after the escape together again, the reverse of pe_gap_long.
                v = uint32_t(g[0]) | uint32_t(g[1]) << 16;
                g += 2;
            }
            const uint32_t q = v >> k;
            if (uint64_t(q) + uint32_t(k) + 1 <= 32) { // as in Fast_Bits::rice
                acc |= ((uint64_t(1) << q) | (uint64_t(v) & low_mask) << (q + 1)) << pending;
                pending += int(q) + 1 + k;
                if (pending >= 32) {
                    fb.word(uint32_t(acc));
                    acc >>= 32;
                    pending -= 32;
                }
            } else {
                // The state goes back to fb for the slow path and is reloaded after it; using
                // either copy while the other is newer would lose bits.
                fb.acc = acc;
                fb.pending = pending;
                fb.rice(v, k);
                acc = fb.acc;
                pending = fb.pending;
            }
        }
    }
    fb.acc = acc;
    fb.pending = pending;
}

// Called by pe_end_doc on each full block and by the caller after a term's last document. A
// partial block must be the last one, because the tests on df below assume that all blocks before
// it were full.
void pe_flush_block(Posting_Encoder& pe) {
    const int64_t n = pe.pending;
    if (n == 0) return;
    if (pe.version < 3) {
        pe.block_area.clear();
        // pe.last is 0 before the first block, so the first gap is the document number itself.
        uint32_t prev = pe.last;
        for (int64_t i = 0; i < n; ++i) {
            put_uvarint(pe.block_area, pe.pend_docs[i] - prev);
            prev = pe.pend_docs[i];
        }
        for (int64_t i = 0; i < n; ++i) put_uvarint(pe.block_area, pe.pend_tfs[i]);
        // An 11-byte header: the count, the last document, and the sizes of the block's two areas.
        // Even 128 gaps and frequencies of 5 bytes each make 1280 bytes, which fits the 16-bit
        // size.
        pe.postings.push_back(uint8_t(n));
        put_u32(pe.postings, pe.pend_docs[n - 1]);
        put_u16(pe.postings, uint16_t(pe.block_area.size()));
        put_u32(pe.postings, uint32_t(pe.block_positions.size()));
        put_bytes(pe.postings, pe.block_area);
        put_bytes(pe.positions, pe.block_positions);
        pe.block_positions.clear();
        pe.last = pe.pend_docs[n - 1];
        pe.pending = 0;
        pe_check_budget(pe);
        return;
    }
    if (n == 128) {
        // df equals 128 only in the first block, where document 0 must be representable; later
        // blocks count from the document after the last one.
        const uint32_t base = pe.df == 128 ? 0 : pe.last + 1;
        uint32_t gaps[128], freqs[128], gor = 0, L = 0;
        for (int i = 0; i < 128; ++i) {
            // Documents strictly increase, so one is taken off each later gap: 3, 4, 9 become 3,
            // 0, 4. Frequencies are lowered by one as well and must be at least 1, since 0 would
            // wrap and widen the block to 32 bits.
            gaps[i] = i == 0 ? pe.pend_docs[0] - base : pe.pend_docs[i] - pe.pend_docs[i - 1] - 1;
            freqs[i] = pe.pend_tfs[i] - 1;
            // The OR of all values has the same bit width as the largest one, so no maximum has to
            // be tracked.
            gor |= gaps[i];
            L |= freqs[i];
        }
        const size_t pos_before = pe.positions.size();
        Bit_Writer bw = bw_on(pe.positions);
        {
            // In a scope of its own, so that the destructor gives its bits to bw before bw_finish
            // completes the stream.
            Fast_Bits fb(bw);
            pe_positions_v3(pe, fb, 128);
        }
        bw_finish(bw);
        const uint64_t pos_len = pe.positions.size() - pos_before;
        const int wg = bit_width(gor), wf = bit_width(L);
        put_uvarint(pe.postings, pe.pend_docs[127] - base);
        put_uvarint(pe.postings, pos_len);
        pe.postings.push_back(uint8_t(wg));
        pe.postings.push_back(uint8_t(wf));
        pack128(pe.postings, gaps, wg);
        pack128(pe.postings, freqs, wf);
        pe.pos_gaps.clear();
        pe.last = pe.pend_docs[127];
        pe.pending = 0;
        pe_check_budget(pe);
        return;
    }
    // A block holding all of the term's documents is its first and counts from 0.
    uint32_t base = uint32_t(n) == pe.df ? 0 : pe.last + 1;
    const int k_doc = rice_param(pe.docs, pe.df);
    Bit_Writer bw = bw_on(pe.postings);
    {
        Fast_Bits fb(bw);
        for (int64_t i = 0; i < n; ++i) {
            // Gap and frequency alternate for each document. All positions follow in the same bit
            // stream, in postings rather than positions, which is why sw_term can leave out their
            // length for short terms.
            fb.rice(pe.pend_docs[i] - base, k_doc);
            fb.gamma(pe.pend_tfs[i]);
            base = pe.pend_docs[i] + 1;
        }
        pe_positions_v3(pe, fb, n);
    }
    bw_finish(bw);
    pe.pos_gaps.clear();
    pe.last = pe.pend_docs[n - 1];
    pe.pending = 0;
}

void pe_free(Posting_Encoder& pe) {
    pe.postings = {};
    pe.positions = {};
    pe.block_positions = {};
    pe.block_area = {};
    pe.pos_gaps = {};
    // The names are built again from spill_base, so it must not have changed since the files were
    // created.
    if (pe.post_fd >= 0) {
        close(pe.post_fd);
        unlink((pe.spill_base + ".post").c_str());
        pe.post_fd = -1;
    }
    if (pe.pos_fd >= 0) {
        close(pe.pos_fd);
        unlink((pe.spill_base + ".pos").c_str());
        pe.pos_fd = -1;
    }
}

} // namespace content
