// Demuxing 1 GB Matroska, MP4 and AVI files to packets (every packet's bytes read, one thread)
// beside `ffmpeg -threads 1 -i F -map 0 -c copy -f null -` on the same files in the same run;
// and a seek of the sound track to 55 minutes in a 1-hour Matroska file whose cues name the
// picture track only (what ffmpeg writes), timed to the first sound frame after the seek,
// beside ffmpeg's `-ss 3300` copy of one sound packet; then the same seek through the Matroska
// sound source on a Vorbis copy of that hour, timed to its first decoded frames, beside
// ffmpeg's `-ss 3300` decode of them. The files are ffmpeg's: 30-second MPEG-4
// picture and MP2 sound clips (720p for the 1 GB files, 180p for the hour), repeated without
// re-encoding (kept in the build folder).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/clock.h"
#include "media/audio/source.h"
#include "media/avi/avi.h"
#include "media/mkv/mkv.h"
#include "media/mkvsound/mkvsound.h"
#include "media/mp4/mp4.h"

namespace {

bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

int64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

template <class F>
double best_of(int rounds, F f) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        int64_t t0 = base::monotonic_ns();
        if (!f()) return -1;
        best = std::min(best, double(base::monotonic_ns() - t0) / 1e9);
    }
    return best;
}

// Packets and their bytes, so that nothing is optimised away.
struct Count {
    int64_t packets = 0, bytes = 0;
};

bool demux_mkv(const std::string& path, Count* c) {
    audio::Source s;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &s) != audio::Error::None)
        return false;
    mkv::Mkv_File f;
    if (mkv::open_inner(f, s, base::heap_allocator()) != audio::Error::None) return false;
    mkv::Block_Frame fr;
    *c = {};
    while (mkv::next_frame(f, &fr) == audio::Error::None) {
        c->packets++;
        c->bytes += fr.size + (fr.size ? fr.data[fr.size - 1] : 0);
    }
    mkv::destroy(f);
    audio::source_destroy(s);
    return c->packets > 0;
}

bool demux_mp4(const std::string& path, Count* c) {
    audio::Source s;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &s) != audio::Error::None)
        return false;
    mp4::Mp4_File f;
    bool ok = mp4::open(f, s, base::heap_allocator()) == audio::Error::None;
    base::Array<uint8_t> buf;
    *c = {};
    // In file order, as a demuxer hands them out: the next sample of the track that lies first.
    int64_t next[mp4::max_tracks] = {};
    for (;;) {
        int best = -1;
        for (int t = 0; t < f.tracks.len; ++t)
            if (next[t] < f.tracks[t].samples.len &&
                (best < 0 ||
                 f.tracks[t].samples[next[t]].offset < f.tracks[best].samples[next[best]].offset))
                best = t;
        if (best < 0) break;
        const mp4::Mp4_Sample& m = f.tracks[best].samples[next[best]++];
        if (!mp4::read_sample(f, m, buf)) continue;
        c->packets++;
        c->bytes += m.size + (m.size ? buf.data[m.size - 1] : 0);
    }
    base::array_free(buf);
    mp4::destroy(f);
    audio::source_destroy(s);
    return ok && c->packets > 0;
}

bool demux_avi(const std::string& path, Count* c) {
    audio::Source s;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &s) != audio::Error::None)
        return false;
    avi::Avi_File f;
    avi::open(f, s, base::heap_allocator());
    base::Array<uint8_t> buf;
    *c = {};
    int64_t next[avi::max_streams] = {};
    for (;;) {
        int best = -1;
        for (int t = 0; t < f.streams.len; ++t)
            if (next[t] < f.streams[t].chunks.len &&
                (best < 0 ||
                 f.streams[t].chunks[next[t]].offset < f.streams[best].chunks[next[best]].offset))
                best = t;
        if (best < 0) break;
        const avi::Avi_Chunk& k = f.streams[best].chunks[next[best]++];
        if (!avi::read_chunk_data(f, k, buf)) continue;
        c->packets++;
        c->bytes += k.size + (k.size ? buf.data[k.size - 1] : 0);
    }
    base::array_free(buf);
    avi::destroy(f);
    audio::source_destroy(s);
    return c->packets > 0;
}

// Seek to 55 minutes on the sound track and read its first frame; false when none comes.
bool seek_mkv(const std::string& path, int64_t* landed) {
    audio::Source s;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &s) != audio::Error::None)
        return false;
    mkv::Mkv_File f;
    if (mkv::open_inner(f, s, base::heap_allocator()) != audio::Error::None) return false;
    uint64_t sound = 0;
    for (const mkv::Mkv_Track& t : f.tracks)
        if (t.type == 2) sound = t.number;
    f.only_track = sound;
    const uint64_t target = 3300ull * 1000000000;
    mkv::seek(f, target, sound);
    mkv::Block_Frame fr;
    bool ok = false;
    while (mkv::next_frame(f, &fr) == audio::Error::None)
        if (uint64_t(fr.timestamp) + 100000000 > target) {
            ok = true;
            *landed = fr.timestamp;
            break;
        }
    mkv::destroy(f);
    audio::source_destroy(s);
    return ok;
}

