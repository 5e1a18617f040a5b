// The playback loop on films made by ffmpeg, on a clock of the test's own (sim.h): every
// picture at ffprobe's times, with own decoders and with the system decoder; seeking and
// stepping while paused, play after the end (and a seek that comes with it); late pictures dropped
// by the system decoder only; and the pictures kept with a sound clock that runs fast or slow over
// a minute.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/video/sync.h"
#include "media/video/test/sim.h"

namespace {

using media_test::fixture;
using video::State;
using video_test::Sim;

constexpr int64_t ms = 1000000;

std::vector<int64_t> ffprobe_times(const std::string& film) {
    return video_test::times_of(media_test::read_file(fixture(film + ".frames")));
}

struct Film {
    const char* name;
    video::Decoder_Kind kind;
};
const Film films[] = {
    {"raw24.avi", video::Decoder_Kind::Avi_Rgb}, {"h264-only.mp4", video::Decoder_Kind::System},
    {"av.webm", video::Decoder_Kind::Vp8},       {"cvid.avi", video::Decoder_Kind::Avi_Rgb},
    {"vp9.webm", video::Decoder_Kind::Vp9},
};

TEST(Loop, EveryPictureAtItsTime) {
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        ASSERT_GE(want.size(), 10u);
        Sim s(fixture(f.name));
        ASSERT_TRUE(s.open());
        EXPECT_EQ(s.w->kind.load(), f.kind);
        EXPECT_EQ(s.w->state.load(), State::Paused);
        // The opening picture comes while paused, then nothing until play.
        s.run_until([&] { return !s.taken.empty(); }, 10);
        for (int i = 0; i < 5; ++i) s.pass();
        ASSERT_EQ(s.taken.size(), 1u);
        s.play(true);
        const int64_t started = s.now;
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        EXPECT_EQ(s.w->state.load(), State::Ended);
        EXPECT_FALSE(s.w->want_play.load());
        ASSERT_EQ(s.taken.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(double(s.taken[i].at), double(want[i]), 1000.0);
        }
        // Played at its pace: the last picture was due (last - first) after play began.
        EXPECT_NEAR(double(s.now - started), double(want.back() - want.front()), 60.0 * ms);
    }
}

TEST(Loop, OwnPicturesBesideFfmpegs) {
    // Uncompressed RGB is copied and Cinepak's colours are the format's own, so they equal
    // ffmpeg's exactly; YUV pictures differ from ffmpeg's conversion by its rounding (and for
    // 4:2:0 its chroma filter) only.
    struct Case {
        const char* film;
        int64_t pictures, w, h;
        double mean; // largest mean difference of a sample
    } cases[] = {
        {"raw24.avi", 50, 64, 48, 0},
        {"yuy2.avi", 25, 64, 48, 1.5},
        {"av.webm", 100, 64, 48, 0.6},
        {"cvid.avi", 50, 64, 48, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.film);
        Sim s(fixture(c.film));
        s.keep_pixels = true;
        ASSERT_TRUE(s.open());
        s.play(true);
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        const std::string ref = media_test::read_file(fixture(std::string(c.film) + ".rgba"));
        const size_t bytes = size_t(c.w * c.h * 4);
        ASSERT_EQ(int64_t(s.taken.size()), c.pictures);
        ASSERT_EQ(ref.size(), size_t(c.pictures) * bytes);
        for (size_t i = 0; i < s.taken.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(s.taken[i].pixels.size(), bytes);
            double sum = 0;
            for (size_t k = 0; k < bytes; ++k)
                sum += std::abs(int(s.taken[i].pixels[k]) - int(uint8_t(ref[i * bytes + k])));
            EXPECT_LE(sum / double(bytes), c.mean);
        }
    }
}

