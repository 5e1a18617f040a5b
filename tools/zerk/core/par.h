// Worker machines: par runs a function on every item of a list at once, each worker a whole
// machine of its own on a thread of its own that reads the script's values in place and never
// changes them; results are deep-copied back. Also the pieces other workers (a server's) use.
// Covered by tools/zerk/core/test/par_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>

#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// par takes 1 to this many workers.
inline constexpr int64_t k_max_workers = 1024;
// Owner numbers fit a byte: workers past this one all share it (they never see each other's
// objects, so sharing the number is harmless).
inline constexpr int k_max_owner = 255;

// Groups of worker machines running now (par calls, servers); read by the command runner.
extern std::atomic<int64_t> g_worker_groups;

// A machine for worker `number` (from 1): its own heap, registers and copies of the script's
// function records (their running forms change as they run), the script's constants, its
// top-level variables read in place, its name, arguments and command timeout. Null when the
// system refuses the machine's memory.
Vm* new_worker_vm(Vm* script, int64_t number);
// Frees a worker machine and everything it owns; the script's objects are left alone.
void worker_vm_destroy(Vm* worker);

// A deep copy of v into target's heap: objects of target's own owner are given back as they
// are, objects reached twice are copied once (cycles end), and function values refer to
// target's function records.
Value copy_into(Vm* target, Value v);

} // namespace zerk_core
