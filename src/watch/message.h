// The watch messages that carry a shared split's screen to a watching friend: their kinds, the
// pause reasons, the size limits, the little-endian writers and the bounded reader, and the
// associated data every message is sealed under. Entry points: put_u16, put_u32, Msg_Reader,
// watch_ad. Covered by src/watch/test/encode_test.cpp and decode_test.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace watch {

enum class Kind : uint8_t { Frame = 1, Held = 2, End = 3, Lines = 4 };
enum class Held_Reason : uint8_t { None = 0, Password = 1, Sharer_Scrolled = 2 };

inline constexpr uint8_t version = 1;

// A shared screen larger than this is not sent (and not accepted).
inline constexpr int64_t cols_max = 2000;
inline constexpr int64_t rows_max = 1000;
// Plaintext budget of a Frame or Lines message: one sealed message stays well inside what the
// relay and the service take in one payload.
inline constexpr size_t message_max = 28000;
// One row record, its 7-byte head included, stays under 14000 bytes, so that a single wide row
// cannot take a whole frame.
inline constexpr size_t row_record_max = 13999;
inline constexpr size_t run_header_bytes = 12;
inline constexpr size_t frame_header_bytes = 19;
// A line sent in a Lines message is cut here.
inline constexpr size_t line_text_max = 4096;
// The attribute bits that travel: everything but hidden, wide, wide tail and protected.
inline constexpr uint16_t attrs_sent = 0x1BFF;

// Sealing: a fixed label followed by the room id, so a message of one room never opens in
// another.
inline constexpr std::string_view ad_label = "kivoterm/watch";
static_assert(ad_label.size() == 14);
std::string watch_ad(std::string_view room);

void put_u16(std::string& out, uint32_t v);
void put_u32(std::string& out, uint32_t v);
// Writes v at byte offset `at` (a place-holder written earlier).
void patch_u16(std::string& out, size_t at, uint32_t v);

// A cursor over one opened message. A read past the end clears ok, gives 0 and does not move.
struct Msg_Reader {
    const uint8_t* data = nullptr;
    size_t len = 0, pos = 0;
    bool ok = true;

    explicit Msg_Reader(std::string_view bytes)
        : data(reinterpret_cast<const uint8_t*>(bytes.data())), len(bytes.size()) {}
    size_t left() const { return len - pos; }
};
uint8_t get_u8(Msg_Reader& r);
uint16_t get_u16(Msg_Reader& r);
uint32_t get_u32(Msg_Reader& r);
// n bytes as a view into the message; empty (and ok cleared) when fewer are left.
std::string_view get_bytes(Msg_Reader& r, size_t n);

} // namespace watch
