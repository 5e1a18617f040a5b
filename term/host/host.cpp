// The session host's process: listening, serving every window from one thread that watches
// their sockets and a few workers that run their requests and frames, the housekeeping tick,
// taking up handed-over sessions, and ending in order (idle, or told to stop by a signal).
// Covered by term/host/test/host_program_test.cpp.
#include "term/host/host.h"
#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "localchan/localchan.h"
#include "term/state.h"

namespace term {

namespace {

// How long one poll of the serving thread waits at most: the housekeeping tick.
constexpr int serve_tick_ms = (int)(housekeeping_tick_ns / 1000000);
// A frame pass that found a terminal busy looks again this much later.
constexpr int64_t frame_retry_ns = 1000000;
// What the serving thread reads from one window before it turns to the others.
constexpr int64_t read_turn_bytes = 1048576;
constexpr int64_t read_piece = 65536;
// Buffers of a window larger than this are released once they are empty again.
constexpr int64_t buffer_keep = 1048576;
// epoll's data word: the listener, the wake, or a window (its record's address).
constexpr uint64_t tag_listener = 1, tag_wake = 2;

void sleep_for_ns(int64_t ns) {
    timespec ts{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

bool start_thread(std::thread& t, auto fn, auto* arg) {
    try {
        t = std::thread(fn, arg);
        return true;
    } catch (...) { return false; }
}

void serve_wake(Session_Host& h) {
    if (h.wake_fd < 0) return;
    uint64_t one = 1;
    while (write(h.wake_fd, &one, sizeof one) < 0 && errno == EINTR) {}
}

// ---- scheduling: a window with work is queued for a worker, never twice at once ----

void schedule(Host_Client& c) {
    Session_Host& h = *c.host;
    {
        std::lock_guard<std::mutex> hold(h.work_lock);
        if (c.running) {
            c.again = true;
            return;
        }
        if (c.queued || c.closed.load()) return;
        c.queued = true;
        h.work.push_back(&c);
    }
    h.work_ready.notify_one();
}

// Claims the window for the calling thread as a worker would (false when a worker or another
// thread has it, or it is gone); release_here gives it back.
bool claim_here(Host_Client& c) {
    std::lock_guard<std::mutex> hold(c.host->work_lock);
    if (c.running || c.queued || c.closed.load()) return false;
    c.running = true;
    return true;
}

void release_here(Host_Client& c);
bool frames_here(Host_Client& c, bool wait_for_host);

// Something new in a session: its window's frames are due.
void on_wake(void* user) {
    Host_Session* hs = static_cast<Host_Session*>(user);
    std::lock_guard<std::mutex> hold(hs->wake_lock);
    if (hs->owner) client_wake(*hs->owner);
}

void on_exit(void* user, int64_t) {
    Host_Session* hs = static_cast<Host_Session*>(user);
    hs->program_ended.store(1);
    on_wake(user);
}

std::string self_program() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

// ---- the socket side of a window, under its io_lock ----

int64_t out_waiting(const Host_Client& c) { return c.out.len - c.out_at; }

// The events the serving thread should watch for this window now.
uint32_t events_wanted(const Host_Client& c) {
    if (c.closed.load() || c.in_ended) return 0;
    uint32_t e = 0;
    if (c.in.len < client_in_max && out_waiting(c) < client_out_max) e |= EPOLLIN;
    if (out_waiting(c) > 0) e |= EPOLLOUT;
    return e;
}

void events_update(Host_Client& c) {
    uint32_t want = events_wanted(c);
    if (want == c.events || c.in_ended || c.host->poll_fd < 0 || !c.conn) return;
    epoll_event ev{};
    ev.events = want;
    ev.data.ptr = &c;
    if (epoll_ctl(c.host->poll_fd, EPOLL_CTL_MOD, c.conn->sock, &ev) == 0) c.events = want;
}

// Sends what waits without blocking; false when the socket failed.
bool out_flush(Host_Client& c) {
    while (out_waiting(c) > 0) {
        ssize_t w = ::send(c.conn->sock, c.out.data + c.out_at, (size_t)out_waiting(c),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            c.out_at += w;
        } else if (w < 0 && errno == EINTR) {
            continue;
        } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        } else {
            return false;
        }
    }
    c.out.len = c.out_at = 0;
    if (c.out.cap > buffer_keep) base::array_free(c.out);
    return true;
}

// The serving thread no longer watches the window's socket (a socket at its end would be
// reported again and again).
void unwatch(Host_Client& c) {
    if (c.host && c.host->poll_fd >= 0 && c.conn)
        epoll_ctl(c.host->poll_fd, EPOLL_CTL_DEL, c.conn->sock, nullptr);
}

// Marks the window gone: its socket is shut down, and the serving thread frees it once no
// worker holds it.
void client_close(Host_Client& c) {
    if (c.closed.exchange(1)) return;
    unwatch(c);
    if (c.conn) localchan::hangup(*c.conn);
    if (c.host) {
        c.host->reap_wanted.store(1);
        serve_wake(*c.host);
    }
}

// ---- frames ----

// A hosted session's link address for a frame: false while the terminal is busy, so the
// address is tried again rather than sent empty and never again.
bool link_of(void* user, uint16_t id, std::string* out) {
    Session& s = *static_cast<Session*>(user);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    if (id >= 1 && id <= s.terminal.links.targets.size()) *out = s.terminal.links.targets[id - 1];
    return true;
}

// A message that could not be built or queued (memory ran out) would leave the window's view
// wrong without telling it: the connection ends instead, and the window attaches again.
void batch_append(Host_Client& c, Wire_Buf& b) {
    if (b.failed) {
        client_close(c);
        return;
    }
    std::span<const uint8_t> msg = wire_finish(b);
    if (!base::array_append(c.batch, msg.data(), (int64_t)msg.size())) client_close(c);
}

void batch_emit(void* user, Wire_Buf& b) { batch_append(*static_cast<Host_Client*>(user), b); }

// New results of the session's searches; true when a finder had news that could not be taken
// this instant (look again shortly).
bool find_results(Host_Client& c, uint32_t id, Session& s) {
    bool again = false;
    for (int slot = 0; slot < find_slots; slot++) {
        Find_Job* job = s.find_jobs[slot];
        if (!job || !job->news.load()) continue;
        Find_Out out = session_find_take(s, (Find_Slot)slot);
        if (!out.ready) {
            again = true;
            continue;
        }
        find_results_encode(c.frame_buf, id, (Find_Slot)slot, out);
        batch_append(c, c.frame_buf);
    }
    return again;
}

// One pass over the sessions this client holds, with the host lock held; true when a session
// asked to be looked at again shortly.
bool sender_round(Host_Client& c) {
    Session_Host& h = *c.host;
    bool poll = false;
    for (auto& [id, hs] : h.sessions) {
        if (hs->owner != &c || !hs->session) continue;
        Session& s = *hs->session;
        // A window that is not drawing this session (a tab in the background) asks for no
        // frames, yet must learn that its program ended: the last screen goes out unasked,
        // then the end.
        bool ending = hs->program_ended.load() && !hs->ended_told;
        // Commands that started or ended go out unasked too: the window tells of a long one
        // ending in a tab out of sight and marks that tab.
        bool commands = false;
        if (!hs->frame_wanted && !ending && (s.wake_pending.load() || hs->retry)) {
            std::unique_lock<std::mutex> t(s.terminal_lock, std::try_to_lock);
            if (t.owns_lock()) {
                // The wake is taken under the lock the program's events are added under, so
                // the next event wakes this round again (left set, every later wake was
                // swallowed); what it announced waits for the next frame the window asks for.
                s.wake_pending.store(0);
                hs->unseen = true;
                commands = !s.terminal.shell.cmd_events.empty();
            } else {
                poll = true;
            }
        }
        if ((hs->frame_wanted || ending || commands) &&
            (s.wake_pending.load() || hs->unseen || hs->full || hs->more || hs->retry)) {
            hs->unseen = false;
            bool held = false;
            bool changed = snapshot_refresh(s, hs->snapshot, {}, &held);
            hs->retry = held;
            // A command's marks need not change a row (its end written after its last output):
            // its events go out at once all the same, not with the screen's next change.
            bool events = false;
            if (!changed && !hs->more && !held) {
                std::unique_lock<std::mutex> t(s.terminal_lock, std::try_to_lock);
                if (t.owns_lock()) events = !s.terminal.shell.cmd_events.empty();
                else hs->retry = true;
            }
            if (hs->retry) poll = true;
            if (changed || hs->more || events || (hs->full && hs->snapshot.cols > 0)) {
                Frame_Extras ex;
                {
                    std::unique_lock<std::mutex> t(s.terminal_lock, std::try_to_lock);
                    if (t.owns_lock()) {
                        Sb_Stats st = sb_stats(s.terminal.scrollback);
                        ex.sb_bytes = st.bytes_in_memory;
                        ex.sb_lines = st.lines;
                        ex.sb_spill_bytes = st.bytes_on_disk;
                    }
                }
                ex.pid = s.ended.load() ? 0 : s.pid.load();
                ex.clipboard = session_clipboard_take(s);
                // Waited for: events left behind would go out only with the next change
                // of the screen.
                ex.commands = session_commands_take(s, true);
                ex.link = link_of;
                ex.link_user = &s;
                bool full = hs->full;
                Frame_Result r = frame_encode(c.frame_buf, id, hs->snapshot, hs->sent, full, ex);
                batch_append(c, c.frame_buf);
                side_encode(
                    c.frame_buf, id, hs->snapshot, hs->sent, full,
                    Side_Switches{c.want_marks != 0, c.want_pictures != 0, c.want_blocks != 0},
                    batch_emit, &c);
                hs->more = !r.complete;
                hs->full = false;
                hs->frame_wanted = false;
            }
        }
        if (find_results(c, id, s)) poll = true;
        if (hs->program_ended.load() && !hs->ended_told && !s.wake_pending.load() && !hs->more) {
            hs->ended_told = true;
            wire_begin(c.frame_buf, Wire_Kind::Ended);
            wire_u32(c.frame_buf, id);
            wire_u32(c.frame_buf, (uint32_t)s.exit_status.load());
            batch_append(c, c.frame_buf);
        }
    }
    return poll;
}

// ---- the workers ----

// Moves the whole messages the window sent into the worker's buffer; false when the window is
// to be closed: a message's length is out of range, or its stream ended and every whole
// message before the end has been run.
bool take_requests(Host_Client& c) {
    std::lock_guard<std::mutex> hold(c.io_lock);
    int64_t at = 0;
    while (c.in.len - at >= 4) {
        uint32_t len = base::load_le32(c.in.data + at);
        if (len == 0 || len > wire_length_max) return false;
        if (c.in.len - at - 4 < (int64_t)len) break;
        at += 4 + (int64_t)len;
    }
    c.requests.len = 0;
    if (at == 0) return !c.in_ended;
    if (!base::array_append(c.requests, c.in.data, at)) return false;
    std::memmove(c.in.data, c.in.data + at, (size_t)(c.in.len - at));
    c.in.len -= at;
    if (c.in.len == 0 && c.in.cap > buffer_keep) base::array_free(c.in);
    events_update(c); // reading may have been held for room
    return true;
}

// The frames due to the window, built and sent by the thread that has it claimed. Without
// wait_for_host a busy host lock leaves them due (false), for a worker.
bool frames_here(Host_Client& c, bool wait_for_host) {
    Session_Host& h = *c.host;
    bool poll;
    {
        std::unique_lock<std::mutex> hold(h.lock, std::defer_lock);
        if (wait_for_host) hold.lock();
        else if (!hold.try_lock()) return false;
        if (c.closed.load() || !c.frames_due.exchange(0)) return true;
        poll = sender_round(c);
    }
    if (c.batch.len > 0 && !client_out(c, c.batch.data, (size_t)c.batch.len)) client_close(c);
    c.batch.len = 0;
    if (c.batch.cap > buffer_keep) base::array_free(c.batch);
    if (poll) {
        {
            std::lock_guard<std::mutex> hold(h.work_lock);
            c.retry_at = monotonic_ns() + frame_retry_ns;
            h.retry_waiting = true;
        }
        // The serving thread may be in a wait of a whole tick: it shortens it for the retry.
        serve_wake(h);
    }
    return true;
}

// Gives back a window claimed by claim_here: work that came meanwhile (frames still due, a
// wake while it was held) goes to a worker; a window closed meanwhile is freed by the serving
// thread once no one holds it.
void release_here(Host_Client& c) {
    Session_Host& h = *c.host;
    bool again;
    {
        std::lock_guard<std::mutex> hold(h.work_lock);
        c.running = false;
        again = (c.again || c.frames_due.load()) && !c.closed.load();
        c.again = false;
        if (again) {
            c.queued = true;
            h.work.push_back(&c);
        }
    }
    if (again) h.work_ready.notify_one();
    if (c.closed.load()) {
        h.reap_wanted.store(1);
        serve_wake(h);
    }
}

void client_run(Host_Client& c) {
    Session_Host& h = *c.host;
    while (!c.closed.load()) {
        if (!take_requests(c)) {
            client_close(c);
            break;
        }
        if (c.requests.len == 0) break;
        for (int64_t at = 0; at < c.requests.len && !c.closed.load();) {
            uint32_t len = base::load_le32(c.requests.data + at);
            const uint8_t* msg = c.requests.data + at + 4;
            at += 4 + (int64_t)len;
            if (!host_handle(h, c, msg[0], msg + 1, len - 1)) client_close(c);
        }
        // A large message's buffer is not kept for the small ones that follow.
        if (c.requests.cap > buffer_keep) base::array_free(c.requests);
    }
    frames_here(c, true);
}

void worker_main(Session_Host* hp) {
    Session_Host& h = *hp;
    std::unique_lock<std::mutex> hold(h.work_lock);
    for (;;) {
        h.work_ready.wait(hold, [&] { return h.workers_stop || !h.work.empty(); });
        if (h.work.empty()) return; // stopping, and nothing left
        Host_Client* c = h.work.front();
        h.work.pop_front();
        c->queued = false;
        c->running = true;
        do {
            c->again = false;
            hold.unlock();
            client_run(*c);
            hold.lock();
        } while (c->again && !c->closed.load());
        c->running = false;
        if (c->closed.load()) { // it may be freed now
            h.reap_wanted.store(1);
            serve_wake(h);
        }
    }
}

// ---- the serving thread ----

// Requests the serving thread runs itself: each takes a lookup and a short lock at most, and
// never waits for a terminal.
bool quick_kind(uint8_t kind) {
    switch ((Wire_Kind)kind) {
    case Wire_Kind::Input:
    case Wire_Kind::Want_Frame:
    case Wire_Kind::Select: // the selection cleared after a click the program was sent
    case Wire_Kind::Scroll: return true;
    default: return false;
    }
}

// True when what the window sent is whole quick requests only; call with io_lock held.
bool only_input(const Host_Client& c) {
    int64_t at = 0;
    while (c.in.len - at >= 5) {
        uint32_t len = base::load_le32(c.in.data + at);
        if (len == 0 || len > wire_length_max || c.in.len - at - 4 < (int64_t)len) break;
        if (!quick_kind(c.in.data[at + 4])) return false;
        at += 4 + (int64_t)len;
    }
    return at > 0 && at == c.in.len;
}

// Typed input is written to its programs from the serving thread when no worker has the
// window: the hop to a worker was 0.1-0.2 ms of a key's echo on an idle machine and up to
// several on a loaded one. Input takes a lookup and a write that never blocks; a frame ask
// (the window drew the last one) sends the frame due from here too; a selection or scroll
// change only queues it for the next frame. Anything else the window sends goes to a worker.
// False when a worker has the window (it takes the input).
bool run_input_here(Host_Client& c) {
    Session_Host& h = *c.host;
    if (!claim_here(c)) return false;
    if (!take_requests(c)) {
        client_close(c);
    } else {
        for (int64_t at = 0; at < c.requests.len && !c.closed.load();) {
            uint32_t len = base::load_le32(c.requests.data + at);
            const uint8_t* msg = c.requests.data + at + 4;
            at += 4 + (int64_t)len;
            if (!host_handle(h, c, msg[0], msg + 1, len - 1)) client_close(c);
        }
        // Asked for, or woken meanwhile (the echo's frame, most often). The wakes so far are
        // for the frames sent now: only later ones need a worker.
        if (c.frames_due.load()) {
            {
                std::lock_guard<std::mutex> hold(h.work_lock);
                c.again = false;
            }
            frames_here(c, true);
        }
    }
    release_here(c);
    return true;
}

// Reads what the window sent, without blocking; queues it for a worker when a whole message
// is there. At the end of its stream (or on an error) the worker runs what came before the end
// and then closes the window.
void client_read(Host_Client& c) {
    bool gone = false, whole = false, typed = false;
    {
        std::lock_guard<std::mutex> hold(c.io_lock);
        for (int64_t turn = 0; turn < read_turn_bytes && c.in.len < client_in_max;) {
            if (!base::array_reserve(c.in, c.in.len + read_piece)) {
                gone = true;
                break;
            }
            ssize_t n = recv(c.conn->sock, c.in.data + c.in.len, (size_t)read_piece, MSG_DONTWAIT);
            if (n > 0) {
                c.in.len += n;
                turn += n;
                // A short read took all there was: the socket is watched level-triggered, so
                // anything that comes meanwhile is reported again; a key's message then costs
                // one call rather than two.
                if (n < read_piece) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            gone = true; // end of stream or an error
            break;
        }
        if (c.in.len >= 4) {
            uint32_t len = base::load_le32(c.in.data);
            whole = len == 0 || len > wire_length_max || c.in.len - 4 >= (int64_t)len;
        }
        if (gone) {
            unwatch(c);
            c.in_ended = true;
        }
        events_update(c);
        typed = whole && !gone && only_input(c);
    }
    if (typed && run_input_here(c)) return;
    if (whole || gone) schedule(c);
}

void client_flush(Host_Client& c) {
    bool failed;
    {
        std::lock_guard<std::mutex> hold(c.io_lock);
        failed = !out_flush(c);
        events_update(c);
    }
    if (failed) client_close(c);
}

// Lets go of what the window held: unkept sessions end, kept ones wait for another window.
void client_release(Session_Host& h, Host_Client& c) {
    std::lock_guard<std::mutex> hold(h.lock);
    for (auto it = h.sessions.begin(); it != h.sessions.end();) {
        Host_Session* hs = it->second;
        if (hs->owner != &c) {
            ++it;
            continue;
        }
        host_owner_set(hs, nullptr);
        hs->frame_wanted = false;
        if (!hs->keep) {
            it = h.sessions.erase(it);
            host_session_free(hs, false);
        } else {
            ++it;
        }
    }
}

void client_free(Host_Client* c) {
    localchan::free(c->conn);
    base::array_free(c->in);
    base::array_free(c->out);
    base::array_free(c->batch);
    base::array_free(c->requests);
    wire_buf_free(c->answer_buf);
    wire_buf_free(c->frame_buf);
    delete c;
}

// Frees the windows that are gone and that no worker holds any more.
void clients_reap(Session_Host& h) {
    std::vector<Host_Client*> gone;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        for (size_t i = 0; i < h.clients.size();) {
            Host_Client* c = h.clients[i];
            bool idle;
            {
                std::lock_guard<std::mutex> w(h.work_lock);
                idle = c->closed.load() && !c->queued && !c->running;
            }
            if (!idle) {
                i++;
                continue;
            }
            h.clients[i] = h.clients.back();
            h.clients.pop_back();
            gone.push_back(c);
        }
    }
    for (Host_Client* c : gone) {
        client_release(h, *c);
        client_free(c);
    }
}

// Connections that said no Hello yet, oldest first (serving thread).
std::vector<Host_Client*> ungreeted(Session_Host& h) {
    std::vector<Host_Client*> out;
    std::lock_guard<std::mutex> hold(h.lock);
    for (Host_Client* c : h.clients)
        if (!c->greeted.load() && !c->closed.load()) out.push_back(c);
    std::sort(out.begin(), out.end(), [](const Host_Client* a, const Host_Client* b) {
        return a->accepted_ns < b->accepted_ns;
    });
    return out;
}

void client_accept(Session_Host& h, localchan::Conn* conn) {
    // A connection that does not say Hello keeps no window out: the oldest waiting one makes
    // room for the new one.
    std::vector<Host_Client*> waiting = ungreeted(h);
    if (waiting.size() >= host_greeting_max) client_close(*waiting.front());
    {
        std::lock_guard<std::mutex> hold(h.lock);
        // Closed connections wait in the list for the serving thread to reap them: they hold
        // no place.
        size_t greeted = 0, open = 0;
        for (const Host_Client* c : h.clients) {
            const bool live = !c->closed.load();
            open += live;
            greeted += live && c->greeted.load();
        }
        if (greeted >= host_clients_max || open >= host_clients_max + host_greeting_max) {
            localchan::free(conn);
            return;
        }
    }
    Host_Client* c = new Host_Client;
    c->conn = conn;
    c->host = &h;
    c->accepted_ns = monotonic_ns();
    c->events = EPOLLIN;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    if (epoll_ctl(h.poll_fd, EPOLL_CTL_ADD, conn->sock, &ev) != 0) {
        client_free(c);
        return;
    }
    std::lock_guard<std::mutex> hold(h.lock);
    h.clients.push_back(c);
}

// Windows whose frame pass asked to be looked at again, once their time has come.
void retries_due(Session_Host& h, int64_t now) {
    {
        std::lock_guard<std::mutex> w(h.work_lock);
        if (!h.retry_waiting) return;
    }
    std::vector<Host_Client*> due;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        std::lock_guard<std::mutex> w(h.work_lock);
        if (!h.retry_waiting) return;
        h.retry_waiting = false;
        for (Host_Client* c : h.clients) {
            if (c->retry_at == 0) continue;
            if (c->retry_at <= now) {
                c->retry_at = 0;
                due.push_back(c);
            } else {
                h.retry_waiting = true;
            }
        }
    }
    for (Host_Client* c : due) client_wake(*c);
}

// Every tick: a connection that has said no Hello in its time is closed.
void greetings_due(Session_Host& h, int64_t now) {
    for (Host_Client* c : ungreeted(h))
        if (now - c->accepted_ns > host_hello_wait_ns) client_close(*c);
}

// Every tick: sessions left alone whose program ended go, the idle and orphan ends. True
// while the host should go on serving.
bool housekeeping(Session_Host& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    if (Mark_Words_Feed* feed = h.mark_words_feed) {
        const uint64_t g = feed->generation.load(std::memory_order_acquire);
        if (g != h.mark_words_seen) {
            h.mark_words_seen = g;
            {
                std::lock_guard<std::mutex> fed(feed->lock);
                h.mark_words = feed->words;
            }
            for (auto& [id, hs] : h.sessions)
                if (hs->session) session_mark_words_set(*hs->session, h.mark_words);
        }
    }
    for (auto it = h.sessions.begin(); it != h.sessions.end();) {
        Host_Session* hs = it->second;
        if (!hs->owner && hs->program_ended.load()) {
            it = h.sessions.erase(it);
            host_session_free(hs, false);
        } else {
            ++it;
        }
    }
    int64_t now = monotonic_ns();
    if (!h.clients.empty()) h.last_window = now;
    if (h.test_mode && h.clients.empty() && !h.sessions.empty() &&
        now - h.last_window > orphan_limit_ns) {
        for (auto& [id, hs] : h.sessions) host_session_free(hs, false);
        h.sessions.clear();
    }
    if (!h.sessions.empty() || !h.clients.empty()) {
        h.last_busy = now;
        return true;
    }
    return now - h.last_busy <= host_idle_ns;
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return nullptr;
    }
}

// Serves until the host is idle, told to stop, or cannot accept any more; the reason to tell
// (empty for an idle end).
std::string serve(Session_Host& h, const std::atomic<int>* stop_signal) {
    epoll_event events[64];
    int64_t last_tick = monotonic_ns();
    bool accepting = true;
    for (;;) {
        int timeout = serve_tick_ms;
        {
            std::lock_guard<std::mutex> w(h.work_lock);
            if (h.retry_waiting) timeout = 1;
        }
        int n = epoll_wait(h.poll_fd, events, 64, timeout);
        if (n < 0 && errno != EINTR) return "the session host cannot watch its windows any more";
        for (int i = 0; i < n; i++) {
            uint64_t tag = events[i].data.u64;
            if (tag == tag_wake) {
                uint64_t count;
                while (read(h.wake_fd, &count, sizeof count) < 0 && errno == EINTR) {}
            } else if (tag == tag_listener) {
                // Every waiting connection; a failure other than "none left" that is not a
                // shortage of descriptors or memory ends the host.
                while (localchan::Conn* conn = localchan::accept(*h.listener))
                    client_accept(h, conn);
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    epoll_ctl(h.poll_fd, EPOLL_CTL_DEL, h.listener->sock, nullptr);
                    accepting = false; // taken up again on the next tick
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED &&
                           errno != EINTR) {
                    return std::string("the session host can't accept windows any more (") +
                           std::strerror(errno) + ")";
                }
            } else {
                Host_Client& c = *static_cast<Host_Client*>(events[i].data.ptr);
                if (c.closed.load()) continue;
                if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) client_read(c);
                if (events[i].events & EPOLLOUT) client_flush(c);
            }
        }
        if (h.reap_wanted.exchange(0)) clients_reap(h);
        int64_t now = monotonic_ns();
        retries_due(h, now);
        if (now - last_tick < housekeeping_tick_ns) continue;
        last_tick = now;
        if (stop_signal) {
            if (int sig = stop_signal->load()) {
                const char* name = signal_name(sig);
                return std::string("the session host got ") +
                       (name ? name : ("signal " + std::to_string(sig)).c_str()) +
                       " and ends its sessions";
            }
        }
        if (!accepting) {
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = tag_listener;
            accepting = epoll_ctl(h.poll_fd, EPOLL_CTL_ADD, h.listener->sock, &ev) == 0;
        }
        greetings_due(h, now);
        if (!housekeeping(h)) return {};
    }
}

