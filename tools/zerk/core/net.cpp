// TCP connections and listeners for scripts, plain or TLS: the process-wide registry behind the
// handle maps, the one place that reads from a connection (fill) and the one that writes, the
// socket built-ins, and the TLS options of scripts (pins, CA files, test identities,
// start_tls) over the TLS library. Covered by tools/zerk/test/net_test.cpp.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mem.h"
#include "tools/zerk/core/builtins.h"
#include "tools/zerk/core/files.h"
#include "tools/zerk/core/handlers.h"
#include "tools/zerk/core/heap.h"
#include "tools/zerk/core/net.h"
#include "tools/zerk/core/sys.h"
#include "tools/zerk/core/write.h"

namespace zerk_core {

// Gives the shortest digits that read back as the same double, so a limit of 30.0 shows as "30"
// and one of 0.5 as "0.5" in the timeout messages. to_chars writes no closing zero byte, hence the
// string is cut at r.ptr.
std::string secs_text(double s) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, s);
    return std::string(buf, r.ptr);
}

namespace {

// read_all asks for at least this much room at a time.
constexpr size_t k_read_all_step = 1 << 20;
// Counted in bytes already handed to the script. make_room moves the unread rest to the front past
// this point; moving it on each fill would copy the same bytes over and over while a long run of
// short lines is read.
constexpr int64_t k_compact_after = 65536;

// Records are appended and never removed, so an index keeps meaning the same record; the lock
// guards the arrays only, and is never held during socket calls.
struct Registry {
    std::mutex lock;
    std::vector<Net_Conn*> conns;
    std::vector<Net_Listener*> listeners;
};
// Allocated once and never deleted, so a thread still using a connection while the process exits
// can't meet a destroyed registry. The function-local static makes the first call sound from
// several threads at once.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// Expects a value already known to be a number: anything that isn't a float goes to int_of.
// seconds_arg checks with need_number first.
double number(Value v) { return is_float(v) ? as_float(v) : double(int_of(v)); }

// Reads an optional time limit at position `at`. A missing argument and an explicit null both give
// dflt, so a script can pass null to reach a later argument, as in connect(host, port, null, {tls:
// true}). False means the value was no number; *out then still holds dflt.
bool seconds_arg(Vm* vm, const char* name, Value* args, int n, int at, double dflt, double* out) {
    *out = dflt;
    if (n <= at || args[at] == k_nil) return true;
    if (!need_number(vm, name, args[at])) return false;
    *out = number(args[at]);
    return true;
}

// The value under a text key of a map, or null.
const Value* map_lookup(Value map, std::string_view key) {
    // The caller has checked is_map; the cast has no check of its own. The search is linear over
    // the slots in use and steps over removed ones. The result points into the map's own entries,
    // so it must not be kept across a change to the map. A key whose value is null still gives a
    // pointer, which is how it differs from a missing key.
    Map_Obj* m = static_cast<Map_Obj*>(as_obj(map));
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (e.key != k_removed && is_text(e.key) && text_view(e.key) == key) return &e.val;
    }
    return nullptr;
}

// A view of the object's own bytes, without a copy: it holds as long as the value does. Texts and
// secrets are both read through Text_Obj, so any other kind must be turned away before the call,
// as b_write does.
std::string_view bytes_of(Value v) { // a text or a secret
    const Text_Obj* t = static_cast<const Text_Obj*>(as_obj(v));
    return {t->bytes(), size_t(t->len)};
}

// Turns an errno into the word shown in connect's and listen's messages. Numbers outside the list
// show their symbolic name, so EINVAL gives "EINVAL"; one the C library has no name for gives
// "Unexpected".
const char* socket_error_name(int err) {
    switch (err) {
    case EADDRINUSE: return "Address_In_Use";
    case EACCES:
    case EPERM: return "Insufficient_Permissions_For_Address";
    case EADDRNOTAVAIL: return "Address_Not_Available";
    case ENETUNREACH: return "Network_Unreachable";
    case EHOSTUNREACH: return "Host_Unreachable";
    case ECONNREFUSED: return "Refused";
    case ETIMEDOUT: return "Timeout";
    default: {
        const char* name = strerrorname_np(err);
        return name ? name : "Unexpected";
    }
    }
}

// A port number: 0 to 65535 (taken as it is, never modulo 65536).
bool port_arg(Vm* vm, const char* name, Value v, int64_t* port) {
    if (!need_whole(vm, name, v)) return false;
    *port = int_of(v);
    // The range is checked on the full 64-bit value because the port is later narrowed to uint16_t
    // for the address: 65616 would otherwise turn into port 80. Zero passes here; listen takes it
    // as "any free port", while connect_once refuses it.
    if (*port >= 0 && *port <= 65535) return true;
    set_err(vm, "%s's port is 0 to 65535, not %d", {name, *port});
    return false;
}

// Handles are ordinary script maps holding a registry index under "$conn" or "$listen". This
// checks only that the key is there with an integer; a script can build such a map itself, so the
// caller still has to check the index against the registry.
bool handle_index(Vm* vm, const char* name, Value v, const char* key, int64_t* index) {
    const Value* at = is_map(v) ? map_lookup(v, key) : nullptr;
    if (!at || !is_int(*at)) {
        set_err(vm, "%s needs what %s gave, not %s",
                {name, std::strcmp(key, "$conn") == 0 ? "connect, accept or serve" : "listen",
                 at ? a_type(*at) : a_type(v)});
        return false;
    }
    *index = int_of(*at);
    return true;
}

} // namespace

