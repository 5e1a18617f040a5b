// Ogg Vorbis files made by oggenc at qualities -1 to 10 in mono, stereo and 5.1, read against
// oggdec: equal sample counts, every sample within 1e-4 (RMS 3e-5), channels in WAVE order,
// sample-exact seeks (also without any granule position), the integer read, the refusals at
// open and no allocation while reading.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "media/test/media_test.h"
#include "media/vorbis/test/vorbis_writer.h"
#include "media/vorbis/vorbis.h"

namespace {

using audio::Error;
using media_test::fixture;
using media_test::read_file;

struct Opened : media_test::Opened {
    explicit Opened(std::string bytes)
        : media_test::Opened(vorbis::open_source, std::move(bytes)) {}
    // The cast holds because the stream comes from vorbis::open_source. It may be used only after
    // the open succeeded.
    vorbis::Stream& v() { return *static_cast<vorbis::Stream*>(stream); }
};

// The odd default chunk does not line up with Vorbis block sizes, which are powers of two, so
// reads also stop and resume inside a block.
std::vector<float> read_all(audio::Audio_Stream* s, Error* end, int64_t chunk = 999) {
    return media_test::read_all_f32(s, chunk, end);
}

// oggdec's samples as floats, moved from Vorbis channel order to WAVE order.
std::vector<float> reference(const std::string& name, int channels) {
    std::vector<int16_t> raw = media_test::raw_samples<int16_t>(read_file(fixture(name + ".s16")));
    // The row is the channel count, and element j names the Vorbis channel that belongs at WAVE
    // position j. In 5.1, Vorbis stores the low-frequency channel last, so position 3 reads
    // channel 5 and the rear pair moves up from 3 and 4. The table is filled in up to 6 channels.
    static const int wave_from_vorbis[9][8] = {
        {}, {0}, {0, 1}, {0, 2, 1}, {0, 1, 2, 3}, {0, 2, 1, 3, 4}, {0, 2, 1, 5, 3, 4}};
    std::vector<float> out(raw.size());
    // Steps by whole frames, so the sample count must be a multiple of the channel count.
    for (size_t i = 0; i < raw.size(); i += size_t(channels))
        for (int j = 0; j < channels; ++j)
            out[i + size_t(j)] = float(raw[i + size_t(wave_from_vorbis[channels][j])]) / 32768.0f;
    return out;
}

// The channel count and rate are what the opened stream must report; the count also selects the
// reordering of the reference samples.
const struct {
    const char* name;
    int channels;
    uint32_t rate;
} files[] = {
    {"vorbis-mono-8k-q-1.ogg", 1, 8000},     {"vorbis-mono-8k-q0.ogg", 1, 8000},
    {"vorbis-mono-8k-q5.ogg", 1, 8000},      {"vorbis-mono-8k-q10.ogg", 1, 8000},
    {"vorbis-stereo-44k-q-1.ogg", 2, 44100}, {"vorbis-stereo-44k-q0.ogg", 2, 44100},
    {"vorbis-stereo-44k-q5.ogg", 2, 44100},  {"vorbis-stereo-44k-q10.ogg", 2, 44100},
    {"vorbis-51-48k-q-1.ogg", 6, 48000},     {"vorbis-51-48k-q0.ogg", 6, 48000},
    {"vorbis-51-48k-q5.ogg", 6, 48000},      {"vorbis-51-48k-q10.ogg", 6, 48000},
    {"vorbis-one-block.ogg", 1, 44100},      {"vorbis-chain.ogg", 2, 44100},
};

TEST(VorbisFiles, WithinToleranceOfOggdec) {
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Opened o(read_file(fixture(f.name)));
        ASSERT_EQ(o.error, Error::None);
        EXPECT_EQ(o.stream->info.channels, uint32_t(f.channels));
        EXPECT_EQ(o.stream->info.rate, f.rate);
        Error end;
        std::vector<float> got = read_all(o.stream, &end);
        EXPECT_EQ(end, Error::End_Of_Stream);
        std::vector<float> want = reference(f.name, f.channels);
        // The sizes must match before the loop below, which indexes both lists by the same
        // position.
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(o.stream->info.total_known);
        // The stream counts frames while the list holds single samples, hence the factor.
        EXPECT_EQ(o.stream->info.total_frames * f.channels, int64_t(got.size()));
        double worst = 0, sum = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            double d = std::fabs(double(got[i]) - double(want[i]));
            worst = std::max(worst, d);
            sum += d * d;
        }
        // The reference is rounded to 16 bits, which alone can put it half a step off, about
        // 1.5e-5, so exact equality can't be asked for.
        EXPECT_LE(worst, 1e-4);
        // The lower bound of 1 avoids a division by zero when a file decodes to no samples.
        EXPECT_LE(std::sqrt(sum / double(std::max<size_t>(got.size(), 1))), 3e-5);
        EXPECT_EQ(audio::stream_position(o.stream), o.stream->info.total_frames);
    }
}

