// The find bar's state of one split: what is searched for, the options, the results merged
// from the session's search and the bar's controls. Procedures in src/app/find/find_bar.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "term/draw/pass.h"

namespace app {

// The bar's controls, in drawing order.
enum class Find_Ctl : uint8_t { None = 0, Field, Case, Regex, Word, Prev, Next, Close };
inline constexpr int find_ctl_count = 7; // Field to Close

enum Find_Option : uint8_t { Find_Case = 1, Find_Regex = 2, Find_Word = 4 };

struct Find_Box {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool holds(float x, float y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The tip of the control under the pointer: which control (a hash of its rectangle, 0: none),
// since when, whether a press or its option keeps it away, and when the pointer last moved.
struct Find_Tip {
    uint64_t key = 0;
    int64_t hover_ns = 0, moved_ns = 0;
    bool suppressed = false;
};

struct Find_State {
    std::string text;
    int64_t caret = 0; // byte offset in text
    uint8_t options = 0;
    uint32_t search_id = 0;        // the running search's generation; 0: none
    const void* session = nullptr; // the session it runs in
    bool edit_pending = false;
    int64_t edited_at = 0, started_at = 0;
    // Pieces of matches, one a row, sorted by line, then column; a match over wrapped rows
    // continues on the next piece, which the bar does not step to.
    std::vector<termdraw::Find_Match> matches;
    std::vector<int64_t> order; // indices of the matches' first pieces, top to bottom
    int64_t current = -1;       // into order
    int64_t current_line = 0;   // where the current match was, to find it again
    int32_t current_column = 0;
    int64_t total = 0;
    bool done = false, capped = false;
    std::string error;
    bool navigated = false;
    // The current match lies past the last row the view has drawn (the search read newer
    // output than the view showed): it is shown once the view has drawn its line.
    bool show_pending = false;
    bool keyboard = false;
    Find_Ctl focused = Find_Ctl::Field;
    bool focus_ring = false;
    Find_Ctl hovered = Find_Ctl::None, pressed = Find_Ctl::None;
    Find_Box controls[find_ctl_count]; // Field to Close, where last drawn
    Find_Box card;
    Find_Tip tip;
};

} // namespace app
