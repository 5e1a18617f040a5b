// Commands hosted as the shell runs them: job-relative paths, the job's standard streams, stop
// requests while blocked or writing, task threads whose exits and crashes reach the command, and
// the tracked heap of a run.
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

#include "tools/cmd/kt/lib/common.h"
#include "tools/cmd/kt/lib/fs.h"
#include "tools/cmd/kt/lib/host.h"
#include "tools/cmd/kt/lib/out.h"
#include "tools/cmd/test/hosted_harness.h"

namespace {

using kt_test::Hosted_Options;
using kt_test::run_hosted;
using kt_test::run_hosted_row;

// Tests here give a command, either named in the tool's table or built on the spot by test_row, to
// the harness, then check the output, status and crash flag that come back. The handlers are
// lambdas that capture nothing, so values reach them through arguments, the context or static
// variables. They run inside the test process, which lets a failure recorded within a handler
// count against the running test. Statuses follow the shell's 128 + signal rule: 130 for a stop,
// 139 for a crash, 141 for a broken pipe. The heap tests at the end call the heap functions
// directly, with no command around them.
kt::Tool_Cmd test_row(const char* name, kt::Tool_Handler h) { return {name, h, "", false, ""}; }

TEST(Hosted, CommandsFromTheTable) {
    auto r = run_hosted("basename", {"/usr/bin/sort"});
    EXPECT_EQ(r.out, "sort\n");
    EXPECT_EQ(r.status, 0);
    // basename takes a name and at most one suffix, so the third operand is the first it has no
    // use for.
    auto bad = run_hosted("basename", {"a", "b", "c"});
    EXPECT_EQ(bad.err,
              "basename: extra operand 'c'\nTry 'basename --help' for more information.\n");
    EXPECT_EQ(bad.status, 1);
    // 127 is the shell's status for a command not found. The message carries the tool's own name,
    // as there is no command to speak for.
    auto unknown = run_hosted("nosuch", {});
    EXPECT_EQ(unknown.err, "kivotool: unknown command 'nosuch' (kivotool --list shows them)\n");
    EXPECT_EQ(unknown.status, 127);
    auto f = run_hosted("false", {});
    EXPECT_EQ(f.status, 1);
}

TEST(Hosted, PathsAreRelativeToTheJobFolder) {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/kt-job-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // run reads it.
    std::ofstream(dir + "/notes.txt") << "from the job folder\n";
    auto row = test_row("show", [](kt::Tool_Ctx& cx, std::span<const std::string_view> args) {
        for (std::string_view a : args) {
            auto f = kt::fs_open(cx, a, kt::Open_Read, 0);
            if (!f) {
                // A string_view need not end in a null byte, which %s relies on, hence the copy.
                // It lives until the call returns.
                kt::fail(cx, "%s: %s", std::string(a).c_str(), kt::err_text(f.error()).data());
                return 1;
            }
            auto bytes = kt::read_whole(cx, f->stream(), cx.alloc);
            if (bytes) kt::out_bytes(cx, *bytes);
        }
        return 0;
    });
    Hosted_Options opt;
    opt.folder = dir;
    // The absolute path must not be joined to the folder. Only the first 20 bytes, the whole of
    // notes.txt, are compared, because the second file holds a process name that can vary.
    auto r = run_hosted_row(row, {"notes.txt", "/proc/self/comm"}, opt);
    EXPECT_EQ(r.out.substr(0, 20), "from the job folder\n");
    EXPECT_EQ(r.status, 0);
    auto missing = run_hosted_row(row, {"notes.txt"}); // no folder of its own: the process's
    EXPECT_EQ(missing.err, "show: notes.txt: No such file or directory\n");
    std::filesystem::remove_all(dir);
}

TEST(Hosted, StandardStreamNamesMeanTheJobStreams) {
    auto row = test_row("streams", [](kt::Tool_Ctx& cx, std::span<const std::string_view> args) {
        for (std::string_view name : args) {
            kt::out_bytes(cx, "buffered before ");
            kt::out_bytes(cx, name);
            kt::out_byte(cx, '\n');
            // The write below goes to the descriptor, past the buffer of cx.out. The order
            // expected by the test holds only if the buffered line has already gone out when
            // fs_open returns.
            auto f = kt::fs_open(cx, name, kt::Open_Write, 0);
            if (!f) return 1;
            std::string line = "written to " + std::string(name) + "\n";
            if (write(f->fd(), line.data(), line.size()) != ssize_t(line.size())) return 1;
        }
        return 0;
    });
    // The leading zero in /dev/fd/01 is deliberate: the number is read as 1, not matched as text.
    auto r = run_hosted_row(row, {"/dev/stdout", "/dev/fd/01"});
    EXPECT_EQ(r.out, "buffered before /dev/stdout\nwritten to /dev/stdout\n"
                     "buffered before /dev/fd/01\nwritten to /dev/fd/01\n");
    EXPECT_EQ(r.status, 0);
    // Only the direct write is checked here. The "buffered before" line belongs to standard
    // output.
    auto e = run_hosted_row(row, {"/dev/stderr"});
    EXPECT_EQ(e.err, "written to /dev/stderr\n");
    auto in = test_row("in", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        auto f = kt::fs_open(cx, "/dev/stdin", kt::Open_Read, 0);
        if (!f) return 1;
        auto all = kt::read_whole(cx, f->stream(), cx.alloc);
        kt::out_bytes(cx, *all);
        return 0;
    });
    Hosted_Options opt;
    opt.in = "job input\n";
    EXPECT_EQ(run_hosted_row(in, {}, opt).out, "job input\n");
}

