// Build stamps: make runs a script function only when an output is missing or what the outputs
// are made from (the inputs' contents, folders whole, and a key) changed since they were last
// made; fresh asks the same question; stamp records outputs made by other means. A stamp is a
// small "zerk-stamp 2" text file per set of outputs in the user's stamps folder, removed after
// 90 days without use. Handlers declared in handlers.h; covered by
// tools/zerk/core/test/stamps_test.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "base/number.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/digest.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// Decides whether outputs are up to date by comparing a digest of the key and of each input's path
// and content hash with the digest in the stamp file. is_fresh reads the stamp, computes the
// present digest and leaves that computation in g_calcs; write_stamp picks it up there, so the
// state before the outputs were made is what gets recorded. In b_make the order is therefore
// is_fresh, the script's function, the check that the outputs exist, then write_stamp.
// g_stamps_lock guards both g_calcs and g_pruned and is held only inside remember, write_stamp's
// lookup and prune_stamps.
constexpr const char* k_stamp_format = "zerk-stamp 2";
constexpr int64_t k_day_ns = int64_t(86400) * 1000000000;
// A stamp file lists a step's inputs and outputs: far below this.
constexpr size_t k_max_stamp = size_t(64) << 20;
// A stamp not used for longer than this is removed by the daily clean-up.
constexpr int64_t k_unused_ns = 90 * k_day_ns;
// A key nested deeper than this is written as "..." (a list can hold itself).
constexpr int k_key_depth = 64;

// What is known of one input file. Only the hash goes into the digest; size and time serve to tell
// whether an earlier hash can be used again without reading the file.
struct Seen {
    int64_t size = 0;
    int64_t mtime = 0;
    std::string hash; // 64 hex digits, "missing" or "unreadable"
};

// std::string orders by bytes, as the stamp's input lines are sorted.
using Seen_Map = std::map<std::string, Seen>;

// One computation over the inputs: the digest that decides, and the per-file facts that are
// written to the stamp to spare the next run the reading.
struct Calc {
    std::string digest;
    Seen_Map seen;
};

// A stamp file as read back. An empty digest makes is_fresh answer false, whatever else is in it.
struct Stamp {
    std::string digest;                                         // empty: no usable stamp
    std::map<std::string, std::pair<int64_t, int64_t>> outputs; // whole path -> size, time
    Seen_Map seen;
};

// One file to hash. Missing is set only for an input named by the caller that can't be opened; a
// file found inside a folder that can't be read ends up as "unreadable" in compute.
struct Walk_Entry {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    bool missing = false;
};

// What this process last computed for each stamp, and whether it has cleaned up the folder.
std::mutex g_stamps_lock;
// Keyed by the stamp file's path, so one entry stands for one ordered set of outputs.
std::map<std::string, Calc>* g_calcs = nullptr; // made under the lock, lives until the end
bool g_pruned = false;

