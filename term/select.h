// The selection of a session: two points on absolute line numbers and how they are widened.
// Changed only through queued selection operations applied under the terminal lock
// (session_ops.cpp).
#pragma once

#include <cstdint>

namespace term {

enum class Select_Mode : uint8_t { Cell = 0, Word = 1, Line = 2, Block = 3 };

struct Selection {
    bool active = false;
    Select_Mode mode = Select_Mode::Cell;
    int64_t anchor_row = 0, anchor_col = 0; // the two points may come in either order
    int64_t head_row = 0, head_col = 0;
};

} // namespace term
