// The player commands without a film: the numbers of seek and volume and their refusals, the usage
// failures of play, a missing file (answered, nothing changed) and media on a split without a
// player.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "src/app/ctl/play.h"
#include "src/app/media/view.h"
#include "src/app/windows/test/windows_fixture.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

// seek and volume take a decimal number from 0, a volume above 100 kept at 100; anything else is
// refused with the usage, a player there or not.
TEST(PlayCommands, MediaValues) {
    struct Case {
        const char* word;
        double most;
        double want; // -1: refused
    };
    const Case cases[] = {
        {"12", 100, 12},       {"12.5", 100, 12.5}, {".5", 100, 0.5},   {"0050", 100, 50},
        {"100", 100, 100},     {"0", 100, 0},       {"1e3", 1e9, 1000}, {"100.5", 100, 100},
        {"1e3", 100, 100},     {"-5", 1e9, -1},     {"-0.1", 100, -1},  {"+7", 100, 7},
        {"abc", 1e9, -1},      {"", 1e9, -1},       {"1:30", 1e9, -1},  {"100%", 100, -1},
        {"inf", HUGE_VAL, -1}, {"nan", 1e9, -1},    {"1.2.3", 1e9, -1},
    };
    for (const Case& c : cases) {
        const std::optional<double> got = media_value(c.word, c.most);
        EXPECT_EQ(got.value_or(-1), c.want) << c.word;
    }
    kivo_test::One_Window o;
    Pane& p = *o.w->focused;
    const char* usage = "media SPLIT [pause|resume|seek S|volume N|mute|full|normal|luma|close]";
    struct Refusal {
        ctl::Words words;
        std::string answer;
    };
    const Refusal refusals[] = {
        {{"media", "1", "seek", "-5"}, "seek takes seconds from 0, not \"-5\": "},
        {{"media", "1", "seek", "abc"}, "seek takes seconds from 0, not \"abc\": "},
        {{"media", "1", "volume", "-20"},
         "volume takes a number from 0 (100 and above: full), not \"-20\": "},
        {{"media", "1", "volume", "1:30"},
         "volume takes a number from 0 (100 and above: full), not \"1:30\": "},
    };
    for (const Refusal& r : refusals) {
        const ctl::Answer a = ctl_media(o.app, p, r.words);
        EXPECT_FALSE(a.ok) << r.words.back();
        EXPECT_EQ(a.text, r.answer + usage);
    }
}

TEST(PlayCommands, WithoutAFilm) {
    kivo_test::One_Window o;
    Pane& p = *o.w->focused;
    struct Case {
        ctl::Words words;
        bool ok;
        const char* answer;
    };
    const Case play_cases[] = {
        {{"play", "1"}, false, "play SPLIT [--beside] FILE"},
        {{"play", "1", "--beside"}, false, "play SPLIT [--beside] FILE"},
        // A missing file is a failure, so that `kivoterm play` exits 1 with it.
        {{"play", "1", "/no/such/film.mkv"}, false, "Can't find the file /no/such/film.mkv"},
        {{"play", "1", "--beside", "/no/such/film.mkv"},
         false,
         "Can't find the file /no/such/film.mkv"},
        {{"play", "1", "/no/\x1b[2Jfilm.mkv"}, false, "Can't find the file /no/?[2Jfilm.mkv"},
    };
    for (const Case& c : play_cases) {
        ctl::Answer a = ctl_play(o.app, p, c.words);
        EXPECT_EQ(a.ok, c.ok) << c.words.back();
        EXPECT_EQ(a.text, c.answer);
    }
    EXPECT_EQ(p.media, nullptr);
    EXPECT_EQ(o.app.wins.panes.size(), 1u) << "nothing split for a missing file";
    for (const char* action : {"", "pause", "resume", "seek", "volume", "close", "luma", "what"}) {
        ctl::Words words = {"media", "1"};
        if (*action) words.push_back(action);
        ctl::Answer a = ctl_media(o.app, p, words);
        EXPECT_TRUE(a.ok);
        EXPECT_EQ(a.text, "playing false\n") << action;
    }
}

// A split of a tab in the background: its tab is shown and the player's split opens beside it
// there, not beside the split shown at the time.
TEST(PlayCommands, BesideASplitOfAHiddenTab) {
    kivo_test::Temp_Dir d;
    const std::string file = d.path + "/tone.wav";
    kivo_test::put_file(file, "no sound in here");
    kivo_test::One_Window o;
    o.app.hooks.media_close = media_close;
    Window& w = *o.w;
    Tab* first = w.current_tab;
    Pane& p = *w.focused;
    ASSERT_NE(tab_make(o.app, w, "/tmp", "", "", true), nullptr);
    ASSERT_NE(w.current_tab, first);
    const ctl::Answer a = ctl_play(o.app, p, {"play", std::to_string(p.id), "--beside", file});
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "Playing tone.wav");
    EXPECT_EQ(w.current_tab, first);
    const std::vector<Pane*> there = panes_of(o.app, first);
    ASSERT_EQ(there.size(), 2u);
    Pane* made = there[0] == &p ? there[1] : there[0];
    ASSERT_NE(made->media, nullptr);
    EXPECT_TRUE(made->media->own_split);
}

} // namespace
