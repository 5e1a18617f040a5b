// Folder walks: glob, list_dir, copy_tree, remove_tree and temp_dir. Trees are walked through
// folder descriptors (openat with O_NOFOLLOW), so a link swapped in for a folder in the middle
// of a walk is removed or refused as a link, never followed out of the tree. Entry points: the
// b_ handlers (handlers.h); covered by tools/zerk/test/files_test.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"

namespace zerk_core {

namespace {

constexpr int k_temp_dir_tries = 8192;

struct Entry {
    std::string name;
    bool is_dir; // the entry itself, a link to a folder not counted
    bool is_link;
};

// The entries of an open folder (the descriptor is the caller's); false when it can't be read.
bool entries_at(int fd, std::vector<Entry>* out) {
    int copy = dup(fd);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (!d) {
        ::close(copy);
        return false;
    }
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        out->push_back({std::string(n), type == DT_DIR, type == DT_LNK});
    }
    closedir(d);
    return true;
}

bool entries_of(const std::string& path, std::vector<Entry>* out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = entries_at(fd, out);
    ::close(fd);
    return ok;
}

bool glob_match(std::string_view p, std::string_view n) {
    while (!p.empty()) {
        char c = p[0];
        if (c == '*') {
            for (size_t k = 0; k <= n.size(); ++k)
                if (glob_match(p.substr(1), n.substr(k))) return true;
            return false;
        }
        if (n.empty()) return false;
        if (c == '?') {
            p.remove_prefix(1);
            n.remove_prefix(1);
            continue;
        }
        size_t close = c == '[' ? p.find(']', 2) : std::string_view::npos;
        if (c == '[' && close != std::string_view::npos && p.size() > 1 && p[1] != ']') {
            std::string_view set = p.substr(1, close - 1);
            bool negate = set[0] == '^' || set[0] == '!';
            if (negate) set.remove_prefix(1);
            unsigned char b = static_cast<unsigned char>(n[0]);
            bool in = negate && set.empty();
            for (size_t i = 0; i < set.size(); ++i) {
                unsigned char lo = static_cast<unsigned char>(set[i]);
                if (i + 2 < set.size() && set[i + 1] == '-') {
                    unsigned char hi = static_cast<unsigned char>(set[i + 2]);
                    in |= b >= lo && b <= hi;
                    i += 2;
                } else {
                    in |= b == lo;
                }
            }
            if (negate && !set.empty()) in = !in;
            if (!in) return false;
            p.remove_prefix(close + 1);
            n.remove_prefix(1);
            continue;
        }
        if (c != n[0]) return false;
        p.remove_prefix(1);
        n.remove_prefix(1);
    }
    return n.empty();
}

bool literal(std::string_view piece) {
    return piece.find_first_of("*?[") == std::string_view::npos;
}

void glob_walk(const std::string& folder, std::span<const std::string> pieces,
               std::vector<std::string>& out) {
    if (pieces.empty()) return;
    std::string prefix = folder == "." ? "" : folder.back() == '/' ? folder : folder + "/";
    const std::string& piece = pieces[0];
    bool last = pieces.size() == 1;
    struct stat st;
    if (piece == "**") {
        glob_walk(folder, pieces.subspan(1), out);
        std::vector<Entry> es;
        if (!entries_of(folder, &es)) return;
        for (const Entry& e : es)
            if (e.is_dir && e.name[0] != '.') glob_walk(prefix + e.name, pieces, out);
        return;
    }
    if (literal(piece)) {
        std::string path = prefix + piece;
        if (!last) {
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                glob_walk(path, pieces.subspan(1), out);
        } else if (::access(path.c_str(), F_OK) == 0) {
            out.push_back(path);
        }
        return;
    }
    std::vector<Entry> es;
    if (!entries_of(folder, &es)) return;
    for (const Entry& e : es) {
        if (e.name[0] == '.' && piece[0] != '.') continue;
        if (!glob_match(piece, e.name)) continue;
        if (last) out.push_back(prefix + e.name);
        else if (e.is_dir) glob_walk(prefix + e.name, pieces.subspan(1), out);
    }
}

Value text_list(Vm* vm, std::vector<std::string>& items) {
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    List_Obj* l = list_new(vm, int64_t(items.size()));
    for (const std::string& s : items) list_append(vm, l, text_new(vm, s));
    return obj_value(l);
}

std::string strip_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Where a path that need not exist will really be: its deepest existing folder resolved, with
// the missing pieces after it; empty when that can't be worked out.
std::string full(std::string path) {
    // The root stays the root: stripped to nothing it would be taken for the current folder,
    // and copy_tree("/", to) would copy everything, to itself included.
    bool root = !path.empty() && path.find_first_not_of('/') == std::string::npos;
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) path = root ? "/" : ".";
    std::vector<std::string> missing;
    while (::access(path.c_str(), F_OK) != 0) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            missing.insert(missing.begin(), path);
            path = ".";
            break;
        }
        missing.insert(missing.begin(), path.substr(slash + 1));
        path = slash == 0 ? "/" : path.substr(0, slash);
    }
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return {};
    std::string out = strip_slashes(buf);
    for (const std::string& m : missing) out += (out == "/" ? "" : "/") + m;
    return out;
}

