// The SILK layer: per call one frame of every internal channel. The packet's voice-activity and
// redundancy flags, the redundancy frames parsed and dropped, the stereo weights; per channel
// the side information, the excitation pulses (shell coding, extra bits, signs), gains, NLSFs,
// pitch lags and LTP filters, then the excitation through the long- and short-term synthesis
// filters; mid/side to left/right, and each channel resampled to 48 kHz.
// Entry points in media/opus/silk.h; covered by media/opus/test/decode_test.cpp.
#include <cstring>

#include "media/opus/silk.h"
#include "media/opus/silk_fixed.h"
#include "media/opus/tables.h"

namespace opus {

using namespace fx;

namespace {

// Turns the range-coded symbols of one SILK frame per internal channel into interleaved 48 kHz
// samples. At the start of a packet silk_decode sets the rates and reads the flags; it then
// decodes mid before side, since both draw on one range decoder in bitstream order. For each
// channel silk_decode_indices and silk_decode_pulses read symbols, frame_parameters turns the
// indices into a Frame_Control, and synthesise filters the pulses with it. Silk_Channel carries
// gain, lag, NLSF, filter and output history between frames, so frames must be decoded in order.
enum Coding { Independent = 0, Independent_No_Ltp_Scaling = 1, Conditional = 2 };
constexpr int voiced = 2;

// Flat views of the tables for one bandwidth. cb1_q8 and weights_q9 hold order entries per
// first-stage vector, while cb1_icdf holds two tables of vectors entries, the second for voiced
// frames. delta_min_q15 has order + 1 entries, as the distances to both ends of the scale count
// too.
struct Nlsf_Codebook {
    int vectors, order;
    int32_t step_q16;
    const uint8_t* cb1_q8;
    const int16_t* weights_q9;
    const uint8_t* cb1_icdf;
    const uint8_t* select;
    const uint8_t* cb2_icdf;
    const uint8_t* pred_q8;
    const int16_t* delta_min_q15;
};

Nlsf_Codebook codebook(bool wideband) {
    if (wideband)
        return {tab::silk_nlsf_cb_wb_header[0],       tab::silk_nlsf_cb_wb_header[1],
                tab::silk_nlsf_cb_wb_header[2],       &tab::silk_nlsf_cb1_wb_q8[0][0],
                &tab::silk_nlsf_cb1_wght_wb_q9[0][0], &tab::silk_nlsf_cb1_icdf_wb[0][0],
                &tab::silk_nlsf_cb2_select_wb[0][0],  &tab::silk_nlsf_cb2_icdf_wb[0][0],
                &tab::silk_nlsf_pred_wb_q8[0][0],     tab::silk_nlsf_delta_min_wb_q15};
    return {tab::silk_nlsf_cb_nb_mb_header[0],       tab::silk_nlsf_cb_nb_mb_header[1],
            tab::silk_nlsf_cb_nb_mb_header[2],       &tab::silk_nlsf_cb1_nb_mb_q8[0][0],
            &tab::silk_nlsf_cb1_wght_nb_mb_q9[0][0], &tab::silk_nlsf_cb1_icdf_nb_mb[0][0],
            &tab::silk_nlsf_cb2_select_nb_mb[0][0],  &tab::silk_nlsf_cb2_icdf_nb_mb[0][0],
            &tab::silk_nlsf_pred_nb_mb_q8[0][0],     tab::silk_nlsf_delta_min_nb_mb_q15};
}

// Dequantised parameters of one frame. lpc_q12[0] serves subframes 0 and 1, lpc_q12[1] subframes 2
// and 3; pitch and the five LTP taps are per subframe and zero when the frame is not voiced.
struct Frame_Control {
    int pitch[4] = {};
    int32_t gains_q16[4] = {};
    int16_t lpc_q12[2][16] = {};
    int16_t ltp_q14[4 * 5] = {};
    int32_t ltp_scale_q14 = 0;
};

void channel_reset(Silk_Channel& c) {
    c = Silk_Channel{};
    c.first_frame_after_reset = true;
    // Gain 1.0 in Q16: synthesise compares the first subframe's gain with this and rescales its
    // filter state by the ratio.
    c.prev_gain_q16 = 65536;
}

void silk_set_rate(Silk_Channel& c, int fs_khz, int32_t api_hz) {
    c.subframe_length = 5 * fs_khz;
    const int frame_length = c.subframes * c.subframe_length;
    if (c.fs_khz != fs_khz || c.api_hz != api_hz) {
        silk_resampler_setup(c.resampler, fs_khz * 1000);
        c.api_hz = api_hz;
    }
    // The contour table depends on the rate and on the number of subframes, so a change from 10 to
    // 20 ms frames at one rate picks a new table but keeps the signal history.
    if (c.fs_khz != fs_khz || frame_length != c.frame_length) {
        if (fs_khz == 8)
            c.contour_icdf = c.subframes == 4 ? tab::silk_pitch_contour_nb_icdf
                                              : tab::silk_pitch_contour_10_ms_nb_icdf;
        else
            c.contour_icdf = c.subframes == 4 ? tab::silk_pitch_contour_icdf
                                              : tab::silk_pitch_contour_10_ms_icdf;
        // Stored output, filter state and lags count samples of the old rate and mean nothing at
        // the new one, so they are cleared. The low-lag table is chosen to match the factor fs_khz
        // / 2 used for absolute lags in silk_decode_indices.
        if (c.fs_khz != fs_khz) {
            c.ltp_mem_length = 20 * fs_khz;
            c.wideband = fs_khz == 16;
            c.lpc_order = c.wideband ? 16 : 10;
            c.lag_low_icdf = fs_khz == 16   ? tab::silk_uniform8_icdf
                             : fs_khz == 12 ? tab::silk_uniform6_icdf
                                            : tab::silk_uniform4_icdf;
            c.first_frame_after_reset = true;
            c.prev_lag = 100;
            c.last_gain_index = 10;
            c.prev_signal_type = 0;
            std::memset(c.out, 0, sizeof c.out);
            std::memset(c.lpc_q14, 0, sizeof c.lpc_q14);
        }
        c.fs_khz = fs_khz;
        c.frame_length = frame_length;
    }
}

void silk_nlsf_unpack(int16_t* ec_ix, uint8_t* pred_q8, const Nlsf_Codebook& cb, int index) {
    // Each selector byte serves two coefficients: three bits pick a table of 9 symbols and one bit
    // picks a predictor set. For 0x52 the first gets offset 9 and set 0, the second offset 18 and
    // set 1.
    const uint8_t* sel = cb.select + index * cb.order / 2;
    for (int i = 0; i < cb.order; i += 2) {
        const uint8_t e = *sel++;
        ec_ix[i] = int16_t(((e >> 1) & 7) * 9);
        pred_q8[i] = cb.pred_q8[i + (e & 1) * (cb.order - 1)];
        ec_ix[i + 1] = int16_t(((e >> 5) & 7) * 9);
        pred_q8[i + 1] = cb.pred_q8[i + ((e >> 4) & 1) * (cb.order - 1) + 1];
    }
}

// Reads the side information into c.indices in bitstream order; several symbols choose the table
// for later ones, so the reads cannot be reordered. It also moves coded_prev_lag and
// coded_prev_signal_type on, for redundancy frames as well as regular ones.
void silk_decode_indices(Silk_Channel& c, Range_Decoder& rd, int frame, bool lbrr, int coding) {
    Silk_Indices& x = c.indices;
    int ix;
    if (lbrr || c.vad[frame]) ix = range_icdf(rd, tab::silk_type_offset_vad_icdf, 8) + 2;
    else ix = range_icdf(rd, tab::silk_type_offset_no_vad_icdf, 8);
    // ix packs both types: 5 means signal type 2 (voiced) with offset type 1.
    x.signal_type = int8_t(ix >> 1);
    x.offset_type = int8_t(ix & 1);
    if (coding == Conditional) {
        x.gains[0] = int8_t(range_icdf(rd, tab::silk_delta_gain_icdf, 8));
    } else {
        // An absolute gain index comes in two parts, the upper one coded by signal type: 5 and
        // then 2 give 5 * 8 + 2 = 42. Conditional frames carry just a delta to the previous gain.
        x.gains[0] = int8_t(range_icdf(rd, tab::silk_gain_icdf[x.signal_type], 8) << 3);
        x.gains[0] = int8_t(x.gains[0] + range_icdf(rd, tab::silk_uniform8_icdf, 8));
    }
    for (int i = 1; i < c.subframes; ++i)
        x.gains[i] = int8_t(range_icdf(rd, tab::silk_delta_gain_icdf, 8));
    const Nlsf_Codebook cb = codebook(c.wideband);
    x.nlsf[0] = int8_t(range_icdf(rd, cb.cb1_icdf + (x.signal_type >> 1) * cb.vectors, 8));
    int16_t ec_ix[16];
    uint8_t pred_q8[16];
    silk_nlsf_unpack(ec_ix, pred_q8, cb, x.nlsf[0]);
    for (int i = 0; i < cb.order; ++i) {
        ix = range_icdf(rd, cb.cb2_icdf + ec_ix[i], 8);
        // Symbols 0 and 8 are escapes that extend the range of -4 to 4: 8 with an extension of 3
        // gives 7, and 0 with 3 gives -7.
        if (ix == 0) ix -= range_icdf(rd, tab::silk_nlsf_ext_icdf, 8);
        else if (ix == 8) ix += range_icdf(rd, tab::silk_nlsf_ext_icdf, 8);
        x.nlsf[i + 1] = int8_t(ix - 4);
    }
    // 4 stands for no interpolation. Frames of two subframes have no such symbol and use a single
    // filter.
    x.nlsf_interp_q2 =
        c.subframes == 4 ? int8_t(range_icdf(rd, tab::silk_nlsf_interpolation_factor_icdf, 8)) : 4;
    if (x.signal_type == voiced) {
        bool absolute = true;
        if (coding == Conditional && c.coded_prev_signal_type == voiced) {
            // Symbol 0 means that an absolute lag follows; otherwise 9 is no change and 12 is
            // three samples more than the previous coded lag.
            int delta = range_icdf(rd, tab::silk_pitch_delta_icdf, 8);
            if (delta > 0) {
                delta -= 9;
                x.lag = int16_t(c.coded_prev_lag + delta);
                absolute = false;
            }
        }
        if (absolute) {
            // The lag is coded above the minimum that frame_parameters adds. At 16 kHz, 10 and
            // then 3 give 10 * 8 + 3 = 83.
            x.lag = int16_t(range_icdf(rd, tab::silk_pitch_lag_icdf, 8) * (c.fs_khz >> 1));
            x.lag = int16_t(x.lag + range_icdf(rd, c.lag_low_icdf, 8));
        }
        c.coded_prev_lag = x.lag;
        x.contour = int8_t(range_icdf(rd, c.contour_icdf, 8));
        x.per_index = int8_t(range_icdf(rd, tab::silk_ltp_per_index_icdf, 8));
        const uint8_t* ltp_icdf[3] = {tab::silk_ltp_gain_icdf_0, tab::silk_ltp_gain_icdf_1,
                                      tab::silk_ltp_gain_icdf_2};
        for (int k = 0; k < c.subframes; ++k)
            x.ltp_index[k] = int8_t(range_icdf(rd, ltp_icdf[x.per_index], 8));
        // The scale symbol is present only in independent frames; reading it for the other kinds
        // would put the decoder out of step with the stream.
        x.ltp_scale_index =
            coding == Independent ? int8_t(range_icdf(rd, tab::silk_ltpscale_icdf, 8)) : 0;
    }
    c.coded_prev_signal_type = x.signal_type;
    x.seed = int8_t(range_icdf(rd, tab::silk_uniform4_icdf, 8));
}

// Splits p pulses between two halves. Just the left count is coded, as the right one is the
// remainder: 5 with a symbol of 2 gives 2 and 3. With no pulses there is no symbol to read.
void split_pulses(int16_t* a, int16_t* b, Range_Decoder& rd, int p, const uint8_t* table) {
    if (p > 0) {
        a[0] = int16_t(range_icdf(rd, table + tab::silk_shell_code_table_offsets[p], 8));
        b[0] = int16_t(p - a[0]);
    } else {
        a[0] = b[0] = 0;
    }
}

void shell_split_block(int16_t* p0, Range_Decoder& rd, int total) {
    const uint8_t* t0 = tab::silk_shell_code_table0;
    const uint8_t* t1 = tab::silk_shell_code_table1;
    const uint8_t* t2 = tab::silk_shell_code_table2;
    const uint8_t* t3 = tab::silk_shell_code_table3;
    int16_t p3[2], p2[4], p1[8];
    // The 16-sample block is halved down to single samples, depth first and left to right. That is
    // the order of the symbols, so the calls cannot be grouped by level.
    split_pulses(&p3[0], &p3[1], rd, total, t3);
    split_pulses(&p2[0], &p2[1], rd, p3[0], t2);
    split_pulses(&p1[0], &p1[1], rd, p2[0], t1);
    split_pulses(&p0[0], &p0[1], rd, p1[0], t0);
    split_pulses(&p0[2], &p0[3], rd, p1[1], t0);
    split_pulses(&p1[2], &p1[3], rd, p2[1], t1);
    split_pulses(&p0[4], &p0[5], rd, p1[2], t0);
    split_pulses(&p0[6], &p0[7], rd, p1[3], t0);
    split_pulses(&p2[2], &p2[3], rd, p3[1], t2);
    split_pulses(&p1[4], &p1[5], rd, p2[2], t1);
    split_pulses(&p0[8], &p0[9], rd, p1[4], t0);
    split_pulses(&p0[10], &p0[11], rd, p1[5], t0);
    split_pulses(&p1[6], &p1[7], rd, p2[3], t1);
    split_pulses(&p0[12], &p0[13], rd, p1[6], t0);
    split_pulses(&p0[14], &p0[15], rd, p1[7], t0);
}

void silk_decode_pulses(Range_Decoder& rd, int16_t* pulses, int signal_type, int offset_type,
                        int frame_length) {
    const int rate_level = range_icdf(rd, tab::silk_rate_levels_icdf[signal_type >> 1], 8);
    int blocks = frame_length >> 4;
    // 10 ms at 12 kHz is 120 samples, or 7.5 blocks. It is coded as 8 whole blocks, so pulses must
    // have room for 128 entries, more than frame_length.
    if (blocks * 16 < frame_length) ++blocks;
    int sum[20], shifts[20];
    for (int i = 0; i < blocks; ++i) {
        shifts[i] = 0;
        sum[i] = range_icdf(rd, tab::silk_pulses_per_block_icdf[rate_level], 8);
        // 17 is an escape: each one adds a low bit to every sample of the block, and the count is
        // read again. After the tenth, starting the table one entry later removes symbol 17, which
        // bounds the loop.
        while (sum[i] == 17) {
            ++shifts[i];
            sum[i] = range_icdf(rd, tab::silk_pulses_per_block_icdf[9] + (shifts[i] == 10), 8);
        }
    }
    // The counts of the whole frame come first, then the splits, the low bits and the signs, so
    // these loops cannot be merged into one pass per block.
    for (int i = 0; i < blocks; ++i) {
        if (sum[i] > 0) shell_split_block(pulses + 16 * i, rd, sum[i]);
        else std::memset(pulses + 16 * i, 0, 16 * sizeof(int16_t));
    }
    for (int i = 0; i < blocks; ++i) {
        if (shifts[i] == 0) continue;
        int16_t* p = pulses + 16 * i;
        for (int k = 0; k < 16; ++k) {
            int v = p[k];
            // Low bits arrive most significant first: a magnitude of 3 followed by bits 1 and 0
            // becomes 7, then 14.
            for (int j = 0; j < shifts[i]; ++j) v = 2 * v + range_icdf(rd, tab::silk_lsb_icdf, 8);
            p[k] = int16_t(v);
        }
        // Makes the sum nonzero for a block whose count is 0 but whose low bits may have produced
        // pulses, so that the sign loop does not skip it. The low five bits still hold the count.
        sum[i] |= shifts[i] << 5;
    }
    const uint8_t* signs = tab::silk_sign_icdf[offset_type + 2 * signal_type];
    const int sign_blocks = (frame_length + 8) >> 4;
    for (int i = 0; i < sign_blocks; ++i) {
        if (sum[i] <= 0) continue;
        // A two-symbol table built from the signal type, offset type and pulse count, with counts
        // above 6 sharing an entry. Symbol 0 makes the sample negative; a zero sample has no sign
        // symbol.
        const uint8_t icdf[2] = {signs[std::min(sum[i] & 0x1F, 6)], 0};
        int16_t* q = pulses + 16 * i;
        for (int j = 0; j < 16; ++j)
            if (q[j] > 0) q[j] = int16_t(q[j] * (2 * range_icdf(rd, icdf, 8) - 1));
    }
}

void gains_from_indices(int32_t* gains_q16, const int8_t* ind, int8_t* prev, bool conditional,
                        int subframes) {
    for (int k = 0; k < subframes; ++k) {
        int p = *prev;
        if (k == 0 && !conditional) {
            // Even an absolute index may not fall more than 16 steps below the previous gain:
            // after 40, a coded 10 becomes 24.
            p = std::max<int>(ind[k], p - 16);
        } else {
            const int tmp = ind[k] - 4;
            const int threshold = 8 + p;
            // Large rises count double beyond the threshold. From p = 2, index 20 gives tmp = 16
            // against a threshold of 10, so p grows by 32 - 10 = 22 to 24.
            if (tmp > threshold) p += 2 * tmp - threshold;
            else p += tmp;
        }
        p = std::clamp(p, 0, 63);
        *prev = int8_t(p);
        // The index becomes a base-2 logarithm in Q7. The cap of 3967 is one below 31 * 128, which
        // keeps the power of two within int32_t.
        gains_q16[k] = exp2_q7(std::min(mul_w16(1907825, p) + 2090, 3967));
    }
}

// Enforces the minimum distances between neighbouring NLSFs, and from the first and last to 0 and
// 32768. Each pass repairs just the tightest gap, which may narrow another one, so after 20 passes
// a sort and two sweeps settle it.
void space_nlsfs(int16_t* nlsf, const int16_t* delta_min, int l) {
    int loops = 0;
    for (; loops < 20; ++loops) {
        int32_t min_diff = nlsf[0] - delta_min[0];
        int at = 0;
        for (int i = 1; i <= l - 1; ++i) {
            const int32_t diff = nlsf[i] - (nlsf[i - 1] + delta_min[i]);
            if (diff < min_diff) {
                min_diff = diff;
                at = i;
            }
        }
        const int32_t diff = (1 << 15) - (nlsf[l - 1] + delta_min[l]);
        if (diff < min_diff) {
            min_diff = diff;
            at = l;
        }
        if (min_diff >= 0) return;
        if (at == 0) {
            nlsf[0] = delta_min[0];
        } else if (at == l) {
            nlsf[l - 1] = int16_t((1 << 15) - delta_min[l]);
        } else {
            // The pair is spread around its middle, which is limited so that the coefficients
            // below and above still have room for their own minimum distances. With a distance of
            // 10, 1000 and 1001 become 996 and 1006.
            int32_t min_center = 0;
            for (int k = 0; k < at; ++k) min_center += delta_min[k];
            min_center += delta_min[at] >> 1;
            int32_t max_center = 1 << 15;
            for (int k = l; k > at; --k) max_center -= delta_min[k];
            max_center -= delta_min[at] >> 1;
            const int16_t center = int16_t(
                limit(shr_round(int32_t(nlsf[at - 1]) + nlsf[at], 1), min_center, max_center));
            nlsf[at - 1] = int16_t(center - (delta_min[at] >> 1));
            nlsf[at] = int16_t(nlsf[at - 1] + delta_min[at]);
        }
    }
    // Fall back: sort, then push apart from both ends.
    for (int i = 1; i < l; ++i) {
        const int16_t v = nlsf[i];
        int j = i - 1;
        for (; j >= 0 && v < nlsf[j]; --j) nlsf[j + 1] = nlsf[j];
        nlsf[j + 1] = v;
    }
    // The upward sweep raises values that are too close to the one below, saturating so that the
    // sum cannot wrap to a negative value. The downward sweep then pulls back whatever came too
    // near the top.
    nlsf[0] = int16_t(std::max<int>(nlsf[0], delta_min[0]));
    for (int i = 1; i < l; ++i)
        nlsf[i] = int16_t(std::max<int32_t>(nlsf[i], sat16(int32_t(nlsf[i - 1]) + delta_min[i])));
    nlsf[l - 1] = int16_t(std::min<int32_t>(nlsf[l - 1], (1 << 15) - delta_min[l]));
    for (int i = l - 2; i >= 0; --i)
        nlsf[i] = int16_t(std::min<int32_t>(nlsf[i], nlsf[i + 1] - delta_min[i + 1]));
}

void nlsfs_from_indices(int16_t* nlsf, const int8_t* indices, const Nlsf_Codebook& cb) {
    int16_t ec_ix[16];
    uint8_t pred_q8[16];
    silk_nlsf_unpack(ec_ix, pred_q8, cb, indices[0]);
    int16_t res_q10[16];
    int out_q10 = 0;
    // Runs from the last coefficient to the first, because each residual is predicted from the one
    // above it.
    for (int i = cb.order - 1; i >= 0; --i) {
        const int pred_q10 = mul16(out_q10, pred_q8[i]) >> 8;
        out_q10 = indices[i + 1] * 1024;
        // Moves the level about 0.1 (102 in Q10) towards zero: index 2 becomes 2048 - 102 = 1946
        // before scaling by the step.
        if (out_q10 > 0) out_q10 -= 102;
        else if (out_q10 < 0) out_q10 += 102;
        out_q10 = mla_w16(pred_q10, out_q10, cb.step_q16);
        res_q10[i] = int16_t(out_q10);
    }
    const uint8_t* cb1 = cb.cb1_q8 + indices[0] * cb.order;
    const int16_t* w = cb.weights_q9 + indices[0] * cb.order;
    for (int i = 0; i < cb.order; ++i) {
        // Both terms end in Q15: the Q10 residual times 2^14 over a Q9 weight, and the Q8 base
        // vector times 2^7. A larger weight makes the residual's steps finer.
        const int32_t v = (int32_t(res_q10[i]) * 16384) / w[i] + (int32_t(cb1[i]) << 7);
        nlsf[i] = int16_t(std::clamp(v, 0, 32767));
    }
    space_nlsfs(nlsf, cb.delta_min_q15, cb.order);
}

// Dequantises c.indices into fc and moves the channel's gain and NLSF history on, so it must run
// exactly once per frame, after the symbols are read and before synthesise.
void frame_parameters(Silk_Channel& c, Frame_Control& fc, int coding) {
    Silk_Indices& x = c.indices;
    gains_from_indices(fc.gains_q16, x.gains, &c.last_gain_index, coding == Conditional,
                       c.subframes);
    int16_t nlsf[16], nlsf0[16];
    nlsfs_from_indices(nlsf, x.nlsf, codebook(c.wideband));
    silk_nlsf_to_lpc(fc.lpc_q12[1], nlsf, c.lpc_order);
    // After a reset there are no previous NLSFs to interpolate from. The value is changed in the
    // indices themselves because synthesise tests it as well.
    if (c.first_frame_after_reset) x.nlsf_interp_q2 = 4;
    if (x.nlsf_interp_q2 < 4) {
        // The first half of the frame uses a filter between the previous and the current NLSFs:
        // with factor 1, 1000 and 2000 give 1250. This must come before prev_nlsf_q15 is
        // overwritten.
        for (int i = 0; i < c.lpc_order; ++i)
            nlsf0[i] = int16_t(c.prev_nlsf_q15[i] +
                               ((x.nlsf_interp_q2 * (nlsf[i] - c.prev_nlsf_q15[i])) >> 2));
        silk_nlsf_to_lpc(fc.lpc_q12[0], nlsf0, c.lpc_order);
    } else {
        std::memcpy(fc.lpc_q12[0], fc.lpc_q12[1], sizeof(int16_t) * size_t(c.lpc_order));
    }
    std::memcpy(c.prev_nlsf_q15, nlsf, sizeof(int16_t) * size_t(c.lpc_order));
    if (x.signal_type == voiced) {
        const int8_t* lags;
        int size;
        if (c.fs_khz == 8) {
            lags = c.subframes == 4 ? &tab::silk_cb_lags_stage2[0][0]
                                    : &tab::silk_cb_lags_stage2_10_ms[0][0];
            size = c.subframes == 4 ? 11 : 3;
        } else {
            lags = c.subframes == 4 ? &tab::silk_cb_lags_stage3[0][0]
                                    : &tab::silk_cb_lags_stage3_10_ms[0][0];
            size = c.subframes == 4 ? 34 : 12;
        }
        const int min_lag = 2 * c.fs_khz, max_lag = 18 * c.fs_khz;
        const int lag = min_lag + x.lag;
        // The contour adds a small offset per subframe, so the sum has to be limited again. The
        // upper limit also keeps the start index in synthesise from going negative: at 8 kHz it is
        // at least 160 - 144 - 10 - 2 = 4.
        for (int k = 0; k < c.subframes; ++k)
            fc.pitch[k] = std::clamp(lag + lags[k * size + x.contour], min_lag, max_lag);
        const int8_t* vq[3] = {&tab::silk_ltp_gain_vq_0_q7[0][0], &tab::silk_ltp_gain_vq_1_q7[0][0],
                               &tab::silk_ltp_gain_vq_2_q7[0][0]};
        // The tables hold Q7 taps; the factor 128 takes them to Q14.
        for (int k = 0; k < c.subframes; ++k)
            for (int i = 0; i < 5; ++i)
                fc.ltp_q14[k * 5 + i] = int16_t(vq[x.per_index][x.ltp_index[k] * 5 + i] * 128);
        fc.ltp_scale_q14 = tab::silk_ltp_scales_q14[x.ltp_scale_index];
    } else {
        std::memset(fc.pitch, 0, sizeof fc.pitch);
        std::memset(fc.ltp_q14, 0, sizeof fc.ltp_q14);
        x.per_index = 0;
        fc.ltp_scale_q14 = 0;
    }
}

// Subtracts the short-term prediction from the signal, which leaves its residual. Sums may wrap on
// the way, since wrapping cancels out when the total fits, and just the result is saturated. The
// first d outputs lack a full history and are set to zero.
void whiten(int16_t* out, const int16_t* in, const int16_t* b, int len, int d) {
    for (int ix = d; ix < len; ++ix) {
        const int16_t* p = in + ix - 1;
        int32_t acc = mul16(p[0], b[0]);
        for (int j = 1; j < d; ++j) acc = wrap_add(acc, mul16(p[-j], b[j]));
        acc = wrap_sub(int32_t(uint32_t(int32_t(p[1])) << 12), acc);
        out[ix] = int16_t(sat16(shr_round(acc, 12)));
    }
    std::memset(out, 0, sizeof(int16_t) * size_t(d));
}

// Runs the excitation through the long-term and then the short-term filter, one subframe at a
// time. Both filter states are kept divided by the current gain, which is applied on output, so a
// gain change means rescaling the state.
void synthesise(Silk_Channel& c, const Frame_Control& fc, int16_t* xq, const int16_t* pulses) {
    const Silk_Indices& x = c.indices;
    int16_t s_ltp[320];
    int32_t s_ltp_q15[320 + 320];
    int32_t res_q14[80];
    int32_t s_lpc[80 + 16];
    const int32_t offset_q10 =
        tab::silk_quantization_offsets_q10[x.signal_type >> 1][x.offset_type];
    const bool interpolated = x.nlsf_interp_q2 < 4;
    int32_t seed = x.seed;
    for (int i = 0; i < c.frame_length; ++i) {
        // A generator started from the coded seed decides the sign of each excitation sample. The
        // pulse is added to the seed after use, so later signs depend on the pulses before them;
        // skipping a sample would change the rest of the frame.
        seed = wrap_mla(907633515, seed, 196314165);
        int32_t e = int32_t(pulses[i]) * 16384;
        // Pulls nonzero pulses towards zero: a pulse of 1 is 16384 - 1280 = 15104 in Q14 before
        // the offset is added.
        if (e > 0) e -= 80 << 4;
        else if (e < 0) e += 80 << 4;
        e += offset_q10 << 4;
        if (seed < 0) e = -e;
        c.exc_q14[i] = e;
        seed = wrap_add(seed, pulses[i]);
    }
    std::memcpy(s_lpc, c.lpc_q14, sizeof c.lpc_q14);
    const int32_t* exc = c.exc_q14;
    int16_t* out = xq;
    int ltp_idx = c.ltp_mem_length;
    for (int k = 0; k < c.subframes; ++k) {
        const int32_t* res = res_q14;
        const int16_t* a = fc.lpc_q12[k >> 1];
        const int16_t* b = fc.ltp_q14 + k * 5;
        const int32_t gain_q10 = fc.gains_q16[k] >> 6;
        int32_t inv_gain_q31 = inverse_q(fc.gains_q16[k], 47);
        int32_t gain_step_q16 = 1 << 16;
        if (fc.gains_q16[k] != c.prev_gain_q16) {
            // Old gain over new gain in Q16: if the gain doubles, the factor is 32768 and the
            // stored state is halved, which leaves the output level continuous.
            gain_step_q16 = div_q(c.prev_gain_q16, fc.gains_q16[k], 16);
            for (int i = 0; i < 16; ++i) s_lpc[i] = mul_w32(gain_step_q16, s_lpc[i]);
        }
        c.prev_gain_q16 = fc.gains_q16[k];
        if (x.signal_type == voiced) {
            const int lag = fc.pitch[k];
            // The residual history is recomputed from past output at the start of the frame, and
            // again at subframe 2 if the short-term filter changes there. Otherwise the history
            // built by the previous subframes goes on.
            if (k == 0 || (k == 2 && interpolated)) {
                // whiten zeroes its first lpc_order outputs, so starting this early leaves exactly
                // the lag + 2 valid samples that are copied below.
                const int start = c.ltp_mem_length - lag - c.lpc_order - 2;
                // The two subframes just synthesised are appended to the old output, and the
                // shifted window passed to whiten then ends at the newest sample.
                if (k == 2)
                    std::memcpy(c.out + c.ltp_mem_length, xq,
                                sizeof(int16_t) * size_t(2 * c.subframe_length));
                whiten(s_ltp + start, c.out + start + k * c.subframe_length, a,
                       c.ltp_mem_length - start, c.lpc_order);
                // The coded scale weakens the prediction from earlier frames, which limits how far
                // an error in them spreads. A Q14 scale through a 16-bit shift needs the extra
                // shift of 2.
                if (k == 0)
                    inv_gain_q31 = int32_t(uint32_t(mul_w16(inv_gain_q31, fc.ltp_scale_q14)) << 2);
                for (int i = 0; i < lag + 2; ++i)
                    s_ltp_q15[ltp_idx - i - 1] =
                        mul_w16(inv_gain_q31, s_ltp[c.ltp_mem_length - i - 1]);
            } else if (gain_step_q16 != 1 << 16) {
                // The kept history is still in units of the previous gain, so it is rescaled as
                // the short-term state was.
                for (int i = 0; i < lag + 2; ++i)
                    s_ltp_q15[ltp_idx - i - 1] = mul_w32(gain_step_q16, s_ltp_q15[ltp_idx - i - 1]);
            }
            // The five taps are centred on the lag and reach from lag - 2 to lag + 2 samples back,
            // which is why lag + 2 values of history are prepared.
            const int32_t* pred = s_ltp_q15 + ltp_idx - lag + 2;
            for (int i = 0; i < c.subframe_length; ++i) {
                // Starting at 2 offsets the downward rounding of the five truncated products;
                // lpc_order >> 1 does the same for the short-term filter.
                int32_t p = 2;
                p = mla_w16(p, pred[0], b[0]);
                p = mla_w16(p, pred[-1], b[1]);
                p = mla_w16(p, pred[-2], b[2]);
                p = mla_w16(p, pred[-3], b[3]);
                p = mla_w16(p, pred[-4], b[4]);
                ++pred;
                res_q14[i] = exc[i] + int32_t(uint32_t(p) << 1);
                // The new sample joins the history at once. The shortest lag is 16 samples, so the
                // taps read entries that are already written.
                s_ltp_q15[ltp_idx++] = int32_t(uint32_t(res_q14[i]) << 1);
            }
        } else {
            res = exc;
        }
        for (int i = 0; i < c.subframe_length; ++i) {
            int32_t p = c.lpc_order >> 1;
            for (int j = 0; j < c.lpc_order; ++j) p = mla_w16(p, s_lpc[16 + i - 1 - j], a[j]);
            s_lpc[16 + i] = add_sat(res[i], shl_sat(p, 4));
            out[i] = int16_t(sat16(shr_round(mul_w32(s_lpc[16 + i], gain_q10), 8)));
        }
        // The last 16 results become the history of the next subframe. A subframe has at least 40
        // samples, so source and target do not overlap.
        std::memcpy(s_lpc, s_lpc + c.subframe_length, 16 * sizeof(int32_t));
        exc += c.subframe_length;
        out += c.subframe_length;
    }
    std::memcpy(c.lpc_q14, s_lpc, sizeof c.lpc_q14);
}

void silk_decode_frame(Silk_Channel& c, Range_Decoder& rd, int16_t* out, int coding) {
    int16_t pulses[336];
    Frame_Control fc;
    silk_decode_indices(c, rd, c.frames_decoded, false, coding);
    silk_decode_pulses(rd, pulses, c.indices.signal_type, c.indices.offset_type, c.frame_length);
    frame_parameters(c, fc, coding);
    synthesise(c, fc, out, pulses);
    c.prev_signal_type = c.indices.signal_type;
    c.first_frame_after_reset = false;
    // c.out holds the latest 20 ms for the next frame's long-term prediction. A 20 ms frame
    // replaces it whole (keep is 0), a 10 ms frame shifts half of it down. This has to follow
    // synthesise, which reads the old contents.
    const int keep = c.ltp_mem_length - c.frame_length;
    std::memmove(c.out, c.out + c.frame_length, sizeof(int16_t) * size_t(keep));
    std::memcpy(c.out + keep, out, sizeof(int16_t) * size_t(c.frame_length));
    c.prev_lag = fc.pitch[c.subframes - 1];
}

void silk_stereo_pred(Range_Decoder& rd, int32_t* pred_q13) {
    int n = range_icdf(rd, tab::silk_stereo_pred_joint_icdf, 8);
    int ix[2][3];
    // One symbol holds the coarse index of both predictors: 13 gives 2 and 3.
    ix[0][2] = n / 5;
    ix[1][2] = n - 5 * ix[0][2];
    for (n = 0; n < 2; ++n) {
        ix[n][0] = range_icdf(rd, tab::silk_uniform3_icdf, 8);
        ix[n][1] = range_icdf(rd, tab::silk_uniform5_icdf, 8);
    }
    for (n = 0; n < 2; ++n) {
        ix[n][0] += 3 * ix[n][2];
        const int32_t low = tab::silk_stereo_pred_quant_q13[ix[n][0]];
        // 6554 is about 0.1 in Q16, so step is a tenth of the table interval and the odd factors 1
        // to 9 land on the middles of its five equal parts.
        const int32_t step = mul_w16(tab::silk_stereo_pred_quant_q13[ix[n][0] + 1] - low, 6554);
        pred_q13[n] = low + mul16(step, 2 * ix[n][1] + 1);
    }
    pred_q13[0] -= pred_q13[1];
}

void mid_side_to_left_right(Silk_Decoder& d, int16_t* x1, int16_t* x2, const int32_t* pred_q13,
                            int fs_khz, int n_samples) {
    // Each buffer starts with two free places for the end of the previous frame, as the smoothing
    // filter needs a sample on both sides. The result lies at index 1 onwards, one sample late.
    std::memcpy(x1, d.mid, 2 * sizeof(int16_t));
    std::memcpy(x2, d.side, 2 * sizeof(int16_t));
    std::memcpy(d.mid, x1 + n_samples, 2 * sizeof(int16_t));
    std::memcpy(d.side, x2 + n_samples, 2 * sizeof(int16_t));
    int32_t pred0 = d.pred_prev_q13[0], pred1 = d.pred_prev_q13[1];
    // The predictors glide to their new values over 8 ms to avoid a jump. At 16 kHz that is 128
    // samples, and a difference of 1280 gives steps of 10; the exact target is set afterwards
    // because the steps are rounded.
    const int interp = 8 * fs_khz;
    const int32_t denom_q16 = (1 << 16) / interp;
    const int32_t delta0 = shr_round(mul16(pred_q13[0] - d.pred_prev_q13[0], denom_q16), 16);
    const int32_t delta1 = shr_round(mul16(pred_q13[1] - d.pred_prev_q13[1], denom_q16), 16);
    for (int n = 0; n < n_samples; ++n) {
        if (n < interp) {
            pred0 += delta0;
            pred1 += delta1;
        } else if (n == interp) {
            pred0 = pred_q13[0];
            pred1 = pred_q13[1];
        }
        // Mid smoothed with weights 1, 2, 1 predicts part of the side signal through pred0, and
        // unsmoothed mid another part through pred1. Both products come out in Q8, like the coded
        // side.
        int32_t sum = (int32_t(x1[n]) + x1[n + 2] + 2 * int32_t(x1[n + 1])) * 512;
        sum = mla_w16(int32_t(x2[n + 1]) * 256, sum, pred0);
        sum = mla_w16(sum, int32_t(x1[n + 1]) * 2048, pred1);
        x2[n + 1] = int16_t(sat16(shr_round(sum, 8)));
    }
    d.pred_prev_q13[0] = int16_t(pred_q13[0]);
    d.pred_prev_q13[1] = int16_t(pred_q13[1]);
    // Needs its own loop: the prediction above reads the neighbours of each mid sample, which must
    // not have been turned into left yet.
    for (int n = 0; n < n_samples; ++n) {
        const int32_t sum = int32_t(x1[n + 1]) + x2[n + 1];
        const int32_t diff = int32_t(x1[n + 1]) - x2[n + 1];
        x1[n + 1] = int16_t(sat16(sum));
        x2[n + 1] = int16_t(sat16(diff));
    }
}

} // namespace

void silk_init(Silk_Decoder& d, int api_channels) {
    d = Silk_Decoder{};
    channel_reset(d.channel[0]);
    channel_reset(d.channel[1]);
    d.api_channels = api_channels;
}

// Clears the signal history but, unlike silk_init, keeps the channel counts and the packet
// settings in d.
void silk_reset(Silk_Decoder& d) {
    channel_reset(d.channel[0]);
    channel_reset(d.channel[1]);
    std::memset(d.pred_prev_q13, 0, sizeof d.pred_prev_q13);
    std::memset(d.mid, 0, sizeof d.mid);
    std::memset(d.side, 0, sizeof d.side);
    d.prev_mid_only = false;
}

// Decodes the next frame of a packet; first_frame must be true for its first one, and
// internal_channels, internal_rate and payload_ms must be set by then. Gives false for a duration
// or rate outside the cases below, leaving *samples unset. Otherwise out gets api_channels
// interleaved channels.
bool silk_decode(Silk_Decoder& d, bool first_frame, Range_Decoder& rd, int* samples, int16_t* out) {
    Silk_Channel* ch = d.channel;
    const int internal = d.internal_channels, api = d.api_channels;
    if (first_frame)
        for (int n = 0; n < internal; ++n) ch[n].frames_decoded = 0;
    if (internal > d.prev_internal_channels) channel_reset(ch[1]);
    // Must be worked out here, before silk_set_rate changes fs_khz and prev_internal_channels is
    // overwritten.
    const bool stereo_to_mono =
        internal == 1 && d.prev_internal_channels == 2 && d.internal_rate == 1000 * ch[0].fs_khz;
    if (ch[0].frames_decoded == 0) {
        for (int n = 0; n < internal; ++n) {
            switch (d.payload_ms) {
            case 10: ch[n].frames_per_packet = 1, ch[n].subframes = 2; break;
            case 20: ch[n].frames_per_packet = 1, ch[n].subframes = 4; break;
            case 40: ch[n].frames_per_packet = 2, ch[n].subframes = 4; break;
            case 60: ch[n].frames_per_packet = 3, ch[n].subframes = 4; break;
            default: return false;
            }
            // Hz to kHz by shift: 12000 >> 10 is 11, plus 1 gives 12; 8000 and 16000 likewise give
            // 8 and 16.
            const int khz = (d.internal_rate >> 10) + 1;
            if (khz != 8 && khz != 12 && khz != 16) return false;
            silk_set_rate(ch[n], khz, 48000);
        }
    }
    // When stereo begins, the side history is out of date and the right output has so far equalled
    // the left. Copying the left resampler lets the right channel continue without a jump.
    if (api == 2 && internal == 2 && (d.prev_api_channels == 1 || d.prev_internal_channels == 1)) {
        std::memset(d.pred_prev_q13, 0, sizeof d.pred_prev_q13);
        std::memset(d.side, 0, sizeof d.side);
        ch[1].resampler = ch[0].resampler;
    }
    d.prev_api_channels = api;
    d.prev_internal_channels = internal;

    if (ch[0].frames_decoded == 0) {
        for (int n = 0; n < internal; ++n) {
            for (int i = 0; i < ch[n].frames_per_packet; ++i) ch[n].vad[i] = range_bit_logp(rd, 1);
            ch[n].lbrr = range_bit_logp(rd, 1);
        }
        for (int n = 0; n < internal; ++n) {
            std::memset(ch[n].lbrr_flags, 0, sizeof ch[n].lbrr_flags);
            if (!ch[n].lbrr) continue;
            if (ch[n].frames_per_packet == 1) {
                ch[n].lbrr_flags[0] = 1;
            } else {
                const uint8_t* icdf = ch[n].frames_per_packet == 2 ? tab::silk_lbrr_flags_2_icdf
                                                                   : tab::silk_lbrr_flags_3_icdf;
                // The symbol plus one is a bit mask over the frames, so at least one is set:
                // symbol 4 gives 5, frames 0 and 2.
                const int symbol = range_icdf(rd, icdf, 8) + 1;
                for (int i = 0; i < ch[n].frames_per_packet; ++i)
                    ch[n].lbrr_flags[i] = (symbol >> i) & 1;
            }
        }
        // The redundancy frames: parsed to reach the regular ones, then dropped.
        for (int i = 0; i < ch[0].frames_per_packet; ++i) {
            for (int n = 0; n < internal; ++n) {
                if (!ch[n].lbrr_flags[i]) continue;
                if (n == 0 && internal == 2) {
                    int32_t pred[2];
                    silk_stereo_pred(rd, pred);
                    // The mid-only flag exists just when side has no redundancy frame here. Its
                    // value is unused, but it must be read to reach the next symbol.
                    if (!ch[1].lbrr_flags[i])
                        range_icdf(rd, tab::silk_stereo_only_code_mid_icdf, 8);
                }
                const int coding = i > 0 && ch[n].lbrr_flags[i - 1] ? Conditional : Independent;
                silk_decode_indices(ch[n], rd, i, true, coding);
                int16_t pulses[336];
                silk_decode_pulses(rd, pulses, ch[n].indices.signal_type, ch[n].indices.offset_type,
                                   ch[n].frame_length);
            }
        }
    }
    int32_t pred_q13[2] = {0, 0};
    bool mid_only = false;
    if (internal == 2) {
        silk_stereo_pred(rd, pred_q13);
        // With voice activity in side there is no flag, and side is coded.
        if (ch[1].vad[ch[0].frames_decoded] == 0)
            mid_only = range_icdf(rd, tab::silk_stereo_only_code_mid_icdf, 8) != 0;
    }
    // Side was skipped in the previous frame, so its output and filter history no longer join up
    // with what follows. Starting from zero avoids predicting from old samples.
    if (internal == 2 && !mid_only && d.prev_mid_only) {
        std::memset(ch[1].out, 0, sizeof ch[1].out);
        std::memset(ch[1].lpc_q14, 0, sizeof ch[1].lpc_q14);
        ch[1].prev_lag = 100;
        ch[1].last_gain_index = 10;
        ch[1].prev_signal_type = 0;
        ch[1].first_frame_after_reset = true;
    }
    // Two samples of history before each channel's frame.
    int16_t buf[2][320 + 2];
    const int n_dec = ch[0].frame_length;
    for (int n = 0; n < internal; ++n) {
        if (n == 0 || !mid_only) {
            // Mid has already advanced its counter when side gets here, so subtracting n gives the
            // same frame index for both.
            const int frame_index = ch[0].frames_decoded - n;
            int coding;
            // The first frame of a packet cannot lean on an earlier one. Side after a mid-only
            // frame has no preceding gain or lag to build on, so it is coded absolutely too, but
            // without the scale symbol.
            if (frame_index <= 0) coding = Independent;
            else if (n > 0 && d.prev_mid_only) coding = Independent_No_Ltp_Scaling;
            else coding = Conditional;
            silk_decode_frame(ch[n], rd, buf[n] + 2, coding);
        } else {
            std::memset(buf[n] + 2, 0, sizeof(int16_t) * size_t(n_dec));
        }
        ++ch[n].frames_decoded;
    }
    if (api == 2 && internal == 2) {
        mid_side_to_left_right(d, buf[0], buf[1], pred_q13, ch[0].fs_khz, n_dec);
    } else {
        // Mono goes through the same two-sample history, so it has the same one-sample delay as
        // stereo and a switch between them keeps the timing.
        std::memcpy(buf[0], d.mid, 2 * sizeof(int16_t));
        std::memcpy(d.mid, buf[0] + n_dec, 2 * sizeof(int16_t));
    }
    // 20 ms at 16 kHz is 320 samples and gives 320 * 48 / 16 = 960, the size of resampled.
    const int n_out = n_dec * 48 / ch[0].fs_khz;
    int16_t resampled[960];
    for (int n = 0; n < std::min(api, internal); ++n) {
        silk_resample(ch[n].resampler, resampled, buf[n] + 1, n_dec);
        for (int i = 0; i < n_out; ++i) out[i * api + n] = resampled[i];
    }
    if (api == 2 && internal == 1) {
        if (stereo_to_mono) {
            // On the first mono frame after stereo the right resampler still holds right-channel
            // history. Running mid through it gives a smooth transition; later frames just copy
            // the left output.
            silk_resample(ch[1].resampler, resampled, buf[0] + 1, n_dec);
            for (int i = 0; i < n_out; ++i) out[2 * i + 1] = resampled[i];
        } else {
            for (int i = 0; i < n_out; ++i) out[2 * i + 1] = out[2 * i];
        }
    }
    d.prev_mid_only = mid_only;
    *samples = n_out;
    return true;
}

} // namespace opus
