// Output buffering, failure messages and the ways a command ends, all on the run's context. A
// command never ends a shared process: in a hosted run, and on the process's main thread, ending
// unwinds to the run's catch point with a private exception type so that destructors run on the
// way.
// Covered by tools/cmd/test/out_test.cpp and tools/cmd/test/hosted_test.cpp.
#include "tools/cmd/kt/lib/out.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

#include "tools/cmd/kt/lib/host.h"

namespace kt {

namespace {

// Thrown only by unwind and caught only by the try_run that owns the target point.
struct Unwind_Signal {
    Unwind_Point* target;
};

// Only a buffer whose first allocation failed ever grows.
void grow_buffer(Tool_Ctx& o, size_t need) {
    Alloc_Site_Scope here;
    if (!base::array_reserve(o.buf, int64_t(need))) throw std::bad_alloc();
}

Stream* out_target(Tool_Ctx& o) { return o.stdout_override ? o.stdout_override : &o.out; }

void vfail(Tool_Ctx& o, const char* fmt, va_list ap) {
    out_flush(o);
    if (o.job && o.job->abandoned.load(std::memory_order_relaxed)) return;
    char small[1024];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap2);
    va_end(ap2);
    std::string line;
    line.reserve(o.prog.size() + 3 + (n > 0 ? size_t(n) : 0));
    line.append(o.prog).append(": ");
    if (n > 0 && size_t(n) < sizeof small) {
        line.append(small, size_t(n));
    } else if (n > 0) {
        std::string big(size_t(n) + 1, '\0');
        std::vsnprintf(big.data(), big.size(), fmt, ap);
        line.append(big.data(), size_t(n));
    }
    line.push_back('\n');
    err_write(o, line);
}

} // namespace

void out_state_start(Tool_Ctx& o, const Stream& in, const Stream& out, const Stream& err,
                     base::Allocator alloc, bool own_process, bool hosted, Host_Job* job) {
    o.in = in;
    o.out = out;
    o.err = err;
    o.alloc = alloc;
    o.own_process = own_process;
    o.hosted = hosted;
    o.job = job;
    o.buf.alloc = alloc;
    Alloc_Site_Scope here;
    (void)base::array_reserve(o.buf, int64_t(Out_Buf_Size)); // empty on failure: grows on demand
}

void out_state_end(Tool_Ctx& cx) { base::array_free(cx.buf); }

void out_bytes(Tool_Ctx& o, std::string_view bytes) {
    size_t n = bytes.size();
    if (size_t(o.buf.len) + n > Out_Buf_Size) {
        out_flush(o);
        if (n >= Out_Buf_Size) {
            out_write_all(o, out_target(o), bytes);
            return;
        }
    }
    if (size_t(o.buf.len) + n > size_t(o.buf.cap)) grow_buffer(o, size_t(o.buf.len) + n);
    if (n) std::memcpy(o.buf.data + o.buf.len, bytes.data(), n);
    o.buf.len += int64_t(n);
}

void out_byte_slow(Tool_Ctx& o, char c) {
    if (o.buf.len >= int64_t(Out_Buf_Size)) out_flush(o);
    if (o.buf.len >= o.buf.cap) grow_buffer(o, size_t(o.buf.len) + 1);
    o.buf.data[o.buf.len++] = c;
}

void out_printf(Tool_Ctx& cx, const char* fmt, ...) {
    char small[512];
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if (size_t(n) < sizeof small) {
        out_bytes(cx, {small, size_t(n)});
        return;
    }
    std::string big(size_t(n) + 1, '\0');
    va_start(ap, fmt);
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    va_end(ap);
    out_bytes(cx, {big.data(), size_t(n)});
}

void out_flush(Tool_Ctx& o) {
    if (o.buf.len == 0) return;
    size_t n = size_t(o.buf.len);
    o.buf.len = 0;
    out_write_all(o, out_target(o), {o.buf.data, n});
}

void out_write_all(Tool_Ctx& o, Stream* s, std::string_view bytes) {
    if (Host_Job* job = o.job) {
        // A stopped job ends here even when it was abandoned as well: dropping its output
        // without looking at the stop would leave a writer such as yes spinning for ever.
        if (job->cancel.load(std::memory_order_relaxed)) tool_exit(o, Exit_Interrupted);
        if (job->abandoned.load(std::memory_order_relaxed)) return;
    }
    if (o.write_failed) return;
    const char* p = bytes.data();
    size_t left = bytes.size();
    Error e;
    while (left > 0) {
        if (!s || !s->present()) {
            e = gen_err(General_Error::Invalid_File);
            break;
        }
        if (!s->write) {
            e = stream_err(Stream_Error::Unsupported);
            break;
        }
        Io_Result r = s->write(*s, p, left);
        if (r.err) {
            e = r.err;
            break;
        }
        if (r.count <= 0) {
            o.write_failed = true; // no progress and no error: dropped without a report
            return;
        }
        p += r.count;
        left -= size_t(r.count);
    }
    if (!e) return;
    o.write_failed = true;
    o.write_error = e;
    if (is_broken_pipe(e)) die_sigpipe(o);
}

void err_write(Tool_Ctx& o, std::string_view text) {
    if (o.job && o.job->abandoned.load(std::memory_order_relaxed)) return;
    if (o.err.write) (void)o.err.write(o.err, text.data(), text.size());
}

void fail(Tool_Ctx& cx, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfail(cx, fmt, ap);
    va_end(ap);
}

