// The sampler thread (a sample every 2 s, light while only the status line's meters want it),
// what it publishes, and the end and priority actions it runs off the main thread: every
// target's start time is checked right before its signal, so a reused pid is never touched.
// Entry points in activity.h; covered by src/app/activity/test/activity_test.cpp.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "base/clock.h"
#include "src/app/activity/activity.h"
#include "src/app/core/app.h"

namespace app {

// Alternates on a background thread between taking a system sample and a wait of about two
// seconds, during which it also serves queued end and priority actions and requests for one
// process's command line. Results are stored in the shared Activity_State under its lock, then the
// fresh flag is set and the main thread is woken to read them. Requests come back through atomics
// and the ops queue, which the thread swaps out under the same lock. Stopping has its own mutex
// and condition variable, so a pause can end at once.
Activity_State::Activity_State() : own_pid(getpid()) {}

// The thread works through a raw pointer to this object, so it has to be joined before the members
// are destroyed.
Activity_State::~Activity_State() { activity_stop(*this); }

Activity_State& activity_state(App& app) { return held_get(app.activity); }

void activity_start(Activity_State& a) {
    if (a.thread.joinable()) return;
    a.stop.store(false);
    a.thread = std::thread(activity_sampler_main, &a);
}

void activity_stop(Activity_State& a) {
    if (!a.thread.joinable()) return;
    {
        // The flag changes under stop_lock so that it cannot fall between the sleeper's check and
        // its wait; the notification would then be missed and the join would sit out the pause.
        std::lock_guard<std::mutex> g(a.stop_lock);
        a.stop.exchange(true);
    }
    a.stop_wake.notify_all();
    a.thread.join();
}

namespace {

// The sampler's pause, cut short by the stop: the program's end does not wait it out.
void sleep_ms(Activity_State& a, int64_t ms) {
    std::unique_lock<std::mutex> g(a.stop_lock);
    a.stop_wake.wait_for(g, std::chrono::milliseconds(ms), [&] { return a.stop.load(); });
}

bool full_wanted(Activity_State& a) {
    return a.open.load() || a.forced_samples.load() > 0 || a.procs_wanted.load();
}

void ring_push(float (&ring)[ring_size], float v) {
    // Index 0 holds the oldest value and the last index the newest.
    std::copy(ring + 1, ring + ring_size, ring);
    ring[ring_size - 1] = v;
}

void cmdline_serve(Activity_State& a, int64_t& served) {
    // The served pid is the sampler's own note of the last request, so the path is read once per
    // change and not on every tick. A pid of 0 clears the text.
    int64_t pid = a.cmdline_pid.load();
    if (pid == served) return;
    std::string text = pid >= 1 ? sysmon::process_path(pid, a.proc_root) : std::string();
    {
        std::lock_guard<std::mutex> g(a.lock);
        a.cmdline = std::move(text);
    }
    served = pid;
    a.fresh.exchange(true);
    main_wake();
}

} // namespace

void activity_publish(Activity_State& a, sysmon::Sample&& s, bool full) {
    // The table is taken out first, so copying the sample under the lock copies no processes.
    std::vector<sysmon::Proc_Row> procs = std::move(s.procs);
    s.procs.clear();
    {
        std::lock_guard<std::mutex> g(a.lock);
        a.sample = s;
        a.sampled = true;
        ring_push(a.cpu_ring, s.cpu);
        ring_push(a.mem_ring,
                  (float)((double)s.mem_used / (double)std::max<uint64_t>(s.mem_total, 1) * 100));
        ring_push(a.gpu_ring, s.gpu);
        a.ring_count = std::min<int64_t>(a.ring_count + 1, ring_size);
        // A light sample or an empty table leaves the previous rows standing. The swap invalidates
        // the names that view_rows points to, and the new generation is what tells the view to
        // rebuild them.
        if (full && !procs.empty()) {
            a.rows.swap(procs);
            ++a.rows_generation;
            a.rows_at = s.at;
        }
    }
    a.fresh.exchange(true);
    main_wake();
}

std::string act_outcome(const Act_Op& op, int ok, int denied, int gone, int failed) {
    std::string subject = op.label;
    if (op.targets.size() != 1) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%zu ", op.targets.size());
        subject = buf + op.label + " processes";
    }
    (void)ok;
    // One target that did not succeed is enough to lose the success sentence; denied then goes
    // before gone, and gone before failed.
    if (denied == 0 && gone == 0 && failed == 0) {
        switch (op.kind) {
        case Act_Op_Kind::Renice:
            return subject + ": priority " +
                   std::string(sysmon::priority_words[(int)sysmon::priority_of(op.nice)]);
        case Act_Op_Kind::Force: return "Ended " + subject;
        case Act_Op_Kind::End: return "Asked " + subject + " to end";
        }
    }
    if (denied && op.kind == Act_Op_Kind::Renice)
        return subject + ": not allowed. Raising a priority needs root, and another user's "
                         "processes are theirs";
    if (denied) return subject + ": not allowed. It belongs to the system or to another user";
    if (gone) return subject + " has already ended";
    return subject + ": that did not work";
}

