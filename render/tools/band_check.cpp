// The X11 presenter's pictures under a grabbed server, for render_window_check --band-check:
// while another connection holds the server, nothing this one sends is read, so a picture drawn
// into again before the server has read it shows the later pixels, every time. For the whole
// frame and for bands: a region put, the other half's band taken and put while the server is
// held (which must not wait), then the first picture taken again (which must wait for the
// server) and written over; once the server is let go, what the window shows of each region.
// Prints one line a case.
#include <GLFW/glfw3.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <thread>

#include "kivopdf/present/present.h"
#include "render/glfw/glfw.h"

namespace {

struct Lib {
    Display* (*XOpenDisplay)(const char*);
    int (*XCloseDisplay)(Display*);
    int (*XGrabServer)(Display*);
    int (*XUngrabServer)(Display*);
    int (*XSync)(Display*, Bool);
    int (*XFlush)(Display*);
    Status (*XGetWindowAttributes)(Display*, Window, XWindowAttributes*);
    XImage* (*XGetImage)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int);
    char* (*XDisplayString)(Display*);
};

template <class F>
bool sym(void* lib, F& field, const char* name) {
    field = reinterpret_cast<F>(dlsym(lib, name));
    return field != nullptr;
}

constexpr uint32_t first_colour = 0xFF2050A0u, later_colour = 0xFFC03010u,
                   other_colour = 0xFF30B040u;

void fill(uint32_t* px, int64_t words, uint32_t colour) {
    for (int64_t i = 0; i < words; ++i) px[i] = colour;
}

// Pixels of rows y0 .. y0 + 64 of the image that are not the colour.
int64_t wrong(XImage* img, int64_t width, int64_t y0, uint32_t colour) {
    int64_t n = 0;
    for (int64_t y = y0; y < y0 + 64; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img->data + y * img->bytes_per_line);
        for (int64_t x = 0; x < width; ++x) n += (row[x] & 0xFFFFFFu) != (colour & 0xFFFFFFu);
    }
    return n;
}

} // namespace

int band_check(GLFWwindow* window, int64_t width, int64_t height) {
    if (width < 64 || height < 192) {
        std::fprintf(stderr, "band check: the window must be at least 64 x 192\n");
        return 2;
    }
    Lib X{};
    void* l = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    auto get_display = [] { return static_cast<Display*>(render::glfw::x11_display()); };
    auto get_window = render::glfw::x11_window;
    if (!l || !sym(l, X.XOpenDisplay, "XOpenDisplay") ||
        !sym(l, X.XCloseDisplay, "XCloseDisplay") || !sym(l, X.XGrabServer, "XGrabServer") ||
        !sym(l, X.XUngrabServer, "XUngrabServer") || !sym(l, X.XSync, "XSync") ||
        !sym(l, X.XFlush, "XFlush") || !sym(l, X.XGetWindowAttributes, "XGetWindowAttributes") ||
        !sym(l, X.XGetImage, "XGetImage") || !sym(l, X.XDisplayString, "XDisplayString")) {
        std::fprintf(stderr, "band check: no X11\n");
        return 1;
    }
    Display* d = get_display();
    const Window win = get_window(window);
    Display* holder = X.XOpenDisplay(X.XDisplayString(d));
    if (!holder) return 1;
    // Puts before the window is shown would be lost.
    XWindowAttributes a{};
    for (int i = 0; i < 1000; ++i) {
        glfwPollEvents();
        if (X.XGetWindowAttributes(holder, win, &a) && a.map_state == IsViewable) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int status = 0;
    for (const int bands : {0, 4, 2}) {
        const bool banded = bands > 0;
        const char* name = bands == 4 ? "4 bands" : bands == 2 ? "2 bands" : "whole";
        const int other_band = bands / 2; // the first of the other half
        present::Presenter* p = present::open(present::Kind::X11, d, win, nullptr);
        if (!p || !present::resize(p, width, height, banded ? 64 : 0, bands) ||
            (banded ? p->band_count != bands : !p->pixels)) {
            std::printf("%s: no pictures\n", name);
            present::close(p);
            status = 1;
            continue;
        }
        X.XGrabServer(holder);
        X.XSync(holder, False);
        // Let go well after what follows would have been done without waiting (a put without
        // shared memory may itself wait for the server to read the connection).
        std::thread letting_go([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            X.XUngrabServer(holder);
            X.XFlush(holder);
        });
        // Rows 0 .. 63 from the first picture, which the server cannot read yet.
        const present::Rect top{0, 0, width, 64}, middle{0, 64, width, 128},
            bottom{0, 128, width, 192};
        uint32_t* first = banded ? present::band(p, 0) : p->pixels;
        const int64_t words = width * 64; // a band's, or the whole picture's first rows
        fill(first, words, first_colour);
        if (banded) {
            // In two pieces, the second packed after the first: the completion the last asks
            // for names the band by where in the segment the piece starts.
            const int64_t half = width / 2;
            const present::Piece top_pieces[2] = {{{0, 0, half, 64}, 0},
                                                  {{half, 0, width, 64}, half * 64}};
            present::band_put(p, 0, top_pieces, 2);
            present::flush(p);
            // The other half's band is free at once (waiting here would wait for ever).
            const bool free_now = present::band_known_free(p, other_band);
            uint32_t* other = present::band(p, other_band);
            fill(other, words, other_colour);
            const present::Piece bottom_piece{bottom, 0};
            present::band_put(p, other_band, &bottom_piece, 1);
            present::flush(p);
            std::printf("%s: first band %s, other band %s\n", name,
                        present::band_known_free(p, 0) ? "free" : "read",
                        free_now ? "free" : "read");
        } else {
            present::present_rects(p, &top, 1);
        }
        // Taken again: only once the server has read the first put.
        uint32_t* again = first;
        if (banded) again = present::band(p, 0);
        else present::ready(p);
        fill(again, words, later_colour);
        if (banded) {
            const present::Piece middle_piece{middle, 0};
            present::band_put(p, 0, &middle_piece, 1);
            present::flush(p);
        }
        present::ready(p);
        letting_go.join();
        // Closing waits for the server to have taken every request of the presenter's
        // connection (a put without shared memory leaves nothing to wait for otherwise).
        present::close(p);
        X.XSync(holder, False);
        XImage* img = X.XGetImage(holder, win, 0, 0, (unsigned)width, 192, AllPlanes, ZPixmap);
        if (!img || img->bits_per_pixel != 32) {
            std::printf("%s: the window could not be read\n", name);
            status = 1;
        } else {
            std::printf("%s: rows 0-63 %lld wrong", name,
                        (long long)wrong(img, width, 0, first_colour));
            if (banded)
                std::printf(", rows 64-127 %lld wrong, rows 128-191 %lld wrong",
                            (long long)wrong(img, width, 64, later_colour),
                            (long long)wrong(img, width, 128, other_colour));
            std::printf("\n");
        }
        if (img) XDestroyImage(img);
    }
    X.XCloseDisplay(holder);
    std::fflush(stdout);
    return status;
}
