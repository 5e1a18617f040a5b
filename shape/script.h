// The script of a code point, the preparation (shaper class) a script needs, and the OpenType
// script tags its plan is looked up under. Entry points: script_of, script_shaper, script_tags.
// Covered by shape/test/face_test.cpp.
#pragma once

#include <cstdint>

#include "shape/face.h"
#include "shape/script_tables.h"

namespace shape {

// Below U+0080: Latin for the ASCII letters, Common for the rest; past U+10FFFF: Unknown.
Script script_of(uint32_t cp);
Shaper script_shaper(Script s);
// The script's tags in the order they are tried (the new Indic ones first); "DFLT" for scripts
// without tags of their own. Writes one or two tags and gives their count.
int script_tags(Script s, uint32_t out[2]);

} // namespace shape