void child_gone_mark(Session* s) { s->child_exited.store(1); }

// Takes up one handed-over session; false when it is lost.
bool take_up_one(Session_Host& h, const Carry& c) {
    if (c.master < 0 || c.master > INT32_MAX) return false;
    Host_Session* hs = new Host_Session;
    hs->id = (uint32_t)c.id;
    hs->host = &h;
    hs->keep = c.keep;
    hs->full = true;
    Session* s = new Session;
    s->config = cfg_own(c.config);
    host_session_hooks(s->config, hs, h);
    s->master = (int32_t)c.master; // closed with the session should anything below fail
    if (!state_read_into(s->terminal, c.state).empty()) {
        session_free(s);
        delete hs;
        return false;
    }
    s->terminal.scrollback.max_bytes = c.config.scrollback_bytes;
    s->terminal.pictures.decoder = s->config.picture_decoder;
    s->terminal.mark_words = s->config.mark_words;
    s->terminal.report_version = s->config.report_version;
    fcntl(s->master, F_SETFD, FD_CLOEXEC);
    // The session's threads never block on the master, whatever state it came in.
    fcntl(s->master, F_SETFL, fcntl(s->master, F_GETFL) | O_NONBLOCK);
    s->queue = c.pending_input;
    input_modes_store(s->input_modes, input_modes_of(s->terminal));
    s->writer_wake.fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool started = s->writer_wake.fd >= 0;
    if (started && c.child_exited) {
        s->exit_status.store(c.exit_status);
        started = start_thread(s->waiter, child_gone_mark, s);
    } else if (started) {
        s->pid.store((int32_t)c.pid);
        started = start_thread(s->waiter, child_wait, s);
    }
    started = started && start_thread(s->writer, writer_main, s) &&
              start_thread(s->reader, reader_loop, s);
    if (!started) {
        // Threads that did start are stopped by closing the session as usual.
        hs->session = s;
        host_session_free(hs, true);
        return false;
    }
    if (!c.pending_input.empty()) writer_post(*s);
    hs->session = s;
    h.sessions[hs->id] = hs;
    h.next_id = std::max<uint32_t>(h.next_id, hs->id + 1);
    return true;
}

