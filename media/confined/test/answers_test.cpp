// The main process reading the helper's answers, as tables: sound opens (errors that are not
// numbers, rates and channel counts out of range), sample copies (clamps, frame counts, the
// end), seeks, polls (states, times, picture sizes), captions (round trip, the empty caption,
// flags, alignments, floats, every count and range rule); request texts and job fields; the
// poll's answer cap refusing a larger picture before anything is allocated for it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "media/confined/caption.h"
#include "media/confined/requests.h"

namespace {

using audio::Error;
using sandbox::Status;

// The rows fix which fault gives which error. An err that cannot be used is Corrupt: missing, not
// a number, "+0" (a plus sign is not taken), or 16, one past the last accepted 15. Once err reads
// as 0, a bad rate or channel count is Bad_Header instead, and that covers "0x10" and a rate too
// long for 64 bits. The second row has its fields in another order, so order must not matter, and
// known=2 reads as false.
TEST(Answers, SoundOpen) {
    // Error rows stop after want; the members they leave out are zero by aggregate initialisation.
    struct Case {
        Status status;
        const char* text;
        Error want;
        uint32_t rate, channels;
        int64_t total;
        bool known;
    } cases[] = {
        {Status::Ok, "err=0\nrate=44100\nchannels=2\ntotal=44100\nknown=1\n", Error::None, 44100, 2,
         44100, true},
        {Status::Ok, "known=0\ntotal=7\nchannels=1\nrate=8000\nerr=0\n", Error::None, 8000, 1, 7,
         false},
        {Status::Ok, "err=0\nrate=768000\nchannels=32\ntotal=0\nknown=2\n", Error::None, 768000, 32,
         0, false},
        {Status::Ok, "err=7\n", Error::Unsupported_Codec},
        {Status::Ok, "err=15\n", Error::Md5_Mismatch},
        {Status::Ok, "err=16\n", Error::Corrupt},
        {Status::Ok, "err=x\n", Error::Corrupt},
        {Status::Ok, "err=-1\n", Error::Corrupt},
        {Status::Ok, "err=+0\nrate=1\nchannels=1\n", Error::Corrupt},
        {Status::Ok, "rate=44100\nchannels=2\n", Error::Corrupt},
        {Status::Ok, "", Error::Corrupt},
        {Status::Crashed, "err=0\nrate=44100\nchannels=2\n", Error::Corrupt},
        {Status::Timeout, "", Error::Corrupt},
        {Status::Ok, "err=0\nrate=0\nchannels=2\n", Error::Bad_Header},
        {Status::Ok, "err=0\nrate=44100\nchannels=0\n", Error::Bad_Header},
        {Status::Ok, "err=0\nrate=-44100\nchannels=2\n", Error::Bad_Header},
        {Status::Ok, "err=0\nrate=0x10\nchannels=2\n", Error::Bad_Header},
        // Past what the player takes: refused rather than clamped (which would play at the
        // wrong speed, or cut every frame's samples wrongly).
        {Status::Ok, "err=0\nrate=768001\nchannels=2\n", Error::Bad_Header},
        {Status::Ok, "err=0\nrate=44100\nchannels=33\n", Error::Bad_Header},
        {Status::Ok, "err=0\nrate=99999999999999999999\nchannels=2\n", Error::Bad_Header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const confined::Sound_Opened r = confined::read_sound_open(c.status, c.text);
        EXPECT_EQ(r.error, c.want);
        // After an error the other fields are not compared, so the test promises nothing about
        // what the reader leaves in them.
        if (c.want != Error::None) continue;
        EXPECT_EQ(r.rate, c.rate);
        EXPECT_EQ(r.channels, c.channels);
        EXPECT_EQ(r.total, c.total);
        EXPECT_EQ(r.known, c.known);
    }
}

// Lays the floats out as an answer's raw data bytes. extra_bytes adds a tail that is no whole
// frame: two floats and 5 more bytes are 13, and at 8 bytes per stereo frame that must read as one
// frame.
sandbox::Answer samples_answer(const std::vector<float>& v, const std::string& text,
                               size_t extra_bytes = 0) {
    sandbox::Answer a;
    // The memcpy below overwrites the front, so 0xAB stays just in the tail, where it would show
    // up as a strange sample if it were ever read.
    a.data.resize(v.size() * 4 + extra_bytes, 0xAB);
    std::memcpy(a.data.data(), v.data(), v.size() * 4);
    a.text = text;
    return a;
}

// Status and frame count decide before err does. A status other than Ok, or more frames than asked
// for, fails the read for good. If whole frames came, err is ignored (the err=10 row). With no
// frames err is the result, 0 turns into End_Of_Stream, and failed stays false even when err is
// missing.
TEST(Answers, SoundSamples) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        Status status;
        sandbox::Answer answer;
        // In frames, not samples: the first row asks for 3 and brings 6 floats, while "more than
        // asked" brings 2 frames for 1.
        int64_t asked;
        Error want;
        int64_t frames;
        bool failed;
        std::vector<float> f32;
        // Worked out from the cleaned floats, not the raw ones: 5.0 becomes 4.0, then 1.0, then
        // 2147483647. 0.25 gives 536870911.75, cut to 536870911, and -0.5 gives -1073741823.5, cut
        // toward zero to -1073741823.
        std::vector<int32_t> i32;
    } cases[] = {
        {"clamped and cleaned",
         Status::Ok,
         samples_answer({5.0f, -5.0f, nan, 0.25f, -0.5f, inf}, "err=0\n"),
         3,
         Error::None,
         3,
         false,
         {4.0f, -4.0f, 0.0f, 0.25f, -0.5f, 4.0f},
         {2147483647, -2147483647, 0, 536870911, -1073741823, 2147483647}},
        {"a part frame at the end is left",
         Status::Ok,
         samples_answer({0.5f, 0.5f}, "", 5),
         4,
         Error::None,
         1,
         false,
         {0.5f, 0.5f},
         {1073741823, 1073741823}},
        {"the frames come even when err says otherwise",
         Status::Ok,
         samples_answer({0.0f, 1.0f}, "err=10\n"),
         1,
         Error::None,
         1,
         false,
         {0.0f, 1.0f},
         {0, 2147483647}},
        {"more than asked", Status::Ok, samples_answer({0, 0, 0, 0}, "err=0\n"), 1, Error::Corrupt,
         0, true},
        {"the helper crashed", Status::Crashed, samples_answer({0, 0}, "err=0\n"), 4,
         Error::Corrupt, 0, true},
        {"too large for its cap", Status::Too_Large, samples_answer({}, ""), 4, Error::Corrupt, 0,
         true},
        {"the end", Status::Ok, samples_answer({}, "err=12\n"), 4, Error::End_Of_Stream, 0, false},
        {"no frames and no error is the end", Status::Ok, samples_answer({}, "err=0\n"), 4,
         Error::End_Of_Stream, 0, false},
        {"no frames, a decoding error", Status::Ok, samples_answer({}, "err=11\n"), 4,
         Error::Crc_Mismatch, 0, false},
        {"no frames, no err", Status::Ok, samples_answer({}, ""), 4, Error::Corrupt, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 99 lies outside -4..4, so a sample the reader skipped cannot pass for a clamped one. 16
        // floats hold more than the largest row asks for, 4 frames of 2 channels.
        std::vector<float> f(16, 99.0f);
        const confined::Samples_Read r =
            confined::read_sound_samples(c.status, c.answer, c.asked, 2, f.data());
        EXPECT_EQ(r.error, c.want);
        EXPECT_EQ(r.frames, c.frames);
        EXPECT_EQ(r.failed, c.failed);
        // Compares as many floats as the row lists; a row without samples compares nothing here.
        EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + long(c.f32.size())), c.f32);
        std::vector<int32_t> i(c.i32.size());
        // Runs on the output of read_sound_samples, the same order as sound_read_i32, so NaN is
        // already 0 when the conversion sees it.
        confined::samples_to_i32(f.data(), int64_t(i.size()), i.data());
        EXPECT_EQ(i, c.i32);
    }
}

