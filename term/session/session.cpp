// The session record and its threads: the reader parses program output under the terminal
// lock (its pump reads the pseudo-terminal ahead of it), the writer writes queued input and
// applies sizes, the waiter reaps the child; the wake protocol, pausing, and closing in order.
// Covered by term/session/test/session_test.cpp.
#include "term/session/session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <linux/futex.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace term {

namespace {

// Output is parsed in slices so that drawing and input never wait for a whole large read.
constexpr size_t parse_slice = 16384;
constexpr size_t read_chunk = 65536;
constexpr int reader_poll_ms = 100; // how soon a parked or stopped reader notices
// Batching: after this many small parse passes in a row the reader naps while little is
// waiting, so floods of tiny writes become fewer, larger parse passes and wakes.
constexpr int small_streak = 8;
constexpr uint32_t nap_below_bytes = 32768;
// A pass this large means the program streams in bulk.
constexpr size_t bulk_read_bytes = 2048;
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

// Set around the wake that follows the pump's parse of a lone small read (wake_is_lone).
thread_local bool lone_wake = false;

void writer_wake_drain(Session& s) {
    uint64_t count;
    while (read(s.writer_wake.fd, &count, sizeof count) < 0 && errno == EINTR) {}
}

} // namespace

Session_Config cfg_own(const Session_Config& c) { return c; }

void cfg_own_free(Session_Config& c) { c = Session_Config{}; }

bool wake_is_lone() { return lone_wake; }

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
        if (!bytes.empty()) s.remote_ops->input(s, bytes, false, 0);
        return;
    }
    if (s.config.bare || bytes.empty()) return;
    {
        std::lock_guard<std::mutex> hold(s.queue_lock);
        // With nothing waiting before them the bytes go to the program from this thread: the
        // hop to the writer thread was 0.1 ms of a typed key's echo on an idle machine and
        // several on a loaded one. The master never blocks; what does not fit is queued.
        if (s.queue.empty() && !s.writer_holds && !s.pause.load()) {
            std::lock_guard<std::mutex> open(s.close_lock);
            while (!bytes.empty() && !s.master_closed && s.master >= 0) {
                ssize_t w = write(s.master, bytes.data(), bytes.size());
                if (w > 0) bytes.remove_prefix((size_t)w);
                else if (w < 0 && errno == EINTR) continue;
                else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                else return; // the program is gone: as the writer does, the bytes are dropped
            }
            if (bytes.empty()) return;
        }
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

namespace {

// Program output read ahead of the parser: one producer (the pump) and one consumer (the
// reader). Positions count bytes modulo 2^32; the ring's size is a power of two.
constexpr uint32_t ring_bytes = 262144;
// Bytes the reader parses before it frees their room: one slice, so that a pump waiting on a
// full ring gets room back within a slice's parse rather than after a long pass, while the
// pseudo-terminal's own buffer still holds the program's next writes.
constexpr size_t parse_take = parse_slice;
constexpr uint64_t pump_slice_ns = 100000;
// How often a pump that wants the reading back looks whether the loop has finished its read.
constexpr long turn_check_ns = 1000000;
// The pump hands the reading to the window's loop only once the output has rested this long:
// a stream's short gaps are waited out by the pump, as a hand-over and back costs two wakes.
constexpr int64_t hand_over_quiet_ns = 2000000;
// What the loop reads and parses itself is a key's answer: a read this large, or one that
// follows the loop's last read this soon, is a stream, which the loop gives back to the pump.
constexpr size_t loop_read_most = 1024;
constexpr int64_t loop_stream_gap_ns = 1000000;

} // namespace

struct Output_Ring {
    char* data = nullptr;
    std::atomic<uint32_t> head{0};   // bytes read, stored by the pump
    std::atomic<uint32_t> tail{0};   // bytes parsed, stored by the reader
    std::atomic<uint32_t> filled{0}; // moved on by the pump at every change the reader awaits
    std::atomic<uint32_t> freed{0};  // moved on by the reader as room comes free
    std::atomic<uint8_t> reader_sleeps{0}, pump_sleeps{0};
    std::atomic<uint8_t> ended{0};     // the pump met the end of the output
    std::atomic<uint8_t> streaming{0}; // the pump's last read brought bytes: more follow soon
    std::atomic<uint8_t> parsing{0};   // held by the thread parsing (the reader, or the pump)
    bool pumped = false;               // a pump thread runs (else the reader reads for itself)
};

namespace {

bool parse_claim(Output_Ring& ring) {
    uint8_t idle = 0;
    return ring.parsing.compare_exchange_strong(idle, 1);
}

// While the pump streams, the reader waits this long for more rather than asking to be woken,
// at most this many times in a row; a stream brings a read's worth every few tens of
// microseconds.
constexpr int64_t stream_nap_ns = 200000;
constexpr int stream_naps_max = 10;

// The pump does a few microseconds of work per wake. A short scheduling slice lets that wake
// preempt a busy parser sharing its processor at once rather than after the parser's whole
// slice, while the program's writes wait on a full pseudo-terminal. Kernels without custom
// slices ignore it; other policies are left alone.
void short_slice() {
    struct {
        uint32_t size, policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtime, deadline, period;
    } a{};
    if (syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) != 0 || a.policy != SCHED_OTHER) return;
    a.size = sizeof a;
    a.flags = 0;
    a.runtime = pump_slice_ns;
    syscall(SYS_sched_setattr, 0, &a, 0);
}

// Waits until word no longer holds seen, at most reader_poll_ms; early returns are harmless.
void word_wait(std::atomic<uint32_t>& word, uint32_t seen) {
    timespec ts{0, (long)reader_poll_ms * 1000000};
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr,
            0);
}

