// Web-font containers back to plain sfnt images: WOFF 1.0 (zlib-compressed tables) and
// WOFF 2.0 (one Brotli stream with the glyf/loca and hmtx transforms), so the table reader
// parses them like any font file. Entry points: woff2_to_sfnt (either container), woff_to_sfnt.
// Covered by kivopdf/pdf/test/woff_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/decode_error.h"
#include "base/mem.h"

namespace pdf {

using Sfnt_Result = base::Result<base::Array<uint8_t>, base::Decode_Error>;

// Limits on what a container may make us allocate, whatever its header says.
inline constexpr int64_t woff_max_sfnt = 64 << 20;   // WOFF 1.0: one table and the whole image
inline constexpr int64_t woff2_max_sfnt = 128 << 20; // WOFF 2.0: any table, stream or image
inline constexpr int woff_max_tables = 200;
inline constexpr int woff2_max_tables = 512;
inline constexpr int woff2_max_fonts = 64;

// A WOFF 1.0 file as an sfnt image allocated from `a` (owned by the caller).
Sfnt_Result woff_to_sfnt(std::span<const uint8_t> data, const base::Allocator& a);
// "wOF2" or "wOFF" data as an sfnt image (a collection image for a WOFF2 collection).
Sfnt_Result woff2_to_sfnt(std::span<const uint8_t> data, const base::Allocator& a);

} // namespace pdf
