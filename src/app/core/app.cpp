// Small procedures on the program's records (app.h): waking the main loop from any thread, the
// flag exchange the signal waiter uses, and the shells' versions as the start-up worker finds
// them. Covered by src/app/program/test/start_test.cpp.
#include <atomic>

#include "src/app/core/app.h"

namespace app {

namespace {

// The window system's wake, once it is up; main_wake is a no-op before.
std::atomic<void (*)()> wake_proc{nullptr};

} // namespace

void main_wake() {
    if (auto wake = wake_proc.load()) wake();
}

void main_wake_set(void (*wake)()) { wake_proc.store(wake); }

uint8_t flag_raise(std::atomic<uint8_t>* flag) { return flag->exchange(1); }

std::string shell_version_of(const Shell_Versions& v, std::string_view name) {
    std::lock_guard<std::mutex> hold(v.lock);
    for (const auto& [n, version] : v.by_name)
        if (n == name) return version;
    return {};
}

bool scroll_precise(double y, double now, double* last_fraction_time) {
    if (y != 0 && std::fabs(y - std::round(y)) > 0.001) {
        *last_fraction_time = now;
        return true;
    }
    double last = *last_fraction_time;
    return last >= 0 && last <= now && now - last < 0.3;
}

} // namespace app
