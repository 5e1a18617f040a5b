// Fuzzes the segment reader: a file that opens (its CRC is resealed here so that mutations
// reach the tables) is read through every document, name, term and posting cursor.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "kivofind/content/cursor.h"
#include "kivofind/content/segment.h"

// Drives one input through open, lookups, changes and cursors on a single segment, checking no
// results, so only a crash or a sanitizer report fails it. The caps on documents, terms and
// postings bound the time one input takes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace content;
    std::vector<uint8_t> b(data, data + size);
    if (b.size() >= 200) {
        // The CRC sits 12 bytes from the end and covers what precedes it; the last 8 bytes stay as
        // given.
        uint32_t c = crc32c(b.data(), b.size() - 12);
        base::store_le32(b.data() + b.size() - 12, c);
    }
    Segment* s = seg_open_bytes(b.data(), int64_t(b.size())).value_or(nullptr);
    if (!s) return 0;
    const uint32_t docs = s->docs < 4096 ? s->docs : 4096;
    for (uint32_t d = 0; d < docs; ++d) {
        Doc_Record r;
        if (seg_doc(*s, d, &r)) {
            uint32_t found;
            (void)seg_find_name(*s, r.name, &found);
        }
    }
    if (docs) seg_delete_doc(*s, 0);
    Doc_Move mv{0, "moved", 1, 2, true};
    // Runs even with zero documents, so the move can name a document that does not exist.
    seg_move_docs(*s, &mv, 1);
    uint32_t found;
    (void)seg_find_name(*s, "moved", &found);
    Term_Iter it;
    std::vector<uint32_t> pos;
    int terms = 0;
    if (ti_seek(*s, it, "")) {
        do {
            Term_Info ti;
            (void)seg_term(*s, it.term, &ti);
            Posting_Cursor c;
            pc_open(c, it.info);
            for (int n = 0; n < 2000 && pc_next(c); ++n) pc_positions(c, &pos);
            pc_open(c, it.info);
            // Targets can fall behind the cursor: landing on doc 10 from 0 makes the next target
            // 6. Halving also keeps t from wrapping.
            for (uint32_t t = 0; t < 100000 && pc_seek(c, t); t += 1 + c.doc / 2)
                if (t % 3 == 0) pc_positions(c, &pos);
        } while (++terms < 500 && ti_next(it));
    }
    seg_close(s);
    return 0;
}
