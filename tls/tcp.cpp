// The TCP transport; see tcp.h.
#include "tls/tcp.h"

#include <cerrno>
#include <sys/socket.h>

namespace tls {

namespace {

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
    t->timed_out = n < 0 && (errno == ETIMEDOUT || errno == EAGAIN || errno == EWOULDBLOCK);
    return false;
}

bool tcp_write(void* data, const uint8_t* bytes, size_t n) {
    Tcp* t = static_cast<Tcp*>(data);
    t->timed_out = false;
    while (n > 0) {
        // MSG_NOSIGNAL: a vanished peer is a failed write, not a SIGPIPE.
        ssize_t w = send(t->socket, bytes, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            t->timed_out = w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            return false;
        }
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

bool tcp_timed_out(void* data) { return static_cast<Tcp*>(data)->timed_out; }

} // namespace

Transport tcp_transport(Tcp* t) { return Transport{t, tcp_read, tcp_write, tcp_timed_out}; }

} // namespace tls
