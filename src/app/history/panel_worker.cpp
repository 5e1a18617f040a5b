// The history panel's search worker: the job queue, the thread that takes it a batch at a time
// (the newest search of a batch runs, earlier ones are skipped), the jobs against the lent
// history, and the two slots the main loop takes.
// Covered by src/app/history/test/panel_worker_test.cpp.
#include "src/app/history/panel_worker.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "base/clock.h"
#include "base/utf8.h"
#include "history/gitinfo.h"
#include "history/outindex.h"
#include "history/search.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// Rows a search hands back at most.
constexpr size_t panel_rows_max = 200;

// The lock guards stop, the job queue and the two result slots with their ready flags. The
// callbacks and lend_user are set before the thread starts and never change afterwards, so the
// thread reads them without the lock; woken is atomic for the same reason.
struct Panel_Worker {
    std::mutex lock;
    std::condition_variable wake_up;
    std::thread thread;
    bool stop = false;
    std::vector<Hpn_Job> jobs;
    bool results_ready = false;
    Hpn_Results results;
    bool output_ready = false;
    std::string output;
    std::atomic<uint8_t> woken{0};
    Lend_Fn lend = nullptr;
    void* lend_user = nullptr;
    void (*wake)() = nullptr;
    Forget_Share_Fn share = nullptr;
};

// Null while no worker runs, which turns pushes into nothing and takes into false. It is read
// without a lock, so starting and stopping must not overlap with the other calls.
Panel_Worker* worker = nullptr;

// What the worker keeps between its jobs.
struct Worker_Caches {
    // Touched by the worker thread alone, so none of it needs a lock.
    history::Search_State search;
    history::Git_Cache git;
    content::Index* reader = nullptr;
};

// Travels through the lend function's void pointer: run_job fills it while the history is lent,
// and run_one publishes from it after the loan has ended.
struct Pass {
    const Hpn_Job* job;
    Worker_Caches* caches;
    Hpn_Results out;
    std::string fetched;
};

// One line of plain text: control bytes and DEL become spaces.
void flatten(std::string& s) {
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would otherwise
    // count as below 32. One byte replaces one byte, so the spans of a snippet keep their places.
    for (char& c : s)
        if ((unsigned char)c < 32 || (unsigned char)c == 127) c = ' ';
}

void search_output(Pass& p, history::History& h, history::Out_Store* out) {
    std::string_view q = base::utf8_trim_white_space(p.job->query);
    if (!out || q.empty()) return;
    outindex::search_rows(p.caches->reader, *out, h.index, q, panel_rows_max, p.out.rows);
    for (history::Result_Row& r : p.out.rows) {
        flatten(r.snippet);
        // The start is clamped first and the end then kept at or after it: in a snippet of 10
        // bytes, (8, 14) becomes (8, 10) and (12, 5) becomes (10, 10).
        for (auto& [a, b] : r.spans) {
            a = std::clamp<int64_t>(a, 0, int64_t(r.snippet.size()));
            b = std::clamp<int64_t>(b, a, int64_t(r.snippet.size()));
        }
        // Pins belong to the unique command, not to the run, so the way goes from run id to row to
        // unique; a run the index does not know keeps its pinned value.
        auto at = h.index.by_id.find(r.run_id);
        if (at != h.index.by_id.end() && at->second < h.index.rows.size()) {
            uint32_t u = h.index.rows[at->second].unique;
            if (u < h.index.uniques.size()) r.pinned = h.index.uniques[u].pinned;
        }
    }
    // Counts just the rows handed back, while a command search reports a total of its own.
    p.out.total = int64_t(p.out.rows.size());
}

void run_job(void* data, history::History& h, history::Out_Store* out) {
    Pass& p = *static_cast<Pass*>(data);
    const Hpn_Job& j = *p.job;
    history::history_refresh(h);
    history::Run_Record none;
    switch (j.kind) {
    case Job_Kind::Search: {
        if (j.output_mode) {
            search_output(p, h, out);
            return;
        }
        history::Search_Context ctx;
        ctx.folder = j.folder;
        ctx.repository = history::git_info(p.caches->git, j.folder, base::monotonic_ns()).root;
        ctx.split = uint32_t(j.split_id);
        ctx.now = j.now;
        uint64_t total = 0;
        p.out.rows = history::search_rows(h.index, p.caches->search, j.query, ctx, j.filters,
                                          panel_rows_max, &total);
        p.out.total = int64_t(total);
        return;
    }
    case Job_Kind::Forget:
        history::write_record(h, history::Record_Kind::Forget, none, history::command_key(j.text));
        // The forgotten runs' output goes at once, not with the recorder's next pass.
        if (out && !h.index.killed_ids.empty())
            history::output_forget_ids(*out, h.index.killed_ids);
        // The recorder's output upkeep works off this same list under the same lock, so it does
        // not see these ids again.
        h.index.killed_ids.clear();
        return;
    case Job_Kind::Pin:
        history::write_record(h, j.pin ? history::Record_Kind::Pin : history::Record_Kind::Unpin,
                              none, history::command_key(j.text));
        return;
    case Job_Kind::Fetch_Output:
        // Text is left only after a successful read, because run_one takes an empty string to mean
        // there is nothing to publish.
        if (out && !history::output_read(*out, j.run_id, p.fetched)) p.fetched.clear();
        return;
    }
}

