// The loop filter's frame driver: superblock rows top to bottom, each filtered in place. Its
// row filter is the hook the pool's trailing job calls too. Entry points: loop_filter_frame,
// loop_filter_row. Covered by test/vp9_test.cpp.
#include "media/vp9/internal.h"

namespace vp9 {

// Edges are not filtered yet: that comes with block reconstruction, whose mode information
// decides them. The row keeps its place in the pool's schedule meanwhile.
void loop_filter_row(Vp9_Decoder& d, int64_t mi_row) {}

void loop_filter_frame(Vp9_Decoder& d) {
    for (int64_t mi_row = 0; mi_row < d.mi_rows; mi_row += 8) loop_filter_row(d, mi_row);
}

} // namespace vp9
