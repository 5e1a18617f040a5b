// One Vorbis audio packet to samples: mode and windows, the floor of every channel (types 1 and
// 0), the no-residue flags through coupling, the residues of the submaps, inverse coupling, the
// floor curves times the residue, the inverse MDCT into the new block, and the overlap-add with
// the previous block. The two block buffers swap by index; nothing is allocated.
// Entry points in media/vorbis/decode.h; covered by media/vorbis/test/decode_test.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "media/vorbis/decode.h"
#include <numbers>

namespace vorbis {

namespace {

using audio::Error;

// The floor 1 amplitudes in dB steps: 10^(-7 (255 - i) / 256), from -140 dB to 0 dB.
std::array<float, 256> make_inverse_db() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = float(std::pow(10.0, -7.0 * (255 - i) / 256.0));
    return t;
}
const std::array<float, 256> inverse_db = make_inverse_db();

// Done also covers a channel that is simply silent, while End_Of_Packet makes decode_packet
// silence all channels of the block.
enum class Floor_Read : uint8_t { Done, End_Of_Packet };

// A channel's floor: Done (floor_used says whether it is in use) or End_Of_Packet.
Floor_Read floor1_decode(const Vorbis_Setup& s, const Vorbis_Floor& f, Vorbis_Bits& b,
                         Vorbis_Channel_Floor& cf) {
    // Cleared first, so that each early return leaves the channel unused.
    cf.floor_used = false;
    if (!read_bits(b, 1)) return b.left < 0 ? Floor_Read::End_Of_Packet : Floor_Read::Done;
    static const int ranges[4] = {256, 128, 86, 64};
    // The multiplier, 1 to 4, trades amplitude steps for bits: 3 gives 86 steps, read in 7 bits,
    // and the top step 85 * 3 = 255 is the last index of inverse_db.
    const int range = ranges[f.multiplier - 1];
    const int bits = ilog(uint64_t(range - 1));
    // Two end posts plus the dimensions of all partitions: the setup must keep this sum within 65
    // and equal to x_count.
    int32_t y[65];
    y[0] = int32_t(read_bits(b, bits));
    y[1] = int32_t(read_bits(b, bits));
    int64_t at = 2;
    for (int64_t p = 0; p < f.partitions; ++p) {
        int cls = f.partition_class[p];
        int cdim = f.class_dimensions[cls], cbits = f.class_subclasses[cls];
        int csub = (1 << cbits) - 1;
        int64_t cval = 0;
        if (cbits) {
            cval = codebook_decode(s.codebooks[f.class_masterbook[cls]], b);
            if (cval < 0) return b.left < 0 ? Floor_Read::End_Of_Packet : Floor_Read::Done;
        }
        for (int j = 0; j < cdim; ++j) {
            // One masterbook value carries the book choices for the whole partition, cbits each,
            // lowest first. With cbits 2 and cval 27 the three choices are 3, 2 and 1. A negative
            // book reads nothing and leaves the value at 0.
            int book = f.subclass_books[cls][cval & csub];
            cval >>= cbits;
            int64_t v = 0;
            if (book >= 0) {
                v = codebook_decode(s.codebooks[book], b);
                if (v < 0) return b.left < 0 ? Floor_Read::End_Of_Packet : Floor_Read::Done;
            }
            y[at++] = int32_t(v);
        }
    }
    if (b.left < 0) return Floor_Read::End_Of_Packet;

    // Amplitude synthesis: each value is a step away from the line through its neighbours.
    std::memset(cf.step2, 0, sizeof cf.step2);
    cf.final_y[0] = y[0];
    cf.final_y[1] = y[1];
    cf.step2[0] = cf.step2[1] = 1;
    for (int64_t i = 2; i < f.x_count; ++i) {
        int lo = f.low_neighbour[i], hi = f.high_neighbour[i];
        int x0 = f.x_list[lo], x1 = f.x_list[hi], y0 = cf.final_y[lo], y1 = cf.final_y[hi];
        int dy = y1 - y0, adx = x1 - x0;
        // The neighbours must come earlier in the list, so that their final_y is ready, and have
        // different x. Between (0, 10) and (128, 50) a post at x = 32 is predicted at 10 + 40 * 32
        // / 128 = 20.
        int off = std::abs(dy) * (f.x_list[i] - x0) / adx;
        int predicted = dy < 0 ? y0 - off : y0 + off;
        int highroom = range - predicted, lowroom = predicted;
        int room = 2 * std::min(highroom, lowroom);
        int v = y[i];
        int value = predicted;
        if (v != 0) {
            // A coded post also needs its two neighbours as corners of the curve. A post with
            // value 0 lies on the line already and stays unmarked unless a later one leans on it.
            cf.step2[lo] = cf.step2[hi] = cf.step2[i] = 1;
            // Small values alternate around the prediction, odd ones below and even ones above,
            // until the nearer edge is reached; from there they run on towards the other edge.
            // With range 256 and prediction 20, room is 40: 38 gives 39, 39 gives 0, and 40 gives
            // 40.
            if (v >= room) value = highroom > lowroom ? v : range - v - 1;
            else value = v & 1 ? predicted - (v + 1) / 2 : predicted + v / 2;
        }
        cf.final_y[i] = value;
    }
    cf.floor_used = true;
    return Floor_Read::Done;
}

// Multiplies the residue in v by the curve in place, going through the marked posts from left to
// right. The first post in sort order must lie at x = 0, where lx starts.
void floor1_curve(const Vorbis_Floor& f, const Vorbis_Channel_Floor& cf, float* v, int64_t half) {
    // A damaged packet can push final_y out of range. With both ends clamped, the points between
    // them stay valid indices of inverse_db too.
    auto clamp = [](int64_t y) { return int(std::clamp<int64_t>(y, 0, 255)); };
    int64_t lx = 0;
    int ly = clamp(int64_t(cf.final_y[f.sort_order[0]]) * f.multiplier);
    for (int64_t k = 1; k < f.x_count; ++k) {
        int i = f.sort_order[k];
        if (!cf.step2[i]) continue;
        int64_t hx = f.x_list[i];
        int hy = clamp(int64_t(cf.final_y[i]) * f.multiplier);
        // The line from (lx, ly) to (hx, hy), integer steps as the format draws it.
        int64_t dy = hy - ly, adx = hx - lx;
        // The remainder is spread by an error count. From 10 to 3 over 4 bins, base is -1, ady 3
        // and sy -2, which draws 10, 9, 7, 5, and the next line starts at 3.
        int64_t base = dy / adx;
        int64_t ady = std::abs(dy) - std::abs(base) * adx;
        int64_t sy = dy < 0 ? base - 1 : base + 1;
        int64_t y = ly, err = 0;
        // Posts may lie beyond this block's half, so the drawing stops there while lx and ly still
        // move on.
        int64_t stop = std::min(hx, half);
        if (lx < stop) v[lx] *= inverse_db[size_t(y)];
        for (int64_t x = lx + 1; x < stop; ++x) {
            err += ady;
            if (err >= adx) {
                err -= adx;
                y += sy;
            } else {
                y += base;
            }
            v[x] *= inverse_db[size_t(y)];
        }
        lx = hx;
        ly = hy;
    }
    // Bins after the last post keep its level.
    for (int64_t x = lx; x < half; ++x) v[x] *= inverse_db[size_t(ly)];
}

Floor_Read floor0_decode(const Vorbis_Setup& s, const Vorbis_Floor& f, Vorbis_Bits& b,
                         Vorbis_Channel_Floor& cf) {
    cf.floor_used = false;
    uint64_t amplitude = read_bits(b, int(f.amplitude_bits));
    if (amplitude == 0) return b.left < 0 ? Floor_Read::End_Of_Packet : Floor_Read::Done;
    uint32_t number = read_bits(b, ilog(uint64_t(f.book_count)));
    if (number >= f.book_count) return b.left < 0 ? Floor_Read::End_Of_Packet : Floor_Read::Done;
    const Vorbis_Codebook& cb = s.codebooks[f.books[number]];
    float last = 0;
    // Vectors are strung together until order coefficients are there, and the surplus is dropped:
    // order 5 with 2 dimensions reads three vectors and ignores the last value. The book must have
    // vectors, as vq_values is used unchecked.
    for (int64_t i = 0; i < f.order;) {
        int64_t entry = codebook_decode(cb, b);
        // Tested before entry, because running out of bits can also give -1 and must silence the
        // whole block.
        if (b.left < 0) return Floor_Read::End_Of_Packet;
        if (entry < 0) return Floor_Read::Done;
        const float* vec = cb.vq_values + entry * cb.dimensions;
        for (int64_t j = 0; j < cb.dimensions && i < f.order; ++j)
            cf.coefficients[i++] = vec[j] + last;
        // Each vector is relative to the last value of the one before it.
        last += vec[cb.dimensions - 1];
    }
    cf.amplitude = amplitude;
    cf.floor_used = true;
    return Floor_Read::Done;
}

void floor0_curve(const Vorbis_Floor& f, const Vorbis_Channel_Floor& cf, bool long_block, float* v,
                  int64_t half) {
    const int32_t* map = f.bark_map[long_block ? 1 : 0];
    double cosines[256];
    for (int64_t j = 0; j < f.order; ++j) cosines[j] = std::cos(double(cf.coefficients[j]));
    // An amplitude with all its bits set makes scale equal to amplitude_offset; smaller ones scale
    // down in proportion.
    const double scale = double(cf.amplitude) * double(f.amplitude_offset) /
                         (std::ldexp(1.0, int(f.amplitude_bits)) - 1);
    double value = 0;
    for (int64_t i = 0; i < half; ++i) {
        // Neighbouring bins often share a map value, so the costly cosine, products and
        // exponential run only when it changes.
        if (i == 0 || map[i] != map[i - 1]) {
            double w = std::cos(std::numbers::pi * double(map[i]) / double(f.bark_map_size));
            double p, q;
            int64_t j = 0;
            if (f.order & 1) {
                p = 1 - w * w;
                q = 0.25;
            } else {
                p = (1 - w) / 2;
                q = (1 + w) / 2;
            }
            // Even coefficients go into q and odd ones into p. Order 4 splits 0, 2 and 1, 3; with
            // order 5 the left-over coefficient 4 goes into q below.
            for (; j + 1 < f.order; j += 2) {
                q *= 4 * (cosines[j] - w) * (cosines[j] - w);
                p *= 4 * (cosines[j + 1] - w) * (cosines[j + 1] - w);
            }
            if (j < f.order) q *= 4 * (cosines[j] - w) * (cosines[j] - w);
            value = std::exp(0.11512925 * (scale / std::sqrt(p + q) - double(f.amplitude_offset)));
        }
        v[i] *= float(value);
    }
}

using V4 = float __attribute__((vector_size(16)));
using M4 = int32_t __attribute__((vector_size(16)));

// Vector comparisons give lanes of all ones or all zeros, so the masks take each lane whole from
// one side. The casts reinterpret the bits and convert nothing.
inline V4 pick(M4 mask, V4 yes, V4 no) { return V4((M4(yes) & mask) | (M4(no) & ~mask)); }

// Inverse coupling of one step: with t = a when m > 0, else -a, an angle above 0 gives
// (m, m - t), any other (m + t, m). Four at a time with masks: the signs are noise-like, and
// branches on them mispredict.
void uncouple(float* mag, float* ang, int64_t n) {
    int64_t j = 0;
    const V4 zero = {0, 0, 0, 0};
    for (; j + 4 <= n; j += 4) {
        V4 m, a;
        std::memcpy(&m, mag + j, 16);
        std::memcpy(&a, ang + j, 16);
        V4 t = pick(m > zero, a, -a);
        M4 up = a > zero;
        V4 nm = pick(up, m, m + t), na = pick(up, m - t, m);
        std::memcpy(mag + j, &nm, 16);
        std::memcpy(ang + j, &na, 16);
    }
    // The remaining up to three values, by the same rule: (5, 2) becomes (5, 3), and (5, -2)
    // becomes (3, 5).
    for (; j < n; ++j) {
        float m = mag[j], a = ang[j], t = m > 0 ? a : -a;
        if (a > 0) ang[j] = m - t;
        else mag[j] = m + t, ang[j] = m;
    }
}

} // namespace

