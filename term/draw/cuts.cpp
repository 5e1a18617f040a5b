// A family's cuts, read on first use. Entry points in cuts.h.
#include "term/draw/cuts.h"

#include "kivopdf/pdf/sysfont.h"
#include "render/glyph_disk.h"

namespace termdraw {

bool face_file_load(Face_File& f, const std::string& path) {
    auto bytes = pdf::font_file_read(path);
    if (!bytes) return false;
    f.bytes = std::move(*bytes);
    f.tt = pdf::tt_parse(f.bytes).value_or(nullptr);
    if (f.tt) f.font = pdf::font_from_tt(f.tt);
    if (f.font) {
        // The glyph files' name for the face (a hash of the whole file), computed here while
        // no other thread sees the font, rather than by whichever thread first looks for one
        // of its glyphs in the store.
        (void)render::face_identity(f.font);
        return true;
    }
    pdf::tt_free(f.tt);
    f = Face_File{};
    return false;
}

void face_file_free(Face_File& f) {
    pdf::font_free(f.font);
    pdf::tt_free(f.tt);
    f = Face_File{};
}

void cuts_set(Font_Cuts& cuts, pdf::Font* regular, const std::string (&paths)[lazy_cut_count]) {
    cuts.regular = regular;
    for (int i = 0; i < lazy_cut_count; ++i) cuts.paths[i] = paths[i];
}

pdf::Font* cut_font(Font_Cuts* cuts, Cut c) {
    if (!cuts) return nullptr;
    const int i = int(c);
    if (cuts->tried[i].load(std::memory_order_acquire))
        return cuts->fonts[i].load(std::memory_order_relaxed);
    std::lock_guard hold(cuts->lock);
    if (!cuts->tried[i].load(std::memory_order_relaxed)) {
        Face_File& f = cuts->files[i];
        if (!cuts->paths[i].empty()) {
            cuts->reads.fetch_add(1);
            if (face_file_load(f, cuts->paths[i])) {
                f.font->next = cuts->regular;
                cuts->fonts[i].store(f.font, std::memory_order_relaxed);
            }
        }
        cuts->tried[i].store(true, std::memory_order_release);
    }
    return cuts->fonts[i].load(std::memory_order_relaxed);
}

void cuts_free(Font_Cuts& cuts) {
    std::lock_guard hold(cuts.lock);
    for (int i = 0; i < lazy_cut_count; ++i) {
        face_file_free(cuts.files[i]);
        cuts.fonts[i].store(nullptr);
        cuts.tried[i].store(true); // a late ask draws with the regular face, reads nothing
    }
}

} // namespace termdraw
