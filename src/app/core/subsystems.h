// What start-up, the main loop and shutdown call of the program's other parts: one narrow
// record of procedures per part. program/subsystems_wired.cpp fills it with the built parts;
// tests fill it with recorders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "src/app/core/loop.h"

namespace app {

struct App;
using Words = std::vector<std::string>;

// Sessions, pseudo-terminals and the session host.
struct Host_Api {
    int (*host_run)(App&, const std::string& resume_file) = nullptr; // the session host's body
    int (*carry_check)(const std::string& carry_file) = nullptr;     // exit code; 0: can resume
    std::string (*program_find)(std::string_view agent) = nullptr;   // empty: not found
    uint8_t (*agent_kind)(std::string_view agent) = nullptr;
    void (*splits_stop)(App&) = nullptr; // every split's session stopped, threads joined
    void (*link_retire)(App&) = nullptr; // the link to the session host closed
};

// The crash reporter, hang detector and crash-report offer.
struct Crash_Api {
    // Arms the reporter; answers whether standard error stays on the terminal.
    bool (*install)(App&, const Words& args) = nullptr;
    // The exit code when it returns; arg_count: the arguments after the program's name.
    int (*crash_test)(App&, std::string_view kind, size_t arg_count) = nullptr;
    void (*offer_start)(App&) = nullptr;
    // Its threads stopped and joined, before the process's end takes the libraries they use.
    void (*offer_stop)(App&) = nullptr;
    // Whether the crash-report page is up, and whether the offer is still looking for a report.
    void (*offer_poll)(App&, bool* card_up, bool* scanning) = nullptr;
    void (*hang_start)(App&, double threshold_s) = nullptr;
    void (*hang_beat)(App&, bool idle) = nullptr;
    // The heartbeat alone, idle left as it is (callbacks that run frames inside the wait).
    void (*hang_alive)(App&) = nullptr;
    void (*hang_stop)(App&) = nullptr;
};

// The leak tracker: switched on at start; its report at the process's very end (once the
// program's records are destroyed), which answers the exit code it asks for (70 after leaks
// or misuse, 0 otherwise).
struct Leaks_Api {
    void (*init)() = nullptr;
    int (*report)() = nullptr;
};

// Windows, tabs, splits and their saved state; the frame.
struct Windows_Api {
    void (*state_load)(App&) = nullptr;     // "session.ini": start folder, saved windows
    bool (*win_start)(App&) = nullptr;      // the first window; false: none could be made
    void (*layout_restore)(App&) = nullptr; // tabs and the first split
    void (*splits_start)(App&) = nullptr;   // every split but the first
    void (*callbacks_set)(App&) = nullptr;  // window-system callbacks and cursors
    void (*other_windows)(App&) = nullptr;  // further saved windows opened
    void (*show)(App&) = nullptr;           // the first window shown
    void (*session_save)(App&) = nullptr;   // "session.ini" and the jobs
    void (*hide_all)(App&) = nullptr;
    void (*frame)(App&) = nullptr;         // one pass of every feature's tick and drawing
    bool (*frames_wanted)(App&) = nullptr; // split output or changes not yet drawn
    // What the windows and splits publish for the idle wait (into the given lists).
    void (*loop_state)(App&, std::vector<Loop_Window>*, std::vector<Loop_Split>*) = nullptr;
};

// The renderer and what draws with it (glyphs, emoji, views).
struct Render_Api {
    bool (*start)(App&, std::string* log_line) = nullptr; // false: no candidate started
    void (*fonts_start)(App&) = nullptr;                  // glyph store, emoji, fallbacks
    void (*views_init)(App&) = nullptr;
    void (*views_destroy)(App&) = nullptr;
    void (*glyph_trace)(App&) = nullptr; // the glyph statistics line (KIVOTERM_MEMTRACE)
    Loop_Renderer (*state)(App&) = nullptr;
    void (*stop)(App&) = nullptr;
};

// The features started after the windows and ended at shutdown.
struct Features_Api {
    void (*effects_register)(App&) = nullptr;
    void (*prompt_files_write)(App&) = nullptr;
    void (*fonts_ahead)(App&) = nullptr;         // the font family's load, before the window system
    void (*startup_worker)(App&) = nullptr;      // font chains, shells, the first split's program
    void (*startup_worker_join)(App&) = nullptr; // its end waited for
    void (*notices_init)(App&) = nullptr;
    void (*account_begin)(App&) = nullptr;
    void (*workers_start)(App&) = nullptr; // jump, history and history-panel workers
    void (*watchdog_start)(App&) = nullptr;
    void (*watch_end)(App&) = nullptr;      // shares and watches of friends' terminals
    void (*panels_free)(App&) = nullptr;    // chat, queues, pop-ups, piped-input files
    void (*rules_save_end)(App&) = nullptr; // "triggers.json" written, rules freed
    void (*features_end)(App&) = nullptr;   // jobs, activity, watchdog, ... notifier
    // The cloud client and every thread of the account joined, while what they use lives.
    void (*account_end)(App&) = nullptr;
    void (*history_panel_end)(App&) = nullptr;
    void (*workers_stop)(App&) = nullptr;
};

// A sub-command's body: its words in, its exit code out.
using Sub_Main = int (*)(App&, const Words& args);
struct Sub_Command {
    const char* word;
    Sub_Main main;
};

struct Subsystems {
    Host_Api host;
    Crash_Api crash;
    Leaks_Api leaks;
    Windows_Api windows;
    Render_Api render;
    Features_Api features;
    std::vector<Sub_Command> commands;
    int (*media_helper_main)() = nullptr;
    int (*bench_headless)(App&, const std::string& file) = nullptr;
};

// Every part as this build has it (program/subsystems_wired.cpp).
Subsystems subsystems_of_this_build();

} // namespace app