// Every built-in that works on a connection comes through here. The result is null with the VM's
// error set when the value is no handle, the index is out of range, or the connection was closed.
// Since closed records keep their place in the registry, an old handle is told "closed" and can't
// reach a newer connection.
Net_Conn* conn_of(Vm* vm, const char* name, Value v) {
    int64_t i = 0;
    if (!handle_index(vm, name, v, "$conn", &i)) return nullptr;
    Registry& r = registry();
    Net_Conn* c = nullptr;
    {
        // Another thread may be adding a connection, and push_back can move the array, so the
        // lookup needs the lock. The pointer taken out stays good afterwards, as records aren't
        // removed.
        std::lock_guard<std::mutex> hold(r.lock);
        if (i >= 0 && i < int64_t(r.conns.size())) c = r.conns[size_t(i)];
    }
    if (!c) set_err(vm, "%s: no such connection", {name});
    else if (c->closed) set_err(vm, "%s: this connection is closed", {name});
    return c && !c->closed ? c : nullptr;
}

// The listener's counterpart of conn_of, with the same three refusals: not a handle, an index
// outside the array, already closed.
Net_Listener* listener_of(Vm* vm, const char* name, Value v) {
    int64_t i = 0;
    if (!handle_index(vm, name, v, "$listen", &i)) return nullptr;
    Registry& r = registry();
    Net_Listener* l = nullptr;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        if (i >= 0 && i < int64_t(r.listeners.size())) l = r.listeners[size_t(i)];
    }
    if (!l) set_err(vm, "%s: no such listener", {name});
    else if (l->closed) set_err(vm, "%s: this listener is closed", {name});
    return l && !l->closed ? l : nullptr;
}

// Hands c over to the registry and returns the map a script holds for it. From here on c must not
// be deleted, since the index in "$conn" leads to it for the rest of the process; b_connect and
// accept_now delete a failed connection only because it hasn't come this far.
Value conn_value(Vm* vm, Net_Conn* c, const std::string& peer) {
    Registry& r = registry();
    int64_t index;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.conns.push_back(c);
        index = int64_t(r.conns.size()) - 1;
    }
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "$conn", make_int(vm, index));
    map_set_text_key(vm, m, "peer", text_new(vm, peer));
    return obj_value(m);
}

// Ends the connection but keeps the record, marked closed, for handles that still name it. TLS is
// closed first, while its descriptor is still open. A second call returns at once, which matters
// because the descriptor number may by then belong to another socket.
void close_conn(Net_Conn* c) {
    if (c->closed) return;
    if (c->tls) tls::close(c->tls);
    c->tls = nullptr;
    ::close(c->fd);
    c->closed = true;
    base::array_free(c->buf);
    c->pos = 0;
}

