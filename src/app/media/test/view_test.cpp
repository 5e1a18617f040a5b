// The media view's model: which files are sounds, the names it shows, its keys in a window of
// one split (picture settings stepped within their ranges, the reset, volume and mute, seeks
// clamped to the sound, quitting), and the media bar's drags.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "keymap/keymap.h"
#include "media/confined/pump.h"
#include "media/player/player.h"
#include "reducemotion/reducemotion.h"
#include "src/app/input/input.h"
#include "src/app/media/view.h"
#include "src/app/platform/platform.h"
#include "src/app/settings/bridge.h"
#include "src/app/windows/stamps.h"
#include "src/app/windows/test/windows_fixture.h"
#include "term/session/session.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

TEST(MediaView, SoundsAndFilms) {
    struct Case {
        const char* path;
        bool sound;
    };
    const Case cases[] = {
        {"FILM.MKV", false},  {"song.FLAC", true},    {"x.Opus", true},     {"/a.b/film", false},
        {"", false},          {"/m/t.mp3", true},     {"t.wav", true},      {"t.oga", true},
        {"t.aifc", true},     {"t.ac3", true},        {"t.m4a", true},      {"clip.mp4", false},
        {"clip.webm", false}, {"a.flac/clip", false}, {"trailing.", false},
    };
    for (const Case& c : cases) EXPECT_EQ(media_is_sound(c.path), c.sound) << c.path;
}

TEST(MediaView, NamesShown) {
    EXPECT_EQ(media_base_name(""), ".");
    EXPECT_EQ(media_base_name("/films/a.mkv"), "a.mkv");
    EXPECT_EQ(media_base_name("a.mkv"), "a.mkv");
    EXPECT_EQ(media_base_name("/films/"), "");
    // No control character of a file name reaches a terminal or the screen.
    EXPECT_EQ(media_shown_text("a\x1b]0;x\x07.mkv"), "a?]0;x?.mkv");
    EXPECT_EQ(media_shown_text("a\x7f\xc2\x9b"
                               "b"),
              "a??b");
    EXPECT_EQ(media_shown_text("caf\xc3\xa9"), "caf\xc3\xa9");
}

// A window of one split showing a sound whose player is a record of our own (no worker).
struct Media_Window : kivo_test::One_Window {
    player::Player sound;
    Media_Window() {
        hooks_fill(app.hooks);
        keys_init(app, "");
        settings_bridge_init(app.settings);
        sound.rate.store(1000);
        sound.total_frames.store(20000); // 20 s
        auto* v = new Media_View;
        v->name = "t.wav";
        v->player = &sound;
        w->focused->media = v;
    }
    ~Media_Window() {
        if (view()) view()->player = nullptr, media_close(app, *w->focused);
    }
    Media_View* view() { return w->focused->media; }
    bool key(int k, int mods = 0) { return media_picture_key(app, *w, k, mods); }
};

TEST(MediaView, PictureKeysStepWithinRange) {
    Media_Window f;
    auto& s = f.app.settings.vars;
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.key('B'));
    EXPECT_EQ(s.media_brightness, 50);
    EXPECT_TRUE(f.key('B')); // refused past the end
    EXPECT_EQ(s.media_brightness, 50);
    EXPECT_EQ(f.view()->notice, "Brightness");
    EXPECT_EQ(f.view()->notice_value, 50);
    struct Case {
        int key, mods;
        int64_t Setting_Vars::*field;
        int64_t want;
    };
    const Case cases[] = {
        {'C', 1, &Setting_Vars::media_contrast, -5},   {'G', 0, &Setting_Vars::media_gamma, 105},
        {'S', 1, &Setting_Vars::media_saturation, 90}, {'V', 0, &Setting_Vars::media_vignette, 10},
        {'N', 0, &Setting_Vars::media_grain, 10},      {'A', 0, &Setting_Vars::media_ambient, 10},
        {'D', 0, &Setting_Vars::media_dim, 10},        {'V', 1, &Setting_Vars::media_vignette, 0},
        {'V', 1, &Setting_Vars::media_vignette, 0}, // not below 0
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(f.key(c.key, c.mods));
        EXPECT_EQ(s.*c.field, c.want) << (char)c.key << " mods " << c.mods;
    }
    EXPECT_TRUE(f.key('R'));
    EXPECT_EQ(s.media_brightness, 0);
    EXPECT_EQ(s.media_contrast, 0);
    EXPECT_EQ(s.media_gamma, 100);
    EXPECT_EQ(s.media_saturation, 100);
    EXPECT_EQ(f.view()->notice, "Picture reset");
    EXPECT_EQ(s.media_dim, 10); // the reset leaves the drawing settings
}

