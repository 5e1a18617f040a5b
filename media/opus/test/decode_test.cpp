// Ogg Opus files made by opusenc (CELT, SILK and hybrid, mono, stereo and 5.1), decoded through
// the Ogg Opus stream against opusdec: the final range of the range decoder after every packet,
// the float output (SNR of at least 95 dB, SILK-only sample for sample), equal lengths after
// pre-skip and end trimming; seeks with pre-roll, integer reads and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "media/opus/opus.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::fixture;
using media_test::read_file;

struct Opened : media_test::Opened {
    explicit Opened(std::string bytes) : media_test::Opened(opus::open_source, std::move(bytes)) {}
    opus::Stream& s() { return *static_cast<opus::Stream*>(stream); }
};

const struct {
    const char* name;
    int channels;
    bool ranges = true; // opusdec's final ranges are there
} files[] = {
    {"opus-celt-st-96.opus", 2},       {"opus-celt-st-256.opus", 2},
    {"opus-celt-st-64-10ms.opus", 2},  {"opus-celt-st-24-5ms.opus", 2},
    {"opus-celt-st-12-2.5ms.opus", 2}, {"opus-celt-mono-64.opus", 1},
    {"opus-celt-mono-6-5ms.opus", 1},  {"opus-celt-mono-128-2.5ms.opus", 1},
    {"opus-celt-51.opus", 6},          {"opus-silk-nb-6.opus", 1},
    {"opus-silk-mb-12.opus", 1},       {"opus-silk-wb-16.opus", 1},
    {"opus-silk-wb-20-60ms.opus", 1},  {"opus-silk-st-24-40ms.opus", 2},
    {"opus-silk-st-wb-20.opus", 2},    {"opus-hybrid-32.opus", 1},
    {"opus-hybrid-st-48.opus", 2},     {"opus-celt-71.opus", 8},
    {"opus-switch-40.opus", 2},        {"opus-family255.opus", 4, false},
    {"opus-chain.opus", 2, false}, // two files one after the other: both links play
};

// opusdec's raw output of a family-1 file is in Vorbis order; ours is in WAVE order.
int reference_channel(int channels, int j) {
    static const int wave_from_vorbis[9][8] = {{},
                                               {0},
                                               {0, 1},
                                               {0, 2, 1},
                                               {0, 1, 2, 3},
                                               {0, 2, 1, 3, 4},
                                               {0, 2, 1, 5, 3, 4},
                                               {0, 2, 1, 6, 5, 3, 4},
                                               {0, 2, 1, 7, 5, 6, 3, 4}};
    return wave_from_vorbis[channels][j];
}

// Per line of opusdec's range file (one packet), the final range of each elementary stream: the
// last number of each "[[...], ..., range]" group.
std::vector<std::vector<uint32_t>> reference_ranges(const std::string& path) {
    std::vector<std::vector<uint32_t>> out;
    const std::string text = read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        std::vector<uint32_t> streams;
        for (size_t close = line.find(']'); close != std::string::npos;
             close = line.find(']', close + 1)) {
            // A group ends the line or is followed by the next group.
            if (close + 1 != line.size() && line.compare(close + 1, 4, ", [[") != 0) continue;
            const size_t comma = line.rfind(", ", close);
            streams.push_back(uint32_t(std::stoul(line.substr(comma + 2, close - comma - 2))));
        }
        if (!streams.empty()) out.push_back(streams);
        at = nl + 1;
    }
    return out;
}

TEST(OpusDecode, FinalRangesEqualOpusdec) {
    for (const auto& f : files) {
        if (!f.ranges) continue;
        SCOPED_TRACE(f.name);
        Opened o(read_file(fixture(f.name)));
        ASSERT_EQ(o.error, Error::None);
        const std::vector<std::vector<uint32_t>> want =
            reference_ranges(fixture(std::string(f.name) + ".rng"));
        ASSERT_GT(want.size(), 10u);
        opus::Stream& s = o.s();
        opus::Packet_Context ctx = opus::context(s.dec);
        size_t n = 0, same = 0;
        for (;;) {
            std::string_view packet;
            int64_t granule = -1;
            bool last = false;
            if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) break;
            ASSERT_GT(opus::decode_packet(ctx, reinterpret_cast<const uint8_t*>(packet.data()),
                                          int64_t(packet.size())),
                      0);
            bool equal = n < want.size() && int64_t(want[n].size()) == s.dec.decoder_count;
            for (int64_t k = 0; equal && k < s.dec.decoder_count; ++k)
                equal = s.dec.decoders[k].final_range == want[n][size_t(k)];
            same += equal;
            ++n;
        }
        EXPECT_EQ(n, want.size());
        EXPECT_EQ(same, want.size());
    }
}

