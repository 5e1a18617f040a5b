// ai tree and ai brief: a folder's shape within a line budget (the walk, the plan that picks
// what is shown, and the printer), and the project at a glance (languages by size, build files
// and the commands they suggest, the README's first lines, the version control and branch).
// Entry points ai_tree_main and ai_brief_main; covered by tools/cmd/test/ai_tree_test.cpp.
#include <algorithm>
#include <cstdio>
#include <map>

#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/outline/scan.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// ai_tree_main spells this number out in its "counting stopped" text, so the two must change
// together.
constexpr int64_t k_walk_limit = 1000000;

struct Tree_Entry {
    std::string path;
    // Borrowed from the walked tree, which must outlive the entries.
    const Tree_Node* node;
};

const char* plural(int64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Prints the children that plan chose, so plan must have run on the tree first. It goes deeper
// only into expanded folders and adds one to lines for every line written. Each child also goes
// into entries, with a path relative to the walked folder because the first prefix is empty.
void render(std::string& b, const Tree_Node& folder, int depth, const std::string& prefix,
            std::vector<Tree_Entry>& entries, int64_t& lines) {
    // Children of the root, at depth 0, are indented by 2 spaces, those at depth 1 by 4.
    const std::string indent(size_t(2 * (depth + 1)), ' ');
    char buf[96];
    for (const Tree_Node* c : folder.shown) {
        b += indent;
        b += c->name;
        // Cloud is tested before folded, so a cloud-only folder keeps that mark even when it is
        // folded as well. Neither kind shows a count or a size.
        if (c->cloud) b += c->is_dir ? "/  (cloud-only, not opened)" : "  (cloud-only, not read)";
        else if (c->is_dir && c->folded) b += c->note == "ignored" ? "/  (ignored)" : "/  (folded)";
        else if (c->is_dir) {
            std::snprintf(buf, sizeof buf, "/  %lld %s  ", static_cast<long long>(c->files),
                          plural(c->files, "file", "files"));
            b += buf + ai_size_text(c->size);
        } else {
            b += "  " + ai_size_text(c->size);
        }
        b += '\n';
        ++lines;
        entries.push_back({prefix + c->name, c});
        if (c->is_dir && c->expanded)
            render(b, *c, depth + 1, prefix + c->name + "/", entries, lines);
    }
    // What plan left out is summed up at the end of its own folder, folders before files. Each
    // summary takes a line and is counted as one.
    if (folder.hidden_dirs > 0) {
        std::snprintf(buf, sizeof buf, "... %lld more %s\n",
                      static_cast<long long>(folder.hidden_dirs),
                      plural(folder.hidden_dirs, "folder", "folders"));
        b += indent + buf;
        ++lines;
    }
    if (folder.hidden_files > 0) {
        std::snprintf(buf, sizeof buf, "... %lld more %s  ",
                      static_cast<long long>(folder.hidden_files),
                      plural(folder.hidden_files, "file", "files"));
        b += indent + buf + ai_size_text(folder.hidden_size) + "\n";
        ++lines;
    }
}

// Checks DIR the way tree and brief do; false after the message.
bool is_folder(Tool_Ctx& cx, std::string_view dir, bool say_why) {
    auto st = fs_stat_at(fs_dir_fd(cx), dir, true);
    std::string q(quotef(cx, dir));
    // Only with say_why is a failed stat reported with its system error. Without it, a path that
    // cannot be read falls through to the "not a folder" message.
    if (!st && say_why) {
        std::string t(err_text(st.error()));
        fail(cx, "cannot read %s: %s", q.c_str(), t.c_str());
        return false;
    }
    if (!st || st->kind != File_Kind::Directory) {
        fail(cx, "%s is not a folder.", q.c_str());
        return false;
    }
    return true;
}

// The setup that tree and brief share, so both count the same files for the same folder. root is
// expected to be fresh. Whether the walk stopped early is left in st.truncated.
void walk_root(Tool_Ctx& cx, std::string_view dir, Tree_Node& root, Walk_State& st) {
    root.name = std::string(dir);
    root.is_dir = true;
    st.limit = k_walk_limit;
    st.use_ignores = true;
    (void)ai_walk(cx, st, std::string(dir), "", root);
}

// ---- brief ----

struct Lang_Stat {
    // Points at a literal in the table of language_of, so it stays valid after the name it was
    // looked up with is gone.
    std::string_view name;
    int64_t bytes = 0, files = 0;
};

struct Brief_Scan {
    std::map<std::string_view, Lang_Stat> languages;
    std::vector<std::string> build_files;
    // Maps a bare file name to the path where it was first met. brief_commands looks build files
    // up here, while build_files keeps every path for the output.
    std::map<std::string, std::string> build_by_name;
    std::vector<std::string> test_scripts;
    // Folders that hold a main.odin, without a trailing slash; the walked folder itself is ".".
    std::vector<std::string> entry_packages;
};

// Finds the extension as a whole word in a row of space-separated words. For "h" the key is " h ",
// which is found in the C row but not inside " hpp " or " hh ". Expects lower case; an unknown
// extension gives an empty view.
std::string_view language_of(std::string_view ext) {
    struct Row {
        std::string_view exts, lang;
    };
    static constexpr Row rows[] = {
        {" c h ", "C"},
        {" cc cpp cxx hpp hh hxx inl ", "C++"},
        {" m mm ", "Objective-C"},
        {" odin ", "Odin"},
        {" rs ", "Rust"},
        {" go ", "Go"},
        {" zig ", "Zig"},
        {" py pyw pyi ", "Python"},
        {" js mjs cjs jsx ", "JavaScript"},
        {" ts tsx mts cts ", "TypeScript"},
        {" sh bash zsh fish ", "Shell"},
        {" ps1 psm1 ", "PowerShell"},
        {" bat cmd ", "Batch"},
        {" java ", "Java"},
        {" kt kts ", "Kotlin"},
        {" swift ", "Swift"},
        {" cs ", "C#"},
        {" rb ", "Ruby"},
        {" php ", "PHP"},
        {" lua ", "Lua"},
        {" sql ", "SQL"},
        {" html htm ", "HTML"},
        {" css scss ", "CSS"},
        {" glsl vert frag comp hlsl metal wgsl ", "Shaders"},
        {" md markdown ", "Markdown"},
        {" json ", "JSON"},
        {" yaml yml ", "YAML"},
        {" toml ", "TOML"},
    };
    // An extension with a space in it could match across two words: "c h" would give the key " c h
    // " and count as C.
    if (ext.empty() || ext.find(' ') != std::string_view::npos) return {};
    std::string key = " " + std::string(ext) + " ";
    for (const Row& r : rows)
        if (r.exts.find(key) != std::string_view::npos) return r.lang;
    return {};
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Gathers everything the brief needs from the tree in one pass. Languages are counted at every
// depth, but build files, test scripts and entry packages only down to two folders below the root.
// prefix is empty or ends with a slash.
void brief_collect(Brief_Scan& s, const Tree_Node& folder, const std::string& prefix, int depth) {
    for (const auto& c : folder.children) {
        std::string path = prefix + c->name;
        if (c->is_dir) {
            if (!c->folded && !c->cloud) brief_collect(s, *c, path + "/", depth + 1);
            continue;
        }
        if (c->cloud) continue;
        std::string_view lang = language_of(ext_lower(c->name));
        if (!lang.empty()) {
            Lang_Stat& l = s.languages[lang];
            l.name = lang;
            l.bytes += c->size;
            l.files += 1;
        }
        // Depth 0 is the root, so "a/b/Makefile" at depth 2 still counts and "a/b/c/Makefile" does
        // not.
        if (depth > 2) continue;
        const std::string& n = c->name;
        if (one_of(n, {"build.sh", "Makefile", "makefile", "build.ps1", "build.zig", "build.gradle",
                       "build.gradle.kts", "GNUmakefile", "Cargo.toml", "go.mod", "package.json",
                       "CMakeLists.txt", "pyproject.toml", "setup.py", "meson.build", "justfile",
                       "pom.xml"})) {
            s.build_files.push_back(path);
            // emplace leaves an existing entry alone, so of several files with one name the first
            // met in the walk gives the commands.
            s.build_by_name.emplace(n, path);
        }
        if (one_of(n, {"test.ps1", "test.sh", "run_tests.sh", "run_tests.ps1", "check.sh",
                       "check.ps1", "conform.sh", "pytest.ini", "tox.ini"}))
            s.test_scripts.push_back(path);
        // Cuts the slash that ends the prefix: "src/app/" becomes "src/app". At depth 0 the prefix
        // is empty and there is nothing to cut.
        if (n == "main.odin")
            s.entry_packages.push_back(depth == 0 ? "." : prefix.substr(0, prefix.size() - 1));
        // Scripts that merely end in _check.sh are taken below the root only, and only while at
        // most 5 scripts are listed, so this rule never brings the list past 6. None of the fixed
        // names above has that ending, so no script is listed twice.
        if (depth >= 1 && n.size() >= 9 && n.ends_with("_check.sh") && s.test_scripts.size() <= 5)
            s.test_scripts.push_back(path);
    }
}

} // namespace

// Picks the script names out of a package.json without a full JSON parser: from the first
// "scripts" on, it takes the strings directly inside the next braces that are followed by a colon.
// {"build": "tsc", "test": "jest"} gives build and test. The result is empty if no such object is
// found.
static std::vector<std::string> npm_scripts(std::string_view text) {
    std::vector<std::string> names;
    size_t at = text.find("\"scripts\"");
    if (at == std::string_view::npos) return names;
    at = text.find('{', at);
    if (at == std::string_view::npos) return names;
    int depth = 1;
    for (size_t i = at + 1; i < text.size() && depth > 0; ++i) {
        char c = text[i];
        if (c == '{') ++depth;
        else if (c == '}') --depth;
        else if (c == '"') {
            // Runs to the closing quote. A backslash skips the character after it, so an escaped
            // quote does not end the string; a string that is never closed ends the scan.
            size_t start = i + 1, j = start;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            if (j >= text.size()) break;
            size_t k = j + 1;
            while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
            // Only a key has a colon after it, and only depth 1 holds script names, so values and
            // keys of nested objects are left out.
            if (depth == 1 && k < text.size() && text[k] == ':')
                names.emplace_back(text.substr(start, j - start));
            // Jumps to the closing quote, so braces inside a script's command do not change the
            // depth.
            i = j;
        }
    }
    return names;
}

// Puts a cd in front of the command when the file is in a subfolder: "web/package.json" with "npm
// test" gives "cd web && npm test", and a plain "package.json" gives just "npm test". Folders are
// relative to the one the brief is about.
static std::string with_dir(std::string_view path, std::string_view command) {
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return std::string(command);
    return "cd " + std::string(path.substr(0, slash)) + " && " + std::string(command);
}

int ai_tree_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    const Opt_Spec specs[] = {{0, "budget", Opt_Arg::Required, 1}};
    Ai_Parsed p;
    if (!ai_parse(cx, "tree", args, specs, false, p)) return 1;
    if (p.help) return 0;
    int64_t budget = 60;
    for (const Opt_Found& f : p.found) {
        // The value is written straight into budget, so a repeated option leaves the last one. The
        // least is 2: the heading and one more line.
        if (!ai_digits(f.value, budget) || budget < 2) {
            std::string q(quotef(cx, f.value));
            fail(cx, "the budget %s is not a whole number of at least 2.", q.c_str());
            return 1;
        }
    }
    if (p.operands.size() > 1) {
        fail_usage(cx, "at most one folder is expected");
        return 1;
    }
    std::string_view dir = p.operands.empty() ? std::string_view(".") : p.operands[0];
    // Checked before the walk, so a bad path ends with a message instead of an empty tree.
    if (!is_folder(cx, dir, true)) return 1;
    Tree_Node root;
    Walk_State st;
    walk_root(cx, dir, root, st);
    // Marks on the nodes what is shown, hidden or expanded, which render then only reads.
    plan(root, budget);
    std::string body;
    std::vector<Tree_Entry> entries;
    entries.reserve(64);
    // Starts at 1 for the heading line, which is written below and not by render.
    int64_t lines = 1;
    // Runs for JSON too, although the body is not used there, since it also fills entries and
    // counts the lines.
    if (root.expanded) render(body, root, 0, "", entries, lines);
    std::string b;
    char buf[96];
    if (p.json) {
        b += "{\"dir\":";
        jstr(b, dir);
        std::snprintf(buf, sizeof buf,
                      ",\"files\":%lld,\"size\":%lld,\"lines\":%lld,\"truncated\":",
                      static_cast<long long>(root.files), static_cast<long long>(root.size),
                      static_cast<long long>(lines));
        b += buf;
        jbool(b, st.truncated);
        b += ",\"entries\":[";
        for (size_t i = 0; i < entries.size(); ++i) {
            const Tree_Node& n = *entries[i].node;
            b += i ? ",{\"path\":" : "{\"path\":";
            jstr(b, entries[i].path);
            // Cloud is tested before directory, so a cloud-only folder has the kind "cloud", not
            // "dir".
            std::snprintf(buf, sizeof buf,
                          ",\"kind\":\"%s\",\"size\":%lld,\"files\":%lld,\"folded\":",
                          n.cloud    ? "cloud"
                          : n.is_dir ? "dir"
                                     : "file",
                          static_cast<long long>(n.size), static_cast<long long>(n.files));
            b += buf;
            jbool(b, n.folded);
            b += '}';
        }
        b += "]}\n";
    } else {
        std::snprintf(buf, sizeof buf, "/  %lld %s  ", static_cast<long long>(root.files),
                      plural(root.files, "file", "files"));
        b += std::string(dir) + buf + ai_size_text(root.size);
        if (st.truncated) b += "  (counting stopped at 1000000 entries)";
        b += '\n';
        b += body;
    }
    out_bytes(cx, b);
    return 0;
}

