// Frames per second decoding VP8 at 1280 x 720 (3 Mb/s) and 1920 x 1080 (5 Mb/s), with one
// thread beside `vpxdec --noblit --threads=1` and `ffmpeg -threads 1 -c:v libvpx -f null -`, and
// with the loop-filter worker beside `vpxdec --noblit --threads=2`, on the same files in the
// same run. The material is a camera photo (Debian's plasma-workspace-wallpapers) panned across
// by ffmpeg and coded by its libvpx encoder (files kept in the build folder).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/clock.h"
#include "media/vp8/test/support.h"
#include "media/vp8/vp8.h"

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Best wall time of `rounds` calls, in seconds; negative when a call fails.
template <class F>
double best_of(int rounds, F f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const int64_t t0 = base::monotonic_ns();
        if (!f()) return -1;
        best = std::min(best, double(base::monotonic_ns() - t0) / 1e9);
    }
    return best;
}

bool decode_all(const std::vector<vp8_test::Ivf_Frame>& frames, bool worker, int64_t* shown) {
    vp8::Decoder d;
    vp8::init(d, base::heap_allocator());
    d.worker_allowed = worker;
    int64_t n = 0;
    for (const vp8_test::Ivf_Frame& f : frames) {
        vp8::Picture_View v;
        n += vp8::decode(d, f.data, v);
    }
    vp8::destroy(d);
    *shown = n;
    return n > 0;
}

void row(const char* label, double fps, const char* ref_label, double ref_fps) {
    std::printf("%-34s ours %7.1f fps   %-34s %7.1f fps   ours/ref %.2f\n", label, fps, ref_label,
                ref_fps, ref_fps > 0 ? fps / ref_fps : 0.0);
}

} // namespace

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../vp8-bench";
    run("mkdir -p '" + dir + "'");
    const char* photo = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    struct Input {
        const char* name;
        int width, height;
        const char* rate;
    };
    // Pans of 1.6 and 0.8 pixels a frame: vectors with fractions, as a camera's.
    const Input inputs[] = {{"pan-720p-3M", 1280, 720, "3M"}, {"pan-1080p-5M", 1920, 1080, "5M"}};
    const int rounds = 5;
    for (const Input& in : inputs) {
        const std::string file = dir + "/" + in.name + ".ivf";
        if (!exists(file)) {
            char cmd[1024];
            std::snprintf(cmd, sizeof cmd,
                          "ffmpeg -nostdin -loglevel error -y -loop 1 -i '%s' -vf "
                          "\"crop=%d:%d:x='200+t*47':y='100+t*23',format=yuv420p\" -t 5 -r 30 "
                          "-c:v libvpx -deadline good -cpu-used 2 -b:v %s -f ivf '%s.part' && mv "
                          "'%s.part' '%s'",
                          photo, in.width, in.height, in.rate, file.c_str(), file.c_str(),
                          file.c_str());
            if (!run(cmd)) {
                std::fprintf(stderr, "vp8_bench: cannot make %s (ffmpeg with libvpx and %s)\n",
                             file.c_str(), photo);
                return 1;
            }
        }
        const std::vector<vp8_test::Ivf_Frame> frames = vp8_test::ivf_frames(file);
        int64_t shown = 0;
        const double one = best_of(rounds, [&] { return decode_all(frames, false, &shown); });
        const double two = best_of(rounds, [&] { return decode_all(frames, true, &shown); });
        const double vpx1 = best_of(
            rounds, [&] { return run("vpxdec --noblit --threads=1 '" + file + "' 2>/dev/null"); });
        const double vpx2 = best_of(
            rounds, [&] { return run("vpxdec --noblit --threads=2 '" + file + "' 2>/dev/null"); });
        const double ff = best_of(rounds, [&] {
            return run("ffmpeg -nostdin -loglevel error -threads 1 -c:v libvpx -i '" + file +
                       "' -f null - 2>/dev/null");
        });
        if (one < 0 || two < 0 || vpx1 < 0 || vpx2 < 0 || ff < 0) {
            std::fprintf(stderr, "vp8_bench: %s: a decoder failed\n", in.name);
            return 1;
        }
        const double n = double(shown);
        char label[64];
        std::snprintf(label, sizeof label, "%s one thread", in.name);
        row(label, n / one, "vpxdec --threads=1", n / vpx1);
        row("", n / one, "ffmpeg -threads 1 -c:v libvpx", n / ff);
        std::snprintf(label, sizeof label, "%s filter worker", in.name);
        row(label, n / two, "vpxdec --threads=2", n / vpx2);
    }
    return 0;
}
