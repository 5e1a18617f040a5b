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

// How write_file_atomic writes a file.
struct Atomic_Write {
    mode_t mode = 0600; // exactly this, whatever the umask
    // Take turns with every other writer of the file, in any process, on an exclusive lock of
    // "<path>.lock" (kept beside the file). Without it concurrent writers still never share a
    // temporary file nor tear the file: the last rename wins. Callers that hold a lock of their
    // own, or that must leave nothing else in the folder, go without.
    bool lock = true;
    // Sync the file before the rename and the folder after it, so the new contents survive a
    // power cut; costs a disk flush.
    bool sync = true;
    // With sync, the folder too (else only the file: a power cut may then bring the old file
    // back, whole).
    bool sync_folder = true;
    // The temporary file's name, for callers whose temporary files are named by their own rule;
    // it is created anew (never through a link or file already there: the write fails). Empty:
    // a name of its own, "<path>.XXXXXX.tmp".
    std::string temp;
};

// Holds an exclusive flock on "<path>.lock" (created 0600, never through a symbolic link) for
// its scope: the lock write_file_atomic takes. A reader that must re-read the file and write it
// back without losing another writer's change holds it around both, and writes without a lock
// of its own (flock does not nest, even within one process). fd < 0 (with error) when it could
// not be taken.
struct File_Lock {
    int fd = -1;
    int error = 0;
    explicit File_Lock(const std::string& path);
    ~File_Lock();
    File_Lock(const File_Lock&) = delete;
    File_Lock& operator=(const File_Lock&) = delete;
};

// Writes bytes to a temporary file of its own beside path (how.temp, or "<path>.XXXXXX.tmp") and
// renames it over path, so readers see the old file or the new one, never half of it. On any
// failure the temporary file is removed and path is left as it was.
Result<void, Sys_Error> write_file_atomic(const std::string& path, std::string_view bytes,
                                          const Atomic_Write& how);
// With `mode`, the lock and the syncs.
Result<void, Sys_Error> write_file_atomic(const std::string& path, std::string_view bytes,
                                          mode_t mode);

// Reads a whole regular file (a folder gives EISDIR, a pipe or device EINVAL, neither waited
// for); larger than max_bytes gives EFBIG before anything is read. Files whose size the system
// does not tell (/proc) are read to their end within the cap.
Result<std::string, Sys_Error> read_file(const std::string& path, size_t max_bytes);

// write(2) of all bytes, retrying on EINTR and short writes.
Result<void, Sys_Error> write_all(int fd, std::string_view bytes);

} // namespace base
