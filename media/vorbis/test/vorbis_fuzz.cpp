// Fuzzes the Vorbis setup parser and the packet decoder, and the Ogg Vorbis stream. A first
// byte below 0x80 makes the rest a whole Ogg file: opened, read to the end as floats and as
// integers (the two must agree in length and never pass a known length), and sought. Otherwise
// the first byte picks a fixed identification header (channels, block sizes) and the rest is a
// setup header (a 16-bit little-endian length, then its bytes) followed by audio packets (each
// a 16-bit length and bytes), decoded in turn.
// Seeds: small files made by oggenc, and their setup and audio packets, in
// media/vorbis/test/fuzz/vorbis_fuzz/.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/vorbis/vorbis.h"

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
    if (vorbis::open_source(src, base::heap_allocator(), &s) != audio::Error::None) {
        if (s) std::abort();
        return;
    }
    int64_t frames = read_all(s, true);
    if (s->info.total_known && frames > s->info.total_frames) std::abort();
    for (uint64_t target : {uint64_t(0), uint64_t(frames / 3), uint64_t(1000)}) {
        if (audio::stream_seek(s, target) != audio::Error::None) continue;
        int64_t n = read_all(s, target != 0);
        if (target == 0 && n != frames) std::abort(); // the same frames as integers
    }
    audio::stream_destroy(s);
}

void setup_and_packets(uint8_t pick, const uint8_t* data, size_t size) {
    static const int channels[8] = {1, 2, 6, 2, 1, 2, 6, 8};
    static const int blocks[4][2] = {{256, 2048}, {512, 4096}, {512, 512}, {64, 8192}};
    vorbis::Vorbis_Decoder* d = new vorbis::Vorbis_Decoder;
    d->ident.channels = channels[pick & 7];
    d->ident.rate = 44100;
    d->ident.blocksize_0 = blocks[pick >> 3 & 3][0];
    d->ident.blocksize_1 = blocks[pick >> 3 & 3][1];
    size_t at = 0;
    auto take = [&](const uint8_t** p, size_t* n) {
        if (size - at < 2) return false;
        size_t len = size_t(data[at] | data[at + 1] << 8);
        at += 2;
        *p = data + at;
        *n = len < size - at ? len : size - at;
        at += *n;
        return true;
    };
    const uint8_t* p;
    size_t n;
    if (take(&p, &n) &&
        vorbis::parse_setup(p, int64_t(n), d->ident, d->setup, d->allocator) ==
            audio::Error::None &&
        vorbis::alloc_buffers(*d)) {
        while (take(&p, &n)) {
            int64_t samples = 0;
            if (n == 0 || (p[0] & 1)) continue;
            vorbis::decode_packet(*d, p, int64_t(n), &samples);
            if (samples < 0 || samples > d->half_long) std::abort();
        }
    }
    vorbis::decoder_release(*d);
    delete d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] < 0x80) whole_file(data + 1, size - 1);
    else setup_and_packets(data[0], data + 1, size - 1);
    return 0;
}
