// The Vorbis audio decoder: the inverse MDCT tables, the decoder record with its buffers and
// windows, and the decoding of one audio packet (floors, residues, coupling, transform,
// overlap-add). Every buffer is made by alloc_buffers when the stream opens; decoding a packet
// allocates nothing. Sources: mdct.cpp, decode.cpp (packets and floors), residue.cpp,
// packets.cpp (buffers and release). Covered by media/vorbis/test/decode_test.cpp.
#pragma once

#include <cstdint>

#include "media/audio/audio.h"
#include "media/vorbis/setup.h"

namespace vorbis {

// The inverse MDCT of one block size, through an FFT of n/4 points.
struct Vorbis_Mdct {
    int64_t n = 0;
    int64_t quarter_n = 0;
    float* twiddle = nullptr;     // n/2: cos, sin of 2 pi (k + 1/8) / n
    float* fft_twiddle = nullptr; // max(n/4, 2): cos, sin of -2 pi j / (n/4), j < n/8
    uint16_t* bitrev = nullptr;   // n/4
    // The FFT's twiddles by stage, for stages of size 8 and up: for a stage of size s, s/2
    // cosines then s/2 sines, the values fft_twiddle gives it, laid out so the butterflies read
    // them in order.
    float* stage_twiddle = nullptr;
    int64_t stage_twiddle_len = 0;
};

// Builds the tables for block size n; false when an allocation fails (what was made stays for
// mdct_destroy).
bool mdct_init(Vorbis_Mdct& m, int64_t n, const base::Allocator& a);
// n/2 spectral values to n samples, unscaled; scratch holds n floats.
void mdct_inverse(const Vorbis_Mdct& m, const float* spectrum, float* out, float* scratch);
void mdct_destroy(Vorbis_Mdct& m, const base::Allocator& a);

// The floor of one channel in the current packet.
struct Vorbis_Channel_Floor {
    bool floor_used = false;
    uint64_t amplitude = 0; // floor 0
    int32_t final_y[65] = {};
    uint8_t step2[65] = {};
    float coefficients[256] = {}; // floor 0
};

struct Vorbis_Decoder {
    base::Allocator allocator{};
    Vorbis_Ident ident;
    Vorbis_Setup setup;
    Vorbis_Mdct mdct[2];
    // Window halves: rise 0 short, 1 long after short, 2 long after long; fall 0 after a short
    // block, 1 long followed by short, 2 long followed by long.
    float* rise[3] = {};
    float* fall[3] = {};
    int64_t half_long = 0; // blocksize_1 / 2, the channel stride of spectrum and output
    float* spectrum = nullptr;
    float* blocks[2] = {}; // channels x blocksize_1 each
    int64_t current_block = 0;
    int64_t previous_size = 0; // 0 after opening and seeking
    uint8_t previous_flag = 0;
    float* imdct_scratch = nullptr;   // blocksize_1
    float* residue_scratch = nullptr; // channels x half_long
    uint8_t* class_scratch = nullptr; // channels x half_long
    float* output = nullptr;          // channels x half_long, planar
    Vorbis_Channel_Floor channel_floor[64];
};

// After a successful parse_setup: the transforms, buffers and windows. False when memory runs
// out (the caller reports Out_Of_Memory and releases the decoder).
bool alloc_buffers(Vorbis_Decoder& d);
// Frees what alloc_buffers and parse_setup made (not the record itself).
void decoder_release(Vorbis_Decoder& d);
// The Vorbis window slope of m values.
void slope(float* out, int64_t m);

// Decodes one audio packet; *samples is the number of finished samples per channel now in
// output (0 for the first packet after a reset). Corrupt, state unchanged, for a packet whose
// first bit is set or whose mode does not exist.
audio::Error decode_packet(Vorbis_Decoder& d, const uint8_t* packet, int64_t len, int64_t* samples);
// The block size of the packet's mode, or 0 for an empty or header packet or a missing mode.
int64_t packet_samples(const Vorbis_Decoder& d, const uint8_t* packet, int64_t len);

// One residue into the vectors, adding to what they hold: type 0 apart, type 1 and 2
// interleaved (type 2 arrives as one vector). Stops early on a bad codeword or at the end of the
// packet, keeping what was added.
struct Residue_Vector {
    float* data;
    int64_t len;
};
void decode_residue(Vorbis_Decoder& d, const Vorbis_Residue& r, Vorbis_Bits& b,
                    const Residue_Vector* vectors, int64_t count, int64_t size,
                    const bool* do_not_decode);

} // namespace vorbis
