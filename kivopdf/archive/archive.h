// Byte streams for readers of container formats: one interface (`Reader`, a read and a free
// procedure) and the raw-DEFLATE stream over a block of memory that the Matroska reader reads
// its zlib-compressed frames through. Entry points: inflate_make, inflate_read, inflate_free.
// Covered by kivopdf/archive/test/archive_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"

namespace archive {

enum class Error : uint8_t {
    None = 0,
    Truncated = 1,
    Corrupt = 2,
    Checksum = 3,
    Unsupported = 4,
    Too_Large = 5,
    Needs_Password = 6,
    Wrong_Password = 7,
    Not_Archive = 8,
};

// A concrete stream is a record whose first member is a Reader.
struct Reader {
    // Writes up to len bytes to dst and stores how many in *got. A count below len with None
    // means the stream ended; 0 with None, that it had already ended.
    Error (*read_proc)(Reader* r, uint8_t* dst, int64_t len, int64_t* got) = nullptr;
    void (*free_proc)(Reader* r) = nullptr;
};

// A raw-DEFLATE stream (no zlib header) over data[0..len), which is not copied and must outlive
// the stream; it holds a 64 KiB window of history and nothing else that grows. Null when
// memory runs out.
Reader* inflate_make(const uint8_t* data, int64_t len, const base::Allocator& a);
// The stream's read_proc: bytes decoded before an error are delivered with it (Corrupt for
// broken data, Truncated once a bit from beyond the end of the input has been used).
Error inflate_read(Reader* r, uint8_t* dst, int64_t len, int64_t* got);
// The stream's free_proc.
void inflate_free(Reader* r);

} // namespace archive
