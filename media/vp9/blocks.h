// Block-size geometry shared by the block decoding, the reconstruction and the loop filter:
// sizes numbered 4×4 = 0 … 64×64 = 12, their widths and heights in 4×4 and 8×8 units, the
// largest transform each allows, and the chroma block of a block under each subsampling.
#pragma once

#include <cstdint>

#include "media/vp9/tables.h"

namespace vp9 {

enum Block_Size : uint8_t {
    Block_4x4 = 0,
    Block_4x8,
    Block_8x4,
    Block_8x8,
    Block_8x16,
    Block_16x8,
    Block_16x16,
    Block_16x32,
    Block_32x16,
    Block_32x32,
    Block_32x64,
    Block_64x32,
    Block_64x64,
};
// The chroma block of a shape that is no block size (4×16, 16×4 and their kin).
inline constexpr uint8_t block_invalid = 14;

enum Tx_Size : uint8_t { Tx_4x4 = 0, Tx_8x8 = 1, Tx_16x16 = 2, Tx_32x32 = 3 };

// The format's lookups by block size (generated into tables.h from the shared table file).
using tables::b_height_log2_lookup;
using tables::b_width_log2_lookup;
using tables::max_txsize_lookup;
using tables::mi_width_log2_lookup;
using tables::num_4x4_blocks_high_lookup;
using tables::num_4x4_blocks_wide_lookup;
using tables::num_8x8_blocks_high_lookup;
using tables::num_8x8_blocks_wide_lookup;
// ss_size_lookup[size][subsampling_x][subsampling_y]: the plane block of a block, or
// block_invalid.
using tables::ss_size_lookup;

// Prediction modes.
enum Mode : uint8_t {
    Dc_Pred = 0,
    V_Pred,
    H_Pred,
    D45_Pred,
    D135_Pred,
    D117_Pred,
    D153_Pred,
    D207_Pred,
    D63_Pred,
    Tm_Pred,
    Nearest_Mv,
    Near_Mv,
    Zero_Mv,
    New_Mv,
};

} // namespace vp9
