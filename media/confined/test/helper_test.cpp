// The media helper through the real pool, locked in as it is in use (landlock and the system
// call filter of this kernel), reading its file only through fetches: a WAV file by our own
// decoder byte for byte beside ffmpeg; an H.264/AAC film made by ffmpeg through GStreamer
// inside the sandbox, its sound beside ffmpeg's and its pictures (sizes, times, pixels,
// seeking, the width limit) and caption; a file nothing plays; the environment it is given
// and its lock-in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "media/confined/caption.h"
#include "media/confined/fetch.h"
#include "media/confined/requests.h"
#include "media/confined/test/helper_setup.h"
#include "media/test/media_test.h"
#include "test/support/scratch.h"

namespace {

using confined::Media_Request;
using media_test::fixture;
using sandbox::Status;

// Once per run: the helper's settings and environment.
struct Setup {
    Setup() {
        confined_test::helper_environment_setup();
        setenv("SECRET_TOKEN", "x", 1); // ours alone: it must not reach the helper
        confined_test::use_helper("media_helper");
    }
};
void setup() { static Setup once; }

// A file in a fetch slot and a pool whose helper reads it.
struct Helper {
    std::string path;
    confined::Slot_Opened slot;
    sandbox::Pool pool;
    explicit Helper(const std::string& p) : path(p) {
        setup();
        slot = confined::slot_open(path.c_str(), nullptr);
        EXPECT_EQ(slot.error, audio::Error::None) << path;
        EXPECT_TRUE(confined::pool_make(pool));
    }
    ~Helper() {
        sandbox::pool_free(pool);
        confined::slot_close(slot.slot);
    }
    Status run(uint16_t kind, std::string text, uint32_t cap, sandbox::Answer* a) {
        const sandbox::Job_Spec spec =
            confined::media_job(kind, slot.slot, path, std::move(text), cap);
        return sandbox::job_make(pool, path, spec,
                                 base::monotonic_ns() + confined::request_deadline_ns, a);
    }
    confined::Sound_Opened open_sound() {
        sandbox::Answer a;
        const Status s = run(confined::Sound_Open,
                             confined::sound_open_text(slot.size, confined::file_ext(path)),
                             confined::open_answer_cap, &a);
        return confined::read_sound_open(s, a.text);
    }
    // Reads to the end in the player's blocks; *end what ended it.
    std::vector<float> read_all(int64_t channels, audio::Error* end) {
        std::vector<float> all, buf(size_t(2048 * channels));
        for (;;) {
            sandbox::Answer a;
            const Status s = run(confined::Sound_Read, confined::sound_read_text(2048),
                                 confined::sound_read_cap(2048, channels), &a);
            const confined::Samples_Read r =
                confined::read_sound_samples(s, a, 2048, channels, buf.data());
            if (r.frames == 0) {
                *end = r.error;
                return all;
            }
            all.insert(all.end(), buf.begin(), buf.begin() + r.frames * channels);
        }
    }
};

TEST(Helper, WavByteForByteBesideFfmpeg) {
    Helper h(fixture("s16.wav"));
    sandbox::Answer a;
    ASSERT_EQ(h.run(confined::Sound_Open, confined::sound_open_text(h.slot.size, "wav"), 1024, &a),
              Status::Ok);
    EXPECT_EQ(a.text, "err=0\nrate=44100\nchannels=2\ntotal=44100\nknown=1\n");
    audio::Error end;
    const std::vector<float> got = h.read_all(2, &end);
    EXPECT_EQ(end, audio::Error::End_Of_Stream);
    const std::string ref = media_test::read_file(fixture("s16.wav.f32"));
    ASSERT_EQ(got.size() * 4, ref.size());
    EXPECT_EQ(std::memcmp(got.data(), ref.data(), ref.size()), 0);
}

TEST(Helper, FilmSoundThroughGStreamerInsideTheSandbox) {
    Helper h(fixture("h264-aac.mp4"));
    const confined::Sound_Opened o = h.open_sound();
    ASSERT_EQ(o.error, audio::Error::None);
    EXPECT_EQ(o.rate, 44100u);
    EXPECT_EQ(o.channels, 2u);
    EXPECT_EQ(o.total, 88200);
    EXPECT_TRUE(o.known);
    audio::Error end;
    const std::vector<float> got = h.read_all(2, &end);
    EXPECT_EQ(end, audio::Error::End_Of_Stream);
    const std::vector<float> ref =
        media_test::raw_samples<float>(media_test::read_file(fixture("h264-aac.mp4.f32")));
    // Each trims the encoder's delay to its own rounding (media/mfsound/test/mfsound_test.cpp).
    const int64_t frames = int64_t(got.size() / 2), ref_frames = int64_t(ref.size() / 2);
    ASSERT_GE(frames, 88000);
    double best = 1e9;
    for (int64_t shift : {-1, 0, 1}) {
        double worst = 0;
        for (int64_t i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                if (i + shift >= 0 && i + shift < ref_frames)
                    worst = std::max(worst, double(std::abs(got[size_t(2 * i + c)] -
                                                            ref[size_t(2 * (i + shift) + c)])));
        best = std::min(best, worst);
    }
    EXPECT_LT(best, 1e-3);
    // Back to the start, then the first block again (a lossy decoder starts afresh there).
    sandbox::Answer a;
    ASSERT_EQ(h.run(confined::Sound_Seek, confined::sound_seek_text(0), 16, &a), Status::Ok);
    EXPECT_EQ(confined::read_sound_seek(Status::Ok, a.text), audio::Error::None);
    std::vector<float> again(4096);
    const Status s = h.run(confined::Sound_Read, confined::sound_read_text(2048),
                           confined::sound_read_cap(2048, 2), &a);
    ASSERT_EQ(confined::read_sound_samples(s, a, 2048, 2, again.data()).frames, 2048);
    double worst = 0;
    for (size_t i = 0; i < again.size(); ++i)
        worst = std::max(worst, double(std::abs(got[i] - again[i])));
    EXPECT_LT(worst, 1e-3);
}

// Polls a video until `enough` says so or 30 s pass; every picture is kept.
struct Poller {
    Helper& h;
    std::vector<confined::Poll_Answer> pictures;
    std::vector<std::vector<uint8_t>> pixels;
    confined::Poll_Answer last;
    int captions = 0;
    video::Caption caption;
    ~Poller() { video::caption_free(caption); }
    Status poll(const confined::Poll_Controls& c, int64_t max_w) {
        sandbox::Answer a;
        const Status s =
            h.run(confined::Video_Poll, confined::video_poll_text(c), confined::max_answer_cap, &a);
        if (s != Status::Ok) return s;
        last = confined::read_video_poll(a.text, int64_t(a.data.size()),
                                         last.state == video::State::Failed);
        if (last.picture) {
            pictures.push_back(last);
            pixels.push_back(a.data);
        }
        if (last.caption) {
            sandbox::Answer c2;
            if (h.run(confined::Caption_Get, "", confined::caption_answer_cap, &c2) == Status::Ok &&
                confined::caption_decode(c2.data, &caption))
                ++captions;
        }
        return s;
    }
    template <class F>
    void until(F enough, int64_t max_w) {
        const int64_t end = base::monotonic_ns() + int64_t(30) * 1000000000;
        while (!enough() && base::monotonic_ns() < end) ASSERT_EQ(poll({}, max_w), Status::Ok);
    }
};

TEST(Helper, FilmPicturesThroughGStreamerInsideTheSandbox) {
    Helper h(fixture("h264-aac.mp4"));
    sandbox::Answer a;
    ASSERT_EQ(h.run(confined::Video_Open, confined::video_open_text(h.slot.size, "mp4", 0, false),
                    1024, &a),
              Status::Ok);
    Poller p{h};
    ASSERT_EQ(p.poll({1, -1, 0, -1}, 0), Status::Ok);
    p.until([&] { return p.last.state == video::State::Ended || p.pictures.size() >= 50; }, 0);
    p.until([&] { return p.last.state == video::State::Ended; }, 0);
    EXPECT_EQ(p.last.kind, uint8_t(video::Decoder_Kind::System));
    EXPECT_EQ(p.last.length, 2000000000);
    // Every picture of the film in order (the worker here neither paces nor drops): 320 x 240,
    // serials counting the pictures sent, and "at" the time of this picture or of the next,
    // which the worker may have handed over already, in whole nanoseconds.
    ASSERT_EQ(p.pictures.size(), 50u);
    for (size_t i = 0; i < p.pictures.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(p.pictures[i].w, 320);
        EXPECT_EQ(p.pictures[i].h, 240);
        EXPECT_EQ(p.pictures[i].serial, int64_t(i) + 1);
        const int64_t at = p.pictures[i].at;
        EXPECT_TRUE(at == int64_t(i) * 40000000 || at == int64_t(i + 1) * 40000000) << at;
    }
    EXPECT_EQ(p.last.at, 49 * 40000000);
    // The first picture as ffmpeg decodes it (RGBA here, BGRx there).
    const std::string ref = media_test::read_file(fixture("h264-aac.mp4.bgr0"));
    ASSERT_GE(ref.size(), size_t(320 * 240 * 4));
    double sum = 0;
    for (int i = 0; i < 320 * 240; ++i)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(int(p.pixels[0][size_t(i * 4 + c)]) -
                            int(uint8_t(ref[size_t(i * 4 + 2 - c)])));
    EXPECT_LT(sum / (320 * 240 * 3), 3.0);
    // The caption the worker put up came across once, whole.
    EXPECT_EQ(p.captions, 1);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(p.caption.text.data), size_t(p.caption.text.len)),
        "Two lines\nof caption");
    ASSERT_EQ(p.caption.lines.len, 1);
    EXPECT_EQ(p.caption.lines[0].look.alignment, 8);
    ASSERT_EQ(p.caption.runs.len, 1);
    EXPECT_TRUE(p.caption.runs[0].italic);

