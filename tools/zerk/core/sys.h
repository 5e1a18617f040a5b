// The runtime's link to its process: the interrupt flag set by the signal handlers, acting on
// it, and the services the command line and compiled code reach beyond the machine (the event
// bus, spawned processes, commands), present here in the form this program has them.
// Covered by tools/zerk/test/zerk_test.cpp (signals) and tools/zerk/core/test/interp_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Set by SIGINT, SIGTERM and SIGHUP, never cleared; read with plain loads at interrupt points.
extern std::atomic<int32_t> g_interrupted;
// 130 after SIGINT, 143 after SIGTERM, 129 after SIGHUP.
extern std::atomic<int64_t> g_interrupt_code;

// Installs the interrupt handling once per process (later calls return at once): SIGINT,
// SIGTERM and SIGHUP set the flag; SIGCHLD wakes the self-pipe; SIGPIPE is ignored so writes to
// a closed pipe fail instead of ending the process.
void signals_install();

// When an interrupt is pending, the machine is the script's own and no exit is under way:
// starts the exit with the interrupt's code (as exit does) and gives true.
bool check_interrupt(Vm* vm);

// Starts an exit with the machine's exit code: the exiting flag and the exit message.
void start_exit(Vm* vm);

// The version text the bus carries in its started event; made known before dispatching.
void bus_set_version(std::string_view version);
// Joining and leaving the per-user bus. With ZERK_BUS=off they do nothing; a failure never
// fails the run.
void bus_join(std::string_view script_name, const std::vector<std::string>& args);
void bus_leave(std::string_view event, int64_t code, std::string_view error, int32_t line,
               std::string_view file, std::string_view command, std::string_view reason);
// Stops the processes the script started in the background and waits for them.
void spawn_stop_all();

} // namespace zerk_core
