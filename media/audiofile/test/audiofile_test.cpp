// Opening sounds: every layout of the raw reader on files sox and ffmpeg made, sample for
// sample against ffmpeg's decode; files cut short; the table of refusals; the probe's dispatch
// to each opener (fakes stand in for the decoders not built here); the system-decoder fallback.
// Fixtures: media/audiofile/test/fixtures.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/audiofile/audiofile.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::Fake_Reader;
using media_test::fixture;

// Returns null with the reason in *e when the file can't be turned into a source or no opener
// takes it, so callers check *e before they touch the stream. Nothing here destroys src:
// open_source owns it from the call on, whatever it answers.
audio::Audio_Stream* open_file(const std::string& path, Error* e) {
    audio::Source src;
    *e = audio::source_from_stream(path.c_str(), base::heap_allocator(), &src);
    audio::Audio_Stream* s = nullptr;
    if (*e == Error::None) *e = audiofile::open_source(src, base::heap_allocator(), &s);
    return s;
}

// Drains a stream through either stream_read_i32 or stream_read_f32, passed in as read. What came
// before the stop is kept, and *end holds the status that ended the loop, so a caller can tell a
// clean End_Of_Stream from Truncated and still compare the samples.
template <class T, class Read>
std::vector<T> read_all(audio::Audio_Stream* s, Read read, Error* end) {
    std::vector<T> out;
    // The capacity is counted in samples and has one to spare beyond 4096 frames. For stereo that
    // is 8193 samples, which no whole number of frames fills, so a reader that split a frame
    // across two calls would shift the channels and fail the comparison.
    std::vector<T> buf(4096 * s->info.channels + 1);
    int64_t n = 0;
    // The capacity passed in is in samples but n comes back in frames, hence the multiplication by
    // channels when the samples are appended.
    while ((*end = read(s, buf.data(), int64_t(buf.size()), &n)) == Error::None)
        out.insert(out.end(), buf.begin(), buf.begin() + n * s->info.channels);
    return out;
}

// One fixture with the Audio_Info it must open with. bits is the width the stream reports, which
// sets both the shift in expected_i32 and the float scale in the test; the G.711 rows therefore
// say 16.
struct Pcm_Row {
    const char* file;
    const char* i32_ref; // ffmpeg's s32le, or s16le for G.711
    uint32_t bits;
    uint8_t container, codec;
    bool g711, is_float;
};
// The s16.wav row has to stay first: CutShortFiles takes pcm_rows[0] as its reference.
const Pcm_Row pcm_rows[] = {
    {"s16.wav", "s16.wav.s32", 16, 1, 1, false, false},
    {"u8.wav", "u8.wav.s32", 8, 1, 1, false, false},
    {"s24.wav", "s24.wav.s32", 24, 1, 1, false, false},
    {"s32.wav", "s32.wav.s32", 32, 1, 1, false, false},
    {"f32.wav", "f32.wav.s32", 32, 1, 2, false, true},
    {"f64.wav", "f64.wav.s32", 32, 1, 2, false, true},
    {"alaw.wav", "alaw.wav.s16", 16, 1, 4, true, false},
    {"mulaw.wav", "mulaw.wav.s16", 16, 1, 3, true, false},
    {"rf64.wav", "rf64.wav.s32", 16, 2, 1, false, false},
    {"s16.aiff", "s16.aiff.s32", 16, 3, 1, false, false},
    {"fl32.aifc", "fl32.aifc.s32", 32, 4, 2, false, true},
};

// The integers read_i32 must give: ffmpeg's 32-bit decode shifted down to the stream's width.
std::vector<int32_t> expected_i32(const Pcm_Row& r) {
    std::string bytes = media_test::read_file(fixture(r.i32_ref));
    std::vector<int32_t> v;
    if (r.g711) {
        // The G.711 references are already 16-bit values, so they are widened without a shift.
        for (int16_t x : media_test::raw_samples<int16_t>(bytes)) v.push_back(x);
    } else {
        // The reference holds each sample at the top of 32 bits. At 16 bits 0x12340000 >> 16 gives
        // 0x1234, at 24 bits the shift is 8, and at 32 it is 0. The shift is arithmetic, so
        // negative samples keep their sign.
        for (int32_t x : media_test::raw_samples<int32_t>(bytes)) v.push_back(x >> (32 - r.bits));
    }
    return v;
}

