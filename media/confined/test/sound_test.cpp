// Sound decoded in a media helper: read to the end it equals the same file decoded in this
// process sample for sample (WAV by our decoder, FLAC and a film's AAC by whichever decoder
// this build has), also from a seek and through the player; the reads' limits; a helper that
// crashes mid-read; every way an open fails.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

#include "base/file.h"
#include "media/audiofile/audiofile.h"
#include "media/confined/fetch.h"
#include "media/confined/sound.h"
#include "media/confined/test/helper_setup.h"
#include "media/player/player.h"
#include "media/test/media_test.h"
#include "test/support/scratch.h"

namespace {

using audio::Error;
using media_test::fixture;

struct Setup {
    Setup() {
        confined_test::helper_environment_setup();
        confined_test::use_helper("video_helper");
    }
};
void setup() { static Setup once; }

// A stream's floats from frame `from` to the end, read in the player's blocks.
std::vector<float> read_all(audio::Audio_Stream* s, uint64_t from, Error* end) {
    std::vector<float> all, buf(size_t(2048 * s->info.channels));
    if (from) { EXPECT_EQ(audio::stream_seek(s, from), Error::None); }
    int64_t n = 0;
    while ((*end = audio::stream_read_f32(s, buf.data(), int64_t(buf.size()), &n)) == Error::None)
        all.insert(all.end(), buf.begin(), buf.begin() + n * s->info.channels);
    return all;
}

TEST(Sound, ThroughTheHelperEqualsInProcess) {
    setup();
    for (const char* name : {"s16.wav", "f32.wav", "tone.flac", "h264-aac.mp4"}) {
        SCOPED_TRACE(name);
        const std::string bytes = media_test::read_file(fixture(name));
        ASSERT_FALSE(bytes.empty());
        audio::Audio_Stream* here = nullptr;
        ASSERT_EQ(audiofile::open_with_system(
                      audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                      base::heap_allocator(), &here),
                  Error::None);
        audio::Audio_Stream* there = nullptr;
        ASSERT_EQ(confined::open_sound_decoder(fixture(name).c_str(), nullptr, &there),
                  Error::None);
        EXPECT_EQ(there->info.rate, here->info.rate);
        EXPECT_EQ(there->info.channels, here->info.channels);
        EXPECT_EQ(there->info.total_frames, here->info.total_frames);
        EXPECT_EQ(there->info.bits, 32u);
        for (uint64_t from : {uint64_t(0), uint64_t(1000)}) {
            SCOPED_TRACE(from);
            Error e1, e2;
            const std::vector<float> a = read_all(here, from, &e1), b = read_all(there, from, &e2);
            EXPECT_EQ(e1, Error::End_Of_Stream);
            EXPECT_EQ(e2, Error::End_Of_Stream);
            ASSERT_EQ(a.size(), b.size());
            ASSERT_GT(a.size(), 1000u);
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * 4), 0);
            EXPECT_EQ(audio::stream_position(there),
                      int64_t(from + a.size() / there->info.channels));
        }
        audio::stream_destroy(here);
        audio::stream_destroy(there);
    }
}

// A device whose periods the test pulls.
struct Pulled {
    player::Pull_Proc pull = nullptr;
    void* user = nullptr;
    uint32_t channels = 0;
    std::atomic<bool> started{false};
};
std::atomic<Pulled*> pulled{nullptr};
const player::Device_Ops pulled_ops = {
    [](uint32_t, uint32_t channels, player::Pull_Proc pull, void* user) -> void* {
        auto* d = new Pulled;
        d->pull = pull;
        d->user = user;
        d->channels = channels;
        pulled = d;
        return d;
    },
    [](void* d) { return static_cast<Pulled*>(d)->started = true; },
    [](void* d) { static_cast<Pulled*>(d)->started = false; },
    [](void* d) { delete static_cast<Pulled*>(d); },
};

