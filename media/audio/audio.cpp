// Error and code names, the default speaker masks and the Metadata copies with their caps.
// Entry points in media/audio/audio.h; covered by media/audio/test/audio_test.cpp.
#include "media/audio/audio.h"

#include <algorithm>
#include <cstring>

namespace audio {

const char* error_name(Error e) {
    static const char* const names[error_count] = {
        "None",         "Io",           "Out_Of_Memory",     "Cloud_Only",         "Not_Recognised",
        "Truncated",    "Bad_Header",   "Unsupported_Codec", "Unsupported_Layout", "Too_Large",
        "Corrupt",      "Crc_Mismatch", "End_Of_Stream",     "Seek_Out_Of_Range",  "Seek_Failed",
        "Md5_Mismatch",
    };
    // The table is indexed by the enumerator's number, so its order must follow the enum: 11 gives
    // "Crc_Mismatch", while 16 and above fall back to "Corrupt".
    unsigned i = unsigned(e);
    return i < error_count ? names[i] : "Corrupt";
}

const char* container_name(uint8_t container) {
    static const char* const names[] = {"none", "riff", "rf64", "aiff",
                                        "aifc", "flac", "mpeg", "ogg"};
    // The position in the table is the Container_ code, so a new code needs its name at the same
    // index. Code 5 gives "flac"; 8 and above give "none".
    return container < std::size(names) ? names[container] : "none";
}

const char* codec_name(uint8_t codec) {
    static const char* const names[] = {"none", "pcm_int", "pcm_float", "mulaw",  "alaw", "flac",
                                        "mp1",  "mp2",     "mp3",       "vorbis", "opus"};
    return codec < std::size(names) ? names[codec] : "none";
}

uint32_t default_channel_mask(uint32_t channels) {
    // Mono is front centre; 3.0, 4.0, 5.0, 5.1, 6.1 and 7.1 in WAVE speaker bits.
    static const uint32_t masks[8] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F};
    // Each mask has as many bits set as there are channels: 0x3F has six for 5.1. Zero must be
    // ruled out first, because channels - 1 would wrap.
    return channels >= 1 && channels <= 8 ? masks[channels - 1] : 0;
}

Error clone_bytes(std::string_view bytes, const base::Allocator& a, Bytes* out) {
    *out = {};
    // Empty input succeeds without an allocation and leaves null data, which free_bytes passes
    // over.
    if (bytes.empty()) return Error::None;
    auto* p = static_cast<uint8_t*>(base::mem_alloc(a, bytes.size(), 1));
    if (!p) return Error::Out_Of_Memory;
    std::memcpy(p, bytes.data(), bytes.size());
    *out = {p, int64_t(bytes.size())};
    return Error::None;
}

void free_bytes(Bytes& b, const base::Allocator& a) {
    // The length is handed back with the pointer, so len must still be the size allocated.
    // Emptying the record afterwards makes a second call do nothing.
    if (b.data) base::mem_free(a, b.data, size_t(b.len));
    b = {};
}

void metadata_init(Metadata& m, const base::Allocator& a) {
    // This overwrites the record without freeing anything, so one that already holds copies must
    // go through metadata_destroy first.
    m = {};
    m.allocator = a;
    m.has_allocator = true;
    m.tags.alloc = a;
    m.pictures.alloc = a;
}

void metadata_add_tag(Metadata& m, std::string_view key, std::string_view value) {
    if (!m.has_allocator || m.tags.len >= max_tags) return;
    key = key.substr(0, size_t(max_tag_key));
    value = value.substr(0, size_t(max_tag_value));
    Metadata_Tag t;
    if (clone_string(key, m.allocator, &t.key) != Error::None) return;
    if (clone_string(value, m.allocator, &t.value) != Error::None) {
        free_bytes(t.key, m.allocator);
        return;
    }
    if (m.tags.len == m.tags.cap &&
        !base::array_reserve(m.tags, std::max<int64_t>(8, 2 * m.tags.cap))) {
        free_bytes(t.key, m.allocator);
        free_bytes(t.value, m.allocator);
        return;
    }
    // The list takes over both copies here, so t must not be freed after this point.
    m.tags.data[m.tags.len++] = t;
}

void metadata_add_picture(Metadata& m, const Picture_View& v) {
    if (!m.has_allocator || m.pictures.len >= max_pictures ||
        int64_t(v.data.size()) > max_picture_data)
        return;
    // Only image data counts towards the total, not the MIME type or description. Two pictures of
    // 16 MiB reach the 32 MiB cap exactly, and one more byte is refused.
    int64_t held = 0;
    for (const Metadata_Picture& p : m.pictures) held += p.data.len;
    if (held + int64_t(v.data.size()) > max_pictures_total) return;
    Metadata_Picture p;
    p.picture_type = v.picture_type;
    p.width = v.width;
    p.height = v.height;
    p.depth = v.depth;
    p.colours = v.colours;
    // The chain stops at the first failure and the members not yet copied stay empty, so the same
    // three frees suit every case. The push comes last so that the list never holds a half-copied
    // picture.
    if (clone_bytes(v.mime, m.allocator, &p.mime) != Error::None ||
        clone_bytes(v.description, m.allocator, &p.description) != Error::None ||
        clone_bytes(v.data, m.allocator, &p.data) != Error::None ||
        !base::array_push(m.pictures, p)) {
        free_bytes(p.mime, m.allocator);
        free_bytes(p.description, m.allocator);
        free_bytes(p.data, m.allocator);
    }
}

void metadata_destroy(Metadata& m) {
    if (!m.has_allocator) return;
    const base::Allocator a = m.allocator;
    free_bytes(m.vendor, a);
    // The copies go before the array, since its storage holds the only pointers to them.
    for (Metadata_Tag& t : m.tags) {
        free_bytes(t.key, a);
        free_bytes(t.value, a);
    }
    base::array_free(m.tags);
    for (Metadata_Picture& p : m.pictures) {
        free_bytes(p.mime, a);
        free_bytes(p.description, a);
        free_bytes(p.data, a);
    }
    base::array_free(m.pictures);
    free_bytes(m.id3, a);
    // This also clears has_allocator, so a second destroy returns at once and later additions are
    // ignored until metadata_init runs again.
    m = {};
}

} // namespace audio
