// The window's link to the session host: finding or starting the host, the handshake, sending
// and asking, reading and applying what the host sends (on the window loop's thread and by
// askers while they wait, or by the link's thread where no loop reads), reconnecting after the
// host handed its sessions over (holding the window's messages meanwhile) and re-attaching
// every session to the new host, and ending the link. Covered by term/host/test/link_test.cpp.
#include "term/host/link.h"
#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/bytes.h"
#include "localchan/localchan.h"
#include "proc/proc.h"

namespace term {

namespace {

constexpr int64_t start_poll_ns = 10000000;     // looking for a host just started
constexpr int64_t reconnect_poll_ns = 20000000; // looking for the new host after a hand-over
constexpr size_t reason_max = 256;

void sleep_ns(int64_t ns) {
    timespec ts{(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

void conn_end(localchan::Conn* c) { localchan::free(c); } // hangs up, closes, frees

bool input_release(Remote_Link& l);

// The handshake: Hello, and the host's answer of the same version. The host's process id, or
// 0 when it failed.
int64_t link_hello(localchan::Conn& conn, Wire_Buf& buf) {
    put_hello(buf, wire_version, (uint32_t)getpid(),
              Feature_Marks | Feature_Pictures | Feature_Blocks | Feature_Host_Program);
    if (buf.failed) return 0;
    std::span<const uint8_t> m = wire_finish(buf);
    if (!localchan::send(conn, m.data(), m.size())) return 0;
    uint8_t head[4], body[9];
    if (!localchan::recv_exact(conn, head, 4, link_hello_wait_ms) || base::load_le32(head) != 9 ||
        !localchan::recv_exact(conn, body, 9, link_hello_wait_ms))
        return 0;
    if (body[0] != (uint8_t)Wire_Kind::Hello_Answer || base::load_le32(body + 1) != wire_version)
        return 0;
    int64_t pid = base::load_le32(body + 5);
    return pid > 0 ? pid : 0;
}

void reader_main(Remote_Link* l);

// A new link on a connection that answered the handshake; none (the connection ended) when
// the handshake fails.
std::shared_ptr<Remote_Link> link_make(localchan::Conn* conn, const std::string& endpoint,
                                       const Host_Links& h) {
    auto l = std::make_shared<Remote_Link>();
    l->conn = conn;
    l->endpoint = endpoint;
    l->loop_reads = h.loop_reads;
    l->loop_wake = h.loop_wake;
    int64_t pid = link_hello(*conn, l->buf);
    if (pid == 0) return nullptr; // the record closes the connection
    l->host_pid.store(pid);
    l->alive.store(true);
    l->watch_fd.store(conn->sock);
    try {
        l->reader = std::thread(reader_main, l.get());
    } catch (...) { return nullptr; }
    return l;
}

// ---- the reader ----

// Answers to requests: 65 Session_Answer, 66 List_Answer, 68 Text_Answer, 75 Upgrade_Answer.
bool answer(Remote_Link& l, Wire_Kind kind, Wire_Reader& r) {
    uint32_t request = wire_read_u32(r);
    std::lock_guard<std::mutex> hold(l.lock);
    std::string_view text;
    if (kind == Wire_Kind::Upgrade_Answer) {
        text = wire_read_bytes(r);
        // An empty answer: the host hands its sessions over, and this connection will end.
        if (wire_ok(r) && text.empty()) l.restart_expected.store(true);
    }
    auto it = l.pending.find(request);
    if (it == l.pending.end()) {
        auto late = std::find(l.late.begin(), l.late.end(), request);
        if (late != l.late.end()) {
            l.late.erase(late);
            const uint32_t id = kind == Wire_Kind::Session_Answer ? wire_read_u32(r) : 0;
            if (wire_ok(r) && id != 0) l.orphans.push_back(id);
        }
        return wire_ok(r);
    }
    Reply& reply = *it->second;
    switch (kind) {
    case Wire_Kind::Session_Answer:
        reply.value = wire_read_u32(r);
        reply.text.assign(wire_read_bytes(r));
        // Filed before the next message is read: the host may send the session's first frame
        // (command events, its end) before the asker has the answer.
        if (wire_ok(r) && reply.waiting && reply.value != 0)
            l.sessions.emplace(reply.value, reply.waiting);
        break;
    case Wire_Kind::List_Answer: {
        uint32_t n = wire_read_u32(r);
        for (uint32_t i = 0; i < n && wire_ok(r); i++) {
            Reply_Item item;
            item.id = wire_read_u32(r);
            item.keep = wire_read_u8(r) != 0;
            item.ended = wire_read_u8(r) != 0;
            item.title.assign(wire_read_bytes(r));
            item.folder.assign(wire_read_bytes(r));
            if (wire_ok(r)) reply.items.push_back(std::move(item));
        }
        break;
    }
    case Wire_Kind::Text_Answer: reply.text.assign(wire_read_bytes(r)); break;
    default: reply.text.assign(text); break;
    }
    reply.answered = true;
    reply.done.release();
    return wire_ok(r);
}

// One message from the host; false ends the connection.
bool link_handle(Remote_Link& l, uint8_t kind, const uint8_t* payload, size_t size) {
    Wire_Reader r = wire_reader(payload, size);
    Wire_Kind k = (Wire_Kind)kind;
    l.silent_since.store(0);
    switch (k) {
    case Wire_Kind::Session_Answer:
    case Wire_Kind::List_Answer:
    case Wire_Kind::Text_Answer:
    case Wire_Kind::Upgrade_Answer: {
        const bool ok = answer(l, k, r);
        std::vector<uint32_t> orphans;
        {
            std::lock_guard<std::mutex> hold(l.lock);
            orphans.swap(l.orphans);
        }
        for (uint32_t id : orphans)
            link_put(l, [&](Wire_Buf& b) { put_session_end(b, Wire_Kind::Let_Go, id); });
        return ok;
    }
    case Wire_Kind::Host_Program: {
        std::string_view path = wire_read_bytes(r);
        if (!wire_ok(r)) return false;
        {
            std::lock_guard<std::mutex> hold(l.lock);
            l.host_program.assign(path);
        }
        l.host_program_known.store(true);
        return true;
    }
    case Wire_Kind::Frame:
    case Wire_Kind::Ended:
    case Wire_Kind::Marks:
    case Wire_Kind::Find_Results:
    case Wire_Kind::Picture_Data:
    case Wire_Kind::Picture_Placements:
    case Wire_Kind::Blocks: {
        uint32_t id = wire_read_u32(r);
        if (!wire_ok(r)) return false;
        std::unique_lock<std::mutex> hold(l.lock);
        auto it = l.sessions.find(id);
        if (it == l.sessions.end()) return true; // a session this window let go
        // The session's own lock is taken before the link's is let go: closing a session
        // takes it out of the map under the link's lock first, so it cannot go meanwhile.
        return remote_apply(*it->second, k, payload, size, hold);
    }
    default: return false; // a second Hello_Answer included
    }
}

// Every session of the link ends (-1: the host went away), and every waiting request wakes
// with an empty answer.
void give_up(Remote_Link& l) {
    l.alive.store(false);
    std::lock_guard<std::mutex> hold(l.lock);
    for (auto& [id, s] : l.sessions) remote_ended(*s, -1);
    for (auto& [id, reply] : l.pending) reply->done.release();
}

void reattach_main(Remote_Link* l);

// After an accepted hand-over: the new host, within 10 s. True when the reader reads on.
bool reconnect(Remote_Link& l) {
    {
        std::lock_guard<std::mutex> reading(l.read_lock);
        std::lock_guard<std::mutex> hold(l.send_lock);
        if (l.stopping.load()) return false;
        l.holding = true; // from now on the window's messages wait
        l.watch_fd.store(-1);
        if (l.conn) conn_end(l.conn);
        l.conn = nullptr;
    }
    auto release_empty = [&] {
        std::lock_guard<std::mutex> hold(l.send_lock);
        l.holding = false;
        l.held.clear(); // nothing held reaches a host that is not there
    };
    // The old host's listener may still take a connection between its answer and the new
    // program's start, and then drop it: a failed handshake is tried again until the time is up.
    int64_t start = base::monotonic_ns();
    localchan::Conn* c = nullptr;
    int64_t pid = 0;
    Wire_Buf hello_buf; // not the link's: the window's messages are held meanwhile, not blocked
    while (!l.stopping.load()) {
        c = localchan::connect(l.endpoint);
        if (c) {
            pid = link_hello(*c, hello_buf);
            if (pid != 0) break;
            conn_end(c);
            c = nullptr;
        }
        if (base::monotonic_ns() - start >= link_reconnect_wait_ns) break;
        sleep_ns(reconnect_poll_ns);
    }
    wire_buf_free(hello_buf);
    {
        std::lock_guard<std::mutex> reading(l.read_lock);
        std::unique_lock<std::mutex> hold(l.send_lock);
        if (c && !l.stopping.load()) {
            l.conn = c;
            l.host_pid.store(pid);
            l.in.len = l.in_at = 0;
            l.conn_lost = false;
            l.watch_fd.store(c->sock);
            c = nullptr;
        } else {
            pid = 0;
        }
    }
    // The window's loop watches the new connection from its next pass.
    if (pid != 0 && l.loop_wake) l.loop_wake();
    if (pid == 0) {
        if (c) conn_end(c);
        release_empty();
        return false;
    }
    if (l.reattacher.joinable()) l.reattacher.join();
    try {
        l.reattacher = std::thread(reattach_main, &l);
    } catch (...) {
        link_release_held(l); // no thread: the sessions stay unattached, the window goes on
    }
    return true;
}

// What one receive of the reader asks for at least: a frame and the messages after it come in
// one call, not two calls each.
constexpr int64_t reader_piece = 65536;
// A buffer larger than this (a large message) is released once it is empty again.
constexpr int64_t reader_keep = 1048576;
// What one read of the window's loop takes at most before the loop draws: a host sending
// without pause cannot hold the window's loop.
constexpr int64_t loop_read_turn = 4194304;
// How long an asker waits at once for the connection before it looks at its answer again.
constexpr int asker_poll_ms = 5;

// The next whole message in buf from *at, moving *at past it: 1 when there is one, 0 when more
// must be received first, -1 when its length is out of range.
int message_next(const base::Array<uint8_t>& buf, int64_t* at, const uint8_t** msg, uint32_t* len) {
    if (buf.len - *at < 4) return 0;
    *len = base::load_le32(buf.data + *at);
    if (*len == 0 || *len > wire_length_max) return -1;
    if (buf.len - *at - 4 < (int64_t)*len) return 0;
    *msg = buf.data + *at + 4;
    *at += 4 + (int64_t)*len;
    return 1;
}

// Receives what the connection has into buf, keeping room for the whole of a message begun:
// waiting until something comes when `block`, else none (0) when nothing is there. The bytes
// received, with *all set when they were all the connection had; -1 when the connection ended
// or room ran out.
int64_t receive_more(localchan::Conn& c, base::Array<uint8_t>& buf, int64_t* at, bool block,
                     bool* all) {
    if (*at > 0) {
        std::memmove(buf.data, buf.data + *at, (size_t)(buf.len - *at));
        buf.len -= *at;
        *at = 0;
    }
    if (buf.len == 0 && buf.cap > reader_keep) base::array_free(buf);
    int64_t want = reader_piece;
    if (buf.len >= 4) want = std::max<int64_t>(want, 4 + (int64_t)base::load_le32(buf.data));
    if (!base::array_reserve(buf, std::max<int64_t>(buf.len + reader_piece, want))) return -1;
    for (;;) {
        if (c.closed.load()) return -1;
        size_t room = (size_t)(buf.cap - buf.len);
        ssize_t r = recv(c.sock, buf.data + buf.len, room, block ? 0 : MSG_DONTWAIT);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && !block && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
        if (r <= 0) return -1;
        buf.len += r;
        *all = (size_t)r < room;
        return r;
    }
}

// Handles the whole messages received, then receives more and handles those: once, waiting
// for it, when `block`; else until the connection has nothing more or a turn's bytes came.
// Call with read_lock held. False when the connection ended (or sent what cannot be read).
bool read_locked(Remote_Link& l, bool block) {
    localchan::Conn* c = l.conn;
    if (!c || l.conn_lost) return true;
    int64_t taken = 0;
    bool all = false;
    for (;;) {
        const uint8_t* msg = nullptr;
        uint32_t len = 0;
        int got;
        while ((got = message_next(l.in, &l.in_at, &msg, &len)) > 0)
            if (!link_handle(l, msg[0], msg + 1, len - 1)) return false;
        if (got < 0) return false;
        // The reading thread goes back to its wait; a short read took all there was, and what
        // comes later wakes the loop's watch again.
        if (taken > 0 && (block || all)) return true;
        if (taken >= loop_read_turn) return true;
        int64_t r = receive_more(*c, l.in, &l.in_at, block, &all);
        if (r < 0) return false;
        if (r == 0) return true;
        taken += r;
    }
}

// A connection found ended by whoever read it: nothing of it carries over to the next, and the
// link's thread is told once (call with read_lock held).
void lost_locked(Remote_Link& l) {
    l.in.len = l.in_at = 0;
    if (l.conn_lost) return;
    l.conn_lost = true;
    l.watch_fd.store(-1);
    l.lost.release();
}

// Reads what the connection has without waiting, unless another thread is reading it now.
void read_now(Remote_Link& l) {
    std::unique_lock<std::mutex> hold(l.read_lock, std::try_to_lock);
    if (!hold.owns_lock()) return;
    if (!read_locked(l, false)) lost_locked(l);
}

void reader_main(Remote_Link* lp) {
    Remote_Link& l = *lp;
    for (;;) {
        bool ok = true;
        if (l.loop_reads) {
            // The window's loop and the askers read; this thread waits for the end of a
            // connection.
            l.lost.acquire();
            ok = false;
        } else {
            std::lock_guard<std::mutex> hold(l.read_lock);
            ok = read_locked(l, true);
            if (!ok) l.in.len = l.in_at = 0;
        }
        if (ok) continue;
        if (l.restart_expected.exchange(false) && reconnect(l)) continue;
        break;
    }
    {
        std::lock_guard<std::mutex> hold(l.read_lock);
        base::array_free(l.in);
        l.in_at = 0;
    }
    give_up(l);
}

// ---- re-attaching after a hand-over ----

void reattach_main(Remote_Link* lp) {
    Remote_Link& l = *lp;
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> hold(l.lock);
        for (auto& [id, s] : l.sessions) ids.push_back(id);
    }
    bool sent = true;
    for (uint32_t id : ids) {
        if (!sent) break;
        int64_t cols = 0, rows = 0;
        {
            std::lock_guard<std::mutex> hold(l.lock);
            auto it = l.sessions.find(id);
            if (it == l.sessions.end()) continue;
            remote_size(*it->second, &cols, &rows);
        }
        Reply* a = link_ask(
            l, [&](Wire_Buf& b, uint32_t req) { put_attach(b, req, id, cols, rows); },
            ask_session_ns, true);
        bool attached = a && a->value == id;
        reply_free(a);
        if (attached) {
            std::lock_guard<std::mutex> hold(l.send_lock);
            put_frame_wanted(l.buf, id);
            sent = link_deliver(l, true);
            continue;
        }
        // The new host did not take it back: it ends as if its program had.
        std::lock_guard<std::mutex> hold(l.lock);
        auto it = l.sessions.find(id);
        if (it == l.sessions.end()) continue;
        remote_ended(*it->second, -1);
        l.sessions.erase(it);
    }
    if (!sent) l.alive.store(false);
    link_release_held(l);
}

} // namespace

void link_retire(Remote_Link& l) {
    {
        std::lock_guard<std::mutex> hold(l.send_lock);
        input_release(l); // reports of the last pass still reach the program
        l.stopping.store(true);
        if (l.conn) localchan::hangup(*l.conn); // a reader blocked in a receive returns
    }
    l.lost.release(); // a thread waiting for the connection's end
    if (l.reader.joinable()) l.reader.join();
    if (l.reattacher.joinable()) l.reattacher.join();
    // No one reads the connection while it goes.
    std::lock_guard<std::mutex> reading(l.read_lock);
    std::lock_guard<std::mutex> hold(l.send_lock);
    l.watch_fd.store(-1);
    if (l.conn) conn_end(l.conn);
    l.conn = nullptr;
}

Remote_Link::~Remote_Link() {
    link_retire(*this);
    wire_buf_free(buf);
    base::array_free(in);
    base::array_free(input_held);
}

namespace {

// Set on the thread of the window's loop, the one that sends the asks due.
thread_local bool on_loop_thread = false;
// The link whose input_held this thread filled last.
thread_local std::weak_ptr<Remote_Link> held_here;
// Set on the loop's thread from the end of a pass (or its wait) until it reads the host after
// the events: only the window system's events are read then. Reports put by the rest of the
// pass (a held-back click let go by a timer, say) go out at once, not after the drawing.
thread_local bool in_events = false;

// Where an Input message's byte count and bytes begin: LENGTH, KIND, session, typed, time.
constexpr size_t input_count_at = 4 + 1 + 4 + 1 + 8;

// Sends finished messages, or holds them while the host hands its sessions over; call with
// send_lock held.
bool deliver_bytes(Remote_Link& l, const uint8_t* p, size_t n, bool direct) {
    if (l.holding && !direct) {
        if (l.held.size() + n > link_held_max) return false;
        l.held.append(reinterpret_cast<const char*>(p), n);
        return true;
    }
    return l.conn && localchan::send(*l.conn, p, n);
}

// Sends the input held, before anything after it; call with send_lock held.
bool input_release(Remote_Link& l) {
    l.merge_at = -1;
    if (l.input_held.len == 0) return true;
    bool ok = deliver_bytes(l, l.input_held.data, (size_t)l.input_held.len, false);
    l.input_held.len = 0;
    if (l.input_held.cap > 2 * link_input_held_max) base::array_free(l.input_held);
    return ok;
}

// Moves the finished message in l.buf behind the held input; call with send_lock held.
bool input_hold_message(Remote_Link& l) {
    if (l.buf.failed) return false;
    std::span<const uint8_t> m = wire_finish(l.buf);
    l.merge_at = -1;
    return base::array_append(l.input_held, m.data(), (int64_t)m.size());
}

} // namespace

bool link_deliver(Remote_Link& l, bool direct) {
    if (l.buf.failed) return false;
    if (l.input_held.len > 0 && !direct) return input_hold_message(l) && input_release(l);
    if (!input_release(l)) return false;
    std::span<const uint8_t> m = wire_finish(l.buf);
    return deliver_bytes(l, m.data(), m.size(), direct);
}

void link_input_flush_here() {
    std::shared_ptr<Remote_Link> l = held_here.lock();
    held_here.reset();
    if (!l) return;
    bool ok;
    {
        std::lock_guard<std::mutex> hold(l->send_lock);
        ok = input_release(*l);
    }
    if (!ok) l->alive.store(false);
}

void link_input(const std::shared_ptr<Remote_Link>& lp, uint32_t id, bool typed, int64_t time_ns,
                std::string_view bytes) {
    Remote_Link& l = *lp;
    const bool hold_it = !typed && l.loop_reads && on_loop_thread && in_events &&
                         bytes.size() < (size_t)link_input_held_max;
    // Input held for another link goes first: what this thread sent stays in order.
    if (hold_it) {
        std::shared_ptr<Remote_Link> other = held_here.lock();
        if (other && other != lp) link_input_flush_here();
    }
    bool ok = true;
    {
        std::lock_guard<std::mutex> hold(l.send_lock);
        if (!hold_it) {
            put_input(l.buf, id, typed, time_ns, bytes);
            ok = link_deliver(l, false);
        } else if (l.merge_at >= 0 && l.merge_id == id) {
            // The last message held is this session's reports: these bytes join it.
            ok = base::array_append(l.input_held, reinterpret_cast<const uint8_t*>(bytes.data()),
                                    (int64_t)bytes.size());
            if (ok) {
                uint8_t* msg = l.input_held.data + l.merge_at;
                base::store_le32(msg, base::load_le32(msg) + (uint32_t)bytes.size());
                base::store_le32(msg + input_count_at,
                                 base::load_le32(msg + input_count_at) + (uint32_t)bytes.size());
            }
        } else {
            put_input(l.buf, id, false, time_ns, bytes);
            int64_t at = l.input_held.len;
            ok = input_hold_message(l);
            if (ok) l.merge_at = at, l.merge_id = id;
        }
        if (ok && l.input_held.len >= link_input_held_max) ok = input_release(l);
    }
    if (!ok) {
        l.alive.store(false);
        return;
    }
    if (hold_it) held_here = lp;
}

uint32_t link_ask_begin(Remote_Link& l, Reply* r) {
    std::lock_guard<std::mutex> hold(l.lock);
    uint32_t id = ++l.next_id;
    l.pending[id] = r;
    return id;
}

namespace {

// Waits for an answer on a link the window's loop reads: the asker reads the connection itself
// meanwhile when no one else does (the loop may be the asker, or busy drawing).
bool answer_read_wait(Remote_Link& l, Reply* r, int64_t timeout_ns) {
    const int64_t end = base::monotonic_ns() + timeout_ns;
    for (;;) {
        if (r->done.try_acquire()) return true;
        int64_t left = end - base::monotonic_ns();
        if (left <= 0) return false;
        int slice_ms = (int)std::min<int64_t>(asker_poll_ms, left / 1000000 + 1);
        std::unique_lock<std::mutex> hold(l.read_lock, std::try_to_lock);
        int fd = hold.owns_lock() && !l.conn_lost ? l.watch_fd.load() : -1;
        if (fd < 0) {
            // Another thread reads, or there is no connection now (a hand-over's reconnect).
            if (hold.owns_lock()) hold.unlock();
            if (r->done.try_acquire_for(std::chrono::milliseconds(slice_ms))) return true;
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, slice_ms) > 0 && !read_locked(l, false)) lost_locked(l);
    }
}

} // namespace

Reply* link_ask_wait(Remote_Link& l, uint32_t id, Reply* r, int64_t timeout_ns) {
    bool got = timeout_ns > 0 &&
               (l.loop_reads ? answer_read_wait(l, r, timeout_ns)
                             : r->done.try_acquire_for(std::chrono::nanoseconds(timeout_ns)));
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.pending.erase(id);
        // An answer stored between the end of the wait and the removal still counts.
        got = got || r->done.try_acquire();
        if (!got && timeout_ns > 0 && l.alive.load()) {
            l.silent_since.store(base::monotonic_ns());
            if (r->waiting) l.late.push_back(id);
        }
    }
    if (got) return r;
    delete r;
    return nullptr;
}

void reply_free(Reply* r) { delete r; }

void link_release_held(Remote_Link& l) {
    bool ok = true;
    {
        std::lock_guard<std::mutex> hold(l.send_lock);
        l.holding = false;
        if (!l.held.empty()) {
            ok = l.conn && localchan::send(*l.conn, l.held.data(), l.held.size());
            l.held.clear();
        }
    }
    if (!ok) l.alive.store(false);
}

bool link_settled(Remote_Link& l, int64_t timeout_ns) {
    int64_t start = base::monotonic_ns();
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(l.send_lock);
            if (!l.holding) return true;
        }
        if (!l.alive.load() || base::monotonic_ns() - start >= timeout_ns) return false;
        sleep_ns(reconnect_poll_ns);
    }
}

