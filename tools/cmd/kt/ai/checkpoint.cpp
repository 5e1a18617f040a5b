// ai checkpoint: remembers the state of every file under the current folder (size, time and a
// hash of the contents), the repository's commit when the working copy is clean, and copies of
// small text files otherwise, in a store beside the terminal's data, one folder per working
// folder and name; and ai since, which compares the folder now with a checkpoint and shows
// unified diffs of the text files that changed. Entry points ai_checkpoint_main and
// ai_since_main; the store's operations checkpoint_dir, snapshot, ai_parallel. Covered by
// tools/cmd/test/ai_test.cpp and tools/cmd/test/ai_diff_test.cpp.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/clock.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/line_diff.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

// One file of the folder as found now. `hash` means something only when `hashed` is set: files
// that are too large, cloud-held, outside or unreadable stay without one, and the index then
// writes "-" in its place.
struct Snap_File {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t hash = 0;
    bool hashed = false;
    // Set by the checkpoint command once the contents were copied into the blobs folder; it
    // becomes the index line's 1 or 0.
    bool kept = false;
    bool cloud = false;
    bool outside = false; // a link that leads out of the working folder: never read
    bool link = false;    // a symbolic link
};

// Work shared by the hashing threads. `next` is the one member they change: taking an index from
// it gives that entry to a single thread, so writes to `files` need no lock as long as the vector
// is not resized meanwhile.
struct Hash_Job {
    std::vector<Snap_File>* files;
    const std::vector<uint8_t>* need; // when given, only entries whose byte is 1 are hashed
    std::atomic<size_t> next{0};
};

// 8 MiB. A larger file gets no hash, so since must report it as changed when its time differs,
// even if the size is the same.
constexpr int64_t k_hash_max = 8388608;
// 256 KiB, the largest file whose contents are copied into a checkpoint.
constexpr int64_t k_blob_max = 262144;
// 16 MiB, the budget for all copies of one checkpoint together.
constexpr int64_t k_kept_max = 16777216;

// A symbolic link's own text, relative to the job's folder; false when it cannot be read.
bool link_text(Tool_Ctx& cx, const std::string& path, std::string& out) {
    char buf[4096];
    // readlinkat adds no terminating zero and cuts a long target silently, so a result that fills
    // the buffer counts as a failure rather than as a shortened target.
    ssize_t n = readlinkat(fs_dir_fd(cx), path.c_str(), buf, sizeof buf);
    if (n < 0 || size_t(n) >= sizeof buf) return false;
    out.assign(buf, size_t(n));
    return true;
}

// Builds the store folder for a name: the data folder, "checkpoints", the hash of the current
// folder as 16 hex digits, then the name. The same name used in two working folders therefore
// gives two checkpoints. Both commands go through here, so they agree on the place. False after a
// reported error.
bool checkpoint_dir(Tool_Ctx& cx, std::string_view name, std::string& out) {
    if (name.empty() || name.size() > 64) {
        fail(cx, "The checkpoint name must be 1 to 64 characters.");
        return false;
    }
    // The two dot names pass the character test below but must be refused: path_clean would turn
    // ".." into the parent folder shared by other checkpoints, which the checkpoint command would
    // then delete as the old copy. Leaving "/" out of the allowed characters keeps the name to one
    // path component.
    bool ok = name != "." && name != "..";
    for (char c : name)
        ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_');
    if (!ok) {
        std::string q(quotef(cx, name));
        fail(cx,
             "The checkpoint name %s may only hold letters, digits, dots, dashes and "
             "underscores.",
             q.c_str());
        return false;
    }
    std::string data = app_data_dir(cx);
    if (data.empty()) {
        fail(cx, "KivoTerm's data folder cannot be found, so there is nowhere to keep the "
                 "checkpoint.");
        return false;
    }
    auto cwd = fs_getcwd(cx);
    if (!cwd) {
        fail(cx, "cannot find the current folder.");
        return false;
    }
    char key[32];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(ai_hash(*cwd)));
    out = path_clean(data + "/checkpoints/" + key + "/" + std::string(name));
    return true;
}