// A request that did not complete is Seek_Failed whatever its text says, even err=0; an Ok status
// with an unreadable err is Corrupt. sound_seek moves the stream's position on None alone, so a
// wrong None here would leave the position false.
TEST(Answers, SoundSeek) {
    struct Case {
        Status status;
        const char* text;
        Error want;
    } cases[] = {
        {Status::Ok, "err=0\n", Error::None},
        {Status::Ok, "err=13\n", Error::Seek_Out_Of_Range},
        {Status::Ok, "err=zz\n", Error::Corrupt},
        {Status::Ok, "", Error::Corrupt},
        {Status::Crashed, "err=0\n", Error::Seek_Failed},
        {Status::Damaged, "", Error::Seek_Failed},
    };
    for (const Case& c : cases)
        EXPECT_EQ(confined::read_sound_seek(c.status, c.text), c.want) << c.text;
}

// The ends of the range matter most. A negative seek is held at 0. INT64_MAX has no exact double
// and rounds up to 2^63, which does not fit int64_t, so it has to be held back before the
// conversion. 2^53 is still exact as a double.
TEST(Answers, PollSeek) {
    const struct {
        int64_t seek, want;
    } rows[] = {
        {-5, 0},
        {0, 0},
        {33'333'336, 33'333'336}, // cut, it would land a nanosecond before
        {1'000'000'001, 1'000'000'001},
        {int64_t(1) << 53, int64_t(1) << 53},
        {INT64_MAX, INT64_MAX},
    };
    for (const auto& r : rows) EXPECT_EQ(confined::poll_seek_ns(r.seek), r.want) << r.seek;
}

