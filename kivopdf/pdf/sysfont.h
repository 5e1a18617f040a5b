// Reading font files from disk and the folders fonts are looked for in.
// Entry points: font_file_read, font_dirs. Covered by kivopdf/pdf/test/sysfont_test.cpp.
#pragma once

#include <cstdint>
#include <string>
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

// The font folders in search order: "/usr/share/fonts", "/usr/local/share/fonts", the user's
// data folder's "fonts" ("$XDG_DATA_HOME/fonts" when that is an absolute path, else
// "$HOME/.local/share/fonts") and "$HOME/.fonts" (the HOME ones when HOME is set and not empty).
// Never a folder relative to the working folder: a font dropped in a folder the user changes
// into must not be loaded.
std::vector<std::string> font_dirs();

} // namespace pdf