TEST(Hosted, BlockedReadEndsSoonAfterAStop) {
    auto row = test_row("reader", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        char buf[16];
        // A stop ends the command inside this call. Were it to return, the line below would show
        // up in the output and the count would become the status.
        kt::Io_Result r = kt::in_read(cx, &cx.in, buf, sizeof buf);
        kt::out_bytes(cx, "read returned\n");
        return int(r.count);
    });
    Hosted_Options opt;
    // With its writing end left open, the empty input never reaches its end, so the read really
    // blocks.
    opt.keep_stdin_open = true;
    opt.cancel_after_ms = 100;
    auto r = run_hosted_row(row, {}, opt);
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.out, "");
    // The read waits in 50 ms slices; the bound here only catches a read that never wakes.
    EXPECT_LT(r.ms_after_cancel, 1000.0);
    RecordProperty("ms_after_cancel", std::to_string(r.ms_after_cancel));
}

TEST(Hosted, ReadingATerminalHandsItOverOnce) {
    auto row = test_row("tty", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        int master, slave;
        if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 2;
        static std::atomic<int> claims;
        // A static keeps its value between calls, so each call starts the count again.
        claims = 0;
        kt::Host_Job* job = cx.job;
        job->tty_claim = [](void* data) { ++*static_cast<std::atomic<int>*>(data); };
        job->tty_claim_data = &claims;
        cx.in = kt::fd_stream(slave);
        // Closes both ends of the terminal by destructor, so an early return needs no closing code
        // of its own.
        struct Close {
            int a, b;
            ~Close() {
                close(a);
                close(b);
            }
        } closer{master, slave};
        // A new terminal is in line mode and delivers input once a line is complete. The line feed
        // makes both bytes available, so the first read returns 2.
        if (write(master, "a\n", 2) != 2) return 2;
        char buf[8];
        kt::Io_Result first = kt::in_read(cx, &cx.in, buf, sizeof buf);
        kt::out_printf(cx, "%d %d\n", int(first.count), claims.load());
        // The next read does not come back, so the counts are sent now and do not depend on what a
        // stop does with buffered text.
        kt::out_flush(cx);
        kt::in_read(cx, &cx.in, buf, sizeof buf); // blocks until the stop
        return 0;
    });
    Hosted_Options opt;
    opt.cancel_after_ms = 200;
    auto r = run_hosted_row(row, {}, opt);
    EXPECT_EQ(r.out, "2 1\n");
    EXPECT_EQ(r.status, 130);
}

