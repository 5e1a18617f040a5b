// The Opus packet decoder: the multistream loop with the channel mapping and output gain, and
// per frame the mode from the table-of-contents byte, the range decoder and the CELT layer.
// SILK-only and hybrid frames are not decoded here: the packet answers packet_unsupported.
// Entry points in media/opus/opus.h; covered by media/opus/test/decode_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/opus/opus.h"

namespace opus {

namespace {

void read_toc(Decoder& d, uint8_t toc) {
    const int config = toc >> 3;
    if (config < 12) {
        d.mode = Mode::Silk_Only;
        d.bandwidth = Bandwidth(config >> 2);
    } else if (config < 16) {
        d.mode = Mode::Hybrid;
        d.bandwidth = config < 14 ? Bandwidth::Superwideband : Bandwidth::Fullband;
    } else {
        d.mode = Mode::Celt_Only;
        const int b = (config - 16) >> 2;
        d.bandwidth = b == 0 ? Bandwidth::Narrowband : Bandwidth(b + 1);
    }
    d.frame_size = toc_frame_samples(toc);
    d.stream_channels = toc & 4 ? 2 : 1;
}

int end_band(Bandwidth b) {
    switch (b) {
    case Bandwidth::Narrowband: return 13;
    case Bandwidth::Mediumband:
    case Bandwidth::Wideband: return 17;
    case Bandwidth::Superwideband: return 19;
    case Bandwidth::Fullband: return 21;
    }
    return 21;
}

// One frame of d.frame_size samples into pcm (d.channels interleaved): false when its layer is
// not decoded here.
bool decode_frame(Decoder& d, const uint8_t* data, int64_t len, float* pcm) {
    const int64_t n = d.frame_size;
    if (len <= 1) {
        std::fill(pcm, pcm + n * d.channels, 0.0f);
        d.final_range = 0;
        return true;
    }
    if (d.mode != Mode::Celt_Only) return false;
    Range_Decoder rd;
    range_init(rd, data, uint32_t(len));
    if (d.prev_mode > 0 && d.prev_mode != int(d.mode) + 1 && !d.prev_redundancy) celt_reset(d.celt);
    d.celt.start_band = 0;
    d.celt.end_band = end_band(d.bandwidth);
    d.celt.stream_channels = d.stream_channels;
    celt_decode_frame(d.celt, rd, int(len), pcm, int(n));
    d.final_range = rd.rng;
    d.prev_mode = int(d.mode) + 1;
    d.prev_redundancy = false;
    return true;
}

} // namespace

void decoder_init(Decoder& d, int channels) {
    d.channels = channels;
    celt_init(d.celt, channels);
    d.stream_channels = channels;
    d.bandwidth = Bandwidth::Fullband;
    d.mode = Mode::Celt_Only;
    d.prev_mode = 0;
    d.frame_size = 480;
    d.prev_redundancy = false;
    d.final_range = 0;
}

int64_t decode_packet(Packet_Context& ctx, const uint8_t* data, int64_t len) {
    const Head& h = *ctx.head;
    if (h.stream_count < 1) return 0;
    int64_t at = 0, count = 0;
    for (int64_t s = 0; s < h.stream_count; ++s) {
        if (at >= len) return 0;
        Decoder& d = ctx.decoders[s];
        const bool last = s == h.stream_count - 1;
        Packet_Frames f;
        if (!parse_packet(data + at, len - at, !last, f)) return 0;
        read_toc(d, f.toc);
        const int64_t size = d.frame_size;
        if (f.frame_count * size * d.channels > scratch_len) return 0;
        for (int64_t k = 0; k < f.frame_count; ++k)
            if (!decode_frame(d, data + at + f.offsets[k], f.sizes[k],
                              ctx.scratch + k * size * d.channels))
                return packet_unsupported;
        const int64_t m = f.frame_count * size;
        if (s == 0) {
            std::fill(ctx.pcm, ctx.pcm + m * h.channels, 0.0f);
            count = m;
        } else {
            count = std::min(count, m);
        }
        for (int64_t j = 0; j < h.channels; ++j) {
            const int t = h.mapping[j];
            if (t == 255) continue;
            const int64_t stream = t < 2 * h.coupled_count ? t / 2 : t - h.coupled_count;
            if (stream != s) continue;
            const int source = t < 2 * h.coupled_count ? t % 2 : 0;
            for (int64_t i = 0; i < count; ++i)
                ctx.pcm[i * h.channels + j] = ctx.scratch[i * d.channels + source];
        }
        at += last ? len - at : f.end;
    }
    if (count > 0 && ctx.gain != 1.0f)
        for (int64_t i = 0; i < count * h.channels; ++i) ctx.pcm[i] *= ctx.gain;
    return count;
}

} // namespace opus