void activity_ops_run(Activity_State& a, std::vector<Act_Op>& ops) {
    for (Act_Op& op : ops) {
        int ok = 0, denied = 0, gone = 0, failed = 0;
        // A pid below 1 counts as gone too, because kill() would take 0 or a negative number as a
        // process group.
        for (const Act_Target& t : op.targets) {
            // A pid now held by a newer process, or by none, is never signalled.
            if (t.pid < 1 || !sysmon::started_of(t.pid, t.started, a.proc_root)) {
                ++gone;
                continue;
            }
            int r = 0;
            if (op.kind == Act_Op_Kind::Renice)
                r = setpriority(PRIO_PROCESS, (id_t)t.pid, (int)op.nice);
            else r = kill((pid_t)t.pid, op.kind == Act_Op_Kind::Force ? SIGKILL : SIGTERM);
            if (r == 0) ++ok;
            else if (errno == EPERM || errno == EACCES) ++denied;
            else if (errno == ESRCH) ++gone;
            else ++failed;
        }
        std::string text = act_outcome(op, ok, denied, gone, failed);
        std::lock_guard<std::mutex> g(a.lock);
        a.message = std::move(text);
        a.message_at = base::monotonic_raw_ns();
    }
    ops.clear();
}

void act_queue(Activity_State& a, Act_Op_Kind kind, int64_t nice, std::vector<Act_Target> targets,
               std::string_view label) {
    Act_Op op;
    op.kind = kind;
    op.nice = nice;
    op.targets = std::move(targets);
    op.label = std::string(label);
    if (a.ops.capacity() == a.ops.size()) a.ops.reserve(std::max<size_t>(a.ops.capacity() * 2, 8));
    a.ops.push_back(std::move(op));
    // Set while the caller holds the lock. The sampler clears it under that lock together with the
    // swap, so no queued action is left behind with the flag down.
    a.ops_pending.store(true);
    a.message = std::string(working_text);
    a.message_at = base::monotonic_raw_ns();
    a.fresh.exchange(true);
}

void activity_sampler_main(Activity_State* ap) {
    Activity_State& a = *ap;
    sysmon::Sampler s;
    // The roots are copied once, so they must be set before the thread starts.
    s.proc_root = a.proc_root;
    s.sys_root = a.sys_root;
    int64_t served = 0;
    while (!a.stop.load()) {
        // Read before the count goes down; otherwise the last forced sample would be taken as a
        // light one.
        bool full = full_wanted(a);
        if (a.forced_samples.load() > 0) a.forced_samples.fetch_sub(1);
        activity_publish(a, sysmon::sample(s, full), full);
        bool ran = false;
        // Twenty ticks of 100 ms make the two seconds. A light wait is cut short as soon as
        // something wants the process table.
        for (int tick = 0; tick < 20; ++tick) {
            if (a.stop.load()) break;
            if (!full && full_wanted(a)) break;
            if (a.ops_pending.load()) {
                std::vector<Act_Op> ops;
                {
                    std::lock_guard<std::mutex> g(a.lock);
                    ops.swap(a.ops);
                    a.ops_pending.store(false);
                }
                activity_ops_run(a, ops);
                ran = true;
                break;
            }
            cmdline_serve(a, served);
            sleep_ms(a, 100);
        }
        // After actions the wait ends early: the outcome message is announced, and the next sample
        // follows a quarter of a second later, so the table soon shows the effect.
        if (ran) {
            a.fresh.exchange(true);
            main_wake();
            sleep_ms(a, 250);
        }
    }
    sysmon::sampler_destroy(s);
}

} // namespace app
