// ALAC frame decoding: elements in order, each channel's residuals by the adaptive Golomb-Rice
// code (escapes to raw values, runs of zeros), the adaptive predictor (a first-order pass before
// it in modes other than 0), the unmixing of channel pairs and the shifted-off low bytes. Integer
// arithmetic wraps in 32 bits as the format's encoders assume. Entry points in media/alac/alac.h;
// covered by media/alac/test/alac_test.cpp.
#include "media/alac/alac.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"

namespace alac {

namespace {

enum : uint32_t { Sce = 0, Cpe = 1, Cce = 2, Lfe = 3, Dse = 4, Pce = 5, Fil = 6, End = 7 };

constexpr int max_prefix = 9;           // ones before a value is sent raw
constexpr uint32_t history_shift = 9;   // the mean tracker's fixed point
constexpr uint32_t run_threshold = 128; // a mean below this starts a run of zeros

// Where each element channel goes in WAVE order, by channel count: the format's layouts put the
// centre first (C L R, C L R Cs, C L R Ls Rs, C L R Ls Rs LFE, C L R Ls Rs Cs LFE,
// C Lc Rc L R Ls Rs LFE).
constexpr uint8_t wave_order[max_channels][max_channels] = {
    {0},
    {0, 1},
    {2, 0, 1},
    {2, 0, 1, 3},
    {2, 0, 1, 3, 4},
    {2, 0, 1, 4, 5, 3},
    {2, 0, 1, 5, 6, 4, 3},
    {2, 6, 7, 0, 1, 4, 5, 3},
};

// Bits most significant first; a read past the end yields zeros and marks the reader.
struct Bits {
    const uint8_t* data;
    int64_t size;    // bytes
    int64_t pos = 0; // bits
    bool over = false;
};

uint32_t peek(const Bits& b, int n) {
    if (n == 0) return 0;
    const int64_t byte = b.pos >> 3;
    uint64_t v = 0;
    for (int64_t i = 0; i < 5; ++i) v = v << 8 | (byte + i < b.size ? b.data[byte + i] : 0);
    return uint32_t(v >> (40 - (b.pos & 7) - n)) & uint32_t((uint64_t(1) << n) - 1);
}

uint32_t read(Bits& b, int n) {
    uint32_t v = peek(b, n);
    b.pos += n;
    if (b.pos > 8 * b.size) b.over = true;
    return v;
}

void skip(Bits& b, int64_t n) {
    b.pos += n;
    if (b.pos > 8 * b.size) b.over = true;
}

int32_t extend(uint32_t v, int bits) {
    return bits >= 32 ? int32_t(v) : int32_t(v << (32 - bits)) >> (32 - bits);
}

int sign(int32_t v) { return (v > 0) - (v < 0); }

// One value of the adaptive Golomb-Rice code with parameter k (m = 2^k - 1): a unary prefix of
// up to 8 ones, then k or k - 1 bits; nine ones send the value raw in `raw` bits.
uint32_t golomb(Bits& b, int k, int raw) {
    int ones = std::countl_one(peek(b, max_prefix) << (32 - max_prefix));
    if (ones >= max_prefix) {
        skip(b, max_prefix);
        return read(b, raw);
    }
    skip(b, ones + 1);
    if (k == 1) return uint32_t(ones);
    const uint32_t m = (uint32_t(1) << k) - 1, v = peek(b, k);
    if (v > 1) {
        skip(b, k);
        return uint32_t(ones) * m + v - 1;
    }
    skip(b, k - 1);
    return uint32_t(ones) * m;
}

int floor_log2(uint32_t v) { return v ? 31 - std::countl_zero(v) : 0; }

// The residuals of one channel into out[0..n); false when a run of zeros overshoots.
bool residuals(Bits& b, const Alac_Config& c, uint32_t history_mult, int chan_bits, int32_t* out,
               int64_t n) {
    uint32_t history = c.mb;
    uint32_t modifier = 0;
    for (int64_t i = 0; i < n; ++i) {
        int k = std::min<int>(floor_log2((history >> history_shift) + 3), c.kb);
        uint32_t x = golomb(b, k, chan_bits) + modifier;
        modifier = 0;
        out[i] = int32_t((x >> 1) ^ (0u - (x & 1)));
        history = x > 0xFFFF
                      ? 0xFFFF
                      : history + x * history_mult - ((history * history_mult) >> history_shift);
        if (history < run_threshold && i + 1 < n) {
            k = std::min<int>(7 - floor_log2(history) + int((history + 16) >> 6), c.kb);
            uint32_t run = golomb(b, k, 16);
            if (int64_t(run) > n - i - 1) return false;
            std::fill(out + i + 1, out + i + 1 + run, 0);
            i += run;
            modifier = run <= 0xFFFF ? 1 : 0;
            history = 0;
        }
        if (b.over) return false;
    }
    return true;
}

// Adaptive prediction from the residuals in `in` into `out` (they may be the same): `order`
// coefficients adapted in place; order 31 is a plain first-order sum.
void predict(const int32_t* in, int32_t* out, int64_t n, int16_t* coefs, int order, int chan_bits,
             int quant) {
    if (n <= 0) return;
    out[0] = in[0];
    if (order == 0) {
        if (out != in) std::memmove(out + 1, in + 1, size_t(n - 1) * sizeof(int32_t));
        return;
    }
    if (order == 31) {
        for (int64_t j = 1; j < n; ++j)
            out[j] = extend(uint32_t(in[j]) + uint32_t(out[j - 1]), chan_bits);
        return;
    }
    for (int64_t j = 1; j <= order && j < n; ++j)
        out[j] = extend(uint32_t(in[j]) + uint32_t(out[j - 1]), chan_bits);
    const int64_t half = quant ? int64_t(1) << (quant - 1) : 0;
    for (int64_t j = order + 1; j < n; ++j) {
        const int32_t top = out[j - order - 1];
        const int32_t* last = out + j - 1; // last[-k]: k samples back
        uint32_t sum = 0;
        for (int k = 0; k < order; ++k)
            sum += uint32_t(int32_t(coefs[k])) * (uint32_t(last[-k]) - uint32_t(top));
        int32_t error = in[j];
        const int s = sign(error);
        out[j] = extend(uint32_t(error) + uint32_t(top) +
                            uint32_t((int64_t(int32_t(sum)) + half) >> quant),
                        chan_bits);
        // Each coefficient moves one step towards reducing the error, oldest sample first,
        // until the error has been accounted for.
        for (int k = order - 1; k >= 0 && s != 0; --k) {
            const int32_t d = int32_t(uint32_t(top) - uint32_t(last[-k]));
            const int ds = sign(d);
            coefs[k] = int16_t(coefs[k] - (s > 0 ? ds : -ds));
            const int32_t step = int32_t(uint32_t((s > 0 ? ds : -ds)) * uint32_t(d)) >> quant;
            error = int32_t(uint32_t(error) - uint32_t(order - k) * uint32_t(step));
            if (s > 0 ? error <= 0 : error >= 0) break;
        }
    }
}

struct Element_State {
    int64_t samples = -1; // of the frame, once an element gave it
};

// One SCE, LFE (channels 1) or CPE (channels 2) element whose first channel is `first`.
bool element(Alac_Decoder& d, Bits& b, int channels, int first, Element_State& st, int32_t* pcm) {
    const Alac_Config& c = d.config;
    skip(b, 4 + 12); // element instance tag, unused header bits
    const uint32_t head = read(b, 4);
    const bool partial = head & 8, escape = head & 1;
    const int shifted = int(head >> 1 & 3);
    const int chan_bits = c.bit_depth - 8 * shifted + channels - 1;
    if (chan_bits < 1 || chan_bits > 32) return false;
    int64_t n = c.frame_length;
    if (partial) n = read(b, 32);
    if (n == 0 || n > int64_t(c.frame_length) || (st.samples >= 0 && n != st.samples)) return false;
    st.samples = n;
    int32_t* mix[2] = {d.mix_u, d.mix_v};
    int mix_bits = 0, mix_res = 0;
    int shift_bytes = shifted;
    if (!escape) {
        mix_bits = int(read(b, 8));
        mix_res = int8_t(read(b, 8));
        int mode[2], quant[2], pb_factor[2], order[2];
        int16_t coefs[2][32];
        for (int ch = 0; ch < channels; ++ch) {
            mode[ch] = int(read(b, 4));
            quant[ch] = int(read(b, 4));
            pb_factor[ch] = int(read(b, 3));
            order[ch] = int(read(b, 5));
            for (int i = 0; i < order[ch]; ++i) coefs[ch][i] = int16_t(read(b, 16));
        }
        Bits shift_bits = b;
        if (shifted) skip(b, int64_t(8 * shifted) * channels * n);
        for (int ch = 0; ch < channels; ++ch) {
            if (!residuals(b, c, uint32_t(c.pb * pb_factor[ch] / 4), chan_bits, d.predictor, n))
                return false;
            if (mode[ch] != 0) predict(d.predictor, d.predictor, n, nullptr, 31, chan_bits, 0);
            predict(d.predictor, mix[ch], n, coefs[ch], order[ch], chan_bits, quant[ch]);
        }
        for (int64_t i = 0; shifted && i < n * channels; ++i)
            d.shift[i] = uint16_t(read(shift_bits, 8 * shifted));
        if (shift_bits.over) return false;
    } else {
        for (int64_t i = 0; i < n; ++i)
            for (int ch = 0; ch < channels; ++ch)
                mix[ch][i] = extend(read(b, c.bit_depth), c.bit_depth);
        shift_bytes = 0;
    }
    if (b.over) return false;

    const uint8_t* order_map = wave_order[c.channels - 1];
    const int out_channels = c.channels;
    for (int64_t i = 0; i < n; ++i) {
        int32_t v[2] = {mix[0][i], channels == 2 ? mix[1][i] : 0};
        if (channels == 2 && mix_res != 0) {
            const int64_t l =
                int64_t(v[0]) + v[1] - ((int64_t(mix_res) * v[1]) >> std::min(mix_bits, 63));
            v[0] = int32_t(uint32_t(l));
            v[1] = int32_t(uint32_t(v[0]) - uint32_t(mix[1][i]));
        }
        for (int ch = 0; ch < channels; ++ch) {
            uint32_t x = uint32_t(v[ch]);
            if (shift_bytes) x = x << (8 * shift_bytes) | d.shift[i * channels + ch];
            pcm[i * out_channels + order_map[first + ch]] = extend(x, c.bit_depth);
        }
    }
    return true;
}

} // namespace

bool parse_config(const uint8_t* p, int64_t n, Alac_Config* out) {
    *out = {};
    if (n >= 28) p += 4, n -= 4;
    if (n < 24) return false;
    Alac_Config c;
    c.frame_length = base::load_be32(p);
    c.compatible_version = p[4];
    c.bit_depth = p[5];
    c.pb = p[6];
    c.mb = p[7];
    c.kb = p[8];
    c.channels = p[9];
    c.max_run = base::load_be16(p + 10);
    c.max_frame_bytes = base::load_be32(p + 12);
    c.avg_bit_rate = base::load_be32(p + 16);
    c.sample_rate = base::load_be32(p + 20);
    const bool depth =
        c.bit_depth == 16 || c.bit_depth == 20 || c.bit_depth == 24 || c.bit_depth == 32;
    if (c.frame_length < 1 || c.frame_length > max_frame_length || c.channels < 1 ||
        c.channels > max_channels || !depth || c.kb < 1 || c.kb > 30)
        return false;
    *out = c;
    return true;
}

bool decoder_init(Alac_Decoder& d, const Alac_Config& c, const base::Allocator& a) {
    d = {};
    d.config = c;
    d.allocator = a;
    d.predictor = base::mem_alloc_array<int32_t>(a, c.frame_length);
    d.mix_u = base::mem_alloc_array<int32_t>(a, c.frame_length);
    d.mix_v = base::mem_alloc_array<int32_t>(a, c.frame_length);
    d.shift = base::mem_alloc_array<uint16_t>(a, 2 * size_t(c.frame_length));
    if (d.predictor && d.mix_u && d.mix_v && d.shift) return true;
    decoder_free(d);
    return false;
}

void decoder_free(Alac_Decoder& d) {
    const size_t n = d.config.frame_length;
    if (d.predictor) base::mem_free_array(d.allocator, d.predictor, n);
    if (d.mix_u) base::mem_free_array(d.allocator, d.mix_u, n);
    if (d.mix_v) base::mem_free_array(d.allocator, d.mix_v, n);
    if (d.shift) base::mem_free_array(d.allocator, d.shift, 2 * n);
    d = {};
}

int64_t decode_frame(Alac_Decoder& d, const uint8_t* data, int64_t size, int32_t* pcm) {
    Bits b{data, size};
    Element_State st;
    int channel = 0;
    for (;;) {
        const uint32_t tag = read(b, 3);
        if (b.over) return -1;
        switch (tag) {
        case Sce:
        case Lfe:
        case Cpe: {
            const int n = tag == Cpe ? 2 : 1;
            if (channel + n > d.config.channels || !element(d, b, n, channel, st, pcm)) return -1;
            channel += n;
            break;
        }
        case Dse: {
            skip(b, 4); // element instance tag
            const bool align = read(b, 1);
            int64_t count = read(b, 8);
            if (count == 255) count += read(b, 8);
            if (align) b.pos = (b.pos + 7) & ~int64_t(7);
            skip(b, 8 * count);
            break;
        }
        case Fil: {
            int64_t count = read(b, 4);
            if (count == 15) count += int64_t(read(b, 8)) - 1;
            skip(b, 8 * count);
            break;
        }
        case End: return channel == d.config.channels && st.samples > 0 ? st.samples : -1;
        default: return -1; // coupling channel and program config elements
        }
        if (b.over) return -1;
    }
}

} // namespace alac
