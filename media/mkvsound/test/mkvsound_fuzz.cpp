// Fuzzes the Matroska sound source: opens any bytes, reads every frame, seeks into the middle
// and reads again. Seeds: short Vorbis files in Matroska and WebM made by ffmpeg and mkvmerge
// (media/mkvsound/test/fuzz/mkvsound_fuzz/).
#include <cstdint>
#include <vector>

#include "media/mkvsound/mkvsound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    audio::Audio_Stream* s = nullptr;
    if (mkvsound::open_source(audio::source_from_memory(data, int64_t(n)), base::heap_allocator(),
                              &s) != audio::Error::None)
        return 0;
    std::vector<float> buf(1024 * s->info.channels);
    int64_t frames = 0;
    for (int pass = 0; pass < 2; ++pass) {
        while (audio::stream_read_f32(s, buf.data(), int64_t(buf.size()), &frames) ==
               audio::Error::None) {
            if (frames <= 0 || frames > 1024) __builtin_trap();
        }
        audio::stream_seek(s, uint64_t(s->info.total_frames / 3));
    }
    audio::stream_destroy(s);
    return 0;
}
