// The screen model of one session, as other components see it: two screens of cells, the
// cursor, modes, scroll region, tab stops, colours, titles, links, what waits for the session,
// the scroll-back, the parser's state and the shell-integration positions, each a record of
// its own; and the entry points that make, feed, resize, read and dump it. Inside: parser.cpp
// (bytes to actions) -> dispatch.cpp, csi.cpp, sgr.cpp, osc.cpp, reply.cpp (actions to
// operations, term/ops.h) -> screen.cpp (cells) -> scrollback.cpp (lines leaving the screen)
// -> reflow.cpp (resizing). Everything runs under the owning session's terminal lock.
// Covered by term/test/*.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "term/blocks.h"
#include "term/cell.h"
#include "term/linemark.h"
#include "term/pictures.h"
#include "term/scrollback.h"

namespace term {

enum class Mouse_Mode : uint8_t { Off, X10, Normal, Button, Any };
enum class Mouse_Encoding : uint8_t { Default, UTF8, SGR, URXVT };
enum class Cursor_Style : uint8_t { Block, Underline, Bar };
enum class Charset : uint8_t { ASCII, DEC_Special, UK };

// Bits of Terminal::modes.
enum Mode : uint32_t {
    Mode_App_Cursor = 0x0001,
    Mode_App_Keypad = 0x0002,
    Mode_Reverse = 0x0004,
    Mode_Origin = 0x0008,
    Mode_Autowrap = 0x0010,
    Mode_Cursor_Visible = 0x0020,
    Mode_Cursor_Blink = 0x0040,
    Mode_Insert = 0x0080,
    Mode_Newline = 0x0100,
    Mode_Alt_Screen = 0x0200,
    Mode_Bracketed_Paste = 0x0400,
    Mode_Focus = 0x0800,
    Mode_Alt_Scroll = 0x1000,
    Mode_Sync = 0x2000,
};
// The modes of a fresh terminal: autowrap, a visible and blinking cursor.
inline constexpr uint32_t default_modes = Mode_Autowrap | Mode_Cursor_Visible | Mode_Cursor_Blink;

struct Row {
    // Slice of the grid's backing array. While `lazy` is set it is all zero and the row's
    // characters are in `text`: use row_own before writing cells, row_expand to read them.
    Cell* cells_raw = nullptr;
    char* text = nullptr; // slice of the grid's byte array; only meaningful while `lazy`
    int64_t serial = 0;   // change stamp (see row_stamp)
    int64_t epoch = 0;
    int64_t used = 0; // cells at and after `used` are all zero
    // When `plain` is set, every cell before `used` holds a character below U+0080 (or none)
    // in exactly `style`: the scroll-back then stores the row without looking at each style.
    Cell_Style style;
    bool plain = true;
    // Plain text as one byte a character (0 for an empty cell) in text[0, used), for output
    // that only prints lines of plain text: its cells are made when something needs them.
    bool lazy = true;
    bool wrapped = false;  // the line continues on the next row
    uint8_t mark = 0;      // Line_Mark; stored atomically, the window reads it unlocked
    bool has_wide = false; // may hold Wide or Wide_Tail cells
};

// The rows of a screen, top first.
struct Row_Window {
    Row* data = nullptr;
    int64_t len = 0;
    Row& operator[](int64_t i) { return data[i]; }
    const Row& operator[](int64_t i) const { return data[i]; }
    Row* begin() { return data; }
    Row* end() { return data + len; }
    const Row* begin() const { return data; }
    const Row* end() const { return data + len; }
};

struct Grid {
    // A window into `slots` that slides down as the whole screen scrolls: a scroll moves the
    // records that leave the top to just below the window, and the window is moved back to
    // the start only when it reaches the end.
    Row_Window rows;
    base::Array<Row> slots;
    base::Array<Cell> cells; // width x height; each row's cells are a slice of it
    base::Array<char> text;  // width x height; the same for the rows' text
    int64_t width = 0;
    int64_t height = 0;
};

struct Saved_Cursor {
    int64_t x = 0, y = 0;
    Cell pen;
    bool origin = false;
    bool wrap_pending = false;
    Charset charsets[4] = {};
    int64_t gl = 0;
    bool valid = false;
};

enum Parser_State : uint8_t {
    Ground = 0,
    Escape = 1,
    Escape_Intermediate = 2,
    Csi_Entry = 3,
    Csi_Param = 4,
    Csi_Intermediate = 5,
    Csi_Ignore = 6,
    Dcs_Entry = 7,
    Dcs_Param = 8,
    Dcs_Intermediate = 9,
    Dcs_Passthrough = 10,
    Dcs_Ignore = 11,
    Osc_String = 12,
    Sos_Pm_Apc_String = 13,
};
inline constexpr int parser_state_count = 14;

// Parameters of one CSI or DCS sequence; more than any known sequence needs (SGR with colour
// sub-parameters takes at most about a dozen). Further ones are dropped.
inline constexpr int max_params = 32;
// A parameter saturates here: no position, count or mode number needs more, and cursor
// arithmetic on it cannot overflow.
inline constexpr int32_t max_param_value = 65535;
// Intermediate bytes kept per sequence; known sequences use at most two.
inline constexpr int max_intermediates = 4;
// String limits: pictures need room, everything else does not.
inline constexpr int64_t str_limit_apc = 89478485;   // 4/3 of 64 MiB: Base64 of 64 MiB
inline constexpr int64_t str_limit_sixel = 67108864; // 64 MiB of sixel data
inline constexpr int64_t str_limit_default = 65536;  // titles, colours, links, DCS requests
// A string buffer larger than this is released after use, so one picture does not pin memory.
inline constexpr int64_t str_keep_capacity = 131072;

struct Parser {
    uint8_t state = Ground;
    int32_t params[max_params] = {};
    uint32_t sub_mask = 0; // bit i: parameter i was introduced by ':'
    int64_t param_count = 0;
    bool param_digit = false;
    uint8_t intermediates[max_intermediates] = {};
    int64_t intermediate_count = 0;
    uint8_t private_marker = 0; // '<', '=', '>', '?' or 0
    base::Array<char> str;      // OSC, DCS or APC text being collected
    bool str_esc = false;
    int64_t str_limit = 0;
    bool is_apc = false;
    uint8_t dcs_final = 0;
    int64_t utf8_left = 0;
    int32_t utf8_acc = 0;
    int32_t utf8_min = 0;
    bool bel_ended = false;

