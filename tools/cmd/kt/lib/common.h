// Stream input and number helpers shared by the commands: the one read primitive (in_read, which
// keeps a hosted command stoppable), whole-stream reads, counts with size suffixes, the UTF-8
// locale test, decimal texts and version-order name comparison; the job's environment
// comes with them (run.h).
// Covered by tools/cmd/test/common_test.cpp and tools/cmd/test/hosted_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "tools/cmd/kt/lib/io.h"
#include "tools/cmd/kt/lib/run.h"

namespace kt {

struct Tool_Ctx;

// Reads at most n bytes. End of input is count 0 with no error. A hosted command whose job is
// stopped ends here with status 130; reading the job's standard input waits in slices of
// Poll_Slice_Ms so that a stop is noticed while blocked.
Io_Result in_read(Tool_Ctx& cx, Stream* s, char* buf, size_t n);
inline constexpr int Poll_Slice_Ms = 50;

// The whole stream, allocated with `a`; the caller frees it with base::mem_free(a, data, size).
// It reads 64 KiB first and doubles its buffer whenever less than half of that is free.
base::Result<std::string_view, Error> read_whole(Tool_Ctx& cx, Stream* s, base::Allocator a);
inline constexpr int64_t Whole_First_Read = 65536;
inline constexpr int64_t Whole_Min_Room = 32768;

struct Size_Value {
    uint64_t value = 0;
    bool bad = false;
};
// "10", " +10", "1K", "1KiB", "1kB", "1b", "K": counts of head, tail and truncate.
Size_Value parse_size_suffix(std::string_view text);

// Whether LC_ALL, LC_CTYPE or LANG (the first set and non-empty) names a UTF-8 locale.
bool locale_is_utf8(Tool_Ctx& cx);

inline constexpr int64_t Nanos_Per_Sec = 1000000000;

// Decimal texts in the thread's scratch arena (NUL-terminated).
std::string_view uint_str(uint64_t n);
std::string_view int_str(int64_t n);

// Version order of file names: -1, 0 or 1.
int filevercmp(std::string_view a, std::string_view b);
// Length of a name less its version-sort suffix (such as ".tar.gz").
size_t file_prefix_len(std::string_view name);
// Version order of two name parts: negative, zero or positive.
int verrevcmp(std::string_view a, std::string_view b);

} // namespace kt
