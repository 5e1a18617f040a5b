// Signals and interrupts: the handlers, the interrupt flag and exit code, the wake pipe, the
// table of children that the runtime's TERM reaches, and exits started by an interrupt.
// Entry points in sys.h.
#include "tools/zerk/core/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "base/clock.h"

namespace zerk_core {

namespace {

// A script stopped by a signal ends as a shell reports a program killed by it: 128 + the signal.
constexpr int64_t k_exit_by_signal = 128;
// Children reachable by the runtime's SIGTERM at one time; more are simply not entered.
constexpr int k_child_slots = 256;

} // namespace

std::atomic<int32_t> g_interrupted{0};
std::atomic<int64_t> g_interrupt_code{k_exit_by_signal + SIGINT};
std::atomic<int32_t> g_ctrl_c_seen{0};
std::atomic<int32_t> g_term_seen{0};

namespace {

std::atomic<bool> g_signals_installed{false};
int g_wake_pipe[2] = {-1, -1};
std::atomic<int32_t> g_child_table[k_child_slots];

void wake() {
    if (g_wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = write(g_wake_pipe[1], &b, 1);
        (void)n;
    }
}

void on_sigint(int) {
    int saved = errno;
    g_ctrl_c_seen.store(1, std::memory_order_relaxed);
    g_interrupted.store(1, std::memory_order_relaxed);
    wake();
    errno = saved;
}

void on_stop(int sig) {
    int saved = errno;
    g_term_seen.store(1, std::memory_order_relaxed);
    g_interrupt_code.store(k_exit_by_signal + sig, std::memory_order_relaxed); // TERM or HUP
    g_interrupted.store(1, std::memory_order_relaxed);
    for (auto& slot : g_child_table) {
        int32_t target = slot.load(std::memory_order_relaxed);
        if (target != 0) kill(target, SIGTERM); // a negative target is a whole process group
    }
    wake();
    errno = saved;
}

void on_child(int) {
    int saved = errno;
    wake();
    errno = saved;
}

// A handler, not SIG_IGN: handled signals go back to their default in the programs we start,
// while our own writes to a closed pipe fail with EPIPE instead of ending us.
void on_pipe(int) {}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

} // namespace

void signals_install() {
    if (g_signals_installed.exchange(true)) return;
    if (pipe2(g_wake_pipe, O_NONBLOCK | O_CLOEXEC) != 0) g_wake_pipe[0] = g_wake_pipe[1] = -1;
    install(SIGCHLD, on_child);
    install(SIGINT, on_sigint);
    install(SIGTERM, on_stop);
    install(SIGHUP, on_stop);
    install(SIGPIPE, on_pipe);
}

int wake_fd() { return g_wake_pipe[0]; }

void drain_wake() {
    char buf[64];
    while (g_wake_pipe[0] >= 0 && read(g_wake_pipe[0], buf, sizeof buf) > 0) {}
}

int child_table_add(int32_t target) {
    for (int i = 0; i < k_child_slots; ++i) {
        int32_t free_slot = 0;
        if (g_child_table[i].compare_exchange_strong(free_slot, target)) return i;
    }
    return -1;
}

void child_table_remove(int slot) {
    if (slot >= 0 && slot < k_child_slots) g_child_table[slot].store(0);
}

double wall_seconds() { return static_cast<double>(base::wall_ns()) / 1e9; }

void sleep_ms(int64_t ms) {
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void start_exit(Vm* vm) {
    vm->exiting = true;
    vm->message.assign(k_exit_message);
}

bool check_interrupt(Vm* vm) {
    if (!g_interrupted.load(std::memory_order_relaxed) || vm->exiting || vm->owner != 0)
        return false;
    vm->exit_code = g_interrupt_code.load(std::memory_order_relaxed);
    start_exit(vm);
    return true;
}

} // namespace zerk_core
