// The Vorbis stream behind an Audio_Stream: an Ogg Vorbis file's first Vorbis logical stream,
// decoded packet by packet, with the encoder's leading and trailing samples (from the granule
// positions) dropped, channels in WAVE order, and seeks that land on the exact sample.
// A stream can also serve as a bare decoder fed from another container (open_headers,
// packets_close). Sources: packets.cpp (opening, reading, seeking), decode.h for the decoder.
// Covered by media/vorbis/test/stream_test.cpp (against oggdec).
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/ogg/ogg.h"
#include "media/vorbis/decode.h"

namespace vorbis {

inline constexpr int64_t start_scan_packets = 256; // packets read to find the start trim
inline constexpr int seek_tries = 8;
inline constexpr int64_t seek_scan_packets = 4096; // packets read after a bisection to prime

struct Stream : audio::Audio_Stream {
    audio::Source source; // owned
    ogg::Reader reader;   // over `source`, bound to the Vorbis stream
    bool has_reader = false;
    base::Allocator allocator{};
    bool skip_tags = false, skip_pictures = false; // options of the comment header
    uint32_t serial = 0;
    int64_t data_start = 0; // the first page after the headers
    Vorbis_Decoder dec;
    uint8_t permutation[64] = {}; // output channel j takes decoded channel permutation[j]
    // The current block on the decoder's timeline (samples from the data start).
    int64_t block_frames = 0, block_consumed = 0, block_start = 0, block_end = 0;
    int64_t start_trim = 0;     // decoded samples before the first granule's count
    int64_t granule_offset = 0; // the granule of timeline sample 0
    int64_t end = -1;           // timeline position where the audio ends, -1 unknown
    int64_t skip_until = 0;     // timeline samples before this are decoded and dropped
    audio::Error pending = audio::Error::None;
    bool end_of_stream = false;
    uint32_t gaps_seen = 0; // the reader's lost pages already counted as damage
};

// The Ogg row of the openers: the first Vorbis stream of the file. Owns the source (destroyed
// on failure, *out null). Not_Recognised without Ogg pages; Unsupported_Codec when no logical
// stream is Vorbis; the header parsers' errors; Out_Of_Memory.
// A chained file (links one after another, each with its own headers, as `cat a.ogg b.ogg`
// makes) plays link after link, as one stream with the links' lengths added, while their rate
// and channels stay those of the first.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
// A later link of a chained file: the Vorbis stream of the link beginning at `start`, reading
// through the first link's source (which must outlive it). Its tags are not read.
audio::Error open_link_of(Stream* first, int64_t start, Stream** out);

// A stream used only as a decoder, from the three header packets (of a Matroska track): on
// success *out is ready for decode_packet; on failure it is released and null.
audio::Error open_headers(const uint8_t* ident, int64_t ident_len, const uint8_t* comment,
                          int64_t comment_len, const uint8_t* setup, int64_t setup_len,
                          const base::Allocator& a, Stream** out);
// Frees a decoder made by open_headers (or a half-made one): decoder, metadata and record.
void packets_close(Stream* s);

audio::Error read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames);
audio::Error read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames);
// Sample-exact; Seek_Out_Of_Range past a known total, else always succeeds (at worst by
// decoding from the start).
audio::Error seek(audio::Audio_Stream* s, uint64_t frame);
int64_t position(audio::Audio_Stream* s);
void destroy(audio::Audio_Stream* s);

// A float sample as a 24-bit integer: x * 2^23 rounded half away from zero, clamped.
int32_t to_i24(float x);

} // namespace vorbis
