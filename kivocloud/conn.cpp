// The transport; see conn.h. Connecting: split and resolve the address, a TCP connect waited
// for beside the cancel descriptor, TCP_NODELAY and 10 s time-outs, then the two handshake
// messages and Split. Every wait of the connection's own writes and of the handshake's reply
// is a poll beside that descriptor, so an owner that stops is never held by a silent peer.
// Covered by kivocloud/test/conn_test.cpp and kivocloud/test/noise_test.cpp.
#include "kivocloud/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "base/bytes.h"
#include "base/clock.h"
#include "base/number.h"

namespace kivocloud {

namespace {

Cipher_State& sending(Cloud_Conn* c) { return c->initiator ? c->first : c->second; }
Cipher_State& receiving(Cloud_Conn* c) { return c->initiator ? c->second : c->first; }

// "host:port", the host of an IPv6 address in brackets.
bool split_address(std::string_view address, std::string* host, uint16_t* port) {
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view h = address.substr(0, colon), p = address.substr(colon + 1);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    int64_t v = 0;
    if (h.empty() || p.empty() || p.find_first_not_of("0123456789") != std::string_view::npos ||
        !base::parse_int(p, &v) || v == 0 || v > 65535)
        return false;
    host->assign(h);
    *port = uint16_t(v);
    return true;
}

// A literal address as it stands; a name's first IPv4 address, else its first IPv6 one.
bool resolve(const std::string& host, uint16_t port, sockaddr_storage* out, socklen_t* len) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        hints.ai_flags = 0;
        list = nullptr;
        if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
    }
    const addrinfo* pick = nullptr;
    for (const addrinfo* a = list; a && !pick; a = a->ai_next)
        if (a->ai_family == AF_INET) pick = a;
    for (const addrinfo* a = list; a && !pick; a = a->ai_next)
        if (a->ai_family == AF_INET6) pick = a;
    bool ok = pick && pick->ai_addrlen <= sizeof *out;
    if (ok) {
        std::memcpy(out, pick->ai_addr, pick->ai_addrlen);
        *len = socklen_t(pick->ai_addrlen);
        if (out->ss_family == AF_INET) reinterpret_cast<sockaddr_in*>(out)->sin_port = htons(port);
        else reinterpret_cast<sockaddr_in6*>(out)->sin6_port = htons(port);
    }
    freeaddrinfo(list);
    return ok;
}

// Waits until the socket is ready for `events`, at most until `deadline` (monotonic; 0 for no
// limit): None when it is (or has an error the next call tells), Silent when the time ran out,
// Cancelled when the cancel descriptor became readable first.
Error wait_ready(const Cloud_Conn* c, short events, int64_t deadline) {
    pollfd p[2] = {{c->socket, events, 0}, {c->cancel_fd, POLLIN, 0}};
    const nfds_t n = c->cancel_fd >= 0 ? 2 : 1;
    for (;;) {
        int wait = -1;
        if (deadline != 0) {
            const int64_t left = deadline - base::monotonic_ns();
            if (left <= 0) return Error::Silent;
            wait = int((left + base::ns_per_ms - 1) / base::ns_per_ms);
        }
        const int rc = ::poll(p, n, wait);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return Error::Closed;
        if (n == 2 && (p[1].revents & POLLIN)) return Error::Cancelled;
        if (rc > 0) return Error::None;
    }
}

int64_t deadline_after(int ms) { return base::monotonic_ns() + int64_t(ms) * base::ns_per_ms; }

// Writes every byte; a write that finds no room waits for it (the send time-out at most, when
// one is set).
Error write_all(Cloud_Conn* c, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t part = n < size_t(INT_MAX) ? n : size_t(INT_MAX);
        ssize_t w = ::send(c->socket, p, part, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int64_t deadline =
                c->send_timeout_ms > 0 ? deadline_after(c->send_timeout_ms) : 0;
            if (Error e = wait_ready(c, POLLOUT, deadline); e != Error::None) return e;
            continue;
        }
        if (w <= 0) return Error::Closed;
        p += w;
        n -= size_t(w);
    }
    return Error::None;
}

