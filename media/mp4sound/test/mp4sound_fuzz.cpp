// Fuzzes the MP4 sound source and the ALAC decoder: opens any bytes, reads every frame and
// seeks; then decodes the bytes after a 7-byte prefix as one ALAC frame under a cookie the
// prefix chooses, so the frame decoder meets any bits without an MP4 around them. Seeds: short
// files made by ffmpeg's ALAC encoder and frames taken from them
// (media/mp4sound/test/fuzz/mp4sound_fuzz/).
#include <cstdint>
#include <vector>

#include "media/alac/alac.h"
#include "media/mp4sound/mp4sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    audio::Audio_Stream* s = nullptr;
    if (mp4sound::open_source(audio::source_from_memory(data, int64_t(n)), base::heap_allocator(),
                              &s) == audio::Error::None) {
        std::vector<int32_t> buf(4096 * s->info.channels);
        int64_t frames = 0;
        for (int pass = 0; pass < 2; ++pass) {
            while (audio::stream_read_i32(s, buf.data(), int64_t(buf.size()), &frames) ==
                   audio::Error::None) {
                if (frames <= 0 || frames > 4096) __builtin_trap();
            }
            audio::stream_seek(s, uint64_t(s->info.total_frames / 3));
        }
        audio::stream_destroy(s);
    }
    if (n >= 7) {
        static const uint8_t depths[4] = {16, 20, 24, 32};
        alac::Alac_Config c;
        c.channels = uint8_t(1 + data[0] % alac::max_channels);
        c.bit_depth = depths[data[1] % 4];
        c.frame_length = 1 + (uint32_t(data[2]) << 8 | data[3]) % 4096;
        c.kb = uint8_t(1 + data[4] % 30);
        c.pb = data[5];
        c.mb = data[6];
        alac::Alac_Decoder d;
        if (alac::decoder_init(d, c, base::heap_allocator())) {
            std::vector<int32_t> pcm(size_t(c.channels) * c.frame_length);
            int64_t got = alac::decode_frame(d, data + 7, int64_t(n) - 7, pcm.data());
            if (got > int64_t(c.frame_length)) __builtin_trap();
            alac::decoder_free(d);
        }
    }
    return 0;
}
