// The shell's runner for hosted commands, command task threads, the crash guard of their
// threads, the tracked heap and leak tracking of a run. Covered by tools/cmd/test/hosted_test.cpp
// and tools/cmd/test/memtrack_test.cpp.
#include "tools/cmd/kt/lib/host.h"

#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <malloc.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "base/arena.h"
#include "base/mem.h"
#include "tools/cmd/kt/table.h"

namespace kt {

// ---- Tracked heap ----------------------------------------------------------------------------

struct Host_Heap_Block {
    Host_Heap_Block* prev;
    Host_Heap_Block* next;
};

// After this much was ever taken, a released run asks the C library to give memory back.
constexpr size_t Trim_After = 16u << 20;

// A block: two list links (16 bytes), padding, an 8-byte back reference to the links' end, then
// the caller's bytes. The padding makes room for any alignment: Header_Room covers the links and
// the back reference less the one byte the rounding down can always keep.
constexpr size_t Links_Size = 16;
constexpr size_t Header_Room = Links_Size + 8 - 1;

Alloc_Result host_heap_alloc(Host_Heap& h, size_t size, size_t align, bool zeroed) {
    if (align < 8) align = 8;
    size_t total;
    if (__builtin_add_overflow(size, align + Header_Room, &total))
        return {nullptr, 0, alloc_err(Alloc_Error::Out_Of_Memory)};
    void* raw = zeroed ? std::calloc(1, total) : std::malloc(total);
    if (!raw) return {nullptr, 0, alloc_err(Alloc_Error::Out_Of_Memory)};
    auto* b = static_cast<Host_Heap_Block*>(raw);
    {
        std::lock_guard<std::mutex> g(h.lock);
        h.total += size + align + 7;
        b->prev = nullptr;
        b->next = h.head;
        if (h.head) h.head->prev = b;
        h.head = b;
    }
    uintptr_t user =
        (reinterpret_cast<uintptr_t>(raw) + Header_Room + align) & ~uintptr_t(align - 1);
    uintptr_t back = reinterpret_cast<uintptr_t>(raw) + Links_Size;
    std::memcpy(reinterpret_cast<void*>(user - 8), &back, 8);
    return {reinterpret_cast<void*>(user), size, no_error};
}

void host_heap_free(Host_Heap& h, void* p) {
    if (!p) return;
    uintptr_t back;
    std::memcpy(&back, static_cast<char*>(p) - 8, 8);
    auto* b = reinterpret_cast<Host_Heap_Block*>(back - Links_Size);
    {
        std::lock_guard<std::mutex> g(h.lock);
        if (b->prev) b->prev->next = b->next;
        else h.head = b->next;
        if (b->next) b->next->prev = b->prev;
    }
    std::free(b);
}

namespace {

void* host_heap_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    Host_Heap& h = *static_cast<Host_Heap*>(state);
    if (new_size == 0) {
        host_heap_free(h, old);
        return nullptr;
    }
    Alloc_Result r = host_heap_alloc(h, new_size, align, false);
    if (r.err) return nullptr;
    if (old) {
        std::memcpy(r.ptr, old, old_size < new_size ? old_size : new_size);
        host_heap_free(h, old);
    }
    return r.ptr;
}

} // namespace

base::Allocator host_heap_allocator(Host_Heap& h) { return {host_heap_resize, &h}; }

Alloc_Result host_heap_proc(void* data, Alloc_Mode mode, size_t size, size_t align, void* old,
                            size_t old_size) {
    return alloc_call(host_heap_allocator(*static_cast<Host_Heap*>(data)), mode, size, align, old,
                      old_size);
}

void host_heap_release(Host_Heap& h) {
    std::lock_guard<std::mutex> g(h.lock);
    Host_Heap_Block* b = h.head;
    while (b) {
        Host_Heap_Block* next = b->next;
        std::free(b);
        b = next;
    }
    h.head = nullptr;
}

// ---- Leak tracking ---------------------------------------------------------------------------

