// Layer III: the side information, the main data through the bit reservoir, the scalefactors
// (MPEG-1, and MPEG-2/2.5 with the intensity variant of the right channel), the Huffman-coded
// lines, their scaling, middle/side and intensity stereo, the reordering of short windows, the
// alias butterflies, the IMDCT with its windows and overlap, the frequency inversion and the
// synthesis. Entry points in media/mp3/mp3.h; covered by media/mp3/test/decode_test.cpp.
#include <algorithm>
#include <bit>
#include <cstring>

#include "media/mp3/dsp.h"
#include "media/mp3/frame.h"
#include "media/mp3/lists.h"
#include "media/mp3/mp3.h"

namespace mp3 {

namespace {

// Decodes a Layer III frame into PCM floats in the decoder state. decode_layer3 parses the side
// information, appends the frame's main data to the reservoir and then, for each granule, reads
// scalefactors and Huffman values per channel and scales them, applies stereo across both
// channels, runs the hybrid filter bank and feeds the synthesis slot by slot. The stages share the
// arrays of Decoder_State: ix holds the integers, xr is rewritten in place from stage to stage,
// and nonzero bounds the lines worth processing. The order is fixed, as each stage expects the
// line order and the bound left by the one before. The reservoir, the overlap and the synthesis
// rings survive to the next frame, and stash_main_data keeps the reservoir going when a frame
// cannot be decoded.
constexpr int max_big_values = 288;
constexpr float inv_sqrt2 = 0.70710677f;

bool is_short(const Granule& g) { return g.window_switching && g.block_type == 2; }

// The side information; false when a granule is impossible (big_values above 288, or window
// switching with block type 0).
bool read_side_info(Decoder_State& d, const Mp3_Header& h, Bit_Reader& br) {
    const Mp3_Tables& t = tables();
    const int nch = int(h.channels), ngr = h.lsf ? 1 : 2, r = int(h.rate_index);
    if (!h.lsf) {
        d.main_data_begin = int(br.read(9));
        // These bits are read only to move past them; their number depends on the channel count.
        br.read(nch == 1 ? 5 : 3);
        for (int ch = 0; ch < nch; ++ch)
            for (int& s : d.scfsi[ch]) s = int(br.read(1));
    } else {
        d.main_data_begin = int(br.read(8));
        br.read(nch == 1 ? 1 : 2);
    }
    // An impossible granule is noted but parsing goes on to the end; the caller discards the frame
    // on false.
    bool ok = true;
    for (int gr = 0; gr < ngr; ++gr)
        for (int ch = 0; ch < nch; ++ch) {
            Granule& g = d.gr[gr][ch];
            g.part2_3_length = int(br.read(12));
            g.big_values = int(br.read(9));
            g.global_gain = int(br.read(8));
            g.scalefac_compress = int(br.read(h.lsf ? 9 : 4));
            g.window_switching = br.read(1);
            if (g.window_switching) {
                g.block_type = int(br.read(2));
                g.mixed = br.read(1);
                g.table_select[0] = int(br.read(5));
                g.table_select[1] = int(br.read(5));
                g.table_select[2] = 0;
                for (int& s : g.subblock_gain) s = int(br.read(3));
                if (g.block_type == 0) ok = false;
                // Clears the flag for the other block types, so later code may test mixed without
                // looking at the type.
                if (g.block_type != 2) g.mixed = false;
                // With window switching no region counts are sent and the first boundary is fixed.
                // Rate index 8 is 8000 Hz, whose wider bands double it. Region 1 then runs to the
                // end and region 2 is empty.
                g.region1_start = g.block_type == 2 ? (r == 8 ? 72 : 36)
                                  : !h.lsf          ? 36
                                  : r == 8          ? 108
                                                    : 54;
                g.region2_start = 576;
            } else {
                g.block_type = 0;
                g.mixed = false;
                for (int& s : g.table_select) s = int(br.read(5));
                for (int& s : g.subblock_gain) s = 0;
                // Both counts are stored one less than the number of bands. Their sum can reach 15
                // + 7 = 22, so it is capped at 20, which makes the last index 22, the end of the
                // band table.
                g.region0_count = int(br.read(4));
                g.region1_count = int(br.read(3));
                g.region1_start = t.sfb_long[r][g.region0_count + 1];
                g.region2_start =
                    t.sfb_long[r][std::min(g.region0_count + g.region1_count, 20) + 2];
            }
            // Granules persist between frames, so the lower-rate case must store 0 here;
            // scalefactors_lsf sets the flag to 1 where it applies.
            g.preflag = h.lsf ? 0 : int(br.read(1));
            g.scalefac_scale = int(br.read(1));
            g.count1_table = int(br.read(1));
            // 288 pairs are exactly the 576 lines of a granule.
            if (g.big_values > max_big_values) ok = false;
        }
    return ok;
}

void scalefactors_mpeg1(Decoder_State& d, int gr, int ch, Bit_Reader& br) {
    const Granule& g = d.gr[gr][ch];
    const int slen1 = lists::scalefac_compress_slen[2 * g.scalefac_compress];
    const int slen2 = lists::scalefac_compress_slen[2 * g.scalefac_compress + 1];
    uint8_t* l = d.scalefac_l[ch];
    auto* s = d.scalefac_s[ch];
    if (is_short(g)) {
        int b = 0;
        if (g.mixed) {
            // A mixed granule sends eight long bands, then short bands from 3 on: the first three
            // short bands cover the same 36 lines as those eight.
            for (; b < 8; ++b) l[b] = uint8_t(br.read(slen1));
            b = 3;
        }
        for (; b < 12; ++b)
            for (int w = 0; w < 3; ++w) s[b][w] = uint8_t(br.read(b < 6 ? slen1 : slen2));
        // No scalefactor is sent for the last short band, yet requantize reads one, so it must be
        // zero.
        for (int w = 0; w < 3; ++w) s[12][w] = 0;
        return;
    }
    for (int k = 0; k < 4; ++k) {
        // Works because nothing clears scalefac_l between the two granules of a frame.
        if (gr == 1 && d.scfsi[ch][k]) continue; // the first granule's values stay
        for (int b = lists::scfsi_band_starts[k]; b < lists::scfsi_band_starts[k + 1]; ++b)
            l[b] = uint8_t(br.read(k < 2 ? slen1 : slen2));
    }
    l[21] = 0;
}

// The 9-bit scalefac_compress packs four field widths in mixed radix, and its range selects the
// row of band counts. The right channel of an intensity frame uses different ranges, as its fields
// are stereo positions.
void scalefactors_lsf(Decoder_State& d, const Mp3_Header& h, int ch, Bit_Reader& br) {
    Granule& g = d.gr[0][ch];
    const bool intensity_right = h.mode == 1 && (h.mode_extension & 1) && ch == 1;
    int sfc = g.scalefac_compress, slen[4] = {}, row;
    if (!intensity_right) {
        // For example 399 gives 399 >> 4 = 24, hence widths 4 and 4, and 399 & 15 = 15, hence
        // widths 3 and 3.
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc & 15) >> 2;
            slen[3] = sfc & 3, row = 0;
        } else if (sfc < 500) {
            sfc -= 400;
            slen[0] = (sfc >> 2) / 5, slen[1] = (sfc >> 2) % 5, slen[2] = sfc & 3, row = 1;
        } else {
            sfc -= 500;
            slen[0] = sfc / 3, slen[1] = sfc % 3, row = 2;
            // Written into the stored granule, where requantize finds it; that is why scaling has
            // to follow this call.
            g.preflag = 1;
        }
    } else {
        // The lowest bit picks one of the two ratio tables in stereo; the remaining 8 bits, 0 to
        // 255, hold the widths.
        d.lsf_intensity_scale = sfc & 1;
        sfc >>= 1;
        if (sfc < 180) {
            slen[0] = sfc / 36, slen[1] = sfc % 36 / 6, slen[2] = sfc % 36 % 6, row = 3;
        } else if (sfc < 244) {
            sfc -= 180;
            slen[0] = (sfc % 64) >> 4, slen[1] = (sfc % 16) >> 2, slen[2] = sfc % 4, row = 4;
        } else {
            sfc -= 244;
            slen[0] = sfc / 3, slen[1] = sfc % 3, row = 5;
        }
    }
    const int block = is_short(g) ? (g.mixed ? 2 : 1) : 0;
    uint8_t values[45] = {};
    bool illegal[45] = {};
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        // The table holds four counts for each pairing of row and block kind: long, short, mixed.
        const int count = lists::lsf_nr_of_sfb[(row * 3 + block) * 4 + i];
        const int top = (1 << slen[i]) - 1;
        for (int k = 0; k < count && n < 45; ++k, ++n) {
            values[n] = uint8_t(br.read(slen[i]));
            // The largest value of a field marks the illegal position; a field of no bits
            // carries position 0, which is legal.
            illegal[n] = slen[i] > 0 && values[n] == top;
        }
    }
    uint8_t* l = d.scalefac_l[ch];
    auto* s = d.scalefac_s[ch];
    // Zeroes the bands that get no value below, among them the last long and the last short one,
    // which requantize still reads.
    std::memset(l, 0, 22);
    std::memset(s, 0, sizeof d.scalefac_s[ch]);
    // stereo asks for illegal positions of the right channel only, so the left channel must not
    // overwrite them.
    const bool keep_illegal = ch == 1;
    int k = 0;
    if (block == 0) {
        for (int b = 0; b < 21; ++b, ++k) {
            l[b] = values[k];
            if (keep_illegal) d.is_illegal_l[b] = illegal[k];
        }
        // The last band has no position of its own. stereo gives it the position of band 20, so
        // the mark has to come from there too.
        if (keep_illegal) d.is_illegal_l[21] = d.is_illegal_l[20];
        return;
    }
    int b = 0;
    if (block == 2) {
        for (; b < 6; ++b, ++k) {
            l[b] = values[k];
            if (keep_illegal) d.is_illegal_l[b] = illegal[k];
        }
        b = 3;
    }
    for (; b < 12; ++b)
        for (int w = 0; w < 3; ++w, ++k) {
            s[b][w] = values[k];
            if (keep_illegal) d.is_illegal_s[b][w] = illegal[k];
        }
    // Likewise for the last short band, whose position stereo takes from band 11.
    if (keep_illegal)
        for (int w = 0; w < 3; ++w) d.is_illegal_s[12][w] = d.is_illegal_s[11][w];
}