// Turns the walked tree into a flat list, with paths relative to the working folder ("src/" +
// "a.cpp"). Folded and cloud folders are not entered, so their contents are neither recorded nor
// compared.
void flatten(Tool_Ctx& cx, const Tree_Node& node, const std::string& prefix,
             std::vector<Snap_File>& list, const std::string& root_real) {
    for (const auto& c : node.children) {
        std::string path = prefix + c->name;
        if (c->is_dir) {
            if (!c->folded && !c->cloud) flatten(cx, *c, path + "/", list, root_real);
            continue;
        }
        // The index is made of lines with tab-separated fields, so a path holding either character
        // would break it. Since takes its list from here too, so such a file does not turn up as
        // added either.
        if (path.find('\n') != std::string::npos || path.find('\t') != std::string::npos) continue;
        Snap_File f;
        f.path = path;
        f.size = c->size;
        f.mtime = c->mtime;
        f.cloud = c->cloud;
        f.link = c->is_link;
        // A link counts as inside when its real path continues the root's path after a "/". With
        // root /w/app, the target /w/app/x passes, while /w/application fails because the byte
        // after the prefix is "l". The root "/" already ends in the slash and needs no such byte.
        // A link that cannot be resolved counts as outside.
        if (c->is_link) {
            auto real = fs_realpath(cx, path);
            f.outside =
                !real || !(real->size() > root_real.size() && real->starts_with(root_real) &&
                           (root_real == "/" || (*real)[root_real.size()] == '/'));
        }
        list.push_back(std::move(f));
    }
}

// Lists the files under the current folder without reading their contents; hashes are added later
// by ai_parallel. Both commands use this same list, so what one leaves out is left out by the
// other.
std::vector<Snap_File> snapshot(Tool_Ctx& cx) {
    Walk_State st;
    st.limit = 2000000;
    Tree_Node root;
    root.name = ".";
    root.is_dir = true;
    ai_walk(cx, st, ".", "", root);
    std::vector<Snap_File> list;
    list.reserve(size_t(root.files));
    auto real = fs_realpath(cx, ".");
    flatten(cx, root, "", list, real ? *real : std::string());
    return list;
}

// Hashes one entry where that is wanted and allowed. A failed read leaves `hashed` false instead
// of stopping the command, so the callers must be ready for entries without a hash.
void hash_one(Tool_Ctx& cx, Hash_Job& job, size_t i) {
    Snap_File& f = (*job.files)[i];
    if (job.need && !(*job.need)[i]) return;
    if (f.cloud || f.outside || f.size > k_hash_max) return;
    auto bytes = read_file_all(cx, f.path);
    if (!bytes) return;
    f.hash = ai_hash(*bytes);
    f.hashed = true;
}

// Takes entries until none are left. Each thread's last fetch_add goes past the end, which is
// harmless because the index is tested before use.
void hash_worker(Tool_Ctx& cx, void* data) {
    Hash_Job& job = *static_cast<Hash_Job*>(data);
    for (;;) {
        size_t i = job.next.fetch_add(1);
        if (i >= job.files->size()) return;
        hash_one(cx, job, i);
    }
}

// Fills in the hashes, with up to 8 threads counting the caller's own. Below 32 files the caller
// works alone. The job lives on this stack frame, so the spawned tasks must be joined before
// returning.
void ai_parallel(Tool_Ctx& cx, std::vector<Snap_File>& files,
                 const std::vector<uint8_t>* need = nullptr) {
    Hash_Job job{&files, need};
    int threads = 1;
    if (files.size() >= 32) {
        // The CPUs this process may run on, which can be fewer than the machine has. If the call
        // fails, one thread does the work.
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) threads = CPU_COUNT(&set);
        threads = std::max(1, std::min(threads, 8));
    }
    std::vector<Run_Task*> tasks;
    // Starts at 1 because the caller is a worker as well: 4 threads mean 3 spawned. A task that
    // cannot be started just leaves more entries to the others.
    for (int k = 1; k < threads; ++k) {
        Run_Task* t = nullptr;
        if (run_spawn(cx, hash_worker, &job, 0, &t)) tasks.push_back(t);
    }
    hash_worker(cx, &job);
    for (Run_Task* t : tasks) run_join(cx, t);
}

// Deletes a file or a whole folder, contents first because a folder must be empty to be removed. A
// missing path is no error, and failures to delete are not reported.
void remove_tree(Tool_Ctx& cx, const std::string& path) {
    auto st = fs_stat_at(fs_dir_fd(cx), path, false);
    if (!st) return;
    if (st->kind != File_Kind::Directory) {
        (void)fs_unlink_at(cx, path, false);
        return;
    }
    if (auto entries = read_entries(cx, path, false))
        for (const Dir_Entry& e : *entries) remove_tree(cx, path + "/" + e.name);
    (void)fs_unlink_at(cx, path, true);
}

