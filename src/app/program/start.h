// The terminal program's main procedure: it decides what the process is (media helper, a
// sub-command, the session host, the headless bench or the window program), prepares the
// process, starts the window program's parts in their order, runs the main loop until a quit
// is asked for (SIGTERM included) and takes everything down again in order.
// Entry points: app_main, main_loop, app_shutdown, sigterm_wait.
// Covered by src/app/program/test/start_test.cpp and src/app/program/test/kivoterm_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "src/app/core/app.h"

namespace app {

// The whole program: the exit code is the result.
int app_main(int argc, char** argv);
// The same with given parts and window system (tests give their own).
int app_main_with(App& app, int argc, char** argv);

// Runs passes until a quit is asked for.
void main_loop(App& app);
// Takes the window program down in order, after the loop ended; answers the exit code.
int app_shutdown(App& app);

// The tab that --tab (with no running terminal to take it) or --title asked for, applied to the
// restored or new first window's tabs: its title, colour, pin and program.
void tab_startup_apply(App& app);

// The signal waiter's body: waits for SIGTERM, SIGINT and SIGHUP (blocked in every thread).
// SIGTERM raises sigterm_seen and wakes the loop; in the session host's mode every one of the
// three is stored in stop_signal; otherwise SIGINT and SIGHUP, and in a client sub-command
// SIGTERM too, end the program as they would by default.
void sigterm_wait(App* app);

// The folder a development run keeps its files in: "dev-home" in the build folder when the
// program's file lies within at most six folders of a source tree (which holds
// "src/app/program/main.cpp"); empty otherwise.
std::string development_home(const std::string& exe_path);

} // namespace app
