// Byte-level encodings of every content-index file: little-endian fixed-width integers,
// 7-bit-group varints and the CRC-32C that seals segments, MANIFEST, deletion and move files.
// Entry points: put_uvarint, get_uvarint, put_u16/u32/u64, crc32c. Covered by
// kivofind/content/test/codec_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace content {

using Bytes = std::vector<uint8_t>;
using Slice = std::span<const uint8_t>;

void put_uvarint(Bytes& out, uint64_t v);
void put_u16(Bytes& out, uint16_t v);
void put_u32(Bytes& out, uint32_t v);
// Two put_u32, low half first: the same 8 bytes as a little-endian u64.
void put_u64(Bytes& out, uint64_t v);
void put_bytes(Bytes& out, Slice s);

bool get_uvarint_long(Slice s, size_t* pos, uint64_t* v);
// Reads a varint at *pos in s; false when it runs past s or a tenth byte still has the top bit
// set (then *pos is unchanged). Group bits beyond bit 63 are dropped. Inline for the one-byte
// values that most lengths and counts of the dictionary and block headers are.
inline bool get_uvarint(Slice s, size_t* pos, uint64_t* v) {
    const size_t p = *pos;
    if (p < s.size() && s[p] < 0x80) {
        *v = s[p];
        *pos = p + 1;
        return true;
    }
    return get_uvarint_long(s, pos, v);
}

// CRC-32C (Castagnoli, reflected 0x82F63B78). `state` is the running value: start with
// crc32c_init and finish with crc32c_final (the complement).
inline constexpr uint32_t crc32c_init = 0xFFFFFFFFu;
uint32_t crc32c_update(uint32_t state, const uint8_t* p, size_t n);
inline uint32_t crc32c_final(uint32_t state) { return state ^ 0xFFFFFFFFu; }
inline uint32_t crc32c(const uint8_t* p, size_t n) {
    return crc32c_final(crc32c_update(crc32c_init, p, n));
}

} // namespace content
