// A test-only split of a single-stream Ogg file into its packets with their page granules, so
// the packet decoder can be checked on oggenc's files without the stream reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vorbis_test {

struct Packet {
    std::string bytes;
    int64_t granule = -1; // the page's, on the last packet that ends on it
    bool last_page = false;
};

inline std::vector<Packet> ogg_packets(const std::string& f) {
    std::vector<Packet> out;
    std::string pending;
    size_t at = 0;
    while (at + 27 <= f.size() && f.compare(at, 4, "OggS") == 0) {
        auto u8 = [&](size_t i) { return uint8_t(f[at + i]); };
        int64_t granule = 0;
        for (int i = 7; i >= 0; --i) granule = granule << 8 | u8(6 + size_t(i));
        bool last = u8(5) & 4;
        size_t segments = u8(26), body = at + 27 + segments;
        int ended = -1;
        for (size_t s = 0; s < segments; ++s) {
            size_t len = u8(27 + s);
            pending.append(f, body, len);
            body += len;
            if (len < 255) {
                out.push_back({pending, -1, false});
                pending.clear();
                ended = int(out.size()) - 1;
            }
        }
        if (ended >= 0) {
            out[size_t(ended)].granule = granule;
            out[size_t(ended)].last_page = last;
        }
        at = body;
    }
    return out;
}

} // namespace vorbis_test
