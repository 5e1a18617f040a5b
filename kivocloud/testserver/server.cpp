// The loopback service's listener and sessions; see server.h. Each connection runs on a thread
// of its own: the responder's handshake, then a loop that sends what the test queued, lets held
// answers go, sends a keepalive every 30 s of the server's clock, and reads one frame at a time
// (a 10 ms receive time-out), answering requests through the table of operations.
// Covered by kivocloud/test/client_test.cpp.
#include "kivocloud/testserver/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/base64.h"
#include "base/bytes.h"
#include "base/clock.h"
#include "base/text.h"

namespace kivocloud::testserver {

namespace {

// Accepts loopback connections and serves each through an encrypted session, on behalf of tests
// that steer it from other threads. acceptor_main creates a Session and its thread; session_main
// then does the handshake and loops until the client leaves or the server stops. Requests go
// through handle_request, whose answers wait in held until flush_held sends them. Other threads
// don't write to the socket here: they put frames into the session's queues under its lock, and
// send_queued sends them from the session's own thread. Where both locks are needed, the server's
// is taken before the session's.
constexpr int64_t keepalive_every = 30 * base::ns_per_s;
// Also bounds how late the loop notices what does not wake it, such as raw bytes, a drop, a
// released answer or the stop flag.
constexpr int session_timeout_ms = 10;

// The plain form kept in the queues and in held answers: the type byte, then the payload. It is
// never empty, which send_plain relies on.
std::string frame_of(uint8_t type, std::string_view payload) {
    std::string f(1, char(type));
    f.append(payload);
    return f;
}

} // namespace

bool accept_handshake(Cloud_Conn* c, const uint8_t private_key[32], std::string* hello,
                      uint8_t peer[32]) {
    Handshake hs;
    std::string msg, reply;
    bool ok = false;
    read_frame_or_timeout(c, &msg, &ok);
    // The steps must run in this order and the first failure skips the rest, so no reply goes out
    // unless the keys were split.
    ok = ok && handshake_start(&hs, false, cloud_prologue, private_key, nullptr, nullptr) &&
         handshake_read(&hs, msg, hello) && handshake_write(&hs, {}, &reply) &&
         handshake_split(&hs, &c->first, &c->second);
    if (ok) {
        uint8_t len[2];
        // The reply travels behind a two-byte big-endian length, like the later sealed frames.
        base::store_be16(len, uint16_t(reply.size()));
        ok = send_all(c->socket, len, 2) && send_all(c->socket, bytes_of(reply), reply.size());
        // The client's static key has to be copied before the handshake state is wiped below,
        // which happens on failure as well.
        std::memcpy(peer, hs.rs, 32);
    }
    handshake_wipe(&hs);
    // This side is the responder and seals with the second of the two keys, as send_odd_frame does
    // directly.
    c->initiator = false;
    c->connected = ok;
    return ok;
}

namespace {

bool send_plain(Session* ss, std::string_view plain) {
    return send(ss->conn.get(), uint8_t(plain[0]), plain.substr(1)) == Error::None;
}

bool send_run(Session* ss, const std::vector<std::string>& run) {
    // Stops at the first frame that fails; the caller then ends the session.
    for (const std::string& f : run)
        if (!send_plain(ss, f)) return false;
    return true;
}

// A sealed frame whose type byte is anything, the tag damaged when asked.
bool send_odd_frame(Session* ss, std::string_view plain, bool damage) {
    Cloud_Conn* c = ss->conn.get();
    // Sealed in place behind the two bytes kept for the length. The text and its tag must fit in
    // the send buffer; nothing here checks that.
    uint8_t* p = c->send_buffer + 2;
    std::memcpy(p, plain.data(), plain.size());
    if (!cipher_seal(&c->second, {}, p, plain.size(), p)) return false;
    size_t n = plain.size() + tag_len;
    // One flipped bit in the last tag byte: the length stays right, so the client reads a whole
    // frame and fails only when opening it.
    if (damage) p[n - 1] ^= 1;
    base::store_be16(c->send_buffer, uint16_t(n));
    return send_all(c->socket, c->send_buffer, 2 + n);
}

void handle_request(Session* ss, std::string_view text) {
    Server* s = ss->server;
    Json v;
    // Text that is not a JSON object is dropped without a reply and without a record in the
    // requests.
    if (!json_parse(text, &v) || v.kind != Json::Kind::Object) return;
    Op_Call call;
    call.server = s;
    call.session = ss;
    call.id = json_int(&v, "id");
    call.op = json_str(&v, "op");
    const Json* args = v.member("args");
    // Arguments that are not an object are passed on as null, so handlers must expect a null here.
    call.args = args && args->kind == Json::Kind::Object ? args : nullptr;
    bool faulted = false;
    {
        std::lock_guard<std::mutex> g(s->lock);
        // Recorded before anything is answered, so requests that hit a fault are seen by the test
        // as well.
        s->requests.push_back({call.id, call.op, std::string(text), session_fingerprint(ss)});
        for (size_t i = 0; i < s->faults.size(); ++i) {
            if (s->faults[i].op != call.op) continue;
            // Copied because the erase below destroys the original. Each fault serves one request:
            // two queued for the same operation fail the next two calls of it, in the order
            // queued.
            Fault f = s->faults[i];
            s->faults.erase(s->faults.begin() + long(i));
            reply_error(call, f.code, f.data);
            faulted = true;
            break;
        }
        s->changed.notify_all();
    }
    // The lock was released above because the handlers take it themselves, and a std::mutex must
    // not be locked twice by one thread.
    if (!faulted) {
        call.op_id = json_str(&v, "op_id");
        const Op* op = op_find(call.op);
        // Searched only when the built-in table has no such operation, so an extra one can add a
        // name but not replace one.
        for (size_t i = 0; i < s->extra_ops_count && !op; ++i)
            if (s->extra_ops[i].name == call.op) op = &s->extra_ops[i];
        if (op) op->proc(call);
        else reply_error(call, "unknown_op");
    }
    {
        // Comes after the handler, so a request that gives the session its account makes it
        // present at once.
        std::lock_guard<std::mutex> g(s->lock);
        presence_seen_locked(s, ss);
    }
    if (!s->state_dir.empty()) state_checkpoint(s);
    // All frames of one request form one entry and are held or released together.
    ss->held.push_back(std::move(call.out));
}

void handle_chunk(Session* ss, std::string_view payload) {
    Server* s = ss->server;
    if (payload.size() < chunk_header) return;
    std::string tid(payload.substr(0, 16));
    // The layout matches emit_chunk: 16 bytes of id, 8 of big-endian offset, then the data. An
    // offset with the top bit set turns negative and is refused below.
    int64_t offset = int64_t(base::load_be64(bytes_of(payload) + 16));
    std::string_view data = payload.substr(chunk_header);
    std::lock_guard<std::mutex> g(s->lock);
    // Recorded even when the transfer is unknown or the offset doesn't fit.
    s->chunks.push_back({tid, offset, data.size()});
    auto t = s->transfers.find(tid);
    // Data sent again from an earlier offset replaces what followed it.
    if (t != s->transfers.end() && offset >= 0 && size_t(offset) <= t->second.bytes.size()) {
        // With 100 bytes stored, a chunk of 50 at offset 60 cuts to 60 and leaves 110. Offset 101
        // would leave a gap, so such a chunk is not stored.
        t->second.bytes.resize(size_t(offset));
        t->second.bytes.append(data);
        Transfer& x = t->second;
        // A negative size never completes here, and the match must be exact.
        if (x.size >= 0 && int64_t(x.bytes.size()) == x.size) {
            uint8_t got[32];
            sha256(x.bytes, got);
            Op_Call ev;
            std::string tid64 = base::base64_encode(tid);
            if (x.sha256 == std::string_view(view_of(got, 32))) {
                // Moving the bytes out empties the transfer, which is fine only because the digest
                // was taken before and the entry is erased below.
                s->attachments[x.att_id] = Attachment{x.conv_id, std::move(x.bytes)};
                emit_event(ev, "transfer.done", "{\"transfer_id\":\"" + tid64 + "\"}");
            } else {
                emit_event(ev, "transfer.aborted", "{\"transfer_id\":\"" + tid64 + "\"}");
            }
            // Done or aborted, the transfer ends here; x and t must not be used afterwards. Later
            // chunks with this id are only recorded.
            s->transfers.erase(t);
            std::lock_guard<std::mutex> g2(ss->lock);
            // Goes by the queue and not by held, so holding answers back does not delay it.
            ss->out_frames.push_back(ev.out[0]);
            session_wake(ss);
        }
    }
    s->changed.notify_all();
}

// Sends held answers while not holding, or as many as were released.
bool flush_held(Session* ss) {
    Server* s = ss->server;
    while (!ss->held.empty()) {
        if (s->hold.load()) {
            int r = s->release.load();
            // The exchange takes one release, so two sessions can't spend the same one; if another
            // thread changed the count first, the loop tries again on its next turn. With three
            // answers held and two releases, two are sent and the third waits. True means the
            // connection is still good, not that everything went out.
            if (r <= 0 || !s->release.compare_exchange_strong(r, r - 1)) return true;
        }
        std::vector<std::string> run = std::move(ss->held.front());
        ss->held.erase(ss->held.begin());
        if (!send_run(ss, run)) return false;
    }
    return true;
}

// A whole frame is in the receive buffer already: no wait for the socket.
bool frame_waits(const Cloud_Conn* c) {
    const std::string& in = c->receive;
    // A length of 5 needs 7 bytes in the buffer. The first test keeps the length from being read
    // before both its bytes are there.
    return in.size() >= 2 && in.size() >= size_t(2) + base::load_be16(bytes_of(in));
}

bool send_queued(Session* ss) {
    std::vector<std::string> frames, raw;
    bool drop;
    {
        std::lock_guard<std::mutex> g(ss->lock);
        // The queues are swapped out under the lock and sent without it, so a slow socket does not
        // block the threads that queue.
        frames.swap(ss->out_frames);
        raw.swap(ss->out_raw);
        drop = ss->drop;
    }
    // A drop wins over whatever was queued with it: those frames are lost.
    if (drop) return false;
    for (const std::string& f : frames) {
        // A first byte of 0xff marks a frame to be sent with a damaged tag.
        bool damage = !f.empty() && uint8_t(f[0]) == 0xff;
        std::string_view plain = damage ? std::string_view(f).substr(1) : std::string_view(f);
        if (!send_odd_frame(ss, plain, damage)) return false;
    }
    // Raw bytes bypass sealing and follow all frames taken in the same turn, whichever was queued
    // first.
    for (const std::string& r : raw)
        if (!send_all(ss->conn->socket, bytes_of(r), r.size())) return false;
    return true;
}

void session_main(Session* ss) {
    Server* s = ss->server;
    Cloud_Conn* c = ss->conn.get();
    // Ten seconds for the handshake, so a silent client can't hold the thread for good. The
    // receive limit is shortened after it; the send limit stays.
    timeval tv{10, 0};
    setsockopt(c->socket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(c->socket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int one = 1;
    setsockopt(c->socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A stalled service: the connection is taken and nothing is said.
    while (s->mute.load() && !s->stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // When refusing, the loop is skipped and the connection closes with no handshake.
    bool ok = !s->refuse.load() && accept_handshake(c, s->private_key, &ss->hello, ss->peer_static);
    if (ok) {
        std::lock_guard<std::mutex> g(s->lock);
        ++s->handshakes;
        s->hellos.push_back(ss->hello);
        s->changed.notify_all();
    }
    ok = ok && set_receive_timeout(c, session_timeout_ms);
    // Both times start now, so neither a keepalive nor the silence limit is due at once.
    ss->last_keepalive = ss->last_frame = server_now(s);
    std::string frame, payload;
    while (ok && !s->stopping.load()) {
        if (!send_queued(ss) || !flush_held(ss)) break;
        if (!s->quiet.load() && server_now(s) - ss->last_keepalive > keepalive_every) {
            if (send(c, uint8_t(Cloud_Frame_Type::Keepalive), {}) != Error::None) break;
            ss->last_keepalive = server_now(s);
        }
        bool got = false, quiet = false;
        if (!frame_waits(c) && ss->wake_fd >= 0) {
            // The client's next frame, or a frame queued for it by another session.
            pollfd p[2] = {{c->socket, POLLIN, 0}, {ss->wake_fd, POLLIN, 0}};
            const int n = ::poll(p, 2, session_timeout_ms);
            // Reading sets the counter back to zero; left unread, it would make every later poll
            // return at once.
            if (n > 0 && (p[1].revents & POLLIN)) {
                uint64_t v;
                (void)!::read(ss->wake_fd, &v, sizeof v);
            }
            if (n > 0 && !p[0].revents) continue; // only woken: the queued frames go first
            // The poll has waited already, so the read and its own time-out are skipped.
            quiet = n == 0;
        }
        if (quiet || read_frame_or_timeout(c, &frame, &got)) {
            // Nothing came: a client silent past the limit is gone (what it sent before a stall
            // is read first).
            const int64_t silence = s->silence_ns.load();
            if (silence > 0 && server_now(s) - ss->last_frame > silence) break;
            continue;
        }
        uint8_t type = 0;
        // A closed connection or a frame that fails to open ends the session without a message.
        if (!got || !open_frame(c, frame, &type, &payload)) break;
        // Whatever opens counts as a sign of life, even a type that no branch below handles.
        ss->last_frame = server_now(s);
        if (type == uint8_t(Cloud_Frame_Type::Message)) {
            handle_request(ss, payload);
        } else if (type == uint8_t(Cloud_Frame_Type::Chunk)) {
            handle_chunk(ss, payload);
        } else if (type == uint8_t(Cloud_Frame_Type::Keepalive)) {
            std::lock_guard<std::mutex> g(s->lock);
            ++s->keepalives;
            s->changed.notify_all();
        }
    }
    conn_close(c);
    // The session is gone: its watch rooms close, and its account may no longer be present.
    watch_session_gone(s, ss);
    std::lock_guard<std::mutex> g(s->lock);
    // Set before the presence check and under the server's lock, so whoever holds that lock sees
    // the session as either live or fully gone.
    ss->done.store(true);
    session_gone_locked(s, ss);
    s->changed.notify_all();
}

void acceptor_main(Server* s) {
    while (!s->stopping.load()) {
        pollfd p{s->listen_socket, POLLIN, 0};
        // The short wait lets the thread notice the stop flag without a connection coming in.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(s->listen_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto ss = std::make_unique<Session>();
        ss->server = s;
        // Non-blocking, so reading it can't stall the session. If creation fails the descriptor is
        // negative, and the loop relies on its receive time-out.
        ss->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        ss->conn->socket = fd;
        Session* raw = ss.get();
        // Held until the thread is stored in the session, so others under the lock don't see a
        // session half set up.
        std::lock_guard<std::mutex> g(s->lock);
        ++s->accepts;
        s->sessions.push_back(std::move(ss));
        raw->thread = std::thread(session_main, raw);
        s->changed.notify_all();
    }
}

// Runs f under both locks, so f must take neither. Sessions still in their handshake are included,
// and what is queued for them goes out once it is done.
template <class F>
void each_live(Server* s, F f) {
    std::lock_guard<std::mutex> g(s->lock);
    for (auto& ss : s->sessions) {
        if (ss->done.load()) continue;
        std::lock_guard<std::mutex> g2(ss->lock);
        f(ss.get());
    }
}

} // namespace

Session::~Session() {
    // The session's thread polls this descriptor, so it must have been joined before the session
    // is destroyed.
    if (wake_fd >= 0) ::close(wake_fd);
}

// Several wakes before the session reads add up to one, which is enough because send_queued takes
// the whole queue.
void session_wake(Session* ss) {
    if (ss->wake_fd < 0) return;
    const uint64_t one = 1;
    (void)!::write(ss->wake_fd, &one, sizeof one);
}

int64_t fake_now(void* clock) { return static_cast<Fake_Clock*>(clock)->ns.load(); }
void fake_advance(Fake_Clock* clock, int64_t ns) { clock->ns.fetch_add(ns); }

// Without a fake clock real time is used. With one, a test passes the keepalive interval by
// advancing it; exactly 30 s is not enough, since the loop asks for more.
int64_t server_now(const Server* s) { return s->clock ? fake_now(s->clock) : base::monotonic_ns(); }

// Port 0 lets the system choose; the port really bound is read back and returned through bound.
int listen_loopback(int port, int* bound) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // Allows the same port to be bound again soon after a stop, while old connections still linger
    // in the system.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // never reachable from elsewhere
    a.sin_port = htons(uint16_t(port));
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

bool server_start(Server* s, int port, Fake_Clock* clock) {
    s->clock = clock;
    bool have_key = false;
    if (!s->state_dir.empty() && !state_load(s, s->state_dir, &have_key)) return false;
    if (!have_key && !random_bytes(s->private_key, 32)) return false;
    // A fresh key is saved before the service listens, so a failure to store it fails the start.
    if (!have_key && !s->state_dir.empty() && !state_save(s, s->state_dir, true)) return false;
    X25519_Key k;
    if (!x25519_from_private(&k, s->private_key)) return false;
    s->public_key_b64 = base::base64_encode(view_of(x25519_public(k), 32));
    x25519_free(&k);
    s->listen_socket = listen_loopback(port, &s->port);
    if (s->listen_socket < 0) return false;
    // Started last, since sessions use the key set above.
    s->acceptor = std::thread(acceptor_main, s);
    // Owed only after a complete start, so stopping a server that failed to start saves nothing.
    s->state_owed = !s->state_dir.empty();
    return true;
}

void server_stop(Server* s) {
    s->stopping.store(true);
    // The order matters: with the acceptor joined no session can be added, so the list taken below
    // is complete.
    if (s->acceptor.joinable()) s->acceptor.join();
    if (s->listen_socket >= 0) ::close(s->listen_socket);
    s->listen_socket = -1;
    std::vector<Session*> all;
    {
        std::lock_guard<std::mutex> g(s->lock);
        for (auto& ss : s->sessions) all.push_back(ss.get());
    }
    // Joined without the lock, because each session takes it on its way out and would otherwise
    // wait forever.
    for (Session* ss : all)
        if (ss->thread.joinable()) ss->thread.join();
    // Saved after the sessions have ended, so their last changes are included; the exchange makes
    // a second stop skip it.
    if (std::exchange(s->state_owed, false)) (void)state_save(s, s->state_dir, false);
    wipe(s->private_key, sizeof s->private_key);
}

std::string server_address(const Server* s) { return "127.0.0.1:" + std::to_string(s->port); }

void server_fail_next(Server* s, std::string_view op, std::string_view code,
                      std::string_view data_json) {
    std::lock_guard<std::mutex> g(s->lock);
    s->faults.push_back({std::string(op), std::string(code), std::string(data_json)});
}

void server_event(Server* s, std::string_view name, std::string_view data_json) {
    // A scratch call that only collects the frame; an event has no request id, so none is set.
    Op_Call call;
    emit_event(call, name, data_json);
    each_live(s, [&](Session* ss) {
        ss->out_frames.push_back(call.out[0]);
        session_wake(ss);
    });
}

void server_frame(Server* s, uint8_t type, std::string_view payload, bool damage) {
    std::string f = frame_of(type, payload);
    // The mark goes in front of the real type byte, and send_queued strips it again.
    if (damage) f.insert(f.begin(), char(0xff));
    each_live(s, [&](Session* ss) {
        ss->out_frames.push_back(f);
        session_wake(ss);
    });
}

void server_raw(Server* s, std::string_view bytes) {
    // No wake here: the bytes leave on the session's next turn.
    each_live(s, [&](Session* ss) { ss->out_raw.emplace_back(bytes); });
}

void server_drop(Server* s) {
    each_live(s, [&](Session* ss) { ss->drop = true; });
}

int server_live_locked(const Server* s) {
    int n = 0;
    // Counts every session not yet done, those still in their handshake included.
    for (auto& ss : s->sessions) n += !ss->done.load();
    return n;
}

// The result is inserted as it stands and must be valid JSON; more_members must bring its own
// leading comma. Id 7 with "{}" gives {"id":7,"ok":true,"result":{}}.
void reply_ok(Op_Call& call, std::string_view result_json, std::string_view more_members) {
    std::string t = base::str_printf("{\"id\":%lld,\"ok\":true,\"result\":", (long long)call.id);
    t += result_json;
    t += more_members;
    t += '}';
    call.out.push_back(frame_of(uint8_t(Cloud_Frame_Type::Message), t));
}

namespace {

// A message naming a code or an event: head, the name escaped, then its data.
void named_message(Op_Call& call, std::string_view head, std::string_view name,
                   std::string_view data_json, std::string_view tail) {
    // The head must end inside an open string, which is closed after the escaped name; the tail
    // closes whatever objects the head opened.
    std::string t(head);
    json_escape(t, name);
    t += "\",\"data\":";
    t += data_json;
    t += tail;
    call.out.push_back(frame_of(uint8_t(Cloud_Frame_Type::Message), t));
}

} // namespace

void reply_error(Op_Call& call, std::string_view code, std::string_view data_json) {
    std::string head =
        base::str_printf("{\"id\":%lld,\"ok\":false,\"error\":{\"code\":\"", (long long)call.id);
    // Two braces, for the error object and the message: id 7, code "not_found" and data {} give
    // {"id":7,"ok":false,"error":{"code":"not_found","data":{}}}.
    named_message(call, head, code, data_json, "}}");
}

void emit_event(Op_Call& call, std::string_view name, std::string_view data_json) {
    named_message(call, "{\"event\":\"", name, data_json, "}");
}

void emit_chunk(Op_Call& call, const uint8_t transfer_id[16], int64_t offset,
                std::string_view data) {
    // Built in the same layout that handle_chunk reads.
    std::string p(view_of(transfer_id, 16));
    uint8_t off[8];
    base::store_be64(off, uint64_t(offset));
    p.append(view_of(off, 8));
    p.append(data);
    call.out.push_back(frame_of(uint8_t(Cloud_Frame_Type::Chunk), p));
}

} // namespace kivocloud::testserver
