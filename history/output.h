// The captured-output store: each run's output (its last 128 KiB), LZ4-compressed in a
// checksummed record appended to numbered 8 MiB segments in "history-output"; any process
// finds a run's newest record by scanning the segments incrementally. Forgetting rewrites the
// segments that hold a run, the size cap deletes the oldest segments, and "deleted.ids" and
// "index.mark" tell the full-text index what changed. Appends take a shared lock on "out.lock",
// rewrites and deletions the exclusive one, readers none.
// Entry points: output_open, output_refresh, output_read, output_append, output_enforce_cap,
// output_forget_ids, segment_walk, output_mark_read, output_mark_write.
// Covered by history/test/output_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace history {

inline constexpr uint32_t Out_Marker = 0x54554FA5;
inline constexpr uint32_t out_head = 12;
inline constexpr uint32_t out_body_min = 12, out_body_max = 1048576;
// A run keeps at most its last this many bytes of output.
inline constexpr size_t out_keep_max = 131072;
inline constexpr int64_t out_segment_limit = 8388608;
// Segments are scanned in reads of at most this much.
inline constexpr int64_t out_read_max = 4194304;

struct Out_Loc {
    int32_t segment = 0;
    int64_t offset = 0, length = 0;
};

struct Out_Scan {
    int64_t position = 0;
    uint64_t device = 0, inode = 0;
};

struct Out_Store {
    std::string folder, index_folder;
    int lock_fd = -1, append_fd = -1;
    int32_t current = 1;
    int64_t segment_limit = out_segment_limit;
    std::unordered_map<uint64_t, Out_Loc> locations;
    std::map<uint32_t, Out_Scan> scans;
    uint64_t appended = 0; // complete appends since the owner last cleared it
};

struct Out_Mark {
    std::map<uint32_t, uint64_t> segments; // segment -> bytes indexed
    uint64_t deleted = 0;                  // bytes of "deleted.ids" applied
};

// Opens "history-output" (and its "index") under data_dir; false when there is no data folder
// or the folders or "out.lock" cannot be made.
bool output_open(Out_Store& st, const std::string& data_dir);
void output_close(Out_Store& st);
std::vector<uint32_t> out_segments(const Out_Store& st);
std::string out_segment_path(const Out_Store& st, uint32_t segment);
void output_refresh(Out_Store& st);
// The output of the record at loc, which must belong to id; false when it cannot be read.
bool output_read_loc(const Out_Store& st, const Out_Loc& loc, uint64_t id, std::string& text);
// Refreshes, then reads the newest output of a run; false when none is stored.
bool output_read(Out_Store& st, uint64_t id, std::string& text);
// The text cut to its last out_keep_max bytes, at a character start.
std::string_view out_kept(std::string_view text);
// Appends the record of a run's output to b (nothing for an empty text).
void out_encode(std::string& b, uint64_t id, std::string_view text);
// Stores a run's output with one write; false when it was dropped.
bool output_append(Out_Store& st, uint64_t id, std::string_view text);
// Deletes the oldest segments (never the current one) while the folder is over cap bytes.
void output_enforce_cap(Out_Store& st, int64_t cap);
// Removes the output of these runs: the segments holding them are rewritten without them and
// the ids noted in "deleted.ids".
void output_forget_ids(Out_Store& st, const std::vector<uint64_t>& ids);
void purge_seg(Out_Store& st, uint32_t segment);
void note_deleted(Out_Store& st, const std::vector<uint64_t>& ids);

Out_Mark output_mark_read(const Out_Store& st);
bool output_mark_write(const Out_Store& st, const Out_Mark& mark);
void mark_segment_rewritten(const Out_Store& st, uint32_t segment);
bool out_write_replace(const std::string& path, std::string_view bytes);

// The total length of the valid record at pos, or 0.
uint32_t out_frame_check(const uint8_t* p, int64_t len, int64_t pos);

struct Out_Record {
    uint64_t id = 0;
    uint32_t raw_length = 0;
    const uint8_t* packed = nullptr;
    int64_t packed_length = 0;
    int64_t offset = 0, length = 0; // of the whole record in its segment
};
using Out_Sink = void (*)(void* data, const Out_Record& r);
// Calls sink for each record of a buffer read at base offset of a segment, skipping damage;
// returns the bytes consumed (a record cut by the end is left unless final).
int64_t segment_walk(const uint8_t* p, int64_t len, int64_t base, bool final, Out_Sink sink,
                     void* data);
// A record's output decompressed; false when the block is bad.
bool out_unpack(const Out_Record& r, std::string& text);

} // namespace history