TEST(Loop, PausedSeekShowsExactlyOnePicture) {
    struct Case {
        const char* film;
        int64_t target;
        int index; // of ffprobe's pictures; -1 the last
    } cases[] = {
        {"raw24.avi", 0, 0},
        {"raw24.avi", 400 * ms, 10},
        {"raw24.avi", 410 * ms, 10},
        {"raw24.avi", 439 * ms, 10},
        {"raw24.avi", 10000 * ms, -1},
        {"h264-only.mp4", 0, 0},
        {"h264-only.mp4", 520 * ms, 13},
        {"h264-only.mp4", 999 * ms, -1},
        {"av.webm", 0, 0},
        {"av.webm", 1000 * ms, 24},
        {"av.webm", 2530 * ms, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.film) + " to " + std::to_string(c.target / ms) + " ms");
        const std::vector<int64_t> want = ffprobe_times(c.film);
        const int64_t expect = c.index < 0 ? want.back() : want[size_t(c.index)];
        Sim s(fixture(c.film));
        ASSERT_TRUE(s.open());
        s.run_until([&] { return !s.taken.empty(); }, 10);
        s.taken.clear();
        s.seek(c.target);
        for (int i = 0; i < 10; ++i) s.pass();
        ASSERT_EQ(s.taken.size(), 1u);
        EXPECT_NEAR(double(s.taken[0].at), double(expect), 1000.0);
        EXPECT_EQ(s.w->state.load(), State::Paused);
    }
}

TEST(Loop, ASeekDecodesFromTheKeyPictureBefore) {
    // Pictures between key pictures (every 25th in the WebM, every 10th in the AVI) are whole
    // only when decoding starts at the key picture before them and runs up to them.
    struct Case {
        const char* film;
        int index;
        double mean; // as beside ffmpeg's decode of the whole film
    } cases[] = {
        {"av.webm", 37, 0.6}, {"av.webm", 74, 0.6}, {"av.webm", 25, 0.6},
        {"cvid.avi", 17, 0},  {"cvid.avi", 43, 0},  {"cvid.avi", 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.film) + " picture " + std::to_string(c.index));
        const std::vector<int64_t> want = ffprobe_times(c.film);
        const std::string ref = media_test::read_file(fixture(std::string(c.film) + ".rgba"));
        const size_t bytes = 64 * 48 * 4;
        ASSERT_EQ(ref.size(), want.size() * bytes);
        Sim s(fixture(c.film));
        s.keep_pixels = true;
        ASSERT_TRUE(s.open());
        s.run_until([&] { return !s.taken.empty(); }, 10);
        s.seek(want[size_t(c.index) + 2]); // away first, so the seek back starts afresh
        for (int i = 0; i < 5; ++i) s.pass();
        s.taken.clear();
        s.seek(want[size_t(c.index)]);
        for (int i = 0; i < 5; ++i) s.pass();
        ASSERT_EQ(s.taken.size(), 1u);
        ASSERT_EQ(s.taken[0].pixels.size(), bytes);
        double sum = 0;
        for (size_t k = 0; k < bytes; ++k)
            sum += std::abs(int(s.taken[0].pixels[k]) -
                            int(uint8_t(ref[size_t(c.index) * bytes + k])));
        EXPECT_LE(sum / double(bytes), c.mean);
    }
}

TEST(Loop, StepsForwardAndBack) {
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        Sim s(fixture(f.name));
        ASSERT_TRUE(s.open());
        s.run_until([&] { return !s.taken.empty(); }, 10);
        struct Step {
            int64_t n;
            size_t index; // where `at` lands
        } steps[] = {{3, 3}, {3, 6}, {-5, 5}, {-1, 4}, {1, 5}, {-5, 4}};
        for (const Step& st : steps) {
            SCOPED_TRACE(st.n);
            s.taken.clear();
            s.step(st.n);
            for (int i = 0; i < 10; ++i) s.pass();
            ASSERT_FALSE(s.taken.empty());
            EXPECT_NEAR(double(s.taken.back().at), double(want[st.index]), 1000.0);
            EXPECT_EQ(s.w->state.load(), State::Paused);
        }
        // Back from the first picture stays on the first.
        s.seek(0);
        for (int i = 0; i < 5; ++i) s.pass();
        s.taken.clear();
        s.step(-1);
        for (int i = 0; i < 10; ++i) s.pass();
        ASSERT_EQ(s.taken.size(), 1u);
        EXPECT_NEAR(double(s.taken[0].at), double(want[0]), 1000.0);
        // A step while playing pauses.
        s.play(true);
        for (int i = 0; i < 5; ++i) s.pass();
        EXPECT_EQ(s.w->state.load(), State::Playing);
        s.step(1);
        for (int i = 0; i < 5; ++i) s.pass();
        EXPECT_EQ(s.w->state.load(), State::Paused);
        EXPECT_FALSE(s.w->want_play.load());
    }
}

