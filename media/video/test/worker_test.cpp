// Opening a video: the container and decoder each kind of file gets (films made by ffmpeg and
// mkvmerge, and hand-made Matroska files for the track rules), the AVI codec rule, the
// sentences a failed open shows (on files the system decoder refuses the same way on any
// machine, and for each of its refusals), and workers started on a thread and stopped, a
// hundred times, leaving nothing behind.
#include <gtest/gtest.h>

#include <thread>

#include "base/clock.h"
#include "media/test/media_test.h"
#include "media/video/test/fake_subtitles.h"
#include "media/video/test/sim.h"
#include "media/video/worker.h"
#include "test/support/scratch.h"

namespace {

using media_test::ebml;
using media_test::ebml_uint;
using media_test::fixture;
using video::Container_Kind;
using video::Decoder_Kind;
using video_test::Sim;

constexpr int64_t s_ns = 1000000000;

// The ending of a file's name settles nothing here: two .avi files and one .webm file are expected
// at the system decoder, while their neighbours with the same endings go to the own ones. Each
// case gets a new Sim, so nothing carries over from one film to the next.
TEST(Worker, EachKindOfFileGetsItsDecoder) {
    struct Case {
        const char* film;
        Container_Kind container;
        Decoder_Kind kind;
        // In ns; -1 leaves the length unchecked.
        int64_t length;
    } cases[] = {
        {"raw24.avi", Container_Kind::Avi, Decoder_Kind::Avi_Rgb, 2 * s_ns},
        {"yuy2.avi", Container_Kind::Avi, Decoder_Kind::Avi_Rgb, 1 * s_ns},
        {"cvid.avi", Container_Kind::Avi, Decoder_Kind::Avi_Rgb, 2 * s_ns},
        {"av.webm", Container_Kind::Matroska, Decoder_Kind::Vp8, 4 * s_ns},
        {"vp9.webm", Container_Kind::Matroska, Decoder_Kind::Vp9, 2 * s_ns},
        {"vp9-10bit.webm", Container_Kind::System, Decoder_Kind::System, 1 * s_ns},
        {"h264-only.mp4", Container_Kind::System, Decoder_Kind::System, 1 * s_ns},
        {"mkv-clip.avi", Container_Kind::System, Decoder_Kind::System, 3 * s_ns},
        {"avi-mjpeg.avi", Container_Kind::System, Decoder_Kind::System, -1},
        {"subs.mkv", Container_Kind::System, Decoder_Kind::System, 2 * s_ns},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.film);
        Sim s(fixture(c.film));
        ASSERT_TRUE(s.open()) << (s.w->why ? s.w->why : "");
        EXPECT_EQ(s.vs.container, c.container);
        EXPECT_EQ(s.w->kind.load(), c.kind);
        EXPECT_EQ(s.w->state.load(), video::State::Paused);
        if (c.length >= 0) {
            // Lengths may differ by 50 ms either way, so a film of 2 s passes from 1.95 s to 2.05
            // s.
            EXPECT_NEAR(double(s.w->length.load()), double(c.length), 0.05 * s_ns);
        }
    }
}

