// Whether a window is covered by the windows stacked over it (src/app/frame/window_glfw.cpp), on
// a private Xvfb with no window manager (each window mapped last is on top; XSync waits until the
// server has done it).
#include <gtest/gtest.h>
#include <vector>

// The program's headers before X's, whose macros (None, Status) would clash with their names.
#include "src/app/frame/frame.h"
#include "src/app/program/test/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

struct Box {
    int x, y, w, h;
    bool mapped = true;
};

TEST(Covered, StackedWindows) {
    kivo_test::Xvfb x("640x480x24");
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    Display* d = XOpenDisplay(x.display.c_str());
    ASSERT_NE(d, nullptr);
    const ::Window root = DefaultRootWindow(d);
    struct Case {
        const char* name;
        Box own;
        std::vector<Box> over;
        bool covered;
    };
    const Case cases[] = {
        {"alone", {10, 10, 100, 100}, {}, false},
        {"one window over all of it", {10, 10, 100, 100}, {{0, 0, 200, 200}}, true},
        {"half of it shows", {10, 10, 100, 100}, {{0, 0, 60, 200}}, false},
        {"two halves", {10, 10, 100, 100}, {{0, 0, 60, 200}, {60, 0, 100, 200}}, true},
        {"a sliver shows between them",
         {10, 10, 100, 100},
         {{0, 0, 60, 200}, {61, 0, 100, 200}},
         false},
        {"the covering window unmapped", {10, 10, 100, 100}, {{0, 0, 200, 200, false}}, false},
        // Only what is on the screen counts.
        {"the part on the screen covered", {600, 400, 100, 100}, {{590, 390, 60, 100}}, true},
    };
    for (const Case& c : cases) {
        ::Window own = XCreateSimpleWindow(d, root, c.own.x, c.own.y, c.own.w, c.own.h, 0, 0, 0);
        XMapWindow(d, own);
        std::vector<::Window> over;
        for (const Box& b : c.over) {
            over.push_back(XCreateSimpleWindow(d, root, b.x, b.y, b.w, b.h, 0, 0, 0));
            if (b.mapped) XMapWindow(d, over.back());
        }
        XSync(d, False);
        EXPECT_EQ(app::x_window_covered(d, own), c.covered) << c.name;
        // Raised over the others it shows again.
        XRaiseWindow(d, own);
        XSync(d, False);
        EXPECT_FALSE(app::x_window_covered(d, own)) << c.name << ", raised";
        for (::Window w : over) XDestroyWindow(d, w);
        XDestroyWindow(d, own);
        XSync(d, False);
    }
    // A window of 32 bits depth may be see-through: it does not cover.
    XVisualInfo argb;
    if (XMatchVisualInfo(d, DefaultScreen(d), 32, TrueColor, &argb)) {
        ::Window own = XCreateSimpleWindow(d, root, 10, 10, 100, 100, 0, 0, 0);
        XMapWindow(d, own);
        XSetWindowAttributes a{};
        a.colormap = XCreateColormap(d, root, argb.visual, AllocNone);
        ::Window glass = XCreateWindow(d, root, 0, 0, 200, 200, 0, 32, InputOutput, argb.visual,
                                       CWColormap | CWBorderPixel | CWBackPixel, &a);
        XMapWindow(d, glass);
        XSync(d, False);
        EXPECT_FALSE(app::x_window_covered(d, own));
        XDestroyWindow(d, glass);
        XDestroyWindow(d, own);
    }
    XCloseDisplay(d);
}

} // namespace
