// The Opus packet decoder: the multistream loop with the channel mapping and output gain, and
// per frame the mode from the table-of-contents byte, the SILK and CELT layers on one range
// decoder, the redundant CELT frames of mode switches and the fades between them.
// Entry points in media/opus/opus.h; covered by media/opus/test/decode_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/opus/opus.h"

namespace opus {

namespace {

// Decodes one packet into interleaved float samples, stream by stream, each stream with its own
// Decoder. For each stream decode_packet splits the packet, lets read_toc set the mode, bandwidth
// and frame size, runs decode_opus_frame into a shared scratch buffer and copies the mapped
// channels out. prev_mode and prev_redundancy carry over between frames and decide resets and
// fades, so frames must be decoded in order after decoder_init. prev_mode holds the mode plus one,
// leaving zero for "nothing decoded yet".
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
        // CELT has no mediumband, so b + 1 steps over it: config 20 gives b = 1 and Bandwidth(2).
        const int b = (config - 16) >> 2;
        d.bandwidth = b == 0 ? Bandwidth::Narrowband : Bandwidth(b + 1);
    }
    d.frame_size = toc_frame_samples(toc);
    d.stream_channels = toc & 4 ? 2 : 1;
}

// The bound is exclusive: a superwideband hybrid frame, whose CELT part starts at band 17, codes
// bands 17 and 18.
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

// out[i] = (1 - w^2) in1[i] + w^2 in2[i] over 120 samples per channel, w the overlap window.
void smooth_fade(const float* in1, const float* in2, float* out, int channels,
                 const float* window) {
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < overlap; ++i) {
            const float w = window[i] * window[i];
            out[i * channels + c] = w * in2[i * channels + c] + (1.0f - w) * in1[i * channels + c];
        }
}

int32_t silk_rate(Mode mode, Bandwidth b) {
    if (mode == Mode::Hybrid) return 16000;
    if (b == Bandwidth::Narrowband) return 8000;
    if (b == Bandwidth::Mediumband) return 12000;
    return 16000;
}

