// Decoding 10 minutes of Ogg Opus to the end with read_f32, as a real-time factor: tones over
// noise at 128 kb/s stereo (CELT), real speech at 12, 16, 24 and 48 kb/s (SILK, hybrid, CELT) and
// music (plucked chords, bass and a hi-hat) at 12, 32, 64 and 128 kb/s stereo, made by opusenc
// from the shared media material, beside `opusdec --rate 48000 --float F /dev/null` and `ffmpeg
// -threads 1 -c:a libopus -i F -f null -` on the same files in the same run. Then the same
// decoding of a file with 1 and 4 GiB of zero bytes after its last page (sparse files): the
// search over them is read once, beside the peers on the same files. The material is 44.1 kHz, so
// opusdec, left alone, would resample to the input rate the header names: every side delivers
// the decoder's own 48 kHz instead. The three take turns, five rounds, and the medians are
// compared, so a machine busy with other work slows each alike.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "media/opus/opus.h"
#include "media/test/media_bench.h"

using media_bench::best_of;
using media_bench::run;

namespace {

std::string base_text(double seconds) {
    char t[32];
    std::snprintf(t, sizeof t, "%.2f s", seconds);
    return t;
}

} // namespace

int main() {
    const std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    if (!media_bench::make_material(dir) || !media_bench::make_music(dir)) {
        std::fprintf(
            stderr, "opus_bench: espeak-ng, sox and opusenc make the input (scripts/deps bench)\n");
        return 1;
    }
    std::printf("read_f32 to the end of 10 minutes of Ogg Opus, as a real-time factor (medians "
                "of 5 alternating rounds, all at 48 kHz)\n");
    const struct {
        const char* material;
        const char* options;
        const char* name;
    } inputs[] = {{"tones", "--bitrate 128", "tones-128k-stereo.opus"},
                  {"speech", "--bitrate 12 --speech --downmix-mono", "speech-12k.opus"},
                  {"speech", "--bitrate 16 --speech --downmix-mono", "speech-16k.opus"},
                  {"speech", "--bitrate 24 --speech --downmix-mono", "speech-24k.opus"},
                  {"speech", "--bitrate 48 --speech", "speech-48k-stereo.opus"},
                  {"music", "--bitrate 12 --music", "music-12k-stereo.opus"},
                  {"music", "--bitrate 32 --music", "music-32k-stereo.opus"},
                  {"music", "--bitrate 64 --music", "music-64k-stereo.opus"},
                  {"music", "--bitrate 128 --music", "music-128k-stereo.opus"}};
    for (const auto& in : inputs) {
        const std::string path = dir + "/" + in.name;
        if (media_bench::file_size(path) <= 0 &&
            !run("opusenc --quiet " + std::string(in.options) + " " + dir + "/" + in.material +
                 ".wav " + path))
            return 1;
        int64_t frames = 0;
        std::vector<double> t_ours, t_opusdec, t_ffmpeg;
        for (int round = 0; round < 5; ++round) {
            t_ours.push_back(best_of(1, [&] {
                return media_bench::read_to_end<float>(path, opus::open_source, &frames);
            }));
            if (t_ours.back() < 0 || frames != int64_t(media_bench::seconds * 48000)) {
                std::printf("  %s: read %lld frames\n", path.c_str(), (long long)frames);
                return 1;
            }
            t_opusdec.push_back(best_of(1, [&] {
                return run("opusdec --quiet --rate 48000 --float " + path + " /dev/null");
            }));
            t_ffmpeg.push_back(best_of(1, [&] {
                return run("ffmpeg -nostdin -v error -threads 1 -c:a libopus -i " + path +
                           " -f null -");
            }));
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double ours = median(t_ours), opusdec = median(t_opusdec), ffmpeg = median(t_ffmpeg);
        const double s = media_bench::seconds;
        std::printf("  %-24s ours %5.0fx   opusdec %5.0fx   ffmpeg -threads 1 %5.0fx   "
                    "ours/opusdec %4.2f   ours/ffmpeg %4.2f\n",
                    in.name, s / ours, s / opusdec, s / ffmpeg, opusdec / ours, ffmpeg / ours);
    }
    // Zeros after the last page: seconds to the end, beside the peers (each once, in turn).
    std::printf("the 128 kb/s tones with zero bytes after them, seconds to the end (one run each, "
                "in turn; a peer that fails says so)\n");
    for (int gib : {1, 4}) {
        const std::string path = dir + "/tones-zeros-" + std::to_string(gib) + "g.opus";
        if (!run("cp '" + dir + "/tones-128k-stereo.opus' '" + path + "' && truncate -s +" +
                 std::to_string(gib) + "G '" + path + "'"))
            return 1;
        int64_t frames = 0;
        const double ours = best_of(
            1, [&] { return media_bench::read_to_end<float>(path, opus::open_source, &frames); });
        const double opusdec = best_of(
            1, [&] { return run("opusdec --quiet --rate 48000 --float " + path + " /dev/null"); });
        const double ffmpeg = best_of(1, [&] {
            return run("ffmpeg -nostdin -v quiet -threads 1 -c:a libopus -i " + path +
                       " -f null - 2>/dev/null");
        });
        (void)run("rm -f '" + path + "'");
        auto shown = [](double t) { return t < 0 ? std::string("failed") : base_text(t); };
        std::printf("  %d GiB of zeros            ours %s (%lld frames)   opusdec %s   ffmpeg %s\n",
                    gib, shown(ours).c_str(), (long long)frames, shown(opusdec).c_str(),
                    shown(ffmpeg).c_str());
    }
    return 0;
}