TEST(MediaView, VolumeSeekAndQuit) {
    Media_Window f;
    Media_View& v = *f.view();
    // Control, Alt or Super: not the view's.
    EXPECT_FALSE(f.key('Q', 2));
    EXPECT_FALSE(f.key('B', 4));
    EXPECT_NE(f.view(), nullptr);
    for (int i = 0; i < 4; ++i) f.key(keymap::key_down);
    EXPECT_NEAR(v.volume, 0.6f, 1e-5);
    EXPECT_NEAR(f.sound.volume.load(), 0.6f, 1e-5);
    f.key('M');
    EXPECT_EQ(f.sound.volume.load(), 0.0f);
    f.key('M');
    EXPECT_NEAR(f.sound.volume.load(), 0.6f, 1e-5);
    for (int i = 0; i < 12; ++i) f.key(keymap::key_up);
    EXPECT_EQ(v.volume, 1.0f);
    for (int i = 0; i < 12; ++i) f.key(keymap::key_down);
    EXPECT_EQ(v.volume, 0.0f);
    // Seeks: 5 s steps, not past the end nor below 0 (the rate is 1000 frames a second).
    struct Case {
        int64_t at_frames;
        int key;
        int64_t want_frames;
    };
    const Case cases[] = {
        {0, keymap::key_right, 5000},
        {17000, keymap::key_right, 20000},
        {3000, keymap::key_left, 0},
        {12000, keymap::key_left, 7000},
    };
    for (const Case& c : cases) {
        f.sound.seek_to.store(-1); // the player took the last seek
        f.sound.base_frame.store(c.at_frames);
        EXPECT_TRUE(f.key(c.key));
        EXPECT_EQ(f.sound.seek_to.load(), c.want_frames) << c.at_frames;
    }
    // Presses before the player took the seek (quick presses, a held key) move on from the
    // last asked target, not from the sound's place; once taken, from the place again.
    f.sound.seek_to.store(-1);
    f.sound.base_frame.store(10000);
    for (int64_t want : {5000, 0, 0}) {
        f.key(keymap::key_left);
        EXPECT_EQ(f.sound.seek_to.load(), want);
    }
    for (int64_t want : {5000, 10000, 15000, 20000, 20000}) {
        f.key(keymap::key_right);
        EXPECT_EQ(f.sound.seek_to.load(), want);
    }
    f.sound.seek_to.store(-1);
    f.sound.base_frame.store(4000);
    f.key(keymap::key_right);
    EXPECT_EQ(f.sound.seek_to.load(), 9000);
    // A sound whose rate is not known yet does not seek.
    f.sound.rate.store(0);
    f.sound.seek_to.store(-1);
    f.key(keymap::key_right);
    EXPECT_EQ(f.sound.seek_to.load(), -1);
    f.sound.rate.store(1000);
    // Space: play, then pause.
    f.sound.state.store(player::Player_State::Paused);
    f.key(' ');
    EXPECT_TRUE(f.sound.want_play.load());
    f.sound.state.store(player::Player_State::Playing);
    f.key(' ');
    EXPECT_FALSE(f.sound.want_play.load());
    // Every other key is swallowed too; q closes the view and its character is not typed.
    EXPECT_TRUE(f.key('Z'));
    f.app.wins.suppress_char = false;
    EXPECT_TRUE(f.key('Q'));
    EXPECT_EQ(f.view(), nullptr);
    EXPECT_TRUE(f.app.wins.suppress_char);
    EXPECT_TRUE(f.sound.closing.load());
    EXPECT_FALSE(f.key('Q')) << "no media: the key goes on";
}

