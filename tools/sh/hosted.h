// Running a tool command inside the shell process, on a thread of its own, as the shell's
// foreground command; the Ctrl+C and Ctrl+Z handlers such a run needs; the switch that turns
// in-process commands off after a crash. Covered by tools/sh/test/jobs_test.py.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sh/shell.h"

namespace kivosh {

// Runs args[0] (a tool command) with args[1...] on the shell's slots, folder and exported
// variables; false when the run could not be prepared (the caller starts the program instead).
bool hosted_call(Shell& sh, std::vector<std::string>& args, int64_t* status);

// Installs the in-process Ctrl+C and Ctrl+Z handlers for the first user, with the text Ctrl+Z
// writes (at most 256 bytes kept); the last release puts the previous actions back.
void hosted_name_set(std::string_view text);
void hosted_name_release();

// In-process commands are off for the process (a run crashed).
bool tools_off();
// An interactive main shell should offer to restart itself (a run crashed).
bool hosted_restart_offered();
void hosted_restart_clear();

} // namespace kivosh
