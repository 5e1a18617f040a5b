// Header words: the lengths, rates and samples of every version and layer, free format, and
// the words refused (with which fields a refusal keeps). Covers media/mp3/header.cpp.
#include <gtest/gtest.h>

#include "media/mp3/mp3.h"

namespace {

// In a row with ok false the numeric fields are zero fillers that the test does not read: such a
// row is judged by the parsed word and layer alone.
struct Row {
    const char* what;
    uint32_t word;
    bool ok;
    int64_t layer, bitrate, rate, channels, samples, frame_bytes;
    bool lsf, mpeg25, has_crc;
};

const Row rows[] = {
    {"MPEG-1 layer III 128k 44.1k joint stereo", 0xFFFB9064, true, 3, 128, 44100, 2, 1152, 417,
     false, false, false},
    {"the same padded", 0xFFFB9264, true, 3, 128, 44100, 2, 1152, 418, false, false, false},
    {"the same with a CRC", 0xFFFA9064, true, 3, 128, 44100, 2, 1152, 417, false, false, true},
    {"MPEG-2 layer III 64k 22.05k", 0xFFF38064, true, 3, 64, 22050, 2, 576, 208, true, false,
     false},
    {"MPEG 2.5 layer III 8k 8k mono", 0xFFE318C4, true, 3, 8, 8000, 1, 576, 72, true, true, false},
    {"MPEG 2.5 layer III 32k 11.025k", 0xFFE34044, true, 3, 32, 11025, 2, 576, 208, true, true,
     false},
    {"MPEG-1 layer I 32k 48k", 0xFFFF1400, true, 1, 32, 48000, 2, 384, 32, false, false, false},
    {"MPEG-1 layer I 448k 32k padded", 0xFFFFEA00, true, 1, 448, 32000, 2, 384, 676, false, false,
     false},
    {"MPEG-2 layer I 256k 16k", 0xFFF7E800, true, 1, 256, 16000, 2, 384, 768, true, false, false},
    {"MPEG-1 layer II 384k 48k single channel", 0xFFFDE4C0, true, 2, 384, 48000, 1, 1152, 1152,
     false, false, false},
    {"MPEG-2 layer II 160k 24k", 0xFFF5E400, true, 2, 160, 24000, 2, 1152, 960, true, false, false},
    {"free format is accepted without a length", 0xFFFB0064, true, 3, 0, 44100, 2, 1152, 0, false,
     false, false},
    {"reserved version", 0xFFEB9064, false, 0, 0, 0, 0, 0, 0, false, false, false},
    {"reserved layer", 0xFFF99064, false, 0, 0, 0, 0, 0, 0, false, false, false},
    {"an incomplete sync", 0xFFDB9064, false, 0, 0, 0, 0, 0, 0, false, false, false},
};

TEST(Mp3Header, Table) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mp3::Mp3_Header h;
        ASSERT_EQ(mp3::header_parse(r.word, &h), r.ok);
        // A word refused for its sync, version or layer must leave word at 0, unlike the late
        // refusals tested below, which keep it.
        if (!r.ok) {
            EXPECT_EQ(h.word, 0u);
            EXPECT_EQ(h.layer, 0);
            continue;
        }
        EXPECT_EQ(h.word, r.word);
        EXPECT_EQ(h.layer, r.layer);
        EXPECT_EQ(h.bitrate, r.bitrate);
        EXPECT_EQ(h.rate, r.rate);
        EXPECT_EQ(h.channels, r.channels);
        EXPECT_EQ(h.samples, r.samples);
        EXPECT_EQ(h.frame_bytes, r.frame_bytes);
        EXPECT_EQ(h.lsf, r.lsf);
        EXPECT_EQ(h.mpeg25, r.mpeg25);
        EXPECT_EQ(h.has_crc, r.has_crc);
    }
}

// Bitrate index 15 and sample-rate index 3 are refused but keep the fields read before them.
TEST(Mp3Header, RefusedLateKeepsTheFirstFields) {
    // The first word has 15 in bits 12 to 15. The second has the valid bitrate index 9 but 3 in
    // bits 10 and 11. Both must still leave rate and frame_bytes at 0.
    for (uint32_t word : {0xFFFBF064u, 0xFFFB9C64u}) {
        mp3::Mp3_Header h;
        EXPECT_FALSE(mp3::header_parse(word, &h));
        EXPECT_EQ(h.word, word);
        EXPECT_EQ(h.layer, 3);
        EXPECT_EQ(h.bitrate_index, int64_t(word >> 12 & 15));
        EXPECT_EQ(h.rate, 0);
        EXPECT_EQ(h.frame_bytes, 0);
    }
}

// Every bitrate of each table against the length formula: the tables are the standards'.
TEST(Mp3Header, BitrateTables) {
    // The column is the bitrate index. Column 0 is free format, accepted with bitrate 0; index 15
    // has no column because it is refused.
    const int64_t want[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    // Version bits 3 (MPEG-1) or 2 (MPEG-2), layer bits 3 (I), 2 (II), 1 (III).
    const uint32_t heads[5] = {0xFFFE0000, 0xFFFC0000, 0xFFFA0000, 0xFFF60000, 0xFFF40000};
    // The fifth table is reached here through layer II of MPEG-2. The 64k row of the table above
    // reaches it through layer III, where index 8 gives the same 64.
    for (int t = 0; t < 5; ++t)
        for (uint32_t i = 0; i < 15; ++i) {
            mp3::Mp3_Header h;
            // The low 16 bits of each head are zero, so the index lands in bits 12 to 15 without
            // disturbing another field, and the sample-rate index stays at a valid 0.
            ASSERT_TRUE(mp3::header_parse(heads[t] | i << 12, &h));
            EXPECT_EQ(h.bitrate, want[t][i]) << "table " << t << " index " << i;
        }
}

} // namespace
