// The TLS library's transport over a TCP socket: one recv per read, send until every byte is
// out (within a time limit when one is set, or kept for later by a server that waits for its
// clients in an event loop), and a flag telling a time-out (the socket's receive or send
// time-out ran out) from other failures. Entry points Tcp, tcp_transport, tcp_send and
// flush_unsent; covered by tls/test/interop_test.cpp and tools/zerk/test/http_test.cpp.
#pragma once

#include <string>

#include "tls/tls.h"

namespace tls {

struct Tcp {
    int socket = -1;
    bool timed_out = false;
    bool nonblocking = false; // reads give what is there and never wait (a time-out otherwise)
    // Bytes the peer would not take yet stay in unsent (from unsent_at on) and the write
    // succeeds at once; flush_unsent sends them once the socket has room. Later writes queue
    // behind them, so the order holds.
    bool queue_writes = false;
    // Without queue_writes: a write fails, timed out, when the peer takes nothing for this
    // many milliseconds; 0 leaves waiting to the socket's own send time-out.
    int send_ms = 0;
    std::string unsent;
    size_t unsent_at = 0;
    bool has_unsent() const { return unsent_at < unsent.size(); }
};

// A transport whose data is `t`, which must outlive the connections that use it.
Transport tcp_transport(Tcp* t);
// The transport's write: all the bytes, or false (timed_out tells a peer that took nothing in
// the time limit).
bool tcp_send(Tcp* t, const uint8_t* bytes, size_t n);

enum class Flush { Done, Again, Failed };
// Sends what unsent holds without waiting: Done when all of it is out (the buffer is then
// freed), Again when the peer takes no more for now (*progress: whether it took some).
Flush flush_unsent(Tcp* t, bool* progress);

} // namespace tls
