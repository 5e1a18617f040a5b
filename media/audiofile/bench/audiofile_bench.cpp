// Opening and reading a 10-minute 48 kHz stereo sound to the end as floats, WAV and AIFF, as a
// real-time factor, beside `ffmpeg -threads 1 -i F -f null -` and `sox F -t f32 /dev/null` on
// the same files in the same run. The material is real speech: espeak-ng reads a text, sox
// makes it 48 kHz stereo and repeats it to ten minutes (files kept in the build folder).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/clock.h"
#include "media/audio/source.h"
#include "media/audiofile/audiofile.h"

namespace {

constexpr double seconds = 600;

const char* text =
    "The terminal keeps every command and its output, and plays the sounds and films that a "
    "split is asked to show. Its own decoders read the common formats; uncompressed sound is "
    "a copy and a conversion, and this measures how fast that copy goes.";

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Best wall time of `rounds` calls, in seconds.
template <class F>
double best_of(int rounds, F f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        int64_t t0 = base::monotonic_ns();
        if (!f()) return -1;
        best = std::min(best, double(base::monotonic_ns() - t0) / 1e9);
    }
    return best;
}

// Opens the file and reads it to the end as floats; false on any error before the end.
bool read_to_end(const std::string& path, int64_t* frames_out) {
    audio::Source src;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &src) != audio::Error::None)
        return false;
    audio::Audio_Stream* s = nullptr;
    if (audiofile::open_source(src, base::heap_allocator(), &s) != audio::Error::None) return false;
    static std::vector<float> buf(4096 * 2);
    int64_t n = 0, total = 0;
    audio::Error e;
    while ((e = audio::stream_read_f32(s, buf.data(), int64_t(buf.size()), &n)) ==
           audio::Error::None)
        total += n;
    audio::stream_destroy(s);
    *frames_out = total;
    return e == audio::Error::End_Of_Stream;
}

} // namespace

int main() {
    std::string dir = std::string(KIVO_BIN_DIR) + "/../audio-bench";
    std::string wav = dir + "/speech.wav", aiff = dir + "/speech.aiff";
    const int64_t want_bytes = int64_t(seconds * 48000) * 4;
    if (file_size(wav) < want_bytes || file_size(aiff) < want_bytes) {
        std::string t = dir + "/text.txt", voice = dir + "/voice.wav";
        FILE* f = (run("mkdir -p " + dir), std::fopen(t.c_str(), "w"));
        if (!f) return 1;
        std::fputs(text, f);
        std::fclose(f);
        if (!run("espeak-ng -w " + voice + " -f " + t) ||
            !run("sox " + voice + " -r 48000 -c 2 -b 16 " + wav + " repeat 80 trim 0 600") ||
            !run("sox " + wav + " " + aiff)) {
            std::fprintf(
                stderr, "audiofile_bench: espeak-ng and sox make the input (scripts/deps bench)\n");
            return 1;
        }
    }
    std::printf(
        "open + read_f32 to the end of 10 minutes of 48 kHz stereo 16-bit speech, as a real-time factor\n");
    for (const std::string& path : {wav, aiff}) {
        int64_t frames = 0;
        double ours = best_of(5, [&] { return read_to_end(path, &frames); });
        if (ours < 0 || frames != int64_t(seconds * 48000)) {
            std::printf("  %s: read %lld frames, wanted %lld\n", path.c_str(), (long long)frames,
                        (long long)(seconds * 48000));
            return 1;
        }
        double ffmpeg = best_of(3, [&] {
            return run("ffmpeg -nostdin -v error -threads 1 -i " + path + " -f null -");
        });
        double sox = best_of(3, [&] { return run("sox " + path + " -t f32 /dev/null"); });
        const char* kind = path == wav ? "WAV " : "AIFF";
        std::printf(
            "  %s  ours %8.0fx   ffmpeg -threads 1 %7.0fx   sox %7.0fx   ours/ffmpeg %5.1f   ours/sox %5.1f\n",
            kind, seconds / ours, seconds / ffmpeg, seconds / sox, ffmpeg / ours, sox / ours);
    }
    return 0;
}
