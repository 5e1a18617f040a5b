// The terminal program's main procedure: it decides what the process is (media helper, a
// sub-command, the session host, the headless bench or the window program), prepares the
// process, starts the window program's parts in their order, runs the main loop until a quit
// is asked for (SIGTERM included) and takes everything down again in order.
// Entry points: app_main, main_loop, app_shutdown, sigterm_wait, main_wake, flag_raise.
// Covered by src/app/test/start_test.cpp and src/app/test/kivoterm_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "src/app/cmdline.h"
#include "src/app/config_watch.h"
#include "src/app/ctl_port.h"
#include "src/app/host_restart.h"
#include "src/app/settings_desc.h"
#include "src/app/subsystems.h"
#include "src/app/win.h"
#include "term/host/link.h"

namespace app {

// What start-up decides and the features read.
struct Start_State {
    bool fresh_start = false;    // the saved session is neither read nor written, this run only
    bool quit_requested = false; // main thread only: the loop ends after this pass
    std::atomic<uint8_t> sigterm_seen{0};
    // The session host's mode: SIGINT and SIGHUP end it in order, as SIGTERM does; the signal
    // it was sent (0: none yet).
    std::atomic<uint8_t> host_mode{0};
    std::atomic<int> stop_signal{0};
    std::string start_folder; // the first split's folder; empty: the default
    Start_Agent agent;
    Start_Tab tab;
    Command_Id startup_command = Command_Id::None;
    std::string from_file, workspace_name;
    bool overlay = false;
    bool pipe_watch = false;
    bool stderr_kept = true;
    std::string host_socket_override; // the session host's path in a development or test run
    int64_t start_ns = 0;
};

// The window system as the loop uses it: GLFW in the program, a stand-in in tests.
struct Window_System {
    bool (*init)() = nullptr;
    void (*wait)(double seconds) = nullptr;
    // As wait, also ending when one of the count descriptors can be read (ready[i] set for
    // each that can, or may: 1 is always safe); none where the window system's events come
    // through no descriptor this program can watch.
    // look_until_ns (monotonic; 0: none): until then the wait looks without sleeping, as an
    // answer to input just written is due on one of fds.
    void (*wait_watching)(double seconds, const int* fds, int count, uint8_t* ready,
                          int64_t look_until_ns) = nullptr;
    void (*poll)() = nullptr;
    // Looks for the window system's next events without sleeping until one comes or until_ns
    // (monotonic) passes, and hands out what came.
    void (*look)(int64_t until_ns) = nullptr;
    void (*post_empty)() = nullptr; // safe from any thread
    void (*terminate)() = nullptr;
    bool (*shift_held)() = nullptr; // at start, on X11
};
// GLFW's.
Window_System glfw_window_system();

struct App {
    Start_State st;
    Command_Line cl;
    Subsystems sub;
    Window_System ws;
    Settings_Ctx settings;
    Ctl_Port ctl;
    Config_Watch watch;
    bool watch_started = false;
    int64_t settings_loaded_mtime_ns = 0; // of the settings file read at start
    Wins wins;                            // the windows, tabs and splits
    std::string exe_path;                 // the program's own file, resolved at start
    term::Host_Links links;               // the link to the session host
    std::thread host_warm;                // finds or starts the host at start
    std::thread startup;                  // the start-up worker
    std::thread fonts_ahead; // the terminal font family, read beside the window's start
    Host_Moves moves;        // the session host moved to this build
    int64_t passes = 0;      // passes of the main loop so far
    bool first_frame_seen = false;
    // The test hang: once, S seconds of sleep on the main thread (KIVOTERM_HANG_TEST).
    double hang_test_s = 0;
    int64_t hang_test_ref_ns = 0;
    bool hang_test_done = false;
};

// The whole program: the exit code is the result.
int app_main(int argc, char** argv);
// The same with given parts and window system (tests give their own).
int app_main_with(App& app, int argc, char** argv);

// Runs passes until a quit is asked for.
void main_loop(App& app);
// What every frame does for start-up's own parts: SIGTERM into a quit, control requests
// served, settings-file edits applied, the first frame noted.
void frame_duties(App& app);
// The same one at a time, at their places in the window program's frame.
void frame_sigterm(App& app);
void frame_settings(App& app);
void frame_control(App& app);
// Takes the window program down in order, after the loop ended; answers the exit code.
int app_shutdown(App& app);

// The signal waiter's body: waits for SIGTERM, SIGINT and SIGHUP (blocked in every thread).
// SIGTERM raises sigterm_seen and wakes the loop; in the session host's mode every one of the
// three is stored in stop_signal; otherwise SIGINT and SIGHUP end the program as they would
// by default.
void sigterm_wait(App* app);
// Wakes a main loop blocked in its wait; safe from any thread, a no-op before the window
// system is up.
void main_wake();
// Exchanges the byte with 1 and answers the old value.
uint8_t flag_raise(std::atomic<uint8_t>* flag);

// The folder a development run keeps its files in: "dev-home" in the build folder when the
// program's file lies within at most six folders of a source tree (which holds
// "src/app/main.cpp"); empty otherwise.
std::string development_home(const std::string& exe_path);

} // namespace app
