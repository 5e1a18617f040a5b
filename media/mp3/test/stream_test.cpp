// MPEG audio streams: opening hand-made frame chains (info frames, trimming, false syncs,
// trailing tags, free format, the full-count limit, refusals), seeks by the index, at the ends
// and by estimate; then files made by lame and ffmpeg against ffprobe: the frame count, where
// the first audio frame is, the length after trimming, and seeks landing on ffprobe's packet
// positions. Covers media/mp3/scan.cpp and media/mp3/stream.cpp; fixtures in
// media/mp3/test/fixtures.txt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "media/mp3/mp3.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using media_test::Bytes_Out;

constexpr uint32_t W = 0xFFFB9064; // MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes

std::string frame(uint32_t word, int64_t length = 0) {
    mp3::Mp3_Header h;
    if (!length) {
        EXPECT_TRUE(mp3::header_parse(word, &h));
        length = h.frame_bytes;
    }
    std::string f(size_t(length), '\0');
    f[0] = char(word >> 24), f[1] = char(word >> 16), f[2] = char(word >> 8), f[3] = char(word);
    return f;
}

std::string frames(uint32_t word, int n) {
    std::string f = frame(word), out;
    out.reserve(f.size() * size_t(n));
    for (int i = 0; i < n; ++i) out += f;
    return out;
}

struct Info {
    const char* name = "Xing";
    uint32_t frames = 0, bytes = 0;
    bool toc = false;
    bool lame = false;
    unsigned delay = 0, padding = 0;
};

// A Xing or Info frame of word (MPEG-1 stereo: side information of 32 bytes) carrying info.
std::string info_frame(uint32_t word, const Info& in) {
    std::string f = frame(word);
    Bytes_Out b;
    b.str(in.name).be32((in.frames ? 1 : 0) | (in.bytes ? 2 : 0) | (in.toc ? 4 : 0) | 8);
    if (in.frames) b.be32(in.frames);
    if (in.bytes) b.be32(in.bytes);
    if (in.toc)
        for (int i = 0; i < 100; ++i) b.u8(unsigned(i * 256 / 100));
    b.be32(0); // quality
    if (in.lame)
        b.str("LAME3.100")
            .zeros(12)
            .u8(in.delay >> 4)
            .u8((in.delay & 15) << 4 | in.padding >> 8)
            .u8(in.padding & 0xFF);
    f.replace(36, b.b.size(), b.b);
    return f;
}

// A VBRI frame: entries of `entry` bytes, each for per_entry frames.
std::string vbri_frame(uint32_t word, uint32_t frames, int entries, uint32_t entry,
                       unsigned per_entry) {
    std::string f = frame(word);
    Bytes_Out b;
    b.str("VBRI").be16(1).be16(0).be16(75).be32(entry * uint32_t(entries)).be32(frames);
    b.be16(unsigned(entries)).be16(1).be16(2).be16(per_entry);
    for (int i = 0; i < entries; ++i) b.be16(entry);
    f.replace(36, b.b.size(), b.b);
    return f;
}

std::string id3v2(const std::string& frames_text, int version = 3) {
    Bytes_Out b;
    size_t n = frames_text.size();
    b.str("ID3").u8(unsigned(version)).u8(0).u8(0);
    b.u8(n >> 21 & 0x7F).u8(n >> 14 & 0x7F).u8(n >> 7 & 0x7F).u8(n & 0x7F).str(frames_text);
    return b.b;
}

std::string id3_text_frame(const std::string& id, const std::string& text) {
    Bytes_Out b;
    b.str(id).be32(uint32_t(text.size() + 1)).be16(0).u8(0).str(text);
    return b.b;
}

std::string ape_tag() {
    std::string item;
    Bytes_Out items;
    items.le32(5).le32(0).str("Title").u8(0).str("Hello");
    auto block = [&](bool header) {
        Bytes_Out b;
        b.str("APETAGEX").le32(2000).le32(uint32_t(items.b.size() + 32)).le32(1);
        b.le32(0x80000000u | (header ? 0x20000000u : 0)).zeros(8);
        return b.b;
    };
    return block(true) + items.b + block(false);
}

