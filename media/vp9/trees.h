// The decoder's symbol trees: entries above 0 index the next node pair, entries at or below 0
// are negated leaves. Shared by the mode readers and the probability adaptation.
#pragma once

#include <cstdint>

#include "media/vp9/tables.h"

namespace vp9 {

// The trees of the shared table file (tables.h): inter modes as offsets from NEARESTMV, intra
// modes DC 0 .. TM 9, partitions, filters, segment ids and the motion-vector trees.
using tables::inter_mode_tree;
using tables::interp_filter_tree;
using tables::intra_mode_tree;
using tables::mv_class_tree;
using tables::mv_fr_tree;
using tables::mv_joint_tree;
using tables::partition_tree;
using tables::segment_tree;
// The transform-size trees of the three largest sizes and the tree of the first token nodes
// that the adaptation walks.
inline constexpr int8_t tx_size_8_tree[2] = {0, -1};
inline constexpr int8_t tx_size_16_tree[4] = {0, 2, -1, -2};
inline constexpr int8_t tx_size_32_tree[6] = {0, 2, -1, 4, -2, -3};
// Coefficient tokens entered at index 2: zero, then one against two-or-more.
inline constexpr int8_t token_tree[6] = {0, 0, 0, 4, -1, -2};

} // namespace vp9