// A hand-made Matroska file's tracks: picture tracks and subtitle tracks by the rules.
std::string track(uint64_t n, uint8_t type, const std::string& codec, int flag_default = -1,
                  bool compressed = false, const std::string& priv = "") {
    // The cases below use type 1 for pictures, 2 for sound and 17 for subtitles. The number n is
    // what the reader later reports as the chosen track, so it must differ between the tracks of
    // one file.
    std::string body = ebml_uint(0xD7, n) + ebml_uint(0x83, type) + ebml(0x86, codec);
    // With -1 no flag is written, which is not the same file as one with a flag of 0: the reader
    // then has to go by its default.
    if (flag_default >= 0) body += ebml_uint(0x88, uint64_t(flag_default));
    if (!priv.empty()) body += ebml(0x63A2, priv);
    if (compressed) body += ebml(0x6D80, ebml(0x6240, ebml(0x5034, ebml_uint(0x4254, 1))));
    return ebml(0xAE, body);
}
// Wraps the tracks into a whole file: a head that names the document type, then one segment with
// the time scale (1000000 ns, so times count in milliseconds), the tracks, and a cluster at time 0
// that holds no blocks. That is enough for the tracks to be read and chosen, though there is no
// picture to decode.
std::string matroska(const std::string& tracks) {
    return ebml(0x1A45DFA3, ebml(0x4282, "matroska")) +
           ebml(0x18538067, ebml(0x1549A966, ebml_uint(0x2AD7B1, 1000000)) +
                                ebml(0x1654AE6B, tracks) + ebml(0x1F43B675, ebml_uint(0xE7, 0)));
}

