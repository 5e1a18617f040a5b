// The watchdog thread: rounds over /proc/self/task, the busy-stretch rule, the reports and the
// status text. Covered by src/app/watchdog/test/watchdog_test.cpp.
#include "src/app/watchdog/watchdog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "base/file.h"
#include "base/number.h"
#include "base/text.h"
#include "crash/devavuver.h"
#include "crash/report.h"
#include "src/app/core/app.h"
#include "src/app/platform/folders.h"
#include "src/app/settings/change.h"

namespace app {

namespace {

constexpr int64_t default_step_ms = 5000;
constexpr size_t found_max = 20;
constexpr int limit_default = 120, limit_min = 30, limit_max = 3600;

struct Wd_Found {
    int64_t when_ns = 0, tid = 0;
    std::string name;
    int limit_s = 0;
    int frames = 0; // no stack of the busy thread is captured
    std::string path;
};

} // namespace

// The App's watchdog: its sampling thread and what it found.
struct Watchdog {
    std::mutex mu;
    bool host = false;
    std::map<int64_t, Wd_Thread> threads;
    std::vector<Wd_Found> found;
    std::thread thread;
    std::thread spin;
    std::atomic<bool> stop{false};
    std::condition_variable woken; // the end, told to the sleeping sampler
    int limit_s = limit_default;
    std::string mode;
    int64_t self_tid = 0;
    ~Watchdog();
};

namespace {

Watchdog& wd(App& app) { return held_get(app.watchdog); }

// The sampler (and the test's spinning thread) told to end and joined, what they found
// dropped.
void wd_stop(Watchdog& w) {
    if (!w.thread.joinable()) return;
    {
        std::lock_guard hold(w.mu);
        w.stop.exchange(true);
    }
    w.woken.notify_all();
    w.thread.join();
    if (w.spin.joinable()) w.spin.join();
    std::lock_guard hold(w.mu);
    w.threads.clear();
    w.found.clear();
}

bool test_home() {
    const char* t = getenv("KIVO_TEST");
    const char* h = getenv("KIVOTERM_HOME");
    return (t && *t) || (h && *h);
}

// A decimal number of the environment, 0 when absent or not one (or past a second count).
int64_t env_int(const char* name) {
    int64_t v = 0;
    const char* e = getenv(name);
    return e && base::parse_decimal(e, &v) && v <= INT32_MAX ? v : 0;
}

struct Sampled {
    std::vector<std::string> texts; // the stat files, which the samples' names point into
    std::vector<Wd_Sample> samples;
};

Sampled wd_threads() {
    Sampled s;
    const long ticks = std::max(1L, sysconf(_SC_CLK_TCK));
    DIR* d = opendir("/proc/self/task");
    if (!d) return s;
    std::vector<int64_t> tids;
    while (dirent* e = readdir(d)) {
        int64_t tid = 0;
        if (base::parse_decimal(e->d_name, &tid) && tid > 0) tids.push_back(tid);
    }
    closedir(d);
    s.texts.reserve(tids.size());
    for (int64_t tid : tids) {
        auto text = base::read_file("/proc/self/task/" + std::to_string(tid) + "/stat", 4096);
        if (!text) continue;
        s.texts.push_back(std::move(*text));
        std::string_view t = s.texts.back();
        const size_t open = t.find('('), close = t.rfind(')');
        if (open == std::string_view::npos || close == std::string_view::npos || close < open)
            continue;
        std::vector<std::string_view> fields;
        for (size_t at = close + 1; at < t.size();) {
            while (at < t.size() && (t[at] == ' ' || t[at] == '\n' || t[at] == '\t')) ++at;
            size_t end = at;
            while (end < t.size() && t[end] != ' ' && t[end] != '\n' && t[end] != '\t') ++end;
            if (end > at) fields.push_back(t.substr(at, end - at));
            at = end;
        }
        if (fields.size() < 13) continue;
        int64_t user = 0, sys = 0;
        base::parse_decimal(fields[11], &user);
        base::parse_decimal(fields[12], &sys);
        s.samples.push_back({tid, t.substr(open + 1, close - open - 1),
                             int64_t(double(user + sys) / double(ticks) * 1e9)});
    }
    return s;
}

std::string wd_os() {
    utsname u = {};
    if (uname(&u) != 0) return "Linux";
    return std::string(u.sysname) + " " + u.release;
}

// The raw record of one report; its path.
std::string wd_write_raw(const std::string& sentence, bool host) {
    const std::string dir = devavuver::dir_for(host ? devavuver::Crash_Program::Host
                                                    : devavuver::Crash_Program::Terminal);
    make_folders(dir);
    const time_t now = time(nullptr);
    tm t = {};
    gmtime_r(&now, &t);
    const std::string path =
        dir + base::str_printf("/crash-%04d%02d%02d-%02d%02d%02d-%d-watchdog.raw", t.tm_year + 1900,
                               t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                               int(getpid()));
    std::string program = crashreport::program_name();
    if (host) program += " --host";
    std::string text = "crashreport-raw 1\n";
    auto line = [&](const char* key, std::string_view value) {
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        text += std::string(key) + ": " + std::string(value) + "\n";
    };
    line("product", "KivoTerm");
    line("version", "1.0.1");
    line("program", program);
    line("platform", "linux");
    line("os", wd_os());
    line("arch", "amd64");
    line("time", base::str_printf("%04d-%02d-%02dT%02d:%02d:%02dZ", t.tm_year + 1900, t.tm_mon + 1,
                                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec));
    line("kind", "watchdog");
    line("exception", "watchdog: a thread kept a core busy (not a crash)");
    line("code", "watchdog");
    line("detail", sentence);
    text += "log:\n";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        (void)base::write_all(fd, text);
        close(fd);
    }
    return path;
}

void wd_report(Watchdog& w, int64_t tid) {
    std::string name;
    float share = 0;
    int limit = 0;
    {
        std::lock_guard hold(w.mu);
        auto it = w.threads.find(tid);
        if (it != w.threads.end()) name = it->second.name, share = it->second.share;
        limit = w.limit_s;
    }
    if (name.empty()) name = "thread " + std::to_string(tid);
    const std::string sentence =
        base::str_printf("%s of %s kept %.0f%% of a core busy for %d s or more", name.c_str(),
                         w.host ? "the session host" : "the window", double(share) * 100, limit);
    const std::string path = wd_write_raw(sentence, w.host);
    std::fprintf(stderr, "kivoterm watchdog: %s; %d frames; report %s\n", sentence.c_str(), 0,
                 path.c_str());
    std::lock_guard hold(w.mu);
    w.found.push_back({base::wall_ns(), tid, name, limit, 0, path});
    if (w.found.size() > found_max) w.found.erase(w.found.begin());
}

void wd_tick(Watchdog& w) {
    const Wd_Settings settings = wd_settings();
    Sampled sampled = wd_threads();
    const int64_t now = base::monotonic_raw_ns();
    std::vector<int64_t> offenders;
    {
        std::lock_guard hold(w.mu);
        w.mode = settings.mode;
        w.limit_s = settings.limit_s;
        offenders = wd_update(w.threads, sampled.samples, now, settings.limit_s, w.self_tid);
    }
    if (settings.mode == "off") return;
    for (int64_t tid : offenders) wd_report(w, tid);
}

void wd_thread_main(Watchdog* w) {
    wd_name_this_thread("watchdog");
    w->self_tid = int64_t(gettid());
    int64_t step = env_int("KIVOTERM_WATCHDOG_STEP_MS");
    if (!test_home() || step <= 0) step = default_step_ms;
    while (!w->stop.load()) {
        wd_tick(*w);
        // One wake-up per sample, not one per tenth of a second: the end wakes it early.
        std::unique_lock hold(w->mu);
        w->woken.wait_for(hold, std::chrono::milliseconds(step), [w] { return w->stop.load(); });
    }
}

} // namespace

