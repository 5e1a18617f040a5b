// Decoded samples of files made by lame and ffmpeg (and of random valid streams for Layer I,
// mixed blocks and intensity stereo) against ffmpeg's float decoders within the
// full-accuracy limit of ISO/IEC 11172-4 (RMS of the difference below 2^-15 / sqrt(12) of full
// scale, no difference above 2^-14), with the length after gapless trimming and the frame count
// of ffprobe; then damaged streams: wrong CRC words, an impossible granule, a stream cut inside
// a frame or starting inside the bit reservoir, free format; seeks; the synthesis against the
// standard's formulas. Covers media/mp3/frame.cpp and
// media/mp3/layer3.cpp; fixtures in media/mp3/test/fixtures.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/mp3/dsp.h"
#include "media/mp3/mp3.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;

struct Decoded {
    std::vector<float> samples;
    Error end = Error::None;
    int64_t frame_count = 0;
    int64_t granules[4] = {}, mixed = 0;
};

// Every sample of the stream over bytes, read in odd-sized pieces; reject_crc as given.
Decoded decode(const std::string& bytes, bool reject_crc = false) {
    media_test::Opened o(mp3::open, bytes);
    Decoded d;
    EXPECT_EQ(o.error, Error::None) << audio::error_name(o.error);
    if (!o.stream) return d;
    auto* s = static_cast<mp3::Mp3_Stream*>(o.stream);
    s->reject_crc = reject_crc;
    d.samples = media_test::read_all_f32(o.stream, 1000, &d.end);
    d.frame_count = s->frame_count;
    for (int i = 0; i < 4; ++i) d.granules[i] = s->dec.granules[i];
    d.mixed = s->dec.mixed_granules;
    return d;
}

// The difference of two decodes within the full-accuracy limit.
void expect_accurate(const std::vector<float>& ours, const std::vector<float>& ref) {
    ASSERT_EQ(ours.size(), ref.size());
    ASSERT_FALSE(ref.empty());
    double sum = 0, worst = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        const double d = double(ours[i]) - double(ref[i]);
        sum += d * d;
        worst = std::max(worst, std::fabs(d));
    }
    EXPECT_LT(std::sqrt(sum / double(ref.size())), std::ldexp(1.0, -15) / std::sqrt(12.0));
    EXPECT_LE(worst, std::ldexp(1.0, -14));
}

std::vector<float> reference(const std::string& name) {
    return media_test::raw_samples<float>(media_test::read_file(fixture(name + ".f32")));
}

TEST(Mp3Decode, AgainstFfmpeg) {
    enum Path { Any, Short, Mixed };
    static const struct {
        const char* file;
        Path path; // a path the stream must take: short windows, mixed blocks
    } rows[] = {
        {"cbr32.mp3", Any},
        {"cbr128.mp3", Any},
        {"cbr320.mp3", Any},
        {"cbr128_notag.mp3", Any},
        {"vbr.mp3", Any},
        {"vbr_notag.mp3", Any},
        {"mono.mp3", Any},
        {"dual.mp3", Any},
        {"crc.mp3", Any},
        {"mpeg2.mp3", Any},
        {"mpeg25.mp3", Any},
        {"mpeg25_8k.mp3", Any},
        {"lavc.mp3", Any},
        {"lavc_noxing.mp3", Any},
        {"plucks.mp3", Short},
        {"speech.mp3", Short},
        {"speech16.mp3", Short},
        {"plucks12.mp3", Short},
        {"plucks24.mp3", Short},
        {"cbr48k.mp3", Any},
        {"long_vbr.mp3", Any},
        {"mixed.mp3", Mixed},
        {"intensity.mp3", Short},
        {"intensity_ms.mp3", Short},
        {"lsf_intensity.mp3", Short},
        {"layer1.mp1", Any},
        {"layer1_joint.mp1", Any},
        {"layer1_mono.mp1", Any},
        {"layer2.mp2", Any},
        {"layer2_32.mp2", Any},
        {"layer2_384.mp2", Any},
        {"layer2_48k.mp2", Any},
        {"layer2_32khz.mp2", Any},
        {"layer2_lsf.mp2", Any},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.file);
        Decoded d = decode(media_test::read_file(fixture(r.file)));
        EXPECT_EQ(d.end, Error::End_Of_Stream);
        expect_accurate(d.samples, reference(r.file));
        if (r.path == Short) { EXPECT_GT(d.granules[2], 0); }
        if (r.path == Mixed) { EXPECT_GT(d.mixed, 0); }
    }
}