TEST(Answers, PollTimes) {
    // The times a poll answer carries have been through seconds as a double: a picture at
    // 1.001 s goes out a nanosecond short of it.
    const struct {
        // Unlike poll_seek_ns this cuts instead of rounding: 15 ns comes back from seconds a hair
        // under 15 and turns into 14. 2^53 + 1 has no double of its own and lands on 2^53.
        int64_t ns, want;
    } rows[] = {
        {0, 0},
        {15, 14},
        {40'000'000, 40'000'000},
        {1'001'000'000, 1'000'999'999},
        {1'234'567'891, 1'234'567'891},
        {(int64_t(1) << 53) + 1, int64_t(1) << 53},
        {INT64_MAX, INT64_MAX},
    };
    for (const auto& r : rows) EXPECT_EQ(confined::answer_time_ns(r.ns), r.want) << r.ns;
}

// One bad field must not spoil the rest of an answer. An unknown state (5 or -1) clears has_state
// while kind and caption are still read; kind is held to 0..5, so 9 gives 5 and -3 gives 0;
// negative times become 0. Flags count as set for exactly 1, so damaged=2 and caption=11 are
// false.
TEST(Answers, VideoPoll) {
    struct Case {
        const char* text;
        // The reader gets the number of data bytes, not the bytes, so no row needs pixels. A
        // picture needs exactly w x h x 4: 16 x 9 takes 576, and 16 x 16 with 1000 bytes is
        // refused because it takes 1024. The 32769 row has a matching size, so its side alone
        // refuses it.
        int64_t data;
        // Whether the record had failed before this answer. If so, why and damaged are left at
        // their defaults although the text carries both.
        bool failed;
        bool has_state;
        video::State state;
        const char* why;
        bool damaged;
        int64_t at, length;
        uint8_t kind;
        bool picture, caption;
        int64_t w, h, serial;
    } cases[] = {
        {"state=1\nat=40000000\nlength=2000000000\nkind=3\nw=16\nh=9\nserial=7\n", 16 * 9 * 4,
         false, true, video::State::Playing, "", false, 40000000, 2000000000, 3, true, false, 16, 9,
         7},
        // Times are whole nanoseconds: no picture is one step off after a seek.
        {"state=2\nat=1001000999\nlength=5\nkind=1\n", 0, false, true, video::State::Paused, "",
         false, 1001000999, 5, 1, false, false},
        {"state=4\nat=0\nlength=0\nkind=0\nwhy=This video could not be read.\ndamaged=1\n", 0,
         false, true, video::State::Failed, "This video could not be read.", true, 0, 0, 0, false,
         false},
        // Already failed: the sentence it has stays.
        {"state=4\nwhy=Other\ndamaged=1\n", 0, true, true, video::State::Failed, "", false, 0, 0, 0,
         false, false},
        {"state=4\nwhy=x\ndamaged=2\n", 0, false, true, video::State::Failed, "x", false, 0, 0, 0,
         false, false},
        {"state=5\nat=-7\nlength=-1\nkind=9\n", 0, false, false, video::State::Opening, "", false,
         0, 0, 5, false, false},
        {"state=-1\nkind=-3\ncaption=1\n", 0, false, false, video::State::Opening, "", false, 0, 0,
         0, false, true},
        {"state=0\ncaption=11\n", 0, false, true, video::State::Opening, "", false, 0, 0, 0, false,
         false},
        {"state=1\nw=16\nh=16\nserial=1\n", 1000, false, true, video::State::Playing, "", false, 0,
         0, 0, false, false},
        {"state=1\nw=0\nh=16\n", 0, false, true, video::State::Playing, "", false, 0, 0, 0, false,
         false},
        {"state=1\nw=32769\nh=1\n", 32769 * 4, false, true, video::State::Playing, "", false, 0, 0,
         0, false, false},
        {"state=1\nw=32768\nh=1\nserial=x\n", 32768 * 4, false, true, video::State::Playing, "",
         false, 0, 0, 0, true, false, 32768, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const confined::Poll_Answer r = confined::read_video_poll(c.text, c.data, c.failed);
        EXPECT_EQ(r.has_state, c.has_state);
        // Without has_state the state means nothing, so it is not compared.
        if (c.has_state) { EXPECT_EQ(r.state, c.state); }
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(r.damaged, c.damaged);
        EXPECT_EQ(r.at, c.at);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.picture, c.picture);
        EXPECT_EQ(r.caption, c.caption);
        if (c.picture) {
            EXPECT_EQ(r.w, c.w);
            EXPECT_EQ(r.h, c.h);
            EXPECT_EQ(r.serial, c.serial);
        }
    }
    // 400 letters must come back as 300: a long sentence is shortened, not dropped.
    const std::string long_why = "state=4\nwhy=" + std::string(400, 'w') + "\n";
    EXPECT_EQ(confined::read_video_poll(long_why, 0, false).why.size(), confined::max_why);
}

