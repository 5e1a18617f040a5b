// Differential run against rsvg-convert: the pictures beside this file and a sample of the
// icons on the machine, each rendered by both at one width. A picture agrees strictly when 99%
// of its pixels are within 2 of the reference on every channel (premultiplied), and in shape
// when 99% are within 16: coverage here is the exact area while the reference samples 15 rows
// per pixel and flattens curves to 0.1 px, which moves edge pixels of shallow edges and small
// curves by up to about 12. The benchmark (svg/bench/svg_bench.cpp) runs the comparison over
// every icon.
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

namespace svg::testing {
namespace {

std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Verdict {
    bool rendered = false; // both renderers made a picture of the same size
    int p99 = 255;         // the largest channel difference of the closest 99% of pixels
};

Verdict compare(const std::string& file, int width, const std::string& dir) {
    Verdict v;
    Picture ours = render_bytes(read_all(file), width);
    std::string png = dir + "/ref.png";
    std::string cmd =
        "rsvg-convert -w " + std::to_string(width) + " -o '" + png + "' '" + file + "' 2>/dev/null";
    if (!ours.ok || std::system(cmd.c_str()) != 0) return v;
    std::string bytes = read_all(png);
    auto ref = image::decode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()},
                             base::heap_allocator());
    if (!ref) return v;
    const image::Decoded_Image& r = *ref;
    if (r.width == ours.width && r.height == ours.height) {
        v.rendered = true;
        int64_t n = r.width * r.height;
        std::vector<int> diffs(size_t(n), 0);
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < 4; ++c)
                diffs[size_t(i)] =
                    std::max(diffs[size_t(i)], std::abs(int(r.pixels[i * 4 + c]) -
                                                        int(ours.rgba[size_t(i * 4 + c)])));
        std::sort(diffs.begin(), diffs.end());
        v.p99 = diffs[size_t(std::max<int64_t>(0, n * 99 / 100 - 1))];
    }
    image::Decoded_Image copy = *ref;
    base::array_free(copy.pixels);
    return v;
}

bool have_rsvg() { return std::system("rsvg-convert --version >/dev/null 2>&1") == 0; }

TEST(Reference, AgreesWithRsvgConvert) {
    if (!have_rsvg())
        GTEST_SKIP() << "rsvg-convert is missing (scripts/deps installs librsvg2-bin)";
    char tmpl[] = "/tmp/svg_ref_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string dir = tmpl;
    // Hand-made pictures of each feature: all must agree.
    for (const auto& e : std::filesystem::directory_iterator("test/pictures")) {
        SCOPED_TRACE(e.path().string());
        Verdict v = compare(e.path().string(), 240, dir);
        EXPECT_TRUE(v.rendered);
        EXPECT_LE(v.p99, 16);
    }
    // Every 8th icon of the machine's theme, at 64 pixels.
    std::vector<std::string> icons;
    if (std::filesystem::exists("/usr/share/icons"))
        for (const auto& e : std::filesystem::recursive_directory_iterator("/usr/share/icons"))
            if (e.path().extension() == ".svg") icons.push_back(e.path().string());
    std::sort(icons.begin(), icons.end());
    int tried = 0, strict = 0, shape = 0;
    std::string differ;
    for (size_t i = 0; i < icons.size(); i += 8) {
        Verdict v = compare(icons[i], 64, dir);
        ++tried;
        strict += v.rendered && v.p99 <= 2;
        if (v.rendered && v.p99 <= 16) ++shape;
        else differ += "  " + icons[i] + "\n";
    }
    std::filesystem::remove_all(dir);
    std::printf("icons agreeing with rsvg-convert: %d of %d within 2, %d within 16\n%s", strict,
                tried, shape, differ.c_str());
    if (tried) { EXPECT_GE(double(shape) / tried, 0.95); }
}

} // namespace
} // namespace svg::testing
