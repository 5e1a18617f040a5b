// Whole-file helpers: read with a size cap, and write through a temporary file beside the
// target then rename, so readers see either the old or the new file, never a half-written one.
// Covered by base/test/file_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace base {

// A failed system call: errno and the call's name, e.g. {ENOENT, "open"}.
struct Sys_Error {
    int code = 0;
    const char* op = "";
};

// "open: No such file or directory"
std::string sys_error_text(const Sys_Error& e);

// Writes bytes to a temporary file of its own beside path ("<path>.XXXXXX.tmp") with exactly
// `mode`, syncs it, renames it over path and syncs the folder, while holding an exclusive lock
// on "<path>.lock" (kept beside the file), so concurrent writers of one file, in any process,
// take turns and none fails or tears another's file. On any failure the temporary file is
// removed and path is left as it was.
Result<void, Sys_Error> write_file_atomic(const std::string& path, std::string_view bytes,
                                          mode_t mode);

// Reads a whole regular file; larger than max_bytes gives EFBIG before anything is read.
Result<std::string, Sys_Error> read_file(const std::string& path, size_t max_bytes);

// write(2) of all bytes, retrying on EINTR and short writes.
Result<void, Sys_Error> write_all(int fd, std::string_view bytes);

} // namespace base