TEST(Sound, ThePlayerPlaysWhatTheHelperDecodes) {
    setup();
    player::set_open_hook(confined::open_sound_decoder);
    player::Player* p = player::open(fixture("s16.wav"), pulled_ops);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 5000 && p->state.load() == player::Player_State::Opening; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(p->state.load(), player::Player_State::Paused);
    player::play(p);
    std::vector<float> got;
    for (int i = 0; i < 20000 && p->state.load() != player::Player_State::Ended; ++i) {
        Pulled* d = pulled.load();
        if (!d || !d->started) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        std::vector<float> period(size_t(512 * d->channels));
        d->pull(d->user, period.data(), 512);
        got.insert(got.end(), period.begin(), period.end());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(p->state.load(), player::Player_State::Ended);
    player::close(p);
    player::set_open_hook(nullptr);
    // What the device played: the file's samples, each one in order, with silence while the
    // ring filled and wherever this device, pulling far faster than the sound's pace, found
    // it empty (a loaded machine): without the silence the two are the same.
    const std::vector<float> ref =
        media_test::raw_samples<float>(media_test::read_file(fixture("s16.wav.f32")));
    ASSERT_GE(got.size(), ref.size());
    const auto sounding = [](const std::vector<float>& v) {
        std::vector<float> out;
        for (float x : v)
            if (x != 0.0f) out.push_back(x);
        return out;
    };
    const std::vector<float> played = sounding(got), want = sounding(ref);
    ASSERT_EQ(played.size(), want.size());
    EXPECT_EQ(std::memcmp(played.data(), want.data(), want.size() * 4), 0);
}

TEST(Sound, ReadLimitsAndACrashedHelper) {
    setup();
    audio::Audio_Stream* s = nullptr;
    ASSERT_EQ(confined::open_sound_decoder(fixture("s16.wav").c_str(), nullptr, &s), Error::None);
    auto* cs = static_cast<confined::Confined_Sound*>(s);
    std::vector<float> buf(400000);
    int64_t n = -1;
    // Fewer floats than one frame: nothing asked of the helper.
    EXPECT_EQ(audio::stream_read_f32(s, buf.data(), 1, &n), Error::None);
    EXPECT_EQ(n, 0);
    // 200,000 frames asked: 65,536 come (the file has 44,100: all of them).
    EXPECT_EQ(audio::stream_read_f32(s, buf.data(), 400000, &n), Error::None);
    EXPECT_EQ(n, 44100);
    EXPECT_EQ(audio::stream_read_f32(s, buf.data(), 400000, &n), Error::End_Of_Stream);
    // A seek past the end is refused and keeps the position.
    EXPECT_EQ(audio::stream_seek(s, 100000), Error::Seek_Out_Of_Range);
    EXPECT_EQ(audio::stream_position(s), 44100);
    EXPECT_EQ(audio::stream_seek(s, 0), Error::None);
    std::vector<int32_t> ints(4);
    EXPECT_EQ(audio::stream_read_i32(s, ints.data(), 4, &n), Error::None);
    EXPECT_EQ(n, 2);
    // The helper dies: the read fails Corrupt, and so does every later one, a seek between
    // them included (the helper started in its place holds no sound).
    const pid_t pid = sandbox::pool_helper_pid(cs->pool);
    ASSERT_GT(pid, 0);
    kill(pid, SIGKILL);
    EXPECT_EQ(audio::stream_read_f32(s, buf.data(), 4096, &n), Error::Corrupt);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(audio::stream_read_f32(s, buf.data(), 4096, &n), Error::Corrupt);
    EXPECT_NE(audio::stream_seek(s, 0), Error::None);
    EXPECT_EQ(audio::stream_read_i32(s, ints.data(), 4, &n), Error::Corrupt);
    EXPECT_EQ(n, 0);
    audio::stream_destroy(s);
}

void cloud_only(const char*, bool* exists, bool* cloud) {
    *exists = true;
    *cloud = true;
}

TEST(Sound, EveryWayAnOpenFails) {
    setup();
    kivo_test::Temp_Dir d;
    std::string noise;
    for (uint32_t x = 5; noise.size() < 20000;) {
        x = x * 1103515245 + 12345;
        noise += char(x >> 16);
    }
    ASSERT_TRUE(base::write_file_atomic(d.path + "/noise.ogg", noise, 0600));
    struct Case {
        const char* what;
        std::string path;
        const char* helper; // null: none configured
        bool cloud;
        Error want;
    } cases[] = {
        {"a missing file", d.path + "/missing.wav", "video_helper", false, Error::Io},
        {"a folder", d.path, "video_helper", false, Error::Io},
        {"only in the cloud", fixture("s16.wav"), "video_helper", true, Error::Cloud_Only},
        {"no helper program", fixture("s16.wav"), "no_such_helper", false, Error::Io},
        {"a helper that says no hello", fixture("s16.wav"), "/bin/true", false, Error::Corrupt},
        {"nothing the probe knows", d.path + "/noise.ogg", "video_helper", false,
         Error::Not_Recognised},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.helper[0] == '/') confined::config_fill(c.helper);
        else confined_test::use_helper(c.helper);
        confined::config().cloud_only_check = c.cloud ? cloud_only : nullptr;
        audio::Audio_Stream* s = nullptr;
        EXPECT_EQ(confined::open_sound_decoder(c.path.c_str(), nullptr, &s), c.want);
        EXPECT_EQ(s, nullptr);
    }
    confined::config().cloud_only_check = nullptr;
    confined_test::use_helper("video_helper");
    // A Source given is taken over on failure too (the leak check sees it otherwise).
    media_test::Fake_Reader r;
    r.bytes = noise;
    audio::Source src = r.source();
    audio::Audio_Stream* s = nullptr;
    EXPECT_EQ(confined::open_sound_decoder("noise.ogg", &src, &s), Error::Not_Recognised);
    EXPECT_EQ(r.releases, 1);
}

} // namespace