std::string link_upgrade(Remote_Link& l, const std::string& path) {
    if (!l.host_program_known.load())
        return "this session host can't hand its sessions over (an older one, or on Windows)";
    {
        std::unique_lock<std::shared_mutex> no_asks(l.asks_lock);
        std::lock_guard<std::mutex> hold(l.send_lock);
        l.holding = true;
    }
    Reply* r = link_ask(
        l, [&](Wire_Buf& b, uint32_t req) { put_upgrade_request(b, req, path); }, ask_upgrade_ns,
        true);
    std::string reason = r && r->answered ? r->text : "the session host didn't answer";
    reply_free(r);
    // Accepted: the reader reconnects and the re-attach lets the held messages go.
    if (!reason.empty()) link_release_held(l);
    return reason;
}

void host_reason_set(Host_Links& h, std::string_view text) {
    std::lock_guard<std::mutex> hold(h.reason_lock);
    h.reason.assign(text.substr(0, reason_max));
}

std::string host_unavailable_reason(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.reason_lock);
    return h.reason;
}

int64_t link_host_pid(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    return h.current && h.current->alive.load() ? h.current->host_pid.load() : 0;
}

std::string remote_host_program(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.current) return {};
    std::lock_guard<std::mutex> l(h.current->lock);
    return h.current->host_program;
}

