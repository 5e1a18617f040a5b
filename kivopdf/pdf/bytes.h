// Guarded big-endian reads over font data: base/sfnt.h's font bytes reader under the names the
// PDF font code uses (a value whose bytes do not all lie inside the data reads as 0). Internal
// to the font layer.
#pragma once

#include <cstdint>
#include <span>

#include "base/sfnt.h"

namespace pdf {

using Bytes = base::Font_Bytes;

inline constexpr auto& has = base::font_has;
inline constexpr auto& rd8 = base::font_u8;
inline constexpr auto& rd16 = base::font_u16;
inline constexpr auto& rdi16 = base::font_i16;
inline constexpr auto& rd32 = base::font_u32;
inline constexpr auto& tag = base::font_tag;

} // namespace pdf
