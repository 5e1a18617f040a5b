// The FLAC decoder: a native FLAC file behind an Audio_Stream. The opener reads the metadata
// blocks (STREAMINFO, SEEKTABLE, VORBIS_COMMENT, PICTURE) and sets up the input window; reads
// decode frame after frame into one 32-bit plane per channel; seeks land sample-exactly through
// the seek table or a bisection over the bytes. Sources: flac.cpp (opener, metadata, seek,
// destroy), stream.cpp (input window, frame loop, reads), frame.cpp (frame header, checksums,
// decorrelation), subframe.cpp, lpc.cpp, wide.cpp (33-bit side channels), bits.h.
// Covered by media/flac/test/flac_test.cpp (against flac and metaflac) and the tests beside it.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace flac {

inline constexpr int max_channels = 8;
inline constexpr int64_t max_block_size = 65535;
inline constexpr int64_t input_initial = 262144;    // the window as opened
inline constexpr int64_t input_max = 8388608;       // no frame needs more
inline constexpr int64_t seek_scan_limit = 4194304; // bytes a bisection probe may skip
inline constexpr int64_t bisect_span = 65536;       // the bisection stops below this
inline constexpr int64_t end_slack = 128;           // trailing bytes at the end that are not frames
inline constexpr int max_metadata_blocks = 4096;
inline constexpr int max_id3_tags = 4; // ID3v2 tags passed over before "fLaC"

struct Seek_Point {
    uint64_t sample = 0;
    uint64_t offset = 0; // from the first frame's first byte
};

struct Flac_Decoder : audio::Audio_Stream {
    audio::Source source; // owned
    base::Allocator allocator{};
    uint32_t min_block_size = 0, max_block_size = 0, max_frame_size = 0;
    uint32_t bits_per_sample = 0;       // 4..32
    int64_t channels = 0;               // 1..8
    int64_t total_samples = 0;          // 0: unknown
    uint8_t md5[16] = {};               // STREAMINFO's signature, all zero for none
    base::Array<Seek_Point> seek_table; // ascending, placeholders dropped; its own allocator
    int64_t first_frame_offset = 0;

    // The input window over the media (stream.cpp).
    uint8_t* input = nullptr;
    int64_t input_cap = 0;
    int64_t input_offset = 0; // media offset of input[0]
    int64_t consumed = 0;     // bytes used by decoded frames or skipped
    int64_t filled = 0;       // bytes of media data held
    bool input_eof = false;

    int32_t* planes[max_channels] = {};
    int64_t* wide_planes[2] = {};
    int64_t wide_len[2] = {};
    int64_t plane_capacity = 0;

    int64_t frame_samples = 0; // samples of the current frame that may be read
    int64_t frame_index = 0;   // the next one to hand out
    int64_t frame_first = 0;   // stream position of its first sample
    int64_t decoded_end = 0;   // just past it
    int64_t frame_offset = 0;  // media offset of its first byte
    int64_t header_sample = 0; // its first sample as the header states it
    audio::Error sticky_error = audio::Error::None;

    // Opening options (all off as the player opens streams) and the MD5 of what was decoded
    // since a seek to 0 with verify_md5 on.
    bool skip_tags = false, skip_pictures = false, verify_md5 = false;
    bool md5_running = false;
    void* md5_state = nullptr;
};

// The FLAC row of the sound openers: "fLaC" (after up to 4 ID3v2 tags), STREAMINFO first and
// 34 bytes long. Owns the source: on failure it is destroyed and *out is null. Not_Recognised
// without the magic; Bad_Header for a missing or impossible STREAMINFO; Truncated when the
// metadata runs past the end of the file; Out_Of_Memory.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);

// Where the bytes after the ID3v2 tags at the start lie: up to max_id3_tags tags, each passed
// over by its size (20 more bytes with the footer flag, else 10), whatever its version; the
// sound probe and the opener pass over them alike. Truncated when a tag runs past the end.
struct Id3_Skip {
    int64_t end = 0;       // the first byte after the tags
    int64_t first_len = 0; // the first tag's length, 0 without one
};
audio::Error skip_id3_tags(audio::Source& source, Id3_Skip* out);

audio::Error read_i32(audio::Audio_Stream* s, int32_t* dst, int64_t len, int64_t* frames);
audio::Error read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* frames);
// Sample-exact. Seek_Out_Of_Range beyond a known total (nothing changes); afterwards an error
// of the final walk stays as the stream's pending status until the next seek.
audio::Error seek(audio::Audio_Stream* s, uint64_t target);
int64_t position(audio::Audio_Stream* s);
void destroy(audio::Audio_Stream* s);

// What ends the stream: End_Of_Stream, or Md5_Mismatch when the MD5 ran and differs.
audio::Error end_check(Flac_Decoder& d);

// The next frame into the planes. scan_limit 0 reads strictly (the next frame starts at the
// first unread byte); above 0 a bad frame is skipped by searching forward, at most scan_limit
// bytes in all (Seek_Failed beyond).
audio::Error next_frame(Flac_Decoder& d, int64_t scan_limit);
// Compacts the window, grows it when full (up to input_max), reads more media into it; true
// when a byte was added.
bool fill_input(Flac_Decoder& d);
// Points the window at a media offset, empty.
void place_window(Flac_Decoder& d, int64_t offset);

// A SEEKTABLE block's body into the seek table (a later table replaces an earlier one).
void read_seek_table(Flac_Decoder& d, const uint8_t* body, int64_t len);
// A VORBIS_COMMENT (tags, and the vendor when none is held yet) or PICTURE block at a file
// offset into the metadata; a block the file does not hold whole, or a damaged one, is passed
// over.
void read_block(Flac_Decoder& d, int64_t offset, int64_t len, bool picture);

} // namespace flac
