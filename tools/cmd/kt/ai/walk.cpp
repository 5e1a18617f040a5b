// The working-tree walk of the ai sub-commands: a folder and everything below it read into a
// tree with sizes and file counts summed upwards, honouring the .gitignore files met on the
// way and folding heavy folders (".git", "node_modules", ...) instead of entering them; and
// the plan that chooses which entries a listing of a line budget shows. Entry points ai_walk,
// ai_parse_ignore, ai_glob_match, ai_node_less, plan. Covered by tools/cmd/test/ai_test.cpp.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/text_rows.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/fs.h"

namespace kt {

namespace {

// Turns a directory into a tree of nodes, then picks what a listing can show. ai_walk goes depth
// first: it gathers a folder's entries, pushes the rules of its ignore file as a scope, tests
// entries against the scopes pushed so far, recurses, adds the sums to the parent and pops its
// scope. One Walk_State is handed down the recursion, so the limit covers the whole tree. plan
// needs a finished tree, since it ranks entries by those sums; the nodes it points to stay owned
// by children.
constexpr std::string_view heavy_folders_source[] = {
    "build", "node_modules", "target", ".git",        ".jj",   ".hg",
    ".svn",  "vendor",       "dist",   "__pycache__", ".venv", ".gradle",
};
constexpr auto heavy_folders = base::text_rows<heavy_folders_source, base::whole_row>();

bool is_heavy(std::string_view name) {
    for (std::string_view h : heavy_folders)
        if (h == name) return true;
    return false;
}

// The last matching rule wins and outer scopes come first, so a deeper ignore file overrules a
// higher one: with *.log at the root and !keep.log in sub/, sub/keep.log is kept.
bool ignored(const Walk_State& st, std::string_view rel, std::string_view name, bool is_dir) {
    bool out = false;
    for (const Ignore_Scope& scope : st.scopes) {
        if (!rel.starts_with(scope.base)) continue;
        std::string_view below = rel.substr(scope.base.size());
        for (const Ignore_Rule& r : scope.rules) {
            if (r.dir_only && !is_dir) continue;
            // An unanchored rule sees just the name and so works at every depth; an anchored one
            // in the scope src/ sees gen/a.c for src/gen/a.c.
            if (ai_glob_match(r.pattern, r.anchored ? below : name)) out = !r.negate;
        }
    }
    return out;
}

// Whether byte c matches the class cls ("[...]" with its brackets).
bool class_match(std::string_view cls, unsigned char c) {
    size_t i = 1;
    bool negated = i < cls.size() - 1 && (cls[i] == '^' || cls[i] == '!');
    if (negated) ++i;
    bool member = false;
    for (size_t end = cls.size() - 1; i < end; ++i) {
        unsigned char lo = static_cast<unsigned char>(cls[i]);
        // A range needs a byte on both sides of the dash before the closing bracket, so in [a-]
        // the dash is an ordinary member.
        if (i + 2 < end && cls[i + 1] == '-') {
            unsigned char hi = static_cast<unsigned char>(cls[i + 2]);
            if (c >= lo && c <= hi) member = true;
            i += 2;
        } else if (c == lo) {
            member = true;
        }
    }
    return member != negated;
}

} // namespace

bool ai_glob_match(std::string_view p, std::string_view t) {
    if (p.empty()) return t.empty();
    if (p == "**") return true;
    if (p.size() > 3 && p.starts_with("**/")) {
        std::string_view rest = p.substr(3);
        if (ai_glob_match(rest, t)) return true;
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i] == '/' && ai_glob_match(rest, t.substr(i + 1))) return true;
        return false;
    }
    char c = p[0];
    if (c == '*') {
        std::string_view rest = p.substr(1);
        for (size_t i = 0;; ++i) {
            if (ai_glob_match(rest, t.substr(i))) return true;
            if (i >= t.size() || t[i] == '/') return false;
        }
    }
    if (c == '?') return !t.empty() && t[0] != '/' && ai_glob_match(p.substr(1), t.substr(1));
    if (c == '[') {
        size_t close = p.find(']', 1);
        if (close != std::string_view::npos && close >= 2 && !t.empty()) {
            if (t[0] == '/' ||
                !class_match(p.substr(0, close + 1), static_cast<unsigned char>(t[0])))
                return false;
            return ai_glob_match(p.substr(close + 1), t.substr(1));
        }
    }
    if (c == '\\' && p.size() >= 2)
        return !t.empty() && t[0] == p[1] && ai_glob_match(p.substr(2), t.substr(1));
    return !t.empty() && t[0] == c && ai_glob_match(p.substr(1), t.substr(1));
}