// The big-value pairs in their three regions, then the count1 quadruples, up to the granule's
// last bit `end`.
void huffman(Decoder_State& d, int ch, const Granule& g, Bit_Reader& br, uint64_t end) {
    const Mp3_Tables& t = tables();
    int32_t* ix = d.ix[ch];
    const int bv_end = std::min(2 * g.big_values, 576);
    // Clipping both starts to the end of the big values keeps the regions in order; a region
    // starting beyond it becomes empty.
    const int ends[3] = {std::min(g.region1_start, bv_end), std::min(g.region2_start, bv_end),
                         bv_end};
    int i = 0;
    for (int r = 0; r < 3; ++r) {
        const int start = t.huff_start[g.table_select[r]];
        // A negative start marks a table without codes: its lines are zero and no bits are
        // consumed.
        if (start < 0) {
            for (; i < ends[r]; ++i) ix[i] = 0;
            continue;
        }
        const int lin = t.huff_linbits[g.table_select[r]];
        const uint32_t* tab = t.huff;
        for (; i < ends[r]; i += 2) {
            // Out of bits: the remaining lines are zeroed at the label. The test comes before each
            // pair, so the last pair may read beyond end; the zero bytes after the main data allow
            // for that.
            if (br.pos >= end) goto count1_done;
            // One load serves the whole pair: at least 57 bits, and a pair takes at most 47
            // (a 19-bit code, two 13-bit escapes and two signs).
            uint64_t c = base::load_be64(br.p + (br.pos >> 3)) << (br.pos & 7);
            // Lookup in two levels: the top 8 bits index the first. An entry with bit 31 set is a
            // link, holding the number of further bits in bits 24 to 28 and the second table's
            // offset in the low 24. A final entry holds the length of the whole code in its low
            // byte, x from bit 8 and y from bit 16.
            uint32_t e = tab[start + (c >> 56)];
            if (e & 0x80000000u) {
                const int sub = int(e >> 24 & 31);
                e = tab[(e & 0xFFFFFF) + ((c << 8) >> (64 - sub))];
            }
            int used = int(e & 0xFF);
            c <<= used;
            int x = int(e >> 8 & 15), y = int(e >> 16 & 15);
            // 15 is an escape only in tables with extra bits: with 4 of them reading 0101, x
            // becomes 15 + 5 = 20. The stream order is x's extra bits, x's sign, then the same for
            // y.
            if (lin && x == 15) {
                x += int(c >> (64 - lin));
                c <<= lin;
                used += lin;
            }
            // Signs without branches: they are as good as random.
            const int nx = x != 0, sx = nx & int(c >> 63);
            // Negates when sx is 1: 5 ^ -1 is -6, and adding 1 gives -5. With sx 0 nothing
            // changes. A zero value has no sign bit, so nx is also the number of bits to skip.
            x = (x ^ -sx) + sx;
            c <<= nx;
            used += nx;
            if (lin && y == 15) {
                y += int(c >> (64 - lin));
                c <<= lin;
                used += lin;
            }
            const int ny = y != 0, sy = ny & int(c >> 63);
            y = (y ^ -sy) + sy;
            used += ny;
            br.pos += uint64_t(used);
            ix[i] = x;
            ix[i + 1] = y;
        }
    }
    while (i + 4 <= 576 && br.pos < end) {
        int sym;
        if (g.count1_table == 0) {
            // Six bits index the table; an entry has the code length in its high nibble and the
            // four non-zero flags in its low one, first line on top.
            const uint8_t e = t.count1a_lookup[br.peek32() >> 26];
            br.pos += e >> 4;
            sym = e & 15;
        } else {
            // The second table is a plain 4-bit code with the flags inverted: 0000 means four
            // non-zero lines, 1111 none.
            sym = 15 - int(br.read(4));
        }
        int q[4];
        uint64_t c = base::load_be64(br.p + (br.pos >> 3)) << (br.pos & 7);
        for (int k = 0; k < 4; ++k) {
            const int nz = sym >> (3 - k) & 1, sign = nz & int(c >> 63);
            // Values here are limited to -1, 0 and 1: a set flag with sign 1 gives 1 - 2 = -1.
            q[k] = nz - 2 * sign;
            c <<= nz;
            br.pos += uint64_t(nz);
        }
        if (br.pos > end) break; // the group's code runs past the granule: dropped
        for (int k = 0; k < 4; ++k) ix[i + k] = q[k];
        i += 4;
    }
count1_done:
    // ix still holds the previous granule's values beyond i, so they must be cleared before stereo
    // searches the right channel for non-zero lines.
    std::fill(ix + i, ix + 576, 0);
    while (i > 0 && ix[i - 1] == 0) --i;
    // One past the last non-zero line, or 0 for a silent channel. The later stages stop there.
    d.nonzero[ch] = i;
}

