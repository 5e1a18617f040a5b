// Decoding 10 minutes of 44.1 kHz stereo MP3 (lame's 192 kbit/s joint stereo of tones over
// noise, and its -V 2 VBR of real speech) to the end with read_f32, as a real-time factor,
// beside `ffmpeg -threads 1 -c:a mp3float -i F -f null -` on the same files in the same run
// (and `mpg123 -t` when it is installed).
#include <cstdio>
#include <string>

#include "media/mp3/mp3.h"
#include "media/test/media_bench.h"

using media_bench::best_of;
using media_bench::run;

int main() {
    std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    if (!media_bench::make_material(dir) || !run("command -v lame > /dev/null")) {
        std::fprintf(stderr,
                     "mp3_bench: espeak-ng, sox and lame make the input (scripts/deps bench)\n");
        return 1;
    }
    const bool mpg123 = run("command -v mpg123 > /dev/null");
    std::printf(
        "read_f32 to the end of 10 minutes of 44.1 kHz stereo MP3, as a real-time factor\n");
    static const struct {
        const char* name;
        const char* source;
        const char* options;
    } files[] = {{"cbr192-joint", "tones", "-b 192 -m j"}, {"vbr-V2", "speech", "-V 2"}};
    for (const auto& f : files) {
        std::string path = dir + "/" + f.name + ".mp3";
        if (media_bench::file_size(path) <= 0 && !run(std::string("lame --quiet ") + f.options +
                                                      " " + dir + "/" + f.source + ".wav " + path))
            return 1;
        int64_t frames = 0;
        double ours = best_of(
            5, [&] { return media_bench::read_to_end<float>(path, mp3::open_source, &frames); });
        if (ours < 0 || frames != int64_t(media_bench::seconds * 44100)) {
            std::printf("  %s: read %lld frames\n", path.c_str(), (long long)frames);
            return 1;
        }
        double ffmpeg = best_of(3, [&] {
            return run("ffmpeg -nostdin -v error -threads 1 -c:a mp3float -i " + path +
                       " -f null -");
        });
        const double s = media_bench::seconds;
        std::printf("  %-13s ours %6.0fx   ffmpeg -threads 1 mp3float %6.0fx   ours/ffmpeg %4.2f",
                    f.name, s / ours, s / ffmpeg, ffmpeg / ours);
        if (mpg123) {
            double m = best_of(3, [&] { return run("mpg123 -q -t " + path); });
            std::printf("   mpg123 -t %6.0fx   ours/mpg123 %4.2f", s / m, m / ours);
        }
        std::printf("\n");
    }
    return 0;
}
