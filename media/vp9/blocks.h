// Block-size geometry shared by the block decoding, the reconstruction and the loop filter:
// sizes numbered 4×4 = 0 … 64×64 = 12, their widths and heights in 4×4 and 8×8 units, the
// largest transform each allows, and the chroma block of a block under each subsampling.
#pragma once

#include <cstdint>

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

inline constexpr uint8_t num_4x4_blocks_wide_lookup[13] = {1, 1, 2, 2, 2, 4, 4, 4, 8, 8, 8, 16, 16};
inline constexpr uint8_t num_4x4_blocks_high_lookup[13] = {1, 2, 1, 2, 4, 2, 4, 8, 4, 8, 16, 8, 16};
inline constexpr uint8_t num_8x8_blocks_wide_lookup[13] = {1, 1, 1, 1, 1, 2, 2, 2, 4, 4, 4, 8, 8};
inline constexpr uint8_t num_8x8_blocks_high_lookup[13] = {1, 1, 1, 1, 2, 1, 2, 4, 2, 4, 8, 4, 8};
inline constexpr uint8_t b_width_log2_lookup[13] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
inline constexpr uint8_t b_height_log2_lookup[13] = {0, 1, 0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4};
inline constexpr uint8_t mi_width_log2_lookup[13] = {0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3};
// Also the size group of the intra mode probabilities.
inline constexpr uint8_t max_txsize_lookup[13] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 3};

// ss_size_lookup[size][subsampling_x][subsampling_y]: halve the sides that are subsampled and
// look the shape up among the sizes.
struct Ss_Size {
    uint8_t v[13][2][2];
    constexpr Ss_Size() : v() {
        for (int s = 0; s < 13; ++s)
            for (int x = 0; x < 2; ++x)
                for (int y = 0; y < 2; ++y) {
                    int w = num_4x4_blocks_wide_lookup[s] * 4 >> x;
                    int h = num_4x4_blocks_high_lookup[s] * 4 >> y;
                    v[s][x][y] = block_invalid;
                    for (int t = 0; t < 13; ++t)
                        if (num_4x4_blocks_wide_lookup[t] * 4 == w &&
                            num_4x4_blocks_high_lookup[t] * 4 == h)
                            v[s][x][y] = uint8_t(t);
                }
    }
};
inline constexpr Ss_Size ss_size_lookup{};
static_assert(ss_size_lookup.v[Block_8x16][1][0] == block_invalid &&
              ss_size_lookup.v[Block_4x8][0][1] == Block_4x4 &&
              ss_size_lookup.v[Block_64x64][1][1] == Block_32x32 &&
              ss_size_lookup.v[Block_4x4][1][1] == block_invalid);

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
