// FLAC files made by flac and sox, read against flac's own decode and metaflac: every sample
// exact at 8 to 32 bits in mono, stereo and 5.1, the audio's MD5, the cut file, tags, seeks with
// and without a seek table, and no allocation while reading after open.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "media/flac/flac.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;
using media_test::read_file;

struct Opened {
    std::string bytes;
    audio::Audio_Stream* s = nullptr;
    Error error = Error::None;
    explicit Opened(const std::string& name) : bytes(read_file(fixture(name))) {
        error = flac::open_source(audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                                  base::heap_allocator(), &s);
    }
    ~Opened() { audio::stream_destroy(s); }
    flac::Flac_Decoder& d() { return *static_cast<flac::Flac_Decoder*>(s); }
};

// flac's raw output at width w bytes as 32-bit samples.
std::vector<int32_t> reference(const std::string& name, int bits) {
    std::string raw = read_file(fixture(name + ".raw"));
    int w = (bits + 7) / 8;
    std::vector<int32_t> out(raw.size() / size_t(w));
    for (size_t i = 0; i < out.size(); ++i) {
        uint32_t v = 0;
        for (int k = 0; k < w; ++k)
            v |= uint32_t(uint8_t(raw[i * size_t(w) + size_t(k)])) << (8 * k);
        out[i] = int32_t(v << (32 - 8 * w)) >> (32 - 8 * w);
    }
    return out;
}

// Everything read_i32 gives, and the error that ended it.
std::vector<int32_t> read_all(audio::Audio_Stream* s, Error* end, int64_t chunk = 1000) {
    return media_test::read_all_i32(s, chunk, end);
}

std::string md5_hex_at_width(const std::vector<int32_t>& v, int bits) {
    int w = (bits + 7) / 8;
    std::string bytes;
    for (int32_t x : v)
        for (int k = 0; k < w; ++k) bytes.push_back(char(uint32_t(x) >> (8 * k)));
    unsigned char sum[16];
    unsigned len = 0;
    EVP_Digest(bytes.data(), bytes.size(), sum, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char c : sum) s += {hex[c >> 4], hex[c & 15]};
    return s;
}

const struct {
    const char* name;
    int bits, channels;
} exact_rows[] = {
    {"flac-u8-mono.flac", 8, 1},     {"flac-s16-8.flac", 16, 2},     {"flac-s16-lax.flac", 16, 2},
    {"flac-s16-noseek.flac", 16, 2}, {"flac-s16-sox.flac", 16, 2},   {"flac-s24-51.flac", 24, 6},
    {"flac-s24-51-sox.flac", 24, 6}, {"flac-s32-noise.flac", 32, 2},
};

TEST(FlacFiles, ExactAgainstFlac) {
    for (const auto& r : exact_rows) {
        SCOPED_TRACE(r.name);
        Opened o(r.name);
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.s->info.bits, uint32_t(r.bits));
        EXPECT_EQ(o.s->info.channels, uint32_t(r.channels));
        EXPECT_TRUE(o.s->info.total_known);
        Error end;
        std::vector<int32_t> got = read_all(o.s, &end, 777);
        EXPECT_EQ(end, Error::End_Of_Stream);
        std::vector<int32_t> want = reference(r.name, r.bits);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(int64_t(got.size()), o.s->info.total_frames * r.channels);
        ASSERT_TRUE(got == want);
        std::string md5 = read_file(fixture(std::string(r.name) + ".md5"));
        EXPECT_EQ(md5_hex_at_width(got, r.bits), md5.substr(0, 32));
        // Later reads keep reporting the end.
        int64_t n = 1;
        int32_t one[8];
        EXPECT_EQ(audio::stream_read_i32(o.s, one, 8, &n), Error::End_Of_Stream);
        EXPECT_EQ(n, 0);
    }
}

TEST(FlacFiles, FloatsAreScaledIntegers) {
    Opened o("flac-s24-51.flac");
    ASSERT_EQ(o.error, Error::None);
    std::vector<int32_t> want = reference("flac-s24-51.flac", 24);
    std::vector<float> buf(6 * 5000);
    int64_t n = 0;
    ASSERT_EQ(audio::stream_read_f32(o.s, buf.data(), int64_t(buf.size()), &n), Error::None);
    ASSERT_EQ(n, 5000);
    for (size_t i = 0; i < buf.size(); ++i) ASSERT_EQ(buf[i], float(want[i]) / 8388608.0f) << i;
}

// The decoder's own MD5 check, run from a seek to 0 with verification on: the real signature
// passes, one changed byte of it is Md5_Mismatch.
TEST(FlacFiles, VerifiedMd5) {
    for (bool spoil : {false, true}) {
        SCOPED_TRACE(spoil);
        Opened o("flac-s16-8.flac");
        ASSERT_EQ(o.error, Error::None);
        if (spoil) o.d().md5[5] ^= 1;
        o.d().verify_md5 = true;
        ASSERT_EQ(audio::stream_seek(o.s, 0), Error::None);
        Error end;
        read_all(o.s, &end);
        EXPECT_EQ(end, spoil ? Error::Md5_Mismatch : Error::End_Of_Stream);
    }
}

