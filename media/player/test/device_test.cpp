// The player on SDL2 itself: opening a device starts no process (SDL's own start of its session
// bus runs a helper program through fork, which in a process of many threads can hang the
// player for good); with SDL's "disk" driver the samples written to its file equal ffmpeg's f32
// decode of the same WAV; with a driver that does not exist the player says there is no audio
// device. Fixtures: media/audiofile/test/fixtures.txt.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "media/player/device.h"
#include "media/player/player.h"
#include "media/test/media_test.h"

namespace {

using player::Player;
using player::Player_State;

// Waits by the clock, generously: a loaded machine of two processors opens SDL slowly.
template <class F>
bool wait_for(F done, int ms = 90000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

std::vector<float> trimmed(std::vector<float> v) {
    size_t a = 0, b = v.size();
    while (a < b && v[a] == 0) ++a;
    while (b > a && v[b - 1] == 0) --b;
    return {v.begin() + long(a), v.begin() + long(b)};
}

std::atomic<int> forks{0};

// First in the file: SDL looks for the session bus once a process, at its first start.
TEST(Sdl_Device, OpeningStartsNoProcess) {
    // An X display and no bus address: the case where the bus library would start one itself.
    setenv("DISPLAY", ":97", 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    ASSERT_EQ(pthread_atfork([] { ++forks; }, nullptr, nullptr), 0);
    Player* p = player::open(media_test::fixture("s16.wav"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(wait_for([&] { return p->state.load() != Player_State::Opening; }));
    EXPECT_EQ(p->state.load(), Player_State::Paused) << p->message;
    EXPECT_EQ(forks.load(), 0);
    player::close(p);
}

TEST(Sdl_Device, DiskDriverGetsEverySample) {
    std::string out = "/tmp/device_test." + std::to_string(getpid()) + ".f32";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "5", 1); // ms per period instead of the period's own length
    Player* p = player::open(media_test::fixture("s16.wav"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(wait_for([&] { return p->state.load() != Player_State::Opening; }));
    ASSERT_EQ(p->state.load(), Player_State::Paused) << p->message;
    player::play(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Ended; }));
    EXPECT_EQ(p->played_frames.load(), 44100);
    player::close(p);

    std::vector<float> want = trimmed(
        media_test::raw_samples<float>(media_test::read_file(media_test::fixture("s16.wav.f32"))));
    ASSERT_EQ(want.size() % 2, 0u);
    // The file is complete once SDL closes the device.
    std::vector<float> got;
    EXPECT_TRUE(wait_for([&] {
        got = trimmed(media_test::raw_samples<float>(media_test::read_file(out)));
        return got.size() >= want.size();
    }));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the disk driver's samples differ from ffmpeg's f32le";
    unlink(out.c_str());
}

TEST(Sdl_Device, NoDriverNoDevice) {
    // The driver is chosen when the first device opens: the one an earlier closed player had
    // open goes with that player's worker.
    ASSERT_TRUE(wait_for([] { return player::sdl_devices_open() == 0; }));
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    Player* p = player::open(media_test::fixture("s16.wav"));
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Failed; }));
    EXPECT_EQ(p->message, player::message_no_device);
    player::close(p);
}

} // namespace
