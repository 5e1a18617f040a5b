// Inline pictures: the shared, reference-counted Picture, the placements that anchor pictures
// to cells and move with the text, the kitty image table, the memory budgets with their
// eviction order, and the three protocols that make pictures: kitty graphics (APC G), iTerm2
// inline files (OSC 1337) and sixel (DCS q). Entry points: picture_make, picture_release,
// pics_make_room, place_at_cursor, kitty_apc, iterm_dispatch, sixel_decode and the upkeep
// the screen operations call. Files: pictures.cpp (store, placement, upkeep),
// pictures_kitty.cpp, pictures_iterm.cpp, pictures_sixel.cpp.
// Covered by term/test/pictures_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/mem.h"

namespace term {

struct Terminal;

// Decodes a compressed picture file (PNG, JPEG, GIF, BMP, WebP) to RGBA8: true with
// width x height x 4 bytes made with `alloc` (the caller owns them), else false.
using Picture_Decoder = bool (*)(std::span<const uint8_t> file, const base::Allocator& alloc,
                                 uint8_t** rgba, int64_t* width, int64_t* height);

// Limits. A terminal keeps at most picture_budget bytes of pixels (older pictures are evicted
// first; a new picture is stored even when nothing more can go).
inline constexpr int64_t picture_budget = 335544320; // 320 MiB per terminal
inline constexpr int64_t placements_max = 4096;
inline constexpr int64_t stored_side_max = 4096;   // larger pictures are reduced when stored
inline constexpr int64_t decoded_side_max = 10000; // what the protocols accept
inline constexpr int64_t decoded_pixels_max = 40000000;
inline constexpr int64_t picture_data_max = 67108864; // 64 MiB of file or pixel data

struct Picture {
    std::atomic<int32_t> refs{1};
    int64_t id = 0; // from one process-wide counter; drawing caches textures by it
    int64_t source_width = 0, source_height = 0; // as decoded
    int64_t width = 0, height = 0;               // as stored, at most stored_side_max
    uint8_t* pixels = nullptr;                   // RGBA8, width x height x 4
    base::Allocator alloc;
};

enum class Placement_Kind : uint8_t { Kitty = 0, Sixel = 1, Iterm = 2 };

struct Placement {
    Picture* picture = nullptr; // a counted reference
    Placement_Kind kind = Placement_Kind::Kitty;
    uint32_t image_id = 0, placement_id = 0;
    // Main screen: the absolute line of the top row (it scrolls into the scroll-back with the
    // text); alternate screen: the screen row.
    int64_t row = 0, column = 0;
    int64_t columns = 0, rows = 0;                                  // cells covered
    int64_t source_x = 0, source_y = 0, source_w = 0, source_h = 0; // in source pixels
    int64_t offset_x = 0, offset_y = 0;   // pixel offset inside the first cell
    int64_t display_w = 0, display_h = 0; // drawn size in pixels
    int64_t cell_w = 0, cell_h = 0;       // the cell size when placed
    int32_t z = 0;
    bool alternate = false;
    int64_t serial = 0;
};

struct Kitty_Image {
    uint32_t id = 0, number = 0;
    Picture* picture = nullptr;
    int64_t serial = 0;
};

// One kitty command's control keys.
struct Kitty_Cmd {
    uint8_t action = 't';
    int64_t quiet = 0;
    int64_t format = 32;
    uint8_t medium = 'd';
    uint8_t compression = 0;
    int64_t more = 0;
    int64_t width = 0, height = 0, size = 0, offset = 0;
    uint32_t id = 0, number = 0, placement = 0;
    int64_t x = 0, y = 0, w = 0, h = 0;
    int64_t cell_x = 0, cell_y = 0;
    int64_t columns = 0, rows = 0;
    int64_t cursor = 0, placeholder = 0;
    int32_t z = 0;
    uint32_t parent = 0, parent_placement = 0;
    int64_t parent_h = 0, parent_v = 0;
    uint8_t del = 0;
    bool has_id = false, has_number = false;
};

struct Pictures {
    base::Array<Kitty_Image> images;   // oldest first
    base::Array<Placement> placements; // oldest first
    bool chunk_pending = false;
    Kitty_Cmd chunk_cmd;
    base::Array<uint8_t> chunk_data;
    bool multipart_active = false;
    std::string multipart_args;
    base::Array<uint8_t> multipart_data;
    int64_t serial = 0;
    uint32_t auto_id = 0;
    int64_t bytes_in_use = 0;
    int64_t generation = 0; // raised by every change of the placements
    Picture_Decoder decoder = nullptr;
    bool rotating_to_scrollback = false; // set while the screen scrolls into the scroll-back
};

// Takes the pixels (made with alloc) and stores them, reduced when a side is larger than
// stored_side_max; null when memory runs out (the pixels are then freed).
Picture* picture_make(uint8_t* pixels, int64_t width, int64_t height, const base::Allocator& alloc);
void picture_acquire(Picture* p);
void picture_release(Picture* p);

// Decodes a picture file with the terminal's decoder; false when there is none, the file does
// not decode, or the picture is larger than the protocols accept.
bool decode_file(Terminal& t, std::span<const uint8_t> file, uint8_t** pixels, int64_t* width,
                 int64_t* height);
// Evicts until the pictures held plus `incoming` bytes fit the budget.
void pics_make_room(Terminal& t, int64_t incoming);
// Stores a placement at the cursor; rule 0 leaves the cursor, 1 puts it right of the
// picture's last row, 2 below the picture at its first column.
void place_at_cursor(Terminal& t, const Placement& templ, int rule);
void placement_remove(Terminal& t, int64_t index);
void pictures_free(Terminal& t);
// A full reset: every picture and placement goes, the change counter advances.
void pictures_drop_all(Terminal& t);

// Upkeep called by the screen operations.
void pics_lines_moved(Terminal& t, int64_t first, int64_t last, int64_t n);
void pics_erase_rows(Terminal& t, int64_t first, int64_t last);
void pics_dropped(Terminal& t); // main-screen pictures wholly above the oldest kept line
void pics_leave_alternate(Terminal& t);

// The protocols.
void kitty_apc(Terminal& t, std::string_view text); // an APC string beginning with "G"
bool kitty_parse_keys(std::string_view keys, Kitty_Cmd* cmd);
// Appends Base64 text (standard or URL alphabet, blanks and '=' skipped) to buf; false for
// a bad character, a lone final symbol, or a result past picture_data_max.
bool b64_append(base::Array<uint8_t>& buf, std::string_view text);
// The text of an OSC 1337 after its number; false when it is not one of the file forms.
bool iterm_dispatch(Terminal& t, std::string_view text);
void sixel_decode(Terminal& t, const int32_t* params, int64_t param_count, std::string_view data);

} // namespace term