std::string lyrics3() {
    std::string body = "LYRICSBEGININD0000211";
    char size[7];
    std::snprintf(size, sizeof size, "%06zu", body.size());
    return body + size + "LYRICS200";
}

std::string id3v1(const std::string& title) {
    std::string t = "TAG" + title;
    t.resize(128, '\0');
    return t;
}

mp3::Mp3_Stream* as_mp3(audio::Audio_Stream* s) { return static_cast<mp3::Mp3_Stream*>(s); }

struct Open_Row {
    const char* what;
    std::string bytes;
    Error error;
    int64_t first_frame, frame_count;
    bool count_known;
    int64_t total, skip, trim_end, trim_total;
    int64_t audio_end = -1; // -1: the whole file
};

std::vector<Open_Row> open_rows() {
    const std::string chain = frames(W, 100);
    const std::string tags8 = [] {
        std::string t;
        for (int i = 0; i < 8; ++i) t += id3v2(id3_text_frame("TIT2", "t" + std::to_string(i)));
        return t;
    }();
    const std::string tail = lyrics3() + ape_tag() + id3v1("Tail");
    return {
        {"a plain chain is counted whole", chain, Error::None, 0, 100, true, 115200, 0, 0, 0},
        {"Xing with a frame count and a LAME tag trims delay and padding",
         info_frame(W, {.frames = 100, .lame = true, .delay = 576, .padding = 1000}) + chain,
         Error::None, 417, 100, true, 113624, 1105, 114729, 115200},
        {"Info counts like Xing", info_frame(W, {.name = "Info", .frames = 100}) + chain,
         Error::None, 417, 100, true, 115200, 0, 0, 0},
        {"padding below 529 leaves the end untrimmed",
         info_frame(W, {.frames = 100, .lame = true, .delay = 576, .padding = 500}) + chain,
         Error::None, 417, 100, true, 115200 - 1105, 1105, 0, 0},
        {"an info frame's count is taken as it stands", info_frame(W, {.frames = 90}) + chain,
         Error::None, 417, 90, true, 103680, 0, 0, 0},
        {"an info frame without a count: the frames are counted", info_frame(W, {}) + chain,
         Error::None, 417, 100, true, 115200, 0, 0, 0},
        {"VBRI gives the count", vbri_frame(W, 100, 10, 4170, 10) + chain, Error::None, 417, 100,
         true, 115200, 0, 0, 0},
        {"eight ID3v2 tags before the audio", tags8 + chain, Error::None, int64_t(tags8.size()),
         100, true, 115200, 0, 0, 0},
        {"a false first sync (another channel mode) is re-synchronised", frame(W | 0xC0) + chain,
         Error::None, 417, 100, true, 115200, 0, 0, 0},
        {"a first sync whose following frame cannot be found again stays the first",
         frame(W | 0xC0) + frame(W).substr(0, 200), Error::None, 0, 2, true, 2304, 0, 0, 0},
        {"Lyrics3, APE and ID3v1 tags are cut off the end", chain + tail, Error::None, 0, 100, true,
         115200, 0, 0, 0, int64_t(chain.size())},
        {"junk before the first frame", std::string(3000, 'j') + chain, Error::None, 3000, 100,
         true, 115200, 0, 0, 0},
        {"one frame ending within 4 bytes of the end", frame(W) + "xx", Error::None, 0, 1, true,
         1152, 0, 0, 0},
        {"MPEG-2 frames have 576 samples", frames(0xFFF38064, 50), Error::None, 0, 50, true, 28800,
         0, 0, 0},
        {"layer II", frames(0xFFFDE400, 20), Error::None, 0, 20, true, 23040, 0, 0, 0},
        {"layer I", frames(0xFFFF1400, 20), Error::None, 0, 20, true, 7680, 0, 0, 0},
        {"a first frame followed by something that is no frame", frame(W) + std::string(417, 'x'),
         Error::Not_Recognised, 0, 0, false, 0, 0, 0, 0},
        {"no sync at all", std::string(5000, 'x'), Error::Not_Recognised, 0, 0, false, 0, 0, 0, 0},
        {"an info frame with no audio after it", info_frame(W, {.frames = 100}),
         Error::Not_Recognised, 0, 0, false, 0, 0, 0, 0},
        {"three bytes", "\xFF\xFB\x90", Error::Not_Recognised, 0, 0, false, 0, 0, 0, 0},
    };
}

