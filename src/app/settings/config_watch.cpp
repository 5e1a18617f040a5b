// The settings-file watcher thread and its hand-over to the main thread.
// Covered by src/app/settings/test/config_watch_test.cpp.
#include "src/app/settings/config_watch.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "src/app/platform/platform.h"

namespace app {

namespace {

// Settings files are small; a larger one is not a settings file.
constexpr size_t settings_file_max = 4u << 20;

void hand_over(Config_Watch& w, std::string text, bool legacy) {
    {
        std::lock_guard<std::mutex> held(w.lock);
        w.pending = std::move(text);
        w.gone.store(0);
        if (legacy) w.legacy.store(1);
        w.changed.store(1);
    }
    if (w.wake) w.wake();
}

// One tick's wait, cut short by the stop: the program's end does not wait for the watcher.
void tick_wait(Config_Watch& w) {
    std::unique_lock<std::mutex> held(w.stop_lock);
    w.stop_wake.wait_for(held, std::chrono::milliseconds(w.tick_ms),
                         [&] { return w.stop.load() != 0; });
}

void watch_main(Config_Watch& w) {
    Thread_Start started("config watch");
    int64_t seen = w.seen_mtime_ns;
    while (!w.stop.load()) {
        tick_wait(w);
        if (w.stop.load()) break;
        if (!w.legacy_path.empty()) {
            if (auto text = base::read_file(w.legacy_path, settings_file_max)) {
                ::unlink(w.legacy_path.c_str());
                hand_over(w, std::move(*text), true);
                continue;
            }
        }
        int64_t now = file_mtime_ns(w.kivorc_path);
        if (now == 0 && seen != 0 && !w.kivorc_path.empty() &&
            ::access(w.kivorc_path.c_str(), F_OK) != 0 && errno == ENOENT) {
            // Deleted: the main thread writes it again from the settings in force.
            {
                std::lock_guard<std::mutex> held(w.lock);
                w.pending.clear();
                w.gone.store(1);
                w.changed.store(1);
            }
            if (w.wake) w.wake();
            seen = 0;
        } else if (now != 0 && now != seen) {
            if (auto text = base::read_file(w.kivorc_path, settings_file_max))
                hand_over(w, std::move(*text), false);
            seen = now;
        }
    }
}

} // namespace

int64_t file_mtime_ns(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    return (int64_t)st.st_mtim.tv_sec * 1'000'000'000 + st.st_mtim.tv_nsec;
}

void config_watch_start(Config_Watch& w, const std::string& config_dir, int64_t loaded_mtime_ns,
                        void (*wake)()) {
    // From the text that was loaded, not from what the file holds by now.
    w.seen_mtime_ns = loaded_mtime_ns;
    if (!config_dir.empty()) {
        w.kivorc_path = config_dir + "/kivorc";
        w.legacy_path = config_dir + "/settings.ini";
    }
    w.wake = wake;
    w.stop.store(0);
    w.thread = std::thread([&w] { watch_main(w); });
}

bool config_watch_take(Config_Watch& w, std::string* text, bool* legacy, bool* gone) {
    if (!w.changed.load()) return false;
    std::lock_guard<std::mutex> held(w.lock);
    w.changed.store(0);
    *legacy = w.legacy.exchange(0) != 0;
    const bool deleted = w.gone.exchange(0) != 0;
    if (gone) *gone = deleted;
    *text = std::move(w.pending);
    w.pending.clear();
    return true;
}

void config_watch_stop(Config_Watch& w) {
    {
        std::lock_guard<std::mutex> held(w.stop_lock);
        w.stop.store(1);
    }
    w.stop_wake.notify_all();
    if (w.thread.joinable()) w.thread.join();
}

} // namespace app
