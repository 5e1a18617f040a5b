// Every font face installed on the computer, scanned once (family names, weight, width and
// slant from each face's name, OS/2 and head tables, on several threads), plus the faces the
// program carries, and the best regular cut of a family by name.
// Entry points: face_scan_dir, face_scan_file, face_scan_fd, faces_scan, find_face_scan,
// face_other_cut, utf16be_to_string, face_find, faces_scan_ahead. Covered by
// kivopdf/pdf/test/font_scan_test.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivopdf/pdf/truetype.h"

namespace pdf {

struct Scanned_Face {
    std::string path; // the file, or "(carried %d)"
    int64_t offset = 0;
    std::vector<std::string> names; // family names, lower case, no repeats
    int64_t weight = 400;
    bool italic = false;
    int64_t width = 5;
    std::span<const uint8_t> data; // a carried face's bytes
    std::string family;            // display family name
};

// A face the program holds in memory.
struct Carried_Font {
    const char* name; // family, lower case
    int64_t weight;
    bool italic;
    std::span<const uint8_t> data;
};
// The faces the scan adds after the installed ones: those a program handed over with
// carried_fonts_use before its first scan (none otherwise).
std::span<const Carried_Font> carried_fonts();
void carried_fonts_use(std::span<const Carried_Font> faces);
// The 106 faces this build carries (library kivopdf_carried, linked by the programs that carry
// them; kivopdf/pdf/carried.cpp), from the faces file "kivoterm-faces" beside the program, or
// from the faces file at path; none when the file is missing or damaged.
std::span<const Carried_Font> carried_faces();
std::span<const Carried_Font> carried_faces_from(const std::string& path);

// Largest read the scan makes at once; larger requests read nothing.
inline constexpr int64_t face_read_max = 1048576;
// Largest part of a name table the scan reads.
inline constexpr int64_t face_name_max = 262144;
// Faces of one collection scanned.
inline constexpr int64_t face_collection_max = 64;

// Appends the font files (.ttf, .otf, .ttc, any case) under folder, at most 4 levels down.
void face_scan_dir(const std::string& folder, int depth, std::vector<std::string>& files);
// Reads the faces of one font file (a regular file; anything else is passed over).
void face_scan_file(const std::string& path, std::vector<Scanned_Face>& into);
// The same over an open descriptor.
void face_scan_fd(int fd, const std::string& path, std::vector<Scanned_Face>& into);
// The face list of the given folders (none when bundled_only), sorted by path and offset, then
// the carried faces.
std::vector<Scanned_Face> faces_scan(const std::vector<std::string>& dirs, bool bundled_only);

std::string utf16be_to_string(std::span<const uint8_t> bytes);
bool face_other_cut(std::string_view family, std::string_view key);
// Index of the best face for a family name (lower case, trimmed), -1 when none.
int64_t find_face_scan(const std::vector<Scanned_Face>& faces, std::string_view key);

// The process's face list (font_dirs(); only carried faces when KA_FONTS_BUNDLED_ONLY is set
// and not empty), scanned on first use, and the parsed font of a family's best face (cached,
// kept for the life of the process); null when none.
const TT_Font* face_find(std::string_view key);
// Starts the scan of the face list on a thread of its own, once per process, so the first
// text of a further script waits only for its own font; faces_scanned tells when it is done.
void faces_scan_ahead();
bool faces_scanned();

} // namespace pdf
