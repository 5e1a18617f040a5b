// Bytes a watched split costs: a shell in a pseudo-terminal shared over the loopback cloud
// service to a second client that watches it, while `top -d 1` runs (30 s by default) and while
// `cat` of a 10 MB log scrolls, counting the bytes the watcher receives on its connection (each
// watch.msg event frame with its length and tag); beside the same session watched through
// `ssh` + `tmux attach` to a private sshd on 127.0.0.1 (ssh_tmux.py, counting what sshd sends),
// in the same run. Also prints the sealed bytes the relay folder would hold.
// Usage: watch_bench [--seconds N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/clock.h"
#include "src/watch/test/cloud_rig.h"

namespace {

struct Figure {
    double seconds = 0;
    int64_t wire = 0;   // bytes the watcher received on its connection
    int64_t sealed = 0; // bytes of sealed messages (what the relay folder holds)
    int64_t messages = 0;
};

// The shared shell runs `command`: for `seconds`, or (0) until its output has been still for a
// second and every message is delivered.
Figure ours(const std::string& command, double seconds) {
    watch_test::Cloud_Pair p("/bin/sh");
    Figure f;
    if (!p.start_share()) {
        std::fprintf(stderr, "watch_bench: the share did not start over the loopback service\n");
        return f;
    }
    p.run_for(1000); // the prompt
    int64_t wire0, sealed0 = p.share.bytes + p.share.frames * 40, messages0 = p.share.frames;
    {
        std::lock_guard<std::mutex> hold(p.rooms.lock);
        wire0 = p.rooms.msg_wire_bytes;
    }
    int64_t t0 = base::monotonic_ns();
    term::write_bytes(*p.sharer.s, command + "\n");
    if (seconds > 0) {
        p.run_for((int)(seconds * 1000));
    } else {
        p.run_for(500);
        for (;;) {
            p.run_for(200);
            int64_t last = p.sharer.s->stats.last_output_ns.load();
            if (base::monotonic_ns() - last > 1'000'000'000 &&
                watch::pipeline_count(p.a.hub) == 0 && !p.share.tail_busy)
                break;
        }
        p.run_for(300);
    }
    f.seconds = (double)(base::monotonic_ns() - t0) / 1e9;
    std::lock_guard<std::mutex> hold(p.rooms.lock);
    f.wire = p.rooms.msg_wire_bytes - wire0;
    f.sealed = p.share.bytes + p.share.frames * 40 - sealed0;
    f.messages = p.share.frames - messages0;
    return f;
}

Figure reference(const std::string& args) {
    Figure f;
    std::string cmd = "/usr/bin/python3 " KIVO_SOURCE_DIR "/src/watch/bench/ssh_tmux.py " + args;
    FILE* in = popen(cmd.c_str(), "r");
    if (!in) return f;
    long long bytes = 0;
    double seconds = 0;
    if (std::fscanf(in, "bytes %lld seconds %lf", &bytes, &seconds) == 2) {
        f.wire = bytes;
        f.seconds = seconds;
    }
    pclose(in);
    return f;
}

std::string make_log() {
    char path[] = "/tmp/watch-bench-XXXXXX.log";
    int fd = mkstemps(path, 4);
    if (fd < 0) return {};
    FILE* out = fdopen(fd, "w");
    uint32_t x = 12345;
    size_t n = 0;
    for (int i = 0; n < 10u * 1024 * 1024; i++) {
        x = x * 1103515245u + 12345u;
        n += (size_t)std::fprintf(out,
                                  "2026-12-31T11:%02d:%02d.%03dZ INFO  worker-%d request id=%08x "
                                  "path=/api/v1/items/%d status=200 bytes=%u took=%ums\n",
                                  i / 3600 % 60, i / 60 % 60, i % 1000, i % 8, x, i,
                                  x % 99900 + 100, x % 900 + 1);
    }
    std::fclose(out);
    return path;
}

void print(const char* what, const Figure& w, const Figure& r) {
    double wm = w.seconds > 0 ? (double)w.wire / w.seconds * 60 : 0;
    double rm = r.seconds > 0 ? (double)r.wire / r.seconds * 60 : 0;
    std::printf(
        "%s: watch %lld bytes in %.1f s = %.0f bytes/min (%lld messages, sealed %lld bytes); "
        "ssh + tmux attach %lld bytes in %.1f s = %.0f bytes/min; watch / ssh = %.2f a minute, "
        "%.2f in all\n",
        what, (long long)w.wire, w.seconds, wm, (long long)w.messages, (long long)w.sealed,
        (long long)r.wire, r.seconds, rm, rm > 0 ? wm / rm : 0,
        r.wire > 0 ? (double)w.wire / (double)r.wire : 0);
}

} // namespace

int main(int argc, char** argv) {
    double seconds = 30;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[++i]);
    char num[32];
    std::snprintf(num, sizeof num, "%g", seconds);
    print("top -d 1", ours("top -d 1", seconds), reference(std::string("top ") + num));
    std::string log = make_log();
    if (log.empty()) return 1;
    Figure w = ours("cat " + log, 0);
    Figure r = reference("cat " + log);
    print("cat of a 10 MB log", w, r);
    ::unlink(log.c_str());
    return 0;
}
