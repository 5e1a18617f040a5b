// The window's link to the session host: finding or starting the host, the handshake, sending
// and asking, the link's thread reading and applying what the host sends, reconnecting after
// the host handed its sessions over (holding the window's messages meanwhile) and re-attaching
// every session to the new host, and ending the link. Covered by term/host/test/link_test.cpp.
#include "term/host/link.h"
#include "base/clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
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
std::shared_ptr<Remote_Link> link_make(localchan::Conn* conn, const std::string& endpoint) {
    auto l = std::make_shared<Remote_Link>();
    l->conn = conn;
    l->endpoint = endpoint;
    int64_t pid = link_hello(*conn, l->buf);
    if (pid == 0) return nullptr; // the record closes the connection
    l->host_pid.store(pid);
    l->alive.store(true);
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
        auto late = std::find_if(l.late.begin(), l.late.end(),
                                 [&](const Remote_Link::Late& e) { return e.id == request; });
        if (late != l.late.end()) {
            const bool close = late->close;
            l.late.erase(late);
            const uint32_t id = kind == Wire_Kind::Session_Answer ? wire_read_u32(r) : 0;
            if (wire_ok(r) && id != 0) l.orphans.push_back({id, close});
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
    switch (k) {
    case Wire_Kind::Session_Answer:
    case Wire_Kind::List_Answer:
    case Wire_Kind::Text_Answer:
    case Wire_Kind::Upgrade_Answer: {
        const bool ok = answer(l, k, r);
        std::vector<Remote_Link::Late> orphans;
        {
            std::lock_guard<std::mutex> hold(l.lock);
            orphans.swap(l.orphans);
        }
        for (const Remote_Link::Late& o : orphans)
            link_put(l, [&](Wire_Buf& b) {
                put_session_end(b, o.close ? Wire_Kind::Close : Wire_Kind::Let_Go, o.id);
            });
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
        std::lock_guard<std::mutex> hold(l.send_lock);
        if (l.stopping.load()) return false;
        l.holding = true; // from now on the window's messages wait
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
        std::unique_lock<std::mutex> hold(l.send_lock);
        if (c && !l.stopping.load()) {
            l.conn = c;
            l.host_pid.store(pid);
            l.in.len = l.in_at = 0;
            c = nullptr;
        } else {
            pid = 0;
        }
    }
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

// Receives what the connection has into buf, waiting until something comes, keeping room for
// the whole of a message begun. False when the connection ended or room ran out.
bool receive_more(localchan::Conn& c, base::Array<uint8_t>& buf, int64_t* at) {
    if (*at > 0) {
        std::memmove(buf.data, buf.data + *at, (size_t)(buf.len - *at));
        buf.len -= *at;
        *at = 0;
    }
    if (buf.len == 0 && buf.cap > reader_keep) base::array_free(buf);
    int64_t want = reader_piece;
    if (buf.len >= 4) want = std::max<int64_t>(want, 4 + (int64_t)base::load_le32(buf.data));
    if (!base::array_reserve(buf, std::max<int64_t>(buf.len + reader_piece, want))) return false;
    for (;;) {
        if (c.closed.load()) return false;
        ssize_t r = recv(c.sock, buf.data + buf.len, (size_t)(buf.cap - buf.len), 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf.len += r;
        return true;
    }
}

// Handles the whole messages received, then waits for more. False when the connection ended
// (or sent what cannot be read).
bool read_on(Remote_Link& l) {
    for (;;) {
        const uint8_t* msg = nullptr;
        uint32_t len = 0;
        int got;
        while ((got = message_next(l.in, &l.in_at, &msg, &len)) > 0)
            if (!link_handle(l, msg[0], msg + 1, len - 1)) return false;
        if (got < 0 || !l.conn || !receive_more(*l.conn, l.in, &l.in_at)) return false;
    }
}

void reader_main(Remote_Link* lp) {
    Remote_Link& l = *lp;
    // The only receiver on the connection: every answer and frame is applied on this thread.
    while (!read_on(l)) {
        l.in.len = l.in_at = 0; // nothing of a connection carries over to the next
        if (!l.restart_expected.exchange(false) || !reconnect(l)) break;
    }
    base::array_free(l.in);
    l.in_at = 0;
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
        l.stopping.store(true);
        if (l.conn) localchan::hangup(*l.conn); // a reader blocked in a receive returns
    }
    if (l.reader.joinable()) l.reader.join();
    if (l.reattacher.joinable()) l.reattacher.join();
    std::lock_guard<std::mutex> hold(l.send_lock);
    if (l.conn) conn_end(l.conn);
    l.conn = nullptr;
}

Remote_Link::~Remote_Link() {
    link_retire(*this);
    wire_buf_free(buf);
    base::array_free(in);
}

bool link_deliver(Remote_Link& l, bool direct) {
    if (l.buf.failed) return false;
    std::span<const uint8_t> m = wire_finish(l.buf);
    if (l.holding && !direct) {
        if (l.held.size() + m.size() > link_held_max) return false;
        l.held.append(reinterpret_cast<const char*>(m.data()), m.size());
        return true;
    }
    return l.conn && localchan::send(*l.conn, m.data(), m.size());
}

uint32_t link_ask_begin(Remote_Link& l, Reply* r) {
    std::lock_guard<std::mutex> hold(l.lock);
    uint32_t id = ++l.next_id;
    l.pending[id] = r;
    return id;
}

Reply* link_ask_wait(Remote_Link& l, uint32_t id, Reply* r, int64_t timeout_ns) {
    bool got = timeout_ns > 0 && r->done.try_acquire_for(std::chrono::nanoseconds(timeout_ns));
    {
        std::lock_guard<std::mutex> hold(l.lock);
        l.pending.erase(id);
        // An answer stored between the end of the wait and the removal still counts.
        got = got || r->done.try_acquire();
        if (!got && timeout_ns > 0 && l.alive.load() && r->waiting)
            l.late.push_back({id, r->create});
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

bool remote_program_known(Host_Links& h, bool asking) {
    return link_host_pid(h) != 0 && !remote_host_program(h).empty() && !asking;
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
    std::shared_ptr<Remote_Link> l = link_make(c, path);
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
    std::shared_ptr<Remote_Link> l = link_make(conn, host_endpoint(h.endpoint_override));
    if (!l) return nullptr;
    if (h.current) link_retire(*h.current);
    h.current = l;
    return l;
}

void link_shutdown(Host_Links& h) {
    std::lock_guard<std::mutex> hold(h.lock);
    if (!h.current) return;
    link_retire(*h.current);
    h.current = nullptr;
}

} // namespace term