namespace {

// One read of what is there, at most cap bytes, into dst: "ok" with *got set, "eof", "timeout"
// or "error". A TLS connection whose transport never waits (the HTTP server's) waits here for
// the rest of a record, within the seconds, unless `wait` is false.
const char* receive(Net_Conn* c, uint8_t* dst, size_t cap, double seconds, size_t* got,
                    bool wait = true) {
    *got = 0;
    // The end is remembered, so later reads answer without touching the socket again.
    if (c->at_end) return "eof";
    // On a non-blocking transport a TLS read comes back with Io and timed_out set when the bytes
    // at hand don't complete a record. The loop then polls and reads again until a record is whole
    // or the time is up. The deadline is fixed before the loop, so a peer that trickles bytes
    // can't extend it.
    if (c->tls && c->transport.nonblocking) {
        const double until = monotonic_seconds() + wait_seconds(seconds);
        for (;;) {
            tls::Read_Result r = tls::read(c->tls, dst, cap);
            if (r.err == tls::Error::None) {
                *got = r.count;
                return "ok";
            }
            if (r.err == tls::Error::Io && c->transport.timed_out) {
                double left = until - monotonic_seconds();
                if (!wait || left <= 0) return "timeout";
                // poll takes an int of milliseconds: a longer wait polls a day at a time.
                pollfd pfd = {c->fd, POLLIN, 0};
                // The added millisecond makes up for the cut to a whole number: 0.0004 s left
                // would otherwise become a poll of 0 ms and the loop would spin. 1.5 s polls for
                // 1501 ms, and the cap of 86400 s gives 86,400,001, which fits an int.
                int ready = poll(&pfd, 1, int(std::min(left, 86400.0) * 1000) + 1);
                // A poll that ran out while the deadline is still ahead, as with a wait of more
                // than a day, goes round again.
                if (ready > 0 || (ready == 0 && until > monotonic_seconds())) continue;
                return "timeout";
            }
            // Io together with timed_out was handled above, so Io here is a transport that gave
            // out, and it counts as the end of the data just like a TLS close.
            if (r.err == tls::Error::Closed || r.err == tls::Error::Io) {
                c->at_end = true;
                return "eof";
            }
            return "error";
        }
    }
    // A zero SO_RCVTIMEO means "wait for ever" to the kernel, so a wait of nothing is raised to
    // one millisecond. That is why ready(c) with its default of 0 seconds may still take about 1
    // ms.
    double t = seconds > 0.001 ? wait_seconds(seconds) : 0.001;
    // The socket keeps its timeout between reads, so the system call is made only when the wanted
    // wait differs from the last one set. A wait of 2.5 s becomes tv_sec 2 and tv_usec 500000.
    if (t != c->applied_timeout) {
        timeval tv{time_t(t), suseconds_t((t - double(time_t(t))) * 1e6)};
        setsockopt(c->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        c->applied_timeout = t;
    }
    if (c->tls) {
        tls::Read_Result r = tls::read(c->tls, dst, cap);
        if (r.err == tls::Error::None) {
            *got = r.count;
            return "ok";
        }
        if (r.err == tls::Error::Io && c->transport.timed_out) return "timeout";
        if (r.err == tls::Error::Closed || r.err == tls::Error::Io) {
            c->at_end = true;
            return "eof";
        }
        return "error";
    }
    ssize_t n;
    do n = recv(c->fd, dst, cap, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        *got = size_t(n);
        return "ok";
    }
    // A reset is reported as the end, not as an error: what arrived before it stays readable, and
    // read_line and read_all finish normally with it.
    if (n == 0 || errno == ECONNRESET || errno == ECONNREFUSED) {
        c->at_end = true;
        return "eof";
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) return "timeout";
    return "error";
}

} // namespace

namespace {

// Room for one more read at the buffer's end; consumed bytes are dropped once all are read or
// more than k_compact_after of them piled up.
bool make_room(Net_Conn* c) {
    if (c->pos > 0 && c->pos == c->buf.len) {
        c->buf.len = 0;
        c->pos = 0;
    } else if (c->pos > k_compact_after) {
        std::memmove(c->buf.data, c->buf.data + c->pos, size_t(c->buf.len - c->pos));
        c->buf.len -= c->pos;
        c->pos = 0;
    }
    return base::array_reserve(c->buf, c->buf.len + k_fill_bytes);
}

} // namespace

// One read into the buffer: "ok", "eof", "timeout" or "error".
const char* fill(Net_Conn* c, double seconds) {
    // Asked before make_room, so a finished connection doesn't grow its buffer.
    if (c->at_end) return "eof";
    if (!make_room(c)) return "error";
    size_t got = 0;
    const char* status = receive(c, c->buf.data + c->buf.len, size_t(k_fill_bytes), seconds, &got);
    // got is 0 for each status but "ok", so the length can be added without looking at the status.
    c->buf.len += int64_t(got);
    return status;
}

// Takes what has already arrived, without waiting for a first byte: "timeout" here means "nothing
// yet". The seconds count only for TLS over a blocking transport, where a record that has begun to
// arrive is waited for through fill.
const char* fill_if_ready(Net_Conn* c, double seconds) {
    if (c->at_end) return "eof";
    if (c->tls) {
        pollfd pfd = {c->fd, POLLIN, 0};
        // Bytes the TLS connection has already taken from the socket don't show up in poll, so
        // has_buffered is asked first; otherwise data could sit there unread until the peer sent
        // more.
        if (!tls::has_buffered(c->tls) && poll(&pfd, 1, 0) == 0) return "timeout";
        if (!c->transport.nonblocking) return fill(c, seconds);
        // Part of a record stays in the TLS connection until the rest comes.
        if (!make_room(c)) return "error";
        size_t got = 0;
        const char* status =
            receive(c, c->buf.data + c->buf.len, size_t(k_fill_bytes), seconds, &got, false);
        c->buf.len += int64_t(got);
        return status;
    }
    // A connection without a buffer (new, or idle a while) reads into the thread's own first:
    // one whose client sends nothing yet costs no buffer of its own.
    thread_local uint8_t scratch[k_fill_bytes];
    // A capacity of 0 means no block has been allocated. Then the bytes land in scratch and only
    // the n that came are copied into a new buffer; a connection that has a buffer reads straight
    // into its free end.
    bool fresh = c->buf.cap == 0;
    if (!fresh && !make_room(c)) return "error";
    uint8_t* into = fresh ? scratch : c->buf.data + c->buf.len;
    ssize_t n;
    // MSG_DONTWAIT makes this one call non-blocking whatever mode the socket is in, and leaves
    // SO_RCVTIMEO, and so applied_timeout, alone.
    do n = recv(c->fd, into, size_t(k_fill_bytes), MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        if (fresh) return base::array_append(c->buf, scratch, n) ? "ok" : "error";
        c->buf.len += n;
        return "ok";
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return "timeout";
    if (n == 0 || errno == ECONNRESET || errno == ECONNREFUSED) {
        c->at_end = true;
        return "eof";
    }
    return "error";
}

// The environment is read once, on the first call; later changes have no effect. The whole value
// must be a number above 0 and at most 86400, so "5" is taken, while "5s", "0", "-1" and "inf"
// fall back to k_default_send_seconds.
double send_seconds() {
    static const double limit = [] {
        const char* v = std::getenv("ZERK_SEND_SECONDS");
        char* end = nullptr;
        double s = v && *v ? std::strtod(v, &end) : 0;
        return end && *end == 0 && s > 0 && s <= 86400 ? s : k_default_send_seconds;
    }();
    return limit;
}

// Call it once c->fd is set and before any handshake or write: it starts the transport afresh,
// dropping whatever state it held, and both TLS and plain sends go through it.
void conn_transport(Net_Conn* c) {
    c->transport = tls::Tcp{};
    c->transport.socket = c->fd;
}

// An empty result means success, here and in conn_write2. Nothing is sent for empty bytes.
std::string conn_write(Net_Conn* c, std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    bool ok = c->tls ? tls::write(c->tls, tls::Bytes(p, bytes.size()))
                     : tls::tcp_send(&c->transport, p, bytes.size());
    if (ok) return {};
    return c->tls ? "the TLS connection failed" : "the connection failed";
}

// Sends a head and a body in order. The head may be changed, since a small body is appended to it,
// so the caller shouldn't use it again as the bare head.
std::string conn_write2(Net_Conn* c, std::string& head, std::string_view body) {
    // A small body joins the head and leaves in one send (or one TLS record).
    if (body.size() < 16384) {
        head.append(body);
        return conn_write(c, head);
    }
    tls::Tcp& t = c->transport;
    // The direct path below is for plain connections that queue their writes and have nothing
    // queued. TLS has to encrypt the bytes first, and with older bytes still waiting a direct send
    // would overtake them and mix up the stream.
    if (c->tls || !t.queue_writes || t.has_unsent()) {
        std::string failure = conn_write(c, head);
        return failure.empty() ? conn_write(c, body) : failure;
    }
    const size_t total = head.size() + body.size();
    size_t sent = 0;
    while (sent < total) {
        // Both parts go to the kernel in one call without being joined in memory. `sent` counts
        // across the two: with a head of 200 and a body of 20000, after 5200 bytes the head is
        // skipped, `from` is 5000 and 15000 bytes of the body remain.
        iovec v[2];
        size_t count = 0;
        if (sent < head.size()) v[count++] = {head.data() + sent, head.size() - sent};
        size_t from = sent > head.size() ? sent - head.size() : 0;
        v[count++] = {const_cast<char*>(body.data()) + from, body.size() - from};
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = count;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the process; MSG_DONTWAIT keeps a slow client from holding up this
        // thread.
        ssize_t w = sendmsg(c->fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (w <= 0) return "the connection failed";
        sent += size_t(w);
    }
    // What the client won't take yet waits, copied: the body's text goes with the request.
    if (sent < head.size()) t.unsent.assign(head, sent).append(body);
    else if (sent < total) t.unsent.assign(body.substr(sent - head.size()));
    t.unsent_at = 0;
    return {};
}

bool conn_sending(const Net_Conn* c) { return c->transport.has_unsent(); }

// Pushes out bytes queued by earlier writes. With nothing queued the answer is Done and no system
// call is made; *progress is cleared first so that it is set on that path too.
tls::Flush conn_send_more(Net_Conn* c, bool* progress) {
    *progress = false;
    if (!c->transport.has_unsent()) return tls::Flush::Done;
    return tls::flush_unsent(&c->transport, progress);
}

namespace {

std::string peer_text(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// ---- TLS options ----

struct Tls_Opts {
    bool tls = false;
    uint8_t pin[32] = {};
    bool has_pin = false;
    std::string name;
    std::span<const tls::Cert* const> roots;
};

// Reads the TLS options of connect and start_tls: either plain true or a map. A map turns TLS on
// by itself, so {pin: p} is enough, and {tls: false} turns it off for connect. The result is built
// in r and copied out at the end, so a refused map leaves *o at its defaults, not half filled.
bool tls_options(Vm* vm, const char* name, Value v, Tls_Opts* o) {
    *o = Tls_Opts{};
    if (v == k_true) {
        o->tls = true;
        return true;
    }
    if (!is_map(v)) {
        set_err(vm,
                "%s: the TLS options are a map such as {tls: true, pin: id.fingerprint}, not %s",
                {name, a_type(v)});
        return false;
    }
    Tls_Opts r;
    r.tls = true;
    Map_Obj* m = static_cast<Map_Obj*>(as_obj(v));
    for (int64_t i = 0; i < m->used; ++i) {
        const Map_Entry& e = m->entries[i];
        if (e.key == k_removed) continue;
        if (!is_text(e.key)) {
            set_err(vm, "%s's options are named by texts, not %s", {name, a_type(e.key)});
            return false;
        }
        std::string_view key = text_view(e.key);
        if (key == "tls") {
            r.tls = e.val == k_true;
        } else if (key == "pin" || key == "ca" || key == "name") {
            if (!need_text(vm, name, e.val)) return false;
            std::string_view text = text_view(e.val);
            if (key == "pin") {
                if (!tls::pin_bytes(text, r.pin)) {
                    set_err(vm,
                            "%s: pin is a certificate's SHA-256 as AB:CD:... (tls_test_cert's "
                            "fingerprint), not %q",
                            {name, text});
                    return false;
                }
                r.has_pin = true;
            } else if (key == "ca") {
                r.roots = tls::ca_load(std::string(text));
                // A CA file that yields no certificate is an error here and not an empty list of
                // roots, so a mistyped path is reported by name before the handshake starts.
                if (r.roots.empty()) {
                    set_err(vm,
                            "%s: ca is a PEM file of certificates to trust; %s has none (or can't "
                            "be read)",
                            {name, text});
                    return false;
                }
            } else {
                r.name = std::string(text);
            }
        } else {
            // An unknown name is refused instead of ignored: a misspelt "pin" would otherwise
            // connect without the check the script asked for.
            set_err(vm, "%s takes tls, pin, ca and name, not %q", {name, key});
            return false;
        }
    }
    *o = r;
    return true;
}

// Gets the identity index from the map tls_test_cert returned. It doesn't check that the index
// exists; *index is -1 on failure, the value listeners use for "no TLS".
bool tls_id_of(Vm* vm, const char* name, Value v, int64_t* index) {
    *index = -1;
    const Value* at = is_map(v) ? map_lookup(v, "$tls_id") : nullptr;
    if (!at || !is_int(*at)) {
        set_err(vm, "%s needs what tls_test_cert() gave, not %s", {name, a_type(v)});
        return false;
    }
    *index = int_of(*at);
    return true;
}

} // namespace

// Writes a line to the error output only when the TLS library gave an error code. A reason that
// comes with Error::None is just returned to the caller.
void tls_failure_line(const std::string& reason, tls::Error err) {
    if (err != tls::Error::None) error_line("tls: " + reason);
}

namespace {

// Runs the client's side of the handshake on a connected socket; conn_transport must have been
// called. An empty result means c->tls is set and all later reads and writes go through it. On
// failure c->tls stays null and closing c is left to the caller. default_name is the host for
// connect and "localhost" for start_tls.
std::string tls_client_conn(Net_Conn* c, std::string_view default_name, const Tls_Opts& o) {
    tls::Client_Options opts;
    opts.name = o.name;
    // A pin takes the place of the roots: with both given, the roots aren't passed on.
    if (o.has_pin) opts.pin = o.pin;
    else opts.roots = o.roots;
    tls::Conn* t = nullptr;
    tls::Error err = tls::Error::None;
    std::string reason = tls::client_conn(c->fd, &c->transport, default_name, opts, &t, &err);
    if (!t) {
        tls_failure_line(reason, err);
        return reason;
    }
    // Forgets the timeout remembered from before the handshake, so the next receive sets
    // SO_RCVTIMEO anew and doesn't count on the handshake having left it alone.
    c->applied_timeout = 0;
    c->tls = t;
    return {};
}

// The server's side of tls_client_conn, with the same contract: an empty text on success, and on
// failure c is left open for the caller to deal with.
std::string tls_serve_conn(Net_Conn* c, int64_t identity) {
    tls::Conn* t = nullptr;
    tls::Error err = tls::Error::None;
    std::string reason = tls::serve_conn(c->fd, &c->transport, identity, &t, &err);
    if (!t) {
        tls_failure_line(reason, err);
        return reason;
    }
    c->applied_timeout = 0;
    c->tls = t;
    return {};
}

// ---- accept and connect ----

// Waits in poll for a connection, so one is taken the moment it comes (trying every 2 ms
// instead halved the handshakes a server made one after another); the stop flag and the
// interrupt flag are looked at every k_stop_look_ms.
constexpr int k_stop_look_ms = 2;

} // namespace

// Tries once, without waiting for a client, and has four outcomes: a connection in conn; a text in
// error when the client's handshake failed but the listener is well; ok false when the listener
// itself failed; or none of these when nobody was waiting. The new connection isn't in the
// registry yet: the caller owns it.
Accepted accept_now(Net_Listener* l, bool handshake, bool nonblocking) {
    Accepted a;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // On Linux an accepted socket doesn't take over the listener's non-blocking mode, so it has to
    // be asked for here.
    int fd = accept4(l->fd, reinterpret_cast<sockaddr*>(&addr), &len,
                     SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
    if (fd < 0) {
        if (nonblocking &&
            (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)) {
            // An HTTP server out of descriptors or memory for the moment (its waiting
            // connections hold them): the listener is well and the client stays queued;
            // waiting a little keeps a ready listener from spinning its takers.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return a;
        }
        // These four leave the listener usable: nobody was waiting, a signal came in between, or
        // the client gave up while still queued. Any other error counts as the listener's own
        // failure.
        a.ok = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        return a;
    }
    // TCP_NODELAY comes from the listener (Linux hands its TCP options down to what it accepts).
    auto* c = new Net_Conn;
    c->fd = fd;
    conn_transport(c);
    a.peer = peer_text(addr);
    // With handshake false a TLS listener's connection comes back with c->tls still null, and the
    // handshake is left to the caller.
    if (handshake && l->identity >= 0) {
        std::string reason = tls_serve_conn(c, l->identity);
        if (!reason.empty()) {
            close_conn(c);
            delete c;
            a.error = "the TLS handshake with " + a.peer + " failed: " + reason;
            return a;
        }
    }
    a.conn = c;
    return a;
}

// Repeats accept_now until something comes, the seconds pass, or a stop or interrupt is seen. The
// first try comes before the clock is looked at, so 0 seconds still takes a client that is already
// queued. Negative seconds wait without limit, and stop may be null.
Accepted accept_within(Net_Listener* l, const std::atomic<bool>* stop, double seconds) {
    const double start = monotonic_seconds();
    for (;;) {
        Accepted a = accept_now(l);
        if (!a.ok || a.conn || !a.error.empty()) return a;
        double left = seconds < 0 ? 1e9 : seconds - (monotonic_seconds() - start);
        if ((stop && *stop) || g_interrupted.load(std::memory_order_relaxed) || left <= 0) return a;
        pollfd pfd = {l->fd, POLLIN, 0};
        // With 0.0005 s left the poll lasts int(0.5) + 1 = 1 ms; with more than 2 ms left it lasts
        // 2 ms. Its result isn't needed, because accept_now finds out by trying.
        poll(&pfd, 1, left * 1000 < k_stop_look_ms ? int(left * 1000) + 1 : k_stop_look_ms);
    }
}

namespace {

bool is_address(const std::string& host, sockaddr_storage* out, socklen_t* len, int64_t port) {
    *out = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(port));
        *len = sizeof *v4;
        return true;
    }
    if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(port));
        *len = sizeof *v6;
        return true;
    }
    return false;
}

// One connection attempt: the socket, or -1 with the error's name.
int connect_once(const std::string& host, int64_t port, const char** why) {
    if (port == 0) {
        *why = "Port_Required";
        return -1;
    }
    sockaddr_storage addr;
    socklen_t len = 0;
    if (!is_address(host, &addr, &len, port)) {
        // getaddrinfo takes a C string, so it would look up only the part of a name before a zero
        // byte.
        if (host.empty() || host.find('\0') != std::string::npos) {
            *why = "Bad_Hostname";
            return -1;
        }
        addrinfo hints{}, *res = nullptr;
        hints.ai_socktype = SOCK_STREAM;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) {
            *why = "Unable_To_Resolve";
            return -1;
        }
        const addrinfo* pick = res;
        for (const addrinfo* p = res; p; p = p->ai_next)
            if (p->ai_family == AF_INET) {
                pick = p;
                break;
            }
        std::memcpy(&addr, pick->ai_addr, pick->ai_addrlen);
        len = pick->ai_addrlen;
        // getaddrinfo was given no service, so the address it returns has no port; it is filled in
        // here in the field of the chosen family.
        if (addr.ss_family == AF_INET)
            reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(uint16_t(port));
        else reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(uint16_t(port));
        freeaddrinfo(res);
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = socket_error_name(errno);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The error's name is taken before the socket is closed, because close may change errno.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        *why = socket_error_name(errno);
        ::close(fd);
        return -1;
    }
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

// ---- built-ins ----

Value b_listen(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "listen", n, 0, 3)) return k_nil;
    int64_t port = 0;
    std::string host = "127.0.0.1";
    if (n >= 1 && args[0] != k_nil && !port_arg(vm, "listen", args[0], &port)) return k_nil;
    if (n >= 2 && args[1] != k_nil) {
        if (!need_text(vm, "listen", args[1])) return k_nil;
        host = std::string(text_view(args[1]));
    }
    // -1 stands for a plain listener and stays so for {tls: null}; accept_now starts a handshake
    // only for 0 and above.
    int64_t identity = -1;
    if (n >= 3 && args[2] != k_nil) {
        if (!is_map(args[2])) {
            set_err(vm, "listen's third value is a map such as {tls: tls_test_cert()}, not %s",
                    {a_type(args[2])});
            return k_nil;
        }
        Map_Obj* m = static_cast<Map_Obj*>(as_obj(args[2]));
        for (int64_t i = 0; i < m->used; ++i) {
            const Map_Entry& e = m->entries[i];
            if (e.key == k_removed) continue;
            if (!is_text(e.key)) {
                set_err(vm, "%s's options are named by texts, not %s", {"listen", a_type(e.key)});
                return k_nil;
            }
            if (text_view(e.key) != "tls") {
                set_err(vm, "listen takes tls, not %q", {text_view(e.key)});
                return k_nil;
            }
            if (e.val == k_nil) continue;
            if (!tls_id_of(vm, "listen's tls", e.val, &identity)) return k_nil;
        }
    }
    sockaddr_storage addr;
    socklen_t len = 0;
    // The host must be a numeric address; a name such as "localhost" is refused here, although
    // connect would resolve it.
    if (!is_address(host, &addr, &len, port)) {
        set_err(vm, "listen: %q is not an address (127.0.0.1, 0.0.0.0, ::1)", {host});
        return k_nil;
    }
    int fd = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // TCP_NODELAY on the listener is inherited by every connection it accepts: a small answer
    // leaves at once, without a system call of its own for each connection.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 1000) != 0) {
        // errno is saved first, since the close on the next line may overwrite it.
        int err = errno;
        if (fd >= 0) ::close(fd);
        set_err(vm, "listen: can't listen on %s port %d: %s",
                {host, port, std::string_view(socket_error_name(err))});
        return k_nil;
    }
    // Asks the system which port was bound: for port 0 this is the only way to learn the one it
    // chose, and the script needs it to connect.
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    int64_t bound_port = 0;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen) == 0)
        bound_port =
            ntohs(bound.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&bound)->sin_port
                                             : reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    // A client can vanish between poll and accept4; on a blocking listener accept4 would then hang
    // until the next client and miss the stop flag and the deadline.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto* l = new Net_Listener{fd, bound_port, false, identity};
    Registry& r = registry();
    int64_t index;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        r.listeners.push_back(l);
        index = int64_t(r.listeners.size()) - 1;
    }
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "$listen", make_int(vm, index));
    map_set_text_key(vm, m, "port", make_int(vm, bound_port));
    map_set_text_key(vm, m, "host", text_new(vm, host));
    map_set_text_key(vm, m, "tls", identity >= 0 ? k_true : k_false);
    return obj_value(m);
}

