// The Matroska and WebM reader: header elements (EBML header, Segment, SeekHead, Info, Tracks,
// Cues, Attachments, Tags) into an Mkv_File, then the frames of every track in file order with
// lacing, zlib and header stripping undone, and a seek to the cluster that holds a time.
// Entry points: open_inner, next_frame, seek, destroy; the EBML helpers below. Sources:
// ebml.cpp (element headers), open.cpp (the header walk), frames.cpp (blocks and seeking).
// Covered by media/mkv/test/mkv_test.cpp and media/tools/test/packets_test.py.
//
// What a codec reads here: the track's codec_id ("A_OPUS", "A_VORBIS", "V_VP8", "V_VP9", ...),
// codec_private (OpusHead; the Xiph-laced Vorbis headers), codec_delay and seek_pre_roll (ns),
// and per frame the timestamp (ns), keyframe flag and discard_padding (ns).
#pragma once

#include <cstdint>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace mkv {

// Identifiers as stored, length marker included.
enum : uint32_t {
    Id_Ebml = 0x1A45DFA3,
    Id_Doc_Type = 0x4282,
    Id_Segment = 0x18538067,
    Id_Seek_Head = 0x114D9B74,
    Id_Seek = 0x4DBB,
    Id_Seek_Id = 0x53AB,
    Id_Seek_Position = 0x53AC,
    Id_Info = 0x1549A966,
    Id_Timecode_Scale = 0x2AD7B1,
    Id_Duration = 0x4489,
    Id_Title = 0x7BA9,
    Id_Tracks = 0x1654AE6B,
    Id_Track_Entry = 0xAE,
    Id_Cues = 0x1C53BB6B,
    Id_Attachments = 0x1941A469,
    Id_Tags = 0x1254C367,
    Id_Cluster = 0x1F43B675,
    Id_Chapters = 0x1043A770,
    Id_Void = 0xEC,
    Id_Crc32 = 0xBF,
    Id_Timecode = 0xE7,
    Id_Simple_Block = 0xA3,
    Id_Block_Group = 0xA0,
    Id_Block = 0xA1,
    Id_Block_Duration = 0x9B,
    Id_Reference_Block = 0xFB,
    Id_Discard_Padding = 0x75A2,
};

// Caps that bound what a hostile file can make the reader hold.
inline constexpr int64_t max_tracks = 128;
inline constexpr int64_t max_text = 4096;              // codec id, language, names, MIME types
inline constexpr int64_t max_codec_private = 16777216; // 16 MiB
inline constexpr int64_t max_strip_bytes = 4096;
inline constexpr int64_t max_cues = 1048576;
inline constexpr int64_t max_attachments = 16;
inline constexpr int64_t max_attachment_data = 16777216; // 16 MiB
inline constexpr int64_t max_block = 67108864;           // 64 MiB, a block and an inflated frame
inline constexpr int64_t max_laced = 256;
inline constexpr int64_t max_cluster_time = (int64_t(1) << 62) - 1;

// An element header. end is data + size, or the parent's end when the size is unknown (-1).
struct Mkv_Element {
    uint32_t id = 0;
    int64_t start = 0;
    int64_t data = 0;
    int64_t size = 0;
    int64_t end = 0;
};

struct Mkv_Track {
    uint64_t number = 0;
    uint8_t type = 0; // 1 video, 2 audio, 17 subtitle
    audio::Bytes codec_id;
    audio::Bytes codec_private;
    uint64_t codec_delay = 0;
    uint64_t seek_pre_roll = 0;
    uint64_t default_duration = 0;
    audio::Bytes language; // "eng" (a constant, not freed) when absent
    audio::Bytes name;
    bool default_flag = true;
    uint32_t width = 0, height = 0;
    double sample_rate = 0;
    uint32_t channels = 0;
    uint32_t bit_depth = 0;
    audio::Bytes strip_bytes;
    bool zlib = false;
    bool unsupported_compression = false;
};

struct Cue_Point {
    int64_t time = 0;    // ns
    uint64_t track = 0;  // 0 when absent
    int64_t cluster = 0; // relative to segment_data
};

struct Mkv_Attachment {
    audio::Bytes file_name;
    audio::Bytes mime;
    audio::Bytes data;
};

// One frame. data is valid until the next next_frame, seek or destroy.
struct Block_Frame {
    uint64_t track = 0;
    int64_t timestamp = 0; // ns
    int64_t duration = 0;  // ns
    bool keyframe = false;
    const uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t discard_padding = 0; // ns, on the last frame of a BlockGroup's block
};

struct Lace_Entry {
    int64_t offset = 0;
    int64_t length = 0;
};