// Drops blanks and line ends at both ends, so a command's printed id can be used as it is, and
// output made of blanks alone becomes empty.
std::string trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// The repository around the working folder. A commit is of use to the checkpoint only together
// with `clean`; if a command fails, `vcs` keeps the kind found while `clean` stays false, and file
// contents are kept instead.
struct Repo {
    std::string vcs = "none";
    std::string commit;
    bool clean = false;
};

// Climbs from the current folder to "/", for example /a/b, /a, /. A .jj folder ends the search at
// once and wins over a .git seen on the way; a .git is merely noted, since a .jj may still lie
// higher up.
Repo find_repo(Tool_Ctx& cx) {
    Repo r;
    auto cwd = fs_getcwd(cx);
    if (!cwd) return r;
    std::string dir = *cwd;
    bool git = false;
    for (;;) {
        auto jj = fs_stat_at(fs_dir_fd(cx), dir + (dir == "/" ? "" : "/") + ".jj", true);
        if (jj && jj->kind == File_Kind::Directory) {
            r.vcs = "jj";
            break;
        }
        // Any kind of entry will do: in a linked git worktree or a submodule, .git is a file and
        // not a folder.
        if (fs_stat_at(fs_dir_fd(cx), dir + (dir == "/" ? "" : "/") + ".git", false)) git = true;
        if (dir == "/" || dir.empty()) break;
        size_t slash = dir.rfind('/');
        dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    }
    if (r.vcs != "jj" && git) r.vcs = "git";
    auto ok = [](const Capture& c) { return c.in_time && c.status == 0; };
    // Clean means that status printed nothing, which includes untracked files. In a repository
    // without a commit rev-parse fails, and the result stays unclean.
    if (r.vcs == "git") {
        Capture status = ai_capture(cx, {"git", "status", "--porcelain"}, 8000, false);
        if (!ok(status)) return r;
        Capture head = ai_capture(cx, {"git", "rev-parse", "HEAD"}, 4000, false);
        if (!ok(head)) return r;
        r.clean = trimmed(status.output).empty();
        r.commit = trimmed(head.output);
    } else if (r.vcs == "jj") {
        // In jj the working copy is itself a commit, "@". When that commit is empty the files
        // equal its parent "@-", so the parent's id is the one to remember.
        Capture empty =
            ai_capture(cx, {"jj", "log", "--no-graph", "-r", "@", "-T", "empty"}, 8000, false);
        if (!ok(empty)) return r;
        Capture parent =
            ai_capture(cx, {"jj", "log", "--no-graph", "-r", "@-", "-T", "commit_id"}, 4000, false);
        if (!ok(parent)) return r;
        std::string id = trimmed(parent.output);
        if (id.empty() || id.find('\n') != std::string::npos) return r;
        r.commit = id;
        r.clean = trimmed(empty.output) == "true";
    }
    return r;
}

// Writes the file's contents as a blob when it is unchanged since it was hashed and looks like
// text; true when written.
bool write_blob(Tool_Ctx& cx, const Snap_File& f, const std::string& blobs) {
    // Reads the file again rather than keeping all contents in memory after hashing. Comparing the
    // hash makes sure that the copy matches the hash and size under which it is filed.
    auto bytes = read_file_all(cx, f.path);
    if (!bytes || ai_hash(*bytes) != f.hash) return false;
    if (std::string_view(*bytes).substr(0, 8192).find('\0') != std::string_view::npos) return false;
    // The name is made of hash and size, so files with equal contents share one blob.
    // snapshot_diffs builds the same name from the index line; the two formats must stay alike.
    char name[64];
    std::snprintf(name, sizeof name, "/%016llx-%lld", static_cast<unsigned long long>(f.hash),
                  static_cast<long long>(f.size));
    auto out = fs_open(cx, blobs + name, Open_Write | Open_Create | Open_Truncate, 0666);
    if (!out) return false;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        // A write may take fewer bytes than given, so it is repeated with the rest. After an error
        // the result is false and the index does not list the file as kept.
        Io_Result r = out->stream()->write(*out->stream(), rest.data(), rest.size());
        if (r.err || r.count <= 0) return false;
        rest.remove_prefix(size_t(r.count));
    }
    return true;
}

