// The Matroska sound source on Vorbis files made by ffmpeg (libvorbis) and mkvmerge against
// ffmpeg's f32le decode: sample values, WAVE channel order of 5.1, the length taken from the
// segment's duration, the 24-bit integers of read_i32, seeks (by cues that name only the video
// track, and by the cluster walk), the CodecPrivate splitter's edges, a block made undecodable,
// Opus tracks against opusdec (codec delay and discard padding), and the refusals of soundless
// files. Covers media/mkvsound/mkvsound.cpp; fixtures in media/mkvsound/test/fixtures.txt and
// media/opus/test/fixtures.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/mkvsound/mkvsound.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;
using media_test::read_file;

struct Row {
    const char* file;
    uint32_t rate, channels;
};

const Row rows[] = {
    {"ms-stereo.mka", 44100, 2}, {"ms-surround.webm", 48000, 6}, {"ms-film.mkv", 44100, 2},
    {"ms-remux.mkv", 44100, 2},  {"ms-cut.mka", 44100, 2}, // cut inside a cluster: read up to the
                                                           // cut
};

float worst_difference(const float* a, const float* b, size_t n) {
    float worst = 0;
    for (size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
}

// The segment's duration counts the last block whole, so the length it gives is an upper bound;
// the last block's discard padding (which ffmpeg's decode keeps) ends the sound where the
// encoder's input ended.
TEST(MkvSound, FilesAgainstFfmpeg) {
    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const std::vector<float> want =
            media_test::raw_samples<float>(read_file(fixture(std::string(r.file) + ".f32")));
        ASSERT_FALSE(want.empty());
        media_test::Opened o(mkvsound::open_source, read_file(fixture(r.file)));
        ASSERT_EQ(o.error, Error::None);
        const audio::Audio_Info& in = o.stream->info;
        EXPECT_EQ(in.rate, r.rate);
        EXPECT_EQ(in.channels, r.channels);
        EXPECT_EQ(in.codec, audio::Codec_Vorbis);
        EXPECT_EQ(in.bits, 24u);
        EXPECT_EQ(in.channel_mask, audio::default_channel_mask(r.channels));
        ASSERT_TRUE(in.total_known);

        const std::vector<float> got = media_test::read_all_f32(o.stream, 1000);
        const int64_t frames = int64_t(got.size()) / r.channels;
        const int64_t want_frames = int64_t(want.size()) / r.channels;
        EXPECT_LE(frames, in.total_frames);
        EXPECT_LE(frames, want_frames);
        EXPECT_GT(frames, want_frames - 2048);
        EXPECT_LE(worst_difference(got.data(), want.data(), got.size()), 2e-6f);
        // The timeline starts at the first decoded frame (the encoder's first block only
        // primes the decoder; the block after it is stamped a few milliseconds in), and the
        // length is what the read gives, but for a file cut short of it.
        EXPECT_EQ(audio::stream_position(o.stream), frames);
        if (std::string(r.file) != "ms-cut.mka") { EXPECT_EQ(frames, in.total_frames); }
        int64_t n = 1;
        float spare[12];
        EXPECT_EQ(audio::stream_read_f32(o.stream, spare, 12, &n), Error::End_Of_Stream);
        EXPECT_EQ(n, 0);

        // read_i32: clamped, times 2^23 - 1, truncated toward zero.
        ASSERT_EQ(audio::stream_seek(o.stream, 0), Error::None);
        std::vector<int32_t> ints(size_t(4096 * r.channels));
        ASSERT_EQ(audio::stream_read_i32(o.stream, ints.data(), int64_t(ints.size()), &n),
                  Error::None);
        ASSERT_EQ(n, 4096);
        for (size_t i = 0; i < ints.size(); ++i)
            ASSERT_EQ(ints[i], int32_t(double(std::clamp(got[i], -1.0f, 1.0f)) * 8388607.0)) << i;
    }
}

// Where the read after a seek lands on the straight read: the frame offset (from the straight
// read's place for the target) at which `got` is found there, or INT64_MIN when it is not
// found within reach frames either way.
int64_t landing(const std::vector<float>& all, const std::vector<float>& got, int64_t channels,
                int64_t at, int64_t reach) {
    const int64_t frames = int64_t(all.size()) / channels;
    const int64_t n = int64_t(got.size()) / channels;
    for (int64_t d = 0; d <= reach; ++d)
        for (int64_t e : {-d, d}) {
            const int64_t j = at + e;
            if (j < 0 || j + n > frames) continue;
            if (worst_difference(got.data(), all.data() + j * channels, got.size()) == 0.0f)
                return e;
        }
    return INT64_MIN;
}