// What the brief tells of a folder.
struct Brief {
    std::string dir;
    // Totals of the whole walk, for the heading of the text form.
    int64_t files = 0, size = 0;
    std::vector<Lang_Stat> langs; // most bytes first
    std::vector<std::string> build_files, entry_packages, build, test;
    std::string readme_name;
    std::vector<std::string> readme; // its first lines of text
    // Points at one of the literals brief_vcs returns, so nothing has to own it.
    const char* vcs = "none";
    std::string branch;
};

// The build and test commands that the build files and test scripts found name.
void brief_commands(Tool_Ctx& cx, const Brief_Scan& s, const std::string& base,
                    std::vector<std::string>& build, std::vector<std::string>& test) {
    // Paths in the scan are relative to the folder, so base, which ends with a slash, goes in
    // front before reading.
    auto read_small = [&](const std::string& rel) { return read_file_all(cx, base + rel); };
    // Returns the path of the first file with this exact name, or null. The pointer leads into the
    // scan's map, which does not change here.
    auto found = [&](const char* name) -> const std::string* {
        auto it = s.build_by_name.find(name);
        return it == s.build_by_name.end() ? nullptr : &it->second;
    };
    if (const std::string* at = found("Cargo.toml")) {
        build.push_back(with_dir(*at, "cargo build"));
        test.push_back(with_dir(*at, "cargo test"));
    }
    if (const std::string* at = found("go.mod")) {
        build.push_back(with_dir(*at, "go build ./..."));
        test.push_back(with_dir(*at, "go test ./..."));
    }
    if (const std::string* at = found("package.json")) {
        // Added before the file is read, so it is suggested even when the scripts cannot be.
        build.push_back(with_dir(*at, "npm install"));
        if (auto text = read_small(*at)) {
            std::vector<std::string> scripts = npm_scripts(*text);
            bool has_build = std::find(scripts.begin(), scripts.end(), "build") != scripts.end();
            bool has_test = std::find(scripts.begin(), scripts.end(), "test") != scripts.end();
            if (has_build) build.push_back(with_dir(*at, "npm run build"));
            // Names all the scripts when build or test is not among them, so the reader can pick
            // one. With build and lint, the list gets "(npm scripts: build, lint)".
            if (!scripts.empty() && !(has_build && has_test)) {
                std::string all;
                for (const std::string& n : scripts) all += (all.empty() ? "" : ", ") + n;
                build.push_back("(npm scripts: " + all + ")");
            }
            if (has_test) test.push_back(with_dir(*at, "npm test"));
        }
    }
    // Only one makefile is used, looked for by spelling in this order.
    const std::string* make = found("Makefile");
    if (!make) make = found("makefile");
    if (!make) make = found("GNUmakefile");
    if (make) {
        build.push_back(with_dir(*make, "make"));
        if (auto text = read_small(*make)) {
            std::string_view t = *text;
            for (size_t pos = 0; pos < t.size();) {
                size_t next = 0;
                std::string_view line = ai_next_line(t, pos, next);
                pos = next;
                // Takes the first rule that starts a line with test or check, and stops there.
                // "test: all" gives "make test", since the text before the colon is the target.
                if (line.starts_with("test:") || line.starts_with("check:")) {
                    test.push_back(
                        with_dir(*make, "make " + std::string(line.substr(0, line.find(':')))));
                    break;
                }
            }
        }
    }
    if (const std::string* at = found("CMakeLists.txt")) {
        build.push_back(with_dir(*at, "cmake -S . -B build && cmake --build build"));
        test.push_back(with_dir(*at, "ctest --test-dir build"));
    }
    if (const std::string* at = found("pyproject.toml")) test.push_back(with_dir(*at, "pytest"));
    if (const std::string* at = found("build.zig")) {
        build.push_back(with_dir(*at, "zig build"));
        test.push_back(with_dir(*at, "zig build test"));
    }
    if (const std::string* at = found("build.ps1")) build.push_back(with_dir(*at, ".\\build.ps1"));
    if (const std::string* at = found("build.sh")) build.push_back(with_dir(*at, "./build.sh"));
    // Every entry package gets a build command, but only the first gets a test command, and only
    // when no test script was found.
    for (size_t i = 0; i < s.entry_packages.size(); ++i) {
        build.push_back("odin build " + s.entry_packages[i] + " -o:minimal");
        if (i == 0 && s.test_scripts.empty()) test.push_back("odin test " + s.entry_packages[0]);
    }
    for (const std::string& script : s.test_scripts) {
        // Stops once there are 8 test commands, counting those the build files added above, so the
        // scripts found first are the ones kept.
        if (test.size() > 7) break;
        // For a script in the root, rfind gives npos, and npos + 1 wraps to 0, which keeps the
        // whole name.
        std::string_view name = std::string_view(script).substr(script.rfind('/') + 1);
        // These two are settings files, not scripts, so the tool that reads them is named instead.
        // Other names are run from their own folder, with ".\" for PowerShell and "./" for the
        // rest.
        if (name == "pytest.ini" || name == "tox.ini")
            test.push_back(with_dir(script, name == "tox.ini" ? "tox" : "pytest"));
        else
            test.push_back(
                with_dir(script, (name.ends_with(".ps1") ? ".\\" : "./") + std::string(name)));
    }
}

