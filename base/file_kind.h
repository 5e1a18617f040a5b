// Kinds of file as a stat mode gives them, and their names in messages ("regular empty file",
// "symbolic link", ...). Entry points: file_kind_of, file_kind_name. Covered by
// base/test/file_test.cpp.
#pragma once

#include <cstdint>

namespace base {

enum class File_Kind : uint8_t {
    Regular = 0,
    Directory = 1,
    Symlink = 2,
    Fifo = 3,
    Socket = 4,
    Char_Device = 5,
    Block_Device = 6,
    Unknown = 7,
};

// The kind of an st_mode value.
File_Kind file_kind_of(uint32_t st_mode);
// The name of a kind; a regular file of `size` 0 is a "regular empty file".
const char* file_kind_name(File_Kind kind, int64_t size);

} // namespace base
