// Fuzzes the Ogg layer: the stream probe, every packet of every stream, the last granule and a
// bisection to a granule taken from the input, then the comment parser on each packet.
// Seeds: files made by oggenc, opusenc and ffmpeg (media/ogg/test/fuzz/ogg_fuzz/).
#include <cstdint>
#include <memory>

#include "media/ogg/ogg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    audio::Source s = audio::source_from_memory(data, int64_t(n));
    auto r = std::make_unique<ogg::Reader>();
    ogg::reader_init(*r, s, base::heap_allocator());
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    if (ogg::streams_probe(*r, infos, &count) == audio::Error::None) {
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        for (int i = 0; i < count; ++i) {
            ogg::reader_restart(*r, infos[i].serial, infos[i].offset);
            std::string_view p;
            int64_t g;
            bool last;
            for (int k = 0; k < 2000 && ogg::next_packet(*r, &p, &g, &last) == audio::Error::None;
                 ++k)
                if (p.size() > 7) ogg::read_comments(p.substr(7), m, false);
            int64_t lg;
            ogg::last_granule(*r, infos[i].serial, &lg);
            int64_t at, found;
            ogg::bisect_granule(*r, infos[i].serial, infos[i].offset, n ? data[0] * 1000 : 0, &at,
                                &found);
        }
        audio::metadata_destroy(m);
    }
    ogg::reader_destroy(*r);
    return 0;
}
