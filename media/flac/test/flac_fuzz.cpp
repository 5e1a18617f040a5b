// Fuzzes the FLAC opener's metadata walk and the frame decoder. A first byte below 0x80 makes
// the rest a whole file; otherwise the rest are frames behind one of eight fixed STREAMINFO
// blocks (8 to 32 bits, 1 to 8 channels, known or unknown length), so the fuzzer spends its
// time in frames. What opens is read to the end as integers and as floats (the two must agree
// and never pass a known length), then sought to a few targets and read again.
// Seeds: small files made by flac and sox in media/flac/test/fuzz/flac_fuzz/.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/flac/flac.h"

namespace {

std::string streaminfo(int channels, int bits, uint64_t total, int max_block) {
    std::string s = "fLaC";
    s += char(0x80), s += char(0), s += char(0), s += char(34);
    auto be = [&](uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) s += char(v >> (8 * i));
    };
    be(16, 2), be(uint64_t(max_block), 2), be(0, 3), be(0, 3);
    be(uint64_t(44100) << 44 | uint64_t(channels - 1) << 41 | uint64_t(bits - 1) << 36 | total, 8);
    s.append(16, '\0');
    return s;
}

int64_t read_all(audio::Audio_Stream* s, bool floats, std::vector<int32_t>* ints) {
    const int64_t ch = s->info.channels;
    std::vector<int32_t> ib(size_t(ch * 1000 + 3));
    std::vector<float> fb(ib.size());
    int64_t n = 0, total = 0;
    while ((floats ? audio::stream_read_f32(s, fb.data(), int64_t(fb.size()), &n)
                   : audio::stream_read_i32(s, ib.data(), int64_t(ib.size()), &n)) ==
           audio::Error::None) {
        if (n <= 0 || n > int64_t(ib.size()) / ch) std::abort(); // whole frames only
        if (ints) ints->insert(ints->end(), ib.begin(), ib.begin() + n * ch);
        total += n;
    }
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    std::string bytes;
    if (data[0] < 0x80) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        static const int layouts[8][3] = {{2, 16, 1}, {1, 8, 0},  {6, 24, 1}, {2, 32, 0},
                                          {8, 20, 1}, {2, 24, 0}, {3, 12, 1}, {2, 31, 1}};
        const int* l = layouts[data[0] & 7];
        bytes = streaminfo(l[0], l[1], l[2] ? 44100 : 0, data[0] & 8 ? 65535 : 4096);
        bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    audio::Audio_Stream* s = nullptr;
    audio::Source src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
    if (flac::open_source(src, base::heap_allocator(), &s) != audio::Error::None) {
        if (s) std::abort();
        return 0;
    }
    std::vector<int32_t> ints;
    int64_t frames = read_all(s, false, &ints);
    if (s->info.total_known && frames > s->info.total_frames) std::abort();
    for (uint64_t target : {uint64_t(0), uint64_t(1), uint64_t(frames / 2), uint64_t(4097)}) {
        if (audio::stream_seek(s, target) != audio::Error::None) continue;
        if (audio::stream_position(s) != int64_t(target)) std::abort();
        std::vector<int32_t> again;
        int64_t n = read_all(s, false, target == 0 ? &again : nullptr);
        // Decoding is deterministic: from the start it gives what the first read gave.
        if (target == 0 && (n != frames || again != ints)) std::abort();
    }
    if (audio::stream_seek(s, 0) == audio::Error::None && read_all(s, true, nullptr) != frames)
        std::abort();
    audio::stream_destroy(s);
    return 0;
}