// A caption with text, runs, lines and a picture.
video::Caption full_caption() {
    // The caller frees the result with caption_free. CaptionRules patches the encoding of this
    // caption at fixed offsets, so a change to the text length or to the number of runs or lines
    // here moves those offsets too.
    const base::Allocator heap = base::heap_allocator();
    video::Caption c;
    c.text.alloc = c.runs.alloc = c.lines.alloc = c.pictures.alloc = heap;
    const std::string text = "Hello\nworld";
    EXPECT_TRUE(base::array_append(c.text, reinterpret_cast<const uint8_t*>(text.data()),
                                   int64_t(text.size())));
    video::Text_Run a, b;
    // The runs cover "Hello" (bytes 0 to 4) and "world" (6 to 10); the newline at 5 belongs to
    // neither. The second run ends at 6 + 5 = 11, exactly the text's length, so one more byte is
    // already out of range.
    a.text_len = 5;
    a.bold = true;
    b.text_offset = 6;
    b.text_len = 5;
    b.has_colour = true;
    b.colour[0] = 255;
    b.colour[3] = 200;
    EXPECT_TRUE(base::array_push(c.runs, a) && base::array_push(c.runs, b));
    video::Caption_Line l0, l1;
    l0.run_count = 1;
    l0.look.styled = true;
    l0.look.alignment = 7;
    // Position, font size and outline are non-zero on purpose: CaptionRules expects two of them to
    // be reset to 0 and the outline to stay 1.5, which zeros here could not show.
    l0.look.pos_x = 12.5f;
    l0.look.font_size = 30;
    l0.look.outline = 1.5f;
    l0.look.primary[1] = 9;
    l1.first_run = 1;
    l1.run_count = 1;
    l1.look.italic = true;
    l1.look.opaque_box = true;
    l1.look.back_colour[2] = 7;
    EXPECT_TRUE(base::array_push(c.lines, l0) && base::array_push(c.lines, l1));
    c.play_res_x = 640;
    c.play_res_y = 480;
    c.picture_width = 1920;
    c.picture_height = 1080;
    // A picture 2 wide and 3 high at 4 bytes a pixel, hence 24 bytes. The negative x is valid: a
    // picture may start left of the area.
    video::Caption_Picture p{-3, 40, 2, 3, static_cast<uint8_t*>(base::mem_alloc(heap, 24))};
    // The largest value is 23 * 11 = 253, so no byte wraps and all 24 differ; a shifted or swapped
    // pixel then fails the memcmp.
    for (int i = 0; i < 24; ++i) p.pixels[i] = uint8_t(i * 11);
    EXPECT_TRUE(base::array_push(c.pictures, p));
    return c;
}