// Reads only the packet's header bits and returns its block size, not the number of samples it
// will yield. An empty packet, a header packet or an unknown mode gives 0.
int64_t packet_samples(const Vorbis_Decoder& d, const uint8_t* packet, int64_t len) {
    if (len < 1 || (packet[0] & 1)) return 0;
    Vorbis_Bits b = bits_over(packet, len);
    read_bits(b, 1);
    uint32_t mode = read_bits(b, int(d.setup.mode_bits));
    if (mode >= d.setup.mode_count) return 0;
    return d.setup.modes[mode].block_flag ? d.ident.blocksize_1 : d.ident.blocksize_0;
}

// Both errors are returned before any decoder state changes, so the previous block stays ready for
// the next packet. The first block after previous_size was 0 yields no samples, as it has nothing
// to overlap with.
Error decode_packet(Vorbis_Decoder& d, const uint8_t* packet, int64_t len, int64_t* samples) {
    *samples = 0;
    const Vorbis_Setup& s = d.setup;
    Vorbis_Bits b = bits_over(packet, len);
    if (read_bits(b, 1)) return Error::Corrupt;
    uint32_t mode_number = read_bits(b, int(s.mode_bits));
    if (mode_number >= s.mode_count) return Error::Corrupt;
    const Vorbis_Mode& mode = s.modes[mode_number];
    const Vorbis_Mapping& map = s.mappings[mode.mapping];
    const bool long_block = mode.block_flag;
    const int64_t n = long_block ? d.ident.blocksize_1 : d.ident.blocksize_0;
    const int64_t half = n / 2;
    const float* rise = d.rise[0];
    if (long_block) {
        bool previous_long = read_bits(b, 1);
        read_bits(b, 1); // the next block's size: known when it comes
        rise = d.rise[previous_long ? 2 : 1];
    }
    const int64_t channels = d.ident.channels;
    const int64_t hl = d.half_long;
    // A skipped submap writes nothing here, yet inverse coupling still runs over its channels, so
    // they must not hold the last packet's values.
    for (int64_t c = 0; c < channels; ++c) std::memset(d.spectrum + c * hl, 0, size_t(half) * 4);

    bool end_of_packet = false;
    for (int64_t c = 0; c < channels && !end_of_packet; ++c) {
        const Vorbis_Floor& f = s.floors[map.submap_floor[map.mux[c]]];
        Vorbis_Channel_Floor& cf = d.channel_floor[c];
        Floor_Read r = f.floor_type == 1 ? floor1_decode(s, f, b, cf) : floor0_decode(s, f, b, cf);
        end_of_packet = r == Floor_Read::End_Of_Packet;
    }

    if (!end_of_packet) {
        bool no_residue[64];
        for (int64_t c = 0; c < channels; ++c) no_residue[c] = !d.channel_floor[c].floor_used;
        for (int64_t i = 0; i < map.coupling_steps; ++i) {
            int m = map.magnitude[i], a = map.angle[i];
            // Uncoupling mixes the pair, so if one channel needs its residue, both are decoded,
            // even when the other's floor is unused.
            if (!no_residue[m] || !no_residue[a]) no_residue[m] = no_residue[a] = false;
        }
        for (int64_t sub = 0; sub < map.submaps; ++sub) {
            Residue_Vector vectors[64];
            bool flags[64];
            int64_t k = 0;
            for (int64_t c = 0; c < channels; ++c) {
                if (map.mux[c] != sub) continue;
                vectors[k] = {d.spectrum + c * hl, half};
                flags[k++] = no_residue[c];
            }
            if (k == 0) continue;
            const Vorbis_Residue& r = s.residues[map.submap_residue[sub]];
            if (r.residue_type != 2) {
                decode_residue(d, r, b, vectors, k, half, flags);
                continue;
            }
            bool any = false;
            // Type 2 codes the submap's channels as one interleaved vector, so it is read whole as
            // soon as one channel needs it.
            for (int64_t j = 0; j < k; ++j) any = any || !flags[j];
            if (!any) continue;
            float* inter = d.residue_scratch;
            std::memset(inter, 0, size_t(k * half) * 4);
            Residue_Vector one = {inter, k * half};
            bool decode = false;
            decode_residue(d, r, b, &one, 1, k * half, &decode);
            if (k == 1) {
                std::memcpy(vectors[0].data, inter, size_t(half) * 4);
            } else if (k == 2) {
                float *a = vectors[0].data, *c = vectors[1].data;
                for (int64_t i = 0; i < half; ++i) a[i] = inter[2 * i], c[i] = inter[2 * i + 1];
            } else {
                // With three channels, inter[7] is bin 2 of channel 1, since 7 = 2 * 3 + 1.
                for (int64_t i = 0; i < half; ++i)
                    for (int64_t j = 0; j < k; ++j) vectors[j].data[i] = inter[i * k + j];
            }
        }
        // Undone from the last step to the first, which matters when a channel takes part in more
        // than one step. The floors come after this, because the coupled values carry none.
        for (int64_t i = map.coupling_steps - 1; i >= 0; --i)
            uncouple(d.spectrum + map.magnitude[i] * hl, d.spectrum + map.angle[i] * hl, half);
    }

    const int64_t stride = d.ident.blocksize_1;
    float* fresh = d.blocks[1 - d.current_block];
    for (int64_t c = 0; c < channels; ++c) {
        float* out = fresh + c * stride;
        const Vorbis_Channel_Floor& cf = d.channel_floor[c];
        // end_of_packet is asked first, because channels after the break still hold the floor of
        // an earlier packet. The silent block is written all the same, as the overlap below reads
        // it.
        if (end_of_packet || !cf.floor_used) {
            std::memset(out, 0, size_t(n) * 4);
            continue;
        }
        const Vorbis_Floor& f = s.floors[map.submap_floor[map.mux[c]]];
        float* spec = d.spectrum + c * hl;
        if (f.floor_type == 1) floor1_curve(f, cf, spec, half);
        else floor0_curve(f, cf, long_block, spec, half);
        mdct_inverse(d.mdct[long_block ? 1 : 0], spec, out, d.imdct_scratch);
    }

    if (d.previous_size != 0) {
        const int64_t p = d.previous_size, q4 = n / 4, p4 = p / 4;
        // Output runs from the middle of the previous block to the middle of the new one. From 256
        // to 2048 samples: end = 64 + 512 = 576, last = 128, start = 0. From 2048 to 256: end =
        // last = 576, start = 448.
        const int64_t end = p4 + q4, last = std::min(end, p / 2),
                      start = std::max<int64_t>(0, p4 - q4);
        // The previous block's falling slope must match the rise chosen above: long only when both
        // blocks are long.
        const float* fall = d.previous_flag == 0 ? d.fall[0] : long_block ? d.fall[2] : d.fall[1];
        const float* prev_blocks = d.blocks[d.current_block];
        for (int64_t c = 0; c < channels; ++c) {
            float* o = d.output + c * hl;
            const float* prev = prev_blocks + c * stride + p / 2;
            // The new block's rising half starts (q4 - p4) samples into it, or as much before.
            const float* cur = fresh + c * stride;
            const int64_t shift = q4 - p4;
            for (int64_t i = 0; i < last; ++i) o[i] = prev[i] * fall[i];
            for (int64_t i = last; i < end; ++i) o[i] = 0;
            // Adds to what the two loops before have set, so it has to come last. In the 256 to
            // 2048 case i = 0 reads sample 448 of the new block; in the reverse case i = 448 reads
            // sample 0.
            for (int64_t i = start; i < end; ++i) o[i] += cur[i + shift] * rise[i + shift];
        }
        *samples = end;
    }
    // The fresh block becomes the previous one, and its size and flag must change together with
    // the index.
    d.current_block = 1 - d.current_block;
    d.previous_size = n;
    d.previous_flag = uint8_t(long_block);
    return Error::None;
}

} // namespace vorbis
