// `mediadump pcm [--i32] [--strict] [--seek FRAME] FILE`: every sample read_f32 gives, as f32
// little-endian, interleaved, on standard output; with --i32 what read_i32 gives, as 32-bit
// little-endian integers. --seek seeks to FRAME first, so a seek can be compared with a straight
// read; --strict stops at a damaged frame instead of playing over it. On an error the samples read
// so far are written, then the error's name goes to standard error and the status is 1.
// Damage the decoder played over (silence for a lost or refused frame) is reported on standard
// error: with --strict the samples stop where it begins and the status is 1.
// Covered by media/tools/test/mediadump_test.py.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "media/audio/audio.h"
#include "media/audiofile/audiofile.h"
#include "media/mp3/mp3.h"
#include "media/tools/mediadump.h"

namespace mediadump {

namespace {

template <class T>
audio::Error read(audio::Audio_Stream* s, T* dst, int64_t len, int64_t* frames) {
    if constexpr (std::is_same_v<T, float>) return audio::stream_read_f32(s, dst, len, frames);
    else return audio::stream_read_i32(s, dst, len, frames);
}

// Writes every sample; false when standard output fails. *end is what ended the reading;
// *damaged is set when strict reading stopped at damage.
template <class T>
bool dump(audio::Audio_Stream* s, bool strict, audio::Error* end, bool* damaged) {
    const int64_t channels = s->info.channels;
    std::vector<T> buf(size_t(4096 * channels));
    int64_t frames = 0;
    for (;;) {
        const int64_t at = audio::stream_position(s);
        if ((*end = read(s, buf.data(), int64_t(buf.size()), &frames)) != audio::Error::None) break;
        if (strict && s->damage.count > 0) {
            frames = std::clamp<int64_t>(s->damage.first - at, 0, frames);
            *damaged = true;
        }
        size_t n = size_t(frames * channels);
        if (std::fwrite(buf.data(), sizeof(T), n, stdout) != n) return false;
        if (*damaged) break;
    }
    return true;
}

} // namespace

int pcm_main(int argc, char** argv) {
    bool i32 = false, strict = false;
    int64_t seek_to = -1;
    int i = 1;
    for (; i < argc - 1; ++i) {
        if (!std::strcmp(argv[i], "--i32")) {
            i32 = true;
        } else if (!std::strcmp(argv[i], "--strict")) {
            strict = true;
        } else if (!std::strcmp(argv[i], "--seek") && i + 1 < argc - 1) {
            char* end = nullptr;
            const long long f = std::strtoll(argv[++i], &end, 10);
            if (!*argv[i] || *end || f < 0) return usage_error(pcm_main);
            seek_to = f;
        } else {
            return usage_error(pcm_main);
        }
    }
    if (i != argc - 1) return usage_error(pcm_main);
    const char* path = argv[argc - 1];
    audio::Error e;
    audiofile::Openers strict_openers = openers();
    if (strict) strict_openers.mpeg = mp3::open_strict;
    audio::Audio_Stream* s = open_sound(path, &e, strict_openers);
    if (!s) return 1;
    if (s->mixed_from)
        std::fprintf(stderr, "mediadump: %s: a later link has %u channels, mixed to %u\n", path,
                     s->mixed_from, s->info.channels);
    bool written = true, damaged = false;
    // Past a known length every file answers alike (some streams would take any frame and
    // then end; a seek to the end itself leaves nothing to read).
    if (seek_to >= 0)
        e = s->info.total_known && seek_to > s->info.total_frames
                ? audio::Error::Seek_Out_Of_Range
                : audio::stream_seek(s, uint64_t(seek_to));
    if (e == audio::Error::None)
        written =
            i32 ? dump<int32_t>(s, strict, &e, &damaged) : dump<float>(s, strict, &e, &damaged);
    // A failed write is told once, here, while errno still says why.
    written = std::fflush(stdout) == 0 && output_ok() && written;
    const audio::Damage damage = s->damage;
    const bool cut = s->cut_short;
    audio::stream_destroy(s);
    if (!written) return 1;
    if (cut) tell_cut_short(path);
    if (damaged) {
        std::fprintf(stderr, "mediadump: %s: damaged at frame %lld\n", path,
                     (long long)damage.first);
        return 1;
    }
    if (damage.count > 0)
        std::fprintf(stderr,
                     "mediadump: %s: %s played as silence or passed over, the first at frame "
                     "%lld\n",
                     path, stretches(damage.count).c_str(), (long long)damage.first);
    if (e != audio::Error::End_Of_Stream) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path, audio::error_name(e));
        return 1;
    }
    return 0;
}

} // namespace mediadump