// The scaled lines of one channel (in the coded order: short windows by band, then window).
void requantize(Decoder_State& d, const Mp3_Header& h, int ch, const Granule& g) {
    const Mp3_Tables& t = tables();
    const int r = int(h.rate_index), n = d.nonzero[ch];
    const int32_t* ix = d.ix[ch];
    float* xr = d.xr[ch];
    // Gains are steps of the power table's index, and scalefactors count double or fourfold by
    // scalefac_scale. With global_gain 210, scalefactor 3, scale 0 and no preflag the index is 400
    // - (3 << 1) = 394.
    const int gain0 = g.global_gain + 190, shift = g.scalefac_scale + 1;
    auto scale = [&](int from, int to, int gain) {
        const float m = t.gain_pow2[std::clamp(gain, 0, 511)];
        to = std::min(to, n);
        // The sign goes on by its bit: signs of coded lines are as good as random, and a
        // branch on them is mispredicted half the time.
        for (int i = from; i < to; ++i) {
            const int v = ix[i];
            const uint32_t sign = uint32_t(v) & 0x80000000u;
            // The power table is indexed by magnitude, which can reach 15 + 8191 = 8206 with 13
            // extra bits.
            const float a = t.pow43[v < 0 ? -v : v] * m;
            xr[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(a) ^ sign);
        }
    };
    const uint8_t* sl = d.scalefac_l[ch];
    // Number of long bands ahead of the short ones: all 22 in a long granule, 8 or 6 in a mixed
    // one by standard, none in a purely short one.
    const int long_bands = !is_short(g) ? 22 : g.mixed ? (h.lsf ? 6 : 8) : 0;
    for (int b = 0; b < long_bands && t.sfb_long[r][b] < n; ++b)
        scale(t.sfb_long[r][b], t.sfb_long[r][b + 1],
              gain0 - ((sl[b] + g.preflag * lists::pretab[b]) << shift));
    if (is_short(g))
        for (int b = g.mixed ? 3 : 0; b < 13 && 3 * t.sfb_short[r][b] < n; ++b) {
            const int width = t.sfb_short[r][b + 1] - t.sfb_short[r][b];
            // Coded order puts the three windows of a band one after another, each width lines
            // long, so window w starts at base + w * width and gets its own gain.
            const int base = 3 * t.sfb_short[r][b];
            for (int w = 0; w < 3; ++w)
                scale(base + w * width, base + (w + 1) * width,
                      gain0 - 8 * g.subblock_gain[w] - (d.scalefac_s[ch][b][w] << shift));
        }
    // The scaling above stops at n, and xr still holds the last filter bank output beyond it.
    std::fill(xr + n, xr + 576, 0.0f);
}

