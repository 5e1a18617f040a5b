// Test-only: the first picture stream of an AVI file read with the AVI reader (media/avi), its
// stream record and the bytes of its chunks in order, for the picture codecs' tests. The test
// target links media_avi.
#pragma once

#include <string>
#include <vector>

#include "media/audio/source.h"
#include "media/avi/avi.h"

namespace media_test {

struct Avi_Video {
    bool found = false;
    avi::Avi_Stream stream; // its arrays are not kept (see with_format)
    std::string format;
    std::vector<std::string> chunks;
    // The stream record with its format pointing at the copy kept here.
    const avi::Avi_Stream& with_format() {
        stream.format = {reinterpret_cast<uint8_t*>(format.data()), int64_t(format.size())};
        return stream;
    }
};

inline Avi_Video avi_video(const std::string& path) {
    Avi_Video v;
    audio::Source src;
    if (audio::source_from_stream(path.c_str(), base::heap_allocator(), &src) != audio::Error::None)
        return v;
    avi::Avi_File f;
    avi::open(f, src, base::heap_allocator());
    base::Array<uint8_t> buf;
    for (const avi::Avi_Stream& s : f.streams) {
        if (s.kind != 1) continue;
        v.found = true;
        v.stream = s;
        v.format.assign(reinterpret_cast<const char*>(s.format.data), size_t(s.format.len));
        for (const avi::Avi_Chunk& c : s.chunks)
            if (avi::read_chunk_data(f, c, buf))
                v.chunks.emplace_back(reinterpret_cast<const char*>(buf.data), size_t(buf.len));
        break;
    }
    v.stream.format = {};
    v.stream.chunks = {};
    v.stream.super_index = {};
    base::array_free(buf);
    avi::destroy(f);
    audio::source_destroy(src);
    return v;
}

} // namespace media_test