struct Mkv_File {
    audio::Source* reader = nullptr; // not owned
    audio::Bytes doc_type;
    int64_t segment_data = 0, segment_end = 0;
    int64_t timecode_scale = 1000000;
    double duration_ns = 0;
    audio::Bytes title; // the segment's title (Info), empty when absent
    base::Array<Mkv_Track> tracks;
    base::Array<Cue_Point> cues;
    base::Array<Mkv_Attachment> attachments;
    // Segment-level SimpleTags as TagName=TagString (the tags dump and the sound's Metadata).
    base::Array<audio::Metadata_Tag> tags;
    bool cues_read = false, attachments_read = false, tags_read = false;
    int64_t first_cluster = 0;
    int64_t read_pos = 0;
    bool in_cluster = false;
    int64_t cluster_end = 0;
    int64_t cluster_time = 0;
    // When not 0, blocks of other tracks are passed over by their size without being read:
    // a sound reading one track of a video file touches only that track's bytes.
    uint64_t only_track = 0;
    Lace_Entry lace_queue[max_laced];
    int64_t lace_count = 0, lace_next = 0;
    uint64_t block_track = 0;
    int64_t block_timestamp = 0;
    bool block_keyframe = false;
    int64_t block_duration = 0;
    int64_t block_discard_padding = 0;
    const Mkv_Track* block_track_info = nullptr;
    // Damage met: an element inside a cluster that cannot be read (reading goes on at the
    // cluster's end, or with strict answers Corrupt), a block that is passed over, or an
    // element between clusters that cannot be read or is no Segment child (Corrupt). Each
    // stretch is counted until a frame is handed out again; damage_time is the time of the last
    // frame handed out before the first one (0 when none was), damage_at its byte position.
    bool strict = false;
    int64_t damaged = 0;
    int64_t damage_at = -1;
    int64_t damage_time = -1;
    int64_t last_time = 0;
    bool in_damage = false; // no frame was handed out since the last damage
    // The file ends inside the Segment or a Cluster its sizes announce: cut short.
    bool cut_short = false;
    base::Array<uint8_t> block;
    base::Array<uint8_t> output;
    base::Allocator allocator{};
};

// Fills a zeroed record over the source (which must outlive it). Not_Recognised (no EBML magic,
// a doc type other than "webm" and "matroska"), Bad_Header (an unreadable EBML header child, no
// Segment, no track); on failure the record has already been destroyed.
audio::Error open_inner(Mkv_File& f, audio::Source& source, const base::Allocator& a);
// The next frame of any track (of only_track when set): None, Corrupt or End_Of_Stream; the
// frame is zeroed on failure. An element inside a cluster that cannot be read is counted in
// `damaged` and passed over to the cluster's end (with `strict`, Corrupt); one between clusters
// that cannot be read or is no Segment child answers Corrupt, unless it is where a cut file
// ends (End_Of_Stream, cut_short).
audio::Error next_frame(Mkv_File& f, Block_Frame* out);
// Moves the cursor to the start of the cluster that holds time_ns, by the cues of `track` (0:
// any), by any track's cues when that track has none, else by walking the clusters.
void seek(Mkv_File& f, uint64_t time_ns, uint64_t track);
void destroy(Mkv_File& f);

// The track of that number (first match), or null.
const Mkv_Track* find_track(const Mkv_File& f, uint64_t number);

// EBML helpers.
bool element_at(audio::Source& s, int64_t pos, int64_t limit, Mkv_Element* out);
// element_at for a Segment or Cluster of a cut file: a size that runs past limit is cut to it,
// so the element is read up to the end.
bool element_cut_at(audio::Source& s, int64_t pos, int64_t limit, Mkv_Element* out);
// A variable-size integer at pos: value (marker removed; all ones gives -1) and its length;
// false on a first byte 0 or a short read.
bool read_vint(audio::Source& s, int64_t pos, int64_t* value, int* length);
// The same from memory: false on a first byte 0, a length above 8 or too few bytes. The raw
// value is returned (all ones is not special here).
bool vint_from_bytes(const uint8_t* p, int64_t n, uint64_t* value, int* length);
// The Segment's own children (SeekHead, Info, Tracks, Chapters, Cluster, Cues, Attachments,
// Tags) and the two elements allowed anywhere (Void, CRC-32).
bool is_top_level_id(uint32_t id);
double read_float(audio::Source& s, const Mkv_Element& e);
uint64_t read_uint(audio::Source& s, const Mkv_Element& e);
// The body as an owned buffer when its size is known and at most limit; false otherwise.
bool read_bytes(Mkv_File& f, const Mkv_Element& e, int64_t limit, audio::Bytes* out);

} // namespace mkv
