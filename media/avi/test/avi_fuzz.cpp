// Fuzzes the AVI reader: opens any bytes and reads every chunk of every stream; the chunks
// listed stay within the budget the file's size allows. Seeds: files made by ffmpeg
// (media/avi/test/fuzz/avi_fuzz/).
#include <cstdint>

#include "media/avi/avi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    audio::Source s = audio::source_from_memory(data, int64_t(n));
    avi::Avi_File f;
    avi::open(f, s, base::heap_allocator());
    base::Array<uint8_t> buf;
    int64_t all = 0;
    for (const avi::Avi_Stream& st : f.streams)
        for (const avi::Avi_Chunk& c : st.chunks) {
            avi::read_chunk_data(f, c, buf);
            ++all;
        }
    if (all > int64_t(n) / 8 + 1024) __builtin_trap();
    base::array_free(buf);
    avi::destroy(f);
    return 0;
}
