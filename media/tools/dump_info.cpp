// `mediadump info FILE`: the stream's head as key=value lines (format, codec, rate, channels,
// total_frames, known, channel_mask); for MPEG audio also its frames, whether their count is
// known, the samples trimmed at the start and where the end trim begins and ends (decoder
// samples). Covered by media/tools/test/mediadump_test.py.
#include <cstdio>

#include "media/audio/audio.h"
#include "media/mp3/mp3.h"
#include "media/tools/mediadump.h"

namespace mediadump {

int info_main(int argc, char** argv) {
    if (argc != 2) return usage_error(info_main);
    audio::Error e;
    audio::Audio_Stream* s = open_sound(argv[1], &e);
    if (!s) return 1;
    const audio::Audio_Info& in = s->info;
    std::printf(
        "format=%s\ncodec=%s\nrate=%u\nchannels=%u\ntotal_frames=%lld\nknown=%d\nchannel_mask=%u\n",
        audio::container_name(in.container), audio::codec_name(in.codec), in.rate, in.channels,
        (long long)in.total_frames, in.total_known ? 1 : 0, in.channel_mask);
    if (in.container == audio::Container_Mpeg) {
        const auto* m = static_cast<const mp3::Mp3_Stream*>(s);
        std::printf("frames=%lld\nframes_known=%d\nskip=%lld\ntrim_end=%lld\ntrim_total=%lld\n",
                    (long long)m->frame_count, m->count_known ? 1 : 0, (long long)m->skip,
                    (long long)m->trim_end, (long long)m->trim_total);
    }
    audio::stream_destroy(s);
    return 0;
}

} // namespace mediadump
