// date's way of setting the system clock, which tests replace so that nothing sets the real one.
// Covered by tools/cmd/test/date_test.cpp.
#pragma once

#include <sys/time.h>

namespace kt {

// settimeofday unless replaced; returns 0 or -1 with errno set.
extern int (*date_set_clock)(const timeval* tv);

} // namespace kt
