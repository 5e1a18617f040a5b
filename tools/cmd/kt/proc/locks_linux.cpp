// The Linux scan of locks: per process its cwd and root links, descriptor links (looked up by
// device and inode when the names differ) and maps lines, then /proc/locks for a file.
// Entry point locks_plat_find; covered by tools/cmd/test/port_locks_test.cpp.
#include "tools/cmd/kt/proc/locks_linux.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/proc/procinfo.h"

namespace kt {

namespace {

// Bounds on what one process's maps and the system's lock table may cost to read.
constexpr size_t Maps_Limit = 8u << 20;
constexpr size_t Locks_Limit = 16u << 20;

constexpr std::string_view deleted_suffix = " (deleted)";

std::string_view without_deleted(std::string_view s) {
    if (s.size() >= deleted_suffix.size() && s.ends_with(deleted_suffix))
        s.remove_suffix(deleted_suffix.size());
    return s;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> f;
    for (size_t i = 0; i < line.size();) {
        while (i < line.size() && is_blank(line[i])) i++;
        size_t start = i;
        while (i < line.size() && !is_blank(line[i])) i++;
        if (i > start) f.push_back(line.substr(start, i - start));
    }
    return f;
}

template <typename F>
void each_line(std::string_view text, F&& take) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        take(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    }
}

bool read_number(std::string_view t, int base, uint64_t* out) {
    if (t.empty()) return false;
    uint64_t v = 0;
    for (char c : t) {
        int d = c >= '0' && c <= '9'                                   ? c - '0'
                : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' && base == 16 ? (c | 0x20) - 'a' + 10
                                                                       : -1;
        if (d < 0 || d >= base || v > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return false;
        v = v * uint64_t(base) + uint64_t(d);
    }
    *out = v;
    return true;
}

bool same_device(std::string_view major, std::string_view minor, const Lock_Target& t) {
    uint64_t ma = 0, mi = 0;
    return read_number(major, 16, &ma) && read_number(minor, 16, &mi) && ma == t.major &&
           mi == t.minor;
}

void scan_maps(Lock_Scan& s, int32_t pid, const std::string& base, const Lock_Target& t) {
    each_line(proc_read_text(base + "/maps", Maps_Limit), [&](std::string_view line) {
        std::vector<std::string_view> f = split_fields(line);
        if (f.size() < 6 || f[5].empty() || f[5][0] != '/') return;
        std::string mapped(f[5]);
        for (size_t i = 6; i < f.size(); i++) mapped += ' ', mapped += f[i];
        std::string_view path = without_deleted(mapped);
        if (t.folder) {
            if (path_within(path, t.real_path)) add_hit(s.hits, pid, "mapped", path);
            return;
        }
        uint64_t inode = 0;
        if (!read_number(f[4], 10, &inode) || inode != t.inode) return;
        size_t colon = f[3].find(':');
        if (colon == std::string_view::npos) return;
        if (same_device(f[3].substr(0, colon), f[3].substr(colon + 1), t))
            add_hit(s.hits, pid, "mapped", t.real_path);
    });
}

// The table names the process that took a lock. A whole-file lock outlives it when its
// descriptor was passed on, and the number may belong to another process by now: a process that
// is gone, or whose descriptors show no copy of the file, is not a holder (and never offered to
// be ended); one whose descriptors cannot be read is taken at the table's word.
bool lock_holder_present(Tool_Ctx& cx, const Lock_Scan& s, std::string_view proc_root,
                         int32_t pid) {
    std::string base = std::string(proc_root) + "/" + std::to_string(pid);
    if (!fs_access(cx, base, F_OK)) return false;
    for (const Lock_Hit& h : s.hits)
        if (h.pid == pid && h.kind == "open") return true;
    return !fs_access(cx, base + "/fd", R_OK);
}

void scan_lock_table(Tool_Ctx& cx, Lock_Scan& s, std::string_view proc_root, const Lock_Target& t) {
    each_line(
        proc_read_text(std::string(proc_root) + "/locks", Locks_Limit), [&](std::string_view line) {
            std::vector<std::string_view> f = split_fields(line);
            if (f.size() < 6) return;
            for (size_t i = 3; i < f.size(); i++) {
                std::string_view id = f[i];
                size_t c1 = id.find(':');
                if (id.size() < 2 || c1 == std::string_view::npos) continue;
                size_t c2 = id.find(':', c1 + 1);
                if (c2 == std::string_view::npos || id.find(':', c2 + 1) != std::string_view::npos)
                    continue;
                uint64_t inode = 0, pid = 0;
                if (same_device(id.substr(0, c1), id.substr(c1 + 1, c2 - c1 - 1), t) &&
                    read_number(id.substr(c2 + 1), 10, &inode) && inode == t.inode &&
                    read_number(f[i - 1], 10, &pid) && pid >= 1 && pid <= INT32_MAX &&
                    lock_holder_present(cx, s, proc_root, int32_t(pid)))
                    add_hit(s.hits, int32_t(pid), "lock", t.real_path);
                return;
            }
        });
}

} // namespace

bool path_within(std::string_view p, std::string_view b) {
    if (!p.starts_with(b)) return false;
    if (p.size() == b.size()) return true;
    char next = p[b.size()];
    if (next == '/' || next == '\\') return true;
    return !b.empty() && (b.back() == '/' || b.back() == '\\');
}

void add_hit(std::vector<Lock_Hit>& hits, int32_t pid, std::string_view kind,
             std::string_view path) {
    for (const Lock_Hit& h : hits)
        if (h.pid == pid && h.kind == kind && h.path == path) return;
    hits.push_back(Lock_Hit{pid, kind, std::string(path)});
}

Lock_Scan locks_plat_find_at(Tool_Ctx& cx, const Lock_Target& t, std::string_view proc_root,
                             int32_t own) {
    Lock_Scan s;
    for (int32_t pid : proc_pids_at(proc_root)) {
        std::string base = std::string(proc_root) + "/" + std::to_string(pid);
        std::vector<std::string> fds = proc_list_dir(base + "/fd");
        std::string cwd = proc_readlink(base + "/cwd");
        if (cwd.empty() && fds.empty() && pid != own && !fs_access(cx, base + "/fd", R_OK)) {
            // A process that ended meanwhile is no process that could not be looked into.
            if (fs_access(cx, base, F_OK)) s.uninspected++;
            continue;
        }
        if (t.folder) {
            std::string_view c = without_deleted(cwd);
            if (!c.empty() && path_within(c, t.real_path)) add_hit(s.hits, pid, "folder", c);
            std::string root_link = proc_readlink(base + "/root");
            std::string_view r = without_deleted(root_link);
            if (r.size() >= 2 && path_within(r, t.real_path)) add_hit(s.hits, pid, "root", r);
        }
        for (const std::string& name : fds) {
            std::string link_path = base + "/fd/" + name;
            std::string link = proc_readlink(link_path);
            if (link.empty() || link[0] != '/') continue;
            if (link.size() >= deleted_suffix.size() && link.ends_with(deleted_suffix)) {
                if (t.folder && path_within(link, t.real_path)) add_hit(s.hits, pid, "open", link);
                continue;
            }
            if (t.folder) {
                if (path_within(link, t.real_path)) add_hit(s.hits, pid, "open", link);
                continue;
            }
            if (link == t.real_path) {
                add_hit(s.hits, pid, "open", link);
                continue;
            }
            // Another name for the same file (a hard link, a path through a symbolic link).
            if (link.starts_with("/proc/") || link.starts_with("/dev/") ||
                link.starts_with("/sys/"))
                continue;
            auto st = fs_stat(cx, link_path, true);
            if (st && major(st->dev) == t.major && minor(st->dev) == t.minor && st->ino == t.inode)
                add_hit(s.hits, pid, "open", t.real_path);
        }
        scan_maps(s, pid, base, t);
    }
    if (!t.folder) scan_lock_table(cx, s, proc_root, t);
    return s;
}

Lock_Scan locks_plat_find(Tool_Ctx& cx, const Lock_Target& t) {
    return locks_plat_find_at(cx, t, "/proc", int32_t(getpid()));
}

} // namespace kt
