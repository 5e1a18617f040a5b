// The history recorder: command events of the splits queued by the frame, written to
// "history.log" by the history worker with their folder, repository, branch, exit status and
// duration; what each command printed (when output is captured) goes, redacted, to the
// captured-output store, which the worker also indexes for full-text search, trims to its cap
// and rids of forgotten runs. Covered by src/app/program/test/kivoterm_window_splits_test.cpp.
#include "src/app/history/recorder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <sys/random.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/json_read.h"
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
#include "src/app/prompt/repo.h"
#include "src/app/windows/manage.h"
#include "term/host/snapshot.h"
#include "term/session/session.h"

namespace app {

namespace {

// Queued commands the worker has not taken yet; past this the oldest wait no more (a stuck
// disk must not grow the window's memory).
constexpr size_t jobs_max = 4096;
// A command longer than this is not recorded (the shells send none longer).
constexpr size_t command_max = 48128;
// The rewrite rule and the output cap are looked at no more often than this.
constexpr int64_t compact_check_ns = 1000000000;
// How long after the last index pass the next one runs: soon after new output (more may
// follow), sooner after a pass that found the index busy, and now and then without either, for
// forgotten runs and what other processes stored.
constexpr int64_t index_after_output_ns = 2'000'000'000, index_after_busy_ns = 500'000'000,
                  index_idle_ns = 15'000'000'000;
// How often the worker looks again at what the output store holds, without new output of its own
// (other processes forget output too).
constexpr int64_t output_refresh_ns = 1'000'000'000;
// The worker's longest sleep: its upkeep runs at least this often.
constexpr int64_t upkeep_every_ns = 1'000'000'000;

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
    // Whether the captured-output store holds any output, as the worker last saw it: 1 yes, 0
    // no, -1 not looked at yet (read by the panel).
    std::atomic<int> output_exists{-1};
    // Held by the worker during each pass; the panel's worker borrows the history under it.
    std::mutex recorder;
    history::History* lent = nullptr;
    Output* lent_output = nullptr;
    // The folders the splits go to, for folder jumping.
    jump::Jump_Worker* jumps = nullptr;
    ~History_Shared();
    // History sharing with the account's other computers (set by the notes sync).
    bool share_on = false, share_ready = false;
    std::string device;
    void (*post)(std::string text) = nullptr;
    std::vector<Share_Msg> share_in; // received, for the worker to apply
    // What the log could not take, said once to the person (under lock; taken by the main
    // thread), and whether it was said.
    std::string trouble;
    bool trouble_said = false;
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
    int64_t last_refresh = 0; // of what the store holds, for output_exists
    bool pass_busy = false;   // the last pass could not take the index
};

bool output_ready(Output& o, bool create) {
    if (o.open) return true;
    if (!create && access((o.data_dir + "/history-output").c_str(), F_OK) != 0) return false;
    o.open = history::output_open(o.store, o.data_dir);
    return o.open;
}

// The command each split runs that goes to the other computers when it ends.
struct Share_Start {
    std::string command, folder;
    int64_t start = 0;
};

// What the worker takes of the sharing for one pass.
struct Share_Pass {
    bool ready = false;
    std::string device;
    void (*post)(std::string text) = nullptr;
    std::unordered_map<int64_t, Share_Start>* starts = nullptr;
};

// A command that started is kept to share when it ends; one that ended is sent.
void share_note(Share_Pass& sp, const History_Job& job, const history::Patterns& patterns) {
    auto it = sp.starts->find(job.split);
    if (job.finished) {
        if (it == sp.starts->end()) return;
        Share_Start st = std::move(it->second);
        sp.starts->erase(it);
        if (!sp.post || !sp.ready) return;
        Share_Msg m;
        m.d = sp.device;
        m.t = std::move(st.command);
        m.f = std::move(st.folder);
        m.e = job.status == -1 ? 0 : job.status;
        m.s = st.start;
        m.l = std::max<int64_t>(0, job.time_ns - st.start);
        sp.post(share_msg_text(m));
        return;
    }
    if (it != sp.starts->end()) sp.starts->erase(it);
    // Anything that looks like a secret stays on this computer, and so does a command typed
    // after a space (kept out of history on purpose).
    if (!sp.ready || job.command.empty() || job.command[0] == ' ' ||
        history::looks_secret(job.command, patterns))
        return;
    (*sp.starts)[job.split] = {job.command, job.folder, job.time_ns};
}

// Commands from the other computers: a run added to the log (unless it looks secret here, by
// this computer's patterns too), or a command forgotten.
void share_apply(history::History& h, std::vector<Share_Msg>& in,
                 const history::Patterns& patterns) {
    for (const Share_Msg& m : in) {
        if (m.x) {
            history::Run_Record none;
            history::write_record(h, history::Record_Kind::Forget, none, history::command_key(m.t));
            continue;
        }
        std::vector<history::Run_Record> runs(1);
        history::Run_Record& r = runs[0];
        r.command = m.t;
        r.folder = m.f;
        r.status = m.e;
        r.start = m.s;
        r.duration = std::max<int64_t>(0, m.l);
        history::history_import(h, runs, patterns);
    }
    in.clear();
}

void record(history::History& h, history::Git_Cache& git,
            std::unordered_map<int64_t, Split_Run>& runs, const History_Job& job,
            const history::Patterns& patterns, uint32_t instance, Output& out) {
    if (!job.finished) {
        Split_Run& r = runs[job.split];
        r = Split_Run{};
        r.start = job.time_ns;
        std::string_view command(job.command);
        // A command that looks secret is not stored, nor anything about its end.
        if (!command_kept(command, patterns)) return;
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
        // Kept in memory for the session when the log cannot take it (a full disk).
        (void)history::write_record(h, history::Record_Kind::Run, run);
        r.id = run.id;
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
    done.status = std::max(0, job.status); // a status below 0 is written as 0
    done.duration = std::max<int64_t>(0, job.time_ns - r.start);
    history::write_record(h, history::Record_Kind::Completed, done);
    // Secret lines never reach the store; the rest of the output does.
    if (r.keep_output && !job.output.empty() && output_ready(out, true))
        history::output_append(out.store, r.id, history::redact_output(job.output, patterns));
}

// The output store's upkeep: forgotten runs' output removed, the cap kept, whether any output is
// left noted, new output indexed.
void output_upkeep(history::History& h, Output& out, int64_t cap_mb, bool timed,
                   std::atomic<int>& exists) {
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
    if (out.store.appended > 0 || now - out.last_refresh >= output_refresh_ns) {
        history::output_refresh(out.store);
        out.last_refresh = now;
        exists.store(out.store.locations.empty() ? 0 : 1);
    }
    int64_t gap = out.pass_busy            ? index_after_busy_ns
                  : out.store.appended > 0 ? index_after_output_ns
                                           : index_idle_ns;
    if (now - out.last_pass >= gap) {
        out.last_pass = now;
        out.pass_busy = !outindex::index_pass(out.store, &h.index);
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
    out.last_pass = base::monotonic_ns();
    {
        std::lock_guard<std::mutex> lend(shared.recorder);
        if (open) shared.lent = &h;
        shared.lent_output = &out;
    }
    history::Git_Cache git;
    std::unordered_map<int64_t, Split_Run> runs;
    std::unordered_map<int64_t, Share_Start> share_starts;
    int64_t last_check = 0;
    std::unique_lock<std::mutex> hold(shared.lock);
    for (;;) {
        // Asleep until a command comes, or until the upkeep is due.
        auto news = [&] { return shared.stop || !shared.jobs.empty() || !shared.share_in.empty(); };
        shared.wake.wait_for(hold, std::chrono::nanoseconds(upkeep_every_ns), news);
        std::vector<History_Job> jobs = std::move(shared.jobs);
        shared.jobs.clear();
        std::vector<Share_Msg> share_in = std::move(shared.share_in);
        shared.share_in.clear();
        history::Patterns patterns = shared.patterns;
        int64_t limit = shared.size_limit, cap_mb = shared.output_cap_mb;
        bool stopping = shared.stop;
        Share_Pass sp{shared.share_on && shared.share_ready, shared.device, shared.post,
                      &share_starts};
        hold.unlock();
        for (const History_Job& job : jobs) share_note(sp, job, patterns);
        std::unique_lock<std::mutex> lend(shared.recorder);
        if (open) {
            share_apply(h, share_in, patterns);
            for (const History_Job& job : jobs)
                record(h, git, runs, job, patterns, shared.instance, out);
            int64_t now = base::monotonic_ns();
            bool timed = now - last_check >= compact_check_ns;
            if (timed) {
                last_check = now;
                history::history_refresh(h);
                if (history::compaction_due(h, limit)) history::history_compact(h, limit);
            }
            output_upkeep(h, out, cap_mb, timed, shared.output_exists);
        }
        const int unsaved = open ? h.store.unsaved_errno : 0;
        lend.unlock();
        if (unsaved != 0) {
            std::lock_guard<std::mutex> tell(shared.lock);
            if (!shared.trouble_said) {
                shared.trouble_said = true;
                shared.trouble = "Commands could not be saved to " + dir + "/history.log (" +
                                 std::strerror(unsaved) +
                                 "): they are kept in memory for this session, and saved once "
                                 "there is room.";
                main_wake();
            }
        }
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

bool command_kept(std::string_view command, const history::Patterns& patterns) {
    return !command.empty() && command.size() <= command_max &&
           !history::looks_secret(command, patterns);
}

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

std::string share_msg_text(const Share_Msg& m) {
    std::string out = "h:{\"d\":";
    base::json_quote(out, m.d);
    out += ",\"t\":";
    base::json_quote(out, m.t);
    out += ",\"f\":";
    base::json_quote(out, m.f);
    out += ",\"e\":" + std::to_string(m.e) + ",\"s\":" + std::to_string(m.s) +
           ",\"l\":" + std::to_string(m.l) + ",\"x\":" + (m.x ? "true" : "false") + "}";
    return out;
}

bool share_msg_read(std::string_view json, Share_Msg* out) {
    base::Json v;
    if (!base::json_read(json, &v) || v.kind != base::Json::Kind::Object) return false;
    auto text = [&](const char* name, std::string* to) {
        const base::Json* m = v.member(name);
        if (!m || m->kind != base::Json::Kind::String) return false;
        *to = m->text;
        return true;
    };
    auto number = [&](const char* name, int64_t* to) {
        const base::Json* m = v.member(name);
        if (!m || m->kind != base::Json::Kind::Number || !m->integral) return false;
        *to = m->integer;
        return true;
    };
    Share_Msg m;
    int64_t e = 0;
    if (!text("d", &m.d) || !text("t", &m.t) || !text("f", &m.f) || !number("e", &e) ||
        !number("s", &m.s) || !number("l", &m.l) || e < INT32_MIN || e > INT32_MAX)
        return false;
    m.e = (int32_t)e;
    const base::Json* x = v.member("x");
    m.x = x && x->kind == base::Json::Kind::Bool && x->flag;
    *out = std::move(m);
    return true;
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

void history_share_set(App& app, bool on, bool ready, const std::string& device,
                       void (*post)(std::string text)) {
    History_Shared& shared = rec(app);
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.share_on = on;
    shared.share_ready = on && ready && !device.empty();
    if (shared.device != device) shared.device = device;
    shared.post = post;
}

void history_share_forget(void* app, const std::string& command) {
    History_Shared& shared = rec(*static_cast<App*>(app));
    Share_Msg m;
    void (*post)(std::string text) = nullptr;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.share_on || !shared.share_ready) return;
        post = shared.post;
        m.d = shared.device;
    }
    if (!post) return;
    m.t = command;
    m.x = true;
    post(share_msg_text(m));
}

void history_share_incoming(App& app, std::string_view json) {
    History_Shared& shared = rec(app);
    Share_Msg m;
    if (!share_msg_read(json, &m) || m.t.empty()) return;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (!shared.share_on || m.d == shared.device || !shared.running.load()) return;
        if (shared.share_in.size() >= jobs_max) shared.share_in.erase(shared.share_in.begin());
        shared.share_in.push_back(std::move(m));
    }
    shared.wake.notify_one();
}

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

std::string history_trouble_take(App& app) {
    History_Shared& shared = rec(app);
    std::lock_guard<std::mutex> hold(shared.lock);
    return std::exchange(shared.trouble, std::string());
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
        shared.output_exists.store(-1);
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
    hpn_start(history_lend, &app, main_wake, history_share_forget);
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

history::Patterns history_secret_patterns(App& app) {
    History_Shared& shared = rec(app);
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.patterns;
}

void history_patterns_apply(App& app) {
    History_Shared& shared = rec(app);
    std::lock_guard<std::mutex> hold(shared.lock);
    shared.patterns = patterns_of(app.settings.vars.hist_patterns);
}

jump::Jump_Worker* jump_worker(App& app) { return rec(app).jumps; }

void folder_visit(App& app, std::string_view folder) { jump::jump_visit(rec(app).jumps, folder); }

bool history_output_kept(App& app) {
    History_Shared& shared = rec(app);
    if (!shared.running.load()) return false;
    if (int seen = shared.output_exists.load(); seen >= 0) return seen == 1;
    // Before the worker's first look, the store's folder is the best guess.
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
    Split_Ctl& sc = split_ctl(app.ctl.splits, split);
    for (const term::Cmd_Event& ev : events) {
        if (!ev.finished) {
            sc.run_started_ns = ev.time_ns, sc.run_ended_ns = 0, sc.run_status = -1;
            continue;
        }
        sc.run_ended_ns = ev.time_ns > 0 ? ev.time_ns : base::wall_ns();
        sc.run_status = (int32_t)ev.exit_code;
    }
    // The commands ran in the split's folder on this computer, as its last report made it: a
    // report from another computer (a shell over ssh) leaves it as it was.
    std::string folder;
    for (Pane* p : app.wins.panes)
        if (p->id == split) {
            command_notices(app, *p, events);
            osc7_split(app, p);
            folder = p->folder;
        }
    History_Shared& shared = rec(app);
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

std::string screen_text_redacted(App& app, term::Session& s) {
    term::Snapshot snap;
    view_copy(s, snap);
    std::string out;
    if (snap.cells.len >= snap.rows * snap.cols) {
        static const term::Grapheme_Pool no_clusters;
        const term::Grapheme_Pool& pool = snap.graphemes ? *snap.graphemes : no_clusters;
        std::vector<uint8_t> masked;
        secret_rows_of(snap, patterns_of(app.settings.vars.hist_patterns), masked);
        size_t kept = 0; // up to the end of the last row with text
        for (int64_t r = 0; r < snap.rows; ++r) {
            // Every row of a secret line, the rows it wraps over too, is the notice: the text
            // keeps a line a row, as the screen has them.
            if (masked[(size_t)r]) {
                out += std::string(history::secret_notice) + "\n";
                kept = out.size();
                continue;
            }
            std::string row = screen_text(snap.cells.data + r * snap.cols, 1, snap.cols, pool);
            out += row.empty() ? std::string("\n") : row;
            if (!row.empty()) kept = out.size();
        }
        out.resize(kept);
    }
    term::snapshot_free(snap);
    return out;
}

} // namespace app