void published(Panel_Worker* w) {
    // Set before the wake call, so that the frame it brings about finds the flag.
    w->woken.exchange(1);
    if (w->wake) w->wake();
}

void run_one(Panel_Worker* w, Worker_Caches& caches, const Hpn_Job& job) {
    Pass p{&job, &caches, {}, {}};
    bool lent = w->lend && w->lend(w->lend_user, run_job, &p);
    // Runs after the loan has ended, so the recorder's lock is not held while the forget is passed
    // on.
    if (job.kind == Job_Kind::Forget && lent && w->share) w->share(w->lend_user, job.text);
    if (job.kind == Job_Kind::Search) {
        // Without a history yet the answer is empty, but it is an answer.
        p.out.generation = job.generation;
        p.out.keep_chosen = job.keep_chosen;
        if (!lent) p.out = {{}, 0, job.generation, job.keep_chosen};
        {
            std::lock_guard<std::mutex> hold(w->lock);
            // An earlier answer not yet taken is replaced; the generation tells the main loop
            // which search this one belongs to.
            w->results = std::move(p.out);
            w->results_ready = true;
        }
        published(w);
    } else if (job.kind == Job_Kind::Fetch_Output && lent && !p.fetched.empty()) {
        {
            std::lock_guard<std::mutex> hold(w->lock);
            w->output = std::move(p.fetched);
            w->output_ready = true;
        }
        published(w);
    }
}

void worker_main(Panel_Worker* w) {
    Thread_Start started("history panel"); // its name and a stack for the crash handler
    Worker_Caches caches;
    for (;;) {
        std::vector<Hpn_Job> batch;
        bool stop = false;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            w->wake_up.wait(hold, [&] { return w->stop || !w->jobs.empty(); });
            // Taking the whole queue at once lets the main loop go on pushing while these jobs
            // run.
            batch = std::exchange(w->jobs, {});
            stop = w->stop;
        }
        // The batch size stands for no search. With Search, Pin, Search, Forget it ends as 2, so
        // jobs 1, 2 and 3 run and job 0 is skipped.
        size_t last_search = batch.size();
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i].kind == Job_Kind::Search) last_search = i;
        for (size_t i = 0; i < batch.size(); ++i)
            if (batch[i].kind != Job_Kind::Search || i == last_search) run_one(w, caches, batch[i]);
        // Tested after the batch, so a forget or pin queued before the stop is still carried out.
        if (stop) break;
    }
    outindex::reader_close(caches.reader);
}

} // namespace

bool hpn_start(Lend_Fn lend, void* lend_user, void (*wake)(), Forget_Share_Fn share) {
    // A second start keeps the running worker and its first callbacks.
    if (worker) return true;
    auto* w = new Panel_Worker;
    w->lend = lend;
    w->lend_user = lend_user;
    w->wake = wake;
    w->share = share;
    try {
        w->thread = std::thread(worker_main, w);
    } catch (...) {
        delete w;
        return false;
    }
    // Set only once the thread exists, so a failed start leaves the other calls doing nothing.
    worker = w;
    return true;
}

void hpn_push(Hpn_Job job) {
    if (!worker) return;
    std::lock_guard<std::mutex> hold(worker->lock);
    try {
        worker->jobs.push_back(std::move(job));
    } catch (...) {
        return; // out of memory: the job is left out
    }
    worker->wake_up.notify_one();
}

bool hpn_take_results(Hpn_Results* out) {
    if (!worker) return false;
    std::lock_guard<std::mutex> hold(worker->lock);
    if (!worker->results_ready) return false;
    worker->results_ready = false;
    *out = std::exchange(worker->results, {});
    return true;
}

bool hpn_take_output(std::string* text) {
    if (!worker) return false;
    std::lock_guard<std::mutex> hold(worker->lock);
    if (!worker->output_ready) return false;
    worker->output_ready = false;
    *text = std::exchange(worker->output, {});
    return true;
}

// Reads and clears in one step. Several publications between two calls give a single true, and it
// does not say which slot was filled.
bool hpn_wake_take() { return worker && worker->woken.exchange(0) == 1; }

void hpn_stop() {
    Panel_Worker* w = worker;
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
        w->wake_up.notify_one();
    }
    // Joined without the lock, which the worker still needs to see the stop and to publish its
    // last jobs. Until this returns the callbacks can still be called, so what they use must still
    // exist.
    if (w->thread.joinable()) w->thread.join();
    worker = nullptr;
    delete w; // the queue and the slots go with it
}

} // namespace app
