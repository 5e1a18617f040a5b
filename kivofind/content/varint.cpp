// Varints, fixed-width integers and CRC-32C. Covered by kivofind/content/test/codec_test.cpp.
#include "kivofind/content/varint.h"

#include <array>
#include <cstring>
#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "base/bytes.h"

namespace content {

// Seven bits go out per byte, lowest group first, with the top bit set on all but the last. 300
// gives 0xAC (low bits 0x2C plus the flag), then 0x02. Zero still takes one byte, and 64 bits need
// at most ten, the size of tmp.
void put_uvarint(Bytes& out, uint64_t v) {
    uint8_t tmp[10];
    int n = 0;
    while (v >= 0x80) {
        tmp[n++] = uint8_t(v | 0x80);
        v >>= 7;
    }
    tmp[n++] = uint8_t(v);
    out.insert(out.end(), tmp, tmp + n);
}

void put_u16(Bytes& out, uint16_t v) {
    uint8_t b[2];
    base::store_le16(b, v);
    out.insert(out.end(), b, b + 2);
}

void put_u32(Bytes& out, uint32_t v) {
    uint8_t b[4];
    base::store_le32(b, v);
    out.insert(out.end(), b, b + 4);
}

void put_u64(Bytes& out, uint64_t v) {
    put_u32(out, uint32_t(v));
    put_u32(out, uint32_t(v >> 32));
}

void put_bytes(Bytes& out, Slice s) { out.insert(out.end(), s.begin(), s.end()); }

// Works on a local position, so a failed read leaves *v untouched as well as *pos. Padded forms
// are accepted: 0x80 0x00 reads as 0.
bool get_uvarint_long(Slice s, size_t* pos, uint64_t* v) {
    uint64_t x = 0;
    size_t p = *pos;
    for (int i = 0; i < 10; ++i) {
        if (p >= s.size()) return false;
        uint8_t b = s[p++];
        x |= uint64_t(b & 0x7F) << (i * 7); // the tenth group keeps only its low bit
        if (!(b & 0x80)) {
            *pos = p;
            *v = x;
            return true;
        }
    }
    return false;
}

namespace {

// Slicing-by-8 tables, built once at compile time.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
        t[0][i] = c;
    }
    // t[s][i] is the effect of byte i followed by s zero bytes, each row pushing the previous one
    // a further zero byte.
    for (int s = 1; s < 8; ++s)
        for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr auto tables = make_tables();

uint32_t crc_soft(uint32_t c, const uint8_t* p, size_t n) {
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // The state overlaps the first four bytes of the block, which a little-endian load puts in
        // the low half of w. The first byte has seven more after it, hence tables[7].
        w ^= c;
        c = tables[7][w & 0xFF] ^ tables[6][(w >> 8) & 0xFF] ^ tables[5][(w >> 16) & 0xFF] ^
            tables[4][(w >> 24) & 0xFF] ^ tables[3][(w >> 32) & 0xFF] ^
            tables[2][(w >> 40) & 0xFF] ^ tables[1][(w >> 48) & 0xFF] ^ tables[0][w >> 56];
        p += 8;
        n -= 8;
    }
    while (n--) c = (c >> 8) ^ tables[0][(c ^ *p++) & 0xFF];
    return c;
}

#if defined(__x86_64__)
// The attribute permits SSE4.2 instructions in this function alone, so it may run only after the
// processor check. It takes and returns the same raw state as crc_soft.
__attribute__((target("sse4.2"))) uint32_t crc_hw(uint32_t c, const uint8_t* p, size_t n) {
    uint64_t c64 = c;
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        c64 = __builtin_ia32_crc32di(c64, w);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = uint32_t(c64);
    while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
    return c32;
}
#endif

} // namespace

uint32_t crc32c_update(uint32_t state, const uint8_t* p, size_t n) {
#if defined(__x86_64__)
    // Asked of the processor the first time (__builtin_cpu_supports would have every program
    // linking this probe the processor at start).
    static const bool hw = [] {
        unsigned a, b, c, d;
        // __get_cpuid returns 0 when leaf 1 is unavailable, which selects the table version.
        return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSE4_2);
    }();
    if (hw) return crc_hw(state, p, n);
#endif
    return crc_soft(state, p, n);
}

} // namespace content
