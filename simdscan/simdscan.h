// Byte searches shared by the text scanners: a substring search and the first of three bytes,
// each with a portable, an SSE2, an AVX2 and an AVX-512 variant giving the same answers, the widest
// the processor and the system support chosen once. Entry points index, index_any3, choose. Covered
// by svg/test/geometry_test.cpp (every variant against the portable one).
#pragma once

#include <cstdint>
#include <string_view>

namespace simdscan {

// The first occurrence of needle at or after from, or -1 (an empty needle: from when it lies
// within the haystack).
int64_t index(std::string_view haystack, std::string_view needle, int64_t from);
// The first byte at or after max(from, 0) equal to a, b or c, or the text's length.
int64_t index_any3(std::string_view text, int64_t from, uint8_t a, uint8_t b, uint8_t c);
// Points both searches at the widest variant the processor and the system support; run once at
// start-up (the searches work before it, portably).
void choose();

enum class Variant { Portable, Sse2, Avx2, Avx512 };
// Whether the processor and the system can run a variant (for tests).
bool runs_here(Variant v);
// The variant in use, and the searches of one given variant (for tests).
Variant chosen();
int64_t index_with(Variant v, std::string_view haystack, std::string_view needle, int64_t from);
int64_t index_any3_with(Variant v, std::string_view text, int64_t from, uint8_t a, uint8_t b,
                        uint8_t c);

} // namespace simdscan
