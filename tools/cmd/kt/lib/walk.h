// What the tree walks of rm, cp, mv, chmod, chown and du share: the shown path of where a walk is,
// kept in one buffer that entering a folder extends and leaving cuts back (so a walk's memory grows
// with the depth, not with the square of it), and the climb back to a parent folder through ".."
// checked against the folder the walk came from. Covered by tools/cmd/test/rm_test.cpp and
// tools/cmd/test/cp_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace kt {

struct Walk_Path {
    std::string buf;

    // Appends a name below the current path ("/" between unless the path ends with one) and
    // returns the length the path had, for `cut`.
    size_t add(std::string_view name) {
        size_t had = buf.size();
        if (!buf.empty() && buf.back() != '/') buf.push_back('/');
        buf.append(name);
        return had;
    }
    void cut(size_t len) { buf.resize(len); }
    std::string_view view() const { return buf; }
};

// Opens the folder above `fd` without following links and checks that it is the folder (dev,
// ino) the walk came from; the descriptor, or -1 with errno set (ENOENT when it is another).
int reopen_parent(int fd, uint64_t dev, uint64_t ino);

// Removes `name` in the folder `dir` and, for a folder, everything below it, quietly and as far
// as it can: a walk by descriptors with an explicit stack, never following links.
void remove_tree_at(int dir, const std::string& name);

// A walk below one open folder by descriptors with an explicit stack, for the commands that
// change every file of a tree (chmod, chown, chgrp). Each entry is handed to `visit` with the
// descriptor of its folder, so the change is made relative to it (fchmodat, fchownat) and a
// link swapped in for a folder mid-walk cannot lead the walk out of the tree.
struct Tree_Walk {
    // Called for each entry; returns true for a folder to walk into, and sets `follow` when the
    // entry may be a link to follow into its folder.
    std::function<bool(int dir_fd, const std::string& name, const std::string& path, bool& follow)>
        visit;
    // When set, called instead of `visit` for an entry its folder lists as neither a folder nor
    // a link, for changes that need nothing of its status: one system call a file, not two.
    std::function<void(int dir_fd, const std::string& name, const std::string& path)> visit_leaf;
    // Called after a folder's entries, with the folder above's descriptor (post-order changes).
    std::function<void(int dir_fd, const std::string& name, const std::string& path)> leave;
    // "cannot read directory" and loop reports: the path and the error number (ELOOP for a
    // folder that is its own ancestor, met when links are followed).
    std::function<void(const std::string& path, int err)> failed;
};
// Walks the folder `root_fd` (closed by the walk), shown as `root_path`.
void tree_walk(int root_fd, const std::string& root_path, const Tree_Walk& w);

} // namespace kt
