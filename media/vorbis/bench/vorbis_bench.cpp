// Decoding 10 minutes of 44.1 kHz stereo Ogg Vorbis (oggenc -q 3 and -q 8 of real speech and of
// tones over noise) to the end with read_f32, as a real-time factor, beside
// `oggdec -o /dev/null F` and `ffmpeg -threads 1 -i F -f null -` on the same files in the same
// run.
#include <cstdio>
#include <string>

#include "media/test/media_bench.h"
#include "media/vorbis/vorbis.h"

using media_bench::best_of;
using media_bench::run;

int main() {
    std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    if (!media_bench::make_material(dir)) {
        std::fprintf(
            stderr,
            "vorbis_bench: espeak-ng, sox and oggenc make the input (scripts/deps bench)\n");
        return 1;
    }
    std::printf("read_f32 to the end of 10 minutes of 44.1 kHz stereo Ogg Vorbis, as a real-time "
                "factor\n");
    for (const char* material : {"speech", "tones"})
        for (const char* quality : {"3", "8"}) {
            std::string path = dir + "/" + material + "-q" + quality + ".ogg";
            if (media_bench::file_size(path) <= 0 &&
                !run("oggenc -Q -q " + std::string(quality) + " " + dir + "/" + material +
                     ".wav -o " + path))
                return 1;
            int64_t frames = 0;
            double ours = best_of(5, [&] {
                return media_bench::read_to_end<float>(path, vorbis::open_source, &frames);
            });
            if (ours < 0 || frames != int64_t(media_bench::seconds * 44100)) {
                std::printf("  %s: read %lld frames\n", path.c_str(), (long long)frames);
                return 1;
            }
            double oggdec = best_of(3, [&] { return run("oggdec -Q -o /dev/null " + path); });
            double ffmpeg = best_of(3, [&] {
                return run("ffmpeg -nostdin -v error -threads 1 -i " + path + " -f null -");
            });
            const double s = media_bench::seconds;
            std::printf("  %-6s -q%s  ours %5.0fx   oggdec %5.0fx   ffmpeg -threads 1 %5.0fx   "
                        "ours/oggdec %4.2f   ours/ffmpeg %4.2f\n",
                        material, quality, s / ours, s / oggdec, s / ffmpeg, oggdec / ours,
                        ffmpeg / ours);
        }
    return 0;
}