bool link_answering(Host_Links& h, int64_t wait_ns) {
    std::shared_ptr<Remote_Link> l;
    {
        std::lock_guard<std::mutex> hold(h.lock);
        l = h.current;
    }
    if (!l || !l->alive.load()) return false;
    Reply* r = link_ask(
        *l,
        [](Wire_Buf& b, uint32_t id) {
            wire_begin(b, Wire_Kind::List);
            wire_u32(b, id);
        },
        wait_ns, true);
    if (!r) return false;
    reply_free(r);
    return true;
}

bool link_silent(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    return h.current && h.current->alive.load() && h.current->silent_since.load() != 0;
}

std::shared_ptr<Remote_Link> remote_link(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    if (h.current && h.current->alive.load()) return h.current;
    std::string path = host_endpoint(h.endpoint_override);
    localchan::Conn* c = localchan::connect(path);
    if (!c) {
        std::string not_listening =
            "the session host did not listen at " + path + " within 3 seconds";
        if (h.host_command.empty()) {
            host_reason_set(h, not_listening);
            return nullptr;
        }
        if (!proc::spawn_detached(h.host_command)) {
            host_reason_set(h, "the session host program could not be started");
            return nullptr;
        }
        int64_t start = base::monotonic_ns();
        for (;;) {
            if (base::monotonic_ns() - start >= link_start_wait_ns) {
                host_reason_set(h, not_listening);
                return nullptr;
            }
            sleep_ns(start_poll_ns);
            if ((c = localchan::connect(path))) break;
        }
    }
    std::shared_ptr<Remote_Link> l = link_make(c, path, h);
    if (!l) {
        host_reason_set(h, "the session host did not answer, or answered with another version");
        return nullptr;
    }
    host_reason_set(h, "");
    if (h.current) link_retire(*h.current);
    h.current = l;
    return l;
}

