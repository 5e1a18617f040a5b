// The clients' side of the control port: one connection, one request (the first line, an LF,
// the quoted words, and for requests that carry a body a NUL and the body), one answer read
// whole and classified ("error: " a failure, "ok: " a success with the rest, anything else a
// success as it came). Each sub-command words its own troubles from the stage that failed.
// Entry points: port_exchange, port_answer, port_call_at, port_header, print_error.
// Covered by ctl/test/client_test.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ctl/words.h"

namespace ctl {

// How far one exchange got.
enum class Exchange : uint8_t { No_Connection, Send_Failed, No_Length, Cut_Short, Answered };
struct Exchange_Result {
    Exchange stage = Exchange::No_Connection;
    std::string raw;        // the whole answer text when Answered
    bool timed_out = false; // the stage it got to ended at the time limit
};
// Connects to path, sends the request, reads one answer. timeout_ms at 0 or above bounds the
// whole exchange (a terminal that is stopped or hung answers nothing); below 0 it waits.
Exchange_Result port_exchange(const std::string& path, std::string_view first_line,
                              const Words& words, const std::string* body = nullptr,
                              int64_t timeout_ms = -1);

// The classification of an answer text, with nothing trimmed.
struct Port_Answer {
    bool connected = false; // false: no terminal answered at the path
    bool timed_out = false; // a terminal is there but did not answer in time
    bool ok = false;
    std::string text; // the success text or the failure message
};
Port_Answer port_answer(std::string_view raw);

// The exchange with the usual words for its troubles ("the control port closed", "the answer
// was cut short"), and trailing LFs taken off a success.
Port_Answer port_call_at(const std::string& path, std::string_view first_line, const Words& words,
                         const std::string* body = nullptr, int64_t timeout_ms = -1);

// The first line of a client inside a split: "token " and KIVOTERM_SEND_TOKEN, else "key "
// and KIVOTERM_KEY, else empty.
std::string port_header();

// "kivoterm: MESSAGE" and an LF on standard error.
void print_error(std::string_view message);

} // namespace ctl
