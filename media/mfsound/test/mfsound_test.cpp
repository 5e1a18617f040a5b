// The system-decoded sound stream: AAC in an MP4 made by ffmpeg read beside ffmpeg's own f32
// decode; lengths from durations; the integer read's conversion; the end, reported once frames
// run out and sticky until a seek; seeking back after the end; the openers' errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "media/mfsound/mfsound.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;

const base::Allocator heap = base::heap_allocator();

struct Stream {
    audio::Audio_Stream* s = nullptr;
    ~Stream() { audio::stream_destroy(s); }
};

// Reads to the end in blocks of `block` frames.
std::vector<float> read_all(audio::Audio_Stream* s, int64_t block, Error* end) {
    return media_test::read_all_f32(s, block, end);
}

TEST(MfSound, AacBesideFfmpeg) {
    const std::string bytes = media_test::read_file(fixture("h264-aac.mp4"));
    const std::vector<float> ref =
        media_test::raw_samples<float>(media_test::read_file(fixture("h264-aac.mp4.f32")));
    ASSERT_FALSE(bytes.empty());
    ASSERT_FALSE(ref.empty());
    media_test::Fake_Reader fr;
    fr.bytes = bytes;
    Stream st;
    ASSERT_EQ(mfsound::open_reader(fr.source(), heap, &st.s), Error::None);
    const audio::Audio_Info& in = st.s->info;
    EXPECT_EQ(in.rate, 44100u);
    EXPECT_EQ(in.channels, 2u);
    EXPECT_EQ(in.bits, 32u);
    EXPECT_EQ(in.channel_mask, 0x3u);
    EXPECT_EQ(in.total_frames, 88200);
    EXPECT_TRUE(in.total_known);
    Error end;
    const std::vector<float> got = read_all(st.s, 2048, &end);
    EXPECT_EQ(end, Error::End_Of_Stream);
    EXPECT_EQ(audio::stream_position(st.s), int64_t(got.size() / 2));
    // The two trim the encoder's delay and the padding after the end from the film's edit
    // list each to its own rounding: GStreamer keeps one frame more at the start (1024
    // samples at 44.1 kHz as nanoseconds, cut) and stops at the listed length.
    const int64_t frames = int64_t(got.size() / 2), ref_frames = int64_t(ref.size() / 2);
    EXPECT_GE(frames, 88000);
    EXPECT_LE(frames, ref_frames + 1);
    double best = 1e9;
    for (int64_t shift : {-1, 0, 1}) {
        double worst = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const int64_t j = i + shift;
            if (j < 0 || j >= ref_frames) continue;
            for (int c = 0; c < 2; ++c)
                worst = std::max(worst,
                                 double(std::abs(got[size_t(2 * i + c)] - ref[size_t(2 * j + c)])));
        }
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 1e-3);
}

TEST(MfSound, LengthFromTheDuration) {
    struct Case {
        int64_t duration_ns;
        int32_t rate;
        int64_t frames;
        bool known;
    } cases[] = {
        {2500000000, 44100, 110250, true},
        {0, 44100, 0, false},
        {1250000000, 2, 3, true}, // 2.5 frames: halves go up
        {1249999999, 2, 2, true},
        {int64_t(4) * 3600 * 1000000000, 768000, int64_t(4) * 3600 * 768000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration_ns);
        void* mem = base::mem_alloc(heap, sizeof(sysdecode::Sys_Decoder));
        auto* d = new (mem) sysdecode::Sys_Decoder;
        d->allocator = heap;
        d->duration_ns = c.duration_ns;
        d->rate = c.rate;
        d->channels = 1;
        Stream st;
        ASSERT_EQ(mfsound::wrap(d, heap, &st.s), Error::None);
        EXPECT_EQ(st.s->info.total_frames, c.frames);
        EXPECT_EQ(st.s->info.total_known, c.known);
    }
}

// A decoder holding samples already pulled, with a sound pipe that has nothing more to give.
sysdecode::Sys_Decoder* holding(const std::vector<float>& samples, int32_t channels) {
    auto* d = new (base::mem_alloc(heap, sizeof(sysdecode::Sys_Decoder))) sysdecode::Sys_Decoder;
    d->allocator = heap;
    d->rate = 44100;
    d->channels = channels;
    d->pending.alloc = heap;
    d->sound = new (base::mem_alloc(heap, sizeof(sysdecode::Sys_Pipe))) sysdecode::Sys_Pipe;
    d->has_sound = true;
    EXPECT_TRUE(base::array_append(d->pending, samples.data(), int64_t(samples.size())));
    return d;
}

