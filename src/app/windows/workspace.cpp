// Workspace files: their reader and writer, the named workspaces' paths and list, saving the
// current tab, and opening a workspace as a new tab (a project's only once its text is allowed).
// Covered by src/app/windows/test/workspace_test.cpp.
#include "src/app/windows/workspace.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "ctl/sha256.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "src/app/windows/manage.h"

namespace app {

namespace {

// Workspace and trust files are small; a larger one is not read.
constexpr size_t ws_file_max = 1u << 20;
// The limit counts bytes of the trimmed name, before the folder and ".toml" are added.
constexpr size_t ws_name_max = 120;

// The result is a view into the caller's text, not a copy, so that text must outlive it. Text of
// nothing but blanks gives an empty view.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' ||
                          s.front() == '\n' || s.front() == '\v' || s.front() == '\f'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                          s.back() == '\n' || s.back() == '\v' || s.back() == '\f'))
        s.remove_suffix(1);
    return s;
}

// Splits at line feeds, one carriage return dropped at each line's end; a last piece without a
// line feed counts when it is not empty.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The pieces point into `text`, so the text must stay alive while they are used. "a\r\n\nb"
    // gives "a", "" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// The text is copied because strtod needs a terminated string. The whole text has to be a number:
// "0.5x" and NaN are refused, and `*out` is then left as it was. Infinity passes, so a caller has
// to limit the range itself.
bool float_of(std::string_view text, float* out) {
    std::string s(text);
    if (s.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !(v == v)) return false;
    *out = (float)v;
    return true;
}

// Written in place (created or cut to nothing), as the files of this kind are.
bool write_direct(const std::string& path, std::string_view text) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = (bool)base::write_all(fd, text);
    // close stands first so that it runs after a failed write too; an error it reports also counts
    // as a failed write.
    return ::close(fd) == 0 && ok;
}

// An error is dropped here, since the write that follows fails when the folder is not there.
void folders_make(const std::string& file) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
}

// "/home/me/site" gives "site"; a folder without a slash is returned whole.
std::string last_part(const std::string& folder) {
    if (folder.empty()) return ".";
    size_t slash = folder.rfind('/');
    return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

// Without a data folder the path is empty, which makes `trusted` answer false and `trust_add` do
// nothing.
std::string trust_file_path() {
    std::string data = app_dir_parts(App_Dir_Kind::Data);
    return data.empty() ? data : data + "/workspace-trust";
}

// A key is a file path, a tab and the fingerprint of the file's text, and a line must equal all of
// it. A project file that was edited has another fingerprint, so its earlier line no longer
// matches. A list that cannot be read allows nothing.
bool trusted(const std::string& key) {
    std::string path = trust_file_path();
    if (path.empty()) return false;
    auto text = base::read_file(path, ws_file_max);
    if (!text) return false;
    for (std::string_view line : lines_of(*text))
        if (line == key) return true;
    return false;
}

void trust_add(const std::string& key) {
    std::string path = trust_file_path();
    if (path.empty()) return;
    // A list that does not exist yet counts as empty text, so the first allowed project creates
    // it. The file is written whole, old lines first.
    std::string text = base::read_file(path, ws_file_max).value_or("");
    text += key + "\n";
    folders_make(path);
    (void)write_direct(path, text); // not written: the same project asks again next time
}

// The tree's splits numbered as a workspace writes them: split 0 is the first leaf; each inner
// node, in pre-order, adds the split that its second child's first leaf becomes.
void number_tree(arrange::Layout_Node* n, size_t slot, std::vector<Ws_Split>& records,
                 std::vector<Pane*>& splits) {
    // `records` and `splits` grow together and share their indexes. The caller must put one entry
    // for split 0 in each before the first call, because only inner nodes add entries.
    if (!n) return;
    if (n->kind == arrange::Split::None) {
        if (slot < splits.size()) splits[slot] = static_cast<Pane*>(n->pane);
        return;
    }
    // For R(D(A,B),C) the root adds split 1, of 0 to the right, then the inner node adds split 2,
    // of 0 downwards; A gets slot 0, B slot 2 and C slot 1. Replaying the records in order cuts
    // split 0 to the right first and then downwards, which gives the same tree again.
    Ws_Split r;
    r.of = (int64_t)slot;
    r.side = n->kind;
    r.ratio = n->ratio;
    records.push_back(r);
    splits.push_back(nullptr);
    // Taken before going into the first child, whose own inner nodes add further records and would
    // move the last index.
    size_t second = records.size() - 1;
    number_tree(n->first, slot, records, splits);
    number_tree(n->second, second, records, splits);
}

} // namespace