// Middle/side and intensity stereo of a joint-stereo granule, band by band.
void stereo(Decoder_State& d, const Mp3_Header& h, int gr) {
    const Mp3_Tables& t = tables();
    const Granule& g = d.gr[gr][1];
    const int r = int(h.rate_index);
    const bool ms = h.mode_extension & 2, is = h.mode_extension & 1;
    float* L = d.xr[0];
    float* R = d.xr[1];
    // Stereo can spread lines of either channel into both, so the work covers the longer of the
    // two.
    const int top = std::max(d.nonzero[0], d.nonzero[1]);
    // The search uses the decoded integers, which stay unchanged while xr is being rewritten.
    const int32_t* ixr = d.ix[1];
    auto any = [&](int from, int to) {
        for (int i = from; i < to; ++i)
            if (ixr[i]) return true;
        return false;
    };
    // The last band of the right channel holding a non-zero line: per window for short bands.
    const bool shorts = is_short(g);
    const int long_bands = !shorts ? 22 : g.mixed ? (h.lsf ? 6 : 8) : 0;
    const int first_short = !shorts ? 13 : g.mixed ? 3 : 0;
    int last_long = -1, last_short[3] = {-1, -1, -1};
    // Intensity applies above the right channel's last non-zero band. These searches must finish
    // before any band is changed; -1 means that no band holds a line.
    if (is) {
        for (int b = 0; b < long_bands; ++b)
            if (any(t.sfb_long[r][b], t.sfb_long[r][b + 1])) last_long = b;
        for (int b = first_short; b < 13; ++b) {
            const int width = t.sfb_short[r][b + 1] - t.sfb_short[r][b];
            const int base = 3 * t.sfb_short[r][b];
            for (int w = 0; w < 3; ++w)
                if (any(base + w * width, base + (w + 1) * width)) last_short[w] = b;
        }
    }
    // The short bands of a mixed granule lie above its long ones, so a non-zero line there rules
    // out intensity for the long part. In a long granule this is true, as first_short is 13.
    const bool short_part_silent =
        last_short[0] < first_short && last_short[1] < first_short && last_short[2] < first_short;
    auto apply = [&](int from, int to, bool intensity, int pos, bool illegal) {
        if (from >= top) return;
        to = std::min(to, top);
        // An illegal position means that the band is not intensity coded; it falls through to
        // middle/side when that is on and otherwise stays as it is.
        if (intensity && !illegal) {
            float kl, kr;
            if (!h.lsf) {
                kl = t.is_ratio[pos][0];
                kr = t.is_ratio[pos][1];
            } else {
                kl = t.lsf_is_ratio[d.lsf_intensity_scale][pos & 31][0];
                kr = t.lsf_is_ratio[d.lsf_intensity_scale][pos & 31][1];
            }
            // The right channel has no lines of its own here, so both outputs are made from the
            // left value, which has to be saved before it is overwritten.
            for (int i = from; i < to; ++i) {
                const float m = L[i];
                L[i] = m * kl;
                R[i] = m * kr;
            }
        } else if (ms) {
            for (int i = from; i < to; ++i) {
                const float m = L[i], s = R[i];
                // Equal inputs m = s go wholly to the left, as m * sqrt(2), and leave the right at
                // zero.
                L[i] = (m + s) * inv_sqrt2;
                R[i] = (m - s) * inv_sqrt2;
            }
        }
    };
    const uint8_t* sl = d.scalefac_l[1];
    for (int b = 0; b < long_bands; ++b) {
        const bool intensity = is && b > last_long && (!shorts || short_part_silent);
        // Band 21 carries no scalefactor, hence no position, and borrows that of band 20.
        const int pb = std::min(b, 20);
        const int pos = sl[pb];
        const bool illegal = h.lsf ? d.is_illegal_l[b] : pos >= 7;
        apply(t.sfb_long[r][b], t.sfb_long[r][b + 1], intensity, pos, illegal);
    }
    for (int b = first_short; b < 13; ++b) {
        const int width = t.sfb_short[r][b + 1] - t.sfb_short[r][b];
        const int base = 3 * t.sfb_short[r][b];
        const int pb = std::min(b, 11);
        for (int w = 0; w < 3; ++w) {
            // Each window has its own limit, so within one band some windows can be intensity
            // coded and others not.
            const bool intensity = is && b > last_short[w];
            const int pos = d.scalefac_s[1][pb][w];
            const bool illegal = h.lsf ? d.is_illegal_s[b][w] : pos >= 7;
            apply(base + w * width, base + (w + 1) * width, intensity, pos, illegal);
        }
    }
    // The right channel may now have lines above its old bound, which hybrid would otherwise take
    // for silence.
    d.nonzero[0] = d.nonzero[1] = top;
}

