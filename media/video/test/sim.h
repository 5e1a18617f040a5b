// The video worker's loop run pass by pass on a clock of the test's own: a sleep moves the
// clock on at once, in ticks of a poll's length, and at each tick the test plays the helper
// (takes the picture and caption handed over, stores controls). So a minute of film plays in
// a moment, and every picture the worker hands over is seen. Used by
// media/video/test/loop_test.cpp and media/video/test/captions_test.cpp.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "media/test/media_test.h"
#include "media/video/playback.h"

namespace video_test {

struct Taken {
    int64_t at = 0; // the worker's `at` when it was taken: the picture's time
    int64_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};
struct Caption_Seen {
    int64_t at = 0; // the worker's `at` when it was taken
    std::string text;
    int64_t lines = 0, pictures = 0;
    int64_t picture_width = 0, picture_height = 0;
};

struct Sim {
    video::Video_Worker* w = new video::Video_Worker;
    video::Video_Source vs;
    video::Loop loop;
    int64_t now = 1000000000;
    int64_t tick_ns = 16000000; // a poll's length
    int64_t slept_ns = 0;
    bool keep_pixels = false;
    std::vector<Taken> taken;
    std::vector<Caption_Seen> captions;
    std::function<void(Sim&)> on_tick; // the helper's side, at every tick of a sleep
    std::function<void(Sim&)> on_now;  // the helper's side, whenever the worker reads the clock

    // Over a fixture file read as the helper reads it, through a reader (empty path: nothing
    // opened; the test sets vs.source).
    media_test::Fake_Reader reader;
    explicit Sim(const std::string& path = "") {
        w->clock = {now_of, sleep_of, this};
        if (!path.empty()) {
            reader.bytes = media_test::read_file(path);
            EXPECT_FALSE(reader.bytes.empty()) << path;
            vs.source = reader.source();
        }
    }
    ~Sim() {
        video::source_free(vs);
        video::slots_free(*w);
        delete w;
    }
    Sim(const Sim&) = delete;

    bool open() { return video::open_video(*w, vs); }
    void pass() {
        video::loop_pass(*w, vs, loop);
        take();
    }
    // Passes until `done` says so (or a pass budget runs out: a test then fails on its checks).
    template <class F>
    void run_until(F done, int budget = 200000) {
        while (!done() && budget-- > 0) pass();
    }
    // The picture clock while playing.
    int64_t picture_clock() const { return loop.base + (now - loop.t0); }

    void take() {
        std::lock_guard<std::mutex> lock(w->picture_lock);
        if (w->picture.pixels) {
            Taken t{w->at.load(), w->picture.width, w->picture.height, {}};
            if (keep_pixels)
                t.pixels.assign(w->picture.pixels, w->picture.pixels + w->picture.bytes);
            taken.push_back(std::move(t));
            video::picture_free(w->handed);
            w->handed = w->picture;
            w->picture = video::Picture_Slot{};
        }
        if (w->caption_changed) {
            const video::Caption& c = w->caption;
            captions.push_back(
                {w->at.load(),
                 std::string(reinterpret_cast<const char*>(c.text.data), size_t(c.text.len)),
                 c.lines.len, c.pictures.len, c.picture_width, c.picture_height});
            video::caption_free(w->handed_caption);
            w->handed_caption = w->caption;
            w->caption = video::Caption{};
            w->caption_changed = false;
        }
    }

    static int64_t now_of(void* c) {
        auto* s = static_cast<Sim*>(c);
        if (s->on_now) s->on_now(*s);
        return s->now;
    }
    static void sleep_of(void* c, video::Video_Worker& w, uint32_t seen, int64_t ns) {
        auto* s = static_cast<Sim*>(c);
        while (ns > 0) {
            const int64_t step = std::min(ns, s->tick_ns);
            s->now += step;
            s->slept_ns += step;
            ns -= step;
            s->take();
            if (s->on_tick) s->on_tick(*s);
            if (w.wake.load() != seen) return; // a control cuts the sleep short
        }
    }
    // Controls as the helper passes them on.
    void play(bool p) {
        w->want_play = p;
        video::wake_post(*w);
    }
    void seek(int64_t t) {
        w->seek_to = t;
        video::wake_post(*w);
    }
    void step(int64_t n) {
        w->step += n;
        video::wake_post(*w);
    }
};

// Times in ns from a file of seconds, one a line (ffprobe's).
inline std::vector<int64_t> times_of(const std::string& text) {
    std::vector<int64_t> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (!line.empty()) out.push_back(int64_t(std::stod(line) * 1e9 + 0.5));
        at = nl + 1;
    }
    return out;
}

} // namespace video_test
