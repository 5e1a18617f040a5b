// Opus audio (RFC 6716, RFC 7845): the decoder of one elementary stream, the packet decoder
// over a multistream packet with its channel mapping and gain, and the Ogg Opus stream behind an
// Audio_Stream (pre-skip, end trimming by the last granule, seeking with 80 ms of pre-roll).
// SILK-only, hybrid and CELT-only packets are decoded; lost packets are not concealed (a frame
// of 0 or 1 byte is silence).
// Sources: decoder.cpp (packets), stream.cpp (Ogg Opus). Covered by
// media/opus/test/decode_test.cpp (against opusdec).
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/ogg/ogg.h"
#include "media/opus/celt.h"
#include "media/opus/framing.h"
#include "media/opus/silk.h"

namespace opus {

inline constexpr int64_t scratch_len = 11520; // 120 ms of stereo
inline constexpr int64_t start_scan_packets = 256;
inline constexpr int64_t seek_scan_packets = 4096;
inline constexpr int64_t seek_preroll = 3840; // 80 ms at 48 kHz

enum class Mode : uint8_t { Silk_Only = 0, Hybrid = 1, Celt_Only = 2 };
enum class Bandwidth : uint8_t {
    Narrowband = 0,
    Mediumband = 1,
    Wideband = 2,
    Superwideband = 3,
    Fullband = 4
};

// The state of one elementary stream.
struct Decoder {
    int channels = 1; // 2 for a coupled stream
    Celt_Decoder celt;
    Silk_Decoder silk;
    int stream_channels = 1;
    Bandwidth bandwidth = Bandwidth::Fullband;
    Mode mode = Mode::Celt_Only;
    int prev_mode = 0; // 0 before the first frame, else Mode + 1
    int64_t frame_size = 480;
    bool prev_redundancy = false;
    uint32_t final_range = 0; // of the last frame decoded
    int16_t silk_out[2880 * 2] = {};
    float transition[240 * 2] = {};
    float redundant[240 * 2] = {};
};

void decoder_init(Decoder& d, int channels);

// The state the packet decoder needs from its stream: the head's counts and mapping, the
// elementary decoders, the scratch (scratch_len) and output (channels x 5760) buffers, the gain.
struct Packet_Context {
    const Head* head = nullptr;
    Decoder* decoders = nullptr;
    float* scratch = nullptr;
    float* pcm = nullptr;
    float gain = 1.0f;
};

// One (multistream) packet into ctx.pcm: the samples per channel (at least 1), or 0 for a
// rejected packet.
int64_t decode_packet(Packet_Context& ctx, const uint8_t* data, int64_t len);

// The decoder of one Opus track: its head, one Decoder per elementary stream, the buffers, the
// output gain and the channel order (output channel j is decoded channel permutation[j]).
struct Packets {
    base::Allocator allocator{};
    Head head;
    Decoder* decoders = nullptr;
    int64_t decoder_count = 0;
    float gain = 1.0f;
    uint8_t permutation[max_channels] = {};
    float* scratch = nullptr;
    float* pcm = nullptr;
};

// Decoders and buffers for p.head (already parsed): Out_Of_Memory leaves what was made for
// packets_free.
audio::Error packets_init(Packets& p, const base::Allocator& a);
void packets_free(Packets& p);
// Every elementary decoder back to its start (a seek).
void packets_reset(Packets& p);
inline Packet_Context context(Packets& p) {
    return {&p.head, p.decoders, p.scratch, p.pcm, p.gain};
}
// A decoder fed from a container (Matroska), from the track's "OpusHead": the parser's errors,
// Out_Of_Memory; *out null on failure.
audio::Error packets_open(const uint8_t* head, int64_t len, const base::Allocator& a,
                          Packets** out);
void packets_close(Packets* p);

// The Ogg Opus stream.
struct Stream : audio::Audio_Stream {
    audio::Source source; // owned
    ogg::Reader reader;
    bool has_reader = false;
    base::Allocator allocator{};
    uint32_t serial = 0;
    int64_t data_start = 0;
    Packets dec;
    // On the decoder timeline (sample 0 = the first decoded sample, pre-skip included).
    int64_t buffered = 0, read_pos = 0, buf_start = 0, buf_end = 0;
    int64_t start_offset = 0; // granule of timeline sample 0
    int64_t end = -1;
    int64_t skip_until = 0;
    audio::Error pending = audio::Error::None;
    // The buffer is silence (the time of lost pages or of a refused packet), and the packet
    // decoded after it waits in the output buffer: its frames, granule and last-page flag.
    bool silent = false;
    int64_t held = 0, held_granule = -1;
    bool held_last = false;
    // Frames the last decoded packet gave: an empty packet (one its muxer lost) stands for as
    // many of silence.
    int64_t last_samples = 0;
    uint32_t gaps_seen = 0; // the reader's gap count already turned into silence
};

// The Ogg row of the openers: the first Opus logical stream. Owns the source (destroyed on
// failure, *out null).
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
audio::Error read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames);
audio::Error read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames);
audio::Error seek(audio::Audio_Stream* s, uint64_t frame);
int64_t position(audio::Audio_Stream* s);
void destroy(audio::Audio_Stream* s);

// Output channel i takes decoded channel permutation[i]: Vorbis order to WAVE order for
// mapping family 1.
void channel_map_init(const Head& head, uint8_t* permutation);
// The WAVE speaker mask of families 0 and 1 (Vorbis layouts, 1 to 8 channels), else 0.
uint32_t channel_mask(const Head& head);

} // namespace opus
