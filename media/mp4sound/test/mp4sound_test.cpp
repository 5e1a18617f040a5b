// The MP4 sound source on files made by ffmpeg's ALAC encoder, sample for sample against
// ffmpeg's s32le decode with read_i32 and read_f32: every depth, channel count and prediction
// setting of the fixtures, twenty seeks into each, a sample made undecodable or out of the
// file, and the refusals of other codings, of a cookie without Rice parameters and of files
// without sound. Covers media/mp4sound/mp4sound.cpp and, through it, media/alac/alac.cpp;
// fixtures in media/mp4sound/test/fixtures.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "media/mp4sound/mp4sound.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;
using media_test::read_file;

struct Row {
    const char* file;
    uint32_t rate, channels, depth;
};

const Row rows[] = {
    {"s16.m4a", 44100, 2, 16},         {"s16_level1.m4a", 44100, 2, 16},
    {"s16_order30.m4a", 44100, 2, 16}, {"s16_mono.m4a", 44100, 1, 16},
    {"s24.m4a", 48000, 2, 24},         {"s24_mono.m4a", 48000, 1, 24},
    {"s16_51.m4a", 44100, 6, 16},
};

TEST(Mp4Sound, FilesAgainstFfmpeg) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::vector<int32_t> want =
            media_test::raw_samples<int32_t>(read_file(fixture(std::string(r.file) + ".s32")));
        ASSERT_FALSE(want.empty());
        media_test::Opened o(mp4sound::open_source, read_file(fixture(r.file)));
        ASSERT_EQ(o.error, Error::None);
        const audio::Audio_Info& in = o.stream->info;
        EXPECT_EQ(in.rate, r.rate);
        EXPECT_EQ(in.channels, r.channels);
        EXPECT_EQ(in.bits, 32u);
        EXPECT_EQ(in.source_bits, r.depth);
        EXPECT_EQ(in.channel_mask, audio::default_channel_mask(r.channels));
        EXPECT_TRUE(in.total_known);
        EXPECT_EQ(in.total_frames * r.channels, int64_t(want.size()));
        // Odd chunk sizes cross the frames' edges.
        EXPECT_EQ(media_test::read_all_i32(o.stream, 1000), want);
        int64_t n = 1;
        int32_t spare[8];
        EXPECT_EQ(audio::stream_read_i32(o.stream, spare, 8, &n), Error::End_Of_Stream);
        EXPECT_EQ(n, 0);

        ASSERT_EQ(audio::stream_seek(o.stream, 0), Error::None);
        std::vector<float> f(want.size() + r.channels);
        ASSERT_EQ(audio::stream_read_f32(o.stream, f.data(), int64_t(f.size()), &n), Error::None);
        ASSERT_EQ(n * r.channels, int64_t(want.size()));
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(f[i], float(double(want[i] >> (32 - r.depth)) / double(1 << (r.depth - 1))))
                << i;
    }
}

TEST(Mp4Sound, Seeks) {
    std::mt19937 rng(5);
    for (const char* file : {"s16.m4a", "s24_mono.m4a", "s16_51.m4a"}) {
        SCOPED_TRACE(file);
        const std::vector<int32_t> want =
            media_test::raw_samples<int32_t>(read_file(fixture(std::string(file) + ".s32")));
        media_test::Opened o(mp4sound::open_source, read_file(fixture(file)));
        ASSERT_EQ(o.error, Error::None);
        const int64_t ch = o.stream->info.channels, total = o.stream->info.total_frames;
        for (int i = 0; i < 20; ++i) {
            const int64_t f = i == 0 ? total - 1 : int64_t(rng() % uint64_t(total));
            SCOPED_TRACE(f);
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(f)), Error::None);
            EXPECT_EQ(audio::stream_position(o.stream), f); // not the packet's start
            std::vector<int32_t> buf(size_t(500 * ch));
            int64_t n = 0;
            ASSERT_EQ(audio::stream_read_i32(o.stream, buf.data(), int64_t(buf.size()), &n),
                      Error::None);
            ASSERT_EQ(n, std::min<int64_t>(500, total - f));
            EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + n * ch, want.begin() + f * ch));
            EXPECT_EQ(audio::stream_position(o.stream), f + n);
        }
    }
}

// A sample that cannot be played is passed over and the samples around it still play: one whose
// first element claims to be a coupling channel, and one whose index entry points past the
// file's end (a damaged entry). Only the last sample lying past the end says the file was cut.
TEST(Mp4Sound, UnplayableSampleIsSkipped) {
    const std::string file = read_file(fixture("s16.m4a"));
    const std::vector<int32_t> want =
        media_test::raw_samples<int32_t>(read_file(fixture("s16.m4a.s32")));
    struct Sample {
        int64_t offset = 0, dts = 0;
        uint32_t duration = 0;
    };
    std::vector<Sample> samples;
    {
        media_test::Opened probe(mp4sound::open_source, file);
        ASSERT_EQ(probe.error, audio::Error::None);
        const auto* s = static_cast<mp4sound::Mp4_Sound*>(probe.stream);
        for (const mp4::Mp4_Sample& m : s->mp4.tracks[s->track_index].samples)
            samples.push_back({m.offset, m.dts, m.duration});
    }
    ASSERT_GT(samples.size(), 6u);
    const int64_t last = int64_t(samples.size()) - 1;
    const struct {
        const char* name;
        int64_t sample;
        bool coupling; // else its entry points past the end
        bool cut;
    } rows[] = {
        {"a coupling-channel element", 5, true, false},
        {"an entry past the end", 5, false, false},
        {"the last entry past the end", last, false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const Sample& gone = samples[size_t(r.sample)];
        std::string bytes = file;
        if (r.coupling) // element tag 2
            bytes[size_t(gone.offset)] = char((uint8_t(bytes[size_t(gone.offset)]) & 0x1F) | 0x40);
        media_test::Opened o(mp4sound::open_source, bytes);
        ASSERT_EQ(o.error, Error::None);
        auto* s = static_cast<mp4sound::Mp4_Sound*>(o.stream);
        if (!r.coupling)
            s->mp4.tracks[s->track_index].samples[r.sample].offset = int64_t(bytes.size()) - 2;
        std::vector<int32_t> got = media_test::read_all_i32(o.stream, 4096);
        std::vector<int32_t> expect(want.begin(), want.begin() + gone.dts * 2);
        expect.insert(expect.end(),
                      want.begin() +
                          std::min<int64_t>((gone.dts + gone.duration) * 2, int64_t(want.size())),
                      want.end());
        EXPECT_EQ(got, expect);
        EXPECT_EQ(o.stream->cut_short, r.cut);
    }
}

TEST(Mp4Sound, Refusals) {
    const struct {
        const char* file;
        Error error;
    } cases[] = {
        {"aac.m4a", Error::Unsupported_Codec},
        {"video.mp4", Error::Not_Recognised},
        // Compression level 0 writes a cookie whose Rice parameters are 0: not a cookie taken
        // here, so the file goes to the system decoder.
        {"s16_level0.m4a", Error::Not_Recognised},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        media_test::Opened o(mp4sound::open_source, read_file(fixture(c.file)));
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.stream, nullptr);
    }
    media_test::Opened empty(mp4sound::open_source, "");
    EXPECT_EQ(empty.error, Error::Not_Recognised);
}

} // namespace
