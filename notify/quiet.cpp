// Whether the desktop silences notifications, asked of GNOME's settings and of the session's
// notification service on a thread of its own, so that the asking side never waits.
// Covered by notify/test/notify_test.cpp.
#include "base/utf8.h"
#include "notify/notify.h"
#include "proc/proc.h"

namespace notify {

namespace {

// The programs print a word or two; nothing longer is kept.
constexpr size_t output_max = 4096;

// The program's trimmed output when it exited with status 0; its errors (a settings backend's
// warning) are no part of the answer.
bool answer(const std::vector<std::string>& argv, std::string* out) {
    std::string text;
    if (proc::run_captured(argv, &text, false, output_max) != 0) return false;
    *out = std::string(base::utf8_trim_white_space(text));
    return true;
}

} // namespace

bool quiet_probe() {
    std::string out;
    if (answer(
            {"timeout", "2", "gsettings", "get", "org.gnome.desktop.notifications", "show-banners"},
            &out) &&
        out == "false")
        return true;
    return answer({"timeout", "3", "gdbus", "call", "--session", "--timeout", "2", "--dest",
                   "org.freedesktop.Notifications", "--object-path",
                   "/org/freedesktop/Notifications", "--method",
                   "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Notifications",
                   "Inhibited"},
                  &out) &&
           out.find("true") != std::string::npos;
}

bool quiet_ask(Quiet_State& q, int64_t now_ns) {
    bool idle = false;
    if (now_ns - q.last_start > quiet_probe_every_ns &&
        q.probing.compare_exchange_strong(idle, true)) {
        q.last_start = now_ns;
        detached_start([&q] {
            q.quiet.exchange(quiet_probe());
            q.probing.exchange(false);
        });
    }
    return q.quiet.load();
}

} // namespace notify
