// The history recorder: command events of the splits queued by the frame, written to
// "history.log" by the history worker with their folder, repository, branch, exit status and
// duration; what each command printed (when output is captured) goes, redacted, to the
// captured-output store, which the worker also indexes for full-text search, trims to its cap
// and rids of forgotten runs. Covered by src/app/program/test/kivoterm_window_test.cpp.
#include "src/app/history/recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/random.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/utf8.h"
#include "history/gitinfo.h"
#include "history/import.h"
#include "history/jump_index.h"
#include "history/jump_worker.h"
#include "history/outindex.h"
#include "history/output.h"
#include "history/secrets.h"
#include "history/store.h"
#include "src/app/cards/notice_post.h"
#include "src/app/core/app.h"
#include "src/app/history/icon_menu.h"
#include "src/app/history/panel_view.h"
#include "src/app/history/panel_worker.h"
#include "src/app/platform/folders.h"
#include "src/app/platform/platform.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Queued commands the worker has not taken yet; past this the oldest wait no more (a stuck
// disk must not grow the window's memory).
constexpr size_t jobs_max = 4096;
// A command longer than this is cut before it is recorded.
constexpr size_t command_max = 48128;
// The rewrite rule and the output cap are looked at no more often than this.
constexpr int64_t compact_check_ns = 1000000000;
// New output is indexed this long after it was stored (more output may follow).
constexpr int64_t index_delay_ns = 2000000000;

struct History_Job {
    bool finished = false;
    int64_t split = 0;
    int64_t time_ns = 0; // wall clock
    int32_t status = 0;
    std::string command, folder;
    std::string output; // finished commands whose output was captured
};

struct Output;

} // namespace

// The App's history recorder: the commands queued for its worker, the worker, and the history
// it lends while it runs.
struct History_Shared {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    std::vector<History_Job> jobs;
    uint32_t instance = 0;
    history::Patterns patterns;
    int64_t size_limit = 1000000;
    int64_t output_cap_mb = 500;
    std::atomic<bool> running{false};
    // Held by the worker during each pass; the panel's worker borrows the history under it.
    std::mutex recorder;
    history::History* lent = nullptr;
    Output* lent_output = nullptr;
    // The folders the splits go to, for folder jumping, and each split's last one (main
    // thread).
    jump::Jump_Worker* jumps = nullptr;
    std::unordered_map<int64_t, std::string> last_folder;
    ~History_Shared();
};