// Gives null without an error when the time runs out, so a script can tell "nobody came" from a
// failure. Without a time limit it waits until a client comes or the script is interrupted.
Value b_accept(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "accept", n, 1, 2)) return k_nil;
    Net_Listener* l = listener_of(vm, "accept", args[0]);
    double seconds = -1;
    // Output is flushed before the wait so that what the script has printed shows while it is
    // blocked; the other built-ins that may wait do the same.
    if (!l || !seconds_arg(vm, "accept", args, n, 1, -1, &seconds) || !flush_output(vm))
        return k_nil;
    Accepted a = accept_within(l, nullptr, seconds);
    if (check_interrupt(vm)) return k_nil;
    if (!a.ok) {
        set_err(vm, "accept: the listener on port %d failed", {l->port});
        return k_nil;
    }
    if (!a.error.empty()) {
        set_err(vm, "accept: %s", {a.error});
        return k_nil;
    }
    return a.conn ? conn_value(vm, a.conn, a.peer) : k_nil;
}

Value b_connect(Vm* vm, Value* args, int n) {
    int64_t port = 0;
    if (!check_count(vm, "connect", n, 2, 4) || !need_text(vm, "connect", args[0]) ||
        !port_arg(vm, "connect", args[1], &port))
        return k_nil;
    std::string host(text_view(args[0]));
    double seconds = 10;
    if (!seconds_arg(vm, "connect", args, n, 2, 10, &seconds)) return k_nil;
    Tls_Opts opts;
    if (n >= 4 && args[3] != k_nil && !tls_options(vm, "connect", args[3], &opts)) return k_nil;
    if (!flush_output(vm)) return k_nil;
    const double start = monotonic_seconds();
    int fd;
    const char* why = "";
    // Any failed attempt is repeated after 20 ms until the seconds are over, so a server that is
    // still starting is reached as soon as it listens. The time is checked after an attempt, so
    // even 0 seconds makes one. The message names the last attempt's reason.
    while ((fd = connect_once(host, port, &why)) < 0) {
        if (monotonic_seconds() - start >= seconds) {
            set_err(vm, "connect: nothing answered at %s port %d in %ss (%s)",
                    {host, port, secs_text(seconds), why});
            return k_nil;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    auto* c = new Net_Conn;
    c->fd = fd;
    conn_transport(c);
    if (opts.tls) {
        std::string reason = tls_client_conn(c, host, opts);
        if (!reason.empty()) {
            // c isn't registered yet and no handle refers to it, so it can be deleted outright;
            // the handshake isn't tried again.
            close_conn(c);
            delete c;
            set_err(vm, "connect: the TLS handshake with %s port %d failed: %s",
                    {host, port, reason});
            return k_nil;
        }
    }
    return conn_value(vm, c, host + ":" + std::to_string(port));
}

// Returns the line without its "\n" or "\r\n". An empty line gives an empty text, while null
// without an error means the connection has ended. On a timeout c->pos hasn't moved, so the part
// of a line that came is still there for the next read.
Value b_read_line(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read_line", n, 1, 2)) return k_nil;
    Net_Conn* c = conn_of(vm, "read_line", args[0]);
    double seconds = 30;
    if (!c || !seconds_arg(vm, "read_line", args, n, 1, 30, &seconds) || !flush_output(vm))
        return k_nil;
    const double start = monotonic_seconds();
    // Keeps a long line arriving in many pieces from being searched from its start after each
    // fill. It counts from c->pos, so it stays right when make_room moves the bytes.
    int64_t searched = 0; // unread bytes already searched
    for (;;) {
        // Taken anew on each turn, because fill may move or reallocate the buffer.
        const uint8_t* from = c->buf.data + c->pos;
        int64_t unread = c->buf.len - c->pos;
        const void* lf = unread > searched
                             ? std::memchr(from + searched, '\n', size_t(unread - searched))
                             : nullptr;
        if (lf) {
            int64_t at = static_cast<const uint8_t*>(lf) - from;
            // For "ab\r\n" the line feed is at 3, so the line is the 2 bytes "ab" and pos advances
            // by 4. The test for at > 0 keeps an empty line from looking at the byte before it.
            int64_t len = at > 0 && from[at - 1] == '\r' ? at - 1 : at;
            Value line = text_new(vm, reinterpret_cast<const char*>(from), size_t(len));
            c->pos += at + 1;
            return line;
        }
        searched = unread;
        double remaining = seconds - (monotonic_seconds() - start);
        const char* status = remaining <= 0 ? "timeout" : fill(c, remaining);
        if (std::strcmp(status, "timeout") == 0) {
            set_err(vm, "read_line: no line came in %ss", {secs_text(seconds)});
            return k_nil;
        }
        if (std::strcmp(status, "error") == 0) {
            set_err(vm, "read_line: the connection failed");
            return k_nil;
        }
        if (std::strcmp(status, "eof") == 0) {
            // The last line may lack its line feed: what is left is returned as it is, and the
            // next call finds nothing unread and gives null.
            unread = c->buf.len - c->pos;
            if (unread == 0) return k_nil;
            Value rest =
                text_new(vm, reinterpret_cast<const char*>(c->buf.data + c->pos), size_t(unread));
            c->pos = c->buf.len;
            return rest;
        }
    }
}

// All or nothing: it waits until `want` bytes are buffered, then takes exactly those and leaves
// any extra for the next read. If the time or the connection ends first, it sets an error and
// consumes nothing. A want of 0 gives an empty text at once.
Value b_read(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read", n, 2, 3)) return k_nil;
    Net_Conn* c = conn_of(vm, "read", args[0]);
    if (!c || !need_whole(vm, "read", args[1])) return k_nil;
    int64_t want = int_of(args[1]);
    if (want < 0) {
        set_err(vm, "read takes how many bytes, 0 or more, not %d", {want});
        return k_nil;
    }
    double seconds = 30;
    if (!seconds_arg(vm, "read", args, n, 2, 30, &seconds) || !flush_output(vm)) return k_nil;
    const double start = monotonic_seconds();
    while (c->buf.len - c->pos < want) {
        double remaining = seconds - (monotonic_seconds() - start);
        const char* status = remaining <= 0 ? "timeout" : fill(c, remaining);
        if (std::strcmp(status, "timeout") == 0) {
            set_err(vm, "read: %d of %d bytes came in %ss",
                    {c->buf.len - c->pos, want, secs_text(seconds)});
            return k_nil;
        }
        if (std::strcmp(status, "eof") == 0) {
            set_err(vm, "read: the connection ended after %d of %d bytes",
                    {c->buf.len - c->pos, want});
            return k_nil;
        }
        if (std::strcmp(status, "error") == 0) {
            set_err(vm, "read: the connection failed");
            return k_nil;
        }
    }
    Value v = text_new(vm, reinterpret_cast<const char*>(c->buf.data + c->pos), size_t(want));
    c->pos += want;
    return v;
}

Value b_read_all(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "read_all", n, 1, 2)) return k_nil;
    // File handles are sorted out first, because conn_of would set an error for them. write and
    // close do the same.
    if (is_file_handle(args[0])) return file_read_all(vm, args, n);
    Net_Conn* c = conn_of(vm, "read_all", args[0]);
    double seconds = 30;
    if (!c || !seconds_arg(vm, "read_all", args, n, 1, 30, &seconds) || !flush_output(vm))
        return k_nil;
    // Everything goes straight into the block that becomes the text, read in large pieces, so a
    // large answer is held once, not once in the buffer and again in the text.
    const double start = monotonic_seconds();
    Text_Build b;
    size_t len = size_t(c->buf.len - c->pos);
    text_build_reserve(b, std::max(len, k_read_all_step));
    if (len) std::memcpy(text_build_bytes(b), c->buf.data + c->pos, len);
    // The unread bytes now live in b, so the buffer is emptied; otherwise the copy back after a
    // failure would put them there twice.
    c->buf.len = c->pos = 0;
    const char* failure = nullptr;
    while (!c->at_end) {
        // Doubling keeps the number of reallocations small. With 1 MiB reserved and 900,000 bytes
        // in it, less than a full step is free, so the block grows to max(2 MiB, 1,948,576), which
        // is 2 MiB.
        if (b.cap - len < k_read_all_step)
            text_build_reserve(b, std::max(2 * b.cap, len + k_read_all_step));
        double remaining = seconds - (monotonic_seconds() - start);
        size_t got = 0;
        const char* status = remaining <= 0
                                 ? "timeout"
                                 : receive(c, reinterpret_cast<uint8_t*>(text_build_bytes(b)) + len,
                                           b.cap - len, remaining, &got);
        len += got;
        // A failed connection never closes: asking again would only spin until the time is up.
        if (std::strcmp(status, "timeout") == 0 || std::strcmp(status, "error") == 0) {
            failure = status;
            break;
        }
    }
    if (!failure) return text_build_finish(vm, b, len);
    // What came stays for the next read, as after any failed read.
    bool kept =
        base::array_append(c->buf, reinterpret_cast<uint8_t*>(text_build_bytes(b)), int64_t(len));
    text_build_free(b);
    if (!kept) out_of_memory();
    if (std::strcmp(failure, "timeout") == 0)
        set_err(vm, "read_all: the other side didn't close in %ss", {secs_text(seconds)});
    else set_err(vm, "read_all: the connection failed");
    return k_nil;
}

