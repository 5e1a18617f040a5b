// Videos played through the pump, its helper (the real video worker) and the sound's player
// on a device of the test's own, as the media view plays them: every picture of a film from
// start to end at ffprobe's times, a paused seek giving exactly one picture, steps forward and
// back, play after the end starting again from the start (sound too), the picture kept with a
// device that runs fast, a subtitle file beside the film reaching the captions, a width asked
// for before the first poll, each sentence a failed video shows, and a hundred opens and
// stops leaving nothing behind.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/file.h"
#include "media/confined/fetch.h"
#include "media/confined/pump.h"
#include "media/confined/sound.h"
#include "media/confined/test/helper_setup.h"
#include "media/test/media_test.h"
#include "test/support/scratch.h"

namespace {

using confined::Video;
using media_test::fixture;
using video::State;

constexpr int64_t ms = 1000000;

struct Setup {
    Setup() {
        confined_test::helper_environment_setup();
        confined_test::use_helper("video_helper");
        player::set_open_hook(confined::open_sound_decoder);
    }
};
void setup() { static Setup once; }

// A device that pulls periods of 1024 frames on a thread of its own while it runs, its clock
// `speed` times the monotonic clock.
std::atomic<double> device_speed{1.0};
struct Paced {
    player::Pull_Proc pull = nullptr;
    void* user = nullptr;
    uint32_t rate = 0, channels = 0;
    double speed = 1.0;
    std::mutex lock; // held by a pull: stop waits for it
    bool started = false;
    std::atomic<bool> closing{false};
    std::thread thread;
    void run() {
        std::vector<float> out(size_t(1024 * channels));
        const auto period = std::chrono::nanoseconds(int64_t(1024e9 / rate / speed));
        auto next = std::chrono::steady_clock::now();
        while (!closing) {
            {
                std::lock_guard<std::mutex> g(lock);
                if (started) pull(user, out.data(), 1024);
            }
            next += period;
            std::this_thread::sleep_until(next);
        }
    }
};
const player::Device_Ops paced_ops = {
    [](uint32_t rate, uint32_t channels, player::Pull_Proc pull, void* user) -> void* {
        auto* d = new Paced;
        d->pull = pull;
        d->user = user;
        d->rate = rate;
        d->channels = channels;
        d->speed = device_speed.load();
        d->thread = std::thread([d] { d->run(); });
        return d;
    },
    [](void* d) {
        std::lock_guard<std::mutex> g(static_cast<Paced*>(d)->lock);
        return static_cast<Paced*>(d)->started = true;
    },
    [](void* d) {
        std::lock_guard<std::mutex> g(static_cast<Paced*>(d)->lock);
        static_cast<Paced*>(d)->started = false;
    },
    [](void* d) {
        auto* p = static_cast<Paced*>(d);
        p->closing = true;
        p->thread.join();
        delete p;
    },
};

struct Seen {
    int64_t at, serial, w, h;
};

// The app's side of one video: it takes every picture as it comes and stops the video at the
// end of the scope.
struct Watch {
    Video* v;
    std::vector<Seen> pictures;
    explicit Watch(const std::string& path) : v(confined::video_open(path, paced_ops)) {}
    ~Watch() {
        if (v) v->stop = true;
    }
    void take() {
        if (confined::video_take(v))
            pictures.push_back({v->at.load(), v->taken.serial, v->taken.width, v->taken.height});
    }
    // Takes pictures until `done` or the time runs out; whether `done` came.
    template <class F>
    bool until(F done, int64_t limit_ms = 60000) {
        const int64_t end = base::monotonic_ns() + limit_ms * ms;
        while (!done()) {
            if (base::monotonic_ns() > end) return false;
            take();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        take();
        return true;
    }
    void settle(int64_t for_ms) {
        const int64_t end = base::monotonic_ns() + for_ms * ms;
        until([&] { return base::monotonic_ns() > end; });
    }
    State state() const { return v->state.load(); }
};

std::vector<int64_t> ffprobe_times(const std::string& film) {
    const std::string text = media_test::read_file(fixture(film + ".frames"));
    std::vector<int64_t> out;
    for (const std::string& line : kivo_test::lines_of(text))
        if (!line.empty()) out.push_back(int64_t(std::stod(line) * 1e9 + 0.5));
    return out;
}

struct Film {
    const char* name;
    video::Decoder_Kind kind;
};
const Film films[] = {
    {"raw24.avi", video::Decoder_Kind::Avi_Rgb},
    {"h264-only.mp4", video::Decoder_Kind::System},
    {"av.webm", video::Decoder_Kind::Vp8},
};

TEST(Pump, PlaysAFilmFromStartToEnd) {
    setup();
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        Watch w(fixture(f.name));
        ASSERT_NE(w.v, nullptr);
        ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); })) << w.v->why;
        EXPECT_EQ(w.state(), State::Paused);
        EXPECT_EQ(w.v->kind.load(), f.kind);
        w.v->want_play = true;
        ASSERT_TRUE(w.until([&] { return w.state() == State::Ended; }));
        // Own decoders never drop (media/video/test/loop_test.cpp shows it on a clock of its
        // own), but a picture the pump has not taken when the next is due is replaced: a
        // loaded machine of two processors sees some go, and the system decoder also drops
        // late ones. What must hold is the order and the times of those shown (below), and
        // that most are.
        std::vector<int64_t> got;
        for (const Seen& s : w.pictures) got.push_back(s.at);
        EXPECT_GT(got.size(), want.size() / 2);
        if (got.size() != want.size())
            std::printf("%s: %zu of %zu pictures (the rest late)\n", f.name, got.size(),
                        want.size());
        size_t j = 0;
        for (int64_t t : got) {
            while (j < want.size() && std::abs(want[j] - t) > 1000) ++j;
            ASSERT_LT(j, want.size()) << "a picture at " << t << " ns that ffprobe does not list";
            ++j;
        }
        for (size_t i = 1; i < w.pictures.size(); ++i)
            EXPECT_GT(w.pictures[i].serial, w.pictures[i - 1].serial);
        EXPECT_FALSE(w.v->want_play.load()); // an ended video is not playing
    }
}