namespace {

uint64_t random_u64() {
    uint64_t v = 0;
    if (getrandom(&v, sizeof v, 0) != (ssize_t)sizeof v)
        v = (uint64_t)base::monotonic_ns() * 0x9E3779B97F4A7C15ull;
    return v;
}

// The run under way in a split.
struct Split_Run {
    uint64_t id = 0; // 0: a secret command, not recorded
    int64_t start = 0;
    bool keep_output = false; // not for commands that print secrets
};

// The captured-output store, opened when its folder exists or the first output comes.
struct Output {
    std::string data_dir;
    history::Out_Store store;
    bool open = false;
    int64_t last_pass = 0;
};

bool output_ready(Output& o, bool create) {
    if (o.open) return true;
    if (!create && access((o.data_dir + "/history-output").c_str(), F_OK) != 0) return false;
    o.open = history::output_open(o.store, o.data_dir);
    return o.open;
}

void record(history::History& h, history::Git_Cache& git,
            std::unordered_map<int64_t, Split_Run>& runs, const History_Job& job,
            const history::Patterns& patterns, uint32_t instance, Output& out) {
    if (!job.finished) {
        Split_Run& r = runs[job.split];
        r = Split_Run{};
        r.start = job.time_ns;
        std::string_view command(job.command);
        if (command.size() > command_max) command = command.substr(0, command_max);
        // A command that looks secret is not stored, nor anything about its end.
        if (command.empty() || history::looks_secret(command, patterns)) return;
        const history::Git_Info& g = history::git_info(git, job.folder, base::monotonic_ns());
        history::Run_Record run;
        run.id = random_u64() | 1;
        run.command = command;
        run.folder = job.folder;
        run.repository = g.root;
        run.branch = g.branch;
        run.start = job.time_ns;
        run.split = (uint32_t)job.split;
        run.instance = instance;
        if (history::write_record(h, history::Record_Kind::Run, run)) r.id = run.id;
        r.keep_output = !history::command_prints_secret(command);
        return;
    }
    auto it = runs.find(job.split);
    if (it == runs.end()) return;
    Split_Run r = it->second;
    runs.erase(it);
    if (r.id == 0) return;
    history::Run_Record done;
    done.id = r.id;
    done.status = job.status;
    done.duration = std::max<int64_t>(0, job.time_ns - r.start);
    history::write_record(h, history::Record_Kind::Completed, done);
    // Secret lines never reach the store; the rest of the output does.
    if (r.keep_output && !job.output.empty() && output_ready(out, true))
        history::output_append(out.store, r.id, history::redact_output(job.output, patterns));
}

// The output store's upkeep: forgotten runs' output removed, the cap kept, new output indexed.
void output_upkeep(history::History& h, Output& out, int64_t cap_mb, bool timed) {
    if (!output_ready(out, false)) {
        h.index.killed_ids.clear(); // no output was ever stored
        return;
    }
    if (!h.index.killed_ids.empty()) {
        history::output_forget_ids(out.store, h.index.killed_ids);
        h.index.killed_ids.clear();
    }
    if (timed) history::output_enforce_cap(out.store, cap_mb * 1048576);
    int64_t now = base::monotonic_ns();
    if (out.store.appended > 0 && now - out.last_pass >= index_delay_ns) {
        out.last_pass = now;
        outindex::index_pass(out.store, &h.index);
    }
}

void worker_main(History_Shared* sh, std::string dir) {
    History_Shared& shared = *sh;
    Thread_Start started("history");
    history::History h;
    bool open = history::history_open(h, dir + "/history.log");
    // The shell's own history file, once per data folder: search starts with past commands.
    if (open) history::import_kivosh(h, dir);
    h.index.collect_killed = true;
    Output out;
    out.data_dir = dir;
    {
        std::lock_guard<std::mutex> lend(shared.recorder);
        if (open) shared.lent = &h;
        shared.lent_output = &out;
    }
    history::Git_Cache git;
    std::unordered_map<int64_t, Split_Run> runs;
    int64_t last_check = 0;
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        // Asleep until a command comes (an idle window wakes nothing), or until stored output
        // is due for indexing.
        auto news = [&] { return shared.stop || !shared.jobs.empty(); };
        if (out.open && out.store.appended > 0)
            shared.wake.wait_for(hold, std::chrono::nanoseconds(index_delay_ns), news);
        else shared.wake.wait(hold, news);
        std::vector<History_Job> jobs = std::move(shared.jobs);
        shared.jobs.clear();
        history::Patterns patterns = shared.patterns;
        int64_t limit = shared.size_limit, cap_mb = shared.output_cap_mb;
        bool stopping = shared.stop;
        hold.unlock();
        std::unique_lock<std::mutex> lend(shared.recorder);
        if (open) {
            for (const History_Job& job : jobs)
                record(h, git, runs, job, patterns, shared.instance, out);
            int64_t now = base::monotonic_ns();
            bool timed = now - last_check >= compact_check_ns;
            if (timed) {
                last_check = now;
                history::history_refresh(h);
                if (history::compaction_due(h, limit)) history::history_compact(h, limit);
            }
            output_upkeep(h, out, cap_mb, timed);
        }
        lend.unlock();
        hold.lock();
        if (stopping && shared.jobs.empty()) break;
    }
    hold.unlock();
    {
        std::lock_guard<std::mutex> lend(shared.recorder);
        shared.lent = nullptr;
        shared.lent_output = nullptr;
    }
    if (out.open) {
        if (out.store.appended > 0) outindex::index_pass(out.store, &h.index);
        history::output_close(out.store);
    }
    if (open) history::history_close(h);
}

} // namespace

