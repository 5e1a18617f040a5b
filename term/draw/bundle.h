// The prebuilt glyph bundle: one zlib stream ("KAMSDFB1", then blocks of face identity, image
// length and a glyph image in the glyph-file format) of ready glyph images that the glyph
// cycle takes before it generates anything. Empty unless the program supplies the bytes.
// Entry points: prebuilt_load, prebuilt_find. Covered by term/draw/test/bundle_test.cpp.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "base/mem.h"
#include "msdf/msdf.h"
#include "render/glyph/glyph_disk.h"

namespace termdraw {

struct Bundle_Block {
    const uint8_t* image = nullptr; // inside the inflated bytes
    int64_t length = 0;
    std::unordered_map<uint32_t, render::Disk_Entry> entries; // offsets within the image
};

struct Prebuilt {
    std::vector<uint8_t> compressed;
    bool opened = false;
    base::Array<uint8_t> inflated; // kept while the cache lives: entries point into it
    std::unordered_map<uint64_t, Bundle_Block> blocks;

    Prebuilt() = default;
    ~Prebuilt() { base::array_free(inflated); }
    Prebuilt(const Prebuilt&) = delete;
    Prebuilt& operator=(const Prebuilt&) = delete;
};

// Opens the bundle once: inflates it (at most 1 GiB) and indexes its blocks and entries.
// Damaged parts are left out: a bad magic drops it all, a block reaching past the end ends the
// walk, a bad entry ends its block.
void prebuilt_load(Prebuilt& p);
// A glyph of a face from the bundle, its pixels borrowed from the bundle's bytes.
bool prebuilt_find(const Prebuilt& p, uint64_t identity, uint32_t glyph, msdf::Glyph_Bitmap* out);

} // namespace termdraw
