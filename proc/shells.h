// The programs a new split can start: the login shell, the well-known shells on the search
// path, those of /etc/shells, the coding agent when installed, and kivosh first when it lies in
// the tools folder; and their versions. Entry points: shells_find, login_shell, shell_version,
// shell_version_text. Covered by proc/test/proc_test.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace proc {

struct Shell_Choice {
    std::string name; // shown and stored in the shell setting
    std::string path;
    std::vector<std::string> args;
};

// Where the list comes from; shells_find_sources gives the system's.
struct Shells_Sources {
    std::string login_shell;             // the password entry's shell; empty when none
    std::vector<std::string> search_env; // holds the PATH= entry the names are looked up in
    std::string shells_file;             // normally /etc/shells
    std::string agent_path;              // the coding agent's program; empty when not installed
    bool agent_test_model = false;       // tests run the agent on its small model
    std::string tools_dir;               // empty when unknown
};
Shells_Sources shells_find_sources(std::string_view tools_dir, std::string_view agent_path);

// The list, each name once (the first path offered for a name wins).
std::vector<Shell_Choice> shells_find(const Shells_Sources& src);
// The shell of the effective user's password entry; empty when there is none.
std::string login_shell();

// Runs the shell with "--version" and reads its version; empty for a shell that is not asked
// (only zsh, ksh, bash, fish and tcsh are), fails, or names none.
std::string shell_version(const Shell_Choice& shell);
// The version in the first line of a shell's "--version" output: the first word, with its
// leading and trailing ",", "(" and ")" taken off, that begins with a digit.
std::string shell_version_text(std::string_view output);

} // namespace proc