// The folder a shell reported ("file://host/path", with %XX escapes), as a path; a report
// that is not such a URL is taken as the path itself.
std::string folder_path(const std::string& reported) {
    if (!reported.starts_with("file://")) return reported;
    size_t slash = reported.find('/', 7);
    if (slash == std::string::npos) return {};
    std::string out;
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = slash; i < reported.size(); i++) {
        if (reported[i] == '%' && i + 2 < reported.size() && hex(reported[i + 1]) >= 0 &&
            hex(reported[i + 2]) >= 0) {
            out.push_back((char)(hex(reported[i + 1]) * 16 + hex(reported[i + 2])));
            i += 2;
        } else {
            out.push_back(reported[i]);
        }
    }
    return out;
}

history::Patterns patterns_of(const std::string& text) {
    history::Patterns out;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string piece = text.substr(at, comma - at);
        size_t a = piece.find_first_not_of(" \t\r\n"), b = piece.find_last_not_of(" \t\r\n");
        if (a != std::string::npos) out.push_back(piece.substr(a, b - a + 1));
        at = comma + 1;
    }
    return out;
}

namespace {

// The App's recorder, made at its first use (by whichever thread comes first).
History_Shared& rec(App& app) {
    std::call_once(app.history_made, [&] { held_get(app.history_rec); });
    return *app.history_rec.p;
}

} // namespace

History_Shared::~History_Shared() {
    // An App that ends without history_rec_stop (as a test may) still ends its workers.
    if (thread.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        wake.notify_one();
        thread.join();
    }
    jump::jump_worker_stop(jumps);
}

void history_rec_start(App& app) {
    History_Shared& shared = rec(app);
    if (shared.running.load()) return;
    icon_menu_update(app);
    std::string dir = data_dir();
    if (dir.empty()) return;
    if (!shared.jumps)
        shared.jumps = jump::jump_worker_start(dir, jump::save_gap_ns, jump::index_ask, main_wake);
    uint32_t instance = (uint32_t)random_u64();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stop = false;
        shared.jobs.clear();
        shared.instance = instance;
        shared.patterns = patterns_of(app.settings.vars.hist_patterns);
        shared.size_limit = app.settings.vars.hist_size;
        shared.output_cap_mb = app.settings.vars.hist_cap_mb;
    }
    // The log must open here, or the splits would be told that their commands are kept.
    history::History probe;
    if (!history::history_open(probe, dir + "/history.log")) return;
    history::history_close(probe);
    try {
        shared.thread = std::thread(worker_main, &shared, dir);
    } catch (...) {
        return; // no thread: nothing is recorded, and the shells keep their own files
    }
    shared.running.store(true);
    hpn_start(history_lend, &app, main_wake);
}

void history_rec_stop(App& app) {
    History_Shared& shared = rec(app);
    history_panel_finish(app);
    hpn_stop();
    icon_menu_stop();
    jump::jump_worker_stop(shared.jumps);
    shared.jumps = nullptr;
    if (!shared.running.exchange(false)) return;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.stop = true;
    }
    shared.wake.notify_one();
    if (shared.thread.joinable()) shared.thread.join();
}

bool history_recording(App& app) { return rec(app).running.load(); }

history::Patterns history_secret_patterns(App& app) {
    History_Shared& shared = rec(app);
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.patterns;
}

jump::Jump_Worker* jump_worker(App& app) { return rec(app).jumps; }

bool history_output_kept(App& app) {
    if (!rec(app).running.load()) return false;
    std::string dir = data_dir();
    return !dir.empty() && access((dir + "/history-output").c_str(), F_OK) == 0;
}

bool history_lend(void* app, void (*use)(void* data, history::History& h, history::Out_Store* out),
                  void* data) {
    History_Shared& shared = rec(*static_cast<App*>(app));
    std::lock_guard<std::mutex> lend(shared.recorder);
    if (!shared.lent) return false;
    Output* out = shared.lent_output;
    use(data, *shared.lent, out && output_ready(*out, false) ? &out->store : nullptr);
    return true;
}

