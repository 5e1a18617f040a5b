// Character properties the shaper asks for: mark categories, canonical combining classes,
// joining types and default-ignorables, read from the generated tables by binary search.
// Entry points: mark_category, combining_class, joining_type, is_default_ignorable.
// Covered by shape/test/shape_test.cpp.
#pragma once

#include <cstdint>

namespace shape {

// 1 for a nonspacing mark (Mn), 2 spacing (Mc), 3 enclosing (Me), 0 otherwise.
uint8_t mark_category(uint32_t cp);
// The canonical combining class (0 for most characters).
uint8_t combining_class(uint32_t cp);

// How a character joins its neighbours in the cursive scripts.
enum class Joining : uint8_t { U = 0, R = 1, D = 2, C = 3, L = 4, T = 5 };
// Below U+0300 U; up to U+05FF T for Mn and Me marks, else U; from U+0600 the joining data.
Joining joining_type(uint32_t cp);

// Characters that take no room and show nothing unless the font maps them.
bool is_default_ignorable(uint32_t cp);

} // namespace shape