// A seek lands where the straight read has the target. The film's cues point at the video
// track only; the sound seeks by them, then skips to the frame, and position() says the target
// at once. The timeline's 0 is the straight read's first frame (the muxers stamp it a few
// frames in: ffmpeg after a short block's output, mkvmerge a quarter of the first block);
// after a seek a block's frames stand at its time, so they land exactly where the times are
// exact (mkvmerge's ticks of about a frame; a file of one cluster, where the decoding starts
// at the first block and counts on) and within how far they are off the counted frames where
// they are not (ffmpeg's whole milliseconds). Targets inside a cluster's first block are among
// them: the decoder needs the block before to give that block's frames.
TEST(MkvSound, SeeksLandOnTheBlockTimes) {
    const struct {
        const char* file;
        int64_t off; // how far a block's time can stand from its counted frames
    } files[] = {
        {"ms-stereo.mka", 44}, {"ms-film.mkv", 44}, {"ms-surround.webm", 48}, {"ms-remux.mkv", 0}};
    std::mt19937 rng(11);
    for (const auto& r : files) {
        SCOPED_TRACE(r.file);
        media_test::Opened o(mkvsound::open_source, read_file(fixture(r.file)));
        ASSERT_EQ(o.error, Error::None);
        const int64_t ch = o.stream->info.channels;
        EXPECT_EQ(audio::stream_position(o.stream), 0);
        const std::vector<float> all = media_test::read_all_f32(o.stream, 4096);
        const int64_t frames = int64_t(all.size()) / ch;
        const int64_t end = audio::stream_position(o.stream);
        EXPECT_EQ(end, frames);
        for (int i = 0; i < 40; ++i) {
            const int64_t f =
                i == 0 ? end - 2000 : int64_t(rng() % uint64_t(frames - 2000 - r.off));
            SCOPED_TRACE(f);
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(f)), Error::None);
            EXPECT_EQ(audio::stream_position(o.stream), f);
            std::vector<float> buf(size_t(700 * ch));
            int64_t n = 0;
            ASSERT_EQ(audio::stream_read_f32(o.stream, buf.data(), int64_t(buf.size()), &n),
                      Error::None);
            ASSERT_EQ(n, 700);
            EXPECT_EQ(audio::stream_position(o.stream), f + n);
            const int64_t e = landing(all, buf, ch, f, 200);
            EXPECT_NE(e, INT64_MIN) << "not the straight read's frames near the target";
            EXPECT_LE(std::abs(e == INT64_MIN ? 0 : e), r.off);
        }
        // Past the end: no range check, the read ends.
        ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(end) + 100000), Error::None);
        float spare[12];
        int64_t n = 1;
        EXPECT_EQ(audio::stream_read_f32(o.stream, spare, 12, &n), Error::End_Of_Stream);
        // Back to the start: the first frames again.
        ASSERT_EQ(audio::stream_seek(o.stream, 0), Error::None);
        std::vector<float> buf(size_t(300 * ch));
        ASSERT_EQ(audio::stream_read_f32(o.stream, buf.data(), int64_t(buf.size()), &n),
                  Error::None);
        EXPECT_EQ(worst_difference(buf.data(), all.data(), buf.size()), 0.0f);
    }
}

