// kivotool's entry: chooses the command from the program name or the first argument, answers the
// tool's own options (--help, --list, --version, --install) and runs the command as the process.
// Covered by tools/cmd/test/entry_test.cpp.
#pragma once

#include <span>
#include <string_view>

namespace kt {

struct Tool_Ctx;

// The whole program; returns the exit status (a broken pipe may end the process by SIGPIPE).
int tool_main(int argc, char** argv);

// The tool's help text, to standard output.
void multi_help(Tool_Ctx& cx);
// --install DIR: a symbolic link per command in DIR. Returns the exit status.
int install_links(Tool_Ctx& cx, std::span<const std::string_view> args);

} // namespace kt
