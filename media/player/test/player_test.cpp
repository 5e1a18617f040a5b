// The player on a fake device whose periods the test pulls by hand, with streams made by a fake
// open hook: the rate and channel checks, the ring's size, the four failure sentences and the
// missing device, play to the end with the last samples played out, replay after the end,
// seeks while ended and the request kept while the stream seeks, a read error mid-sound, pause and
// volume, the hook's lack of fallback, and close while opening. The fake device plays a period only
// when it is asked for the next one, as a real device holds what it was given, so a stop too early
// loses the end.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/player/player.h"
#include "media/test/media_test.h"

namespace {

using audio::Error;
using player::Player;
using player::Player_State;

// The sample of frame f, channel c: unique, never 0, exact as a float.
float sample(int64_t f, int64_t c) { return float(f + 1) * (c ? -1.0f : 1.0f) / 1048576.0f; }

// A stream of `frames` frames that fails with Corrupt at fail_at (when set).
struct Tone : audio::Audio_Stream {
    int64_t frames = 0, pos = 0, fail_at = -1;
};
std::atomic<int> tones_destroyed{0};
std::atomic<bool> hold_seek{false}; // a stream's seek waits while set
std::atomic<int> seeks_begun{0};

Error tone_read_f32(audio::Audio_Stream* s, float* dst, int64_t len, int64_t* out) {
    auto* t = static_cast<Tone*>(s);
    int64_t ch = t->info.channels;
    int64_t end = t->fail_at >= 0 ? t->fail_at : t->frames;
    *out = 0;
    if (t->pos >= end) return t->fail_at >= 0 ? Error::Corrupt : Error::End_Of_Stream;
    int64_t n = std::min(len / ch, end - t->pos);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t c = 0; c < ch; ++c) dst[i * ch + c] = sample(t->pos + i, c);
    t->pos += n;
    *out = n;
    return Error::None;
}
Error tone_seek(audio::Audio_Stream* s, uint64_t frame) {
    auto* t = static_cast<Tone*>(s);
    ++seeks_begun;
    while (hold_seek.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (frame > uint64_t(t->frames)) return Error::Seek_Out_Of_Range;
    t->pos = int64_t(frame);
    return Error::None;
}
int64_t tone_position(audio::Audio_Stream* s) { return static_cast<Tone*>(s)->pos; }
void tone_destroy(audio::Audio_Stream* s) {
    ++tones_destroyed;
    delete static_cast<Tone*>(s);
}
const audio::Audio_Stream_Ops tone_ops = {nullptr, tone_read_f32, tone_seek, tone_position,
                                          tone_destroy};

// What the fake hook makes.
struct Hook_Plan {
    Error error = Error::None;
    uint32_t rate = 8000, channels = 2;
    int64_t frames = 4000, fail_at = -1;
    std::atomic<bool> hold{false}; // the hook waits while set
    std::atomic<int> calls{0};
    std::atomic<bool> got_source{false};
} plan;

Error fake_hook(const char*, audio::Source* source, audio::Audio_Stream** out) {
    ++plan.calls;
    plan.got_source = source != nullptr;
    if (source) audio::source_destroy(*source);
    while (plan.hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (plan.error != Error::None) return plan.error;
    auto* t = new Tone;
    t->info.rate = plan.rate;
    t->info.channels = plan.channels;
    t->info.total_frames = plan.frames;
    t->info.total_known = true;
    t->frames = plan.frames;
    t->fail_at = plan.fail_at;
    t->ops = &tone_ops;
    *out = t;
    return Error::None;
}

// The fake device: one period of latency (a pulled period is played when the next is pulled;
// a stop drops the one it holds).
struct Fake_Device {
    player::Pull_Proc pull = nullptr;
    void* user = nullptr;
    uint32_t rate = 0, channels = 0;
    std::mutex lock;
    bool started = false;
    std::atomic<bool> closed{false};
    std::vector<float> played, held;
};
std::atomic<Fake_Device*> device{nullptr};
std::atomic<bool> refuse_open{false};

void* fake_open(uint32_t rate, uint32_t channels, player::Pull_Proc pull, void* user) {
    if (refuse_open) return nullptr;
    auto* d = new Fake_Device;
    d->pull = pull;
    d->user = user;
    d->rate = rate;
    d->channels = channels;
    device = d;
    return d;
}
bool fake_start(void* d) {
    std::lock_guard<std::mutex> g(static_cast<Fake_Device*>(d)->lock);
    static_cast<Fake_Device*>(d)->started = true;
    return true;
}
void fake_stop(void* d) {
    auto* f = static_cast<Fake_Device*>(d);
    std::lock_guard<std::mutex> g(f->lock);
    f->started = false;
    f->held.clear();
}
void fake_close(void* d) { static_cast<Fake_Device*>(d)->closed = true; }
const player::Device_Ops fake_ops = {fake_open, fake_start, fake_stop, fake_close};

// Pulls one period when the device runs; false when it is stopped.
bool pull(Fake_Device* d, int64_t frames) {
    std::lock_guard<std::mutex> g(d->lock);
    if (!d->started) return false;
    d->played.insert(d->played.end(), d->held.begin(), d->held.end());
    d->held.assign(size_t(frames * d->channels), 99.0f);
    d->pull(d->user, d->held.data(), frames);
    return true;
}

template <class F>
bool wait_for(F done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

class Player_Test : public ::testing::Test {
protected:
    void SetUp() override {
        player::set_open_hook(fake_hook);
        plan.error = Error::None;
        plan.rate = 8000;
        plan.channels = 2;
        plan.frames = 4000;
        plan.fail_at = -1;
        plan.calls = 0;
        hold_seek = false;
        seeks_begun = 0;
        refuse_open = false;
        device = nullptr;
        tones_destroyed = 0;
    }
    void TearDown() override { player::set_open_hook(nullptr); }

    // Opens through the hook and waits until the worker has opened (or failed).
    Player* start() {
        Player* p = player::open("sound.wav", fake_ops);
        EXPECT_NE(p, nullptr);
        EXPECT_TRUE(wait_for([&] { return p->state.load() != Player_State::Opening; }));
        return p;
    }
    // Closes the player and waits for its worker to free the device and the stream (`tones`:
    // how many fake streams it made).
    void finish(Player* p, int tones = 1) {
        player::close(p);
        if (Fake_Device* d = device.load()) {
            EXPECT_TRUE(wait_for([&] { return d->closed.load(); }));
            delete d;
        }
        EXPECT_TRUE(wait_for([&] { return tones_destroyed.load() == tones; }));
    }
    // Pulls periods until the player ends, each once the worker has had time to act on the last.
    void play_to_end(Player* p, int64_t period = 256) {
        Fake_Device* d = device.load();
        for (int i = 0; i < 10000 && p->state.load() != Player_State::Ended; ++i) {
            pull_when_ready(p, d, period);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(p->state.load(), Player_State::Ended);
    }
    // Pulls once the ring holds a period (or is to be dropped, or the sound is done), so a slow
    // worker cannot put silence in the middle of what is heard.
    static void pull_when_ready(Player* p, Fake_Device* d, int64_t frames) {
        wait_for([&] {
            return p->flush.load() || p->source_done.load() ||
                   p->write_count.load() - p->read_count.load() >=
                       uint64_t(frames * p->channels.load());
        });
        pull(d, frames);
    }
};

// Everything the device played after its leading silence, until the trailing silence.
std::vector<float> heard(const Fake_Device* d) {
    const std::vector<float>& v = d->played;
    size_t a = 0, b = v.size();
    while (a < b && v[a] == 0) ++a;
    while (b > a && v[b - 1] == 0) --b;
    return {v.begin() + long(a), v.begin() + long(b)};
}

std::vector<float> tone_samples(int64_t from, int64_t to, int64_t channels, float gain = 1) {
    std::vector<float> v;
    for (int64_t f = from; f < to; ++f)
        for (int64_t c = 0; c < channels; ++c) v.push_back(sample(f, c) * gain);
    return v;
}

TEST_F(Player_Test, RatesAndChannels) {
    static const struct {
        uint32_t rate, channels;
        Player_State want;
    } rows[] = {
        {0, 2, Player_State::Failed},     {768001, 2, Player_State::Failed},
        {44100, 0, Player_State::Failed}, {768000, 1, Player_State::Paused},
        {1, 1, Player_State::Paused},     {44100, 8, Player_State::Paused},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.rate) + " Hz, " + std::to_string(r.channels) + " channels");
        plan.rate = r.rate;
        plan.channels = r.channels;
        tones_destroyed = 0;
        device = nullptr;
        Player* p = start();
        EXPECT_EQ(p->state.load(), r.want);
        if (r.want == Player_State::Failed) {
            EXPECT_EQ(p->message, player::message_unreadable);
        } else {
            EXPECT_EQ(p->rate.load(), r.rate);
            EXPECT_EQ(p->channels.load(), r.channels);
            EXPECT_EQ(device.load()->rate, r.rate);
        }
        finish(p);
    }
}

TEST_F(Player_Test, RingHoldsASecondAndAtLeast4096Frames) {
    for (uint32_t rate : {2000u, 4096u, 44100u}) {
        SCOPED_TRACE(rate);
        plan.rate = rate;
        tones_destroyed = 0;
        Player* p = start();
        ASSERT_EQ(p->state.load(), Player_State::Paused);
        EXPECT_EQ(p->ring_len, 2 * int64_t(std::max(rate, 4096u)));
        finish(p);
    }
}

TEST_F(Player_Test, FailureSentences) {
    static const struct {
        Error error;
        bool no_device;
        const char* message;
    } rows[] = {
        {Error::Cloud_Only, false, player::message_cloud_only},
        {Error::Not_Recognised, false, player::message_not_played},
        {Error::Unsupported_Codec, false, player::message_not_played},
        {Error::Io, false, player::message_unreadable},
        {Error::Bad_Header, false, player::message_unreadable},
        {Error::Truncated, false, player::message_unreadable},
        {Error::None, true, player::message_no_device},
    };
    EXPECT_STREQ(
        player::message_cloud_only,
        "This file is only in the cloud, so it is not played here. Open it to download it.");
    EXPECT_STREQ(player::message_not_played, "This kind of sound file is not played here.");
    EXPECT_STREQ(player::message_unreadable, "This sound file could not be read.");
    EXPECT_STREQ(player::message_no_device,
                 "No sound can be played on this computer (no audio device).");
    for (const auto& r : rows) {
        SCOPED_TRACE(audio::error_name(r.error));
        plan.error = r.error;
        refuse_open = r.no_device;
        tones_destroyed = 0;
        Player* p = start();
        EXPECT_EQ(p->state.load(), Player_State::Failed);
        EXPECT_EQ(p->message, r.message);
        finish(p, r.error == Error::None ? 1 : 0);
    }
}

// The end of the sound is played out before the device stops: all of it is heard, the last
// 100 ms included.
TEST_F(Player_Test, PlaysToTheEndWithTheTail) {
    for (int64_t period : {256, 800, 4096}) {
        SCOPED_TRACE(period);
        tones_destroyed = 0;
        Player* p = start();
        ASSERT_EQ(p->state.load(), Player_State::Paused);
        EXPECT_EQ(p->total_frames.load(), 4000);
        player::play(p);
        ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Playing; }));
        play_to_end(p, period);
        std::vector<float> want = tone_samples(0, 4000, 2);
        std::vector<float> got = heard(device.load());
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(std::equal(got.end() - 1600, got.end(), want.end() - 1600))
            << "the last 100 ms";
        EXPECT_TRUE(got == want);
        EXPECT_FALSE(p->want_play.load());
        EXPECT_EQ(p->played_frames.load(), 4000);
        EXPECT_DOUBLE_EQ(player::position(p), 0.5);
        finish(p);
    }
}