TEST(OpusDecode, OutputMatchesOpusdec) {
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Opened o(read_file(fixture(f.name)));
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.stream->info.channels, uint32_t(f.channels));
        EXPECT_EQ(o.stream->info.rate, 48000u);
        Error end;
        const std::vector<float> got = media_test::read_all_f32(o.stream, 1000, &end);
        EXPECT_EQ(end, Error::End_Of_Stream);
        const std::vector<float> want =
            media_test::raw_samples<float>(read_file(fixture(std::string(f.name) + ".f32")));
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(o.stream->info.total_known);
        EXPECT_EQ(o.stream->info.total_frames * f.channels, int64_t(got.size()));
        double signal = 0, noise = 0;
        const int ch = f.channels;
        for (size_t i = 0; i < got.size(); ++i) {
            const double w =
                want[i - i % size_t(ch) + size_t(reference_channel(ch, int(i % size_t(ch))))];
            signal += w * w;
            noise += (double(got[i]) - w) * (double(got[i]) - w);
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        std::printf("%s: SNR %.1f dB\n", f.name, snr);
        // The inverse MDCT adds the pi / (4 N) of its turns in small-angle form: 2.5 ms frames
        // stay some 99 dB from opusdec's exact turns, longer frames well above 100 dB.
        EXPECT_GE(snr, 95.0);
    }
}

// SILK-only files follow the integer steps of the standard: the same samples as opusdec.
TEST(OpusDecode, SilkOnlyIsSampleExact) {
    for (const char* name : {"opus-silk-nb-6.opus", "opus-silk-mb-12.opus", "opus-silk-wb-16.opus",
                             "opus-silk-st-wb-20.opus"}) {
        SCOPED_TRACE(name);
        Opened o(read_file(fixture(name)));
        ASSERT_EQ(o.error, Error::None);
        const std::vector<float> got = media_test::read_all_f32(o.stream, 1000);
        const std::vector<float> want =
            media_test::raw_samples<float>(read_file(fixture(std::string(name) + ".f32")));
        ASSERT_EQ(got.size(), want.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.size(); ++i) differ += got[i] != want[i];
        EXPECT_EQ(differ, 0u);
    }
}

} // namespace

