// A test-only walk over an AVI file for the picture codecs' tests: the first video stream's
// format (strf) and the payloads of its chunks in the movi list, in file order (no index, no
// OpenDML). Enough for the files ffmpeg writes and the ones the tests put together.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace media_test {

struct Avi_Video {
    std::string format; // the strf chunk: a BITMAPINFOHEADER, then any palette
    int64_t width = 0, height = 0;
    std::vector<std::string> chunks;
};

namespace avi_walk_detail {

inline uint32_t le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}

inline void walk(const std::string& b, size_t at, size_t end, Avi_Video& v, bool& in_video) {
    while (at + 8 <= end) {
        const std::string id = b.substr(at, 4);
        const size_t size = le32(b, at + 4);
        const size_t body = at + 8;
        if (size > end - body) return;
        if ((id == "LIST" || id == "RIFF") && size >= 4) {
            walk(b, body + 4, body + size, v, in_video);
        } else if (id == "strh" && size >= 4) {
            in_video = b.compare(body, 4, "vids") == 0 && v.format.empty();
        } else if (id == "strf" && in_video) {
            v.format = b.substr(body, size);
            if (size >= 12) {
                v.width = int32_t(le32(b, body + 4));
                const int32_t h = int32_t(le32(b, body + 8));
                v.height = h < 0 ? -int64_t(h) : h;
            }
            in_video = false;
        } else if (id.size() == 4 && id[0] == '0' && id[1] == '0' &&
                   (id.substr(2) == "dc" || id.substr(2) == "db")) {
            v.chunks.push_back(b.substr(body, size));
        }
        at = body + size + (size & 1);
    }
}

} // namespace avi_walk_detail

inline Avi_Video avi_video(const std::string& file) {
    Avi_Video v;
    bool in_video = false;
    if (file.size() >= 12 && file.compare(0, 4, "RIFF") == 0)
        avi_walk_detail::walk(file, 12, file.size(), v, in_video);
    return v;
}

} // namespace media_test