// read_i32 gives the float samples times 2^23, rounded half away from zero and clamped.
TEST(Mp3Decode, IntegerReadsOfTheFloatSamples) {
    for (const char* file : {"cbr128.mp3", "mono.mp3", "layer2.mp2"}) {
        SCOPED_TRACE(file);
        const std::string bytes = media_test::read_file(fixture(file));
        const std::vector<float> f = decode(bytes).samples;
        media_test::Opened o(mp3::open, bytes);
        ASSERT_EQ(o.error, Error::None);
        const std::vector<int32_t> i = media_test::read_all_i32(o.stream, 777);
        ASSERT_EQ(i.size(), f.size());
        size_t bad = 0;
        for (size_t k = 0; k < f.size(); ++k) {
            const double want =
                std::clamp(std::round(double(f[k]) * 8388608.0), -8388608.0, 8388607.0);
            bad += i[k] != int32_t(want);
        }
        EXPECT_EQ(bad, 0u);
    }
}

// The frame count as ffprobe counts the packets (the info frame is none).
TEST(Mp3Decode, FrameCountsOfFfprobe) {
    for (const char* file : {"plucks.mp3", "speech.mp3", "layer2_lsf.mp2"}) {
        SCOPED_TRACE(file);
        const std::string count = media_test::read_file(fixture(std::string(file) + ".count"));
        Decoded d = decode(media_test::read_file(fixture(file)));
        EXPECT_EQ(d.frame_count, std::stoll(count));
    }
}

// The fast transforms against the standard's formulas in double precision: the 16-point DCT,
// and the synthesis filter (matrixing into the V vector, then the window D[i]) over a run of
// random subband blocks.
TEST(Mp3Decode, SynthesisAgainstTheFormulas) {
    mp3::tables_init();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    float in[32], out[32];
    for (int round = 0; round < 20; ++round) {
        for (float& v : in) v = u(rng);
        mp3::dct16(in, out);
        for (int n = 0; n < 16; ++n) {
            double want = 0;
            for (int k = 0; k < 16; ++k) want += in[k] * std::cos(n * (2 * k + 1) * M_PI / 32);
            EXPECT_NEAR(out[n], want, 1e-5) << n;
        }
    }
    std::vector<float> ring(2 * mp3::synth_ring, 0.0f);
    int pos = 0;
    std::vector<double> V(1024, 0.0); // newest first
    for (int block = 0; block < 40; ++block) {
        for (float& v : in) v = u(rng) * 0.1f;
        mp3::synth(ring.data(), &pos, in, out);
        V.insert(V.begin(), 64, 0.0);
        V.resize(1024);
        for (int i = 0; i < 64; ++i)
            for (int k = 0; k < 32; ++k)
                V[i] += in[k] * std::cos((16 + i) * (2 * k + 1) * M_PI / 64);
        for (int j = 0; j < 32; ++j) {
            double want = 0;
            for (int i = 0; i < 8; ++i)
                want += V[128 * i + j] * mp3::tables().synth_window[64 * i + j] +
                        V[128 * i + 96 + j] * mp3::tables().synth_window[64 * i + 32 + j];
            EXPECT_NEAR(out[j], want, 1e-5) << block << " " << j;
        }
    }
}

struct Span {
    int64_t offset, length;
    mp3::Mp3_Header h;
};

