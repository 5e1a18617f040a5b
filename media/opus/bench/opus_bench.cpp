// Decoding 10 minutes of Ogg Opus to the end with read_f32, as a real-time factor: tones over
// noise at 128 kb/s stereo (CELT) and real speech at 16 kb/s (SILK), made by opusenc from the
// shared media material, beside `opusdec --float -o /dev/null F` (opusdec --float F /dev/null)
// and `ffmpeg -threads 1 -c:a libopus -i F -f null -` on the same files in the same run.
#include <cstdio>
#include <string>

#include "media/opus/opus.h"
#include "media/test/media_bench.h"

using media_bench::best_of;
using media_bench::run;

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    if (!media_bench::make_material(dir)) {
        std::fprintf(
            stderr, "opus_bench: espeak-ng, sox and opusenc make the input (scripts/deps bench)\n");
        return 1;
    }
    std::printf("read_f32 to the end of 10 minutes of Ogg Opus, as a real-time factor\n");
    const struct {
        const char* material;
        const char* options;
        const char* name;
    } inputs[] = {{"tones", "--bitrate 128", "tones-128k-stereo.opus"},
                  {"speech", "--bitrate 16 --speech --downmix-mono", "speech-16k.opus"}};
    for (const auto& in : inputs) {
        const std::string path = dir + "/" + in.name;
        if (media_bench::file_size(path) <= 0 &&
            !run("opusenc --quiet " + std::string(in.options) + " " + dir + "/" + in.material +
                 ".wav " + path))
            return 1;
        int64_t frames = 0;
        const double ours = best_of(
            5, [&] { return media_bench::read_to_end<float>(path, opus::open_source, &frames); });
        if (ours < 0 || frames != int64_t(media_bench::seconds * 48000)) {
            std::printf("  %s: read %lld frames\n", path.c_str(), (long long)frames);
            return 1;
        }
        const double opusdec =
            best_of(3, [&] { return run("opusdec --quiet --float " + path + " /dev/null"); });
        const double ffmpeg = best_of(3, [&] {
            return run("ffmpeg -nostdin -v error -threads 1 -c:a libopus -i " + path +
                       " -f null -");
        });
        const double s = media_bench::seconds;
        std::printf("  %-24s ours %5.0fx   opusdec %5.0fx   ffmpeg -threads 1 %5.0fx   "
                    "ours/opusdec %4.2f   ours/ffmpeg %4.2f\n",
                    in.name, s / ours, s / opusdec, s / ffmpeg, opusdec / ours, ffmpeg / ours);
    }
    return 0;
}
