// Decoding one MPEG audio frame of a stream: the frame read with its zero padding, the dispatch
// by layer, damaged frames as silence, the CRC-16, Layers I and II, and the synthesis filter
// bank (a 32-point DCT split into two 16-point ones, and the window D[i]). Layer III is
// layer3.cpp. Entry points in media/mp3/mp3.h and media/mp3/frame.h; covered by
// media/mp3/test/decode_test.cpp.
#include <algorithm>
#include <cstring>

#include "media/mp3/dsp.h"
#include "media/mp3/frame.h"
#include "media/mp3/lists.h"
#include "media/mp3/mp3.h"

namespace mp3 {

namespace {

// X[n] = sum in[k] cos(n (2k + 1) pi / (2N)) by halving: the even outputs are the transform of
// the folded sums in[k] + in[N-1-k], the odd ones the pairwise sums of the transform of the
// differences weighted by 1 / (2 cos((2k + 1) pi / (2N))). In vectors of four.
f32x4 reversed(f32x4 v) { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }
// H[n] + H[n + 1] over a run of vectors, H past the end being 0.
f32x4 with_next(f32x4 a, f32x4 b) { return a + __builtin_shufflevector(a, b, 1, 2, 3, 4); }

f32x4 splat(float v) { return f32x4{v, v, v, v}; }

void transpose(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
    const f32x4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
    const f32x4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const f32x4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const f32x4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Four 4-point transforms at once, one in each vector: transposed, each lane is one of them.
void dct4x4(f32x4& a, f32x4& b, f32x4& c, f32x4& d) {
    transpose(a, b, c, d);
    const float* k = tables().dct_coef[3];
    const f32x4 r = splat(0.70710678f);
    const f32x4 g0 = a + d, g1 = b + c;
    const f32x4 h0 = (a - d) * splat(k[0]), h1 = (b - c) * splat(k[1]);
    const f32x4 h_odd = (h0 - h1) * r;
    a = g0 + g1;
    b = h0 + h1 + h_odd;
    c = (g0 - g1) * r;
    d = h_odd;
    transpose(a, b, c, d);
}

// The outputs of a halving step from the two half transforms, n vectors each: the even ones
// G[m], the odd ones H[m] + H[m + 1].
void merge(const f32x4* G, const f32x4* H, int n, f32x4* out) {
    const f32x4 zero = {};
    for (int i = 0; i < n; ++i) {
        const f32x4 odd = with_next(H[i], i + 1 < n ? H[i + 1] : zero);
        out[2 * i] = __builtin_shufflevector(G[i], odd, 0, 4, 1, 5);
        out[2 * i + 1] = __builtin_shufflevector(G[i], odd, 2, 6, 3, 7);
    }
}

// The first half of a halving step over n input vectors: folded sums and weighted differences.
void fold(const f32x4* in, int n, const float* c, f32x4* g, f32x4* h) {
    for (int i = 0; i < n / 2; ++i) {
        const f32x4 back = reversed(in[n - 1 - i]);
        g[i] = in[i] + back;
        h[i] = (in[i] - back) * load4(c + 4 * i);
    }
}

// 16 points in 4 vectors: two 8-point transforms, their four 4-point ones side by side.
void dct16_vec(const f32x4* in, f32x4* out) {
    f32x4 g[2], h[2], a[2], b[2], G[2], H[2];
    fold(in, 4, tables().dct_coef[1], g, h);
    fold(g, 2, tables().dct_coef[2], &a[0], &b[0]);
    fold(h, 2, tables().dct_coef[2], &a[1], &b[1]);
    dct4x4(a[0], b[0], a[1], b[1]);
    merge(&a[0], &b[0], 1, G);
    merge(&a[1], &b[1], 1, H);
    merge(G, H, 2, out);
}

void dct32_vec(const f32x4* in, f32x4* out) {
    f32x4 g[4], h[4], G[4], H[4];
    fold(in, 8, tables().dct_coef[0], g, h);
    dct16_vec(g, G);
    dct16_vec(h, H);
    merge(G, H, 4, out);
}

// The layer I and II allocation table of a frame (0..3: tables a..d, 4: lower sample rates).
int layer2_table(const Mp3_Header& h) {
    if (h.lsf) return 4;
    const int64_t per_channel = h.bitrate / h.channels;
    if ((per_channel >= 56 && per_channel <= 80) || (h.rate == 48000 && per_channel > 55)) return 0;
    if (h.rate == 48000 || per_channel <= 95) return per_channel < 49 && h.rate != 32000 ? 2 : 3;
    return 1;
}

struct Allocation_Table {
    const uint8_t* nbal;
    const int8_t* classes; // [subband][index 0..15]
};

const Allocation_Table allocation_tables[5] = {{lists::l2_nbal_a, lists::l2_quant_class_a},
                                               {lists::l2_nbal_b, lists::l2_quant_class_b},
                                               {lists::l2_nbal_c, lists::l2_quant_class_c},
                                               {lists::l2_nbal_d, lists::l2_quant_class_d},
                                               {lists::l2_nbal_lsf, lists::l2_quant_class_lsf}};

int joint_bound(const Mp3_Header& h) { return h.mode == 1 ? int(4 * (h.mode_extension + 1)) : 32; }

// Layer I: 12 blocks of 32 subband samples per channel. False for a damaged frame.
bool decode_layer1(Mp3_Stream& s, const Mp3_Header& h, int64_t len) {
    const Mp3_Tables& t = tables();
    Decoder_State& d = s.dec;
    const int nch = int(h.channels), bound = std::min(joint_bound(h), 32);
    Bit_Reader br{s.frame, uint64_t(h.has_crc ? 48 : 32)};
    int alloc[2][32] = {}, scale[2][32] = {};
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            alloc[ch][sb] = int(br.read(4));
            if (alloc[ch][sb] == 15) alloc[ch][sb] = 0; // forbidden: not coded
        }
    if (h.has_crc && !check_crc(s, len, int64_t(br.pos))) return false;
    int64_t need = int64_t(br.pos);
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) {
                need += 6;
                if (sb < bound || ch == 0) need += 12 * (alloc[ch][sb] + 1);
            }
    if (need > len * 8) return false;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) scale[ch][sb] = int(br.read(6));
    float in[2][32];
    for (int block = 0; block < 12; ++block) {
        for (int sb = 0; sb < 32; ++sb) {
            float shared = 0;
            for (int ch = 0; ch < nch; ++ch) {
                const int a = alloc[ch][sb];
                if (!a) {
                    in[ch][sb] = 0;
                    continue;
                }
                const int nb = a + 1;
                float v;
                if (sb >= bound && ch == 1) {
                    v = shared;
                } else {
                    const int k = int(br.read(nb));
                    v = float(2 * k - (1 << nb) + 2) / float((1 << nb) - 1);
                    shared = v;
                }
                in[ch][sb] = v * t.l12_scale[scale[ch][sb]];
            }
        }
        for (int ch = 0; ch < nch; ++ch)
            synth(d.synth[ch], &d.synth_pos[ch], in[ch], d.out[ch] + 32 * block);
    }
    return true;
}