// The first README's first lines of text (not badges, pictures, markup or rules).
void brief_readme(Tool_Ctx& cx, const Tree_Node& root, const std::string& base, std::string& name,
                  std::vector<std::string>& lines) {
    auto read_small = [&](const std::string& rel) { return read_file_all(cx, base + rel); };
    for (const auto& c : root.children) {
        // Only files directly in the folder are looked at. The name "readme" alone has 6
        // characters, so a shorter name cannot match.
        if (c->is_dir || c->cloud || c->name.size() < 6) continue;
        std::string lower = c->name;
        for (char& ch : lower) ch = char(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
        if (!lower.starts_with("readme")) continue;
        auto text = read_small(c->name);
        // A README that cannot be read is passed over for the next one. The first that can be read
        // ends the search, even if it gives no lines.
        if (!text) continue;
        name = c->name;
        // Five lines of text are wanted, so the first 8192 bytes are enough to look through,
        // however long the README is.
        std::string_view t = std::string_view(*text).substr(0, 8192);
        for (size_t pos = 0; pos < t.size() && lines.size() < 5;) {
            size_t nl = t.find('\n', pos);
            std::string_view line = t.substr(pos, nl == std::string_view::npos ? t.npos : nl - pos);
            pos = nl == std::string_view::npos ? t.size() : nl + 1;
            auto space = [](char ch) {
                return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\v' || ch == '\f';
            };
            while (!line.empty() && space(line.front())) line.remove_prefix(1);
            while (!line.empty() && space(line.back())) line.remove_suffix(1);
            // Skipped lines do not count towards the five, so a README that opens with a block of
            // badges still gives its first real text.
            if (line.empty() || line.starts_with("[![") || line.starts_with("![") ||
                line.starts_with("<") || line.starts_with("---"))
                continue;
            lines.push_back(ai_short(line, 120));
        }
        break;
    }
}

// The version control (jj, git, both or none) and the branch checked out.
const char* brief_vcs(Tool_Ctx& cx, const std::string& dir, const std::string& base,
                      std::string& branch) {
    auto read_small = [&](const std::string& rel) { return read_file_all(cx, base + rel); };
    auto trim = [](std::string_view v) {
        auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
        while (!v.empty() && space(v.front())) v.remove_prefix(1);
        while (!v.empty() && space(v.back())) v.remove_suffix(1);
        return std::string(v);
    };
    auto jj_dir = fs_stat_at(fs_dir_fd(cx), base + ".jj", true);
    bool jj = jj_dir && jj_dir->kind == File_Kind::Directory;
    auto git_st = fs_stat_at(fs_dir_fd(cx), base + ".git", true);
    // Any .git will do here, a folder or a file, since linked worktrees and submodules have a file
    // in its place.
    bool git = bool(git_st);
    if (git) {
        std::string git_dir = base + ".git";
        // Such a file holds a line like "gitdir: ../repo/.git/worktrees/x", which says where HEAD
        // really is.
        if (git_st->kind == File_Kind::Regular)
            if (auto text = read_small(".git")) {
                std::string t = trim(*text);
                if (t.starts_with("gitdir:")) {
                    std::string g = trim(std::string_view(t).substr(7));
                    // A relative path is meant from the folder that holds the .git file, so base
                    // goes in front. Drive paths such as "C:/" count as absolute too.
                    bool absolute = g.starts_with("/") || g.starts_with("\\") ||
                                    (g.size() >= 3 && g[1] == ':' && (g[2] == '/' || g[2] == '\\'));
                    git_dir = absolute ? g : base + g;
                }
            }
        if (auto head = read_file_all(cx, git_dir + "/HEAD")) {
            std::string h = trim(*head);
            // "ref: refs/heads/" has 16 characters, so what follows is the branch, with any
            // slashes of its own kept: "ref: refs/heads/fix/a" gives "fix/a". With a commit hash
            // in HEAD, the first 8 digits are shown as detached.
            if (h.size() > 15 && h.starts_with("ref: refs/heads/")) branch = h.substr(16);
            else if (h.size() >= 8) branch = "(detached " + h.substr(0, 8) + ")";
        }
    }
    // Runs after the git part so that a bookmark replaces git's answer: in a colocated repository
    // jj usually leaves git's HEAD detached. If jj fails, runs out of time or finds no bookmark,
    // the git branch stands.
    if (jj) {
        Capture c = ai_capture(cx,
                               {"jj", "--ignore-working-copy", "-R", dir, "log", "--no-graph", "-r",
                                "latest(::@ & bookmarks())", "-T", "bookmarks ++ \"\\n\""},
                               3000, false);
        if (c.in_time && c.status == 0) {
            // Only the first line counts. jj puts a "*" after a bookmark that differs from its
            // remote, and it is cut because it is not part of the name.
            std::string first = trim(std::string_view(c.output).substr(0, c.output.find('\n')));
            while (!first.empty() && first.back() == '*') first.pop_back();
            if (!first.empty()) branch = first;
        }
    }
    // Every result is a string literal, so the caller may keep the pointer.
    return jj && git ? "jj (git colocated)" : jj ? "jj" : git ? "git" : "none";
}

// The brief as lines of text, or as one JSON object.
std::string brief_text(const Brief& r, bool json) {
    std::string b;
    // Joins at most the given number of items and drops the rest without a mark.
    auto joined = [&](const std::vector<std::string>& list, size_t most) {
        std::string out;
        for (size_t i = 0; i < list.size() && i < most; ++i) out += (i ? ", " : "") + list[i];
        return out;
    };
    if (json) {
        b += "{\"dir\":";
        jstr(b, r.dir);
        b += ",\"languages\":[";
        for (size_t i = 0; i < r.langs.size(); ++i) {
            b += i ? ",{\"name\":" : "{\"name\":";
            jstr(b, r.langs[i].name);
            b += ",\"bytes\":" + std::to_string(r.langs[i].bytes) +
                 ",\"files\":" + std::to_string(r.langs[i].files) + "}";
        }
        // Starts with a comma, so it can only be used after an earlier member of the object has
        // been written.
        auto list = [&](const char* key, const std::vector<std::string>& items) {
            b += ",\"" + std::string(key) + "\":[";
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) b += ',';
                jstr(b, items[i]);
            }
            b += ']';
        };
        b += ']';
        list("build_files", r.build_files);
        list("build", r.build);
        list("test", r.test);
        // JSON carries the README as one string with newlines between its lines, not as an array.
        std::string lines;
        for (const std::string& l : r.readme) lines += (lines.empty() ? "" : "\n") + l;
        b += ",\"readme\":";
        jstr(b, lines);
        b += ",\"vcs\":";
        jstr(b, r.vcs);
        b += ",\"branch\":";
        jstr(b, r.branch);
        b += "}\n";
    } else {
        b += r.dir + "/  " + std::to_string(r.files) + " files  " + ai_size_text(r.size) + "  " +
             r.vcs + (r.branch.empty() ? "" : " ") + r.branch + "\n";
        if (!r.langs.empty()) {
            b += "languages: ";
            // The text form names the 8 largest languages, while the JSON form lists them all.
            for (size_t i = 0; i < r.langs.size() && i < 8; ++i)
                b += (i ? ", " : "") + std::string(r.langs[i].name) + " " +
                     ai_size_text(r.langs[i].bytes) + " (" + std::to_string(r.langs[i].files) + ")";
            b += '\n';
        }
        if (!r.build_files.empty()) b += "build files: " + joined(r.build_files, 10) + "\n";
        if (!r.entry_packages.empty())
            b += "odin entry packages: " + joined(r.entry_packages, 10) + "\n";
        if (!r.build.empty()) {
            b += "build:\n";
            for (const std::string& c : r.build) b += "  " + c + "\n";
        }
        if (!r.test.empty()) {
            b += "test:\n";
            for (const std::string& c : r.test) b += "  " + c + "\n";
        }
        if (!r.readme.empty()) {
            b += r.readme_name + ":\n";
            for (const std::string& l : r.readme) b += "  " + l + "\n";
        }
    }
    return b;
}