// Takes texts and secrets, sending a secret's real bytes. The result is null either way; a failure
// shows only in the VM's error.
Value b_write(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "write", n, 2, 2)) return k_nil;
    if (is_file_handle(args[0])) return file_write(vm, args, n);
    Net_Conn* c = conn_of(vm, "write", args[0]);
    if (!c) return k_nil;
    if (!is_text(args[1]) && !is_secret(args[1])) {
        set_err(vm, "%s needs a text here, not %s", {"write", a_type(args[1])});
        return k_nil;
    }
    std::string failure = conn_write(c, bytes_of(args[1]));
    if (!failure.empty()) set_err(vm, "write: %s", {failure});
    return k_nil;
}

// Answers whether a read would find something. An ended or failed connection also counts as ready,
// since a read on it returns at once; only a timeout gives false. Bytes that come in during the
// check stay in the buffer for the next read.
Value b_ready(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "ready", n, 1, 2)) return k_nil;
    Net_Conn* c = conn_of(vm, "ready", args[0]);
    double seconds = 0;
    if (!c || !seconds_arg(vm, "ready", args, n, 1, 0, &seconds)) return k_nil;
    if (c->buf.len > c->pos || c->at_end) return k_true;
    if (!flush_output(vm)) return k_nil;
    return std::strcmp(fill(c, seconds), "timeout") == 0 ? k_false : k_true;
}

