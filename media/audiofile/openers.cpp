// The openers of this build, one row per format the probe tells apart. A format whose decoder
// has not landed answers as an unknown coding, so the callers hand its files to the system
// decoder (GStreamer, media/mfsound); its row then points at the decoder's own opener.
// Entry point in media/audiofile/audiofile.h; covered by media/audiofile/test/audiofile_test.cpp.
#include "media/audiofile/audiofile.h"
#include "media/flac/flac.h"
#include "media/mfsound/mfsound.h"
#include "media/mkvsound/mkvsound.h"
#include "media/mp3/mp3.h"
#include "media/mp4sound/mp4sound.h"
#include "media/vorbis/vorbis.h"

namespace audiofile {

namespace {

const Openers openers = {
    .matroska = mkvsound::open_source,
    .mp4 = mp4sound::open_source,
    .ogg = vorbis::open_source,
    .flac = flac::open_source,
    .mpeg = mp3::open_source,
    .system = mfsound::open_reader,
    .system_path = mfsound::open_path,
};

} // namespace

const Openers& builtin_openers() { return openers; }

} // namespace audiofile