// Short windows from the coded order (band, window, line) to the order of the filter bank
// (subband, line, window).
void reorder(float* xr, const int16_t* sfb_short, int first_band, int n) {
    float tmp[576];
    const int from = 3 * sfb_short[first_band];
    // The short part starts at or beyond the last non-zero line, so there is nothing to move.
    if (from >= n) return;
    for (int b = first_band; b < 13; ++b) {
        const int start = sfb_short[b], width = sfb_short[b + 1] - start;
        for (int w = 0; w < 3; ++w)
            for (int j = 0; j < width; ++j)
                tmp[3 * (start + j) + w] = xr[3 * start + w * width + j];
    }
    // tmp is filled from this offset on only; the long lines of a mixed granule stay in place.
    std::copy(tmp + from, tmp + 576, xr + from);
}

void imdct36(const float* in, int k_used, const float* window, float* out, float* overlap) {
    const Mp3_Tables& t = tables();
    // The cosines are symmetric in n and k: row k holds input k's weight for every output,
    // so the sums run over contiguous rows.
    f32x4 acc[5] = {};
    // Inputs from k_used on are zero and add nothing, so their rows are skipped.
    for (int k = 0; k < k_used; ++k) {
        const f32x4 xk = {in[k], in[k], in[k], in[k]};
        const float* c = t.imdct36_cos[k];
        for (int q = 0; q < 5; ++q) acc[q] += xk * load4(c + 4 * q);
    }
    // Five registers of four hold the 18 distinct sums; the last two places are not used.
    float y[20];
    for (int q = 0; q < 5; ++q) store4(y + 4 * q, acc[q]);
    // The 36 outputs are y[9..17], -y[17..0], -y[0..8] in turn.
    for (int i = 0; i < 9; ++i) out[i] = y[i + 9] * window[i] + overlap[i];
    for (int i = 9; i < 18; ++i) out[i] = -y[26 - i] * window[i] + overlap[i];
    // The second half replaces the overlap, so this must come after the first half has been added
    // to its old contents.
    for (int i = 0; i < 9; ++i) overlap[i] = -y[8 - i] * window[18 + i];
    for (int i = 9; i < 18; ++i) overlap[i] = -y[i - 9] * window[18 + i];
}