    Parser() = default;
    ~Parser(); // parser_free
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
};

inline std::string_view str_view(const Parser& p) { return {p.str.data, (size_t)p.str.len}; }

inline constexpr size_t title_max = 1024;     // window titles longer than this are cut
inline constexpr size_t title_stack_max = 10; // pushed titles; further pushes are ignored
inline constexpr size_t cwd_max = 4096;       // a reported folder this long is refused (PATH_MAX)
inline constexpr size_t links_max = 65000;    // link numbers fit a cell's 16 bits
inline constexpr size_t link_text_max = 2048; // longest hyperlink URI, and longest link id
inline constexpr size_t replies_max = 65535;  // answers are dropped beyond this
inline constexpr int palette_size = 259;      // 256 colours, foreground, background, cursor
inline constexpr int palette_fg = 256, palette_bg = 257, palette_cursor = 258;
inline constexpr int kitty_stack_max = 8; // deeper pushes drop the oldest entry
inline constexpr uint32_t palette_override =
    0x01000000; // set in a palette entry that is overridden

// The cursor and everything printing reads from it.
struct Cursor {
    int64_t x = 0, y = 0;      // 0-based column and row on the current screen
    bool wrap_pending = false; // the last column was printed; the next character wraps first
    Cell pen;                  // colours, attributes and link of new characters (cp unused)
    Charset charsets[4] = {};  // G0..G3
    int64_t gl = 0;            // which of G0..G3 is invoked
    int64_t single_shift = -1; // -1, or 2 / 3 for the next printed character only
    Saved_Cursor saved[2];     // DECSC slots of the main and the alternate screen
};

// The character printed last: REP repeats it, combining marks and flag halves join it.
struct Last_Printed {
    int64_t x = 0, y = 0; // its cell (the Wide cell of a wide character)
    bool valid = false;   // x, y still name it; scrolling, resizing and reset clear this
    uint32_t cp = 0;
    bool join_next = false; // a U+200D was just joined: the next emoji joins the same cell
};

// Modes a program sets, and the input forms it asked for.
struct Modes {
    uint32_t bits = default_modes; // Mode bits
    Mouse_Mode mouse = Mouse_Mode::Off;
    Mouse_Encoding mouse_encoding = Mouse_Encoding::Default;
    Cursor_Style cursor_style = Cursor_Style::Block;
    uint8_t kitty_flags[2][kitty_stack_max] = {}; // keyboard flag stacks, main and alternate
    int64_t kitty_depth[2] = {};
    uint8_t modify_other_keys = 0; // xterm level 0..2
    bool lf_cr = false;            // LF, VT and FF also return to column 0
    int64_t sync_since = 0;        // when synchronized output was switched on (ns)
};

// Inclusive rows that line feeds scroll.
struct Scroll_Region {
    int64_t top = 0, bottom = 0;
};

struct Colors {
    uint32_t palette[palette_size] = {};         // palette_override | rgb, 0 = none
    uint32_t default_palette[palette_size] = {}; // plain 0xRRGGBB
};

struct Texts {
    std::string title, icon_title; // at most title_max bytes each
    std::vector<std::string> title_stack;
    std::string cwd;            // the working folder the program reported
    bool title_changed = false; // cleared by whoever takes the title
};

// Hyperlinks: a cell's link number n is targets[n - 1]. Any scheme is kept, but only
// http, https, file and mailto links are marked safe for whoever opens links.
struct Links {
    std::vector<std::string> targets;
    std::vector<uint8_t> safe;                       // one per target
    std::unordered_map<std::string, uint16_t> index; // (id, 0 byte, URI) or URI -> number
};

// What the session and the window pick up from the terminal.
struct Outbox {
    std::string replies; // answers waiting to be written to the program
    std::string clipboard;
    bool clipboard_pending = false;
    int64_t bell_count = 0;
    uint8_t progress_state = 0, progress_value = 0;
};

// Where the view is and what happened to the history it shows.
struct View {
    int64_t offset = 0;      // lines scrolled back into the scroll-back; 0 = live screen
    bool sb_cleared = false; // the scroll-back was erased since the view last looked
};

// Change stamps of rows and the activity signals the session reads.
struct Changes {
    int64_t epoch = 1, next_serial = 1;
    bool dirty = false;      // something visible changed since the window last looked
    int64_t print_count = 0; // characters placed and plain-text passes, for output activity
};

// Size of one cell in pixels, given with each resize (pixel reports, pictures).
struct Cell_Pixels {
    int64_t w = 0, h = 0;
    bool sized = false; // set by every resize
};

// Shell-integration positions (absolute line numbers) and the typed command line.
struct Shell_State {
    int64_t prompt_line = -1;
    int64_t last_exit = -1;
    int64_t input_line = -1;
    bool in_prompt = false;
    int64_t input_col = 0;
    bool input_open = false;
    std::string cmd_given;
    bool cmd_given_set = false;
    bool capture_output = false;
    int64_t output_line = 0;
    bool output_alt = false;
    bool output_pending = false;
    // Where and when the line typed at the open prompt was entered, as bash's PS0 reports it: the
    // command's C starts its block there, also when C comes after the output (a line whose
    // first command is a subshell runs no hook before it). Not carried in the state dump.
    bool entered = false;
    int64_t entered_line = 0, entered_ns = 0;
    std::vector<Cmd_Event> cmd_events; // not yet taken, oldest first
    std::vector<Command_Block> blocks; // oldest first
    uint64_t blocks_gen = 0;           // bumped on every change of `blocks`
};

struct Terminal {
    // The screens: always the same size, at least 1 x 1.
    int64_t cols = 0, rows = 0;
    Grid main, alt;
    Grid* screen = &main; // the current one
    Cursor cursor;
    Last_Printed last;
    Modes modes;
    Scroll_Region region;
    base::Array<uint8_t> tabs; // one per column, 1 = stop
    Colors colors;
    Texts text;
    Links links;
    Outbox outbox;
    Scrollback scrollback;
    View view;
    Grapheme_Pool graphemes;
    Parser parser;
    Changes changes;
    Cell_Pixels cell_px;
    Shell_State shell;
    Marks marks;
    // The words finished output lines are marked by; none: lines are not marked. Shared with
    // whoever installed it, replaced as a whole under the terminal lock.
    std::shared_ptr<const Mark_Words> mark_words;
    // XTVERSION answers with the version too; the program's sessions turn it on.
    bool report_version = false;
    Pictures pictures;
    base::Allocator alloc; // of the grids, tab stops, scroll-back, pool and parser string

