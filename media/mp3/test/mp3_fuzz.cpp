// Fuzzes MPEG audio: opens any bytes as a stream (tags, frame searches, info frames, the count),
// decodes its first frames (every sample finite), and seeks to the start, the middle, the end,
// past it and to a frame the bytes name, each landing on a frame inside the file; then reads
// the bytes as ID3v2 tags and as an ID3v1 block.
// Seeds: heads of files made by lame and ffmpeg and hand-made tags (media/mp3/test/fuzz/mp3_fuzz/).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/mp3/id3.h"
#include "media/mp3/mp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    const int64_t size = int64_t(n);
    audio::Audio_Stream* st = nullptr;
    if (mp3::open(audio::source_from_memory(data, size), base::heap_allocator(), &st) ==
        audio::Error::None) {
        auto* s = static_cast<mp3::Mp3_Stream*>(st);
        if (s->first_frame < 0 || s->first_frame >= size || s->scan.end > size) __builtin_trap();
        std::vector<float> pcm(4096 * st->info.channels);
        int64_t got = 0;
        for (int i = 0; i < 8 && audio::stream_read_f32(st, pcm.data(), int64_t(pcm.size()),
                                                        &got) == audio::Error::None;
             ++i)
            for (int64_t k = 0; k < got * int64_t(st->info.channels); ++k)
                if (!std::isfinite(pcm[size_t(k)])) __builtin_trap();
        const uint64_t total = uint64_t(st->info.total_frames);
        uint64_t named = 0;
        if (n >= 8) std::memcpy(&named, data + n - 8, 8);
        for (uint64_t f : {uint64_t(0), total / 2, total, total + 1, named % (total + 2)}) {
            if (audio::stream_seek(st, f) != audio::Error::None) continue;
            if (s->frame_offset >= size || s->byte_pos > size + mp3::max_frame) __builtin_trap();
            if (audio::stream_position(st) < 0) __builtin_trap();
        }
        for (int64_t at : s->index)
            if (at < 0 || at >= size) __builtin_trap();
        audio::stream_destroy(st);
    }
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    audio::Source src = audio::source_from_memory(data, size);
    if (mp3::read_id3v2(src, m, false, false) > size) __builtin_trap();
    if (n >= 10 && data[3] >= 2 && data[3] <= 4) {
        std::vector<uint8_t> tag(data, data + n);
        mp3::parse_id3v2(tag.data(), size, m, false);
    }
    if (n >= 128) mp3::add_id3v1(m, data + n - 128);
    if (m.tags.len > audio::max_tags || m.pictures.len > audio::max_pictures) __builtin_trap();
    audio::metadata_destroy(m);
    return 0;
}
