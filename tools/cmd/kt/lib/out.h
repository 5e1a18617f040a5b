// A running command's context and its output layer: the record every command procedure is handed
// (streams, buffered standard output, the hosted job, the allocator), messages with the
// command's name, and ending a command (in the process, or by unwinding to the shell's runner).
// Entry points: Tool_Ctx, out_bytes/out_byte/out_flush, fail/fail_usage, finish/tool_exit,
// try_run/unwind.
// Covered by tools/cmd/test/out_test.cpp and tools/cmd/test/hosted_test.cpp.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "tools/cmd/kt/lib/io.h"

namespace memtrack {
struct Tracker;
}

namespace kt {

struct Host_Job;

// Output leaves the buffer when this much is waiting.
inline constexpr size_t Out_Buf_Size = 262144;

// A catch point of a run. Active only inside the try_run that set it; points nest.
struct Unwind_Point {
    bool active = false;
    bool unwound = false;
    bool crashed = false;     // the run ended by a crash, or passed one on
    bool task_thread = false; // belongs to a task thread of a hosted job
    Unwind_Point* previous = nullptr;
};

struct Tool_Ctx;
using Exit_Hook = int (*)(Tool_Ctx& cx, int status);
using Usage_Hook = void (*)(Tool_Ctx& cx);

// Everything a running command keeps: made by whoever starts the run (the program's entry, the
// shell's runner, a task thread's start) and passed by reference to every procedure that writes,
// reads its streams, opens files or ends the command. One thread uses it at a time; it is never
// copied (a copy would write into the same buffer).
struct Tool_Ctx {
    std::string_view prog = "kivotool";   // name used in messages
    Host_Job* job = nullptr;              // the hosted job, or none in the process
    Unwind_Point* unwind_point = nullptr; // innermost active catch point
    void* alt_stack = nullptr;            // a hosted task thread's signal stack

    base::Array<char> buf; // buffered standard output, with the allocator it came from

    bool write_failed = false;
    Error write_error{};
    int write_error_status = 1; // the least status a failed write leaves (the row's)
    Stream* stdout_override = nullptr;
    Exit_Hook exit_hook = nullptr;
    Usage_Hook usage_hook = nullptr;

    Stream in{}, out{}, err{};            // standard input, output and error
    bool own_process = false;             // the command is the kivotool process itself
    bool hosted = false;                  // the streams are the shell's in-process streams
    base::Allocator alloc{};              // the run's allocator (the tracked heap when hosted)
    int exit_status = 0;                  // status carried by an unwind in the process
    memtrack::Tracker* tracker = nullptr; // the leak tracker behind `alloc`, when one is on
    bool tracker_leaks = false;           // at exit, list what the tracker still holds
    void (*sigpipe_hook)(Tool_Ctx& cx) = nullptr; // runs once before a broken pipe ends the command
    // The running command's own state (printf's run, awk's, jq's), which its procedures reach
    // through the context rather than through statics: two runs on one thread never share it.
    void* cmd_run = nullptr;

