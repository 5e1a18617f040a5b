// Installing the terminal's terminfo entry ("kivoterm", what it adds over xterm-256color) with
// the ncurses compiler tic. Entry points: terminfo_install, terminfo_entry.
// Covered by src/app/program/test/terminfo_test.cpp.
#pragma once

#include <string>

namespace app {

// The entry's source text, byte for byte.
extern const char terminfo_entry[];

// Where the source goes: "kivoterm.terminfo" in the per-user private folder; empty when that
// folder cannot be made safe.
std::string terminfo_source_path();
// Writes the source, runs "tic -x -o ~/.terminfo <source>", removes the source and says how it
// went (standard output on success, standard error otherwise). Never fails the program.
void terminfo_install();

} // namespace app
