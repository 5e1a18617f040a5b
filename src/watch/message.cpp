// Little-endian writers and the bounded reader of watch messages, and their sealing label.
// Covered by src/watch/test/encode_test.cpp and decode_test.cpp.
#include "src/watch/message.h"

namespace watch {

// The writers append to a string or patch a field written before, and the get functions move one
// Msg_Reader forward, so a caller can read several fields and test ok once at the end.
std::string watch_ad(std::string_view room) {
    std::string ad(ad_label);
    ad += room;
    return ad;
}

void put_u16(std::string& out, uint32_t v) {
    out += (char)(v & 0xFF);
    out += (char)((v >> 8) & 0xFF);
}

void put_u32(std::string& out, uint32_t v) {
    // Low half first: 0x12345678 goes out as 78 56 34 12.
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

void patch_u16(std::string& out, size_t at, uint32_t v) {
    // Both bytes must already exist in out, as the string does not grow here.
    out[at] = (char)(v & 0xFF);
    out[at + 1] = (char)((v >> 8) & 0xFF);
}

uint8_t get_u8(Msg_Reader& r) {
    if (r.left() < 1) return r.ok = false, 0;
    return r.data[r.pos++];
}

uint16_t get_u16(Msg_Reader& r) {
    if (r.left() < 2) return r.ok = false, 0;
    uint16_t v = (uint16_t)(r.data[r.pos] | r.data[r.pos + 1] << 8);
    r.pos += 2;
    return v;
}

uint32_t get_u32(Msg_Reader& r) {
    if (r.left() < 4) return r.ok = false, 0;
    uint32_t v = (uint32_t)r.data[r.pos] | (uint32_t)r.data[r.pos + 1] << 8 |
                 (uint32_t)r.data[r.pos + 2] << 16 | (uint32_t)r.data[r.pos + 3] << 24;
    r.pos += 4;
    return v;
}

std::string_view get_bytes(Msg_Reader& r, size_t n) {
    // Nothing is copied: the view is valid only as long as the message's bytes are.
    if (r.left() < n) return r.ok = false, std::string_view{};
    std::string_view v(reinterpret_cast<const char*>(r.data) + r.pos, n);
    r.pos += n;
    return v;
}

} // namespace watch
