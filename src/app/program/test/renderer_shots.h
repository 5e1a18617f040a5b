// What the window tests of the GPU back ends share: a PNG read back as RGBA, the variables of a
// plain run under Xvfb, one run that types into a fresh home's shell and takes a shot, the
// comparison of a shot's text region with the CPU renderer's, and the start a crashing driver
// spoils.
// Used by src/app/program/test/kivoterm_vulkan_test.cpp and
// src/app/program/test/kivoterm_opengl_test.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "image/image.h"
#include "src/app/program/test/program_run.h"
#include "src/app/program/test/xvfb.h"
#include "test/support/run.h"

namespace kivo_test {

struct Picture {
    int64_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

// The picture of a PNG file; empty when it cannot be read.
inline Picture read_png(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    Picture p;
    image::Image_Result d = image::decode(bytes, base::Allocator{});
    if (!d) return p;
    p.w = d->width, p.h = d->height;
    p.rgba.assign(d->pixels.data, d->pixels.data + d->width * d->height * 4);
    image::decoded_image_free(*d);
    return p;
}

// A run's variables: the display, the test switch and a plain sh with a plain prompt.
inline std::vector<std::string> shot_env(const Xvfb& x) {
    return {"DISPLAY=" + x.display, "KIVO_TEST=1", "SHELL=/bin/sh", "PS1=$ ", "ENV="};
}

// The run of the program in a fresh home whose splits start sh, with `extra` variables,
// `typed` into the split and a shot of it in `shot`.
inline Ran shot_run(const Xvfb& x, const std::vector<std::string>& extra, const std::string& typed,
                    std::string& shot, Homes& h) {
    std::filesystem::create_directories(h.home.path + "/config");
    std::ofstream(h.home.path + "/config/kivorc") << "shell = /bin/sh\n";
    std::vector<std::string> env = shot_env(x);
    env.insert(env.end(), extra.begin(), extra.end());
    shot = h.home.path + "/f.png";
    // The program quits once the shot is written; the late exit only bounds a start that a
    // loaded machine (lavapipe with validation on two cores) makes slow.
    return finish(
        start({"--type", typed, "--shot-at", "25000", "--shot", "f.png", "--exit-after", "120000"},
              h.env(env), h.home.path));
}

// The largest per-channel difference of two shots over their text region (the command's
// echo, "hi" and the prompt): where the reference is the same all around a pixel, and on the
// edges of glyphs; and each shot's inked pixels.
struct Difference {
    int inside = 0, edge = 0;
    int64_t inked = 0, reference_inked = 0;
};
inline Difference text_difference(const Picture& a, const Picture& reference) {
    const Picture& b = reference;
    Difference d;
    const int64_t rows = std::min<int64_t>(a.h, 120), cols = std::min<int64_t>(a.w, 400);
    auto at = [&](const Picture& p, int64_t xx, int64_t yy, int k) {
        return (int)p.rgba[(size_t)((yy * p.w + xx) * 4 + k)];
    };
    for (int64_t y = 1; y + 1 < rows; ++y)
        for (int64_t x0 = 1; x0 + 1 < cols; ++x0) {
            bool flat = true;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    for (int k = 0; k < 3; ++k)
                        flat &= at(b, x0 + dx, y + dy, k) == at(b, x0, y, k);
            int most = 0;
            for (int k = 0; k < 3; ++k)
                most = std::max(most, std::abs(at(a, x0, y, k) - at(b, x0, y, k)));
            d.inked += at(a, x0, y, 0) > 128;
            d.reference_inked += at(b, x0, y, 0) > 128;
            if (flat) d.inside = std::max(d.inside, most);
            else d.edge = std::max(d.edge, most);
        }
    return d;
}

// A GPU back end's shot beside the CPU renderer's of the same screen: the same size, the CPU
// shot showing text, and per channel at most 2 where the CPU picture is the same all around a
// pixel and 64 on the edges of glyphs. `missing` is the failure when the GPU shot cannot be
// read; with `gpu_blank` the GPU shot must show text too.
inline void expect_like_cpu_shot(const std::string& gpu_png, const std::string& cpu_png,
                                 const char* missing, const char* gpu_blank = nullptr) {
    Picture a = read_png(gpu_png), b = read_png(cpu_png);
    ASSERT_GT(a.w, 0) << missing;
    ASSERT_EQ(a.w, b.w);
    ASSERT_EQ(a.h, b.h);
    Difference d = text_difference(a, b);
    std::printf("largest difference: %d inside, %d on edges\n", d.inside, d.edge);
    EXPECT_GT(d.reference_inked, 50) << "the CPU shot shows no text";
    if (gpu_blank) EXPECT_GT(d.inked, 50) << gpu_blank;
    EXPECT_LE(d.inside, 2);
    EXPECT_LE(d.edge, 64);
}

// A start whose driver crashes the process (with `crashing`) leaves `backend` ("OpenGL",
// "Vulkan") marked as starting; the next start (with `next`) leaves that back end out, says so on
// the renderer's line, draws with the CPU renderer and records the crash.
inline void expect_crashed_start_left_out(const Homes& h, const std::vector<std::string>& crashing,
                                          const std::vector<std::string>& next,
                                          const std::string& backend) {
    Ran first = finish(start({"--exit-after", "20000"}, h.env(crashing), h.home.path));
    ASSERT_NE(first.status, 0) << "the driver did not crash the start: " << first.err;
    EXPECT_EQ(file_text(h.home.path + "/config/renderer-starting"), backend);
    Ran second = finish(start({"--exit-after", "8000"}, h.env(next), h.home.path));
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_NE(second.err.find("renderer: Software on the processor"), std::string::npos)
        << second.err;
    EXPECT_NE(second.err.find(backend + " left out after an unfinished start"), std::string::npos)
        << second.err;
    EXPECT_EQ(file_text(h.home.path + "/config/renderer-crashed"), backend + "\n");
}

} // namespace kivo_test
