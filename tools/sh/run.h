// Running shell text in the current shell, one top-level command line at a time, and the
// completeness test the line readers ask before running anything; start-up, the script and
// standard-input runners and the one way the process ends.
// run_text.cpp: run_text, text_complete. main.cpp: the rest.
// Covered by tools/sh/test/run_test.cpp and main_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tools/sh/shell.h"

namespace kivosh {

// Parses and runs text line by line; a syntax error stops it (and ends a non-interactive
// shell). `prefix` goes before "Syntax error: " ("eval: " for eval). Gives the last status.
// While a line runs, `Shell::running_tree` holds its tree: whatever keeps nodes of the line
// past its run (a function definition, a task's shell copy) keeps a reference to that tree;
// otherwise the next line reuses the line's memory.
int64_t run_text(Shell& sh, std::string_view text, int64_t first_line, std::string_view prefix);
// The same for a text already in a tree of its own (a script file, or a text given away).
int64_t run_tree(Shell& sh, Tree_Ref tree, int64_t first_line, std::string_view prefix);

// True when text needs no more input: complete, or a real syntax error to report when run.
bool text_complete(std::string_view text, Dialect mode);

// The process entry: start-up of a shell served by `services`, then exactly one runner; never
// returns.
[[noreturn]] void main(int argc, char** argv, char** envp, const Shell_Services& services);

// Start-up steps: the process environment as exported variables (names of letters, digits
// and `_` only), then the default variables and PWD.
void import_environment(Shell& sh, char** envp);
void set_defaults(Shell& sh);

// From the first loop a shell runs (or its first interactive line, or the first tool command
// run in the process) on, memory freed at the top of the heap stays with the process: a loop
// that builds a long string frees and takes back the same blocks on every pass, and giving
// them to the system each time costs two system calls a pass. Not at start: the settings are
// written into the C library's own data, a page a start that runs no loop would copy for
// nothing.
void heap_keep_for_loops();

// Reads standard input one complete command at a time and runs each complete command as soon as it
// is read.
void run_stdin(Shell& sh);

// Runs the EXIT trap, applies the broken-pipe status and ends the process with the status.
[[noreturn]] void memtrack_exit(Shell& sh);

// The text after the last "/" or "\" of a path.
std::string_view base_name(std::string_view path);
// "ksh", "ksh.exe", "ksh93" or "ksh93.exe", in any letter case.
bool is_ksh_name(std::string_view name);
bool shebang_is_bash(std::string_view text);
bool shebang_is_ksh(std::string_view text);

// Interactive start: puts the folder of the tool program in front of PATH when the tool sits
// beside the shell program.
void our_commands_first(Shell& sh);

// Whether the process environment held PS1 when the interactive loop started.
bool ps1_given();

// getenv, with an empty value counted as unset.
const char* env_nonempty(const char* name);
// mkdir -p, each folder it makes private (0700).
void make_private_dirs(const std::string& path);

} // namespace kivosh