// The Matroska sound source opened, sought to 55 minutes and read for 1,024 frames.
bool seek_sound(const std::string& path, int64_t* landed) {
    audio::Source s;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &s) != audio::Error::None)
        return false;
    audio::Audio_Stream* st = nullptr;
    if (mkvsound::open_source(s, base::heap_allocator(), &st) != audio::Error::None) return false;
    const uint64_t target = 3300ull * st->info.rate;
    std::vector<float> buf(size_t(1024) * st->info.channels);
    int64_t frames = 0;
    bool ok = audio::stream_seek(st, target) == audio::Error::None &&
              audio::stream_read_f32(st, buf.data(), int64_t(buf.size()), &frames) ==
                  audio::Error::None &&
              frames == 1024;
    *landed = audio::stream_position(st) - frames;
    audio::stream_destroy(st);
    return ok;
}

} // namespace

int main() {
    std::string dir = std::string(KIVO_BIN_DIR) + "/../demux-bench";
    std::string clip = dir + "/clip.mkv";
    run("mkdir -p " + dir);
    const char* ff = "ffmpeg -nostdin -v error -y";
    if (file_size(clip) <= 0 &&
        !run(std::string(ff) +
             " -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i "
             "sine=frequency=440:sample_rate=48000 -t 30 -c:v mpeg4 -q:v 2 -g 60 "
             "-c:a mp2 -b:a 192k " +
             clip)) {
        std::fprintf(stderr, "demux_bench: ffmpeg could not make the clip\n");
        return 1;
    }
    int64_t clip_bytes = file_size(clip);
    int loops = int(1e9 / double(clip_bytes)) + 1;
    const char* kinds[] = {"mkv", "mp4", "avi"};
    std::printf("demux to packets, one thread, best of 3 (files of %.2f GB)\n",
                double(clip_bytes) * loops / 1e9);
    for (const char* k : kinds) {
        std::string big = dir + "/big." + k;
        if (file_size(big) < 900000000 &&
            !run(std::string(ff) + " -stream_loop " + std::to_string(loops - 1) + " -i " + clip +
                 " -map 0 -c copy " + big)) {
            std::fprintf(stderr, "demux_bench: ffmpeg could not make %s\n", big.c_str());
            return 1;
        }
        Count c;
        bool (*ours)(const std::string&, Count*) = k[1] == 'k'   ? demux_mkv
                                                   : k[1] == 'p' ? demux_mp4
                                                                 : demux_avi;
        double us = best_of(3, [&] { return ours(big, &c); });
        double them = best_of(3, [&] {
            return run(std::string("ffmpeg -nostdin -v error -threads 1 -i ") + big +
                       " -map 0 -c copy -f null -");
        });
        double mb = double(file_size(big)) / 1e6;
        std::printf("  %-4s ours %7.3f s (%6.0f MB/s, %lld packets)   ffmpeg -c copy %7.3f s "
                    "(%6.0f MB/s)   ours/ffmpeg speed %.2f\n",
                    k, us, mb / us, (long long)c.packets, them, mb / them, them / us);
    }
    std::string small = dir + "/clip-small.mkv", hour = dir + "/hour.mkv";
    if (file_size(hour) <= 0 &&
        !(run(std::string(ff) +
              " -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i "
              "sine=frequency=440:sample_rate=48000 -t 30 -c:v mpeg4 -q:v 8 "
              "-g 50 -c:a mp2 -b:a 96k " +
              small) &&
          run(std::string(ff) + " -stream_loop 119 -i " + small + " -map 0 -c copy " + hour))) {
        std::fprintf(stderr, "demux_bench: ffmpeg could not make the 1-hour file\n");
        return 1;
    }
    int64_t landed = 0;
    double us = best_of(5, [&] { return seek_mkv(hour, &landed); });
    double them = best_of(5, [&] {
        return run("ffmpeg -nostdin -v error -threads 1 -ss 3300 -i " + hour +
                   " -map 0:a -c copy -frames:a 1 -f null -");
    });
    std::printf("seek of the sound track to 55:00 in a 1-hour Matroska (cues on the picture "
                "track only), open included: ours %.2f ms (first frame at %.3f s; goal 50 ms)   "
                "ffmpeg -ss %.2f ms\n",
                us * 1e3, double(landed) / 1e9, them * 1e3);

    std::string vorbis_hour = dir + "/hour-vorbis.mkv";
    if (file_size(vorbis_hour) <= 0 &&
        !run(std::string(ff) + " -i " + hour + " -map 0 -c:v copy -c:a libvorbis -q:a 2 " +
             vorbis_hour)) {
        std::fprintf(stderr, "demux_bench: ffmpeg could not make the Vorbis hour\n");
        return 1;
    }
    us = best_of(5, [&] { return seek_sound(vorbis_hour, &landed); });
    them = best_of(5, [&] {
        return run("ffmpeg -nostdin -v error -threads 1 -ss 3300 -i " + vorbis_hour +
                   " -map 0:a -frames:a 1 -f null -");
    });
    std::printf("the same seek through the Matroska sound source (Vorbis), 1,024 frames decoded, "
                "open included: ours %.2f ms (first frame %lld, asked %lld; goal 50 ms)   "
                "ffmpeg -ss %.2f ms\n",
                us * 1e3, (long long)landed, (long long)(3300ll * 48000), them * 1e3);
    return 0;
}
