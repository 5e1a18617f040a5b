// The terminal program's command line: the order in which its words are examined, every option
// and sub-command, and the texts of --version and --help. Deciding needs the running terminal
// only for --action and --tab (each asks it first and starts a window only when none answered),
// which reach it through the hooks of Cmdline_Env. Entry points: cmdline_decide, version_text_of,
// help_text. Covered by src/app/program/test/cmdline_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/command_line.h"
#include "src/app/port/port.h"

namespace app {

// How deciding reaches outside the process.
struct Cmdline_Env {
    Port_Answer (*port_call)(std::string_view first_line,
                             const std::vector<std::string>& words) = nullptr;
    std::string (*parent_name)() = nullptr;                  // the parent process's short name
    std::string (*port_header)() = nullptr;                  // "token ..." or "key ..." or empty
    std::string (*split_env)() = nullptr;                    // KIVOTERM_SPLIT
    std::string (*absolute)(std::string_view dir) = nullptr; // a folder made absolute
};

// The words after the program name, decided. Never fails: unknown words are passed over.
Command_Line cmdline_decide(const std::vector<std::string>& words, const Cmdline_Env& env);
// The environment of the running process (the control port, /proc, the environment).
Cmdline_Env cmdline_env();

// "KivoTerm 1.0.1  <web page>\nBuilt with <tag> (KivoTerm <revision>, kivolib <revision>)\n"
std::string version_text_of();
std::string help_text();

// The command an action name stands for; None for an unknown name.
Command_Id action_command(std::string_view name);

} // namespace app
