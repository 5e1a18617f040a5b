// The Vorbis decoder below the stream: the inverse MDCT against its defining sum, the windows,
// and packet decoding on oggenc's packets (through the Ogg reader): priming, the sample counts
// of every block-size pair, header packets refused without touching the overlap, and a packet
// that ends inside its floors.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "media/ogg/ogg.h"
#include "media/test/media_test.h"
#include "media/vorbis/decode.h"

namespace {

using audio::Error;

// Checks the fast transform against the cosine sum computed directly in double precision. That
// costs n * n / 2 cosines, and the fixed seed makes a failure repeatable.
TEST(VorbisMdct, EqualsTheDefiningSum) {
    std::mt19937 rng(8);
    for (int64_t n : {64, 128, 256, 512, 2048}) {
        SCOPED_TRACE(n);
        vorbis::Vorbis_Mdct m;
        ASSERT_TRUE(vorbis::mdct_init(m, n, base::heap_allocator()));
        std::vector<float> x(static_cast<size_t>(n / 2)), out(static_cast<size_t>(n)),
            scratch(static_cast<size_t>(n));
        std::uniform_real_distribution<float> u(-1, 1);
        for (float& v : x) v = u(rng);
        vorbis::mdct_inverse(m, x.data(), out.data(), scratch.data());
        double worst = 0, peak = 0;
        for (int64_t i = 0; i < n; ++i) {
            double y = 0;
            for (int64_t k = 0; k < n / 2; ++k)
                y += double(x[size_t(k)]) *
                     std::cos(2 * std::numbers::pi / double(n) * (double(i) + 0.5 + double(n) / 4) *
                              (double(k) + 0.5));
            worst = std::max(worst, std::fabs(y - double(out[size_t(i)])));
            peak = std::max(peak, std::fabs(y));
        }
        // The bound is relative to the largest output and grows with log2(n), as rounding builds
        // up over the stages of a fast transform: 1.2e-5 of the peak for 64, 2.2e-5 for 2048.
        EXPECT_LT(worst, 2e-6 * peak * std::log2(double(n)));
        // The transform's symmetries.
        for (int64_t i = 0; i < n / 4; ++i) {
            // The first half is odd about its middle and the second half even, so n / 4 steps
            // cover all the outputs.
            EXPECT_NEAR(out[size_t(n / 2 - 1 - i)], -out[size_t(i)], 1e-4);
            EXPECT_NEAR(out[size_t(n - 1 - i)], out[size_t(n / 2 + i)], 1e-4);
        }
        vorbis::mdct_destroy(m, base::heap_allocator());
    }
}

// With one coefficient of 1 the output is the bare cosine, which pins the scale as well as the
// phase; the 16 is n / 4.
TEST(VorbisMdct, SingleCoefficientAndLargestTables) {
    vorbis::Vorbis_Mdct m;
    ASSERT_TRUE(vorbis::mdct_init(m, 64, base::heap_allocator()));
    std::vector<float> x(32, 0.0f), out(64), scratch(64);
    x[0] = 1;
    vorbis::mdct_inverse(m, x.data(), out.data(), scratch.data());
    for (int i = 0; i < 64; ++i)
        EXPECT_NEAR(out[size_t(i)], std::cos(2 * std::numbers::pi / 64 * (i + 0.5 + 16) * 0.5),
                    1e-6);
    vorbis::mdct_destroy(m, base::heap_allocator());
    ASSERT_TRUE(vorbis::mdct_init(m, 8192, base::heap_allocator()));
    EXPECT_EQ(m.quarter_n, 2048);
    // quarter_n is 2048, so indices have 11 bits and reversing 1 moves its bit to position 10,
    // which is 1024.
    EXPECT_EQ(m.bitrev[1], 1024); // an 11-bit reversal
    EXPECT_EQ(m.bitrev[2047], 2047);
    EXPECT_FLOAT_EQ(m.fft_twiddle[2 * 512], float(std::cos(-2 * std::numbers::pi * 512 / 2048)));
    vorbis::mdct_destroy(m, base::heap_allocator());
    EXPECT_EQ(m.twiddle, nullptr);
}

// The packets of an oggenc file, through the Ogg reader.
struct Packets {
    std::string bytes;
    std::vector<std::string> list;
    // The source reads from the bytes member, which is initialised before the body runs. If
    // probing fails the list stays empty, so tests that index it check its size first or rely on
    // the fixture being readable.
    explicit Packets(const std::string& name)
        : bytes(media_test::read_file(media_test::fixture(name))) {
        audio::Source src = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
        auto* r = new ogg::Reader;
        ogg::reader_init(*r, src, base::heap_allocator());
        ogg::Stream_Info info[ogg::max_streams];
        int count = 0;
        if (ogg::streams_probe(*r, info, &count) == Error::None && count > 0) {
            // Only the first stream found is read, from its own offset. The loop ends at any
            // status other than None, and each packet is copied into the list.
            ogg::reader_restart(*r, info[0].serial, info[0].offset);
            std::string_view p;
            int64_t g;
            bool last;
            while (ogg::next_packet(*r, &p, &g, &last) == Error::None) list.emplace_back(p);
        }
        ogg::reader_destroy(*r);
        delete r;
    }
};

const uint8_t* u8p(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A decoder made ready from the file's headers: packet 0 is the identification and packet 2 the
// setup, so audio starts at packet 3. The identification must be parsed first because parse_setup
// uses its channels and block sizes. EXPECT is used since a constructor cannot hold ASSERT.
struct Decoder {
    vorbis::Vorbis_Decoder* d = new vorbis::Vorbis_Decoder;
    explicit Decoder(const Packets& p) {
        EXPECT_EQ(vorbis::parse_ident(u8p(p.list[0]), int64_t(p.list[0].size()), &d->ident),
                  Error::None);
        EXPECT_EQ(vorbis::parse_setup(u8p(p.list[2]), int64_t(p.list[2].size()), d->ident, d->setup,
                                      d->allocator),
                  Error::None);
        EXPECT_TRUE(vorbis::alloc_buffers(*d));
    }
    ~Decoder() {
        vorbis::decoder_release(*d);
        delete d;
    }
    Error decode(const std::string& packet, int64_t* n) {
        return vorbis::decode_packet(*d, u8p(packet), int64_t(packet.size()), n);
    }
};

TEST(VorbisDecode, Windows) {
    Packets p("vorbis-stereo-44k-q5.ogg");
    ASSERT_GT(p.list.size(), 3u);
    Decoder dec(p);
    const vorbis::Vorbis_Decoder& d = *dec.d;
    // Half-block lengths, and where the short slope starts inside a long half. Blocks of 256 and
    // 2048 would give s = 128, l = 1024 and flat = 448: 448 zeros, 128 rising values, then 448
    // ones.
    const int64_t s = d.ident.blocksize_0 / 2, l = d.ident.blocksize_1 / 2, flat = l / 2 - s / 2;
    for (int64_t i = 0; i < s; ++i) {
        double w = std::sin((i + 0.5) / double(s) * std::numbers::pi / 2);
        EXPECT_NEAR(d.rise[0][i], std::sin(std::numbers::pi / 2 * w * w), 1e-6) << i;
        // The falling windows are the rising ones mirrored, and set 1 holds the short slope set
        // into a long half.
        EXPECT_EQ(d.fall[0][i], d.rise[0][s - 1 - i]);
        EXPECT_EQ(d.rise[1][flat + i], d.rise[0][i]);
    }
    for (int64_t i = 0; i < l; ++i) {
        if (i < flat || i >= flat + s) { EXPECT_EQ(d.rise[1][i], i < flat ? 0.0f : 1.0f) << i; }
        EXPECT_EQ(d.fall[1][i], d.rise[1][l - 1 - i]);
        EXPECT_EQ(d.fall[2][i], d.rise[2][l - 1 - i]);
    }
    // The slopes are power-complementary, so overlapped halves add back to one.
    for (int64_t i = 0; i < l; ++i)
        EXPECT_NEAR(d.rise[2][i] * d.rise[2][i] + d.fall[2][i] * d.fall[2][i], 1.0, 1e-6);
}

TEST(VorbisDecode, PacketSampleCounts) {
    Packets p("vorbis-stereo-44k-q5.ogg");
    Decoder dec(p);
    int64_t previous = 0, pairs[2][2] = {};
    for (size_t i = 3; i < p.list.size(); ++i) {
        SCOPED_TRACE(i);
        int64_t size = vorbis::packet_samples(*dec.d, u8p(p.list[i]), int64_t(p.list[i].size()));
        int64_t n = -1;
        ASSERT_EQ(dec.decode(p.list[i], &n), Error::None);
        // The first packet has nothing to overlap with and yields no samples. After that each
        // packet gives a quarter of both blocks: 256 followed by 2048 makes 64 + 512 = 576.
        EXPECT_EQ(n, previous ? previous / 4 + size / 4 : 0);
        // Rows stand for the previous block and columns for the current one, with index 1 for a
        // long block.
        if (previous) ++pairs[previous == 2048][size == 2048];
        previous = size;
    }
    // The file has every pair of block sizes.
    for (auto& row : pairs)
        for (int64_t count : row) EXPECT_GT(count, 0);
    // Header packets and missing modes are refused.
    int64_t n = 7;
    EXPECT_EQ(vorbis::packet_samples(*dec.d, u8p(p.list[2]), int64_t(p.list[2].size())), 0);
    EXPECT_EQ(dec.decode(p.list[0], &n), Error::Corrupt);
    // n was 7 before the call, so this shows that a refused packet still sets the count to 0.
    EXPECT_EQ(n, 0);
}

// A header packet between two audio packets leaves the overlap as it was: the next packet
// decodes to the same samples as without it.
TEST(VorbisDecode, HeaderPacketLeavesStateAlone) {
    Packets p("vorbis-mono-8k-q5.ogg");
    ASSERT_GT(p.list.size(), 8u);
    // Both decoders get the same audio packets, and only b is also given the header packet. Since
    // the arithmetic is identical, the samples are compared exactly.
    Decoder a(p), b(p);
    int64_t n = 0, m = 0;
    for (size_t i = 3; i < 7; ++i) {
        ASSERT_EQ(a.decode(p.list[i], &n), Error::None);
        ASSERT_EQ(b.decode(p.list[i], &m), Error::None);
    }
    EXPECT_EQ(b.decode(p.list[1], &m), Error::Corrupt);
    ASSERT_EQ(a.decode(p.list[7], &n), Error::None);
    ASSERT_EQ(b.decode(p.list[7], &m), Error::None);
    ASSERT_EQ(n, m);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(a.d->output[i], b.d->output[i]) << i;
}

// A packet cut inside its first floor still completes the previous block: its tail faded by
// the falling window, the new block silent.
TEST(VorbisDecode, PacketEndingInsideItsFloors) {
    Packets p("vorbis-mono-8k-q5.ogg");
    Decoder dec(p);
    int64_t n = 0;
    for (size_t i = 3; i < 9; ++i) ASSERT_EQ(dec.decode(p.list[i], &n), Error::None);
    const vorbis::Vorbis_Decoder& d = *dec.d;
    // The previous size and the second half of the current block are copied now, because decoding
    // the cut packet moves the decoder on to a new block.
    const int64_t prev = d.previous_size;
    std::vector<float> tail(d.blocks[d.current_block] + prev / 2, d.blocks[d.current_block] + prev);
    // One byte is enough to choose the mode, as the nonzero packet_samples below confirms, but the
    // floors run out of bits.
    std::string cut = p.list[9].substr(0, 1);
    int64_t size = vorbis::packet_samples(d, u8p(cut), 1);
    ASSERT_GT(size, 0);
    ASSERT_EQ(dec.decode(cut, &n), Error::None);
    ASSERT_EQ(n, prev / 4 + size / 4);
    // Set 0 follows a short block, 2 joins two long ones, and 1 leads from a long block to a short
    // one.
    const float* fall = d.fall[prev == d.ident.blocksize_0 ? 0 : size == prev ? 2 : 1];
    for (int64_t i = 0; i < n; ++i) {
        // Only prev / 2 samples of the old block remain. When a long block follows a short one, n
        // goes beyond them, and there the silent new block must give exact zeros.
        float want = i < prev / 2 ? tail[size_t(i)] * fall[i] : 0.0f;
        ASSERT_EQ(d.output[i], want) << i;
    }
}

} // namespace
