// Fuzzes the Opus packet decoder and the Ogg Opus stream. A first byte below 0x80 makes the rest
// a whole Ogg file: opened, read to the end as floats and as integers (the two must agree in
// length and never pass a known length), and sought. Otherwise the first byte picks a stream
// layout (mono, stereo, two-stream 3.0, 5.1) and the rest is packets, each a 16-bit
// little-endian length and its bytes, decoded in turn by one set of decoders.
// Seeds: small files made by opusenc (CELT, SILK, hybrid) and packets cut from them, in
// media/opus/test/fuzz/opus_fuzz/.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/opus/opus.h"

namespace {

int64_t read_all(audio::Audio_Stream* s, bool floats) {
    const int64_t ch = s->info.channels;
    std::vector<float> fb(size_t(ch * 700 + 1));
    std::vector<int32_t> ib(fb.size());
    int64_t n = 0, total = 0;
    while ((floats ? audio::stream_read_f32(s, fb.data(), int64_t(fb.size()), &n)
                   : audio::stream_read_i32(s, ib.data(), int64_t(ib.size()), &n)) ==
           audio::Error::None) {
        if (n <= 0 || n > int64_t(fb.size()) / ch) std::abort(); // whole frames only
        total += n;
    }
    return total;
}

void whole_file(const uint8_t* data, size_t size) {
    audio::Audio_Stream* s = nullptr;
    audio::Source src = audio::source_from_memory(data, int64_t(size));
    if (opus::open_source(src, base::heap_allocator(), &s) != audio::Error::None) {
        if (s) std::abort();
        return;
    }
    const int64_t frames = read_all(s, true);
    if (s->info.total_known && frames > s->info.total_frames) std::abort();
    for (uint64_t target : {uint64_t(0), uint64_t(frames / 3), uint64_t(5000)}) {
        if (audio::stream_seek(s, target) != audio::Error::None) continue;
        const int64_t n = read_all(s, target != 0);
        if (target == 0 && n != frames) std::abort(); // the same frames as integers
    }
    audio::stream_destroy(s);
}

void packets(uint8_t pick, const uint8_t* data, size_t size) {
    static const struct {
        int channels, streams, coupled;
        uint8_t mapping[6];
    } layouts[4] = {
        {1, 1, 0, {0}}, {2, 1, 1, {0, 1}}, {3, 2, 1, {0, 2, 1}}, {6, 4, 2, {0, 4, 1, 2, 3, 5}}};
    const auto& l = layouts[pick & 3];
    opus::Head head;
    head.channels = l.channels;
    head.stream_count = l.streams;
    head.coupled_count = l.coupled;
    for (int i = 0; i < l.channels; ++i) head.mapping[i] = l.mapping[i];
    std::vector<opus::Decoder> decoders(size_t(l.streams));
    for (int i = 0; i < l.streams; ++i)
        opus::decoder_init(decoders[size_t(i)], i < l.coupled ? 2 : 1);
    std::vector<float> scratch(opus::scratch_len), pcm(size_t(l.channels) * 5760);
    opus::Packet_Context ctx{&head, decoders.data(), scratch.data(), pcm.data(), 1.0f};
    size_t at = 0;
    while (size - at >= 2) {
        const size_t len = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        if (len > size - at) break;
        const int64_t n = opus::decode_packet(ctx, data + at, int64_t(len));
        if (n < 0 || n > opus::max_packet_samples) std::abort();
        for (int64_t i = 0; i < n * l.channels; ++i)
            if (pcm[size_t(i)] != pcm[size_t(i)]) std::abort(); // no NaN
        at += len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] < 0x80) whole_file(data + 1, size - 1);
    else packets(data[0], data + 1, size - 1);
    return 0;
}
