// The terminal view of one split: the record that draws a session's snapshot into the window's
// draw list every frame, its row cache (one small draw list per row, keyed by the row's content
// stamp and its selection and match spans), the row builder that turns cells into geometry
// (colours, decorations, line art, glyphs from the glyph cache), and the colour helpers.
// Entry points: view_init, view_destroy, view_size_set, cache_clear, row_build, box_draw,
// cell_colours, colour_of, cell_decorations, row_key_hash, batch_append, cache_trim,
// palette_defaults, pack_rgb, contrast_fix, contrast_fix_2.
// Covered by term/draw/test/view_test.cpp and term/draw/test/line_art_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "render/glyph/glyph_cache.h"
#include "render/ui/ui_draw.h"
#include "term/cell.h"
#include "term/draw/bundle.h"
#include "term/draw/cuts.h"

namespace render {
struct Emoji_Atlas;
}

namespace termdraw {

using render::UI_Color;

// The interface colour record of a theme, as the view copies it.
struct Theme_Colours {
    bool dark = true;
    UI_Color ground{0, 0, 0, 1};
    UI_Color fg{0.75f, 0.75f, 0.75f, 1};
    UI_Color accent{0.36f, 0.61f, 1, 1};
    UI_Color cursor{0.75f, 0.75f, 0.75f, 1};
    UI_Color cursor_text{0, 0, 0, 1};
    UI_Color selection{0.26f, 0.36f, 0.52f, 1};
    UI_Color line{0.3f, 0.3f, 0.3f, 1};
    UI_Color ansi[16] = {};
    bool bold_bright = true;
    bool exact_colours = false; // cell colours drawn without the contrast fix
};
// The xterm colours on black, the theme the program falls back to.
Theme_Colours theme_plain();

// Colour helpers (WCAG relative luminance and contrast, the contrast fix).
using render::contrast_fix;
using render::contrast_fix_2;
using render::contrast_ratio;
using render::luminance;
UI_Color mix(UI_Color a, UI_Color b, float t);

// 0x00RRGGBB from three channels, each clamped to 0..1 (NaN as 0), rounded half away from 0.
uint32_t pack_rgb(float r, float g, float b);
inline uint32_t pack_rgb(UI_Color c) { return pack_rgb(c.r, c.g, c.b); }
UI_Color unpack_rgb(uint32_t rgb);
// The terminal's default 256 colours for a theme.
void palette_defaults(uint32_t out[256], const Theme_Colours& theme);

// What the row builder reads of the snapshot besides the row's cells.
struct Grid_Data {
    const term::Grapheme_Pool* pool = nullptr;
    bool reverse = false;
    const uint32_t* palette = nullptr;       // 256 entries; bit 24 marks a program-set colour
    uint32_t default_fg = 0, default_bg = 0; // program-set, 0 = not set
};

struct Cell_Colours {
    UI_Color fg, bg;
    bool has_bg = false;
    bool as_left = false; // copied from the column before: same colours, no compare needed
};

// One find match on a row.
struct Mark_Span {
    uint32_t first = 0, last = 0; // columns, inclusive
    uint8_t current = 0;
};

// Where the current find match lies on one row, in window pixels.
struct Match_Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// What besides the cells decides a row's look.
struct Row_Key {
    int32_t sel_first = -1, sel_last = -1;
    std::span<const Mark_Span> spans;
};

// One cached row: its geometry at the origin, backgrounds before `bg_end`. A provisional row is
// whole but shows stand-ins (coverage glyphs, a coarser tier): it is built again when the
// worker brings news.
struct Row_Batch {
    // What every frame showing the row reads and writes comes first, on the cache line of the
    // batch's head: a frame reads nothing else of a row it does not build.
    int64_t bg_end = 0;
    int64_t last_pass = 0;
    // Names this build's content to the renderer wherever it is drawn (render::ui_kept_serial).
    uint64_t run_serial = 0;
    // View rows that show it from where it was placed (Term_View::placed_rows): drawn in every
    // pass while above 0, whatever last_pass says.
    int32_t placed = 0;
    render::UI_Batch batch;
    bool ready = false;
    bool provisional = false;
    // Finished without glyphs no worker will bring: the glyph cycles finished when it was
    // built (-1: nothing missing). A later finished cycle, of any view, may have made them.
    int64_t missing_cycles = -1;
    uint64_t serial = 0; // which build of the view made it
};

// Where a row's foreground stood when the builder reached a column (counts of the row's
// batch): a rebuild that keeps the columns before it takes the foreground up to there.
struct Col_Mark {
    uint32_t cmds = 0, last_count = 0, verts = 0, glyph_verts = 0, image_verts = 0;
};

// The row last built at a view row, so that its next version (a typed character) builds only
// from its first changed column on: the row, the cells and key it was built from, and a mark
// per column and one for the row's end. rb null: none to build on.
struct Row_Prev {
    const Row_Batch* rb = nullptr;
    uint64_t serial = 0; // rb's serial when it was built here (a row shown twice is built once)
    int64_t cols = 0;
    int32_t sel_first = -1, sel_last = -1;
    std::vector<Mark_Span> spans;
    std::vector<term::Cell> cells; // up to the last cell that is not all zero; zero cells after
    // marks[col] for col below `marked`; the columns from `marked` on (nothing drew there) share
    // marks[marked], the row's end. At least marked + 1 entries.
    std::vector<Col_Mark> marks;
    int64_t marked = 0;
};

// A character's glyph and advance as the face chain gave them (owner null: the slot is empty).
struct Advance_Slot {
    const pdf::Font* face = nullptr;
    uint32_t cp = 0;
    pdf::Font_Advance a{};
};
// Looking a character up in the chain's tables was a third of a typed glyph's cost, with the
// tables' pages cold.
inline constexpr int advance_slots = 256;

// What appending a complete cached row reads of it, kept beside the view row that shows it: a
// frame then reads nothing of a row it does not build but its commands (each row's record was
// a cold line or two apart from them, for every row of the screen on each typed key).
struct Row_Look {
    const render::UI_Cmd* cmds = nullptr; // the row batch's, while it is not built again
    int64_t count = 0, bg_end = 0;
    uint64_t run_serial = 0;
};
Row_Look look_of(const Row_Batch& rb);

struct Placed_Row {
    uint64_t key = 0;
    Row_Batch* rb = nullptr; // null: none
    bool blank = false;      // nothing to draw
    Row_Look look;           // of rb
};

// A split's part of the last frame's draw list, appended again while nothing it shows changed:
// the ground's vertices (folded into the list's last command as drawing them would be), then
// every later vertex and command as drawn.
struct Split_Memo {
    bool valid = false;
    bool off = false;  // every pass draws (the reference a kept part is compared with)
    bool kept = false; // the last pass appended it
    uint64_t key = 0;
    // The key of the last pass: a part is kept from the second pass with the same key on, so a
    // split that changes every frame (typing into it) never pays for the copy.
    uint64_t last_key = 0;
    int64_t head = 0;    // the ground's vertices, first in batch.verts
    int64_t rows = 0;    // the rows it shows
    uint64_t serial = 0; // names this content to the renderer (render::ui_kept_serial)
    render::UI_Batch batch;
    // The rows' kept runs among batch.cmds (commands counted from its first), marked again
    // with their serials when the part is appended, so the renderer sees the same runs.
    base::Array<render::UI_Kept> runs;
    bool any_bare = false; // some runs were kept bare: without vertices here
};
// A part of more runs than this is appended whole (the rows of a tall split and what lies
// between them are a few hundred).
inline constexpr int64_t memo_runs_max = 1024;

// The glyph cache every view of a renderer shares, with the lock that makes their glyph
// cycles run one after another.
struct Glyph_Host {
    render::Glyph_Cache cache;
    Prebuilt bundle;                // opened by the first cycle that misses the cache
    std::atomic<int64_t> cycles{0}; // glyph cycles finished
};

struct Term_View {
    Glyph_Host* glyphs = nullptr;
    render::Emoji_Atlas* emoji = nullptr; // colour emoji, when the program has an emoji font
    pdf::Font* font = nullptr;            // head of the shared fallback chain
    Font_Cuts* cuts = nullptr;            // bold and italic, read on first use (none: `font`)
    Theme_Colours colours;
    pdf::Font_Metrics metrics{};
    float line_factor = 1;
    float asked_px = -1; // the text size the metrics were made for (each frame asks again)
    // Characters found in the faces, by code point (a face's tables never change while it is
    // loaded; faces appended to the chain later do not change what an earlier face has).
    Advance_Slot advances[advance_slots];
    std::unordered_map<uint64_t, Row_Batch*> cache;
    int64_t pass = 0;
    uint64_t style_key = 0;
    // The program's palette as the style key last took it, and the key's part for it: a
    // palette changes rarely, and hashing its 256 entries was most of the key's work a frame.
    uint32_t keyed_palette[256] = {};
    uint64_t palette_key = 0;
    bool palette_keyed = false;
    void (*wake)(void*) = nullptr;
    void* wake_data = nullptr;
    uint16_t hover_link = 0;
    bool fonts_asked = false;
    bool glyph_waits = false; // a glyph of the row being built drew nothing yet
    // The view worker (worker.cpp).
    std::thread worker;
    std::mutex worker_lock;
    std::counting_semaphore<> worker_sema{0};
    base::Array<render::Glyph_Job> worker_queue; // under worker_lock
    uint32_t script_bits = 0;                    // under worker_lock
    std::atomic<bool> worker_quit{false};
    std::atomic<bool> worker_done{false}; // results published since the last pass
    base::Array<uint64_t> served;  // under worker_lock: keys of requests a finished cycle took
    bool asked_all_served = false; // under worker_lock: `served` could not hold them all
    std::unordered_map<uint64_t, bool> asked; // drawing thread only: handed over, not served
    std::unordered_map<uint64_t, uint8_t> ask_counts;
    int64_t built = 0;       // rows rebuilt in the current pass
    int64_t cols_kept = 0;   // of those rows' columns, the ones taken from the rows before them
    int64_t hits = 0;        // rows taken from the cache in the current pass
    int64_t waiting = 0;     // rows of the current pass still missing glyphs or fonts
    int64_t provisional = 0; // rows of the current pass showing stand-ins
    // Per-pass lists, kept between passes so a pass allocates nothing once warm.
    base::Array<Row_Batch*> rows_drawn;
    base::Array<float> rows_y; // where each drawn row goes
    base::Array<Mark_Span> spans;
    base::Array<Match_Rect> match_rects;
    base::Array<Cell_Colours> colour_scratch;
    // By view row, the rows the last full pass built there (their cached rows stay alive while
    // they are drawn, so a pointer here is good until the row stops being drawn).
    std::vector<Row_Prev> prev_rows;
    // By view row, the complete row (nothing waits for glyphs or fonts) the last pass drew
    // there: while the row there has its key, it is drawn without the row cache's lookup and
    // without reading the row's state, and a blank one is passed over. A typed key changes one
    // row; on a busy machine the lookups of the others missed every cache, a third of a full
    // screen's pass.
    std::vector<Placed_Row> placed_rows;
    base::Array<uint8_t> rows_blank; // by rows_drawn: passed over as a blank row
    base::Array<Row_Look> rows_look; // by rows_drawn
    // Rows the cache let go of, kept for their lists' storage: a typed key's new row takes one
    // instead of growing every list of a new one from nothing.
    base::Array<Row_Batch*> spare_rows;
    // A row drawn from placed_rows is not marked used (last_pass) while it stays there, but
    // counted (Row_Batch::placed); it is marked when it leaves.
    bool whole_rows = false;         // changed rows built whole (what the bench compares with)
    std::vector<Col_Mark> col_marks; // the marks of the row being built
    uint64_t builds = 0;             // rows built by this view
    render::UI_Batch cursor_batch;   // the character under a block cursor
    bool cursor_asked = false;       // the cursor's character waited for a glyph this pass
    Split_Memo memo;