// Compares member by member, since a memcmp of the whole struct would also compare padding. A new
// member of Look has to be added here, or the round trip will not notice its loss.
bool same_look(const video::Look& a, const video::Look& b) {
    return a.styled == b.styled && a.alignment == b.alignment && a.has_position == b.has_position &&
           a.pos_x == b.pos_x && a.pos_y == b.pos_y && a.margin_l == b.margin_l &&
           a.margin_r == b.margin_r && a.margin_v == b.margin_v && a.font_size == b.font_size &&
           !std::memcmp(a.primary, b.primary, 4) &&
           !std::memcmp(a.outline_colour, b.outline_colour, 4) &&
           !std::memcmp(a.back_colour, b.back_colour, 4) && a.outline == b.outline &&
           a.shadow == b.shadow && a.opaque_box == b.opaque_box && a.bold == b.bold &&
           a.italic == b.italic;
}

TEST(Answers, CaptionRoundTrip) {
    video::Caption c = full_caption();
    const std::vector<uint8_t> bytes = confined::caption_encode(c);
    // Head 64, text 11, two runs of 24, two lines of 72, one picture record of 32 and its 24 pixel
    // bytes: 323 in all. CaptionRules builds its offsets from the same sizes.
    EXPECT_EQ(bytes.size(), size_t(64 + 11 + 2 * 24 + 2 * 72 + 32 + 24));
    video::Caption d;
    ASSERT_TRUE(confined::caption_decode(bytes, &d));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.text.data), size_t(d.text.len)),
              "Hello\nworld");
    // The length checks use ASSERT because the lines after them index into the array.
    ASSERT_EQ(d.runs.len, 2);
    EXPECT_EQ(d.runs[1].text_offset, 6);
    EXPECT_TRUE(d.runs[0].bold);
    EXPECT_TRUE(d.runs[1].has_colour);
    EXPECT_EQ(d.runs[1].colour[3], 200);
    ASSERT_EQ(d.lines.len, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d.lines[i].first_run, c.lines[i].first_run);
        EXPECT_EQ(d.lines[i].run_count, c.lines[i].run_count);
        EXPECT_TRUE(same_look(d.lines[i].look, c.lines[i].look)) << i;
    }
    EXPECT_EQ(d.play_res_x, 640);
    EXPECT_EQ(d.play_res_y, 480);
    EXPECT_EQ(d.picture_width, 1920);
    ASSERT_EQ(d.pictures.len, 1);
    EXPECT_EQ(d.pictures[0].x, -3);
    EXPECT_EQ(d.pictures[0].height, 3);
    EXPECT_EQ(std::memcmp(d.pictures[0].pixels, c.pictures[0].pixels, 24), 0);
    // Encoding the decoded caption again catches a loss in any field the encoder writes, including
    // those not compared one by one above, such as picture_height.
    EXPECT_EQ(confined::caption_encode(d), bytes);
    video::caption_free(c);
    video::caption_free(d);
}

