// The stream head's names and masks and the Metadata caps: tags past 4096 dropped, keys cut to
// 256 bytes, values to 64 KiB, an uninitialised record left alone.
#include <gtest/gtest.h>
#include <string>

#include "media/audio/audio.h"

namespace {

// Pins both the number and the name of each listed error, so reordering the enum fails here.
TEST(Audio, ErrorNamesKeepTheirNumbers) {
    static const struct {
        audio::Error e;
        int value;
        const char* name;
    } rows[] = {
        {audio::Error::None, 0, "None"},
        {audio::Error::Io, 1, "Io"},
        {audio::Error::Cloud_Only, 3, "Cloud_Only"},
        {audio::Error::Not_Recognised, 4, "Not_Recognised"},
        {audio::Error::Truncated, 5, "Truncated"},
        {audio::Error::Unsupported_Codec, 7, "Unsupported_Codec"},
        {audio::Error::Corrupt, 10, "Corrupt"},
        {audio::Error::End_Of_Stream, 12, "End_Of_Stream"},
        {audio::Error::Md5_Mismatch, 15, "Md5_Mismatch"},
        {audio::Error(200), 200, "Corrupt"}, // out of range reads as damage
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(int(r.e), r.value);
        EXPECT_STREQ(audio::error_name(r.e), r.name);
    }
}

// The index is the channel count. Entries 1 to 8 set one bit per channel (0x70F has seven); 0 and
// 9 channels have no default and give 0.
TEST(Audio, DefaultChannelMasks) {
    const uint32_t want[] = {0, 0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x70F, 0x63F, 0};
    for (uint32_t ch = 0; ch < std::size(want); ++ch)
        EXPECT_EQ(audio::default_channel_mask(ch), want[ch]) << ch;
}

TEST(Audio, MetadataCaps) {
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    audio::metadata_add_tag(m, std::string(300, 'K'), "v");
    audio::metadata_add_tag(m, "TITLE", std::string(100000, 'x'));
    // An empty key with an empty value still takes a place in the list.
    audio::metadata_add_tag(m, "", "");
    ASSERT_EQ(m.tags.len, 3);
    EXPECT_EQ(m.tags[0].key.view(), std::string(256, 'K'));
    EXPECT_EQ(m.tags[1].value.len, 65536);
    EXPECT_EQ(m.tags[2].key.len, 0);
    // With the three tags above this makes 4097 attempts. The one numbered 4096 finds the list
    // full and is dropped, so the last kept, at index 4095, is "4095".
    for (int i = 3; i < 4097; ++i) audio::metadata_add_tag(m, "N", std::to_string(i));
    EXPECT_EQ(m.tags.len, 4096);
    EXPECT_EQ(m.tags[4095].value.view(), "4095");
    audio::metadata_destroy(m);
    EXPECT_EQ(m.tags.len, 0);
    EXPECT_FALSE(m.has_allocator);
}

// Without metadata_init there is no allocator, so adding must be a no-op rather than a failure.
TEST(Audio, UninitialisedMetadataHoldsNothing) {
    audio::Metadata m;
    audio::metadata_add_tag(m, "A", "B");
    EXPECT_EQ(m.tags.len, 0);
    audio::metadata_destroy(m); // nothing to free
}

TEST(Audio, CloneBytes) {
    audio::Bytes b;
    EXPECT_EQ(audio::clone_bytes("", base::heap_allocator(), &b), audio::Error::None);
    // Empty input succeeds without an allocation, so b can be reused below without freeing it
    // first.
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(audio::clone_string("abc", base::heap_allocator(), &b), audio::Error::None);
    EXPECT_EQ(b.view(), "abc");
    audio::free_bytes(b, base::heap_allocator());
    EXPECT_EQ(b.len, 0);
}

} // namespace