    Term_View() = default;
    ~Term_View(); // view_destroy
    Term_View(const Term_View&) = delete;
    Term_View& operator=(const Term_View&) = delete;
};

// Fills a view: faces, colours, metrics at `px` pixels, the cache emptied, the worker started.
void view_init(Term_View& v, Glyph_Host* glyphs, pdf::Font* font, const Theme_Colours& colours,
               float px, float line_factor);
// Stops the worker and frees every cached row and list.
void view_destroy(Term_View& v);
// Every cached row freed (the colours changed).
void cache_clear(Term_View& v);
// The text size in pixels and the line height factor (not above 0 reads as 1); new metrics and
// every cached row freed when either changes what a cell is. True when it changed.
bool view_size_set(Term_View& v, float px, float line_factor);

// ---- rows (row.cpp) ----
uint64_t row_key_hash(uint64_t seed, const Row_Key& key);
// Builds one row's geometry into rb and sets its `ready`. With `prev`, the row last built at
// the same view row: when it is complete and its key the same, the foreground of the columns
// before the first that changed is taken from it as built (the same vertices a whole build
// makes); prev then describes this row.
void row_build(Term_View& v, Row_Batch& rb, const Grid_Data& grid, const term::Cell* cells,
               int64_t cols, const Row_Key& key, Row_Prev* prev = nullptr);
// The column a cell of a row is shown at: its own, or in a row holding right-to-left text the
// one the bidi algorithm moves it to (the second column of a wide cell follows its first).
int64_t visual_column(const Grid_Data& grid, const term::Cell* cells, int64_t cols, int64_t col);
Cell_Colours cell_colours(const Term_View& v, const Grid_Data& grid, const term::Cell& cell,
                          int highlight);
// The colour of a colour word; `set` tells that it is not the view's default colour.
UI_Color colour_of(const Term_View& v, const Grid_Data& grid, uint32_t word, bool fg, bool bold,
                   bool* set = nullptr);
void cell_decorations(const Term_View& v, render::UI_Batch& b, const term::Cell& cell, float x,
                      float w, UI_Color colour);
// Copies commands [first, end) of src into dst, every vertex moved by (dx, dy), folding them into
// dst's last command where the kinds and vertex ranges allow.
void batch_append(render::UI_Batch& dst, const render::UI_Batch& src, int64_t first, int64_t end,
                  float dx, float dy);
// batch_append of a row's commands [first, end) as commands of their own, marked as a kept run
// of the list (unless `mark` is off): the renderer keeps what it made of a row that stays where
// it was. `part` tells the row's parts apart (its backgrounds and its glyphs). A run the
// renderer holds (dst.held) is appended bare: its commands without their vertices.
void row_append(render::UI_Batch& dst, const Row_Batch& rb, int64_t first, int64_t end, float dx,
                float dy, uint64_t part, bool mark);
// The same, with rb's look as kept: rb itself is read only when its vertices are copied.
void row_append(render::UI_Batch& dst, const Row_Batch& rb, const Row_Look& look, int64_t first,
                int64_t end, float dx, float dy, uint64_t part, bool mark);
// Drops rows unused for three passes while the cache is above max(256, 6 x visible rows).
void cache_trim(Term_View& v, int64_t visible_rows);
// A new empty row for the cache (a spare one when there is one); null without memory.
Row_Batch* row_new(Term_View& v);
void cache_free_rows(Term_View& v);

// ---- cell characters (line_art.cpp) ----
// Draws a cell's character: line art as geometry, anything else as a glyph of the font chain.
void box_draw(Term_View& v, render::UI_Batch& b, const Grid_Data& grid, const term::Cell& cell,
              float x, float w, UI_Color colour);
// The view's face for a cell's bold and italic bits.
pdf::Font* face_for(const Term_View& v, uint16_t attrs);
// True for the characters drawn as geometry.
bool is_line_art(uint32_t cp);
void hline_dashed(render::UI_Batch& b, int dashes, float x0, float x1, float y, float t,
                  UI_Color c);
void vline_dashed(render::UI_Batch& b, int dashes, float y0, float y1, float x, float t,
                  UI_Color c);
void rect_snapped(render::UI_Batch& b, float x0, float y0, float x1, float y1, UI_Color c);

// ---- the view worker (worker.cpp) ----
void worker_start(Term_View& v);
void worker_stop(Term_View& v);
// Hands glyph requests to the worker; the number queued. A key goes at most once per worker
// cycle and twice in all.
int64_t worker_ask(Term_View& v, std::span<const render::Glyph_Job> reqs);
// Whether the key is in flight or may still be asked for: a row that only lacks glyphs that
// will never come is finished.
bool worker_may_bring(const Term_View& v, const render::Glyph_Job& req);
// The worker's side of a finished cycle: the requests it took are no longer in flight.
void worker_served(Term_View& v, std::span<const render::Glyph_Job> reqs);
// Takes the worker's news (start of a pass): the requests the finished cycles took may be
// asked for again, those still queued or in a cycle stay in flight; provisional rows are built
// again.
void worker_news(Term_View& v);
// Whether a cached row is to be built again: not ready, or finished without glyphs while a
// glyph cycle has finished since.
bool row_stale(const Term_View& v, const Row_Batch& rb);
uint64_t request_key(const render::Glyph_Job& j);
// One glyph cycle over the requests, under the cache's generation lock: fields (from the bundle,
// the glyph files or made), then the coverage glyphs whose fields are still missing.
void glyph_cycle(Glyph_Host* host, std::span<render::Glyph_Job> reqs);

// ---- per-script system fonts (script_font.cpp) ----
enum class Script_Font : uint8_t {
    None = 0,
    Armenian,
    Hebrew,
    Arabic,
    Syriac,
    Thaana,
    Nko,
    Indic,
    Sinhala,
    Thai,
    Lao,
    Tibetan,
    Myanmar,
    Georgian,
    Hangul,
    Ethiopic,
    Cherokee,
    Khmer,
    Mongolian,
    Symbols,
    Historic
};
Script_Font script_of(uint32_t cp);
// Asks the view's worker for the fonts of the code point's script; false when the script is
// None or was asked for before by any view of the process.
bool script_font_ask(Term_View& v, uint32_t cp);
// On the worker: loads the first usable font of each script in `bits` onto the chain.
void script_fonts_load(Term_View& v, uint32_t bits);
// Records every file below a folder (down to four levels) under its lower-cased name; the
// first path found for a name stays.
void scan(const std::string& folder, int depth,
          std::unordered_map<std::string, std::string>& files);
// The full path of a font file found under the font folders, "" when none.
std::string font_path(std::string_view name);
// Raised whenever fonts were added to the shared chain; part of every view's style key.
uint64_t fonts_generation();

} // namespace termdraw
