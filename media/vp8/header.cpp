// The frame header at the start of the first partition: segmentation, loop-filter settings,
// the token partitions, quantisers turned into per-segment factors, reference refresh decisions
// and probability updates. Entry points: key_frame_reset, parse_header.
// Covered by media/vp8/test/frame_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "media/vp8/internal.h"

namespace vp8 {

// Clears what persists from frame to frame, so a key frame does not depend on earlier ones. It
// must run before parse_header, which applies the frame's own updates on top of these defaults.
void key_frame_reset(Decoder& d) {
    std::memcpy(d.probs.coeff, default_coeff_prob, sizeof d.probs.coeff);
    std::memcpy(d.probs.y_mode, default_y_mode_prob, sizeof d.probs.y_mode);
    std::memcpy(d.probs.uv_mode, default_uv_mode_prob, sizeof d.probs.uv_mode);
    std::memcpy(d.probs.mv, default_mv_prob, sizeof d.probs.mv);
    d.segment_absolute = false;
    for (int i = 0; i < 4; ++i) {
        d.segment_quant[i] = d.segment_filter_level[i] = 0;
        d.ref_filter_deltas[i] = d.mode_filter_deltas[i] = 0;
    }
    d.sign_bias_golden = d.sign_bias_altref = false;
}

namespace {

int64_t clamp_q(int64_t q) { return q < 0 ? 0 : q > 127 ? 127 : q; }

// Builds six factors for each of the four segments, which are all equal when segmentation is off.
// A segment's value replaces the base index or is added to it: with base 60, a value of -10 gives
// 50 when relative and 0, after clamping, when absolute. The index is clamped before the deltas
// are added and again after, so 120 with a delta of 15 reads entry 127.
void dequant_compute(Decoder& d, int64_t base, const int64_t delta[5]) {
    const int64_t ydc = delta[0], y2dc = delta[1], y2ac = delta[2], uvdc = delta[3],
                  uvac = delta[4];
    for (int s = 0; s < 4; ++s) {
        int64_t q = base;
        if (d.segmentation_enabled) q = d.segment_quant[s] + (d.segment_absolute ? 0 : base);
        q = clamp_q(q);
        int32_t* f = d.dequant[s];
        f[0] = dc_qlookup[clamp_q(q + ydc)];
        f[1] = ac_qlookup[q];
        f[2] = 2 * dc_qlookup[clamp_q(q + y2dc)];
        // Integer arithmetic truncates: a table entry of 4 gives 620 / 100 = 6, which the floor
        // then raises to 8.
        f[3] = ac_qlookup[clamp_q(q + y2ac)] * 155 / 100;
        if (f[3] < 8) f[3] = 8;
        f[4] = dc_qlookup[clamp_q(q + uvdc)];
        if (f[4] > 132) f[4] = 132;
        f[5] = ac_qlookup[clamp_q(q + uvac)];
    }
}

} // namespace

// Reads fields strictly in bitstream order, since each decision depends on the decoder state left
// by the one before. The caller has checked that first_size fits within count. The refusals all
// come from the partition table, before any probability is changed.
bool parse_header(Decoder& d, const uint8_t* bytes, int64_t count, int64_t first_size, Refresh& r) {
    Bool_Decoder& b = d.first_partition;
    if (d.key_frame) {
        // Both values are unused, but the bits must be consumed to keep the following fields
        // aligned.
        b.bit(128); // colour space
        b.bit(128); // clamping type: reconstruction always saturates
    }
    d.segmentation_enabled = b.bit(128);
    d.update_segment_map = false;
    d.segment_data_sent = false;
    if (d.segmentation_enabled) {
        d.update_segment_map = b.bit(128);
        if (b.bit(128)) { // segment feature data
            d.segment_data_sent = true;
            d.segment_absolute = b.bit(128);
            // A value whose flag is clear becomes 0 here, unlike the filter deltas below, which
            // keep their old value. When no feature data is sent, the values of earlier frames
            // stay in force.
            for (int64_t& q : d.segment_quant) q = b.signed_value(7);
            for (int64_t& f : d.segment_filter_level) f = b.signed_value(6);
        }
        if (d.update_segment_map)
            for (uint8_t& p : d.segment_tree_probs) p = b.bit(128) ? uint8_t(b.literal(8)) : 255;
    }
    d.filter_type = uint8_t(b.bit(128));
    d.filter_level = b.literal(6);
    d.sharpness = b.literal(3);
    d.filter_deltas_enabled = b.bit(128);
    if (d.filter_deltas_enabled && b.bit(128)) {
        // Each delta: an update flag, then 6 bits of magnitude and a sign; a delta not updated
        // keeps its value.
        for (int64_t* deltas : {d.ref_filter_deltas, d.mode_filter_deltas})
            for (int i = 0; i < 4; ++i)
                if (b.bit(128)) {
                    const int64_t v = b.literal(6);
                    deltas[i] = b.bit(128) ? -v : v;
                }
    }

    d.partition_count = int64_t(1) << b.literal(2);
    const uint8_t* sizes = bytes + first_size;
    const uint8_t* end = bytes + count;
    // The last partition has no size entry and takes whatever remains: four partitions need a
    // 9-byte table, followed by three partitions of stated size and the rest. A size may be 0, but
    // one reaching past the frame refuses it.
    const int64_t table = 3 * (d.partition_count - 1);
    if (end - sizes < table) return false;
    const uint8_t* part = sizes + table;
    for (int64_t i = 0; i < d.partition_count; ++i) {
        int64_t size = end - part;
        if (i < d.partition_count - 1) {
            size = base::load_le24(sizes + 3 * i);
            if (size > end - part) return false;
        }
        bool_init(d.token_partitions[i], part, size);
        part += size;
    }

    const int64_t base = b.literal(7);
    int64_t delta[5];
    for (int64_t& v : delta) v = b.signed_value(4);
    dequant_compute(d, base, delta);

    if (d.key_frame) {
        r.refresh_last = r.refresh_golden = r.refresh_altref = true;
        r.copy_to_golden = r.copy_to_altref = 0;
    } else {
        r.refresh_golden = b.bit(128);
        r.refresh_altref = b.bit(128);
        // The copy field is present in the stream only when the buffer is not refreshed, so
        // reading it unconditionally would shift everything after it.
        r.copy_to_golden = r.refresh_golden ? 0 : b.literal(2);
        r.copy_to_altref = r.refresh_altref ? 0 : b.literal(2);
        d.sign_bias_golden = b.bit(128);
        d.sign_bias_altref = b.bit(128);
    }
    r.refresh_entropy_probs = b.bit(128);
    // Must come before the first probability update below. decode_frame puts this copy back after
    // decoding, so the updates then last for this frame alone.
    if (!r.refresh_entropy_probs) d.saved_probs = d.probs;
    if (!d.key_frame) r.refresh_last = b.bit(128);

    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 3; ++k)
                for (int t = 0; t < 11; ++t)
                    if (b.bit(coeff_update_prob[i][j][k][t]))
                        d.probs.coeff[i][j][k][t] = uint8_t(b.literal(8));
    // Expands the per-band probabilities into one set per coefficient position, sparing a band
    // lookup for each. It follows the updates and runs for every frame, so it also picks up
    // probabilities restored after the previous one.
    for (int i = 0; i < 4; ++i)
        for (int n = 0; n < 17; ++n)
            std::memcpy(d.position_probs[i][n], d.probs.coeff[i][coeff_bands[n]],
                        sizeof d.position_probs[i][n]);

    d.mb_no_coeff_skip = b.bit(128);
    d.prob_skip_false = d.mb_no_coeff_skip ? uint8_t(b.literal(8)) : 0;
    if (d.key_frame) return true;

    d.prob_intra = uint8_t(b.literal(8));
    d.prob_last = uint8_t(b.literal(8));
    d.prob_golden = uint8_t(b.literal(8));
    if (b.bit(128))
        for (uint8_t& p : d.probs.y_mode) p = uint8_t(b.literal(8));
    if (b.bit(128))
        for (uint8_t& p : d.probs.uv_mode) p = uint8_t(b.literal(8));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 19; ++i)
            if (b.bit(mv_update_prob[c][i])) {
                // Seven bits are sent and doubled, so 5 becomes 10, while 0 becomes 1 to keep the
                // stored probability nonzero.
                const uint32_t p = b.literal(7);
                d.probs.mv[c][i] = p ? uint8_t(p << 1) : 1;
            }
    return true;
}

} // namespace vp8
