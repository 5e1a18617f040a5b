// Glyph files: one ".msdf" file per face ("KAMSDF01", then whole entries appended back to back)
// shared by every running terminal program; readers index only complete entries, writers append
// under an advisory lock and cover a torn tail with a filler entry first.
// Entry points: face_identity, disk_path, disk_font, disk_font_open, disk_refresh, disk_add,
// disk_writable, disk_cover_tail, disk_reset, disk_font_close.
// Covered by render/glyph/test/glyph_disk_test.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "msdf/msdf.h"
#include "render/glyph/face.h"

namespace render {

inline constexpr char disk_magic[9] = "KAMSDF01";
inline constexpr int64_t disk_header_size = 32;
inline constexpr uint32_t disk_filler_id = 0xFFFFFFFF;
inline constexpr int64_t disk_max_side = 1023;
// A glyph file never grows past this through our appends.
inline constexpr int64_t disk_max_file = 0x6000000;
// Entries queued by view drawing that could not get the file lock are dropped past this.
inline constexpr int64_t disk_max_pending = 16 << 20;

struct Disk_Entry {
    int64_t offset = 0; // file offset of the first pixel byte
    int64_t width = 0, height = 0;
    float left = 0, bottom = 0, right = 0, top = 0, range = 0;
    bool empty = false;
};

struct Disk_Font {
    std::string path;
    int fd = -1;
    const uint8_t* map = nullptr;
    int64_t mapped = 0;
    int64_t scanned = 0; // just past the last complete entry indexed; 0 before the magic
    std::unordered_map<uint32_t, Disk_Entry> index;
    std::vector<uint8_t> pending;
    int64_t stamp = -1;
    bool disabled = false;
};

struct Disk_Store {
    std::mutex lock;
    std::string folder; // empty: no glyph files at all
    bool own = false;   // the store's own folder: names carry the settings hash
    std::unordered_map<uint64_t, Disk_Font*> fonts;
    int64_t generation = 0;
};

// The content identity of a font (its outline matrix, program and file bytes), computed once.
uint64_t face_identity(pdf::Font* font);
uint32_t disk_settings_hash();
std::string disk_path(const std::string& folder, bool own, uint64_t identity);

Disk_Font* disk_font(Disk_Store* store, Face face);
Disk_Font* disk_font_open(const std::string& folder, bool own, uint64_t identity);
// Brings the index up to date; true when the file is not a glyph file and must be reset.
bool disk_refresh(Disk_Font* df);

struct Disk_Header {
    bool valid = false;
    uint32_t id = 0;
    Disk_Entry entry;
};
Disk_Header disk_entry_read(const uint8_t header[32], int64_t pixel_offset);

void disk_add(Disk_Font* df, uint32_t id, const msdf::Glyph_Bitmap& bitmap);
bool disk_writable(Disk_Font* df);

struct Disk_Write {
    bool broken = false;
    bool ok = false;
};
// Writes the pending entries; the caller holds the file's exclusive lock (disk_lock).
Disk_Write disk_cover_tail(Disk_Font* df);
// Takes the file's exclusive lock without waiting: false when another holder has it.
bool disk_try_lock(Disk_Font* df);
void disk_unlock(Disk_Font* df);
void disk_reset(Disk_Font* df);
void disk_font_close(Disk_Font* df);
// Closes every file of the store.
void disk_store_close(Disk_Store* store);

// A complete entry's pixels, read from the mapping (valid until the next refresh).
const uint8_t* disk_pixels(const Disk_Font* df, const Disk_Entry& e);

} // namespace render