// The frames of a file without tags, header by header from the first.
std::vector<Span> frames_of(const std::string& b) {
    std::vector<Span> out;
    for (size_t at = 0; at + 4 <= b.size();) {
        mp3::Mp3_Header h;
        if (!mp3::header_parse(base::load_be32(reinterpret_cast<const uint8_t*>(b.data() + at)),
                               &h) ||
            h.frame_bytes == 0)
            break;
        out.push_back({int64_t(at), h.frame_bytes, h});
        at += size_t(h.frame_bytes);
    }
    return out;
}

std::vector<float> samples_of_frames(const std::vector<float>& s, int64_t from, int64_t to) {
    const int64_t per = 1152 * 2;
    return std::vector<float>(s.begin() + from * per,
                              s.begin() + std::min<int64_t>(to * per, int64_t(s.size())));
}

// Every CRC word lame wrote matches; wrong words change nothing as streams are opened, and
// with the reject option every frame is silent.
TEST(Mp3Decode, CrcWords) {
    const std::string file = media_test::read_file(fixture("crc.mp3"));
    std::vector<Span> spans = frames_of(file);
    ASSERT_GT(spans.size(), 50u);
    std::string bad = file;
    for (const Span& f : spans) {
        ASSERT_TRUE(f.h.has_crc);
        const auto* p = reinterpret_cast<const uint8_t*>(file.data() + f.offset);
        EXPECT_TRUE(mp3::crc_matches(p, f.length, (6 + 32) * 8)) << f.offset;
        bad[size_t(f.offset + 4)] ^= 0x5A;
    }
    Decoded good = decode(file), wrong = decode(bad), rejected = decode(bad, true);
    EXPECT_EQ(wrong.samples, good.samples);
    EXPECT_EQ(rejected.samples.size(), good.samples.size());
    EXPECT_TRUE(std::all_of(rejected.samples.begin(), rejected.samples.end(),
                            [](float v) { return v == 0; }));
}

// Layer I allocation 15 is forbidden: the subband is taken as not coded, and what follows (here
// bits that would be loud samples) is not read as samples.
TEST(Mp3Decode, LayerOneForbiddenAllocationIsSilent) {
    std::string f(384, char(0xAA)); // MPEG-1 Layer I, 384 kbit/s, 48 kHz, single channel
    const uint8_t head[4] = {0xFF, 0xFF, 0xC4, 0xC0};
    std::copy(head, head + 4, f.begin());
    // Subbands 0 and 1 allocate 15 (read as 16-bit samples they would fit the frame), the
    // other 30 nothing.
    f[4] = char(0xFF);
    std::fill(f.begin() + 5, f.begin() + 4 + 16, char(0));
    std::string stream;
    for (int i = 0; i < 6; ++i) stream += f;
    Decoded d = decode(stream);
    EXPECT_EQ(d.samples.size(), 6u * 384);
    EXPECT_TRUE(std::all_of(d.samples.begin(), d.samples.end(), [](float v) { return v == 0; }));
}

// A granule with big_values 289 makes its frame silent; its main data still feeds the
// reservoir of the next frame, and from the frame after that the sound is as before.
TEST(Mp3Decode, DamagedFrameIsSilentAndDecodingGoesOn) {
    const std::string file = media_test::read_file(fixture("cbr128_notag.mp3"));
    std::vector<Span> spans = frames_of(file);
    ASSERT_GT(spans.size(), 60u);
    const int k = 30;
    std::string bad = file;
    // MPEG-1 stereo side information: 20 bits, then part2_3_length (12) and big_values (9).
    const size_t at = size_t(spans[k].offset) + 4 + 4;
    bad[at] = char(289 >> 1);
    bad[at + 1] = char((uint8_t(bad[at + 1]) & 0x7F) | 0x80);
    Decoded good = decode(file), damaged = decode(bad);
    ASSERT_EQ(damaged.samples.size(), good.samples.size());
    EXPECT_EQ(damaged.end, Error::End_Of_Stream);
    std::vector<float> silent = samples_of_frames(damaged.samples, k, k + 1);
    EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float v) { return v == 0; }));
    std::vector<float> next = samples_of_frames(damaged.samples, k + 1, k + 2);
    EXPECT_TRUE(std::any_of(next.begin(), next.end(), [](float v) { return v != 0; }));
    EXPECT_EQ(samples_of_frames(damaged.samples, k + 2, int64_t(spans.size())),
              samples_of_frames(good.samples, k + 2, int64_t(spans.size())));
}

