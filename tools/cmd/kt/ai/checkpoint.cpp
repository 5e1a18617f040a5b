// ai checkpoint: remembers the state of every file under the current folder (size, time and a
// hash of the contents), the repository's commit when the working copy is clean, and copies of
// small text files otherwise, in a store beside the terminal's data, one folder per working
// folder and name. Entry point ai_checkpoint_main; the store's operations checkpoint_dir,
// snapshot, ai_parallel. Covered by tools/cmd/test/ai_test.cpp.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cstdio>

#include "base/clock.h"
#include "tools/cmd/kt/ai/ai.h"
#include "tools/cmd/kt/ai/walk.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/kt/lib/text_io.h"

namespace kt {

namespace {

struct Snap_File {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    uint64_t hash = 0;
    bool hashed = false;
    bool kept = false;
    bool cloud = false;
    bool outside = false; // a link that leads out of the working folder: never read
};

struct Hash_Job {
    std::vector<Snap_File>* files;
    std::atomic<size_t> next{0};
};

constexpr int64_t k_hash_max = 8388608;
constexpr int64_t k_blob_max = 262144;
constexpr int64_t k_kept_max = 16777216;

bool checkpoint_dir(Tool_Ctx& cx, std::string_view name, std::string& out) {
    if (name.empty() || name.size() > 64) {
        fail(cx, "The checkpoint name must be 1 to 64 characters.");
        return false;
    }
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

void flatten(Tool_Ctx& cx, const Tree_Node& node, const std::string& prefix,
             std::vector<Snap_File>& list, const std::string& root_real) {
    for (const auto& c : node.children) {
        std::string path = prefix + c->name;
        if (c->is_dir) {
            if (!c->folded && !c->cloud) flatten(cx, *c, path + "/", list, root_real);
            continue;
        }
        if (path.find('\n') != std::string::npos || path.find('\t') != std::string::npos) continue;
        Snap_File f;
        f.path = path;
        f.size = c->size;
        f.mtime = c->mtime;
        f.cloud = c->cloud;
        if (c->is_link) {
            auto real = fs_realpath(cx, path);
            f.outside =
                !real || !(real->size() > root_real.size() && real->starts_with(root_real) &&
                           (root_real == "/" || (*real)[root_real.size()] == '/'));
        }
        list.push_back(std::move(f));
    }
}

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

void hash_one(Tool_Ctx& cx, Hash_Job& job, size_t i) {
    Snap_File& f = (*job.files)[i];
    if (f.cloud || f.outside || f.size > k_hash_max) return;
    auto bytes = read_file_all(cx, f.path);
    if (!bytes) return;
    f.hash = ai_hash(*bytes);
    f.hashed = true;
}

void hash_worker(Tool_Ctx& cx, void* data) {
    Hash_Job& job = *static_cast<Hash_Job*>(data);
    for (;;) {
        size_t i = job.next.fetch_add(1);
        if (i >= job.files->size()) return;
        hash_one(cx, job, i);
    }
}

void ai_parallel(Tool_Ctx& cx, std::vector<Snap_File>& files) {
    Hash_Job job{&files};
    int threads = 1;
    if (files.size() >= 32) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) threads = CPU_COUNT(&set);
        threads = std::max(1, std::min(threads, 8));
    }
    std::vector<Run_Task*> tasks;
    for (int k = 1; k < threads; ++k) {
        Run_Task* t = nullptr;
        if (run_spawn(cx, hash_worker, &job, 0, &t)) tasks.push_back(t);
    }
    hash_worker(cx, &job);
    for (Run_Task* t : tasks) run_join(cx, t);
}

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

std::string trimmed(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

struct Repo {
    std::string vcs = "none";
    std::string commit;
    bool clean = false;
};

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
        if (fs_stat_at(fs_dir_fd(cx), dir + (dir == "/" ? "" : "/") + ".git", false)) git = true;
        if (dir == "/" || dir.empty()) break;
        size_t slash = dir.rfind('/');
        dir = slash == 0 || slash == std::string::npos ? "/" : dir.substr(0, slash);
    }
    if (r.vcs != "jj" && git) r.vcs = "git";
    auto ok = [](const Capture& c) { return c.in_time && c.status == 0; };
    if (r.vcs == "git") {
        Capture status = ai_capture(cx, {"git", "status", "--porcelain"}, 8000, false);
        if (!ok(status)) return r;
        Capture head = ai_capture(cx, {"git", "rev-parse", "HEAD"}, 4000, false);
        if (!ok(head)) return r;
        r.clean = trimmed(status.output).empty();
        r.commit = trimmed(head.output);
    } else if (r.vcs == "jj") {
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
    auto bytes = read_file_all(cx, f.path);
    if (!bytes || ai_hash(*bytes) != f.hash) return false;
    if (std::string_view(*bytes).substr(0, 8192).find('\0') != std::string_view::npos) return false;
    char name[64];
    std::snprintf(name, sizeof name, "/%016llx-%lld", static_cast<unsigned long long>(f.hash),
                  static_cast<long long>(f.size));
    auto out = fs_open(cx, blobs + name, Open_Write | Open_Create | Open_Truncate, 0666);
    if (!out) return false;
    std::string_view rest = *bytes;
    while (!rest.empty()) {
        Io_Result r = out->stream()->write(*out->stream(), rest.data(), rest.size());
        if (r.err || r.count <= 0) return false;
        rest.remove_prefix(size_t(r.count));
    }
    return true;
}

} // namespace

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
    remove_tree(cx, dir);
    std::string blobs = dir + "/blobs";
    if (Error e = fs_make_dirs(cx, blobs)) {
        std::string q(quotef(cx, blobs));
        std::string t(err_text(e));
        fail(cx, "cannot make %s: %s", q.c_str(), t.c_str());
        return 1;
    }
    bool clean = repo.clean && !repo.commit.empty();
    std::string commit = clean ? repo.commit : std::string();
    std::string index = "kivotool-checkpoint 1\nname\t" + name + "\ntime\t" +
                        std::to_string(base::wall_ns()) + "\nvcs\t" + repo.vcs + "\ncommit\t" +
                        commit + "\n";
    int64_t total = 0, kept_bytes = 0;
    char line[128];
    for (Snap_File& f : files) {
        total += f.size;
        if (!clean && f.hashed && f.size <= k_blob_max && f.size + kept_bytes <= k_kept_max &&
            write_blob(cx, f, blobs)) {
            f.kept = true;
            kept_bytes += f.size;
        }
        char hash[20] = "-";
        if (f.hashed)
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(f.hash));
        std::snprintf(line, sizeof line, "F\t%lld\t%lld\t%s\t%d\t", static_cast<long long>(f.size),
                      static_cast<long long>(f.mtime), hash, f.kept ? 1 : 0);
        index += line;
        index += f.path;
        index += '\n';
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

} // namespace kt
