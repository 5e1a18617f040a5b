// Terminal lifecycle (init, full reset, destroy), grids, tab stops, links, palette resolution
// and reading rows by absolute line number. Tests: term/test/screen_test.cpp and
// term/test/csi_test.cpp.
#include "term/ops.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace term {

bool grid_make(Grid& g, int64_t cols, int64_t rows, const base::Allocator& alloc) {
    g = Grid{};
    g.slots.alloc = g.cells.alloc = g.text.alloc = alloc;
    // Room for the window to slide down a whole screen before it is moved back.
    int64_t slots = rows + std::max<int64_t>(rows, grid_min_slide);
    if (cols < 1 || rows < 1 || cols > INT64_MAX / rows / (int64_t)sizeof(Cell) ||
        !base::array_resize(g.cells, cols * rows) || !base::array_extend(g.text, cols * rows) ||
        !base::array_resize(g.slots, slots)) {
        grid_free(g);
        return false;
    }
    g.rows = Row_Window{g.slots.data, rows};
    for (int64_t i = 0; i < rows; ++i) {
        g.rows[i].cells_raw = g.cells.data + i * cols;
        g.rows[i].text = g.text.data + i * cols;
    }
    g.width = cols;
    g.height = rows;
    return true;
}

void grid_free(Grid& g) {
    base::array_free(g.cells);
    base::array_free(g.text);
    base::array_free(g.slots);
    g.rows = Row_Window{};
    g.width = g.height = 0;
}

static void default_palette_fill(uint32_t* pal) {
    static const uint32_t base16[16] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00, 0x0000EE, 0xCD00CD,
                                        0x00CDCD, 0xE5E5E5, 0x7F7F7F, 0xFF0000, 0x00FF00, 0xFFFF00,
                                        0x5C5CFF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    static const uint32_t levels[6] = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};
    for (int i = 0; i < 16; ++i) pal[i] = base16[i];
    for (int i = 16; i < 232; ++i) {
        int n = i - 16;
        pal[i] = levels[n / 36] << 16 | levels[(n / 6) % 6] << 8 | levels[n % 6];
    }
    for (int i = 232; i < 256; ++i) {
        uint32_t v = 8 + 10 * (uint32_t)(i - 232);
        pal[i] = v << 16 | v << 8 | v;
    }
    pal[palette_fg] = 0x1D1C1A;
    pal[palette_bg] = 0xFAF9F5;
    pal[palette_cursor] = 0x1D1C1A;
}

uint32_t palette_resolve(const Terminal& t, int i) {
    if (i < 0 || i >= palette_size) return 0;
    if (t.colors.palette[i] & palette_override) return t.colors.palette[i] & 0xFFFFFF;
    return t.colors.default_palette[i];
}

bool tabs_resize(Terminal& t, int64_t cols) {
    int64_t old = t.tabs.len;
    if (!base::array_resize(t.tabs, cols)) return false;
    for (int64_t i = old; i < cols; ++i) t.tabs[i] = (i > 0 && i % tab_width == 0) ? 1 : 0;
    return true;
}

void tabs_reset(Terminal& t) {
    t.tabs.len = 0;
    tabs_resize(t, t.cols); // never grows here: the stops already had room for the width
}

bool terminal_init(Terminal& t, int64_t cols, int64_t rows, int64_t scrollback_lines,
                   base::Allocator alloc) {
    if (cols < 2) cols = 1;
    if (rows < 2) rows = 1;
    t.alloc = alloc;
    t.tabs.alloc = t.graphemes.alloc = t.parser.str.alloc = t.marks.runs.alloc = alloc;
    Pictures& ps = t.pictures;
    ps.images.alloc = ps.placements.alloc = ps.chunk_data.alloc = ps.multipart_data.alloc = alloc;
    sb_set_allocator(t.scrollback, alloc);
    t.cols = cols;
    t.rows = rows;
    if (!grid_make(t.main, cols, rows, alloc) || !grid_make(t.alt, cols, rows, alloc) ||
        !base::array_reserve(t.tabs, cols))
        return false;
    t.screen = &t.main;
    t.scrollback.max_lines = scrollback_lines;
    t.changes.epoch = 1;
    t.changes.next_serial = 1;
    default_palette_fill(t.colors.default_palette);
    terminal_reset(t);
    return true;
}

static void grid_clear_rows(Terminal& t, Grid& g) {
    for (Row& r : g.rows) {
        row_empty(r);
        r.wrapped = false;
        row_mark_store(r, Mark_None);
        row_stamp(t, r);
    }
}

