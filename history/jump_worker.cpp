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
#include <vector>

#include "history/jump.h"

namespace jump {

struct Jump_Worker {
    std::mutex lock;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
    std::vector<std::string> visits;
    std::string data_dir;
    int64_t gap_ns = save_gap_ns;
    std::atomic<int64_t> saves{0};
};

namespace {

int64_t monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The file's modification time in nanoseconds; 0 when it cannot be examined.
int64_t file_time(const std::string& path) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) return 0;
    return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

void worker_main(Jump_Worker* w) {
    Jump_DB db = load(w->data_dir);
    int64_t seen_time = file_time(db.file_path);
    int64_t last_save = monotonic_ns();
    bool dirty = false;
    for (bool woke = true; woke;) {
        std::vector<std::string> visits;
        {
            std::unique_lock<std::mutex> hold(w->lock);
            if (!w->stop) {
                w->wake.wait(hold, [&] { return w->stop || !w->visits.empty() || dirty; });
                // Unsaved changes and nothing new: wait out the rest of the gap.
                if (!w->stop && dirty && w->visits.empty())
                    w->wake.wait_for(hold, std::chrono::nanoseconds(w->gap_ns));
            }
            woke = !w->stop;
            visits.swap(w->visits);
        }
        // Another program's save is taken up while nothing here is unsaved.
        if (!dirty && !db.file_path.empty()) {
            int64_t t = file_time(db.file_path);
            if (t != seen_time) {
                db = load(w->data_dir);
                seen_time = t;
            }
        }
        int64_t now = int64_t(std::time(nullptr));
        for (const std::string& v : visits) dirty |= add(db, v, now);
        if (dirty && (!woke || monotonic_ns() - last_save >= w->gap_ns)) {
            save(db);
            w->saves++;
            seen_time = file_time(db.file_path);
            last_save = monotonic_ns();
            dirty = false;
        }
    }
}

} // namespace

Jump_Worker* jump_worker_start(const std::string& data_dir, int64_t gap_ns) {
    auto* w = new Jump_Worker;
    w->data_dir = data_dir;
    w->gap_ns = gap_ns;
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

void jump_worker_stop(Jump_Worker* w) {
    if (!w) return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stop = true;
    }
    w->wake.notify_one();
    if (w->thread.joinable()) w->thread.join();
    delete w;
}

int64_t jump_worker_saves(Jump_Worker* w) { return w ? w->saves.load() : 0; }

} // namespace jump
