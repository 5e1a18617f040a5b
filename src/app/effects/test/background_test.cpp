// The background picture's preparation: the key the settings make and the job read from it, the
// scale to at most 1920 x 1080 by box means, the box blur's running sums against a direct mean, the
// colour taken out by Rec. 709 weights, and the errors of a file that cannot be read or decoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "src/app/effects/background.h"
#include "test/support/scratch.h"

namespace {

using namespace app;

TEST(Background, Key) {
    struct Case {
        const char *background, *file, *key;
    };
    const Case cases[] = {
        {"", "", ""},
        {"none", "/p.png", ""},
        {"custom", "", ""},
        {"custom", "/a/b.png", "file:/a/b.png|12|70"},
        {"sea-night", "/a/b.png", "sea-night|12|70"},
    };
    for (const Case& c : cases) {
        Setting_Vars v;
        v.background = c.background, v.background_file = c.file;
        EXPECT_EQ(bg_key_text(v), c.key) << c.background << " " << c.file;
    }
    // The job a key asks for; a file's name may hold "|" itself.
    struct Job_Case {
        const char *background, *file;
        int64_t blur, colour;
        const char *path, *name;
    };
    const Job_Case jobs[] = {
        {"custom", "/a/b.png", 12, 70, "/a/b.png", ""},
        {"custom", "/a/x|y|z.png", 4, 100, "/a/x|y|z.png", ""},
        {"custom", "/a/b|", 0, 0, "/a/b|", ""},
        {"sea-night", "", 40, 30, "", "sea-night"},
    };
    for (const Job_Case& c : jobs) {
        Setting_Vars v;
        v.background = c.background, v.background_file = c.file;
        v.background_blur = c.blur, v.background_colour = c.colour;
        const Bg_Job job = bg_job_of(bg_key_text(v));
        EXPECT_EQ(job.key, bg_key_text(v));
        EXPECT_EQ(job.path, c.path) << c.file;
        EXPECT_EQ(job.name, c.name) << c.file;
        EXPECT_EQ(job.blur, c.blur) << c.file;
        EXPECT_EQ(job.colour, c.colour) << c.file;
    }
    Setting_Vars v;
    v.background = "sea-night";
    const std::string before = bg_key_text(v);
    v.background_fade = 30; // the fade needs no new picture
    EXPECT_EQ(bg_key_text(v), before);
}

TEST(Background, Scale) {
    // 3840 x 2160 halves: each pixel the mean of a 2 x 2 box, alpha 255 whatever the source's.
    const int64_t w = 3840, h = 2160;
    std::vector<uint8_t> src((size_t)(w * h * 4));
    for (int64_t i = 0; i < w * h; ++i) {
        const int64_t x = i % w;
        src[(size_t)i * 4] = (uint8_t)(x % 2 ? 10 : 21); // the mean truncates to 15
        src[(size_t)i * 4 + 3] = 7;
    }
    std::vector<uint8_t> out;
    int64_t ow = 0, oh = 0;
    bg_scale(src.data(), w, h, out, &ow, &oh);
    EXPECT_EQ(ow, 1920);
    EXPECT_EQ(oh, 1080);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[3], 255);
    // A picture within the limit is copied as it is.
    const uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    bg_scale(small, 2, 1, out, &ow, &oh);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()),
              (std::vector<uint8_t>{1, 2, 3, 255, 5, 6, 7, 255}));
}

TEST(Background, BoxBlurMatchesDirectMeans) {
    const int64_t w = 7, h = 3;
    std::vector<uint8_t> src((size_t)(w * h * 4)), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = (uint8_t)(i * 37 % 251);
    for (int64_t r : {1, 2, 5}) {
        for (bool horizontal : {true, false}) {
            box_blur(src.data(), dst.data(), w, h, r, horizontal);
            for (int64_t y = 0; y < h; ++y)
                for (int64_t x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c) {
                        int64_t sum = 0;
                        for (int64_t d = -r; d <= r; ++d) {
                            int64_t sx = horizontal ? std::clamp<int64_t>(x + d, 0, w - 1) : x;
                            int64_t sy = horizontal ? y : std::clamp<int64_t>(y + d, 0, h - 1);
                            sum += src[(size_t)((sy * w + sx) * 4 + c)];
                        }
                        ASSERT_EQ(dst[(size_t)((y * w + x) * 4 + c)], sum / (2 * r + 1))
                            << "r " << r << " at " << x << "," << y;
                    }
        }
    }
}

TEST(Background, Errors) {
    Bg_Job missing;
    missing.path = "/no/such/picture.png";
    bg_prepare(missing);
    EXPECT_EQ(missing.error, "the picture could not be read: /no/such/picture.png");
    EXPECT_TRUE(missing.pixels.empty());

    kivo_test::Temp_Dir scratch;
    const std::string junk = scratch.path + "/junk.png";
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fputs("not a picture at all", f);
    std::fclose(f);
    Bg_Job bad;
    bad.path = junk;
    bad.sandboxed = false; // no helper: nothing is decoded in this process
    bg_prepare(bad);
    EXPECT_EQ(bad.error, "the picture could not be decoded (PNG, JPEG, WebP, GIF or BMP)");

    Bg_Job unknown;
    unknown.name = "moon-noon";
    bg_prepare(unknown);
    EXPECT_EQ(unknown.error, "no such background");
}

// Each built-in picture of the background choices decodes at 1600 x 900 and is prepared.
TEST(Background, Builtins) {
    std::span<const Bg_Builtin> rows = bg_builtins();
    ASSERT_EQ(rows.size(), 8u);
    for (const Bg_Builtin& b : rows) {
        Bg_Job job;
        job.name = std::string(b.name);
        job.blur = 12, job.colour = 70;
        bg_prepare(job);
        EXPECT_EQ(job.error, "") << b.name;
        EXPECT_EQ(job.width, 1600) << b.name;
        EXPECT_EQ(job.height, 900) << b.name;
        EXPECT_EQ(job.pixels.size(), (size_t)(1600 * 900 * 4)) << b.name;
    }
}

} // namespace