TEST(MfSound, IntegerReadsClampAndCut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.5f, -1.0f, nan, 0.5f, -0.5f, 5.0f, 0.0f, -7.0f};
    const int32_t want[] = {2147483647,  -2147483647, -2147483647, 1073741823,
                            -1073741823, 2147483647,  0,           -2147483647};
    Stream st;
    ASSERT_EQ(mfsound::wrap(holding(in, 2), heap, &st.s), Error::None);
    std::vector<int32_t> out(8);
    int64_t n = 0;
    ASSERT_EQ(audio::stream_read_i32(st.s, out.data(), 8, &n), Error::None);
    ASSERT_EQ(n, 4);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[size_t(i)], want[i]) << i;
    EXPECT_EQ(audio::stream_position(st.s), 4);
}

TEST(MfSound, EndIsToldOnceTheFramesRunOutAndStaysUntilASeek) {
    Stream st;
    ASSERT_EQ(mfsound::open_path(fixture("six.wav").c_str(), heap, &st.s), Error::None);
    ASSERT_EQ(st.s->info.channels, 6u);
    ASSERT_EQ(st.s->info.total_frames, 22050);
    std::vector<float> buf(30000 * 6), first(600);
    int64_t n = 0;
    // Less than one frame: the end at once, and again until a seek.
    EXPECT_EQ(audio::stream_read_f32(st.s, buf.data(), 5, &n), Error::End_Of_Stream);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(audio::stream_read_f32(st.s, buf.data(), int64_t(buf.size()), &n),
              Error::End_Of_Stream);
    ASSERT_EQ(audio::stream_seek(st.s, 0), Error::None);
    ASSERT_EQ(audio::stream_read_f32(st.s, buf.data(), 600, &n), Error::None);
    ASSERT_EQ(n, 100);
    first.assign(buf.begin(), buf.begin() + 600);
    // More than is left: what there is, then the end, sticky.
    ASSERT_EQ(audio::stream_read_f32(st.s, buf.data(), int64_t(buf.size()), &n), Error::None);
    EXPECT_EQ(n, 22050 - 100);
    EXPECT_EQ(audio::stream_read_f32(st.s, buf.data(), int64_t(buf.size()), &n),
              Error::End_Of_Stream);
    EXPECT_EQ(audio::stream_read_f32(st.s, buf.data(), int64_t(buf.size()), &n),
              Error::End_Of_Stream);
    EXPECT_EQ(audio::stream_position(st.s), 22050);
    // Back to the start after the end: the same samples again.
    ASSERT_EQ(audio::stream_seek(st.s, 0), Error::None);
    EXPECT_EQ(audio::stream_position(st.s), 0);
    ASSERT_EQ(audio::stream_read_f32(st.s, buf.data(), 600, &n), Error::None);
    ASSERT_EQ(n, 100);
    EXPECT_EQ(std::vector<float>(buf.begin(), buf.begin() + 600), first);
    // And to the middle: the frames from there.
    ASSERT_EQ(audio::stream_seek(st.s, 11025), Error::None);
    Error end;
    EXPECT_EQ(read_all(st.s, 4096, &end).size(), size_t(11025 * 6));
}

TEST(MfSound, OpenerErrors) {
    std::string noise;
    for (uint32_t x = 7; noise.size() < 20000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    const std::string asf =
        std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
        std::string(100, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        Error want;
    } cases[] = {
        {"nothing GStreamer knows", noise, Error::Not_Recognised},
        {"a kind refused", asf, Error::Unsupported_Codec},
        {"pictures without sound", media_test::read_file(fixture("h264-only.mp4")),
         Error::Unsupported_Codec},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        media_test::Fake_Reader fr;
        fr.bytes = c.bytes;
        Stream st;
        EXPECT_EQ(mfsound::open_reader(fr.source(), heap, &st.s), c.want);
        EXPECT_EQ(st.s, nullptr);
        EXPECT_EQ(fr.releases, 1);
    }
    Stream st;
    EXPECT_EQ(mfsound::open_path("/nonexistent/sound.ogg", heap, &st.s), Error::Io);
}

} // namespace
