// Ogg Opus files made by opusenc, decoded through the Ogg Opus stream against opusdec: the final
// range of the range decoder after every packet, the float output (SNR of at least 100 dB),
// equal lengths after pre-skip and end trimming; SILK packets answer Unsupported_Codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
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
} celt_files[] = {
    {"opus-celt-st-96.opus", 2},       {"opus-celt-st-256.opus", 2},
    {"opus-celt-st-64-10ms.opus", 2},  {"opus-celt-st-24-5ms.opus", 2},
    {"opus-celt-st-12-2.5ms.opus", 2}, {"opus-celt-mono-64.opus", 1},
    {"opus-celt-mono-6-5ms.opus", 1},  {"opus-celt-mono-128-2.5ms.opus", 1},
};

// The last number of every line of opusdec's range file: the packet's final range.
std::vector<uint32_t> reference_ranges(const std::string& path) {
    std::vector<uint32_t> out;
    const std::string text = read_file(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        const size_t comma = line.rfind(", ");
        if (comma != std::string::npos) out.push_back(uint32_t(std::stoul(line.substr(comma + 2))));
        at = nl + 1;
    }
    return out;
}

TEST(OpusDecode, FinalRangesEqualOpusdec) {
    for (const auto& f : celt_files) {
        SCOPED_TRACE(f.name);
        Opened o(read_file(fixture(f.name)));
        ASSERT_EQ(o.error, Error::None);
        const std::vector<uint32_t> want = reference_ranges(fixture(std::string(f.name) + ".rng"));
        ASSERT_GT(want.size(), 10u);
        opus::Stream& s = o.s();
        opus::Packet_Context ctx{&s.head, s.decoders, s.scratch, s.pcm, s.gain};
        size_t n = 0, same = 0;
        for (;;) {
            std::string_view packet;
            int64_t granule = -1;
            bool last = false;
            if (ogg::next_packet(s.reader, &packet, &granule, &last) != Error::None) break;
            ASSERT_GT(opus::decode_packet(ctx, reinterpret_cast<const uint8_t*>(packet.data()),
                                          int64_t(packet.size())),
                      0);
            if (n < want.size() && s.decoders[0].final_range == want[n]) ++same;
            ++n;
        }
        EXPECT_EQ(n, want.size());
        EXPECT_EQ(same, want.size());
    }
}

TEST(OpusDecode, OutputMatchesOpusdec) {
    for (const auto& f : celt_files) {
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
        for (size_t i = 0; i < got.size(); ++i) {
            signal += double(want[i]) * want[i];
            noise += (double(got[i]) - want[i]) * (double(got[i]) - want[i]);
        }
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-30));
        std::printf("%s: SNR %.1f dB\n", f.name, snr);
        EXPECT_GE(snr, 100.0);
    }
}

TEST(OpusDecode, SilkPacketsAreNotDecodedYet) {
    Opened o(read_file(fixture("opus-speech-16.opus")));
    ASSERT_EQ(o.error, Error::None);
    Error end;
    const std::vector<float> got = media_test::read_all_f32(o.stream, 1000, &end);
    EXPECT_EQ(end, Error::Unsupported_Codec);
}

} // namespace