// Closes a file, a listener or a connection, told apart by the handle. Closing the same connection
// or listener twice is an error from conn_of or listener_of, not a silent repeat.
Value b_close(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "close", n, 1, 1)) return k_nil;
    if (is_file_handle(args[0])) return file_close(vm, args, n);
    if (is_map(args[0]) && map_lookup(args[0], "$listen")) {
        Net_Listener* l = listener_of(vm, "close", args[0]);
        if (!l) return k_nil;
        ::close(l->fd);
        // The record stays in the registry with the flag set, so its index isn't given to another
        // listener and listener_of can refuse it.
        l->closed = true;
        return k_nil;
    }
    if (Net_Conn* c = conn_of(vm, "close", args[0])) close_conn(c);
    return k_nil;
}

// Makes a certificate and key for tests and gives back three things: "$tls_id" for listen or
// start_tls, the fingerprint for a client's pin, and the certificate as PEM, which can be saved as
// a client's ca file. The private seed isn't among them. Without a list of names it passes an
// empty one on.
Value b_tls_test_cert(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "tls_test_cert", n, 0, 1)) return k_nil;
    std::vector<std::string> names;
    if (n == 1 && args[0] != k_nil) {
        if (!need_list(vm, "tls_test_cert", args[0])) return k_nil;
        List_Obj* l = as_list(args[0]);
        for (int64_t i = 0; i < l->len; ++i) {
            if (!need_text(vm, "tls_test_cert", l->items[i])) return k_nil;
            names.emplace_back(text_view(l->items[i]));
        }
    }
    tls::Identity id;
    if (!tls::make_test_identity(names, int64_t(time(nullptr)), &id)) {
        set_err(vm, "tls_test_cert: the certificate couldn't be made");
        return k_nil;
    }
    int64_t index = tls::identity_add(id);
    tls::wipe(id.seed, sizeof id.seed); // the registry holds its own copy
    Map_Obj* m = map_new(vm);
    map_set_text_key(vm, m, "$tls_id", make_int(vm, index));
    // id is still in use here: the wipe above covered only its seed, not the fingerprint or the
    // certificate.
    map_set_text_key(vm, m, "fingerprint", text_new(vm, tls::fingerprint_text(id.fingerprint)));
    map_set_text_key(vm, m, "cert_pem", text_new(vm, tls::pem_text(id.der)));
    return obj_value(m);
}

