// The per-user event bus: its socket and frames (a 4-byte little-endian length, then one JSON
// object), the broker (`zerk --bus`), the client every script run joins through, the event,
// job and lock built-ins, and the `zerk ps` and `zerk events` commands.
// Covered by tools/zerk/core/test/bus_test.cpp, the fuzz target
// tools/zerk/core/test/bus_fuzz.cpp and the end-to-end tests in tools/zerk/test/bus_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "tools/zerk/core/vm.h"

namespace localchan {
struct Conn;
}

namespace zerk_core {

// A frame's body is at most this long; a longer length ends the connection unread.
inline constexpr uint32_t k_bus_max_frame = 1u << 20;

// The bus socket's path: "<folder>/<ZERK_BUS_NAME or bus>.sock", the folder made ready (0700,
// ours, no link) on the way.
std::string bus_path();
// A text as the frames write it (base/json.h): the broker's reader takes only UTF-8, so an
// ill-formed sequence goes as \ufffd.
inline std::string json_str(std::string_view s) { return base::json_quote(s); }
// Whether an event name fits a pattern in which * stands for any run of bytes.
bool name_fits(std::string_view pattern, std::string_view name);
// Seconds written as digits with at most one point (".5", "10."); false for anything else.
bool parse_secs(std::string_view text, double* secs);
// One frame's body; wait_ms below 0 waits for its length without a limit. False when the
// connection ended, failed or the wait ran out, or the length was above k_bus_max_frame.
bool bus_frame_read(localchan::Conn& c, int64_t wait_ms, std::string* body);
// Sends one frame (length and body in one write).
bool bus_frame_send(localchan::Conn& c, std::string_view body);

// Joins the bus for a script run (unless ZERK_BUS is "off": then null): returns the run's
// client at once, connecting (and starting a broker when none answers) on a thread of its own.
// The script's machine and its workers reach it as Vm::bus; it lives until the process ends.
// `version` goes into the started event. A failure never fails the run.
Bus_Client* bus_join(std::string_view version, std::string_view script_name,
                     const std::vector<std::string>& args);
// Publishes the run's end event and says bye (nothing without a client).
void bus_leave(Bus_Client* client, std::string_view event, int64_t code, std::string_view error,
               int32_t line, std::string_view file, std::string_view command,
               std::string_view reason);
// Runs the `on` blocks for the events their subscriptions hold; false when one failed (its
// error pending). `slot` is a register the collector sees, for the event being handled.
bool bus_pump(Vm* vm, Value* slot);
// How many `on` handlers the script has registered.
int64_t on_handler_count(const Vm* vm);

// `zerk ps` and `zerk events`: the exit code.
int bus_cli(std::string_view word, const std::vector<std::string>& args);
// `zerk --bus`: serves the bus until it has been idle for its idle time.
void bus_broker_main();

// A connection to the bus, starting a broker (`zerk --bus`, detached) when none answers.
localchan::Conn* bus_connect_or_start();

} // namespace zerk_core