int64_t time_ns(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

// Opens the path for reading (following links) and reads its facts from the open file; false
// when it is missing or can't be opened.
bool examine(const std::string& path, struct stat* st) {
    // O_NONBLOCK keeps the open from waiting when the path is a named pipe with no writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = fstat(fd, st) == 0;
    close(fd);
    return ok;
}

std::string sha256_of(std::string_view bytes) {
    char hex[2 * k_sha256_bytes];
    sha256_hex(bytes, hex);
    return std::string(hex, sizeof hex);
}

// The path as it stands when it is already whole, else the current folder, "/" and the path.
std::string whole(const std::string& p) {
    if (!p.empty() && p[0] == '/') return p;
    if (p.size() >= 2 && p[1] == ':') return p;
    if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return p;
    // The buffer doubles while getcwd reports ERANGE, so a current folder deeper than 4096 bytes
    // still fits; the zero bytes after the path are cut off below, before anything is appended.
    std::string here(4096, '\0');
    while (!getcwd(here.data(), here.size()) && errno == ERANGE) here.resize(here.size() * 2);
    here.resize(std::strlen(here.c_str()));
    return here + "/" + p;
}

// ZERK_STAMPS names the folder itself; XDG_CACHE_HOME, or else .cache under HOME, only gives the
// base it is put under. A variable set to an empty text counts as not set.
std::string stamps_dir() {
    const char* set = std::getenv("ZERK_STAMPS");
    if (set && *set) return set;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::string base;
    if (cache && *cache) base = cache;
    else {
        const char* home = std::getenv("HOME");
        base = std::string(home ? home : "") + "/.cache";
    }
    return base + "/dunmarrow/zerk/stamps";
}

// The name is the first 40 hex digits of the hash over the whole output paths, one a line. The
// order counts: outputs a, b and outputs b, a have different stamps. So does the current folder
// when a path is relative.
std::string stamp_path(const std::vector<std::string>& outputs) {
    std::string all;
    for (const std::string& o : outputs) all += whole(o) + "\n";
    return stamps_dir() + "/" + sha256_of(all).substr(0, 40) + ".stamp";
}

// A file that can't be read, or whose first line isn't the present format, gives a Stamp with an
// empty digest, which leads to remaking and not to an error. Lines after the digest that don't
// parse are passed over.
Stamp read_stamp(const std::string& path) {
    Stamp st;
    auto file = base::read_file(path, k_max_stamp);
    if (!file) return st;
    const std::string& text = *file;
    std::vector<std::string_view> lines;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    if (lines.size() < 2 || lines[0] != k_stamp_format) return st;
    st.digest = std::string(lines[1]);
    for (size_t i = 2; i < lines.size(); ++i) {
        std::vector<std::string_view> f;
        std::string_view l = lines[i];
        // At most four cuts, so the fifth field takes the whole rest of the line. An input line
        // has its path last for this reason: i, 12, 5, the hash and then a path with a tab in it
        // still gives that path in one piece.
        while (f.size() < 4) {
            size_t tab = l.find('\t');
            if (tab == std::string_view::npos) break;
            f.push_back(l.substr(0, tab));
            l.remove_prefix(tab + 1);
        }
        f.push_back(l);
        int64_t size, mtime;
        if (f.size() == 5 && f[0] == "i" && base::parse_decimal(f[1], &size) &&
            base::parse_decimal(f[2], &mtime))
            st.seen[std::string(f[4])] = {size, mtime, std::string(f[3])};
        else if (f.size() == 4 && f[0] == "o" && base::parse_decimal(f[1], &size) &&
                 base::parse_decimal(f[2], &mtime))
            st.outputs[std::string(f[3])] = {size, mtime};
    }
    return st;
}

// Adds the files below dir, at every depth. The folder is closed before going deeper, so only one
// is open at a time however deep the tree is. Links found here are entered as files and not
// followed into folders, so a link that points back up can't make the walk endless.
void walk_dir(const std::string& dir, std::vector<Walk_Entry>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".git" || name == ".jj") continue;
        names.push_back({name, e->d_type});
    }
    closedir(d);
    // readdir gives names in no fixed order, while the digest depends on the order of the files;
    // without the sort an unchanged folder could look changed.
    std::sort(names.begin(), names.end());
    for (const auto& [name, type] : names) {
        std::string p = dir + "/" + name;
        struct stat st;
        bool have = lstat(p.c_str(), &st) == 0;
        // Some file systems don't fill in the type and give DT_UNKNOWN; then lstat's answer
        // decides.
        bool is_dir = type == DT_DIR || (type == DT_UNKNOWN && have && S_ISDIR(st.st_mode));
        if (is_dir) walk_dir(p, out);
        else out.push_back({p, have ? int64_t(st.st_size) : 0, have ? time_ns(st.st_mtim) : 0});
    }
}

// Keeps the order of the inputs as given. Links are followed here, unlike inside walk_dir, so an
// input that is a link to a folder has that folder walked.
std::vector<Walk_Entry> walk(const std::vector<std::string>& inputs) {
    std::vector<Walk_Entry> out;
    for (const std::string& p : inputs) {
        struct stat st;
        if (!examine(p, &st)) out.push_back({p, 0, 0, true});
        else if (S_ISDIR(st.st_mode)) walk_dir(p, out);
        else out.push_back({p, int64_t(st.st_size), time_ns(st.st_mtim)});
    }
    return out;
}

