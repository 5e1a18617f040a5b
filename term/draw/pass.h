// The drawing pass of one split: its snapshot drawn into the window's batch through the view's
// row cache, with the ground, selection, hyperlink underline and cursor.
// Entry points: view_draw_split, row_content_key, style_key_of.
// Covered by term/draw/test/pass_test.cpp.
#pragma once

#include "term/draw/view.h"
#include "term/host/snapshot.h"

namespace termdraw {

// The cursor's shape as the settings ask for it; Program lets the program choose.
enum class Cursor_Look : uint8_t { Program, Block, Bar, Underline, Hollow };

// Where a split's text goes and how it is shown, as the frame gives it.
struct Split_Place {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the text area in window pixels
    float inset = 0;                      // the padding, already scaled
    bool focused = false;                 // the window has the keyboard and this is its split
    bool blink_on = true;                 // the window's cursor blink phase
    float scale = 1;                      // the window's interface scale
    Cursor_Look cursor = Cursor_Look::Program;
    // Opacity of the bands under error and warning lines (0: none).
    float tint_error = 0.10f, tint_warning = 0.08f;
};

// Draws one split; true when another frame should follow soon (a row still waits for glyphs
// or fonts). Reads only the snapshot: no terminal, no session lock.
bool view_draw_split(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                     const Split_Place& place);

// What the row cache knows a row by: its change stamp, or a hash of its cells when the
// snapshot has no stamp for it.
uint64_t row_content_key(const term::Snapshot& snap, int64_t row);
// The key of everything besides a row's content that its look depends on.
uint64_t style_key_of(const Term_View& v, const term::Snapshot& snap);

} // namespace termdraw
