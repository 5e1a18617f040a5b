// Test-only VP8 writing: the boolean entropy encoder (the inverse of the decoder's decisions)
// and a frame writer that puts together the frame tag, a key frame's start code and size, a
// first partition with the header the test describes and the macroblocks it writes, and the
// token partitions. Used by the frame, modes, tokens and hostile-input tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/vp8/internal.h"

namespace vp8_test {

struct Bool_Encoder {
    std::vector<uint8_t> out;
    uint32_t range = 255, bottom = 0;
    int bit_count = 24;

    void carry() {
        for (size_t i = out.size(); i-- > 0;) {
            if (out[i] != 255) {
                ++out[i];
                return;
            }
            out[i] = 0;
        }
    }
    void put(int prob, bool bit) {
        const uint32_t split = 1 + (((range - 1) * uint32_t(prob)) >> 8);
        if (bit) {
            bottom += split;
            range -= split;
        } else {
            range = split;
        }
        while (range < 128) {
            range <<= 1;
            if (bottom & (1u << 31)) carry();
            bottom <<= 1;
            if (!--bit_count) {
                out.push_back(uint8_t(bottom >> 24));
                bottom &= (1 << 24) - 1;
                bit_count = 8;
            }
        }
    }
    void literal(uint32_t v, int n) {
        while (n--) put(128, v >> n & 1);
    }
    // A flag, then (when not zero) the magnitude in n bits and the sign.
    void signed_value(int v, int n) {
        put(128, v != 0);
        if (!v) return;
        literal(uint32_t(v < 0 ? -v : v), n);
        put(128, v < 0);
    }
    // The leaf `value` of a tree read by Bool_Decoder::tree.
    void tree(const int8_t* t, const uint8_t* probs, int value) {
        // Find the path to the leaf by searching the tree from the root.
        std::vector<std::pair<int, bool>> path;
        std::function<bool(int)> find = [&](int i) {
            for (int b = 0; b < 2; ++b) {
                path.push_back({i, b == 1});
                const int next = t[i + b];
                if (next <= 0 ? -next == value : find(next)) return true;
                path.pop_back();
            }
            return false;
        };
        find(0);
        for (auto [node, bit] : path) put(probs[node >> 1], bit);
    }
    // Flushes the coder: the bytes written so far stand for every decision put.
    std::vector<uint8_t> finish() {
        for (int i = 0; i < 32; ++i) put(128, false);
        return out;
    }
};

// A frame's header fields as written, in the decoder's terms.
struct Header {
    bool key = true;
    int version = 0;
    bool show = true;
    int width = 16, height = 16;
    int color_space = 0, clamping = 0;
    bool segmentation = false, update_map = false, update_data = false, segment_absolute = false;
    int segment_quant[4] = {}, segment_filter[4] = {};
    int tree_probs[3] = {-1, -1, -1}; // -1: not sent (255)
    int filter_type = 0, filter_level = 0, sharpness = 0;
    bool deltas = false, delta_update = false;
    int ref_deltas[4] = {}, mode_deltas[4] = {};
    bool delta_sent[8] = {}; // which of the 8 deltas the update sends
    int partitions_log2 = 0;
    int q_index = 4;
    int q_deltas[5] = {};
    bool refresh_golden = false, refresh_altref = false;
    int copy_golden = 0, copy_altref = 0;
    bool bias_golden = false, bias_altref = false;
    bool refresh_entropy = true, refresh_last = true;
    // Coefficient probability updates: (block type, band, context, node, value).
    std::vector<std::array<int, 5>> coeff_updates;
    bool skip_enabled = true;
    int skip_prob = 128;
    int prob_intra = 128, prob_last = 128, prob_golden = 128;
    std::vector<int> y_mode_probs, uv_mode_probs; // sent when not empty
    // Motion-vector probability updates: (component, index, 7-bit value).
    std::vector<std::array<int, 3>> mv_updates;
};

// The header bits, from segmentation to the last probability update.
inline void write_header(Bool_Encoder& e, const Header& h) {
    if (h.key) {
        e.literal(uint32_t(h.color_space), 1);
        e.literal(uint32_t(h.clamping), 1);
    }
    e.put(128, h.segmentation);
    if (h.segmentation) {
        e.put(128, h.update_map);
        e.put(128, h.update_data);
        if (h.update_data) {
            e.put(128, h.segment_absolute);
            for (int q : h.segment_quant) e.signed_value(q, 7);
            for (int f : h.segment_filter) e.signed_value(f, 6);
        }
        if (h.update_map)
            for (int p : h.tree_probs) {
                e.put(128, p >= 0);
                if (p >= 0) e.literal(uint32_t(p), 8);
            }
    }
    e.literal(uint32_t(h.filter_type), 1);
    e.literal(uint32_t(h.filter_level), 6);
    e.literal(uint32_t(h.sharpness), 3);
    e.put(128, h.deltas);
    if (h.deltas) {
        e.put(128, h.delta_update);
        if (h.delta_update)
            for (int i = 0; i < 8; ++i) {
                e.put(128, h.delta_sent[i]);
                if (!h.delta_sent[i]) continue;
                const int v = i < 4 ? h.ref_deltas[i] : h.mode_deltas[i - 4];
                e.literal(uint32_t(v < 0 ? -v : v), 6);
                e.put(128, v < 0);
            }
    }
    e.literal(uint32_t(h.partitions_log2), 2);
    e.literal(uint32_t(h.q_index), 7);
    for (int d : h.q_deltas) e.signed_value(d, 4);
    if (!h.key) {
        e.put(128, h.refresh_golden);
        e.put(128, h.refresh_altref);
        if (!h.refresh_golden) e.literal(uint32_t(h.copy_golden), 2);
        if (!h.refresh_altref) e.literal(uint32_t(h.copy_altref), 2);
        e.put(128, h.bias_golden);
        e.put(128, h.bias_altref);
    }
    e.put(128, h.refresh_entropy);
    if (!h.key) e.put(128, h.refresh_last);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 8; ++j)
            for (int k = 0; k < 3; ++k)
                for (int t = 0; t < 11; ++t) {
                    int value = -1;
                    for (const auto& u : h.coeff_updates)
                        if (u[0] == i && u[1] == j && u[2] == k && u[3] == t) value = u[4];
                    e.put(vp8::coeff_update_prob[i][j][k][t], value >= 0);
                    if (value >= 0) e.literal(uint32_t(value), 8);
                }
    e.put(128, h.skip_enabled);
    if (h.skip_enabled) e.literal(uint32_t(h.skip_prob), 8);
    if (h.key) return;
    e.literal(uint32_t(h.prob_intra), 8);
    e.literal(uint32_t(h.prob_last), 8);
    e.literal(uint32_t(h.prob_golden), 8);
    e.put(128, !h.y_mode_probs.empty());
    for (int p : h.y_mode_probs) e.literal(uint32_t(p), 8);
    e.put(128, !h.uv_mode_probs.empty());
    for (int p : h.uv_mode_probs) e.literal(uint32_t(p), 8);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 19; ++i) {
            int value = -1;
            for (const auto& u : h.mv_updates)
                if (u[0] == c && u[1] == i) value = u[2];
            e.put(vp8::mv_update_prob[c][i], value >= 0);
            if (value >= 0) e.literal(uint32_t(value), 7);
        }
}