TEST(Loop, PlayAfterTheEndStartsAgain) {
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        Sim s(fixture(f.name));
        ASSERT_TRUE(s.open());
        s.play(true);
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        ASSERT_EQ(s.w->state.load(), State::Ended);
        s.taken.clear();
        std::vector<State> states;
        s.play(true);
        s.run_until([&] {
            states.push_back(s.w->state.load());
            return s.taken.size() >= 3;
        });
        ASSERT_GE(s.taken.size(), 3u);
        EXPECT_NEAR(double(s.taken[0].at), double(want[0]), 1000.0);
        EXPECT_NEAR(double(s.taken[2].at), double(want[2]), 1000.0);
        EXPECT_EQ(s.w->state.load(), State::Playing);
        EXPECT_NE(std::find(states.begin(), states.end(), State::Ended), states.end());
    }
}

// A poll that carries a seek and a play and comes while the worker is in the middle of a pass
// at the end (here, a step that finds no picture): the seek stands, the play does not take the
// film back to its beginning over it.
TEST(Loop, PlayAfterTheEndKeepsASeekThatCameWithIt) {
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        ASSERT_GE(want.size(), 10u);
        const int64_t target = want[want.size() / 2];
        Sim s(fixture(f.name));
        ASSERT_TRUE(s.open());
        s.play(true);
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        ASSERT_EQ(s.w->state.load(), State::Ended);
        s.taken.clear();
        bool polled = false;
        s.on_now = [&](Sim& sim) {
            if (polled) return;
            polled = true;
            sim.w->seek_to = target; // the helper stores every control, then wakes once
            sim.w->want_play = true;
            video::wake_post(*sim.w);
        };
        s.step(1);
        s.pass();
        ASSERT_TRUE(polled);
        s.run_until([&] { return !s.taken.empty(); }, 20);
        ASSERT_FALSE(s.taken.empty());
        EXPECT_NEAR(double(s.taken[0].at), double(target), 1000.0);
    }
}

TEST(Loop, OnlySystemPicturesAreDroppedWhenLate) {
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const size_t all = ffprobe_times(f.name).size();
        Sim s(fixture(f.name));
        ASSERT_TRUE(s.open());
        s.run_until([&] { return !s.taken.empty(); }, 10);
        s.play(true);
        // 400 ms into play the machine stalls for 300 ms: the pictures due meanwhile are late.
        bool stalled = false;
        const int64_t start = s.now;
        s.on_tick = [&](Sim& sim) {
            if (!stalled && sim.now - start >= 400 * ms) {
                stalled = true;
                sim.now += 300 * ms;
            }
        };
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        ASSERT_TRUE(stalled);
        if (f.kind == video::Decoder_Kind::System) {
            // Late by more than twice their 40 ms: 300 ms of pictures less two or so.
            EXPECT_LE(s.taken.size(), all - 4);
            EXPECT_GE(s.taken.size(), all - 8);
        } else {
            EXPECT_EQ(s.taken.size(), all);
        }
    }
}