// Only backslashes and quotes are escaped: a"b becomes "a\"b".
std::string ws_quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Text not enclosed in two quotes comes back unchanged, so a bare `ratio = 0.5` and a quoted `side
// = "down"` can be read by the same code.
std::string ws_unquoted(std::string_view v) {
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::string(v);
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (size_t i = 0; i < v.size(); ++i) {
        // The character after a backslash is taken as it stands: \n gives the letter n, not a line
        // feed. A lone backslash at the very end is kept.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        out += v[i];
    }
    return out;
}

// Each key belongs to the latest "[[split]]" block, or to the file itself before the first block,
// where only "name" counts. Unknown keys and lines without "=" are passed over; a file is refused
// only for its number of blocks or a bad "of".
Ws_File ws_parse(std::string_view text) {
    Ws_File f;
    std::vector<Ws_Split> splits;
    for (std::string_view raw : lines_of(text)) {
        std::string_view line = trimmed(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line == "[[split]]") {
            // More blocks than a file may hold make it invalid; none past that are kept.
            if (splits.size() > ws_splits_max) continue;
            splits.emplace_back();
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        // The line is cut at its first "=", so env = "A=b" keeps the second one in its value.
        std::string_view key = trimmed(line.substr(0, eq));
        std::string value = ws_unquoted(trimmed(line.substr(eq + 1)));
        if (splits.empty()) {
            if (key == "name") f.name = value;
            continue;
        }
        Ws_Split& s = splits.back();
        if (key == "name") s.name = value;
        else if (key == "dir") s.dir = value;
        else if (key == "run") s.run = value;
        else if (key == "env") s.env.push_back(value);
        else if (key == "of") {
            // A value that is not a number becomes -1, which the check after the loop refuses for
            // every split but the first.
            if (!base::parse_int(value, &s.of)) s.of = -1;
        } else if (key == "side") {
            // Any value other than "down" means right.
            s.side = value == "down" ? arrange::Split::Down : arrange::Split::Right;
        } else if (key == "ratio") {
            float r = 0.5f;
            // A ratio out of range is pulled in, not refused: 0.95 becomes 0.9, and text that is
            // no number gives 0.5.
            s.ratio = float_of(value, &r) ? std::clamp(r, 0.1f, 0.9f) : 0.5f;
        }
    }
    // The list can reach one entry more than the limit, which is how an overfull file is still
    // recognised here.
    bool ok = !splits.empty() && splits.size() <= ws_splits_max;
    // Each split must name one before it: split 2 may hang on 0 or 1, not on 2 or 3. ws_build uses
    // `of` as an index without checking it again. Split 0 hangs on nothing, so the check starts at
    // 1.
    for (size_t k = 1; ok && k < splits.size(); ++k)
        ok = splits[k].of >= 0 && splits[k].of < (int64_t)k;
    f.ok = ok;
    // `name` is filled in even when the file is refused; the splits are handed over only when all
    // of them passed.
    if (ok) f.splits = std::move(splits);
    return f;
}

std::string ws_written(std::string_view name, const std::vector<Ws_Split>& splits) {
    std::string out =
        "# An KivoTerm workspace: kivoterm --workspace NAME opens it.\nname = " + ws_quoted(name) +
        "\n";
    for (size_t k = 0; k < splits.size(); ++k) {
        const Ws_Split& s = splits[k];
        out += "\n[[split]]\ndir = " + ws_quoted(s.dir) + "\n";
        // An empty name or command is left out, and ws_parse then leaves that field empty, so the
        // value survives the round trip.
        if (!s.name.empty()) out += "name = " + ws_quoted(s.name) + "\n";
        if (!s.run.empty()) out += "run = " + ws_quoted(s.run) + "\n";
        for (const std::string& e : s.env) out += "env = " + ws_quoted(e) + "\n";
        // Split 0 is the place the others are cut from, so it has no parent, side or ratio. Ratios
        // keep three decimals: a third is written as 0.333.
        if (k > 0)
            out += base::str_printf("of = %lld\nside = %s\nratio = %.3f\n", (long long)s.of,
                                    s.side == arrange::Split::Down ? "\"down\"" : "\"right\"",
                                    (double)s.ratio);
    }
    return out;
}

// `*path` is set only on success. The name is trimmed first, so " web " and "web" mean the same
// file.
bool ws_path(std::string_view name, const std::string& config_dir, std::string* path) {
    name = trimmed(name);
    if (name.empty() || name.size() > ws_name_max || config_dir.empty()) return false;
    // With no separators here and no ".." below, the name stays a single file name directly inside
    // the "workspaces" folder.
    if (name.find_first_of("/\\:*?\"<>|") != std::string_view::npos) return false;
    if (name.find("..") != std::string_view::npos) return false;
    *path = config_dir + "/workspaces/" + std::string(name) + ".toml";
    return true;
}

// Worked out on the text of the paths, without following links. For project "/p", "/p/a/b" gives
// "a/b", "/q" gives "../q" and "/p" gives ".". When no absolute path can be formed the folder is
// returned as it came.
std::string ws_relative(const std::string& folder, const std::string& project) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path f = fs::absolute(folder, ec).lexically_normal();
    if (ec) return folder;
    fs::path p = fs::absolute(project, ec).lexically_normal();
    if (ec) return folder;
    // A trailing slash leaves an empty last part that would count as a step.
    if (!f.has_filename() && f.has_parent_path() && f != f.root_path()) f = f.parent_path();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    fs::path rel = f.lexically_relative(p);
    // Empty means that no relative path exists between the two, so the full folder is written
    // instead.
    if (rel.empty()) return folder;
    std::string out = rel.string();
    return out.empty() ? "." : out;
}