// Input is 18 lines with the three windows interleaved. As in imdct36, out gets 18 finished
// samples and overlap the half still waiting for the next granule.
void imdct_short(const float* in, float* out, float* overlap) {
    const Mp3_Tables& t = tables();
    // Each window's 12 windowed outputs, from 6 inputs (in[3k + w] after the reordering).
    float y[3][12];
    for (int w = 0; w < 3; ++w) {
        f32x4 acc[3] = {};
        for (int k = 0; k < 6; ++k) {
            const f32x4 xk = {in[3 * k + w], in[3 * k + w], in[3 * k + w], in[3 * k + w]};
            for (int q = 0; q < 3; ++q) acc[q] += xk * load4(t.imdct12_cos[k] + 4 * q);
        }
        for (int q = 0; q < 3; ++q) store4(y[w] + 4 * q, acc[q] * load4(t.short_window + 4 * q));
    }
    // The windows overlap by half in the 36 outputs: 6 zeros, window 0, windows 0 + 1,
    // windows 1 + 2, window 2, 6 zeros.
    for (int i = 0; i < 6; ++i) {
        // Every overlap value is read in the same pass before it is replaced. Window 2 ends at
        // output 29, so the last 6 overlap values become zero.
        out[i] = overlap[i];
        out[6 + i] = y[0][i] + overlap[6 + i];
        out[12 + i] = y[0][6 + i] + y[1][i] + overlap[12 + i];
        overlap[i] = y[1][6 + i] + y[2][i];
        overlap[6 + i] = y[2][6 + i];
        overlap[12 + i] = 0;
    }
}

