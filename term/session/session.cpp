// The session record and its threads: the reader reads the pseudo-terminal and parses program
// output under the terminal lock, the writer writes queued input and applies sizes, the waiter
// reaps the child; the wake protocol, pausing, and closing in order.
// Covered by term/session/test/session_test.cpp.
#include "term/session/session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace term {

namespace {

// Output is parsed in slices so that drawing and input never wait for a whole large read.
constexpr size_t parse_slice = 16384;
constexpr size_t read_chunk = 65536;
constexpr int reader_poll_ms = 100; // how soon a parked or stopped reader notices
// Batching: after this many fast reads in a row the reader naps while little is waiting, so
// floods of tiny writes become fewer, larger parse passes and wakes.
constexpr int small_streak = 8;
constexpr int64_t fast_read_ns = 200000;
constexpr int nap_below_bytes = 32768;
constexpr int64_t kill_after_ns = 2000000000; // a program that ignores SIGHUP gets this long
constexpr int64_t nap_ns = 1000000;         // the batching nap, and the reader's wait for the child
constexpr int64_t finish_poll_ns = 5000000; // how often closing looks at the threads

void sleep_ns(int64_t ns) {
    timespec ts{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void add(std::atomic<int64_t>& counter, int64_t v) {
    counter.fetch_add(v, std::memory_order_relaxed);
}

void writer_wake_drain(Session& s) {
    uint64_t count;
    while (read(s.writer_wake.fd, &count, sizeof count) < 0 && errno == EINTR) {}
}

} // namespace

Session_Config cfg_own(const Session_Config& c) { return c; }

void cfg_own_free(Session_Config& c) { c = Session_Config{}; }

void wake(Session& s) {
    if (s.quiet.load()) return;
    uint8_t idle = 0;
    if (!s.wake_pending.compare_exchange_strong(idle, 1)) return;
    std::lock_guard<std::recursive_mutex> hold(s.call_lock);
    if (!s.quiet.load() && s.config.on_wake) s.config.on_wake(s.config.user);
}

void writer_post(Session& s) {
    if (s.writer_wake.fd < 0) return;
    uint64_t one = 1;
    while (write(s.writer_wake.fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

void write_bytes(Session& s, std::string_view bytes) {
    if (s.remote_ops) {
        if (!bytes.empty()) s.remote_ops->input(s, bytes, false, monotonic_ns());
        return;
    }
    if (s.config.bare || bytes.empty()) return;
    {
        std::lock_guard<std::mutex> hold(s.queue_lock);
        s.queue.append(bytes);
    }
    writer_post(s);
}

void parse(Session& s, std::string_view bytes) {
    if (s.recording) {
        if (bytes.empty()) return;
        record_write(*s.recording, bytes);
    }
    Terminal& t = s.terminal;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at < bytes.size();) {
        size_t n = std::min(parse_slice, bytes.size() - at);
        int64_t t0 = monotonic_ns();
        std::unique_lock<std::mutex> hold(s.terminal_lock);
        int64_t t1 = monotonic_ns();
        int64_t printed = t.changes.print_count;
        parse_bytes(t, p + at, n);
        if (!t.outbox.replies.empty()) {
            write_bytes(s, t.outbox.replies);
            t.outbox.replies.clear();
        }
        if (t.changes.print_count != printed) {
            // Output answering the last typed input has arrived: the echo latency ends here.
            int64_t typed = s.input_time.exchange(0);
            if (typed != 0) s.echo_input_time.exchange(typed);
        }
        input_modes_store(s.input_modes, input_modes_of(t));
        hold.unlock();
        add(s.stats.lock_wait_ns, t1 - t0);
        add(s.stats.locked_ns, monotonic_ns() - t1);
        at += n;
    }
}

// The reader: waits for output at most reader_poll_ms (so that a pause or a stop is seen
// soon), reads up to 64 KiB, parses it and wakes the window. A run of fast reads (a flood of
// small writes) makes it nap while less than nap_below_bytes wait, so they are parsed together.
void reader_loop(Session* sp) {
    Session& s = *sp;
    std::vector<char> buf(read_chunk);
    int streak = 0; // fast reads in a row
    for (;;) {
        if (s.pause.load()) {
            s.reader_parked.store(1);
            while (s.pause.load()) s.reader_resume.acquire();
            s.reader_parked.store(0);
            continue;
        }
        if (s.reader_stop.load()) break;
        pollfd pfd{s.master, POLLIN, 0};
        int pr = poll(&pfd, 1, reader_poll_ms);
        if (pr == 0 || (pr < 0 && errno == EINTR)) continue;
        int64_t t0 = monotonic_ns();
        ssize_t n;
        do { n = read(s.master, buf.data(), buf.size()); } while (n < 0 && errno == EINTR);
        int64_t t1 = monotonic_ns();
        add(s.stats.read_ns, t1 - t0);
        if (n < 0 && errno == EAGAIN) continue; // the master does not block, for the writer
        if (n <= 0) break;                      // the end of the program's output
        if (s.stats.chunks.fetch_add(1) == 0) s.stats.first_output_ns.store(t1);
        s.stats.last_output_ns.store(t1);
        add(s.stats.bytes, n);
        parse(s, std::string_view(buf.data(), (size_t)n));
        add(s.stats.passes, 1);
        int64_t t2 = monotonic_ns();
        wake(s);
        int64_t t3 = monotonic_ns();
        add(s.stats.wake_ns, t3 - t2);
        add(s.stats.parse_wake_ns, t3 - t1);
        streak = t1 - t0 < fast_read_ns ? streak + 1 : 0;
        if (streak >= small_streak) {
            int waiting = 0;
            if (ioctl(s.master, FIONREAD, &waiting) != 0 || waiting < nap_below_bytes) {
                sleep_ns(nap_ns);
                add(s.stats.naps, 1);
            }
        }
    }
    s.stats.closed_ns.store(monotonic_ns());
    s.stats.reader_cpu_ns.store(base::thread_cpu_ns());
    std::vector<char>().swap(buf);
    while (!s.child_exited.load()) sleep_ns(nap_ns);
    s.ended.store(1);
    s.reader_done.store(1);
    wake(s);
    std::lock_guard<std::recursive_mutex> hold(s.call_lock);
    if (!s.quiet.load() && s.config.on_exit) s.config.on_exit(s.config.user, s.exit_status.load());
}

void reflow_main(Session& s) {
    Pending_Resize r;
    {
        std::lock_guard<std::mutex> hold(s.view_lock);
        r = s.pending_resize;
        s.pending_resize.cols = 0;
        s.pending_resize.rows = 0;
    }
    if (r.cols < 1 || r.rows < 1) return;
    bool changed;
    {
        std::lock_guard<std::mutex> hold(s.terminal_lock);
        changed = terminal_resize(s.terminal, r.cols, r.rows, r.cell_w, r.cell_h);
        if (changed) s.selection = Selection{};
    }
    if (changed && !s.config.bare) {
        std::lock_guard<std::mutex> hold(s.close_lock);
        if (!s.master_closed && s.master >= 0) {
            winsize ws{};
            ws.ws_row = (unsigned short)std::min<int64_t>(r.rows, winsize_max);
            ws.ws_col = (unsigned short)std::min<int64_t>(r.cols, winsize_max);
            ioctl(s.master, TIOCSWINSZ, &ws);
        }
    }
    wake(s);
}

namespace {

// Writes as much of pending as the program takes now; what is left waits for room. Any
// failure other than a full buffer drops the rest of this batch.
void write_some(Session& s, std::string& pending) {
    size_t off = 0;
    while (off < pending.size()) {
        ssize_t w = write(s.master, pending.data() + off, pending.size() - off);
        if (w > 0) {
            off += (size_t)w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            off = pending.size();
        }
    }
    pending.erase(0, off);
}

} // namespace

void writer_main(Session* sp) {
    Session& s = *sp;
    std::string spare;   // the queue's other buffer: swapped in, so steady state allocates nothing
    std::string pending; // taken but not yet written, because the program reads slowly
    for (;;) {
        // Wait for a wake, or for room in the pseudo-terminal while input is left over; never
        // inside a write, so a program that reads nothing cannot hold up sizes or closing.
        pollfd fds[2] = {{s.writer_wake.fd, POLLIN, 0}, {s.master, POLLOUT, 0}};
        int pr = poll(fds, pending.empty() ? 1 : 2, -1);
        if (pr < 0 && errno != EINTR) sleep_ns(nap_ns);
        if (fds[0].revents & POLLIN) writer_wake_drain(s);

        if (s.writer_stop.load()) break;
        if (s.pause.load()) {
            s.writer_parked.store(1);
            while (s.pause.load()) s.writer_resume.acquire();
            s.writer_parked.store(0);
            writer_post(s); // the pass that woke it has not been served
            continue;
        }
        reflow_main(s);
        if (s.spill_wanted.exchange(0)) {
            {
                std::lock_guard<std::mutex> hold(s.terminal_lock);
                if (sb_load_wanted(s.terminal.scrollback)) s.terminal.changes.dirty = true;
            }
            wake(s);
        }
        {
            std::lock_guard<std::mutex> hold(s.queue_lock);
            spare.clear();
            spare.swap(s.queue);
            if (!spare.empty()) {
                if (pending.empty()) pending.swap(spare);
                else pending.append(spare);
            }
            if (s.ended.load()) pending.clear(); // nobody reads any more
        }
        if (!pending.empty()) write_some(s, pending);
    }
}

void child_wait(Session* sp) {
    Session& s = *sp;
    int32_t pid = s.pid.load();
    if (pid <= 0) {
        s.exit_status.store(-1);
    } else {
        int status = 0;
        pid_t r;
        do { r = waitpid(pid, &status, 0); } while (r < 0 && errno == EINTR);
        s.pid.store(0);
        if (r < 0) s.exit_status.store(0);
        else if (WIFSIGNALED(status)) s.exit_status.store(128 + WTERMSIG(status));
        else s.exit_status.store(WEXITSTATUS(status));
        s.stats.exit_ns.store(monotonic_ns());
    }
    s.child_exited.store(1);
}

void session_pause(Session& s) {
    s.pause.store(1);
    writer_post(s);
    while (!((s.reader_parked.load() || s.reader_done.load()) && s.writer_parked.load())) {
        sleep_ns(nap_ns);
    }
}

void session_resume(Session* s) {
    if (!s || !s->pause.load()) return;
    s->pause.store(0);
    // Posted whether or not the thread has parked yet: a thread about to park sees pause clear
    // and passes; a stale post only makes a later park look at the flag once more.
    s->reader_resume.release();
    s->writer_resume.release();
}

void session_free(Session* s) {
    if (!s) return;
    find_stop(*s);
    if (Recording* r = s->recording) {
        s->recording = nullptr;
        record_close(r);
    }
    terminal_destroy(s->terminal);
    std::string().swap(s->queue);
    cfg_own_free(s->config);
    if (s->writer_wake.fd >= 0) close(s->writer_wake.fd);
    {
        std::lock_guard<std::mutex> hold(s->close_lock);
        if (!s->master_closed && s->master >= 0) close(s->master);
        s->master_closed = true;
    }
    delete s;
}

void session_finish(Session* s) {
    int64_t start = monotonic_ns();
    bool killed = false;
    while (!(s->reader_done.load() && s->child_exited.load())) {
        sleep_ns(finish_poll_ns);
        if (!killed && monotonic_ns() - start > kill_after_ns) {
            killed = true;
            int32_t pid = s->pid.load();
            if (pid > 0) {
                kill(-pid, SIGKILL);
                if (s->pid.load() > 0) kill(pid, SIGKILL);
            }
            // Another process may still hold the terminal open, so its output need not end:
            // the reader stops by itself within one poll.
            s->reader_stop.store(1);
        }
    }
    s->writer_stop.store(1);
    writer_post(*s);
    if (s->reader.joinable()) s->reader.join();
    if (s->writer.joinable()) s->writer.join();
    if (s->waiter.joinable()) s->waiter.join();
    {
        std::lock_guard<std::mutex> hold(s->close_lock);
        if (!s->master_closed && s->master >= 0) close(s->master);
        s->master_closed = true;
    }
    session_free(s);
}

void session_let_go(Session* s, bool wait) {
    if (s && s->remote_ops) s->remote_ops->end(s, false);
    else session_close(s, wait);
}

void session_close(Session* s, bool wait) {
    if (!s) return;
    if (s->remote_ops) {
        s->remote_ops->end(s, true);
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> hold(s->call_lock);
        s->quiet.store(1);
    }
    if (s->config.bare) {
        session_free(s);
        return;
    }
    int32_t pid = s->pid.load();
    if (pid > 0) kill(pid, SIGHUP);
    if (wait) {
        session_finish(s);
        return;
    }
    try {
        std::thread(session_finish, s).detach();
    } catch (...) {
        session_finish(s); // no thread to be had: finish here rather than never
    }
}

} // namespace term
