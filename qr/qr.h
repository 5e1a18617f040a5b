// QR Code Model 2 symbols in byte mode: the text becomes one byte segment, the smallest version
// of the level that holds it is chosen, the codewords get their Reed-Solomon blocks, and the mask
// with the lowest penalty wins. Entry points: encode, destroy, apply_mask, draw_format_bits.
// Covered by qr/test/qr_test.cpp (symbols decoded by zbarimg).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qr {

enum class Ecc : uint8_t { L = 0, M = 1, Q = 2, H = 3 };

struct Code {
    int64_t version = 0; // 1 to 40; 0 for an empty code
    int64_t size = 0;    // modules per side
    Ecc ecl = Ecc::L;
    int64_t mask = 0;
    std::vector<uint8_t> modules; // size × size, row by row, 1 dark
    bool dark(int64_t row, int64_t col) const { return modules[(size_t)(row * size + col)] != 0; }
};

// An empty code when the text does not fit version 40 at the level.
Code encode(std::string_view text, Ecc level);
// As encode, with the mask given (0 to 7) instead of chosen; for checking every mask decodes.
Code encode_with_mask(std::string_view text, Ecc level, int mask);
void destroy(Code& code);

// The most bytes a version holds at a level in byte mode.
int64_t byte_capacity(int64_t version, Ecc level);

// Flips the modules the mask selects outside the function map; twice restores the code.
void apply_mask(Code& code, const std::vector<uint8_t>& function_map, int mask);
// Both copies of the format information for the code's level and the mask, marked as function
// modules, and the dark module beside the bottom-left finder.
void draw_format_bits(Code& code, std::vector<uint8_t>& function_map, int mask);

} // namespace qr