bool copy_fd(int in, int out) {
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(in, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            ssize_t w = ::write(out, buf + at, size_t(got - at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            at += w;
        }
    }
}

// Copies the folder open at src into the folder open at dst; the path where it failed, or empty.
std::string copy_into(int src, int dst, const std::string& src_path, const std::string& dst_path) {
    std::vector<Entry> es;
    if (!entries_at(src, &es)) return src_path;
    for (const Entry& e : es) {
        std::string from = src_path + "/" + e.name, to = dst_path + "/" + e.name;
        if (e.is_dir) {
            // Neither side is entered through a link: one swapped in meanwhile is refused.
            int s = openat(src, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (s < 0) return from;
            mkdirat(dst, e.name.c_str(), 0777);
            int d = openat(dst, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            std::string failed = d < 0 ? to : copy_into(s, d, from, to);
            ::close(s);
            if (d >= 0) ::close(d);
            if (!failed.empty()) return failed;
            continue;
        }
        // A link inside the tree is copied as the file it leads to; others are left out.
        int in = openat(src, e.name.c_str(), O_RDONLY | O_CLOEXEC | (e.is_link ? 0 : O_NOFOLLOW));
        struct stat st;
        if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (in >= 0) ::close(in);
            if (e.is_link) continue;
            if (in < 0) return from;
            continue; // pipes, sockets and devices are not read
        }
        int out = openat(dst, e.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         st.st_mode & 0777);
        bool ok = out >= 0 && copy_fd(in, out);
        ::close(in);
        if (out >= 0) ok = ::close(out) == 0 && ok;
        if (!ok) return from;
    }
    return {};
}

// Removes everything inside the folder open at fd, depth first; links are removed as links.
bool remove_inside(int fd) {
    std::vector<Entry> es;
    if (!entries_at(fd, &es)) return false;
    bool ok = true;
    for (const Entry& e : es) {
        if (e.is_dir) {
            int sub = openat(fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                ok = remove_inside(sub) && ok;
                ::close(sub);
                ok = unlinkat(fd, e.name.c_str(), AT_REMOVEDIR) == 0 && ok;
                continue;
            }
            // Not a folder any more (a link put in its place): removed as what it is now.
        }
        ok = unlinkat(fd, e.name.c_str(), 0) == 0 && ok;
    }
    return ok;
}

} // namespace

Value b_glob(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "glob", n, 1, 1) || !need_text(vm, "glob", args[0])) return k_nil;
    std::string_view pat = text_view(args[0]);
    std::string base = ".";
    if (!pat.empty() && pat[0] == '/') {
        base = "/";
        pat.remove_prefix(1);
    } else if (pat.size() > 2 && pat[1] == ':' && pat[2] == '/') {
        base = std::string(pat.substr(0, 3));
        pat.remove_prefix(3);
    }
    std::vector<std::string> pieces;
    for (;;) {
        size_t slash = pat.find('/');
        pieces.emplace_back(pat.substr(0, slash));
        if (slash == std::string_view::npos) break;
        pat.remove_prefix(slash + 1);
    }
    std::vector<std::string> out;
    glob_walk(base, pieces, out);
    return text_list(vm, out);
}