TEST(Mp3Stream, Open) {
    for (const Open_Row& r : open_rows()) {
        SCOPED_TRACE(r.what);
        media_test::Opened o(mp3::open, r.bytes);
        ASSERT_EQ(o.error, r.error);
        if (r.error != Error::None) continue;
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        EXPECT_EQ(s->first_frame, r.first_frame);
        EXPECT_EQ(s->frame_count, r.frame_count);
        EXPECT_EQ(s->count_known, r.count_known);
        EXPECT_EQ(s->info.total_frames, r.total);
        EXPECT_EQ(s->info.total_known, r.count_known);
        EXPECT_EQ(s->skip, r.skip);
        EXPECT_EQ(s->trim_end, r.trim_end);
        EXPECT_EQ(s->trim_total, r.trim_total);
        EXPECT_EQ(s->scan.end, r.audio_end < 0 ? int64_t(r.bytes.size()) : r.audio_end);
        EXPECT_EQ(audio::stream_position(o.stream), 0);
        EXPECT_EQ(s->info.container, audio::Container_Mpeg);
        EXPECT_EQ(s->info.bits, 24u);
    }
}

TEST(Mp3Stream, HeadFields) {
    media_test::Opened o(mp3::open, frames(0xFFFDE4C0, 5)); // layer II, single channel, 48 kHz
    ASSERT_EQ(o.error, Error::None);
    const audio::Audio_Info& in = o.stream->info;
    EXPECT_EQ(in.codec, audio::Codec_Mp2);
    EXPECT_EQ(in.format_tag, 2u);
    EXPECT_EQ(in.rate, 48000u);
    EXPECT_EQ(in.channels, 1u);
    EXPECT_EQ(in.channel_mask, 4u);
    // Frames of zero bits allocate no subband: silence.
    int32_t buf[8];
    int64_t n = 0;
    EXPECT_EQ(audio::stream_read_i32(o.stream, buf, 8, &n), Error::None);
    EXPECT_EQ(n, 8);
    for (int32_t v : buf) EXPECT_EQ(v, 0);
}

// Free format: the slot size is found from the first two frames and kept for the rest.
TEST(Mp3Stream, FreeFormat) {
    std::string f = frame(0xFFFB0064, 600), chain;
    for (int i = 0; i < 30; ++i) chain += f;
    media_test::Opened o(mp3::open, chain);
    ASSERT_EQ(o.error, Error::None);
    mp3::Mp3_Stream* s = as_mp3(o.stream);
    EXPECT_EQ(s->scan.free_slot, 600);
    EXPECT_EQ(s->frame_count, 30);
    EXPECT_EQ(s->first_header.bitrate, 184); // 600 bytes of 1152 samples at 44.1 kHz
}

// Audio past 32 MiB is not counted at open: its length is estimated from the bitrate.
TEST(Mp3Stream, FullCountLimit) {
    const int64_t per_mib = 33554432 / 417;
    for (int64_t n : {per_mib, per_mib + 1}) {
        SCOPED_TRACE(n);
        media_test::Opened o(mp3::open, frames(W, int(n)));
        ASSERT_EQ(o.error, Error::None);
        const bool counted = n * 417 <= 33554432;
        EXPECT_EQ(o.stream->info.total_known, counted);
        const int64_t estimated = int64_t(double(n * 417) / (128000 * 0.125 * 1152 / 44100)) * 1152;
        EXPECT_EQ(o.stream->info.total_frames, counted ? n * 1152 : estimated);
    }
}

struct Seek_Row {
    const char* what;
    uint64_t frame;
    Error error;
    int64_t landed_frame; // index of the buffered frame, -1 for none
};

