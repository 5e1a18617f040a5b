// The prebuilt glyph bundle. Covered by term/draw/test/bundle_test.cpp.
#include "term/draw/bundle.h"

#include <cstring>

#include "base/bytes.h"
#include "flate/inflate.h"

namespace termdraw {

namespace {

constexpr char bundle_magic[9] = "KAMSDFB1";
constexpr int64_t bundle_max = int64_t(1) << 30;

// After the 8-byte magic come entries of a header and width * height * 4 bytes of pixels, so a 24
// x 32 glyph takes 3,072 bytes after its header. Reading stops at the first invalid or cut-off
// entry and keeps those before it; a repeated id takes the later entry.
void read_block(Bundle_Block& b) {
    for (int64_t at = 8; b.length - at >= render::disk_header_size;) {
        int64_t pixels = at + render::disk_header_size;
        render::Disk_Header h = render::disk_entry_read(b.image + at, pixels);
        if (!h.valid) return;
        // An empty glyph stores no pixels, so the next header follows directly.
        int64_t bytes = h.entry.empty ? 0 : h.entry.width * h.entry.height * 4;
        if (bytes > b.length - pixels) return;
        b.entries[h.id] = h.entry;
        at = pixels + bytes;
    }
}

} // namespace

void prebuilt_load(Prebuilt& p) {
    // Set before anything can fail, so an absent or unusable bundle also counts as opened.
    p.opened = true;
    if (p.compressed.empty()) return;
    base::Array<uint8_t>& out = p.inflated;
    // What inflated before an error is used when it starts well.
    (void)flate::inflate_zlib(p.compressed, out, bundle_max);
    if (out.len < 8 || std::memcmp(out.data, bundle_magic, 8) != 0) {
        base::array_free(out);
        return;
    }
    // Each block has a 12-byte head: identity low, identity high, length. A block of 100 bytes at
    // 8 has its image at 20 and the next head at 120.
    for (int64_t at = 8; out.len - at >= 12;) {
        uint64_t low = base::load_le32(out.data + at), high = base::load_le32(out.data + at + 4);
        int64_t length = base::load_le32(out.data + at + 8);
        if (length > out.len - at - 12) break;
        const uint8_t* image = out.data + at + 12;
        at += 12 + length;
        // `at` has already moved on, so a block with a wrong magic is skipped alone, while one
        // longer than the remaining data ends the loop.
        if (length < 8 || std::memcmp(image, render::disk_magic, 8) != 0) continue;
        Bundle_Block& b = p.blocks[high << 32 | low];
        b = Bundle_Block{};
        // Blocks point into `p.inflated` without copying, so that buffer must stay unchanged while
        // they are in use.
        b.image = image;
        b.length = length;
        read_block(b);
    }
}

bool prebuilt_find(const Prebuilt& p, uint64_t identity, uint32_t glyph, msdf::Glyph_Bitmap* out) {
    auto b = p.blocks.find(identity);
    if (b == p.blocks.end()) return false;
    auto e = b->second.entries.find(glyph);
    if (e == b->second.entries.end()) return false;
    const render::Disk_Entry& d = e->second;
    *out = msdf::Glyph_Bitmap{};
    out->empty = d.empty;
    if (!d.empty) {
        out->width = d.width;
        out->height = d.height;
        // The pixels are borrowed from the inflated bundle: the caller must neither free nor write
        // them.
        out->pixels = const_cast<uint8_t*>(b->second.image + d.offset);
        out->left = d.left, out->bottom = d.bottom, out->right = d.right, out->top = d.top;
        out->range = d.range;
    }
    return true;
}

} // namespace termdraw
