// The headless bench: no window, only a pseudo-terminal and the terminal's parser, with
// "/bin/cat FILE" as the program; one "headless:" line of seconds, reads and megabytes.
// Entry point: bench_headless_run. Covered by src/app/program/test/kivoterm_test.cpp.
#pragma once

#include <string>

namespace app {

// Runs the bench over the file and prints its line on standard output (errors on standard
// error); the process's exit status is 0 whatever happened.
int bench_headless_run(const std::string& file);

} // namespace app