// 1000 frames after an Xing frame (count 1000, a linear table of contents) with a LAME tag.
std::string seek_file() {
    return info_frame(W, {.frames = 1000,
                          .bytes = 417000,
                          .toc = true,
                          .lame = true,
                          .delay = 576,
                          .padding = 1000}) +
           frames(W, 1000);
}

TEST(Mp3Stream, SeekByIndex) {
    media_test::Opened o(mp3::open, seek_file());
    ASSERT_EQ(o.error, Error::None);
    mp3::Mp3_Stream* s = as_mp3(o.stream);
    const int64_t total = s->info.total_frames;
    const Seek_Row rows[] = {
        {"the start", 0, Error::None, 0},
        {"inside the first frame", 10, Error::None, 0},
        {"far in", 500000, Error::None, (500000 + 1105) / 1152},
        {"past the first index entries", 200000, Error::None, (200000 + 1105) / 1152},
        {"back again", 1000, Error::None, (1000 + 1105) / 1152},
        {"the last frame of the sound", uint64_t(total - 1), Error::None, 999},
        {"the end itself", uint64_t(total), Error::None, -1},
        {"one past the end", uint64_t(total + 1), Error::Seek_Out_Of_Range, -2},
    };
    for (const Seek_Row& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(audio::stream_seek(o.stream, r.frame), r.error);
        if (r.landed_frame == -2) continue;
        EXPECT_EQ(audio::stream_position(o.stream), int64_t(r.frame));
        if (r.landed_frame < 0) {
            EXPECT_EQ(s->next_frame, 1000);
            continue;
        }
        EXPECT_EQ(s->frame_offset, 417 + 417 * r.landed_frame);
        EXPECT_EQ(s->next_frame, r.landed_frame + 1);
    }
    EXPECT_GT(s->index.len, 0);
}

// With no scanning allowed the seek estimates: by the Xing table of contents (whose entries
// are rounded down to 1/256: the landing may be a few frames early), by a VBRI table and by the
// info frame's byte count, which on a constant-bitrate chain land on the target frame.
TEST(Mp3Stream, SeekByEstimate) {
    const std::string chain = frames(W, 1000);
    const struct {
        const char* what;
        std::string bytes;
        int64_t tolerance;
    } rows[] = {
        {"table of contents", seek_file(), 3},
        {"VBRI table", vbri_frame(W, 1000, 100, 4170, 10) + chain, 0},
        {"byte count", info_frame(W, {.frames = 1000, .bytes = 417000}) + chain, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        media_test::Opened o(mp3::open, r.bytes);
        ASSERT_EQ(o.error, Error::None);
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        for (int64_t target : {300, 512, 900, 998}) {
            SCOPED_TRACE(target);
            s->scan_budget = 0;
            ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(target * 1152 - s->skip)), Error::None);
            EXPECT_EQ(s->scan_budget, 0); // restored after the seek
            EXPECT_EQ(s->next_frame, target + 1);
            EXPECT_LE(std::abs((s->frame_offset - 417) / 417 - target), r.tolerance);
            EXPECT_EQ((s->frame_offset - 417) % 417, 0);
        }
        EXPECT_FALSE(s->scan_complete);
    }
}

// A stream too long to be counted at open whose frames are short (64 kbit/s: 208 bytes): a
// seek far past its end, when the scan may not reach it, estimates an offset past the audio.
// No frame stands there, so the seek counts the frames instead and fails with the count known,
// rather than decoding the last frames as if they stood at the target.
TEST(Mp3Stream, SeekByEstimatePastTheEnd) {
    constexpr uint32_t short_frames = 0xFFFB5064;
    const int n = int(33554432 / 208) + 1;
    media_test::Opened o(mp3::open, frames(short_frames, n));
    ASSERT_EQ(o.error, Error::None);
    mp3::Mp3_Stream* s = as_mp3(o.stream);
    ASSERT_FALSE(o.stream->info.total_known);
    s->scan_budget = 0;
    EXPECT_EQ(audio::stream_seek(o.stream, uint64_t(n + 1000) * 1152), Error::Seek_Failed);
    EXPECT_TRUE(s->scan_complete);
    EXPECT_EQ(s->frame_count, n);
    // A target inside the stream still lands by the estimate.
    s->scan_budget = 0;
    ASSERT_EQ(audio::stream_seek(o.stream, uint64_t(n - 10) * 1152), Error::None);
    EXPECT_EQ(s->next_frame, n - 9);
}

