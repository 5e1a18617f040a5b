// bench's one measured run, shared with its tests, and the time each command may take.
// Covered by tools/cmd/test/bench_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kt {

struct Tool_Ctx;

struct Bench_Run {
    bool started = false;
    double wall_ms = 0, cpu_ms = 0;
    int64_t peak_kb = 0;
    int code = 0; // the exit status; 128 + N for a signal N; -1 when the wait failed
};

// Runs the words once as a child with its standard streams on /dev/null and measures it.
Bench_Run bench_run_once(Tool_Ctx& cx, const std::vector<std::string>& words);

// Milliseconds a command's runs may take in all (half each for two commands); tests lower it.
extern int64_t bench_time_limit_ms;

} // namespace kt
