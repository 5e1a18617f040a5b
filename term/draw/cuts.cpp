// A family's cuts, read on first use. Entry points in cuts.h.
#include "term/draw/cuts.h"

#include <fcntl.h>
#include <span>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kivopdf/pdf/sysfont.h"
#include "render/glyph/glyph_disk.h"

namespace termdraw {

bool face_file_mappable(uid_t owner, mode_t mode) {
    // Packages replace such a file by renaming a new one over it, which leaves a mapping of the
    // old one whole (as the shared libraries' are).
    return S_ISREG(mode) && owner == 0 && !(mode & (S_IWGRP | S_IWOTH));
}

namespace {

// The file mapped when face_file_mappable says so, within the font size cap.
bool face_file_map(Face_File& f, const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    void* p = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && face_file_mappable(st.st_uid, st.st_mode) && st.st_size > 0 &&
        uint64_t(st.st_size) <= pdf::font_file_max_bytes)
        p = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (p == MAP_FAILED) return false;
    f.mapped = static_cast<const uint8_t*>(p);
    f.size = size_t(st.st_size);
    return true;
}

void face_file_unmap(Face_File& f) {
    if (f.mapped) ::munmap(const_cast<uint8_t*>(f.mapped), f.size);
}

} // namespace

bool face_file_load(Face_File& f, const std::string& path) {
    std::span<const uint8_t> data;
    if (face_file_map(f, path)) {
        data = {f.mapped, f.size};
    } else {
        auto bytes = pdf::font_file_read(path);
        if (!bytes) return false;
        f.bytes = std::move(*bytes);
        data = f.bytes;
    }
    f.tt = pdf::tt_parse(data).value_or(nullptr);
    if (f.tt) f.font = pdf::font_from_tt(f.tt);
    if (f.font) {
        // The glyph files' name for the face (a hash of the whole file), computed here while
        // no other thread sees the font, rather than by whichever thread first looks for one
        // of its glyphs in the store.
        (void)render::face_identity(f.font);
        // The hash read every page of a mapped file; only those the drawing reads again (the
        // tables it looks up, outlines of glyphs the store lacks) need stay. The pages are the
        // file's, read again from it when touched.
        if (f.mapped) ::madvise(const_cast<uint8_t*>(f.mapped), f.size, MADV_DONTNEED);
        return true;
    }
    pdf::tt_free(f.tt);
    face_file_unmap(f);
    f = Face_File{};
    return false;
}

void face_file_free(Face_File& f) {
    pdf::font_free(f.font);
    pdf::tt_free(f.tt);
    face_file_unmap(f);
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
