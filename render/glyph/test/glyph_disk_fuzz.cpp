// Fuzz target: a glyph file as another program (or a damaged disk) left it. The reader indexes
// it, every indexed entry's pixels are read, then a writer covers its tail and appends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "render/glyph/glyph_disk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::string dir = [] {
        char tmpl[] = "/tmp/glyph-disk-fuzz-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return std::string(d ? d : "/tmp");
    }();
    render::Disk_Font* df = render::disk_font_open(dir, false, 1);
    unlink(df->path.c_str());
    if (!render::disk_writable(df)) abort();
    if (size && write(df->fd, data, size) != ssize_t(size)) abort();
    if (render::disk_refresh(df)) {
        render::disk_reset(df);
    } else {
        uint32_t sum = 0;
        for (auto& [id, e] : df->index) {
            const uint8_t* p = render::disk_pixels(df, e);
            if (!p) continue;
            for (int64_t i = 0; i < e.width * e.height * 4; i += 97) sum += p[i];
        }
        msdf::Glyph_Bitmap b;
        uint8_t px[8 * 4] = {uint8_t(sum)};
        b.width = 4, b.height = 2, b.pixels = px, b.empty = false, b.range = 4;
        render::disk_add(df, 42, b);
        render::Disk_Write w = render::disk_cover_tail(df);
        if (w.broken) render::disk_reset(df);
    }
    render::disk_font_close(df);
    return 0;
}