std::shared_ptr<Remote_Link> link_over(Host_Links& h, localchan::Conn* conn) {
    std::lock_guard<std::mutex> hold(h.lock);
    std::shared_ptr<Remote_Link> l = link_make(conn, host_endpoint(h.endpoint_override), h);
    if (!l) return nullptr;
    if (h.current) link_retire(*h.current);
    h.current = l;
    return l;
}

namespace {

// The current link of a window loop that reads its links; none while a thread holds the
// links (making a link, which may wait for a host starting).
std::shared_ptr<Remote_Link> loop_link(Host_Links& h) {
    if (!h.loop_reads) return nullptr;
    on_loop_thread = true;
    std::unique_lock<std::mutex> hold(h.lock, std::try_to_lock);
    if (!hold.owns_lock() || !h.current || !h.current->loop_reads) return nullptr;
    return h.current;
}

} // namespace

bool link_loop_thread() { return on_loop_thread; }

int link_watch_fd(Host_Links& h) {
    // Asked before the loop waits: reports of events read since go out first, not after it.
    link_input_flush_here();
    std::shared_ptr<Remote_Link> l = loop_link(h);
    in_events = on_loop_thread; // the events read after the wait
    return l ? l->watch_fd.load() : -1;
}

void link_read_now(Host_Links& h) {
    // The reports of the events this pass read go out before the host's news is read.
    link_input_flush_here();
    in_events = false;
    if (std::shared_ptr<Remote_Link> l = loop_link(h)) read_now(*l);
}

void link_asks_send(Host_Links& h) {
    std::shared_ptr<Remote_Link> l = loop_link(h);
    if (l) {
        // Held reports and every ask leave in one send.
        bool ok = true;
        {
            std::lock_guard<std::mutex> hold(l->send_lock);
            for (uint32_t id : l->asks_due) {
                put_frame_wanted(l->buf, id);
                ok = ok && input_hold_message(*l);
            }
            l->asks_due.clear();
            ok = input_release(*l) && ok;
        }
        if (!ok) l->alive.store(false);
    }
    link_input_flush_here();    // another link's, or this one's when the links were busy
    in_events = on_loop_thread; // the next pass reads the window system's events first
}

void link_shutdown(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.current) return;
    link_retire(*h.current);
    h.current = nullptr;
}

} // namespace term