// Writes macroblock (row, col)'s modes into the first partition and its tokens into its row's
// token partition.
using Mb_Writer = std::function<void(Bool_Encoder& modes, Bool_Encoder& tokens, int row, int col)>;

// The probabilities of the segment tree as the header sends them.
inline std::array<uint8_t, 3> tree_probs(const Header& h) {
    std::array<uint8_t, 3> p;
    for (int i = 0; i < 3; ++i)
        p[size_t(i)] = uint8_t(h.tree_probs[i] >= 0 ? h.tree_probs[i] : 255);
    return p;
}

// Every macroblock of a key frame DC_PRED and skipped; of an inter frame ZEROMV from last,
// skipped. The segment, when the map is sent, is that of segment_of (0 when none is given).
inline void plain_mb(const Header& h, Bool_Encoder& m, Bool_Encoder&, int row, int col,
                     int segment = 0) {
    if (h.segmentation && h.update_map) m.tree(vp8::segment_tree, tree_probs(h).data(), segment);
    if (h.skip_enabled) m.put(h.skip_prob, true);
    if (h.key) {
        m.tree(vp8::kf_ymode_tree, vp8::kf_ymode_prob, vp8::DC_Pred);
        m.tree(vp8::uv_mode_tree, vp8::kf_uv_mode_prob, vp8::DC_Pred);
        return;
    }
    m.put(h.prob_intra, true); // inter
    m.put(h.prob_last, false); // last
    // ZEROMV is the first branch of the mode tree; its probability hangs on the neighbours,
    // which for these frames are ZEROMV too (above and left weigh 2, above-left 1).
    const int zero_count = (row > 0 ? 2 : 0) + (col > 0 ? 2 : 0) + (row > 0 && col > 0 ? 1 : 0);
    m.put(vp8::mode_contexts[zero_count][0], false);
}

// The whole frame: tag, key-frame start code and size, first partition, partition sizes,
// partitions. first_size overrides the tag's first partition size when not negative.
inline std::vector<uint8_t> write_frame(const Header& h, const Mb_Writer& mb = nullptr,
                                        int64_t first_size = -1) {
    Bool_Encoder first;
    write_header(first, h);
    const int parts = 1 << h.partitions_log2;
    std::vector<Bool_Encoder> tokens;
    tokens.resize(size_t(parts));
    const int rows = (h.height + 15) / 16, cols = (h.width + 15) / 16;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            Bool_Encoder& t = tokens[size_t(r % parts)];
            if (mb) mb(first, t, r, c);
            else plain_mb(h, first, t, r, c);
        }
    const std::vector<uint8_t> p0 = first.finish();
    std::vector<uint8_t> out;
    const uint32_t size = uint32_t(first_size >= 0 ? first_size : int64_t(p0.size()));
    const uint32_t tag =
        uint32_t(!h.key) | uint32_t(h.version) << 1 | uint32_t(h.show) << 4 | size << 5;
    out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16)};
    if (h.key) {
        out.insert(out.end(), {0x9d, 0x01, 0x2a, uint8_t(h.width), uint8_t(h.width >> 8),
                               uint8_t(h.height), uint8_t(h.height >> 8)});
    }
    out.insert(out.end(), p0.begin(), p0.end());
    std::vector<std::vector<uint8_t>> bytes;
    for (Bool_Encoder& t : tokens) bytes.push_back(t.finish());
    for (int i = 0; i + 1 < parts; ++i) {
        const size_t n = bytes[size_t(i)].size();
        out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16)});
    }
    for (const auto& b : bytes) out.insert(out.end(), b.begin(), b.end());
    return out;
}

} // namespace vp8_test
