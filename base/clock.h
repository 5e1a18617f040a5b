// Clocks, named by the clock they read. The monotonic clock is for intervals, time-outs and
// deadlines (it never jumps); the wall clock is for dates, time stamps and file times (it jumps
// when the system time is set). Covered by base/test/clock_test.cpp.
#pragma once

#include <cstdint>

namespace base {

inline constexpr int64_t ns_per_s = 1'000'000'000;
inline constexpr int64_t ns_per_ms = 1'000'000;

// Nanoseconds of CLOCK_MONOTONIC: from an unspecified start, the same for every process.
int64_t monotonic_ns();
// Nanoseconds of CLOCK_MONOTONIC_RAW: as monotonic_ns, but never slewed by time adjustment, for
// timing short intervals.
int64_t monotonic_raw_ns();
// Nanoseconds since 1970-01-01 00:00 UTC (CLOCK_REALTIME).
int64_t wall_ns();
// Processor time the calling thread has used, in nanoseconds.
int64_t thread_cpu_ns();

} // namespace base
