// The process-wide worker pool of the content index: par_run calls a procedure for every index
// 0..n-1 on the pool's threads and the calling thread, and returns when all are done. Started
// by the first call that needs it, never stopped; any number of threads may call at once, and
// a job may itself call par_run. Entry points: par_run, par_workers.
// Covered by kivofind/content/test/query_test.cpp.
#pragma once

#include <cstdint>

namespace content {

using Par_Job = void (*)(void* data, int64_t i);
void par_run(int64_t n, void* data, Par_Job job);
// Workers the pool starts for a processor count: min(max(count, 2), 16) - 1.
int par_workers(int processors);

} // namespace content