// Layer II: 3 x 12 blocks of 32 subband samples per channel. False for a damaged frame.
bool decode_layer2(Mp3_Stream& s, const Mp3_Header& h, int64_t len) {
    const Mp3_Tables& t = tables();
    Decoder_State& d = s.dec;
    const int table = layer2_table(h);
    const Allocation_Table& at = allocation_tables[table];
    const int sblimit = lists::l2_sblimit[table];
    const int nch = int(h.channels), bound = std::min(joint_bound(h), sblimit);
    Bit_Reader br{s.frame, uint64_t(h.has_crc ? 48 : 32)};
    int cls[2][32], scfsi[2][32] = {}, scale[2][32][3] = {};
    for (auto& c : cls)
        for (int& v : c) v = -1;
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (sb >= bound && ch == 1) {
                cls[1][sb] = cls[0][sb];
                continue;
            }
            const int index = int(br.read(at.nbal[sb]));
            cls[ch][sb] = at.classes[sb * 16 + index];
        }
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (cls[ch][sb] >= 0) scfsi[ch][sb] = int(br.read(2));
    if (int64_t(br.pos) > len * 8) return false;
    if (h.has_crc && !check_crc(s, len, int64_t(br.pos))) return false;
    int64_t need = int64_t(br.pos);
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (cls[ch][sb] < 0) continue;
            need += scfsi[ch][sb] == 0 ? 18 : scfsi[ch][sb] == 2 ? 6 : 12;
            if (sb < bound || ch == 0) {
                const int c = cls[ch][sb];
                need += 12 * (lists::l2_quant_grouping[c] ? 1 : 3) * lists::l2_quant_bits[c];
            }
        }
    if (need > len * 8) return false;
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (cls[ch][sb] < 0) continue;
            int* sf = scale[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0:
                for (int i = 0; i < 3; ++i) sf[i] = int(br.read(6));
                break;
            case 1:
                sf[0] = sf[1] = int(br.read(6));
                sf[2] = int(br.read(6));
                break;
            case 2: sf[0] = sf[1] = sf[2] = int(br.read(6)); break;
            default:
                sf[0] = int(br.read(6));
                sf[1] = sf[2] = int(br.read(6));
                break;
            }
        }
    float in[2][3][32];
    for (int gr = 0; gr < 12; ++gr) {
        const int part = gr / 4;
        for (int sb = 0; sb < 32; ++sb) {
            float shared[3] = {};
            for (int ch = 0; ch < nch; ++ch) {
                const int c = sb < sblimit ? cls[ch][sb] : -1;
                if (c < 0) {
                    for (int k = 0; k < 3; ++k) in[ch][k][sb] = 0;
                    continue;
                }
                float v[3];
                if (sb >= bound && ch == 1) {
                    std::copy(shared, shared + 3, v);
                } else {
                    const int steps = lists::l2_quant_levels[c];
                    int code[3];
                    int nb;
                    if (lists::l2_quant_grouping[c]) {
                        int word = int(br.read(lists::l2_quant_bits[c]));
                        for (int& k : code) {
                            k = word % steps;
                            word /= steps;
                        }
                        nb = steps == 3 ? 2 : steps == 5 ? 3 : 4;
                    } else {
                        nb = lists::l2_quant_bits[c];
                        for (int& k : code) k = int(br.read(nb));
                    }
                    const float cc = float(lists::l2_quant_c[c]), dd = float(lists::l2_quant_d[c]);
                    const float unit = 1.0f / float(1 << (nb - 1));
                    for (int k = 0; k < 3; ++k) v[k] = cc * (float(code[k]) * unit - 1.0f + dd);
                    std::copy(v, v + 3, shared);
                }
                const float m = t.l12_scale[scale[ch][sb][part]];
                for (int k = 0; k < 3; ++k) in[ch][k][sb] = v[k] * m;
            }
        }
        for (int ch = 0; ch < nch; ++ch)
            for (int k = 0; k < 3; ++k)
                synth(d.synth[ch], &d.synth_pos[ch], in[ch][k], d.out[ch] + 96 * gr + 32 * k);
    }
    return true;
}

} // namespace