std::string ws_fingerprint(std::string_view text) {
    std::array<uint8_t, 32> d = ctl::sha256(text);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Two digits a byte, high half first, make 32 characters in all.
    for (size_t i = 0; i < 16; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// The records come out in the order ws_build needs, each after the split it hangs on. Panes are
// only read.
std::vector<Ws_Split> ws_of_tab(App& app, Window& w, const std::string& project) {
    std::vector<Ws_Split> records(1);
    // One entry each for split 0, as number_tree expects.
    std::vector<Pane*> splits(1, nullptr);
    number_tree(w.root, 0, records, splits);
    for (size_t k = 0; k < records.size(); ++k) {
        Pane* p = splits[k];
        // A slot without a pane keeps its empty record; dropping it would shift the indexes that
        // later `of` values refer to.
        if (!p) continue;
        std::string folder = pane_folder(app, p);
        std::string dir = project.empty() ? folder : ws_relative(folder, project);
        std::replace(dir.begin(), dir.end(), '\\', '/');
        records[k].dir = dir;
        records[k].name = p->name;
        // A pane that does not run a command is saved without one.
        records[k].run = p->runs_command ? p->command : std::string();
        records[k].env = p->env;
    }
    return records;
}

// Success and failure are both told by the returned message alone. Saving under a name already in
// use replaces that file.
std::string workspace_save(App& app, Window& w, std::string_view name, bool project) {
    if (!w.root || !w.focused) return "Nothing to save";
    if (project) {
        std::string folder = w.focused->folder;
        std::string path = folder + "/.kivoterm/workspace.toml";
        folders_make(path);
        // Folders are written relative to the project folder, so the file still fits when the
        // whole project is moved.
        std::string text = ws_written(last_part(folder), ws_of_tab(app, w, folder));
        if (!write_direct(path, text)) return "That folder could not be written";
        return "Saved as this project's workspace: " + path;
    }
    std::string path;
    if (!ws_path(name, app_dir_parts(App_Dir_Kind::Config), &path))
        return "That name can't be used for a workspace";
    folders_make(path);
    if (!write_direct(path, ws_written(name, ws_of_tab(app, w, {}))))
        return "The workspace could not be written";
    return "Saved workspace " + std::string(name);
}

std::vector<std::string> workspace_names() {
    std::vector<std::string> out;
    std::string config = app_dir_parts(App_Dir_Kind::Config);
    if (config.empty()) return out;
    // A "workspaces" folder that cannot be opened sets `ec` and the loop runs zero times, so the
    // list is empty.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(config + "/workspaces", ec)) {
        std::string file = e.path().filename().string();
        if (file.size() >= 5 && file.ends_with(".toml"))
            out.push_back(file.substr(0, file.size() - 5));
    }
    std::sort(out.begin(), out.end());
    return out;
}

Pane* split_of(App& app, Window& w, Pane* parent, arrange::Split side, const std::string& folder,
               const std::string& command, float ratio, const std::vector<std::string>& env) {
    // The parent is focused before the tree is looked at; a parent that is not in the window's
    // tree then ends the call with null and no pane made.
    split_focus(app, parent);
    arrange::Layout_Node* leaf = arrange::find_leaf(w.root, parent);
    if (!leaf) return nullptr;
    Pane* p = pane_new(app, w.current_tab);
    // Folder, command and environment are filled in before pane_start, which starts the split with
    // them.
    p->folder = folder;
    if (!command.empty()) {
        p->command = command;
        p->close_when_done = true;
    }
    p->env.insert(p->env.end(), env.begin(), env.end());
    if (!arrange::split_leaf(leaf, side, p)) {
        // The pane never got into the tree, so nothing else would free it.
        pane_free(app, p);
        return nullptr;
    }
    // split_leaf turned `leaf` itself into the inner node above both panes and set its ratio to
    // 0.5, so the wanted ratio can only be set after it.
    leaf->ratio = ratio;
    w.zoomed = nullptr;
    w.focused = p;
    layout_apply(app, w);
    pane_start(app, p, folder, 0);
    layout_refresh(app, w);
    w.state_dirty = true;
    return p;
}

void ws_build(App& app, Window& w, const std::string& title, const std::vector<Ws_Split>& splits,
              const std::string& base) {
    if (splits.empty()) return;
    // With base "/p", "src" becomes "/p/src" and an empty folder "/p"; an absolute folder, or any
    // folder when there is no base, stays as written.
    auto resolved = [&](const std::string& dir) {
        if (base.empty() || (!dir.empty() && dir[0] == '/')) return dir;
        return dir.empty() ? base : base + "/" + dir;
    };
    const Ws_Split& first = splits[0];
    // tab_make has no parameter for the environment, so it goes through this shared field, cleared
    // straight after the call so that it does not reach a later tab.
    app.wins.pending_env = first.env;
    Tab* t = tab_make(app, w, resolved(first.dir), title, first.run, true);
    app.wins.pending_env.clear();
    // The focused pane after tab_make is taken as the new tab's first split.
    Pane* p0 = w.focused;
    if (!t || !p0) return;
    if (!first.run.empty()) p0->close_when_done = true;
    p0->name = first.name;
    // made[k] is the pane of split k. Adding them in file order means the one named by `of`
    // already exists.
    std::vector<Pane*> made = {p0};
    for (size_t k = 1; k < splits.size(); ++k) {
        const Ws_Split& s = splits[k];
        Pane* p =
            split_of(app, w, made[(size_t)s.of], s.side, resolved(s.dir), s.run, s.ratio, s.env);
        // A split that fails ends the build; the tab and the splits made so far stay open.
        if (!p) return;
        p->name = s.name;
        made.push_back(p);
    }
    // Each split_of moved the focus to its new pane, so it is brought back to the first.
    split_focus(app, p0);
    w.dirty = w.state_dirty = true;
}

// Opens at once, without the second opening that workspace_open_project asks for. The base is
// empty, so folders are used exactly as written.
std::string workspace_open(App& app, Window& w, std::string_view name) {
    std::string path;
    if (!ws_path(name, app_dir_parts(App_Dir_Kind::Config), &path))
        return "That name can't be used for a workspace";
    auto text = base::read_file(path, ws_file_max);
    if (!text) return "There is no workspace called " + std::string(name);
    Ws_File f = ws_parse(*text);
    if (!f.ok) return "That workspace file can't be read";
    ws_build(app, w, f.name.empty() ? std::string(name) : f.name, f.splits, {});
    return "Opened workspace " + std::string(name);
}

std::string workspace_open_project(App& app, Window& w) {
    if (!w.focused) return "No split";
    std::string dir = pane_folder(app, w.focused), path;
    // Looks for the file in the focused split's folder and then in each folder above it: "/a/b",
    // "/a", "/". The nearest one wins.
    for (;;) {
        // The root is turned into an empty prefix so that the path does not start with two
        // slashes.
        path = (dir == "/" ? std::string() : dir) + "/.kivoterm/workspace.toml";
        if (dir.empty()) path = ".kivoterm/workspace.toml";
        if (::access(path.c_str(), F_OK) == 0) break;
        std::string parent;
        size_t slash = dir.rfind('/');
        if (dir.empty()) parent = ".";
        else if (slash == std::string::npos) return "This folder has no workspace";
        else parent = slash == 0 ? "/" : dir.substr(0, slash);
        // The root is its own parent, which ends the search there.
        if (parent == dir) return "This folder has no workspace";
        dir = parent;
    }
    // The file is read once; the same text is parsed, fingerprinted and built, so a change on disk
    // in between cannot slip in.
    auto text = base::read_file(path, ws_file_max);
    if (!text) return "That workspace file can't be read";
    Ws_File f = ws_parse(*text);
    if (!f.ok) return "That workspace file can't be read";
    std::string key = path + "\t" + ws_fingerprint(*text);
    if (!trusted(key)) {
        Wins& ws = app.wins;
        // Only a second opening with the same path and the same text, within the time window,
        // counts as consent. If the text changed or the time ran out, the other branch starts a
        // new request and shows the commands again.
        if (ws.ws_trust_pending == key &&
            monotonic_ns() - ws.ws_trust_pending_ns <= ws_trust_window_ns) {
            ws.ws_trust_pending.clear();
            ws.ws_trust_pending_ns = 0;
            trust_add(key);
        } else {
            ws.ws_trust_pending = key;
            ws.ws_trust_pending_ns = monotonic_ns();
            std::string runs;
            for (const Ws_Split& s : f.splits)
                if (!s.run.empty()) runs += (runs.empty() ? "" : ", ") + s.run;
            if (runs.empty())
                return "This project's workspace starts no programs. Open it again to allow it";
            return "This project's workspace would run: " + runs + ". Open it again to allow it";
        }
    }
    // Relative folders start from the folder where the file was found, which may lie above the
    // focused split's own.
    ws_build(app, w, f.name.empty() ? last_part(dir) : f.name, f.splits, dir);
    return "Opened this project's workspace";
}

} // namespace app
