// The TLS library's transport over a TCP socket: one recv per read, send until every byte is
// out, and a flag telling a time-out (the socket's receive or send time-out ran out) from other
// failures. Entry points Tcp and tcp_transport; covered by tls/test/interop_test.cpp.
#pragma once

#include "tls/tls.h"

namespace tls {

struct Tcp {
    int socket = -1;
    bool timed_out = false;
    bool nonblocking = false; // reads give what is there and never wait (a time-out otherwise)
};

// A transport whose data is `t`, which must outlive the connections that use it.
Transport tcp_transport(Tcp* t);

} // namespace tls