TEST(Pump, SeekAndStepWhilePaused) {
    setup();
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::vector<int64_t> want = ffprobe_times(f.name);
        Watch w(fixture(f.name));
        ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
        struct Move {
            const char* what;
            int64_t seek, step;
            size_t index;
        } moves[] = {
            {"seek to 0.5 s", 500 * ms, 0, 12},
            {"step 3", -1, 3, 15},
            {"step back 5", -1, -5, 14},
            {"seek to 0", 0, 0, 0},
            {"step back from the first", -1, -1, 0},
        };
        for (const Move& m : moves) {
            SCOPED_TRACE(m.what);
            w.pictures.clear();
            if (m.seek >= 0) w.v->seek_to = m.seek;
            if (m.step) w.v->step += m.step;
            ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
            w.settle(200); // and no other comes
            ASSERT_FALSE(w.pictures.empty());
            if (m.step != 3) {
                EXPECT_EQ(w.pictures.size(), 1u); // a step of 3 may show each
            }
            EXPECT_NEAR(double(w.pictures.back().at), double(want[m.index]), 1000.0);
            EXPECT_EQ(w.state(), State::Paused);
        }
    }
}

// A width stored before the pump has its helper running (and its loop started) reaches the
// helper with the first poll, so every picture after it comes at that width (64 x 48 shrunk to
// 32 x 24), not at the film's.
TEST(Pump, AWidthAskedBeforeTheFirstPollIsSent) {
    setup();
    Watch w(fixture("raw24.avi"));
    ASSERT_NE(w.v, nullptr);
    w.v->width = 32;
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); })) << w.v->why;
    w.pictures.clear();
    w.v->seek_to = 500 * ms; // a picture decoded after the first poll
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
    EXPECT_EQ(w.pictures.back().w, 32);
    EXPECT_EQ(w.pictures.back().h, 24);
}

