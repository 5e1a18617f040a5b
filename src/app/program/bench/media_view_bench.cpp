// A 1080p30 H.264 film made from camera photos, played in a split of the window program on
// the CPU renderer under a private Xvfb (the sound to SDL's disk driver), in a window of the
// first size (a split of 958x538) and one of 1600x960 (a split of 1598x898), beside
// gst-launch-1.0 playbin into an X window of the same server, the two in turn, three rounds
// each, medians: the share of the film's pictures the split showed, and the processor time per
// second of film (the window program with its media helpers; playbin's whole process). Where the
// time goes is read from each thread's own count, by thread name: in the window, the main thread
// (taking pictures, drawing and scaling them into the frame), the present thread (the frame to the
// X server) and the rest (the pump's hand-over copy, the sound); in the picture's helper,
// GStreamer's threads (demuxing, decoding) and the worker (conversion to the split's size, the
// hand-over); the sound's helper whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "base/text.h"
#include "ctl/client.h"
#include "media/confined/bench/bench_support.h"
#include "src/app/port/port.h"
#include "src/app/program/bench/bench_proc.h"
#include "src/app/program/test/xvfb.h"

namespace {

constexpr int film_seconds = 20;

// The processor time of the window program and of its media helpers, in seconds; the
// helpers' alone into *helpers.
double tree_cpu(pid_t window, double* helpers) {
    double ms = 0;
    DIR* d = opendir("/proc");
    if (!d) return ms / 1000;
    while (dirent* e = readdir(d)) {
        pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = kivo_bench::file_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // After the name: the state, then the parent.
        if ((pid_t)std::atoi(stat.c_str() + close + 4) != window) continue;
        std::string cmd = kivo_bench::file_text("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        if (cmd.find("--media-helper") != std::string::npos)
            ms += std::max(0.0, kivo_bench::cpu_ms(pid));
    }
    closedir(d);
    *helpers = ms / 1000;
    return (ms + std::max(0.0, kivo_bench::cpu_ms(window))) / 1000;
}

// Processor seconds of each thread of pid, by its name.
std::map<std::string, double> thread_cpu(pid_t pid) {
    std::map<std::string, double> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const pid_t tid = (pid_t)std::atoi(e->d_name);
        if (tid <= 0) continue;
        std::string stat = kivo_bench::file_text(dir + "/" + e->d_name + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::vector<std::string> f;
        for (size_t at = close + 2; at < stat.size() && f.size() < 13;) {
            const size_t sp = stat.find(' ', at);
            f.push_back(stat.substr(at, sp - at));
            at = sp == std::string::npos ? stat.size() : sp + 1;
        }
        if (f.size() < 13) continue;
        out[stat.substr(open + 1, close - open - 1)] +=
            (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / (double)sysconf(_SC_CLK_TCK);
    }
    closedir(d);
    return out;
}

// The media helpers of the window.
std::vector<pid_t> helpers_of(pid_t window) {
    std::vector<pid_t> found;
    DIR* d = opendir("/proc");
    if (!d) return {};
    while (dirent* e = readdir(d)) {
        const pid_t pid = (pid_t)std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = kivo_bench::file_text("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || (pid_t)std::atoi(stat.c_str() + close + 4) != window)
            continue;
        std::string cmd = kivo_bench::file_text("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : cmd)
            if (c == '\0') c = ' ';
        if (cmd.find("--media-helper") != std::string::npos) found.push_back(pid);
    }
    closedir(d);
    return found;
}

// "name 0.12, name 0.03, ...": the threads that took the most between two readings, in seconds
// per second of film.
std::string busiest(const std::map<std::string, double>& before,
                    const std::map<std::string, double>& after) {
    std::vector<std::pair<double, std::string>> by;
    for (const auto& [name, t] : after) {
        auto b = before.find(name);
        by.push_back({(t - (b == before.end() ? 0 : b->second)) / film_seconds, name});
    }
    std::sort(by.rbegin(), by.rend());
    std::string out;
    for (size_t i = 0; i < by.size() && i < 4; ++i) {
        char one[96];
        std::snprintf(one, sizeof one, "%s%s %.2f", i ? ", " : "", by[i].second.c_str(),
                      by[i].first);
        out += one;
    }
    return out;
}

std::string media_field(const std::string& text, const std::string& key) {
    size_t at = text.find(key + " ");
    if (at == std::string::npos) return {};
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// One play of the film in the window program: processor seconds (the program with its
// helpers, the helpers alone), the pictures shown, the wall time and each process's busiest
// threads.
struct Round {
    double cpu = 0, helpers = 0, wall = 0;
    int64_t shown = 0;
    std::string picture; // the size the pictures came at
    std::string window_threads;
    std::vector<std::string> helper_threads;
};

// The window's size, "" for the one it opens with.
Round play_once(const std::string& film, const std::string& home, const std::string& size) {
    Round out;
    const std::string sock = app::ctl_socket_path("ctl");
    pid_t window = kivo_bench::spawn({std::string(KIVO_BIN_DIR) + "/kivoterm", "--fresh"});
    std::string token;
    for (int i = 0; i < 600 && token.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        token = kivo_bench::file_text(home + "/state/send-token");
        while (!token.empty() && (token.back() == '\n' || token.back() == ' ')) token.pop_back();
    }
    if (!size.empty()) {
        const std::string w = size.substr(0, size.find('x')), h = size.substr(size.find('x') + 1);
        const std::string pid = std::to_string(window);
        (void)std::system(("w=$(xdotool search --sync --onlyvisible --pid " + pid +
                           " 2>/dev/null | head -1) && xdotool windowsize --sync \"$w\" " + w +
                           " " + h + " > /dev/null 2>&1")
                              .c_str());
    }
    auto ask = [&](const ctl::Words& words) {
        return ctl::port_answer(ctl::port_exchange(sock, "token " + token, words).raw).text;
    };
    std::string answer;
    for (int i = 0; i < 100 && answer.rfind("Playing", 0) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        answer = ask({"play", "1", film});
    }
    double helpers0 = 0, helpers1 = 0;
    std::vector<pid_t> helpers_pids;
    for (int i = 0; i < 50 && helpers_pids.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        helpers_pids = helpers_of(window);
    }
    const auto win0 = thread_cpu(window);
    std::vector<std::map<std::string, double>> helper0;
    for (pid_t h : helpers_pids) helper0.push_back(thread_cpu(h));
    const double cpu0 = tree_cpu(window, &helpers0);
    const int64_t t0 = base::monotonic_ns();
    std::string status;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        status = ask({"media", "1"});
        std::string state = media_field(status, "state");
        if (state != "Playing" && state != "Opening") break;
        if (base::monotonic_ns() - t0 > int64_t(film_seconds) * 3'000'000'000) break;
    }
    out.wall = double(base::monotonic_ns() - t0) / 1e9;
    const auto win1 = thread_cpu(window);
    for (size_t i = 0; i < helpers_pids.size() && i < helper0.size(); ++i)
        out.helper_threads.push_back(busiest(helper0[i], thread_cpu(helpers_pids[i])));
    out.cpu = tree_cpu(window, &helpers1) - cpu0;
    out.helpers = helpers1 - helpers0;
    out.window_threads = busiest(win0, win1);
    out.shown = std::atoll(media_field(status, "frames").c_str());
    out.picture = media_field(status, "size");
    kill(window, SIGTERM);
    waitpid(window, nullptr, 0);
    kivo_bench::stop_hosts_of(home);
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../media-view-bench";
    const std::string wav = dir + "/speech.wav", film = dir + "/film-1080p30.mp4";
    if (!confined_bench::exists(film) &&
        !(confined_bench::make_speech(dir, wav) &&
          confined_bench::make_photo_film(wav, film_seconds, film))) {
        std::printf("media_view_bench: the film could not be made\n");
        return 1;
    }
    const int64_t pictures = confined_bench::picture_count(film);
    kivo_test::Xvfb x("1920x1080x24");
    if (x.display.empty()) {
        std::printf("media_view_bench: Xvfb did not start\n");
        return 1;
    }
    char tmpl[] = "/tmp/kivo-media-bench-XXXXXX";
    const bool made = mkdtemp(tmpl) != nullptr;
    const std::string root = made ? tmpl : "/tmp";
    const std::string home = root + "/home", run_dir = root + "/run";
    mkdir(home.c_str(), 0700);
    mkdir(run_dir.c_str(), 0700);
    setenv("DISPLAY", x.display.c_str(), 1);
    setenv("KIVOTERM_HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run_dir.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("SHELL", "/bin/sh", 1);
    setenv("KIVO_TEST", "1", 1);
    setenv("KIVOTERM_CPU", "1", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    // The two sides in turn, three rounds each, so that other work on the machine slows each
    // alike; the medians are compared. Each size of window in turn.
    constexpr int rounds = 3;
    struct Size {
        const char* window; // "" the first
        const char* split;
    };
    const Size sizes[] = {{"", "958x538"}, {"1600x960", "1598x898"}};
    std::vector<std::vector<Round>> ours(std::size(sizes));
    std::vector<double> gst_cpu, gst_wall;
    bool gst_ok = true;
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < std::size(sizes); ++k)
            ours[k].push_back(play_once(film, home, sizes[k].window));
        confined_bench::Launched g = confined_bench::gst_launch(film, "ximagesink");
        gst_ok = gst_ok && g.ok;
        gst_cpu.push_back(g.cpu);
        gst_wall.push_back(g.wall);
    }
    // The run's folder (the terminal's caches in it take some 200 MB, playbin's registry goes
    // there too) goes with the run.
    if (made) (void)std::system(("rm -rf '" + root + "'").c_str());
    const double gst = median(gst_cpu);
    std::printf("1080p30 film of %d s (%lld pictures), CPU renderer; %d rounds of each in turn, "
                "medians\n",
                film_seconds, (long long)pictures, rounds);
    std::string each;
    for (double g : gst_cpu) each += base::str_printf(" %.2f", g / film_seconds);
    std::printf("  gst-launch-1.0 playbin, ximagesink: %.2f s of processor per s of film "
                "(%.1f s played; rounds:%s%s)\n",
                gst / film_seconds, median(gst_wall), each.c_str(), gst_ok ? "" : ", failed");
    for (size_t k = 0; k < std::size(sizes); ++k) {
        // The round at the median gives the breakdown.
        std::vector<Round> by_cpu = ours[k];
        std::sort(by_cpu.begin(), by_cpu.end(),
                  [](const Round& a, const Round& b) { return a.cpu < b.cpu; });
        const Round& mid = by_cpu[by_cpu.size() / 2];
        std::vector<double> cpus;
        int64_t fewest = pictures;
        each.clear();
        for (const Round& r : ours[k]) {
            cpus.push_back(r.cpu);
            fewest = std::min(fewest, r.shown);
            each += base::str_printf(" %.2f", r.cpu / film_seconds);
        }
        const double cpu = median(cpus);
        std::printf("  kivoterm, a split of %s (pictures of %s): %lld pictures shown (%.1f%%) in "
                    "its fewest, %.2f s of processor per s of film (%.1f s played; rounds:%s)\n",
                    sizes[k].split, mid.picture.c_str(), (long long)fewest,
                    pictures ? 100.0 * double(fewest) / double(pictures) : 0.0, cpu / film_seconds,
                    mid.wall, each.c_str());
        std::printf("    of which the media helpers (decoding, the picture's conversion): %.2f s "
                    "per s\n",
                    mid.helpers / film_seconds);
        // Threads named "kivoterm" are the program's own (the window's main thread, which
        // takes, scales and draws the pictures, and the pool's worker, which reads the helper's
        // answers; a helper's request loop, which writes them, and its worker, which converts
        // pictures to the split's size); GStreamer names its demuxing and decoding threads.
        std::printf("    by thread, s per s: the window: %s\n", mid.window_threads.c_str());
        for (const std::string& h : mid.helper_threads)
            std::printf("    a media helper: %s\n", h.c_str());
        std::printf("    processor: %.2fx playbin's (goal: within 2x); every picture shown: %s\n",
                    gst > 0 ? cpu / gst : 0.0, fewest >= pictures ? "yes" : "no");
    }
    return 0;
}