TEST(VorbisFiles, IntegersAre24BitRoundings) {
    // The scale is 2^23 = 8388608. Full positive scale is one past the largest 24-bit value and is
    // clamped to 8388607, while -1.0 just fits. Input beyond full scale is clamped too, 1.5 steps
    // round to 2 instead of being cut to 1, and NaN becomes 0.
    EXPECT_EQ(vorbis::to_i24(1.0f), 8388607);
    EXPECT_EQ(vorbis::to_i24(-1.0f), -8388608);
    EXPECT_EQ(vorbis::to_i24(2.5f), 8388607);
    EXPECT_EQ(vorbis::to_i24(1.5f / 8388608), 2);
    EXPECT_EQ(vorbis::to_i24(-1.5f / 8388608), -2);
    EXPECT_EQ(vorbis::to_i24(std::nanf("")), 0);
    std::string bytes = read_file(fixture("vorbis-51-48k-q5.ogg"));
    // Two separate streams over the same bytes, so that both reads begin at frame 0 and neither
    // moves the other's position.
    Opened a(bytes), b(bytes);
    ASSERT_EQ(a.error, Error::None);
    std::vector<float> f(6 * 3000);
    std::vector<int32_t> i(6 * 3000);
    int64_t nf = 0, ni = 0;
    // The capacity is passed in samples, but the count that comes back is in frames, which is why
    // the comparison below runs to 6 * nf.
    ASSERT_EQ(audio::stream_read_f32(a.stream, f.data(), int64_t(f.size()), &nf), Error::None);
    ASSERT_EQ(audio::stream_read_i32(b.stream, i.data(), int64_t(i.size()), &ni), Error::None);
    ASSERT_EQ(nf, ni);
    EXPECT_EQ(b.stream->info.bits, 24u);
    for (size_t k = 0; k < size_t(6 * nf); ++k) ASSERT_EQ(i[k], vorbis::to_i24(f[k])) << k;
}

// Ogg's CRC-32 (polynomial 0x04C11DB7, no reflection), to rewrite pages.
uint32_t ogg_crc(const std::string& page) {
    // The register starts at 0 and is not inverted at the end. The page passed in must have its
    // own checksum field zeroed.
    uint32_t c = 0;
    for (unsigned char b : page) {
        c ^= uint32_t(b) << 24;
        // Works from the top bit down: when the bit shifted out is 1, the polynomial is folded in.
        for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? c << 1 ^ 0x04C11DB7u : c << 1;
    }
    return c;
}

// Every page's granule position made -1 (none), checksums rewritten.
std::string without_granules(std::string f) {
    // Walks from page to page: a 27-byte header with the segment count at offset 26, that many
    // lacing bytes, then a body as long as their sum. It stops at the first place without the page
    // mark or without room for a header.
    for (size_t at = 0; at + 27 <= f.size() && f.compare(at, 4, "OggS") == 0;) {
        size_t segments = uint8_t(f[at + 26]), body = 0;
        for (size_t s = 0; s < segments; ++s) body += uint8_t(f[at + 27 + s]);
        size_t size = 27 + segments + body;
        // Vorbis header packets begin with an odd type byte and audio packets with an even one, so
        // the low bit of the first body byte tells header pages apart; they keep their granule
        // positions.
        bool header_page = at == 0 || uint8_t(f[at + 27 + segments]) & 1;
        // The position is a 64-bit value at offset 6, and eight 0xFF bytes make it -1.
        if (!header_page)
            for (int i = 0; i < 8; ++i) f[at + 6 + size_t(i)] = '\xFF';
        // The checksum is defined over the page with its own field zeroed, so the field has to be
        // cleared before the sum is taken and filled in afterwards, low byte first.
        for (int i = 0; i < 4; ++i) f[at + 22 + size_t(i)] = 0;
        uint32_t c = ogg_crc(f.substr(at, size));
        for (int i = 0; i < 4; ++i) f[at + 22 + size_t(i)] = char(c >> (8 * i));
        at += size;
    }
    return f;
}