// ---- since ----

struct Checkpoint_Entry {
    // One file as the index recorded it. `hash` counts only with `has_hash`, and `target` only
    // with `link`; `stored` says that a blob should exist.
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t hash = 0;
    bool has_hash = false;
    bool stored = false;
    bool link = false; // an "L" line gave the link's text
    std::string target;
};

// The index in memory. A non-empty `commit` means the working copy was clean and no contents were
// kept, so changes to tracked files need the repository's diff.
struct Checkpoint_Index {
    std::string vcs = "none";
    std::string commit;
    int64_t time = 0;
    std::unordered_map<std::string, Checkpoint_Entry> files;
};

// Reads the index line by line and passes over lines it does not know, such as the heading and the
// name. Damaged numbers do not stop it.
Checkpoint_Index read_index(std::string_view text) {
    Checkpoint_Index ix;
    for (size_t pos = 0; pos < text.size();) {
        size_t next = 0;
        std::string_view line = ai_next_line(text, pos, next);
        pos = next;
        std::string_view fields[6];
        size_t count = 0;
        // Splits at five tabs at most, leaving the remainder as the last field. A file line gives
        // six fields: F, size, time, hash or "-", the kept flag and the path.
        while (count < 5) {
            size_t tab = line.find('\t');
            if (tab == std::string_view::npos) break;
            fields[count++] = line.substr(0, tab);
            line.remove_prefix(tab + 1);
        }
        fields[count++] = line;
        // The link line adds to an entry that must already be there, so it has to follow its
        // file's line; a file line read later would replace the entry and lose the target.
        if (count == 3 && fields[0] == "L") {
            auto it = ix.files.find(std::string(fields[2]));
            if (it == ix.files.end()) continue;
            it->second.link = true;
            it->second.target = std::string(fields[1]);
        } else if (count == 2) {
            if (fields[0] == "vcs") ix.vcs = std::string(fields[1]);
            else if (fields[0] == "commit") ix.commit = std::string(fields[1]);
            else if (fields[0] == "time") {
                std::string_view v = fields[1];
                uint64_t t = 0;
                // Nanosecond times have 19 digits today, more than ai_digits takes, hence this
                // loop. Nineteen nines still fit in 64 unsigned bits; a value above INT64_MAX
                // becomes 0.
                bool ok = !v.empty() && v.size() <= 19;
                for (char c : v)
                    ok = ok && c >= '0' && c <= '9' && (t = t * 10 + uint64_t(c - '0'), true);
                ix.time = ok && t <= uint64_t(INT64_MAX) ? int64_t(t) : 0;
            }
        } else if (count == 6 && fields[0] == "F") {
            Checkpoint_Entry e;
            if (!ai_digits(fields[1], e.size)) e.size = 0;
            std::string_view t = fields[2];
            // Files may carry times before 1970, so a sign is accepted: "-5" gives mt 5 and then
            // -5.
            bool neg = !t.empty() && t[0] == '-';
            if (neg) t.remove_prefix(1);
            uint64_t mt = 0;
            for (char c : t) {
                if (c < '0' || c > '9') break;
                mt = mt * 10 + uint64_t(c - '0');
            }
            e.mtime = neg ? -int64_t(mt) : int64_t(mt);
            if (fields[3] != "-") {
                e.has_hash = true;
                // Four bits per digit: "1f" gives 1, then 1 << 4 | 15 = 31. Sixteen digits fill
                // the 64 bits.
                for (char c : fields[3]) {
                    if (c >= '0' && c <= '9') e.hash = e.hash << 4 | uint64_t(c - '0');
                    else if (c >= 'a' && c <= 'f') e.hash = e.hash << 4 | uint64_t(c - 'a' + 10);
                }
            }
            e.stored = fields[4] == "1";
            ix.files[std::string(fields[5])] = e;
        }
    }
    return ix;
}

// One difference between checkpoint and folder. `was` is the recorded entry and stays at its
// defaults for an added file; `link` describes the present state, so it is false for a removed
// one.
struct Change {
    std::string path;
    std::string_view kind; // "changed", "added" or "removed"
    Checkpoint_Entry was;
    bool link = false; // the file is a symbolic link now
};

