// Folders from OSC 7 and the repository worker. Covered by src/app/prompt/test/prompt_test.cpp and
// src/app/program/test/shell_marks_test.py.
#include "src/app/prompt/repo.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/signal_stack.h"
#include "base/text.h"
#include "ctl/words.h"
#include "proc/platform.h"
#include "proc/proc.h"
#include "settings/casefold.h"
#include "src/app/core/app.h"
#include "src/app/port/split_state.h"
#include "src/app/prompt/prompt.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Nanoseconds, the unit of base::monotonic_ns. prompt_git_note and prompt_git_tick both measure
// against it, so a folder held back by the one is let through by the other under the same rule.
constexpr int64_t note_every_ns = 1'000'000'000;
// The output of a program run for information is not kept past this.
constexpr size_t hidden_output_max = 4u << 20;

// State shared between the main thread and the worker thread. slot_lock guards slot, slot_full and
// started; cache_lock guards cache, owner_folder and owner. No code here holds both at once, so
// there is no lock order to keep. The slot holds one folder, not a queue: a newer request replaces
// one the worker has not taken yet.
struct Repo_Worker {
    std::mutex slot_lock;
    std::condition_variable wake;
    std::string slot;
    bool slot_full = false;
    bool started = false;
    std::mutex cache_lock;
    // Keyed by the folder that was asked about, not by the repository's top, so two folders of one
    // repository have an entry each. std::less<> lets find take a string_view without building a
    // string.
    std::map<std::string, Repo_State, std::less<>> cache;
    // The system that owns the disk of the folder looked at last (empty: this system's own).
    std::string owner_folder, owner;
    // Read by the worker for the marks files: whether the prompt shows them.
    std::atomic<bool> marks_wanted{true};
    // A folder got its first state: the windows are drawn again to show it.
    std::atomic<bool> news{false};
};

Repo_Worker& worker() {
    static Repo_Worker* w = new Repo_Worker; // lives as long as its thread
    return *w;
}