// Page `index` cut in two before the last byte run of the last packet that ends on it: the
// first part carries no granule position, the second only that packet's end (its page's
// granule), and every later page's sequence number grows by one. The sound is the same.
std::string split_page(const std::string& f, int index) {
    std::string out;
    for (size_t at = 0, page = 0; at + 27 <= f.size() && f.compare(at, 4, "OggS") == 0; ++page) {
        const size_t segments = uint8_t(f[at + 26]);
        size_t body = 0;
        for (size_t s = 0; s < segments; ++s) body += uint8_t(f[at + 27 + s]);
        std::string p = f.substr(at, 27 + segments + body);
        at += p.size();
        const uint32_t serial = base::load_le32(reinterpret_cast<const uint8_t*>(p.data() + 14));
        // The sequence number is at offset 18, after the serial number at 14. The reader would see
        // a gap or a repeat if the pages after the cut were not renumbered.
        uint32_t seq = base::load_le32(reinterpret_cast<const uint8_t*>(p.data() + 18));
        const std::vector<uint8_t> lacing(p.begin() + 27, p.begin() + 27 + long(segments));
        const std::string data = p.substr(27 + segments);
        const int64_t granule =
            int64_t(base::load_le64(reinterpret_cast<const uint8_t*>(p.data() + 6)));
        if (page > size_t(index)) ++seq;
        if (page != size_t(index)) {
            out += media_test::ogg_page(serial, seq, uint8_t(p[5]), granule, lacing, data);
            continue;
        }
        // A lacing value below 255 ends a packet, so the last such value marks where the last
        // complete packet ends. With lacing {255, 40, 255, 255, 90} this is index 4: the first
        // part gets the four values before it with 255 + 40 + 255 + 255 = 805 bytes, and the
        // second gets {90}.
        size_t last_end = segments, before = 0;
        for (size_t s = 0; s < segments; ++s)
            if (lacing[s] < 255) last_end = s;
        // The run before the cut must be a full 255, otherwise the cut would fall between two
        // packets instead of inside one and the split would not test a continued packet.
        EXPECT_TRUE(last_end > 0 && last_end < segments && lacing[last_end - 1] == 255);
        for (size_t s = 0; s < last_end; ++s) before += lacing[s];
        out += media_test::ogg_page(serial, seq, uint8_t(p[5]), -1,
                                    {lacing.begin(), lacing.begin() + long(last_end)},
                                    data.substr(0, before));
        // Flag bit 0 marks a page that begins with the rest of a packet; without it the reader
        // could not join the two halves.
        out += media_test::ogg_page(serial, seq + 1, uint8_t(p[5] | 1), granule,
                                    {lacing.begin() + long(last_end), lacing.end()},
                                    data.substr(before));
    }
    return out;
}

// 20 random seeks and the edges: the next 1000 frames equal the whole decode there, exactly.
// In the split file the only packet that ends on the page a seek to 50000 finds began on the
// page before, so the seek starts from an earlier page and must still land on its target.
TEST(VorbisFiles, SampleExactSeeks) {
    for (const char* name :
         {"vorbis-stereo-44k-q5.ogg", "vorbis-51-48k-q-1.ogg", "vorbis-mono-8k-q10.ogg",
          "vorbis-chain.ogg", "no granules", "split page"}) {
        SCOPED_TRACE(name);
        // The two made-up names are told apart by their first letter, as the real file names start
        // with 'v'. They pick a base file, which is then rewritten in memory.
        const bool bare = name[0] == 'n', split = name[0] == 's';
        std::string bytes = read_file(fixture(bare    ? "vorbis-stereo-44k-q0.ogg"
                                              : split ? "vorbis-stereo-44k-q5.ogg"
                                                      : name));
        if (bare) bytes = without_granules(bytes);
        if (split) bytes = split_page(bytes, 5);
        Opened whole(bytes);
        Error end;
        // The uninterrupted decode of a separate stream is the reference, so the test asks for
        // agreement with itself and needs no tolerance.
        const std::vector<float> all = read_all(whole.stream, &end);
        const int64_t ch = whole.stream->info.channels, total = int64_t(all.size()) / ch;
        Opened o(bytes);
        ASSERT_EQ(o.error, Error::None);
        // The length is derived from granule positions, so without them it must be reported as
        // unknown.
        EXPECT_EQ(o.stream->info.total_known, !bare);
        std::mt19937_64 rng(99);
        // The first and last frame, then frame 1, which also makes the stream go back from its
        // very end.
        std::vector<int64_t> targets = {0, total - 1, 1};
        for (int i = 0; i < 20; ++i) targets.push_back(int64_t(rng() % uint64_t(total)));
        if (split) targets.push_back(50000);
        // Seeking to the end itself is allowed when the length is known, and the next read then
        // reports the end of the stream.
        if (!bare) targets.push_back(total);
        for (int64_t t : targets) {
            SCOPED_TRACE(t);
            // The same stream serves the whole list, so seeks go forwards and backwards from
            // wherever the last read stopped.
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(t)), Error::None);
            EXPECT_EQ(audio::stream_position(o.stream), t);
            std::vector<float> buf(size_t(1000 * ch));
            int64_t n = 0;
            Error r = audio::stream_read_f32(o.stream, buf.data(), int64_t(buf.size()), &n);
            if (t == total) {
                EXPECT_EQ(r, Error::End_Of_Stream);
                continue;
            }
            ASSERT_EQ(r, Error::None);
            // One read must fill the buffer unless the stream ends first: from total - 1 it
            // returns a single frame.
            ASSERT_EQ(n, std::min<int64_t>(1000, total - t));
            // Vorbis blocks overlap, so samples right after a seek are correct only if the
            // preceding block was decoded as well; a missing overlap shows up here as a
            // difference.
            ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + n * ch, all.begin() + t * ch));
            EXPECT_EQ(audio::stream_position(o.stream), t + n);
        }
        if (!bare) {
            // One frame past the end is the first position to be refused.
            EXPECT_EQ(audio::stream_seek(o.stream, uint64_t(total) + 1), Error::Seek_Out_Of_Range);
        }
    }
}

