// The file calls the history files share. Covered by history/test/store_test.cpp and
// output_test.cpp.
#include "history/file_posix.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace history {

// O_APPEND places each write at the current end of the file, even when another process has
// appended since. O_NOFOLLOW checks only the last path component.
int open_append(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int open_read(const std::string& path) {
    return open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool lock_retry(int fd, int how) {
    // With LOCK_NB in how, a lock held elsewhere returns false at once.
    while (flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

int64_t read_at(int fd, uint8_t* p, int64_t n, int64_t off) {
    int64_t got = 0;
    while (got < n) {
        ssize_t r = pread(fd, p + got, size_t(n - got), off + got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

// A short write returns false with its bytes already in the file; the rest is not sent.
bool write_once(int fd, std::string_view bytes) {
    for (;;) {
        ssize_t w = write(fd, bytes.data(), bytes.size());
        if (w < 0 && errno == EINTR) continue;
        return w == ssize_t(bytes.size());
    }
}

} // namespace history
