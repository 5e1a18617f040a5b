// What the connection layer shares with the serve workers and the HTTP server: the connection
// and listener records behind the scripts' handles, the handle checks, accepting with a stop
// flag, and the one place that reads from a connection (fill) and the one that writes.
// Defined in net.cpp; covered by tools/zerk/test/net_test.cpp and http_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/mem.h"
#include "tls/setup.h"
#include "tools/zerk/core/value.h"
#include "tools/zerk/core/vm.h"

namespace zerk_core {

// Records are appended to a process-wide registry and never removed, so a handle's index keeps
// meaning the same record in every machine of the process. One machine uses a connection at a
// time.
struct Net_Conn {
    int fd = -1;
    base::Array<uint8_t> buf; // bytes received, unread from pos on
    int64_t pos = 0;
    bool at_end = false;
    bool closed = false;
    double applied_timeout = 0;
    tls::Conn* tls = nullptr;
    tls::Tcp transport;
    int64_t body_reserved = 0; // the HTTP server's share of body memory for the current request
    // The HTTP server's place in the current request's chunked body, from pos (0: not begun),
    // and the body bytes of the chunks before it.
    int64_t chunk_scan = 0, chunk_bytes = 0;

    // The HTTP server's count of this connection's unsent bytes against its memory cap, and
    // whether the cap chose it to be closed (by the worker that owns it).
    // (Read by other workers looking for the one holding the most; written by its own.)
    std::atomic<int64_t> queued{0};
    std::atomic<bool> doomed{false};
    std::atomic<double> taken_at{0}; // when its client last took some of its unsent answer
};

struct Net_Listener {
    int fd = -1;
    int64_t port = 0;
    bool closed = false;
    int64_t identity = -1; // a TLS server identity, or -1
};

// The record behind a handle, or null with the machine's error set (name starts the message).
Net_Conn* conn_of(Vm* vm, const char* name, Value v);
Net_Listener* listener_of(Vm* vm, const char* name, Value v);
// The script's handle of a new connection (the record joins the registry).
Value conn_value(Vm* vm, Net_Conn* c, const std::string& peer);

struct Accepted {
    bool ok = true;    // false: the listener itself failed
    std::string error; // a connection whose TLS handshake failed
    Net_Conn* conn = nullptr;
    std::string peer;
};
// One try at the next connection, without waiting: neither a connection nor an error when none
// is there. Without `handshake` a TLS listener's connection comes before its handshake, for a
// caller that runs it in steps (tls::serve_begin).
Accepted accept_now(Net_Listener* l, bool handshake = true, bool nonblocking = false);
// The next connection within the seconds (negative: no limit), given up as soon as the stop
// flag is set.
Accepted accept_within(Net_Listener* l, const std::atomic<bool>* stop, double seconds);

// What one fill reads at most (and wants free at the buffer's end).
constexpr int64_t k_fill_bytes = 16384;
// Reads more into the connection's buffer within the seconds: "ok", "eof", "timeout" or
// "error".
const char* fill(Net_Conn* c, double seconds);
// The same when bytes are there to be read (or the stream has ended); "timeout" at once when
// the peer has sent nothing yet. The seconds bound waiting for the rest of a TLS record, unless
// the transport never waits (nonblocking, as the HTTP server's): then "timeout" at once, and the
// part of the record stays in the TLS connection for the next call.
const char* fill_if_ready(Net_Conn* c, double seconds);
// Sends all the bytes; the failure in words, empty on success. A peer that takes nothing for
// the send time limit fails the write. With the transport's queue_writes (the HTTP server's
// connections) what the peer would not take yet waits in the transport's unsent bytes instead,
// for the caller to send when the socket has room.
std::string conn_write(Net_Conn* c, std::string_view bytes);
// The same for a head and a body of the HTTP server's (queued writes): a small body joins the
// head (which it changes); a large one goes with it in one system call on a plain connection,
// only the part the client won't take yet copied to wait.
std::string conn_write2(Net_Conn* c, std::string& head, std::string_view body);
// Whether part of an answer waits to be sent: the transport's unsent bytes.
bool conn_sending(const Net_Conn* c);
// Sends more of what waits without waiting: Done when all is out, Again when the client takes
// no more for now (*progress: whether it took some), Failed.
tls::Flush conn_send_more(Net_Conn* c, bool* progress);
// Seconds in their shortest decimal form (10, 0.5).
std::string secs_text(double s);
// How long serve_http waits on a client that takes nothing of its answer, in seconds:
// ZERK_SEND_SECONDS, else 30.
constexpr double k_default_send_seconds = 30;
double send_seconds();
// The connection's transport over its socket (a plain connection writes through it too).
void conn_transport(Net_Conn* c);
// A failed TLS handshake's failure text as one line on standard error ("tls: ..."); nothing
// when no handshake ran (err None: no such identity, no memory).
void tls_failure_line(const std::string& reason, tls::Error err);
// Closes the connection (a TLS close_notify first) and frees its buffer; the record stays.
void close_conn(Net_Conn* c);

} // namespace zerk_core
