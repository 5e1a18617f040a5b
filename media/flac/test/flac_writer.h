// A small FLAC writer for the tests: big-endian bit strings, frames of constant and verbatim
// subframes with correct checksums, and whole files with STREAMINFO and other metadata blocks,
// so the cases real encoders never make (odd block sizes, variable blocking, trailing bytes,
// bad headers, huge frames) can be built exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/flac/frame.h"
#include "media/test/media_test.h"

namespace flac_test {

// Bits appended most significant first.
struct Bit_Writer {
    std::string bytes;
    int pending = 0; // bits in the last byte
    Bit_Writer& put(uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (pending == 0) bytes.push_back('\0');
            if (v >> i & 1) bytes.back() = char(uint8_t(bytes.back()) | 0x80 >> pending);
            pending = (pending + 1) % 8;
        }
        return *this;
    }
    Bit_Writer& unary(uint64_t zeros) {
        for (uint64_t i = 0; i < zeros; ++i) put(0, 1);
        return put(1, 1);
    }
    Bit_Writer& align() {
        pending = 0;
        return *this;
    }
};

// The UTF-8-like coded number of a frame header.
inline std::string coded_number(uint64_t v) {
    std::string s;
    if (v < 0x80) return std::string(1, char(v));
    int extra = v < (1u << 11)     ? 1
                : v < (1u << 16)   ? 2
                : v < (1u << 21)   ? 3
                : v < (1u << 26)   ? 4
                : v < (1ull << 31) ? 5
                                   : 6;
    static const uint8_t lead[7] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    s.push_back(char(lead[extra] | (extra < 6 ? v >> (6 * extra) : 0)));
    for (int i = extra - 1; i >= 0; --i) s.push_back(char(0x80 | (v >> (6 * i) & 0x3F)));
    return s;
}

struct Frame_Plan {
    int64_t block = 4096;
    int assignment = 1; // channels - 1, or 8..10
    int size_code = 4;  // 16 bits; 0 takes the stream's
    int bits = 16;      // sample width of the subframes' values
    bool variable = false;
    uint64_t number = 0;
    int block_code = -1; // -1: chosen from block (6 or 7 for odd sizes)
    bool constant = false;
    // Samples per channel (verbatim), or one value per channel (constant).
    std::vector<std::vector<int64_t>> samples;
};

// One frame, header CRC-8 and footer CRC-16 included.
inline std::string frame(const Frame_Plan& f) {
    Bit_Writer w;
    w.put(0xFFF8 | (f.variable ? 1 : 0), 16);
    int code = f.block_code;
    int64_t extra_block = -1;
    if (code < 0) {
        code = 7;
        for (int c = 8; c <= 15; ++c)
            if (f.block == (int64_t(256) << (c - 8))) code = c;
        if (code == 7 && f.block <= 256) code = 6;
    }
    if (code == 6 || code == 7) extra_block = f.block - 1;
    w.put(uint64_t(code), 4).put(9, 4); // 44.1 kHz
    w.put(uint64_t(f.assignment), 4).put(uint64_t(f.size_code), 3).put(0, 1);
    w.bytes += coded_number(f.number);
    if (code == 6) w.put(uint64_t(extra_block), 8);
    if (code == 7) w.put(uint64_t(extra_block), 16);
    w.bytes.push_back(char(
        flac::crc8(reinterpret_cast<const uint8_t*>(w.bytes.data()), int64_t(w.bytes.size()))));
    int channels = f.assignment >= 8 ? 2 : f.assignment + 1;
    int side = f.assignment == 9 ? 0 : f.assignment >= 8 ? 1 : -1;
    for (int c = 0; c < channels; ++c) {
        int width = f.bits + (c == side ? 1 : 0);
        const std::vector<int64_t>& s = f.samples[size_t(c)];
        w.put(0, 1).put(f.constant ? 0 : 1, 6).put(0, 1);
        if (f.constant) {
            w.put(uint64_t(s[0]), width);
        } else {
            for (int64_t v : s) w.put(uint64_t(v), width);
        }
    }
    w.align();
    uint16_t crc =
        flac::crc16(reinterpret_cast<const uint8_t*>(w.bytes.data()), int64_t(w.bytes.size()));
    w.put(crc, 16);
    return w.bytes;
}

// A frame of `channels` verbatim channels whose sample i of channel c is start + i + 1000 c.
inline std::string ramp_frame(int64_t block, int channels, int64_t start, uint64_t number,
                              int bits = 16) {
    Frame_Plan f;
    f.block = block;
    f.assignment = channels - 1;
    f.bits = bits;
    f.size_code = bits == 8 ? 1 : bits == 16 ? 4 : bits == 24 ? 6 : 7;
    f.number = number;
    for (int c = 0; c < channels; ++c) {
        std::vector<int64_t> s;
        for (int64_t i = 0; i < block; ++i)
            s.push_back((start + i + 1000 * c) & ((int64_t(1) << (bits - 1)) - 1));
        f.samples.push_back(s);
    }
    return frame(f);
}

struct Stream_Plan {
    uint32_t min_block = 4096, max_block = 4096;
    uint32_t rate = 44100;
    int channels = 2;
    int bits = 16;
    uint64_t total = 0;
    std::string md5 = std::string(16, '\0');
};

inline std::string streaminfo_body(const Stream_Plan& s) {
    media_test::Bytes_Out o;
    o.be16(s.min_block).be16(s.max_block).u8(0).be16(0).u8(0).be16(0);
    uint64_t w = uint64_t(s.rate) << 44 | uint64_t(s.channels - 1) << 41 |
                 uint64_t(s.bits - 1) << 36 | (s.total & 0xFFFFFFFFFULL);
    o.be64(w).str(s.md5);
    return o.b;
}

// A metadata block header and body.
inline std::string block(int type, const std::string& body, bool last) {
    media_test::Bytes_Out o;
    o.u8(uint32_t(type) | (last ? 0x80 : 0));
    o.u8(uint32_t(body.size() >> 16) & 0xFF).be16(uint32_t(body.size()) & 0xFFFF).str(body);
    return o.b;
}

// "fLaC", STREAMINFO, the other blocks given (type, body), then the frames.
inline std::string file(const Stream_Plan& s, const std::vector<std::pair<int, std::string>>& extra,
                        const std::string& frames) {
    std::string out = "fLaC" + block(0, streaminfo_body(s), extra.empty());
    for (size_t i = 0; i < extra.size(); ++i)
        out += block(extra[i].first, extra[i].second, i + 1 == extra.size());
    return out + frames;
}

} // namespace flac_test
