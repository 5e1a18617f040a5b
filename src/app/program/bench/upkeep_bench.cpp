// The frame's own cost with 16 splits: idle (the cursor steady) and with one split scrolling, for
// this build's kivoterm beside an earlier build's in the same run (the reference: KIVO_BEFORE names
// its binary; without it this build is measured alone). Each program runs under a private Xvfb with
// /bin/sh in 16 splits of one window; the figures are the main thread's processor time (the frame
// loop: every feature's step and the drawing it hands on) and the whole process's, as a share of
// one core, and per frame drawn (the window's frame count through the port's `display`).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ctl/client.h"
#include "src/app/port/port.h"
#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace {

using kivo_bench::Clock;
using kivo_bench::cpu_ns;
using kivo_bench::ms_since;
using kivo_bench::shell_out;

// One key serves both sides: ask() sends this text in front of every request, and run() writes its
// SHA-256 into the key file of the window's home. Both are built from this constant, so they agree
// whatever it holds.
const std::string key = "kc_" + std::string(48, '8');
constexpr int splits_wanted = 16;
constexpr int idle_seconds = 10, scroll_seconds = 5;

// Returns the raw answer, or an empty string when the exchange did not reach Answered. A refusal
// is still an answer and comes back as text beginning "error: ", so callers test for both.
std::string ask(const std::string& sock, const std::vector<std::string>& words) {
    ctl::Exchange_Result r = ctl::port_exchange(sock, "key " + key, words);
    return r.stage == ctl::Exchange::Answered ? r.raw : std::string();
}

// The 8 skips the length of "frames: ", and atoll stops at the first character that is no digit:
// "frames: 120" gives 120. Without that field the result is -1.
int64_t frames_of(const std::string& sock) {
    std::string d = ask(sock, {"display"});
    size_t at = d.find("frames: ");
    return at == std::string::npos ? -1 : std::atoll(d.c_str() + at + 8);
}

struct Phase {
    double main_core = 0, all_core = 0; // shares of one core
    int64_t frames = 0;
    double main_ms_per_frame = 0;
};

// Reads running totals twice and keeps the differences. If the main thread uses 50 ms over a 10 s
// phase, main_core is 5e7 / 1e10 = 0.005, half a percent of a core; with 20 frames drawn that is
// 2.5 ms a frame.
Phase measure(pid_t pid, const std::string& sock, int seconds) {
    Phase ph;
    const int64_t m0 = cpu_ns(pid, false), a0 = cpu_ns(pid, true), f0 = frames_of(sock);
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const int64_t m1 = cpu_ns(pid, false), a1 = cpu_ns(pid, true), f1 = frames_of(sock);
    // The wall time is measured, not taken from seconds: a sleep may overrun, and the second
    // readings take time too.
    const double wall_ns = ms_since(t0) * 1e6;
    ph.main_core = (double)(m1 - m0) / wall_ns;
    ph.all_core = (double)(a1 - a0) / wall_ns;
    ph.frames = f1 - f0;
    // A phase may draw no frame at all; the figure is then 0 instead of a division by zero.
    ph.main_ms_per_frame = ph.frames > 0 ? (double)(m1 - m0) / 1e6 / (double)ph.frames : 0;
    return ph;
}

struct Result {
    bool ok = false;
    Phase idle, scrolling;
};