// The waiting side reads the word before it looks at what it waits for, and says that it
// sleeps before it sleeps; the other side changes that, moves the word on and then looks:
// one of the two always sees the other, so no wake is lost and none is sent in vain.
void ring_sleep(std::atomic<uint32_t>& word, uint32_t seen, std::atomic<uint8_t>& sleeps) {
    sleeps.store(1);
    if (word.load() == seen) word_wait(word, seen);
    sleeps.store(0);
}

void ring_signal(std::atomic<uint32_t>& word, std::atomic<uint8_t>& sleeps) {
    word.fetch_add(1);
    if (sleeps.load())
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
}

// A little output while the reader sleeps (an echo of a typed key, a prompt) is parsed by the
// pump itself, which spares the echo the reader's wake on its way to the screen. True when
// everything read is parsed; false leaves it to the reader.
bool pump_parse(Session& s, Output_Ring& ring) {
    if (!ring.reader_sleeps.load() || !parse_claim(ring)) return false;
    uint32_t tail = ring.tail.load(std::memory_order_relaxed);
    uint32_t head = ring.head.load(std::memory_order_relaxed);
    uint32_t at = tail & (ring_bytes - 1);
    bool small = head - tail <= parse_take && at + (head - tail) <= ring_bytes;
    if (small) {
        parse(s, std::string_view(ring.data + at, head - tail));
        ring.tail.store(head, std::memory_order_release);
        add(s.stats.passes, 1);
    }
    ring.parsing.store(0);
    if (small) {
        lone_wake = true;
        wake(s);
        lone_wake = false;
    }
    return small;
}

void turn_wake(Session& s) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.read_turn), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

// Gives the reading back to the pump unless the loop is in the middle of a read (false then).
bool turn_take_back(Session& s) {
    uint32_t turn = Turn_Loop;
    if (s.read_turn.compare_exchange_strong(turn, Turn_Pump)) {
        turn_wake(s);
        return true;
    }
    return turn == Turn_Pump;
}

bool loop_may_read(const Session& s) {
    return s.loop_reads.load() && !s.pause.load() && !s.reader_stop.load() && !s.quiet.load();
}