TEST(VorbisFiles, RefusedAtOpen) {
    std::string good = read_file(fixture("vorbis-mono-8k-q5.ogg"));
    // Headers on pages of their own, the file ending after them: each header is judged before
    // the next is looked for.
    auto headers = [](std::string ident, std::string comment = {}) {
        // One lacing byte describes the whole packet, which works for packets shorter than 255
        // bytes. Flag 2 marks the first page of the stream.
        std::string f = media_test::ogg_page(7, 0, 2, 0, {uint8_t(ident.size())}, ident);
        if (!comment.empty())
            f += media_test::ogg_page(7, 1, 0, 0, {uint8_t(comment.size())}, comment);
        return f;
    };
    // The smallest valid comment header: type and name, a zero vendor length and a zero tag count
    // of four bytes each, and the framing bit.
    const std::string comment = "\x03vorbis" + std::string(8, '\0') + std::string(1, '\x01');
    const media_test::Refusal_Row rows[] = {
        {"not Ogg", "RIFF....WAVEfmt ", Error::Not_Recognised},
        {"no Vorbis stream", read_file(fixture("vorbis-opus-only.ogg")), Error::Not_Recognised},
        {"only the first page", good.substr(0, 58), Error::Truncated},
        {"cut in the setup header", good.substr(0, 200), Error::Truncated},
        {"65 channels, then the end", headers(vorbis_test::ident(65, 44100)),
         Error::Unsupported_Layout},
        {"version 1, then the end", headers(vorbis_test::ident(2, 44100, 8, 11, 1)),
         Error::Unsupported_Codec},
        {"a second identification for the comment, then the end",
         headers(vorbis_test::ident(2, 44100), vorbis_test::ident(2, 44100)), Error::Bad_Header},
        {"a good comment, then the end", headers(vorbis_test::ident(2, 44100), comment),
         Error::Truncated},
    };
    media_test::check_refusals(vorbis::open_source, rows);
}

TEST(VorbisFiles, Tags) {
    Opened o(read_file(fixture("vorbis-stereo-44k-q0.ogg")));
    ASSERT_EQ(o.error, Error::None);
    EXPECT_TRUE(o.stream->metadata.vendor.view().starts_with("Xiph.Org libVorbis"));
    std::vector<std::string> tags;
    for (const audio::Metadata_Tag& t : o.stream->metadata.tags)
        tags.push_back(std::string(t.key.view()) + "|" + std::string(t.value.view()));
    // A tag is split at its first '=', so the value A=B keeps its own. The case of the keys and
    // the order of the tags are kept as well.
    EXPECT_EQ(tags, (std::vector<std::string>{"ARTIST|A=B", "title|Tone"}));
}

// Reading a whole file after open allocates nothing but the growth of the Ogg reader's packet
// buffer, each growth at least doubling it.
TEST(VorbisFiles, NoAllocationWhileReading) {
    if (!media_test::Malloc_Count::available()) GTEST_SKIP() << "no malloc hook in this build";
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        Opened o(read_file(fixture(f.name)));
        ASSERT_EQ(o.error, Error::None);
        std::vector<float> buf(size_t(4096 * f.channels));
        // The capacity is taken after the open, so growth caused by the headers is not counted
        // against the reads.
        int64_t n = 0, before = o.v().reader.packet.cap;
        // Only the read loop lies between start and stop; the output buffer is allocated before,
        // so it does not count.
        media_test::Malloc_Count::start();
        while (audio::stream_read_f32(o.stream, buf.data(), int64_t(buf.size()), &n) ==
               Error::None) {}
        int64_t mallocs = media_test::Malloc_Count::stop();
        int64_t growths = 0;
        // Counts the doublings from the old capacity to the new one: from 4096 to 16384 there are
        // two, so at most two allocations are allowed. Starting from at least 1 keeps the loop
        // finite, since doubling 0 would get nowhere.
        for (int64_t c = std::max<int64_t>(before, 1); c < o.v().reader.packet.cap; c *= 2)
            ++growths;
        EXPECT_LE(mallocs, growths);
    }
}

} // namespace