namespace {

constexpr size_t Leak_Lines_Max = 10;

const memtrack::Location Exit_Site{__FILE__, __LINE__, 0, "memtrack_exit"};

// The allocator's resize procedure carries no location, so each block is recorded at the place
// this thread's alloc_site() names.
void* tracked_resize(void* state, void* old, size_t old_size, size_t new_size, size_t align) {
    const Alloc_Site& at = alloc_site();
    return memtrack::resize(*static_cast<memtrack::Tracker*>(state), 0, old, old_size, new_size,
                            align, false,
                            memtrack::Location{at.file ? at.file : "", at.line, at.column, ""});
}

int memtrack_exit(Tool_Ctx& cx, int status) {
    memtrack::Tracker* t = cx.tracker;
    if (!t) return status;
    memtrack::check(*t, Exit_Site);
    std::string prog(cx.prog);
    if (memtrack::error_count(*t) > 0) {
        err_write(cx, memtrack::report(*t, (prog + ": memtrack").c_str()));
        return 70;
    }
    if (cx.tracker_leaks) {
        std::vector<memtrack::Leak_Site> sites = memtrack::leaks(*t);
        std::string text;
        char line[1024];
        for (size_t i = 0; i < sites.size() && i < Leak_Lines_Max; i++) {
            snprintf(line, sizeof line,
                     "%s: memtrack: held at exit: %lld bytes in %lld blocks at %s:%d\n",
                     prog.c_str(), (long long)sites[i].bytes, (long long)sites[i].blocks,
                     sites[i].file, sites[i].line);
            text += line;
        }
        err_write(cx, text);
    }
    return status;
}

// The value of KIVOTOOL_MEMTRACK in the job's own environment, or null.
const char* job_memtrack_value(const Host_Job& job) {
    constexpr std::string_view prefix = "KIVOTOOL_MEMTRACK=";
    if (!job.env_set) return nullptr;
    for (const std::string& e : job.env)
        if (std::string_view(e).starts_with(prefix)) return e.c_str() + prefix.size();
    return nullptr;
}

} // namespace

void memtrack_attach(Tool_Ctx& cx, memtrack::Tracker& t, bool list_leaks) {
    cx.tracker = &t;
    cx.tracker_leaks = list_leaks;
    cx.alloc = base::Allocator{tracked_resize, &t};
    cx.exit_hook = memtrack_exit;
}

void memtrack_process_start(Tool_Ctx& cx, const char* value) {
    if (!value || !*value || !memtrack::process_start(value)) return;
    memtrack_attach(cx, *memtrack::process_tracker(), std::strcmp(value, "leaks") == 0);
}

// ---- Crash guard -----------------------------------------------------------------------------

namespace {

// Where a fault on this thread goes back to while a hosted run (or one of its task threads) is
// inside it. A fault anywhere else ends the process as it would without the runner.
struct Crash_Guard {
    sigjmp_buf back;
    volatile sig_atomic_t armed = 0;
};
thread_local Crash_Guard* t_guard = nullptr;

constexpr int Fault_Signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
// What each fault signal did before the runner's handler (the default, or a crash reporter's).
struct sigaction g_before[std::size(Fault_Signals)];

void on_fault(int sig, siginfo_t* info, void*) {
    Crash_Guard* g = t_guard;
    if (g && g->armed) {
        g->armed = 0;
        siglongjmp(g->back, 1);
    }
    // Not in a run: the action from before, which the repeated fault then takes. A signal sent
    // by kill has no fault to repeat, so it is sent again.
    for (size_t i = 0; i < std::size(Fault_Signals); ++i)
        if (Fault_Signals[i] == sig) sigaction(sig, &g_before[i], nullptr);
    if (info->si_code <= 0) raise(sig);
}

void crash_handlers_install() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Large blocks come from their own mappings: a run that crashed keeps its heap, and
        // mapped blocks do not pin the rest of the C heap behind them.
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
        struct sigaction sa {};
        sigemptyset(&sa.sa_mask);
        sa.sa_sigaction = on_fault;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        for (size_t i = 0; i < std::size(Fault_Signals); ++i)
            sigaction(Fault_Signals[i], &sa, &g_before[i]);
    });
}

struct Alt_Stack_Pool {
    std::mutex lock;
    void* spare[Alt_Stack_Pool_Max];
    int count = 0;
};

// Spare signal stacks shared by the hosted task threads of the process.
Alt_Stack_Pool& alt_stack_pool() {
    static Alt_Stack_Pool pool;
    return pool;
}

