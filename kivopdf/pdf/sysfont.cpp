// Font files from disk: regular files only, size-capped, opened without blocking.
#include "kivopdf/pdf/sysfont.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

const char* font_file_error_text(Font_File_Error e) {
    switch (e) {
    case Font_File_Error::Not_Found: return "font file not found or not readable";
    case Font_File_Error::Not_Regular: return "not a regular file";
    case Font_File_Error::Too_Large: return "font file too large";
    case Font_File_Error::Read_Failed: return "font file could not be read";
    }
    return "font file error";
}

base::Result<std::vector<uint8_t>, Font_File_Error> font_file_read(const std::string& path,
                                                                   size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return base::err(Font_File_Error::Not_Found);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return base::err(Font_File_Error::Read_Failed);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return base::err(Font_File_Error::Not_Regular);
    }
    if ((uint64_t)st.st_size > max_bytes) {
        ::close(fd);
        return base::err(Font_File_Error::Too_Large);
    }
    std::vector<uint8_t> out((size_t)st.st_size);
    size_t got = 0;
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return base::err(Font_File_Error::Read_Failed);
        }
        if (n == 0) break; // shrank while being read: keep what is there
        got += (size_t)n;
    }
    ::close(fd);
    out.resize(got);
    return out;
}

std::vector<std::string> font_dirs() {
    std::vector<std::string> dirs = {"/usr/share/fonts", "/usr/local/share/fonts"};
    const char* home = std::getenv("HOME");
    bool has_home = home && *home;
    // The XDG rules ignore a relative data folder.
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') dirs.push_back(std::string(data) + "/fonts");
    else if (has_home) dirs.push_back(std::string(home) + "/.local/share/fonts");
    if (has_home) dirs.push_back(std::string(home) + "/.fonts");
    return dirs;
}

} // namespace pdf