// A device pulling periods of 1024 frames at 48 kHz, its clock running `speed` times the
// monotonic clock: the position the player reports (frames pulled, in ns of sound), and the
// sound it is playing at that moment.
struct Fake_Device {
    double speed;
    int64_t started;
    int64_t position(int64_t now) const {
        const int64_t frames = int64_t(double(now - started) / 1e9 * 48000.0 * speed);
        return frames / 1024 * 1024 * 1000000000 / 48000;
    }
    int64_t playing(int64_t now) const { return int64_t(double(now - started) * speed); }
};

TEST(Loop, PicturesFollowTheSoundOverAMinute) {
    struct Case {
        double speed;
        bool follow;
    } cases[] = {{1.02, true}, {0.98, true}, {1.0, true}, {1.02, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + (c.follow ? " following" : " alone"));
        Sim s(fixture("minute.avi"));
        ASSERT_TRUE(s.open());
        s.run_until([&] { return !s.taken.empty(); }, 10);
        s.play(true);
        // The device starts 30 ms after the pictures, as a player's ring fills first.
        const Fake_Device dev{c.speed, s.now + 30 * ms};
        video::Sound_Clock clock;
        int64_t worst = 0, checks = 0, next_check = s.now + 1000 * ms;
        s.on_tick = [&](Sim& sim) {
            if (sim.now < dev.started) return;
            const int64_t pos = dev.position(sim.now);
            video::sound_clock_observe(clock, pos, sim.now);
            if (c.follow) sim.w->sound_offset = video::sound_clock_offset(clock);
            if (sim.now >= next_check && sim.w->state.load() == State::Playing) {
                worst = std::max(worst, std::abs(sim.picture_clock() - dev.playing(sim.now)));
                ++checks;
                next_check += 1000 * ms;
            }
        };
        s.run_until([&] { return s.w->state.load() == State::Ended; });
        EXPECT_GE(checks, 55);
        std::printf("sound at %.2fx, %s: pictures %.1f ms from the sound at worst\n", c.speed,
                    c.follow ? "following" : "alone", double(worst) / 1e6);
        if (c.follow) {
            EXPECT_LE(worst, 40 * ms);
            EXPECT_EQ(s.taken.size(), 1500u); // own pictures: none dropped, none twice
        } else {
            EXPECT_GT(worst, 500 * ms); // alone the picture drifts a second in the minute
        }
    }
}

TEST(Loop, SoundClockEstimate) {
    video::Sound_Clock c;
    EXPECT_EQ(video::sound_clock_offset(c), video::no_sound_clock);
    video::sound_clock_observe(c, 5000 * ms, 100 * ms); // where it stood: no estimate yet
    EXPECT_EQ(video::sound_clock_offset(c), video::no_sound_clock);
    video::sound_clock_observe(c, 5000 * ms, 110 * ms); // unchanged: not counted
    video::sound_clock_observe(c, 5021 * ms, 125 * ms); // seen 4 ms after its pull
    video::sound_clock_observe(c, 5042 * ms, 142 * ms); // seen 1 ms after: the best
    EXPECT_EQ(video::sound_clock_offset(c), 4900 * ms);
    video::sound_clock_observe(c, 1000 * ms, 150 * ms); // back: a seek, afresh
    EXPECT_EQ(video::sound_clock_offset(c), video::no_sound_clock);

    struct Case {
        int64_t offset, base, t0, now, base_after, t0_after;
    } cases[] = {
        {video::no_sound_clock, 0, 0, 100, 0, 0},
        {0, 100 * ms, 0, 10 * ms, 10 * ms, 10 * ms},  // 110 against 10: moved
        {0, 15 * ms, 0, 10 * ms, 15 * ms, 0},         // 25 against 10: within 20 ms
        {100 * ms, 0, 0, 50 * ms, 150 * ms, 50 * ms}, // the sound ahead
    };
    for (const Case& k : cases) {
        int64_t base = k.base, t0 = k.t0;
        video::follow_sound(k.offset, k.now, &base, &t0);
        EXPECT_EQ(base, k.base_after);
        EXPECT_EQ(t0, k.t0_after);
    }
}

} // namespace
