// The pool's worker (one helper, one job at a time), its deadline watch, starting and stopping
// helpers, and the bounded reads of a helper's answers.
// Covered by sandbox/test/sandbox_test.cpp.
#include "sandbox/pool.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sched.h>
#include <semaphore>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "proc/proc.h"

namespace sandbox {

namespace {

// Runs jobs from any number of calling threads through one helper process, one after another. A
// caller pushes its job onto a lock-free inbox and sleeps on a semaphore of its own; the worker
// thread moves the inbox into a queue, starts a helper if there is none, writes the request, reads
// the answer and wakes the caller. Reads poll against the deadline by themselves, while a write
// can block, so a second thread kills the helper when a write outlasts its deadline. A helper that
// fails a job is dropped, and a later job starts another. Closing sets a flag, waits for callers
// to finish pushing, kills the helper and ends what is left.
constexpr int64_t kMib = int64_t(1) << 20;
constexpr int64_t kDefault_Mem_Mib = 1024;
constexpr int64_t kDefault_Fetch_Mib = 512;
// Idle polls between two looks at the helper's resident memory.
constexpr int kMemory_Check_Polls = 32;
// Idle polls that only yield the processor before each later one sleeps 1 ms.
constexpr int kYield_Polls = 64;
constexpr int64_t kStop_Wait_Ns = 300 * int64_t(1000000);
constexpr int kAnswer_Pipe_Bytes = 1 << 20;

// Resident bytes of a process from /proc/<pid>/statm; -1 when unreadable.
int64_t resident_bytes(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[64];
    // One byte of the buffer is kept back for the terminating zero that strtoll needs.
    ssize_t n = read(fd, buf, 63);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = 0;
    char* end = nullptr;
    // The first number, the total size, is parsed only to find where the second, the resident
    // pages, begins.
    std::strtoll(buf, &end, 10);
    if (end == buf) return -1;
    char* end2 = nullptr;
    long long pages = std::strtoll(end, &end2, 10);
    if (end2 == end || pages < 0) return -1;
    // Pages are counted as 4096 bytes: a line starting "5000 1200" gives 1200 * 4096 = 4915200.
    return int64_t(pages) * 4096;
}

// Only sends the signal and leaves running set, so that helper_stop still reaps the process; until
// then its pid cannot pass to another process. The pid test matters because kill with 0 or a
// negative number signals whole groups.
void kill_helper(Helper& h) {
    if (h.running && h.pid >= 1) kill(h.pid, SIGKILL);
}

} // namespace

// Alternates a poll that does not wait with checks of cancel, deadline and memory. Deadline and
// Over_Memory have already sent the kill, Cancelled and Broken have not; in no case is the helper
// reaped or its pipes closed here, which is left to the caller. On anything but Done, buf may be
// partly filled.
Read_Code helper_read(Helper& h, uint8_t* buf, size_t n, int64_t deadline,
                      const std::atomic<bool>* cancel) {
    if (h.answers < 0) return Read_Code::Broken;
    int idle = 0;
    size_t got = 0;
    while (got < n) {
        pollfd p{h.answers, POLLIN, 0};
        int r = poll(&p, 1, 0);
        // Readable bytes come before the hang-up test below, since a helper that has exited may
        // have left the end of its answer in the pipe.
        if (r > 0 && (p.revents & POLLIN)) {
            ssize_t k = read(h.answers, buf + got, n - got);
            if (k < 0 && errno == EINTR) continue;
            // A read of 0 is the end of the stream: the helper closed its output before all n
            // bytes came.
            if (k <= 0) return Read_Code::Broken;
            got += size_t(k);
            // The idle count starts again after bytes came: a large answer streams through a
            // pipe of 64 KiB, and sleeping 1 ms each time it runs dry held it to 64 MB/s.
            idle = 0;
            continue;
        }
        if (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Read_Code::Broken;
        if (cancel && cancel->load()) return Read_Code::Cancelled;
        if (base::monotonic_ns() >= deadline) {
            kill_helper(h);
            return Read_Code::Deadline;
        }
        ++idle;
        // The first look comes at idle poll 32, before any sleep; from poll 64 on each round
        // sleeps 1 ms, so looks are then roughly 32 ms apart.
        if (idle % kMemory_Check_Polls == 0) {
            int64_t bytes = resident_bytes(h.pid);
            // An unreadable size (-1) does not count as over the ceiling.
            if (bytes >= 0 && bytes > h.mem_limit_mib * kMib) {
                kill_helper(h);
                return Read_Code::Over_Memory;
            }
        }
        if (idle < kYield_Polls) sched_yield();
        else usleep(1000);
    }
    return Read_Code::Done;
}

// Closing the pipes first lets a helper waiting for a request see the end of its input and exit by
// itself. The descriptors become -1 and running false, so a second call does nothing.
void helper_stop(Helper& h) {
    if (h.requests >= 0) close(h.requests);
    if (h.answers >= 0) close(h.answers);
    h.requests = h.answers = -1;
    if (h.running && h.pid > 0) {
        int st;
        const int64_t end = base::monotonic_ns() + kStop_Wait_Ns;
        pid_t r;
        while ((r = waitpid(h.pid, &st, WNOHANG)) == 0 && base::monotonic_ns() < end) usleep(1000);
        if (r == 0) {
            kill(h.pid, SIGKILL);
            // After SIGKILL this wait blocks until the process is reaped, so no zombie stays
            // behind; a signal that interrupts it only starts it again.
            while (waitpid(h.pid, &st, 0) < 0 && errno == EINTR) {}
        }
    }
    h.running = false;
}

// Allocated by job_make and deleted by finish. The borrowed data stays valid because the caller is
// blocked in job_make until then.
struct Job {
    Job* next = nullptr;
    std::string path;
    Job_Spec spec;             // name and text owned here, data borrowed from the caller
    std::vector<uint8_t> room; // the caller's memory for the answer's data
    int64_t deadline = 0;
    struct Wait* waiter = nullptr;
};

// Lives on the stack of job_make, so it is gone soon after done is released.
struct Wait {
    std::binary_semaphore done{0};
    Status status = Status::Ok;
    Answer answer;
};

// While the worker thread runs, it alone replaces the helper, so it reads helper and
// helper_present without the lock and takes it to change them. Other threads hold the lock to look
// at the helper or signal it.
struct Worker {
    std::thread thread;
    Helper helper;
    bool helper_present = false;
    int64_t last_failed_start = 0;
    std::mutex mutex; // the helper, against the watch thread and pool_free
    // Deadline of the write under way, 0 when there is none.
    std::atomic<int64_t> write_deadline{0};
    std::atomic<bool> timed_out{false};
};

struct Pool_State {
    std::vector<std::string> argv;
    int32_t version = 1;
    int64_t mem_limit_mib = kDefault_Mem_Mib;
    Level min_level = Level::Partial;
    std::vector<std::string> env;
    Fetcher fetcher;
    Worker worker;
    std::thread watch_thread;
    std::atomic<Job*> inbox{nullptr};
    std::mutex mutex; // queue
    std::deque<Job*> queue;
    std::counting_semaphore<> wake{0};
    std::atomic<bool> closing{false};
    std::atomic<int> callers_inside{0};
};

namespace {

// The release must come last: the caller may return at once, and its Wait goes with it.
void finish(Job* job, Status status, Answer answer) {
    Wait* w = job->waiter;
    w->status = status;
    w->answer = std::move(answer);
    delete job;
    w->done.release();
}

// Callers push at the head, so the inbox holds the newest job first: jobs 1, 2, 3 are found as 3,
// 2, 1. Reversing the list before appending serves them in the order they were pushed. Needs
// p.mutex held, for the queue.
void take_inbox(Pool_State& p) {
    Job* head = p.inbox.exchange(nullptr);
    Job* reversed = nullptr;
    while (head) {
        Job* next = head->next;
        head->next = reversed;
        reversed = head;
        head = next;
    }
    for (; reversed; reversed = reversed->next) p.queue.push_back(reversed);
}

// The lock is held until the process is reaped, so that no other thread signals a pid that has
// already been given back.
void drop_helper(Worker& w) {
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.helper_present) return;
    helper_stop(w.helper);
    w.helper_present = false;
}

Status status_of(Read_Code c) {
    switch (c) {
    case Read_Code::Deadline: return Status::Timeout;
    case Read_Code::Over_Memory: return Status::Over_Memory;
    case Read_Code::Cancelled: return Status::Closing;
    // Broken ends up here: the stream closed or failed while an answer was still expected.
    default: return Status::Crashed;
    }
}

// Publishes a helper only after its sandbox level and its protocol version have both been
// accepted. A failed spawn or handshake starts the pause, in which further jobs fail at once
// instead of each waiting for another start.
bool start_helper(Pool_State& p) {
    Worker& w = p.worker;
    const int64_t now = base::monotonic_ns();
    if (w.last_failed_start && now - w.last_failed_start < restart_pause_ns) return false;
    signal(SIGPIPE, SIG_IGN); // a write to a dead helper must fail, not end us
    int to[2], from[2];
    if (pipe2(to, O_CLOEXEC) != 0) return false;
    if (pipe2(from, O_CLOEXEC) != 0) {
        close(to[0]);
        close(to[1]);
        return false;
    }
    // Answers of megabytes (pictures) cross in fewer turns through a larger pipe; where the
    // system does not allow it the pipe stays as it is.
    fcntl(from[0], F_SETPIPE_SZ, kAnswer_Pipe_Bytes);
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = 0;
    // The list is the helper's whole environment, an empty list an empty one: the parent's
    // own (its tokens and keys among it) never reaches a process that reads hostile input.
    bool started = proc::spawn(p.argv, &p.env, {}, to[0], from[1], null_fd, &pid);
    // Our copies of the helper's ends must go: while we held the write end of its answers, its
    // death would never show as the end of the stream.
    close(to[0]);
    close(from[1]);
    if (null_fd >= 0) close(null_fd);
    Helper h;
    h.pid = pid;
    h.requests = to[1];
    h.answers = from[0];
    h.running = started;
    h.mem_limit_mib = p.mem_limit_mib;
    bool ok = started;
    uint8_t msg[8];
    if (ok) {
        // The level is checked before the version is even read; a helper less confined than
        // min_level gets no job.
        ok = helper_read(h, msg, 8, base::monotonic_ns() + handshake_ns, nullptr) ==
                 Read_Code::Done &&
             decode_sandbox_report(std::span<const uint8_t, 8>(msg, 8), &h.level) &&
             h.level >= p.min_level;
    }
    uint32_t version = 0;
    if (ok) {
        ok = helper_read(h, msg, 8, base::monotonic_ns() + handshake_ns, &p.closing) ==
                 Read_Code::Done &&
             decode_protocol_version(std::span<const uint8_t, 8>(msg, 8), &version) &&
             version == uint32_t(p.version);
    }
    if (!ok) {
        helper_stop(h);
        w.last_failed_start = base::monotonic_ns();
        return false;
    }
    // Until here the helper was known to this function alone; from now on the watch thread and
    // pool_free can see and kill it.
    std::lock_guard<std::mutex> lock(w.mutex);
    w.helper = h;
    w.helper_present = true;
    w.last_failed_start = 0;
    return true;
}

// A helper with output waiting between jobs, or one that has gone, is not used again.
bool helper_clean(Helper& h) {
    pollfd pf{h.answers, POLLIN, 0};
    int r = poll(&pf, 1, 0);
    // poll reports a hang-up without being asked to, so a helper that has exited gives 1 just as
    // stray output does; only 0 means alive and silent.
    return r == 0;
}

// Context for the channel functions below. The deadline is the whole job's, not a fresh one for
// each read or write.
struct Job_Io {
    Pool_State* pool;
    int64_t deadline;
};

Status io_read(void* ctx, uint8_t* buf, size_t n) {
    Job_Io* io = static_cast<Job_Io*>(ctx);
    Read_Code c = helper_read(io->pool->worker.helper, buf, n, io->deadline, &io->pool->closing);
    return c == Read_Code::Done ? Status::Ok : status_of(c);
}

bool io_write(void* ctx, const uint8_t* buf, size_t n) {
    Job_Io* io = static_cast<Job_Io*>(ctx);
    Worker& w = io->pool->worker;
    // Puts the write under the watch thread's eye; without this a helper that stopped reading
    // could block the worker for good.
    w.write_deadline = io->deadline;
    bool ok = write_all(w.helper.requests, buf, n);
    w.write_deadline = 0;
    return ok;
}

// Ends the job through finish exactly once on every path. Checks that need no helper come first,
// so an expired or oversized job neither starts one nor disturbs the one running.
void serve_once(Pool_State& p, Job* job) {
    Worker& w = p.worker;
    if (p.closing) return finish(job, Status::Closing, {});
    if (base::monotonic_ns() >= job->deadline) {
        Answer queued;
        queued.status = Status::Timeout;
        // Tells the caller that the time ran out in the queue, not in the helper.
        queued.text = "queued=1\n";
        return finish(job, Status::Timeout, std::move(queued));
    }
    const uint64_t max_input = job->spec.max_input ? job->spec.max_input : default_cap;
    // Data of exactly the limit passes: with max_input 1000, 1000 bytes are sent and 1001 are
    // Too_Large.
    if (job->spec.data.size() > max_input) return finish(job, Status::Too_Large, {});
    if (w.helper_present && !helper_clean(w.helper)) drop_helper(w);
    if (!w.helper_present && !start_helper(p)) return finish(job, Status::Not_Started, {});

    std::string head = encode_request_head(job->spec);
    // Cleared before the deadline is set; the other way round could wipe out a timeout the watch
    // had just noted.
    w.timed_out = false;
    w.write_deadline = job->deadline;
    bool wrote = write_all(w.helper.requests, head.data(), head.size()) &&
                 (job->spec.data.empty() ||
                  write_all(w.helper.requests, job->spec.data.data(), job->spec.data.size()));
    w.write_deadline = 0;
    if (!wrote) {
        drop_helper(w);
        Status s = w.timed_out ? Status::Timeout : Status::Crashed;
        // Closing wins over the other status, because pool_free kills the helper and the broken
        // pipe would otherwise read as a crash.
        return finish(job, p.closing ? Status::Closing : s, {});
    }
    Job_Io io{&p, job->deadline};
    Channel ch{&io, io_read, io_write};
    Answer answer;
    // Hands the caller's old buffer to read_message, which can then fill it in place.
    answer.data = std::move(job->room);
    Status s = read_message(ch, job->spec, p.fetcher, &answer);
    if (s == Status::Ok) {
        // The helper's own Timeout answer also retires it.
        if (answer.status == Status::Timeout) drop_helper(w);
        Status st = answer.status;
        return finish(job, st, std::move(answer));
    }
    // After a failed read the position in the stream is unknown, so the next job must not share
    // this helper.
    drop_helper(w);
    finish(job, p.closing ? Status::Closing : s, {});
}

void worker_main(Pool_State* p) {
    while (!p->closing) {
        // There is one release for each job and one from pool_free. The inner loop may serve
        // several jobs on one wake-up, so a later acquire can find the queue empty, which does no
        // harm.
        p->wake.acquire();
        for (;;) {
            Job* job = nullptr;
            {
                std::lock_guard<std::mutex> lock(p->mutex);
                take_inbox(*p);
                // When closing, jobs still queued are left for pool_free to end.
                if (p->queue.empty() || p->closing) break;
                job = p->queue.front();
                p->queue.pop_front();
            }
            // Served outside the queue lock, since a job can take until its deadline.
            serve_once(*p, job);
        }
    }
}

// Wakes every 20 ms, so a write that is blocked past its deadline is cut off up to about 20 ms
// late. Killing the helper closes the pipe's read end, which makes the blocked write fail.
void watch_main(Pool_State* p) {
    Worker& w = p->worker;
    while (!p->closing) {
        std::this_thread::sleep_for(std::chrono::milliseconds(watch_period_ms));
        int64_t d = w.write_deadline;
        if (!d || base::monotonic_ns() < d) continue;
        std::lock_guard<std::mutex> lock(w.mutex);
        // The write may have ended or the helper been dropped since the look without the lock, so
        // both are tested again.
        if (w.helper_present && w.write_deadline) {
            // Set before the kill, so the worker finds it when its write fails and reports Timeout
            // rather than Crashed.
            w.timed_out = true;
            kill_helper(w.helper);
        }
    }
}

} // namespace

// Expects a pool that is not running, since state is overwritten without being freed.
bool pool_make(Pool& pool, const std::vector<std::string>& argv, int32_t version,
               const Pool_Options& options, const Pool_Config& config) {
    pool.state = nullptr;
    if (argv.empty()) return false;
    auto* p = new Pool_State;
    p->argv = argv;
    p->version = version;
    p->mem_limit_mib = options.mem_limit_mib > 0 ? options.mem_limit_mib : kDefault_Mem_Mib;
    p->env = config.env;
    p->fetcher = config.fetcher;
    if (p->fetcher.max_fetches <= 0) p->fetcher.max_fetches = 1024;
    // The default comes to 512 * 1048576 = 536870912 bytes.
    p->fetcher.max_fetch_bytes =
        uint64_t(config.max_fetch_mib > 0 ? config.max_fetch_mib : kDefault_Fetch_Mib) * kMib;
    p->worker.thread = std::thread(worker_main, p);
    p->watch_thread = std::thread(watch_main, p);
    pool.state = p;
    return true;
}

Status job_make(Pool& pool, std::string_view path, const Job_Spec& spec, int64_t deadline_ns,
                Answer* out) {
    // Taken out before the reset below, which would otherwise free the memory the answer is to
    // reuse.
    std::vector<uint8_t> room = std::move(out->data);
    *out = Answer{};
    Pool_State* p = pool.state;
    if (!p) return Status::Closing;
    // Counted before closing is tested. pool_free sets closing and then waits for the count to
    // reach 0, so a caller either sees closing or has its job in the inbox before the last sweep.
    p->callers_inside++;
    if (p->closing) {
        p->callers_inside--;
        return Status::Closing;
    }
    Wait wait;
    Job* job = new Job;
    job->path = std::string(path);
    job->spec = spec;
    job->room = std::move(room);
    job->deadline = deadline_ns;
    job->waiter = &wait;
    job->next = p->inbox.load();
    // A failed exchange stores the current head in job->next, so the empty loop retries with the
    // right link.
    while (!p->inbox.compare_exchange_weak(job->next, job)) {}
    p->wake.release();
    // The pool is not touched after this line, so it may be deleted while this caller still waits
    // on its own Wait.
    p->callers_inside--;
    wait.done.acquire();
    *out = std::move(wait.answer);
    return wait.status;
}

// The order matters: refuse new jobs, let callers finish pushing, break off the job under way,
// join both threads, then end the jobs nobody served. Only after that is the state deleted.
void pool_free(Pool& pool) {
    Pool_State* p = pool.state;
    if (!p) return;
    p->closing = true;
    while (p->callers_inside.load() != 0) sched_yield();
    {
        std::lock_guard<std::mutex> lock(p->worker.mutex);
        // Makes a blocked read or write of the worker end now instead of at the job's deadline.
        if (p->worker.helper_present) kill_helper(p->worker.helper);
    }
    // The worker may be asleep with no job; this lets it wake and see closing.
    p->wake.release();
    p->worker.thread.join();
    if (p->worker.helper_present) {
        helper_stop(p->worker.helper);
        p->worker.helper_present = false;
    }
    p->watch_thread.join();
    {
        std::lock_guard<std::mutex> lock(p->mutex);
        take_inbox(*p);
        // Each finish wakes a caller blocked in job_make, which gets Closing.
        for (Job* job : p->queue) finish(job, Status::Closing, {});
        p->queue.clear();
    }
    delete p;
    pool.state = nullptr;
}

// A helper that died between jobs is still reported until the next job finds it gone, so the pid
// may belong to a dead process.
pid_t pool_helper_pid(Pool& pool) {
    Pool_State* p = pool.state;
    if (!p) return 0;
    std::lock_guard<std::mutex> lock(p->worker.mutex);
    return p->worker.helper_present ? p->worker.helper.pid : 0;
}

} // namespace sandbox