std::vector<int64_t> wd_update(std::map<int64_t, Wd_Thread>& threads,
                               std::span<const Wd_Sample> samples, int64_t now, int limit_s,
                               int64_t self_tid) {
    std::vector<int64_t> offenders;
    for (auto& [tid, t] : threads) t.seen = false;
    for (const Wd_Sample& s : samples) {
        if (s.tid == self_tid) continue;
        auto it = threads.find(s.tid);
        if (it == threads.end()) {
            Wd_Thread t;
            t.cpu_ns = s.cpu_ns, t.sampled_ns = now, t.name = std::string(s.name), t.seen = true;
            threads.emplace(s.tid, std::move(t));
            continue;
        }
        Wd_Thread& t = it->second;
        t.share =
            float(double(s.cpu_ns - t.cpu_ns) / double(std::max<int64_t>(now - t.sampled_ns, 1)));
        if (t.share >= 0.9f) {
            if (t.busy_cpu_ns == 0) {
                t.busy_cpu_ns = std::max<int64_t>(t.cpu_ns, 1);
                t.busy_since_ns = t.sampled_ns;
            }
        } else if (t.share < 0.5f) {
            t.busy_cpu_ns = 0;
            t.reported = false;
        }
        t.cpu_ns = s.cpu_ns, t.sampled_ns = now, t.seen = true;
        if (t.name != s.name) t.name = std::string(s.name);
        if (t.busy_cpu_ns != 0 && !t.reported) {
            const double elapsed = double(now - t.busy_since_ns);
            if (elapsed >= double(limit_s) * 1e9 &&
                double(s.cpu_ns - t.busy_cpu_ns) >= 0.9 * elapsed) {
                t.reported = true;
                offenders.push_back(s.tid);
            }
        }
    }
    std::erase_if(threads, [](const auto& e) { return !e.second.seen; });
    return offenders;
}

