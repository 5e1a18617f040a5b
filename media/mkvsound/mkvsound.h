// The Matroska sound source: the first decodable sound track of a Matroska or WebM file as an
// Audio_Stream, blocks from the Matroska reader (that track's blocks only) decoded by
// media/vorbis or media/opus, in WAVE channel order, with each block's discard padding dropped
// (and an Opus track's codec delay) and seeks by the cues (or the cluster walk) followed by a
// sample-exact skip. Source: mkvsound.cpp. Covered by media/mkvsound/test/mkvsound_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/mkv/mkv.h"
#include "media/opus/opus.h"
#include "media/vorbis/vorbis.h"

namespace mkvsound {

struct Mkv_Sound : audio::Audio_Stream {
    audio::Source source;
    mkv::Mkv_File mkv;
    bool mkv_open = false;
    uint64_t track = 0;
    vorbis::Stream* vorbis = nullptr; // used only as a decoder
    opus::Packets* opus = nullptr;    // an Opus track's decoder (instead of vorbis)
    int64_t opus_preroll = 0;         // frames decoded before a seek target (SeekPreRoll)
    int64_t pre_skip = 0;             // frames of the decoder's output before the timeline's 0
    base::Allocator allocator{};
    float* pcm = nullptr; // the last decoded block, interleaved
    int64_t pcm_cap = 0;  // in frames
    int64_t pcm_frames = 0, pcm_pos = 0;
    int64_t position = 0; // the next frame's index; negative during the pre-skip
    int64_t skip_to = 0;  // frames below this are decoded and dropped
    bool ended = false;
    // What ended the reading: End_Of_Stream, or the reader's Corrupt (damage between clusters),
    // which a read answers once the frames before it are out.
    audio::Error end = audio::Error::End_Of_Stream;
    bool position_known = false;
    // A Vorbis block's frames stand at its time (rounded down to a frame), as the file stamps
    // them; an Opus block's are put back on the 2.5 ms grid counted from the track's first
    // block (origin, origin_time), as the muxer rounds the times.
    int64_t origin = 0;      // the first Opus block's frame
    int64_t origin_time = 0; // and its time (ns)
    int64_t preroll = 0;     // frames a Vorbis seek starts early: a long block and the longest lace
    // A Vorbis track's first block time (-1: none) and the frame of block time where its first
    // decoded frame stands, the timeline's 0.
    int64_t first_time = -1;
    int64_t vorbis_origin = 0;
    // The packets of the block (lace) being read: its time, the frames of its packets before
    // the current one (-1: not known, after a seek inside it), the size of the last packet
    // (0: none since the open or the seek) and the frames its decode stands for.
    int64_t lace_time = -1, lace_before = 0, last_size = 0, last_frames = 0;
    // Damage the Matroska reader passed over: the stretches seen so far, whether the next
    // block's place is to be taken from its time, and the silence owed before that block for
    // the frames lost, so what follows keeps its time.
    int64_t mkv_damage_seen = 0;
    bool after_damage = false;
    int64_t gap = 0;
};

// The opener's Matroska row. The source is destroyed on every failure. The Matroska reader's
// errors pass through (Not_Recognised, Bad_Header); Unsupported_Codec when no sound track has a
// decoder here.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
// Refills pcm with the next block of the track that decodes to frames; false at the end of the
// reader's blocks or on its error (and from then on).
bool next_packet_decoded(Mkv_Sound& s);

// The three Vorbis headers of a Matroska CodecPrivate: the byte 2, two Xiph-laced sizes (of the
// identification and comment headers), the three headers one after the other. False when the
// sizes do not fit.
struct Vorbis_Headers {
    const uint8_t* ident = nullptr;
    int64_t ident_len = 0;
    const uint8_t* comment = nullptr;
    int64_t comment_len = 0;
    const uint8_t* setup = nullptr;
    int64_t setup_len = 0;
};
bool split_vorbis_private(const uint8_t* p, int64_t n, Vorbis_Headers* out);

} // namespace mkvsound
