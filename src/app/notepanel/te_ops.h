// Two procedures on the shared text buffer for the notes editor and the text areas: the line an
// offset lies on, counted from the pieces' line-feed tables, and a range removed as one undoable
// edit. Entry points: te_line_of, te_delete. Covered by src/app/notepanel/test/notepanel_test.cpp.
#pragma once

#include <cstdint>

#include "src/textedit/textedit.h"

namespace app {

// The number of line feeds before the offset (clamped to the buffer).
int64_t te_line_of(const textedit::Buffer& b, int64_t offset);
// Removes [start, start + count), clamped, recorded as one edit; nothing for an empty range.
bool te_delete(textedit::Buffer& b, int64_t start, int64_t count);

} // namespace app
