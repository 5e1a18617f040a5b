// The climb back of the tree walks. See walk.h.
#include "tools/cmd/kt/lib/walk.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kt {

int reopen_parent(int fd, uint64_t dev, uint64_t ino) {
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (up < 0) return -1;
    struct stat s {};
    if (fstat(up, &s) != 0 || uint64_t(s.st_dev) != dev || uint64_t(s.st_ino) != ino) {
        close(up);
        errno = ENOENT; // the tree was moved while the walk was in it
        return -1;
    }
    return up;
}

namespace {

// Folders of the removal's stack whose descriptors stay open (see copy.cpp's Open_Levels).
constexpr size_t Open_Levels = 16;

struct Level {
    int fd = -1;
    uint64_t dev = 0, ino = 0;
    std::string name; // in the folder above
    std::vector<std::string> names;
    size_t next = 0;
};

bool read_names(Level& l) {
    int copy = dup(l.fd);
    DIR* d = copy < 0 ? nullptr : fdopendir(copy);
    if (!d) {
        if (copy >= 0) close(copy);
        return false;
    }
    while (dirent* e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            l.names.push_back(e->d_name);
    closedir(d);
    return true;
}

} // namespace

void remove_tree_at(int dir, const std::string& name) {
    if (unlinkat(dir, name.c_str(), 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    std::vector<Level> stack;
    auto enter = [&](int at, const std::string& n) {
        Level l;
        l.name = n;
        l.fd = openat(at, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat s {};
        if (l.fd < 0 || fstat(l.fd, &s) != 0 || !read_names(l)) {
            if (l.fd >= 0) close(l.fd);
            return;
        }
        l.dev = uint64_t(s.st_dev);
        l.ino = uint64_t(s.st_ino);
        stack.push_back(std::move(l));
        if (stack.size() > Open_Levels) {
            Level& old = stack[stack.size() - 1 - Open_Levels];
            close(old.fd);
            old.fd = -1;
        }
    };
    enter(dir, name);
    while (!stack.empty()) {
        Level& l = stack.back();
        if (l.next < l.names.size()) {
            const std::string& n = l.names[l.next++];
            if (unlinkat(l.fd, n.c_str(), 0) != 0 && (errno == EISDIR || errno == EPERM))
                enter(l.fd, n);
            continue;
        }
        Level done = std::move(stack.back());
        stack.pop_back();
        int up = dir;
        if (!stack.empty()) {
            Level& u = stack.back();
            if (u.fd < 0) u.fd = reopen_parent(done.fd, u.dev, u.ino);
            up = u.fd;
        }
        close(done.fd);
        if (up < 0) break; // the tree moved away meanwhile: leave the rest
        unlinkat(up, done.name.c_str(), AT_REMOVEDIR);
    }
    for (Level& l : stack)
        if (l.fd >= 0) close(l.fd);
}

} // namespace kt
