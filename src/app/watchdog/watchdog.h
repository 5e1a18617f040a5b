// The watchdog: a background thread of the window program and of the session host that
// notices one of the process's threads keeping a core busy for a long time and writes it up
// (a sentence on standard error, a "watchdog" raw record in the crash folder, a line for
// `ctl watchdog`); it never stops or disturbs the busy thread.
// Entry points: watchdog_start, watchdog_end, watchdog_text, wd_settings, wd_name_this_thread,
// wd_update. Covered by src/app/watchdog/test/watchdog_test.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct App;

struct Wd_Thread {
    int64_t cpu_ns = 0, sampled_ns = 0;
    int64_t busy_cpu_ns = 0; // 0: no busy stretch open
    int64_t busy_since_ns = 0;
    bool reported = false;
    float share = 0; // of one core between the last two samples
    std::string name;
    bool seen = false;
};

struct Wd_Sample {
    int64_t tid = 0;
    std::string_view name;
    int64_t cpu_ns = 0;
};

struct Wd_Settings {
    std::string mode; // "report" or "off"
    int limit_s = 120;
};

// One round over the threads' samples at `now_ns`: entries added, busy stretches opened and
// closed, vanished threads dropped; the threads newly past the limit, in sample order.
std::vector<int64_t> wd_update(std::map<int64_t, Wd_Thread>& threads,
                               std::span<const Wd_Sample> samples, int64_t now_ns, int limit_s,
                               int64_t self_tid);
// The mode and the limit from the settings text (and, in test homes, the environment).
Wd_Settings wd_settings_from(std::string_view settings_text);
Wd_Settings wd_settings();

// The App's watchdog started (once) and ended; it samples every thread of the process.
void watchdog_start(App& app, bool host);
void watchdog_end(App& app);
// The status text of `ctl watchdog`.
std::string watchdog_text(App& app);
// The calling thread's kernel name, cut to 15 bytes.
void wd_name_this_thread(std::string_view name);

} // namespace app