Value b_list_dir(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "list_dir", n, 1, 1) || !need_text(vm, "list_dir", args[0])) return k_nil;
    std::string p(text_view(args[0]));
    std::vector<Entry> es;
    if (!entries_of(p, &es)) {
        set_err(vm, "can't read the folder %s", {p});
        return k_nil;
    }
    std::vector<std::string> names;
    for (const Entry& e : es) names.push_back(e.name);
    return text_list(vm, names);
}

Value b_copy_tree(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "copy_tree", n, 2, 2) || !need_text(vm, "copy_tree", args[0]) ||
        !need_text(vm, "copy_tree", args[1]))
        return k_nil;
    std::string from(text_view(args[0])), to(text_view(args[1]));
    struct stat st;
    if (::stat(from.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_err(vm, "copy_tree: %s is not a folder", {from});
        return k_nil;
    }
    std::string ff = full(from), ft = full(to);
    // Without both full paths nothing can show the copy stays outside its source: refused.
    if (ff.empty() || ft.empty() || ff == ft || ft.starts_with(ff == "/" ? ff : ff + "/")) {
        set_err(vm, "copy_tree won't copy %s into %s: that is inside it", {from, to});
        return k_nil;
    }
    for (size_t at = 1; at <= to.size(); ++at)
        if (at == to.size() || to[at] == '/') ::mkdir(to.substr(0, at).c_str(), 0777);
    int src = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int dst = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string failed = src < 0 ? from : dst < 0 ? to : copy_into(src, dst, from, to);
    if (src >= 0) ::close(src);
    if (dst >= 0) ::close(dst);
    if (!failed.empty()) set_err(vm, "can't copy %s to %s (at %s)", {from, to, failed});
    return k_nil;
}

Value b_remove_tree(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "remove_tree", n, 1, 1) || !need_text(vm, "remove_tree", args[0]))
        return k_nil;
    std::string given(text_view(args[0]));
    std::string_view t = base::utf8_trim_white_space(given);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    if (t.empty() || t == "." || t == ".." || (t.size() == 2 && t[1] == ':')) {
        set_err(vm, "remove_tree won't remove %q: that is a root, or nothing at all", {given});
        return k_nil;
    }
    for (std::string_view rest = t; !rest.empty();) {
        size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (piece == "." || piece == "..") {
            set_err(vm,
                    "remove_tree won't remove %q: a . or .. in it leads elsewhere than it reads; "
                    "give the folder's own path",
                    {given});
            return k_nil;
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    char buf[PATH_MAX];
    if (::realpath(given.c_str(), buf)) {
        std::string abs = strip_slashes(buf);
        if (abs == "/" || abs.empty() || (abs.size() == 2 && abs[1] == ':') ||
            abs.find('/') == std::string::npos) {
            set_err(vm, "remove_tree won't remove %q: that is a root", {given});
            return k_nil;
        }
    }
    if (::access(given.c_str(), F_OK) != 0) return k_nil;
    struct stat st;
    bool ok;
    if (::lstat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        int fd = ::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd >= 0 && remove_inside(fd);
        if (fd >= 0) ::close(fd);
        ok = ok && ::rmdir(given.c_str()) == 0;
    } else {
        ok = ::unlink(given.c_str()) == 0; // a file, or a link removed as a link
    }
    if (!ok) set_err(vm, "can't remove %s", {given});
    return k_nil;
}

Value b_temp_dir(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "temp_dir", n, 0, 0)) return k_nil;
    const char* env = std::getenv("TMPDIR");
    std::string tmp = env && *env ? env : "/tmp";
    std::string base = tmp.back() == '/' ? tmp : tmp + "/";
    for (int i = 0; i < k_temp_dir_tries; ++i) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != sizeof r) break;
        char name[32];
        std::snprintf(name, sizeof name, "zerk-%010llu",
                      static_cast<unsigned long long>(r % 10000000000ull));
        std::string path = base + name;
        if (::mkdir(path.c_str(), 0777) == 0) return text_new(vm, path);
        if (errno != EEXIST) break;
    }
    set_err(vm, "temp_dir: can't make a folder in %s", {tmp});
    return k_nil;
}

} // namespace zerk_core