TEST_F(Player_Test, PlayAfterTheEndStartsAgain) {
    Player* p = start();
    player::play(p);
    play_to_end(p);
    Fake_Device* d = device.load();
    d->played.clear();
    player::play(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Playing; }));
    EXPECT_EQ(p->base_frame.load(), 0);
    EXPECT_LT(player::position(p), 0.1);
    play_to_end(p);
    EXPECT_TRUE(heard(d) == tone_samples(0, 4000, 2));
    finish(p);
}

TEST_F(Player_Test, SeekWhileEndedPauses) {
    Player* p = start();
    player::play(p);
    play_to_end(p);
    player::seek(p, 1000);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Paused; }));
    EXPECT_EQ(p->base_frame.load(), 1000);
    EXPECT_EQ(p->played_frames.load(), 0);
    EXPECT_DOUBLE_EQ(player::position(p), 0.125);
    Fake_Device* d = device.load();
    d->played.clear();
    player::play(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Playing; }));
    play_to_end(p);
    EXPECT_TRUE(heard(d) == tone_samples(1000, 4000, 2));
    finish(p);
}

// While the stream seeks, the request stays up: whoever reads the place meanwhile (the old one)
// knows that it is about to change. A second seek asked then is carried out after the first, and
// a seek the stream refuses takes the request down with the place as it was.
TEST_F(Player_Test, SeekRequestStaysUntilCarriedOut) {
    Player* p = start();
    hold_seek = true;
    player::seek(p, 1000);
    ASSERT_TRUE(wait_for([&] { return seeks_begun.load() == 1; }));
    EXPECT_EQ(p->seek_to.load(), 1000);
    EXPECT_EQ(p->base_frame.load(), 0);
    player::seek(p, 2000);
    hold_seek = false;
    ASSERT_TRUE(wait_for([&] { return p->seek_to.load() == -1; }));
    EXPECT_EQ(seeks_begun.load(), 2);
    EXPECT_EQ(p->base_frame.load(), 2000);
    EXPECT_DOUBLE_EQ(player::position(p), 0.25);

    player::seek(p, 9000); // past the end
    ASSERT_TRUE(wait_for([&] { return p->seek_to.load() == -1; }));
    EXPECT_EQ(seeks_begun.load(), 3);
    EXPECT_EQ(p->base_frame.load(), 2000);
    EXPECT_EQ(p->state.load(), Player_State::Paused);
    finish(p);
}

