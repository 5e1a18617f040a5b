// Inside the video worker: the record of the open file (container, chosen tracks, coded
// pictures, decoders, subtitle models) and the stages that work on it, in pipeline order:
// open (worker.cpp) -> read coded pictures (read.cpp) -> decode and hand over (decode.cpp) ->
// captions (captions.cpp), driven pass by pass by the playback loop (loop.cpp). Covered by
// media/video/test/worker_test.cpp, media/video/test/loop_test.cpp and
// media/video/test/captions_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "base/mem.h"
#include "media/audio/source.h"
#include "media/avi/avi.h"
#include "media/cinepak/cinepak.h"
#include "media/frame/frame.h"
#include "media/mkv/mkv.h"
#include "media/msrle/msrle.h"
#include "media/sysdecode/sysdecode.h"
#include "media/video/subtitles.h"
#include "media/video/video_worker.h"

namespace vp8 {
struct Decoder;
}
namespace vp9 {
struct Vp9_Decoder;
}

namespace video {

enum class Container_Kind : uint8_t { Matroska = 0, Avi = 1, System = 2 };
enum class Video_Codec : uint8_t { Vp8 = 0, Vp9 = 1, System = 2, Avi_Classic = 3 };
// The own decoder of an AVI picture stream.
enum class Avi_Codec : uint8_t { None = 0, Cinepak = 1, Rle8 = 2, Raw = 3 };

// Matroska frames read at most while looking for the next picture.
inline constexpr int64_t max_frames_per_picture = 100000;
// How far ahead of the pictures Matroska subtitles are read while the system decoder plays.
inline constexpr int64_t subtitles_ahead_ns = 1000000000;
// The sleeps of the loop while nothing is due, and of a failed worker.
inline constexpr int64_t idle_sleep_ns = 50000000;
inline constexpr int64_t failed_sleep_ns = 100000000;
// A late system-decoded picture is dropped past twice its duration, and at least this.
inline constexpr int64_t min_drop_lateness_ns = 20000000;

// What the caption publisher put up last: cue indices, or one PGS cue (-1: none). Empty at
// first, so nothing is published before the first cue.
struct Published {
    int64_t count = 0;
    int64_t cues[max_active_cues] = {};
};

struct Decoders {
    vp8::Decoder* vp8 = nullptr;     // from the heap, made at open for a VP8 track
    vp9::Vp9_Decoder* vp9 = nullptr; // from the heap, made at open for a VP9 track
    base::Array<uint8_t> raw;        // the uncompressed AVI picture's pixels, reused
    cinepak::Cinepak_State cinepak;
    msrle::Msrle_State rle;
    base::Array<uint8_t> rle_pixels; // the run-length frame's RGBA, new for each chunk
};
// Frees every decoder's state.
void decoders_free(Decoders& d);

// The worker's record of the open file; seen by the worker thread alone.
struct Video_Source {
    // Damage met while reading or decoding: where it first was (ns, -1 none), the time of the
    // coded picture in hand, a file that ends before its sizes do, and reading that stopped at
    // damage (the film ends there).
    int64_t damage_at = -1;
    int64_t coded_time = 0;
    bool cut_short = false;
    bool damage_end = false;
    Container_Kind container = Container_Kind::System;
    Video_Codec codec = Video_Codec::System;
    audio::Source source; // the file's bytes, the worker's own
    mkv::Mkv_File mkv;
    bool mkv_open = false;
    avi::Avi_File avi;
    bool avi_open = false;
    uint64_t video_track = 0;       // Matroska: the picture track, 0 none
    uint64_t first_video_track = 0; // the first video track whatever its codec
    int64_t avi_stream = -1;        // AVI: the picture stream
    int64_t next_chunk = 0;
    double fps = 25;
    Avi_Codec avi_codec = Avi_Codec::None;
    base::Array<uint8_t> coded; // the coded picture being decoded
    base::Array<uint8_t> held;  // one coded picture read ahead (after a seek)
    int64_t held_time = 0;
    bool held_valid = false;
    // Matroska text subtitles: the track, its codec and private bytes (in the reader's tracks).
    uint64_t text_track = 0;
    std::string_view text_codec;
    std::span<const uint8_t> text_private;
    void* subtitles = nullptr; // the text model
    bool has_subtitles = false;
    uint64_t pgs_track = 0;
    void* pgs = nullptr; // the picture subtitle model
    sysdecode::Sys_Decoder* system = nullptr;
    sysdecode::Sys_Frame sample, held_sample;
    // Matroska subtitles beside the system decoder: the newest block given to the model, the
    // time the blocks have been read up to, and whether a seek came since.
    int64_t subs_delivered = 0, subs_horizon = 0;
    bool subs_after_seek = false;
    frame::Video_Picture last_picture;
    Decoders dec;
    Published published;
};

// The playback loop's own state: the video clock reads base + (now - t0).
struct Loop {
    int64_t base = 0, t0 = 0;
    bool playing = false;
    bool have_shown = false;
    int64_t last_time = 0; // the last picture decoded
    // Pictures handed over, and whether a seek or step came, since the open: a file that ends
    // before its first picture is damaged, and one that ends after its only one, with no
    // length, a still picture.
    int64_t shown = 0;
    bool moved = false;
};

// ---- opening (worker.cpp) ----

// Finds out what the file holds and sets up its decoder; false after storing why (and
// damaged) and the Failed state.
bool open_video(Video_Worker& w, Video_Source& vs);
// Frees everything the record holds.
void source_free(Video_Source& vs);
// The own decoder of an AVI picture stream, from its codes and format.
Avi_Codec avi_codec_kind(const avi::Avi_Stream& s);
// The sentence (and whether the file is damaged) for a system decoder's refusal.
const char* why_of(sysdecode::Error e, bool* damaged);

// ---- decoding and hand-over (decode.cpp) ----

// The chosen codec's decoder; false when it cannot be made.
bool decoder_setup(Video_Source& vs);
// After a seek of an own AVI decoder other than VP8: the next picture starts from black.
void classic_reset(Video_Source& vs);
// Decodes the coded picture (vs.coded, or vs.sample for the system decoder) into *pic; false,
// with *pic emptied, when there is nothing to show.
bool decode_pic(Video_Source& vs, frame::Video_Picture* pic);
// Converts the picture at the worker's width limit and hands it over at `time`.
void publish(Video_Worker& w, const frame::Video_Picture& p, int64_t time);

// ---- reading coded pictures (read.cpp) ----

// The next coded picture of the chosen track into vs.coded (vs.sample for the system decoder)
// and its time; false when there is none.
bool source_read(Video_Source& vs, int64_t* time);
// The one read ahead if there is one, else source_read.
bool source_next(Video_Source& vs, int64_t* time);
// Keeps Matroska subtitles read one second past `time` while the system decoder plays.
void read_subtitles_ahead(Video_Source& vs, int64_t time);
// Positions the reader for a seek to s (the loop then decodes forward to s).
void position_for_seek(Video_Source& vs, int64_t s);

// ---- captions (captions.cpp) ----

// Puts up the caption of time t when the cues shown then differ from the last published.
void publish_caption(Video_Worker& w, Video_Source& vs, int64_t t);
// Scales a subtitle picture by r (below 1), averaging by alpha; false when memory runs out
// (the picture is then left as it was).
bool shrink_picture(Caption_Picture& p, double r);

// ---- the loop (loop.cpp) ----

void loop_pass(Video_Worker& w, Video_Source& vs, Loop& l);

} // namespace video
