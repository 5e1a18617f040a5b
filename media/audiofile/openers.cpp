// The openers of this build, one row per format the probe tells apart. A format whose decoder
// has not landed answers as an unknown coding, so the callers hand its files to the system
// decoder (GStreamer, media/mfsound); its row then points at the decoder's own opener.
// Entry point in media/audiofile/audiofile.h; covered by media/audiofile/test/audiofile_test.cpp.
#include <new>

#include "media/audiofile/audiofile.h"
#include "media/flac/flac.h"
#include "media/mfsound/mfsound.h"
#include "media/mkvsound/mkvsound.h"
#include "media/mp3/mp3.h"
#include "media/mp4sound/mp4sound.h"
#include "media/ogg/ogg.h"
#include "media/opus/opus.h"
#include "media/vorbis/vorbis.h"

namespace audiofile {

namespace {

// An Ogg file goes to the decoder of its first Opus, Vorbis or FLAC logical stream.
audio::Error open_ogg(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out) {
    void* mem = base::mem_alloc(a, sizeof(ogg::Reader), alignof(ogg::Reader));
    if (!mem) {
        audio::source_destroy(source);
        return audio::Error::Out_Of_Memory;
    }
    auto* r = new (mem) ogg::Reader;
    ogg::reader_init(*r, source, a);
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    const audio::Error e = ogg::streams_probe(*r, infos, &count);
    ogg::reader_destroy(*r);
    r->~Reader();
    base::mem_free(a, mem, sizeof(ogg::Reader));
    // The first stream of a sound coding decides; Ogg FLAC is not decoded here, so a file that
    // begins with it goes to the system decoder even when a Vorbis stream follows.
    ogg::Codec codec = count > 0 ? infos[0].codec : ogg::Codec::Other;
    for (int i = 0; i < count; ++i) {
        const ogg::Codec c = infos[i].codec;
        if (c == ogg::Codec::Opus || c == ogg::Codec::Vorbis || c == ogg::Codec::Flac) {
            codec = c;
            break;
        }
    }
    if (e == audio::Error::None && codec == ogg::Codec::Opus)
        return opus::open_source(source, a, out);
    if (e == audio::Error::None && codec == ogg::Codec::Vorbis)
        return vorbis::open_source(source, a, out);
    audio::source_destroy(source);
    *out = nullptr;
    return audio::Error::Unsupported_Codec;
}

const Openers openers = {
    .matroska = mkvsound::open_source,
    .mp4 = mp4sound::open_source,
    .ogg = open_ogg,
    .flac = flac::open_source,
    .mpeg = mp3::open_source,
    .system = mfsound::open_reader,
    .system_path = mfsound::open_path,
};

} // namespace

const Openers& builtin_openers() { return openers; }

} // namespace audiofile
