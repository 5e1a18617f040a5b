// Frames per second decoding VP9 on one thread beside `vpxdec --noblit --threads=1` and `ffmpeg
// -threads 1 -c:v vp9 -f null -`, and with the tile pool (three pool threads and the caller)
// beside `vpxdec --noblit --threads=4`, on the same files in the same run: each side takes its
// turn, five rounds (three for the pool), and the medians are compared, so other work on the
// machine slows each alike. Then the peak resident memory of a process decoding the 1080p pan
// with us and with vpxdec. The material (files kept in the build folder), varied as films are:
// a camera photo (Debian's plasma-workspace-wallpapers) panned across at 720p and 1080p
// (vectors with fractions, fine detail) by vpxenc; ffmpeg's moving test pattern at 720p by
// vpxenc with row multithreading (sharp edges, motion); a mandelbrot zoom at 1080p by ffmpeg's
// libvpx-vp9 (detail everywhere, changing every frame); the moving pattern under strong noise
// (many coefficients).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "media/vp9/test/ivf.h"
#include "media/vp9/vp9.h"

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

// Decodes every packet; the count of shown pictures, or -1 when a frame fails.
int64_t decode_all(const vp9::test::Ivf_File& file, int64_t threads) {
    auto d = std::make_unique<vp9::Vp9_Decoder>();
    vp9::init(*d, base::heap_allocator());
    d->thread_count = threads;
    int64_t shown = 0;
    for (const vp9::test::Ivf_Frame& f : file.frames) {
        vp9::Vp9_Picture pic;
        if (vp9::decode_frame(*d, f.data.data(), int64_t(f.data.size()), pic) !=
            vp9::Vp9_Result::Ok) {
            shown = -1;
            break;
        }
        shown += pic.shown;
    }
    vp9::destroy(*d);
    return shown;
}

// Peak resident set of a child process running `body` (which starts another program), in
// kilobytes (-1 on failure).
template <class F>
long child_peak_kb(F body) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body() ? 0 : 1);
    int status = 0;
    rusage ru{};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return ru.ru_maxrss;
}

// Decodes the IVF file reading one packet at a time, as a player would.
bool stream_decode(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t header[32];
    bool ok = std::fread(header, 1, 32, f) == 32;
    auto d = std::make_unique<vp9::Vp9_Decoder>();
    vp9::init(*d, base::heap_allocator());
    std::vector<uint8_t> packet;
    uint8_t fh[12];
    while (ok && std::fread(fh, 1, 12, f) == 12) {
        const size_t size =
            size_t(fh[0]) | size_t(fh[1]) << 8 | size_t(fh[2]) << 16 | size_t(fh[3]) << 24;
        packet.resize(size);
        if (std::fread(packet.data(), 1, size, f) != size) break;
        vp9::Vp9_Picture pic;
        ok = vp9::decode_frame(*d, packet.data(), int64_t(size), pic) == vp9::Vp9_Result::Ok;
    }
    vp9::destroy(*d);
    std::fclose(f);
    return ok;
}

// Median wall times of commands run in turn, `rounds` times each, in seconds; -1 for a command
// that failed.
template <size_t N>
std::array<double, N> alternating_medians(int rounds,
                                          const std::array<std::function<bool()>, N>& runs) {
    std::array<std::vector<double>, N> times;
    std::array<double, N> out{};
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < N; ++i) times[i].push_back(best_of(1, runs[i]));
    for (size_t i = 0; i < N; ++i) {
        std::sort(times[i].begin(), times[i].end());
        out[i] = times[i].front() < 0 ? -1 : times[i][times[i].size() / 2];
    }
    return out;
}

