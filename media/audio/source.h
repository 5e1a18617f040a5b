// Media byte sources: a run of bytes read at any offset, from memory, from a file (through a
// 64 KiB window) or from a shared record of callbacks (the media helper's fetches). Containers
// and openers read only through reader_read_at; ID3v2 headers and single big-endian fields are
// read here too. Covered by media/audio/test/source_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"

namespace audio {

// Callbacks behind a reader source, shared by every Source copy that names it (refs counts
// them; the last one to go runs release once, then frees the record). The callbacks may be
// called from any thread that owns a copy.
struct Source_Reader {
    void* user = nullptr;
    // Reads up to count bytes at offset into dst and stores how many in *got. Returns true
    // when the read FAILED.
    bool (*read_at)(void* user, int64_t offset, uint8_t* dst, int64_t count,
                    int64_t* got) = nullptr;
    // Stores the total size. Returns true on SUCCESS.
    bool (*size)(void* user, int64_t* size) = nullptr;
    void* spare = nullptr;
    void (*release)(void* user) = nullptr; // may be null
    std::atomic<int64_t> refs{0};
    base::Allocator allocator{};
};

enum class Source_Kind : uint8_t { Empty = 0, Memory, File, Reader };

// A plain record, handed over by value: an opener given a Source owns it from then on and
// destroys it on every failure path. A zeroed Source reads as empty.
struct Source {
    Source_Kind kind = Source_Kind::Empty;
    const uint8_t* data = nullptr;   // memory: the bytes (not owned)
    int64_t data_len = 0;            // memory: their count
    int fd = -1;                     // file: closed by source_destroy
    Source_Reader* reader = nullptr; // reader: the shared callbacks
    int64_t size = 0;                // total bytes; -1 until a reader is asked
    uint8_t* window = nullptr;       // file: the read window
    int64_t window_cap = 0;          // 65536, or 0 with no window
    int64_t window_start = 0;        // file offset of the window's first byte
    int64_t window_len = 0;          // valid bytes in the window
    base::Allocator allocator{};     // the window's
};

inline constexpr int64_t source_window = 65536;

// Opens the file at path for reading with a 64 KiB window. Io when it cannot be opened or its
// size learnt, Out_Of_Memory when the window cannot be had; *out is empty on error.
Error source_from_stream(const char* path, const base::Allocator& a, Source* out);
// The same over a file already open for reading, which the Source then owns (closed on
// failure too).
Error source_from_fd(int fd, const base::Allocator& a, Source* out);
// A reader source over callbacks (size still unknown: -1). Empty when the record cannot be
// allocated.
Source source_from_reader(void* user, bool (*read_at)(void*, int64_t, uint8_t*, int64_t, int64_t*),
                          bool (*size)(void*, int64_t*), void (*release)(void*));
// Bytes in memory, not copied: they must outlive every reader of the Source.
Source source_from_memory(const void* data, int64_t len);
// A second owner of the same bytes: a reader source shares its reader (refs + 1, empty window),
// a memory source is copied; a file source gives an empty Source (files are opened by path).
Source source_share(const Source& s);
// Closes the file or drops the reader reference, frees the window, zeroes the record.
void source_destroy(Source& s);

// For a reader source of unknown size, asks the reader; false when that fails (size stays -1).
bool source_learn_size(Source& s);

// Copies up to count bytes at offset into dst and returns how many: 0 at or past the end, for
// a negative offset or count; fewer than asked at the end or on a read error. The count is the
// only failure signal.
int64_t reader_read_at(Source& s, int64_t offset, void* dst, int64_t count);

// Reads count bytes at offset from an open file, looping over short reads; the bytes read.
int64_t stream_read_full_at(int fd, int64_t offset, void* dst, int64_t count);

// An ID3v2 tag header. total = body + 10 (+ 10 for a version 4 footer), clipped to the bytes
// left in the source.
struct Id3v2_Header {
    uint8_t version = 0;
    uint8_t flags = 0;
    int64_t body_size = 0;
    int64_t total = 0;
};
// True when a valid ID3v2 header ("ID3", version 2 to 4, byte 4 not 0xFF, four 7-bit size
// bytes) is at offset; *out is zeroed otherwise.
bool id3v2_header_at(Source& s, int64_t offset, Id3v2_Header* out);
// Reads a big-endian u32 at offset (0 when fewer than 4 bytes came); returns the bytes read.
int64_t read_be32_at(Source& s, int64_t offset, uint32_t* out);

// len bytes at offset in a new allocation of `a`, or false (and nothing allocated) when the
// source does not hold them all: a header's claim is checked against the source's size before
// any memory is taken for it.
bool read_whole(Source& s, int64_t offset, int64_t len, const base::Allocator& a, Bytes* out);
// Keeps a raw ID3v2 tag of 1 byte to 1 MiB in m.id3 while that field is empty; a tag that
// cannot be read whole is dropped.
void metadata_read_id3(Metadata& m, Source& s, int64_t offset, int64_t len);

} // namespace audio