TEST(MkvSound, VorbisPrivateSplit) {
    struct Case {
        std::string bytes;
        bool ok;
        int64_t ident, comment, setup;
    };
    const std::string big_sizes = std::string("\x02\xff\x01\x05", 4);
    const Case cases[] = {
        {std::string("\x02\x03\x02"
                     "abcdefgh",
                     11),
         true, 3, 2, 3},
        {std::string("\x02\x00\x00", 3), true, 0, 0, 0},
        // 255 + 1 = 256 bytes of identification header, which are not there.
        {big_sizes + std::string(100, 'x'), false, 0, 0, 0},
        {big_sizes + std::string(261, 'x'), true, 256, 5, 0},
        {std::string("\x01\x01\x01xyz", 6), false, 0, 0, 0}, // not 2 headers more
        {std::string("\x02\x01", 2), false, 0, 0, 0},        // too short
        {std::string("\x02\xff\xff", 3), false, 0, 0, 0},    // a size that never ends
        {std::string("\x02\x04\x04"
                     "abc",
                     6),
         false, 0, 0, 0}, // sizes past the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        mkvsound::Vorbis_Headers h;
        const auto* p = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ASSERT_EQ(mkvsound::split_vorbis_private(p, int64_t(c.bytes.size()), &h), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(h.ident_len, c.ident);
        EXPECT_EQ(h.comment_len, c.comment);
        EXPECT_EQ(h.setup_len, c.setup);
        EXPECT_EQ(h.setup + h.setup_len, p + c.bytes.size());
    }
}

// A block whose first byte claims to be a header is passed over; the rest still plays and the
// length stays the duration's.
TEST(MkvSound, DamagedBlockIsPassedOver) {
    std::string bytes = read_file(fixture("ms-stereo.mka"));
    int64_t offset = -1;
    {
        media_test::Opened probe(mkvsound::open_source, bytes);
        ASSERT_EQ(probe.error, Error::None);
        auto* s = static_cast<mkvsound::Mkv_Sound*>(probe.stream);
        mkv::Block_Frame f;
        for (int i = 0; i < 20 && mkv::next_frame(s->mkv, &f) == Error::None; ++i) {}
        ASSERT_GT(f.size, 0);
        offset = int64_t(f.data - reinterpret_cast<const uint8_t*>(probe.bytes.data()));
        if (offset < 0 || offset >= int64_t(bytes.size())) {
            // The reader copies frames out: find the bytes in the file instead.
            const std::string payload(reinterpret_cast<const char*>(f.data), size_t(f.size));
            offset = int64_t(bytes.find(payload));
        }
    }
    ASSERT_GE(offset, 0);
    bytes[size_t(offset)] = char(bytes[size_t(offset)] | 1);
    media_test::Opened o(mkvsound::open_source, bytes);
    ASSERT_EQ(o.error, Error::None);
    const std::vector<float> got = media_test::read_all_f32(o.stream, 4096);
    EXPECT_GT(int64_t(got.size()), 0);
    EXPECT_LE(int64_t(got.size()), o.stream->info.total_frames * 2);
}

// Opus packets remuxed from Ogg files: the codec delay and the last block's discard padding
// leave the samples opusdec gives for the Ogg file; ffmpeg's libopus WebM opens as well.
TEST(MkvSound, OpusTracks) {
    const struct {
        const char* file;
        const char* reference;
        uint32_t channels;
    } opus_rows[] = {
        {"opus-celt-st-96.webm", "opus-celt-st-96.opus.f32", 2},
        {"opus-celt-st-96.mkv", "opus-celt-st-96.opus.f32", 2},
        {"opus-hybrid-st-48.webm", "opus-hybrid-st-48.opus.f32", 2},
        {"ms-opus.webm", nullptr, 2},
    };
    for (const auto& r : opus_rows) {
        SCOPED_TRACE(r.file);
        media_test::Opened o(mkvsound::open_source, read_file(fixture(r.file)));
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.stream->info.codec, audio::Codec_Opus);
        EXPECT_EQ(o.stream->info.rate, 48000u);
        EXPECT_EQ(o.stream->info.channels, r.channels);
        const std::vector<float> got = media_test::read_all_f32(o.stream, 1000);
        if (!r.reference) {
            EXPECT_GT(got.size(), 48000u);
            continue;
        }
        const std::vector<float> want =
            media_test::raw_samples<float>(read_file(fixture(r.reference)));
        ASSERT_EQ(got.size(), want.size());
        double signal = 0, noise = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            signal += double(want[i]) * want[i];
            noise += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        }
        EXPECT_GE(10 * std::log10(signal / std::max(noise, 1e-30)), 100.0);
        // A seek lands on the sample a continuous read has there.
        ASSERT_EQ(audio::stream_seek(o.stream, 30000), Error::None);
        std::vector<float> part(2000);
        int64_t n = 0;
        ASSERT_EQ(audio::stream_read_f32(o.stream, part.data(), int64_t(part.size()), &n),
                  Error::None);
        ASSERT_EQ(n, 1000);
        EXPECT_LT(worst_difference(part.data(), got.data() + 60000, part.size()), 2e-3f);
    }
}

TEST(MkvSound, Refusals) {
    const struct {
        std::string bytes;
        Error want;
    } cases[] = {
        {read_file(fixture("ms-silent.mkv")), Error::Unsupported_Codec},
        {read_file(fixture("ms-remux.ogg")), Error::Not_Recognised},
        {std::string("\x1a\x45\xdf\xa3", 4), Error::Not_Recognised},
    };
    for (const auto& c : cases) {
        media_test::Opened o(mkvsound::open_source, c.bytes);
        EXPECT_EQ(o.error, c.want);
        EXPECT_EQ(o.stream, nullptr);
    }
}

} // namespace
