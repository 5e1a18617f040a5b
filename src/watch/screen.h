// The encoder's view of a split: its snapshot read at the bottom of its history (the absolute
// line of the live screen's top row, the cursor on the live screen). Entry point: screen_of.
// Covered by src/watch/test/relay_test.cpp.
#pragma once

#include "src/watch/encode.h"

namespace term {
struct Snapshot;
}

namespace watch {

Screen screen_of(const term::Snapshot& snap);

} // namespace watch
