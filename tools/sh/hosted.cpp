// The shell's side of running a tool command inside the shell process: the run gets a thread of
// its own with descriptors of its own, the shell waits for it as its foreground command, and
// Ctrl+C and Ctrl+Z, which reach the shell itself while such a run is in the foreground, are
// turned into a stop request (a second Ctrl+C within a second gives up waiting) and a notice.
// A run that crashes turns the in-process commands off for the rest of the process.
// Entry points: hosted_call, hosted_name_set, hosted_name_release, tools_off.
// Covered by tools/sh/test/jobs_test.py.
#include "tools/sh/hosted.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/clock.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/sh/exec.h"
#include "tools/sh/jobs.h"
#include "tools/sh/run.h"

namespace kivosh {

namespace {

constexpr int kRun_Slots = 64;
constexpr size_t kNotice_Max = 256;
constexpr size_t kRun_Stack = size_t(64) << 20;
constexpr int64_t kSecond_Ns = 1000000000;
constexpr int64_t kStatus_Interrupted = 130;
constexpr int64_t kStatus_Crashed = 139;

// One hosted run, shared by the waiting shell thread and the run's thread; the last of the two
// to let go frees it.
struct Hosted_Call {
    kt::Host_Job job;
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string_view> views;
    std::atomic<int64_t> first_interrupt_ns{0};
    std::atomic<bool> interrupt_pending{false};
    std::atomic<bool> done{false};
    std::atomic<uint32_t> wake{0};
    std::atomic<int> refs{2};
    int fds[3] = {-1, -1, -1};
};

std::atomic<Hosted_Call*> g_runs[kRun_Slots];
std::atomic<bool> g_interrupted{false};
std::atomic<bool> g_tools_off{false};
std::atomic<bool> g_restart_offer{false};

// The notice and the saved actions, guarded by one lock; the handlers read the notice only
// while it is installed and unchanged.
std::mutex g_notice_lock;
char g_notice[kNotice_Max];
size_t g_notice_len = 0;
int g_notice_users = 0;
struct sigaction g_old_int, g_old_tstp;

void futex_wake(std::atomic<uint32_t>* word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

void futex_wait(std::atomic<uint32_t>* word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
}

void on_stop_signal(int) {
    int saved = errno;
    const char* p = g_notice;
    size_t n = g_notice_len;
    while (n > 0) {
        ssize_t w = write(2, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= size_t(w);
    }
    errno = saved;
}

void on_interrupt_signal(int sig) {
    // The shell's own handler (the interactive shell's, or a trap's) still hears the key.
    void (*outer)(int) = g_old_int.sa_handler;
    if (!(g_old_int.sa_flags & SA_SIGINFO) && outer != SIG_DFL && outer != SIG_IGN) outer(sig);
    for (auto& slot : g_runs) {
        Hosted_Call* c = slot.load(std::memory_order_acquire);
        if (!c) continue;
        g_interrupted.store(true);
        if (c->done.load()) continue;
        int64_t t = base::monotonic_ns();
        if (!c->interrupt_pending.load()) {
            c->first_interrupt_ns.store(t);
            c->interrupt_pending.store(true);
            c->job.cancel.store(true);
        } else if (t - c->first_interrupt_ns.load() > kSecond_Ns) {
            c->first_interrupt_ns.store(t);
        } else {
            c->job.abandoned.store(true);
            c->wake.fetch_add(1);
            futex_wake(&c->wake);
        }
    }
}

void release(Hosted_Call* c) {
    if (c->refs.fetch_sub(1) != 1) return;
    for (int fd : c->fds)
        if (fd >= 0) close(fd);
    if (c->job.cwd_set && c->job.cwd_fd >= 0) close(c->job.cwd_fd);
    delete c;
}

void* run_main(void* arg) {
    auto* c = static_cast<Hosted_Call*>(arg);
    // The shell's signals are the shell's: a run's thread never takes them. Its own faults
    // stay open, for the runner's crash guard to catch.
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    kt::hosted_start(c->job, c->name, c->views);
    c->done.store(true);
    c->wake.fetch_add(1);
    futex_wake(&c->wake);
    release(c);
    return nullptr;
}

// The run's own descriptor for a slot (a closed slot reads and writes /dev/null).
int own_fd(const Shell& sh, int slot) {
    int fd = slot_fd(sh, slot);
    if (fd >= 0) return fcntl(fd, F_DUPFD_CLOEXEC, 10);
    return open("/dev/null", O_RDWR | O_CLOEXEC);
}

void write_err(Shell& sh, const std::string& text) { fd_write(sh, 2, text); }

// Called by a run when it first reads a terminal: the terminal stays with the shell's group (or
// comes back to it from a program of the same pipeline), so the run never reads it from the
// background.
void keep_terminal(void* data) {
    if (auto* g = static_cast<Pgroup*>(data)) {
        std::lock_guard<std::mutex> lock(g->lock);
        g->keep_terminal = true;
    }
    jc_take_back();
}

} // namespace

void hosted_name_set(std::string_view text) {
    std::lock_guard<std::mutex> lock(g_notice_lock);
    if (g_notice_users++ > 0) return;
    g_notice_len = std::min(text.size(), kNotice_Max);
    memcpy(g_notice, text.data(), g_notice_len);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_interrupt_signal;
    sigaction(SIGINT, &sa, &g_old_int);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTSTP, &sa, &g_old_tstp);
}

void hosted_name_release() {
    std::lock_guard<std::mutex> lock(g_notice_lock);
    if (g_notice_users == 0 || --g_notice_users > 0) return;
    sigaction(SIGINT, &g_old_int, nullptr);
    sigaction(SIGTSTP, &g_old_tstp, nullptr);
}

bool tools_off() { return g_tools_off.load(); }

bool hosted_restart_offered() { return g_restart_offer.load(); }

void hosted_restart_clear() { g_restart_offer.store(false); }

bool hosted_call(Shell& sh, std::vector<std::string>& args, int64_t* status) {
    // A tool command's own loops (awk's, sort's) churn the heap as the shell's loops do.
    heap_keep_for_loops();
    auto* c = new Hosted_Call();
    for (int k = 0; k < 3; ++k) {
        c->fds[k] = own_fd(sh, k);
        if (c->fds[k] < 0) {
            c->refs = 1;
            release(c);
            return false;
        }
    }
    c->job.in = kt::fd_stream(c->fds[0]);
    c->job.out = kt::fd_stream(c->fds[1]);
    c->job.err = kt::fd_stream(c->fds[2]);
    if (sh.copy.is_copy && sh.dir.cwd.open) {
        c->job.cwd_set = true;
        c->job.cwd_fd = sh.dir.cwd.fd;
        c->job.cwd_text = std::string(sh.dir.pwd.view());
    }
    c->job.tty_claim = keep_terminal;
    c->job.tty_claim_data = sh.copy.pgroup;
    c->job.env_set = true;
    Env_List env = env_block(sh.vars, nullptr, 0);
    c->job.env.assign(env.items, env.items + env.count);
    c->name = args[0];
    c->args.assign(args.begin() + 1, args.end());
    for (const std::string& a : c->args) c->views.push_back(a);

    // A folder handle of a copy may be closed by the copy once it stops waiting: the run gets
    // a duplicate it owns.
    if (c->job.cwd_set) {
        c->job.cwd_fd = fcntl(c->job.cwd_fd, F_DUPFD_CLOEXEC, 10);
        if (c->job.cwd_fd < 0) {
            c->job.cwd_set = false;
            c->refs = 1;
            release(c);
            return false;
        }
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kRun_Stack);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, run_main, c) == 0;
    pthread_attr_destroy(&attr);
    if (!started) {
        c->refs = 1;
        release(c);
        return false;
    }

