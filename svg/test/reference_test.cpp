// Differential run against rsvg-convert: the pictures beside this file and a sample of the
// icons on the machine. Coverage here is the exact area of each pixel; the reference samples 15
// rows a pixel, so edges that are neither level nor upright differ by up to about 12 at the
// picture's own size. Drawn 8 times larger and averaged back down, the reference's coverage is
// within about 2 of the exact area, and straight edges at any angle agree with it (edges.svg).
// What stays apart, each a difference of model rather than of drawing:
// - curves are flattened into chords whose count grows with the root of the curve's bend, so a
//   small circle loses a little area: 6 pixels of radius come out lighter by up to 11 on its
//   edge pixels against the exact area, where the reference's finer flattening loses about 3;
// - filters run in floats, where the reference keeps linear RGB in 8 bits (dark channels of
//   blurred edges move by up to 8), and its filter regions are a pixel larger on each side;
// - filter operations that are not linear in alpha (blend, arithmetic, xor) on edge pixels:
//   averaging a larger picture does not give what the same operation gives at this size, so
//   filter pictures compare at their own size, with edges on whole pixels;
// - rotated pattern tiles are drawn once and sampled, and JPEG chroma is enlarged differently
//   by the picture decoders (luma agrees within 3).
// So each feature has a strict picture (within 2 on 99% of pixels) avoiding those, and every
// picture must agree within 16. The benchmark (svg/bench/svg_bench.cpp) runs the comparison
// over every icon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image/image.h"
#include "svg/test/support.h"
#include "test/support/run.h"

namespace svg::testing {
namespace {

struct Verdict {
    bool rendered = false; // both renderers made a picture of the same size
    int p99 = 255;         // the largest channel difference of the closest 99% of pixels
};

// rsvg-convert's picture of file at width × fine, each fine × fine box averaged back to one
// pixel in premultiplied values (rounded). At fine 1 it is the plain picture.
bool reference(const std::string& file, int64_t width, int fine, const std::string& dir,
               std::vector<uint8_t>& out, int64_t& w, int64_t& h) {
    std::string png = dir + "/ref.png";
    std::string cmd = "rsvg-convert -w " + std::to_string(width * fine) + " -o '" + png + "' '" +
                      file + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::string bytes = kivo_test::file_text(png);
    auto ref = image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                             base::heap_allocator());
    if (!ref) return false;
    image::Decoded_Image r = *ref;
    w = r.width / fine;
    h = r.height / fine;
    out.assign(size_t(w * h * 4), 0);
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < fine; ++dy)
                    for (int dx = 0; dx < fine; ++dx)
                        sum += r.pixels[((y * fine + dy) * r.width + x * fine + dx) * 4 + c];
                int n = fine * fine;
                out[size_t((y * w + x) * 4 + c)] = uint8_t((sum + n / 2) / n);
            }
    base::array_free(r.pixels);
    return true;
}

Verdict compare(const std::string& file, int width, const std::string& dir, int fine = 1) {
    Verdict v;
    Picture ours = render_bytes(kivo_test::file_text(file), width);
    std::vector<uint8_t> ref;
    int64_t w = 0, h = 0;
    if (!ours.ok || !reference(file, width, fine, dir, ref, w, h) || w != ours.width ||
        h != ours.height)
        return v;
    v.rendered = true;
    std::vector<int> diffs(size_t(w * h), 0);
    for (size_t i = 0; i < diffs.size(); ++i)
        for (size_t c = 0; c < 4; ++c)
            diffs[i] =
                std::max(diffs[i], std::abs(int(ref[i * 4 + c]) - int(ours.rgba[i * 4 + c])));
    std::sort(diffs.begin(), diffs.end());
    v.p99 = diffs[size_t(std::max<int64_t>(0, int64_t(diffs.size()) * 99 / 100 - 1))];
    return v;
}

bool have_rsvg() { return std::system("rsvg-convert --version >/dev/null 2>&1") == 0; }

TEST(Reference, AgreesWithRsvgConvert) {
    if (!have_rsvg())
        GTEST_SKIP() << "rsvg-convert is missing (scripts/deps installs librsvg2-bin)";
    char tmpl[] = "/tmp/svg_ref_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    // Hand-made pictures of each feature: all agree in shape.
    for (const auto& e : std::filesystem::directory_iterator("test/pictures")) {
        SCOPED_TRACE(e.path().string());
        Verdict v = compare(e.path().string(), 240, dir);
        EXPECT_TRUE(v.rendered);
        EXPECT_LE(v.p99, 16);
    }
    // The strict pictures, each against the reference at the scale where the two models meet:
    // filters at their own size (blur boxes are whole pixels of it, edges on whole pixels),
    // the rest against the reference drawn 8 times larger.
    struct Strict {
        const char* file;
        int fine;
    };
    const Strict strict_pictures[] = {
        {"edges.svg", 8},       {"clip_straight.svg", 8}, {"pattern_straight.svg", 8},
        {"filter_blur.svg", 1}, {"filter_pixels.svg", 1}, {"css.svg", 1},
    };
    for (const Strict& t : strict_pictures) {
        SCOPED_TRACE(t.file);
        Verdict v = compare(std::string("test/pictures/") + t.file, 240, dir, t.fine);
        std::printf("%s: 99%% of pixels within %d\n", t.file, v.p99);
        EXPECT_TRUE(v.rendered);
        EXPECT_LE(v.p99, 2);
    }
    // Every 8th icon of the machine's theme, at 64 pixels.
    std::vector<std::string> icons;
    if (std::filesystem::exists("/usr/share/icons"))
        for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/icons"))
            if (e.path().extension() == ".svg") icons.push_back(e.path().string());
    std::sort(icons.begin(), icons.end());
    // The icons of this machine that differ in shape (all 653 were compared once), each looked
    // at beside rsvg-convert's picture.
    struct Reviewed {
        const char* file;
        const char* why;
    };
    const char* text = "its words are text, drawn here without a glyph outliner";
    const char* edges = "edge coverage: curved edges up to 33 of alpha apart (99% of pixels "
                        "within 22 premultiplied), and the colour of nearly transparent pixels";
    const Reviewed reviewed[] = {
        {"filled-xterm.svg", text},
        {"mini.xterm.svg", text},
        {"xterm.svg", text},
        {"accessories-text-editor-symbolic.svg", edges},
        {"goa-panel-symbolic.svg", edges},
        {"preferences-desktop-wallpaper-symbolic.svg", edges},
        {"preferences-system-parental-controls-symbolic.svg", edges},
        {"web-browser-symbolic.svg", edges},
        {"rotation-locked-symbolic.svg", edges},
    };
    int tried = 0, strict = 0, shape = 0;
    std::string differ;
    for (size_t i = 0; i < icons.size(); i += 8) {
        Verdict v = compare(icons[i], 64, dir);
        ++tried;
        strict += v.rendered && v.p99 <= 2;
        if (v.rendered && v.p99 <= 16) {
            ++shape;
            continue;
        }
        std::string name = std::filesystem::path(icons[i]).filename().string();
        const char* why = "not reviewed";
        for (const Reviewed& r : reviewed)
            if (name == r.file) why = r.why;
        differ += "  " + icons[i] + ": " + why + "\n";
    }
    std::filesystem::remove_all(dir);
    std::printf("icons agreeing with rsvg-convert: %d of %d within 2, %d within 16\n%s", strict,
                tried, shape, differ.c_str());
    if (tried) { EXPECT_GE(double(shape) / tried, 0.95); }
}

} // namespace
} // namespace svg::testing
