// `mediadump packets FILE`: the demuxed packets of a Matroska/WebM, MP4, AVI or Ogg file, one a
// line: `track size pts_ns key` (key 1 or 0). Track is the Matroska track number, the MP4
// track ID, the AVI stream number or the Ogg stream's index in the order of its first page.
// Covered by media/tools/test/packets_test.py (against ffprobe).
#include <cstdio>
#include <cstring>

#include "media/audio/source.h"
#include "media/avi/avi.h"
#include "media/mkv/mkv.h"
#include "media/mp4/mp4.h"
#include "media/ogg/ogg.h"
#include "media/tools/mediadump.h"

namespace mediadump {

namespace {

int dump_mkv(audio::Source& src, const char* path) {
    mkv::Mkv_File f;
    audio::Error e = mkv::open_inner(f, src, base::heap_allocator());
    if (e != audio::Error::None) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path, audio::error_name(e));
        return 1;
    }
    mkv::Block_Frame fr;
    while ((e = mkv::next_frame(f, &fr)) == audio::Error::None)
        std::printf("%llu %lld %lld %d\n", (unsigned long long)fr.track, (long long)fr.size,
                    (long long)fr.timestamp, fr.keyframe ? 1 : 0);
    tell_passed_over(path, f.damaged, f.damage_time);
    if (f.cut_short) tell_cut_short(path);
    mkv::destroy(f);
    if (e != audio::Error::End_Of_Stream) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path, audio::error_name(e));
        return 1;
    }
    return 0;
}

// Ticks of a timescale in nanoseconds, rounded toward minus infinity.
long long ticks_ns(int64_t ticks, uint32_t timescale) {
    if (timescale == 0) return 0;
    __int128 n = __int128(ticks) * 1000000000;
    __int128 q = n / timescale;
    if (n % timescale != 0 && n < 0) q -= 1;
    return (long long)q;
}

int fail(const char* path, audio::Error e) {
    std::fprintf(stderr, "mediadump: %s: %s\n", path, audio::error_name(e));
    return 1;
}

// Track by track, each sample read as a demuxer would; times from the first edit's start.
int dump_mp4(audio::Source& src, const char* path) {
    mp4::Mp4_File f;
    audio::Error e = mp4::open(f, src, base::heap_allocator());
    if (e != audio::Error::None) {
        mp4::destroy(f);
        return fail(path, e);
    }
    base::Array<uint8_t> buf;
    for (const mp4::Mp4_Track& t : f.tracks)
        for (const mp4::Mp4_Sample& m : t.samples) {
            if (!mp4::read_sample(f, m, buf)) continue;
            std::printf("%u %u %lld %d\n", t.track_id, m.size,
                        ticks_ns(m.pts - t.edit_start, t.timescale), m.sync ? 1 : 0);
        }
    base::array_free(buf);
    mp4::destroy(f);
    return 0;
}

// Stream by stream, each chunk read; a chunk's time counts chunks (or, for a stream with a
// sample size, samples) from dwStart in units of scale / rate seconds.
int dump_avi(audio::Source& src, const char* path) {
    avi::Avi_File f;
    avi::open(f, src, base::heap_allocator());
    if (f.streams.len == 0) {
        avi::destroy(f);
        return fail(path, audio::Error::Not_Recognised);
    }
    base::Array<uint8_t> buf;
    for (int64_t n = 0; n < f.streams.len; ++n) {
        const avi::Avi_Stream& st = f.streams[n];
        int64_t units = st.start;
        for (const avi::Avi_Chunk& c : st.chunks) {
            if (!avi::read_chunk_data(f, c, buf)) continue;
            long long ns =
                st.rate ? (long long)(__int128(units) * st.scale * 1000000000 / st.rate) : 0;
            std::printf("%lld %u %lld %d\n", (long long)n, c.size, ns, c.keyframe ? 1 : 0);
            units += st.sample_size ? c.size / st.sample_size : 1;
        }
    }
    base::array_free(buf);
    avi::destroy(f);
    return 0;
}

// Link by link of a chained file, stream by stream, every packet but the first link's codec
// headers (three for Vorbis, two for Opus), which set the decoder up; a later link's headers
// come in line, as the new set-up of the stream. A stream's index counts within its link. Ogg
// carries no per-packet time: the pts column holds the page granule on the last packet completed on
// a page, else -1.
int dump_ogg(audio::Source& src, const char* path) {
    auto* r = new ogg::Reader;
    ogg::reader_init(*r, src, base::heap_allocator());
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    audio::Error e = ogg::streams_probe(*r, infos, &count);
    int64_t link_start = 0;
    while (e == audio::Error::None && count > 0) {
        int64_t link_end = link_start;
        for (int i = 0; i < count; ++i) {
            ogg::reader_restart(*r, infos[i].serial, infos[i].offset);
            std::string_view packet;
            int64_t granule;
            bool last;
            audio::Error pe;
            int headers = link_start > 0                         ? 0
                          : infos[i].codec == ogg::Codec::Vorbis ? 3
                          : infos[i].codec == ogg::Codec::Opus   ? 2
                                                                 : 0;
            while ((pe = ogg::next_packet(*r, &packet, &granule, &last)) == audio::Error::None ||
                   pe == audio::Error::Too_Large)
                if (pe == audio::Error::None && headers-- <= 0)
                    std::printf("%d %zu %lld 1\n", i, packet.size(), (long long)granule);
            if (r->next_page > link_end) link_end = r->next_page;
            if (!last) link_end = src.size; // a stream without its last page ends the file
        }
        if (link_end >= src.size) break;
        link_start = link_end;
        if (ogg::streams_probe(*r, infos, &count, link_start) != audio::Error::None) break;
    }
    ogg::reader_destroy(*r);
    delete r;
    return e == audio::Error::None ? 0 : fail(path, e);
}

} // namespace

int packets_main(int argc, char** argv) {
    if (argc != 2) return usage_error(packets_main);
    const char* path = argv[1];
    audio::Source src;
    audio::Error e = source_open(path, &src);
    if (e != audio::Error::None) {
        std::fprintf(stderr, "mediadump: %s: %s\n", path, open_error(path, e));
        return 1;
    }
    static char out_buf[1 << 16];
    std::setvbuf(stdout, out_buf, _IOFBF, sizeof out_buf);
    uint8_t h[12] = {};
    audio::reader_read_at(src, 0, h, 12);
    int status;
    if (h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3) {
        status = dump_mkv(src, path);
    } else if (std::memcmp(h + 4, "ftyp", 4) == 0 || std::memcmp(h + 4, "moov", 4) == 0 ||
               std::memcmp(h + 4, "mdat", 4) == 0 || std::memcmp(h + 4, "free", 4) == 0) {
        status = dump_mp4(src, path);
    } else if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "AVI ", 4) == 0) {
        status = dump_avi(src, path);
    } else if (std::memcmp(h, "OggS", 4) == 0) {
        status = dump_ogg(src, path);
    } else {
        std::fprintf(stderr, "mediadump: %s: %s\n", path,
                     audio::error_name(audio::Error::Not_Recognised));
        status = 1;
    }
    audio::source_destroy(src);
    return status;
}

} // namespace mediadump
