// Fuzzes the format probe and the WAV and AIFF header walks, then reads what opened to its end
// both as integers and as floats, from a memory source and from a reader source that serves 7
// bytes a call: the two must agree, whole frames only, never past the length the head gives.
// Seeds: small files made by sox and ffmpeg in media/audiofile/test/fuzz/audiofile_fuzz/.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/arena.h"
#include "media/audiofile/audiofile.h"

namespace {

struct Bytes {
    const uint8_t* data;
    int64_t size;
};

bool read_at(void* user, int64_t offset, uint8_t* dst, int64_t count, int64_t* got) {
    auto* b = static_cast<Bytes*>(user);
    int64_t n = count < 7 ? count : 7;
    if (offset + n > b->size) n = b->size - offset;
    for (int64_t i = 0; i < n; ++i) dst[i] = b->data[offset + i];
    *got = n;
    return false;
}
bool size(void* user, int64_t* out) {
    *out = static_cast<Bytes*>(user)->size;
    return true;
}

struct Outcome {
    audio::Error open = audio::Error::None, end = audio::Error::None;
    int64_t frames = 0;
    std::vector<int32_t> ints;
    std::vector<float> floats;
};

Outcome open_and_read(audio::Source src) {
    Outcome o;
    audio::Audio_Stream* s = nullptr;
    o.open = audiofile::open_source(src, base::heap_allocator(), &s);
    if (o.open != audio::Error::None) {
        if (s) std::abort();
        return o;
    }
    const int64_t ch = s->info.channels;
    if (ch < 1 || s->info.total_frames < 0) std::abort();
    std::vector<int32_t> ib(size_t(ch * 300 + 1));
    int64_t n = 0;
    while ((o.end = audio::stream_read_i32(s, ib.data(), int64_t(ib.size()), &n)) ==
           audio::Error::None) {
        if (n <= 0 || n > int64_t(ib.size()) / ch) std::abort();
        o.ints.insert(o.ints.end(), ib.begin(), ib.begin() + n * ch);
        o.frames += n;
        if (audio::stream_position(s) != o.frames) std::abort();
    }
    if (n != 0 || (s->info.total_known && o.frames > s->info.total_frames)) std::abort();
    // Uncompressed streams seek anywhere up to their length and refuse one frame more.
    const bool raw =
        s->info.container >= audio::Container_Riff && s->info.container <= audio::Container_Aifc;
    if (audio::stream_seek(s, 0) != audio::Error::None) {
        if (raw) std::abort();
        audio::stream_destroy(s);
        o.end = audio::Error::Seek_Failed;
        return o;
    }
    std::vector<float> fb(size_t(ch * 1000));
    int64_t fframes = 0;
    audio::Error fend;
    while ((fend = audio::stream_read_f32(s, fb.data(), int64_t(fb.size()), &n)) ==
           audio::Error::None) {
        o.floats.insert(o.floats.end(), fb.begin(), fb.begin() + n * ch);
        fframes += n;
    }
    if (fframes != o.frames || fend != o.end) std::abort();
    if (audio::stream_seek(s, uint64_t(s->info.total_frames) + 1) !=
        audio::Error::Seek_Out_Of_Range)
        std::abort();
    audio::stream_destroy(s);
    return o;
}

bool same_floats(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(a[i] != a[i] && b[i] != b[i])) return false; // NaN matches NaN
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    Bytes bytes{data, int64_t(n)};
    Outcome mem = open_and_read(audio::source_from_memory(data, int64_t(n)));
    Outcome rd = open_and_read(audio::source_from_reader(&bytes, read_at, size, nullptr));
    if (mem.open != rd.open || mem.end != rd.end || mem.frames != rd.frames ||
        mem.ints != rd.ints || !same_floats(mem.floats, rd.floats))
        std::abort();
    base::arena_reset(base::scratch());
    return 0;
}
