// Cells of the screen grid, code-point widths, and the grapheme pool that holds characters made
// of several code points. Entry points: codepoint_width, grapheme_intern, cell_text_utf8,
// cell_base_codepoint. Covered by term/test/cell_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/mem.h"
#include "base/unicode.h"

namespace term {

// One screen position, 16 bytes so rows are flat arrays that copy, move and clear as memory.
struct Cell {
    int32_t cp = 0;  // 0 empty; > 0 one code point; < 0 grapheme-pool index | 0x80000000
    uint32_t fg = 0; // colour, kind in bits 24-31 (see below)
    uint32_t bg = 0;
    uint16_t attrs = 0; // Attr bits
    uint16_t link = 0;  // hyperlink number, 0 = none
};
static_assert(sizeof(Cell) == 16, "cells must stay 16 bytes");

inline bool operator==(const Cell& a, const Cell& b) {
    return a.cp == b.cp && a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs && a.link == b.link;
}

// The style part of a cell (everything but the character), as the scroll-back groups runs.
struct Cell_Style {
    uint32_t fg = 0, bg = 0;
    uint16_t attrs = 0, link = 0;
    bool operator==(const Cell_Style&) const = default;
};
inline Cell_Style style_of(const Cell& c) { return {c.fg, c.bg, c.attrs, c.link}; }

enum Attr : uint16_t {
    Bold = 0x0001,
    Faint = 0x0002,
    Italic = 0x0004,
    Underline = 0x0008,
    Underline_Double = 0x0010,
    Underline_Curly = 0x0020,
    Underline_Dotted = 0x0040,
    Underline_Dashed = 0x0080,
    Blink = 0x0100,
    Inverse = 0x0200,
    Hidden = 0x0400,
    Strike = 0x0800,
    Overline = 0x1000,
    Wide = 0x2000,      // left half of a two-column character
    Wide_Tail = 0x4000, // right half; its cp is 0
    Protected = 0x8000, // skipped by selective erase
};

inline constexpr uint16_t underline_bits = 0x00F8;
// Wide and Wide_Tail belong to the printing path, never to the pen.
inline constexpr uint16_t pen_attr_mask = 0x9FFF;

// Colour values: kind in the top byte.
enum Color_Kind : uint32_t { Color_Default = 0, Color_Palette = 1, Color_Direct = 2 };
inline constexpr uint32_t color_kind(uint32_t c) { return c >> 24; }
inline constexpr uint32_t color_palette(uint32_t index) { return 0x01000000u | (index & 0xFF); }
inline constexpr uint32_t color_direct(uint32_t rgb) { return 0x02000000u | (rgb & 0xFFFFFF); }

inline constexpr uint32_t pool_flag = 0x80000000u;
// Graphemes per terminal: indexes fit the 16 bits the scroll-back and the dump expect, and a
// program cannot make the pool grow past 2 MiB.
inline constexpr uint32_t pool_max = 65536;
inline constexpr size_t pool_slot_bytes = 32;   // length byte + at most 31 bytes of UTF-8
inline constexpr size_t pool_page_slots = 1024; // 32 KiB pages, made on first use
inline constexpr size_t pool_pages = pool_max / pool_page_slots;
inline constexpr size_t grapheme_max_bytes = 31; // the longest cluster a slot holds

inline uint32_t cell_pool_index(int32_t cp) { return (uint32_t)cp & 0x7FFFFFFFu; }
inline int32_t pool_cell_value(uint32_t index) { return (int32_t)(index | pool_flag); }

// Characters made of several code points, each stored once per terminal and never freed
// before the terminal.
struct Grapheme_Pool {
    uint8_t* pages[pool_pages] = {}; // 1024 slots of 32 bytes, made on first use
    uint32_t count = 0;              // slots used; the next index
    // Open-addressed index from a slot's bytes to index + 1 (0 = empty); keys are the slots.
    uint32_t* index = nullptr;
    uint32_t index_cap = 0;
    base::Allocator alloc; // of the pages and the index

    Grapheme_Pool() = default;
    ~Grapheme_Pool(); // grapheme_pool_free
    Grapheme_Pool(const Grapheme_Pool&) = delete;
    Grapheme_Pool& operator=(const Grapheme_Pool&) = delete;
};

// Stores a cluster (cut to 31 bytes) and gives its index; false when the pool is full or
// memory runs out.
bool grapheme_intern(Grapheme_Pool& pool, const char* bytes, size_t len, uint32_t* out_index);
// The slot of an index (length byte then the bytes), or nullptr when it was never made.
const uint8_t* grapheme_slot(const Grapheme_Pool& pool, uint32_t index);
void grapheme_pool_free(Grapheme_Pool& pool);

// UTF-8 text of a cell value: the pool slot's own bytes, or cp encoded into buf (at least 4
// bytes); empty for 0, a missing slot, or a buffer too small.
std::string_view cell_text_utf8(int32_t cp, const Grapheme_Pool& pool, char* buf, size_t cap);
// First code point of a cell, for drawing decisions; pool trouble reads as U+0020.
uint32_t cell_base_codepoint(int32_t cp, const Grapheme_Pool& pool);

// Columns a code point takes: 0, 1 or 2.
int codepoint_width(uint32_t cp);
// Width + 1 of the code points below width_cache_size, 0 = not yet known. Shared by every
// terminal: a slot only ever receives the value codepoint_width gives, so racing writers agree.
// It covers the first two planes so that emoji are cached too.
inline constexpr uint32_t width_cache_size = 0x20000;
extern uint8_t width_cache[width_cache_size];
int codepoint_width_fill(uint32_t cp);

// The same as codepoint_width, cached; 1 for printable ASCII and for values past U+10FFFF.
inline int codepoint_width_cached(uint32_t cp) {
    if (cp - 0x20 < 0x5F) return 1;
    if (cp < width_cache_size) {
        uint8_t v = __atomic_load_n(&width_cache[cp], __ATOMIC_RELAXED);
        if (v) return v - 1;
        return codepoint_width_fill(cp);
    }
    return cp > 0x10FFFF ? 1 : codepoint_width(cp);
}

// Generated table (term/width_tables.cpp); the wide ranges are base's (base/unicode.h).
extern const base::Unicode_Range grapheme_extend_ranges[];
extern const size_t grapheme_extend_count;

} // namespace term
