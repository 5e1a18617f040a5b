// What port and locks share about the processes they show: the pid list, one record per process
// (program, user, executable, folder, start time, whether it is the system's own), the JSON
// members of a record, the local start-time text and the offer to end processes.
// Covered by tools/cmd/test/port_locks_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace kt {

struct Tool_Ctx;

struct Proc_Info {
    int32_t pid = 0;
    std::string program;
    std::string user;
    std::string exe;
    std::string folder;
    int64_t started = 0; // Unix seconds; 0 when the process was not in the sample
    bool system = false; // never ended
    std::string_view reason;
};

using Proc_Table = std::unordered_map<int32_t, Proc_Info>;

// The ids of /proc's entries that are whole decimal numbers of at least 1, in listing order.
std::vector<int32_t> proc_pids();
std::vector<int32_t> proc_pids_at(std::string_view proc_root);
// One record per distinct pid, from one process sample.
Proc_Table proc_infos(std::span<const int32_t> pids);
// As proc_infos over another proc tree (a canned tree in tests), with the own pid given.
Proc_Table proc_infos_at(std::span<const int32_t> pids, std::string_view proc_root, int32_t own);

// The JSON writers: string literals as Proc_Json gives them (bytes past 0x7F as they are);
// "key":value members, with a leading comma unless first (json_field_bool always writes one);
// the members of a record without its braces.
inline constexpr unsigned Proc_Json = base::Json_Bytes_As_Is;
void json_field_str(std::string& b, std::string_view key, std::string_view value, bool first);
void json_field_int(std::string& b, std::string_view key, int64_t value, bool first);
void json_field_bool(std::string& b, std::string_view key, bool value);
void proc_info_json(std::string& b, const Proc_Info& p);

// "YYYY-MM-DD HH:MM:SS" in local time with the present moment's offset; "-" below 1.
std::string started_text(Tool_Ctx& cx, int64_t unix_seconds);
// The calendar date and time of day of a second count, "%04d-%02d-%02dT%02d:%02d:%02dZ".
std::string utc_stamp(int64_t unix_seconds);

// Rows of cells as columns, each cell through shown_text: each cell but the last padded to its
// column's widest (in bytes) plus two blanks, each row ending with a newline.
void append_columns(std::string& out, const std::vector<std::vector<std::string>>& rows);

// Shows the processes to end and the spared ones, asks once (unless yes), signals them (SIGKILL
// with force, else SIGTERM) and waits up to 3 s for them to go. Returns 0, 1 or 2.
int kill_offer(Tool_Ctx& cx, std::span<const Proc_Info> procs, bool yes, bool force);
// Reads one line from the command's standard input: yes when it starts with "y" or "Y".
bool answer_line_yes(Tool_Ctx& cx);

} // namespace kt