void dct16(const float* in, float* out) {
    f32x4 x[4], y[4];
    for (int i = 0; i < 4; ++i) x[i] = load4(in + 4 * i);
    dct16_vec(x, y);
    for (int i = 0; i < 4; ++i) store4(out + 4 * i, y[i]);
}

// Flattened: the transform's small stages cost more as calls than as code.
[[gnu::flatten]] void synth_matrix(float* ring, int* pos, const float* in) {
    // The 32-point transform X[n] = sum in[k] cos(n (2k + 1) pi / 64).
    f32x4 x[8], X[8];
    for (int i = 0; i < 8; ++i) x[i] = load4(in + 4 * i);
    dct32_vec(x, X);

    // The matrixing's 64 values V[i] = sum in[k] cos((16 + i)(2k + 1) pi / 64) follow from X by
    // the cosine's symmetries: V[0..15] = X[16..31], V[16..47] = 0, -X[31], ..., -X[1],
    // V[48..63] = -X[0..15]. Written twice, as vectors.
    const int p = *pos = (*pos - 64) & (synth_ring - 1);
    float* v = ring + p;
    const f32x4 zero = {};
    for (int j = 0; j < 4; ++j) {
        store4(v + 4 * j, X[4 + j]);
        store4(v + 48 + 4 * j, -X[j]);
    }
    for (int j = 0; j < 8; ++j) {
        // V[16 + 4j + t] = -X[32 - 4j - t], X[32] being 0.
        const f32x4 window =
            __builtin_shufflevector(X[7 - j], j == 0 ? zero : X[8 - j], 1, 2, 3, 4);
        store4(v + 16 + 4 * j, -reversed(window));
    }
    std::memcpy(v + synth_ring, v, 64 * sizeof(float));
}

