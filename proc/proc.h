// Starting other programs: `spawn` a child with chosen arguments, environment, folder and
// standard descriptors, or `spawn_detached` a program that is no child of ours at all.
// Entry points: spawn, spawn_detached, cstrings, find_program. Covered by proc/test/proc_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/arena.h"

namespace proc {

// Used when the environment names no search path (or an empty one).
inline constexpr std::string_view default_search_path = "/usr/bin:/bin";
// Descriptors closed in a detached program: 3 up to the open-file limit, at most this.
inline constexpr long detached_fd_limit = 65536;

// A null-terminated array of NUL-terminated copies, as exec and spawn take them.
struct Cstrings {
    char** v = nullptr;
    int64_t count = 0; // strings, not counting the final null
};
Cstrings cstrings(std::span<const std::string> items, base::Arena& arena);

// Starts argv[0] (looked up on the search path as find_program does, unless it holds a "/")
// with argv. `env` nullptr means this process's environment; `dir` empty stays in our folder;
// each descriptor -1 inherits ours, else it becomes the child's 0, 1 or 2. The child starts with
// no blocked signals and default dispositions. True with *pid set when the child was started;
// false with *pid = 0 otherwise (a program that cannot be found fails here). The caller owns
// the child.
bool spawn(std::span<const std::string> argv, const std::vector<std::string>* env,
           std::string_view dir, int fd_in, int fd_out, int fd_err, pid_t* pid);

// Starts argv in a new session with standard descriptors on /dev/null and no other inherited
// descriptors, in folder `dir` (empty: ours); it is reparented away from us and never waited
// for. False only for an empty argv or when no process could be made; a program that cannot run,
// or a folder that cannot be entered, ends with status 127 unseen.
bool spawn_detached(std::span<const std::string> argv, std::string_view dir = {});

// The fork-and-exec road of spawn, taken where the C library cannot change folder in a spawn.
// Same contract, except that a program found on the search path that then fails to run is a
// started child that ends with status 127.
bool spawn_forked(std::span<const std::string> argv, const std::vector<std::string>* env,
                  std::string_view dir, int fd_in, int fd_out, int fd_err, pid_t* pid);

// In a child between fork and exec: every signal back to its default action and none blocked,
// so what our process ignores or blocks (SIGPIPE, SIGTERM) does not reach the program.
// Async-signal-safe.
void child_signals_default();

// The path spawn runs for name: name itself when it holds a "/"; else the first element of
// the search path (the last "PATH=" entry of env, else our PATH; empty or missing gives
// default_search_path) where "<element>/<name>" may be executed. An empty element is the
// current folder and a relative one lies in it; both are given back as absolute paths, so a
// spawn into another folder runs the file that was found. Empty when nothing is found.
std::string find_program(std::string_view name, const std::vector<std::string>* env);

// Runs argv (argv[0] looked up on the search path) with standard input on /dev/null and waits
// for it, keeping its output (and, with `errors_too`, its errors) up to `output_max` bytes.
// Its exit status (128 + the signal that ended it), or run_not_started.
inline constexpr int run_not_started = -1;
int run_captured(std::span<const std::string> argv, std::string* out, bool errors_too,
                 size_t output_max);

} // namespace proc