namespace {

// The file with an empty packet on every audio page that holds whole packets only: the first
// packet on odd pages, the second on even ones (an empty packet is silence as long as the one
// before it, so landing on such a page must count it as its decode plays it).
std::string with_empty_packets(const std::string& file) {
    std::string out;
    for (size_t at = 0; at + 27 <= file.size();) {
        const size_t n = uint8_t(file[at + 26]), body = at + 27 + n;
        std::vector<uint8_t> lacing(file.begin() + long(at + 27), file.begin() + long(body));
        size_t size = 0;
        for (uint8_t v : lacing) size += v;
        const uint8_t flags = uint8_t(file[at + 5]);
        uint32_t seq = 0;
        for (int i = 3; i >= 0; --i) seq = seq << 8 | uint8_t(file[at + 18 + size_t(i)]);
        std::vector<std::string> packets;
        std::string packet;
        for (size_t i = 0, b = body; i < n; b += lacing[i], ++i) {
            packet += file.substr(b, lacing[i]);
            if (lacing[i] < 255) packets.push_back(std::exchange(packet, {}));
        }
        if (seq < 2 || flags != 0 || packets.size() < 3 || lacing.back() == 255) {
            out += file.substr(at, 27 + n + size);
        } else {
            packets[seq % 2 ? 0 : 1].clear();
            std::vector<uint8_t> laced;
            std::string joined;
            for (const std::string& p : packets) {
                laced.insert(laced.end(), p.size() / 255, 255);
                laced.push_back(uint8_t(p.size() % 255));
                joined += p;
            }
            uint32_t serial = 0;
            int64_t granule = 0;
            for (int i = 3; i >= 0; --i) serial = serial << 8 | uint8_t(file[at + 14 + size_t(i)]);
            for (int i = 7; i >= 0; --i) granule = granule << 8 | uint8_t(file[at + 6 + size_t(i)]);
            out += media_test::ogg_page(serial, seq, flags, granule, laced, joined);
        }
        at = body + size;
    }
    return out;
}

// Seeks land on the sample a continuous decode has there: from the data start (within 80 ms of
// the start, bit for bit) or after a bisection with 80 ms of pre-roll (within a small error that
// the pre-roll leaves); past the end is refused, the end itself reads End_Of_Stream.
TEST(OpusStream, SeeksLandOnTheContinuousSamples) {
    const std::string clean = read_file(fixture("opus-celt-st-96.opus"));
    for (const auto& [what, bytes] :
         {std::pair{"clean", clean}, {"empty packets", with_empty_packets(clean)}}) {
        SCOPED_TRACE(what);
        Opened o(bytes);
        ASSERT_EQ(o.error, Error::None);
        const int64_t total = o.stream->info.total_frames;
        const std::vector<float> all = media_test::read_all_f32(o.stream, 4096);
        ASSERT_EQ(int64_t(all.size()), 2 * total);
        std::vector<int64_t> targets = {0, 1000, total - 1, total - 3000};
        uint32_t seed = 1;
        for (int i = 0; i < 20; ++i) {
            seed = seed * 1664525u + 1013904223u;
            targets.push_back(int64_t(seed % uint32_t(total)));
        }
        for (int64_t t : targets) {
            SCOPED_TRACE(t);
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(t)), Error::None);
            EXPECT_EQ(audio::stream_position(o.stream), t);
            std::vector<float> got(2 * 2000);
            int64_t frames = 0;
            ASSERT_EQ(audio::stream_read_f32(o.stream, got.data(), int64_t(got.size()), &frames),
                      Error::None);
            EXPECT_EQ(frames, std::min<int64_t>(2000, total - t));
            double worst = 0;
            for (int64_t i = 0; i < 2 * frames; ++i)
                worst = std::max(worst, std::fabs(double(got[size_t(i)]) - all[size_t(2 * t + i)]));
            if (t + 312 <= opus::seek_preroll) EXPECT_EQ(worst, 0.0);
            else EXPECT_LT(worst, 2e-3);
        }
        EXPECT_EQ(audio::stream_seek(o.stream, uint64_t(total + 1)), Error::Seek_Out_Of_Range);
        ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(total)), Error::None);
        float buf[64];
        int64_t frames = 1;
        EXPECT_EQ(audio::stream_read_f32(o.stream, buf, 64, &frames), Error::End_Of_Stream);
        EXPECT_EQ(frames, 0);
    }
}

TEST(OpusStream, IntegerReadsAndRefusals) {
    Opened o(read_file(fixture("opus-celt-mono-64.opus")));
    ASSERT_EQ(o.error, Error::None);
    const std::vector<float> f = media_test::read_all_f32(o.stream, 777);
    ASSERT_EQ(audio::stream_seek(o.stream, 0), Error::None);
    const std::vector<int32_t> i = media_test::read_all_i32(o.stream, 1234);
    ASSERT_EQ(f.size(), i.size());
    for (size_t k = 0; k < f.size(); ++k)
        ASSERT_EQ(i[k], int32_t(std::lround(std::clamp(f[k] * 8388608.0, -8388608.0, 8388607.0))));
    EXPECT_EQ(o.stream->info.bits, 24u);
    const std::string good = read_file(fixture("opus-celt-mono-64.opus"));
    const media_test::Refusal_Row rows[] = {
        {"empty", "", Error::Not_Recognised},
        {"cut in the header page", good.substr(0, 40), Error::Truncated},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Opened bad(r.bytes);
        EXPECT_EQ(bad.error, r.want) << audio::error_name(bad.error);
        EXPECT_EQ(bad.stream, nullptr);
    }
}

} // namespace

