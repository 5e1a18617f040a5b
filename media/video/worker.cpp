// Opening a video: the container from the first 12 bytes, the picture, text and picture-
// subtitle tracks chosen, the system decoder for everything not decoded here, the length, the
// subtitle model and the decoder; then the loop until the worker is stopped, and the teardown.
// Entry points: worker (media/video/worker.h), open_video, avi_codec_kind, why_of, source_free
// (media/video/playback.h). Covered by media/video/test/worker_test.cpp.
#include "media/video/worker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/video/playback.h"

namespace video {

namespace {

const base::Allocator heap = base::heap_allocator();

const char* const why_unreadable = "This video could not be read.";
const char* const why_sound_only = "This file holds sound only.";
const char* const why_text = "This file is not a film: it holds text.";

// Whether the file's first bytes (64 to 512 of them) are text: printable ASCII and UTF-8, tabs
// and line ends, no NUL or other control. A film or sound file never starts so, though the first
// few bytes of a cut one may (a header's magic words).
bool looks_like_text(audio::Source& s) {
    uint8_t b[512];
    const int64_t n = audio::reader_read_at(s, 0, b, sizeof b);
    if (n < 64) return false;
    for (int64_t i = 0; i < n; ++i)
        if ((b[i] < 0x20 && b[i] != '\t' && b[i] != '\n' && b[i] != '\r') || b[i] == 0x7F)
            return false;
    return true;
}

bool fail(Video_Worker& w, const char* why, bool damaged) {
    w.why = why;
    w.damaged = damaged;
    w.state = State::Failed;
    return false;
}

bool codec_is(const mkv::Mkv_Track& t, std::string_view id) {
    return std::string_view(reinterpret_cast<const char*>(t.codec_id.data),
                            size_t(t.codec_id.len)) == id;
}
std::string_view codec_of(const mkv::Mkv_Track& t) {
    return {reinterpret_cast<const char*>(t.codec_id.data), size_t(t.codec_id.len)};
}

// The first track passing `fits` whose default flag is set, else the first passing it; 0 none.
template <class F>
const mkv::Mkv_Track* pick_subtitle_track(const mkv::Mkv_File& f, F fits) {
    const mkv::Mkv_Track* first = nullptr;
    for (const mkv::Mkv_Track& t : f.tracks) {
        if (t.type != 17 || t.unsupported_compression || !fits(t)) continue;
        if (t.default_flag) return &t;
        if (!first) first = &t;
    }
    return first;
}

// Whether the VP9 track is one the own decoder pictures: profiles 0 and 1 (8 bits). Profiles
// 2 and 3 (10 and 12 bits) go to the system decoder. The first picture's first byte says which
// (the frame marker's two bits, then the profile's low and high bits); the reader is put back
// at the start after it.
bool vp9_is_ours(Video_Source& vs) {
    const uint64_t only = vs.mkv.only_track;
    vs.mkv.only_track = vs.video_track;
    mkv::Block_Frame f{};
    bool ours = false;
    if (mkv::next_frame(vs.mkv, &f) == audio::Error::None && f.size > 0) {
        const uint8_t b = f.data[0];
        const int profile = ((b >> 5) & 1) | (((b >> 4) & 1) << 1);
        ours = (b >> 6) == 2 && profile < 2;
    }
    vs.mkv.only_track = only;
    mkv::seek(vs.mkv, 0, vs.video_track);
    return ours;
}

// Step 4: the Matroska tracks; true when the picture track is decoded here.
bool choose_mkv_tracks(Video_Source& vs) {
    for (const mkv::Mkv_Track& t : vs.mkv.tracks) {
        if (t.type != 1) continue;
        if (!vs.first_video_track) vs.first_video_track = t.number;
        if (!vs.video_track && !t.unsupported_compression &&
            (codec_is(t, "V_VP8") || codec_is(t, "V_VP9"))) {
            vs.video_track = t.number;
            vs.codec = codec_is(t, "V_VP8") ? Video_Codec::Vp8 : Video_Codec::Vp9;
        }
    }
    const mkv::Mkv_Track* text = pick_subtitle_track(vs.mkv, [](const mkv::Mkv_Track& t) {
        const std::string_view c = codec_of(t);
        return c.starts_with("S_TEXT/") || c.starts_with("D_WEBVTT/") || c == "S_ASS" ||
               c == "S_SSA";
    });
    if (text) {
        vs.text_track = text->number;
        vs.text_codec = codec_of(*text);
        vs.text_private = {text->codec_private.data, size_t(text->codec_private.len)};
    } else if (const mkv::Mkv_Track* pgs = pick_subtitle_track(
                   vs.mkv, [](const mkv::Mkv_Track& t) { return codec_is(t, "S_HDMV/PGS"); })) {
        vs.pgs_track = pgs->number;
    }
    return vs.video_track != 0 && (vs.codec == Video_Codec::Vp8 || vp9_is_ours(vs));
}

// Step 5: the AVI picture stream; true when it is decoded here.
bool choose_avi_stream(Video_Source& vs) {
    const auto& streams = vs.avi.streams;
    auto usable = [&](int64_t i) { return streams[i].kind == 1 && streams[i].chunks.len > 0; };
    int64_t pick = -1;
    for (int64_t i = 0; i < streams.len && pick < 0; ++i)
        if (usable(i) && (streams[i].compression == avi::fourcc("VP80") ||
                          streams[i].handler == avi::fourcc("VP80")))
            pick = i;
    if (pick >= 0) {
        vs.codec = Video_Codec::Vp8;
    } else {
        for (int64_t i = 0; i < streams.len && pick < 0; ++i)
            if (usable(i)) pick = i;
        if (pick < 0) return false;
        vs.avi_codec = avi_codec_kind(streams[pick]);
        if (vs.avi_codec == Avi_Codec::None) return false;
        vs.codec = Video_Codec::Avi_Classic;
    }
    const avi::Avi_Stream& s = streams[pick];
    vs.avi_stream = pick;
    vs.fps = s.rate == 0 ? 25.0 : double(s.rate) / double(s.scale == 0 ? 1 : s.scale);
    return true;
}

// Whether a file in which the system decoder finds no picture stream holds sound: by its
// tracks or streams when our own readers read its head, else by the system decoder asked for
// its sound. A file of neither (subtitles alone, say) is no sound to play instead.
bool holds_sound(Video_Source& vs) {
    if (vs.mkv_open)
        return std::any_of(vs.mkv.tracks.begin(), vs.mkv.tracks.end(),
                           [](const mkv::Mkv_Track& t) { return t.type == 2; });
    if (vs.avi_open && vs.avi.streams.len > 0)
        return std::any_of(vs.avi.streams.begin(), vs.avi.streams.end(),
                           [](const avi::Avi_Stream& st) { return st.kind == 2; });
    sysdecode::Sys_Decoder* sound = nullptr;
    if (sysdecode::open_reader(audio::source_share(vs.source), sysdecode::Sound, heap, &sound) !=
        sysdecode::Error::None)
        return false;
    sysdecode::close(sound);
    return true;
}

// Step 6: the system decoder on a second owner of the bytes. broken: our own readers found the
// file empty, cut inside its first bytes, or a container whose head does not read; when the
// system decoder does not play it either, the file is called damaged.
bool open_system(Video_Worker& w, Video_Source& vs, bool broken) {
    vs.container = Container_Kind::System;
    vs.codec = Video_Codec::System;
    sysdecode::Error e =
        sysdecode::open_reader(audio::source_share(vs.source), sysdecode::Video, heap, &vs.system);
    if (e != sysdecode::Error::None) {
        if (broken && e != sysdecode::Error::Io && e != sysdecode::Error::Out_Of_Memory &&
            e != sysdecode::Error::Cloud_Only)
            e = sysdecode::Error::Corrupt;
        bool damaged = false;
        const char* why = why_of(e, &damaged);
        // Text that no reader takes is no damaged film: it is said what it is.
        if (e != sysdecode::Error::Io && e != sysdecode::Error::Out_Of_Memory &&
            e != sysdecode::Error::Cloud_Only && looks_like_text(vs.source))
            why = why_text;
        // A file the system decoder finds no picture stream in may still be a sound.
        if (e == sysdecode::Error::No_Stream && holds_sound(vs)) {
            w.sound_only = true;
            why = why_sound_only;
        }
        return fail(w, why, damaged);
    }
    vs.subs_delivered = -1;
    // Beside the system decoder the Matroska reader serves only the subtitle track.
    if (vs.mkv_open) vs.mkv.only_track = vs.text_track ? vs.text_track : vs.pgs_track;
    w.kind = Decoder_Kind::System;
    return true;
}

// Step 8: the subtitle models.
void open_subtitles(Video_Worker& w, Video_Source& vs) {
    const Subtitle_Ops* ops = subtitle_ops();
    if (!ops) return;
    vs.subtitles = ops->text_make();
    if (vs.pgs_track) vs.pgs = ops->pgs_make();
    if (!vs.pgs) vs.pgs_track = 0;
    if (!vs.subtitles) return;
    if (vs.text_track && (vs.text_codec.find("ASS") != std::string_view::npos ||
                          vs.text_codec.find("SSA") != std::string_view::npos))
        ops->text_parse_ass(vs.subtitles, vs.text_private);
    bool parsed = false;
    if (!vs.text_track && w.subtitle_text.len > 0)
        parsed =
            ops->text_parse(vs.subtitles, {w.subtitle_text.data, size_t(w.subtitle_text.len)}) &&
            ops->text_cue_count(vs.subtitles) >= 1;
    vs.has_subtitles = vs.text_track != 0 || parsed;
}

} // namespace

Avi_Codec avi_codec_kind(const avi::Avi_Stream& s) {
    using avi::fourcc;
    if (s.compression == fourcc("cvid") || s.handler == fourcc("cvid")) return Avi_Codec::Cinepak;
    const uint32_t bits =
        s.format.len >= 16 ? uint32_t(s.format.data[14] | s.format.data[15] << 8) : 0;
    switch (s.compression) {
    case 0: return bits == 24 || bits == 32 ? Avi_Codec::Raw : Avi_Codec::None;
    case 1: return bits == 8 ? Avi_Codec::Rle8 : Avi_Codec::None;
    default:
        if (s.compression == fourcc("YUY2") || s.compression == fourcc("YUYV") ||
            s.compression == fourcc("UYVY"))
            return Avi_Codec::Raw;
        return Avi_Codec::None;
    }
}

const char* why_of(sysdecode::Error e, bool* damaged) {
    // Bytes that neither our readers nor the system's take for any kind of video.
    *damaged = e == sysdecode::Error::Corrupt || e == sysdecode::Error::Not_Recognised;
    switch (e) {
    case sysdecode::Error::Cloud_Only:
        return "This video is only in the cloud, so it is not played here. Open it to download "
               "it.";
    case sysdecode::Error::Refused: return "This kind of video is not played here.";
    case sysdecode::Error::Io:
    case sysdecode::Error::Out_Of_Memory: return why_unreadable;
    case sysdecode::Error::Corrupt:
    case sysdecode::Error::Not_Recognised: return "This video file is damaged or empty.";
    default: return "This kind of video is not played here yet.";
    }
}

bool open_video(Video_Worker& w, Video_Source& vs) {
    if (vs.source.kind == audio::Source_Kind::Reader && vs.source.size < 0 &&
        (!audio::source_learn_size(vs.source) || vs.source.size < 0))
        return fail(w, why_unreadable, false);
    vs.coded.alloc = vs.held.alloc = vs.dec.raw.alloc = heap;
    uint8_t head[12] = {};
    const bool whole = audio::reader_read_at(vs.source, 0, head, 12) == 12;
    bool own = false, broken = !whole;
    if (whole && std::memcmp(head, "\x1A\x45\xDF\xA3", 4) == 0) {
        vs.container = Container_Kind::Matroska;
        const audio::Error e = mkv::open_inner(vs.mkv, vs.source, heap);
        if (e == audio::Error::None) {
            vs.mkv_open = true;
            own = choose_mkv_tracks(vs);
            const bool sound = std::any_of(vs.mkv.tracks.begin(), vs.mkv.tracks.end(),
                                           [](const mkv::Mkv_Track& t) { return t.type == 2; });
            if (!vs.first_video_track && sound) {
                w.sound_only = true;
                return fail(w, why_sound_only, false);
            }
        }
        broken = e == audio::Error::Bad_Header;
    } else if (whole && std::memcmp(head, "RIFF", 4) == 0 &&
               std::memcmp(head + 8, "AVI ", 4) == 0) {
        vs.container = Container_Kind::Avi;
        avi::open(vs.avi, vs.source, heap);
        vs.avi_open = true;
        own = choose_avi_stream(vs);
        broken = vs.avi.streams.len == 0;
    }
    if (!own && !open_system(w, vs, broken)) return false;
    switch (vs.container) {
    case Container_Kind::System: w.length = vs.system->duration_ns; break;
    case Container_Kind::Avi:
        w.length = int64_t(double(vs.avi.streams[vs.avi_stream].chunks.len) / vs.fps * 1e9);
        break;
    case Container_Kind::Matroska: w.length = int64_t(vs.mkv.duration_ns); break;
    }
    open_subtitles(w, vs);
    if (!decoder_setup(vs)) return fail(w, why_unreadable, false);
    if (vs.codec == Video_Codec::Vp9) w.kind = Decoder_Kind::Vp9;
    else if (vs.codec == Video_Codec::Vp8) w.kind = Decoder_Kind::Vp8;
    else if (vs.codec == Video_Codec::Avi_Classic) w.kind = Decoder_Kind::Avi_Rgb;
    w.state = State::Paused;
    return true;
}

void source_free(Video_Source& vs) {
    if (const Subtitle_Ops* ops = subtitle_ops()) {
        if (vs.subtitles) ops->text_free(vs.subtitles);
        if (vs.pgs) ops->pgs_free(vs.pgs);
    }
    vs.subtitles = vs.pgs = nullptr;
    sysdecode::close(vs.system);
    vs.system = nullptr;
    if (vs.mkv_open) mkv::destroy(vs.mkv);
    if (vs.avi_open) avi::destroy(vs.avi);
    vs.mkv_open = vs.avi_open = false;
    decoders_free(vs.dec);
    base::array_free(vs.coded);
    base::array_free(vs.held);
    audio::source_destroy(vs.source);
}

void worker(Video_Worker* w) {
    auto* vs = new (std::nothrow) Video_Source;
    if (vs) {
        vs->source = w->source;
        w->source = audio::Source{};
    } else {
        audio::source_destroy(w->source);
        fail(*w, why_unreadable, false);
    }
    if (vs && open_video(*w, *vs)) {
        Loop l;
        while (!w->stop) loop_pass(*w, *vs, l);
    } else {
        while (!w->stop) worker_sleep(*w, w->wake.load(), failed_sleep_ns);
    }
    if (vs) {
        source_free(*vs);
        delete vs;
    }
    slots_free(*w);
    delete w;
}

} // namespace video