// Reordering, alias reduction, IMDCT with overlap and frequency inversion of one channel's
// granule: xr becomes 18 time slots of 32 subband samples (xr[18 sb + slot]).
void hybrid(Decoder_State& d, const Mp3_Header& h, int ch, const Granule& g) {
    const Mp3_Tables& t = tables();
    const int r = int(h.rate_index);
    float* xr = d.xr[ch];
    int n = d.nonzero[ch];
    const bool shorts = is_short(g);
    // Subbands handled as long ones: 36 lines make 2 in a mixed granule, and 72 lines make 4 at
    // 8000 Hz.
    const int long_sbs = shorts ? (g.mixed ? t.sfb_long[r][h.lsf ? 6 : 8] / 18 : 0) : 32;
    if (shorts && n > 0) {
        reorder(xr, t.sfb_short[r], g.mixed ? 3 : 0, n);
        // The lines of the band holding the last non-zero one spread over its three windows.
        int b = 0;
        while (b < 12 && 3 * t.sfb_short[r][b + 1] < n) ++b;
        // Raises the bound to the end of that band, since interleaving can move a line upwards
        // within it.
        n = std::max(n, 3 * t.sfb_short[r][b + 1]);
    }
    // Aliases are reduced only between two long subbands: at 31 boundaries for a long granule, at
    // one for a mixed one with 2 long subbands, at none for a purely short one.
    const int alias_bounds = std::min(long_sbs, 32);
    // A butterfly reaches 8 lines below the boundary; if these and the lines above are zero, there
    // is nothing to mix.
    for (int sb = 1; sb < alias_bounds && 18 * sb - 8 < n; ++sb) {
        float* a = xr + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const float lo = a[-1 - i], hi = a[i];
            a[-1 - i] = lo * t.alias_cs[i] - hi * t.alias_ca[i];
            a[i] = hi * t.alias_cs[i] + lo * t.alias_ca[i];
        }
        // The mixing makes up to 8 lines above the boundary non-zero, so the bound has to grow
        // with it.
        n = std::max(n, std::min(576, 18 * sb + 8));
    }
    float* ov = d.overlap[ch];
    for (int sb = 0; sb < 32; ++sb) {
        float* x = xr + 18 * sb;
        float* o = ov + 18 * sb;
        // Input lines of this subband that may be non-zero: with n = 40 they are 18, 18, 4 and
        // then 0.
        const int used = std::clamp(n - 18 * sb, 0, 18);
        // Silent input still owes the tail of the previous granule: the overlap goes out and is
        // cleared, which equals a transform of zeros.
        if (used == 0) {
            for (int i = 0; i < 18; ++i) {
                x[i] = o[i];
                o[i] = 0;
            }
        } else if (sb < long_sbs) {
            // The long subbands of a mixed granule take the normal window, not the one indexed by
            // block type 2.
            const int type = shorts ? 0 : g.block_type;
            float in[18];
            std::copy(x, x + 18, in);
            imdct36(in, used, t.block_window[type], x, o);
        } else {
            float in[18];
            std::copy(x, x + 18, in);
            imdct_short(in, x, o);
        }
        // Odd samples of odd subbands change sign, as the synthesis filter bank expects.
        if (sb & 1)
            for (int i = 1; i < 18; i += 2) x[i] = -x[i];
    }
}

} // namespace

// Keeps a frame's main data although the frame is not decoded, since later frames may point back
// into it. A negative n counts as 0 and the copy is bounded by the buffer; the last 511 bytes then
// move to the front.
void stash_main_data(Decoder_State& d, const uint8_t* data, int64_t n) {
    n = std::clamp<int64_t>(n, 0, std::min<int64_t>(4096, main_data_size - d.main_len));
    std::memcpy(d.main_data + d.main_len, data, size_t(n));
    const int total = d.main_len + int(n), keep = std::min(total, reservoir_max);
    std::memmove(d.main_data, d.main_data + total - keep, size_t(keep));
    d.main_len = keep;
}