namespace {

TEST(OpusStream, ChannelLayouts) {
    const struct {
        const char* name;
        uint32_t channels, mask;
    } rows[] = {{"opus-celt-mono-64.opus", 1, 4},
                {"opus-celt-st-96.opus", 2, 3},
                {"opus-celt-51.opus", 6, 63},
                {"opus-celt-71.opus", 8, 1599},
                {"opus-family255.opus", 4, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        Opened o(read_file(fixture(r.name)));
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.stream->info.channels, r.channels);
        EXPECT_EQ(o.stream->info.channel_mask, r.mask);
        EXPECT_EQ(o.stream->info.codec, audio::Codec_Opus);
    }
}

// A lost frame is silence, not an error: empty frames decode to zeros of their duration.
TEST(OpusStream, EmptyFramesAreSilence) {
    Opened o(read_file(fixture("opus-celt-st-96.opus")));
    ASSERT_EQ(o.error, Error::None);
    opus::Stream& s = o.s();
    opus::Packet_Context ctx = opus::context(s.dec);
    const uint8_t empty[1] = {31 << 3 | 4}; // a 20 ms stereo CELT frame of no bytes
    ASSERT_EQ(opus::decode_packet(ctx, empty, 1), 960);
    for (int i = 0; i < 2 * 960; ++i) ASSERT_EQ(s.dec.pcm[i], 0.0f);
    const uint8_t two_empty[2] = {31 << 3 | 4 | 3, 2}; // code 3: two frames of no bytes
    EXPECT_EQ(opus::decode_packet(ctx, two_empty, 2), 1920);
}

// Lost pages (one cut out, one whose checksum fails) keep their time as silence, measured by
// the granules: the length is opusdec's of the whole file (so the end trim still applies), the
// samples before the loss are opusdec's, the lost stretch is zeros, and the damage is reported
// where it begins.
TEST(OpusStream, LostPagesPlayAsSilence) {
    const std::string whole = read_file(fixture("opus-celt-st-96.opus"));
    const std::vector<float> want =
        media_test::raw_samples<float>(read_file(fixture("opus-celt-st-96.opus.f32")));
    // The page lost is the third from the end: the page after it is not the last, whose
    // granule is the end trim's and does not tell where its packets start.
    std::vector<size_t> pages;
    for (size_t at = whole.find("OggS"); at != std::string::npos; at = whole.find("OggS", at + 4))
        pages.push_back(at);
    ASSERT_GE(pages.size(), 6u);
    const size_t before = pages[pages.size() - 4], page = pages[pages.size() - 3],
                 next = pages[pages.size() - 2];
    auto granule = [&](size_t at) {
        int64_t g = 0;
        for (int i = 7; i >= 0; --i) g = g << 8 | uint8_t(whole[at + 6 + size_t(i)]);
        return g;
    };
    const int64_t pre_skip = 312, lost_from = granule(before) - pre_skip;
    const int64_t lost = granule(page) - granule(before);
    std::string erased = whole, broken = whole;
    erased.erase(page, next - page);
    broken[page + (next - page) / 2] ^= 0x40;
    for (const auto& [what, bytes] : {std::pair{"page cut out", erased}, {"checksum", broken}}) {
        SCOPED_TRACE(what);
        Opened o(bytes);
        ASSERT_EQ(o.error, Error::None);
        ASSERT_EQ(o.s().dec.head.pre_skip, pre_skip);
        Error end;
        const std::vector<float> got = media_test::read_all_f32(o.stream, 1000, &end);
        EXPECT_EQ(end, Error::End_Of_Stream);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(o.stream->damage.count, 1);
        EXPECT_EQ(o.stream->damage.first, lost_from);
        double signal = 0, noise = 0;
        for (size_t i = 0; i < size_t(2 * lost_from); ++i) {
            signal += double(want[i]) * want[i];
            noise += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        }
        EXPECT_GE(10 * std::log10(signal / std::max(noise, 1e-30)), 100.0);
        int64_t zeros = 0;
        for (size_t i = size_t(2 * lost_from); i < size_t(2 * (lost_from + lost)); ++i)
            zeros += got[i] == 0.0f;
        EXPECT_EQ(zeros, 2 * lost);
        // Past the loss the music is back (not silence or shifted noise): within 1 dB of the
        // energy opusdec gives for the last half second.
        double e_got = 0, e_want = 0;
        for (size_t i = got.size() - 48000; i < got.size(); ++i) {
            e_got += double(got[i]) * got[i];
            e_want += double(want[i]) * want[i];
        }
        EXPECT_NEAR(10 * std::log10(e_got / e_want), 0.0, 1.0);
    }
}

} // namespace