TEST(Pump, PlayAfterTheEndStartsAgainWithItsSound) {
    setup();
    Watch w(fixture("sync.avi"));
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
    w.v->seek_to = 5500 * ms;
    w.settle(300);
    w.v->want_play = true;
    ASSERT_TRUE(w.until([&] { return w.state() == State::Ended; }));
    EXPECT_FALSE(w.v->want_play.load());
    w.settle(100);
    w.pictures.clear();
    w.v->want_play = true;
    ASSERT_TRUE(w.until([&] { return w.pictures.size() >= 5; }));
    EXPECT_EQ(w.pictures[0].at, 0);
    EXPECT_EQ(w.state(), State::Playing);
    // The sound started again too.
    ASSERT_NE(w.v->player, nullptr);
    EXPECT_LT(player::position(w.v->player), 1.0);
}

TEST(Pump, PicturesWaitForASlowDevice) {
    setup();
    device_speed = 0.9;
    Watch w(fixture("sync.avi"));
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
    w.v->want_play = true;
    // Pictures that kept to their own clock would run ahead of the sound by 100 ms each second.
    // A busy machine makes pictures late and holds the device back only for a moment, so the
    // middle of the readings from the sound's first second to its fourth must have the newest
    // picture no more than two pictures (25 a second) ahead of the sound.
    std::vector<int64_t> ahead;
    ASSERT_TRUE(w.until([&] {
        if (!w.v->player) return false;
        const int64_t at = w.v->at.load();
        const int64_t sound = int64_t(player::position(w.v->player) * 1e9);
        if (sound >= 1000 * ms) ahead.push_back(at - sound);
        return sound >= 4000 * ms || w.state() == State::Ended;
    }));
    device_speed = 1.0;
    ASSERT_FALSE(ahead.empty());
    std::sort(ahead.begin(), ahead.end());
    const int64_t middle = ahead[ahead.size() / 2];
    std::printf("device at 0.9x: newest picture %.1f ms ahead of the sound in the middle, %.1f "
                "ms at most\n",
                double(middle) / 1e6, double(ahead.back()) / 1e6);
    EXPECT_LE(middle, 80 * ms);
}

TEST(Pump, ASubtitleFileBesideTheFilm) {
    setup();
    kivo_test::Temp_Dir d;
    const std::string film = d.path + "/film.avi";
    ASSERT_TRUE(base::write_file_atomic(film, media_test::read_file(fixture("raw24.avi")), 0600));
    ASSERT_TRUE(base::write_file_atomic(d.path + "/film.srt",
                                        "1\n00:00:00,200 --> 00:00:00,600\nfirst\nline\n\n"
                                        "2\n00:00:00,800 --> 00:00:01,200\nsecond\n",
                                        0600));
    ASSERT_TRUE(base::write_file_atomic(d.path + "/film.en.srt",
                                        "1\n00:00:00,000 --> 00:00:02,000\nnot this one\n", 0600));
    Watch w(film);
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
    std::vector<std::string> captions;
    auto caption = [&] {
        std::lock_guard<std::mutex> lock(w.v->picture_lock);
        if (!w.v->caption_changed) return;
        w.v->caption_changed = false;
        captions.emplace_back(reinterpret_cast<const char*>(w.v->caption_new.text.data),
                              size_t(w.v->caption_new.text.len));
    };
    w.v->want_play = true;
    ASSERT_TRUE(w.until([&] {
        caption();
        return w.state() == State::Ended;
    }));
    caption();
    // The test looks at the latest caption now and then: on a busy machine a look can come only
    // after the 200 ms with none between the two, so a blank is counted at the end alone.
    ASSERT_FALSE(captions.empty());
    EXPECT_EQ(captions.back(), "");
    std::erase(captions, std::string());
    EXPECT_EQ(captions, (std::vector<std::string>{"first\nline", "second"}));
}

