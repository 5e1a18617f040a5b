// Small questions about the system the terminal runs on: the desktop's cursor blink, the name
// of the program that started us, which system owns a folder, memory at a point of start-up,
// and a person's consent typed at a terminal. Entry points: system_blink_ms, parent_process_name,
// fs_owner_of, memtrace, ask_yes_in_terminal. Covered by proc/test/proc_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace proc {

// Half a blink period when the desktop names none, and the bounds of one it names.
inline constexpr int blink_default_ms = 530;
inline constexpr int blink_min_ms = 100;
inline constexpr int blink_max_ms = 2000;

// The cursor blink half-period in milliseconds (0: no blinking), read once per run from the
// desktop's gtk-3.0/settings.ini under the configuration folder.
int system_blink_ms();
// The same from a settings file's text.
int blink_ms_from_settings(std::string_view text);

// The short name of our parent process; empty when unknown.
std::string parent_process_name();

// "Windows", "macOS" or empty (a folder of Linux itself, or unknown).
std::string fs_owner_of(std::string_view folder);
// The same from a file system's type number and the folder's path.
std::string fs_owner_from(uint64_t fs_type, std::string_view folder);

// With KIVOTERM_MEMTRACE set, one line on standard error: the label, the milliseconds since
// start_ns (monotonic) and the program's resident and total size.
void memtrace(std::string_view label, int64_t start_ns);

// True when the person typed "yes" at the terminal (standard input and error both terminals);
// without a terminal the question is refused with a message. Tests (KIVO_TEST and KIVOTERM_HOME
// both set) agree without asking.
bool ask_yes_in_terminal(std::string_view question, int in_fd = 0, int err_fd = 2);

} // namespace proc
