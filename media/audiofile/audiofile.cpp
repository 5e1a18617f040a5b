// The format probe: 12 header bytes decide between Matroska, WAV, AIFF, Ogg, FLAC (also behind
// ID3v2 tags), MP4, AVI (left to the system decoder) and, for anything else, the MPEG audio
// probe; open_with_system keeps a second reference to the bytes for the system decoder. Entry
// points in media/audiofile/audiofile.h; covered by media/audiofile/test/audiofile_test.cpp.
#include "media/audiofile/audiofile.h"

#include <cstring>

#include "media/aiff/aiff.h"
#include "media/flac/flac.h"
#include "media/wav/wav.h"

namespace audiofile {

namespace {

using audio::Error;

Error run(Open_Proc open, audio::Source& source, const base::Allocator& a,
          audio::Audio_Stream** out) {
    if (!open) {
        audio::source_destroy(source);
        return Error::Unsupported_Codec;
    }
    return open(source, a, out);
}

bool starts(const uint8_t* h, int64_t got, int64_t at, const char* magic) {
    int64_t n = int64_t(std::strlen(magic));
    return got >= at + n && std::memcmp(h + at, magic, size_t(n)) == 0;
}

// Whether "fLaC" follows the ID3v2 tags at the start, passed over as the FLAC opener does.
bool flac_behind_id3(audio::Source& s) {
    flac::Id3_Skip id3;
    uint8_t m[4];
    return flac::skip_id3_tags(s, &id3) == Error::None &&
           audio::reader_read_at(s, id3.end, m, 4) == 4 && std::memcmp(m, "fLaC", 4) == 0;
}

} // namespace

Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out,
                  const Openers& op) {
    *out = nullptr;
    if (!audio::source_learn_size(source)) {
        audio::source_destroy(source);
        return Error::Io;
    }
    uint8_t h[12];
    int64_t got = audio::reader_read_at(source, 0, h, 12);
    if (got < 4) {
        audio::source_destroy(source);
        return Error::Not_Recognised;
    }
    if (h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3)
        return run(op.matroska, source, a, out);
    if (starts(h, got, 0, "RIFF") || starts(h, got, 0, "RF64") || starts(h, got, 0, "BW64")) {
        if (starts(h, got, 8, "WAVE")) return wav::parse(source, a, out);
        // An AVI's sound lies in chunks between its pictures, which the frame-sync probe would
        // take for MPEG audio (raw picture bytes do pass it): the system decoder plays it.
        if (starts(h, got, 0, "RIFF") && starts(h, got, 8, "AVI ")) {
            audio::source_destroy(source);
            return Error::Unsupported_Codec;
        }
        return run(op.mpeg, source, a, out);
    }
    if (starts(h, got, 0, "FORM")) {
        if (starts(h, got, 8, "AIFF") || starts(h, got, 8, "AIFC"))
            return aiff::parse(source, a, out);
        return run(op.mpeg, source, a, out);
    }
    if (starts(h, got, 0, "OggS")) return run(op.ogg, source, a, out);
    if (starts(h, got, 0, "fLaC")) return run(op.flac, source, a, out);
    if (starts(h, got, 4, "ftyp")) return run(op.mp4, source, a, out);
    if (starts(h, got, 0, "ID3") && flac_behind_id3(source)) return run(op.flac, source, a, out);
    return run(op.mpeg, source, a, out);
}

Error open_with_system(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out,
                       const Openers& op) {
    *out = nullptr;
    if (!audio::source_learn_size(source)) {
        audio::source_destroy(source);
        return Error::Io;
    }
    bool file = source.kind == audio::Source_Kind::File;
    audio::Source copy = file ? audio::Source{} : audio::source_share(source);
    Error e = open_source(source, a, out, op);
    if (file) return e;
    if (e != Error::Not_Recognised && e != Error::Unsupported_Codec) {
        audio::source_destroy(copy);
        return e;
    }
    audio::Audio_Stream* sys = nullptr;
    if (run(op.system, copy, a, &sys) != Error::None) return e;
    *out = sys;
    return Error::None;
}

} // namespace audiofile
