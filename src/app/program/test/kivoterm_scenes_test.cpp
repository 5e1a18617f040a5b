// The scenes behind the splits in the whole program under Xvfb with the CPU renderer, on a
// fixed day: the deep sea drawn behind the first split (the empty part of the window is the
// scene, not the theme's flat ground) with the shell's text still readable over it (a contrast
// of at least 4.5 between the text and its ground), through the round porthole the wall at the
// window's corners, the planetarium's Earth with its instruments' readout and the black hole's
// disk behind the text. The programs run a few side by side; KIVO_SCENE_SHOTS keeps the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "base/file.h"
#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace {

using kivo_test::Homes;
using kivo_test::Ran;
namespace fs = std::filesystem;

struct Picture {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> px; // RGBA
    bool read = false;
    // Relative luminance (WCAG) of a pixel.
    double lum(int64_t x, int64_t y) const {
        auto lin = [](double c) {
            c /= 255;
            return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        const uint8_t* p = &px[(size_t)(4 * (y * w + x))];
        return 0.2126 * lin(p[0]) + 0.7152 * lin(p[1]) + 0.0722 * lin(p[2]);
    }
    int channel(int64_t x, int64_t y, int k) const { return px[(size_t)(4 * (y * w + x) + k)]; }
};

Picture read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Picture p;
    image::Image_Result r = image::decode(bytes, base::Allocator{});
    if (!r) return p;
    p.w = r->width, p.h = r->height;
    p.px.assign(r->pixels.data, r->pixels.data + 4 * r->width * r->height);
    p.read = true;
    image::decoded_image_free(*r);
    return p;
}

// The brightest over the median luminance of a box, as a WCAG contrast ratio.
double contrast_in(const Picture& p, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    std::vector<double> l;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) l.push_back(p.lum(x, y));
    std::sort(l.begin(), l.end());
    return (l.back() + 0.05) / (l[l.size() / 2] + 0.05);
}

// How many pixels of a box differ between two pictures by more than `by` in some channel.
int64_t differing(const Picture& a, const Picture& b, int64_t x0, int64_t y0, int64_t x1,
                  int64_t y1, int by) {
    int64_t n = 0;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x) {
            int d = 0;
            for (int k = 0; k < 3; ++k)
                d = std::max(d, std::abs(a.channel(x, y, k) - b.channel(x, y, k)));
            n += d > by;
        }
    return n;
}

} // namespace

TEST(KivotermScenes, BehindTheSplits) {
    // Each run has a server of its own: windows stacked over each other draw no scene.
    struct Run {
        const char* name;
        const char* settings;
        std::unique_ptr<Homes> h = std::make_unique<Homes>();
        std::unique_ptr<kivo_test::Xvfb> x;
        kivo_test::Port_Run port;
    };
    Run runs[] = {{"plain", ""},
                  {"deep_sea", "deep_sea = on\n"},
                  {"deep_sea_porthole", "deep_sea = on\ndeep_sea_porthole = round\n"},
                  {"planetarium", "planetarium = on\nscene_camera = earth\n"},
                  {"black_hole", "black_hole = on\n"},
                  {"planetarium_bare", "planetarium = on\nscene_camera = earth\n"
                                       "scene_instruments = off\n"}};
    // Each shot is taken through the control port once the command's output is on the screen
    // (its text is not in the typed line), of the next frame drawn whole. On a small
    // machine the six windows' scenes would starve each other: a few run at a time.
    const unsigned at_once = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 6u);
    Picture shots[6];
    for (size_t first = 0; first < std::size(runs); first += at_once) {
        const size_t last = std::min(std::size(runs), first + at_once);
        for (size_t i = first; i < last; ++i) {
            Run& r = runs[i];
            r.x = std::make_unique<kivo_test::Xvfb>();
            if (r.x->display.empty()) GTEST_SKIP() << "Xvfb did not start";
            fs::create_directories(r.h->home.path + "/config");
            ASSERT_TRUE(base::write_file_atomic(
                r.h->home.path + "/config/kivorc",
                std::string("shell = /bin/sh\nsystem_meters = off\n") + r.settings, 0600));
            r.port = kivo_test::port_run(
                *r.h, {"--type", "clear; printf 'the deep %s\\n' sea{enter}"},
                r.h->env({"DISPLAY=" + r.x->display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ",
                          "ENV=", "KIVOTERM_SCENE_DAY=20000"}));
        }
        for (size_t i = first; i < last; ++i) {
            const std::string path = runs[i].h->home.path + "/f.png";
            const bool shot = runs[i].port.shot_once_shown("the deep sea", path, 240000);
            Ran r = runs[i].port.end();
            ASSERT_TRUE(shot) << runs[i].name << ": no shot once the text showed: " << r.err;
            ASSERT_EQ(r.status, 0) << runs[i].name << ": " << r.err;
            if (const char* keep = std::getenv("KIVO_SCENE_SHOTS")) {
                std::error_code ec;
                fs::copy_file(path, std::string(keep) + "/" + runs[i].name + ".png",
                              fs::copy_options::overwrite_existing, ec);
            }
            shots[i] = read_png(path);
            ASSERT_TRUE(shots[i].read) << runs[i].name << ": no shot written";
        }
    }
    const Picture &plain = shots[0], &sea = shots[1], &port = shots[2], &sky = shots[3],
                  &hole = shots[4], &bare = shots[5];
    ASSERT_EQ(sea.w, plain.w);
    ASSERT_EQ(sea.h, plain.h);
    const int64_t W = sea.w, H = sea.h;
    // Below the text the window shows the scene: most of the lower half differs from the flat
    // ground, and the scene itself varies there (the floor under the lamps).
    const int64_t box = (W - 200) * (H / 2 - 60);
    EXPECT_GT(differing(sea, plain, 100, H / 2, W - 100, H - 60, 2), box / 2);
    double lo = 1, hi = 0;
    for (int64_t y = H / 2; y < H - 60; y += 4)
        for (int64_t x = 100; x < W - 100; x += 4) {
            lo = std::min(lo, sea.lum(x, y));
            hi = std::max(hi, sea.lum(x, y));
        }
    EXPECT_GT(hi - lo, 0.002) << "the scene is not one flat colour";
    // The shell's line at the top left is readable over it.
    EXPECT_GE(contrast_in(sea, 8, 6, 140, 30), 4.5);
    EXPECT_GE(contrast_in(plain, 8, 6, 140, 30), 4.5);
    // Through the porthole: the corners are the vehicle's wall, the middle the sea.
    for (auto [cx, cy] : {std::pair<int64_t, int64_t>{3, H - 3}, {W - 40, 80}}) {
        EXPECT_LT(port.lum(cx, cy), 0.01) << cx << "," << cy << ": the dark wall";
    }
    EXPECT_GT(differing(port, sea, W - 60, 60, W - 10, 110, 1), 100) << "the wall is not the sea";
    // The planetarium: the Earth fills the middle, lit on one side, the text readable over it.
    EXPECT_GT(differing(sky, plain, W / 2 - 50, H / 2 - 50, W / 2 + 50, H / 2 + 50, 4), 5000);
    EXPECT_GE(contrast_in(sky, 8, 6, 140, 30), 4.5);
    // Its instruments: the readout's lines in the top-right corner, none without them.
    EXPECT_GT(differing(sky, bare, W - 170, 20, W - 20, 100, 40), 300);
    // The black hole: its disk bright across the middle, the text readable over it.
    EXPECT_GT(differing(hole, plain, 0, H / 2 - 60, W, H / 2 + 60, 8), 2000);
    EXPECT_GE(contrast_in(hole, 8, 6, 140, 30), 4.5);
}
