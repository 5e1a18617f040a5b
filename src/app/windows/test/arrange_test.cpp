// The arrange plan without a display: grids and cascades of the screens' windows, the ways of
// dealing windows to screens, the option words and their refusals, the note and the JSON answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/app/windows/arrange.h"

namespace {

using namespace app;

// Builds the input that arrange_plan takes: one entry in screen_of per window, whose value is the
// index of the screen that window is on. Windows keep the order of the list, which the expected
// strings below depend on.
Found_Set windows_on(std::vector<Arrange_Rect> screens, std::vector<int64_t> screen_of) {
    Found_Set f;
    for (const Arrange_Rect& r : screens) f.screens.push_back({r, 1.0});
    for (size_t i = 0; i < screen_of.size(); ++i) {
        Found_Window w;
        // Numbered from 100 in list order, so the JSON answer names the first two windows p100 and
        // p101.
        w.pid = 100 + (int64_t)i;
        w.own = true;
        w.screen = screen_of[i];
        // Every window starts at the same place and size, so the differences between planned
        // rectangles come from the plan alone. The JSON test finds these numbers again under
        // "was".
        w.outer = {10, 10, 500, 400};
        f.windows.push_back(w);
    }
    return f;
}

// Writes the plan as "screen:x,y wxh;" for each window in plan order, so one string comparison
// covers the screen, the place, the size and the order.
std::string rects(const Arrange_Plan& p) {
    std::string out;
    for (const Found_Window& w : p.windows)
        out += std::to_string(w.screen) + ":" + std::to_string(w.plan.x) + "," +
               std::to_string(w.plan.y) + " " + std::to_string(w.plan.w) + "x" +
               std::to_string(w.plan.h) + ";";
    return out;
}

TEST(Arrange, Plans) {
    // The narrow screen begins where hd ends, at x 1920, and has half its area, which gives the 2
    // : 1 deal in the last case.
    const Arrange_Rect hd = {0, 0, 1920, 1080}, qhd = {0, 0, 2560, 1440},
                       right = {1920, 0, 960, 1080};
    struct Case {
        const char* what;
        std::vector<Arrange_Rect> screens;
        std::vector<int64_t> screen_of;
        std::vector<std::string> words;
        const char* rects;
        bool cascade;
    };
    // With the gap of 8, two columns on 1920 leave 1920 - 3 * 8 = 1896, so each is 948 wide and
    // the second starts at 8 + 948 + 8 = 964. Two rows on 1080 are (1080 - 24) / 2 = 528 high, and
    // a window alone in its row gets 1920 - 16 = 1904. In the cascade, five windows take four
    // steps of 32, so each is 1920 - 16 - 128 = 1776 wide and 1080 - 16 - 128 = 936 high.
    const Case cases[] = {
        {"three on 1920 x 1080: two over one, the last row's window as wide as the screen",
         {hd},
         {0, 0, 0},
         {},
         "0:8,8 948x528;0:964,8 948x528;0:8,544 1904x528;",
         false},
        {"three on 2560 x 1440",
         {qhd},
         {0, 0, 0},
         {},
         "0:8,8 1268x708;0:1284,8 1268x708;0:8,724 2544x708;",
         false},
        {"five on 1920 x 1080 are cascaded 32 pixels apart",
         {hd},
         {0, 0, 0, 0, 0},
         {},
         "0:8,8 1776x936;0:40,40 1776x936;0:72,72 1776x936;0:104,104 1776x936;"
         "0:136,136 1776x936;",
         true},
        {"gap 0 packs them edge to edge",
         {hd},
         {0, 0},
         {"--gap", "0"},
         "0:0,0 960x1080;0:960,0 960x1080;",
         false},
        {"each screen its own windows",
         {hd, right},
         {0, 1, 0},
         {},
         "0:8,8 948x1064;1:1928,8 944x1064;0:964,8 948x1064;",
         false},
        {"current: all on the screen of the first own window",
         {hd, right},
         {1, 0},
         {"--screen", "current"},
         "1:1928,8 944x528;1:1928,544 944x528;",
         false},
        {"all over areas 2 : 1 gives 3 and 1",
         {hd, right},
         {0, 0, 0, 0},
         {"--screen", "all"},
         "0:8,8 948x528;0:964,8 948x528;0:8,544 1904x528;1:1928,8 944x1064;",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arrange_Options o;
        // An empty message means the words were accepted. A refusal ends the whole test here, so
        // no plan is made from options that failed to parse.
        ASSERT_EQ(arrange_args_parse(c.words, &o), "");
        Arrange_Plan p = arrange_plan(o, windows_on(c.screens, c.screen_of));
        EXPECT_EQ(rects(p), c.rects);
        EXPECT_EQ(p.cascade, c.cascade);
        // Counts the windows of all screens together, not those of one screen.
        EXPECT_EQ(p.arranged, (int64_t)c.screen_of.size());
    }
    // One window: nothing moves, and the note says so.
    Arrange_Plan one = arrange_plan(Arrange_Options{}, windows_on({hd}, {0}));
    EXPECT_TRUE(one.nothing);
    EXPECT_EQ(arrange_note_text(one), "No other KivoTerm windows to arrange.");
    // This set has no windows either, so the Wayland note has to win over the one about having
    // nothing to arrange.
    Found_Set wl;
    wl.wayland = true;
    EXPECT_EQ(arrange_note_text(arrange_plan(Arrange_Options{}, wl)),
              "Wayland doesn't let programs place windows; your compositor's tiling can.");
    Arrange_Plan five = arrange_plan(Arrange_Options{}, windows_on({hd}, {0, 0, 0, 0, 0}));
    EXPECT_EQ(arrange_note_text(five),
              "Arranged 5 windows. The screen is too small for a grid, so the windows were "
              "cascaded instead.");
    ASSERT_EQ(five.screens.size(), 1u);
    // A cascade has no columns: it reports 0 of them and one row per window.
    EXPECT_EQ(five.screens[0].cols, 0);
    EXPECT_EQ(five.screens[0].rows, 5);
}

TEST(Arrange, OptionWords) {
    struct Case {
        std::vector<std::string> words;
        const char* message;
    };
    // Both ends of the range matter: 200 is accepted, 201 and -1 are refused. The word after --gap
    // is taken as its value even when it starts with a dash, and a missing value has a message of
    // its own.
    const Case cases[] = {
        {{"--gap", "201"}, "--gap is a number of pixels from 0 to 200, not \"201\""},
        {{"--gap", "-1"}, "--gap is a number of pixels from 0 to 200, not \"-1\""},
        {{"--gap"}, "--gap needs a number of pixels"},
        {{"--screen"}, "--screen needs current or all"},
        {{"--screen", "left"}, "--screen is current or all, not \"left\""},
        {{"--wide"},
         "no option \"--wide\" (kivoterm arrange [--screen current|all] [--gap N] [--json])"},
        {{"--gap", "200", "--json", "--undo"}, ""},
    };
    for (const Case& c : cases) {
        Arrange_Options o;
        // The first word is printed when the check fails, so each list needs at least one.
        EXPECT_EQ(arrange_args_parse(c.words, &o), c.message) << c.words[0];
    }
}

TEST(Arrange, JsonAnswer) {
    Found_Set f = windows_on({{0, 0, 1920, 1080}}, {0, 0});
    // Only the second window was maximized. Its planned size still equals the first one's, and the
    // flag shows up just in its "was" part.
    f.windows[1].maximized = true;
    Arrange_Plan p = arrange_plan(Arrange_Options{}, f);
    // The text is compared whole, so the order of the keys and the lack of spaces count too. Two
    // windows make one row of two columns, each 1080 - 16 = 1064 high.
    EXPECT_EQ(
        arrange_answer(true, p),
        "{\"arranged\":2,\"left_out_admin\":0,\"left_out_accessibility\":0,\"wayland\":false,"
        "\"cascade\":false,\"screens\":[{\"screen\":0,\"area\":{\"x\":0,\"y\":0,\"w\":1920,"
        "\"h\":1080},\"gap\":8,\"cols\":2,\"rows\":1,\"cascade\":false,\"windows\":2}],"
        "\"windows\":[{\"id\":\"p100\",\"screen\":0,\"x\":8,\"y\":8,\"w\":948,\"h\":1064,"
        "\"was\":{\"x\":10,\"y\":10,\"w\":500,\"h\":400,\"maximized\":false}},{\"id\":\"p101\","
        "\"screen\":0,\"x\":964,\"y\":8,\"w\":948,\"h\":1064,\"was\":{\"x\":10,\"y\":10,\"w\":500,"
        "\"h\":400,\"maximized\":true}}],\"note\":\"Arranged 2 windows.\"}");
    // Without JSON the same plan gives just the sentence that the JSON carries as its note.
    EXPECT_EQ(arrange_answer(false, p), "Arranged 2 windows.");
}

} // namespace