    // A seek and a narrower view: from the key picture before 1 s, at most 160 wide.
    p.pictures.clear();
    ASSERT_EQ(p.poll({1, 1000000000, 0, 160}, 160), Status::Ok);
    p.until([&] { return !p.pictures.empty(); }, 160);
    ASSERT_FALSE(p.pictures.empty());
    EXPECT_EQ(p.pictures[0].w, 160);
    EXPECT_EQ(p.pictures[0].h, 120);
    EXPECT_GE(p.pictures[0].at, 800000000 - 40000000);
    EXPECT_LE(p.pictures[0].at, 1000000000);
}

TEST(Helper, AFileNothingPlays) {
    kivo_test::Temp_Dir dir;
    std::string noise;
    for (uint32_t x = 3; noise.size() < 30000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    const std::string path = dir.path + "/noise.mkv";
    ASSERT_TRUE(base::write_file_atomic(path, noise, 0600));
    Helper h(path);
    EXPECT_EQ(h.open_sound().error, audio::Error::Not_Recognised);
    sandbox::Answer a;
    ASSERT_EQ(h.run(confined::Video_Open, confined::video_open_text(h.slot.size, "mkv", 0, false),
                    1024, &a),
              Status::Ok);
    Poller p{h};
    p.until([&] { return p.last.state == video::State::Failed; }, 0);
    EXPECT_EQ(p.last.why, "This video file is damaged or empty.");
    EXPECT_TRUE(p.last.damaged);
    EXPECT_TRUE(p.pictures.empty());
}

TEST(Helper, KindsItDoesNotServe) {
    Helper h(fixture("s16.wav"));
    // The picture helper's kind, the fetch kind, those around the media kinds: refused, and
    // the helper serves on.
    for (uint16_t kind : {uint16_t(1), uint16_t(3), uint16_t(7), uint16_t(14), uint16_t(300)}) {
        SCOPED_TRACE(kind);
        sandbox::Answer a;
        EXPECT_EQ(h.run(kind, "size=10\n", 1024, &a), Status::Unsupported);
        EXPECT_TRUE(a.data.empty());
        EXPECT_EQ(sandbox::answer_err(a.text), 10) << a.text;
    }
    // Reads, seeks and polls before anything was opened: damaged, not a crash.
    for (uint16_t kind : {confined::Sound_Read, confined::Sound_Seek, confined::Video_Poll}) {
        SCOPED_TRACE(kind);
        sandbox::Answer a;
        EXPECT_EQ(h.run(kind, "frames=10\nframe=0\n", 1 << 20, &a), Status::Damaged);
    }
    EXPECT_EQ(h.open_sound().error, audio::Error::None);
}

TEST(Helper, GetsOnlyTheEnvironmentItIsGivenAndIsLockedIn) {
    Helper h(fixture("s16.wav"));
    ASSERT_EQ(h.open_sound().error, audio::Error::None);
    const pid_t pid = sandbox::pool_helper_pid(h.pool);
    ASSERT_GT(pid, 0);
    const std::string env =
        base::read_file("/proc/" + std::to_string(pid) + "/environ", 65536).value_or("?");
    std::string want;
    for (const std::string& e : confined::config().helper_env) want += e + '\0';
    EXPECT_EQ(env, want);
    EXPECT_EQ(env.find("SECRET_TOKEN"), std::string::npos);
    EXPECT_NE(env.find("LANG=C.UTF-8"), std::string::npos);
    EXPECT_NE(env.find("XDG_CACHE_HOME="), std::string::npos);
    // And it is locked in: no privilege gain, the system-call filter in place.
    const std::string status =
        base::read_file("/proc/" + std::to_string(pid) + "/status", 65536).value_or("");
    EXPECT_NE(status.find("NoNewPrivs:\t1\n"), std::string::npos);
    EXPECT_NE(status.find("Seccomp:\t2\n"), std::string::npos);
}

} // namespace
