// Scroll-back store: lines that left the top of the main screen, encoded as style runs of
// LEB128 numbers in 256 KiB blocks, limited in lines and in memory; old blocks spill to an
// anonymous temporary file and are read back on demand through a 16-block cache.
// Entry points: sb_push, sb_line_cells, sb_drop, sb_free, sb_clear, sb_set_limits.
// Covered by term/test/scrollback_test.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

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
    std::vector<Sb_Line> lines; // empty once spilled
    int64_t line_count = 0;
    std::unique_ptr<uint8_t[]> data; // null once spilled
    int64_t capacity = 0;
    int64_t used = 0;
    bool spilled = false;
    int64_t file_offset = 0; // where its record starts in the spill file
};

struct Sb_Loaded {
    Sb_Block* block = nullptr;
    std::vector<uint8_t> data;
    std::vector<Sb_Line> lines;
    int64_t stamp = 0;
};

inline constexpr int64_t sb_block_bytes = 262144;
inline constexpr size_t sb_cache_blocks = 16;     // read-back blocks kept in memory
inline constexpr int64_t sb_compact_after = 1024; // dropped slots tolerated before compaction

struct Scrollback {
    std::vector<std::unique_ptr<Sb_Block>> blocks; // oldest first; slots before first_live empty
    int64_t first_live = 0;
    int64_t next_line = 0;       // absolute number of the next line pushed
    int64_t first_line = 0;      // absolute number of the oldest line held
    int64_t max_lines = 0;       // below 1: nothing is kept
    int64_t max_bytes = 0;       // block memory budget; 0 or below never spills
    int64_t bytes_in_memory = 0; // data capacity of the blocks in memory
    // The spill file is anonymous (unlinked from the start), so it can never be found or
    // replaced by another user and vanishes with the process whatever happens.
    int spill_fd = -1;
    int64_t spill_end = 0; // append offset, the file's length
    bool spill_failed = false;
    std::vector<Sb_Loaded> loaded;
    int64_t use_counter = 0;
    std::vector<Sb_Block*> wanted;    // spilled blocks a reader asked for and could not wait
    std::unique_ptr<uint8_t[]> spare; // data buffer of a dropped block, for the next block
    std::vector<uint8_t> scratch;     // reused for encoding each pushed line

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

// LEB128, least significant group first; a 32-bit value takes at most 5 bytes.
void varint_put(std::vector<uint8_t>& out, uint32_t v);
// Reads at most 5 bytes; false when the number runs past end.
bool varint_get(const uint8_t*& p, const uint8_t* end, uint32_t* out);

// Encodes count cells as one line into out (appended).
void sb_encode(const Cell* cells, int64_t count, bool wrapped, std::vector<uint8_t>& out);
// Decodes one encoded line into a row of n cells (cleared first).
void sb_decode(const uint8_t* p, size_t len, Cell* row, int64_t n);

// Encodes count cells as one line and appends it; width is the column count to record (below 0:
// count).
void sb_push(Scrollback& sb, const Cell* cells, int64_t count, bool wrapped, int64_t width,
             uint8_t mark);

inline int64_t sb_held(const Scrollback& sb) { return sb.next_line - sb.first_line; }

// Decodes held line `index` (0 = oldest) into n cells. False only when the line lies in a
// spilled block that is not available (the row is then blank; without may_read the block is
// put on the wanted list).
bool sb_line_cells(Scrollback& sb, int64_t index, Cell* cells, int64_t n, bool may_read,
                   uint8_t* mark_out, bool* wrapped_out, uint16_t* width_out = nullptr);

bool spilled_get(Scrollback& sb, Sb_Block* block, bool may_read, Sb_View* out);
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