void history_capture(App& app, int64_t split, term::Session& s) {
    std::vector<term::Cmd_Event> events = term::session_commands_take(s);
    if (events.empty()) return;
    for (Pane* p : app.wins.panes)
        if (p->id == split) command_notices(app, *p, events);
    // The folder reads as empty while the terminal is busy: the split's last one stands in.
    History_Shared& shared = rec(app);
    std::unordered_map<int64_t, std::string>& last_folder = shared.last_folder;
    std::string folder = folder_path(term::session_folder(s));
    if (folder.empty()) {
        folder = last_folder[split];
    } else if (folder != last_folder[split]) {
        last_folder[split] = folder;
        jump::jump_visit(shared.jumps, folder); // a visit, for folder jumping
    }
    if (!shared.running.load() || !app.settings.vars.hist_keep) return;
    int64_t now = base::wall_ns();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        // The setting may have changed since the last command.
        shared.patterns = patterns_of(app.settings.vars.hist_patterns);
        shared.size_limit = app.settings.vars.hist_size;
        shared.output_cap_mb = app.settings.vars.hist_cap_mb;
        for (term::Cmd_Event& ev : events) {
            if (shared.jobs.size() >= jobs_max) shared.jobs.erase(shared.jobs.begin());
            History_Job job;
            job.finished = ev.finished;
            job.split = split;
            job.time_ns = ev.time_ns > 0 ? ev.time_ns : now;
            job.status = (int32_t)ev.exit_code;
            job.command = std::move(ev.command);
            job.output = std::move(ev.output);
            job.folder = folder;
            shared.jobs.push_back(std::move(job));
        }
    }
    shared.wake.notify_one();
}

void secret_rows_of(const term::Snapshot& snap, const history::Patterns& extra,
                    std::vector<uint8_t>& out) {
    out.assign((size_t)std::max<int64_t>(snap.rows, 0), 0);
    if (snap.cells.len < snap.rows * snap.cols) return;
    bool in_key_block = false;
    std::string line;
    for (int64_t first = 0; first < snap.rows;) {
        int64_t last = first;
        while (last + 1 < snap.rows && last < snap.row_wrapped.len && snap.row_wrapped[last])
            ++last;
        line.clear();
        for (int64_t r = first; r <= last; ++r)
            for (int64_t c = 0; c < snap.cols; ++c) {
                int32_t cp = snap.cells[r * snap.cols + c].cp;
                // A cluster from the grapheme pool stands as one replacement character: it is
                // never part of a token.
                base::utf8_append(line, cp == 0 ? ' ' : cp < 0 ? 0xFFFD : (uint32_t)cp);
            }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (history::secret_line(line, in_key_block, extra))
            std::fill(out.begin() + first, out.begin() + last + 1, uint8_t(1));
        first = last + 1;
    }
}

int64_t secret_line_at(const term::Snapshot& snap, const history::Patterns& extra, int64_t row) {
    if (row < 0 || row >= snap.rows || snap.cells.len < snap.rows * snap.cols) return -1;
    std::vector<uint8_t> masked;
    secret_rows_of(snap, extra, masked);
    const term::Cell* cells = snap.cells.data + row * snap.cols;
    bool text = std::any_of(cells, cells + snap.cols,
                            [](const term::Cell& c) { return c.cp != 0 && c.cp != ' '; });
    return masked[(size_t)row] && text ? (int64_t)snap.top_line + row : -1;
}

int64_t secret_shown_row(int64_t line, int64_t shown_ns, int64_t now, int64_t top_line) {
    constexpr int64_t shown_for_ns = 5'000'000'000;
    return line >= 0 && now - shown_ns < shown_for_ns ? line - top_line : -1;
}

std::string ctl_redact(App& app, std::string_view text) {
    return history::redact_output(text, patterns_of(app.settings.vars.hist_patterns));
}

} // namespace app