void* alt_stack_take() {
    Alt_Stack_Pool& pool = alt_stack_pool();
    {
        std::lock_guard<std::mutex> g(pool.lock);
        if (pool.count > 0) return pool.spare[--pool.count];
    }
    return std::malloc(Alt_Stack_Size);
}

void alt_stack_give(void* p) {
    Alt_Stack_Pool& pool = alt_stack_pool();
    {
        std::lock_guard<std::mutex> g(pool.lock);
        if (pool.count < Alt_Stack_Pool_Max) {
            pool.spare[pool.count++] = p;
            return;
        }
    }
    std::free(p);
}

// The signal side of a hosted thread: a signal stack of its own, on which a fault's handler runs
// even when the fault is a stack overflow, and SIGPIPE blocked, so that a write into a closed
// pipe comes back as an error instead of ending the shell.
void signal_side_on(Tool_Ctx& cx) {
    void* stack = alt_stack_take();
    if (stack) {
        stack_t ss{};
        ss.ss_sp = stack;
        ss.ss_size = Alt_Stack_Size;
        if (sigaltstack(&ss, nullptr) == 0) cx.alt_stack = stack;
        else alt_stack_give(stack);
    }
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void signal_side_off(Tool_Ctx& cx) {
    if (!cx.alt_stack) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    alt_stack_give(cx.alt_stack);
    cx.alt_stack = nullptr;
}

// try_run of proc on `point` under this thread's crash guard: a fault inside marks the point
// unwound and crashed. Whether it unwound.
bool guarded_run(Tool_Ctx& cx, Unwind_Point& point, void (*proc)(Tool_Ctx& cx, void* data),
                 void* data) {
    Crash_Guard guard;
    Crash_Guard* const outer = t_guard;
    Unwind_Point* const outer_point = cx.unwind_point;
    if (sigsetjmp(guard.back, 1) != 0) {
        // The frames between here and the fault are gone without their destructors.
        t_guard = outer;
        cx.unwind_point = outer_point;
        point.active = false;
        point.unwound = point.crashed = true;
        return true;
    }
    t_guard = &guard;
    guard.armed = 1;
    bool unwound = try_run(cx, point, proc, data);
    guard.armed = 0;
    t_guard = outer;
    return unwound;
}

} // namespace

// ---- The shell's runner ----------------------------------------------------------------------

namespace {

struct Hosted_Run {
    const Tool_Cmd* cmd;
    std::string_view name;
    std::span<const std::string_view> args;
};

void hosted_body(Tool_Ctx& cx, void* data) {
    auto& run = *static_cast<Hosted_Run*>(data);
    const Tool_Cmd* cmd = run.cmd;
    if (!cmd) {
        std::string name(run.name);
        fail(cx, "unknown command '%s' (kivotool --list shows them)", name.c_str());
        finish(cx, 127);
    }
    cx.prog = cmd->name;
    cx.write_error_status = cmd->write_error_status;
    int status;
    try {
        status = cmd->handler(cx, run.args);
    } catch (const std::bad_alloc&) {
        fail(cx, "memory exhausted");
        status = 1;
    }
    finish(cx, end_of_command(cx, status));
}

struct Run_End {
    Host_Job* job;
    bool tracking; // the run ended normally and tracked its heap
};

void run_end(Tool_Ctx&, void* data) {
    auto& end = *static_cast<Run_End*>(data);
    Host_Job& job = *end.job;
    // Task threads a run left unjoined (it ended while they ran) are stopped and waited for
    // here: the run's heap is released next, and they may still be using it.
    std::vector<Run_Task*> left;
    {
        std::lock_guard<std::mutex> g(job.task_lock);
        left.swap(job.tasks);
    }
    if (!left.empty()) job.cancel.store(true);
    for (Run_Task* t : left) {
        pthread_join(t->thread, nullptr);
        delete t;
    }
    // The tracker gives its kept-back blocks back to the heap, so it goes before the heap.
    if (end.tracking) memtrack::destroy(job.tracker);
}

} // namespace

int hosted_start(Host_Job& job, std::string_view name, std::span<const std::string_view> args) {
    std::optional<Tool_Cmd> row = tool_find_hosted(name);
    return hosted_run(job, row ? &*row : nullptr, name, args);
}

