// The CELT frame decoder: the frame's flags, coarse and fine energies, tf changes, spreading,
// band boosts and trim, the bit allocation (the bisection over the allocation table, band
// skipping, intensity and dual stereo, fine-energy bits), then the band shapes, denormalisation,
// inverse MDCT, post-filter and de-emphasis.
// Entry points in media/opus/celt.h; covered by media/opus/test/celt_test.cpp and
// media/opus/test/decode_test.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "media/opus/celt.h"
#include "media/opus/tables.h"

namespace opus {

namespace {

// Turns one compressed frame into interleaved float samples, driven by celt_decode_frame. The
// helpers above it read side information from one shared Range_Decoder, so they must run in
// bitstream order: each read moves the bit count that decides what the next may read. Energies are
// kept as base-2 logarithms in Celt_Decoder and pass from coarse to fine to final refinement
// before they scale the band shapes. Celt_Decoder also carries overlap samples, post-filter
// settings, past energies and de-emphasis memory between frames. It needs celt_init before the
// first frame, and celt_reset clears that memory.
constexpr int bitres = 3;       // allocation in eighth bits
constexpr int fine_offset = 21; // eighth bits
constexpr int max_fine_bits = 8;
// The bisection weight runs from 0 to 1 << 6 = 64, and six halvings narrow it to a single step.
// The same constant is the shift that divides the weight out again, so the two stay in agreement.
constexpr int alloc_steps = 6;
constexpr int allocation_vectors = 11;
constexpr int min_period = 15;
constexpr float preemphasis = 0.850006103515625f; // 27853 / 32768

int band_width(int i) { return tab::band_edges[i + 1] - tab::band_edges[i]; }

// The Laplace-distributed coarse energy step (RFC 6716 section 4.3.2.1): fs0 is the
// probability of 0 in 1/32768, decay the geometric decay in 1/16384.
int coarse_step(Range_Decoder& rd, uint32_t fs, int decay) {
    // The tail beyond the geometric part still needs room: 16 magnitudes of each sign at
    // probability 1 take 32 of the 32768, which is subtracted before the first step's probability
    // is derived.
    constexpr uint32_t minp = 1, nmin = 16;
    int val = 0;
    const uint32_t fm = range_decode_bin(rd, 15);
    uint32_t fl = 0;
    if (fm >= fs) {
        ++val;
        fl = fs;
        fs = ((32768 - minp * 2 * nmin - fs) * uint32_t(16384 - decay) >> 15) + minp;
        // From here fs is the probability of one sign, so a magnitude covers 2 * fs, negative half
        // first. Doubling fs to step over both signs is why decay, in 1/16384, is applied with a
        // shift of 15: the extra halving returns to one sign.
        while (fs > minp && fm >= fl + 2 * fs) {
            fs *= 2;
            fl += fs;
            fs = ((fs - 2 * minp) * uint32_t(decay) >> 15) + minp;
            ++val;
        }
        // At the floor every further value has probability 1, so the remaining distance gives the
        // magnitude directly. With fm - fl = 5, di is 2, fl moves up by 4, and fm then sits in the
        // upper, positive half.
        if (fs <= minp) {
            const uint32_t di = (fm - fl) >> 1;
            val += int(di);
            fl += 2 * di * minp;
        }
        if (fm < fl + fs) val = -val;
        else fl += fs;
    }
    // The interval passed here must be exactly the one fm fell into, or all later symbols decode
    // wrongly. The clamp keeps the tail's last interval within the 32768 total.
    range_update(rd, fl, std::min(fl + fs, 32768u), 32768);
    return val;
}

// Each value is predicted from the same band in the last frame, scaled by coef, and from the steps
// already decoded in lower bands of this frame, gathered in prev. Intra frames set coef to 0, so
// they do not depend on the earlier frame's energies. Channels alternate within a band, so each
// has its own prev.
void decode_coarse_energy(Celt_Decoder& d, int start, int end, bool intra, Range_Decoder& rd,
                          int c_count, int lm) {
    const uint16_t* model = tab::coarse_energy_model[lm][intra ? 1 : 0];
    const float coef = intra ? 0.0f : float(tab::energy_alpha_q15[lm] / 32768.0);
    const float beta =
        float((intra ? tab::energy_beta_intra_q15[0] : tab::energy_beta_q15[lm]) / 32768.0);
    float prev[2] = {0, 0};
    const int64_t budget = int64_t(rd.storage) * 8;
    for (int i = start; i < end; ++i) {
        for (int c = 0; c < c_count; ++c) {
            // The code gets cheaper as bits run out: the full Laplace model from 15 bits up, a
            // three-way symbol from 2, one bit meaning 0 or -1 from 1, and with nothing left an
            // assumed -1 that reads nothing, letting the energy decay.
            const int64_t left = budget - range_tell(rd);
            int qi;
            if (left >= 15) {
                const int pi = 2 * std::min(i, 20);
                qi = coarse_step(rd, model[pi], model[pi + 1]);
            } else if (left >= 2) {
                qi = range_icdf(rd, tab::small_energy_icdf, 2);
                // Unfolds the symbol to a signed step: 0 gives 0, 1 gives -1 and 2 gives 1.
                qi = (qi >> 1) ^ -(qi & 1);
            } else if (left >= 1) {
                qi = -int(range_bit_logp(rd, 1));
            } else {
                qi = -1;
            }
            const float q = float(qi);
            float& e = d.band_energy[i + c * band_count];
            // The old energy is floored before it is used as a prediction. After a silent frame it
            // is stored as -28, and predicting from that instead of -9 would leave the band far
            // too low.
            e = std::max(-9.0f, e);
            e = coef * e + prev[c] + q;
            prev[c] = prev[c] + q - beta * q;
        }
    }
}

// Each flag says whether the choice differs from the band below, so curr toggles and is simply
// held when the budget is spent. changed records whether curr was ever 1, which decides below
// whether the select bit can matter.
void decode_tf_changes(int start, int end, bool transient, int* tf_changes, int lm,
                       Range_Decoder& rd) {
    int64_t budget = int64_t(rd.storage) * 8;
    int64_t tell = range_tell(rd);
    int logp = transient ? 2 : 4;
    // The select bit comes after the flags but is set aside before them, so the flags cannot use
    // it up.
    const bool select_reserved = lm > 0 && tell + logp + 1 <= budget;
    if (select_reserved) budget -= 1;
    int curr = 0, changed = 0;
    for (int i = start; i < end; ++i) {
        if (tell + logp <= budget) {
            curr ^= int(range_bit_logp(rd, unsigned(logp)));
            tell = range_tell(rd);
            changed |= curr;
        }
        tf_changes[i] = curr;
        logp = transient ? 4 : 5;
    }
    const int8_t* row = tab::tf_select_table[lm];
    const int base = 4 * int(transient);
    int select = 0;
    // If both table halves give the same result for the largest flag seen, the bit would carry
    // nothing and is absent from the stream. Reading it anyway would shift every later symbol.
    if (select_reserved && row[base + changed] != row[base + 2 + changed])
        select = int(range_bit_logp(rd, 1));
    // Replaces the flag in place with its table value: for a transient frame with select 1 and
    // flag 1 the index is 4 + 2 + 1 = 7.
    for (int i = start; i < end; ++i) tf_changes[i] = row[base + 2 * select + tf_changes[i]];
}

// Bits of the allocation that each band can use at most (eighth bits).
void band_caps(int* cap, int lm, int c_count) {
    for (int i = 0; i < band_count; ++i) {
        const int n = band_width(i) << lm;
        // The table holds a per-coefficient limit, offset by 64 and in quarters of an eighth bit.
        // An entry of 100 for a mono band of 8 coefficients gives 164 * 8 / 4 = 328 eighth bits,
        // or 41 bits.
        cap[i] = (int(tab::band_caps[lm][c_count - 1][i]) + 64) * c_count * n >> 2;
    }
}

int alloc_vector(int v, int j) { return tab::band_allocation[v][j]; }

// The interpolation between two allocation vectors, band skipping, the stereo parameters and
// the split into PVQ and fine-energy bits (RFC 6716 section 4.3.3).
int interpolate_allocation(int start, int end, int last_boosted, const int* low_bits,
                           const int* high_bits, const int* thresh, const int* cap, int total,
                           int* balance_out, int skip_reserve, int* intensity,
                           int intensity_reserve, bool* dual_stereo, int dual_reserve, int* bits,
                           int* fine_bits, int* fine_priority, int c_count, int lm,
                           Range_Decoder& rd) {
    const int floor_bits = c_count << bitres;
    const int stereo = c_count > 1 ? 1 : 0;
    const int log_m = lm << bitres;
    int lo = 0, hi = 1 << alloc_steps;
    for (int step = 0; step < alloc_steps; ++step) {
        const int mid = (lo + hi) >> 1;
        int psum = 0;
        bool done = false;
        // The walk goes from the top band down. Until one band reaches its threshold, those above
        // it get one bit a channel or nothing; from then on lower bands keep their amount even
        // when it is under the threshold. The final pass below repeats the same rule, so its sum
        // matches the one tested here.
        for (int j = end; j-- > start;) {
            const int tmp = low_bits[j] + (mid * high_bits[j] >> alloc_steps);
            if (tmp >= thresh[j] || done) {
                done = true;
                psum += std::min(tmp, cap[j]);
            } else if (tmp >= floor_bits) {
                psum += floor_bits;
            }
        }
        if (psum > total) hi = mid;
        else lo = mid;
    }
    int psum = 0;
    bool done = false;
    for (int j = end; j-- > start;) {
        int tmp = low_bits[j] + (lo * high_bits[j] >> alloc_steps);
        if (tmp < thresh[j] && !done) tmp = tmp >= floor_bits ? floor_bits : 0;
        else done = true;
        tmp = std::min(tmp, cap[j]);
        bits[j] = tmp;
        psum += tmp;
    }
    const int16_t* edges = tab::band_edges;
    int coded = end;
    for (;; --coded) {
        const int j = coded - 1;
        // The lowest band and any boosted band are not skipped. Stopping here means no flag was
        // needed to end the skipping, so the bit reserved for it returns to the total. With start
        // below end, coded stays above start and the division by span holds.
        if (j <= last_boosted) {
            total += skip_reserve;
            break;
        }
        int left = total - psum;
        const int span = edges[coded] - edges[start];
        const int per_bin = int(unsigned(left) / unsigned(span));
        left -= span * per_bin;
        const int rem = std::max(left - (edges[j] - edges[start]), 0);
        const int width = edges[coded] - edges[j];
        // This is what band j would receive if the coding ended with it: its own bits, its share
        // of the spare bits per bin, and what is left of the remainder once the lower bands have
        // taken one eighth bit per bin.
        int band_bits = bits[j] + per_bin * width + rem;
        // A flag is present only where the band could afford real coding. A set flag keeps the
        // band and ends the loop; a clear one costs a bit and skips the band. Below the limit the
        // band is skipped without a read.
        if (band_bits >= std::max(thresh[j], floor_bits + (1 << bitres))) {
            if (range_bit_logp(rd, 1)) break;
            psum += 1 << bitres;
            band_bits -= 1 << bitres;
        }
        // The intensity symbol needs fewer bits when fewer bands remain, so its old reserve is
        // swapped for the smaller one and the difference goes back to the pool. The band also
        // gives up its bits, except one a channel if it can pay for that.
        psum -= bits[j] + intensity_reserve;
        if (intensity_reserve > 0) intensity_reserve = tab::log2_eighths[j - start];
        psum += intensity_reserve;
        if (band_bits >= floor_bits) {
            psum += floor_bits;
            bits[j] = floor_bits;
        } else {
            bits[j] = 0;
        }
    }
    // The choice is uniform over start to coded inclusive, so start 0 and coded 17 give 18 values.
    // It has to follow the skipping, which fixes coded.
    if (intensity_reserve > 0)
        *intensity = start + int(range_uint(rd, uint32_t(coded + 1 - start)));
    else *intensity = 0;
    if (*intensity <= start) {
        total += dual_reserve;
        dual_reserve = 0;
    }
    *dual_stereo = dual_reserve > 0 ? range_bit_logp(rd, 1) : false;

    // Spare bits are spread evenly per bin, then the remainder goes to the lowest bands first.
    // With 250 left over a span of 100, each bin gets 2, and the last 50 are handed out at up to
    // one per bin.
    int left = total - psum;
    const int span = edges[coded] - edges[start];
    const int per_bin = int(unsigned(left) / unsigned(span));
    left -= span * per_bin;
    for (int j = start; j < coded; ++j) bits[j] += per_bin * band_width(j);
    for (int j = start; j < coded; ++j) {
        const int tmp = std::min(left, band_width(j));
        bits[j] += tmp;
        left -= tmp;
    }
    int balance = 0;
    int j = start;
    for (; j < coded; ++j) {
        const int n0 = band_width(j), n = n0 << lm;
        const int bit = bits[j] + balance;
        int excess;
        if (n > 1) {
            excess = std::max(bit - cap[j], 0);
            bits[j] = bit - excess;
            // den counts the values the bits must describe. A stereo band coded jointly, with more
            // than two coefficients a channel and below the intensity band, has one more than its
            // coefficients.
            const int den =
                c_count * n + ((c_count == 2 && n > 2 && !*dual_stereo && j < *intensity) ? 1 : 0);
            const int den_log_n = den * (tab::band_log2_width[j] + log_m);
            int offset = (den_log_n >> 1) - den * fine_offset;
            if (n == 2) offset += den << bitres >> 2;
            if (bits[j] + offset < den * 2 << bitres) offset += den_log_n >> 2;
            else if (bits[j] + offset < den * 3 << bitres) offset += den_log_n >> 3;
            // Adding half of den * 8 rounds to the nearest whole bit. With den 8 and bits plus
            // offset at 100, (100 + 32) / 8 is 16 eighths, so 2 fine bits.
            int e = std::max(0, bits[j] + offset + (den << (bitres - 1)));
            e = int(unsigned(e) / unsigned(den)) >> bitres;
            // Fine energy may not cost more than the band owns. A stereo band with 20 eighth bits
            // has 2 whole bits, so e = 2, costing 4, is cut to 1 a channel.
            if (c_count * e > (bits[j] >> bitres)) e = bits[j] >> stereo >> bitres;
            e = std::min(e, max_fine_bits);
            fine_bits[j] = e;
            // Set when the rounding went up or was exact, so the band waits for the second pass of
            // celt_energy_finalise. In the example with den 8, 2 * 64 = 128 is at least 100,
            // giving 1; bands rounded down get 0 and are served first.
            fine_priority[j] = e * (den << bitres) >= bits[j] + offset;
            bits[j] -= c_count * e << bitres;
        } else {
            // A single coefficient can use no more than one bit a channel, so the rest moves on as
            // excess.
            excess = std::max(0, bit - (c_count << bitres));
            bits[j] = bit - excess;
            fine_bits[j] = 0;
            fine_priority[j] = 1;
        }
        // Bits above the cap first buy more fine energy, up to 8 bits a channel, and what remains
        // is carried into the next band through balance. The last band's remainder is returned to
        // the caller.
        if (excess > 0) {
            const int extra_fine =
                std::min(excess >> (stereo + bitres), max_fine_bits - fine_bits[j]);
            fine_bits[j] += extra_fine;
            const int extra_bits = extra_fine * c_count << bitres;
            fine_priority[j] = extra_bits >= excess - balance;
            excess -= extra_bits;
        }
        balance = excess;
    }
    *balance_out = balance;
    // Skipped bands hold either nothing or one bit a channel, and that bit is turned into fine
    // energy: 16 eighth bits in stereo become 1 fine bit each. They get no shape bits.
    for (; j < end; ++j) {
        fine_bits[j] = bits[j] >> stereo >> bitres;
        bits[j] = 0;
        fine_priority[j] = fine_bits[j] < 1;
    }
    return coded;
}

int allocate_bits(int start, int end, const int* offsets, const int* cap, int trim, int total,
                  Band_Allocation& a, int c_count, int lm, Range_Decoder& rd) {
    total = std::max(total, 0);
    int last_boosted = start;
    // The bits for the skip flag, the intensity symbol and the dual stereo flag are set aside
    // before the search, so the bands cannot spend them. If the intensity reserve does not fit,
    // neither stereo parameter is coded.
    const int skip_reserve = total >= 1 << bitres ? 1 << bitres : 0;
    total -= skip_reserve;
    int intensity_reserve = 0, dual_reserve = 0;
    if (c_count == 2) {
        intensity_reserve = tab::log2_eighths[end - start];
        if (intensity_reserve > total) {
            intensity_reserve = 0;
        } else {
            total -= intensity_reserve;
            dual_reserve = total >= 1 << bitres ? 1 << bitres : 0;
            total -= dual_reserve;
        }
    }
    int low_bits[band_count] = {}, high_bits[band_count] = {}, thresh[band_count] = {},
        tilt[band_count] = {};
    for (int j = start; j < end; ++j) {
        // Below this a band is not worth coding: at least one bit a channel, or 3/16 of an
        // eighth-bit-scaled coefficient count. For 8 mono coefficients, 3 * 8 * 8 / 16 = 12 eighth
        // bits.
        thresh[j] = std::max(c_count << bitres, (3 * band_width(j) << lm << bitres) >> 4);
        // The trim moves bits between low and high bands, weighted by how many bands lie above, so
        // the top band is unchanged. A mono band of width 4 with ten bands above, trim 5 and lm 3
        // gets 4 * -3 * 10 * 64 / 64 = -120 eighth bits.
        tilt[j] =
            c_count * band_width(j) * (trim - 5 - lm) * (end - j - 1) * (1 << (lm + bitres)) >> 6;
        if (band_width(j) << lm == 1) tilt[j] -= c_count << bitres;
    }
    int lo = 1, hi = allocation_vectors - 1;
    do {
        bool done = false;
        int psum = 0;
        const int mid = (lo + hi) >> 1;
        for (int j = end; j-- > start;) {
            int b = c_count * band_width(j) * alloc_vector(mid, j) << lm >> 2;
            if (b > 0) b = std::max(0, b + tilt[j]);
            b += offsets[j];
            if (b >= thresh[j] || done) {
                done = true;
                psum += std::min(b, cap[j]);
            } else if (b >= c_count << bitres) {
                psum += c_count << bitres;
            }
        }
        if (psum > total) hi = mid - 1;
        else lo = mid + 1;
    } while (lo <= hi);
    // The search ends with lo at the first vector that costs too much, so this sets hi to it and
    // lo to the last one that fits. When even vector 10 fits, hi is 11, past the table, and the
    // caps stand in for it below.
    hi = lo--;
    for (int j = start; j < end; ++j) {
        int b1 = c_count * band_width(j) * alloc_vector(lo, j) << lm >> 2;
        int b2 = hi >= allocation_vectors
                     ? cap[j]
                     : c_count * band_width(j) * alloc_vector(hi, j) << lm >> 2;
        if (b1 > 0) b1 = std::max(0, b1 + tilt[j]);
        if (b2 > 0) b2 = std::max(0, b2 + tilt[j]);
        // With vector 0 as the lower end the boost is left out, so it enters through the
        // difference and the interpolation can scale it down when bits are very scarce.
        if (lo > 0) b1 += offsets[j];
        b2 += offsets[j];
        if (offsets[j] > 0) last_boosted = j;
        b2 = std::max(0, b2 - b1);
        low_bits[j] = b1;
        high_bits[j] = b2;
    }
    return interpolate_allocation(start, end, last_boosted, low_bits, high_bits, thresh, cap, total,
                                  &a.balance, skip_reserve, &a.intensity, intensity_reserve,
                                  &a.dual_stereo, dual_reserve, a.pulses, a.fine_quant,
                                  a.fine_priority, c_count, lm, rd);
}

void decode_fine_energy(Celt_Decoder& d, int start, int end, const int* fine_quant,
                        Range_Decoder& rd, int c_count) {
    for (int i = start; i < end; ++i) {
        if (fine_quant[i] <= 0) continue;
        for (int c = 0; c < c_count; ++c) {
            const uint32_t q = range_bits(rd, unsigned(fine_quant[i]));
            // Places the energy at the middle of one of 2^f equal cells across the coarse step.
            // With 2 fine bits and q = 3 the correction is 3.5 / 4 - 0.5 = 0.375.
            const float offset =
                (float(q) + 0.5f) * float(1 << (14 - fine_quant[i])) * (1.0f / 16384) - 0.5f;
            d.band_energy[i + c * band_count] += offset;
        }
    }
}

// Band energies times the unit-norm shapes; zero outside the coded bands.
void scale_bands(const float* x, float* freq, const float* energy, int start, int end, int m,
                 bool silence) {
    const int n = m * short_mdct;
    int bound = m * tab::band_edges[end];
    if (silence) {
        bound = 0;
        start = end = 0;
    }
    int f = 0;
    for (; f < m * tab::band_edges[start]; ++f) freq[f] = 0;
    for (int i = start; i < end; ++i) {
        const float lg = energy[i] + float(tab::energy_means[i]);
        // The stored energy is relative to a fixed mean for the band, added back here before 2 is
        // raised to it. Capping the exponent at 32 keeps a damaged or extreme stream from
        // producing infinite gains.
        const float g = float(std::exp(std::numbers::ln2 * double(std::min(32.0f, lg))));
        for (int j = m * tab::band_edges[i]; j < m * tab::band_edges[i + 1]; ++j, ++f)
            freq[f] = x[j] * g;
    }
    for (int j = bound; j < n; ++j) freq[j] = 0;
}

} // namespace

int band_start(int band, int lm) { return tab::band_edges[band] << lm; }
// The multiplication wraps modulo 2^32 by design; the type must stay unsigned 32-bit to keep the
// sequence.
uint32_t lcg_next(uint32_t seed) { return 1664525u * seed + 1013904223u; }

// Integer square root, rounded down, found one bit at a time from the top. A bit b joins g if 2gb
// + b * b still fits in what is left of x. For x = 10, b = 2 takes 4 and leaves 6, then b = 1
// takes 5, giving 3.
uint32_t isqrt32(uint32_t x) {
    if (x < 4) return x ? 1 : 0;
    uint32_t g = 0;
    int bshift = (ilog(x) - 1) >> 1;
    uint32_t b = 1u << bshift;
    do {
        const uint32_t t = ((g << 1) + b) << bshift;
        if (t <= x) {
            g += b;
            x -= t;
        }
        b >>= 1;
        --bshift;
    } while (bshift >= 0);
    return g;
}

// Spends leftover whole bits on one more halving of the fine step, priority 0 bands first. A band
// is refined only if every channel can have its bit. After 2 fine bits the correction is plus or
// minus 1/16, the centre of each half of the quarter-wide cell.
void celt_energy_finalise(int start, int end, float* energies, const int* fine_quant,
                          const int* fine_priority, int bits_left, Range_Decoder& rd,
                          int channels) {
    for (int priority = 0; priority < 2; ++priority) {
        for (int i = start; i < end && bits_left >= channels; ++i) {
            if (fine_quant[i] >= max_fine_bits || fine_priority[i] != priority) continue;
            for (int c = 0; c < channels; ++c) {
                const uint32_t q = range_bits(rd, 1);
                const float offset =
                    (float(q) - 0.5f) * float(1 << (14 - fine_quant[i] - 1)) * (1.0f / 16384);
                energies[i + c * band_count] += offset;
                --bits_left;
            }
        }
    }
}

void celt_init(Celt_Decoder& d, int channels) {
    for (int s = 0; s < 4; ++s) fft_plan_init(d.fft[s], 480 >> s);
    for (int i = 0; i <= 480; ++i) d.trig[i] = float(std::cos(2 * std::numbers::pi * i / 1920));
    for (int i = 0; i < overlap; ++i) d.window[i] = float(tab::overlap_window[i]);
    d.channels = channels;
    d.stream_channels = channels;
    d.start_band = 0;
    d.end_band = band_count;
    celt_reset(d);
}

// Clears signal memory but leaves the tables, channel counts and band range from celt_init. The
// energy histories start at -28, the level a silent frame also stores.
void celt_reset(Celt_Decoder& d) {
    d.final_range = 0;
    d.pf_period = d.pf_period_old = 0;
    d.pf_gain = d.pf_gain_old = 0;
    d.pf_tapset = d.pf_tapset_old = 0;
    d.deemph_mem[0] = d.deemph_mem[1] = 0;
    std::memset(d.history, 0, sizeof d.history);
    std::memset(d.band_energy, 0, sizeof d.band_energy);
    for (int i = 0; i < 2 * band_count; ++i) d.prev_energy[i] = d.prev2_energy[i] = -28.0f;
}

// One CELT frame from the range decoder into frame_size samples a channel of pcm, in the order
// the bits were written, since every symbol's probability depends on what was read before it
// and the bits left (tell against total_bits) decide which optional fields are present at all.
// The header fields first: silence, the post-filter's pitch, gain and taps, the transient flag,
// intra; then the coarse energy, the time-frequency changes and the spread, the per-band boosts
// and the trim, from which allocate_bits shares the remaining bits out between the bands; then
// the fine energy, the bands' shapes (decode_bands, the PVQ codewords), the energy's final bits
// and the anti-collapse step. The synthesis is kept here beside the decoding because it reads
// and updates the same per-stream state: the bands scaled by their energy (mixed or duplicated
// when the stream's channel count differs from the output's), one long inverse MDCT or m short
// ones, the comb post-filter cross-faded from the last frame's settings to this one's, the
// energies kept for the next frame's prediction (a transient frame only lowers them), and the
// de-emphasis into floating-point samples. A frame size that is no CELT size decodes nothing.
void celt_decode_frame(Celt_Decoder& d, Range_Decoder& rd, int frame_bytes, float* pcm,
                       int frame_size) {
    int lm = 0;
    while (lm <= max_lm && (short_mdct << lm) != frame_size) ++lm;
    if (lm > max_lm) return;
    const int m = 1 << lm, n = frame_size;
    const int c_count = d.stream_channels, cc = d.channels;
    const int start = d.start_band, end = d.end_band;

    // A mono frame predicts from the louder of the two stored channels, which matters right after
    // a stereo frame. The copy back to the second channel after synthesis prepares the opposite
    // switch.
    if (c_count == 1)
        for (int i = 0; i < band_count; ++i)
            d.band_energy[i] = std::max(d.band_energy[i], d.band_energy[band_count + i]);

    int64_t total_bits = int64_t(frame_bytes) * 8;
    int64_t tell = range_tell(rd);
    bool silence = false;
    // A count of 1 means nothing has been read yet, so the silence flag is present only when this
    // decoder starts the packet.
    if (tell >= total_bits) silence = true;
    else if (tell == 1) silence = range_bit_logp(rd, 15);
    if (silence) {
        tell = total_bits;
        // Marks every bit as used, so each later budget test fails and the optional fields take
        // their defaults without reading.
        rd.nbits_total += tell - range_tell(rd);
    }
    float pf_gain = 0;
    int pf_pitch = 0, pf_tapset = 0;
    if (start == 0 && tell + 16 <= total_bits) {
        if (range_bit_logp(rd, 1)) {
            const int octave = int(range_uint(rd, 6));
            // Octave 0 gives periods from 15, equal to min_period, and octave 5 reaches 512 + 511
            // - 1 = 1022. For octave 2 and extra bits of 10 the period is 64 + 10 - 1 = 73.
            pf_pitch = (16 << octave) + int(range_bits(rd, unsigned(4 + octave))) - 1;
            const int qg = int(range_bits(rd, 3));
            if (range_tell(rd) + 2 <= total_bits) pf_tapset = range_icdf(rd, tab::tapset_icdf, 2);
            pf_gain = 0.09375f * float(qg + 1);
        }
        tell = range_tell(rd);
    }
    bool transient = false;
    if (lm > 0 && tell + 3 <= total_bits) {
        transient = range_bit_logp(rd, 3);
        tell = range_tell(rd);
    }
    const int short_blocks = transient ? m : 0;
    const bool intra = tell + 3 <= total_bits ? range_bit_logp(rd, 3) : false;
    decode_coarse_energy(d, start, end, intra, rd, c_count, lm);

    Band_Allocation alloc;
    decode_tf_changes(start, end, transient, alloc.tf_changes, lm, rd);
    tell = range_tell(rd);
    int spread = 2;
    if (tell + 4 <= total_bits) spread = range_icdf(rd, tab::spread_icdf, 5);

    int cap[band_count];
    band_caps(cap, lm, c_count);
    int offsets[band_count] = {};
    int boost_logp = 6;
    // From here both total_bits and tell count eighth bits; mixing them with the whole-bit values
    // above would break the tests.
    total_bits <<= bitres;
    tell = range_tell_frac(rd);
    for (int i = start; i < end; ++i) {
        const int width = c_count * band_width(i) << lm;
        // One boost step is 6 bits, but no more than one bit per coefficient in small bands and no
        // less than an eighth bit per coefficient in large ones: 4 coefficients give 32 eighth
        // bits, 16 give 48, 176 give 176.
        const int quanta = std::min(width << bitres, std::max(6 << bitres, width));
        int loop_logp = boost_logp;
        int boost = 0;
        // The first flag in a band is costly and repeats cost one bit. Each boost also lowers
        // total_bits, so boosts already granted count against later flags and the trim.
        while (tell + (loop_logp << bitres) < total_bits && boost < cap[i]) {
            const bool flag = range_bit_logp(rd, unsigned(loop_logp));
            tell = range_tell_frac(rd);
            if (!flag) break;
            boost += quanta;
            total_bits -= quanta;
            loop_logp = 1;
        }
        offsets[i] = boost;
        if (boost > 0) boost_logp = std::max(2, boost_logp - 1);
    }
    const int trim = tell + (6 << bitres) <= total_bits ? range_icdf(rd, tab::trim_icdf, 7) : 5;
    // Starts again from the whole frame, because the boosts reach the allocator through offsets
    // and would otherwise be charged twice.
    int bits = int((int64_t(frame_bytes) * 8 << bitres) - range_tell_frac(rd) - 1);
    const int collapse_reserve =
        transient && lm >= 2 && bits >= (lm + 2) << bitres ? 1 << bitres : 0;
    bits -= collapse_reserve;
    alloc.coded_bands = allocate_bits(start, end, offsets, cap, trim, bits, alloc, c_count, lm, rd);
    decode_fine_energy(d, start, end, alloc.fine_quant, rd, c_count);

    // Slides the history back by one frame, taking the overlap tail with it. The tail then lies at
    // out[c], where the new frame's first transform begins.
    for (int c = 0; c < cc; ++c)
        std::memmove(d.history[c], d.history[c] + n, sizeof(float) * (history_len - n + overlap));

    uint8_t collapse_masks[2 * band_count] = {};
    float* x = d.norm;
    float* y = c_count == 2 ? d.norm + n : nullptr;
    std::memset(d.norm, 0, sizeof(float) * size_t(c_count * n));
    decode_bands(start, end, x, y, collapse_masks, alloc, short_blocks, spread,
                 frame_bytes * (8 << bitres) - collapse_reserve, rd, lm, &d.final_range);
    bool collapse_on = false;
    if (collapse_reserve > 0) collapse_on = range_bits(rd, 1) != 0;
    celt_energy_finalise(start, end, d.band_energy, alloc.fine_quant, alloc.fine_priority,
                         int(int64_t(frame_bytes) * 8 - range_tell(rd)), rd, c_count);
    // Runs after the final energy bits and before the energy histories are updated, since it needs
    // this frame's finished energies beside those of the earlier frames.
    if (collapse_on)
        prevent_collapse(d.norm, collapse_masks, lm, c_count, n, start, end, d.band_energy,
                         d.prev_energy, d.prev2_energy, alloc.pulses, d.final_range);
    if (silence)
        for (int i = 0; i < c_count * band_count; ++i) d.band_energy[i] = -28.0f;

    // Synthesis.
    const int blocks = transient ? m : 1;
    // Short transforms are interleaved in freq: with four blocks, block 0 starts at coefficient 0,
    // block 1 at 1, each with a stride of 4, while their outputs start short_mdct samples apart.
    const int block_step = transient ? short_mdct : short_mdct << lm;
    const int shift = transient ? max_lm : max_lm - lm;
    float* out[2] = {d.history[0] + history_len - n, d.history[1] + history_len - n};
    float* freq = d.freq;
    if (cc == 2 && c_count == 1) {
        scale_bands(x, freq, d.band_energy, start, end, m, silence);
        std::memcpy(freq + n, freq, sizeof(float) * size_t(n));
    } else if (cc == 1 && c_count == 2) {
        // Stereo is mixed to mono before the transform, which saves one inverse MDCT but needs
        // freq to hold two channels even for one output.
        scale_bands(x, freq, d.band_energy, start, end, m, silence);
        scale_bands(y, freq + n, d.band_energy + band_count, start, end, m, silence);
        for (int i = 0; i < n; ++i) freq[i] = 0.5f * freq[i] + 0.5f * freq[n + i];
    } else {
        for (int c = 0; c < cc; ++c)
            scale_bands(d.norm + c * n, freq + c * n, d.band_energy + c * band_count, start, end, m,
                        silence);
    }
    for (int c = 0; c < cc; ++c)
        for (int b = 0; b < blocks; ++b)
            celt_imdct(d, freq + c * n + b, out[c] + block_step * b, shift, blocks);

    for (int c = 0; c < cc; ++c) {
        d.pf_period = std::max(d.pf_period, min_period);
        d.pf_period_old = std::max(d.pf_period_old, min_period);
        // New settings take effect one short block late: the first short_mdct samples finish the
        // change to the previous frame's settings, and the rest move to this frame's.
        celt_comb_filter(out[c], d.pf_period_old, d.pf_period, short_mdct, d.pf_gain_old, d.pf_gain,
                         d.pf_tapset_old, d.pf_tapset, d.window);
        if (lm != 0)
            celt_comb_filter(out[c] + short_mdct, d.pf_period, pf_pitch, n - short_mdct, d.pf_gain,
                             pf_gain, d.pf_tapset, pf_tapset, d.window);
    }
    d.pf_period_old = d.pf_period;
    d.pf_gain_old = d.pf_gain;
    d.pf_tapset_old = d.pf_tapset;
    d.pf_period = pf_pitch;
    d.pf_gain = pf_gain;
    d.pf_tapset = pf_tapset;
    // A shortest-size frame ran just the first of the two filter steps, so its old settings stay
    // one frame behind. Longer frames completed both, so old and current become equal.
    if (lm != 0) {
        d.pf_period_old = d.pf_period;
        d.pf_gain_old = d.pf_gain;
        d.pf_tapset_old = d.pf_tapset;
    }
    if (c_count == 1)
        std::memcpy(d.band_energy + band_count, d.band_energy, sizeof(float) * band_count);
    if (!transient) {
        std::memcpy(d.prev2_energy, d.prev_energy, sizeof d.prev_energy);
        std::memcpy(d.prev_energy, d.band_energy, sizeof d.band_energy);
    } else {
        for (int i = 0; i < 2 * band_count; ++i)
            d.prev_energy[i] = std::min(d.prev_energy[i], d.band_energy[i]);
    }
    // Bands outside the coded range return to their reset values, so a later frame with a wider
    // range does not predict from stale energies.
    for (int c = 0; c < 2; ++c) {
        for (int i = 0; i < band_count; ++i) {
            if (i >= start && i < end) continue;
            d.band_energy[c * band_count + i] = 0;
            d.prev_energy[c * band_count + i] = d.prev2_energy[c * band_count + i] = -28.0f;
        }
    }
    // Stored last because decode_bands receives final_range by address and prevent_collapse reads
    // it afterwards; setting it earlier would change what they work with.
    d.final_range = rd.rng;
    // Each output is the sample plus 0.85 of the previous output. The memory is kept per channel
    // across frames, so there is no jump at the boundary, and the 1/32768 factor brings 16-bit
    // scale to about -1 to 1.
    for (int c = 0; c < cc; ++c) {
        float mem = d.deemph_mem[c];
        const float* src = out[c];
        for (int j = 0; j < n; ++j) {
            const float tmp = src[j] + mem;
            mem = preemphasis * tmp;
            pcm[j * cc + c] = tmp * (1.0f / 32768);
        }
        d.deemph_mem[c] = mem;
    }
}

} // namespace opus
