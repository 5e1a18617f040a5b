// The jump worker: visits queued by the window, recorded and saved by a thread of their own.
// Covered by history/test/jump_test.cpp.
#include "history/jump_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/signal_stack.h"
#include "history/jump.h"

namespace jump {

// Keeps a folder table on one background thread and lets other threads reach it only through this
// record. jump_visit and jump_ask store their input under the lock and wake the thread;
// worker_main takes it out under the lock, then records, resolves and saves without it, so callers
// do not wait for the disk. Answers come back through the same record, matched to asks by number.
// jump_worker_stop must be the last call, since it joins the thread and frees the record.
struct Jump_Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    std::vector<std::string> visits;
    std::string data_dir;
    int64_t gap_ns = save_gap_ns;
    std::atomic<int64_t> saves{0};
    Index_Ask index = nullptr;
    void (*answered)() = nullptr;
    // The pending ask and the latest answer.
    std::vector<std::string> ask_words;
    std::string ask_folder;
    bool ask_child = false, asked = false;
    uint64_t ask_number = 0, answer_number = 0;
    std::vector<std::string> answer;
    bool answer_fresh = false;
    int64_t answer_ns = 0; // the worker's time on the latest answer, from taking its ask
};

namespace {

// The file's modification time in nanoseconds; 0 when it cannot be examined.
int64_t file_time(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Stores the folders only if their ask is still the latest; a result overtaken by a newer ask is
// dropped without a callback.
void answer(Jump_Worker* w, uint64_t number, const std::vector<std::string>& folders,
            int64_t elapsed_ns) {
    {
        std::lock_guard<std::mutex> hold(w->lock);
        if (number != w->ask_number) return; // a newer ask waits
        w->answer = folders;
        w->answer_number = number;
        w->answer_ns = elapsed_ns;
        w->answer_fresh = true;
    }
    // Called after the lock is released, so the callback may itself call jump_answer_take, which
    // locks the same mutex.
    if (w->answered) w->answered();
}

void worker_main(Jump_Worker* w) {
    base::Signal_Stack crash_stack; // the crash report still runs when this stack runs out
    Jump_DB db = load(w->data_dir);
    int64_t seen_time = file_time(db.file_path);
    int64_t last_save = base::monotonic_ns();
    bool dirty = false;
    // The turn that sees stop still runs the whole body, so queued visits, a pending ask and
    // unsaved changes are handled before the thread ends.
    for (bool woke = true; woke;) {
        std::vector<std::string> visits, words;
        std::string folder;
        bool asked = false, child = false;
        uint64_t number = 0;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            // stop is tested before waiting because its notification may have come while the
            // thread was busy.
            if (!w->stop) {
                // dirty is part of the condition so that an unsaved table goes on to the timed
                // wait instead of sleeping until the next visit.
                w->wake.wait(hold,
                             [&] { return w->stop || !w->visits.empty() || w->asked || dirty; });
                // Unsaved changes and nothing new: wait out the rest of the gap.
                if (!w->stop && dirty && w->visits.empty() && !w->asked)
                    w->wake.wait_for(hold, std::chrono::nanoseconds(w->gap_ns));
            }
            woke = !w->stop;
            visits.swap(w->visits);
            asked = std::exchange(w->asked, false);
            if (asked) {
                words = w->ask_words;
                folder = w->ask_folder;
                child = w->ask_child;
                number = w->ask_number;
            }
        }
        // Another program's save is taken up while nothing here is unsaved.
        if (!dirty && !db.file_path.empty()) {
            int64_t t = file_time(db.file_path);
            // Any difference counts, not just a later time, so a file replaced by an older one is
            // read too. The time is taken before the load: a write landing in between shows up as
            // another difference on the next turn.
            if (t != seen_time) {
                db = load(w->data_dir);
                seen_time = t;
            }
        }
        int64_t now = int64_t(std::time(nullptr));
        // |= does not short-circuit, so add runs for each visit even when dirty is already true.
        // Visits go in before the ask is resolved, so its answer can include them.
        for (const std::string& v : visits) dirty |= add(db, v, now);
        if (asked) {
            // The table answers at once; the file-search service may complete a short list.
            const int64_t t0 = base::monotonic_ns();
            std::vector<std::string> first =
                resolve(db, words, folder, child, answer_max, now, nullptr, list_child_scan);
            answer(w, number, first, base::monotonic_ns() - t0);
            // With answer_max 6, a first list of 2 folders leads to a second pass with the
            // service, while a full 6 does not. The second answer carries the same number and is
            // published only if it differs.
            if (w->index && first.size() < answer_max && !words.empty()) {
                std::vector<std::string> more =
                    resolve(db, words, folder, child, answer_max, now, w->index, list_child_scan);
                if (more != first) answer(w, number, more, base::monotonic_ns() - t0);
            }
        }
        // With a 2 s gap and the last save at 10 s, a change at 11 s stays unsaved until a turn at
        // 12 s or later; stopping saves regardless of the gap.
        if (dirty && (!woke || base::monotonic_ns() - last_save >= w->gap_ns)) {
            save(db);
            w->saves++;
            // Remembers the file time after this save, so it is not mistaken for another
            // program's.
            seen_time = file_time(db.file_path);
            last_save = base::monotonic_ns();
            dirty = false;
        }
    }
}

} // namespace

Jump_Worker* jump_worker_start(const std::string& data_dir, int64_t gap_ns, Index_Ask index,
                               void (*answered)()) {
    auto* w = new Jump_Worker;
    // The settings are filled in before the thread starts and not changed afterwards, so the
    // worker reads them without the lock.
    w->data_dir = data_dir;
    w->gap_ns = gap_ns;
    w->index = index;
    w->answered = answered;
    try {
        w->thread = std::thread(worker_main, w);
    } catch (...) {
        delete w;
        return nullptr;
    }
    return w;
}

void jump_visit(Jump_Worker* w, std::string_view path) {
    if (!w || path.empty()) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->visits.emplace_back(path);
    }
    w->wake.notify_one();
}

// There is a single slot for asks: if 7 and 8 both arrive before the worker wakes, only 8 is
// resolved. Numbers start at 1, which leaves 0 to mean no worker.
uint64_t jump_ask(Jump_Worker* w, std::vector<std::string> words, std::string folder, bool child) {
    if (!w) return 0;
    uint64_t number;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->ask_words = std::move(words);
        w->ask_folder = std::move(folder);
        w->ask_child = child;
        number = ++w->ask_number;
        w->asked = true;
    }
    w->wake.notify_one();
    return number;
}

bool jump_answer_take(Jump_Worker* w, uint64_t number, std::vector<std::string>* folders,
                      int64_t* elapsed_ns) {
    if (!w) return false;
    std::lock_guard<std::mutex> hold(w->lock);
    // On false the output arguments are left untouched, and a fresh answer to another number stays
    // in place.
    if (!w->answer_fresh || w->answer_number != number) return false;
    w->answer_fresh = false;
    *folders = w->answer;
    if (elapsed_ns) *elapsed_ns = w->answer_ns;
    return true;
}

void jump_worker_stop(Jump_Worker* w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
    }
    w->wake.notify_one();
    // The join also waits for an ask in progress and its callback, so the caller must not hold a
    // lock the callback needs. Only after it is the record free of other users and can be deleted.
    if (w->thread.joinable()) w->thread.join();
    delete w;
}

// The counter is atomic, so it can be read without the lock while the worker is saving.
int64_t jump_worker_saves(Jump_Worker* w) { return w ? w->saves.load() : 0; }

} // namespace jump
