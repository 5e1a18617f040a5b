// Piped text read into memory or spooled to a private file. Covered by proc/test/proc_test.cpp.
#include "proc/piped.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/file.h"

namespace proc {

namespace {

ssize_t read_some(int fd, char* buf, size_t n) {
    ssize_t r;
    do r = read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r;
}

} // namespace

std::string piped_read_all(int fd) {
    std::string out;
    char buf[piped_piece];
    while (out.size() < piped_max) {
        // The last read asks only for what still fits.
        size_t want = std::min<uint64_t>(sizeof buf, piped_max - out.size());
        ssize_t n = read_some(fd, buf, want);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    return out;
}

void piped_spool(int fd, Spool& spool, Spool_File_Maker make_file, void (*wake)(void*),
                 void* wake_ctx) {
    char buf[piped_piece];
    uint64_t total = 0;
    int out = -1;
    bool failed = false;
    for (;;) {
        ssize_t n = read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        size_t keep = size_t(std::min<uint64_t>(uint64_t(n), piped_max - total));
        if (keep == 0 || failed) continue; // read and dropped
        total += keep;
        if (out < 0) {
            std::string path = make_file(std::string_view(buf, keep));
            if (!path.empty()) out = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            if (out < 0) {
                failed = true;
                continue;
            }
            spool.path = path;
            spool.written = keep;
            spool.ready = true;
            if (wake) wake(wake_ctx);
            continue;
        }
        if (!base::write_all(out, std::string_view(buf, keep))) {
            failed = true;
            continue;
        }
        spool.written += keep;
    }
    if (out >= 0) close(out);
    spool.ended = true;
    if (wake) wake(wake_ctx);
}

} // namespace proc
