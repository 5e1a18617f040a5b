// EBML element headers and bodies read through the Source: identifiers with their length
// marker, variable-size integers (all value bits set means unknown), big-endian unsigned
// integers and floats, owned body copies. Entry points in media/mkv/mkv.h; covered by
// media/mkv/test/mkv_test.cpp.
#include <cstring>

#include "base/bytes.h"
#include "media/mkv/mkv.h"

namespace mkv {

bool vint_from_bytes(const uint8_t* p, int64_t n, uint64_t* value, int* length) {
    // A zero first byte has no length marker, and counting its leading zeros would be undefined.
    // Nothing is written to the outputs on failure.
    if (n < 1 || p[0] == 0) return false;
    // The leading zeros give the length: 0x80 has 24 as a 32-bit value, so 1 byte; 0x40 has 25, so
    // 2; 0x01 has 31, so 8.
    int len = __builtin_clz(uint32_t(p[0])) - 23;
    if (len > 8 || n < len) return false;
    // Drops the marker bit: 0x40 0x7F keeps 0x40 & 0x3F = 0, then adds 0x7F, giving 127.
    uint64_t v = p[0] & (0xFFu >> len);
    for (int i = 1; i < len; ++i) v = v << 8 | p[i];
    *value = v;
    *length = len;
    return true;
}

namespace {

// Size from a variable-size integer already in memory: -1 when every value bit is set.
int64_t size_value(uint64_t v, int len) {
    // Each byte carries 7 value bits, so a lone 0xFF means unknown. At 8 bytes the shift is 56,
    // still within the type.
    uint64_t all = (uint64_t(1) << (7 * len)) - 1;
    return v == all ? -1 : int64_t(v);
}

} // namespace

bool read_vint(audio::Source& s, int64_t pos, int64_t* value, int* length) {
    uint8_t b[8];
    // A short read near the end is fine, as the parse checks its length against the bytes
    // received.
    int64_t got = audio::reader_read_at(s, pos, b, 8);
    uint64_t v;
    if (!vint_from_bytes(b, got, &v, length)) return false;
    *value = size_value(v, *length);
    return true;
}

bool element_at(audio::Source& s, int64_t pos, int64_t limit, Mkv_Element* out) {
    *out = Mkv_Element{};
    // One read covers the longest header: 4 identifier bytes and 8 size bytes.
    uint8_t b[12];
    int64_t got = audio::reader_read_at(s, pos, b, 12);
    if (got < 1 || b[0] == 0) return false;
    int id_len = __builtin_clz(uint32_t(b[0])) - 23;
    if (id_len > 4 || got < id_len) return false;
    uint32_t id = 0;
    // Unlike in a size, the marker bit stays part of the identifier.
    for (int i = 0; i < id_len; ++i) id = id << 8 | b[i];
    uint64_t v;
    int size_len;
    if (!vint_from_bytes(b + id_len, got - id_len, &v, &size_len)) return false;
    int64_t size = size_value(v, size_len);
    int64_t data = pos + id_len + size_len;
    // Compared by subtraction, since data + size could overflow with a huge size from the file.
    // Testing size against limit first keeps the difference from going negative.
    if (size >= 0 && (size > limit || data > limit - size)) return false;
    out->id = id;
    out->start = pos;
    out->data = data;
    out->size = size;
    out->end = size < 0 ? limit : data + size;
    return true;
}

bool element_cut_at(audio::Source& s, int64_t pos, int64_t limit, Mkv_Element* out) {
    if (element_at(s, pos, limit, out)) return true;
    // The second try lifts the limit to tell a body that runs past it from an unreadable header.
    // With data at 100, size 50 and limit 120, the element is kept with size 20 and end 120.
    if (!element_at(s, pos, INT64_MAX, out) || out->data > limit) {
        *out = Mkv_Element{};
        return false;
    }
    if (out->size >= 0) out->size = limit - out->data;
    out->end = limit;
    return true;
}

// Void and CRC-32 elements may appear at any level, so a match on those two does not prove a
// top-level position.
bool is_top_level_id(uint32_t id) {
    switch (id) {
    case Id_Seek_Head:
    case Id_Info:
    case Id_Tracks:
    case Id_Chapters:
    case Id_Cluster:
    case Id_Cues:
    case Id_Attachments:
    case Id_Tags:
    case Id_Void:
    case Id_Crc32: return true;
    default: return false;
    }
}

// Only 4- and 8-byte bodies are floats; any other size, or a short read, gives 0, which callers
// cannot tell from a stored 0.
double read_float(audio::Source& s, const Mkv_Element& e) {
    uint8_t b[8];
    if (e.size == 4) {
        if (audio::reader_read_at(s, e.data, b, 4) != 4) return 0;
        uint32_t u = base::load_be32(b);
        float f;
        std::memcpy(&f, &u, 4);
        return f;
    }
    if (e.size == 8) {
        if (audio::reader_read_at(s, e.data, b, 8) != 8) return 0;
        uint64_t u = base::load_be64(b);
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    return 0;
}

uint64_t read_uint(audio::Source& s, const Mkv_Element& e) {
    if (e.size < 1 || e.size > 8) return 0;
    uint8_t b[8];
    if (audio::reader_read_at(s, e.data, b, e.size) != e.size) return 0;
    uint64_t v = 0;
    // The first byte is the most significant: 01 00 gives 256.
    for (int64_t i = 0; i < e.size; ++i) v = v << 8 | b[i];
    return v;
}

bool read_bytes(Mkv_File& f, const Mkv_Element& e, int64_t limit, audio::Bytes* out) {
    *out = audio::Bytes{};
    // The size comes from the file, so it is held to the caller's limit before any copy is made;
    // an unknown size is refused too.
    if (e.size < 0 || e.size > limit) return false;
    return audio::read_whole(*f.reader, e.data, e.size, f.allocator, out);
}

} // namespace mkv
