// ID3 tags made by hand, one row a case: text frames in the four encodings (byte order marks,
// surrogates, several values), TXXX left out, comments, pictures (MIME rules of each version,
// the caps), unsynchronisation of a whole tag and of one frame, frame flags, extended headers,
// padding, damaged sizes, version 2.2's three-letter frames; then ID3v1 and its precedence.
// Covers media/mp3/id3.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/mp3/id3.h"
#include "media/test/media_test.h"

namespace {

using namespace std::literals;
using media_test::Bytes_Out;

// Seven bits go in each byte, high part first, so the top bit of each byte stays clear: 200
// becomes 00 00 01 48, since 200 = 1 * 128 + 72. Bits of n above the low 28 are lost.
std::string syncsafe(uint32_t n) {
    Bytes_Out b;
    b.u8(n >> 21 & 0x7F).u8(n >> 14 & 0x7F).u8(n >> 7 & 0x7F).u8(n & 0x7F);
    return b.b;
}

// A frame of the given version; flags is the second (format) flag byte.
std::string fr(int v, const std::string& id, const std::string& data, uint8_t flags = 0) {
    // The size field counts data exactly as passed, so a grouping byte, a length indicator or
    // stuffing bytes belong in data before the call. The header takes 10 bytes in versions 3 and 4
    // and 6 bytes in version 2, which expects a three-letter id.
    Bytes_Out b;
    b.str(id);
    // The size is three plain bytes in version 2, four plain bytes in version 3 and four syncsafe
    // bytes in version 4. Data of 128 bytes or more is where the last two differ.
    if (v == 2) b.u8(data.size() >> 16 & 0xFF).u8(data.size() >> 8 & 0xFF).u8(data.size() & 0xFF);
    else if (v == 3) b.be32(uint32_t(data.size()));
    else b.str(syncsafe(uint32_t(data.size())));
    // Version 2 frames have no flag bytes. For the others the first one, the status byte, is
    // always 0 here.
    if (v != 2) b.u8(0).u8(flags);
    return b.b + data;
}

// The size leaves out the 10-byte tag header, so a body of n bytes makes a tag of n + 10. It is
// taken from the body as given: for an unsynchronised tag that is the length after stuffing. In
// flags, 0x80 marks such a tag and 0x40 an extended header.
std::string tag(int v, const std::string& body, uint8_t flags = 0) {
    return "ID3" + std::string(1, char(v)) + std::string(1, '\0') + std::string(1, char(flags)) +
           syncsafe(uint32_t(body.size())) + body;
}

// What an encoder makes of bytes it unsynchronises: 0x00 after every 0xFF.
std::string unsync(const std::string& b) {
    // The zero is added even where one already follows, so FF 00 becomes FF 00 00 and the reader
    // gets FF 00 back by dropping one zero.
    std::string o;
    for (char c : b) {
        o += c;
        if (uint8_t(c) == 0xFF) o += '\0';
    }
    return o;
}

// Text frame data: the encoding byte, then the text.
std::string t(int enc, const std::string& text) { return std::string(1, char(enc)) + text; }

// Works on code units, so a character beyond U+FFFF comes out as its two surrogates. No byte order
// mark is written; a case that wants one puts bom_le or bom_be in front.
std::string utf16le(const std::u16string& s) {
    std::string o;
    for (char16_t c : s) o += char(c & 0xFF), o += char(c >> 8);
    return o;
}
std::string utf16be(const std::u16string& s) {
    std::string o;
    for (char16_t c : s) o += char(c >> 8), o += char(c & 0xFF);
    return o;
}
// nul2 needs the counted constructor: built from a plain "\0\0" literal it would be empty, because
// the conversion stops at the first zero byte.
const std::string bom_le = "\xFF\xFE", bom_be = "\xFE\xFF", nul2 = std::string(2, '\0');

// tag is a std::string because the bytes contain zeros. The two expectations are compared with the
// text of dump_tags and dump_pictures, so the order of the entries counts as well as their
// content.
struct Row {
    const char* what;
    std::string tag;
    const char* tags;     // KEY=value lines
    const char* pictures; // type mime "description" bytes, one a line
};

// n is the whole length, signature included, and must be at least 4, or n - 4 wraps round to a
// huge size. Only the first four bytes look like a PNG; the rest is filler.
std::string png(size_t n) { return "\x89PNG" + std::string(n - 4, 'p'); }

// Literals with a zero byte inside carry the s suffix, which keeps the bytes after it. A literal
// such as "a\xFF" "b" is split because a hex escape takes in every hex digit that follows, and b
// is one.
std::vector<Row> rows() {
    const std::string pic = png(40);
    std::string nine;
    // Each data block is the encoding byte, the MIME type with its NUL, the picture type, an empty
    // description with its NUL, then the image. Eight of the nine are expected back, and the title
    // after them must still be read.
    for (int i = 0; i < 9; ++i)
        nine += fr(3, "APIC", t(0, "image/png") + '\0' + "\x03" + '\0' + pic);
    // Some sizes in the rows are subtle. The version 3 extended header gives size 6 but takes 10
    // bytes, as its own four are not counted; in version 4 the size 6 is the whole header. With
    // flags 0x41 the grouping byte comes first, then the four-byte length, then the text. The cut
    // TPE1 frame declares 5 bytes of data and has 2, because 12 bytes are kept and 10 of them are
    // its header. The lone surrogate D801 must become U+FFFD without swallowing the x after it.
    return {
        {"Latin-1 text", tag(3, fr(3, "TIT2", t(0, "Caf\xE9"))), "TITLE=Café\n", ""},
        {"UTF-16 with a little-endian mark and a trailing NUL pair",
         tag(3, fr(3, "TIT2", t(1, bom_le + utf16le(u"Été") + nul2))), "TITLE=Été\n", ""},
        {"UTF-16 with a big-endian mark", tag(3, fr(3, "TPE1", t(1, bom_be + utf16be(u"Ørn")))),
         "ARTIST=Ørn\n", ""},
        {"UTF-16 without a mark is little-endian", tag(3, fr(3, "TALB", t(1, utf16le(u"Año")))),
         "ALBUM=Año\n", ""},
        {"UTF-16 big-endian", tag(4, fr(4, "TCOM", t(2, utf16be(u"Ĳs")))), "COMPOSER=Ĳs\n", ""},
        {"UTF-16 surrogate pairs and a lone surrogate",
         tag(4, fr(4, "TIT2", t(2, utf16be(u"\U0001F3B5") + "\xD8\x01" + utf16be(u"x")))),
         "TITLE=🎵\xEF\xBF\xBDx\n", ""},
        {"UTF-8 with two values", tag(4, fr(4, "TPE1", t(3, "Ann\0Bo\xC3\xB6"s))),
         "ARTIST=Ann\nARTIST=Boö\n", ""},
        {"UTF-16 values each with their own mark",
         tag(4, fr(4, "TPE1", t(1, bom_le + utf16le(u"A") + nul2 + bom_be + utf16be(u"B")))),
         "ARTIST=A\nARTIST=B\n", ""},
        {"trailing spaces are dropped", tag(3, fr(3, "TIT2", t(0, "Pad  "))), "TITLE=Pad\n", ""},
        {"every mapped frame",
         tag(3, fr(3, "TIT2", t(0, "a")) + fr(3, "TPE1", t(0, "b")) + fr(3, "TALB", t(0, "c")) +
                    fr(3, "TRCK", t(0, "3/9")) + fr(3, "TYER", t(0, "2001")) +
                    fr(3, "TDRC", t(0, "2002")) + fr(3, "TPE2", t(0, "d")) +
                    fr(3, "TCON", t(0, "(17)")) + fr(3, "TPOS", t(0, "1/2")) +
                    fr(3, "TCOM", t(0, "e"))),
         "TITLE=a\nARTIST=b\nALBUM=c\nTRACKNUMBER=3/9\nDATE=2001\nDATE=2002\nALBUMARTIST=d\n"
         "GENRE=(17)\nDISCNUMBER=1/2\nCOMPOSER=e\n",
         ""},
        {"TXXX and other frames are left out",
         tag(3, fr(3, "TXXX", t(0, "comment\0Cmt"s)) + fr(3, "TSSE", t(0, "enc")) +
                    fr(3, "tit2", t(0, "lower")) + fr(3, "TIT2", t(0, "kept"))),
         "TITLE=kept\n", ""},
        {"comments: language and description dropped, the text whole",
         tag(3, fr(3, "COMM", t(0, "engdesc\0one two"s)) +
                    fr(3, "COMM",
                       t(1, "eng" + bom_le + utf16le(u"d") + nul2 + bom_le + utf16le(u"Ünï")))),
         "COMMENT=one two\nCOMMENT=Ünï\n", ""},
        {"a comment without text, and one too short",
         tag(3, fr(3, "COMM", t(0, "engdesc")) + fr(3, "COMM", "\0en"s)), "", ""},
        {"pictures: MIME rules of versions 3 and 4",
         tag(3, fr(3, "APIC", t(0, "image/png") + '\0' + "\x03" + "Front" + '\0' + pic) +
                    fr(3, "APIC", t(0, "JPG") + '\0' + "\x04" + '\0' + pic) +
                    fr(3, "APIC", t(0, "jpg") + '\0' + "\x05" + '\0' + pic) +
                    fr(3, "APIC", t(0, "") + '\0' + "\x06" + '\0' + pic) +
                    fr(3, "APIC",
                       t(1, "image/png") + '\0' + "\x07" + bom_le + utf16le(u"Bäck") + nul2 + pic)),
         "",
         "3 image/png \"Front\" 40\n4 image/jpeg \"\" 40\n5 jpg \"\" 40\n6 image/jpeg \"\" 40\n"
         "7 image/png \"Bäck\" 40\n"},
        {"pictures without a MIME terminator, type or data are left out",
         tag(3, fr(3, "APIC", t(0, "image/png")) + fr(3, "APIC", t(0, "image/png") + '\0') +
                    fr(3, "APIC", t(0, "image/png") + '\0' + "\x03" + "desc")),
         "", ""},
        {"a ninth picture is left out", tag(3, nine + fr(3, "TIT2", t(0, "after"))),
         "TITLE=after\n",
         "3 image/png \"\" 40\n3 image/png \"\" 40\n3 image/png \"\" 40\n3 image/png \"\" 40\n"
         "3 image/png \"\" 40\n3 image/png \"\" 40\n3 image/png \"\" 40\n3 image/png \"\" 40\n"},
        {"version 2.2: three-letter frames and PIC formats",
         tag(2, fr(2, "TT2", t(0, "two")) + fr(2, "TP1", t(0, "art")) + fr(2, "TYE", t(0, "1999")) +
                    fr(2, "COM", t(0, "eng\0c"s)) + fr(2, "TXX", t(0, "no\0no"s)) +
                    fr(2, "PIC", t(0, "PNG") + "\x03" + '\0' + pic) +
                    fr(2, "PIC", t(0, "jpg") + '\0' + "d" + '\0' + pic) +
                    fr(2, "PIC", t(0, "GIF") + "\x02" + '\0' + pic) + fr(2, "PIC", t(0, "PNG"))),
         "TITLE=two\nARTIST=art\nDATE=1999\nCOMMENT=c\n",
         "3 image/png \"\" 40\n0 image/jpeg \"d\" 40\n2 image/ \"\" 40\n"},
        {"unsynchronisation of a whole version 2.3 tag",
         tag(3,
             unsync(fr(3, "TIT2",
                       t(0, "a\xFF"
                            "b")) +
                    fr(3, "TPE1", t(0, "c"))),
             0x80),
         "TITLE=a\xC3\xBF"
         "b\nARTIST=c\n",
         ""},
        {"unsynchronisation of one version 2.4 frame",
         tag(4, fr(4, "TIT2",
                   unsync(t(0, "a\xFF"
                               "b")),
                   0x02) +
                    fr(4, "TPE1", t(0, "\xFF\x00"s))),
         "TITLE=a\xC3\xBF"
         "b\nARTIST=\xC3\xBF\n",
         ""},
        {"version 2.3 flags: compressed and encrypted frames skipped, grouping byte dropped",
         tag(3, fr(3, "TIT2", t(0, "zip"), 0x80) + fr(3, "TPE1", t(0, "enc"), 0x40) +
                    fr(3, "TALB", "G" + t(0, "grouped"), 0x20) + fr(3, "TCOM", t(0, "next"))),
         "ALBUM=grouped\nCOMPOSER=next\n", ""},
        {"version 2.4 flags: grouping byte, data length indicator, a frame too short for one",
         tag(4, fr(4, "TIT2", t(0, "zip"), 0x08) + fr(4, "TPE1", "G" + t(0, "grouped"), 0x40) +
                    fr(4, "TALB", syncsafe(5) + t(0, "sized"), 0x01) + fr(4, "TCOM", "ab", 0x01) +
                    fr(4, "TCON", "G" + syncsafe(3) + t(0, "xy"), 0x41)),
         "ARTIST=grouped\nALBUM=sized\nGENRE=xy\n", ""},
        {"extended headers of versions 3 and 4",
         tag(3, Bytes_Out().be32(6).zeros(6).b + fr(3, "TIT2", t(0, "v3")), 0x40) +
             tag(4, syncsafe(6) + "\x01\x00"s + fr(4, "TIT2", t(0, "v4")), 0x40),
         "TITLE=v3\nTITLE=v4\n", ""},
        {"an extended header larger than the body ends the tag",
         tag(3, Bytes_Out().be32(100).b + fr(3, "TIT2", t(0, "x")), 0x40), "", ""},
        {"padding ends the frames",
         tag(3, fr(3, "TIT2", t(0, "a")) + std::string(20, '\0') + fr(3, "TPE1", t(0, "b"))),
         "TITLE=a\n", ""},
        {"a frame larger than the body ends the tag",
         tag(3, fr(3, "TIT2", t(0, "a")) + fr(3, "TPE1", t(0, "bbbb")).substr(0, 12)), "TITLE=a\n",
         ""},
        {"a version 2.4 size byte of 0x80 ends the tag",
         tag(4, fr(4, "TIT2", t(0, "a")) + "TPE1\x00\x00\x80\x02\x00\x00"s + t(0, "b")),
         "TITLE=a\n", ""},
        {"two tags in a row, and an empty one between",
         tag(3, fr(3, "TIT2", t(0, "first"))) + tag(3, "") + tag(4, fr(4, "TIT2", t(0, "second"))),
         "TITLE=first\nTITLE=second\n", ""},
    };
}

// One line per stored entry, in stored order, so a key with several values shows up as repeated
// lines and a wrong order fails the comparison.
std::string dump_tags(const audio::Metadata& m) {
    std::string out;
    for (const audio::Metadata_Tag& t : m.tags)
        out += std::string(t.key.view()) + "=" + std::string(t.value.view()) + "\n";
    return out;
}

// Only the length of the image data is printed, not its content, so the rows check where a picture
// starts and ends by its byte count.
std::string dump_pictures(const audio::Metadata& m) {
    std::string out;
    for (const audio::Metadata_Picture& p : m.pictures)
        out += std::to_string(p.picture_type) + " " + std::string(p.mime.view()) + " \"" +
               std::string(p.description.view()) + "\" " + std::to_string(p.data.len) + "\n";
    return out;
}

TEST(Id3, Table) {
    for (const Row& r : rows()) {
        SCOPED_TRACE(r.what);
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        audio::Source src = audio::source_from_memory(r.tag.data(), int64_t(r.tag.size()));
        // The result is the length of all the leading tags together. It must be the full size even
        // in the rows where damage or padding ends the frames early, and across the empty tag
        // between two others.
        EXPECT_EQ(mp3::read_id3v2(src, m, false, false), int64_t(r.tag.size()));
        EXPECT_EQ(dump_tags(m), r.tags);
        EXPECT_EQ(dump_pictures(m), r.pictures);
        audio::metadata_destroy(m);
    }
}

// The first tag is kept raw; a tag of declared size 0 is passed over; with skip_tags nothing
// is read but the tags are still measured; skip_pictures leaves out only pictures.
TEST(Id3, RawCopyAndSkipping) {
    // The picture has an empty MIME type and 8 bytes of data. The raw copy expected later is this
    // whole string, tag header and picture frame included.
    const std::string first =
        tag(3, fr(3, "TIT2", t(0, "a")) + fr(3, "APIC", t(0, "") + '\0' + "\x03" + '\0' + png(8)));
    const std::string all = first + tag(3, "") + tag(4, fr(4, "TPE1", t(0, "b")));
    audio::Source src = audio::source_from_memory(all.data(), int64_t(all.size()));
    // Mode 0 reads everything, mode 1 sets skip_tags and mode 2 skip_pictures. All three passes
    // use the same src without resetting it, so each call must measure the tags from the same
    // place.
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        EXPECT_EQ(mp3::read_id3v2(src, m, mode == 1, mode == 2), int64_t(all.size()));
        EXPECT_EQ(dump_tags(m), mode == 1 ? "" : "TITLE=a\nARTIST=b\n");
        EXPECT_EQ(m.pictures.len, mode == 0 ? 1 : 0);
        // In mode 2 the raw copy still holds the APIC frame, although no picture is added to the
        // list.
        EXPECT_EQ(m.id3.view(), mode == 1 ? "" : first);
        audio::metadata_destroy(m);
    }
}