void row(const char* label, double fps, const char* ref_label, double ref_fps) {
    std::printf("%-28s ours %7.1f fps   %-34s %7.1f fps   ours/ref %.2f\n", label, fps, ref_label,
                ref_fps, ref_fps > 0 ? fps / ref_fps : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    // The memory measurement runs this program again to decode one file in a fresh process.
    if (argc == 3 && std::string(argv[1]) == "--decode") return stream_decode(argv[2]) ? 0 : 1;
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../vp9-bench";
    run("mkdir -p '" + dir + "'");
    const char* photo = "/usr/share/wallpapers/EveningGlow/contents/images/2560x1600.jpg";
    struct Input {
        const char* name;
        std::string make; // the command writing the file: %1$s stands for its name
    };
    auto pan = [&](int w, int h, int kbps) {
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd,
                      "ffmpeg -nostdin -loglevel error -loop 1 -i '%s' -vf "
                      "\"crop=%d:%d:x='200+t*47':y='100+t*23',format=yuv420p\" -frames:v 150 "
                      "-r 30 -f yuv4mpegpipe - | vpxenc --codec=vp9 --ivf -q --passes=1 "
                      "--good --cpu-used=4 --tile-columns=2 --target-bitrate=%d --limit=150 "
                      "-o '%%1$s.part' - && mv '%%1$s.part' '%%1$s'",
                      photo, w, h, kbps);
        return std::string(cmd);
    };
    const std::string pattern_vpxenc =
        " -frames:v 150 -pix_fmt yuv420p -f yuv4mpegpipe - | vpxenc --codec=vp9 --ivf -q "
        "--passes=1 --good --cpu-used=4 --tile-columns=2 --row-mt=1 --limit=150 ";
    const std::string done = " -o '%1$s.part' - && mv '%1$s.part' '%1$s'";
    const Input inputs[] = {
        {"pan-720p-2M", pan(1280, 720, 2000)},
        {"pan-1080p-4M", pan(1920, 1080, 4000)},
        {"testsrc2-720p-1.9M",
         "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30" +
             pattern_vpxenc + "--target-bitrate=1900" + done},
        {"mandelbrot-1080p-4.1M",
         "ffmpeg -nostdin -loglevel error -f lavfi -i mandelbrot=size=1920x1080:rate=30 "
         "-frames:v 150 -pix_fmt yuv420p -c:v libvpx-vp9 -b:v 4100k -cpu-used 4 -row-mt 1 "
         "-tile-columns 2 -f ivf '%1$s.part' && mv '%1$s.part' '%1$s'"},
        {"noise-720p-3M", "ffmpeg -nostdin -loglevel error -f lavfi -i "
                          "testsrc2=size=1280x720:rate=30,noise=alls=20:allf=t" +
                              pattern_vpxenc + "--target-bitrate=3000" + done},
    };
    std::string big;
    for (const Input& in : inputs) {
        const std::string file = dir + "/" + in.name + ".ivf";
        if (!exists(file)) {
            std::string cmd = in.make;
            for (size_t at; (at = cmd.find("%1$s")) != std::string::npos;) cmd.replace(at, 4, file);
            if (!run(cmd)) {
                std::fprintf(stderr, "vp9_bench: cannot make %s (ffmpeg, vpxenc and %s)\n",
                             file.c_str(), photo);
                return 1;
            }
        }
        if (std::string(in.name) == "pan-1080p-4M") big = file;
        vp9::test::Ivf_File frames;
        std::string error;
        if (!vp9::test::ivf_read(file, frames, error)) {
            std::fprintf(stderr, "vp9_bench: %s: %s\n", file.c_str(), error.c_str());
            return 1;
        }
        int64_t shown = 0;
        // One thread beside one, then the pool beside four threads, each group taking turns.
        const auto t1 = alternating_medians<3>(
            5, {[&] { return (shown = decode_all(frames, 0)) > 0; },
                [&] { return run("vpxdec --noblit --threads=1 '" + file + "' 2>/dev/null"); },
                [&] {
                    return run("ffmpeg -nostdin -loglevel error -threads 1 -c:v vp9 -i '" + file +
                               "' -f null - 2>/dev/null");
                }});
        const auto t4 = alternating_medians<2>(
            3, {[&] { return decode_all(frames, 3) > 0; },
                [&] { return run("vpxdec --noblit --threads=4 '" + file + "' 2>/dev/null"); }});
        const double one = t1[0], vpx1 = t1[1], ff = t1[2], pool = t4[0], vpx4 = t4[1];
        if (one < 0 || pool < 0 || vpx1 < 0 || vpx4 < 0 || ff < 0) {
            std::fprintf(stderr, "vp9_bench: %s: a decoder failed\n", in.name);
            return 1;
        }
        const double n = double(shown);
        char label[64];
        std::snprintf(label, sizeof label, "%s one thread", in.name);
        row(label, n / one, "vpxdec --threads=1", n / vpx1);
        row("", n / one, "ffmpeg -threads 1 -c:v vp9", n / ff);
        std::snprintf(label, sizeof label, "%s four threads", in.name);
        row(label, n / pool, "vpxdec --threads=4", n / vpx4);
    }
    // Peak memory while decoding the 1080p file, which both read a packet at a time.
    const long ours_kb = child_peak_kb([&] {
        execl("/proc/self/exe", argv[0], "--decode", big.c_str(), (char*)nullptr);
        return false;
    });
    const long vpx_kb = child_peak_kb([&] {
        execlp("vpxdec", "vpxdec", "--noblit", "--threads=4", big.c_str(), (char*)nullptr);
        return false;
    });
    std::printf("%-28s ours %7.1f MB    %-34s %7.1f MB    ours/ref %.2f\n", "1080p peak memory",
                double(ours_kb) / 1024, "vpxdec --threads=4", double(vpx_kb) / 1024,
                vpx_kb > 0 ? double(ours_kb) / double(vpx_kb) : 0.0);
    return 0;
}
