// File kinds from stat modes, and their names.
#include "base/file_kind.h"

#include <sys/stat.h>

namespace base {

// Masks a stat mode down to its type bits and maps them to a kind, so 0100644 loses its permission
// bits and gives Regular. file_kind_name turns a kind into message text, and types outside the
// seven listed end there as "weird file".
File_Kind file_kind_of(uint32_t m) {
    switch (m & S_IFMT) {
    case S_IFREG: return File_Kind::Regular;
    case S_IFDIR: return File_Kind::Directory;
    case S_IFLNK: return File_Kind::Symlink;
    case S_IFIFO: return File_Kind::Fifo;
    case S_IFSOCK: return File_Kind::Socket;
    case S_IFCHR: return File_Kind::Char_Device;
    case S_IFBLK: return File_Kind::Block_Device;
    default: return File_Kind::Unknown;
    }
}

const char* file_kind_name(File_Kind kind, int64_t size) {
    switch (kind) {
    // Size matters only here: an empty directory or fifo keeps its plain name.
    case File_Kind::Regular: return size == 0 ? "regular empty file" : "regular file";
    case File_Kind::Directory: return "directory";
    case File_Kind::Symlink: return "symbolic link";
    case File_Kind::Fifo: return "fifo";
    case File_Kind::Socket: return "socket";
    case File_Kind::Char_Device: return "character special file";
    case File_Kind::Block_Device: return "block special file";
    case File_Kind::Unknown: break;
    }
    return "weird file";
}

} // namespace base