// Each file is opened once and read twice, first as integers and then, after a seek to the start,
// as floats, so the seek is tested along with both conversions.
TEST(AudioFile, PcmExactAgainstFfmpeg) {
    for (const Pcm_Row& r : pcm_rows) {
        SCOPED_TRACE(r.file);
        Error e;
        audio::Audio_Stream* s = open_file(fixture(r.file), &e);
        // An ASSERT, because s is null after a failed open and the next line dereferences it.
        ASSERT_EQ(e, Error::None) << audio::error_name(e);
        const audio::Audio_Info& in = s->info;
        EXPECT_EQ(in.rate, 44100u);
        EXPECT_EQ(in.channels, 2u);
        EXPECT_EQ(in.total_frames, 44100);
        EXPECT_TRUE(in.total_known);
        EXPECT_EQ(in.channel_mask, 3u);
        EXPECT_EQ(in.bits, r.bits);
        EXPECT_EQ(in.container, r.container);
        EXPECT_EQ(in.codec, r.codec);

        std::vector<int32_t> want = expected_i32(r);
        // 44100 frames of 2 channels make 88200 samples. Checking the reference first keeps an
        // empty or incomplete fixture from being taken for a decoding error.
        ASSERT_EQ(want.size(), 88200u);
        std::vector<int32_t> got = read_all<int32_t>(s, audio::stream_read_i32, &e);
        EXPECT_EQ(e, Error::End_Of_Stream);
        EXPECT_TRUE(got == want) << "read_i32 differs from ffmpeg's decode";

        // The integer pass left the stream at its end; without this seek the float pass would have
        // nothing to read.
        ASSERT_EQ(audio::stream_seek(s, 0), Error::None);
        std::vector<float> f = read_all<float>(s, audio::stream_read_f32, &e);
        EXPECT_EQ(e, Error::End_Of_Stream);
        // The float reference is found by name, the sound's file name with .f32 added, so a new
        // row needs that fixture as well as its i32_ref.
        std::vector<float> ref = media_test::raw_samples<float>(
            media_test::read_file(fixture(std::string(r.file) + ".f32")));
        EXPECT_TRUE(f == ref) << "read_f32 differs from ffmpeg's f32le";
        // Float files are left out because their want holds ffmpeg's conversion to integers, from
        // which the original floats can't be computed back exactly.
        if (!r.is_float) {
            // Exactly the integer over 2^(bits-1) (G.711: its 16-bit value over 32768).
            ASSERT_EQ(f.size(), want.size());
            // At 16 bits the scale is 32768, so 16384 must read as 0.5. The 1u matters at 32 bits,
            // where the shift is 31 and the result, 2147483648, doesn't fit a signed int.
            double scale = double(1u << (r.bits - 1));
            size_t bad = 0;
            // The division is done in double, which holds any 32-bit integer exactly, and dividing
            // by a power of two adds no error. The value is thus rounded once, in the cast to
            // float, and can be compared with !=. Counting the mismatches gives one failure
            // instead of one for each sample.
            for (size_t i = 0; i < f.size(); ++i) bad += f[i] != float(double(want[i]) / scale);
            EXPECT_EQ(bad, 0u);
        }
        audio::stream_destroy(s);
    }
}

// A file one byte short of its last frame gives every whole frame, then Truncated.
TEST(AudioFile, CutShortFiles) {
    for (const char* name : {"short.wav", "short.aiff"}) {
        SCOPED_TRACE(name);
        Error e;
        audio::Audio_Stream* s = open_file(fixture(name), &e);
        ASSERT_EQ(e, Error::None) << audio::error_name(e);
        // The open succeeds on a cut file, and the total already counts just the whole frames
        // present: one fewer than the 44100 of the full sound.
        EXPECT_EQ(s->info.total_frames, 44099);
        std::vector<int32_t> got = read_all<int32_t>(s, audio::stream_read_i32, &e);
        EXPECT_EQ(e, Error::Truncated) << audio::error_name(e);
        // Both cut files are held against the reference of s16.wav, so short.wav and short.aiff
        // must carry the same samples as that sound.
        std::vector<int32_t> want = expected_i32(pcm_rows[0]);
        // std::equal walks the length of got, so this check also keeps it inside want, which is
        // two samples longer.
        ASSERT_EQ(got.size(), 2u * 44099);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
        audio::stream_destroy(s);
    }
}