// Fixtures with the total frames wanted (-1: ffprobe's packets times the samples per frame).
struct File_Row {
    const char* file;
    int64_t total;
    int64_t rate;
};

const File_Row file_rows[] = {
    {"cbr32.mp3", -1, 16000},          {"cbr128.mp3", 88200, 44100},
    {"cbr320.mp3", 88200, 44100},      {"cbr128_notag.mp3", -1, 44100},
    {"vbr.mp3", 88200, 44100},         {"vbr_notag.mp3", -1, 44100},
    {"mono.mp3", 88200, 44100},        {"dual.mp3", 88200, 44100},
    {"crc.mp3", 88200, 44100},         {"mpeg2.mp3", 44100, 22050},
    {"mpeg25.mp3", 22050, 11025},      {"mpeg25_8k.mp3", -1, 8000},
    {"lavc.mp3", 88200, 44100},        {"lavc_noxing.mp3", -1, 44100},
    {"layer2.mp2", -1, 44100},         {"id3v23.mp3", 88200, 44100},
    {"id3v1.mp3", 48000, 24000},       {"lame_id3.mp3", 48000, 24000},
    {"id3v1_lavf.mp3", 88200, 44100},  {"long_vbr.mp3", 1323000, 44100},
    {"long_cbr_notag.mp3", -1, 32000},
};

std::vector<int64_t> positions(const std::string& file) {
    std::vector<int64_t> v;
    std::string text = media_test::read_file(media_test::fixture(file + ".pos"));
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == text.npos ? nl : nl - at);
        at = nl == text.npos ? text.size() : nl + 1;
        if (!line.empty()) v.push_back(std::stoll(line));
    }
    return v;
}

TEST(Mp3Files, CountAndLengthAgainstFfprobe) {
    for (const File_Row& r : file_rows) {
        SCOPED_TRACE(r.file);
        const std::vector<int64_t> pos = positions(r.file);
        ASSERT_FALSE(pos.empty());
        media_test::Opened o(mp3::open, media_test::read_file(media_test::fixture(r.file)));
        ASSERT_EQ(o.error, Error::None);
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        EXPECT_EQ(s->frame_count, int64_t(pos.size()));
        EXPECT_TRUE(s->count_known);
        EXPECT_EQ(s->first_frame, pos[0]);
        EXPECT_EQ(int64_t(o.stream->info.rate), r.rate);
        const int64_t total =
            r.total >= 0 ? r.total : int64_t(pos.size()) * s->first_header.samples;
        EXPECT_EQ(o.stream->info.total_frames, total);
    }
}

// A free-format file, which ffprobe cannot read: its length after trimming is the source's.
TEST(Mp3Files, FreeFormat) {
    media_test::Opened o(mp3::open, media_test::read_file(media_test::fixture("free.mp3")));
    ASSERT_EQ(o.error, Error::None);
    mp3::Mp3_Stream* s = as_mp3(o.stream);
    EXPECT_EQ(s->first_header.bitrate_index, 0);
    EXPECT_EQ(s->scan.free_slot, 653); // 200 kbit/s of 1152 samples at 44.1 kHz
    EXPECT_EQ(o.stream->info.total_frames, 88200);
}