std::vector<Ignore_Rule> ai_parse_ignore(std::string_view text) {
    std::vector<Ignore_Rule> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        Ignore_Rule r;
        if (line[0] == '!') {
            r.negate = true;
            line.remove_prefix(1);
            if (line.empty()) continue;
        }
        // The trailing slash must go before the search for an inner one, or build/ would count as
        // anchored. /build/ becomes the pattern build with dir_only and anchored both set.
        if (line.back() == '/') {
            r.dir_only = true;
            line.remove_suffix(1);
            if (line.empty()) continue;
        }
        if (line[0] == '/') {
            r.anchored = true;
            line.remove_prefix(1);
            if (line.empty()) continue;
        } else {
            r.anchored = line.find('/') != std::string_view::npos;
        }
        r.pattern = std::string(line);
        out.push_back(std::move(r));
    }
    return out;
}

bool ai_node_less(const Tree_Node& a, const Tree_Node& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    return a.name < b.name;
}

Error ai_walk(Tool_Ctx& cx, Walk_State& st, const std::string& folder, const std::string& prefix,
              Tree_Node& parent) {
    struct Entry {
        std::string name;
        struct stat info;
        bool known;
    };
    // Gathered in full first, because the ignore file may come anywhere in the listing and its
    // rules must be in force before any entry is judged.
    std::vector<Entry> entries;
    Error e = each_dir_entry(cx, folder, [&](int dir_fd, Dir_Entry& d) {
        Entry en{std::move(d.name), {}, false};
        // Links are not followed, so a link to a folder is treated as a file and cannot lead the
        // walk in a circle. If the call fails, the entry counts as a file of size 0.
        en.known = fstatat(dir_fd, en.name.c_str(), &en.info, AT_SYMLINK_NOFOLLOW) == 0;
        entries.push_back(std::move(en));
    });
    if (e) return e;
    bool pushed = false;
    if (st.use_ignores)
        for (const Entry& en : entries)
            if (en.name == ".gitignore" && en.known && S_ISREG(en.info.st_mode)) {
                auto text = read_file_all(cx, folder + "/.gitignore");
                if (text) {
                    st.scopes.push_back({prefix, ai_parse_ignore(*text)});
                    pushed = true;
                }
                break;
            }
    for (Entry& en : entries) {
        if (en.name == "." || en.name == "..") continue;
        // A tree of exactly limit entries is not truncated; one more must be waiting. The break
        // still reaches the pop below, which keeps the scopes balanced.
        if (st.count >= st.limit) {
            st.truncated = true;
            break;
        }
        ++st.count;
        std::string rel = prefix + en.name;
        bool is_dir = en.known && S_ISDIR(en.info.st_mode);
        auto node = std::make_unique<Tree_Node>();
        node->name = en.name;
        // An ignored file leaves no node and an ignored folder a folded one, neither adding to the
        // parent's sums. Nothing below the folder is read, so a ! rule for a file inside it has no
        // effect.
        if (st.use_ignores && ignored(st, rel, en.name, is_dir)) {
            if (!is_dir) continue;
            node->is_dir = node->folded = true;
            node->note = "ignored";
            parent.children.push_back(std::move(node));
            continue;
        }
        if (!is_dir) {
            if (en.known) {
                node->is_link = S_ISLNK(en.info.st_mode);
                node->mode = uint32_t(en.info.st_mode) & 07777;
                node->size = en.info.st_size;
                node->mtime =
                    int64_t(en.info.st_mtim.tv_sec) * 1000000000 + en.info.st_mtim.tv_nsec;
            }
            parent.size += node->size;
            parent.files += 1;
        } else {
            node->is_dir = true;
            // The result is not looked at: a subfolder that cannot be listed stays as a node
            // without children and the walk goes on.
            if (st.use_ignores && is_heavy(en.name)) node->folded = true;
            else ai_walk(cx, st, folder + "/" + en.name, rel + "/", *node);
            parent.size += node->size;
            parent.files += node->files;
        }
        parent.children.push_back(std::move(node));
    }
    if (pushed) st.scopes.pop_back();
    if (parent.children.size() >= 2)
        std::sort(parent.children.begin(), parent.children.end(),
                  [](const auto& a, const auto& b) { return ai_node_less(*a, *b); });
    return {};
}