// Builds an ID3v2.3 tag of 10 + body bytes. The ninth literal byte is followed by char(body), the
// lowest byte of the tag's size. Size bytes carry 7 bits each, so body must stay within 0 to 127.
// The explicit length 9 is needed because the literal contains zero bytes.
std::string id3_tag(int body) {
    return std::string("ID3\x03\x00\x00\x00\x00\x00", 9) + char(body) +
           std::string(size_t(body), 'i');
}
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}
// Ten MPEG-1 layer III frames (128 kbit/s, 44.1 kHz: 417 bytes each).
std::string mpeg_frames() {
    // 4 header bytes and 413 zeros make the 417 bytes of a frame: 144 * 128000 / 44100 is 417.96,
    // rounded down when the padding bit is clear. With another length the next header would not
    // lie where the decoder looks for it.
    std::string f = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
    return repeat(f, 10);
}

// MPEG audio opens through its own decoder: ten frames of zero bits, silent.
TEST(AudioFile, MpegAudioDecodedHere) {
    const std::string bytes = mpeg_frames();
    Fake_Reader fr;
    fr.bytes = bytes;
    audio::Audio_Stream* s = nullptr;
    ASSERT_EQ(audiofile::open_source(fr.source(), base::heap_allocator(), &s), Error::None);
    EXPECT_EQ(s->info.codec, audio::Codec_Mp3);
    Error e;
    std::vector<float> got = read_all<float>(s, audio::stream_read_f32, &e);
    EXPECT_EQ(e, Error::End_Of_Stream) << audio::error_name(e);
    // An MPEG-1 layer III frame decodes to 1152 samples per channel, so ten stereo frames give
    // 23040 floats. The exact count also shows that no frame is dropped at the start or the end.
    EXPECT_EQ(got.size(), 2u * 10 * 1152);
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float v) { return v == 0; }));
    audio::stream_destroy(s);
    EXPECT_EQ(fr.releases, 1);
}

// Every refusal, with the source destroyed exactly once.
TEST(AudioFile, Refusals) {
    std::string rf64 = media_test::read_file(fixture("rf64.wav"));
    // Offset 12 is the first chunk after the RIFF-style head of id, size and WAVE. The check makes
    // sure the replace below renames the ds64 chunk; as the new name is also 4 bytes long, the
    // chunks after it stay where they were.
    ASSERT_EQ(rf64.substr(12, 4), "ds64");
    std::string rf64_without_ds64 = rf64;
    rf64_without_ds64.replace(12, 4, "junk");
    static const struct {
        const char* what;
        std::string bytes;
        Error want;
        bool fail_size = false;
    } rows[] = {
        {"empty file", "", Error::Not_Recognised},
        {"3-byte file", "RIF", Error::Not_Recognised},
        {"size unknown", "RIFF", Error::Io, true},
        {"RIFF without WAVE", std::string("RIFF\x20\x00\x00\x00WAVX", 12) + std::string(32, '\0'),
         Error::Not_Recognised},
        {"FORM of another type",
         std::string("FORM\x00\x00\x00\x20"
                     "8SVX",
                     12) +
             std::string(32, '\0'),
         Error::Not_Recognised},
        {"five ID3 tags before fLaC", repeat(id3_tag(3), 5) + "fLaC" + std::string(40, '\0'),
         Error::Not_Recognised},
        {"one ID3 tag before fLaC, no STREAMINFO", id3_tag(3) + "fLaC" + std::string(40, '\0'),
         Error::Bad_Header},
        // The footer flag adds 10 bytes whatever the version: the opener finds the "fLaC" the
        // probe found.
        {"ID3v2.3 with the footer flag before fLaC, no STREAMINFO",
         std::string("ID3\x03\x00\x10\x00\x00\x00\x02", 10) + "xx" + std::string(10, 'f') + "fLaC" +
             std::string(40, '\0'),
         Error::Bad_Header},
        {"fLaC, no STREAMINFO", "fLaC" + std::string(40, '\0'), Error::Bad_Header},
        {"Theora-only Ogg", media_test::read_file(fixture("theora.ogg")), Error::Unsupported_Codec},
        {"Ogg whose first page begins no stream", media_test::ogg_page(1, 0, 0, 0, {1}, "x"),
         Error::Unsupported_Codec},
        {"Ogg FLAC before a Vorbis stream",
         media_test::ogg_page(1, 0, 2, 0, {13},
                              "\x7f"
                              "FLAC" +
                                  std::string(8, '\0')) +
             media_test::ogg_page(2, 0, 2, 0, {30}, "\x01vorbis" + std::string(23, '\0')),
         Error::Unsupported_Codec},
        {"RF64 without ds64", rf64_without_ds64, Error::Bad_Header},
        {"AIFF-C ima4", media_test::read_file(fixture("ima4.aifc")), Error::Unsupported_Codec},
        {"Matroska cut after its magic", std::string("\x1A\x45\xDF\xA3\x01\x00", 6),
         Error::Not_Recognised},
        {"MP4 cut inside its ftyp box",
         std::string("\x00\x00\x00\x18"
                     "ftypM4A ",
                     12),
         Error::Not_Recognised},
        {"random bytes", "hello, this is not a sound", Error::Not_Recognised},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Fake_Reader fr;
        fr.bytes = r.bytes;
        fr.fail_size = r.fail_size;
        // A non-null value that is never dereferenced. Starting from nullptr, the check below
        // would pass even if open_source left *out untouched on failure.
        audio::Audio_Stream* s = reinterpret_cast<audio::Audio_Stream*>(1);
        EXPECT_EQ(audiofile::open_source(fr.source(), base::heap_allocator(), &s), r.want);
        EXPECT_EQ(s, nullptr);
        EXPECT_EQ(fr.releases, 1);
    }
}