    Tool_Ctx() = default;
    ~Tool_Ctx() { base::array_free(buf); }
    Tool_Ctx(const Tool_Ctx&) = delete;
    Tool_Ctx& operator=(const Tool_Ctx&) = delete;
};

// Starts a context: the given streams, a buffer of Out_Buf_Size from `alloc` (empty when that
// fails; it then grows on demand) and the program name "kivotool".
void out_state_start(Tool_Ctx& cx, const Stream& in, const Stream& out, const Stream& err,
                     base::Allocator alloc, bool own_process, bool hosted, Host_Job* job);
// Releases the buffer (as the destructor does).
void out_state_end(Tool_Ctx& cx);

// ---- Output ----------------------------------------------------------------------------------

void out_bytes(Tool_Ctx& cx, std::string_view bytes);
void out_byte_slow(Tool_Ctx& cx, char c);
inline void out_byte(Tool_Ctx& cx, char c) {
    base::Array<char>& b = cx.buf;
    if (b.len < b.cap && b.len < int64_t(Out_Buf_Size)) [[likely]] {
        b.data[b.len++] = c;
        return;
    }
    out_byte_slow(cx, c);
}
void out_printf(Tool_Ctx& cx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_flush(Tool_Ctx& cx);
// Writes all bytes to `s`, recording a failure in the context; after a failure nothing more is
// written. Ends the command with 130 when its job was stopped; a broken pipe ends it through
// die_sigpipe.
void out_write_all(Tool_Ctx& cx, Stream* s, std::string_view bytes);

// ---- Failures and ending ---------------------------------------------------------------------

// "prog: message\n" on standard error in one write, after flushing standard output.
void fail(Tool_Ctx& cx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// fail, then "Try 'prog --help' for more information.\n".
void fail_usage(Tool_Ctx& cx, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes text to standard error in one write (nothing while the hosted job is abandoned).
void err_write(Tool_Ctx& cx, std::string_view text);

// The status of a command stopped by its job (as after SIGINT), and of one whose output pipe
// closed when the process cannot die of SIGPIPE (128 + the signal number, as shells report them).
inline constexpr int Exit_Interrupted = 130;
inline constexpr int Exit_Broken_Pipe = 141;

[[noreturn]] void finish(Tool_Ctx& cx, int status);
// What finish does before it stops the run: flushes the output and lets the exit hook see the
// status, which it returns. The entry ends a command that returned this way, without unwinding.
int finish_status(Tool_Ctx& cx, int status);
[[noreturn]] void tool_exit(Tool_Ctx& cx, int status);
[[noreturn]] void die_sigpipe(Tool_Ctx& cx);

// Runs proc(cx, data) under `point`; returns whether the run was unwound.
bool try_run(Tool_Ctx& cx, Unwind_Point& point, void (*proc)(Tool_Ctx& cx, void* data), void* data);
[[noreturn]] void unwind(Unwind_Point& point);
// A crash noticed on this thread (one passed up by run_join): marks the innermost point crashed
// and unwinds to it.
[[noreturn]] void unwind_crashed(Tool_Ctx& cx);

// Whether the run's hosted job was asked to stop; job_check_cancel ends the command with 130.
bool job_cancelled(const Tool_Ctx& cx);
void job_check_cancel(Tool_Ctx& cx);
bool job_abandoned(const Tool_Ctx& cx);

// While a command that runs as its own process holds one of these, SIGINT, SIGTERM and SIGHUP
// only mark it stopped: its next job_check_cancel ends it with 128 + the signal, unwinding, so
// that it takes back what it half made. When the guard goes, the handlers before it come back
// and a signal that came meanwhile is raised again. Hosted runs are stopped by their job and the
// guard does nothing there.
struct Stop_On_Signals {
    Tool_Ctx& cx;
    bool active = false;
    explicit Stop_On_Signals(Tool_Ctx& cx);
    ~Stop_On_Signals();
    Stop_On_Signals(const Stop_On_Signals&) = delete;
    Stop_On_Signals& operator=(const Stop_On_Signals&) = delete;
};

// ---- Help and version ------------------------------------------------------------------------

inline constexpr char Product_Url[] = "https://kivoterm.org/";
inline constexpr char Tool_Version[] = "1.0.1";

void print_help(Tool_Ctx& cx, std::string_view text);
void print_version(Tool_Ctx& cx);
// With exactly one argument "--help" or "--version", prints that; true when it printed.
bool help_or_version(Tool_Ctx& cx, std::span<const std::string_view> args, std::string_view help);

// Flushes standard output and reports a failed write of it ("write error: %s"), raising the
// status to the command's write_error_status (1 for most: a status of 0 becomes 1). The last
// step of every command run, in the process and hosted.
int end_of_command(Tool_Ctx& cx, int status);

} // namespace kt
