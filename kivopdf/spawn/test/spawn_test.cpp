// Thread starts: the procedure runs once with its data, each thread has its own alternate
// signal stack and scratch arena, self-cleaning threads leave nothing behind.
#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sched.h>
#include <vector>

#include "base/arena.h"
#include "kivopdf/spawn/spawn.h"

namespace {

struct Seen {
    int calls = 0;
    uint32_t code_point = 0;
    size_t alt_size = 0;
    bool alt_enabled = false;
    const base::Arena* arena = nullptr;
};

void record(void* data) {
    auto* s = static_cast<Seen*>(data);
    ++s->calls;
    stack_t ss{};
    sigaltstack(nullptr, &ss);
    s->alt_size = ss.ss_size;
    s->alt_enabled = !(ss.ss_flags & SS_DISABLE);
    base::arena_printf(base::scratch(), "scratch text %d", 1);
    s->arena = &base::scratch();
}

} // namespace

TEST(Spawn, JoinableThreadRunsOnceWithItsOwnStackAndArena) {
    Seen seen;
    spawn::Thread* t = spawn::rec_new(&seen, record);
    ASSERT_NE(t, nullptr);
    spawn::thread_join(t);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.alt_enabled);
    EXPECT_EQ(seen.alt_size, (size_t)spawn::alt_stack_bytes);
    EXPECT_NE(seen.arena, &base::scratch()); // not the starter's arena
    spawn::thread_join(nullptr);
}

TEST(Spawn, SelfCleaningThreadsWithCodePoints) {
    constexpr int n = 64;
    static std::atomic<int> done{0};
    static std::atomic<uint32_t> sum{0};
    done = 0;
    sum = 0;
    for (int i = 0; i < n; ++i)
        ASSERT_NE(spawn::start_poly2(
                      nullptr, (uint32_t)i,
                      [](void*, uint32_t cp) {
                          sum += cp;
                          ++done;
                      },
                      true),
                  nullptr);
    while (done.load() < n) sched_yield();
    EXPECT_EQ(sum.load(), (uint32_t)(n * (n - 1) / 2));
}

// The wait for self-cleaning threads ends once the last of them has ended, not before.
TEST(Spawn, SelfCleaningWaitEndsWithTheLastThread) {
    static std::atomic<bool> go{false};
    go = false;
    ASSERT_NE(spawn::start_poly(
                  nullptr,
                  [](void*) {
                      while (!go.load()) sched_yield();
                  },
                  true),
              nullptr);
    EXPECT_FALSE(spawn::self_cleaning_wait(0)); // it still runs
    go = true;
    EXPECT_TRUE(spawn::self_cleaning_wait(60'000));
}
