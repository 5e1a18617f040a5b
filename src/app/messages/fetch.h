// Fetching job notes from KivoMail through its control program: finding the key and the
// program, one fetch (run the program, read its JSON lines, store new notes, move the cursor),
// the source state it leaves, and the `messages` sub-command. Entry points: msgs_key,
// msgs_ctl_path, msgs_ctl_argv, msgs_fetch_once, messages_main.
// Covered by src/app/messages/test/fetch_test.cpp (against a stand-in control program).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

enum class Msg_Source : uint8_t { Setup = 0, Ok = 1, Away = 2, Off = 3 };

// What a fetch may read of the program's output, and how long it may run.
inline constexpr uint64_t msgs_output_max = 8u << 20;
inline constexpr double msgs_fetch_timeout_s = 20;
inline constexpr size_t msgs_body_max = 262144;

// The key for reading job notes: KivoMail's "notes.key" in the maker folder (not in a test run
// without DUNMARROW_HOME), else the sealed "kivomail.key" of the messages folder.
bool msgs_key(const std::string& folder, std::string* key);
// KIVOTERM_KIVOMAIL_CTL, else (outside a test run) "kivomail-ctl" on PATH when that is an
// absolute path, else empty.
std::string msgs_ctl_path();
// The program, the script of KIVOTERM_KIVOMAIL_CTL_SCRIPT when set, then the arguments.
std::vector<std::string> msgs_ctl_argv(const std::vector<std::string>& args);

// Asks KivoMail once and stores what is new; gives the note (empty on success).
std::string msgs_fetch_once(const std::string& folder, int64_t* count, Msg_Source* source);

// `kivoterm messages connect|fetch`; args hold the words after "messages".
int messages_main(const std::vector<std::string>& args);

} // namespace app
