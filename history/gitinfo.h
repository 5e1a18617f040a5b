// The git repository and branch of a folder, read from the repository's files (".git" and
// "HEAD"; no program is started, so nothing the repository controls runs), with a cache that
// answers a folder again within 5 seconds. Entry points: git_read, git_info.
// Covered by history/test/gitinfo_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

namespace history {

inline constexpr int64_t git_fresh_ns = 5000000000;

struct Git_Info {
    std::string root, branch; // empty when the folder is not in a repository / has none
};

struct Git_Entry {
    Git_Info info;
    int64_t read_at = 0;
};

// One per thread that asks.
using Git_Cache = std::unordered_map<std::string, Git_Entry>;

Git_Info git_read(const std::string& folder);
const Git_Info& git_info(Git_Cache& cache, const std::string& folder, int64_t now_ns);

// The path joined and cleaned lexically ("//", "." and ".." elements, a trailing slash).
std::string path_join_clean(const std::string& a, const std::string& b);

} // namespace history
