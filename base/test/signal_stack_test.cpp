// The alternate signal stack's life on its thread.
#include "base/signal_stack.h"

#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace {

stack_t current() {
    stack_t ss{};
    sigaltstack(nullptr, &ss);
    return ss;
}

// The object gives its thread a stack of its own for its life (in place of any the thread had,
// as the sanitizers give every thread one) and takes it back.
TEST(SignalStack, LastsAsLongAsTheObject) {
    std::thread([] {
        const void* before = current().ss_sp;
        {
            base::Signal_Stack s;
            stack_t ss = current();
            EXPECT_FALSE(ss.ss_flags & SS_DISABLE);
            EXPECT_NE(ss.ss_sp, before);
            EXPECT_EQ(ss.ss_size, 64u * 1024);
        }
        EXPECT_TRUE(current().ss_flags & SS_DISABLE);
    }).join();
}

} // namespace
