// Thread starts for the terminal program's long-lived workers: each new thread gets a private
// 64 KiB alternate signal stack (so the crash reporter can still run after a stack overflow)
// and its own scratch arena, then runs one procedure on its data.
// Entry points: rec_new, start_poly, start_poly2, thread_join, self_cleaning_wait.
// Covered by kivopdf/spawn/test/spawn_test.cpp.
#pragma once

#include <cstdint>

namespace spawn {

using Proc = void (*)(void* data);
using Proc2 = void (*)(void* data, uint32_t code_point);

struct Thread; // a started thread; freed by thread_join, or by itself when self-cleaning

// A joinable thread running proc(data); null when no thread could be made (proc never runs).
Thread* rec_new(void* data, Proc proc);
// As rec_new; a self-cleaning thread frees its own handle when proc returns, so its result
// only tells whether the start worked and must not be used afterwards.
Thread* start_poly(void* data, Proc proc, bool self_cleaning);
Thread* start_poly2(void* data, uint32_t code_point, Proc2 proc, bool self_cleaning);
// Waits for a joinable thread and frees its handle; null does nothing.
void thread_join(Thread* t);
// Waits at most ms milliseconds for every self-cleaning thread to end; true when none runs. For
// an account of the memory held at exit: a job still running holds what it made so far.
bool self_cleaning_wait(int64_t ms);

// Size of each started thread's alternate signal stack.
inline constexpr int64_t alt_stack_bytes = 64 * 1024;

} // namespace spawn