// Turns an open plain connection into a TLS one, for protocols that agree on TLS midway. A map
// from tls_test_cert makes this side the server; true or an options map makes it the client.
Value b_start_tls(Vm* vm, Value* args, int n) {
    if (!check_count(vm, "start_tls", n, 2, 2)) return k_nil;
    Net_Conn* c = conn_of(vm, "start_tls", args[0]);
    if (!c) return k_nil;
    if (c->tls) {
        set_err(vm, "start_tls: the connection is TLS already");
        return k_nil;
    }
    // The handshake reads from the socket, not from c->buf, so bytes already buffered would be
    // missing from it, and later reads would hand them out as if they had come through TLS.
    if (c->buf.len > c->pos) {
        set_err(vm,
                "start_tls: %d bytes came before the handshake (a client that sends before the "
                "server's go-ahead)",
                {c->buf.len - c->pos});
        return k_nil;
    }
    if (!flush_output(vm)) return k_nil;
    std::string reason;
    if (is_map(args[1]) && map_lookup(args[1], "$tls_id")) {
        int64_t identity = -1;
        if (!tls_id_of(vm, "start_tls", args[1], &identity)) return k_nil;
        reason = tls_serve_conn(c, identity);
    } else {
        Tls_Opts opts;
        if (!tls_options(vm, "start_tls", args[1], &opts)) return k_nil;
        // The record holds no host name to check the certificate against, so "localhost" is the
        // default, and the `name` option is there for other hosts.
        reason = tls_client_conn(c, "localhost", opts);
    }
    // The connection isn't deleted on failure, unlike in connect: it is in the registry already
    // and the script's handle still refers to it.
    if (!reason.empty()) set_err(vm, "start_tls: the handshake failed: %s", {reason});
    return k_nil;
}

} // namespace zerk_core
