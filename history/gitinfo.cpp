// Finding a folder's repository and branch from the files alone. Covered by
// history/test/gitinfo_test.cpp.
#include "history/gitinfo.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/file.h"
#include "base/utf8.h"

namespace history {

namespace {

// Small files only: a ".git" link and "HEAD".
constexpr size_t git_file_max = 4096;

// Unicode white space at both ends: a no-break space saved after a branch name is no part of it.
std::string trim(std::string_view s) { return std::string(base::utf8_trim_white_space(s)); }

} // namespace

// Works on the text alone: symbolic links are not followed, so "/a/link/.." becomes "/a" wherever
// the link leads.
std::string path_join_clean(const std::string& a, const std::string& b) {
    std::string joined = b.empty() ? a : a + "/" + b;
    bool absolute = !joined.empty() && joined[0] == '/';
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= joined.size()) {
        size_t slash = joined.find('/', i);
        if (slash == std::string::npos) slash = joined.size();
        std::string part = joined.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." takes back the element before it. With none to take back it is dropped at the
            // root, so "/../a" gives "/a", but kept in a relative path, so "../../a" stays as it
            // is.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) out += (k ? "/" : "") + parts[k];
    return out.empty() ? "." : out;
}

Git_Info git_read(const std::string& folder) {
    std::string dir = folder;
    for (;;) {
        std::string p = path_join_clean(dir, ".git");
        if (access(p.c_str(), F_OK) != 0) {
            size_t slash = dir.rfind('/');
            if (slash == std::string::npos) return {};
            std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
            // The parent of "/" is "/" again, so a parent that is not shorter ends the climb;
            // without this the loop would never stop at the root.
            if (parent.size() >= dir.size()) return {};
            dir = parent;
            continue;
        }
        std::string git_dir = p;
        struct stat st;
        // A regular ".git" file names the real git folder, as in linked work trees and submodules.
        // A relative name counts from the folder that holds the file.
        if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            auto text = base::read_file(p, git_file_max);
            if (!text) return {};
            std::string link = trim(*text);
            if (link.size() < 7 || !link.starts_with("gitdir:")) return {};
            git_dir = trim(link.substr(7));
            if (git_dir.empty() || git_dir[0] != '/') git_dir = path_join_clean(dir, git_dir);
        }
        Git_Info out;
        out.root = dir;
        auto head = base::read_file(path_join_clean(git_dir, "HEAD"), git_file_max);
        if (!head) return out;
        std::string h = trim(*head);
        // The prefix is 16 bytes long, so "ref: refs/heads/fix/a" gives "fix/a". With a detached
        // HEAD the file holds a commit hash, and its first 7 characters serve as the branch.
        if (h.size() >= 16 && h.starts_with("ref: refs/heads/")) out.branch = h.substr(16);
        else if (h.size() >= 7) out.branch = h.substr(0, 7);
        return out;
    }
}

// The result refers into the cache, and a later call that finds the entry too old overwrites it. A
// folder outside a repository is cached too, with empty info.
const Git_Info& git_info(Git_Cache& cache, const std::string& folder, int64_t now_ns) {
    static const Git_Info none;
    if (folder.empty()) return none;
    auto it = cache.find(folder);
    if (it != cache.end() && now_ns - it->second.read_at < git_fresh_ns) return it->second.info;
    Git_Entry& e = cache[folder];
    e.info = git_read(folder);
    e.read_at = now_ns;
    return e.info;
}

} // namespace history
