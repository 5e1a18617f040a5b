// Beside a split's text: the mark of each command at the right end of its prompt row (a ring
// while it runs, a dot when it ended, red with its exit status and time when it failed or took
// long), the time-stamp column at the split's left, and the words both show.
// Entry points: command_marks_draw, stamps_draw, duration_text, clock_text (the exit texts are
// the control port's status words).
// Covered by term/draw/test/marks_test.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "term/draw/pass.h"

namespace termdraw {

// A duration in words: "%d ms", "%.1f s", "%d s", "%d min %d s", "%d h %d min".
std::string duration_text(int64_t ns);
// The local time of day of a wall-clock time (ns since the epoch) as "%02d:%02d:%02d".
std::string clock_text(int64_t ns);

// The marks of the commands whose prompt row is on screen; glyphs of their texts not in the
// cache are asked of the view's worker (then true: draw again). (ox, oy) is the text origin,
// `ground` the split's.
bool command_marks_draw(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                        const Split_Place& place, float ox, float oy, int64_t rows,
                        UI_Color ground);
// The time of each row that starts a line, in the column left of the text area; true as above.
bool stamps_draw(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                 const Split_Place& place, float oy, int64_t rows, UI_Color ground);

} // namespace termdraw