void synth_window(const float* ring, int pos, float* out) {
    // out[j] = sum over i of V[128 i + j] D[64 i + j] + V[128 i + 96 + j] D[64 i + 32 + j],
    // accumulated over contiguous runs of j.
    const float* v = ring + pos;
    const float* D = tables().synth_window;
    f32x4 sum[8] = {};
    for (int i = 0; i < 8; ++i) {
        const float* a = v + 128 * i;
        const float* b = a + 96;
        const float* da = D + 64 * i;
        const float* db = da + 32;
        for (int q = 0; q < 8; ++q)
            sum[q] += load4(a + 4 * q) * load4(da + 4 * q) + load4(b + 4 * q) * load4(db + 4 * q);
    }
    for (int q = 0; q < 8; ++q) store4(out + 4 * q, sum[q]);
}

void synth(float* ring, int* pos, const float* in, float* out) {
    synth_matrix(ring, pos, in);
    synth_window(ring, *pos, out);
}

void decoder_reset(Decoder_State& d) {
    d.main_len = 0;
    std::memset(d.main_data, 0, sizeof d.main_data);
    std::memset(d.overlap, 0, sizeof d.overlap);
    std::memset(d.synth, 0, sizeof d.synth);
    d.synth_pos[0] = d.synth_pos[1] = 0;
}

bool crc_matches(const uint8_t* f, int64_t length, int64_t end_bit) {
    if (length < 6 || end_bit > length * 8) return false;
    uint32_t crc = 0xFFFF;
    auto feed = [&](uint32_t bit) {
        const uint32_t top = (crc >> 15 & 1) ^ bit;
        crc = (crc << 1) & 0xFFFF;
        if (top) crc ^= 0x8005;
    };
    for (int i = 16; i < 32; ++i) feed(uint32_t(f[i >> 3] >> (7 - (i & 7)) & 1));
    for (int64_t i = 48; i < end_bit; ++i) feed(uint32_t(f[i >> 3] >> (7 - (i & 7)) & 1));
    return crc == base::load_be16(f + 4);
}

bool check_crc(Mp3_Stream& s, int64_t length, int64_t end_bit) {
    if (length < 6 || end_bit > length * 8) return false;
    if (crc_matches(s.frame, length, end_bit)) return true;
    s.frame_crc_failed = true;
    return !s.reject_crc;
}

audio::Error decode_frame(Mp3_Stream& s) {
    if (audio::Error e = next_frame(s); e != audio::Error::None) return e;
    const Mp3_Header& h = s.frame_header;
    const int64_t len = std::min(h.frame_bytes, s.scan.end - s.frame_offset);
    std::memset(s.frame + len, 0, size_t(frame_zero_pad));
    s.frame_crc_failed = false;
    bool ok;
    switch (h.layer) {
    case 1: ok = decode_layer1(s, h, len); break;
    case 2: ok = decode_layer2(s, h, len); break;
    default: ok = decode_layer3(s, h, len); break;
    }
    s.frame_damaged = !ok;
    if (!ok) {
        for (auto& o : s.dec.out) std::fill(o, o + s.buffered_samples, 0.0f);
    }
    return audio::Error::None;
}

} // namespace mp3