// A stream that fails mid-way (Corrupt: its helper ended) is not opened again: what came before
// plays out, then the player fails as unreadable rather than saying the sound finished.
TEST_F(Player_Test, ReadErrorPlaysWhatCameThenFails) {
    plan.fail_at = 3000;
    plan.calls = 0;
    Player* p = start();
    Fake_Device* d = device.load();
    player::play(p);
    for (int i = 0; i < 10000 && p->state.load() != Player_State::Failed; ++i) {
        pull_when_ready(p, d, 256);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(p->state.load(), Player_State::Failed);
    EXPECT_EQ(p->message, player::message_unreadable);
    EXPECT_TRUE(heard(d) == tone_samples(0, 3000, 2));
    EXPECT_EQ(plan.calls.load(), 1);
    finish(p);
}

TEST_F(Player_Test, PauseKeepsThePlaceAndVolumeScales) {
    plan.frames = 40000; // five seconds: more than the ring holds
    Player* p = start();
    Fake_Device* d = device.load();
    player::play(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Playing; }));
    for (int i = 0; i < 10; ++i) pull(d, 100);
    player::pause(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Paused; }));
    EXPECT_FALSE(pull(d, 100)) << "a paused device is not pulled";
    int64_t at = p->played_frames.load();
    EXPECT_EQ(at, 1000);
    player::set_volume(p, 0.5f);
    player::play(p);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Playing; }));
    d->held.clear();
    pull(d, 100);
    EXPECT_TRUE(d->held == tone_samples(at, at + 100, 2, 0.5f))
        << "goes on where it stopped, at half gain";
    // The worker refills the ring as the device drains it.
    for (int i = 0; i < 300; ++i) pull_when_ready(p, d, 100);
    EXPECT_TRUE(d->held == tone_samples(at + 30000, at + 30100, 2, 0.5f));
    finish(p);
}