// The pump found nothing to read. While the window's loop watches the master, the next read
// is the loop's, and the pump sleeps until the loop gives the reading back (a stream, the end
// of the output), it wants it back (a pause, a close, a stop) or output waited unread for a
// whole wait. False when it did not hand the reading over.
bool pump_hand_over(Session& s) {
    if (!loop_may_read(s)) return false;
    s.read_turn.store(Turn_Loop);
    {
        // The loop's wait may have begun without the master: it looks again.
        std::lock_guard<std::recursive_mutex> hold(s.call_lock);
        if (!s.quiet.load() && s.config.on_wake) s.config.on_wake(s.config.user);
    }
    bool looked = false;
    for (;;) {
        uint32_t turn = s.read_turn.load();
        if (turn == Turn_Pump) return true;
        bool wanted = !loop_may_read(s);
        if (wanted && turn_take_back(s)) return true;
        // Output the loop has left unread since the last look (a window busy or stuck) is
        // read by the pump: a program never waits on the window's drawing.
        if (looked && turn == Turn_Loop) {
            pollfd pfd{s.master, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0 && turn_take_back(s)) return true;
        }
        looked = true;
        timespec ts{0, wanted ? turn_check_ns : (long)reader_poll_ms * 1000000};
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&s.read_turn), FUTEX_WAIT_PRIVATE, turn, &ts,
                nullptr, 0);
    }
}

// One read of the master into the ring's free room, or a wait of at most reader_poll_ms for
// output when none is there; false at the end of the output. The reader is told of every read
// it does not find parsed, which costs a wake only while it sleeps: during a stream it naps on
// its own clock instead, so that the program's writes never wait while the pump wakes the
// parser. The pump (`pump` set) parses a lone small read itself.
bool pump_step(Session& s, Output_Ring& ring, bool pump = false) {
    uint32_t head = ring.head.load(std::memory_order_relaxed);
    uint32_t free_bytes = ring_bytes - (head - ring.tail.load(std::memory_order_acquire));
    if (free_bytes == 0) return true;
    uint32_t at = head & (ring_bytes - 1);
    size_t room = std::min<size_t>({free_bytes, ring_bytes - at, read_chunk});
    int64_t t0 = monotonic_ns();
    ssize_t n;
    // Read first, poll only when nothing is there: a stream costs one call a read.
    do { n = read(s.master, ring.data + at, room); } while (n < 0 && errno == EINTR);
    int64_t t1 = monotonic_ns();
    add(s.stats.read_ns, t1 - t0);
    if (n < 0 && errno == EAGAIN) { // the master does not block
        ring.streaming.store(0);
        int wait_ms = reader_poll_ms;
        if (pump && s.loop_reads.load()) {
            int64_t quiet = t1 - s.stats.last_output_ns.load();
            if (quiet >= hand_over_quiet_ns && pump_hand_over(s)) return true;
            if (quiet < hand_over_quiet_ns)
                wait_ms = (int)((hand_over_quiet_ns - quiet + 999999) / 1000000);
        }
        pollfd pfd{s.master, POLLIN, 0};
        poll(&pfd, 1, wait_ms);
        return true;
    }
    if (n <= 0) {
        ring.streaming.store(0);
        return false; // end of the program's output
    }

    if (s.stats.chunks.fetch_add(1) == 0) s.stats.first_output_ns.store(t1);
    s.stats.last_output_ns.store(t1);
    add(s.stats.bytes, n);
    ring.head.store(head + (uint32_t)n, std::memory_order_release);
    bool lone = !ring.streaming.load(std::memory_order_relaxed);
    if (lone) ring.streaming.store(1);
    if (pump && lone && pump_parse(s, ring)) return true;
    ring_signal(ring.filled, ring.reader_sleeps);
    return true;
}

