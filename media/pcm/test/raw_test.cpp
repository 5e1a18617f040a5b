// The raw PCM stream over hand-made sample bytes: reads in pieces and past the 128 KiB buffer,
// the end (End_Of_Stream), data shorter than announced (Truncated after the whole frames),
// seeks to and past the end, a buffer shorter than a frame, and sizes that cannot be data.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "media/pcm/raw.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;

// Stereo S16_LE frames whose samples are (frame, -frame).
std::string s16_stereo(int64_t frames) {
    media_test::Bytes_Out o;
    // The casts keep the low 16 bits, so long runs wrap: frame 40000 is stored as (-25536, 25536)
    // when read back as signed samples.
    for (int64_t f = 0; f < frames; ++f) o.le16(uint16_t(f)).le16(uint16_t(-f));
    return o.b;
}

// The caller destroys the returned stream. Nothing is released here, even on failure, because
// raw_new takes over both the source and the metadata.
audio::Audio_Stream* make(audio::Source src, int64_t frames, int64_t offset = 0,
                          bool cut_short = false) {
    audio::Audio_Info info;
    info.rate = 8000;
    info.channels = 2;
    info.bits = 16;
    info.total_frames = frames;
    info.total_known = true;
    audio::Metadata m;
    audio::metadata_init(m, base::heap_allocator());
    audio::Audio_Stream* s = nullptr;
    // Frame size 4 is two channels of two bytes. The check is EXPECT since ASSERT returns without
    // a value, which a function returning a pointer cannot do; after a failure s is null.
    EXPECT_EQ(pcm::raw_new(src, info, m, pcm::Layout::S16_LE, offset, 4, base::heap_allocator(), &s,
                           cut_short),
              Error::None);
    return s;
}

// The 131072-byte buffer holds 32768 of these 4-byte frames, so 100000 frames need four fills. The
// six bytes of "HEADER" put frame 0 at offset 6, and a stream that ignored the offset would fail
// at the first sample.
TEST(Raw, ReadsInPiecesThenEnds) {
    const int64_t frames = 100000; // 400 KB: several trips through the buffer
    std::string bytes = "HEADER" + s16_stereo(frames);
    audio::Audio_Stream* s =
        make(audio::source_from_memory(bytes.data(), int64_t(bytes.size())), frames, 6);
    std::vector<int32_t> got;
    std::vector<int32_t> buf(2 * 70001 + 1); // an odd length: the spare sample is not written
    int64_t n = 0;
    while (audio::stream_read_i32(s, buf.data(), int64_t(buf.size()), &n) == Error::None) {
        // Success with no frames would keep this loop going for ever.
        ASSERT_GT(n, 0);
        // n counts frames, not samples, so 2 * n values of buf are valid after each read.
        got.insert(got.end(), buf.begin(), buf.begin() + 2 * n);
    }
    EXPECT_EQ(n, 0);
    ASSERT_EQ(int64_t(got.size()), 2 * frames);
    for (int64_t f = 0; f < frames; ++f) {
        // Narrowed as s16_stereo narrows, so the wrapped frames past 32767 compare equal.
        ASSERT_EQ(got[size_t(2 * f)], int16_t(f));
        ASSERT_EQ(got[size_t(2 * f + 1)], int16_t(-f));
    }
    EXPECT_EQ(audio::stream_position(s), frames);
    // The end is lasting: a further read with room for a whole frame reports it again.
    EXPECT_EQ(audio::stream_read_i32(s, buf.data(), 2, &n), Error::End_Of_Stream);
    audio::stream_destroy(s);
}