// A symbolic link as git shows one: its text is the file's one line, without a line end.
std::string link_diff(const std::string& path, const std::string& target, bool added) {
    // The side on which the file does not exist is /dev/null, as unified diffs have it. A new link
    // to "x" gives the hunk "-0,0 +1" with the line "+x", and a deleted one "-1 +0,0" with "-x".
    std::string a = added ? "/dev/null" : "a/" + path, b = added ? "b/" + path : "/dev/null";
    return "diff --git a/" + path + " b/" + path + "\n" + (added ? "new" : "deleted") +
           " file mode 120000\n--- " + a + "\n+++ " + b + "\n@@ " +
           (added ? "-0,0 +1 @@\n+" : "-1 +0,0 @@\n-") + target +
           "\n\\ No newline at end of file\n";
}

// The diff of a file added since the checkpoint: its text, or a link as a link.
Unified_Diff added_diff(Tool_Ctx& cx, const Change& c, int64_t limit) {
    std::string target;
    if (c.link && link_text(cx, c.path, target)) return {link_diff(c.path, target, true), true};
    return new_file_diff(cx, c.path, limit);
}

// Both the sort order of the report and the index into its three counters, so the numbers must
// stay 0 to 2.
int kind_rank(std::string_view kind) { return kind == "changed" ? 0 : kind == "added" ? 1 : 2; }

struct File_Diff {
    std::string file;
    std::string diff;
};

// The test write_blob uses for the old contents, applied to the present ones: a zero byte among
// the first 8192 marks the file as not text.
bool has_zero_byte(std::string_view bytes) {
    return bytes.substr(0, 8192).find('\0') != std::string_view::npos;
}

// The "changed" and "removed" diffs from the copies kept in the checkpoint, and the "added" ones
// from nothing.
void snapshot_diffs(Tool_Ctx& cx, const std::string& dir, const std::vector<Change>& changes,
                    int64_t limit, std::vector<File_Diff>& diffs) {
    auto stored = [&](const Checkpoint_Entry& e) {
        char name[64];
        std::snprintf(name, sizeof name, "/blobs/%016llx-%lld",
                      static_cast<unsigned long long>(e.hash), static_cast<long long>(e.size));
        return read_file_all(cx, dir + name);
    };
    for (const Change& c : changes) {
        if (c.kind == "added") {
            Unified_Diff d = added_diff(cx, c, limit);
            if (d.ok) diffs.push_back({c.path, std::move(d.text)});
            continue;
        }
        if (c.kind == "removed" && c.was.link) {
            diffs.push_back({c.path, link_diff(c.path, c.was.target, false)});
            continue;
        }
        // A link that was a link before: the two target texts are compared, and the files they
        // point to are not read.
        if (c.link && c.was.link) {
            std::string now;
            if (!link_text(cx, c.path, now)) continue;
            Unified_Diff d = ai_unified_diff(c.was.target, now, "a/" + c.path, "b/" + c.path);
            if (d.ok && !d.text.empty()) diffs.push_back({c.path, std::move(d.text)});
            continue;
        }
        // No copy was kept, perhaps because the file was too large, binary or over the budget. It
        // still appears in the list of changes, just without a diff.
        if (!c.was.stored) continue;
        auto old = stored(c.was);
        if (!old) continue;
        std::string now;
        // For a changed file the limit applies to the present contents, for a removed one to the
        // old. A removed file leaves `now` empty, so the diff deletes all its lines.
        if (c.kind == "changed") {
            auto cur = read_file_all(cx, c.path);
            if (!cur || int64_t(cur->size()) > limit || has_zero_byte(*cur)) continue;
            now = std::move(*cur);
        } else if (int64_t(old->size()) > limit) {
            continue;
        }
        Unified_Diff d = ai_unified_diff(*old, now, "a/" + c.path,
                                         c.kind == "changed" ? "b/" + c.path : "/dev/null");
        if (d.ok && !d.text.empty()) diffs.push_back({c.path, std::move(d.text)});
    }
}

// Writes one list as a member named after the kind. It begins with a comma, so another member must
// come before it.
void json_paths(std::string& b, const std::vector<Change>& changes, std::string_view kind) {
    b += ",\"" + std::string(kind) + "\":[";
    bool first = true;
    for (const Change& c : changes) {
        if (c.kind != kind) continue;
        if (!first) b += ',';
        first = false;
        jstr(b, c.path);
    }
    b += ']';
}

} // namespace