TEST(Hosted, YesStopsWhenTheJobIsStopped) {
    for (bool abandon : {false, true}) {
        SCOPED_TRACE(abandon ? "stopped and abandoned" : "stopped");
        Hosted_Options opt;
        opt.cancel_after_ms = 50;
        opt.cancel_after_out = 4; // the stop comes once "x\nx\n" has been seen
        opt.abandon = abandon;
        opt.out_cap = 64;
        auto r = run_hosted("yes", {"x"}, opt);
        EXPECT_EQ(r.status, 130);
        // How much more was written before the stop took hold depends on timing, so only the start
        // is compared.
        EXPECT_EQ(r.out.substr(0, 4), "x\nx\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Hosted, FailedOutputIsReportedByTheRunner) {
    auto row = test_row("full", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        cx.out.write = [](kt::Stream&, const char*, size_t) -> kt::Io_Result {
            return {0, kt::sys_err(ENOSPC)};
        };
        // These five bytes stay in the buffer and the handler still returns 0. The failure appears
        // when the output is flushed after it, and that turns the status into 1.
        kt::out_bytes(cx, "lost\n");
        return 0;
    });
    auto r = run_hosted_row(row, {});
    EXPECT_EQ(r.err, "full: write error: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    auto pipe_row = test_row("pipe", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        cx.out.write = [](kt::Stream&, const char*, size_t) -> kt::Io_Result {
            return {0, kt::sys_err(EPIPE)};
        };
        kt::out_bytes(cx, "lost\n");
        // Flushing here makes the write fail while the handler is still running, so the test can
        // tell that the command ends at this call. EPIPE gives no message, only 141, which is 128
        // + 13 for SIGPIPE.
        kt::out_flush(cx);
        ADD_FAILURE() << "a broken pipe did not end the command";
        return 0;
    });
    auto p = run_hosted_row(pipe_row, {});
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.status, 141);
}

// ---- Task threads ----------------------------------------------------------------------------

TEST(Tasks, FirstExitOnATaskThreadWins) {
    auto row = test_row("tasks", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        kt::Run_Task *a = nullptr, *b = nullptr;
        EXPECT_TRUE(kt::run_spawn(
            cx, [](kt::Tool_Ctx& cx, void*) { kt::tool_exit(cx, 3); }, nullptr, 0, &a));
        EXPECT_TRUE(kt::run_spawn(
            cx,
            [](kt::Tool_Ctx& cx, void*) {
                while (!kt::job_cancelled(cx)) std::this_thread::yield();
                // This task waits for the cancel that the first task's exit brings about, so 4 is
                // requested after 3 has been claimed.
                kt::tool_exit(cx, 4);
            },
            nullptr, 0, &b));
        while (!kt::job_cancelled(cx)) std::this_thread::yield();
        kt::Host_Job* job = cx.job;
        while (true) {
            // The guard lives for one turn of the loop, so the lock is free between checks and
            // other threads can take it.
            std::lock_guard<std::mutex> g(job->task_lock);
            if (job->tasks.size() == 2) break;
        }
        // Join the second first: its later exit must not replace the claimed one.
        kt::run_join(cx, b);
        ADD_FAILURE() << "the pending exit was not passed on";
        // Reached only when the join above wrongly returned; it keeps the first task from being
        // left unjoined in that case.
        kt::run_join(cx, a);
        return 0;
    });
    auto r = run_hosted_row(row, {});
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.crashed);
}

