// A minute of a 1080p30 H.264 film made from camera photos, played as the media view plays it:
// the pump and its helper (the real video worker) with the sound through its own helper to a
// device that plays nothing at the sound's pace, and a presenter taking every picture at 60 Hz
// as a window's frame would. It prints the processor time per second of film (this process and
// both helpers) and the pictures not presented, beside gst-launch-1.0 playbin with fake sinks
// that keep time, on the same two processors in the same run; and how long each call the
// window's thread makes (open, take, the controls, stop) held it at worst.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "media/confined/bench/bench_support.h"
#include "media/confined/fetch.h"
#include "media/confined/pump.h"
#include "media/confined/sound.h"

namespace {

using namespace confined_bench;

// A device that pulls periods of 1024 frames at the sound's rate and drops them.
struct Null_Device {
    player::Pull_Proc pull = nullptr;
    void* user = nullptr;
    uint32_t rate = 0, channels = 0;
    std::mutex lock;
    bool started = false;
    std::atomic<bool> closing{false};
    std::thread thread;
};
const player::Device_Ops null_device = {
    [](uint32_t rate, uint32_t channels, player::Pull_Proc pull, void* user) -> void* {
        auto* d = new Null_Device;
        d->pull = pull;
        d->user = user;
        d->rate = rate;
        d->channels = channels;
        d->thread = std::thread([d] {
            std::vector<float> out(size_t(1024 * d->channels));
            const auto period = std::chrono::nanoseconds(int64_t(1024e9 / d->rate));
            auto next = std::chrono::steady_clock::now();
            while (!d->closing) {
                {
                    std::lock_guard<std::mutex> g(d->lock);
                    if (d->started) d->pull(d->user, out.data(), 1024);
                }
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        return d;
    },
    [](void* d) {
        std::lock_guard<std::mutex> g(static_cast<Null_Device*>(d)->lock);
        return static_cast<Null_Device*>(d)->started = true;
    },
    [](void* d) {
        std::lock_guard<std::mutex> g(static_cast<Null_Device*>(d)->lock);
        static_cast<Null_Device*>(d)->started = false;
    },
    [](void* d) {
        auto* n = static_cast<Null_Device*>(d);
        n->closing = true;
        n->thread.join();
        delete n;
    },
};

// The processes this one started (the helpers), from every process's parent in /proc.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = pid_t(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string stat =
            base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
        const size_t paren = stat.rfind(')');
        if (paren != std::string::npos && paren + 4 < stat.size() &&
            std::atoi(stat.c_str() + paren + 4) == getpid())
            out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

// When a process started, in clock ticks after boot (0 when unreadable).
long long started_at(pid_t pid) {
    const std::string stat =
        base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    size_t at = stat.rfind(')');
    for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
    return at == std::string::npos ? 0 : std::atoll(stat.c_str() + at + 1);
}

struct Held {
    int64_t worst = 0;
    std::vector<int64_t> all;
    void add(int64_t ns) {
        worst = std::max(worst, ns);
        all.push_back(ns);
    }
};

void play(const std::string& film, int64_t pictures, int64_t width, const Launched& peer,
          const Launched& converting) {
    const double cpu0 = self_cpu();
    Held open_held, take_held, control_held, stop_held;
    int64_t t = base::monotonic_ns();
    confined::Video* v = confined::video_open(film, null_device);
    open_held.add(base::monotonic_ns() - t);
    if (v) v->width = width;
    if (!v) {
        std::printf("the pump did not start\n");
        return;
    }
    std::set<int64_t> serials;
    bool playing = false;
    double helper_cpu = 0, video_cpu = 0; // the video's helper starts before the sound's
    const int64_t give_up = base::monotonic_ns() + int64_t(180) * base::ns_per_s;
    int64_t started = 0;
    for (;;) {
        const int64_t frame = base::monotonic_ns();
        t = frame;
        const bool took = confined::video_take(v);
        take_held.add(base::monotonic_ns() - t);
        if (took) serials.insert(v->taken.serial);
        t = base::monotonic_ns();
        v->width = width; // what a frame stores each time
        v->volume = 1.0f;
        const video::State s = v->state.load();
        if (!playing && s == video::State::Paused && !serials.empty()) {
            v->want_play = true;
            playing = true;
            started = base::monotonic_ns();
        }
        control_held.add(base::monotonic_ns() - t);
        if (s == video::State::Failed) {
            std::printf("the film failed: %s\n", v->why.c_str());
            break;
        }
        if (s == video::State::Ended || base::monotonic_ns() > give_up) {
            long long first = -1;
            for (pid_t pid : children()) {
                const double cpu = process_cpu(pid);
                helper_cpu += cpu;
                const long long at = started_at(pid);
                if (first < 0 || at < first) {
                    first = at;
                    video_cpu = cpu;
                }
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::nanoseconds(
            std::max<int64_t>(0, frame + 16666667 - base::monotonic_ns())));
    }
    const double wall = double(base::monotonic_ns() - started) / 1e9;
    t = base::monotonic_ns();
    v->stop = true;
    stop_held.add(base::monotonic_ns() - t);
    const double ours = self_cpu() - cpu0 + helper_cpu;
    const double seconds = double(pictures) / 30;
    std::printf("1080p30 H.264 and AAC, %.0f s of photos, through the helpers to a null presenter "
                "%lld wide on 2 processors: %.3f s of processor time per second of film (the "
                "video's helper %.2f s, the sound's %.2f s, this process %.2f s), %lld of %lld "
                "pictures not presented, played in "
                "%.1f s; gst-launch-1.0 playbin with fakesink sync=true: %.3f s per second of film "
                "in %.1f s; ours %.2fx its processor time (%.2fx that of the same playbin "
                "converting its pictures to BGRx as the helper's pipeline does, %.3f s)\n",
                seconds, (long long)width, ours / seconds, video_cpu, helper_cpu - video_cpu,
                ours - helper_cpu, (long long)(pictures - int64_t(serials.size())),
                (long long)pictures, wall, peer.cpu / seconds, peer.wall, ours / peer.cpu,
                ours / converting.cpu, converting.cpu / seconds);
    std::printf("the window's thread held at worst: open %.3f ms, take %.3f ms (p99.9 %.3f ms of "
                "%zu), controls %.3f ms, stop %.3f ms\n",
                ms(open_held.worst), ms(take_held.worst), percentile(take_held.all, 0.999),
                take_held.all.size(), ms(control_held.worst), ms(stop_held.worst));
}

} // namespace

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../confined-bench";
    const std::string wav = dir + "/speech.wav", film = dir + "/photos-1080p30-60s.mp4";
    if (!exists(film) &&
        !((exists(wav) || make_speech(dir, wav)) && make_photo_film(wav, 60, film))) {
        std::fprintf(stderr,
                     "pump_bench: espeak-ng, sox and ffmpeg make the input (scripts/deps bench)\n");
        return 1;
    }
    // Two processors for both, the peer's children and our helpers alike.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(0, &two);
    CPU_SET(1, &two);
    sched_setaffinity(0, sizeof two, &two);
    setenv("LANG", "C.UTF-8", 1);
    confined::config_fill(std::string(KIVO_BIN_DIR) + "/video_helper");
    player::set_open_hook(confined::open_sound_decoder);
    const Launched peer = gst_launch(film, "fakesink sync=true", "fakesink sync=true");
    const Launched converting =
        gst_launch(film,
                   "videoconvert ! videoflip video-direction=auto ! videoconvert ! "
                   "video/x-raw,format=BGRx ! fakesink sync=true",
                   "fakesink sync=true");
    if (!peer.ok || !converting.ok) {
        std::fprintf(stderr, "pump_bench: gst-launch-1.0 failed (scripts/deps bench)\n");
        return 1;
    }
    const int64_t pictures = picture_count(film);
    play(film, pictures, 1920, peer, converting);
    play(film, pictures, 960, peer, converting);
    return 0;
}
