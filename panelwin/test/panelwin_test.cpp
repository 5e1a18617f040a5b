// Panel window places on a laptop screen (1366×768 with a top bar), a 4K screen (3840×2160 with
// a dock) and both side by side: remembered places that still show, ones on a monitor gone, and
// panels larger than the screen.
#include <gtest/gtest.h>

#include "panelwin/panelwin.h"

namespace {

using panelwin::Rect;

const Rect laptop{0, 27, 1366, 741}; // 1366×768 under a 27-pixel top bar
const Rect uhd{1366, 0, 3840, 2100}; // 3840×2160 beside it, over a 60-pixel dock
const Rect gone{-5000, -5000, 1920, 1080};

// The size a panel asks for and the least it takes.
struct Sizes {
    int32_t want_w, want_h, min_w, min_h;
};
const Sizes usual{720, 520, 480, 360};

TEST(Panelwin, Places) {
    struct Row {
        const char* what;
        std::vector<Rect> areas;
        Rect main;
        Sizes size;
        panelwin::Remembered remembered;
        Rect want;
    } rows[] = {
        {"centred over the main window on the laptop",
         {laptop},
         {100, 50, 1000, 600},
         usual,
         {},
         {240, 90, 720, 520}},
        {"taller than the laptop: shrunk to its work area",
         {laptop},
         {0, 27, 1366, 741},
         {720, 900, 480, 360},
         {},
         {323, 27, 720, 741}},
        {"centred over a main window on the 4K screen",
         {laptop, uhd},
         {2000, 400, 1600, 1200},
         usual,
         {},
         {2440, 740, 720, 520}},
        {"the minimum wins over a smaller wanted size",
         {uhd},
         {1366, 0, 3840, 2100},
         {200, 100, 480, 360},
         {},
         {3046, 870, 480, 360}},
        {"a main window hanging off the laptop's left edge",
         {laptop},
         {-600, 100, 800, 600},
         usual,
         {},
         {0, 140, 720, 520}},
        {"remembered on the 4K screen, still there",
         {laptop, uhd},
         {0, 27, 1366, 741},
         usual,
         {{4000, 1500, 720, 520}, true},
         {4000, 1500, 720, 520}},
        {"remembered partly past the 4K screen's bottom: pulled in",
         {laptop, uhd},
         {0, 27, 1366, 741},
         usual,
         {{4000, 1900, 720, 520}, true},
         {4000, 1580, 720, 520}},
        {"remembered on a monitor no longer there",
         {laptop},
         {100, 50, 1000, 600},
         usual,
         {{gone.x + 10, gone.y + 10, 700, 500}, true},
         {240, 90, 720, 520}},
        {"remembered overlapping by less than 64 pixels",
         {laptop},
         {100, 50, 1000, 600},
         usual,
         {{1366 - 40, 100, 700, 500}, true},
         {240, 90, 720, 520}},
        {"remembered without monitors: used as it is",
         {},
         {0, 0, 800, 600},
         usual,
         {{-3000, 20, 700, 500}, true},
         {-3000, 20, 700, 500}},
        {"an invalid remembered place is ignored",
         {laptop},
         {100, 50, 1000, 600},
         usual,
         {{4000, 1500, 720, 520}, false},
         {240, 90, 720, 520}},
        {"work areas of no size are left out",
         {{0, 0, 0, 0}, laptop},
         {100, 50, 1000, 600},
         usual,
         {},
         {240, 90, 720, 520}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Rect got = panelwin::screens(r.main, r.size.want_w, r.size.want_h, r.size.min_w,
                                     r.size.min_h, r.remembered, r.areas);
        EXPECT_EQ(got.x, r.want.x);
        EXPECT_EQ(got.y, r.want.y);
        EXPECT_EQ(got.width, r.want.width);
        EXPECT_EQ(got.height, r.want.height);
    }
}

TEST(Panelwin, FitPicksTheAreaOverlappedMost) {
    // Mostly on the 4K screen: fitted there, not on the laptop.
    Rect r{1200, 100, 800, 600};
    EXPECT_EQ(panelwin::fit_to_area(r, 0, 0, {laptop, uhd}), (Rect{1366, 100, 800, 600}));
    // Overlapping nothing: the first area.
    EXPECT_EQ(panelwin::fit_to_area({9000, 9000, 300, 200}, 0, 0, {laptop, uhd}),
              (Rect{1066, 568, 300, 200}));
    // A minimum larger than the area gives the area's size.
    EXPECT_EQ(panelwin::fit_to_area({0, 0, 100, 100}, 2000, 2000, {laptop}),
              (Rect{0, 27, 1366, 741}));
    EXPECT_EQ(panelwin::fit_to_area(r, 0, 0, {}), r);
}

} // namespace
