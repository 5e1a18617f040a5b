// Spawned commands: a command after `spawn` runs on a thread of its own beside the script, which
// gets a handle to watch it (alive, output, expect), wait for it and end it (wait, kill).
// Covered by tools/zerk/core/test/run_test.cpp.
#pragma once

#include <string>

#include "tools/zerk/core/run.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Starts the command (its output always captured, its standard input empty unless given) and
// gives the handle map {$spawn, pid, cmd}.
Value spawn_start(Vm* vm, const Cmd_Spec& spec, const std::string& cmd);

} // namespace zerk_core