// Finds the repository state, lists and hashes the files, and only then replaces the old
// checkpoint of that name. The index is written last, after the copies it refers to.
int ai_checkpoint_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    Ai_Parsed p;
    if (!ai_parse(cx, "checkpoint", args, {}, false, p)) return 1;
    if (p.help) return 0;
    if (p.operands.size() > 1) {
        fail_usage(cx, "at most one checkpoint name is expected");
        return 1;
    }
    std::string name = p.operands.empty() ? "last" : std::string(p.operands[0]);
    std::string dir;
    if (!checkpoint_dir(cx, name, dir)) return 1;
    Repo repo = find_repo(cx);
    std::vector<Snap_File> files = snapshot(cx);
    ai_parallel(cx, files);
    // The old checkpoint goes as a whole, so blobs that the new index does not mention are not
    // left behind.
    remove_tree(cx, dir);
    std::string blobs = dir + "/blobs";
    if (Error e = fs_make_dirs(cx, blobs)) {
        std::string q(quotef(cx, blobs));
        std::string t(err_text(e));
        fail(cx, "cannot make %s: %s", q.c_str(), t.c_str());
        return 1;
    }
    // Decides how since will work. With a clean copy the commit goes into the index and no
    // contents are kept; otherwise the commit is left blank, which sends since to the kept copies.
    bool clean = repo.clean && !repo.commit.empty();
    std::string commit = clean ? repo.commit : std::string();
    std::string index = "kivotool-checkpoint 1\nname\t" + name + "\ntime\t" +
                        std::to_string(base::wall_ns()) + "\nvcs\t" + repo.vcs + "\ncommit\t" +
                        commit + "\n";
    int64_t total = 0, kept_bytes = 0;
    char line[128];
    for (Snap_File& f : files) {
        total += f.size;
        // The size limits come before write_blob, which reads the file again. A file that would
        // break the 16 MiB budget is passed over, but a smaller one after it may still fit.
        if (!clean && f.hashed && f.size <= k_blob_max && f.size + kept_bytes <= k_kept_max &&
            write_blob(cx, f, blobs)) {
            f.kept = true;
            kept_bytes += f.size;
        }
        char hash[20] = "-";
        if (f.hashed)
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(f.hash));
        // The path is appended separately because its length has no bound, while the numbers, hash
        // and flag fit easily in the buffer.
        std::snprintf(line, sizeof line, "F\t%lld\t%lld\t%s\t%d\t", static_cast<long long>(f.size),
                      static_cast<long long>(f.mtime), hash, f.kept ? 1 : 0);
        index += line;
        index += f.path;
        index += '\n';
        // A link's text, on a line of its own that readers of the file lines alone pass over:
        // since shows a link as a link.
        std::string target;
        // A target with a tab or line feed would break the line into wrong fields, so it is left
        // out, and since then treats the entry as an ordinary file.
        if (f.link && link_text(cx, f.path, target) && target.find_first_of("\t\n") == target.npos)
            index += "L\t" + target + "\t" + f.path + "\n";
    }
    auto out = fs_open(cx, dir + "/index", Open_Write | Open_Create | Open_Truncate, 0666);
    Error e = out ? Error{} : out.error();
    for (std::string_view rest = index; !e && !rest.empty();) {
        Io_Result r = out->stream()->write(*out->stream(), rest.data(), rest.size());
        if (r.err) e = r.err;
        else rest.remove_prefix(size_t(r.count));
    }
    if (e) {
        std::string t(err_text(e));
        fail(cx, "cannot write the checkpoint: %s", t.c_str());
        return 1;
    }
    std::string b;
    if (p.json) {
        b += "{\"name\":";
        base::json_quote(b, name, Ai_Json);
        b += ",\"files\":" + std::to_string(files.size()) + ",\"bytes\":" + std::to_string(total) +
             ",\"repo\":";
        base::json_quote(b, repo.vcs, Ai_Json);
        b += ",\"commit\":";
        base::json_quote(b, commit, Ai_Json);
        b += "}\n";
    } else {
        b += "checkpoint " + name + ": " + std::to_string(files.size()) +
             (files.size() == 1 ? " file, " : " files, ") + ai_size_text(total);
        if (clean)
            b += ", " + repo.vcs + " clean at " + commit.substr(0, 12) +
                 " (since will use the repository's own diff)\n";
        else if (repo.vcs == "none") b += "\n";
        else b += ", " + repo.vcs + " with changes (since compares file contents kept here)\n";
    }
    out_bytes(cx, b);
    return 0;
}

