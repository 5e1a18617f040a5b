// The terminal view in the whole program under Xvfb with the CPU renderer: text typed into the
// first split (a POSIX shell with a fixed prompt) and the window's PNG compared with golden
// pictures: the shell's "hi" above its prompt within a stated tolerance, and the screen of a
// small script drawing a box-drawing table (line art only) pixel for pixel.
// test/golden/regenerate-view.sh rewrites the pictures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "image/image.h"
#include "src/app/test/program_run.h"
#include "src/app/test/xvfb.h"

namespace {

using kivo_test::finish;
using kivo_test::Homes;
using kivo_test::Ran;
using kivo_test::start;
using kivo_test::Words;
namespace fs = std::filesystem;

struct Compared {
    bool read = false;
    int worst = 0;      // largest channel difference
    int64_t differ = 0; // pixels that differ at all
    int64_t pixels = 0;
};

// Compares the rows of pixels above `rows` (all when 0).
Compared compare(const std::string& shot, const std::string& golden, int64_t rows) {
    auto bytes_of = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    };
    const char* write = std::getenv("KIVO_WRITE_GOLDEN");
    if (write && std::string(write) == "1")
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    Compared c;
    std::vector<uint8_t> a_bytes = bytes_of(shot), b_bytes = bytes_of(golden);
    image::Image_Result a = image::decode(a_bytes, base::Allocator{});
    image::Image_Result b = image::decode(b_bytes, base::Allocator{});
    if (a && b && a->width == b->width && a->height == b->height) {
        c.read = true;
        c.pixels = a->width * (rows > 0 ? std::min<int64_t>(rows, a->height) : a->height);
        for (int64_t i = 0; i < c.pixels; ++i) {
            int d = 0;
            for (int k = 0; k < 4; ++k)
                d = std::max(d, std::abs(int(a->pixels[i * 4 + k]) - int(b->pixels[i * 4 + k])));
            c.worst = std::max(c.worst, d);
            c.differ += d != 0;
        }
    }
    if (a) image::decoded_image_free(*a);
    if (b) image::decoded_image_free(*b);
    return c;
}

TEST(KivotermView, ShotsAgainstGoldenPictures) {
    kivo_test::Xvfb x;
    if (x.display.empty()) GTEST_SKIP() << "Xvfb did not start";
    std::string table = fs::absolute("../../term/draw/test/box_table.py").string();
    struct Case {
        const char* name;
        std::string typed;
        int tolerance; // largest channel difference allowed
        double share;  // of the pixels that may differ at all
        int64_t rows;  // pixel rows compared from the top; 0: all
    };
    // `clear` first, so the echo of the typed line never shows whatever the shell's timing; the
    // shot comes late, as a loaded machine may take seconds to start the renderer and the shell.
    // Text may differ by a step of a channel where glyphs land in other places of the glyph
    // pages; the line art above the prompt (ten rows of 19 pixels under the padding) may not.
    const Case cases[] = {
        {"view_hi", "clear; printf \"hi\\n\"{enter}", 32, 0.002, 0},
        {"view_box", "clear; /usr/bin/python3 " + table + " lines; echo{enter}", 0, 0, 8 + 10 * 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Homes h;
        Ran r = finish(start(
            {"--type", c.typed, "--shot-at", "15000", "--shot", "f.png", "--exit-after", "60000"},
            h.env({"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="}),
            h.home.path));
        ASSERT_EQ(r.status, 0) << r.err;
        Compared k =
            compare(h.home.path + "/f.png", std::string("test/golden/") + c.name + ".png", c.rows);
        ASSERT_TRUE(k.read) << "the shot or test/golden/" << c.name << ".png cannot be read";
        EXPECT_LE(k.worst, c.tolerance);
        EXPECT_LE(double(k.differ), c.share * double(k.pixels));
    }
}

} // namespace
