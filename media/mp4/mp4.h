// The MP4 reader (ISO base media and QuickTime files): the top-level boxes into an Mp4_File,
// one Mp4_Track per trak with the full list of its samples (from the sample tables of moov
// and from any movie fragments), and the raw items of the iTunes-style meta/ilst box; samples
// are then read one at a time by their offset. Entry points: open, read_sample, read_body,
// parse_meta, destroy. Sources: mp4.cpp (boxes, moov, trak tables), fragments.cpp (moof, trun,
// meta). Covered by media/mp4/test/mp4_test.cpp and media/tools/test/packets_test.py.
//
// What a codec reads here: entry_type ("alac", "mp4a", "Opus", "avc1", ...), config with
// config_type (the codec configuration box's body), timescale, and per sample its offset,
// size, sync flag, dts and pts in the track's timescale (edit_start is the first edit's media
// time: presentation starts there).
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace mp4 {

inline constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// Caps that bound what a hostile file can make the reader hold.
inline constexpr int64_t max_tracks = 64;
inline constexpr int64_t max_meta_items = 4096;
inline constexpr int64_t max_samples = 33554432;      // per track
inline constexpr int64_t max_sample_bytes = 67108864; // 64 MiB, one sample
inline constexpr int64_t max_config = 1048576;
inline constexpr int64_t max_cover = 16777216;
inline constexpr int64_t max_meta_value = 65536;
inline constexpr int max_trak_depth = 32;
inline constexpr int64_t window_bytes = 4096;

struct Mp4_Box {
    uint32_t type = 0;
    int64_t start = 0, body = 0, end = 0;
};

struct Mp4_Sample {
    int64_t offset = 0;
    uint32_t size = 0;
    bool sync = false;
    int64_t dts = 0;
    int64_t pts = 0;
    uint32_t duration = 0;
};

struct Mp4_Track {
    uint32_t track_id = 0;
    uint8_t kind = 0; // 1 video, 2 sound, 3 text, 4 subtitle
    uint32_t timescale = 0;
    int64_t duration = 0;
    uint32_t entry_type = 0;
    audio::Bytes config;
    uint32_t config_type = 0;
    uint16_t width = 0, height = 0;
    uint16_t channels = 0, sample_size = 0, sample_rate = 0;
    char language[4] = {};
    int64_t edit_start = 0;
    base::Array<Mp4_Sample> samples;
};

struct Mp4_Meta_Item {
    uint32_t type = 0;
    audio::Bytes data;
    uint32_t well_known_type = 0; // 1 UTF-8, 13 JPEG, 14 PNG, 21 big-endian integer, 0 binary
};

struct Track_Defaults {
    uint32_t track_id = 0, description_index = 0, duration = 0, size = 0, flags = 0;
};

struct Mp4_File {
    audio::Source* reader = nullptr; // not owned
    uint32_t major_brand = 0;
    uint32_t movie_timescale = 0;
    int64_t movie_duration = 0;
    base::Array<Mp4_Track> tracks;
    base::Array<Mp4_Meta_Item> meta_items;
    bool fragmented = false;
    base::Allocator allocator{};
    base::Array<Track_Defaults> trex;
    int64_t sample_budget = 0;
    int64_t file_size = 0;
};

// Walks the top-level boxes of the source (which must outlive the record) into a zeroed
// record. Not_Recognised (empty, a first box that is not ftyp/moov/mdat/free/skip/wide, no moov
// and no ftyp), Bad_Header (ftyp without moov, moov without trak). *saw_ftyp tells whether an
// ftyp was met. The record is filled as far as it was read; destroy it in every case.
audio::Error open(Mp4_File& f, audio::Source& source, const base::Allocator& a,
                  bool* saw_ftyp = nullptr);
// The sample's bytes in buf (resized to its size); false when the sample lies outside the
// file, is larger than 64 MiB, or the read is short.
bool read_sample(Mp4_File& f, const Mp4_Sample& s, base::Array<uint8_t>& buf);
// The body after `skip` bytes as a new buffer of 1 byte to limit; false otherwise.
bool read_body(Mp4_File& f, const Mp4_Box& b, int64_t skip, int64_t limit, audio::Bytes* out);
void parse_meta(Mp4_File& f, const Mp4_Box& meta);
void destroy(Mp4_File& f);

// A box header at pos: at least 8 bytes before limit; size 1 means a 64-bit size follows, 0
// runs to limit; fails unless the box holds its header and ends within limit.
bool read_mp4_box(audio::Source& s, int64_t pos, int64_t limit, Mp4_Box* out);

// A read-ahead window over a table's entries.
struct Table_Window {
    audio::Source* source = nullptr;
    int64_t next = 0, end = 0;
    uint8_t buf[window_bytes];
    int64_t cursor = 0, held = 0;
    bool short_read = false;
};
void window_init(Table_Window& w, audio::Source& s, int64_t start, int64_t end);
// A view of the next n (at most 4096) bytes, or null (and the short flag set).
const uint8_t* window_take(Table_Window& w, int64_t n);
uint32_t window_u32(Table_Window& w);

// Reads one traf's runs; fragments.cpp.
void parse_moof(Mp4_File& f, const Mp4_Box& moof);
// Room left in the file-wide sample budget.
int64_t budget_left(const Mp4_File& f);

} // namespace mp4