// The control bar's layout as the text area grows: no bar in a small area, then the play and
// size buttons and the seek line, the time from 300 px of bar, the volume from 440 px.
TEST(MediaView, BarLayout) {
    struct Case {
        float width, height;
        bool shown, has_time, has_volume;
    };
    const Case cases[] = {
        {159, 400, false, false, false}, {400, 99, false, false, false},
        {160, 100, true, false, false},  {331, 400, true, false, false},
        {332, 400, true, true, false},   {471, 400, true, true, false},
        {472, 400, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        SCOPED_TRACE(c.height);
        const Media_Bar_Layout l = media_bar_layout(0, 0, c.width, c.height, 1, 120);
        EXPECT_EQ(l.shown, c.shown);
        EXPECT_EQ(l.has_time, c.has_time);
        EXPECT_EQ(l.has_volume, c.has_volume);
        if (!l.shown) continue;
        // Inset 16 px, 44 px high, the buttons 28 px square in its middle.
        EXPECT_EQ(l.bar.x0, 16);
        EXPECT_EQ(l.bar.y1, c.height - 16);
        EXPECT_EQ(l.bar.y1 - l.bar.y0, 44);
        EXPECT_EQ(l.play.x0, 24);
        EXPECT_EQ(l.play.y0, l.bar.y0 + 8);
        EXPECT_EQ(l.size_button.x1, l.bar.x1 - 8);
        EXPECT_GE(l.seek.x1 - l.seek.x0, 24);
        EXPECT_EQ(l.seek.x0, c.has_time ? 24 + 28 + 12 + 120 + 12 : 24 + 28 + 12);
        if (c.has_volume) { EXPECT_EQ(l.volume.x1, l.size_button.x0 - 16); }
    }
    EXPECT_EQ(media_time_text(59.9), "0:59");
    EXPECT_EQ(media_time_text(3600), "1:00:00");
    EXPECT_EQ(media_time_text(-3), "0:00");
    // The bar's alpha: whole while paused, finished or pressed; gone 2.75 s after the motion.
    struct Fade {
        uint8_t state;
        bool pressed;
        double since;
        float alpha;
    };
    const Fade fades[] = {
        {1, false, 2.4, 1}, {1, false, 2.625, 0.5}, {1, false, 2.75, 0}, {1, false, 9, 0},
        {2, false, 9, 1},   {3, false, 9, 1},       {1, true, 9, 1},
    };
    for (const Fade& f : fades)
        EXPECT_NEAR(media_bar_alpha(f.state, f.pressed, f.since), f.alpha, 1e-4) << f.since;
}

TEST(MediaView, BarDrags) {
    Media_Window f;
    Pane& p = *f.w->focused;
    layout_apply(f.app, *f.w);
    ASSERT_FALSE(p.rect.empty());
    f.app.settings.vars.status_line = false;
    // The measuring of the test's window: 7 px a byte at 13 px.
    const float time_w = 7.0f * 19 * std::round(12 * f.w->ui_scale) / 13;
    const Media_Bar_Layout bar =
        media_bar_layout(p.rect.x0, p.rect.y0, p.rect.x1, p.rect.y1, f.w->ui_scale, time_w);
    ASSERT_TRUE(bar.shown);
    ASSERT_LT(bar.seek.x0, bar.seek.x1);
    ASSERT_TRUE(bar.has_volume);
    struct Case {
        Media_Part part;
        float x;
        int64_t seek_frames; // -1: no seek
        float volume;
    };
    const float mid = (bar.seek.x0 + bar.seek.x1) / 2;
    const Case cases[] = {
        {Media_Part::Line, bar.seek.x0 - 50, 0, 1},
        {Media_Part::Line, bar.seek.x1 + 50, 20000, 1},
        {Media_Part::Line, mid, 10000, 1},
        {Media_Part::Volume, bar.volume.x0 - 5, -1, 0},
        {Media_Part::Volume, bar.volume.x1 + 5, -1, 1},
    };
    for (const Case& c : cases) {
        f.sound.seek_to.store(-1);
        f.view()->muted = true;
        media_bar_drag(f.app, p, c.part, c.x);
        EXPECT_NEAR((double)f.sound.seek_to.load(), (double)c.seek_frames, 2.0) << c.x;
        if (c.part == Media_Part::Volume) {
            EXPECT_EQ(f.view()->volume, c.volume);
            EXPECT_FALSE(f.view()->muted);
            EXPECT_NE(f.view()->volume_at, 0); // its toast shows
        }
    }
}

} // namespace

