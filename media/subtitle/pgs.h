// Picture subtitles (PGS, Matroska "S_HDMV/PGS"): the segments of each block (composition,
// window, palette, object, end of display set) become, at each display set's end, a cue listing
// pictures that point into one pool of run-length data; a cue's pictures are decoded to RGBA
// only when they are shown. Entry points: pgs_init, pgs_segment, pgs_active, render_pictures,
// pictures_free, pgs_destroy. Covered by media/subtitle/test/pgs_test.cpp and
// media/tools/test/subs_test.py.
#pragma once

#include <cstdint>
#include <span>

#include "base/mem.h"

namespace subtitle {

// Segment types.
enum : uint8_t {
    Seg_Palette = 0x14,
    Seg_Object = 0x15,
    Seg_Composition = 0x16,
    Seg_Window = 0x17,
    Seg_End = 0x80,
};

// Caps that bound what a damaged or hostile stream makes the model hold.
inline constexpr int64_t max_composition_objects = 64;
inline constexpr int64_t max_object_transit = int64_t(64) << 20; // one object's data as it comes
inline constexpr int64_t max_object_pixels = int64_t(16) << 20;  // one object
inline constexpr int64_t max_object_data = int64_t(256) << 20;   // every object kept
inline constexpr int64_t max_display_pixels = int64_t(16) << 20; // shown by one display set
// The end of the last cue, which nothing has ended yet.
inline constexpr int64_t open_end = (int64_t(1) << 62) - 1;
// A display set starting where one of this many latest cues starts is a block read again.
inline constexpr int64_t repeat_window = 64;

struct Pgs_Cue {
    int64_t start = 0, end = 0; // ns
    int64_t first_picture = 0, picture_count = 0;
};

struct Pgs_Picture {
    int64_t pic_x = 0, pic_y = 0; // on the screen
    int64_t pic_w = 0, pic_h = 0; // shown size
    int64_t src_x = 0, src_y = 0; // top left of the shown part inside the object
    int64_t object_w = 0, object_h = 0;
    int64_t data_offset = 0, data_length = 0; // in object_data
    int64_t palette_index = 0;                // in palette_copies
};

struct Pgs_Object {
    int64_t object_w = 0, object_h = 0;
    int64_t data_offset = 0, data_length = 0;
};

struct Pgs_Composition_Object {
    uint16_t object_id = 0;
    int64_t x = 0, y = 0;
    bool cropped = false;
    int64_t crop_x = 0, crop_y = 0, crop_w = 0, crop_h = 0;
};

struct Pgs_Composition {
    int64_t time = 0;
    uint8_t palette_id = 0;
    int64_t object_count = 0;
    Pgs_Composition_Object objects[max_composition_objects];
};

// 256 entries of R, G, B, A.
struct Pgs_Palette {
    uint8_t rgba[1024];
};

// The objects of the current epoch by id: a table of 65536 places made on first use.
struct Pgs_Objects {
    base::Array<int32_t> place; // id to index in `objects`, -1 when absent
    base::Array<uint16_t> ids;  // of `objects`, in order
    base::Array<Pgs_Object> objects;
};

struct Pgs {
    int64_t screen_width = 0, screen_height = 0; // from the last composition
    base::Array<Pgs_Cue> pgs_cues;               // sorted by start
    base::Array<Pgs_Picture> pgs_pictures;
    base::Array<uint8_t> object_data;        // appended, never compacted
    base::Array<Pgs_Palette> palette_copies; // consecutive equal ones are one copy
    uint8_t* palette_table = nullptr;        // 256 palettes of 256 entries, zeroed at the start
    Pgs_Objects objects;
    base::Array<uint8_t> pending_data; // the object coming over several segments
    uint16_t pending_id = 0;
    bool pending_active = false;
    int64_t pending_width = 0, pending_height = 0;
    Pgs_Composition composition; // waiting for its end segment
    bool composition_pending = false;
    base::Allocator alloc;
};

inline constexpr int64_t palette_table_bytes = 256 * 1024;

// A subtitle picture at its place on the screen: width x height x 4 bytes of R, G, B, A from the
// heap, rows top to bottom.
struct Caption_Picture {
    int64_t x = 0, y = 0, width = 0, height = 0;
    uint8_t* pixels = nullptr;
};

// False when the palette table cannot be had (the record is then empty and ignores segments).
bool pgs_init(Pgs& p, const base::Allocator& a);
void pgs_destroy(Pgs& p);
// Every segment of one block at its time (ns); a display set's end makes its cue.
void pgs_segment(Pgs& p, std::span<const uint8_t> block, int64_t time);
// The cue shown at t, or -1.
int64_t pgs_active(const Pgs& p, int64_t t);
// The cue's pictures appended to *out (whose allocator must be the heap's); false when memory
// runs out, with *out as it was.
bool render_pictures(const Pgs& p, int64_t cue, base::Array<Caption_Picture>* out);
// Frees every picture's pixels and the list.
void pictures_free(base::Array<Caption_Picture>& pictures);

} // namespace subtitle
