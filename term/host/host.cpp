// The session host's process: listening and accepting windows, each window's reader and frame
// sender threads, the housekeeping thread, taking up handed-over sessions, and ending in order
// (idle, or told to stop by a signal). Covered by term/host/test/host_program_test.cpp.
#include "term/host/host.h"
#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "localchan/localchan.h"
#include "term/state.h"

namespace term {

namespace {

// A frame pass that found a terminal busy looks again this much later.
constexpr int64_t frame_retry_ns = 1000000;
// A message is received in pieces of at most this, its buffer growing as they come.
constexpr int64_t read_piece = 1048576;
// Buffers of a window larger than this are released once they are empty again.
constexpr int64_t buffer_keep = 1048576;

void sleep_for_ns(int64_t ns) {
    timespec ts{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

bool start_thread(std::thread& t, auto fn, auto... args) {
    try {
        t = std::thread(fn, args...);
        return true;
    } catch (...) { return false; }
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Posts the frame sender's wake.
void sender_post(Host_Client& c) {
    {
        std::lock_guard<std::mutex> hold(c.wake_lock);
        c.sender_wake++;
    }
    c.wake_ready.notify_one();
}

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

// Marks the window gone: its socket is shut down (a blocked receive or send returns), and its
// frame sender ends at its next wake. The housekeeping thread frees it once its reader ended.
void client_close(Host_Client& c) {
    if (c.closed.exchange(1)) return;
    if (c.conn) localchan::hangup(*c.conn);
    sender_post(c);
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
        if (hs->owner != &c || !hs->session || !hs->answered) continue;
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

// ---- a window's threads ----

// Receives one message of len bytes into the reader's buffer; false when the window is gone.
// The buffer grows as the bytes come, not to a length announced and never sent.
bool receive(Host_Client& c, uint32_t len) {
    c.in.len = 0;
    while (c.in.len < (int64_t)len) {
        const int64_t piece = std::min<int64_t>((int64_t)len - c.in.len, read_piece);
        if (!base::array_reserve(c.in, c.in.len + piece)) return false;
        if (!localchan::recv_exact(*c.conn, c.in.data + c.in.len, (size_t)piece)) return false;
        c.in.len += piece;
    }
    return true;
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

// The window's reader: one message at a time, each run on this thread before the next is read,
// until the window goes, sends what the host does not take, or a send to it fails.
void client_reader(Host_Client* cp) {
    name_thread("host reader");
    Host_Client& c = *cp;
    Session_Host& h = *c.host;
    while (!c.closed.load()) {
        uint8_t head[4];
        if (!localchan::recv_exact(*c.conn, head, sizeof head)) break;
        const uint32_t len = base::load_le32(head);
        if (len == 0 || len > wire_length_max || !receive(c, len)) break;
        if (!host_handle(h, c, c.in.data[0], c.in.data + 1, len - 1)) break;
        // A large message's buffer is not kept for the small ones that follow.
        if (c.in.cap > buffer_keep) base::array_free(c.in);
    }
    client_close(c);
    client_release(h, c);
    base::array_free(c.in);
    c.reader_done.store(1);
}

// The window's frame sender: on each wake one round over the sessions it holds, under the host
// lock; what the round made goes out in one send, outside it.
void client_sender(Host_Client* cp) {
    name_thread("host sender");
    Host_Client& c = *cp;
    Session_Host& h = *c.host;
    bool again = false; // the last round found a terminal busy
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(c.wake_lock);
            auto woken = [&] { return c.sender_wake > 0 || c.closed.load(); };
            if (again) c.wake_ready.wait_for(hold, std::chrono::nanoseconds(frame_retry_ns), woken);
            else c.wake_ready.wait(hold, woken);
            c.sender_wake = 0;
        }
        if (c.closed.load()) break;
        {
            std::lock_guard<std::mutex> hold(h.lock);
            again = sender_round(c);
        }
        if (c.batch.len > 0 && !localchan::send(*c.conn, c.batch.data, (size_t)c.batch.len))
            client_close(c);
        c.batch.len = 0;
        if (c.batch.cap > buffer_keep) base::array_free(c.batch);
    }
}

// Ends and frees a window whose reader has ended (or is ending: it is told to).
void client_finish(Host_Client* c) {
    client_close(*c);
    if (c->reader.joinable()) c->reader.join();
    if (c->sender.joinable()) c->sender.join();
    localchan::free(c->conn);
    base::array_free(c->in);
    base::array_free(c->batch);
    wire_buf_free(c->answer_buf);
    wire_buf_free(c->frame_buf);
    delete c;
}

// Frees the windows that are gone and whose reader has ended.
void clients_reap(Session_Host& h) {
    std::vector<Host_Client*> gone;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        for (size_t i = 0; i < h.clients.size();) {
            Host_Client* c = h.clients[i];
            if (!c->closed.load() || !c->reader_done.load()) {
                i++;
                continue;
            }
            h.clients[i] = h.clients.back();
            h.clients.pop_back();
            gone.push_back(c);
        }
    }
    for (Host_Client* c : gone) client_finish(c);
}

// Connections that said no Hello yet, oldest first; call with the host lock held (a window
// closed meanwhile could be freed under a caller that let go of it).
std::vector<Host_Client*> ungreeted(Session_Host& h) {
    std::vector<Host_Client*> out;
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
    Host_Client* c = new Host_Client;
    c->conn = conn;
    c->host = &h;
    c->accepted_ns = monotonic_ns();
    {
        std::lock_guard<std::mutex> hold(h.lock);
        std::vector<Host_Client*> waiting = ungreeted(h);
        if (waiting.size() >= host_greeting_max) client_close(*waiting.front());
        // Closed connections wait in the list for the housekeeping thread to free them: they
        // hold no place.
        size_t greeted = 0, open = 0;
        for (const Host_Client* other : h.clients) {
            const bool live = !other->closed.load();
            open += live;
            greeted += live && other->greeted.load();
        }
        if (greeted >= host_clients_max || open >= host_clients_max + host_greeting_max) {
            localchan::free(conn);
            delete c;
            return;
        }
    }
    // Listed once both threads are there: the housekeeping thread may free it from then on. A
    // window whose threads cannot start is closed, and freed the same way.
    if (!start_thread(c->reader, client_reader, c)) {
        client_close(*c);
        c->reader_done.store(1);
    } else if (!start_thread(c->sender, client_sender, c)) {
        client_close(*c);
    }
    std::lock_guard<std::mutex> hold(h.lock);
    h.clients.push_back(c);
}

// Every tick: a connection that has said no Hello in its time is closed.
void greetings_due(Session_Host& h, int64_t now) {
    std::lock_guard<std::mutex> hold(h.lock);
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

// The housekeeping thread: every tick the end asked for by a signal, the windows that said no
// Hello in time, the windows that went, the sessions left alone whose program ended, and the
// idle end. It stops the listener when the host is to end, which ends the accept loop.
void housekeeping_main(Session_Host* hp, const std::atomic<int>* stop_signal) {
    name_thread("host housekeep");
    Session_Host& h = *hp;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(h.stop_lock);
            if (h.stop_ready.wait_for(hold, std::chrono::nanoseconds(housekeeping_tick_ns),
                                      [&] { return h.stop.load() != 0; }))
                return;
        }
        if (stop_signal) {
            if (int sig = stop_signal->load()) {
                const char* name = signal_name(sig);
                std::lock_guard<std::mutex> hold(h.lock);
                h.end_message = std::string("the session host got ") +
                                (name ? name : ("signal " + std::to_string(sig)).c_str()) +
                                " and ends its sessions";
                break;
            }
        }
        greetings_due(h, monotonic_ns());
        clients_reap(h);
        if (!housekeeping(h)) break;
    }
    localchan::listen_stop(*h.listener);
}

// Takes windows until the listener is stopped; the reason to tell when accepting failed.
std::string accept_loop(Session_Host& h) {
    for (;;) {
        if (localchan::Conn* conn = localchan::accept(*h.listener)) {
            client_accept(h, conn);
            continue;
        }
        if (h.listener->stopping.load()) return {};
        const int e = errno;
        // A shortage of descriptors or memory passes: the connection waits in the queue and is
        // taken on a later try.
        if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
            sleep_for_ns(housekeeping_tick_ns);
            continue;
        }
        if (e == ECONNABORTED || e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == EPROTO)
            continue;
        return std::string("the session host can't accept windows any more (") + std::strerror(e) +
               ")";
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

// Everything the host made, after serving: windows first (their threads joined), then every
// session, each program sent SIGHUP at once and the host waiting until all have ended.
void shut_down(Session_Host& h) {
    std::vector<Host_Client*> clients;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        clients.swap(h.clients);
    }
    for (Host_Client* c : clients) client_close(*c);
    for (Host_Client* c : clients) client_finish(c);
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

bool client_send(Host_Client& c, Wire_Buf& b) {
    if (b.failed) { // the answer could not be built: the window must not wait for it
        client_close(c);
        return false;
    }
    std::span<const uint8_t> msg = wire_finish(b);
    if (c.closed.load() || !c.conn || !localchan::send(*c.conn, msg.data(), msg.size())) {
        client_close(c);
        return false;
    }
    return true;
}

void client_wake(Host_Client& c) { sender_post(c); }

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
    if (!o.resume_file.empty()) take_up(h, o.resume_file);
    h.last_busy = h.last_window = monotonic_ns();
    const bool ready = start_thread(h.housekeeper, housekeeping_main, hp, o.stop_signal);
    std::string message = ready ? accept_loop(h) : "the session host could not start serving";
    {
        std::lock_guard<std::mutex> hold(h.stop_lock);
        h.stop.store(1);
    }
    h.stop_ready.notify_all();
    if (h.housekeeper.joinable()) h.housekeeper.join();
    if (message.empty()) message = std::move(h.end_message);
    shut_down(h);
    localchan::listen_free(*h.listener);
    return end(ready ? 0 : 1, std::move(message));
}

} // namespace term