// A stream cut inside a frame: what comes before is decoded as before, the read ends cleanly.
TEST(Mp3Decode, CutInsideAFrame) {
    const std::string file = media_test::read_file(fixture("cbr128_notag.mp3"));
    std::vector<Span> spans = frames_of(file);
    const int k = 40;
    Decoded good = decode(file), cut = decode(file.substr(0, size_t(spans[k].offset + 200)));
    EXPECT_EQ(cut.end, Error::End_Of_Stream);
    ASSERT_GE(cut.samples.size(), size_t(k) * 2304);
    EXPECT_EQ(samples_of_frames(cut.samples, 0, k), samples_of_frames(good.samples, 0, k));
}

// A stream starting inside the reservoir: its first frame lacks main data and is silent; a few
// frames on (once the reservoir holds what the frames borrow), the sound is the uncut stream's.
TEST(Mp3Decode, StartInsideTheReservoir) {
    const std::string file = media_test::read_file(fixture("cbr128_notag.mp3"));
    std::vector<Span> spans = frames_of(file);
    int k = 10;
    while (k < int(spans.size()) && (uint8_t(file[size_t(spans[k].offset) + 4]) << 1 |
                                     uint8_t(file[size_t(spans[k].offset) + 5]) >> 7) == 0)
        ++k;
    ASSERT_LT(k, int(spans.size()) - 10) << "no frame borrows from the reservoir";
    Decoded good = decode(file), tail = decode(file.substr(size_t(spans[k].offset)));
    std::vector<float> first = samples_of_frames(tail.samples, 0, 1);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return v == 0; }));
    EXPECT_EQ(samples_of_frames(tail.samples, 4, int64_t(spans.size()) - k),
              samples_of_frames(good.samples, k + 4, int64_t(spans.size())));
}

// After a seek by the index, the samples are those of the decode from the start: the frames
// decoded ahead of the target fill the reservoir, the overlap and the synthesis ring.
TEST(Mp3Decode, SeeksGiveTheSamplesOfTheWholeDecode) {
    for (const char* file : {"long_vbr.mp3", "layer2.mp2"}) {
        SCOPED_TRACE(file);
        const std::string bytes = media_test::read_file(fixture(file));
        const std::vector<float> whole = decode(bytes).samples;
        media_test::Opened o(mp3::open, bytes);
        ASSERT_EQ(o.error, Error::None);
        const int64_t total = o.stream->info.total_frames;
        ASSERT_EQ(int64_t(whole.size()), 2 * total);
        for (int64_t at : {total / 2, int64_t(12345), total - 5000, int64_t(0), total / 3 + 7}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(at)), Error::None);
            std::vector<float> got(2 * 3000);
            int64_t n = 0;
            ASSERT_EQ(audio::stream_read_f32(o.stream, got.data(), int64_t(got.size()), &n),
                      Error::None);
            ASSERT_EQ(n, 3000);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin() + 2 * at));
        }
    }
}

// Free format: a 48 kHz stream whose frames are all 384 bytes, with every bitrate index set to
// 0, decodes as the constant-rate stream it was.
TEST(Mp3Decode, FreeFormat) {
    const std::string file = media_test::read_file(fixture("cbr48k.mp3"));
    std::vector<Span> spans = frames_of(file);
    ASSERT_GT(spans.size(), 50u);
    std::string free = file;
    for (const Span& f : spans) {
        ASSERT_EQ(f.length, 384);
        free[size_t(f.offset + 2)] = char(uint8_t(free[size_t(f.offset + 2)]) & 0x0F);
    }
    Decoded d = decode(free);
    expect_accurate(d.samples, reference("cbr48k.mp3"));
    EXPECT_EQ(d.samples, decode(file).samples);
}

} // namespace
