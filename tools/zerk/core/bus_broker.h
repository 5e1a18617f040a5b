// The bus broker's parts that tests and the fuzz target reach without a socket folder: a broker
// with no listener, peers on socket pairs, and the member reader of client frames.
// Covered by tools/zerk/core/test/bus_test.cpp and tools/zerk/core/test/bus_fuzz.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zerk_core {

// The top-level members of a client frame that parsed as one JSON object.
struct Frame_Member {
    std::string key;       // decoded
    bool raw_data = false; // the key is written exactly as data
    bool is_string = false, is_number = false;
    std::string text; // a string's decoded value
    double number = 0;
    std::string_view raw; // the value as written
};
// False when the body is not one JSON object (nesting past 512 levels included).
bool read_frame_object(std::string_view body, std::vector<Frame_Member>* members);

// Runs a broker without a listener and one peer over a socket pair: `bytes` arrive on the peer's
// connection, which then closes; meanwhile a second peer subscribed to every event must keep
// its connection and get an answer to "jobs" afterwards. False when the second peer was hurt.
bool broker_feed_for_test(std::string_view bytes);

} // namespace zerk_core
