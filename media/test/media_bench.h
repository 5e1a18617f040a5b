// Support shared by the media benchmarks: shell commands of the reference tools, best-of timing,
// a whole file read through a stream opener, and the 10-minute material they read (real speech
// from espeak-ng, and sox's tones over noise), made once into the build folder.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <type_traits>
#include <vector>

#include "base/clock.h"
#include "media/audio/source.h"

namespace media_bench {

inline constexpr double seconds = 600;

inline bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

inline int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Best wall time of `rounds` calls, in seconds; -1 when a call fails.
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

// Opens the file with `open` and reads it to the end as Sample (int32_t or float), 4096 frames
// a call; false on any error before the end.
template <class Sample>
bool read_to_end(const std::string& path,
                 audio::Error (*open)(audio::Source, const base::Allocator&, audio::Audio_Stream**),
                 int64_t* frames) {
    audio::Source src;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &src) != audio::Error::None)
        return false;
    audio::Audio_Stream* s = nullptr;
    if (open(src, base::heap_allocator(), &s) != audio::Error::None) return false;
    std::vector<Sample> buf(size_t(4096 * s->info.channels));
    int64_t n = 0;
    *frames = 0;
    audio::Error e;
    auto read = [&] {
        if constexpr (std::is_same_v<Sample, float>)
            return audio::stream_read_f32(s, buf.data(), int64_t(buf.size()), &n);
        else return audio::stream_read_i32(s, buf.data(), int64_t(buf.size()), &n);
    };
    while ((e = read()) == audio::Error::None) *frames += n;
    audio::stream_destroy(s);
    return e == audio::Error::End_Of_Stream;
}

// The two 16-bit 44.1 kHz stereo WAV files of ten minutes in dir: "speech.wav" (espeak-ng
// reading a text, repeated) and "tones.wav" (sox's tones over pink noise). False when the
// tools are missing.
inline bool make_material(const std::string& dir) {
    std::string speech = dir + "/speech.wav", tones = dir + "/tones.wav";
    const int64_t bytes = int64_t(seconds * 44100) * 4;
    if (file_size(speech) >= bytes && file_size(tones) >= bytes) return true;
    std::string text = dir + "/text.txt", voice = dir + "/voice.wav";
    run("mkdir -p " + dir);
    FILE* f = std::fopen(text.c_str(), "w");
    if (!f) return false;
    std::fputs("The terminal plays the sounds a split is asked to show with decoders of its own. "
               "Lossless files come back exactly as they went in; lossy ones within a hair of "
               "the reference decoder, and both faster than the tools that made them.",
               f);
    std::fclose(f);
    return run("espeak-ng -w " + voice + " -f " + text) &&
           run("sox " + voice + " -r 44100 -c 2 -b 16 " + speech + " repeat 60 trim 0 600") &&
           run("sox -r 44100 -c 2 -n -b 16 -D " + tones +
               " synth 600 sine 220-880 pinknoise gain -9");
}

// "music.wav" in dir beside the rest: ten minutes of 44.1 kHz stereo, an 8 s phrase of plucked
// chords over a bass line and a noise hi-hat, with reverb, repeated (sox). False when sox fails.
inline bool make_music(const std::string& dir) {
    const std::string music = dir + "/music.wav";
    if (file_size(music) >= int64_t(seconds * 44100) * 4) return true;
    // Sixteen half-second chords (three plucked voices, semitones from A4), one after another.
    const int chords[16][3] = {{-9, -5, -2}, {-9, -5, 0},  {-7, -3, 0},   {-7, -4, 0},
                               {-5, -2, 2},  {-5, -1, 2},  {-4, 0, 3},    {-2, 2, 5},
                               {-9, -5, -2}, {-12, -5, 0}, {-10, -7, -3}, {-10, -5, -1},
                               {-8, -5, -1}, {-7, -3, 0},  {-5, -2, 2},   {-9, -5, 0}};
    std::string notes;
    for (int i = 0; i < 16; ++i) {
        const std::string note = dir + "/chord" + std::to_string(i) + ".wav";
        char cmd[512];
        std::snprintf(cmd, sizeof cmd,
                      "sox -R -n -r 44100 -c 2 -b 16 '%s' synth 0.5 pluck %%%d pluck %%%d pluck "
                      "%%%d fade 0 0.5 0.05 gain -8",
                      note.c_str(), chords[i][0], chords[i][1], chords[i][2]);
        if (!run(cmd)) return false;
        notes += " '" + note + "'";
    }
    const std::string phrase = dir + "/phrase.wav", bass = dir + "/bass.wav",
                      hat = dir + "/hat.wav";
    const std::string make = "sox -R -n -r 44100 -c 2 -b 16 '";
    return run("sox" + notes + " '" + phrase + "'") &&
           run(make + bass + "' synth 8 sine 55 sine 82 vol 0.3 tremolo 2 60") &&
           run(make + hat + "' synth 8 whitenoise vol 0.05 tremolo 4 100") &&
           run("sox -R -m '" + phrase + "' '" + bass + "' '" + hat + "' '" + music +
               "' reverb 35 repeat 74 trim 0 600");
}

} // namespace media_bench