// Anything that is not a hex digit counts as 0, so the caller gets no sign of a malformed escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// "%41" gives 4 * 16 + 1 = 65, the letter A. A "%" with fewer than two characters behind it, as in
// "50%" or "a%2", is copied as it stands.
std::string percent_decode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += (char)(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// "ann.lan" gives "ann". A name without a dot, or one that starts with a dot, is returned whole,
// so the result is empty only for an empty name.
std::string host_short(std::string_view h) {
    size_t dot = h.find('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? h : h.substr(0, dot));
}

std::string own_host() {
    static const std::string name = [] {
        // One byte larger than the size handed to gethostname and zeroed first, so the text ends
        // in a zero byte even when the name was cut. A failed call gives an empty name, which
        // osc7_decode takes as "own name unknown".
        char buf[257] = {};
        return ::gethostname(buf, 256) == 0 ? std::string(buf) : std::string();
    }();
    return name;
}

// Accepts "/home/ann" and drive paths such as "C:/work". A bare "C:" is too short, and paths that
// begin with two slashes or two backslashes are refused, so a network share never becomes a
// split's folder.
bool absolute_folder(std::string_view f) {
    if (f == "/") return true;
    if (f.starts_with("//") || f.starts_with("\\\\")) return false;
    return f.starts_with("/") || (f.size() > 2 && f[1] == ':');
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    return std::string(s);
}

// Changed, staged and two commits ahead gives "*+ ↑2" and a newline; a clean state gives the
// newline alone. The newline is always there, and repo_words relies on that when it drops the last
// character.
std::string git_marks_line(const Repo_State& s) {
    std::string line = std::string(s.changed ? "*" : "") + (s.staged ? "+" : "");
    if (s.ahead > 0) line += base::str_printf(" \xe2\x86\x91%lld", (long long)s.ahead);
    if (s.behind > 0) line += base::str_printf(" \xe2\x86\x93%lld", (long long)s.behind);
    return line + "\n";
}

// Runs on the worker thread, which prompt_dir allows because it takes its own lock. The file is
// named after the top folder, so all folders of a repository share one marks file although each
// has its own cache entry.
void marks_write(const std::string& top, const Repo_State& s) {
    std::string dir = prompt_dir();
    if (dir.empty()) return;
    // A cache the prompts read: whole or absent, not synced.
    (void)base::write_file_atomic(dir + "/git/" + repo_key(top), git_marks_line(s),
                                  {0644, false, false});
}

// A null state removes the folder's entry, so a folder that stopped being a repository no longer
// shows its old branch. insert_or_assign reports true only for a new key, so a replaced state
// wakes nobody. The wake comes after the lock is released, so the main thread does not run into
// it.
void repo_set(const std::string& folder, const Repo_State* s) {
    Repo_Worker& w = worker();
    bool added = false;
    {
        std::lock_guard<std::mutex> held(w.cache_lock);
        if (s) added = w.cache.insert_or_assign(folder, *s).second;
        else w.cache.erase(folder);
        // A state replaced comes after a command, which draws anyway; a new one may come to a
        // window at rest. Marked before a reader can see the entry.
        if (added) w.news.store(true);
    }
    if (added) main_wake();
}

// git, with the repository's file-system monitor kept from running.
bool git_run(const std::string& folder, std::vector<std::string> args, std::string* out) {
    std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-C", folder};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_hidden(argv, out);
}

bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string last_part(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads at most the first 4096 bytes. A file that cannot be opened reads as empty, so a missing
// CVS/Tag simply means no tag.
std::string file_text(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return {};
    char buf[4096];
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    return std::string(buf, n);
}

// Gives run_hidden the Vcs_Run signature that jj_look takes; the context pointer is not used.
bool run_program(const std::vector<std::string>& argv, std::string* out, void*) {
    return run_hidden(argv, out);
}

// jj, Mercurial, Subversion and CVS working copies, walking up from the folder.
void other_vcs_look(const std::string& folder) {
    // Runs only after git found no repository. The nearest marked folder wins, and each exit
    // stores or erases the entry under the folder asked about, not under d, because repo_state
    // looks it up by that name.
    std::string d = folder;
    for (int level = 0; level < 64 && !d.empty(); ++level) {
        Repo_State s;
        std::string out;
        if (is_dir(d + "/.jj")) {
            s.name = last_part(d);
            bool answered = jj_look(d, false, &s, run_program, nullptr);
            // When jj did not answer, the entry is erased rather than left at an older state.
            return repo_set(folder, answered ? &s : nullptr);
        }
        if (is_dir(d + "/.hg")) {
            // A repository's own hooks or extensions would run inside hg: it is not asked.
            std::string hgrc = file_text(d + "/.hg/hgrc");
            if (hgrc.find("[extensions]") != std::string::npos ||
                hgrc.find("[hooks]") != std::string::npos ||
                !run_hidden({"hg", "--cwd", d, "branch"}, &out))
                return repo_set(folder, nullptr);
            s.branch = trimmed(out);
            std::string changes, id;
            (void)run_hidden({"hg", "--cwd", d, "status", "-q", "-m", "-a", "-r", "-d"}, &changes);
            // With these flags hg lists only modified, added, removed and deleted files, so any
            // text at all means a change. If the command fails without output, the folder counts
            // as unchanged.
            s.changed = !trimmed(changes).empty();
            (void)run_hidden({"hg", "--cwd", d, "id", "-i"}, &id);
            id = trimmed(id);
            s.words = id.empty() ? s.branch : s.branch + " \xc2\xb7 " + id;
            s.vcs = "hg";
            s.name = last_part(d);
            return repo_set(folder, &s);
        }
        if (is_dir(d + "/.svn")) {
            if (!run_hidden({"svn", "info", "--show-item", "relative-url", d}, &out))
                return repo_set(folder, nullptr);
            std::string url = trimmed(out);
            // The path element right after the mark: for "^/proj/branches/fix-1/src" and
            // "/branches/" it is "fix-1". Empty when the mark does not occur.
            auto element_after = [&](std::string_view mark) -> std::string {
                size_t at = url.find(mark);
                if (at == std::string::npos) return {};
                std::string rest = url.substr(at + mark.size());
                return rest.substr(0, rest.find('/'));
            };
            std::string branch = element_after("/branches/"), tag = element_after("/tags/");
            // A branch is preferred to a tag, and a URL with neither is shown as "trunk", whatever
            // its path.
            s.branch = !branch.empty() ? branch : !tag.empty() ? "tag " + tag : "trunk";
            std::string changes;
            (void)run_hidden({"svn", "status", "-q", d}, &changes);
            s.changed = !trimmed(changes).empty();
            s.words = s.branch + (s.changed ? "*" : "");
            s.vcs = "svn";
            s.name = last_part(d);
            return repo_set(folder, &s);
        }
        // CVS puts a CVS folder into every directory of a working copy, so the folder itself is
        // enough and its parents are not tested.
        if (level == 0 && is_dir(d + "/CVS")) {
            std::string repository = trimmed(file_text(d + "/CVS/Repository"));
            std::string tag = trimmed(file_text(d + "/CVS/Tag"));
            // The first element of the repository path names the project: "proj/src/lib" gives
            // "proj". An empty or missing file falls back to the folder's own name.
            s.name = repository.substr(0, repository.find('/'));
            if (s.name.empty()) s.name = last_part(d);
            // The first character of CVS/Tag is a type letter, so "Tstable" gives "stable". With
            // nothing behind that letter, or no file, the copy is on HEAD.
            s.branch = s.words = tag.size() < 2 ? "HEAD" : tag.substr(1);
            s.vcs = "cvs";
            return repo_set(folder, &s);
        }
        // "/a/b" goes to "/a", then to "/", whose parent is itself, which ends the walk. A path
        // without a slash gets an empty parent and ends it through the loop condition.
        size_t slash = d.rfind('/');
        std::string parent = slash == std::string::npos ? ""
                             : slash == 0               ? "/"
                                                        : d.substr(0, slash);
        if (parent == d) break;
        d = parent;
    }
    repo_set(folder, nullptr);
}

// Looks at one folder on the worker thread: git first, the other systems only when git finds no
// top folder. The result goes to the cache under the folder asked about and, if wanted, to the
// marks file under the repository's top.
void look(const std::string& folder) {
    std::string top, status;
    if (!git_run(folder, {"rev-parse", "--show-toplevel"}, &top)) {
        other_vcs_look(folder);
        return;
    }
    top = trimmed(top);
    // A failed status leaves the cached state and the marks file as they were, unlike a folder
    // without a repository, whose entry is erased.
    if (!git_run(folder, {"status", "--porcelain=v2", "--branch"}, &status)) return;
    Repo_State s;
    git_status_read(status, &s);
    size_t slash = top.rfind('/');
    s.name = top.empty() ? "." : top.substr(slash == std::string::npos ? 0 : slash + 1);
    // The prompt's marks stay git's own when jj shares the repository.
    Repo_State git = s;
    // jj_look overwrites the changed flag and can overwrite the branch and the counts, which is
    // why the copy is taken before it. Its result can be ignored, since on false it has not
    // touched the state and git's view is stored.
    if (is_dir(top + "/.jj")) (void)jj_look(top, true, &s, run_program, nullptr);
    repo_set(folder, &s);
    if (worker().marks_wanted.load()) marks_write(top, git);
}

void worker_main() {
    base::Signal_Stack crash_stack; // the crash report still runs when this stack runs out
    Repo_Worker& w = worker();
    for (;;) {
        std::string folder;
        {
            std::unique_lock<std::mutex> held(w.slot_lock);
            // The flag, not the notification, says that there is work: a request made while the
            // worker was busy is found here without a wait, and a spurious wake goes back to
            // sleep.
            w.wake.wait(held, [&] { return w.slot_full; });
            folder = std::move(w.slot);
            w.slot_full = false;
        }
        if (folder.empty()) continue;
        // No lock is held here. git can take long on a large repository, and the main thread must
        // still be able to post a folder and read the cache meanwhile.
        look(folder);
        std::string owner = proc::fs_owner_of(folder);
        std::lock_guard<std::mutex> held(w.cache_lock);
        // Folder and owner change together under the lock, so fs_owner_cached cannot pair one
        // folder with another's owner.
        w.owner_folder = std::move(folder);
        w.owner = std::move(owner);
    }
}

} // namespace

// An empty answer means either this system's own disk or a folder that was not the last one looked
// at; the caller cannot tell them apart.
std::string fs_owner_cached(std::string_view folder) {
    Repo_Worker& w = worker();
    std::lock_guard<std::mutex> held(w.cache_lock);
    return w.owner_folder == folder ? w.owner : std::string();
}

bool run_hidden(const std::vector<std::string>& argv, std::string* out) {
    return proc::run_captured(argv, out, false, hidden_output_max) == 0;
}

Osc7_Report osc7_decode(std::string_view text, std::string_view own) {
    Osc7_Report r;
    std::string folder(text);
    if (text.size() >= 7 && text.starts_with("file://")) {
        std::string_view rest = text.substr(7);
        size_t slash = rest.find('/');
        if (slash == std::string_view::npos) return r; // a host without a folder
        std::string host(rest.substr(0, slash));
        std::string path = percent_decode(rest.substr(slash));
        // Host names compare without case in every script (simple case folding).
        bool local = host.empty() || settings::fold_equal(host, "localhost") ||
                     (!own.empty() && settings::fold_equal(host_short(host), host_short(own)));
        if (!local) {
            r.remote = true;
            r.remote_host = host;
            r.remote_dir = path;
            return r;
        }
        folder = path;
    }
    if (absolute_folder(folder)) r.folder = folder;
    return r;
}

void osc7_split(App& app, Pane* p) {
    term::Session* s = p ? p->session.load() : nullptr;
    if (!s) return;
    std::string text = term::session_folder(*s);
    if (text.empty()) return;
    Split_Ctl& sc = split_ctl(app.ctl.splits, p->id);
    // The same report again after new output: what ran may have changed the repository (a
    // shell that reports its folder but marks no commands too), so it is looked at again, at
    // most once a second.
    const uint64_t output = term::session_output_stamp(*s);
    if (text == sc.osc7_seen) {
        // While the split is on another computer, p->folder is still its last local folder, so new
        // output there says nothing about that repository and no look is asked for.
        if (output != sc.output_seen && !p->folder.empty() && sc.remote_host.empty()) {
            sc.output_seen = output;
            prompt_git_note(app, p->folder, false);
        }
        return;
    }
    sc.osc7_seen = text;
    sc.output_seen = output;
    Osc7_Report r = osc7_decode(text, own_host());
    // Returns before p->folder is touched: the split keeps its last local folder while the remote
    // pair is set.
    if (r.remote) {
        sc.remote_host = r.remote_host;
        sc.remote_dir = r.remote_dir;
        return;
    }
    // Back from another computer. A local report that follows none of its (ssh to this same
    // machine) is the session going on, not its end.
    if (!sc.remote_host.empty()) {
        sc.remote_host.clear();
        sc.remote_dir.clear();
        if (!sc.ssh.session.empty()) sc.ssh.back_local = true;
    }
    if (r.folder.empty()) return;
    bool changed = r.folder != p->folder;
    p->folder = r.folder;
    // Compared with the last reported folder, because p->folder may already hold the new one. A
    // report that differs only in its text, such as a different host spelling, does not count as a
    // visit.
    if (r.folder != sc.osc7_folder) {
        sc.osc7_folder = r.folder;
        changed = true;
        // The saved session learns it now: the report may come after the command's end, when
        // the history took the folder it had before.
        if (p->tab && p->tab->window) p->tab->window->state_dirty = true;
        if (app.hooks.folder_visit) app.hooks.folder_visit(app, r.folder);
    }
    // A changed folder is forced past the one-second rule, so its state appears at once; the same
    // folder reported again waits its turn.
    prompt_git_note(app, r.folder, changed);
}

// A folder asked at 5.0 s and again, unforced, at 5.4 s is kept as pending, and prompt_git_tick
// hands it over from 6.0 s on. Only one folder can be pending; a later one held back replaces it.
// A request that goes through clears its own pending entry, so the tick does not repeat it.
void prompt_git_note(App& app, std::string_view folder, bool forced) {
    if (folder.empty()) return;
    Repo_Asks& asks = held_get(app.repo_asks);
    auto& last_asked = asks.last_asked;
    std::string& pending_folder = asks.pending_folder;
    int64_t now = base::monotonic_ns();
    auto it = last_asked.find(folder);
    if (!forced && it != last_asked.end() && now - it->second < note_every_ns) {
        pending_folder = std::string(folder);
        return;
    }
    if (pending_folder == folder) pending_folder.clear();
    last_asked[std::string(folder)] = now;
    Repo_Worker& w = worker();
    {
        std::lock_guard<std::mutex> held(w.slot_lock);
        w.slot = std::string(folder);
        w.slot_full = true;
        // The thread starts with the first request, under slot_lock, so there is only ever one. It
        // is detached and never ends by itself.
        if (!w.started) {
            w.started = true;
            std::thread(worker_main).detach();
        }
    }
    w.wake.notify_one();
}

void prompt_git_tick(App& app) {
    // exchange reads and clears the flag in one step, so an entry added just after it sets the
    // flag again and is drawn at the next tick.
    if (worker().news.exchange(false))
        for (Window* w : app.wins.windows) w->dirty = true;
    Repo_Asks& asks = held_get(app.repo_asks);
    const auto& last_asked = asks.last_asked;
    const std::string& pending_folder = asks.pending_folder;
    if (pending_folder.empty()) return;
    auto it = last_asked.find(pending_folder);
    if (it != last_asked.end() && base::monotonic_ns() - it->second < note_every_ns) return;
    // A copy is needed: prompt_git_note clears pending_folder before it last uses its folder
    // argument, and a view of that same string would then no longer name the folder.
    std::string folder = pending_folder;
    prompt_git_note(app, folder, true);
}

// Copies the state out under the lock, since the worker may replace or erase the entry right
// afterwards. On false, *out is unchanged.
bool repo_state(std::string_view folder, Repo_State* out) {
    Repo_Worker& w = worker();
    std::lock_guard<std::mutex> held(w.cache_lock);
    auto it = w.cache.find(folder);
    if (it == w.cache.end()) return false;
    *out = it->second;
    return true;
}

// Ready-made words win over branch and marks: name "proj", words "fix*" and vcs "svn" give "proj ›
// fix* (svn)". A plain git state has no words, so its line is put together from the branch and the
// marks.
std::string repo_words(const Repo_State& s) {
    std::string out = s.name.empty() ? std::string() : s.name + " \xe2\x80\xba ";
    if (!s.words.empty()) {
        out += s.words;
        if (!s.vcs.empty() && s.vcs != "git" && s.vcs != "jj") out += " (" + s.vcs + ")";
        return out;
    }
    out += s.branch;
    std::string marks = git_marks_line(s);
    marks.pop_back();
    return out + marks;
}

// Only sets the flags and never clears them, so the state passed in should be a fresh one. Lines
// of other kinds are skipped, and a last line without a newline is still read.
void git_status_read(std::string_view text, Repo_State* s) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.starts_with("# branch.head ")) {
            s->branch = std::string(line.substr(14));
            if (s->branch == "(detached)") s->branch = "detached";
        } else if (line.starts_with("# branch.ab ")) {
            std::string_view ab = line.substr(12);
            size_t blank = ab.find(' ');
            // Exactly two numbers are expected: "+2 -1" gives ahead 2 and behind 1. Git leaves
            // this line out when the branch has no upstream, and both counts then stay as they
            // were.
            if (blank == std::string_view::npos ||
                ab.find(' ', blank + 1) != std::string_view::npos)
                continue;
            std::string_view a = ab.substr(0, blank), b = ab.substr(blank + 1);
            if (a.starts_with("+")) a.remove_prefix(1);
            if (b.starts_with("-")) b.remove_prefix(1);
            s->ahead = ctl::whole_number(a).value_or(0);
            s->behind = ctl::whole_number(b).value_or(0);
        } else if ((line.starts_with("1 ") || line.starts_with("2 ") || line.starts_with("u ")) &&
                   line.size() > 3) {
            // The two letters after the type are the index and the working tree, with "." for
            // unchanged: "1 M." is staged only, "1 .M" changed only, "1 MM" both. The size test
            // above keeps both reads inside the line.
            if (line[2] != '.') s->staged = true;
            if (line[3] != '.') s->changed = true;
        } else if (line.starts_with("? ")) {
            s->changed = true;
        }
    }
}