// Encoded caption bytes with one change at an offset.
struct Patch {
    // Counted from the start of the whole encoding, head included.
    size_t at;
    std::vector<uint8_t> bytes;
};
// Negative values are passed as uint64_t(-1) and the like, which gives the same eight bytes as the
// signed number.
std::vector<uint8_t> le64(uint64_t v) {
    std::vector<uint8_t> b(8);
    base::store_le64(b.data(), v);
    return b;
}
// The float's bits fill the low four bytes and the upper four are zero, so a patch made with this
// also clears the four bytes after the float.
std::vector<uint8_t> le_float(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return le64(bits);
}

// Two kinds of rule: a bad look or area value is replaced and the caption still reads, while a bad
// count, range or size refuses it all. 2^59 runs of 24 bytes pass the signed 64-bit range, so that
// count cannot simply be multiplied and compared. A run at 6 with length 6 ends at 12, past 11
// bytes of text; a line at run 2 with one run ends at 3, past 2 runs.
TEST(Answers, CaptionRules) {
    video::Caption c = full_caption();
    const std::vector<uint8_t> good = confined::caption_encode(c);
    video::caption_free(c);
    // With this caption the runs start at 75, the lines at 123 and the picture record at 267. The
    // second run is at runs + 24 and the second line at lines + 72.
    const size_t runs = 64 + 11, lines = runs + 48, pics = lines + 144;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<Patch> patches;
        int cut; // bytes taken off the end (negative: added)
        bool valid;
    } cases[] = {
        {"as written", {}, 0, true},
        {"flags of 0x80 read as set", {{runs + 17, {0x80}}, {runs + 18, {0x80}}}, 0, true},
        {"alignment 12 reads as 2", {{lines + 17, {12}}}, 0, true},
        {"NaN and 10^7 read as 0",
         {{lines + 20, le_float(nan)}, {lines + 40, le_float(1e7f)}},
         0,
         true},
        {"the play area sanitised", {{48, le_float(-nan)}, {56, le_float(-2e7f)}}, 0, true},
        {"the picture area clamped", {{32, le64(40000)}, {40, le64(uint64_t(-5))}}, 0, true},
        {"one byte short", {}, 1, false},
        {"one byte more", {}, -1, false},
        {"head cut", {}, int(good.size()) - 63, false},
        {"text past the data", {{0, le64(100000)}}, 0, false},
        {"negative text length", {{0, le64(uint64_t(-1))}}, 0, false},
        {"runs past the data", {{8, le64(uint64_t(1) << 59)}}, 0, false},
        {"negative line count", {{16, le64(uint64_t(-2))}}, 0, false},
        {"65 pictures", {{24, le64(65)}}, 0, false},
        {"a run past the text", {{runs + 24 + 8, le64(6)}}, 0, false},
        {"a run before the text", {{runs, le64(uint64_t(-1))}}, 0, false},
        {"a line past the runs", {{lines + 72, le64(2)}}, 0, false},
        {"a line of negative length", {{lines + 8, le64(uint64_t(-1))}}, 0, false},
        {"a picture 16385 wide", {{pics + 16, le64(16385)}}, 0, false},
        {"a picture 0 high", {{pics + 24, le64(0)}}, 0, false},
        {"a picture far left", {{pics, le64(uint64_t(-65537))}}, 0, false},
        {"a picture wider than its pixels", {{pics + 16, le64(3)}}, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh copy per row, so a refusal comes from that row's change alone.
        std::vector<uint8_t> b = good;
        for (const Patch& p : k.patches)
            std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + long(p.at));
        // "head cut" takes off all but 63 bytes, one less than the 64-byte head.
        if (k.cut > 0) b.resize(b.size() - size_t(k.cut));
        // Any negative cut adds a single zero byte, whatever its size.
        if (k.cut < 0) b.push_back(0);
        video::Caption d;
        EXPECT_EQ(confined::caption_decode(b, &d), k.valid);
        if (!k.valid) {
            // A refused caption must leave all four arrays empty, which is why this branch can go
            // on without caption_free.
            EXPECT_EQ(d.text.len + d.runs.len + d.lines.len + d.pictures.len, 0);
            continue;
        }
        // The extra checks are chosen by how the row's name begins, so a renamed row needs its
        // prefix changed here as well.
        if (std::string(k.what).starts_with("flags")) {
            EXPECT_TRUE(d.runs[0].italic);
            EXPECT_TRUE(d.runs[0].underline);
        }
        if (std::string(k.what).starts_with("alignment")) {
            // The caption was built with alignment 7, so 2 shows a replacement value and not the
            // old one left in place.
            EXPECT_EQ(d.lines[0].look.alignment, 2);
        }
        if (std::string(k.what).starts_with("NaN")) {
            EXPECT_EQ(d.lines[0].look.pos_x, 0.0f);
            EXPECT_EQ(d.lines[0].look.font_size, 0.0f);
            EXPECT_EQ(d.lines[0].look.outline, 1.5f);
        }
        if (std::string(k.what).starts_with("the play")) {
            EXPECT_EQ(d.play_res_x, 0.0f);
            EXPECT_EQ(d.play_res_y, 0.0f);
        }
        if (std::string(k.what).starts_with("the picture area")) {
            // 40000 is held at 32768 and -5 at 0: the area is clamped at both ends, unlike the
            // play area, whose bad values become 0.
            EXPECT_EQ(d.picture_width, 32768);
            EXPECT_EQ(d.picture_height, 0);
        }
        video::caption_free(d);
    }
    // The empty caption: 64 bytes, valid, and it replaces what was there.
    video::Caption empty, d;
    const std::vector<uint8_t> e = confined::caption_encode(empty);
    EXPECT_EQ(e.size(), 64u);
    // d is filled first, so the zero lengths at the end can only come from the second decode.
    ASSERT_TRUE(confined::caption_decode(good, &d));
    ASSERT_TRUE(confined::caption_decode(e, &d));
    EXPECT_EQ(d.text.len + d.runs.len + d.lines.len + d.pictures.len, 0);
}

