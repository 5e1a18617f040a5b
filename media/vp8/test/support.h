// Test-only helpers of the VP8 tests: an IVF file reader (a 32-byte file header, then per frame
// a 12-byte header with size and time stamp), planes laid out as the decoder's, the MD5 of a
// picture's visible planes, a whole stream decoded to those MD5s, and ffmpeg's libvpx decode of
// a file as the same list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/vp8/vp8.h"

namespace vp8_test {

struct Ivf_Frame {
    int64_t pts = 0;
    std::vector<uint8_t> data;
};

// The frames of an IVF file (a last frame cut short is dropped); empty when the file cannot be
// read or is not IVF.
std::vector<Ivf_Frame> ivf_frames(const std::string& path);

// A plane of w × h coded pixels laid out as the decoder's, with a border, over store (zeroed).
vp8::Plane plane_over(std::vector<uint8_t>& store, int64_t w, int64_t h, int64_t border);

// Path of a media fixture (media/vp8/test/fixtures.txt).
std::string fixture(const std::string& name);

// Hex MD5 of the Y, U and V planes cropped to the picture, rows one after another.
std::string picture_md5(const vp8::Picture_View& v);

// Every shown picture of the frames, decoded with the filter worker allowed or not, and with the
// processor's later instructions (where it has them) or without.
std::vector<std::string> decode_md5s(const std::vector<Ivf_Frame>& frames, bool worker,
                                     bool extended_isa = true);

// `ffmpeg -c:v libvpx -i path -f framemd5 -pix_fmt yuv420p -`: the MD5 of each picture.
std::vector<std::string> reference_md5s(const std::string& path);

} // namespace vp8_test
