// How a program ended, in words: signal names, why a signal ended a program, crash codes that
// programs report instead of a signal, exit texts, and how long an agent has worked.
// Entry points: signal_name, signal_words, exit_words, exit_text, work_time_text.
// Covered by ctl/test/status_words_test.cpp.
#pragma once

#include <cstdint>
#include <string>

namespace ctl {

// "SIGINT" for 2; "signal 12" for a signal without a name.
std::string signal_name(int64_t signal);
// With shell_status: for 129..159, "killed by NAME (WORDS)" (or without the words when the
// signal has none); else empty. Without: a crash code's "0xC0000005: words", or empty.
std::string signal_words(int64_t status, bool shell_status);
// " (killed by ...)" after "status N", or empty.
std::string exit_words(int64_t status);
// "exit 130 · SIGINT" for 129..159, else "exit N".
std::string exit_text(int64_t status);
// "Working" without a start; "at work M:SS" under an hour, "at work H:MM:SS" from an hour on.
std::string work_time_text(int64_t started_ns, int64_t now_ns);

} // namespace ctl
