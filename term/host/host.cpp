// The session host's process: listening, the clients' readers and frame senders, the
// housekeeping thread, taking up handed-over sessions and shutting down.
// Covered by term/host/test/host_program_test.cpp.
#include "term/host/host.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.h"
#include "base/file.h"
#include "localchan/localchan.h"
#include "term/state.h"

namespace term {

namespace {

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

void post(Host_Client& c) { c.sender_wake.release(); }

void on_wake(void* user) {
    Host_Session* hs = static_cast<Host_Session*>(user);
    std::lock_guard<std::mutex> hold(hs->wake_lock);
    if (hs->owner) post(*hs->owner);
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

// A hosted session's link address for a frame: false while the terminal is busy, so the
// address is tried again rather than sent empty and never again.
bool link_of(void* user, uint16_t id, std::string* out) {
    Session& s = *static_cast<Session*>(user);
    std::unique_lock<std::mutex> hold(s.terminal_lock, std::try_to_lock);
    if (!hold.owns_lock()) return false;
    if (id >= 1 && id <= s.terminal.links.targets.size()) *out = s.terminal.links.targets[id - 1];
    return true;
}

void batch_append(Host_Client& c, Wire_Buf& b) {
    if (b.failed) return;
    std::span<const uint8_t> msg = wire_finish(b);
    base::array_append(c.batch, msg.data(), (int64_t)msg.size());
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

// One pass over the sessions this client holds; true when a session asked to be looked at
// again shortly.
bool sender_round(Host_Client& c) {
    Session_Host& h = *c.host;
    bool poll = false;
    std::lock_guard<std::mutex> hold(h.lock);
    for (auto& [id, hs] : h.sessions) {
        if (hs->owner != &c || !hs->session) continue;
        Session& s = *hs->session;
        if (hs->frame_wanted && (s.wake_pending.load() || hs->full || hs->more || hs->retry)) {
            bool held = false;
            bool changed = snapshot_refresh(s, hs->snapshot, {}, &held);
            hs->retry = held;
            if (held) poll = true;
            if (changed || hs->more || (hs->full && hs->snapshot.cols > 0)) {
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
                ex.commands = session_commands_take(s);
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

void client_sender(Host_Client* cp) {
    Host_Client& c = *cp;
    for (;;) {
        c.sender_wake.acquire();
        if (c.closed.load()) break;
        bool poll = sender_round(c);
        if (c.batch.len > 0) {
            if (!localchan::send(*c.conn, c.batch.data, (size_t)c.batch.len)) {
                c.closed.store(1);
                localchan::hangup(*c.conn); // the reader stops too
            }
            c.batch.len = 0;
        }
        if (poll) {
            sleep_for_ns(1000000);
            post(c);
        }
    }
}

void client_reader(Host_Client* cp) {
    Host_Client& c = *cp;
    Session_Host& h = *c.host;
    base::Array<uint8_t> buf;
    while (!c.closed.load()) {
        uint8_t head[4];
        if (!localchan::recv_exact(*c.conn, head, 4)) break;
        uint32_t len = base::load_le32(head);
        if (len == 0 || len > wire_length_max) break;
        if (!base::array_resize(buf, len)) break;
        if (!localchan::recv_exact(*c.conn, buf.data, len)) break;
        if (!host_handle(h, c, buf[0], buf.data + 1, len - 1)) break;
        // A large message's buffer is not kept for the small ones that follow.
        if (buf.cap > 1048576) base::array_free(buf);
    }
    c.closed.store(1);
    {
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
    post(c);
    base::array_free(buf);
    c.reader_done.store(1);
}

void client_finish(Host_Client* c) {
    c->closed.store(1);
    localchan::hangup(*c->conn);
    post(*c);
    if (c->reader.joinable()) c->reader.join();
    if (c->sender.joinable()) c->sender.join();
    localchan::free(c->conn);
    wire_buf_free(c->answer_buf);
    wire_buf_free(c->frame_buf);
    base::array_free(c->batch);
    delete c;
}

void housekeeping(Session_Host* hp) {
    Session_Host& h = *hp;
    while (!h.stop.load()) {
        sleep_for_ns(housekeeping_tick_ns);
        std::unique_lock<std::mutex> hold(h.lock);
        for (auto it = h.sessions.begin(); it != h.sessions.end();) {
            Host_Session* hs = it->second;
            if (!hs->owner && hs->program_ended.load()) {
                it = h.sessions.erase(it);
                host_session_free(hs, false);
            } else {
                ++it;
            }
        }
        for (size_t i = 0; i < h.clients.size();) {
            Host_Client* c = h.clients[i];
            if (!(c->closed.load() && c->reader_done.load())) {
                i++;
                continue;
            }
            h.clients[i] = h.clients.back();
            h.clients.pop_back();
            hold.unlock();
            client_finish(c);
            hold.lock();
        }
        int64_t now = now_ns();
        if (!h.clients.empty()) h.last_window = now;
        if (h.test_mode && h.clients.empty() && !h.sessions.empty() &&
            now - h.last_window > orphan_limit_ns) {
            for (auto& [id, hs] : h.sessions) host_session_free(hs, false);
            h.sessions.clear();
        }
        if (!h.sessions.empty() || !h.clients.empty()) {
            h.last_busy = now;
            continue;
        }
        hold.unlock();
        if (now - h.last_busy > host_idle_ns) {
            localchan::listen_stop(*h.listener);
            return;
        }
    }
}

void child_gone_mark(Session* s) { s->child_exited.store(1); }

// Takes up one handed-over session; false when it is lost.
bool take_up_one(Session_Host& h, const Carry& c) {
    if (c.master < 0 || c.master > INT32_MAX) return false;
    Host_Session* hs = new Host_Session;
    hs->id = (uint32_t)c.id;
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

} // namespace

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
    if (b.failed) return false;
    std::span<const uint8_t> msg = wire_finish(b);
    if (!localchan::send(*c.conn, msg.data(), msg.size())) {
        c.closed.store(1);
        localchan::hangup(*c.conn);
        return false;
    }
    return true;
}

void host_session_free(Host_Session* hs, bool wait) {
    if (!hs) return;
    if (!wait && hs->session && !hs->session->config.bare) {
        // The record must outlive the session's threads, which may be waking it right now.
        try {
            std::thread([hs] { host_session_free(hs, true); }).detach();
            return;
        } catch (...) {}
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

int host_run(const Host_Options& o) {
    Session_Host* hp = new Session_Host;
    Session_Host& h = *hp;
    h.program_path = self_program();
    h.test_mode = o.test_mode;
    h.picture_decoder = o.picture_decoder;
    h.mark_words = o.mark_words;
    std::string path = host_endpoint(o.endpoint_override);
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    h.listener = new localchan::Listener;
    if (!host_dir_private(folder) || !localchan::listen(*h.listener, path)) {
        delete h.listener;
        delete hp;
        return 1;
    }
    // A window that goes away while a frame is being sent must not end the host.
    signal(SIGPIPE, SIG_IGN);
    if (!o.resume_file.empty()) take_up(h, o.resume_file);
    h.last_busy = h.last_window = now_ns();
    if (!start_thread(h.housekeeping, housekeeping, hp)) {
        localchan::listen_free(*h.listener);
        delete h.listener;
        delete hp;
        return 1;
    }
    while (localchan::Conn* conn = localchan::accept(*h.listener)) {
        Host_Client* c = new Host_Client;
        c->conn = conn;
        c->host = hp;
        // The threads start under the lock: housekeeping finishes a client (joins its threads,
        // frees it) only under it, so a window that is gone at once is never finished while
        // its thread records are still being set here.
        std::lock_guard<std::mutex> hold(h.lock);
        h.clients.push_back(c);
        if (!start_thread(c->reader, client_reader, c)) {
            c->closed.store(1);
            c->reader_done.store(1);
            continue;
        }
        if (!start_thread(c->sender, client_sender, c)) {
            c->closed.store(1);
            localchan::hangup(*conn);
        }
    }
    h.stop.store(1);
    localchan::listen_stop(*h.listener);
    if (h.housekeeping.joinable()) h.housekeeping.join();
    std::vector<Host_Client*> clients;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        clients.swap(h.clients);
    }
    for (Host_Client* c : clients) client_finish(c);
    std::map<uint32_t, Host_Session*> sessions;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        sessions.swap(h.sessions);
    }
    for (auto& [id, hs] : sessions) host_session_free(hs, true);
    localchan::listen_free(*h.listener);
    delete h.listener;
    delete hp;
    return 0;
}

} // namespace term
