// The alternate signal stack of a thread. Covered by base/test/signal_stack_test.cpp.
#include "base/signal_stack.h"

#include <csignal>
#include <sys/mman.h>

namespace base {

namespace {
constexpr size_t stack_size = 64 * 1024;
}

Signal_Stack::Signal_Stack() {
    void* m = mmap(nullptr, stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    stack_t st{};
    st.ss_sp = m;
    st.ss_size = stack_size;
    if (sigaltstack(&st, nullptr) != 0) {
        munmap(m, stack_size);
        return;
    }
    mem_ = m;
}

Signal_Stack::~Signal_Stack() {
    if (!mem_) return;
    stack_t st{};
    st.ss_flags = SS_DISABLE;
    sigaltstack(&st, nullptr);
    munmap(mem_, stack_size);
}

} // namespace base
