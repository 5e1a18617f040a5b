// Scroll-back store: lines that left the top of the main screen, encoded as style runs of
// LEB128 numbers in 256 KiB blocks, limited in lines and in memory; old blocks spill to an
// anonymous temporary file and are read back on demand through a 16-block cache.
// Entry points: sb_push, sb_line_cells, sb_drop, sb_free, sb_clear, sb_set_limits.
// Covered by term/test/scrollback_test.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/mem.h"
#include "term/cell.h"

namespace term {

// One line's entry, 12 bytes in memory and in the spill file.
struct Sb_Line {
    uint32_t offset = 0; // of the line's bytes in the block data
    uint32_t length = 0;
    uint16_t width = 0; // columns of the screen the line came from
    uint8_t wrapped = 0;
    uint8_t mark = 0; // Line_Mark
};
inline constexpr size_t sb_line_record = 12;

struct Sb_Block {
    int64_t first_line = 0;
    base::Array<Sb_Line> lines; // empty once spilled
    int64_t line_count = 0;
    uint8_t* data = nullptr; // capacity bytes; null once spilled
    int64_t capacity = 0;
    int64_t used = 0;
    bool spilled = false;
    int64_t file_offset = 0; // where its record starts in the spill file
};

// A spilled block read back: its bytes and line entries, owned by the store.
struct Sb_Loaded {
    Sb_Block* block = nullptr;
    uint8_t* data = nullptr;
    int64_t size = 0;
    Sb_Line* lines = nullptr;
    int64_t line_count = 0;
    int64_t stamp = 0;
};

// Blocks of 256 KiB keep allocations few while a block still spills in one quick write.
inline constexpr int64_t sb_block_bytes = 262144;
inline constexpr int64_t sb_cache_blocks = 16;    // read-back blocks kept in memory
inline constexpr int64_t sb_compact_after = 1024; // dropped slots tolerated before compaction

struct Scrollback {
    base::Array<Sb_Block*> blocks; // oldest first; slots before first_live are null
    int64_t first_live = 0;
    int64_t next_line = 0;       // absolute number of the next line pushed
    int64_t first_line = 0;      // absolute number of the oldest line held
    int64_t max_lines = 0;       // below 1: nothing is kept
    int64_t max_bytes = 0;       // block memory budget; 0 or below never spills
    int64_t bytes_in_memory = 0; // data capacity of the blocks in memory
    // The capacity of their line tables in bytes: counted against the budget too, since short
    // lines cost more in their table than in their data (a line of "42" is 4 bytes of data and
    // 12 of table).
    int64_t table_bytes_in_memory = 0;
    // The spill file is anonymous (unlinked from the start), so it can never be found or
    // replaced by another user and vanishes with the process whatever happens.
    int spill_fd = -1;
    int64_t spill_end = 0; // append offset, the file's length
    bool spill_failed = false;
    bool seal_newest = false; // the next push opens a new block (after a failed allocation)
    base::Array<Sb_Loaded> loaded;
    int64_t use_counter = 0;
    base::Array<Sb_Block*> wanted;    // spilled blocks a reader asked for and could not wait
    uint8_t* spare = nullptr;         // data buffer of a dropped block, for the next block
    base::Array<Sb_Line> spare_lines; // and its line entries (the capacity is what counts)
    base::Array<uint8_t> scratch;     // reused for encoding each pushed line
    base::Allocator alloc;            // of everything above

