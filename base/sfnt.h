// Reading the bytes of an sfnt font (TrueType, OpenType, a font of a collection): big-endian
// fields that never leave the data (a field not wholly inside it reads as 0), four-letter tags,
// and the table directory, whose records each reader then takes or leaves as its format says.
// Used by the shaper, the PDF font reader and the emoji font reader.
// Entry points: font_has, font_u8 ... font_u32, font_tag, sfnt_header, sfnt_record, sfnt_find.
// Covered by base/test/sfnt_test.cpp.
#pragma once

#include <cstdint>
#include <span>

#include "base/bytes.h"
#include "base/decode_error.h"
#include "base/result.h"

namespace base {

using Font_Bytes = std::span<const uint8_t>;

// Whether the n bytes at `at` lie inside the data.
inline bool font_has(Font_Bytes d, int64_t at, int64_t n) {
    return at >= 0 && n >= 0 && at <= int64_t(d.size()) && n <= int64_t(d.size()) - at;
}
inline uint8_t font_u8(Font_Bytes d, int64_t at) { return font_has(d, at, 1) ? d[size_t(at)] : 0; }
inline uint16_t font_u16(Font_Bytes d, int64_t at) {
    return font_has(d, at, 2) ? load_be16(d.data() + at) : 0;
}
inline int16_t font_i16(Font_Bytes d, int64_t at) { return int16_t(font_u16(d, at)); }
inline uint32_t font_u24(Font_Bytes d, int64_t at) {
    return font_has(d, at, 3) ? load_be24(d.data() + at) : 0;
}
inline uint32_t font_u32(Font_Bytes d, int64_t at) {
    return font_has(d, at, 4) ? load_be32(d.data() + at) : 0;
}

constexpr uint32_t font_tag(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// The 12-byte header of a font's table directory at `at`.
struct Sfnt_Header {
    int64_t at = 0;
    uint32_t version = 0; // 0x00010000, "true", "OTTO", "typ1" ...
    int64_t count = 0;    // records the header declares
    int64_t records = 0;  // of those, how many lie wholly inside the data (the first ones)
};

// One record of the directory as it stands: where it says its table lies is not checked.
struct Sfnt_Record {
    uint32_t tag = 0;
    uint32_t checksum = 0;
    int64_t off = 0;
    int64_t len = 0;
};

// Truncated when the header itself does not lie inside the data.
Result<Sfnt_Header, Decode_Error> sfnt_header(Font_Bytes d, int64_t at);
// Record i of the directory, i below h.records.
inline Sfnt_Record sfnt_record(Font_Bytes d, const Sfnt_Header& h, int64_t i) {
    const int64_t rec = h.at + 12 + 16 * i;
    return {font_u32(d, rec), font_u32(d, rec + 4), font_u32(d, rec + 8), font_u32(d, rec + 12)};
}
// The first record of that tag among those inside the data, when its table lies wholly inside
// the data too; a record of length 0 otherwise.
Sfnt_Record sfnt_find(Font_Bytes d, const Sfnt_Header& h, uint32_t tag);

} // namespace base