void fail_usage(Tool_Ctx& o, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vfail(o, fmt, ap);
    va_end(ap);
    if (o.job && o.job->abandoned.load(std::memory_order_relaxed)) return;
    if (o.usage_hook) o.usage_hook(o);
    std::string line = "Try '";
    line.append(o.prog).append(" --help' for more information.\n");
    err_write(o, line);
}

int finish_status(Tool_Ctx& cx, int status) {
    out_flush(cx);
    if (cx.exit_hook) status = cx.exit_hook(cx, status);
    return status;
}

void finish(Tool_Ctx& cx, int status) { tool_exit(cx, finish_status(cx, status)); }

void tool_exit(Tool_Ctx& o, int status) {
    Unwind_Point* p = o.unwind_point;
    Host_Job* job = o.job;
    if (!job) {
        // The process's own command thread unwinds to the entry, which returns the status from
        // main; a task thread of the process ends the process at once.
        if (p && !p->task_thread && o.own_process) {
            o.exit_status = status;
            unwind(*p);
        }
        _exit(status);
    }
    if (!p) _exit(status);
    if (!p->task_thread) {
        job->status = status;
        unwind(*p);
    }
    bool expected = false;
    if (job->exit_claimed.compare_exchange_strong(expected, true)) {
        job->exit_status.store(status);
        job->exit_pending.exchange(true);
    }
    job->cancel.exchange(true);
    unwind(*p);
}

void die_sigpipe(Tool_Ctx& cx) {
    if (void (*hook)(Tool_Ctx&) = cx.sigpipe_hook) {
        cx.sigpipe_hook = nullptr;
        hook(cx);
    }
    if (cx.own_process) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    finish(cx, Exit_Broken_Pipe);
}

bool try_run(Tool_Ctx& o, Unwind_Point& point, void (*proc)(Tool_Ctx& cx, void* data), void* data) {
    point.previous = o.unwind_point;
    point.active = true;
    point.unwound = false;
    point.crashed = false;
    o.unwind_point = &point;
    struct Restore {
        Tool_Ctx& o;
        Unwind_Point& p;
        ~Restore() {
            p.active = false;
            o.unwind_point = p.previous;
        }
    } restore{o, point};
    try {
        proc(o, data);
    } catch (const Unwind_Signal& s) {
        if (s.target != &point) throw;
    }
    return point.unwound;
}

void unwind(Unwind_Point& point) {
    point.unwound = true;
    throw Unwind_Signal{&point};
}

void unwind_crashed(Tool_Ctx& cx) {
    Unwind_Point* p = cx.unwind_point;
    if (!p) std::abort();
    p->crashed = true;
    unwind(*p);
}

bool job_cancelled(const Tool_Ctx& cx) {
    Host_Job* job = cx.job;
    return job && job->cancel.load(std::memory_order_relaxed);
}

namespace {

// The signal a Stop_On_Signals guard caught, 0 for none.
volatile sig_atomic_t stop_signal = 0;
constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction stop_saved[3];

void note_stop(int sig) { stop_signal = sig; }

} // namespace

void job_check_cancel(Tool_Ctx& cx) {
    if (job_cancelled(cx)) tool_exit(cx, Exit_Interrupted);
    if (int sig = stop_signal; sig != 0 && !cx.job) tool_exit(cx, 128 + sig);
}

Stop_On_Signals::Stop_On_Signals(Tool_Ctx& cx) : cx(cx) {
    if (cx.job || !cx.own_process) return;
    active = true;
    stop_signal = 0;
    struct sigaction sa {};
    sa.sa_handler = note_stop;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; i++) {
        sigaction(stop_signals[i], &sa, &stop_saved[i]);
        // A signal the process was started to ignore stays ignored.
        if (stop_saved[i].sa_handler == SIG_IGN)
            sigaction(stop_signals[i], &stop_saved[i], nullptr);
    }
}

Stop_On_Signals::~Stop_On_Signals() {
    if (!active) return;
    for (int i = 0; i < 3; i++) sigaction(stop_signals[i], &stop_saved[i], nullptr);
    if (int sig = stop_signal) {
        stop_signal = 0;
        out_flush(cx);
        raise(sig);
    }
}

bool job_abandoned(const Tool_Ctx& cx) {
    Host_Job* job = cx.job;
    return job && job->abandoned.load(std::memory_order_relaxed);
}

void print_help(Tool_Ctx& cx, std::string_view text) {
    out_bytes(cx, text);
    if (!text.empty() && text.back() != '\n') out_byte(cx, '\n');
    out_bytes(cx, "\nPart of KivoTerm: ");
    out_bytes(cx, Product_Url);
    out_byte(cx, '\n');
}

void print_version(Tool_Ctx& cx) {
    out_bytes(cx, cx.prog);
    out_bytes(cx, " (KivoTerm) ");
    out_bytes(cx, Tool_Version);
    out_byte(cx, '\n');
    out_bytes(cx, Product_Url);
    out_bytes(cx, "\nBuilt with untagged\n");
}

bool help_or_version(Tool_Ctx& cx, std::span<const std::string_view> args, std::string_view help) {
    if (args.size() != 1) return false;
    if (args[0] == "--version") {
        print_version(cx);
        return true;
    }
    if (args[0] == "--help") {
        print_help(cx, help);
        return true;
    }
    return false;
}

int end_of_command(Tool_Ctx& o, int status) {
    out_flush(o);
    if (o.write_failed && o.write_error && !is_broken_pipe(o.write_error)) {
        std::string text(err_text(o.write_error));
        fail(o, "write error: %s", text.c_str());
        o.write_error = {};
        if (status < o.write_error_status) status = o.write_error_status;
    }
    return status;
}

} // namespace kt