TEST(FlacFiles, CutFileGivesPrefixThenTruncated) {
    Opened o("flac-s16-cut.flac");
    ASSERT_EQ(o.error, Error::None);
    Error end;
    std::vector<int32_t> got = read_all(o.s, &end);
    EXPECT_EQ(end, Error::Truncated);
    std::vector<int32_t> want = reference("flac-s16-8.flac", 16);
    ASSERT_GT(got.size(), want.size() / 2);
    ASSERT_LT(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    int32_t one[2];
    int64_t n = 1;
    EXPECT_EQ(audio::stream_read_i32(o.s, one, 2, &n), Error::Truncated);
    EXPECT_EQ(n, 0);
}

// A bit flipped in the second frame (samples 4096 to 8191): the read ends there with the
// checksum's error, after the first frame's samples, and stays ended until a seek.
TEST(FlacFiles, DamagedFrameEndsTheRead) {
    const std::vector<int32_t> want = reference("flac-s16-8.flac", 16);
    Opened o("flac-s16-flip.flac");
    ASSERT_EQ(o.error, Error::None);
    Error end;
    std::vector<int32_t> got = read_all(o.s, &end, 1000);
    EXPECT_EQ(end, Error::Crc_Mismatch);
    ASSERT_EQ(got.size(), size_t(2 * 4096));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    int32_t one[2];
    int64_t n = 0;
    EXPECT_EQ(audio::stream_read_i32(o.s, one, 2, &n), Error::Crc_Mismatch);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(audio::stream_seek(o.s, 0), Error::None);
    ASSERT_EQ(audio::stream_read_i32(o.s, one, 2, &n), Error::None);
    EXPECT_EQ(n, 1);
}

TEST(FlacFiles, Tags) {
    Opened o("flac-tagged.flac");
    ASSERT_EQ(o.error, Error::None);
    std::vector<std::pair<std::string, std::string>> tags;
    for (const audio::Metadata_Tag& t : o.s->metadata.tags)
        tags.emplace_back(t.key.view(), t.value.view());
    EXPECT_EQ(tags, (std::vector<std::pair<std::string, std::string>>{{"ARTIST", "A=B"},
                                                                      {"TITLE", "Tone"}}));
    EXPECT_TRUE(o.s->metadata.vendor.view().starts_with("reference libFLAC"));
}

// Seeks to the edges and to random targets, with the seek table and by bisection: the next
// 1000 frames equal flac's decode there and position() is the target.
TEST(FlacFiles, Seeks) {
    for (const char* name : {"flac-s16-8.flac", "flac-s16-noseek.flac", "flac-s16-lax.flac"}) {
        SCOPED_TRACE(name);
        Opened o(name);
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.d().seek_table.empty(), std::string(name) == "flac-s16-noseek.flac");
        const std::vector<int32_t> want = reference(name, 16);
        const int64_t total = o.s->info.total_frames;
        std::vector<int64_t> targets = {0, 1, 4095, 4096, 4097, total - 1, total, total + 1};
        std::mt19937_64 rng(17);
        for (int i = 0; i < 20; ++i) targets.push_back(int64_t(rng() % uint64_t(total)));
        for (int64_t t : targets) {
            SCOPED_TRACE(t);
            int64_t before = audio::stream_position(o.s);
            Error e = audio::stream_seek(o.s, uint64_t(t));
            if (t > total) {
                EXPECT_EQ(e, Error::Seek_Out_Of_Range);
                EXPECT_EQ(audio::stream_position(o.s), before);
                std::vector<int32_t> buf(200);
                int64_t n = 0;
                Error r = audio::stream_read_i32(o.s, buf.data(), 200, &n);
                if (before < total) {
                    ASSERT_EQ(r, Error::None);
                    ASSERT_TRUE(
                        std::equal(buf.begin(), buf.begin() + 2 * n, want.begin() + 2 * before));
                } else {
                    EXPECT_EQ(r, Error::End_Of_Stream);
                }
                continue;
            }
            ASSERT_EQ(e, Error::None);
            EXPECT_EQ(audio::stream_position(o.s), t);
            std::vector<int32_t> buf(2000);
            int64_t n = 0;
            Error r = audio::stream_read_i32(o.s, buf.data(), 2000, &n);
            if (t == total) {
                EXPECT_EQ(r, Error::End_Of_Stream);
                EXPECT_EQ(n, 0);
                continue;
            }
            ASSERT_EQ(r, Error::None);
            ASSERT_EQ(n, std::min<int64_t>(1000, total - t));
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + 2 * n, want.begin() + 2 * t));
        }
    }
}

// A reader source that serves at most 1000 bytes a call: the window fills in short reads and
// frames straddle its end, yet every sample comes out the same.
TEST(FlacFiles, ShortReadsFromTheSource) {
    media_test::Fake_Reader fr;
    fr.bytes = read_file(fixture("flac-s24-51.flac"));
    fr.step = 1000;
    audio::Audio_Stream* s = nullptr;
    ASSERT_EQ(flac::open_source(fr.source(), base::heap_allocator(), &s), Error::None);
    Error end;
    std::vector<int32_t> got = read_all(s, &end);
    audio::stream_destroy(s);
    EXPECT_EQ(end, Error::End_Of_Stream);
    EXPECT_TRUE(got == reference("flac-s24-51.flac", 24));
}

// Reading whole files after open allocates nothing, 33-bit side channels included.
TEST(FlacFiles, NoAllocationWhileReading) {
    if (!media_test::Malloc_Count::available()) GTEST_SKIP() << "no malloc hook in this build";
    for (const auto& r : exact_rows) {
        SCOPED_TRACE(r.name);
        Opened o(r.name);
        ASSERT_EQ(o.error, Error::None);
        std::vector<int32_t> buf(size_t(4096 * r.channels));
        int64_t n = 0, total = 0;
        media_test::Malloc_Count::start();
        Error e;
        while ((e = audio::stream_read_i32(o.s, buf.data(), int64_t(buf.size()), &n)) ==
               Error::None)
            total += n;
        int64_t mallocs = media_test::Malloc_Count::stop();
        EXPECT_EQ(e, Error::End_Of_Stream);
        EXPECT_EQ(total, o.s->info.total_frames);
        EXPECT_EQ(mallocs, 0);
    }
}

} // namespace
