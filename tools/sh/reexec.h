// Restart with kept state: the state file (folder, variables, aliases, functions, arrays and
// jobs), its escapes, and running the shell's own program again in the same process.
// Covered by tools/sh/test/reexec_test.cpp and tools/sh/test/jobs_test.py.
#pragma once

#include <string>
#include <string_view>

#include "tools/sh/shell.h"

namespace kivosh {

// A newline, a carriage return and a backslash as two bytes each; the inverse.
std::string state_escape(std::string_view s);
std::string state_unescape(std::string_view s);

// The state text of the shell.
std::string reexec_state_write(Shell& sh);
// Applies a state file given with --restore= and deletes it; a file that is not one of the
// shell's own (its name, owner, mode 0600, no link) is neither read nor deleted.
void reexec_state_read(Shell& sh, std::string_view path);
// Whether an open file at path may be taken as this process's state file.
bool state_file_acceptable(std::string_view path, int fd);
// A fresh state file name in TMPDIR (else /tmp) for this process.
std::string reexec_state_path();

// The arguments the process started with, for the restart (earlier --restore= ones left out).
void reexec_remember_args(int argc, char** argv);
// Writes the state and replaces the process image; returns false when that failed (the state
// file is then gone again).
bool reexec(Shell& sh);

} // namespace kivosh