TEST(Tasks, WritingAfterATaskExitEndsWith130) {
    auto row = test_row("tasks", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        kt::Run_Task* a = nullptr;
        EXPECT_TRUE(kt::run_spawn(
            cx, [](kt::Tool_Ctx& cx, void*) { kt::tool_exit(cx, 5); }, nullptr, 1 << 20, &a));
        while (!kt::job_cancelled(cx)) std::this_thread::yield();
        // Joins the thread and frees the task by hand, since run_join would pass on the exit with
        // 5 and the write would never be tried. It is a destructor because the write below leaves
        // the handler early.
        struct Joiner {
            kt::Run_Task* t;
            ~Joiner() {
                pthread_join(t->thread, nullptr);
                delete t;
            }
        };
        kt::Host_Job* job = cx.job;
        {
            // Taking the task off the job's list makes the Joiner its only owner. Left there, it
            // could be joined or freed a second time when the job cleans up.
            std::lock_guard<std::mutex> g(job->task_lock);
            job->tasks.clear();
        }
        Joiner j{a};
        kt::out_bytes(cx, "x");
        kt::out_flush(cx);
        return 0;
    });
    // The task asked for 5, but that status travels through a join, and none was made. The writer
    // only learns that the job is stopped, hence 130.
    EXPECT_EQ(run_hosted_row(row, {}).status, 130);
}

TEST(Tasks, CrashReachesTheCommandThroughTwoJoins) {
    auto row = test_row("crash", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        kt::Run_Task* outer = nullptr;
        EXPECT_TRUE(kt::run_spawn(
            cx,
            [](kt::Tool_Ctx& cx, void*) {
                kt::Run_Task* inner = nullptr;
                EXPECT_TRUE(kt::run_spawn(
                    cx, [](kt::Tool_Ctx& cx, void*) { kt::unwind_crashed(cx); }, nullptr, 0,
                    &inner));
                // Joining a crashed task does not return: it crashes the joining thread in turn.
                // So the inner crash ends the middle thread here, and the join in the command
                // repeats this one level up.
                kt::run_join(cx, inner);
                ADD_FAILURE() << "the crash stopped at the middle thread";
            },
            nullptr, 0, &outer));
        kt::run_join(cx, outer);
        ADD_FAILURE() << "the crash did not reach the command";
        return 0;
    });
    auto r = run_hosted_row(row, {});
    EXPECT_TRUE(r.crashed);
    EXPECT_EQ(r.status, 139);
}

// Real faults, on the command's own thread and on a task thread: each ends only the run, as a
// crash, and the next run is served as before.
int deeper(int n) {
    // Volatile keeps the array's accesses in the program, so each level uses at least 1 KB of
    // stack.
    volatile char frame[1024];
    frame[0] = char(n);
    // Adding frame[0] after the call keeps it from becoming a tail call that reuses the frame. The
    // condition stays true on the way down: at n = 256 char(n) is 0, but n > 0 still holds.
    return frame[0] != 0 || n > 0 ? deeper(n + 1) + frame[0] : 0;
}
void write_through_null() {
    // The pointer itself is volatile, so the compiler cannot assume it is null and drop or replace
    // the store.
    int* volatile p = nullptr;
    *p = 1;
}
void fault_on_a_task(kt::Tool_Ctx& cx) {
    kt::Run_Task* t = nullptr;
    EXPECT_TRUE(kt::run_spawn(
        cx, [](kt::Tool_Ctx&, void*) { write_through_null(); }, nullptr, 0, &t));
    kt::run_join(cx, t);
    ADD_FAILURE() << "the task's crash did not reach the command";
}

TEST(Tasks, FaultsEndOnlyTheRun) {
    struct Case {
        const char* what;
        void (*fault)(kt::Tool_Ctx& cx);
    };
    static const Case cases[] = {
        {"a write through a null pointer", [](kt::Tool_Ctx&) { write_through_null(); }},
        {"a stack overflow", [](kt::Tool_Ctx&) { (void)deeper(1); }},
        {"a trap instruction", [](kt::Tool_Ctx&) { __builtin_trap(); }},
        {"a fault on a task thread", fault_on_a_task},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler captures nothing, so the case's function is passed through this static, set
        // before each run.
        static void (*fault)(kt::Tool_Ctx&);
        fault = c.fault;
        auto row = test_row("fault", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
            kt::out_bytes(cx, "before\n");
            // Sent before the fault, so the check on the output shows that what was written ahead
            // of a crash is kept.
            kt::out_flush(cx);
            fault(cx);
            return 0;
        });
        auto r = run_hosted_row(row, {});
        EXPECT_TRUE(r.crashed);
        EXPECT_EQ(r.status, 139);
        EXPECT_EQ(r.out, "before\n");
        auto next = run_hosted("basename", {"/a/b"});
        EXPECT_EQ(next.out, "b\n");
        EXPECT_FALSE(next.crashed);
    }
}

