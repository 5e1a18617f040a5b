// Opening a sound: the first bytes of a Source decide its format and the matching opener makes
// the Audio_Stream; open_with_system adds the system decoder for sounds our own openers do not
// recognise. Covered by media/audiofile/test/audiofile_test.cpp.
//
// How a format plugs in: each opener has the shape of Open_Proc and sits in the table that
// builtin_openers() returns (media/audiofile/openers.cpp). WAV and AIFF are called directly;
// the other rows answer Unsupported_Codec (MPEG: Not_Recognised, as its frames cannot be told
// yet) until their decoders land, when the row points at the decoder's own opener; the system
// rows are the GStreamer decoder's (media/mfsound). Tests pass a table of fakes to open_source.
#pragma once

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace audiofile {

// An opener takes the Source by value and owns it from then on: on success the stream holds
// it, on every failure it has been destroyed and *out is null. The allocator is for the stream
// record, its buffers and its Metadata.
using Open_Proc = audio::Error (*)(audio::Source source, const base::Allocator& a,
                                   audio::Audio_Stream** out);

struct Openers {
    Open_Proc matroska = nullptr; // EBML magic (Matroska and WebM)
    Open_Proc mp4 = nullptr;      // "ftyp" at offset 4
    Open_Proc ogg = nullptr;      // "OggS": probes the logical streams, opens Opus or Vorbis
    Open_Proc flac = nullptr;     // "fLaC", also after up to 4 ID3v2 tags (skips them itself)
    Open_Proc mpeg = nullptr;     // everything else: ID3v2 tags, the frame-sync probe, the opener
    // The system decoder over a memory or reader source (never a file: the player falls back
    // by path itself).
    Open_Proc system = nullptr;
    // The system decoder on a file by path: the player's fallback for files.
    audio::Error (*system_path)(const char* path, const base::Allocator& a,
                                audio::Audio_Stream** out) = nullptr;
};

// The openers of this build.
const Openers& builtin_openers();

// Probes the source and runs the matching opener. A reader source whose size cannot be learnt
// gives Io; fewer than 4 bytes, or nothing recognised, Not_Recognised; an AVI file
// Unsupported_Codec.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out,
                         const Openers& openers = builtin_openers());

// open_source, then for a memory or reader source that gave Not_Recognised or Unsupported_Codec
// the system decoder on a second reference to the same bytes. When that fails too, the first
// error stands. A file source's result is returned unchanged.
audio::Error open_with_system(audio::Source source, const base::Allocator& a,
                              audio::Audio_Stream** out,
                              const Openers& openers = builtin_openers());

} // namespace audiofile
