// Timing for the codec benchmarks: the best of several rounds, each run long enough to time,
// printed as MB/s beside the reference and their ratio.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>

namespace codec_bench {

// Seconds per call of fn: best of 5 rounds of at least 0.1 s each.
inline double time_per_call(const std::function<void()>& fn) {
    using clock = std::chrono::steady_clock;
    fn(); // warm up
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        int calls = 0;
        auto start = clock::now();
        double elapsed;
        do {
            fn();
            ++calls;
            elapsed = std::chrono::duration<double>(clock::now() - start).count();
        } while (elapsed < 0.1);
        if (elapsed / calls < best) best = elapsed / calls;
    }
    return best;
}

// "label  ours MB/s  reference MB/s  ratio" with bytes counted per call.
inline void report(const char* label, double bytes, double ours, const char* ref_name, double ref) {
    double a = bytes / ours / 1e6, b = bytes / ref / 1e6;
    std::printf("%-34s ours %9.1f MB/s   %-14s %9.1f MB/s   ours/ref %.2f\n", label, a, ref_name, b,
                a / b);
}

} // namespace codec_bench