namespace {

// --ignore-working-copy keeps jj from taking a snapshot of the working copy, so a look in the
// background records nothing in the repository. The price is that edits since the last jj command
// are not seen by jj.
bool jj_run(Vcs_Run run, void* ctx, const std::string& root, std::vector<std::string> args,
            std::string* out) {
    std::vector<std::string> argv = {
        "jj", "--ignore-working-copy", "--no-pager", "--color", "never", "-R", root};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out, ctx);
}

// Commits in a revision set: jj prints one x for each.
int64_t jj_count(Vcs_Run run, void* ctx, const std::string& root, const std::string& revs) {
    std::string out;
    // A failed command counts as 0, for example when the bookmark does not exist at origin.
    if (!jj_run(run, ctx, root, {"log", "-r", revs, "--no-graph", "-T", "\"x\""}, &out)) return 0;
    return (int64_t)std::count(out.begin(), out.end(), 'x');
}

// A bookmark name is written into revision sets only when jj reads it back as that name and
// nothing else: other names get no counts rather than a set the repository chose.
bool plain_bookmark(std::string_view name) {
    if (name.empty() || name.front() == '-' || name.front() == '.') return false;
    for (char c : name)
        if (!std::isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.' && c != '/')
            return false;
    return true;
}

// Splits at runs of white space, so blank text gives no fields. The results are views into text,
// which must outlive them.
std::vector<std::string_view> fields_of(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace((unsigned char)text[i])) ++i;
        size_t start = i;
        while (i < text.size() && !std::isspace((unsigned char)text[i])) ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

} // namespace

