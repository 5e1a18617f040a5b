// ID3 tags into a stream's Metadata: ID3v2.2, 2.3 and 2.4 tags (text frames under the common
// upper-case keys, comments, attached pictures) and the ID3v1/1.1 block, every text converted to
// UTF-8. The one ID3 reader of the media library: the MPEG opener calls it for the tags at the
// start and end of a file. Source: id3.cpp. Covered by media/mp3/test/id3_test.cpp.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/mem.h"
#include "media/audio/audio.h"
#include "media/audio/source.h"

namespace mp3 {

inline constexpr int64_t max_id3_tag = 50331648; // 48 MiB: larger tags are skipped unread
inline constexpr int max_id3_tags = 16;          // leading tags read in a row
inline constexpr int max_text_values = 16;       // values taken from one text frame
inline constexpr int64_t id3v1_size = 128;

// Reads the ID3v2 tags at the start of the source (up to 16 in a row) into m and returns the
// offset after the last one. With skip_tags they are only measured; skip_pictures leaves out
// APIC and PIC frames. The first tag of at most 1 MiB is also kept raw in m.id3.
int64_t read_id3v2(audio::Source& s, audio::Metadata& m, bool skip_tags, bool skip_pictures);
// One whole tag in memory, header included: its frames into m. The bytes are changed in place
// (unsynchronisation is undone where they lie).
void parse_id3v2(uint8_t* tag, int64_t len, audio::Metadata& m, bool skip_pictures);
// The fields of a 128-byte ID3v1 block ("TAG" first), each only when m holds no tag of its key.
void add_id3v1(audio::Metadata& m, const uint8_t* block);

// Removes every 0x00 that directly follows 0xFF, in place; returns the new length.
int64_t deunsync(uint8_t* p, int64_t n);
// Splits bytes at the first terminator of the encoding (two 0x00 at an even offset for UTF-16,
// encodings 1 and 2; one 0x00 otherwise): *piece is the text before it, the result the rest
// after it. Without a terminator the piece is everything and the rest empty.
std::string_view text_until_nul(uint8_t encoding, std::string_view bytes, std::string_view* piece);
// Appends the text as UTF-8 to out: 0 Latin-1, 1 UTF-16 after its byte order mark
// (little-endian without one), 2 UTF-16 big-endian, 3 and anything else copied. Trailing NULs
// and spaces are dropped. False when out cannot grow.
bool to_utf8(uint8_t encoding, std::string_view bytes, base::Array<char>& out);

// The values of one text field, converted: with split the bytes are cut at terminators into at
// most 16 values, otherwise they are one value.
struct Texts {
    base::Array<char> text;
    int64_t ends[max_text_values] = {};
    int count = 0;
    std::string_view value(int i) const {
        int64_t from = i ? ends[i - 1] : 0;
        return {text.data + from, size_t(ends[i] - from)};
    }
};
void decode_text(uint8_t encoding, std::string_view bytes, bool split, Texts& out);
void texts_free(Texts& t);

// A fixed-width Latin-1 field (cut at its first 0x00) added under key unless m already holds
// a tag of exactly that key or the text is empty.
void tag_add_text(audio::Metadata& m, std::string_view key, std::string_view field);

} // namespace mp3