bool decode_layer3(Mp3_Stream& s, const Mp3_Header& h, int64_t len) {
    Decoder_State& d = s.dec;
    // The header takes 4 bytes, and the CRC word 2 more when present.
    const int head = h.has_crc ? 6 : 4, side = int(side_info_bytes(h));
    if (len < head + side) return false;
    const uint8_t* main = s.frame + head + side;
    const int64_t main_n = len - head - side;
    // The check covers everything up to the end of the side information and comes first, so
    // damaged fields are never used.
    if (h.has_crc && !check_crc(s, len, int64_t(head + side) * 8)) {
        stash_main_data(d, main, main_n);
        return false;
    }
    Bit_Reader br{s.frame, uint64_t(head) * 8};
    // main_data_begin reaches back further than the bytes kept, for instance after a reset: the
    // frame cannot be decoded, but its data can serve the next ones.
    if (!read_side_info(d, h, br) || d.main_data_begin > d.main_len) {
        stash_main_data(d, main, main_n);
        return false;
    }
    const int n = int(std::min<int64_t>(main_n, main_data_size - d.main_len));
    std::memcpy(d.main_data + d.main_len, main, size_t(n));
    const int total = d.main_len + n;
    // Old bytes could lie here; the zeros make reads that overrun the last granule repeatable.
    std::memset(d.main_data + total, 0, main_data_pad);
    const uint64_t end_all = uint64_t(total) * 8;
    // The frame's data starts main_data_begin bytes before its own bytes: with 511 kept and 100
    // asked for, at byte 411.
    Bit_Reader md{d.main_data, uint64_t(d.main_len - d.main_data_begin) * 8};

    const int nch = int(h.channels), ngr = h.lsf ? 1 : 2;
    const bool joint = h.mode == 1 && nch == 2;
    for (int gr = 0; gr < ngr; ++gr) {
        for (int ch = 0; ch < nch; ++ch) {
            const Granule& g = d.gr[gr][ch];
            const uint64_t part2 = md.pos;
            const uint64_t end = std::min(part2 + uint64_t(g.part2_3_length), end_all);
            // A granule that starts behind the data is made silent; the zeroed count lets
            // requantize clear its lines, while the overlap still plays out.
            if (part2 >= end_all) {
                std::memset(d.scalefac_l[ch], 0, sizeof d.scalefac_l[ch]);
                std::memset(d.scalefac_s[ch], 0, sizeof d.scalefac_s[ch]);
                std::fill(d.ix[ch], d.ix[ch] + 576, 0);
                d.nonzero[ch] = 0;
            } else {
                if (!h.lsf) scalefactors_mpeg1(d, gr, ch, md);
                else scalefactors_lsf(d, h, ch, md);
                huffman(d, ch, g, md, end);
            }
            // The next part starts where the declared length says, whatever the Huffman decoder
            // consumed, so one bad granule does not shift the following ones.
            md.pos = part2 + uint64_t(g.part2_3_length);
            ++d.granules[g.block_type];
            d.mixed_granules += g.mixed;
            requantize(d, h, ch, d.gr[gr][ch]);
        }
        // Needs both channels scaled, so it stands outside the channel loop, and works in coded
        // line order, so it must come before hybrid reorders.
        if (joint && (h.mode_extension & 3)) stereo(d, h, gr);
        for (int ch = 0; ch < nch; ++ch) hybrid(d, h, ch, d.gr[gr][ch]);
        for (int slot = 0; slot < 18; ++slot) {
            for (int ch = 0; ch < nch; ++ch) {
                float in[32];
                // Turns subband order into time order: one sample from each of the 32 subbands
                // makes a slot.
                for (int sb = 0; sb < 32; ++sb) in[sb] = d.xr[ch][18 * sb + slot];
                synth_matrix(d.synth[ch], &d.synth_pos[ch], in);
            }
            // Each slot gives 32 samples; granule 1, slot 17 starts at 576 + 544 = 1120 and fills
            // the buffer to its 1152.
            for (int ch = 0; ch < nch; ++ch)
                synth_window(d.synth[ch], d.synth_pos[ch], d.out[ch] + 576 * gr + 32 * slot);
        }
    }
    // The newest 511 bytes are kept whether used or not, because the next frame counts back from
    // the end of this data.
    const int keep = std::min(total, reservoir_max);
    std::memmove(d.main_data, d.main_data + total - keep, size_t(keep));
    d.main_len = keep;
    return true;
}

} // namespace mp3
