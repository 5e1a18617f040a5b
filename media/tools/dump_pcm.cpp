// `mediadump pcm FILE`: every sample read_f32 gives, as f32 little-endian, interleaved, on
// standard output. On an error the samples read so far are written, then the error's name goes
// to standard error and the status is 1. Covered by media/tools/test/mediadump_test.py.
#include <cstdio>
#include <vector>

#include "media/audio/audio.h"
#include "media/tools/mediadump.h"

namespace mediadump {

int pcm_main(int argc, char** argv) {
    if (argc != 2) return usage_error(pcm_main);
    audio::Error e;
    audio::Audio_Stream* s = open_sound(argv[1], &e);
    if (!s) return 1;
    const int64_t channels = s->info.channels;
    std::vector<float> buf(size_t(4096 * channels));
    int64_t frames = 0;
    bool write_failed = false;
    while ((e = audio::stream_read_f32(s, buf.data(), int64_t(buf.size()), &frames)) ==
           audio::Error::None) {
        size_t n = size_t(frames * channels);
        if (std::fwrite(buf.data(), sizeof(float), n, stdout) != n) {
            write_failed = true;
            break;
        }
    }
    audio::stream_destroy(s);
    if (std::fflush(stdout) != 0 || write_failed) {
        std::fprintf(stderr, "mediadump: write error\n");
        return 1;
    }
    if (e != audio::Error::End_Of_Stream) {
        std::fprintf(stderr, "mediadump: %s: %s\n", argv[1], audio::error_name(e));
        return 1;
    }
    return 0;
}

} // namespace mediadump