// The digest is taken over the key and a newline, then path, tab, hash and newline for each file
// in walk order. A renamed, added or removed file thus changes it even when no content did, and so
// does giving the inputs in another order.
Calc compute(const std::vector<std::string>& inputs, const std::string& key,
             const Seen_Map& before) {
    Calc c;
    std::string digest_input = key + "\n";
    for (const Walk_Entry& e : walk(inputs)) {
        // An earlier hash is used again only when size and time are both unchanged and it is a
        // real one of 64 digits. The words "missing" and "unreadable" are shorter, so such a file
        // is tried again each time.
        Seen s{e.size, e.mtime, "missing"};
        if (e.missing) s = {0, 0, "missing"};
        else if (auto it = before.find(e.path); it != before.end() && it->second.size == e.size &&
                                                it->second.mtime == e.mtime &&
                                                it->second.hash.size() == 64)
            s.hash = it->second.hash;
        else if (auto bytes = base::read_file(e.path, SIZE_MAX)) s.hash = sha256_of(*bytes);
        else s.hash = "unreadable";
        digest_input += e.path + "\t" + s.hash + "\n";
        c.seen[e.path] = s;
    }
    c.digest = sha256_of(digest_input);
    return c;
}

void remember(const std::string& stamp, const Calc& c) {
    std::lock_guard<std::mutex> hold(g_stamps_lock);
    if (!g_calcs) g_calcs = new std::map<std::string, Calc>;
    (*g_calcs)[stamp] = c;
}

bool is_fresh(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
              const std::string& key) {
    std::string sp = stamp_path(outputs);
    Stamp st = read_stamp(sp);
    Calc c = compute(inputs, key, st.seen);
    // Stored before any of the returns below, since it is on a false answer that b_make goes on to
    // write_stamp and needs this computation.
    remember(sp, c);
    const char* again = std::getenv("ZERK_FRESH");
    if (again && *again) return false;
    // Outputs are judged by size and time against the stamp, not by reading them. One that was
    // edited, replaced or merely touched since counts as stale.
    for (const std::string& o : outputs) {
        struct stat s;
        if (!examine(o, &s)) return false;
        auto it = st.outputs.find(whole(o));
        if (it == st.outputs.end() || it->second.first != int64_t(s.st_size) ||
            it->second.second != time_ns(s.st_mtim))
            return false;
    }
    if (st.digest.empty() || st.digest != c.digest) return false;
    // Kept in use: touched at most once a day, so the clean-up leaves it.
    struct stat s;
    // A null times argument sets the file's time to now. With a stamp last touched 30 hours ago
    // this happens, with one touched 5 hours ago it doesn't; the recorded time is thus less than a
    // day behind the last use, against the 90 days of the clean-up.
    if (examine(sp, &s) && base::wall_ns() - time_ns(s.st_mtim) >= k_day_ns)
        utimensat(AT_FDCWD, sp.c_str(), nullptr, 0);
    return true;
}

// write may take only part of the text, so the loop goes on from where it stopped and repeats a
// call broken off by a signal. The result of close counts too, as some file systems report a
// failed write only there.
bool write_all(const std::string& path, const std::string& text, mode_t mode) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t at = 0; at < text.size() && ok;) {
        ssize_t w = write(fd, text.data() + at, text.size() - at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) ok = false;
        else at += static_cast<size_t>(w);
    }
    return close(fd) == 0 && ok;
}

// Makes each folder on the way down: for /a/b first /a, then /a/b. Starting at 1 passes over the
// leading slash. Results are ignored because the folders mostly exist already; a real failure
// shows when the stamp can't be written.
void make_folders(const std::string& dir) {
    for (size_t at = 1; at <= dir.size(); ++at)
        if (at == dir.size() || dir[at] == '/') mkdir(dir.substr(0, at).c_str(), 0777);
}

