// The start-up worker: the slow chores of start-up (the terminal font family, the shells list,
// the session host's command with its private program copy, the update waiter, the first
// split's start) on one named thread while the main thread chooses and starts the renderer;
// and the grid rule that turns a window's pixels into columns and rows. Entry points:
// fonts_ahead_start, fonts_ahead_join, startup_worker_start, startup_worker_join, host_command_set,
// host_program_prepare, grid_size_for_window. Covered by src/app/test/startup_worker_test.cpp and
// src/app/test/kivoterm_window_test.cpp (the first frame before a slow first-split start).
#pragma once

#include <cstdint>
#include <string>

#include "src/app/windows.h"

namespace app {

struct App;

// What the grid of a window depends on besides its cells and pixels.
struct Grid_Rules {
    float scale = 1;             // the window's interface scale
    int64_t padding = 0;         // the padding setting
    int64_t border_width = 1;    // the border-width setting
    bool window_outline = false; // the window-outline setting is not off
    bool flush = false;          // the window's flush flag
    bool split_outline = false;  // the split-outline setting is not off
    bool split_gap = false;      // the layout's split-gap flag
    bool scrollbar_always = false;
    bool strip = false; // the layout's strip flag
};
// Columns and rows (each at least 1) for a framebuffer of fb_w x fb_h pixels and cells of
// cell_w x cell_h.
Grid_Size grid_size_for_window(int cell_w, int cell_h, int fb_w, int fb_h, const Grid_Rules& r);

// The name of the host program's copy for a program file of that size and modification time.
// Starts the thread that asks each shell of the copy for its version, in list order, and files
// those found; it runs detached.
void shell_versions_start(std::vector<Shell_Entry> shells, std::shared_ptr<Shell_Versions> into);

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
// Called by the first split's start thread before the program starts: a test run may hold it
// there until the file KIVOTERM_TEST_FIRST_SPLIT_WAIT names exists (at most 60 s).
void first_split_hold();
// Waits for the worker's end: from then on the fonts, the shells and the host's command are
// complete.
void startup_worker_join(App& app);

} // namespace app
