// Fuzzes the Matroska reader: opens any bytes, reads every frame, seeks to a time taken from
// the input and reads on, over a memory source, and over two reader sources, one serving 7
// bytes a call and one everything asked: those two must give the same frames. (A memory source
// may differ from them: over fetched bytes the open stops at the first cluster.) Seeds: files made
// by ffmpeg and mkvmerge (media/mkv/test/fuzz/mkv_fuzz/).
#include <cstdint>
#include <cstring>
#include <string>

#include "media/mkv/mkv.h"

namespace {

struct Bytes {
    const uint8_t* data;
    int64_t size;
    int64_t step;
};
bool read_at(void* u, int64_t off, uint8_t* dst, int64_t count, int64_t* got) {
    auto* b = static_cast<Bytes*>(u);
    int64_t n = count < b->step ? count : b->step;
    if (off + n > b->size) n = b->size - off;
    if (n < 0) n = 0;
    std::memcpy(dst, b->data + off, size_t(n));
    *got = n;
    return false;
}
bool size(void* u, int64_t* out) {
    *out = static_cast<Bytes*>(u)->size;
    return true;
}

std::string run(audio::Source& s, uint64_t seek_to) {
    std::string log;
    mkv::Mkv_File f;
    if (mkv::open_inner(f, s, base::heap_allocator()) != audio::Error::None) return "refused";
    mkv::Block_Frame fr;
    for (int pass = 0; pass < 2; ++pass) {
        for (int n = 0; n < 4096 && mkv::next_frame(f, &fr) == audio::Error::None; ++n) {
            uint32_t sum = 0;
            for (int64_t i = 0; i < fr.size; ++i) sum = sum * 31 + fr.data[i];
            log += std::to_string(fr.track) + ":" + std::to_string(fr.timestamp) + ":" +
                   std::to_string(sum) + " ";
        }
        mkv::seek(f, seek_to, pass ? 0 : 1);
    }
    mkv::destroy(f);
    return log;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    uint64_t seek_to = n >= 8 ? uint64_t(data[n - 1]) * 40000000 : 0;
    audio::Source mem = audio::source_from_memory(data, int64_t(n));
    run(mem, seek_to);
    Bytes small{data, int64_t(n), 7}, whole{data, int64_t(n), INT64_MAX};
    audio::Source a = audio::source_from_reader(&small, read_at, size, nullptr);
    audio::Source b = audio::source_from_reader(&whole, read_at, size, nullptr);
    bool same = run(a, seek_to) == run(b, seek_to);
    audio::source_destroy(a);
    audio::source_destroy(b);
    if (!same) __builtin_trap();
    return 0;
}
