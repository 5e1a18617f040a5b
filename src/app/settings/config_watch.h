// The settings-file watcher: a thread that notices edits of "kivorc" made outside the program
// (by its modification time, every half second) and an old "settings.ini" dropped into the
// configuration folder, and hands the new text to the main thread. Entry points:
// config_watch_start, config_watch_take, config_watch_stop. Covered by
// src/app/settings/test/config_watch_test.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace app {

inline constexpr int config_watch_tick_ms = 500;

struct Config_Watch {
    std::string kivorc_path, legacy_path; // empty without a configuration folder
    std::mutex lock;                      // guards pending
    std::string pending;
    std::atomic<uint8_t> changed{0};
    std::atomic<uint8_t> legacy{0}; // the pending text came from "settings.ini"
    std::atomic<uint8_t> gone{0};   // "kivorc" is no longer there
    std::atomic<uint8_t> stop{0};
    std::mutex stop_lock; // with stop_wake: the stop ends the watcher's wait at once
    std::condition_variable stop_wake;
    void (*wake)() = nullptr; // wakes the main loop after a hand-over
    std::thread thread;
    int tick_ms = config_watch_tick_ms;
    int64_t seen_mtime_ns = 0; // the watcher thread's own
};

// The file's modification time in nanoseconds; 0 when it cannot be had.
int64_t file_mtime_ns(const std::string& path);
// Starts the thread over the two files of config_dir. `loaded_mtime_ns` is the modification
// time of the settings text the program loaded (0 when there was none): an edit made between
// that load and this start is handed over like any later one.
void config_watch_start(Config_Watch& w, const std::string& config_dir, int64_t loaded_mtime_ns,
                        void (*wake)());
// Main thread: takes the pending text when there is one (true), with whether it was the legacy
// file's, and whether "kivorc" went away (then the text is empty).
bool config_watch_take(Config_Watch& w, std::string* text, bool* legacy, bool* gone = nullptr);
// Sets the stop flag and joins the thread (it notices within one tick).
void config_watch_stop(Config_Watch& w);

} // namespace app