    Scrollback() = default;
    Scrollback(const Scrollback&) = delete;
    Scrollback& operator=(const Scrollback&) = delete;
    ~Scrollback();
};

// A spilled block's bytes and line entries, valid until the cache changes.
struct Sb_View {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const Sb_Line* lines = nullptr;
    int64_t line_count = 0;
};

struct Sb_Stats {
    int64_t bytes_on_disk = 0;
    int64_t bytes_in_memory = 0;
    int64_t lines = 0;
};

// Copies n bytes that lines of text are made of (usually a few dozen) without a call: 16-byte
// pieces, the last one overlapping, so nothing past dst + n is written.
inline void copy_short(char* dst, const uint8_t* src, size_t n) {
    if (n >= 16) {
        for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(dst + i, src + i, 16);
        std::memcpy(dst + n - 16, src + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + n - 8, src + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(dst, src, 4);
        std::memcpy(dst + n - 4, src + n - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i) dst[i] = (char)src[i];
    }
}

// LEB128 numbers (least significant group first; a 32-bit value takes at most 5 bytes): reads
// at most 5 bytes; false when the number runs past end.
bool varint_get(const uint8_t*& p, const uint8_t* end, uint32_t* out);

// Encodes count cells as one line into out (appended); false when memory runs out.
bool sb_encode(const Cell* cells, int64_t count, bool wrapped, base::Array<uint8_t>& out);
// Decodes one encoded line into a row of n cells (cleared first).
void sb_decode(const uint8_t* p, size_t len, Cell* row, int64_t n);
// When an encoded line is one run in the default style whose count (one byte a cell) fills the
// rest of the line and fits n cells, the length of its head, else 0. Its characters are then
// the bytes after the head when those are plain (sb_bytes_plain). Inline: the search asks it of
// every stored line.
inline size_t sb_line_run(const uint8_t* p, size_t len, int64_t n) {
    if (len < 2 || p[0] != 0) return 0;
    size_t head = p[1] < 0x80 ? 2 : len >= 3 && p[2] < 0x80 ? 3 : 0;
    size_t count = head == 2 ? p[1] : head == 3 ? (p[1] & 0x7Fu) | (size_t)p[2] << 7 : 0;
    // A count of n cells takes at least n bytes, so the line's length bounds it.
    if (!head || head + count != len || (int64_t)count > n) return 0;
    return head;
}
// Whether all n bytes from p are plain ASCII cells (0x01 to 0x7F), each a character.
bool sb_bytes_plain(const uint8_t* p, size_t n);
// Appends the text that row (decoded into n cells) reads as to a search: a grapheme cluster's
// text from the pool, an empty cell as a space, a wide character's tail as nothing; an
// unwrapped row without its trailing blanks, a wrapped one whole. *simple tells whether every
// cell took one byte (ASCII, no wide characters, no clusters).
void sb_line_text(const uint8_t* p, size_t len, int64_t n, bool wrapped, const Grapheme_Pool& pool,
                  std::string& out, bool* simple);

// Sets the allocator of a store that holds nothing yet.
void sb_set_allocator(Scrollback& sb, const base::Allocator& alloc);
// Encodes count cells as one line and appends it; width is the column count to record (below 0:
// count). `plain`, when given, promises that every cell holds a character below U+0080 (or
// none) in that one style, which lets the line be stored without looking at each style. When
// memory runs out the line and every older one are dropped (the numbering goes on).
void sb_push(Scrollback& sb, const Cell* cells, int64_t count, bool wrapped, int64_t width,
             uint8_t mark, const Cell_Style* plain = nullptr);
// The same for a line held as one byte a character (0 for none), all in one style.
void sb_push_text(Scrollback& sb, const char* text, int64_t count, bool wrapped, int64_t width,
                  uint8_t mark, const Cell_Style& style);

inline int64_t sb_held(const Scrollback& sb) { return sb.next_line - sb.first_line; }

// Decodes held line `index` (0 = oldest) into n cells. False only when the line lies in a
// spilled block that is not available (the row is then blank; without may_read the block is
// put on the wanted list).
bool sb_line_cells(Scrollback& sb, int64_t index, Cell* cells, int64_t n, bool may_read,
                   uint8_t* mark_out, bool* wrapped_out, uint16_t* width_out = nullptr);

bool spilled_get(Scrollback& sb, Sb_Block* block, bool may_read, Sb_View* out);
// The block that holds absolute line `line`; null when the line is not held.
Sb_Block* sb_block_of(Scrollback& sb, int64_t line);
// A block's bytes and line entries (a spilled one read back, or only from the cache without
// may_read); false when they are not available.
bool sb_block_view(Scrollback& sb, Sb_Block* b, bool may_read, Sb_View* out);
// Copies a held block's bytes and line table (a spilled one read from the file unless it is in
// the cache of read-back blocks, which it leaves as it is); false when it cannot be read.
bool sb_block_copy(Scrollback& sb, Sb_Block* b, std::vector<uint8_t>& data,
                   std::vector<Sb_Line>& lines);
bool spilled_read(Scrollback& sb, Sb_Block* block, Sb_View* out);
// Reads back every wanted block; true when at least one was read.
bool sb_load_wanted(Scrollback& sb);

void sb_drop(Scrollback& sb, int64_t n);
// Frees everything and closes the spill file; limits and numbering survive.
void sb_free(Scrollback& sb);
// Erase of saved lines: empty the store, keep the numbering (every old line counts as dropped).
void sb_clear(Scrollback& sb);
// Stores max(lines, 0) and the byte budget and drops lines over the new limit.
void sb_set_limits(Scrollback& sb, int64_t lines, int64_t bytes);
Sb_Stats sb_stats(const Scrollback& sb);

} // namespace term
