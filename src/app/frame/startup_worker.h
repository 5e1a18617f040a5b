// The start-up worker: the slow chores of start-up (the terminal font family, the shells list,
// the session host's command with its private program copy, the update waiter, the first
// split's start) on one named thread while the main thread chooses and starts the renderer.
// Entry points: fonts_ahead_start, fonts_ahead_join, startup_worker_start,
// startup_worker_join, host_command_set, host_program_prepare. Covered by
// src/app/frame/test/startup_worker_test.cpp and
// src/app/program/test/kivoterm_window_pictures_test.cpp (the first frame before a slow first-split
// start).
#pragma once

#include <cstdint>
#include <string>

#include "src/app/windows/manage.h"

namespace app {

struct App;

// Starts the thread that asks each shell of the list for its version, in list order, and files
// those found; it runs detached.
void shell_versions_start(std::vector<Shell_Entry> shells, std::shared_ptr<Shell_Versions> into);

// The name of the host program's copy for a program file of that size and modification time.
std::string host_copy_name(uint64_t size, uint64_t mtime_ns);
// The program the session host runs: the private copy of exe in cache_dir (made when it is not
// there, other copies removed), or exe itself when no copy can be made or exe cannot be read.
std::string host_program_prepare(const std::string& exe, const std::string& cache_dir);
// The session host's command: the host program and "--host", with the tools folder when this
// program has one beside it; in a test home that asks for no host, a program that does not
// exist. Empty when the program's own file is not known.
void host_command_set(App& app);

// Starts reading the terminal font family on a thread of its own, before the window system
// starts (which waits on the display for tens of milliseconds); the worker takes what it read.
void fonts_ahead_start(App& app);
// Waits for that read, when one was started.
void fonts_ahead_join(App& app);
// Starts the worker (after the recorder, which the first split must find running); when no
// thread can be had its chores run here.
void startup_worker_start(App& app);
// Waits for the worker's end: from then on the fonts, the shells and the host's command are
// complete.
void startup_worker_join(App& app);

} // namespace app
