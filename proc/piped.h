// Text piped into the terminal: read whole into memory (text waiting at start, a file given
// with --from), or spooled into a private file as it arrives (a pipe that is quiet at start).
// Both stop taking text at piped_max. Entry points: piped_read_all, piped_spool.
// Covered by proc/test/proc_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace proc {

// The most piped text kept: 64 MiB.
inline constexpr uint64_t piped_max = uint64_t(64) << 20;
// The pieces text is read in.
inline constexpr size_t piped_piece = 65536;

// Reads fd until it ends or fails, or piped_max bytes have come; what lies beyond the cap is
// never read.
std::string piped_read_all(int fd);

// The spool road's state, shared with the thread that follows the file.
struct Spool {
    std::string path;                 // set before `ready`
    std::atomic<bool> ready{false};   // the file exists and holds the first text
    std::atomic<bool> ended{false};   // the input has ended; nothing more is written
    std::atomic<uint64_t> written{0}; // bytes in the file
};
// Makes the private file holding its first bytes; its path, or empty when it could not.
using Spool_File_Maker = std::string (*)(std::string_view first_bytes);

// Copies fd into a private file as the text arrives: the first piece makes the file (through
// make_file), later pieces are appended; past piped_max the text is read and dropped, and when
// the file cannot be made the rest is drained. `wake` (may be null) is called after ready and
// after ended.
void piped_spool(int fd, Spool& spool, Spool_File_Maker make_file, void (*wake)(void*),
                 void* wake_ctx);

} // namespace proc