namespace {

TEST(MediaView, ResumeNotesThatOpenNothing) {
    kivo_test::One_Window o;
    app::Pane& p = *o.w->focused;
    for (const char* note : {"garbage", "1|", "0|3.5|/no/such/film.mkv", "1|2|/no/such.wav"}) {
        p.media_resume = note;
        app::media_tick_all(o.app);
        EXPECT_TRUE(p.media_resume.empty()) << note;
        EXPECT_EQ(p.media, nullptr) << note;
    }
    EXPECT_EQ(o.app.wins.panes.size(), 1u) << "a split with no session is not closed";
}

// A split restored for a film that is gone closes once it has a session, also when its session
// starts after the note was read (a tab shown later); one that showed it beside its shell stays.
TEST(MediaView, GoneFilmClosesItsSplitOnceItRuns) {
    kivo_test::Env_Scope test("KIVO_TEST", "1"), home("KIVOTERM_HOME", "/nonexistent");
    for (const char* mode : {"1", "0"}) {
        SCOPED_TRACE(mode);
        kivo_test::One_Window o;
        app::Pane& p = *o.w->focused;
        app::split_focused(o.app, *o.w, arrange::Split::Right);
        ASSERT_EQ(o.app.wins.panes.size(), 2u);
        p.media_resume = std::string(mode) + "|12.5|/no/such/film.mkv";
        app::media_tick_all(o.app);
        app::media_tick_all(o.app);
        EXPECT_EQ(o.app.wins.panes.size(), 2u) << "no session yet";
        term::Session_Config bare;
        bare.bare = true;
        p.session.store(term::session_start(bare).session);
        app::media_tick_all(o.app);
        EXPECT_EQ(o.app.wins.panes.size(), *mode == '1' ? 1u : 2u);
    }
}

namespace full_calls {
struct Call {
    bool on;
    int x, y, w, h;
};
std::vector<Call> calls;
} // namespace full_calls

// Two presses on the picture are a double click, which fills the window, when the second comes
// within 0.4 s (strictly) and less than round(6 x scale) pixels from the first in a straight line.
TEST(MediaView, DoubleClickOnThePicture) {
    struct Case {
        const char* what;
        float dx, dy;
        int64_t apart_ns;
        bool full;
    };
    const Case cases[] = {
        {"same place", 0, 0, 100'000'000, true},
        {"5 px across", 5, 0, 100'000'000, true},
        {"4 px across and down", 4, 4, 100'000'000, true},
        {"5 px across and down (7 px away)", 5, 5, 100'000'000, false},
        {"6 px down", 0, 6, 100'000'000, false},
        {"0.4 s apart", 0, 0, 400'000'000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Media_Window f;
        Pane& p = *f.w->focused;
        layout_apply(f.app, *f.w);
        ASSERT_EQ(f.w->ui_scale, 1.0f);
        const float x = (p.rect.x0 + p.rect.x1) / 2, y = p.rect.y0 + 40;
        ASSERT_EQ(media_part_at(f.app, p, x, y), Media_Part::Picture);
        const int64_t at = 5'000'000'000;
        EXPECT_TRUE(media_click(f.app, p, x, y, at));
        EXPECT_TRUE(media_click(f.app, p, x + c.dx, y + c.dy, at + c.apart_ns));
        EXPECT_EQ(f.view()->full, c.full);
    }
}

TEST(MediaView, FullScreenTakesTheWindowAndGivesItBack) {
    struct Case {
        const char* kivo_test; // null: unset
        bool window_too;
    };
    // A test run (KIVO_TEST and KIVOTERM_HOME both set) keeps the window as it is.
    const char* home = getenv("KIVOTERM_HOME");
    const std::string home_was = home ? home : "";
    setenv("KIVOTERM_HOME", "/tmp/kivo-none", 1);
    for (Case c : {Case{nullptr, true}, Case{"1", false}}) {
        if (c.kivo_test) setenv("KIVO_TEST", c.kivo_test, 1);
        else unsetenv("KIVO_TEST");
        full_calls::calls.clear();
        Media_Window f;
        f.app.wins.sys.pos = [](void*, int* x, int* y) { *x = 40, *y = 30; };
        f.app.wins.sys.size = [](void*, int* w, int* h) { *w = 640, *h = 480; };
        f.app.wins.sys.full_screen = [](void*, bool on, int x, int y, int w, int h) {
            full_calls::calls.push_back({on, x, y, w, h});
        };
        Pane* p = f.w->focused;
        media_full(f.app, *p, true);
        EXPECT_TRUE(p->media->full);
        EXPECT_EQ(f.w->zoomed, p);
        media_full(f.app, *p, true); // already there: nothing more
        media_full(f.app, *p, false);
        EXPECT_FALSE(p->media->full);
        EXPECT_EQ(f.w->zoomed, nullptr);
        if (c.window_too) {
            ASSERT_EQ(full_calls::calls.size(), 2u);
            EXPECT_TRUE(full_calls::calls[0].on);
            const full_calls::Call& back = full_calls::calls[1];
            EXPECT_FALSE(back.on);
            EXPECT_EQ(back.x, 40);
            EXPECT_EQ(back.y, 30);
            EXPECT_EQ(back.w, 640);
            EXPECT_EQ(back.h, 480);
        } else {
            EXPECT_TRUE(full_calls::calls.empty());
        }
    }
    unsetenv("KIVO_TEST");
    if (home) setenv("KIVOTERM_HOME", home_was.c_str(), 1);
    else unsetenv("KIVOTERM_HOME");
}

} // namespace

namespace {

// The texts a drawing gave the interface text path, each with its place and size; widths are
// 10 pixels a byte at size 20 (the interface text's own widths are not needed here).
struct Drawn_Text {
    std::string text;
    float x, baseline, px;
};
std::vector<Drawn_Text> drawn;

float fake_width(App&, float px, std::string_view t) { return (float)t.size() * px / 2; }
float fake_label(App&, render::UI_Batch&, float x, float baseline, float px, std::string_view t,
                 render::UI_Color) {
    drawn.push_back({std::string(t), x, baseline, px});
    return (float)t.size() * px / 2;
}

struct Drawn_Media : Media_Window {
    render::UI_Batch batch;
    confined::Video film;
    Drawn_Media() {
        app.wins.view.label = fake_label;
        app.wins.view.label_width = fake_width;
        app.settings.vars.status_line = false;
        layout_apply(app, *w);
        batch.image_verts.alloc = batch.verts.alloc = batch.glyph_verts.alloc = batch.cmds.alloc =
            batch.glyph_reqs.alloc = batch.blocks.alloc = batch.scene_data.alloc =
                batch.emoji_reqs.alloc = batch.kept.alloc = batch.held.alloc =
                    base::heap_allocator();
    }
    ~Drawn_Media() {
        if (view()) view()->video = nullptr;
        render::ui_batch_free(batch);
    }
    const arrange::Rect& rect() { return w->focused->rect; }
    std::vector<Drawn_Text> draw(int64_t since_open_ns) {
        drawn.clear();
        ui_batch_reset(batch, (float)kivo_test::fb_w, (float)kivo_test::fb_h);
        view()->shown_at = monotonic_ns() - since_open_ns;
        media_draw(app, *w, batch, *w->focused);
        return drawn;
    }
    const Drawn_Text* find(const std::vector<Drawn_Text>& texts, const std::string& t) {
        for (const Drawn_Text& d : texts)
            if (d.text == t) return &d;
        return nullptr;
    }
    // The most opaque black over the whole split after the first shape (the backdrop).
    int cover_alpha() {
        int most = 0;
        for (int64_t i = 6; i + 2 < batch.verts.len; i += 3) {
            const render::UI_Vertex* v = &batch.verts[i];
            float x0 = std::min({v[0].pos.x, v[1].pos.x, v[2].pos.x});
            float y0 = std::min({v[0].pos.y, v[1].pos.y, v[2].pos.y});
            float x1 = std::max({v[0].pos.x, v[1].pos.x, v[2].pos.x});
            float y1 = std::max({v[0].pos.y, v[1].pos.y, v[2].pos.y});
            if (x0 <= rect().x0 && y0 <= rect().y0 && x1 >= rect().x1 && y1 >= rect().y1 &&
                v[0].color.r == 0 && v[0].color.g == 0 && v[0].color.b == 0)
                most = std::max<int>(most, v[0].color.a);
        }
        return most;
    }
};

// The state's words as each kind of media shows them: a sound's centred under its title and
// time, a film's in a chip at the top left; nothing while playing.
TEST(MediaView, StateWordsDrawn) {
    struct Case {
        bool film;
        uint8_t state;
        const char* message;
        const char* words; // "" none
    };
    const Case cases[] = {
        {false, 0, "", "Opening\xe2\x80\xa6"},
        {false, 1, "", ""},
        {false, 2, "", "Paused"},
        {false, 3, "", "Finished"},
        {false, 4, "", "This file can't be played"},
        {false, 4, "The sound is damaged.", "The sound is damaged."},
        {true, 0, "", "Opening\xe2\x80\xa6"},
        {true, 1, "", ""},
        {true, 2, "", "Paused"},
        {true, 3, "", "Finished"},
        {true, 4, "", "This file can't be played"},
        {true, 4, "No decoder for this film", "No decoder for this film"},
    };
    for (const Case& c : cases) {
        Drawn_Media f;
        const float s = f.w->ui_scale;
        const arrange::Rect r = f.rect();
        const float mid_x = (r.x0 + r.x1) / 2, mid_y = r.y0 + (r.y1 - r.y0) / 2;
        if (c.film) {
            f.view()->player = nullptr;
            f.view()->video = &f.film;
            f.film.state.store((video::State)c.state);
            f.film.why = c.message;
        } else {
            f.sound.state.store((player::Player_State)c.state);
            f.sound.message = c.message;
        }
        const std::string label = std::string(c.film ? "film " : "sound ") + c.words;
        EXPECT_EQ(media_state_text(*f.view()), c.words) << label;
        const auto texts = f.draw(1'000'000'000);
        const Drawn_Text* words = *c.words ? f.find(texts, c.words) : nullptr;
        EXPECT_EQ(words != nullptr, *c.words != 0) << label;
        if (!c.film) {
            // The title centred, the time under it, the words under that; nothing at the top.
            const Drawn_Text* title = f.find(texts, "t.wav");
            // (At the end the time is the whole length: 20 s.)
            const Drawn_Text* time = f.find(texts, c.state == 3 ? "0:20" : "0:00");
            ASSERT_TRUE(title && time) << label;
            EXPECT_EQ(title->px, std::round(20 * s));
            EXPECT_NEAR(title->x + fake_width(f.app, title->px, "t.wav") / 2, mid_x, 1);
            EXPECT_NEAR(title->baseline, mid_y - std::round(8 * s), 1);
            EXPECT_NEAR(time->baseline, title->baseline + std::round(24 * s), 0.01);
            EXPECT_EQ(time->px, std::round(12 * s));
            if (words) {
                EXPECT_NEAR(words->x + fake_width(f.app, words->px, c.words) / 2, mid_x, 1);
                EXPECT_NEAR(words->baseline, mid_y + std::round(40 * s), 1) << label;
            }
        } else if (words) {
            EXPECT_EQ(words->x, r.x0 + std::round(16 * s) + std::round(12 * s)) << label;
            EXPECT_EQ(words->baseline,
                      r.y0 + std::round(16 * s) + std::round(8 * s) + std::round(12 * s));
            EXPECT_EQ(words->px, std::round(12 * s));
        }
        if (c.film) f.view()->video = nullptr;
    }
    // At a film's end the bar shows the whole length, not the last picture's start.
    {
        Drawn_Media f;
        f.view()->player = nullptr;
        f.view()->video = &f.film;
        f.film.length.store(8'000'000'000);
        f.film.at.store(7'960'000'000);
        f.film.state.store((video::State)3);
        EXPECT_TRUE(f.find(f.draw(1'000'000'000), "0:08 / 0:08"));
        f.film.state.store((video::State)1);
        f.view()->input_at = monotonic_ns();
        EXPECT_TRUE(f.find(f.draw(1'000'000'000), "0:07 / 0:08"));
        // Playing with no pointer motion for 2.75 s, the bar is gone (the thin line stays).
        f.view()->input_at = monotonic_ns() - 2'750'000'000;
        EXPECT_FALSE(f.find(f.draw(1'000'000'000), "0:07 / 0:08"));
    }
    // Nothing could be opened: it can't be played, and a sound says so on its card.
    Drawn_Media f;
    f.view()->player = nullptr;
    f.view()->path = "/m/t.wav";
    EXPECT_EQ(media_state_text(*f.view()), "This file can't be played");
    const auto texts = f.draw(1'000'000'000);
    const Drawn_Text* words = f.find(texts, "This file can't be played");
    ASSERT_TRUE(words && f.find(texts, "t.wav"));
    EXPECT_NEAR(words->baseline,
                f.rect().y0 + (f.rect().y1 - f.rect().y0) / 2 + std::round(40 * f.w->ui_scale), 1);
}

// A long title is made smaller to fit the split, down to a floor.
TEST(MediaView, SoundTitleFitsTheSplit) {
    Drawn_Media f;
    const float s = f.w->ui_scale, room = f.rect().x1 - f.rect().x0 - 2 * std::round(16 * s);
    struct Case {
        size_t length;
        float px; // 0: smaller than 20s, fitted
    };
    const float fits = std::floor(2 * room / std::round(20 * s)); // bytes at the full size
    for (Case c : {Case{5, std::round(20 * s)}, Case{(size_t)fits + 10, 0},
                   Case{(size_t)(room * 10), std::round(9 * s)}}) {
        f.view()->name = std::string(c.length, 'a') + ".wav";
        auto texts = f.draw(1'000'000'000);
        const Drawn_Text* title = f.find(texts, f.view()->name);
        ASSERT_TRUE(title) << c.length;
        if (c.px) EXPECT_EQ(title->px, c.px) << c.length;
        else {
            EXPECT_LT(title->px, std::round(20 * s));
            EXPECT_LE(fake_width(f.app, title->px, f.view()->name), room);
        }
    }
}

// The opening cover: black over the split that lifts between 0.1 and 0.32 s after the open.
TEST(MediaView, OpeningCoverLifts) {
    if (reducemotion::platform_reduced()) GTEST_SKIP() << "the desktop asks for reduced motion";
    struct Case {
        int64_t since_ms;
        int lo, hi; // the cover's alpha, 0..255
    };
    for (Case c : {Case{0, 250, 255}, Case{210, 110, 150}, Case{400, 0, 0}}) {
        Drawn_Media f;
        f.draw(c.since_ms * 1'000'000);
        EXPECT_GE(f.cover_alpha(), c.lo) << c.since_ms;
        EXPECT_LE(f.cover_alpha(), c.hi) << c.since_ms;
    }
    // Shown again (full screen and back): no backdrop fade, so the cover lifts 0.1 s earlier.
    Drawn_Media f;
    f.view()->no_fade = true;
    f.draw(210'000'000);
    EXPECT_LT(f.cover_alpha(), 50);
}

// Seek keys pressed quickly on a playing film: a picture decoded before the seek was taken
// still arrives after it, with the old place; the next press moves on from the target, not
// from that picture. Once the film's place is near the target, presses go from the place.
TEST(MediaView, FilmSeekKeysPressedQuickly) {
    Drawn_Media f;
    Media_View& v = *f.view();
    v.player = nullptr;
    v.video = &f.film;
    f.film.length.store(60'000'000'000);
    f.film.state.store((video::State)1);
    f.film.at.store(2'000'000'000);
    f.film.seek_to.store(-1);
    struct Step {
        int64_t at_ns; // the film's place when the key is pressed
        bool picture;  // a picture came since the last press
        int64_t want_ns;
    };
    const Step steps[] = {
        {2'000'000'000, false, 7'000'000'000},
        {2'040'000'000, true, 12'000'000'000}, // a picture from before the seek
        {2'080'000'000, true, 17'000'000'000},
        {17'100'000'000, true, 22'100'000'000}, // landed: from the place again
    };
    for (const Step& st : steps) {
        f.film.seek_to.store(-1); // the pump took the last seek
        f.film.at.store(st.at_ns);
        if (st.picture) ++v.frames;
        EXPECT_TRUE(f.key(keymap::key_right));
        EXPECT_NEAR((double)f.film.seek_to.load(), (double)st.want_ns, 1e6) << st.at_ns;
    }
    v.video = nullptr;
}

} // namespace

namespace {

// What a film's view draws where its file is not an ordinary film: one that holds only sound
// is still opening (it opens again as a sound), one that is one picture shows no state words,
// time or bar; and where the split shows time stamps, the chip and the bar stand right of them.
TEST(MediaView, FilmsThatAreNotFilms) {
    Drawn_Media f;
    Media_View& v = *f.view();
    v.player = nullptr;
    v.video = &f.film;
    f.film.length.store(0);
    f.film.state.store(video::State::Failed);
    f.film.why = "This file holds sound only.";
    f.film.sound_only.store(true);
    EXPECT_EQ(media_state(v), 0);
    EXPECT_EQ(media_state_text(v), "Opening\xe2\x80\xa6");
    f.film.sound_only.store(false);
    f.film.state.store(video::State::Ended);
    f.film.still.store(true);
    v.input_at = monotonic_ns();
    EXPECT_EQ(media_state_text(v), "");
    auto texts = f.draw(1'000'000'000);
    EXPECT_FALSE(f.find(texts, "Finished"));
    EXPECT_FALSE(f.find(texts, "0:00 / 0:00")) << "no bar over a picture";
    f.film.still.store(false);
    texts = f.draw(1'000'000'000);
    EXPECT_TRUE(f.find(texts, "Finished") && f.find(texts, "0:00 / 0:00"));

    f.app.settings.vars.timestamps = 2; // always
    const Media_Rect area = media_area(f.app, *f.w->focused, *f.w);
    const float s = f.w->ui_scale;
    EXPECT_GT(area.x0, f.rect().x0);
    EXPECT_EQ(area.x0, f.rect().x0 + stamp_column_width(f.app, *f.w->focused, 0, s));
    texts = f.draw(1'000'000'000);
    const Drawn_Text* words = f.find(texts, "Finished");
    ASSERT_TRUE(words);
    EXPECT_EQ(words->x, area.x0 + std::round(16 * s) + std::round(12 * s));
    const Drawn_Text* time = f.find(texts, "0:00 / 0:00");
    ASSERT_TRUE(time);
    const float time_w = fake_width(f.app, std::round(12 * s), "00:00:00 / 00:00:00");
    EXPECT_EQ(time->x, media_bar_layout(area.x0, area.y0, area.x1, area.y1, s, time_w).time_x);
    v.video = nullptr;
}

// A film's state words in a split narrower than they are wrap inside it, and the volume toast
// at the top right goes under them rather than over them.
TEST(MediaView, ChipWrapsAndTheToastKeepsClear) {
    for (float width : {900.0f, 420.0f, 260.0f}) {
        SCOPED_TRACE(width);
        Drawn_Media f;
        Media_View& v = *f.view();
        v.player = nullptr;
        v.video = &f.film;
        f.film.state.store(video::State::Paused);
        f.film.sound_lost.store(true); // the longest words the chip shows
        f.w->focused->rect.x1 = f.rect().x0 + width;
        v.volume = 0.5f;
        v.volume_at = monotonic_ns();
        const auto texts = f.draw(1'000'000'000);
        const float s = f.w->ui_scale, px = std::round(12 * s);
        const Media_Rect area = media_area(f.app, *f.w->focused, *f.w);
        auto box = [&](const Drawn_Text& d) {
            return Media_Rect{d.x, d.baseline - d.px, d.x + fake_width(f.app, d.px, d.text),
                              d.baseline};
        };
        const Drawn_Text* toast = f.find(texts, "Volume 50");
        ASSERT_TRUE(toast);
        const Media_Rect t = box(*toast);
        std::string said;
        for (const Drawn_Text& d : texts) {
            if (d.px != px || d.text == toast->text || d.baseline > area.y0 + area.y1 / 2) continue;
            said += (said.empty() ? "" : " ") + d.text;
            const Media_Rect b = box(d);
            EXPECT_LE(b.x1, area.x1 - std::round(16 * s)) << d.text;
            EXPECT_TRUE(b.x1 <= t.x0 || t.x1 <= b.x0 || b.y1 <= t.y0 || t.y1 <= b.y0)
                << d.text << " under the toast";
        }
        EXPECT_EQ(said, "Paused. " + std::string(player::message_unreadable));
        EXPECT_LE(t.x1, area.x1);
        v.video = nullptr;
    }
}

} // namespace