bool jj_look(const std::string& root, bool git_first, Repo_State* s, Vcs_Run run, void* ctx) {
    std::string out;
    // One line of three fields, such as "qpvu 1 0": the short change id, 1 when the commit has
    // content, 1 when it has a conflict. Nothing is written to the state until all three are
    // there.
    if (!jj_run(run, ctx, root,
                {"log", "-r", "@", "--no-graph", "-T",
                 "change_id.shortest(4) ++ \" \" ++ if(empty, \"0\", \"1\") ++ \" \" ++ "
                 "if(conflict, \"1\", \"0\")"},
                &out))
        return false;
    std::vector<std::string_view> f = fields_of(out);
    if (f.size() < 3) return false;
    std::string change(f[0]);
    bool conflict = f[2] == "1";
    s->jj = true;
    s->vcs = "jj";
    // An empty jj commit still counts as changed when git, asked just before, saw staged or
    // unstaged changes. Without a git look, any earlier flag is reset.
    if (f[1] == "1") s->changed = true;
    else s->changed = git_first && (s->changed || s->staged);
    std::string marks = std::string(s->changed ? "*" : "") + (conflict ? "!" : "");
    std::string bookmarks;
    // No bookmark among the ancestors and a failed query end alike: the change id stands in for
    // the branch, and the look still succeeds.
    if (!jj_run(run, ctx, root,
                {"log", "-r", "latest(::@ & bookmarks())", "--no-graph", "-T",
                 "local_bookmarks.map(|b| b.name()).join(\" \")"},
                &bookmarks) ||
        fields_of(bookmarks).empty()) {
        s->branch = "change " + change;
        s->words = change + marks;
        return true;
    }
    std::string mark(fields_of(bookmarks)[0]);
    s->branch = mark;
    s->words = mark;
    if (plain_bookmark(mark)) {
        // The range leaves out the bookmark and includes the working-copy commit. Three commits
        // with an empty working copy give 3 - 1 = 2, shown as "main+2". When the bookmark is on
        // the working copy itself, the range is empty and nothing is shown.
        int64_t since = jj_count(run, ctx, root, "latest(::@ & bookmarks())..@");
        if (!s->changed) --since; // the working-copy commit itself is counted
        // a..b holds the commits reachable from b but not from a, so the first range is what
        // origin has beyond the bookmark and the second the reverse.
        s->behind = jj_count(run, ctx, root, mark + ".." + mark + "@origin");
        s->ahead = jj_count(run, ctx, root, mark + "@origin.." + mark);
        if (since > 0) s->words += base::str_printf("+%lld", (long long)since);
        if (s->behind > 0) s->words += base::str_printf(" \xe2\x86\x93%lld", (long long)s->behind);
        if (s->ahead > 0) s->words += base::str_printf(" \xe2\x86\x91%lld", (long long)s->ahead);
    }
    s->words += " \xc2\xb7 " + change + marks;
    return true;
}

// Answers from the cache alone and starts no look. The first line is the text for people; each
// line after it is a word and its value.
ctl::Answer ctl_git(App& app, Pane* p) {
    (void)app;
    Repo_State s;
    if (!repo_state(p->folder, &s) || s.branch.empty())
        return ctl::done("not in a repository (or not looked at yet)");
    auto flag = [](bool b) { return b ? "true" : "false"; };
    return ctl::done(base::str_printf(
        "%s\nrepository %s\nbranch %s\nchanged %s\nstaged %s\nahead %lld\nbehind %lld\njj %s",
        repo_words(s).c_str(), s.name.c_str(), s.branch.c_str(), flag(s.changed), flag(s.staged),
        (long long)s.ahead, (long long)s.behind, flag(s.jj)));
}

// Takes effect at the worker's next finished git look. Switching it off only stops the writing;
// marks files already there stay.
void repo_marks_wanted(bool wanted) { worker().marks_wanted.store(wanted); }

} // namespace app
