// Reading coded pictures: Matroska frames of the picture track (subtitle frames met on the way
// go to their models), AVI chunks of the picture stream, the system decoder's pictures; the
// subtitles read one second ahead while the system decoder plays a Matroska file; and where a
// seek starts reading. Entry points: source_read, source_next, read_subtitles_ahead,
// position_for_seek (media/video/playback.h). Covered by media/video/test/loop_test.cpp and
// media/video/test/captions_test.cpp.
#include <algorithm>
#include <climits>

#include "media/video/playback.h"

namespace video {

namespace {

// Gives a Matroska subtitle frame to its model.
void deliver(Video_Source& vs, const mkv::Block_Frame& f) {
    // The table is looked up for each frame and may be null, in which case subtitle frames are
    // dropped.
    const Subtitle_Ops* ops = subtitle_ops();
    if (!ops) return;
    const std::span<const uint8_t> bytes(f.data, size_t(f.size));
    // Track 0 stands for no track, so it is ruled out before the numbers are compared.
    if (vs.pgs_track && f.track == vs.pgs_track && vs.pgs)
        ops->pgs_segment(vs.pgs, bytes, f.timestamp);
    else if (vs.text_track && f.track == vs.text_track && vs.subtitles)
        ops->text_add_block(vs.subtitles, vs.text_codec, bytes, f.timestamp, f.duration);
}

bool read_mkv(Video_Source& vs, int64_t* time) {
    for (int64_t i = 0; i < max_frames_per_picture; ++i) {
        mkv::Block_Frame f;
        const audio::Error e = mkv::next_frame(vs.mkv, &f);
        // This comes before the error return so that damage met on a failing read is kept too. A
        // negative time is raised to 0, since -1 would mean no damage.
        if (vs.mkv.damaged > 0 && vs.damage_at < 0)
            vs.damage_at = std::max<int64_t>(vs.mkv.damage_time, 0);
        vs.cut_short = vs.cut_short || vs.mkv.cut_short;
        // Corrupt data and a plain end both return false; this flag lets the loop tell them apart.
        if (e == audio::Error::Corrupt) vs.damage_end = true;
        if (e != audio::Error::None) return false;
        if (f.track == vs.video_track) {
            vs.coded.len = 0;
            if (!base::array_append(vs.coded, f.data, f.size)) return false;
            *time = vs.coded_time = f.timestamp;
            return true;
        }
        deliver(vs, f);
    }
    // After max_frames_per_picture frames without a picture the search gives up, which callers
    // treat like the end of the film.
    return false;
}

bool read_avi(Video_Source& vs, int64_t* time) {
    const avi::Avi_Stream& st = vs.avi.streams[vs.avi_stream];
    if (vs.next_chunk >= st.chunks.len) return false;
    // The index moves on before the read, so a chunk that fails is not tried again. The time comes
    // from the index alone: chunk 50 at 25 fps is at 2 s.
    const int64_t i = vs.next_chunk++;
    if (!avi::read_chunk_data(vs.avi, st.chunks[i], vs.coded)) return false;
    *time = int64_t(double(i) / vs.fps * 1e9);
    return true;
}

// The last chunk at or before n whose index marks it a key picture, looking down to 1; else 0.
int64_t last_marked_key(const avi::Avi_Stream& st, int64_t n) {
    // With keys at 5 and 9, n = 7 gives 5 and n = 3 gives 0. Chunk 0 needs no mark, as decoding
    // can start no earlier.
    for (int64_t i = n; i >= 1; --i)
        if (st.chunks[i].keyframe) return i;
    return 0;
}

// The chunk an AVI seek to picture n starts decoding at.
int64_t avi_start_chunk(Video_Source& vs, int64_t n) {
    const avi::Avi_Stream& st = vs.avi.streams[vs.avi_stream];
    if (vs.codec == Video_Codec::Vp8) return last_marked_key(st, n);
    switch (vs.avi_codec) {
    case Avi_Codec::Rle8: return msrle::seek_start(st, n);
    case Avi_Codec::Cinepak: return cinepak::seek_start(vs.avi, st, n, vs.coded);
    // Raw pictures do not depend on earlier ones, so decoding can start at n itself.
    default: return n;
    }
}

} // namespace

bool source_read(Video_Source& vs, int64_t* time) {
    switch (vs.container) {
    case Container_Kind::Matroska: return read_mkv(vs, time);
    case Container_Kind::Avi: return read_avi(vs, time);
    case Container_Kind::System: {
        vs.coded.len = 0;
        sysdecode::Sys_Frame f;
        if (sysdecode::video_pull(vs.system, &f) != sysdecode::Pull::Got) return false;
        vs.sample = f;
        *time = f.pts_ns;
        read_subtitles_ahead(vs, *time);
        return true;
    }
    }
    return false;
}

bool source_next(Video_Source& vs, int64_t* time) {
    if (!vs.held_valid) return source_read(vs, time);
    // Cleared first, so the picture read ahead is given out once and the next call reads on from
    // the file.
    vs.held_valid = false;
    *time = vs.held_time;
    if (vs.container == Container_Kind::System) {
        vs.sample = vs.held_sample;
        vs.coded.len = 0;
        return true;
    }
    vs.coded.len = 0;
    return base::array_append(vs.coded, vs.held.data, vs.held.len);
}

void read_subtitles_ahead(Video_Source& vs, int64_t time) {
    if (!vs.mkv_open || (!vs.text_track && !vs.pgs_track)) return;
    const int64_t target =
        time > INT64_MAX - subtitles_ahead_ns ? INT64_MAX : time + subtitles_ahead_ns;
    while (vs.subs_horizon < target) {
        mkv::Block_Frame f;
        if (mkv::next_frame(vs.mkv, &f) != audio::Error::None) {
            // At the end or on an error the horizon jumps to the maximum, so later calls return at
            // once until a seek sets it back.
            vs.subs_horizon = INT64_MAX;
            return;
        }
        // Timestamps can step back between frames, so the horizon only ever rises here. Frames of
        // other tracks move it too.
        vs.subs_horizon = std::max(vs.subs_horizon, f.timestamp);
        if (f.track != vs.text_track && f.track != vs.pgs_track) continue;
        // Keeps blocks reread after a seek from reaching the model twice. With 10 s delivered and
        // a seek to 4 s, blocks from 4 to 10 s are skipped; one at 11 s is delivered and clears
        // the flag, so a second block at 11 s also gets through.
        if (f.timestamp > vs.subs_delivered) vs.subs_after_seek = false;
        else if (f.timestamp < vs.subs_delivered || vs.subs_after_seek) continue;
        vs.subs_delivered = std::max(vs.subs_delivered, f.timestamp);
        deliver(vs, f);
    }
}

void position_for_seek(Video_Source& vs, int64_t s) {
    switch (vs.container) {
    case Container_Kind::System:
        if (sysdecode::seek(vs.system, s) == sysdecode::Error::None) {
            sysdecode::Sys_Frame f;
            if (sysdecode::video_pull(vs.system, &f) == sysdecode::Pull::Got) {
                vs.held_sample = f;
                vs.held_time = f.pts_ns;
                // The picture pulled here is kept as the one read ahead, so the loop's first
                // source_next after the seek returns it.
                vs.held_valid = true;
            }
        }
        if (vs.mkv_open && vs.first_video_track)
            mkv::seek(vs.mkv, uint64_t(s), vs.first_video_track);
        // Lowering the horizon makes read_subtitles_ahead read again from s, while subs_delivered
        // stays and filters out what the model already has.
        vs.subs_horizon = s;
        vs.subs_after_seek = true;
        break;
    case Container_Kind::Matroska: mkv::seek(vs.mkv, uint64_t(s), vs.video_track); break;
    case Container_Kind::Avi: {
        const int64_t count = vs.avi.streams[vs.avi_stream].chunks.len;
        // The fraction is cut off, giving the picture at or before s: 2.5 s at 25 fps is 62.5, so
        // 62. A time past the end gives the last chunk.
        const int64_t n = std::clamp<int64_t>(int64_t(double(s) / 1e9 * vs.fps), 0, count - 1);
        vs.next_chunk = avi_start_chunk(vs, n);
        // The codecs of this kind restart with fresh state at the start chunk; VP8 keeps its
        // decoder and restarts at a key picture instead.
        if (vs.codec == Video_Codec::Avi_Classic) classic_reset(vs);
        break;
    }
    }
}

} // namespace video
