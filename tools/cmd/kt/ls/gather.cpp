// ls's gathering: the entries of a folder (hidden and ignored names left out), the status and
// link targets the layout needs, their order (name, time, size, version, extension, width), and
// -R by an explicit stack of folders with a check of every folder against the ones it lies in.
// Covered by tools/cmd/test/ls_test.cpp.
#include "tools/cmd/kt/ls/ls.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/bytes.h"
#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt::ls {

namespace {

std::string join_path(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return std::string(path_join_shown(folder, name));
}

Stat_Pool& stat_pool(Ls_Run& r, const Ls_Entry& e) {
    return e.command_line ? r.arg_stats : r.stats;
}

void fill_birth(Tool_Ctx& cx, Ls_Run& r, Ls_Entry& e) {
    if (r.o.time != Ls_Time::Birth || !e.stat_ok ||
        !(r.o.format == Ls_Format::Long || r.o.sort == Ls_Sort::Time))
        return;
    int64_t birth = 0;
    if (!fs_birth_time(cx, entry_path(r, e), false, &birth)) birth = 0;
    e.st->btime = birth;
}

// Byte order, eight bytes at a time: names are short, and a call to the library's compare cost
// more than the comparing when sorting a big folder.
int bytes_cmp(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size()), i = 0;
    auto pa = reinterpret_cast<const uint8_t*>(a.data());
    auto pb = reinterpret_cast<const uint8_t*>(b.data());
    for (; i + 8 <= n; i += 8) {
        uint64_t x = base::load_be64(pa + i), y = base::load_be64(pb + i);
        if (x != y) return x < y ? -1 : 1;
    }
    for (; i < n; i++)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

bool hidden_by(const std::vector<std::string>& patterns, std::string_view name, bool utf8) {
    for (const std::string& p : patterns) {
        if (name[0] == '.' &&
            !(p.size() > 0 && (p[0] == '.' || (p.size() > 1 && p[0] == '\\' && p[1] == '.'))))
            continue;
        if (glob_match(p, name, utf8)) return true;
    }
    return false;
}

// Lists one folder; with -R returns the subfolders to list next, in the printed order.
std::vector<std::string> list_one(Tool_Ctx& cx, Ls_Run& r, const std::string& path,
                                  std::string_view shown, bool command_line, bool* pushed) {
    *pushed = false;
    std::vector<std::string> subdirs;
    // The names are gathered first, so the entries are made once in a list of the right size:
    // growing that list by doubling touched twice the memory, and fresh pages cost more than the
    // listing.
    std::deque<Ls_Found>& found = r.found;
    found.clear();
    r.names.clear();
    r.folder = path;
    r.links.clear();
    r.stats.reset();
    Error read = each_dir_entry(cx, path, [&](int, Dir_Entry& d) {
        std::string_view n = d.name;
        if (r.o.hidden != Ls_Hidden::All && n[0] == '.') {
            if (r.o.hidden == Ls_Hidden::Default) return;
            if (n == "." || n == "..") return;
        }
        if (r.o.hidden == Ls_Hidden::Default && hidden_by(r.o.hide_patterns, n, r.utf8)) return;
        if (hidden_by(r.o.ignore_patterns, n, r.utf8)) return;
        if (r.o.ignore_backups && n.back() == '~') return;
        found.push_back({r.names.add(n), d.ino, d.kind});
    });
    if (read) {
        fail(cx, "cannot open directory %s: %s", quoteaf(r, shown).c_str(),
             err_string(read).c_str());
        r.raise(command_line ? Status_Major : Status_Minor);
        return subdirs;
    }
    if (r.o.recursive) {
        auto self = fs_stat_at(fs_dir_fd(cx), path, true);
        if (self && self->ino != 0) {
            std::pair<uint64_t, uint64_t> id{self->dev, self->ino};
            if (std::find(r.visited.begin(), r.visited.end(), id) != r.visited.end()) {
                fail(cx, "%s: not listing already-listed directory", quotef(cx, shown).data());
                r.raise(Status_Major);
                return subdirs;
            }
            r.visited.push_back(id);
            *pushed = true;
        }
    }
    if (r.print_folder_names || r.o.recursive) print_header(cx, r, path, shown);
    // Each entry is looked at (when the layout needs its status) relative to the folder.
    int dir_fd = -1;
    if (r.need_stat)
        dir_fd = openat(fs_dir_fd(cx), path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool follow = r.o.deref == Ls_Deref::Always;
    std::vector<Ls_Entry>& entries = r.entries;
    entries.clear();
    entries.reserve(found.size());
    for (const Ls_Found& f : found) {
        Ls_Entry& e = entries.emplace_back();
        e.name = f.name;
        e.kind = f.kind;
        e.inode = f.ino;
        if (!r.need_stat) continue;
        auto st = dir_fd >= 0 ? fs_stat_at(dir_fd, e.name, follow)
                              : fs_stat_at(fs_dir_fd(cx), entry_path(r, e), follow);
        if (!st) {
            e.stat_failed = true;
            fail(cx, "cannot access %s: %s", quoteaf(r, entry_path(r, e)).c_str(),
                 err_string(st.error()).c_str());
            r.raise(Status_Minor);
            continue;
        }
        e.st = r.stats.take(*st);
        e.stat_ok = true;
        e.kind = st->kind;
        if (st->ino) e.inode = st->ino;
    }
    if (dir_fd >= 0) close(dir_fd);
    prepare(cx, r, entries);
    if (r.o.sort != Ls_Sort::None) sort_entries(r, entries);
    Ls_Widths w;
    measure(r, entries, w);
    print_group(cx, r, entries, w, true);
    // Each folder's listing leaves as it is done, as a reader of a pipe wants it: held back,
    // it would fill the pipe and stop the listing until the reader caught up.
    if (r.o.recursive) out_flush(cx);
    if (r.o.recursive)
        for (Ls_Entry& e : entries)
            if (e.kind == File_Kind::Directory && e.name != "." && e.name != "..")
                subdirs.push_back(join_path(path, e.name));
    return subdirs;
}

} // namespace

std::string entry_path(const Ls_Run& r, const Ls_Entry& e) {
    if (e.command_line || r.folder.empty() || r.folder == ".") return std::string(e.name);
    return join_path(r.folder, e.name);
}

std::string_view shown_name(const Ls_Run& r, const Ls_Entry& e) {
    return e.shown_is_name ? e.name : std::string_view(r.shown).substr(e.shown_at, e.shown_len);
}

std::string_view link_target(const Ls_Run& r, const Ls_Entry& e) {
    return std::string_view(r.links).substr(e.link_at, e.link_len);
}

int64_t select_time(const Ls_Run& r, const Stat_Info& st) {
    switch (r.o.time) {
    case Ls_Time::Ctime: return st.ctime;
    case Ls_Time::Atime: return st.atime;
    case Ls_Time::Birth: return st.btime;
    default: return st.mtime;
    }
}

void prepare(Tool_Ctx& cx, Ls_Run& r, std::vector<Ls_Entry>& entries) {
    for (Ls_Entry& e : entries) {
        if (!e.stat_ok && !e.stat_failed) {
            bool examine =
                r.need_stat || (r.need_kind && e.kind == File_Kind::Unknown) ||
                (r.need_kind && e.kind == File_Kind::Symlink && r.o.deref == Ls_Deref::Always);
            if (examine) {
                bool follow = r.o.deref == Ls_Deref::Always ||
                              (r.o.deref == Ls_Deref::Command_Line && e.command_line);
                auto st = fs_stat_at(fs_dir_fd(cx), entry_path(r, e), follow);
                if (!st) {
                    e.stat_failed = true;
                    fail(cx, "cannot access %s: %s", quoteaf(r, entry_path(r, e)).c_str(),
                         err_string(st.error()).c_str());
                    r.raise(e.command_line ? Status_Major : Status_Minor);
                } else {
                    e.st = stat_pool(r, e).take(*st);
                    e.stat_ok = true;
                    e.kind = st->kind;
                    if (!e.inode) e.inode = st->ino;
                }
            }
        }
        fill_birth(cx, r, e);
        if (e.kind == File_Kind::Symlink && !e.link_done && !e.stat_failed) {
            const Ls_Colours& c = r.colours;
            bool colour_needs_target =
                r.colours_on && (c.ln_target || colour_is_set(c.or_) || colour_is_set(c.mi));
            bool want = r.o.format == Ls_Format::Long
                            ? colour_needs_target || r.o.indicator != Ls_Indicator::None ||
                                  r.o.group_dirs_first
                            : colour_needs_target || r.o.group_dirs_first;
            if (want || r.o.format == Ls_Format::Long) {
                e.link_done = true;
                if (r.o.format == Ls_Format::Long) {
                    auto t = fs_read_link(cx, entry_path(r, e));
                    if (t) {
                        e.link_at = r.links.size();
                        e.link_len = uint32_t(t->size());
                        r.links.append(*t);
                    }
                }
                if (want) {
                    e.target_tried = true;
                    auto st = fs_stat_at(fs_dir_fd(cx), entry_path(r, e), true);
                    if (st) {
                        e.target_kind = st->kind;
                        e.target_perm = st->perm;
                        e.target_ok = true;
                    }
                }
            }
        }
        if (r.o.sort == Ls_Sort::Extension) {
            size_t dot = e.name.rfind('.');
            e.extension = dot == std::string::npos ? e.name.size() : dot;
        }
    }
}

void sort_entries(Ls_Run& r, std::vector<Ls_Entry>& entries) {
    if (r.o.sort == Ls_Sort::Width)
        for (Ls_Entry& e : entries) e.name_width = name_width(e.name, r.utf8);
    auto is_folder = [](const Ls_Entry& e) {
        return e.kind == File_Kind::Directory || (e.kind == File_Kind::Symlink && e.target_ok &&
                                                  e.target_kind == File_Kind::Directory);
    };
    auto less = [&](const Ls_Entry& a, const Ls_Entry& b) {
        if (r.o.group_dirs_first) {
            bool fa = is_folder(a), fb = is_folder(b);
            if (fa != fb) return fa;
        }
        int d = 0;
        switch (r.o.sort) {
        case Ls_Sort::Time: {
            int64_t ta = a.stat_ok ? select_time(r, *a.st) : 0,
                    tb = b.stat_ok ? select_time(r, *b.st) : 0;
            d = ta > tb ? -1 : ta < tb ? 1 : 0;
            break;
        }
        case Ls_Sort::Size: {
            int64_t sa = a.stat_ok ? a.st->size : 0, sb = b.stat_ok ? b.st->size : 0;
            d = sa > sb ? -1 : sa < sb ? 1 : 0;
            break;
        }
        case Ls_Sort::Version: d = filevercmp(a.name, b.name); break;
        case Ls_Sort::Extension:
            d = bytes_cmp(a.name.substr(a.extension), b.name.substr(b.extension));
            break;
        case Ls_Sort::Width:
            d = a.name_width < b.name_width ? -1 : a.name_width > b.name_width;
            break;
        default: break;
        }
        if (d == 0) d = bytes_cmp(a.name, b.name);
        return r.o.reverse ? d > 0 : d < 0;
    };
    // Sort positions, then move each entry once along the cycles of the permutation, in place.
    std::vector<uint32_t> order(entries.size());
    if (r.o.sort == Ls_Sort::Name && !r.o.group_dirs_first) {
        // The common order, without the general comparison's choices on every step, and with
        // each name's first eight bytes beside its position (names hold no zero byte, so the
        // zeros that fill a short one order it first): most steps compare those alone.
        struct Keyed {
            uint64_t head;
            uint32_t at;
        };
        std::vector<Keyed> keys(entries.size());
        for (size_t i = 0; i < keys.size(); i++) {
            uint8_t head[8] = {};
            std::string_view n = entries[i].name;
            std::memcpy(head, n.data(), std::min<size_t>(n.size(), 8));
            keys[i] = {base::load_be64(head), uint32_t(i)};
        }
        auto before = [&](const Keyed& a, const Keyed& b) {
            if (a.head != b.head) return a.head < b.head;
            return bytes_cmp(entries[a.at].name, entries[b.at].name) < 0;
        };
        if (r.o.reverse)
            std::sort(keys.begin(), keys.end(),
                      [&](const Keyed& a, const Keyed& b) { return before(b, a); });
        else std::sort(keys.begin(), keys.end(), before);
        for (size_t i = 0; i < keys.size(); i++) order[i] = keys[i].at;
    } else {
        for (size_t i = 0; i < order.size(); i++) order[i] = uint32_t(i);
        std::sort(order.begin(), order.end(),
                  [&](uint32_t a, uint32_t b) { return less(entries[a], entries[b]); });
    }
    for (size_t start = 0; start < order.size(); start++) {
        if (order[start] == start) continue;
        Ls_Entry held = std::move(entries[start]);
        size_t at = start;
        while (order[at] != start) {
            size_t from = order[at];
            entries[at] = std::move(entries[from]);
            order[at] = uint32_t(at);
            at = from;
        }
        entries[at] = std::move(held);
        order[at] = uint32_t(at);
    }
}

// Lists a folder and, with -R, every folder below it, depth first in the printed order, by a
// stack of its own: depth costs memory for the names still to list, never the thread's stack.
void list_dir(Tool_Ctx& cx, Ls_Run& r, const std::string& path, std::string_view shown,
              bool command_line) {
    struct Frame {
        std::vector<std::string> subdirs;
        size_t next = 0;
        bool pushed = false;
    };
    std::vector<Frame> stack;
    Frame top;
    top.subdirs = list_one(cx, r, path, shown, command_line, &top.pushed);
    stack.push_back(std::move(top));
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.subdirs.size()) {
            if (f.pushed) r.visited.pop_back();
            stack.pop_back();
            continue;
        }
        std::string sub = std::move(f.subdirs[f.next++]);
        Frame child;
        child.subdirs = list_one(cx, r, sub, sub, false, &child.pushed);
        stack.push_back(std::move(child));
    }
}

} // namespace kt::ls
