// Reading font files from disk, the folders fonts are looked for in, and a well-known font file
// for each of fifteen basic styles. Entry points: font_file_read, font_dirs, scan_dir,
// fallback_font. Covered by kivopdf/pdf/test/sysfont_test.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace pdf {

// The largest font file read; the biggest collections in use are under 40 MB.
inline constexpr size_t font_file_max_bytes = 64u << 20;

enum class Font_File_Error : uint8_t {
    Not_Found,   // missing or unreadable
    Not_Regular, // a folder, device, pipe or socket
    Too_Large,   // over font_file_max_bytes
    Read_Failed,
};
const char* font_file_error_text(Font_File_Error e);

// The whole file, only when it is a regular file within the size cap. Opening never blocks
// (a named pipe is refused, not waited on).
base::Result<std::vector<uint8_t>, Font_File_Error>
font_file_read(const std::string& path, size_t max_bytes = font_file_max_bytes);

// A font file mapped read-only: only the pages a reader touches take memory.
struct Font_Map {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t mapped_size = 0; // the mapping's own length (a copied file may have shrunk)
};
// Whether a file may be mapped rather than read: a regular file of root's that only root may
// write. Packages replace such a file by renaming a new one over it, which leaves a mapping of
// the old one whole; a file anyone else may write can be cut short while mapped, and reading a
// page past its new end raises SIGBUS.
bool font_file_mappable(uid_t owner, mode_t mode);
// The file, only when it is a regular file within the size cap (checked on the open descriptor
// first): mapped when font_file_mappable says so, else read into private memory of its own
// (freed by font_file_unmap all the same). A file of 0 bytes gives an empty map.
base::Result<Font_Map, Font_File_Error> font_file_map(const std::string& path,
                                                      size_t max_bytes = font_file_max_bytes);
void font_file_unmap(Font_Map& m);

// The font folders in search order: "/usr/share/fonts", "/usr/local/share/fonts",
// "$HOME/.local/share/fonts" and "$HOME/.fonts" (the HOME ones when HOME is set and not empty).
// Never a folder relative to the working folder: a font dropped in a folder the user changes
// into must not be loaded.
std::vector<std::string> font_dirs();

enum class Fallback_Style : uint8_t {
    Sans,
    Sans_Bold,
    Sans_Italic,
    Sans_Bold_Italic,
    Serif,
    Serif_Bold,
    Serif_Italic,
    Serif_Bold_Italic,
    Mono,
    Mono_Bold,
    Mono_Italic,
    Mono_Bold_Italic,
    Symbol,
    Dingbats,
    Cjk,
};

// Adds the font files (.ttf, .otf, .ttc) under folder to index (lower-cased name -> path; the
// first file found under a name stays), at most four levels below it.
void scan_dir(const std::string& folder, int depth,
              std::unordered_map<std::string, std::string>& index);
// The candidate file names of a style, in the order they are tried.
const std::vector<const char*>& fallback_candidates(Fallback_Style style);

struct TT_Font;
// The parsed font file of a style (a group's base style when none of its own is installed),
// null when none (and for a value that names no style); looked up once per process, safe from
// any thread.
const TT_Font* fallback_font(Fallback_Style style);

} // namespace pdf