// Sessions handed over by an earlier host. The file is removed whatever happens: it holds
// input that may be secret.
void take_up(Session_Host& h, const std::string& path) {
    auto read = base::read_file(path, carry_file_max);
    unlink(path.c_str());
    if (!read) return;
    Carry_Decoded d = carry_decode(*read);
    std::fill(read->begin(), read->end(), '\0');
    if (!d.error.empty()) return;
    for (const Carry& c : d.carries) take_up_one(h, c);
}

// Everything the host made, after serving: windows first (their workers joined), then every
// session, each program sent SIGHUP at once and the host waiting until all have ended.
void shut_down(Session_Host& h) {
    {
        std::lock_guard<std::mutex> w(h.work_lock);
        h.workers_stop = true;
    }
    h.work_ready.notify_all();
    std::vector<Host_Client*> clients;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        for (Host_Client* c : h.clients) client_close(*c);
    }
    for (std::thread& t : h.workers) t.join();
    h.workers.clear();
    // A session's thread sending an echo's frame holds its window until it lets go (soon: every
    // window is closed now).
    for (;;) {
        bool held = false;
        {
            std::lock_guard<std::mutex> hold(h.lock);
            std::lock_guard<std::mutex> w(h.work_lock);
            for (Host_Client* c : h.clients) held = held || c->running;
        }
        if (!held) break;
        sleep_for_ns(frame_retry_ns);
    }
    {
        std::lock_guard<std::mutex> hold(h.lock);
        clients.swap(h.clients);
    }
    for (Host_Client* c : clients) {
        client_release(h, *c);
        client_free(c);
    }
    std::map<uint32_t, Host_Session*> sessions;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        sessions.swap(h.sessions);
    }
    for (auto& [id, hs] : sessions) host_session_free(hs, false);
    while (h.finishing.load() > 0) sleep_for_ns(housekeeping_tick_ns / 10);
}

} // namespace

