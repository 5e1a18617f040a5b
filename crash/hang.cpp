// The hang detector: a watcher thread polling the main loop's heartbeat, the main thread's stack
// captured in its own SIGURG handler, and the hang record written when the loop stalls and
// again when it answers. Covered by crash/test/report_test.cpp.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "crash/report.h"

namespace crashreport {

namespace {

// The main loop stamps heartbeat through hang_beat and hang_alive, and hang_watch compares its age
// with threshold_ns at each poll. When the beat is too old, the watcher signals the main thread,
// hang_stack_capture fills the stack buffer there, and hang_write saves the record. Once the loop
// beats or rests again, the same file name is written anew with the final duration. The plain
// stack buffer passes between the two threads under the values of stack_len. hang_start sets up
// the handler and the watcher, and hang_stop undoes both.
constexpr size_t stack_max = 8192, record_max = 32768, log_tail_max = 8192, path_max = 700,
                 name_max = 80;
constexpr int frames_max = 48;
constexpr int64_t poll_ns = 250'000'000;
// How long the watcher waits for the main thread to write its stack: 100 polls of 10 ms.
constexpr int capture_polls = 100;
constexpr int64_t capture_poll_ns = 10'000'000;

bool started = false;
std::atomic<bool> stop{false};
int64_t threshold_ns = 0;
pthread_t main_thread;
std::atomic<int64_t> heartbeat{0};
std::atomic<bool> idle{false};
// This and the plain variables down to stuck_seconds are touched by the watcher thread alone, so
// they need no atomics.
int64_t hang_heartbeat = 0;
bool in_hang = false;
char record_name[name_max];
size_t record_name_len = 0;
int64_t event_time = 0;
double stuck_seconds = 0;
char stack[stack_max];
// -1 asks the handler for a stack, 0 means there is none, and a positive value is the number of
// bytes ready in stack.
std::atomic<int64_t> stack_len{0};
char record[record_max];
char log_tail[log_tail_max];
std::thread watcher;

void sleep_ns(int64_t ns) {
    timespec left = {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    // An interrupted nanosleep leaves the unslept time in left, so the loop sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// The watcher's wait between its looks, cut short by hang_stop: the program's end does not
// wait out a poll.
std::mutex stop_lock;
std::condition_variable stop_wake;

void poll_wait(int64_t ns) {
    std::unique_lock<std::mutex> held(stop_lock);
    // The predicate is also tested before waiting, so a stop already set returns at once; a
    // spurious wake-up goes back to waiting.
    stop_wake.wait_for(held, std::chrono::nanoseconds(ns), [] { return stop.load(); });
}

void hang_stack_capture(int, siginfo_t*, void*) {
    if (stack_len.load() != -1) return; // nobody asked
    void* frames[frames_max];
    const int n = stack_walk(frames, frames_max);
    Raw_Writer w{stack, sizeof stack};
    // stack_walk drops its own frame; entries 0 and 1 are this handler and the signal trampoline.
    for (int i = 2; i < n; ++i) raw_frame(w, frames[i]);
    // Stored last, because a length here tells the watcher that the buffer is complete.
    stack_len.exchange(int64_t(w.len));
}

void hang_write(bool answered) {
    Raw_Writer w{record, sizeof record};
    raw_header(w);
    char small[64];
    Raw_Writer s{small, sizeof small};
    raw_time_iso(s, event_time);
    raw_field(w, "time", small, s.len);
    s.len = 0;
    raw_decimal(s, uint64_t(getpid()), 0);
    raw_field(w, "pid", small, s.len);
    s.len = 0;
    raw_decimal(s, uint64_t(main_thread), 0);
    raw_field(w, "thread", small, s.len);
    raw_field(w, "kind", "watchdog", 8);
    const char* exception = "hang: the window stopped answering (not a crash)";
    raw_field(w, "exception", exception, strlen(exception));
    raw_field(w, "code", "hang", 4);
    char detail[256];
    Raw_Writer d{detail, sizeof detail};
    raw_text(d, "the window thread did not answer for ");
    // Rounds to the nearest second: 7.6 is written as 8, 7.4 as 7.
    raw_decimal(d, uint64_t(std::floor(stuck_seconds + 0.5)), 0);
    raw_text(d, answered ? " s, then answered again"
                         : " s and was still stuck when this was written (ended from outside if "
                           "no later line says otherwise)");
    raw_field(w, "detail", detail, d.len);
    if (int64_t n = stack_len.load(); n > 0) raw_append(w, stack, size_t(n));
    // The log goes last because its text is copied with its line breaks and has no end mark.
    raw_log_tail(w, log_tail, log_tail_max);
    char path[path_max];
    raw_path(path, sizeof path, record_name, record_name_len);
    raw_save(path, record, w.len);
}

void hang_watch() {
    // Named, so it is told apart from the window program's own threads (and its four polls a
    // second from their wake-ups).
    pthread_setname_np(pthread_self(), "hang watch");
    while (!stop.load()) {
        poll_wait(poll_ns);
        if (stop.load()) break;
        const int64_t now = base::monotonic_raw_ns(), beat = heartbeat.load();
        const bool resting = idle.load();
        if (in_hang) {
            if (beat != hang_heartbeat || resting) {
                // A new beat gives the end of the hang: from 10 s to 17.6 s is 7.6 s, however late
                // the poll sees it.
                stuck_seconds =
                    double((beat != hang_heartbeat ? beat : now) - hang_heartbeat) / 1e9;
                hang_write(true);
                in_hang = false;
                hang_heartbeat = 0;
            }
            continue;
        }
        if (resting || now - beat < threshold_ns) continue;
        hang_heartbeat = beat;
        event_time = base::wall_ns() / base::ns_per_s;
        Raw_Writer n{record_name, sizeof record_name};
        raw_text(n, "crash-");
        raw_time_stamp(n, event_time);
        raw_text(n, "-");
        raw_decimal(n, uint64_t(getpid()), 0);
        raw_text(n, "-hang");
        record_name_len = n.len;
        // Must precede the signal, since the handler returns unless it finds -1.
        stack_len.store(-1);
        if (pthread_kill(main_thread, SIGURG) != 0) {
            stack_len.store(0);
        } else {
            for (int i = 0; i < capture_polls && stack_len.load() < 0; ++i)
                sleep_ns(capture_poll_ns);
            int64_t asked = -1;
            // Only an unanswered -1 becomes 0. A signal delivered after that finds no request and
            // leaves the buffer alone.
            stack_len.compare_exchange_strong(asked, 0); // the capture may end at this moment
        }
        stuck_seconds = double(now - beat) / 1e9;
        hang_write(false);
        in_hang = true;
    }
}

} // namespace

void hang_start(double threshold_s) {
    if (started || !reporter_installed()) return;
    threshold_ns = int64_t(std::max(threshold_s, 0.05) * 1e9);
    // The calling thread becomes the watched one, so hang_start belongs on the main thread.
    main_thread = pthread_self();
    // Stamped before the watcher exists, or its first look would measure from 0 and report a hang.
    heartbeat.store(base::monotonic_raw_ns());
    struct sigaction sa = {};
    sa.sa_sigaction = hang_stack_capture;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGURG, &sa, nullptr) != 0) return;
    started = true;
    stop.store(false);
    try {
        watcher = std::thread(hang_watch);
    } catch (...) {
        started = false; // no thread: no detector
    }
}

void hang_beat(bool is_idle) {
    heartbeat.exchange(base::monotonic_raw_ns());
    idle.exchange(is_idle);
}

void hang_alive() { heartbeat.exchange(base::monotonic_raw_ns()); }

void hang_stop() {
    if (!started) return;
    {
        std::lock_guard<std::mutex> held(stop_lock);
        // Set under the lock so that it cannot fall between the watcher's test of stop and its
        // wait, where the notification would be lost.
        stop.store(true);
    }
    stop_wake.notify_all();
    if (watcher.joinable()) watcher.join();
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGURG, &dfl, nullptr);
    started = false;
}

} // namespace crashreport
