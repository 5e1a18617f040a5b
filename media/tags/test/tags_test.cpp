// The key tables by hand: MP4 items of every mapped atom, the number pairs, text types other
// than UTF-8, cover pictures and their caps; Matroska titles, names mapped and kept, image
// attachments. Covers media/tags/tags.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/tags/tags.h"

namespace {

using mp4::fourcc;

// Fills MP4 and Matroska records by hand, with no container bytes, and runs the mappers on them.
// dump flattens the resulting tags and pictures into one string, so a single comparison checks
// mapping, order and what was left out. bytes makes the heap copies that the records hold, and
// each test that builds a record releases those copies itself. The last test instead sends a
// memory source through read_container_tags.
std::string dump(const audio::Metadata& m) {
    std::string out;
    for (const audio::Metadata_Tag& t : m.tags)
        out += std::string(t.key.view()) + "=" + std::string(t.value.view()) + "\n";
    for (const audio::Metadata_Picture& p : m.pictures)
        out += "picture " + std::to_string(p.picture_type) + " " + std::string(p.mime.view()) +
               " \"" + std::string(p.description.view()) + "\" " + std::to_string(p.data.len) +
               "\n";
    return out;
}

// The caller owns the copy and must release it with free_bytes and the same heap allocator. The
// check is an EXPECT because a gtest ASSERT can't be used in a function that returns a value.
audio::Bytes bytes(const std::string& s) {
    audio::Bytes b;
    EXPECT_EQ(audio::clone_bytes(s, base::heap_allocator(), &b), audio::Error::None);
    return b;
}

TEST(Tags, Mp4Items) {
    mp4::Mp4_File f;
    // No reader has prepared this record, so the array gets its allocator before the first push.
    f.meta_items.alloc = base::heap_allocator();
    // The number pairs are built with an explicit length because they contain zero bytes: from a
    // plain literal, std::string would stop at the first one and come out empty. kind becomes the
    // item's well-known type, with 0 for the pairs and for a cover of unstated format.
    const struct {
        uint32_t type;
        std::string data;
        uint32_t kind;
    } items[] = {
        {fourcc("\xA9"
                "nam"),
         "Title", 1},
        {fourcc("\xA9"
                "ART"),
         "Artist", 1},
        {fourcc("\xA9"
                "alb"),
         "Album", 1},
        {fourcc("trkn"), std::string("\0\0\0\3\0\x09\0\0", 8), 0},
        {fourcc("disk"), std::string("\0\0\0\1\0\0", 6), 0},
        {fourcc("disk"), std::string("\0\0\0\0\0\2", 6), 0}, // no number: left out
        {fourcc("trkn"), std::string("\0\0\0", 3), 0},       // too short
        {fourcc("\xA9"
                "day"),
         "2021", 1},
        {fourcc("aART"), "Band", 1},
        {fourcc("\xA9"
                "gen"),
         "Rock", 1},
        {fourcc("\xA9"
                "wrt"),
         "Writer", 1},
        {fourcc("\xA9"
                "cmt"),
         "Comment", 1},
        {fourcc("\xA9"
                "too"),
         "Lavf", 1}, // not mapped
        {fourcc("\xA9"
                "nam"),
         "UTF-16 is not", 2}, // only UTF-8 text
        {fourcc("covr"), "\x89PNGdata", 14},
        {fourcc("covr"), "\xFF\xD8jpeg", 13},
        {fourcc("covr"), "bits", 0},
    };
    for (const auto& i : items) {
        mp4::Mp4_Meta_Item it;
        it.type = i.type;
        it.data = bytes(i.data);
        it.well_known_type = i.kind;
        ASSERT_TRUE(base::array_push(f.meta_items, it));
    }
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    tags::from_mp4(f, m);
    // The zero disc number, the three-byte track item, the unmapped atom and the second title
    // leave no line here. Picture lines end in the byte count: "\x89PNGdata" is one escaped byte
    // and seven letters, hence 8. The cover of kind 0 shows the bare "image/" type.
    EXPECT_EQ(dump(m), "TITLE=Title\nARTIST=Artist\nALBUM=Album\nTRACKNUMBER=3/9\nDISCNUMBER=1\n"
                       "DATE=2021\nALBUMARTIST=Band\nGENRE=Rock\nCOMPOSER=Writer\nCOMMENT=Comment\n"
                       "picture 3 image/png \"\" 8\npicture 3 image/jpeg \"\" 6\n"
                       "picture 3 image/ \"\" 4\n");
    audio::metadata_destroy(m);
    // The bytes of each item are released first, while the array that leads to them still exists.
    for (mp4::Mp4_Meta_Item& it : f.meta_items) audio::free_bytes(it.data, base::heap_allocator());
    base::array_free(f.meta_items);
}

TEST(Tags, MatroskaTags) {
    mkv::Mkv_File f;
    // Both arrays are filled below and need their allocator first.
    f.tags.alloc = f.attachments.alloc = base::heap_allocator();
    f.title = bytes("Segment title");
    // DATE_RELEASED and DATE end up under the same key, which shows that both values are kept, in
    // file order, rather than one replacing the other. ENCODER and Mixed are not in the table and
    // must come through unchanged, letter case included.
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{{"ARTIST", "A"},
                                                                        {"PART_NUMBER", "3"},
                                                                        {"DATE_RELEASED", "2020"},
                                                                        {"DATE", "2021"},
                                                                        {"ALBUM_ARTIST", "B"},
                                                                        {"DISC", "1/2"},
                                                                        {"ENCODER", "Lavf"},
                                                                        {"Mixed", "kept"}})
        ASSERT_TRUE(base::array_push(f.tags, audio::Metadata_Tag{bytes(k), bytes(v)}));
    // One attachment for each outcome: a name beginning with "cover" gives type 3, another image
    // gives type 0, and the text file is dropped for its MIME type. All three carry the six bytes
    // of "pixels", so the dropped one can't be explained by empty data.
    for (auto [name, mime] : std::vector<std::pair<std::string, std::string>>{
             {"cover.jpg", "image/jpeg"}, {"back.png", "image/png"}, {"notes.txt", "text/plain"}})
        ASSERT_TRUE(base::array_push(
            f.attachments, mkv::Mkv_Attachment{bytes(name), bytes(mime), bytes("pixels")}));
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    tags::from_mkv(f, m);
    EXPECT_EQ(dump(m),
              "TITLE=Segment title\nARTIST=A\nTRACKNUMBER=3\nDATE=2020\nDATE=2021\n"
              "ALBUMARTIST=B\nDISCNUMBER=1/2\nENCODER=Lavf\nMixed=kept\n"
              "picture 3 image/jpeg \"cover.jpg\" 6\npicture 0 image/png \"back.png\" 6\n");
    audio::metadata_destroy(m);
    const base::Allocator h = base::heap_allocator();
    audio::free_bytes(f.title, h);
    // Key and value are separate heap copies, so each tag needs two releases before its array
    // goes.
    for (audio::Metadata_Tag& t : f.tags)
        audio::free_bytes(t.key, h), audio::free_bytes(t.value, h);
    for (mkv::Mkv_Attachment& a : f.attachments)
        audio::free_bytes(a.file_name, h), audio::free_bytes(a.mime, h),
            audio::free_bytes(a.data, h);
    base::array_free(f.tags);
    base::array_free(f.attachments);
}

TEST(Tags, OtherFilesAreNotRecognised) {
    // Sixteen bytes fill the whole eight-byte header read, so the refusal comes from the
    // signatures failing to match and not from a short file. The source is made from this string's
    // own memory, so the string has to outlive the read.
    const std::string junk = "RIFF....WAVEfmt ";
    audio::Source s = audio::source_from_memory(junk.data(), int64_t(junk.size()));
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    EXPECT_EQ(tags::read_container_tags(s, m), audio::Error::Not_Recognised);
    // A refused file must leave the metadata as empty as it was after metadata_init.
    EXPECT_EQ(m.tags.len, 0);
    audio::metadata_destroy(m);
}

} // namespace