// The TCP connection, waited for beside the cancel descriptor (the system's own time-out for
// an answer that never comes stays).
Error dial(Cloud_Conn* c, const sockaddr_storage& addr, socklen_t addr_len) {
    c->socket = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (c->socket < 0) return Error::Dial;
    Error e = Error::None;
    if (::connect(c->socket, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
        e = errno == EINPROGRESS || errno == EINTR ? wait_ready(c, POLLOUT, 0) : Error::Dial;
        int err = 0;
        socklen_t len = sizeof err;
        if (e == Error::None &&
            (getsockopt(c->socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0))
            e = Error::Dial;
    }
    const int flags = e == Error::None ? fcntl(c->socket, F_GETFL) : -1;
    if (e == Error::None && (flags < 0 || fcntl(c->socket, F_SETFL, flags & ~O_NONBLOCK) != 0))
        e = Error::Dial;
    if (e == Error::None) return e;
    conn_close(c);
    return e == Error::Cancelled ? e : Error::Dial;
}

bool set_timeout(int socket, int option, int ms) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return setsockopt(socket, SOL_SOCKET, option, &tv, sizeof tv) == 0;
}

Error send_handshake_message(Cloud_Conn* c, std::string_view msg) {
    if (msg.empty() || msg.size() > max_frame) return Error::Handshake;
    uint8_t len[2];
    base::store_be16(len, uint16_t(msg.size()));
    Error e = write_all(c, len, 2);
    return e == Error::None ? write_all(c, bytes_of(msg), msg.size()) : e;
}

// The service's handshake message, whole, within the time-out: Silent when it ran out,
// Handshake when the peer closed or sent an empty message.
Error read_reply(Cloud_Conn* c, std::string* reply, int timeout_ms) {
    const int64_t deadline = deadline_after(timeout_ms);
    char block[read_block];
    for (;;) {
        if (take(c, reply)) return reply->empty() ? Error::Handshake : Error::None;
        if (Error e = wait_ready(c, POLLIN, deadline); e != Error::None) return e;
        ssize_t n = ::recv(c->socket, block, sizeof block, MSG_DONTWAIT);
        if (n > 0) c->receive.append(block, size_t(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return Error::Handshake;
    }
}

Error handshake(Cloud_Conn* c, const uint8_t device_key[32], const uint8_t server_key[32],
                std::string_view hello, const uint8_t* test_ephemeral, int timeout_ms) {
    Handshake hs;
    std::string msg, reply, payload;
    Error e = handshake_start(&hs, true, cloud_prologue, device_key, server_key, test_ephemeral) &&
                      handshake_write(&hs, hello, &msg)
                  ? send_handshake_message(c, msg)
                  : Error::Handshake;
    if (e == Error::None) e = read_reply(c, &reply, timeout_ms);
    // The service's payload is its own business; it is opened to authenticate the message.
    if (e == Error::None &&
        !(handshake_read(&hs, reply, &payload) && handshake_split(&hs, &c->first, &c->second)))
        e = Error::Handshake;
    handshake_wipe(&hs);
    wipe(payload);
    if (e == Error::Closed) e = Error::Handshake;
    if (e != Error::None) return e;
    c->initiator = true;
    c->connected = true;
    return Error::None;
}

} // namespace

Error connect(Cloud_Conn* c, std::string_view address, const uint8_t device_key[32],
              const uint8_t server_key[32], std::string_view hello, const uint8_t* test_ephemeral,
              int timeout_ms) {
    conn_close(c);
    std::string host;
    uint16_t port = 0;
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    if (!split_address(address, &host, &port) || !resolve(host, port, &addr, &addr_len))
        return Error::Dial;
    if (Error e = dial(c, addr, addr_len); e != Error::None) return e;
    int one = 1;
    Error e = Error::Handshake;
    c->send_timeout_ms = timeout_ms;
    if (setsockopt(c->socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0 &&
        set_receive_timeout(c, timeout_ms))
        e = handshake(c, device_key, server_key, hello, test_ephemeral, timeout_ms);
    if (e != Error::None) conn_close(c);
    return e;
}

Error send(Cloud_Conn* c, uint8_t type, std::string_view payload) {
    if (!c->connected) return Error::Closed;
    if (payload.size() > max_payload) return Error::Too_Large;
    // Built in place: the type byte and payload are sealed where the frame is written from.
    uint8_t* plain = c->send_buffer + 2;
    plain[0] = type;
    if (!payload.empty()) std::memcpy(plain + 1, payload.data(), payload.size());
    size_t n = 1 + payload.size() + tag_len;
    if (!cipher_seal(&sending(c), {}, plain, 1 + payload.size(), plain)) return Error::Protocol;
    base::store_be16(c->send_buffer, uint16_t(n));
    return write_all(c, c->send_buffer, 2 + n) == Error::None ? Error::None : Error::Closed;
}

Error send_chunk(Cloud_Conn* c, const uint8_t transfer_id[16], int64_t offset,
                 std::string_view data) {
    if (data.size() > max_chunk_data) return Error::Too_Large;
    uint8_t payload[chunk_header + max_chunk_data];
    std::memcpy(payload, transfer_id, 16);
    base::store_be64(payload + 16, uint64_t(offset));
    if (!data.empty()) std::memcpy(payload + chunk_header, data.data(), data.size());
    return send(c, uint8_t(Cloud_Frame_Type::Chunk), view_of(payload, chunk_header + data.size()));
}

bool send_all(int socket, const uint8_t* p, size_t n) {
    while (n > 0) {
        size_t part = n < size_t(INT_MAX) ? n : size_t(INT_MAX);
        ssize_t w = ::send(socket, p, part, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

bool take(Cloud_Conn* c, std::string* frame) {
    if (c->receive.size() < 2) return false;
    size_t n = base::load_be16(bytes_of(c->receive));
    if (c->receive.size() < 2 + n) return false;
    frame->assign(c->receive, 2, n);
    c->receive.erase(0, 2 + n);
    return true;
}

bool read_frame_or_timeout(Cloud_Conn* c, std::string* frame, bool* ok) {
    *ok = false;
    char block[read_block];
    for (;;) {
        if (take(c, frame)) {
            *ok = !frame->empty();
            return false;
        }
        ssize_t n = ::recv(c->socket, block, sizeof block, 0);
        if (n > 0) {
            c->receive.append(block, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT);
    }
}

bool open_frame(Cloud_Conn* c, std::string_view sealed, uint8_t* type, std::string* payload) {
    payload->clear();
    if (sealed.size() < tag_len + 1) return false; // a tag and at least the type byte
    payload->resize(sealed.size() - tag_len);
    auto* p = reinterpret_cast<uint8_t*>(payload->data());
    if (!cipher_open(&receiving(c), {}, bytes_of(sealed), sealed.size(), p) || p[0] < 1 ||
        p[0] > 4) {
        payload->clear();
        return false;
    }
    *type = p[0];
    payload->erase(0, 1);
    return true;
}

bool set_receive_timeout(Cloud_Conn* c, int ms) {
    if (!set_timeout(c->socket, SO_RCVTIMEO, ms)) return false;
    c->receive_timeout_ms = ms;
    return true;
}

void conn_close(Cloud_Conn* c) {
    if (c->socket >= 0) ::close(c->socket);
    c->socket = -1;
    c->connected = false;
    c->initiator = false;
    cipher_wipe(&c->first);
    cipher_wipe(&c->second);
    c->receive.clear();
    c->receive_timeout_ms = 0;
}

} // namespace kivocloud
