// The system decoder on files made by ffmpeg and sox (media/sysdecode/test/fixtures.txt):
// refusals before GStreamer is touched, an H.264/AAC film by path, from memory and from a
// reader (sizes, times and pixels beside ffmpeg's decode), seeking, missing streams, channel
// counts, bytes GStreamer cannot place, and libraries that are not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/frame/frame.h"
#include "media/sysdecode/gst_api.h"
#include "media/sysdecode/sysdecode.h"
#include "media/test/media_test.h"
#include "test/support/scratch.h"

namespace {

using media_test::fixture;
using sysdecode::Error;
using sysdecode::Pull;

const base::Allocator heap = base::heap_allocator();

// Closes the decoder with the scope.
struct Opened {
    sysdecode::Sys_Decoder* d = nullptr;
    Error error = Error::None;
    ~Opened() { sysdecode::close(d); }
};

const std::string asf_bytes =
    std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
    std::string(64, '\0');

TEST(SysDecode, RefusedBeforeReading) {
    kivo_test::Temp_Dir dir;
    const std::string asf = dir.path + "/film.mp4";
    FILE* f = std::fopen(asf.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(asf_bytes.data(), 1, asf_bytes.size(), f);
    std::fclose(f);
    struct Case {
        std::string path;
        Error want;
    } cases[] = {
        // Refused by name: the file need not even exist.
        {dir.path + "/film.WMV", Error::Refused},
        {dir.path + "/song.wma", Error::Refused},
        {dir.path + "/x.Asf", Error::Refused},
        {dir.path + "/x.wm", Error::Refused},
        // By its first 16 bytes under another name.
        {asf, Error::Refused},
        // A dotted folder does not give its extension to a file without one.
        {dir.path + "/old.wmv/film", Error::Io},
        {dir.path + "/missing.mp4", Error::Io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Opened o;
        EXPECT_EQ(sysdecode::open(c.path.c_str(), sysdecode::Video, heap, &o.d), c.want);
        EXPECT_EQ(o.d, nullptr);
    }
    Opened m;
    EXPECT_EQ(sysdecode::open_reader(
                  audio::source_from_memory(asf_bytes.data(), int64_t(asf_bytes.size())),
                  sysdecode::Video, heap, &m.d),
              Error::Refused);
    // A reader whose size cannot be learnt, and a file Source, are not read at all.
    media_test::Fake_Reader fr;
    fr.bytes = "0123456789abcdef";
    fr.fail_size = true;
    EXPECT_EQ(sysdecode::open_reader(fr.source(), sysdecode::Sound, heap, &m.d), Error::Io);
    EXPECT_EQ(fr.releases, 1);
    EXPECT_EQ(fr.reads, 0);
    audio::Source file;
    ASSERT_EQ(audio::source_from_stream(asf.c_str(), heap, &file), audio::Error::None);
    EXPECT_EQ(sysdecode::open_reader(file, sysdecode::Sound, heap, &m.d), Error::Io);
}

TEST(SysDecode, MissingLibrariesMakeItUnavailable) {
    sysdecode::Gst_Api api;
    EXPECT_FALSE(sysdecode::resolve({"libkivo-no-such-gst.so.0", "libgstapp-1.0.so.0",
                                     "libglib-2.0.so.0", "libgobject-2.0.so.0"},
                                    &api));
    // A library without the functions asked of it.
    EXPECT_FALSE(sysdecode::resolve(
        {"libglib-2.0.so.0", "libglib-2.0.so.0", "libglib-2.0.so.0", "libglib-2.0.so.0"}, &api));
    EXPECT_TRUE(sysdecode::resolve(sysdecode::system_libraries, &api));
}

// Mean absolute difference of two BGRx pictures over B, G and R.
double mean_difference(const uint8_t* a, const uint8_t* b, int64_t pixels) {
    double sum = 0;
    for (int64_t i = 0; i < pixels * 4; ++i)
        if (i % 4 != 3) sum += std::abs(int(a[i]) - int(b[i]));
    return sum / double(pixels * 3);
}

// Every picture of the film: 50 at 25 a second, 320 x 240, and the first three as ffmpeg
// decodes them (colour conversions differ in their rounding).
void check_pictures(sysdecode::Sys_Decoder* d) {
    EXPECT_TRUE(d->has_video);
    EXPECT_FALSE(d->has_sound);
    EXPECT_STREQ(d->video_label, "video");
    EXPECT_EQ(d->width, 320);
    EXPECT_EQ(d->height, 240);
    EXPECT_DOUBLE_EQ(d->fps, 25.0);
    EXPECT_EQ(d->duration_ns, 2000000000);
    const std::string ref = media_test::read_file(fixture("h264-aac.mp4.bgr0"));
    ASSERT_EQ(ref.size(), size_t(320 * 240 * 4 * 3));
    int n = 0;
    sysdecode::Sys_Frame f;
    Pull p;
    while ((p = sysdecode::video_pull(d, &f)) == Pull::Got) {
        SCOPED_TRACE(n);
        EXPECT_EQ(f.format, sysdecode::Format_Bgrx);
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
        EXPECT_EQ(f.stride, 320 * 4);
        EXPECT_EQ(f.plane_offset[0], 0);
        EXPECT_EQ(f.plane_offset[1], 0);
        EXPECT_GE(f.size, 320 * 240 * 4);
        EXPECT_EQ(f.matrix, 1);
        EXPECT_FALSE(f.full_range);
        EXPECT_EQ(f.pts_ns, int64_t(n) * 40000000);
        EXPECT_EQ(f.duration_ns, 40000000);
        if (n < 3) {
            frame::Video_Picture pic;
            pic.from_system = true;
            pic.system = f;
            const sysdecode::Converted c = frame::to_pixels(pic, 0, true, heap);
            ASSERT_EQ(c.bytes, 320 * 240 * 4);
            EXPECT_LT(
                mean_difference(c.pixels,
                                reinterpret_cast<const uint8_t*>(ref.data()) + n * 320 * 240 * 4,
                                320 * 240),
                3.0);
            base::mem_free(heap, c.pixels, size_t(c.bytes));
        }
        ++n;
    }
    EXPECT_EQ(p, Pull::End);
    EXPECT_EQ(n, 50);
    EXPECT_EQ(sysdecode::video_pull(d, &f), Pull::End);
    EXPECT_EQ(f.pixels, nullptr);
}

TEST(SysDecode, FilmByPathMemoryAndReader) {
    const std::string path = fixture("h264-aac.mp4");
    const std::string bytes = media_test::read_file(path);
    ASSERT_FALSE(bytes.empty());
    {
        Opened o;
        ASSERT_EQ(sysdecode::open(path.c_str(), sysdecode::Video, heap, &o.d), Error::None);
        check_pictures(o.d);
    }
    {
        Opened o;
        ASSERT_EQ(
            sysdecode::open_reader(audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                                   sysdecode::Video, heap, &o.d),
            Error::None);
        check_pictures(o.d);
    }
    media_test::Fake_Reader fr;
    fr.bytes = bytes;
    fr.step = 1000; // short reads: the source loops
    {
        Opened o;
        ASSERT_EQ(sysdecode::open_reader(fr.source(), sysdecode::Video, heap, &o.d), Error::None);
        check_pictures(o.d);
        EXPECT_EQ(fr.size_calls, 1);
    }
    EXPECT_EQ(fr.releases, 1);
}

// The packed pictures averaged 2 x 2 by the hand-over at half the width are close to ffmpeg's
// own half-size decode.
TEST(SysDecode, PicturesAveragedAtHalfTheWidth) {
    const std::string ref = media_test::read_file(fixture("h264-aac.mp4.half.rgb0"));
    ASSERT_EQ(ref.size(), size_t(160 * 120 * 4 * 10));
    Opened o;
    ASSERT_EQ(sysdecode::open(fixture("h264-aac.mp4").c_str(), sysdecode::Video, heap, &o.d),
              Error::None);
    sysdecode::Sys_Frame f;
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(sysdecode::video_pull(o.d, &f), Pull::Got);
        frame::Video_Picture p;
        p.from_system = true;
        p.system = f;
        const sysdecode::Converted c = frame::to_pixels(p, 160, false, heap);
        ASSERT_EQ(c.width, 160);
        ASSERT_EQ(c.height, 120);
        EXPECT_LT(mean_difference(c.pixels,
                                  reinterpret_cast<const uint8_t*>(ref.data()) + n * 160 * 120 * 4,
                                  160 * 120),
                  8.0);
        base::mem_free(heap, c.pixels, size_t(c.bytes));
    }
}

TEST(SysDecode, BothKindsShareTheSource) {
    const std::string bytes = media_test::read_file(fixture("h264-aac.mp4"));
    media_test::Fake_Reader fr;
    fr.bytes = bytes;
    {
        Opened o;
        ASSERT_EQ(
            sysdecode::open_reader(fr.source(), sysdecode::Video | sysdecode::Sound, heap, &o.d),
            Error::None);
        EXPECT_TRUE(o.d->has_video);
        EXPECT_TRUE(o.d->has_sound);
        EXPECT_EQ(o.d->rate, 44100);
        EXPECT_EQ(o.d->channels, 2);
        sysdecode::Sys_Frame f;
        EXPECT_EQ(sysdecode::video_pull(o.d, &f), Pull::Got);
        EXPECT_EQ(sysdecode::sound_pull(o.d), Pull::Got);
        EXPECT_GT(o.d->pending.len, 0);
        EXPECT_EQ(o.d->pending.len % 2, 0);
        EXPECT_EQ(fr.releases, 0);
    }
    EXPECT_EQ(fr.releases, 1) << "one release, after both pipes let go";
}

TEST(SysDecode, SeekLandsOnAKeyPicture) {
    Opened o;
    ASSERT_EQ(sysdecode::open(fixture("h264-aac.mp4").c_str(), sysdecode::Video, heap, &o.d),
              Error::None);
    sysdecode::Sys_Frame f;
    // Key pictures every 0.4 s: the first picture after a seek lies at or before the target,
    // after the key picture before it; picture times are the film's (0 for the first).
    const int64_t key = 400000000;
    struct Case {
        int64_t to;
        int64_t earliest, latest;
    } cases[] = {{1000000000, 800000000 - 40000000, 1000000000},
                 {-5, 0, 0},
                 {1600000000, 1600000000 - key, 1600000000},
                 {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        ASSERT_EQ(sysdecode::video_pull(o.d, &f), Pull::Got);
        ASSERT_EQ(sysdecode::seek(o.d, c.to), Error::None);
        ASSERT_EQ(sysdecode::video_pull(o.d, &f), Pull::Got);
        EXPECT_GE(f.pts_ns, c.earliest);
        EXPECT_LE(f.pts_ns, c.latest);
        const int64_t first = f.pts_ns;
        ASSERT_EQ(sysdecode::video_pull(o.d, &f), Pull::Got);
        EXPECT_GT(f.pts_ns, first);
    }
}

TEST(SysDecode, StreamsAndChannels) {
    struct Case {
        const char* file;
        uint8_t kinds;
        Error want;
        int32_t channels;
    } cases[] = {
        {"h264-only.mp4", sysdecode::Sound, Error::No_Stream, 0},
        {"six.wav", sysdecode::Video, Error::No_Stream, 0},
        {"six.wav", sysdecode::Sound, Error::None, 6},
        {"ten.wav", sysdecode::Sound, Error::None, 8}, // mixed down
        {"h264-only.mp4", sysdecode::Video | sysdecode::Sound, Error::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Opened o;
        ASSERT_EQ(sysdecode::open(fixture(c.file).c_str(), c.kinds, heap, &o.d), c.want);
        if (c.want != Error::None) continue;
        EXPECT_EQ(o.d->channels, c.channels);
        if (!c.channels) {
            EXPECT_FALSE(o.d->has_sound);
            continue;
        }
        EXPECT_EQ(o.d->rate, 44100);
        EXPECT_EQ(o.d->duration_ns, 500000000);
        Pull p;
        while ((p = sysdecode::sound_pull(o.d)) == Pull::Got) {}
        EXPECT_EQ(p, Pull::End);
        // All of the half second arrives, also the part read before the channels were capped,
        // and each channel delivered carries its own tone.
        ASSERT_EQ(o.d->pending.len, 22050 * c.channels);
        for (int32_t ch = 0; ch < c.channels; ++ch) {
            float peak = 0;
            for (int64_t i = ch; i < o.d->pending.len; i += c.channels)
                peak = std::max(peak, std::fabs(o.d->pending[i]));
            EXPECT_GT(peak, 0.5f) << "channel " << ch;
        }
    }
}

// A film opened for both kinds gives all its sound.
TEST(SysDecode, FilmGivesAllItsSound) {
    for (const char* file : {"h264-aac.mp4", "h264-only.mp4"}) {
        SCOPED_TRACE(file);
        Opened o;
        const Error e =
            sysdecode::open(fixture(file).c_str(), sysdecode::Video | sysdecode::Sound, heap, &o.d);
        ASSERT_EQ(e, Error::None);
        ASSERT_NE(o.d->video, nullptr);
        if (!o.d->has_sound) continue; // the sound pipe of a film without sound is closed
        ASSERT_NE(o.d->sound, nullptr);
        Pull p;
        while ((p = sysdecode::sound_pull(o.d)) == Pull::Got) {}
        EXPECT_EQ(p, Pull::End);
        // 2 s of 44.1 kHz stereo, give or take the coder's padding.
        EXPECT_NEAR(double(o.d->pending.len) / (2 * 44100), 2.0, 0.05);
    }
}

TEST(SysDecode, BytesNothingRecognises) {
    std::string noise;
    for (uint32_t x = 1; noise.size() < 20000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    Opened o;
    EXPECT_EQ(sysdecode::open_reader(audio::source_from_memory(noise.data(), int64_t(noise.size())),
                                     sysdecode::Sound, heap, &o.d),
              Error::Not_Recognised);
    EXPECT_EQ(o.d, nullptr);
}

} // namespace
