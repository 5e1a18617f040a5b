// How much of the thread's stack is left, for everything that nests on it: the executor
// (functions calling functions, subshells), the parser and lexer over nested text, arithmetic.
// Entry point: stack_nearly_full. Covered by tools/sh/test/diff_test.cpp (deep nesting).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

#include "tools/sh/stack.h"

namespace kivosh {

namespace {

// Commands nest on the thread's stack (functions calling functions, `.` and eval), and so do
// the parsers over nested text; this much is kept free below the deepest of them so that
// expansion and the matchers still have room.
constexpr size_t kStack_Reserve = 1 << 20;

// On the main thread the stack's bounds come from reading /proc/self/maps, which would be most
// of the work of a short script; they are looked up only once the commands nest this far
// below the first one seen on the thread.
constexpr uintptr_t kStack_Probe = 64 << 10;

thread_local uintptr_t t_stack_floor = 0;
thread_local uintptr_t t_stack_first = 0;

} // namespace

bool stack_nearly_full() {
    // The frame address, not a local's: with sanitizers a local may live outside the stack.
    uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (t_stack_floor == 0) {
        if (t_stack_first == 0) t_stack_first = sp;
        if (sp + kStack_Probe > t_stack_first) return false;
        pthread_attr_t attr;
        void* addr = nullptr;
        size_t size = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstack(&attr, &addr, &size);
            pthread_attr_destroy(&attr);
        }
        uintptr_t low = reinterpret_cast<uintptr_t>(addr);
        size_t reserve = std::min(kStack_Reserve, size / 4);
        t_stack_floor = low ? low + reserve : 1;
    }
    return sp < t_stack_floor;
}

} // namespace kivosh
