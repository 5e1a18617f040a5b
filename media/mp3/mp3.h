// MPEG audio (layers I to III; MPEG-1, MPEG-2 and MPEG 2.5) as an Audio_Stream: the frame
// header word, the frame searches of a scanner, the Xing/Info/VBRI and encoder tags of the first
// frame, the length with gapless trimming, the seek index and the seeks, and the reads through
// the frame decoder. Sources: header.cpp (header_parse), scan.cpp (frame acceptance, sync
// search, free format, info frames, frame scan), stream.cpp (probe, open, reads, seek,
// position, destroy), frame.cpp and layer3.cpp (decoding a frame); ID3 tags in
// media/mp3/id3.h, the tables in media/mp3/dsp.h and media/mp3/lists.h. Covered by
// media/mp3/test/header_test.cpp, media/mp3/test/stream_test.cpp and
// media/mp3/test/decode_test.cpp.
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"
#include "media/mp3/frame.h"

namespace mp3 {

// One frame header word split into its fields (bit 31 is the first bit of the frame).
struct Mp3_Header {
    uint32_t word = 0;
    bool lsf = false;    // MPEG-2 or MPEG 2.5
    bool mpeg25 = false; // MPEG 2.5
    int64_t layer = 0;   // 1, 2 or 3
    bool has_crc = false;
    int64_t bitrate_index = 0;
    int64_t bitrate = 0; // kbit/s; 0 for free format
    int64_t rate_index =
        0;            // 0..8 over 44100, 48000, 32000, 22050, 24000, 16000, 11025, 12000, 8000
    int64_t rate = 0; // Hz
    int64_t padding = 0;
    int64_t mode = 0; // 3 single channel
    int64_t mode_extension = 0;
    int64_t channels = 0;
    int64_t samples = 0;     // per channel in the frame
    int64_t frame_bytes = 0; // header included; 0 for free format
};

// True for a usable header with every field filled. A missing sync, the reserved version or
// layer zero the record; bitrate index 15 or sample-rate index 3 keep the fields up to the
// bitrate index and zero the rest.
bool header_parse(uint32_t word, Mp3_Header* out);

// Bytes of Layer III side information after the header (and CRC word) of a frame.
inline int64_t side_info_bytes(const Mp3_Header& h) {
    return !h.lsf ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
}

// Bits that stay the same from frame to frame of one stream: sync, version, layer, sample rate.
inline constexpr uint32_t stream_mask = 0xFFFE0C00;
// A window this large or larger means "to the end of the data".
inline constexpr int64_t unbounded = (int64_t(1) << 62) - 1;

// The context of every frame search.
struct Mp3_Scanner {
    audio::Source* source = nullptr;
    int64_t end = 0;       // exclusive: the end of the audio, before trailing tags
    uint32_t locked = 0;   // header word every frame must agree with; 0 for none
    int64_t free_slot = 0; // free-format frame length without padding, once found
};

// Whether a frame is accepted at offset; *out gets its header (with the length of a free-format
// frame filled in).
bool frame_header_at(Mp3_Scanner& sc, int64_t offset, bool check_next, Mp3_Header* out);
// The first accepted frame at start or after it, before start + window (and end - 4): start
// itself is tried with the next-frame check unless no_check_first, then every 0xFF followed by
// a byte of 0xE0 or more, with the check.
bool sync_find(Mp3_Scanner& sc, int64_t start, int64_t window, bool no_check_first, int64_t* offset,
               Mp3_Header* out);
// The slot size of the free-format stream whose frame is at offset, 0 when none is found.
int64_t free_format_size(Mp3_Scanner& sc, int64_t offset, const Mp3_Header& h);
// Whether a header agreeing with word (stream_mask) starts within the 8192 bytes from offset.
bool header_follows(Mp3_Scanner& sc, int64_t offset, uint32_t word);

// Sizes of the frame buffer and the seek index.
inline constexpr int64_t max_frame = 5120;
inline constexpr int64_t index_step = 64;             // frames between seek index entries
inline constexpr int64_t full_scan_limit = 33554432;  // audio bytes counted whole at open
inline constexpr int64_t seek_scan_budget = 67108864; // bytes one seek may scan
inline constexpr int64_t max_vbri_entries = 4096;
inline constexpr int64_t encoder_delay_extra = 529; // the decoder's own delay
inline constexpr int64_t max_seek_walk = 130;       // frames walked from an index entry
// Audio this far past the bytes the info frame counts is more than a tail: another song.
inline constexpr int64_t joined_slack = 16384;

enum : uint8_t { Vbr_None = 0, Vbr_Xing = 1, Vbr_Info = 2, Vbr_Vbri = 3 };

struct Mp3_Stream : audio::Audio_Stream {
    audio::Source source;
    // Options as the opener is told them; all 0 as this program opens streams.
    uint8_t skip_tags = 0, skip_pictures = 0, reject_crc = 0, option_spare = 0;