void plan(Tree_Node& root, int64_t budget) {
    std::vector<Tree_Node*> queue{&root};
    int64_t used = 1;
    auto bigger = [](const Tree_Node* a, const Tree_Node* b) { return a->size > b->size; };
    for (size_t q = 0; q < queue.size(); ++q) {
        Tree_Node& n = *queue[q];
        std::vector<Tree_Node*> dirs, files;
        for (const auto& c : n.children) (c->is_dir ? dirs : files).push_back(c.get());
        std::sort(files.begin(), files.end(), bigger);
        int64_t shown_dirs = std::min<int64_t>(int64_t(dirs.size()), 40);
        int64_t shown_files = std::min<int64_t>(int64_t(files.size()), q == 0 ? 12 : 6);
        // The lines used if this folder were opened, with one summary line each for folders and
        // files left out. With budget 10 and a root of 3 folders and 20 files, 12 files give 17
        // lines, 6 give 11 and 3 give 8, so 3 are shown. Folders are halved only once no file is
        // left to drop.
        auto lines = [&] {
            return used + shown_dirs + (shown_dirs < int64_t(dirs.size())) + shown_files +
                   (shown_files < int64_t(files.size()));
        };
        while (shown_files > 0 && lines() > budget) shown_files /= 2;
        while (lines() > budget && shown_dirs > 0) shown_dirs /= 2;
        // A folder that does not fit stays closed, but the loop goes on, as a smaller one later in
        // the queue may still fit.
        if (lines() > budget || (shown_dirs == 0 && shown_files == 0)) continue;
        n.expanded = true;
        std::sort(dirs.begin(), dirs.end(), bigger);
        n.shown.assign(dirs.begin(), dirs.begin() + shown_dirs);
        n.shown.insert(n.shown.end(), files.begin(), files.begin() + shown_files);
        std::sort(n.shown.begin(), n.shown.end(),
                  [](const Tree_Node* a, const Tree_Node* b) { return ai_node_less(*a, *b); });
        n.hidden_dirs = int64_t(dirs.size()) - shown_dirs;
        n.hidden_files = int64_t(files.size()) - shown_files;
        // Relies on files being sorted by size; folders left out add nothing here.
        for (size_t i = size_t(shown_files); i < files.size(); ++i) n.hidden_size += files[i]->size;
        // Queued largest first, so big folders claim lines before their smaller siblings. A folder
        // left out of shown is never queued.
        for (int64_t i = 0; i < shown_dirs; ++i)
            if (!dirs[size_t(i)]->folded && !dirs[size_t(i)]->cloud &&
                !dirs[size_t(i)]->children.empty())
                queue.push_back(dirs[size_t(i)]);
        // Equals what lines() last gave, so opening a folder never takes used past the budget.
        used += shown_dirs + shown_files + (n.hidden_files > 0) + (n.hidden_dirs > 0);
    }
}

} // namespace kt
