// The history panel's texts: every label it draws goes on to the program's text hook; a line of
// monospace text with its matched bytes drawn bold in the highlight colour over a bar; and the
// note recorder, a text hook the panel installs while it draws, which passes each text on and
// keeps the rectangle it covers so that tooltips are placed clear of them.
// Entry points: panel_label, hpn_line_draw, hpn_note_text, note_begin, note_end.
// Covered by src/app/history/test/panel_view_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "render/ui/text/ui_text.h"
#include "render/ui/ui_draw.h"
#include "src/histpanel/layout.h"

namespace app {

struct App;

// Interface text at a baseline in the regular or bold cut, then the text hook; the advance.
float panel_label(App& app, render::UI_Batch& b, float x, float baseline, float px,
                  std::string_view text, render::UI_Color colour, bool bold = false);

// The cells a text takes in the panel's cell grid: two for a code point in U+1100..U+115F,
// U+2E80..U+A4CF, U+AC00..U+D7A3, U+F900..U+FAFF, U+FE30..U+FE6F, U+FF00..U+FF60,
// U+FFE0..U+FFE6, U+1F300..U+1FAFF or U+20000..U+3FFFD, one for any other (a malformed byte
// counts one). Used for the marked lines and for the query taken from the typed line.
int64_t panel_cells(std::string_view text);

struct Line_Colours {
    render::UI_Color text, highlight, underline;
};

// One line in the cell grid: `mask` has one byte per text byte (non-zero: matched; a short mask
// reads as zeros). Runs of whole code points alike in being matched are drawn in turn, each
// `cell_w` wide per cell (two for a wide character): matched runs bold in the highlight colour
// with a bar under them, the others regular in the text colour (the highlight colour when
// `chosen`). The line lies between `top` and `bottom`, from x = `indent`, both moved by
// (dx, dy). Returns the x after the last run.
float hpn_line_draw(App& app, render::UI_Batch& b, std::string_view text, std::string_view mask,
                    float top, float bottom, float indent, float dx, float dy, bool chosen,
                    const Line_Colours& colours, float cell_w, float scale);

// What the note recorder keeps: the host it replaced and the rectangles of the texts drawn.
struct Note_Recorder {
    render::Label_Host saved;
    std::vector<histpanel::Rect> covered;
};

// The text hook: passes the text on to the saved host's hook, then keeps its rectangle (from
// 0.95 size above the baseline to 0.3 size below, clipped to the batch's clip) unless the text
// is empty, nearly transparent or clipped away.
void hpn_note_text(void* user, render::UI_Batch& b, std::string_view text, float x, float y,
                   float size, float advance, render::UI_Color colour);
// Installs the recorder as the text hook (emptying its rectangles); note_end puts the saved
// host back.
void note_begin(Note_Recorder& r);
void note_end(Note_Recorder& r);

} // namespace app
