// serve_http's workers beside each other: workers that go idle together give their memory back
// together, which must not crash however many there are.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "tools/zerk/core/http.h"

namespace zerk_core {
namespace {

// The first give-back of a process is the one that can go wrong, so each round runs in a fresh
// process (a fork would inherit a heap readied by earlier tests), from workers let go at once;
// several rounds, as threads let go together still start a little apart.
TEST(ServeWorkers, IdleTogetherGiveMemoryBackTogether) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 10; ++round)
        EXPECT_EXIT(
            {
                constexpr int workers = 8;
                std::atomic<int> ready{0};
                std::vector<std::thread> threads;
                for (int i = 0; i < workers; ++i)
                    threads.emplace_back([&] {
                        ready.fetch_add(1);
                        while (ready.load() < workers) {}
                        serve_give_back_memory();
                    });
                for (std::thread& t : threads) t.join();
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace zerk_core
