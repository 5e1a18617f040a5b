// CSI sequences: cursor movement, editing, modes (ANSI and DEC private), the alternate screen,
// saved cursors, tab stops, kitty keyboard flags and the reports they ask for.
// Tests: term/test/csi_test.cpp, term/test/reply_test.cpp.
#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "term/blocks.h"
#include "term/parser.h"

namespace term {

// Carries out a CSI sequence once the parser has collected it. csi_dispatch chooses a handler by
// the private marker, then by whether there are intermediates, and the handler reads its numbers
// back from t.parser. All state lives in the Terminal passed in, and answers leave through reply
// and reply_printf. Saved cursors and kitty flag stacks are kept per screen under screen_index, so
// the order of a screen switch and a save or restore decides which slot is used. Columns and rows
// are 0-based inside and 1-based in the sequences.
constexpr int sixel_registers = 1024;       // colour registers a sixel picture may use
constexpr int64_t picture_side_max = 10000; // largest picture side the terminal accepts

// Takes 0-based targets and pulls them into range, so callers may pass -1 for a parameter of 0. In
// origin mode the row counts from the region's top and stops at its bottom: with a region of rows
// 4 to 9, row 2 lands on 6 and row 20 on 9.
void cursor_to(Terminal& t, int64_t col, int64_t row) {
    t.cursor.wrap_pending = false;
    t.cursor.x = std::clamp<int64_t>(col, 0, t.cols - 1);
    if (t.modes.bits & Mode_Origin)
        t.cursor.y = std::min(t.region.top + std::max<int64_t>(row, 0), t.region.bottom);
    else t.cursor.y = std::clamp<int64_t>(row, 0, t.rows - 1);
}

// Each step searches from the column after the cursor, so a cursor already on a stop moves on.
// With stops at 8 and 16, column 3 and n = 2 end at 16.
void tab_forward(Terminal& t, int64_t n) {
    if (n < 1) n = 1;
    for (int64_t i = 0; i < n; ++i) {
        int64_t x = t.cursor.x + 1;
        while (x <= t.cols - 2 && !t.tabs[x]) ++x;
        // The last column ends the search whether or not it holds a stop, so a tab never leaves
        // the row.
        t.cursor.x = x <= t.cols - 2 ? x : t.cols - 1;
    }
    t.cursor.wrap_pending = false;
}

// Mirror of tab_forward: column 0 is where the search ends when no stop lies to the left.
void tab_backward(Terminal& t, int64_t n) {
    if (n < 1) n = 1;
    for (int64_t i = 0; i < n; ++i) {
        int64_t x = t.cursor.x - 1;
        while (x >= 1 && !t.tabs[x]) --x;
        t.cursor.x = x >= 1 ? x : 0;
    }
    t.cursor.wrap_pending = false;
}

// Works only with the cursor inside the scroll region; outside it even the column stays as it was.
// Rows from the cursor to the region's bottom take part, those above keep their place.
void insert_lines(Terminal& t, int64_t n) {
    if (t.cursor.y < t.region.top || t.cursor.y > t.region.bottom) return;
    // A negative count moves rows down, a positive one, as in delete_lines, moves them up.
    lines_rotate(t, t.cursor.y, t.region.bottom, -std::max<int64_t>(n, 1));
    t.cursor.x = 0;
    t.cursor.wrap_pending = false;
}

void delete_lines(Terminal& t, int64_t n) {
    if (t.cursor.y < t.region.top || t.cursor.y > t.region.bottom) return;
    lines_rotate(t, t.cursor.y, t.region.bottom, std::max<int64_t>(n, 1));
    t.cursor.x = 0;
    t.cursor.wrap_pending = false;
}

void scroll_down(Terminal& t, int64_t n) {
    // More than the region's height would move nothing further, so the count stops there: 100 in a
    // region of rows 0 to 23 becomes 24. Zero or less leaves the screen untouched.
    int64_t d = std::min(std::max<int64_t>(n, 0), t.region.bottom - t.region.top + 1);
    if (d <= 0) return;
    lines_rotate(t, t.region.top, t.region.bottom, -d);
    // Only the valid flag is dropped. t.last.cp stays, and it is what the repeat sequence (final
    // 'b') tests.
    t.last.valid = false;
}

// There is one slot per screen, not a stack: a second save on the same screen overwrites the
// first.
void cursor_save(Terminal& t) {
    Saved_Cursor& s = t.cursor.saved[screen_index(t)];
    s.x = t.cursor.x;
    s.y = t.cursor.y;
    s.pen = t.cursor.pen;
    s.origin = (t.modes.bits & Mode_Origin) != 0;
    // A cursor waiting to wrap stands on the last column like one that is not, so the position
    // alone would not bring this state back.
    s.wrap_pending = t.cursor.wrap_pending;
    std::memcpy(s.charsets, t.cursor.charsets, sizeof s.charsets);
    s.gl = t.cursor.gl;
    s.valid = true;
}

// The slot is read and not used up, so the same save can be restored repeatedly.
void cursor_restore(Terminal& t) {
    const Saved_Cursor& s = t.cursor.saved[screen_index(t)];
    // With nothing saved the cursor goes home with a default pen and origin mode off; the
    // character sets and gl keep their present values.
    if (!s.valid) {
        t.cursor.x = t.cursor.y = 0;
        t.cursor.pen = Cell{};
        t.modes.bits &= ~Mode_Origin;
        t.cursor.wrap_pending = false;
        return;
    }
    // The saved position may lie outside the present size: column 99 comes back as 79 on an
    // 80-column screen.
    t.cursor.x = std::clamp<int64_t>(s.x, 0, t.cols - 1);
    t.cursor.y = std::clamp<int64_t>(s.y, 0, t.rows - 1);
    t.cursor.pen = s.pen;
    if (s.origin) t.modes.bits |= Mode_Origin;
    else t.modes.bits &= ~Mode_Origin;
    t.cursor.wrap_pending = s.wrap_pending;
    std::memcpy(t.cursor.charsets, s.charsets, sizeof t.cursor.charsets);
    // gl selects one of four character sets, and the mask holds it to 0 to 3.
    t.cursor.gl = s.gl & 3;
}

// Resets modes, margins, pen and character sets, but leaves the text, the cursor position, the tab
// stops and the mouse settings alone.
void soft_reset(Terminal& t) {
    t.modes.bits &= ~(uint32_t)(Mode_App_Cursor | Mode_App_Keypad | Mode_Origin | Mode_Insert);
    t.modes.bits |= Mode_Autowrap | Mode_Cursor_Visible;
    t.region.top = 0;
    t.region.bottom = t.rows - 1;
    t.cursor.pen = Cell{};
    for (auto& c : t.cursor.charsets) c = Charset::ASCII;
    t.cursor.gl = 0;
    t.cursor.single_shift = -1;
    t.cursor.wrap_pending = false;
    // Just the showing screen's slot is emptied, so a restore there takes the nothing-saved path
    // while the other screen keeps its save.
    t.cursor.saved[screen_index(t)] = Saved_Cursor{};
    t.changes.dirty = true;
}

void screen_switch(Terminal& t, bool to_alternate, bool clear) {
    // Asking for the screen already showing does nothing, so a repeated switch to the alternate
    // screen does not clear it again.
    if ((t.screen == &t.alt) == to_alternate) return;
    if (to_alternate) {
        t.screen = &t.alt;
        t.modes.bits |= Mode_Alt_Screen;
        blocks_full_screen(t);
        // The clear flag counts only on the way in; on the way out it is ignored.
        if (clear) {
            for (Row& r : t.alt.rows) row_clear(t, r);
            pics_leave_alternate(t);
        }
    } else {
        t.screen = &t.main;
        t.modes.bits &= ~Mode_Alt_Screen;
        pics_leave_alternate(t);
    }
    // Runs after t.screen has changed, so it is the rows coming into view that are stamped.
    for (Row& r : t.screen->rows) row_stamp(t, r);
    t.changes.dirty = true;
    t.last.valid = false;
    t.cursor.wrap_pending = false;
    t.view.offset = 0;
}

// Acts on whichever screen t.screen points to, so it must be called before the switch that leaves
// that screen.
static void blank_screen(Terminal& t) {
    for (Row& r : t.screen->rows) {
        row_empty(r);
        r.wrapped = false;
        row_mark_store(r, Mark_None);
        row_stamp(t, r);
    }
    t.changes.dirty = true;
}

static void set_bit(Terminal& t, uint32_t bit, bool on) {
    if (on) t.modes.bits |= bit;
    else t.modes.bits &= ~bit;
}

// Carries out one mode for both set and reset; numbers not listed are ignored.
static void dec_mode(Terminal& t, int32_t mode, bool on) {
    switch (mode) {
    case 1: set_bit(t, Mode_App_Cursor, on); break;
    case 5:
        set_bit(t, Mode_Reverse, on);
        t.changes.dirty = true;
        break;
    case 6:
        set_bit(t, Mode_Origin, on);
        // Changing origin mode also sends the cursor home: to the region's top row when set, to
        // row 0 when reset.
        t.cursor.wrap_pending = false;
        t.cursor.x = 0;
        t.cursor.y = on ? t.region.top : 0;
        break;
    case 7: set_bit(t, Mode_Autowrap, on); break;
    // Modes 9, 1000, 1002 and 1003 share one field. The last one set wins, and resetting any of
    // them turns reporting off: 1000 set, 1003 set, 1000 reset ends at Off.
    case 9: t.modes.mouse = on ? Mouse_Mode::X10 : Mouse_Mode::Off; break;
    case 12: set_bit(t, Mode_Cursor_Blink, on); break;
    case 25:
        set_bit(t, Mode_Cursor_Visible, on);
        t.changes.dirty = true;
        break;
    case 47: screen_switch(t, on, false); break;
    case 1000: t.modes.mouse = on ? Mouse_Mode::Normal : Mouse_Mode::Off; break;
    case 1002: t.modes.mouse = on ? Mouse_Mode::Button : Mouse_Mode::Off; break;
    case 1003: t.modes.mouse = on ? Mouse_Mode::Any : Mouse_Mode::Off; break;
    case 1004: set_bit(t, Mode_Focus, on); break;
    // The encodings share a field in the same way, so resetting 1005, 1006 or 1015 returns to
    // Default whichever was chosen.
    case 1005: t.modes.mouse_encoding = on ? Mouse_Encoding::UTF8 : Mouse_Encoding::Default; break;
    case 1006: t.modes.mouse_encoding = on ? Mouse_Encoding::SGR : Mouse_Encoding::Default; break;
    case 1007: set_bit(t, Mode_Alt_Scroll, on); break;
    case 1015: t.modes.mouse_encoding = on ? Mouse_Encoding::URXVT : Mouse_Encoding::Default; break;
    case 1047:
        // Blanking comes first because after the switch t.screen is the main screen, whose text
        // must survive.
        if (!on && t.screen == &t.alt) blank_screen(t);
        screen_switch(t, on, false);
        break;
    case 1048:
        if (on) cursor_save(t);
        else cursor_restore(t);
        break;
    case 1049:
        if (on) {
            // The save comes before the switch and, on leaving, the restore after it. Entered from
            // the main screen, both then use the main screen's slot; the other order would pick
            // the alternate one's.
            cursor_save(t);
            screen_switch(t, true, true);
        } else {
            screen_switch(t, false, true);
            cursor_restore(t);
        }
        break;
    case 2004: set_bit(t, Mode_Bracketed_Paste, on); break;
    case 2026:
        // The start time is taken only when synchronised output was off, so repeating the set does
        // not push the start forward.
        if (on && !(t.modes.bits & Mode_Sync)) t.modes.sync_since = base::monotonic_ns();
        set_bit(t, Mode_Sync, on);
        t.changes.dirty = true;
        break;
    default: break;
    }
}

// DECRQM state of a DEC mode: 1 set, 2 reset, 0 not recognised.
static int dec_mode_state(const Terminal& t, int32_t mode) {
    auto bit = [&](uint32_t b) { return (t.modes.bits & b) ? 1 : 2; };
    auto is = [](bool b) { return b ? 1 : 2; };
    switch (mode) {
    case 1: return bit(Mode_App_Cursor);
    case 5: return bit(Mode_Reverse);
    case 6: return bit(Mode_Origin);
    case 7: return bit(Mode_Autowrap);
    // At most one of the mouse modes reports 1, since all compare the same field; after 1003 is
    // set, 1000 reports 2.
    case 9: return is(t.modes.mouse == Mouse_Mode::X10);
    case 12: return bit(Mode_Cursor_Blink);
    case 25: return bit(Mode_Cursor_Visible);
    // These three differ in how they switch but share one state, so setting any of them makes all
    // report 1.
    case 47:
    case 1047:
    case 1049: return is(t.screen == &t.alt);
    case 1000: return is(t.modes.mouse == Mouse_Mode::Normal);
    case 1002: return is(t.modes.mouse == Mouse_Mode::Button);
    case 1003: return is(t.modes.mouse == Mouse_Mode::Any);
    case 1004: return bit(Mode_Focus);
    case 1005: return is(t.modes.mouse_encoding == Mouse_Encoding::UTF8);
    case 1006: return is(t.modes.mouse_encoding == Mouse_Encoding::SGR);
    case 1007: return bit(Mode_Alt_Scroll);
    case 1015: return is(t.modes.mouse_encoding == Mouse_Encoding::URXVT);
    case 2004: return bit(Mode_Bracketed_Paste);
    case 2026: return bit(Mode_Sync);
    default: return 0;
    }
}

// Cursor position as reports give it: 1-based, the row relative to the region in origin mode.
static int64_t report_row(const Terminal& t) {
    // Undoes the offset cursor_to applies: row 6 in a region starting at row 4 reports 3 in origin
    // mode and 7 otherwise.
    return t.cursor.y + 1 - ((t.modes.bits & Mode_Origin) ? t.region.top : 0);
}

// Answers queries about the sixel limits. The second number of each reply is the status: 0 for
// success, 1 for an unknown item, 3 for an action that is not carried out.
static void xtsmgraphics(Terminal& t) {
    const Parser& p = t.parser;
    int32_t pi = param(p, 0);
    int32_t pa = param_n(p) > 1 ? param(p, 1) : 0;
    if (pi == 1 && (pa == 1 || pa == 4)) {
        reply_printf(t, "\033[?1;0;%dS", sixel_registers);
    } else if (pi == 2 && pa == 1) {
        // A cell size of 0 counts as 1, so the reported side is not zero. 80 columns of 10 pixels
        // give 800; 2,000 such columns would give 20,000 and are reported as 10,000.
        int64_t w = std::min<int64_t>(std::max<int64_t>(t.cell_px.w, 1) * t.cols, picture_side_max);
        int64_t h = std::min<int64_t>(std::max<int64_t>(t.cell_px.h, 1) * t.rows, picture_side_max);
        reply_printf(t, "\033[?2;0;%lld;%lldS", (long long)w, (long long)h);
    } else if (pi == 2 && pa == 4) {
        reply_printf(t, "\033[?2;0;%lld;%lldS", (long long)picture_side_max,
                     (long long)picture_side_max);
    } else if (pi == 1 || pi == 2) {
        reply_printf(t, "\033[?%d;3;0S", pi);
    } else {
        reply_printf(t, "\033[?%d;1;0S", pi);
    }
}

static void csi_private(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    int64_t np = param_n(p);
    // With an intermediate present only the mode query is answered. Returning here keeps a
    // sequence such as one ending in 'h' from being taken for a plain mode change.
    if (p.intermediate_count > 0) {
        if (p.intermediates[0] == '$' && final == 'p') {
            int32_t mode = param(p, 0);
            reply_printf(t, "\033[?%d;%d$y", mode, dec_mode_state(t, mode));
        }
        return;
    }
    switch (final) {
    case 'h':
    case 'l':
        // One sequence may carry several modes; they take effect from left to right.
        for (int64_t i = 0; i < np; ++i) dec_mode(t, p.params[i], final == 'h');
        break;
    case 'J': erase_in_display(t, param(p, 0), true); break;
    case 'K': erase_in_line(t, param(p, 0), true); break;
    case 'n':
        switch (param(p, 0)) {
        case 6:
            reply_printf(t, "\033[?%lld;%lld;1R", (long long)report_row(t),
                         (long long)(t.cursor.x + 1));
            break;
        case 15: reply(t, "\033[?13n"); break;
        case 25: reply(t, "\033[?21n"); break;
        case 26: reply(t, "\033[?27;1;0;0n"); break;
        default: break;
        }
        break;
    case 'S': xtsmgraphics(t); break;
    case 'u': reply_printf(t, "\033[?%du", kitty_key_flags(t)); break;
    default: break;
    }
}

// When the stack is full the oldest entry is dropped: the rest slide down one place and the new
// flags go on top, so a push always succeeds.
static void kitty_push(Terminal& t, uint8_t flags) {
    int s = screen_index(t);
    if (t.modes.kitty_depth[s] >= kitty_stack_max) {
        std::memmove(t.modes.kitty_flags[s], t.modes.kitty_flags[s] + 1, kitty_stack_max - 1);
        t.modes.kitty_depth[s] = kitty_stack_max - 1;
    }
    t.modes.kitty_flags[s][t.modes.kitty_depth[s]++] = flags;
}

static void kitty_set(Terminal& t, uint8_t flags, int32_t mode) {
    int s = screen_index(t);
    // An empty stack has no top to change, so a zero entry is pushed first and the depth becomes
    // 1.
    if (t.modes.kitty_depth[s] == 0) kitty_push(t, 0);
    uint8_t& top = t.modes.kitty_flags[s][t.modes.kitty_depth[s] - 1];
    // Mode 1, or 0, replaces the flags, 2 adds to them and 3 removes from them: a top of 5 with
    // flags 1 becomes 4 under mode 3.
    if (mode == 0 || mode == 1) top = flags;
    else if (mode == 2) top |= flags;
    else if (mode == 3) top &= (uint8_t)~flags;
}

static void csi_greater(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    if (p.intermediate_count > 0) return;
    switch (final) {
    case 'c': reply(t, "\033[>1;10;0c"); break;
    case 'q':
        reply(t, t.report_version ? "\033P>|KivoTerm 1.0.1\033\\" : "\033P>|KivoTerm\033\\");
        break;
    // The mask keeps the five flag bits the kitty protocol defines.
    case 'u': kitty_push(t, (uint8_t)(param(p, 0) & 31)); break;
    case 'm':
        if (param(p, 0) == 4)
            t.modes.modify_other_keys =
                param_n(p) >= 2 ? (uint8_t)std::clamp(param(p, 1), 0, 2) : 0;
        break;
    default: break;
    }
}

static void set_cursor_style(Terminal& t, int32_t ps) {
    if (ps <= 2) t.modes.cursor_style = Cursor_Style::Block;
    else if (ps <= 4) t.modes.cursor_style = Cursor_Style::Underline;
    else if (ps <= 6) t.modes.cursor_style = Cursor_Style::Bar;
    // Odd numbers blink and even ones are steady, except 0, which blinks like 1: 3 is a blinking
    // underline, 4 a steady one.
    set_bit(t, Mode_Cursor_Blink, ps == 0 || (ps & 1));
    t.changes.dirty = true;
}

static void csi_intermediate(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    uint8_t im = p.intermediates[0];
    if (im == ' ' && final == 'q') {
        set_cursor_style(t, param(p, 0));
    } else if (im == '!' && final == 'p') {
        soft_reset(t);
    } else if (im == '"' && final == 'q') {
        // Changes the pen, so it affects text printed from now on, not cells already on the
        // screen.
        if (param(p, 0) == 1) t.cursor.pen.attrs |= Protected;
        else t.cursor.pen.attrs &= (uint16_t)~Protected;
    } else if (im == '$' && final == 'p') {
        int32_t mode = param(p, 0);
        // State 0 means not recognised; insert (4) and newline (20) are the ANSI modes known here,
        // the same two that csi_plain sets and resets.
        int state = 0;
        if (mode == 4) state = (t.modes.bits & Mode_Insert) ? 1 : 2;
        else if (mode == 20) state = (t.modes.bits & Mode_Newline) ? 1 : 2;
        reply_printf(t, "\033[%d;%d$y", mode, state);
    }
}

static void set_region(Terminal& t) {
    const Parser& p = t.parser;
    // Turns 1-based margins into 0-based inclusive rows: 5;20 becomes 4 to 19. A bottom that is 0
    // or absent means the last row, and one past the screen is cut to it.
    int64_t top = std::max<int64_t>(param(p, 0) - 1, 0);
    int64_t bottom = (param_n(p) >= 2 && param(p, 1) != 0) ? param(p, 1) : t.rows;
    bottom = std::min(bottom - 1, t.rows - 1);
    // A region needs at least two rows; anything smaller is ignored and the cursor does not move.
    if (top >= bottom) return;
    t.region.top = top;
    t.region.bottom = bottom;
    t.cursor.wrap_pending = false;
    t.cursor.x = 0;
    t.cursor.y = (t.modes.bits & Mode_Origin) ? t.region.top : 0;
}

static void cursor_up(Terminal& t, int64_t n) {
    t.cursor.wrap_pending = false;
    // The region's top stops a cursor that starts at or below it; one already above may go on to
    // row 0. With top 4, moving up 10 from row 6 gives 4, and from row 2 gives 0.
    int64_t limit = t.cursor.y >= t.region.top ? t.region.top : 0;
    t.cursor.y = std::max(t.cursor.y - n, limit);
}

static void cursor_down(Terminal& t, int64_t n) {
    t.cursor.wrap_pending = false;
    // Likewise downwards: the region's bottom holds a cursor at or above it, and one below may
    // reach the last row.
    int64_t limit = t.cursor.y <= t.region.bottom ? t.region.bottom : t.rows - 1;
    t.cursor.y = std::min(t.cursor.y + n, limit);
}

static void csi_plain(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    int32_t p1 = param(p, 0);
    // Counts use n, where 0 means 1. Finals for which 0 has its own meaning, such as the erases
    // and reports, read p1 instead.
    int64_t n = std::max<int32_t>(p1, 1);
    switch (final) {
    case '@':
        if (t.cursor.x < t.cols) insert_cells(t, n);
        break;
    case 'A': cursor_up(t, n); break;
    case 'B':
    case 'e': cursor_down(t, n); break;
    case 'C':
    case 'a':
        t.cursor.wrap_pending = false;
        t.cursor.x = std::min(t.cursor.x + n, t.cols - 1);
        break;
    case 'D':
        t.cursor.wrap_pending = false;
        t.cursor.x = std::max<int64_t>(t.cursor.x - n, 0);
        break;
    case 'E':
        cursor_down(t, n);
        t.cursor.x = 0;
        break;
    case 'F':
        cursor_up(t, n);
        t.cursor.x = 0;
        break;
    case 'G':
    case '`':
        t.cursor.wrap_pending = false;
        t.cursor.x = std::clamp<int64_t>(p1 - 1, 0, t.cols - 1);
        break;
    case 'H':
    // The sequence gives the row first and cursor_to takes the column first, hence the swapped
    // parameters.
    case 'f': cursor_to(t, (int64_t)param(p, 1) - 1, (int64_t)p1 - 1); break;
    case 'I': tab_forward(t, n); break;
    case 'J': erase_in_display(t, p1, false); break;
    case 'K': erase_in_line(t, p1, false); break;
    case 'L': insert_lines(t, n); break;
    case 'M': delete_lines(t, n); break;
    case 'P': delete_cells(t, n); break;
    case 'S': scroll_up(t, n); break;
    case 'T':
        // With more parameters this final is xterm's mouse highlight tracking, which must not
        // scroll the screen.
        if (p.param_count <= 1) scroll_down(t, n);
        break;
    case 'X':
        erase_cells(t, t.cursor.y, t.cursor.x, t.cursor.x + n, false);
        t.cursor.wrap_pending = false;
        break;
    case 'Z': tab_backward(t, n); break;
    case 'b':
        if (t.last.cp != 0) {
            // More repeats than cells only write over the same screen again.
            int64_t times = std::min(n, t.rows * t.cols);
            // Copied before the loop, so every repeat prints the same character whatever print
            // does to t.last.
            uint32_t cp = t.last.cp;
            for (int64_t i = 0; i < times; ++i) print(t, cp);
        }
        break;
    case 'c':
        if (p1 == 0) reply(t, "\033[?62;4;22c");
        break;
    case 'd': cursor_to(t, t.cursor.x, (int64_t)p1 - 1); break;
    case 'g':
        if (p1 == 0) {
            if (t.cursor.x >= 0 && t.cursor.x < t.tabs.len) t.tabs[t.cursor.x] = 0;
        } else if (p1 == 3) {
            // With no stops left, a forward tab goes to the last column and a backward one to
            // column 0.
            std::fill(t.tabs.begin(), t.tabs.end(), 0);
        }
        break;
    case 'h':
    case 'l':
        for (int64_t i = 0; i < param_n(p); ++i) {
            if (p.params[i] == 4) set_bit(t, Mode_Insert, final == 'h');
            else if (p.params[i] == 20) set_bit(t, Mode_Newline, final == 'h');
        }
        break;
    case 'm': sgr_apply(t); break;
    case 'n':
        if (p1 == 5) reply(t, "\033[0n");
        else if (p1 == 6)
            reply_printf(t, "\033[%lld;%lldR", (long long)report_row(t),
                         (long long)(t.cursor.x + 1));
        break;
    case 'r': set_region(t); break;
    case 's': cursor_save(t); break;
    case 't': window_op(t); break;
    case 'u': cursor_restore(t); break;
    default: break;
    }
}

void csi_dispatch(Terminal& t, uint8_t final) {
    const Parser& p = t.parser;
    switch (p.private_marker) {
    case '<':
        if (final == 'u' && p.intermediate_count == 0) {
            int s = screen_index(t);
            // Pops at least one entry and stops at an empty stack: 5 from a depth of 2 leaves 0.
            int64_t n = std::max<int32_t>(param(p, 0), 1);
            t.modes.kitty_depth[s] = std::max<int64_t>(t.modes.kitty_depth[s] - n, 0);
        }
        return;
    case '?': csi_private(t, final); return;
    case '=':
        if (final == 'u' && p.intermediate_count == 0)
            kitty_set(t, (uint8_t)(param(p, 0) & 31), param(p, 1));
        return;
    case '>': csi_greater(t, final); return;
    default: break;
    }
    if (p.intermediate_count == 0) csi_plain(t, final);
    else csi_intermediate(t, final);
}

} // namespace term