// Outside a run a fault ends the process as it did before the first run: through the action
// set then (here a stand-in for a crash reporter), or by default, also for a fault signal sent
// from outside. Each in a process of its own, started afresh.
TEST(Tasks, FaultsOutsideARunEndTheProcessAsBefore) {
    // This style runs the test binary again for each EXPECT_EXIT instead of going on from a fork,
    // so signal actions left by earlier runs are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            struct sigaction reporter {};
            reporter.sa_handler = [](int) {
                // A signal handler may only use calls such as write and _exit; stdio could be
                // interrupted halfway. Status 9 sets this ending apart from death by the signal
                // itself.
                const char text[] = "reported\n";
                (void)!write(2, text, sizeof text - 1);
                _exit(9);
            };
            sigaction(SIGSEGV, &reporter, nullptr);
            run_hosted("true", {});
            write_through_null();
        },
        ::testing::ExitedWithCode(9), "reported");
    EXPECT_EXIT(
        {
            run_hosted("true", {});
            raise(SIGILL);
        },
        ::testing::KilledBySignal(SIGILL), "");
}

TEST(Tasks, TaskThreadsUseTheRunHeapAndBlockSigpipe) {
    auto row = test_row("heap", [](kt::Tool_Ctx& cx, std::span<const std::string_view>) {
        static std::atomic<bool> same_heap, sigpipe_blocked;
        kt::Run_Task* t = nullptr;
        base::Allocator mine = cx.alloc;
        // The task function captures nothing and gets a null argument, so the command's allocator
        // is copied here for it to compare with. Equal state pointers mean one heap.
        static base::Allocator parent;
        parent = mine;
        EXPECT_TRUE(kt::run_spawn(
            cx,
            [](kt::Tool_Ctx& cx, void*) {
                same_heap = cx.alloc.state == parent.state;
                sigset_t set;
                // With a null new set nothing is blocked or unblocked; the call only reads the
                // thread's present mask.
                pthread_sigmask(SIG_BLOCK, nullptr, &set);
                sigpipe_blocked = sigismember(&set, SIGPIPE);
            },
            nullptr, 0, &t));
        kt::run_join(cx, t);
        // Both flags are read after the join, when the task has surely set them.
        return same_heap && sigpipe_blocked ? 0 : 1;
    });
    EXPECT_EQ(run_hosted_row(row, {}).status, 0);
}