void mark_words_feed_set(Mark_Words_Feed& feed, std::shared_ptr<const Mark_Words> words) {
    {
        std::lock_guard<std::mutex> hold(feed.lock);
        feed.words.swap(words);
    }
    feed.generation.fetch_add(1, std::memory_order_release);
}

void host_session_hooks(Session_Config& cfg, Host_Session* hs, const Session_Host& h) {
    cfg.picture_decoder = h.picture_decoder;
    cfg.mark_words = h.mark_words;
    cfg.on_wake = on_wake;
    cfg.on_exit = on_exit;
    cfg.user = hs;
    cfg.bare = false;
    cfg.use_host = false;
}

void host_owner_set(Host_Session* hs, Host_Client* c) {
    std::lock_guard<std::mutex> hold(hs->wake_lock);
    hs->owner = c;
}

bool client_out(Host_Client& c, const uint8_t* data, size_t n) {
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(c.io_lock);
        if (c.closed.load() || !c.conn) return false;
        // With nothing queued before them the bytes are sent from the caller's buffer: only
        // what the socket does not take now is copied and waits.
        while (n > 0 && out_waiting(c) == 0 && !failed) {
            ssize_t w = ::send(c.conn->sock, data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w > 0) {
                data += w;
                n -= (size_t)w;
            } else if (w < 0 && errno == EINTR) {
                continue;
            } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            } else {
                failed = true;
            }
        }
        if (!failed && n > 0) {
            if (!base::array_append(c.out, data, (int64_t)n)) failed = true;
            else failed = !out_flush(c);
        }
        events_update(c);
    }
    if (failed) client_close(c);
    return !failed;
}

