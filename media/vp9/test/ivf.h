// Test-only helpers: an IVF file reader (the 32-byte file header, then per frame a 12-byte
// header with size and timestamp), the MD5 of a picture's visible rows, and a one-line text
// dump of a frame's parsed headers. Used by vp9dump, the tests and the fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/vp9/vp9.h"

namespace vp9::test {

struct Ivf_Frame {
    int64_t pts;
    std::vector<uint8_t> data;
};

struct Ivf_File {
    std::string fourcc;
    int64_t width = 0, height = 0;
    std::vector<Ivf_Frame> frames;
};

// False (with `error` set) when the file cannot be read or its header is not IVF; a last frame
// cut short is dropped.
bool ivf_read(const std::string& path, Ivf_File& out, std::string& error);
bool ivf_parse(const uint8_t* data, size_t size, Ivf_File& out, std::string& error);

// The visible Y, then U, then V rows of the picture, each without its padding.
std::vector<uint8_t> visible_bytes(const Vp9_Picture& pic);
// Hex MD5 of bytes, and of a picture's visible rows.
std::string bytes_md5(const std::vector<uint8_t>& bytes);
std::string picture_md5(const Vp9_Picture& pic);

// The uncompressed-header fields of the frame just decoded (or last read), one line of
// "name=value" pairs in bitstream order.
std::string header_line(const Vp9_Decoder& d);

} // namespace vp9::test
