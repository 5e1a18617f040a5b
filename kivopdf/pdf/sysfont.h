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

// The font folders in search order: "/usr/share/fonts", "/usr/local/share/fonts", then
// "$HOME/.local/share/fonts" and "$HOME/.fonts" when HOME is set and not empty. "fonts" under
// the working folder comes last only when `with_working_folder` is set: a program started in
// somebody else's folder must not pick up the font files lying there.
std::vector<std::string> font_dirs(bool with_working_folder = false);

} // namespace pdf
