// What the media helper's benchmarks share: their inputs, made once by espeak-ng, sox and
// ffmpeg from speech and camera photos, processor times of this process and of others, and
// gst-launch-1.0 playbin run as the peer. Used by media/confined/bench/confined_bench.cpp and
// media/confined/bench/pump_bench.cpp.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"

extern char** environ;

namespace confined_bench {

inline const char* text =
    "The terminal keeps every command and its output, and plays the sounds and films that a "
    "split is asked to show. Films it cannot read itself go to the system's decoder, inside "
    "a helper that cannot open a file or a socket, and that asks for every byte it needs.";

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

inline double ms(int64_t ns) { return double(ns) / 1e6; }

inline double percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return ms(v[size_t(p * double(v.size() - 1))]);
}

// Processor time of a process, in seconds, from /proc/<pid>/stat (user + system).
inline double process_cpu(pid_t pid) {
    const std::string stat =
        base::read_file("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return 0;
    std::vector<std::string> f;
    size_t at = paren + 2;
    while (at < stat.size()) {
        size_t end = stat.find(' ', at);
        if (end == std::string::npos) end = stat.size();
        f.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    if (f.size() < 13) return 0;
    return double(std::atoll(f[11].c_str()) + std::atoll(f[12].c_str())) /
           double(sysconf(_SC_CLK_TCK));
}

inline double self_cpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// gst-launch-1.0 playbin on a file with fake sinks: wall and processor seconds.
struct Launched {
    double wall = 0, cpu = 0;
    bool ok = false;
};
inline Launched gst_launch(const std::string& path, const std::string& video_sink = "fakesink",
                           const std::string& audio_sink = "fakesink") {
    const std::string uri = "uri=file://" + path;
    std::vector<std::string> args = {
        "gst-launch-1.0",          "-q", "playbin", uri, "video-sink=" + video_sink,
        "audio-sink=" + audio_sink};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Launched r;
    pid_t pid = 0;
    const int64_t t0 = base::monotonic_ns();
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.wall = double(base::monotonic_ns() - t0) / 1e9;
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&fa);
    return r;
}

// Speech from espeak-ng, a minute of it at 48 kHz in stereo.
inline bool make_speech(const std::string& dir, const std::string& wav) {
    const std::string t = dir + "/text.txt", voice = dir + "/voice.wav";
    run("mkdir -p " + dir);
    std::ofstream(t) << text;
    return run("espeak-ng -w " + voice + " -f " + t) &&
           run("sox " + voice + " -r 48000 -c 2 -b 16 " + wav + " repeat 6 trim 0 60");
}

// Five camera photos, each shown for a fifth of the film and slowly zoomed (pictures of real
// detail and motion), as 1080p30 H.264 with the speech as AAC.
inline bool make_photo_film(const std::string& wav, int seconds, const std::string& film) {
    std::string photos, scaled, inputs;
    const std::string each = std::to_string(double(seconds) / 5);
    for (int i = 0; i < 5; ++i)
        scaled +=
            "[" + std::to_string(i) + "]scale=3840:2160,setsar=1[p" + std::to_string(i) + "];";
    for (int i = 0; i < 5; ++i) inputs += "[p" + std::to_string(i) + "]";
    scaled += inputs;
    for (const char* p : {"Autumn", "BytheWater", "ColdRipple", "FallenLeaf", "Path"})
        photos += " -framerate 30 -loop 1 -t " + each + " -i /usr/share/wallpapers/" +
                  std::string(p) + "/contents/images/2560x1440.jpg";
    return run("ffmpeg -nostdin -v error -y" + photos + " -i " + wav + " -filter_complex \"" +
               scaled +
               "concat=n=5:v=1:a=0,zoompan=z='min(zoom+0.0015,1.5)':d=1:s=1920x1080:fps=30[v]\""
               " -map [v] -map 5:a -t " +
               std::to_string(seconds) +
               " -c:v libx264 -preset fast -crf 20 -pix_fmt yuv420p -c:a aac " + film);
}

// The pictures of a film's first picture stream, as ffprobe counts them (0 when it cannot).
inline int64_t picture_count(const std::string& film) {
    const std::string out = film + ".count";
    if (!run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
             "stream=nb_read_frames -of default=nw=1:nk=1 " +
             film + " > " + out))
        return 0;
    return std::atoll(base::read_file(out, 64).value_or("0").c_str());
}

} // namespace confined_bench