bool client_send(Host_Client& c, Wire_Buf& b) {
    if (b.failed) { // the answer could not be built: the window must not wait for it
        client_close(c);
        return false;
    }
    std::span<const uint8_t> msg = wire_finish(b);
    return client_out(c, msg.data(), msg.size());
}

void client_flush_wait(Host_Client& c, int timeout_ms) {
    int64_t until = base::monotonic_ns() + (int64_t)timeout_ms * 1000000;
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(c.io_lock);
            if (c.closed.load() || !out_flush(c) || out_waiting(c) == 0) return;
        }
        int64_t left = until - base::monotonic_ns();
        if (left <= 0) return;
        pollfd p{c.conn->sock, POLLOUT, 0};
        poll(&p, 1, (int)std::min<int64_t>(left / 1000000 + 1, timeout_ms));
    }
}

void client_wake(Host_Client& c) {
    c.frames_due.store(1);
    if (c.host) schedule(c);
}

void host_session_free(Host_Session* hs, bool wait) {
    if (!hs) return;
    if (!wait && hs->session && !hs->session->config.bare) {
        // The record must outlive the session's threads, which may be waking it right now.
        Session_Host* h = hs->host;
        if (h) h->finishing.fetch_add(1);
        try {
            std::thread([hs, h] {
                host_session_free(hs, true);
                if (h) h->finishing.fetch_sub(1);
            }).detach();
            return;
        } catch (...) {
            if (h) h->finishing.fetch_sub(1);
        }
    }
    if (hs->session) session_close(hs->session, true);
    hs->session = nullptr;
    snapshot_free(hs->snapshot);
    wire_sent_free(hs->sent);
    delete hs;
}