// Fakes for the openers: each says which it is through the error it answers.
std::vector<std::string> calls;
// Which picks the name pushed on calls, and that name tells the openers apart, as they all return
// the same error. Md5_Mismatch serves as a marker: ProbeDispatch expects it whenever an opener
// ran, and a refusal by the probe itself gives another error. Like a real opener, the fake
// destroys the source and nulls *out.
template <int Which>
Error fake(audio::Source src, const base::Allocator&, audio::Audio_Stream** out) {
    static const char* const names[] = {"matroska", "mp4", "ogg", "flac", "mpeg", "system"};
    calls.push_back(names[Which]);
    audio::source_destroy(src);
    *out = nullptr;
    return Error::Md5_Mismatch;
}
// The initialisers are positional, so they must follow the field order of Openers, and the
// template numbers the order of names in fake. A field moved in the struct would make the tests
// report the wrong opener.
const audiofile::Openers fakes = {fake<0>, fake<1>, fake<2>, fake<3>, fake<4>, fake<5>, nullptr};

// Shows which opener the leading bytes select, without any decoding. The limit on ID3 tags is
// tested from both sides: id3_tag(2) is 12 bytes, so after four tags "fLaC" lies at offset 48 and
// goes to flac, while after five it lies at 60 and the source goes to mpeg.
TEST(AudioFile, ProbeDispatch) {
    static const struct {
        const char* what;
        std::string bytes;
        const char* opener;                 // "" when none is reached
        Error want = Error::Not_Recognised; // when none is reached
    } rows[] = {
        {"EBML", std::string("\x1A\x45\xDF\xA3\x93\x42\x82\x88", 8), "matroska"},
        {"EBML cut after three bytes", std::string("\x1A\x45\xDF\x00", 4), "mpeg"},
        // Picture bytes of an AVI can pass the frame-sync probe: its sound is the system
        // decoder's.
        {"RIFF AVI",
         std::string("RIFF\x00\x00\x00\x00"
                     "AVI LIST",
                     16),
         "", Error::Unsupported_Codec},
        {"RIFF with 8 bytes", "RIFFabcd", "mpeg"},
        {"RIFX", std::string("RIFX\x00\x00\x00\x00WAVE", 12), "mpeg"},
        {"FORM 8SVX",
         std::string("FORM\x00\x00\x00\x00"
                     "8SVX",
                     12),
         "mpeg"},
        {"OggS", std::string("OggS\x00\x02", 6), "ogg"},
        {"fLaC", std::string("fLaC\x80\x00\x00\x22", 8), "flac"},
        {"ftyp",
         std::string("\x00\x00\x00\x20"
                     "ftypisom",
                     12),
         "mp4"},
        {"ftyp with 7 bytes",
         std::string("\x00\x00\x00\x20"
                     "fty",
                     7),
         "mpeg"},
        {"one ID3 tag, fLaC", id3_tag(5) + "fLaC", "flac"},
        {"four ID3 tags, fLaC", repeat(id3_tag(2), 4) + "fLaC", "flac"},
        {"five ID3 tags, fLaC", repeat(id3_tag(2), 5) + "fLaC", "mpeg"},
        {"ID3 with a footer flag",
         std::string("ID3\x04\x00\x10\x00\x00\x00\x02", 10) + "xx" + std::string(10, 'f') + "fLaC",
         "flac"},
        {"ID3 then MPEG", id3_tag(4) + "\xFF\xFB\x90\x00", "mpeg"},
        {"a bare MPEG sync", std::string("\xFF\xFB\x90\x00\x00\x00", 6), "mpeg"},
        {"three bytes", "fLa", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // calls is shared by the tests of this file, so it is emptied before each row; otherwise
        // the count below would include earlier openers.
        calls.clear();
        Fake_Reader fr;
        fr.bytes = r.bytes;
        audio::Audio_Stream* s = nullptr;
        Error e = audiofile::open_source(fr.source(), base::heap_allocator(), &s, fakes);
        if (*r.opener) {
            EXPECT_EQ(e, Error::Md5_Mismatch);
            // Exactly one call: the probe must not try a second opener after the first fails. It
            // is an ASSERT because the next line indexes calls.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0], r.opener);
        } else {
            EXPECT_EQ(e, r.want);
            EXPECT_TRUE(calls.empty());
        }
        // Holds on both paths: the fake destroys the source when one ran, and open_source has to
        // do so when none did.
        EXPECT_EQ(fr.releases, 1);
    }
}

// A system decoder stand-in that makes a stream owning the copy it is given.
struct Fake_Stream : audio::Audio_Stream {
    // Owned until fake_stream_destroy, so a reader's release count shows whether the stream still
    // holds its reference.
    audio::Source source;
};
// The downcast holds because fake_stream_ops is set only on streams that fake_system made. The
// source goes first, as it lives inside the record that delete frees; the delete pairs with the
// new in fake_system, which doesn't use the allocator.
void fake_stream_destroy(audio::Audio_Stream* s) {
    auto* f = static_cast<Fake_Stream*>(s);
    audio::source_destroy(f->source);
    delete f;
}
// Only the destroy entry is filled. Tests that get such a stream may open and destroy it, but not
// read or seek it.
const audio::Audio_Stream_Ops fake_stream_ops = {nullptr, nullptr, nullptr, nullptr,
                                                 fake_stream_destroy};
// Set for each row of SystemFallback and read by fake_system to choose between success and
// failure.
bool system_works = true;
Error fake_system(audio::Source src, const base::Allocator&, audio::Audio_Stream** out) {
    calls.push_back("system");
    if (!system_works) {
        audio::source_destroy(src);
        // Corrupt is an error no row of SystemFallback expects, so it would show up if the system
        // decoder's error replaced the first one.
        return Error::Corrupt;
    }
    auto* f = new Fake_Stream;
    f->ops = &fake_stream_ops;
    f->source = src;
    *out = f;
    return Error::None;
}

TEST(AudioFile, SystemFallback) {
    // A copy of the table, so that only the system row is swapped. The first attempt still runs
    // the real openers, and their errors decide whether the fallback is tried.
    audiofile::Openers with_system = audiofile::builtin_openers();
    with_system.system = fake_system;
    // The fmt chunk claims 4 bytes, fewer than the 16 a WAVE format needs. That gives Bad_Header,
    // which is neither of the two errors that lead to the system decoder.
    std::string riff_bad_fmt =
        std::string("RIFF\x00\x00\x00\x00WAVEfmt \x04\x00\x00\x00\x01\x00\x02\x00", 24);
    // A known container with no sound this build decodes.
    std::string theora = media_test::read_file(fixture("theora.ogg"));
    std::string raw_avi = media_test::read_file(fixture("raw-bgr24.avi"));
    static const struct {
        const char* what;
        std::string bytes;
        bool system_ok;
        Error want;
        bool system_called;
    } rows[] = {
        {"unknown bytes, decoded by the system", "not a known sound at all", true, Error::None,
         true},
        {"unknown coding, decoded by the system", theora, true, Error::None, true},
        {"an AVI's sound is the system's, also where picture bytes look like MPEG frames", raw_avi,
         true, Error::None, true},
        {"the system fails too: the first error stands", "not a known sound at all", false,
         Error::Not_Recognised, true},
        {"the system fails on an unknown coding", theora, false, Error::Unsupported_Codec, true},
        {"a damaged header is not retried", riff_bad_fmt, true, Error::Bad_Header, false},
    };
    for (const auto& r : rows) {
        // Both kinds of source that qualify for the fallback go through every row; only the reader
        // can count its releases.
        for (bool reader : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + (reader ? ", reader" : ", memory"));
            calls.clear();
            system_works = r.system_ok;
            Fake_Reader fr;
            fr.bytes = r.bytes;
            audio::Source src =
                reader ? fr.source()
                       : audio::source_from_memory(r.bytes.data(), int64_t(r.bytes.size()));
            audio::Audio_Stream* s = nullptr;
            EXPECT_EQ(audiofile::open_with_system(src, base::heap_allocator(), &s, with_system),
                      r.want);
            EXPECT_EQ(calls.size(), r.system_called ? 1u : 0u);
            EXPECT_EQ(s != nullptr, r.want == Error::None);
            // On success the fake stream still holds the second reference, so the reader must not
            // be released yet, although the first opener has already given up its own. On failure
            // both references are gone by now.
            if (reader) { EXPECT_EQ(fr.releases, s ? 0 : 1); }
            audio::stream_destroy(s);
            if (reader) { EXPECT_EQ(fr.releases, 1) << "the shared reader is released once"; }
        }
    }
}

