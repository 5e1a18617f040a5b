// The ink of text at small sizes against FreeType: glyphs of five fonts drawn through the glyph
// cache (as the terminal draws them) at 12 to 20 pixels per em, black on white, each glyph's
// total coverage beside FreeType's unhinted anti-aliased rendering of it (glyph_weight_oracle.py,
// python3-freetype). Thin marks (commas, colons, dots) are where a distance field drawn with a
// plain one-pixel ramp came out up to a third heavy (TeX Gyre Termes at 12 px); they stay within
// 12% of FreeType now, the letters within 3%.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kivopdf/pdf/font.h"
#include "kivopdf/pdf/sysfont.h"
#include "render/glyph/glyph_cache.h"
#include "render/soft/renderer.h"
#include "render/soft/test/draw_support.h"
#include "test/support/run.h"
#include "test/support/scratch.h"

using namespace render;

namespace {

using render_test::Font_File;

std::vector<double> oracle(const char* font, int px, const std::string& text) {
    std::string cmd = std::string("/usr/bin/python3 test/glyph_weight_oracle.py '") + font + "' " +
                      std::to_string(px) + " '" + text + "' 2>&1";
    kivo_test::Command_Run r = kivo_test::run_command(cmd);
    std::vector<double> out;
    if (r.status != 0) return out;
    for (const std::string& line : kivo_test::lines_of(r.out))
        out.push_back(std::atof(line.c_str()));
    return out;
}

// Each character's ink drawn by us: black on white through the glyph cache's tier-0 field.
std::vector<double> ours(Font_File& f, int px, const std::string& text) {
    Renderer r;
    Glyph_Cache cache;
    const int64_t w = 40, h = 40;
    std::vector<double> out;
    const float none[2] = {0, 0};
    for (char ch : text) {
        uint32_t gid = pdf::font_advance(f.font, (uint8_t)ch).gid;
        UI_Batch b;
        for (int pass = 0; pass < 2; ++pass) {
            ui_batch_reset(b, w, h);
            ui_put_glyph(b, &cache, Face::of(f.font), gid, (uint8_t)ch, 10.25f, 28, (float)px, none,
                         none, UI_Rgba8{0, 0, 0, 255});
            std::lock_guard<std::mutex> g(cache.disk.lock);
            glyph_cache_generate_locked(
                &cache, std::span<Glyph_Job>(b.glyph_reqs.data, (size_t)b.glyph_reqs.len));
            b.glyph_reqs.len = 0;
            glyph_cache_upload(&cache, renderer_glyph_ops(r));
        }
        std::vector<uint32_t> px_out = render_test::draw_items(r, b, w, h, 0xFFFFFFFF);
        double ink = 0;
        for (uint32_t v : px_out) ink += (255.0 - (double)(v >> 8 & 255)) / 255.0;
        out.push_back(ink);
        ui_batch_free(b);
    }
    glyph_cache_destroy(&cache, renderer_glyph_ops(r));
    renderer_destroy(r);
    return out;
}

} // namespace

TEST(GlyphWeight, SmallSizesMatchFreeType) {
    const char* fonts[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
        "/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf",
        "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyretermes-regular.otf",
        "/usr/share/texmf/fonts/opentype/public/tex-gyre/texgyreheros-regular.otf",
    };
    const std::string marks = ",;:.-", letters = "aeoglmW";
    int compared = 0;
    for (const char* path : fonts) {
        Font_File f(path, 7);
        if (!f.font) {
            std::printf("%s: not installed\n", path);
            continue;
        }
        for (int px : {12, 16, 20}) {
            std::vector<double> ref = oracle(path, px, marks + letters);
            if (ref.empty()) GTEST_SKIP() << "python3-freetype is not installed";
            std::vector<double> got = ours(f, px, marks + letters);
            ASSERT_EQ(ref.size(), got.size());
            double marks_ref = 0, marks_got = 0, letters_ref = 0, letters_got = 0;
            for (size_t i = 0; i < ref.size(); ++i) {
                (i < marks.size() ? marks_ref : letters_ref) += ref[i];
                (i < marks.size() ? marks_got : letters_got) += got[i];
            }
            double mr = marks_got / marks_ref, lr = letters_got / letters_ref;
            std::printf("%-28s %2d px  marks %.3f  letters %.3f\n", std::strrchr(path, '/') + 1, px,
                        mr, lr);
            EXPECT_NEAR(mr, 1.0, 0.12) << path << " at " << px << " px: marks";
            EXPECT_NEAR(lr, 1.0, 0.03) << path << " at " << px << " px: letters";
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}