TEST(Tasks, InTheProcessAnExitOnATaskEndsTheProcess) {
    // Here the context is set up by hand, without a hosted run, so tool_exit on the task has to
    // end the whole process with 3. The sleep gives it time, and the _Exit(0) after it makes an
    // exit that never came show as status 0.
    kt::Tool_Ctx cx;
    EXPECT_EXIT(
        {
            kt::out_state_start(cx, kt::fd_stream(0), kt::fd_stream(1), kt::fd_stream(2),
                                base::heap_allocator(), true, false, nullptr);
            kt::Run_Task* t = nullptr;
            kt::run_spawn(
                cx, [](kt::Tool_Ctx& cx, void*) { kt::tool_exit(cx, 3); }, nullptr, 0, &t);
            kt::run_join(cx, t);
            std::this_thread::sleep_for(std::chrono::seconds(5));
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

// ---- Tracked heap ----------------------------------------------------------------------------

TEST(HostHeap, AlignmentTotalsAndRelease) {
    kt::Host_Heap h;
    kt::Alloc_Result a = kt::host_heap_alloc(h, 16, 16, true);
    ASSERT_NE(a.ptr, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.ptr) % 16, 0u);
    // The total may include the heap's own bytes per block, so it is measured once and later
    // compared in multiples instead of against a fixed number.
    size_t one = h.total;
    kt::host_heap_free(h, a.ptr);
    // Freeing does not lower the total: it counts all that was ever allocated. The second equal
    // block therefore brings it to twice the first, though only one is live.
    EXPECT_EQ(h.total, one);
    kt::Alloc_Result b = kt::host_heap_alloc(h, 16, 16, true);
    EXPECT_EQ(h.total, 2 * one);
    // 100 is a multiple of none of these alignments, so blocks laid end to end would not come out
    // aligned by themselves.
    for (size_t align : {8u, 32u, 64u, 4096u}) {
        kt::Alloc_Result c = kt::host_heap_alloc(h, 100, align, false);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ptr) % align, 0u) << align;
    }
    kt::host_heap_release(h); // every block, b and the aligned ones included
    EXPECT_EQ(h.head, nullptr);
    (void)b;
}

TEST(HostHeap, ProcModes) {
    kt::Host_Heap h;
    // Calls the allocator procedure with the heap as its untyped state and the alignment fixed at
    // 8.
    auto mode = [&](kt::Alloc_Mode m, size_t size, void* old, size_t old_size) {
        return kt::host_heap_proc(&h, m, size, 8, old, old_size);
    };
    auto p = mode(kt::Alloc_Mode::Alloc, 10, nullptr, 0);
    ASSERT_NE(p.ptr, nullptr);
    // Alloc hands out zeroed memory; index 9 is the last of the 10 bytes.
    EXPECT_EQ(static_cast<char*>(p.ptr)[9], 0);
    std::memcpy(p.ptr, "abcdefghij", 10);
    // Shrinking keeps the first 4 bytes. From here on only q may be used, as the resize may have
    // moved the block.
    auto q = mode(kt::Alloc_Mode::Resize, 4, p.ptr, 10);
    EXPECT_EQ(std::string(static_cast<char*>(q.ptr), 4), "abcd");
    // A resize to 0 is a free: it returns null, and the list is empty because this was the only
    // block.
    auto z = mode(kt::Alloc_Mode::Resize, 0, q.ptr, 4);
    EXPECT_EQ(z.ptr, nullptr);
    EXPECT_EQ(h.head, nullptr);
    // A resize of nothing works as an allocation, so all 12 bytes count as added.
    auto fresh = mode(kt::Alloc_Mode::Resize, 12, nullptr, 0);
    ASSERT_NE(fresh.ptr, nullptr);
    EXPECT_EQ(static_cast<char*>(fresh.ptr)[11], 0); // resize zeroes what it adds
    // The added bytes have no promised content in this mode, so only the pointer is checked.
    auto grown = mode(kt::Alloc_Mode::Resize_Non_Zeroed, 100, fresh.ptr, 12);
    EXPECT_NE(grown.ptr, nullptr);
    EXPECT_EQ(mode(kt::Alloc_Mode::Query_Features, 0, nullptr, 0).size, 219u);
    EXPECT_EQ(mode(kt::Alloc_Mode::Free_All, 0, nullptr, 0).err,
              kt::alloc_err(kt::Alloc_Error::Mode_Not_Implemented));
    mode(kt::Alloc_Mode::Free, 0, nullptr, 0); // free of none
    // Adding as little as 16 bytes to this size wraps around to 7. The heap must refuse it rather
    // than return a tiny block for a huge request.
    auto huge = kt::host_heap_alloc(h, SIZE_MAX - 8, 16, false);
    EXPECT_EQ(huge.err, kt::alloc_err(kt::Alloc_Error::Out_Of_Memory));
    // The grown block is still live at this point and is given back here.
    kt::host_heap_release(h);
}

} // namespace
