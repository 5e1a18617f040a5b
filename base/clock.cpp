// Clocks over clock_gettime; the clocks asked for exist on every Linux, so a failure cannot
// happen and is not checked.
#include "base/clock.h"

#include <ctime>

namespace base {

static int64_t read_clock(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return int64_t(ts.tv_sec) * ns_per_s + ts.tv_nsec;
}

int64_t monotonic_ns() { return read_clock(CLOCK_MONOTONIC); }
int64_t monotonic_raw_ns() { return read_clock(CLOCK_MONOTONIC_RAW); }
int64_t wall_ns() { return read_clock(CLOCK_REALTIME); }
int64_t thread_cpu_ns() { return read_clock(CLOCK_THREAD_CPUTIME_ID); }

} // namespace base