static void utc_parts(int64_t ns, int parts[6]) {
    // Division rounds toward zero, so a negative time with a remainder needs one second less: -1
    // ns gives 0 - 1 = -1, the last second of 1969.
    time_t secs = time_t(ns / 1000000000 - (ns % 1000000000 < 0));
    struct tm tm {};
    gmtime_r(&secs, &tm);
    parts[0] = tm.tm_year + 1900;
    parts[1] = tm.tm_mon + 1;
    parts[2] = tm.tm_mday;
    parts[3] = tm.tm_hour;
    parts[4] = tm.tm_min;
    parts[5] = tm.tm_sec;
}

// Compares a new listing with the index, hashing just the files whose size and time leave doubt,
// then gets the diffs from the repository or the kept copies. The current folder must be the one
// the checkpoint was made in, since it is part of the store's path.
int ai_since_main(Tool_Ctx& cx, std::span<const std::string_view> args) {
    const Opt_Spec specs[] = {{0, "max-diff-kb", Opt_Arg::Required, 1}};
    Ai_Parsed p;
    if (!ai_parse(cx, "since", args, specs, false, p)) return 1;
    if (p.help) return 0;
    int64_t kb = 64;
    for (const Opt_Found& f : p.found) {
        if (!ai_digits(f.value, kb)) {
            std::string q(quotef(cx, f.value));
            fail(cx, "the size %s is not a whole number of KB.", q.c_str());
            return 1;
        }
    }
    if (p.operands.size() > 1) {
        fail_usage(cx, "at most one checkpoint name is expected");
        return 1;
    }
    // ai_digits allows 15 digits, so this product and the fourfold limit further down stay below
    // about 4.1e18 and fit in 64 bits. The default of 64 gives 65536 bytes.
    const int64_t limit = kb * 1024;
    std::string name = p.operands.empty() ? "last" : std::string(p.operands[0]);
    std::string dir;
    if (!checkpoint_dir(cx, name, dir)) return 1;
    auto index_text = read_file_all(cx, dir + "/index");
    if (!index_text) {
        std::string q(quotef(cx, name));
        fail(cx,
             "There is no checkpoint %s for this folder; make one first with: kivotool ai "
             "checkpoint %s",
             q.c_str(), name == "last" ? "" : name.c_str());
        return 1;
    }
    Checkpoint_Index ix = read_index(*index_text);

    std::vector<Snap_File> files = snapshot(cx);
    // Holds views of the paths in `files`, so that vector must not grow or be reordered while the
    // set is in use.
    std::unordered_set<std::string_view> now;
    now.reserve(files.size());
    std::vector<uint8_t> need(files.size(), 0);
    for (size_t i = 0; i < files.size(); ++i) {
        now.insert(files[i].path);
        auto it = ix.files.find(files[i].path);
        // Reading is worth it when the size is equal, the time differs and an old hash exists, as
        // after a touch or a checkout. Another size proves a change already; without an old hash
        // there is nothing to compare with.
        need[i] = it != ix.files.end() && it->second.size == files[i].size &&
                  it->second.mtime != files[i].mtime && it->second.has_hash;
    }
    ai_parallel(cx, files, &need);

    std::vector<Change> changes;
    for (size_t i = 0; i < files.size(); ++i) {
        const Snap_File& f = files[i];
        auto it = ix.files.find(f.path);
        if (it == ix.files.end()) {
            changes.push_back({f.path, "added", {}, f.link});
            continue;
        }
        const Checkpoint_Entry& e = it->second;
        // Same size and time: unchanged, without reading the file.
        if (e.size != f.size || (e.mtime != f.mtime && (!need[i] || !f.hashed || f.hash != e.hash)))
            changes.push_back({f.path, "changed", e, f.link});
    }
    // The map has no fixed order, so the removed files arrive unsorted; the sort below makes the
    // report the same from run to run.
    for (const auto& [path, e] : ix.files)
        if (!now.count(path)) changes.push_back({path, "removed", e});
    // Insertion sort keeps equal keys in their order.
    for (size_t i = 1; i < changes.size(); ++i)
        for (size_t j = i; j > 0; --j) {
            const Change &a = changes[j - 1], &b = changes[j];
            int ra = kind_rank(a.kind), rb = kind_rank(b.kind);
            if (ra < rb || (ra == rb && a.path <= b.path)) break;
            std::swap(changes[j - 1], changes[j]);
        }

    std::string method = "snapshot";
    std::vector<File_Diff> diffs;
    // A commit is recorded for clean checkpoints alone. The "." limits the diff to the current
    // folder, which is all the checkpoint covers.
    if (!ix.commit.empty() && (ix.vcs == "git" || ix.vcs == "jj")) {
        std::vector<std::string> cmd =
            ix.vcs == "git"
                ? std::vector<std::string>{"git",     "diff", "--no-color", "--no-ext-diff",
                                           ix.commit, "--",   "."}
                : std::vector<std::string>{"jj",    "diff",    "--from", ix.commit,
                                           "--git", "--color", "never",  "."};
        Capture c = ai_capture(cx, cmd, 20000, false);
        // If the command fails or takes over 20 seconds, `method` stays "snapshot". A clean
        // checkpoint holds no copies, so the diffs then come down to added files and links.
        if (c.in_time && c.status == 0) {
            method = ix.vcs;
            // The repository's diff covers many files at once, so it may be four times the limit
            // for one file: 262144 bytes by default. A longer one is left out, while the lists of
            // changes remain.
            if (!c.output.empty() && int64_t(c.output.size()) <= 4 * limit)
                diffs.push_back({"(tracked files)", std::move(c.output)});
            // `git diff` does not show untracked files, so the diffs of added files are made here.
            for (const Change& ch : changes) {
                if (ch.kind != "added") continue;
                Unified_Diff d = added_diff(cx, ch, limit);
                if (d.ok) diffs.push_back({ch.path, std::move(d.text)});
            }
        }
    }
    if (method == "snapshot") snapshot_diffs(cx, dir, changes, limit, diffs);

    std::string b;
    if (p.json) {
        b += "{\"name\":";
        jstr(b, name);
        char buf[96];
        // `method` is "snapshot", "git" or "jj" and needs no escaping; the name and the paths go
        // through jstr.
        std::snprintf(buf, sizeof buf, ",\"time_ns\":%lld,\"method\":\"%s\"",
                      static_cast<long long>(ix.time), method.c_str());
        b += buf;
        for (std::string_view kind : {"added", "removed", "changed"}) json_paths(b, changes, kind);
        b += ",\"diffs\":[";
        for (size_t i = 0; i < diffs.size(); ++i) {
            b += i ? ",{\"file\":" : "{\"file\":";
            jstr(b, diffs[i].file);
            b += ",\"diff\":";
            jstr(b, diffs[i].diff);
            b += '}';
        }
        b += "]}\n";
        out_bytes(cx, b);
        return 0;
    }
    int t[6];
    utc_parts(ix.time, t);
    char head[256];
    std::snprintf(head, sizeof head,
                  "since checkpoint %s (%04d-%02d-%02d %02d:%02d:%02d UTC, %s): ", name.c_str(),
                  t[0], t[1], t[2], t[3], t[4], t[5], method.c_str());
    b += head;
    if (changes.empty()) b += "nothing changed\n";
    else {
        int64_t n[3] = {0, 0, 0};
        for (const Change& c : changes) ++n[kind_rank(c.kind)];
        std::snprintf(head, sizeof head, "%lld changed, %lld added, %lld removed\n",
                      static_cast<long long>(n[0]), static_cast<long long>(n[1]),
                      static_cast<long long>(n[2]));
        b += head;
        for (const Change& c : changes) {
            b += c.kind;
            // Pads the kind so that paths line up at column 9: "changed" and "removed" get 2
            // blanks, "added" gets 4.
            b.append(8 - c.kind.size() + 1, ' ');
            b += c.path;
            b += '\n';
        }
    }
    for (const File_Diff& d : diffs) {
        b += '\n';
        b += d.diff;
        if (!d.diff.empty() && d.diff.back() != '\n') b += '\n';
    }
    out_bytes(cx, b);
    return 0;
}

} // namespace kt