    Mp3_Scanner scan;        // over `source`, ending at the audio end; the first header locked
    int64_t audio_start = 0; // after the leading ID3v2 tags
    int64_t first_frame = 0; // offset of the first audio frame
    Mp3_Header first_header;

    // The info frame of the first frame, when there is one.
    uint8_t vbr_kind = Vbr_None;
    uint32_t vbr_frames = 0, vbr_bytes = 0;
    uint8_t toc[100] = {};
    bool has_toc = false;
    base::Array<uint32_t> vbri_toc; // byte sizes, one per entry
    uint32_t vbri_frames_per_entry = 0;
    bool has_encoder_tag = false;
    uint32_t encoder_delay = 0, encoder_padding = 0;

    // Gapless trimming in decoder samples: drop below skip, and from trim_end up to trim_total
    // when trim_end < trim_total.
    int64_t skip = 0, trim_end = 0, trim_total = 0;
    int64_t frame_count = 0;
    bool count_known = false;

    // Where decoding stands.
    int64_t byte_pos = 0;         // where the next frame search starts
    int64_t next_frame = 0;       // index of the next frame
    int64_t frame_offset = -1;    // offset of the buffered frame (-1: none)
    int64_t buffered_first = 0;   // decoder sample index of its first sample
    int64_t buffered_samples = 0; // samples in it
    int64_t delivered = 0;        // of them already delivered
    int64_t buffered_channels = 0;
    audio::Error pending = audio::Error::None;
    bool frame_damaged = false; // the buffered frame did not decode and is silence
    // Its CRC-16 failed: decoded as it stands, or silence with reject_crc; damage either way.
    bool frame_crc_failed = false;
    // Bytes that are no frame of the stream (a lost or broken frame) came before the buffered
    // frame; not after a seek, whose start need not be a frame's.
    bool frame_after_gap = false;
    bool gap_expected = false;
    uint8_t* frame = nullptr; // max_frame + frame_zero_pad bytes: the frame last read
    Mp3_Header frame_header;  // its header
    Decoder_State dec;

    // The seek index: the offset of every index_step-th frame, and where the scan goes on.
    base::Array<int64_t> index;
    int64_t scan_offset = 0;
    int64_t scanned = 0;
    bool scan_complete = false;
    int64_t scan_budget = seek_scan_budget;

    base::Allocator allocator{};
};

// The info frame (Xing, Info or VBRI) and encoder tag of the frame at offset into the stream;
// true when one was found.
bool parse_vbri(Mp3_Stream& s, int64_t offset, const Mp3_Header& h);
// Extends the frame count and the seek index until `target` frames are known (-1: all) or
// max_bytes have been passed in this call.
void scan_to(Mp3_Stream& s, int64_t target, int64_t max_bytes);
// Finds the next frame from the byte position and reads its bytes into the frame buffer:
// None, End_Of_Stream (no further frame) or Truncated (a short read).
audio::Error next_frame(Mp3_Stream& s);
// Reads the next frame and decodes it into s.dec.out: None, End_Of_Stream or Truncated. A
// damaged frame is delivered as silence of its length (frame.cpp).
audio::Error decode_frame(Mp3_Stream& s);
// Whether the protected frame in s.frame (length bytes read) may be decoded: its CRC word
// covers the bits up to end_bit and matches, or the stream does not reject mismatches (a strict
// read opens with reject_crc). A mismatch sets frame_crc_failed, counted as damage either way.
// A frame too short for its covered bits may not be decoded (frame.cpp).
bool check_crc(Mp3_Stream& s, int64_t length, int64_t end_bit);
// Layer III of the frame in s.frame (len bytes read); false for a damaged frame (layer3.cpp).
bool decode_layer3(Mp3_Stream& s, const Mp3_Header& h, int64_t len);
// Appends the main data of a Layer III frame that is not decoded to the reservoir.
void stash_main_data(Decoder_State& d, const uint8_t* data, int64_t n);

// Whether the source holds MPEG audio: up to 8 ID3v2 tags skipped, a frame sync within 64 KiB
// and the two frames after it. The source is not consumed.
bool probe(audio::Source& source);
// Opens the stream (tags, first frame, info frame, length, seek index). Not_Recognised when the
// probe fails or no audio frame is found; the source is destroyed on every failure.
audio::Error open(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
// The probe's row in the table of openers: open.
audio::Error open_source(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);
// open with reject_crc set: a frame whose CRC-16 fails is silence, for a strict read to stop at.
audio::Error open_strict(audio::Source source, const base::Allocator& a, audio::Audio_Stream** out);

// The decoder sample that frame f of the sound (after trimming) is in the untrimmed stream.
int64_t decoder_sample(const Mp3_Stream& s, int64_t frame);

} // namespace mp3
