// The share's step once per window frame: ends a share whose time is up or whose friend is
// gone, waits for the friend to join, spaces frames 66 ms apart, pauses (one Held message per
// change) while the sharer is scrolled back or a password prompt shows, holds back while the
// pipeline is full, hands bursts of output to the worker as a catch-up of lines, and encodes
// and queues a frame. Entry point: share_step. Covered by src/watch/test/relay_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "src/watch/hub.h"

namespace watch {

struct Step_In {
    const Screen* screen = nullptr;   // null or 0 rows: nothing to send
    std::span<const uint8_t> masked;  // secret rows, when the share masks them
    bool scrolled_back = false;       // the sharer's view is not at the bottom
    std::string_view left_of_cursor;  // the cursor row's text left of the cursor
    term::Session* session = nullptr; // where the catch-up takes its lines from
    int64_t now = 0;                  // monotonic ns
};

enum class Step {
    Idle,      // nothing to do until something changes
    Again,     // run again soon (spacing, back-pressure, a catch-up, a pause just sent)
    Sent,      // a frame was queued
    End,       // end the share with an End message
    End_Quiet, // end it without one (declined, or the friend left)
};

Step share_step(Hub& h, Watch_Share& s, const Step_In& in);

} // namespace watch
