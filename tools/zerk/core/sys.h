// The runtime's link to its process: the signal handlers, the interrupt flag they set and acting
// on it, the wake pipe that wakes a command's wait, and the table of running children.
// Covered by tools/zerk/test/zerk_test.cpp (signals) and tools/zerk/core/test/interp_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Set by SIGINT, SIGTERM and SIGHUP (and by a command that Ctrl+C stopped), never cleared;
// read with plain loads at interrupt points.
extern std::atomic<int32_t> g_interrupted;
// 130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP.
extern std::atomic<int64_t> g_interrupt_code;
// Set by SIGINT; cleared by the command runner when it starts waiting for a command.
extern std::atomic<int32_t> g_ctrl_c_seen;
// Set by SIGTERM and SIGHUP, never cleared.
extern std::atomic<int32_t> g_term_seen;

// The read end of the wake pipe: one byte is written to it by every handled signal, so a
// command's wait in poll wakes at once. -1 before signals_install.
int wake_fd();
// Empties the wake pipe.
void drain_wake();

// The table of running children that SIGTERM and SIGHUP of the runtime pass their SIGTERM on to:
// a pid, or a negated process group. Gives the slot, or -1 when the table is full.
int child_table_add(int32_t target);
void child_table_remove(int slot);

// Installs the interrupt handling once per process (later calls return at once): SIGINT,
// SIGTERM and SIGHUP set the flag; SIGCHLD wakes the self-pipe; SIGPIPE is ignored so writes to
// a closed pipe fail instead of ending the process.
void signals_install();

// When an interrupt is pending, the machine is the script's own and no exit is under way:
// starts the exit with the interrupt's code (as exit does) and gives true.
bool check_interrupt(Vm* vm);

// A script's time-out longer than this (about 31 years) waits this long: the socket's and the
// network library's clocks hold no more. NaN counts as longer.
constexpr double k_longest_wait_seconds = 1e9;
inline double wait_seconds(double seconds) {
    return seconds < k_longest_wait_seconds ? seconds : k_longest_wait_seconds;
}

// The monotonic clock, for waits and durations.
using base::monotonic_ns;
// A thread's own view of that clock may run ahead by some seconds: the serve loop's fuzz target
// moves it on to reach the time limits without waiting for them.
inline thread_local double t_clock_ahead = 0;
inline double monotonic_seconds() {
    return static_cast<double>(monotonic_ns()) / 1e9 + t_clock_ahead;
}
// Seconds since 1970 by the real-time clock.
double wall_seconds();
// Sleeps the whole time, resuming after a signal.
void sleep_ms(int64_t ms);

// Starts an exit with the machine's exit code: the exiting flag and the exit message.
void start_exit(Vm* vm);

// Stops the processes the script started in the background and waits for them (spawn.cpp).
void spawn_stop_all(Vm* vm);

} // namespace zerk_core
