// The worker pool. Covered by kivofind/content/test/query_test.cpp.
#include "kivofind/content/par.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cpu.h"

namespace content {

namespace {

struct Par_Task {
    Par_Job job;
    void* data;
    int64_t index;
    std::atomic<int64_t>* remaining;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Par_Task> tasks;
    bool started = false;
};

Pool& pool() {
    static Pool* p = new Pool; // lives until the process ends; workers are never joined
    return *p;
}

void run(const Par_Task& t) {
    t.job(t.data, t.index);
    t.remaining->fetch_sub(1, std::memory_order_acq_rel);
}

void worker() {
    Pool& p = pool();
    for (;;) {
        std::unique_lock<std::mutex> g(p.mutex);
        p.wake.wait(g, [&] { return !p.tasks.empty(); });
        Par_Task t = p.tasks.back();
        p.tasks.pop_back();
        g.unlock();
        run(t);
    }
}

void start(Pool& p) {
    p.started = true;
    p.tasks.reserve(64);
    for (int i = par_workers(base::cpus_allowed()); i > 0; --i) {
        try {
            std::thread(worker).detach();
        } catch (...) {
            // a thread that cannot be made leaves the pool smaller
        }
    }
}

} // namespace

int par_workers(int processors) {
    const int n = processors < 2 ? 2 : processors > 16 ? 16 : processors;
    return n - 1;
}

void par_run(int64_t n, void* data, Par_Job job) {
    if (n <= 0) return;
    if (n == 1) {
        job(data, 0);
        return;
    }
    std::atomic<int64_t> remaining{n - 1};
    Pool& p = pool();
    {
        std::lock_guard<std::mutex> g(p.mutex);
        if (!p.started) start(p);
        for (int64_t i = 1; i < n; ++i) p.tasks.push_back({job, data, i, &remaining});
    }
    // One worker woken per task: waking them all cost each query a round of needless switches.
    for (int64_t i = 1; i < n; ++i) p.wake.notify_one();
    job(data, 0);
    // Help with queued work (ours or another caller's) until our own tasks are done.
    while (remaining.load(std::memory_order_acquire) > 0) {
        Par_Task t;
        bool got = false;
        {
            std::lock_guard<std::mutex> g(p.mutex);
            if (!p.tasks.empty()) {
                t = p.tasks.back();
                p.tasks.pop_back();
                got = true;
            }
        }
        if (got) run(t);
        else std::this_thread::yield();
    }
}

} // namespace content
