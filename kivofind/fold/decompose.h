// Full compatibility decompositions of code points (NFKD mappings applied recursively, letters
// in lower case), for folding compatibility forms into the letters they stand for.
// Entry point: decompose. Covered by kivofind/content/test/text_test.cpp.
#pragma once

#include <cstdint>
#include <span>

namespace fold {

// The decomposition of cp, empty when it has none; the span points into a constant table.
std::span<const uint32_t> decompose(uint32_t cp);

} // namespace fold
