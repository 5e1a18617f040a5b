// Decoding 10 minutes of 44.1 kHz stereo FLAC (flac -8 and flac -5 of real speech and of tones
// over noise) to the end with read_i32, as a real-time factor, beside `flac -d -c F > /dev/null`
// and `ffmpeg -threads 1 -i F -f null -` on the same files in the same run.
#include <cstdio>
#include <string>

#include "media/flac/flac.h"
#include "media/test/media_bench.h"

using media_bench::best_of;
using media_bench::run;

int main() {
    std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    if (!media_bench::make_material(dir)) {
        std::fprintf(stderr,
                     "flac_bench: espeak-ng, sox and flac make the input (scripts/deps bench)\n");
        return 1;
    }
    std::printf(
        "read_i32 to the end of 10 minutes of 44.1 kHz stereo FLAC, as a real-time factor\n");
    for (const char* material : {"speech", "tones"})
        for (const char* level : {"8", "5"}) {
            std::string path = dir + "/" + material + "-" + level + ".flac";
            if (media_bench::file_size(path) <= 0 &&
                !run("flac -s -f -" + std::string(level) + " " + dir + "/" + material + ".wav -o " +
                     path))
                return 1;
            int64_t frames = 0;
            double ours = best_of(5, [&] {
                return media_bench::read_to_end<int32_t>(path, flac::open_source, &frames);
            });
            if (ours < 0 || frames != int64_t(media_bench::seconds * 44100)) {
                std::printf("  %s: read %lld frames\n", path.c_str(), (long long)frames);
                return 1;
            }
            double flac = best_of(3, [&] { return run("flac -s -d -c " + path + " > /dev/null"); });
            double ffmpeg = best_of(3, [&] {
                return run("ffmpeg -nostdin -v error -threads 1 -i " + path + " -f null -");
            });
            const double s = media_bench::seconds;
            std::printf("  %-6s -%s  ours %6.0fx   flac -d %6.0fx   ffmpeg -threads 1 %6.0fx   "
                        "ours/flac %4.2f   ours/ffmpeg %4.2f\n",
                        material, level, s / ours, s / flac, s / ffmpeg, flac / ours,
                        ffmpeg / ours);
        }
    return 0;
}
