// The network thread's own state: its four lists of requests, the connection and its timers.
// Only the thread touches it; it is declared here so that the frame handling can be driven
// without a thread or a socket (kivocloud/fuzz/frame_fuzz.cpp). Entry points: loop_frame,
// loop_stop_all; the thread itself is client_main (client.cpp).
// Covered by kivocloud/test/client_test.cpp and kivocloud/test/request_test.cpp.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "kivocloud/client.h"

namespace kivocloud {

struct Loop {
    Client* c = nullptr;
    std::unique_ptr<Cloud_Conn> conn = std::make_unique<Cloud_Conn>();
    std::deque<Request*> queue, in_flight, awaiting_end, uploads;
    bool self_test_ok = false;
    bool had_connection = false; // a connection existed since the back-off was last decided
    int64_t next_attempt = INT64_MIN;
    int64_t backoff = base_backoff_ns;
    int64_t connected_at = 0, last_activity = 0, last_keepalive = 0, last_frame = 0;
    int64_t drain_noticed = 0, drain_delay = 0;
    uint64_t counter = 0;
    std::string frame, payload; // one pass's frame, reused
};

// Acts on one opened frame from the service: a Message is a reply to the oldest request in flight
// or an event; a Chunk continues a download.
void loop_frame(Loop& l, uint8_t type, std::string_view payload);
// Closes the connection and finishes every request of the lists with "stopped".
void loop_stop_all(Loop& l);

} // namespace kivocloud
