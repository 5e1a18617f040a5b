// ID3v2 tags (header, unsynchronisation, extended header, frames by version and their flags),
// the frame table that maps identifiers to keys, comments and pictures, the ID3v1 block and the
// text conversions to UTF-8. Entry points in media/mp3/id3.h; covered by
// media/mp3/test/id3_test.cpp.
#include "media/mp3/id3.h"

#include <cstdio>
#include <cstring>

#include "base/bytes.h"
#include "base/utf8.h"

namespace mp3 {

namespace {

// Turns ID3 bytes into metadata entries with UTF-8 text. read_id3v2 walks the leading tags,
// loading each into a heap buffer that parse_id3v2 cuts into frames and changes in place. Each
// frame found in the key table goes to handle_frame, which sends text and comments through
// add_texts and pictures through add_picture; both rely on text_until_nul for splitting and
// to_utf8 for conversion. The ID3v1 fields go through tag_add_text, which yields to a key already
// present, so add_id3v1 has to run after the ID3v2 tags if it is only to fill gaps.
enum class Frame_Kind : uint8_t { Text, Comment, Picture };

struct Frame_Key {
    const char* v34; // identifier in versions 3 and 4
    const char* v2;  // in version 2
    const char* key; // null for pictures
    Frame_Kind kind;
};

// TYER and TDRC share the key DATE; TDRC has no version 2 identifier, so its null makes find_frame
// pass over it there.
constexpr Frame_Key frame_keys[] = {
    {"TIT2", "TT2", "TITLE", Frame_Kind::Text},
    {"TPE1", "TP1", "ARTIST", Frame_Kind::Text},
    {"TALB", "TAL", "ALBUM", Frame_Kind::Text},
    {"TRCK", "TRK", "TRACKNUMBER", Frame_Kind::Text},
    {"TYER", "TYE", "DATE", Frame_Kind::Text},
    {"TDRC", nullptr, "DATE", Frame_Kind::Text},
    {"TPE2", "TP2", "ALBUMARTIST", Frame_Kind::Text},
    {"TCON", "TCO", "GENRE", Frame_Kind::Text},
    {"TPOS", "TPA", "DISCNUMBER", Frame_Kind::Text},
    {"TCOM", "TCM", "COMPOSER", Frame_Kind::Text},
    {"COMM", "COM", "COMMENT", Frame_Kind::Comment},
    {"APIC", "PIC", nullptr, Frame_Kind::Picture},
};

// Reads 3 bytes of id for version 2 and 4 otherwise; the caller has already checked that a whole
// frame header is there. Null means the frame is skipped.
const Frame_Key* find_frame(const uint8_t* id, int version) {
    for (const Frame_Key& f : frame_keys) {
        const char* name = version == 2 ? f.v2 : f.v34;
        if (name && std::memcmp(id, name, version == 2 ? 3 : 4) == 0) return &f;
    }
    return nullptr;
}

std::string_view view(const uint8_t* p, int64_t n) {
    return {reinterpret_cast<const char*>(p), size_t(n)};
}

// Seven bits count in each byte and the top bit is masked off: 00 00 02 01 gives 2 * 128 + 1 =
// 257.
int64_t syncsafe(const uint8_t* p) {
    return int64_t(p[0] & 0x7F) << 21 | int64_t(p[1] & 0x7F) << 14 | int64_t(p[2] & 0x7F) << 7 |
           (p[3] & 0x7F);
}

bool append(base::Array<char>& out, std::string_view s) {
    return base::array_append(out, s.data(), int64_t(s.size()));
}

bool append_cp(base::Array<char>& out, uint32_t cp) {
    char b[4];
    return base::array_append(out, b, int64_t(base::utf8_encode(cp, b)));
}

void add_texts(audio::Metadata& m, const char* key, uint8_t enc, std::string_view bytes,
               bool split) {
    Texts t;
    decode_text(enc, bytes, split, t);
    // The values are views into t.text, so t is freed only after the loop. Empty values, such as
    // those between two adjacent terminators, add no tag.
    for (int i = 0; i < t.count; ++i)
        if (!t.value(i).empty()) audio::metadata_add_tag(m, key, t.value(i));
    texts_free(t);
}

// The layout is an encoding byte, the image format, a picture type byte, a terminated description
// and then the image bytes. A frame that ends before the image data adds nothing.
void add_picture(audio::Metadata& m, const uint8_t* d, int64_t n, int version) {
    if (m.pictures.len >= audio::max_pictures || n < 4) return;
    const uint8_t enc = d[0];
    std::string_view mime;
    int64_t p;
    if (version == 2) {
        if (n == 4) return;
        std::string_view format = view(d + 1, 3);
        mime = format == "JPG" || format == "jpg"   ? "image/jpeg"
               : format == "PNG" || format == "png" ? "image/png"
                                                    : "image/";
        p = 4;
    } else {
        const void* nul = std::memchr(d + 1, 0, size_t(n - 1));
        if (!nul) return;
        p = static_cast<const uint8_t*>(nul) - d;
        // p is the index of the NUL and the type starts at index 1, so its length is p - 1:
        // "image/png" has its NUL at 10 and length 9.
        mime = view(d + 1, p - 1);
        if (mime.empty() || mime == "JPG") mime = "image/jpeg";
        ++p;
    }
    if (p >= n) return;
    audio::Picture_View v;
    v.picture_type = d[p++];
    std::string_view description;
    // The image data is what follows the description's terminator. Without a terminator the rest
    // is empty and the picture is dropped below.
    v.data = text_until_nul(enc, view(d + p, n - p), &description);
    if (v.data.empty()) return;
    base::Array<char> text;
    text.alloc = m.allocator;
    if (to_utf8(enc, description, text)) {
        v.description = {text.data, size_t(text.len)};
        v.mime = mime;
        audio::metadata_add_picture(m, v);
    }
    base::array_free(text);
}

// Needs n of at least 1, since d[0] is read as the encoding without a check; parse_id3v2 passes
// only frames with a positive size.
void handle_frame(audio::Metadata& m, const Frame_Key& f, const uint8_t* d, int64_t n, int version,
                  bool skip_pictures) {
    switch (f.kind) {
    case Frame_Kind::Text: add_texts(m, f.key, d[0], view(d + 1, n - 1), true); break;
    case Frame_Kind::Comment: {
        if (n < 5) return;
        std::string_view description;
        // The offset 4 passes the encoding byte and the three language bytes. The description is
        // split off so that it does not end up in the comment, and is not used further.
        std::string_view text = text_until_nul(d[0], view(d + 4, n - 4), &description);
        add_texts(m, f.key, d[0], text, false);
        break;
    }
    case Frame_Kind::Picture:
        if (!skip_pictures) add_picture(m, d, n, version);
        break;
    }
}

} // namespace

// The write index never passes the read index, and once a byte has been removed it stays behind
// it, so p[i - 1] still holds the input byte when it is tested. FF 00 00 becomes FF 00: the second
// zero follows a zero, not FF.
int64_t deunsync(uint8_t* p, int64_t n) {
    int64_t out = 0;
    for (int64_t i = 0; i < n; ++i)
        if (!(p[i] == 0 && i > 0 && p[i - 1] == 0xFF)) p[out++] = p[i];
    return out;
}

std::string_view text_until_nul(uint8_t encoding, std::string_view b, std::string_view* piece) {
    if (encoding == 1 || encoding == 2) {
        // Steps by whole units: in 41 00 00 41 the two zeros at offset 1 belong to different
        // characters and must not end the text.
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            if (b[i] == 0 && b[i + 1] == 0) {
                *piece = b.substr(0, i);
                return b.substr(i + 2);
            }
    } else if (size_t i = b.find('\0'); i != b.npos) {
        *piece = b.substr(0, i);
        return b.substr(i + 1);
    }
    *piece = b;
    return {};
}

bool to_utf8(uint8_t encoding, std::string_view b, base::Array<char>& out) {
    const int64_t start = out.len;
    bool ok = true;
    if (encoding == 0) {
        // Latin-1 bytes equal their code points; the unsigned type keeps bytes from 0x80 up from
        // turning negative.
        for (unsigned char c : b) ok = ok && append_cp(out, c);
    } else if (encoding == 1 || encoding == 2) {
        const auto* p = reinterpret_cast<const uint8_t*>(b.data());
        size_t n = b.size() & ~size_t(1); // an odd last byte is dropped
        bool big = encoding == 2;
        size_t i = 0;
        // The byte order mark is looked for in each call, so each value of a split field may carry
        // its own. It is skipped, not copied to the output.
        if (encoding == 1 && n >= 2 &&
            ((p[0] == 0xFE && p[1] == 0xFF) || (p[0] == 0xFF && p[1] == 0xFE))) {
            big = p[0] == 0xFE;
            i = 2;
        }
        auto unit = [&](size_t at) -> uint32_t {
            return big ? base::load_be16(p + at) : base::load_le16(p + at);
        };
        while (ok && i < n) {
            uint32_t u = unit(i);
            i += 2;
            // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + (0x3D <<
            // 10) + 0x200 = 0x1F600. As n is even, i < n means that a whole unit can be read.
            if (u >= 0xD800 && u < 0xDC00 && i < n && unit(i) >= 0xDC00 && unit(i) < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (unit(i) - 0xDC00);
                i += 2;
            } else if (u >= 0xD800 && u < 0xE000) {
                // A surrogate without its partner becomes one replacement character, and the unit
                // after it is then read on its own.
                u = base::replacement_char;
            }
            ok = append_cp(out, u);
        }
    } else {
        ok = append(out, b);
    }
    // A failed append leaves out as it was on entry, so the ends recorded by decode_text stay
    // valid.
    if (!ok) {
        out.len = start;
        return false;
    }
    // Terminators and the space padding of fixed-width fields (ID3v1) are no part of the text.
    while (out.len > start && (out.data[out.len - 1] == 0 || out.data[out.len - 1] == ' '))
        --out.len;
    return true;
}

void decode_text(uint8_t encoding, std::string_view bytes, bool split, Texts& out) {
    out.count = 0;
    out.text.len = 0;
    // The count test lets an empty field still give one empty value. A terminator at the very end
    // adds none: "A", NUL, "B", NUL gives two values with ends 1 and 2.
    while (out.count < max_text_values && (out.count == 0 || !bytes.empty())) {
        std::string_view piece = bytes;
        bytes = split ? text_until_nul(encoding, bytes, &piece) : std::string_view();
        if (!to_utf8(encoding, piece, out.text)) return;
        out.ends[out.count++] = out.text.len;
    }
}

void texts_free(Texts& t) {
    base::array_free(t.text);
    t.count = 0;
}

void tag_add_text(audio::Metadata& m, std::string_view key, std::string_view field) {
    for (const audio::Metadata_Tag& t : m.tags)
        if (t.key.view() == key) return;
    if (size_t nul = field.find('\0'); nul != field.npos) field = field.substr(0, nul);
    base::Array<char> text;
    text.alloc = m.allocator;
    if (to_utf8(0, field, text) && text.len > 0)
        audio::metadata_add_tag(m, key, {text.data, size_t(text.len)});
    base::array_free(text);
}

// The fields lie end to end: title at 3, artist at 33, album at 63, year at 93, comment at 97 up
// to 126. The last byte of the block is not read.
void add_id3v1(audio::Metadata& m, const uint8_t* b) {
    tag_add_text(m, "TITLE", view(b + 3, 30));
    tag_add_text(m, "ARTIST", view(b + 33, 30));
    tag_add_text(m, "ALBUM", view(b + 63, 30));
    tag_add_text(m, "DATE", view(b + 93, 4));
    if (b[125] == 0 && b[126] != 0) { // ID3v1.1: the comment's last byte is the track
        // Room for the largest value, "255", and its NUL.
        char track[4];
        std::snprintf(track, sizeof track, "%u", unsigned(b[126]));
        tag_add_text(m, "TRACKNUMBER", track);
        tag_add_text(m, "COMMENT", view(b + 97, 28));
    } else {
        tag_add_text(m, "COMMENT", view(b + 97, 30));
    }
}

void parse_id3v2(uint8_t* tag, int64_t len, audio::Metadata& m, bool skip_pictures) {
    if (len < 10) return;
    const int version = tag[3];
    const uint8_t flags = tag[5];
    uint8_t* body = tag + 10;
    // The declared size is cut to the bytes at hand, so a truncated tag still yields its complete
    // frames.
    int64_t n = std::min<int64_t>(syncsafe(tag + 6), len - 10);
    const bool tag_unsync = flags & 0x80;
    // Up to version 3 the tag is restored as a whole before its sizes are used. Version 4 sizes
    // count the bytes as stored, so there each frame is restored by itself further down.
    if (version < 4 && tag_unsync) n = deunsync(body, n);
    int64_t pos = 0;
    if (flags & 0x40 && version >= 3) {
        if (n < 4) return;
        // The version 4 size includes its own four bytes and the version 3 size does not: a stored
        // 6 means 10 bytes to skip in version 3.
        int64_t ext = version == 4 ? syncsafe(body) : int64_t(base::load_be32(body)) + 4;
        if (ext > n) return;
        pos = ext;
    }
    const int64_t head = version == 2 ? 6 : 10;
    while (pos + head <= n) {
        const uint8_t* h = body + pos;
        if (h[0] == 0) break; // padding
        int64_t size;
        // Three size formats: 24 bits in version 2, plain 32 bits in version 3, syncsafe in
        // version 4, where a size byte with its top bit set ends the walk.
        if (version == 2) size = base::load_be24(h + 3);
        else if (version == 3) size = base::load_be32(h + 4);
        else if ((h[4] | h[5] | h[6] | h[7]) & 0x80) break;
        else size = syncsafe(h + 4);
        if (size > n - pos - head) break;
        const Frame_Key* f = find_frame(h, version);
        uint8_t* d = body + pos + head;
        // Moves on before any of the skips below, so an unknown or unreadable frame cannot stall
        // the loop. Later changes to size concern only this frame's data.
        pos += head + size;
        if (!f) continue;
        const uint8_t fl = version == 2 ? 0 : h[9];
        if (version == 3) {
            if (fl & 0xC0) continue; // compressed or encrypted
            // A grouped frame has one group byte ahead of its data.
            if (fl & 0x20 && size > 0) ++d, --size;
        } else if (version == 4) {
            if (fl & 0x0C) continue;
            if (fl & 0x40 && size > 0) ++d, --size;
            // A data length field of four bytes precedes the content; it is passed over because
            // the frame size is enough here.
            if (fl & 0x01) {
                if (size < 4) continue;
                d += 4, size -= 4;
            }
            if (fl & 0x02 || tag_unsync) size = deunsync(d, size);
        }
        if (size > 0) handle_frame(m, *f, d, size, version, skip_pictures);
    }
}

int64_t read_id3v2(audio::Source& s, audio::Metadata& m, bool skip_tags, bool skip_pictures) {
    int64_t at = 0;
    for (int i = 0; i < max_id3_tags; ++i) {
        audio::Id3v2_Header h;
        if (!audio::id3v2_header_at(s, at, &h)) break;
        if (!skip_tags && h.body_size != 0 && h.total <= max_id3_tag) {
            const base::Allocator heap = base::heap_allocator();
            audio::Bytes tag;
            if (audio::read_whole(s, at, h.total, heap, &tag)) {
                // The raw copy must be taken before parse_id3v2, which rewrites the buffer. Only
                // the tag at offset 0 qualifies; if the copy fails the field is emptied and
                // parsing goes on.
                if (i == 0 && m.has_allocator && h.total <= audio::max_id3_copy && !m.id3.data &&
                    audio::clone_bytes(tag.view(), m.allocator, &m.id3) != audio::Error::None)
                    m.id3 = {};
                parse_id3v2(tag.data, tag.len, m, skip_pictures);
                audio::free_bytes(tag, heap);
            }
        }
        // The tag is stepped over even when it was too large, empty or could not be read, so the
        // returned offset still lies behind it.
        at += h.total;
    }
    return at;
}

} // namespace mp3