TEST(Raw, FloatsAndSeeks) {
    std::string bytes = s16_stereo(10);
    audio::Audio_Stream* s =
        make(audio::source_from_memory(bytes.data(), int64_t(bytes.size())), 10);
    float f[4];
    int64_t n = 0;
    // A stereo frame needs two samples, so a length of 1 asks for zero frames. That gives
    // End_Of_Stream even at position 0, and the stream stays usable afterwards.
    EXPECT_EQ(audio::stream_read_f32(s, f, 1, &n), Error::End_Of_Stream)
        << "one sample is no frame";
    EXPECT_EQ(n, 0);
    EXPECT_EQ(audio::stream_seek(s, 7), Error::None);
    // Four samples are two frames, 7 and 8, so f holds 7, -7, 8, -8 over 32768 and the position
    // moves to 9.
    EXPECT_EQ(audio::stream_read_f32(s, f, 4, &n), Error::None);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(f[0], 7.0f / 32768);
    EXPECT_EQ(f[3], -8.0f / 32768);
    EXPECT_EQ(audio::stream_position(s), 9);
    EXPECT_EQ(audio::stream_seek(s, 11), Error::Seek_Out_Of_Range);
    EXPECT_EQ(audio::stream_position(s), 9);
    // Frame 10 is the end itself: the seek succeeds and the next read reports the end. Seeking
    // back to 0 then makes the stream readable again.
    EXPECT_EQ(audio::stream_seek(s, 10), Error::None);
    EXPECT_EQ(audio::stream_read_f32(s, f, 4, &n), Error::End_Of_Stream);
    EXPECT_EQ(audio::stream_seek(s, 0), Error::None);
    EXPECT_EQ(audio::stream_read_f32(s, f, 4, &n), Error::None);
    EXPECT_EQ(f[2], 1.0f / 32768);
    audio::stream_destroy(s);
}

// The header says 10 frames; the bytes hold 9 and a half. Every whole frame comes, then why.
TEST(Raw, ShortDataGivesWholeFramesThenTruncated) {
    std::string bytes = s16_stereo(10);
    // Leaves 38 bytes: nine frames of 4 and half of the tenth. cut_short stays false here, so
    // Truncated has to come from the data running out.
    bytes.resize(bytes.size() - 2);
    audio::Audio_Stream* s =
        make(audio::source_from_memory(bytes.data(), int64_t(bytes.size())), 10);
    int32_t buf[40];
    int64_t n = 0;
    // There is room for 20 frames, yet the nine that exist come back with None; the error waits
    // for the next read.
    EXPECT_EQ(audio::stream_read_i32(s, buf, 40, &n), Error::None);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(audio::stream_read_i32(s, buf, 40, &n), Error::Truncated);
    EXPECT_EQ(n, 0);
    audio::stream_destroy(s);
}

// All four announced frames are present, so the flag alone turns the end into Truncated.
TEST(Raw, CutShortEndsTruncated) {
    std::string bytes = s16_stereo(4);
    audio::Audio_Stream* s =
        make(audio::source_from_memory(bytes.data(), int64_t(bytes.size())), 4, 0, true);
    int32_t buf[40];
    int64_t n = 0;
    EXPECT_EQ(audio::stream_read_i32(s, buf, 40, &n), Error::None);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(audio::stream_read_i32(s, buf, 40, &n), Error::Truncated);
    // One sample is zero stereo frames, and such a request gets End_Of_Stream even on a stream
    // marked cut short.
    EXPECT_EQ(audio::stream_read_i32(s, buf, 1, &n), Error::End_Of_Stream)
        << "no frame was asked for";
    audio::stream_destroy(s);
}

// In the last row the data size fits by itself, (2^61 - 1) x 2 = 2^62 - 2, but adding the offset
// 2^62 + 9 gives 2^63 + 7, beyond int64_t. The row before it already overflows in the
// multiplication.
TEST(Raw, SizesThatCannotBeDataAreRefused) {
    static const struct {
        const char* what;
        int64_t frames, offset, frame_size;
    } rows[] = {
        {"frame size 0", 10, 0, 0},
        {"negative offset", 10, -1, 4},
        {"frames times size overflow", INT64_MAX / 2, 0, 4},
        {"end past 2^63", INT64_MAX / 4, INT64_MAX / 2 + 10, 2},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        media_test::Fake_Reader fr;
        fr.bytes = "abcd";
        audio::Audio_Info info;
        info.channels = 1;
        info.total_frames = r.frames;
        audio::Metadata m;
        audio::metadata_init(m, base::heap_allocator());
        // Gives raw_new metadata that is not empty to destroy when it refuses.
        audio::metadata_add_tag(m, "K", "V");
        // A non-null start value, never dereferenced, proves that raw_new itself writes the null.
        audio::Audio_Stream* s = reinterpret_cast<audio::Audio_Stream*>(1);
        EXPECT_EQ(pcm::raw_new(fr.source(), info, m, pcm::Layout::S16_LE, r.offset, r.frame_size,
                               base::heap_allocator(), &s),
                  Error::Bad_Header);
        EXPECT_EQ(s, nullptr);
        // Exactly one release: zero would be a leaked source, two a source destroyed twice.
        EXPECT_EQ(fr.releases, 1) << "the source is destroyed";
    }
}

} // namespace