// One frame of d.frame_size samples into pcm (d.channels interleaved): false when the SILK layer
// refuses it.
bool decode_opus_frame(Decoder& d, const uint8_t* data, int64_t len, float* pcm) {
    const int n = int(d.frame_size), ch = d.channels;
    // The previous mode is left untouched, so the next real frame is still compared with the last
    // one decoded.
    if (len <= 1) {
        std::fill(pcm, pcm + n * ch, 0.0f);
        d.final_range = 0;
        return true;
    }
    const Mode mode = d.mode;
    const int celt_mode = int(Mode::Celt_Only) + 1;
    Range_Decoder rd;
    range_init(rd, data, uint32_t(len));
    // A switch between CELT and SILK without redundancy starts from silence (no concealment of
    // the old mode) faded into the new one.
    bool transition =
        d.prev_mode > 0 &&
        ((mode == Mode::Celt_Only && d.prev_mode != celt_mode && !d.prev_redundancy) ||
         (mode != Mode::Celt_Only && d.prev_mode == celt_mode));
    if (transition) std::fill(d.transition, d.transition + std::min(n, 240) * ch, 0.0f);
    if (mode != Mode::Celt_Only) {
        // The SILK state dates from before the CELT frames and must not predict across the gap.
        if (d.prev_mode == celt_mode) silk_reset(d.silk);
        d.silk.payload_ms = std::max(10, n * 1000 / 48000);
        d.silk.internal_channels = d.stream_channels;
        d.silk.internal_rate = silk_rate(mode, d.bandwidth);
        for (int done = 0; done < n;) {
            int got = 0;
            if (!silk_decode(d.silk, done == 0, rd, &got, d.silk_out + done * ch)) return false;
            done += got;
        }
    }
    bool redundancy = false, celt_to_silk = false;
    int64_t redundancy_bytes = 0, celt_len = len;
    // Redundancy is possible only if enough bits remain. In SILK-only mode the spare room itself
    // signals it, while hybrid reads a flag.
    if (mode != Mode::Celt_Only &&
        range_tell(rd) + 17 + (mode == Mode::Hybrid ? 20 : 0) <= 8 * len) {
        redundancy = mode == Mode::Hybrid ? range_bit_logp(rd, 12) : true;
        if (redundancy) {
            celt_to_silk = range_bit_logp(rd, 1);
            // SILK-only gives all remaining whole bytes to the redundant frame: with len = 10 and
            // 64 bits read, 10 - 8 = 2 bytes.
            redundancy_bytes = mode == Mode::Hybrid ? int64_t(range_uint(rd, 256)) + 2
                                                    : len - ((range_tell(rd) + 7) >> 3);
            celt_len = len - redundancy_bytes;
            // A claimed size that would cut into bits already read cancels the redundancy and
            // leaves the main CELT layer no bytes.
            if (celt_len * 8 < range_tell(rd)) {
                celt_len = 0;
                redundancy_bytes = 0;
                redundancy = false;
            }
            // CELT also reads raw bits backwards from the end of its buffer, so the redundant tail
            // must be cut off before the main layer is decoded.
            rd.storage -= uint32_t(redundancy_bytes);
        }
    }
    if (redundancy) transition = false;
    d.celt.end_band = end_band(d.bandwidth);
    d.celt.stream_channels = d.stream_channels;
    uint32_t redundant_rng = 0;
    // Decodes 240 samples per channel from the bytes behind the main frame with a range decoder of
    // their own. It leaves start_band at 0.
    auto decode_redundant = [&] {
        d.celt.start_band = 0;
        Range_Decoder r2;
        range_init(r2, data + celt_len, uint32_t(redundancy_bytes));
        celt_decode_frame(d.celt, r2, int(redundancy_bytes), d.redundant, 240);
        redundant_rng = d.celt.final_range;
    };
    // Coming from CELT, the redundant frame continues the old CELT state, so it must run before
    // the main frame changes or resets that state.
    if (redundancy && celt_to_silk) decode_redundant();
    // Set after the redundant decode, which overwrites it; in hybrid, SILK covers the bands below
    // 17.
    d.celt.start_band = mode == Mode::Celt_Only ? 0 : 17;
    if (mode != Mode::Silk_Only) {
        // After a SILK-to-CELT redundant frame the CELT state already belongs to the new mode, and
        // a reset would break the join.
        if (d.prev_mode > 0 && d.prev_mode != int(mode) + 1 && !d.prev_redundancy)
            celt_reset(d.celt);
        celt_decode_frame(d.celt, rd, int(celt_len), pcm, std::min(n, 960));
    } else {
        // The SILK samples are added to pcm below, so it must start from zero when no CELT layer
        // fills it.
        std::fill(pcm, pcm + n * ch, 0.0f);
        if (d.prev_mode == int(Mode::Hybrid) + 1 &&
            !(redundancy && celt_to_silk && d.prev_redundancy)) {
            // The CELT overlap of the hybrid frame before fades out.
            static const uint8_t silence[2] = {0xFF, 0xFF};
            d.celt.start_band = 0;
            Range_Decoder r2;
            range_init(r2, silence, 2);
            celt_decode_frame(d.celt, r2, 2, pcm, 120);
        }
    }
    if (mode != Mode::Celt_Only)
        for (int i = 0; i < n * ch; ++i) pcm[i] += (1.0f / 32768) * float(d.silk_out[i]);
    const float* w = d.celt.window;
    // Going to CELT, the redundant frame starts from a fresh state after the main decode. Its
    // second half fades in over the last 120 samples, 840 to 959 when n = 960, and the state is
    // kept for the next frame.
    if (redundancy && !celt_to_silk) {
        celt_reset(d.celt);
        decode_redundant();
        smooth_fade(pcm + ch * (n - 120), d.redundant + ch * 120, pcm + ch * (n - 120), ch, w);
    }
    // Going to SILK, the redundant frame's first 120 samples replace the output and its second 120
    // fade into it. Fading in place works because each output sample depends only on inputs at its
    // own index.
    if (redundancy && celt_to_silk) {
        std::copy(d.redundant, d.redundant + 120 * ch, pcm);
        smooth_fade(d.redundant + ch * 120, pcm + ch * 120, pcm + ch * 120, ch, w);
    }
    if (transition) {
        // A frame of 120 samples has no room for the silent lead-in, so its fade starts at once.
        if (n >= 240) {
            std::copy(d.transition, d.transition + 120 * ch, pcm);
            smooth_fade(d.transition + ch * 120, pcm + ch * 120, pcm + ch * 120, ch, w);
        } else {
            smooth_fade(d.transition, pcm, pcm, ch, w);
        }
    }
    // Without redundancy redundant_rng is 0 and the XOR changes nothing.
    d.final_range = rd.rng ^ redundant_rng;
    d.prev_mode = int(mode) + 1;
    d.prev_redundancy = redundancy && !celt_to_silk;
    return true;
}

} // namespace

// A zero prev_mode keeps the first frame from causing a transition or a reset; mode, bandwidth and
// frame size are replaced by read_toc before use.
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
    silk_init(d.silk, channels);
}

// Returns samples per channel, or 0 on failure. By then earlier streams may have advanced their
// decoders and written to ctx.pcm.
int64_t decode_packet(Packet_Context& ctx, const uint8_t* data, int64_t len) {
    const Head& h = *ctx.head;
    if (h.stream_count < 1) return 0;
    int64_t at = 0, count = 0;
    for (int64_t s = 0; s < h.stream_count; ++s) {
        if (at >= len) return 0;
        Decoder& d = ctx.decoders[s];
        const bool last = s == h.stream_count - 1;
        Packet_Frames f;
        // All streams but the last are self-delimited, since their end cannot be told from the
        // packet length.
        if (!parse_packet(data + at, len - at, !last, f)) return 0;
        read_toc(d, f.toc);
        const int64_t size = d.frame_size;
        if (f.frame_count * size * d.channels > scratch_len) return 0;
        for (int64_t k = 0; k < f.frame_count; ++k)
            if (!decode_opus_frame(d, data + at + f.offsets[k], f.sizes[k],
                                   ctx.scratch + k * size * d.channels))
                return 0;
        const int64_t m = f.frame_count * size;
        // The first stream clears the output, which keeps channels mapped to 255 silent. Later
        // streams can only shorten the count.
        if (s == 0) {
            std::fill(ctx.pcm, ctx.pcm + m * h.channels, 0.0f);
            count = m;
        } else {
            count = std::min(count, m);
        }
        for (int64_t j = 0; j < h.channels; ++j) {
            const int t = h.mapping[j];
            if (t == 255) continue;
            // Coupled streams come first and take two indices each: with coupled_count = 2, t = 3
            // is the second channel of stream 1 and t = 4 is stream 2.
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
