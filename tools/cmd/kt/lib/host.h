// Hosting the tool's commands in the shell: the job record, the shell's runner (hosted_start),
// command task threads (run_spawn/run_join), the tracked heap of a hosted run and leak tracking
// of a run (memtrack_attach, memtrack_process_start).
// Covered by tools/cmd/test/hosted_test.cpp and tools/cmd/test/memtrack_test.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "memtrack/memtrack.h"
#include "tools/cmd/kt/lib/io.h"
#include "tools/cmd/kt/lib/out.h"

namespace kt {

struct Run_Task;
struct Tool_Cmd;

// The tracked heap of one hosted run: every live block on one list, so that the shell can
// release whatever the run left behind in one sweep.
struct Host_Heap_Block;
struct Host_Heap {
    std::mutex lock;
    Host_Heap_Block* head = nullptr;
    size_t total = 0; // grows with every allocation, never reduced
};

// The block operations: a block of `size` bytes aligned to `align` (at least 8), cleared when
// `zeroed`; and its release.
Alloc_Result host_heap_alloc(Host_Heap& h, size_t size, size_t align, bool zeroed);
void host_heap_free(Host_Heap& h, void* p);
// The heap as the allocator the run's thread uses.
base::Allocator host_heap_allocator(Host_Heap& h);
// The heap's allocator in mode form (data = the heap).
Alloc_Result host_heap_proc(void* data, Alloc_Mode mode, size_t size, size_t align, void* old,
                            size_t old_size);
// Frees every block still on the list.
void host_heap_release(Host_Heap& h);

// One command run hosted in the shell. The shell makes it, fills the streams, folder and
// environment, calls hosted_start on the command's thread, and reads `status` afterwards.
struct Host_Job {
    int status = 0;                        // the command's final status
    std::atomic<bool> cancel{false};       // stop requested (first Ctrl+C, or a task's exit)
    std::atomic<bool> abandoned{false};    // the shell stopped waiting: drop all output
    std::atomic<bool> exit_claimed{false}; // an exit or crash on a task thread, claimed once
    std::atomic<bool> exit_pending{false};
    std::atomic<bool> crashed{false}; // a task thread crashed
    std::atomic<int> exit_status{0};  // the claimed exit's status
    Unwind_Point point;               // the run's catch point; point.crashed after a crash
    Host_Heap heap;

    std::mutex task_lock;
    std::vector<Run_Task*> tasks; // task threads started and not yet joined

    Stream in, out, err;

    bool cwd_set = false; // the job has a current folder of its own
    int cwd_fd = -1;
    std::string cwd_text;         // its absolute path
    bool env_set = false;         // the job has an environment of its own
    std::vector<std::string> env; // "NAME=VALUE"

    void (*tty_claim)(void* data) = nullptr; // hands the terminal to the shell's process group
    void* tty_claim_data = nullptr;
    std::atomic<bool> tty_claimed{false};

    // The run's leak tracker, over its heap, when the job's environment sets KIVOTOOL_MEMTRACK.
    memtrack::Tracker tracker;
};

// The shell's runner: makes the run's context for `job`, runs the command `name` (never a
// process-only row) with `args` under the job's catch point, reports a failed standard output,
// stops and waits for task threads the run left behind, and, unless the run crashed, releases
// the run's tracked heap. Returns the status (also left in job.status; 139 after a crash).
int hosted_start(Host_Job& job, std::string_view name, std::span<const std::string_view> args);
// The same for a given row (tests host rows of their own this way); a null row is reported as an
// unknown command `name`.
int hosted_run(Host_Job& job, const Tool_Cmd* cmd, std::string_view name,
               std::span<const std::string_view> args);

// Leak tracking of a run (KIVOTOOL_MEMTRACK): the initialised tracker `t` becomes the run's
// allocator, each block recorded at the place alloc_site() names, and its exit hook reports: the
// tracker's report under "<command>: memtrack" and status 70 when misuse was recorded; else, with
// `list_leaks`, a line for each of the 10 largest places still holding memory.
void memtrack_attach(Tool_Ctx& cx, memtrack::Tracker& t, bool list_leaks);
// The process's own run: when `value` is set and not empty, starts the process-wide tracker over
// the C heap and attaches it ("leaks" asks for the listing).
void memtrack_process_start(Tool_Ctx& cx, const char* value);

// A command's task thread. Its procedure gets a context of its own: the task's streams are the
// job's record only (a task writes nothing of its own to standard output), its allocator the
// run's.
using Task_Proc = void (*)(Tool_Ctx& cx, void* data);
struct Run_Task {
    pthread_t thread{};
    bool started = false;
    Task_Proc proc = nullptr;
    void* data = nullptr;
    Host_Job* job = nullptr;
    base::Allocator allocator{};
    std::atomic<bool> done{false};
    Unwind_Point point;
};

// Starts proc(task context, data) on a new thread (stack_size 0: the system's default) for the
// run of `cx`. False when the thread could not be started; nothing is left behind then.
bool run_spawn(Tool_Ctx& cx, Task_Proc proc, void* data, size_t stack_size, Run_Task** out);
// Waits for the task, releases it and, hosted, passes a pending exit or crash on to the run of
// `cx`. Every started task is joined exactly once, by the thread that owns it.
void run_join(Tool_Ctx& cx, Run_Task* task);

// Number of spare signal stacks kept for hosted task threads.
inline constexpr int Alt_Stack_Pool_Max = 16;
inline constexpr size_t Alt_Stack_Size = 131072;

} // namespace kt