void terminal_reset(Terminal& t) {
    t.screen = &t.main;
    t.cursor.pen = Cell{};
    t.cursor.x = t.cursor.y = 0;
    t.cursor.wrap_pending = false;
    t.region.top = 0;
    t.region.bottom = t.rows - 1;
    t.modes.bits = default_modes;
    t.cursor.gl = 0;
    t.modes.mouse = Mouse_Mode::Off;
    t.modes.mouse_encoding = Mouse_Encoding::Default;
    t.modes.cursor_style = Cursor_Style::Block;
    for (auto& c : t.cursor.charsets) c = Charset::ASCII;
    t.cursor.single_shift = -1;
    t.last = Last_Printed{}; // REP after a reset repeats nothing
    t.cursor.saved[0] = Saved_Cursor{};
    t.cursor.saved[1] = Saved_Cursor{};
    std::memset(t.colors.palette, 0, sizeof t.colors.palette);
    tabs_reset(t);
    grid_clear_rows(t, t.main);
    grid_clear_rows(t, t.alt);
    t.modes.kitty_depth[0] = t.modes.kitty_depth[1] = 0;
    std::memset(t.modes.kitty_flags, 0, sizeof t.modes.kitty_flags);
    t.modes.modify_other_keys = 0;
    t.shell.prompt_line = -1;
    t.shell.last_exit = -1;
    t.outbox.progress_state = t.outbox.progress_value = 0;
    pictures_drop_all(t);
    t.changes.dirty = true;
}

template <class C>
static void release(C& c) {
    C empty;
    c.swap(empty);
}

Terminal::~Terminal() { terminal_destroy(*this); }

void terminal_destroy(Terminal& t) {
    grid_free(t.main);
    grid_free(t.alt);
    sb_free(t.scrollback);
    grapheme_pool_free(t.graphemes);
    release(t.outbox.clipboard);
    release(t.shell.cmd_given);
    base::array_free(t.tabs);
    release(t.text.title);
    release(t.text.icon_title);
    release(t.text.title_stack);
    release(t.text.cwd);
    release(t.links.targets);
    release(t.links.safe);
    release(t.links.index);
    release(t.outbox.replies);
    release(t.shell.cmd_events);
    release(t.shell.blocks);
    base::array_free(t.marks.runs);
    t.mark_words.reset();
    pictures_free(t);
    parser_free(t.parser);
}

uint8_t kitty_key_flags(const Terminal& t) {
    int s = screen_index(t);
    int64_t d = t.modes.kitty_depth[s];
    return d > 0 ? t.modes.kitty_flags[s][d - 1] : 0;
}

bool link_safe(std::string_view uri) {
    size_t colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(uri.substr(0, colon));
    for (char& c : scheme) c = (char)std::tolower((unsigned char)c);
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "mailto";
}

uint16_t link_intern(Terminal& t, std::string_view uri, std::string_view id) {
    std::string key;
    if (id.empty()) {
        key.assign(uri);
    } else {
        key.reserve(id.size() + 1 + uri.size());
        key.append(id);
        key.push_back('\0');
        key.append(uri);
    }
    auto it = t.links.index.find(key);
    if (it != t.links.index.end()) return it->second;
    if (t.links.targets.size() > links_max - 1) return 0;
    t.links.targets.emplace_back(uri);
    t.links.safe.push_back(link_safe(uri));
    uint16_t number = (uint16_t)t.links.targets.size();
    t.links.index.emplace(std::move(key), number);
    return number;
}

void scrollback_limit(Terminal& t, int64_t lines, int64_t bytes) {
    sb_set_limits(t.scrollback, lines, bytes);
    t.view.offset = std::min(t.view.offset, sb_held(t.scrollback));
    t.changes.dirty = true;
}

bool row_cells(Terminal& t, int64_t line, Cell* cells, int64_t n, bool* wrapped, int64_t* serial) {
    Scrollback& sb = t.scrollback;
    if (line < 0) return false;
    if (line < sb.next_line) {
        if (line < sb.first_line) return false;
        bool w = false;
        if (!sb_line_cells(sb, line - sb.first_line, cells, n, true, nullptr, &w)) return false;
        if (wrapped) *wrapped = w;
        if (serial) *serial = (int64_t)((uint64_t)line | (1ull << 63));
        return true;
    }
    int64_t r = line - sb.next_line;
    if (r >= t.rows) return false;
    const Row& row = t.screen->rows[r];
    int64_t m = n < t.cols ? n : t.cols;
    row_expand(row, cells, m);
    if (n > m) std::memset((void*)(cells + m), 0, sizeof(Cell) * (size_t)(n - m));
    if (wrapped) *wrapped = row.wrapped;
    if (serial) *serial = row.serial;
    return true;
}

} // namespace term