namespace {

// The head's output gain (1/256 dB) scales every sample; a gain of 0 leaves them as decoded.
TEST(OpusStream, OutputGain) {
    Opened o(read_file(fixture("opus-celt-mono-64.opus")));
    ASSERT_EQ(o.error, Error::None);
    std::string_view packet;
    int64_t granule = -1;
    bool last = false;
    ASSERT_EQ(ogg::next_packet(o.s().reader, &packet, &granule, &last), Error::None);
    const std::string bytes(packet);
    std::vector<float> out[2];
    for (int64_t gain : {0, 256}) {
        opus::Packets p;
        p.head.channels = 1;
        p.head.stream_count = 1;
        p.head.output_gain = gain;
        ASSERT_EQ(opus::packets_init(p, base::heap_allocator()), Error::None);
        EXPECT_EQ(p.gain, gain == 0 ? 1.0f : float(std::pow(10.0, 256.0 / 5120.0)));
        opus::Packet_Context ctx = opus::context(p);
        const int64_t n = opus::decode_packet(ctx, reinterpret_cast<const uint8_t*>(bytes.data()),
                                              int64_t(bytes.size()));
        ASSERT_EQ(n, 960);
        out[gain != 0].assign(p.pcm, p.pcm + n);
        opus::packets_free(p);
    }
    double peak = 0;
    for (size_t i = 0; i < out[0].size(); ++i) {
        EXPECT_FLOAT_EQ(out[1][i], out[0][i] * float(std::pow(10.0, 256.0 / 5120.0)));
        peak = std::max(peak, std::fabs(double(out[0][i])));
    }
    EXPECT_GT(peak, 0.01);
}

} // namespace

namespace {

// The multistream loop: every elementary packet but the last self-delimited; a packet that ends
// early is refused whole; 120 ms of stereo fills the scratch buffer exactly.
TEST(OpusStream, MultistreamPackets) {
    opus::Packets p;
    p.head.channels = 3;
    p.head.mapping_family = 255;
    p.head.stream_count = 3;
    p.head.coupled_count = 0;
    for (int i = 0; i < 3; ++i) p.head.mapping[i] = uint8_t(i);
    ASSERT_EQ(opus::packets_init(p, base::heap_allocator()), Error::None);
    opus::Packet_Context ctx = opus::context(p);
    const uint8_t toc = 31 << 3; // 20 ms mono CELT
    // Two self-delimited frames of 0 bytes, then the last stream's frame of no bytes.
    const uint8_t three[5] = {toc, 0, toc, 0, toc};
    EXPECT_EQ(opus::decode_packet(ctx, three, 5), 960);
    EXPECT_EQ(opus::decode_packet(ctx, three, 4), 0); // ends after the second stream
    // Stream 1 of 2.5 ms frames: only the shorter duration of the streams counts.
    const uint8_t mixed[5] = {toc, 0, 16 << 3, 0, toc};
    EXPECT_EQ(opus::decode_packet(ctx, mixed, 5), 120);
    opus::packets_free(p);

    opus::Packets st;
    st.head.channels = 2;
    st.head.stream_count = 1;
    st.head.coupled_count = 1;
    st.head.mapping[1] = 1;
    ASSERT_EQ(opus::packets_init(st, base::heap_allocator()), Error::None);
    opus::Packet_Context sctx = opus::context(st);
    const uint8_t full[2] = {16 << 3 | 4 | 3, 48}; // 48 stereo frames of 2.5 ms, no bytes each
    EXPECT_EQ(opus::decode_packet(sctx, full, 2), 5760);
    opus::packets_free(st);
}

} // namespace