int hosted_run(Host_Job& job, const Tool_Cmd* cmd, std::string_view name,
               std::span<const std::string_view> args) {
    crash_handlers_install();
    Tool_Ctx cx;
    out_state_start(cx, job.in, job.out, job.err, host_heap_allocator(job.heap), false, true, &job);
    signal_side_on(cx);
    // Tracking is asked for as the tool program itself is asked (set and not empty); the
    // output buffer above stays on the heap, the command's blocks go through the tracker.
    const char* tracking = job_memtrack_value(job);
    if (tracking && !*tracking) tracking = nullptr;
    if (tracking) {
        memtrack::init(job.tracker, host_heap_allocator(job.heap), memtrack::Options{});
        memtrack_attach(cx, job.tracker, std::strcmp(tracking, "leaks") == 0);
    }
    job.status = 0;
    Hosted_Run run{cmd, name, args};
    guarded_run(cx, job.point, hosted_body, &run);
    // The run's end is guarded as the run was: a crash there keeps the heap too.
    Run_End end{&job, tracking && !job.point.crashed};
    Unwind_Point end_point;
    guarded_run(cx, end_point, run_end, &end);
    if (end_point.crashed) job.point.crashed = true;
    bool crashed = job.point.crashed;
    if (crashed) job.status = 139;
    int status = job.status;
    cx.buf = {}; // it lives in the run's heap, released below with the rest (or kept after a crash)
    signal_side_off(cx);
    base::arena_reset(base::scratch());
    if (!crashed) {
        size_t total = job.heap.total;
        host_heap_release(job.heap);
        if (total >= Trim_After) base::heap_give_back();
    }
    return status;
}

// ---- Task threads ----------------------------------------------------------------------------

namespace {

void run_forget(Run_Task* t) {
    Host_Job* job = t->job;
    if (!job) return;
    std::lock_guard<std::mutex> g(job->task_lock);
    auto& v = job->tasks;
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == t) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
    }
}

void task_run(Tool_Ctx& cx, void* data) {
    auto* t = static_cast<Run_Task*>(data);
    try {
        t->proc(cx, t->data);
    } catch (const std::bad_alloc&) {
        fail(cx, "memory exhausted");
        tool_exit(cx, 1);
    }
}

void* thread_tramp(void* arg) {
    auto* t = static_cast<Run_Task*>(arg);
    Tool_Ctx cx;
    cx.alloc = t->allocator;
    cx.buf.alloc = t->allocator;
    if (!t->job) {
        t->proc(cx, t->data);
    } else {
        Host_Job* job = t->job;
        cx.job = job;
        signal_side_on(cx);
        guarded_run(cx, t->point, task_run, t);
        if (t->point.crashed) {
            bool expected = false;
            if (job->exit_claimed.compare_exchange_strong(expected, true)) {
                job->crashed.exchange(true);
                job->exit_pending.exchange(true);
            }
            job->cancel.exchange(true);
        }
        signal_side_off(cx);
    }
    base::array_free(cx.buf);
    base::arena_release(base::scratch());
    t->done.exchange(true);
    return nullptr;
}

} // namespace

bool run_spawn(Tool_Ctx& cx, Task_Proc proc, void* data, size_t stack_size, Run_Task** out) {
    *out = nullptr;
    auto* t = new (std::nothrow) Run_Task;
    if (!t) return false;
    t->proc = proc;
    t->data = data;
    t->job = cx.job;
    t->point.task_thread = true;
    if (t->job) {
        t->allocator = cx.alloc;
        std::lock_guard<std::mutex> g(t->job->task_lock);
        t->job->tasks.push_back(t);
    } else {
        t->allocator = base::heap_allocator();
    }
    pthread_attr_t attr;
    bool ok = pthread_attr_init(&attr) == 0;
    if (ok && stack_size) ok = pthread_attr_setstacksize(&attr, stack_size) == 0;
    if (ok) ok = pthread_create(&t->thread, &attr, thread_tramp, t) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) {
        run_forget(t);
        delete t;
        return false;
    }
    t->started = true;
    *out = t;
    return true;
}

void run_join(Tool_Ctx& cx, Run_Task* t) {
    if (!t) return;
    pthread_join(t->thread, nullptr);
    run_forget(t);
    Host_Job* job = t->job;
    delete t;
    if (!job || !job->exit_pending.load()) return;
    if (job->crashed.load() && cx.unwind_point) unwind_crashed(cx);
    tool_exit(cx, job->exit_status.load());
}

} // namespace kt
