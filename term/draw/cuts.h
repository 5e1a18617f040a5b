// A monospaced family's faces as the rows draw them: the regular face read at start, the bold,
// italic and bold-italic cuts each read from its file the first time a row asks for it (on the
// thread that asks, once however many drawing threads ask together); a cut that is missing or
// does not load is drawn with the regular face.
// Entry points: face_file_load, face_file_free, cuts_set, cut_font, cuts_free.
// Covered by term/draw/test/cuts_test.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/truetype.h"

namespace termdraw {

// One loaded face: its file's bytes (read, or mapped), the parsed tables and the font record.
struct Face_File {
    std::vector<uint8_t> bytes;
    const uint8_t* mapped = nullptr; // the file mapped read-only, `size` bytes
    size_t size = 0;
    pdf::TT_Font* tt = nullptr;
    pdf::Font* font = nullptr;
};
// Reads and parses a font file and names its glyph files; false (and `f` left empty) when it
// is missing or no font. A file of the system's (root's, writable by root alone) is mapped
// rather than read, so only the pages the drawing reads stay in memory; any other is read
// whole, as a file its owner cuts short under a mapping would end the program with SIGBUS.
bool face_file_load(Face_File& f, const std::string& path);
// Whether face_file_load maps a file of this owner and mode rather than reading it.
bool face_file_mappable(uid_t owner, mode_t mode);
void face_file_free(Face_File& f);

enum class Cut : int { Bold, Italic, Bold_Italic };
inline constexpr int lazy_cut_count = 3;

struct Font_Cuts {
    pdf::Font* regular = nullptr;      // what a cut lacks, the regular face's chain has
    std::string paths[lazy_cut_count]; // "" for a cut the family has not got
    // Set once, under `lock`, by the first ask; read without it after `tried`.
    std::atomic<bool> tried[lazy_cut_count]{};
    std::atomic<pdf::Font*> fonts[lazy_cut_count]{};
    Face_File files[lazy_cut_count];
    std::atomic<int> reads{0}; // files read so far
    std::mutex lock;
};

// The cuts' files, none read yet.
void cuts_set(Font_Cuts& cuts, pdf::Font* regular, const std::string (&paths)[lazy_cut_count]);
// The cut's font, loaded on its first ask; nullptr when the family has none that loads.
pdf::Font* cut_font(Font_Cuts* cuts, Cut c);
// Frees the loaded cuts; no drawing thread may use them any more.
void cuts_free(Font_Cuts& cuts);

} // namespace termdraw