TEST(Answers, RequestTextsAndJobs) {
    EXPECT_EQ(confined::sound_open_text(1234, "wav"), "size=1234\next=wav\n");
    // An empty extension still writes its key, so the text has the same two lines for any file.
    EXPECT_EQ(confined::sound_open_text(0, ""), "size=0\next=\n");
    EXPECT_EQ(confined::sound_read_text(65536), "frames=65536\n");
    EXPECT_EQ(confined::sound_seek_text(0), "frame=0\n");
    EXPECT_EQ(confined::video_open_text(99, "mkv", 1920, true),
              "size=99\next=mkv\nmax_w=1920\nbgra=1\n");
    EXPECT_EQ(confined::video_poll_text({}), "");
    // A seek of 0 is a real seek to the start and is written; a negative one means none. The sound
    // clock is left at its default, and no line is written for it.
    EXPECT_EQ(confined::video_poll_text({1, 0, 3, 640}), "play=1\nseek=0\nstep=3\nwidth=640\n");
    // A play of -1 goes out under its own key, pause=1, while -1 for seek and width drops them. A
    // negative step is a real value and is kept.
    EXPECT_EQ(confined::video_poll_text({-1, -1, -2, -1}), "pause=1\nstep=-2\n");
    // Only the last path element counts, so the dot in "/a.b/film" gives nothing. A leading dot
    // counts like any other: ".hidden" has the extension "hidden".
    struct Ext {
        const char* path;
        const char* ext;
    } exts[] = {{"/films/Holiday.MKV", "mkv"},
                {"/a.b/film", ""},
                {"film", ""},
                {"/x/.hidden", "hidden"},
                {"a.tar.GZ", "gz"},
                {"/dir.d/", ""},
                {"trailing.", ""},
                {"C:x.Mp4", "mp4"}};
    for (const Ext& e : exts) EXPECT_EQ(confined::file_ext(e.path), e.ext) << e.path;

    // 301 bytes, longer than the 256 a job's name is expected to keep.
    const std::string long_path = "/" + std::string(300, 'p');
    struct Job {
        uint16_t kind;
        uint32_t cap, want_input;
    } jobs[] = {{confined::Sound_Open, 1024, 1},
                {confined::Sound_Read, confined::sound_read_cap(2048, 2), 1},
                {confined::Video_Open, 1024, uint32_t(32) << 20},
                {confined::Video_Poll, confined::max_answer_cap, uint32_t(32) << 20}};
    for (const Job& j : jobs) {
        const sandbox::Job_Spec s = confined::media_job(j.kind, 31, long_path, "t=1\n", j.cap);
        EXPECT_EQ(s.kind, j.kind);
        EXPECT_EQ(s.source, 31);
        EXPECT_EQ(s.timeout_ms, 30000u);
        EXPECT_EQ(s.max_input, j.want_input);
        EXPECT_EQ(s.max_answer, j.cap);
        EXPECT_EQ(s.name.size(), 256u);
        EXPECT_EQ(s.text, "t=1\n");
        // media_job leaves the data empty; a caller that has some sets it afterwards, as
        // sound_call does with its empty buffer.
        EXPECT_TRUE(s.data.empty());
    }
    EXPECT_EQ(confined::sound_read_cap(2048, 2), 2048u * 2 * 4);
    // 200000 frames are counted as max_read_frames, giving 524288 bytes, in line with
    // sound_read_f32, which never asks for more than that many.
    EXPECT_EQ(confined::sound_read_cap(200000, 2), 65536u * 2 * 4);
}