// Checks the choice of tracks alone, from files built in memory. The first picture track is noted
// whatever its codec, apart from the one to be played: H.264 as track 1 and VP9 as track 2 give
// first_video 1 and video 2. For subtitles the kind counts before the default flag: a text track
// flagged 0 is taken over a PGS track flagged 1, and the flag decides only between tracks of one
// kind.
TEST(Worker, MatroskaTrackRules) {
    video::set_subtitle_ops(&video_test::fake_subtitle_ops());
    struct Case {
        const char* what;
        std::string tracks;
        // Track numbers as given to track(), which start at 1 here; 0 means that no such track is
        // chosen.
        uint64_t video, first_video, text, pgs;
        // Whether one header reaches the subtitle procedures. The last case expects it for an
        // S_SSA track without private bytes, so an empty header is handed over too.
        bool ass_header;
    } cases[] = {
        {"VP9 beside Opus", track(1, 2, "A_OPUS") + track(2, 1, "V_VP9"), 2, 2, 0, 0, false},
        {"a VP9 track with a compression we do not undo",
         track(1, 1, "V_VP9", -1, true) + track(2, 1, "V_VP9"), 2, 1, 0, 0, false},
        {"H.264 first, then VP9", track(1, 1, "V_MPEG4/ISO/AVC") + track(2, 1, "V_VP9"), 2, 1, 0, 0,
         false},
        {"only the second text track is default",
         track(1, 1, "V_VP9") + track(2, 17, "S_TEXT/UTF8", 0) + track(3, 17, "S_TEXT/UTF8", 1), 1,
         1, 3, 0, false},
        {"neither text track is default",
         track(1, 1, "V_VP9") + track(2, 17, "S_TEXT/UTF8", 0) + track(3, 17, "S_TEXT/UTF8", 0), 1,
         1, 2, 0, false},
        {"WebVTT, ASS and SSA count as text",
         track(1, 1, "V_VP9") + track(2, 17, "S_VOBSUB", 1) + track(3, 17, "D_WEBVTT/SUBTITLES", 0),
         1, 1, 3, 0, false},
        {"an ASS track's header is read",
         track(1, 1, "V_VP9") + track(2, 17, "S_TEXT/ASS", 1, false, "[Script Info]"), 1, 1, 2, 0,
         true},
        {"text wins over PGS",
         track(1, 1, "V_VP9") + track(2, 17, "S_HDMV/PGS", 1) + track(3, 17, "S_TEXT/UTF8", 0), 1,
         1, 3, 0, false},
        {"the default PGS track",
         track(1, 1, "V_VP9") + track(2, 17, "S_HDMV/PGS", 0) + track(3, 17, "S_HDMV/PGS", 1), 1, 1,
         0, 3, false},
        {"a compressed text track is passed over",
         track(1, 1, "V_VP9") + track(2, 17, "S_TEXT/UTF8", 1, true) + track(3, 17, "S_SSA", 0), 1,
         1, 3, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log gathers over the whole process; without this the count of headers below would
        // include those of earlier cases.
        video_test::fake_log_clear();
        // Declared before the Sim and so destroyed after it: the bytes are still there when the
        // Sim's destructor frees the source.
        const std::string bytes = matroska(c.tracks);
        Sim s;
        s.vs.source = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
        s.open(); // then fails at the system decoder; the tracks are chosen before
        EXPECT_EQ(s.vs.video_track, c.video);
        EXPECT_EQ(s.vs.first_video_track, c.first_video);
        EXPECT_EQ(s.vs.text_track, c.text);
        EXPECT_EQ(s.vs.pgs_track, c.pgs);
        EXPECT_EQ(video_test::fake_log().ass_headers.size(), c.ass_header ? 1u : 0u);
        // Follows the text track only: the case that picks PGS track 3 still expects false.
        EXPECT_EQ(s.vs.has_subtitles, c.text != 0);
    }
    // Only EXPECT checks come before this, so it is reached even when a case fails, and later
    // tests find the library's procedures in place.
    video::set_subtitle_ops(&video::library_subtitle_ops());
}

// Calls the rule on a stream record filled in by hand, with no file behind it. The compression
// code alone is not enough: Cinepak may be named by the handler instead, and codes 0 and 1 also
// need the right bit count, so code 0 is Raw at 24 or 32 bits but None at 16.
TEST(Worker, AviCodecRule) {
    struct Case {
        const char* what;
        uint32_t compression, handler;
        int bits; // -1: a format too short to say
        video::Avi_Codec want;
    } cases[] = {
        {"Cinepak by its code", avi::fourcc("cvid"), 0, 24, video::Avi_Codec::Cinepak},
        {"Cinepak by its handler", avi::fourcc("DIB "), avi::fourcc("cvid"), 24,
         video::Avi_Codec::Cinepak},
        {"RGB 24", 0, 0, 24, video::Avi_Codec::Raw},
        {"RGB 32", 0, 0, 32, video::Avi_Codec::Raw},
        {"RGB 16", 0, 0, 16, video::Avi_Codec::None},
        {"RGB, short format", 0, 0, -1, video::Avi_Codec::None},
        {"RLE8", 1, 0, 8, video::Avi_Codec::Rle8},
        {"RLE8 claiming 4 bits", 1, 0, 4, video::Avi_Codec::None},
        {"RLE4", 2, 0, 4, video::Avi_Codec::None},
        {"YUY2", avi::fourcc("YUY2"), 0, 16, video::Avi_Codec::Raw},
        {"YUYV", avi::fourcc("YUYV"), 0, 16, video::Avi_Codec::Raw},
        {"UYVY", avi::fourcc("UYVY"), 0, 16, video::Avi_Codec::Raw},
        {"MJPG", avi::fourcc("MJPG"), 0, 24, video::Avi_Codec::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bit count sits at byte 14 of the format, so 12 bytes end before it and 40 hold it.
        std::vector<uint8_t> fmt(c.bits < 0 ? 12 : 40, 0);
        // The low byte of a little-endian 16-bit field; the largest count here is 32, so the high
        // byte stays 0.
        if (c.bits >= 0) fmt[14] = uint8_t(c.bits);
        avi::Avi_Stream st;
        st.kind = 1;
        st.compression = c.compression;
        st.handler = c.handler;
        // A pointer and a length into fmt, which must therefore outlive st.
        st.format = {fmt.data(), int64_t(fmt.size())};
        EXPECT_EQ(video::avi_codec_kind(st), c.want);
    }
}

// A reader whose size cannot be learnt.
bool no_read(void*, int64_t, uint8_t*, int64_t, int64_t* got) {
    *got = 0;
    // Success with no bytes, so in the case that uses this reader the failure comes from no_size.
    return true;
}
// Leaves the size unwritten; the result is all the caller may go by.
bool no_size(void*, int64_t*) { return false; }

// A failed open leaves four things behind, all checked for each case: the state, the sentence, and
// the damaged and sound_only flags. The damaged flag is not tied to one sentence: the text file
// sets it too, with words of its own.
TEST(Worker, EverySentenceOfAFailedOpen) {
    std::string noise;
    // A fixed seed gives the same noise on every run, and unsigned arithmetic wraps by definition.
    // Bits 16 to 23 are taken because the low bits of such a generator repeat after few steps. The
    // first step turns 7 into 3429651764, whose byte there is 108.
    for (uint32_t x = 7; noise.size() < 20000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    // An ASF header object's identifier: the system decoder refuses the kind.
    const std::string asf =
        std::string("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16) +
        std::string(2000, '\0');
    // A second of 8 kHz 16-bit mono silence.
    const std::string wav = media_test::chunk_le(
        "RIFF", "WAVE" +
                    media_test::chunk_le("fmt ", std::string("\x01\0\x01\0\x40\x1f\0\0"
                                                             "\x80\x3e\0\0\x02\0\x10\0",
                                                             16)) +
                    media_test::chunk_le("data", std::string(16000, '\0')));
    struct Case {
        const char* what;
        std::string bytes;
        // When set, the source is the reader above and the case's bytes are not used.
        bool size_fails;
        const char* why;
        bool damaged;
    } cases[] = {
        {"the size cannot be learnt", "", true, "This video could not be read.", false},
        // Empty, cut in its first bytes, or a container head that does not read: damaged.
        {"an empty file", "", false, "This video file is damaged or empty.", true},
        {"eleven bytes", "RIFF1234AVI", false, "This video file is damaged or empty.", true},
        {"an AVI header with nothing after", "RIFF\x04\0\0\0AVI ", false,
         "This video file is damaged or empty.", true},
        {"a Matroska magic with nothing after", "\x1A\x45\xDF\xA3\x80\0\0\0\0\0\0\0", false,
         "This video file is damaged or empty.", true},
        // Bytes that neither we nor the system decoder take for a video.
        {"noise", noise, false, "This video file is damaged or empty.", true},
        {"text", std::string(40, 'x') + "\nno film here, only words\tand lines\r\n", false,
         "This file is not a film: it holds text.", true},
        {"ASF", asf, false, "This kind of video is not played here.", false},
        // No picture stream: a sound when it holds sound, else no kind of video played here.
        {"a WAV sound", wav, false, "This file holds sound only.", false},
        {"Matroska of a sound track alone", matroska(track(1, 2, "A_OPUS")), false,
         "This file holds sound only.", false},
        {"Matroska of a subtitle track alone", matroska(track(1, 17, "S_TEXT/UTF8")), false,
         "This kind of video is not played here yet.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s;
        s.vs.source = c.size_fails
                          ? audio::source_from_reader(nullptr, no_read, no_size, nullptr)
                          : audio::source_from_memory(c.bytes.data(), int64_t(c.bytes.size()));
        EXPECT_FALSE(s.open());
        EXPECT_EQ(s.w->state.load(), video::State::Failed);
        ASSERT_NE(s.w->why, nullptr);
        EXPECT_STREQ(s.w->why, c.why);
        EXPECT_EQ(s.w->damaged.load(), c.damaged);
        // The flag must go with that one sentence, in both directions. Comparing through
        // string_view compares the characters, not the addresses of two literals.
        EXPECT_EQ(s.w->sound_only.load(), std::string_view(c.why) == "This file holds sound only.");
    }
}

// Calls why_of directly, so no refusal has to be provoked from the system decoder. Several errors
// share a sentence, and a value that this table does not name, 200, gets the general one ending in
// "yet", with damaged false.
TEST(Worker, TheSystemDecodersRefusalsInWords) {
    using sysdecode::Error;
    struct Case {
        Error e;
        const char* why;
        bool damaged;
    } cases[] = {
        {Error::Cloud_Only,
         "This video is only in the cloud, so it is not played here. Open it to download it.",
         false},
        {Error::Refused, "This kind of video is not played here.", false},
        {Error::Io, "This video could not be read.", false},
        {Error::Out_Of_Memory, "This video could not be read.", false},
        {Error::Corrupt, "This video file is damaged or empty.", true},
        {Error::Unavailable, "This kind of video is not played here yet.", false},
        {Error::Not_Recognised, "This video file is damaged or empty.", true},
        {Error::No_Stream, "This kind of video is not played here yet.", false},
        {Error::Unsupported_Codec, "This kind of video is not played here yet.", false},
        {Error(200), "This kind of video is not played here yet.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(sysdecode::error_name(c.e));
        // Starts as the opposite of what is expected, so why_of has to write the flag in every
        // case: one that set it only for damaged files would leave true behind for Io.
        bool damaged = !c.damaged;
        EXPECT_STREQ(video::why_of(c.e, &damaged), c.why);
        EXPECT_EQ(damaged, c.damaged);
    }
}

// Workers on threads, each stopped after its first picture (or at once): every picture,
// caption, decoder and model is freed (the leak check at the end of the run sees the rest).
TEST(Worker, StartedAndStoppedAHundredTimes) {
    // Through the stand-in, which counts its models; the subtitle library's are left to the
    // leak checker.
    struct Case {
        const char* film;
        int cycles;
        bool library;
    } cases[] = {{"raw24.avi", 100, false}, {"subs.mkv", 10, false}, {"h264-only.mp4", 10, false},
                 {"av.webm", 20, false},    {"cvid.avi", 20, false}, {"pgs-film.mkv", 10, true},
                 {"subs.mkv", 10, true}};
    const std::string subtitles = "0 500 first|line\n500 900 second\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.film);
        // Changed only between cases, when every earlier worker has been joined, so no running
        // worker sees its procedures replaced.
        video::set_subtitle_ops(c.library ? &video::library_subtitle_ops()
                                          : &video_test::fake_subtitle_ops());
        // Shared by all the workers of the case; each is joined before the next starts, and so
        // before these bytes go.
        const std::string bytes = media_test::read_file(fixture(c.film));
        ASSERT_FALSE(bytes.empty());
        for (int i = 0; i < c.cycles; ++i) {
            // No delete follows, since the worker frees its own record.
            auto* w = new video::Video_Worker;
            w->source = audio::source_from_memory(bytes.data(), int64_t(bytes.size()));
            // Set before the append, which needs an allocator to grow the array.
            w->subtitle_text.alloc = base::heap_allocator();
            ASSERT_TRUE(base::array_append(w->subtitle_text,
                                           reinterpret_cast<const uint8_t*>(subtitles.data()),
                                           int64_t(subtitles.size())));
            // Odd rounds play and even ones stay paused, so each case stops workers in both
            // conditions.
            w->want_play = i % 2 == 1;
            std::thread t(video::worker, w);
            // Half the workers stop before their first picture, half after it (the record is
            // theirs to free, so it is only read until stop is set).
            if (i % 2 == 1) {
                // Waits for the position to leave 0, which takes a picture timed after the film's
                // start; that is why the waiting rounds are the ones that play. A failed open ends
                // the wait as well, and after 10 s it is given up so that a stuck worker is still
                // told to stop.
                const int64_t end = base::monotonic_ns() + 10 * s_ns;
                while (w->at.load() == 0 && w->state.load() != video::State::Failed &&
                       base::monotonic_ns() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The last use of w on this thread: from here the worker may free it at any moment, so
            // only the thread object is touched afterwards.
            video::worker_stop(*w);
            t.join();
        }
    }
    // Read after every join, when no worker can still be freeing a model. Clearing the log does
    // not reset this count, so a model left by an earlier test in the same process would show here
    // too.
    EXPECT_EQ(video_test::fake_log().live_models, 0);
    video::set_subtitle_ops(&video::library_subtitle_ops());
}

} // namespace