// Once a process, at most once a day: removes the stamps not used for 90 days.
void prune_stamps(const std::string& dir) {
    std::lock_guard<std::mutex> hold(g_stamps_lock);
    if (g_pruned) return;
    g_pruned = true;
    std::string marker = dir + "/.pruned";
    struct stat st;
    int64_t now = base::wall_ns();
    // The marker's own time carries the once-a-day rule from one process to the next, and its name
    // doesn't end in .stamp, so the loop below passes it over.
    if (examine(marker, &st) && now - time_ns(st.st_mtim) < k_day_ns) return;
    write_all(marker, "zerk removes the stamps not used for 90 days, once a day\n", 0644);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 6 || name.compare(name.size() - 6, 6, ".stamp") != 0) continue;
        std::string p = dir + "/" + name;
        if (lstat(p.c_str(), &st) == 0 && now - time_ns(st.st_mtim) > k_unused_ns)
            unlink(p.c_str());
    }
    closedir(d);
}

// The inputs are computed here only when this process has no computation for the stamp. After
// b_make's is_fresh there is one, from before the function ran, so an input edited while the
// function was running differs from the stamp and the next make runs again.
bool write_stamp(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                 const std::string& key) {
    std::string sp = stamp_path(outputs);
    Calc c;
    bool have = false;
    {
        // The block ends the hold before remember and prune_stamps are called: both take the same
        // mutex, and locking it twice on one thread is not allowed.
        std::lock_guard<std::mutex> hold(g_stamps_lock);
        if (g_calcs)
            if (auto it = g_calcs->find(sp); it != g_calcs->end()) {
                c = it->second;
                have = true;
            }
    }
    if (!have) {
        c = compute(inputs, key, read_stamp(sp).seen);
        remember(sp, c);
    }
    std::string text = std::string(k_stamp_format) + "\n" + c.digest + "\n";
    // Outputs are measured now, after they were made, in contrast to the inputs, which may come
    // from the earlier computation.
    for (const std::string& o : outputs) {
        struct stat s;
        bool ok = examine(o, &s);
        text += "o\t" + std::to_string(ok ? int64_t(s.st_size) : 0) + "\t" +
                std::to_string(ok ? time_ns(s.st_mtim) : 0) + "\t" + whole(o) + "\n";
    }
    for (const auto& [path, s] : c.seen)
        text += "i\t" + std::to_string(s.size) + "\t" + std::to_string(s.mtime) + "\t" + s.hash +
                "\t" + path + "\n";
    std::string dir = stamps_dir();
    make_folders(dir);
    bool written = write_all(sp, text, 0644);
    prune_stamps(dir);
    return written;
}

// The key as text: texts in double quotes as they are, lists and maps with their items, the rest
// as print writes it (a secret as ***).
void key_text(std::string& out, Value v, int depth) {
    if (is_text(v)) {
        out += '"';
        out += text_view(v);
        out += '"';
    } else if (depth >= k_key_depth && (is_list(v) || is_map(v))) {
        out += "...";
    } else if (is_list(v)) {
        List_Obj* l = as_list(v);
        out += '[';
        for (int64_t i = 0; i < l->len; ++i) {
            if (i) out += ", ";
            key_text(out, l->items[i], depth + 1);
        }
        out += ']';
    } else if (is_map(v)) {
        Map_Obj* m = as_map(v);
        out += '{';
        bool first = true;
        for (int64_t i = 0; i < m->used; ++i) {
            // Removed entries keep their place in the array, so the loop runs to used and has to
            // step over them; otherwise a map's history would show in the key.
            if (m->entries[i].key == k_removed) continue;
            if (!first) out += ", ";
            first = false;
            key_text(out, m->entries[i].key, depth + 1);
            out += ": ";
            key_text(out, m->entries[i].val, depth + 1);
        }
        out += '}';
    } else if (v != k_nil) {
        write_value(out, v, false, 0);
    }
}

