// The key tables of MP4 ilst atoms and Matroska tag names, the number pairs of trkn and disk,
// cover pictures of both, and the container sniffing of read_container_tags. Entry points in
// media/tags/tags.h; covered by media/tags/test/tags_test.cpp.
#include "media/tags/tags.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "base/bytes.h"
#include "media/ogg/ogg.h"

namespace tags {

namespace {

using mp4::fourcc;

// Turns container metadata into common tag keys and cover pictures. read_container_tags picks a
// reader from the first eight bytes, then hands the parsed MP4 or Matroska file to from_mp4 or
// from_mkv, while Ogg comments go through ogg_comments. The two mappers translate names through
// constant tables, keep no state between calls and pass values as views into the parsed file, so
// that file is destroyed only after its mapper has returned.
struct Mp4_Key {
    uint32_t atom;
    const char* key; // null: a cover picture
    bool pair;       // binary track or disc number and total
};

// The \xA9 byte has a literal of its own because a hex escape takes in every hex digit that
// follows: in "\xA9alb" the a would become part of the escape.
constexpr Mp4_Key mp4_keys[] = {
    {fourcc("\xA9"
            "nam"),
     "TITLE", false},
    {fourcc("\xA9"
            "ART"),
     "ARTIST", false},
    {fourcc("\xA9"
            "alb"),
     "ALBUM", false},
    {fourcc("trkn"), "TRACKNUMBER", true},
    {fourcc("\xA9"
            "day"),
     "DATE", false},
    {fourcc("aART"), "ALBUMARTIST", false},
    {fourcc("\xA9"
            "gen"),
     "GENRE", false},
    {fourcc("disk"), "DISCNUMBER", true},
    {fourcc("\xA9"
            "wrt"),
     "COMPOSER", false},
    {fourcc("\xA9"
            "cmt"),
     "COMMENT", false},
    {fourcc("covr"), nullptr, false},
};

// Data atom types of the well-known kinds used here.
enum : uint32_t { Type_Utf8 = 1, Type_Jpeg = 13, Type_Png = 14, Type_Bmp = 27 };

// The name must match exactly, letter case included, before key takes its place.
struct Mkv_Key {
    const char* name;
    const char* key;
};

// Matroska's names for the common keys (and the ones ffmpeg writes in their place).
constexpr Mkv_Key mkv_keys[] = {
    {"PART_NUMBER", "TRACKNUMBER"},
    {"DATE_RELEASED", "DATE"},
    {"ALBUM_ARTIST", "ALBUMARTIST"},
    {"DISC", "DISCNUMBER"},
};

// An unlisted type gives the bare prefix "image/", so such a cover is still added with its exact
// format left open.
const char* image_mime(uint32_t type) {
    switch (type) {
    case Type_Jpeg: return "image/jpeg";
    case Type_Png: return "image/png";
    case Type_Bmp: return "image/bmp";
    default: return "image/";
    }
}

// The Vorbis or Opus comment packet of the first such stream of an Ogg file.
audio::Error ogg_comments(audio::Source& s, audio::Metadata& m) {
    auto r = std::make_unique<ogg::Reader>();
    ogg::reader_init(*r, s, base::heap_allocator());
    ogg::Stream_Info infos[ogg::max_streams];
    int count = 0;
    audio::Error e = ogg::streams_probe(*r, infos, &count);
    // A failed probe skips the loop through the test of e, so the reader is still destroyed below.
    for (int i = 0; e == audio::Error::None && i < count; ++i) {
        if (infos[i].codec != ogg::Codec::Vorbis && infos[i].codec != ogg::Codec::Opus) continue;
        const std::string_view magic =
            infos[i].codec == ogg::Codec::Vorbis ? "\x03vorbis" : "OpusTags";
        // Restarting at the stream's own offset makes packet 0 its identification header and
        // packet 1 its comments, which is what the count in k relies on.
        ogg::reader_restart(*r, infos[i].serial, infos[i].offset);
        std::string_view packet;
        int64_t granule;
        bool last;
        for (int k = 0;
             k < 2 && ogg::next_packet(*r, &packet, &granule, &last) == audio::Error::None; ++k)
            if (k == 1 && packet.substr(0, magic.size()) == magic)
                ogg::read_comments(packet.substr(magic.size()), m, false);
        break;
    }
    ogg::reader_destroy(*r);
    // Every probe error becomes Not_Recognised, but a comment packet that is absent or lacks its
    // magic is no error and just adds nothing.
    return e == audio::Error::None ? audio::Error::None : audio::Error::Not_Recognised;
}

} // namespace

void from_mp4(const mp4::Mp4_File& f, audio::Metadata& m) {
    for (const mp4::Mp4_Meta_Item& item : f.meta_items) {
        const Mp4_Key* k = nullptr;
        for (const Mp4_Key& c : mp4_keys)
            if (c.atom == item.type) k = &c;
        if (!k) continue;
        const std::string_view data = item.data.view();
        // Covers are taken before the text branch, so they need no particular data type.
        if (!k->key) {
            audio::Picture_View p;
            p.picture_type = 3; // front cover
            p.mime = image_mime(item.well_known_type);
            p.data = data;
            audio::metadata_add_picture(m, p);
        } else if (k->pair) {
            // The number is at bytes 2 and 3 and the total at 4 and 5, both big-endian, so six
            // bytes suffice. For example 00 00 00 03 00 09 00 00 gives "3/9", and the last two
            // bytes are ignored.
            if (data.size() < 6) continue;
            const auto* b = reinterpret_cast<const uint8_t*>(data.data());
            unsigned number = base::load_be16(b + 2), total = base::load_be16(b + 4);
            // Without a number the total is dropped too: 0 of 2 adds no tag.
            if (number == 0) continue;
            // The longest text, "65535/65535", takes 11 characters and its terminator.
            char text[16];
            if (total) std::snprintf(text, sizeof text, "%u/%u", number, total);
            else std::snprintf(text, sizeof text, "%u", number);
            audio::metadata_add_tag(m, k->key, text);
        } else if (item.well_known_type == Type_Utf8 && !data.empty()) {
            audio::metadata_add_tag(m, k->key, data);
        }
    }
}

void from_mkv(const mkv::Mkv_File& f, audio::Metadata& m) {
    if (f.title.len > 0) audio::metadata_add_tag(m, "TITLE", f.title.view());
    for (const audio::Metadata_Tag& t : f.tags) {
        std::string_view key = t.key.view();
        // The scan goes on after a replacement, which is harmless as long as no mapped key is also
        // a name in the table.
        for (const Mkv_Key& k : mkv_keys)
            if (key == k.name) key = k.key;
        audio::metadata_add_tag(m, key, t.value.view());
    }
    for (const mkv::Mkv_Attachment& a : f.attachments) {
        // substr shortens its count for a string under six characters, so a short or empty MIME
        // type simply fails the comparison.
        if (a.mime.view().substr(0, 6) != "image/" || a.data.len == 0) continue;
        audio::Picture_View p;
        // 3 is the front cover and 0 any other picture. Case counts, so "Cover.jpg" gets 0.
        p.picture_type = a.file_name.view().substr(0, 5) == "cover" ? 3 : 0;
        p.mime = a.mime.view();
        p.description = a.file_name.view();
        p.data = a.data.view();
        audio::metadata_add_picture(m, p);
    }
}

audio::Error read_container_tags(audio::Source& s, audio::Metadata& m) {
    uint8_t h[8];
    // got tells how much of h was filled, so each signature test below checks it before comparing.
    const int64_t got = audio::reader_read_at(s, 0, h, 8);
    if (got >= 4 && !std::memcmp(h, "\x1A\x45\xDF\xA3", 4)) {
        mkv::Mkv_File f;
        audio::Error e = mkv::open_inner(f, s, base::heap_allocator());
        if (e != audio::Error::None) return e; // already destroyed
        from_mkv(f, m);
        mkv::destroy(f);
        return audio::Error::None;
    }
    // An MP4 box starts with its four-byte size, which puts the type at offset 4 and makes this
    // test need all eight bytes.
    if (got == 8 && !std::memcmp(h + 4, "ftyp", 4)) {
        mp4::Mp4_File f;
        audio::Error e = mp4::open(f, s, base::heap_allocator());
        if (e == audio::Error::None) from_mp4(f, m);
        // Runs after a failed open as well, unlike the Matroska branch, where the reader has
        // already cleaned up.
        mp4::destroy(f);
        return e;
    }
    if (got >= 4 && !std::memcmp(h, "OggS", 4)) return ogg_comments(s, m);
    return audio::Error::Not_Recognised;
}

} // namespace tags
