// `mediadump subs FILE`: the cues of an SRT, WebVTT or ASS/SSA file, of a PGS stream (.sup), or
// of a Matroska file's first subtitle track, one a line: `start_ms end_ms text` with the markup
// removed and line breaks as `\n`; a PGS cue lists its pictures as WxH@X,Y instead of text. A file
// with nothing of these is refused with a message.
// Covered by media/tools/test/subs_test.py (against ffmpeg and ffprobe).
#include <cstdio>
#include <string>

#include "media/audio/source.h"
#include "media/mkv/mkv.h"
#include "media/subtitle/pgs.h"
#include "media/subtitle/subtitle.h"
#include "media/tools/mediadump.h"

namespace mediadump {

namespace {

// Larger files are refused before they are read.
constexpr size_t max_file = size_t(1) << 30;

long long to_ms(int64_t ns) { return (long long)(ns / 1000000); }

void print_text(const subtitle::Subtitle& s) {
    std::string line;
    for (const subtitle::Cue& c : s.cues) {
        line.clear();
        for (int64_t i = 0; i < c.run_count; ++i) {
            const subtitle::Text_Run& r = s.runs[c.first_run + i];
            for (int64_t k = 0; k < r.text_len; ++k) {
                const char b = char(s.text[r.text_offset + k]);
                if (b == '\n') line += "\\n";
                else line += b;
            }
        }
        std::printf("%lld %lld %s\n", to_ms(c.start), to_ms(c.end), line.c_str());
    }
}

void print_pgs(const subtitle::Pgs& p) {
    for (const subtitle::Pgs_Cue& c : p.pgs_cues) {
        std::printf("%lld %lld", to_ms(c.start), to_ms(c.end));
        for (int64_t i = 0; i < c.picture_count; ++i) {
            const subtitle::Pgs_Picture& q = p.pgs_pictures[c.first_picture + i];
            std::printf(" %lldx%lld@%lld,%lld", (long long)q.pic_w, (long long)q.pic_h,
                        (long long)q.pic_x, (long long)q.pic_y);
        }
        std::printf("\n");
    }
}

bool text_codec(std::string_view id) {
    return id.starts_with("S_TEXT/") || id.starts_with("D_WEBVTT/") || id == "S_ASS" ||
           id == "S_SSA";
}

// The first text track, else the first PGS track; each block fed as playback feeds it.
int dump_mkv(mkv::Mkv_File& f, const char* path) {
    const mkv::Mkv_Track* track = nullptr;
    for (const mkv::Mkv_Track& t : f.tracks)
        if (t.type == 17 && text_codec(t.codec_id.view())) {
            track = &t;
            break;
        }
    const bool pgs = !track;
    if (pgs)
        for (const mkv::Mkv_Track& t : f.tracks)
            if (t.type == 17 && t.codec_id.view() == "S_HDMV/PGS") {
                track = &t;
                break;
            }
    if (!track) {
        std::fprintf(stderr, "mediadump: %s: no text or PGS subtitle track\n", path);
        return 1;
    }
    const uint64_t number = track->number;
    const std::string codec(track->codec_id.view());
    subtitle::Subtitle s;
    subtitle::init(s, base::heap_allocator());
    subtitle::Pgs p;
    if (pgs && !subtitle::pgs_init(p, base::heap_allocator())) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path,
                     audio::error_name(audio::Error::Out_Of_Memory));
        return 1;
    }
    if (!pgs && (codec.find("ASS") != std::string::npos || codec.find("SSA") != std::string::npos))
        subtitle::parse_ass(s, track->codec_private.view());
    f.only_track = number;
    mkv::Block_Frame fr;
    audio::Error e;
    while ((e = mkv::next_frame(f, &fr)) == audio::Error::None) {
        if (pgs) subtitle::pgs_segment(p, {fr.data, size_t(fr.size)}, fr.timestamp);
        else
            subtitle::add_block(s, codec, {reinterpret_cast<const char*>(fr.data), size_t(fr.size)},
                                fr.timestamp, fr.duration);
    }
    // A file that ends before its sizes do may have lost cues: said as Truncated.
    if (e == audio::Error::End_Of_Stream && f.cut_short) e = audio::Error::Truncated;
    if (pgs) print_pgs(p);
    else print_text(s);
    tell_passed_over(path, f.damaged, f.damage_time);
    subtitle::pgs_destroy(p);
    subtitle::destroy(s);
    if (e == audio::Error::End_Of_Stream) return 0;
    // The cues before the damage were printed; the reason the rest is missing goes beside them.
    std::fprintf(stderr, "mediadump: %s: %s\n", path, audio::error_name(e));
    return 1;
}

// A .sup file: every segment under a 13-byte head ("PG", presentation time in 90 kHz ticks,
// decoding time, then the segment's type and size).
void dump_sup(std::string_view bytes) {
    subtitle::Pgs p;
    if (!subtitle::pgs_init(p, base::heap_allocator())) return;
    const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
    for (size_t at = 0; at + 13 <= bytes.size() && d[at] == 'P' && d[at + 1] == 'G';) {
        const uint32_t pts =
            uint32_t(d[at + 2]) << 24 | d[at + 3] << 16 | d[at + 4] << 8 | d[at + 5];
        const size_t size = size_t(d[at + 11]) << 8 | d[at + 12];
        if (at + 13 + size > bytes.size()) break;
        subtitle::pgs_segment(p, {d + at + 10, 3 + size}, int64_t(pts) * 100000 / 9);
        at += 13 + size;
    }
    print_pgs(p);
    subtitle::pgs_destroy(p);
}

} // namespace

int subs_main(int argc, char** argv) {
    if (argc != 2) return usage_error(subs_main);
    const char* path = argv[1];
    audio::Source src;
    if (const audio::Error e = source_open(path, &src); e != audio::Error::None) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path, open_error(path, e));
        return 1;
    }
    uint8_t magic[4] = {};
    audio::reader_read_at(src, 0, magic, 4);
    if (magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF && magic[3] == 0xA3) {
        mkv::Mkv_File f;
        const audio::Error e = mkv::open_inner(f, src, base::heap_allocator());
        int status = 1;
        if (e == audio::Error::None) status = dump_mkv(f, path);
        else
            std::fprintf(stderr, "mediadump: %s: %s\n", path,
                         e == audio::Error::Bad_Header
                             ? "its Matroska headers are damaged (Bad_Header)"
                             : audio::error_name(e));
        if (e == audio::Error::None) mkv::destroy(f);
        audio::source_destroy(src);
        return status;
    }
    std::string bytes;
    const bool fits = src.size >= 0 && uint64_t(src.size) <= max_file;
    if (fits) {
        bytes.resize(size_t(src.size));
        bytes.resize(size_t(audio::reader_read_at(src, 0, bytes.data(), src.size)));
    }
    audio::source_destroy(src);
    if (!fits) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path,
                     audio::error_name(audio::Error::Too_Large));
        return 1;
    }
    if (bytes.starts_with("PG")) {
        dump_sup(bytes);
        return 0;
    }
    subtitle::Subtitle s;
    subtitle::init(s, base::heap_allocator());
    const bool taken = subtitle::parse(s, bytes);
    if (taken) print_text(s);
    else std::fprintf(stderr, "mediadump: %s: not an SRT, WebVTT or ASS/SSA file\n", path);
    subtitle::destroy(s);
    return taken ? 0 : 1;
}

} // namespace mediadump