Host_Session* host_session_lookup(Session_Host& h, Host_Client& c, uint32_t id) {
    std::lock_guard<std::mutex> hold(h.lock);
    auto it = h.sessions.find(id);
    if (it == h.sessions.end() || it->second->owner != &c) return nullptr;
    return it->second;
}

bool host_dir_private(const std::string& folder) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) return errno == ENOENT;
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

Host_End host_run(const Host_Options& o) {
    Session_Host* hp = new Session_Host;
    Session_Host& h = *hp;
    h.program_path = self_program();
    h.tools_dir = o.tools_dir;
    h.tools_set = o.tools_set;
    h.test_mode = o.test_mode;
    h.picture_decoder = o.picture_decoder;
    h.mark_words = o.mark_words;
    h.mark_words_feed = o.mark_words_feed;
    std::string path = host_endpoint(o.endpoint_override);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    auto end = [&](int status, std::string why) {
        delete h.listener;
        if (h.poll_fd >= 0) close(h.poll_fd);
        if (h.wake_fd >= 0) close(h.wake_fd);
        delete hp;
        return Host_End{status, std::move(why)};
    };
    h.listener = new localchan::Listener;
    if (!host_dir_private(folder))
        return end(1,
                   "the session host's socket folder " + folder +
                       " is not safe: it must be a folder of this user that nobody else may enter");
    if (!localchan::listen(*h.listener, path)) {
        if (localchan::Conn* other = localchan::connect(path)) {
            localchan::free(other);
            return end(1, "another session host already serves " + path);
        }
        return end(1, "the session host could not listen on " + path);
    }
    // A window that goes away while a frame is being sent must not end the host.
    signal(SIGPIPE, SIG_IGN);
    h.poll_fd = epoll_create1(EPOLL_CLOEXEC);
    h.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    fcntl(h.listener->sock, F_SETFL, fcntl(h.listener->sock, F_GETFL) | O_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag_listener;
    bool ready = h.poll_fd >= 0 && h.wake_fd >= 0 &&
                 epoll_ctl(h.poll_fd, EPOLL_CTL_ADD, h.listener->sock, &ev) == 0;
    ev.data.u64 = tag_wake;
    ready = ready && epoll_ctl(h.poll_fd, EPOLL_CTL_ADD, h.wake_fd, &ev) == 0;
    for (int i = 0; ready && i < host_workers; i++) {
        std::thread t;
        ready = start_thread(t, worker_main, hp);
        if (ready) h.workers.push_back(std::move(t));
    }
    std::string message;
    if (ready) {
        if (!o.resume_file.empty()) take_up(h, o.resume_file);
        h.last_busy = h.last_window = monotonic_ns();
        message = serve(h, o.stop_signal);
    } else {
        message = "the session host could not start serving";
    }
    shut_down(h);
    localchan::listen_free(*h.listener);
    return end(ready ? 0 : 1, std::move(message));
}

} // namespace term
