// What the tree walks of rm, cp, mv, chmod and du share: the shown path of where a walk is, kept
// in one buffer that entering a folder extends and leaving cuts back (so a walk's memory grows
// with the depth, not with the square of it), and the climb back to a parent folder through ".."
// checked against the folder the walk came from. Covered by tools/cmd/test/rm_test.cpp and
// tools/cmd/test/cp_test.cpp.
#pragma once

#include <cstdint>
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

} // namespace kt
