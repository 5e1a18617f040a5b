// The TCP transport; see tcp.h.
#include "tls/tcp.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace tls {

namespace {

// Adapts a socket to the callbacks of a Transport, with Tcp as their shared state. A failed read
// or send gives false, and timed_out then tells a wait that ran out from a closed or broken
// connection. With queue_writes set, tcp_send reports success for bytes it only stored in unsent,
// and flush_unsent has to be called until it gives Done.
bool tcp_read(void* data, uint8_t* buf, size_t cap, size_t* count) {
    Tcp* t = static_cast<Tcp*>(data);
    *count = 0;
    ssize_t n;
    do n = recv(t->socket, buf, cap, t->nonblocking ? MSG_DONTWAIT : 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        *count = size_t(n);
        return true;
    }
    // A count of 0 is the peer's orderly close, so it fails with timed_out false. EAGAIN means an
    // expired receive time-out, or an empty socket when nonblocking is set.
    t->timed_out = n < 0 && (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK);
    return false;
}

bool tcp_write(void* data, const uint8_t* bytes, size_t n) {
    return tcp_send(static_cast<Tcp*>(data), bytes, n);
}

bool tcp_timed_out(void* data) { return static_cast<Tcp*>(data)->timed_out; }

} // namespace

bool tcp_send(Tcp* t, const uint8_t* bytes, size_t n) {
    t->timed_out = false;
    // Earlier bytes still wait, so new ones go behind them; sending directly would break the
    // stream's order.
    if (t->queue_writes && t->has_unsent()) {
        t->unsent.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    }
    // MSG_NOSIGNAL: a vanished peer is a failed write, not a SIGPIPE.
    const int flags = MSG_NOSIGNAL | (t->queue_writes || t->send_ms > 0 ? MSG_DONTWAIT : 0);
    while (n > 0) {
        ssize_t w = send(t->socket, bytes, n, flags);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (t->queue_writes) {
                // Only the rest is kept: if 600 of 1000 bytes were taken, bytes has moved on by
                // 600 and n is 400.
                t->unsent.assign(reinterpret_cast<const char*>(bytes), n);
                t->unsent_at = 0;
                return true;
            }
            if (t->send_ms > 0) {
                // Waits for room, but not past the limit without the peer taking a byte.
                pollfd p{t->socket, POLLOUT, 0};
                int r;
                // Each wait gets the full send_ms again; a result of 0 falls through to the
                // time-out.
                do r = poll(&p, 1, t->send_ms);
                while (r < 0 && errno == EINTR);
                if (r > 0) continue;
            }
            t->timed_out = true;
            return false;
        }
        if (w <= 0) return false;
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

Flush flush_unsent(Tcp* t, bool* progress) {
    *progress = false;
    while (t->has_unsent()) {
        ssize_t w = send(t->socket, t->unsent.data() + t->unsent_at,
                         t->unsent.size() - t->unsent_at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Flush::Again;
        if (w <= 0) return Flush::Failed;
        t->unsent_at += size_t(w);
        *progress = true;
    }
    // Swapping with an empty string lets go of the buffer's memory, which clear() would usually
    // keep.
    std::string().swap(t->unsent);
    t->unsent_at = 0;
    return Flush::Done;
}

Transport tcp_transport(Tcp* t) { return Transport{t, tcp_read, tcp_write, tcp_timed_out}; }

} // namespace tls
