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
    std::vector<unsigned char> types; // the folder's d_type of each name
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
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
            l.names.push_back(e->d_name);
            l.types.push_back(e->d_type);
        }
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

namespace {

// Folders kept open at once; deeper ones close an ancestor, reopened through ".." on the way
// back (not when links are followed, where ".." need not lead back).
constexpr size_t Tree_Open_Levels = 64;

struct Tree_Level {
    Level l;
    std::string path;
    bool followed = false; // reached through a link: keeps its folder above open
};

// Sets `out` to dir/name, in place: one buffer serves every entry of the walk, so a file's
// path costs no allocation.
void tree_join(std::string& out, const std::string& dir, const std::string& name) {
    out.assign(dir);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(name);
}

} // namespace

void tree_walk(int root_fd, const std::string& root_path, const Tree_Walk& w) {
    std::vector<Tree_Level> stack;
    auto enter = [&](int fd, const std::string& name, std::string path, bool followed) {
        struct stat st {};
        Tree_Level t;
        t.l.fd = fd;
        t.l.name = name;
        t.path = std::move(path);
        t.followed = followed;
        if (fstat(fd, &st) == 0) {
            t.l.dev = uint64_t(st.st_dev);
            t.l.ino = uint64_t(st.st_ino);
        }
        for (const Tree_Level& up : stack)
            if (up.l.dev == t.l.dev && up.l.ino == t.l.ino) {
                close(fd);
                w.failed(t.path, ELOOP);
                return false;
            }
        if (!read_names(t.l)) w.failed(t.path, errno);
        stack.push_back(std::move(t));
        bool any_followed = false;
        for (const Tree_Level& up : stack) any_followed = any_followed || up.followed;
        if (stack.size() > Tree_Open_Levels && !any_followed) {
            Level& old = stack[stack.size() - 1 - Tree_Open_Levels].l;
            if (old.fd >= 0) {
                close(old.fd);
                old.fd = -1;
            }
        }
        return true;
    };
    enter(root_fd, "", root_path, false);
    std::string path;
    while (!stack.empty()) {
        Tree_Level& top = stack.back();
        if (top.l.fd >= 0 && top.l.next < top.l.names.size()) {
            unsigned char type = top.l.types[top.l.next];
            // Read only until enter, which copies it before the stack grows.
            const std::string& name = top.l.names[top.l.next++];
            tree_join(path, top.path, name);
            if (w.visit_leaf && type != DT_UNKNOWN && type != DT_DIR && type != DT_LNK) {
                w.visit_leaf(top.l.fd, name, path);
                continue;
            }
            bool follow = false;
            if (!w.visit(top.l.fd, name, path, follow)) continue;
            struct stat before {};
            if (fstatat(top.l.fd, name.c_str(), &before, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
                w.failed(path, errno);
                continue;
            }
            int fd = openat(top.l.fd, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
            struct stat opened {};
            if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != before.st_dev ||
                            opened.st_ino != before.st_ino)) {
                // Replaced between the look and the open: not the folder that was listed.
                close(fd);
                fd = -1;
                errno = ENOENT;
            }
            if (fd < 0) {
                w.failed(path, errno);
                continue;
            }
            struct stat own {};
            bool is_link = fstatat(top.l.fd, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISLNK(own.st_mode);
            enter(fd, name, path, is_link);
            continue;
        }
        Tree_Level done = std::move(stack.back());
        stack.pop_back();
        if (stack.empty()) {
            if (done.l.fd >= 0) close(done.l.fd);
            break;
        }
        Level& up = stack.back().l;
        if (up.fd < 0) up.fd = reopen_parent(done.l.fd, up.dev, up.ino);
        if (done.l.fd >= 0) close(done.l.fd);
        if (up.fd < 0) {
            // The tree moved away meanwhile: the rest of that folder is left.
            w.failed(stack.back().path, ENOENT);
            stack.back().l.next = stack.back().l.names.size();
            continue;
        }
        if (w.leave) w.leave(up.fd, done.l.name, done.path);
    }
    for (Tree_Level& t : stack)
        if (t.l.fd >= 0) close(t.l.fd);
}

} // namespace kt
