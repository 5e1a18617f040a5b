// Whole-file helpers (see file.h). A write goes to a temporary file of its own beside the
// target (mkostemps, or the caller's name created exclusively: two writers never share one),
// takes the mode asked whatever the umask, is synced when asked and renamed into place; with a
// lock, the writers of one file take turns on "<path>.lock". A read refuses what is not a
// regular file or is over its cap before reading, and opens without waiting, so a FIFO cannot
// hold it. Covered by base/test/file_test.cpp.
#include "base/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

std::string sys_error_text(const Sys_Error& e) {
    std::string s = e.op;
    s += ": ";
    s += std::strerror(e.code);
    return s;
}

Result<void, Sys_Error> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return err(Sys_Error{errno, "write"});
        }
        p += n;
        left -= (size_t)n;
    }
    return {};
}

static std::string parent_folder(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

File_Lock::File_Lock(const std::string& path) {
    std::string lock_path = path + ".lock";
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = errno;
        return;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        error = errno;
        ::close(fd);
        fd = -1;
    }
}

File_Lock::~File_Lock() {
    if (fd >= 0) ::close(fd); // releases the lock
}

Result<void, Sys_Error> write_file_atomic(const std::string& path, std::string_view bytes,
                                          mode_t mode) {
    return write_file_atomic(path, bytes, Atomic_Write{mode});
}

Result<void, Sys_Error> write_file_atomic(const std::string& path, std::string_view bytes,
                                          const Atomic_Write& how) {
    std::optional<File_Lock> lock;
    if (how.lock) {
        lock.emplace(path);
        if (lock->fd < 0) return err(Sys_Error{lock->error, "open"});
    }
    // A name of its own for each write, so that no two writers share a temporary file.
    std::string tmp = how.temp.empty() ? path + ".XXXXXX.tmp" : how.temp;
    int fd = how.temp.empty()
                 ? ::mkostemps(tmp.data(), 4, O_CLOEXEC)
                 : ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return err(Sys_Error{errno, "open"});
    auto fail = [&](int code, const char* op) -> Result<void, Sys_Error> {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return err(Sys_Error{code, op});
    };
    // The umask must not change the mode the caller asked for.
    if (::fchmod(fd, how.mode) != 0) return fail(errno, "fchmod");
    if (auto w = write_all(fd, bytes); !w) return fail(w.error().code, w.error().op);
    if (how.sync && ::fsync(fd) != 0) return fail(errno, "fsync");
    int rc = ::close(fd);
    fd = -1;
    if (rc != 0) return fail(errno, "close");
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno, "rename");
    if (!how.sync || !how.sync_folder) return {};
    // Make the rename itself durable; a folder that cannot be opened is not an error.
    int dir = ::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::string, Sys_Error> read_file(const std::string& path, size_t max_bytes) {
    // Without waiting: a FIFO with no writer would hold the open forever (and is refused below).
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return err(Sys_Error{errno, "open"});
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return err(Sys_Error{e, "fstat"});
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return err(Sys_Error{S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "open"});
    }
    if ((uint64_t)st.st_size > max_bytes) {
        ::close(fd);
        return err(Sys_Error{EFBIG, "read"});
    }
    // One byte past the size takes the read that sees the end, so a file that did not grow is
    // read into its first buffer (growing it copied the text into one twice its size).
    std::string out;
    out.resize((size_t)st.st_size + 1);
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            // The file has grown since fstat; read on, within the cap (one byte past it tells).
            if (got > max_bytes) {
                ::close(fd);
                return err(Sys_Error{EFBIG, "read"});
            }
            size_t limit = max_bytes < SIZE_MAX ? max_bytes + 1 : max_bytes;
            out.resize(std::min(limit, out.size() + 65536));
        }
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return err(Sys_Error{e, "read"});
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    ::close(fd);
    out.resize(got);
    return out;
}

} // namespace base