// Takes one text as a list of one. Paths are copied out, so nothing the script's function later
// does to its lists changes what is recorded.
bool path_list(Vm* vm, const char* name, const char* which, Value v,
               std::vector<std::string>* out) {
    out->clear();
    if (is_text(v)) {
        out->emplace_back(text_view(v));
        return true;
    }
    if (!is_list(v)) {
        set_err(vm, "%s: its %s are a path or a list of paths, not %s", {name, which, a_type(v)});
        return false;
    }
    List_Obj* l = as_list(v);
    for (int64_t i = 0; i < l->len; ++i) {
        if (!is_text(l->items[i])) {
            set_err(vm, "%s: its %s are paths (texts), not %s", {name, which, a_type(l->items[i])});
            return false;
        }
        out->emplace_back(text_view(l->items[i]));
    }
    // No inputs at all is allowed, and then the key alone decides; an empty list of outputs is
    // refused, and b_make relies on that when it names outputs[0].
    if (out->empty() && std::string_view(which) == "outputs") {
        set_err(vm, "%s needs at least one output", {name});
        return false;
    }
    return true;
}

// The outputs, inputs and key text of a call; false with the error pending.
bool stamp_args(Vm* vm, const char* name, Value* args, int n, std::vector<std::string>* outputs,
                std::vector<std::string>* inputs, std::string* key) {
    if (!path_list(vm, name, "outputs", args[0], outputs) ||
        !path_list(vm, name, "inputs", args[1], inputs))
        return false;
    key->clear();
    if (n >= 3) key_text(*key, args[2], 0);
    return true;
}

} // namespace

// Gives true when the function ran, false when the outputs were kept, and nil with the error
// pending on failure. The function's own result is dropped.
Value b_make(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "make", n, 4, 5)) return k_nil;
    bool quiet = n == 5 && args[4] == k_true;
    if (!is_function(args[3])) {
        set_err(vm, "make needs a function that makes the outputs, not %s", {a_type(args[3])});
        return k_nil;
    }
    std::vector<std::string> outputs, inputs;
    std::string key;
    if (!stamp_args(vm, "make", args, n, &outputs, &inputs, &key)) return k_nil;
    if (is_fresh(outputs, inputs, key)) {
        if (!quiet) vm->out += "kept " + outputs[0] + " (nothing it is made from changed)\n";
        return k_false;
    }
    Value ignored;
    // When the function fails no stamp is written, so this attempt is not recorded as done.
    if (!call_value(vm, args + 5, args[3], nullptr, 0, &ignored)) return k_nil;
    for (const std::string& o : outputs) {
        struct stat st;
        if (stat(o.c_str(), &st) != 0) {
            set_err(vm, "make: the function ran but %s isn't there", {o});
            return k_nil;
        }
    }
    if (!write_stamp(outputs, inputs, key)) {
        set_err(vm, "make: can't write %s", {stamp_path(outputs)});
        return k_nil;
    }
    return k_true;
}

Value b_fresh(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "fresh", n, 2, 3)) return k_nil;
    std::vector<std::string> outputs, inputs;
    std::string key;
    if (!stamp_args(vm, "fresh", args, n, &outputs, &inputs, &key)) return k_nil;
    return is_fresh(outputs, inputs, key) ? k_true : k_false;
}

// The outputs must exist before anything is recorded, as their present size and time are what
// later questions compare with. The result is nil on success too; only the pending error tells a
// failure.
Value b_stamp(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "stamp", n, 2, 3)) return k_nil;
    std::vector<std::string> outputs, inputs;
    std::string key;
    if (!path_list(vm, "stamp", "outputs", args[0], &outputs) ||
        !path_list(vm, "stamp", "inputs", args[1], &inputs))
        return k_nil;
    for (const std::string& o : outputs) {
        struct stat st;
        if (stat(o.c_str(), &st) != 0) {
            set_err(vm, "stamp: %s isn't there: make it first", {o});
            return k_nil;
        }
    }
    if (n >= 3) key_text(key, args[2], 0);
    if (!write_stamp(outputs, inputs, key))
        set_err(vm, "stamp: can't write %s", {stamp_path(outputs)});
    return k_nil;
}

} // namespace zerk_core
