// Which processes hold a file or folder, found through /proc: working and root folders, open
// descriptors, memory maps and /proc/locks. Entry point locks_plat_find; covered by
// tools/cmd/test/port_locks_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kt {

struct Tool_Ctx;

struct Lock_Target {
    std::string real_path;
    bool folder = false;
    uint32_t major = 0, minor = 0;
    uint64_t inode = 0;
};

struct Lock_Hit {
    int32_t pid = 0;
    std::string_view kind; // "folder", "root", "open", "mapped" or "lock"
    std::string path;
};

struct Lock_Scan {
    std::vector<Lock_Hit> hits;
    std::vector<std::string> notes;
    int64_t uninspected = 0;
};

// Whether p lies within b (b itself, or below it).
bool path_within(std::string_view p, std::string_view b);
// Appends a hit unless an equal one is there.
void add_hit(std::vector<Lock_Hit>& hits, int32_t pid, std::string_view kind,
             std::string_view path);
Lock_Scan locks_plat_find(Tool_Ctx& cx, const Lock_Target& target);
// As locks_plat_find over another proc tree, with the own pid given.
Lock_Scan locks_plat_find_at(Tool_Ctx& cx, const Lock_Target& target, std::string_view proc_root,
                             int32_t own);

} // namespace kt
