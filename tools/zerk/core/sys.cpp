// Interrupts and the services beyond the machine: the signal handlers and the interrupt flag,
// exits started by an interrupt, and the rows compiled commands and events reach ($run, $word,
// $on, $wait_for). Entry points in sys.h and handlers.h.
#include "tools/zerk/core/sys.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

namespace {

// A script stopped by a signal ends as a shell reports a program killed by it: 128 + the signal.
constexpr int64_t k_exit_by_signal = 128;

} // namespace

std::atomic<int32_t> g_interrupted{0};
std::atomic<int64_t> g_interrupt_code{k_exit_by_signal + SIGINT};

namespace {

std::atomic<bool> g_signals_installed{false};
int g_wake_pipe[2] = {-1, -1};
std::string g_bus_version;

void wake() {
    if (g_wake_pipe[1] >= 0) {
        char b = 1;
        ssize_t n = write(g_wake_pipe[1], &b, 1);
        (void)n;
    }
}

void on_sigint(int) {
    int saved = errno;
    g_interrupted.store(1, std::memory_order_relaxed);
    wake();
    errno = saved;
}

void on_stop(int sig) {
    int saved = errno;
    g_interrupt_code.store(k_exit_by_signal + sig, std::memory_order_relaxed); // TERM or HUP
    g_interrupted.store(1, std::memory_order_relaxed);
    wake();
    errno = saved;
}

void on_child(int) {
    int saved = errno;
    wake();
    errno = saved;
}

void on_pipe(int) {}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

bool bus_off() {
    const char* v = std::getenv("ZERK_BUS");
    return v && std::strcmp(v, "off") == 0;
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

void bus_set_version(std::string_view version) { g_bus_version = std::string(version); }

// This program has no bus broker or client yet: joining and leaving do nothing, and a run never
// fails because of the bus.
void bus_join(std::string_view, const std::vector<std::string>&) {}

void bus_leave(std::string_view, int64_t, std::string_view, int32_t, std::string_view,
               std::string_view, std::string_view) {}

void spawn_stop_all() {}

Value b_run(Vm* vm, Value*, int) {
    flush_output(vm);
    set_err(vm, "commands can't run in this build of zerk yet");
    return k_nil;
}

Value b_word(Vm* vm, Value* args, int n) {
    std::string& tb = vm->tb;
    tb.clear();
    for (int i = 0; i < n; ++i) {
        Value v = args[i];
        if (is_secret(v)) {
            set_err(
                vm,
                "a secret can't be %s: pass it to a command with `with stdin: s` or `with env: "
                "%sNAME: s%s`, or write it with write_file",
                {"part of a command's argument (anyone on this machine can read those)", "{", "}"});
            return k_nil;
        }
        if (!(is_text(v) || is_number(v))) {
            set_err(vm, "%s can't be part of a command's argument", {a_type(v)});
            return k_nil;
        }
        write_value(tb, v, false, 0);
    }
    return text_new(vm, tb);
}

static Value bus_unavailable(Vm* vm, const char* name) {
    if (bus_off()) set_err(vm, "%s: the bus is off here (ZERK_BUS=off)", {name});
    else set_err(vm, "%s: the bus could not be reached", {name});
    return k_nil;
}

Value b_on(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "on", n, 2, 2)) return k_nil;
    if (!need_text(vm, "on", args[0])) return k_nil;
    if (!is_function(args[1])) {
        set_err(vm, "on: the block is missing");
        return k_nil;
    }
    return bus_unavailable(vm, "on");
}

Value b_wait_for(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "wait for", n, 3, 3)) return k_nil;
    if (!need_text(vm, "wait for", args[0])) return k_nil;
    if (args[2] != k_nil && !need_number(vm, "wait for", args[2])) return k_nil;
    flush_output(vm);
    return bus_unavailable(vm, "wait for");
}

} // namespace zerk_core
