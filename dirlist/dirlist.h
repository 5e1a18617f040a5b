// Folder listings: the entries of an open folder in the order the system gives them, each with
// its name, whether it is a folder and its size (links followed, as opening the name would).
// Entry point: list_os. Covered by dirlist/test/dirlist_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/result.h"

namespace dirlist {

struct Entry {
    std::string name;
    bool is_dir = false;
    int64_t size = 0; // bytes; 0 for an entry that cannot be looked at (a dangling link)
};

// The entries of the folder open at `fd` ("." and ".." left out). The descriptor stays the
// caller's, and its position is left where the listing ended.
base::Result<std::vector<Entry>, base::Sys_Error> list_os(int fd);

} // namespace dirlist
