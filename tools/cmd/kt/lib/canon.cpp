// Canonical names: the component loop of canon_path over a buffer and a stack of marks (the
// buffer's length before each component, so ".." and a replaced link cut back without searching),
// and the relative-path helpers. Covered by tools/cmd/test/files_test.cpp.
#include "tools/cmd/kt/lib/canon.h"

#include <cerrno>
#include <vector>

#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// Resolves a path by walking its components from left to right, with the result so far in a buffer
// and the text still to resolve in a second string. Each name is appended and its status read; a
// symbolic link is cut off again and its target put before the remaining text, so links within
// targets pass through the same loop. Canon_State carries what the last name turned out to be into
// the next round, which decides whether more may follow. The comparison helpers work on whole
// components, and preserve_root_refuses uses the walk to recognise other spellings of the root.
enum class Canon_State : uint8_t { Dir = 0, File = 1, Missing = 2 };

// The mark is the length before the slash: pushing "usr" and "bin" onto "/" leaves "/usr/bin" with
// marks 1 and 4. The root already ends in a slash, so none is added there.
void canon_push(std::string& buf, std::vector<size_t>& marks, std::string_view name) {
    marks.push_back(buf.size());
    if (buf.empty() || buf.back() != '/') buf.push_back('/');
    buf.append(name);
}

void cut_back(std::string& buf, std::vector<size_t>& marks) {
    // No marks means the buffer is at the root, where ".." stays put.
    if (marks.empty()) return;
    buf.resize(marks.back());
    marks.pop_back();
    if (buf.empty()) buf = "/";
}

// Empty pieces are dropped, so "//a/b/" gives "a" and "b". The views point into `p`, which must
// outlive them.
std::vector<std::string_view> canon_split(std::string_view p) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at < p.size()) {
        size_t slash = p.find('/', at);
        if (slash == std::string_view::npos) slash = p.size();
        if (slash > at) out.push_back(p.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

} // namespace

base::Result<std::string, Error> canon_path(Tool_Ctx& cx, std::string_view path, Canon_Mode mode,
                                            bool logical) {
    if (path.empty()) return base::err(sys_err(ENOENT));
    std::string buf;
    buf.reserve(256);
    std::vector<size_t> marks;
    marks.reserve(32);
    std::string rest;
    if (path[0] == '/') {
        buf = "/";
        rest = std::string(path);
    } else {
        auto cwd = fs_getcwd(cx);
        if (!cwd) return base::err(cwd.error());
        buf = "/";
        // The current folder's names are pushed one by one so that leading ".." components have
        // marks to cut back to.
        for (std::string_view c : canon_split(*cwd)) canon_push(buf, marks, c);
        rest = std::string(path);
    }
    Canon_State state = Canon_State::Dir;
    int links = 0;
    bool trailing_slash = false;
    bool missing_ok = mode == Canon_Mode::Missing;
    size_t at = 0; // the part of `rest` still to resolve starts here
    for (;;) {
        while (at < rest.size() && rest[at] == '/') at++;
        if (at == rest.size()) break;
        size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        std::string name = rest.substr(at, end - at);
        at = end;
        // True as well when only slashes remain: in "a/b//" the last name is "b".
        bool last = rest.find_first_not_of('/', at) == std::string::npos;
        if (last && at < rest.size()) trailing_slash = true;
        if (!missing_ok) {
            if (state == Canon_State::File) return base::err(sys_err(ENOTDIR));
            if (state == Canon_State::Missing) {
                if (!logical) return base::err(sys_err(ENOENT));
                if (name == "." && !last) continue;
                if (name == "." || name == "..") return base::err(sys_err(ENOENT));
            }
        }
        if (name == ".") continue;
        // Cuts what has been resolved so far, not what was typed. With /l a link to the folder
        // /x/y, "/l/.." gives "/x", but "/" when `logical` keeps the link as written.
        if (name == "..") {
            cut_back(buf, marks);
            state = Canon_State::Dir;
            continue;
        }
        canon_push(buf, marks, name);
        auto st = fs_stat_at(fs_dir_fd(cx), buf, logical);
        if (!st) {
            state = Canon_State::Missing;
            if (missing_ok) continue;
            // Lets a missing name through wherever it stands; if more names follow, the state
            // check at the top of the next round rejects the path.
            if (is_not_found(st.error()) && mode == Canon_Mode::All_But_Last) continue;
            return base::err(st.error());
        }
        if (st->kind == File_Kind::Symlink && !logical) {
            // Bounds the walk when links lead back to each other. In Missing mode the link's own
            // name then stays in the result.
            if (++links > Canon_Max_Links) {
                state = Canon_State::Missing;
                if (missing_ok) continue;
                return base::err(sys_err(ELOOP));
            }
            auto target = fs_read_link(cx, buf);
            if (!target) {
                state = Canon_State::Missing;
                if (missing_ok) continue;
                return base::err(target.error());
            }
            // A relative target starts from the folder holding the link, so the link's name must
            // come off first. For /a/l pointing to "../b" with "/c" left, the buffer becomes "/a"
            // and the rest "../b/c", ending at /b/c.
            cut_back(buf, marks);
            if (target->empty()) {
                state = Canon_State::Missing;
                continue;
            }
            rest = *target + rest.substr(at);
            at = 0;
            if ((*target)[0] == '/') {
                buf = "/";
                marks.clear();
            }
            state = Canon_State::Dir;
            continue;
        }
        // Whatever is not a folder counts as File, after which no further name is accepted unless
        // the mode is Missing.
        state = st->kind == File_Kind::Directory ? Canon_State::Dir : Canon_State::File;
    }
    if (trailing_slash && !missing_ok && state == Canon_State::File)
        return base::err(sys_err(ENOTDIR));
    return buf;
}

// Climbs out of what is left of `base`, then descends into `path`: from /a/d/e to /a/b/c only "a"
// is shared, which gives "../../b/c".
std::string canon_relative(std::string_view path, std::string_view base) {
    std::vector<std::string_view> p = canon_split(path), b = canon_split(base);
    size_t common = 0;
    while (common < p.size() && common < b.size() && p[common] == b[common]) common++;
    std::string out;
    for (size_t i = common; i < b.size(); i++) out += out.empty() ? ".." : "/..";
    for (size_t i = common; i < p.size(); i++) {
        if (!out.empty()) out += "/";
        out += p[i];
    }
    return out.empty() ? "." : out;
}

bool canon_has_prefix(std::string_view base, std::string_view path) {
    // Comparing components keeps /ab from passing as lying below /a. The root has none and so is a
    // prefix of every path.
    std::vector<std::string_view> b = canon_split(base), p = canon_split(path);
    if (b.size() > p.size()) return false;
    for (size_t i = 0; i < b.size(); i++)
        if (b[i] != p[i]) return false;
    return true;
}

bool preserve_root_refuses(Tool_Ctx& cx, std::string_view path) {
    // Links are read and nothing need exist, so "/usr/.." or a link to the root is caught too. A
    // path that cannot be resolved is not refused here.
    auto canon = canon_path(cx, path, Canon_Mode::Missing, false);
    if (!canon || *canon != "/") return false;
    fail(cx, "it is dangerous to operate recursively on %s%s", quote(path).data(),
         path == "/" ? "" : " (same as '/')");
    fail(cx, "use --no-preserve-root to override this failsafe");
    return true;
}

} // namespace kt