// The pump thread: reads while the ring has room, parks while the session is paused, and
// ends at the end of the output or when the reader is told to stop.
void pump_loop(Session* sp, Output_Ring* rp) {
    Session& s = *sp;
    Output_Ring& ring = *rp;
    short_slice();
    for (;;) {
        if (s.pause.load()) {
            ring.streaming.store(0);
            s.pump_parked.store(1);
            ring_signal(ring.filled, ring.reader_sleeps); // the reader parks once it is empty
            while (s.pause.load()) s.pump_resume.acquire();
            s.pump_parked.store(0);
            continue;
        }
        if (s.reader_stop.load()) break;
        uint32_t seen = ring.freed.load();
        if (ring.head.load(std::memory_order_relaxed) - ring.tail.load() == ring_bytes) {
            add(s.stats.full_waits, 1);
            ring_sleep(ring.freed, seen, ring.pump_sleeps); // full: wait for the parser
            continue;
        }
        // A stream read in small pieces (a program writing short lines one at a time) is read
        // on at once: a wait for its writes to gather saved reads, but a wait of a few tens
        // of microseconds overslept on a loaded machine while the program's writes stalled
        // (seq 1 10000000 ran at 0.87-0.95 of a plain drain with it, 1.00-1.08 without).
        if (!pump_step(s, ring, true)) break;
    }
    s.stats.pump_cpu_ns.store(base::thread_cpu_ns());
    s.stats.closed_ns.store(monotonic_ns());
    ring.streaming.store(0);
    ring.ended.store(1);
    ring_signal(ring.filled, ring.reader_sleeps);
}

} // namespace

// The reader parses what the pump has read, so that reading the pseudo-terminal (which hands
// over a few KiB per read) goes on while the screen is being updated. Pausing parks the pump
// first and the reader once everything read has been parsed.
void reader_loop(Session* sp) {
    Session& s = *sp;
    Output_Ring ring;
    std::vector<char> buf(ring_bytes);
    ring.data = buf.data();
    std::thread pump;
    s.ring = &ring;
    try {
        pump = std::thread(pump_loop, sp, &ring);
        ring.pumped = true;
    } catch (...) {}     // no thread to be had: this one reads as well
    int streak = 0;      // small parse passes in a row
    int stream_naps = 0; // naps in a row that found nothing new
    for (;;) {
        uint32_t seen = ring.filled.load();
        // Looked at before the ring: a pump seen parked has published all it read.
        bool pump_idle = !ring.pumped || s.pump_parked.load() || ring.ended.load();
        uint32_t tail = ring.tail.load(std::memory_order_relaxed);
        uint32_t head = ring.head.load(std::memory_order_acquire);
        if (head == tail && s.pause.load() && pump_idle) {
            s.reader_parked.store(1);
            while (s.pause.load()) s.reader_resume.acquire();
            s.reader_parked.store(0);
            continue;
        }
        if (head != tail) {
            stream_naps = 0;
            if (!parse_claim(ring)) { // the pump parses a lone read: soon done
                sched_yield();
                continue;
            }
            tail = ring.tail.load(std::memory_order_relaxed);
            if (head == tail) {
                ring.parsing.store(0);
                continue;
            }
            uint32_t at = tail & (ring_bytes - 1);
            size_t n = std::min<size_t>({head - tail, ring_bytes - at, parse_take});
            int64_t t1 = monotonic_ns();
            parse(s, std::string_view(ring.data + at, n));
            ring.tail.store(tail + (uint32_t)n, std::memory_order_release);
            ring.parsing.store(0);
            ring_signal(ring.freed, ring.pump_sleeps);
            add(s.stats.passes, 1);
            int64_t t2 = monotonic_ns();
            wake(s);
            int64_t t3 = monotonic_ns();
            add(s.stats.wake_ns, t3 - t2);
            add(s.stats.parse_wake_ns, t3 - t1);
            // Batching: the pump reads on meanwhile, so the nap costs the program nothing.
            streak = n < bulk_read_bytes ? streak + 1 : 0;
            if (streak >= small_streak &&
                ring.head.load(std::memory_order_acquire) - (tail + (uint32_t)n) <
                    nap_below_bytes) {
                sleep_ns(nap_ns);
                add(s.stats.naps, 1);
            }
            continue;
        }
        if (ring.ended.load()) break;
        if (ring.pumped) {
            // The flag is only a hint: a pump that stopped streaming unseen is found out by
            // the bounded count, and while the reader sleeps every read wakes it.
            if (ring.streaming.load() && stream_naps < stream_naps_max) {
                sleep_ns(stream_nap_ns);
                ++stream_naps;
            } else {
                ring_sleep(ring.filled, seen, ring.reader_sleeps);
            }
        } else if (s.reader_stop.load() || !pump_step(s, ring)) {
            break;
        }
    }
    if (pump.joinable()) pump.join();
    if (s.stats.closed_ns.load() == 0) s.stats.closed_ns.store(monotonic_ns());
    s.ring = nullptr; // the pump ended with the reading its own: the loop reads no more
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
            s.writer_holds = !pending.empty();
        }
        if (!pending.empty()) {
            write_some(s, pending);
            if (pending.empty()) {
                std::lock_guard<std::mutex> hold(s.queue_lock);
                s.writer_holds = false;
            }
        }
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
        turn_take_back(s); // a pump waiting for the loop's turn parks at once
        sleep_ns(nap_ns);
    }
}