// The folder walked and its brief written.
int brief_run(Tool_Ctx& cx, const std::string& dir, bool json) {
    Tree_Node root;
    Walk_State st;
    walk_root(cx, dir, root, st);
    Brief_Scan s;
    // Starts with an empty prefix at depth 0, so the paths gathered are relative to dir.
    brief_collect(s, root, "", 0);
    Brief r;
    r.dir = dir;
    r.files = root.files, r.size = root.size;
    for (const auto& [name, l] : s.languages) r.langs.push_back(l);
    // Orders by bytes, largest first, and by name where the bytes are equal, so the same folder
    // gives the same list each time.
    std::stable_sort(r.langs.begin(), r.langs.end(), [](const Lang_Stat& a, const Lang_Stat& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.name < b.name;
    });
    r.build_files = s.build_files;
    r.entry_packages = s.entry_packages;
    const std::string base = dir + "/";
    // Needs the finished scan: the odin test command, for one, depends on whether any test script
    // was found.
    brief_commands(cx, s, base, r.build, r.test);
    brief_readme(cx, root, base, r.readme_name, r.readme);
    r.vcs = brief_vcs(cx, dir, base, r.branch);
    out_bytes(cx, brief_text(r, json));
    return 0;
}

int ai_brief_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "brief", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.size() > 1) {
        fail_usage(cx, "at most one folder is expected");
        return 1;
    }
    std::string dir(p.operands.empty() ? std::string_view(".") : p.operands[0]);
    // Passes false, so a path that cannot be read is reported simply as not being a folder.
    if (!is_folder(cx, dir, false)) return 1;
    return brief_run(cx, dir, p.json);
}

} // namespace kt