TEST(Id3, PictureSizeCaps) {
    // These 13 bytes come before the image in each frame. The caps count only the image data, not
    // this prefix.
    const std::string apic = t(0, "image/png") + '\0' + "\x03" + '\0';
    const int64_t mib16 = 16777216;
    // The first tag has one oversized picture followed by a title, which must survive. In the
    // second, two pictures of 16776216 bytes make 33552432, leaving 2000 bytes up to 32 MiB: 3000
    // does not fit, yet the 1000 after it does, so a refused picture must not end the search.
    const std::string bytes =
        tag(3, fr(3, "APIC", apic + png(mib16 + 1)) + fr(3, "TIT2", t(0, "still read"))) +
        tag(3, fr(3, "APIC", apic + png(mib16 - 1000)) + fr(3, "APIC", apic + png(mib16 - 1000)) +
                   fr(3, "APIC", apic + png(3000)) + fr(3, "APIC", apic + png(1000)));
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    audio::Source src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
    mp3::read_id3v2(src, m, false, false);
    // 16 MiB + 1 byte is too large; 3000 bytes more would pass 32 MiB in all, 1000 do not.
    EXPECT_EQ(dump_pictures(m), "3 image/png \"\" 16776216\n3 image/png \"\" 16776216\n"
                                "3 image/png \"\" 1000\n");
    EXPECT_EQ(dump_tags(m), "TITLE=still read\n");
    audio::metadata_destroy(m);
}

