// Thread starts: a start record handed over through a futex word, the alternate signal stack
// mapped and installed by the new thread itself, the record freed before the procedure runs.
#include "kivopdf/spawn/spawn.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <linux/futex.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/arena.h"
#include "base/clock.h"

namespace spawn {

struct Thread {
    pthread_t id;
    bool self_cleaning;
};

namespace {

struct Rec {
    void* data;
    uint32_t code_point;
    Proc proc;
    Proc2 proc2;
    Thread* handle;
    std::atomic<uint32_t> started{0}; // futex word: the starter has finished with the record
};

// Self-cleaning threads started and not yet ended (their handle freed).
std::atomic<int64_t> self_cleaning_running{0};

void futex_wait(std::atomic<uint32_t>& word, uint32_t value) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr,
            nullptr, 0);
}

void futex_wake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
            0);
}

void* entry(void* arg) {
    auto* rec = static_cast<Rec*>(arg);
    void* stack = mmap(nullptr, alt_stack_bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = alt_stack_bytes;
        if (sigaltstack(&ss, nullptr) != 0) {
            munmap(stack, alt_stack_bytes);
            stack = MAP_FAILED;
        }
    }
    while (rec->started.load(std::memory_order_acquire) == 0) futex_wait(rec->started, 0);
    void* data = rec->data;
    uint32_t cp = rec->code_point;
    Proc proc = rec->proc;
    Proc2 proc2 = rec->proc2;
    Thread* handle = rec->handle;
    delete rec;

    if (proc2) proc2(data, cp);
    else proc(data);

    // The scratch arena of this thread goes with it.
    base::arena_release(base::scratch());
    if (stack != MAP_FAILED) {
        stack_t off{}, old{};
        off.ss_flags = SS_DISABLE;
        if (sigaltstack(&off, &old) == 0 && old.ss_sp == stack && !(old.ss_flags & SS_ONSTACK))
            munmap(stack, alt_stack_bytes);
    }
    if (handle->self_cleaning) {
        delete handle;
        self_cleaning_running.fetch_sub(1, std::memory_order_release);
    }
    return nullptr;
}

Thread* start(void* data, uint32_t cp, Proc proc, Proc2 proc2, bool self_cleaning) {
    auto* rec = new (std::nothrow) Rec{data, cp, proc, proc2, nullptr};
    auto* t = new (std::nothrow) Thread{};
    if (!rec || !t) {
        delete rec;
        delete t;
        return nullptr;
    }
    t->self_cleaning = self_cleaning;
    rec->handle = t;
    if (self_cleaning) self_cleaning_running.fetch_add(1, std::memory_order_relaxed);
    if (pthread_create(&t->id, nullptr, entry, rec) != 0) {
        if (self_cleaning) self_cleaning_running.fetch_sub(1, std::memory_order_relaxed);
        delete rec;
        delete t;
        return nullptr;
    }
    if (self_cleaning) pthread_detach(t->id);
    // From here on the record belongs to the new thread, which may free it at once: the wake
    // below uses its address only as the futex key and reads nothing there.
    rec->started.store(1, std::memory_order_release);
    futex_wake(rec->started);
    return t;
}

} // namespace

bool self_cleaning_wait(int64_t ms) {
    const int64_t until = base::monotonic_ns() + ms * 1'000'000;
    while (self_cleaning_running.load(std::memory_order_acquire) > 0) {
        if (base::monotonic_ns() >= until) return false;
        usleep(2000);
    }
    return true;
}

Thread* rec_new(void* data, Proc proc) { return start(data, 0, proc, nullptr, false); }

Thread* start_poly(void* data, Proc proc, bool self_cleaning) {
    return start(data, 0, proc, nullptr, self_cleaning);
}

Thread* start_poly2(void* data, uint32_t code_point, Proc2 proc, bool self_cleaning) {
    return start(data, code_point, nullptr, proc, self_cleaning);
}

void thread_join(Thread* t) {
    if (!t || t->self_cleaning) return;
    pthread_join(t->id, nullptr);
    delete t;
}

} // namespace spawn
