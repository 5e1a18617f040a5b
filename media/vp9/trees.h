// The decoder's symbol trees: entries above 0 index the next node pair, entries at or below 0
// are negated leaves. Shared by the mode readers and the probability adaptation.
#pragma once

#include <cstdint>

namespace vp9 {

// Leaves are offsets from NEARESTMV: 0 nearest, 1 near, 2 zero, 3 new.
inline constexpr int8_t inter_mode_tree[6] = {-2, 2, 0, 4, -1, -3};
// Intra modes: DC 0, V 1, H 2, D45 3, D135 4, D117 5, D153 6, D207 7, D63 8, TM 9.
inline constexpr int8_t intra_mode_tree[18] = {0,  2,  -9, 4,  -1, 6,  8,  12, -2,
                                               10, -4, -5, -3, 14, -8, 16, -6, -7};
inline constexpr int8_t partition_tree[6] = {0, 2, -1, 4, -2, -3};
inline constexpr int8_t interp_filter_tree[4] = {0, 2, -1, -2};
inline constexpr int8_t tx_size_8_tree[2] = {0, -1};
inline constexpr int8_t tx_size_16_tree[4] = {0, 2, -1, -2};
inline constexpr int8_t tx_size_32_tree[6] = {0, 2, -1, 4, -2, -3};
inline constexpr int8_t segment_tree[14] = {2, 4, 6, 8, 10, 12, 0, -1, -2, -3, -4, -5, -6, -7};
inline constexpr int8_t mv_joint_tree[6] = {0, 2, -1, 4, -2, -3};
inline constexpr int8_t mv_class_tree[20] = {0,  2,  -1, 4,  6,  8,  -2, -3, 10, 12,
                                             -4, -5, -6, 14, 16, 18, -7, -8, -9, -10};
inline constexpr int8_t mv_fr_tree[6] = {0, 2, -1, 4, -2, -3};
inline constexpr int8_t two_leaf_tree[2] = {0, -1};
// Coefficient tokens entered at index 2: zero, then one against two-or-more.
inline constexpr int8_t token_tree[6] = {0, 0, 0, 4, -1, -2};

} // namespace vp9
