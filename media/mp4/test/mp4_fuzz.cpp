// Fuzzes the MP4 reader: opens any bytes and reads every sample of every track within the
// caps; every sample it lists must lie inside the file. Seeds: files made by ffmpeg
// (media/mp4/test/fuzz/mp4_fuzz/).
#include <cstdint>

#include "media/mp4/mp4.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    audio::Source s = audio::source_from_memory(data, int64_t(n));
    mp4::Mp4_File f;
    if (mp4::open(f, s, base::heap_allocator()) == audio::Error::None) {
        base::Array<uint8_t> buf;
        for (const mp4::Mp4_Track& t : f.tracks) {
            if (t.samples.len > int64_t(n) / 2 + 1024) __builtin_trap();
            for (const mp4::Mp4_Sample& m : t.samples) mp4::read_sample(f, m, buf);
        }
        base::array_free(buf);
    }
    mp4::destroy(f);
    return 0;
}
