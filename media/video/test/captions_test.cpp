// Captions: which cues are published at which picture times (joined lines, styled cues, the
// empty caption when the last cue ends, nothing while nothing changes), a subtitle file given
// at open playing along an AVI film, a Matroska text track and PGS pictures read by the
// subtitle library, picture subtitles scaled to the shown width and turned to BGRA, the
// shrinking of one picture by alpha-weighted averages, and the Matroska subtitles read one
// second ahead of the system decoder's pictures (and not twice after a seek back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "media/video/test/fake_subtitles.h"
#include "media/video/test/sim.h"

namespace {

using media_test::fixture;
using video_test::Sim;

constexpr int64_t ms = 1000000;

struct With_Fake_Subtitles {
    With_Fake_Subtitles() {
        video::set_subtitle_ops(&video_test::fake_subtitle_ops());
        video_test::fake_log_clear();
    }
    ~With_Fake_Subtitles() { video::set_subtitle_ops(&video::library_subtitle_ops()); }
};

std::string text_of(const video::Caption& c) {
    return std::string(reinterpret_cast<const char*>(c.text.data), size_t(c.text.len));
}

TEST(Captions, TextCuesAtTheirTimes) {
    With_Fake_Subtitles fake;
    video::Look styled;
    styled.styled = true;
    struct Cue {
        int64_t start, end;
        std::string text;
        bool styled;
    };
    struct Case {
        const char* what;
        std::vector<Cue> cues;
        // Each published caption: the picture time it came at and its text ("|": a new line).
        std::vector<std::pair<int64_t, std::string>> published;
    } cases[] = {
        {"two overlapping cues",
         {{200 * ms, 600 * ms, "A", false}, {400 * ms, 800 * ms, "B", false}},
         {{200 * ms, "A"}, {400 * ms, "A|B"}, {600 * ms, "B"}, {800 * ms, ""}}},
        {"styled cues are not joined by a line break",
         {{0, 400 * ms, "one", true}, {0, 400 * ms, "two", true}},
         {{0, "onetwo"}, {400 * ms, ""}}},
        {"one cue, then nothing",
         {{120 * ms, 160 * ms, "x", false}},
         {{120 * ms, "x"}, {160 * ms, ""}}},
        {"a cue between two pictures is never shown", {{130 * ms, 150 * ms, "x", false}}, {}},
        {"back to back: no empty caption between",
         {{0, 200 * ms, "a", false}, {200 * ms, 400 * ms, "b", false}},
         {{0, "a"}, {200 * ms, "b"}, {400 * ms, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s;
        s.vs.subtitles = video_test::fake_subtitle_ops().text_make();
        s.vs.has_subtitles = true;
        for (const Cue& q : c.cues)
            video_test::fake_add_cue(s.vs.subtitles, q.start, q.end, q.text,
                                     q.styled ? styled : video::Look{});
        std::vector<std::pair<int64_t, std::string>> got;
        for (int64_t t = 0; t <= 1000 * ms; t += 40 * ms) {
            video::publish_caption(*s.w, s.vs, t);
            std::lock_guard<std::mutex> lock(s.w->picture_lock);
            if (!s.w->caption_changed) continue;
            const video::Caption& cap = s.w->caption;
            std::string text = text_of(cap);
            std::replace(text.begin(), text.end(), '\n', '|');
            got.emplace_back(t, text);
            // One line a cue, each pointing at its own runs, which point at its text.
            for (int64_t i = 0; i < cap.lines.len; ++i) {
                ASSERT_EQ(cap.lines[i].run_count, 1);
                const video::Text_Run& r = cap.runs[cap.lines[i].first_run];
                ASSERT_LE(r.text_offset + r.text_len, cap.text.len);
            }
            s.w->caption_changed = false;
        }
        EXPECT_EQ(got, c.published);
    }
}

void give_file(Sim& s, const std::string& file) {
    s.w->subtitle_text.alloc = base::heap_allocator();
    ASSERT_TRUE(base::array_append(
        s.w->subtitle_text, reinterpret_cast<const uint8_t*>(file.data()), int64_t(file.size())));
}

TEST(Captions, ASubtitleFilePlaysAlong) {
    // The same two cues in the stand-in's lines and as SRT, whose markup the library reads.
    struct Case {
        const char* what;
        bool fake;
        std::string file;
    } cases[] = {
        {"the stand-in", true, "200 600 first|line\n400 800 second\n"},
        {"the subtitle library", false,
         "1\n00:00:00,200 --> 00:00:00,600\nfirst\n<i>line</i>\n\n"
         "2\n00:00:00,400 --> 00:00:00,800\nsecond\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<With_Fake_Subtitles> fake;
        if (c.fake) fake.emplace();
        Sim s(fixture("raw24.avi"));
        give_file(s, c.file);
        ASSERT_TRUE(s.open());
        EXPECT_TRUE(s.vs.has_subtitles);
        s.play(true);
        s.run_until([&] { return s.w->state.load() == video::State::Ended; });
        ASSERT_EQ(s.captions.size(), 4u);
        const std::pair<int64_t, const char*> want[] = {{200 * ms, "first\nline"},
                                                        {400 * ms, "first\nline\nsecond"},
                                                        {600 * ms, "second"},
                                                        {800 * ms, ""}};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(s.captions[i].at, want[i].first);
            EXPECT_EQ(s.captions[i].text, want[i].second);
        }
        EXPECT_EQ(s.captions[1].lines, 2);
        // A file that parses to no cue is no subtitle at all.
        Sim empty(fixture("raw24.avi"));
        give_file(empty, "not a cue\n");
        ASSERT_TRUE(empty.open());
        EXPECT_FALSE(empty.vs.has_subtitles);
    }
}

TEST(Captions, AMatroskaTextTrackThroughTheLibrary) {
    // The text track of a Matroska file (cue i from i/10 s to (i+1)/10 s) beside the system
    // decoder's pictures at 25 a second.
    Sim m(fixture("subs.mkv"));
    ASSERT_TRUE(m.open());
    m.play(true);
    m.run_until([&] { return m.w->state.load() == video::State::Ended; });
    ASSERT_GE(m.captions.size(), 10u);
    for (size_t i = 0; i < m.captions.size() && i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.captions[i].text, "cue " + std::to_string(i));
        EXPECT_GE(m.captions[i].at, int64_t(i) * 100 * ms);
        EXPECT_LT(m.captions[i].at, int64_t(i) * 100 * ms + 40 * ms);
    }
}

TEST(Captions, PgsPicturesFromTheSubtitleLibrary) {
    // The film is 160 wide, the subtitles' screen 320: every picture comes at half its size.
    Sim s(fixture("pgs-film.mkv"));
    ASSERT_TRUE(s.open());
    EXPECT_EQ(s.w->kind.load(), video::Decoder_Kind::Vp8);
    s.play(true);
    s.run_until([&] { return s.w->state.load() == video::State::Ended; });
    // Pictures every 200 ms. The empty caption goes up with the first picture; a display set
    // lies in the file after the picture of its own time, so it shows from the next one.
    struct Want {
        int64_t at, pictures;
    } want[] = {{0, 0},         {1200 * ms, 1}, {2600 * ms, 1},
                {4200 * ms, 0}, {5200 * ms, 2}, {7200 * ms, 0}};
    ASSERT_EQ(s.captions.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.captions[i].at, want[i].at);
        EXPECT_EQ(s.captions[i].pictures, want[i].pictures);
        if (want[i].pictures) {
            EXPECT_EQ(s.captions[i].picture_width, 160);
            EXPECT_EQ(s.captions[i].picture_height, 120);
        }
    }
}

TEST(Captions, PicturesShrunkToTheShownWidth) {
    With_Fake_Subtitles fake;
    struct Case {
        const char* what;
        int64_t shown_width;
        bool bgra;
        int64_t area_w, area_h;
        video::Caption_Picture want; // position and size
        uint8_t pixel[4];
    } cases[] = {
        {"half width", 960, false, 960, 540, {50, 25, 150, 50, nullptr}, {10, 20, 30, 255}},
        {"half width as BGRA", 960, true, 960, 540, {50, 25, 150, 50, nullptr}, {30, 20, 10, 255}},
        {"full width: as rendered",
         1920,
         false,
         1920,
         1080,
         {100, 50, 300, 100, nullptr},
         {10, 20, 30, 255}},
        {"nothing shown yet: as rendered",
         0,
         false,
         1920,
         1080,
         {100, 50, 300, 100, nullptr},
         {10, 20, 30, 255}},
        {"a third", 640, false, 640, 360, {33, 16, 101, 34, nullptr}, {10, 20, 30, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sim s;
        const video::Subtitle_Ops& ops = video_test::fake_subtitle_ops();
        s.vs.pgs_track = 5;
        s.vs.pgs = ops.pgs_make();
        const std::string cue = "2000 100 50 300 100 10 20 30 255";
        ops.pgs_segment(s.vs.pgs, {reinterpret_cast<const uint8_t*>(cue.data()), cue.size()},
                        1000 * ms);
        s.w->shown_width = c.shown_width;
        s.w->bgra = c.bgra;
        std::vector<std::pair<int64_t, int64_t>> published; // time, pictures
        for (int64_t t : {500 * ms, 1000 * ms, 1500 * ms, 2000 * ms, 2500 * ms}) {
            video::publish_caption(*s.w, s.vs, t);
            std::lock_guard<std::mutex> lock(s.w->picture_lock);
            if (!s.w->caption_changed) continue;
            const video::Caption& cap = s.w->caption;
            published.emplace_back(t, cap.pictures.len);
            EXPECT_EQ(cap.picture_width, c.area_w);
            EXPECT_EQ(cap.picture_height, c.area_h);
            if (cap.pictures.len == 1) {
                const video::Caption_Picture& p = cap.pictures[0];
                EXPECT_EQ(p.x, c.want.x);
                EXPECT_EQ(p.y, c.want.y);
                EXPECT_EQ(p.width, c.want.width);
                EXPECT_EQ(p.height, c.want.height);
                for (int64_t i = 0; i < p.width * p.height; ++i)
                    ASSERT_EQ(std::memcmp(p.pixels + i * 4, c.pixel, 4), 0) << i;
            }
            s.w->caption_changed = false;
        }
        // Empty until the cue, the cue, empty again once after it ends.
        const std::vector<std::pair<int64_t, int64_t>> want = {
            {500 * ms, 0}, {1000 * ms, 1}, {2000 * ms, 0}};
        EXPECT_EQ(published, want);
    }
}

TEST(Captions, ShrinkingAveragesByAlpha) {
    auto picture = [](int64_t x, int64_t y, int64_t w, int64_t h, std::vector<uint8_t> px) {
        video::Caption_Picture p{x, y, w, h, nullptr};
        p.pixels = static_cast<uint8_t*>(base::mem_alloc(base::heap_allocator(), px.size()));
        std::memcpy(p.pixels, px.data(), px.size());
        return p;
    };
    struct Case {
        const char* what;
        video::Caption_Picture in;
        double r;
        int64_t x, y, w, h;
        std::vector<uint8_t> out;
    } cases[] = {
        {"one opaque pixel in four keeps its colour, a quarter of the alpha",
         picture(0, 0, 2, 2, {200, 100, 50, 255, 0, 0, 0, 0, 9, 9, 9, 0, 9, 9, 9, 0}),
         0.5,
         0,
         0,
         1,
         1,
         {200, 100, 50, 63}},
        {"colours weighted by alpha",
         picture(0, 0, 2, 1, {100, 0, 0, 255, 0, 100, 0, 85}),
         0.5,
         0,
         0,
         1,
         1,
         {75, 25, 0, 170}},
        {"fully transparent stays transparent black",
         picture(4, 4, 2, 2, {50, 60, 70, 0, 50, 60, 70, 0, 50, 60, 70, 0, 50, 60, 70, 0}),
         0.5,
         2,
         2,
         1,
         1,
         {0, 0, 0, 0}},
        {"a single pixel never vanishes",
         picture(3, 3, 1, 1, {1, 2, 3, 4}),
         0.1,
         0,
         0,
         1,
         1,
         {1, 2, 3, 4}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(video::shrink_picture(c.in, c.r));
        EXPECT_EQ(c.in.x, c.x);
        EXPECT_EQ(c.in.y, c.y);
        EXPECT_EQ(c.in.width, c.w);
        EXPECT_EQ(c.in.height, c.h);
        EXPECT_EQ(std::vector<uint8_t>(c.in.pixels, c.in.pixels + c.in.width * c.in.height * 4),
                  c.out);
        base::mem_free(base::heap_allocator(), c.in.pixels, size_t(c.in.width * c.in.height * 4));
    }
}

TEST(Captions, MatroskaSubtitlesReadASecondAhead) {
    With_Fake_Subtitles fake;
    Sim s(fixture("subs.mkv"));
    ASSERT_TRUE(s.open());
    ASSERT_EQ(s.vs.container, video::Container_Kind::System);
    ASSERT_NE(s.vs.text_track, 0u);
    auto delivered = [] {
        std::lock_guard<std::mutex> l(video_test::fake_log().lock);
        std::vector<int64_t> times;
        for (const video_test::Fake_Block& b : video_test::fake_log().blocks)
            times.push_back(b.time);
        return times;
    };
    // Every picture: the blocks up to a second past it are there, and none later than a second
    // past the picture read after it (40 ms on) and one cue more.
    s.play(true);
    int checked = 0;
    s.on_tick = [&](Sim& sim) {
        if (sim.taken.empty()) return;
        const int64_t t = sim.taken.back().at;
        const std::vector<int64_t> d = delivered();
        ASSERT_FALSE(d.empty());
        if (t + 1000 * ms <= 1900 * ms) {
            EXPECT_GE(d.back(), t + 1000 * ms) << t;
            EXPECT_LT(d.back(), t + 1140 * ms) << t;
        }
        ++checked;
    };
    s.run_until([&] { return s.w->state.load() == video::State::Ended; });
    EXPECT_GT(checked, 20);
    std::vector<int64_t> all = delivered();
    ASSERT_EQ(all.size(), 20u);
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], int64_t(i) * 100 * ms);
    // The caption of each picture is the cue of its moment.
    ASSERT_GE(s.captions.size(), 19u);
    for (const video_test::Caption_Seen& c : s.captions) {
        if (!c.text.empty()) {
            EXPECT_EQ(c.text, "cue " + std::to_string(c.at / (100 * ms))) << c.at;
        }
    }
    // Back to 0.5 s and on to the end: nothing is given to the model twice.
    s.on_tick = nullptr;
    s.seek(500 * ms);
    s.play(true);
    s.run_until([&] { return s.w->state.load() == video::State::Ended; });
    EXPECT_EQ(delivered(), all);
}

} // namespace
