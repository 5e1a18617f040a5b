// Test-only, for the picture codecs' tests: the first picture stream of an AVI file read with the
// AVI reader (media/avi), its stream record and the bytes of its chunks in order; and an AVI file
// of one picture stream written from given chunks. The test target links media_avi.
#pragma once

#include <string>
#include <vector>

#include "media/audio/source.h"
#include "media/avi/avi.h"
#include "media/test/media_test.h"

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

// An AVI file of one picture stream: handler code (4 letters), format (strf) and picture size,
// its chunks in order, each listed in idx1 with the key-frame flag when keys[i] (every chunk when
// keys is empty).
inline std::string avi_picture_file(const char (&handler)[5], const std::string& format, int64_t w,
                                    int64_t h, const std::vector<std::string>& chunks,
                                    const std::vector<bool>& keys = {}) {
    const uint32_t n = uint32_t(chunks.size());
    Bytes_Out avih;
    avih.le32(100000).le32(0).le32(0).le32(0x10).le32(n).le32(0).le32(1);
    avih.le32(0).le32(uint32_t(w)).le32(uint32_t(h)).zeros(16);
    Bytes_Out strh;
    strh.str("vids").str(handler).le32(0).le16(0).le16(0).le32(0).le32(1).le32(10).le32(0);
    strh.le32(n).le32(0).le32(0xFFFFFFFF).le32(0);
    strh.le16(0).le16(0).le16(uint16_t(w)).le16(uint16_t(h));
    const std::string strl = "strl" + chunk_le("strh", strh.b) + chunk_le("strf", format);
    const std::string hdrl = "hdrl" + chunk_le("avih", avih.b) + chunk_le("LIST", strl);
    std::string movi = "movi";
    Bytes_Out idx1;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const uint32_t flags = keys.empty() || keys[i] ? 0x10 : 0;
        idx1.str("00dc").le32(flags).le32(uint32_t(movi.size())).le32(uint32_t(chunks[i].size()));
        movi += chunk_le("00dc", chunks[i]);
    }
    const std::string body = std::string("AVI ") + chunk_le("LIST", hdrl) + chunk_le("LIST", movi) +
                             chunk_le("idx1", idx1.b);
    return chunk_le("RIFF", body);
}

} // namespace media_test
