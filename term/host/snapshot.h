// A session's view as a self-contained copy: the visible rows with their change stamps, the
// rows just above and below, the cursor, modes, colours, title, folder, line marks, command
// blocks, the pictures in view and the program's end.
// Drawing reads only snapshots; the session host sends the difference between two of them as
// a frame. Entry points: session_snapshot, snapshot_row, snapshot_free.
// Covered by term/host/test/snapshot_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/mem.h"
#include "term/blocks.h"
#include "term/linemark.h"
#include "term/pictures.h"
#include "term/session/session.h"

namespace term {

// First and last selected column of a row; both -1 when nothing on it is selected.
struct Select_Span {
    int32_t first = -1, last = -1;
    bool operator==(const Select_Span&) const = default;
};

// Stamp of a scroll-back line: its number with the top bit set (such lines never change).
inline constexpr uint64_t stamp_history_bit = 1ull << 63;

// The line just above or below the view, for smooth scrolling.
struct Edge_Row {
    bool present = false;
    uint64_t stamp = 0;
    bool wrapped = false;
    Select_Span select;
    base::Array<Cell> cells; // cols cells while present
};

// One visible picture placement; holds a reference of its picture.
struct Snapshot_Picture {
    Picture* picture = nullptr;
    int64_t row = 0; // relative to the view's first row; negative when partly above it
    int64_t column = 0, rows = 0, columns = 0;
    int64_t source_x = 0, source_y = 0, source_w = 0, source_h = 0;
    int64_t offset_x = 0, offset_y = 0;
    int64_t display_w = 0, display_h = 0;
    int64_t cell_w = 0, cell_h = 0;
    int32_t z = 0;
};

// The second value of a picture key taken from a window's copy of a hosted session.
inline constexpr int64_t pictures_key_remote = -7;

struct Snapshot {
    int64_t cols = 0, rows = 0;
    Edge_Row above, below;
    base::Array<Cell> cells;             // rows x cols, row-major
    base::Array<uint64_t> row_stamps;    // per row; 0 = unknown, always copied and sent
    base::Array<uint8_t> row_wrapped;    // per row
    base::Array<uint8_t> row_mark;       // per row, a Line_Mark
    base::Array<Select_Span> row_select; // per row
    uint64_t top_line = 0;               // absolute line number of the first row
    int64_t cursor_col = 0;
    int64_t cursor_row = 0; // in view rows: the screen row plus the scroll offset
    bool cursor_shown = false;
    Cursor_Style cursor_style = Cursor_Style::Block;
    bool cursor_blink = false;
    uint32_t modes = 0;
    Mouse_Mode mouse_mode = Mouse_Mode::Off;
    Mouse_Encoding mouse_encoding = Mouse_Encoding::Default;
    uint8_t kitty_flags = 0;
    uint8_t modify_other_keys = 0;
    uint8_t progress_state = 0;
    uint8_t progress_percent = 0;
    int64_t last_exit = -1;
    int64_t input_line = -1;
    int64_t input_col = 0;
    bool typing = false;
    int64_t prompt_line = -1; // compared for change only
    bool alt_screen = false;
    bool reverse = false;
    uint32_t palette[256] = {}; // 0xRRGGBB
    uint32_t default_fg = 0, default_bg = 0, cursor_color = 0;
    const Grapheme_Pool* graphemes = nullptr; // what negative code points index; not owned
    int64_t sb_lines = 0;
    int64_t scroll_offset = 0;
    std::string title;
    std::string folder;
    int64_t bells = 0;
    uint64_t generation = 0; // raised on every change
    int64_t echo_input_time = 0;
    bool ended = false;
    int64_t exit_status = 0;
    base::Array<Mark_Run> marks; // the terminal's runs of marked lines
    uint64_t marks_gen = 0;
    std::vector<Snapshot_Picture> pictures; // in view, by z-index (equal ones in made order)
    // Picture generation, top_line and the alternate-screen flag the list was built for.
    int64_t pictures_key[3] = {-1, -1, -1};
    std::vector<Command_Block> blocks;
    uint64_t blocks_gen = 0;
};

// Fills one view row from absolute line `line` (scroll-back or screen) and gives its stamp.
// When the stamp equals a non-zero old_stamp nothing is copied. A scroll-back line in a block
// that is on disk and not loaded is left blank with stamp 0 (the block is put on the wanted
// list; the session's writer loads it).
uint64_t snapshot_row(Terminal& t, int64_t line, Cell* cells_out, int64_t cols, uint64_t old_stamp,
                      uint8_t* wrapped_out, uint8_t* mark_out);

// Refreshes `snap` from the session; true when anything drawing depends on changed. Never
// waits: a busy terminal lock gives false, and the caller tries again later.
bool session_snapshot(Session& s, Snapshot& snap, const base::Allocator& alloc = {});
// The same, also telling whether the refresh was held back (a busy lock, or synchronized
// output) rather than finding nothing new: a caller that polls tries again only then.
bool snapshot_refresh(Session& s, Snapshot& snap, const base::Allocator& alloc, bool* held_back);

// A session's command blocks and where its cursor is, copied: from the terminal of a local
// session, from the window's copy of a hosted one. Lines are absolute.
struct Blocks_Copy {
    std::vector<Command_Block> blocks; // oldest first
    int64_t cursor_line = 0, cursor_col = 0;
    int64_t bottom_line = 0; // the live screen's last row
};
Blocks_Copy session_blocks(Session& s);
// The title the session's program set: from its terminal, or from the window's copy of a
// hosted one.
std::string session_title(Session& s);
// The progress state its program last set (OSC 9;4, 0 to 4; 0 while none shows): from its
// terminal, or from the window's copy of a hosted one.
uint8_t session_progress_state(Session& s);
// A number that moves whenever the session's screen may have changed: output read from a local
// one, frames taken in from the host for a hosted one.
uint64_t session_output_stamp(Session& s);
// Keeps the window's copy of a hosted session current while nothing draws it (the blocks, the
// title, the screen); nothing for a local session, whose terminal is read directly.
void session_keep_up(Session& s);

// Frees every array, lets go of the pictures and zeroes the record.
void snapshot_free(Snapshot& snap);
// Lets go of every picture of a list and empties it.
void snapshot_pictures_release(std::vector<Snapshot_Picture>& list);

// Resizes the per-row arrays to rows x cols, every stamp set to `stamp_fill` and both edge rows
// cleared; false (snapshot emptied) when memory runs out.
bool snapshot_resize(Snapshot& snap, int64_t cols, int64_t rows, uint64_t stamp_fill,
                     const base::Allocator& alloc);

// Synchronized output holds the view for at most this long.
inline constexpr int64_t sync_hold_ns = 150000000;

} // namespace term
