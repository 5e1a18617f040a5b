// The player commands without a film: the lenient number of seek and volume, the usage
// failures of play, a missing file (answered, nothing changed) and media on a split without a
// player.
#include <gtest/gtest.h>

#include "src/app/ctl/play.h"
#include "src/app/windows/test/windows_fixture.h"

namespace {

using namespace app;

TEST(PlayCommands, MediaNumber) {
    struct Case {
        const char* word;
        float want;
    };
    const Case cases[] = {
        {"12", 12},   {"12.5", 12.5f},  {"-3", 3},   {"+7.25", 7.25f}, {"", 0},       {"abc", 0},
        {".5", 0.5f}, {"1.2.3", 1.23f}, {"1e3", 13}, {"0050", 50},     {"100%", 100},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(media_number(c.word), c.want) << c.word;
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

} // namespace