// Measures one build from start to stop. The tag gives each build its own home and runtime folder,
// so neither meets the other's settings. If no usable answer comes within a minute, ok stays false
// and the phases stay zero.
Result run(const std::string& kivoterm, const std::string& root, const std::string& tag) {
    Result res;
    const std::string home = root + "/home-" + tag, run_dir = root + "/run-" + tag;
    mkdir(home.c_str(), 0700);
    mkdir((home + "/config").c_str(), 0700);
    mkdir(run_dir.c_str(), 0700);
    {
        // The streams live in this block so that they are flushed and closed before the fork below
        // starts the program that reads them.
        std::ofstream rc(home + "/config/kivorc");
        rc << "ai_control = on\nshell = /bin/sh\nsessions_host = off\nsystem_meters = off\n"
           << "blink_ms = 0\n";
        // printf %s adds no newline, so the digest covers the key's bytes alone. sha256sum prints
        // 64 hex digits and then a file name, which substr cuts off below.
        std::string hash = shell_out("printf %s '" + key + "' | sha256sum");
        std::ofstream keys(home + "/config/ai-keys");
        keys << "bench\tread,type,run\t" << hash.substr(0, 64) << "\t\n";
        // The person allowed AI control before: the start asks nothing.
        std::ofstream(home + "/config/settings.log")
            << "2026-01-01T00:00:00Z ai_control: off -> on (by Preferences)\n";
    }
    // Set before the fork, so the child inherits them; the 1 overwrites what an earlier run()
    // left.
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    const std::string sock = app::ctl_socket_path("ctl");
    pid_t window = fork();
    if (window == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        execl(kivoterm.c_str(), "kivoterm", "--fresh", (char*)nullptr);
        // Reached only when execl fails. _exit leaves alone the stdio buffers copied from the
        // parent, whose pending text would otherwise be printed twice.
        _exit(127);
    }
    std::string splits;
    for (Clock::time_point t0 = Clock::now(); ms_since(t0) < 60'000;) {
        splits = ask(sock, {"splits"});
        if (!splits.empty() && !splits.starts_with("error: ")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!splits.empty() && !splits.starts_with("error: ")) {
        // Four columns, each cut into four rows.
        std::vector<std::string> ids = {splits.substr(0, splits.find_first_of("\t*"))};
        // Each split is made to the right of the newest one, so ids[0] to ids[3] are the heads of
        // the four columns; the next loop relies on that order.
        for (int c = 1; c < 4; ++c) ids.push_back(ask(sock, {"split", ids.back(), "right"}));
        for (int c = 0; c < 4; ++c) {
            // A copy, since push_back may move the vector's strings. It steps down to each new
            // split: 4 heads and 4 x 3 below them make 16.
            std::string at = ids[(size_t)c];
            for (int r = 1; r < 4; ++r) ids.push_back(at = ask(sock, {"split", at, "down"}));
        }
        // The shells start and draw their prompts; then nothing moves.
        std::this_thread::sleep_for(std::chrono::seconds(4));
        // Idle comes first, while no shell has been given work.
        res.idle = measure(window, sock, idle_seconds);
        (void)ask(sock, {"type", ids[0], "while :; do seq 1 40; sleep 0.01; done\r"});
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        res.scrolling = measure(window, sock, scroll_seconds);
        (void)ask(sock, {"keys", ids[0], "ctrl+c"});
        res.ok = (int)ids.size() == splits_wanted && res.idle.frames >= 0;
    }
    // The wait lets this window end before run() returns, so it takes no processor time from the
    // next build's measurement.
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    return res;
}

void line(const char* what, const Phase& now, const Phase& before, bool have_before) {
    std::printf("%-26s main thread %6.3f%% of a core, whole process %6.3f%%, %5lld frames, "
                "%.3f ms of the main thread a frame",
                what, now.main_core * 100, now.all_core * 100, (long long)now.frames,
                now.main_ms_per_frame);
    if (have_before)
        std::printf("  | before: %6.3f%%, %6.3f%%, %5lld frames, %.3f ms", before.main_core * 100,
                    before.all_core * 100, (long long)before.frames, before.main_ms_per_frame);
    std::printf("\n");
}

} // namespace

int main() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kivo-upkeep-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    kivo_test::Xvfb x;
    if (x.display.empty()) {
        std::printf("upkeep_bench: Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("PS1", "$ ", 1);
    setenv("KIVO_TEST", "1", 1);
    unsetenv("KIVOTERM_KEY");
    const std::string now_bin = KIVO_BIN_DIR "/kivoterm";
    const char* before_env = std::getenv("KIVO_BEFORE");
    const std::string before_bin = before_env ? before_env : "";
    // An unset, empty or non-executable KIVO_BEFORE is no error: this build is then measured
    // alone.
    const bool have_before = !before_bin.empty() && access(before_bin.c_str(), X_OK) == 0;
    std::printf("the frame with %d splits of /bin/sh, idle %d s and one split scrolling %d s "
                "(goal: the idle loop under 0.5%% of a core)%s; load %.40s",
                splits_wanted, idle_seconds, scroll_seconds,
                have_before ? ", beside the build named by KIVO_BEFORE" : "",
                shell_out("cut -d' ' -f1-3 /proc/loadavg").c_str());
    Result now = run(now_bin, root, "now"), before;
    if (have_before) before = run(before_bin, root, "before");
    if (!now.ok) std::printf("upkeep_bench: the splits were not all made\n");
    line("16 splits idle", now.idle, before.idle, have_before);
    line("one of them scrolling", now.scrolling, before.scrolling, have_before);
    (void)std::system(("rm -rf '" + root + "'").c_str());
    return 0;
}
