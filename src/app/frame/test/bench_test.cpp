// The benches' report lines.
#include <gtest/gtest.h>

#include "src/app/frame/bench.h"

namespace {

TEST(Bench, LatencyLine) {
    struct Case {
        std::vector<float> samples;
        const char* line;
    };
    const Case cases[] = {
        {{}, "latency: no echo seen\n"},
        // Ten samples: the median is the sixth smallest, 95 % and 99 % both the largest.
        {{10, 1, 9, 2, 8, 3, 7, 4, 6, 5},
         "key to screen (echo presented), 10 moves or keys: min 1.0 ms, median 6.0 ms, mean 5.5 "
         "ms, 95% 10.0 ms, 99% 10.0 ms, max 10.0 ms\n"},
        {{2.25f},
         "key to screen (echo presented), 1 moves or keys: min 2.2 ms, median 2.2 ms, mean 2.2 "
         "ms, 95% 2.2 ms, 99% 2.2 ms, max 2.2 ms\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app::bench_latency_line(c.samples, "key to screen (echo presented)"), c.line);
}

} // namespace