// A poll answer past its 1 GiB cap is refused at its head, before the data is read or any
// room made for it.
TEST(Answers, PollCapRefusesALargerAnswerAtItsHead) {
    // Fixed here because data_len below is chosen to be just past it: 16384 x 16384 x 4 is exactly
    // 2^30.
    EXPECT_EQ(confined::max_answer_cap, uint32_t(1) << 30);
    struct Head {
        std::string bytes;
        size_t read = 0;
        static Status read_fn(void* ctx, uint8_t* buf, size_t n) {
            auto* h = static_cast<Head*>(ctx);
            // An attempt to read the data would end here as Crashed, so the Bad_Answer expected
            // below shows that the head alone decided.
            if (h->bytes.size() - h->read < n) return Status::Crashed; // no more bytes
            std::memcpy(buf, h->bytes.data() + h->read, n);
            h->read += n;
            return Status::Ok;
        }
        static bool write_fn(void*, const uint8_t*, size_t) { return true; }
    };
    const uint32_t data_len = (uint32_t(1) << 30) + 4; // one pixel past 16384 x 16384
    Head h;
    uint8_t head[12];
    // The first four bytes say 12 + data_len = 1073741840 and the last four data_len = 1073741828;
    // both fit 32 bits.
    base::store_le32(head, 12 + data_len);
    head[4] = 'A';
    head[5] = head[6] = head[7] = 0;
    base::store_le32(head + 8, data_len);
    h.bytes.assign(reinterpret_cast<char*>(head), 12);
    sandbox::Job_Spec spec =
        confined::media_job(confined::Video_Poll, 0, "film.mkv", "", confined::max_answer_cap);
    sandbox::Answer a;
    EXPECT_EQ(sandbox::read_message({&h, Head::read_fn, Head::write_fn}, spec, {}, &a),
              Status::Bad_Answer);
    EXPECT_EQ(h.read, 12u) << "nothing read past the head";
    EXPECT_TRUE(a.data.empty());
}

} // namespace