// Builds the fixed 128-byte block: title at byte 3, artist at 33, album at 63, year at 93, comment
// at 97. Each resize pads a field to its end and also cuts one that is too long.
std::string v1(const std::string& title, const std::string& comment, int track) {
    std::string b = "TAG" + title;
    b.resize(33, ' ');
    b += "Artist";
    b.resize(63, '\0');
    b += "Album";
    b.resize(93, '\0');
    b += "1999" + comment;
    // This leaves the comment 28 bytes, 97 to 124. Byte 125 is then zero, which marks byte 126 as
    // a track number, and byte 127 is the genre. The genre byte is always set here, yet no case
    // expects a GENRE line.
    b.resize(125, '\0');
    b += std::string(1, '\0') + char(track) + "\x11";
    return b;
}

TEST(Id3, Version1) {
    struct V1_Row {
        const char* what;
        std::string block;
        // Used only as a switch: any non-empty string adds the same two fixed tags, and its text
        // is not read.
        const char* before; // a TITLE and TRACKNUMBER already held, or none
        std::string want;
    } cases[] = {
        {"ID3v1.1 with track 7, the title padded with spaces, which go", v1("Song", "Nice", 7), "",
         "TITLE=Song\nARTIST=Artist\nALBUM=Album\nDATE=1999\nTRACKNUMBER=7\nCOMMENT=Nice\n"},
        {"track byte 0: the comment is 30 bytes",
         [] {
             std::string b = v1("S", "", 0);
             // The 30 bytes run over bytes 97 to 126, so byte 125 is now the letter e instead of
             // zero and byte 126 is comment text, not a track. The length stays 128.
             b.replace(97, 30, "Thirty bytes of a comment, yes");
             return b;
         }(),
         "",
         "TITLE=S\nARTIST=Artist\nALBUM=Album\nDATE=1999\nCOMMENT=Thirty bytes of a comment, yes\n"},
        {"Latin-1 is converted", v1("\xC5sa", "", 200), "",
         "TITLE=Åsa\nARTIST=Artist\nALBUM=Album\nDATE=1999\nTRACKNUMBER=200\n"},
        {"ID3v2 values win", v1("Other", "", 9), "x",
         "TITLE=From v2\nTRACKNUMBER=1\nARTIST=Artist\nALBUM=Album\nDATE=1999\n"},
    };
    for (const V1_Row& c : cases) {
        SCOPED_TRACE(c.what);
        // add_id3v1 gets a bare pointer with no length, so a block of the wrong size has to stop
        // the test before the call.
        ASSERT_EQ(c.block.size(), 128u);
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        // Tags added first stay first in the dump, which is why TITLE and TRACKNUMBER lead the
        // expected text of that case. The block's own Other and 9 must not appear beside them.
        if (*c.before) {
            audio::metadata_add_tag(m, "TITLE", "From v2");
            audio::metadata_add_tag(m, "TRACKNUMBER", "1");
        }
        mp3::add_id3v1(m, reinterpret_cast<const uint8_t*>(c.block.data()));
        EXPECT_EQ(dump_tags(m), c.want);
        audio::metadata_destroy(m);
    }
}

TEST(Id3, TextHelpers) {
    std::string_view piece;
    // A UTF-16 terminator is two zero bytes at an even offset, not any two zero bytes.
    EXPECT_EQ(mp3::text_until_nul(1, "\x00\x01\x61\x00\x00\x00rest"sv, &piece), "rest");
    EXPECT_EQ(piece, "\x00\x01\x61\x00"sv);
    EXPECT_EQ(mp3::text_until_nul(0, "ab\0cd"sv, &piece), "cd");
    EXPECT_EQ(piece, "ab");
    // Without a terminator the whole input is the piece and nothing is left over.
    EXPECT_EQ(mp3::text_until_nul(2, "\x00\x61"sv, &piece), "");
    EXPECT_EQ(piece, "\x00\x61"sv);
    std::string u = "\xFF\x00\x00\xFF\xFF\x00x"s;
    // deunsync works in place and returns the new length, so the string has to be cut to it. One
    // zero goes after an FF: FF 00 00 keeps its second zero, and an FF followed by another FF
    // loses nothing.
    u.resize(size_t(mp3::deunsync(reinterpret_cast<uint8_t*>(u.data()), int64_t(u.size()))));
    EXPECT_EQ(u, "\xFF\x00\xFF\xFFx"s);
}

} // namespace