// Variants of a lame file made here: junk with false syncs before it, tags before and after it.
TEST(Mp3Files, Wrapped) {
    const std::string mp3 = media_test::read_file(media_test::fixture("cbr128.mp3"));
    const std::vector<int64_t> pos = positions("cbr128.mp3");
    std::string junk;
    std::mt19937 rng(7);
    for (int i = 0; i < 5000; ++i) junk += char(i % 97 == 0 ? 0xFF : rng() % 256);
    std::string footer_tag = id3v2(id3_text_frame("TIT2", "Footer") + std::string(300, '\0'), 4);
    footer_tag[5] = 0x10; // footer present: 10 more bytes
    footer_tag += "3DI" + footer_tag.substr(3, 7);
    const struct {
        const char* what;
        std::string bytes;
        int64_t shift;
    } rows[] = {
        {"junk with stray syncs before the first frame", junk + mp3, int64_t(junk.size())},
        {"an ID3v2.4 tag with padding and a footer", footer_tag + mp3, int64_t(footer_tag.size())},
        {"APE, Lyrics3 and ID3v1 tags at the end", mp3 + lyrics3() + ape_tag() + id3v1("x"), 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        media_test::Opened o(mp3::open, r.bytes);
        ASSERT_EQ(o.error, Error::None);
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        EXPECT_EQ(s->first_frame, pos[0] + r.shift);
        EXPECT_EQ(s->frame_count, int64_t(pos.size()));
        EXPECT_EQ(o.stream->info.total_frames, 88200);
    }
}

// Twenty seeks in each file, through the index, land on ffprobe's packet of the target frame.
TEST(Mp3Files, SeeksByIndexLandOnFfprobesPackets) {
    std::mt19937 rng(11);
    for (const char* name :
         {"long_vbr.mp3", "long_cbr_notag.mp3", "vbr.mp3", "mpeg2.mp3", "layer2.mp2", "crc.mp3"}) {
        SCOPED_TRACE(name);
        const std::vector<int64_t> pos = positions(name);
        media_test::Opened o(mp3::open, media_test::read_file(media_test::fixture(name)));
        ASSERT_EQ(o.error, Error::None);
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        for (int i = 0; i < 20; ++i) {
            const uint64_t f = rng() % uint64_t(o.stream->info.total_frames);
            SCOPED_TRACE(f);
            ASSERT_EQ(audio::stream_seek(o.stream, f), Error::None);
            const int64_t tf = mp3::decoder_sample(*s, int64_t(f)) / s->first_header.samples;
            EXPECT_EQ(s->next_frame, tf + 1);
            EXPECT_EQ(s->frame_offset, pos[size_t(tf)]);
            EXPECT_EQ(audio::stream_position(o.stream), int64_t(f));
        }
    }
}

// Without the index the seeks estimate: by the Xing table of contents (long_vbr.mp3) and by the
// bitrate (long_cbr_notag.mp3, whose index is left empty). Each lands on a real frame near the
// target; the error in frames is printed. A table of 100 points over a variable bitrate is good
// to a few per cent of the file.
TEST(Mp3Files, SeeksByEstimateLandNearTheTarget) {
    std::mt19937 rng(13);
    for (const char* name : {"long_vbr.mp3", "long_cbr_notag.mp3"}) {
        SCOPED_TRACE(name);
        const std::vector<int64_t> pos = positions(name);
        media_test::Opened o(mp3::open, media_test::read_file(media_test::fixture(name)));
        ASSERT_EQ(o.error, Error::None);
        mp3::Mp3_Stream* s = as_mp3(o.stream);
        int64_t worst = 0;
        for (int i = 0; i < 20; ++i) {
            // An index that ends at the first entry and a scan that may not go on.
            s->index.len = std::min<int64_t>(s->index.len, 1);
            s->scan_complete = false;
            s->scan_offset = s->first_frame;
            s->scanned = 0;
            s->scan_budget = 0;
            const uint64_t f =
                200 * 1152 + rng() % uint64_t(o.stream->info.total_frames - 200 * 1152);
            ASSERT_EQ(audio::stream_seek(o.stream, f), Error::None);
            const int64_t tf = mp3::decoder_sample(*s, int64_t(f)) / s->first_header.samples;
            auto it = std::find(pos.begin(), pos.end(), s->frame_offset);
            ASSERT_NE(it, pos.end()) << "not on a frame: " << s->frame_offset;
            worst = std::max<int64_t>(worst, std::abs(int64_t(it - pos.begin()) - tf));
        }
        std::printf("%s: seeks by estimate land within %lld frames of the target\n", name,
                    (long long)worst);
        EXPECT_LE(worst, int64_t(pos.size()) / 40);
    }
}

} // namespace