Wd_Settings wd_settings_from(std::string_view text) {
    Wd_Settings s;
    s.mode = "report";
    s.limit_s = limit_default;
    for (const settings::Kept_Line& l : ini_read(text)) {
        if (l.key == "watchdog" && l.value == "off") s.mode = "off";
        int64_t v = 0;
        if (l.key == "watchdog_seconds" && base::parse_decimal(l.value, &v))
            s.limit_s = int(std::clamp<int64_t>(v, limit_min, limit_max));
    }
    if (test_home())
        if (int64_t v = env_int("KIVOTERM_WATCHDOG_SECONDS"); v > 0) s.limit_s = int(v);
    return s;
}

Wd_Settings wd_settings() {
    const std::string dir = app_dir_parts(App_Dir_Kind::Config);
    std::string text;
    if (!dir.empty())
        if (auto t = base::read_file(dir + "/kivorc", 1 << 20)) text = std::move(*t);
    return wd_settings_from(text);
}

Watchdog::~Watchdog() { wd_stop(*this); }

void watchdog_start(App& app, bool host) {
    Watchdog& w = wd(app);
    if (w.thread.joinable()) return;
    w.host = host;
    if (test_home()) {
        const char* spin = getenv("KIVOTERM_WATCHDOG_SPIN");
        const std::string_view kind = spin ? spin : "";
        if (kind == "1" || kind == "nounwind") {
            try {
                w.spin = std::thread([&w, busy = kind == "1"] {
                    wd_name_this_thread("wd test spin");
                    while (busy && !w.stop.load()) {}
                });
            } catch (...) {}
        }
    }
    try {
        w.thread = std::thread(wd_thread_main, &w);
    } catch (...) {
        // No thread: no watchdog.
    }
}

void watchdog_end(App& app) { wd_stop(wd(app)); }

std::string watchdog_text(App& app) {
    Watchdog& w = wd(app);
    std::lock_guard hold(w.mu);
    Wd_Settings s{w.mode, w.limit_s};
    if (s.mode.empty()) s = wd_settings();
    std::string out =
        base::str_printf("watchdog %s\nlimit %d\nrunning %s\nthreads %zu\n", s.mode.c_str(),
                         s.limit_s, w.thread.joinable() ? "true" : "false", w.threads.size());
    std::vector<std::pair<int64_t, const Wd_Thread*>> order;
    for (const auto& [tid, t] : w.threads) {
        auto at = order.end();
        while (at != order.begin() && (at - 1)->second->share < t.share) --at;
        order.insert(at, {tid, &t});
    }
    const int64_t now = base::monotonic_raw_ns();
    for (size_t i = 0; i < order.size() && i < 8; ++i) {
        const Wd_Thread& t = *order[i].second;
        const int64_t busy = t.busy_cpu_ns ? (now - t.busy_since_ns) / 1'000'000'000 : 0;
        out += base::str_printf("thread\t%lld\t%s\t%.0f%%\tbusy %lld s\n",
                                (long long)order[i].first, t.name.empty() ? "-" : t.name.c_str(),
                                double(t.share) * 100, (long long)busy);
    }
    for (const Wd_Found& f : w.found) {
        const time_t secs = time_t(f.when_ns / 1'000'000'000);
        tm t = {};
        gmtime_r(&secs, &t);
        out += base::str_printf("found\t%02d:%02d:%02d\t%lld\t%s\t%d s\t%d frames\t%s\n", t.tm_hour,
                                t.tm_min, t.tm_sec, (long long)f.tid, f.name.c_str(), f.limit_s,
                                f.frames, f.path.c_str());
    }
    return out;
}

void wd_name_this_thread(std::string_view name) {
    char buf[16] = {};
    const size_t n = std::min<size_t>(name.size(), 15);
    std::memcpy(buf, name.data(), n);
    pthread_setname_np(pthread_self(), buf);
}

} // namespace app