    Terminal() = default;
    ~Terminal(); // terminal_destroy, which may also have run before
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
};

// ---- lifecycle and queries (terminal.cpp) ----
// Sets up a zeroed terminal (sizes below 1 become 1); false when memory runs out, the terminal
// then holds nothing that needs freeing beyond terminal_destroy.
bool terminal_init(Terminal& t, int64_t cols, int64_t rows, int64_t scrollback_lines,
                   base::Allocator alloc = {});
void terminal_reset(Terminal& t);
void terminal_destroy(Terminal& t);
uint8_t kitty_key_flags(const Terminal& t);
uint16_t link_intern(Terminal& t, std::string_view uri, std::string_view id);
// Whether a link's scheme is one that is safe to open (http, https, file, mailto).
bool link_safe(std::string_view uri);
// Copies absolute line `line` into n cells; false for a dropped or missing line (or a spilled
// block that could not be read).
bool row_cells(Terminal& t, int64_t line, Cell* cells, int64_t n, bool* wrapped, int64_t* serial);
// New scroll-back limits: lines over the limit are dropped, the view stays within what is kept.
void scrollback_limit(Terminal& t, int64_t lines, int64_t bytes);
// Palette entry i resolved to 0xRRGGBB.
uint32_t palette_resolve(const Terminal& t, int i);

// ---- program output (parser.cpp) ----
// Feeds one slice of program output: the fast path for plain text, else the state machine.
void parse_bytes(Terminal& t, const uint8_t* p, size_t n);
inline void parse_bytes(Terminal& t, std::string_view s) {
    parse_bytes(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// ---- resizing (reflow.cpp) ----
// A position that follows its text through a reflow (command-block positions use these).
struct Reflow_Point {
    int64_t line = 0;     // absolute line number, updated in place
    int64_t col = 0;      // updated in place
    bool tracked = false; // out: the point lay on the re-wrapped text
};
// Applies a new size and cell pixel size: rows only are cut or pushed to the scroll-back; a
// new width re-wraps the main screen. `extra` points are moved with their text. True when the
// size changed (the caller then tells the pseudo-terminal and clears its selection).
bool terminal_resize(Terminal& t, int64_t cols, int64_t rows, int64_t px_w, int64_t px_h,
                     Reflow_Point* extra = nullptr, size_t extra_count = 0);

// ---- text views for tests and tools (dump.cpp) ----
// Screen rows as UTF-8, one per line, trailing blanks trimmed.
std::string dump_screen(Terminal& t);
// Kept scroll-back lines as UTF-8, one per line.
std::string dump_scrollback(Terminal& t);
// One row's text, trailing blanks trimmed.
std::string dump_cells(const Terminal& t, const Cell* cells, int64_t n);
// Checks the model's invariants; empty when they hold, else what is broken.
std::string check_invariants(const Terminal& t);

} // namespace term