    bool foreground = !sh.copy.background;
    int slot = -1;
    if (foreground) {
        if (!sh.copy.in_task) g_interrupted.store(false);
        for (int k = 0; k < kRun_Slots && slot < 0; ++k) {
            Hosted_Call* none = nullptr;
            if (g_runs[k].compare_exchange_strong(none, c)) slot = k;
        }
        hosted_name_set("kivosh: " + c->name +
                        " can't be paused and keeps running; Ctrl+C stops it.\n");
    }
    for (;;) {
        uint32_t seen = c->wake.load();
        if (c->done.load() || c->job.abandoned.load()) break;
        futex_wait(&c->wake, seen);
    }
    if (foreground) {
        hosted_name_release();
        if (slot >= 0) g_runs[slot].store(nullptr);
    }
    std::string name = c->name;
    if (!c->done.load()) {
        write_err(sh, "kivosh: " + name +
                          " did not stop; it finishes in the background, output dropped.\n");
        release(c);
        *status = kStatus_Interrupted;
        return true;
    }
    bool crashed = c->job.point.crashed;
    int64_t st = c->job.status;
    release(c);
    if (crashed) {
        write_err(sh, "kivosh: " + name + " crashed; the run was stopped, status 139.\n");
        bool was_off = g_tools_off.exchange(true);
        if (!was_off) {
            write_err(sh,
                      "kivosh: built-ins are off for this session; commands run as programs.\n");
            if (sh.interactive && !sh.copy.in_task && !sh.copy.is_copy) g_restart_offer.store(true);
        }
        *status = kStatus_Crashed;
        return true;
    }
    if (foreground && !sh.copy.in_task && !sh.interactive && g_interrupted.load()) {
        // A script stops when the user pressed Ctrl+C during a hosted command.
        st = kStatus_Interrupted;
        sh.status = st;
        sh.flow.ctl = Ctl_Exit;
    }
    *status = st;
    return true;
}

} // namespace kivosh
