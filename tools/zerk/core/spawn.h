// Spawned commands: a command after `spawn` runs on a thread of its own beside the script, which
// gets a handle to watch it (alive, output, expect), wait for it and end it (wait, kill).
// Covered by tools/zerk/core/test/run_test.cpp.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/zerk/core/run.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// The spawned commands of one run, in the order they were made, shared by the script's machine
// and its workers (Vm::spawns). Records live as long as the registry, so a handle stays usable
// after its command ended; when the last machine lets go, the commands still running are
// stopped and waited for.
struct Spawn_Registry {
    std::mutex lock;
    std::vector<std::unique_ptr<Spawn_Rec>> recs;
    ~Spawn_Registry();
};
std::shared_ptr<Spawn_Registry> spawn_registry_new();

// Starts the command (its output always captured, its standard input empty unless given) and
// gives the handle map {$spawn, pid, cmd}.
Value spawn_start(Vm* vm, const Cmd_Spec& spec, const std::string& cmd);

} // namespace zerk_core
