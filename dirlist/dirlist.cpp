// Folder listings over getdents64 on the caller's descriptor (so the folder read is the one the
// caller opened, with no second lookup of its path), each entry looked at with fstatat.
// Entry point in dirlist/dirlist.h; covered by dirlist/test/dirlist_test.cpp.
#include "dirlist/dirlist.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace dirlist {

namespace {

// What one getdents64 call may fill: the kernel's record of an entry, as linux_dirent64.
struct Dirent64 {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

} // namespace

base::Result<std::vector<Entry>, base::Sys_Error> list_os(int fd) {
    std::vector<Entry> out;
    alignas(8) char buf[16384];
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::err(base::Sys_Error{errno, "getdents64"});
        }
        if (n == 0) return out;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const Dirent64*>(buf + at);
            at += d->reclen;
            const char* name = d->name;
            if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) continue;
            Entry e;
            e.name = name;
            struct stat st {};
            if (fstatat(fd, name, &st, 0) == 0) {
                e.is_dir = S_ISDIR(st.st_mode);
                e.size = int64_t(st.st_size);
            } else {
                e.is_dir = d->type == DT_DIR;
            }
            out.push_back(std::move(e));
        }
    }
}

} // namespace dirlist
