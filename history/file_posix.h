// The file calls the history files share: append-only and read-only opens (private, never
// through a symbolic link), advisory locks retried when a signal interrupts them, and whole
// reads and writes at an offset. Entry points: open_append, open_read, close_fd, lock_retry,
// read_at, write_once. Covered by history/test/store_test.cpp and output_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace history {

// Opens for appending, created with mode 0600 when missing; -1 on failure.
int open_append(const std::string& path);
int open_read(const std::string& path);
// Closes fd when open and sets it to -1.
void close_fd(int& fd);
// flock(fd, how), retried while interrupted; false on any other failure.
bool lock_retry(int fd, int how);
// Reads up to n bytes at off, fewer only at the end of the file or on an error.
int64_t read_at(int fd, uint8_t* p, int64_t n, int64_t off);
// One write of all the bytes (retried only when interrupted); true when all went out.
bool write_once(int fd, std::string_view bytes);

} // namespace history
