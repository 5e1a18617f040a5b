// The clocks: each reads the clock it is named after.
#include "base/clock.h"

#include <ctime>
#include <gtest/gtest.h>

namespace {

TEST(Clock, EachReadsItsOwnClock) {
    // The wall clock is time(2)'s clock; the monotonic one counts from boot, far from 1970.
    int64_t wall = base::wall_ns();
    EXPECT_LE(std::llabs(wall / base::ns_per_s - int64_t(std::time(nullptr))), 1);
    int64_t a = base::monotonic_ns();
    EXPECT_GT(std::llabs(wall - a), 365 * 86400 * base::ns_per_s);
    int64_t b = base::monotonic_ns();
    EXPECT_GE(b, a);
    // The raw clock counts from boot too, and never goes back.
    int64_t raw = base::monotonic_raw_ns();
    EXPECT_GT(std::llabs(wall - raw), 365 * 86400 * base::ns_per_s);
    EXPECT_GE(base::monotonic_raw_ns(), raw);
    // Busy work moves the thread's processor time on.
    int64_t cpu = base::thread_cpu_ns();
    volatile uint64_t x = 0;
    while (base::thread_cpu_ns() == cpu) x = x + 1;
    EXPECT_GT(base::thread_cpu_ns(), cpu);
}

} // namespace
