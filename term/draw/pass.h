// The drawing pass of one split: its snapshot drawn into the window's batch through the view's
// row cache, with the ground, selection, pictures, hyperlink underline, cursor, command marks
// and time stamps.
// Entry points: view_draw_split, row_content_key, style_key_of, batch_mark, batch_scale_since,
// and the kept part of a split that nothing changed in: split_memo_key, split_memo_record,
// split_memo_append. Covered by term/draw/test/pass_test.cpp and term/draw/test/memo_test.cpp.
#pragma once

#include <vector>

#include "term/draw/view.h"
#include "term/host/snapshot.h"

namespace render {
struct Renderer;
}

namespace termdraw {

// The cursor's shape as the settings ask for it; Program lets the program choose.
enum class Cursor_Look : uint8_t { Program, Block, Bar, Underline, Hollow };

// One find match of a split: its absolute line, first column and end column (exclusive), and
// whether it continues the match before it on a new line.
struct Find_Match {
    int64_t line = 0;
    int32_t first = 0, end = 0;
    bool continues = false;
};

// The split's scroll bar as its owner lays it out and colours it; drawn over the text and the
// cursor, under the pictures placed over the text.
struct Split_Bar_Tick {
    float y = 0;
    UI_Color colour{};
};
struct Split_Bar {
    bool shown = false;
    float track[4] = {}, thumb[4] = {}; // x0, y0, x1, y1; a thumb without height is not drawn
    float radius = 0, tick_h = 0;
    UI_Color track_colour{}, thumb_colour{};
    std::vector<Split_Bar_Tick> ticks; // error and warning lines, across the track
};
// Draws the bar (nothing when it is not shown).
void split_bar_draw(render::UI_Batch& out, const Split_Bar& bar);

// Where a split's text goes and how it is shown, as the frame gives it.
struct Split_Place {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0; // the text area in window pixels
    float inset = 0;                      // the padding, already scaled
    float ground_alpha = 1;               // the ground's opacity over a background picture
    bool focused = false;                 // the window has the keyboard and this is its split
    bool blink_on = true;                 // the window's cursor blink phase
    float scale = 1;                      // the window's interface scale
    Cursor_Look cursor = Cursor_Look::Program;
    // Opacity of the bands under error and warning lines (0: none).
    float tint_error = 0.10f, tint_warning = 0.08f;
    render::Renderer* renderer = nullptr; // where pictures get their textures (none: no pictures)
    // Tint bands of rows from this view row on are new and fade in: their alpha times
    // tint_progress (0..1). -1: none new.
    int64_t tint_new_row = -1;
    float tint_progress = 1;
    // The finder's matches of this split, sorted by line, and the index of the current one's
    // first item (-1: none).
    std::span<const Find_Match> matches;
    int64_t current_match = -1;
    // The soft shadow under the current match: 0 off, 1 faint, 2 soft, 3 lifted.
    uint8_t mark_shadow = 0;
    // The span under the pointer (a link or other smart span) in view rows and columns, the
    // last column exclusive; first_row < 0: none.
    int64_t hover_first_row = -1, hover_first_col = 0, hover_last_row = -1, hover_last_col = 0;
    // The keyboard scroll-back mode's cursor in view rows; row < 0: not in the mode.
    int64_t key_row = -1, key_col = 0;
    // One flag per view row the shell marked as a secret (masked unless revealed); the row
    // revealed for a moment (-1: none).
    std::span<const uint8_t> secret_rows;
    int64_t revealed_row = -1;
    // Smooth scrolling: the text drawn this many pixels lower (higher when negative), the line
    // just above (or below) the view showing in the gap.
    float scroll_px = 0;
    // Marks beside the prompts of commands that ran.
    bool command_marks = false;
    // The time-stamp column left of the text area (x0 lies this far right of the split's left
    // edge; 0: none) and the time each view row's line came (ns since the epoch; 0: none).
    float gutter = 0;
    std::span<const int64_t> line_times;
    // While the text size glides: the text (and all drawn over it) scaled about the text
    // area's origin, then moved down; the ground and the time stamps are not.
    float glide_sx = 1, glide_sy = 1, glide_dy = 0;
    Split_Bar bar;
};

// The spans of the matches on one absolute line (matches sorted by line); the current match is
// the items from `current` up to the next item that does not continue it.
void marks_on(std::span<const Find_Match> matches, int64_t line, int64_t current,
              base::Array<Mark_Span>& out);

// The rectangles (Match_Rect) of the current match on screen, one per line it covers, in window
// pixels from the text origin (ox, oy).
void current_rects(std::span<const Find_Match> matches, int64_t current, int64_t top_line,
                   int64_t rows, float ox, float oy, float cw, float ch,
                   base::Array<Match_Rect>& out);
// Where the shadow's grid is cut along one axis: the match's edges and the shadow's edges at
// -b, 0 and +b, sorted, a position closer than 0.25 to the last kept one dropped; the count
// kept (at most 8).
int shadow_cuts(float m0, float m1, float s0, float s1, float b, float out[8]);
// The shadow of one match rectangle in the `mark_shadow` style, at interface scale s.
void match_shadow_draw(render::UI_Batch& out, const Match_Rect& r, uint8_t style, float s,
                       UI_Color ground);

// Draws one split; true when another frame should follow soon (pictures, emoji or fonts still
// coming); rows still waiting for glyphs and rows showing stand-ins are drawn again on the
// worker's wake, never waited for. Reads only the snapshot: no terminal, no session lock.
bool view_draw_split(Term_View& v, render::UI_Batch& out, const term::Snapshot& snap,
                     const Split_Place& place);

// What the row cache knows a row by: its change stamp, or a hash of its cells when the
// snapshot has no stamp for it.
uint64_t row_content_key(const term::Snapshot& snap, int64_t row);
// The key of everything besides a row's content that its look depends on.
uint64_t style_key_of(Term_View& v, const term::Snapshot& snap);

// The key of a view row's neighbour shown by smooth scrolling: its stamp, or a hash of its cells.
uint64_t edge_content_key(const term::Snapshot& snap, const term::Edge_Row& edge);

// ---- the kept part of a split (split_memo.cpp) ----
// Where the window's draw list stood when a split's drawing began.
struct Memo_Mark {
    int64_t cmds = 0, last_count = 0, verts = 0, glyph_verts = 0, image_verts = 0;
    int64_t glyph_reqs = 0, emoji_reqs = 0;
    bool fonts_pending = false;
};
Memo_Mark memo_mark(const render::UI_Batch& out);
// A key of everything a split's drawing reads: the view's look, the list's state where it
// begins, the snapshot's rows (content, selection, matches) and cursor, and the place.
uint64_t split_memo_key(Term_View& v, const render::UI_Batch& out, const term::Snapshot& snap,
                        const Split_Place& place);
// Keeps what was drawn since the mark under the key; false (the memo emptied) when the part
// does not begin with the ground or holds effect commands.
bool split_memo_record(Split_Memo& m, const render::UI_Batch& out, const Memo_Mark& at,
                       uint64_t key, int64_t rows);
// Appends the kept part as drawing it would; false, with nothing appended, without memory.
bool split_memo_append(const Split_Memo& m, render::UI_Batch& out);

// Where each array of a batch stood: what is drawn after it can be moved as one.
struct Batch_Mark {
    int64_t verts = 0, glyph_verts = 0, image_verts = 0;
};
Batch_Mark batch_mark(const render::UI_Batch& b);
// Every vertex appended since the mark scaled about (ox, oy) and moved down by dy.
void batch_scale_since(render::UI_Batch& b, const Batch_Mark& m, float ox, float oy, float sx,
                       float sy, float dy);

} // namespace termdraw