TEST_F(Player_Test, CloseWhileOpening) {
    plan.hold = true;
    Player* p = player::open("sound.wav", fake_ops);
    ASSERT_TRUE(wait_for([&] { return plan.calls.load() == 1; }));
    EXPECT_EQ(p->state.load(), Player_State::Opening);
    player::close(p);
    plan.hold = false;
    EXPECT_TRUE(wait_for([&] { return tones_destroyed.load() == 1; }));
    Fake_Device* d = device.load();
    EXPECT_TRUE(d == nullptr || wait_for([&] { return d->closed.load(); }));
    delete d;
}

// With the hook set, a file the hook refuses is not opened here instead; without it the same
// file is decoded in this process.
TEST_F(Player_Test, HookHasNoFallback) {
    const std::string path = media_test::fixture("s16.wav");
    plan.error = Error::Not_Recognised;
    Player* p = start();
    EXPECT_EQ(p->state.load(), Player_State::Failed);
    EXPECT_EQ(p->message, player::message_not_played);
    EXPECT_FALSE(plan.got_source.load());
    finish(p, 0);

    player::set_open_hook(nullptr);
    p = player::open(path, fake_ops);
    ASSERT_TRUE(wait_for([&] { return p->state.load() != Player_State::Opening; }));
    EXPECT_EQ(p->state.load(), Player_State::Paused) << p->message;
    EXPECT_EQ(p->rate.load(), 44100u);
    EXPECT_EQ(p->total_frames.load(), 44100);
    finish(p, 0);
}

TEST_F(Player_Test, SourcesOpenInProcessOrThroughTheHook) {
    static const std::string bytes = media_test::read_file(media_test::fixture("s16.wav"));
    ASSERT_FALSE(bytes.empty());
    Player* p = player::open_source(audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                                    fake_ops);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Paused; }));
    EXPECT_TRUE(plan.calls.load() == 1) << "the hook is set in this fixture";
    EXPECT_TRUE(plan.got_source.load());
    finish(p);

    player::set_open_hook(nullptr);
    tones_destroyed = 0;
    p = player::open_source(audio::source_from_memory(bytes.data(), int64_t(bytes.size())),
                            fake_ops);
    ASSERT_TRUE(wait_for([&] { return p->state.load() == Player_State::Paused; }));
    EXPECT_EQ(p->channels.load(), 2u);
    EXPECT_EQ(p->total_frames.load(), 44100);
    finish(p, 0);
}

} // namespace