void session_loop_reads(Session& s, bool on) {
    if (s.remote_ops || s.config.bare) return;
    s.loop_reads.store(on ? 1 : 0);
    if (!on) turn_take_back(s);
}

int session_loop_fd(const Session& s) {
    return s.read_turn.load() == Turn_Loop && s.loop_reads.load() ? s.master : -1;
}

int64_t session_answer_due(const Session& s, int64_t within_ns) {
    int64_t at = s.answer_wanted_ns.load(std::memory_order_relaxed);
    return at != 0 && session_loop_fd(s) >= 0 ? at + within_ns : 0;
}

bool session_loop_read(Session& s) {
    uint32_t turn = Turn_Loop;
    if (!s.read_turn.compare_exchange_strong(turn, Turn_Loop_Reading)) return false;
    // The pump is asleep until the turn comes back: this thread is the ring's one producer.
    Output_Ring& ring = *s.ring;
    bool keep = loop_may_read(s);
    bool took = false;
    uint32_t head = ring.head.load(std::memory_order_relaxed);
    uint32_t free_bytes = ring_bytes - (head - ring.tail.load(std::memory_order_acquire));
    uint32_t at = head & (ring_bytes - 1);
    size_t room = std::min<size_t>({free_bytes, ring_bytes - at, read_chunk});
    if (!keep || room == 0) {
        keep = false;
    } else {
        ssize_t n;
        do { n = read(s.master, ring.data + at, room); } while (n < 0 && errno == EINTR);
        int64_t t1 = monotonic_ns();
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            keep = false; // the end of the output: the pump meets it and ends
        } else if (n > 0) {
            took = true;
            s.answer_wanted_ns.store(0, std::memory_order_relaxed);
            if (s.stats.chunks.fetch_add(1) == 0) s.stats.first_output_ns.store(t1);
            s.stats.last_output_ns.store(t1);
            add(s.stats.bytes, n);
            ring.head.store(head + (uint32_t)n, std::memory_order_release);
            // Parsed here when the reader sleeps, whatever follows: it is read already.
            bool parsed = pump_parse(s, ring);
            if (!parsed) ring_signal(ring.filled, ring.reader_sleeps);
            // A stream goes back to the pump (and what it reads next to the reader when the
            // reader has this read), so the loop never waits on a flood.
            bool stream = (size_t)n >= loop_read_most || (size_t)n == room ||
                          t1 - s.loop_read_ns < loop_stream_gap_ns;
            s.loop_read_ns = t1;
            keep = !stream && loop_may_read(s);
            ring.streaming.store(keep || parsed ? 0 : 1);
        }
    }
    if (keep) {
        s.read_turn.store(Turn_Loop);
    } else {
        s.read_turn.store(Turn_Pump);
        turn_wake(s);
    }
    return took;
}

void session_resume(Session* s) {
    if (!s || !s->pause.load()) return;
    s->pause.store(0);
    // Posted whether or not the thread has parked yet: a thread about to park sees pause clear
    // and passes; a stale post only makes a later park look at the flag once more.
    s->reader_resume.release();
    s->writer_resume.release();
    s->pump_resume.release();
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
    session_loop_reads(*s, false);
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