void cloud_only(const char*, bool* exists, bool* cloud) {
    *exists = true;
    *cloud = true;
}

// The helper processes this test process started (their command lines name the helper).
std::vector<pid_t> helpers() {
    std::vector<pid_t> out;
    DIR* d = opendir("/proc");
    while (dirent* e = d ? readdir(d) : nullptr) {
        const pid_t pid = atoi(e->d_name);
        if (pid <= 0) continue;
        const std::string stat = media_test::read_file("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        if (atoi(stat.c_str() + close + 4) == getpid()) out.push_back(pid);
    }
    if (d) closedir(d);
    return out;
}

TEST(Pump, EverySentenceOfAFailedVideo) {
    setup();
    kivo_test::Temp_Dir d;
    std::string noise;
    for (uint32_t x = 9; noise.size() < 20000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    ASSERT_TRUE(base::write_file_atomic(d.path + "/noise.mkv", noise, 0600));
    struct Case {
        const char* what;
        std::string path;
        const char* helper;
        bool cloud;
        const char* why;
        bool damaged;
    } cases[] = {
        {"a missing file", d.path + "/missing.mkv", "video_helper", false,
         "This video could not be read.", false},
        {"only in the cloud", fixture("raw24.avi"), "video_helper", true,
         "This file is only in the cloud, so it is not played here. Open it to download it.",
         false},
        {"no helper program", fixture("raw24.avi"), "no_such_helper", false,
         "This video can't be played here: the part that reads it could not start.", false},
        {"a helper that cannot open it", fixture("raw24.avi"), "/bin/true", false,
         "This video could not be read.", false},
        {"the helper's own sentence", d.path + "/noise.mkv", "video_helper", false,
         "This video file is damaged or empty.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.helper[0] == '/') confined::config_fill(c.helper);
        else confined_test::use_helper(c.helper);
        confined::config().cloud_only_check = c.cloud ? cloud_only : nullptr;
        Watch w(c.path);
        ASSERT_TRUE(w.until([&] { return w.state() == State::Failed; }));
        EXPECT_EQ(w.v->why, c.why);
        EXPECT_EQ(w.v->damaged.load(), c.damaged);
        w.settle(100);
        EXPECT_EQ(w.state(), State::Failed); // and it stays so until stopped
    }
    confined::config().cloud_only_check = nullptr;
    confined_test::use_helper("video_helper");
    // The helper dies while the film plays.
    Watch w(fixture("sync.avi"));
    ASSERT_TRUE(w.until([&] { return !w.pictures.empty(); }));
    w.v->want_play = true;
    w.settle(300);
    for (pid_t pid : helpers()) kill(pid, SIGKILL);
    ASSERT_TRUE(w.until([&] { return w.state() == State::Failed; }));
    EXPECT_EQ(w.v->why, "This video could not be played: the part that reads it stopped.");
}

TEST(Pump, AHundredOpensAndStops) {
    setup();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        // A stopped video keeps its two fetch slots (of 32) until its pump and its sound's
        // worker have ended their helpers: on a loaded machine the test waits for some to end.
        for (int wait = 0; wait < 500 && helpers().size() > 12; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Watch w(fixture(i % 4 == 3 ? "sync.avi" : "raw24.avi"));
        ASSERT_NE(w.v, nullptr);
        // Some stop at once, some after their first picture, some while playing.
        if (i % 2 == 1) {
            ASSERT_TRUE(w.until([&] { return !w.pictures.empty() || w.state() == State::Failed; }));
            ASSERT_FALSE(w.pictures.empty()) << w.v->why;
        }
        if (i % 4 == 3) {
            w.v->want_play = true;
            w.settle(50);
        }
    }
    // Every pump has freed its helpers: none is left running (a loaded machine ends the last
    // ones late: a minute is the bound).
    const int64_t end = base::monotonic_ns() + 60000 * ms;
    while (!helpers().empty() && base::monotonic_ns() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(helpers().empty());
}

} // namespace