// A file source is never handed to the system decoder here: the player falls back by path.
TEST(AudioFile, FileSourceHasNoSystemFallback) {
    audiofile::Openers with_system = audiofile::builtin_openers();
    with_system.system = fake_system;
    calls.clear();
    audio::Source src;
    ASSERT_EQ(
        audio::source_from_stream(fixture("theora.ogg").c_str(), base::heap_allocator(), &src),
        Error::None);
    audio::Audio_Stream* s = nullptr;
    // The same Theora bytes do reach the system decoder in SystemFallback when they come from
    // memory or a reader, so the empty calls below is due to the source being a file.
    EXPECT_EQ(audiofile::open_with_system(src, base::heap_allocator(), &s, with_system),
              Error::Unsupported_Codec);
    EXPECT_TRUE(calls.empty());
    Fake_Reader fr;
    fr.bytes = "x";
    fr.fail_size = true;
    // One byte would be Not_Recognised, which leads to the fallback, but the failing size query
    // comes first and gives Io, which is returned as it is.
    EXPECT_EQ(audiofile::open_with_system(fr.source(), base::heap_allocator(), &s, with_system),
              Error::Io);
    EXPECT_EQ(fr.releases, 1);
}

} // namespace

// Ogg files go to the decoder of their first Opus or Vorbis stream (CELT music and SILK speech),
// however far past a stream of another coding its first page lies.
TEST(AudioFile, OggThroughOurDecoders) {
    // The first page begins a stream of an unknown coding, its {19} matching the 19 bytes of
    // payload. The 3,000,000 zeros after it contain no page at all, so the probe has to search
    // past them to find the Vorbis stream.
    const std::string far_vorbis =
        media_test::ogg_page(77, 0, 2, 0, {19}, "\x01unknown-codec-head") +
        std::string(3000000, '\0') + media_test::read_file(fixture("vorbis.ogg"));
    const struct {
        const char* what;
        std::string bytes;
        int codec;
    } rows[] = {
        {"opus-celt-mono-64.opus", media_test::read_file(fixture("opus-celt-mono-64.opus")),
         audio::Codec_Opus},
        {"opus-speech-16.opus", media_test::read_file(fixture("opus-speech-16.opus")),
         audio::Codec_Opus},
        {"a stream of another coding, 3 MB of zeros, then Vorbis", far_vorbis, audio::Codec_Vorbis},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        audio::Audio_Stream* s = nullptr;
        // No table is passed, so the sounds go through the builtin openers and are really decoded.
        ASSERT_EQ(audiofile::open_source(
                      audio::source_from_memory(r.bytes.data(), int64_t(r.bytes.size())),
                      base::heap_allocator(), &s),
                  Error::None);
        EXPECT_EQ(s->info.codec, r.codec);
        Error end;
        // Compares the samples decoded with the length announced at opening, so a total that is
        // off by one frame fails. The call also fills end, so it has to come before the check of
        // end below.
        EXPECT_EQ(int64_t(media_test::read_all_f32(s, 1000, &end).size()),
                  s->info.total_frames * s->info.channels);
        EXPECT_EQ(end, Error::End_Of_Stream);
        audio::stream_destroy(s);
    }
}
